// Meshes into the G-buffer: the vertex formats of MeshVertex.fxh (NUV, TSUVS with the normal
// from the tangent frame, and the skinned formats posed by their bone palette), the base colour
// from the base-colour map times the colour modifier, a mid roughness and no metal. With INSTANCING
// up to 192 instances take their matrices and colour modifiers from arrays. PickId.x, the
// object's precise-selection id, goes into the normal target's alpha.
#include "Common.fxh"
#include "GBuffer.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = True;
CULL = CCW;
BLEND = False;
__DEFSAM(BaseColorMap, FILTER = Trilinear; WRAP_S = Repeat; WRAP_T = Repeat;)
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
out vec4 FO_COL2;
void main()
{
    vec4 base = texture(BaseColorMap, vTexCoord) * vec4(vColorModifier.rgb, 1.0);
    FO_COL0 = EncodeGBufferNormalPick(vNormal, vPickId);
    FO_COL1 = vec4(base.rgb, 1.0);
    FO_COL2 = vec4(0.6, 0.0, 1.0, 1.0);
}
@pendif
#endif
