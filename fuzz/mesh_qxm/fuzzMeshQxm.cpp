// Mesh files of any bytes: loaded on the render thread of a recording device, so the uploads
// run through the mesh buffer lists at once; then the material checks on a two-part material.
#include <cstddef>
#include <cstdint>

#include "Tamb/fs/fsBlock.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/device/reRecordingDevice.h"

namespace {

struct Setup
{
    Vell::RecordingRenderDevice device;
    Vell::VertexBufferChunkedList* pVertices = nullptr;
    Vell::IndexBufferChunkedList* pIndices = nullptr;
    Setup()
    {
        Vell::g_pRenderDevice = &device;
        Vell::MarkRenderThread();
        pVertices = Vell::VertexBufferChunkedList::New();
        pIndices = Vell::IndexBufferChunkedList::New();
        Vell::InitMeshSystem(pVertices, pIndices);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup* s = new Setup;
    Tamb::BlockPtr block;
    Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(data), size);
    auto* pMesh = new Vell::VellMesh;
    if (Vell::LoadMeshFromBlock(pMesh, block, "Meshes/fuzz.qxm"))
    {
        Vell::Material mat, subs[1];
        mat.m_nSubMaterials = 1;
        mat.m_pSubMaterials = subs;
        subs[0].m_aTextures[2] = 3;
        (void)pMesh->ValidateMaterials(&mat);
        (void)pMesh->AssignMaterialShaders(&mat);
        (void)pMesh->IsStatic();
        if (pMesh->m_pSkeleton)
            (void)pMesh->m_pSkeleton->FindBone(StrID("bone_root"));
        mat.m_pSubMaterials = nullptr;
    }
    delete pMesh;
    Vell::ClearDeferredUpdates();
    // Ranges are never given back one by one: start the lists over.
    s->pVertices->Reset();
    s->pIndices->Reset();
    // Nothing an input made outlives it (the device's trace included), so that the leak check
    // after each input stays on.
    (void)s->device.TakeTrace();
    return 0;
}
