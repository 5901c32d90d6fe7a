#!/usr/bin/env bash
# Starts morvalix on its demo: a working directory of its own whose
# morvalix.ports puts COM2 on the built-in virtual modem, so the program
# needs no serial hardware. The terminal shows the modem's answer to ATZ;
# type AT commands (ATI, ATE0, ...) or dial a telnet BBS with
# ATDhost:port.
#
# Without a display it takes a picture of the running program under a
# virtual X server (or Qt's offscreen platform) and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build/bin"
if [ ! -x "$bin/morvalix" ]; then
    echo "build/bin/morvalix is missing: run 'bash scripts/setup.sh demo' first" >&2
    exit 1
fi

demo="$root/build/demo"
mkdir -p "$demo"
printf 'COM2=modem\n' >"$demo/morvalix.ports"
# The built-in parameters (COM2, 19200, N, 8, 1) unless the user saved others.
cd "$demo"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting morvalix in $demo (COM2 is the virtual modem)."
    echo "Type AT commands on the terminal, e.g. ATI; dial a telnet BBS with ATDhost:port."
    exec "$bin/morvalix"
fi

shot="$demo/morvalix-demo.png"
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset)."
if command -v xvfb-run >/dev/null 2>&1; then
    echo "Running morvalix under a virtual X server, typing ATI on its terminal..."
    xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/morvalix-screenshot" "$shot" "ATI|" 2500
else
    echo "xvfb-run is not installed; running morvalix on Qt's offscreen platform..."
    QT_QPA_PLATFORM=offscreen "$bin/morvalix-screenshot" "$shot" "ATI|" 2500
fi
echo "A picture of the running program is in $shot"
echo "To use the program itself, run it from a desktop session:"
echo "    cd $demo && $bin/morvalix"
