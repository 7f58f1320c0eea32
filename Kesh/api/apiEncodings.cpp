/*
 * Turns Lua lists, numbers and game objects into byte strings or text. The two AppendLE helpers
 * write the integers, one into a std::string and one into a LuaPStr, so the layouts do not depend
 * on the machine's byte order. The list encoders fail as a whole on a bad entry, while
 * l_PackCObjects reports it and goes on. l_NumberToString lets a script's format reach snprintf
 * only after IsSingleFloatFormat has accepted it.
 */
#include "Kesh/api/apiEncodings.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaPStr.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// Lowest byte first: 258 in 4 bytes is 02 01 00 00. Negative values come in as two's complement,
// so -1 gives FF bytes.
void AppendLE(std::string& s, uint64_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        s.push_back(char(uint8_t(v >> (8 * i))));
}

void AppendLE(LuaPStr* p, lua_State* L, uint64_t v, int nBytes)
{
    // The buffer limits nBytes to 8.
    char a[8];
    for (int i = 0; i < nBytes; ++i)
        a[i] = char(uint8_t(v >> (8 * i)));
    p->Append(L, a, nBytes);
}

} // namespace

int l_EncodeNumbersToString(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_EncodeNumbersToString");
    if (!c.Exactly(1) || !c.Table(1))
        return c.Fail();
    const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
    std::string s;
    s.reserve(size_t(8 + 8 * n));
    // The list {5} gives 16 bytes: 8 for the count 1 and 8 for the value.
    AppendLE(s, uint64_t(n), 8);
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, 1, i);
        int64_t v = 0;
        const bool bOk = LuaGetInt64(L, -1, v) == nullptr;
        // Popped before the check, so the stack is level on the failing path as well.
        lua_pop(L, 1);
        if (!bOk)
            return c.Fail();
        AppendLE(s, uint64_t(v), 8);
    }
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_EncodePointsToString(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_EncodePointsToString");
    if (!c.Exactly(1) || !c.Table(1))
        return c.Fail();
    const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
    std::string s;
    // A 4-byte count and 12 bytes per point: two points take 28 bytes.
    s.reserve(size_t(4 + 12 * n));
    AppendLE(s, uint32_t(n), 4);
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, 1, i);
        Tamb::Point p;
        const bool bOk = LuaGetPoint(L, -1, p) == nullptr;
        lua_pop(L, 1);
        if (!bOk)
            return c.Fail();
        AppendLE(s, uint32_t(p.x), 4);
        AppendLE(s, uint32_t(p.y), 4);
        AppendLE(s, uint32_t(p.z), 4);
    }
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_StringToNumber(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_StringToNumber");
    int32_t nScale = 1;
    if (!c.AtLeast(1) || (c.Has(2) && !c.Int(2, nScale)))
        return c.FailZero();
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        int32_t v = 0;
        if (!c.Int(1, v))
            return c.FailZero();
        lua_pushinteger(L, Tamb::WrapMul(v, nScale));
        return 1;
    }
    std::string sText;
    if (!c.Text(1, sText))
        return c.FailZero();
    // The product passes through float, which holds whole numbers exactly only up to 16777216: the
    // text "16777217" gives 16777216, while the number 16777217 stays as it is.
    const float f = float(std::atof(sText.c_str()) * double(nScale));
    lua_pushinteger(L, Tamb::TruncToInt32(f));
    return 1;
}

bool IsSingleFloatFormat(const std::string& sFormat)
{
    int nConversions = 0;
    const char* p = sFormat.c_str();
    const char* pEnd = p + sFormat.size();
    // An embedded NUL would hide the rest from this check but not from a reader of the text.
    if (std::strlen(p) != sFormat.size())
        return false;
    while (p < pEnd)
    {
        if (*p++ != '%')
            continue;
        if (*p == '%')
        {
            ++p;
            continue;
        }
        // strchr also finds the terminating zero, so *p is tested first; otherwise the loop would
        // run past the end of the text.
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        // Leaves at the fourth digit: "%999f" passes, "%1000f" does not.
        for (int i = 0; std::isdigit(uint8_t(*p)); ++i, ++p)
            if (i == 3)
                return false;
        if (*p == '.')
        {
            ++p;
            for (int i = 0; std::isdigit(uint8_t(*p)); ++i, ++p)
                if (i == 3)
                    return false;
        }
        // Refuses a format that stops after '%', and length letters such as the l in "%ld", so the
        // conversion always matches the one double that is passed.
        if (!*p || !std::strchr("fFeEgGaA", *p))
            return false;
        ++p;
        // A second conversion would read an argument that is not there. None at all is allowed.
        if (++nConversions > 1)
            return false;
    }
    return true;
}

int l_NumberToString(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_NumberToString");
    int32_t nScale = 1;
    std::string sFormat = "%f";
    if (!c.AtLeast(1) || (c.Has(2) && !c.Int(2, nScale)) || (c.Has(3) && !c.Text(3, sFormat)))
        return c.FailText("0");
    int32_t v = 0;
    if (lua_type(L, 1) == LUA_TNUMBER)
        c.Int(1, v);
    else if (lua_type(L, 1) == LUA_TSTRING)
        v = std::atoi(lua_tostring(L, 1));
    else
        c.Check(false, "");
    // Both checks come before the division and the formatting that depend on them.
    if (!c.Check(nScale > 0, "scale > 0") || !c.Check(IsSingleFloatFormat(sFormat), "format"))
        return c.FailText("0");
    char szBuffer[256];
    // A wide format is cut at 255 characters, not refused. 1500 with scale 1000 gives "1.500000".
    const int n = std::snprintf(szBuffer, sizeof(szBuffer), sFormat.c_str(), double(float(v) / float(nScale)));
    if (n < 0)
        szBuffer[0] = 0;
    lua_pushstring(L, szBuffer);
    return 1;
}

int l_PackCObjects(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_LuaPackCObjects");
    Tamb::Point unused;
    if (!c.Exactly(2) || !c.Table(1) || !c.Point(2, unused))
        return c.Fail();
    const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
    // Only a starting size, 128 bytes per object; lengths of 2^33 and more start without one.
    const int64_t nReserve = n > 0 && n < (int64_t(1) << 40) / 128 ? n * 128 : 0;
    LuaPStr* pOut = LuaPushNewPStr(L, nullptr, 0, nReserve);
    const int nOut = lua_gettop(L);
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, 1, i);
        GameObject* o = nullptr;
        const bool bOk = LuaGetGameObject(L, -1, o) == nullptr && o;
        lua_pop(L, 1);
        if (!bOk)
        {
            LuaReportMessage(L, "Invalid object entry!", 1);
            continue;
        }
        AppendLE(pOut, L, 0, 4);
        const StrID name = o->GetClassName();
        const char* szName = name.c_str() ? name.c_str() : "";
        // The + 1 stores the name's terminating zero, which marks its end. A record is 4 zero
        // bytes, the name and 32 more bytes: 41 for "Tree".
        pOut->Append(L, szName, int64_t(std::strlen(szName)) + 1);
        for (int k = 0; k < 3; ++k)
            AppendLE(pOut, L, uint32_t(o->m_nPos[k]), 4);
        const Tamb::Point axis = o->GetAxis();
        AppendLE(pOut, L, uint32_t(axis.x), 4);
        AppendLE(pOut, L, uint32_t(axis.y), 4);
        AppendLE(pOut, L, uint32_t(axis.z), 4);
        AppendLE(pOut, L, uint32_t(o->GetWorldAngle()), 4);
        AppendLE(pOut, L, uint32_t(o->m_nScale), 4);
    }
    lua_settop(L, nOut);
    return 1;
}

int l_UnpackCObjects(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_LuaUnpackCObjects");
    size_t nLength = 0;
    if (!c.Exactly(2) || !c.Check(LuaToStringOrPStr(L, 1, nLength) != nullptr, "") || !c.Table(2))
        return c.Fail();
    return 0;
}

int l_ThousandsSeparator(lua_State* L)
{
    // The user's locale from the environment; the C locale has no separator.
    std::string s;
    // Opens a separate locale object, so the locale of the process is not changed. If it cannot be
    // opened, the result is empty.
    if (locale_t loc = newlocale(LC_ALL_MASK, "", locale_t(0)))
    {
        // Copied into s before freelocale, after which the pointer is no longer valid.
        if (const char* sz = nl_langinfo_l(MON_THOUSANDS_SEP, loc))
            s = sz;
        freelocale(loc);
    }
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

} // namespace Kesh
