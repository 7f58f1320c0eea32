/*
 * Runs the Python server as a child process tied to this one by two pipes. Start spawns it and
 * blocks until it reports its port; after that WaitForLine reads further lines through the same
 * buffer, and the recorded requests are read from files in the server's folder. Stop ends the
 * child by closing its input, waits for it and deletes the folder, so recordings have to be read
 * before that.
 */
#include "netWebServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kesh_test {

bool WebServer::Start(const std::vector<std::string>& args)
{
    // The distribution's interpreter.
    const char* szPython = "/usr/bin/python3";
    static int s_nServers = 0;
    // The process id keeps parallel test processes apart and the counter the servers within one. A
    // folder left by an earlier process with the same id is removed first.
    m_sDir = std::string(KESH_BINARY_DIR) + "/web_server_" + std::to_string(getpid()) + "_" +
             std::to_string(++s_nServers);
    std::filesystem::remove_all(m_sDir);
    std::filesystem::create_directories(m_sDir);
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other children. If a second server inherited the first
    // one's input pipe, closing m_nIn would not end that input and Stop would wait forever. The
    // copies made by dup2 do not carry the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string sScript = std::string(KESH_SOURCE_DIR) + "/tests/Kesh/net/webServer.py";
    std::vector<std::string> words = {szPython, sScript, m_sDir};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int r = posix_spawn(&m_nPid, szPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here; with out[1] still open, read would never report the end of
    // output after the child has died.
    close(in[0]);
    close(out[1]);
    m_nIn = in[1];
    m_nOut = out[0];
    if (r != 0)
    {
        // After a failed spawn the pid is unspecified, and -1 makes Stop skip waitpid.
        m_nPid = -1;
        Stop();
        return false;
    }
    m_bTls = false;
    for (const std::string& a : args)
        m_bTls = m_bTls || a == "--cert";
    // The first line names the port.
    for (;;)
    {
        const size_t n = m_sPending.find('\n');
        if (n != std::string::npos)
        {
            const std::string sLine = m_sPending.substr(0, n);
            m_sPending.erase(0, n + 1);
            // "port 40123" gives 40123. Other lines before it are dropped, while text after it
            // stays in m_sPending for WaitForLine.
            if (sLine.compare(0, 5, "port ") == 0)
            {
                m_nPort = std::stoi(sLine.substr(5));
                return m_nPort > 0;
            }
            continue;
        }
        char buf[256];
        const ssize_t got = read(m_nOut, buf, sizeof(buf));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means that the child closed its output, usually because it exited before it could
        // listen.
        if (got <= 0)
        {
            Stop();
            return false;
        }
        m_sPending.append(buf, size_t(got));
    }
}

// The input has to be closed before waitpid, which otherwise blocks on a server that is still
// running. Each field is reset, so a second call, such as the destructor's, does nothing.
void WebServer::Stop()
{
    if (m_nIn >= 0)
        close(m_nIn); // the server ends when its input closes
    m_nIn = -1;
    if (m_nPid > 0)
    {
        int nStatus = 0;
        waitpid(m_nPid, &nStatus, 0);
    }
    m_nPid = -1;
    if (m_nOut >= 0)
        close(m_nOut);
    m_nOut = -1;
    if (!m_sDir.empty())
        std::filesystem::remove_all(m_sDir);
    m_sDir.clear();
}

std::string WebServer::Base() const
{
    return std::string(m_bTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_nPort);
}

// Compares whole lines and discards those that differ. Waits must therefore follow the order in
// which the server prints: a line passed over by one call cannot be found by a later one.
bool WebServer::WaitForLine(const std::string& sLine)
{
    for (;;)
    {
        size_t n;
        while ((n = m_sPending.find('\n')) != std::string::npos)
        {
            const std::string s = m_sPending.substr(0, n);
            m_sPending.erase(0, n + 1);
            if (s == sLine)
                return true;
        }
        char buf[256];
        const ssize_t got = m_nOut >= 0 ? read(m_nOut, buf, sizeof(buf)) : -1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        m_sPending.append(buf, size_t(got));
    }
}

std::string WebServer::Recorded(const std::string& sTag) const
{
    // A missing file and an empty one both read as an empty string; WasRecorded tells them apart.
    std::ifstream f(m_sDir + "/" + sTag + ".req", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool WebServer::WasRecorded(const std::string& sTag) const
{
    return std::filesystem::exists(m_sDir + "/" + sTag + ".req");
}

} // namespace kesh_test
