#!/usr/bin/env bash
# Runs the benchmarks by hand (they are not part of the test suite): builds
# the release tree and runs each benchmark in turn, or only those named.
#
#   scripts/bench.sh [ansi] [pack] [fif] [xfer] [kermit] [service]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
declare -A bench=(
    [ansi]=build/bin/morvalix-bench-ansi
    [pack]=build/bin/morvalix_pack_bench
    [fif]=build/bin/fif_bench
    [xfer]=build/bin/xfer_bench
    [kermit]=build/bin/kermit_bench
    [service]=build/bin/service_bench
)
which=("$@")
((${#which[@]})) || which=(ansi pack fif xfer kermit service)
for b in "${which[@]}"; do
    [ -n "${bench[$b]:-}" ] || { echo "unknown benchmark: $b" >&2; exit 2; }
    echo "== $b"
    "${bench[$b]}"
done
