#include "session/sesSaveGame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathGrid.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathGeom2D.h"
#include "Tamb/math/mathLineWalk.h"
#include "Tamb/math/mathRandom.h"
#include "data/luaMemorySavegame.h"
#include "data/luaPersist.h"
#include "entities/entEntity.h"
#include "objects/objHandle.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPersist.h"
#include "objects/objRealmMap.h"
#include "objects/objWorld.h"
#include "pathfind/pfDestlock.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "session/sesViewsLayout.h"

namespace Kesh {

using Tamb::ErrorText;

namespace {

constexpr int32_t nSaveZstdLevel = 3;

void LogVerbose(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
void LogVerbose(const char* szFormat, ...)
{
    if (!Debug::g_bVerbose)
        return;
    char text[512];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(text, sizeof text, szFormat, args);
    va_end(args);
    Debug::Log(g_LogDebug, "%s", text);
}

int32_t KiB(uint64_t uBytes)
{
    return int32_t(uBytes / 1024);
}

// ---- saving

struct SaveWriter
{
    uint32_t uStart = 0;
};

ErrorText WriteSaveInto(Tamb::BlockPtr file, void* pUser)
{
    auto* w = static_cast<SaveWriter*>(pUser);
    Tamb::BlockPtr packed;
    if (ErrorText err = Tamb::CreateZstdBlock(packed, file, nSaveZstdLevel))
        return err;
    Tamb::PersistStreamPtr stream;
    if (ErrorText err = Tamb::OpenPersistWrite(stream, packed, uSaveGameMagic, uSaveStreamVersion))
        return err;
    if (ErrorText err = g_pGameSession->Persist(stream.Get())) {
        LogVerbose("Save game failed (GameSession), error is %s, stream size is %d", err, int32_t(packed->GetSize()));
        return err;
    }
    LogVerbose("GameSession size: %d raw, %d compressed", KiB(packed->GetSize()), KiB(file->GetSize()));
    if (ErrorText err = SaveGameLuaState(stream.Get())) {
        LogVerbose("Save game failed (GameLuaState), error is %s, stream size is %d", err, int32_t(packed->GetSize()));
        return err;
    }
    stream = nullptr;
    // The last page and the page table go out here; the file is complete only after it.
    if (ErrorText err = packed->Flush())
        return err;
    LogVerbose("GameSession + Lua size: %d raw, %d compressed, time %d", KiB(packed->GetSize()),
               KiB(file->GetSize()), int32_t(Tamb::GetPreciseTicks(1000) - w->uStart));
    return nullptr;
}

// ---- loading

// The error of a section as one text that names the section.
ErrorText SectionError(const char* szSection, ErrorText err)
{
    static std::string s_sText;
    s_sText = std::string(err ? err : "Error") + " (" + szSection + ")";
    return s_sText.c_str();
}

// What one load read aside, and its clean-up when the load does not commit.
class LoadAside
{
public:
    LoadAside() = default;
    LoadAside(const LoadAside&) = delete;
    LoadAside& operator=(const LoadAside&) = delete;

    ~LoadAside()
    {
        Discard();
    }

    bool Begin()
    {
        ObjectHandlePool* pRunning = ObjectHandlePool::Get();
        m_pPool = ObjectHandlePool::New(pRunning ? pRunning->GetPoolSize() : 0, pRunning ? pRunning->GetAsyncCount() : 0);
        return m_pPool != nullptr;
    }

    // Runs fn with the aside pool installed and realms read apart from the world.
    template <class Fn>
    ErrorText Aside(Fn fn)
    {
        ObjectHandlePool* pRunning = ObjectHandlePool::Exchange(m_pPool);
        Realm::SetReadAside(true);
        ErrorText err = fn();
        Realm::SetReadAside(false);
        ObjectHandlePool::Exchange(pRunning);
        return err;
    }

    // Every object the stream made must belong to the one realm it names: the realm, its object
    // map, its path finder or one of its terrain's grids. Anything else is a damaged stream.
    ErrorText CheckReadObjects(Tamb::IPersistStream* pStream, Realm* pRealm)
    {
        m_pStream = dynamic_cast<Tamb::CStreamPSRead*>(pStream);
        if (!m_pStream)
            return nullptr;
        const IRealmTerrain* pTerrain = pRealm ? pRealm->GetTerrain() : nullptr;
        for (Tamb::IPersistent* p : m_pStream->GetReadObjects())
        {
            if (!p || p == pRealm)
                continue;
            if (pRealm && (p == pRealm->GetMap() || p == pRealm->GetPathFinder()))
                continue;
            if (pTerrain && pTerrain->HoldsRecord(p))
                continue;
            return Tamb::ReturnError(Tamb::errPersistError, "stray object of class 0x%08x", p->GetClassID());
        }
        return nullptr;
    }

    void Track(Tamb::IPersistStream* pStream) { m_pStream = dynamic_cast<Tamb::CStreamPSRead*>(pStream); }

    // The commit took everything: nothing is freed any more.
    ObjectHandlePool* TakePool()
    {
        ObjectHandlePool* p = m_pPool;
        m_pPool = nullptr;
        m_pStream = nullptr;
        m_nRootRef = -2;
        return p;
    }

    int m_nRootRef = -2;

private:
    void Discard()
    {
        if (m_nRootRef != -2)
            DropGameLuaState(m_nRootRef);
        if (m_pStream) {
            // Everything the stream made goes. Realms own their maps, path finders and their
            // terrains' grids and free them themselves; anything else (a part no realm took, or
            // a record of any other class a damaged stream named) goes alone.
            const std::vector<Tamb::IPersistent*>& read = m_pStream->GetReadObjects();
            std::vector<const void*> owned;
            std::vector<const IRealmTerrain*> terrains;
            for (Tamb::IPersistent* p : read)
                if (auto* r = dynamic_cast<Realm*>(p)) {
                    owned.push_back(r->GetMap());
                    owned.push_back(r->GetPathFinder());
                    if (r->GetTerrain())
                        terrains.push_back(r->GetTerrain());
                }
            auto isOwned = [&](const Tamb::IPersistent* p) {
                if (std::find(owned.begin(), owned.end(), p) != owned.end())
                    return true;
                for (const IRealmTerrain* t : terrains)
                    if (t->HoldsRecord(p))
                        return true;
                return false;
            };
            // Decided before anything goes: a realm takes its parts with it.
            std::vector<Tamb::IPersistent*> doomed;
            for (Tamb::IPersistent* p : read)
                if (p && (dynamic_cast<Realm*>(p) || !isOwned(p)))
                    doomed.push_back(p);
            // A read entity points at its default state, which the stream made and which is
            // freed here on its own.
            for (Tamb::IPersistent* p : doomed)
                if (auto* e = dynamic_cast<Entity*>(p))
                    e->m_pDefaultState = nullptr;
            Aside([&]() -> ErrorText {
                for (Tamb::IPersistent* p : doomed)
                    delete p;
                return nullptr;
            });
            m_pStream = nullptr;
        }
        ObjectHandlePool::Delete(m_pPool);
        m_pPool = nullptr;
    }

    ObjectHandlePool* m_pPool = nullptr;
    Tamb::CStreamPSRead* m_pStream = nullptr;
};

// A terrain read from the stream publishes its map box for the segment kernels; a load that
// does not commit puts the running map's back.
class MapBoxGuard
{
public:
    MapBoxGuard() : m_Box(MapBox), m_nBorder(MapBorder) {}
    MapBoxGuard(const MapBoxGuard&) = delete;
    MapBoxGuard& operator=(const MapBoxGuard&) = delete;
    ~MapBoxGuard()
    {
        if (m_bRestore) {
            MapBox = m_Box;
            MapBorder = m_nBorder;
        }
    }
    void Commit() { m_bRestore = false; }

private:
    Tamb::Box m_Box;
    int32_t m_nBorder;
    bool m_bRestore = true;
};

// The views read aside go into the live views through their own persist form.
ErrorText CopyViews(ViewsLayout& from, ViewsLayout& to)
{
    Tamb::BlockPtr block;
    if (ErrorText err = Tamb::CreateMemBlock(block, 4096))
        return err;
    {
        Tamb::PersistStreamPtr w(new Tamb::CStreamPSWrite(block));
        if (ErrorText err = from.Persist(w.Get()))
            return err;
    }
    Tamb::PersistStreamPtr r(new Tamb::CStreamPSRead(block));
    return to.Persist(r.Get());
}

// Units that reserved their destinations are registered again once their world is live.
void RegisterLoadedDestlockers(CMap& map)
{
    std::vector<GameObject*> objects;
    map.CollectAll(objects, 0, 0);
    for (GameObject* o : objects)
        if (PathData* p = o->GetPathData(); p && (p->m_uStatus.load(std::memory_order_relaxed) & 0x1000)) {
            p->m_uStatus.fetch_and(~0x1000u, std::memory_order_relaxed);
            RegisterDestlocker(o, p);
        }
}

} // namespace

ErrorText SaveGame(const char* szPath)
{
    if (!g_pGameSession)
        return Tamb::ReturnError(Tamb::errPersistError, "no game session");
    SaveWriter w;
    w.uStart = Tamb::GetPreciseTicks(1000);
    ErrorText err = WriteSaveFile(szPath, &WriteSaveInto, &w);
    if (err)
        LogVerbose("Save game failed (open file %s), error is %s", szPath ? szPath : "", err);
    return err;
}

ErrorText LoadGame(const char* szPath, ReleaseRealmFn pfnReleaseRunningRealm)
{
    if (!g_pGameSession)
        return Tamb::ReturnError(Tamb::errPersistError, "no game session");
    Tamb::BlockPtr file;
    if (ErrorText err = FS::Open(file, szPath, FS::OpenRead | FS::OpenShareRead))
        return err;
    Tamb::PersistStreamPtr stream;
    if (ErrorText err = Tamb::OpenPersistRead(stream, file, uSaveGameMagic, true))
        return err;

    MapBoxGuard mapBox;
    LoadAside aside;
    if (!aside.Begin())
        return SectionError("handle pool", Tamb::errPersistError);
    GameSession session;
    ViewsLayout views;
    Realm* pRealm = nullptr;
    aside.Track(stream.Get());
    ErrorText err = aside.Aside([&] { return session.PersistSections(stream.Get(), &views, pRealm); });
    if (!err)
        err = aside.CheckReadObjects(stream.Get(), pRealm);
    if (err)
        return SectionError("GameSession", err);
    err = aside.Aside([&] { return ReadGameLuaState(stream.Get(), aside.m_nRootRef); });
    if (err)
        return SectionError("GameLuaState", err);

    // ---- commit: from here the running game changes
    if (pRealm)
        mapBox.Commit();
    Realm* pOld = GameSession::GetRealm();
    const bool bNewPool = pRealm != nullptr || pOld == nullptr;
    const int nRootRef = aside.m_nRootRef;
    ObjectHandlePool* pPool = aside.TakePool();
    if (pRealm) {
        if (pfnReleaseRunningRealm)
            pfnReleaseRunningRealm();
        SetCurrentMap(nullptr, 0, 0);
        // The old realm's objects hand their handles back to the pool they came from.
        g_pGameSession->DestroyRealm();
    }
    if (bNewPool)
        ObjectHandlePool::Delete(ObjectHandlePool::Exchange(pPool));
    else
        ObjectHandlePool::Delete(pPool);
    if (pRealm) {
        g_pGameSession->SetRealm(pRealm);
        pRealm->GoLive();
        IRealmTerrain* pTerrain = pRealm->GetTerrain();
        CMap* pMap = GetObjectMap(pRealm->GetMap());
        SetCurrentMap(pMap, pTerrain ? pTerrain->GetMapWidth() : 0, pTerrain ? pTerrain->GetMapHeight() : 0);
        if (pMap)
            RegisterLoadedDestlockers(*pMap);
        // Pass grids, super cells and walkable heights are whole before any script or search
        // sees the loaded world.
        pRealm->InvalidateAfterLoad();
    }
    if (ViewsLayout* pLive = GetObjectWorld().pViews)
        CopyViews(views, *pLive);
    GameSession& live = *g_pGameSession;
    live.m_nAnimTime = session.m_nAnimTime;
    live.m_nTimeFactor = session.m_nTimeFactor;
    live.m_nGamePause = session.m_nGamePause;
    live.m_nAnimPause = session.m_nAnimPause;
    std::swap(live.m_pRandom, session.m_pRandom);
    live.m_nClockMark = int32_t(Tamb::GetPreciseTicks(1000));
    live.m_nLoadedVersion = int32_t(stream->version);
    // The load has committed: a failing hook cannot undo it. Its error went to the script error
    // reporter with its text and stack (the shared message handler); the load stands.
    if (HandOverGameLuaState(nRootRef))
        Debug::Log(g_LogDebug, "Load game: \"LuaLoadGameData\" failed after the game was replaced; the loaded game is kept");
    return nullptr;
}

} // namespace Kesh
