// Loads arbitrary bytes as a precompiled chunk and runs whatever loads under an instruction
// budget. The first byte picks how the rest is used:
//   0: the bytes as they are;
//   1: the bytes behind a valid header (explores the function records);
//   2: script text, compiled and dumped, then bytes of the dump changed by a small generator
//      seeded from the text (explores the verifier on realistic chunks).
#include "lvTestLib.h"

#include "lua/lvChunk.h"
#include "lua/lvDebug.h"
#include "lua/lvGC.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr long kBudget = 100;   // count-hook periods of 1000 instructions

int Append(lua_State*, const void* p, size_t sz, void* ud) {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
    return 0;
}

std::string Header(lua_State* L) {
    std::string out;
    if (lv_loadbuffer(L, "return", 6, "=h", "t") == LUA_OK) {
        lua_dump_chunk(L, lv_clLvalue(L->top - 1)->p, Append, &out, 1);
    }
    L->top--;
    return out.substr(0, LUA_CHUNK_HEADER_SIZE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(64) << 20;   // huge requests end in a script error
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestRegisterBase(L);
    G(L)->gcstress = static_cast<uint8_t>((data[0] >> 4) % 3);
    lua_keep_debug_info = (data[0] >> 3) & 1;
    const char* body = reinterpret_cast<const char*>(data + 1);
    std::string chunk;
    switch (data[0] % 3) {
    case 0: chunk.assign(body, size - 1); break;
    case 1: chunk = Header(L) + std::string(body, size - 1); break;
    default: {
        std::string text(body, size - 1);
        if (lv_loadbuffer(L, text.data(), text.size(), "=src", "t") == LUA_OK)
            lua_dump_chunk(L, lv_clLvalue(L->top - 1)->p, Append, &chunk, (data[0] >> 2) & 1);
        L->top--;
        uint32_t x = 2166136261u;
        for (char c : text) x = (x ^ static_cast<unsigned char>(c)) * 16777619u;
        for (int n = static_cast<int>(x % 4); n > 0 && chunk.size() > 32; n--) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            chunk[32 + x % (chunk.size() - 32)] ^= static_cast<char>(1u << (x >> 29));
        }
        break;
    }
    }
    alloc.failAfter = 2000000;   // roughly a memory cap: later growth fails
    if (lv_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz", "b") == LUA_OK) {
        lvTestSetBudget(L, kBudget);
        lv_pcall(L, 0, 0);
    }
    alloc.failAfter = -1;
    alloc.failAlways = false;
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
