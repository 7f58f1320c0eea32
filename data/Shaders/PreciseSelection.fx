// Precise selection's copy pass (COPY_PICK): the id texel under the cursor, read from the
// multisampled id target at PickLocation (its first sample), written to a 1 x 1 target that a
// plain copy can then move into the CPU-readable texture.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
// The samples themselves, not the resolved copy.
__DEFSAM(SrcTex, TEX_MS = True;)
#else
uniform QX_GLOBALS_CB__
{
    ivec4 PickLocation;
};
uniform sampler2DMS SrcTex;

@pifdef VertexShader
in vec3 ATTR0;
void main()
{
    gl_Position = vec4(ATTR0.xy, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
void main()
{
#ifdef COPY_PICK
    FO_COL0 = texelFetch(SrcTex, PickLocation.xy, 0);
#else
    FO_COL0 = vec4(0.0);
#endif
}
@pendif
#endif
