// The engine's script state driven by input bytes: every pstr method, the pstr globals and the
// four engine-variable functions called with arguments of every kind (sizes near and past the
// int32 limit, random texts and formats, real and made-up variable names, and every kind of value
// set into real variables of each type, put back when the input ends). Calls may fail or
// raise the memory error (the state's memory is capped); none may crash, and every pstr must
// keep its record consistent with its buffer.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaState.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvState.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int nSlots = 12;
constexpr size_t nMemoryCap = size_t(64) << 20;

int64_t s_nAllocated = 0;
lua_Alloc s_pfnEngineAlloc = nullptr;
bool s_bFull = false;

// The engine's allocator under a cap, so sizes past it fail as they would on a full machine. A
// full machine stays full until an eighth of the cap is given back: right at the cap, a growth
// that is refused and then retried a few bytes smaller (a pstr's doubling, then the exact size)
// would succeed by a few bytes every time, a copy of the whole buffer each, which only an
// allocator that is always exactly at its limit makes.
void* CappedAlloc(void* ud, void* p, size_t nOld, size_t nNew)
{
    const int64_t nDelta = int64_t(nNew) - int64_t(p ? nOld : 0);
    if (nDelta > 0 && (s_bFull || s_nAllocated + nDelta > int64_t(nMemoryCap)))
    {
        s_bFull = true;
        return nullptr;
    }
    void* pNew = s_pfnEngineAlloc(ud, p, nOld, nNew);
    if (pNew || nNew == 0)
        s_nAllocated += nDelta;
    if (s_bFull && s_nAllocated < int64_t(nMemoryCap - nMemoryCap / 8))
        s_bFull = false;
    return pNew;
}

lua_State* State()
{
    static lua_State* s_L = [] {
        Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
        Kesh::SetLuaHeapSize(32 << 20);
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        RegisterUtilityFunctions();
        lua_State* L = Kesh::g_pLuaState;
        lua_GlobalState* g = G(L);
        s_pfnEngineAlloc = g->frealloc;
        s_nAllocated = int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0);
        g->frealloc = &CappedAlloc;
        // Worker counts would start and stop real threads on every input: keep the values,
        // drop the thread starts.
        Kesh::Vars::config_CPUTaskThreads.m_pfnCallback = nullptr;
        Kesh::Vars::config_IOTaskThreads.m_pfnCallback = nullptr;
        Kesh::Vars::config_AudioTaskThreads.m_pfnCallback = nullptr;
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.saved");
        return L;
    }();
    return s_L;
}

struct Input
{
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint64_t U64(int nBytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < nBytes; ++i)
            v = v << 8 | Byte();
        return v;
    }
    std::string Text(size_t nMax)
    {
        size_t nLen = Byte() % (nMax + 1);
        nLen = nLen < n ? nLen : n;
        std::string s(reinterpret_cast<const char*>(p), nLen);
        p += nLen;
        n -= nLen;
        return s;
    }
};

Input s_In{nullptr, 0};

const char* const s_Methods[] = {
    "size", "__len", "str", "__tostring", "free", "clear", "resize", "reserve", "append", "__concat", "equals",
    "__eq", "__lt", "__le", "byte", "sub", "hash", "fill", "getInt", "setInt", "appendr", "appendf", "__gc",
};
constexpr int nMethods = sizeof(s_Methods) / sizeof(s_Methods[0]);
const char* const s_Globals[] = {"pstr", "IsPStr", "GetPStrStats", "SetVar", "GetVar", "Touch", "EnumVars"};
constexpr int nGlobals = sizeof(s_Globals) / sizeof(s_Globals[0]);
const char* const s_Prefixes[] = {"config.", "vell.", "const.", "EditorState.", "listener.", "ShadingConst.",
                                  "Platform.", "editor.", ""};
const int64_t s_Sizes[] = {0, 1, -1, 2, 3, 4, 7, 8, 100, 4096, 65536, INT32_MAX, int64_t(INT32_MAX) + 1,
                           (int64_t(1) << 32) + 1, int64_t(1) << 62, INT64_MIN, INT64_MAX, -5};
const char* const s_Formats[] = {"%d", "%s", "%q", "%5.2f", "%x", "%c", "%%", "%-+ #05.3d", "%123d", "%v", "%"};
// Number texts as variables read them: hex and decimal, signs, past the widest integer, none.
const char* const s_Numbers[] = {"0x1F", "0X", "0xFFFFFFFFFFFFFFFFFF", "-0x10", "42", "-7", "  12", "+3",
                                 "99999999999999999999", "-99999999999999999999", "1e3", "2.5", "x", ""};

// Pushes one argument chosen by the input.
void PushArg(lua_State* L, int nSlotsTable)
{
    switch (s_In.Byte() % 15)
    {
    case 0:
    case 1:
    case 2: lua_rawgeti(L, nSlotsTable, 1 + s_In.Byte() % nSlots); break;
    case 3: lua_pushinteger(L, lua_Integer(s_Sizes[s_In.Byte() % (sizeof(s_Sizes) / sizeof(s_Sizes[0]))])); break;
    case 4: lua_pushinteger(L, lua_Integer(int64_t(s_In.U64(2)) - 256)); break;
    case 5:
    {
        // One read per statement: the order of reads in one expression is the compiler's, and
        // the replay must read an input as the fuzzer did.
        const double d = double(int64_t(s_In.U64(8)));
        lua_pushnumber(L, d / double(1 + s_In.Byte()));
        break;
    }
    case 6:
    {
        const std::string s = s_In.Text(40);
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 7: lua_pushstring(L, s_Prefixes[s_In.Byte() % (sizeof(s_Prefixes) / sizeof(s_Prefixes[0]))]); break;
    case 8:
    {
        // A real variable's name, whole or without its family.
        const Kesh::EngineVarEntry& e = Kesh::g_aEngineVarCatalogue[s_In.U64(2) % Kesh::g_nEngineVarCatalogueSize];
        const char* szDot = std::strchr(e.m_szName, '.');
        lua_pushstring(L, (s_In.Byte() & 1) && szDot ? szDot + 1 : e.m_szName);
        break;
    }
    case 9:
    {
        std::string s;
        for (int i = s_In.Byte() % 4; i >= 0; --i)
            s += (s_In.Byte() & 1) ? s_Formats[s_In.Byte() % (sizeof(s_Formats) / sizeof(s_Formats[0]))] : s_In.Text(6);
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    case 10: lua_pushboolean(L, s_In.Byte() & 1); break;
    case 11: lua_pushnil(L); break;
    case 12: lua_createtable(L, 0, 0); break;
    case 13:
    {
        const std::string s = s_In.Text(24);
        const uint8_t uFlags = s_In.Byte();
        Kesh::LuaPushNewPStr(L, s.data(), int64_t(s.size()), uFlags, s_In.Byte() & 1);
        break;
    }
    case 14:
    {
        // A number text, and input bytes after it.
        std::string s = s_Numbers[s_In.Byte() % (sizeof(s_Numbers) / sizeof(s_Numbers[0]))];
        s += s_In.Text(4);
        lua_pushlstring(L, s.data(), s.size());
        break;
    }
    }
}

// SetVar or GetVar of a real variable, its name split after the family as scripts give it, and
// a value of any kind: every variable type's reader sees every kind of value. The variable's
// value before the input is kept in the registry, to be put back when the input ends.
void CallRealVar(lua_State* L, int nSlotsTable, bool bSet)
{
    const Kesh::EngineVarEntry& e = Kesh::g_aEngineVarCatalogue[s_In.U64(2) % Kesh::g_nEngineVarCatalogueSize];
    const char* szDot = std::strchr(e.m_szName, '.');
    const size_t nPrefix = szDot ? size_t(szDot - e.m_szName) + 1 : 0;
    if (bSet && e.m_pVar)
    {
        lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.saved");
        lua_pushlightuserdata(L, e.m_pVar);
        if (lua_rawget(L, -2) == LUA_TNIL)
        {
            lua_pushlightuserdata(L, e.m_pVar);
            e.m_pVar->PushToLua(L);
            lua_rawset(L, -4);
        }
        lua_pop(L, 2);
    }
    lua_getglobal(L, bSet ? "SetVar" : "GetVar");
    lua_pushlstring(L, e.m_szName, nPrefix);
    lua_pushstring(L, e.m_szName + nPrefix);
    if (bSet)
        PushArg(L, nSlotsTable);
    lua_call(L, bSet ? 3 : 2, 1);
}

// Puts back the values of the variables the input set. Called protected: the state may still be
// out of memory, and then the saved values stay for the next input to put back.
int RestoreVars(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.saved");
    lua_pushnil(L);
    while (lua_next(L, -2))
    {
        static_cast<Kesh::LuaVar*>(lua_touserdata(L, -2))->SetFromLua(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.saved");
    return 0;
}

// Fresh slots: pstrs of each flag, texts, numbers. Called protected, as it allocates.
int MakeSlots(lua_State* L)
{
    lua_createtable(L, nSlots, 0);
    for (int i = 1; i <= nSlots; ++i)
    {
        if (i <= 6)
            Kesh::LuaPushNewPStr(L, "slot", i - 1, i * 3, i & 1);
        else if (i <= 9)
            lua_pushstring(L, i == 7 ? "config." : i == 8 ? "%d %s" : "abc");
        else
            lua_pushinteger(L, i == 10 ? 3 : -2);
        lua_rawseti(L, -2, i);
    }
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.slots");
    return 0;
}

// One call: a method (self from a slot) or a global, a few arguments; the first result goes to
// a slot.
int RunOp(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.slots");
    const int nSlotsTable = lua_gettop(L);
    const uint8_t uOp = s_In.Byte();
    const int nTarget = 1 + s_In.Byte() % nSlots;
    const int nBase = lua_gettop(L);
    if (uOp % 8 == 6)
        CallRealVar(L, nSlotsTable, uOp % 16 == 6);
    else if (uOp % 4 == 3)
    {
        // The VM's own operators on two slots.
        lua_rawgeti(L, nSlotsTable, 1 + s_In.Byte() % nSlots);
        PushArg(L, nSlotsTable);
        switch (s_In.Byte() % 4)
        {
        case 0: lua_concat(L, 2); break;
        case 1: lua_pushboolean(L, lua_compare(L, -2, -1, LUA_OPLT)); break;
        case 2: lua_pushboolean(L, lua_compare(L, -2, -1, LUA_OPEQ)); break;
        case 3: lua_len(L, -2); break;
        }
    }
    else
    {
        if (uOp % 4 == 2)
            lua_getglobal(L, s_Globals[s_In.Byte() % nGlobals]);
        else
        {
            luaL_getmetatable(L, "LuaPStr");
            lua_getfield(L, -1, s_Methods[s_In.Byte() % nMethods]);
            lua_remove(L, -2);
            lua_rawgeti(L, nSlotsTable, 1 + s_In.Byte() % nSlots); // self, mostly a pstr
        }
        for (int i = s_In.Byte() % 5; i > 0; --i)
            PushArg(L, nSlotsTable);
        const int nArgs = lua_gettop(L) - nBase - 1;
        lua_call(L, nArgs, 1);
    }
    if (!lua_isnil(L, -1))
        lua_rawseti(L, nSlotsTable, nTarget);
    return 0;
}

void CheckPStr(lua_State* L, int nIndex)
{
    const Kesh::LuaPStr* p = lua_topstr(L, nIndex);
    if (!p)
        return;
    if (p->m_nLength < 0 || p->m_nLength > p->m_nAllocSize || (p->m_nAllocSize > 0) != (p->m_pData != nullptr))
        std::abort();
    if (p->m_pData)
    {
        // The spare byte past the capacity must be there (the sanitizer checks the reads).
        volatile char c = p->m_pData[p->m_nAllocSize];
        (void)c;
        if (p->m_nLength)
        {
            volatile char d = p->m_pData[p->m_nLength - 1];
            (void)d;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = State();
    s_In = Input{data, size};

    lua_pushcfunction(L, &MakeSlots);
    const bool bSlots = lua_pcall(L, 0, 0, 0) == LUA_OK;
    lua_settop(L, 0);

    for (int nOps = 0; bSlots && s_In.n && nOps < 64; ++nOps)
    {
        lua_pushcfunction(L, &RunOp);
        lua_pcall(L, 0, 0, 0);
        lua_settop(L, 0);
        lua_getfield(L, LUA_REGISTRYINDEX, "fuzz.slots");
        for (int i = 1; i <= nSlots; ++i)
        {
            lua_rawgeti(L, 1, i);
            CheckPStr(L, -1);
            lua_pop(L, 1);
        }
        lua_settop(L, 0);
    }
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzz.slots");
    // An input that filled the heap leaves it full until its garbage is collected.
    if (s_bFull || s_nAllocated > int64_t(nMemoryCap / 4))
        lua_gc(L, LUA_GCCOLLECT, 0);
    lua_pushcfunction(L, &RestoreVars);
    lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
    if (lua_gettop(L) != 0)
        std::abort();
    return 0;
}
