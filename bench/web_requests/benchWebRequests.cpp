// Web requests from one server of the bench's own (an epoll loop on 127.0.0.1, in a thread of
// its own, answering every GET with 64 KiB and closing the connection):
//   - the engine: 200 requests by async.AsyncWebRequest, 16 in flight, the script starting the
//     next as each completes through AsyncOpsProcess, between calls waiting as the game thread
//     waits for its next pass (in Tamb::RunOneTask, woken by a finished request);
//   - the peer: a small C client on curl's multi interface doing the same, 16 easy handles in
//     flight in one multi handle, each keeping its response's body as the engine hands it to
//     the script.
// Requests per second, wall clock, the best of three runs of each side taken in turn; one run
// gives the ratio.
//
// Usage: bench_web_requests [reps]
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/script/luaAsync.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "bench/common/benchCommon.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

// Both sides work from these three figures. A run without failures moves 200 × 65536 = 13107200
// body bytes, which is the sum each side reports as its work. The row title in main spells the
// figures out as text, so a change here has to be made there too.
constexpr int nRequests = 200;
constexpr int nInFlight = 16;
constexpr size_t nBodySize = 64 * 1024;

// ---- the server -------------------------------------------------------------------------------

class EpollServer
{
public:
    // Sets up everything the loop reads and starts the thread last, so the loop needs no lock for
    // it. A false return comes before the thread exists, and Stop joins that thread, so Stop may
    // only follow a Start that returned true.
    bool Start()
    {
        m_nListener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_nListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        // The port stays zero, so the kernel picks a free one at bind; getsockname then reads it
        // back for the URL.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(sa);
        if (bind(m_nListener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(m_nListener, 128) != 0 ||
            getsockname(m_nListener, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
            return false;
        m_nPort = ntohs(sa.sin_port);
        m_nEpoll = epoll_create1(EPOLL_CLOEXEC);
        m_nWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        Add(m_nListener, EPOLLIN);
        Add(m_nWake, EPOLLIN);
        // One response is built once and shared by all connections, each of which only keeps its
        // own offset into it.
        m_sResponse = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(nBodySize) +
                      "\r\nConnection: close\r\n\r\n";
        for (size_t i = 0; i < nBodySize; ++i)
            m_sResponse.push_back(char('a' + i % 26));
        m_Thread = std::thread([this] { Loop(); });
        return true;
    }
    // The wake-up makes Loop return, and the join has to come before the clean-up: m_Conns has no
    // lock and belongs to the server thread until that thread has ended.
    void Stop()
    {
        const uint64_t one = 1;
        if (write(m_nWake, &one, sizeof(one)) < 0)
            std::perror("eventfd");
        m_Thread.join();
        for (auto& [fd, c] : m_Conns)
            close(fd);
        close(m_nListener);
        close(m_nEpoll);
        close(m_nWake);
    }
    int Port() const { return m_nPort; }
    // Atomic because the main thread reads it while the loop still runs. It counts responses
    // handed whole to the kernel, whether or not the client has read them yet.
    uint64_t Served() const { return m_uServed.load(); }

private:
    // A connection has two phases: it collects the request in `in` until the blank line, then sets
    // bAnswering and sends from nSent onwards. It never goes back to reading.
    struct Conn
    {
        std::string in;
        size_t nSent = 0;
        bool bAnswering = false;
    };

    void Add(int fd, uint32_t uEvents)
    {
        epoll_event ev{};
        ev.events = uEvents;
        ev.data.fd = fd;
        epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, fd, &ev);
    }
    // Destroys the Conn, so a reference to it must not be used afterwards. The map entry goes with
    // the descriptor, because the kernel may give the same number to the next accepted connection.
    void Drop(int fd)
    {
        epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        m_Conns.erase(fd);
    }
    void Loop()
    {
        epoll_event events[64];
        for (;;)
        {
            // A failed wait returns -1, the loop below then runs zero times and the wait is simply
            // repeated.
            const int n = epoll_wait(m_nEpoll, events, 64, -1);
            for (int i = 0; i < n; ++i)
            {
                const int fd = events[i].data.fd;
                // The eventfd is not read: the thread ends here, and Stop closes the descriptor.
                if (fd == m_nWake)
                    return;
                if (fd == m_nListener)
                {
                    int c;
                    while ((c = accept4(m_nListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0)
                    {
                        m_Conns[c] = Conn();
                        // Reading and writing are registered once and never changed. Edge
                        // triggering keeps an idle writable socket from waking the loop again and
                        // again, but each event is reported once, so the code below must read or
                        // send until the kernel would block.
                        Add(c, EPOLLIN | EPOLLOUT | EPOLLET);
                    }
                    continue;
                }
                auto it = m_Conns.find(fd);
                if (it == m_Conns.end())
                    continue;
                Conn& c = it->second;
                char buf[16384];
                ssize_t r = 0;
                // The search covers all the bytes so far, so a blank line split over two reads
                // (`\r\n` in one, `\r\n` in the next) is still found.
                while (!c.bAnswering && (r = read(fd, buf, sizeof(buf))) > 0)
                {
                    c.in.append(buf, size_t(r));
                    c.bAnswering = c.in.find("\r\n\r\n") != std::string::npos;
                }
                if (!c.bAnswering)
                {
                    // Zero means that the client has closed its end. EAGAIN only means that the
                    // rest of the request has yet to come, so the connection waits for its next
                    // event.
                    if (r == 0 || (r < 0 && errno != EAGAIN))
                        Drop(fd);
                    continue;
                }
                // Sending starts in the same pass that finished the request, since the writable
                // edge may already have been reported and need not come again. When the socket
                // buffer fills, nSent keeps the place for the next event. MSG_NOSIGNAL turns a
                // vanished client into an error return where SIGPIPE would end the process.
                while (c.nSent < m_sResponse.size() &&
                       (r = send(fd, m_sResponse.data() + c.nSent, m_sResponse.size() - c.nSent, MSG_NOSIGNAL)) > 0)
                    c.nSent += size_t(r);
                if (c.nSent == m_sResponse.size())
                {
                    m_uServed.fetch_add(1);
                    Drop(fd);
                }
                else if (r < 0 && errno != EAGAIN)
                    Drop(fd);
            }
        }
    }

    int m_nListener = -1, m_nEpoll = -1, m_nWake = -1, m_nPort = 0;
    std::string m_sResponse;
    std::map<int, Conn> m_Conns;
    std::thread m_Thread;
    std::atomic<uint64_t> m_uServed{0};
};

// ---- the engine -------------------------------------------------------------------------------

const char* const szEngine = R"lua(
local started, finished, bytes, failed
local running = {}
local url
local function start()
	started = started + 1
	local err, id = async.AsyncWebRequest(true, { url = url })
	if err then failed = err return end
	running[id] = true
end
function AsyncOpDone(id, status, body)
	if not running[id] then return end
	running[id] = nil
	finished = finished + 1
	if status ~= nil then failed = tostring(status) .. " " .. tostring(body) end
	bytes = bytes + #(body or "")
	if started < Total then start() end
end
function Fetch(base, total, in_flight)
	url, Total = base, total
	started, finished, bytes, failed = 0, 0, 0, nil
	for _ = 1, in_flight do start() end
	while finished < total and not failed do
		AsyncOpsProcess()
		Idle()
	end
	return failed or bytes
end
)lua";

// Gives the script no results. Fetch checks its own counters after each call, so an early return
// costs only one more pass.
int l_Idle(lua_State*)
{
    Tamb::RunOneTask(1000, [] { return Kesh::HasFinishedAsyncOps(); });
    return 0;
}

// Each call builds a fresh Lua state and closes it again. Creating the state and loading the
// script stay outside the measured function, which holds only the call of Fetch.
Bench::Timing RunEngine(int nReps, const std::string& sUrl)
{
    Kesh::SetLuaHeapSize(64 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    lua_State* L = Kesh::g_pLuaState;
    RegisterUtilityFunctions();
    lua_register(L, "Idle", &l_Idle);
    Bench::Timing t;
    if (luaL_loadbuffer(L, szEngine, std::strlen(szEngine), "=bench") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    {
        t.error = lua_tostring(L, -1);
        Kesh::CloseLuaState();
        return t;
    }
    lua_Integer nBytes = 0;
    t.seconds = Bench::Best(nReps, &Bench::Wall, [&] {
        lua_getglobal(L, "Fetch");
        lua_pushstring(L, sUrl.c_str());
        lua_pushinteger(L, nRequests);
        lua_pushinteger(L, nInFlight);
        // Fetch returns its byte count as an integer, or the failure text. A failed request
        // therefore arrives through a successful lua_pcall, and the integer test is what tells the
        // two apart.
        if (lua_pcall(L, 3, 1, 0) != LUA_OK || !lua_isinteger(L, -1))
            t.error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "failed";
        else
            nBytes = lua_tointeger(L, -1);
        // Drops the result or the error message, so that the next repetition starts on an empty
        // stack.
        lua_settop(L, 0);
    });
    Kesh::CloseLuaState();
    t.work = std::to_string(nBytes) + " bytes";
    return t;
}

// ---- the peer ---------------------------------------------------------------------------------

size_t KeepBytes(char* p, size_t nSize, size_t nCount, void* pUser)
{
    static_cast<std::string*>(pUser)->append(p, nSize * nCount);
    // curl takes any other count as a write error and ends the transfer.
    return nSize * nCount;
}

Bench::Timing RunCurl(int nReps, const std::string& sUrl)
{
    Bench::Timing t;
    uint64_t uBytes = 0;
    t.seconds = Bench::Best(nReps, &Bench::Wall, [&] {
        uBytes = 0;
        CURLM* m = curl_multi_init();
        int nStarted = 0, nDone = 0;
        // Each request gets a new easy handle and a body string of its own. The string is set
        // twice: as WRITEDATA for KeepBytes to fill, and as PRIVATE so that the completion code
        // can find it from the handle alone.
        auto start = [&] {
            CURL* e = curl_easy_init();
            auto* pBody = new std::string;
            curl_easy_setopt(e, CURLOPT_URL, sUrl.c_str());
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &KeepBytes);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, pBody);
            curl_easy_setopt(e, CURLOPT_PRIVATE, pBody);
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
            curl_multi_add_handle(m, e);
            ++nStarted;
        };
        // This first batch is not checked against nRequests, so nInFlight must not be the larger
        // of the two. The script's Fetch relies on the same.
        for (int i = 0; i < nInFlight; ++i)
            start();
        int nRunning = 1;
        while (nDone < nRequests)
        {
            curl_multi_perform(m, &nRunning);
            int nLeft = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &nLeft))
                if (msg->msg == CURLMSG_DONE)
                {
                    if (msg->data.result != CURLE_OK)
                        t.error = curl_easy_strerror(msg->data.result);
                    std::string* pBody = nullptr;
                    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &pBody);
                    uBytes += pBody->size();
                    delete pBody;
                    curl_multi_remove_handle(m, msg->easy_handle);
                    curl_easy_cleanup(msg->easy_handle);
                    ++nDone;
                    // Replaces the finished request while results are still being read, which
                    // keeps 16 in flight until all 200 are started. The next curl_multi_perform
                    // gets the new one going.
                    if (nStarted < nRequests)
                        start();
                }
            // Tested before the poll: with nothing left in flight, the poll would add its whole
            // wait of up to 1000 ms to the measured time.
            if (!t.error.empty() || nDone >= nRequests)
                break;
            curl_multi_poll(m, nullptr, 0, 1000, nullptr);
        }
        curl_multi_cleanup(m);
    });
    t.work = std::to_string(uBytes) + " bytes";
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is no number reads as 0 and so becomes one repetition.
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Debug::SetDebugOutput([](const char*) {});
    // Done before the server thread starts, because curl's global set-up is not thread-safe in
    // every build.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    EpollServer server;
    if (!server.Start())
    {
        std::printf("server set-up failed\n");
        return 1;
    }
    const std::string sUrl = "http://127.0.0.1:" + std::to_string(server.Port()) + "/data";
    std::printf("Web requests: %d GETs of %zu KiB, %d in flight, from one epoll server on 127.0.0.1\n", nRequests,
                nBodySize / 1024, nInFlight);
    Bench::Header("AsyncWebRequest beside a client on curl's multi interface", "wall clock, best of each side");
    // The sides in turn, the best of each kept (a failure sticks).
    auto keep = [](Bench::Timing& best, const Bench::Timing& t) {
        // Zero seconds stands for no result yet, so the first run is taken as it is. Times of
        // 0.30, 0.25 and 0.28 leave 0.25; a failed run replaces any time and then stays, since its
        // error blocks later changes.
        if (best.error.empty() && (!t.Ok() || best.seconds == 0 || t.seconds < best.seconds))
            best = t;
    };
    Bench::Timing ours, peer;
    for (int i = 0; i < nReps; ++i)
    {
        // One repetition per call: the repeating is done by this loop, so a busy spell of the
        // machine falls on both sides.
        keep(ours, RunEngine(1, sUrl));
        keep(peer, RunCurl(1, sUrl));
    }
    Bench::Row("200 GETs of 64 KiB, 16 at a time", ours, "curl multi", peer);
    if (ours.Ok() && peer.Ok())
        std::printf("requests per second: ours %.0f, curl multi %.0f\n", nRequests / ours.seconds,
                    nRequests / peer.seconds);
    // Covers both sides and all repetitions: with the default of three and no failures, 3 × 2 ×
    // 200 = 1200.
    std::printf("served %llu responses\n", static_cast<unsigned long long>(server.Served()));
    server.Stop();
    curl_global_cleanup();
    return Bench::Status();
}
