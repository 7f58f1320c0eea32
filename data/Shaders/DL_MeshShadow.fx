// Meshes into the sun's shadow map: depth only, through the current view's shadow matrices
// (ShadowViewProjection: the cascade's light view and projection). Vertex formats (skinned ones
// posed by their bone palette) and instancing as in DL_Mesh.fx. The depth is stored reversed, the sun's side larger; the caster's bias class
// sets the depth bias and the faces drawn (its state word's cull, so no CULL here).
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = True;
DEPTH_FUNC = GreaterOrEqual;
DEPTH_WRITE = True;
BLEND = False;
COLOR_MASK0 = 0;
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
    vec4 UnpackCoef;
#ifdef SKINNED_MESH
    vec4 Skeleton[3 * MAX_BONES];
#endif
};

@pifdef VertexShader
#include "MeshVertex.fxh"
void main()
{
    vec4 world = MeshPosition() * World INSTANCE;
    vec4 clip = world * ShadowViewProjection;
    gl_Position = vec4(clip.xy, clip.w - 2.0 * clip.z, clip.w);
}
@pendif

@pifdef FragmentShader
void main()
{
}
@pendif
#endif
