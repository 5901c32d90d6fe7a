#!/usr/bin/env bash
# Starts morvalix on its demo: a working directory of its own whose
# morvalix.ports puts COM2 on the built-in virtual modem, so the program
# needs no serial hardware, and the picture service morvalix-service on the
# loopback address, which the dialing directory's "Demo service" entry
# dials: Alt+D, choose it, OK. The service listens on port 2323 (or
# MORVALIX_DEMO_PORT), or on any free port when 2323 is taken, and stops
# when the program ends.
#
# Without a display it makes the README's visit under a virtual X server,
# taking a picture at each step, and says where the pictures are.
. "$(dirname "$0")/built.sh"
need_built morvalix morvalix-service morvalix-screenshot

demo="$root/build/demo"
mkdir -p "$demo"
printf 'COM2=modem\n' >"$demo/morvalix.ports"
# The built-in parameters (COM2, 19200, N, 8, 1) unless the user saved others.

# The service, for as long as the demo runs.
. scripts/demo_service.sh
trap stop_demo_service EXIT
trap 'exit 130' INT TERM HUP
if [ -n "${MORVALIX_DEMO_PORT:-}" ]; then
    start_demo_service "$MORVALIX_DEMO_PORT" "$demo/service.log" || exit 1
elif ! start_demo_service 2323 "$demo/service.log" 2>/dev/null; then
    # Port 2323 is taken (another service, another demo): any free port.
    start_demo_service 0 "$demo/service.log" || exit 1
fi
port=$demo_port
echo "The picture service listens on 127.0.0.1:$port (its log: $demo/service.log)."
cd "$demo"

# The directory entry that dials it: the name in 20 columns, then the
# number, CR LF; entries the user added are kept.
entry=$(printf '%-20s127.0.0.1:%s' "Demo service" "$port")
if ! grep -qF "$entry" morvalix.trm 2>/dev/null; then
    { grep -v '^Demo service ' morvalix.trm 2>/dev/null || true; printf '%s\r\n' "$entry"; } \
        >morvalix.trm.new
    mv morvalix.trm.new morvalix.trm
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Starting morvalix in $demo (COM2 is the virtual modem)."
    echo "Alt+D opens the dialing directory: choose \"Demo service\" and OK to call the picture"
    echo "service. The README walks through the visit; AT commands work on the terminal too."
    status=0
    "$bin/morvalix" || status=$?
    exit "$status"
fi

echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): morvalix is a window program."
walk="$demo/walk"
if command -v xvfb-run >/dev/null 2>&1; then
    echo "Making the README's visit under a virtual X server, a picture at each step..."
    rm -rf "$walk"
    if xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$bin/morvalix-screenshot" "$walk/visit.png" "@walk:$walk" 2>"$demo/walk.err"; then
        echo "The pictures of the visit, one for each step, are in $walk:"
    else
        echo "The visit stopped short ($(tail -n 1 "$demo/walk.err")); the pictures it took are in $walk:"
    fi
    ls "$walk"
else
    echo "xvfb-run is not installed, so no visit was made here."
fi
echo "The README's pictures of the same visit, taken under Xvfb, are in $root/docs/visit/."
echo "To use the program itself, run it from a desktop session:"
echo "    bash scripts/demo.sh"
