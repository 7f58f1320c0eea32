-- "-sound": the sample's sounds from Packs/Sounds.opk. The WAVE bank plays first; once it has
-- finished the Opus bank plays. With "-map=Sample" the first house carries a looping hum too
-- (StartSampleHum, called by the map branch once the house stands).

local mount_err = MountPack("Sounds", "Packs/Sounds.opk", "in_mem")
if mount_err then
	DebugPrint("Sample sounds: Packs/Sounds.opk not mounted: " .. tostring(mount_err))
end

LoadSoundTypes{
	{name = "SampleUI", channels = 4, volume = 100, enable = true, group = "SampleEffects"},
	-- 500 world units: a loud distance of 5 back-end units.
	{name = "SampleAmbience", channels = 2, volume = 100, enable = true, positional = true,
	 mindistance = 500, group = "SampleEffects"},
}
LoadSoundBanks{
	{name = "SampleBeep", type = "SampleUI", volume = 100, {file = "Sounds/beep.wav", frequency = 1}},
	{name = "SampleChime", type = "SampleUI", volume = 100, {file = "Sounds/chime.opus", frequency = 1}},
	{name = "SampleHum", type = "SampleAmbience", volume = 100, looping = true,
	 {file = "Sounds/hum.wav", frequency = 1}},
}
LoadSoundDurations("Sounds/durations.bin")

SampleSounds = {}

local function Play(bank)
	local handle, err = PlaySound(bank)
	DebugPrint(string.format("Sample sounds: %s handle %s%s, duration %s", bank, tostring(handle),
		err and (" (" .. err .. ")") or "", tostring(GetSoundDuration(bank))))
	return handle
end

local beep, chime
OnMsg("OnRender", function()
	if not beep then
		beep = Play("SampleBeep") or 0
	elseif not chime and not IsSoundPlaying(beep) then
		chime = Play("SampleChime") or 0
		SampleSounds.chime = chime
		SampleSounds.done = true
	end
end)

-- The hum is the sound of an audible object standing where the house stands: the listener
-- starts it while the listening point is in range and fades it out when it leaves.
__classflags.SampleHum = const.cfAudible | const.cfComponentSound
DefineClass("SampleHum", {"CObject"}, {})

function StartSampleHum(house)
	if not house then return end
	local p = house:GetPos()
	local hum = PlaceObj("SampleHum", p:x(), p:y(), p:z())
	if hum then
		hum:SetSound("SampleHum", 1000, 0)
	end
	DebugPrint(string.format("Sample sounds: hum %s", hum and IsSoundLooping(hum) and "looping" or "not placed"))
	SampleSounds.hum = hum
end
