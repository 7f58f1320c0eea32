// Tamb::WebRequest on canned responses from a small server of the test's own, which also
// gives back the bytes the request sent.
#include "Tamb/net/tbWebRequest.h"
#include "tests/Tamb/net/tbCannedServer.h"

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

using kesh_test::CannedServer;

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

// The announced length sizes the body's storage once, but never past the reading limit, and the
// body is what came whatever the announcement claimed.
TEST_F(CannedResponses, AnnouncedLengthsSizeTheBodyWithinTheLimit)
{
    struct Case
    {
        const char* szWhat;
        std::string sLength;
        size_t nBody;
        uint32_t uMax;
        bool bFailed;
        size_t nMostCapacity;
    };
    const Case cases[] = {
        {"whole", "100000", 100000, 1 << 20, false, 100000},
        {"claims more than comes", "4000000000", 3000, 1 << 20, true, 1 << 20},
        {"more than reading keeps", "200000", 200000, 50000, false, 2 * 50000},
    };
    for (const Case& c : cases)
    {
        Tamb::WebRequest req("GET", Url("/"), {}, {}, {}, "", "", c.uMax);
        std::string sBody(c.nBody, 'b');
        for (size_t i = 0; i < sBody.size(); ++i)
            sBody[i] = char('a' + i * 7 % 26);
        Send(req, "HTTP/1.1 200 OK\r\nContent-Length: " + c.sLength + "\r\n\r\n" + sBody);
        EXPECT_EQ(req.HasFailed(), c.bFailed) << c.szWhat << ": " << ErrorText(req);
        const std::string& sGot = req.GetResponse();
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

} // namespace
