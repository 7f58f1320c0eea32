/*
 * Keeps engine variables findable by name and converts their values to and from Lua. A typed
 * constructor registers the object in a map and then stores its default. Later changes run from
 * SetFromLua through a parser to the type's Set, which compares, stores and calls Changed for flag
 * and callback. The registry lock guards only the map; values, flags and callbacks run outside it,
 * so threads that share a variable need their own ordering.
 */
#include "vars/varEngineVar.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "lua/lua.h"

namespace Kesh {

namespace {

// Compares the text, since the keys are plain pointers and equal names may lie at different
// addresses.
struct NameLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
using VarMap = std::map<const char*, LuaVar*, NameLess>;

// Plain pointers, zero before any constructor runs: variables of any translation unit may
// register first.
std::mutex* s_pLock = nullptr;
VarMap* s_pMap = nullptr;

// Tolerates a missing mutex, in which case the map is used unlocked. The mutex is not recursive:
// code holding this must not call Register or FindEngineVar.
class RegistryLock
{
public:
    RegistryLock()
    {
        if (s_pLock)
            s_pLock->lock();
    }
    ~RegistryLock()
    {
        if (s_pLock)
            s_pLock->unlock();
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// A number's floored 64-bit value, 0 when it has none.
int64_t FlooredNumber(lua_State* L, int nIndex)
{
    return lua_tointegerx(L, nIndex, nullptr);
}

} // namespace

// ---- registry --------------------------------------------------------------------------------

void EnsureEngineVarRegistry()
{
    if (s_pLock)
        return;
    s_pLock = new (std::nothrow) std::mutex;
    // The map may already exist here: when the mutex could not be allocated, the next call comes
    // back to try again and must keep the entries made so far.
    if (!s_pMap)
        s_pMap = new VarMap;
}

LuaVar* FindEngineVar(const char* szName)
{
    EnsureEngineVarRegistry();
    if (!szName)
        return nullptr;
    RegistryLock lock;
    auto it = s_pMap->find(szName);
    return it == s_pMap->end() ? nullptr : it->second;
}

void EnumEngineVars(void (*pfn)(LuaVar* pVar, void* pContext), void* pContext)
{
    EnsureEngineVarRegistry();
    // With no lock held, the callback may itself call FindEngineVar without deadlocking.
    for (const auto& entry : *s_pMap)
        pfn(entry.second, pContext);
}

void DestroyEngineVarRegistry()
{
    delete s_pLock;
    // The nulls matter: ~LuaVar tests s_pMap and EnsureEngineVarRegistry tests s_pLock to learn
    // that the registry is gone.
    s_pLock = nullptr;
    delete s_pMap;
    s_pMap = nullptr;
}

// ---- base ------------------------------------------------------------------------------------

LuaVar::LuaVar(const char* szName, LuaVarCallback pfnCallback) : m_szName(szName), m_pfnCallback(pfnCallback)
{
}

// A second variable with the same name takes over the entry, yet the map keeps the first one's key
// pointer, so the name text must outlive both.
void LuaVar::Register()
{
    EnsureEngineVarRegistry();
    RegistryLock lock;
    (*s_pMap)[m_szName] = this;
}

LuaVar::~LuaVar()
{
    // A null lock with a live map means the lock could not be allocated: the map is still
    // ours to clean. With neither, the registry is gone.
    if (!s_pMap)
        return;
    RegistryLock lock;
    auto it = s_pMap->find(m_szName);
    // The identity test keeps a variable whose name was taken over from removing its successor's
    // entry.
    if (it != s_pMap->end() && it->second == this)
        s_pMap->erase(it);
}

void LuaVar::Changed()
{
    // Flag and value are both in place before the callback runs, so it can read the new state. A
    // callback that sets its own variable to a different value re-enters here.
    m_bChanged = 1;
    if (m_pfnCallback)
        m_pfnCallback(this);
}

void LuaVar::Touch()
{
    Changed();
}

// ---- readers ---------------------------------------------------------------------------------

bool ParseIntVarValue(int32_t& nOut, lua_State* L, int nIndex)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNUMBER:
        // Going through unsigned types keeps the low 32 bits: 4294967295 becomes -1.
        nOut = int32_t(uint32_t(uint64_t(FlooredNumber(L, nIndex))));
        return true;
    case LUA_TBOOLEAN:
        nOut = lua_toboolean(L, nIndex) ? 1 : 0;
        return true;
    case LUA_TSTRING:
    {
        // As "%x" / "%d" scan: the value is taken in the widest type and stored as its low
        // 32 bits, saturating where the scan saturates.
        const char* sz = lua_tostring(L, nIndex);
        char* pEnd = nullptr;
        // Only a prefix at the very start selects hexadecimal. "0x10" gives 16, while " 0x10" is
        // scanned as decimal, stops at the x and gives 0.
        if (sz[0] == '0' && (sz[1] == 'x' || sz[1] == 'X'))
        {
            const unsigned long long u = std::strtoull(sz, &pEnd, 16);
            if (pEnd == sz)
                return false;
            nOut = int32_t(uint32_t(u));
            return true;
        }
        const long long n = std::strtoll(sz, &pEnd, 10);
        if (pEnd == sz)
            return false;
        // A decimal beyond 64 bits saturates at the largest long long, whose low 32 bits are all
        // ones, so it is stored as -1.
        nOut = int32_t(uint32_t(uint64_t(n)));
        return true;
    }
    default:
        return false;
    }
}

bool ParseFloatVarValue(float& fOut, lua_State* L, int nIndex)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNUMBER:
        fOut = float(FlooredNumber(L, nIndex));
        return true;
    case LUA_TSTRING:
    {
        // Text keeps its fraction, unlike a number: "2.7" is stored as 2.7.
        const char* sz = lua_tostring(L, nIndex);
        char* pEnd = nullptr;
        const float f = std::strtof(sz, &pEnd);
        if (pEnd == sz)
            return false;
        fOut = f;
        return true;
    }
    default:
        return false;
    }
}

bool ParseBoolVarValue(bool& bOut, lua_State* L, int nIndex)
{
    switch (lua_type(L, nIndex))
    {
    case LUA_TNIL:
        bOut = false;
        break;
    case LUA_TBOOLEAN:
        bOut = lua_toboolean(L, nIndex) != 0;
        break;
    case LUA_TNUMBER:
        bOut = FlooredNumber(L, nIndex) != 0;
        break;
    default:
        // Even the strings "false" and "0" arrive here and count as true.
        bOut = true;
        break;
    }
    return true;
}

// ---- typed variables ---------------------------------------------------------------------------

LuaInt::LuaInt(const char* szName, LuaVarCallback pfnCallback, int64_t nDefault) : LuaVar(szName, pfnCallback)
{
    Register();
    // Stored directly and not through Set, so construction raises no flag and calls no callback.
    m_nValue = int32_t(uint32_t(uint64_t(nDefault)));
}

bool LuaInt::Set(int32_t nValue)
{
    if (nValue == m_nValue)
        return false;
    m_nValue = nValue;
    Changed();
    return true;
}

bool LuaInt::SetFromLua(lua_State* L, int nIndex)
{
    int32_t n;
    if (!ParseIntVarValue(n, L, nIndex))
        return false;
    Set(n);
    return true;
}

void LuaInt::PushToLua(lua_State* L) const
{
    lua_pushinteger(L, m_nValue);
}

LuaFloat::LuaFloat(const char* szName, LuaVarCallback pfnCallback, float fDefault) : LuaVar(szName, pfnCallback)
{
    Register();
    m_fValue = fDefault;
}

bool LuaFloat::Set(float fValue)
{
    // NaN never equals itself, so without the second test each repeated NaN would call the
    // callback. Storing -0.0 over 0.0 is no change either.
    if (fValue == m_fValue || (std::isnan(fValue) && std::isnan(m_fValue)))
        return false;
    m_fValue = fValue;
    Changed();
    return true;
}

bool LuaFloat::SetFromLua(lua_State* L, int nIndex)
{
    float f;
    if (!ParseFloatVarValue(f, L, nIndex))
        return false;
    Set(f);
    return true;
}

void LuaFloat::PushToLua(lua_State* L) const
{
    // Large enough for any float: the biggest has 39 digits before the point, which with sign,
    // point, five decimals and NUL makes 47 bytes.
    char sz[64];
    std::snprintf(sz, sizeof(sz), "%.5f", double(m_fValue));
    lua_pushstring(L, sz);
}

LuaBool::LuaBool(const char* szName, LuaVarCallback pfnCallback, bool bDefault) : LuaVar(szName, pfnCallback)
{
    Register();
    m_bValue = bDefault ? 1 : 0;
}

bool LuaBool::Set(bool bValue)
{
    const uint8_t b = bValue ? 1 : 0;
    if (b == m_bValue)
        return false;
    m_bValue = b;
    Changed();
    return true;
}

bool LuaBool::SetFromLua(lua_State* L, int nIndex)
{
    bool b;
    // The result can be ignored because this reader writes b in every case.
    ParseBoolVarValue(b, L, nIndex);
    Set(b);
    return true;
}

void LuaBool::PushToLua(lua_State* L) const
{
    lua_pushboolean(L, m_bValue);
}

LuaStr::LuaStr(const char* szName, LuaVarCallback pfnCallback, const char* szDefault) : LuaVar(szName, pfnCallback)
{
    Register();
    m_sValue = szDefault ? szDefault : "";
}

bool LuaStr::Set(const char* pData, size_t nLength)
{
    // Equal lengths are required before memcmp, so it stays inside both buffers; for an empty text
    // pData is not read at all.
    if (nLength == m_sValue.size() && (nLength == 0 || std::memcmp(pData, m_sValue.data(), nLength) == 0))
        return false;
    m_sValue.assign(pData, nLength);
    Changed();
    return true;
}

bool LuaStr::SetFromLua(lua_State* L, int nIndex)
{
    // Checking the type first also protects the caller's stack, because lua_tostring would turn a
    // number there into a string in place.
    if (lua_type(L, nIndex) != LUA_TSTRING)
        return false;
    // The text up to its first NUL.
    const char* sz = lua_tostring(L, nIndex);
    Set(sz, std::strlen(sz));
    return true;
}

void LuaStr::PushToLua(lua_State* L) const
{
    // Pushed with its length, so NUL bytes stored through Set survive.
    lua_pushlstring(L, m_sValue.data(), m_sValue.size());
}

} // namespace Kesh
