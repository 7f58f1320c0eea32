// Loading additional entities while the game runs: the asynchronous script operation
// "AsyncLoadAdditionalEntities" reads description files (and the material files beside them) on
// the game thread, hands the new definitions to the renderer on the main thread, and then binds
// every object of the current map whose entity was reloaded to the new definition.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "entities/entRegistry.h"
#include "script/luaAsync.h"

namespace Kesh {

class Entity;

// What the hand-over needs of the renderer and its assets; the renderer installs its own. The
// defaults read no material and have nothing to release or reload.
class IAddonRenderer
{
public:
    virtual ~IAddonRenderer() = default;
    // Game thread: a material file with its textures in the folder; null when it does not read.
    virtual void* ReadMaterialFile(const char* /*szPath*/, const char* /*szTextureFolder*/) { return nullptr; }
    // A material read above that the renderer never took.
    virtual void FreeMaterial(void* /*pMaterial*/) {}
    // Main thread, in this order per load: the states' render data, the fallback texture
    // folders, the materials (taken over), then one reload of all the folders.
    virtual void ReleaseStateRenderData(Entity* /*pEntity*/) {}
    virtual void AddFallbackTextureFolder(const char* /*szFolder*/) {}
    virtual void AddMaterial(const char* /*szName*/, void* /*pMaterial*/) {}
    virtual void ReloadAssetFolders(const std::vector<std::string>& /*folders*/) {}
    // The reload has finished and no texture read is pending.
    virtual bool IsAssetReloadDone() { return true; }
};

IAddonRenderer& GetAddonRenderer();
// Null restores the default.
void SetAddonRenderer(IAddonRenderer* p);

class AsyncLoadAdditionalEntities final : public AsyncTaskOp
{
public:
    ~AsyncLoadAdditionalEntities() override;

    // Argument: an array of description file paths. Loads the entities and their materials.
    int ReadParams(lua_State* L) override;
    // Waits until the main thread applied the load (in-line when no main loop runs).
    void Main() override;
    // Re-binds the objects of the current map whose entity was loaded; no results.
    int PushResults(lua_State* L) override;

    // Exposed for the hand-over and for tests.
    EntityLoadList m_Files;                  // entity name -> description path, "common..." first
    std::vector<std::string> m_Folders;
    std::vector<std::string> m_FallbackFolders;
    std::vector<std::pair<std::string, void*>> m_Materials;   // ("Materials/<name>", material)
    std::vector<Entity*> m_Entities;         // the loaded definitions, found on the game thread
    bool m_bApplied = false;                 // under the load list's lock
};

// Main thread, once per frame: applies every waiting load and wakes their workers.
void FinishAdditionalEntityLoads();
// Shutdown: no load waits for a main thread any more.
void ReleaseAdditionalEntityLoads();
// Loads waiting for the main thread.
int32_t CountPendingAdditionalEntityLoads();

// [-0, +0, m] Adds "AsyncLoadAdditionalEntities" to the table "async".
void RegisterAdditionalEntityFunctions(lua_State* L);
int l_AsyncLoadAdditionalEntities(lua_State* L);

} // namespace Kesh
