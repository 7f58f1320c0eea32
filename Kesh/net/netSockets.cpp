// The socket records, connecting, listening, sending, disconnecting, deleting and the pump.
//
// The connect threads own nothing of a record: each works on a job of its own (a copy of the
// target) and hands back a socket or an error text through the finished list; only the game
// thread touches records. A record is released only when nothing is outstanding on it (no
// receive or accept, no send), so no completion ever reaches released memory.
#include "net/netSocket.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "net/netFrame.h"
#include "net/netLuaRead.h"
#include "net/netSocketInternal.h"
#include "platform/thread/plSync.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"
#include "script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbString.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/math/mathRandom.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

namespace Kesh {

std::vector<SocketRecord*> g_sockConnected;
std::vector<SocketRecord*> g_sockToDelete;
bool g_bSockStarted = false;

namespace {

SocketGroupStats g_SocketGroups[nSocketGroups];
int64_t g_nLiveSocketRecords = 0;
uint32_t g_uLastHousekeepingSecond = 0;
SocketClock g_pfnSocketClock = nullptr;
int g_nPumpDepth = 0;

// The pump's reading of the socket clock, taken again once script code may have run. A send's
// completion runs none (no method, callback or log), so a run of them (one for each frame the
// system took at once) reads the clock once: a reading reused over such a stretch is what a
// machine that did the stretch faster would have read.
class PumpClock
{
public:
    uint32_t Now();
    void Forget() { m_bRead = false; }

private:
    uint32_t m_uNow = 0;
    bool m_bRead = false;
};

// Connect threads run this long a stack: getaddrinfo needs far more than a few kilobytes.
constexpr size_t nConnectStack = 256 * 1024;

std::unordered_set<const void*>& LiveSocketRecords()
{
    static auto* s_pSet = new std::unordered_set<const void*>;
    return *s_pSet;
}

// The records last found live: every send and every completion asks, mostly about the same
// two or three records. A record leaves it when it is released.
constexpr int nLiveCacheSlots = 4;
const void* g_LiveCache[nLiveCacheSlots] = {};
int g_nLiveCacheNext = 0;

// The cache's answer alone, for the callers on every frame's path: a miss asks the set.
inline bool IsCachedLive(const void* p)
{
    static_assert(nLiveCacheSlots == 4, "the probe looks at every slot");
    return p && ((p == g_LiveCache[0]) | (p == g_LiveCache[1]) | (p == g_LiveCache[2]) | (p == g_LiveCache[3]));
}

// One connect attempt: the thread's own copy of the target, and what it found.
struct SocketConnectJob
{
    SocketRecord* pRecord = nullptr; // only the game thread looks at it
    std::string sHost;
    std::string sPort;
    int32_t nTimeout = 5000;
    bool bStarted = false;
    uint32_t uSeed = 0;
    int nSocket = -1;
    std::string sError;
    SocketConnectJob* pNext = nullptr;
};

// The finished attempts, handed over under one lock; never destroyed, since a thread may still
// finish while the process ends.
struct SocketConnectList
{
    Plat::CriticalSection cs;
    Plat::ConditionVariable cvDone;
    SocketConnectJob* pHead = nullptr;
    SocketConnectJob* pTail = nullptr;
    int nRunning = 0;
};
SocketConnectList& ConnectList()
{
    static auto* s_pList = new SocketConnectList;
    return *s_pList;
}

// The bytes of one send behind the operation record that the queue completes.
struct SocketSendBlock
{
    Plat::NetOp op;
    size_t nCapacity; // bytes that fit behind the record
    SocketSendBlock* pNextFree;
};
static_assert(sizeof(SocketSendBlock) % 16 == 0, "the bytes behind a send block stay 16-byte aligned");

// Blocks of frames up to the default frame limit are kept for the next sends (a message per
// pass would otherwise cost the heap an allocation and a release each, and often page faults
// where it gives its top back); game thread only, as every socket operation.
constexpr size_t nPooledSendBytes = nSocketStaticBuffer + 64;
constexpr int nPooledSendBlocks = 64;
SocketSendBlock* g_pFreeSendBlocks = nullptr;
int g_nFreeSendBlocks = 0;

SocketSendBlock* NewSendBlock(size_t nSize)
{
    SocketSendBlock* pBlock = nullptr;
    if (nSize <= nPooledSendBytes && g_pFreeSendBlocks)
    {
        pBlock = g_pFreeSendBlocks;
        g_pFreeSendBlocks = pBlock->pNextFree;
        --g_nFreeSendBlocks;
    }
    else
    {
        const size_t nCapacity = std::max(nSize, nPooledSendBytes);
        pBlock = static_cast<SocketSendBlock*>(Tamb::MemAlloc(sizeof(SocketSendBlock) + nCapacity));
        if (!pBlock)
            return nullptr;
        pBlock->nCapacity = nCapacity;
    }
    std::memset(&pBlock->op, 0, sizeof(pBlock->op));
    pBlock->pNextFree = nullptr;
    return pBlock;
}

// The operation of every send the system took whole at once: it has no block behind it.
Plat::NetOp g_SentAtOnce{};

void FreeSendBlock(Plat::NetOp* pOp)
{
    if (pOp == &g_SentAtOnce)
        return;
    SocketSendBlock* pBlock = reinterpret_cast<SocketSendBlock*>(pOp);
    if (pBlock->nCapacity == nPooledSendBytes && g_nFreeSendBlocks < nPooledSendBlocks)
    {
        pBlock->pNextFree = g_pFreeSendBlocks;
        g_pFreeSendBlocks = pBlock;
        ++g_nFreeSendBlocks;
        return;
    }
    Tamb::MemFree(pBlock);
}

void ReleaseFreeSendBlocks()
{
    while (SocketSendBlock* pBlock = g_pFreeSendBlocks)
    {
        g_pFreeSendBlocks = pBlock->pNextFree;
        Tamb::MemFree(pBlock);
    }
    g_nFreeSendBlocks = 0;
}

uint32_t ConnectThreadMain(void* pArg)
{
    SocketConnectJob* pJob = static_cast<SocketConnectJob*>(pArg);
    std::vector<Plat::NetAddress> addresses;
    const int nResolve = Plat::NetResolve(pJob->sHost.c_str(), pJob->sPort.c_str(), true, addresses);
    if (nResolve != 0)
        pJob->sError = Tamb::FormatString("getaddrinfo() error: #%d", nResolve);
    else
    {
        // A random first address spreads peers over a host's addresses.
        const size_t nCount = addresses.size();
        const size_t nFirst = nCount ? size_t(::RandMix(pJob->uSeed)) % nCount : 0;
        for (size_t i = 0; i < nCount; ++i)
        {
            if (!pJob->bStarted)
            {
                pJob->sError = "winsock not inited";
                break;
            }
            if (Plat::NetConnect(addresses[(nFirst + i) % nCount], pJob->nTimeout, pJob->nSocket) == 0)
                break;
        }
        if (pJob->nSocket >= 0)
            Plat::NetSetNoDelay(pJob->nSocket);
        else if (pJob->sError.empty())
            pJob->sError = "no connection";
    }
    SocketConnectList& list = ConnectList();
    {
        Plat::CritSecLock lock(list.cs);
        if (list.pTail)
            list.pTail->pNext = pJob;
        else
            list.pHead = pJob;
        list.pTail = pJob;
        --list.nRunning;
        list.cvDone.WakeAll();
    }
    // The pump need not wait out its timeout to see the result.
    SocketQueue().Wake();
    return 0;
}

SocketConnectJob* TakeFinishedConnects()
{
    SocketConnectList& list = ConnectList();
    Plat::CritSecLock lock(list.cs);
    SocketConnectJob* pJobs = list.pHead;
    list.pHead = list.pTail = nullptr;
    return pJobs;
}

void RemoveFrom(std::vector<SocketRecord*>& v, SocketRecord* p)
{
    auto it = std::find(v.begin(), v.end(), p);
    if (it == v.end())
        return;
    *it = v.back();
    v.pop_back();
}

// [-0, +1 or +0, e] obj[name] for the name at nName, then the object: ready for its arguments.
void PushSocketMethod(lua_State* L, int nObject, int nName)
{
    lua_pushvalue(L, nName);
    lua_gettable(L, nObject);
    lua_pushvalue(L, nObject);
}

const char* PeerText(int nSocket, int& nPort)
{
    static std::string s_sHost;
    if (!Plat::NetPeerName(nSocket, s_sHost, nPort))
    {
        nPort = 0;
        return "unknown";
    }
    return s_sHost.c_str();
}

// The hex dump of an error line; an enciphered session's bytes are never written out.
const char* DumpForLog(const SocketRecord* p, bool bEncrypted)
{
    if (bEncrypted)
        return "";
    // Bytes read in place may run past the buffer's size: the dump keeps to it.
    return Tamb::HexDump(p->pHeld ? p->pHeld : p->pBuffer, size_t(std::min(p->nReceived, p->nBufferSize)));
}

const char* FrameErrorName(uint32_t uCode)
{
    switch (uCode)
    {
    case sockErrChecksum: return "sockErrChecksum";
    case sockErrRPCFormat: return "sockErrRPCFormat";
    case sockErrMaxBuffer: return "sockErrMaxBuffer";
    case sockErrDecrypt: return "sockErrDecrypt";
    default: return "sockErrPadding";
    }
}

const char* DisconnectReason(uint32_t uFlags)
{
    if (uFlags & sockErrMaxBuffer)
        return "maxbuffer";
    if (uFlags & sockErrChecksum)
        return "checksumerr";
    if (uFlags & sockErrRPCFormat)
        return "rpc format";
    if (uFlags & sockErrDecrypt)
        return "decryption";
    if (uFlags & sockErrPadding)
        return "padding";
    return nullptr;
}

// A buffer of at least n bytes in place of the record's, with its first nKeep bytes; false,
// with the buffer as it was, when there is no memory.
bool ReplaceReceiveBuffer(SocketRecord* p, int64_t n, int64_t nKeep)
{
    int64_t nNewSize = p->nBufferSize;
    while (nNewSize < n)
        nNewSize *= 2;
    uint8_t* pNew = static_cast<uint8_t*>(Tamb::MemAlloc(size_t(nNewSize)));
    if (!pNew)
        return false;
    if (nKeep > 0)
        std::memcpy(pNew, p->pBuffer, size_t(nKeep));
    if (p->pBuffer != reinterpret_cast<uint8_t*>(p->chStaticBuf))
        Tamb::MemFree(p->pBuffer);
    p->pBuffer = pNew;
    p->nBufferSize = nNewSize;
    return true;
}

// Frames read in place may come many to a receive (fewer passes through the queue) when the
// bytes held lie there too and what is left after the frames fits the buffer: less than one
// frame, which is at most nMaxBuffer. Raw bytes reach the scripts in receives of the buffer's
// room.
bool ReceivesWide(const SocketRecord* p)
{
    return (p->eSockFlags & sockMessage) && p->nMaxBuffer <= p->nBufferSize && (p->nReceived == 0 || p->pHeld);
}

// The held bytes into the record's own buffer; a receive read in place may have held more
// than its room (a method closing the socket mid-run), and the buffer grows to take them.
void OwnHeldBytes(SocketRecord* p)
{
    if (!p->pHeld)
        return;
    if (p->nReceived > p->nBufferSize && !ReplaceReceiveBuffer(p, p->nReceived, 0))
        p->nReceived = 0;
    std::memmove(p->pBuffer, p->pHeld, size_t(p->nReceived));
    p->pHeld = nullptr;
}

// Bytes of a received frame left at the end of the nReceived bytes at pBytes; the inline buffer
// takes them back when they fit. pStay, when not null, is where they lie in the read-ahead
// block with more bytes after them: they stay there, and the next receive's bytes follow them.
void KeepUnconsumed(SocketRecord* p, const uint8_t* pBytes, int64_t nLeft, const uint8_t* pStay)
{
    if (nLeft == 0)
    {
        ResetReceiveBuffer(p);
        return;
    }
    const uint8_t* pFrom = pBytes + (p->nReceived - nLeft);
    uint8_t* pStatic = reinterpret_cast<uint8_t*>(p->chStaticBuf);
    if (p->pBuffer != pStatic && nLeft <= int64_t(nSocketStaticBuffer))
    {
        if (!pStay)
            std::memcpy(pStatic, pFrom, size_t(nLeft));
        Tamb::MemFree(p->pBuffer);
        p->pBuffer = pStatic;
        p->nBufferSize = int64_t(nSocketStaticBuffer);
    }
    else if (!pStay && pFrom != p->pBuffer)
        std::memmove(p->pBuffer, pFrom, size_t(nLeft));
    p->pHeld = pStay;
    p->nReceived = nLeft;
}

// Data arrived on a connection: nBytes after the held ones, in the record's buffer or, taken
// in place, at pInPlace (bLast: the read-ahead block's last bytes).
void OnSocketData(lua_State* L, SocketRecord* p, size_t nBytes, uint32_t uNow, const uint8_t* pInPlace = nullptr,
                  bool bLast = false)
{
    // The held bytes and the new ones as one run: in the read-ahead block when the held ones
    // are there too (or there are none), else in the record's buffer.
    const uint8_t* pRun = nullptr;
    if (pInPlace && p->nReceived == 0)
        pRun = pInPlace;
    else if (pInPlace && p->pHeld && p->pHeld + p->nReceived == pInPlace)
        pRun = p->pHeld;
    else
    {
        OwnHeldBytes(p);
        // A wide receive's bytes may not fit the room behind the held ones.
        if (pInPlace && p->nReceived + int64_t(nBytes) > p->nBufferSize &&
            !ReplaceReceiveBuffer(p, p->nReceived + int64_t(nBytes), p->nReceived))
        {
            SocketLog("ErrorLog", p, "WSARecv() error %d", ENOMEM);
            p->eSockFlags |= sockRecvIdle | sockReset;
            ResetReceiveBuffer(p);
            return;
        }
        if (pInPlace)
            std::memcpy(p->pBuffer + p->nReceived, pInPlace, nBytes);
    }
    p->pHeld = pRun;
    p->eSockFlags |= sockRecvIdle;
    if (p->eSockFlags & sockDeleted)
    {
        OwnHeldBytes(p);
        return;
    }
    SocketGroupStats& group = GetSocketGroup(p->nGroup);
    p->nDeadline = int32_t(uNow + uint32_t(p->nTimeout));
    p->nReceived += int64_t(nBytes);
    group.nReceivedBytes += int64_t(nBytes);
    // A wide receive's frames are each held to the largest frame as they are read, and what is
    // left of them below.
    const bool bWide = pRun && p->bWideReceive;
    if (!bWide && p->nReceived > p->nMaxBuffer)
    {
        SocketLog("EventLog", p, "sockErrMaxBuffer %d - %s", int(p->nReceived),
                  DumpForLog(p, (p->eSockFlags & sockEncrypt) != 0));
        p->eSockFlags |= sockErrMaxBuffer | sockReset;
        ResetReceiveBuffer(p);
        return;
    }
    const bool bEncryptedBefore = (p->eSockFlags & sockEncrypt) != 0;
    const int nSocketBefore = p->socket;
    uint8_t* pBufferBefore = p->pBuffer;
    // Frames are read where the bytes lie; the deciphering, too, is done there.
    uint8_t* pBytes = pRun ? const_cast<uint8_t*>(pRun) : p->pBuffer;
    int64_t nLeft = p->nReceived;
    const uint32_t uCode = ReadSocketFrames(L, p, pBytes, nLeft, int64_t(nBytes), &group.nReceivedMessages);
    // A method closed, reconnected or reused the socket: its buffer holds nothing of value now.
    if (p->socket != nSocketBefore || p->pBuffer != pBufferBefore || p->pHeld != pRun)
    {
        ResetReceiveBuffer(p);
        return;
    }
    if (uCode == 0)
    {
        // What is left stays in the block when more bytes follow it there: read there whole,
        // or, read from a copy, when it lies within the new bytes and no deciphering made the
        // copy differ from them.
        const uint8_t* pStay = nullptr;
        if (pInPlace && !bLast)
        {
            if (pRun)
                pStay = pRun + (p->nReceived - nLeft);
            else if (nLeft <= int64_t(nBytes) && !bEncryptedBefore && !(p->eSockFlags & sockEncrypt))
                pStay = pInPlace + (int64_t(nBytes) - nLeft);
        }
        if (bWide && nLeft > p->nMaxBuffer)
        {
            SocketLog("EventLog", p, "sockErrMaxBuffer %d - %s", int(nLeft),
                      DumpForLog(p, (p->eSockFlags & sockEncrypt) != 0));
            p->eSockFlags |= sockErrMaxBuffer | sockReset;
            ResetReceiveBuffer(p);
            return;
        }
        // The largest frame grew meanwhile: what is left moves to a buffer that holds it.
        if (bWide && nLeft > p->nBufferSize)
        {
            if (!ReplaceReceiveBuffer(p, nLeft, 0))
            {
                SocketLog("ErrorLog", p, "WSARecv() error %d", ENOMEM);
                p->eSockFlags |= sockReset;
                ResetReceiveBuffer(p);
                return;
            }
            pStay = nullptr;
        }
        KeepUnconsumed(p, pBytes, nLeft, pStay);
        if (const int nError = PostSocketReceive(p))
        {
            SocketLog("ErrorLog", p, "WSARecv() error %d", nError);
            p->eSockFlags |= sockReset;
        }
        return;
    }
    const bool bEncrypted = bEncryptedBefore || (p->eSockFlags & sockEncrypt);
    SocketLog("EventLog", p, "%s %d - %s", FrameErrorName(uCode), int(p->nReceived), DumpForLog(p, bEncrypted));
    p->eSockFlags |= uCode | sockReset;
    ResetReceiveBuffer(p);
}

// Closes and releases an accepted record that no script took (unless a script deleted it
// meanwhile: then the deletion list releases it).
void DropAcceptedRecord(SocketRecord* p)
{
    CloseSocketRecord(p);
    if (!(p->eSockFlags & sockDeleted))
        ReleaseSocketRecord(p);
}

// An accept completed on a listener; an error text ends the pump.
const char* OnSocketAccept(lua_State* L, SocketRecord* pListener, const Plat::NetCompletion& c, uint32_t uNow)
{
    pListener->eSockFlags |= sockRecvIdle;
    if (pListener->eSockFlags & sockDeleted)
    {
        Plat::NetCloseSocket(c.nAccepted);
        return nullptr;
    }
    pListener->eSockFlags |= sockAcceptPaused;
    SocketRecord* p = pListener->pNext;
    pListener->pNext = nullptr;
    if (!p)
        Plat::NetCloseSocket(c.nAccepted);
    else
    {
        p->socket = c.nAccepted;
        Plat::NetSetNoDelay(p->socket);
        if (const int nError = SocketQueue().Associate(p->socket, p))
        {
            DropAcceptedRecord(p);
            static char s_szError[64];
            std::snprintf(s_szError, sizeof(s_szError), "CreateIoCompletionPort(): %d", nError);
            return s_szError;
        }
        ++pListener->nAccepted;
        p->eSockFlags = (p->eSockFlags & ~uint32_t(sockMessage)) | (pListener->eSockFlags & sockMessage);

        const int nTop = lua_gettop(L);
        bool bTaken = false;
        if (PushSocketObject(L, pListener))
        {
            const int nObject = lua_gettop(L);
            PushSocketMethod(L, nObject, 3);
            lua_pushlightuserdata(L, p);
            const std::string sHost = c.nPeerPort >= 0 ? Plat::NetAddressText(c.uPeerAddress) : "unknown";
            lua_pushstring(L, sHost.c_str());
            lua_pushinteger(L, c.nPeerPort >= 0 ? c.nPeerPort : 0);
            bTaken = lua_pcall(L, 4, 1, 7) == LUA_OK && lua_type(L, -1) == LUA_TTABLE;
            if (!bTaken)
                SocketLog("ErrorLog", pListener, "OnAccept fail");
        }
        else
            SocketLog("ErrorLog", pListener, "Socket object missing");
        lua_settop(L, nTop);
        // The script may have closed or deleted it already.
        if (!bTaken || p->socket < 0 || (p->eSockFlags & sockDeleted))
        {
            if (!bTaken)
                DropAcceptedRecord(p);
        }
        else
        {
            CountSocketInGroup(p);
            g_sockConnected.push_back(p);
            p->nDeadline = int32_t(uNow + uint32_t(p->nTimeout));
            if (const int nError = PostSocketReceive(p))
                SocketLog("ErrorLog", p, "WSAReceive() error: %d", nError);
        }
    }
    if (pListener->socket < 0 || (pListener->eSockFlags & sockDeleted))
        return nullptr;
    if (pListener->nAccepted < pListener->nAcceptMax)
    {
        if (PostAccept(pListener))
            pListener->eSockFlags &= ~uint32_t(sockAcceptPaused);
    }
    else
        SocketLog("ErrorLog", pListener, "listen overflow");
    return nullptr;
}

// nSends sends completed (more than one only for a run of sends taken whole at once, which runs
// no script code between them: counted together, the same).
void OnSocketSent(SocketRecord* p, Plat::NetOp* pOp, size_t nBytes, uint32_t nSends, uint32_t uNow)
{
    SocketGroupStats& group = GetSocketGroup(p->nGroup);
    group.nSentBytes += int64_t(nBytes);
    group.nSentMessages += int64_t(nSends);
    p->nSendsPending -= int32_t(nSends);
    if ((p->eSockFlags & sockDisconnectLater) && p->nSendsPending == 0)
    {
        p->eSockFlags &= ~uint32_t(sockDisconnectLater);
        if (p->socket >= 0)
        {
            const int nError = Plat::NetShutdown(p->socket);
            if (nError && !Plat::NetIsNotConnected(nError))
                SocketLog("ErrorLog", p, "shutdown err: #%d", nError);
            p->eSockFlags |= sockReset;
        }
    }
    else
        p->nDeadline = int32_t(uNow + uint32_t(p->nTimeout));
    FreeSendBlock(pOp);
}

// A completion that carries an error; an error text ends the pump.
const char* OnSocketFailure(SocketRecord* p, Plat::NetOp* pOp, int nError)
{
    const bool bOwn = pOp == &p->overlapped;
    const bool bListener = (p->eSockFlags & sockListener) != 0;
    const bool bStream = (p->eSockFlags & sockStream) != 0;
    if (!bOwn)
    {
        // A send that failed or was stopped by the close: the count follows it either way.
        --p->nSendsPending;
        if (nError != Plat::NetAbortedError())
            p->eSockFlags |= sockReset;
        FreeSendBlock(pOp);
        return nullptr;
    }
    if (nError == ECONNRESET || nError == EPIPE || nError == ETIMEDOUT)
    {
        if (bListener)
        {
            SocketLog("ErrorLog", p, nError == ETIMEDOUT ? "listen ERROR_SEM_TIMEOUT" : "listen ERROR_NETNAME_DELETED");
            p->eSockFlags |= sockRecvIdle;
            if (PostAccept(p))
                p->eSockFlags &= ~uint32_t(sockAcceptPaused);
        }
        else if (bStream)
            p->eSockFlags |= sockRecvIdle | sockReset;
        else
            p->eSockFlags |= sockRecvIdle;
        return nullptr;
    }
    if (nError == Plat::NetAbortedError())
    {
        if (bListener)
        {
            SocketLog("EventLog", p, "listen WSA_OPERATION_ABORTED");
            if (SocketRecord* pAccept = p->pNext)
            {
                p->pNext = nullptr;
                DropAcceptedRecord(pAccept);
            }
            else
                SocketLog("EventLog", p, "listen WSA_OPERATION_ABORTED without socket");
            p->eSockFlags |= sockRecvIdle;
        }
        else if (bStream)
            p->eSockFlags |= sockRecvIdle | sockReset;
        else
            p->eSockFlags |= sockRecvIdle;
        return nullptr;
    }
    if (nError == ECONNABORTED)
    {
        if (bStream)
        {
            p->eSockFlags |= sockRecvIdle | sockReset;
            return nullptr;
        }
        p->eSockFlags |= sockRecvIdle;
        static char s_szError[64];
        std::snprintf(s_szError, sizeof(s_szError), "Listen Socket error: #%d", nError);
        return s_szError;
    }
    p->eSockFlags |= sockRecvIdle;
    SocketLog("ErrorLog", p, "GetQueuedCompletionStatus() error: %d", nError);
    return nullptr;
}

// Once a second: deleted records that are idle are released, listeners resume, connections
// that were lost or passed their deadline are reported. False when the second has not changed
// (nothing done, no script run).
bool RunSocketHousekeeping(lua_State* L, uint32_t uNow)
{
    const uint32_t uSecond = uNow / 1000;
    if (uSecond == g_uLastHousekeepingSecond)
        return false;
    g_uLastHousekeepingSecond = uSecond;

    for (size_t i = g_sockToDelete.size(); i-- > 0;)
    {
        SocketRecord* p = g_sockToDelete[i];
        if (p->eSockFlags & sockFreed)
            SocketLog("ErrorLog", p, "g_sockToDelete: Deleted socket");
        if (!(p->eSockFlags & sockRecvIdle) || p->nSendsPending > 0)
            continue;
        g_sockToDelete[i] = g_sockToDelete.back();
        g_sockToDelete.pop_back();
        p->eSockFlags &= ~uint32_t(sockDeleted);
        UnlistSocket(p);
        ReleaseSocketRecord(p);
    }

    // Callbacks may list and unlist records: the index is checked against the size each time.
    for (size_t i = g_sockConnected.size(); i-- > 0;)
    {
        if (i >= g_sockConnected.size())
            continue;
        SocketRecord* p = g_sockConnected[i];
        if (p->eSockFlags & sockFreed)
            SocketLog("ErrorLog", p, "g_sockConnected: Deleted socket");
        if (p->eSockFlags & sockListener)
        {
            p->nAccepted = 0;
            if (p->eSockFlags & sockAcceptPaused)
            {
                SocketLog("ErrorLog", p, "listen restored");
                if (PostAccept(p))
                    p->eSockFlags &= ~uint32_t(sockAcceptPaused);
            }
        }
        if (!(p->eSockFlags & sockStream))
            continue;
        const bool bLate = int32_t(uint32_t(p->nDeadline) - uNow) < 0;
        if (!(p->eSockFlags & sockReset) && !bLate)
            continue;
        g_sockConnected[i] = g_sockConnected.back();
        g_sockConnected.pop_back();
        CloseSocketRecord(p);
        p->eSockFlags &= ~uint32_t(sockReset);
        const int nTop = lua_gettop(L);
        if (!PushSocketObject(L, p))
        {
            DeleteSocketLater(p);
            continue;
        }
        const int nObject = lua_gettop(L);
        PushSocketMethod(L, nObject, 5);
        const char* szReason = bLate ? "deadline" : DisconnectReason(p->eSockFlags);
        if (szReason)
            lua_pushstring(L, szReason);
        lua_pcall(L, szReason ? 2 : 1, 0, 7);
        lua_settop(L, nTop);
    }
    return true;
}

void HandleFinishedConnects(lua_State* L, PumpClock& clock)
{
    SocketConnectJob* pJob = TakeFinishedConnects();
    if (!pJob)
        return;
    const uint32_t uNow = clock.Now();
    clock.Forget();
    while (pJob)
    {
        SocketConnectJob* pNextJob = pJob->pNext;
        SocketRecord* p = pJob->pRecord;
        int nSocket = pJob->nSocket;
        std::string sError = pJob->sError;
        delete pJob;
        pJob = pNextJob;
        p->eSockFlags &= ~uint32_t(sockConnecting);
        if (p->eSockFlags & sockDeleted)
        {
            // Nobody wants the connection any more; the record may go now.
            Plat::NetCloseSocket(nSocket);
            p->eSockFlags |= sockRecvIdle;
            continue;
        }
        if (nSocket >= 0)
        {
            if (const int nError = SocketQueue().Associate(nSocket, p))
            {
                Plat::NetCloseSocket(nSocket);
                sError = Tamb::FormatString("CreateIoCompletionPort() error: #%d", nError);
            }
            else
                p->socket = nSocket;
        }
        p->eSockFlags &= ~uint32_t(sockReset);
        if (!sError.empty())
        {
            const size_t n = std::min(sError.size(), nSocketStaticBuffer - 1);
            std::memcpy(p->chStaticBuf, sError.data(), n);
            p->chStaticBuf[n] = 0;
            p->pHeld = nullptr;
            p->nReceived = int64_t(n);
        }

        const int nTop = lua_gettop(L);
        if (!PushSocketObject(L, p))
        {
            UnlistSocket(p);
            CloseSocketRecord(p);
            ReleaseSocketRecord(p);
            continue;
        }
        const int nObject = lua_gettop(L);
        if (p->nReceived > 0)
        {
            PushSocketMethod(L, nObject, 4);
            lua_pushlstring(L, p->chStaticBuf, size_t(p->nReceived));
            lua_pcall(L, 2, 0, 7);
            lua_settop(L, nTop);
            p->eSockFlags |= sockRecvIdle;
            continue;
        }
        int nPort = 0;
        const std::string sHost = PeerText(p->socket, nPort);
        PushSocketMethod(L, nObject, 4);
        lua_pushnil(L);
        lua_pushstring(L, sHost.c_str());
        lua_pushinteger(L, nPort);
        lua_pcall(L, 4, 0, 7);
        lua_settop(L, nTop);
        p->eSockFlags |= sockRecvIdle;
        // OnConnect may have closed, deleted or reconnected it.
        if (p->socket != nSocket || (p->eSockFlags & (sockDeleted | sockConnecting)))
            continue;
        CountSocketInGroup(p);
        g_sockConnected.push_back(p);
        p->nDeadline = int32_t(uNow + uint32_t(p->nTimeout));
        if (const int nError = PostSocketReceive(p))
            SocketLog("ErrorLog", p, "WSAReceive() error: #%d", nError);
    }
}

uint32_t PumpClock::Now()
{
    if (!m_bRead)
    {
        m_uNow = SocketNow();
        m_bRead = true;
    }
    return m_uNow;
}

struct PumpDepth
{
    PumpDepth() { ++g_nPumpDepth; }
    ~PumpDepth() { --g_nPumpDepth; }
};

// ---- script functions --------------------------------------------------------------------

int l_sockNew(lua_State* L)
{
    lua_pushlightuserdata(L, NewSocketRecord());
    return 1;
}

int l_sockDelete(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TLIGHTUSERDATA && t != LUA_TUSERDATA)
        return 0;
    SocketRecord* p = static_cast<SocketRecord*>(lua_touserdata(L, 1));
    if (!IsLiveSocketRecord(p) || (p->eSockFlags & sockDeleted))
        return 0;
    CloseSocketRecord(p);
    p->eSockFlags |= sockDeleted;
    g_sockToDelete.push_back(p);
    return 0;
}

int l_sockConnect(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "Kesh::l_sockConnect", szError);
    if (!p)
        return LuaPush(L, szError);
    if (p->socket >= 0)
        return LuaPush(L, "already connected");
    int32_t nTimeout = LuaToIntegerOr(L, 2, 0);
    if (nTimeout < 1)
        nTimeout = 5000;
    const int tHost = lua_type(L, 3), tPort = lua_type(L, 4);
    const char* szHost = (tHost == LUA_TSTRING || tHost == LUA_TNUMBER) ? lua_tostring(L, 3) : nullptr;
    const char* szPort = (tPort == LUA_TSTRING || tPort == LUA_TNUMBER) ? lua_tostring(L, 4) : nullptr;
    if (!szHost || !szPort)
    {
        LuaReportError(L, "Kesh::l_sockConnect", "host && port", 1);
        return LuaPush(L, "bad params");
    }
    const size_t nHost = std::strlen(szHost), nPort = std::strlen(szPort);
    if (nHost + nPort + 2 >= nSocketStaticBuffer)
    {
        LuaReportError(L, "Kesh::l_sockConnect", "strlen(host) + port_len + 2 < sizeof(pSocket->chStaticBuf)", 1);
        return LuaPush(L, "bad params");
    }
    if (p->eSockFlags & sockConnecting)
    {
        // The same target again is the attempt already running.
        const char* szRunningPort = p->chStaticBuf;
        const char* szRunningHost = szRunningPort + std::strlen(szRunningPort) + 1;
        if (std::strcmp(szRunningPort, szPort) == 0 && std::strcmp(szRunningHost, szHost) == 0)
            return 0;
        return LuaPush(L, "already connecting");
    }
    p->nReceived = 0;
    p->pHeld = nullptr;
    p->eSockFlags = (p->eSockFlags & (sockReset | sockMessage)) | sockConnecting | sockStream;
    p->nDeadline = nTimeout;
    std::memcpy(p->chStaticBuf, szPort, nPort + 1);
    std::memcpy(p->chStaticBuf + nPort + 1, szHost, nHost + 1);

    SocketConnectJob* pJob = new SocketConnectJob;
    pJob->pRecord = p;
    pJob->sHost = szHost;
    pJob->sPort = szPort;
    pJob->nTimeout = nTimeout;
    pJob->bStarted = g_bSockStarted;
    pJob->uSeed = Tamb::GetPreciseTicks(1000);
    SocketConnectList& list = ConnectList();
    {
        Plat::CritSecLock lock(list.cs);
        ++list.nRunning;
    }
    Plat::ThreadHandle hThread = nullptr;
    if (!Plat::StartThread(hThread, nConnectStack, &ConnectThreadMain, pJob, nullptr))
    {
        // Reported as a failed attempt, like any other.
        pJob->sError = "CreateThread() error";
        Plat::CritSecLock lock(list.cs);
        if (list.pTail)
            list.pTail->pNext = pJob;
        else
            list.pHead = pJob;
        list.pTail = pJob;
        --list.nRunning;
        return 0;
    }
    Plat::CloseThreadHandle(hThread);
    return 0;
}

int l_sockListen(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "Kesh::l_sockListen", szError);
    if (!p)
        return LuaPush(L, szError);
    if (p->socket >= 0)
        return LuaPush(L, "already connected");
    // The attempt's thread will hand a socket back to this record.
    if (p->eSockFlags & sockConnecting)
        return LuaPush(L, "already connecting");
    const int tHost = lua_type(L, 2);
    const char* szHost = (tHost == LUA_TSTRING || tHost == LUA_TNUMBER) ? lua_tostring(L, 2) : nullptr;
    const int32_t nPort = LuaToIntegerOr(L, 3, 0);
    int32_t nAccepts = LuaToIntegerOr(L, 4, 0);
    if (nAccepts == 0)
        nAccepts = 100;
    // Port numbers outside 1..65535 would wrap to another port (0: one the system picks).
    if (!szHost || nPort <= 0 || nPort > 65535)
    {
        LuaReportError(L, "Kesh::l_sockListen", "host && port", 1);
        return LuaPush(L, "bad params");
    }
    p->eSockFlags = (p->eSockFlags & sockMessage) | sockListener;
    p->nAccepted = 0;
    p->nAcceptMax = nAccepts;
    if (!g_bSockStarted)
        return LuaPush(L, "winsock not inited");

    int nSocket = -1;
    if (const int nError = Plat::NetCreateStreamSocket(nSocket))
        return LuaPush(L, Tamb::FormatString("WSASocket() error: #%d", nError));
    Plat::NetSetNoDelay(nSocket);
    const uint32_t uAddress = std::strcmp(szHost, "*") == 0 ? 0u : Plat::NetParseAddress(szHost);
    std::string sFailure;
    if (const int nError = Plat::NetBind(nSocket, uAddress, uint16_t(nPort)))
        sFailure = nError == EADDRINUSE ? "address in use" : Tamb::FormatString("bind() error: #%d", nError);
    else if (const int nListenError = Plat::NetListen(nSocket))
        sFailure = Tamb::FormatString("listen() error: #%d", nListenError);
    else if (const int nAssocError = SocketQueue().Associate(nSocket, p))
        sFailure = Tamb::FormatString("CreateIoCompletionPort() error: #%d", nAssocError);
    if (!sFailure.empty())
    {
        Plat::NetCloseSocket(nSocket);
        return LuaPush(L, sFailure);
    }
    p->socket = nSocket;
    g_sockConnected.push_back(p);
    ResetReceiveBuffer(p);
    if (!PostAccept(p))
        return LuaPush(L, "accept");
    return 0;
}

int l_sockDisconnect(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "Kesh::l_sockDisconnect", szError);
    if (!p)
        return LuaPush(L, szError);
    if (p->socket < 0)
        return LuaPush(L, "disconnected");
    if (lua_toboolean(L, 2))
    {
        // With no send left to wait for, the shutdown is now.
        if (p->nSendsPending == 0)
        {
            const int nError = Plat::NetShutdown(p->socket);
            if (nError && !Plat::NetIsNotConnected(nError))
                SocketLog("ErrorLog", p, "shutdown err: #%d", nError);
            p->eSockFlags |= sockReset;
        }
        else
            p->eSockFlags |= sockDisconnectLater;
        return 0;
    }
    const int nError = Plat::NetShutdown(p->socket);
    if (nError && !Plat::NetIsNotConnected(nError))
        return LuaPush(L, Tamb::FormatString("shutdown err: #%d", nError));
    UnlistSocket(p);
    CloseSocketRecord(p);
    p->eSockFlags &= ~uint32_t(sockReset);
    lua_settop(L, 1);
    lua_getfield(L, 1, "OnDisconnect");
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 0;
}

int l_sockSend(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "Kesh::l_sockSend", szError);
    if (!p)
        return LuaPush(L, szError);
    if (p->socket < 0)
        return LuaPush(L, "disconnected");
    const uint8_t* pFrame = nullptr;
    size_t nSize = 0;
    if (!BuildSocketFrame(L, p, pFrame, nSize))
        return 1;
    // Most frames go to the system at once, from the frame buffer; only bytes it did not take
    // are kept, in a block of their own.
    Plat::CompletionQueue& queue = SocketQueue();
    size_t nTaken = 0;
    int nError = queue.TrySend(p->socket, &g_SentAtOnce, pFrame, nSize, nTaken);
    if (nError == 0 && nTaken < nSize)
    {
        SocketSendBlock* pBlock = NewSendBlock(nSize);
        if (!pBlock)
        {
            TrimSocketFrameBuffer();
            // Part of the frame went: the stream cannot go on without the rest.
            if (nTaken > 0)
                p->eSockFlags |= sockReset;
            return LuaPush(L, "max buffer");
        }
        uint8_t* pBytes = reinterpret_cast<uint8_t*>(pBlock + 1);
        std::memcpy(pBytes + nTaken, pFrame + nTaken, nSize - nTaken);
        nError = queue.QueueSend(p->socket, &pBlock->op, pBytes, nSize, nTaken);
        if (nError != 0)
            FreeSendBlock(&pBlock->op);
    }
    TrimSocketFrameBuffer();
    if (nError == 0)
    {
        ++p->nSendsPending;
        return 0;
    }
    if (Plat::NetIsReset(nError))
    {
        p->eSockFlags |= sockReset;
        return LuaPush(L, "disconnected");
    }
    if (Plat::NetIsNotSocket(nError))
        return LuaPush(L, "disconnected");
    SocketLog("EventLog", p, "send err");
    lua_pushinteger(L, nError);
    return 1;
}

// One completion; an error text ends the pump.
const char* HandleSocketCompletion(lua_State* L, const Plat::NetCompletion& c, PumpClock& clock)
{
    SocketRecord* p = static_cast<SocketRecord*>(c.pKey);
    if (!p || !c.pOp)
    {
        clock.Forget();
        if (c.nError == 0)
            return "overlapped & socket";
        SocketLog("ErrorLog", nullptr, "pOverlapped == 0 || pSocket == 0");
        return nullptr;
    }
    if (!IsCachedLive(p) && !IsLiveSocketRecord(p))
    {
        clock.Forget();
        SocketLog("ErrorLog", p, "sockProcess: Deleted socket");
        Plat::NetCloseSocket(c.nAccepted);
        return nullptr;
    }
    const uint32_t uNow = clock.Now();
    const bool bOwn = c.pOp == &p->overlapped;
    // Anything but a plain send's completion may run script code: the next one reads afresh.
    if (bOwn || c.nError != 0 || (p->eSockFlags & sockDisconnectLater))
        clock.Forget();
    if (c.nError != 0)
        return OnSocketFailure(p, c.pOp, c.nError);
    if (bOwn && (p->eSockFlags & sockStream))
    {
        if (c.nBytes == 0)
            p->eSockFlags |= sockRecvIdle | sockReset;
        else
            OnSocketData(L, p, c.nBytes, uNow, c.pInPlace, c.bLast);
    }
    else if (bOwn && (p->eSockFlags & sockListener))
        return OnSocketAccept(L, p, c, uNow);
    else if (bOwn)
    {
        p->eSockFlags |= sockRecvIdle;
        Plat::NetCloseSocket(c.nAccepted);
    }
    else if (c.nBytes == 0)
    {
        --p->nSendsPending;
        p->eSockFlags |= sockReset;
        FreeSendBlock(c.pOp);
    }
    else
        OnSocketSent(p, c.pOp, c.nBytes, c.nSends, uNow);
    return nullptr;
}

int l_sockProcess(lua_State* L)
{
    if (lua_gettop(L) != 7)
        return LuaPush(L, "params");
    if (lua_type(L, 7) != LUA_TFUNCTION)
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, g_nLuaErrorHandlerRef);
        lua_replace(L, 7);
    }
    if (!g_bSockStarted)
        return LuaPush(L, "winsock not inited");
    // A callback that pumps again would release records the outer pass still works on.
    if (g_nPumpDepth > 0)
        return 0;
    PumpDepth depth;

    const int32_t nTimeout = std::max(LuaToIntegerOr(L, 1, 0), 0);
    if (nTimeout > 1000 && Debug::g_bVerbose)
        Debug::Log(g_LogDebug, "sockProcess crazy timeout");
    // Without a timeout the time is up at once: no clock to read.
    const uint32_t uEnd = nTimeout > 0 ? Tamb::GetPreciseTicks(1000) + uint32_t(nTimeout) : 0;
    Plat::CompletionQueue& queue = SocketQueue();
    Plat::NetCompletion c;
    PumpClock clock;
    for (; nTimeout > 0;)
    {
        const int32_t nLeft = int32_t(uEnd - Tamb::GetPreciseTicks(1000));
        if (nLeft <= 0 || queue.Wait(c, nLeft) != Plat::NetWait::Completion)
            break;
        // The wait may have slept.
        clock.Forget();
        if (const char* szStop = HandleSocketCompletion(L, c, clock))
            return LuaPush(L, szStop);
    }
    clock.Forget();
    // Once the time is up, what is ready now is handled and nothing that comes meanwhile: a
    // peer that keeps talking must not hold the game thread here. One look at the sockets reads
    // what the system holds; the receives posted again meanwhile complete only from bytes that
    // look read, and sends complete what the scripts sent, so the loop ends.
    queue.Poll();
    while (queue.TakeReady(c))
        if (const char* szStop = HandleSocketCompletion(L, c, clock))
            return LuaPush(L, szStop);
    if (RunSocketHousekeeping(L, clock.Now()))
        clock.Forget();
    HandleFinishedConnects(L, clock);
    return 0;
}

} // namespace

uint32_t DeliverSocketBytes(lua_State* L, SocketRecord* p, const void* pData, size_t nLength, bool bInPlace)
{
    const uint8_t* pFrom = static_cast<const uint8_t*>(pData);
    while (nLength > 0 && !(p->eSockFlags & (sockReset | sockDeleted)))
    {
        if (!bInPlace)
            OwnHeldBytes(p);
        if (GrowReceiveBuffer(p))
            break;
        size_t nChunk = std::min(nLength, size_t(p->nBufferSize - p->nReceived));
        if (bInPlace)
        {
            // As the queue hands out a read-ahead block: wide receives take all that is left.
            p->bWideReceive = ReceivesWide(p);
            if (p->bWideReceive)
                nChunk = nLength;
        }
        else
            std::memcpy(p->pBuffer + p->nReceived, pFrom, nChunk);
        const uint8_t* pAt = pFrom;
        pFrom += nChunk;
        nLength -= nChunk;
        OnSocketData(L, p, nChunk, SocketNow(), bInPlace ? pAt : nullptr, bInPlace && nLength == 0);
    }
    // The caller's bytes are not kept.
    OwnHeldBytes(p);
    return p->eSockFlags & (sockReset | sockErrChecksum | sockErrRPCFormat | sockErrMaxBuffer | sockErrDecrypt);
}

// ---- records -----------------------------------------------------------------------------

SocketGroupStats& GetSocketGroup(int32_t nGroup)
{
    return g_SocketGroups[uint32_t(nGroup) % uint32_t(nSocketGroups)];
}

Plat::CompletionQueue& SocketQueue()
{
    static auto* s_pQueue = new Plat::CompletionQueue;
    return *s_pQueue;
}

SocketRecord* NewSocketRecord()
{
    Tamb::EnsureDefaultAllocator();
    void* pMemory = Tamb::MemAlloc(sizeof(SocketRecord));
    if (!pMemory)
        return nullptr;
    SocketRecord* p = new (pMemory) SocketRecord;
    ++g_nLiveSocketRecords;
    LiveSocketRecords().insert(p);
    return p;
}

void ReleaseSocketRecord(SocketRecord* p)
{
    if (!p)
        return;
    FinalizeSocketRecord(p);
    p->~SocketRecord();
    Tamb::MemFree(p);
}

int64_t GetLiveSocketRecords()
{
    return g_nLiveSocketRecords;
}

bool IsLiveSocketRecord(const void* p)
{
    if (!p)
        return false;
    for (const void* pCached : g_LiveCache)
        if (pCached == p)
            return true;
    if (LiveSocketRecords().count(p) == 0)
        return false;
    g_LiveCache[g_nLiveCacheNext] = p;
    g_nLiveCacheNext = (g_nLiveCacheNext + 1) % nLiveCacheSlots;
    return true;
}

uint32_t SocketLabel(const SocketRecord* p)
{
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}

void SetSocketClock(SocketClock pfn)
{
    g_pfnSocketClock = pfn;
}

uint32_t SocketNow()
{
    return g_pfnSocketClock ? g_pfnSocketClock() : Tamb::GetPreciseTicks(1000);
}

int GrowReceiveBuffer(SocketRecord* p)
{
    if (p->nReceived < p->nBufferSize)
        return 0;
    OwnHeldBytes(p);
    return ReplaceReceiveBuffer(p, p->nBufferSize * 2, p->nReceived) ? 0 : ENOMEM;
}

int PostSocketReceive(SocketRecord* p)
{
    if ((p->eSockFlags & (sockDeleted | sockDisconnectLater | sockReset)) || p->socket < 0)
        return 0;
    if (const int nError = GrowReceiveBuffer(p))
        return nError;
    p->bWideReceive = ReceivesWide(p);
    const int nError =
        SocketQueue().PostRecv(p->socket, &p->overlapped, p->pBuffer + p->nReceived,
                               size_t(p->nBufferSize - p->nReceived), true, p->bWideReceive ? SIZE_MAX : 0);
    if (nError == 0)
    {
        p->eSockFlags &= ~uint32_t(sockRecvIdle);
        return 0;
    }
    if (Plat::NetIsReset(nError))
    {
        p->eSockFlags |= sockReset;
        return 0;
    }
    if (Plat::NetIsNotSocket(nError))
        return 0;
    return nError;
}

void CloseSocketRecord(SocketRecord* p)
{
    // The queue's block goes with the socket.
    OwnHeldBytes(p);
    if (p->socket >= 0)
    {
        Plat::NetSetLingerZero(p->socket);
        SocketQueue().Close(p->socket);
        p->socket = -1;
        // Only an open socket counts as connected: closing twice must not count twice.
        if (p->eSockFlags & sockCounted)
            --GetSocketGroup(p->nGroup).uConnected;
    }
    p->aesSend.Reset();
    p->aesRecv.Reset();
    p->eSockFlags &= ~uint32_t(sockEncrypt);
}

void UnlistSocket(SocketRecord* p)
{
    if (p->eSockFlags & sockDeleted)
    {
        p->eSockFlags &= ~uint32_t(sockDeleted);
        RemoveFrom(g_sockToDelete, p);
    }
    RemoveFrom(g_sockConnected, p);
}

void DeleteSocketLater(SocketRecord* p)
{
    if (p->eSockFlags & sockDeleted)
        return;
    p->eSockFlags |= sockDeleted;
    g_sockToDelete.push_back(p);
}

void FinalizeSocketRecord(SocketRecord* p)
{
    if (p->nSendsPending > 0)
        SocketLog("EventLog", p, "Sends pending on delete");
    if (p->socket >= 0)
    {
        SocketLog("ErrorLog", p, "socket != INVALID_SOCKET");
        CloseSocketRecord(p);
    }
    if (p->eSockFlags & sockDeleted)
    {
        SocketLog("ErrorLog", p, "deleting socket in g_sockToDelete");
        UnlistSocket(p);
    }
    if (LiveSocketRecords().erase(p))
        --g_nLiveSocketRecords;
    for (const void*& pCached : g_LiveCache)
        if (pCached == p)
            pCached = nullptr;
    if (p->pBuffer != reinterpret_cast<uint8_t*>(p->chStaticBuf))
        Tamb::MemFree(p->pBuffer);
    p->pBuffer = reinterpret_cast<uint8_t*>(p->chStaticBuf);
    p->pHeld = nullptr;
    if (SocketRecord* pAccept = p->pNext; pAccept && (p->eSockFlags & sockListener))
    {
        p->pNext = nullptr;
        CloseSocketRecord(pAccept);
        ReleaseSocketRecord(pAccept);
    }
    p->eSockFlags |= sockFreed;
    p->aesSend.Reset();
    p->aesRecv.Reset();
}

void ResetReceiveBuffer(SocketRecord* p)
{
    if (p->pBuffer != reinterpret_cast<uint8_t*>(p->chStaticBuf))
        Tamb::MemFree(p->pBuffer);
    p->pBuffer = reinterpret_cast<uint8_t*>(p->chStaticBuf);
    p->nBufferSize = int64_t(nSocketStaticBuffer);
    p->nReceived = 0;
    p->pHeld = nullptr;
}

bool PostAccept(SocketRecord* pListener)
{
    if (pListener->eSockFlags & sockDeleted)
        return false;
    if (SocketRecord* pOld = pListener->pNext)
    {
        SocketLog("ErrorLog", pListener, "listen already has a socket");
        pListener->pNext = nullptr;
        CloseSocketRecord(pOld);
        ReleaseSocketRecord(pOld);
    }
    // The accept brings the new connection's socket; the record is made now.
    SocketRecord* p = NewSocketRecord();
    if (!p)
        return false;
    p->eSockFlags = sockStream | sockRecvIdle;
    const int nError = SocketQueue().PostAccept(pListener->socket, &pListener->overlapped);
    if (nError != 0)
    {
        SocketLog("ErrorLog", pListener, "AcceptEx() error: #%d", nError);
        ReleaseSocketRecord(p);
        return false;
    }
    pListener->eSockFlags &= ~uint32_t(sockRecvIdle);
    pListener->pNext = p;
    return true;
}

void CountSocketInGroup(SocketRecord* p)
{
    SocketGroupStats& group = GetSocketGroup(p->nGroup);
    ++group.uConnections;
    ++group.uConnected;
    group.uPeak = std::max(group.uPeak, group.uConnected);
    p->eSockFlags |= sockCounted;
}

void SocketLog(const char* szLog, const SocketRecord* p, const char* szFormat, ...)
{
    char szLine[8192];
    int n = std::snprintf(szLine, sizeof(szLine), "(sock %08X) ", SocketLabel(p));
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szLine + n, sizeof(szLine) - size_t(n), szFormat, args);
    va_end(args);
    LuaCallWithString(nullptr, szLog, szLine);
}

SocketRecord* GetSocketArg(lua_State* L, const char* szFunction, const char*& szError)
{
    if (lua_type(L, 1) != LUA_TTABLE)
    {
        LuaReportError(L, szFunction, "lua_istable(L, 1)", 1);
        szError = "not a socket";
        return nullptr;
    }
    void* p = NetRecordOf(L, 1);
    // A stale or foreign pointer is no record.
    if (!IsCachedLive(p) && !IsLiveSocketRecord(p))
    {
        szError = "no socket";
        return nullptr;
    }
    return static_cast<SocketRecord*>(p);
}

const char* GetSocketBytes(lua_State* L, int nIndex, size_t& nLength, bool bNumbers)
{
    const int t = lua_type(L, nIndex);
    if (t == LUA_TSTRING || (bNumbers && t == LUA_TNUMBER))
        return lua_tolstring(L, nIndex, &nLength);
    if (t != LUA_TUSERDATA)
        return nullptr;
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, nIndex, n);
    if (p)
    {
        nLength = n;
        return p;
    }
    if (LuaTestUserData(L, nIndex, g_nPStrMetaRef))
    {
        nLength = 0;
        return "";
    }
    return nullptr;
}

void RegisterSocketLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"sockProcess", l_sockProcess},
        {"sockConnect", l_sockConnect},
        {"sockListen", l_sockListen},
        {"sockDisconnect", l_sockDisconnect},
        {"sockSend", l_sockSend},
        {"sockSetOption", l_sockSetOption},
        {"sockGetOption", l_sockGetOption},
        {"sockIsConnected", l_sockIsConnected},
        {"sockNew", l_sockNew},
        {"sockDelete", l_sockDelete},
        {"sockGetGroup", l_sockGetGroup},
        {"sockSetGroup", l_sockSetGroup},
        {"sockEncryptionKey", l_sockEncryptionKey},
        {"sockGroupStats", l_sockGroupStats},
        {"sockStructs", l_sockStructs},
        {"sockAdvanceDeadline", l_sockAdvanceDeadline},
        {"sockGetHostName", l_sockGetHostName},
        {"sockResolveName", l_sockResolveName},
        {"sockStr", l_sockStr},
        {"hasRPCPrefix", l_hasRPCPrefix},
        {"sockSetRSAEncryptedKey", l_sockSetRSAEncryptedKey},
        {"sockGenRSAEncryptedKey", l_sockGenRSAEncryptedKey},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "", s_Functions);
    if (g_bSockStarted)
        return;
    if (SocketQueue().Create() != 0)
        return;
    g_bSockStarted = true;
    std::memset(g_SocketGroups, 0, sizeof(g_SocketGroups));
}

void PumpSockets()
{
    lua_State* L = g_pLuaState;
    if (!L)
        return;
    lua_settop(L, 0);
    lua_pushcfunction(L, l_sockProcess);
    lua_pushinteger(L, 0);
    lua_getglobal(L, "SocketObjs");
    lua_pushstring(L, "OnAccept");
    lua_pushstring(L, "OnConnect");
    lua_pushstring(L, "OnDisconnect");
    lua_pushstring(L, "OnReceive");
    lua_getglobal(L, "sockErrorHandler");
    // Protected: a script error inside (a metamethod, a failing log function) stays here.
    if (lua_pcall(L, 7, 0, 0) != LUA_OK)
        LuaReportMessage(L, lua_tostring(L, -1) ? lua_tostring(L, -1) : "sockProcess failed", 1);
    lua_settop(L, 0);
}

void ShutdownSockets()
{
    SocketConnectList& list = ConnectList();
    {
        Plat::CritSecLock lock(list.cs);
        while (list.nRunning > 0)
            list.cvDone.Wait(list.cs);
    }
    for (SocketConnectJob* pJob = TakeFinishedConnects(); pJob;)
    {
        SocketConnectJob* pNextJob = pJob->pNext;
        Plat::NetCloseSocket(pJob->nSocket);
        pJob->pRecord->eSockFlags = (pJob->pRecord->eSockFlags & ~uint32_t(sockConnecting)) | sockRecvIdle;
        delete pJob;
        pJob = pNextJob;
    }
    std::vector<SocketRecord*> records;
    for (const void* p : LiveSocketRecords())
        records.push_back(static_cast<SocketRecord*>(const_cast<void*>(p)));
    for (SocketRecord* p : records)
        CloseSocketRecord(p);
    // Every operation completed when its socket closed: the sends' blocks are freed here.
    Plat::NetCompletion c;
    while (SocketQueue().Wait(c, 0) == Plat::NetWait::Completion)
    {
        Plat::NetCloseSocket(c.nAccepted);
        SocketRecord* p = static_cast<SocketRecord*>(c.pKey);
        if (c.pOp && IsLiveSocketRecord(p) && c.pOp != &p->overlapped)
            FreeSendBlock(c.pOp);
    }
    ReleaseFreeSendBlocks();
    g_sockConnected.clear();
    g_sockToDelete.clear();
    for (SocketRecord* p : records)
    {
        if (!IsLiveSocketRecord(p))
            continue;
        p->eSockFlags &= ~uint32_t(sockDeleted);
        p->nSendsPending = 0;
        if (p->eSockFlags & sockListener)
            p->pNext = nullptr;  // an accept record is in the list itself
        ReleaseSocketRecord(p);
    }
}

} // namespace Kesh
