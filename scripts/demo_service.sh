# Sourced by the demo, the screenshots and the visit benchmark: runs the
# picture service on the demo content for as long as the script that
# sources it runs.
#
#   start_demo_service PORT LOG   starts morvalix-service on 127.0.0.1:PORT
#                                 (0: any free port); on success sets
#                                 demo_port to the port it listens on
#   stop_demo_service             stops it (also done at the script's exit)
#
# Needs root (the source tree) and bin (build/bin) set.
demo_service_pid=
demo_port=

stop_demo_service() {
    if [ -n "$demo_service_pid" ]; then
        kill "$demo_service_pid" 2>/dev/null || true
        wait "$demo_service_pid" 2>/dev/null || true
        demo_service_pid=
    fi
}

start_demo_service() {
    local out="$2.out"
    # service.sh runs the service in its own place (exec): $! is the service.
    # Its callers run morvalix, which reads a status line right after its
    # transfer: the pause the service keeps for other receivers is left out.
    "$root/scripts/service.sh" "$1" --log "$2" --status-delay 0 >"$out" 2>&1 &
    demo_service_pid=$!
    # The first start encodes the pictures before it listens.
    for _ in $(seq 1 600); do
        demo_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
        [ -n "$demo_port" ] && return 0
        kill -0 "$demo_service_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "The picture service did not listen on 127.0.0.1:$1:" >&2
    cat "$out" >&2
    stop_demo_service
    return 1
}
