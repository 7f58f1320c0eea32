// The engine's utf8 table. A character begins at every byte that is not a continuation byte
// (10xxxxxx); continuation bytes are not validated. Every function works within the text's
// bounds (its length or its first zero byte): a sequence cut by the end is decoded from the
// bytes that are there.
#include <cctype>
#include <clocale>
#include <cstring>
#include <cwctype>
#include <string>

#include "data/luaLibs.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

struct Text
{
    const uint8_t* p = nullptr;
    size_t n = 0;
};

bool TextArg(lua_State* L, int nIndex, Text& t)
{
    const char* s = nullptr;
    if (lua_type(L, nIndex) == LUA_TSTRING)
        s = lua_tolstring(L, nIndex, &t.n);
    else if (const LuaPStr* ps = lua_topstr(L, nIndex))
    {
        s = ps->m_pData ? ps->m_pData : "";
        t.n = size_t(ps->m_nLength);
    }
    else
        return false;
    if (const void* z = std::memchr(s, 0, t.n))
        t.n = size_t(static_cast<const char*>(z) - s);
    t.p = reinterpret_cast<const uint8_t*>(s);
    return true;
}

bool IsCont(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

size_t CharCount(const Text& t)
{
    size_t n = 0;
    for (size_t i = 0; i < t.n; ++i)
        n += IsCont(t.p[i]) ? 0 : 1;
    return n;
}

// Byte offset of the character with the 0-based index k, or the length when there is none.
size_t CharOffset(const Text& t, size_t k)
{
    for (size_t i = 0; i < t.n; ++i)
        if (!IsCont(t.p[i]) && k-- == 0)
            return i;
    return t.n;
}

// The number of characters that begin before the byte offset.
size_t CharIndexAt(const Text& t, size_t nOffset)
{
    size_t k = 0;
    for (size_t i = 0; i < nOffset && i < t.n; ++i)
        k += IsCont(t.p[i]) ? 0 : 1;
    return k;
}

size_t StepForward(const Text& t, size_t i)
{
    if (i >= t.n)
        return t.n;
    ++i;
    while (i < t.n && IsCont(t.p[i]))
        ++i;
    return i;
}

size_t StepBack(const Text& t, size_t i)
{
    if (i == 0)
        return 0;
    --i;
    while (i > 0 && IsCont(t.p[i]))
        --i;
    return i;
}

// One 16-bit unit from the sequence at the offset: the lead byte's bits below its leading ones,
// then 6 bits of each byte it announces. False when the end cuts the sequence (the unit then
// holds the bits that were there).
bool Decode(const Text& t, size_t i, uint16_t& u)
{
    const uint8_t b = t.p[i];
    if (b < 0x80)
    {
        u = b;
        return true;
    }
    int d = 0;
    while (d < 8 && (b & (0x80u >> d)))
        ++d;
    uint32_t v = b & (0x7Fu >> d);
    bool bWhole = true;
    for (int k = 1; k < d; ++k)
    {
        if (i + size_t(k) >= t.n)
        {
            bWhole = false;
            break;
        }
        v = v << 6 | (t.p[i + size_t(k)] & 0x3F);
    }
    u = uint16_t(v);
    return bWhole;
}

// Letter classification from U+0100 up does not depend on the program's locale.
locale_t UnicodeLocale()
{
    static locale_t s_loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    return s_loc;
}

bool IsLetterUnit(uint16_t u)
{
    if (u < 0x100)
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == 0xAA || u == 0xB5 || u == 0xBA ||
               (u >= 0xC0 && u <= 0xD6) || (u >= 0xD8 && u <= 0xF6) || u >= 0xF8;
    const wint_t w = wint_t(u);
    if (locale_t loc = UnicodeLocale())
        return iswalpha_l(w, loc) || iswupper_l(w, loc) || iswlower_l(w, loc);
    return iswalpha(w) || iswupper(w) || iswlower(w);
}

int Report(lua_State* L, const char* szFunction)
{
    LuaReportError(L, szFunction, "", 1);
    lua_pushinteger(L, 0);
    return 1;
}

// A position or count argument as a signed 32-bit number.
bool IntArg(lua_State* L, int nIndex, int64_t& v)
{
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    int bOk = 0;
    const int64_t n = lua_tointegerx(L, nIndex, &bOk);
    v = int32_t(uint32_t(uint64_t(bOk ? n : 0)));
    return true;
}

int l_len(lua_State* L)
{
    Text t;
    if (lua_gettop(L) != 1 || !TextArg(L, 1, t))
        return Report(L, "Kesh::utf8_len");
    lua_pushinteger(L, int64_t(CharCount(t)));
    return 1;
}

int l_sub(lua_State* L)
{
    Text t;
    int64_t i = 0, j = -1;
    const int nArgs = lua_gettop(L);
    if (nArgs < 2 || nArgs > 3 || !TextArg(L, 1, t) || !IntArg(L, 2, i) || (nArgs == 3 && !IntArg(L, 3, j)))
        return Report(L, "Kesh::utf8_sub");
    const int64_t n = int64_t(CharCount(t));
    if (i < 0)
        i += n + 1;
    if (j < 0)
        j += n + 1;
    if (i - 1 >= n)
    {
        lua_pushstring(L, "");
        return 1;
    }
    const int64_t nFirst = i < 1 ? 1 : i;
    const int64_t nLast = j > n ? n : j;
    if (nLast < nFirst)
    {
        lua_pushstring(L, "");
        return 1;
    }
    const size_t a = CharOffset(t, size_t(nFirst - 1));
    const size_t b = CharOffset(t, size_t(nLast));
    lua_pushlstring(L, reinterpret_cast<const char*>(t.p + a), b - a);
    return 1;
}

// The character index argument i of byte, IsAlpha and IsSeparator: its byte offset, or false
// when i lies outside 1..n.
bool CharArg(const Text& t, int64_t i, size_t& nOffset)
{
    if (i < 1 || i > int64_t(CharCount(t)))
        return false;
    nOffset = CharOffset(t, size_t(i - 1));
    return true;
}

int l_byte(lua_State* L)
{
    Text t;
    int64_t i = 0;
    if (lua_gettop(L) != 2 || !TextArg(L, 1, t) || !IntArg(L, 2, i))
        return Report(L, "Kesh::utf8_byte");
    size_t nOffset = 0;
    if (!CharArg(t, i, nOffset))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    uint16_t u = 0;
    Decode(t, nOffset, u);
    lua_pushinteger(L, u);
    return 1;
}

int l_rfind(lua_State* L)
{
    Text t, s;
    if (lua_gettop(L) != 2 || !TextArg(L, 1, t) || !TextArg(L, 2, s))
        return Report(L, "Kesh::utf8_RFind");
    const size_t n = CharCount(t), m = CharCount(s);
    if (n == 0 || m == 0 || m > n)
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    for (size_t k = n - m + 1; k-- > 0;)
    {
        const size_t i = CharOffset(t, k);
        if (t.n - i >= s.n && std::memcmp(t.p + i, s.p, s.n) == 0)
        {
            lua_pushinteger(L, int64_t(k) + 1);
            return 1;
        }
    }
    lua_pushboolean(L, 0);
    return 1;
}

// Advance and Retreat take byte positions; their bounds compare the character index of the
// position with the character count.
int Step(lua_State* L, const char* szFunction, bool bForward)
{
    Text t;
    int64_t nPos = 0, nCount = 0;
    if (lua_gettop(L) != 3 || !TextArg(L, 1, t) || !IntArg(L, 2, nPos) || !IntArg(L, 3, nCount))
        return Report(L, szFunction);
    const int64_t n = int64_t(CharCount(t));
    int64_t nResult = 1;
    if (nPos >= 1 && nPos - 1 < int64_t(t.n) && nCount >= 1)
    {
        const int64_t p = int64_t(CharIndexAt(t, size_t(nPos - 1)));
        size_t i = size_t(nPos - 1);
        if (bForward && p < n && p + nCount < n)
        {
            for (int64_t k = 0; k < nCount; ++k)
                i = StepForward(t, i);
            nResult = int64_t(i) + 1;
        }
        else if (!bForward && p > 0 && p < n && nCount <= p)
        {
            for (int64_t k = 0; k < nCount; ++k)
                i = StepBack(t, i);
            nResult = int64_t(i) + 1;
        }
    }
    lua_pushinteger(L, nResult);
    return 1;
}

int l_Advance(lua_State* L)
{
    return Step(L, "Kesh::utf8_Advance", true);
}

int l_Retreat(lua_State* L)
{
    return Step(L, "Kesh::utf8_Retreat", false);
}

int l_IsAlpha(lua_State* L)
{
    Text t;
    int64_t i = 0;
    if (lua_gettop(L) != 2 || !TextArg(L, 1, t) || !IntArg(L, 2, i))
        return Report(L, "Kesh::utf8_IsAlpha");
    size_t nOffset = 0;
    uint16_t u = 0;
    lua_pushboolean(L, CharArg(t, i, nOffset) && Decode(t, nOffset, u) && IsLetterUnit(u));
    return 1;
}

int l_IsSeparator(lua_State* L)
{
    Text t;
    int64_t i = 0;
    if (lua_gettop(L) != 2 || !TextArg(L, 1, t) || !IntArg(L, 2, i))
        return Report(L, "Kesh::utf8_IsSeparator");
    size_t nOffset = 0;
    if (!CharArg(t, i, nOffset))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    int nSeparator = 0;
    if (StepForward(t, nOffset) - nOffset == 1)
        nSeparator = std::isalpha(t.p[nOffset]) ? 0 : 1;
    else
    {
        uint16_t u = 0;
        if (Decode(t, nOffset, u))
            nSeparator = IsLetterUnit(u) ? 0 : 1;
    }
    lua_pushinteger(L, nSeparator);
    return 1;
}

int l_IsStrMoniker(lua_State* L)
{
    if (lua_type(L, 1) != LUA_TSTRING)
        return 0;
    Text t;
    TextArg(L, 1, t);
    int64_t nMin = 4, nMax = 1024;
    if (lua_type(L, 2) == LUA_TNUMBER)
        IntArg(L, 2, nMin);
    if (lua_type(L, 3) == LUA_TNUMBER)
        IntArg(L, 3, nMax);
    int64_t nCount = 0;
    for (size_t i = 0; i < t.n; ++i)
    {
        if (IsCont(t.p[i]))
            continue;
        if (t.p[i] < 0x20 || ++nCount > nMax)
            return 0;
    }
    lua_pushboolean(L, nCount >= nMin);
    return 1;
}

int l_ToUtf16(lua_State* L)
{
    Text t;
    if (lua_gettop(L) != 1 || !TextArg(L, 1, t))
        return 0;
    // On the heap: a text of many megabytes must not need as much stack.
    std::string sOut;
    sOut.reserve((CharCount(t) + 1) * 2);
    for (size_t i = CharOffset(t, 0); i < t.n; i = StepForward(t, i))
    {
        uint16_t u = 0;
        Decode(t, i, u);
        sOut.push_back(char(u & 0xFF));
        sOut.push_back(char(u >> 8));
    }
    sOut.append(2, '\0');
    lua_pushlstring(L, sOut.data(), sOut.size());
    return 1;
}

} // namespace

void RegisterUtf8Lib(lua_State* L)
{
    const int nTop = lua_gettop(L);
    static const luaL_Reg s_Functions[] = {
        {"len", &l_len},
        {"sub", &l_sub},
        {"byte", &l_byte},
        {"rfind", &l_rfind},
        {"Advance", &l_Advance},
        {"Retreat", &l_Retreat},
        {"IsAlpha", &l_IsAlpha},
        {"IsSeparator", &l_IsSeparator},
        {"IsStrMoniker", &l_IsStrMoniker},
        {"ToUtf16", &l_ToUtf16},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "utf8", s_Functions);
    lua_settop(L, nTop);
}

} // namespace Kesh
