#!/usr/bin/env bash
# The layering of the source tree:
# - the engine builds below the renderer: nothing under Kesh/ (or the engine's tests) includes a
#   Vell/ header, and the engine's test program links without the renderer's library;
# - inside each area the rooms keep the order of scripts/layering/rooms.txt: a room includes only
#   rooms below it, never another room's *Internal.h, and every room is listed. Upward includes
#   that are still being removed are listed in scripts/layering/known_upward.txt; the check fails
#   on one that is not listed and on a listed one that is gone, so the list only shrinks.
# Usage: check_layering.sh SOURCE_DIR [BUILD_DIR]
#        check_layering.sh --write-known SOURCE_DIR    rewrites the list of known upward includes
#        check_layering.sh --write-readme SOURCE_DIR   rewrites the README's room list from rooms.txt
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

case "${1:-}" in
--write-known | --write-readme)
    src=${2:?usage: check_layering.sh $1 SOURCE_DIR}
    flag=--write; [ "$1" = --write-readme ] && flag=--write-readme
    exec python3 "$here/layering/rooms.py" "$src/scripts/layering/rooms.txt" \
        "$src/scripts/layering/known_upward.txt" "$src" "$flag" ;;
esac

src=${1:?usage: check_layering.sh SOURCE_DIR [BUILD_DIR]}
build=${2:-}
status=0

bad=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Vell/' "$src/Kesh" "$src/tests/Kesh" || true)
if [ -n "$bad" ]; then
    echo "Engine code includes renderer headers:"; echo "$bad"; status=1
fi
if [ -n "$build" ] && [ -f "$build/build.ninja" ]; then
    # The link statement of kesh_tests and its LINK_LIBRARIES line.
    libs=$(awk '/^build tests\/kesh_tests:/ {f=1} f && /LINK_LIBRARIES =/ {print; exit}' "$build/build.ninja")
    if [ -z "$libs" ]; then
        echo "no link line for kesh_tests in $build/build.ninja"; status=1
    elif grep -q 'libvell\.a' <<<"$libs"; then
        echo "kesh_tests links the renderer library"; status=1
    fi
fi

python3 "$here/layering/rooms.py" "$src/scripts/layering/rooms.txt" \
    "$src/scripts/layering/known_upward.txt" "$src" || status=1

[ "$status" -eq 0 ] && echo "layering ok"
exit "$status"
