// The visible depth range in 16 x 16 tiles, run as compute: STEP_INITIAL reads the depth buffer
// (DepthMap), STEP_REDUCE the previous step (ReductionMap). Each output texel holds the smallest
// depth of its tile in x and the largest in y. InputMapSize.xy is the last valid texel of the
// input; threads past it read the edge texel, which changes neither extreme.
#include "Common.fxh"

#ifdef RENDER_STATE
#else

uniform QX_GLOBALS_CB__
{
    ivec4 InputMapSize;
};
#ifdef STEP_INITIAL
uniform sampler2D DepthMap;
#else
uniform sampler2D ReductionMap;
#endif
layout(rg16f) writeonly uniform image2D OutputMap;

@pifdef ComputeShader
layout(local_size_x = 16, local_size_y = 16) in;
shared vec2 s_aRange[256];
void main()
{
    ivec2 t = min(ivec2(gl_GlobalInvocationID.xy), InputMapSize.xy);
#ifdef STEP_INITIAL
    float d = texelFetch(DepthMap, t, 0).r;
    vec2 r = vec2(d);
#else
    vec2 r = texelFetch(ReductionMap, t, 0).rg;
#endif
    uint i = gl_LocalInvocationIndex;
    s_aRange[i] = r;
    barrier();
    for (uint n = 128u; n > 0u; n >>= 1)
    {
        if (i < n)
        {
            vec2 a = s_aRange[i], b = s_aRange[i + n];
            s_aRange[i] = vec2(min(a.x, b.x), max(a.y, b.y));
        }
        barrier();
    }
    if (i == 0u)
        imageStore(OutputMap, ivec2(gl_WorkGroupID.xy), vec4(s_aRange[0], 0.0, 0.0));
}
@pendif
#endif
