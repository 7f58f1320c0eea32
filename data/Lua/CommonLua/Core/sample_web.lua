-- "-webtest=URL": one asynchronous GET of the URL. The answer is logged as
-- "Web sample: <status> <body length>" (a plain success is status 200), a failure as
-- "Web sample failed: <text>". WebSampleDone is set once it came.

local op
local function finish(line)
	DebugPrint(line)
	WebSampleDone = true
end

OnMsg("AsyncOpDone", function(id, status, body)
	if id ~= op then return end
	if status == true then
		finish("Web sample failed: " .. tostring(body))
	elseif type(status) == "string" then
		finish("Web sample failed: " .. status)
	else
		finish(string.format("Web sample: %d %d", status or 200, #(body or "")))
	end
end)

local err, id = async.AsyncWebRequest(true, { url = WebSampleURL })
if err then
	finish("Web sample failed: " .. tostring(err))
else
	op = id
	DebugPrint("Web sample: requesting " .. WebSampleURL)
end
