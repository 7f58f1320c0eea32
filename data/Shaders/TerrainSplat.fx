// Blends the material textures of the layers used in a chunk through their coverage masks: the
// colour into the first target, the normal's x and y with roughness and metal into the second,
// self-illumination and height into the third. Layer textures repeat SplatParams.y texels per
// cell of ground; the masks cover the chunk's area widened by the skirt.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
// Layer textures tile across the chunk; the units keep whatever address mode the last effect set.
__DEFSAM(BaseColorMaps, FILTER = Trilinear; WRAP_S = Repeat; WRAP_T = Repeat;)
__DEFSAM(RMMaps, FILTER = Trilinear; WRAP_S = Repeat; WRAP_T = Repeat;)
__DEFSAM(NormalMaps, FILTER = Trilinear; WRAP_S = Repeat; WRAP_T = Repeat;)
__DEFSAM(SplatMaps, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    vec4 ChunkData;     // origin x, y and side of the chunk's area in cells; 1 / texels
    vec4 Rect;          // dirty rectangle in cells
    ivec4 SplatParams;  // chunk size, texels per cell, type-map width, layer count
    ivec4 ActiveTextures; // layers 0 to 127 drawn into the masks, one bit each
    float ForcedSkirtExtension;
};
uniform sampler2DArray BaseColorMaps;
uniform sampler2DArray RMMaps;
uniform sampler2DArray NormalMaps;
uniform sampler2DArray SplatMaps;

@pifdef VertexShader
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
out vec4 FO_COL1;
out vec4 FO_COL2;

void main()
{
    vec2 cell = ChunkData.xy + gl_FragCoord.xy / float(SplatParams.x) * ChunkData.z;
    if (any(lessThan(cell, Rect.xy)) || any(greaterThan(cell, Rect.zw)))
        discard;
    float a = ForcedSkirtExtension;
    vec2 maskUV = (cell - (ChunkData.xy - a)) / (ChunkData.z + 2.0 * a);
    float layerWidth = float(max(textureSize(BaseColorMaps, 0).x, 1));
    vec2 uv = cell * float(SplatParams.y) / layerWidth;
    vec3 colour = vec3(0.0);
    vec4 normalRM = vec4(0.0);
    float total = 0.0;
    int layers = min(SplatParams.w, 128);
    for (int layer = 0; layer < layers; ++layer)
    {
        if (((ActiveTextures[layer >> 5] >> (layer & 31)) & 1) == 0)
            continue;
        float w = texture(SplatMaps, vec3(maskUV, float(layer))).r;
        if (w <= 0.0)
            continue;
        colour += w * texture(BaseColorMaps, vec3(uv, float(layer))).rgb;
        vec4 rm = texture(RMMaps, vec3(uv, float(layer)));
        vec4 n = texture(NormalMaps, vec3(uv, float(layer)));
        normalRM += w * vec4(n.xy, rm.x, rm.y);
        total += w;
    }
    if (total > 0.0)
    {
        colour /= total;
        normalRM /= total;
    }
    else
    {
        colour = vec3(0.5);
        normalRM = vec4(0.5, 0.5, 0.8, 0.0);
    }
    FO_COL0 = vec4(colour, 1.0);
    FO_COL1 = normalRM;
    FO_COL2 = vec4(0.0, 0.5, 0.0, 1.0);
}
@pendif
#endif
