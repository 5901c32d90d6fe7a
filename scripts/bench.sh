#!/usr/bin/env bash
# Runs the benchmarks by hand (they are not part of the test suite): builds
# the release tree and runs each benchmark in turn, or only those named.
#
#   scripts/bench.sh [ansi] [pack] [fif] [xfer] [kermit] [service] [terminal] [document] [startup] [visit]
#
# The terminal, start-up and visit benchmarks paint on an X display; without
# one they run under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DMORVALIX_QUICK=OFF >/dev/null
cmake --build build -j "$(nproc)"
declare -A bench=(
    [ansi]=build/bin/morvalix-bench-ansi
    [pack]=build/bin/morvalix_pack_bench
    [fif]=build/bin/fif_bench
    [xfer]=build/bin/xfer_bench
    [kermit]=build/bin/kermit_bench
    [service]=build/bin/service_bench
    [terminal]=build/bin/morvalix-bench-terminal
    [document]=build/bin/morvalix-bench-document
    [startup]=build/bin/morvalix-bench-startup
    [visit]=build/bin/morvalix-bench-visit
)
which=("$@")
((${#which[@]})) || which=(ansi pack fif xfer kermit service terminal document startup visit)
for b in "${which[@]}"; do
    [ -n "${bench[$b]:-}" ] || { echo "unknown benchmark: $b" >&2; exit 2; }
    echo "== $b"
    if { [ "$b" = terminal ] || [ "$b" = startup ] || [ "$b" = visit ]; } && [ -z "${DISPLAY:-}" ]; then
        xvfb-run -a -s "-screen 0 1280x1024x24" "${bench[$b]}"
    else
        "${bench[$b]}"
    fi
done
