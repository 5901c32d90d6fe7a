#!/usr/bin/env bash
# Starts the program on its embedded demo. Until the window program exists the
# demo is an ANSI screen shown through the screen model: in the terminal when
# there is one, else as a PNG picture.
set -euo pipefail
cd "$(dirname "$0")/.."
demo=resources/demo/welcome.ans
if [ -t 1 ]; then
    build/bin/morvalix-ansi --text "$demo"
else
    build/bin/morvalix-ansi --png build/demo.png "$demo"
    echo "Demo screen written to build/demo.png"
fi
