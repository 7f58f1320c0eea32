// Meshes drawn forward with one base-colour map, lit by the frame's sun. The vertex formats of
// MeshVertex.fxh (NUV, TSUVS with the normal from the tangent frame, the skinned formats posed by
// their bone palette): positions as signed 16-bit values scaled by UnpackCoef.w and moved by its
// xyz, the normal packed in the first colour, one texture coordinate pair (signed 16-bit, 4000 to
// the unit). With INSTANCING up to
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
#ifdef SKINNED_MESH
    vec4 Skeleton[3 * MAX_BONES];
#endif
    vec4 Time;
};
uniform sampler2D BaseColorMap;

@pifdef VertexShader
#include "MeshVertex.fxh"
out vec3 vNormal;
out vec2 vTexCoord;
flat out vec4 vColorModifier;
flat out float vPickId;
void main()
{
    vec4 world = MeshPosition() * World INSTANCE;
    vNormal = (vec4(MeshNormal(), 0.0) * World INSTANCE).xyz;
    vTexCoord = MeshTexCoord();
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
