/*
 * Keeps the sound types and banks by name, and the playing sounds in a table of 256 slots
 * addressed by handle. StartSound checks the type's limits and the pause state, creates the sound
 * through the installed back end and gives it a slot. UpdateSounds, called with the elapsed time,
 * moves the fades on, stops sounds whose volume has become -1 and releases stopped ones. Stopping
 * only moves a sound from its slot to a list, so its object lives on until an update releases it.
 * One lock guards the table, the pause mask and the durations; the functions that look up or
 * create types and banks do not take it themselves.
 */
#include "Tamb/sound/sndLiveSound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Tamb/base/tbOS.h"
#include "Tamb/base/tbString.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/sound/sndSoundFile.h"
#include "Tamb/sound/sndSoundLib.h"

namespace Tamb {

namespace {

// Script volumes are not clamped for types: the products are taken wide and the effective
// volume saturates.
int32_t Saturate(__int128 v)
{
    return int32_t(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
}

int32_t SaturateAdd(int32_t a, int64_t b)
{
    return int32_t(std::clamp<int64_t>(int64_t(a) + b, INT32_MIN, INT32_MAX));
}

// One fade: what of delta is due after e ms of the time left.
void StepFade(int32_t& rVolume, int32_t& rDelta, int32_t& rTime, int32_t e)
{
    if (rDelta == 0)
        return;
    // Works on what is left, so rounding never loses part of the fade. With delta 300 over 100 ms
    // and steps of 40 ms: 300*40/100 = 120, then 180*40/60 = 120, then the time left (20) is
    // shorter than the step and the remaining 60 is added whole.
    const int32_t nStep = (e < rTime && rTime > 0) ? int32_t(int64_t(rDelta) * e / rTime) : rDelta;
    rVolume = SaturateAdd(rVolume, nStep);
    rDelta -= nStep;
    rTime = int32_t(std::max<int64_t>(int64_t(rTime) - e, 0));
}

// Starts from the current volume, so a fade set during another one continues without a jump. Until
// saturation, volume plus delta is the target throughout; GetGroupVolume relies on this.
void SetFade(int32_t& rVolume, int32_t& rDelta, int32_t& rTime, int32_t v, int32_t t)
{
    if (t <= 0)
    {
        rVolume = v;
        rDelta = 0;
        rTime = 0;
        return;
    }
    rDelta = SaturateAdd(v, -int64_t(rVolume));
    rTime = t;
}

// Owns the types and banks: the maps hold plain pointers, deleted here at the end of the process.
struct Catalogues
{
    SoundTypeMap types{8};
    SoundBankMap banks{8};
    ~Catalogues()
    {
        for (auto& e : types)
            delete e.second;
        for (auto& e : banks)
            delete e.second;
    }
};

Catalogues& GetCatalogues()
{
    static Catalogues s_Catalogues;
    return s_Catalogues;
}

// Made at start, as the catalogues' static initialisers.
[[maybe_unused]] const bool s_bCataloguesMade = (GetCatalogues(), true);

struct LiveSoundTable
{
    // Indexed by the low 8 bits of the handle.
    Sound* aSlots[256] = {};
    uint32_t uLive = 0; // slots that hold a sound
    // The handle given out last; the next search starts one above it.
    uint32_t uCounter = 0;
    // One bit for each reason to pause; sounds are paused while any is set.
    uint32_t uPauseMask = 0;
    // Out of the table but not yet released; emptied by UpdateSounds.
    std::vector<Sound*> aStopped;
    std::unordered_map<std::string, int32_t> durations;
};

LiveSoundTable& Table()
{
    static LiveSoundTable s_Table;
    return s_Table;
}

// Taken again by a thread that already holds it, as when StartSound calls Stop, so it has to allow
// re-entry.
CriticalSection g_TableLock(2000);

// The time is cut to 32 bits and can wrap, so two times may only be compared through their
// unsigned difference, as StartSound does.
int32_t PreciseNow()
{
    return int32_t(GetPreciseTicks(1000));
}

SoundClock s_pfnClock = PreciseNow;

SoundLib s_FallbackLib; // sounds started before a back end is installed are silent

} // namespace

// ---- catalogues -------------------------------------------------------------------------------

size_t SoundNameHash::operator()(const char* sz) const
{
    // Each step is five times the hash plus the byte: "ab" gives 5*97 + 98 = 583. Bytes are read
    // as signed so that names beyond ASCII hash alike whether or not plain char is signed.
    uint32_t h = 0;
    for (const signed char* p = reinterpret_cast<const signed char*>(sz); *p; ++p)
        h = 5 * h + uint32_t(int32_t(*p));
    return h;
}

bool SoundNameEqual::operator()(const char* a, const char* b) const
{
    // The keys are pointers, so the text has to be compared; equal names usually lie at different
    // addresses.
    return std::strcmp(a, b) == 0;
}

SoundTypeMap& InitSoundTypeMap()
{
    return GetCatalogues().types;
}

SoundBankMap& InitSoundBankMap()
{
    return GetCatalogues().banks;
}

SoundTypeMap::iterator FindSoundType(const char* szName)
{
    SoundTypeMap& m = InitSoundTypeMap();
    return szName ? m.find(szName) : m.end();
}

SoundBankMap::iterator FindSoundBank(const char* szName)
{
    SoundBankMap& m = InitSoundBankMap();
    return szName ? m.find(szName) : m.end();
}

SoundType* FindSoundTypeByName(const char* szName)
{
    auto it = FindSoundType(szName);
    return it == InitSoundTypeMap().end() ? nullptr : it->second;
}

SoundBank* FindSoundBankByName(const char* szName)
{
    auto it = FindSoundBank(szName);
    return it == InitSoundBankMap().end() ? nullptr : it->second;
}

// A name that exists returns its present type, so creating twice is harmless to the settings
// already made. Null comes back for a null name or when memory runs out.
SoundType* CreateSoundType(const char* szName)
{
    if (!szName)
        return nullptr;
    if (SoundType* p = FindSoundTypeByName(szName))
        return p;
    SoundType* p = new (std::nothrow) SoundType();
    if (!p)
        return nullptr;
    p->m_sName = szName;
    // The key points into the type's own string. m_sName therefore has to be set before this and
    // must not change while the type is in the map.
    InitSoundTypeMap().emplace(p->m_sName.c_str(), p);
    return p;
}

SoundBank* CreateSoundBank(const char* szName)
{
    if (!szName)
        return nullptr;
    if (SoundBank* p = FindSoundBankByName(szName))
        return p;
    SoundBank* p = new (std::nothrow) SoundBank();
    if (!p)
        return nullptr;
    p->m_sName = szName;
    // As with types, the key is the bank's own m_sName, which has to stay unchanged.
    InitSoundBankMap().emplace(p->m_sName.c_str(), p);
    return p;
}

// ---- types ------------------------------------------------------------------------------------

void SoundType::SetTypeVolume(int32_t nVolume, int32_t nFadeMs)
{
    SetFade(m_nTypeVolume, m_nTypeFadeDelta, m_nTypeFadeTime, nVolume, nFadeMs);
}

void SoundType::SetGroupVolume(int32_t nVolume, int32_t nFadeMs)
{
    SetFade(m_nGroupVolume, m_nGroupFadeDelta, m_nGroupFadeTime, nVolume, nFadeMs);
}

void SoundType::AdvanceFades(int32_t nElapsedMs)
{
    StepFade(m_nTypeVolume, m_nTypeFadeDelta, m_nTypeFadeTime, nElapsedMs);
    StepFade(m_nGroupVolume, m_nGroupFadeDelta, m_nGroupFadeTime, nElapsedMs);
}

int64_t SoundType::GetVolumeFactor() const
{
    // Each volume is in thousandths, and so is the result: group 500, options 1000 and type 800
    // give 500*1000*800/1000000 = 400. Two 32-bit factors fit in 64 bits; the third needs the
    // wider type.
    const __int128 p = __int128(int64_t(m_nGroupVolume) * m_nOptionsVolume);
    const __int128 f = p * m_nTypeVolume / 1000000;
    return int64_t(std::clamp<__int128>(f, INT64_MIN, INT64_MAX));
}

// ---- banks ------------------------------------------------------------------------------------

int32_t SoundBank::GetTotalWeight()
{
    // -1 means not yet summed. The sum is cached, so code that changes the weights has to set it
    // back to -1.
    if (m_nTotalWeight == -1)
    {
        int64_t n = m_nSilenceWeight;
        for (int32_t w : m_aWeights)
            n += w;
        m_nTotalWeight = int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
    }
    return m_nTotalWeight;
}

// Draws a file in proportion to its weight, or null for silence. With weights 2, 3, 5, silence 2
// and last pick 1, the total is 12 - 3 = 9. nRandom 15 leaves 6: minus 2 is 4, file 1 is skipped,
// minus 5 is below 0, so file 2 is picked. Remainders 7 and 8 outlast the files and mean silence.
const char* SoundBank::PickSample(int32_t nRandom)
{
    int64_t nTotal = GetTotalWeight();
    if (nTotal <= m_nSilenceWeight)
        return nullptr;
    const size_t nFiles = std::min(m_aFiles.size(), m_aWeights.size());
    int64_t nExcluded = -1;
    // The last file is left out only when there are at least three, so two files may repeat.
    // Silence does not change m_nLastPick.
    if (m_nLastPick >= 0 && nFiles >= 3 && size_t(m_nLastPick) < nFiles)
    {
        nExcluded = m_nLastPick;
        nTotal -= m_aWeights[size_t(m_nLastPick)];
    }
    // Weights from scripts may be negative: nothing left to pick from is silence.
    if (nTotal <= 0)
        return nullptr;
    int64_t r = int64_t(std::max(nRandom, 0)) % nTotal;
    for (size_t i = 0; i < nFiles; ++i)
    {
        if (int64_t(i) == nExcluded)
            continue;
        r -= m_aWeights[i];
        if (r < 0)
        {
            m_nLastPick = int32_t(i);
            return m_aFiles[i].c_str();
        }
    }
    return nullptr;
}

// ---- sounds -----------------------------------------------------------------------------------

Sound::Sound(const char* szName, SoundType* pType, uint32_t uFlags)
    : m_sName(szName ? szName : ""), m_pType(pType), m_uFlags(uFlags)
{
    // Counted from construction until Stop, not until destruction, so a stopped sound awaiting
    // release no longer fills its type's limit.
    if (m_pType)
        ++m_pType->m_nLive;
}

Sound::~Sound()
{
    delete m_pFile;
}

// After true the object is gone and the caller has to drop its pointer; UpdateSounds keeps a sound
// that returns false and asks again next time.
bool Sound::TryRelease()
{
    delete this;
    return true;
}

int32_t Sound::Effective() const
{
    // -1 is a mark and not a level: it bypasses the scaling and makes UpdateSounds stop the sound,
    // while 0 keeps it playing silently. Otherwise a factor of 400 and a volume of 500 give 200.
    if (m_nVolume == -1)
        return -1;
    const int64_t nFactor = m_pType ? m_pType->GetVolumeFactor() : 1000;
    return Saturate(__int128(nFactor) * m_nVolume / 1000);
}

void Sound::SetVolume(int32_t nVolume, int32_t nFadeMs)
{
    CritSecLock lock(g_TableLock);
    nVolume = std::clamp(nVolume, -1, 5000);
    // A fade is only recorded here and carried out by AdvanceFade. Fading from 1000 to -1 records
    // a delta of -1001, and the sound is stopped once it gets there.
    if (nFadeMs > 0)
    {
        m_nFadeDelta = nVolume - m_nVolume;
        m_nFadeTime = nFadeMs;
        return;
    }
    m_nVolume = nVolume;
    m_nFadeDelta = 0;
    m_nFadeTime = 0;
    const int32_t nEffective = Effective();
    if (nEffective != m_nEffective || nEffective == -1)
    {
        m_nEffective = nEffective;
        ApplyVolume(nEffective);
    }
}

void Sound::AdvanceFade(int32_t nElapsedMs)
{
    CritSecLock lock(g_TableLock);
    StepFade(m_nVolume, m_nFadeDelta, m_nFadeTime, nElapsedMs);
    // Worked out even when the sound has no fade of its own, since the type's, group's or options
    // volume may have changed. The back end hears only of real changes.
    const int32_t nEffective = Effective();
    if (nEffective != m_nEffective)
    {
        m_nEffective = nEffective;
        ApplyVolume(nEffective);
    }
}

void Sound::Stop()
{
    CritSecLock lock(g_TableLock);
    LiveSoundTable& t = Table();
    Sound*& rSlot = t.aSlots[uint32_t(m_nHandle) & 0xFF];
    // A sound that is not in its slot has been stopped already or was never entered; returning
    // here keeps the counts from dropping twice and the sound from being listed twice.
    if (rSlot != this)
        return;
    rSlot = nullptr;
    --t.uLive;
    if (m_pType)
        --m_pType->m_nLive;
    t.aStopped.push_back(this);
}

// ---- the table --------------------------------------------------------------------------------

CriticalSection& GetSoundTableLock()
{
    return g_TableLock;
}

Sound* FindLiveSound(int32_t nHandle)
{
    if (nHandle == 0)
        return nullptr;
    CritSecLock lock(g_TableLock);
    Sound* p = Table().aSlots[uint32_t(nHandle) & 0xFF];
    // Handles 5 and 261 share slot 5, so the whole handle is compared; an old handle then finds
    // nothing instead of the slot's new sound.
    return p && p->m_nHandle == nHandle ? p : nullptr;
}

Sound* GetLiveSoundSlot(int32_t nSlot)
{
    CritSecLock lock(g_TableLock);
    return Table().aSlots[uint32_t(nSlot) & 0xFF];
}

// Takes no lock and returns the table itself, so the caller has to hold GetSoundTableLock for as
// long as it reads the slots.
Sound* const* GetLiveSoundSlots(uint32_t& uLive)
{
    LiveSoundTable& t = Table();
    uLive = t.uLive;
    return t.aSlots;
}

uint32_t GetSoundPauseMask()
{
    CritSecLock lock(g_TableLock);
    return Table().uPauseMask;
}

size_t GetStoppedSoundCount()
{
    CritSecLock lock(g_TableLock);
    return Table().aStopped.size();
}

uint32_t GetSoundHandleCounter()
{
    CritSecLock lock(g_TableLock);
    return Table().uCounter;
}

void SetSoundHandleCounter(uint32_t uCounter)
{
    CritSecLock lock(g_TableLock);
    Table().uCounter = uCounter;
}

void SetSoundClock(SoundClock pfnClock)
{
    CritSecLock lock(g_TableLock);
    s_pfnClock = pfnClock ? pfnClock : PreciseNow;
}

// Returns null on success and otherwise the reason, with rpOut null. The lock is held from the
// first check to the slot's entry, so neither the limit nor the chosen slot can change in between.
ErrorText StartSound(Sound*& rpOut, const char* szName, SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                     SoundFile* pStream, int32_t nLoopStart, int32_t nLoopEnd)
{
    rpOut = nullptr;
    // The checks read the type's live count, which the sound task changes: under the lock too.
    CritSecLock lock(g_TableLock);
    if (!szName || !*szName || !pType)
        return "invalid param";
    if (pType->m_nLive >= pType->m_nLimit)
    {
        if (!(pType->m_uFlags & uSoundReplace))
            return "replacing not available";
        if (nStartOffsetMs > 0)
            return "newer sound exists";
    }
    if (pType->m_uFlags & uSoundTypeDisabled)
        return "disabled";
    LiveSoundTable& t = Table();
    if (t.uPauseMask != 0 && (pType->m_uFlags & uSoundTypePausable))
        return "paused";
    const int32_t nNow = s_pfnClock();

    if (pType->m_nLive >= pType->m_nLimit)
    {
        Sound* pOld = nullptr;
        // Looks through the slots in the order in which they would next be handed out: with the
        // counter at 300 it begins at slot 45. Only a sound of this type that is more than 500 ms
        // old may be replaced; the unsigned difference stays right when the clock wraps.
        for (uint32_t i = 0; i < 256 && !pOld; ++i)
        {
            Sound* p = t.aSlots[(t.uCounter + 1 + i) & 0xFF];
            if (p && p->m_pType == pType && int32_t(uint32_t(nNow) - uint32_t(p->m_nStartTime)) > 500)
                pOld = p;
        }
        if (!pOld)
            return "cannot replace";
        pOld->Stop();
    }

    SoundLib* pLib = g_SoundLib ? g_SoundLib : &s_FallbackLib;
    Sound* pSound = pLib->CreateSound(szName, pType, nStartOffsetMs, uFlags, pStream);
    if (!pSound)
        return "invalid param";

    uint32_t uHandle = 0;
    // Takes the first handle above the counter whose slot is free. 0 is passed over because it
    // means no sound: after 0xFFFFFFFF comes 1 at the earliest.
    for (uint32_t k = 1; k <= 256; ++k)
    {
        const uint32_t h = t.uCounter + k;
        if (h != 0 && !t.aSlots[h & 0xFF])
        {
            uHandle = h;
            break;
        }
    }
    if (uHandle == 0)
    {
        // Every slot is taken: the slot after the counter's is freed.
        uHandle = t.uCounter + 257;
        // Adding 256 leaves the low 8 bits alone, so the handle stops being 0 and the slot stays
        // the same.
        if (uHandle == 0)
            uHandle += 256;
        if (Sound* p = t.aSlots[uHandle & 0xFF])
            p->Stop();
    }
    t.aSlots[uHandle & 0xFF] = pSound;
    ++t.uLive;
    t.uCounter = uHandle;
    // Stop finds the slot through this handle, so a sound cannot be stopped before it is set.
    pSound->m_nHandle = int32_t(uHandle);
    pSound->m_nStartTime = nNow;
    pSound->m_nLoopStart = nLoopStart;
    pSound->m_nLoopEnd = nLoopEnd;
    rpOut = pSound;
    return nullptr;
}

// ---- groups, pause, stop ----------------------------------------------------------------------

void SetGroupVolume(StrID group, int32_t nVolume, int32_t nFadeMs)
{
    CritSecLock lock(g_TableLock);
    // A group has no record of its own; its volume is written to each type now in it, and a type
    // that joins later does not receive it.
    for (auto& e : InitSoundTypeMap())
        if (e.second->m_Group == group)
            e.second->SetGroupVolume(nVolume, nFadeMs);
}

int32_t GetGroupVolume(StrID group)
{
    CritSecLock lock(g_TableLock);
    // Gives the volume the fade is heading for: 600 now with -400 to go returns 200. The first
    // type found speaks for the group, and an empty group counts as 1000.
    for (auto& e : InitSoundTypeMap())
        if (e.second->m_Group == group)
            return SaturateAdd(e.second->m_nGroupVolume, e.second->m_nGroupFadeDelta);
    return 1000;
}

void SetOptionsGroupVolume(StrID group, int32_t nVolume)
{
    CritSecLock lock(g_TableLock);
    // Takes effect without a fade; playing sounds pick it up at the next UpdateSounds.
    for (auto& e : InitSoundTypeMap())
        if (e.second->m_Group == group)
            e.second->m_nOptionsVolume = nVolume;
}

int32_t GetOptionsGroupVolume(StrID group)
{
    CritSecLock lock(g_TableLock);
    for (auto& e : InitSoundTypeMap())
        if (e.second->m_Group == group)
            return e.second->m_nOptionsVolume;
    return 1000;
}

namespace {

// The caller has to hold the table lock.
template <class F>
void ForPausable(F f)
{
    for (Sound* p : Table().aSlots)
        if (p && p->m_pType && (p->m_pType->m_uFlags & uSoundTypePausable))
            f(p);
}

} // namespace

void PauseSounds(uint32_t uReasons, bool bPauseNow)
{
    CritSecLock lock(g_TableLock);
    LiveSoundTable& t = Table();
    // Without bPauseNow the playing sounds go on, but StartSound already refuses new ones of
    // pausable types.
    t.uPauseMask |= uReasons;
    if (t.uPauseMask != 0 && bPauseNow)
        ForPausable([](Sound* p) { p->Pause(); });
}

void ResumeSounds(uint32_t uReasons)
{
    CritSecLock lock(g_TableLock);
    LiveSoundTable& t = Table();
    // Without this return, a call while nothing is paused would reach Resume on every pausable
    // sound. With reasons 1 and 2 set, clearing 1 leaves 2 and the sounds stay paused.
    if (t.uPauseMask == 0)
        return;
    t.uPauseMask &= ~uReasons;
    if (t.uPauseMask == 0)
        ForPausable([](Sound* p) { p->Resume(); });
}

void StopAllSounds()
{
    CritSecLock lock(g_TableLock);
    for (Sound* p : Table().aSlots)
        if (p)
            p->Stop();
}

void UpdateSounds(int32_t nElapsedMs)
{
    CritSecLock lock(g_TableLock);
    // The types go first, so the sounds below work out their volume from this update's levels.
    for (auto& e : InitSoundTypeMap())
        e.second->AdvanceFades(nElapsedMs);
    LiveSoundTable& t = Table();
    for (Sound* p : t.aSlots)
    {
        if (!p)
            continue;
        p->Tick();
        p->AdvanceFade(nElapsedMs);
        if (p->m_nEffective == -1)
            p->Stop();
    }
    // Runs backwards because the last entry fills the gap: whatever moves into place i has already
    // been visited. Coming after the loop above, it also reaches sounds stopped in this same
    // update.
    for (size_t i = t.aStopped.size(); i-- > 0;)
    {
        if (t.aStopped[i]->TryRelease())
        {
            t.aStopped[i] = t.aStopped.back();
            t.aStopped.pop_back();
        }
    }
}

// ---- durations --------------------------------------------------------------------------------

int32_t GetCachedSoundDuration(const char* szName)
{
    if (!szName)
        return -1;
    CritSecLock lock(g_TableLock);
    const auto& m = Table().durations;
    auto it = m.find(szName);
    return it == m.end() ? -1 : it->second;
}

void ClearSoundDurations()
{
    CritSecLock lock(g_TableLock);
    Table().durations.clear();
}

// Reads records of a name, its NUL and a 4-byte little-endian time in milliseconds. They are added
// to those already loaded, a repeated name taking the later value. Reading the file comes before
// the lock, so the sound table is not held up by it.
ErrorText LoadSoundDurations(const char* szPath)
{
    BlockPtr block;
    if (ErrorText e = FS::Open(block, szPath, FS::OpenRead | FS::OpenShareRead))
        return e;
    if (ErrorText e = LoadBlockToMemory(block))
        return e;
    const uint8_t* p = static_cast<const uint8_t*>(block->GetData());
    const size_t n = p ? size_t(block->GetSize()) : 0;
    const char* szLanguage = GetLanguage();
    const size_t nLanguage = szLanguage ? std::strlen(szLanguage) : 0;
    CritSecLock lock(g_TableLock);
    auto& m = Table().durations;
    size_t i = 0;
    while (i < n)
    {
        const void* pNul = std::memchr(p + i, 0, n - i);
        // A record without its NUL and its four bytes ends the file.
        if (!pNul)
            break;
        const size_t nEnd = size_t(static_cast<const uint8_t*>(pNul) - p);
        if (n - nEnd - 1 < 4)
            break;
        std::string sName(reinterpret_cast<const char*>(p + i), nEnd - i);
        const uint8_t* q = p + nEnd + 1;
        // After "ab" and its NUL, the bytes D0 07 00 00 give 2000 ms; nEnd is 2 past a start of 0,
        // and the next record begins at 7.
        const int32_t nMs = int32_t(uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24);
        // Stores names under a neutral prefix, ignoring case in the match: with the language
        // "English", "english/a.wav" becomes "CurrentLanguage/a.wav". Lookups by
        // GetCachedSoundDuration have to use that form.
        if (nLanguage && sName.size() >= nLanguage && StrNICmp(sName.c_str(), szLanguage, nLanguage) == 0)
            sName = "CurrentLanguage" + sName.substr(nLanguage);
        m[sName] = nMs;
        i = nEnd + 5;
    }
    return nullptr;
}

} // namespace Tamb
