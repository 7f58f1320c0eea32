/*
 * Gives game objects their particle system and their sound, both kept in optional component data.
 * Particle queries go through one process-wide library pointer that starts at a default knowing no
 * systems and can be swapped at run time. SetParticlesName stores a name and, when the library
 * knows it, chooses the clock the object animates on and records a start time. SetSound fills the
 * sound component from a bank or, without one, from a file name and type name, and raises
 * efAudible as its last step.
 */
#include "objects/objParticles.h"

#include <atomic>
#include <cstring>

#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/sound/sndLiveSound.h"
#include "objects/objGameObject.h"
#include "os/osDebugPrint.h"

namespace Kesh {

namespace {
IParticleLibrary s_NoParticles;
// Null is never stored here: SetParticleLibrary turns it into the default, so GetParticleLibrary
// can dereference without a test. The release store pairs with the acquire load, so a reader sees
// a library fully set up.
std::atomic<IParticleLibrary*> s_pParticles{&s_NoParticles};

constexpr uint32_t uImportantParticles = 0x80000000u;
constexpr float fDefaultSoundRadius = 400.0f;

char* CopyName(const char* sz)
{
    const size_t n = std::strlen(sz) + 1;
    auto* p = static_cast<char*>(Tamb::MemAlloc(n));
    if (p)
        std::memcpy(p, sz, n);
    return p;
}
} // namespace

IParticleLibrary& GetParticleLibrary()
{
    return *s_pParticles.load(std::memory_order_acquire);
}

void SetParticleLibrary(IParticleLibrary* pLib)
{
    s_pParticles.store(pLib ? pLib : &s_NoParticles, std::memory_order_release);
}

bool GameObject::SetParticlesName(StrID idName)
{
    if (!(m_uClassFlags & cfParticles))
        return false;
    CustomData* c = GetCustomData();
    if (!c) {
        DebugPrint("%s should inherit ComponentCustomData to use SetParSystem", GetClassName().c_str());
        return false;
    }
    c->m_Name = idName;
    c->m_uFlags |= 1;
    ParticleSystemInfo info;
    if (!GetParticleLibrary().FindParticleSystem(idName, info)) {
        // An unknown name stays stored but gets no start time. Only the empty name, which clears
        // the particles, counts as success.
        c->m_Words[0] = 0;
        return idName.IsEmpty();
    }
    if (info.bGameTime)
        ClearGameFlags(gofRealTimeAnim);
    else
        SetGameFlags(gofRealTimeAnim);
    int32_t nStart = 0;
    if (!GetParticleLibrary().GetFrameTime(info.bGameTime, nStart))
        nStart = GetTime();
    // Bit 31 is the important mark: a new start clears it.
    c->m_Words[0] = uint32_t(nStart) & ~uImportantParticles;
    return true;
}

StrID GameObject::GetParticlesName()
{
    const CustomData* c = (m_uClassFlags & cfParticles) ? GetCustomData() : nullptr;
    return c ? c->m_Name : StrID();
}

void* GameObject::GetParticleRenderObj()
{
    void* p = m_pRenderObject.load();
    return p && GetParticleLibrary().IsParticleRenderObj(p) ? p : nullptr;
}

void GameObject::StopSound()
{
    ClearEnumFlags(efAudible);
    if (SoundData* s = GetSoundData())
        ResetSoundData(s);
}

void GameObject::SetSound(const char* szName, const char* szTypeName, int32_t nVolume, int32_t nFadeTime,
                          bool bLooping)
{
    SoundData* s = GetSoundData();
    if (!(m_uClassFlags & cfAudible) || !s)
        return;
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    // The fade needs the voice id still held in the component, so it comes before the reset.
    if (Tamb::Sound* pVoice = Tamb::FindLiveSound(s->m_nVoice))
        pVoice->SetVolume(-1, nFadeTime);
    ResetSoundData(s);

    int32_t nDelay = 0;
    float fRadius = -1.0f;
    Tamb::SoundBank* pBank = Tamb::FindSoundBankByName(szName);
    if (pBank) {
        const char* szFile = pBank->PickSample(AsyncRandom());
        if (!szFile) {
            StopSound();
            return;
        }
        s->m_pType = pBank->m_pType;
        // The bank keeps ownership of this string, so uSoundNameOwned is not set, unlike for the
        // copy made below.
        s->m_szName = const_cast<char*>(szFile);
        s->m_nLength = pBank->m_nDurationMs == -1 ? Tamb::GetCachedSoundDuration(szFile) : pBank->m_nDurationMs;
        nDelay = pBank->m_nOffset;
        if (pBank->m_uFlags & Tamb::uSoundBankLooping)
            bLooping = true;
        // The bank volume acts in thousandths: 500 with a requested 800 gives 400. The product is
        // 64-bit so that it cannot overflow before the division.
        nVolume = int32_t(int64_t(pBank->m_nVolume) * nVolume / 1000);
        fRadius = pBank->m_fMinDistance;
        if (nFadeTime < 0)
            nFadeTime = pBank->m_nDefaultFadeMs;
    } else {
        s->m_pType = Tamb::FindSoundTypeByName(szTypeName);
        char* szCopy = s->m_pType && szName ? CopyName(szName) : nullptr;
        if (!szCopy) {
            StopSound();
            return;
        }
        s->m_szName = szCopy;
        s->m_uFlags |= uSoundNameOwned;
        s->m_nLength = Tamb::GetCachedSoundDuration(szName);
    }
    // The negated test catches NaN as well as the -1 that means no radius yet.
    if (!(fRadius >= 0) && s->m_pType)
        fRadius = s->m_pType->m_fMinDistance;
    if (!(fRadius >= 0))
        fRadius = fDefaultSoundRadius;
    // A sound type keeps no fade time of its own.
    if (nFadeTime < 0)
        nFadeTime = 0;
    if (bLooping)
        s->m_uFlags |= Tamb::uSoundBankLooping;
    s->m_nStartTime = nDelay + GetTime();
    s->m_nVolume = nVolume;
    s->m_nFadeTime = nFadeTime;
    s->m_fRadius = fRadius;
    SetEnumFlags(efAudible);
}

} // namespace Kesh
