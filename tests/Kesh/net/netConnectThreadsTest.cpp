// Connect attempts run on threads of their own and hand back a socket or an error text; a
// record deleted while its attempt runs is released once the attempt is back, its socket
// closed. Also run under ThreadSanitizer.
#include "netTestFixture.h"

namespace {

using SocketConnectThreads = SocketTest;

TEST_F(SocketConnectThreads, DeletedWhileConnectingToAnUnansweringListener)
{
    EXPECT_EQ(Script(R"(
		-- a backlog of 0, filled: further connects wait unanswered until their time runs out
		local port = SilentListener(0, 2)
		local gone, kept = NewSock(), NewSock()
		assert(sockConnect(gone, 300, "127.0.0.1", port) == nil)
		assert(sockConnect(kept, 300, "127.0.0.1", port) == nil)
		sockDelete(gone[true])
		SocketObjs[gone[true]] = nil
		pump(function() return sockStr(gone) == "no socket" and kept.connect_err end)
		return sockStructs(), kept.connect_err
	)"),
              "1,no connection");
}

TEST_F(SocketConnectThreads, DeletedWhileItsConnectIsRefused)
{
    EXPECT_EQ(Script(R"(
		local gone = {}
		for i = 1, 4 do
			local o = NewSock()
			assert(sockConnect(o, 5000, "127.0.0.1", FreePort()) == nil)
			sockDelete(o[true])
			gone[i] = o
		end
		pump(function()
			for _, o in ipairs(gone) do
				if sockStr(o) ~= "no socket" then return false end
			end
			return true
		end)
		return sockStructs(), #Calls
	)"),
              "0,0");
}

TEST_F(SocketConnectThreads, ADeletedAttemptThatConnectedHasItsSocketClosed)
{
    EXPECT_EQ(Script(R"(
		local l, port = listen()
		local gone = NewSock()
		assert(sockConnect(gone, 5000, "127.0.0.1", port) == nil)
		sockDelete(gone[true])
		-- the listener's side sees the connection end once the pump closed what the thread made
		pump(function() return sockStr(gone) == "no socket" and l.last and l.last.disconnected end)
		return tostring(l.last.disconnected), gone.connected
	)"),
              "true,nil");
}

} // namespace
