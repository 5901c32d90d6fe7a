#!/usr/bin/env bash
# Starts morvalix-service on the demo content, on the loopback address:
#     bash scripts/service.sh [PORT] [more options of morvalix-service]
# PORT is 2323 unless given. The pictures are encoded into build/service-cache
# on the first start. Stop it with Ctrl-C.
. "$(dirname "$0")/built.sh"
need_built morvalix-service
port=2323
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    port=$1
    shift
fi
exec "$bin/morvalix-service" --listen "127.0.0.1:$port" --content "$root/resources/service-demo" \
    --cache "$root/build/service-cache" "$@"
