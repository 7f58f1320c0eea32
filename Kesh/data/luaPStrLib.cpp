/*
 * Gives scripts the methods, operators and global functions of the mutable byte string. Each
 * method takes its record from argument 1 through lua_topstr, checks the remaining arguments, and
 * then works on the buffer directly or through Reserve, Append and Realloc. Bad arguments are
 * mostly reported through the LuaReport helpers and answered with a neutral result instead of a
 * raised error. Since growing can move the buffer, a byte pointer taken earlier must be rebased or
 * its bytes copied first. Formatted output collects in a fixed buffer and reaches the pstr in
 * blocks.
 */
#include "data/luaPStrLib.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Tamb/base/tbXXHash.h"
#include "data/luaCodeParser.h"
#include "data/luaCodeWriter.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvGC.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

namespace Kesh {

namespace {

// A number's floored integer value (0 when it has none).
int64_t ToInteger(lua_State* L, int nIndex)
{
    return lua_tointegerx(L, nIndex, nullptr);
}

// A string's or pstr's bytes (a pstr without a buffer gives ""); null for anything else.
const char* ToBytes(lua_State* L, int nIndex, size_t& nLength)
{
    // The type is tested first because lua_tolstring would turn a number into a string in its own
    // stack slot; here a number falls through to null. A pointer into a pstr stays usable only
    // until that pstr's buffer is reallocated.
    if (lua_type(L, nIndex) == LUA_TSTRING)
        return lua_tolstring(L, nIndex, &nLength);
    if (const LuaPStr* p = lua_topstr(L, nIndex))
    {
        nLength = size_t(p->m_nLength);
        return p->m_pData ? p->m_pData : "";
    }
    return nullptr;
}

// Returns argument 1 itself, so that calls such as p:append(a):append(b) can be chained.
int PushSelf(lua_State* L)
{
    lua_pushvalue(L, 1);
    return 1;
}

// A size argument as a 64-bit integer; false when it is not a number.
bool ReadSize(lua_State* L, int nIndex, int64_t& n)
{
    // Checks the type itself, so a numeric string such as "16" is refused, unlike in ReadRange,
    // which accepts whatever lua_tointegerx converts.
    if (lua_type(L, nIndex) != LUA_TNUMBER)
        return false;
    n = ToInteger(L, nIndex);
    return true;
}

// The values of append and __concat: numbers, strings and pstrs.
bool AreAppendable(lua_State* L, int nFirst)
{
    // Runs over the whole argument list before the callers write anything, so one bad value
    // rejects the call with the pstr untouched. With no values it returns true.
    for (int i = nFirst, n = lua_gettop(L); i <= n; ++i)
    {
        const int t = lua_type(L, i);
        if (t != LUA_TNUMBER && t != LUA_TSTRING && !lua_topstr(L, i))
            return false;
    }
    return true;
}

// Expects a value that AreAppendable has accepted; for other types ToBytes would yield null.
// Numbers go in as integers, so a fraction is dropped by flooring: 2.7 is appended as 2.
bool AppendValue(lua_State* L, LuaPStr* p, int nIndex)
{
    if (lua_type(L, nIndex) == LUA_TNUMBER)
        return p->AppendInt(L, ToInteger(L, nIndex));
    size_t n = 0;
    const char* pBytes = ToBytes(L, nIndex, n);
    return p->Append(L, pBytes, int64_t(n));
}

// The range i, j (arguments 2 and 3) of byte, sub and hash over a pstr of nLength bytes: i
// defaults to 1, j to the length, negatives count from the end, both are cut to the length.
bool ReadRange(lua_State* L, int64_t nLength, int64_t& nStart, int64_t& nEnd)
{
    // For a length of 10, i = -3 becomes 8 and j = -1 becomes 10, which selects the last three
    // bytes. A start of -20 becomes -9 and fails the final test.
    int bOk = 0;
    nStart = lua_tointegerx(L, 2, &bOk);
    if (!bOk)
        nStart = 1;
    nEnd = lua_tointegerx(L, 3, &bOk);
    if (!bOk)
        nEnd = nLength;
    if (nStart < 0)
        nStart += nLength + 1;
    if (nEnd < 0)
        nEnd += nLength + 1;
    if (nStart > nLength)
        nStart = nLength;
    if (nEnd > nLength)
        nEnd = nLength;
    // The result is a one-based inclusive range. A length of 0 cuts the start to 0 and fails here,
    // so callers that accept an empty pstr test for it beforehand.
    return nStart >= 1 && nEnd >= nStart;
}

// The int32 slot p of getInt and setInt: the four bytes at 4 * p must lie inside the capacity.
bool ReadIntSlot(lua_State* L, int nIndex, const LuaPStr* p, int64_t& nOffset)
{
    // The limit on nPos is tested before the multiplication, so nPos * 4 cannot overflow. With a
    // capacity of 10, slots 0 and 1 are accepted, while slot 2 would need 12 bytes and is refused.
    int64_t nPos;
    if (!ReadSize(L, nIndex, nPos) || nPos < 0 || nPos > nPStrMaxSize / 4 || nPos * 4 + 4 > p->m_nAllocSize)
        return false;
    nOffset = nPos * 4;
    return true;
}

// Negative when a is below b: unsigned bytes up to the first difference or the first zero byte,
// the end of either counting as a zero byte.
int CompareBytes(const char* a, size_t na, const char* b, size_t nb)
{
    // "ab" against "abc" ends at index 2 with 0 - 'c', a negative result. Bytes after a shared
    // zero byte are not looked at, so two values can tie here and still differ under equals. The
    // unsigned cast puts bytes from 128 up above the ASCII characters.
    for (size_t i = 0;; ++i)
    {
        const int ca = i < na ? uint8_t(a[i]) : 0;
        const int cb = i < nb ? uint8_t(b[i]) : 0;
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
}

// ---- methods -------------------------------------------------------------------------------

int l_PStrGC(lua_State* L)
{
    // A script may already have called free on this pstr, so this can also run on a record that
    // has no buffer left.
    if (LuaPStr* p = lua_topstr(L, 1))
        p->Realloc(L, 0);
    return 0;
}

// A wrong self still yields a number after the report, so arithmetic on the result does not fail a
// second time.
int l_PStrLen(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
    {
        LuaReportError(L, "Kesh::lua_PStrLen", "", 1);
        lua_pushinteger(L, 0);
        return 1;
    }
    lua_pushinteger(L, p->m_nLength);
    return 1;
}

// Pushes by length, so zero bytes inside the data survive. The Lua string is a copy that later
// changes to the pstr do not affect.
int l_PStrToStr(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
    {
        LuaReportError(L, "Kesh::lua_PStrToStr", "", 1);
        lua_pushstring(L, "");
        return 1;
    }
    lua_pushlstring(L, p->m_pData ? p->m_pData : "", size_t(p->m_nLength));
    return 1;
}

// Gives up the buffer but leaves the userdata alive, so other methods have to cope with a null
// m_pData. clear, in contrast, keeps the capacity for reuse.
int l_PStrFree(lua_State* L)
{
    LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrFree", "");
    p->Realloc(L, 0);
    return 0;
}

// Accepts exactly one argument. Setting the first byte to zero makes the kept buffer read as empty
// text to code that stops at a NUL.
int l_PStrClear(lua_State* L)
{
    LuaPStr* p = lua_gettop(L) == 1 ? lua_topstr(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrClear", "");
    p->m_nLength = 0;
    if (p->m_pData)
        p->m_pData[0] = 0;
    return PushSelf(L);
}

int l_PStrResize(lua_State* L)
{
    LuaPStr* p = lua_topstr(L, 1);
    int64_t n;
    if (!p || !ReadSize(L, 2, n) || n < 0 || !p->Reserve(L, n))
        return LuaReportFalse(L, "Kesh::lua_PStrResize", "");
    // Growing from 3 to 8 zeroes bytes 3 to 7, so leftovers from earlier, longer contents do not
    // reappear. Reserve has to come first because it may move the buffer. Shrinking only lowers
    // the length.
    if (n > p->m_nLength)
        std::memset(p->m_pData + p->m_nLength, 0, size_t(n - p->m_nLength));
    p->m_nLength = int32_t(n);
    lua_pushboolean(L, 1);
    return 1;
}

// Asks for capacity only: the length and the bytes in use are not set here. Exactly two arguments
// are required.
int l_PStrReserve(lua_State* L)
{
    LuaPStr* p = lua_gettop(L) == 2 ? lua_topstr(L, 1) : nullptr;
    int64_t n;
    if (!p || !ReadSize(L, 2, n) || !p->Reserve(L, n))
        return LuaReportFalse(L, "Kesh::lua_PStrReserve", "");
    lua_pushboolean(L, 1);
    return 1;
}

int l_PStrAppend(lua_State* L)
{
    LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrConcat", "str1");
    if (!AreAppendable(L, 2))
    {
        LuaReportMessage(L, "Invalid value type!", 1);
        return 0;
    }
    // If a later value fails, restoring this length hides the values already appended, so a
    // reported failure does not leave half of the arguments behind.
    const int32_t nOldLength = p->m_nLength;
    for (int i = 2, n = lua_gettop(L); i <= n; ++i)
        if (!AppendValue(L, p, i))
        {
            p->m_nLength = nOldLength;
            return LuaReportNil(L, "Kesh::lua_PStrConcat", "pStr->Append(value)");
        }
    return PushSelf(L);
}

// Builds a new pstr and leaves the operands alone, unlike append. The left operand must be a pstr:
// a plain string or number there is reported, even when the right operand is one.
int l_PStrConcat(lua_State* L)
{
    const LuaPStr* pFirst = lua_topstr(L, 1);
    if (!pFirst)
        return LuaReportNil(L, "Kesh::lua_PStrConcat", "str1");
    if (!AreAppendable(L, 2))
    {
        LuaReportMessage(L, "Invalid value type!", 1);
        return 0;
    }
    // Taken before the result is pushed, so the second loop does not treat the new pstr as one
    // more operand.
    const int nTop = lua_gettop(L);
    int64_t nSize = pFirst->m_nLength;
    for (int i = 2; i <= nTop; ++i)
    {
        // A number counts as a flat 12 bytes without being formatted. The sum is just the starting
        // capacity: a 5-byte pstr, a 3-byte string and one number reserve 20, while the appends
        // set the real length.
        size_t n = 12;
        if (lua_type(L, i) != LUA_TNUMBER)
            ToBytes(L, i, n);
        nSize += int64_t(n);
    }
    if (nSize > nPStrMaxSize)
        return LuaReportNil(L, "Kesh::lua_PStrConcat", "nSize <= INT_MAX");
    LuaPStr* p = LuaPushNewPStr(L, pFirst->m_pData, pFirst->m_nLength, nSize, false);
    for (int i = 2; i <= nTop; ++i)
        if (!AppendValue(L, p, i))
            return LuaReportNil(L, "Kesh::lua_PStrConcat", "pStr->Append(value)");
    return 1;
}

int l_PStrEquals(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportFalse(L, "Kesh::lua_PStrEquals", "str1");
    size_t n = 0;
    const char* pOther = nullptr;
    if (lua_type(L, 2) == LUA_TNUMBER)
    {
        // Converts a pushed copy, because lua_tolstring would change the caller's number into a
        // string in place. The copy stays on the stack, which keeps the returned bytes alive for
        // the comparison.
        lua_pushvalue(L, 2);
        pOther = lua_tolstring(L, -1, &n);
    }
    else
        pOther = ToBytes(L, 2, n);
    if (!pOther)
    {
        LuaReportMessage(L, "String expected!", 1);
        lua_pushboolean(L, 0);
        return 1;
    }
    // Lengths are compared first, so memcmp stays inside both buffers. The n == 0 case avoids
    // handing it the null buffer of an empty pstr. Zero bytes count like any others here.
    lua_pushboolean(L, n == size_t(p->m_nLength) && (n == 0 || std::memcmp(pOther, p->m_pData, n) == 0));
    return 1;
}

// Either side may be a plain string, since Lua calls the metamethod when just one operand is a
// pstr. A number on either side is reported and gives false.
int CompareOp(lua_State* L, bool bOrEqual)
{
    size_t na = 0, nb = 0;
    const char* a = ToBytes(L, 1, na);
    const char* b = ToBytes(L, 2, nb);
    if (!a || !b)
        return LuaReportFalse(L, "Kesh::lua_PStrOp", "pchStr1 && pchStr2");
    const int c = CompareBytes(a, na, b, nb);
    lua_pushboolean(L, bOrEqual ? c <= 0 : c < 0);
    return 1;
}

int l_PStrLess(lua_State* L) { return CompareOp(L, false); }
int l_PStrLessEqual(lua_State* L) { return CompareOp(L, true); }

int l_PStrByte(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrByte", "str");
    int64_t nStart, nEnd;
    if (!ReadRange(L, p->m_nLength, nStart, nEnd))
        return LuaReportNil(L, "Kesh::lua_PStrByte", "start > 0 && end >= start");
    const int64_t nCount = nEnd - nStart + 1;
    // Each byte becomes its own return value, so a long range can exceed the stack slots Lua
    // guarantees to a C function. The space has to be secured before the pushes.
    if (!lua_checkstack(L, int(nCount)))
        return LuaReportNil(L, "Kesh::lua_PStrByte", "lua_checkstack(L, nCount)");
    // Bytes are pushed as signed values: 0xFF comes back as -1, not 255.
    for (int64_t i = nStart - 1; i < nEnd; ++i)
        lua_pushinteger(L, int8_t(p->m_pData[i]));
    return int(nCount);
}

int l_PStrSub(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
    {
        LuaReportError(L, "Kesh::lua_PStrSub", "str", 1);
        lua_pushstring(L, "");
        return 1;
    }
    int64_t nStart, nEnd;
    // Handled before ReadRange, which rejects every range over zero bytes and would turn a
    // harmless call into a report.
    if (p->m_nLength == 0)
    {
        lua_pushstring(L, "");
        return 1;
    }
    if (!ReadRange(L, p->m_nLength, nStart, nEnd))
    {
        LuaReportError(L, "Kesh::lua_PStrSub", "start > 0 && end >= start", 1);
        lua_pushstring(L, "");
        return 1;
    }
    // Converts the one-based inclusive range to an offset and a size: 2 to 4 starts at offset 1
    // and takes 3 bytes.
    lua_pushlstring(L, p->m_pData + nStart - 1, size_t(nEnd - nStart + 1));
    return 1;
}

int l_PStrHash(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrHash", "str");
    // An empty pstr returns no value at all and makes no report, so a script sees nil rather than
    // the hash of zero bytes.
    if (p->m_nLength == 0)
        return 0;
    int64_t nStart, nEnd;
    if (!ReadRange(L, p->m_nLength, nStart, nEnd))
        return LuaReportNil(L, "Kesh::lua_PStrHash", "start > 0 && end >= start");
    lua_pushinteger(L, Tamb::XXHash32(p->m_pData + nStart - 1, size_t(nEnd - nStart + 1)));
    return 1;
}

int l_PStrFill(lua_State* L)
{
    LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrFill", "str");
    int64_t n = 0;
    // A size that is not a number leaves n at 0, so it ends like a zero or negative size: nothing
    // changes and nothing is reported.
    ReadSize(L, 2, n);
    if (n <= 0)
        return 0;
    if (!p->Reserve(L, n))
        return LuaReportNil(L, "Kesh::lua_PStrFill", "pStr->Reserve(nSize)");
    // The fill value is taken modulo 256, so 257 writes 1 and -1 writes 255. Without a number, the
    // bytes are zeroed.
    const int nByte = lua_type(L, 3) == LUA_TNUMBER ? int(uint8_t(ToInteger(L, 3))) : 0;
    std::memset(p->m_pData, nByte, size_t(n));
    // The fill starts at the first byte and n becomes the whole length, so filling 4 bytes of a
    // 10-byte pstr leaves a length of 4.
    p->m_nLength = int32_t(n);
    return 0;
}

int l_PStrGetInt(lua_State* L)
{
    const LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrGetInt", "str");
    if (p->m_nLength == 0)
        return 0;
    int64_t nOffset;
    if (!ReadIntSlot(L, 2, p, nOffset))
        return LuaReportNil(L, "Kesh::lua_PStrGetInt", "pos >= 0 && pos * 4 + 4 <= capacity");
    int32_t n;
    // Copies the four bytes in the machine's own byte order. memcpy avoids reading a char buffer
    // through an int32_t pointer.
    std::memcpy(&n, p->m_pData + nOffset, sizeof(n));
    lua_pushinteger(L, n);
    return 1;
}

int l_PStrSetInt(lua_State* L)
{
    LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::lua_PStrSetInt", "str");
    if (p->m_nLength == 0)
        return 0;
    int64_t nOffset;
    // The slot is argument 3 and the value argument 2, the reverse of what getInt might suggest.
    // Writing a slot leaves the length as it is.
    if (!ReadIntSlot(L, 3, p, nOffset))
        return LuaReportNil(L, "Kesh::lua_PStrSetInt", "pos >= 0 && pos * 4 + 4 <= capacity");
    // Keeps the low 32 bits, so 4294967295 is stored as all ones and getInt reads it back as -1.
    const uint32_t u = uint32_t(uint64_t(ToInteger(L, 2)));
    std::memcpy(p->m_pData + nOffset, &u, sizeof(u));
    return 0;
}

int l_PStrRepeat(lua_State* L)
{
    LuaPStr* p = lua_gettop(L) == 3 ? lua_topstr(L, 1) : nullptr;
    size_t nLength = 0;
    const char* pBytes = p ? ToBytes(L, 2, nLength) : nullptr;
    int64_t nCount;
    if (!pBytes || !ReadSize(L, 3, nCount))
        return LuaReportNil(L, "Kesh::lua_PStrRepeat", "");
    if (nCount <= 0 || nLength == 0)
        return PushSelf(L);
    const int64_t nUnit = int64_t(nLength);
    // Dividing the remaining room by the unit checks the final size without computing a product
    // that could overflow. It also bounds the later cast of nTotal to int32_t.
    if (nCount > (nPStrMaxSize - p->m_nLength) / nUnit)
        return LuaReportNil(L, "Kesh::lua_PStrRepeat", "pStr->Reserve(pStr->m_nLength + int(str.m_uLen * nCount))");
    // s may be this pstr: keep its place as an offset over the reservation.
    const bool bSelf = p->m_pData && pBytes >= p->m_pData && pBytes < p->m_pData + p->m_nAllocSize;
    const ptrdiff_t nSelfOffset = bSelf ? pBytes - p->m_pData : 0;
    const int64_t nTotal = nUnit * nCount;
    p->Reserve(L, p->m_nLength + nTotal);
    // The reservation may have moved the buffer, leaving the old pointer dangling, so the source
    // is found again from its offset.
    if (bSelf)
        pBytes = p->m_pData + nSelfOffset;
    char* pOut = p->m_pData + p->m_nLength;
    std::memcpy(pOut, pBytes, nLength);
    // Copy what is written so far, doubling each time.
    for (int64_t nDone = nUnit; nDone < nTotal;)
    {
        // A chunk is at most what is already written, so source and target do not overlap. A
        // 3-byte unit repeated 5 times is written in pieces of 3, 3, 6 and 3 bytes.
        const int64_t nChunk = nDone < nTotal - nDone ? nDone : nTotal - nDone;
        std::memcpy(pOut + nDone, pOut, size_t(nChunk));
        nDone += nChunk;
    }
    p->m_nLength += int32_t(nTotal);
    return PushSelf(L);
}

// ---- appendf -------------------------------------------------------------------------------

constexpr size_t nFormatBuffer = 32 * 1024;

// Collects the formatted text and hands it to the pstr whenever it fills.
struct FormatSink
{
    // Text held here is not part of the pstr until Flush runs, so the user must flush before
    // anything else appends to the same pstr, and once more at the end.
    FormatSink(lua_State* pState, LuaPStr* pStr) : L(pState), p(pStr) {}

    lua_State* L;
    LuaPStr* p;
    size_t m_nUsed = 0;
    char m_Buf[nFormatBuffer];

    bool Flush()
    {
        const bool bOk = p->Append(L, m_Buf, int64_t(m_nUsed));
        m_nUsed = 0;
        return bOk;
    }
    bool Put(const char* pData, size_t n)
    {
        while (n)
        {
            // Flushes when another byte needs room, not at the moment the buffer fills, so exactly
            // 32768 bytes stay pending until the next Put or Flush.
            if (m_nUsed == nFormatBuffer && !Flush())
                return false;
            const size_t nChunk = n < nFormatBuffer - m_nUsed ? n : nFormatBuffer - m_nUsed;
            std::memcpy(m_Buf + m_nUsed, pData, nChunk);
            m_nUsed += nChunk;
            pData += nChunk;
            n -= nChunk;
        }
        return true;
    }
    bool Put(char c) { return Put(&c, 1); }
};

// A format argument that must be a number (or a numeric string).
bool IsNumberArg(lua_State* L, int nIndex)
{
    // lua_tonumberx leaves the stack slot unchanged, so a numeric string remains a string. A
    // missing argument fails the test too.
    int bOk = 0;
    lua_tonumberx(L, nIndex, &bOk);
    return bOk != 0;
}

// Writes a literal that Lua can read back. A newline becomes a backslash followed by a real
// newline. A zero byte takes all three digits, so that a digit after it is not read as part of the
// escape.
bool PutQuoted(FormatSink& sink, const char* pBytes, size_t n)
{
    if (!sink.Put('"'))
        return false;
    for (size_t i = 0; i < n; ++i)
    {
        const char c = pBytes[i];
        bool bOk;
        switch (c)
        {
        case '"':
        case '\\': bOk = sink.Put('\\') && sink.Put(c); break;
        case '\n': bOk = sink.Put("\\\n", 2); break;
        case '\r': bOk = sink.Put("\\r", 2); break;
        case '\0': bOk = sink.Put("\\000", 4); break;
        default: bOk = sink.Put(c); break;
        }
        if (!bOk)
            return false;
    }
    return sink.Put('"');
}

} // namespace

// Walks the format once, taking script arguments from index 3 on, and sends plain runs and
// converted pieces to the sink. Each conversion is rebuilt as a small checked specification for
// snprintf. An error stops the loop through szError; success returns the pstr, failure returns
// nothing.
int pstr_Format(lua_State* L)
{
    if (lua_gettop(L) < 2)
        return LuaReportNil(L, "Kesh::pstr_Format", "lua_gettop(L) - nIdxStart > 0");
    LuaPStr* p = lua_topstr(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::pstr_Format", "pStr");
    size_t nFormat = 0;
    const char* pFormatArg = ToBytes(L, 2, nFormat);
    if (!pFormatArg)
        return LuaReportNil(L, "Kesh::pstr_Format", "pchFormat");
    // A pstr format (this one included) may move while output is appended: work on a copy.
    const std::string sFormat(pFormatArg, nFormat);
    const char* f = sFormat.c_str();
    // The end comes from the length, not from the terminator, so zero bytes in the format are
    // copied as plain text.
    const char* const fEnd = f + nFormat;

    // Restores the length on every failure, a memory error raised by an append included. It
    // only ever cuts: a script run by "%v" may have shortened or freed this very pstr.
    struct LengthGuard
    {
        LuaPStr* p;
        int32_t nLength;
        bool bKeep = false;
        ~LengthGuard()
        {
            if (!bKeep && p->m_nLength > nLength)
                p->m_nLength = nLength;
        }
    } guard{p, p->m_nLength};

    FormatSink sink(L, p);
    int nArg = 3;
    const char* szError = nullptr;
    while (f < fEnd && !szError)
    {
        if (*f != '%')
        {
            const char* pPlain = f;
            while (f < fEnd && *f != '%')
                ++f;
            if (!sink.Put(pPlain, size_t(f - pPlain)))
                szError = "String too long!";
            continue;
        }
        ++f;
        if (f < fEnd && *f == '%')
        {
            ++f;
            if (!sink.Put('%'))
                szError = "String too long!";
            continue;
        }
        // "%", up to five flags, up to two width digits, "." and up to two precision digits,
        // the letter. The format piece built here is at most 15 characters.
        char szSpec[24];
        // The longest piece is the percent sign, 5 flags, 2 width digits, the point, 2 precision
        // digits, "ll" and the letter: 14 characters plus the terminator.
        size_t nSpec = 0;
        szSpec[nSpec++] = '%';
        // The test for a nonzero *f is needed because strchr also finds the terminator of its
        // search string, so a zero byte would pass as a flag.
        for (int i = 0; i < 5 && f < fEnd && *f && std::strchr("-+ #0", *f); ++i)
            szSpec[nSpec++] = *f++;
        bool bBad = false;
        // A third digit is an error, not a cut: "%100d" fails the whole call. Widths and
        // precisions up to 99 are what keep number output within szOut.
        for (int nDigits = 0; !bBad && f < fEnd && *f >= '0' && *f <= '9'; ++nDigits)
        {
            if (nDigits == 2)
                bBad = true;
            else
                szSpec[nSpec++] = *f++;
        }
        bool bPrecision = false;
        if (!bBad && f < fEnd && *f == '.')
        {
            bPrecision = true;
            szSpec[nSpec++] = *f++;
            for (int nDigits = 0; !bBad && f < fEnd && *f >= '0' && *f <= '9'; ++nDigits)
            {
                if (nDigits == 2)
                    bBad = true;
                else
                    szSpec[nSpec++] = *f++;
            }
        }
        // Also catches a format that ends before its letter, such as "abc%" or "%5".
        if (bBad || f >= fEnd)
        {
            szError = "Invalid format option!";
            break;
        }
        const char cLetter = *f++;
        // Large enough for the longest number: "%.99f" of a double near the maximum takes a sign,
        // 309 digits, the point and 99 decimals, 410 characters.
        char szOut[1024];
        int nOut = -1;
        switch (cLetter)
        {
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            if (!IsNumberArg(L, nArg))
            {
                szError = "Number expected!";
                break;
            }
            szSpec[nSpec++] = cLetter;
            szSpec[nSpec] = 0;
            nOut = std::snprintf(szOut, sizeof(szOut), szSpec, double(lua_tonumberx(L, nArg++, nullptr)));
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        {
            if (!IsNumberArg(L, nArg))
            {
                szError = "Number expected!";
                break;
            }
            const int64_t n = ToInteger(L, nArg++);
            const bool bSigned = cLetter == 'd' || cLetter == 'i';
            // The length modifier must agree with the type passed to snprintf below. With m_bInt32
            // set, -1 under "%x" prints ffffffff; without it, the same value prints sixteen f
            // digits.
            if (!p->m_bInt32)
            {
                szSpec[nSpec++] = 'l';
                szSpec[nSpec++] = 'l';
            }
            szSpec[nSpec++] = cLetter;
            szSpec[nSpec] = 0;
            const uint64_t u = uint64_t(n);
            if (p->m_bInt32)
                nOut = bSigned ? std::snprintf(szOut, sizeof(szOut), szSpec, int(int32_t(uint32_t(u))))
                               : std::snprintf(szOut, sizeof(szOut), szSpec, unsigned(uint32_t(u)));
            else
                nOut = bSigned ? std::snprintf(szOut, sizeof(szOut), szSpec, (long long)n)
                               : std::snprintf(szOut, sizeof(szOut), szSpec, (unsigned long long)u);
            break;
        }
        case 'c':
            if (!IsNumberArg(L, nArg))
            {
                szError = "Number expected!";
                break;
            }
            szSpec[nSpec++] = 'c';
            szSpec[nSpec] = 0;
            // The code is taken modulo 256, so 321 prints as 65, the letter A. For code 0,
            // snprintf still counts one character, and the sink stores that zero byte.
            nOut = std::snprintf(szOut, sizeof(szOut), szSpec, int(uint8_t(ToInteger(L, nArg++))));
            break;
        case 's':
        case 'q':
        {
            size_t nText = 0;
            // Numbers are not converted for these letters: "%s" with 5 fails with "String
            // expected!".
            const char* pText = ToBytes(L, nArg, nText);
            if (!pText)
            {
                szError = "String expected!";
                break;
            }
            // A pstr's bytes are neither terminated nor fixed (this pstr's move as output is
            // appended): format a copy.
            std::string sCopy;
            if (lua_topstr(L, nArg))
            {
                sCopy.assign(pText, nText);
                pText = sCopy.c_str();
            }
            ++nArg;
            if (cLetter == 'q')
            {
                // Writes straight to the sink and ignores flags, width and precision. nOut stays
                // -1, so the shared step after the switch adds nothing.
                if (!PutQuoted(sink, pText, nText))
                    szError = "String too long!";
                break;
            }
            // Without a precision, longer text is refused before it could overrun szOut. With one,
            // at most 99 bytes are printed, whatever the text's length.
            if (nText > 511 && !bPrecision)
            {
                szError = "String too long!";
                break;
            }
            szSpec[nSpec++] = 's';
            szSpec[nSpec] = 0;
            nOut = std::snprintf(szOut, sizeof(szOut), szSpec, pText);
            break;
        }
        case 'v':
            // The value's script-code text goes straight into the pstr, after what the sink
            // holds; a value that cannot be written fails the call without a report.
            if (!sink.Flush())
                szError = "String too long!";
            else if (!ValueToLuaCode(L, 1, nArg++, 0))
                szError = "";
            break;
        default:
            szError = "Invalid format option!";
            break;
        }
        // snprintf returns the length it needed, which can exceed the buffer, so the count is cut
        // to the 1023 characters that fit. A negative nOut marks an error or a case that has
        // already written its output.
        if (!szError && nOut >= 0 && !sink.Put(szOut, size_t(nOut) < sizeof(szOut) ? size_t(nOut) : sizeof(szOut) - 1))
            szError = "String too long!";
    }
    // The last partial block is still in the sink here. Its append can fail like any other, so the
    // error check comes after it.
    if (!szError && !sink.Flush())
        szError = "String too long!";
    if (szError)
    {
        // An empty message means failure without a report, as for "%v". In both cases the guard
        // cuts the pstr back on return.
        if (*szError)
            LuaReportMessage(L, szError, 1);
        return 0;
    }
    // Set only after the final flush has succeeded, since from here on the destructor leaves the
    // new length in place.
    guard.bKeep = true;
    return PushSelf(L);
}

namespace {

// ---- globals -------------------------------------------------------------------------------

int l_pstr(lua_State* L)
{
    // Anything other than a string or number, nil included, keeps this 0 and gives an empty pstr.
    // The 0 is passed on explicitly, because a negative length would make LuaPushNewPStr measure
    // the text itself.
    size_t nText = 0;
    const char* pText = nullptr;
    // A number is taken in its string form (converted in its own argument slot).
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER)
        pText = lua_tolstring(L, 1, &nText);
    int bOk = 0;
    int64_t nCapacity = lua_tointegerx(L, 2, &bOk);
    // A missing, non-numeric or negative capacity means no minimum, so the text's length decides.
    // pstr("abc", 100) holds 3 bytes with room for at least 100.
    if (!bOk || nCapacity < 0)
        nCapacity = 0;
    if (nCapacity > nPStrMaxSize)
        return LuaReportNil(L, "Kesh::l_pstr", "nCapacity <= INT_MAX");
    LuaPushNewPStr(L, pText, int64_t(nText), nCapacity, lua_toboolean(L, 3) != 0);
    return 1;
}

int l_IsPStr(lua_State* L)
{
    lua_pushboolean(L, lua_topstr(L, 1) != nullptr);
    return 1;
}

int l_GetPStrStats(lua_State*)
{
    return 0;
}

} // namespace

// ---- registration ----------------------------------------------------------------------------

void RegisterPStr(lua_State* L)
{
    // Operators and named methods share one table, and several pairs share a function, so a change
    // to l_PStrLen affects both p:size() and #p. The null pair ends the list.
    static const luaL_Reg s_Methods[] = {
        {"__gc", &l_PStrGC},
        {"size", &l_PStrLen},
        {"__len", &l_PStrLen},
        {"str", &l_PStrToStr},
        {"__tostring", &l_PStrToStr},
        {"free", &l_PStrFree},
        {"clear", &l_PStrClear},
        {"resize", &l_PStrResize},
        {"reserve", &l_PStrReserve},
        {"append", &l_PStrAppend},
        {"__concat", &l_PStrConcat},
        {"equals", &l_PStrEquals},
        {"__eq", &l_PStrEquals},
        {"__lt", &l_PStrLess},
        {"__le", &l_PStrLessEqual},
        {"byte", &l_PStrByte},
        {"sub", &l_PStrSub},
        {"hash", &l_PStrHash},
        {"fill", &l_PStrFill},
        {"getInt", &l_PStrGetInt},
        {"setInt", &l_PStrSetInt},
        {"appendr", &l_PStrRepeat},
        {"appendf", &pstr_Format},
        {"appends", &lua_PStrStringToLuaCode},
        {"appendv", &lua_PStrValueToLuaCode},
        {"appendt", &lua_PStrTableToLuaCode},
        {"parseTuples", &lua_PStrParseTuples},
        {nullptr, nullptr},
    };
    // lua_topstr and LuaPushNewPStr both rely on this reference, so it has to be stored before a
    // script can create or test a pstr.
    g_nPStrMetaRef = LuaNewMetatable(L, "LuaPStr", s_Methods);

    static const luaL_Reg s_Globals[] = {
        {"pstr", &l_pstr},
        {"IsPStr", &l_IsPStr},
        {"GetPStrStats", &l_GetPStrStats},
        {"LuaCodeToTupleFast", &l_LuaCodeToTupleFast},
        {"TupleToLuaCodePStr", &l_TupleToLuaCodePStr},
        {"TupleToLuaCodeChecksumPStr", &l_TupleToLuaCodeChecksumPStr},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, nullptr, s_Globals);
}

} // namespace Kesh
