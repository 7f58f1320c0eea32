// Mesh and clip files for tests, written with the engine's own writers; a writer of the other
// byte order for the readers' swapping paths.
#pragma once

#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/fs/fsSwappedWriter.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMesh.h"

namespace mesh_test {

using fstest::SwappedWriter;

// Builds mesh and clip files in memory, and the objects that go into them. A test fills a submesh
// or skeleton, hands its mesh or clip to the matching write function, and gets back a block
// holding a stream head followed by the persisted body. Both write functions get their stream from
// the same opener, which picks the byte order. The byte-vector conversions let a test take a
// finished file apart, damage it and load it again.
inline Tamb::BlockPtr NewBlock()
{
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    return block;
}

inline std::vector<uint8_t> BlockBytes(Tamb::BlockPtr block)
{
    std::vector<uint8_t> out(size_t(block->GetSize()));
    if (!out.empty())
        block->Read(0, out.data(), out.size());
    return out;
}

inline Tamb::BlockPtr BlockOf(const std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr block = NewBlock();
    block->SetSize(bytes.size());
    if (!bytes.empty())
        block->Write(0, bytes.data(), bytes.size());
    return block;
}

// A stream head of the given order, then the caller's body.
inline Tamb::PersistStreamPtr OpenWriter(Tamb::BlockPtr block, uint32_t uMagic, uint32_t uVersion, bool bSwapped)
{
    if (!bSwapped)
    {
        Tamb::PersistStreamPtr s;
        Tamb::OpenPersistWrite(s, block, uMagic, uVersion);
        return s;
    }
    // The swapped head is written by hand as three 32-bit words, 12 bytes in all: magic, version,
    // flags.
    Tamb::PersistStreamPtr s = new SwappedWriter(block);
    uint32_t uFlags = 1;
    s->PersistUInt32(&uMagic);
    s->PersistUInt32(&uVersion);
    s->PersistUInt32(&uFlags);
    // The stream's own version and flags are set by hand too, before the caller persists a body
    // through it.
    s->version = uVersion;
    s->flags = 0x3;
    return s;
}

inline Tamb::BlockPtr WriteMesh(Vell::VellMeshPersist& mesh, uint32_t uVersion, bool bSwapped = false)
{
    Tamb::BlockPtr block = NewBlock();
    Tamb::PersistStreamPtr s = OpenWriter(block, Vell::uMeshClassID, uVersion, bSwapped);
    // The packed flag stands between the head and the mesh body, so a reader must take it before
    // calling Persist. Clips have no such prefix.
    s->PersistBool(&mesh.m_bPacked);
    mesh.Persist(s.Get());
    return block;
}

inline Tamb::BlockPtr WriteAnim(Vell::VellAnim& anim, uint32_t uVersion, bool bSwapped = false)
{
    Tamb::BlockPtr block = NewBlock();
    Tamb::PersistStreamPtr s = OpenWriter(block, Vell::uAnimClassID, uVersion, bSwapped);
    anim.Persist(s.Get());
    return block;
}

// One submesh of the format: vertex bytes counting up (source floats kept small and finite),
// a fan of triangles over them, and the given bone list.
inline void FillSubMesh(Vell::SubMesh& sub, int32_t nFormat, bool bPacked, int32_t nVertices,
                        const std::vector<uint16_t>& bones)
{
    // Names are looked up one higher than the format number stored in m_nFormat.
    sub.m_sFormat = Vell::GetVertexFormatName(nFormat + 1);
    sub.m_nFormat = nFormat;
    sub.m_bPacked = bPacked;
    sub.m_nVertices = nVertices;
    const int32_t nStride = bPacked ? Vell::GetPackedStride(nFormat) : Vell::GetSourceStride(nFormat);
    sub.m_pVertices = static_cast<uint8_t*>(std::malloc(size_t(nVertices * nStride)));
    for (int32_t i = 0; i < nVertices * nStride; ++i)
        sub.m_pVertices[i] = uint8_t(i * 7);
    if (!bPacked) // finite, distinct floats
        for (int32_t j = 0; j < nVertices * nStride / 4; ++j)
        {
            // Values run from -1 to 1 in steps of 0.125 and repeat after 17: j = 16 gives 1, j =
            // 17 gives -1 again.
            const float f = float(j % 17) * 0.125f - 1.0f;
            std::memcpy(sub.m_pVertices + j * 4, &f, 4);
        }
    // This must follow the float fill, which would overwrite these four bytes at offset 16 of each
    // vertex. The values stay within 0 to 85.
    if (!bPacked && Vell::IsSkinnedFormat(nFormat))
        for (int32_t v = 0; v < nVertices; ++v)
            for (int k = 0; k < 4; ++k)
                sub.m_pVertices[v * nStride + 16 + k] = uint8_t((v + k) % 86);
    // Needs at least two vertices, or the count turns negative. Five vertices give three triangles
    // and nine indices: 0 1 2, 0 2 3, 0 3 4.
    sub.m_nIndices = (nVertices - 2) * 3;
    sub.m_pIndices = static_cast<uint16_t*>(std::malloc(size_t(sub.m_nIndices) * 2));
    for (int32_t t = 0; t < nVertices - 2; ++t)
    {
        sub.m_pIndices[t * 3] = 0;
        sub.m_pIndices[t * 3 + 1] = uint16_t(t + 1);
        sub.m_pIndices[t * 3 + 2] = uint16_t(t + 2);
    }
    sub.m_nBoneIndices = int32_t(bones.size());
    if (!bones.empty())
    {
        sub.m_pBoneIndices = static_cast<uint16_t*>(std::malloc(bones.size() * 2));
        std::memcpy(sub.m_pBoneIndices, bones.data(), bones.size() * 2);
    }
}

// A skeleton of the parents given (bone i named "Bone<i>").
inline Vell::MeshSkeleton* MakeSkeleton(const std::vector<int32_t>& parents, uint32_t uId)
{
    auto* sk = new Vell::MeshSkeleton;
    sk->m_sName = "Skel";
    sk->m_uSkeletonId = uId;
    for (size_t i = 0; i < parents.size(); ++i)
    {
        Vell::MeshBone b;
        b.m_Name = StrID(("Bone" + std::to_string(i)).c_str());
        b.m_nParent = parents[i];
        sk->m_aBones.push_back(b);
    }
    // Sixteen floats a bone, counting up through the whole array, so bone 1 starts at 16 and no
    // two entries are alike in a small skeleton.
    sk->m_pBindMatrices = new float[parents.size() * 16];
    for (size_t i = 0; i < parents.size() * 16; ++i)
        sk->m_pBindMatrices[i] = float(i);
    return sk;
}

} // namespace mesh_test
