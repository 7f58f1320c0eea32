-- The engine's side of framePeer.py: a message listener on 127.0.0.1 whose connections answer
-- the peer's calls, and a pump that runs until the peer is done. The peer's first connection
-- is its control: it moves the test clock on (rpcTick, one housekeeping per tick) and receives
-- what happened to the others (rpcReport). Needs the socket test fixture's FreePort, TestClockAdvance and
-- TestClockNow, and PeerAlive from the test.

PeerConn = {}
PeerConn.__index = PeerConn
local control, done, pending_tick
EngineKey = select(2, RSACreate())

local function report(...)
	if control then sockSend(control, "rpcReport", ...) end
end

local function listener(fields, accepts)
	for try = 1, 20 do
		local l = setmetatable(fields or {}, PeerConn)
		l[true] = sockNew()
		SocketObjs[l[true]] = l
		sockSetOption(l, "message", true)
		local port = FreePort()
		local err = sockListen(l, "127.0.0.1", port, accepts)
		if not err then return l, port end
		SocketObjs[l[true]] = nil
		sockDelete(l[true])
	end
end

function PeerConn:OnAccept(rec, host, port)
	local o = setmetatable({ [true] = rec }, PeerConn)
	SocketObjs[rec] = o
	sockSetOption(o, "timeout", 1000000000)
	if self.limited then report("accept", TestClockNow() // 1000) end
	return o
end

function PeerConn:OnDisconnect(reason)
	if self == control then
		done = true
		return
	end
	report("disconnect", self.tag or "?", reason or "none")
	SocketObjs[self[true]] = nil
	sockDelete(self[true])
end

function PeerConn:rpcControl()
	control = self
	sockSend(self, "rpcReady")
end
function PeerConn:rpcHello(tag)
	self.tag = tag
	sockSend(self, "rpcHello", tag)
end
function PeerConn:rpcEcho(...)
	sockSend(self, "rpcEcho", ...)
end
-- The clock moves between two pumps, and the answer follows the housekeeping of the new time.
function PeerConn:rpcTick(ms)
	pending_tick = (pending_tick or 0) + ms
end
function PeerConn:rpcTimeout(ms)
	sockSetOption(self, "timeout", ms)
	sockAdvanceDeadline(self, ms)
	sockSend(self, "rpcTimeoutSet", ms)
end
function PeerConn:rpcPublicKey()
	sockSend(self, "rpcPublicKey", select(2, RSASerialize(EngineKey, true)))
end
-- The block the peer wrapped; the answer already goes enciphered.
function PeerConn:rpcKey(block, from, to)
	local err = sockSetRSAEncryptedKey(self, block, EngineKey, from, to)
	if not err then sockSetOption(self, "encrypt", true) end
	sockSend(self, "rpcKeyed", err or "ok")
end
-- A key for the peer's public key; the block goes in the clear, everything after it enciphered.
function PeerConn:rpcWrapFor(pem, stamp)
	local _, key = RSACreate(pem)
	local err, _, _, wrapped = sockGenRSAEncryptedKey(self, key, stamp)
	sockSend(self, "rpcWrapped", wrapped or err)
	sockSetOption(self, "encrypt", true)
end
function PeerConn:rpcOpenLimited(accepts)
	local _, port = listener({ limited = true }, accepts)
	sockSend(self, "rpcLimited", port)
end
function PeerConn:rpcDone()
	done = true
end

function StartPeerServer()
	local _, port = listener()
	return port
end

-- Pumps until the peer says it is done or is gone.
function RunPeerServer()
	for i = 1, 6000 do
		local err = sockProcess(10, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil)
		if err then return "sockProcess: " .. err end
		if pending_tick then
			TestClockAdvance(pending_tick)
			local ms = pending_tick
			pending_tick = nil
			err = sockProcess(0, SocketObjs, "OnAccept", "OnConnect", "OnDisconnect", "OnReceive", nil)
			if err then return "sockProcess: " .. err end
			sockSend(control, "rpcTicked", ms)
		end
		if done then return "done" end
		if not PeerAlive() then return "the peer ended first" end
	end
	return "the peer never finished"
end
