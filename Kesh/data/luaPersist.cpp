/*
 * Moves script save data through a persist stream by wrapping the stream in the callback struct
 * that lua_persist and lua_unpersist take. Saving writes a tag, asks a script function for
 * permanents and root, then walks them. Loading checks the tag, reads the root and parks it in the
 * registry until a second step passes it to script. Meanwhile the stream also sits in a file-level
 * pointer, because the permanents' __index functions receive just a table and a key. The drivers
 * empty the current stack frame of g_pLuaState, so callers can keep nothing there.
 */
#include "data/luaPersist.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Kesh/script/luaError.h"
#include "Kesh/script/luaState.h"
#include "Tamb/fs/fsPersist.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lvPersist.h"

namespace Kesh {

namespace {

constexpr char kTag[4] = {'L', 'U', 'A', '\0'};
constexpr char kFailed[] = "Failed";
constexpr char kInvalidFormat[] = "Invalid Format";

// Both pointers start null, which the two __index functions take to mean that a light userdata's
// value is the object's address.
LightValueMapping s_Mapping{};

// The streams of the driver call in progress, for the permanents meta-methods.
Tamb::IPersistStream* s_pSaveStream = nullptr;
Tamb::IPersistStream* s_pLoadStream = nullptr;

// Sets a current stream for a scope: cleared on every way out of a driver.
class CCurrentStream
{
public:
    // Holds the slot by reference and later sets it to null, not to its former value, so two
    // scopes on one slot must not nest.
    CCurrentStream(Tamb::IPersistStream*& rSlot, Tamb::IPersistStream* pStream) : m_rSlot(rSlot) { m_rSlot = pStream; }
    ~CCurrentStream() { m_rSlot = nullptr; }
    CCurrentStream(const CCurrentStream&) = delete;
    CCurrentStream& operator=(const CCurrentStream&) = delete;

private:
    Tamb::IPersistStream*& m_rSlot;
};

// Serves both directions, since PersistRaw writes from or fills the buffer depending on the
// stream. Stops at the first error text; null means all n bytes went through.
const char* Transfer(void* ud, void* buf, size_t n)
{
    auto* s = static_cast<Tamb::IPersistStream*>(ud);
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0)
    {
        // PersistRaw is given a 32-bit count, so larger blocks go in pieces: n = 0x90000000
        // becomes 0x40000000, 0x40000000 and 0x10000000.
        const uint32_t chunk = n > 0x40000000u ? 0x40000000u : uint32_t(n);
        if (ErrorText e = s->PersistRaw(p, chunk))
            return e;
        p += chunk;
        n -= chunk;
    }
    return nullptr;
}

const char* Readable(void* ud, uint64_t n)
{
    return static_cast<Tamb::IPersistStream*>(ud)->CheckReadable(n);
}

const uint8_t* InMemory(void* ud, size_t* pAvail)
{
    uint64_t uAvail = 0;
    // The cast goes through IPersistStream because that is the pointer type MakeIO stored in ud;
    // going straight from void* would skip any base-class address adjustment. The downcast holds
    // because MakeIO installs this callback only after its dynamic_cast succeeded.
    const uint8_t* p = static_cast<Tamb::CStreamPSRead*>(static_cast<Tamb::IPersistStream*>(ud))->InMemory(uAvail);
    *pAvail = size_t(uAvail);
    return p;
}

const char* Skip(void* ud, size_t n)
{
    return static_cast<Tamb::CStreamPSRead*>(static_cast<Tamb::IPersistStream*>(ud))->SkipRaw(n);
}

lua_PersistIO MakeIO(Tamb::IPersistStream* pStream)
{
    // Value-initialised, so inmemory and skip stay null for writers and for streams that are not a
    // CStreamPSRead.
    lua_PersistIO io{};
    io.transfer = Transfer;
    io.readable = Readable;
    // A stream over a memory block lends the reader its bytes.
    if (!pStream->IsWriting() && dynamic_cast<Tamb::CStreamPSRead*>(pStream))
    {
        io.inmemory = InMemory;
        io.skip = Skip;
    }
    io.ud = pStream;
    io.stream = pStream;
    return io;
}

// Called by Lua as __index(table, key). Returning no result reads as nil, so the key then counts
// as absent from the permanents.
int l_indexSavePermanents(lua_State* L)
{
    if (lua_type(L, 2) != LUA_TLIGHTUSERDATA || s_pSaveStream == nullptr)
        return 0;
    const void* p = lua_touserdata(L, 2);
    // The lookup needs the plain object address, so whatever else the value carries is taken off
    // first.
    if (s_Mapping.pfnAddressOf)
        p = s_Mapping.pfnAddressOf(p);
    const uint32_t uIndex = s_pSaveStream->FindObjectIndex(p);
    if (uIndex == 0xFFFFFFFFu)
        return 0;
    lua_pushinteger(L, lua_Integer(uIndex));
    return 1;
}

int l_indexLoadPermanents(lua_State* L)
{
    switch (lua_type(L, 2))
    {
    case LUA_TNUMBER: {
        // The range test precedes the casts because converting an out-of-range double to uint32_t
        // is undefined; NaN fails d >= 0 as well. An index of 7.0 asks the stream for object 7.
        lua_Number d = std::floor(lua_tonumber(L, 2));
        const void* p = nullptr;
        // Sound types share the table but are no objects a script may hold: such an index
        // reads as none.
        if (s_pLoadStream != nullptr && d >= 0 && d < 4294967296.0 && s_pLoadStream->GetObjectKind(uint32_t(d)) != 2)
            p = s_pLoadStream->GetObject(uint32_t(d));
        // An index without an object gives a null light userdata, not nil, so the lookup still
        // counts as answered.
        lua_pushlightuserdata(L, p && s_Mapping.pfnValueOf ? s_Mapping.pfnValueOf(p) : const_cast<void*>(p));
        return 1;
    }
    case LUA_TSTRING:
        if (std::strncmp(lua_tostring(L, 2), "class:", 6) != 0 || !lua_istable(L, 1))
            return 0;
        // The fallback is fetched raw: a normal lookup of an absent key would call this __index
        // again with the same string, without end.
        lua_pushliteral(L, "class:UnpersistedMissingClass");
        lua_rawget(L, 1);
        return 1;
    default:
        return 0;
    }
}

} // namespace

namespace {

// The stream of the walk in progress on this thread; walks may nest (a "__read" that loads).
thread_local Tamb::IPersistStream* t_pActiveStream = nullptr;

// Unlike CCurrentStream it puts the previous stream back, so an outer walk finds its own stream
// again after a nested one.
class CActiveStream
{
public:
    explicit CActiveStream(Tamb::IPersistStream* pStream) : m_pPrevious(t_pActiveStream) { t_pActiveStream = pStream; }
    ~CActiveStream() { t_pActiveStream = m_pPrevious; }
    CActiveStream(const CActiveStream&) = delete;
    CActiveStream& operator=(const CActiveStream&) = delete;

private:
    Tamb::IPersistStream* m_pPrevious;
};

} // namespace

ErrorText PersistLuaState(lua_State* L, Tamb::IPersistStream* pStream)
{
    const lua_PersistIO io = MakeIO(pStream);
    CActiveStream active(pStream);
    return lua_persist(L, &io);
}

ErrorText UnpersistLuaState(lua_State* L, Tamb::IPersistStream* pStream)
{
    const lua_PersistIO io = MakeIO(pStream);
    CActiveStream active(pStream);
    return lua_unpersist(L, &io);
}

Tamb::IPersistStream* GetActiveLuaPersistStream()
{
    return t_pActiveStream;
}

ErrorText SaveGameLuaState(Tamb::IPersistStream* pStream)
{
    lua_State* L = g_pLuaState;
    if (L == nullptr || pStream == nullptr)
        return kFailed;
    CCurrentStream current(s_pSaveStream, pStream);
    // PersistRaw takes a writable buffer, as the same call fills the tag when loading, so the
    // constant is copied first.
    char tag[4];
    std::memcpy(tag, kTag, 4);
    if (ErrorText e = pStream->PersistRaw(tag, 4))
        return e;
    lua_settop(L, 0);
    LuaPushFunction(L, nullptr, "GetLuaSaveGameData");
    if (LuaPCall(L, "GetLuaSaveGameData", 0, 2) != LUA_OK)
    {
        lua_settop(L, 0);
        return kFailed;
    }
    lua_remove(L, 1); // the message handler: [save permanents, root]
    lua_gc(L, LUA_GCCOLLECT, 0);
    // Removing the handler has put the permanents at index 1 and the root at index 2, where the
    // persister expects them.
    ErrorText result = PersistLuaState(L, pStream);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_settop(L, 0);
    return result;
}

ErrorText ReadGameLuaState(Tamb::IPersistStream* pStream, int& nRootRef)
{
    // Set before any exit, so after a failure DropGameLuaState does nothing and
    // HandOverGameLuaState answers "Failed".
    nRootRef = LUA_NOREF;
    lua_State* L = g_pLuaState;
    if (L == nullptr || pStream == nullptr)
        return kFailed;
    CCurrentStream current(s_pLoadStream, pStream);
    char tag[4];
    if (ErrorText e = pStream->PersistRaw(tag, 4))
        return e;
    // Checked before the Lua stack is touched or a script function runs.
    if (std::memcmp(tag, kTag, 4) != 0)
        return kInvalidFormat;
    lua_settop(L, 0);
    LuaPushFunction(L, nullptr, "GetLuaLoadGamePermanents");
    if (LuaPCall(L, "GetLuaLoadGamePermanents", 0, 1) != LUA_OK)
    {
        lua_settop(L, 0);
        return kFailed;
    }
    lua_remove(L, 1); // [load permanents]
    lua_gc(L, LUA_GCCOLLECT, 0);
    ErrorText result = UnpersistLuaState(L, pStream); // [load permanents, root]
    // The root is complete, so later lookups through the load permanents no longer reach the
    // stream.
    s_pLoadStream = nullptr;
    // luaL_ref pops the root and keeps it alive past the settop below. A nil root gets LUA_REFNIL,
    // which differs from LUA_NOREF, so it can still be handed over.
    if (result == nullptr)
        nRootRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_settop(L, 0);
    // Runs after the stack is emptied, so the permanents can go. Lua finalizes objects with __gc
    // in one cycle and frees them in a later one, which the second pass allows.
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return result;
}

ErrorText HandOverGameLuaState(int nRootRef)
{
    lua_State* L = g_pLuaState;
    if (L == nullptr || nRootRef == LUA_NOREF)
        return kFailed;
    lua_settop(L, 0);
    LuaPushFunction(L, nullptr, "LuaLoadGameData");
    lua_rawgeti(L, LUA_REGISTRYINDEX, nRootRef);
    // The stack copy keeps the root alive during the call. The reference is given up even if the
    // script then fails, so nRootRef must not be used or dropped again afterwards.
    luaL_unref(L, LUA_REGISTRYINDEX, nRootRef);
    ErrorText result = LuaPCall(L, "LuaLoadGameData", 1, 0) != LUA_OK ? kFailed : nullptr;
    lua_settop(L, 0);
    return result;
}

void DropGameLuaState(int nRootRef)
{
    if (g_pLuaState && nRootRef != LUA_NOREF)
        luaL_unref(g_pLuaState, LUA_REGISTRYINDEX, nRootRef);
}

ErrorText LoadGameLuaState(Tamb::IPersistStream* pStream)
{
    int nRef = LUA_NOREF;
    if (ErrorText e = ReadGameLuaState(pStream, nRef))
        return e;
    return HandOverGameLuaState(nRef);
}

void SetLightValueMapping(const LightValueMapping* pMapping)
{
    // The struct is copied, so the caller's need not outlive the call.
    s_Mapping = pMapping ? *pMapping : LightValueMapping{};
}

void RegisterPersistFunctions(lua_State* L)
{
    lua_register(L, "__indexSavePermanents", l_indexSavePermanents);
    lua_register(L, "__indexLoadPermanents", l_indexLoadPermanents);
}

} // namespace Kesh
