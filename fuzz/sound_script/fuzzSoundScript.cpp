// The sound functions of scripts with sequences decoded from the input: type and bank tables
// with odd fields and entries, both forms of PlaySound with points and odd numbers, volumes,
// fades, pauses, stops, voice appends and every other sound function with arbitrary arguments,
// 2,000 calls per input. The first byte picks the back end: the silent one, or the one that
// makes sound offline (fuzzSoundPlay.h: a device double, the pumps run here, the script's mix()
// pulls 10 ms), whose banks find short WAVE files of four formats. Every sound is released
// before the next input.
#include "fuzz/luaFuzzHarness.h"

#include <memory>
#include <string>
#include <vector>

#include "Kesh/api/apiSound.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundLib.h"
#include "Tamb/sound/sndXAudioLib.h"
#include "fuzz/fuzzSoundPlay.h"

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
-- A type and a bank that play on either back end, so that sequences reach live sounds.
LoadSoundTypes({ { name = "FzA", channels = 4, volume = 1000, enable = true },
	{ name = "FzB", channels = 2, volume = 500, enable = true, positional = true, mindistance = 500 } })
LoadSoundBanks({ { name = "FzBankA", type = "FzA", volume = 100, { file = "FzA.wav", frequency = 1 } },
	{ name = "FzBankB", type = "FzB", looping = true, { file = "FzC.wav", frequency = 1 } } })
local calls = 0
while not done() and calls < 2000 do
	calls = calls + 1
	local k = byte() % 11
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
	elseif k == 9 then
		mix()
	elseif k == 7 then
		local ok, err, h = pcall(AppendVoice, try(pstr, text(), byte() % 40) or value(), handle(), pick(types),
			number(), nil, nil, number(), number(), number())
		keepHandle(h)
	elseif k == 8 or k == 10 then
		local a = args(byte() % 5)
		pcall(pick(fns), unpack(a, 1, a.n))
	end
end
)lua";

// The silent back end without the periodic task: each input ends with one manager step.
Tamb::SoundLib s_Silent;
Tamb::XAudioLib* s_pGraph = nullptr;

// Pumps the voices and mixes one 10 ms quantum on the graph's back end.
void MixQuantum()
{
    if (!s_pGraph)
        return;
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        Tamb::UpdateSounds(10);
    }
    kesh_fuzz::MixOfflineQuantum(s_pGraph);
}

int l_Mix(lua_State*)
{
    MixQuantum();
    return 0;
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterSoundFunctions(L);
    lua_register(L, "mix", &l_Mix);
}

void Put(std::string& s, uint32_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

// A WAVE file of 50 ms of a ramp in the given format.
std::string Wave(int nRate, int nChannels, int nBits)
{
    const int nFrames = nRate / 20, nBytes = nBits / 8;
    std::string data;
    for (int f = 0; f < nFrames; ++f)
        for (int c = 0; c < nChannels; ++c)
            Put(data, nBits == 8 ? uint32_t(128 + (f % 64)) : uint32_t(int16_t((f % 200) * 100 - 10000)), nBytes);
    std::string w = "RIFF";
    Put(w, uint32_t(36 + data.size()), 4);
    w += "WAVEfmt ";
    Put(w, 16, 4);
    Put(w, 1, 2);
    Put(w, uint32_t(nChannels), 2);
    Put(w, uint32_t(nRate), 4);
    Put(w, uint32_t(nRate * nChannels * nBytes), 4);
    Put(w, uint32_t(nChannels * nBytes), 2);
    Put(w, uint32_t(nBits), 2);
    w += "data";
    Put(w, uint32_t(data.size()), 4);
    return w + data;
}

// The files the banks name (the type names with ".wav"), in the harness's in-memory tree.
void MakeSoundFiles()
{
    const struct
    {
        const char* szName;
        int nRate, nChannels, nBits;
    } files[] = {{"FzA.wav", 48000, 1, 16}, {"FzB.wav", 22050, 2, 16}, {"FzC.wav", 11025, 1, 8}, {"FzGroup.wav", 44100, 2, 8}};
    for (const auto& f : files)
    {
        const std::string w = Wave(f.nRate, f.nChannels, f.nBits);
        Tamb::BlockPtr b;
        if (FS::Open(b, f.szName, FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) || b->SetSize(w.size()) ||
            b->Write(0, w.data(), w.size()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused calls
    g_LogDebug.m_bEnabled = 0;                   // the graph's device lines, once per input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const bool bGraph = nSize > 0 && (pData[0] & 1);
    if (nSize > 0)
        ++pData, --nSize;
    s_pGraph = bGraph ? kesh_fuzz::OfflineSoundLib() : nullptr;
    Tamb::g_SoundLib = s_pGraph ? static_cast<Tamb::SoundLib*>(s_pGraph) : &s_Silent;
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    MakeSoundFiles();
    luafuzz::Run(L, pData, nSize, 4000);
    if (s_pGraph)
        kesh_fuzz::SettleOfflineSounds(s_pGraph);
    else
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        Tamb::ResumeSounds(~0u);
        Tamb::StopAllSounds();
        Tamb::UpdateSounds(0);
    }
    s_pGraph = nullptr;
    Tamb::g_SoundLib = &s_Silent;
    luafuzz::Close();
    Kesh::ResetVoiceRecordingState();
    return 0;
}
