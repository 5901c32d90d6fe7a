# Sourced by the scripts that run what the build made: root is the source
# tree (and the current directory), bin its build/bin, and
# need_built NAME... stops the script with a pointer to the set-up when any
# of build/bin/NAME is not there yet.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
bin="$root/build/bin"

need_built() {
    local program
    for program in "$@"; do
        if [ ! -x "$bin/$program" ]; then
            echo "build/bin/$program is missing: run 'bash scripts/setup.sh demo' first" >&2
            exit 1
        fi
    done
}
