#!/usr/bin/env bash
# xvfb.sh CMD ARGS...: runs CMD on a virtual X server of its own (1920 x 1080, 24 bits) and
# returns CMD's exit code. Xvfb picks a free display itself (-displayfd), so runs started side by
# side never race for a display number as `xvfb-run -a` does. -noreset: a program that closes its
# display and opens it again must not meet a server in the middle of its reset.
set -uo pipefail
dir=$(mktemp -d)
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/log" 2>&1 &
xvfb=$!
stop() {
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# The server writes its display number once it accepts connections; EOF means it failed.
if ! read -r -t 120 display <"$dir/display" || [ -z "$display" ]; then
    echo "xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=":$display" "$@"
