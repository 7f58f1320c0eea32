#include "platform/net/plNet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Plat;

namespace {

// A listener on 127.0.0.1 (a port the system chose) and a connected pair through it, the
// accepted end associated with the queue under the key 1, the other end plain (blocking reads).
struct NetLoopback : public ::testing::Test
{
    CompletionQueue q;
    int nListener = -1;
    int nPort = 0;
    int nServer = -1;  // accepted, in the queue
    int nClient = -1;  // plain
    void* pServerKey = reinterpret_cast<void*>(uintptr_t(1));
    void* pListenKey = reinterpret_cast<void*>(uintptr_t(2));

    void SetUp() override
    {
        ASSERT_EQ(q.Create(), 0);
        ASSERT_EQ(NetCreateStreamSocket(nListener), 0);
        ASSERT_EQ(NetBind(nListener, NetParseAddress("127.0.0.1"), 0), 0);
        ASSERT_EQ(NetListen(nListener), 0);
        sockaddr_in sa{};
        socklen_t n = sizeof(sa);
        ASSERT_EQ(getsockname(nListener, reinterpret_cast<sockaddr*>(&sa), &n), 0);
        nPort = ntohs(sa.sin_port);
        ASSERT_EQ(q.Associate(nListener, pListenKey), 0);

        NetOp accept{};
        ASSERT_EQ(q.PostAccept(nListener, &accept), 0);
        ASSERT_EQ(NetConnect({NetParseAddress("127.0.0.1"), uint16_t(nPort)}, 5000, nClient), 0);
        const int nFlags = fcntl(nClient, F_GETFL);
        fcntl(nClient, F_SETFL, nFlags & ~O_NONBLOCK);
        NetCompletion c;
        ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
        EXPECT_EQ(c.pKey, pListenKey);
        EXPECT_EQ(c.pOp, &accept);
        EXPECT_EQ(c.nError, 0);
        ASSERT_GE(c.nAccepted, 0);
        EXPECT_EQ(NetAddressText(c.uPeerAddress), "127.0.0.1");
        std::string sHost;
        int nClientPort = 0;
        ASSERT_TRUE(NetPeerName(c.nAccepted, sHost, nClientPort));
        EXPECT_EQ(c.nPeerPort, nClientPort);
        nServer = c.nAccepted;
        ASSERT_EQ(q.Associate(nServer, pServerKey), 0);
    }
    void TearDown() override
    {
        q.Close(nServer);
        q.Close(nListener);
        NetCloseSocket(nClient);
    }
};

TEST_F(NetLoopback, ReceiveCompletesWithTheBytesAndZeroAtTheEnd)
{
    char buf[64];
    NetOp op{};
    ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf)), 0);
    NetCompletion c;
    EXPECT_EQ(q.Wait(c, 0), NetWait::Timeout);
    ASSERT_EQ(send(nClient, "hello", 5, 0), 5);
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    EXPECT_EQ(c.pKey, pServerKey);
    EXPECT_EQ(c.pOp, &op);
    EXPECT_EQ(c.nError, 0);
    ASSERT_EQ(c.nBytes, 5u);
    EXPECT_EQ(std::memcmp(buf, "hello", 5), 0);

    // Bytes already there complete a new receive through the queue, not in the call.
    ASSERT_EQ(send(nClient, "ab", 2, 0), 2);
    shutdown(nClient, SHUT_WR);
    std::string sGot;
    for (;;)
    {
        ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf)), 0);
        ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
        ASSERT_EQ(c.nError, 0);
        if (c.nBytes == 0)
            break;
        sGot.append(buf, c.nBytes);
    }
    EXPECT_EQ(sGot, "ab");
    // Nothing more is ready: the closed peer does not keep reporting itself.
    EXPECT_EQ(q.Wait(c, 0), NetWait::Timeout);
}

// One read of the system serves the small receives after it: each completes through the queue at
// once, with no look at the sockets, until the bytes read are used up.
TEST_F(NetLoopback, OneReadServesTheSmallReceivesAfterIt)
{
    std::string sSent;
    for (int i = 0; i < 300; ++i)
        sSent.push_back(char('a' + i % 26));
    ASSERT_EQ(send(nClient, sSent.data(), sSent.size(), 0), ssize_t(sSent.size()));
    char buf[40];
    NetOp op{};
    NetCompletion c;
    ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf)), 0);
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    ASSERT_EQ(c.nError, 0);
    std::string sGot(buf, c.nBytes);
    while (sGot.size() < sSent.size())
    {
        ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf)), 0);
        ASSERT_TRUE(q.TakeReady(c)) << "after " << sGot.size() << " bytes";
        ASSERT_EQ(c.nError, 0);
        ASSERT_GT(c.nBytes, 0u);
        sGot.append(buf, c.nBytes);
    }
    EXPECT_EQ(sGot, sSent);
    // Used up: the next receive waits for the system again.
    ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf)), 0);
    EXPECT_FALSE(q.TakeReady(c));
    ASSERT_EQ(send(nClient, "z", 1, 0), 1);
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    ASSERT_EQ(c.nBytes, 1u);
    EXPECT_EQ(buf[0], 'z');
}

// Taken in place, the receives point into the read-ahead block one after another and leave the
// posted buffer alone; the block's last bytes say so, and a closed socket's block stays readable
// until the queue is found empty.
TEST_F(NetLoopback, ReceivesInPlacePointAtTheBytesReadAhead)
{
    std::string sSent;
    for (int i = 0; i < 300; ++i)
        sSent.push_back(char('a' + i % 26));
    ASSERT_EQ(send(nClient, sSent.data(), sSent.size(), 0), ssize_t(sSent.size()));
    char buf[40];
    std::memset(buf, '#', sizeof(buf));
    NetOp op{};
    NetCompletion c;
    std::string sGot;
    const uint8_t* pNext = nullptr;
    int nLast = 0;
    while (sGot.size() < sSent.size())
    {
        ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf), true), 0);
        ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
        ASSERT_EQ(c.nError, 0);
        ASSERT_GT(c.nBytes, 0u);
        ASSERT_NE(c.pInPlace, nullptr);
        // One read of the system takes all 300 bytes: the pieces follow one another.
        if (pNext)
        {
            EXPECT_EQ(c.pInPlace, pNext);
        }
        pNext = c.pInPlace + c.nBytes;
        sGot.append(reinterpret_cast<const char*>(c.pInPlace), c.nBytes);
        nLast += c.bLast;
        EXPECT_EQ(c.bLast, sGot.size() == sSent.size()) << "after " << sGot.size() << " bytes";
    }
    EXPECT_EQ(sGot, sSent);
    EXPECT_EQ(nLast, 1);
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '#'));

    // A piece still queued when its socket closes can be read when it is taken (under ASan a
    // released block fails here).
    ASSERT_EQ(send(nClient, "0123456789", 10, 0), 10);
    ASSERT_EQ(q.PostRecv(nServer, &op, buf, 4, true), 0);
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    ASSERT_EQ(c.nBytes, 4u);
    ASSERT_EQ(q.PostRecv(nServer, &op, buf, 4, true), 0);
    q.Close(nServer);
    nServer = -1;
    ASSERT_TRUE(q.TakeReady(c));
    ASSERT_EQ(c.nError, 0);
    ASSERT_EQ(c.nBytes, 4u);
    EXPECT_FALSE(c.bLast);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.pInPlace), 4), "4567");
    EXPECT_FALSE(q.TakeReady(c));
}

// A receive in place may carry more than its buffer's room when asked to; the buffer is never
// written, and a receive that copies keeps to the room.
TEST_F(NetLoopback, InPlaceReceivesCarryUpToTheirWiderLimit)
{
    const std::string sSent(300, 'w');
    ASSERT_EQ(send(nClient, sSent.data(), sSent.size(), 0), ssize_t(sSent.size()));
    char buf[40];
    std::memset(buf, '#', sizeof(buf));
    NetOp op{};
    NetCompletion c;
    struct Case
    {
        bool bInPlace;
        size_t nMost;
        size_t nExpected;
    };
    // 300 bytes in one read-ahead block: 100 + 100 in place, then 40 copied, then the rest in place.
    const Case cases[] = {{true, 100, 100}, {true, 100, 100}, {false, 100, 40}, {true, 0, 40}, {true, 1000, 20}};
    size_t nGot = 0;
    for (const Case& k : cases)
    {
        ASSERT_EQ(q.PostRecv(nServer, &op, buf, sizeof(buf), k.bInPlace, k.nMost), 0);
        ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
        ASSERT_EQ(c.nError, 0);
        EXPECT_EQ(c.nBytes, k.nExpected) << "after " << nGot << " bytes";
        EXPECT_EQ(c.pInPlace != nullptr, k.bInPlace);
        nGot += c.nBytes;
        EXPECT_EQ(c.bLast, nGot == sSent.size());
        if (!k.bInPlace)
        {
            EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), 'w'));
            std::memset(buf, '#', sizeof(buf));
        }
    }
    EXPECT_EQ(nGot, sSent.size());
    EXPECT_EQ(std::string(buf, sizeof(buf)), std::string(sizeof(buf), '#'));
}

TEST_F(NetLoopback, SendsCompleteWholeAndInOrderWhenThePeerReads)
{
    // More than the socket buffers hold, so the first send waits for the peer.
    std::vector<uint8_t> big(8 << 20), small(1000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 7);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = uint8_t(i);
    NetOp a{}, b{};
    ASSERT_EQ(q.PostSend(nServer, &a, big.data(), big.size()), 0);
    ASSERT_EQ(q.PostSend(nServer, &b, small.data(), small.size()), 0);
    NetCompletion c;
    EXPECT_EQ(q.Wait(c, 0), NetWait::Timeout);

    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buf[65536];
        while (got.size() < big.size() + small.size())
        {
            const ssize_t n = recv(nClient, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    EXPECT_EQ(c.pOp, &a);
    EXPECT_EQ(c.nBytes, big.size());
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    EXPECT_EQ(c.pOp, &b);
    EXPECT_EQ(c.nBytes, small.size());
    reader.join();
    ASSERT_EQ(got.size(), big.size() + small.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin()));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), got.begin() + std::ptrdiff_t(big.size())));
}

// A send the system takes whole completes with the given operation at once; one it takes in
// part is queued from where it stopped, and a send behind queued ones waits its turn untried.
TEST_F(NetLoopback, TrySendGoesAtOnceOrLeavesTheRestForTheQueue)
{
    std::vector<uint8_t> big(8 << 20), small(1000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 13 + 1);
    for (size_t i = 0; i < small.size(); ++i)
        small[i] = uint8_t(i * 3);
    NetOp done{}, a{}, b{};
    size_t nTaken = 1;
    ASSERT_EQ(q.TrySend(nServer, &done, small.data(), small.size(), nTaken), 0);
    EXPECT_EQ(nTaken, small.size());
    NetCompletion c;
    ASSERT_TRUE(q.TakeReady(c));
    EXPECT_EQ(c.pOp, &done);
    EXPECT_EQ(c.nBytes, small.size());
    EXPECT_EQ(c.nError, 0);

    ASSERT_EQ(q.TrySend(nServer, &done, big.data(), big.size(), nTaken), 0);
    ASSERT_LT(nTaken, big.size());
    EXPECT_FALSE(q.TakeReady(c));
    // Only the rest is read from the queued copy: the bytes already sent may be anything.
    std::vector<uint8_t> rest(big.size(), 0xEE);
    std::copy(big.begin() + std::ptrdiff_t(nTaken), big.end(), rest.begin() + std::ptrdiff_t(nTaken));
    ASSERT_EQ(q.QueueSend(nServer, &a, rest.data(), rest.size(), nTaken), 0);
    size_t nBehind = 1;
    ASSERT_EQ(q.TrySend(nServer, &done, small.data(), small.size(), nBehind), 0);
    EXPECT_EQ(nBehind, 0u);
    ASSERT_EQ(q.QueueSend(nServer, &b, small.data(), small.size(), 0), 0);
    EXPECT_EQ(q.Wait(c, 0), NetWait::Timeout);

    const size_t nTotal = small.size() + big.size() + small.size();
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buf[65536];
        while (got.size() < nTotal)
        {
            const ssize_t n = recv(nClient, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    EXPECT_EQ(c.pOp, &a);
    EXPECT_EQ(c.nBytes, big.size());
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    EXPECT_EQ(c.pOp, &b);
    EXPECT_EQ(c.nBytes, small.size());
    reader.join();
    ASSERT_EQ(got.size(), nTotal);
    std::vector<uint8_t> want(small);
    want.insert(want.end(), big.begin(), big.end());
    want.insert(want.end(), small.begin(), small.end());
    EXPECT_TRUE(got == want);

    size_t nUnused = 0;
    EXPECT_EQ(q.TrySend(12345, &done, small.data(), small.size(), nUnused), ENOTSOCK);
    EXPECT_EQ(q.QueueSend(12345, &a, small.data(), small.size(), 0), ENOTSOCK);
}

// Sends taken whole one after another complete as one, counting them and their bytes; another
// completion between them, another operation or a completion already taken starts a new one.
TEST_F(NetLoopback, SendsTakenWholeInARowCompleteAsOne)
{
    const std::vector<uint8_t> bytes(100, 7);
    NetOp done{}, other{};
    struct Case
    {
        std::vector<NetOp*> sends;                        // TrySend's pDone, in turn
        std::vector<std::pair<NetOp*, uint32_t>> want;   // completions: operation, sends
    };
    const Case cases[] = {
        {{&done}, {{&done, 1}}},
        {{&done, &done, &done}, {{&done, 3}}},
        {{&done, &other, &done}, {{&done, 1}, {&other, 1}, {&done, 1}}},
        {{&done, &done, &other, &other}, {{&done, 2}, {&other, 2}}},
    };
    size_t nSent = 0;
    for (const Case& k : cases)
    {
        for (NetOp* pDone : k.sends)
        {
            size_t nTaken = 0;
            ASSERT_EQ(q.TrySend(nServer, pDone, bytes.data(), bytes.size(), nTaken), 0);
            ASSERT_EQ(nTaken, bytes.size());
            nSent += bytes.size();
        }
        std::vector<std::pair<NetOp*, uint32_t>> got;
        NetCompletion c;
        while (q.TakeReady(c))
        {
            EXPECT_EQ(c.nError, 0);
            EXPECT_EQ(c.nBytes, bytes.size() * c.nSends);
            got.emplace_back(c.pOp, c.nSends);
        }
        EXPECT_EQ(got, k.want) << "case of " << k.sends.size() << " sends";
    }

    // A run taken already is not joined; a receive's completion between sends parts them (the
    // second byte read ahead completes the receive at once).
    size_t nTaken = 0;
    NetCompletion c;
    ASSERT_EQ(q.TrySend(nServer, &done, bytes.data(), bytes.size(), nTaken), 0);
    ASSERT_TRUE(q.TakeReady(c));
    ASSERT_EQ(send(nClient, "xy", 2, 0), 2);
    char buf[1];
    NetOp r{};
    ASSERT_EQ(q.PostRecv(nServer, &r, buf, sizeof(buf)), 0);
    ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
    ASSERT_EQ(c.pOp, &r);
    ASSERT_EQ(q.TrySend(nServer, &done, bytes.data(), bytes.size(), nTaken), 0);
    ASSERT_EQ(q.PostRecv(nServer, &r, buf, sizeof(buf)), 0);
    ASSERT_EQ(q.TrySend(nServer, &done, bytes.data(), bytes.size(), nTaken), 0);
    std::vector<std::pair<NetOp*, uint32_t>> order;
    while (q.TakeReady(c))
        order.emplace_back(c.pOp, c.nSends);
    EXPECT_EQ(order, (std::vector<std::pair<NetOp*, uint32_t>>{{&done, 1}, {&r, 1}, {&done, 1}}));
    nSent += 3 * bytes.size();

    // Every byte went, once.
    std::vector<uint8_t> got;
    uint8_t in[4096];
    while (got.size() < nSent)
    {
        const ssize_t n = recv(nClient, in, sizeof(in), 0);
        ASSERT_GT(n, 0);
        got.insert(got.end(), in, in + n);
    }
    EXPECT_EQ(got, std::vector<uint8_t>(nSent, 7));
}

TEST_F(NetLoopback, CloseStopsTheReceiveAndTheQueuedSends)
{
    std::vector<uint8_t> big(8 << 20);
    char buf[16];
    NetOp r{}, a{}, b{};
    ASSERT_EQ(q.PostRecv(nServer, &r, buf, sizeof(buf)), 0);
    ASSERT_EQ(q.PostSend(nServer, &a, big.data(), big.size()), 0);
    ASSERT_EQ(q.PostSend(nServer, &b, big.data(), 100), 0);
    q.Close(nServer);
    std::vector<NetOp*> ops;
    NetCompletion c;
    while (q.Wait(c, 0) == NetWait::Completion)
    {
        EXPECT_EQ(c.nError, NetAbortedError());
        ops.push_back(c.pOp);
    }
    EXPECT_EQ(ops, (std::vector<NetOp*>{&r, &a, &b}));
    nServer = -1;

    // The listener's accept stops the same way.
    NetOp accept{};
    ASSERT_EQ(q.PostAccept(nListener, &accept), 0);
    q.Close(nListener);
    ASSERT_EQ(q.Wait(c, 0), NetWait::Completion);
    EXPECT_EQ(c.pOp, &accept);
    EXPECT_EQ(c.nError, NetAbortedError());
    EXPECT_LT(c.nAccepted, 0);
    nListener = -1;
}

TEST_F(NetLoopback, AResetPeerFailsTheReceive)
{
    NetSetLingerZero(nClient);
    NetCloseSocket(nClient);
    nClient = -1;
    char buf[16];
    NetOp r{};
    NetCompletion c;
    int nPost = q.PostRecv(nServer, &r, buf, sizeof(buf));
    if (nPost == 0)
    {
        ASSERT_EQ(q.Wait(c, -1), NetWait::Completion);
        nPost = c.nError;
    }
    EXPECT_TRUE(NetIsReset(nPost)) << nPost;
}

TEST(CompletionQueue, WakeEndsAWaitFromAnotherThread)
{
    CompletionQueue q;
    ASSERT_EQ(q.Create(), 0);
    std::thread t([&] { q.Wake(); });
    NetCompletion c;
    // Without the wake-up this waits for ever.
    EXPECT_EQ(q.Wait(c, -1), NetWait::Woken);
    t.join();
    EXPECT_EQ(q.Wait(c, 0), NetWait::Timeout);
}

TEST(NetConnect, ARefusedPortFails)
{
    // A port nobody listens on: bound, never listened to.
    int nHolder;
    ASSERT_EQ(NetCreateStreamSocket(nHolder), 0);
    ASSERT_EQ(NetBind(nHolder, NetParseAddress("127.0.0.1"), 0), 0);
    sockaddr_in sa{};
    socklen_t n = sizeof(sa);
    ASSERT_EQ(getsockname(nHolder, reinterpret_cast<sockaddr*>(&sa), &n), 0);
    int nSocket = -1;
    EXPECT_EQ(NetConnect({NetParseAddress("127.0.0.1"), ntohs(sa.sin_port)}, 5000, nSocket), ECONNREFUSED);
    EXPECT_EQ(nSocket, -1);
    NetCloseSocket(nHolder);

    std::vector<NetAddress> list;
    ASSERT_EQ(NetResolve("127.0.0.1", "80", true, list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uPort, 80);
    EXPECT_EQ(NetAddressText(list[0].uAddress), "127.0.0.1");
    EXPECT_EQ(NetParseAddress("1.2.3"), 0xFFFFFFFFu);
}

} // namespace
