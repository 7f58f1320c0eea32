#!/usr/bin/env bash
# Runs one end-to-end row of ostra on a scratch user folder and working folder, under its own X
# server. The rows are the files rows/<row>.row; CMakeLists.txt registers each as OstraStart.<row>.
# Usage: ostraRun.sh <ostra> <opk> <build dir> <row>
#
# A row file holds comment lines (#), then one field a line ("name: value"), then sections, each
# from a line "--- KIND [NAME]" to the next. A value may be put in double quotes to keep spaces at
# its ends. In values and in the Lua, $SHOT_FRAMES, $PARTICLES_LOOSE, $FOV_PARTICLES_LOOSE and $T
# stand for the driver's values of those names.
#
# Set-up, in this order whatever the order of the lines:
#   packs: NAME...         Packs/NAME.opk of the build folder copied beside the shared ones
#   drop: NAME...          Packs/NAME.opk taken out of the working folder
#   --- setup              bash run then (files the row's run needs)
#   autorun: BASE [W H] [NAME...]
#                          the Lua pack: "sample" (the sample's autorun), "small" (the same in a
#                          W x H window, 512 x 360 when not given) or "lua" (the sample's scripts
#                          with nothing before the Lua), followed by the sections "--- lua NAME"
#                          named, then "--- lua"; or "missing" (a pack without the sample) or
#                          "built" (the build folder's Lua.opk). Without the field no Lua pack.
#                          A Lua line "@view X Y Z X Y Z [LUA]" is sample_view's Lua, a line
#                          "@file NAME" the text of that file beside this script.
#   edit: SED              a sed script applied to the sample's autorun first
#   env: NAME=VALUE...     exported for the run
# The run, under X in the working folder, its output in $T/out and $T/err, its exit code in $rc:
#   args: ARGS             "$OSTRA" ARGS
#   --- command            a command line of its own ($OSTRA, $T, $HERE, $BUILD are set in it)
#   signal: TERM|HUP       "$OSTRA" ARGS, sent the signal once the script wrote AppData/ready.txt
#                          (the seconds from the signal to the end go to $T/took)
#   none of them           no run: the row's check makes its own
# Checks, in the order of their lines:
#   exit: N|nonzero        the run's exit code
#   has: TEXT              the log holds TEXT; lacks: TEXT, it does not
#   match: REGEX           a line of the log matches the extended regular expression
#   before: A | B          the first line holding A comes before the first holding B
#   count: N | TEXT        N lines of the log hold TEXT
#   err-has: TEXT          standard error holds TEXT; err-lacks: TEXT, it does not
#   clean                  no "[ERROR]" line in standard error or the log
#   file: PATH             $T/PATH exists; no-file: PATH, it does not
#   shot: NAME             a picture NAME with bytes somewhere under $T (its path in $SHOT)
#   golden: NAME GOLDEN LEVELS SHARE [OPTION...]
#                          the picture against ../golden/GOLDEN (image_golden_check)
#   spread: NAME SPREAD    the picture is not flat (image_spread_check)
#   keep: NAME...          the pictures copied to $KESH_KEEP_SHOTS when that is set
#   took-under: SECONDS    the run ended that soon after the signal
#   --- check              bash run last, for what a line cannot say: figures read from the log
#                          and compared, further runs (with run, pack_lua, has, lacks, before,
#                          shot, fail)
# Registration:
#   cost: SECONDS          ctest's COST (the longer rows, so that they start first)
#   labels: LABEL...       ctest's LABELS, "ostra" when not given
#   needs: network         run through tests/onNetwork.sh
set -u
OSTRA=$1 OPK=$2 BUILD=$3 CASE=$4
HERE=$(cd "$(dirname "$0")" && pwd)
ROW=$HERE/rows/$CASE.row
# Where a failing check stands in the row file.
AT=""
# The sed script "pack_lua" applies to the sample's autorun (the row's "edit" field).
EDIT=""
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
export XDG_DATA_HOME=$T/data XDG_CONFIG_HOME=$T/cfg XDG_RUNTIME_DIR=$T/run KESH_NO_DIALOGS=1
# Rows not about sound play into SDL's dummy driver (ALSA's complaints without a card are expected).
export SDL_AUDIODRIVER=dummy
mkdir -p "$T/work/Packs" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cp "$BUILD/Packs/CommonAssets.opk" "$BUILD/Packs/Shaders.opk" "$BUILD/Packs/ProjectShaders.opk" \
   "$BUILD/Packs/ShaderCache-opengl.opk" "$BUILD/Packs/Addons.opk" "$BUILD/Packs/Meshes.opk" \
   "$BUILD/Packs/Animations.opk" "$BUILD/Packs/TerrainLayers.opk" "$BUILD/Packs/SystemTextures.opk" "$T/work/Packs/"
# The data a user's run finds in the build folder: the environment cube and the sky's textures too.
cp -r "$BUILD/BinAssets" "$BUILD/Textures" "$T/work/"

fail() { echo "FAIL ($CASE${AT:+, $AT}): $*"; echo "--- stderr"; cat "$T/err" 2>/dev/null; echo "--- log"; cat "$T"/data/Ostra/logs/*.log 2>/dev/null; exit 1; }

# A Lua pack of the sample scripts whose autorun is the given text; an empty text leaves out the
# sample (and its autorun).
SAMPLE=$(cd "$HERE/../../../data/Lua" && pwd)/CommonLua/Core/autorun.lua
make_pack() {
    mkdir -p "$T/lua/CommonLua/Core"
    if [ -n "${1-}" ]; then
        cp -r "$(dirname "$SAMPLE")/." "$T/lua/CommonLua/Core/"
        printf '%s\n' "$1" > "$T/lua/CommonLua/Core/autorun.lua"
    fi
    "$OPK" create "$T/work/Packs/Lua.opk" "$T/lua" -c none > /dev/null || fail "opk"
}

# The sample autorun with a 512 x 360 window. Rows that check the map's picture or what its
# scripts log need no bigger one; llvmpipe draws a 1024 x 720 frame of the map about four times
# slower (near a second on two cores under the sanitizers).
small_sample() { # [width height], 512 x 360 when not given
    local W=${1:-512} H=${2:-360}
    grep -q 'SetVar("config.", "Width", 1024)' "$SAMPLE" && grep -q 'SetVar("config.", "Height", 720)' "$SAMPLE" ||
        fail "the sample autorun no longer sets a 1024 x 720 window"
    sed "s/SetVar(\"config.\", \"Width\", 1024)/SetVar(\"config.\", \"Width\", $W)/;s/SetVar(\"config.\", \"Height\", 720)/SetVar(\"config.\", \"Height\", $H)/" "$SAMPLE"
}
# Lua that shows the sample map from another camera once its scenery stands: eye and target as
# the x, y, z of two points (z over the plain's ground), and further statements run then.
sample_view() { # x y z x y z [lua]
    printf 'OnMsg("OnRender", function()\n\tif not SampleGroundZ or RowViewSet then return end\n\tRowViewSet = true\n\tlocal z = SampleGroundZ\n\tcameraMax.SetCamera(point(%s, %s, z + %s), point(%s, %s, z + %s))\n\t%s\nend)\n' "$1" "$2" "$3" "$4" "$5" "$6" "${7-}"
}
# The frame the map's pictures are taken at. "-frames" counts from the end of the sample scenes,
# walks and game grids (`SampleBusy`), when the map has long been drawn; from there the picture
# stays the same to the byte (frames 5 to 150 alike); the rest is room for loads that land late
# on a busy machine.
SHOT_FRAMES=20
# The sample's smoke above the house's corner, its sparks by the crate and the unit pacing behind
# the crates with its trail move with the frame times of a run (and the glow round them): in the
# map's 1024 x 720 view and in the narrowed 1280 x 720 one those rectangles are compared loosely,
# the rest of the picture strictly. A pixel counts in the first rectangle that holds it, so the
# unit's comes first: it paces across the smoke's and the sparks' rectangles.
PARTICLES_LOOSE="--loose 384,320,576,416,64,0.35 --loose 416,64,672,448,64,0.35 --loose 288,384,544,576,64,0.35"
FOV_PARTICLES_LOOSE="--loose 448,352,768,480,64,0.35 --loose 544,0,896,544,64,0.35 --loose 224,416,608,720,64,0.35"

run() {
    (cd "$T/work" && timeout 300 bash "$HERE/../xvfb/xvfb.sh" bash -c "$1" > "$T/out" 2> "$T/err")
    echo $?
}

log() { cat "$T"/data/Ostra/logs/*.log; }
has() { log | grep -qF -- "$1" || fail "log lacks '$1'"; }
lacks() { ! log | grep -qF -- "$1" || fail "log has '$1'"; }
before() { # first line containing $1 comes before the first containing $2
    a=$(log | grep -nF -- "$1" | head -1 | cut -d: -f1); b=$(log | grep -nF -- "$2" | head -1 | cut -d: -f1)
    [ -n "$a" ] && [ -n "$b" ] && [ "$a" -lt "$b" ] || fail "'$1' not before '$2'"
}

# The row file: its fields in order (FIELD_KEYS, FIELD_VALUES, FIELD_LINES) and its sections by
# their heading ("lua", "lua hooks", "check", ...).
FIELD_KEYS=()
FIELD_VALUES=()
FIELD_LINES=()
declare -A SECTION=()
read_row() {
    local line n=0 section=""
    while IFS= read -r line || [ -n "$line" ]; do
        n=$((n + 1))
        if [[ $line =~ ^---\ (setup|lua|command|check)(\ [a-z0-9_]+)?$ ]]; then
            section=${line#--- }
            SECTION[$section]=""
        elif [ -n "$section" ]; then
            SECTION[$section]+=$line$'\n'
        elif [[ -z $line || $line == "#"* ]]; then
            continue
        elif [[ $line =~ ^([a-z-]+)(:[[:space:]]*(.*))?$ ]]; then
            case ${BASH_REMATCH[1]} in
            packs | drop | autorun | edit | env | args | signal | exit | has | lacks | match | before | count | \
                err-has | err-lacks | clean | file | no-file | shot | golden | spread | keep | took-under | cost | \
                labels | needs) ;;
            *) fail "rows/$CASE.row:$n: no field '${BASH_REMATCH[1]}'" ;;
            esac
            local value=${BASH_REMATCH[3]}
            if [[ $value == \"*\" && ${#value} -ge 2 ]]; then value=${value:1:${#value}-2}; fi
            FIELD_KEYS+=("${BASH_REMATCH[1]}") FIELD_VALUES+=("$(expand "$value")") FIELD_LINES+=("$n")
        else
            fail "rows/$CASE.row:$n is neither a field nor a section: $line"
        fi
    done < "$ROW"
}
# TEXT with the driver's own $NAMEs replaced; any other $ stays as it is.
expand() {
    local rest=$1 out="" name
    while [[ $rest == *\$* ]]; do
        out+=${rest%%\$*} rest=${rest#*\$}
        if [[ $rest =~ ^(SHOT_FRAMES|PARTICLES_LOOSE|FOV_PARTICLES_LOOSE|T)([^A-Za-z0-9_]|$) ]]; then
            name=${BASH_REMATCH[1]}
            out+=${!name} rest=${rest#"$name"}
        else
            out+=\$
        fi
    done
    printf '%s' "$out$rest"
}
field() { # name: the value of the row's first such field; status 1 without one
    local i
    for i in "${!FIELD_KEYS[@]}"; do
        [ "${FIELD_KEYS[$i]}" = "$1" ] && { printf '%s' "${FIELD_VALUES[$i]}"; return 0; }
    done
    return 1
}
# The Lua of the named sections ("" the unnamed one), one after the other, with the "@" lines
# replaced.
lua_of() {
    local name text line out="" x1 y1 z1 x2 y2 z2 more
    for name in "$@"; do
        text=${SECTION["lua${name:+ $name}"]-}
        [ -n "$text" ] || continue
        while IFS= read -r line; do
            case $line in
            "@view "*)
                read -r x1 y1 z1 x2 y2 z2 more <<< "${line#@view }"
                line=$(sample_view "$x1" "$y1" "$z1" "$x2" "$y2" "$z2" "$more") ;;
            "@file "*) line=$(cat "$HERE/${line#@file }") ;;
            esac
            out+=$(expand "$line")$'\n'
        done <<< "${text%$'\n'}"
    done
    printf '%s' "$out"
}
# The Lua pack of autorun BASE [ARG...] followed by the Lua of the named sections; EDIT (the
# row's "edit" field) is applied to the sample's autorun first.
pack_lua() { # base [width height] [section...]
    local base=$1 text
    shift
    case $base in
    sample) text=$(cat "$SAMPLE") ;;
    small)
        if [[ ${1-} =~ ^[0-9]+$ ]]; then text=$(small_sample "$1" "$2"); shift 2; else text=$(small_sample); fi ;;
    lua) text="" ;;
    *) fail "no autorun '$base'" ;;
    esac
    [ -z "$EDIT" ] || text=$(printf '%s\n' "$text" | sed "$EDIT")
    local lua
    lua=$(lua_of "$@")
    [ -z "$lua" ] || text=${text:+$text$'\n'}$lua
    make_pack "$text"
}
# The row's check section or set-up section, run in this shell.
run_section() { # kind
    [ -n "${SECTION[$1]+set}" ] || return 0
    printf '%s' "${SECTION[$1]}" > "$T/row_$1.sh"
    AT="the row's $1"
    . "$T/row_$1.sh"
    AT=""
}
shot() { # name: SHOT, the picture's path under $T
    SHOT=$(find "$T" -name "$1" | head -1)
    [ -s "$SHOT" ] || fail "no $1"
}

row() {
    read_row
    local i key value
    EDIT=$(field edit) || EDIT=""
    # The set-up.
    if value=$(field packs); then
        for i in $value; do cp "$BUILD/Packs/$i.opk" "$T/work/Packs/"; done
    fi
    if value=$(field drop); then
        for i in $value; do rm "$T/work/Packs/$i.opk"; done
    fi
    run_section setup
    if value=$(field autorun); then
        case $value in
        built) cp "$BUILD/Packs/Lua.opk" "$T/work/Packs/" ;;
        missing) make_pack "" ;;
        *) pack_lua $value "" ;;
        esac
    fi
    if value=$(field env); then
        for i in $value; do export "${i?}"; done
    fi
    # The run.
    local args
    args=$(field args) || args=""
    if value=$(field signal); then
        rc=$(run "\"\$OSTRA\" $args & p=\$!; while [ ! -e \"\$T/data/Ostra/ready.txt\" ] && kill -0 \$p 2>/dev/null; do sleep 0.05; done; kill -$value \$p; s=\$(date +%s); wait \$p; r=\$?; echo \$((\$(date +%s) - s)) > \"\$T/took\"; exit \$r")
    elif [ -n "${SECTION[command]+set}" ]; then
        rc=$(run "${SECTION[command]}")
    elif field args > /dev/null; then
        rc=$(run "\"\$OSTRA\" $args")
    fi
    # The checks.
    for i in "${!FIELD_KEYS[@]}"; do
        key=${FIELD_KEYS[$i]} value=${FIELD_VALUES[$i]}
        AT="rows/$CASE.row:${FIELD_LINES[$i]}"
        case $key in
        exit)
            if [ "$value" = nonzero ]; then
                [ "$rc" != 0 ] || fail "exit code 0"
            else
                [ "$rc" = "$value" ] || fail "exit code $rc"
            fi ;;
        has) has "$value" ;;
        lacks) lacks "$value" ;;
        match) log | grep -qE -- "$value" || fail "no log line matches '$value'" ;;
        before) before "${value%% | *}" "${value#* | }" ;;
        count)
            local n
            n=$(log | grep -cF -- "${value#* | }")
            [ "$n" = "${value%% | *}" ] || fail "'${value#* | }' logged $n times, not ${value%% | *}" ;;
        err-has) grep -qF -- "$value" "$T/err" || fail "standard error lacks '$value'" ;;
        err-lacks) ! grep -qF -- "$value" "$T/err" || fail "standard error has '$value'" ;;
        clean) if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi ;;
        file) [ -e "$T/$value" ] || fail "no $value" ;;
        no-file) [ ! -e "$T/$value" ] || fail "$value is there" ;;
        shot) shot "$value" ;;
        golden)
            local name golden
            read -r name golden value <<< "$value"
            shot "$name"
            "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/$golden" $value > "$T/cmp" 2>&1 ||
                fail "$name differs from golden/$golden: $(cat "$T/cmp")" ;;
        spread)
            shot "${value% *}"
            "$BUILD/tests/extra/render/image_spread_check" "$SHOT" "${value##* }" > "$T/spread" 2>&1 ||
                fail "flat picture: $(cat "$T/spread")" ;;
        keep)
            if [ -n "${KESH_KEEP_SHOTS:-}" ]; then
                local f
                for f in $value; do
                    f=$(find "$T" -name "$f" | head -1)
                    [ -z "$f" ] || cp "$f" "$KESH_KEEP_SHOTS/"
                done
            fi ;;
        took-under) [ "$(cat "$T/took")" -lt "$value" ] || fail "took $(cat "$T/took") s after the signal" ;;
        *) ;;
        esac
    done
    AT=""
    run_section check
}

# The run's own command lines see these.
export OSTRA T HERE BUILD
if [ -f "$ROW" ]; then
    row
else
# The rows not yet in the table.
case $CASE in
map_sample)
    # -map=Sample loads the sample map of Packs/Maps.opk and stands points on its ground.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=30")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Rendered 30 frames"; has "Sample map SetTerrainZ: plain 1000, hilltop 2400"
    # The script table sees the map as the generator's own check does.
    HASH=$("$BUILD/tools/terrgen/terrgen" --check "$BUILD/MapsData/Sample" -workers=1 | sed -n 2p) || fail "terrgen"
    has "Sample map terrain: size 25600 x 25600, $HASH, hilltop 2400"
    has "Sample map SetStepZ(0, 100): plain 1000"
    # The forced-impassable square (10000, 18000)-(12000, 20000) is blocked in the game too: a move
    # from x 8000 toward it stops before x 10000 on its row, and the pass map agrees cell for cell
    # with the generator's check ('#' marks a blocked cell).
    STOP=$(log | sed -n 's/.*Sample map CollidePF toward the impassable square: stopped at \([0-9]*\), \([0-9]*\) (short: true).*/\1 \2/p' | head -1)
    [ -n "$STOP" ] || fail "CollidePF did not stop short"
    set -- $STOP
    [ "$1" -gt 8000 ] && [ "$1" -lt 10000 ] && [ "$2" = 19000 ] || fail "CollidePF stopped at $1, $2"
    has "Sample map IsPassable: square false, plain true"
    BLOCKED=$("$BUILD/tools/terrgen/terrgen" --check "$BUILD/MapsData/Sample" -workers=1 | tail -n +4 | tr -cd '#' | wc -c)
    [ "$BLOCKED" -gt 0 ] || fail "terrgen shows no blocked cell"
    has "Sample map impassable pass cells: $BLOCKED"
    has "Sample map CollideSegmentsNearest: true, z 2400"
    # The bulk load counts what meshgen wrote; the House and Crate entities stand on the plain.
    NMESH=$(find "$BUILD/MeshData/Meshes" -name '*.qxm' | wc -l); NANIM=$(find "$BUILD/MeshData/Animations" -name '*.qxa' | wc -l)
    has "Bulk load: $NMESH mesh files, $NANIM animation files"
    has "Sample map scenery: house (19700, 4800, 1000)-(20300, 5200, 1500), crate (20550, 5350, 1000)-(20650, 5450, 1100)"
    # An object placed without a z stands on the plain, not at 0.
    has "Sample map crate without z: valid z false, visual z 1000"
    # Drawn as a scene from a placed camera: the static meshes and the skinned unit get render
    # objects with their meshes.
    DRAWN=$(log | sed -n 's/.*Sample map drawn: house \([0-9]*\) triangles, crate \([0-9]*\) triangles, unit \([0-9]*\) triangles.*/\1 \2 \3/p' | head -1)
    [ -n "$DRAWN" ] || fail "the scenery was not drawn"
    set -- $DRAWN
    [ "$1" -gt 0 ] && [ "$2" -gt 0 ] && [ "$3" -gt 0 ] || fail "scenery triangles: $DRAWN"
    # The house's render object answers the object functions: its level of detail, the frame mark
    # its last frame left, the textures of its materials.
    set -- $(log | sed -n 's/.*Sample map house render object: LOD \([0-9-]*\), frame mark \([a-z]*\), textures \([0-9-]*\).*/\1 \2 \3/p' | head -1)
    [ $# = 3 ] && [ "$1" -ge 0 ] && [ "$2" = true ] && [ "$3" -ge 1 ] || fail "house render object: $*"
    # A game-time thread that caught an error still wakes: the unit's idle clip (3 s) played.
    has "Sample map unit PlayState returned after 3000 ms (guarded call failed)"
    # A jump from the plain lands on it farther east; a shot toward the hill is raised over it.
    JUMP=$(log | sed -n 's/.*Sample map JumpGetPos from the plain: \([0-9]*\), \([0-9]*\), \([0-9]*\) after \([0-9]*\) ms.*/\1 \2 \3 \4/p' | head -1)
    [ -n "$JUMP" ] || fail "no jump from the plain"
    set -- $JUMP
    [ "$1" -gt 20000 ] && [ "$1" -le 22100 ] && [ "$2" = 4000 ] && [ "$3" -ge 999 ] && [ "$4" -gt 0 ] || fail "jump landed at $JUMP"
    AIM=$(log | sed -n 's/.*Sample map ChooseAttackZ toward the hill: \([0-9]*\), \([0-9]*\), \([0-9]*\).*/\3/p' | head -1)
    [ -n "$AIM" ] && [ "$AIM" -gt 1050 ] || fail "the shot toward the hill was not raised: '$AIM'"
    # A walker goes with pf.Step from (11000, 22000) north of the square around it and up the
    # hill's causeway to the hilltop, and arrives there; its path is longer than the air line
    # (the square and the hill's steep flanks are in the way) but no wild detour.
    set -- $(log | sed -n 's/.*Sample walker PathLen: complete true, length \([0-9]*\), air \([0-9]*\).*/\1 \2/p' | head -1)
    [ $# = 2 ] || fail "no complete PathLen"
    [ "$1" -gt "$2" ] && [ "$1" -lt $(($2 * 3 / 2)) ] || fail "path length $1 against air $2"
    N=$(log | sed -n 's/.*Sample walker path points \([0-9]*\).*/\1/p' | head -1)
    [ -n "$N" ] && [ "$N" -ge 3 ] && [ "$N" -le 40 ] || fail "path points '$N'"
    # Every leg of that path passes terrain.LinePassable.
    set -- $(log | sed -n 's/.*Sample walker path legs LinePassable: \([0-9]*\) of \([0-9]*\).*/\1 \2/p' | head -1)
    [ $# = 2 ] && [ "$2" -ge 2 ] && [ "$1" = "$2" ] || fail "path legs LinePassable: $*"
    # So do the legs of paths between 100 pairs of points all over the map (those from a point
    # on a blocked cell aside).
    set -- $(log | sed -n 's/.*Sample walker random paths \([0-9]*\), legs LinePassable: \([0-9]*\) of \([0-9]*\).*/\1 \2 \3/p' | head -1)
    [ $# = 3 ] && [ "$1" -ge 50 ] && [ "$2" = "$3" ] || fail "random paths, legs LinePassable: $*"
    WAITS=$(log | grep -c "Sample walker to the hilltop: wait ")
    [ "$(log | grep -c "Sample walker to the hilltop: wait [1-9]")" -ge 2 ] || fail "waits logged: $WAITS"
    has "Sample walker to the hilltop: result -1 (pfFinished true) after $WAITS steps, at 6400, 6400, ground 2400"
    # The points on open cells: all but the one inside the square.
    has "Sample walker FilterReachable: 3 of 4: (6400, 6400) (6200, 20000) (20000, 5000)"
    # Over the ditch through a tunnel: pfTunnel at its entrance, then on to the goal.
    has "Sample walker over the ditch: pfTunnel at 5725, 20025"
    has "Sample walker over the ditch: result -1, at 7525, 20025"
    # Nearest by path (4000 north) is not nearest by air (the hilltop 3400 south, behind its flanks).
    has "Sample walker FindShortestPath: 6400, 13800; FindNearest: 6400, 6400"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    # A clean run of the sample reports no script error (the reporter's own test shows one).
    lacks "[LUA ERROR]"
    ;;
map_grids)
    # The sample map's heights as a raster grid of 256 x 256 Float32 cells (one per 100 units),
    # saved and loaded back to the same cells, with the heights the terrain answers.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=5")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample map SetTerrainZ: plain 1000, hilltop 2400"
    set -- $(log | sed -n 's/.*Sample grids: 256, 262144 bytes, hash 0x\([0-9a-f]*\), reloaded hash 0x\([0-9a-f]*\).*/\1 \2/p' | head -1)
    [ $# = 2 ] || fail "no grid line"
    [ "$1" = "$2" ] || fail "the reloaded grid hashes 0x$2, not 0x$1"
    [ "$1" != 00000000 ] || fail "a hash of 0"
    has "Sample grids: hilltop 2400, plain 1000"
    # Grid arithmetic on those heights, checked cell by cell by the script itself.
    has "Sample grids: hg + 50 at the hilltop 240050, hg:max(1500, 1) on the plain 1500, hg:clamp(1000, 2000, 1) at the hilltop 2000, repack(16, 3, 2) at the hilltop 3600, per-cell check true"
    # Statistics of the heights: extremes with their cells, average, deviation, median (x 100),
    # the range normalize answers and a square root; the extremes and the average redone in Lua.
    has "Sample grids: hg:minmax(true) 700, 3000 at (60, 150) and (172, 140), average 1134, stddev 451, level(50) 99873, normalize(0, 1000, 1) from 700..3000, hg:sqrt() at the hilltop 49, per-cell check true"
    # The neighbourhood and field operations on those heights: blur and slope checked by the
    # script at 64 cells, the wave's costs falling at every step of a gradient walk to the top.
    has "Sample grids: hg:blur(4) at the hilltop 2400, hg:slope() on the hillside 4225, hill cells 6921, hill:distance() on the plain 9000, hill:dilate(2) cells 7997, wave from the hilltop reaches 2224 cells, 47 at (110, 61), 47 steps down, per-cell check true"
    # Masks of the heights: the hills as bits, not, and with a square, painted, eased, perturbed.
    has "Sample grids: hills at the hilltop 1, lnot 0, land with the square 1, hg:paint(mask, 0) 0, hg:interpolate(grid(256), 50) 1200, perturbed 2400, per-cell check true"
    # Resampled, turned back by four quarter turns, perlin twice from one seed, drawn as a copy.
    has "Sample grids: hg:resize(128, \"bilinear\") at the hilltop 2400, rotate(5400) x 4 back: true (0xe2ca5293, 0xe2ca5293), perlin(256, 7, ExpandPerlinParams(8, 50, 1, 1024)) twice same: true, RasterizeGrid copy: true"
    # Queries and placement: five hill cells from one seed twice, in range by get; the hill box,
    # the centre of mass, the hill mask's zones and a fill from the top; a disc added at the top.
    has "Sample grids: RandomPos hill cells (65, 51) (87, 62) (175, 167) (201, 162) (170, 174) from RandState(7), same: true, in range: true; hg:bbox(1500, 3000, 1) 45, 45, 224, 200; hg:CenterOfMass() (132, 130); hill mask EnumZones 2 zones, the first 1327 cells at (59, 45); floodfill from the top 1327 cells; CheckCircle at the hilltop 2260..2400, after AddCircle(200) 2275..2600"
    # The heights as a Targa picture written and read back, an Int8 palette round trip, and the
    # house's box marked in an occupancy grid, then refused as taken.
    has "Sample grids: GridsToTarga true, GridsFromImage r, image equal: true; Int8 index of 68 levels, index back: true"
    has "Sample grids: GridMarkBox the house true, again false, 3, 1; GridGetMark at the house 1"
    # No grid function reported a failure (the sample's own reports are under other names).
    lacks "[LUA ERROR] Kesh::lua_"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_pacing)
    # "vell.MaxFps" 30 on the sample map, in a small window without shadows (only the pacing is
    # looked at), then 10 for a while. With KESH_LOG_FRAME_PACING the engine logs each frame's
    # work, the sleep pacing asked for and when the frame was shown. Over 60 frames at 30 (and 20
    # at 10): pacing never asks for more than the rest of a frame's budget; the frames never take
    # less than their budgets less 10 %, nor more than 10 % over the sum of each frame's budget or
    # work, whichever is longer (a sanitizer frame on a software GPU may well take longer than
    # 33 ms), and so 2 s +- 10 % when every frame's work fits in the budget. Both frame time
    # statistics are published by frame 20; the game time of the presented frame trails the game
    # time by a few frames and moves with it.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample 320 240 | sed 's/SetVar("vell.", "Shadowmap", 1)/SetVar("vell.", "Shadowmap", 0)/')
SetVar(\"vell.\", \"MaxFps\", 30)
local paced = 0
OnMsg(\"OnRender\", function()
	if SampleScene and SampleScene.busy then return end
	paced = paced + 1
	if paced == 20 or paced == 80 then
		DebugPrint(string.format(\"Pacing frame %d: cpu %d, gpu %d, presented %d, game %d\", paced,
			GetVar(\"vell.\", \"RenderStatsFrameTimeCPU\"), GetVar(\"vell.\", \"RenderStatsFrameTimeGPU\"),
			GetVar(\"vell.\", \"GameTimePresented\"), GameTime()))
	elseif paced == 90 then
		SetVar(\"vell.\", \"MaxFps\", 10)
		DebugPrint(\"Pacing cap 10\")
	end
end)"
    rc=$(KESH_LOG_FRAME_PACING=1 run "\"$OSTRA\" -map=Sample -frames=115")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Rendered 115 frames"
    # Frames skip..skip+count-1 logged behind the line $1 (from the start when empty) and before
    # the next "Pacing cap"; work and shown times in 10 us units, sleeps and budgets in ms.
    window() {
        log | awk -v mark="$1" -v skip="$2" -v count="$3" -v budget="$4" '
            BEGIN { on = mark == "" }
            index($0, "Pacing cap") { if (on) exit; if (index($0, mark)) on = 1; next }
            { i = index($0, "Frame pacing: frame "); if (!i || !on) next
              split(substr($0, i + 20), a, " "); f = a[1]; w = a[3]; s = a[5]; p = a[7]
              if (++seen <= skip) { prev = f; p0 = p; next }
              if (n == count) next
              if (f != prev + 1) gaps = gaps " " prev "-" f
              prev = f; n++; last = p
              rest = budget - int(w / 100); if (rest < 0) rest = 0
              if (s > rest + 1) over = over " frame " f " slept " s " ms after " w / 100 " ms"
              paced += w > budget * 100 ? w : budget * 100
              if (w > budget * 100) heavy++ }
            END { t = last - p0; if (t < 0) t += 4294967296
                  printf "%d %d %d %d|%s|%s|\n", n, t / 100, paced / 100, heavy, over, gaps }'
    }
    # The window's frames take their budget or their work, whichever is longer.
    check_window() { # fps, the window (count, took, budgets or work, heavy frames | over | gaps)
        local N TOOK PACED HEAVY OVER GAPS WANT=$(($3 * 1000 / $1))
        read -r N TOOK PACED HEAVY <<< "${4%%|*}"
        OVER=$(echo "$4" | cut -d'|' -f2) GAPS=$(echo "$4" | cut -d'|' -f3)
        echo "$3 frames at vell.MaxFps $1: $TOOK ms; each frame's budget or work: $PACED ms; $HEAVY frames over budget"
        [ "${N:-0}" = "$3" ] || fail "$N frames at vell.MaxFps $1 logged"
        [ -z "$GAPS" ] || fail "frames not shown at vell.MaxFps $1:$GAPS"
        [ -z "$OVER" ] || fail "pacing slept beyond the budget at vell.MaxFps $1:$OVER"
        [ $((TOOK * 10)) -ge $((WANT * 9)) ] || fail "$3 frames took $TOOK ms at vell.MaxFps $1"
        [ $((TOOK * 10)) -le $((PACED * 11 + 1000)) ] || fail "$3 frames took $TOOK ms, their budgets or work $PACED ms"
        [ "$HEAVY" -gt 0 ] || [ $((TOOK * 10)) -le $((WANT * 11)) ] || fail "$3 light frames took $TOOK ms at vell.MaxFps $1"
    }
    check_window 30 20 60 "$(window "" 20 60 33)"
    check_window 10 2 20 "$(window "Pacing cap 10" 2 20 100)"
    # The statistics and presented game times, by the script's OnRender count.
    stamp() {
        log | awk -v want="Pacing frame $1:" '
            match($0, / time [0-9]+:[0-9]+:[0-9]+:[0-9]+$/) { split(substr($0, RSTART + 6), t, ":"); ms = ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }
            index($0, want) { print ms; exit }'
    }
    A=$(stamp 20) B=$(stamp 80)
    [ -n "$A" ] && [ -n "$B" ] || fail "no pacing lines"
    SPAN=$((B - A))
    field() { log | sed -n "s/.*Pacing frame $1: cpu \(-*[0-9]*\), gpu \(-*[0-9]*\), presented \(-*[0-9]*\), game \(-*[0-9]*\).*/\\$2/p" | head -1; }
    [ "$(field 20 1)" -gt 0 ] || fail "CPU frame time at frame 20: $(field 20 1)"
    [ "$(field 20 2)" -gt 0 ] || fail "GPU frame time at frame 20: $(field 20 2)"
    FRAME=$((SPAN / 60))
    for f in 20 80; do
        LAG=$(($(field $f 4) - $(field $f 3)))
        [ "$LAG" -ge 0 ] && [ "$LAG" -le $((3 * FRAME + 200)) ] || fail "presented game time $LAG ms behind at frame $f"
    done
    MOVED=$(($(field 80 3) - $(field 20 3)))
    [ $((MOVED * 4)) -ge $((SPAN * 3)) ] && [ $((MOVED * 4)) -le $((SPAN * 5)) ] ||
        fail "presented game time moved $MOVED ms in $SPAN ms"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_particles)
    # The sample map's smoke and sparks: the smoke's definition from script data with its dynamic
    # parameters and duration, the objects by the house and the crate building their particle
    # systems, and the definition file a
    # first run writes, which a second run loads and writes again to the same bytes.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)"
    for pass in 1 2; do
        rm -f "$T"/data/Ostra/logs/*.log
        rc=$(run "\"$OSTRA\" -map=Sample -frames=30")
        [ "$rc" = 0 ] || fail "exit code $rc (run $pass)"
        has 'Sample particles: IsParticleSystem("SampleSmoke") true, duration 3000, dynamic parameters lift (2, point, (0, 0, 150)), rate (1, number, 2400)'
        has "Sample particles: SetParticlesName true"
        has "Sample particles: the smoke object emits, "
        has "Sample particles: the sparks object emits, "
    done
    has "Sample particles: loaded 2 from AppData/SampleParticles.prtc, saved 2 again"
    A="$T/data/Ostra/SampleParticles.prtc" B="$T/data/Ostra/SampleParticlesAgain.prtc"
    [ -s "$A" ] && [ -s "$B" ] || fail "no definition files"
    cmp -s "$A" "$B" || fail "the second run wrote other bytes"
    ;;
map_lit)
    # The sample map at midnight under a dim moon, seen near its crates: the point light's pool on
    # the ground and the spot light on the house beside it, under the stars and the milky way (the
    # night sky's textures), written at frame $SHOT_FRAMES, as in the golden picture. The effects
    # come from the preprocessed shader cache alone: the effect sources stay out of the folder.
    # The smoke and the pacing unit's trail stay out: they go with the frame times of the run, and
    # this view is close.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    rm "$T/work/Packs/Shaders.opk" "$T/work/Packs/ProjectShaders.opk"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end
PlaceSampleTrail = function() end
SetVar(\"vell.\", \"TODForceTime\", 0)
$(sample_view 20850 4400 500 20550 5300 50 'SetSceneParam("SunDiffuseColor", 0xFF304060) SetSceneParam("SunSpecularColor", 0xFF304060) SetSceneParam("FogColor", 0xFF0C1018) SetSceneParam("ExtEnvExposure", -400) SetSceneParam("StarsIntensity", 200) SetSceneParam("MilkyWayIntensity", 200)')"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=$SHOT_FRAMES -shot=lit.png")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Rendered $SHOT_FRAMES frames"; has "Screenshot written: lit.png"
    has "Sample map lights: 3 houses, 4 crates, point light (20550, 5150, 1300), spot light (20700, 5450, 1900)"
    has "Sample map sun: FFFFF2DC"
    lacks "COMPILE!"; lacks "not found:"; lacks "could not be read:"
    SHOT=$(find "$T" -name lit.png | head -1)
    [ -s "$SHOT" ] || fail "no lit.png"
    # The point light's pool against the dark ground in the foreground.
    POOL=$("$BUILD/tests/extra/render/image_region_mean" "$SHOT" 200 215 280 245) &&
        DARK=$("$BUILD/tests/extra/render/image_region_mean" "$SHOT" 20 320 120 350) || fail "lit.png not read"
    echo "$POOL $DARK" | awk '{ exit !($1 > $2 + 40) }' || fail "the point light's pool $POOL, the dark ground $DARK"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_lit.png" 2 0.005 > "$T/cmp" 2>&1 ||
        fail "lit.png differs from golden/sample_lit.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_ui)
    # The sample map with its interface panel over it (sample_ui.lua: a nine-part frame, the
    # panel image, an antialiased line, the image clipped to a strip, an outlined title, a shadowed
    # line and a trimmed one; the slide held at its end) and the minimap with the house, crate and
    # unit icons in the corner, written with the
    # interface at frame $SHOT_FRAMES, as in the golden picture; the splash came first.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end
PlaceSampleTrail = function() end
SampleUIFreezeAt = 500
SetVar(\"vell.\", \"InterfaceInScreenshot\", 1)
local splash = DrawSplashScreen
DrawSplashScreen = function() DebugPrint(\"Splash screen drawn\") splash() end
OnMsg(\"OnRender\", function()
  if TitleFacesMeasured or not SampleUITitleMeasured then return end
  TitleFacesMeasured = true
  DebugPrint(string.format(\"Title faces: bold %d, regular %d\", UIL.MeasureText(\"Kesh sample\", \"DejaVu Sans, 20, bold\"),
    UIL.MeasureText(\"Kesh sample\", \"DejaVu Sans, 20\")))
end)"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=$SHOT_FRAMES -shot=ui.png")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Splash screen drawn"; has "Rendered $SHOT_FRAMES frames"; has "Screenshot written: ui.png"
    # The title is set in the shipped bold face: as wide as that face makes it, wider than the
    # regular one (a face the fonts do not have falls back to the regular).
    W=$(log | sed -n 's/.*Sample title measures \([0-9]*\) x [0-9]*.*/\1/p' | head -1)
    set -- $(log | sed -n 's/.*Title faces: bold \([0-9]*\), regular \([0-9]*\).*/\1 \2/p' | head -1)
    [ -n "$W" ] && [ $# = 2 ] && [ "$W" = "$1" ] && [ "$1" -gt "$2" ] || fail "title $W wide, bold ${1-?}, regular ${2-?}"
    lacks "not found:"; lacks "could not be read:"
    SHOT=$(find "$T" -name ui.png | head -1)
    [ -s "$SHOT" ] || fail "no ui.png"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_ui.png" 2 0.01 > "$T/cmp" 2>&1 ||
        fail "ui.png differs from golden/sample_ui.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
ui_video)
    # "-video" (sample_video.lua): ivfgen's 30-frame 64 x 36 clip played in the interface;
    # "videoOnEnd" comes once the last frame was decoded and keeps coming until the script stops
    # the video. Then it is stepped to frame 15, which the screenshot shows as libvpx decodes it.
    mkdir -p "$T/work/Movies"
    "$BUILD/tools/ivfgen/ivfgen" "$T/work/Movies/Sample.ivf" || fail "ivfgen"
    make_pack "$(small_sample)"
    rc=$(run "\"$OSTRA\" -video -frames=600")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Video 64 x 36 playing"; has "videoOnEnd after 30 frames"; has "Video frame written: AppData/SampleVideo.png"
    # A decode held up beyond 600 ms on a loaded machine skips a frame: the shot is checked
    # against the frame the log names.
    N=$(log | sed -n 's/.*Video paused at frame \([0-9]*\).*/\1/p' | head -1)
    [ -n "$N" ] && [ "$N" -ge 15 ] || fail "no frame 15 paused"
    SHOT=$(find "$T/data" -name SampleVideo.png | head -1)
    [ -s "$SHOT" ] || fail "no SampleVideo.png"
    "$BUILD/tests/extra/render/video_frame_check" "$SHOT" "$T/work/Movies/Sample.ivf" "$N" 16 200 > "$T/cmp" 2>&1 ||
        fail "the shot's video differs from the decoder's frame $N: $(cat "$T/cmp")"
    cat "$T/cmp"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_envtool)
    # "-envtool" (sample_envtool.lua): the six faces captured with the camera along each axis,
    # then the mips, the harmonics, the cube and its thumbnail, the specular prefilter and the
    # BRDF lookup, all written to the user folder and read back by the engine's image readers.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end"
    rc=$(run "\"$OSTRA\" -map=Sample -envtool -frames=200")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Environment tool harmonics: 108 bytes"; has "Environment tool: 12 steps run"
    image() { # file: what vell-tool's image readers make of it
        local f
        f=$(find "$T/data" -name "$1" | head -1)
        [ -s "$f" ] || fail "no $1"
        "$BUILD/tools/vell-tool/vell-tool" image "$f" 2>&1
    }
    want() { # file, then lines its description must hold
        local f=$1
        shift
        image "$f" > "$T/img"
        for l in "$@"; do grep -qxF -- "$l" "$T/img" || fail "$f lacks '$l': $(cat "$T/img")"; done
    }
    # The captured and the prefiltered cube: packed 11-11-10-bit floats, every level written.
    want EnvCapture.dds "size: 512 x 512" "format: 15 (??)" "mips: 10" "dimension: cube" "levels with data: 60 of 60"
    want EnvCaptureSpecular.dds "size: 512 x 512" "format: 15 (??)" "mips: 10" "dimension: cube" "levels with data: 60 of 60"
    want EnvCaptureThumb.jpg "size: 128 x 128"
    "$BUILD/tests/extra/render/image_spread_check" "$(find "$T/data" -name EnvCaptureThumb.jpg | head -1)" 0.5 > "$T/cmp" 2>&1 ||
        fail "the thumbnail is flat: $(cat "$T/cmp")"
    # The lookup is one face of one 128 x 128 level of 4-byte texels after the 148-byte header.
    want EnvCaptureBrdf.dds "size: 128 x 128" "mips: 1"
    [ "$(stat -c %s "$(find "$T/data" -name EnvCaptureBrdf.dds | head -1)")" = 65684 ] || fail "EnvCaptureBrdf.dds is not one level"
    lacks "COMPILE!"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_debug)
    # "-debugdraw" adds debug shapes round the sample map's scenery (sample_debug.lua): arrows
    # beside the house, a box round the crate, a circle and a rectangle draped over the ground,
    # drawn through Gr.fx over the finished frame against the scene's depth; and objects drawn by
    # code: a progress bar at half over the unit, a circle and axes on it, a triangle fan given as
    # points and a "House" label, as in the golden picture at frame $SHOT_FRAMES.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end
PlaceSampleTrail = function() end"
    rc=$(run "\"$OSTRA\" -map=Sample -debugdraw -frames=$SHOT_FRAMES -shot=debug.png")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample debug shapes added"; has "Rendered $SHOT_FRAMES frames"; has "Screenshot written: debug.png"
    lacks "COMPILE!"; lacks "not found:"
    SHOT=$(find "$T" -name debug.png | head -1)
    [ -s "$SHOT" ] || fail "no debug.png"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_debug.png" 2 0.005 > "$T/cmp" 2>&1 ||
        fail "debug.png differs from golden/sample_debug.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_dtm)
    # The sample runs with the texture streaming on: the manager starts in 24 MB, and the Sign's
    # 2048 x 2048 DXT1 board (the only streamed texture: the other materials are TGA files, read
    # whole) takes a 2048 slot while forced from 22 m (where it wants none), a 512 slot from 7 m,
    # a 2048 slot once the camera comes near, and a 512 slot again after the budget shrinks to
    # 8 MB with 512 the largest slot and a reset.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end
__enumflags.SampleSign = const.efVisible
DefineClass(\"SampleSign\", {\"CObject\"}, {entity = \"Sign\"})
local function usage()
	local u, t = DTM.GetSlotUsage(), {}
	for _, size in ipairs{256, 512, 1024, 2048} do
		local d = u[size] and u[size].DXT1
		t[#t + 1] = string.format(\"%d %d\", size, d and d.Used or 0)
	end
	return table.concat(t, \", \")
end
local st, n = 0, 0
OnMsg(\"OnRender\", function()
	if not SampleGroundZ or SampleScene.busy or (WalkerScene and WalkerScene.busy) then return end
	local z = SampleGroundZ
	n = n + 1
	if st == 0 then
		-- From 22 m nothing is wanted, but a forced object gets the largest slot.
		RowSign = PlaceObj(\"SampleSign\", 20700, 4800, z)
		cameraMax.SetCamera(point(20700, 2600, z + 200), point(20700, 4800, z + 200))
		ForceHiResTextures(RowSign, true)
		st, n = 10, 0
	elseif st == 10 and n >= 40 and DTM.PendingReads() == 0 then
		DebugPrint(\"Sample DTM forced: \" .. usage())
		ForceHiResTextures(RowSign, false)
		DTM.Reset()
		cameraMax.SetCamera(point(20700, 4100, z + 200), point(20700, 4800, z + 200))
		st, n = 1, 0
	elseif st == 1 and n >= 40 and DTM.PendingReads() == 0 then
		DebugPrint(\"Sample DTM far: \" .. usage())
		cameraMax.SetCamera(point(20700, 4650, z + 200), point(20700, 4800, z + 200))
		st, n = 2, 0
	elseif st == 2 and n >= 40 and DTM.PendingReads() == 0 then
		DebugPrint(\"Sample DTM near: \" .. usage())
		SetVar(\"vell.\", \"DTM_VideoMemory\", 8)
		SetVar(\"vell.\", \"DTM_MaxSlotSize\", 512)
		DTM.Reset()
		st, n = 3, 0
	elseif st == 3 and n >= 40 and DTM.PendingReads() == 0 then
		DebugPrint(\"Sample DTM small: \" .. usage() .. \", pending \" .. DTM.PendingReads())
		quit()
	end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "DTM started in 24 mb"
    has "Sample DTM forced: 256 0, 512 0, 1024 0, 2048 1"
    has "Sample DTM far: 256 0, 512 1, 1024 0, 2048 0"
    has "Sample DTM near: 256 0, 512 0, 1024 0, 2048 1"
    has "Sample DTM small: 256 0, 512 1, 1024 0, 2048 0, pending 0"
    lacks "not found:"; lacks "could not be read:"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_ui_motion)
    # The interface panel half way through its slide (held at 250 ms), as in the golden picture;
    # then the sample unit dissolved to 0 is not drawn (the ground shows where it stands) and,
    # dissolved back to 100, is drawn again.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end
PlaceSampleTrail = function() end
SampleUIFreezeAt = 250
SetVar(\"vell.\", \"InterfaceInScreenshot\", 1)
local st, n = 0, 0
OnMsg(\"OnRender\", function()
	if not SampleMinimapCentre or SampleBusy() then return end
	n = n + 1
	-- The unit holds its pose: the three shots see it alike.
	if st == 0 and n == 1 then SampleMinimapCentre:SetAnimSpeedModifier(0) end
	if st == 0 and n >= $SHOT_FRAMES then
		st = WriteScreenshot(\"slide.png\") and 1 or 9
	elseif st == 1 and ScreenshotWritten() then
		SampleMinimapCentre:SetDissolve(1, 0, 0)
		st, n = 2, 0
	elseif st == 2 and n >= 5 then
		st = WriteScreenshot(\"gone.png\") and 3 or 9
	elseif st == 3 and ScreenshotWritten() then
		SampleMinimapCentre:SetDissolve(1, 0, 100)
		st, n = 4, 0
	elseif st == 4 and n >= 5 then
		st = WriteScreenshot(\"back.png\") and 5 or 9
	elseif st == 5 and ScreenshotWritten() then
		DebugPrint(\"UI motion shots written\")
		st = 6
		quit()
	elseif st == 9 then
		DebugPrint(\"UI motion shot refused\")
		quit()
	end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "UI motion shots written"
    lacks "not found:"; lacks "could not be read:"
    SLIDE=$(find "$T" -name slide.png | head -1) GONE=$(find "$T" -name gone.png | head -1) BACK=$(find "$T" -name back.png | head -1)
    [ -s "$SLIDE" ] && [ -s "$GONE" ] && [ -s "$BACK" ] || fail "a shot is missing"
    if [ -n "${KESH_KEEP_SHOTS:-}" ]; then cp "$SLIDE" "$GONE" "$BACK" "$KESH_KEEP_SHOTS/"; fi
    "$BUILD/tests/extra/render/image_golden_check" "$SLIDE" "$HERE/../golden/sample_ui_slide.png" 2 0.01 > "$T/cmp" 2>&1 ||
        fail "slide.png differs from golden/sample_ui_slide.png: $(cat "$T/cmp")"
    # Where the unit stands: its pale cloth under the crates' light is brighter than the ground
    # that shows through while it is dissolved.
    MEAN="$BUILD/tests/extra/render/image_region_mean"
    A=$("$MEAN" "$SLIDE" 238 200 246 228) && G=$("$MEAN" "$GONE" 238 200 246 228) &&
        B=$("$MEAN" "$BACK" 238 200 246 228) || fail "a shot was not read"
    echo "$A $G $B" | awk '{ d = $1 - $2; e = $1 - $3; exit !(d > 10 && e < 3 && e > -3) }' ||
        fail "the unit's place (brightness): shown $A, dissolved $G, back $B"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_time_of_day)
    # The time of day moves the sky: the sample scene in the late afternoon, then with the time
    # moved on to just before sunset. The sky above the horizon darkens and the band along it
    # turns from blue to red.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
local tod_state, tod_frames = 0, 0
OnMsg(\"OnRender\", function()
	if SampleBusy() or not SampleGroundZ then return end
	tod_frames = tod_frames + 1
	if tod_state == 0 and tod_frames >= $SHOT_FRAMES then
		tod_state = WriteScreenshot(\"day.png\") and 1 or 9
	elseif tod_state == 1 and ScreenshotWritten() then
		SetVar(\"vell.\", \"TODForceTime\", 1225000)
		DebugPrint(\"Time of day moved to \" .. GetVar(\"vell.\", \"TODForceTime\"))
		tod_state, tod_frames = 2, 0
	elseif tod_state == 2 and tod_frames >= 5 then
		tod_state = WriteScreenshot(\"dusk.png\") and 3 or 9
	elseif tod_state == 3 and ScreenshotWritten() then
		DebugPrint(\"Time of day shots written\")
		tod_state = 4
		quit()
	elseif tod_state == 9 then
		DebugPrint(\"Time of day shot refused\")
		quit()
	end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Time of day moved to 1225000"; has "Time of day shots written"
    MEAN="$BUILD/tests/extra/render/image_region_mean"
    for f in day dusk; do [ -s "$T/work/$f.png" ] || fail "no $f.png"; done
    # Mean brightness, then red minus blue, of the sky high up and of the band along the horizon
    # (beside the plateau, off the sun).
    sky() { "$MEAN" "$T/work/$1.png" 0 0 512 50 || fail "$1.png not read"; }
    red() { "$MEAN" -red-blue "$T/work/$1.png" 0 110 120 130 || fail "$1.png not read"; }
    DAY=$(sky day) DUSK=$(sky dusk) DAYRED=$(red day) DUSKRED=$(red dusk)
    echo "sky high up: $DAY by day, $DUSK at dusk; red over blue along the horizon: $DAYRED, $DUSKRED"
    echo "$DAY $DUSK" | awk '{ exit !($2 < $1 * 0.8) }' || fail "the sky did not darken: $DAY, then $DUSK"
    echo "$DAYRED $DUSKRED" | awk '{ exit !($1 < 0 && $2 > $1 + 30) }' || fail "the horizon did not redden: $DAYRED, then $DUSKRED"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_shadow)
    # Sun shadows of the sample scenery: a slab of crates raised 10 m over the ground (over the
    # crates of the sample) darkens the ground beneath it, against the same run with
    # vell.Shadowmap 0; the ground away from the slab looks the same in both. Seen from above
    # under the noon sun.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    RAISE='s/^\t\tPlaceSampleLights()$/&\n\t\tlocal n = 0 for x = 20400, 20900, 100 do for y = 5250, 5750, 100 do if PlaceObj("SampleCrate", x, y, SampleGroundZ + 1000) then n = n + 1 end end end DebugPrint("Raised crates: " .. n)/'
    MEAN="$BUILD/tests/extra/render/image_region_mean"
    for mode in 1 0; do
        rm -rf "$T/data" "$T/work/shot$mode.png"
        make_pack "$(small_sample | sed "$RAISE;s/SetVar(\"vell.\", \"Shadowmap\", 1)/SetVar(\"vell.\", \"Shadowmap\", $mode)/")
SetVar(\"vell.\", \"TODForceTime\", 720000)
$(sample_view 20600 4600 1200 20450 5300 200)"
        rc=$(run "\"$OSTRA\" -map=Sample -frames=$SHOT_FRAMES -shot=shot$mode.png")
        [ "$rc" = 0 ] || fail "exit code $rc with vell.Shadowmap $mode"
        has "Raised crates: 36"; has "Screenshot written: shot$mode.png"
        mv "$(find "$T/data" "$T/work" -name "shot$mode.png" | head -1)" "$T/shot$mode.png" || fail "no shot$mode.png"
    done
    # The mean brightness of a rectangle in both shots: "ON OFF".
    means() {
        a=$("$MEAN" "$T/shot1.png" $1) && b=$("$MEAN" "$T/shot0.png" $1) || fail "the rectangle $1 was not read"
        M="$a $b"
    }
    # The ground behind the sample crates, under the slab (about 72 against 96).
    means "160 80 200 110"
    echo "$M" | awk '{ exit !($1 + 8 < $2) }' || fail "the ground under the slab: $M (with shadows, without)"
    for r in "0 300 90 360" "300 30 450 70"; do
        means "$r"
        echo "$M" | awk '{ d = $1 - $2; exit !(d < 2 && d > -2) }' || fail "($r): $M (with shadows, without)"
    done
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_terrain)
    # The sample map's ground, written at frame $SHOT_FRAMES: seen from above its ramp to the
    # plateau, the view is covered by the ground's layers (grass on the plain, rock on the ramp
    # and the cliffs, sand on the plateau), lit and shadowed by the sun, as in the golden picture.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(sample_view 13500 11500 5500 18500 16500 1500)"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=$SHOT_FRAMES -shot=terrain.png")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Rendered $SHOT_FRAMES frames"; has "Screenshot written: terrain.png"
    SHOT=$(find "$T" -name terrain.png | head -1)
    [ -s "$SHOT" ] || fail "no terrain.png"
    "$BUILD/tests/extra/render/image_spread_check" "$SHOT" 0.25 > "$T/spread" 2>&1 || fail "flat picture: $(cat "$T/spread")"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_terrain.png" 2 0.01 > "$T/cmp" 2>&1 ||
        fail "terrain.png differs from golden/sample_terrain.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_fov)
    # The first view's field of view eased from 90 to 60 degrees over two seconds in a 1280 x 720
    # window (`ostra -map=Sample -fov`): the aspect is 16:9, the angle lies between the two after
    # one second and on the target after two, and the narrowed view is the golden picture.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample 1280 720)"
    rc=$(run "\"$OSTRA\" -map=Sample -fov -shot=fov.png")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample camera aspect: 1778"; has "Sample camera field of view at the start: 5400"
    HALF=$(log | sed -n 's/.*Sample camera field of view after 1 s: \(-\{0,1\}[0-9]*\).*/\1/p' | head -1)
    [ -n "$HALF" ] && [ "$HALF" -gt 3600 ] && [ "$HALF" -lt 5400 ] || fail "the field of view after 1 s: '$HALF'"
    has "Sample camera field of view after 2 s: 3600"; has "Screenshot written: fov.png"
    lacks "COMPILE!"; lacks "not found:"; lacks "could not be read:"
    SHOT=$(find "$T" -name fov.png | head -1)
    [ -s "$SHOT" ] || fail "no fov.png"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_fov.png" 2 0.01 $FOV_PARTICLES_LOOSE > "$T/cmp" 2>&1 ||
        fail "fov.png differs from golden/sample_fov.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_rts)
    # The strategy camera steering the first view (`ostra -map=Sample -rts -rts-save`): Right
    # held for a second pans the look-at, one wheel notch zooms in (1000 to 996 once the -5 steps
    # are eased in), a middle-button drag of 200 px turns the yaw, and the shot at the save differs
    # from the one at the start; the pose saved 12 s in comes back in a second run that loads the
    # save (`-rts-load`).
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)"
    rc=$(run "\"$OSTRA\" -map=Sample -rts -rts-save & p=\$!; for i in \$(seq 1 900); do cat '$T/out' '$T/err' 2>/dev/null | grep -aq 'Sample RTS camera at the start' && break; sleep 0.1; done; w=\$(xdotool search --onlyvisible --pid \$p | head -1); xdotool mousemove --window \$w 256 180; xdotool keydown Right; sleep 1; xdotool keyup Right; sleep 0.3; xdotool click 4; sleep 1; xdotool mousedown 2; for i in \$(seq 1 20); do xdotool mousemove_relative 10 0; sleep 0.03; done; xdotool mouseup 2; wait \$p")
    [ "$rc" = 0 ] || fail "run 1 exit code $rc"
    has "Sample RTS save: false"
    pose() { log | sed -n "s/.*Sample RTS camera $1: look-at \([-0-9]*\) [-0-9]*, eye .*, zoom \([0-9]*\), yaw \([-0-9]*\).*/\1 \2 \3/p" | head -1; }
    read -r X0 Z0 Y0 <<< "$(pose "at the start")"
    read -r X1 Z1 Y1 <<< "$(pose saved)"
    # It starts looking at the houses by the map's south-east corner: the sample's map border
    # lets the look-at go past the default clamp's [9277, 16322].
    SY0=$(log | sed -n 's/.*Sample RTS camera at the start: look-at [-0-9]* \([-0-9]*\),.*/\1/p' | head -1)
    [ -n "$X0" ] && [ "$X0" -gt 18000 ] && [ -n "$SY0" ] && [ "$SY0" -lt 7000 ] || fail "the look-at started at $X0 $SY0"
    [ -n "$X0" ] && [ -n "$X1" ] && [ "$X0" != "$X1" ] || fail "the look-at did not move along x: '$X0' '$X1'"
    [ "$Z0" = 1000 ] && [ "$Z1" = 996 ] || fail "zoom '$Z0' then '$Z1', not 1000 then 996"
    [ "$Y0" != "$Y1" ] || fail "the yaw stayed $Y0"
    for f in rts_start rts_saved; do [ -s "$T/work/$f.png" ] || fail "no $f.png"; done
    ! cmp -s "$T/work/rts_start.png" "$T/work/rts_saved.png" || fail "the steered shot is the first one"
    if [ -n "${KESH_KEEP_SHOTS:-}" ]; then cp "$T/work/rts_start.png" "$T/work/rts_saved.png" "$KESH_KEEP_SHOTS/"; fi
    SAVED=$(log | sed -n 's/.*Sample RTS camera saved: \(.*\)/\1/p' | head -1)
    rm -f "$T"/data/Ostra/logs/*.log
    rc=$(run "\"$OSTRA\" -map=Sample -rts -rts-load")
    [ "$rc" = 0 ] || fail "run 2 exit code $rc"
    has "Sample RTS load: false"
    has "Sample RTS camera loaded: $SAVED"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
editor_height)
    # The map editor's change-height brush (`ostra -map=Sample -rts -editor`, sample_editor.lua):
    # a left-button drag of 100 px over the plain raises it by 500 under the brush, one undoable
    # operation with one camera lock and unlock; the undo gives back the ground and its grids.
    # Once the stroke is redone and the mouse, moved once more over the raised ground, rests, a
    # settled frame shows the raised ground and the brush's circle under the cursor, as in the
    # golden picture.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
PlaceSampleSmoke = function() end
PlaceSampleTrail = function() end
local shot_frames, shot_after
OnMsg(\"OnRender\", function()
	local S = SampleEditor
	if S.quit_at and not shot_frames then
		S.quit_at, shot_frames, shot_after = nil, 0, RealTime() + 2000
	end
	if not shot_frames or RealTime() < shot_after then return end
	shot_frames = shot_frames + 1
	if shot_frames == $SHOT_FRAMES then
		if not WriteScreenshot(\"raised.png\") then quit() end
	elseif shot_frames > $SHOT_FRAMES and ScreenshotWritten() then
		shot_frames = -1000000
		quit()
	end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample -rts -editor & p=\$!; for i in \$(seq 1 900); do cat '$T/out' '$T/err' 2>/dev/null | grep -aq 'Sample editor: ready' && break; sleep 0.1; done; sleep 1; w=\$(xdotool search --onlyvisible --pid \$p | head -1); xdotool mousemove --window \$w 200 200; sleep 0.5; xdotool mousedown 1; for i in \$(seq 1 10); do xdotool mousemove_relative 10 0; sleep 0.05; done; sleep 0.3; xdotool mouseup 1; sleep 0.5; xdotool mousemove_relative 1 0; sleep 0.2; xdotool mousemove_relative -- -1 0; wait \$p")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample editor: ready, Height change / Brush Size 2000; Height change 500; Strength 100"
    L=$(log | sed -n 's/.*Sample editor: EditOpsChanged \([0-9]*\), queues \(.*\), height \([0-9]*\) → \([0-9]*\), locks \(.*\)/\1|\2|\3|\4|\5/p' | head -1)
    IFS='|' read -r OPS QUEUES H0 H1 LOCKS <<< "$L"
    echo "editor stroke: $L"
    [ "$OPS" = 1 ] && [ "$QUEUES" = "Height Edit" ] && [ "$LOCKS" = "1/1" ] || fail "stroke report '$L'"
    [ -n "$H0" ] && [ "$H1" = $((H0 + 500)) ] || fail "height $H0 to $H1, not raised by 500"
    has "Sample editor: undo height $H0, grids as before true"
    has "Sample editor: redo height $H1"
    SHOT=$(find "$T" -name raised.png | head -1)
    [ -s "$SHOT" ] || fail "no raised.png"
    # The circle's stems stand on a grid of the map: where the brush's centre lands within its
    # cell moves them a little from run to run, so the ground they cover is compared loosely.
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_editor.png" 2 0.005 \
        --loose 0,48,512,360,64,0.25 > "$T/cmp" 2>&1 ||
        fail "raised.png differs from golden/sample_editor.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
editor_objects)
    # The map editor's object brushes (`ostra -map=Sample -editor`, sample_editor_objects.lua) over
    # an empty part of the plain: a click with the placement brush places crates (the editor's last
    # placed objects), undone to none in the stroke's box and redone; a click with the delete brush
    # takes them all, and its undo brings them back where they stood; two go into the selection.
    # The crates aligned on their grid near the click are the golden picture.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(sample_view 22000 5800 1600 22000 7000 0)"
    CLICK="w=\$(xdotool search --onlyvisible --pid \$p | head -1); xdotool mousemove --window \$w 256 200; sleep 0.5; xdotool mousemove --window \$w 256 180; sleep 0.5; xdotool mousedown 1; sleep 0.3; xdotool mouseup 1"
    WAIT="cat '$T/out' '$T/err' 2>/dev/null | grep -aq"
    rc=$(run "\"$OSTRA\" -map=Sample -editor & p=\$!; for i in \$(seq 1 900); do $WAIT 'Sample editor: ready' && break; sleep 0.1; done; sleep 1; $CLICK; for i in \$(seq 1 300); do $WAIT 'Sample editor: delete ready' && break; sleep 0.1; done; sleep 0.5; $CLICK; wait \$p")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample editor: ready, Place [SampleCrate]"
    N=$(log | sed -n 's/.*Sample editor: placed \([0-9]*\) crates, Delete Objects, Place Objects$/\1/p' | head -1)
    echo "editor objects: placed '$N'"
    [ -n "$N" ] && [ "$N" -gt 5 ] || fail "placed '$N' crates"
    has "Sample editor: undo 0 in the box, redo $N, same places true"
    has "Sample editor: delete stroke 0, undo $N at the same places true"
    has "Sample editor: selected 2"
    has "Sample editor: crates in the picture"
    SHOT=$(find "$T" -name objects.png | head -1)
    [ -s "$SHOT" ] || fail "no objects.png"
    if [ -n "${KESH_KEEP_SHOTS:-}" ]; then cp "$SHOT" "$KESH_KEEP_SHOTS/"; fi
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_editor_objects.png" 2 0.01 > "$T/cmp" 2>&1 ||
        fail "objects.png differs from golden/sample_editor_objects.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
editor_gizmo)
    # The move gizmo and the selection brush (`ostra -map=Sample -editor=gizmo`,
    # sample_editor_gizmo.lua, mouse by editorGizmoClicks.sh): the crate selected, a drag from the
    # middle of the gizmo's X arrow 100 px to the right moves it along x alone, as one "Gizmo Move
    # Objects" entry whose undo puts it back at 20600; the gizmo over the crate is the golden
    # picture; a click on the house with the selection brush selects the house alone.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(sample_view 20900 7200 900 20600 5400 100 'SampleGizmoEye = point(20900, 7200, z + 900)')"
    rc=$(run "bash '$HERE/editorGizmoClicks.sh' '$OSTRA' '$T' -map=Sample -editor=gizmo")
    [ "$rc" = 0 ] || fail "exit code $rc"
    SHOT=$(find "$T/work" -name gizmo.png | head -1)
    if [ -n "${KESH_KEEP_SHOTS:-}" ] && [ -n "$SHOT" ]; then cp "$SHOT" "$KESH_KEEP_SHOTS/"; fi
    has "Sample gizmo: ready, Move Gizmo, 1 selected, arrow at "
    L=$(log | sed -n 's/.*Sample gizmo: moved x \([0-9]*\) → \([0-9]*\), y same \(.*\), z same \(.*\), queue \(.*\)/\1|\2|\3|\4|\5/p' | head -1)
    IFS='|' read -r X0 X1 SAMEY SAMEZ QUEUE <<< "$L"
    echo "gizmo drag: $L"
    [ "$X0" = 20600 ] && [ -n "$X1" ] && [ "$X1" -gt "$X0" ] && [ "$SAMEY" = true ] && [ "$SAMEZ" = true ] &&
        [ "$QUEUE" = "Gizmo Move Objects" ] || fail "gizmo drag '$L'"
    has "Sample gizmo: undo x 20600"
    [ -s "$SHOT" ] || fail "no gizmo.png"
    # The unit pacing with its trail and the smoke over the house move with the frame times:
    # compared loosely. Elsewhere 4 levels: on a busy machine the ground to the right comes out
    # a level or two darker in some runs.
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/editor_gizmo.png" 4 0.01 \
        --loose 110,180,250,255,64,0.35 --loose 165,100,255,180,64,0.35 > "$T/cmp" 2>&1 ||
        fail "gizmo.png differs from golden/editor_gizmo.png: $(cat "$T/cmp")"
    has "Sample gizmo: GetSel 1, the house true"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
editor_rotate)
    # The rotate and scale gizmos and single-object placement (`ostra -map=Sample -editor=rotate`,
    # sample_editor_rotate.lua, mouse by editorRotateDrags.sh): a drag along the crate's Z ring
    # turns it about z in whole degrees, each step reported, and its undo gives angle 0 back; the
    # rings over the crate are the golden picture; the scale pyramid dragged to the window's top
    # scales it to 200, undone to 100; SHIFT + wheel steps the placed class from the crate to the
    # house, a click places one house, and its undo removes it.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(sample_view 20900 7200 900 20600 5400 100 'SampleGizmoEye = point(20900, 7200, z + 900)')"
    rc=$(run "bash '$HERE/editorRotateDrags.sh' '$OSTRA' '$T' -map=Sample -editor=rotate")
    [ "$rc" = 0 ] || fail "exit code $rc"
    SHOT=$(find "$T/work" -name rotate.png | head -1)
    if [ -n "${KESH_KEEP_SHOTS:-}" ] && [ -n "$SHOT" ]; then cp "$SHOT" "$KESH_KEEP_SHOTS/"; fi
    has "Sample rotate: ready, Rotate Gizmo, 1 selected, angle 0, ring at "
    L=$(log | sed -n 's/.*Sample rotate: turned \([0-9-]*\) → \([0-9-]*\), whole degrees \(.*\), \([0-9]*\) steps, axis \(.*\)/\1|\2|\3|\4|\5/p' | head -1)
    IFS='|' read -r A0 A1 WHOLE STEPS AXIS <<< "$L"
    echo "rotate drag: $L"
    [ "$A0" = 0 ] && [ -n "$A1" ] && [ "$A1" != 0 ] && [ "$WHOLE" = true ] && [ "$STEPS" -ge 1 ] &&
        [ "$AXIS" = "(0, 0, 4096)" ] || fail "rotate drag '$L'"
    has "Sample rotate: OnGizmoRotateAngle "
    has "Sample rotate: undo angle 0"
    [ -s "$SHOT" ] || fail "no rotate.png"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/editor_rotate.png" 4 0.01 \
        --loose 110,180,250,255,64,0.35 --loose 165,100,255,180,64,0.35 > "$T/cmp" 2>&1 ||
        fail "rotate.png differs from golden/editor_rotate.png: $(cat "$T/cmp")"
    has "Sample rotate: scaled 100 → 200, undo 100"
    has "Sample rotate: placed 1 SampleHouse"
    has "Sample rotate: undo placed valid false"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
editor_terrain)
    # The map editor's terrain brushes (`ostra -map=Sample -editor=terrain`,
    # sample_editor_terrain.lua, strokes by editorTerrainStrokes.sh): the type brush paints rock
    # over the plain, a mode-2 passability stroke forces it impassable, the stamp brush raises a
    # hill from hill.raw of the CommonAssets pack, and the smoothing brush held still on the hill's
    # top (500 ms and on until its steps are seen to go on) lowers it; each undo gives back the
    # terrain's grids; the picture after the redone type and stamp strokes (and the undone
    # smoothing) is the golden one. The strokes' reach follows
    # the mouse events a loaded machine delivers: the hill with its shadow and the patch's right
    # edge are compared loosely.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    # The strokes need a view that holds still: over the plain west of the houses.
    make_pack "$(small_sample)
$(sample_view 17000 2000 2500 17000 7000 0)"
    rc=$(run "bash '$HERE/editorTerrainStrokes.sh' '$OSTRA' '$T' -map=Sample -editor=terrain -shot=editor_terrain.png")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample terrain editor: patterns and stamps loaded, hill 1.0, stamp 2 CommonAssets/Editor/ZBrush/ridge.tga"
    has "Sample terrain editor: type ready, Terrain V: Rock; / Brush Size: 1200"
    L=$(log | sed -n 's/.*Sample terrain editor: type \(.*\)/\1/p' | grep -v ready | head -1)
    echo "type stroke: $L"
    case "$L" in *"→ Rock, queue Terrain Type Edit, undo "*", grids as before true, redo Rock") ;; *) fail "type stroke '$L'";; esac
    has "Sample terrain editor: pass true → false, mode 2, queue Passability Edit, undo grids as before true, passable true"
    L=$(log | sed -n 's/.*Sample terrain editor: stamp \([0-9]*\) → \([0-9]*\), queue \(.*\), undo \([0-9]*\), grids as before \(.*\), redo \([0-9]*\)/\1|\2|\3|\4|\5|\6/p' | head -1)
    IFS='|' read -r H0 H1 QUEUE HU SAME HR <<< "$L"
    echo "stamp stroke: $L"
    [ -n "$H0" ] && [ "$H1" -gt $((H0 + 100)) ] && [ "$QUEUE" = "Height Edit" ] && [ "$HU" = "$H0" ] &&
        [ "$SAME" = true ] && [ "$HR" = "$H1" ] || fail "stamp stroke '$L'"
    has "Sample terrain editor: smooth ready, Smooth / Brush Size 2400; Strength 300"
    L=$(log | sed -n 's/.*Sample terrain editor: smooth top \([0-9]*\) → \([0-9]*\), went on while held \(.*\), queue \(.*\), undo \([0-9]*\), grids as before \(.*\)/\1|\2|\3|\4|\5|\6/p' | head -1)
    IFS='|' read -r S0 S1 ON QUEUE SU SAME <<< "$L"
    echo "smoothing stroke: $L"
    # The top is the stamped hill's, and the held brush lowers it.
    [ -n "$S0" ] && [ "$S0" -ge "$H1" ] && [ "$S1" -lt "$S0" ] && [ "$ON" = true ] &&
        [ "$QUEUE" = "Height Edit" ] && [ "$SU" = "$S0" ] && [ "$SAME" = true ] || fail "smoothing stroke '$L'"
    has "Sample terrain editor: screenshot written"
    SHOT=$(find "$T/work" -name editor_terrain.png | head -1)
    [ -s "$SHOT" ] || fail "no editor_terrain.png"
    if [ -n "${KESH_KEEP_SHOTS:-}" ]; then cp "$SHOT" "$KESH_KEEP_SHOTS/"; fi
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/editor_terrain.png" 2 0.01 \
        --loose 0,150,110,290,64,0.35 --loose 250,100,390,265,64,0.35 --loose 270,260,370,345,64,0.35 > "$T/cmp" 2>&1 ||
        fail "editor_terrain.png differs from golden/editor_terrain.png: $(cat "$T/cmp")"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_precise)
    # Precise selection in a run (`ostra -map=Sample -rts`, precisePick.lua): a selectable house
    # drawn into the G-buffer with its pick id; the mouse moved onto its logged pixel; the object
    # read back from under the cursor is that house.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(cat "$HERE/precisePick.lua")"
    rc=$(run "\"$OSTRA\" -map=Sample -rts & p=\$!; for i in \$(seq 1 900); do cat '$T/out' '$T/err' 2>/dev/null | grep -aq 'Precise pick: house at' && break; sleep 0.1; done; xy=\$(cat '$T/out' '$T/err' | sed -n 's/.*Precise pick: house at \([0-9]*\) \([0-9]*\).*/\1 \2/p' | head -1); w=\$(xdotool search --onlyvisible --pid \$p | head -1); xdotool mousemove --window \$w \$xy; wait \$p")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Precise pick: house at"
    has ", in front true"
    has "Precise pick: the selectable house is under the cursor"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
engine_world)
    # The world through the engine table (`ostra -map=Sample -rts`, engineWorld.lua): the house
    # projected in front and into the window, the view area against the camera's frustum, the terrain under the window's centre within 100
    # units of the depth's world position there, the house's box, the plain's walkable height,
    # and a memory save game saved to a file and loaded back with the same files.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(cat "$HERE/engineWorld.lua")"
    rc=$(run "\"$OSTRA\" -map=Sample -rts")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Engine world: house in front true, in the window true"
    # The view area is where the camera's side planes meet the ground, not a shadow view's.
    log | grep -qF "as the camera's frustum: true" || fail "view area: $(log | grep -F 'Engine world: view area')"
    log | grep -qE "Engine world: House box -?[0-9]+ -?[0-9]+ -?[0-9]+ to [1-9]" || fail "no box of the house"
    G=$(log | sed -n 's/.*Engine world: walkable z of the plain \([-0-9]*\), ground \([-0-9]*\).*/\1 \2/p' | head -1)
    read -r WZ GZ <<< "$G"
    [ -n "$WZ" ] && [ "$WZ" = "$GZ" ] || fail "walkable z '$WZ', ground '$GZ'"
    has "Engine world: memory save game 'memorysavegame/a.txt memorysavegame/b.txt' saved false, emptied '', loaded false: 'memorysavegame/a.txt memorysavegame/b.txt'"
    P=$(log | sed -n 's/.*Engine world: terrain cursor \([-0-9]*\) \([-0-9]*\), pixel world pos \([-0-9]*\) \([-0-9]*\).*/\1 \2 \3 \4/p' | head -1)
    read -r TX TY WX WY <<< "$P"
    [ -n "$WY" ] || fail "no pixel world position"
    DX=$((TX - WX)); DY=$((TY - WY))
    [ $((DX * DX + DY * DY)) -le 10000 ] || fail "terrain cursor $TX $TY and pixel world pos $WX $WY more than 100 apart"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_cameras)
    # The third-person camera follows the sample's first walker (`ostra -map=Sample -cam3p`):
    # every logged eye stands the pitch's distance from the look-at (1000, the sample's offset)
    # while the follow position moves; then the fly camera takes the view and W held for a second moves the eye about
    # 1000 game units along its view (the scroll speed of 20 at half strength).
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)"
    rc=$(run "\"$OSTRA\" -map=Sample -cam3p & p=\$!; for i in \$(seq 1 900); do cat '$T/out' '$T/err' 2>/dev/null | grep -aq 'Sample fly camera at the start' && break; sleep 0.1; done; w=\$(xdotool search --onlyvisible --pid \$p | head -1); xdotool mousemove --window \$w 256 180; sleep 0.6; xdotool keydown w; sleep 1; xdotool keyup w; wait \$p")
    [ "$rc" = 0 ] || fail "exit code $rc"
    N=$(log | grep -c "Sample 3p camera after")
    [ "$N" -ge 4 ] || fail "$N third-person lines"
    log | sed -n 's/.*Sample 3p camera after [0-9]* ms: .*distance \([0-9]*\) of \([0-9]*\).*/\1 \2/p' | while read -r D E; do
        [ "$E" = 1000 ] && [ $((D - E)) -le 40 ] && [ $((E - D)) -le 40 ] || { echo "distance $D, not $E"; exit 1; }
    done || fail "an eye off its distance"
    F0=$(log | sed -n 's/.*Sample 3p camera after [0-9]* ms: follow \([-0-9]* [-0-9]*\).*/\1/p' | head -1)
    F1=$(log | sed -n 's/.*Sample 3p camera after [0-9]* ms: follow \([-0-9]* [-0-9]*\).*/\1/p' | tail -1)
    [ -n "$F0" ] && [ "$F0" != "$F1" ] || fail "the walker did not move: '$F0' '$F1'"
    # The followed walker wears the unit's mesh, and the view stands near enough to draw it.
    D3=$(log | sed -n 's/.*Sample 3p camera after [0-9]* ms: .*, walker drawn \([a-z]*\).*/\1/p' | tail -1)
    [ "$D3" = true ] || fail "the followed walker was not drawn: '$D3'"
    read -r X0 Y0 Z0 VX VY VZ <<< "$(log | sed -n 's/.*Sample fly camera at the start: eye \([-0-9]*\) \([-0-9]*\) \([-0-9]*\), view \([-0-9]*\) \([-0-9]*\) \([-0-9]*\).*/\1 \2 \3 \4 \5 \6/p' | head -1)"
    read -r X1 Y1 Z1 _ <<< "$(log | sed -n 's/.*Sample fly camera after [0-9]* ms: eye \([-0-9]*\) \([-0-9]*\) \([-0-9]*\),.*/\1 \2 \3/p' | tail -1)"
    # The move projected on the view (1024 long): about 1000 game units, more on a busy machine,
    # where the key comes up later than a second after it went down as the program sees it.
    A=$(( ((X1 - X0) * VX + (Y1 - Y0) * VY + (Z1 - Z0) * VZ) / 1024 ))
    [ "$A" -ge 600 ] && [ "$A" -le 2500 ] || fail "the fly camera moved $A along its view ($X0 $Y0 $Z0 to $X1 $Y1 $Z1)"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_scene)
    # A newcomer's first run, from an empty folder on the data of the build folder:
    # `ostra -map=Sample -frames=180 -shot=a.png` writes a.png into that folder, 1024 x 720: the
    # textured houses and crates, the skinned units in their cloth, the sky with the sun, the ground and the shadows, finished by
    # the sample's glow and tone mapping, as in the golden picture (2 per channel for all but
    # 0.5 % of the pixels, none more than 16 off; the picture without post-processing is
    # golden/sample_scene.png, see map_post). Every effect comes from the shader cache, every
    # texture is found.
    mkdir -p "$T/empty"
    rc=$(cd "$T/empty" && timeout 300 bash "$HERE/../xvfb/xvfb.sh" "$OSTRA" -map=Sample -frames=180 -shot=a.png > "$T/out" 2> "$T/err"; echo $?)
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Rendered 180 frames"; has "Screenshot written: $(cd "$T/empty" && pwd -P)/a.png"
    lacks "COMPILE!"; lacks "not found:"; lacks "could not be read:"
    SHOT="$T/empty/a.png"
    [ -s "$SHOT" ] || fail "no a.png in the folder ostra was started in"
    # Every mesh in the picture wears its own textures: no pixel of the error texture's magenta.
    ERRS=$("$BUILD/tests/extra/render/image_error_pixels" "$SHOT") || fail "a.png was not read"
    [ "$ERRS" = 0 ] || fail "a.png shows the error texture in $ERRS pixels"
    CHECK="$BUILD/tests/extra/render/image_golden_check"
    GOLDEN="$HERE/../golden/sample_post.png"
    # The golden picture is map_post's to rewrite.
    if [ -z "${KESH_UPDATE_GOLDEN:-}" ]; then
        "$CHECK" "$SHOT" "$GOLDEN" 2 0.005 $PARTICLES_LOOSE > "$T/cmp" 2>&1 ||
            fail "a.png differs from golden/sample_post.png: $(cat "$T/cmp")"
        # Outside the particles' rectangles their glow still reaches a few hundred pixels.
        "$CHECK" "$SHOT" "$GOLDEN" 16 0.001 $PARTICLES_LOOSE > "$T/cmp" 2>&1 ||
            fail "a.png has pixels more than 16 off golden/sample_post.png: $(cat "$T/cmp")"
    fi
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_post)
    # The sample's post-processing, as it ships: the start's "PP_Rebuild" describes the glow and
    # the tone mapping, and frame 180 of the 1024 x 720 map shows them as in the golden picture.
    # In the same run: a little before, with the "Bloom" and "ToneMap" predicates off, the frame is
    # the scene's own golden picture; after, "Bloom" off leaves the tone mapping alone (no glow:
    # nothing brighter than without post-processing), and vell.EnablePostProcBloom 0 calls
    # "PP_Rebuild" once.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(cat "$SAMPLE")
local post_state, post_frames = 0, 0
local function PostShot(file, next_state)
	post_state = WriteScreenshot(file) and next_state or 99
end
OnMsg(\"OnRender\", function()
	if SampleBusy() or not SampleGroundZ then return end
	post_frames = post_frames + 1
	if post_state == 0 and post_frames >= 160 then
		SetPostProcPredicate(\"Bloom\", false)
		SetPostProcPredicate(\"ToneMap\", false)
		post_state = 1
	elseif post_state == 1 and post_frames >= 165 then
		PostShot(\"plain.png\", 2)
	elseif post_state == 2 and ScreenshotWritten() then
		SetPostProcPredicate(\"Bloom\", true)
		SetPostProcPredicate(\"ToneMap\", true)
		post_state = 3
	elseif post_state == 3 and post_frames >= 180 then
		DebugPrint(string.format(\"Post predicates: Bloom %s, ToneMap %s\", tostring(GetPostProcPredicate(\"Bloom\")),
			tostring(GetPostProcPredicate(\"ToneMap\"))))
		PostShot(\"post.png\", 4)
	elseif post_state == 4 and ScreenshotWritten() then
		SetPostProcPredicate(\"Bloom\", false)
		post_state, post_frames = 5, 0
	elseif post_state == 5 and post_frames >= 5 then
		PostShot(\"nobloom.png\", 6)
	elseif post_state == 6 and ScreenshotWritten() then
		DebugPrint(\"Post switch: EnablePostProcBloom 0\")
		SetVar(\"vell.\", \"EnablePostProcBloom\", 0)
		post_state, post_frames = 7, 0
	elseif post_state == 7 and post_frames >= 5 then
		DebugPrint(\"Post shots written\")
		post_state = 8
		quit()
	elseif post_state == 99 then
		DebugPrint(\"Post shot refused\")
		quit()
	end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Post predicates: Bloom true, ToneMap true"; has "Post shots written"
    lacks "COMPILE!"; lacks "not found:"; lacks "could not be read:"
    for f in post nobloom plain; do [ -s "$T/work/$f.png" ] || fail "no $f.png"; done
    ERRS=$("$BUILD/tests/extra/render/image_error_pixels" "$T/work/plain.png") || fail "plain.png was not read"
    [ "$ERRS" = 0 ] || fail "plain.png shows the error texture in $ERRS pixels"
    # One description at the start, one after the switch, and no more.
    [ "$(log | grep -c 'PP_Rebuild: bloom true')" = 1 ] || fail "PP_Rebuild with the glow: $(log | grep -c 'PP_Rebuild: bloom true') times"
    [ "$(log | grep -c 'PP_Rebuild: bloom false')" = 1 ] || fail "PP_Rebuild without the glow: $(log | grep -c 'PP_Rebuild: bloom false') times"
    before "Post switch: EnablePostProcBloom 0" "PP_Rebuild: bloom false"
    CHECK="$BUILD/tests/extra/render/image_golden_check"
    "$CHECK" "$T/work/post.png" "$HERE/../golden/sample_post.png" 2 0.005 $PARTICLES_LOOSE > "$T/cmp" 2>&1 ||
        fail "post.png differs from golden/sample_post.png: $(cat "$T/cmp")"
    # The scene's picture is never rewritten from here: it is what post-processing must leave.
    env -u KESH_UPDATE_GOLDEN "$CHECK" "$T/work/plain.png" "$HERE/../golden/sample_scene.png" 2 0.005 $PARTICLES_LOOSE > "$T/cmp" 2>&1 ||
        fail "plain.png differs from golden/sample_scene.png: $(cat "$T/cmp")"
    # The glow brightens the picture; the tone mapping alone only rolls highlights off.
    MEAN="$BUILD/tests/extra/render/image_region_mean"
    M_post=$("$MEAN" "$T/work/post.png" 0 0 1024 720) && M_nobloom=$("$MEAN" "$T/work/nobloom.png" 0 0 1024 720) &&
        M_plain=$("$MEAN" "$T/work/plain.png" 0 0 1024 720) || fail "a shot was not read"
    echo "mean brightness: $M_post with the glow, $M_nobloom tone mapped, $M_plain without post-processing"
    echo "$M_post $M_nobloom $M_plain" | awk '{ exit !($1 > $2 + 1 && $2 <= $3) }' ||
        fail "the glow: $M_post, $M_nobloom tone mapped, $M_plain plain"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
map_no_house)
    # The sample map with House.qxm taken out of the mesh pack: the houses stand as the static
    # error mesh (a 12-triangle block) and the start goes on (it once deadlocked: a frame-building
    # task that missed the mesh waited for the bulk load running it). Run 20 times by the
    # "stress" test preset.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    cp -r "$BUILD/MeshData/Meshes" "$T/meshes"
    rm "$T/meshes/House.qxm"
    "$OPK" create "$T/work/Packs/Meshes.opk" "$T/meshes" -c none > /dev/null || fail "opk"
    make_pack "$(small_sample)"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=10")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Rendered 10 frames"
    has "Sample map drawn: house 12 triangles, crate 12 triangles, unit "
    ;;
map_short_heights)
    # A raw height file one byte short: reported, and the map loads flat at 10000. Without the
    # folder of the environment cube, its missing file is named too.
    make_pack "$(small_sample)"
    rm -rf "$T/work/Textures"
    cp -r "$BUILD/MapsData" "$T/maps"
    head -c $((257 * 257 * 2 - 1)) /dev/zero > "$T/maps/Sample/height.grid"
    "$OPK" create "$T/work/Packs/Maps.opk" "$T/maps" -c none > /dev/null || fail "opk"
    rc=$(run "\"$OSTRA\" -map=Sample -frames=10")
    [ "$rc" = 0 ] || fail "exit code $rc"
    grep -qF ":[ERROR] size" "$T/err" || fail "no ':[ERROR] size' line"
    has "Rendered 10 frames"; has "Sample map SetTerrainZ: plain 10000, hilltop 10000"
    has "Texture Textures/Env/SampleSpecular.dds not found: the error texture stands in"
    ;;
game_hex)
    # The sample map on hexes: the entities' hex_shape footprints, both houses on an object grid,
    # a cable between them and lines of sight over the hill and the plain.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
OnMsg(\"OnRender\", function()
  if SampleHexDone and not HexQuit then
    HexQuit = true
    quit()
  end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample hex: House covers (0,0), encloses 0, hash"
    has "Sample hex: Building covers (0,0) (1,0), encloses 0, hash"
    has "Sample hex: houses at (17,6) and (21,6), 4 apart"
    has "Sample hex: range 5 from the first house: 2 objects, the second among them: true"
    has "Sample hex: SupplyGridExpand pairs (17,6)-(18,6) (20,6)-(21,6)"
    has "Sample hex: CheckLineOfSight over the hill false, over the plain true"
    lacks "Sample hex: no houses"
    for f in l_Hex l_Supply l_WorldToHex l_GetSurfaceHexShapes CheckLineOfSight; do lacks "[LUA ERROR] Kesh::$f"; done
    ;;
game_grids)
    # The sample map's game grids: the unbuildable share of the map, the hill and the
    # plain, a rock patch's deposit taken by a house, a heat circle, a mound stamped on a worker
    # and a smooth path from house to house; the mound seen from the south as in the golden picture.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
$(sample_view 22000 -1500 2500 22000 2700 300)
local grids_frames = 0
OnMsg(\"OnRender\", function()
  if not (SampleGrids and SampleGrids.done) or SampleBusy() or GridsQuit then return end
  grids_frames = grids_frames + 1
  if grids_frames == $SHOT_FRAMES then
    WriteScreenshot(\"grids.png\")
  elseif grids_frames > $SHOT_FRAMES and ScreenshotWritten() then
    GridsQuit = true
    quit()
  end
end)"
    rc=$(run "\"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "Sample game grids: unbuildable: 56% of the map, 36 of 36 hexes on the hill's slopes, 31 of 55 on the plain"
    has "Sample game grids: rock patch density 7680, the house takes 500 of 4300 and leaves 3800"
    has "Sample game grids: heat at the house 100, 2000 away 50"
    has "Sample game grids: mound stamped over 21100..22800 x 1600..3300, error nil"
    has "Sample game grids: smooth path: nil, 20 splines, ends at the second house true"
    lacks "Sample game grids: no houses"
    for f in InitBuildableGrid BuildableGridRatio HexGridWorldValues SetTerrainGrid TerrainDeposit Heat_ Async; do
        lacks "[LUA ERROR] Kesh::$f"
    done
    SHOT=$(find "$T" -name grids.png | head -1)
    [ -s "$SHOT" ] || fail "no grids.png"
    "$BUILD/tests/extra/render/image_golden_check" "$SHOT" "$HERE/../golden/sample_grids.png" 2 0.005 > "$T/cmp" 2>&1 ||
        fail "grids.png differs from golden/sample_grids.png: $(cat "$T/cmp")"
    ;;
game_tasks)
    # The sample map's drone tasks: a hub pairs the first house's supply with the second's demand
    # twice, a unit walks each load over, and the demand is met; then the stock is gathered. The
    # run starts while another copy holds the single-instance marker: it says so and goes on.
    cp "$BUILD/Packs/Maps.opk" "$T/work/Packs/"
    make_pack "$(small_sample)
OnMsg(\"OnRender\", function()
  if SampleTasks and SampleTasks.done and not TasksQuit then
    TasksQuit = true
    quit()
  end
end)"
    rc=$(run "flock \"$XDG_RUNTIME_DIR/OstraMutex\" \"$OSTRA\" -map=Sample")
    [ "$rc" = 0 ] || fail "exit code $rc"
    has "OstraMutex: another copy of the game is running; starting all the same"
    PAIR="Sample tasks: pair supply 1 demand 2 Metals 1000"
    [ "$(log | grep -cF "$PAIR")" = 2 ] || fail "'$PAIR' logged $(log | grep -cF "$PAIR") times"
    has "Sample tasks: demand met after 2 trips, supply actual 1000, demand actual 0"
    has "Sample tasks: GatherTransportableResources Metals 3000 (stock 1000 + 2000, carried 0)"
    before "$PAIR" "Sample tasks: demand met"
    before "Sample tasks: demand met" "Sample tasks: GatherTransportableResources"
    [ "$(log | grep -nF "$PAIR" | tail -1 | cut -d: -f1)" -lt "$(log | grep -nF "Sample tasks: demand met" | cut -d: -f1)" ] ||
        fail "the second pair came after the end"
    lacks "Sample tasks: failed"
    lacks "[LUA ERROR] Kesh::Request_"
    if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi
    ;;
*) fail "unknown case" ;;
esac
fi
echo "ok ($CASE)"
