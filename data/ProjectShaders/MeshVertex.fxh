// The vertex inputs of the mesh effects' formats (the variant's V<format> define) and what the
// vertex stage makes of them: MeshPosition() and MeshNormal() in the object's space, MeshTexCoord()
// in texture units. Included in the vertex stage after the effect's parameter block, which holds
// UnpackCoef and, for the skinned formats (SKINNED_MESH, Common.fxh), the submesh's bone palette
// Skeleton: three rows of four per bone, the first three columns of bind x pose, in the order of
// the submesh's bone list. A skinned vertex's bone bytes are the first rows of its bones (index
// x 3), its weight bytes their shares; BONES1 to BONES3 use that many of the four, else all four.

#if defined(VNUV) || defined(VSKINNUVS) || defined(VSKINNUV2)
#define MESH_NORMAL_BYTES
#endif
#if defined(VTSUVS) || defined(VSKINTSUVS) || defined(VSKINTSUV2)
#define MESH_TANGENT_FRAME
#endif

in vec4 ATTR0; // position, normalised from the stored signed 16-bit values
#ifdef MESH_NORMAL_BYTES
in vec4 ATTR4; // normal, as unsigned bytes
#endif
#ifdef MESH_TANGENT_FRAME
in vec4 ATTR4; // tangent as unsigned bytes, w the handedness (0 for a left-handed frame)
in vec4 ATTR5; // binormal as unsigned bytes
#endif
#ifdef VNUV
in vec2 ATTR6; // texture coordinates, 4000 to the unit
#else
in vec4 ATTR6; // texture coordinates, 4000 to the unit, then the sway or the second pair
#endif
#ifdef SKINNED_MESH
in vec4 ATTR1; // bone weights, as unsigned bytes
in vec4 ATTR2; // first palette rows of the bones, as unsigned bytes
#endif

vec3 MeshUnskinnedNormal()
{
#ifdef MESH_TANGENT_FRAME
    vec3 n = cross(ATTR4.xyz * 2.0 - 1.0, ATTR5.xyz * 2.0 - 1.0);
    return ATTR4.w > 0.5 ? n : -n;
#else
    return ATTR4.xyz * 2.0 - 1.0;
#endif
}

vec2 MeshTexCoord() { return ATTR6.xy * (32767.0 / 4000.0); }

#ifdef SKINNED_MESH
#if defined(BONES1)
#define MESH_INFLUENCES 1
#elif defined(BONES2)
#define MESH_INFLUENCES 2
#elif defined(BONES3)
#define MESH_INFLUENCES 3
#else
#define MESH_INFLUENCES 4
#endif

// The weighted sum of the vertex's bone matrices applied to v (w 1 for a point, 0 for a
// direction), divided by the weights taken; v itself when they are all 0.
vec3 MeshSkin(vec4 v)
{
    vec3 sum = vec3(0.0);
    float total = 0.0;
    for (int i = 0; i < MESH_INFLUENCES; ++i)
    {
        float w = ATTR1[i];
        int r = min(int(ATTR2[i] * 255.0 + 0.5), 3 * MAX_BONES - 3);
        sum += w * vec3(dot(Skeleton[r], v), dot(Skeleton[r + 1], v), dot(Skeleton[r + 2], v));
        total += w;
    }
    return total > 0.0 ? sum / total : v.xyz;
}
#endif

vec4 MeshPosition()
{
    // The decode step applies to the stored value.
    vec4 local = vec4(ATTR0.xyz * (32767.0 * UnpackCoef.w) + UnpackCoef.xyz, 1.0);
#ifdef SKINNED_MESH
    local.xyz = MeshSkin(local);
#endif
    return local;
}

vec3 MeshNormal()
{
#ifdef SKINNED_MESH
    return MeshSkin(vec4(MeshUnskinnedNormal(), 0.0));
#else
    return MeshUnskinnedNormal();
#endif
}
