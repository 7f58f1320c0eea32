// The environment cubemap tool's passes, one face level of the bound square target each:
//   |SPECULAR_LD      the source environment prefiltered for the GGX lobe of the level's
//                     roughness (Mip / (NumMips - 1)); level 0 is the mirror image
//   |SPECULAR_DFG     the split-sum BRDF lookup: x = N.V, y = roughness, red scale, green bias
//   |BUILD_THUMBNAIL  faces of one level of SrcEnvMap laid out in a grid of MipEdgeSize cells,
//                     FacesOrder naming the face of each cell (two or three to a row, -1 empty)
// Faces are 0..5: +X, -X, +Y, -Y, +Z, -Z; a texel's direction as the engine's cube readers see it.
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
    vec4 FacesOrder[4];
    int FirstMipSize;
    int NumMips;
    int Mip;
    int Face;
    int MipEdgeSize;
};
uniform samplerCube SrcEnvMap;

@pifdef VertexShader
in vec3 ATTR0;
void main()
{
    gl_Position = vec4(ATTR0.xy, 0.0, 1.0);
}
@pendif

@pifdef FragmentShader
out vec4 FO_COL0;

const float PI = 3.14159265358979;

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

vec2 Hammersley(uint i, uint n)
{
    uint b = i;
    b = (b << 16u) | (b >> 16u);
    b = ((b & 0x55555555u) << 1u) | ((b & 0xAAAAAAAAu) >> 1u);
    b = ((b & 0x33333333u) << 2u) | ((b & 0xCCCCCCCCu) >> 2u);
    b = ((b & 0x0F0F0F0Fu) << 4u) | ((b & 0xF0F0F0F0u) >> 4u);
    b = ((b & 0x00FF00FFu) << 8u) | ((b & 0xFF00FF00u) >> 8u);
    return vec2(float(i) / float(n), float(b) * 2.3283064365386963e-10);
}

// A half vector of the GGX lobe of roughness a around n.
vec3 ImportanceSampleGGX(vec2 xi, float a, vec3 n)
{
    float a2 = a * a * a * a;
    float phi = 2.0 * PI * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a2 - 1.0) * xi.y));
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    vec3 h = vec3(sinTheta * cos(phi), sinTheta * sin(phi), cosTheta);
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 tx = normalize(cross(up, n));
    vec3 ty = cross(n, tx);
    return normalize(tx * h.x + ty * h.y + n * h.z);
}

float GeometrySmith(float nv, float nl, float a)
{
    float k = a * a / 2.0;
    return (nv / (nv * (1.0 - k) + k)) * (nl / (nl * (1.0 - k) + k));
}

#if defined(SPECULAR_DFG)
void main()
{
    float edge = float(max(FirstMipSize >> Mip, 1));
    vec2 st = gl_FragCoord.xy / edge;
    float nv = max(st.x, 1e-4);
    float a = st.y;
    vec3 v = vec3(sqrt(1.0 - nv * nv), 0.0, nv);
    vec3 n = vec3(0.0, 0.0, 1.0);
    float sa = 0.0, sb = 0.0;
    const uint count = 256u;
    for (uint i = 0u; i < count; ++i)
    {
        vec3 h = ImportanceSampleGGX(Hammersley(i, count), a, n);
        vec3 l = normalize(2.0 * dot(v, h) * h - v);
        float nl = max(l.z, 0.0), nh = max(h.z, 0.0), vh = max(dot(v, h), 0.0);
        if (nl > 0.0)
        {
            float g = GeometrySmith(nv, nl, a);
            float gv = g * vh / (nh * nv);
            float fc = pow(1.0 - vh, 5.0);
            sa += (1.0 - fc) * gv;
            sb += fc * gv;
        }
    }
    FO_COL0 = vec4(sa / float(count), sb / float(count), 0.0, 1.0);
}
#elif defined(BUILD_THUMBNAIL)
void main()
{
    float edge = float(max(MipEdgeSize, 1));
    ivec2 cell = ivec2(gl_FragCoord.xy / edge);
    int perRow = FacesOrder[0].z >= 0.0 ? 3 : 2;
    int row = cell.y, col = cell.x;
    float face = -1.0;
    if (row < 4 && col < perRow)
        face = FacesOrder[row][col];
    if (face < 0.0)
    {
        FO_COL0 = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 st = (gl_FragCoord.xy - vec2(cell) * edge) / edge;
    vec3 dir = normalize(FaceDirection(int(face), st));
    FO_COL0 = vec4(textureLod(SrcEnvMap, dir, float(Mip)).rgb, 1.0);
}
#else
void main()
{
    float edge = float(max(FirstMipSize >> Mip, 1));
    vec3 n = normalize(FaceDirection(Face, gl_FragCoord.xy / edge));
    float a = NumMips > 1 ? float(Mip) / float(NumMips - 1) : 0.0;
#if defined(SPECULAR_LD)
    if (a <= 0.0)
    {
        FO_COL0 = vec4(textureLod(SrcEnvMap, n, 0.0).rgb, 1.0);
        return;
    }
    // The level to read: the solid angle of one sample against one source texel.
    float srcEdge = float(textureSize(SrcEnvMap, 0).x);
    float texelAngle = 4.0 * PI / (6.0 * srcEdge * srcEdge);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    const uint count = 64u;
    for (uint i = 0u; i < count; ++i)
    {
        vec3 h = ImportanceSampleGGX(Hammersley(i, count), a, n);
        vec3 l = normalize(2.0 * dot(n, h) * h - n);
        float nl = dot(n, l);
        if (nl > 0.0)
        {
            float nh = max(dot(n, h), 0.0);
            float a2 = a * a * a * a;
            float dd = nh * nh * (a2 - 1.0) + 1.0;
            float pdf = a2 / (PI * dd * dd) / 4.0 + 1e-4;
            float sampleAngle = 1.0 / (float(count) * pdf);
            float lod = max(0.5 * log2(sampleAngle / texelAngle) + 1.0, 0.0);
            sum += textureLod(SrcEnvMap, l, lod).rgb * nl;
            weight += nl;
        }
    }
    FO_COL0 = vec4(sum / max(weight, 1e-4), 1.0);
#else
    FO_COL0 = vec4(textureLod(SrcEnvMap, n, float(Mip)).rgb, 1.0);
#endif
}
#endif
@pendif
#endif
