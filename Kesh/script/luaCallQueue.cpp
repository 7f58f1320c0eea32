/*
 * Packs calls of global script functions into one byte buffer and later unpacks and runs them on a
 * script state. A post holds m_Lock while it appends a call record and the argument records behind
 * it, so records of two posters cannot mix. The drain swaps the whole buffer out under the lock
 * and walks it unlocked, so a function it runs may post again; that call waits for the next drain.
 * A call record carries its argument count, and the drain uses it to gather the records that
 * follow before making the protected call.
 */
#include "script/luaCallQueue.h"

#include <cstdlib>
#include <cstring>

#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaState.h"

namespace Kesh {

LuaCallbackQueue g_LuaCallbackQueue;

namespace {

// The kind is at offset 0 and the payload size at offset 2, so the payload starts at offset 4.
constexpr size_t nHeader = 4;
constexpr size_t nCallPayload = 16;
constexpr size_t nDrainCapacity = 1024;

// Records are not padded, so a value can start at any address: a bool record takes 5 bytes and
// leaves the next one at an odd offset. Copying with memcpy avoids a misaligned read.
template <class T>
T Load(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

template <class T>
void Store(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
}

// Only grows: a capacity below the current one would wrap the unsigned length given to memset. The
// block may move, so pointers into the old one are dead afterwards. An empty buffer works too,
// since realloc of null allocates.
void SetCapacity(LuaCallbackQueue::Buffer& b, size_t nCapacity)
{
    uint8_t* p = static_cast<uint8_t*>(std::realloc(b.m_pData, nCapacity));
    if (!p)
        std::abort(); // posters have no way to report a lost call
    std::memset(p + b.m_nCapacity, 0, nCapacity - b.m_nCapacity);
    b.m_pData = p;
    b.m_nCapacity = nCapacity;
}

} // namespace

void LuaCallbackQueue::Reserve(size_t n)
{
    if (m_Buffer.m_nCapacity < n)
        SetCapacity(m_Buffer, n);
}

// The returned payload pointer holds only until the next append, which may move the block. The
// payload must fit the u16 size field; the string and PStr pushers cut their data for that reason.
uint8_t* LuaCallbackQueue::AppendRecord(uint16_t uKind, size_t nPayload)
{
    Buffer& b = m_Buffer;
    const size_t nSize = b.m_nSize.load(std::memory_order_relaxed);
    const size_t nNeed = nSize + nHeader + nPayload;
    if (nNeed > b.m_nCapacity)
    {
        // Grows by half, or straight to the need if that is more: from 1024, a need of 1030 gives
        // 1536 and a need of 5000 gives 5000. From capacity 0 the need always wins.
        size_t nCapacity = b.m_nCapacity + b.m_nCapacity / 2;
        SetCapacity(b, nCapacity > nNeed ? nCapacity : nNeed);
    }
    uint8_t* p = b.m_pData + nSize;
    Store<uint16_t>(p, uKind);
    Store<uint16_t>(p + 2, uint16_t(nPayload));
    b.m_nSize.store(nNeed, std::memory_order_relaxed);
    return p + nHeader;
}

uint8_t* LuaCallbackQueue::AppendCall()
{
    uint8_t* p = AppendRecord(kindCall, nCallPayload);
    // Zeroing makes the argument count 0, so a poster without arguments writes only the name.
    std::memset(p, 0, nCallPayload);
    return p;
}

uint8_t* LuaCallbackQueue::AppendStringRecord(size_t nPayloadSize)
{
    uint8_t* p = AppendRecord(kindString, nPayloadSize);
    std::memset(p, 0, nPayloadSize < 16 ? nPayloadSize : 16);
    return p;
}

void LuaCallbackQueue::PushString(const char* pText, size_t nLength)
{
    if (nLength > nMaxStringLength)
        nLength = nMaxStringLength;
    // Layout is an 8-byte length, the text, then 8 zero bytes. For "abc" the payload is 19 bytes:
    // 3 at offset 0, the text at 8 and zeros from 11 to 18.
    uint8_t* p = AppendStringRecord(nLength + 16);
    Store<int64_t>(p, int64_t(nLength));
    std::memcpy(p + 8, pText, nLength);
    std::memset(p + 8 + nLength, 0, 8);
}

void LuaCallbackQueue::PushString(const char* szText)
{
    if (!szText)
    {
        uint8_t* p = AppendStringRecord(16);
        // The drain turns a negative length into nil, which keeps a null text distinct from an
        // empty one of length 0.
        Store<int64_t>(p, -1);
        return;
    }
    PushString(szText, std::strlen(szText));
}

void LuaCallbackQueue::PushBool(bool b)
{
    *AppendRecord(kindBool, 1) = b ? 1 : 0;
}

void LuaCallbackQueue::PushInt(int32_t n)
{
    Store<int32_t>(AppendRecord(kindInt, 4), n);
}

void LuaCallbackQueue::PushPStr(const void* pData, size_t nLength)
{
    if (nLength > nMaxPStrLength)
        nLength = nMaxPStrLength;
    uint8_t* p = AppendRecord(kindPStr, nLength + 8);
    Store<int32_t>(p, int32_t(nLength));
    Store<int32_t>(p + 4, 0);
    std::memcpy(p + 8, pData, nLength);
}

void LuaCallbackQueue::PushPoint(const Tamb::Point& pt)
{
    uint8_t* p = AppendRecord(kindPoint, 12);
    Store<int32_t>(p, pt.x);
    Store<int32_t>(p + 4, pt.y);
    Store<int32_t>(p + 8, pt.z);
}

void PostLuaCall(const char* szFunction)
{
    LuaCallbackQueue& q = g_LuaCallbackQueue;
    Tamb::CritSecLock lock(q.m_Lock);
    uint8_t* p = q.AppendCall();
    // Only the pointer is queued, not the characters, so the name must stay valid until the drain
    // has run; a string literal does.
    Store<const char*>(p, szFunction);
}

void PostLuaCallWithString(const char* szFunction, const char* szText)
{
    LuaCallbackQueue& q = g_LuaCallbackQueue;
    Tamb::CritSecLock lock(q.m_Lock);
    q.Reserve(LuaCallbackQueue::nReserve);
    uint8_t* p = q.AppendCall();
    Store<const char*>(p, szFunction);
    // The count has to be written before PushString, whose append may move the buffer and leave p
    // dangling.
    Store<int32_t>(p + 8, 1);
    q.PushString(szText);
}

namespace {

// Pushes the value of one argument record.
void PushArgument(lua_State* L, uint16_t uKind, const uint8_t* p, size_t nSize)
{
    switch (uKind)
    {
    case LuaCallbackQueue::kindBool:
        if (nSize >= 1)
            return lua_pushboolean(L, p[0] != 0);
        break;
    case LuaCallbackQueue::kindInt:
        if (nSize >= 4)
            return lua_pushinteger(L, Load<int32_t>(p));
        break;
    case LuaCallbackQueue::kindString:
        if (nSize >= 16)
        {
            const int64_t nLength = Load<int64_t>(p);
            // The 16 bytes are the length and the closing zeros. The size test above keeps the
            // subtraction from wrapping.
            if (nLength >= 0 && uint64_t(nLength) <= nSize - 16)
            {
                lua_pushlstring(L, reinterpret_cast<const char*>(p + 8), size_t(nLength));
                return;
            }
        }
        break;
    case LuaCallbackQueue::kindPStr:
        if (nSize >= 8)
        {
            const int32_t nLength = Load<int32_t>(p);
            if (nLength >= 0 && size_t(nLength) <= nSize - 8)
            {
                LuaPushNewPStr(L, p + 8, nLength);
                return;
            }
        }
        break;
    case LuaCallbackQueue::kindPoint:
        if (nSize >= 12)
        {
            LuaPushPoint(L, Tamb::Point(Load<int32_t>(p), Load<int32_t>(p + 4), Load<int32_t>(p + 8)));
            return;
        }
        break;
    }
    lua_pushnil(L); // a record the drain does not know keeps its place as nil
}

} // namespace

void RunLuaCallbacks(lua_State* L)
{
    LuaCallbackQueue& q = g_LuaCallbackQueue;
    // A post missed by this unlocked read is not lost; it stays queued for the next drain.
    if (q.GetSize() == 0)
        return;

    LuaCallbackQueue::Buffer drained;
    // Allocated before the lock is taken, so posters wait only for the swap and then find a buffer
    // with room.
    SetCapacity(drained, nDrainCapacity);
    {
        Tamb::CritSecLock lock(q.m_Lock);
        std::swap(drained.m_pData, q.m_Buffer.m_pData);
        std::swap(drained.m_nCapacity, q.m_Buffer.m_nCapacity);
        const size_t nSize = q.m_Buffer.m_nSize.exchange(0, std::memory_order_relaxed);
        drained.m_nSize.store(nSize, std::memory_order_relaxed);
    }

    const uint8_t* const pData = drained.m_pData;
    const size_t nSize = drained.m_nSize.load(std::memory_order_relaxed);
    const int nTop = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
    const int nHandler = nTop + 1;

    // Every record is checked against the data, so a damaged buffer ends the walk instead of
    // being read past its end.
    size_t nOffset = 0;
    // Remaining bytes are compared by subtraction, so a large size cannot overflow the sum. On
    // failure nOffset stays where it was.
    auto nextRecord = [&](uint16_t& uKind, const uint8_t*& pPayload, size_t& nPayload) {
        if (nSize - nOffset < nHeader)
            return false;
        uKind = Load<uint16_t>(pData + nOffset);
        nPayload = Load<uint16_t>(pData + nOffset + 2);
        if (nSize - nOffset - nHeader < nPayload)
            return false;
        pPayload = pData + nOffset + nHeader;
        nOffset += nHeader + nPayload;
        return true;
    };

    uint16_t uKind;
    const uint8_t* pPayload;
    size_t nPayload;
    while (nextRecord(uKind, pPayload, nPayload))
    {
        if (uKind != LuaCallbackQueue::kindCall || nPayload < nCallPayload)
            continue; // an argument without its call
        const char* szName = Load<const char*>(pPayload);
        const int32_t nArgs = Load<int32_t>(pPayload + 8);
        // A null name still gets a nil to call, so its arguments are consumed and the call fails
        // inside lua_pcallk.
        if (szName)
        {
            lua_getglobal(L, szName);
            LuaNameMissingFunction(L, -1, szName);
        }
        else
            lua_pushnil(L);
        int nPushed = 0;
        while (nPushed < nArgs && nSize - nOffset >= nHeader)
        {
            const size_t nSave = nOffset;
            if (!nextRecord(uKind, pPayload, nPayload))
                break;
            if (uKind == LuaCallbackQueue::kindCall)
            {
                nOffset = nSave; // fewer arguments than announced: the next call starts here
                break;
            }
            // An argument without stack room is dropped uncounted, so nPushed matches what is
            // really on the stack.
            if (!lua_checkstack(L, 1))
                continue;
            PushArgument(L, uKind, pPayload, nPayload);
            ++nPushed;
        }
        lua_pcallk(L, nPushed, 0, nHandler, 0, nullptr);
        // Drops an error message left by a failed call and keeps the handler for the next one; a
        // failure does not stop the calls behind it.
        lua_settop(L, nHandler);
    }
    lua_settop(L, nTop);

    if (nSize < LuaCallbackQueue::nReserve)
    {
        Tamb::CritSecLock lock(q.m_Lock);
        // Swapping is right only while the queue is empty; otherwise calls posted during the run
        // would be freed with the buffer below.
        if (q.m_Buffer.m_nSize.load(std::memory_order_relaxed) == 0)
        {
            // Keep the drained buffer's capacity for the posters.
            std::memset(drained.m_pData, 0, nSize);
            std::swap(drained.m_pData, q.m_Buffer.m_pData);
            std::swap(drained.m_nCapacity, q.m_Buffer.m_nCapacity);
        }
    }
    std::free(drained.m_pData);
}

int LuaCallbackProcess(lua_State*)
{
    RunLuaCallbacks(g_pLuaState);
    return 0;
}

void RegisterLuaCallbackProcess(lua_State* L)
{
    lua_register(L, "LuaCallbackProcess", &LuaCallbackProcess);
}

} // namespace Kesh
