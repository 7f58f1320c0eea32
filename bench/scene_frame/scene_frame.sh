#!/usr/bin/env bash
# The sample scene's frame at 1024 x 720 under Xvfb (Mesa's llvmpipe): CPU and GPU frame time as
# the renderer measures them (vell.RenderStatsFrameTimeCPU / GPU, 10 µs units, averaged over its
# smoothing window), with sun shadows off, in one cascade and in four, beside ostra's empty frame
# (no map: clear and present). When glmark2-x11 is there, its "terrain" and "shadow" scenes at the
# same size as the outside peer. Prints milliseconds and ratios.
# Usage: scene_frame.sh <build dir> [frames]   (a release build: cmake --preset release)
set -u
BUILD=$(cd "$1" && pwd) FRAMES=${2:-400}
HERE=$(cd "$(dirname "$0")" && pwd)
SRC=$(cd "$HERE/../.." && pwd)
OSTRA=$BUILD/game/ostra OPK=$BUILD/tools/opk/opk
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run KESH_NO_DIALOGS=1
mkdir -p "$T/work/Packs" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cp "$BUILD"/Packs/*.opk "$T/work/Packs/" && cp -r "$BUILD/BinAssets" "$T/work/" || { echo "no packs in $BUILD"; exit 1; }

# The stats sampled every tenth frame over the second half of the run, once the scene stands.
HOOK="local bench_frames, bench_cpu, bench_gpu, bench_n = 0, 0, 0, 0
OnMsg(\"OnRender\", function()
  bench_frames = bench_frames + 1
  if bench_frames > $FRAMES / 2 and bench_frames % 10 == 0 then
    bench_cpu = bench_cpu + GetVar(\"vell.\", \"RenderStatsFrameTimeCPU\")
    bench_gpu = bench_gpu + GetVar(\"vell.\", \"RenderStatsFrameTimeGPU\")
    bench_n = bench_n + 1
  end
  if bench_frames == $FRAMES - 5 then
    DebugPrint(string.format(\"Bench frame: cpu %.3f gpu %.3f\", bench_cpu / bench_n / 100, bench_gpu / bench_n / 100))
  end
end)"

# run NAME SED-EXPRESSION [ostra arguments]: prints "CPU GPU" in ms.
run() {
    local name=$1 expr=$2; shift 2
    rm -rf "$T/lua" "$T/data"; mkdir -p "$T/lua"
    cp -r "$SRC/data/Lua/." "$T/lua/"
    sed -i "$expr" "$T/lua/CommonLua/Core/autorun.lua"
    printf '%s\n' "$HOOK" >> "$T/lua/CommonLua/Core/autorun.lua"
    "$OPK" create "$T/work/Packs/Lua.opk" "$T/lua" -c none > /dev/null || { echo "opk failed"; exit 1; }
    (cd "$T/work" && timeout 600 bash "$SRC/tests/extra/xvfb/xvfb.sh" "$OSTRA" -frames=$FRAMES "$@" > "$T/out" 2>&1)
    local line
    line=$(sed -n 's/.*Bench frame: cpu \([0-9.]*\) gpu \([0-9.]*\).*/\1 \2/p' "$T"/data/Ostra/logs/*.log 2>/dev/null | head -1)
    [ -n "$line" ] || { echo "$name: no figures" >&2; cat "$T/out" >&2; exit 1; }
    echo "$line"
}

SHADOW='s/SetVar("vell.", "Shadowmap", 1)/SetVar("vell.", "Shadowmap", 0)/'
ONE='s/SetVar("vell.", "ShadowCSMCascades", "1,1,1,1")/SetVar("vell.", "ShadowCSMCascades", "1")/'
EMPTY=$(run empty 's/x/x/')
OFF=$(run off "$SHADOW" -map=Sample)
C1=$(run one "$ONE" -map=Sample)
C4=$(run four 's/x/x/' -map=Sample)

printf '\nFrames at 1024 x 720 under Xvfb, %d frames a run (ms, CPU / GPU):\n' "$FRAMES"
show() { printf '  %-22s %8.3f / %8.3f\n' "$1" $2; }
show "empty frame" "$EMPTY"; show "scene, shadows off" "$OFF"; show "scene, one cascade" "$C1"
show "scene, four cascades" "$C4"
ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }
set -- $EMPTY; E_C=$1 E_G=$2; set -- $OFF; O_C=$1 O_G=$2; set -- $C1; A_C=$1 A_G=$2; set -- $C4; B_C=$1 B_G=$2
printf '  scene off / empty: CPU %s, GPU %s\n' "$(ratio $O_C $E_C)" "$(ratio $O_G $E_G)"
printf '  one cascade / off: CPU %s, GPU %s; four / off: CPU %s, GPU %s\n' "$(ratio $A_C $O_C)" "$(ratio $A_G $O_G)" \
    "$(ratio $B_C $O_C)" "$(ratio $B_G $O_G)"

if command -v glmark2 > /dev/null 2>&1; then
    G=$(cd "$T" && timeout 300 bash "$SRC/tests/extra/xvfb/xvfb.sh" glmark2 -s 1024x720 -b terrain -b shadow 2>&1)
    printf '%s\n' "$G" | grep -E "^\[(terrain|shadow)\]"
    for s in terrain shadow; do
        ms=$(printf '%s\n' "$G" | sed -n "s/^\[$s\].*FrameTime: \([0-9.]*\) ms.*/\1/p" | head -1)
        [ -n "$ms" ] && printf '  glmark2 %s %s ms; four cascades / glmark2 %s (CPU): %s\n' "$s" "$ms" "$s" "$(ratio $B_C $ms)"
    done
else
    echo "  glmark2 (glmark2-x11) is not installed: no outside peer"
fi
