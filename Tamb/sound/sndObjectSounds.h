// What game objects need of the sound library for their own sounds: sound banks and types by
// name, the sample a bank plays next, cached file durations and the live-sound table's voices.
// The silent back-end knows no bank, no type and no voice; a real library installs its own.
#pragma once

#include <cstdint>
#include <mutex>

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

    // The live-sound table's lock; the two voice calls below need it held.
    std::mutex& GetLiveSoundLock() { return m_LiveSoundLock; }
    // The table entry at the id's low 8 bits still is that voice.
    virtual bool IsVoiceLive(int32_t /*nVoice*/) { return false; }
    // Volume -1..5000 (1000 full, -1 stops); a time below 1 applies it at once, else fades.
    virtual void SetVoiceVolume(int32_t /*nVoice*/, int32_t /*nVolume*/, int32_t /*nTime*/) {}

private:
    std::mutex m_LiveSoundLock;
};

// The installed library (the silent one by default); null restores the silent one.
IObjectSoundLib& GetObjectSoundLib();
void SetObjectSoundLib(IObjectSoundLib* pLib);

} // namespace Tamb
