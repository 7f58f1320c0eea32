#!/usr/bin/env bash
# onNetwork.sh CMD ARGS...: runs CMD on a machine that counts as being on a network.
# A web request fails at once on a machine with no default route, so the web-request tests need
# one even though their servers listen on 127.0.0.1. On a runner without one (an offline CI
# machine), CMD runs in a network namespace of its own: the loopback up, and a veth pair with a
# documentation address and a default route through it (nothing is ever sent there). With a
# default route CMD runs as it is.
set -uo pipefail
if [ -n "$(ip route show default 2>/dev/null)$(ip -6 route show default 2>/dev/null)" ]; then
    exec "$@"
fi
if ! unshare -n true 2>/dev/null; then
    echo "onNetwork.sh: no default route here and no network namespace may be made; the web-request tests will fail" >&2
    exec "$@"
fi
exec unshare -n bash -c '
    ip link set lo up &&
    ip link add kn0 type veth peer name kn1 &&
    ip addr add 198.51.100.2/24 dev kn0 &&
    ip link set kn0 up && ip link set kn1 up &&
    ip route add default via 198.51.100.1 dev kn0 || { echo "onNetwork.sh: could not set up the namespace" >&2; exit 1; }
    exec "$@"' onNetwork.sh "$@"
