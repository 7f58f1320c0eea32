#!/usr/bin/env bash
# scripts/check_layering.sh on a small tree of its own: each case plants one line (or folder) and
# expects the check to pass, or to fail with the planted file:line in its message.
# Usage: checkLayeringTest.sh SOURCE_DIR
set -uo pipefail
src=$1
check="$src/scripts/check_layering.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# The fixture: area Tamb (no rooms), area Kesh with rooms vars below objects, and the list files.
make_tree() {
    rm -rf "$tmp/t"
    mkdir -p "$tmp/t/scripts/layering" "$tmp/t/Tamb" "$tmp/t/Kesh/vars" "$tmp/t/Kesh/objects" \
        "$tmp/t/tests/Kesh" "$tmp/t/Vell"
    cat >"$tmp/t/scripts/layering/rooms.txt" <<'ROOMS'
# fixture order
Tamb
Kesh vars     engine variables
Kesh objects  game objects
Vell
ROOMS
    : >"$tmp/t/scripts/layering/known_upward.txt"
    printf '#pragma once\n' >"$tmp/t/Tamb/tbBase.h"
    printf '#pragma once\n' >"$tmp/t/Vell/reThing.h"
    printf '#pragma once\n#include "Tamb/tbBase.h"\n' >"$tmp/t/Kesh/vars/varA.h"
    printf '#pragma once\n' >"$tmp/t/Kesh/vars/varAInternal.h"
    printf '#include "vars/varA.h"\n#include "vars/varAInternal.h"\n\nint a;\n' >"$tmp/t/Kesh/vars/varA.cpp"
    printf '#pragma once\n#include "Kesh/vars/varA.h"\n' >"$tmp/t/Kesh/objects/objB.h"
    printf '#pragma once\n' >"$tmp/t/Kesh/objects/objBInternal.h"
    printf '#include "objects/objB.h"\n#include "objBInternal.h"\n\nint b;\n' >"$tmp/t/Kesh/objects/objB.cpp"
}

# plant FILE LINE TEXT: puts TEXT on line LINE of FILE (inside the fixture).
plant() { sed -i "$2s|.*|$3|" "$tmp/t/$1"; }

# expect NAME pass|fail [TEXT...]: runs the check; on fail every TEXT must be in its output.
expect() {
    local name=$1 want=$2; shift 2
    local out rc
    out=$(bash "$check" "$tmp/t" 2>&1); rc=$?
    if [ "$want" = pass ] && [ $rc -ne 0 ]; then
        echo "FAIL $name: expected a pass, got $rc:"; echo "$out"; failures=$((failures + 1)); return
    fi
    if [ "$want" = fail ] && [ $rc -eq 0 ]; then
        echo "FAIL $name: expected a failure:"; echo "$out"; failures=$((failures + 1)); return
    fi
    for text in "$@"; do
        if ! grep -qF -- "$text" <<<"$out"; then
            echo "FAIL $name: no \"$text\" in:"; echo "$out"; failures=$((failures + 1)); return
        fi
    done
    echo "ok   $name"
}

# name | file | line | planted text | expected | texts the message must hold
cases=(
    'clean tree||||pass'
    'upward include by area path|Kesh/vars/varA.cpp|3|#include "Kesh/objects/objB.h"|fail|Kesh/vars/varA.cpp:3:|"Kesh/objects/objB.h"'
    'upward include by room path|Kesh/vars/varA.cpp|3|#  include "objects/objB.h"|fail|Kesh/vars/varA.cpp:3:|higher room objects'
    'upward include of a missing header|Kesh/vars/varA.h|2|#include "objects/objGone.h"|fail|Kesh/vars/varA.h:2:'
    'internal header of a lower room|Kesh/objects/objB.cpp|3|#include "vars/varAInternal.h"|fail|Kesh/objects/objB.cpp:3:|internal header of Kesh/vars'
    'internal header of a higher room|Kesh/vars/varA.cpp|3|#include "Kesh/objects/objBInternal.h"|fail|Kesh/vars/varA.cpp:3:|internal header|higher room'
    'include down and into the lower area|Kesh/objects/objB.cpp|3|#include "vars/varA.h"|pass'
    'include in a comment|Kesh/vars/varA.cpp|3|// #include "objects/objB.h"|pass'
    'engine includes the renderer|Kesh/vars/varA.cpp|3|#include "Vell/reThing.h"|fail|Kesh/vars/varA.cpp:3:|renderer headers'
)
for row in "${cases[@]}"; do
    IFS='|' read -r name file line text want msgs <<<"$row"
    make_tree
    [ -n "$file" ] && plant "$file" "$line" "$text"
    IFS='|' read -r -a texts <<<"$msgs"
    expect "$name" "$want" "${texts[@]}"
done

# A room that the order does not list.
make_tree
mkdir "$tmp/t/Kesh/extra" && printf 'int c;\n' >"$tmp/t/Kesh/extra/exC.cpp"
expect 'room missing from the order' fail 'Kesh/extra: room missing from the room order'

# The list of known upward includes: a listed one passes, a listed one that is gone fails.
make_tree
plant Kesh/vars/varA.cpp 3 '#include "objects/objB.h"'
bash "$check" --write-known "$tmp/t" >/dev/null
expect 'known upward include' pass
plant Kesh/vars/varA.h 2 '#include "Kesh/objects/objB.h"'
expect 'upward include beside a known one' fail 'Kesh/vars/varA.h:2:'
make_tree
printf 'Kesh/vars/varA.cpp: objects/objB.h\n' >"$tmp/t/scripts/layering/known_upward.txt"
expect 'known upward include that is gone' fail '"Kesh/vars/varA.cpp: objects/objB.h" no longer occurs'

# The README's room list follows rooms.txt.
make_tree
printf '# Fixture\n\n### Rooms\n\n- `Kesh/`: vars, objects\n\n## Next\n' >"$tmp/t/README.md"
expect 'README room list out of date' fail 'README.md: the room list differs from rooms.txt'
bash "$check" --write-readme "$tmp/t" >/dev/null
expect 'README room list rewritten' pass
if ! grep -qxF '  - `objects`: game objects' "$tmp/t/README.md" || ! grep -qx '## Next' "$tmp/t/README.md"; then
    echo "FAIL README room list rewritten: unexpected README:"; cat "$tmp/t/README.md"; failures=$((failures + 1))
fi

# The real tree keeps its order.
if out=$(bash "$check" "$src" 2>&1); then
    echo "ok   source tree"
else
    echo "FAIL source tree:"; echo "$out"; failures=$((failures + 1))
fi

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
