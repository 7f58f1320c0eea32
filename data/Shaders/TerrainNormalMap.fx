// The terrain normal map's top level over a rectangle of cells: each texel's normal from the
// height differences of its four neighbours, its x and y kept as 0.5 n + 0.5 (z follows from
// them). NormalMapInfo: cell size in height units, map width, then unused.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
__DEFSAM(HeightMap, FILTER = Nearest; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    ivec4 Rect;          // cells x0, y0, x1, y1 (inclusive)
    ivec4 NormalMapInfo;
};
uniform usampler2D HeightMap; // 16-bit heights in world units

@pifdef VertexShader
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 lo = vec2(Rect.xy);
    vec2 hi = vec2(Rect.zw) + 1.0;
    vec2 p = mix(lo, hi, corner) / float(max(NormalMapInfo.y, 1));
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
float Height(ivec2 t)
{
    ivec2 size = textureSize(HeightMap, 0);
    return float(texelFetch(HeightMap, clamp(t, ivec2(0), size - 1), 0).r);
}
void main()
{
    ivec2 t = ivec2(gl_FragCoord.xy);
    float dx = Height(t - ivec2(1, 0)) - Height(t + ivec2(1, 0));
    float dy = Height(t - ivec2(0, 1)) - Height(t + ivec2(0, 1));
    vec3 n = normalize(vec3(dx, dy, 2.0 * float(NormalMapInfo.x)));
    FO_COL0 = vec4(n.xy * 0.5 + 0.5, 0.0, 1.0);
}
@pendif
#endif
