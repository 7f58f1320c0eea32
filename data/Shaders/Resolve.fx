// Resolves a multisampled depth target into a single-sample one: the nearest sample of each
// pixel (reverse depth: the largest value). The source comes on unit 0.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = Always;
DEPTH_WRITE = True;
STENCIL = False;
CULL = None;
BLEND = False;
COLOR_MASK0 = 0;
#else
uniform QX_GLOBALS_CB__
{
    int SampleCount;
};
uniform sampler2DMS Source;

@pifdef VertexShader
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    float depth = 0.0;
    for (int i = 0; i < SampleCount; ++i)
        depth = max(depth, texelFetch(Source, texel, i).r);
    gl_FragDepth = depth;
    FO_COL0 = vec4(depth);
}
@pendif
#endif
