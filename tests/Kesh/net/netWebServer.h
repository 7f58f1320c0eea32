// tests/Kesh/net/webServer.py run as a child process: it listens on a port of 127.0.0.1 the
// system picks, writes each request's raw bytes to a folder of its own and reports lines on
// its output (read here, so that a test waits for them instead of sleeping).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kesh_test {

class WebServer
{
public:
    WebServer() = default;
    ~WebServer() { Stop(); }
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Extra arguments: "--cert", file, "--key", file, "--ca", file. False when it did not start.
    bool Start(const std::vector<std::string>& args);
    void Stop();

    int GetPort() const { return m_nPort; }
    // "http://127.0.0.1:port" or "https://..."
    std::string Base() const;
    // Blocks until the server printed this line; false when its output ended first.
    bool WaitForLine(const std::string& sLine);
    // The bytes of the request tagged so; empty when none came.
    std::string Recorded(const std::string& sTag) const;
    bool WasRecorded(const std::string& sTag) const;

private:
    pid_t m_nPid = -1;
    int m_nIn = -1;
    int m_nOut = -1;
    int m_nPort = 0;
    bool m_bTls = false;
    std::string m_sDir;
    std::string m_sPending; // output read past the last line
};

} // namespace kesh_test
