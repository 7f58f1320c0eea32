#!/usr/bin/env bash
# Runs ostra -map=Sample on a scratch user folder and working folder, under its own X server.
# Usage: ostraMap.sh <ostra> <opk> <build dir> <case>
set -u
OSTRA=$1 OPK=$2 BUILD=$3 CASE=$4
HERE=$(cd "$(dirname "$0")" && pwd)
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run KESH_NO_DIALOGS=1
export LSAN_OPTIONS=suppressions=$HERE/../window/lsan.supp
mkdir -p "$T/work/Packs" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$BUILD/Packs/CommonAssets.opk" "$BUILD/Packs/Lua.opk" "$T/work/Packs/"
cp -r "$BUILD/BinAssets" "$T/work/"

fail() { echo "FAIL ($CASE): $*"; echo "--- stderr"; cat "$T/err" 2>/dev/null; echo "--- log"; cat "$T"/data/Ostra/logs/*.log 2>/dev/null; exit 1; }
log() { cat "$T"/data/Ostra/logs/*.log; }
has() { log | grep -qF -- "$1" || fail "log lacks '$1'"; }

case $CASE in
sample)
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    ;;
short_heights)
    # The sample's files with a raw height map one byte short.
    cp -r "$BUILD/MapsData" "$T/maps"
    head -c $((257 * 257 * 2 - 1)) /dev/zero > "$T/maps/Sample/height.grid"
    "$OPK" create "$T/work/Packs/Maps.opk" "$T/maps" -c none > /dev/null || fail "opk"
    ;;
*) fail "unknown case" ;;
esac

(cd "$T/work" && timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" "$OSTRA" -map=Sample -frames=30 > "$T/out" 2> "$T/err")
rc=$?
[ "$rc" = 0 ] || fail "exit code $rc"
has "Rendered 30 frames"
case $CASE in
sample)
    has "Sample map SetTerrainZ: plain 1000, hilltop 2400"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
short_heights)
    grep -qF ":[ERROR] size" "$T/err" || fail "no ':[ERROR] size' line"
    has "Sample map SetTerrainZ: plain 10000, hilltop 10000"
    ;;
esac
log | grep -F "Sample map"; grep -F "[ERROR]" "$T/err" | head -3
echo "ok ($CASE)"
