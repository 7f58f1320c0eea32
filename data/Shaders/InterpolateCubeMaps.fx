// One face level of a blended environment cube: each texel of the bound face target looks up
// the same direction in the previous and the next cube at the same level and mixes them by the
// factor. InterpolationData holds the face (0..5: +X, -X, +Y, -Y, +Z, -Z), the level, the
// factor's float bits and the level's edge; the caller copies the square into the cube.
#include "Common.fxh"

#ifdef RENDER_STATE
DEPTH = False;
DEPTH_WRITE = False;
STENCIL = False;
CULL = None;
BLEND = False;
#else
uniform QX_GLOBALS_CB__
{
    ivec4 InterpolationData;
};
uniform samplerCube PrevCubeMap;
uniform samplerCube NextCubeMap;

@pifdef VertexShader
in vec3 ATTR0;
void main()
{
    gl_Position = vec4(ATTR0.xy, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;

// The direction of texel (s, t) of a face, t counted from the face image's first row.
vec3 FaceDirection(int face, vec2 st)
{
    float sc = st.x * 2.0 - 1.0;
    float tc = st.y * 2.0 - 1.0;
    if (face == 0)
        return vec3(1.0, -tc, -sc);
    if (face == 1)
        return vec3(-1.0, -tc, sc);
    if (face == 2)
        return vec3(sc, 1.0, tc);
    if (face == 3)
        return vec3(sc, -1.0, -tc);
    if (face == 4)
        return vec3(sc, -tc, 1.0);
    return vec3(-sc, -tc, -1.0);
}

void main()
{
    float edge = float(max(InterpolationData.w, 1));
    vec3 dir = normalize(FaceDirection(InterpolationData.x, gl_FragCoord.xy / edge));
    float lod = float(InterpolationData.y);
    vec4 a = textureLod(PrevCubeMap, dir, lod);
    vec4 b = textureLod(NextCubeMap, dir, lod);
    FO_COL0 = vec4(mix(a.rgb, b.rgb, intBitsToFloat(InterpolationData.z)), 1.0);
}
@pendif
#endif
