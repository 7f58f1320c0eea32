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
#   --- command            a command line of its own ($OSTRA, $T, $HERE, $BUILD are set in it,
#                          and the steps of rowSteps.sh: said, wait_said, window_of)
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
#                          and compared, further runs (with run, rerun, pack_lua, has, lacks,
#                          before, clean, shot, fail; $MEAN is image_region_mean)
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
    (cd "$T/work" && timeout 300 bash "$HERE/../xvfb/xvfb.sh" bash -c ". \"\$HERE/rowSteps.sh\"; $1" > "$T/out" 2> "$T/err")
    echo $?
}
# A further run of the row's check: the log emptied first, "$OSTRA" ARGS run, exit code 0 wanted.
rerun() { # label args...
    local label=$1
    shift
    rm -f "$T"/data/Ostra/logs/*.log
    rc=$(run "\"\$OSTRA\" $*")
    [ "$rc" = 0 ] || fail "$label: exit code $rc"
}

log() { cat "$T"/data/Ostra/logs/*.log; }
MEAN=$BUILD/tests/extra/render/image_region_mean
has() { log | grep -qF -- "$1" || fail "log lacks '$1'"; }
lacks() { ! log | grep -qF -- "$1" || fail "log has '$1'"; }
clean() { if grep -qF "[ERROR]" "$T/err" || log | grep -qF "[ERROR]"; then fail "an error line"; fi; }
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
    rc=""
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
        clean) clean ;;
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
[ -f "$ROW" ] || fail "no rows/$CASE.row"
row
echo "ok ($CASE)"
