// Socket options, session keys and the small socket utilities.
#include "netTestFixture.h"

namespace {

using SocketOptions = SocketTest;

// Options are read and written by name on a record that has no connection yet. Encrypt is refused
// while message is off, and the refusal also leaves one Lua error. The value 0 switches message on
// because Lua counts 0 as true, and the fraction of 2500.7 is dropped. With no system socket open,
// netsendbuffer answers with a getsockopt() error whose number is masked as N. An unknown option
// name raises, which is why that call goes through pcall.
TEST_F(SocketOptions, FlagsAndValues)
{
    EXPECT_EQ(Script(R"(
		local o = { [true] = sockNew() }
		local out = {}
		local function get(name) out[#out + 1] = tostring(sockGetOption(o, name)) end
		get("message") get("encrypt") get("timeout") get("maxbuffer")
		out[#out + 1] = sockSetOption(o, "encrypt", true)
		out[#out + 1] = #TakeLuaErrors()
		sockSetOption(o, "message", 0)
		out[#out + 1] = tostring((sockSetOption(o, "encrypt", true)))
		get("message") get("encrypt")
		-- a raw socket never enciphers: clearing "message" clears "encrypt"
		sockSetOption(o, "message", false)
		get("encrypt")
		sockSetOption(o, "timeout", 2500.7)
		sockSetOption(o, "maxbuffer", 65536)
		get("timeout") get("maxbuffer")
		out[#out + 1] = sockGetOption(o, "netsendbuffer"):gsub("%d+", "N")
		out[#out + 1] = tostring(select(2, pcall(sockSetOption, o, "speed", 1)):match("invalid option 'speed'") ~= nil)
		out[#out + 1] = sockGetOption(5, "message")
		out[#out + 1] = #TakeLuaErrors()
		sockDelete(o[true])
		return table.concat(out, "|")
	)"),
              "false|false|30000|2048|message socket required|1|nil|true|true|false|2500|65536|getsockopt(): N|true|"
              "not a socket|1");
}

// Clearing c.connected before the second connect matters: the old value would satisfy the pump at
// once, and the flags would be read before the new connection stands. Encrypt has to be switched
// on again after a reconnect, while message stays.
TEST_F(SocketOptions, MessageModeOutlivesAReconnectAndEncryptionDoesNot)
{
    EXPECT_EQ(Script(R"(
		local c, s, l, port = pair(true)
		sockEncryptionKey(c, string.rep("r", 32))
		sockSetOption(c, "encrypt", true)
		local size = sockGetOption(c, "netrecvbuffer")
		assert(sockSetOption(c, "netrecvbuffer", 65536) == nil)
		sockDisconnect(c)
		c.connected = nil
		assert(sockConnect(c, 5000, "127.0.0.1", port) == nil)
		pump(function() return c.connected end, 0)
		return tostring(sockGetOption(c, "message")), tostring(sockGetOption(c, "encrypt")),
			tostring(type(size) == "number" and size > 0)
	)"),
              "true,false,true");
}

// The group is the number modulo 64, with negatives wrapping upwards: 70 gives 6, 64 gives 0, and
// -65 gives 63 because -65 + 128 = 63. Statistics accept -1 as well and return seven values.
TEST_F(SocketOptions, GroupsWrapIntoSixtyFour)
{
    EXPECT_EQ(Script(R"(
		local o = { [true] = sockNew() }
		local out = {}
		for _, g in ipairs{ 70, 63, 64, -1, -65 } do
			sockSetGroup(o, g)
			out[#out + 1] = sockGetGroup(o)
		end
		out[#out + 1] = select("#", sockGroupStats(-1))
		out[#out + 1] = sockGetGroup({})
		sockDelete(o[true])
		return table.concat(out, " ")
	)"),
              "6 63 0 63 63 7 no socket");
}

// Both keys are longer than 32 bytes and share their first 32, differing just in the tail. That
// the frame is readable shows that the tail plays no part in the cipher key. It does count for the
// default IV, so the reader is given the hash of the writer's whole 36-byte key.
TEST_F(SocketOptions, GivenKeysNeedThirtyTwoBytesAndSixteenForTheIV)
{
    EXPECT_EQ(Script(R"(
		local key = string.rep("K", 32) .. "tail"
		local out = {}
		local o = NewSock()
		out[#out + 1] = sockEncryptionKey(o)
		out[#out + 1] = sockEncryptionKey(o, string.rep("K", 31))
		out[#out + 1] = sockEncryptionKey(o, key, "short iv")
		-- without an IV, the first 16 bytes of the whole key's SHA-256 serve
		local w = NewSock()
		local r = NewSock()
		for _, s in ipairs{ w, r } do sockSetOption(s, "message", true) end
		assert(sockEncryptionKey(w, key) == nil)
		assert(sockEncryptionKey(r, key:sub(1, 32) .. "other tail", SHA256(key):sub(1, 16)) == nil)
		for _, s in ipairs{ w, r } do sockSetOption(s, "encrypt", true) end
		out[#out + 1] = Deliver(r, Frame(w, "rpcRecord", "keyed"))
		out[#out + 1] = r.got[1][1]
		return table.concat(out, "|")
	)"),
              "no key|Invalid key / IV|Invalid key / IV|0|keyed");
}

// The block stamped 100 is refused for the window 200 to 300 and accepted for 100 to 101, so the
// lower bound is included. A window with equal ends is an error of its own. A stamp of 0 passes
// even the window -5 to -4. The order of the last calls matters: b100 is wrapped after b0 and set
// after it, so both sides end on the same key. A wrong type for the key raises, while a freed key
// returns an error text.
TEST_F(SocketOptions, WrappedSessionKeysAndTheirTimestamps)
{
    EXPECT_EQ(Script(R"(
		local _, priv = RSACreate()
		local _, pub = RSACreate((select(2, RSASerialize(priv, true))))
		local w, r = NewSock(), NewSock()
		for _, s in ipairs{ w, r } do sockSetOption(s, "message", true) end
		local out = {}
		local function wrap(ts) return select(4, sockGenRSAEncryptedKey(w, pub, ts)) end
		local b0, b100 = wrap(0), wrap(100)
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, b100, priv, 200, 300)))
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, b100, priv, 300, 300)))
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, b100:sub(1, 255), priv, 0, 300)))
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, b100, pub, 0, 300)))
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, string.rep("\1", 256), priv, 0, 300)))
		out[#out + 1] = #TakeLuaErrors()
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, pstr(b0), priv, -5, -4)))
		out[#out + 1] = tostring((sockSetRSAEncryptedKey(r, b100, priv, 100, 101)))
		-- the last key made on one side is the last one set on the other: frames pass
		local bits = 0
		for _, s in ipairs{ w, r } do sockSetOption(s, "encrypt", true) end
		bits = Deliver(r, Frame(w, "rpcRecord", "wrapped"))
		out[#out + 1] = bits .. " " .. r.got[1][1]
		out[#out + 1] = tostring(select(2, pcall(sockGenRSAEncryptedKey, w, "not a key", 0)):match("RSAKey expected") ~= nil)
		RSAFree(pub)
		out[#out + 1] = sockGenRSAEncryptedKey(w, pub, 0)
		return table.concat(out, "|")
	)"),
              "timestamp|invalid timestamp param|invalid enc data size|private key expected|Private decrypt failed|3|"
              "nil|nil|0 wrapped|true|Not initialized");
}

// The localhost lookup searches the whole answer, since a system may list an IPv6 address too. The
// .invalid domain is reserved and does not resolve, which yields no values rather than an error.
// The count of records is pumped down to 0 after the deletes, and deleting something that is not a
// record does nothing harmful.
TEST_F(SocketOptions, NamesAndLabels)
{
    EXPECT_EQ(Script(R"(
		local out = {}
		out[#out + 1] = table.concat({ sockResolveName("127.0.0.1") }, " ")
		local found = false
		for _, a in ipairs{ sockResolveName("localhost") } do found = found or a == "127.0.0.1" end
		out[#out + 1] = tostring(found)
		out[#out + 1] = select("#", sockResolveName("no-such-host.invalid"))
		out[#out + 1] = type(sockGetHostName())
		out[#out + 1] = sockStr({})
		local a, b = sockNew(), sockNew()
		out[#out + 1] = sockStructs()
		sockDelete(a)
		sockDelete(b)
		sockDelete("not a record")
		pump(function() return sockStructs() == 0 end)
		out[#out + 1] = sockStructs()
		return table.concat(out, "|")
	)"),
              "127.0.0.1|true|0|string|no socket|2|0");
}

} // namespace
