// The night sky, added over the lit scene where nothing nearer than the far plane was drawn.
// STARS: one instance of the unit quad per catalogue record (CA right ascension and declination
// as -1..1, CB brightness, TCA colour index B-V, TCB twinkling phase and rate); a star's quad is
// StarsParams.xy wide at unit depth, its light StarsParams.z x 2^(10 brightness), tinted blue by
// StarsParams.w percent; BLINKING makes it twinkle. MILKY_WAY: the unit sphere with the
// milky-way texture laid over right ascension and declination, MilkyWayParams.x bright and
// MilkyWayParams.y tinted blue. Directions are taken to the screen by ViewNoTransProjection and
// pinned to the far plane.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = True;
BLEND_SRC = One;
BLEND_DST = One;
#ifdef MILKY_WAY
__DEFSAM(MilkyWay, FILTER = Bilinear; WRAP_S = Repeat; WRAP_T = Clamp;)
#endif
#else

uniform QX_GLOBALS_CB__
{
    mat4 ViewNoTransProjection;
    vec4 StarsParams;
    vec4 MilkyWayParams;
    vec4 Time;
};
#ifdef MILKY_WAY
uniform sampler2D MilkyWay;
#endif

const float PI = 3.14159265;
const vec3 BlueTint = vec3(0.55, 0.7, 1.0);
// Clip-space z over w just inside the far plane (depth 0 of the reversed depth, z = -w here).
const float FarPlaneZ = -0.99999;

@pifdef VertexShader
in vec3 ATTR0;
#ifdef STARS
in vec2 ATTR4;
in float ATTR5;
in float ATTR6;
in vec2 ATTR7;
out vec2 vCorner;
out vec3 vColor;

// Colour of a B-V index: blue-white stars below 0.3, white near 0.6, orange to red above.
vec3 StarColor(float bv)
{
    float t = clamp((bv + 0.4) / 2.4, 0.0, 1.0);
    vec3 hot = vec3(0.65, 0.75, 1.0), mid = vec3(1.0, 0.97, 0.92), cool = vec3(1.0, 0.62, 0.35);
    return t < 0.4 ? mix(hot, mid, t / 0.4) : mix(mid, cool, (t - 0.4) / 0.6);
}

void main()
{
    float ra = (ATTR4.x + 1.0) * PI;
    float dec = ATTR4.y * (0.5 * PI);
    vec3 d = vec3(cos(dec) * sin(ra), sin(dec), -cos(dec) * cos(ra));
    vec4 clip = vec4(d, 0.0) * ViewNoTransProjection;
    clip.xy += ATTR0.xy * StarsParams.xy * vec2(Projection[0][0], Projection[1][1]) * clip.w;
    gl_Position = vec4(clip.xy, FarPlaneZ * clip.w, clip.w);
    float light = StarsParams.z * exp2(10.0 * max(ATTR5, 0.0));
#ifdef BLINKING
    light *= 0.7 + 0.3 * sin(Time.x * ATTR7.y + ATTR7.x);
#endif
    vColor = mix(StarColor(ATTR6), BlueTint, clamp(StarsParams.w * 0.01, 0.0, 1.0)) * light;
    vCorner = ATTR0.xy;
}
#else
out vec3 vDirection;
void main()
{
    vec4 clip = vec4(ATTR0, 0.0) * ViewNoTransProjection;
    gl_Position = vec4(clip.xy, FarPlaneZ * clip.w, clip.w);
    vDirection = ATTR0;
}
#endif
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;
#ifdef STARS
in vec2 vCorner;
in vec3 vColor;
void main()
{
    float spot = exp(-4.0 * dot(vCorner, vCorner));
    FO_COL0 = vec4(vColor * spot, 0.0);
}
#else
in vec3 vDirection;
void main()
{
    vec3 d = normalize(vDirection);
    vec2 uv = vec2(atan(d.x, -d.z) / (2.0 * PI) + 0.5, 0.5 - asin(clamp(d.y, -1.0, 1.0)) / PI);
    vec3 c = texture(MilkyWay, uv).rgb * (MilkyWayParams.x * 8.0);
    FO_COL0 = vec4(mix(c, BlueTint * dot(c, vec3(0.333)), clamp(MilkyWayParams.y, 0.0, 1.0)), 0.0);
}
#endif
@pendif
#endif
