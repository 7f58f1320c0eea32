// Two engine sockets on 127.0.0.1 in one process, pumped by sockProcess on the test clock.
#include "netTestFixture.h"

#include "Kesh/net/netSocket.h"

namespace {

using Sockets = SocketTest;

// A message socket turns a send into a method call on the peer's object, and the table argument
// arrives as a table. A raw socket joins its arguments as text, so 42 arrives as two digits. TCP
// keeps no borders between raw pieces, so the pump waits for the complete text and not for a first
// arrival.
TEST_F(Sockets, CallsGoBothWaysAndRawBytesReachOnReceive)
{
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		assert(sockSend(c, "rpcRecord", 1, "two", { 3 }) == nil)
		assert(sockSend(s, "rpcRecord", "back") == nil)
		pump(function() return c.got and s.got end, 0)
		local rc, rs = pair(false)
		assert(sockSend(rc, "raw ", "bytes ", 42) == nil)
		pump(function() return rs.received == "raw bytes 42" end, 0)
		return s.got[1][1], s.got[1][2], s.got[1][3][1], c.got[1][1], rs.received, c.peer_host, s.peer_host,
			tostring(c.peer_port > 0), tostring(sockIsConnected(c)), sockStr(c):match("^sock %x%x%x%x%x%x%x%x$") ~= nil
	)"),
              "1,two,3,back,raw bytes 42,127.0.0.1,127.0.0.1,true,true,true");
}

// The receiver has to install the key and switch encryption on inside rpcKey, because the next
// frame in the stream is already enciphered. The stamp 150 lies within the accepted window of 100
// to 200. Storing false for a nil error tells success apart from a handler that did not run, which
// would show as nil. The answer goes back under the same key, with no second exchange.
TEST_F(Sockets, AnRSAKeyedSessionIsEncipheredBothWays)
{
    EXPECT_EQ(Script(R"(
		local _, priv = RSACreate()
		local _, pubtext = RSASerialize(priv, true)
		local _, pub = RSACreate(pubtext)
		local c, s = pair(true)
		function s:rpcKey(block)
			self.key_err = sockSetRSAEncryptedKey(self, block, priv, 100, 200) or false
			sockSetOption(self, "encrypt", true)
		end
		local err, key, iv, wrapped = sockGenRSAEncryptedKey(c, pub, 150)
		assert(err == nil)
		assert(sockSend(c, "rpcKey", wrapped) == nil)
		-- the first enciphered frame follows the key in the same stream
		sockSetOption(c, "encrypt", true)
		assert(sockSend(c, "rpcRecord", "secret one") == nil)
		pump(function() return s.got end, 0)
		assert(sockSend(s, "rpcRecord", "secret two") == nil)
		pump(function() return c.got end, 0)
		return #key, #iv, #wrapped, tostring(s.key_err), s.got[1][1], c.got[1][1]
	)"),
              "32,16,256,false,secret one,secret two");
}

// A pump without a timeout takes in one call every frame that its one look at the sockets read,
// more than the 2048-byte receive buffer holds, but not what reaches the system meanwhile: the
// answer sent from a handler waits for the next call.
TEST_F(Sockets, APumpTakesWhatItsLookReadAndNothingLater)
{
    // The loop calls sockProcess directly and stops after the first call that delivered something,
    // so first counts the frames of that single call. Eight frames of 1,400 characters make 11,200
    // bytes, over five times the receive buffer. The entry 11400 in the order list is the digit 1
    // followed by the length 1400.
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		function s:rpcRecord(p)
			Sock.rpcRecord(self, p)
			if #self.got == 1 then assert(sockSend(self, "rpcRecord", "answer") == nil) end
		end
		for i = 1, 8 do assert(sockSend(c, "rpcRecord", string.rep(tostring(i), 1400)) == nil) end
		local calls = 0
		while not s.got do
			calls = calls + 1
			assert(calls < 100000, "nothing arrived")
			assert(sockProcess(0, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil) == nil)
		end
		local first, answered = #s.got, c.got ~= nil
		pump(function() return c.got and #s.got == 8 end, 0)
		local order = {}
		for i, g in ipairs(s.got) do order[i] = g[1]:sub(1, 1) .. #g[1] end
		return first, tostring(answered), table.concat(order, " "), c.got[1][1]
	)"),
              "8,false,11400 21400 31400 41400 51400 61400 71400 81400,answer");
}

// Frames of about 1,400 bytes cross the 2048-byte receive buffer's end nearly every time, and
// bursts larger than the system's buffers leave frames cut between the system's reads too: they
// arrive whole and in order, plain, enciphered from a frame whose method switches encryption on
// for the rest of the stream, and as raw bytes.
TEST_F(Sockets, LongFramesCrossingTheReceiveBufferArriveWhole)
{
    // Frame lengths vary from 1,000 to 1,384 characters plus the index, so the buffer's end falls
    // at a different place from frame to frame. The rpcEncrypt call itself must go out plain: the
    // sender switches after it and the receiver while handling it, which puts the change at the
    // same point of the stream on both sides. Raw bytes have no frame borders, so they are
    // compared as one joined text.
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		local key = string.rep("k", 32)
		sockEncryptionKey(c, key)
		sockEncryptionKey(s, key)
		function s:rpcEncrypt() sockSetOption(self, "encrypt", true) end
		local n = 300
		local sent = {}
		local function burst(from, to)
			for i = from, to do
				sent[i] = string.rep(string.char(65 + i % 26), 1000 + i % 97 * 4) .. i
				assert(sockSend(c, "rpcRecord", sent[i]) == nil)
			end
		end
		burst(1, n)
		assert(sockSend(c, "rpcEncrypt") == nil)
		sockSetOption(c, "encrypt", true)
		burst(n + 1, 2 * n)
		pump(function() return s.got and #s.got == 2 * n end, 0)
		local bad = 0
		for i = 1, 2 * n do if s.got[i][1] ~= sent[i] or s.got[i].n ~= 1 then bad = bad + 1 end end
		local rc, rs = pair(false)
		local raw = {}
		for i = 1, n do raw[i] = string.rep(string.char(97 + i % 26), 1300 + i) assert(sockSend(rc, raw[i]) == nil) end
		local all = table.concat(raw)
		pump(function() return rs.received and #rs.received == #all end, 0)
		return bad, #s.got, tostring(sockIsConnected(s)), tostring(rs.received == all)
	)"),
              "0,600,true,true");
}

// Many frames of one read are taken in one pass; a method that closes its socket drops the ones
// behind it, however many more bytes than the buffer holds were read with them.
TEST_F(Sockets, AMethodClosingItsSocketDropsTheFramesReadBehindIt)
{
    // The closing method notes how many frames came before it, 10 here. The three further pumps
    // give the 30 frames behind it a chance to arrive wrongly, and the count must still be 10
    // afterwards.
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		function s:rpcClose() self.closed = #self.got assert(sockDisconnect(self) == nil) end
		for i = 1, 10 do assert(sockSend(c, "rpcRecord", string.rep("a", 1000)) == nil) end
		assert(sockSend(c, "rpcClose") == nil)
		for i = 1, 30 do assert(sockSend(c, "rpcRecord", string.rep("b", 1000)) == nil) end
		pump(function() return s.closed end)
		pumps(3)
		return s.closed, #s.got, tostring(sockIsConnected(s))
	)"),
              "10,10,false");
}

// Frames that wait for their object are held to the largest frame, however many came in one read.
TEST_F(Sockets, FramesWaitingForTheirObjectPastTheFrameLimitEndWithMaxbuffer)
{
    // Taking the object out of SocketObjs leaves the record open with nobody to call, so its
    // frames have to wait. Thirty frames of 1,000 characters are far above the default limit of
    // 2048 bytes. The connection ends, no method runs, and the error is logged once even though
    // pumping goes on.
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		SocketObjs[s[true]] = nil
		for i = 1, 30 do assert(sockSend(c, "rpcRecord", string.rep("w", 1000)) == nil) end
		pump(function() return logged("sockErrMaxBuffer") > 0 end)
		pumps(3)
		return logged("sockErrMaxBuffer"), tostring(s.got), tostring(sockIsConnected(s))
	)"),
              "1,nil,false");
}

// Frames sent while a large one still waits for the system queue up behind it and arrive
// whole and in order; each send counts once, when it completed.
TEST_F(Sockets, FramesBehindAPartlySentOneArriveInOrder)
{
    // The 6 MiB frame needs a raised maxbuffer, as the default is 2048 bytes. The small frames
    // carry their index and grow by 40 characters a step, so a swap, a loss or a cut shows up. The
    // fifth statistics value counts completed sends, 1 + 30 = 31, and the two extra pumps let the
    // last completions be counted before it is read.
    EXPECT_EQ(Script(R"(
		sockGroupStats(5, 1, true)
		local c, s = pair(true)
		sockSetGroup(c, 5)
		for _, o in ipairs{ c, s } do sockSetOption(o, "maxbuffer", 16 << 20) end
		local big = string.rep("b", 6 << 20)
		assert(sockSend(c, "rpcRecord", big) == nil)
		for i = 1, 30 do assert(sockSend(c, "rpcRecord", i, string.rep("s", i * 40)) == nil) end
		pump(function() return s.got and #s.got == 31 end, 0)
		pumps(2, 0)
		local ok = s.got[1][1] == big
		for i = 1, 30 do ok = ok and s.got[i + 1][1] == i and s.got[i + 1][2] == string.rep("s", i * 40) end
		local _, _, _, _, sent = sockGroupStats(5)
		return tostring(ok), sent, #s.got
	)"),
              "true,31,31");
}

// With true as its second argument, sockDisconnect lets queued sends go out first, so both calls
// reach the peer. Both ends then see plain true in place of a reason text such as deadline or
// maxbuffer. A later send on the closed record returns an error text.
TEST_F(Sockets, DisconnectAfterSendsWaitsForThemAndReportsNoReason)
{
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		assert(sockSend(c, "rpcRecord", 1) == nil)
		assert(sockSend(c, "rpcRecord", 2) == nil)
		assert(sockDisconnect(c, true) == nil)
		pump(function() return c.disconnected and s.disconnected end)
		-- with nothing left to send the shutdown is at once
		local c2, s2 = pair(true)
		assert(sockDisconnect(c2, true) == nil)
		pump(function() return c2.disconnected and s2.disconnected end)
		return #s.got, tostring(c.disconnected), tostring(s.disconnected), sockSend(c, "rpcRecord", 3),
			tostring(c2.disconnected), tostring(sockIsConnected(c))
	)"),
              "2,true,true,disconnected,true,false");
}

// The count is copied right after the call and before any pump, which proves that OnDisconnect ran
// inside sockDisconnect. Code calling it must therefore expect its own handler to run before the
// next line. Disconnecting a closed record returns an error text.
TEST_F(Sockets, DisconnectNowReportsOnceBeforeItReturns)
{
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		assert(sockDisconnect(c) == nil)
		local at_once = c.disconnects
		pump(function() return s.disconnected end)
		pumps(3)
		return at_once, c.disconnects, tostring(c.disconnected), sockDisconnect(c)
	)"),
              "1,1,true,disconnected");
}

// A pump reads the clock once for a run of send completions, but never reuses a reading past
// script code: the sends a method makes, and everything after, get deadlines from the clock as
// the method left it.
TEST_F(Sockets, DeadlinesFollowTheClockAsMethodsLeaveIt)
{
    // Three methods move the clock by 7 each, hence 21. A deadline is the clock plus the timeout
    // of 5000. Had the send in the last method used a reading from before that method, the
    // server's deadline would be 4993 ahead instead of 5000. The loop calls sockProcess itself, so
    // that the methods alone move the clock here.
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		for _, o in ipairs{ c, s } do sockSetOption(o, "timeout", 5000) end
		function s:rpcTick(n)
			TestClockAdvance(7)
			assert(sockSend(self, "rpcRecord", n) == nil)
		end
		TestClockAdvance(3)
		local start = TestClockNow()
		for i = 1, 3 do assert(sockSend(c, "rpcTick", i) == nil) end
		local calls = 0
		while not (c.got and #c.got == 3) do
			calls = calls + 1
			assert(calls < 100000, "nothing arrived")
			assert(sockProcess(0, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil) == nil)
		end
		local now = TestClockNow()
		return now - start, RecordDeadline(s) - now, RecordDeadline(c) - now
	)"),
              "21,5000,5000");
}

// The second client sends on each pass, and that traffic keeps pushing the deadline of s2 forward,
// while s1 hears nothing. The variable at keeps the first pass on which s1 was seen closed.
// Advancing the deadline of a closed socket is an error, and so is an advance of 0.
TEST_F(Sockets, AnIdleConnectionPassesItsDeadlineAndABusyOneDoesNot)
{
    EXPECT_EQ(Script(R"(
		local c1, s1 = pair(true)
		local c2, s2 = pair(true)
		for _, o in ipairs{ s1, s2 } do
			sockSetOption(o, "timeout", 5000)
			assert(sockAdvanceDeadline(o, 5000) == nil)
		end
		local passes, at = 0, nil
		pump(function()
			passes = passes + 1
			sockSend(c2, "rpcRecord", passes)
			at = at or (s1.disconnected and passes)
			-- the busy one outlives the idle one's deadline by six seconds more
			return at and passes >= at + 6
		end)
		return at, tostring(s1.disconnected), tostring(s2.disconnected), sockAdvanceDeadline(s1, 10),
			sockAdvanceDeadline(s2, 0)
	)"),
              "7,deadline,nil,disconnected,bad params");
}

// The two sends of 4 MiB are still unfinished when the record is deleted, so its release has to
// wait for pumping: the count is 1 before and must come down to 0. Deleting twice is allowed, and
// the record still serves as a table key afterwards to clear its SocketObjs entry.
TEST_F(Sockets, DeletingWithLargeSendsToAPeerNotReadingReleasesEverything)
{
    EXPECT_EQ(Script(R"(
		local c = NewSock()
		sockSetOption(c, "maxbuffer", 8 << 20)
		assert(sockConnect(c, 5000, "127.0.0.1", SilentListener()) == nil)
		pump(function() return c.connected end, 0)
		local big = string.rep("x", 4 << 20)
		assert(sockSend(c, big) == nil)
		assert(sockSend(c, big) == nil)
		pumps(2, 0)
		local before = sockStructs()
		sockDelete(c[true])
		sockDelete(c[true])
		SocketObjs[c[true]] = nil
		pump(function() return sockStructs() == 0 end)
		return before, logged("Sends pending"), sockSend(c, "more")
	)"),
              "1,0,no socket");
}

// The send succeeds, so the limit that ends the stream is the reader's. The reader's handler gets
// maxbuffer as the reason, and the log holds the error once.
TEST_F(Sockets, AStreamOverTheFrameLimitEndsWithMaxbuffer)
{
    EXPECT_EQ(Script(R"(
		local c, s = pair(true)
		-- a frame of 3000 bytes for a reader that takes 2048
		assert(sockSend(c, "rpcRecord", string.rep("m", 2990)) == nil)
		pump(function() return s.disconnected end)
		return s.disconnected, logged("sockErrMaxBuffer")
	)"),
              "maxbuffer,1");
}

// With a four-digit port, a host of 2,041 characters is accepted and one of 2,042 is not.
// Repeating a running connect with the same target is no error, but another port or a listen is
// refused. The sockProcess call leaves out its last argument and gets params back: an explicit
// nil, as other calls here pass, counts as given. The lookup failure comes later through the
// connect callback, with its system-dependent number masked.
TEST_F(Sockets, ConnectArgumentsAndRepeats)
{
    EXPECT_EQ(Script(R"(
		local o = NewSock()
		local out = {}
		out[#out + 1] = sockConnect(o, 0, string.rep("h", 2042), "1234")
		out[#out + 1] = #TakeLuaErrors()
		out[#out + 1] = tostring((sockConnect(o, 0, string.rep("h", 2041), "1234")))
		-- a timeout below 1 ms is 5 s per address
		out[#out + 1] = RecordDeadline(o)
		out[#out + 1] = tostring((sockConnect(o, 0, string.rep("h", 2041), "1234")))
		out[#out + 1] = sockConnect(o, 0, string.rep("h", 2041), "1235")
		out[#out + 1] = sockListen(o, "127.0.0.1", FreePort())
		out[#out + 1] = sockConnect(o, 0, "127.0.0.1")
		out[#out + 1] = #TakeLuaErrors()
		out[#out + 1] = sockProcess(0, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive")
		out[#out + 1] = sockConnect({}, 0, "127.0.0.1", 1)
		out[#out + 1] = sockConnect(5, 0, "127.0.0.1", 1)
		out[#out + 1] = #TakeLuaErrors()
		pump(function() return o.connect_err end, 0)
		out[#out + 1] = o.connect_err:gsub("#%-?%d+", "#N")
		out[#out + 1] = tostring(sockIsConnected(o))
		return table.concat(out, "|")
	)"),
              "bad params|1|nil|5000|nil|already connecting|already connecting|bad params|1|params|no socket|not a socket|1|"
              "getaddrinfo() error: #N|false");
}

// The ports 0 and 70000 and a missing host are bad parameters that raise the Lua error count to 3,
// while an address in use is just returned. A refused connect reports through the callback, and
// the record is then free for another connect, this time to the port that does listen.
TEST_F(Sockets, ListenArgumentsAndAFailedConnect)
{
    EXPECT_EQ(Script(R"(
		local out = {}
		local l, port = listen()
		out[#out + 1] = sockListen(l, "127.0.0.1", port)
		local o = NewSock()
		out[#out + 1] = sockListen(o, "127.0.0.1", port)
		out[#out + 1] = sockListen(o, "127.0.0.1", 0)
		out[#out + 1] = sockListen(o, nil, port)
		out[#out + 1] = sockListen(o, "127.0.0.1", 70000)
		out[#out + 1] = #TakeLuaErrors()
		-- nobody listens: every address refuses
		local r = NewSock()
		assert(sockConnect(r, 0, "127.0.0.1", FreePort()) == nil)
		pump(function() return r.connect_err end, 0)
		out[#out + 1] = r.connect_err
		-- the record can try again
		assert(sockConnect(r, 0, "127.0.0.1", port) == nil)
		pump(function() return r.connected end, 0)
		out[#out + 1] = tostring(r.connected)
		return table.concat(out, "|")
	)"),
              "already connected|address in use|bad params|bad params|bad params|3|no connection|true");
}

// Server, Port, Client and Before are globals on purpose: later Script calls need them, and locals
// would end with this chunk. The assertion stops the test here if the setup fails, as the loop
// below would have nothing to wait for.
TEST_F(Sockets, APumpWithoutSocketObjsDropsWhatNobodyHolds)
{
    ASSERT_EQ(Script(R"(
		Server, Port = listen()
		Client = NewSock()
		assert(sockConnect(Client, 5000, "127.0.0.1", Port) == nil)
		Before = sockStructs()
		Saved = SocketObjs
		SocketObjs = nil
	)"),
              "");
    // The game loop's own pass, with a waiting pass between while the connect runs.
    std::string sDone;
    // The loop ends when one record has gone and one missing object has been logged. The limit of
    // 2,000 rounds keeps a failure from hanging the suite, and sDone then holds the last state
    // seen for the message.
    for (int i = 0; i < 2000 && sDone != "2,1"; ++i)
    {
        Kesh::PumpSockets();
        // SocketObjs is nil at this point, so this pass has no table in which to find an object
        // either.
        sDone = Script(R"(
			sockProcess(20, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil)
			TestClockAdvance(1000)
			return sockStructs(), logged("Socket object missing")
		)");
    }
    EXPECT_EQ(sDone, "2,1");
    // The client's table still exists but its record was dropped, so a send finds no socket.
    EXPECT_EQ(Script("return Before, tostring(sockIsConnected(Client)), sockSend(Client, 'x')"), "3,false,no socket");
}

TEST_F(Sockets, OnAcceptMustGiveATable)
{
    // The accept failure and the client's own event can come in either order, so the pump waits
    // for both. If the client did connect, its loss must be awaited separately, or the result
    // would be read too early. Both outcomes fold into one true value.
    EXPECT_EQ(Script(R"(
		local l, port = listen()
		function l:OnAccept(rec) return "no table" end
		local c = NewSock()
		assert(sockConnect(c, 5000, "127.0.0.1", port) == nil)
		-- the client learns of it as a lost connection, or, when the reset came first, as a
		-- failed connect
		pump(function() return logged("OnAccept fail") > 0 and (c.connected or c.connect_err) end)
		if c.connected then pump(function() return c.disconnected end) end
		return sockStructs(), tostring(c.disconnected == true or c.connect_err == "no connection")
	)"),
              "3,true");
}

// Group 3 is this test's own.
TEST_F(Sockets, CountsOfTheTrafficGroups)
{
    // Group 67 wraps to 3, which puts both ends in the same group. The argument 1000 scales the
    // traffic: four sends show as 0, and a little over 2,000 bytes show as 2. The true argument
    // resets the traffic values, so the second reading has zeros there, while the first three
    // values stay because they describe the present state. Disconnecting c lowers the second one
    // from 2 to 1.
    EXPECT_EQ(Script(R"(
		sockGroupStats(3, 1, true)
		local c, s = pair(true)
		sockSetGroup(c, 3)
		sockSetGroup(s, 67)
		for i = 1, 4 do assert(sockSend(c, "rpcRecord", string.rep("g", 500)) == nil) end
		pump(function() return s.got and #s.got == 4 end, 0)
		pumps(2, 0)
		local a = { sockGroupStats(3, 1000, true) }
		local b = { sockGroupStats(3) }
		sockDisconnect(c)
		local d = { sockGroupStats(3) }
		return table.concat(a, " ") .. "|" .. table.concat(b, " ") .. "|" .. table.concat(d, " ") .. "|" ..
			sockGetGroup(s) .. "|" .. select(2, sockGroupStats(0))
	)"),
              "2 2 2 0 0 2 2|2 2 2 0 0 0 0|2 1 2 0 0 0 0|3|0");
}

} // namespace
