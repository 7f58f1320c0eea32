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
all_stages=()
stage_line=()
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
    found=0
    for stage in "$out"/*.vert "$out"/*.frag "$out"/*.comp; do
        [[ -e "$stage" ]] || continue
        found=$((found + 1))
        all_stages+=("$stage")
        stage_line+=("$line")
    done
    [[ $found -gt 0 ]] || { echo "FAIL $line: no stages written"; failures=$((failures + 1)); }
done < "$data/ShaderCacheVariants.txt"
[[ $n -gt 0 ]] || { echo "FAIL no variants listed"; exit 1; }
# One glslang run checks every stage, each on its own (a tenth of a second's start-up per file
# otherwise); when one fails, each stage is checked again alone to name the failing ones.
if [[ ${#all_stages[@]} -gt 0 ]] && ! glslangValidator "${all_stages[@]}" > "$work/all.log" 2>&1; then
    failed=0
    for i in "${!all_stages[@]}"; do
        stage="${all_stages[$i]}"
        if ! glslangValidator "$stage" > "$stage.log" 2>&1; then
            echo "FAIL ${stage_line[$i]}: ${stage##*.} stage"; cat "$stage.log"; failures=$((failures + 1)); failed=1
        fi
    done
    [[ $failed = 1 ]] || { echo "FAIL glslang refused the stages together:"; cat "$work/all.log"; failures=$((failures + 1)); }
fi
echo "$n variants, $failures failures"
exit $((failures > 0))
