// A ground decal drawn into the targets of the chunk being baked. The mesh gives the footprint:
// laid on the chunk through TransformationMatrix, its height dropped, so a decal tilted with the
// ground covers the cells under it. The texture is projected from the decal's box: a texel's cell
// goes back through NonRotatedMatrix (position, scale) and RotateMatrix into the box, whose size
// DecalBox holds (xyz, in mesh units; w the scale). Outside the box nothing is drawn. A mesh without
// a box keeps its own texture coordinates.
// Only the channels a decal owns are blended, by the texture's alpha and the object's opacity:
// colour into the first target, normal and roughness into the second, self-illumination (SI) into
// the red of the third. The alphas (metal in the second target) and the height stay the ground's.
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
COLOR_MASK0 = 7;
COLOR_MASK1 = 7;
#ifdef SI
COLOR_MASK2 = 1;
#else
COLOR_MASK2 = 0;
#endif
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
    vec4 DecalBox;             // the box size in mesh units (xyz) and the object's scale (w)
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
    vTexCoord = ATTR6;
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
    vec2 texCoord = vTexCoord;
    if (DecalBox.x > 0.0 && DecalBox.y > 0.0 && DecalBox.w > 0.0)
    {
        // Back into the box: the cell less the decal's place over its scale, turned back
        // (RotateMatrix is orthonormal, so its transpose undoes it). The ground point is taken on
        // the decal's own plane, found along z, so a tilted decal keeps its proportions.
        vec2 origin = (vec4(0.0, 0.0, 0.0, 1.0) * NonRotatedMatrix).xy;
        vec2 q = (vCell - origin) / DecalBox.w;
        vec3 normal = (vec4(0.0, 0.0, 1.0, 0.0) * RotateMatrix).xyz;
        float z = abs(normal.z) > 1e-4 ? -dot(q, normal.xy) / normal.z : 0.0;
        vec3 box = (RotateMatrix * vec4(q, z, 0.0)).xyz;
#ifdef MIRRORED
        box.y = -box.y;
#endif
        texCoord = box.xy / DecalBox.xy + 0.5;
        if (any(lessThan(texCoord, vec2(0.0))) || any(greaterThan(texCoord, vec2(1.0))))
            discard;
    }
    texCoord = texCoord * DecalScaleOffset.xy + DecalScaleOffset.zw;
    vec4 base = texture(BaseColorMap, texCoord) * ColorModifier;
    float a = clamp(base.a, 0.0, 1.0);
    if (a <= 0.0)
        discard;
    vec4 n = texture(NormalMap, texCoord);
    vec4 rm = texture(RMMap, texCoord);
    FO_COL0 = vec4(base.rgb, a);
    FO_COL1 = vec4(n.xy, rm.x, a);
#ifdef SI
    FO_COL2 = vec4(texture(SIMap, texCoord).r, 0.0, 0.0, a);
#else
    FO_COL2 = vec4(0.0);
#endif
}
@pendif
#endif
