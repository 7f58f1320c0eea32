// Tamb::WebRequest on canned responses from a small server of the test's own, which also
// gives back the bytes the request sent.
#include "Tamb/net/tbWebRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// A server on 127.0.0.1 answering every connection with the bytes set last: it sends them,
// closes its sending side and reads until the client has gone (so that no reset cuts the
// answer short).
class CannedServer
{
public:
    bool Start()
    {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(sa);
        if (m_nListener < 0 || bind(m_nListener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            listen(m_nListener, 8) != 0 || getsockname(m_nListener, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
            return false;
        m_nPort = ntohs(sa.sin_port);
        m_Thread = std::thread([this] { Serve(); });
        return true;
    }
    void Stop()
    {
        if (m_nListener >= 0)
            shutdown(m_nListener, SHUT_RDWR); // ends the accept
        if (m_Thread.joinable())
            m_Thread.join();
        if (m_nListener >= 0)
            close(m_nListener);
        m_nListener = -1;
    }
    int Port() const { return m_nPort; }
    void SetResponse(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_sResponse = s;
    }
    // Waits until n connections were served; the last one's request bytes.
    std::string Served(int n)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Cond.wait(lock, [&] { return m_nServed >= n; });
        return m_sRequest;
    }

private:
    void Serve()
    {
        for (;;)
        {
            const int c = accept4(m_nListener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0 && errno == EINTR)
                continue;
            if (c < 0)
                return;
            std::string sResponse;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                sResponse = m_sResponse;
            }
            size_t nDone = 0;
            while (nDone < sResponse.size())
            {
                const ssize_t r = send(c, sResponse.data() + nDone, sResponse.size() - nDone, MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                nDone += size_t(r);
            }
            shutdown(c, SHUT_WR);
            std::string sRequest;
            char buf[4096];
            ssize_t r;
            while ((r = recv(c, buf, sizeof(buf), 0)) > 0 || (r < 0 && errno == EINTR))
                if (r > 0)
                    sRequest.append(buf, size_t(r));
            close(c);
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_sRequest = sRequest;
                ++m_nServed;
            }
            m_Cond.notify_all();
        }
    }

    int m_nListener = -1;
    int m_nPort = 0;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::string m_sResponse;
    std::string m_sRequest;
    int m_nServed = 0;
};

class CannedResponses : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_Server.Start()); }
    void TearDown() override { m_Server.Stop(); }

    std::string Url(const char* szPath) const { return "http://127.0.0.1:" + std::to_string(m_Server.Port()) + szPath; }
    // Runs the request on the response; returns what it sent.
    std::string Send(Tamb::WebRequest& req, const std::string& sResponse)
    {
        m_Server.SetResponse(sResponse);
        req.Run();
        return m_Server.Served(++m_nRequests);
    }
    static std::string ErrorText(Tamb::WebRequest& req)
    {
        char sz[512];
        size_t n = sizeof(sz);
        req.FormatError(sz, n);
        return std::string(sz, n);
    }

    CannedServer m_Server;
    int m_nRequests = 0;
};

TEST_F(CannedResponses, StatusAndBody)
{
    Tamb::WebRequest req("GET", Url("/path?q=1"), {{"a", "1"}}, {}, {}, "", "", 1 << 20);
    const std::string sent = Send(req, "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_TRUE(req.IsDone());
    EXPECT_FALSE(req.HasFailed()) << ErrorText(req);
    EXPECT_EQ(req.GetStatus(), 201u);
    EXPECT_EQ(req.GetResponse(), "hello");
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
        EXPECT_EQ(req.FormatError(sz, n), 12003u);
        EXPECT_GT(n, 0u);
    }
    {
        // A body shorter than its length: the transfer fails after what came.
        Tamb::WebRequest req("GET", Url("/"), {}, {}, {}, "", "", 1 << 20);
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
        EXPECT_LE(req.GetResponse().size(), 16384u);
    }
}

} // namespace
