// Coverage masks of up to three terrain layers for the chunk being baked: each target receives,
// for its layer, how much of the ground around the texel is of that layer's type, blended
// between the four nearest type cells so that layer borders are soft. The targets cover the
// node's extended area widened by the skirt; texels outside the dirty rectangle are left alone.
#include "Common.fxh"

#ifdef RENDER_STATE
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

void main()
{
    vec2 cell = ChunkData.xy + gl_FragCoord.xy / float(SplatMapSize) * ChunkData.z;
    if (any(lessThan(cell, Rect.xy)) || any(greaterThan(cell, Rect.zw)))
        discard;
    // Cell centres sit at half-cell offsets.
    vec2 p = cell - 0.5;
    ivec2 base = ivec2(floor(p));
    vec2 f = p - floor(p);
    FO_COL0 = vec4(Coverage(base, f, Indices.x));
    FO_COL1 = vec4(Coverage(base, f, Indices.y));
    FO_COL2 = vec4(Coverage(base, f, Indices.z));
}
@pendif
#endif
