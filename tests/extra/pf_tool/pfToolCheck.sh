#!/usr/bin/env bash
# The sample map's pass grid 1 (terrgen --check) as a pf-tool map: a path from west of the
# forced-impassable square (pass cells 180-219 x 340-379) to its east goes around it; a text map
# with a tunnel through a closed wall uses the tunnel; on two small maps with walls that touch
# at corners every leg keeps to passable cells, and in a perfect maze a goal close by is found;
# bad maps and arguments fail cleanly with what is wrong.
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

# The drawing of --ascii (the last rows of the output) puts '*' on every cell a leg crosses:
# none of them may be blocked in the map.
legs_on_passable() { # map file, rows
    echo "$OUT" | tail -n "$2" | paste -d '|' "$1" - |
        awk -F'|' '{ for (i = 1; i <= length($1); ++i) if (substr($1, i, 1) == "#" && substr($2, i, 1) != "#") bad = 1 }
                   END { exit bad }'
}
printf '%s\n' ".####.#..#" "#..#.#...#" ".#....#..." "#...#..#.#" "#.#.##.#.." ".#.#.#...#" "....##...#" \
    "##.......#" > "$WORK/corners1.txt"
OUT=$("$PF" find "$WORK/corners1.txt" 2 5 7 0 --ascii) || fail "pf-tool on corners1"
echo "$OUT" | head -1 | grep -qx "result 0x2000" || fail "corners1 result"
legs_on_passable "$WORK/corners1.txt" 8 || fail "a leg crosses a blocked cell on corners1"
printf '%s\n' "...#.#.##." ".#.#.#.##." "..##..####" "#........." "##....##.." "#..#..#..." > "$WORK/corners2.txt"
OUT=$("$PF" find "$WORK/corners2.txt" 2 0 4 5 --ascii) || fail "pf-tool on corners2"
echo "$OUT" | head -1 | grep -qx "result 0x2000" || fail "corners2 result"
legs_on_passable "$WORK/corners2.txt" 6 || fail "a leg squeezes between corners on corners2"

"$PF" maze 128 128 3 > "$WORK/maze.txt" || fail "pf-tool maze"
[ "$(wc -l < "$WORK/maze.txt")" = 128 ] || fail "maze rows"
OUT=$("$PF" find "$WORK/maze.txt" 101 23 112 11 --ascii) || fail "pf-tool on the maze"
echo "$OUT" | head -1 | grep -qx "result 0x2000" || fail "maze goal found"
legs_on_passable "$WORK/maze.txt" 128 || fail "a leg crosses a maze wall"

printf '%s\n' "..#" ".." > "$WORK/bad.txt"
OUT=$("$PF" find "$WORK/bad.txt" 0 0 1 0 2>&1) && fail "ragged map accepted"
echo "$OUT" | grep -q "map row 2 has 2 cells, not 3" || fail "ragged map detail"
printf 'P5 3 3 255\n\001\001' > "$WORK/short.pgm"
OUT=$("$PF" find "$WORK/short.pgm" 0 0 1 1 2>&1) && fail "short PGM accepted"
echo "$OUT" | grep -q "PGM pixels: 7 bytes missing" || fail "short PGM detail"
"$PF" find "$WORK/wall.txt" 1 1 x 1 2>/dev/null && fail "bad argument accepted"
OUT=$("$PF" find "$WORK/wall.txt" 1 1 1 65537 2>&1); [ $? = 2 ] || fail "a cell beyond the map is not a usage error"
echo "$OUT" | grep -q "outside the 9 x 4 map" || fail "cell beyond the map detail"
"$PF" find "$WORK/wall.txt" -1 1 7 1 2>/dev/null; [ $? = 2 ] || fail "a negative cell is not a usage error"
echo ok
