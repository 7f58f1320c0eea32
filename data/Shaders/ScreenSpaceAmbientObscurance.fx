// Screen-space ambient obscurance in four passes over a full-screen quad:
// PASS_LINEARIZE_DEPTH  stored depth to linear view depth (ScreenToCamera.xy);
// PASS_DOWNSAMPLE_DEPTH one pyramid level from the level above (LodLevel), the nearest depth of
//                       each 2 x 2 block;
// PASS_SAO              the obscurance of every pixel from samples on a spiral around it, read
//                       at the pyramid level their distance asks for (HIGH, ULTRA: more);
// PASS_BILATERAL        a depth-aware blur along Axis. Results: obscurance in x, depth in y.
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
    vec4 ScreenToCamera;
    vec4 Viewport;
    vec4 ViewportReciprocal;
    int LodLevel;
    ivec4 Axis;
};
uniform sampler2D DepthMap;
uniform sampler2D LinearDepthMap;
uniform sampler2D OcclusionBuffer;

#if defined(ULTRA)
#define SAO_SAMPLES 24
#elif defined(HIGH)
#define SAO_SAMPLES 16
#else
#define SAO_SAMPLES 9
#endif

@pifdef VertexShader
in vec3 ATTR0;
void main()
{
    gl_Position = vec4(ATTR0.xy, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;

#if defined(PASS_LINEARIZE_DEPTH)
void main()
{
    float d = texelFetch(DepthMap, ivec2(gl_FragCoord.xy), 0).r;
    FO_COL0 = vec4(1.0 / max(ScreenToCamera.x * d + ScreenToCamera.y, 1e-7));
}
#elif defined(PASS_DOWNSAMPLE_DEPTH)
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy) * 2;
    float a = texelFetch(LinearDepthMap, t, LodLevel).r;
    float b = texelFetch(LinearDepthMap, t + ivec2(1, 0), LodLevel).r;
    float c = texelFetch(LinearDepthMap, t + ivec2(0, 1), LodLevel).r;
    float e = texelFetch(LinearDepthMap, t + ivec2(1, 1), LodLevel).r;
    FO_COL0 = vec4(min(min(a, b), min(c, e)));
}
#elif defined(PASS_SAO)
vec3 ViewPosition(ivec2 texel, int level)
{
    float z = texelFetch(LinearDepthMap, texel >> level, level).r;
    vec2 uv = (vec2(texel) + 0.5) * ViewportReciprocal.xy;
    // The image's rows run downwards; the camera's y points up.
    return vec3(vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0) * ScreenToCamera.zw * z, z);
}
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec3 c = ViewPosition(texel, 0);
    vec3 n = normalize(cross(dFdx(c), dFdy(c)));
    float radius = 1.0;
    float screenRadius = radius / max(c.z, 1e-3) * (Viewport.x + 1.0) * 0.5 / ScreenToCamera.z;
    float sum = 0.0;
    float spin = float((3 * texel.x ^ texel.y + texel.x * texel.y) * 10);
    for (int i = 0; i < SAO_SAMPLES; ++i)
    {
        float alpha = (float(i) + 0.5) / float(SAO_SAMPLES);
        float angle = alpha * 43.98 + spin;
        float h = screenRadius * alpha;
        int level = clamp(int(floor(log2(max(h, 1.0)))) - 3, 0, 4);
        ivec2 at = clamp(texel + ivec2(h * vec2(cos(angle), sin(angle))), ivec2(0), ivec2(Viewport.xy));
        vec3 v = ViewPosition(at, level) - c;
        float vv = dot(v, v);
        float vn = dot(v, n);
        sum += max(1.0 - vv / (radius * radius), 0.0) * max((vn - 0.01 * c.z) / (vv + 0.01), 0.0);
    }
    float ao = max(0.0, 1.0 - sum * 2.0 / float(SAO_SAMPLES));
    FO_COL0 = vec4(ao, c.z, 0.0, 1.0);
}
#elif defined(PASS_BILATERAL)
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec2 centre = texelFetch(OcclusionBuffer, texel, 0).rg;
    float sum = centre.x * 0.3;
    float weights = 0.3;
    for (int r = -3; r <= 3; ++r)
    {
        if (r == 0)
            continue;
        vec2 s = texelFetch(OcclusionBuffer, texel + Axis.xy * r, 0).rg;
        float w = 0.15 * max(0.0, 1.0 - abs(s.y - centre.y) * 4.0 / max(centre.y, 1e-3));
        sum += s.x * w;
        weights += w;
    }
    FO_COL0 = vec4(sum / weights, centre.y, 0.0, 1.0);
}
#endif
@pendif
#endif
