// One level of the terrain normal map from the level above over a rectangle of top-level cells:
// the four source normals averaged and renormalised. NormalMapInfo: source kind (0 the normal
// map, 1 a scratch level), map width, source level, level above the one drawn.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
__DEFSAM(NormalMap, FILTER = Nearest; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    ivec4 Rect;
    ivec4 NormalMapInfo;
};
uniform sampler2D NormalMap;

@pifdef VertexShader
void main()
{
    int level = NormalMapInfo.w + 1;
    float side = float(max(NormalMapInfo.y >> level, 1));
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 lo = vec2(Rect.xy >> ivec2(level));
    vec2 hi = vec2((Rect.zw >> ivec2(level)) + 1);
    gl_Position = vec4(mix(lo, hi, corner) / side * 2.0 - 1.0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
vec3 Fetch(ivec2 t)
{
    ivec2 size = textureSize(NormalMap, NormalMapInfo.z);
    vec2 xy = texelFetch(NormalMap, clamp(t, ivec2(0), size - 1), NormalMapInfo.z).rg * 2.0 - 1.0;
    return vec3(xy, sqrt(max(1.0 - dot(xy, xy), 0.0)));
}
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy) * 2;
    vec3 n = normalize(Fetch(t) + Fetch(t + ivec2(1, 0)) + Fetch(t + ivec2(0, 1)) + Fetch(t + ivec2(1, 1)));
    FO_COL0 = vec4(n.xy * 0.5 + 0.5, 0.0, 1.0);
}
@pendif
#endif
