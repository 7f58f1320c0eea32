// The loaded form of an entity state's look: the meshes of its levels of detail, their material
// variants and the state's animation, kept beside the state record. Anything that cannot be
// drawn is replaced by an error mesh, so a drawable state always has render data and a broken
// one is loaded only once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

class Material;
class VellMesh;
class VellAnim;

inline constexpr char szErrorStaticMesh[] = "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.qxm";
inline constexpr char szErrorStaticMaterial[] = "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.mtl";
inline constexpr char szErrorAnimatedMesh[] = "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_mesh.qxm";
inline constexpr char szErrorAnimatedMaterial[] =
    "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_mesh.mtl";
inline constexpr char szErrorAnimation[] = "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_idle.qxa";

// A loaded material as the render queue sees it. The texture factor stays with the state's view
// (the material itself is shared by every entity that names it).
class MaterialView final : public IMaterial
{
public:
    MaterialView(Material* pMaterial, float fTextureFactor);
    ~MaterialView() override;

    uint32_t GetFlags() const override;
    int32_t GetKind() const override;
    int32_t GetBlendMode() const override;
    uint32_t GetSortId() const override;
    const char* GetName() const override;
    float GetTextureFactor() const override { return m_fTextureFactor; }
    // The streaming's demand for the material's maps at the size drawn.
    void RequestTextures(float fSize) override;
    int32_t GetAnimColumns() const override;
    int32_t GetAnimRows() const override;
    int32_t GetAnimTime() const override;
    int32_t GetSubMaterialCount() const override { return int32_t(m_aParts.size()); }
    const IMaterial* GetSubMaterial(int32_t i) const override;
    bool SelectEffect(int32_t nIndex, uint32_t uRenderFlags, ShaderEffect*& pEffect,
                      ShaderEffect*& pInstanced) override;

    // Part 0 is this view, part i >= 1 the view of sub-material i; null past the last.
    MaterialView* GetPart(int32_t i);

    Material* m_pMaterial;
    float m_fTextureFactor;
    std::vector<std::unique_ptr<MaterialView>> m_aParts;
};

// The one view of a material at a texture factor (per mille). Views live until
// ClearMaterialViews (when the material manager goes): render operations keep pointing at them
// after the render data that asked for them is released.
MaterialView* GetMaterialView(Material* pMaterial, int32_t nTextureFactor);
void ClearMaterialViews();

struct StateMaterial
{
    StrID m_id;
    Material* m_pMaterial = nullptr;
    MaterialView* m_pView = nullptr;
};

struct StateLOD
{
    uint32_t m_uIndex = 0;
    VellMesh* m_pMesh = nullptr;
    std::vector<StateMaterial> m_aMaterials;
    uint32_t m_uDistance = 0;
};

class StateRenderData final : public Kesh::Entity::StateRenderData
{
public:
    explicit StateRenderData(int32_t nLODs);

    bool HasMesh() override { return m_nLODs > 0 && m_pLODs[0].m_pMesh != nullptr; }
    Tamb::Point GetRootDisplacement(int32_t nTimeMs) override;

    std::unique_ptr<StateLOD[]> m_pLODs;
    int32_t m_nLODs = 0;
    VellAnim* m_pAnim = nullptr;
    uint8_t m_bError = 0;
    uint8_t m_bInheritedError = 0;
};

// Where meshes, clips and materials come from; the defaults are the mesh cache and the
// renderer's material manager. Tests put fakes in.
struct StateAssetSource
{
    VellMesh* (*pfnLoadMesh)(const char* szPath) = nullptr;
    VellAnim* (*pfnLoadAnim)(const char* szPath) = nullptr;
    Material* (*pfnGetMaterial)(const char* szName) = nullptr;
};
// Null restores the defaults.
void SetStateAssetSource(const StateAssetSource* pSource);
const StateAssetSource& GetDefaultStateAssetSource();

// The render data of a state, loaded on first use; null when the entity lacks the state or
// nothing (not even error data) could be made. Safe on any thread: loads and stores run under
// one lock, and a caller that waited takes what the first one stored.
StateRenderData* GetStateRenderData(Kesh::Entity* pEntity, int32_t nState, bool bLoad);
StateRenderData* CreateErrorRenderData(StateRenderData*& rpOut, bool bStatic);
bool LoadStateRenderData(Kesh::Entity* pEntity, StateRenderData& data, int32_t nState);
bool LoadMaterial(const char* szName, MaterialView*& rpOut, Material*& rpMaterial,
                  const Kesh::Entity* pEntity);
bool LoadAnimation(const char* szFile, VellMesh* pMesh, VellAnim*& rpOut);
bool LoadMeshInto(const char* szFile, VellMesh*& rpOut);
void ReleaseStateRenderData(Kesh::Entity* pEntity);
void PreloadAllStateRenderData();
void PreloadMissingStateRenderData();
void ReleaseAllStateRenderData();
// Drops every state's render data and the meshes and clips it points at, then queues the bulk
// load of the folders again, all under the state data lock: a state asked for on another thread
// meanwhile is made before (and dropped with the rest) or after, when it finds the new bulk load
// running and waits for it, so it is never stored as broken for the empty caches between.
void ReloadAllStateAssets(const std::vector<std::string>& aFolders, bool bSystemAssets);

// What the state's clip answers for the value (its root offset at that time in ms, in integer
// world units); zeros for a state without a clip. Loads the state's render data when needed.
int32_t* GetStateAnimationInfo(int32_t aOut[3], Kesh::Entity* pEntity, int32_t nState, int32_t nValue);

// What the services need of an entity state's render data; the renderer object installs them (InstallStateRenderDataOps).
struct StateRenderDataOps
{
    bool (*pfnIsLoaded)(Kesh::Entity::StateRenderData* p) = nullptr;
    bool (*pfnIsErrorState)(Kesh::Entity::StateRenderData* p) = nullptr;
    // Of the first mesh; false without one.
    bool (*pfnGetCounts)(Kesh::Entity::StateRenderData* p, int32_t& nTriangles, int32_t& nVertices) = nullptr;
    // Releases the meshes, animations and materials of the data (not the data itself).
    void (*pfnReleaseResources)(Kesh::Entity::StateRenderData* p) = nullptr;
};
// The operations over this render data.
StateRenderDataOps GetStateRenderDataOps();
// The adapter for Kesh::SetStateRenderDataSource.
Kesh::Entity::StateRenderData* GetStateRenderDataForEntities(Kesh::Entity* pEntity, int32_t nState, bool bLoad);

} // namespace Vell
