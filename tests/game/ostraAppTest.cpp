// The game's application: what exists when the start-up script runs, the single-instance marker
// and a failed allocation of the application object.
#include "luaStateFixture.h"

#include <cstdlib>
#include <string>

#include "Kesh/app/appGameApp.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "lua/lua.h"
#include "ostraApp.h"

namespace {

// The program's global allocator: the standard one, failing the one allocation of the
// application's size that a test arms on its thread.
thread_local bool t_bFailApplication = false;

// Passes each request on to the standard allocator except one: a request for exactly
// sizeof(OstraApp) bytes while this thread's flag is set. Size is the only test, so the flag
// should be set just before the call that creates the application.
class FailingAllocator : public Tamb::CStdAllocator
{
public:
    void* Alloc(size_t n) override
    {
        if (t_bFailApplication && n == sizeof(OstraApp))
        {
            // Cleared on the hit, so one allocation fails and later ones of the same size succeed.
            // A cleared flag also tells the test that the failing path was reached.
            t_bFailApplication = false;
            return nullptr;
        }
        return CStdAllocator::Alloc(n);
    }
};

// Constant-initialised, so it holds false before any constructor runs and no later initialisation
// overwrites what Installer stores.
bool s_bInstalled = false;

// Before every other constructor of the program, ahead of its first allocation.
struct Installer
{
    Installer()
    {
        // Built in static storage because the allocator cannot come from the heap it is about to
        // serve. It is never destroyed, so blocks freed during program exit still find it.
        alignas(FailingAllocator) static unsigned char storage[sizeof(FailingAllocator)];
        s_bInstalled = Tamb::InstallGlobalAllocator(new (storage) FailingAllocator);
    }
};
// 101 is the earliest priority open to programs, and globals without a priority are constructed
// after it.
__attribute__((init_priority(101))) Installer s_Installer;

TEST(OstraAppMain, AFailedAllocationIsLoggedAndEndsWithOne)
{
    ASSERT_TRUE(s_bInstalled);
    kesh_test::LogCapture log;
    t_bFailApplication = true;
    OstraAppMain();
    // Still set would mean that no allocation of the application's size was made, and the checks
    // below would prove nothing.
    EXPECT_FALSE(t_bFailApplication);
    EXPECT_EQ(g_pOstraApp, nullptr);
    EXPECT_EQ(Kesh::g_pApp, nullptr);
    EXPECT_EQ(Kesh::GetAppExitCode(), 1);
    const std::vector<std::string> lines = log.Take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Could not create the application"), lines.end());
    DestroyOstraApp(); // nothing to delete
    // The exit code belongs to the whole process, so the 1 left by the failure is cleared for the
    // tests that follow.
    Kesh::SetAppExitCode(0);
}

TEST(OstraMarker, ASecondCopyFindsItTakenAndGoesOn)
{
    // A fresh directory holds no marker yet, so the first call below does not depend on what the
    // user's own runtime directory contains.
    fstest::TempDir dir;
    const char* szOld = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards szOld serves
    // only to tell a variable that was unset from one that was empty.
    const std::string sOld = szOld ? szOld : "";
    setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    EXPECT_FALSE(CreateSingleInstanceMutex()); // the first copy takes it and keeps it
    EXPECT_TRUE(CreateSingleInstanceMutex());  // another open of the marker finds it held
    // The refused second call must not have released what the first one holds.
    EXPECT_TRUE(CreateSingleInstanceMutex());
    if (szOld)
        setenv("XDG_RUNTIME_DIR", sOld.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// The start-up script sees the game's interface; a recorder on the globals table notes the
// order in which globals first appear.
const char s_szRecorder[] = R"(
ProbeOrder = {}
local order = ProbeOrder
ProbeRecorder = {__newindex = function(t, k, v) order[#order + 1] = k rawset(t, k, v) end}
setmetatable(_G, ProbeRecorder)
)";

// Stands in for autorun.lua. It takes the recorder off first, so its own globals are not noted,
// then leaves its findings in Probe globals as strings. Each name becomes "position:type", with
// "nil" as the position of a global that never appeared. The upvalue loop stops on a nil name
// because native closures give an empty name for every upvalue.
const char s_szProbe[] = R"(
if getmetatable(_G) == ProbeRecorder then setmetatable(_G, nil) end
local function Upvalues(f)
  local t, i = {}, 1
  while true do
    local name, v = debug.getupvalue(f, i)
    if name == nil then break end
    t[i] = tostring(v)
    i = i + 1
  end
  return table.concat(t, ",")
end
local names = {"GetSelectionShape", "Request_IsTask", "Request_GetMeta", "Request_New", "Request_FindDemand",
  "Request_FindSupply", "Request_FindDroneTask", "Request_FindShuttleTask", "GatherResourceOverviewData",
  "GatherTransportableResources", "Geysers_FillBuildingGrid", "Flight_MarkPathSpline",
  "Flight_UnmarkPathSpline", "Flight_CheckPathSpline", "Flight_GetCollisionTime", "Flight_IsAvoiding",
  "TerrainDeposit_GetAmount", "TerrainDeposit_SyncAmount", "TerrainDeposit_Extract", "TerrainDeposit_Check",
  "TerrainDeposit_CountTiles", "TerrainDeposit_Decode", "HexGridWorldValues", "HexGridFloodFill",
  "HexGridFindBuildable", "HexBoundingCircle", "HexGridMask", "HexShapeLinearDist", "GridConvert",
  "GridBestRandomPos", "InitBuildableGrid", "BuildableGridRatio", "FlattenTerrainInShape", "MaskBuildableGrid",
  "GridFastGrowRepack", "Heat_AddCircle", "Heat_AddColdArea", "Heat_AddAmbient", "ObjectHierarchyBBox",
  "SetRollPitchYaw", "GetRollPitchYaw", "CheckLineOfSight", "CalculateCableLOSTestLines",
  "SmoothChangeHeightCircle", "EncodePoint", "DecodePoint", "SetTerrainGrid", "IsDepositObstructed"}
local seen = {}
for i, k in ipairs(ProbeOrder) do seen[k] = seen[k] or i end
local at = {}
for i, n in ipairs(names) do at[i] = tostring(seen[n]) .. ":" .. type(rawget(_G, n)) end
ProbeAt = table.concat(at, " ")
ProbeSelectionShape = type(rawget(_G, "GetSelectionShape"))
ProbeUpvalues = table.concat({Upvalues(Request_New), Upvalues(Request_FindDemand), Upvalues(Request_FindSupply),
  Upvalues(Request_FindDroneTask), Upvalues(Request_FindShuttleTask)}, " | ")
ProbeConst = tostring(const.rfWork) .. " " .. tostring(const.rfCannotMatchWithStorage) .. " " ..
  tostring(const.gofTemporalConstructionBlock) .. " " .. tostring(const.efRemoveUnderConstruction)
ProbeAsync = type(async.AsyncFindSmoothPath) .. " " .. type(async.AsyncLerpHeatGrid) .. " " ..
  type(async.AsyncSetTerrainGrid)
ProbeMeta = tostring(getmetatable(Request_GetMeta()) == nil and Request_GetMeta().__index == Request_GetMeta())
)";

class OstraStartTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        // The size less one leaves out the literal's terminating zero, which would otherwise
        // become part of the script.
        fstest::WriteFileBelow(m_Dir, "CommonLua/Core/autorun.lua",
                               std::vector<uint8_t>(s_szProbe, s_szProbe + sizeof s_szProbe - 1));
        // Run last, so globals the fixture has already set are not in the recorded order.
        ASSERT_EQ(Run(s_szRecorder), "");
    }
    void TearDown() override
    {
        // The root is dropped while m_Dir still exists; the directory goes only when the fixture
        // object is destroyed, after TearDown.
        FS::SetRoot(nullptr);
        LuaStateTest::TearDown();
    }
    fstest::TempDir m_Dir;
};

TEST_F(OstraStartTest, TheGamesInterfaceComesBeforeTheEngineLibrariesAndTheScript)
{
    OstraApp app;
    app.InitLua();
    TakeLuaErrors();
    // In registration order, each a function when the start-up script runs.
    const std::string sAt = Run("return ProbeAt");
    std::vector<int> positions;
    for (size_t i = 0; i < sAt.size();)
    {
        // For "12:function 13:function" the first pass finds the colon at 2 and the end at 11,
        // reads 12 and "function", and goes on at 12. The last entry has no space after it, so its
        // end is the string's size.
        const size_t nColon = sAt.find(':', i), nEnd = std::min(sAt.find(' ', i), sAt.size());
        ASSERT_NE(nColon, std::string::npos) << sAt;
        // A global that never appeared reads "nil", which atoi turns into 0, so the position
        // checks below fail for it.
        positions.push_back(std::atoi(sAt.substr(i, nColon - i).c_str()));
        EXPECT_EQ(sAt.substr(nColon + 1, nEnd - nColon - 1), "function") << sAt;
        i = nEnd + 1;
    }
    ASSERT_EQ(positions.size(), 48u) << sAt;
    EXPECT_GT(positions[0], 0) << sAt;
    // Consecutive positions leave no room for another new global in between. A function added to
    // the game's interface must also enter the probe's list at its place in the registration
    // order.
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], positions[i - 1] + 1) << sAt;
    // These are the values of the upvalues, not their names, in the order they were bound to each
    // function.
    EXPECT_EQ(Run("return ProbeUpvalues"),
              "requester_id | requester_id | requester_id,unreachable_buildings | "
              "priority,index,min_threshold_amount,supply,demand,priority_queue,supply_queues,demand_queues,"
              "under_construction,restrictor_tables,unreachable_buildings | "
              "has_free_landing_slots,GetStoredAmount,command_centers,demand_queues");
    // 8589934592 is 2^33, so this constant must reach Lua as a 64-bit integer; cut to 32 bits it
    // would be 0.
    EXPECT_EQ(Run("return ProbeConst"), "1 8192 8589934592 33554432");
    EXPECT_EQ(Run("return ProbeMeta"), "true");
    EXPECT_EQ(Run("return ProbeAsync"), "function function function");
}

TEST_F(OstraStartTest, TheEngineAloneRegistersNoSelectionShape)
{
    Kesh::InitEngineLua();
    TakeLuaErrors();
    // The probe sets this global before it inspects the Request functions, so the answer is there
    // even if the script stops at one that is absent.
    EXPECT_EQ(Run("return ProbeSelectionShape"), "nil");
}

} // namespace
