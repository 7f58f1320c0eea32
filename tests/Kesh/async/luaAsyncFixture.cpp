/*
 * Builds and takes down the world an async op test runs in. SetUp stops the workers, fills a fresh
 * folder named after the running test, mounts it as the root, registers the C helpers and runs the
 * prelude. The helpers have no test object at hand, so they reach its log and folder through two
 * file-level statics, which allows one live fixture at a time.
 */
#include "luaAsyncFixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Kesh/script/luaAsync.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

namespace stdfs = std::filesystem;

// Points at the test's m_Log between SetUp and TearDown. The helpers use it unchecked, so call
// them within that span.
kesh_test::LogCapture* s_pLog = nullptr;
std::string s_sRoot;

int l_TakeLuaErrors(lua_State* L)
{
    const std::vector<std::string> errors = s_pLog->TakeLuaErrors();
    lua_createtable(L, int(errors.size()), 0);
    for (size_t i = 0; i < errors.size(); ++i)
    {
        lua_pushlstring(L, errors[i].data(), errors[i].size());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_TakeLog(lua_State* L)
{
    const std::vector<std::string> lines = s_pLog->Take();
    lua_createtable(L, int(lines.size()), 0);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        lua_pushlstring(L, lines[i].data(), lines[i].size());
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_NativeRoot(lua_State* L)
{
    lua_pushstring(L, s_sRoot.c_str());
    return 1;
}

int l_SetNextOpID(lua_State* L)
{
    Kesh::SetNextAsyncOpID(int32_t(luaL_checkinteger(L, 1)));
    return 0;
}

// table.pack keeps the count in n, so nil results survive the trip through Reported. Both takes
// exactly two values, nil and a number, as a queued op's id and awaits it; other results of the
// asynchronous call, such as an immediate error text, are kept as they are.
const char s_szPrelude[] = R"(
Reported, ReportOrder = {}, {}
function AsyncOpDone(id, ...)
  Reported[id] = table.pack(...)
  ReportOrder[#ReportOrder + 1] = id
end
function Workers(n) SetVar("config.", "IOTaskThreads", n) end
function Await(id)
  for _ = 1, 600000 do
    AsyncOpsProcess()
    local r = Reported[id]
    if r then
      Reported[id] = nil
      return table.unpack(r, 1, r.n)
    end
    os.sleep(1)
  end
  error("op " .. tostring(id) .. " was never reported")
end
function Both(fn, ...)
  local s = table.pack(fn(nil, ...))
  local a = table.pack(fn(true, ...))
  if a.n == 2 and a[1] == nil and type(a[2]) == "number" then
    a = table.pack(Await(a[2]))
  end
  return s, a
end
function B(fn, ...) return {Both(fn, ...)} end
function Same(both, ...)
  local want = table.pack(...)
  for _, r in ipairs(both) do
    assert(r.n == want.n, ("%d results, expected %d: %s"):format(r.n, want.n, tostring(r[1])))
    for i = 1, want.n do
      assert(r[i] == want[i], ("result %d is %s, expected %s"):format(i, tostring(r[i]), tostring(want[i])))
    end
  end
end
)";

} // namespace

void AsyncTest::SetUp()
{
    LuaStateTest::SetUp();
    // The variable's callback starts workers only on a change: keep it and the queue in step.
    Kesh::Vars::config_IOTaskThreads.Set(0);
    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    const stdfs::path root = stdfs::path(KESH_BINARY_DIR) / "async_tests" /
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Clears what an earlier run of the same test left. A parameterised name holds a slash, so
    // "RunsClean/files" becomes a nested folder.
    stdfs::remove_all(root);
    stdfs::create_directories(root / "Data/x");
    std::ofstream(root / "Data/a.txt") << "a";
    std::ofstream(root / "Data/b.txt") << "bb";
    std::ofstream(root / "Data/x/c.txt") << "ccc";
    m_sRoot = root.string();
    s_sRoot = m_sRoot;
    s_pLog = &m_Log;
    ASSERT_EQ(FS::BuildFileSystemTree((m_sRoot + "/").c_str()), nullptr);
    lua_register(L, "TakeLuaErrors", &l_TakeLuaErrors);
    lua_register(L, "TakeLog", &l_TakeLog);
    lua_register(L, "NativeRoot", &l_NativeRoot);
    lua_register(L, "SetNextOpID", &l_SetNextOpID);
    ASSERT_EQ(Run(s_szPrelude), "");
}

void AsyncTest::TearDown()
{
    // Every op a test started has been reported or stopped; workers end before the state goes.
    Kesh::Vars::config_IOTaskThreads.Set(0);
    Tamb::g_IOTaskQueue.StartThreads(0, 0);
    Tamb::g_IOTaskQueue.JoinRetiredThreads();
    // Drops the references that finished and stopped ops still hold; with the stack emptied too,
    // the collection below can reach their files.
    Kesh::AsyncOpsProcess(L);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0); // files close before the file systems go
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    FS::ClearCodecs();
    s_pLog = nullptr;
    LuaStateTest::TearDown();
}

void AsyncTest::RunScriptFile(const std::string& sName)
{
    const std::string sPath = std::string(KESH_SOURCE_DIR) + "/tests/scripts/async/" + sName + ".lua";
    std::ifstream f(sPath, std::ios::binary);
    ASSERT_TRUE(f) << sPath;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string sCode = ss.str();
    // The leading @ makes Lua treat the name as a file, so errors read as path and line.
    const std::string sChunk = "@tests/scripts/async/" + sName + ".lua";
    ASSERT_EQ(luaL_loadbufferx(L, sCode.data(), sCode.size(), sChunk.c_str(), nullptr), LUA_OK) << lua_tostring(L, -1);
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_remove(L, -2);
    // The stack goes from chunk, traceback to traceback, chunk, which puts the message handler at
    // -2 for lua_pcall.
    lua_insert(L, -2);
    const int nStatus = lua_pcall(L, 0, 0, -2);
    EXPECT_EQ(nStatus, LUA_OK) << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error without text)");
    lua_settop(L, 0);
}
