// Distant lights: lights too small on screen for the cluster grid, drawn as camera-facing quads
// (one instance per light, 1024 lights per chunk in the constant buffer at 5) that add their
// light to the scene colour where the G-buffer has a surface near them.
#include "Common.fxh"
#include "GBuffer.fxh"

#ifdef RENDER_STATE
__DEFCBUFFER DistantLights 5
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = True;
BLEND_SRC = One;
BLEND_DST = One;
#else

uniform QX_GLOBALS_CB__
{
    vec4 CameraXAxis;
    vec4 CameraYAxis;
    vec4 LargeLightRadius;
    vec4 DepthLinearization;
};
// Per light: position and 1 / radius; direction and roll (negated); colour and source radius;
// spot scale and offset.
uniform DistantLights
{
    vec4 DistantLightData[4096];
};
uniform sampler2D GBuffer0;
uniform sampler2D GBuffer1;
uniform sampler2D DepthMap;

@pifdef VertexShader
in vec3 ATTR0;
flat out int vLight;
void main()
{
    vLight = gl_InstanceID;
    vec4 p = DistantLightData[4 * gl_InstanceID];
    float radius = 1.0 / max(p.w, 1e-4);
    if (LargeLightRadius.x > 0.0)
        radius = min(radius, LargeLightRadius.x);
    vec3 world = p.xyz + (CameraXAxis.xyz * ATTR0.x + CameraYAxis.xyz * ATTR0.y) * radius;
    gl_Position = DeviceClip(vec4(world, 1.0) * ViewProjection);
}
@pendif

@pifdef FragmentShader
flat in int vLight;
out vec4 FO_COL0;
void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy);
    GBufferSample g = DecodeGBuffer(texelFetch(GBuffer0, texel, 0), texelFetch(GBuffer1, texel, 0), vec4(0.0));
    if (!g.covered)
        discard;
    float d = texelFetch(DepthMap, texel, 0).r;
    float viewZ = 1.0 / max(DepthLinearization.x * d + DepthLinearization.y, 1e-7);
    vec4 p = DistantLightData[4 * vLight];
    vec4 color = DistantLightData[4 * vLight + 2];
    vec3 eye = (vec4(0.0, 0.0, 0.0, 1.0) * ViewInverse).xyz;
    vec3 forward = normalize((vec4(0.0, 0.0, 1.0, 0.0) * ViewInverse).xyz);
    float along = dot(p.xyz - eye, forward);
    float falloff = clamp(1.0 - abs(along - viewZ) * p.w, 0.0, 1.0);
    FO_COL0 = vec4(ToDisplay(g.baseColor * color.rgb * falloff * falloff / 3.14159265), 0.0);
}
@pendif
#endif
