// Runs the scripts under tests/scripts/os/ in a fresh engine state whose root file system is a
// native folder of their own (with a few fixture files under "Data"), with TMPDIR pointing at
// its "tmp" folder. The scripts may call TakeLuaErrors() and NativeRoot().
#include "luaStateFixture.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

namespace stdfs = std::filesystem;

// Lua calls plain functions that have no access to the fixture, so the log is reached through this
// pointer. It is borrowed from the running test and set just before the script functions are
// registered.
kesh_test::LogCapture* s_pLog = nullptr;
std::string s_sRoot;

// Hands the reports over as an array and takes them from the log, so a second call sees only newer
// ones.
int l_TakeLuaErrors(lua_State* L)
{
    const std::vector<std::string> errors = s_pLog->TakeLuaErrors();
    lua_createtable(L, int(errors.size()), 0);
    for (size_t i = 0; i < errors.size(); ++i)
    {
        lua_pushlstring(L, errors[i].data(), errors[i].size());
        // Pops the string into the table below it; index 0 of the vector becomes slot 1.
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_NativeRoot(lua_State* L)
{
    lua_pushstring(L, s_sRoot.c_str());
    return 1;
}

// The error code overload turns a missing folder into an empty list instead of an exception.
std::vector<std::string> FindOsScripts()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(stdfs::path(KESH_SOURCE_DIR) / "tests/scripts/os", ec))
        if (e.path().extension() == ".lua")
            names.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps the test order stable.
    std::sort(names.begin(), names.end());
    return names;
}

class OsScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        const stdfs::path root = stdfs::path(KESH_BINARY_DIR) / "os_scripts" / GetParam();
        // Clears what an earlier run left behind.
        stdfs::remove_all(root);
        stdfs::create_directories(root / "Data/x");
        stdfs::create_directories(root / "tmp");
        std::ofstream(root / "Data/a.txt") << "a";
        std::ofstream(root / "Data/b.txt") << "b";
        std::ofstream(root / "Data/x/c.txt") << "c";
        s_sRoot = root.string();
        const char* szOld = getenv("TMPDIR");
        // Remembered apart from the value, so an unset variable is not restored as an empty one.
        m_bHadTmp = szOld != nullptr;
        if (szOld)
            m_sOldTmp = szOld;
        setenv("TMPDIR", (root / "tmp").c_str(), 1);
        ASSERT_EQ(FS::BuildFileSystemTree((s_sRoot + "/").c_str()), nullptr);
    }
    void TearDown() override
    {
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
        if (m_bHadTmp)
            setenv("TMPDIR", m_sOldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        LuaStateTest::TearDown();
    }
    bool m_bHadTmp = false;
    std::string m_sOldTmp;
};

TEST_P(OsScripts, RunsClean)
{
    const std::string sPath = std::string(KESH_SOURCE_DIR) + "/tests/scripts/os/" + GetParam() + ".lua";
    std::ifstream f(sPath, std::ios::binary);
    ASSERT_TRUE(f) << sPath;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string sCode = ss.str();
    s_pLog = &m_Log;
    lua_register(L, "TakeLuaErrors", &l_TakeLuaErrors);
    lua_register(L, "NativeRoot", &l_NativeRoot);
    // The leading "@" tells Lua the chunk name is a file name, so messages show the path and line.
    const std::string sChunk = "@tests/scripts/os/" + GetParam() + ".lua";
    ASSERT_EQ(luaL_loadbufferx(L, sCode.data(), sCode.size(), sChunk.c_str(), nullptr), LUA_OK) << lua_tostring(L, -1);
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_remove(L, -2);
    // Moves the traceback function below the chunk, leaving it at -2 for lua_pcall as message
    // handler.
    lua_insert(L, -2);
    const int nStatus = lua_pcall(L, 0, 0, -2);
    // An error value may be no string, and streaming a null pointer must be avoided. EXPECT lets
    // the cleanup below run after a failure.
    EXPECT_EQ(nStatus, LUA_OK) << (lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error without text)");
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0); // files close before the file systems go
    s_pLog = nullptr;
}

// File stems become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Os, OsScripts, ::testing::ValuesIn(FindOsScripts()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace
