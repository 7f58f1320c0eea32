/*
 * Starts voices for objects whose sound should be heard but has no live voice yet.
 * RunAudibleObjectPass turns the listener settings into the values VisitAudibleObject works with,
 * then enumerates the map around the listening views. For an object it reaches, the visitor checks
 * that the sound still runs and is in range of the main listener, starts a voice at the elapsed
 * offset and stores its handle in the sound data. That handle is how later visits know to leave
 * the object alone.
 */
#include "objects/objAudible.h"

#include <algorithm>

#include "Tamb/math/mathFixed.h"
#include "Tamb/sound/sndLiveSound.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "script/luaThreads.h"
#include "vars/varCatalogue.h"

namespace Kesh {

namespace {

// The object's clock: the session's real time for real-time objects, else the game time.
int32_t ObjectNow(const GameObject* o)
{
    return (o->m_uGameFlags & gofRealTimeAnim) ? GetRealTime() : GetGameTime();
}

// Subtracts as unsigned, so a clock that wraps past the int32 limit still gives the short
// difference: INT32_MIN + 5 minus INT32_MAX - 4 is 10.
int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

void ToMetres(const Tamb::Point& p, float (&out)[3])
{
    out[0] = float(p.x) * 0.01f;
    out[1] = float(p.y) * 0.01f;
    out[2] = float(p.z) * 0.01f;
}

} // namespace

EEnumerationStatus VisitAudibleObject::operator()(GameObject* o) const
{
    SoundData* s = (o->m_uClassFlags & cfComponentSound) ? o->GetSoundData() : nullptr;
    if (!s || !s->m_pType || !s->m_szName)
    {
        o->StopSound();
        return esContinue;
    }
    if (Tamb::FindLiveSound(s->m_nVoice))
        return esContinue;
    if (s->m_pType->m_nLive >= s->m_pType->m_nLimit && !(s->m_uFlags & Tamb::uSoundReplace))
        return esContinue;

    const int32_t nNow = ObjectNow(o);
    const int32_t nElapsed = WrapSub(nNow, s->m_nStartTime);
    if (s->m_nLength != -1 && !(s->m_uFlags & Tamb::uSoundLoop) && nElapsed >= s->m_nLength)
    {
        o->StopSound();
        return esContinue;
    }
    // With an interval of 33 the threshold is 34: a sound 34 ms old starts from its beginning, one
    // 35 ms old joins at 35.
    const int32_t nOffset = nElapsed > m_nJoinThreshold ? nElapsed : 0;

    float P[3];
    ToMetres(o->GetVisualPos(nNow, false), P);
    const float* L = m_afMainPos;
    const float d2 = (P[1] - L[1]) * (P[1] - L[1]) + (P[0] - L[0]) * (P[0] - L[0]) + (P[2] - L[2]) * (P[2] - L[2]);
    if (!(d2 < m_fPlayRangeFactor * s->m_fRadius))
        return esContinue;

    Tamb::Sound* pSound = nullptr;
    if (Tamb::StartSound(pSound, s->m_szName, s->m_pType, nOffset, s->m_uFlags, nullptr, 0, 0) || !pSound)
        return esContinue;
    pSound->m_pObject = o;
    float V[3];
    ToMetres(o->GetVelocity(nNow, false), V);
    pSound->Set3D(P, V);

    const int32_t nFade = Vars::listener_FadeSoundsTime.m_nValue;
    const int32_t u = std::max(WrapSub(s->m_nFadeTime, nOffset), nFade);
    if (u < 1)
        pSound->SetVolume(s->m_nVolume, 0);
    else
    {
        // Silence is set first so that the ramp to the sound's volume starts from zero.
        pSound->SetVolume(0, 0);
        pSound->SetVolume(s->m_nVolume, u);
        const int32_t nAdvance = WrapSub(nOffset, nFade);
        if (nAdvance > 0)
            pSound->AdvanceFade(nAdvance);
    }
    pSound->SetLoudDistance(s->m_fRadius);
    s->m_nVoice = pSound->m_nHandle;
    pSound->Resume();
    return esContinue;
}

void RunAudibleObjectPass(CMap* pMap, SoundListener* pListener, const std::vector<ListenerView>& aViews,
                          int32_t nInterval)
{
    // The empty check also keeps the main view's upper bound, the view count minus one, from going
    // below zero. While a pause mask is set, ended sounds are not stopped here either.
    if (!pMap || aViews.empty() || Tamb::GetSoundPauseMask() != 0)
        return;
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    const int32_t nJoin = int32_t(uint32_t(nInterval) + 1u);
    // The main view is at most 3, and never past the views there are.
    const size_t nMain = size_t(std::clamp<int64_t>(Vars::listener_MainView.m_nValue, 0,
                                                    std::min<int64_t>(3, int64_t(aViews.size()) - 1)));
    float afMain[3] = {aViews[nMain].afPos[0], aViews[nMain].afPos[1], aViews[nMain].afPos[2]};
    const float fThreshold = Vars::listener_PlayThreshold.m_fValue;
    const float fPlayRange = fThreshold * fThreshold;
    // The visitor keeps references to these locals, so they have to outlive the enumerations
    // below.
    const VisitAudibleObject visit(nJoin, pListener, afMain, fPlayRange);
    const uint32_t uMask = uint32_t(Vars::listener_ViewListenMask.m_nValue);
    for (size_t j = 0; j < std::min<size_t>(aViews.size(), 4); ++j)
    {
        if (!(uMask & (1u << j)))
            continue;
        const ListenerView& v = aViews[j];
        const Tamb::Point c(Tamb::TruncToInt32(v.afPos[0] * 100.0f + 0.1f), Tamb::TruncToInt32(v.afPos[1] * 100.0f + 0.1f),
                            Tamb::TruncToInt32(v.afPos[2] * 100.0f + 0.1f));
        pMap->EnumCircleFn(c, Tamb::TruncToInt32(v.fRadius * 100.0f), visit, efAlive | efAudible, 0xFFFFFFFFu);
    }
}

} // namespace Kesh
