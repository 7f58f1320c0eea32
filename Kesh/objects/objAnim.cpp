// Animation channel records as far as movement reads them: the speed and weight ramps, the
// phase rule the renderer shares, the channel records of an object and the step vector of its
// entity. Nothing here advances per frame: every value is evaluated from the ramp fields.
#include <algorithm>

#include "Tamb/math/mathFixed.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objPool.h"

namespace Kesh {

namespace {

int32_t RampAt(int32_t nStartValue, int32_t nDelta, int32_t nRampStart, int32_t nRampDuration, int32_t t)
{
    if (nRampDuration == 0)
        return nStartValue;
    const int32_t e = Tamb::WrapSub(t, nRampStart);
    if (e < 0)
        return nStartValue;
    return int32_t(nStartValue + int64_t(nDelta) * std::min(nRampDuration, e) / nRampDuration);
}

} // namespace

int32_t AnimChannel::GetSpeedAt(int32_t t) const
{
    return RampAt(m_nSpeed, m_nSpeedDelta, m_nSpeedStart, m_nSpeedDuration, t);
}

int32_t AnimChannel::GetWeightAt(int32_t t) const
{
    return RampAt(m_nWeight, m_nWeightDelta, m_nWeightStart, m_nWeightDuration, t);
}

int32_t AnimChannel::GetPhaseAt(int32_t t, int32_t nDuration, int32_t nSpeedModifier) const
{
    if (nDuration <= 0)
        return 0;
    const int64_t e = Tamb::WrapSub(t, m_nSpeedStart);
    const int64_t D = m_nSpeedDuration, s = m_nSpeed, delta = m_nSpeedDelta;
    // Products of up to three 32-bit factors.
    __int128 a;
    if (e < D)
        a = __int128(s + GetSpeedAt(t)) * e / 2000;
    else
        a = (__int128(s + delta / 2) * D + __int128(s + delta) * (e - D)) / 1000;
    const __int128 x = nSpeedModifier * a / 1000;
    const __int128 v = m_nPhaseOffset + x;
    if ((m_nFlags & eNonLooping) && v >= nDuration)
        return nDuration - 1;
    return int32_t(v % nDuration);
}

int32_t AnimChannel::GetPhase(int32_t t, int32_t nDuration, int32_t nSpeedModifier) const
{
    if (nDuration <= 0)
        return 0;
    int32_t p = GetPhaseAt(t, nDuration, nSpeedModifier);
    if (m_nFlags & eReverse) {
        p = int32_t(int64_t(nDuration) - p);
        if (m_nFlags & eNonLooping)
            --p;
    }
    return p;
}

AnimChannel* GameObject::GetAnimChannel(int32_t nChannel)
{
    ExData* x = GetExData();
    if (!x || !m_pEntity || nChannel < 0 || nChannel > 3)
        return nullptr;
    IEntityLink* pLink = GetEntityLink();
    if (pLink->GetFirstValidState(m_pEntity, pLink->GetIdleState()) == -1)
        return nullptr;
    if (nChannel == 0)
        return &x->m_Channel0;
    if (!x->m_pChannels) {
        auto* p = static_cast<AnimChannel*>(ObjectPool::AllocChannelArray());
        if (!p)
            return nullptr;
        for (int i = 0; i < 3; ++i)
            p[i].Init(-1);
        x->m_pChannels = p;
    }
    return &x->m_pChannels[nChannel - 1];
}

int32_t GameObject::GetAnimPhase(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    if (!c)
        return 0;
    const int32_t nState = nChannel == 0 ? m_nState : c->m_nState;
    const int32_t nDuration = GetEntityLink()->GetStateDuration(m_pEntity, nState);
    return c->GetPhase(GetTime(), nDuration, GetAnimSpeedModifier());
}

int32_t GameObject::GetAnimSpeed(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    return c ? c->GetSpeedAt(GetTime()) : 0;
}

Tamb::Point GameObject::GetStepVector(int32_t nState, int32_t nAngle, int32_t nFrom, int32_t nLength, int32_t nPercent)
{
    if (!m_pEntity)
        return Tamb::Point(0, 0, 0);
    const int32_t nScaled = int32_t(int64_t(nPercent) * m_nScale / 100);
    return GetEntityLink()->GetStepVector(m_pEntity, nState, nAngle, nFrom, nLength, nScaled, IsMirrored());
}

} // namespace Kesh
