// The UI layer: quads and lines of the draw stream, already in clip units (y grows downwards
// from the first row, as this device keeps image rows), sampled from the UI atlas or their own
// texture, times the vertex colour, desaturated and brought to the display gamma.
//   |UI               quads and plain lines (tex1)
//   |UI|ANTIALIASING  antialiased lines: six vertices a line, each carrying the quad's width r
//                     and length L + r in pixels; the corner comes from the vertex's place in
//                     the batch (SrcRect.x = the batch's first vertex)
//   |YUV              video frames from three planes (tex_Y, tex_Cb, tex_Cr)
// Shader modifiers add their own defines after |UI and read tex2..tex4, UserParams, DestRect,
// SrcRect and Time.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = True;
BLEND_SRC = SrcAlpha;
__DEFSAM(tex1, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(tex_Y, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(tex_Cb, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(tex_Cr, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    vec4 UILGamma;
    vec4 UserParams;
    vec4 DestRect;
    vec4 SrcRect;
    vec4 Time;
};
#ifdef YUV
uniform sampler2D tex_Y;
uniform sampler2D tex_Cb;
uniform sampler2D tex_Cr;
#else
uniform sampler2D tex1;
uniform sampler2D tex2;
uniform sampler2D tex3;
uniform sampler2D tex4;
#endif

@pifdef VertexShader
in vec2 ATTR0; // clip position
in vec2 ATTR6; // texture coordinates (antialiased lines: r, L + r)
in float ATTR7; // desaturation 0..1
in vec4 ATTR4; // colour
out vec2 vTexCoord;
out vec4 vColor;
out float vDesaturation;
#ifdef ANTIALIASING
out vec2 vLocal; // pixels across and along the line's quad
#endif
void main()
{
    gl_Position = vec4(ATTR0, 0.0, 1.0);
    vTexCoord = ATTR6;
    vColor = ATTR4;
    vDesaturation = ATTR7;
#ifdef ANTIALIASING
    // Corners in the order the lines are written: (0, +), (0, -), (1, +), (0, -), (1, +), (1, -).
    int k = (gl_VertexID - int(SrcRect.x)) % 6;
    float along = (k == 2 || k == 4 || k == 5) ? 1.0 : 0.0;
    float across = (k == 1 || k == 3 || k == 5) ? 0.0 : 1.0;
    vLocal = vec2(across * ATTR6.x, along * ATTR6.y);
#endif
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
in vec4 vColor;
in float vDesaturation;
#ifdef ANTIALIASING
in vec2 vLocal;
#endif
out vec4 FO_COL0;

vec3 Finish(vec3 c)
{
    float grey = dot(c, vec3(0.299, 0.587, 0.114));
    c = mix(c, vec3(grey), clamp(vDesaturation, 0.0, 1.0));
    float g = UILGamma.x > 0.0 ? UILGamma.x : 1.0;
    return pow(max(c, vec3(0.0)), vec3(1.0 / g));
}

void main()
{
#if defined(YUV)
    float y = texture(tex_Y, vTexCoord).r;
    float cb = texture(tex_Cb, vTexCoord).r - 0.5;
    float cr = texture(tex_Cr, vTexCoord).r - 0.5;
    vec3 rgb = vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb);
    FO_COL0 = vec4(Finish(rgb * vColor.rgb), vColor.a);
#elif defined(ANTIALIASING)
    // One pixel of falloff inside every edge of the quad.
    vec2 size = vTexCoord;
    vec2 edge = min(vLocal, size - vLocal);
    float coverage = clamp(min(edge.x, edge.y), 0.0, 1.0);
    vec4 c = texture(tex1, vec2(0.0)) * vColor;
    FO_COL0 = vec4(Finish(c.rgb), c.a * coverage);
#else
    vec4 c = texture(tex1, vTexCoord) * vColor;
    FO_COL0 = vec4(Finish(c.rgb), c.a);
#endif
}
@pendif
#endif
