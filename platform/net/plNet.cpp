/*
 * Builds a completion queue for non-blocking sockets on top of epoll, followed by small wrappers
 * for IPv4 socket calls. Operations are posted and either finish at once or arm their socket; Wait
 * and Poll pass epoll's events to Service, which receives, accepts or sends and appends the
 * outcome to m_Ready, and Wait hands the outcomes out in that order. Receives with small buffers
 * are fed from larger blocks read ahead, which are recycled through a spare and a retired list.
 * The queue takes no lock, so its calls must not overlap, except for Wake, which just writes to an
 * eventfd.
 */
#include "platform/net/plNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <new>

namespace Plat {

// The error with which Close completes operations that were still pending.
int NetAbortedError()
{
    return ECANCELED;
}

// The queue's view of one associated socket. Directions stay armed in epoll after their
// operation completed (most are posted again at once); an event for a direction nobody waits
// for disarms it then.
struct CompletionQueue::Socket
{
    // Close first moves a block that completions may point into to the retired list, so what is
    // freed here is no longer referred to.
    ~Socket() { delete[] pAhead; }
    int nFd = -1;
    void* pKey = nullptr;
    NetOp* pRecv = nullptr;     // the receive or accept
    void* pBuffer = nullptr;
    size_t nBufferSize = 0;
    size_t nInPlaceMost = 0;    // the most one completion in place may carry (at least nBufferSize)
    bool bAccept = false;
    bool bInPlace = false;
    // Sends wait in posting order, linked through the operations themselves. The operations belong
    // to the caller and must stay alive until their completion is taken.
    NetOp* pSendHead = nullptr;
    NetOp* pSendTail = nullptr;
    uint32_t uArmed = 0;        // the epoll mask; 0 while not in the epoll set
    // Bytes read ahead of the receives: [nAheadPos, nAheadEnd) of pAhead, a block held only
    // while bytes wait in it.
    uint8_t* pAhead = nullptr;
    // Both positions are 0 while there is no block.
    size_t nAheadPos = 0;
    size_t nAheadEnd = 0;
};

namespace {

// One read of the system fills this much: small receive buffers (a message frame each) would
// otherwise cost a system call per frame.
constexpr size_t nReadAhead = 65536;

// The monotonic clock does not jump when the system time is set, so deadlines built on it hold.
// For example, 2 s and 345678901 ns give 2345.
int64_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

CompletionQueue::~CompletionQueue()
{
    Destroy();
}

// Returns 0 or an errno value; a second call on an open queue changes nothing.
int CompletionQueue::Create()
{
    if (m_nEpoll >= 0)
        return 0;
    m_nEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_nEpoll < 0)
        return errno;
    // Must not block: the loops that drain it read until a read fails.
    m_nWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The null pointer marks the wake event; events of sockets carry their Socket.
    ev.data.ptr = nullptr;
    if (m_nWake < 0 || epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nWake, &ev) != 0)
    {
        // Saved first, because the close calls inside Destroy may overwrite errno.
        const int nError = errno;
        Destroy();
        return nError;
    }
    return 0;
}

// Closes the associated sockets without completing what is pending on them, unlike Close. It may
// be called again, and on a queue that was only partly created.
void CompletionQueue::Destroy()
{
    for (Socket*& pSocket : m_Sockets)
    {
        if (!pSocket)
            continue;
        close(pSocket->nFd);
        delete pSocket;
        pSocket = nullptr;
    }
    m_Sockets.clear();
    // Entries before m_nReadyHead were handed out, and their accepted sockets belong to the taker.
    // Those still waiting here are known to nobody else and would leak.
    for (size_t i = m_nReadyHead; i < m_Ready.size(); ++i)
        if (m_Ready[i].nAccepted >= 0)
            close(m_Ready[i].nAccepted);
    m_Ready.clear();
    m_nReadyHead = 0;
    // This may turn a retired block into the spare, so the spare is freed after it.
    ReleaseRetired();
    delete[] m_pSpareAhead;
    m_pSpareAhead = nullptr;
    if (m_nWake >= 0)
        close(m_nWake);
    if (m_nEpoll >= 0)
        close(m_nEpoll);
    m_nWake = m_nEpoll = -1;
}

CompletionQueue::Socket* CompletionQueue::Find(int nSocket) const
{
    if (nSocket < 0 || size_t(nSocket) >= m_Sockets.size())
        return nullptr;
    return m_Sockets[size_t(nSocket)];
}

// The table is indexed by descriptor number: descriptor 9 makes it at least 10 entries long. From
// here on the queue owns the descriptor, which Close or Destroy closes. The socket enters the
// epoll set only when its first operation has to wait.
int CompletionQueue::Associate(int nSocket, void* pKey)
{
    if (m_nEpoll < 0)
        return EBADF;
    if (nSocket < 0)
        return ENOTSOCK;
    if (Find(nSocket))
        return EEXIST;
    if (size_t(nSocket) >= m_Sockets.size())
        m_Sockets.resize(size_t(nSocket) + 1, nullptr);
    Socket* pSocket = new Socket;
    pSocket->nFd = nSocket;
    pSocket->pKey = pKey;
    m_Sockets[size_t(nSocket)] = pSocket;
    return 0;
}

// Only adds directions; Service takes them away. With EPOLLIN armed and a send now waiting, the
// mask becomes EPOLLIN and EPOLLOUT through a modify, while a direction already armed costs no
// system call.
void CompletionQueue::Arm(Socket* pSocket)
{
    uint32_t uWanted = (pSocket->pRecv ? uint32_t(EPOLLIN) : 0u) | (pSocket->pSendHead ? uint32_t(EPOLLOUT) : 0u);
    if ((pSocket->uArmed & uWanted) == uWanted)
        return;
    epoll_event ev{};
    ev.events = pSocket->uArmed | uWanted;
    ev.data.ptr = pSocket;
    const int nOp = pSocket->uArmed ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (epoll_ctl(m_nEpoll, nOp, pSocket->nFd, &ev) == 0)
        pSocket->uArmed = ev.events;
}

// Only queues the outcome and runs no caller code. Callers that have more to report, such as an
// accepted socket, fill it in through m_Ready.back() right afterwards.
void CompletionQueue::Complete(Socket* pSocket, NetOp* pOp, size_t nBytes, int nError)
{
    NetCompletion c;
    c.pKey = pSocket->pKey;
    c.pOp = pOp;
    c.nBytes = nBytes;
    c.nError = nError;
    if (m_nReadyHead > 0 && m_nReadyHead == m_Ready.size())
    {
        m_Ready.clear();
        m_nReadyHead = 0;
    }
    m_Ready.push_back(c);
}

// A socket has one slot for a receive or an accept, and a second one gets EALREADY. The buffer
// must stay valid until the completion. In place, the completion points into the read-ahead block
// instead of copying and may carry more than nLength: with 512 and a limit of 4096 it brings up to
// 4096 bytes, with a limit of 0 up to 512.
int CompletionQueue::PostRecv(int nSocket, NetOp* pOp, void* pBuffer, size_t nLength, bool bInPlace,
                              size_t nInPlaceMost)
{
    Socket* pSocket = Find(nSocket);
    if (!pSocket)
        return ENOTSOCK;
    if (pSocket->pRecv)
        return EALREADY;
    pSocket->bInPlace = bInPlace;
    pSocket->nInPlaceMost = std::max(nLength, nInPlaceMost);
    // Bytes read ahead complete the receive at once (through the queue, as any other); the
    // system's own bytes are read at the next look, so that a look ends with what it found.
    if (TakeReadAhead(pSocket, pOp, pBuffer, nLength))
        return 0;
    pSocket->pRecv = pOp;
    pSocket->pBuffer = pBuffer;
    pSocket->nBufferSize = nLength;
    pSocket->bAccept = false;
    Arm(pSocket);
    return 0;
}

// Uses the same slot as a receive. One post yields one connection, so the accept is posted again
// for the next.
int CompletionQueue::PostAccept(int nListener, NetOp* pOp)
{
    Socket* pSocket = Find(nListener);
    if (!pSocket)
        return ENOTSOCK;
    if (pSocket->pRecv)
        return EALREADY;
    pSocket->pRecv = pOp;
    pSocket->pBuffer = nullptr;
    pSocket->nBufferSize = 0;
    pSocket->bAccept = true;
    pSocket->bInPlace = false;
    Arm(pSocket);
    return 0;
}

// After a return of 0 exactly one completion follows; after an error none does. The data must stay
// valid until then. If the system takes 600 of 1000 bytes now, nDone is 600 and FlushSends
// continues from there.
int CompletionQueue::PostSend(int nSocket, NetOp* pOp, const void* pData, size_t nLength)
{
    Socket* pSocket = Find(nSocket);
    if (!pSocket)
        return ENOTSOCK;
    pOp->pQueueNext = nullptr;
    pOp->pData = static_cast<const uint8_t*>(pData);
    pOp->nLength = nLength;
    pOp->nDone = 0;
    // With earlier sends still waiting, sending now would put these bytes ahead of theirs.
    if (!pSocket->pSendHead)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t n = send(nSocket, pData, nLength, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return errno;
        if (n > 0)
            pOp->nDone = size_t(n);
        if (pOp->nDone == nLength)
        {
            Complete(pSocket, pOp, nLength, 0);
            return 0;
        }
    }
    EnqueueSend(pSocket, pOp);
    return 0;
}

// Sends what the system takes at once and queues no data. Only a send taken whole is reported by a
// completion; otherwise nTaken tells the caller how much went, and QueueSend can carry on from
// there. While other sends wait, it takes nothing and returns 0.
int CompletionQueue::TrySend(int nSocket, NetOp* pDone, const void* pData, size_t nLength, size_t& nTaken)
{
    nTaken = 0;
    Socket* pSocket = Find(nSocket);
    if (!pSocket)
        return ENOTSOCK;
    if (pSocket->pSendHead)
        return 0;
    const ssize_t n = send(nSocket, pData, nLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return errno;
    if (n > 0)
        nTaken = size_t(n);
    if (nTaken != nLength)
        return 0;
    // The last completion not yet taken is this socket's run of such sends: one more.
    if (m_nReadyHead < m_Ready.size())
    {
        // Only the newest entry may grow, which keeps the order among completions. Three sends of
        // 100 bytes in a row end as one completion of 300 bytes, with nSends raised twice.
        NetCompletion& last = m_Ready.back();
        if (last.pOp == pDone && last.pKey == pSocket->pKey && last.nError == 0)
        {
            last.nBytes += nLength;
            ++last.nSends;
            return 0;
        }
    }
    Complete(pSocket, pDone, nLength, 0);
    return 0;
}

// Takes the whole data and its full length, not the remainder; nTaken marks where to go on. No
// other send may be started on the socket between TrySend and this call, or its bytes would land
// in the middle.
int CompletionQueue::QueueSend(int nSocket, NetOp* pOp, const void* pData, size_t nLength, size_t nTaken)
{
    Socket* pSocket = Find(nSocket);
    if (!pSocket)
        return ENOTSOCK;
    pOp->pQueueNext = nullptr;
    pOp->pData = static_cast<const uint8_t*>(pData);
    pOp->nLength = nLength;
    pOp->nDone = nTaken;
    EnqueueSend(pSocket, pOp);
    return 0;
}

// Arming is needed only for the first entry, since EPOLLOUT stays armed while the queue holds
// something.
void CompletionQueue::EnqueueSend(Socket* pSocket, NetOp* pOp)
{
    if (!pSocket->pSendHead)
    {
        pSocket->pSendHead = pSocket->pSendTail = pOp;
        Arm(pSocket);
        return;
    }
    pSocket->pSendTail->pQueueNext = pOp;
    pSocket->pSendTail = pOp;
}

// Sends from the head until the queue is empty or the system takes no more; the rest waits for the
// next EPOLLOUT.
void CompletionQueue::FlushSends(Socket* pSocket)
{
    while (NetOp* pOp = pSocket->pSendHead)
    {
        const ssize_t n = send(pSocket->nFd, pOp->pData + pOp->nDone, pOp->nLength - pOp->nDone,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // The connection is gone: every queued send fails with it.
            const int nError = errno;
            // Each failed send reports the bytes of it that had gone out before the error.
            while (NetOp* pFailed = pSocket->pSendHead)
            {
                pSocket->pSendHead = pFailed->pQueueNext;
                Complete(pSocket, pFailed, pFailed->nDone, nError);
            }
            pSocket->pSendTail = nullptr;
            return;
        }
        pOp->nDone += size_t(n);
        if (pOp->nDone < pOp->nLength)
            return;
        pSocket->pSendHead = pOp->pQueueNext;
        if (!pSocket->pSendHead)
            pSocket->pSendTail = nullptr;
        Complete(pSocket, pOp, pOp->nLength, 0);
    }
}

void CompletionQueue::Service(Socket* pSocket, uint32_t uEvents)
{
    // Taken before the operations run, so an event that completes its operation below still counts
    // as waited for and leaves the direction armed for the next post.
    const uint32_t uWaited =
        (pSocket->pRecv ? uint32_t(EPOLLIN) : 0u) | (pSocket->pSendHead ? uint32_t(EPOLLOUT) : 0u);
    // Errors and hang-ups come this way too: the receive or accept call then returns the actual
    // error or the end of the stream.
    if (pSocket->pRecv && (uEvents & (EPOLLIN | EPOLLERR | EPOLLHUP)))
    {
        NetOp* pOp = pSocket->pRecv;
        if (pSocket->bAccept)
        {
            sockaddr_in peer{};
            socklen_t nPeer = sizeof(peer);
            const int nNew = accept4(pSocket->nFd, reinterpret_cast<sockaddr*>(&peer), &nPeer,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (nNew >= 0)
            {
                // Frees the slot, so that the next accept can be posted once this completion is
                // taken.
                pSocket->pRecv = nullptr;
                Complete(pSocket, pOp, 0, 0);
                NetCompletion& c = m_Ready.back();
                c.nAccepted = nNew;
                if (nPeer >= sizeof(peer) && peer.sin_family == AF_INET)
                {
                    // The address stays in network byte order, as NetBind and NetAddressText take
                    // it; the port is turned to host order.
                    c.uPeerAddress = peer.sin_addr.s_addr;
                    c.nPeerPort = ntohs(peer.sin_port);
                }
            }
            // A connection reset while it waited in the backlog is skipped; the accept goes on.
            else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
                     errno != EPROTO)
            {
                pSocket->pRecv = nullptr;
                Complete(pSocket, pOp, 0, errno);
            }
        }
        else
            Receive(pSocket);
    }
    if (pSocket->pSendHead && (uEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        FlushSends(pSocket);

    // A direction stays armed after its operation completed (most are posted again at once);
    // an event that nobody waited for disarms it, and a socket waiting for nothing leaves the
    // set (a closed peer would otherwise report itself on every wait).
    const bool bStale = (uEvents & ~uWaited & (EPOLLIN | EPOLLOUT)) || ((uEvents & (EPOLLERR | EPOLLHUP)) && !uWaited);
    const uint32_t uWanted =
        (pSocket->pRecv ? uint32_t(EPOLLIN) : 0u) | (pSocket->pSendHead ? uint32_t(EPOLLOUT) : 0u);
    if (!bStale || pSocket->uArmed == uWanted)
        return;
    if (uWanted == 0)
    {
        // For example, a receive completed, none was posted since, and more bytes arrive: the
        // event finds nobody waiting and the socket leaves the set. The next Arm adds it again,
        // because uArmed is 0.
        epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, pSocket->nFd, nullptr);
        pSocket->uArmed = 0;
        return;
    }
    epoll_event ev{};
    ev.events = uWanted;
    ev.data.ptr = pSocket;
    if (epoll_ctl(m_nEpoll, EPOLL_CTL_MOD, pSocket->nFd, &ev) == 0)
        pSocket->uArmed = uWanted;
}

// Completes a receive from bytes already read and returns false if there are none. With 1000 bytes
// in the block and buffers of 400, three receives get 400, 400 and 200 bytes, and the last one
// lets go of the block.
bool CompletionQueue::TakeReadAhead(Socket* pSocket, NetOp* pOp, void* pBuffer, size_t nLength)
{
    if (pSocket->nAheadPos >= pSocket->nAheadEnd || nLength == 0)
        return false;
    const bool bInPlace = pSocket->bInPlace;
    const size_t n = std::min(bInPlace ? pSocket->nInPlaceMost : nLength, pSocket->nAheadEnd - pSocket->nAheadPos);
    const uint8_t* pAt = pSocket->pAhead + pSocket->nAheadPos;
    if (!bInPlace)
        std::memcpy(pBuffer, pAt, n);
    pSocket->nAheadPos += n;
    const bool bLast = pSocket->nAheadPos == pSocket->nAheadEnd;
    if (bLast)
    {
        // An emptied block that was lent out in place is still pointed into by the completion made
        // below, so it must not be reused yet. A block that was copied from can become the spare
        // at once.
        if (bInPlace)
            Retire(pSocket->pAhead);
        else if (m_pSpareAhead)
            delete[] pSocket->pAhead;
        else
            m_pSpareAhead = pSocket->pAhead;
        pSocket->pAhead = nullptr;
        pSocket->nAheadPos = pSocket->nAheadEnd = 0;
    }
    Complete(pSocket, pOp, n, 0);
    if (bInPlace)
    {
        NetCompletion& c = m_Ready.back();
        c.pInPlace = pAt;
        c.bLast = bLast;
    }
    return true;
}

// Keeps the block unchanged until TakeReady finds the queue empty.
void CompletionQueue::Retire(uint8_t* pBlock)
{
    if (pBlock)
        m_Retired.push_back(pBlock);
}

// May run only when no completion still in use points into these blocks. One block is kept if
// there is no spare, so the next receive need not allocate.
void CompletionQueue::ReleaseRetired()
{
    for (uint8_t* pBlock : m_Retired)
    {
        if (m_pSpareAhead)
            delete[] pBlock;
        else
            m_pSpareAhead = pBlock;
    }
    m_Retired.clear();
}

// Makes a single system call per event, of up to 65536 bytes for a small buffer; what the receive
// at hand does not take serves later ones without another call.
void CompletionQueue::Receive(Socket* pSocket)
{
    NetOp* pOp = pSocket->pRecv;
    // A buffer that holds a whole read-ahead block is read into directly.
    uint8_t* pAhead = nullptr;
    if (pSocket->nBufferSize < nReadAhead)
    {
        // If the allocation fails, the bytes are read straight into the posted buffer instead. The
        // spare is taken out of the queue here, so that no one else uses it meanwhile.
        pAhead = m_pSpareAhead ? m_pSpareAhead : new (std::nothrow) uint8_t[nReadAhead];
        m_pSpareAhead = nullptr;
    }
    const ssize_t n = pAhead ? recv(pSocket->nFd, pAhead, nReadAhead, MSG_DONTWAIT)
                             : recv(pSocket->nFd, pSocket->pBuffer, pSocket->nBufferSize, MSG_DONTWAIT);
    // Kept now, since freeing a block below could change errno.
    const int nError = n < 0 ? errno : 0;
    if (pAhead && n > 0)
    {
        pSocket->pRecv = nullptr;
        pSocket->pAhead = pAhead;
        pSocket->nAheadPos = 0;
        pSocket->nAheadEnd = size_t(n);
        TakeReadAhead(pSocket, pOp, pSocket->pBuffer, pSocket->nBufferSize);
        return;
    }
    // Nothing was read into the block, so it goes back as the spare.
    if (m_pSpareAhead)
        delete[] pAhead;
    else
        m_pSpareAhead = pAhead;
    // Nothing was there after all, so the receive stays posted and waits for the next event.
    if (n < 0 && (nError == EAGAIN || nError == EWOULDBLOCK || nError == EINTR))
        return;
    pSocket->pRecv = nullptr;
    // Zero bytes without an error mean that the peer ended the stream.
    Complete(pSocket, pOp, n >= 0 ? size_t(n) : 0, nError);
}

// Also closes descriptors that were never associated. Pending operations complete with
// NetAbortedError, the receive first and then the sends in order, and a later Wait hands these
// out; completions queued earlier stay as they are.
void CompletionQueue::Close(int nSocket)
{
    if (nSocket < 0)
        return;
    if (Socket* pSocket = Find(nSocket))
    {
        const int nAborted = NetAbortedError();
        if (pSocket->pRecv)
            Complete(pSocket, pSocket->pRecv, 0, nAborted);
        while (NetOp* pOp = pSocket->pSendHead)
        {
            pSocket->pSendHead = pOp->pQueueNext;
            Complete(pSocket, pOp, pOp->nDone, nAborted);
        }
        // The set holds a pointer to the Socket, so the entry goes before the Socket is deleted.
        if (pSocket->uArmed)
            epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, nSocket, nullptr);
        // The system may give the same number to a new socket right after the close, and that one
        // must find the slot empty.
        m_Sockets[size_t(nSocket)] = nullptr;
        // A completion taken in place may still point into the block.
        if (pSocket->bInPlace)
        {
            Retire(pSocket->pAhead);
            pSocket->pAhead = nullptr;
        }
        delete pSocket;
    }
    close(nSocket);
}

// Bytes received in place stay valid while further completions are taken. They are released when a
// call finds the queue empty, so the caller must be done with them before it waits again after the
// last one.
bool CompletionQueue::TakeReady(NetCompletion& out)
{
    if (m_nReadyHead >= m_Ready.size())
    {
        // Every completion taken before was handled: nothing points into these blocks now.
        if (!m_Retired.empty())
            ReleaseRetired();
        return false;
    }
    out = m_Ready[m_nReadyHead++];
    if (m_nReadyHead == m_Ready.size())
    {
        m_Ready.clear();
        m_nReadyHead = 0;
    }
    return true;
}

// Looks once without waiting and leaves the completions for Wait. A wake found here is drained and
// not reported. At most 64 events are handled; others remain for the next look.
void CompletionQueue::Poll()
{
    if (m_nEpoll < 0)
        return;
    epoll_event events[64];
    int n;
    do
        n = epoll_wait(m_nEpoll, events, 64, 0);
    while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i)
    {
        if (!events[i].data.ptr)
        {
            uint64_t uCount;
            while (read(m_nWake, &uCount, sizeof(uCount)) == ssize_t(sizeof(uCount)))
            {
            }
            continue;
        }
        // No caller code runs between epoll_wait and the end of this loop, so the Socket behind
        // each event still exists.
        Service(static_cast<Socket*>(events[i].data.ptr), events[i].events);
    }
}

// A negative timeout waits without end, 0 looks once, and a positive one sets a deadline.
// Completions already queued are returned before the system is asked. If one look brings both a
// completion and a wake, the completion is returned.
NetWait CompletionQueue::Wait(NetCompletion& out, int nTimeoutMs)
{
    // A fixed end keeps interruptions and fruitless rounds from stretching the wait: after 40 of
    // 100 ms, the next round waits 60.
    const int64_t nEnd = nTimeoutMs > 0 ? NowMs() + nTimeoutMs : 0;
    for (;;)
    {
        if (TakeReady(out))
            return NetWait::Completion;
        if (m_nEpoll < 0)
            return NetWait::Timeout;
        int nWait = nTimeoutMs < 0 ? -1 : 0;
        if (nTimeoutMs > 0)
        {
            const int64_t nLeft = nEnd - NowMs();
            nWait = nLeft > 0 ? int(nLeft > INT_MAX ? INT_MAX : nLeft) : 0;
        }
        epoll_event events[64];
        const int n = epoll_wait(m_nEpoll, events, 64, nWait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return NetWait::Timeout;
        bool bWoken = false;
        for (int i = 0; i < n; ++i)
        {
            if (!events[i].data.ptr)
            {
                uint64_t uCount;
                // The first read returns the whole count and resets it, the next one fails and
                // ends the loop; several wakes before a look thus count as one.
                while (read(m_nWake, &uCount, sizeof(uCount)) == ssize_t(sizeof(uCount)))
                {
                }
                bWoken = true;
                continue;
            }
            Service(static_cast<Socket*>(events[i].data.ptr), events[i].events);
        }
        if (m_nReadyHead < m_Ready.size())
            continue;
        // Reached when the events completed nothing, as after a send that went out in part.
        // Without a wake, the loop goes on with the time that is left.
        if (bWoken)
            return NetWait::Woken;
        if (nTimeoutMs == 0)
            return NetWait::Timeout;
    }
}

// May be called from other threads, and a wake sent while nobody waits is kept for the next look.
// It must not overlap with Create or Destroy, which change the descriptor without a lock.
void CompletionQueue::Wake()
{
    if (m_nWake < 0)
        return;
    const uint64_t uOne = 1;
    ssize_t n;
    do
        n = write(m_nWake, &uOne, sizeof(uOne));
    while (n < 0 && errno == EINTR);
}

// ---- sockets --------------------------------------------------------------------------------

int NetCreateStreamSocket(int& nSocketOut)
{
    // Non-blocking from the start, which the timeout in NetConnect relies on.
    nSocketOut = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    return nSocketOut < 0 ? errno : 0;
}

int NetSetNoDelay(int nSocket)
{
    const int nOn = 1;
    return setsockopt(nSocket, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn)) == 0 ? 0 : errno;
}

// The address is in network byte order, as NetParseAddress returns it, while the port is in host
// order. Port 0 lets the system choose one.
int NetBind(int nSocket, uint32_t uAddress, uint16_t uPort)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = uAddress;
    sa.sin_port = htons(uPort);
    return bind(nSocket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0 ? 0 : errno;
}

int NetListen(int nSocket)
{
    return listen(nSocket, SOMAXCONN) == 0 ? 0 : errno;
}

uint32_t NetParseAddress(const char* szText)
{
    in_addr a{};
    if (!szText || inet_pton(AF_INET, szText, &a) != 1)
        return 0xFFFFFFFFu;
    return a.s_addr;
}

int NetShutdown(int nSocket)
{
    return shutdown(nSocket, SHUT_RDWR) == 0 ? 0 : errno;
}

bool NetIsNotConnected(int nError)
{
    return nError == ENOTCONN;
}

// Makes a later close drop unsent data and reset the connection instead of ending it in order.
void NetSetLingerZero(int nSocket)
{
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 0;
    setsockopt(nSocket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
}

// Linux reports twice the size that was set, as it counts its own bookkeeping: after setting 8192
// this gives 16384. On failure nOut is left as it was.
int NetGetBufferSize(int nSocket, bool bSend, int& nOut)
{
    int nValue = 0;
    socklen_t nLen = sizeof(nValue);
    if (getsockopt(nSocket, SOL_SOCKET, bSend ? SO_SNDBUF : SO_RCVBUF, &nValue, &nLen) != 0)
        return errno;
    nOut = nValue;
    return 0;
}

int NetSetBufferSize(int nSocket, bool bSend, int nSize)
{
    return setsockopt(nSocket, SOL_SOCKET, bSend ? SO_SNDBUF : SO_RCVBUF, &nSize, sizeof(nSize)) == 0 ? 0 : errno;
}

// Reads the bytes in memory order, which is the order of the dotted text on any machine. The
// longest text has 15 characters, so 16 bytes hold it with its end.
std::string NetAddressText(uint32_t uAddress)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&uAddress);
    char sz[16];
    snprintf(sz, sizeof(sz), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return sz;
}

bool NetPeerName(int nSocket, std::string& sHost, int& nPort)
{
    sockaddr_in sa{};
    socklen_t nLen = sizeof(sa);
    if (getpeername(nSocket, reinterpret_cast<sockaddr*>(&sa), &nLen) != 0 || sa.sin_family != AF_INET)
        return false;
    sHost = NetAddressText(sa.sin_addr.s_addr);
    nPort = ntohs(sa.sin_port);
    return true;
}

bool NetIsReset(int nError)
{
    return nError == ECONNRESET || nError == ECONNABORTED || nError == EPIPE;
}

bool NetIsNotSocket(int nError)
{
    return nError == ENOTSOCK || nError == EBADF;
}

// A failure is a getaddrinfo code, not an errno value. Other families are skipped, so a host with
// only IPv6 addresses can return 0 with an empty list when bIPv4Only is false.
int NetResolve(const char* szHost, const char* szService, bool bIPv4Only, std::vector<NetAddress>& out)
{
    out.clear();
    addrinfo hints{};
    hints.ai_family = bIPv4Only ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* pList = nullptr;
    const int nResult = getaddrinfo(szHost, szService, &hints, &pList);
    if (nResult != 0)
        return nResult;
    for (addrinfo* p = pList; p; p = p->ai_next)
    {
        if (p->ai_family != AF_INET || p->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
        out.push_back({sa->sin_addr.s_addr, ntohs(sa->sin_port)});
    }
    freeaddrinfo(pList);
    return 0;
}

// Blocks for up to nTimeoutMs. On success the caller owns the socket, which is still non-blocking;
// on failure it is closed and nSocketOut is -1.
int NetConnect(const NetAddress& address, int nTimeoutMs, int& nSocketOut)
{
    nSocketOut = -1;
    int nSocket;
    if (const int nError = NetCreateStreamSocket(nSocket))
        return nError;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address.uAddress;
    sa.sin_port = htons(address.uPort);
    int nError = 0;
    if (connect(nSocket, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0)
    {
        nError = errno;
        if (nError == EINPROGRESS)
        {
            // The end is fixed before the loop, so an interrupted poll goes on with the remaining
            // time only.
            const int64_t nEnd = NowMs() + nTimeoutMs;
            for (;;)
            {
                pollfd pfd{nSocket, POLLOUT, 0};
                const int64_t nLeft = nEnd - NowMs();
                const int n = poll(&pfd, 1, nLeft > 0 ? int(nLeft) : 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    nError = n == 0 ? ETIMEDOUT : errno;
                    break;
                }
                // The socket becomes writable whether the attempt succeeded or failed; SO_ERROR
                // tells which, with 0 for connected or a value such as ECONNREFUSED.
                int nSoError = 0;
                socklen_t nLen = sizeof(nSoError);
                if (getsockopt(nSocket, SOL_SOCKET, SO_ERROR, &nSoError, &nLen) != 0)
                    nSoError = errno;
                nError = nSoError;
                break;
            }
        }
    }
    if (nError != 0)
    {
        close(nSocket);
        return nError;
    }
    nSocketOut = nSocket;
    return 0;
}

bool NetGetHostName(std::string& sOut)
{
    char sz[257];
    if (gethostname(sz, 256) != 0)
        return false;
    // A name that was cut off may come without its terminating zero; the extra byte of the array
    // holds one.
    sz[256] = 0;
    sOut = sz;
    return true;
}

// Meant for sockets that are not associated with a queue; for the others CompletionQueue::Close
// also clears the table entry and completes what is pending.
void NetCloseSocket(int nSocket)
{
    if (nSocket >= 0)
        close(nSocket);
}

} // namespace Plat
