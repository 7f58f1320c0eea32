#!/usr/bin/env bash
# The mouse of the editor_gizmo row: ostra runs with "-editor=gizmo"; a drag from the pixel the
# sample script logs for the move gizmo's X arrow, 100 px to the right, then a click on the
# house's pixel once the selection brush is current. Usage: editorGizmoClicks.sh <ostra>
# <scratch folder> [ostra arguments...]
OSTRA=$1 T=$2
shift 2
"$OSTRA" "$@" & p=$!
wait_for() { # log text
    for _ in $(seq 1 900); do
        cat "$T/out" "$T/err" 2>/dev/null | grep -aqF "$1" && return 0
        kill -0 $p 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
pixel() { # log text followed by "x y"
    cat "$T/out" "$T/err" 2>/dev/null | sed -n "s/.*$1 \([0-9-]*\) \([0-9-]*\).*/\1 \2/p" | head -1
}
if wait_for "Sample gizmo: ready"; then
    sleep 0.5
    w=$(xdotool search --onlyvisible --pid $p | head -1)
    read -r X Y <<< "$(pixel 'arrow at')"
    if [ -n "$X" ]; then
        xdotool mousemove --window "$w" "$X" "$Y"
        sleep 0.5
        xdotool mousedown 1
        # The gizmo picks with the pointer where it is when the press is handled: no move
        # before the editor has begun the stroke.
        wait_for "Sample gizmo: press 1" || true
        for _ in $(seq 1 10); do xdotool mousemove_relative 10 0; sleep 0.05; done
        sleep 0.3
        xdotool mouseup 1
    fi
    if wait_for "Sample gizmo: selection brush"; then
        sleep 0.5
        read -r X Y <<< "$(pixel 'house at')"
        if [ -n "$X" ]; then
            # The precise selection answers a few frames late: the pointer rests on the house
            # (one pixel on and back) before the click.
            xdotool mousemove --window "$w" "$X" "$Y"
            sleep 1
            xdotool mousemove_relative 1 0
            sleep 0.5
            xdotool mousemove_relative -- -1 0
            sleep 1.5
            xdotool mousedown 1
            sleep 0.1
            xdotool mouseup 1
        fi
    fi
fi
wait $p
