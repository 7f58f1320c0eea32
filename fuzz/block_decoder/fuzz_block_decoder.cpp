// The compressed block decoder on arbitrary blocks: Decompress, DecompressPstr and
// DecompressAndUnserialize. The input is also packed with both codecs and must come back.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/data/luaCompress.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "vars/varCatalogue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Built on the first call and shared by all later inputs, so globals and configuration carry over;
// the exit handler closes it.
lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {});
        Kesh::SetLuaHeapSize(64 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        RegisterUtilityFunctions();
        lua_settop(Kesh::g_pLuaState, 0);
        std::atexit([] { Kesh::CloseLuaState(); });
        return Kesh::g_pLuaState;
    }();
    return s_L;
}

// Expects an empty stack and leaves it empty, however many results come back.
void Call(lua_State* L, const char* szFunction, const uint8_t* data, size_t size)
{
    lua_getglobal(L, szFunction);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK)
        std::abort(); // a block never raises
    lua_settop(L, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    Call(L, "Decompress", data, size);
    Call(L, "DecompressPstr", data, size);
    Call(L, "DecompressAndUnserialize", data, size);
    for (int32_t nAlgo : {0, 1})
    {
        // The packer takes its codec from this global setting, so it is set before each
        // PushCompressed.
        Kesh::Vars::config_SerializeCompressAlgo.m_nValue = nAlgo;
        if (Kesh::PushCompressed(L, data, size, false) != 1)
            std::abort();
        lua_getglobal(L, "Decompress");
        // The packed string is at index 1 with the function above it; pcall needs the function
        // below its argument.
        lua_insert(L, 1);
        // Exactly one result is required, so a decoder that returned extra values would abort
        // here.
        if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK || lua_gettop(L) != 1)
            std::abort();
        size_t n = 0;
        const char* p = lua_tolstring(L, 1, &n);
        if (n != size || (size && std::memcmp(p, data, size) != 0))
            std::abort();
        // p points into the Lua string, so the stack is cleared only after the comparison.
        lua_settop(L, 0);
    }
    // Restored so that the next input starts with the same codec setting.
    Kesh::Vars::config_SerializeCompressAlgo.m_nValue = 0;
    // A full collection drops this input's strings, so they do not build up against the 64 MiB
    // heap.
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
