// The sound functions of scripts: loading sound types, banks and durations; playing, pausing,
// stopping and fading sounds; group and type volumes; voice chat. Volumes on the 1000 scale
// (const.MaxVolume) except the percentages of the type and bank tables. Game thread.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] The 26 functions as globals, then const.MaxVolume = 1000.
void RegisterSoundFunctions(lua_State* L);

// The recording state RecordVoice keeps goes back to off (tests).
void ResetVoiceRecordingState();

} // namespace Kesh
