// The sound functions of scripts with sequences decoded from the input: type and bank tables
// with odd fields and entries, both forms of PlaySound with points and odd numbers, volumes,
// fades, pauses, stops, voice appends and every other sound function with arbitrary arguments,
// 2,000 calls per input, on the silent back end. Every sound is released before the next input.
#include "fuzz/luaFuzzHarness.h"

#include "Kesh/api/apiSound.h"
#include "Kesh/math/luaMath.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundLib.h"

namespace {

const char s_szHarness[] = R"lua(
local point = point
local fns = { PlaySound, StopSound, PauseSound, AppendVoice, RecordVoice, IsSoundPlaying, IsSoundLooping,
	GetSoundDuration, GetSoundCurrentTime, SetSoundVolume, GetSoundVolume, SetMute, SetOptionsGroupVolume,
	GetOptionsGroupVolume, SetGroupVolume, GetGroupVolume, SetTypeVolume, GetTypeVolume, PauseSounds,
	ResumeSounds, StopSounds, LoadSoundBank, LoadSoundBanks, LoadSoundType, LoadSoundTypes, LoadSoundDurations }
local LoadSoundType, LoadSoundBank, PlaySound, SetSoundVolume, PauseSound, StopSound, AppendVoice =
	LoadSoundType, LoadSoundBank, PlaySound, SetSoundVolume, PauseSound, StopSound, AppendVoice
makers[#makers + 1] = function() return point(int(), int(), int()) end
local types = { "FzA", "FzB", "FzC", "FzGroup" }
local banks = { "FzBankA", "FzBankB", "FzBankC" }
local keys = { "name", "channels", "volume", "group", "mindistance", "enable", "replace", "positional", "reverb",
	"pause", "restricted", "type", "looping", "silence_frequency", "loop_start", "loop_end", "offset" }
local handles = { 0 }
local function pick(t) return t[byte() % #t + 1] end
local function handle() return byte() % 4 == 0 and int() or pick(handles) end
local function number() return byte() % 3 == 0 and float() or int() end
local function catalogue(bank)
	local t = { name = byte() % 8 == 0 and value(1) or pick(bank and banks or types), enable = byte() % 4 ~= 0,
		channels = byte() % 8, volume = number(), type = pick(types), mindistance = number() }
	for _ = 1, byte() % 4 do t[pick(keys)] = value(1) end
	if bank then
		for i = 1, byte() % 5 do
			t[i] = byte() % 5 == 0 and value(1) or { file = byte() % 2 == 0 and pick(types) .. ".wav" or name(),
				frequency = number() }
		end
	end
	return t
end
local function keepHandle(h) if type(h) == "number" then handles[byte() % 8 + 1] = h end end
local calls = 0
while not done() and calls < 2000 do
	calls = calls + 1
	local k = byte() % 10
	if k == 0 then
		pcall(LoadSoundType, catalogue(false))
	elseif k == 1 then
		pcall(LoadSoundBank, catalogue(true))
	elseif k == 2 then
		local place = byte() % 3
		local at = place == 0 and point(int(), int(), int()) or place == 1 and value() or nil
		if byte() % 2 == 0 then
			keepHandle(try(PlaySound, pick(banks), number(), number(), byte() % 2 == 0, at, number(), number()))
		else
			keepHandle(try(PlaySound, name(), pick(types), number(), number(), byte() % 2 == 0, at, number(), number()))
		end
	elseif k == 3 then
		keepHandle(try(PlaySound, { name = pick(banks), type = pick(types), volume = number(), fade_time = number(),
			looping = byte() % 2 == 0, pos = byte() % 2 == 0 and point(int(), int(), int()) or nil,
			loud_distance = number(), time_offset = number(), loop_start = number(), loop_end = number() }))
	elseif k == 4 then
		pcall(SetSoundVolume, byte() % 2 == 0 and handle() or pick(types), number(), number())
	elseif k == 5 then
		pcall(PauseSound, handle(), value())
	elseif k == 6 then
		pcall(StopSound, handle())
	elseif k == 7 then
		local ok, err, h = pcall(AppendVoice, try(pstr, text(), byte() % 40) or value(), handle(), pick(types),
			number(), nil, nil, number(), number(), number())
		keepHandle(h)
	else
		local a = args(byte() % 5)
		pcall(pick(fns), unpack(a, 1, a.n))
	end
end
)lua";

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L);
    Kesh::RegisterSoundFunctions(L);
}

// The silent back end without the periodic task: each input ends with one manager step.
Tamb::SoundLib s_Silent;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    Tamb::g_SoundLib = &s_Silent;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    luafuzz::Close();
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        Tamb::ResumeSounds(~0u);
        Tamb::StopAllSounds();
        Tamb::UpdateSounds(0);
    }
    Kesh::ResetVoiceRecordingState();
    return 0;
}
