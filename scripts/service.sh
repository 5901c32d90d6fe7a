#!/usr/bin/env bash
# Starts morvalix-service on the demo content, on the loopback address:
#     bash scripts/service.sh [PORT] [more options of morvalix-service]
# PORT is 2323 unless given. The pictures are encoded into build/service-cache
# on the first start. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build/bin/morvalix-service"
if [ ! -x "$bin" ]; then
    echo "build/bin/morvalix-service is missing: run 'bash scripts/setup.sh demo' first" >&2
    exit 1
fi
port=2323
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    port=$1
    shift
fi
exec "$bin" --listen "127.0.0.1:$port" --content "$root/resources/service-demo" \
    --cache "$root/build/service-cache" "$@"
