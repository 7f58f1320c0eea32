// The glow of post-processing, over a full-screen quad:
// PASS_BRIGHT the bright part of tex0 (the scene), averaged over the 4 x 4 texels of the scene
//             that one texel of the smaller output covers;
// PASS_HBLUR  tex0 blurred along x with the kernel the renderer computes for the output's size
//             (HBlurOffsetsAndWeigths: two offset and weight pairs a vector, BlurData.w vectors);
// PASS_VBLUR  the same along y (VBlurOffsetsAndWeigths), tinted by BlurData.rgb.
// Every pass reads its inputs at the output pixel's place in the main view (SmaaParams.xy is one
// over the output's size), so inputs of any size line up.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
__DEFSAM(tex0, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    vec4 SmaaParams;
#if defined(PASS_BRIGHT)
    vec4 TexParams0;
#else
    vec4 BlurData;
#if defined(PASS_HBLUR)
    vec4 HBlurOffsetsAndWeigths[32];
#else
    vec4 VBlurOffsetsAndWeigths[32];
#endif
#endif
};
uniform sampler2D tex0;

// Display values above this glow; the rest adds nothing.
#define BLOOM_THRESHOLD 0.8

@pifdef VertexShader
in vec3 ATTR0;
void main()
{
    gl_Position = vec4(ATTR0.xy, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;

#if defined(PASS_BRIGHT)
void main()
{
    vec2 uv = gl_FragCoord.xy * SmaaParams.xy;
    // Four bilinear taps between texel pairs: the mean of the 4 x 4 block under the pixel.
    vec2 d = TexParams0.xy;
    vec3 c = texture(tex0, uv + vec2(-d.x, -d.y)).rgb + texture(tex0, uv + vec2(d.x, -d.y)).rgb +
             texture(tex0, uv + vec2(-d.x, d.y)).rgb + texture(tex0, uv + vec2(d.x, d.y)).rgb;
    c *= 0.25;
    float peak = max(max(c.r, c.g), c.b);
    // A soft knee: what lies above the threshold, in the pixel's own colour.
    float over = max(peak - BLOOM_THRESHOLD, 0.0);
    FO_COL0 = vec4(c * (over / max(peak, 1e-4)), 1.0);
}
#else
#if defined(PASS_HBLUR)
#define KERNEL HBlurOffsetsAndWeigths
#else
#define KERNEL VBlurOffsetsAndWeigths
#endif
vec3 Blur(vec2 uv, vec2 axis)
{
    vec3 sum = vec3(0.0);
    int n = min(int(BlurData.w), 32);
    for (int i = 0; i < n; ++i)
    {
        vec4 k = KERNEL[i];
        sum += texture(tex0, uv + axis * k.x).rgb * k.y + texture(tex0, uv + axis * k.z).rgb * k.w;
    }
    return sum;
}

void main()
{
    vec2 uv = gl_FragCoord.xy * SmaaParams.xy;
#if defined(PASS_HBLUR)
    FO_COL0 = vec4(Blur(uv, vec2(1.0, 0.0)), 1.0);
#else
    FO_COL0 = vec4(Blur(uv, vec2(0.0, 1.0)) * BlurData.rgb, 1.0);
#endif
}
#endif
@pendif
#endif
