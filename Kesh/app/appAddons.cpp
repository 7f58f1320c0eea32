#include "app/appAddons.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/fs/fsUtil.h"
#include "app/appGameApp.h"
#include "entities/entEntity.h"
#include "script/luaGameLock.h"
#include "lua/lauxlib.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objWorld.h"
#include "script/luaRegister.h"
#include "script/luaTables.h"
#include "session/sesGameSession.h"

namespace Kesh {

namespace {

IAddonRenderer s_NoRenderer;
std::atomic<IAddonRenderer*> s_pRenderer{&s_NoRenderer};

// The loads that wait for the main thread, and the wake-up of their workers.
std::mutex s_LoadLock;
std::condition_variable s_LoadDone;
std::vector<AsyncLoadAdditionalEntities*> s_Pending;

bool IsMainLoopAvailable()
{
    return g_bMainLoopRunning.load() && Tamb::GetCurrentThreadId() != g_uMainThreadId.load();
}

// Every waiting load counts as applied and its worker wakes; the load list's lock held.
void WakeAllLoads()
{
    for (AsyncLoadAdditionalEntities* p : s_Pending)
        p->m_bApplied = true;
    s_Pending.clear();
    s_LoadDone.notify_all();
}

// The entity name of a description path: the file name up to its first '.'.
std::string EntityNameOf(const std::string& sPath)
{
    std::string sFolder, sName, sExt;
    FS::SplitPath(sPath.c_str(), sFolder, sName, sExt);
    const std::string sFile = sName + sExt;
    return sFile.substr(0, sFile.find('.'));
}

} // namespace

IAddonRenderer& GetAddonRenderer()
{
    return *s_pRenderer.load(std::memory_order_acquire);
}

void SetAddonRenderer(IAddonRenderer* p)
{
    s_pRenderer.store(p ? p : &s_NoRenderer, std::memory_order_release);
}

AsyncLoadAdditionalEntities::~AsyncLoadAdditionalEntities()
{
    {
        std::lock_guard<std::mutex> lock(s_LoadLock);
        s_Pending.erase(std::remove(s_Pending.begin(), s_Pending.end(), this), s_Pending.end());
    }
    for (auto& m : m_Materials)
        if (m.second)
            GetAddonRenderer().FreeMaterial(m.second);
}

int AsyncLoadAdditionalEntities::ReadParams(lua_State* L)
{
    std::vector<std::string> paths;
    if (lua_gettop(L) == 1)
        LuaGetStringVector(L, 1, paths);
    for (const std::string& sPath : paths) {
        const std::string sName = EntityNameOf(sPath);
        if (!sName.empty())
            m_Files[sName] = sPath;
    }
    if (!m_Files.empty()) {
        LoadEntities(m_Files);
        Entity::ResolveInheritedStatesAll();
    }

    IAddonRenderer& renderer = GetAddonRenderer();
    IEntityLink* pLink = GetEntityLink();
    for (const auto& [sName, sPath] : m_Files) {
        if (Entity* e = pLink->FindEntity(StrID(sName.c_str())))
            m_Entities.push_back(e);
        std::string sFolder, sFile, sExt;
        FS::SplitPath(sPath.c_str(), sFolder, sFile, sExt);
        m_Folders.push_back(sFolder);
        std::vector<std::string> found;
        FS::Enumerate(found, (sFolder + "Materials/").c_str(), "*.mtl", true, nullptr, nullptr, nullptr, nullptr);
        const std::string sTextures = sFolder + "Textures/";
        for (const std::string& sFound : found) {
            std::string sSub, sBase, sMtlExt;
            FS::SplitPath(sFound.c_str(), sSub, sBase, sMtlExt);
            // Read where it was listed (a subfolder too); named as if directly in "Materials/".
            void* pMaterial = renderer.ReadMaterialFile(sFound.c_str(), sTextures.c_str());
            if (!pMaterial) {
                KESH_LOG(g_LogEntityLoad, "Material '%s' not loaded", sFound.c_str());
                continue;
            }
            m_Materials.emplace_back("Materials/" + sBase + sMtlExt, pMaterial);
        }
        m_FallbackFolders.push_back(sFolder + "Textures/Fallbacks/");
    }
    std::lock_guard<std::mutex> lock(s_LoadLock);
    m_bApplied = false;
    s_Pending.push_back(this);
    return 0;
}

void AsyncLoadAdditionalEntities::Main()
{
    std::unique_lock<std::mutex> lock(s_LoadLock);
    while (!m_bApplied && !IsStopped()) {
        // Without a main loop to take the load (tests, start-up, shutdown) it is taken here.
        if (!IsMainLoopAvailable()) {
            lock.unlock();
            FinishAdditionalEntityLoads();
            lock.lock();
            continue;
        }
        // A synchronous load waits on the game thread: the main loop may need the game lock.
        if (g_GameLock.IsHeldByMe()) {
            lock.unlock();
            const int nDepth = LeaveGameLock();
            {
                std::unique_lock<std::mutex> wait(s_LoadLock);
                s_LoadDone.wait(wait, [&] { return m_bApplied || IsStopped() || !g_bMainLoopRunning.load(); });
            }
            ReenterGameLock(nDepth);
            lock.lock();
            continue;
        }
        s_LoadDone.wait(lock);
    }
}

int AsyncLoadAdditionalEntities::PushResults(lua_State*)
{
    CMap* pMap = GetCurrentMap();
    if (!g_pGameSession || !GetObjectWorld().bRealm || !pMap)
        return 0;
    IObjectServices& services = GetObjectServices();
    services.BeginDeferInvalidate();
    IEntityLink* pLink = GetEntityLink();
    std::set<std::string> names;
    for (const auto& f : m_Files)
        names.insert(f.first);
    pMap->EnumAllFn(
        [&](GameObject* p) {
            if (p->m_pEntity) {
                const StrID id = pLink->GetName(p->m_pEntity);
                if (names.count(id.c_str())) {
                    Entity* pNew = pLink->FindEntity(id);
                    p->SetEntity(pNew ? pNew : pLink->GetErrorEntity());
                }
            }
            return esContinue;
        },
        0, 0xFFFFFFFFu);
    services.SetDeferInvalidate(false);
    return 0;
}

void FinishAdditionalEntityLoads()
{
    // Held throughout: a load stopped meanwhile cannot go away under this hand-over.
    std::lock_guard<std::mutex> lock(s_LoadLock);
    if (s_Pending.empty())
        return;
    IAddonRenderer& renderer = GetAddonRenderer();
    std::vector<std::string> folders;
    for (AsyncLoadAdditionalEntities* p : s_Pending) {
        for (Entity* e : p->m_Entities)
            renderer.ReleaseStateRenderData(e);
        for (const std::string& s : p->m_FallbackFolders)
            renderer.AddFallbackTextureFolder(s.c_str());
        for (auto& m : p->m_Materials) {
            renderer.AddMaterial(m.first.c_str(), m.second);
            m.second = nullptr;
        }
        folders.insert(folders.end(), p->m_Folders.begin(), p->m_Folders.end());
    }
    renderer.ReloadAssetFolders(folders);
    while (!renderer.IsAssetReloadDone())
        std::this_thread::yield();
    WakeAllLoads();
}

void ReleaseAdditionalEntityLoads()
{
    std::lock_guard<std::mutex> lock(s_LoadLock);
    WakeAllLoads();
}

int32_t CountPendingAdditionalEntityLoads()
{
    std::lock_guard<std::mutex> lock(s_LoadLock);
    return int32_t(s_Pending.size());
}

int l_AsyncLoadAdditionalEntities(lua_State* L)
{
    const bool bSync = AsyncTakeMode(L);
    return RunAsyncEntry(L, new AsyncLoadAdditionalEntities, bSync);
}

void RegisterAdditionalEntityFunctions(lua_State* L)
{
    static const luaL_Reg s_Funcs[] = {{"AsyncLoadAdditionalEntities", l_AsyncLoadAdditionalEntities},
                                       {nullptr, nullptr}};
    LuaRegisterFunctions(L, "async", s_Funcs);
}

} // namespace Kesh
