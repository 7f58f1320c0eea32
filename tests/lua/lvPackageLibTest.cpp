// The package library: require over package.path with real module files, preload, custom
// searchers, searchpath, the "not found" listing, caching, the path set-up from the environment
// and the old module system. Native modules are tested in tests/extra/package_native.
#include "lvLibTest.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const char* const kDefaultPath =
    "!/lua/?.lua;!/lua/?/init.lua;!/?.lua;!/?/init.lua;"
    "!/../share/lua/5.3/?.lua;!/../share/lua/5.3/?/init.lua;./?.lua;./?/init.lua";
const char* const kDefaultCPath = "!/?.so;!/../lib/lua/5.3/?.so;!/loadall.so;./?.so";

std::string ExeDir() {
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

// Unsets the path variables for one test and restores them afterwards.
class PathEnv {
public:
    PathEnv() {
        for (int i = 0; i < 4; i++) {
            const char* v = std::getenv(kNames[i]);
            saved_[i] = v ? v : "";
            had_[i] = v != nullptr;
            unsetenv(kNames[i]);
        }
    }
    ~PathEnv() {
        for (int i = 0; i < 4; i++) {
            if (had_[i])
                setenv(kNames[i], saved_[i].c_str(), 1);
            else
                unsetenv(kNames[i]);
        }
    }
    static constexpr const char* kNames[4] = {"LUA_PATH_5_3", "LUA_PATH", "LUA_CPATH_5_3", "LUA_CPATH"};

private:
    std::string saved_[4];
    bool had_[4] = {};
};

class PackageLib : public lvLibTest {
protected:
    void SetUp() override {
        dir = tmp.Path();
        lvLibTest::SetUp();
        Open("package", luaopen_package);
        lua_pushstring(L, dir.c_str());
        lua_setglobal(L, "D");
        Run("package.path = D .. '/?.lua;' .. D .. '/?/init.lua' package.cpath = D .. '/?.so'");
    }
    void Write(const std::string& rel, const std::string& text) { tmp.Write(rel, text); }
    std::string InDir(const std::string& text) { return tmp.InDir(text); }

    PathEnv env;
    lvTempDir tmp;
    std::string dir;
};

TEST_F(PackageLib, RequireLoadsFromPathOnceAndCaches) {
    Write("m1.lua", "count = (count or 0) + 1 local name, file = ... return {name = name, file = file}");
    Write("sub/inner.lua", "return 'inner:' .. ...");
    Write("pkg/init.lua", "return 'init of ' .. ...");
    Write("empty.lua", "loaded_empty = true");
    Write("self.lua", "package.loaded[...] = 'set by itself'");
    Write("falsy.lua", "falsy_runs = (falsy_runs or 0) + 1 return false");
    struct Case {
        const char* code;
        std::string expected;
    } cases[] = {
        {"local a = require 'm1' local b = require 'm1' return rawequal(a, b), count, a.name, a.file",
         InDir("true,1,m1,$D/m1.lua")},
        {"return require 'sub.inner', package.loaded['sub.inner']", "inner:sub.inner,inner:sub.inner"},
        {"return require 'pkg'", "init of pkg"},
        // a loader that returns nothing is recorded as true
        {"return require 'empty', package.loaded.empty, loaded_empty", "true,true,true"},
        {"return require 'self'", "set by itself"},
        // false is kept as the module's value, but it is not taken as cached: the file runs again
        {"local a = require 'falsy' local b = require 'falsy' return a, b, package.loaded.falsy, falsy_runs",
         "false,false,false,2"},
        {"package.loaded.cached = 'from cache' return require 'cached'", "from cache"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code;
}

TEST_F(PackageLib, PreloadAndCustomSearchers) {
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"package.preload.pre = function(...) return select('#', ...), ... end return require 'pre'", "2"},
        {"package.preload.pre2 = function(n, x) return {n, x} end local t = require 'pre2' return t[1], t[2]",
         "pre2,nil"},
        // a searcher's second result reaches the loader; strings from others are collected only on failure
        {"table_searchers = package.searchers "
         "package.searchers = {function(n) return '\\n\\tfirst' end, "
         "function(n) return function(a, b) return a .. '+' .. b end, 'extra' end} "
         "local r = require 'custom' package.searchers = table_searchers return r",
         "custom+extra"},
        {"local s = package.searchers package.searchers = {function() return 42 end} "
         "local ok, e = pcall(require, 'x') package.searchers = s return e",
         "module 'x' not found:42"},
        {"local s = package.searchers package.searchers = 'no' local ok, e = pcall(require, 'x') "
         "package.searchers = s return e",
         "'package.searchers' must be a table"},
        {"local p = package.path package.path = nil local ok, e = pcall(require, 'x') package.path = p return e",
         "'package.path' must be a string"},
        {"return #package.searchers, package.loaded.package == package, package.loaded._G", "4,true,nil"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code;
}

TEST_F(PackageLib, NotFoundListsEveryPlaceTried) {
    Run("package.path = D .. '/?.lua;;' .. D .. '/?/init.lua;'");   // empty templates are skipped
    EXPECT_EQ(Run("local ok, e = pcall(require, 'nope') return ok, e"),
              InDir("false,module 'nope' not found:"
                    "\n\tno field package.preload['nope']"
                    "\n\tno file '$D/nope.lua'\n\tno file '$D/nope/init.lua'"
                    "\n\tno file '$D/nope.so'"));
    // a dotted name: the all-in-one searcher adds the root library of the cpath
    EXPECT_EQ(Run("local ok, e = pcall(require, 'a.b') return e"),
              InDir("module 'a.b' not found:"
                    "\n\tno field package.preload['a.b']"
                    "\n\tno file '$D/a/b.lua'\n\tno file '$D/a/b/init.lua'"
                    "\n\tno file '$D/a/b.so'\n\tno file '$D/a.so'"));
    EXPECT_EQ(Run("return package.loaded.nope"), "nil");
    EXPECT_EQ(Run("local ok, e = pcall(require) return ok"), "false");
}

TEST_F(PackageLib, LoadAndRunErrorsOfModules) {
    Write("bad.lua", "return +");
    Write("boom.lua", "error('boom in module', 0)");
    Write("selfreq.lua", "return require 'selfreq'");
    EXPECT_EQ(Run("local ok, e = pcall(require, 'bad') return e"),
              InDir("error loading module 'bad' from file '$D/bad.lua':\n\t$D/bad.lua:1: unexpected symbol near '+'"));
    EXPECT_EQ(Run("local ok, e = pcall(require, 'boom') return ok, e, package.loaded.boom"),
              "false,boom in module,nil");
    // a module that requires itself recurses until the native call depth runs out: an error, no crash
    std::string r = Run("local ok, e = pcall(require, 'selfreq') return ok, e");
    EXPECT_EQ(r.rfind("false,", 0), 0u) << r;
    EXPECT_TRUE(r.find("C stack overflow") != std::string::npos || r.find("C levels") != std::string::npos) << r;
}

TEST_F(PackageLib, SearchPath) {
    Write("x/y.txt", "");
    Write("x.y.txt", "");
    Write("x/y/z.txt", "");
    struct Case {
        const char* code;
        std::string expected;
    } cases[] = {
        {"return package.searchpath('x.y', D .. '/?.txt')", InDir("$D/x/y.txt")},
        {"return package.searchpath('x.y', D .. '/?.txt', '')", InDir("$D/x.y.txt")},
        {"return package.searchpath('x_y_z', D .. '/?.txt', '_', '/')", InDir("$D/x/y/z.txt")},
        {"return package.searchpath('x.y', D .. '/?.txt', '.', '_')", InDir("nil,\n\tno file '$D/x_y.txt'")},
        {"return package.searchpath('a', 'n1/?.x;;' .. D .. '/x?y.txt;n2/?')",
         InDir("nil,\n\tno file 'n1/a.x'\n\tno file '$D/xay.txt'\n\tno file 'n2/a'")},
        {"return package.searchpath('x', ';;;')", "nil,"},
        // every "?" of a template is replaced
        {"return package.searchpath('y', D .. '/x/?.txt;' .. D .. '/?/?.txt')", InDir("$D/x/y.txt")},
        {"return package.searchpath('q', 'a?b?')", "nil,\n\tno file 'aqbq'"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code;
    // arguments are read from the last to the first
    std::string r = Run("return pcall(package.searchpath, nil, nil, {}, {})");
    EXPECT_NE(r.find("#4"), std::string::npos) << r;
    r = Run("return pcall(package.searchpath, nil, nil)");
    EXPECT_NE(r.find("#2"), std::string::npos) << r;
}

TEST_F(PackageLib, ConfigAndDefaultPaths) {
    lua_State* L2 = lvTestOpen(&alloc);
    luaL_requiref(L2, "package", luaopen_package, 1);
    lua_pop(L2, 1);
    std::string exe = ExeDir();
    EXPECT_EQ(lvTestRun(L2, "return package.config"), "/\n;\n?\n!\n-\n");
    EXPECT_EQ(lvTestRun(L2, "return package.path"), ReplaceAll(kDefaultPath, "!", exe));
    EXPECT_EQ(lvTestRun(L2, "return package.cpath"), ReplaceAll(kDefaultCPath, "!", exe));
    EXPECT_EQ(lvTestRun(L2, "return type(require), type(module), type(package.loadlib), type(package.seeall)"),
              "function,function,function,function");
    lua_close(L2);
}

TEST_F(PackageLib, PathsFromTheEnvironment) {
    std::string exe = ExeDir();
    std::string defPath = ReplaceAll(kDefaultPath, "!", exe);
    std::string defCPath = ReplaceAll(kDefaultCPath, "!", exe);
    struct Case {
        const char* vars[4];   // LUA_PATH_5_3, LUA_PATH, LUA_CPATH_5_3, LUA_CPATH; null = unset
        bool noenv;
        std::string path, cpath;
    } cases[] = {
        {{"a/?.lua;;", nullptr, nullptr, "c/?.so"}, false, "a/?.lua;" + defPath + ";", "c/?.so"},
        {{nullptr, "u/?.lua", ";;x/?.so", "ignored"}, false, "u/?.lua", ";" + defCPath + ";x/?.so"},
        {{"v/?.lua", "u/?.lua", nullptr, nullptr}, false, "v/?.lua", defCPath},
        {{"a;;b;;c", nullptr, ";;", nullptr}, false, "a;" + defPath + ";b;" + defPath + ";c", ";" + defCPath + ";"},
        {{"!/mods/?.lua", nullptr, nullptr, nullptr}, false, exe + "/mods/?.lua", defCPath},
        {{"", nullptr, nullptr, nullptr}, false, "", defCPath},
        {{"a/?.lua", "b", "c", "d"}, true, defPath, defCPath},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 4; i++) {
            if (c.vars[i])
                setenv(PathEnv::kNames[i], c.vars[i], 1);
            else
                unsetenv(PathEnv::kNames[i]);
        }
        lua_State* L2 = lvTestOpen(&alloc);
        if (c.noenv) {
            lua_pushboolean(L2, 1);
            lua_setfield(L2, LUA_REGISTRYINDEX, "LUA_NOENV");
        }
        luaL_requiref(L2, "package", luaopen_package, 1);
        lua_pop(L2, 1);
        EXPECT_EQ(lvTestRun(L2, "return package.path"), c.path) << c.vars[0];
        EXPECT_EQ(lvTestRun(L2, "return package.cpath"), c.cpath) << c.vars[0];
        lua_close(L2);
    }
}

TEST_F(PackageLib, LoadlibReportsOpenAndInitFailures) {
    Write("notalib.so", "this is not a shared object");
    EXPECT_EQ(Run("local f, e, k = package.loadlib(D .. '/missing.so', 'f') return f, type(e), k"), "nil,string,open");
    EXPECT_EQ(Run("local f, e, k = package.loadlib(D .. '/notalib.so', '*') return f, type(e), k"), "nil,string,open");
    EXPECT_EQ(Run("return pcall(package.loadlib, 'x')"),
              "false,bad argument #2 to 'package.loadlib' (string expected, got no value)");
    // a cpath entry that is not a loadable library is a loading error, not "not found"
    std::string r = Run("package.cpath = D .. '/notalib.so' local ok, e = pcall(require, 'anything') return e");
    EXPECT_EQ(r.rfind(InDir("error loading module 'anything' from file '$D/notalib.so':\n\t"), 0), 0u) << r;
}

TEST_F(PackageLib, ModuleAndSeeall) {
    Write("oldmod.lua", "module(..., package.seeall) value = 5 function get() return value, type(print) end");
    Write("deep/er.lua", "module('deep.er') x = 1");
    struct Case {
        const char* code;
        const char* expected;
    } cases[] = {
        {"local m = require 'oldmod' return m == oldmod, m._NAME, m._PACKAGE, m._M == m, m.get()",
         "true,oldmod,,true,5,function"},
        {"return value", "nil"},   // the module's globals went into its table
        {"local m = require 'deep.er' return m == deep.er, m._PACKAGE, m.x, deep.er._NAME", "true,deep.,1,deep.er"},
        // options are called with the module table, in order
        {"local order = '' module('opts', function(m) order = order .. m._NAME end, 7, "
         "function(m) order = order .. '!' end) return order",
         "opts!"},
        {"notatable = 5 return pcall(module, 'notatable.sub')", "false,name conflict for module 'notatable.sub'"},
        {"return pcall(callnative, module, 'fromc')", "false,'module' not called from a Lua function"},
        {"local t = {} package.seeall(t) return t.print == print, getmetatable(t).__index.print == print", "true,true"},
        {"local mt = {x = 1} local t = setmetatable({}, mt) package.seeall(t) return getmetatable(t) == mt, mt.x",
         "true,1"},
        {"return pcall(package.seeall, 5)", "false,bad argument #1 to 'package.seeall' (table expected, got number)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.code), c.expected) << c.code;
}

TEST_F(PackageLib, AllocationFailuresNeverCrashOrLeak) {
    Write("mem/m.lua", "local t = {} for i = 1, 20 do t[i] = 'v' .. i end return {v = t[20]}");
    int succeeded = 0, failed = 0;
    for (long n = 0; n < 200; n += 2) {
        lvTestAlloc a;
        lua_State* L2 = lvTestOpen(&a);
        ASSERT_NE(L2, nullptr);
        luaL_requiref(L2, "package", luaopen_package, 1);
        lua_pop(L2, 1);
        lua_pushstring(L2, dir.c_str());
        lua_setglobal(L2, "D");
        lvTestRun(L2, "package.path = D .. '/none/?.lua;' .. D .. '/mem/?.lua'");
        a.failAfter = n;
        std::string r = lvTestRun(L2, "return require('m').v, require('m').v");
        (r == "v20,v20" ? succeeded : failed)++;
        EXPECT_TRUE(r == "v20,v20" || r.find("not enough memory") != std::string::npos) << n << ": " << r;
        a.failAfter = -1;
        a.failAlways = false;
        EXPECT_EQ(lvTestRun(L2, "package.loaded.m = nil return require('m').v"), "v20");
        lua_close(L2);
        EXPECT_EQ(a.live, 0u);
    }
    EXPECT_GT(succeeded, 0);   // the sweep reaches past the script's last allocation
    EXPECT_GT(failed, 0);
}

}  // namespace
