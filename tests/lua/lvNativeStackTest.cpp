// Deep nesting of native calls that keep big string buffers on the native stack must end in
// the script error "C stack overflow", never in a crash, on threads with small stacks too.
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lvTestLib.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

// deep(f): builds a string in an engine-sized buffer, then calls f with it (as the string
// library does when a replacement function or a __tostring runs while a buffer is open).
int Deep(lua_State* L) {
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    std::memset(luaL_prepbuffsize(&b, 1024), 'x', 1024);
    luaL_addsize(&b, 1024);
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    luaL_pushresult(&b);
    return 1;
}

// deepco(f): runs f in a new coroutine, nesting resumes.
int DeepCo(lua_State* L) {
    lua_aux_BigBuffer b;
    lua_aux_buffinitbig(L, &b);
    lua_State* co = lua_newthread(L);
    lua_pushvalue(L, 1);
    lua_xmove(L, co, 1);
    int status = lua_resume(co, L, 0);
    if (status != LUA_OK && status != LUA_YIELD) {
        lua_xmove(co, L, 1);
        return lua_error(L);
    }
    return 0;
}

// xpcall(f, handler) -> ok, result
int XPCall(lua_State* L) {
    lua_settop(L, 2);
    lua_pushvalue(L, 1);
    int status = lua_pcall(L, 0, 1, 2);
    lua_pushboolean(L, status == LUA_OK);
    lua_insert(L, -2);
    return 2;
}

struct Run {
    const char* code;
    std::string result;
};

void* RunScript(void* arg) {
    Run* run = static_cast<Run*>(arg);
    lua_State* L = lua_newstate(Alloc, nullptr);
    lvTestRegisterBase(L);
    lua_register(L, "xpcall", XPCall);
    lua_register(L, "deep", Deep);
    lua_register(L, "deepco", DeepCo);
    if (luaL_loadstring(L, run->code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK)
        run->result = std::string("ERR: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    else
        run->result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
    lua_close(L);
    return nullptr;
}

std::string RunOnThread(const char* code, size_t stackSize) {
    Run run{code, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize);
    pthread_t t;
    EXPECT_EQ(pthread_create(&t, &attr, RunScript, &run), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    return run.result;
}

// The scripts catch the overflow themselves and return what they saw.
const char* const kScripts[] = {
    // plain nesting through a native function
    "local function r() return deep(r) end "
    "local ok, e = pcall(r) return tostring(ok) .. ' ' .. e",
    // nesting through coroutine resumes
    "local function r() deepco(r) end "
    "local ok, e = pcall(r) return tostring(ok) .. ' ' .. e",
    // a message handler that itself nests deeply must not crash either
    "local function r() return deep(r) end "
    "local ok, e = xpcall(r, function(m) deep(function() end) return m end) "
    "return tostring(ok) .. ' ' .. tostring(e)",
};

TEST(NativeStack, DeepNestingRaisesInsteadOfCrashing) {
    const size_t sizes[] = {512u << 10, 1u << 20, 8u << 20};
    for (size_t size : sizes) {
        for (const char* code : kScripts) {
            std::string r = RunOnThread(code, size);
            SCOPED_TRACE(std::to_string(size) + ": " + code);
            EXPECT_EQ(r.rfind("false ", 0), 0u) << r;
            EXPECT_NE(r.find("stack overflow"), std::string::npos) << r;
        }
    }
}

TEST(NativeStack, StateStaysUsableAfterTheOverflow) {
    std::string r = RunOnThread(
        "local function r() return deep(r) end "
        "for i = 1, 3 do if pcall(r) then error('no overflow') end end "
        "return deep(function() return 'fine' end)",
        1u << 20);
    EXPECT_EQ(r, std::string(1024, 'x')) << r.substr(0, 80);
}

}  // namespace
