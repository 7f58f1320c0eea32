// What game objects need of the sound library for their own sounds: sound banks and types by
// name, the sample a bank plays next, cached file durations, the live-sound table's voices, type limits
// and starting voices for audible objects. The silent back-end knows no bank, no type and no
// voice and starts nothing; a real library installs its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "sound/sndLiveSound.h"

namespace Tamb {

struct SoundBankInfo
{
    const void* pType = nullptr;
    int32_t nVolume = 1000;   // per mille
    float fRadius = -1.0f;
    uint32_t uFlags = 0;      // uSoundBankLooping
    int32_t nFadeTime = 0;    // ms
    int32_t nDelay = 0;       // ms
    int32_t nDuration = -1;   // ms; -1: the file's cached duration
};
inline constexpr uint32_t uSoundBankLooping = 0x200;

struct SoundTypeInfo
{
    float fRadius = -1.0f;    // not >= 0: none
    int32_t nFadeTime = 0;
};

class IObjectSoundLib
{
public:
    virtual ~IObjectSoundLib() = default;
    // A bank with a definition, or null.
    virtual const void* FindSoundBank(const char* /*szName*/) { return nullptr; }
    virtual SoundBankInfo GetBankInfo(const void* /*pBank*/) { return {}; }
    // A weighted choice of the bank's files avoiding the previous one; null without weight.
    virtual const char* PickSample(const void* /*pBank*/, int32_t /*nRandom*/) { return nullptr; }
    // Null for an unknown or null name.
    virtual const void* FindSoundTypeByName(const char* /*szName*/) { return nullptr; }
    virtual SoundTypeInfo GetTypeInfo(const void* /*pType*/) { return {}; }
    // ms; -1 when unknown.
    virtual int32_t GetCachedSoundDuration(const char* /*szFile*/) { return -1; }

    // The live-sound table's lock; the voice calls below need it held. Re-entrant: the listener
    // holds it across its pass over the audible objects, and starting a voice takes it again.
    std::recursive_mutex& GetLiveSoundLock() { return m_LiveSoundLock; }
    // The table entry at the id's low 8 bits still is that voice.
    virtual bool IsVoiceLive(int32_t /*nVoice*/) { return false; }
    // Volume -1..5000 (1000 full, -1 stops); a time below 1 applies it at once, else fades.
    virtual void SetVoiceVolume(int32_t /*nVoice*/, int32_t /*nVolume*/, int32_t /*nTime*/) {}
    // The type's limit of live sounds and how many it has now.
    virtual void GetTypeUse(const void* /*pType*/, int32_t& nChannels, int32_t& nLive) { nChannels = nLive = 0; }
    // A new live sound under a new handle (null returned, the sound in rpSound), or the reason
    // it was not started: "invalid param", "replacing not available", "newer sound exists",
    // "disabled", "paused", "cannot replace".
    virtual const char* StartSound(Sound*& rpSound, const char* /*szName*/, const void* /*pType*/,
                                   int32_t /*nStartOffset*/, uint32_t /*uFlags*/, void* /*pStream*/, int32_t /*n1*/,
                                   int32_t /*n2*/)
    {
        rpSound = nullptr;
        return "disabled";
    }

private:
    std::recursive_mutex m_LiveSoundLock;
};

// The installed library (the silent one by default); null restores the silent one.
IObjectSoundLib& GetObjectSoundLib();
void SetObjectSoundLib(IObjectSoundLib* pLib);

// The installed library's StartSound, under its live-sound lock.
const char* StartSound(Sound*& rpSound, const char* szName, const void* pType, int32_t nStartOffset, uint32_t uFlags,
                       void* pStream, int32_t n1, int32_t n2);

} // namespace Tamb
