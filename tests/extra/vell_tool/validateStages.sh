#!/usr/bin/env bash
# Every variant the build preprocesses (data/ShaderCacheVariants.txt), its stages assembled as the
# GL program hands them to the driver, validated by glslang (the reference GLSL front end).
# Usage: validateStages.sh <vell-tool> <data folder>
set -u
tool="$1"
data="$2"
command -v glslangValidator > /dev/null || { echo "FAIL glslangValidator is not installed (glslang-tools)"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
n=0
while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    n=$((n + 1))
    file="Shaders/${line%%|*}"
    key=""
    [[ "$line" == *"|"* ]] && key="|${line#*|}"
    out="$work/$n"
    mkdir -p "$out"
    if ! (cd "$work" && "$tool" fx --data "$data" --stages "$out" "$file" ${key:+"$key"} > "$out/record.txt" 2>&1); then
        echo "FAIL $line does not preprocess"; cat "$out/record.txt"; failures=$((failures + 1)); continue
    fi
    stages=("$out"/*.vert "$out"/*.frag "$out"/*.comp)
    found=0
    for stage in "${stages[@]}"; do
        [[ -e "$stage" ]] || continue
        found=$((found + 1))
        if ! glslangValidator "$stage" > "$stage.log" 2>&1; then
            echo "FAIL $line: ${stage##*.} stage"; cat "$stage.log"; failures=$((failures + 1))
        fi
    done
    [[ $found -gt 0 ]] || { echo "FAIL $line: no stages written"; failures=$((failures + 1)); }
done < "$data/ShaderCacheVariants.txt"
[[ $n -gt 0 ]] || { echo "FAIL no variants listed"; exit 1; }
echo "$n variants, $failures failures"
exit $((failures > 0))
