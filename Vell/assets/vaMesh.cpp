/*
 * Reads and writes meshes through Persist methods that serve both directions, asking the stream
 * which way it runs. LoadMeshFromBlock drives a read: it clears the mesh, reads the packed flag,
 * lets the mesh read bounds, submeshes and skeleton, converts source vertices to the packed layout
 * and hands vertices and indices to upload requests. WriteMeshFile keeps the same order, so
 * changing the order or width of a field changes the file format for both. Errors travel up as
 * ErrorText, null meaning success. The material methods at the end match submeshes with the parts
 * of a material.
 */
#include "Vell/assets/vaMesh.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "Vell/assets/vaMaterial.h"
#include "Vell/device/reUpdateQueues.h"

namespace Vell {

using Tamb::ErrorText;
using Tamb::IPersistStream;
using Tamb::ReturnError;

namespace {

// Numbers submeshes as they are read, for error messages. Relaxed order is enough, since only
// distinct values matter, not when other threads see them.
std::atomic<int32_t> g_nSubMeshSerial{0};
thread_local ErrorText t_LastLoadError = nullptr;

// Fewest bytes a stored submesh record can take: six words, an empty name, three flags.
constexpr uint64_t uMinSubMeshBytes = 6 * 4 + 4 + 3;
// A bone: an empty name, the parent, its matrix.
constexpr uint64_t uMinBoneBytes = 4 + 4 + 64;

ErrorText PersistBoolValue(IPersistStream* s, bool& b)
{
    return s->PersistBool(&b);
}

// Reads or writes an array of u16 whose count is already known; reading checks the bytes left
// before it allocates.
ErrorText PersistU16Array(IPersistStream* s, uint16_t*& p, int32_t nCount, const char* szWhat, int32_t nSerial)
{
    // The flag says whether an array follows. A null or empty array writes false, so when reading,
    // true with a count of 0 is an error.
    bool bHas = p != nullptr && nCount != 0;
    if (ErrorText err = PersistBoolValue(s, bHas))
        return err;
    if (!bHas)
        return nullptr;
    if (!s->IsWriting())
    {
        std::free(p);
        p = nullptr;
        if (nCount <= 0 || s->CheckReadable(uint64_t(nCount) * 2))
            return ReturnError(errSubMeshPersist, "invalid %s for submesh '%d'!", szWhat, nSerial);
        p = static_cast<uint16_t*>(std::malloc(size_t(nCount) * 2));
        if (!p)
            return ReturnError(errSubMeshPersist, "invalid %s for submesh '%d'!", szWhat, nSerial);
    }
    // A stream in our byte order moves the array as it is; the other order swaps each word.
    if (!(s->flags & 0x2))
        return s->PersistRaw(p, uint32_t(nCount) * 2);
    for (int32_t i = 0; i < nCount; ++i)
        if (ErrorText err = s->PersistUInt16(&p[i]))
            return err;
    return nullptr;
}

} // namespace

SubMesh::~SubMesh() { FreeArrays(); }

void SubMesh::FreeArrays()
{
    std::free(m_pVertices);
    std::free(m_pIndices);
    std::free(m_pBoneIndices);
    m_pVertices = nullptr;
    m_pIndices = nullptr;
    m_pBoneIndices = nullptr;
}

// m_bPacked is not part of the record: the mesh must set it first, because it selects the stride.
// After an error the fields and arrays read so far stay in place, and the destructor frees the
// arrays.
ErrorText SubMesh::Persist(IPersistStream* s)
{
    const bool bWriting = s->IsWriting();
    // Bit 16 tells whether three extra floats end the record, and m_afExtra[0] alone decides it.
    // Flags 0x0005 with a first float of 1.5 are stored as 0x10005; reading puts 5 back into
    // m_uFlags.
    uint32_t uFlagWord = m_uFlags | (m_afExtra[0] != 0 ? 0x10000u : 0u);
    ErrorText err = nullptr;
    if ((err = s->PersistInt32(&m_nMaterialIndex)) || (err = s->PersistInt32(&m_nKindBits)) ||
        (err = s->PersistUInt32(&uFlagWord)) || (err = s->PersistInt32(&m_nVertices)) ||
        (err = s->PersistInt32(&m_nIndices)) || (err = s->PersistInt32(&m_nBoneIndices)) ||
        (err = Tamb::PersistString(s, m_sFormat)))
        return err;
    m_uFlags = uint16_t(uFlagWord & 0xFFFF);
    // The file names the format and the index is looked up anew in both directions, so stored
    // meshes do not depend on the order of the format table.
    m_nFormat = FindVertexFormat(m_sFormat.c_str());
    if (m_nFormat < 0)
        return ReturnError(errSubMeshPersist, "unknown vertex format '%s'", m_sFormat.c_str());
    if (!bWriting)
    {
        m_nSerial = g_nSubMeshSerial.fetch_add(1, std::memory_order_relaxed);
        // Negative counts never describe data.
        if (m_nVertices < 0 || m_nIndices < 0 || m_nBoneIndices < 0)
            return ReturnError(errSubMeshPersist, "negative counts for submesh '%d'!", m_nSerial);
    }

    const int32_t nStride = m_bPacked ? GetPackedStride(m_nFormat) : GetSourceStride(m_nFormat);
    const uint64_t uVertexBytes = uint64_t(m_nVertices) * uint64_t(nStride);
    bool bHas = m_pVertices != nullptr && uVertexBytes != 0;
    if ((err = PersistBoolValue(s, bHas)))
        return err;
    if (bHas)
    {
        if (!bWriting)
        {
            std::free(m_pVertices);
            m_pVertices = nullptr;
            // The bytes left are checked before malloc, so a huge count in a short file ends in an
            // error, not a huge allocation.
            if (uVertexBytes == 0 || s->CheckReadable(uVertexBytes))
                return ReturnError(errSubMeshPersist, "invalid vertices for submesh '%d'!", m_nSerial);
            m_pVertices = static_cast<uint8_t*>(std::malloc(size_t(uVertexBytes)));
            if (!m_pVertices)
                return ReturnError(errSubMeshPersist, "invalid vertices for submesh '%d'!", m_nSerial);
        }
        if ((err = PersistVertexRecords(s, m_pVertices, m_nVertices, m_nFormat, m_bPacked)))
            return err;
    }
    if ((err = PersistU16Array(s, m_pIndices, m_nIndices, "indices", m_nSerial)))
        return err;
    if ((err = PersistU16Array(s, m_pBoneIndices, m_nBoneIndices, "bone indices or pose", m_nSerial)))
        return err;
    if (!bWriting && m_pIndices)
    {
        // An index past the vertices would reach the device.
        for (int32_t i = 0; i < m_nIndices; ++i)
            if (m_pIndices[i] >= m_nVertices)
                return ReturnError(errSubMeshPersist, "index %u past %d vertices in submesh '%d'!",
                                   unsigned(m_pIndices[i]), m_nVertices, m_nSerial);
    }
    if (uFlagWord & 0x10000u)
        for (float& f : m_afExtra)
            if ((err = s->PersistFloat(&f)))
                return err;
    return nullptr;
}

// A version-2 stream holds the word, so it is read to keep the following fields in place and only
// then replaced by 0. Below version 2 nothing is read and uId keeps the caller's value.
ErrorText PersistSkeletonId(IPersistStream* s, uint32_t& uId)
{
    if (s->version < 2)
        return nullptr;
    if (ErrorText err = s->PersistUInt32(&uId))
        return err;
    if (!s->IsWriting() && s->version == 2)
        uId = 0;
    return nullptr;
}

// Names are lower-cased on reading, so look up a lower-case name. With duplicates the first bone
// wins; -1 means none.
int32_t MeshSkeleton::FindBone(StrID name) const
{
    for (size_t i = 0; i < m_aBones.size(); ++i)
        if (m_aBones[i].m_Name == name)
            return int32_t(i);
    return -1;
}

// If bone 2 hangs on 1, 1 on 0 and 0 on -1, MarkUsed(2) marks 2, 1 and 0, then stops. A number
// outside the bones, whether passed in or found as a parent, ends the walk before any access.
void MeshSkeleton::MarkUsed(int32_t nBone)
{
    const int32_t nCount = int32_t(m_aBones.size());
    for (int32_t nSteps = 0; nBone >= 0 && nBone < nCount && nSteps < nCount; ++nSteps)
    {
        m_aBones[size_t(nBone)].m_bUsed = true;
        nBone = m_aBones[size_t(nBone)].m_nParent;
    }
}

ErrorText MeshSkeleton::Persist(IPersistStream* s)
{
    const bool bWriting = s->IsWriting();
    uint32_t uBones = uint32_t(m_aBones.size());
    ErrorText err = nullptr;
    if ((err = Tamb::PersistString(s, m_sName)) || (err = s->PersistUInt32(&uBones)) ||
        (err = s->PersistInt32(&m_nWordA)))
        return err;
    if ((err = PersistSkeletonId(s, m_uSkeletonId)))
        return err;
    if (!bWriting)
    {
        // A bone takes at least 72 bytes, so 1000 bones need 72000 left in the stream before the
        // arrays are allocated.
        if (s->CheckReadable(uint64_t(uBones) * uMinBoneBytes))
            return ReturnError(Tamb::errPersistError, "%u bones exceed the stream", uBones);
        m_aBones.assign(uBones, MeshBone());
        delete[] m_pBindMatrices;
        m_pBindMatrices = uBones ? new (std::nothrow) float[size_t(uBones) * 16] : nullptr;
        if (uBones && !m_pBindMatrices)
            return ReturnError(errMeshSkeleton, "%u bones", uBones);
    }
    for (MeshBone& b : m_aBones)
    {
        std::string sName = b.m_Name.c_str();
        if ((err = Tamb::PersistString(s, sName)) || (err = s->PersistInt32(&b.m_nParent)))
            return err;
        if (!bWriting)
        {
            // tolower is undefined for negative values other than EOF, hence the cast to unsigned
            // char.
            for (char& c : sName)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            b.m_Name = StrID(sName.c_str(), int(sName.size()));
        }
    }
    for (uint32_t i = 0; i < uBones * 16; ++i)
        if ((err = s->PersistFloat(&m_pBindMatrices[i])))
            return err;
    return nullptr;
}

// Returns the mesh to its empty state and can be repeated; m_sName is kept. Because m_bPacked is
// reset here, a load must read that flag after clearing.
template <class T>
void VellMeshPersistBase<T>::Clear()
{
    // Uploads still queued for this mesh's buffers must not outlive them.
    if constexpr (std::is_same_v<T, SubMeshDev>)
        if (m_pSubMeshes)
            CancelBufferUpdates(m_pSubMeshes, m_pSubMeshes + m_nSubMeshes);
    delete m_pSkeleton;
    delete[] m_pSubMeshes;
    m_pSkeleton = nullptr;
    m_pSubMeshes = nullptr;
    m_bPacked = false;
    m_nSubMeshes = m_nVertices = m_nTriangles = 0;
    for (int i = 0; i < 3; ++i)
        m_afBoundsMin[i] = m_afBoundsMax[i] = m_afSphereCenter[i] = m_afPositionDecode[i] = 0;
    m_afPositionDecode[3] = 0;
    m_fSphereRadius = 0;
    m_bExtraFlag = false;
}

template <class T>
ErrorText VellMeshPersistBase<T>::Persist(IPersistStream* s)
{
    const bool bWriting = s->IsWriting();
    ErrorText err = nullptr;
    if (s->version >= 1 && (err = s->PersistBool(&m_bExtraFlag)))
        return err;
    for (int i = 0; i < 3; ++i)
        if ((err = s->PersistFloat(&m_afBoundsMin[i])))
            return err;
    for (int i = 0; i < 3; ++i)
        if ((err = s->PersistFloat(&m_afBoundsMax[i])))
            return err;
    if (!bWriting)
    {
        // The sphere is derived, not stored: the box (0, 0, 0) to (2, 4, 4) gives the centre (1,
        // 2, 2) and the radius sqrt(1 + 4 + 4) = 3.
        float fSq = 0;
        for (int i = 0; i < 3; ++i)
        {
            m_afSphereCenter[i] = (m_afBoundsMin[i] + m_afBoundsMax[i]) / 2;
            const float d = m_afBoundsMax[i] - m_afSphereCenter[i];
            fSq += d * d;
        }
        m_fSphereRadius = std::sqrt(fSq);
    }
    if ((err = s->PersistInt32(&m_nSubMeshes)))
        return err;
    if (!bWriting)
    {
        delete[] m_pSubMeshes;
        m_pSubMeshes = nullptr;
        m_nVertices = m_nTriangles = 0;
        if (m_nSubMeshes != 0)
        {
            // A record takes at least 31 bytes, so 100 submeshes need 3100 left. A negative count
            // or a short stream leaves the pointer null and falls into the error below.
            if (m_nSubMeshes > 0 && !s->CheckReadable(uint64_t(m_nSubMeshes) * uMinSubMeshBytes))
                m_pSubMeshes = new (std::nothrow) T[size_t(m_nSubMeshes)];
            if (!m_pSubMeshes)
                return ReturnError(errMeshPersist, "invalid submeshes (%d) for mesh (%s)", m_nSubMeshes,
                                   m_sName.c_str());
        }
    }
    for (int32_t i = 0; i < m_nSubMeshes; ++i)
    {
        T& sub = m_pSubMeshes[i];
        sub.m_bPacked = m_bPacked;
        if ((err = sub.Persist(s)))
            return err;
        if (!bWriting)
        {
            m_nVertices += sub.m_nVertices;
            m_nTriangles += sub.m_nIndices / 3;
        }
    }
    bool bSkeleton = m_pSkeleton != nullptr;
    if ((err = s->PersistBool(&bSkeleton)))
        return err;
    if (!bSkeleton)
        return nullptr;
    if (!m_pSkeleton)
    {
        m_pSkeleton = new (std::nothrow) MeshSkeleton;
        if (!m_pSkeleton)
            return ReturnError(errMeshSkeleton, "mesh (%s)", m_sName.c_str());
    }
    if ((err = m_pSkeleton->Persist(s)))
        return err;
    // Waits until the skeleton is read, because marking follows parent links, while the submeshes
    // with the bone numbers come earlier in the stream.
    if (!bWriting)
        for (int32_t i = 0; i < m_nSubMeshes; ++i)
        {
            const T& sub = m_pSubMeshes[i];
            for (int32_t k = 0; sub.m_pBoneIndices && k < sub.m_nBoneIndices; ++k)
                m_pSkeleton->MarkUsed(sub.m_pBoneIndices[k]);
        }
    return nullptr;
}

// The larger member bodies are defined in this file and the header declares both instances extern,
// so another T needs its own line here.
template class VellMeshPersistBase<SubMesh>;
template class VellMeshPersistBase<SubMeshDev>;

namespace {

Tamb::PersistRegistration<SubMesh> g_SubMeshRegistration;
Tamb::PersistRegistration<VellMeshPersist> g_MeshRegistration;

// Returns false so that callers can pass the result straight on. The error text is built before
// the call, while the submesh whose serial it names still exists; Clear then deletes it.
bool Fail(VellMesh* pMesh, ErrorText err)
{
    pMesh->Clear();
    t_LastLoadError = err;
    return false;
}

// A skinned source vertex names bone rows by index × 3 in a byte: past bone 85 it would wrap
// onto another bone.
bool HasWrappingBones(const SubMesh& sub)
{
    if (sub.m_bPacked || !sub.m_pVertices || !IsSkinnedFormat(sub.m_nFormat))
        return false;
    const int32_t nStride = GetSourceStride(sub.m_nFormat);
    // The four index bytes start at offset 16 of a vertex. Bone 85 gives 255, the last value that
    // fits; 86 would give 258, which wraps to 2.
    for (int32_t v = 0; v < sub.m_nVertices; ++v)
        for (int k = 0; k < 4; ++k)
            if (sub.m_pVertices[size_t(v) * size_t(nStride) + 16 + size_t(k)] > 85)
                return true;
    return false;
}

} // namespace

ErrorText GetLastMeshLoadError() { return t_LastLoadError; }

bool LoadMeshFromBlock(VellMesh* pMesh, Tamb::BlockPtr block, const char* szPath)
{
    t_LastLoadError = nullptr;
    pMesh->Clear();
    pMesh->m_sName = szPath ? szPath : "";
    Tamb::PersistStreamPtr stream;
    if (ErrorText err = Tamb::OpenPersistRead(stream, block, uMeshClassID, true))
        return Fail(pMesh, err);
    if (ErrorText err = stream->PersistBool(&pMesh->m_bPacked))
        return Fail(pMesh, err);
    if (ErrorText err = pMesh->Persist(stream.Get()))
        return Fail(pMesh, err);

    // Computed for packed files too: their vertices skip the conversion, but the mesh still needs
    // the decode values.
    const PositionQuantization q = ComputePositionQuantization(pMesh->m_afBoundsMin, pMesh->m_afBoundsMax);
    std::memcpy(pMesh->m_afPositionDecode, q.afDecode, sizeof(q.afDecode));
    std::vector<DeferredBufferUpdate> aUploads;
    for (int32_t i = 0; i < pMesh->m_nSubMeshes; ++i)
    {
        SubMeshDev& sub = pMesh->m_pSubMeshes[i];
        const int32_t nStride = GetPackedStride(sub.m_nFormat);
        sub.m_VB.m_nCount = sub.m_nVertices;
        sub.m_VB.m_nStride = nStride;
        sub.m_IB.m_hBuffer = -1;
        sub.m_IB.m_nOffset = 0;
        sub.m_IB.m_nCount = sub.m_nIndices;
        if (HasWrappingBones(sub))
            return Fail(pMesh, ReturnError(errSubMeshPersist, "bone past 85 in submesh '%d'!", sub.m_nSerial));
        if (sub.m_pVertices && !pMesh->m_bPacked)
        {
            // Must come from malloc, as FreeArrays releases it with free if a later submesh fails.
            auto* pPacked = static_cast<uint8_t*>(std::malloc(size_t(sub.m_nVertices) * size_t(nStride)));
            if (!pPacked)
                return Fail(pMesh, ReturnError(errSubMeshPersist, "invalid vertices for submesh '%d'!", sub.m_nSerial));
            ConvertVertices(sub.m_pVertices, sub.m_nVertices, sub.m_nFormat, q.afScale, q.afOffset, pPacked);
            std::free(sub.m_pVertices);
            sub.m_pVertices = pPacked;
        }
    }
    // Every submesh converted: the requests take the device data and the indices over.
    for (int32_t i = 0; i < pMesh->m_nSubMeshes; ++i)
    {
        SubMeshDev& sub = pMesh->m_pSubMeshes[i];
        // Requests are made in a loop of their own so that a submesh failing above leaves none
        // behind. The pointers are nulled because the requests own the memory now; the bone
        // indices stay with the submesh.
        aUploads.emplace_back(&sub.m_VB, sub.m_pVertices, uoHandOver);
        aUploads.emplace_back(&sub.m_IB, sub.m_pIndices, uoHandOver);
        sub.m_pVertices = nullptr;
        sub.m_pIndices = nullptr;
    }
    for (DeferredBufferUpdate& u : aUploads)
    {
        if (u.m_pData)
            u.Execute();
    }
    return true;
}

ErrorText WriteMeshFile(VellMeshPersistBase<SubMesh>& mesh, Tamb::BlockPtr block, uint32_t uVersion)
{
    Tamb::PersistStreamPtr stream;
    if (ErrorText err = Tamb::OpenPersistWrite(stream, block, uMeshClassID, uVersion))
        return err;
    if (ErrorText err = stream->PersistBool(&mesh.m_bPacked))
        return err;
    return mesh.Persist(stream.Get());
}

// Fills in shaders only where a part has none, and returns true even without a material. When
// submeshes share a part, the first one decides its shader and flags, since the later ones find it
// set.
bool VellMesh::AssignMaterialShaders(Material* pMaterial)
{
    if (!pMaterial)
        return true;
    for (int32_t i = 0; i < m_nSubMeshes; ++i)
    {
        const SubMeshDev& sub = m_pSubMeshes[i];
        if (sub.m_nMaterialIndex < 0 || sub.m_nMaterialIndex > pMaterial->m_nSubMaterials)
            continue;
        Material* pPart = pMaterial->GetSubMaterial(sub.m_nMaterialIndex);
        if (!pPart->m_Shader.IsEmpty())
            continue;
        if (pPart->m_nSpecial == 1)
        {
            pPart->m_Shader = StrID("water-object");
            continue;
        }
        // Kind bits start at bit 5 and the format is stored plus one: kind 1 with format 3 adds
        // 0x24, kind 0 with format 3 adds 0x204.
        pPart->m_uKindFlags |= uint32_t(sub.m_nKindBits) << 5 | uint32_t(sub.m_nFormat + 1) |
                               (sub.m_nKindBits == 0 ? 0x200u : 0u);
        switch (pPart->m_nSpecial)
        {
        case 2: pPart->m_Shader = StrID("projected-decal"); break;
        case 4: pPart->m_Shader = StrID("road"); break;
        default: pPart->m_Shader = StrID("mesh"); break;
        }
    }
    return true;
}

bool VellMesh::ValidateMaterials(Material* pMaterial)
{
    if (!pMaterial)
        return false;
    for (int32_t i = 0; i < m_nSubMeshes; ++i)
    {
        const SubMeshDev& sub = m_pSubMeshes[i];
        if (sub.m_nMaterialIndex < 0 || sub.m_nMaterialIndex > pMaterial->m_nSubMaterials)
            return false;
        if (pMaterial->m_nSpecial == 2)
            continue;
        // Texture slot 2 and a tangent frame must come together: a part with a texture there but
        // no frame in the vertices fails the mesh, and so does the reverse.
        const bool bNormalMap = pMaterial->GetSubMaterial(sub.m_nMaterialIndex)->m_aTextures[2] != -1;
        if (bNormalMap != HasTangentFrame(sub.m_nFormat))
            return false;
    }
    return true;
}

} // namespace Vell
