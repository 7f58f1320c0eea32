// The `vell` table and the render settings: instancing caps, the field-of-view limits and the
// render-target switch, shader load lists, adapters and hardware over one fake monitor, and the
// argument checks.
#include "Vell/core/reEngineFixture.h"

#include <cmath>
#include <unistd.h>

#include <new>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Kesh/vars/varEngineVar.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsTestUtil.h"
#include "entities/entTestUtil.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/script/luaRenderer.h"
#include "Vell/script/luaVellTable.h"
#include "Vell/ui/luaUILImages.h"
#include "Vell/shaders/reShaderCache.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

// Tests here either run a Lua snippet through Run and compare the values it returns, joined by
// commas as text, or set an engine variable and check what its callback changed. SetUp installs
// those callbacks and registers the Lua tables on top of the base fixture, and TearDown sets the
// shared variables back so that one test's values do not reach the next. Tests that need an
// engine, a shader cache, a file tree or entities build them and clear them away themselves.
class VellTable : public RenderEngineTest
{
protected:
    void SetUp() override
    {
        RenderEngineTest::SetUp();
        InstallRenderSettingCallbacks();
        RegisterVellLuaTable(L);
        RegisterReloadLua(L);
    }
    void TearDown() override
    {
        Kesh::Vars::vell_MaxInstanceCap.Set(1000);
        SetInstanceCap(nMaxInstances);
        Kesh::Vars::vell_FovAngleAutoMinY.Set(40);
        Kesh::Vars::vell_ShowRT.Set(std::string());
        // Comes after vell_ShowRT, whose callback can switch this variable on; in the other order
        // the switch could be left on.
        Kesh::Vars::vell_ShowRTEnable.Set(0);
        Kesh::Vars::vell_AnimDebugBonesFilter.Set(std::string());
        RenderEngineTest::TearDown();
    }
};

} // namespace

TEST_F(VellTable, InstanceCapFollowsTheVariable)
{
    // Zero and negative values ask for the full cap of 192, values from 1 to 192 are taken as they
    // are, and larger ones are cut down: 50 stays 50, 1000 becomes 192.
    const struct
    {
        int32_t nValue, nCap;
    } cases[] = {{0, 192}, {-7, 192}, {50, 50}, {1, 1}, {1000, 192}, {192, 192}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(ComputeInstanceCap(c.nValue), c.nCap) << c.nValue;
        // The same rule is checked twice: computed directly above, then through the callback that
        // Set triggers.
        Kesh::Vars::vell_MaxInstanceCap.Set(c.nValue);
        EXPECT_EQ(GetInstanceCap(), c.nCap) << "callback for " << c.nValue;
    }
}

TEST_F(VellTable, SettingsCallbacks)
{
    Kesh::Vars::vell_FovAngleAutoMinY.Set(30);
    // The variable holds whole degrees and the global holds radians, so 30 becomes about 0.5236.
    // Moving the minimum must leave the maximum alone.
    EXPECT_FLOAT_EQ(g_fFovAngleAutoMinY, float(30 * M_PI / 180));
    EXPECT_FLOAT_EQ(g_fFovAngleAutoMaxY, float(60 * M_PI / 180)) << "the default";

    Kesh::Vars::vell_ShowRTEnable.Set(0);
    // Cleared by hand so that a raised flag further down can only come from the vell_ShowRT
    // callback.
    Kesh::Vars::vell_ShowRTEnable.m_bChanged = 0;
    Kesh::Vars::vell_ShowRT.Set(std::string("main_depth_buffer"));
    EXPECT_EQ(Kesh::Vars::vell_ShowRTEnable.m_nValue, 1);
    EXPECT_TRUE(Kesh::Vars::vell_ShowRTEnable.m_bChanged);
    Kesh::Vars::vell_ShowRTEnable.m_bChanged = 0;
    Kesh::Vars::vell_ShowRT.Set(std::string("scene_copy"));
    EXPECT_FALSE(Kesh::Vars::vell_ShowRTEnable.m_bChanged) << "already on: nothing changes";
}

TEST_F(VellTable, LoadShadersQueuesOneEntryPerSpec)
{
    // The engine is built in a raw aligned buffer, so it is never deleted; its destructor has to
    // be called by hand at the end of the test.
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine& e = *new (mem) Engine;
    g_pEngine = &e;
    GLShaderCache* pCache = GLShaderCache::New();
    e.m_pShaderCache = pCache;
    // A spec is split at its first bar: 'Foo.fx|A|B' gives the name Foo.fx and the key |A|B, while
    // 'Bar.fx' has no bar and gets the default key. The call without arguments adds no entry, so
    // the list holds two.
    EXPECT_EQ(Run("vell.LoadShaders{'Foo.fx|A|B', 'Bar.fx'} vell.LoadShaders() return 1"), "1");
    ASSERT_EQ(pCache->m_aLoadList.size(), 2u);
    char szKey[64];
    EXPECT_STREQ(pCache->m_aLoadList[0].m_Name.c_str(), "Foo.fx");
    ASSERT_TRUE(pCache->m_aLoadList[0].m_Key.ComposeText(szKey, sizeof(szKey)));
    EXPECT_STREQ(szKey, "|A|B");
    EXPECT_STREQ(pCache->m_aLoadList[1].m_Name.c_str(), "Bar.fx");
    EXPECT_TRUE(pCache->m_aLoadList[1].m_Key == ShaderKey());

    Run("vell.LoadAllShaders() vell.LoadShaders{'Baz.fx'}");
    EXPECT_EQ(pCache->m_aLoadList.size(), 2u) << "dropped while a load-all is asked for";
    // The request is stored under the bare file name, without the Shaders directory.
    Run("vell.ReloadShader('Shaders/Water.fx')");
    EXPECT_EQ(pCache->m_ReloadRequests.count("Water.fx"), 1u);

    // The cache is detached before it is deleted, so the engine's destructor at the end does not
    // meet a dangling pointer.
    e.m_pShaderCache = nullptr;
    GLShaderCache::Delete(pCache);
    g_pEngine = nullptr;
    e.~Engine();
}

TEST_F(VellTable, AdaptersAndHardware)
{
    EXPECT_EQ(Run("return vell.GetNumAdapters()"), "1");
    EXPECT_EQ(Run("return select('#', vell.GetAdapterMode(0))"), "3");
    // With one monitor, index 1 is already out of range. The call still returns three values, all
    // zero, instead of raising an error.
    EXPECT_EQ(Run("return vell.GetAdapterMode(1)"), "0,0,0");
    EXPECT_EQ(Run("return #vell.GetVideoModes(3, 0, 0)"), "0");
    // Every listed mode is at least the asked size, numbered from 1 without gaps.
    EXPECT_EQ(Run("local t = vell.GetVideoModes(0, 1280, 720) local n = 0 "
                  "for i, m in pairs(t) do n = n + 1 "
                  "  if m.Width < 1280 or m.Height < 720 or t[n] == nil then return 'bad' end end "
                  "return n == #t"),
              "true");
    // An index with no monitor: the record stays empty.
    EXPECT_EQ(Run("return vell.GetGpuDeviceID(5)"), "0");
    // The GPU name is empty for a missing monitor, which is why the joined text starts with a
    // comma.
    EXPECT_EQ(Run("local t = vell.GetHardwareInfo(5) return t.gpu, t.gpuDeviceId, t.videoDriverVersion"), ",0,N/A");
    // Compared with the system's own count of online processors, so the test holds on any machine.
    EXPECT_EQ(Run("return vell.GetHardwareInfo(0).cpuThreads"), std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(Run("return vell.GetResolution()"), "0,0") << "no device";
}

TEST_F(VellTable, BadArgumentsReportAndGiveNil)
{
    // Each call has a wrong type or a wrong number of arguments. szName is the function name that
    // the error text must contain.
    const struct
    {
        const char* szCall;
        const char* szName;
    } cases[] = {
        {"return vell.GetVideoModes('x', 0, 0)", "Vell::l_GetVideoModes"},
        {"return vell.GetVideoModes(0, 0)", "Vell::l_GetVideoModes"},
        {"return vell.ChangeVideoMode(800, 600, 0, 0, false)", "Vell::l_ChangeVideoMode"},
        {"return vell.GetGpuDeviceID('x')", "Vell::l_GetGpuDeviceID"},
        {"return vell.GetHardwareInfo()", "Vell::l_GetHardwareInfo"},
        {"return vell.GetAdapterMode({})", "Vell::l_GetAdapterMode"},
        {"return vell.ReloadShader(1)", "Vell::l_ReloadShader"},
        {"return UnloadTexture()", "Vell::l_UnloadTexture"},
        {"return ReloadTexture('a')", "Vell::l_ReloadTexture"},
        {"return ReloadEntity('a', 1)", "Vell::l_ReloadEntity"},
        {"return ReloadEntityResource(nil, 'b')", "Vell::l_ReloadEntityResource"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run(c.szCall), "nil") << c.szCall;
        // Taking the errors also empties the list, so the count of one belongs to this call alone.
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.szCall;
        EXPECT_NE(errors[0].find(c.szName), std::string::npos) << errors[0];
    }
}

// The UI library's table gains the function whether it exists already or not; without a texture
// manager every image reads as ready.
TEST_F(VellTable, ImageReadinessJoinsTheUILTable)
{
    for (const char* szBefore : {"UIL = { Keep = 1 }", "UIL = nil"})
    {
        Run(szBefore);
        // Registration must leave the Lua stack at the height it found, both when it extends a
        // table and when it has to create one.
        const int nTop = lua_gettop(L);
        RegisterImageLua(L);
        EXPECT_EQ(lua_gettop(L), nTop) << szBefore;
        EXPECT_EQ(Run("return type(UIL.IsImageReady), UIL.IsImageReady('Textures/none.dds')"), "function,true")
            << szBefore;
    }
    // An existing table must be extended, not replaced: Keep has to survive the registration.
    Run("UIL = { Keep = 1 }");
    RegisterImageLua(L);
    EXPECT_EQ(Run("return UIL.Keep"), "1");
    for (const char* szCall : {"return UIL.IsImageReady()", "return UIL.IsImageReady('a', 'b')", "return UIL.IsImageReady({})"})
    {
        EXPECT_EQ(Run(szCall), "nil") << szCall;
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << szCall;
        EXPECT_NE(errors[0].find("Kesh::l_uilIsImageReady"), std::string::npos) << errors[0];
    }
    Run("UIL = nil");
}

TEST_F(VellTable, BoneFilterTakesIndicesAndHalfOpenRanges)
{
    // Commas and spaces separate the pieces, and a range leaves out its end: 3-6 selects 3, 4 and
    // 5. A range whose end is not above its start, such as 5-5 or 8-2, selects nothing. A leading
    // minus is a sign, so -3 is one index. In 2-x the unreadable end is dropped and 2 remains, an
    // unreadable word does not stop the pieces after it, and a number too large for 32 bits
    // becomes INT32_MAX.
    const struct
    {
        const char* szFilter;
        std::vector<int32_t> aIn, aOut;
        const char* szLogged; // a piece that could not be read, or null
    } cases[] = {
        {"3-6, 9", {3, 4, 5, 9}, {2, 6, 7, 8, 10}, nullptr},
        {",,  7,,", {7}, {6, 8}, nullptr},
        {"5-5 8-2", {}, {2, 5, 8}, nullptr},
        {"-3 1", {-3, 1}, {-2, 0, 2}, nullptr},
        {"2-x", {2}, {3}, nullptr},
        {"bone 4", {4}, {0}, "Can't parse 'bone' to BoneIndex"},
        // A range of two billion bones stays a range.
        {"0-2000000000", {0, 1999999999}, {-1, 2000000000}, nullptr},
        {"99999999999", {INT32_MAX}, {INT32_MAX - 1}, nullptr},
        {"", {}, {0, 3, 9}, nullptr},
    };
    for (const auto& c : cases)
    {
        // Empties the log first, so that a message found below was written while this filter was
        // parsed.
        TakeLog();
        Kesh::Vars::vell_AnimDebugBonesFilter.Set(std::string(c.szFilter));
        for (int32_t n : c.aIn)
            EXPECT_TRUE(IsAnimDebugBone(n)) << c.szFilter << " " << n;
        for (int32_t n : c.aOut)
            EXPECT_FALSE(IsAnimDebugBone(n)) << c.szFilter << " " << n;
        // A null szLogged only skips this check; it does not assert that nothing was logged.
        if (c.szLogged)
        {
            EXPECT_TRUE(Logged(c.szLogged)) << c.szFilter;
        }
    }
}

TEST_F(VellTable, ReloadEntityLoadsTheFileUnderItsBaseName)
{
    // Entities are kept in a registry shared between tests, so it is reset both here and at the
    // end.
    enttest::ResetEntityWorld();
    fstest::TempDir dir;
    // Rewrites the whole file on each call. The content is XML although the name ends in .lua.
    auto WriteHouse = [&](const char* szStates) {
        const std::string s = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<entity path=\"Entities\">") +
                              szStates + "</entity>\n";
        fstest::WriteFileBelow(dir, "Entities/House.ent.lua", std::vector<uint8_t>(s.begin(), s.end()));
    };
    WriteHouse("<state id=\"idle\"><mesh file=\"House.hgm\"/></state>");
    // A null result means success. The tree is built once, after the first write; the second
    // reload picks up the changed file without a rebuild.
    ASSERT_EQ(FS::BuildFileSystemTree(dir.Root().c_str()), nullptr);
    // Building the tree registers no entity; House appears only through ReloadEntity.
    EXPECT_EQ(Kesh::FindEntity(StrID("House")), nullptr);
    EXPECT_EQ(Run("return ReloadEntity('Entities/House.ent.lua', '')"), "");
    Kesh::Entity* e = Kesh::FindEntity(StrID("House"));
    ASSERT_NE(e, nullptr) << "the name is the file's up to its first dot";
    EXPECT_EQ(Kesh::FindEntity(StrID("House.ent")), nullptr);
    EXPECT_TRUE(e->HasState(Kesh::GetStateIndex(StrID("idle"))));
    // Reloaded after the file changed: the new description counts.
    WriteHouse("<state id=\"idle\"><mesh file=\"House.hgm\"/></state>"
               "<state id=\"burning\"><mesh file=\"House_burning.hgm\"/></state>");
    EXPECT_EQ(Run("return ReloadEntity('Entities/House.ent.lua', '')"), "");
    // Looked up again because the pointer from before the reload may no longer be the registered
    // entity.
    e = Kesh::FindEntity(StrID("House"));
    ASSERT_NE(e, nullptr);
    const int32_t nBurning = Kesh::GetStateIndex(StrID("burning"));
    ASSERT_GE(nBurning, 0);
    EXPECT_TRUE(e->HasState(nBurning));
    EXPECT_EQ(std::string(e->GetStateMeshFile(nBurning, 0)), "House_burning.hgm");
    EXPECT_TRUE(TakeLuaErrors().empty());
    // The file system lets go of the directory before dir goes out of scope at the end of the
    // test.
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    enttest::ResetEntityWorld();
}
