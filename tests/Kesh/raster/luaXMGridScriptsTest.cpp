// Runs the scripts under tests/scripts/raster/ in a fresh engine state with the grid API
// registered and a native folder of their own as the root file system. A script passes when it
// runs to its end without an error and without a report it did not take with TakeLuaErrors().
// PersistRoundTrip(value [, version]) writes the value with the script state's persister into a
// persist stream of that version (default 2) and reads it back: the value read, or nil and the
// error text of either side. The permanents hold the grid type's metatable. ShareGrid(g) gives
// a second value holding the grid of g. WritePng(path, w, h, channels, bytes) writes an image file
// below the root with stb_image_write; FileSize(path) answers its size (-1 without one).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Kesh/data/luaPersist.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace {

namespace stdfs = std::filesystem;

constexpr uint32_t kMagic = 0x53545352; // the round trip's own stream

std::string ReadScript(const std::string& sRelativePath)
{
    std::ifstream f(std::string(KESH_SOURCE_DIR) + "/" + sRelativePath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int l_PersistRoundTrip(lua_State* L)
{
    const uint32_t uVersion = uint32_t(luaL_optinteger(L, 2, 2));
    lua_settop(L, 1);
    Tamb::BlockPtr block;
    Tamb::CreateMemBlock(block, 4096);
    const char* szErr = nullptr;
    {
        Tamb::PersistStreamPtr w;
        Tamb::OpenPersistWrite(w, block, kMagic, uVersion);
        // The permanents: the grid type's metatable by name, as a game's permanents hold it.
        lua_newtable(L);
        luaL_getmetatable(L, "Kesh.XMGrid");
        lua_pushliteral(L, "Kesh.XMGrid");
        lua_rawset(L, -3);
        lua_insert(L, 1);
        szErr = Kesh::PersistLuaState(L, w.Get());
    }
    if (szErr)
    {
        lua_pushnil(L);
        lua_pushstring(L, szErr);
        return 2;
    }
    Tamb::PersistStreamPtr r;
    if (const char* e = Tamb::OpenPersistRead(r, block, kMagic, false))
        return luaL_error(L, "%s", e);
    lua_settop(L, 0);
    lua_newtable(L);
    luaL_getmetatable(L, "Kesh.XMGrid");
    lua_setfield(L, -2, "Kesh.XMGrid");
    szErr = Kesh::UnpersistLuaState(L, r.Get());
    if (szErr)
    {
        lua_pushnil(L);
        lua_pushstring(L, szErr);
        return 2;
    }
    return 1;
}

// ShareGrid(g): a second value holding the grid of g, as native code hands out grids it keeps.
int l_ShareGrid(lua_State* L)
{
    Kesh::BaseGrid* g = nullptr;
    if (Kesh::CheckXMGrid(L, 1, g))
        return luaL_error(L, "ShareGrid: a grid expected");
    return Kesh::PushXMGrid(L, g);
}

std::string g_sScriptRoot;

int l_WritePng(lua_State* L)
{
    const std::string sPath = g_sScriptRoot + "/" + luaL_checkstring(L, 1);
    const int w = int(luaL_checkinteger(L, 2)), h = int(luaL_checkinteger(L, 3)), n = int(luaL_checkinteger(L, 4));
    size_t nLen = 0;
    const char* p = luaL_checklstring(L, 5, &nLen);
    if (nLen != size_t(w) * size_t(h) * size_t(n))
        return luaL_error(L, "WritePng: %d bytes for %d x %d x %d", int(nLen), w, h, n);
    lua_pushboolean(L, stbi_write_png(sPath.c_str(), w, h, n, p, w * n) != 0);
    return 1;
}

int l_FileSize(lua_State* L)
{
    std::error_code ec;
    const auto n = stdfs::file_size(g_sScriptRoot + "/" + luaL_checkstring(L, 1), ec);
    lua_pushinteger(L, ec ? -1 : lua_Integer(n));
    return 1;
}

class RasterScripts : public LuaStateTest, public ::testing::WithParamInterface<std::string>
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        const stdfs::path root = stdfs::path(KESH_BINARY_DIR) / "raster_scripts" / GetParam();
        stdfs::remove_all(root);
        stdfs::create_directories(root / "Data");
        g_sScriptRoot = root.string();
        ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
    }
    void TearDown() override
    {
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
        LuaStateTest::TearDown();
    }
};

TEST_P(RasterScripts, RunsClean)
{
    const std::string sName = "tests/scripts/raster/" + GetParam() + ".lua";
    const std::string sCode = ReadScript(sName);
    ASSERT_FALSE(sCode.empty()) << sName;
    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    Kesh::RegisterGridMarkLua(L);
    Kesh::RegisterXMGridLua(L);
    lua_register(L, "PersistRoundTrip", &l_PersistRoundTrip);
    lua_register(L, "WritePng", &l_WritePng);
    lua_register(L, "FileSize", &l_FileSize);
    lua_register(L, "ShareGrid", &l_ShareGrid);
    EXPECT_EQ(kesh_test::RunChunk(L, sCode.c_str(), ("@" + sName).c_str()), "");
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
}

INSTANTIATE_TEST_SUITE_P(Raster, RasterScripts,
                         ::testing::ValuesIn(kesh_test::FindLuaScripts(std::string(KESH_SOURCE_DIR) +
                                                                       "/tests/scripts/raster")),
                         kesh_test::ScriptTestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RasterScripts);

} // namespace
