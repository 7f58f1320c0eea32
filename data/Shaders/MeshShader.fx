// Meshes drawn forward with one base-colour map, lit by the frame's sun. Vertex formats NUV
// (VNUV) and TSUVS (VTSUVS: the normal from the tangent frame, as in DL_Mesh.fx): positions as
// signed 16-bit values scaled by UnpackCoef.w and moved by its xyz, the normal packed in the first
// colour, one texture coordinate pair (signed 16-bit, 4000 to the unit). With INSTANCING up to
// 192 instances take their matrices and colour modifiers from arrays. PickId.x, the object's
// precise-selection id, goes into the alpha of colour target 1 where the main view's translucent
// pass binds its selection target (unblended, all channels written, whatever the pass set).
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = True;
CULL = CCW;
BLEND = False;
BLEND_RT1 = False;
COLOR_MASK1 = 15;
__DEFSAM(BaseColorMap, FILTER = Trilinear; WRAP_S = Repeat; WRAP_T = Repeat; SRGB = True;)
#else

#ifdef INSTANCING
#define PER_INSTANCE [MAX_INSTANCES]
#define INSTANCE [gl_InstanceID]
#else
#define PER_INSTANCE
#define INSTANCE
#endif

uniform QX_GLOBALS_CB__
{
    mat4 World PER_INSTANCE;
    vec4 ColorModifier PER_INSTANCE;
    vec4 PickId PER_INSTANCE;
    vec4 UnpackCoef;
    vec4 Time;
};
uniform sampler2D BaseColorMap;

@pifdef VertexShader
#ifdef VNUV
in vec4 ATTR0; // position
in vec4 ATTR4; // normal, as unsigned bytes
in vec2 ATTR6; // texture coordinates, 4000 to the unit
vec3 LocalNormal() { return ATTR4.xyz * 2.0 - 1.0; }
vec2 TexCoord() { return ATTR6 * (32767.0 / 4000.0); }
#endif
#ifdef VTSUVS
in vec4 ATTR0; // position
in vec4 ATTR4; // tangent as unsigned bytes, w the handedness (0 for a left-handed frame)
in vec4 ATTR5; // binormal as unsigned bytes
in vec4 ATTR6; // texture coordinates, 4000 to the unit, then the sway
vec3 LocalNormal()
{
    vec3 n = cross(ATTR4.xyz * 2.0 - 1.0, ATTR5.xyz * 2.0 - 1.0);
    return ATTR4.w > 0.5 ? n : -n;
}
vec2 TexCoord() { return ATTR6.xy * (32767.0 / 4000.0); }
#endif
out vec3 vNormal;
out vec2 vTexCoord;
flat out vec4 vColorModifier;
flat out float vPickId;
void main()
{
    // The positions arrive normalised (stored / 32767); the decode step applies to the stored value.
    vec4 local = vec4(ATTR0.xyz * (32767.0 * UnpackCoef.w) + UnpackCoef.xyz, 1.0);
    vec4 world = local * World INSTANCE;
    vNormal = (vec4(LocalNormal(), 0.0) * World INSTANCE).xyz;
    vTexCoord = TexCoord();
    vColorModifier = ColorModifier INSTANCE;
    vec4 pick = PickId INSTANCE;
    vPickId = pick.x;
    gl_Position = DeviceClip(world * ViewProjection);
}
@pendif

@pifdef FragmentShader
in vec3 vNormal;
in vec2 vTexCoord;
flat in vec4 vColorModifier;
flat in float vPickId;
out vec4 FO_COL0;
out vec4 FO_COL1;
void main()
{
    vec4 base = texture(BaseColorMap, vTexCoord) * vec4(vColorModifier.rgb, 1.0);
    float light = max(dot(normalize(vNormal), LightDirection.xyz), 0.0);
    vec3 lit = base.rgb * (SunDiffuseColor.rgb * light + FogColor.rgb * 0.25);
    FO_COL0 = vec4(ToDisplay(lit), base.a * vColorModifier.a);
    FO_COL1 = vec4(0.0, 0.0, 0.0, floor(vPickId + 0.5) / 255.0);
}
@pendif
#endif
