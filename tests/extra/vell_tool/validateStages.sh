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
all=()
names=()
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
        all+=("$stage")
        names+=("$line: ${stage##*.} stage")
    done
    [[ $found -gt 0 ]] || { echo "FAIL $line: no stages written"; failures=$((failures + 1)); }
done < "$data/ShaderCacheVariants.txt"
[[ $n -gt 0 ]] || { echo "FAIL no variants listed"; exit 1; }
# One glslang run checks every stage (each file on its own); only when it fails is each stage
# run alone, to name the ones that fail.
if [[ ${#all[@]} -gt 0 ]] && ! glslangValidator "${all[@]}" > "$work/all.log" 2>&1; then
    for i in "${!all[@]}"; do
        if ! glslangValidator "${all[$i]}" > "${all[$i]}.log" 2>&1; then
            echo "FAIL ${names[$i]}"; cat "${all[$i]}.log"; failures=$((failures + 1))
        fi
    done
    [[ $failures -gt 0 ]] || { echo "FAIL glslang refused the stages together"; cat "$work/all.log"; failures=1; }
fi
echo "$n variants, $failures failures"
exit $((failures > 0))
