/*
 * Writes values from the script stack as script-code text at the end of a pstr. WriteValue chooses
 * the form by type and WriteTable calls it for its entries, so the two recurse together; a
 * __toluacode metamethod or the script function GetFuncSourceString can supply the text instead.
 * They share the destination pstr through its stack index, and a failed entry is undone by cutting
 * the length back. A negative indent means compact text, otherwise entries get their own lines and
 * tabs. The tuple functions write compact text into a new pstr and fill in a checksum header last,
 * because it depends on the finished text.
 */
#include "data/luaCodeWriter.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "data/luaCodeParser.h"
#include "data/luaLibs.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

bool IsReservedWord(const char* s, size_t n)
{
    static const char* const s_Words[] = {"and",  "break", "do",    "else", "elseif", "end",   "false",
                                          "for",  "function", "goto", "if", "in",     "local", "nil",
                                          "not",  "or",    "repeat", "return", "then", "true", "until",
                                          "while"};
    // Lengths are compared first, so memcmp stays within both words.
    for (const char* w : s_Words)
        if (std::strlen(w) == n && std::memcmp(w, s, n) == 0)
            return true;
    return false;
}

// Tells whether a key can be written bare. The ranges are plain ASCII and do not depend on the
// locale; an empty key or a word such as "end" has to be quoted in brackets.
bool IsIdentifier(const char* s, size_t n)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (n == 0 || !letter(s[0]))
        return false;
    for (size_t i = 1; i < n; ++i)
        if (!letter(s[i]) && !(s[i] >= '0' && s[i] <= '9'))
            return false;
    return !IsReservedWord(s, n);
}

void Append(lua_State* L, LuaPStr* p, const char* s)
{
    p->Append(L, s, int64_t(std::strlen(s)));
}

// A line feed and nIndent + 1 tabs.
void AppendLineBreak(lua_State* L, LuaPStr* p, int nIndent)
{
    // One line feed and 63 tabs, from which longer indents are put together: an indent of 70 needs
    // 71 tabs and appends 63, then 8.
    char buf[64];
    std::memset(buf, '\t', sizeof(buf));
    buf[0] = '\n';
    p->Append(L, buf, 1);
    for (int nTabs = nIndent + 1; nTabs > 0;)
    {
        const int n = std::min(nTabs, int(sizeof(buf)) - 1);
        p->Append(L, buf + 1, n);
        nTabs -= n;
    }
}

// Scripts called on the way (__toluacode, GetFuncSourceString) may have shortened the pstr:
// lengths saved before them only ever cut it.
void CutTo(LuaPStr* p, int32_t n)
{
    // The length is never raised, since a script may have removed the bytes up to the saved
    // position.
    if (n < p->m_nLength)
        p->m_nLength = n;
}

int64_t ToInteger(lua_State* L, int nIndex)
{
    // A number without an exact integer value, such as 2.5, fails the conversion and counts as 0.
    int bOk = 0;
    const int64_t v = lua_tointegerx(L, nIndex, &bOk);
    return bOk ? v : 0;
}

// The pstr's bytes as a string or pstr value, or null.
const char* TextOf(lua_State* L, int nIndex, size_t& n)
{
    // Numbers are not accepted as text. The result points into the value itself, so callers that
    // append or run scripts afterwards take a copy.
    if (lua_type(L, nIndex) == LUA_TSTRING)
        return lua_tolstring(L, nIndex, &n);
    if (const LuaPStr* p = lua_topstr(L, nIndex))
    {
        n = size_t(p->m_nLength);
        // A pstr without data gives an empty text, which keeps null for "not a text".
        return p->m_pData ? p->m_pData : "";
    }
    return nullptr;
}

void WriteFunction(lua_State* L, LuaPStr* p, int nValue)
{
    lua_pushglobaltable(L);
    lua_pushstring(L, "GetFuncSourceString");
    // A raw lookup, so a missing global is noticed without running a metamethod on the global
    // table.
    const bool bDefined = lua_rawget(L, -2) == LUA_TFUNCTION;
    lua_pop(L, 2);
    if (bDefined)
    {
        const int nTop = lua_gettop(L);
        LuaPushFunction(L, nullptr, "GetFuncSourceString");
        lua_pushvalue(L, nValue);
        lua_pushstring(L, "");
        if (LuaPCall(L, "GetFuncSourceString", 2, 1) == LUA_OK)
        {
            size_t n = 0;
            if (const char* s = TextOf(L, -1, n))
            {
                // A pstr result may be this very pstr: append from a copy.
                const std::string sText(s, n);
                p->Append(L, sText.data(), int64_t(sText.size()));
                lua_settop(L, nTop);
                return;
            }
        }
        // A failed call or a result that is not text ends up here and gets the empty function
        // below.
        lua_settop(L, nTop);
    }
    Append(L, p, "function() end");
}

// The __toluacode protocol: (value, indent, pstr) -> the pstr.
bool WriteByMetamethod(lua_State* L, int nPStr, int nValue, int nIndent)
{
    const int nTop = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    lua_getmetatable(L, nValue);
    lua_pushstring(L, "__toluacode");
    lua_rawget(L, -2);
    // Removes the metatable from below the function, which leaves handler, function and then the
    // arguments.
    lua_remove(L, -2);
    lua_pushvalue(L, nValue);
    lua_pushinteger(L, nIndent);
    // The metamethod gets the destination itself and appends to it.
    lua_pushvalue(L, nPStr);
    const int nStatus = lua_pcall(L, 3, 1, nTop + 1);
    if (nStatus != LUA_OK)
    {
        // The error value can be of another type, for which lua_tostring may return null.
        const char* szMsg = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "?";
        KESH_LOG(g_LogDebug, "Error %d in __toluacode: %s\n", nStatus, szMsg);
        LuaReportMessage(L, "Failed to execute __toluacode!", 1);
        lua_settop(L, nTop);
        return false;
    }
    // Returning a pstr only signals success; its content is not read here.
    const bool bWritten = lua_topstr(L, -1) != nullptr;
    lua_settop(L, nTop);
    return bWritten;
}

bool HasToLuaCode(lua_State* L, int nValue)
{
    if (!lua_getmetatable(L, nValue))
        return false;
    lua_pushstring(L, "__toluacode");
    // Read raw, so a __toluacode inherited through __index of the metatable does not count.
    const bool b = lua_rawget(L, -2) == LUA_TFUNCTION;
    lua_pop(L, 2);
    return b;
}

// Declared ahead because it and WriteTable call each other. Both stack indices must be absolute,
// as values are pushed on the way.
bool WriteValue(lua_State* L, int nPStr, int nValue, int nIndent, int nDepth);

void WriteTable(lua_State* L, int nPStr, int nTable, int nIndent, bool bArrayOnly, int nDepth)
{
    LuaPStr* p = lua_topstr(L, nPStr);
    const bool bReadable = nIndent >= 0;
    // Compact text keeps the indent at -1 and therefore counts nDepth. The limit also ends the
    // recursion for a table that contains itself, which is cut off with "{}".
    if ((bReadable ? nIndent : nDepth) > nLuaCodeMaxLevel)
    {
        Append(L, p, "{}");
        return;
    }
    // Raises a Lua error if the stack cannot grow. The slots hold the key list, a key, its value
    // and the values pushed while sorting or writing.
    luaL_checkstack(L, 8, "script-code text");
    const int nTop = lua_gettop(L);
    const int nInner = bReadable ? nIndent + 1 : nIndent;
    const int64_t n = int64_t(lua_rawlen(L, nTable));

    Append(L, p, "{");
    // Lets an empty table drop the line break written next.
    const int32_t nAfterBrace = p->m_nLength;
    if (bReadable)
        AppendLineBreak(L, p, nIndent);
    bool bAny = false;
    // Writes the comma and the start of the next line in advance; what is too much after the last
    // entry is removed at the end.
    auto endEntry = [&]() {
        Append(L, p, ",");
        if (bReadable)
            AppendLineBreak(L, p, nIndent);
        bAny = true;
    };

    if (!bArrayOnly)
    {
        // The keys of the hash part, gathered and sorted by the engine's value order.
        lua_createtable(L, 0, 0);
        const int nKeys = lua_gettop(L);
        int64_t nKeyCount = 0;
        lua_pushnil(L);
        while (lua_next(L, nTable))
        {
            // Only the key must remain on top, as lua_next continues from it.
            lua_pop(L, 1);
            if (lua_type(L, -1) == LUA_TNUMBER)
            {
                int bOk = 0;
                const int64_t k = lua_tointegerx(L, -1, &bOk);
                // Keys from 1 to n are written by position further down and would appear twice
                // otherwise.
                if (bOk && k >= 1 && k <= n)
                    continue;
            }
            // The copy goes into the list and the original stays for lua_next.
            lua_pushvalue(L, -1);
            lua_rawseti(L, nKeys, ++nKeyCount);
        }
        // Script values cannot be kept in a vector, so their positions in the key list are sorted
        // instead.
        std::vector<int64_t> order(static_cast<size_t>(nKeyCount));
        for (int64_t i = 0; i < nKeyCount; ++i)
            order[size_t(i)] = i + 1;
        if (nKeyCount > 1)
            std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
                lua_rawgeti(L, nKeys, a);
                lua_rawgeti(L, nKeys, b);
                const bool bLess = LuaValueLess(L, -2, -1);
                lua_pop(L, 2);
                return bLess;
            });
        for (int64_t k : order)
        {
            lua_rawgeti(L, nKeys, k);
            const int nKey = lua_gettop(L);
            // If the value cannot be written, cutting back to here takes the key text away with
            // it.
            const int32_t nEntryStart = p->m_nLength;
            if (WriteLuaCodeKey(L, p, nKey))
            {
                lua_pushvalue(L, nKey);
                lua_rawget(L, nTable);
                if (WriteValue(L, nPStr, lua_gettop(L), nInner, nDepth + 1))
                    endEntry();
                else
                    CutTo(p, nEntryStart);
            }
            lua_settop(L, nKeys);
        }
        lua_settop(L, nTop);
    }

    for (int64_t i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nTable, i);
        // A positional entry must not be left out, or the later ones would move up: 1, a coroutine
        // and 3 become "{1,nil,3}".
        if (!WriteValue(L, nPStr, lua_gettop(L), nInner, nDepth + 1))
            Append(L, p, "nil");
        lua_settop(L, nTop);
        endEntry();
    }

    if (!bAny)
    {
        CutTo(p, nAfterBrace);
        Append(L, p, "}");
        return;
    }
    // Drops the last "," (compact) or the last tab (readable, leaving the brace at the
    // table's own indent).
    if (p->m_nLength > 0)
        --p->m_nLength;
    // Compact text "{a = 1,5," has lost its comma and closes as "{a = 1,5}". Readable text keeps
    // the last comma, which the parser skips.
    Append(L, p, "}");
}

// Returns false when the value has no text form; the caller then writes "nil" or drops the entry.
bool WriteValue(lua_State* L, int nPStr, int nValue, int nIndent, int nDepth)
{
    LuaPStr* p = lua_topstr(L, nPStr);
    const int32_t nStart = p->m_nLength;
    const int t = lua_type(L, nValue);
    switch (t)
    {
    case LUA_TNIL: Append(L, p, "nil"); return true;
    case LUA_TBOOLEAN: Append(L, p, lua_toboolean(L, nValue) ? "true" : "false"); return true;
    case LUA_TNUMBER: p->AppendInt(L, ToInteger(L, nValue)); return true;
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* s = lua_tolstring(L, nValue, &n);
        AppendLuaString(L, p, s, n, LuaQuote::Auto);
        return true;
    }
    case LUA_TFUNCTION: WriteFunction(L, p, nValue); return true;
    case LUA_TTABLE:
    case LUA_TUSERDATA:
        // The metamethod goes before the built-in forms, so a table or pstr that has one is not
        // written in the usual way even if it fails.
        if (HasToLuaCode(L, nValue))
        {
            if (WriteByMetamethod(L, nPStr, nValue, nIndent))
                return true;
            // Removes what the metamethod may have appended before it failed.
            CutTo(p, nStart);
            return false;
        }
        if (t == LUA_TTABLE)
        {
            WriteTable(L, nPStr, nValue, nIndent, false, nDepth);
            return true;
        }
        if (const LuaPStr* pValue = lua_topstr(L, nValue))
        {
            // May be the destination itself: escape from a copy.
            const std::string sCopy(pValue->m_pData ? pValue->m_pData : "", size_t(pValue->m_nLength));
            AppendLuaString(L, p, sCopy.data(), sCopy.size(), LuaQuote::Auto);
            return true;
        }
        return false;
    default: return false;
    }
}

// A number is used as the indent, a single space asks for compact text, and anything else starts
// readable text at indent 0.
int IndentArg(lua_State* L, int nIndex)
{
    if (lua_type(L, nIndex) == LUA_TNUMBER)
        return int(ToInteger(L, nIndex));
    size_t n = 0;
    if (lua_type(L, nIndex) == LUA_TSTRING)
    {
        const char* s = lua_tolstring(L, nIndex, &n);
        if (n == 1 && s[0] == ' ')
            return -1;
    }
    return 0;
}

int TupleToLuaCode(lua_State* L, bool bChecksum)
{
    const int nArgs = lua_gettop(L);
    // Without arguments the result is a plain empty string, not a pstr, and gets no header.
    if (nArgs == 0)
    {
        lua_pushstring(L, "");
        return 1;
    }
    LuaPStr* p = LuaPushNewPStr(L, nullptr, 0, 8192, false);
    const int nPStr = lua_gettop(L);
    // Six bytes keep the place, since the hash can be computed only when the text behind them is
    // complete.
    if (bChecksum)
        p->Append(L, "\0\0\0\0\0\0", int64_t(nChecksumHeaderSize));
    for (int i = 1; i <= nArgs; ++i)
    {
        if (!WriteValue(L, nPStr, i, -1, 0))
            Append(L, p, "nil");
        if (i < nArgs)
            Append(L, p, ",");
    }
    if (bChecksum)
    {
        // A __toluacode may have cut this pstr below its header: the header gets its room back.
        if (p->m_nLength < int32_t(nChecksumHeaderSize))
        {
            p->m_nLength = 0;
            p->Append(L, "\0\0\0\0\0\0", int64_t(nChecksumHeaderSize));
        }
        // The hash covers the bytes after the header only, the same range that TestChecksumHeader
        // checks.
        if (p->m_nLength >= int32_t(nChecksumHeaderSize))
            WriteChecksumHeader(p->m_pData, p->m_pData + nChecksumHeaderSize, size_t(p->m_nLength) - nChecksumHeaderSize);
    }
    p->Realloc(L, p->m_nLength);
    lua_settop(L, nPStr);
    return 1;
}

} // namespace

// s must not point into p itself, because p may be appended to while s is still being read; the
// callers here pass a copy or a script string.
void AppendLuaString(lua_State* L, LuaPStr* p, const char* s, size_t n, LuaQuote quote)
{
    char cQuote = quote == LuaQuote::Single ? '\'' : '"';
    // The first quote in the text decides, and the other kind is used outside: it's becomes "it's"
    // without an escape. A text without quotes gets double ones.
    if (quote == LuaQuote::Auto)
        for (size_t i = 0; i < n; ++i)
            if (s[i] == '"' || s[i] == '\'')
            {
                cQuote = s[i] == '"' ? '\'' : '"';
                break;
            }
    // Escaped through a stack buffer appended whenever it fills.
    char buf[32 * 1024];
    size_t nUsed = 0;
    auto put = [&](const char* pBytes, size_t nBytes) {
        // Flushes before copying, so a piece must fit the whole buffer; the loops below limit
        // their chunks for this.
        if (nUsed + nBytes > sizeof(buf))
        {
            p->Append(L, buf, int64_t(nUsed));
            nUsed = 0;
        }
        std::memcpy(buf + nUsed, pBytes, nBytes);
        nUsed += nBytes;
    };
    put(&cQuote, 1);
    size_t nRun = 0; // plain bytes not yet copied
    for (size_t i = 0; i < n; ++i)
    {
        const char c = s[i];
        const char* szEscape = nullptr;
        // Declared inside the loop body, so it lives until the put call that reads it through
        // szEscape.
        char szQuote[3] = {'\\', cQuote, 0};
        switch (c)
        {
        // Three digits are written so that a digit after it is not drawn into the escape: a zero
        // byte and "7" become "\0007" and read back as the same two bytes.
        case '\0': szEscape = "\\000"; break;
        case '\n': szEscape = "\\n"; break;
        case '\r': szEscape = "\\r"; break;
        case '\x1a': szEscape = "\\026"; break;
        case '\\': szEscape = "\\\\"; break;
        default:
            if (c == cQuote)
                szEscape = szQuote;
            break;
        }
        if (!szEscape)
        {
            ++nRun;
            continue;
        }
        // Copies the plain bytes gathered before this escape in one go and brings nRun back to
        // zero.
        for (const char* r = s + i - nRun; nRun;)
        {
            const size_t nChunk = std::min(nRun, sizeof(buf) - 8);
            put(r, nChunk);
            r += nChunk;
            nRun -= nChunk;
        }
        put(szEscape, std::strlen(szEscape));
    }
    // The plain bytes after the last escape are still waiting.
    for (const char* r = s + n - nRun; nRun;)
    {
        const size_t nChunk = std::min(nRun, sizeof(buf) - 8);
        put(r, nChunk);
        r += nChunk;
        nRun -= nChunk;
    }
    put(&cQuote, 1);
    p->Append(L, buf, int64_t(nUsed));
}

// Returns false for other key types without having written anything, so WriteTable can pass over
// the entry.
bool WriteLuaCodeKey(lua_State* L, LuaPStr* p, int nKey)
{
    switch (lua_type(L, nKey))
    {
    case LUA_TBOOLEAN: Append(L, p, lua_toboolean(L, nKey) ? "[true] = " : "[false] = "); return true;
    case LUA_TNUMBER:
        Append(L, p, "[");
        p->AppendInt(L, ToInteger(L, nKey));
        Append(L, p, "] = ");
        return true;
    case LUA_TSTRING:
    {
        size_t n = 0;
        const char* s = lua_tolstring(L, nKey, &n);
        // A key such as a b fails this test and is written as ["a b"].
        if (IsIdentifier(s, n))
        {
            p->Append(L, s, int64_t(n));
            Append(L, p, " = ");
        }
        else
        {
            Append(L, p, "[");
            AppendLuaString(L, p, s, n, LuaQuote::Auto);
            Append(L, p, "] = ");
        }
        return true;
    }
    default: return false;
    }
}

bool ValueToLuaCode(lua_State* L, int nPStr, int nValue, int nIndent)
{
    // Relative indices would point elsewhere after the first push, so they are made absolute here.
    return WriteValue(L, lua_absindex(L, nPStr), lua_absindex(L, nValue), nIndent, 0);
}

void TableToLuaCode(lua_State* L, int nPStr, int nTable, int nIndent, bool bArrayOnly)
{
    WriteTable(L, lua_absindex(L, nPStr), lua_absindex(L, nTable), nIndent, bArrayOnly, 0);
}

int l_TupleToLuaCodePStr(lua_State* L)
{
    return TupleToLuaCode(L, false);
}

int l_TupleToLuaCodeChecksumPStr(lua_State* L)
{
    return TupleToLuaCode(L, true);
}

int lua_PStrStringToLuaCode(lua_State* L)
{
    LuaPStr* p = lua_topstr(L, 1);
    if (!p)
    {
        LuaReportError(L, "Kesh::lua_PStrStringToLuaCode", "pStr", 1);
        lua_pushnil(L);
        return 1;
    }
    size_t n = 0;
    const char* s = TextOf(L, 2, n);
    std::string sCopy(s ? s : "", s ? n : 0); // s may be this pstr's own bytes
    // The third argument chooses the quotes: true gives single ones, "auto" lets the text decide,
    // and anything else keeps double ones.
    LuaQuote quote = LuaQuote::Double;
    if (lua_type(L, 3) == LUA_TBOOLEAN && lua_toboolean(L, 3))
        quote = LuaQuote::Single;
    else if (lua_type(L, 3) == LUA_TSTRING && std::strcmp(lua_tostring(L, 3), "auto") == 0)
        quote = LuaQuote::Auto;
    AppendLuaString(L, p, sCopy.data(), sCopy.size(), quote);
    // Returns the pstr itself, so calls can be chained.
    lua_pushvalue(L, 1);
    return 1;
}

int lua_PStrValueToLuaCode(lua_State* L)
{
    if (!lua_topstr(L, 1))
    {
        LuaReportError(L, "Kesh::lua_PStrValueToLuaCode", "lua_topstr(L, 1)", 1);
        lua_pushnil(L);
        return 1;
    }
    // Missing arguments become nil and extra ones go, so positions 1 to 3 exist.
    lua_settop(L, 3);
    // A value without a text form gives no result at all, rather than nil.
    if (!WriteValue(L, 1, 2, IndentArg(L, 3), 0))
        return 0;
    lua_pushvalue(L, 1);
    return 1;
}

int lua_PStrTableToLuaCode(lua_State* L)
{
    if (!lua_topstr(L, 1))
    {
        LuaReportError(L, "Kesh::lua_PStrTableToLuaCode", "lua_topstr(L, 1)", 1);
        lua_pushnil(L);
        return 1;
    }
    if (lua_type(L, 2) != LUA_TTABLE)
    {
        LuaReportError(L, "Kesh::lua_PStrTableToLuaCode", "lua_type(L, 2) == LUA_TTABLE", 1);
        lua_pushnil(L);
        return 1;
    }
    lua_settop(L, 4);
    // Goes straight to WriteTable, so a __toluacode of the outer table is not asked; those of its
    // entries are.
    WriteTable(L, 1, 2, IndentArg(L, 3), lua_toboolean(L, 4) != 0, 0);
    lua_pushvalue(L, 1);
    return 1;
}

} // namespace Kesh
