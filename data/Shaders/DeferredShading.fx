// Shades the G-buffer into the scene colour over a full-screen quad: the sun (the frame's light
// direction and sun colour, times the whitebuffer's sun fraction with SHADOW), an ambient term darkened by the obscurance (SAO), and the clustered
// point and spot lights of the pixel's cell. The driver's stencil test picks the pixels; MARKED
// shades the marked ones with a tint. With multisampling the G-buffer is read through the
// device's resolved copies, so the multisample variants (MSAA_IGNORE, MSAA_RESOLVE) shade as the
// others do. PLANET looks at the planet from space: the panorama of vell.HDRPanoPath stands
// behind it where the ground view shows the sky. Until post-processing lands the result is
// display-ready.
#include "Common.fxh"
#include "GBuffer.fxh"

#ifdef RENDER_STATE
__DEFCBUFFER ClusterLights 5
DEPTH = False;
DEPTH_WRITE = False;
CULL = None;
BLEND = False;
#else

uniform QX_GLOBALS_CB__
{
    vec4 DepthLinearization;
    vec4 ViewportParams;
    vec4 LightsClusterParams;
    vec4 HeatGridParams;
    vec4 BuildGridParams;
    vec4 BuildGridGlowColor;
    vec4 BuildGridSolidColor;
};
// 1024 lights of four vectors: position and 1 / radius; direction and roll (negated); colour
// and source radius; spot scale and offset.
uniform ClusterLights
{
    vec4 ClusterLightData[4096];
};
uniform sampler2D GBuffer0;
uniform sampler2D GBuffer1;
uniform sampler2D GBuffer2;
uniform sampler2D DepthMap;
#ifdef SAO
uniform sampler2D OcclusionBuffer;
#endif
#ifdef SHADOW
uniform sampler2D Whitebuffer;
#endif
uniform usampler3D LightsCluster;
uniform usampler2D LightsIndex;
uniform sampler2D SkyMieSum;
uniform sampler2D SkyRaySum;
// The view's blended environment: slot 0 for ordinary surfaces, slot 1 for marked ones.
uniform samplerCube EnvSpecular;
uniform samplerCube MarkedEnvSpecular;
#ifdef PLANET
// Equirectangular: the longitude around z across (0 at -x, rising through -y), the zenith in the
// first row. Only this variant declares it, so views without a panorama never read the unit.
uniform sampler2D PanoEnvMap;
#endif

@pifdef VertexShader
in vec3 ATTR0;
void main()
{
    gl_Position = vec4(ATTR0.xy, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;

// The world position of the pixel from its stored depth.
vec3 WorldPosition(vec2 uv, float depth, out float viewZ)
{
    viewZ = 1.0 / max(DepthLinearization.x * depth + DepthLinearization.y, 1e-7);
    // The image's rows run downwards; the camera's y points up.
    vec2 ndc = vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    vec3 view = vec3(ndc.x * viewZ / Projection[0][0], ndc.y * viewZ / Projection[1][1], viewZ);
    return (vec4(view, 1.0) * ViewInverse).xyz;
}

vec3 ClusterLight(int i, vec3 world, vec3 n)
{
    vec4 p = ClusterLightData[4 * i];
    vec4 dir = ClusterLightData[4 * i + 1];
    vec4 color = ClusterLightData[4 * i + 2];
    vec4 spot = ClusterLightData[4 * i + 3];
    vec3 toLight = p.xyz - world;
    float d = length(toLight);
    vec3 l = toLight / max(d, 1e-4);
    float falloff = clamp(1.0 - d * p.w, 0.0, 1.0);
    falloff *= falloff;
    if (spot.x != 0.0)
        falloff *= clamp(dot(-l, -dir.xyz) * spot.x + spot.y, 0.0, 1.0);
    return color.rgb * (falloff * max(dot(n, l), 0.0) / 3.14159265);
}

// Irradiance of the environment slot (0 or 1) from the frame's blended harmonic constants: per
// channel nine coefficients of x² − y², z², 1, xy, xz, yz, x, y and z, slot k's value j in
// lane j % 4 of vector 2 (j / 4) + k.
vec3 EnvironmentIrradiance(vec3 n, int slot)
{
    float terms[9] = float[9](n.x * n.x - n.y * n.y, n.z * n.z, 1.0, n.x * n.y, n.x * n.z, n.y * n.z, n.x, n.y, n.z);
    vec3 sum = vec3(0.0);
    for (int j = 0; j < 27; ++j)
        sum[j / 9] += EnvSH[2 * (j / 4) + slot][j % 4] * terms[j % 9];
    return max(sum, vec3(0.0));
}

// Diffuse and specular light of the environment; black while no environment is set.
vec3 EnvironmentLight(GBufferSample g, vec3 world, float occlusion)
{
#ifdef MARKED
    const int slot = 1;
    #define ENV_CUBE MarkedEnvSpecular
#else
    const int slot = 0;
    #define ENV_CUBE EnvSpecular
#endif
    vec3 eye = (vec4(0.0, 0.0, 0.0, 1.0) * ViewInverse).xyz;
    vec3 v = normalize(eye - world);
    vec3 f0 = mix(vec3(0.04), g.baseColor, g.metalness);
    float nv = clamp(dot(g.normal, v), 0.0, 1.0);
    vec3 fresnel = f0 + (max(vec3(1.0 - g.roughness), f0) - f0) * pow(1.0 - nv, 5.0);
    float lod = g.roughness * max(Exposure.x - 1.0, 0.0);
    vec3 specular = textureLod(ENV_CUBE, reflect(-v, g.normal), lod).rgb * fresnel;
    vec3 diffuse = g.baseColor * (1.0 - g.metalness) * EnvironmentIrradiance(g.normal, slot) / 3.14159265;
    return (diffuse + specular) * EnvExposure.x * occlusion * g.occlusion;
#undef ENV_CUBE
}

vec3 ShadeSample(GBufferSample g, vec3 world, float viewZ, vec2 uv, float occlusion, float sun)
{
    vec3 lit = g.baseColor * (SunDiffuseColor.rgb * sun * max(dot(g.normal, LightDirection.xyz), 0.0) +
                              FogColor.rgb * 0.25 * occlusion * g.occlusion) +
               EnvironmentLight(g, world, occlusion);
    float slice = log2(max(viewZ, 1e-4)) * LightsClusterParams.x + LightsClusterParams.y;
    // Row 0 of the grid is the top one, as the image's.
    ivec3 cell = ivec3(clamp(ivec2(uv.x * 16.0, uv.y * 10.0), ivec2(0), ivec2(15, 9)),
                       clamp(int(slice), 0, 23));
    uvec2 entry = texelFetch(LightsCluster, cell, 0).rg;
    int count = int((entry.y >> 16) + (entry.y & 0xFFFFu));
    for (int k = 0; k < count; ++k)
    {
        int e = int(entry.x) + k;
        int i = int(texelFetch(LightsIndex, ivec2(e % 4096, e / 4096), 0).r);
        lit += g.baseColor * ClusterLight(i, world, g.normal);
    }
#ifdef BUILD_GRID
    float r = length(world.xy - BuildGridParams.xy);
    if (BuildGridParams.w > 0.0 && r < BuildGridParams.w)
        lit = mix(lit, BuildGridGlowColor.rgb, BuildGridGlowColor.a * 0.25 * (1.0 - r / BuildGridParams.w));
#endif
#ifdef MARKED
    lit = mix(lit, BuildGridSolidColor.rgb * dot(lit, vec3(0.333)), 0.2);
#endif
    return lit;
}

// Uncovered pixels of the plain pass show the sky: the sums of the view's elevation (Sky.fx)
// with the phases of the angle to the sky's sun; zero where no sums are bound.
vec3 SkyColor(vec3 dir)
{
    float v = clamp(dir.z * 0.5 + 0.5, 0.5 / 256.0, 1.0 - 0.5 / 256.0);
    vec3 mie = textureLod(SkyMieSum, vec2(0.5, v), 0.0).rgb;
    vec3 ray = textureLod(SkyRaySum, vec2(0.5, v), 0.0).rgb;
    float mu = dot(dir, normalize(SkySunDirection.xyz + vec3(0.0, 0.0, 1e-6)));
    float g = clamp(SkyParams.z, -0.99, 0.99);
    float phaseR = 0.0596831 * (1.0 + mu * mu);
    float phaseM = 0.1193662 * (1.0 - g * g) * (1.0 + mu * mu) / ((2.0 + g * g) * pow(1.0 + g * g - 2.0 * g * mu, 1.5));
    vec3 sky = (ray * phaseR + mie * phaseM) * (8.0 * SunDiffuseColor.w * SkyParams.w);
    // The sun's disc, its angular radius (SunSpecularColor.w) wide with a soft rim, in the sun's
    // colour far brighter than the sky around it.
    float disc = smoothstep(cos(SunSpecularColor.w * 1.5), cos(SunSpecularColor.w), mu);
    return sky + disc * SunSpecularColor.rgb * (40.0 * SunDiffuseColor.w);
}

#ifdef PLANET
vec3 PanoramaColor(vec3 dir)
{
    float u = atan(dir.y, dir.x) * (0.5 / 3.14159265) + 0.5;
    float v = acos(clamp(dir.z, -1.0, 1.0)) / 3.14159265;
    // Level 0: the seam of the longitude would pick a tiny mip.
    return textureLod(PanoEnvMap, vec2(u, v), 0.0).rgb;
}
#endif

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    vec2 uv = gl_FragCoord.xy * ViewportParams.xy;
    float occlusion = 1.0;
#ifdef SAO
    occlusion = texelFetch(OcclusionBuffer, texel, 0).r;
#endif
    float sun = 1.0;
#ifdef SHADOW
    sun = texelFetch(Whitebuffer, texel, 0).r;
#endif
    float viewZ;
    vec3 world = WorldPosition(uv, texelFetch(DepthMap, texel, 0).r, viewZ);
    GBufferSample g = DecodeGBuffer(texelFetch(GBuffer0, texel, 0), texelFetch(GBuffer1, texel, 0),
                                    texelFetch(GBuffer2, texel, 0));
    if (!g.covered)
    {
#ifndef MARKED
        vec3 eye = (vec4(0.0, 0.0, 0.0, 1.0) * ViewInverse).xyz;
#ifdef PLANET
        FO_COL0 = vec4(ToDisplay(PanoramaColor(normalize(world - eye))), 1.0);
        return;
#endif
        vec3 sky = SkyColor(normalize(world - eye));
        if (max(sky.r, max(sky.g, sky.b)) > 0.0)
        {
            FO_COL0 = vec4(ToDisplay(sky), 1.0);
            return;
        }
#endif
        discard;
    }
    FO_COL0 = vec4(ToDisplay(ShadeSample(g, world, viewZ, uv, occlusion, sun)), 1.0);
}
@pendif
#endif
