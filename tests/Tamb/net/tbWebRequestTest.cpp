// Tamb::WebRequest on canned responses from a small server of the test's own, which also
// gives back the bytes the request sent.
#include "Tamb/net/tbWebRequest.h"
#include "tests/Tamb/net/tbCannedServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kesh_test::CannedServer;

// Each test gets a server of its own, with the request count starting at 0. Tests go through Send,
// which keeps that count in step with the requests run.
class CannedResponses : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no request runs against a
    // server that did not start.
    void SetUp() override { ASSERT_TRUE(m_Server.Start()); }
    void TearDown() override { m_Server.Stop(); }

    std::string Url(const char* szPath) const { return "http://127.0.0.1:" + std::to_string(m_Server.Port()) + szPath; }
    // Runs the request on the response; returns what it sent.
    std::string Send(Tamb::WebRequest& req, const std::string& sResponse)
    {
        m_Server.SetResponse(sResponse);
        req.Run();
        // The count goes up before the call, so the first request of a test asks for number 1.
        return m_Server.Served(++m_nRequests);
    }
    static std::string ErrorText(Tamb::WebRequest& req)
    {
        char sz[512];
        // n goes in as the buffer's size and comes back as the text's length, so the string is
        // built from n and not from a terminator.
        size_t n = sizeof(sz);
        req.FormatError(sz, n);
        return std::string(sz, n);
    }

    CannedServer m_Server;
    int m_nRequests = 0;
};

TEST_F(CannedResponses, StatusAndBody)
{
    // The pair a, 1 leaves as the body "a=1", which is where the Content-Length of 3 checked below
    // comes from, even on a GET.
    Tamb::WebRequest req("GET", Url("/path?q=1"), {{"a", "1"}}, {}, {}, "", "", 1 << 20);
    const std::string sent = Send(req, "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_TRUE(req.IsDone());
    EXPECT_FALSE(req.HasFailed()) << ErrorText(req);
    EXPECT_EQ(req.GetStatus(), 201u);
    EXPECT_EQ(req.GetResponse(), "hello");
    // The whole request is compared as one string, so an extra header or another header order
    // fails the test too.
    EXPECT_EQ(sent, "GET /path?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_Server.Port()) +
                        "\r\nUser-Agent: Tamb\r\nContent-Length: 3\r\n\r\na=1");
}

TEST_F(CannedResponses, NoStatusAndCutBodies)
{
    {
        // Not HTTP at all: a failure with curl's text, status 0.
        Tamb::WebRequest req("GET", Url("/"), {}, {}, {}, "", "", 1 << 20);
        Send(req, "garbage\r\n\r\n");
        EXPECT_TRUE(req.HasFailed());
        EXPECT_EQ(req.GetStatus(), 0u);
        char sz[512];
        size_t n = sizeof(sz);
        // The return value is the error's code, while n now holds the length of the text.
        EXPECT_EQ(req.FormatError(sz, n), 12003u);
        EXPECT_GT(n, 0u);
    }
    {
        // A body shorter than its length: the transfer fails after what came.
        Tamb::WebRequest req("GET", Url("/"), {}, {}, {}, "", "", 1 << 20);
        // Four bytes of the announced 50 arrive. The status and the partial body stay readable
        // although the request has failed.
        Send(req, "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nsome");
        EXPECT_TRUE(req.HasFailed());
        EXPECT_EQ(req.GetStatus(), 200u);
        EXPECT_EQ(req.GetResponse(), "some");
    }
    {
        // The limit ends reading without a failure.
        Tamb::WebRequest req("GET", Url("/"), {}, {}, {}, "", "", 1);
        Send(req, "HTTP/1.1 200 OK\r\nContent-Length: 60000\r\n\r\n" + std::string(60000, 'x'));
        EXPECT_FALSE(req.HasFailed()) << ErrorText(req);
        EXPECT_GE(req.GetResponse().size(), 1u);
        // The limit is no exact cut: with a limit of 1 the body may still hold a whole block as
        // curl delivers it, up to 16384 bytes.
        EXPECT_LE(req.GetResponse().size(), 16384u);
    }
}

// The announced length sizes the body's storage once, but never past the reading limit, and the
// body is what came whatever the announcement claimed.
TEST_F(CannedResponses, AnnouncedLengthsSizeTheBodyWithinTheLimit)
{
    // sLength is what the header announces and nBody what is really sent, so a row can make the
    // two disagree. nMostCapacity bounds the storage, not the length, of the body received.
    struct Case
    {
        const char* szWhat;
        std::string sLength;
        size_t nBody;
        uint32_t uMax;
        bool bFailed;
        size_t nMostCapacity;
    };
    // The second row announces 4000000000 bytes and sends 3000: the transfer fails, the 3000 bytes
    // are kept, and the storage stays within the limit of 1048576. The third allows twice its
    // limit, as the kept body may run past 50000.
    const Case cases[] = {
        {"whole", "100000", 100000, 1 << 20, false, 100000},
        {"claims more than comes", "4000000000", 3000, 1 << 20, true, 1 << 20},
        {"more than reading keeps", "200000", 200000, 50000, false, 2 * 50000},
    };
    for (const Case& c : cases)
    {
        Tamb::WebRequest req("GET", Url("/"), {}, {}, {}, "", "", c.uMax);
        std::string sBody(c.nBody, 'b');
        // The letters step by 7 through the alphabet (a, h, o, v, c) and repeat after 26 bytes, so
        // a lost or shifted piece shows up unless the shift is a multiple of 26.
        for (size_t i = 0; i < sBody.size(); ++i)
            sBody[i] = char('a' + i * 7 % 26);
        Send(req, "HTTP/1.1 200 OK\r\nContent-Length: " + c.sLength + "\r\n\r\n" + sBody);
        EXPECT_EQ(req.HasFailed(), c.bFailed) << c.szWhat << ": " << ErrorText(req);
        const std::string& sGot = req.GetResponse();
        // A body within the limit must arrive whole, even when the transfer failed. A longer one
        // must be an exact prefix that reaches the limit.
        if (c.nBody <= c.uMax)
        {
            EXPECT_EQ(sGot, sBody) << c.szWhat;
        }
        else
        {
            EXPECT_GE(sGot.size(), size_t(c.uMax)) << c.szWhat;
            EXPECT_EQ(sGot, sBody.substr(0, sGot.size())) << c.szWhat;
        }
        EXPECT_LE(sGot.capacity(), c.nMostCapacity) << c.szWhat;
    }
}

// A server that keeps every connection open and answers each request on it ("ok"), counting
// connections, requests per connection and the connections the client closed.
class KeepAliveServer
{
public:
    // The port is left 0, so the system picks a free one and getsockname reads it back. The thread
    // starts last, when the socket and the pipe exist; after a failure the destructor closes
    // whatever was opened.
    bool Start()
    {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(sa);
        if (m_nListener < 0 || bind(m_nListener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            listen(m_nListener, 8) != 0 || getsockname(m_nListener, reinterpret_cast<sockaddr*>(&sa), &n) != 0 ||
            pipe(m_aStop) != 0)
            return false;
        m_nPort = ntohs(sa.sin_port);
        m_Thread = std::thread([this] { Serve(); });
        return true;
    }
    ~KeepAliveServer()
    {
        // The byte in the pipe wakes a poll that has no timeout. Without it the join would wait
        // forever, hence the abort if the write fails. The descriptors are closed after the join
        // because the thread still polls them until then.
        if (m_Thread.joinable())
        {
            const char c = 0;
            if (write(m_aStop[1], &c, 1) != 1)
                std::abort();
            m_Thread.join();
        }
        for (int fd : {m_nListener, m_aStop[0], m_aStop[1]})
            if (fd >= 0)
                close(fd);
    }
    int Port() const { return m_nPort; }
    // Waits until the client closed n connections; the requests each connection carried.
    std::vector<int> RequestsOnceClosed(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // After 30 seconds the wait ends and the counts are returned as they stand.
        m_Cond.wait_for(lock, std::chrono::seconds(30), [&] { return m_nClosed >= n; });
        return m_Requests;
    }

private:
    struct Conn
    {
        int fd;
        // Place in m_Requests, which only grows. The place in conns can't serve, since it shifts
        // when closed connections are erased.
        size_t nIndex;
        std::string sIn;
    };
    void Serve()
    {
        std::vector<Conn> conns;
        for (;;)
        {
            // Built anew each round: entry 0 is the stop pipe, entry 1 the listener, and entry i
            // from 2 on belongs to conns[i - 2].
            std::vector<pollfd> fds{{m_aStop[0], POLLIN, 0}, {m_nListener, POLLIN, 0}};
            for (const Conn& c : conns)
                fds.push_back({c.fd, POLLIN, 0});
            if (poll(fds.data(), nfds_t(fds.size()), -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN)
            {
                const int fd = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0)
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    conns.push_back({fd, m_Requests.size(), {}});
                    m_Requests.push_back(0);
                }
            }
            // A connection accepted just above has no entry in fds yet. The loop is bounded by
            // fds, so that connection waits for the next round.
            for (size_t i = 2; i < fds.size(); ++i)
            {
                if (!fds[i].revents)
                    continue;
                Conn& c = conns[i - 2];
                char buf[4096];
                const ssize_t r = recv(c.fd, buf, sizeof(buf), 0);
                if (r <= 0)
                {
                    close(c.fd);
                    // Marked and erased after the loop: erasing here would shift conns against
                    // fds.
                    c.fd = -1;
                    std::lock_guard<std::mutex> lock(m_Lock);
                    ++m_nClosed;
                    m_Cond.notify_all();
                    continue;
                }
                c.sIn.append(buf, size_t(r));
                // One read may bring part of a header or several requests, so each blank line
                // found counts as one request. These requests have no body to skip.
                for (size_t nEnd; (nEnd = c.sIn.find("\r\n\r\n")) != std::string::npos;)
                {
                    c.sIn.erase(0, nEnd + 4);
                    {
                        std::lock_guard<std::mutex> lock(m_Lock);
                        ++m_Requests[c.nIndex];
                    }
                    const char szAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
                    // The size less 1 leaves out the terminating zero. MSG_NOSIGNAL turns a send
                    // to a closed connection into an error instead of a SIGPIPE that would end the
                    // test program.
                    if (send(c.fd, szAnswer, sizeof(szAnswer) - 1, MSG_NOSIGNAL) < 0)
                        break;
                }
            }
            conns.erase(std::remove_if(conns.begin(), conns.end(), [](const Conn& c) { return c.fd < 0; }),
                        conns.end());
        }
        for (const Conn& c : conns)
            close(c.fd);
    }

    int m_nListener = -1;
    int m_aStop[2] = {-1, -1};
    int m_nPort = 0;
    std::thread m_Thread;
    // Guards m_Requests and m_nClosed, which the server thread writes and the test thread reads.
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::vector<int> m_Requests;
    size_t m_nClosed = 0;
};

// Requests one after another start from nothing: each opens a connection of its own and closes
// it when done, even where the server would keep it open for more.
TEST(WebRequestConnections, EveryRequestHasAConnectionOfItsOwn)
{
    KeepAliveServer server;
    ASSERT_TRUE(server.Start());
    const std::string sUrl = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    for (int i = 0; i < 3; ++i)
    {
        Tamb::WebRequest req("GET", sUrl, {}, {}, {}, "", "", 1 << 20);
        req.Run();
        EXPECT_FALSE(req.HasFailed()) << i;
        EXPECT_EQ(req.GetStatus(), 200u) << i;
        EXPECT_EQ(req.GetResponse(), "ok") << i;
    }
    // A client that reused its connection would give one entry of 3 instead of three entries of 1.
    EXPECT_EQ(server.RequestsOnceClosed(3), (std::vector<int>{1, 1, 1}));
}

} // namespace
