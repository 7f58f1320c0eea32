#!/usr/bin/env bash
# The steps of the sound_positional row, paced by what SDL's disk driver has written, not by
# the clock: a loaded machine may hold the game thread for seconds or let the audio fall behind.
# For each distance the script logs "Hum row: before D" and waits for the file hum_D in its
# working folder; that file appears once the audio file's length at that moment is noted, so
# the camera moves after it; the script logs "Hum row: the camera D from the house" once the
# listener has drawn frames with the camera there. The next step waits until the audio file
# holds 600 ms of one steady level past that (at 8,000: 500 ms of quiet after the hum has faded
# out), read from the file's part since the move; hum_end ends the run. The noted lengths go
# to "$T/hum_moves" as "D MOVE TAKEN" (ms).
# Usage: humSteps.sh <ostra> <scratch folder> <audio_levels> [ostra arguments...]
OSTRA=$1 T=$2 LEVELS=$3
shift 3
"$OSTRA" "$@" & p=$!
AUDIO=$SDL_DISKAUDIOFILE
# Milliseconds of 48 kHz stereo float in the file so far.
audio_ms() { echo $(( $(stat -c %s "$AUDIO" 2>/dev/null || echo 0) / 384 )); }
wait_log() { # log text
    for _ in $(seq 1 1800); do
        cat "$T/out" "$T/err" 2>/dev/null | grep -aqF "$1" && return 0
        kill -0 $p 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
wait_audio() { # awk condition on the plateaus of the file from the move on, with t (the
    # camera's taking, ms after the move)
    for _ in $(seq 1 1800); do
        tail -c +$(( $2 * 384 + 1 )) "$AUDIO" > "$T/hum_tail.raw" 2>/dev/null &&
            "$LEVELS" plateaus "$T/hum_tail.raw" > "$T/levels_now" 2>/dev/null &&
            awk -v t="$3" '$1 == "plateau" { e = $3 } $1 == "quiet_from" { q = $2 }
                 $1 == "length" { len = $2 } '"$1"'' "$T/levels_now" && return 0
        kill -0 $p 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}
: > "$T/hum_moves"
for d in 1000 4000 8000; do
    wait_log "Hum row: before $d" || break
    m=$(audio_ms)
    touch "$T/work/hum_$d"
    wait_log "Hum row: the camera $d from the house" || break
    t=$(audio_ms)
    echo "$d $m $t" >> "$T/hum_moves"
    if [ $d = 8000 ]; then
        wait_audio 'END { exit !(q > 0 && len >= q + 500) }' "$m" $((t - m)) || break
    else
        # The old level ends when the listener takes the camera: a steady level that reaches
        # 600 ms past that is the new one.
        wait_audio '$1 == "plateau" && e >= t + 600 { ok = 1 } END { exit !ok }' "$m" $((t - m)) || break
    fi
done
touch "$T/work/hum_end"
wait $p
