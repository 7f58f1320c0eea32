// Save games on a realm of the session doubles whose object map is the engine's own: a world
// saved and loaded again gives the same objects, handles and script state; a failed save keeps
// the old file; a damaged file is refused with the running game unchanged.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/math/mathRandom.h"
#include "api/apiMap.h"
#include "app/appTestRenderer.h"
#include "entities/entTestUtil.h"
#include "data/luaPersist.h"
#include "tests/Tamb/fs/fsTestUtil.h"
#include "objScriptWorld.h"
#include "objects/objHandle.h"
#include "pathfind/pfDestlock.h"
#include "session/sesGameSession.h"
#include "session/sesSaveGame.h"
#include "session/sesViewsLayout.h"

namespace {

using Kesh::GameObject;
using Bytes = std::vector<uint8_t>;

class SaveGameFileTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // The fake path finder stands in for the engine's behind the path finder's class id.
        realm_test::RegisterFakePersistClasses();
        Tamb::RegisterPageCodecs();
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        ASSERT_TRUE(m_pWorld->Map());
        m_pOldSession = Kesh::g_pGameSession;
        Kesh::g_pGameSession = &m_Session;
        m_Session.SetRealm(m_pWorld->m_pRealm);
        m_pWorld->m_pRealm = nullptr;   // the session owns it now
        m_pOldViews = Kesh::GetObjectWorld().pViews;
        Kesh::GetObjectWorld().pViews = &m_Views;
        FS::GetRoot(m_OldRoot);
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
        Kesh::RegisterPersistFunctions(L);
        lua_register(L, "EngineSaveGame", &Kesh::l_SaveGame);
        lua_register(L, "EngineLoadGame", &Kesh::l_LoadGame);
        lua_register(L, "GetLoadGameVersion", &Kesh::l_GetLoadGameVersion);
        ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
        ASSERT_EQ(Run(R"(
            SAVEP = setmetatable({}, {__index = __indexSavePermanents})
            LOADP = setmetatable({}, {__index = __indexLoadPermanents})
            function GetLuaSaveGameData() return SAVEP, {objects = Objects, global = GLOBAL} end
            function GetLuaLoadGamePermanents() return LOADP end
            function LuaLoadGameData(root) Objects = root.objects; GLOBAL = root.global end)"),
                  "");
    }
    void TearDown() override
    {
        FS::SetRoot(m_OldRoot);
        Kesh::SetCurrentMap(nullptr, 0, 0);
        m_Session.Done();
        Kesh::GetObjectWorld().pViews = m_pOldViews;
        Kesh::g_pGameSession = m_pOldSession;
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }

    // Everything a load may change, as text: session fields, generator, handle pool, views,
    // the current realm and its objects, and the script global.
    std::string Digest(bool bWithRealmAddress = true)
    {
        std::ostringstream s;
        s << m_Session.m_nAnimTime << ' ' << m_Session.m_nTimeFactor << ' ' << m_Session.m_nGamePause << ' '
          << m_Session.m_nAnimPause << ' ' << m_Session.m_nLoadedVersion << '\n';
        const MersenneState& rnd = m_Session.m_pRandom->GetState();
        s << "rnd " << std::hash<std::string>()(std::string(reinterpret_cast<const char*>(&rnd), sizeof rnd)) << '\n';
        Kesh::ObjectHandlePool* pool = Kesh::ObjectHandlePool::Get();
        s << "pool " << pool->GetAsyncUsed() << ' ' << pool->GetSyncUsed() << '\n';
        s << "views " << m_Views.GetViewCount() << ' ' << m_Views.GetCurrentView() << '\n';
        Kesh::Realm* r = Kesh::GameSession::GetRealm();
        if (bWithRealmAddress)
            s << "realm " << static_cast<const void*>(r) << '\n';
        s << ObjectDump();
        s << "global " << Run("return GLOBAL") << '\n';
        return s.str();
    }

    // The current map's objects, one line each, in handle order.
    std::string ObjectDump()
    {
        Kesh::CMap* pMap = Kesh::GetCurrentMap();
        if (!pMap)
            return "no map\n";
        std::vector<GameObject*> objects;
        pMap->CollectAll(objects, 0, 0);
        std::vector<std::string> lines;
        for (GameObject* o : objects) {
            std::ostringstream l;
            Tamb::Point v = o->GetVisualPos(500, false);
            l << o->m_hHandle << ' ' << o->GetClassName().c_str() << ' ' << o->GetPos().x << ',' << o->GetPos().y
              << ',' << o->GetPos().z << " v " << v.x << ',' << v.y << ',' << v.z << " a " << o->m_nAngle << " s "
              << o->m_nScale << " c " << o->m_nCollection << " st " << o->m_nState << " f "
              << (o->m_uGameFlags & ~(Kesh::gofDirtyVisuals | 0x40)) << ' ' << o->m_uEnumFlags;
            if (Kesh::AttachData* a = o->GetAttachData())
                l << " parent " << (a->m_pParent ? a->m_pParent->m_hHandle : 0) << " ws " << a->m_nWorldScale;
            if (Kesh::CustomData* c = o->GetCustomData())
                l << " cd " << c->m_Name.c_str() << ' ' << c->m_Words[0] << ' ' << c->m_Words[11];
            if (Kesh::SoundData* sd = o->GetSoundData())
                l << " snd " << (sd->m_szName ? sd->m_szName : "-") << ' ' << sd->m_nVolume << ' ' << sd->m_nStartTime
                  << ' ' << (sd->m_uFlags & ~Kesh::uSoundNameOwned);
            if (Kesh::PathData* pd = o->GetPathData()) {
                l << " path " << pd->m_Path.size() << ' ' << pd->m_Destinations.size() << ' ' << pd->m_nSpeed;
                for (const Tamb::Point& q : pd->m_Path)
                    l << ' ' << q.x << ',' << q.y;
            }
            if (Kesh::ExData* x = o->GetExData())
                l << " ex " << x->m_nDurations[0] << ' ' << x->m_Channel0.m_nSpeed << ' '
                  << x->m_Channel0.m_nStartTime;
            if (Kesh::ExData* x = o->GetExData(); x && x->m_pChannels)
                for (int i = 0; i < 3; ++i)
                    l << " w" << i << ' ' << x->m_pChannels[i].m_nWeight;
            lines.push_back(l.str());
        }
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const std::string& l : lines)
            out += l + "\n";
        return out;
    }

    Bytes FileBytes(const char* szName) { return fstest::ReadFileBytes(m_Dir / szName); }
    void WriteFile(const char* szName, const Bytes& b)
    {
        FILE* f = std::fopen((m_Dir / szName).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!b.empty())
            std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
    // The save's content as the file systems hand it out (decompressed).
    Bytes Content(const char* szName)
    {
        Tamb::BlockPtr block;
        EXPECT_EQ(FS::Open(block, szName, FS::OpenRead), nullptr);
        Bytes b(block ? block->GetSize() : 0);
        if (block) {
            EXPECT_EQ(block->Read(0, b.data(), b.size()), nullptr);
        }
        return b;
    }

    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
    Kesh::GameSession m_Session;
    Kesh::GameSession* m_pOldSession = nullptr;
    Kesh::ViewsLayout m_Views;
    Kesh::ViewsLayout* m_pOldViews = nullptr;
    fstest::TempDir m_Dir;
    Tamb::FileSystemPtr m_OldRoot;
};

// Sets the animation records on every third unit: channel 0's speed and start (playing since
// 300 ms) and the weights of channels 1 to 3; units with the sound component get a playing sound, every
// other one with a path component a path.
void SetChannels(Kesh::CMap* pMap)
{
    static char s_szBell[] = "Bell";
    std::vector<GameObject*> objects;
    pMap->CollectAll(objects, 0, 0);
    int n = 0;
    for (GameObject* o : objects) {
        if (Kesh::PathData* pd = o->GetPathData(); pd && n % 2 == 0) {
            pd->m_Destinations = {Tamb::Point(9000 + n, 9000, 0)};
            pd->m_Path = {Tamb::Point(8000 + n, 8000, 0), Tamb::Point(8500, 8500 + n, 0)};
            pd->m_nSpeed = 500 + n;
        }
        if (Kesh::SoundData* sd = o->GetSoundData()) {
            sd->m_szName = s_szBell; // not owned: only the loaded copies own their names
            sd->m_nVolume = 300 + n % 100;
            sd->m_nStartTime = 40 + n;
            sd->m_uFlags = 0x5;
        }
        if (Kesh::ExData* x = o->GetExData(); x && n++ % 3 == 0) {
            x->m_Channel0.m_nSpeed = int16_t(100 + n);
            x->m_Channel0.m_nStartTime = -300;
            auto* p = static_cast<Kesh::AnimChannel*>(Kesh::ObjectPool::AllocChannelArray());
            for (int i = 0; i < 3; ++i) {
                p[i].Init(-1);
                p[i].m_nWeight = int16_t((n + 7 * i) % 90);
            }
            x->m_pChannels = p;
            o->m_nCollection = int16_t(n % 5);
        }
    }
}

TEST_F(SaveGameFileTest, WorldRoundTripsThroughTheFile)
{
    ASSERT_EQ(Run(R"(
        GLOBAL = "kept"
        for i = 1, 2000 do
          local kind = i % 4
          local o = Place(kind == 0 and "Tree" or "Unit", 1000 + (i * 37) % 60000, 1000 + (i * 91) % 60000, nil,
                          kind == 1 and (const.cfComponentAttach | const.cfComponentCustomData | const.cfComponentPath |
                                         const.cfComponentSound) or 0)
          if kind == 1 then
            o:SetCustomData(0, i)
            o:SetCustomData(11, i * 3)
          end
          if kind == 2 then o:SetPos(point(5000, 5000 + i, 0), 1000) end
          if kind == 3 then o:SetScale(50 + i % 100) end
          if i % 50 == 0 then Objects[i - 1]:Attach(o) end
        end)"),
              "");
    SetChannels(Kesh::GetCurrentMap());
    const std::string sBefore = ObjectDump();
    for (const char* szPart : {" path 2 1 ", " w2 ", " snd Bell ", " parent ", " cd "})
        ASSERT_NE(sBefore.find(szPart), std::string::npos) << szPart;
    EXPECT_EQ(Run("return EngineSaveGame('world.sav')"), "false");
    const Bytes file = FileBytes("world.sav");
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ZSTD");
    const Bytes content = Content("world.sav");
    ASSERT_GE(content.size(), 12u);
    EXPECT_EQ(std::string(content.begin(), content.begin() + 4), "mgvs");
    uint32_t head[2];
    std::memcpy(head, &content[4], 8);
    EXPECT_EQ(head[0], 14u);
    EXPECT_EQ(head[1], 1u);

    // A fresh game: no realm, other time, the global changed.
    Kesh::SetCurrentMap(nullptr, 0, 0);
    m_Session.Done();
    m_Session.m_nAnimTime = 99;
    ASSERT_EQ(Run("GLOBAL = 'other'; Objects = {}"), "");
    EXPECT_EQ(Run("return GetLoadGameVersion()"), "");
    EXPECT_EQ(Run("return EngineLoadGame('world.sav')"), "false,14");
    EXPECT_EQ(Run("return GetLoadGameVersion(), GLOBAL, #Objects"), "14,kept,2000");
    EXPECT_EQ(ObjectDump(), sBefore);
    EXPECT_TRUE(Kesh::GetCurrentMap()->Check());
    EXPECT_EQ(Run(R"(
        local valid = 0
        for _, o in ipairs(Objects) do if IsValid(o) then valid = valid + 1 end end
        return valid)"),
              "2000");
}

// Units that had reserved their destinations reserve them again once the loaded world is live;
// a stale reservation flag of a unit that no longer wants one is dropped.
TEST_F(SaveGameFileTest, DestinationLockersAreRegisteredAgainAfterLoading)
{
    ASSERT_EQ(Run("Place('Unit', 1000, 1000, nil, const.cfComponentPath) Place('Unit', 2000, 1000, nil, const.cfComponentPath)"),
              "");
    std::vector<GameObject*> objects;
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0);
    ASSERT_EQ(objects.size(), 2u);
    for (GameObject* o : objects) {
        Kesh::PathData* p = o->GetPathData();
        if (o->GetPos().x == 1000) {
            p->m_uStatus = 0x2000;
            Kesh::RegisterDestlocker(o, p);
            ASSERT_TRUE(Kesh::IsPathFollower(o));
        } else {
            p->m_uStatus = 0x2000 | 0x200 | 0x1000;
        }
    }
    EXPECT_EQ(Run("return EngineSaveGame('locks.sav')"), "false");
    Kesh::ClearDestlocks();
    Kesh::SetCurrentMap(nullptr, 0, 0);
    m_Session.Done();
    EXPECT_EQ(Run("return EngineLoadGame('locks.sav')"), "false,14");
    objects.clear();
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0);
    ASSERT_EQ(objects.size(), 2u);
    for (GameObject* o : objects) {
        const bool bLocker = o->GetPos().x == 1000;
        EXPECT_EQ(Kesh::IsPathFollower(o), bLocker) << o->GetPos().x;
        EXPECT_EQ((o->GetPathData()->m_uStatus & 0x1000) != 0, bLocker) << o->GetPos().x;
    }
    Kesh::ClearDestlocks();
}

// A save made without a realm holds no objects; loading it keeps the running realm, and with it
// the running handle pool: the realm's objects still resolve through their handles and a new
// object gets a handle of its own.
TEST_F(SaveGameFileTest, SaveWithoutARealmKeepsTheRunningRealmAndItsHandles)
{
    Kesh::SetCurrentMap(nullptr, 0, 0);
    ASSERT_TRUE(m_Session.DestroyRealm());
    ASSERT_EQ(Run("GLOBAL = 'empty world'"), "");
    EXPECT_EQ(Run("return EngineSaveGame('norealm.sav')"), "false");

    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("Maps/Test/", nullptr, err);
    ASSERT_NE(pRealm, nullptr) << err;
    m_Session.SetRealm(pRealm);
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), 70000, 70000);
    ASSERT_EQ(Run("for i = 1, 20 do Place('Unit', 1000 + i * 100, 1000) end"), "");
    std::vector<GameObject*> objects;
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0);
    ASSERT_EQ(objects.size(), 20u);

    EXPECT_EQ(Run("return EngineLoadGame('norealm.sav')"), "false,14");
    EXPECT_EQ(Kesh::GameSession::GetRealm(), pRealm);
    EXPECT_EQ(Run("return GLOBAL"), "empty world");
    std::vector<Kesh::Handle> handles;
    for (GameObject* o : objects) {
        Kesh::Handle h = o->m_hHandle;
        EXPECT_EQ(Kesh::ResolveHandle(h), o);
        handles.push_back(o->m_hHandle);
    }
    ASSERT_EQ(Run("Place('Unit', 500, 500)"), "");
    std::vector<GameObject*> after;
    Kesh::GetCurrentMap()->CollectAll(after, 0, 0);
    ASSERT_EQ(after.size(), 21u);
    for (GameObject* o : after)
        if (std::find(objects.begin(), objects.end(), o) == objects.end()) {
            EXPECT_EQ(std::find(handles.begin(), handles.end(), o->m_hHandle), handles.end());
        }
}

TEST_F(SaveGameFileTest, FailedSaveKeepsTheOldFile)
{
    ASSERT_EQ(Run("GLOBAL = 1; Place('Unit', 100, 100)"), "");
    EXPECT_EQ(Run("return EngineSaveGame('slot.sav')"), "false");
    const Bytes good = FileBytes("slot.sav");
    ASSERT_EQ(Run("function GetLuaSaveGameData() raise('broken mid-save') end"), "");
    EXPECT_EQ(Run("return EngineSaveGame('slot.sav')"), "Failed");
    m_Log.TakeLuaErrors();
    EXPECT_EQ(FileBytes("slot.sav"), good);
    EXPECT_FALSE(FS::Exists("slot.sav.tmp"));
    EXPECT_EQ(Run("return EngineSaveGame()"), "nil");
    m_Log.TakeLuaErrors();
}

// Every cut of a good save's content and bytes flipped through it: a refused load leaves the
// game exactly as it was.
TEST_F(SaveGameFileTest, DamagedSavesLeaveTheGameUntouched)
{
    ASSERT_EQ(Run(R"(
        GLOBAL = "mine"
        local p = Place("Unit", 300, 300, nil, const.cfComponentAttach | const.cfComponentCustomData)
        local c = Place("Unit", 300, 300)
        p:Attach(c)
        p:SetCustomData(2, 77))"),
              "");
    EXPECT_EQ(Run("return EngineSaveGame('good.sav')"), "false");
    const Bytes content = Content("good.sav");
    ASSERT_GT(content.size(), 100u);
    ASSERT_EQ(Run("GLOBAL = 'running'"), "");
    ASSERT_EQ(Run("Place('Tree', 500, 500)"), "");

    const std::string sBefore = Digest();
    // Cuts through the head and the first sections, then spread over the rest.
    std::vector<size_t> cuts;
    for (size_t n = 0; n < content.size(); n += n < 48 ? 1 : content.size() / 24)
        cuts.push_back(n);
    cuts.push_back(content.size() - 1);
    for (size_t n : cuts) {
        WriteFile("cut.sav", Bytes(content.begin(), content.begin() + long(n)));
        EXPECT_NE(Run("return EngineLoadGame('cut.sav')"), "false,-1") << n;
        ASSERT_EQ(Digest(), sBefore) << "cut at " << n;
    }
    m_Log.TakeLuaErrors();
    for (size_t i = 12; i < content.size(); i += content.size() / 24 + 1) {
        Bytes bad = content;
        bad[i] ^= 0x5A;
        WriteFile("flip.sav", bad);
        const std::string sNow = Digest();
        Tamb::ErrorText err = Kesh::LoadGame("flip.sav");
        if (err) {
            ASSERT_EQ(Digest(), sNow) << "flip at " << i << ": " << err;
        } else {
            EXPECT_TRUE(Kesh::GetCurrentMap() && Kesh::GetCurrentMap()->Check()) << i;
        }
    }
    m_Log.TakeLuaErrors();
}

// Streams of a version the engine does not write are refused as the oldest are, whatever the
// rest holds: a newer writer may have changed any section.
TEST_F(SaveGameFileTest, NewerVersionsAreRefused)
{
    ASSERT_EQ(Run("GLOBAL = 'mine'; Place('Unit', 300, 300)"), "");
    EXPECT_EQ(Run("return EngineSaveGame('good.sav')"), "false");
    const Bytes content = Content("good.sav");
    ASSERT_GT(content.size(), 12u);
    const std::string sBefore = Digest();
    for (uint32_t uVersion : {15u, 100u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        Bytes b = content;
        std::memcpy(&b[4], &uVersion, 4);
        WriteFile("v.sav", b);
        EXPECT_EQ(Run("return EngineLoadGame('v.sav')"), "Unsupported game version (GameSession),-1") << uVersion;
        EXPECT_EQ(Digest(), sBefore) << uVersion;
    }
    EXPECT_EQ(Run("return EngineLoadGame('good.sav')"), "false,14");
}

// The script hook runs on the loaded world, after the load committed: when it fails the load
// stands and says so, and the hook's own error is reported with its text.
TEST_F(SaveGameFileTest, AFailingLoadHookKeepsTheCommittedLoad)
{
    ASSERT_EQ(Run("GLOBAL = 'saved'; Place('Unit', 300, 300)"), "");
    EXPECT_EQ(Run("return EngineSaveGame('hook.sav')"), "false");
    ASSERT_EQ(Run("Place('Tree', 500, 500) Place('Tree', 600, 600)\n"
                  "function LuaLoadGameData(root) GLOBAL = root.global raise('the hook broke') end"),
              "");
    Kesh::Realm* pOld = Kesh::GameSession::GetRealm();
    EXPECT_EQ(Run("return EngineLoadGame('hook.sav')"), "false,14");
    EXPECT_NE(Kesh::GameSession::GetRealm(), pOld);
    EXPECT_EQ(Run("return GLOBAL, GetLoadGameVersion()"), "saved,14");
    std::vector<GameObject*> objects;
    Kesh::GetCurrentMap()->CollectAll(objects, 0, 0);
    EXPECT_EQ(objects.size(), 1u);
    const std::vector<std::string> errors = m_Log.TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("the hook broke"), std::string::npos) << errors[0];
}

// A refused load leaves the realm the views and the renderer already show: nothing is handed
// to the renderer again. A load that brings a realm hands the renderer the new map, after the
// old one was let go of.
TEST_F(SaveGameFileTest, OnlyALoadThatBringsARealmIsHandedToTheRenderer)
{
    kesh_test::SceneCountingRenderer renderer;
    ASSERT_EQ(Run("Place('Unit', 300, 300)"), "");
    EXPECT_EQ(Run("return EngineSaveGame('good.sav')"), "false");
    const Bytes content = Content("good.sav");
    WriteFile("cut.sav", Bytes(content.begin(), content.begin() + 100));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(Run("return EngineLoadGame('cut.sav')"), "false,-1");
    EXPECT_EQ(Run("return EngineLoadGame('missing.sav')").rfind("false", 0), std::string::npos);
    EXPECT_TRUE(renderer.TakeScenes().empty());

    EXPECT_EQ(Run("return EngineLoadGame('good.sav')"), "false,14");
    const auto scenes = renderer.TakeScenes();
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].pMap, nullptr);
    EXPECT_EQ(scenes[1].pMap, Kesh::GameSession::GetRealm()->GetMap());
}

// Whatever class a damaged stream names where the realm belongs, a refused load frees every
// record the stream made (LeakSanitizer checks at the end of the run): records cut right after
// their class id, and an entity cut after the default state it read.
TEST_F(SaveGameFileTest, ARefusedLoadFreesEveryRecordTheStreamMade)
{
    ASSERT_EQ(Run("Place('Unit', 300, 300)"), "");
    EXPECT_EQ(Run("return EngineSaveGame('good.sav')"), "false");
    const Bytes content = Content("good.sav");
    const uint8_t city[4] = {0x79, 0x74, 0x69, 0x63}; // Realm's class id, little-endian
    const auto at = std::search(content.begin(), content.end(), city, city + 4);
    ASSERT_NE(at, content.end());
    const Bytes head(content.begin(), at);
    const std::string sBefore = Digest();
    auto load = [&](const Bytes& tail, const char* szWhat) {
        Bytes b = head;
        b.insert(b.end(), tail.begin(), tail.end());
        WriteFile("bad.sav", b);
        EXPECT_NE(Run("return EngineLoadGame('bad.sav')").rfind("false", 0), 0u) << szWhat;
        EXPECT_EQ(Digest(), sBefore) << szWhat;
    };
    for (uint32_t uClass : {Kesh::uStateClassID, Kesh::uEntityClassID, Kesh::uLODClassID, Kesh::uAttachClassID,
                            Kesh::uMtlPairClassID, Kesh::uMapClassId, 0x70746672u /* path finder */}) {
        Bytes tail(4);
        std::memcpy(tail.data(), &uClass, 4);
        load(tail, "class id only");
        tail.resize(64, 0);
        load(tail, "class id and zeros");
    }
    // An entity with a default state, written by the engine's own writer, cut near its end.
    std::unique_ptr<Kesh::Entity> e(enttest::MakeEntity("Leaky", {"idle"}));
    Tamb::BlockPtr block;
    ASSERT_EQ(Tamb::CreateMemBlock(block, 4096), nullptr);
    {
        Tamb::PersistStreamPtr w(new Tamb::CStreamPSWrite(block));
        Tamb::IPersistent* p = e.get();
        ASSERT_EQ(w->PersistObject(p), nullptr);
    }
    Bytes entity(block->GetSize());
    ASSERT_EQ(block->Read(0, entity.data(), entity.size()), nullptr);
    ASSERT_GT(entity.size(), 16u);
    for (size_t nCut : {size_t(8), entity.size() / 2, entity.size() - 1})
        load(Bytes(entity.begin(), entity.begin() + long(nCut)), "entity");
    m_Log.TakeLuaErrors();
}

} // namespace
