#!/usr/bin/env bash
# The engine builds below the renderer: nothing under Kesh/ (or the engine's tests) includes a
# Vell/ header, and the engine's test program links without the renderer's library.
# Usage: check_layering.sh SOURCE_DIR [BUILD_DIR]
set -euo pipefail
src=$1
build=${2:-}
bad=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Vell/' "$src/Kesh" "$src/tests/Kesh" || true)
if [ -n "$bad" ]; then
    echo "Engine code includes renderer headers:"; echo "$bad"; exit 1
fi
if [ -n "$build" ] && [ -f "$build/build.ninja" ]; then
    # The link statement of kesh_tests and its LINK_LIBRARIES line.
    libs=$(awk '/^build tests\/kesh_tests:/ {f=1} f && /LINK_LIBRARIES =/ {print; exit}' "$build/build.ninja")
    [ -n "$libs" ] || { echo "no link line for kesh_tests in $build/build.ninja"; exit 1; }
    if grep -q 'libvell\.a' <<<"$libs"; then
        echo "kesh_tests links the renderer library"; exit 1
    fi
fi
echo "layering ok"
