#!/usr/bin/env bash
# The sample map's pass grid 1 (terrgen --check) as a pf-tool map: a path from west of the
# forced-impassable square (pass cells 180-219 x 340-379) to its east goes around it; a text map
# with a tunnel through a closed wall uses the tunnel; bad maps and arguments fail cleanly.
set -u
TERRGEN=$1 PF=$2 MAP=$3 WORK=$4
fail() { echo "FAIL: $*"; echo "$OUT" | head -20; exit 1; }
OUT=""
"$TERRGEN" --check "$MAP" -workers=1 > "$WORK/sample_pass.txt" || fail "terrgen"
OUT=$("$PF" find "$WORK/sample_pass.txt" 170 360 230 360) || fail "pf-tool"
echo "$OUT" | head -1 | grep -qx "result 0x2000" || fail "result"
POINTS=$(echo "$OUT" | grep -E "^[0-9]+ [0-9]+$")
[ "$(echo "$POINTS" | head -1)" = "11525 18025" ] || fail "goal point first"
[ "$(echo "$POINTS" | tail -1)" = "8525 18025" ] || fail "start point last"
# Every point outside the square, and some point beyond its rows (around it, not through).
echo "$POINTS" | awk '{ x = int($1 / 50); y = int($2 / 50); if (x >= 180 && x < 220 && y >= 340 && y < 380) bad = 1;
                        if (y < 340 || y >= 380) around = 1 } END { exit !(around && !bad) }' || fail "not around the square"

printf '%s\n' "....#...." "....#...." "....#...." "....#...." > "$WORK/wall.txt"
OUT=$("$PF" find "$WORK/wall.txt" 1 1 7 1) || fail "pf-tool on the wall"
echo "$OUT" | head -1 | grep -qx "result 0x2400" || fail "closed wall gives a partial path"
OUT=$("$PF" find "$WORK/wall.txt" 1 1 7 1 --tunnel 3 2 5 2 10) || fail "pf-tool with a tunnel"
echo "$OUT" | head -1 | grep -qx "result 0x2000" || fail "tunnel result"
echo "$OUT" | grep -qx "175 125 tunnel" || fail "tunnel entrance marked"

printf '%s\n' "..#" ".." > "$WORK/bad.txt"
"$PF" find "$WORK/bad.txt" 0 0 1 0 2>/dev/null && fail "ragged map accepted"
"$PF" find "$WORK/wall.txt" 1 1 x 1 2>/dev/null && fail "bad argument accepted"
echo ok
