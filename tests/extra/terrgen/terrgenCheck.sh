#!/usr/bin/env bash
# terrgen --check on the sample map: the sizes, and a pass grid 1 dump of 472 rows in which the
# guard ring is closed, the plain open, the hill's flanks and the forced square closed and the
# forced strip across the 45-degree ramp open at 30 degrees.
set -u
OUT=$("$1" --check "$2") || { echo "terrgen failed"; exit 1; }
fail() { echo "FAIL: $*"; echo "$OUT" | head -5; exit 1; }
echo "$OUT" | head -1 | grep -qF "height map 257 x 257, type map 256 x 256, pass grid 472 x 472, border 1000, slope 30" || fail "sizes"
echo "$OUT" | sed -n 2p | grep -qE "^HashGrids 0x[0-9a-f]{8}$" || fail "hash line"
[ "$(echo "$OUT" | tail -n +4 | wc -l)" = 472 ] || fail "dump rows"
cell() { echo "$OUT" | sed -n "$(($2 + 4))p" | cut -c$(($1 + 1)); } # pass cell x, y
[ "$(cell 0 100)" = "#" ] && [ "$(cell 471 100)" = "#" ] || fail "ring"
[ "$(cell 400 40)" = "." ] || fail "plain"
[ "$(cell 108 73)" = "#" ] || fail "hill flank"
[ "$(cell 108 108)" = "." ] || fail "hilltop"
[ "$(cell 200 360)" = "#" ] || fail "forced square"
[ "$(cell 300 340)" = "#" ] || fail "ramp"
[ "$(cell 300 320)" = "." ] || fail "strip across the ramp"
echo ok
