// TCP over IPv4 for the engine's sockets: a completion queue over epoll and an eventfd, and the
// few socket calls around it (create, bind, listen, connect with a time limit, options, names).
//
// The queue keeps the engine's model of overlapped operations: the engine posts a receive, an
// accept or sends on a socket it associated with a key, and later takes exactly one completion
// per posted operation from Wait, always on the thread that owns the queue. Errors are errno
// values, 0 meaning success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Plat {

// The value of an operation stopped because its socket was closed.
int NetAbortedError();

// One outstanding operation: the engine's own record, lent to the queue until it completes.
struct NetOp
{
    NetOp* pQueueNext;    // the socket's send queue
    const uint8_t* pData; // send: the bytes
    size_t nLength;       // send: the byte count
    size_t nDone;         // send: bytes handed to the system so far
};

struct NetCompletion
{
    void* pKey = nullptr;    // as the socket was associated
    NetOp* pOp = nullptr;
    size_t nBytes = 0;       // receive: bytes read (0 at the end of the stream); send: bytes sent
    int nError = 0;          // errno of a failed or stopped operation
    int nAccepted = -1;      // accept: the new socket (non-blocking), owned by the taker
    uint32_t uPeerAddress = 0; // accept: the peer's IPv4 address in network order
    int nPeerPort = -1;      // accept: the peer's port; -1 when its address could not be read
    // A receive posted in place: where its bytes lie in the queue's read-ahead block (the
    // posted buffer was not written). They stay there, and so do the bytes taken before them
    // from the same block, until the socket is closed or its block is drained; bLast tells
    // that these were the block's last bytes. A drained or closed socket's block is kept until
    // the queue is next found empty (every completion taken before was handled by then).
    const uint8_t* pInPlace = nullptr;
    bool bLast = false;
    // Sends TrySend took whole one after another on a socket with the same pDone, with no other
    // completion between them, complete as one: how many, and nBytes counts all their bytes.
    uint32_t nSends = 1;
};

enum class NetWait
{
    Completion,
    Timeout,
    Woken,   // Wake was called (and no completion was ready)
};

class CompletionQueue
{
public:
    CompletionQueue() = default;
    ~CompletionQueue();
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

    int Create();
    bool IsOpen() const { return m_nEpoll >= 0; }
    // Closes every socket still associated (their operations are dropped, not completed).
    void Destroy();

    // Completions of the socket's operations carry the key. A socket is associated once.
    int Associate(int nSocket, void* pKey);
    // At most one receive or accept per socket. A receive completes with what the socket gave:
    // one read of the system fills a read-ahead block of its own when the buffer is smaller,
    // and the receives posted after it complete from that block through the queue, without a
    // look at the system, until it is drained.
    // In place, the bytes read ahead are not copied into the buffer: the completion points at
    // them (a buffer of a whole read-ahead block or more is still read into directly), and
    // such a completion may carry up to nInPlaceMost bytes when that is more than nLength (the
    // buffer's own room, all that is ever written into it).
    int PostRecv(int nSocket, NetOp* pOp, void* pBuffer, size_t nLength, bool bInPlace = false,
                 size_t nInPlaceMost = 0);
    // Sends complete in order, each once all its bytes were sent (or with the error that
    // stopped it). The bytes must stay put until then.
    int PostSend(int nSocket, NetOp* pOp, const void* pData, size_t nLength);
    // A send of bytes that need not stay put. When no send waits on the socket, what the system
    // takes at once goes now, and a send taken whole completes with pDone, which needs no bytes
    // of its own then (nTaken == nLength); it joins the completion of such sends just before it
    // (see NetCompletion::nSends). Otherwise the rest follows through QueueSend.
    int TrySend(int nSocket, NetOp* pDone, const void* pData, size_t nLength, size_t& nTaken);
    // The rest of a send TrySend began (its first nTaken bytes went): queued without another
    // look at the system; the bytes must stay put from here on.
    int QueueSend(int nSocket, NetOp* pOp, const void* pData, size_t nLength, size_t nTaken);
    int PostAccept(int nListener, NetOp* pOp);
    // Completes the socket's receive or accept and its queued sends with NetAbortedError(),
    // then closes it. Any socket may be given, associated or not.
    void Close(int nSocket);

    // The next completion; waits up to nTimeoutMs (0: only what is ready, negative: no limit).
    NetWait Wait(NetCompletion& out, int nTimeoutMs);
    // Ends a Wait of the owning thread early; callable from any thread.
    void Wake();
    // One look at the sockets without waiting: what is ready joins the completions to take.
    void Poll();
    // A completion already ready (no look at the sockets).
    bool TakeReady(NetCompletion& out);

private:
    struct Socket;
    Socket* Find(int nSocket) const;
    void Arm(Socket* pSocket);
    void Service(Socket* pSocket, uint32_t uEvents);
    void FlushSends(Socket* pSocket);
    // Puts the send behind the socket's queued ones, arming the socket for output when it is the first.
    void EnqueueSend(Socket* pSocket, NetOp* pOp);
    void Complete(Socket* pSocket, NetOp* pOp, size_t nBytes, int nError);
    // Completes the receive from the read-ahead block; false when it is empty.
    bool TakeReadAhead(Socket* pSocket, NetOp* pOp, void* pBuffer, size_t nLength);
    // The socket's posted receive reads what the system holds.
    void Receive(Socket* pSocket);

    int m_nEpoll = -1;
    int m_nWake = -1;
    std::vector<Socket*> m_Sockets;  // by socket number
    std::vector<NetCompletion> m_Ready;
    size_t m_nReadyHead = 0;
    // Keeps a block whose bytes a completion handed out may still point into; released once
    // the queue is found empty.
    void Retire(uint8_t* pBlock);
    void ReleaseRetired();

    // A drained read-ahead block kept for the next read (one, however many sockets).
    uint8_t* m_pSpareAhead = nullptr;
    std::vector<uint8_t*> m_Retired;
};

// ---- sockets --------------------------------------------------------------------------------

// A non-blocking IPv4 stream socket (close-on-exec).
int NetCreateStreamSocket(int& nSocketOut);
int NetSetNoDelay(int nSocket);
// Host is in network order; 0 is any address.
int NetBind(int nSocket, uint32_t uAddress, uint16_t uPort);
int NetListen(int nSocket);
// A dotted IPv4 text to an address in network order; 0xFFFFFFFF when it is none.
uint32_t NetParseAddress(const char* szText);
// Both directions.
int NetShutdown(int nSocket);
bool NetIsNotConnected(int nError);
// Closing then resets the connection instead of ending it in order.
void NetSetLingerZero(int nSocket);
int NetGetBufferSize(int nSocket, bool bSend, int& nOut);
int NetSetBufferSize(int nSocket, bool bSend, int nSize);
// The connected peer's address as a dotted text and its port; false when it cannot be read.
bool NetPeerName(int nSocket, std::string& sHost, int& nPort);
std::string NetAddressText(uint32_t uAddress);
// Whether the error means the connection was reset, aborted or cut.
bool NetIsReset(int nError);
bool NetIsNotSocket(int nError);

// getaddrinfo for TCP streams: IPv4 only, or every family (only the IPv4 entries are kept).
// Addresses in network order with their ports; the result is 0 or getaddrinfo's code.
struct NetAddress
{
    uint32_t uAddress;
    uint16_t uPort;
};
int NetResolve(const char* szHost, const char* szService, bool bIPv4Only, std::vector<NetAddress>& out);
// Connects a new socket to the address, waiting at most nTimeoutMs; 0 and the socket, or the
// errno of the failure (ETIMEDOUT when the time ran out).
int NetConnect(const NetAddress& address, int nTimeoutMs, int& nSocketOut);
bool NetGetHostName(std::string& sOut);
void NetCloseSocket(int nSocket);

} // namespace Plat
