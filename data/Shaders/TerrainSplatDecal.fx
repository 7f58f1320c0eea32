// A ground decal drawn into the targets of the chunk being baked: the decal's mesh is laid flat
// on the chunk (its x and y in cells through TransformationMatrix, height dropped) and its
// material blended over the layers by the texture's alpha and the object's opacity: colour into
// the first target, normal and roughness into the second, self-illumination (SI) into the third.
// MIRRORED mirrors the mesh in y; OUTSIDE keeps the decal off ground whose type is an inside one.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
__DEFSAM(BaseColorMap, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(NormalMap, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(RMMap, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(SIMap, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    mat4 TransformationMatrix; // mesh to cells: scale, rotation, position
    mat4 NonRotatedMatrix;
    mat4 RotateMatrix;
    vec4 ChunkData;            // origin x, y and side of the chunk's area in cells
    vec4 DecalBox;             // the mesh's extent and the object's scale
    vec4 ColorModifier;        // object colour and opacity
    vec4 UnpackCoef;
    vec4 DecalScaleOffset;     // texture coordinate scale (xy) and offset (zw)
    ivec4 InsideTypes[4];      // inside layers, four to a vector
    ivec4 InsideParams;        // x: how many
};
uniform sampler2D BaseColorMap;
uniform sampler2D NormalMap;
uniform sampler2D RMMap;
#ifdef SI
uniform sampler2D SIMap;
#endif
#ifdef OUTSIDE
uniform usampler2D TypesMap;
#endif

@pifdef VertexShader
in vec4 ATTR0; // position, normalised signed 16-bit
in vec2 ATTR6; // texture coordinates
out vec2 vTexCoord;
out vec2 vCell;
void main()
{
    vec3 local = ATTR0.xyz * (32767.0 * UnpackCoef.w) + UnpackCoef.xyz;
#ifdef MIRRORED
    local.y = -local.y;
#endif
    vec4 cell = vec4(local, 1.0) * TransformationMatrix;
    vCell = cell.xy;
    vTexCoord = ATTR6 * DecalScaleOffset.xy + DecalScaleOffset.zw;
    vec2 uv = (cell.xy - ChunkData.xy) / ChunkData.z;
    gl_Position = vec4(uv * 2.0 - 1.0, 0.5, 1.0);
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
in vec2 vCell;
out vec4 FO_COL0;
out vec4 FO_COL1;
out vec4 FO_COL2;
void main()
{
#ifdef OUTSIDE
    ivec2 size = textureSize(TypesMap, 0);
    int type = int(texelFetch(TypesMap, clamp(ivec2(floor(vCell)), ivec2(0), size - 1), 0).r);
    int inside = min(InsideParams.x, 16);
    for (int i = 0; i < inside; ++i)
        if (InsideTypes[i >> 2][i & 3] == type)
            discard;
#endif
    vec4 base = texture(BaseColorMap, vTexCoord) * ColorModifier;
    float a = clamp(base.a, 0.0, 1.0);
    if (a <= 0.0)
        discard;
    vec4 n = texture(NormalMap, vTexCoord);
    vec4 rm = texture(RMMap, vTexCoord);
    FO_COL0 = vec4(base.rgb, a);
    FO_COL1 = vec4(n.xy, rm.x, a);
#ifdef SI
    FO_COL2 = vec4(texture(SIMap, vTexCoord).r, 0.5, 0.0, a);
#else
    FO_COL2 = vec4(0.0);
#endif
}
@pendif
#endif
