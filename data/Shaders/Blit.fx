// Copies (and scales) a rectangle of a texture level into the bound target: a 4-vertex strip
// without vertex buffer covers the target; the source comes on unit 0.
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
    vec4 tc_remap; // source rectangle: size, then origin, in texture units
    vec2 lod;      // x: the source level
};
uniform sampler2D Source;

@pifdef VertexShader
out vec2 vTexCoord;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vTexCoord = corner * tc_remap.xy + tc_remap.zw;
    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
out vec4 FO_COL0;
void main()
{
    FO_COL0 = textureLod(Source, vTexCoord, lod.x);
}
@pendif
#endif
