// Block compression of a baked terrain chunk: each invocation encodes one 4x4 block of the bake
// targets and stores it as one texel of an integer block target, which the renderer copies into
// the chunk's BC texture. BC1 takes the colour target; BC4 the self-illumination (red) and height
// (green) of the third target; BC5 the normal (red, green) and roughness/metal (blue, alpha) of the
// second. The endpoint tables (bound at 7) give exact pairs for blocks of one value.
//
// Variants: COMPUTE (64 x 64 texels per group) or PIXEL (one block per fragment into FO_COL0 and
// FO_COL1), BC1 / BC4 / BC5, LOW_QUALITY (box endpoints) or HIGH_QUALITY (principal axis).
#include "Common.fxh"

#ifdef RENDER_STATE
__DEFCBUFFER TerrainBlockTables 7
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
#else
uniform QX_GLOBALS_CB__
{
    vec4 Rect; // texels of this level: left, top, right, bottom
    int Lod;
};

// E5[0..31], E6[32..95], then for each 8-bit value the 5-bit pair (b at 96, a at 352) and the
// 6-bit pair (b at 608, a at 864) whose two-thirds point is nearest it.
uniform TerrainBlockTables
{
    uvec4 BlockTables[280];
};

uint Table(int i)
{
    return BlockTables[i >> 2][i & 3];
}

#if defined(BC1)
uniform sampler2D UncompressedTextureRGB;
#elif defined(BC4)
uniform sampler2D UncompressedTextureSIH;
#else
uniform sampler2D UncompressedTextureNormalRM;
#endif

vec4 Fetch(ivec2 texel)
{
#if defined(BC1)
    return texelFetch(UncompressedTextureRGB, texel, Lod);
#elif defined(BC4)
    return texelFetch(UncompressedTextureSIH, texel, Lod);
#else
    return texelFetch(UncompressedTextureNormalRM, texel, Lod);
#endif
}

// ---- BC4: one channel, eight-value mode (first endpoint the larger)

uvec2 EncodeChannel(float values[16])
{
    float lo = 255.0, hi = 0.0;
    for (int i = 0; i < 16; ++i)
    {
        lo = min(lo, values[i]);
        hi = max(hi, values[i]);
    }
    uint r0 = uint(hi + 0.5), r1 = uint(lo + 0.5);
    uvec2 block = uvec2(r0 | (r1 << 8), 0u);
    if (r0 == r1)
        return block; // every index 0
    float span = float(r0) - float(r1);
    for (int i = 0; i < 16; ++i)
    {
        // Position from the low end in sevenths; 7 is r0 (index 0), 0 is r1 (index 1).
        int t = int(clamp((values[i] - float(r1)) / span * 7.0 + 0.5, 0.0, 7.0));
        uint index = t == 7 ? 0u : (t == 0 ? 1u : uint(8 - t));
        int bit = 16 + 3 * i;
        if (bit < 32)
        {
            block.x |= index << uint(bit);
            if (bit > 29)
                block.y |= index >> uint(32 - bit);
        }
        else
            block.y |= index << uint(bit - 32);
    }
    return block;
}

// ---- BC1: 5:6:5 endpoints, four-colour mode

uint Pack565(uvec3 c)
{
    return (c.r << 11) | (c.g << 5) | c.b;
}

vec3 Expand565(uint c)
{
    uint r = (c >> 11) & 31u, g = (c >> 5) & 63u, b = c & 31u;
    return vec3(float((r << 3) | (r >> 2)), float((g << 2) | (g >> 4)), float((b << 3) | (b >> 2)));
}

uvec3 Quantise(vec3 c)
{
    return uvec3(clamp(c * vec3(31.0, 63.0, 31.0) / 255.0 + 0.5, vec3(0.0), vec3(31.0, 63.0, 31.0)));
}

uvec2 EncodeColour(vec3 colours[16])
{
    vec3 lo = vec3(255.0), hi = vec3(0.0), mean = vec3(0.0);
    for (int i = 0; i < 16; ++i)
    {
        lo = min(lo, colours[i]);
        hi = max(hi, colours[i]);
        mean += colours[i];
    }
    mean /= 16.0;
    uint c0, c1;
    if (all(equal(lo, hi)))
    {
        // One colour: the pairs whose two-thirds point hits each channel exactly.
        uvec3 v = uvec3(lo + 0.5);
        uvec3 b = uvec3(Table(96 + int(v.r)), Table(608 + int(v.g)), Table(96 + int(v.b)));
        uvec3 a = uvec3(Table(352 + int(v.r)), Table(864 + int(v.g)), Table(352 + int(v.b)));
        c0 = Pack565(b);
        c1 = Pack565(a);
    }
    else
    {
        vec3 e0 = hi, e1 = lo;
#ifdef HIGH_QUALITY
        // The principal axis through the mean, its extremes as endpoints.
        mat3 cov = mat3(0.0);
        for (int i = 0; i < 16; ++i)
        {
            vec3 d = colours[i] - mean;
            cov += outerProduct(d, d);
        }
        vec3 axis = hi - lo;
        for (int k = 0; k < 6; ++k)
        {
            vec3 n = cov * axis;
            float l = length(n);
            axis = l > 1e-6 ? n / l : axis;
        }
        float tMin = 1e9, tMax = -1e9;
        for (int i = 0; i < 16; ++i)
        {
            float t = dot(colours[i] - mean, axis);
            tMin = min(tMin, t);
            tMax = max(tMax, t);
        }
        e0 = clamp(mean + axis * tMax, vec3(0.0), vec3(255.0));
        e1 = clamp(mean + axis * tMin, vec3(0.0), vec3(255.0));
#else
        // The box, inset by a sixteenth of its size.
        vec3 inset = (hi - lo) / 16.0;
        e0 = hi - inset;
        e1 = lo + inset;
#endif
        c0 = Pack565(Quantise(e0));
        c1 = Pack565(Quantise(e1));
    }
    if (c0 < c1)
    {
        uint t = c0;
        c0 = c1;
        c1 = t;
    }
    uvec2 block = uvec2(c0 | (c1 << 16), 0u);
    if (c0 == c1)
        return block;
    vec3 p0 = Expand565(c0), p1 = Expand565(c1);
    vec3 palette[4] = vec3[4](p0, p1, (2.0 * p0 + p1) / 3.0, (p0 + 2.0 * p1) / 3.0);
    for (int i = 0; i < 16; ++i)
    {
        uint best = 0u;
        float bestDistance = 1e20;
        for (uint k = 0u; k < 4u; ++k)
        {
            vec3 d = colours[i] - palette[k];
            float distance = dot(d, d);
            if (distance < bestDistance)
            {
                bestDistance = distance;
                best = k;
            }
        }
        block.y |= best << uint(2 * i);
    }
    return block;
}

// The block at block coordinates: x, y of the first block output, z, w of the second (BC4 and
// BC5 write two targets).
uvec4 EncodeBlock(ivec2 block, out uvec4 second)
{
    vec4 texels[16];
    for (int i = 0; i < 16; ++i)
        texels[i] = Fetch(block * 4 + ivec2(i & 3, i >> 2)) * 255.0;
    second = uvec4(0u);
#if defined(BC1)
    vec3 colours[16];
    for (int i = 0; i < 16; ++i)
        colours[i] = texels[i].rgb;
    return uvec4(EncodeColour(colours), 0u, 0u);
#else
    float a[16], b[16];
#if defined(BC4)
    // Height (green) into the first target, self-illumination (red) into the second.
    for (int i = 0; i < 16; ++i)
    {
        a[i] = texels[i].g;
        b[i] = texels[i].r;
    }
    second = uvec4(EncodeChannel(b), 0u, 0u);
    return uvec4(EncodeChannel(a), 0u, 0u);
#else
    // Normal (red, green) into the first, roughness and metal (blue, alpha) into the second.
    float c[16], d[16];
    for (int i = 0; i < 16; ++i)
    {
        a[i] = texels[i].r;
        b[i] = texels[i].g;
        c[i] = texels[i].b;
        d[i] = texels[i].a;
    }
    second = uvec4(EncodeChannel(c), EncodeChannel(d));
    return uvec4(EncodeChannel(a), EncodeChannel(b));
#endif
#endif
}

#ifdef COMPUTE
#if defined(BC1)
layout(rg32ui) uniform writeonly uimage2D CompressedTextureRGB;
#elif defined(BC4)
layout(rg32ui) uniform writeonly uimage2D CompressedTextureHeight;
layout(rg32ui) uniform writeonly uimage2D CompressedTextureSI;
#else
layout(rgba32ui) uniform writeonly uimage2D CompressedTextureNormal;
layout(rgba32ui) uniform writeonly uimage2D CompressedTextureRM;
#endif

@pifdef ComputeShader
layout(local_size_x = 16, local_size_y = 16) in;
void main()
{
    ivec2 block = ivec2(Rect.xy) / 4 + ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(block * 4, ivec2(Rect.zw))))
        return;
    uvec4 second;
    uvec4 first = EncodeBlock(block, second);
#if defined(BC1)
    imageStore(CompressedTextureRGB, block, first);
#elif defined(BC4)
    imageStore(CompressedTextureHeight, block, first);
    imageStore(CompressedTextureSI, block, second);
#else
    imageStore(CompressedTextureNormal, block, first);
    imageStore(CompressedTextureRM, block, second);
#endif
}
@pendif
#else
@pifdef VertexShader
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out uvec4 FO_COL0;
out uvec4 FO_COL1;
void main()
{
    uvec4 second;
    FO_COL0 = EncodeBlock(ivec2(gl_FragCoord.xy), second);
    FO_COL1 = second;
}
@pendif
#endif
#endif
