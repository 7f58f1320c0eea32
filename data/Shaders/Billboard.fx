// Code-drawn quads that face the screen (labels, progress bars): the vertices are offsets in
// normalised device units around "position", which is already projected.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = False;
CULL = None;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
__DEFSAM(image, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    vec4 position;
    vec4 color;
};
uniform sampler2D image;

@pifdef VertexShader
in vec3 ATTR0; // offset
in vec2 ATTR6; // texture coordinates
out vec2 vTexCoord;
void main()
{
    vTexCoord = ATTR6;
    // "position" is projected with the camera's matrices (y up): drawn as the device draws.
    gl_Position = DeviceClip(vec4(position.xy + ATTR0.xy, position.z, 1.0));
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
out vec4 FO_COL0;
void main()
{
    FO_COL0 = texture(image, vTexCoord) * color;
}
@pendif
#endif
