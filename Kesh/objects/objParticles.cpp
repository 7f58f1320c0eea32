#include "objects/objParticles.h"

#include <atomic>
#include <cstring>

#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/sound/sndObjectSounds.h"
#include "app/appOS.h"
#include "objects/objGameObject.h"
#include "session/sesGameSession.h"

namespace Kesh {

namespace {
IParticleLibrary s_NoParticles;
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
    Tamb::IObjectSoundLib& lib = Tamb::GetObjectSoundLib();
    std::lock_guard<std::recursive_mutex> lock(lib.GetLiveSoundLock());
    if (s->m_nVoice && lib.IsVoiceLive(s->m_nVoice))
        lib.SetVoiceVolume(s->m_nVoice, -1, nFadeTime);
    ResetSoundData(s);

    int32_t nDelay = 0;
    float fRadius = -1.0f;
    const void* pBank = szName ? lib.FindSoundBank(szName) : nullptr;
    if (pBank) {
        const char* szFile = lib.PickSample(pBank, AsyncRandom());
        if (!szFile) {
            StopSound();
            return;
        }
        const Tamb::SoundBankInfo bank = lib.GetBankInfo(pBank);
        s->m_pType = bank.pType;
        s->m_szName = const_cast<char*>(szFile);
        s->m_nLength = bank.nDuration == -1 ? lib.GetCachedSoundDuration(szFile) : bank.nDuration;
        nDelay = bank.nDelay;
        if (bank.uFlags & Tamb::uSoundBankLooping)
            bLooping = true;
        nVolume = int32_t(int64_t(bank.nVolume) * nVolume / 1000);
        fRadius = bank.fRadius;
        if (nFadeTime < 0)
            nFadeTime = bank.nFadeTime;
    } else {
        s->m_pType = lib.FindSoundTypeByName(szTypeName);
        char* szCopy = s->m_pType && szName ? CopyName(szName) : nullptr;
        if (!szCopy) {
            StopSound();
            return;
        }
        s->m_szName = szCopy;
        s->m_uFlags |= uSoundNameOwned;
        s->m_nLength = lib.GetCachedSoundDuration(szName);
    }
    const Tamb::SoundTypeInfo type = s->m_pType ? lib.GetTypeInfo(s->m_pType) : Tamb::SoundTypeInfo{};
    if (!(fRadius >= 0))
        fRadius = type.fRadius;
    if (!(fRadius >= 0))
        fRadius = fDefaultSoundRadius;
    if (nFadeTime < 0)
        nFadeTime = type.nFadeTime;
    if (bLooping)
        s->m_uFlags |= Tamb::uSoundBankLooping;
    s->m_nStartTime = nDelay + GetTime();
    s->m_nVolume = nVolume;
    s->m_nFadeTime = nFadeTime;
    s->m_fRadius = fRadius;
    SetEnumFlags(efAudible);
}

} // namespace Kesh
