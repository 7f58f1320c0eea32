// A small HTTP stand-in for tests and fuzzing: a server on 127.0.0.1 that answers with canned
// bytes and keeps what the client sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kesh_test {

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

} // namespace kesh_test
