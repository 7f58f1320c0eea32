// The sky's scattering sums: one row per sine of the view's elevation (row r of 256 looks at
// sin e = (r + 0.5) / 128 - 1), single scattering of sunlight along the view ray through a
// spherical shell of air, with the phase functions left out: target 0 gets the Mie sum, target 1
// the Rayleigh sum, each per colour channel. The reader multiplies in the phase of its angle to
// the sun. Below the horizon the rows repeat the horizon's.
//
// From the frame: RayCoefs and MieCoefs (0 to 255 per channel scale the clear-air coefficients),
// SkyParams (Mie and Rayleigh scale heights in km), SkySunDirection (z up).
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
#else

@pifdef VertexShader
in vec2 ATTR0;
in vec2 ATTR6;
void main()
{
    gl_Position = vec4(ATTR0, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
out vec4 FO_COL1;

const float GroundRadius = 6360.0;
const float AirRadius = 6420.0;
const int ViewSteps = 32;
const int SunSteps = 8;

// Distance from radius r along a ray of elevation sine mu to the top of the air.
float ToTop(float r, float mu)
{
    return -r * mu + sqrt(max(r * r * (mu * mu - 1.0) + AirRadius * AirRadius, 0.0));
}

// Optical depths (Rayleigh, Mie) from radius r toward elevation sine mu up to the top.
vec2 Depths(float r, float mu, vec2 heights)
{
    float len = ToTop(r, mu);
    float ds = len / float(SunSteps);
    vec2 sum = vec2(0.0);
    for (int i = 0; i < SunSteps; ++i)
    {
        float t = (float(i) + 0.5) * ds;
        float h = sqrt(r * r + t * t + 2.0 * r * t * mu) - GroundRadius;
        sum += exp(-max(h, 0.0) / heights) * ds;
    }
    return sum;
}

void main()
{
    float mu = max(gl_FragCoord.y / 128.0 - 1.0, 0.02);
    float muSun = clamp(SkySunDirection.z, -1.0, 1.0);
    vec2 heights = max(vec2(SkyParams.y, SkyParams.x), vec2(0.01));
    vec3 betaR = RayCoefs.rgb / 255.0 * vec3(5.8e-3, 13.5e-3, 33.1e-3);
    vec3 betaM = MieCoefs.rgb / 255.0 * vec3(21e-3);
    float r0 = GroundRadius + 0.002;
    float len = ToTop(r0, mu);
    float ds = len / float(ViewSteps);
    vec3 ray = vec3(0.0), mie = vec3(0.0);
    vec2 viewDepth = vec2(0.0);
    for (int i = 0; i < ViewSteps; ++i)
    {
        float t = (float(i) + 0.5) * ds;
        float r = sqrt(r0 * r0 + t * t + 2.0 * r0 * t * mu);
        vec2 density = exp(-max(r - GroundRadius, 0.0) / heights) * ds;
        viewDepth += density * 0.5;
        // The sun's elevation is taken as the viewer's along the whole ray: the sums stay
        // independent of the azimuth between view and sun.
        vec2 sunDepth = Depths(r, muSun, heights);
        vec3 tau = betaR * (viewDepth.x + sunDepth.x) + betaM * 1.11 * (viewDepth.y + sunDepth.y);
        vec3 T = exp(-tau);
        ray += T * density.x;
        mie += T * density.y;
        viewDepth += density * 0.5;
    }
    FO_COL0 = vec4(mie * betaM, 1.0);
    FO_COL1 = vec4(ray * betaR, 1.0);
}
@pendif
#endif
