// Immediate drawing: positions (with a colour and texture coordinates when DIFFUSE and TEX0 say
// so) through WorldViewProjection, or already in normalised device units with PPSPACE. The CLR_
// and ALPHA_ defines pick where colour and alpha come from: the texture, the vertex colour or
// their product; the other sources show the texture as it is. Depth comparison, depth writes,
// blending and culling are set by the drawer after this block.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = False;
CULL = None;
BLEND = True;
BLEND_SRC = SrcAlpha;
BLEND_DST = InvSrcAlpha;
__DEFSAM(DiffuseMap, FILTER = Bilinear; WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    mat4 WorldViewProjection;
};
uniform sampler2D DiffuseMap;

@pifdef VertexShader
in vec3 ATTR0;
#ifdef DIFFUSE
in vec4 ATTR4;
#endif
#ifdef TEX0
in vec2 ATTR6;
#endif
out vec4 vColor;
out vec2 vTexCoord;
void main()
{
#ifdef DIFFUSE
    vColor = ATTR4;
#else
    vColor = vec4(1.0);
#endif
#ifdef TEX0
    vTexCoord = ATTR6;
#else
    vTexCoord = vec2(0.0);
#endif
#ifdef PPSPACE
    gl_Position = vec4(ATTR0.x, -ATTR0.y, ATTR0.z, 1.0);
#else
    gl_Position = DeviceClip(vec4(ATTR0, 1.0) * WorldViewProjection);
#endif
}
@pendif

@pifdef FragmentShader
in vec4 vColor;
in vec2 vTexCoord;
out vec4 FO_COL0;
void main()
{
#if defined(TEX0)
    vec4 t = texture(DiffuseMap, vTexCoord);
#else
    vec4 t = vec4(1.0);
#endif
#if defined(CLR_DIFF)
    vec3 c = vColor.rgb;
#elif defined(CLR_MODULATE)
    vec3 c = t.rgb * vColor.rgb;
#elif defined(CLR_TEXALPHA)
    vec3 c = vec3(t.a);
#else
    vec3 c = t.rgb;
#endif
#if defined(ALPHA_DIFF)
    float a = vColor.a;
#elif defined(ALPHA_MODULATE)
    float a = t.a * vColor.a;
#else
    float a = t.a;
#endif
    FO_COL0 = vec4(c, a);
}
@pendif
#endif
