// The bar under the frame-rate counter: over the unit square, the part left of Bar.x is the
// shorter of the CPU and GPU frame times relative to the longer; its colour says which one is
// longer (Bar.y 1: the CPU). Both times 0 make no ratio: the bar stays dark.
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
    mat4 WorldViewProjection;
    vec4 Bar;
};

@pifdef VertexShader
in vec2 ATTR0; // corner of the unit square
out vec2 vUnit;
void main()
{
    vUnit = ATTR0 * 32767.0;
    gl_Position = vec4(vUnit, 0.0, 1.0) * WorldViewProjection;
    // The device keeps image rows top-down: the matrix's upward y points at the first row.
    gl_Position.y = -gl_Position.y;
}
@pendif

@pifdef FragmentShader
in vec2 vUnit;
out vec4 FO_COL0;
void main()
{
    float fRatio = Bar.x == Bar.x ? clamp(Bar.x, 0.0, 1.0) : 0.0; // 0/0 gives no ratio
    vec3 longer = Bar.y > 0.5 ? vec3(1.0, 0.55, 0.1) : vec3(0.2, 0.6, 1.0);
    FO_COL0 = vec4(vUnit.x <= fRatio ? vec3(0.85) : longer * 0.6, 1.0);
}
@pendif
#endif
