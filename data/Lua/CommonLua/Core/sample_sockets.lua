-- "-net": a socket listens on 127.0.0.1, a second one connects to it and calls rpcPing over the
-- message frames; the answer (rpcPong) makes the caller disconnect, and the listening side
-- sees the connection end at its next housekeeping. The game loop pumps them (PumpSockets).
-- SocketSampleDone is set once both sides have ended.

SocketObjs = SocketObjs or {}
function EventLog(text) DebugPrint("Socket event: " .. tostring(text)) end
function ErrorLog(text) DebugPrint("Socket error: " .. tostring(text)) end

local SampleSocket = {}
SampleSocket.__index = SampleSocket
local listener

local function new_socket(role, rec)
	local o = setmetatable({ role = role }, SampleSocket)
	o[true] = rec or sockNew()
	SocketObjs[o[true]] = o
	sockSetOption(o, "message", true)
	return o
end

local function release(o)
	SocketObjs[o[true]] = nil
	sockDelete(o[true])
end

function SampleSocket:OnAccept(rec, host, port)
	return new_socket("server", rec)
end

function SampleSocket:OnConnect(err, host, port)
	if err then
		DebugPrint("Socket sample: connect failed: " .. tostring(err))
		release(self)
		return
	end
	DebugPrint(string.format("Socket sample: connected to %s:%d", host, port))
	sockSend(self, "rpcPing", 1, 2, 3)
end

function SampleSocket:rpcPing(a, b, c)
	DebugPrint(string.format("Socket sample: rpcPing %d %d %d", a, b, c))
	sockSend(self, "rpcPong")
end

function SampleSocket:rpcPong()
	-- OnDisconnect follows before this returns
	sockDisconnect(self)
end

function SampleSocket:OnDisconnect(reason)
	DebugPrint(string.format("Socket sample: %s disconnected (%s)", self.role, reason or "no reason"))
	release(self)
	if self.role == "server" then
		release(listener)
		SocketSampleDone = true
	end
end

-- The first port of a small range that nobody else listens on.
local port
for p = 27100, 27149 do
	listener = new_socket("listener")
	local err = sockListen(listener, "127.0.0.1", p)
	if not err then
		port = p
		break
	end
	release(listener)
	listener = nil
end
if port then
	DebugPrint(string.format("Socket sample: listening on 127.0.0.1:%d", port))
	local err = sockConnect(new_socket("client"), 5000, "127.0.0.1", port)
	if err then DebugPrint("Socket sample: " .. err) end
else
	DebugPrint("Socket sample: no free port")
end
