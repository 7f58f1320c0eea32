// The frame-rate counter's glyphs: rectangles over a small grid whose vertices are pixel offsets
// inside a 14 x 24 cell (signed normalised 16-bit, so scaled back to integers here). The matrix
// places the cell's corner on the screen; the backdrop pass draws the same glyph a little larger
// in black.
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
    vec4 color_param;
};

@pifdef VertexShader
in vec2 ATTR0; // pixel offset in the cell
void main()
{
    gl_Position = vec4(ATTR0 * 32767.0, 0.0, 1.0) * WorldViewProjection;
    // The device keeps image rows top-down: the matrix's upward y points at the first row.
    gl_Position.y = -gl_Position.y;
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
void main()
{
    FO_COL0 = vec4(color_param.rgb, 1.0);
}
@pendif
#endif
