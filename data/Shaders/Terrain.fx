// Terrain nodes into the G-buffer (PASS_DEFER) or the shadow map (PASS_SHADOW). One shared grid
// mesh per level of detail: vertex (c - 1, r - 1, z) with z = -300 on the outer ring (the
// skirt); World scales it to the node and the height map lifts it. Colour, normal and material
// come from the node's chunk (CHUNK_PART: one quadrant of the parent's chunk); a node whose
// chunk has no textures yet (ChunkData.x = 0) blends the layer textures by the type map itself.
#include "Common.fxh"
#include "GBuffer.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = True;
#ifndef PASS_SHADOW
// Skirts hang below the edges: both faces. The shadow pass culls as the terrain's bias class asks.
CULL = None;
#endif
BLEND = False;
__DEFSAM(HeightMap, FILTER = Nearest; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(NormalMap, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(TypesMap, FILTER = Nearest; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(BaseColorMaps, FILTER = Trilinear; WRAP_S = Repeat; WRAP_T = Repeat;)
__DEFSAM(ChunkColor, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(ChunkNormal, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(ChunkRM, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(ChunkNormalRM, FILTER = Trilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else

uniform QX_GLOBALS_CB__
{
    mat4 World;
    vec4 RenderParams; // 1 / mesh span, mesh scale, node x, node y
    vec4 ChunkData;    // x: the chunk has textures; y: fallback layer count; z: cells per layer tile
    float TexturesSize;
    float ParentSkirtSize;
    float HeightScale;
    int Part;
};
uniform usampler2D HeightMap; // 16-bit heights in world units

@pifdef VertexShader
in vec4 ATTR0; // grid position; z is 0 inside and the skirt depth on the outer ring
out vec2 vCell;
out vec2 vChunkUV;
void main()
{
    vec2 cell = ATTR0.xy * RenderParams.y + RenderParams.zw;
    ivec2 size = textureSize(HeightMap, 0);
    ivec2 t = clamp(ivec2(floor(cell + 0.5)), ivec2(0), size - 1);
    float h = float(texelFetch(HeightMap, t, 0).r);
    vec4 world = vec4(ATTR0.xy, ATTR0.z + h, 1.0) * World;
    vCell = cell;
#ifdef CHUNK_PART
    // The quadrant inside the parent's chunk, whose texels also cover the parent's skirt.
    vec2 quadrant = vec2(float((Part - 1) & 1), float((Part - 1) >> 1)) * 0.5;
    vec2 inNode = ATTR0.xy * RenderParams.x * 0.5 + quadrant;
    float span = 1.0 / ParentSkirtSize - 2.0;
    vChunkUV = (inNode * span + 1.0) * ParentSkirtSize;
#else
    vChunkUV = (ATTR0.xy + 1.0) * RenderParams.x;
#endif
#ifdef PASS_SHADOW
    // Through the cascade's light matrices; the shadow map keeps the mesh casters' rows: only
    // the depth is reversed.
    vec4 clip = world * ShadowViewProjection;
    gl_Position = vec4(clip.xy, clip.w - 2.0 * clip.z, clip.w);
#else
    vec4 clip = world * ViewProjection;
    gl_Position = DeviceClip(clip);
#endif
}
@pendif

@pifdef FragmentShader
#ifdef PASS_SHADOW
void main()
{
}
#else
uniform sampler2D NormalMap;
uniform usampler2D TypesMap;
uniform sampler2DArray BaseColorMaps;
#ifdef COMPRESSED
uniform sampler2D ChunkColor;
uniform sampler2D ChunkNormal;
uniform sampler2D ChunkRM;
#else
uniform sampler2D ChunkColor;
uniform sampler2D ChunkNormalRM;
#endif
in vec2 vCell;
in vec2 vChunkUV;
out vec4 FO_COL0;
out vec4 FO_COL1;
out vec4 FO_COL2;

vec3 DecodeXY(vec2 e)
{
    vec2 xy = e * 2.0 - 1.0;
    return vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
}

// The layer colour of one type cell.
vec3 LayerColor(ivec2 cell, vec2 uv)
{
    ivec2 size = textureSize(TypesMap, 0);
    uint type = texelFetch(TypesMap, clamp(cell, ivec2(0), size - 1), 0).r;
    float layer = min(float(type), max(ChunkData.y - 1.0, 0.0));
    return texture(BaseColorMaps, vec3(uv, layer)).rgb;
}

void main()
{
    vec3 normal = DecodeXY(texture(NormalMap, (vCell + 0.5) * TexturesSize).rg);
    vec3 base;
    vec2 rm = vec2(0.85, 0.0);
    if (ChunkData.x > 0.5)
    {
#ifdef COMPRESSED
        base = texture(ChunkColor, vChunkUV).rgb;
        rm = texture(ChunkRM, vChunkUV).rg;
#else
        base = texture(ChunkColor, vChunkUV).rgb;
        rm = texture(ChunkNormalRM, vChunkUV).ba;
#endif
    }
    else
    {
        // Type cells blended across their borders.
        vec2 uv = vCell / max(ChunkData.z, 1.0);
        vec2 p = vCell - 0.5;
        ivec2 c = ivec2(floor(p));
        vec2 f = fract(p);
        vec3 a = mix(LayerColor(c, uv), LayerColor(c + ivec2(1, 0), uv), f.x);
        vec3 b = mix(LayerColor(c + ivec2(0, 1), uv), LayerColor(c + ivec2(1, 1), uv), f.x);
        base = mix(a, b, f.y);
    }
    FO_COL0 = EncodeGBufferNormal(normal);
    FO_COL1 = vec4(base, 1.0);
    FO_COL2 = vec4(rm.x, rm.y, 1.0, 1.0);
}
#endif
@pendif
#endif
