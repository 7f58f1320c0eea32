#!/usr/bin/env bash
# vell-tool's outputs and exit codes, case by case.
set -u
tool="$1"
dir="$2"
data="$3"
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
usage="usage: vell-tool key TEXT
       vell-tool rsparse FILE [--map NAME=REGISTER]...
       vell-tool fx [--data DIR] [--link] [--stages DIR] [--d3d11] FILE [KEY]
       vell-tool cache [--data DIR] LIST OUT
       vell-tool image FILE [--header]
       vell-tool ssv FILE KEY
       vell-tool hdrdb FOLDER OUT
       vell-tool glprobe
       vell-tool vis MAPDIR --eye X,Y,Z --at X,Y,Z [--fov DEGREES] [--size W,H]"
expect usage 2 "$usage" "$tool" rsparse "$dir/states.fx" --map Lut

expect_lines() { # name, expected exit code, expected lines (one per line, each must appear), command...
    local name="$1" code="$2" want="$3"
    shift 3
    local got rc
    got="$("$@" 2>&1)"
    rc=$?
    local missing=0
    while IFS= read -r l; do
        grep -qxF -- "$l" <<< "$got" || { echo "FAIL $name: no line '$l'"; missing=1; }
    done <<< "$want"
    if [[ "$rc" != "$code" || $missing != 0 ]]; then
        echo "FAIL $name (exit $rc, wanted $code)"; echo "$got" | head -40
        failures=$((failures + 1))
    fi
}

# Effects run in a scratch working folder: the copies of the preprocessor go there.
work="$(mktemp -d)"
cd "$work" || exit 2
expect_lines fx 0 'record: 2918 bytes, version 1
colour outputs: 0x3
render states: 7
  DEPTH_FUNC (1) = 7
  CULL (68) = 2
sampler states: 4
  unit -2 "BaseColorMap" FILTER (3) = 4
constant buffers: 2
  FrameConstants at 1
  ViewConstants at 2
    vec4 local = vec4(ATTR0.xyz * (32767.0 * UnpackCoef.w) + UnpackCoef.xyz, 1.0);
#ifdef VertexShader' "$tool" fx --data "$data" Shaders/MeshShader.fx '|VNUV'
[[ -s ShaderPreprocessorTemp/MeshShader.fx.VNUV ]] || { echo "FAIL fx: no copy in ShaderPreprocessorTemp"; failures=$((failures + 1)); }
grep -q '^@pifdef VertexShader' ShaderPreprocessorTemp/MeshShader.fx.VNUV ||
    { echo "FAIL fx: the copy is not the code text"; failures=$((failures + 1)); }
expect_lines fx-link 0 'program: globals block 128 bytes
parameters: 6
  World: offset 0, type 0x8B5C, 1 x 64 bytes
  BaseColorMap: unit 0, type 0x8B5E
  unit 0 "BaseColorMap" SRGB (5) = 1' "$tool" fx --data "$data" --link Shaders/MeshShader.fx '|VNUV'
expect_lines fx-link-instancing 0 '  World: offset 0, type 0x8B5C, 192 x 64 bytes' \
    "$tool" fx --data "$data" --link Shaders/MeshShader.fx '|INSTANCING|VNUV'
expect fx-d3d11 1 "Direct3D 11 shader compilation is not available here (Shaders/MeshShader.fx)" \
    "$tool" fx --data "$data" --d3d11 Shaders/MeshShader.fx '|VNUV'
expect fx-missing 1 "vell-tool: Shaders/None.fx does not preprocess (a missing file, a syntax error, an unknown state value or a bad __DEFCBUFFER)" \
    "$tool" fx --data "$data" Shaders/None.fx
expect fx-usage 2 "$usage" "$tool" fx --data "$data"
expect fx-key-usage 2 "$usage" "$tool" fx Shaders/Blit.fx VNUV
printf 'Blit.fx\nMeshShader.fx|VNUV\n' > list.txt
mkdir out
expect cache 0 "" "$tool" cache --data "$data" list.txt out
[[ "$(sed 's/=.*//' out/index.preprocessed.txt | tr '\n' ' ')" == "Blit.fx MeshShader.fx|VNUV " ]] ||
    { echo "FAIL cache: index $(cat out/index.preprocessed.txt)"; failures=$((failures + 1)); }
[[ "$(ls out | wc -l)" == 3 ]] || { echo "FAIL cache: $(ls out)"; failures=$((failures + 1)); }
cd / && rm -rf "$work"

expect image-dds 0 "size: 6 x 6
format: 0 (DXT1)
mips: 2
dimension: 2D
block: 4
bits: 4
levels with data: 2 of 2
header: 6 x 6, 2 mips, format 0 (DXT1), data at 128, flags 0x0" "$tool" image "$dir/dxt1.dds" --header

tmpdir="$(mktemp -d)"
head -c 150 "$dir/dxt1.dds" > "$tmpdir/cut.dds"
expect image-cut 0 "size: 6 x 6
format: 0 (DXT1)
mips: 2
dimension: 2D
block: 4
bits: 4
levels with data: 0 of 2" "$tool" image "$tmpdir/cut.dds"
# Bytes no reader takes (the TGA reader, which has no magic, finds no pixels in them).
printf 'hello, this is no image at all\n' > "$tmpdir/text.txt"
expect image-not-an-image 1 "vell-tool: $tmpdir/text.txt is not an image" "$tool" image "$tmpdir/text.txt"
expect image-tga 0 "size: 32 x 32
format: 3 (BGRA8)
mips: 1
dimension: 2D
block: 1
bits: 32
levels with data: 1 of 1" "$tool" image "$dir/../../../data/CommonAssets/UI/cursor.tga"
head -c 17 "$dir/dxt1.dds" > "$tmpdir/short.tga"
expect image-no-header 1 "size: 0 x 0
format: -1 (??)
mips: 0
dimension: none
block: 0
bits: 0
levels with data: 0 of 0
header: none" "$tool" image "$tmpdir/short.tga" --header

mkdir -p "$tmpdir/root/Textures" "$tmpdir/root/UI"
cp "$dir/dxt1.dds" "$tmpdir/root/Textures/a.dds"
cp "$dir/../../../data/CommonAssets/UI/cursor.tga" "$tmpdir/root/UI/cursor.tga"
cp "$dir/states.fx" "$tmpdir/root/UI/states.fx"
expect hdrdb 0 "texture headers: 2" "$tool" hdrdb "$tmpdir/root" "$tmpdir/t.hdrbin"
expect ssv-dds 0 "Textures/a.dds = 0" "$tool" ssv "$tmpdir/t.hdrbin" Textures/a.dds
expect ssv-tga 0 "UI/cursor.tga = 1" "$tool" ssv "$tmpdir/t.hdrbin" UI/cursor.tga
expect ssv-prefix 1 "Textures/a: not found" "$tool" ssv "$tmpdir/t.hdrbin" Textures/a
expect ssv-not-an-index 2 "vell-tool: $dir/dxt1.dds is no SSV index" "$tool" ssv "$dir/dxt1.dds" a
[ "$(stat -c %s "$tmpdir/t.hdrbin.headers")" = 56 ] || { echo "FAIL hdrdb-records"; failures=$((failures + 1)); }
rm -rf "$tmpdir"

exit $((failures > 0))
