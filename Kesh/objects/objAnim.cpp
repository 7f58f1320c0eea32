// Animation channels, states and moments of game objects: the speed and weight ramps, the
// phase rule the renderer shares, the channel setters with their sync-state propagation, state
// changes with fall-backs and re-placed attachments, the moment timings, the texture flip-book
// word and the step vector. Nothing here advances per frame: every value is evaluated from the
// ramp fields at the object's time.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathFixed.h"
#include "entities/entRegistry.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"

namespace Kesh {

namespace {

// Speed and weight are stored as a start value, delta, start time and duration and evaluated on
// demand, so the speed and weight setters first fold the progress so far into the fields and then
// restart from the current time. Channel 0 lives in the Ex component and mirrors the object's own
// state; channels 1 to 3 share one array that is allocated on first use. Many setters mark a dirty
// bit and repeat themselves on synchronised children. The timing queries snapshot a channel,
// measure a distance in phase and convert it to object time through speed modifier and channel
// speed.
int32_t RampAt(int32_t nStartValue, int32_t nDelta, int32_t nRampStart, int32_t nRampDuration, int32_t t)
{
    // Zero duration means no ramp, and it must leave here because the duration is the divisor
    // below.
    if (nRampDuration == 0)
        return nStartValue;
    const int32_t e = Tamb::WrapSub(t, nRampStart);
    if (e < 0)
        return nStartValue;
    // With start 1000, delta 500 and duration 200, an elapsed 50 gives 1000 + 500 * 50 / 200 =
    // 1125, and from 200 on the minimum holds the result at 1500. A negative duration, which
    // eKeepSpeed can leave behind, wins the minimum and cancels out, so the end value applies at
    // once.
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

// Gives the phase counted forward, whatever eReverse says; GetPhase does the mirroring. The
// setters that store m_nPhaseOffset use this form, because the offset is also counted forward.
int32_t AnimChannel::GetPhaseAt(int32_t t, int32_t nDuration, int32_t nSpeedModifier) const
{
    if (nDuration <= 0)
        return 0;
    const int64_t e = Tamb::WrapSub(t, m_nSpeedStart);
    const int64_t D = m_nSpeedDuration, s = m_nSpeed, delta = m_nSpeedDelta;
    // The advance is the integral of GetSpeedAt: without a ramp the start speed alone, after a
    // ramp that is already over (D < 0) the end speed from the start instant on. Products of up
    // to three 32-bit factors.
    __int128 a;
    // A speed of 1000 advances one ms per ms. Inside a ramp the mean of start and current speed is
    // used, hence 2000: start 1000, delta 1000, duration 400 and elapsed 200 give (1000 + 1500) *
    // 200 / 2000 = 250. After the ramp its whole area is added to the time at end speed: at 600
    // that is (1500 * 400 + 2000 * 200) / 1000 = 1000.
    if (D <= 0)
        a = __int128(D == 0 || e < 0 ? s : s + delta) * e / 1000;
    else if (e < D)
        a = __int128(s + GetSpeedAt(t)) * e / 2000;
    else
        a = (__int128(s + delta / 2) * D + __int128(s + delta) * (e - D)) / 1000;
    // The modifier is per mille and scales the whole advance since m_nSpeedStart, while the stored
    // offset is added unscaled.
    const __int128 x = nSpeedModifier * a / 1000;
    const __int128 v = m_nPhaseOffset + x;
    // A state that does not loop holds its last ms, so the phase stays below the duration instead
    // of wrapping to 0.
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
        // For a duration of 1000, a looping channel maps 0 to 1000 and 999 to 1. A non-looping one
        // takes one more off and maps 0 to 999 and 999 to 0, so it ends on phase 0.
        p = int32_t(int64_t(nDuration) - p);
        if (m_nFlags & eNonLooping)
            --p;
    }
    return p;
}

// Returns null without an Ex component, an entity or a channel number from 0 to 3, so callers test
// the result. Even a plain getter can allocate here, since asking for channel 1, 2 or 3 creates
// the array for all three.
AnimChannel* GameObject::GetAnimChannel(int32_t nChannel)
{
    ExData* x = GetExData();
    if (!x || !m_pEntity || nChannel < 0 || nChannel > 3)
        return nullptr;
    // An entity for which not even the search from the idle state finds a valid state has nothing
    // to play, so it gets no channel.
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
        // The array is published only after its three records are initialised; a failed allocation
        // leaves the pointer null and the next call tries again.
        x->m_pChannels = p;
    }
    return &x->m_pChannels[nChannel - 1];
}

int32_t GameObject::GetAnimPhase(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    if (!c)
        return 0;
    // Channel 0 takes its duration from the object's own state, the other channels from the state
    // in their record.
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
    // Both factors are percentages: 50 percent at object scale 200 gives 100. The product is
    // formed in 64 bits before the division.
    const int32_t nScaled = int32_t(int64_t(nPercent) * m_nScale / 100);
    return GetEntityLink()->GetStepVector(m_pEntity, nState, nAngle, nFrom, nLength, nScaled, IsMirrored());
}

namespace {

// Calls fn for every directly attached child with gofSyncState when the object has the flag.
template <class Fn>
void ForSyncChildren(GameObject* p, Fn fn)
{
    // The object itself needs the flag too, so a chain of synchronised objects stops at the first
    // one without it.
    if (!(p->m_uGameFlags & gofSyncState) || !p->GetAttachData())
        return;
    // The children are copied first because fn runs setters that may change the attachments. For
    // the same reason each child is checked again for being alive and still attached here before
    // it is called. The setters recurse, which carries a change further down the tree.
    std::vector<GameObject*> children;
    p->GetChildren(children);
    for (GameObject* c : children)
        if (c->IsAlive() && c->GetParent() == p && (c->m_uGameFlags & gofSyncState))
            fn(c);
}

// The state a synchronised child takes: the same one when its entity has it, else idle.
int32_t SyncStateFor(GameObject* c, int32_t nState)
{
    IEntityLink* L = GetEntityLink();
    // A child without an entity takes the state unchecked, as there is nothing to look it up in.
    return c->m_pEntity && !L->HasState(c->m_pEntity, nState) ? L->GetIdleState() : nState;
}

// Bits 0 to 3 report changed parameters of a channel, bits 16 to 19 a changed state. Without the
// Ex component there is no mask and the call does nothing.
void MarkDirty(GameObject* p, uint32_t uBits)
{
    if (ExData* x = p->GetExData())
        x->m_uAnimDirtyMask |= uBits;
}

// The channel fields are 16 bits wide, so a value is limited before the narrowing cast, which
// would otherwise wrap it.
int32_t Clamp16(int32_t v)
{
    return std::clamp(v, -32768, 32767);
}

// Played ms into object time at modifier m and channel speed v.
int32_t PlayedToTime(int64_t nAmount, int64_t m, int64_t v, bool bLooping)
{
    // At zero rate the point is never reached, and the division below would fail.
    if (m * v == 0)
        return nAnimNeverMs;
    // Modifier and speed are both per mille, hence the million: 500 ms at modifier 1000 and speed
    // 2000 take 500 * 1000000 / 2000000 = 250 ms.
    const int64_t t = nAmount * 1000000 / (m * v);
    // A distance too short for one ms rounds to 0. A looping state reports 1 instead, so that 0
    // there means the point is reached exactly now.
    if (t == 0 && nAmount != 0)
        return bLooping ? 1 : 0;
    return int32_t(std::clamp<int64_t>(t, -nAnimNeverMs, nAnimNeverMs));
}

} // namespace

int32_t GameObject::GetAnimWeight(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    return c ? c->GetWeightAt(GetTime()) : 0;
}

int32_t GameObject::GetAnimStartTime(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    return c ? c->m_nStartTime : 0;
}

int32_t GameObject::GetAnimFlags(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    // -1 has all bits set, so callers must compare with -1 before they test single flags.
    return c ? c->m_nFlags : -1;
}

int32_t GameObject::GetAnim(int32_t nChannel)
{
    // Without an Ex component GetAnimChannel has no record to give, yet the object still has a
    // state, which answers for channel 0.
    if (nChannel == 0 && !GetExData())
        return m_nState;
    AnimChannel* c = GetAnimChannel(nChannel);
    return c ? c->m_nState : -1;
}

bool GameObject::IsAnimLooping(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    return c && GetEntityLink()->IsStateLooping(m_pEntity, nChannel == 0 ? m_nState : c->m_nState);
}

bool GameObject::IsAnimReversed(int32_t nChannel)
{
    ExData* x = GetExData();
    // Answers before GetAnimChannel is called, so the question does not allocate the channel
    // array. A missing channel counts as reversed, in line with GetAnimFlags, whose -1 has the
    // eReverse bit set.
    if (!x || (nChannel > 0 && !x->m_pChannels))
        return true;
    AnimChannel* c = GetAnimChannel(nChannel);
    return !c || (c->m_nFlags & eReverse);
}

int32_t GameObject::FindAnimChannel(int32_t nState)
{
    // Cleared channels hold -1, so a search for it would match a channel that plays nothing.
    if (nState == -1)
        return -1;
    ExData* x = GetExData();
    if (!x)
        return m_nState == nState ? 0 : -1;
    // The lowest channel number wins when several play the state. The records are read directly,
    // so the search never allocates the array.
    if (x->m_Channel0.m_nState == nState)
        return 0;
    for (int i = 0; x->m_pChannels && i < 3; ++i)
        if (x->m_pChannels[i].m_nState == nState)
            return i + 1;
    return -1;
}

// Rebuilds gofAnimated from the object's state and channels 1 to 3. It has to run after a
// channel's state is written, as it reads the stored states; one animated state is enough.
void GameObject::UpdateAnimatedFlag()
{
    IEntityLink* L = GetEntityLink();
    bool bAnimated = m_pEntity && L->HasStateAnimation(m_pEntity, m_nState);
    const ExData* x = GetExData();
    for (int i = 0; m_pEntity && x && x->m_pChannels && i < 3 && !bAnimated; ++i)
        bAnimated = x->m_pChannels[i].m_nState != -1 && L->HasStateAnimation(m_pEntity, x->m_pChannels[i].m_nState);
    ClearGameFlags(gofAnimated);
    if (bAnimated)
        SetGameFlags(gofAnimated);
}

// The order matters: the object's state is written first, then children are synchronised and
// re-placed, and the channel record comes last, because the kept phase and speed are evaluated
// from its old fields. An object without a channel record still gets the new state and passes it
// on.
void GameObject::SetAnim(int32_t nChannel, int32_t nState, int32_t nFlags, int32_t nSpeed, int32_t nWeight)
{
    if (nChannel < 0 || nChannel > 3)
        return;
    // A negative speed or weight asks for the default, 1000 or 100. SetAnimSpeed differs: it turns
    // a negative speed into 0.
    if (nSpeed < 0)
        nSpeed = 1000;
    else if (nSpeed > 32767)
        nSpeed = 32767;
    if (nWeight < 0)
        nWeight = 100;
    IEntityLink* L = GetEntityLink();
    // An unknown state drops the whole call, children included. SetState picks a substitute before
    // it gets here.
    if (m_pEntity && !L->HasState(m_pEntity, nState))
        return;
    ExData* x = GetExData();
    const int32_t nNow = GetTime();
    // For a state with step type 2 and no gravity, the position is set again from now with the
    // time left on the current move: start 1000, duration 500 and now 1200 leave 300. A move that
    // is over leaves 0.
    if (m_pEntity && L->GetStateStepType(m_pEntity, nState) == 2 && (!x || x->m_nGravity == 0)) {
        int32_t nLeft = 0;
        if (x && x->m_nDurations[0] > 0)
            nLeft = std::max(0, Tamb::WrapSub(Tamb::WrapAdd(x->m_nStartTimes[0], x->m_nDurations[0]), nNow));
        SetPos(GetPos(), nNow, nLeft);
        // Fetched again so that nothing below relies on the pointer taken before SetPos.
        x = GetExData();
    }
    // Kept before the overwrite, because re-placing the children needs the spot ranges of the
    // state being left.
    const int32_t nOld = m_nState;
    if (nChannel == 0) {
        m_nState = int16_t(nState);
        if (x)
            x->m_nPhaseAtMoveStart = 0;
    }
    // Runs before the entity check, so an object without an entity still passes the state on.
    if (!(nFlags & eIgnoreSyncState))
        ForSyncChildren(this, [&](GameObject* c) { c->SetAnim(nChannel, SyncStateFor(c, nState), nFlags, nSpeed, nWeight); });
    if (!m_pEntity)
        return;
    // Only channel 0 decides where spots are, so the other channels leave the attachments alone.
    if (nChannel == 0)
        ReattachChildrenToState(nState, m_pEntity, nOld, m_pEntity);
    AnimChannel* c = GetAnimChannel(nChannel);
    if (!c)
        return;
    const int32_t sm = GetAnimSpeedModifier();
    c->m_nStartTime = nNow;
    int32_t f = 0;
    // Keeps the relative position: phase 250 of 1000 becomes 100 in a state of 400. If the
    // direction changes, the value is mirrored to 400 - 100 - 1 = 299 so the same picture stays
    // visible. This must precede the writes below, since GetPhaseAt reads the old offset, speed
    // and flags. A channel with state -1 starts at 0.
    if ((nFlags & eKeepPhase) && c->m_nState != -1) {
        const int32_t h = L->GetStateDuration(m_pEntity, c->m_nState);
        const int32_t l = L->GetStateDuration(m_pEntity, nState);
        if (h != 0 && l != 0) {
            f = int32_t(int64_t(l) * c->GetPhaseAt(nNow, h, sm) / h);
            if ((nFlags ^ c->m_nFlags) & eReverse)
                f = l - f - 1;
        }
    }
    c->m_nPhaseOffset = f;
    // Moves the ramp's start to now without changing its target or end time. Speed 1000, delta
    // 1000 and duration 400, read after 100 ms, become speed 1250, delta 750 and duration 300.
    // After a finished ramp the duration turns negative, which the evaluation treats as already at
    // the end.
    if (nFlags & eKeepSpeed) {
        const int32_t v = c->GetSpeedAt(nNow);
        c->m_nSpeedDelta = int16_t(Clamp16(c->m_nSpeedDelta + c->m_nSpeed - v));
        c->m_nSpeedDuration = Tamb::WrapAdd(c->m_nSpeedDuration, Tamb::WrapSub(c->m_nSpeedStart, nNow));
        c->m_nSpeed = int16_t(v);
    } else {
        c->m_nSpeed = int16_t(nSpeed);
        c->m_nSpeedDelta = 0;
        c->m_nSpeedDuration = 0;
    }
    c->m_nSpeedStart = nNow;
    // With eKeepWeight the weight ramp is left untouched and runs on, because its start time is
    // absolute and independent of the speed fields.
    if (!(nFlags & eKeepWeight)) {
        c->m_nWeight = int16_t(std::min(nWeight, 32767));
        c->m_nWeightDuration = 0;
    }
    c->m_nState = int16_t(nState);
    // eIgnoreSyncState concerns this call only and is not stored, while eMaskInverse is carried
    // over because it belongs to the mask set by SetAnimMask. eNonLooping is added from the state
    // itself, which makes GetPhaseAt stop on the last ms.
    int32_t nStored = ((nFlags & ~eIgnoreSyncState) | (c->m_nFlags & eMaskInverse)) & 0x7FF;
    if (!L->IsStateLooping(m_pEntity, nState))
        nStored |= eNonLooping;
    c->m_nFlags = int16_t(nStored);
    MarkDirty(this, 1u << (16 + nChannel));
    UpdateAnimatedFlag();
}

void GameObject::SetAnimSpeed(int32_t nChannel, int32_t nSpeed, int32_t nRampTime)
{
    nSpeed = std::clamp(nSpeed, 0, 32767);
    if (nRampTime < 0 || nChannel < 0 || nChannel > 3)
        return;
    AnimChannel* c = GetAnimChannel(nChannel);
    if (!c)
        return;
    const int32_t nNow = GetTime();
    const int32_t nDuration = GetEntityLink()->GetStateDuration(m_pEntity, c->m_nState);
    // Banks the phase reached so far before the speed fields change. Otherwise the elapsed time
    // would be revalued at the new speed and the animation would jump.
    c->m_nPhaseOffset = c->GetPhaseAt(nNow, nDuration, GetAnimSpeedModifier());
    // A ramp starts from the speed in force now. Without one the start equals the target and the
    // delta becomes 0.
    const int32_t nStart = nRampTime != 0 ? c->GetSpeedAt(nNow) : nSpeed;
    c->m_nSpeed = int16_t(nStart);
    c->m_nSpeedDelta = int16_t(Clamp16(nSpeed - nStart));
    c->m_nSpeedStart = nNow;
    c->m_nSpeedDuration = nRampTime;
    MarkDirty(this, 1u << nChannel);
    ForSyncChildren(this, [&](GameObject* k) { k->SetAnimSpeed(nChannel, nSpeed, nRampTime); });
}

// Banks the phase under the speed modifier in force at the call and restarts the ramp from now,
// with the same target and only the time left: a ramp of 400 ms called after 100 ms continues with
// 300. An overdue ramp has 0 left and goes straight to its target.
void GameObject::RestartChannelTiming(int32_t nChannel)
{
    AnimChannel* c = GetAnimChannel(nChannel);
    if (!c)
        return;
    const int32_t nNow = GetTime();
    const int32_t nLeft = std::max(0, Tamb::WrapSub(Tamb::WrapAdd(c->m_nSpeedStart, c->m_nSpeedDuration), nNow));
    // A record without a ramp runs at its start speed: the delta a fresh record carries is no
    // target (it only shows through eKeepSpeed).
    const int32_t nTarget = c->m_nSpeedDuration == 0 ? c->m_nSpeed : c->m_nSpeed + c->m_nSpeedDelta;
    SetAnimSpeed(nChannel, nTarget, nLeft);
}

void GameObject::SetAnimWeight(int32_t nChannel, int32_t nWeight, int32_t nRampTime)
{
    // A negative weight is refused, not limited. No phase has to be banked here, as the weight
    // plays no part in GetPhaseAt.
    if (nWeight < 0 || nRampTime < 0 || nChannel < 0 || nChannel > 3)
        return;
    AnimChannel* c = GetAnimChannel(nChannel);
    if (!c)
        return;
    const int32_t nNow = GetTime();
    const int32_t nStart = nRampTime != 0 ? c->GetWeightAt(nNow) : nWeight;
    c->m_nWeight = int16_t(Clamp16(nStart));
    c->m_nWeightDelta = int16_t(Clamp16(nWeight - nStart));
    c->m_nWeightStart = nNow;
    c->m_nWeightDuration = nRampTime;
    ForSyncChildren(this, [&](GameObject* k) { k->SetAnimWeight(nChannel, nWeight, nRampTime); });
    MarkDirty(this, 1u << nChannel);
}

void GameObject::SetAnimStartTime(int32_t nChannel, int32_t nTime)
{
    AnimChannel* c = nChannel >= 0 && nChannel <= 3 ? GetAnimChannel(nChannel) : nullptr;
    if (!c)
        return;
    // The phase does not move with this value, because GetPhaseAt counts from m_nSpeedStart.
    c->m_nStartTime = nTime;
    MarkDirty(this, 1u << nChannel);
    ForSyncChildren(this, [&](GameObject* k) { k->SetAnimStartTime(nChannel, nTime); });
}

void GameObject::SetAnimPhase(int32_t nChannel, int32_t nPhase)
{
    AnimChannel* c = nChannel >= 0 && nChannel <= 3 ? GetAnimChannel(nChannel) : nullptr;
    if (!c)
        return;
    IEntityLink* L = GetEntityLink();
    const int32_t nState = nChannel == 0 ? m_nState : c->m_nState;
    // No phase is defined for a state the entity lacks or one that does not play.
    if (nState == -1 || !L->HasState(m_pEntity, nState))
        return;
    const int32_t m = L->GetStateSpeedModifier(m_pEntity, nState);
    if (m == 0)
        return;
    const int32_t d = L->GetStateDuration(m_pEntity, nState);
    // Sets the current speed again without a ramp, which moves the speed start to now so that the
    // offset alone gives the phase. A running ramp ends at the speed it has reached. It must come
    // before the offset is written, since SetAnimSpeed writes that field too.
    SetAnimSpeed(nChannel, GetAnimSpeed(nChannel), 0);
    int64_t f = int64_t(nPhase) * 1000 / m;
    // With a duration of 1000, a value of 1200 wraps to 200 in a looping state and is held at 999
    // in one that does not loop.
    if (d != 0) {
        if (L->IsStateLooping(m_pEntity, nState))
            f %= d;
        else
            f = std::clamp<int64_t>(f, 0, d - 1);
    } else {
        f = 0;
    }
    // The offset counts forward, so a reversed channel stores the mirrored value: 200 of 1000
    // becomes 799, which GetPhase turns back into 200 for a non-looping state.
    if (c->m_nFlags & eReverse)
        f = d - f - 1;
    c->m_nPhaseOffset = int32_t(int64_t(m) * f / 1000);
    MarkDirty(this, 1u << nChannel);
    ForSyncChildren(this, [&](GameObject* k) { k->SetAnimPhase(nChannel, int32_t(f)); });
}

void GameObject::ClearAnim(int32_t nChannel)
{
    // Channel 0 carries the object's own state and cannot be emptied; only verbose logging reports
    // the attempt.
    if (nChannel == 0) {
        if (g_bVerboseLogging)
            KESH_LOG(g_LogDebug, "object::ClearAnim() can be used on channels > 0 only!");
        return;
    }
    if (nChannel < 1 || nChannel > 3)
        return;
    // State -1 marks the channel as empty; its speed and weight fields stay as they are. Children
    // are cleared even when this object has no channel.
    if (AnimChannel* c = GetAnimChannel(nChannel)) {
        c->m_nState = -1;
        MarkDirty(this, 1u << (16 + nChannel));
        UpdateAnimatedFlag();
    }
    ForSyncChildren(this, [&](GameObject* k) { k->ClearAnim(nChannel); });
}

void GameObject::SetAnimMask(int32_t nChannel, int32_t nMask, bool bInverse)
{
    AnimChannel* c = nChannel >= 0 && nChannel <= 3 ? GetAnimChannel(nChannel) : nullptr;
    if (!c)
        return;
    const void* pMask = GetEntityLink()->GetAnimMask(m_pEntity, nMask);
    // An unchanged mask and direction return early, so the channel is not marked dirty for
    // nothing. Unlike most setters here, the change stays on this object and is not passed to
    // synchronised children.
    if (c->GetMask() == pMask && ((c->m_nFlags & eMaskInverse) != 0) == bInverse)
        return;
    c->SetMask(pMask);
    c->m_nFlags = int16_t(bInverse ? (c->m_nFlags | eMaskInverse) : (c->m_nFlags & ~eMaskInverse));
    MarkDirty(this, 1u << nChannel);
}

// The buffer must hold at least 256 bytes; longer text is cut and still terminated.
bool GameObject::GetAnimDebug(char* pBuffer, int32_t nChannel)
{
    ExData* x = GetExData();
    // Tests for the array directly, so that looking at a channel does not create it.
    if (!x || nChannel < 0 || nChannel > 3 || (nChannel > 0 && !x->m_pChannels))
        return false;
    const AnimChannel& c = nChannel == 0 ? x->m_Channel0 : x->m_pChannels[nChannel - 1];
    const int32_t nNow = GetTime();
    const char* szState = c.m_nState >= 0 && size_t(c.m_nState) < g_StateNames.size()
                              ? g_StateNames[size_t(c.m_nState)].c_str()
                              : StrID("--invalid state--").c_str();
    const auto* pMask = static_cast<const Entity::AnimMask*>(c.GetMask());
    const int32_t d = m_pEntity ? GetEntityLink()->GetStateDuration(m_pEntity, c.m_nState) : 0;
    const int32_t nPhase = m_pEntity ? c.GetPhase(nNow, d, GetAnimSpeedModifier()) : 0;
    // Each flag prints its letter when set and an underscore when clear.
    auto bit = [&](int16_t f, char ch) { return (c.m_nFlags & f) ? ch : '_'; };
    std::snprintf(pBuffer, 256,
                  "s(%d,%s) m(%s) v(%d) w(%d) b(%d) d(%d) phase(%d, %d) speed(%d, %d) time_speed(%d, %d) "
                  "f(%c%c%c%c%c%c%c%c%c)",
                  c.m_nState, szState, pMask ? pMask->m_name.c_str() : "", c.GetSpeedAt(nNow), c.GetWeightAt(nNow),
                  c.m_nStartTime, d, nPhase, c.m_nPhaseOffset, c.m_nSpeed, c.m_nSpeedDelta, c.m_nSpeedStart,
                  c.m_nSpeedDuration, bit(eReverse, 'R'), bit(eDontCrossfade, 'C'), bit(eIgnoreMask, 'M'),
                  bit(eIgnoreSyncState, 'Y'), bit(eKeepPhase, 'P'), bit(eKeepSpeed, 'S'), bit(eKeepWeight, 'W'),
                  bit(eMaskInverse, 'I'), bit(eDontCrossfadeNext, 'N'));
    return true;
}

// ---- texture flip-book and packed normals

void GameObject::InitFrameAnimation()
{
    if (CustomData* d = GetCustomData())
        d->m_Words[nFrameAnimSlot] = uFrameAnimInitial;
}

bool GameObject::GetFrameAnimationPos(int32_t& nPos)
{
    CustomData* d = GetCustomData();
    float fCycle = 0, T = 0;
    int32_t n = 0;
    // False means that there is no flip-book to read. Unusable timing values still return true,
    // with position 0.
    if (!d || !GetObjectServices().GetFrameAnimationSheet(this, fCycle, n, T))
        return false;
    const uint32_t w = d->m_Words[nFrameAnimSlot];
    // The word holds a phase in bits 0 to 15, the speed in bits 16 to 25 and the playback order in
    // bits 26 to 29.
    const float s = float((w >> 16) & 0x3FF);
    const uint32_t uOrder = (w >> 26) & 15;
    nPos = 0;
    // Speed is per mille, so 500 doubles the cycle time. Speed 0 gives no finite cycle, and the
    // test below then leaves position 0.
    const float P = fCycle / (s * 0.001f);
    if (n < 1 || !(P > 0) || !std::isfinite(P) || !std::isfinite(T))
        return true;
    // A single frame has no steps, so the position is the running share of the cycle, from 0 to
    // below 1000.
    if (n == 1) {
        nPos = int32_t(std::fmod(T, P) / P * 1000.0f);
        return true;
    }
    const float F = P / float(n);
    int32_t k = 0;
    // Forward order: with 4 frames and a cycle of 2, a frame lasts 0.5. Time 1.2 gives ceil(2.4) -
    // 1 = frame 2, reported as 500.
    if (uOrder == 0) {
        k = int32_t(std::ceil(std::fmod(T, P) / F)) - 1;
        // The first instant of a cycle closes the previous one: its last frame.
        if (k < 0)
            k = n - 1;
    } else if (uOrder == 1) {
        // There and back without repeating the end frames: 4 frames make 6 steps, shown as 0, 1,
        // 2, 3, 2, 1. Steps from n on are folded back, so step 4 shows frame 2.
        const float Q = std::ceil(float(2 * n - 2) * F);
        k = int32_t(std::ceil(std::fmod(T, Q) / F)) - 1;
        if (k < 0)
            k = 2 * n - 3;
        if (k >= n)
            k = (2 * n - 2) - k;
    }
    // Rounding Q up can carry the step past the last one, and the clamp keeps such a tail on a
    // valid frame. Orders other than 0 and 1 stay on frame 0.
    k = std::clamp(k, 0, n - 1);
    nPos = int32_t(float(k) / float(n) * 1000.0f);
    return true;
}

void GameObject::SetFrameAnimationSpeed(int32_t nSpeed)
{
    CustomData* d = GetCustomData();
    if (!d)
        return;
    uint32_t& w = d->m_Words[nFrameAnimSlot];
    // Bits 26 and up hold the playback order: the speed stays below 1024.
    const uint32_t uNew = uint32_t(std::clamp(nSpeed, 0, 1023));
    const uint32_t uOld = (w >> 16) & 0x3FF;
    auto storePhase = [&](float fPhase) { w = (w & ~0xFFFFu) | (uint32_t(fPhase * 65535.0f) & 0xFFFF); };
    int32_t nPos = 0;
    // Stopping adds the position reached to the stored phase: 0.2 plus 500 per mille gives 0.7,
    // less 1 if it passes 1. It has to happen while the word still holds the old speed, from which
    // the position is computed.
    if (uOld != 0 && uNew == 0 && GetFrameAnimationPos(nPos)) {
        float f = float(w & 0xFFFF) / 65535.0f + float(nPos) * 0.001f;
        storePhase(f > 1.0f ? f - 1.0f : f);
    }
    w = (w & ~(0x3FFu << 16)) | uNew << 16;
    // Starting does the reverse with the new speed already stored. Phase 0.7 at position 300
    // becomes 0.4, so that phase plus position is 0.7 again and the picture does not jump. A
    // change between two speeds above 0 leaves the phase alone.
    if (uOld == 0 && uNew != 0 && GetFrameAnimationPos(nPos)) {
        float f = float(w & 0xFFFF) / 65535.0f - float(nPos) * 0.001f;
        storePhase(f < 0.0f ? f + 1.0f : f);
    }
}

void GameObject::SetFrameAnimationPlaybackOrder(int32_t nOrder)
{
    // Phase and speed in the low 26 bits are kept, and bits 30 and 31 are cleared along with the
    // old order.
    if (CustomData* d = GetCustomData())
        d->m_Words[nFrameAnimSlot] = (d->m_Words[nFrameAnimSlot] & 0x03FFFFFFu) | (uint32_t(nOrder) & 15) << 26;
}

void GameObject::GetPackedNormal(int32_t nIndex, float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    CustomData* d = GetCustomData();
    // Normals sit in words 3 to 11, so the valid indices are 0 to 8; others return four zeros, as
    // does a zero word.
    if (!d || nIndex < 0 || nIndex + 3 >= 12)
        return;
    const uint32_t w = d->m_Words[nIndex + 3];
    if (w == 0)
        return;
    // Each component has 11 bits around 1024: 0 gives -1, 1024 gives 0 and 2047 just under 1.
    const float x = float(int32_t((w >> 21) & 0x7FF) - 1024) / 1024.0f;
    const float y = float(int32_t((w >> 10) & 0x7FF) - 1024) / 1024.0f;
    out[0] = x;
    out[1] = y;
    // The third component is rebuilt from unit length and so is never negative. The maximum guards
    // the root when rounding makes x and y slightly too long.
    out[2] = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    out[3] = float(w & 0x3FF) / 1024.0f;
}

// ---- states and moments

void GameObject::SetState(int32_t nState, int32_t nFlags, int32_t nSpeed)
{
    IEntityLink* L = GetEntityLink();
    // Without an entity the state cannot be checked, so it is stored as given and the children are
    // not touched.
    if (!m_pEntity) {
        m_nState = int16_t(nState);
        return;
    }
    // Falls back to the first valid state found from idle, which is -1 for an entity without any.
    if (!L->HasState(m_pEntity, nState))
        nState = L->GetFirstValidState(m_pEntity, L->GetIdleState());
    DeferInvalidateScope defer;
    if (nState == -1) {
        // An entity without states: no channel can play, the object shows none.
        m_nState = -1;
        if (ExData* x = GetExData())
            x->m_Channel0.m_nState = -1;
        UpdateAnimatedFlag();
        return;
    }
    // Children run a full SetState with their own fallback. SetAnim is therefore told to ignore
    // synchronisation, or they would be set a second time.
    ForSyncChildren(this, [&](GameObject* c) { c->SetState(SyncStateFor(c, nState), nFlags, nSpeed); });
    const int32_t nAnimFlags = nFlags | eIgnoreSyncState;
    // Setting the current state again restarts its animation but changes no surface, so the
    // comparison is skipped.
    if (nState == m_nState) {
        SetAnim(0, nState, nAnimFlags, nSpeed, 100);
        return;
    }
    uint32_t uChanged = 0;
    // Bit i stands for surface i whose key differs between the two states: differences at 0 and 3
    // give 9. The loop must run before SetAnim, while m_nState is still the old state.
    for (int32_t i = 0; i < 10; ++i)
        if (L->GetStateSurfaceKey(m_pEntity, m_nState, i) != L->GetStateSurfaceKey(m_pEntity, nState, i))
            uChanged |= 1u << i;
    IObjectServices& services = GetObjectServices();
    // Called once with the old state in place and again after SetAnim, so that both shapes of the
    // object are covered.
    services.InvalidateSurfaces(this, int32_t(uChanged), nullptr, 0);
    SetAnim(0, nState, nAnimFlags, nSpeed, 100);
    services.InvalidateSurfaces(this, int32_t(uChanged), nullptr, 0);
}

int32_t GameObject::GetAnimDuration(int32_t nState, bool bRescale)
{
    const int32_t d = m_pEntity ? GetEntityLink()->GetStateDuration(m_pEntity, nState) : 0;
    if (!bRescale)
        return d;
    // Channel 0 of an object without the Ex component plays at the normal speed.
    const int64_t m = GetAnimSpeedModifier();
    // The current speed of channel 0 is used for whichever state is asked about: 1200 ms at
    // modifier 1000 and speed 1500 last 800 ms.
    const int64_t v = GetExData() ? GetAnimSpeed(0) : 1000;
    if (m * v == 0)
        return nAnimNeverMs;
    return int32_t(std::min<int64_t>(int64_t(d) * 1000000 / (m * v), nAnimNeverMs));
}

namespace {

// What the timing queries read of a channel: state, flags (-1 without a record) and speed.
struct ChannelTiming
{
    int32_t nState = -1;
    int32_t nFlags = -1;
    int32_t nSpeed = 0;
    bool bLooping = false;
    int32_t nDuration = 0;
};

ChannelTiming ReadChannel(GameObject* p, int32_t nChannel)
{
    ChannelTiming t;
    ExData* x = p->GetExData();
    // Without the Ex component the object's own state is taken at normal speed, and the flags stay
    // -1.
    if (nChannel == 0 && !x) {
        t.nState = p->m_nState;
        t.nSpeed = 1000;
    } else if (AnimChannel* c = nChannel >= 0 && nChannel <= 3 ? p->GetAnimChannel(nChannel) : nullptr) {
        t.nState = c->m_nState;
        t.nFlags = c->m_nFlags;
        t.nSpeed = c->GetSpeedAt(p->GetTime());
    } else if (nChannel == 0) {
        // Channel 0 exists but cannot play, so only its state is reported. Speed 0 then makes the
        // time conversions answer nAnimNeverMs.
        t.nState = x->m_Channel0.m_nState;
    }
    if (p->m_pEntity) {
        IEntityLink* L = GetEntityLink();
        t.bLooping = L->IsStateLooping(p->m_pEntity, t.nState);
        t.nDuration = L->GetStateDuration(p->m_pEntity, t.nState);
    }
    return t;
}

} // namespace

int32_t GameObject::GetTimeToAnimEnd(int32_t nChannel)
{
    const ChannelTiming t = ReadChannel(this, nChannel);
    const int32_t p = GetAnimPhase(nChannel);
    // A reversed channel ends at phase 0, so its phase is what remains: at phase 300 of 1000 that
    // is 300 reversed and 700 forward.
    const int64_t nAmount = (t.nFlags & eReverse) ? p : int64_t(t.nDuration) - p;
    return PlayedToTime(nAmount, GetAnimSpeedModifier(), t.nSpeed, t.bLooping);
}

namespace {

// The moment search on the channel's state from its phase: index 0 the next match, 1 the one
// after; -1 the previous one, -2 the one before it (a reversed channel swaps the directions).
// Without an entity, nothing is found.
bool FindChannelMoment(GameObject* p, int32_t nChannel, StrID type, int32_t nIndex, const ChannelTiming& t,
                       StrID& found, int32_t& nDistance)
{
    found = StrID();
    nDistance = -1;
    if (!p->m_pEntity)
        return false;
    // A negative index looks back in time. On a reversed channel that means towards higher phases,
    // so the two conditions cancel each other.
    const bool bReverse = (nIndex < 0) != ((t.nFlags & eReverse) != 0);
    // Maps -1 to 0 and -2 to 1. The negation is done in 64 bits because the lowest int has no
    // positive counterpart.
    const int32_t nSearch = nIndex < 0 ? int32_t(-int64_t(nIndex) - 1) : nIndex;
    return GetEntityLink()->FindStateMoment(p->m_pEntity, t.nState, p->GetAnimPhase(nChannel), bReverse, nSearch, type,
                                            found, nDistance);
}

} // namespace

int32_t GameObject::GetTimeToMoment(int32_t nChannel, StrID type, int32_t nIndex)
{
    const ChannelTiming t = ReadChannel(this, nChannel);
    StrID found;
    int32_t nDistance = -1;
    // -1 means no such moment, as opposed to nAnimNeverMs for one that exists but is not reached
    // at zero speed.
    if (!FindChannelMoment(this, nChannel, type, nIndex, t, found, nDistance))
        return -1;
    return PlayedToTime(nDistance, GetAnimSpeedModifier(), t.nSpeed, t.bLooping);
}

StrID GameObject::GetTypeOfMoment(int32_t nChannel, int32_t nIndex)
{
    StrID found;
    int32_t nDistance = -1;
    FindChannelMoment(this, nChannel, StrID(), nIndex, ReadChannel(this, nChannel), found, nDistance);
    return found;
}

int32_t GameObject::GetTimeToPhase(int32_t nChannel, int32_t nPhase)
{
    const ChannelTiming t = ReadChannel(this, nChannel);
    int64_t c = GetAnimPhase(nChannel);
    // The phase has already passed. A non-looping state does not return to it; a looping one
    // reaches it in the next round, so with duration 1000, current 800 and wanted 100 the current
    // phase becomes -200 and the distance 300.
    if (nPhase < c) {
        if (!t.bLooping)
            return -1;
        c -= t.nDuration;
    }
    const int64_t mv = int64_t(GetAnimSpeedModifier()) * t.nSpeed;
    // Comes before the equality test, so a stopped channel answers nAnimNeverMs even when it
    // stands on the wanted phase.
    if (mv == 0)
        return nAnimNeverMs;
    if (nPhase == c)
        return 0;
    const int64_t r = (nPhase - c) * 1000000 / mv;
    return int32_t(std::clamp<int64_t>(r, 1, nAnimNeverMs));
}

// Moves each child to the matching spot of the new state or entity. It needs the old pair as well,
// because a stored spot number only has meaning within the ranges of the state it was chosen for.
void GameObject::ReattachChildrenToState(int32_t nNewState, Entity* pNewEntity, int32_t nOldState, Entity* pOldEntity)
{
    if ((nNewState == nOldState && pNewEntity == pOldEntity) || !GetAttachData())
        return;
    IEntityLink* L = GetEntityLink();
    const bool bBoneSpot = (m_uGameFlags & gofBoneSpotAttach) != 0;
    std::vector<GameObject*> children;
    GetChildren(children);
    for (GameObject* c : children) {
        AttachData* ca = c->GetAttachData();
        if (!ca || c->GetParent() != this)
            continue;
        // Without an entity there are no spots; the child stays attached with spot -1 and follows
        // a bone only if this object does.
        if (!pNewEntity) {
            ca->m_nSpot = -1;
            c->UpdateBoneAttachFlags(bBoneSpot);
            continue;
        }
        if (ca->m_nSpot == -1)
            continue;
        const int32_t nSpot = ca->m_nSpot;
        const int32_t nType = pOldEntity ? L->GetSpotTypeId(pOldEntity, nSpot) : -1;
        int32_t nFirst = -1, nEnd = -1;
        if (nType != -1)
            L->GetSpotRange(pOldEntity, nOldState, nType, nFirst, nEnd);
        // Spots of one type form a range per state, its end excluded, and a child keeps its place
        // within it, wrapped to the new size. Spot 7 in range 4 to 8 is place 3, which in range 10
        // to 12 gives 10 + 3 % 2 = 11. If the new state lacks the type, the first origin spot is
        // used, or -1. A spot outside its old range keeps its number.
        if (nType != -1 && nSpot >= nFirst && nSpot < nEnd) {
            int32_t b0 = -1, b1 = -1;
            L->GetSpotRange(pNewEntity, nNewState, nType, b0, b1);
            if (b1 <= b0 || b0 < 0) {
                int32_t o0 = -1, o1 = -1;
                if (L->GetOriginSpotTypeId() != -1)
                    L->GetSpotRange(pNewEntity, nNewState, L->GetOriginSpotTypeId(), o0, o1);
                ca->m_nSpot = o1 > o0 && o0 >= 0 ? o0 : -1;
            } else {
                ca->m_nSpot = b0 + (nSpot - nFirst) % (b1 - b0);
            }
        }
        // Done after the spot is final, since the new spot decides whether the child hangs on a
        // bone.
        c->UpdateBoneAttachFlags(bBoneSpot || L->SpotHasBone(pNewEntity, ca->m_nSpot));
    }
}

} // namespace Kesh
