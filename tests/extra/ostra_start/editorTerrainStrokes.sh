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
    # ---- The smoothing stroke of the row comes here once that brush exists. ----
    wait_for "Sample terrain editor: stamp ready" && sleep 0.5 && stroke 330 170 5 0 8
fi
wait $p
