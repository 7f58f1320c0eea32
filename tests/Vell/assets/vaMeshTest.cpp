// Mesh files: every format in both layouts and byte orders through versions 0 to 3, counts,
// serials and used bones; the device data the loader uploads; damaged files that must fail
// cleanly (cycles, indices past the vertices, counts past the data, wrapping bone rows); and
// the material checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Vell/assets/meshTestFiles.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/device/reRecordingDevice.h"

namespace Vell {
namespace {

using namespace mesh_test;

// Reads a file back into the CPU form (the packed byte, then the body).
bool ReadBack(Tamb::BlockPtr block, VellMeshPersist& out)
{
    Tamb::PersistStreamPtr s;
    // The persist calls used here return true on failure, so the test is inverted. The && matters
    // as well: the packed byte comes first in the stream, and the body is read only after that
    // byte has been read.
    if (Tamb::OpenPersistRead(s, block, uMeshClassID, true))
        return false;
    return !s->PersistBool(&out.m_bPacked) && !out.Persist(s.Get());
}

// Builds a mesh whose two records differ, so data read into the wrong submesh shows. The first has
// 5 vertices and uses bone 2, the second has 4 vertices and uses no bone.
void MakeTwoSubMeshMesh(VellMeshPersist& m, int32_t nFormat, bool bPacked)
{
    m.m_bPacked = bPacked;
    m.m_bExtraFlag = true;
    const float aMin[3] = {-1, -2, 0}, aMax[3] = {1, 2, 3};
    std::memcpy(m.m_afBoundsMin, aMin, 12);
    std::memcpy(m.m_afBoundsMax, aMax, 12);
    m.m_nSubMeshes = 2;
    m.m_pSubMeshes = new SubMesh[2];
    FillSubMesh(m.m_pSubMeshes[0], nFormat, bPacked, 5, {2});
    FillSubMesh(m.m_pSubMeshes[1], nFormat, bPacked, 4, {});
    m.m_pSubMeshes[1].m_nMaterialIndex = 1;
    m.m_pSubMeshes[1].m_nKindBits = 3;
    m.m_pSubMeshes[1].m_uFlags = 0x1234;
    m.m_pSubMeshes[1].m_afExtra[0] = 0.5f;
    m.m_pSubMeshes[1].m_afExtra[2] = 7;
    // The parents form the chain 2 -> 1 -> 0, with bone 3 hanging directly on 0. A walk up from
    // bone 2 therefore passes bone 3 by. 77 is the skeleton id that only a version 3 file brings
    // back.
    m.m_pSkeleton = MakeSkeleton({-1, 0, 1, 0}, 77);
}

TEST(MeshFile, RoundTripEveryFormatLayoutOrderAndVersion)
{
    // Two layouts, two byte orders and four versions give 16 files for each vertex format.
    for (int32_t nFormat = 0; nFormat < nVertexFormats; ++nFormat)
        for (bool bPacked : {false, true})
            for (bool bSwapped : {false, true})
                for (uint32_t uVersion = 0; uVersion <= 3; ++uVersion)
                {
                    // The name lookup takes the format number plus one, while the stride functions
                    // below take the format number itself.
                    SCOPED_TRACE(std::string(GetVertexFormatName(nFormat + 1)) + (bPacked ? " packed" : " source") +
                                 (bSwapped ? " swapped v" : " v") + std::to_string(uVersion));
                    VellMeshPersist m;
                    MakeTwoSubMeshMesh(m, nFormat, bPacked);
                    // The same block is read twice below, by ReadBack and by the real loader, so
                    // reading must leave its contents as they are.
                    Tamb::BlockPtr block = WriteMesh(m, uVersion, bSwapped);

                    VellMeshPersist back;
                    ASSERT_TRUE(ReadBack(block, back));
                    // The flag is set in the source mesh, but a version 0 file does not carry it,
                    // so it reads back as false there.
                    EXPECT_EQ(back.m_bExtraFlag, uVersion >= 1);
                    ASSERT_EQ(back.m_nSubMeshes, 2);
                    for (int i = 0; i < 2; ++i)
                    {
                        const SubMesh& a = m.m_pSubMeshes[i];
                        const SubMesh& b = back.m_pSubMeshes[i];
                        const int32_t nStride = bPacked ? GetPackedStride(nFormat) : GetSourceStride(nFormat);
                        // The counts are asserted before the bytes are compared, because memcmp
                        // takes its length from a and would run past a shorter array in b.
                        ASSERT_EQ(b.m_nVertices, a.m_nVertices);
                        EXPECT_EQ(0, std::memcmp(a.m_pVertices, b.m_pVertices, size_t(a.m_nVertices * nStride)));
                        ASSERT_EQ(b.m_nIndices, a.m_nIndices);
                        EXPECT_EQ(0, std::memcmp(a.m_pIndices, b.m_pIndices, size_t(a.m_nIndices) * 2));
                        EXPECT_EQ(b.m_nMaterialIndex, a.m_nMaterialIndex);
                        EXPECT_EQ(b.m_nKindBits, a.m_nKindBits);
                        EXPECT_EQ(b.m_uFlags, a.m_uFlags);
                        EXPECT_EQ(b.m_afExtra[2], a.m_afExtra[2]);
                        // The file stores the format by name, so this number is the result of a
                        // lookup during the read.
                        EXPECT_EQ(b.m_nFormat, nFormat);
                    }
                    // Serials are handed out in record order. Only the step between neighbours is
                    // checked, since the first value depends on what was read before.
                    EXPECT_EQ(back.m_pSubMeshes[1].m_nSerial, back.m_pSubMeshes[0].m_nSerial + 1);
                    ASSERT_NE(back.m_pSkeleton, nullptr);
                    EXPECT_EQ(back.m_pSkeleton->m_uSkeletonId, uVersion >= 3 ? 77u : 0u);
                    EXPECT_EQ(back.m_pSkeleton->m_pBindMatrices[17], 17.0f);
                    EXPECT_EQ(back.m_pSkeleton->FindBone(StrID("bone3")), 3);

                    VellMesh loaded;
                    // Unlike ReadBack, this runs the whole load: it also converts the vertices,
                    // queues the uploads and marks the used bones.
                    ASSERT_TRUE(LoadMeshFromBlock(&loaded, block, "Meshes/T.qxm"));
                    EXPECT_EQ(loaded.GetNumVertices(), 9);
                    // The index counts are 9 and 6, so 3 + 2 triangles.
                    EXPECT_EQ(loaded.GetNumTriangles(), 5);
                    EXPECT_FALSE(loaded.IsStatic());
                    // The packed stride is expected for source files too, because the loader packs
                    // their vertices before the upload.
                    EXPECT_EQ(loaded.m_pSubMeshes[0].m_VB.m_nStride, GetPackedStride(nFormat));
                    EXPECT_EQ(loaded.m_pSubMeshes[0].m_VB.m_nCount, 5);
                    EXPECT_EQ(loaded.m_pSubMeshes[1].m_IB.m_nCount, 6);
                    EXPECT_EQ(loaded.m_pSubMeshes[0].m_pVertices, nullptr) << "handed to the upload";
                    ASSERT_NE(loaded.m_pSubMeshes[0].m_pBoneIndices, nullptr);
                    // Bone 2 and its ancestors 1, 0 are used; 3 is not.
                    const std::vector<MeshBone>& bones = loaded.m_pSkeleton->m_aBones;
                    EXPECT_TRUE(bones[0].m_bUsed && bones[1].m_bUsed && bones[2].m_bUsed);
                    EXPECT_FALSE(bones[3].m_bUsed);
                    // With no device set up here the uploads stay in a global queue. It is emptied
                    // for the next round and for later tests that expect to find it empty.
                    ClearDeferredUpdates();
                }
}

TEST(MeshFile, EdgeCases)
{
    {
        VellMeshPersist m; // no submeshes, no skeleton
        VellMesh loaded;
        // Zero submeshes make a valid file: the load succeeds and leaves the array null, whereas a
        // negative count is an error.
        ASSERT_TRUE(LoadMeshFromBlock(&loaded, WriteMesh(m, 3), "Empty.qxm"));
        EXPECT_EQ(loaded.m_pSubMeshes, nullptr);
        EXPECT_EQ(loaded.GetNumVertices(), 0);
        EXPECT_EQ(loaded.GetNumTriangles(), 0);
        EXPECT_TRUE(loaded.IsStatic());
    }
    {
        // indexCount 7 gives 2 triangles; a lower-case format name resolves.
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        FillSubMesh(m.m_pSubMeshes[0], 3, false, 5, {});
        m.m_pSubMeshes[0].m_sFormat = "tsuvs";
        m.m_pSubMeshes[0].m_nIndices = 7;
        // The array has to come from malloc for realloc to be allowed. It shrinks from 9 indices
        // to 7, at 2 bytes each.
        m.m_pSubMeshes[0].m_pIndices = static_cast<uint16_t*>(std::realloc(m.m_pSubMeshes[0].m_pIndices, 14));
        // 4 is the highest index that 5 vertices allow; a larger one would make the load fail.
        m.m_pSubMeshes[0].m_pIndices[6] = 4;
        VellMesh loaded;
        ASSERT_TRUE(LoadMeshFromBlock(&loaded, WriteMesh(m, 1), "Seven.qxm"));
        EXPECT_EQ(loaded.GetNumTriangles(), 2);
        EXPECT_EQ(loaded.m_pSubMeshes[0].m_nFormat, 3);
        ClearDeferredUpdates();
    }
    {
        // Without vertex data the buffer still describes the count.
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        FillSubMesh(m.m_pSubMeshes[0], 0, false, 4, {});
        // The vertex array is malloc memory like the index array. The pointer is cleared so that
        // neither the writer nor the mesh touches the freed block, while the count of 4 stays.
        std::free(m.m_pSubMeshes[0].m_pVertices);
        m.m_pSubMeshes[0].m_pVertices = nullptr;
        VellMesh loaded;
        ASSERT_TRUE(LoadMeshFromBlock(&loaded, WriteMesh(m, 0), "NoVerts.qxm"));
        EXPECT_EQ(loaded.m_pSubMeshes[0].m_VB.m_nCount, 4);
        ClearDeferredUpdates();
    }
}

// Byte offsets into a written one-submesh source NUV mesh of version 0: head 12, packed 1,
// bounds 24, submesh count 4, then the record: material, kind, flags, vertices, indices, bones.
constexpr size_t uRecord = 12 + 1 + 24 + 4;
// The record starts at byte 41, and three 4-byte fields come before the vertex count, which puts
// it at 53 and the index count at 57.
constexpr size_t uVertexCountAt = uRecord + 12;
// Six 4-byte fields, a 4-byte name length, the 3 letters of NUV, one byte, 4 vertices of 32 bytes
// and one more byte: 41 + 161 = 202. This holds only for format 0 with 4 vertices.
constexpr size_t uIndicesAt = uRecord + 24 + 4 + 3 + 1 + 4 * 32 + 1;

// Returns the file as plain bytes, so a test can patch it before loading. If parents are given,
// the submesh uses bone 1 and the file gets a skeleton; otherwise it has neither.
std::vector<uint8_t> OneSubMeshFile(int32_t nFormat = 0, std::vector<int32_t> parents = {})
{
    VellMeshPersist m;
    m.m_nSubMeshes = 1;
    m.m_pSubMeshes = new SubMesh[1];
    FillSubMesh(m.m_pSubMeshes[0], nFormat, false, 4, parents.empty() ? std::vector<uint16_t>{} : std::vector<uint16_t>{1});
    if (!parents.empty())
        m.m_pSkeleton = MakeSkeleton(parents, 0);
    return BlockBytes(WriteMesh(m, 0));
}

// Copies byte by byte because the offsets are not aligned, 53 for instance. There is no range
// check: at + 4 must not exceed the size of b.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(MeshFile, DamagedFilesFailCleanly)
{
    const struct
    {
        const char* szWhat;
        std::vector<uint8_t> bytes;
        const char* szError; // null: any error
    } aCases[] = {
        {"index past the vertices",
         [] {
             auto b = OneSubMeshFile();
             // With 4 vertices the valid indices are 0 to 3, so 4 is the first one past them.
             b[uIndicesAt + 2] = 4; // the second index of the first triangle
             return b;
         }(),
         errSubMeshPersist},
        {"2^30 vertices in a short file",
         [] {
             auto b = OneSubMeshFile();
             // At 32 bytes a vertex this is 2^35 bytes, which is 0 in 32-bit arithmetic. A size
             // check has to use a wider type to see that the data is too short.
             PutU32(b, uVertexCountAt, 1u << 30);
             return b;
         }(),
         errSubMeshPersist},
        {"negative index count",
         [] {
             auto b = OneSubMeshFile();
             // Read as a signed number this is -16.
             PutU32(b, uVertexCountAt + 4, 0xFFFFFFF0u);
             return b;
         }(),
         errSubMeshPersist},
        {"huge submesh count",
         [] {
             auto b = OneSubMeshFile();
             // The submesh count is the last field before the first record. The expected error is
             // the mesh's own, not the one for a submesh record.
             PutU32(b, uRecord - 4, 0x7FFFFFFF);
             return b;
         }(),
         errMeshPersist},
        {"negative submesh count",
         [] {
             auto b = OneSubMeshFile();
             PutU32(b, uRecord - 4, 0xFFFFFFFF);
             return b;
         }(),
         errMeshPersist},
        {"unknown format",
         [] {
             auto b = OneSubMeshFile();
             // The letters of the name follow the 24 bytes of fields and the 4-byte length.
             b[uRecord + 28] = 'X'; // "NUV" -> "XUV"
             return b;
         }(),
         errSubMeshPersist},
        {"truncated", [] { auto b = OneSubMeshFile(); b.resize(b.size() - 3); return b; }(), nullptr},
        {"bone row past 85",
         [] {
             VellMeshPersist m;
             m.m_nSubMeshes = 1;
             m.m_pSubMeshes = new SubMesh[1];
             FillSubMesh(m.m_pSubMeshes[0], 7, false, 3, {});
             // The value is set before writing, so the file is well formed and only the loader's
             // check can refuse it. 86 is the first value past the limit; in one byte 3 * 85 = 255
             // still fits, but 3 * 86 = 258 would wrap to 2.
             m.m_pSubMeshes[0].m_pVertices[40 + 16 + 2] = 86;
             return BlockBytes(WriteMesh(m, 0));
         }(),
         errSubMeshPersist},
    };
    for (const auto& c : aCases)
    {
        VellMesh mesh;
        EXPECT_FALSE(LoadMeshFromBlock(&mesh, BlockOf(c.bytes), "Bad.qxm")) << c.szWhat;
        if (c.szError)
        {
            // The error is kept globally, so it is read before the next case loads another file.
            EXPECT_STREQ(GetLastMeshLoadError(), c.szError) << c.szWhat;
        }
        // A failed load leaves the mesh cleared.
        EXPECT_EQ(mesh.m_pSubMeshes, nullptr) << c.szWhat;
        EXPECT_EQ(mesh.m_pSkeleton, nullptr) << c.szWhat;
        EXPECT_EQ(mesh.GetNumVertices(), 0) << c.szWhat;
    }
    // This counts on the queue being empty when the test starts, which is why the other tests
    // clear what they leave behind.
    EXPECT_FALSE(HasDeferredUpdates()) << "nothing of a failed load reaches the device";
}

TEST(MeshFile, ADeletedMeshTakesItsPendingUploadsAlong)
{
    // Starting from an empty queue proves that the pending updates seen below come from this load.
    ClearDeferredUpdates();
    auto* pMesh = new VellMesh;
    ASSERT_TRUE(LoadMeshFromBlock(pMesh, BlockOf(OneSubMeshFile()), "Gone.qxm"));
    EXPECT_TRUE(HasDeferredUpdates());
    delete pMesh;
    EXPECT_FALSE(HasDeferredUpdates()) << "no write may reach the freed buffer records";
}

TEST(MeshFile, ParentCyclesAndStrayBonesEndTheUsedWalk)
{
    const struct
    {
        // The walk starts at bone 1. In the first case it marks 1 and 0 and ends on coming back to
        // 1; in the other two it ends at bone 1, so bone 0 stays unused although it is the root.
        std::vector<int32_t> parents;
        std::vector<bool> used; // submesh uses bone 1
    } aCases[] = {
        {{1, 0}, {true, true}},          // 0 and 1 each other's parent
        {{-1, 1, 0}, {false, true, false}}, // 1 its own parent
        {{-1, 7, 0}, {false, true, false}}, // a parent past the bones
    };
    for (const auto& c : aCases)
    {
        VellMesh mesh;
        // A bad parent does not fail the load, unlike a vertex index out of range.
        ASSERT_TRUE(LoadMeshFromBlock(&mesh, BlockOf(OneSubMeshFile(0, c.parents)), "Cycle.qxm"));
        for (size_t i = 0; i < c.used.size(); ++i)
            EXPECT_EQ(mesh.m_pSkeleton->m_aBones[i].m_bUsed, c.used[i]) << i;
        ClearDeferredUpdates();
    }
}

TEST(MeshFile, UploadsConvertedDataThroughTheMeshBuffers)
{
    RecordingRenderDevice device;
    g_pRenderDevice = &device;
    // With a device set and this thread marked as the render thread, the load writes straight to
    // the device, and the bytes can be checked without flushing a queue.
    MarkRenderThread();
    VertexBufferChunkedList* pVertices = VertexBufferChunkedList::New();
    IndexBufferChunkedList* pIndices = IndexBufferChunkedList::New();
    InitMeshSystem(pVertices, pIndices);
    {
        VellMeshPersist m;
        m.m_nSubMeshes = 1;
        m.m_pSubMeshes = new SubMesh[1];
        FillSubMesh(m.m_pSubMeshes[0], 0, false, 3, {});
        const float aMin[3] = {-1, -1, -1}, aMax[3] = {1, 1, 1};
        std::memcpy(m.m_afBoundsMin, aMin, 12);
        std::memcpy(m.m_afBoundsMax, aMax, 12);
        std::vector<uint8_t> expected(3 * 16);
        const PositionQuantization q = ComputePositionQuantization(aMin, aMax);
        // Uses the same conversion as the loader, so the test shows that the right bounds are
        // applied and the result lands in the right place, not that the conversion itself is
        // correct.
        ConvertVertices(m.m_pSubMeshes[0].m_pVertices, 3, 0, q.afScale, q.afOffset, expected.data());

        VellMesh mesh;
        ASSERT_TRUE(LoadMeshFromBlock(&mesh, WriteMesh(m, 0), "Up.qxm"));
        EXPECT_EQ(mesh.m_afPositionDecode[3], q.afDecode[3]);
        const VertexBuffer& vb = mesh.m_pSubMeshes[0].m_VB;
        ASSERT_GE(vb.m_hBuffer, 0);
        const std::vector<uint8_t>& bytes = *device.GetBufferBytes(vb.m_hBuffer);
        // A mesh gets a range within a larger shared buffer, so the comparison starts at its
        // offset and covers 3 vertices of 16 bytes.
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + vb.m_nOffset, bytes.begin() + vb.m_nOffset + 48), expected);
        const IndexBuffer& ib = mesh.m_pSubMeshes[0].m_IB;
        ASSERT_GE(ib.m_hBuffer, 0);
        const std::vector<uint8_t>& idx = *device.GetBufferBytes(ib.m_hBuffer);
        uint16_t a[3];
        std::memcpy(a, idx.data() + ib.m_nOffset, 6);
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(a[1], 1);
        EXPECT_EQ(a[2], 2);
    }
    // The mesh is already gone with the scope above. The system is shut down before the two lists
    // it was given are destroyed.
    ShutdownMeshSystem();
    // The list lives in memory from the Tamb allocator, so it is destroyed by hand and returned
    // there; a plain delete would use the wrong heap.
    pVertices->~VertexBufferChunkedList();
    Tamb::EnsureDefaultAllocator()->Free(pVertices);
    pIndices->~IndexBufferChunkedList();
    Tamb::EnsureDefaultAllocator()->Free(pIndices);
    ClearDeferredUpdates();
    // The device is a local object, so the global pointer must not outlast this function.
    g_pRenderDevice = nullptr;
}

TEST(MeshMaterials, ValidateAndAssign)
{
    // Part 1 of the material has a Normal map, part 0 has none.
    auto makeMaterial = [](Material& mat, Material* pSubs) {
        mat.m_nSubMaterials = 1;
        // Part 0 is the material itself and part n is sub-material n - 1, so one sub-material
        // makes 0 and 1 the valid part numbers.
        mat.m_pSubMaterials = pSubs;
        for (int32_t& t : mat.m_aTextures)
            t = -1;
        for (int32_t& t : pSubs[0].m_aTextures)
            t = -1;
        // Slot 2 is the Normal map, and -1 marks an empty slot.
        pSubs[0].m_aTextures[2] = 5;
    };
    const struct
    {
        int32_t nFormat0, nFormat1, nSpecial, nPart1;
        bool bValid;
    } aCases[] = {
        {0, 3, 0, 1, true},  // NUV on the plain part, TSUVS on the normal-mapped one
        {3, 3, 0, 1, false}, // a tangent frame without a Normal map
        {0, 0, 0, 1, false}, // a Normal map without a tangent frame
        {3, 0, 2, 1, true},  // decals skip the check
        {0, 3, 0, 2, false}, // part past the sub-materials
    };
    for (const auto& c : aCases)
    {
        Material mat, subs[1];
        makeMaterial(mat, subs);
        mat.m_nSpecial = c.nSpecial;
        VellMesh mesh;
        mesh.m_nSubMeshes = 2;
        mesh.m_pSubMeshes = new SubMeshDev[2];
        mesh.m_pSubMeshes[0].m_nFormat = c.nFormat0;
        mesh.m_pSubMeshes[1].m_nFormat = c.nFormat1;
        mesh.m_pSubMeshes[1].m_nMaterialIndex = c.nPart1;
        EXPECT_EQ(mesh.ValidateMaterials(&mat), c.bValid) << c.nFormat0 << " " << c.nFormat1;
        // The sub-materials are a local array that is destroyed before mat, so mat must let go of
        // it first.
        mat.m_pSubMaterials = nullptr;
    }
    {
        Material mat, subs[1];
        makeMaterial(mat, subs);
        subs[0].m_nSpecial = 4;
        VellMesh mesh;
        mesh.m_nSubMeshes = 2;
        mesh.m_pSubMeshes = new SubMeshDev[2];
        mesh.m_pSubMeshes[0].m_nFormat = 0;
        mesh.m_pSubMeshes[1].m_nFormat = 3;
        mesh.m_pSubMeshes[1].m_nMaterialIndex = 1;
        mesh.m_pSubMeshes[1].m_nKindBits = 2;
        EXPECT_TRUE(mesh.AssignMaterialShaders(&mat));
        EXPECT_STREQ(mat.m_Shader.c_str(), "mesh");
        // The mask limits the check to the low ten bits; the bits above them are left open.
        EXPECT_EQ(mat.m_uKindFlags & 0x3FF, 0x200u | 1u);
        EXPECT_STREQ(subs[0].m_Shader.c_str(), "road");
        // The submesh's kind bits sit from bit 5 upwards: 2 << 5 is 64, and with 4 in the low bits
        // that makes 68.
        EXPECT_EQ(subs[0].m_uKindFlags & 0x3FF, (2u << 5) | 4u);
        // A part that has its shader keeps it.
        subs[0].m_Shader = StrID("custom");
        EXPECT_TRUE(mesh.AssignMaterialShaders(&mat));
        EXPECT_STREQ(subs[0].m_Shader.c_str(), "custom");
        mat.m_pSubMaterials = nullptr;
    }
}

} // namespace
} // namespace Vell
