/*
 * Drives positional sound from the game's views. The tick decides when an update is due; the
 * update refreshes the views' listening points and radii, then takes the sound table lock, sets
 * the back end's listener and reverb, moves or stops the live sounds and finally runs the audible
 * object pass. PlayPositionalSound applies a tighter range than the one at which the update fades
 * sounds out. The functions that stop or retarget sounds keep a sound's object pointer from
 * outliving the object, so they must run before that object's memory goes.
 */
#include "objects/objListener.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundLib.h"
#include "objects/objAudible.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objWorld.h"
#include "script/luaThreads.h"
#include "vars/varCatalogue.h"

namespace Kesh {

SoundListener* g_pSoundListener = nullptr;

namespace {

bool s_bTickStarted = false;
int32_t s_nNextUpdate = 0;

// Objects animated in real time are sampled on the real clock, so their sounds keep moving with
// them when game time runs differently.
int32_t ListenerClock(const GameObject* o)
{
    return (o->m_uGameFlags & gofRealTimeAnim) ? GetRealTime() : GetGameTime();
}

Tamb::Point ListenerToWorld(const float* p)
{
    // The added 0.1 keeps a product that rounding left just short of a whole number: 1233.99
    // becomes 1234 instead of 1233.
    return Tamb::Point(Tamb::TruncToInt32(p[0] * 100.0f + 0.1f), Tamb::TruncToInt32(p[1] * 100.0f + 0.1f),
                       Tamb::TruncToInt32(p[2] * 100.0f + 0.1f));
}

float ListenerDist2(const float* a, const float* b)
{
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

int32_t ListenerMainView()
{
    const int64_t n = Vars::listener_MainView.m_nValue;
    const int32_t m = int32_t(std::clamp<int64_t>(n, 0, 3));
    // An out-of-range setting is corrected in the variable itself, and the result can index the
    // four-entry arrays.
    if (m != n)
        Vars::listener_MainView.Set(m);
    return m;
}

// The listening radius grows with the height above the terrain, linearly between the low and high
// marks and by the full increase above them. With marks 10 and 30 and an increase of 20, a height
// of 20 adds 10 and a height of 40 adds 20. The test on the marks' distance also keeps the
// division away from zero.
float ComputeRadius(const float* P)
{
    float r = Vars::listener_Radius.m_fValue;
    const float fIncrease = Vars::listener_HeightRadiusIncrease.m_fValue;
    const float fLow = Vars::listener_LowHeight.m_fValue, fHigh = Vars::listener_HighHeight.m_fValue;
    if (fIncrease > 1.0f && fHigh - fLow > 1.0f)
    {
        const float h = P[2] - float(GetObjectServices().InterpolateHeightMap(ListenerToWorld(P))) * 0.01f;
        if (h > fHigh)
            r += fIncrease;
        else if (h > fLow)
            r += (h - fLow) * fIncrease / (fHigh - fLow);
    }
    return r;
}

void GiveListener3D(Tamb::Sound* pSound, GameObject* o, const float* P)
{
    float V[3];
    ToListenerUnits(o->GetVelocity(ListenerClock(o), false), V);
    pSound->Set3D(P, V);
}

} // namespace

void CreateSoundListener()
{
    if (!g_pSoundListener)
        g_pSoundListener = new (std::nothrow) SoundListener();
}

void DestroySoundListener()
{
    delete g_pSoundListener;
    g_pSoundListener = nullptr;
}

void ResetSoundListenerTick()
{
    s_bTickStarted = false;
}

void TickSoundListener(int32_t nNowMs)
{
    if (!s_bTickStarted)
    {
        s_bTickStarted = true;
        s_nNextUpdate = nNowMs;
    }
    // The unsigned difference read as signed stays right when the millisecond clock wraps, as long
    // as the two times are less than half its range apart.
    if (int32_t(uint32_t(s_nNextUpdate) - uint32_t(nNowMs)) > 0)
        return;
    const int32_t nInterval = int32_t(Vars::listener_UpdateTime.m_nValue);
    // The time since the last update is the interval plus the lateness: due at 1000, called at
    // 1030 with an interval of 100, it is 130, and the next update is due at 1130. The first call
    // counts as exactly one interval.
    const int32_t nElapsed = int32_t(uint32_t(nInterval) + (uint32_t(nNowMs) - uint32_t(s_nNextUpdate)));
    s_nNextUpdate = int32_t(uint32_t(nNowMs) + uint32_t(nInterval));
    if (g_pSoundListener)
        UpdateSoundListener(g_pSoundListener, nElapsed);
}

void UpdateSoundListener(SoundListener* pListener, int32_t nElapsedMs)
{
    const ObjectWorld& w = GetObjectWorld();
    if (!pListener || !w.bRealm)
        return;
    ViewsLayout* pViews = w.pViews;
    IObjectViews& views = GetObjectViews();
    const int nViews = pViews ? std::min(views.GetViewCount(*pViews), 4) : 0;
    const uint32_t uListen = uint32_t(Vars::listener_ViewListenMask.m_nValue);
    const uint32_t uFollow = uint32_t(Vars::listener_ViewFollowMask.m_nValue);
    for (int j = 0; j < nViews; ++j)
    {
        const uint32_t uBit = 1u << j;
        // A view needs both its listen and its follow bit to move its point. Otherwise the last
        // point stays, and the radius below is still recomputed from it.
        if ((uListen & uBit) && (uFollow & uBit))
        {
            float P[3], F[3];
            if (!views.ComputeListeningPoint(*pViews, j, P, F))
                return;
            for (int i = 0; i < 3; ++i)
            {
                pListener->m_afPos[j][i] = P[i];
                pListener->m_afTarget[j][i] = P[i] + F[i];
            }
        }
        pListener->m_afRadius[j] = ComputeRadius(pListener->m_afPos[j]);
    }

    // Held to the end of the function, so the live slots cannot change under the walk and the
    // audible pass runs under it too.
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    const int32_t m = ListenerMainView();
    const float afZero[3] = {0.0f, 0.0f, 0.0f};
    if (Tamb::g_SoundLib)
        Tamb::g_SoundLib->SetListener(pListener->m_afPos[m], pListener->m_afTarget[m], afZero);
    if (pViews && Tamb::g_SoundLib)
    {
        Tamb::ReverbSettings reverb{};
        views.GetReverbValues(*pViews, GetGameTime(), reverb.afValues);
        Tamb::g_SoundLib->SetReverbParameters(reverb);
    }

    const float* L = pListener->m_afPos[m];
    const float fPlay = Vars::listener_PlayThreshold.m_fValue;
    // Distances are compared squared, and the loud distance scales that square. With a threshold
    // of 1, a hysteresis of 0.5 and a loud distance of 400, a sound starts within 20 units and
    // fades beyond 30, so one near the edge does not flicker on and off.
    const float fStop = (fPlay + Vars::listener_StopHysteresis.m_fValue) * (fPlay + Vars::listener_StopHysteresis.m_fValue);
    const int32_t nFade = int32_t(Vars::listener_FadeSoundsTime.m_nValue);
    for (int32_t i = 0; i < 256; ++i)
    {
        Tamb::Sound* s = Tamb::GetLiveSoundSlot(i);
        if (!s)
            continue;
        GameObject* o = static_cast<GameObject*>(s->m_pObject);
        if (s->m_nState == 4)
        {
            // The object is told to stop only while its voice is still this sound; a newer sound
            // on the same object plays on.
            if (o && o->IsAlive() && (o->m_uClassFlags & cfComponentSound))
                if (SoundData* d = o->GetSoundData(); d && d->m_nVoice == s->m_nHandle)
                    o->StopSound();
            s->Stop();
            continue;
        }
        if (!o)
            continue;
        if (!o->IsAlive() || o->GetPos() == ptInvalidPos)
        {
            s->Stop();
            continue;
        }
        float P[3];
        ToListenerUnits(o->GetVisualPos(ListenerClock(o), false), P);
        GiveListener3D(s, o, P);
        // A fade target of -1 means this fade has already been asked for; without the test each
        // update would start it afresh.
        if (ListenerDist2(P, L) > fStop * s->m_fLoudDistance && s->GetFadeTarget() != -1)
            s->SetVolume(-1, nFade);
    }

    if (Tamb::GetSoundPauseMask() == 0 && w.pMap)
    {
        std::vector<ListenerView> views;
        for (int j = 0; j < nViews; ++j)
            views.push_back({{pListener->m_afPos[j][0], pListener->m_afPos[j][1], pListener->m_afPos[j][2]},
                             pListener->m_afRadius[j]});
        RunAudibleObjectPass(w.pMap, pListener, views, nElapsedMs);
    }
}

Tamb::ErrorText PlayPositionalSound(SoundListener* pListener, int32_t& nHandle, const char* szName,
                                    Tamb::SoundType* pType, int32_t nVolume, uint32_t uFlags, int32_t nFadeMs,
                                    const Tamb::Point* pPoint, GameObject* pObject, float fLoudDistance,
                                    int32_t nStartOffsetMs, int32_t nLoopStart, int32_t nLoopEnd)
{
    // Cleared first, so every failure below leaves the caller with handle 0.
    nHandle = 0;
    float P[3] = {0.0f, 0.0f, 0.0f};
    const bool bPlaced = pObject || pPoint;
    if (pObject)
        ToListenerUnits(pObject->GetVisualPos(ListenerClock(pObject), false), P);
    else if (pPoint)
        ToListenerUnits(*pPoint, P);
    // Written as a negated comparison so that NaN also falls through to the type's distance, and
    // from there to 400.
    if (!(fLoudDistance >= 0.0f))
        fLoudDistance = pType ? pType->m_fMinDistance : -1.0f;
    if (!(fLoudDistance >= 0.0f))
        fLoudDistance = 400.0f;
    if (bPlaced)
    {
        const int32_t m = int32_t(std::clamp<int64_t>(Vars::listener_MainView.m_nValue, 0, 3));
        // Clamps like ListenerMainView but leaves the variable as it is.
        const float afOrigin[3] = {0.0f, 0.0f, 0.0f};
        const float* L = pListener ? pListener->m_afPos[m] : afOrigin;
        const float t = Vars::listener_PlayThreshold.m_fValue;
        // The same squared measure as in the update, without the hysteresis. It comes before the
        // lock and the name check, so a distant request is refused cheaply.
        if (ListenerDist2(P, L) >= t * fLoudDistance * t)
            return "Object too far";
    }

    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    if (!szName)
        return "invalid param";
    Tamb::Sound* s = nullptr;
    if (Tamb::ErrorText e = Tamb::StartSound(s, szName, pType, nStartOffsetMs, uFlags, nullptr, nLoopStart, nLoopEnd))
        return e;
    if (!s)
        return "invalid param";
    if (pObject)
    {
        s->m_pObject = pObject;
        GiveListener3D(s, pObject, P);
    }
    else if (pPoint)
    {
        const float afZero[3] = {0.0f, 0.0f, 0.0f};
        s->Set3D(P, afZero);
    }
    if (bPlaced)
        s->SetLoudDistance(fLoudDistance);
    if (nFadeMs > 0)
    {
        // Silence is set at once so that the fade rises from 0. Place, loud distance and volume
        // are all set before Resume.
        s->SetVolume(0, 0);
        s->SetVolume(nVolume, nFadeMs);
    }
    else
        s->SetVolume(nVolume, 0);
    s->Resume();
    nHandle = s->m_nHandle;
    return nullptr;
}

void StopObjectSounds(GameObject* pObject)
{
    if (!pObject)
        return;
    // Every destroyed object comes here: one lock and a walk of the slots, none when no sound
    // lives.
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    uint32_t uLive = 0;
    Tamb::Sound* const* aSlots = Tamb::GetLiveSoundSlots(uLive);
    if (uLive == 0)
        return;
    for (int32_t i = 0; i < 256; ++i)
        if (Tamb::Sound* s = aSlots[i]; s && s->m_pObject == pObject)
        {
            // Detached before Stop, so nothing that runs while stopping can reach the dying object
            // through the sound.
            s->m_pObject = nullptr;
            s->Stop();
        }
}

// Only the pointer changes here; the next update places the sound at the new object. A null pNew
// leaves the sounds unattached, and the update then no longer moves or fades them.
void RetargetObjectSounds(GameObject* pOld, GameObject* pNew)
{
    if (!pOld)
        return;
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    uint32_t uLive = 0;
    Tamb::Sound* const* aSlots = Tamb::GetLiveSoundSlots(uLive);
    if (uLive == 0)
        return;
    for (int32_t i = 0; i < 256; ++i)
        if (Tamb::Sound* s = aSlots[i]; s && s->m_pObject == pOld)
            s->m_pObject = pNew;
}

void StopAllObjectSounds()
{
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    uint32_t uLive = 0;
    Tamb::Sound* const* aSlots = Tamb::GetLiveSoundSlots(uLive);
    if (uLive == 0)
        return;
    // Sounds without an object are passed over and play on.
    for (int32_t i = 0; i < 256; ++i)
        if (Tamb::Sound* s = aSlots[i]; s && s->m_pObject)
        {
            s->m_pObject = nullptr;
            s->Stop();
        }
}

} // namespace Kesh
