// Particles from the frame's particle vertices: positions are 16-bit values in the operation's
// box, which WorldTranspose maps to the world. Camera-facing quads are placed here from the
// camera axes, the rotation and the normalised corner offsets times MaxParticleSize; with
// FACE_NORMAL the corners are already in the positions. DECAL prisms carry the centre and sizes
// in TCC and TCD and are drawn with their colour. ALPHA_TEX takes the coverage from a
// one-channel texture's red channel.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
CULL = None;
__DEFSAM(DiffuseMap, WRAP_S = Clamp; WRAP_T = Clamp;)
#else
uniform QX_GLOBALS_CB__
{
    mat4 WorldTranspose;
    vec4 MaxParticleSize;
    vec4 AlphaTest;
    vec4 DistortionScale;
    vec4 DecalDepth;
    vec4 Softness;
    vec4 ViewDependence;
    vec4 MaterialParams;
    vec4 LightSoftness;
    vec4 DepthOffset;
    vec4 ParticleFade; // x: the operation's fade (with the owner's dissolve)
};
uniform sampler2D DiffuseMap;

@pifdef VertexShader
in vec4 ATTR0; // position in the box, w the rotation (turns times 4096 / 32767)
in vec4 ATTR3; // x alpha test / 32767; yz the corner offset (camera-facing)
in vec4 ATTR4; // colour
in vec2 ATTR6; // texture coordinates
out vec2 vTexCoord;
out vec4 vColor;
flat out float vAlphaTest;
void main()
{
    vec4 world = WorldTranspose * vec4(ATTR0.xyz * 32767.0, 1.0);
#ifndef FACE_NORMAL
    float a = ATTR0.w * (32767.0 / 4096.0) * 6.283185307;
    vec2 o = ATTR3.yz * (0.5 * MaxParticleSize.x);
    vec2 r = vec2(o.x * cos(a) - o.y * sin(a), o.x * sin(a) + o.y * cos(a));
    vec3 right = (vec4(1.0, 0.0, 0.0, 0.0) * ViewInverse).xyz;
    vec3 up = (vec4(0.0, 1.0, 0.0, 0.0) * ViewInverse).xyz;
    world.xyz += right * r.x + up * r.y;
#endif
    vTexCoord = ATTR6;
    vColor = ATTR4;
    vAlphaTest = ATTR3.x * 32767.0 / 255.0;
    gl_Position = DeviceClip(world * ViewProjection);
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
in vec4 vColor;
flat in float vAlphaTest;
out vec4 FO_COL0;
void main()
{
#ifdef DECAL
    vec4 c = vColor;
#elif defined(ALPHA_TEX)
    // A one-channel texture: its red channel is the coverage.
    vec4 c = vec4(vColor.rgb, texture(DiffuseMap, vTexCoord).r * vColor.a);
    if (c.a < min(vAlphaTest, 0.999) * vColor.a)
        discard;
#else
    vec4 c = texture(DiffuseMap, vTexCoord) * vColor;
    if (c.a < min(vAlphaTest, 0.999) * vColor.a)
        discard;
#endif
    FO_COL0 = vec4(ToDisplay(c.rgb), clamp(c.a * ParticleFade.x, 0.0, 1.0));
}
@pendif
#endif
