// Text encodings of the utility table: hexadecimal, Base64 in both alphabets, binary text,
// script-code literals, quoted-string extraction and UTF-16 escapes to UTF-8.
#include "Kesh/api/apiUtility.h"

#include <cstring>
#include <string>
#include <vector>

#include "Kesh/api/apiRule.h"
#include "Kesh/data/luaBinaryText.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaPStr.h"
#include "Tamb/base/tbBase64.h"
#include "Tamb/base/tbText.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

int HexValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    // Other characters count as digit 0 and raise no error, so "G1" decodes to the byte 1.
    return 0;
}

// The text argument of the codecs, or a report with "str" and the empty result.
const char* CodecInput(lua_State* L, const char* szName, size_t& n)
{
    const char* p = LuaToStringOrPStr(L, 1, n);
    // An empty string buffer may come back as a null pointer too, but it is valid input and must
    // not be reported. A null result from here therefore means a wrong argument, already reported,
    // and the caller only pushes its empty string.
    if (!p && lua_topstr(L, 1) && lua_topstr(L, 1)->m_nLength == 0)
        return "";
    if (!p)
    {
        LuaApiCall c(L, szName);
        c.Check(false, "str");
        c.FailNothing();
    }
    return p;
}

int l_Encode16(lua_State* L)
{
    size_t n = 0;
    const char* p = CodecInput(L, "Kesh::lua_Encode16", n);
    if (!p)
        return lua_pushliteral(L, ""), 1;
    static const char s_szDigits[] = "0123456789ABCDEF";
    luaL_Buffer b;
    // The size is known up front, so the digits are written straight into the Lua buffer. The
    // source text stays valid because argument 1 remains on the stack. The byte 0xAF becomes "AF".
    char* pOut = luaL_buffinitsize(L, &b, n * 2);
    for (size_t i = 0; i < n; ++i)
    {
        const uint8_t u = uint8_t(p[i]);
        pOut[2 * i] = s_szDigits[u >> 4];
        pOut[2 * i + 1] = s_szDigits[u & 15];
    }
    luaL_pushresultsize(&b, n * 2);
    return 1;
}

int l_Decode16(lua_State* L)
{
    size_t n = 0;
    const char* p = CodecInput(L, "Kesh::lua_Decode16", n);
    if (!p)
        return lua_pushliteral(L, ""), 1;
    luaL_Buffer b;
    // Two digits make one byte; with an odd length the last digit is ignored, so "4A5" gives the
    // single byte 0x4A.
    char* pOut = luaL_buffinitsize(L, &b, n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        pOut[i] = char(uint8_t(HexValue(p[2 * i]) * 16 + HexValue(p[2 * i + 1])));
    luaL_pushresultsize(&b, n / 2);
    return 1;
}

int l_Encode64(lua_State* L)
{
    size_t n = 0;
    const char* p = CodecInput(L, "Kesh::lua_Encode64", n);
    if (!p || n == 0)
        return lua_pushliteral(L, ""), 1;
    luaL_Buffer b;
    // Base64 needs 4 characters for every started group of 3 bytes, which this size covers: one
    // byte needs 4 and gets 6.
    char* pOut = luaL_buffinitsize(L, &b, 2 * n + 4);
    luaL_pushresultsize(&b, Base64Encode(p, n, pOut));
    return 1;
}

// Shared by both Base64 decoders, which differ in nMode and in how they treat empty input. Callers
// pass a length of at least 1.
int Decode64(lua_State* L, const char* p, size_t n, int nMode)
{
    luaL_Buffer b;
    char* pOut = luaL_buffinitsize(L, &b, n + 1);
    size_t nOut = Base64Decode(p, n, pOut, n, nMode);
    // The count is capped at the capacity given to the decoder, so the pushed size cannot exceed
    // the buffer.
    luaL_pushresultsize(&b, nOut < n ? nOut : n);
    return 1;
}

int l_Decode64(lua_State* L)
{
    size_t n = 0;
    const char* p = CodecInput(L, "Kesh::lua_Decode64", n);
    if (!p || n == 0)
        return lua_pushliteral(L, ""), 1;
    return Decode64(L, p, n, 0);
}

int l_DecodeURI(lua_State* L)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, 1, n);
    // Stricter than l_Decode64: empty text, or text that begins with a zero byte, is reported
    // here, while l_Decode64 returns an empty string for empty input without a report.
    if (!p || n == 0 || !*p)
    {
        LuaApiCall c(L, "Kesh::lua_DecodeURI");
        c.Check(false, "str && *str");
        return c.FailText("");
    }
    return Decode64(L, p, n, 3);
}

int l_BinaryEscape(lua_State* L)
{
    LuaApiCall c(L, "Kesh::lua_BinaryEscape");
    const int nCount = lua_gettop(L);
    LuaPStr* pStr = lua_topstr(L, 1);
    auto isBoolOrAbsent = [&](int i) { return nCount < i || lua_type(L, i) == LUA_TBOOLEAN; };
    // The buffer form needs a string buffer and booleans wherever arguments 2 to 4 are present. A
    // buffer with some other type as its fourth argument falls to the text form, which ignores
    // that argument and returns a plain Lua string.
    const bool bPStrForm =
        pStr && nCount >= 2 && lua_type(L, 2) == LUA_TBOOLEAN && isBoolOrAbsent(3) && isBoolOrAbsent(4);
    size_t n = 0;
    const char* p = nullptr;
    if (bPStrForm)
    {
        p = pStr->m_pData ? pStr->m_pData : "";
        n = size_t(pStr->m_nLength);
    }
    else
    {
        p = LuaToStringOrPStr(L, 1, n);
        // A null pointer together with a buffer object means empty contents, not a wrong argument.
        if (!p && pStr)
            p = "";
        if (!p || nCount < 2 || lua_type(L, 2) != LUA_TBOOLEAN || !isBoolOrAbsent(3))
            return c.Fail();
    }
    const bool bEncode = lua_toboolean(L, 2);
    const bool bCompress = nCount >= 3 && lua_toboolean(L, 3);
    const bool bInPlace = bPStrForm && nCount >= 4 && lua_toboolean(L, 4);
    // Receives the converted bytes apart from the source, so the in-place path can overwrite or
    // regrow the buffer that p points into.
    Tamb::BlockPtr holder;
    const char* err = bEncode ? EncodeBinaryText(holder, p, n, bCompress) : DecodeBinaryText(holder, p, n, bCompress);
    if (!c.Check(!err, "!err") || !c.Check(holder.Get() != nullptr, "str"))
        return c.Fail();
    const char* pOut = static_cast<const char*>(holder->GetData());
    const size_t nOut = size_t(holder->GetSize());
    if (!pOut && nOut)
    {
        c.Check(false, "str");
        return c.Fail();
    }
    if (!bPStrForm)
    {
        lua_pushlstring(L, pOut ? pOut : "", nOut);
        return 1;
    }
    if (!bInPlace)
    {
        LuaPushNewPStr(L, pOut ? pOut : "", int64_t(nOut));
        return 1;
    }
    if (nOut > 0)
    {
        // The buffer grows only when the result exceeds its allocation. Reserve comes before the
        // copy because it may change m_pData, and the length is set last, once the bytes are
        // there.
        if (int64_t(nOut) > pStr->m_nAllocSize && !pStr->Reserve(L, int64_t(nOut)))
        {
            c.Check(false, "!err");
            return c.Fail();
        }
        std::memcpy(pStr->m_pData, pOut, nOut);
        pStr->m_nLength = int32_t(nOut);
    }
    // In place, the script gets the same object back instead of a copy.
    lua_pushvalue(L, 1);
    return 1;
}

int l_StringToLuaCode(lua_State* L)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, 1, n);
    // An argument that yields no text produces an empty literal, just the two quotes, and no
    // report.
    if (!p)
        p = "", n = 0;
    const char q = lua_toboolean(L, 2) ? '\'' : '"';
    std::string s;
    s.reserve(n + 2);
    s += q;
    for (size_t i = 0; i < n; ++i)
    {
        const char ch = p[i];
        switch (ch)
        {
        // Three digits are needed because Lua reads up to three after a backslash: a zero byte
        // followed by the character 1 must become \0001, as \01 would read back as the byte 1.
        case 0: s += "\\000"; break;
        case '\t': s += "\\t"; break;
        case '\n': s += "\\n"; break;
        case '\v': s += "\\v"; break;
        case '\r': s += "\\r"; break;
        case 26: s += "\\026"; break;
        case '\\': s += "\\\\"; break;
        default:
            // Only the quote that encloses the literal is escaped; the other kind and all
            // remaining bytes pass unchanged.
            if (ch == q)
                s += '\\';
            s += ch;
        }
    }
    s += q;
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

// Moves the quoted strings into a table and leaves their 1-based index between the quotes. The
// text a="x" b="y" becomes a="1" b="2", with the table holding x and y. On success the table and
// the new text are returned.
int l_ExtractStrings(lua_State* L)
{
    if (!lua_isstring(L, 1))
    {
        LuaApiCall c(L, "Kesh::l_ExtractStrings");
        c.Check(false, "lua_isstring(L, 1)");
        return c.FailFalse();
    }
    size_t n = 0;
    const char* p = lua_tolstring(L, 1, &n);
    lua_newtable(L);
    const int nTable = lua_gettop(L);
    std::string sOut, sDecoded;
    std::u16string scratch;
    // The quote scan ends at the first zero byte; the final copy takes the whole text.
    const size_t nScan = std::char_traits<char>::length(p) < n ? std::char_traits<char>::length(p) : n;
    size_t nCopied = 0, i = 0;
    lua_Integer nIndex = 0;
    const char* err = nullptr;
    while (i < nScan)
    {
        if (p[i] != '"')
        {
            ++i;
            continue;
        }
        // An empty pair of quotes stays in the text as it is and takes no index.
        if (i + 1 < nScan && p[i + 1] == '"')
        {
            i += 2;
            continue;
        }
        size_t j = i + 1;
        while (j < nScan && !(p[j] == '"' && p[j - 1] != '\\'))
            ++j;
        if (j >= nScan)
        {
            err = "malformed quotes";
            break;
        }
        // Copies everything since the last string up to and including the opening quote; the index
        // is appended after it in place of the contents.
        sOut.append(p + nCopied, i + 1 - nCopied);
        if ((err = Tamb::DecodeUnicodeEscapes(sDecoded, p + i + 1, int(j - i - 1), &scratch)))
        {
            nCopied = i + 1;
            break;
        }
        lua_pushlstring(L, sDecoded.data(), sDecoded.size());
        lua_rawseti(L, nTable, ++nIndex);
        sOut += std::to_string(nIndex);
        // Copying resumes at the closing quote, so it goes out with the next piece, while the scan
        // continues after it.
        nCopied = j;
        i = j + 1;
    }
    sOut.append(p + nCopied, n - nCopied);
    if (err)
    {
        // A failure returns three values: the table with the strings gathered so far, false and
        // the message.
        lua_pushboolean(L, 0);
        lua_pushstring(L, err);
        return 3;
    }
    lua_pushlstring(L, sOut.data(), sOut.size());
    return 2;
}

int l_UnicodeEscapeCharactersToUtf8(lua_State* L)
{
    if (!lua_isstring(L, 1))
    {
        LuaApiCall c(L, "Kesh::l_UnicodeEscapeCharactersToUtf8");
        c.Check(false, "lua_isstring(L, 1)");
        return c.FailText("");
    }
    size_t n = 0;
    const char* p = lua_tolstring(L, 1, &n);
    std::string s;
    // The decoder takes its length as int, so longer text is cut at 2147483647 bytes. A decoding
    // error returns false and the message, not the empty text used for a wrong argument type.
    if (const char* err = Tamb::DecodeUnicodeEscapes(s, p, int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n)))
    {
        lua_pushboolean(L, 0);
        lua_pushstring(L, err);
        return 2;
    }
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int l_WcharToUtf8(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_WcharToUtf8");
    int32_t n = 0;
    if (!c.Exactly(1) || !c.Int(1, n))
        return c.FailText("");
    // Only the low 16 bits count, so 65601 gives "A" just as 65 does.
    const char16_t w[2] = {char16_t(uint16_t(n)), 0};
    // One UTF-16 unit needs at most 3 bytes of UTF-8, so the zero fill still ends the text for
    // lua_pushstring. Code 0 therefore comes out as an empty string.
    char sz[8] = {};
    Utf16ToUtf8(1, w, sz, sz + sizeof(sz));
    lua_pushstring(L, sz);
    return 1;
}

const luaL_Reg s_aTextFunctions[] = {
    {"Encode16", &l_Encode16},
    {"Decode16", &l_Decode16},
    {"Encode64", &l_Encode64},
    {"Decode64", &l_Decode64},
    {"DecodeURI", &l_DecodeURI},
    {"BinaryEscape", &l_BinaryEscape},
    {"StringToLuaCode", &l_StringToLuaCode},
    {"ExtractStrings", &l_ExtractStrings},
    {"UnicodeEscapeCharactersToUtf8", &l_UnicodeEscapeCharactersToUtf8},
    {"WcharToUtf8", &l_WcharToUtf8},
    {nullptr, nullptr},
};

} // namespace

const luaL_Reg* GetUtilTextFunctions()
{
    return s_aTextFunctions;
}

} // namespace Kesh
