// meshgen: writes the sample meshes and clips with the engine's own mesh and clip writers.
//   meshgen OUTPUT     writes OUTPUT/Meshes/*.qxm and OUTPUT/Animations/*.qxa
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"
#include "../toolArgs.h"

namespace {

using namespace Vell;

struct V3
{
    float x, y, z;
};

V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Unit(V3 a)
{
    const float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? V3{a.x / l, a.y / l, a.z / l} : a;
}

// Source vertices of one submesh, built a face at a time.
struct Builder
{
    explicit Builder(int32_t nFormatIndex) : nFormat(nFormatIndex) {}
    int32_t nFormat;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> indices;
    int32_t nCount = 0;
    float afMin[3] = {1e30f, 1e30f, 1e30f}, afMax[3] = {-1e30f, -1e30f, -1e30f};

    void Put(size_t at, const float* p, int n) { std::memcpy(bytes.data() + at, p, size_t(n) * 4); }

    void Vertex(V3 p, V3 n, V3 t, float u, float v, uint8_t uBone)
    {
        const size_t base = bytes.size();
        bytes.resize(base + size_t(GetSourceStride(nFormat)), 0);
        const float pos[3] = {p.x, p.y, p.z}, nrm[3] = {n.x, n.y, n.z}, uv[2] = {u, v};
        Put(base, pos, 3);
        const V3 b = Cross(n, t);
        const float ta[3] = {t.x, t.y, t.z}, bi[3] = {b.x, b.y, b.z};
        switch (nFormat)
        {
        case 0: // NUV
            Put(base + 12, nrm, 3);
            Put(base + 24, uv, 2);
            break;
        case 3: // TSUVS: frame normal, tangent, bitangent
            Put(base + 12, nrm, 3);
            Put(base + 24, ta, 3);
            Put(base + 36, bi, 3);
            Put(base + 48, uv, 2);
            break;
        case 7: // SKINNUVS: one bone of the submesh's list, full weight
            bytes[base + 12] = 255;
            bytes[base + 16] = uBone;
            Put(base + 20, nrm, 3);
            Put(base + 32, uv, 2);
            break;
        default: break;
        }
        const float* pp = pos;
        for (int i = 0; i < 3; ++i)
        {
            afMin[i] = std::min(afMin[i], pp[i]);
            afMax[i] = std::max(afMax[i], pp[i]);
        }
        ++nCount;
    }

    // A convex polygon (3 or 4 corners, counter-clockwise seen from outside) as a fan.
    void Face(const std::vector<V3>& corners, uint8_t uBone = 0)
    {
        const V3 n = Unit(Cross(Sub(corners[1], corners[0]), Sub(corners[2], corners[0])));
        const V3 t = Unit(Sub(corners[1], corners[0]));
        const float aU[4] = {0, 1, 1, 0}, aV[4] = {1, 1, 0, 0};
        const int32_t nFirst = nCount;
        for (size_t i = 0; i < corners.size(); ++i)
            Vertex(corners[i], n, t, aU[i], aV[i], uBone);
        for (size_t i = 1; i + 1 < corners.size(); ++i)
        {
            indices.push_back(uint16_t(nFirst));
            indices.push_back(uint16_t(nFirst + int32_t(i)));
            indices.push_back(uint16_t(nFirst + int32_t(i) + 1));
        }
    }

    void Box(V3 lo, V3 hi, bool bTop = true, uint8_t uBone = 0)
    {
        const V3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                         {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
        Face({c[0], c[1], c[5], c[4]}, uBone);
        Face({c[1], c[2], c[6], c[5]}, uBone);
        Face({c[2], c[3], c[7], c[6]}, uBone);
        Face({c[3], c[0], c[4], c[7]}, uBone);
        if (bTop)
            Face({c[4], c[5], c[6], c[7]}, uBone);
        Face({c[3], c[2], c[1], c[0]}, uBone);
    }

    void Into(SubMesh& sub, int32_t nMaterialIndex, const std::vector<uint16_t>& bones = {}) const
    {
        sub.m_sFormat = GetVertexFormatName(nFormat + 1);
        sub.m_nFormat = nFormat;
        sub.m_nMaterialIndex = nMaterialIndex;
        sub.m_nVertices = nCount;
        sub.m_pVertices = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(sub.m_pVertices, bytes.data(), bytes.size());
        sub.m_nIndices = int32_t(indices.size());
        sub.m_pIndices = static_cast<uint16_t*>(std::malloc(indices.size() * 2));
        std::memcpy(sub.m_pIndices, indices.data(), indices.size() * 2);
        sub.m_nBoneIndices = int32_t(bones.size());
        if (!bones.empty())
        {
            // One influence per vertex: the effects take the first bone alone (BONES1).
            sub.m_nKindBits = 1;
            sub.m_pBoneIndices = static_cast<uint16_t*>(std::malloc(bones.size() * 2));
            std::memcpy(sub.m_pBoneIndices, bones.data(), bones.size() * 2);
        }
    }
};

bool WriteBlock(Tamb::BlockPtr block, const std::string& sPath)
{
    std::vector<uint8_t> bytes(size_t(block->GetSize()));
    block->Read(0, bytes.data(), bytes.size());
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && bOk;
}

bool SaveMesh(VellMeshPersist& mesh, const std::vector<const Builder*>& parts, const std::string& sPath)
{
    for (int i = 0; i < 3; ++i)
    {
        mesh.m_afBoundsMin[i] = 1e30f;
        mesh.m_afBoundsMax[i] = -1e30f;
        for (const Builder* b : parts)
        {
            mesh.m_afBoundsMin[i] = std::min(mesh.m_afBoundsMin[i], b->afMin[i]);
            mesh.m_afBoundsMax[i] = std::max(mesh.m_afBoundsMax[i], b->afMax[i]);
        }
    }
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    if (Tamb::ErrorText err = WriteMeshFile(mesh, block, 3))
    {
        std::fprintf(stderr, "meshgen: %s: %s\n", sPath.c_str(), err);
        return false;
    }
    return WriteBlock(block, sPath);
}

// A skeleton of named bones at positions (in mesh space), each bind matrix the inverse
// translation of its bone.
MeshSkeleton* Skeleton(const char* szName, const std::vector<std::pair<const char*, int32_t>>& bones,
                       const std::vector<V3>& at, uint32_t uId)
{
    auto* sk = new MeshSkeleton;
    sk->m_sName = szName;
    sk->m_uSkeletonId = uId;
    sk->m_pBindMatrices = new float[bones.size() * 16]();
    for (size_t i = 0; i < bones.size(); ++i)
    {
        MeshBone b;
        b.m_Name = StrID(bones[i].first);
        b.m_nParent = bones[i].second;
        sk->m_aBones.push_back(b);
        float* m = sk->m_pBindMatrices + i * 16;
        m[0] = m[5] = m[10] = m[15] = 1;
        m[12] = -at[i].x;
        m[13] = -at[i].y;
        m[14] = -at[i].z;
    }
    return sk;
}

// A bone of a clip turning to and fro about an axis: angle amplitude x sin(2 pi (t / duration +
// phase)), keyed at quarter periods.
struct Swing
{
    int32_t nBone;
    V3 axis;
    float fAmplitude;
    float fPhase;
};

// A clip of the bones at their rest offsets from their parents (the skeleton's positions), the
// swinging ones turning about their axes, the others still; the root track moves fStep metres
// along x over the duration.
bool SaveClip(const char* szName, const std::vector<V3>& at, const std::vector<int32_t>& parents,
              const std::vector<Swing>& swings, int32_t nDurationMs, float fStep, uint32_t uSkeleton,
              const std::string& sPath)
{
    VellAnim a;
    a.m_sName = szName;
    a.m_sSecondName = szName;
    a.m_nDuration = nDurationMs;
    a.m_uSkeletonId = uSkeleton;
    const int32_t nBones = int32_t(at.size());
    a.SetTrackCount(uint32_t(nBones) * 3);
    const float fEnd = float(nDurationMs) / 1000;
    for (int32_t b = 0; b < nBones; ++b)
    {
        const V3 rest = parents[size_t(b)] < 0 ? at[size_t(b)] : Sub(at[size_t(b)], at[size_t(parents[size_t(b)])]);
        VellAnim::Track& pos = a.m_pTracks[b * 3];
        pos.m_afInline[0] = rest.x;
        pos.m_afInline[1] = rest.y;
        pos.m_afInline[2] = rest.z;
        VellAnim::Track& rot = a.m_pTracks[b * 3 + 1];
        const Swing* pSwing = nullptr;
        for (const Swing& w : swings)
            if (w.nBone == b)
                pSwing = &w;
        if (pSwing)
        {
            // Quantized rotation keys: components mapped from [-1, 1].
            rot.Allocate(1, 1, 5);
            rot.m_fValueBias = -1;
            rot.m_fValueScale = 2.0f / 65535;
            rot.m_fTimeScale = fEnd / 4;
            const V3 u = Unit(pSwing->axis);
            for (int k = 0; k < 5; ++k)
            {
                const float fAngle = std::sin((float(k) / 4 + pSwing->fPhase) * 6.2831853f) * pSwing->fAmplitude;
                const float fSin = std::sin(fAngle / 2);
                const float q[4] = {u.x * fSin, u.y * fSin, u.z * fSin, std::cos(fAngle / 2)};
                static_cast<uint16_t*>(rot.m_pTimes)[k] = uint16_t(k);
                for (int c = 0; c < 4; ++c)
                    static_cast<uint16_t*>(rot.m_pValues)[k * 4 + c] = uint16_t(std::lround((q[c] + 1) / 2 * 65535));
            }
        }
        else
            rot.m_afInline[3] = 1;
        rot.m_uKind = 1;
        a.m_pTracks[b * 3 + 2].m_afInline[0] = a.m_pTracks[b * 3 + 2].m_afInline[1] =
            a.m_pTracks[b * 3 + 2].m_afInline[2] = 1;
    }
    if (fStep != 0)
    {
        a.m_RootTrack.Allocate(3, 0, 2);
        static_cast<float*>(a.m_RootTrack.m_pTimes)[1] = fEnd;
        static_cast<float*>(a.m_RootTrack.m_pValues)[3] = fStep;
    }
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    if (Tamb::ErrorText err = WriteAnimFile(a, block, 3))
    {
        std::fprintf(stderr, "meshgen: %s: %s\n", sPath.c_str(), err);
        return false;
    }
    return WriteBlock(block, sPath);
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: meshgen OUTPUT\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}); nExit >= 0)
        return nExit;
    if (argc != 2)
        return ToolArgs::Refuse(kUsage);
    const std::string sOut = argv[1];
    const std::string sMeshes = sOut + "/Meshes/", sAnims = sOut + "/Animations/";
    mkdir(sOut.c_str(), 0755);
    mkdir(sMeshes.c_str(), 0755);
    mkdir(sAnims.c_str(), 0755);
    bool bOk = true;
    // A static one-part mesh of one box in the first format.
    const auto SaveBox = [&sMeshes](V3 lo, V3 hi, const char* szName) {
        Builder b(0);
        b.Box(lo, hi);
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        b.Into(m.m_pSubMeshes[0], 0);
        return SaveMesh(m, {&b}, sMeshes + szName);
    };

    // Crate: one box, 1 unit (100 world units) on a side.
    bOk &= SaveBox({-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}, "Crate.qxm");
    // Sign: a board 4 units wide, 3 high and 0.2 deep, half a unit above the ground.
    bOk &= SaveBox({-2, -0.1f, 0.5f}, {2, 0.1f, 3.5f}, "Sign.qxm");
    { // House: walls (part 0) and a gable roof (part 1), normal-mapped.
        Builder walls(3), roof{3};
        walls.Box({-3, -2, 0}, {3, 2, 3}, false);
        const V3 e[6] = {{-3, -2, 3}, {3, -2, 3}, {3, 2, 3}, {-3, 2, 3}, {-3, 0, 5}, {3, 0, 5}};
        roof.Face({e[0], e[1], e[5], e[4]});
        roof.Face({e[2], e[3], e[4], e[5]});
        roof.Face({e[1], e[2], e[5]});
        roof.Face({e[3], e[0], e[4]});
        VellMeshPersist m;
        m.m_nSubMeshes = 2;
        m.m_pSubMeshes = new SubMesh[2];
        walls.Into(m.m_pSubMeshes[0], 0);
        roof.Into(m.m_pSubMeshes[1], 1);
        bOk &= SaveMesh(m, {&walls, &roof}, sMeshes + "House.qxm");
    }
    { // Unit, facing +x: legs on the root, torso and head on the spine, an arm hanging from each
      // shoulder on its bone ("Hand"); walking swings the arms to and fro against each other,
      // standing turns the spine a little.
        const std::vector<V3> at = {{0, 0, 0}, {0, 0, 0.8f}, {0, -0.38f, 1.42f}, {0, 0.38f, 1.42f}};
        const std::vector<int32_t> parents = {-1, 0, 1, 1};
        Builder b(7);
        b.Box({-0.15f, -0.22f, 0}, {0.15f, 0.22f, 0.8f}, true, 0);
        b.Box({-0.2f, -0.3f, 0.8f}, {0.2f, 0.3f, 1.5f}, true, 1);
        b.Box({-0.14f, -0.14f, 1.5f}, {0.14f, 0.14f, 1.8f}, true, 1);
        b.Box({-0.08f, -0.46f, 0.72f}, {0.08f, -0.3f, 1.46f}, true, 2);
        b.Box({-0.08f, 0.3f, 0.72f}, {0.08f, 0.46f, 1.46f}, true, 3);
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        b.Into(m.m_pSubMeshes[0], 0, {0, 1, 2, 3});
        m.m_pSkeleton = Skeleton("Unit", {{"Bone_Root", -1}, {"Bone_Spine", 0}, {"Bone_R_Hand", 1}, {"Bone_L_Hand", 1}},
                                 at, 1001);
        bOk &= SaveMesh(m, {&b}, sMeshes + "Unit.qxm");
        bOk &= SaveClip("Unit_idle", at, parents, {{1, {0, 0, 1}, 0.25f, 0}}, 3000, 0, 1001, sAnims + "Unit_idle.qxa");
        bOk &= SaveClip("Unit_walk", at, parents, {{2, {0, 1, 0}, 0.6f, 0}, {3, {0, 1, 0}, 0.6f, 0.5f}}, 1000, 1.2f,
                        1001, sAnims + "Unit_walk.qxa");
    }
    { // Building: walls and roof with a chimney on its bone, two lower levels of detail.
        const std::vector<V3> buildingBones = {{0, 0, 0}, {2, 1, 6}};
        for (int nLod = 0; nLod < 3; ++nLod)
        {
            Builder walls(7), roof{7};
            walls.Box({-5, -4, 0}, {5, 4, 6}, false, 0);
            roof.Face({{-5, -4, 6}, {5, -4, 6}, {5, 4, 6}, {-5, 4, 6}}, 0);
            if (nLod < 2)
                roof.Box({1.5f, 0.5f, 6}, {2.5f, 1.5f, 7.5f}, nLod == 0, 1);
            VellMeshPersist m;
            m.m_nSubMeshes = 2;
            m.m_pSubMeshes = new SubMesh[2];
            walls.Into(m.m_pSubMeshes[0], 0, {0});
            roof.Into(m.m_pSubMeshes[1], 1, {0, 1});
            m.m_pSkeleton = Skeleton("Building", {{"Bone_Root", -1}, {"Bone_Chimney", 0}}, buildingBones, 1002);
            const std::string sName = nLod == 0 ? "Building" : "Building_lod" + std::to_string(nLod);
            bOk &= SaveMesh(m, {&walls, &roof}, sMeshes + sName + ".qxm");
        }
        bOk &= SaveClip("Building_idle", buildingBones, {-1, 0}, {{1, {0, 0, 1}, 0.5f, 0}}, 2000, 0, 1002,
                        sAnims + "Building_idle.qxa");
        bOk &= SaveClip("Building_working", buildingBones, {-1, 0}, {{1, {0, 0, 1}, 0.5f, 0}}, 1500, 0, 1002,
                        sAnims + "Building_working.qxa");
        Builder ruin(0);
        ruin.Box({-5, -4, 0}, {-1, 4, 2});
        ruin.Box({1, -4, 0}, {5, -1, 1});
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        ruin.Into(m.m_pSubMeshes[0], 0);
        bOk &= SaveMesh(m, {&ruin}, sMeshes + "Building_ruin.qxm");
    }
    { // The error meshes shown for states that cannot be drawn: a static block and a skinned
      // one with its idle clip (found by base name after the bulk load).
        bOk &= SaveBox({-1, -1, 0}, {1, 1, 2}, "ErrorStaticMesh_mesh.qxm");
        const std::vector<V3> errorBones = {{0, 0, 0}, {0, 0, 1}};
        Builder s(7);
        s.Box({-1, -1, 0}, {1, 1, 2}, true, 0);
        VellMeshPersist a;
        a.m_nSubMeshes = 1;
        a.m_pSubMeshes = new SubMesh[1];
        s.Into(a.m_pSubMeshes[0], 0, {1});
        a.m_pSkeleton = Skeleton("ErrorAnimatedMesh", {{"Bone_Root", -1}, {"Bone_Body", 0}}, errorBones, 1003);
        bOk &= SaveMesh(a, {&s}, sMeshes + "ErrorAnimatedMesh_mesh.qxm");
        bOk &= SaveClip("ErrorAnimatedMesh_idle", errorBones, {-1, 0}, {{1, {0, 0, 1}, 0.5f, 0}}, 1000, 0, 1003,
                        sAnims + "ErrorAnimatedMesh_idle.qxa");
    }
    if (!bOk)
        return 1;
    std::printf("meshgen: wrote %s\n", sOut.c_str());
    return 0;
}
