// One sun-shadow cascade into the whitebuffer, drawn over the cascade's screen rectangle
// (Viewport: half extent and centre in normalised device coordinates) at the stored depth
// DepthLinearization.w:
// PASS_MASKSTENCIL   at the cascade's far distance: pixels nearer than it take the stencil
//                    reference (set by the caller, 4 x the cascade's counter);
// PASS_MASKSTENCIL2  at its near distance: pixels nearer than that lose the mark;
// PASS_APPLYSHADOW   marked pixels compare their position in the light's map layer
//                    (ShadowParams.z) with the map, over PCF_SIZE x PCF_SIZE texels (rotated by
//                    the sine/cosine noise with SINCOSNOISE), and blend the result in with the
//                    cascade's fade weight (ShadowParams.xy against the view distance).
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH_WRITE = False;
CULL = None;
STENCIL = True;
#if defined(PASS_APPLYSHADOW)
DEPTH = False;
STENCIL_FUNC = Equal;
STENCIL_MASK = 252;
STENCIL_WRITE_MASK = 0;
STENCIL_FAIL = Keep;
STENCIL_DFAIL = Keep;
STENCIL_PASS = Keep;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
COLOR_MASK0 = 15;
#else
DEPTH = True;
STENCIL_FUNC = Always;
STENCIL_MASK = 255;
STENCIL_WRITE_MASK = 252;
STENCIL_FAIL = Keep;
STENCIL_DFAIL = Keep;
BLEND = False;
COLOR_MASK0 = 0;
#if defined(PASS_MASKSTENCIL)
DEPTH_FUNC = LessOrEqual;
STENCIL_PASS = Replace;
#else
DEPTH_FUNC = Less;
STENCIL_PASS = Zero;
#endif
#endif
#else

#ifndef PCF_SIZE
#define PCF_SIZE 1
#endif

uniform QX_GLOBALS_CB__
{
    mat4 LightViewProjectionPersp;
    vec4 DepthLinearization;
    vec4 ShadowParams;
    vec4 ShadowParams1;
    vec4 Viewport;
    // The render camera's rays through the rectangle's corners (min x, min y), (min x, max y),
    // (max x, min y), (max x, max y), each scaled to unit depth along the camera's forward axis.
    vec4 ScreenToWorld[4];
};
uniform sampler2D DepthMap;
// Depth-compared: 1 where the reference lies above (nearer the sun than) the stored depth.
uniform sampler2DArrayShadow ShadowMaps;
#ifdef SINCOSNOISE
uniform sampler2D SinCosNoiseMap;
#endif

@pifdef VertexShader
in vec3 ATTR0;
#if defined(PASS_APPLYSHADOW)
out vec3 vRay;
#endif
void main()
{
#if defined(PASS_APPLYSHADOW)
    // The rays are linear over the screen: the corners' blend is the pixel's ray.
    vec2 t = ATTR0.xy * 0.5 + 0.5;
    vRay = mix(mix(ScreenToWorld[0].xyz, ScreenToWorld[1].xyz, t.y), mix(ScreenToWorld[2].xyz, ScreenToWorld[3].xyz, t.y), t.x);
#endif
    // GL's clip depth runs from -1 to 1 onto the stored 0 to 1; y turned as DeviceClip turns it
    // (the rectangle is the camera's, y up; the device keeps rows top row first).
    vec2 p = ATTR0.xy * Viewport.xy + Viewport.zw;
    gl_Position = vec4(p.x, -p.y, DepthLinearization.w * 2.0 - 1.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
#if defined(PASS_APPLYSHADOW)
in vec3 vRay;
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    float d = texelFetch(DepthMap, texel, 0).r;
    // The pixel's distance along the camera's forward axis walks its ray from the camera.
    float distance = 1.0 / max(DepthLinearization.x * d + DepthLinearization.y, 1e-7);
    vec3 eye = (vec4(0.0, 0.0, 0.0, 1.0) * ViewInverse).xyz;
    vec4 world = vec4(eye + vRay * distance, 1.0);
    vec4 s = world * LightViewProjectionPersp;
    s.xyz /= s.w;
    float layer = ShadowParams.z;
    vec2 dx = vec2(ShadowParams1.z, 0.0), dy = vec2(0.0, ShadowParams1.z);
#ifdef SINCOSNOISE
    vec2 sc = texelFetch(SinCosNoiseMap, texel & 3, 0).rg * 2.0 - 1.0;
    dx = vec2(sc.y, sc.x) * ShadowParams1.z;
    dy = vec2(-sc.x, sc.y) * ShadowParams1.z;
#endif
    float lit = 0.0;
    const float bias = 0.0005;
    for (int j = 0; j < PCF_SIZE; ++j)
        for (int i = 0; i < PCF_SIZE; ++i)
        {
            vec2 o = (vec2(i, j) - float(PCF_SIZE - 1) * 0.5);
            // Nearer the sun is larger: the pixel is lit unless a caster lies above it.
            lit += texture(ShadowMaps, vec4(s.xy + o.x * dx + o.y * dy, layer, s.z + bias));
        }
    lit /= float(PCF_SIZE * PCF_SIZE);
    float weight = clamp(distance * ShadowParams.x + ShadowParams.y, 0.0, 1.0);
    FO_COL0 = vec4(lit, lit, lit, weight);
}
#else
void main()
{
    FO_COL0 = vec4(0.0);
}
#endif
@pendif
#endif
