// Particles from the frame's particle vertices: positions are 16-bit values in the operation's
// box, which WorldTranspose maps to the world. Camera-facing quads are placed here from the
// camera axes, the rotation and the normalised corner offsets times MaxParticleSize; with
// FACE_NORMAL the corners are already in the positions and NM carries the packed normal. DECAL
// prisms (TCD the centre, TCB the first axis, TCC the two sizes over MaxParticleSize) are drawn
// into the G-buffer: each pixel's scene point, rebuilt from DepthMap, is mapped into the prism
// and takes the atlas cell of TCA there into the base colour target by its alpha; outside the
// prism, or on surfaces turned away from the decal, nothing is written. ALPHA_TEX takes the
// coverage from a one-channel texture's red channel.
// SOFT fades a particle out where it nears the scene's depth (Softness.x per metre); SPECULAR
// adds the sun's highlight from MaterialParams' roughness and metalness, camera-facing quads
// taking a rounded normal across the quad; NORMAL_TO_DISTORTION bends the refraction copy of the
// frame behind the particle by the normal map's x and y (DistortionScale.x of the screen).
// MaterialParams.z, the ice factor, turns the colour towards frost.
#include "Common.fxh"

#ifdef RENDER_STATE
#ifdef DECAL
// The prism only bounds the pixels: the scene point inside it decides, so nothing in front hides it.
DEPTH = False;
#else
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
#endif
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
#if defined(SOFT) || defined(DECAL)
uniform sampler2D DepthMap;
#endif
#ifdef DECAL
uniform sampler2D GBufferNormalCopy;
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
#ifdef DECAL
in vec2 ATTR7; // the first axis, a packed direction in two 16-bit halves
in vec2 ATTR8; // the two sizes / MaxParticleSize
in vec4 ATTR9; // the centre in the box
out vec4 vClip;
flat out vec3 vCentre;
flat out vec3 vAxisA;
flat out vec3 vAxisB;
flat out vec2 vSize;
flat out vec4 vCell; // frames x, frames y, frame x, frame y

vec3 Unpack(float fPacked)
{
    float x = floor(fPacked / 65536.0), y = floor(mod(fPacked, 65536.0) / 256.0), z = mod(fPacked, 256.0);
    return vec3(x, y, z) / 127.5 - 1.0;
}
#endif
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
#ifdef DECAL
    {
        vec3 rowsD = vec3(length(WorldTranspose[0].xyz), length(WorldTranspose[1].xyz), length(WorldTranspose[2].xyz));
        float fA = floor(ATTR7.y * 65535.0 + 0.5) * 65536.0 + floor(ATTR7.x * 65535.0 + 0.5);
        vec3 a = (WorldTranspose * vec4(Unpack(fA) / max(rowsD, vec3(1e-20)), 0.0)).xyz;
        vec3 n = normalize(vNormal);
        a = normalize(a - n * dot(a, n));
        vAxisA = a;
        vAxisB = cross(n, a);
        vCentre = (WorldTranspose * vec4(ATTR9.xyz * 32767.0, 1.0)).xyz;
        vSize = max(abs(ATTR8 * MaxParticleSize.x), vec2(1e-6));
        // (frames << 8 | frame) per axis; 128 frames and more wrap below zero in 16 bits.
        vec2 t = floor(ATTR6 * 32767.0 + 0.5);
        t += mix(vec2(0.0), vec2(65536.0), lessThan(t, vec2(0.0)));
        vCell = vec4(max(floor(t / 256.0), vec2(1.0)), mod(t, 256.0));
        vClip = world * ViewProjection;
    }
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

#ifdef DECAL
in vec4 vClip;
flat in vec3 vCentre;
flat in vec3 vAxisA;
flat in vec3 vAxisB;
flat in vec2 vSize;
flat in vec4 vCell;
out vec4 FO_COL1;
out vec4 FO_COL2;

void main()
{
    // The scene point under the pixel, from the depth copy, in the camera's view and the world.
    float viewZ = ViewDepth(texelFetch(DepthMap, ivec2(gl_FragCoord.xy), 0).r);
    vec2 ndc = vClip.xy / vClip.w;
    vec3 view = vec3(ndc.x * viewZ / Projection[0][0], ndc.y * viewZ / Projection[1][1], viewZ);
    vec3 p = (vec4(view, 1.0) * ViewInverse).xyz - vCentre;
    vec3 n = cross(vAxisA, vAxisB);
    // The surface's slope from the neighbouring pixels' points, turned towards the camera: what
    // decides where the normal copy reads as nothing (a multisampled one). Before any discard.
    vec3 slope = cross(dFdx(p), dFdy(p));
    slope *= dot(slope, (vec4(0.0, 0.0, 0.0, 1.0) * ViewInverse).xyz - vCentre - p) < 0.0 ? -1.0 : 1.0;
    // Top face through the centre, walls DecalDepth's inverse (x 0.5) below it; a hair above
    // keeps a decal that lies on its ground.
    float depth = dot(p, n);
    float fBottom = DecalDepth.x > 0.0 ? -0.5 / DecalDepth.x : -0.02;
    vec2 uv = vec2(0.5) - vec2(dot(p, vAxisA) / vSize.x, dot(p, vAxisB) / vSize.y);
    if (depth > 0.02 || depth < fBottom || any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0))))
        discard;
    // Within the cell by half a texel: the filter must not reach into the next one.
    vec2 edge = 0.5 / vec2(textureSize(DiffuseMap, 0));
    vec2 cell = vCell.zw / vCell.xy;
    vec2 tc = clamp(cell + uv / vCell.xy, cell + edge, cell + 1.0 / vCell.xy - edge);
#ifdef ALPHA_TEX
    vec4 c = vec4(vColor.rgb, texture(DiffuseMap, tc).r * vColor.a);
#else
    vec4 c = texture(DiffuseMap, tc) * vColor;
#endif
    if (c.a < min(vAlphaTest, 0.999) * vColor.a)
        discard;
    float ice = clamp(MaterialParams.z, 0.0, 1.0);
    c.rgb = mix(c.rgb, vec3(0.62, 0.78, 0.92) * (0.4 + dot(c.rgb, vec3(0.3, 0.59, 0.11))), 0.6 * ice);
    // Surfaces turned away from the decal (the sides of a block, the far side of a wall) do not
    // take it.
    vec3 copy = texelFetch(GBufferNormalCopy, ivec2(gl_FragCoord.xy), 0).xyz;
    vec3 surface = dot(copy, copy) > 0.0 ? copy * 2.0 - 1.0 : slope / max(length(slope), 1e-12);
    float facing = smoothstep(0.0, 0.3, dot(surface, n));
    float alpha = clamp(c.a * ParticleFade.x * facing, 0.0, 1.0);
    // Alpha 0 keeps the normal and material targets as they are.
    FO_COL0 = vec4(0.0);
    FO_COL1 = vec4(c.rgb, alpha);
    FO_COL2 = vec4(0.0);
}
#else
void main()
{
#if defined(ALPHA_TEX)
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
#endif
@pendif
#endif
