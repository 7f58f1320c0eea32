/*
 * Converts script tables to vectors, maps, fixed arrays and web-request records, and builds new
 * tables from native containers. The value readers passed in as arguments return null for success
 * and a text for failure; ReadArray, ReadMap and ReadValue turn that into true and false, and
 * Result turns it back for the R twins. The array and map readers use raw access or lua_next,
 * while LuaTableRef goes through lua_getfield and lua_geti and so can run metamethods. The loops
 * keep the stack balanced on success and on failure.
 */
#include "script/luaTables.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaGrids.h"
#include "script/luaPStr.h"

namespace Kesh {

namespace {

// A sparse table can report a border far beyond the elements it holds ({[1], [2], [4], ...,
// [2^29]} has raw length 2^29), and reading stops at the first hole anyway: reserve no more
// than this up front and let the vector grow past it when the elements are really there.
constexpr size_t kMaxReserve = 4096;

// Gives a bool reader's outcome in the reader convention, so an R function can itself serve as an
// element or field reader.
const char* Result(bool b) { return b ? nullptr : g_szLuaReadFailed; }

// Reads t[1..#t] (raw) with the element reader; the target keeps what was read before a failure.
template <class T, class Reader>
bool ReadArray(lua_State* L, int nIndex, std::vector<T>& v, Reader read)
{
    // Cleared before the type test, so a value that is not a table also leaves the vector empty.
    v.clear();
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return false;
    // The loop pushes elements, and a relative index such as -1 would then name the pushed element
    // instead of the table.
    nIndex = lua_absindex(L, nIndex);
    const size_t n = lua_rawlen(L, nIndex);
    v.reserve(std::min(n, kMaxReserve));
    for (size_t i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, nIndex, lua_Integer(i));
        T value{};
        // The element is popped before the outcome is tested, so both exits leave the stack at its
        // old height.
        const bool bOk = !read(L, -1, value);
        lua_pop(L, 1);
        if (!bOk)
            return false;
        v.push_back(std::move(value));
    }
    return true;
}

// Walks the table with lua_next; the map keeps the pairs read before the first bad one.
template <class K, class V, class KeyReader, class ValueReader>
bool ReadMap(lua_State* L, int nIndex, std::map<K, V>& m, KeyReader readKey, ValueReader readValue)
{
    m.clear();
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return false;
    nIndex = lua_absindex(L, nIndex);
    // A nil key asks lua_next for the first pair. Each later call consumes the key on top and
    // pushes the next key and value, or pushes nothing at the end.
    lua_pushnil(L);
    while (lua_next(L, nIndex))
    {
        K key{};
        V value{};
        if (readKey(L, -2, key) || readValue(L, -1, value))
        {
            // Leaving early means no further lua_next call will consume the key, so it is popped
            // together with the value.
            lua_pop(L, 2);
            return false;
        }
        // If two script keys read as the same native key, the one visited later wins, and lua_next
        // promises no order.
        m[std::move(key)] = std::move(value);
        // Pops the value alone; the key has to stay on top for the next lua_next call.
        lua_pop(L, 1);
    }
    return true;
}

// The record operations: field pushed, read, stack height restored.
template <class T, class Push, class Reader>
bool ReadValue(const LuaTableRef& t, Push push, T& out, Reader read)
{
    if (!t.IsTable())
        return false;
    // The height is recorded before the push and restored afterwards, so the cleanup does not
    // depend on how many values the reader leaves behind.
    const int nTop = lua_gettop(t.L);
    push();
    const bool bOk = !read(t.L, -1, out);
    lua_settop(t.L, nTop);
    return bOk;
}

// Reads a named field; lua_getfield honours __index, so an inherited value counts as present.
template <class T, class Reader>
bool ReadField(const LuaTableRef& t, const char* szName, T& out, Reader read)
{
    return ReadValue(t, [&] { lua_getfield(t.L, t.m_nIndex, szName); }, out, read);
}

// Like ReadField but for an integer key; lua_geti also honours __index, unlike the raw reads in
// ReadArray.
template <class T, class Reader>
bool ReadElement(const LuaTableRef& t, lua_Integer i, T& out, Reader read)
{
    return ReadValue(t, [&] { lua_geti(t.L, t.m_nIndex, i); }, out, read);
}

// Fits a size to the int that the Lua size hints and printf arguments take: 2^31 becomes INT_MAX,
// where a plain cast would turn negative.
int ClampToInt(size_t n) { return n > size_t(INT_MAX) ? INT_MAX : int(n); }

// Fills the caller's storage directly, so elements read before a failure stay there. The buffer is
// passed as a reference to an array so that sizeof gives 128 and not the size of a pointer.
template <class T, class Reader>
const char* ReadFixedArray(lua_State* L, int nIndex, LuaFixedArray<T>& a, Reader read, char (&szError)[128])
{
    if (lua_type(L, nIndex) != LUA_TTABLE)
        return g_szLuaReadFailed;
    // The absolute index serves the reads, while nIndex is kept as passed because the error texts
    // report it.
    const int nAbs = lua_absindex(L, nIndex);
    const size_t n = lua_rawlen(L, nAbs);
    // A negative minimum is raised to 0 before the cast, which would otherwise make it a huge
    // size. With a minimum of 3 and a table of 2 at argument 2, the text says "arg 2, 3 table
    // elements expected, found 2".
    if (a.m_nMinimum != 0 && n < size_t(std::max(a.m_nMinimum, 0)))
    {
        std::snprintf(szError, sizeof(szError), "\narg %d, %d table elements expected, found %d", nIndex,
                      a.m_nMinimum, ClampToInt(n));
        return szError;
    }
    // The capacity bounds the loop, so elements past it are ignored and the storage is not
    // overrun.
    for (int32_t i = 1; i <= a.m_nCapacity; ++i)
    {
        lua_rawgeti(L, nAbs, i);
        const char* szElement = read(L, -1, a.m_pElements[i - 1]);
        lua_pop(L, 1);
        if (szElement)
        {
            std::snprintf(szError, sizeof(szError), "\narg %d, table element %d - %s", nIndex, i, szElement);
            return szError;
        }
        // Counts up from the value the caller stored, so the caller must set it to 0 first. After
        // a failure it tells how many elements were read.
        ++a.m_nCount;
    }
    return nullptr;
}

// The bytes of a string or pstr (an empty pstr has no buffer: "" then); null for other types.
const char* Text(lua_State* L, int nIndex, size_t& nLength)
{
    if (const char* p = LuaToStringOrPStr(L, nIndex, nLength))
        return p;
    // The first call gives null both for an empty pstr and for a wrong type; this test tells the
    // two apart.
    if (lua_topstr(L, nIndex))
    {
        nLength = 0;
        return "";
    }
    return nullptr;
}

// A non-empty string or pstr; null otherwise.
const char* NonEmptyText(lua_State* L, int nIndex, size_t& nLength)
{
    const char* p = Text(L, nIndex, nLength);
    return (p && nLength > 0) ? p : nullptr;
}

// Starts an array writer: the table sized for the source.
void NewArray(lua_State* L, size_t nCount) { lua_createtable(L, ClampToInt(nCount), 0); }

} // namespace

// ---- LuaTableRef ----

LuaTableRef::LuaTableRef(lua_State* pL, int nArraySize, int nHashSize)
{
    // Returning here keeps the member defaults, a null state and index -1, which IsTable refuses.
    if (!pL)
        return;
    lua_createtable(pL, nArraySize, nHashSize);
    L = pL;
    // The new table is on top, so the height is its absolute index. The caller pops it; the record
    // has no destructor to do so.
    m_nIndex = lua_gettop(pL);
}

// Only positive indices count: -1 means no table, and other relative indices would shift as
// ReadValue pushes.
bool LuaTableRef::IsTable() const { return L && m_nIndex > 0 && lua_type(L, m_nIndex) == LUA_TTABLE; }

bool LuaTableRef::GetBool(const char* szName, bool& bOut) const { return ReadField(*this, szName, bOut, LuaGetBool); }

bool LuaTableRef::ReadAt(int64_t i, bool& bOut) const { return ReadElement(*this, i, bOut, LuaGetBool); }

bool LuaTableRef::GetBoxAt(int64_t i, Tamb::Box& boxOut) const { return ReadElement(*this, i, boxOut, LuaGetBox); }

bool LuaTableRef::GetFieldInt(const char* szName, int32_t& nOut) const
{
    return ReadField(*this, szName, nOut, LuaGetInt);
}

// The field is already off the stack when this returns, so the stack no longer keeps the string
// alive for the caller.
bool LuaTableRef::GetFieldString(const char* szName, const char*& szOut) const
{
    return ReadField(*this, szName, szOut, LuaGetString);
}

bool LuaTableRef::GetFieldPoint(const char* szName, Tamb::Point& ptOut) const
{
    return ReadField(*this, szName, ptOut, LuaGetPoint);
}

bool LuaTableRef::GetFieldGrid(const char* szName, BaseGrid*& pOut) const
{
    return ReadField(*this, szName, pOut, LuaCheckGrid);
}

bool LuaTableRef::GetPosField(Tamb::Point& ptOut) const
{
    // Read into a local because a failing reader may have written part of its target.
    Tamb::Point pt;
    if (!GetFieldPoint("pos", pt))
        return false;
    ptOut = pt;
    return true;
}

bool LuaTableRef::GetString(const char* szName, std::string& sOut) const
{
    return ReadField(*this, szName, sOut, LuaGetStdString);
}

bool LuaTableRef::GetPairs(const char* szName, std::vector<LuaStringPair>& v) const
{
    // LuaGetStringPairs expects its table on top of the stack, which is where ReadField has just
    // pushed the field, so the index goes unused.
    return ReadField(*this, szName, v, [](lua_State* pL, int, std::vector<LuaStringPair>& out) {
        return LuaGetStringPairs(pL, out);
    });
}

bool LuaTableRef::GetFiles(std::vector<LuaFileEntry>& v) const
{
    return ReadField(*this, "files", v, [](lua_State* pL, int, std::vector<LuaFileEntry>& out) {
        return LuaGetFileEntries(pL, out);
    });
}

bool LuaTableRef::GetInt(const char* szName, uint32_t& uOut) const
{
    return ReadField(*this, szName, uOut, LuaGetUInt);
}

// ---- arrays ----

bool LuaGetPointVector(lua_State* L, int nIndex, std::vector<Tamb::Point>& v)
{
    return ReadArray(L, nIndex, v, LuaGetPoint);
}

bool LuaGetIntVector(lua_State* L, int nIndex, std::vector<int32_t>& v) { return ReadArray(L, nIndex, v, LuaGetInt); }

bool LuaGetInt64Vector(lua_State* L, std::vector<int64_t>& v) { return ReadArray(L, 1, v, LuaGetInt64); }

bool LuaGetStringVector(lua_State* L, int nIndex, std::vector<std::string>& v)
{
    return ReadArray(L, nIndex, v, LuaGetStdString);
}

bool LuaGetStrIDVector(lua_State* L, int nIndex, std::vector<StrID>& v)
{
    return ReadArray(L, nIndex, v, LuaGetStrID);
}

const char* LuaGetPointVectorR(lua_State* L, int nIndex, std::vector<Tamb::Point>& v)
{
    return Result(LuaGetPointVector(L, nIndex, v));
}

const char* LuaGetIntVectorR(lua_State* L, int nIndex, std::vector<int32_t>& v)
{
    return Result(LuaGetIntVector(L, nIndex, v));
}

const char* LuaGetInt64VectorR(lua_State* L, std::vector<int64_t>& v) { return Result(LuaGetInt64Vector(L, v)); }

const char* LuaGetStringVectorR(lua_State* L, int nIndex, std::vector<std::string>& v)
{
    return Result(LuaGetStringVector(L, nIndex, v));
}

const char* LuaGetStrIDVectorR(lua_State* L, int nIndex, std::vector<StrID>& v)
{
    return Result(LuaGetStrIDVector(L, nIndex, v));
}

// ---- maps ----

bool LuaGetIntMap(lua_State* L, int nIndex, std::map<int64_t, int64_t>& m)
{
    return ReadMap(L, nIndex, m, LuaGetInt64, LuaGetInt64);
}

// The table is taken from argument 2, whereas the string-keyed maps below take theirs from
// argument 1.
bool LuaGetIntBoolMap(lua_State* L, std::map<int32_t, bool>& m) { return ReadMap(L, 2, m, LuaGetInt, LuaGetBool); }

bool LuaGetStringIntMap(lua_State* L, std::map<std::string, int32_t>& m)
{
    return ReadMap(L, 1, m, LuaGetStdString, LuaGetInt);
}

bool LuaGetStringMap(lua_State* L, std::map<std::string, std::string>& m)
{
    return ReadMap(L, 1, m, LuaGetStdString, LuaGetStdString);
}

const char* LuaGetIntMapR(lua_State* L, int nIndex, std::map<int64_t, int64_t>& m)
{
    return Result(LuaGetIntMap(L, nIndex, m));
}

const char* LuaGetIntBoolMapR(lua_State* L, std::map<int32_t, bool>& m) { return Result(LuaGetIntBoolMap(L, m)); }

const char* LuaGetStringIntMapR(lua_State* L, std::map<std::string, int32_t>& m)
{
    return Result(LuaGetStringIntMap(L, m));
}

const char* LuaGetStringMapR(lua_State* L, std::map<std::string, std::string>& m)
{
    return Result(LuaGetStringMap(L, m));
}

// ---- fixed arrays ----

const char* LuaGetPointArray(lua_State* L, int nIndex, LuaFixedArray<Tamb::Point>& a)
{
    // Each of the two fixed-array readers has its own buffer, so a point failure does not
    // overwrite the text of an integer failure.
    static char s_szError[128];
    return ReadFixedArray(L, nIndex, a, LuaGetPoint, s_szError);
}

const char* LuaGetIntArray(lua_State* L, LuaFixedArray<int32_t>& a)
{
    static char s_szError[128];
    return ReadFixedArray(L, -1, a, LuaGetInt, s_szError);
}

// ---- web-request parameters ----

const char* LuaGetStringPairs(lua_State* L, std::vector<LuaStringPair>& v)
{
    // Pairs are appended and the vector is not cleared, so a caller can gather several tables into
    // one list.
    if (lua_type(L, -1) != LUA_TTABLE)
        return g_szLuaReadFailed;
    const int t = lua_absindex(L, -1);
    lua_pushnil(L);
    while (lua_next(L, t))
    {
        size_t nKey = 0;
        if (const char* pKey = NonEmptyText(L, -2, nKey))
        {
            size_t nValue = 0;
            // Numbers are handled before Text sees them, so they go out as whole decimals: id = 7
            // gives the pair "id", "7".
            if (lua_type(L, -1) == LUA_TNUMBER)
            {
                int32_t n = 0;
                LuaGetInt(L, -1, n);
                // The longest int32_t text, "-2147483648", takes 12 bytes with its terminator.
                char sz[16];
                std::snprintf(sz, sizeof(sz), "%d", n);
                v.emplace_back(std::string(pKey, nKey), sz);
            }
            else if (const char* pValue = Text(L, -1, nValue))
            {
                // An empty value drops the pair silently; a value of an unsupported type is logged
                // below. Neither stops the walk.
                if (nValue > 0)
                    v.emplace_back(std::string(pKey, nKey), std::string(pValue, nValue));
            }
            else
            {
                KESH_LOG(g_LogDebug, "Invalid var '%.*s' value type '%s'", ClampToInt(nKey), pKey,
                         luaL_typename(L, -1));
            }
        }
        lua_pop(L, 1);
    }
    return nullptr;
}

const char* LuaGetFileEntries(lua_State* L, std::vector<LuaFileEntry>& v)
{
    if (lua_type(L, -1) != LUA_TTABLE)
        return g_szLuaReadFailed;
    const int t = lua_absindex(L, -1);
    lua_pushnil(L);
    while (lua_next(L, t))
    {
        size_t nKey = 0;
        // The type is checked first because lua_tolstring turns a number key into a string in
        // place, which would confuse the next lua_next call.
        const char* pKey = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &nKey) : nullptr;
        if (pKey && nKey > 0)
        {
            LuaFileEntry e;
            e.m_sName.assign(pKey, nKey);
            bool bTake = false;
            size_t n = 0;
            // A plain text value is the file itself, and here an empty one is accepted, unlike in
            // the table form below.
            if (const char* p = Text(L, -1, n))
            {
                e.m_sFile.assign(p, n);
                bTake = true;
            }
            else if (lua_type(L, -1) == LUA_TTABLE)
            {
                const int nEntry = lua_absindex(L, -1);
                // The table form holds file, content type and open mode at 1, 2 and 3. For example
                // photo = {"a.png", "image/png"} gives the name "photo", the file "a.png", that
                // type and the default mode "r".
                lua_rawgeti(L, nEntry, 1);
                if (const char* pFile = NonEmptyText(L, -1, n))
                {
                    e.m_sFile.assign(pFile, n);
                    bTake = true;
                    lua_rawgeti(L, nEntry, 2);
                    // When the value is not text, the default from LuaFileEntry stays; an empty
                    // text does replace it.
                    if (const char* pType = Text(L, -1, n))
                        e.m_sContentType.assign(pType, n);
                    lua_rawgeti(L, nEntry, 3);
                    if (const char* pMode = Text(L, -1, n))
                        e.m_sOpenMode.assign(pMode, n);
                    // Drops the type and the mode; the file value pushed before them is popped
                    // below, on the path shared with a refused file.
                    lua_pop(L, 2);
                }
                lua_pop(L, 1);
            }
            // An entry with no usable file is skipped without a log line, and the call still
            // reports success.
            if (bTake)
                v.push_back(std::move(e));
        }
        lua_pop(L, 1);
    }
    return nullptr;
}

// ---- writers ----

int LuaPushStringVector(lua_State* L, const std::vector<std::string>& v)
{
    return LuaPushStringArray(L, v.data(), v.size());
}

int LuaPushStringArray(lua_State* L, const std::string* pStrings, size_t nCount)
{
    NewArray(L, nCount);
    for (size_t i = 0; i < nCount; ++i)
    {
        // Pushed with its length, so zero bytes inside a string survive.
        lua_pushlstring(L, pStrings[i].data(), pStrings[i].size());
        // The value is on top, so the table is at -2. Script arrays start at 1, so element 0 goes
        // to t[1].
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int LuaPushStringMap(lua_State* L, std::map<std::string, std::string>& m)
{
    lua_createtable(L, 0, ClampToInt(m.size()));
    for (const auto& [sKey, sValue] : m)
    {
        lua_pushlstring(L, sKey.data(), sKey.size());
        lua_pushlstring(L, sValue.data(), sValue.size());
        lua_rawset(L, -3);
    }
    // Emptied last, once the pairs have been copied into the script state.
    m.clear();
    return 1;
}

int LuaPushPointArray(lua_State* L, const std::vector<Tamb::Point>& v) { return LuaPushPoints(L, v.data(), v.size()); }

int LuaPushPoints(lua_State* L, const Tamb::Point* pPoints, size_t nCount)
{
    NewArray(L, nCount);
    // With a count of 0 the pointer is not touched, so the null data() an empty vector may give is
    // fine and an empty table results.
    for (size_t i = 0; i < nCount; ++i)
    {
        LuaPushPoint(L, pPoints[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

namespace {

// Shared by both integer writers; int32_t elements are widened to lua_Integer by the push.
template <class T>
int PushIntegers(lua_State* L, const std::vector<T>& v)
{
    NewArray(L, v.size());
    for (size_t i = 0; i < v.size(); ++i)
    {
        lua_pushinteger(L, v[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

} // namespace

int LuaPushIntArray(lua_State* L, const std::vector<int64_t>& v) { return PushIntegers(L, v); }
int LuaPushInt32Array(lua_State* L, const std::vector<int32_t>& v) { return PushIntegers(L, v); }

} // namespace Kesh
