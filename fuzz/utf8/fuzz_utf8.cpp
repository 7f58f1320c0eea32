// The engine's utf8 table on arbitrary bytes and positions, as strings and as pstrs: len, sub,
// byte, rfind, Advance, Retreat, IsAlpha, IsSeparator, IsStrMoniker and ToUtf16. Nothing may
// crash, read outside the text or leak, and every result must lie in its range: the text ends
// at its length or its first zero byte, a character begins at every byte that is not a
// continuation byte. Layout of the input:
//   byte 0: collector stress; byte 1: length n of the subject, then its n bytes; then the
//   length and bytes of a second text (the needle of rfind)
//   the rest: calls, each an op byte (function in the low 4 bits, argument count in bits 4-5,
//   pstr arguments in bit 6) and its arguments (see lvFuzzPushValue).
#include "lvFuzzArgs.h"
#include "lvTestLib.h"

#include "Kesh/data/luaLibs.h"
#include "Kesh/data/luaPStrLib.h"
#include "Kesh/script/luaPStr.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kNames[] = {"len", "sub", "byte", "rfind", "Advance", "Retreat", "IsAlpha", "IsSeparator",
                              "IsStrMoniker", "ToUtf16"};
constexpr int kCount = sizeof kNames / sizeof kNames[0];

// The text as the library sees it: up to the first zero byte.
std::string Visible(const std::string& s) { return s.substr(0, std::strlen(s.c_str())); }

lua_Integer Chars(const std::string& s) {
    lua_Integer n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

void PushText(lua_State* L, const std::string& s, bool bPStr) {
    if (bPStr)
        Kesh::LuaPushNewPStr(L, s.data(), int64_t(s.size()));
    else
        lua_pushlstring(L, s.data(), s.size());
}

bool IsIntIn(lua_State* L, int i, lua_Integer lo, lua_Integer hi) {
    return lua_isinteger(L, i) && lua_tointeger(L, i) >= lo && lua_tointeger(L, i) <= hi;
}

bool IsFalse(lua_State* L, int i) { return lua_isboolean(L, i) && !lua_toboolean(L, i); }

// The results of the call at fn (from stack index base on) against the subject.
void Check(lua_State* L, int fn, int base, const std::string& subject) {
    const std::string t = Visible(subject);
    const lua_Integer nChars = Chars(t), nBytes = lua_Integer(t.size());
    const int nResults = lua_gettop(L) - base + 1;
    bool bOk = true;
    switch (fn) {
        case 0: bOk = nResults == 1 && IsIntIn(L, base, 0, nChars); break;   // 0 for a bad argument
        case 1: {   // a piece of the text, or the 0 of a bad argument
            size_t n = 0;
            const char* p = lua_type(L, base) == LUA_TSTRING ? lua_tolstring(L, base, &n) : nullptr;
            bOk = nResults == 1 && (p ? n == 0 || t.find(std::string(p, n)) != std::string::npos
                                      : IsIntIn(L, base, 0, 0));
            break;
        }
        case 2: bOk = nResults == 1 && (IsFalse(L, base) || IsIntIn(L, base, 0, 0xFFFF)); break;
        case 3: bOk = nResults == 1 && (IsFalse(L, base) || IsIntIn(L, base, 0, nChars)); break;
        case 4:
        case 5: bOk = nResults == 1 && IsIntIn(L, base, 0, nBytes + 1); break;
        case 6: bOk = nResults == 1 && (lua_isboolean(L, base) || IsIntIn(L, base, 0, 0)); break;
        case 7: bOk = nResults == 1 && (IsFalse(L, base) || IsIntIn(L, base, 0, 1)); break;
        case 8: bOk = nResults == 0 || (nResults == 1 && lua_isboolean(L, base)); break;
        default: {
            size_t n = 0;
            const char* p = nResults == 1 ? lua_tolstring(L, base, &n) : nullptr;
            // a unit per character and two zero bytes (nothing for a bad argument)
            bOk = nResults == 0 || (p && lua_Integer(n) == 2 * (nChars + 1) && p[n - 1] == 0 && p[n - 2] == 0);
            break;
        }
    }
    if (!bOk) std::abort();
}

// Whole-text answers that hold for every subject.
void CheckWhole(lua_State* L, const std::string& subject, bool bPStr) {
    const std::string t = Visible(subject);
    PushText(L, subject, bPStr);
    if (lvFuzzCallLib(L, "utf8", "len", 1) != LUA_OK) {
        if (!lvFuzzOutOfMemory(L)) std::abort();
        lua_settop(L, 0);
        return;
    }
    if (lua_tointeger(L, -1) != Chars(t)) std::abort();
    lua_settop(L, 0);
    PushText(L, subject, bPStr);
    lua_pushinteger(L, 1);
    lua_pushinteger(L, -1);
    if (lvFuzzCallLib(L, "utf8", "sub", 3) == LUA_OK) {
        size_t n = 0;
        const char* p = lua_tolstring(L, -1, &n);
        // The whole text, less continuation bytes ahead of its first character.
        size_t nLead = 0;
        while (nLead < t.size() && (static_cast<unsigned char>(t[nLead]) & 0xC0) == 0x80) nLead++;
        const std::string expected = t.substr(nLead);
        if (!p || std::string(p, n) != expected) std::abort();
    } else if (!lvFuzzOutOfMemory(L)) {
        std::abort();
    }
    lua_settop(L, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Debug::SetDebugOutput([](const char*) {});   // the reports of bad arguments
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    lvTestAlloc alloc;
    alloc.maxBlock = size_t(16) << 20;
    lua_State* L = lua_newstate(lvTestAllocFn, &alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);
    Kesh::RegisterPStr(L);
    Kesh::RegisterUtf8Lib(L);
    lua_settop(L, 0);
    lvFuzzInput in{data + 1, size - 1};
    std::string texts[2];
    for (std::string& s : texts) {
        size_t n = in.Byte();
        if (n > in.n) n = in.n;
        s.assign(reinterpret_cast<const char*>(in.p), n);
        in.p += n;
        in.n -= n;
    }

    for (int calls = 0; in.n > 0 && calls < 32; calls++) {
        const uint8_t op = in.Byte();
        const int fn = (op & 15) % kCount;
        const bool bPStr = op & 0x40;
        PushText(L, texts[0], bPStr);
        int nargs = 1;
        if (fn == 3) {
            PushText(L, texts[1], bPStr);
            nargs++;
        }
        // mostly the arguments the function takes, sometimes fewer or more
        const int nExtra = (op >> 4) & 3;
        for (int i = 0; i < nExtra; i++, nargs++) {
            if (in.Byte() & 1)
                lua_pushinteger(L, static_cast<int8_t>(in.Byte()));
            else
                lvFuzzPushValue(L, in);
        }
        if (lvFuzzCallLib(L, "utf8", kNames[fn], nargs) == LUA_OK)
            Check(L, fn, 1, texts[0]);
        else if (!lvFuzzOutOfMemory(L))
            std::abort();   // the functions report bad arguments instead of raising
        lua_settop(L, 0);
    }
    CheckWhole(L, texts[0], false);
    CheckWhole(L, texts[0], true);
    lua_close(L);
    if (alloc.live != 0) std::abort();
    return 0;
}
