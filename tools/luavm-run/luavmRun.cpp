// luavm-run [--heap=c|tlsf] FILE [ARGS]: runs one script file on the engine's VM with every
// standard library open, including io, os, math and utf8, which the engine itself never opens.
// Used to run stand-alone scripts and the side-by-side benchmarks against other Lua interpreters.
//
// --heap=tlsf serves the script state from a 512 MiB TLSF pool, as the engine's own script heap
// does (blocks that do not fit go to the C heap and stay there); the default is the C heap,
// glibc's malloc without its fast bins (see main).
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include "Tamb/base/memTLSF.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>

namespace {

// The C heap: free for a size of 0, plain malloc for a new block.
void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return ptr == nullptr ? std::malloc(nsize) : std::realloc(ptr, nsize);
}

// The engine's script heap: one block of 512 MiB plus 16 taken from operator new, a TLSF pool
// from its first 16-byte boundary. A block belongs to the pool when it lies in the block.
constexpr size_t kPoolSize = size_t(512) << 20;
char* g_pHeapBlock = nullptr;
Tamb::TlsfHeap* g_pHeap = nullptr;

bool InPool(const void* p) {
    const char* c = static_cast<const char*>(p);
    return c >= g_pHeapBlock && c < g_pHeapBlock + kPoolSize;
}

bool CreatePool() {
    g_pHeapBlock = static_cast<char*>(::operator new(kPoolSize + 16, std::nothrow));
    if (g_pHeapBlock == nullptr) return false;
    const uintptr_t uAligned = (reinterpret_cast<uintptr_t>(g_pHeapBlock) + 15) & ~uintptr_t(15);
    g_pHeap = Tamb::TlsfHeap::Create(reinterpret_cast<void*>(uAligned), kPoolSize);
    return g_pHeap != nullptr;
}

// Pool blocks are resized and freed in the pool, or moved out of it when it is full; blocks of
// the C heap never move back.
void* PoolAlloc(void*, void* ptr, size_t osize, size_t nsize) {
    if (nsize == 0) {
        if (InPool(ptr))
            g_pHeap->Free(ptr);
        else
            std::free(ptr);
        return nullptr;
    }
    if (ptr == nullptr) {
        if (void* p = g_pHeap->Malloc(nsize)) return p;
        return std::malloc(nsize);
    }
    if (!InPool(ptr)) return std::realloc(ptr, nsize);
    if (void* p = g_pHeap->Realloc(ptr, nsize)) return p;
    void* p = std::malloc(nsize);
    if (p == nullptr) return nullptr;
    std::memcpy(p, ptr, osize < nsize ? osize : nsize);
    g_pHeap->Free(ptr);
    return p;
}

struct Lib {
    const char* name;
    lua_CFunction open;
};

const Lib kLibs[] = {
    {"_G", luaopen_base},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_COLIBNAME, luaopen_coroutine},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math},
    {LUA_UTF8LIBNAME, luaopen_utf8},
    {LUA_DBLIBNAME, luaopen_debug},
};

// Message handler: turns the error into its text plus a traceback of the failing thread.
int MessageHandler(lua_State* L) {
    const char* msg = lua_tostring(L, 1);
    if (msg == nullptr) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Everything that can raise runs here, under lua_pcall: opening the libraries, building `arg`,
// loading and running the script.
int Main(lua_State* L) {
    int argc = static_cast<int>(lua_tointeger(L, 1));
    char** argv = static_cast<char**>(lua_touserdata(L, 2));
    for (const Lib& lib : kLibs) {
        luaL_requiref(L, lib.name, lib.open, 1);
        lua_pop(L, 1);
    }
    // arg[0] is the script, arg[1..n] its arguments, arg[-1] the host (as the stock interpreter).
    lua_createtable(L, argc - 2, 2);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - 1);
    }
    lua_setglobal(L, "arg");

    lua_pushcfunction(L, MessageHandler);
    int msgh = lua_gettop(L);
    if (luaL_loadfile(L, argv[1]) != LUA_OK) return lua_error(L);
    luaL_checkstack(L, argc, "too many arguments to script");
    for (int i = 2; i < argc; i++) lua_pushstring(L, argv[i]);
    if (lua_pcall(L, argc - 2, 0, msgh) != LUA_OK) return lua_error(L);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    lua_Alloc pfnAlloc = Alloc;
    // Options before the script; what follows the script belongs to it.
    while (argc > 1 && std::strncmp(argv[1], "--heap=", 7) == 0) {
        const char* szHeap = argv[1] + 7;
        if (std::strcmp(szHeap, "tlsf") == 0)
            pfnAlloc = PoolAlloc;
        else if (std::strcmp(szHeap, "c") == 0)
            pfnAlloc = Alloc;
        else {
            std::fprintf(stderr, "%s: unknown heap '%s' (c or tlsf)\n", argv[0], szHeap);
            return 2;
        }
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--heap=c|tlsf] FILE [ARGS]\n", argc > 0 ? argv[0] : "luavm-run");
        return 2;
    }
    if (pfnAlloc == PoolAlloc && !CreatePool()) {
        std::fprintf(stderr, "%s: cannot create the script heap\n", argv[0]);
        return 1;
    }
    // glibc keeps freed blocks of up to 128 bytes (most script objects) in fast bins: never
    // merged with their neighbours, handed out again last freed first. After a collection has
    // freed thousands of them in the order the sweep met them, each new object lands on a cold
    // cache line somewhere in the heap, a wait per allocation (allocation-bound scripts took
    // more than twice as long). Without fast bins freed blocks merge and are handed out again
    // in address order, as the TLSF pool does.
    if (pfnAlloc == Alloc) mallopt(M_MXFAST, 0);
    lua_State* L = lua_newstate(pfnAlloc, nullptr);
    if (L == nullptr) {
        std::fprintf(stderr, "%s: cannot create state: not enough memory\n", argv[0]);
        return 1;
    }
    lua_atpanic(L, lua_aux_panic);
    lua_pushcfunction(L, Main);
    lua_pushinteger(L, argc);
    lua_pushlightuserdata(L, argv);
    int status = lua_pcall(L, 2, 0, 0);
    if (status != LUA_OK) {
        const char* msg = lua_tostring(L, -1);
        std::fprintf(stderr, "%s: %s\n", argv[0], msg != nullptr ? msg : "(error object is not a string)");
        std::fflush(stderr);
    }
    std::fflush(stdout);
    lua_close(L);
    ::operator delete(g_pHeapBlock);
    return status == LUA_OK ? 0 : 1;
}
