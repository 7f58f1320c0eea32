// Native modules compiled for stock Lua 5.3 run on this VM through its C API.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <fstream>
#include <string>

namespace {

const char* const kModuleDir = "/usr/lib/x86_64-linux-gnu/lua/5.3/";

// Opens module `name` and leaves its table on the stack; empty text on success.
std::string OpenModule(lua_State* L, const char* name) {
    std::string path = std::string(kModuleDir) + name + ".so";
    // RTLD_NOW resolves the module's functions at once, so an API function this program lacks
    // gives an error text here and not a crash in the middle of a test. The library stays open
    // because the state keeps pointers to its functions.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return dlerror();
    std::string entry = std::string("luaopen_") + name;
    auto open = reinterpret_cast<lua_CFunction>(dlsym(lib, entry.c_str()));
    if (open == nullptr) return "no " + entry;
    // The last argument also makes the module a global, which is how the chunks below name it. The
    // copy left on the stack is the caller's to pop.
    luaL_requiref(L, name, open, 1);
    return "";
}

class StockModules : public ::testing::Test {
protected:
    // No standard library is opened, so chunks have only the language itself and the modules a
    // test adds.
    void SetUp() override { L = lua_newstate(lua_aux_alloc, nullptr); }
    void TearDown() override { lua_close(L); }
    // Runs a chunk and gives its one result as text, so that nil, booleans and numbers all compare
    // as strings. A compile or run error comes back as text starting with "ERR: ", which matches
    // no expected value.
    std::string Run(const char* code) {
        if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string e = std::string("ERR: ") + lua_tostring(L, -1);
            lua_pop(L, 1);
            return e;
        }
        size_t len = 0;
        const char* s = luaL_tolstring(L, -1, &len);
        std::string r(s, len);
        // Two values go: the chunk's result and the string luaL_tolstring pushed above it.
        lua_pop(L, 2);
        return r;
    }
    lua_State* L = nullptr;
};

TEST_F(StockModules, LpegMatchesAndCaptures) {
    std::string err = OpenModule(L, "lpeg");
    // A file that is not there skips the test; other load errors, such as an unresolved symbol,
    // fail it below.
    if (err.find("No such file") != std::string::npos) GTEST_SKIP() << err;
    ASSERT_EQ(err, "");
    lua_pop(L, 1);
    // A match without captures gives the position after it: 'ab' fills 1 and 2, so 3.
    EXPECT_EQ(Run("return lpeg.match(lpeg.P('ab'), 'abc')"), "3");
    EXPECT_EQ(Run("return lpeg.match(lpeg.P('x'), 'abc')"), "nil");
    EXPECT_EQ(Run("local d = lpeg.R('09')^1 local p = lpeg.C(d) * ',' * lpeg.C(d) "
                  "local a, b = lpeg.match(p, '12,345') return a .. '|' .. b"),
              "12|345");
    EXPECT_EQ(Run("local s = lpeg.Cs((lpeg.P('a') / 'A' + 1)^0) return lpeg.match(s, 'banana')"), "bAnAnA");
    EXPECT_EQ(Run("return lpeg.match(lpeg.P(3), 'ab')"), "nil");

    // Captures larger than the module's own 8 KiB luaL_Buffer, which then moves into a box on
    // our stack, and a capture table with thousands of entries.
    std::string big(10000, 'a');
    lua_pushlstring(L, big.data(), big.size());
    lua_setglobal(L, "big");
    // Each of the 10000 letters becomes two, hence 20000.
    std::string want(20000, 'b');
    lua_pushlstring(L, want.data(), want.size());
    lua_setglobal(L, "want");
    EXPECT_EQ(Run("return #lpeg.match(lpeg.C(lpeg.P(1)^0), big)"), "10000");
    EXPECT_EQ(Run("return lpeg.match(lpeg.Cs((lpeg.P('a') / 'bb')^0), big) == want"), "true");
    EXPECT_EQ(Run("return #lpeg.match(lpeg.Ct(lpeg.C(1)^0), big)"), "10000");
}

TEST_F(StockModules, LfsReadsTheFileSystem) {
    std::string err = OpenModule(L, "lfs");
    if (err.find("No such file") != std::string::npos) GTEST_SKIP() << err;
    ASSERT_EQ(err, "");
    lua_pop(L, 1);
    EXPECT_EQ(Run("return lfs.attributes('/', 'mode')"), "directory");
    EXPECT_EQ(Run("local n = 0 for f in lfs.dir('/') do if f == '.' then n = n + 1 end end return n"), "1");
    EXPECT_EQ(Run("return #lfs.currentdir() > 0"), "true");   // no base library here
}

// The same modules through require and package.cpath, as scripts load them.
TEST_F(StockModules, RequireThroughCpath) {
    if (!std::ifstream(std::string(kModuleDir) + "lpeg.so")) GTEST_SKIP() << "lua-lpeg is not installed";
    luaL_requiref(L, "package", luaopen_package, 1);
    lua_pop(L, 1);
    EXPECT_EQ(Run("package.cpath = '/usr/lib/x86_64-linux-gnu/lua/5.3/?.so' "
                  "local lpeg = require 'lpeg' return lpeg == package.loaded.lpeg and "
                  "lpeg.match(lpeg.C(lpeg.R('az')^1), 'words here')"),
              "words");
    EXPECT_EQ(Run("return require('lfs').attributes('/', 'mode')"), "directory");
}

}  // namespace
