/*
 * Brings the online bindings up on a fresh script state and takes them down again around each
 * test. Start installs the doubles, starts the bindings, registers their script functions and then
 * loads the helper prelude. Scripts drive deliveries themselves through Pump, so nothing completes
 * behind a test's back. TearDown drains what is left and shuts the bindings down while the doubles
 * are still installed.
 */
#include "onlineFixture.h"

#include "lua/lua.h"
#include "online/onKite.h"
#include "online/onSteam.h"
#include "script/luaAsync.h"
#include "script/luaCallQueue.h"

namespace {

// The order matters: the two callback runs come first because they can post script calls and
// finish ops, which the last two steps then hand to the script. One Pump thus carries a completion
// all the way to Done, as Await expects.
int l_Pump(lua_State* L)
{
    Kesh::RunSteamCallbacks();
    Kesh::RunKiteCallbacks();
    Kesh::RunLuaCallbacks(L);
    Kesh::AsyncOpsProcess(L);
    return 0;
}

// Checks the actual type, so the string "5" gives no result instead of being converted. 3 gives
// "integer", 3.0 "float".
int l_MathType(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TNUMBER)
        return 0;
    lua_pushstring(L, lua_isinteger(L, 1) ? "integer" : "float");
    return 1;
}

// Expect compares with ~=, under which 1 equals 1.0 but not "1"; Await therefore asks MathType as
// well.
const char s_szPrelude[] = R"(
function Expect(got, want, what)
  if got ~= want then
    raise(("%s: got %q, expected %q"):format(what or "value", tostring(got), tostring(want)))
  end
end
function Same(r, ...)
  local want = table.pack(...)
  Expect(r.n, want.n, "result count")
  for i = 1, want.n do Expect(r[i], want[i], "result " .. i) end
end
Done = {}
function AsyncOpDone(id, ...) Done[id] = table.pack(...) end
Posted = {}
function OnSteamEnterLobby(id) Posted[#Posted + 1] = "enter " .. id end
function OnSteamGameLobbyJoinRequest(id) Posted[#Posted + 1] = "join " .. id end
function OnSteamAchievementsReceived(...) Posted[#Posted + 1] = "received" .. select("#", ...) end
function OnSteamAchievementUnlocked(...) Posted[#Posted + 1] = "unlocked" .. select("#", ...) end
function Reported(name)
  local e = TakeLuaErrors()
  Expect(#e, 1, "reports of " .. name)
  Expect(e[1]:find(name, 1, true) ~= nil, true, "report names " .. name .. ": " .. tostring(e[1]))
end
-- Starts an op in the background and pumps until it is reported.
function Await(err, id)
  Expect(err, nil, "start")
  Expect(MathType(id), "integer", "op id")
  Pump()
  local r = Done[id]
  Done[id] = nil
  if not r then raise("op " .. id .. " was not reported") end
  return r
end
)";

} // namespace

void OnlineTest::Start(bool bClient, bool bKite)
{
    LuaStateTest::SetUp();
    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    Plat::SetOnlineClient(bClient ? &m_Client : nullptr);
    Plat::SetKiteApi(bKite ? &kesh_test::FakeKite::Table() : nullptr);
    Kesh::StartOnlineClient();
    Kesh::RegisterSteamWorkshopItems(L);
    Kesh::RegisterSteamAsyncOps(L);
    Kesh::RegisterSteamLuaFunctions(L);
    Kesh::RegisterKiteLuaFunctions(L);
    lua_register(L, "Pump", &l_Pump);
    lua_register(L, "MathType", &l_MathType);
    ASSERT_EQ(Run(s_szPrelude), "");
}

// L is null when the state was never created. The second Pump delivers what handlers started
// during the first.
void OnlineTest::TearDown()
{
    // Whatever is still on its way arrives (and is reported) before the doubles go.
    if (L)
        Run("Pump() Pump()");
    Kesh::ShutdownOnlineClient();
    Kesh::ResetKiteState();
    // The doubles are members of the fixture and die with it, so the global pointers must not
    // outlast this test.
    Plat::SetOnlineClient(nullptr);
    Plat::SetKiteApi(nullptr);
    LuaStateTest::TearDown();
}

// Only a result that begins with "ERR" counts as a failure; the text is returned either way.
std::string OnlineTest::Script(const char* szCode)
{
    const std::string s = Run(szCode);
    EXPECT_EQ(s.rfind("ERR", 0), std::string::npos) << s;
    return s;
}
