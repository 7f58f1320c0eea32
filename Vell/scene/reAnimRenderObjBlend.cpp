/*
 * Blends clips on two levels. Each AnimChannelPlayer owns a blender with two clip slots, for the
 * current clip and the one fading out, and that blender is itself a source of the object's top
 * blender. SetAnimation chooses slot, mask and timing, Tick sets speeds and weights, and SetTime
 * and Update on the top blender then sample the bones down through the sources. Attach has to come
 * first, as it gives the channel its index in the top blender, and a Tick must follow SetAnimation
 * because a new clip starts at weight 0.
 */
#include "Vell/scene/reAnimRenderObjBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/assets/vaMesh.h"

namespace Vell {

namespace {

static_assert(sizeof(Kesh::AnimChannel) == sizeof(AnimChannelPlayer::m_Record));

void NormalizeQuat(float q[4])
{
    const float l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (l > 0.0f)
        for (int i = 0; i < 4; ++i)
            q[i] /= l;
}

Kesh::AnimChannel& Record(AnimChannelPlayer& p)
{
    return *reinterpret_cast<Kesh::AnimChannel*>(p.m_Record);
}

} // namespace

// ---- blender

bool VellAnimBlender::Bind(const MeshSkeleton* pSkeleton)
{
    if (m_Pose.pSkeleton || !pSkeleton)
        return false;
    // m_Pose points into m_aBones, so the vector must keep its size from here on; a second Bind is
    // refused above.
    m_aBones.assign(pSkeleton->m_aBones.size(), BoneTransform{});
    m_Pose.pBones = m_aBones.data();
    m_Pose.pSkeleton = pSkeleton;
    return true;
}

int32_t VellAnimBlender::AddSource(VellAnimSource* pSource, float fWeight)
{
    if (m_uSources >= uMaxSources)
        return -1;
    m_aEntries[m_uSources] = Entry{pSource, nullptr, fWeight};
    return int32_t(m_uSources++);
}

bool VellAnimBlender::SetSource(uint32_t uIndex, VellAnimSource* pSource, float fWeight)
{
    if (uIndex >= m_uSources)
        return false;
    m_aEntries[uIndex].pSource = pSource;
    m_aEntries[uIndex].fWeight = fWeight;
    return true;
}

float VellAnimBlender::SetWeight(uint32_t uIndex, float fWeight)
{
    // Channel players cast signed indices; an unset -1 becomes 4294967295 and is turned away here.
    if (uIndex >= m_uSources)
        return -1.0f;
    const float f = m_aEntries[uIndex].fWeight;
    m_aEntries[uIndex].fWeight = fWeight;
    return f;
}

float VellAnimBlender::GetWeight(uint32_t uIndex) const
{
    return uIndex < m_uSources ? m_aEntries[uIndex].fWeight : -1.0f;
}

bool VellAnimBlender::SetMask(uint32_t uIndex, const AnimBoneMask* pMask)
{
    if (uIndex >= m_uSources)
        return false;
    // The mask is borrowed and has to outlive its use here; a channel passes its own m_Mask for
    // that reason.
    m_aEntries[uIndex].pMask = pMask;
    return true;
}

void VellAnimBlender::SetTime(int32_t nTime)
{
    for (uint32_t i = 0; i < m_uSources; ++i)
        if (m_aEntries[i].pSource)
            m_aEntries[i].pSource->SetTime(nTime);
}

void VellAnimBlender::Dump(int32_t nLevel)
{
    if (!Debug::g_bVerbose)
        return;
    KESH_LOG(g_LogRender, "BEGIN anim blender\n");
    for (uint32_t i = 0; i < m_uSources; ++i)
    {
        KESH_LOG(g_LogRender, "Source %d weight: %f\n", int(i), double(m_aEntries[i].fWeight));
        if (m_aEntries[i].pSource)
            m_aEntries[i].pSource->Dump(nLevel + 1);
    }
    KESH_LOG(g_LogRender, "END anim blender\n");
}

void VellAnimBlender::EvaluateBone(BoneTransform& out, int32_t nBone)
{
    out = BoneTransform{};
    bool bFirst = true;
    for (uint32_t i = 0; i < m_uSources; ++i)
    {
        const Entry& e = m_aEntries[i];
        if (!(e.fWeight > 0.0f) || !e.pSource)
            continue;
        BoneTransform L;
        e.pSource->EvaluateBone(L, nBone);
        const float w = (e.pMask ? e.pMask->Factor(nBone) : 1.0f) * e.fWeight;
        if (!(w > 0.0f))
            continue;
        // The first contribution replaces the identity in out, which would otherwise be mixed into
        // the sum. Weights 0.25 and 0.75 on x = 4 and x = 8 give 1 + 6 = 7.
        if (bFirst)
        {
            for (int c = 0; c < 3; ++c)
            {
                out.afTranslation[c] = L.afTranslation[c] * w;
                out.afScale[c] = L.afScale[c] * w;
            }
            for (int c = 0; c < 4; ++c)
                out.afRotation[c] = L.afRotation[c] * w;
            bFirst = false;
            continue;
        }
        for (int c = 0; c < 3; ++c)
        {
            out.afTranslation[c] += L.afTranslation[c] * w;
            out.afScale[c] += L.afScale[c] * w;
        }
        float d = 0;
        for (int c = 0; c < 4; ++c)
            d += out.afRotation[c] * L.afRotation[c];
        // q and -q are the same rotation. For a negative dot product the source is subtracted, so
        // the blend goes the shorter way round and the two do not cancel out.
        const float wr = d < 0.0f ? -w : w;
        for (int c = 0; c < 4; ++c)
            out.afRotation[c] += L.afRotation[c] * wr;
        // Brought back to unit length after each further source, so with three or more sources
        // their order affects the result.
        NormalizeQuat(out.afRotation);
    }
    out.bDirty = true;
}

bool VellAnimBlender::Update()
{
    float s = 0;
    for (uint32_t i = 0; i < m_uSources; ++i)
        s += m_aEntries[i].fWeight;
    // Scaled to a sum of 1 and stored back: weights 1 and 0.5 become 0.667 and 0.333. With all
    // weights at 0 nothing is divided and the bones come out as default transforms.
    if (m_uSources > 0 && s != 0.0f && s != 1.0f)
        for (uint32_t i = 0; i < m_uSources; ++i)
            m_aEntries[i].fWeight /= s;
    if (m_uSources == 0 || !m_Pose.pSkeleton)
        return true;
    for (size_t b = 0; b < m_aBones.size(); ++b)
        EvaluateBone(m_aBones[b], int32_t(b));
    return true;
}

// ---- clip timing and clip slots

void AnimClipTiming::Init(int32_t nStartTime, int32_t nOffsetMs, int32_t nDurationMs, bool bClampEnd)
{
    nStart = nStartTime;
    nOffset = nOffsetMs;
    nDuration = nDurationMs;
    bClamp = bClampEnd;
    nSpeed = 1000;
}

int32_t AnimClipTiming::LocalTime(int32_t t)
{
    if (nDuration <= 0)
        return 0;
    // Start 5000, offset 200, speed 500 and t = 7000 give 500 x 2000 / 1000 + 200 = 1200; a
    // duration of 1000 loops that to 200 or clamps it to 1000. Looping turns -300 into 700.
    int64_t local = int64_t(nSpeed) * (int64_t(t) - nStart) / 1000 + nOffset;
    if (bClamp)
        local = std::clamp<int64_t>(local, 0, nDuration);
    else
    {
        // A clip played backwards wraps too: it loops like one played forwards.
        local %= nDuration;
        if (local < 0)
            local += nDuration;
    }
    // The clip slots read their sample time, in seconds, through a pointer to this field.
    fTime = float(local) * 0.001f;
    return int32_t(local);
}

void AnimClipTiming::SetSpeed(int32_t nNewSpeed, int32_t t)
{
    if (nNewSpeed == nSpeed)
        return;
    // Taken with the old speed and start, hence before both change, so the clip does not jump: 600
    // ms in at speed 1000, a change to 2000 reads 800 after another 100 ms, not 1400.
    nOffset = LocalTime(t);
    nStart = t;
    nSpeed = nNewSpeed;
}

void AnimClipSlot::EvaluateBone(BoneTransform& out, int32_t nBone)
{
    if (!m_pTimeSource || !m_pClip || nBone < 0 || 3 * int64_t(nBone) >= int64_t(m_pClip->m_uTrackCount))
    {
        out = BoneTransform{};
        return;
    }
    out = m_pClip->SampleBone(nBone, *m_pTimeSource);
}

// ---- channel player

AnimChannelPlayer::AnimChannelPlayer()
{
    (new (m_Record) Kesh::AnimChannel)->Init(-1);
}

void AnimChannelPlayer::Attach(VellAnimBlender& top, int32_t nChannel)
{
    for (AnimClipSlot& s : m_aSlots)
        s.m_pClip = nullptr;
    m_Blender.SetTimeSource(nullptr);
    m_nTopIndex = top.AddSource(&m_Blender, nChannel == 0 ? 1.0f : 0.0f);
}

bool AnimChannelPlayer::SetAnimation(VellAnimBlender& top, const Kesh::AnimChannel& record, const void* pRecordMask,
                                     const AnimBoneMask* pMask, const VellAnim* pClip, int32_t t, int32_t nCrossfade,
                                     bool bRestart, int32_t nSpeedModifier)
{
    const uint16_t uFlags = uint16_t(record.m_nFlags);
    const uint32_t uTop = uint32_t(m_nTopIndex);
    // The mask: a new one, or the same one taken the other way round, counts as a change.
    bool bMaskChanged = false;
    if (pRecordMask && pMask)
    {
        if (!m_bHasMask || ((uFlags ^ m_uFlags) & uint16_t(Kesh::eMaskInverse)) || pRecordMask != m_pRecordMask)
        {
            m_Mask = *pMask;
            m_bHasMask = true;
            bMaskChanged = true;
        }
        // Set even when the mask is unchanged, because stopping the channel takes it off the top
        // blender.
        top.SetMask(uTop, &m_Mask);
    }
    else
    {
        m_bHasMask = false;
        top.SetMask(uTop, nullptr);
    }
    // m_uFlags still holds the previous record's flags here, so this has to run before the new
    // ones are stored.
    const bool bCrossfadeOk = !(uFlags & uint16_t(Kesh::eDontCrossfade)) && !(m_uFlags & uint16_t(Kesh::eDontCrossfadeNext));
    // The pointer comparison also catches a mask that was dropped. A restart of the same state is
    // carried out if crossfading is allowed.
    const bool bRestartNow = bMaskChanged || pRecordMask != m_pRecordMask ||
                             (bRestart && (record.m_nState != m_nState || bCrossfadeOk));
    std::memcpy(m_Record, &record, sizeof m_Record);
    m_pRecordMask = pRecordMask;
    m_nState = pClip ? record.m_nState : int16_t(-1);
    m_uFlags = uFlags;

    if (bRestartNow)
    {
        // A clip still fading out is cut at once, which frees its slot; the current clip can then
        // become the one that fades out.
        if (m_nPrevious != -1)
            m_Blender.SetWeight(uint32_t(m_nPrevious), 0.0f);
        m_nPrevious = -1;
        const int32_t c = m_nCurrent;
        m_nCurrent = -1;
        // Hard cut when there is nothing to fade from or fading is barred. A changed mask cuts
        // too, as one mask covers both slots of the channel.
        if (!bCrossfadeOk || nCrossfade <= 0 || bMaskChanged || c == -1 || record.m_nState == -1)
        {
            if (c != -1)
                m_Blender.SetWeight(uint32_t(c), 0.0f);
            m_nCrossfadeDuration = 0;
        }
        else
        {
            m_nCrossfadeStart = t;
            m_nPrevious = c;
            m_nCrossfadeDuration = nCrossfade;
            m_Blender.SetWeight(uint32_t(c), 1.0f);
        }
    }
    bool bPlaced = true;
    if (pClip)
    {
        const int32_t nPhase = record.GetPhaseAt(t, pClip->m_nDuration, nSpeedModifier);
        if (bRestartNow)
        {
            int32_t f = -1;
            // Takes the slot not in use: with slot 0 fading out, the new clip goes to slot 1.
            if (m_nCurrent == -1 && m_nPrevious == -1)
                f = 0;
            else if (m_nCurrent == -1 || m_nPrevious == -1)
                f = (m_nCurrent == 0 || m_nPrevious == 0) ? 1 : 0;
            if (f == -1)
                bPlaced = false;
            else
            {
                // Slots are added in order, so a slot's number is also its index in m_Blender.
                if (m_Blender.GetSourceCount() == 0)
                    m_Blender.AddSource(&m_aSlots[0], 1.0f);
                if (f == 1 && m_Blender.GetSourceCount() < 2)
                    m_Blender.AddSource(&m_aSlots[1], 0.0f);
                m_nCurrent = f;
                m_aSlots[f].m_pClip = pClip;
                m_aSlots[f].SetTimeSource(&m_aSlots[f].m_Timing.fTime);
                m_Blender.SetWeight(uint32_t(f), 0.0f);
            }
        }
        if (m_nCurrent == -1)
            m_nState = -1;
        else
        {
            // Timing starts afresh even without a restart, so a changed record acts on the running
            // clip. Reversed, a phase of 200 in a 1000 ms clip starts at 800, and Tick negates the
            // speed.
            const bool bBack = uFlags & uint16_t(Kesh::eReverse);
            m_aSlots[m_nCurrent].m_Timing.Init(t, bBack ? pClip->m_nDuration - nPhase : nPhase, pClip->m_nDuration,
                                               (uFlags & uint16_t(Kesh::eNonLooping)) != 0);
        }
    }
    // A channel that stopped is no longer ticked: it must not keep pulling bones with the
    // identity its empty slots give.
    if (m_nState == -1)
    {
        top.SetMask(uTop, nullptr);
        top.SetWeight(uTop, 0.0f);
    }
    return bPlaced;
}

void AnimChannelPlayer::Tick(VellAnimBlender& top, int32_t t, int32_t nSpeedModifier)
{
    if (!IsPlaying())
        return;
    const Kesh::AnimChannel& r = Record(*this);
    float fSpeed = float(nSpeedModifier) * 0.001f * float(r.GetSpeedAt(t));
    if (m_uFlags & uint16_t(Kesh::eReverse))
        fSpeed = -fSpeed;
    // Whole per-mille steps only; a speed out of range stops the clip rather than overflow.
    const int32_t nSpeed = std::isfinite(fSpeed) && std::fabs(fSpeed) < 1e9f ? int32_t(fSpeed) : 0;
    for (int32_t s : {m_nCurrent, m_nPrevious})
        if (s != -1)
            m_aSlots[s].m_Timing.SetSpeed(nSpeed, t);
    top.SetWeight(uint32_t(m_nTopIndex), float(r.GetWeightAt(t)) * 0.01f);
    if (m_nCrossfadeDuration > 0)
    {
        // 100 ms into a 400 ms fade gives weights 0.25 and 0.75. The lower clamp keeps a time
        // before the start from giving a negative weight.
        const int64_t e = std::clamp<int64_t>(int64_t(t) - m_nCrossfadeStart, 0, m_nCrossfadeDuration);
        if (e < m_nCrossfadeDuration)
        {
            const float w = float(e) / float(m_nCrossfadeDuration);
            if (m_nCurrent != -1)
                m_Blender.SetWeight(uint32_t(m_nCurrent), w);
            if (m_nPrevious != -1)
                m_Blender.SetWeight(uint32_t(m_nPrevious), 1.0f - w);
            return;
        }
        // The fade is over: giving up m_nPrevious frees that slot for the next animation.
        m_nCrossfadeDuration = 0;
        if (m_nPrevious != -1)
            m_Blender.SetWeight(uint32_t(m_nPrevious), 0.0f);
        m_nPrevious = -1;
    }
    if (m_nCurrent != -1)
        m_Blender.SetWeight(uint32_t(m_nCurrent), 1.0f);
}

void BlendLookatRotation(const float from[4], const float to[4], float x, float out[4])
{
    if (Kesh::Vars::vell_LookatLerpLinear.m_nValue)
    {
        float d = 0;
        for (int c = 0; c < 4; ++c)
            d += from[c] * to[c];
        const float x2 = d >= 0.0f ? x : -x;
        for (int c = 0; c < 4; ++c)
            out[c] = (1.0f - x) * from[c] + x2 * to[c];
    }
    else
    {
        // An S curve, w = k / (1 + k): x = 0 gives about 0.0025, 0.5 gives 0.5 and 1 gives about
        // 0.9975. ApplyLookAts closes the remaining gap by copying the target at the end.
        const float k = std::exp(12.0f * (x - 0.5f));
        const float w = 1.0f / (1.0f / k + 1.0f);
        for (int c = 0; c < 4; ++c)
            out[c] = from[c] + (to[c] - from[c]) * w;
    }
    NormalizeQuat(out);
}

} // namespace Vell
