// Particles from the frame's particle vertices: positions are 16-bit values in the operation's
// box, which WorldTranspose maps to the world. Camera-facing quads are placed here from the
// camera axes, the rotation and the normalised corner offsets times MaxParticleSize; with
// FACE_NORMAL the corners are already in the positions and NM carries the packed normal. DECAL
// prisms carry the centre and sizes in TCC and TCD and are drawn with their colour. ALPHA_TEX
// takes the coverage from a one-channel texture's red channel.
// SOFT fades a particle out where it nears the scene's depth (Softness.x per metre); SPECULAR
// adds the sun's highlight from MaterialParams' roughness and metalness, camera-facing quads
// taking a rounded normal across the quad; NORMAL_TO_DISTORTION bends the refraction copy of the
// frame behind the particle by the normal map's x and y (DistortionScale.x of the screen).
// MaterialParams.z, the ice factor, turns the colour towards frost.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
CULL = None;
__DEFSAM(DiffuseMap, WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(NormalMap, WRAP_S = Clamp; WRAP_T = Clamp;)
__DEFSAM(RefractionMap, WRAP_S = Clamp; WRAP_T = Clamp;)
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
    vec4 DepthLinearization;
    vec4 ParticleFade; // x: the operation's fade (with the owner's dissolve)
};
uniform sampler2D DiffuseMap;
#ifdef SOFT
uniform sampler2D DepthMap;
#endif
#ifdef NORMAL_TO_DISTORTION
uniform sampler2D NormalMap;
uniform sampler2D RefractionMap;
#endif

@pifdef VertexShader
in vec4 ATTR0; // position in the box, w the rotation (turns times 4096 / 32767)
in vec4 ATTR3; // x alpha test / 32767; yz the corner offset (camera-facing), yzw the normal (FACE_NORMAL)
in vec4 ATTR4; // colour
in vec2 ATTR6; // texture coordinates
out vec2 vTexCoord;
out vec4 vColor;
out vec3 vWorld;
out vec3 vNormal;
flat out float vAlphaTest;
void main()
{
    vec4 world = WorldTranspose * vec4(ATTR0.xyz * 32767.0, 1.0);
    vec3 toCamera = (vec4(0.0, 0.0, -1.0, 0.0) * ViewInverse).xyz;
#ifndef FACE_NORMAL
    float a = ATTR0.w * (32767.0 / 4096.0) * 6.283185307;
    vec2 o = ATTR3.yz * (0.5 * MaxParticleSize.x);
    vec2 r = vec2(o.x * cos(a) - o.y * sin(a), o.x * sin(a) + o.y * cos(a));
    vec3 right = (vec4(1.0, 0.0, 0.0, 0.0) * ViewInverse).xyz;
    vec3 up = (vec4(0.0, 1.0, 0.0, 0.0) * ViewInverse).xyz;
    world.xyz += right * r.x + up * r.y;
    // A rounded puff: the normal leans out towards the corners.
    vec2 k = sign(ATTR3.yz) * 0.7;
    vec2 kr = vec2(k.x * cos(a) - k.y * sin(a), k.x * sin(a) + k.y * cos(a));
    vNormal = right * kr.x + up * kr.y + toCamera * 0.5;
#else
    // The normal is in the operation's space; the box's per-axis scale (the lengths of the
    // matrix's rows) is taken out before it turns to the world.
    vec3 n = ATTR3.yzw * (32767.0 / 127.5) - 1.0;
    vec3 rows = vec3(length(WorldTranspose[0].xyz), length(WorldTranspose[1].xyz), length(WorldTranspose[2].xyz));
    vNormal = (WorldTranspose * vec4(n / max(rows, vec3(1e-20)), 0.0)).xyz;
#endif
    vWorld = world.xyz;
    vTexCoord = ATTR6;
    vColor = ATTR4;
    vAlphaTest = ATTR3.x * 32767.0 / 255.0;
    gl_Position = DeviceClip(world * ViewProjection);
}
@pendif

@pifdef FragmentShader
in vec2 vTexCoord;
in vec4 vColor;
in vec3 vWorld;
in vec3 vNormal;
flat in float vAlphaTest;
out vec4 FO_COL0;

float ViewDepth(float d)
{
    return 1.0 / max(DepthLinearization.x * d + DepthLinearization.y, 1e-7);
}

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
    // Frost: a cold, pale tint.
    float ice = clamp(MaterialParams.z, 0.0, 1.0);
    c.rgb = mix(c.rgb, vec3(0.62, 0.78, 0.92) * (0.4 + dot(c.rgb, vec3(0.3, 0.59, 0.11))), 0.6 * ice);
#ifdef SPECULAR
    {
        vec3 n = normalize(vNormal);
        vec3 v = normalize((vec4(0.0, 0.0, 0.0, 1.0) * ViewInverse).xyz - vWorld);
        if (dot(n, v) < 0.0)
            n = -n;
        vec3 l = normalize(LightDirection.xyz);
        vec3 h = normalize(l + v);
        float rough = clamp(MaterialParams.x, 0.04, 1.0);
        float power = 2.0 / (rough * rough * rough * rough) - 2.0;
        float spec = pow(max(dot(n, h), 0.0), max(power, 1.0)) * (power + 8.0) / 25.13274;
        vec3 f0 = mix(vec3(0.04), c.rgb, clamp(MaterialParams.y, 0.0, 1.0));
        c.rgb = c.rgb * (1.0 - 0.5 * clamp(MaterialParams.y, 0.0, 1.0)) +
                SunSpecularColor.rgb * f0 * spec * max(dot(n, l), 0.0);
    }
#endif
#ifdef SOFT
    {
        float scene = ViewDepth(texelFetch(DepthMap, ivec2(gl_FragCoord.xy), 0).r);
        c.a *= clamp((scene - ViewDepth(gl_FragCoord.z)) * Softness.x, 0.0, 1.0);
    }
#endif
    vec3 display = ToDisplay(c.rgb);
    float alpha = clamp(c.a * ParticleFade.x, 0.0, 1.0);
#ifdef NORMAL_TO_DISTORTION
    {
        // The frame behind, moved by the normal's slope; the particle's own colour over it.
        vec2 bend = (texture(NormalMap, vTexCoord).xy * 2.0 - 1.0) * DistortionScale.x;
        vec2 uv = gl_FragCoord.xy / vec2(textureSize(RefractionMap, 0)) + bend * vColor.a;
        vec3 behind = texture(RefractionMap, uv).rgb;
        display = mix(behind, display, alpha);
        alpha = clamp(vColor.a * ParticleFade.x, 0.0, 1.0);
    }
#endif
    FO_COL0 = vec4(display, alpha);
}
@pendif
#endif
