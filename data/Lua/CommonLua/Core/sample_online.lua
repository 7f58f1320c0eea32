-- The online services at the first frame: whether the platform client runs, and how a lobby
-- and a publisher login start. Without either service (nothing configured) the line reads
-- "Online sample: client false, lobby not available, login not available".

local function started(err, id)
	if err then return err end
	return "started " .. tostring(id)
end

local logged
OnMsg("OnRender", function()
	if logged then return end
	logged = true
	DebugPrint(string.format("Online sample: client %s, lobby %s, login %s", tostring(IsSteamAvailable()),
		started(async.AsyncSteamCreateLobby(true, "friendsonly", 4)),
		started(async.AsyncKiteLogin(true, "sample@example.org", "sample"))))
end)
