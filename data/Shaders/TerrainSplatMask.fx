// Coverage masks of up to three terrain layers for the chunk being baked: each target receives,
// for its layer, how much of the ground around the texel is of that layer's type. A layer
// without blur radius blends between the four nearest type cells; a layer with radius r (cells,
// bound at 6) weighs every cell within r + 1 by a cone falling from the texel, so its borders
// fade over about 2r + 1 cells. The targets cover the node's extended area widened by the skirt
// (the largest radius); texels outside the dirty rectangle are left alone.
#include "Common.fxh"

#ifdef RENDER_STATE
__DEFCBUFFER TerrainLayers 6
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
#else
uniform QX_GLOBALS_CB__
{
    vec4 ChunkData; // origin x, y and side of the masked area in cells; texels per cell scale
    vec4 Rect;      // dirty rectangle in cells: min x, min y, max x, max y
    ivec4 Indices;  // layer of each target, -1 for none
    int Scale;
    int SplatMapSize;
};
uniform usampler2D TypesMap;

// Blur radius of every layer, four to a vector.
uniform TerrainLayers
{
    vec4 LayerBlur[64];
};

// Radii past this many cells are cut: the window is walked cell by cell.
const int nMaxBlur = 24;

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

float Coverage(ivec2 base, vec2 f, int layer)
{
    if (layer < 0)
        return 0.0;
    ivec2 size = textureSize(TypesMap, 0);
    float c[4];
    for (int i = 0; i < 4; ++i)
    {
        ivec2 cell = clamp(base + ivec2(i & 1, i >> 1), ivec2(0), size - 1);
        c[i] = int(texelFetch(TypesMap, cell, 0).r) == layer ? 1.0 : 0.0;
    }
    return mix(mix(c[0], c[1], f.x), mix(c[2], c[3], f.x), f.y);
}

float Radius(int layer)
{
    return layer < 0 ? 0.0 : clamp(LayerBlur[layer >> 2][layer & 3], 0.0, float(nMaxBlur));
}

// The cone-weighted share of the layer's cells around the point.
vec3 Softened(vec2 cell, ivec3 layers, vec3 radii)
{
    ivec2 size = textureSize(TypesMap, 0);
    int reach = int(ceil(max(radii.x, max(radii.y, radii.z)))) + 1;
    ivec2 centre = ivec2(floor(cell));
    vec3 sum = vec3(0.0), total = vec3(0.0);
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
        {
            ivec2 c = centre + ivec2(dx, dy);
            float d = length(vec2(c) + 0.5 - cell);
            vec3 w = max(radii + 1.0 - vec3(d), vec3(0.0));
            int type = int(texelFetch(TypesMap, clamp(c, ivec2(0), size - 1), 0).r);
            total += w;
            sum += w * vec3(equal(ivec3(type), layers));
        }
    return sum / max(total, vec3(1e-6));
}

void main()
{
    vec2 cell = ChunkData.xy + gl_FragCoord.xy / float(SplatMapSize) * ChunkData.z;
    if (any(lessThan(cell, Rect.xy)) || any(greaterThan(cell, Rect.zw)))
        discard;
    // Cell centres sit at half-cell offsets.
    vec2 p = cell - 0.5;
    ivec2 base = ivec2(floor(p));
    vec2 f = p - floor(p);
    vec3 sharp = vec3(Coverage(base, f, Indices.x), Coverage(base, f, Indices.y), Coverage(base, f, Indices.z));
    vec3 radii = vec3(Radius(Indices.x), Radius(Indices.y), Radius(Indices.z));
    vec3 soft = any(greaterThan(radii, vec3(0.0))) ? Softened(cell, Indices.xyz, radii) : sharp;
    // A target without layer stays empty; a layer without radius keeps its sharp border.
    vec3 mask = mix(sharp, soft, vec3(greaterThan(radii, vec3(0.0))));
    mask *= vec3(greaterThanEqual(Indices.xyz, ivec3(0)));
    FO_COL0 = vec4(mask.x);
    FO_COL1 = vec4(mask.y);
    FO_COL2 = vec4(mask.z);
}
@pendif
#endif
