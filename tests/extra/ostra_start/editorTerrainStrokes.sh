#!/usr/bin/env bash
# The strokes of the editor_terrain row: ostra runs with "-editor=terrain", and each stroke waits
# for the sample script to log that its brush is ready. Usage: editorTerrainStrokes.sh <ostra>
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
# The brush follows the ground point the renderer picks under the cursor once a frame, so every
# press, release and last move of a stroke waits until the sample script has seen that point hold
# still; the last move goes one pixel on and back, so that the brush's last step takes the
# settled pick of that pixel.
stills() { cat "$T/out" "$T/err" 2>/dev/null | grep -ac "Sample terrain editor: cursor still"; }
settled() { # xdotool arguments: runs them, then waits for the cursor to hold still
    local n; n=$(stills)
    xdotool "$@"
    for _ in $(seq 1 600); do
        [ "$(stills)" -gt "$n" ] && return 0
        kill -0 $p 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
stroke() { # x y, then steps of dx dy, n times
    settled mousemove --window "$w" "$1" "$2"
    xdotool mousedown 1
    for _ in $(seq 1 "$5"); do xdotool mousemove_relative -- "$3" "$4"; sleep 0.05; done
    settled mousemove_relative 1 0
    settled mousemove_relative -- -1 0
    xdotool mouseup 1
}
if wait_for "Sample terrain editor: type ready"; then
    sleep 1
    w=$(xdotool search --onlyvisible --pid $p | head -1)
    stroke 100 260 15 0 10
    wait_for "Sample terrain editor: pass ready" && sleep 0.5 && stroke 420 300 5 0 6
    wait_for "Sample terrain editor: stamp ready" && sleep 0.5 && stroke 330 170 5 0 8
    # The smoothing brush pressed on the hill's top where the script saw it on the screen and
    # held still for at least 500 ms, and until the script has seen the top sink further after
    # the stroke's first frame.
    if wait_for "Sample terrain editor: smooth ready"; then
        sleep 0.5
        xy=$(cat "$T/out" "$T/err" 2>/dev/null | sed -n 's/.*Sample terrain editor: hilltop [-0-9]* at \([-0-9]*\) \([-0-9]*\).*/\1 \2/p' | head -1)
        # shellcheck disable=SC2086
        settled mousemove --window "$w" $xy
        xdotool mousedown 1
        sleep 0.5
        wait_for "Sample terrain editor: smoothing went on while held"
        xdotool mouseup 1
    fi
fi
wait $p
