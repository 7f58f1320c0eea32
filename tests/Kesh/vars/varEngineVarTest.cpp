// Engine variables: the catalogue, the registry, the change rule and the callbacks wired to
// engine code.
#include "luaStateFixture.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crAssert.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "lua/lvChunk.h"

namespace {

using Kesh::LuaVar;
namespace Vars = Kesh::Vars;

// The callback captures nothing, so it can serve as a plain function pointer. The vector reaches
// it through the void* context instead, and the entries keep the order in which the registry
// enumerates them.
std::vector<LuaVar*> RegisteredVars()
{
    std::vector<LuaVar*> v;
    Kesh::EnumEngineVars([](LuaVar* p, void* c) { static_cast<std::vector<LuaVar*>*>(c)->push_back(p); }, &v);
    return v;
}

TEST(EngineVarCatalogue, EveryVariableIsRegisteredOnceWithItsType)
{
    // A variable added to or taken from the catalogue changes this count, one of the four type
    // counts below and the registry sizes checked here and in the replacement test.
    ASSERT_EQ(Kesh::g_nEngineVarCatalogueSize, 683u);
    std::map<std::string, int> types;
    std::set<std::string> names;
    for (size_t i = 0; i < Kesh::g_nEngineVarCatalogueSize; ++i)
    {
        const Kesh::EngineVarEntry& e = Kesh::g_aEngineVarCatalogue[i];
        ++types[e.m_szType];
        // insert answers false in second when the name is already in the set, so a duplicate is
        // reported by its name.
        EXPECT_TRUE(names.insert(e.m_szName).second) << "twice: " << e.m_szName;
        // Pointers are compared: the registry must hand out the very object the catalogue lists,
        // not just one with an equal name.
        EXPECT_EQ(Kesh::FindEngineVar(e.m_szName), e.m_pVar) << e.m_szName;
        EXPECT_STREQ(e.m_pVar->m_szName, e.m_szName);
        // TypeName may differ from the catalogue's spelling in the case of its first letter only,
        // so "int" is raised to "Int" before comparing.
        std::string sType = e.m_pVar->TypeName();
        sType[0] = char(std::toupper(sType[0]));
        EXPECT_EQ(sType, e.m_szType) << e.m_szName;
    }
    // 561 + 56 + 31 + 35 = 683, which leaves no room for a variable of a fifth type.
    EXPECT_EQ(types["Int"], 561);
    EXPECT_EQ(types["Float"], 56);
    EXPECT_EQ(types["Bool"], 31);
    EXPECT_EQ(types["Str"], 35);

    // The registry holds exactly these, in byte order of their names.
    const std::vector<LuaVar*> reg = RegisteredVars();
    // The loop found 683 distinct names in the registry, so an equal size means that it holds
    // nothing else. A test variable still alive here would break this.
    ASSERT_EQ(reg.size(), 683u);
    for (size_t i = 1; i < reg.size(); ++i)
        EXPECT_LT(std::strcmp(reg[i - 1]->m_szName, reg[i]->m_szName), 0);
}

TEST(EngineVarCatalogue, FamiliesAndDefaults)
{
    std::map<std::string, int> families;
    for (LuaVar* p : RegisteredVars())
    {
        // A family is the text up to and including the first dot: "config.RunUnfocused" counts
        // under "config.". A name without a dot counts under the empty key.
        const char* szDot = std::strchr(p->m_szName, '.');
        ++families[szDot ? std::string(p->m_szName, szDot + 1) : std::string()];
    }
    EXPECT_EQ(families["EditorState."], 29);
    EXPECT_EQ(families["listener."], 17);
    EXPECT_EQ(families["Platform."], 1);
    EXPECT_EQ(families["ShadingConst."], 4);

    // These read the live variables, which the whole process shares, so a test that changes one
    // has to put it back. The value here is 96 * 1024 * 1024.
    EXPECT_EQ(Vars::config_MemorySavegameSize.m_nValue, 100663296);
    // Every bit is set except bit 27; as a signed value this is -134217729, hence the cast.
    EXPECT_EQ(Vars::vell_BakedDecalDirtyMask.m_nValue, int32_t(0xF7FFFFFFu));
    EXPECT_EQ(Vars::vell_ShadowCSMCascades.m_sValue, "1,1,1,1");
    EXPECT_FLOAT_EQ(Vars::vell_DTM_DecayFactor.m_fValue, 0.95f);
    // The std::string on the right makes this a comparison of text; two const char* would be
    // compared by address.
    EXPECT_EQ(Vars::editor_dot_sBrushesIgnoreClasses.m_szName, std::string("editor.sBrushesIgnoreClasses"));
    // No variable of the catalogue is read-only.
    for (LuaVar* p : RegisteredVars())
        EXPECT_EQ(p->m_bReadOnly, 0) << p->m_szName;
}

TEST(EngineVarRegistry, LookupIsExactAndCaseSensitive)
{
    // The near misses differ from the registered name by one letter's case, by a trailing space,
    // or by stopping after the family prefix.
    EXPECT_EQ(Kesh::FindEngineVar("config.RunUnfocused"), &Vars::config_RunUnfocused);
    EXPECT_EQ(Kesh::FindEngineVar("config.runUnfocused"), nullptr);
    EXPECT_EQ(Kesh::FindEngineVar("config.RunUnfocused "), nullptr);
    EXPECT_EQ(Kesh::FindEngineVar("config."), nullptr);
    EXPECT_EQ(Kesh::FindEngineVar(""), nullptr);
    // The key is compared by text, not by pointer.
    const std::string sName = "config.RunUnfocused";
    EXPECT_EQ(Kesh::FindEngineVar(sName.c_str()), &Vars::config_RunUnfocused);
}

// Shared by the tests that use Count, so each sets it to zero before it starts counting, by hand
// or in the fixture's SetUp.
int s_nCalls = 0;
LuaVar* s_pCalled = nullptr;
// The callback receives only the variable, so it leaves its findings in the two globals above.
void Count(LuaVar* p)
{
    ++s_nCalls;
    s_pCalled = p;
}

TEST(EngineVarRegistry, ALaterRegistrationReplacesAnEarlierOne)
{
    // Both are held on the heap so that their lives can end in a chosen order: the replaced one
    // first, while its successor still owns the name.
    auto pFirst = std::make_unique<Kesh::LuaInt>("test.Twice", nullptr, 1);
    EXPECT_EQ(Kesh::FindEngineVar("test.Twice"), pFirst.get());
    auto pSecond = std::make_unique<Kesh::LuaInt>("test.Twice", nullptr, 2);
    EXPECT_EQ(Kesh::FindEngineVar("test.Twice"), pSecond.get());
    // The replaced one still works for code that holds it, and its end leaves the entry alone.
    EXPECT_TRUE(pFirst->Set(5));
    pFirst.reset();
    EXPECT_EQ(Kesh::FindEngineVar("test.Twice"), pSecond.get());
    pSecond.reset();
    EXPECT_EQ(Kesh::FindEngineVar("test.Twice"), nullptr);
    // Neither test variable may stay behind, since other tests count the registry too.
    EXPECT_EQ(RegisteredVars().size(), 683u);
}

TEST(EngineVarRegistry, VariablesEndingAfterTheTeardownLeaveTheRegistryAlone)
{
    // The block runs in a child process, so the teardown does not touch the registry that the
    // remaining tests need. A crash in pVar.reset() would fail the test, as the child would not
    // exit with code 0.
    EXPECT_EXIT(
        {
            auto pVar = std::make_unique<Kesh::LuaStr>("test.Late", nullptr, "text");
            Kesh::DestroyEngineVarRegistry();
            pVar.reset();
            // A lookup after the teardown starts a new, empty registry.
            const bool bEmpty = Kesh::FindEngineVar("config.RunUnfocused") == nullptr && RegisteredVars().empty();
            std::exit(bEmpty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EngineVarChangeRule, OnlyARealChangeRaisesTheFlagAndCallsBack)
{
    Kesh::LuaInt n("test.Int", &Count, 3);
    Kesh::LuaFloat f("test.Float", &Count, 0.5f);
    Kesh::LuaBool b("test.Bool", &Count, true);
    Kesh::LuaStr s("test.Str", &Count, "abc");
    EXPECT_EQ(n.m_nValue, 3);
    EXPECT_EQ(s.m_sValue, "abc");
    // Zeroed after the four constructors, so only calls made by the Set and Touch steps below
    // count.
    s_nCalls = 0;

    EXPECT_FALSE(n.Set(3));
    EXPECT_FALSE(f.Set(0.5f));
    EXPECT_FALSE(b.Set(true));
    EXPECT_FALSE(s.Set("abc"));
    EXPECT_EQ(s_nCalls, 0);
    EXPECT_EQ(n.m_bChanged + f.m_bChanged + b.m_bChanged + s.m_bChanged, 0);

    EXPECT_TRUE(n.Set(4));
    EXPECT_EQ(s_pCalled, &n);
    EXPECT_TRUE(f.Set(0.25f));
    EXPECT_TRUE(b.Set(false));
    // The explicit length keeps the NUL and the byte after it; built from the literal alone, the
    // string would end at "ab".
    EXPECT_TRUE(s.Set(std::string("ab\0c", 4)));
    EXPECT_EQ(s.m_sValue.size(), 4u);
    EXPECT_FALSE(s.Set(std::string("ab\0c", 4)));
    EXPECT_TRUE(s.Set(std::string("ab\0d", 4))); // bytes past a NUL count
    // One call each for n, f and b and two for s; the repeated string in between adds none.
    EXPECT_EQ(s_nCalls, 5);
    EXPECT_EQ(n.m_bChanged & f.m_bChanged & b.m_bChanged & s.m_bChanged, 1);

    // Touch: flag and callback, value unchanged.
    n.m_bChanged = 0;
    n.Touch();
    EXPECT_EQ(n.m_bChanged, 1);
    EXPECT_EQ(n.m_nValue, 4);
    EXPECT_EQ(s_nCalls, 6);

    // NaN set again is no change.
    EXPECT_TRUE(f.Set(std::nanf("")));
    // NaN compares unequal to itself, so a change rule using a plain != would raise the flag and
    // call back on every repeat.
    EXPECT_FALSE(f.Set(std::nanf("")));
    EXPECT_TRUE(f.Set(1.0f));
    // Six calls so far, plus the first NaN and the 1.0; the second NaN adds none.
    EXPECT_EQ(s_nCalls, 8);
}

class EngineVarScript : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // Reset after the base set-up, so that nothing counted before or during it reaches the
        // test.
        s_nCalls = 0;
    }
    std::vector<std::string> Reports()
    {
        // Keeps the first line of each report without its 12-character prefix: a newline at index
        // 40 leaves 28 characters. Without a newline the length is huge and substr stops at the
        // end. Each entry must be at least as long as the prefix, or substr throws.
        std::vector<std::string> v = TakeLuaErrors();
        for (std::string& s : v)
            s = s.substr(std::strlen("[LUA ERROR] "), s.find('\n') - std::strlen("[LUA ERROR] "));
        return v;
    }
};

TEST_F(EngineVarScript, SettingTheCurrentValueIsAcceptedWithoutAChange)
{
    Kesh::LuaInt n("test.Counter", &Count, 5);
    Kesh::LuaFloat f("test.Ratio", &Count, 0.75f);
    // For an int variable holding 5, both 5.5 and '5' convert to 5, so all three calls are
    // accepted and none is a change.
    EXPECT_EQ(Run("return SetVar('test.', 'Counter', 5), SetVar('test.', 'Counter', 5.5), SetVar('test.', 'Counter', '5')"),
              "true,true,true");
    EXPECT_EQ(s_nCalls, 0);
    EXPECT_EQ(n.m_bChanged, 0);
    // A float read back and set again keeps its value at five decimals.
    EXPECT_EQ(Run("return SetVar('test.', 'Ratio', GetVar('test.', 'Ratio'))"), "true");
    EXPECT_EQ(s_nCalls, 0);
    EXPECT_EQ(Run("return SetVar('test.', 'Counter', 6), GetVar('test.', 'Counter')"), "true,6");
    EXPECT_EQ(s_nCalls, 1);
    EXPECT_EQ(n.m_bChanged, 1);
    EXPECT_EQ(Run("return Touch('test.Counter'), GetVar('test.', 'Counter')"), "true,6");
    EXPECT_EQ(s_nCalls, 2);
    // The table's keys lack the prefix that was asked for, and the float shows its five decimals.
    EXPECT_EQ(Run("return EnumVars('test.').Counter, EnumVars('test.').Ratio"), "6,0.75000");
}

TEST_F(EngineVarScript, ReadOnlyVariablesRefuseSetVarButNotTouch)
{
    Kesh::LuaInt n("test.Fixed", &Count, 1);
    n.m_bReadOnly = 1;
    // select('#') counts the results: a refused SetVar returns nothing at all, not false or nil.
    EXPECT_EQ(Run("return select('#', SetVar('test.', 'Fixed', 2)), GetVar('test.', 'Fixed')"), "0,1");
    EXPECT_EQ(Reports(), std::vector<std::string>{"SetVar(VarID, Value): Trying to Change a Read Only Value for VarID test.Fixed"});
    EXPECT_EQ(Run("return Touch('test.Fixed')"), "true");
    // The single call comes from Touch; the refused SetVar made none.
    EXPECT_EQ(s_nCalls, 1);
}

TEST_F(EngineVarScript, DebugSwitchesFollowTheirVariables)
{
    // Defaults come from the switches, which are on before start-up.
    EXPECT_EQ(Vars::config_OutputDebugString.m_bValue, 1);
    EXPECT_EQ(Vars::config_LuaErrorMessage.m_bValue, 1);
    EXPECT_EQ(Vars::config_AssertMessage.m_bValue, 1);

    // Both false and the number 0 must switch a variable off, although 0 counts as true in Lua
    // itself.
    EXPECT_EQ(Run("return SetVar('config.', 'LuaErrorMessage', false), SetVar('config.', 'AssertMessage', 0)"), "true,true");
    EXPECT_FALSE(Debug::GetLuaErrorMessage());
    EXPECT_FALSE(Debug::GetAssertMessage());
    // With the dialog switch off, an assert shows nothing and answers no.
    EXPECT_FALSE(Debug::ReportAssert("message", "details"));
    // The switches are global to the process, so they go back on for the tests that follow.
    EXPECT_EQ(Run("return SetVar('config.', 'LuaErrorMessage', 1), SetVar('config.', 'AssertMessage', true)"), "true,true");
    EXPECT_TRUE(Debug::GetLuaErrorMessage());
    EXPECT_TRUE(Debug::GetAssertMessage());

    // The debugger copies of the log: the capture sees nothing while it is off.
    EXPECT_EQ(Run("SetVar('config.', 'OutputDebugString', false) GetVar('no.', 'such') return 1"), "1");
    EXPECT_FALSE(Debug::GetOutputDebugString());
    EXPECT_TRUE(TakeLog().empty());
    EXPECT_EQ(Run("return SetVar('config.', 'OutputDebugString', true)"), "true");
    EXPECT_TRUE(Debug::GetOutputDebugString());
    // The same failing read is captured now, which shows that the empty log above came from the
    // switch.
    EXPECT_EQ(Run("GetVar('no.', 'such') return 1"), "1");
    EXPECT_EQ(Reports(), std::vector<std::string>{"GetVar(VarID): Invalid VarID"});
}

TEST_F(EngineVarScript, DebugInfoAndDeveloperFollowTheirVariables)
{
    EXPECT_EQ(lua_keep_debug_info, 0);
    EXPECT_EQ(Run("return SetVar('config.', 'LuaDebugInfo', true)"), "true");
    EXPECT_EQ(lua_keep_debug_info, 1);
    EXPECT_EQ(Run("return SetVar('config.', 'LuaDebugInfo', false)"), "true");
    EXPECT_EQ(lua_keep_debug_info, 0);

    EXPECT_FALSE(Kesh::g_bDeveloper);
    EXPECT_EQ(Run("return SetVar('Platform.', 'developer', true)"), "true");
    EXPECT_TRUE(Kesh::g_bDeveloper);
    // nil is taken as a value meaning off, not refused as a missing argument.
    EXPECT_EQ(Run("return SetVar('Platform.', 'developer', nil)"), "true");
    EXPECT_FALSE(Kesh::g_bDeveloper);
}

TEST_F(EngineVarScript, SetInDebuggerGoesThroughTheVariable)
{
    Kesh::LuaBool& v = Vars::config_InDebugger;
    // Cleared by hand, because nothing in Set lowers the flag when the value stays the same.
    v.m_bChanged = 0;
    Kesh::SetInDebugger(false);
    EXPECT_EQ(v.m_bChanged, 0);
    Kesh::SetInDebugger(true);
    EXPECT_EQ(v.m_bValue, 1);
    EXPECT_EQ(v.m_bChanged, 1);
    EXPECT_EQ(Run("return GetVar('config.', 'InDebugger')"), "true");
    Kesh::SetInDebugger(false);
    EXPECT_EQ(Run("return GetVar('config.', 'InDebugger')"), "false");
    v.m_bChanged = 0;
}

TEST_F(EngineVarScript, TerrainSettingsRequestOneReload)
{
    Kesh::LuaInt& reload = Vars::vell_TR_ForceReload;
    // Set comes before the clearing of the flag, since going from 1 to 0 would itself raise it.
    reload.Set(0);
    reload.m_bChanged = 0;
    EXPECT_EQ(Run("return SetVar('vell.', 'TR_MaxChunks', 50)"), "true");
    EXPECT_EQ(reload.m_nValue, 1);
    EXPECT_EQ(reload.m_bChanged, 1);

    // A reload already pending: its flag is left as the renderer left it.
    reload.m_bChanged = 0;
    // The request sets the reload variable to 1 again, which is no change, so the lowered flag
    // stays down.
    EXPECT_EQ(Run("return SetVar('vell.', 'TR_ChunkSize', 256), SetVar('vell.', 'TR_MaterialQualityReductionLevel', 2)"),
              "true,true");
    EXPECT_EQ(reload.m_nValue, 1);
    EXPECT_EQ(reload.m_bChanged, 0);

    // Settings outside the three leave it alone.
    reload.Set(0);
    EXPECT_EQ(Run("return SetVar('vell.', 'TR_MaxChunksPerFrame', 3)"), "true");
    EXPECT_EQ(reload.m_nValue, 0);

    // Putting the settings back requests a reload as well, so the reload variable is cleared after
    // this and not before.
    Run("SetVar('vell.', 'TR_MaxChunks', 100) SetVar('vell.', 'TR_ChunkSize', 512) "
        "SetVar('vell.', 'TR_MaterialQualityReductionLevel', 0) SetVar('vell.', 'TR_MaxChunksPerFrame', 10)");
    reload.Set(0);
    reload.m_bChanged = 0;
}

TEST_F(EngineVarScript, ShowRTSwitchesItsDisplayOnOnce)
{
    Kesh::LuaInt& enable = Vars::vell_ShowRTEnable;
    // With the display already on, switching it on again is no change, and its flag must stay
    // down.
    enable.Set(1);
    enable.m_bChanged = 0;
    EXPECT_EQ(Run("return SetVar('vell.', 'ShowRT', 'Depth')"), "true");
    EXPECT_EQ(enable.m_bChanged, 0);
    // The next name has to differ from 'Depth', or ShowRT would not change and its callback would
    // not run.
    enable.Set(0);
    EXPECT_EQ(Run("return SetVar('vell.', 'ShowRT', 'Normals'), GetVar('vell.', 'ShowRTEnable')"), "true,1");
    // ShowRTEnable goes last, because a change of ShowRT can switch it on.
    Run("SetVar('vell.', 'ShowRT', '') SetVar('vell.', 'ShowRTEnable', 0)");
    enable.m_bChanged = 0;
}

// ---- worker threads --------------------------------------------------------------------------

// Threads of this process by name.
std::map<std::string, int> ThreadNames()
{
    std::map<std::string, int> names;
    // Linux lists each thread of the process as a folder here, with the thread's name in its comm
    // file.
    DIR* d = opendir("/proc/self/task");
    if (!d)
        return names;
    while (dirent* e = readdir(d))
    {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string s;
        // A thread can end between the listing and this read; its file then gives no line and it
        // is not counted.
        if (std::getline(f, s))
            ++names[s];
    }
    closedir(d);
    return names;
}

// Workers name themselves when they start: wait until the counts are there (or give up).
bool WaitForWorkers(int nCPU, int nIO, int nAudio)
{
    // 2000 rounds of 10 ms give up after about 20 seconds.
    for (int i = 0; i < 2000; ++i)
    {
        std::map<std::string, int> names = ThreadNames();
        // The counts must match exactly. A name that is absent reads as 0, so passing 0 waits for
        // those workers to be gone.
        if (names["CPU Task"] == nCPU && names["IO Task"] == nIO && names["Audio Task"] == nAudio)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void StopWorkers()
{
    // The counts drop first, which retires the workers through the variables' callbacks; only then
    // is there something for JoinRetiredThreads to wait for. Going through the variables also
    // keeps their values in step with the queues.
    Vars::config_IOTaskThreads.Set(0);
    Vars::config_AudioTaskThreads.Set(0);
    Vars::config_CPUTaskThreads.Set(0);
    for (Tamb::TaskQueue* q : {&Tamb::g_CPUTaskQueue, &Tamb::g_IOTaskQueue, &Tamb::g_AudioTaskQueue})
        q->JoinRetiredThreads();
}

TEST(EngineVarTaskThreads, StartUpStartsTheWorkersThroughTheVariables)
{
    // One worker fewer than the processors online, but at least one: 8 give 7, and 1 gives 1. A
    // failed sysconf (-1) also ends at 1.
    const int nCPU = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)) - 1);
    Kesh::StartTaskThreads();
    EXPECT_EQ(Vars::config_IOTaskThreads.m_nValue, 2);
    EXPECT_EQ(Vars::config_AudioTaskThreads.m_nValue, 1);
    EXPECT_EQ(Vars::config_CPUTaskThreads.m_nValue, nCPU);
    EXPECT_EQ(Tamb::g_CPUTaskQueue.GetThreadCount(), nCPU);
    EXPECT_TRUE(WaitForWorkers(nCPU, 2, 1));
    // Starting again changes nothing: no callback runs, no worker is replaced.
    Kesh::StartTaskThreads();
    EXPECT_TRUE(WaitForWorkers(nCPU, 2, 1));
    StopWorkers();
    EXPECT_TRUE(WaitForWorkers(0, 0, 0));
}

TEST_F(EngineVarScript, TaskThreadCountsAreCappedAt64)
{
    // The cap applies to the queue, not to the variable: a script reads back 80 while 64 workers
    // run.
    EXPECT_EQ(Run("return SetVar('config.', 'IOTaskThreads', 80), GetVar('config.', 'IOTaskThreads')"), "true,80");
    EXPECT_EQ(Tamb::g_IOTaskQueue.GetThreadCount(), 64);
    // Expects no CPU or audio workers, so a test that starts them has to stop them before it ends.
    EXPECT_TRUE(WaitForWorkers(0, 64, 0));
    EXPECT_EQ(Run("return SetVar('config.', 'IOTaskThreads', 0)"), "true");
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    EXPECT_TRUE(WaitForWorkers(0, 0, 0));
}

} // namespace
