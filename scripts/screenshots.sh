#!/usr/bin/env bash
# Takes the pictures of the program in docs/ again, each with the program's
# own screenshot tool (build/bin/morvalix-screenshot) under a virtual X
# server, so that the README shows what the program shows now:
#
#   docs/visit/NN-STEP.png   the README's visit of the picture service, from
#                            the dialing directory to the hang-up, one
#                            picture a step (scene @walk)
#   docs/download.png        the Download dialog of an automatic ZMODEM
#                            download from a BBS at modem pace (@download)
#
#   bash scripts/screenshots.sh
#
# Needs the build (bash scripts/setup.sh demo) and xvfb-run. The program
# runs with settings of its own, not the user's.
. "$(dirname "$0")/built.sh"
need_built morvalix-screenshot morvalix-service
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is missing (Debian package xvfb)" >&2
    exit 1
fi

scratch=$(mktemp -d)
. scripts/demo_service.sh
trap 'stop_demo_service; rm -rf "$scratch"' EXIT
export XDG_CONFIG_HOME="$scratch/config"
shoot() { # folder, screenshot arguments...
    local dir=$1
    shift
    (cd "$dir" && xvfb-run -a -s "-screen 0 1280x1024x24" "$bin/morvalix-screenshot" "$@")
}

# The visit: the service on the demo's port (any free one when that is
# taken), the program in a folder set up as the demo's.
if ! start_demo_service 2323 "$scratch/service.log" 2>/dev/null; then
    start_demo_service 0 "$scratch/service.log"
fi
port=$demo_port
mkdir -p "$scratch/visit"
printf 'COM2=modem\n' >"$scratch/visit/morvalix.ports"
printf '%-20s127.0.0.1:%s\r\n' "Demo service" "$port" >"$scratch/visit/morvalix.trm"
echo "== the visit"
shoot "$scratch/visit" visit.png "@walk:$scratch/pictures"
rm -rf docs/visit
mkdir -p docs/visit
cp "$scratch"/pictures/[0-9]*.png docs/visit/

# The Download dialog a third into a 90,000-byte file that a BBS sends at
# 6,800 bytes a second.
echo "== the Download dialog"
mkdir -p "$scratch/download"
printf 'COM2=modem\n' >"$scratch/download/morvalix.ports"
awk 'BEGIN { for (i = 0; i < 90000; ++i) printf "%c", 65 + (i * 7919) % 26 }' \
    >"$scratch/qwk-reader-2.4.zip"
shoot "$scratch/download" download.png "@download:$scratch/qwk-reader-2.4.zip:6800" 3900
cp "$scratch/download/download-dialog.png" docs/download.png

echo "docs/visit/ and docs/download.png are made again; look at each before committing them."
