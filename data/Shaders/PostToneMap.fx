// The end of the post-processing chain, over a full-screen quad:
// PASS_COMBINE the glow of two sizes added to the scene (tex0): the near glow (tex1) read through
//              a tent of four taps a texel apart, which smooths its blocks, and the wide one (tex2);
// otherwise     the highlights of the scene (tex0) rolled off toward white: display values up to
//               the knee stay as they are, brighter ones approach 1 without clipping.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
__DEFSAM(tex0, FILTER = Nearest; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(tex1, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(tex2, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    vec4 SmaaParams;
#if defined(PASS_COMBINE)
    vec4 TexParams1;
#endif
};
uniform sampler2D tex0;
#if defined(PASS_COMBINE)
uniform sampler2D tex1;
uniform sampler2D tex2;
#endif

#define TONEMAP_KNEE 0.7
// How much of each glow size reaches the image.
#define GLOW_NEAR 0.6
#define GLOW_WIDE 0.5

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
    vec2 uv = gl_FragCoord.xy * SmaaParams.xy;
    vec3 c = texelFetch(tex0, ivec2(gl_FragCoord.xy), 0).rgb;
#if defined(PASS_COMBINE)
    vec2 d = TexParams1.xy;
    vec3 near = texture(tex1, uv + vec2(-d.x, -d.y)).rgb + texture(tex1, uv + vec2(d.x, -d.y)).rgb +
                texture(tex1, uv + vec2(-d.x, d.y)).rgb + texture(tex1, uv + vec2(d.x, d.y)).rgb;
    c += near * (0.25 * GLOW_NEAR) + texture(tex2, uv).rgb * GLOW_WIDE;
#else
    vec3 over = max(c - TONEMAP_KNEE, vec3(0.0));
    c = min(c, vec3(TONEMAP_KNEE)) + (1.0 - TONEMAP_KNEE) * (1.0 - exp(-over / (1.0 - TONEMAP_KNEE)));
#endif
    FO_COL0 = vec4(c, 1.0);
}
@pendif
#endif
