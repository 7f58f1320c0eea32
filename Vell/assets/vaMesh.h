// Meshes: one level of detail of an entity state, read from ".qxm" persist streams. A mesh holds
// its bounds, submeshes (one vertex format, 16-bit triangle-list indices, the bones they use)
// and an optional skeleton. VellMesh is the loaded form whose submeshes own device buffers;
// VellMeshPersist is the CPU-only form the persist factory creates ('vmsh').
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/device/reVertexFormats.h"

namespace Vell {

class Material;

inline constexpr uint32_t uMeshClassID = 0x766D7368;    // 'vmsh'
inline constexpr uint32_t uSubMeshClassID = 0x76736D73; // 'vsms'
inline constexpr int32_t nAssetFormatVersion = 60;

inline constexpr char errMeshPersist[] = "VellMesh::Persist()";
inline constexpr char errMeshSkeleton[] = "VellMesh::Persist() - unable to allocate memory for skeleton";
inline constexpr char errSubMeshPersist[] = "VellMesh::SubMesh::Persist";

class IMesh
{
public:
    virtual ~IMesh() = default;
    virtual int32_t GetFormatVersion() { return nAssetFormatVersion; }
    virtual bool ReservedQueryA() { return true; }
    virtual int32_t GetNumVertices() = 0;
    virtual int32_t GetNumTriangles() = 0;
    virtual bool ReservedQueryB() { return false; }
    virtual bool AssignMaterialShaders(Material* pMaterial) = 0;
    virtual bool IsStatic() = 0;
    virtual bool ValidateMaterials(Material* pMaterial) = 0;
};

class SubMesh : public Tamb::IPersistent
{
public:
    SubMesh() = default;
    SubMesh(const SubMesh&) = delete;
    SubMesh& operator=(const SubMesh&) = delete;
    ~SubMesh() override;

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uSubMeshClassID; }
    // Frees the three arrays (malloc'd: upload requests take them over).
    void FreeArrays();

    uint8_t* m_pVertices = nullptr;
    uint16_t* m_pIndices = nullptr;
    uint16_t* m_pBoneIndices = nullptr;
    int32_t m_nVertices = 0;
    int32_t m_nIndices = 0;
    int32_t m_nBoneIndices = 0;
    std::string m_sFormat;
    int32_t m_nFormat = -1;
    int32_t m_nKindBits = 0;
    int32_t m_nMaterialIndex = 0;
    uint16_t m_uFlags = 0;
    int32_t m_nSerial = 0;
    bool m_bPacked = false;
    float m_afExtra[3] = {0, 0, 0};
};

class SubMeshDev : public SubMesh
{
public:
    VertexBuffer m_VB;
    IndexBuffer m_IB;
};

struct MeshBone
{
    StrID m_Name; // lower-cased
    int32_t m_nParent = -1;
    bool m_bUsed = false;
};

class MeshSkeleton
{
public:
    MeshSkeleton() = default;
    MeshSkeleton(const MeshSkeleton&) = delete;
    MeshSkeleton& operator=(const MeshSkeleton&) = delete;
    ~MeshSkeleton() { delete[] m_pBindMatrices; }

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);
    int32_t FindBone(StrID name) const;
    // Sets used on the bone and its ancestors (a parent cycle ends after one round).
    void MarkUsed(int32_t nBone);

    std::string m_sName;
    std::vector<MeshBone> m_aBones;
    float* m_pBindMatrices = nullptr; // 16 floats per bone, row order
    int32_t m_nWordA = -1;
    uint32_t m_uSkeletonId = 0;
};

template <class T>
class VellMeshPersistBase : public Tamb::IPersistent
{
public:
    VellMeshPersistBase() = default;
    VellMeshPersistBase(const VellMeshPersistBase&) = delete;
    VellMeshPersistBase& operator=(const VellMeshPersistBase&) = delete;
    ~VellMeshPersistBase() override { Clear(); }

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uMeshClassID; }
    void Clear();

    bool m_bPacked = false;
    int32_t m_nSubMeshes = 0;
    int32_t m_nVertices = 0;
    int32_t m_nTriangles = 0;
    T* m_pSubMeshes = nullptr;
    std::string m_sName;
    float m_afBoundsMin[3] = {0, 0, 0};
    float m_afBoundsMax[3] = {0, 0, 0};
    float m_afSphereCenter[3] = {0, 0, 0};
    float m_fSphereRadius = 0;
    float m_afPositionDecode[4] = {0, 0, 0, 0};
    MeshSkeleton* m_pSkeleton = nullptr;
    bool m_bExtraFlag = false;
};

extern template class VellMeshPersistBase<SubMesh>;
extern template class VellMeshPersistBase<SubMeshDev>;

class VellMesh : public IMesh, public VellMeshPersistBase<SubMeshDev>
{
public:
    int32_t GetNumVertices() override { return m_nVertices; }
    int32_t GetNumTriangles() override { return m_nTriangles; }
    bool AssignMaterialShaders(Material* pMaterial) override;
    bool IsStatic() override { return m_pSkeleton == nullptr; }
    bool ValidateMaterials(Material* pMaterial) override;

    // Poses ignore the clips' root transforms (identity instead). Not stored in the file;
    // nothing in the engine sets it.
    bool m_bIdentityRoot = false;
};

class VellMeshPersist : public VellMeshPersistBase<SubMesh>
{
};

// The skeleton id of meshes and clips: stored from stream version 2 on, read back as 0 from a
// version-2 stream.
Tamb::ErrorText PersistSkeletonId(Tamb::IPersistStream* pStream, uint32_t& uId);

// Fills a new mesh from a file block and queues the device uploads of its submeshes. False (the
// mesh cleared) on any failure.
bool LoadMeshFromBlock(VellMesh* pMesh, Tamb::BlockPtr block, const char* szPath);
// The reason the last LoadMeshFromBlock on this thread failed (null after a success).
Tamb::ErrorText GetLastMeshLoadError();

// Writes a mesh file: stream head (magic 'vmsh', the version), the packed flag and the body.
Tamb::ErrorText WriteMeshFile(VellMeshPersistBase<SubMesh>& mesh, Tamb::BlockPtr block, uint32_t uVersion);

} // namespace Vell
