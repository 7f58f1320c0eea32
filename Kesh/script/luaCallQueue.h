// Script calls posted from other threads and run by the game thread.
//
// Only the thread that holds the game lock may touch the script state; other threads append a
// call record (and its argument records) to one process-wide byte buffer, and the game thread
// runs the queued calls in order as protected calls of global functions. Records are a u16
// kind, a u16 payload size and the payload, back to back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Tamb/base/tbThread.h"

struct lua_State;

namespace Tamb {
struct Point;
}

namespace Kesh {

class LuaCallbackQueue
{
public:
    // Record kinds.
    enum : uint16_t
    {
        kindCall = 1,
        kindBool = 100,
        kindInt = 101,
        kindString = 103,
        kindPStr = 104,
        kindPoint = 105,
    };
    // The u16 size field bounds a payload; a string record adds 16 bytes to its text.
    static constexpr size_t nMaxPayload = 65535;
    static constexpr size_t nMaxStringLength = nMaxPayload - 16;
    static constexpr size_t nMaxPStrLength = nMaxPayload - 8;
    // Posters with a string argument keep at least this much room; drained buffers below it
    // are reused.
    static constexpr size_t nReserve = 16384;

    // A run of records owned by the queue or by a drain.
    struct Buffer
    {
        uint8_t* m_pData = nullptr;
        size_t m_nCapacity = 0;
        std::atomic<size_t> m_nSize{0}; // read without the lock to see whether anything waits
    };

    LuaCallbackQueue() = default;
    LuaCallbackQueue(const LuaCallbackQueue&) = delete;
    LuaCallbackQueue& operator=(const LuaCallbackQueue&) = delete;

    // Each Append/Push below needs the queue lock held.
    // A call record {1, 16}; returns its zeroed payload: name pointer (8 bytes), int32 count.
    uint8_t* AppendCall();
    // A string record {103, size}; returns the payload with its first 16 bytes zeroed.
    uint8_t* AppendStringRecord(size_t nPayloadSize);
    // A string argument: strlen bytes, or nil (length -1) for a null text. Longer texts than
    // the record can hold are cut to nMaxStringLength.
    void PushString(const char* szText);
    void PushString(const char* pText, size_t nLength);
    void PushBool(bool b);
    void PushInt(int32_t n);
    // Cut to nMaxPStrLength.
    void PushPStr(const void* pData, size_t nLength);
    void PushPoint(const Tamb::Point& pt);
    // Grows the capacity to at least n bytes.
    void Reserve(size_t n);

    size_t GetSize() const { return m_Buffer.m_nSize.load(std::memory_order_relaxed); }
    size_t GetCapacity() const { return m_Buffer.m_nCapacity; }

    Tamb::CriticalSection m_Lock;

private:
    friend void RunLuaCallbacks(lua_State* L);
    uint8_t* AppendRecord(uint16_t uKind, size_t nPayload);

    Buffer m_Buffer;
};

extern LuaCallbackQueue g_LuaCallbackQueue;

// Post a call of a global function; any thread, the queue lock only.
void PostLuaCall(const char* szFunction);
void PostLuaCallWithString(const char* szFunction, const char* szText);
// The drain: runs every queued call on L (the main state), under the game lock.
void RunLuaCallbacks(lua_State* L);
// [-0, +0, m] Sets the global LuaCallbackProcess.
void RegisterLuaCallbackProcess(lua_State* L);
// Script function: runs the drain on the main state; returns nothing.
int LuaCallbackProcess(lua_State* L);

} // namespace Kesh
