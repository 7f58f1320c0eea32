// The socket message frame, written by sockSend's frame builder and read by the pump's reader,
// without a network: Frame() gives the bytes sockSend would send, Deliver() hands bytes to a
// record as the pump hands a receive.
#include "netTestFixture.h"

#include <string>

namespace {

// wire(payload [, long]): a frame built by hand, for bytes the engine would never write.
const char* const szWire = R"lua(
local function be(v, w)
	local s = ""
	for i = w - 1, 0, -1 do s = s .. string.char((v >> (8 * i)) & 0xFF) end
	return s
end
function wire(payload, long)
	local n = #payload
	local w = n <= 16 and 1 or n <= 127 and 2 or 4
	local prefix = (n <= 127 and not long) and string.char(n)
		or string.char(0x80 | ((n >> 24) & 0x7F), (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF)
	return prefix .. payload .. be(FrameSum(payload), w)
end
function message_sock(fields)
	local o = NewSock(nil, fields)
	sockSetOption(o, "message", true)
	return o
end
)lua";

// Puts wire and message_sock into the Lua state before each test. They are globals there, so the
// separate chunks a test passes to Script can call them.
class SocketFrame : public SocketTest
{
protected:
    void SetUp() override
    {
        SocketTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // asked for here before the state is used.
        if (HasFatalFailure())
            return;
        // Run hands back an error text, and an empty one means the helpers were defined.
        ASSERT_EQ(Run(szWire), "");
    }
};

// The lengths sit on both sides of the two borders. Strings of 11 and 12 bytes cost one tag byte,
// those of 121 and 122 a tag and a length byte, which with the 4 bytes of the name gives 16, 17,
// 127 and 128. The frames are then 1+16+1=18, 1+17+2=20, 1+127+2=130 and 4+128+4=136 bytes. The
// long prefix is the length, high byte first, with the top bit set: 80 00 00 80 for 128.
TEST_F(SocketFrame, PrefixAndChecksumWidthsFollowThePayloadLength)
{
    // Payloads of 16, 17, 127 and 128 bytes: the name "rpc" (4 bytes) and one string.
    EXPECT_EQ(Script(R"(
		local o = message_sock()
		local out = {}
		for _, n in ipairs{11, 12, 121, 122} do
			local s = string.rep("x", n)
			local payload = Serialize("rpc", s)
			local f = Frame(o, "rpc", s)
			out[#out + 1] = string.format("%d:%d:%s:%s", #payload, #f, tostring(f == wire(payload)),
				tostring(f:byte(-1) == FrameSum(payload) & 0xFF))
		end
		local f = Frame(o, "rpc", string.rep("x", 122))
		out[#out + 1] = string.format("%02X %02X %02X %02X", f:byte(1, 4))
		return table.concat(out, " ")
	)"),
              "16:18:true:true 17:20:true:true 127:130:true:true 128:136:true:true 80 00 00 80");
}

// The lengths 29/30, 255/256 and 65535/65536 are the last of one string form and the first of the
// next. The quick and general sockets get the same key, IV and sequence of frames, so their
// enciphered bytes can be compared directly. The result lists the numbers of the cases that
// differ, so a failure names them and a pass leaves the list empty.
TEST_F(SocketFrame, StringArgumentsOfEveryLengthFormAreWrittenAsTheSerializerWritesThem)
{
    // Each case: argument lengths, or "n" for a number. The plain frame must be the general
    // serializer's bytes framed; the enciphered one must match a socket whose (empty) string
    // table sends every value through the general writer, padding included.
    EXPECT_EQ(Script(R"(
		local cases = {
			{}, {0}, {29}, {30}, {255}, {256}, {1400}, {2017}, {2018}, {65535}, {65536},
			{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}, {5, "n", 3}, {40, 0, 300},
		}
		local key, iv = string.rep("k", 32), string.rep("i", 16)
		local plain, quick, general = message_sock(), message_sock(), message_sock()
		general[2] = {}
		for _, s in ipairs{ quick, general } do
			assert(sockEncryptionKey(s, key, iv) == nil)
			assert(sockSetOption(s, "encrypt", true) == nil)
		end
		local out = {}
		for i, c in ipairs(cases) do
			local args = {}
			for k, n in ipairs(c) do args[k] = n == "n" and 7 or string.rep(string.char(96 + k), n) end
			local f = Frame(plain, "rpcX", table.unpack(args))
			local a, b = Frame(quick, "rpcX", table.unpack(args)), Frame(general, "rpcX", table.unpack(args))
			if f ~= wire(Serialize("rpcX", table.unpack(args))) or a ~= b or #a % 16 ~= 0 then
				out[#out + 1] = i
			end
		end
		return "differ: " .. table.concat(out, ",")
	)"),
              "differ: ");
}

// The two frames arrive in one receive, so the reader has to step over the padding of the first to
// find the start of the second.
TEST_F(SocketFrame, EncipheredFramesArePaddedToWholeBlocksAndReadBack)
{
    // "abcde" makes a payload of 4+1+5=10 bytes and a frame of 1+10+1=12, padded with four zeros
    // to 16. The 24 letters make 4+1+24=29 and 1+29+2=32, which is whole blocks already and gets
    // no padding. Comparing the first frame with its padded plain form shows that it really was
    // enciphered.
    EXPECT_EQ(Script(R"(
		local key, iv = string.rep("k", 32), string.rep("i", 16)
		local w = message_sock()
		local r = message_sock({ rpc = function(self, s) self.got = (self.got or "") .. s .. ";" end })
		for _, s in ipairs{ w, r } do
			assert(sockEncryptionKey(s, key, iv) == nil)
			assert(sockSetOption(s, "encrypt", true) == nil)
		end
		-- 12 bytes (payload 10) and exactly 32 (payload 29)
		local a = Frame(w, "rpc", "abcde")
		local b = Frame(w, "rpc", string.rep("z", 24))
		local plain = wire(Serialize("rpc", "abcde")) .. string.rep("\0", 4)
		local bits = Deliver(r, a .. b)
		return #a, #b, tostring(a ~= plain), bits, r.got
	)"),
              "16,32,true,0,abcde;zzzzzzzzzzzzzzzzzzzzzzzz;");
}

// The writer looks strings up in the object's entry 2, from string to number, and the reader in
// its entry 1, from number to string. The two tables must agree, or a code would come back as
// another string.
TEST_F(SocketFrame, StringTablesShortenKnownStringsToOneByte)
{
    // A known string is the single byte 100 plus its number, so rpcRecord is 101 and hello is 102.
    // "other" is in no table and is written in full as 1+5 bytes. The frame is 1 (prefix) + 1 + 1
    // + 6 + 1 (checksum) = 10 bytes.
    EXPECT_EQ(Script(R"(
		local w = message_sock()
		w[2] = { rpcRecord = 1, hello = 2 }
		local r = message_sock()
		r[1] = { "rpcRecord", "hello" }
		local f = Frame(w, "rpcRecord", "hello", "other")
		local bits = Deliver(r, f)
		return #f, f:byte(2), f:byte(3), bits, r.got[1][1], r.got[1][2]
	)"),
              "10,101,102,0,hello,other");
}

// A message socket needs a first argument that starts with "rpc", while a raw one needs some bytes
// to send. Refusals come back as a second result, which try collects in call order.
TEST_F(SocketFrame, WriterRefusesWhatIsNoCallOrTooMuch)
{
    // On a raw socket tables add no bytes: {} alone is "no data", and {}, "ab", 7 gives "ab7". The
    // joined length counts against the limit too: 1000 + 5 digits + 1044 = 2049, refused like the
    // single string of 2049. The bare name "rpc" can be framed, although hasRPCPrefix returns no
    // value at all for it.
    EXPECT_EQ(Script(R"(
		local m, raw = message_sock(), NewSock()
		local out = {}
		local function try(...)
			local f, err = Frame(...)
			out[#out + 1] = f and "ok" or err
		end
		try(m, "abc")
		try(m, 5)
		try(m)
		try(m, "rpc")
		try(m, "rpcX", function() end)
		try(raw)
		try(raw, "")
		try(raw, {})
		try(raw, string.rep("x", 2049))
		try(raw, string.rep("x", 1000), 12345, {}, string.rep("y", 1044))
		try(raw, {}, "ab", 7)
		out[#out + 1] = select("#", hasRPCPrefix("rpc")) .. tostring(hasRPCPrefix("rpcA"))
		-- One string goes out as given; several are joined, numbers as text.
		out[#out + 1] = Frame(raw, "hello") .. "/" .. Frame(raw, {}, "ab", 7)
		return table.concat(out, "|")
	)"),
              "bad rpc name|bad rpc name|bad rpc name|ok|Invalid serialize type!|no data|no data|no data|max buffer|"
              "max buffer|ok|0true|hello/ab7");
}

// A receive may end anywhere in a frame, so the reader has to keep the unfinished part and must
// not call a method before the checksum is in.
TEST_F(SocketFrame, ReaderCutsFramesWhereverTheyArriveSplit)
{
    // The second frame has more than 127 payload bytes, so its prefix is four bytes long and the
    // cut after two leaves its length unknown. In the last delivery wire writes a four-byte prefix
    // for a short payload, yet the checksum keeps the width that goes with the payload's length,
    // here one byte.
    EXPECT_EQ(Script(R"(
		local w, r = message_sock(), message_sock()
		local f1 = Frame(w, "rpcRecord", 1, "one")
		local f2 = Frame(w, "rpcRecord", 2, string.rep("y", 300))
		local f3 = Frame(w, "rpcRecord", 3)
		-- byte by byte: one call, when the last byte is in
		assert(Deliver(r, f1:sub(1, -2), 1) == 0)
		local before = r.got and #r.got or 0
		assert(Deliver(r, f1:sub(-1)) == 0)
		-- a long prefix cut after its second byte waits for the rest
		assert(Deliver(r, f2:sub(1, 2)) == 0)
		local mid = #r.got
		assert(Deliver(r, f2:sub(3, 100)) == 0)
		assert(#r.got == mid)
		assert(Deliver(r, f2:sub(101)) == 0)
		-- three frames in one receive, in order
		assert(Deliver(r, f3 .. f1 .. f3) == 0)
		local order = {}
		for _, g in ipairs(r.got) do order[#order + 1] = g[1] end
		-- the long form for a short length is read too
		assert(Deliver(r, wire(Serialize("rpcRecord", 9), true)) == 0)
		return before, mid, table.concat(order, " "), #r.got[2][2], r.got[#r.got][1]
	)"),
              "0,1,1 2 3 1 3,300,9");
}

// Frames taken where they lie, many to a receive, reach their methods as copied ones do in
// every cut; frames waiting for their object past the frame limit end the same way too.
TEST_F(SocketFrame, FramesReadInPlaceArriveAsCopiedOnesInEveryCut)
{
    // The twelve strings are 150 to 1800 bytes long, so the pieces range from a single byte to the
    // whole stream and cut both inside frames and across several of them. The bits of the
    // deliveries are joined with "or", so an error in any piece shows after the slash. The orphan
    // reader has no object to call, so the frames pile up until the delivery fails; both ways of
    // reading must report the same bits for that.
    EXPECT_EQ(Script(R"(
		local w = message_sock()
		local frames = {}
		for i = 1, 12 do frames[i] = Frame(w, "rpcRecord", i, string.rep(string.char(96 + i), i * 150)) end
		local all = table.concat(frames)
		local function run(piece, inplace)
			local r = message_sock()
			local bits = 0
			for at = 1, #all, piece do
				bits = bits | Deliver(r, all:sub(at, at + piece - 1), nil, inplace)
			end
			local t = {}
			for _, g in ipairs(r.got or {}) do t[#t + 1] = g[1] .. ":" .. #g[2] end
			return table.concat(t, " ") .. "/" .. bits
		end
		local bad = 0
		for _, piece in ipairs{ 1, 7, 100, 1000, 2048, 5000, #all } do
			if run(piece, true) ~= run(piece, false) then bad = bad + 1 end
		end
		local function orphan(inplace)
			local r = message_sock()
			SocketObjs[r[true]] = nil
			return Deliver(r, all, nil, inplace)
		end
		return bad, run(#all, true), orphan(true) == orphan(false), orphan(true) ~= 0
	)"),
              "0,1:150 2:300 3:450 4:600 5:750 6:900 7:1050 8:1200 9:1350 10:1500 11:1650 12:1800/0,true,true");
}

// Each input goes to a fresh socket, so one failure cannot affect the next. 3072 is 0x400+0x800,
// 9216 is 0x400+0x2000 and 5120 is 0x400+0x1000. The prefix 80 00 0B B8 announces 3000 bytes and
// is refused on its own, without waiting for a payload. The rpc format cases are a method that
// does not exist, a name without the "rpc" start, a string that claims five bytes and has two, a
// number as the name, and an empty payload.
TEST_F(SocketFrame, DamagedFramesEndTheSessionWithTheirReason)
{
    // Reset (0x400) with checksum 0x800, max buffer 0x2000 or rpc format 0x1000.
    EXPECT_EQ(Script(R"(
		local w = message_sock()
		local out = {}
		local function read(bytes)
			out[#out + 1] = Deliver(message_sock(), bytes)
		end
		local good = Frame(w, "rpcRecord", "abc")
		read(good:sub(1, -2) .. string.char((good:byte(-1) + 1) % 256))
		read("\x80\x00\x0B\xB8")
		read(Frame(w, "rpcMissing"))
		read(wire(Serialize("rp", 1)))
		read(wire(Serialize("rpcRecord") .. "\21\5ab"))
		read(wire(Serialize(7)))
		read(wire(""))
		-- the lines of a plain session show its bytes
		local line = Logged[1]
		return table.concat(out, " "), tostring(line:match("^%(sock %x+%) sockErrChecksum 16 %- %x%x ") ~= nil),
			tostring(Logged[2]:match("sockErrMaxBuffer 4 %- 80 00 0B B8 ") ~= nil)
	)"),
              "3072 9216 5120 5120 5120 5120 5120,true,true");
}

// The checksum of each frame is right, so it is the decoding of the values that must stop the
// call. The readable 7 in front must not reach the method either: a "-" in the result means that
// it never ran, while the readable frame gives 0 bits and 2 arguments. Short strings carry their
// length in the tag as 60 plus the length, so "\65" claims five bytes that are not there. The
// names are sorted because pairs has no fixed order.
TEST_F(SocketFrame, AFrameWhoseLastValueCannotBeReadCallsNothing)
{
    // rpcCount(7) and then bytes that hold no whole value; the last one the exact frame with
    // the unknown tag 99 as a peer would send it.
    EXPECT_EQ(Script(R"(
		local prefix = Serialize("rpcCount", 7)
		local tails = {
			unknown_tag = "\99",
			tag_0 = "\0",
			string8_past_end = "\21\5",
			string16_past_end = "\22\1\0",
			string32_past_end = "\23\0\0\0",
			short_string_past_end = "\65",
			index_without_table = "\101",
			unclosed_table = "\30\1",
			unclosed_hash = "\30\31",
			light_userdata = "\4\0\0\0\0",
			short_int16 = "\11\1",
			box_of_non_points = "\45\1\1",
			custom_without_name = "\5",
		}
		local frames = { readable = wire(prefix .. Serialize("x")),
			issue_bytes = "\x0c\x44\x72\x70\x63\x43\x6f\x75\x6e\x74\x0a\x87\x63\x26" }
		for name, tail in pairs(tails) do frames[name] = wire(prefix .. tail) end
		assert(frames.issue_bytes == frames.unknown_tag)
		local names = {}
		for name in pairs(frames) do names[#names + 1] = name end
		table.sort(names)
		local out = {}
		for _, name in ipairs(names) do
			local r = message_sock({ rpcCount = function(self, ...) self.args = table.pack(...) end })
			local bits = Deliver(r, frames[name])
			out[#out + 1] = string.format("%s:%d:%s", name, bits, r.args and r.args.n or "-")
		end
		return table.concat(out, " ")
	)"),
              "box_of_non_points:5120:- custom_without_name:5120:- index_without_table:5120:- issue_bytes:5120:- "
              "light_userdata:5120:- readable:0:2 short_int16:5120:- short_string_past_end:5120:- "
              "string16_past_end:5120:- string32_past_end:5120:- string8_past_end:5120:- tag_0:5120:- "
              "unclosed_hash:5120:- unclosed_table:5120:- unknown_tag:5120:-");
}

// The same broken tail as above, now over a real connection, to see that the error bits end in a
// disconnect with a readable reason and one log line.
TEST_F(SocketFrame, APeersBrokenLastValueDisconnectsWithRpcFormat)
{
    // The option is set on the listener before the connect, and the accepted socket then reads
    // frames. The client stays raw, so sockSend passes the hand-built bytes on as they are instead
    // of framing them a second time. The count must still be nil: the 7 was readable, but the call
    // was not made.
    EXPECT_EQ(Script(R"(
		local l, port = listen()
		sockSetOption(l, "message", true)
		local c = NewSock()
		assert(sockConnect(c, 5000, "127.0.0.1", port) == nil)
		pump(function() return l.last and c.connected end)
		local s = l.last
		s.rpcCount = function(self, n) self.count = n end
		assert(sockSend(c, wire(Serialize("rpcCount", 7) .. "\99")) == nil)
		pump(function() return s.disconnected end)
		return s.disconnected, tostring(s.count), logged("sockErrRPCFormat")
	)"),
              "rpc format,nil,1");
}

// The log of a plain session shows the received bytes; for an enciphered one it must show neither
// the deciphered text nor its hex form.
TEST_F(SocketFrame, AnEncipheredSessionsBadChecksumLogsNoneOfItsBytes)
{
    // The payload is 10+21=31 bytes and the frame 1+31+2=34, padded to 48. Changing byte 17, the
    // first of the second block, leaves the length readable, so the failure is the checksum's
    // (3072) and not the prefix's. The log line ends right after the dash, where a plain session
    // has its bytes.
    EXPECT_EQ(Script(R"(
		local key = string.rep("q", 32)
		local w, r = message_sock(), message_sock()
		for _, s in ipairs{ w, r } do
			sockEncryptionKey(s, key)
			sockSetOption(s, "encrypt", true)
		end
		local f = Frame(w, "rpcRecord", string.rep("p", 20))
		-- the second block's change spoils the payload's tail, not the prefix
		local bad = f:sub(1, 16) .. string.char(f:byte(17) ~ 1) .. f:sub(18)
		local bits = Deliver(r, bad)
		local all = table.concat(Logged, "\n")
		return #f, bits, #Logged, tostring(Logged[1]:match("sockErrChecksum 48 %- $") ~= nil),
			tostring(all:find("pppp", 1, true) ~= nil), tostring(all:find("70 70", 1, true) ~= nil)
	)"),
              "48,3072,1,true,false,false");
}

// The switch happens inside a method while later bytes of the same receive are already waiting.
// They were enciphered by the sender, so the reader must look at the option again after each call
// and not once per receive.
TEST_F(SocketFrame, AMethodThatSwitchesEncryptionOnHasTheRestDeciphered)
{
    // Having a key does not encipher anything until the option is on, so the first frame is still
    // plain. The first delivery ends five bytes into the third frame, less than one block; those
    // bytes must be kept as they came until the rest arrives. Until then one rpcRecord call has
    // been made.
    EXPECT_EQ(Script(R"(
		local key = string.rep("s", 32)
		local w = message_sock()
		local r = message_sock({ rpcOn = function(self) sockSetOption(self, "encrypt", true) end })
		sockEncryptionKey(w, key)
		sockEncryptionKey(r, key)
		local f1 = Frame(w, "rpcOn")
		sockSetOption(w, "encrypt", true)
		local f2 = Frame(w, "rpcRecord", "secret")
		local f3 = Frame(w, "rpcRecord", "more")
		assert(Deliver(r, f1 .. f2 .. f3:sub(1, 5)) == 0)
		local n = #r.got
		assert(Deliver(r, f3:sub(6)) == 0)
		return n, r.got[1][1], #r.got, r.got[2][1]
	)"),
              "1,secret,2,more");
}

// The reader's and writer's reads of the socket object: each way a script can supply the object,
// its string tables and its methods is seen, on every frame afresh.
TEST_F(SocketFrame, ObjectsStringTablesAndMethodsComeFromWhereverTheScriptPutsThem)
{
    // The code is a whole chunk whose results Script joins with commas, and the first field labels
    // a failure.
    struct Case
    {
        const char* szWhat;
        const char* szCode;
        const char* szExpected;
    };
    // In the __index function case the log "1 rpcRecord" fixes the order of the lookups: the
    // string table first, then the method. In the two cases with frames "a" and "b" both arrive in
    // one delivery, so the method must be looked up anew for the second. With tables on both ends
    // the frame is prefix, two codes and checksum, 4 bytes. The last case reaches the reader's
    // object through a metatable on SocketObjs and the writer's through a proxy that holds nothing
    // itself.
    const Case cases[] = {
        {"a method two classes up",
         R"(
			local Base = { rpcRecord = function(self, v) self.seen = "base " .. v end }
			local Mid = setmetatable({}, { __index = Base })
			local r = message_sock()
			setmetatable(r, { __index = Mid })
			Deliver(r, Frame(message_sock(), "rpcRecord", "x"))
			return r.seen
		)",
         "base x"},
        {"a method from an __index function",
         R"(
			local r = message_sock()
			local asked = {}
			setmetatable(r, { __index = function(t, k)
				asked[#asked + 1] = tostring(k)
				if k == "rpcRecord" then return function(self, v) self.seen = v end end
			end })
			Deliver(r, Frame(message_sock(), "rpcRecord", "y"))
			return r.seen, table.concat(asked, " ")
		)",
         "y,1 rpcRecord"},
        {"a method replaced by the frame before it",
         R"(
			local Cls = {}
			Cls.__index = Cls
			local r = setmetatable(message_sock(), Cls)
			local log = {}
			function Cls:rpcRecord(v)
				log[#log + 1] = "old " .. v
				Cls.rpcRecord = function(self, w) log[#log + 1] = "new " .. w end
			end
			local w = message_sock()
			Deliver(r, Frame(w, "rpcRecord", "a") .. Frame(w, "rpcRecord", "b"))
			return table.concat(log, " ")
		)",
         "old a new b"},
        {"an own method shadowing the class's, then removed",
         R"(
			local r = message_sock()
			local log = {}
			r.rpcRecord = function(self, v)
				log[#log + 1] = "own " .. v
				self.rpcRecord = nil
			end
			local w = message_sock()
			Deliver(r, Frame(w, "rpcRecord", "a") .. Frame(w, "rpcRecord", "b"))
			return table.concat(log, " "), r.got[1][1]
		)",
         "own a,b"},
        {"string tables from the class on both ends",
         R"(
			local WCls = setmetatable({ [2] = { rpcRecord = 1, hello = 2 } }, { __index = Sock })
			WCls.__index = WCls
			local RCls = setmetatable({ [1] = { "rpcRecord", "hello" } }, { __index = Sock })
			RCls.__index = RCls
			local w = setmetatable(message_sock(), WCls)
			local r = setmetatable(message_sock(), RCls)
			local f = Frame(w, "rpcRecord", "hello")
			return #f, Deliver(r, f), r.got[1][1]
		)",
         "4,0,hello"},
        {"the object and its record through __index functions",
         R"(
			local m = message_sock()
			local rec = m[true]
			SocketObjs[rec] = nil
			setmetatable(SocketObjs, { __index = function(t, k) if k == rec then return m end end })
			local w = message_sock()
			local proxy = setmetatable({}, { __index = function(t, k) return w[k] end })
			local bits = Deliver(m, Frame(proxy, "rpcRecord", "via"))
			setmetatable(SocketObjs, nil)
			SocketObjs[rec] = m
			return bits, m.got[1][1], sockGetOption(proxy, "message")
		)",
         "0,via,true"},
    };
    // The cases share one Lua state, which is why the last one takes its metatable off SocketObjs
    // and puts the entry back.
    for (const Case& c : cases)
        EXPECT_EQ(Script(c.szCode), c.szExpected) << c.szWhat;
}

// A string table the reader or writer found missing before is seen once a script supplies it,
// however it does. The methods store into no table: between the frames no table gains a key
// unless the change itself adds one.
TEST_F(SocketFrame, StringTablesThatAppearBetweenFramesAreSeen)
{
    struct Case
    {
        const char* szWhat;
        const char* szBefore;   // run before the first frame
        const char* szChange;   // between the frames: r is the reader, Cls its class
    };
    // Each change brings codes to key 1 somewhere on the reader's lookup path: in the object, its
    // class, or a table behind those. The revived entry has been set and cleared before the first
    // frame, so the later store may reuse a slot the table already has. The tables that take the
    // class's place carry rpcRecord along, since the method would otherwise be lost with the
    // class.
    const Case cases[] = {
        {"on the class", "", "Cls[1] = codes"},
        {"on the object", "", "r[1] = codes"},
        {"on the object, stored raw", "", "rawset(r, 1, codes)"},
        {"appended to the object", "", "table.insert(r, codes)"},
        {"in the class's revived entry", "Cls[1] = codes Cls[1] = nil", "Cls[1] = codes"},
        {"in a class given to the class", "local extra = { __index = { codes } }", "setmetatable(Cls, extra)"},
        {"in a class put in the class's place", "local other = { codes, rpcRecord = Cls.rpcRecord }", "Cls.__index = other"},
        {"in another class of the object",
         "local other = { __index = { codes, rpcRecord = Cls.rpcRecord } }", "setmetatable(r, other)"},
    };
    for (const Case& c : cases)
    {
        // The plain frame goes in twice before the change, so the reader has already looked for a
        // string table and found none. The short frame consists of codes and can be read only
        // through the new table; a remembered "none" would end in an rpc format error.
        const std::string sCode = std::string(R"(
			local last, count = nil, 0
			local Cls = { rpcRecord = function(self, v) last, count = v, count + 1 end }
			Cls.__index = Cls
			local r = setmetatable(message_sock(), Cls)
			local codes = { "rpcRecord", "hello" }
			local plain = Frame(message_sock(), "rpcRecord", "plain")
			local w = message_sock()
			w[2] = { rpcRecord = 1, hello = 2 }
			local short = Frame(w, "rpcRecord", "hello")
			)") + c.szBefore + R"(
			assert(Deliver(r, plain) == 0 and Deliver(r, plain) == 0 and last == "plain")
			)" + c.szChange + R"(
			return Deliver(r, short), last, count
		)";
        // No error bits, the decoded string, and three calls: two plain frames and the short one.
        EXPECT_EQ(Script(sCode.c_str()), "0,hello,3") << c.szWhat;
    }
    // The writer's table likewise: each frame is shortened by the table the object has then.
    EXPECT_EQ(Script(R"(
		local Cls = { rpcRecord = Sock.rpcRecord }
		Cls.__index = Cls
		local w = setmetatable(message_sock(), Cls)
		local other = { __index = { [2] = { rpcRecord = 3, hello = 4 } } }
		local cls2 = { [2] = { rpcRecord = 1, hello = 2 } }
		local a, b = Frame(w, "rpcRecord", "hello"), Frame(w, "rpcRecord", "hello")
		setmetatable(w, other)
		local c = Frame(w, "rpcRecord", "hello")
		setmetatable(w, Cls)
		local d = Frame(w, "rpcRecord", "hello")
		Cls.__index = cls2
		local e = Frame(w, "rpcRecord", "hello")
		return #a, #b, c:byte(2), c:byte(3), #d, e:byte(2), e:byte(3)
	)"),
              "18,18,103,104,18,101,102");
}

// The method and the object a frame goes to, changed between frames in every way a script can:
// the next frame goes where the script says now.
TEST_F(SocketFrame, MethodsAndObjectsChangedBetweenFramesAreSeen)
{
    // The two code parts are pasted into one chunk, so the change can use locals that the first
    // part declares.
    struct Case
    {
        const char* szWhat;
        const char* szBefore;   // run before the first frame
        const char* szChange;   // between the frames: r is the reader, Cls its class
        const char* szExpected; // the bits of the last delivery, then which method took it
    };
    // Where no new method takes the frame, the second value stays "class", so the bits tell what
    // happened. With the method gone and no base to supply one, the frame is an rpc format error,
    // 5120. With no object for the record the frame merely waits, which is no error and gives 0.
    const Case cases[] = {
        {"the class's method replaced", "local other = function() seen = 'replaced' end", "Cls.rpcRecord = other",
         "0,replaced"},
        {"the class's method removed", "", "Cls.rpcRecord = nil", "5120,class"},
        {"the class's method removed, its base's taken",
         "setmetatable(Cls, { __index = { rpcRecord = function() seen = 'base' end } })", "Cls.rpcRecord = nil",
         "0,base"},
        {"a method of the object's own", "local own = function() seen = 'own' end", "r.rpcRecord = own", "0,own"},
        {"another class for the object",
         "local other = { __index = { rpcRecord = function() seen = 'other class' end } }", "setmetatable(r, other)",
         "0,other class"},
        {"another table as the class's __index",
         "local other = { rpcRecord = function() seen = 'other index' end }", "Cls.__index = other",
         "0,other index"},
        {"an __index function in the class's place",
         "local fn = function(t, k) if k == 'rpcRecord' then return function() seen = 'function' end end end",
         "Cls.__index = fn", "0,function"},
        {"another object for the record", "local o2 = setmetatable({ [true] = r[true] }, { __index = { rpcRecord = function() seen = 'o2' end } })",
         "SocketObjs[r[true]] = o2", "0,o2"},
        {"no object for the record", "", "SocketObjs[r[true]] = nil", "0,class"},
        {"another SocketObjs", "local objs = { [r[true]] = setmetatable({}, { __index = { rpcRecord = function() seen = 'objs' end } }) }",
         "SocketObjs = objs", "0,objs"},
    };
    for (const Case& c : cases)
    {
        // Two deliveries come before the change, so that anything the reader remembers about the
        // method or object is in use by then. The variable seen is a global because the methods
        // from the table of cases and the chunk around them both use it. SocketObjs and the entry
        // for r are put back at the end, as the next case runs in the same state.
        const std::string sCode = std::string(R"(
			local Cls = { rpcRecord = function() seen = 'class' end }
			Cls.__index = Cls
			local r = setmetatable(message_sock(), Cls)
			local f = Frame(message_sock(), "rpcRecord", "x")
			local objs0 = SocketObjs
			seen = nil
			)") + c.szBefore + R"(
			assert(Deliver(r, f) == 0 and Deliver(r, f) == 0 and seen == 'class')
			seen = 'class'
			)" + c.szChange + R"(
			local bits = Deliver(r, f)
			SocketObjs = objs0
			SocketObjs[r[true]] = r
			return bits, seen
		)";
        EXPECT_EQ(Script(sCode.c_str()), c.szExpected) << c.szWhat;
    }
}

// Two kinds of delivery: without the message option the bytes are passed on as they come, with it
// a complete frame is held back while its record has no object.
TEST_F(SocketFrame, RawBytesGoToOnReceiveAndFramesWaitForTheirObject)
{
    // The held frame reports 0, as a wait is not an error. Once the entry is back, the next
    // delivery runs the waiting frame first and then its own, so the order of sending is kept:
    // "late", then "next".
    EXPECT_EQ(Script(R"(
		local r = NewSock()
		assert(Deliver(r, "hello") == 0)
		assert(Deliver(r, " world") == 0)
		-- without an entry in SocketObjs the frame stays until one appears
		local w, m = message_sock(), message_sock()
		SocketObjs[m[true]] = nil
		local f = Frame(w, "rpcRecord", "late")
		assert(Deliver(m, f) == 0)
		SocketObjs[m[true]] = m
		assert(Deliver(m, Frame(w, "rpcRecord", "next")) == 0)
		return r.received, m.got[1][1], m.got[2][1]
	)"),
              "hello world,late,next");
}

} // namespace
