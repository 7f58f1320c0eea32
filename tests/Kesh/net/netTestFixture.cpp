/*
 * Drives the engine's script sockets over real loopback connections while their clock stands still
 * unless a test moves it. SetUp installs that clock, registers the C++ helpers as script globals
 * and then runs the Lua prelude, whose functions call them. A test builds objects with listen or
 * pair and calls pump, which alternates sockProcess with a clock step until a condition holds. The
 * clock value and the list of silent sockets are globals shared by the helpers, so SetUp resets
 * the one and TearDown empties the other.
 */
#include "netTestFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Kesh/net/netFrame.h"
#include "Kesh/net/netSocket.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/tbXXHash.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace kesh_test {

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket. Another process can take the port before the caller binds it, which is why the prelude's
// listen tries up to 20 ports while the error is "address in use". Returns 0 when bind or
// getsockname fails.
int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(sa);
    int nPort = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &n) == 0)
        nPort = ntohs(sa.sin_port);
    close(s);
    return nPort;
}

} // namespace kesh_test

namespace {

// An object keeps its record under the key true, and SocketObjs maps the record back to the
// object; NewSock sets both links. pump tests its condition after sockProcess and before the clock
// step, so the pass that succeeds leaves the clock alone: pumps(3) makes three passes but moves
// the clock twice, by 2000 in all. Without success it raises after 2000 passes, so a broken test
// ends instead of hanging.
const char* const szPrelude = R"lua(
SocketObjs = {}
Logged = {}
function EventLog(s) Logged[#Logged + 1] = s end
ErrorLog = EventLog
function logged(text)
	local n = 0
	for _, l in ipairs(Logged) do
		if l:find(text, 1, true) then n = n + 1 end
	end
	return n
end
Calls = {}
Sock = {}
Sock.__index = Sock
function Sock:OnAccept(rec, host, port)
	local o = NewSock(rec)
	o.peer_host, o.peer_port, o.listener = host, port, self
	Calls[#Calls + 1] = "accept"
	self.accepted = (self.accepted or 0) + 1
	self.last = o
	if self.on_accept then self.on_accept(o) end
	return o
end
function Sock:OnConnect(err, host, port)
	Calls[#Calls + 1] = "connect " .. tostring(err)
	self.connect_err, self.connected = err, err == nil
	self.peer_host, self.peer_port = host, port
end
function Sock:OnDisconnect(reason)
	Calls[#Calls + 1] = "disconnect " .. tostring(reason)
	self.disconnected = reason or true
	self.disconnects = (self.disconnects or 0) + 1
end
function Sock:OnReceive(data)
	self.received = (self.received or "") .. data
end
function Sock:rpcRecord(...)
	self.got = self.got or {}
	self.got[#self.got + 1] = table.pack(...)
end
function NewSock(rec, fields)
	local o = setmetatable(fields or {}, Sock)
	o[true] = rec or sockNew()
	SocketObjs[o[true]] = o
	sockSetOption(o, "timeout", 1000000000)
	return o
end
function pump(cond, step)
	for i = 1, 2000 do
		local err = sockProcess(20, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil)
		if err then raise("sockProcess: " .. tostring(err)) end
		if cond() then return true end
		TestClockAdvance(step or 1000)
	end
	raise("the condition never came true")
end
function pumps(n, step)
	local i = 0
	pump(function() i = i + 1 return i >= n end, step)
end
function listen(fields, accepts)
	for try = 1, 20 do
		local l = NewSock(nil, fields)
		local port = FreePort()
		local err = sockListen(l, "127.0.0.1", port, accepts)
		if not err then return l, port end
		sockDelete(l[true])
		SocketObjs[l[true]] = nil
		if err ~= "address in use" then raise(err) end
	end
	raise("no free port")
end
function pair(message)
	local l, port = listen()
	if message then sockSetOption(l, "message", true) end
	local c = NewSock()
	if message then sockSetOption(c, "message", true) end
	local err = sockConnect(c, 5000, "127.0.0.1", port)
	if err then raise(err) end
	pump(function() return l.last and c.connected end)
	return c, l.last, l, port
end
)lua";

uint32_t g_uSocketTestNow = 0;

uint32_t TestClock()
{
    return g_uSocketTestNow;
}

int l_TestClockAdvance(lua_State* L)
{
    // Unsigned arithmetic: the sum wraps modulo 2^32, so a script can also step the clock across
    // the wrap.
    g_uSocketTestNow += uint32_t(luaL_checkinteger(L, 1));
    return 0;
}

int l_TestClockNow(lua_State* L)
{
    lua_pushinteger(L, g_uSocketTestNow);
    return 1;
}

int l_FreePort(lua_State* L)
{
    lua_pushinteger(L, kesh_test::FreeLoopbackPort());
    return 1;
}

// Fetches the userdata stored under the key true. nIndex must be counted from the bottom of the
// stack: after the key is pushed, -1 would mean the key itself. The pointer outlives the pop
// because the object's table still refers to the record.
Kesh::SocketRecord* RecordOf(lua_State* L, int nIndex)
{
    luaL_checktype(L, nIndex, LUA_TTABLE);
    lua_pushboolean(L, 1);
    lua_gettable(L, nIndex);
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    // luaL_error does not return, so callers never see a null record.
    if (!p)
        luaL_error(L, "no record");
    return static_cast<Kesh::SocketRecord*>(p);
}

// RecordDeadline(obj): the record's deadline field (while connecting, the connect timeout).
int l_RecordDeadline(lua_State* L)
{
    lua_pushinteger(L, RecordOf(L, 1)->nDeadline);
    return 1;
}

// Frame(obj, ...): the bytes, or false and the error.
int l_Frame(lua_State* L)
{
    Kesh::SocketRecord* p = RecordOf(L, 1);
    const uint8_t* pFrame = nullptr;
    size_t nSize = 0;
    if (!Kesh::BuildSocketFrame(L, p, pFrame, nSize))
    {
        // The error already lies on top of the stack; inserting false below it gives the script
        // the pair false, error.
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;
    }
    lua_pushlstring(L, reinterpret_cast<const char*>(pFrame), nSize);
    return 1;
}

// Deliver(obj, bytes [, piece [, inplace]]): the record's reset and error bits after; in place,
// each piece is taken where it lies, as a read-ahead block of the queue.
int l_Deliver(lua_State* L)
{
    Kesh::SocketRecord* p = RecordOf(L, 1);
    size_t n = 0;
    const char* s = luaL_checklstring(L, 2, &n);
    // Copied because the stack is emptied below, after which Lua may collect the string that s
    // points into.
    const std::string sBytes(s, n);
    // Without a piece size all bytes go in one delivery; the 1 for an empty string keeps the step
    // above zero. A size given by the script must be positive, since the loop advances by it.
    const size_t nPiece = size_t(luaL_optinteger(L, 3, int64_t(n ? n : 1)));
    const bool bInPlace = lua_toboolean(L, 4) != 0;
    // Rebuilds the stack as sockProcess has it when pump calls it: a number in slot 1, SocketObjs
    // in 2, the four method names in 3 to 6. Slot 7 holds the error handler, where pump passes
    // nil. The order matters, as DeliverSocketBytes is given no indices.
    lua_settop(L, 0);
    lua_pushinteger(L, 0);
    lua_getglobal(L, "SocketObjs");
    lua_pushstring(L, "OnAccept");
    lua_pushstring(L, "OnConnect");
    lua_pushstring(L, "OnDisconnect");
    lua_pushstring(L, "OnReceive");
    lua_rawgeti(L, LUA_REGISTRYINDEX, Kesh::g_nLuaErrorHandlerRef);
    uint32_t uBits = 0;
    // Ten bytes with a piece of 4 arrive as 4, 4 and 2. The first nonzero result ends the loop, so
    // bytes after a reset or an error are not delivered.
    for (size_t i = 0; i < sBytes.size() && !uBits; i += nPiece)
        uBits = Kesh::DeliverSocketBytes(L, p, sBytes.data() + i, std::min(nPiece, sBytes.size() - i), bInPlace);
    lua_settop(L, 0);
    lua_pushinteger(L, uBits);
    return 1;
}

// Owns the listeners and the fill connections. They stay open until TearDown, because closing a
// listener would make its port refuse connections instead of leaving them unanswered.
std::vector<int> s_SilentSockets;

// SilentListener([backlog [, fill]]): the port of a plain listener nobody accepts on (its
// peers' data fills the system's buffers); fill connections are made at once, so that with a
// backlog of 0 a further connect waits unanswered.
int l_SilentListener(lua_State* L)
{
    const int nBacklog = int(luaL_optinteger(L, 1, 16));
    const int nFill = int(luaL_optinteger(L, 2, 0));
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof(sa);
    if (bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(s, nBacklog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&sa), &n) != 0)
    {
        // Closed before luaL_error, which leaves the function without reaching any later line.
        close(s);
        return luaL_error(L, "no silent listener");
    }
    s_SilentSockets.push_back(s);
    for (int i = 0; i < nFill; ++i)
    {
        // Non-blocking, so that connect returns at once even when the listener's queue is full.
        // Its result is ignored: a connection still in progress is what the fill is for.
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        s_SilentSockets.push_back(c);
    }
    lua_pushinteger(L, ntohs(sa.sin_port));
    return 1;
}

// FrameSum(bytes): the frames' XXH32 of the bytes.
int l_FrameSum(lua_State* L)
{
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    // Uses the seed constant of the frame code, so that a test can compare the result with the sum
    // inside a frame.
    lua_pushinteger(L, Tamb::XXHash32(s, n, Kesh::uSocketFrameSeed));
    return 1;
}

} // namespace

void SocketTest::SetUp()
{
    LuaStateTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so it has to be checked
    // here before L is used.
    if (HasFatalFailure())
        return;
    // Set anew for each test, so that deadlines do not depend on how far earlier tests moved the
    // clock.
    g_uSocketTestNow = 5000000;
    Kesh::SetSocketClock(&TestClock);
    kesh_test::RegisterTakeLuaErrors(L, m_Log);
    lua_register(L, "TestClockAdvance", &l_TestClockAdvance);
    lua_register(L, "TestClockNow", &l_TestClockNow);
    lua_register(L, "FreePort", &l_FreePort);
    lua_register(L, "Frame", &l_Frame);
    lua_register(L, "Deliver", &l_Deliver);
    lua_register(L, "FrameSum", &l_FrameSum);
    lua_register(L, "SilentListener", &l_SilentListener);
    lua_register(L, "RecordDeadline", &l_RecordDeadline);
    ASSERT_EQ(Run(szPrelude), "");
    ASSERT_EQ(Run("return sockStructs()"), "0");
}

// The sockets are shut down first, while the script state and the test clock are still in place;
// the base class takes the state down last.
void SocketTest::TearDown()
{
    Kesh::ShutdownSockets();
    Kesh::SetSocketClock(nullptr);
    for (int s : s_SilentSockets)
        close(s);
    // Without this the next TearDown would close the same numbers again, which by then may belong
    // to other files.
    s_SilentSockets.clear();
    LuaStateTest::TearDown();
}

std::string SocketTest::Script(const char* szCode)
{
    const std::string s = Run(szCode);
    // rfind with position 0 matches only at the start, so "ERR" further inside a result is
    // accepted. EXPECT lets the caller go on, and the text is returned even after a failure.
    EXPECT_EQ(s.rfind("ERR", 0), std::string::npos) << s;
    return s;
}
