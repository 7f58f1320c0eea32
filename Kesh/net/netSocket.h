// Script sockets: TCP over IPv4, driven from the game thread. Scripts hold a socket object (a
// table) whose key true holds the native record as light userdata and whose methods receive
// the callbacks (OnAccept, OnConnect, OnDisconnect, OnReceive and "rpc" methods); the global
// table SocketObjs maps each record back to its object. The pump (sockProcess, once per
// game-thread pass through PumpSockets) delivers what the network did.
//
// Everything here runs on the game thread under the game lock, except the connect threads,
// which share nothing with the records (see netSockets.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Tamb/net/tbCrypto.h"
#include "platform/net/plNet.h"

struct lua_State;

namespace Kesh {

enum SockFlags : uint32_t
{
    sockListener = 0x1,
    sockStream = 0x2,
    sockAcceptPaused = 0x4,
    sockConnecting = 0x8,
    sockCounted = 0x10,
    sockMessage = 0x20,
    sockEncrypt = 0x40,
    sockRecvIdle = 0x80,
    sockDeleted = 0x100,
    sockDisconnectLater = 0x200,
    sockReset = 0x400,
    sockErrChecksum = 0x800,
    sockErrRPCFormat = 0x1000,
    sockErrMaxBuffer = 0x2000,
    sockErrDecrypt = 0x4000,
    sockErrPadding = 0x8000,
    sockFreed = 0x10000,
};

inline constexpr size_t nSocketStaticBuffer = 2048;
inline constexpr int32_t nSocketDefaultTimeout = 30000;
inline constexpr int nSocketGroups = 64;

// The links down which a read of the record's object went to its class: the object, its
// metatable, that metatable's "__index" entry and the table it names. A hint on them is taken
// again only while the VM's tables can have gained no key since and the links read afresh are the
// same (see netLuaRead.h).
struct SocketClassLink
{
    uint64_t uEpoch = 0;
    const void* pObject = nullptr;
    const void* pMeta = nullptr;
    const void* pIndex = nullptr;   // the metatable's "__index" entry
    const void* pClass = nullptr;
};

// A key absent all the way down (the object and its class).
struct SocketAbsentHint : SocketClassLink
{
};

// A method the class supplies: its name and the class's entry, read where it lies.
struct SocketMethodHint : SocketClassLink
{
    const void* pName = nullptr;
    const void* pFound = nullptr;
};

// Where a table holds an entry, read where it lies while the epoch holds.
struct SocketSlotHint
{
    uint64_t uEpoch = 0;
    const void* pTable = nullptr;
    const void* pSlot = nullptr;
};

// The native record of one script socket.
struct SocketRecord
{
    uint32_t eSockFlags = sockRecvIdle;
    int64_t nMaxBuffer = int64_t(nSocketStaticBuffer);
    Tamb::AESCipher aesSend;
    Tamb::AESCipher aesRecv;
    int socket = -1;                   // -1 while not connected
    uint8_t* pBuffer = nullptr;        // chStaticBuf, or a heap block while it has grown
    int64_t nBufferSize = int64_t(nSocketStaticBuffer);
    int64_t nReceived = 0;             // bytes held; after a failed connect, the error text's length
    // Where the held bytes lie when they are still in the queue's read-ahead block (so the next
    // bytes follow them there); null when they are in pBuffer.
    const uint8_t* pHeld = nullptr;
    // The receive posted may complete in place with more bytes than the buffer's room (frames
    // only, each held to nMaxBuffer as it is read).
    bool bWideReceive = false;
    int32_t nSendsPending = 0;
    SocketRecord* pNext = nullptr;     // a listener's record whose accept is outstanding
    int32_t nAcceptMax = 0;
    int32_t nDeadline = 0;             // tick of the drop; while connecting, the connect timeout
    int32_t nTimeout = nSocketDefaultTimeout;
    int32_t nAccepted = 0;
    int32_t nGroup = 0;
    Plat::NetOp overlapped{};          // the receive or accept
    char chStaticBuf[nSocketStaticBuffer] = {};
    SocketAbsentHint readStrings;      // the object's [1], read for every frame received
    SocketAbsentHint writeStrings;     // its [2], read for every frame sent
    SocketMethodHint readMethod;       // the method of the last frame received
    SocketSlotHint objectSlot;         // SocketObjs[record]

    SocketRecord() { pBuffer = reinterpret_cast<uint8_t*>(chStaticBuf); }
    SocketRecord(const SocketRecord&) = delete;
    SocketRecord& operator=(const SocketRecord&) = delete;
};

// The traffic of one statistics group.
struct SocketGroupStats
{
    uint32_t uConnections;
    uint32_t uConnected;
    uint32_t uPeak;
    int64_t nSentMessages;
    int64_t nReceivedMessages;
    int64_t nSentBytes;
    int64_t nReceivedBytes;
};
SocketGroupStats& GetSocketGroup(int32_t nGroup);

// A new record as sockNew makes it (counted live), and its release (finalized first).
SocketRecord* NewSocketRecord();
void ReleaseSocketRecord(SocketRecord* p);
// Records created and not yet finalized.
int64_t GetLiveSocketRecords();
// "(sock %08X)": the low 32 bits of the record's address.
uint32_t SocketLabel(const SocketRecord* p);

// The millisecond tick of deadlines and the once-a-second housekeeping; tests replace it (null
// restores the precise counter).
using SocketClock = uint32_t (*)();
void SetSocketClock(SocketClock pfn);
uint32_t SocketNow();

// [-0, +0, e] What the pump does with bytes that arrived on the record (frames read, methods
// called, errors logged and flagged), the bytes taken in pieces of at most the free buffer
// space. The stack as the pump's: 2 SocketObjs, 6 "OnReceive", 7 the message handler, nothing
// above. For tests and fuzzing without a network; returns the record's reset and error bits.
// In place, the bytes are taken where they lie, as from one read-ahead block of the queue.
uint32_t DeliverSocketBytes(lua_State* L, SocketRecord* p, const void* pData, size_t nLength, bool bInPlace = false);

// [-0, +0, m] The 22 socket functions into the globals table; starts the network layer.
void RegisterSocketLuaFunctions(lua_State* L);
// The game thread's pass: sockProcess on the main state with a timeout of 0, protected.
void PumpSockets();
// Closes and releases every record the layer still lists (listening, connected, deleted) and
// waits for the connect threads still running. For the end of a run and for tests.
void ShutdownSockets();

} // namespace Kesh
