// Trails: a strip of quads between the sections of a trail's ring. POS is the world position;
// TCA.x is the section's ring phase and TCA.y the spot's place across the trail (both times
// 2048 / 32767). Params: x the newest section's phase, y the texture scale along the trail,
// z the fade times the opacity, w 1 when DiffuseMap holds the material's texture (u along the
// trail from its newest end, v across it) and 0 for a plain trail; ColorModifier gives the
// colour. Older sections fade out.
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
    vec4 Params;
    vec4 ColorModifier;
};
uniform sampler2D DiffuseMap;

@pifdef VertexShader
in vec3 ATTR0;
in vec2 ATTR6;
out vec2 vTexCoord;
out float vAge;
void main()
{
    vec2 uv = ATTR6 * (32767.0 / 2048.0);
    // Ring phases wrap: the newest section is at Params.x, the age grows behind it.
    vAge = fract(Params.x - uv.x + 1.0);
    vTexCoord = vec2(vAge * Params.y, uv.y);
    gl_Position = DeviceClip(vec4(ATTR0, 1.0) * ViewProjection);
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
in float vAge;
out vec4 FO_COL0;
void main()
{
    vec4 t = Params.w > 0.5 ? texture(DiffuseMap, vec2(clamp(vTexCoord.x, 0.0, 1.0), vTexCoord.y)) : vec4(1.0);
    vec3 c = ColorModifier.rgb * t.rgb;
    float a = Params.z * t.a * clamp(1.0 - vTexCoord.x / 0.8, 0.0, 1.0);
    FO_COL0 = vec4(ToDisplay(c), clamp(a, 0.0, 1.0));
}
@pendif
#endif
