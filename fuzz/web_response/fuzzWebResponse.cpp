// A web request's response bytes, from a server of the harness's own on 127.0.0.1 that sends
// the input's bytes and closes, so that the whole of curl's reading and the request's limit and
// cancel run on them. Layout of the input:
//   byte 0: bit 0 cancel before the transfer runs, bit 1 a HEAD request, bit 2 a POST with a body
//   bytes 1-4: the response limit (little-endian)
//   the rest: the bytes the server sends.
// The request must end (done, failed or not), with less than one block past its limit.
#include "Tamb/net/tbWebRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Lives for the whole run (its thread too).
CannedServer& Server()
{
    static CannedServer* s_p = [] {
        auto* p = new CannedServer;
        if (!p->Start())
            std::abort();
        return p;
    }();
    return *s_p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t uLimit = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    CannedServer& server = Server();
    server.SetResponse(std::string(reinterpret_cast<const char*>(data + 5), size - 5));
    const char* szVerb = (data[0] & 2) ? "HEAD" : (data[0] & 4) ? "POST" : "GET";
    const std::vector<Tamb::WebStringPair> vars = {{"k", "v"}};
    Tamb::WebRequest req(szVerb, "http://127.0.0.1:" + std::to_string(server.Port()) + "/r",
                         (data[0] & 4) ? vars : std::vector<Tamb::WebStringPair>(), {}, {}, "", "", uLimit);
    if (data[0] & 1)
        req.Cancel(false);
    req.Run();
    if (!req.IsDone())
        std::abort();
    if (req.GetResponse().size() >= std::max<size_t>(uLimit, 1) + 16384)
        std::abort();
    char sz[512];
    size_t n = sizeof(sz);
    req.FormatError(sz, n);
    if (n > sizeof(sz))
        std::abort();
    return 0;
}
