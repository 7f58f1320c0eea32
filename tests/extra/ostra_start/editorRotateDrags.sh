#!/usr/bin/env bash
# The mouse of the editor_rotate row: ostra runs with "-editor=rotate"; a drag from the Z ring's
# pixel the sample script logs along the ring's tangent, a drag of the scale pyramid to the
# window's top, then SHIFT + wheel and a click on the ground with the single-object brush.
# Usage: editorRotateDrags.sh <ostra> <scratch folder> [ostra arguments...]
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
pixels() { # log text followed by numbers
    cat "$T/out" "$T/err" 2>/dev/null | sed -n "s/.*$1 \([0-9-]*\) \([0-9-]*\)\( toward \([0-9-]*\) \([0-9-]*\)\)\{0,1\}.*/\1 \2 \4 \5/p" | head -1
}
if wait_for "Sample rotate: ready"; then
    sleep 0.5
    w=$(xdotool search --onlyvisible --pid $p | head -1)
    read -r X Y X2 Y2 <<< "$(pixels 'ring at')"
    if [ -n "$X2" ]; then
        xdotool mousemove --window "$w" "$X" "$Y"
        sleep 0.5
        xdotool mousedown 1
        # The gizmos pick with the pointer where it is when the press is handled: no move
        # before the editor has begun the stroke.
        wait_for "Sample rotate: press 1" || true
        dx=$(((X2 - X) / 5)) dy=$(((Y2 - Y) / 5))
        for _ in $(seq 1 10); do xdotool mousemove_relative -- "$dx" "$dy"; sleep 0.05; done
        sleep 0.3
        xdotool mouseup 1
    fi
    if wait_for "Sample rotate: scale ready"; then
        sleep 0.5
        read -r X Y _ <<< "$(pixels 'pyramid at')"
        if [ -n "$Y" ]; then
            xdotool mousemove --window "$w" "$X" "$Y"
            sleep 0.5
            xdotool mousedown 1
            wait_for "Sample rotate: press 2" || true
            for i in $(seq 1 10); do xdotool mousemove --window "$w" "$X" $((Y - Y * i / 10)); sleep 0.05; done
            # A loaded machine may leave the last move unseen: the pointer stays on the top edge
            # (one pixel aside and back) until the full scale is logged.
            for i in $(seq 1 100); do
                cat "$T/out" "$T/err" 2>/dev/null | grep -aqF "Sample rotate: scale at 200" && break
                xdotool mousemove --window "$w" $((X + i % 2)) 0
                sleep 0.2
            done
            xdotool mouseup 1
        fi
    fi
    if wait_for "Sample rotate: place ready"; then
        sleep 0.5
        read -r X Y _ <<< "$(pixels 'ground at')"
        if [ -n "$Y" ]; then
            xdotool mousemove --window "$w" "$X" "$Y"
            sleep 0.5
            xdotool keydown shift
            sleep 0.2
            xdotool click 4
            sleep 0.2
            xdotool keyup shift
            sleep 0.5
            xdotool mousemove_relative 1 0
            sleep 0.5
            xdotool mousedown 1
            sleep 0.1
            xdotool mouseup 1
        fi
    fi
fi
wait $p
