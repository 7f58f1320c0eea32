// Script socket frames on the loopback beside two peers doing the same traffic: ZeroMQ PAIR
// sockets over tcp://127.0.0.1 and a plain epoll loop of length-prefixed messages. Both peers
// carry the frames' XXH32 checksum after each message (the sender computes it, the receiver
// checks it, a mismatch is not counted) and, for the enciphered rows, run the same AES-256-CBC
// over each message. Both ends of every side live in
// the program's one thread; ZeroMQ adds its I/O thread, which batches on another core. Payloads
// of 16, 128 and 1400 bytes:
//   - throughput: 20,000 messages in windows of 500, the receiver taking each (the engine: a
//     script method call per frame), messages per second;
//   - round trip: 2,000 pings answered at once, microseconds per round trip.
// CPU time of the whole process, so that ZeroMQ's I/O thread counts; the best of three runs of
// each side, the sides taken in turn. One run gives the ratios.
// The engine and the epoll loop ask the same of the system per message: one send of the whole
// frame, one receive of up to 64 KB per wake and one epoll wait before it, TCP_NODELAY on both
// ends, the system's buffers, one thread. How many packets the loopback makes of the sends (so
// the kernel's share) is the system's: it grows a receive buffer only for a reader that keeps
// pace with the round trip, and a side whose reader did not keeps the small first window, so
// its queued sends leave merged into about a third as many packets. The faster epoll loop
// always grows it; the engine does in some runs only, which is why its larger rows swing from
// run to run (the same binary at 1,400 bytes: 1.04 or 1.22). Fixed, equal buffers on every end
// would steady the row but move the others (both sides' packets then follow the size chosen).
//
// Usage: bench_socket_frames [reps] [engine|zeromq|epoll|all] [size] [plain|aes]
// A side named runs alone (for a profiler) and prints its own figures, no ratio; a size or a
// mode named runs only those rows.
#include "Kesh/app/appLuaState.h"
#include "Kesh/app/appUtility.h"
#include "Kesh/net/netFrame.h"
#include "Kesh/net/netSocket.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/net/tbCrypto.h"
#include "bench/common/benchCommon.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int nMessages = 20000;
constexpr int nWindow = 500;
constexpr int nPings = 2000;
const int s_Sizes[] = {16, 128, 1400};

// ---- the engine ------------------------------------------------------------------------------

const char* const szEngine = R"lua(
SocketObjs = {}
function EventLog(s) print(s) end
ErrorLog = EventLog
local S = {}
S.__index = S
local function sock(rec)
	local o = setmetatable({}, S)
	o[true] = rec or sockNew()
	SocketObjs[o[true]] = o
	sockSetOption(o, "message", true)
	sockSetOption(o, "timeout", 1000000000)
	return o
end
local server, client
function S:OnAccept(rec) server = sock(rec) return server end
function S:OnConnect(err) client_ready = err == nil end
local function pump() return sockProcess(0, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil) end
function Setup(encrypt)
	local l = sock()
	for port = 27300, 27399 do
		if not sockListen(l, "127.0.0.1", port) then
			local c = sock()
			sockConnect(c, 5000, "127.0.0.1", port)
			while not (server and client_ready) do sockProcess(10, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil) end
			client = c
			if encrypt then
				local key = string.rep("k", 32)
				for _, o in ipairs{ client, server } do
					sockEncryptionKey(o, key)
					sockSetOption(o, "encrypt", true)
				end
			end
			return true
		end
	end
end
local got = 0
function S:rpcData(p) got = got + 1 end
function S:rpcPing(p) sockSend(self, "rpcPong", p) end
local pong
function S:rpcPong(p) pong = p end
function Throughput(n, window, size)
	local payload = string.rep("x", size)
	got = 0
	local sent = 0
	while sent < n do
		local w = math_min(window, n - sent)
		for i = 1, w do sockSend(client, "rpcData", payload) end
		sent = sent + w
		while got < sent do pump() end
	end
	return got
end
function RoundTrips(n, size)
	local payload = string.rep("y", size)
	for i = 1, n do
		pong = nil
		sockSend(client, "rpcPing", payload)
		while not pong do pump() end
	end
	return n
end
function math_min(a, b) return a < b and a or b end
)lua";

lua_State* s_L = nullptr;

bool EngineCall(const char* szFunction, std::initializer_list<int> args)
{
    lua_getglobal(s_L, szFunction);
    for (int n : args)
        lua_pushinteger(s_L, n);
    const bool bOk = lua_pcall(s_L, int(args.size()), 1, 0) == LUA_OK;
    if (!bOk)
        std::fprintf(stderr, "%s: %s\n", szFunction, lua_tostring(s_L, -1));
    lua_settop(s_L, 0);
    return bOk;
}

bool EngineStart(bool bEncrypt)
{
    Kesh::SetLuaHeapSize(64 << 20);
    Kesh::g_pLuaState = Kesh::CreateLuaState();
    s_L = Kesh::g_pLuaState;
    RegisterUtilityFunctions();
    if (luaL_loadbuffer(s_L, szEngine, std::strlen(szEngine), "=bench") != LUA_OK || lua_pcall(s_L, 0, 0, 0) != LUA_OK)
        return false;
    lua_getglobal(s_L, "Setup");
    lua_pushboolean(s_L, bEncrypt);
    const bool bOk = lua_pcall(s_L, 1, 1, 0) == LUA_OK && lua_toboolean(s_L, -1);
    lua_settop(s_L, 0);
    return bOk;
}

void EngineStop()
{
    Kesh::ShutdownSockets();
    Kesh::CloseLuaState();
    s_L = nullptr;
}

// ---- the peers ------------------------------------------------------------------------------

// One end's AES chains: the peers encipher each message (padded to whole blocks) as the engine
// enciphers its frames.
struct Chains
{
    Tamb::AESCipher enc, dec;
    void Init()
    {
        uint8_t key[32], iv[16];
        std::memset(key, 'k', sizeof(key));
        std::memset(iv, 'i', sizeof(iv));
        enc.Init(false, key, iv);
        dec.Init(true, key, iv);
    }
};

// The checksum the engine's frames carry, stored after the message it covers.
constexpr size_t nSum = 4;
void PutSum(uint8_t* pSum, const uint8_t* pMsg, size_t nMsg)
{
    const uint32_t u = Tamb::XXHash32(pMsg, nMsg, Kesh::uSocketFrameSeed);
    std::memcpy(pSum, &u, nSum);
}
bool SumHolds(const uint8_t* pMsg, size_t nMsg)
{
    uint32_t u;
    std::memcpy(&u, pMsg + nMsg, nSum);
    return u == Tamb::XXHash32(pMsg, nMsg, Kesh::uSocketFrameSeed);
}

size_t Round16(size_t n)
{
    return (n + 15) / 16 * 16;
}

// Two TCP sockets of one connection, length-prefixed messages, one epoll set for both ends.
struct EpollPeer
{
    struct End
    {
        int fd = -1;
        std::vector<uint8_t> in;
        size_t nPlain = 0;
        Chains chains;
        int nReceived = 0;
        int nBad = 0;   // messages whose checksum failed
    };
    End a, b;
    int ep = -1;
    bool bEncrypt = false;
    bool bEcho = false;
    std::vector<uint8_t> out;

    bool Open(bool bCipher)
    {
        bEncrypt = bCipher;
        const int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(sa);
        if (bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(l, 4) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
            return false;
        a.fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(a.fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
            return false;
        b.fd = accept(l, nullptr, nullptr);
        close(l);
        const int on = 1;
        ep = epoll_create1(0);
        for (End* e : {&a, &b})
        {
            setsockopt(e->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            fcntl(e->fd, F_SETFL, O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.ptr = e;
            epoll_ctl(ep, EPOLL_CTL_ADD, e->fd, &ev);
            e->chains.Init();
        }
        return b.fd >= 0;
    }
    void Close()
    {
        close(a.fd);
        close(b.fd);
        close(ep);
    }
    void Send(End& e, const uint8_t* pMsg, size_t nMsg)
    {
        out.assign(bEncrypt ? Round16(4 + nMsg + nSum) : 4 + nMsg + nSum, 0);
        const uint32_t n = uint32_t(nMsg);
        std::memcpy(out.data(), &n, 4);
        std::memcpy(out.data() + 4, pMsg, nMsg);
        PutSum(out.data() + 4 + nMsg, pMsg, nMsg);
        if (bEncrypt)
            e.chains.enc.Process(out.data(), out.size());
        size_t nDone = 0;
        while (nDone < out.size())
        {
            const ssize_t k = send(e.fd, out.data() + nDone, out.size() - nDone, MSG_NOSIGNAL);
            if (k > 0)
                nDone += size_t(k);
            else
                Pump(0);
        }
    }
    // Reads what arrived on either end and takes its whole messages (b echoes when asked).
    void Pump(int nTimeoutMs)
    {
        epoll_event events[2];
        const int n = epoll_wait(ep, events, 2, nTimeoutMs);
        for (int i = 0; i < n; ++i)
        {
            End& e = *static_cast<End*>(events[i].data.ptr);
            uint8_t buf[65536];
            const ssize_t k = recv(e.fd, buf, sizeof(buf), 0);
            if (k <= 0)
                continue;
            e.in.insert(e.in.end(), buf, buf + k);
            const size_t nUsable = bEncrypt ? e.in.size() / 16 * 16 : e.in.size();
            if (bEncrypt && nUsable > e.nPlain)
                e.chains.dec.Process(e.in.data() + e.nPlain, nUsable - e.nPlain);
            e.nPlain = nUsable;
            size_t nPos = 0;
            std::vector<uint8_t> echo;
            while (e.nPlain - nPos >= 4)
            {
                uint32_t nLen;
                std::memcpy(&nLen, e.in.data() + nPos, 4);
                const size_t nFrame = bEncrypt ? Round16(4 + nLen + nSum) : 4 + nLen + nSum;
                if (e.nPlain - nPos < nFrame)
                    break;
                if (SumHolds(e.in.data() + nPos + 4, nLen))
                    ++e.nReceived;
                else
                    ++e.nBad;
                if (bEcho && &e == &b)
                    echo.assign(e.in.data() + nPos + 4, e.in.data() + nPos + 4 + nLen);
                nPos += nFrame;
            }
            e.in.erase(e.in.begin(), e.in.begin() + std::ptrdiff_t(nPos));
            e.nPlain -= nPos;
            if (!echo.empty())
                Send(b, echo.data(), echo.size());
        }
    }
    int Throughput(int nCount, int nWin, int nSize)
    {
        const std::vector<uint8_t> msg(size_t(nSize), 'x');
        bEcho = false;
        b.nReceived = b.nBad = 0;
        int nSent = 0;
        while (nSent < nCount)
        {
            const int w = std::min(nWin, nCount - nSent);
            for (int i = 0; i < w; ++i)
                Send(a, msg.data(), msg.size());
            nSent += w;
            while (b.nReceived + b.nBad < nSent)
                Pump(-1);
        }
        return b.nBad ? -1 : b.nReceived;
    }
    int RoundTrips(int nCount, int nSize)
    {
        const std::vector<uint8_t> msg(size_t(nSize), 'y');
        bEcho = true;
        a.nReceived = a.nBad = b.nBad = 0;
        for (int i = 0; i < nCount; ++i)
        {
            Send(a, msg.data(), msg.size());
            while (a.nReceived + a.nBad <= i)
                Pump(-1);
        }
        return a.nBad || b.nBad ? -1 : a.nReceived;
    }
};

// Two ZeroMQ PAIR sockets over tcp://127.0.0.1.
struct ZmqPeer
{
    void* ctx = nullptr;
    void* a = nullptr;
    void* b = nullptr;
    bool bEncrypt = false;
    Chains ca, cb;
    std::vector<uint8_t> buf, in;

    bool Open(bool bCipher)
    {
        bEncrypt = bCipher;
        ctx = zmq_ctx_new();
        a = zmq_socket(ctx, ZMQ_PAIR);
        b = zmq_socket(ctx, ZMQ_PAIR);
        if (zmq_bind(a, "tcp://127.0.0.1:*") != 0)
            return false;
        char szEndpoint[256];
        size_t n = sizeof(szEndpoint);
        zmq_getsockopt(a, ZMQ_LAST_ENDPOINT, szEndpoint, &n);
        ca.Init();
        cb.Init();
        in.resize(1 << 16);
        return zmq_connect(b, szEndpoint) == 0;
    }
    void Close()
    {
        zmq_close(a);
        zmq_close(b);
        zmq_ctx_term(ctx);
    }
    // The message, its checksum and, enciphered, a length byte and padding to whole blocks.
    void Send(void* s, Chains& c, const std::vector<uint8_t>& msg)
    {
        const size_t nBody = msg.size() + nSum;
        buf.assign(bEncrypt ? Round16(nBody + 1) : nBody, 0);
        std::memcpy(buf.data(), msg.data(), msg.size());
        PutSum(buf.data() + msg.size(), msg.data(), msg.size());
        if (bEncrypt)
        {
            buf.back() = uint8_t(buf.size() - nBody);
            c.enc.Process(buf.data(), buf.size());
        }
        zmq_send(s, buf.data(), buf.size(), 0);
    }
    // The message's length when its checksum holds, else -1.
    int Recv(void* s, Chains& c)
    {
        int n = zmq_recv(s, in.data(), in.size(), 0);
        if (bEncrypt && n > 0)
        {
            c.dec.Process(in.data(), size_t(n));
            n -= in[size_t(n) - 1];
        }
        if (n < int(nSum) || size_t(n) > in.size())
            return -1;
        n -= int(nSum);
        return SumHolds(in.data(), size_t(n)) ? n : -1;
    }
    int Throughput(int nCount, int nWin, int nSize)
    {
        const std::vector<uint8_t> msg(size_t(nSize), 'x');
        int nGot = 0;
        for (int nSent = 0; nSent < nCount;)
        {
            const int w = std::min(nWin, nCount - nSent);
            for (int i = 0; i < w; ++i)
                Send(a, ca, msg);
            nSent += w;
            for (int i = 0; i < w; ++i)
                nGot += Recv(b, cb) >= 0;
        }
        return nGot;
    }
    int RoundTrips(int nCount, int nSize)
    {
        const std::vector<uint8_t> msg(size_t(nSize), 'y');
        int nGot = 0;
        for (int i = 0; i < nCount; ++i)
        {
            Send(a, ca, msg);
            const int n = Recv(b, cb);
            Send(b, cb, std::vector<uint8_t>(in.begin(), in.begin() + std::max(n, 0)));
            nGot += Recv(a, ca) >= 0;
        }
        return nGot;
    }
};

// One run of a side, kept when it is the best so far (a failure sticks).
template <class F>
void TimeInto(Bench::Timing& best, F&& f)
{
    Bench::Timing t;
    int nWork = 0;
    t.seconds = Bench::Best(1, &Bench::ProcessCpu, [&] { nWork = f(); });
    t.work = std::to_string(nWork) + " messages";
    if (nWork <= 0)
        t.error = "failed";
    if (best.error.empty() && (!t.Ok() || best.seconds == 0 || t.seconds < best.seconds))
        best = t;
}

void PrintRows(const char* szWhat, int nSize, bool bEncrypt, const Bench::Timing& ours, const Bench::Timing& zmq,
               const Bench::Timing& epoll, bool bRate, int nCount)
{
    char szRow[96];
    std::snprintf(szRow, sizeof(szRow), "%s %4d B%s", szWhat, nSize, bEncrypt ? " AES" : "");
    auto value = [&](const Bench::Timing& t) { return bRate ? nCount / t.seconds : t.seconds / nCount * 1e6; };
    if (!ours.Ok() || !zmq.Ok() || !epoll.Ok())
    {
        std::printf("%-28s FAILED (%s did not run): no ratio\n", szRow,
                    !ours.Ok() ? "the engine" : !zmq.Ok() ? "ZeroMQ" : "the epoll loop");
        Bench::Fail();
        return;
    }
    // Time ratios: above 1 the engine took longer for the same messages.
    std::printf("%-24s engine %9.1f  zeromq %9.1f  epoll %9.1f %s  time engine/zeromq %5.2f  engine/epoll %5.2f\n",
                szRow, value(ours), value(zmq), value(epoll), bRate ? "msg/s" : "us   ", ours.seconds / zmq.seconds,
                ours.seconds / epoll.seconds);
}

// One side alone: its figures for a profiler, no ratio.
void PrintAlone(const char* szWhat, int nSize, bool bEncrypt, const Bench::Timing& t, bool bRate, int nCount)
{
    char szRow[96];
    std::snprintf(szRow, sizeof(szRow), "%s %4d B%s", szWhat, nSize, bEncrypt ? " AES" : "");
    if (!t.Ok())
    {
        std::printf("%-28s FAILED\n", szRow);
        Bench::Fail();
        return;
    }
    std::printf("%-24s %9.1f %s (alone)\n", szRow, bRate ? nCount / t.seconds : t.seconds / nCount * 1e6,
                bRate ? "msg/s" : "us");
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string sOnly = argc > 2 && std::strcmp(argv[2], "all") != 0 ? argv[2] : "";
    if (!sOnly.empty() && sOnly != "engine" && sOnly != "zeromq" && sOnly != "epoll")
    {
        std::printf("unknown side %s (engine, zeromq, epoll or all)\n", sOnly.c_str());
        return 2;
    }
    const int nOnlySize = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::string sMode = argc > 4 ? argv[4] : "";
    if ((argc > 3 && std::find(std::begin(s_Sizes), std::end(s_Sizes), nOnlySize) == std::end(s_Sizes)) ||
        (!sMode.empty() && sMode != "plain" && sMode != "aes"))
    {
        std::printf("unknown size or mode (16, 128 or 1400; plain or aes)\n");
        return 2;
    }
    const bool bOurs = sOnly.empty() || sOnly == "engine";
    const bool bRunZmq = sOnly.empty() || sOnly == "zeromq";
    const bool bRunEpoll = sOnly.empty() || sOnly == "epoll";
    Debug::SetDebugOutput([](const char*) {});
    std::printf("Socket frames on 127.0.0.1, both ends in one thread (ZeroMQ adds its I/O thread), CPU time of\n"
                "the process, best of %d runs of each side taken in turn\n",
                nReps);
    std::printf("throughput: %d messages in windows of %d (msg/s); round trip: %d pings (us each); time ratios\n"
                "above 1: the engine took longer\n",
                nMessages, nWindow, nPings);
    for (const bool bEncrypt : {false, true})
        for (const int nSize : s_Sizes)
        {
            if ((nOnlySize && nSize != nOnlySize) || (sMode == "plain" && bEncrypt) || (sMode == "aes" && !bEncrypt))
                continue;
            Bench::Timing ours[2], zmq[2], epoll[2];
            if (!EngineStart(bEncrypt))
            {
                std::printf("engine set-up failed\n");
                return 1;
            }
            ZmqPeer z;
            const bool bZmq = bRunZmq && z.Open(bEncrypt);
            EpollPeer e;
            const bool bEpoll = bRunEpoll && e.Open(bEncrypt);
            // Rounds of every side in turn: a stretch when others had the processors costs all alike.
            for (int i = 0; i < nReps; ++i)
            {
                if (bOurs)
                    TimeInto(ours[0], [&] { return EngineCall("Throughput", {nMessages, nWindow, nSize}) ? nMessages : 0; });
                if (bZmq)
                    TimeInto(zmq[0], [&] { return z.Throughput(nMessages, nWindow, nSize); });
                if (bEpoll)
                    TimeInto(epoll[0], [&] { return e.Throughput(nMessages, nWindow, nSize); });
                if (bOurs)
                    TimeInto(ours[1], [&] { return EngineCall("RoundTrips", {nPings, nSize}) ? nPings : 0; });
                if (bZmq)
                    TimeInto(zmq[1], [&] { return z.RoundTrips(nPings, nSize); });
                if (bEpoll)
                    TimeInto(epoll[1], [&] { return e.RoundTrips(nPings, nSize); });
            }
            EngineStop();
            if (bRunZmq)
                z.Close();
            if (bRunEpoll)
                e.Close();
            if (!sOnly.empty())
            {
                const Bench::Timing* pSide = bOurs ? ours : bRunZmq ? zmq : epoll;
                PrintAlone("throughput", nSize, bEncrypt, pSide[0], true, nMessages);
                PrintAlone("round trip", nSize, bEncrypt, pSide[1], false, nPings);
                continue;
            }
            PrintRows("throughput", nSize, bEncrypt, ours[0], zmq[0], epoll[0], true, nMessages);
            PrintRows("round trip", nSize, bEncrypt, ours[1], zmq[1], epoll[1], false, nPings);
        }
    return Bench::Status();
}
