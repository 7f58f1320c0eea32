/*
 * Turns script-code text into values on the Lua stack in one forward pass and checks the optional
 * header in front of it. The two script functions at the end strip the header with
 * TestChecksumHeader and pass the rest to LuaCodeParser::Parse, which pushes a nil and runs a
 * Parser above it. The Parser looks at one character at a time, pushes a key or value and files it
 * into the innermost open table; its vector of levels mirrors the unfinished tables on the stack.
 * An error is kept as a message and an offset, and Parse then replaces everything pushed by one
 * text.
 */
#include "data/luaCodeParser.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/tbXXHash.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaState.h"

namespace Kesh {

namespace {

const char szBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const szStackError = "cannot ensure that the stack will be big enough";
constexpr int nMaxNesting = 255;

// ccOther is zero, so bytes that MakeClasses does not set, such as punctuation and bytes above
// 127, fall into it.
enum CharClass : uint8_t
{
    ccOther,
    ccLetter, // letters and underscore
    ccDigit,
    ccSign,
    ccBlank,
    ccQuote,
};

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> a{};
    for (int c = 'a'; c <= 'z'; ++c)
        a[size_t(c)] = ccLetter;
    for (int c = 'A'; c <= 'Z'; ++c)
        a[size_t(c)] = ccLetter;
    a['_'] = ccLetter;
    for (int c = '0'; c <= '9'; ++c)
        a[size_t(c)] = ccDigit;
    a['+'] = a['-'] = ccSign;
    a[' '] = a['\t'] = a['\r'] = a['\n'] = ccBlank;
    a['"'] = a['\''] = ccQuote;
    return a;
}
constexpr std::array<uint8_t, 256> s_Classes = MakeClasses();

uint8_t ClassOf(char c)
{
    // The cast matters where char is signed: a byte such as 0xE4 would otherwise give a negative
    // index.
    return s_Classes[uint8_t(c)];
}

// Digits count here because a word may contain them after its first character; Run treats a
// leading digit as a number before it gets to words.
bool IsWordChar(char c)
{
    const uint8_t k = ClassOf(c);
    return k == ccLetter || k == ccDigit;
}

// The values are the positions in s_Keywords, since FindKeyword casts its index to this type. A
// new keyword must go into both lists at the same sorted place.
enum Keyword
{
    kwNone = -1,
    kwInvalidPos,
    kwRGB,
    kwRGBA,
    kwBox,
    kwFalse,
    kwNil,
    kwPoint,
    kwTrue,
};

// Sorted for the binary search (byte order: capitals first).
const char* const s_Keywords[] = {"InvalidPos", "RGB", "RGBA", "box", "false", "nil", "point", "true"};

// Binary search that returns the matching index as a Keyword. For "RGB" it tries "false" (index
// 4), then "RGBA" (2), then "RGB" (1) and returns kwRGB.
Keyword FindKeyword(const char* p, size_t n)
{
    size_t lo = 0, hi = std::size(s_Keywords);
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        const char* k = s_Keywords[mid];
        const size_t nk = std::strlen(k);
        int c = std::memcmp(p, k, std::min(n, nk));
        // The common prefix is equal, so the shorter word sorts first. This keeps "RGB" apart from
        // "RGBA".
        if (c == 0)
            c = n < nk ? -1 : n > nk ? 1 : 0;
        if (c == 0)
            return Keyword(mid);
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return kwNone;
}

// State of one run over one text. It keeps pointers into the text and does not copy it, so the
// text must stay in place until Run returns.
class Parser
{
public:
    Parser(lua_State* pState, const char* pText, size_t nLength)
        : L(pState), m_pBegin(pText), m_pEnd(pText + nLength), m_p(pText)
    {
        m_Levels.reserve(16);
        // The top level is an entry of its own, so m_Levels.back() is valid even when no table is
        // open.
        m_Levels.push_back(Level{0, 0, false});
    }

    // Pushes the values; true on success, else m_szError is set (the caller clears the stack).
    bool Run();

    // Points at a string literal, so nothing has to be freed.
    const char* m_szError = nullptr;
    size_t m_nErrorOffset = 0;
    // Set when the stack could not grow; Parse then gives the message without an offset.
    bool m_bStackError = false;
    int m_nResults = 0;

private:
    struct Level
    {
        // An absolute index, which stays right while keys and values are pushed above the table.
        int nTable;        // stack index of the table (0 at the top level)
        // Raised before use, so the first positional value gets index 1.
        int64_t nCounter;  // the last positional index used
        bool bKeyWaiting;  // a key stands on the stack above the table
    };

    // Returns false so that callers can report and leave in one statement. The offset counts from
    // the text given to the constructor, so a header stripped earlier is not included.
    bool Error(const char* szMessage, const char* pAt)
    {
        m_szError = szMessage;
        m_nErrorOffset = size_t(pAt - m_pBegin);
        return false;
    }
    // Asks for n more stack slots before a push. lua_checkstack reports failure by its result,
    // which lets the parser end with a normal error text.
    bool Room(int n)
    {
        if (lua_checkstack(L, n))
            return true;
        m_bStackError = true;
        m_szError = szStackError;
        return false;
    }
    void SkipBlanks()
    {
        while (m_p < m_pEnd && ClassOf(*m_p) == ccBlank)
            ++m_p;
    }
    int Depth() const { return int(m_Levels.size()) - 1; }

    bool ReadNumber(int64_t& v);
    bool ReadString(const char* pStart);
    bool ReadArgs(int nCount, int64_t* pOut, const char*& szError);
    bool ReadConstructor(Keyword kw, const char* pStart);
    bool StoreValue();
    bool CheckComma();

    lua_State* L;
    const char* m_pBegin;
    const char* m_pEnd;
    const char* m_p;
    std::vector<Level> m_Levels;
    // True from "[" until the "=" after the matching "]".
    bool m_bInBrackets = false;
    // True once a usable key from the current brackets stands on the stack.
    bool m_bBracketKey = false;
    // Kept as a member so that its memory is reused from one escaped literal to the next.
    std::string m_Unescaped;
};

// An optional "+", an optional "-", then digits; wraps at 64 bits.
bool Parser::ReadNumber(int64_t& v)
{
    // The order of the signs is fixed: "+-5" gives -5, while "-+5" is refused.
    if (m_p < m_pEnd && *m_p == '+')
        ++m_p;
    bool bNegative = false;
    if (m_p < m_pEnd && *m_p == '-')
    {
        bNegative = true;
        ++m_p;
    }
    // On failure m_p may already be past a sign; a caller that wants to try again has to restore
    // it.
    if (m_p >= m_pEnd || ClassOf(*m_p) != ccDigit)
        return false;
    // Unsigned arithmetic makes the wrap at 64 bits well defined.
    uint64_t u = 0;
    while (m_p < m_pEnd && ClassOf(*m_p) == ccDigit)
        u = u * 10 + uint64_t(*m_p++ - '0');
    // Negating while still unsigned lets -9223372036854775808 come out exactly, although its
    // positive counterpart does not fit int64_t.
    v = int64_t(bNegative ? 0 - u : u);
    return true;
}

// A quoted literal at m_p; pushes the string.
bool Parser::ReadString(const char* pStart)
{
    // Only the same quote character closes the literal; the other kind is plain text inside it.
    const char cQuote = *m_p++;
    const char* pBody = m_p;
    bool bEscapes = false;
    // The first pass only finds the end and notes whether a backslash occurs, so a literal without
    // escapes is pushed directly from the text.
    for (;;)
    {
        if (m_p >= m_pEnd)
            return Error("eof reached while literal end expected", pStart);
        if (*m_p == '\\')
        {
            bEscapes = true;
            // A backslash as the last character of the text has no partner; skipping two would
            // move m_p past the end.
            if (m_pEnd - m_p < 2)
                return Error("eof reached while literal end expected", pStart);
            m_p += 2; // the escaped character cannot close the literal
            continue;
        }
        if (*m_p == cQuote)
            break;
        ++m_p;
    }
    // The body stops before the closing quote and m_p moves behind it.
    const char* pBodyEnd = m_p++;
    if (!Room(2))
        return false;
    if (!bEscapes)
    {
        lua_pushlstring(L, pBody, size_t(pBodyEnd - pBody));
        return true;
    }
    m_Unescaped.clear();
    for (const char* s = pBody; s < pBodyEnd; ++s)
    {
        if (*s != '\\')
        {
            m_Unescaped.push_back(*s);
            continue;
        }
        if (s + 1 >= pBodyEnd)
            break; // a backslash at the very end is dropped
        const char c = s[1];
        // A decimal escape needs three digits inside the body. "\065" gives 65, the letter A;
        // "\300" is cut to its low 8 bits and gives 44, a comma.
        if (pBodyEnd - s > 3 && ClassOf(c) == ccDigit && ClassOf(s[2]) == ccDigit && ClassOf(s[3]) == ccDigit)
        {
            m_Unescaped.push_back(char(((c - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0')) & 0xFF));
            // The step of the loop adds the fourth character.
            s += 3;
            continue;
        }
        switch (c)
        {
        case '"':
        case '\'':
        case '\\': m_Unescaped.push_back(c); break;
        case 'n': m_Unescaped.push_back('\n'); break;
        case 'r': m_Unescaped.push_back('\r'); break;
        case 't': m_Unescaped.push_back('\t'); break;
        default: break; // the backslash and the character after it are dropped
        }
        // Together with the step of the loop this passes the backslash and the character after it.
        ++s;
    }
    lua_pushlstring(L, m_Unescaped.data(), m_Unescaped.size());
    return true;
}

// "(" n1 "," n2 ... ")" with blanks anywhere; szError tells what went wrong.
bool Parser::ReadArgs(int nCount, int64_t* pOut, const char*& szError)
{
    // m_p advances even when the list turns out to be wrong, and pOut may then be partly filled.
    SkipBlanks();
    if (m_p >= m_pEnd || *m_p != '(')
    {
        // A marker rather than a message: the box and RGB cases test for it and report "unknown
        // symbol" instead.
        szError = "(";
        return false;
    }
    ++m_p;
    for (int i = 0; i < nCount; ++i)
    {
        SkipBlanks();
        if (!ReadNumber(pOut[i]))
        {
            szError = "expecting number";
            return false;
        }
        SkipBlanks();
        if (i + 1 < nCount)
        {
            if (m_p >= m_pEnd || *m_p != ',')
            {
                szError = "expects comma";
                return false;
            }
            ++m_p;
        }
    }
    // A surplus argument ends here too: after the third number of "RGB(1,2,3,4)" a comma stands
    // where ")" is needed.
    if (m_p >= m_pEnd || *m_p != ')')
    {
        szError = "expecting number";
        return false;
    }
    ++m_p;
    return true;
}

// Run has already read the keyword, so m_p stands behind it. On success exactly one value has been
// pushed; errors mostly point at pStart, the first letter of the keyword.
bool Parser::ReadConstructor(Keyword kw, const char* pStart)
{
    int64_t a[4] = {};
    const char* szError = nullptr;
    if (!Room(2))
        return false;
    switch (kw)
    {
    case kwPoint:
    {
        // Remembers the place before "(" for a second attempt. With "point(5, 7)" the three-number
        // read fails at ")", m_p goes back and the two-number read succeeds.
        const char* pArgs = m_p;
        if (ReadArgs(3, a, szError))
        {
            LuaNewPoint(L, Tamb::Point(int32_t(a[0]), int32_t(a[1]), int32_t(a[2])));
            return true;
        }
        m_p = pArgs;
        if (ReadArgs(2, a, szError))
        {
            LuaNewPoint(L, Tamb::Point(int32_t(a[0]), int32_t(a[1])));
            return true;
        }
        return Error("Could not read point arguments", pStart);
    }
    case kwBox:
    {
        if (!ReadArgs(4, a, szError))
            return Error(szError[0] == '(' ? "unknown symbol" : "Could not read box arguments", pStart);
        // The corners may come in any order: box(10, 0, 2, 5) becomes the box from (2, 0) to (10,
        // 5).
        const int32_t x1 = int32_t(a[0]), y1 = int32_t(a[1]), x2 = int32_t(a[2]), y2 = int32_t(a[3]);
        LuaNewBox(L, Tamb::Box(Tamb::Point(std::min(x1, x2), std::min(y1, y2)), Tamb::Point(std::max(x1, x2), std::max(y1, y2))));
        return true;
    }
    case kwRGB:
    case kwRGBA:
    {
        const int n = kw == kwRGB ? 3 : 4;
        if (!ReadArgs(n, a, szError))
            return Error(szError[0] == '(' ? "unknown symbol" : szError, szError[0] == '(' ? pStart : m_p);
        // A value above 255 would spill into the neighbouring byte when the four are packed below.
        for (int i = 0; i < n; ++i)
            if (int32_t(a[i]) < 0 || int32_t(a[i]) > 255)
                return Error("expects number between 0 and 255", pStart);
        const uint32_t uAlpha = kw == kwRGB ? 255u : uint32_t(a[3]);
        // The first argument goes to bits 16 to 23, the third to the lowest byte and alpha to the
        // top. RGB(1, 2, 3) gives 0xFF010203, pushed as a positive number because the packing is
        // done unsigned.
        lua_pushinteger(L, int64_t(uAlpha << 24 | uint32_t(a[0]) << 16 | uint32_t(a[1]) << 8 | uint32_t(a[2])));
        return true;
    }
    case kwInvalidPos:
        SkipBlanks();
        if (m_p < m_pEnd && *m_p == '(')
        {
            ++m_p;
            SkipBlanks();
            if (m_p < m_pEnd && *m_p == ')')
            {
                ++m_p;
                LuaNewPoint(L, ptInvalidPos);
                return true;
            }
        }
        // Reached when either parenthesis is missing or something stands between them.
        return Error("Could not read InvalidPos", pStart);
    default: return Error("unknown symbol", pStart);
    }
}

// The value on top of the stack goes where the table entries rule says.
bool Parser::StoreValue()
{
    Level& lvl = m_Levels.back();
    // At the top level the value simply stays on the stack as one of the results.
    if (Depth() == 0)
    {
        ++m_nResults;
        return true;
    }
    if (lvl.bKeyWaiting)
    {
        // The key was pushed before the value, so the two are in the order lua_rawset expects; it
        // pops both.
        lua_rawset(L, lvl.nTable);
        lvl.bKeyWaiting = false;
    }
    else
        lua_rawseti(L, lvl.nTable, ++lvl.nCounter);
    return true;
}

// After a value or "}" outside brackets: ",", "}" or the end must follow.
bool Parser::CheckComma()
{
    SkipBlanks();
    // Nothing but blanks is consumed; Run handles the character found. A "}" with no open table
    // passes here and Run then rejects it.
    if (m_bInBrackets || m_p >= m_pEnd || *m_p == ',' || *m_p == '}')
        return true;
    return Error("expects comma", m_p + 1);
}

// Each turn handles one token, and m_p stands on a non-blank character or at the end when a turn
// begins; that is why the branches skip blanks before they continue.
bool Parser::Run()
{
    SkipBlanks();
    while (m_p < m_pEnd)
    {
        const char* pStart = m_p;
        const char c = *m_p;
        // Refers into the vector, so it must not be used after the push_back or pop_back below;
        // those branches start the next turn without touching it again.
        Level& lvl = m_Levels.back();
        switch (c)
        {
        // A comma only separates. Repeated or trailing commas add no entry and do not move the
        // positional counter, so "{1,,2}" has two entries.
        case ',':
            if (m_bInBrackets)
                return Error("Missing identifier", pStart);
            if (lvl.bKeyWaiting)
                return Error("identifier without value found", pStart);
            ++m_p;
            SkipBlanks();
            continue;
        case '[':
            if (Depth() == 0)
                return Error("identifier declaration found outside table", pStart);
            if (m_bInBrackets)
                return Error("Identifiers require just a single opening bracket", pStart);
            if (lvl.bKeyWaiting)
                return Error("identifier without value found", pStart);
            m_bInBrackets = true;
            m_bBracketKey = false;
            ++m_p;
            SkipBlanks();
            continue;
        case ']':
            if (!m_bInBrackets)
                return Error("Missing opening bracket '['", pStart);
            // Brackets that are empty or held only ignored values have left no key on the stack.
            if (!m_bBracketKey)
                return Error("Missing identifier", pStart);
            ++m_p;
            SkipBlanks();
            if (m_p >= m_pEnd || *m_p != '=')
                return Error("assignment sign '=' expected after identifier", m_p);
            ++m_p;
            m_bInBrackets = false;
            // The key stays on the stack; the next value finds it through this flag.
            lvl.bKeyWaiting = true;
            SkipBlanks();
            continue;
        case '{':
            if (m_bInBrackets)
                return Error("Missing identifier", pStart);
            if (Depth() >= nMaxNesting)
                return Error("maximal nested tables number exceeded", pStart);
            if (!Room(4))
                return false;
            // A table without a name gets its index pushed below it as a key. The closing brace
            // can then store named and positional tables alike with one lua_rawset.
            if (Depth() > 0 && !lvl.bKeyWaiting)
                lua_pushinteger(L, ++lvl.nCounter);
            // The key now belongs to the table being opened and waits below it on the stack.
            lvl.bKeyWaiting = false;
            lua_createtable(L, 0, 0);
            m_Levels.push_back(Level{lua_gettop(L), 0, false});
            ++m_p;
            SkipBlanks();
            continue;
        case '}':
        {
            if (m_bInBrackets)
                return Error("Missing identifier", pStart);
            if (Depth() == 0)
                return Error("table end without begin found", pStart);
            if (lvl.bKeyWaiting)
                return Error("identifier without value found", pStart);
            // Popped first, so that Depth() and back() below speak of the enclosing level.
            m_Levels.pop_back();
            ++m_p;
            // A finished top-level table remains on the stack and counts as a result.
            if (Depth() == 0)
                ++m_nResults;
            else
                lua_rawset(L, m_Levels.back().nTable); // the key below the finished table
            if (!CheckComma())
                return false;
            continue;
        }
        default: break;
        }

        // Values and names.
        const uint8_t k = ClassOf(c);
        // Cleared only for a name used as a key, which must not be stored as a value.
        bool bValue = true;
        if (k == ccQuote)
        {
            if (!ReadString(pStart))
                return false;
        }
        else if (k == ccDigit || k == ccSign)
        {
            // Only whole numbers are read. Outside brackets "1.5" yields 1, and CheckComma then
            // stops at the dot.
            int64_t v = 0;
            if (!ReadNumber(v))
                return Error("bad syntax, expecting number", pStart);
            if (!Room(2))
                return false;
            lua_pushinteger(L, v);
        }
        else if (k == ccLetter)
        {
            const char* pWord = m_p;
            while (m_p < m_pEnd && IsWordChar(*m_p))
                ++m_p;
            // Keywords are looked up before names, so a word from the list is not taken as a bare
            // key.
            const Keyword kw = FindKeyword(pWord, size_t(m_p - pWord));
            if (!Room(2))
                return false;
            switch (kw)
            {
            case kwTrue: lua_pushboolean(L, 1); break;
            case kwFalse: lua_pushboolean(L, 0); break;
            case kwNil: lua_pushnil(L); break;
            case kwNone:
            {
                // A name: the key of the value after "=".
                const char* pNameEnd = m_p;
                SkipBlanks();
                // Tested before the other conditions, so an unknown word without "=" gets this
                // message wherever it stands.
                if (m_p >= m_pEnd || *m_p != '=')
                    return Error("assignment sign '=' expected after identifier", m_p);
                if (m_bInBrackets)
                    return Error("Missing identifier", pStart);
                if (Depth() == 0)
                    return Error("identifier declaration found outside table", pStart);
                if (lvl.bKeyWaiting)
                    return Error("identifier without value found", pStart);
                ++m_p;
                lua_pushlstring(L, pWord, size_t(pNameEnd - pWord));
                // The name on the stack now plays the same part as a key read in brackets.
                lvl.bKeyWaiting = true;
                bValue = false;
                break;
            }
            default:
                if (!ReadConstructor(kw, pStart))
                    return false;
                break;
            }
        }
        else
            return Error("unknown symbol", pStart);

        if (!bValue)
        {
            SkipBlanks();
            continue;
        }
        if (m_bInBrackets)
        {
            // Only a number or a non-empty string names an entry; other values are ignored.
            const int t = lua_type(L, -1);
            const bool bKey = (t == LUA_TNUMBER) || (t == LUA_TSTRING && lua_rawlen(L, -1) > 0);
            if (!bKey)
                lua_pop(L, 1);
            else
            {
                // A later key replaces an earlier one in the same brackets; removing the older
                // keeps just one key below the coming value.
                if (m_bBracketKey)
                    lua_remove(L, -2);
                m_bBracketKey = true;
            }
            SkipBlanks();
            continue;
        }
        if (!CheckComma() || !StoreValue())
            return false;
    }
    // This covers unfinished brackets and keys without a value as well, since both can only occur
    // inside an open table.
    if (Depth() > 0)
        return Error("'end of file while expecting closing bracket", m_p);
    return true;
}

} // namespace

// Builds the header anew from the text behind it and compares all six bytes, mark included.
bool TestChecksumHeader(const char*& pText, size_t& nLength)
{
    if (nLength == 0 || uint8_t(pText[0]) != uChecksumHeaderMark)
        return true;
    // A bare header without text also fails here, and the caller's pointer and length stay as they
    // were.
    if (nLength <= nChecksumHeaderSize)
        return false;
    char szExpected[nChecksumHeaderSize];
    WriteChecksumHeader(szExpected, pText + nChecksumHeaderSize, nLength - nChecksumHeaderSize);
    const bool bMatch = std::memcmp(szExpected, pText, nChecksumHeaderSize) == 0;
    pText += nChecksumHeaderSize;
    nLength -= nChecksumHeaderSize;
    return bMatch;
}

void WriteChecksumHeader(char* pDst, const char* pText, size_t nLength)
{
    const uint32_t h = pText ? Tamb::XXHash32(pText, nLength) : 0;
    pDst[0] = char(uChecksumHeaderMark);
    // Five characters of 6 bits hold the low 30 bits of the hash, lowest first; the top two bits
    // are left out. A hash of 65 would give "BBAAA".
    for (int k = 0; k < 5; ++k)
        pDst[1 + k] = szBase64Alphabet[(h >> (6 * k)) & 63];
}

int LuaCodeParser::Parse(lua_State* L, const char* pText, size_t nLength, bool* pbOk)
{
    const int nBase = lua_gettop(L);
    bool bOk = false;
    // One slot for the leading nil and one to spare; after a failure the error text uses this room
    // again.
    if (lua_checkstack(L, 2))
    {
        // Stands first so that a script can tell success, a nil, from an error, a text, by the
        // first result.
        lua_pushnil(L);
        Parser parser(L, pText, nLength);
        bOk = parser.Run();
        if (!bOk)
        {
            // Drops the nil, finished values and half-built tables together.
            lua_settop(L, nBase);
            if (parser.m_bStackError)
                lua_pushstring(L, szStackError);
            else
                lua_pushfstring(L, "%s, At char: %d", parser.m_szError, int(parser.m_nErrorOffset));
        }
    }
    else
        lua_pushstring(L, szStackError);
    // The count alone is ambiguous: an empty text succeeds with just the nil and returns 1, the
    // same as an error.
    if (pbOk)
        *pbOk = bOk;
    return lua_gettop(L) - nBase;
}

int l_LuaCodeToTupleFast(lua_State* L)
{
    const char* p = nullptr;
    size_t n = 0;
    std::string sCopy;
    // The type test keeps numbers out, which lua_tolstring would convert in place. The string is
    // read without a copy because it stays on the stack as an argument.
    if (lua_type(L, 1) == LUA_TSTRING)
        p = lua_tolstring(L, 1, &n);
    else if (const LuaPStr* ps = lua_topstr(L, 1))
    {
        if (!ps->m_pData)
            return 0;
        // Finalizers run while the parser allocates and may change or free a pstr: the text
        // is read from a copy that no script reaches.
        sCopy.assign(ps->m_pData, size_t(ps->m_nLength));
        p = sCopy.data();
        n = sCopy.size();
    }
    if (!p)
        return 0;
    // On a match p and n already describe the text behind the header.
    if (!TestChecksumHeader(p, n))
    {
        lua_pushstring(L, "checksum");
        return 1;
    }
    return LuaCodeParser::Parse(L, p, n);
}

// Parses the text line by line, calls the function with the values of a line and gathers what it
// returns in a table.
int lua_PStrParseTuples(lua_State* L)
{
    if (lua_gettop(L) != 2)
    {
        LuaReportError(L, "Kesh::lua_PStrParseTuples", "nargs == 2", 1);
        lua_pushstring(L, "params");
        return 1;
    }
    if (!lua_isfunction(L, 2))
    {
        LuaReportError(L, "Kesh::lua_PStrParseTuples", "lua_isfunction(L, 2)", 1);
        lua_pushstring(L, "params");
        return 1;
    }
    const LuaPStr* ps = lua_topstr(L, 1);
    if (!ps || !ps->m_pData)
    {
        lua_pushnil(L);
        return 1;
    }
    // The callback may change or free the pstr: parse a copy.
    const std::string sText(ps->m_pData, size_t(ps->m_nLength));
    lua_createtable(L, 0, 0);
    // The table stays at this index; the stack is cut back to it before the next line, apart from
    // the checksum case, where lua_rawseti has already popped its text.
    const int nResult = lua_gettop(L);
    lua_Integer nIndex = 1;
    const char* p = sText.data();
    const char* const pEnd = p + sText.size();
    while (p < pEnd)
    {
        const char* pLine = p;
        while (p < pEnd && *p != '\n' && *p != '\r')
            ++p;
        const char* pLineEnd = p;
        if (p < pEnd)
        {
            const char cBreak = *p++;
            // Two different break characters count as one break, so "\r\n" ends one line, while
            // "\n\n" leaves an empty line between.
            if (p < pEnd && (*p == '\n' || *p == '\r') && *p != cBreak)
                ++p;
        }
        size_t nLine = size_t(pLineEnd - pLine);
        // A line may carry its own header; pLine and nLine are moved past it.
        if (!TestChecksumHeader(pLine, nLine))
        {
            lua_pushstring(L, "checksum");
            lua_rawseti(L, nResult, nIndex++);
            continue;
        }
        // The handler goes below the function, where lua_pcall can find it by index. Parse adds
        // its nil and values above the function.
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
        lua_pushvalue(L, 2);
        const int nHandler = nResult + 1;
        bool bOk = false;
        const int n = LuaCodeParser::Parse(L, pLine, nLine, &bOk);
        if (!bOk)
        {
            // [handler, function, error]
            lua_rawseti(L, nResult, nIndex++);
            lua_settop(L, nResult);
            continue;
        }
        if (n == 1)
        {
            // Empty lines use up an index, so later results keep their distance.
            ++nIndex; // no values: a hole
            lua_settop(L, nResult);
            continue;
        }
        // Closes the gap, so that the function is followed directly by its n - 1 arguments.
        lua_remove(L, nHandler + 2); // the leading nil
        if (lua_pcall(L, n - 1, 1, nHandler) == LUA_OK)
        {
            // Other result types and failed calls store nothing and leave nIndex alone, so the
            // next result takes that slot.
            const int t = lua_type(L, -1);
            if (t == LUA_TNUMBER || t == LUA_TSTRING)
            {
                lua_pushvalue(L, -1);
                lua_rawseti(L, nResult, nIndex++);
            }
        }
        lua_settop(L, nResult);
    }
    // No index was used, so nil is returned from above the empty table. A text of empty lines only
    // has moved nIndex and returns the table.
    if (nIndex == 1)
        lua_pushnil(L);
    return 1;
}

} // namespace Kesh
