#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root) and then either starts the demo
# or runs the whole test suite.
#
#   scripts/setup.sh demo    install what is missing, build, start the demo
#   scripts/setup.sh test    install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-demo}
jobs=$(nproc)
# Most tests wait on a peer, a line or a time-out rather than compute, so
# they run two to a core.
test_jobs=$((2 * jobs))

install_packages() {
    local wanted missing=()
    wanted=$(grep -v -E '^\s*(#|$)' scripts/packages.txt)
    for p in $wanted; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
            "${missing[@]}" </dev/null
    fi
}

configure_build() { # dir, cmake options...
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

install_packages
case "$mode" in
demo)
    # The demo needs the program, the service and the screenshot tool (for
    # a machine without a display), not the tests.
    targets="morvalix morvalix-service morvalix-screenshot" configure_build build -DMORVALIX_QUICK=OFF
    exec scripts/demo.sh
    ;;
test)
    export QT_QPA_PLATFORM=offscreen
    # Tests compile quickly (MORVALIX_QUICK); the demo and the benchmarks
    # build the same tree again at full optimisation.
    configure_build build -DMORVALIX_QUICK=ON
    ctest --test-dir build -j "$test_jobs" --output-on-failure --timeout 600
    echo "== under AddressSanitizer and UBSan"
    configure_build build-asan -DMORVALIX_SANITIZE=ON -DMORVALIX_BENCH=OFF -DMORVALIX_QUICK=ON
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-asan -j "$test_jobs" --output-on-failure --timeout 900 -LE bench
    echo "== fuzzing"
    configure_build build-fuzz -DMORVALIX_FUZZ=ON -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DMORVALIX_QUICK=ON -DMORVALIX_FUZZ_SECONDS=15
    ctest --test-dir build-fuzz -j "$jobs" --output-on-failure
    ;;
*)
    echo "usage: scripts/setup.sh demo|test" >&2
    exit 2
    ;;
esac
