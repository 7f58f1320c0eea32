#!/usr/bin/env bash
# vell-tool's outputs and exit codes, case by case.
set -u
tool="$1"
dir="$2"
failures=0

expect() { # name, expected exit code, expected output, command...
    local name="$1" code="$2" want="$3"
    shift 3
    local got rc
    got="$("$@" 2>&1)"
    rc=$?
    if [[ "$rc" != "$code" || "$got" != "$want" ]]; then
        echo "FAIL $name (exit $rc, wanted $code)"
        diff <(echo "$want") <(echo "$got")
        failures=$((failures + 1))
    fi
}

expect key-flags 0 "material flags: 0x20020
pass flags: 0x0
geometry flags: 0x61
feature flags: 0x0
vertex format: 1 (NUV)
free defines: (none)
text: |COLORS 2|BONES3|VNUV
macros:
  COLORS = 2
  BONES3 = 1
  VNUV = 1" "$tool" key '|COLORS 2|BONES3|VNUV'

expect key-format 0 "material flags: 0x0
pass flags: 0x0
geometry flags: 0x8
feature flags: 0x0
vertex format: 8 (SKINNUVS)
free defines: (none)
text: |VSKINNUVS
macros:
  VSKINNUVS = 1" "$tool" key '|VSKIN'

expect key-free 0 "material flags: 0x0
pass flags: 0x0
geometry flags: 0x0
feature flags: 0x0
vertex format: none
free defines: |FOO 3|BAR
text: |FOO 3|BAR
macros:
  FOO = 3
  BAR = 1" "$tool" key '|FOO 3|BAR'

long="$(printf 'N%.0s' $(seq 300))"
expect key-overlong 1 "material flags: 0x0
pass flags: 0x0
geometry flags: 0x0
feature flags: 0x0
vertex format: none
free defines: |$long
text: (the key cannot be composed: a define above 255 characters or a vertex format without a name)" \
    "$tool" key "|$long"

expect key-no-bar 1 "vell-tool: a key text starts at its first '|'" "$tool" key 'MeshShader.fx'

expect rsparse 0 'render states: 3
  DEPTH_FUNC (1) = 0
  DEPTH_OFFSET (65) = 0xBF000000 (-0.5)
  STENCIL_REF (5) = 128
sampler states: 5
  unit -2 "DiffuseMap" WRAP_S (0) = 1
  unit -2 "DiffuseMap" FILTER (3) = 4
  unit -2 "DiffuseMap" SRGB (5) = 0
  unit -2 "Lut" SRGB (5) = 1
  unit -2 "Lut" LOD_BIAS (4) = 0x3FC00000 (1.5)' "$tool" rsparse "$dir/states.fx"

expect rsparse-map 0 'render states: 3
  DEPTH_FUNC (1) = 0
  DEPTH_OFFSET (65) = 0xBF000000 (-0.5)
  STENCIL_REF (5) = 128
sampler states: 2
  unit 4 "Lut" SRGB (5) = 1
  unit 4 "Lut" LOD_BIAS (4) = 0x3FC00000 (1.5)' "$tool" rsparse "$dir/states.fx" --map Lut=4

tmp="$(mktemp)"
printf 'BLEND = Maybe;' > "$tmp"
expect rsparse-bad 1 "vell-tool: $tmp: the render states do not parse (an unknown value name, or __DEFSAM without '(' or ',')" \
    "$tool" rsparse "$tmp"
rm -f "$tmp"
expect rsparse-missing 2 "vell-tool: cannot read $dir/none.fx" "$tool" rsparse "$dir/none.fx"
expect usage 2 "usage: vell-tool key TEXT
       vell-tool rsparse FILE [--map NAME=REGISTER]..." "$tool" rsparse "$dir/states.fx" --map Lut

exit $((failures > 0))
