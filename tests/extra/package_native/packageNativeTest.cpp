// Native modules through the package library: require over package.cpath (plain, all-in-one
// and hyphenated names), package.loadlib, loader failures, and unloading when the state closes.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string kModule = PKGMOD_PATH;

// Each test gets a fresh Lua state with only the package library opened, so scripts have require
// and package but no print or string functions. MOD is the module's full path and DIR its folder.
class PackageNative : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment belongs to the process and outlives a Lua state, so a mark set when an
        // earlier test closed its state must go first.
        unsetenv("PKGMOD_UNLOADED");
        L = lua_newstate(lua_aux_alloc, nullptr);
        ASSERT_NE(L, nullptr);
        luaL_requiref(L, "package", luaopen_package, 1);
        lua_pop(L, 1);
        lua_pushstring(L, kModule.c_str());
        lua_setglobal(L, "MOD");
        lua_pushstring(L, std::filesystem::path(kModule).parent_path().c_str());
        lua_setglobal(L, "DIR");
        Run("package.path = '' package.cpath = DIR .. '/?.so'");
    }
    void TearDown() override {
        // L is null when the state could not be created or the test has already closed it.
        if (L) lua_close(L);
    }
    // The results joined by ",", or "ERR: " and the message.
    std::string Run(const char* code) {
        // The stack height is restored on both paths, so calls do not disturb each other. Globals
        // and package.loaded do carry over from one call to the next.
        int top = lua_gettop(L);
        if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            std::string e = std::string("ERR: ") + lua_tostring(L, -1);
            lua_settop(L, top);
            return e;
        }
        std::string r;
        for (int i = top + 1; i <= lua_gettop(L); i++) {
            if (i > top + 1) r += ",";
            size_t len = 0;
            const char* s = luaL_tolstring(L, i, &len);
            r.append(s, len);
            // luaL_tolstring pushed the converted string; without this pop the loop's upper bound
            // would grow with every result.
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        return r;
    }
    // Puts the module path in place of each "$M". The search resumes behind the inserted path, so
    // a "$M" inside the path itself is not replaced again.
    std::string WithModule(std::string s) {
        for (size_t p = s.find("$M"); p != std::string::npos; p = s.find("$M", p + kModule.size()))
            s.replace(p, 2, kModule);
        return s;
    }
    lua_State* L = nullptr;
};

TEST_F(PackageNative, RequireFindsTheLibraryOnCpath) {
    EXPECT_EQ(Run("local m = require 'pkgmod' return m.kind, m.name, m.file, m.add(2, 40), m.opens()"),
              WithModule("main,pkgmod,$M,42,1"));
    // The second require takes the module from package.loaded, so the open count stays 1.
    EXPECT_EQ(Run("return require 'pkgmod' == package.loaded.pkgmod, package.loaded.pkgmod.opens()"), "true,1");
    // a dotted name whose own file is missing is served by its root library
    EXPECT_EQ(Run("local m = require 'pkgmod.sub' return m.kind, m.name, m.file"), WithModule("sub,pkgmod.sub,$M"));
    // The root library is found but has no open function for this name. That counts as not found,
    // so the message lists it among the places tried.
    std::string e = Run("return require 'pkgmod.nosub'");
    EXPECT_NE(e.find(WithModule("\n\tno module 'pkgmod.nosub' in file '$M'")), std::string::npos) << e;
    EXPECT_NE(e.find(":1: module 'pkgmod.nosub' not found:\n\tno field package.preload['pkgmod.nosub']"),
              std::string::npos)
        << e;
}

TEST_F(PackageNative, OpenFunctionNamesWithHyphens) {
    Run("package.cpath = MOD");   // a template without "?" matches every name
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {
        {"pkgmod-v2", "main"},    // the text before "-" names the function
        {"hyph-x", "hyph"},
        {"old-pkgmod", "main"},   // no luaopen_old: the text after "-" is tried next
        {"pkgmod", "main"},
    };
    for (const Case& c : cases) {
        // The kind field tells which open function ran.
        std::string code = std::string("return require '") + c.name + "'.kind";
        EXPECT_EQ(Run(code.c_str()), c.kind) << c.name;
    }
    // Here the file matches the name itself, so a missing open function is a loading error, unlike
    // the root library case above.
    std::string e = Run("return require 'zzz'");
    EXPECT_EQ(e.rfind(WithModule("ERR: error loading module 'zzz' from file '$M':\n\t"), 0), 0u) << e;
    EXPECT_NE(e.find("luaopen_zzz"), std::string::npos) << e;
}

TEST_F(PackageNative, LoaderErrorsLeaveNothingLoaded) {
    EXPECT_EQ(Run("package.cpath = MOD return require 'failing'"), "ERR: failing module refuses to open");
    // An entry left behind would make a later require return it instead of trying again.
    EXPECT_EQ(Run("return package.loaded.failing"), "nil");
}

TEST_F(PackageNative, LoadlibReusesOneHandle) {
    // "*" loads the library without asking for a function, hence true instead of a function.
    EXPECT_EQ(Run("return package.loadlib(MOD, '*')"), "true");
    // The functions are called directly, so 'x' and 'y' stand where require passes the module name
    // and file. Two calls bring the open count to 2.
    EXPECT_EQ(Run("local f = package.loadlib(MOD, 'luaopen_pkgmod') local g = package.loadlib(MOD, 'luaopen_pkgmod') "
                  "local m = f('x', 'y') g('x', 'y') return f == g, m.kind, m.name, m.file, m.opens()"),
              "true,main,x,y,2");
    // The results are reordered to put the fixed part first, as the message text comes from the
    // system's loader.
    std::string r = Run("local f, e, k = package.loadlib(MOD, 'no_such_function') return f, k, e");
    EXPECT_EQ(r.rfind("nil,init,", 0), 0u) << r;
    EXPECT_NE(r.find("no_such_function"), std::string::npos) << r;
    r = Run("local f, e, k = package.loadlib(DIR .. '/none.so', 'f') return f, k, e");
    EXPECT_EQ(r.rfind("nil,open,", 0), 0u) << r;
    // require finds the library that loadlib already holds
    EXPECT_EQ(Run("return require('pkgmod').opens()"), "3");
}

TEST_F(PackageNative, LibrariesUnloadWhenTheStateCloses) {
    EXPECT_EQ(Run("return require('pkgmod').add(1, 1)"), "2");
    EXPECT_EQ(std::getenv("PKGMOD_UNLOADED"), nullptr);
    lua_close(L);
    // Keeps TearDown from closing the state a second time.
    L = nullptr;
    const char* mark = std::getenv("PKGMOD_UNLOADED");
    ASSERT_NE(mark, nullptr);
    EXPECT_STREQ(mark, "1");
}

}  // namespace
