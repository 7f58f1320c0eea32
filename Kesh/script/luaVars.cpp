#include "script/luaVars.h"

#include <cstdio>
#include <cstring>

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"
#include "vars/varEngineVar.h"

namespace Kesh {

namespace {

// Names are at most 255 bytes.
constexpr size_t nVarNameChars = 256;

// A string's bytes, or a pstr's (an empty pstr may have no buffer); null for anything else.
const char* ToText(lua_State* L, int nIndex, size_t& nLength, bool bAcceptPStr)
{
    if (lua_type(L, nIndex) == LUA_TSTRING)
        return lua_tolstring(L, nIndex, &nLength);
    if (!bAcceptPStr)
        return nullptr;
    if (const LuaPStr* p = lua_topstr(L, nIndex))
    {
        nLength = size_t(p->m_nLength);
        return p->m_pData ? p->m_pData : "";
    }
    return nullptr;
}

// Joins prefix and id into the buffer. A name that does not fit, or holds a NUL byte, can name
// no variable: false, with the buffer holding as much of it as fits.
bool BuildName(char (&szName)[nVarNameChars], const char* pPrefix, size_t nPrefix, const char* pId, size_t nId)
{
    const size_t nCopyPrefix = nPrefix < nVarNameChars - 1 ? nPrefix : nVarNameChars - 1;
    std::memcpy(szName, pPrefix, nCopyPrefix);
    const size_t nRoom = nVarNameChars - 1 - nCopyPrefix;
    const size_t nCopyId = nId < nRoom ? nId : nRoom;
    std::memcpy(szName + nCopyPrefix, pId, nCopyId);
    szName[nCopyPrefix + nCopyId] = 0;
    return nPrefix + nId < nVarNameChars && std::strlen(szName) == nPrefix + nId;
}

// Finds the variable of prefix and id at the indexes (already checked to be texts).
LuaVar* FindByParts(lua_State* L, int nPrefix, int nId, bool bAcceptPStr, char (&szName)[nVarNameChars])
{
    size_t nPrefixLen = 0, nIdLen = 0;
    const char* pPrefix = ToText(L, nPrefix, nPrefixLen, bAcceptPStr);
    const char* pId = ToText(L, nId, nIdLen, bAcceptPStr);
    if (!BuildName(szName, pPrefix, nPrefixLen, pId, nIdLen))
        return nullptr;
    return FindEngineVar(szName);
}

int Report(lua_State* L, const char* szFormat, const char* szName)
{
    char szMsg[1024];
    std::snprintf(szMsg, sizeof(szMsg), szFormat, szName);
    LuaReportMessage(L, szMsg, 1);
    return 0;
}

struct EnumContext
{
    lua_State* L;
    const char* pPrefix;
    size_t nPrefix;
};

void EnumOne(LuaVar* pVar, void* pContext)
{
    const EnumContext& c = *static_cast<EnumContext*>(pContext);
    // The prefix holds no NUL, so a match also means the name is at least as long.
    if (std::strncmp(pVar->m_szName, c.pPrefix, c.nPrefix) != 0)
        return;
    lua_pushstring(c.L, pVar->m_szName + c.nPrefix);
    pVar->PushToLua(c.L);
    lua_settable(c.L, -3);
}

} // namespace

int l_SetVar(lua_State* L)
{
    if (lua_gettop(L) != 3 || lua_type(L, 1) != LUA_TSTRING || lua_type(L, 2) != LUA_TSTRING)
    {
        LuaReportMessage(L, "SetVar(string VarPrefix, string VarID, Value): Invalid parameters", 1);
        return 0;
    }
    char szName[nVarNameChars];
    LuaVar* pVar = FindByParts(L, 1, 2, false, szName);
    if (!pVar)
        return Report(L, "SetVar(VarID, Value): Invalid VarID %s", szName);
    if (pVar->m_bReadOnly)
        return Report(L, "SetVar(VarID, Value): Trying to Change a Read Only Value for VarID %s", pVar->m_szName);
    if (!pVar->SetFromLua(L, 3))
        return Report(L, "SetVar(VarID, Value): Invalid Value for VarID %s", pVar->m_szName);
    lua_pushboolean(L, 1);
    return 1;
}

int l_GetVar(lua_State* L)
{
    size_t n = 0;
    if (lua_gettop(L) != 2 || !ToText(L, 1, n, true) || !ToText(L, 2, n, true))
    {
        LuaReportError(L, "Kesh::l_GetVar", "", 1);
        lua_pushnil(L);
        return 1;
    }
    char szName[nVarNameChars];
    LuaVar* pVar = FindByParts(L, 1, 2, true, szName);
    if (!pVar)
    {
        LuaReportMessage(L, "GetVar(VarID): Invalid VarID", 1);
        return 0;
    }
    pVar->PushToLua(L);
    return 1;
}

int l_Touch(lua_State* L)
{
    if (lua_gettop(L) != 1)
    {
        LuaReportMessage(L, "Touch(VarID): Invalid number of arguments (1 expected)", 1);
        return 0;
    }
    size_t nLength = 0;
    const char* szName = lua_type(L, 1) == LUA_TSTRING ? lua_tolstring(L, 1, &nLength) : nullptr;
    LuaVar* pVar = szName && std::strlen(szName) == nLength ? FindEngineVar(szName) : nullptr;
    if (!pVar)
    {
        LuaReportMessage(L, "Touch(VarID): Invalid VarID", 1);
        return 0;
    }
    pVar->Touch();
    lua_pushboolean(L, 1);
    return 1;
}

int l_EnumVars(lua_State* L)
{
    size_t nPrefix = 0;
    const char* pPrefix = lua_gettop(L) == 1 ? ToText(L, 1, nPrefix, true) : nullptr;
    if (!pPrefix)
    {
        LuaReportError(L, "Kesh::l_EnumVars", "", 1);
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 0);
    // A prefix holding a NUL matches no name.
    if (std::memchr(pPrefix, 0, nPrefix))
        return 1;
    EnumContext c{L, pPrefix, nPrefix};
    EnumEngineVars(&EnumOne, &c);
    return 1;
}

void RegisterEngineVarFunctions(lua_State* L)
{
    static const luaL_Reg s_Funcs[] = {
        {"SetVar", &l_SetVar},
        {"GetVar", &l_GetVar},
        {"Touch", &l_Touch},
        {"EnumVars", &l_EnumVars},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, s_Funcs);
}

} // namespace Kesh
