// Loading additional entities: the order and replacement of description paths, materials read
// where they are listed, the hand-over to the renderer with and without a main loop, and the
// re-binding of the objects of the current map.
#include <gtest/gtest.h>

#include <thread>

#include "../../Tamb/fs/fsTestUtil.h"
#include "../objects/objTestDoubles.h"
#include "../objects/objTestWorld.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaGameLock.h"
#include "Kesh/app/appAddons.h"
#include "Kesh/session/sesGameSession.h"
#include "Tamb/base/tbThread.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "../entities/entTestUtil.h"
#include "lua/lauxlib.h"
#include "luaStateFixture.h"

namespace {

using Kesh::AsyncLoadAdditionalEntities;

// Registers itself for as long as it lives. As a member of the fixture it is in place before SetUp
// runs and until after TearDown.
class RecordingRenderer : public Kesh::IAddonRenderer
{
public:
    RecordingRenderer() { Kesh::SetAddonRenderer(this); }
    ~RecordingRenderer() override { Kesh::SetAddonRenderer(nullptr); }
    // A "material" is a heap string with its path. The load owns it until it gives it back through
    // FreeMaterial or AddMaterial, and each of those deletes it, so a material may go to only one
    // of them.
    void* ReadMaterialFile(const char* szPath, const char* szTextures) override
    {
        read.push_back(std::string(szPath) + " @" + szTextures);
        return new std::string(szPath);
    }
    void FreeMaterial(void* p) override { delete static_cast<std::string*>(p); }
    void ReleaseStateRenderData(Kesh::Entity*) override { ++nReleased; }
    void AddFallbackTextureFolder(const char* sz) override { fallbacks.push_back(sz); }
    // Logs the pair before deleting the string, since the path is read from it.
    void AddMaterial(const char* szName, void* p) override
    {
        added.push_back(std::string(szName) + " <- " + *static_cast<std::string*>(p));
        delete static_cast<std::string*>(p);
    }
    void ReloadAssetFolders(const std::vector<std::string>& v) override { reloaded.insert(reloaded.end(), v.begin(), v.end()); }

    std::vector<std::string> read, fallbacks, added, reloaded;
    int nReleased = 0;
};

class AddonLoadTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        enttest::ResetEntityWorld();
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        // The error entity needs a real file, because SetUp loads it below like any other.
        Write("CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh.ent", R"(<entity><state id="idle"/></entity>)");
        Write("a/Tank.ent", R"(<entity><state id="idle"/></entity>)");
        // Only this Tank has a drive state, which tells the tests which of the two files won.
        Write("b/Tank.ent", R"(<entity><state id="idle"/><state id="drive"/></entity>)");
        Write("b/Materials/sub/paint.mtl", "<material/>");
        Write("b/Materials/top.mtl", "<material/>");
        Write("x/CommonRock.ent", R"(<entity><state id="idle"/></entity>)");
        Kesh::LoadEntities({{"ErrorAnimatedMesh", Kesh::szErrorEntityPath}});
    }
    void TearDown() override
    {
        enttest::ResetEntityWorld();
        FS::SetRoot(nullptr);
        LuaStateTest::TearDown();
    }
    // Creates the parent folders first; a path may therefore name folders that do not exist yet.
    void Write(const std::string& sPath, const std::string& sText)
    {
        const std::string sFull = m_Dir / sPath;
        ASSERT_EQ(std::system(("mkdir -p '" + sFull.substr(0, sFull.rfind('/')) + "'").c_str()), 0);
        fstest::WriteFileText(sFull, sText);
    }
    // ReadParams with the paths as the one array argument.
    void Read(AsyncLoadAdditionalEntities& op, std::initializer_list<const char*> paths)
    {
        // An empty stack makes the new table argument 1. lua_rawseti pops each string, and the
        // counter starts at 1 as Lua arrays do.
        lua_settop(L, 0);
        lua_newtable(L);
        int i = 0;
        for (const char* sz : paths) {
            lua_pushstring(L, sz);
            lua_rawseti(L, -2, ++i);
        }
        ASSERT_EQ(op.ReadParams(L), 0);
        lua_settop(L, 0);
    }

    fstest::TempDir m_Dir;
    RecordingRenderer m_Renderer;
};

TEST_F(AddonLoadTest, LaterPathsReplaceCommonFirstAndMaterialsReadWhereListed)
{
    AsyncLoadAdditionalEntities op;
    // Tank is listed twice and the later path wins. The empty string and the folder without files
    // add nothing.
    Read(op, {"a/Tank.ent", "x/CommonRock.ent", "b/Tank.ent", "", "c/"});
    std::vector<std::pair<std::string, std::string>> files(op.m_Files.begin(), op.m_Files.end());
    EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"CommonRock", "x/CommonRock.ent"},
                                                                       {"Tank", "b/Tank.ent"}}));
    Kesh::Entity* tank = Kesh::FindEntity(StrID("Tank"));
    ASSERT_NE(tank, nullptr);
    EXPECT_TRUE(tank->HasState(Kesh::GetStateIndex(StrID("drive"))));
    EXPECT_NE(Kesh::FindEntity(StrID("CommonRock")), nullptr);
    // Subfolders of Materials are searched too, but the texture folder stays that of the add-on,
    // b/Textures/, not one below sub.
    EXPECT_EQ(m_Renderer.read, (std::vector<std::string>{"b/Materials/sub/paint.mtl @b/Textures/",
                                                         "b/Materials/top.mtl @b/Textures/"}));
    // a/ is missing because its only file was replaced, and x/ comes before b/ although a Tank was
    // listed first.
    EXPECT_EQ(op.m_Folders, (std::vector<std::string>{"x/", "b/"}));
    EXPECT_EQ(op.m_FallbackFolders, (std::vector<std::string>{"x/Textures/Fallbacks/", "b/Textures/Fallbacks/"}));
    // Reading the parameters already counts the load as pending; it stays so until the hand-over
    // in Main.
    EXPECT_EQ(Kesh::CountPendingAdditionalEntityLoads(), 1);

    // No main loop runs: the worker's wait hands the load over itself.
    op.Main();
    EXPECT_EQ(Kesh::CountPendingAdditionalEntityLoads(), 0);
    // One release for each of the two entities in m_Files.
    EXPECT_EQ(m_Renderer.nReleased, 2);
    EXPECT_EQ(m_Renderer.fallbacks, op.m_FallbackFolders);
    // The registered name drops the subfolder: b/Materials/sub/paint.mtl becomes
    // Materials/paint.mtl.
    EXPECT_EQ(m_Renderer.added, (std::vector<std::string>{"Materials/paint.mtl <- b/Materials/sub/paint.mtl",
                                                          "Materials/top.mtl <- b/Materials/top.mtl"}));
    EXPECT_EQ(m_Renderer.reloaded, op.m_Folders);
}

TEST_F(AddonLoadTest, SynchronousLoadWithoutAMainLoopCompletes)
{
    Kesh::RegisterAdditionalEntityFunctions(L);
    // Run from Lua as one call, the function reads, waits and finishes before it returns, with nil
    // for both results.
    EXPECT_EQ(Run("local a, b = async.AsyncLoadAdditionalEntities(nil, {'a/Tank.ent'}) assert(a == nil and b == nil)"),
              "");
    EXPECT_NE(Kesh::FindEntity(StrID("Tank")), nullptr);
    EXPECT_EQ(Kesh::CountPendingAdditionalEntityLoads(), 0);
    EXPECT_EQ(m_Renderer.reloaded, std::vector<std::string>{"a/"});
}

// With a main loop running elsewhere: shutdown releases a waiting worker, and a synchronous
// load on the game thread leaves the game lock to the main thread while it waits.
TEST_F(AddonLoadTest, Threads)
{
    const uint32_t uOldMain = Kesh::g_uMainThreadId.load();
    // An id other than this thread's makes the code see the caller as a thread that is not the
    // main one. With the loop flagged as running, Main then has to wait for someone else to finish
    // the load.
    Kesh::g_uMainThreadId = Tamb::GetCurrentThreadId() + 1;
    Kesh::g_bMainLoopRunning = true;
    {
        AsyncLoadAdditionalEntities op;
        Read(op, {"a/Tank.ent"});
        std::thread worker([&] { op.Main(); });
        // Nothing orders this against the worker's start, so the release must work whether or not
        // the worker is already waiting.
        Kesh::ReleaseAdditionalEntityLoads();
        worker.join();
        EXPECT_TRUE(m_Renderer.reloaded.empty()) << "released, not applied";
    }
    {
        AsyncLoadAdditionalEntities op;
        Read(op, {"a/Tank.ent"});
        std::thread mainThread;
        {
            // The lock is taken before the other thread starts, so that thread can only get on
            // once Main gives the lock up.
            Tamb::CritSecLock lock(Kesh::g_GameLock);
            mainThread = std::thread([] {
                Tamb::CritSecLock held(Kesh::g_GameLock);
                Kesh::FinishAdditionalEntityLoads();
            });
            // If Main kept the lock while waiting, both threads would wait for each other for
            // ever. On return the caller must hold the lock again.
            op.Main();
            EXPECT_TRUE(Kesh::g_GameLock.IsHeldByMe());
        }
        mainThread.join();
        EXPECT_EQ(m_Renderer.reloaded, std::vector<std::string>{"a/"});
    }
    // Globals shared with other tests, so they are put back.
    Kesh::g_bMainLoopRunning = false;
    Kesh::g_uMainThreadId = uOldMain;
}

// Entities that the load replaced or dropped, for objects of a realm of the doubles.
class ReloadEntities : public kesh_test::FakeEntities
{
public:
    // A null entry stands for an entity that no longer exists. Names not in the map are looked up
    // in the base class.
    Kesh::Entity* FindEntity(const StrID& id) override
    {
        auto it = replaced.find(id.c_str());
        return it != replaced.end() ? it->second : FakeEntities::FindEntity(id);
    }
    std::map<std::string, Kesh::Entity*> replaced;
};

TEST_F(AddonLoadTest, ObjectsOfReloadedEntitiesTakeTheNewDefinition)
{
    kesh_test::TestWorld world;
    ReloadEntities entities;
    kesh_test::RecordingServices services;
    world.AddClass("Thing");
    Kesh::Entity* error = entities.Add("ErrorAnimatedMesh");
    Kesh::Entity* tank = entities.Add("Tank");
    Kesh::Entity* gone = entities.Add("Gone");
    Kesh::Entity* other = entities.Add("Other");
    Kesh::Entity* tank2 = entities.Add("Tank2");
    Kesh::GameObject* objects[3];
    Kesh::Entity* before[3] = {tank, gone, other};
    for (int i = 0; i < 3; ++i) {
        objects[i] = world.Place("Thing", {1000 + 100 * i, 1000, 0});
        objects[i]->SetEntity(before[i]);
    }
    AsyncLoadAdditionalEntities op;
    // Filled by hand, without ReadParams: the names listed here decide which objects are bound
    // again.
    op.m_Files = {{"Tank", "t/Tank.ent"}, {"Gone", "g/Gone.ent"}};
    entities.replaced = {{"Tank", tank2}, {"Gone", nullptr}};

    // No realm: nothing is touched.
    Kesh::SetCurrentMapForTests(nullptr);
    // With no current map the call must still succeed and leave objects alone.
    EXPECT_EQ(op.PushResults(L), 0);
    EXPECT_EQ(objects[0]->m_pEntity, tank);

    Kesh::SetCurrentMapForTests(world.Map());
    Kesh::GameSession session;
    Kesh::g_pGameSession = &session;
    EXPECT_EQ(op.PushResults(L), 0);
    Kesh::g_pGameSession = nullptr;
    EXPECT_EQ(objects[0]->m_pEntity, tank2);
    // Gone no longer resolves, so its object falls back to the error entity instead of keeping the
    // old pointer.
    EXPECT_EQ(objects[1]->m_pEntity, error);
    // Other is not among the loaded files and keeps its entity.
    EXPECT_EQ(objects[2]->m_pEntity, other);
    // Any deferring begun while re-binding has been ended again.
    EXPECT_EQ(services.nDeferDepth, 0);
}

} // namespace
