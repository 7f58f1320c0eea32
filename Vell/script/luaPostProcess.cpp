// The post-processing script functions: the description of registers and stages, the clear
// request and the predicates. They run on the game thread; the description is read in one go
// under the post-processing lock, so the render thread never compiles half of one.
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/effects/rePostProcess.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

namespace {

// The condition text reported when an argument or one of its elements is not a table.
constexpr const char* szPostProcIsTable = "lua_istable(L, -1)";

// A number as the script machine writes it, a string as it is, anything else empty.
std::string ReadPostProcText(lua_State* L, int nTable, const char* szKey)
{
    // The key is pushed before the lookup, so nTable must be an absolute index; a relative one
    // would be off by one slot. The raw access runs no metamethods.
    lua_pushstring(L, szKey);
    lua_rawget(L, nTable);
    std::string s;
    const int t = lua_type(L, -1);
    if (t == LUA_TSTRING || t == LUA_TNUMBER)
    {
        size_t n = 0;
        const char* p = lua_tolstring(L, -1, &n); // converts the copy on the stack only
        // Copied with its length, before the pop below: once off the stack the text may be
        // collected.
        s.assign(p, n);
    }
    lua_pop(L, 1);
    return s;
}

// Integers keep their low 32 bits, so 4294967295 becomes -1 and 4294967297 becomes 1. Other
// numbers are rounded down first: 2.7 gives 2 and -0.5 gives -1.
int32_t PostProcNumberToInt(lua_State* L, int nIndex)
{
    if (lua_isinteger(L, nIndex))
        return int32_t(uint32_t(uint64_t(lua_tointeger(L, nIndex))));
    const double d = std::floor(double(lua_tonumber(L, nIndex)));
    // Written as a negated range so that NaN, which fails both comparisons, also gives 0. The
    // bounds lie just inside the 64-bit range, outside of which the cast below would be undefined.
    if (!(d >= -9.2e18 && d <= 9.2e18))
        return 0;
    return int32_t(uint32_t(uint64_t(int64_t(d))));
}

// A number (floored) or a numeric string; anything else 0.
int32_t ReadPostProcInt(lua_State* L, int nTable, const char* szKey)
{
    lua_pushstring(L, szKey);
    lua_rawget(L, nTable);
    int32_t n = 0;
    if (lua_type(L, -1) == LUA_TNUMBER)
        n = PostProcNumberToInt(L, -1);
    else if (lua_type(L, -1) == LUA_TSTRING)
    {
        size_t uLength = 0;
        const char* p = lua_tolstring(L, -1, &uLength);
        // The whole text must be the number (a zero byte inside ends the conversion early).
        if (const size_t uUsed = lua_stringtonumber(L, p))
        {
            // The count returned by Lua includes the closing zero. "16" has length 2 and uses 3,
            // so it is accepted; with a zero byte and one more character after it the length is 4,
            // and n stays 0.
            if (uUsed == uLength + 1)
                n = PostProcNumberToInt(L, -1);
            // Removes the number that lua_stringtonumber pushed. It pushes nothing when it fails,
            // so this pop belongs inside the branch.
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return n;
}

// Copies one register table, with t as an absolute stack index. Nothing is validated here: a
// missing key leaves an empty text or 0.
TPostProcRegisterDef ReadPostProcRegister(lua_State* L, int t)
{
    TPostProcRegisterDef r;
    r.sName = ReadPostProcText(L, t, "name");
    r.sId = ReadPostProcText(L, t, "id");
    r.sSizeMul = ReadPostProcText(L, t, "size_mul");
    r.sFormat = ReadPostProcText(L, t, "format");
    r.sTexture = ReadPostProcText(L, t, "texture");
    r.nSize = ReadPostProcInt(L, t, "size");
    r.nSizeDiv = ReadPostProcInt(L, t, "size_div");
    r.nMips = ReadPostProcInt(L, t, "mips");
    r.sClear = ReadPostProcText(L, t, "clear");
    r.sClearColor = ReadPostProcText(L, t, "clear_color");
    return r;
}

// Copies one stage table. sRemembered carries the shader from stage to stage: after a stage with
// "Blur", the following stages without a shader get "Blur" until another one is named. Stages
// before the first named shader keep an empty text.
TPostProcStageDef ReadPostProcStage(lua_State* L, int t, std::string& sRemembered)
{
    TPostProcStageDef s;
    s.sShader = ReadPostProcText(L, t, "shader");
    if (s.sShader.empty())
        s.sShader = sRemembered;
    else
        sRemembered = s.sShader;
    s.sPredicates = ReadPostProcText(L, t, "predicates");
    s.sOutput = ReadPostProcText(L, t, "output");
    s.sOutput2 = ReadPostProcText(L, t, "output2");
    s.sName = ReadPostProcText(L, t, "name");
    s.sResolve = ReadPostProcText(L, t, "resolve");
    s.sPass = ReadPostProcText(L, t, "pass");
    s.sCustom = ReadPostProcText(L, t, "custom");
    s.nFlags = ReadPostProcInt(L, t, "flags");
    lua_pushstring(L, "inputs");
    lua_rawget(L, t);
    if (lua_type(L, -1) == LUA_TTABLE)
    {
        // Made absolute because each rawgeti below pushes an element and would shift a relative
        // index.
        const int nInputs = lua_gettop(L);
        const lua_Unsigned n = lua_rawlen(L, nInputs);
        for (lua_Unsigned i = 1; i <= n; ++i)
        {
            lua_rawgeti(L, nInputs, lua_Integer(i));
            const int type = lua_type(L, -1);
            // Elements of other types are skipped and leave no gap: {"a", false, "b"} gives the
            // two inputs "a" and "b".
            if (type == LUA_TSTRING || type == LUA_TNUMBER)
            {
                size_t uLength = 0;
                const char* p = lua_tolstring(L, -1, &uLength);
                s.aInputs.emplace_back(p, uLength);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return s;
}

// Returns true for a failure, while a successful call returns nothing, so the script has to test
// for true as the error.
int ReportPostProcTable(lua_State* L, const char* szName)
{
    Kesh::LuaReportError(L, szName, szPostProcIsTable, 1);
    lua_pushboolean(L, 1);
    return 1;
}

int l_PostProc_SetRegistersAndStages(lua_State* L)
{
    static const char szName[] = "Vell::l_PostProc_SetRegistersAndStages";
    TPostProcessing& pp = GetPostProcessing();
    // Taken before the first change and held through every return, including the failing ones.
    std::lock_guard<Plat::CriticalSection> lock(pp.lock);
    pp.aRegisterDefs.clear();
    if (lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TTABLE)
        return ReportPostProcTable(L, szName);
    const lua_Unsigned nRegisters = lua_rawlen(L, 1);
    for (lua_Unsigned i = 1; i <= nRegisters; ++i)
    {
        lua_rawgeti(L, 1, lua_Integer(i));
        if (lua_type(L, -1) != LUA_TTABLE)
        {
            lua_pop(L, 1);
            return ReportPostProcTable(L, szName);
        }
        // The element table is on top of the stack, so lua_gettop gives its absolute index. It is
        // popped only after everything has been copied out of it.
        pp.aRegisterDefs.push_back(ReadPostProcRegister(L, lua_gettop(L)));
        lua_pop(L, 1);
    }
    pp.aStageDefs.clear();
    // Local to the call, so a shader name never carries over from one description to the next.
    std::string sRemembered;
    const lua_Unsigned nStages = lua_rawlen(L, 2);
    for (lua_Unsigned j = 1; j <= nStages; ++j)
    {
        lua_rawgeti(L, 2, lua_Integer(j));
        if (lua_type(L, -1) != LUA_TTABLE)
        {
            lua_pop(L, 1);
            return ReportPostProcTable(L, szName);
        }
        pp.aStageDefs.push_back(ReadPostProcStage(L, lua_gettop(L), sRemembered));
        lua_pop(L, 1);
    }
    // Reached only when both lists were read to the end; a failing return above requests no
    // rebuild.
    pp.bRebuildRequested.store(1);
    return 0;
}

int l_ClearPostprocRegisters(lua_State*)
{
    // Just an atomic store, so the post-processing lock is not needed here.
    GetPostProcessing().nClearMode.store(2);
    return 0;
}

// The predicate named by argument 1 (-1 when none is left); false when the arguments are not
// exactly nArgs with a name first.
bool PostProcPredicateArgument(lua_State* L, int nArgs, int32_t& nIndex)
{
    std::string sName;
    if (lua_gettop(L) != nArgs || Kesh::LuaGetStdString(L, 1, sName))
        return false;
    // An index of -1 is not an argument error: the function still returns true, and the callers
    // test the index before using it.
    nIndex = GetPredicateIndex(sName);
    return true;
}

// Failure in the predicate functions gives nil, unlike the true of ReportPostProcTable.
int FailPostProc(lua_State* L, const char* szName)
{
    Kesh::LuaReportError(L, szName, "", 1);
    lua_pushnil(L);
    return 1;
}

int l_SetPostProcPredicate(lua_State* L)
{
    static const char szName[] = "Vell::l_SetPostProcPredicate";
    int32_t n = -1;
    bool bOn = false;
    // The value is checked before the name, so a bad value returns without asking for a predicate
    // index.
    if (lua_gettop(L) != 2 || Kesh::LuaGetBool(L, 2, bOn) || !PostProcPredicateArgument(L, 2, n))
        return FailPostProc(L, szName);
    if (n >= 0)
    {
        // One bit for each predicate: index 3 uses the mask 8. The atomic or/and changes that bit
        // alone, so no lock is needed and changes to other bits are not lost.
        std::atomic<uint32_t>& u = GetPostProcessing().uEnabled;
        if (bOn)
            u.fetch_or(1u << n);
        else
            u.fetch_and(~(1u << n));
    }
    return 0;
}

int l_GetPostProcPredicate(lua_State* L)
{
    int32_t n = -1;
    if (!PostProcPredicateArgument(L, 1, n))
        return FailPostProc(L, "Vell::l_GetPostProcPredicate");
    // The sign test comes first because shifting by -1 would be undefined. A predicate without an
    // index reads as off.
    lua_pushboolean(L, n >= 0 && (GetPostProcessing().uEnabled.load() & (1u << n)) != 0);
    return 1;
}

int l_SetPostProcPredicateMaxFps(lua_State* L)
{
    static const char szName[] = "Vell::l_SetPostProcPredicateMaxFps";
    int32_t n = -1, nFps = 0;
    if (lua_gettop(L) != 2 || Kesh::LuaGetInt(L, 2, nFps) || !PostProcPredicateArgument(L, 2, n))
        return FailPostProc(L, szName);
    if (n >= 0)
    {
        TPostProcessing& pp = GetPostProcessing();
        // The rates are plain fields, unlike the atomic enable mask, so they are read and written
        // under the lock.
        std::lock_guard<Plat::CriticalSection> lock(pp.lock);
        pp.predicates.aRates[size_t(n)].nMaxFps = nFps;
    }
    return 0;
}

int l_GetPostProcPredicateMaxFps(lua_State* L)
{
    int32_t n = -1;
    if (!PostProcPredicateArgument(L, 1, n))
        return FailPostProc(L, "Vell::l_GetPostProcPredicateMaxFps");
    // Stays 0 when the predicate has no index.
    int32_t nFps = 0;
    if (n >= 0)
    {
        TPostProcessing& pp = GetPostProcessing();
        std::lock_guard<Plat::CriticalSection> lock(pp.lock);
        nFps = pp.predicates.aRates[size_t(n)].nMaxFps;
    }
    lua_pushinteger(L, nFps);
    return 1;
}

} // namespace

void RegisterPostProcLua(lua_State* L)
{
    static const luaL_Reg s_aFunctions[] = {
        {"PostProc_SetRegistersAndStages", &l_PostProc_SetRegistersAndStages},
        {"ClearPostprocRegisters", &l_ClearPostprocRegisters},
        {"SetPostProcPredicate", &l_SetPostProcPredicate},
        {"GetPostProcPredicate", &l_GetPostProcPredicate},
        {"SetPostProcPredicateMaxFps", &l_SetPostProcPredicateMaxFps},
        {"GetPostProcPredicateMaxFps", &l_GetPostProcPredicateMaxFps},
        {nullptr, nullptr},
    };
    Kesh::LuaRegisterFunctions(L, nullptr, s_aFunctions);
    Kesh::LuaSetIntConstant(L, "const", "sfFullResolution", sfFullResolution);
}

// Looks for changed post-processing switches and, if there are some, calls the script function
// PP_Rebuild once, however many have changed.
void CheckPostProcRebuild(lua_State* L)
{
    using namespace Kesh::Vars;
    Kesh::LuaInt* const aSwitches[] = {&vell_EnablePostProcAA,          &vell_EnablePostProcBloom,
                                       &vell_EnablePostProcDOF,         &vell_EnablePostProcDistanceBlur,
                                       &vell_EnablePostProcRadialBlur,  &vell_EnablePostProcAutoExposure,
                                       &vell_EnablePostProcVogelBlur};
    bool bChanged = false;
    for (Kesh::LuaInt* v : aSwitches)
    {
        // The loop does not stop at the first changed switch, because the mark of each one has to
        // be cleared; a mark left set would cause another rebuild at the next call.
        bChanged = bChanged || v->m_bChanged;
        v->m_bChanged = 0;
    }
    if (!bChanged || !L)
        return;
    const int nTop = lua_gettop(L);
    Kesh::LuaPushFunction(L, nullptr, "PP_Rebuild");
    Kesh::LuaPCall(L, "PP_Rebuild", 0, 0);
    // Restores the height from before the push, whatever the push and the call have left behind,
    // so that repeated calls cannot fill the script stack.
    lua_settop(L, nTop);
}

} // namespace Vell
