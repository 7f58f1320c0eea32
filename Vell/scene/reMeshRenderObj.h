// The render object of a game object whose state is drawn as a static mesh: it picks the mesh of
// the level of detail for the camera distance, holds one operation per submesh and submits
// them, with the camera-inside test of marked volumes.
#pragma once

#include <atomic>
#include <cstdint>

#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

class VellMesh;
class SubMeshDev;
class StateRenderData;

// The LOD of a state for a camera distance (metres); 0 for one LOD, LODs off, or a scale or
// distance modifier of 0.
int32_t ChooseObjectLOD(Kesh::GameObject* pObject, const StateRenderData* pData, float fDistance);

class VellRenderObj : public RenderObj
{
public:
    class RenderOp final : public IRenderOp
    {
    public:
        RenderOp();
        ~RenderOp() override;

        void Draw(ShaderEffect* pEffect, float fFade) override;
        void BindMaterial(ShaderEffect* pEffect) override;
        void AppendInstance(const Matrix4x4& mWorld, ShaderEffect* pEffect, float fFade) override;
        void GetDrawParams(DrawParams& out) override;
        const float* GetDimensions() override;
        char* GetMaterialName(char* pOut, size_t uSize) override;
        // Points at submesh nIndex of the owner's mesh; its unique id goes to the high half of
        // the geometry key.
        void SetSubmesh(int32_t nIndex);

        SubMeshDev* m_pSubMesh = nullptr;
        static std::atomic<int32_t> s_nLive;
    };

    explicit VellRenderObj(Kesh::GameObject* pObject);
    ~VellRenderObj() override;

    // The mesh factory of the frame pipeline; null when the state cannot be drawn as a mesh.
    static RenderObj* Create(Kesh::GameObject* pObject, RenderObj* pPrevious, const float* pCamera);

    void SetMaterialFlags(const IMaterial* pMaterial) override;
    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    int32_t GetLODIndex() override;
    void Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade) override;
    bool GetLocalBoundingSphere(float* pSphere) override;
    bool GetLocalBoundingBox(float* pBox) override;
    int32_t GetNumVertices() override;
    int32_t GetNumTriangles() override;
    // The mesh file of that LOD of the bound state ("" when the state has none).
    const char* GetMeshFile(int32_t nLOD) override;
    // Gives the operations the material of the object's variant (the first when unknown).
    void SelectStateMeshes(Kesh::GameObject* pObject) override;
    // Binds the mesh and makes one operation per submesh, all in one block of the render pool;
    // true when the pool cannot hold it (the object then has no operations).
    virtual bool SetStateData(VellMesh* pMesh);
    // Records nState as bound; true when it needs another mesh than the bound one.
    bool StateChangesMesh(Kesh::GameObject* pObject, int32_t nState);

    VellMesh* m_pMesh = nullptr;
    static std::atomic<int32_t> s_nLive;

    // The flags an operation is queued with, after the camera-inside test of a marked volume;
    // a camera under the volume's collision surfaces is marked as inside it.
    uint32_t MarkedVolumeFlags(Kesh::GameObject* pObject, uint32_t uSubmitFlags);

private:
    void GiveMaterials(const StateRenderData* pData);
};

} // namespace Vell
