// The sound manager: sound types and banks that scripts fill, the 256-slot table of live sounds
// with their handles, the start and replace rules, volumes with fades, pause reasons and the
// duration cache. Volumes: 1000 is full, -1 stops. Times in ms. Positions and distances in
// back-end units (world units x 0.01); loud distances are squared back-end distances.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Tamb/base/crError.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbThread.h"

namespace Tamb {

class SoundFile;

// Type flags.
inline constexpr uint32_t uSoundTypeReverb = 0x400;
inline constexpr uint32_t uSoundTypePositional = 0x800;
inline constexpr uint32_t uSoundTypeDisabled = 0x1000;
inline constexpr uint32_t uSoundReplace = 0x2000;
inline constexpr uint32_t uSoundTypePausable = 0x4000;
inline constexpr uint32_t uSoundTypeRestricted = 0x80000;

// Sound and bank flags.
inline constexpr uint32_t uSoundRun = 0x100;
inline constexpr uint32_t uSoundLoop = 0x200;
inline constexpr uint32_t uSoundBankLooping = 0x200;
inline constexpr uint32_t uSoundPositional = 0x800;
inline constexpr uint32_t uSoundEndless = 0x40000;

// A named category of sounds: a limit of live sounds, volumes with fades, flags.
struct SoundType
{
    std::string m_sName;
    StrID m_Group;
    int32_t m_nLimit = 0;
    int32_t m_nLive = 0;
    int32_t m_nOptionsVolume = 1000;
    int32_t m_nTypeVolume = 1000;
    int32_t m_nGroupVolume = 1000;
    int32_t m_nTypeFadeDelta = 0;
    int32_t m_nGroupFadeDelta = 0;
    int32_t m_nTypeFadeTime = 0;
    int32_t m_nGroupFadeTime = 0;
    uint32_t m_uFlags = 0;
    float m_fMinDistance = 400.0f;

    // Under the table lock. A time of 0 or less sets the volume at once.
    void SetTypeVolume(int32_t nVolume, int32_t nFadeMs);
    void SetGroupVolume(int32_t nVolume, int32_t nFadeMs);
    void AdvanceFades(int32_t nElapsedMs);
    // group x options x type / 1,000,000: 1000 at full volume.
    int64_t GetVolumeFactor() const;
};

// A named set of files with weights, one of which a play request picks.
struct SoundBank
{
    std::string m_sName;
    SoundType* m_pType = nullptr;
    std::vector<std::string> m_aFiles;
    std::vector<int32_t> m_aWeights;
    int32_t m_nSilenceWeight = 100;
    int32_t m_nTotalWeight = -1; // -1: not computed
    int32_t m_nLastPick = -1;
    float m_fMinDistance = -1.0f; // -1: the type's
    int32_t m_nVolume = 1000;
    int32_t m_nOffset = 0;
    int32_t m_nDurationMs = -1;
    int32_t m_nDefaultFadeMs = 0;
    int32_t m_nLoopStart = 0;
    int32_t m_nLoopEnd = 0;
    uint32_t m_uFlags = 0;

    // The file to play, or null for silence. nRandom is non-negative.
    const char* PickSample(int32_t nRandom);
    int32_t GetTotalWeight();
};

// The catalogues: keyed by the record's own name, hashed h = 5h + c over signed chars.
struct SoundNameHash
{
    size_t operator()(const char* sz) const;
};
struct SoundNameEqual
{
    bool operator()(const char* a, const char* b) const;
};
using SoundTypeMap = std::unordered_map<const char*, SoundType*, SoundNameHash, SoundNameEqual>;
using SoundBankMap = std::unordered_map<const char*, SoundBank*, SoundNameHash, SoundNameEqual>;

SoundTypeMap& InitSoundTypeMap();
SoundBankMap& InitSoundBankMap();
SoundTypeMap::iterator FindSoundType(const char* szName);
SoundBankMap::iterator FindSoundBank(const char* szName);
// The record, or null (also for a null name).
SoundType* FindSoundTypeByName(const char* szName);
SoundBank* FindSoundBankByName(const char* szName);
// The record of the name, made and entered when there is none; null for a null name.
SoundType* CreateSoundType(const char* szName);
SoundBank* CreateSoundBank(const char* szName);

// One playing sound. The base class is the silent sound.
class Sound
{
public:
    Sound(const char* szName, SoundType* pType, uint32_t uFlags);

    virtual void Pause() {}
    virtual int32_t GetDurationMs() { return -1; }
    // Frees the sound once nothing refers to it; the silent sound deletes itself at once.
    virtual bool TryRelease();
    virtual void Resume() {}
    // Takes the sound out of the live table (when it is still there).
    virtual void Stop();
    virtual void ApplyVolume(int32_t nEffective) { (void)nEffective; }
    virtual int32_t GetCurrentTimeMs() { return -1; }
    // Position and velocity in back-end units.
    virtual void Set3D(const float* pPos, const float* pVelocity) { (void)pPos, (void)pVelocity; }
    virtual void SetLoudDistance(float fDistance) { m_fLoudDistance = fDistance; }
    virtual void Tick() {}
    virtual ~Sound();

    // Clamped to -1..5000; a fade time of 0 or less sets it at once. Under the table lock.
    void SetVolume(int32_t nVolume, int32_t nFadeMs);
    void AdvanceFade(int32_t nElapsedMs);
    int32_t GetFadeTarget() const { return m_nVolume + m_nFadeDelta; }

    int32_t m_nHandle = 0;
    // 1 start, 2 playing, 3 ending, 4 done or failed. The back end's threads write it under its
    // voice lock; anyone may read it.
    std::atomic<int32_t> m_nState{4};
    std::string m_sName;
    SoundType* m_pType;
    void* m_pObject = nullptr; // the game object it is attached to
    int32_t m_nVolume = 1000;
    int32_t m_nEffective = 1000;
    int32_t m_nFadeDelta = 0;
    int32_t m_nFadeTime = 0;
    float m_fLoudDistance = 400.0f;
    // Pause clears the run bit without the back end's voice lock.
    std::atomic<uint32_t> m_uFlags;
    int32_t m_nStartTime = 0;
    int32_t m_nLoopStart = 0;
    int32_t m_nLoopEnd = 0;
    SoundFile* m_pFile = nullptr; // owned

private:
    int32_t Effective() const;
};

// The table lock: live table, volumes, fades, pause mask, stopped list, duration cache. Taken
// before any back-end voice lock, never after.
CriticalSection& GetSoundTableLock();
// The live sound of a handle; null for 0 or a stale handle. Under the table lock.
Sound* FindLiveSound(int32_t nHandle);
// A sound in a slot (0..255), or null.
Sound* GetLiveSoundSlot(int32_t nSlot);
// The 256 slots (null where free) and how many hold a sound, for a caller that holds the table
// lock and walks them all: one lock for the walk, and none at all when no sound lives.
Sound* const* GetLiveSoundSlots(uint32_t& uLive);
uint32_t GetSoundPauseMask();
// Sounds stopped but not yet released.
size_t GetStoppedSoundCount();
// The last handle given out (tests start the count where they need it).
uint32_t GetSoundHandleCounter();
void SetSoundHandleCounter(uint32_t uCounter);

// Starts a sound, stopped: the caller sets volume, position and loud distance, then Resume.
// Null on success, else "invalid param", "replacing not available", "newer sound exists",
// "disabled", "paused" or "cannot replace".
ErrorText StartSound(Sound*& rpOut, const char* szName, SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                     SoundFile* pStream, int32_t nLoopStart, int32_t nLoopEnd);

void SetGroupVolume(StrID group, int32_t nVolume, int32_t nFadeMs);
int32_t GetGroupVolume(StrID group);
void SetOptionsGroupVolume(StrID group, int32_t nVolume);
int32_t GetOptionsGroupVolume(StrID group);

void PauseSounds(uint32_t uReasons, bool bPauseNow);
void ResumeSounds(uint32_t uReasons);
void StopAllSounds();

// One step of the manager: fades, ticks, stops at volume -1, releases.
void UpdateSounds(int32_t nElapsedMs);

// The duration cache: -1 for a name it does not hold.
int32_t GetCachedSoundDuration(const char* szName);
// Reads a duration file (NUL-terminated name, int32 LE ms, ...) into the cache; a name beginning
// with the current language is stored with "CurrentLanguage" in its place. A record cut short
// at the end is not read.
ErrorText LoadSoundDurations(const char* szPath);
void ClearSoundDurations();

// The clock start times are read from (ms); null restores the precise ticks.
using SoundClock = int32_t (*)();
void SetSoundClock(SoundClock pfnClock);

} // namespace Tamb
