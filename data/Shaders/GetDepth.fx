// Delivers the depth of one texel: a single point whose texture coordinate names the texel is
// drawn into a 1 x 1 R32F target; the value comes from "tex".
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
#else
uniform sampler2D tex;

@pifdef VertexShader
in vec2 ATTR6; // the texel's texture coordinate
out vec2 vTexCoord;
void main()
{
    vTexCoord = ATTR6;
    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
    gl_PointSize = 1.0;
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
out vec4 FO_COL0;
void main()
{
    FO_COL0 = vec4(textureLod(tex, vTexCoord, 0.0).r, 0.0, 0.0, 0.0);
}
@pendif
#endif
