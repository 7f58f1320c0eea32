#!/usr/bin/env bash
# The sample scene's frame at 1024 x 720 under Xvfb (Mesa's llvmpipe) with sun shadows off, in one
# cascade and in four, beside ostra's empty frame (no map: clear and present). No outside program
# draws this game's scene, so there is no ratio of like work against a peer: the ratios compare
# the engine's own cases (what shadows and cascades add). When glmark2-x11 is there, its
# "terrain" and "shadow" scenes at the same size are printed as a scale of what this GL stack
# does with a known workload, without a ratio (their scenes are not this one).
#
# Two measures per case:
# - wall: nanosecond wall-clock time of a run of N frames and of one of 2N frames; their difference
#   over N frames is the time of a frame with the start-up, the map load and the exit taken out
#   (on llvmpipe the "GPU" is the same CPU cores, so this is the whole cost of a frame);
# - engine: the renderer's own CPU and GPU frame times (vell.RenderStatsFrameTimeCPU / GPU, 10 µs
#   units, sampled every tenth frame over the second half of the long run).
# Each case runs R times and keeps the minimum of each figure (the least disturbed run).
# Usage: scene_frame.sh <build dir> [frames N] [runs R]   (a release build: cmake --preset release)
# CORES=2-7 pins every run to those cores (taskset).
set -u
BUILD=$(cd "$1" && pwd) FRAMES=${2:-300} RUNS=${3:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
OSTRA=$BUILD/game/ostra OPK=$BUILD/tools/opk/opk
PIN=()
[ -n "${CORES:-}" ] && PIN=(taskset -c "$CORES")
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run KESH_NO_DIALOGS=1
mkdir -p "$T/work/Packs" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The data a user's run finds in the build folder, the environment cube and sky textures included.
cp "$BUILD"/Packs/*.opk "$T/work/Packs/" && cp -r "$BUILD/BinAssets" "$BUILD/Textures" "$T/work/" || { echo "no packs in $BUILD"; exit 1; }

# The engine's figures over the second half of a run of $1 frames.
hook() {
    printf '%s\n' "local bench_frames, bench_cpu, bench_gpu, bench_n = 0, 0, 0, 0
OnMsg(\"OnRender\", function()
  bench_frames = bench_frames + 1
  if bench_frames > $1 / 2 and bench_frames % 10 == 0 then
    bench_cpu = bench_cpu + GetVar(\"vell.\", \"RenderStatsFrameTimeCPU\")
    bench_gpu = bench_gpu + GetVar(\"vell.\", \"RenderStatsFrameTimeGPU\")
    bench_n = bench_n + 1
  end
  if bench_frames == $1 - 5 then
    DebugPrint(string.format(\"Bench frame: cpu %.3f gpu %.3f\", bench_cpu / bench_n / 100, bench_gpu / bench_n / 100))
  end
end)"
}

# once NAME SED-EXPRESSION FRAMES [ostra arguments]: prints "NANOSECONDS CPU-MS GPU-MS".
once() {
    local name=$1 expr=$2 n=$3; shift 3
    rm -rf "$T/lua" "$T/data"; mkdir -p "$T/lua"
    cp -r "$SRC/data/Lua/." "$T/lua/"
    sed -i "$expr" "$T/lua/CommonLua/Core/autorun.lua"
    hook "$n" >> "$T/lua/CommonLua/Core/autorun.lua"
    "$OPK" create "$T/work/Packs/Lua.opk" "$T/lua" -c none > /dev/null || { echo "opk failed" >&2; exit 1; }
    local t0 t1 line
    t0=$(date +%s%N)
    (cd "$T/work" && timeout 900 "${PIN[@]}" bash "$SRC/tests/extra/xvfb/xvfb.sh" "$OSTRA" -frames=$n "$@" > "$T/out" 2>&1)
    t1=$(date +%s%N)
    grep -qh "Rendered $n frames" "$T"/data/Ostra/logs/*.log 2>/dev/null || { echo "$name: the run stopped early" >&2; cat "$T/out" >&2; exit 1; }
    line=$(sed -n 's/.*Bench frame: cpu \([0-9.]*\) gpu \([0-9.]*\).*/\1 \2/p' "$T"/data/Ostra/logs/*.log 2>/dev/null | head -1)
    [ -n "$line" ] || line="0 0"
    echo "$((t1 - t0)) $line"
}

# run NAME SED-EXPRESSION [ostra arguments]: prints "WALL-MS CPU-MS GPU-MS", each the minimum of the runs.
run() {
    local name=$1 expr=$2; shift 2
    local best_wall="" best_cpu="" best_gpu="" r a b
    for ((r = 0; r < RUNS; ++r)); do
        a=$(once "$name" "$expr" "$FRAMES" "$@") || exit 1
        b=$(once "$name" "$expr" "$((2 * FRAMES))" "$@") || exit 1
        read -r best_wall best_cpu best_gpu < <(echo "$a $b ${best_wall:-x} ${best_cpu:-x} ${best_gpu:-x}" | awk -v n="$FRAMES" '
            function lo(x, y) { return y == "x" || x < y ? x : y }
            { wall = ($4 - $1) / n / 1e6; printf "%.4f %.4f %.4f\n", lo(wall, $7), lo($5, $8), lo($6, $9) }')
    done
    echo "$best_wall $best_cpu $best_gpu"
}

SHADOW='s/SetVar("vell.", "Shadowmap", 1)/SetVar("vell.", "Shadowmap", 0)/'
ONE='s/SetVar("vell.", "ShadowCSMCascades", "1,1,1,1")/SetVar("vell.", "ShadowCSMCascades", "1")/'
grep -qF 'SetVar("vell.", "ShadowCSMCascades", "1,1,1,1")' "$SRC/data/Lua/CommonLua/Core/autorun.lua" ||
    { echo "the autorun no longer writes four cascades: the one-cascade case would not differ"; exit 1; }
EMPTY=$(run empty 's/x/x/') || exit 1
OFF=$(run off "$SHADOW" -map=Sample) || exit 1
C1=$(run one "$ONE" -map=Sample) || exit 1
C4=$(run four 's/x/x/' -map=Sample) || exit 1

printf '\nFrames at 1024 x 720 under Xvfb, %d and %d frames a run, minimum of %d runs (ms a frame):\n' \
    "$FRAMES" "$((2 * FRAMES))" "$RUNS"
printf '  %-22s %10s %10s %10s\n' "" wall "engine CPU" "engine GPU"
show() { printf '  %-22s %10.3f %10.3f %10.3f\n' "$1" $2; }
show "empty frame" "$EMPTY"; show "scene, shadows off" "$OFF"; show "scene, one cascade" "$C1"
show "scene, four cascades" "$C4"
# A figure at or below zero was not measured (no GPU time of an empty frame; a wall difference
# lost in the noise of too few frames): no ratio of it.
ratio() { echo "$1 $2" | awk '{ if ($1 > 0 && $2 > 0) printf "%.2f", $1 / $2; else printf "n/a" }'; }
set -- $EMPTY; E_W=$1 E_C=$2 E_G=$3; set -- $OFF; O_W=$1 O_C=$2 O_G=$3
set -- $C1; A_W=$1 A_C=$2 A_G=$3; set -- $C4; B_W=$1 B_C=$2 B_G=$3
printf 'Ratios (wall, engine CPU, engine GPU):\n'
printf '  scene off / empty:    %s %s %s\n' "$(ratio $O_W $E_W)" "$(ratio $O_C $E_C)" "$(ratio $O_G $E_G)"
printf '  one cascade / off:    %s %s %s\n' "$(ratio $A_W $O_W)" "$(ratio $A_C $O_C)" "$(ratio $A_G $O_G)"
printf '  four cascades / off:  %s %s %s\n' "$(ratio $B_W $O_W)" "$(ratio $B_C $O_C)" "$(ratio $B_G $O_G)"
printf '  four / one cascade:   %s %s %s\n' "$(ratio $B_W $A_W)" "$(ratio $B_C $A_C)" "$(ratio $B_G $A_G)"
status=0
if ! echo "$E_W $O_W $A_W $B_W" | awk '{ exit !($1 > 0 && $2 > 0 && $3 > 0 && $4 > 0) }'; then
    echo "a wall frame time came out at or below zero ($FRAMES frames a run are too few here): the wall ratios were not measured"
    status=1
fi

if command -v glmark2 > /dev/null 2>&1; then
    G=$(cd "$T" && timeout 300 "${PIN[@]}" bash "$SRC/tests/extra/xvfb/xvfb.sh" glmark2 -s 1024x720 -b terrain -b shadow 2>&1)
    printf '%s\n' "$G" | grep -E "^\[(terrain|shadow)\]"
    for s in terrain shadow; do
        ms=$(printf '%s\n' "$G" | sed -n "s/^\[$s\].*FrameTime: \([0-9.]*\) ms.*/\1/p" | head -1)
        [ -n "$ms" ] && printf '  glmark2 %s %s ms a frame (another scene: a scale, not a ratio)\n' "$s" "$ms"
    done
else
    echo "  glmark2 (glmark2-x11) is not installed: no outside peer"
fi
exit $status
