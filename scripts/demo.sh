#!/usr/bin/env bash
# Starts morvalix on its demo: a working directory of its own whose
# morvalix.ports puts COM2 on the built-in virtual modem, so the program
# needs no serial hardware, and the picture service morvalix-service on the
# loopback address (port 2323, or MORVALIX_DEMO_PORT), which the dialing
# directory's "Demo service" entry dials: Alt+D, choose it, OK. The terminal
# also takes AT commands (ATI, ATE0, ...) and ATDhost:port.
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

# The service, for as long as the demo runs. One already listening on the
# port (scripts/service.sh) serves the entry just as well.
port=${MORVALIX_DEMO_PORT:-2323}
service_pid=
if [ -x "$bin/morvalix-service" ]; then
    "$bin/morvalix-service" --listen "127.0.0.1:$port" --content "$root/resources/service-demo" \
        --cache "$root/build/service-cache" --log "$demo/service.log" >"$demo/service.out" 2>&1 &
    service_pid=$!
    trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; true' EXIT
    # The first start encodes the pictures before it listens.
    for _ in $(seq 1 300); do
        grep -q 'listening on' "$demo/service.out" 2>/dev/null && break
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
fi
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
    echo "service on 127.0.0.1:$port. AT commands work on the terminal too, e.g. ATI."
    "$bin/morvalix"
    exit 0
fi

shot="$demo/morvalix-demo.png"
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset)."
# Dials the directory's "Demo service" entry as a user would (Alt+D, the
# entry, OK) and takes pictures of the two dialogs and of the call.
if command -v xvfb-run >/dev/null 2>&1; then
    echo "Running morvalix under a virtual X server, dialing the demo service..."
    xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/morvalix-screenshot" "$shot" "@dial:Demo service" 2500
else
    echo "xvfb-run is not installed; running morvalix on Qt's offscreen platform..."
    QT_QPA_PLATFORM=offscreen "$bin/morvalix-screenshot" "$shot" "@dial:Demo service" 2500
fi
echo "A picture of the running program is in $shot"
echo "(the dialing directory and the Dial dialog beside it, ${shot%.png}-directory.png and ${shot%.png}-dial.png)."
echo "To use the program itself, run it from a desktop session:"
echo "    bash scripts/demo.sh"
