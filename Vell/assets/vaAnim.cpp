/*
 * Stores and samples keyframe animation: each bone takes three consecutive tracks (translation,
 * rotation, scale), and a separate root track gives the distance travelled. Persist runs the same
 * field order for reading and writing, and on reading it sizes the tracks before their keys
 * arrive. Sampling goes from SampleBone or Sample into a track, where Locate finds the key
 * interval and fraction and ValueAt blends the two keys. Tracks with fewer than two keys skip that
 * path and return their inline value. BoneTransform carries the result and builds its matrix only
 * when someone asks for it.
 */
#include "Vell/assets/vaAnim.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaVecLanes.h"
#include "Vell/device/reVertexFormats.h"

namespace Vell {

using Tamb::ErrorText;
using Tamb::IPersistStream;
using Tamb::ReturnError;

namespace {

// The fewest bytes a stored track takes: six words, then the inline key of a vector track.
constexpr uint64_t uMinTrackBytes = 6 * 4 + 4 * 4;

// Expects a unit quaternion and does not normalise it. Vectors are rows multiplied from the left:
// a quarter turn about z, q = (0, 0, 0.707, 0.707), gives row 0 = (0, 1, 0), so x turns into y.
Mat4 RotationMatrix(const float* q)
{
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Mat4 m{};
    m.r[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
    m.r[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
    m.r[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
    m.r[3] = {0, 0, 0, 1};
    return m;
}

// The quaternion of a pure rotation (row-vector convention, matching RotationMatrix).
void QuaternionFromRows(const float m[3][3], float* q)
{
    // For a rotation the trace equals 4w² - 1, so a positive trace means |w| is above one half and
    // is a good divisor. Otherwise the largest diagonal entry picks x, y or z, because dividing by
    // a component near zero would magnify rounding errors.
    const float t = m[0][0] + m[1][1] + m[2][2];
    if (t > 0)
    {
        // Here s is 4w. The identity has trace 3, so s = 4 and w = 1.
        const float s = std::sqrt(t + 1) * 2;
        q[3] = s / 4;
        q[0] = (m[1][2] - m[2][1]) / s;
        q[1] = (m[2][0] - m[0][2]) / s;
        q[2] = (m[0][1] - m[1][0]) / s;
    }
    else if (m[0][0] > m[1][1] && m[0][0] > m[2][2])
    {
        // A half turn about x has the diagonal (1, -1, -1): the trace is -1, s = 4 and x = 1,
        // where dividing by w would have meant dividing by zero.
        const float s = std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]) * 2;
        q[0] = s / 4;
        q[3] = (m[1][2] - m[2][1]) / s;
        q[1] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[2][0] + m[0][2]) / s;
    }
    else if (m[1][1] > m[2][2])
    {
        const float s = std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]) * 2;
        q[1] = s / 4;
        q[3] = (m[2][0] - m[0][2]) / s;
        q[0] = (m[0][1] + m[1][0]) / s;
        q[2] = (m[1][2] + m[2][1]) / s;
    }
    else
    {
        // All-zero rows, which SetFromMatrix passes for a zero scale, end up here too with s = 2,
        // so the divisions stay finite.
        const float s = std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]) * 2;
        q[2] = s / 4;
        q[3] = (m[0][1] - m[1][0]) / s;
        q[0] = (m[2][0] + m[0][2]) / s;
        q[1] = (m[1][2] + m[2][1]) / s;
    }
}

} // namespace

// Code that writes the translation, rotation or scale directly must set bDirty, or the old matrix
// is returned. The reference points at the member, so a later rebuild changes what the caller
// holds.
const Mat4& BoneTransform::GetMatrix()
{
    if (bDirty)
    {
        matrix = RotationMatrix(afRotation);
        // Scaling whole rows applies the scale before the rotation, along the bone's own axes.
        for (int i = 0; i < 3; ++i)
            matrix.r[i] = Vec4Scale(matrix.r[i], afScale[i]);
        matrix.r[3] = {afTranslation[0], afTranslation[1], afTranslation[2], 1};
        bDirty = false;
    }
    return matrix;
}

// The scale is the length of row 0 and is used for all three axes, so the parts describe the
// matrix only when its scale is uniform. The given matrix is kept as it is and marked current, so
// GetMatrix returns it without a rebuild.
void BoneTransform::SetFromMatrix(const Mat4& m)
{
    for (int i = 0; i < 3; ++i)
        afTranslation[i] = GetLane(m.r[3], i);
    const float fScale = std::sqrt(m.r[0].x * m.r[0].x + m.r[0].y * m.r[0].y + m.r[0].z * m.r[0].z);
    float rows[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rows[i][j] = fScale != 0 ? GetLane(m.r[i], j) / fScale : 0;
    QuaternionFromRows(rows, afRotation);
    afScale[0] = afScale[1] = afScale[2] = fScale;
    matrix = m;
    bDirty = false;
}

// A key count of zero makes Allocate free the arrays and allocate nothing.
VellAnim::Track::~Track() { Allocate(3, 2, 0); }

// Keeps the rule that the two arrays are owned exactly when m_uKeyCount is 2 or more; the other
// methods choose between arrays and inline key by that count alone. New arrays are uninitialised.
// If memory runs out both pointers are null and the count is below 2, so the track can still be
// sampled and destroyed.
bool VellAnim::Track::Allocate(uint32_t uKind, uint32_t uQuantized, uint32_t uKeyCount)
{
    if (m_uKeyCount >= 2)
    {
        std::free(m_pValues);
        std::free(m_pTimes);
        m_pValues = m_pTimes = nullptr;
        m_uKind = 3;
        m_uQuantized = 2;
        m_uKeyCount = 0;
    }
    if (uKeyCount >= 2)
    {
        // Ten quantized rotation keys take 4 * 2 * 10 = 80 bytes of values and 2 * 10 = 20 bytes
        // of times.
        const size_t uEntry = uQuantized ? 2 : 4;
        m_pValues = std::malloc(size_t(uKind == 1 ? 4 : 3) * uEntry * uKeyCount);
        m_pTimes = std::malloc(uEntry * uKeyCount);
        if (!m_pValues || !m_pTimes)
        {
            std::free(m_pValues);
            std::free(m_pTimes);
            m_pValues = m_pTimes = nullptr;
            return false;
        }
    }
    m_uKind = uKind;
    m_uQuantized = uQuantized;
    m_uKeyCount = uKeyCount;
    // Float keys are stored as real values, so the scales become neutral. For quantized keys the
    // scales are left alone, since Persist has read them before it calls this.
    if (uKeyCount >= 2 && uQuantized == 0)
    {
        m_fValueBias = 0;
        m_fValueScale = 1;
        m_fTimeScale = 1;
    }
    return true;
}

// Valid only with two or more keys; with fewer there is no time array to read.
float VellAnim::Track::KeyTime(uint32_t i) const
{
    if (m_uQuantized)
        return float(static_cast<const uint16_t*>(m_pTimes)[i]) * m_fTimeScale;
    return static_cast<const float*>(m_pTimes)[i];
}

// Unpacks one key as stored value * scale + bias: with scale 0.001 and bias -1, a stored 1500
// becomes 0.5. Lanes the track does not have stay 0.
Vec4 VellAnim::Track::KeyValue(uint32_t i) const
{
    const int32_t n = Components();
    Vec4 v = {0, 0, 0, 0};
    for (int32_t c = 0; c < n; ++c)
    {
        if (m_uQuantized)
            SetLane(v, c, float(static_cast<const uint16_t*>(m_pValues)[i * uint32_t(n) + uint32_t(c)]) * m_fValueScale +
                     m_fValueBias);
        else
            SetLane(v, c, static_cast<const float*>(m_pValues)[i * uint32_t(n) + uint32_t(c)]);
    }
    return v;
}

// The sampling below computes what the kernels (Vec4Lerp, Vec4Dot, Vec4Scale, Vec4Normalize)
// compute, lane by lane in the same order, without a call per step.
Vec4 VellAnim::Track::Sample(float t) const
{
    // A single key holds for all times, so the time is ignored.
    if (m_uKeyCount < 2)
        return {m_afInline[0], m_afInline[1], m_afInline[2], m_afInline[3]};
    uint32_t i;
    float f;
    Locate(t, i, f);
    return ValueAt(i, f);
}

bool VellAnim::Track::SameKeyTimes(const Track& o) const
{
    const uint32_t n = m_uKeyCount;
    // Tracks with fewer than two keys have no interval to share. Quantized and float times are not
    // compared with each other, as their bytes mean different things.
    if (n < 2 || o.m_uKeyCount != n || (m_uQuantized != 0) != (o.m_uQuantized != 0))
        return false;
    const bool bQuantized = m_uQuantized != 0;
    // Equal u16 times are equal seconds only under the same time scale, so its bits must match
    // too.
    if (bQuantized && std::memcmp(&m_fTimeScale, &o.m_fTimeScale, sizeof(float)) != 0)
        return false;
    // Long tracks are searched apart: comparing them would cost more than the search.
    const size_t uBytes = size_t(n) * (bQuantized ? 2 : 4);
    return m_pTimes == o.m_pTimes || (n <= 64 && std::memcmp(m_pTimes, o.m_pTimes, uBytes) == 0);
}

// Binary search for the last key at or before t; key times must ascend. With times 0, 1, 2, 3 and
// t = 1.5 the search probes key 1, then key 2, and stops at 2; the step back gives key 1 and the
// fraction 0.5.
void VellAnim::Track::Locate(float t, uint32_t& uKey, float& fFraction) const
{
    const uint32_t n = m_uKeyCount;
    const bool bQuantized = m_uQuantized != 0;
    const float* pfTimes = static_cast<const float*>(m_pTimes);
    const uint16_t* puTimes = static_cast<const uint16_t*>(m_pTimes);
    const float fTimeScale = m_fTimeScale;
    auto time = [&](uint32_t k) { return bQuantized ? float(puTimes[k]) * fTimeScale : pfTimes[k]; };
    uint32_t lo = 0, hi = n - 1, i = hi / 2;
    // Keys below lo are at or before t and keys above hi are after it. Both candidate bounds are
    // clamped to the current range, so the unsigned i - 1 cannot wrap and i + 1 cannot pass hi.
    while (hi != lo)
    {
        // Both sides computed and one kept: the comparison is as good as random.
        const bool bBefore = t < time(i);
        const uint32_t hiIfBefore = i > lo ? i - 1 : lo, loIfAfter = hi < i + 1 ? hi : i + 1;
        hi = bBefore ? hiIfBefore : hi;
        lo = bBefore ? lo : loIfAfter;
        i = (hi + lo) / 2;
    }
    // The search can stop on the first key after t, and one step back is then enough. Key 0 has
    // nothing before it and is kept.
    if (i > 0 && t < time(i))
        --i;
    // The last key has no successor, so the fraction stays 0 and the final value holds. Before the
    // first key the fraction is negative: with keys at 1 and 2, t = 0.5 gives -0.5.
    float f = 0;
    if (i + 1 < n)
        f = (t - time(i)) / (time(i + 1) - time(i));
    uKey = i;
    fFraction = f;
}

Vec4 VellAnim::Track::ValueAt(uint32_t i, float f) const
{
    const uint32_t n = m_uKeyCount;
    const bool bQuantized = m_uQuantized != 0;
    // For the last key the partner wraps to key 0 just to keep the read inside the array; Locate
    // gives a fraction of 0 there, so it has no weight.
    const uint32_t j = i + 1 < n ? i + 1 : 0;
    const bool bRotation = m_uKind == 1;
    const uint32_t c = bRotation ? 4 : 3;
    // Four lanes in registers: lane by lane the same operations as the kernels.
    using lanes::Lanes;
    Lanes a, b;
    if (bQuantized)
    {
        const uint16_t* p = static_cast<const uint16_t*>(m_pValues);
        const Lanes ua = {float(p[i * c]), float(p[i * c + 1]), float(p[i * c + 2]), bRotation ? float(p[i * c + 3]) : 0.0f};
        const Lanes ub = {float(p[j * c]), float(p[j * c + 1]), float(p[j * c + 2]), bRotation ? float(p[j * c + 3]) : 0.0f};
        a = ua * m_fValueScale + m_fValueBias;
        b = ub * m_fValueScale + m_fValueBias;
        // The bias was added to all four lanes, so the unused one must be cleared again.
        if (!bRotation)
            a[3] = b[3] = 0.0f;
    }
    else
    {
        const float* p = static_cast<const float*>(m_pValues);
        a = Lanes{p[i * c], p[i * c + 1], p[i * c + 2], bRotation ? p[i * c + 3] : 0.0f};
        b = Lanes{p[j * c], p[j * c + 1], p[j * c + 2], bRotation ? p[j * c + 3] : 0.0f};
    }
    if (!bRotation)
    {
        const Lanes q = a + (b - a) * f;
        return {q[0], q[1], q[2], q[3]};
    }
    const Lanes ab = a * b;
    const float d = ab[0] + ab[1] + ab[2] + ab[3];
    // q and -q are the same rotation; flipping one when the dot product is negative makes the
    // blend take the shorter arc.
    if (d < 0)
        a = a * -1.0f;
    Lanes q;
    // A dot product above 0.7 means the rotations differ by less than about 91 degrees, where a
    // straight blend followed by normalising is close enough to a slerp and cheaper.
    if (std::fabs(d) > 0.7f)
        q = a + (b - a) * f;
    else
    {
        // Vec4Slerp's own lanes, inline; a already faces b, so its sign step keeps it.
        q = lanes::SlerpLanes(a, b, f);
    }
    const Lanes qq = q * q;
    const float fSq = qq[0] + qq[1] + qq[2] + qq[3];
    // Scaling by 1 / infinity would turn an infinite lane into NaN, so an overflowed length
    // returns zeros.
    if (std::isinf(fSq))
        return {0, 0, 0, 0};
    // A straight blend cuts inside the unit sphere: halfway between keys with a dot product of 0.7
    // the length is only about 0.92.
    q = q * (1.0f / std::sqrt(fSq));
    return {q[0], q[1], q[2], q[3]};
}

ErrorText VellAnim::Track::Persist(IPersistStream* s)
{
    const bool bWriting = s->IsWriting();
    // Locals take the stored values because Allocate still needs the old m_uKeyCount to know
    // whether there are arrays to free.
    uint32_t uKind = m_uKind, uQuantized = m_uQuantized, uKeys = m_uKeyCount;
    ErrorText err = nullptr;
    if ((err = s->PersistUInt32(&uKind)) || (err = s->PersistUInt32(&uQuantized)) || (err = s->PersistUInt32(&uKeys)) ||
        (err = s->PersistFloat(&m_fValueBias)) || (err = s->PersistFloat(&m_fValueScale)) ||
        (err = s->PersistFloat(&m_fTimeScale)))
        return err;
    // Version 0 streams do not hold this byte, and reading one leaves the member as it was.
    if (s->version != 0 && (err = s->PersistUInt8(&m_uTrackByte)))
        return err;
    const uint32_t uComponents = uKind == 1 ? 4 : 3;
    if (!bWriting)
    {
        // Checked before allocating, so a damaged count cannot ask for more memory than the stream
        // could fill. One hundred quantized rotation keys need 100 * (1 + 4) * 2 = 1000 bytes;
        // 64-bit arithmetic keeps large counts from wrapping.
        const uint64_t uBlock = uKeys >= 2 ? uint64_t(uKeys) * (1 + uComponents) * (uQuantized ? 2 : 4) : 0;
        if (s->CheckReadable(uBlock))
            return ReturnError(Tamb::errPersistError, "%u keys exceed the stream", uKeys);
        if (!Allocate(uKind, uQuantized, uKeys))
            return ReturnError(Tamb::errPersistError, "no memory for %u keys", uKeys);
    }
    // The inline key is in the stream even when the count is 0.
    if (uKeys < 2)
    {
        if ((err = s->PersistFloat(&m_fInlineTime)))
            return err;
        for (uint32_t c = 0; c < uComponents; ++c)
            if ((err = s->PersistFloat(&m_afInline[c])))
                return err;
        return nullptr;
    }
    // Interleaved keys: time, then the components.
    for (uint32_t k = 0; k < uKeys; ++k)
    {
        if (uQuantized)
        {
            if ((err = s->PersistUInt16(&static_cast<uint16_t*>(m_pTimes)[k])))
                return err;
            for (uint32_t c = 0; c < uComponents; ++c)
                if ((err = s->PersistUInt16(&static_cast<uint16_t*>(m_pValues)[k * uComponents + c])))
                    return err;
        }
        else
        {
            if ((err = s->PersistFloat(&static_cast<float*>(m_pTimes)[k])))
                return err;
            for (uint32_t c = 0; c < uComponents; ++c)
                if ((err = s->PersistFloat(&static_cast<float*>(m_pValues)[k * uComponents + c])))
                    return err;
        }
    }
    return nullptr;
}

VellAnim::~VellAnim() { delete[] m_pTracks; }

// Existing tracks are destroyed even if the new allocation fails; the count is then 0, matching
// the null array.
bool VellAnim::SetTrackCount(uint32_t uCount)
{
    delete[] m_pTracks;
    m_pTracks = nullptr;
    m_uTrackCount = 0;
    if (uCount)
    {
        m_pTracks = new (std::nothrow) Track[uCount];
        if (!m_pTracks)
            return false;
    }
    m_uTrackCount = uCount;
    return true;
}

bool VellAnim::IsCompatible(IMesh* pOther) { return pOther && pOther->GetFormatVersion() == 60; }

ErrorText VellAnim::Persist(IPersistStream* s)
{
    const bool bWriting = s->IsWriting();
    ErrorText err = nullptr;
    if ((err = Tamb::PersistString(s, m_sName)) || (err = s->PersistInt32(&m_nDuration)) ||
        (err = Tamb::PersistString(s, m_sSecondName)) || (err = s->PersistInt32(&m_nWordC)))
        return err;
    BoneTransform& r = m_RootTransform;
    float* aRoot[10] = {&r.afTranslation[0], &r.afTranslation[1], &r.afTranslation[2], &r.afRotation[0],
                        &r.afRotation[1],    &r.afRotation[2],    &r.afRotation[3],    &r.afScale[0],
                        &r.afScale[1],       &r.afScale[2]};
    for (float* p : aRoot)
        if ((err = s->PersistFloat(p)))
            return err;
    // The matrix is not part of the stream and must be rebuilt from the parts just read.
    r.bDirty = true;
    uint32_t uTracks = m_uTrackCount;
    if ((err = s->PersistUInt32(&uTracks)))
        return err;
    if ((err = PersistSkeletonId(s, m_uSkeletonId)))
        return err;
    if (!bWriting)
    {
        // Each track takes at least 40 bytes, so 1000 tracks need 40000 bytes left in the stream
        // before the array is made.
        if (s->CheckReadable(uint64_t(uTracks) * uMinTrackBytes))
            return ReturnError(Tamb::errPersistError, "%u tracks exceed the stream", uTracks);
        if (!SetTrackCount(uTracks))
            return ReturnError(Tamb::errPersistError, "no memory for %u tracks", uTracks);
    }
    for (uint32_t i = 0; i < m_uTrackCount; ++i)
        if ((err = m_pTracks[i].Persist(s)))
            return err;
    return m_RootTrack.Persist(s);
}

bool VellAnim::Load(Tamb::BlockPtr block, const char* szPath)
{
    m_sSecondName = szPath ? szPath : "";
    Tamb::PersistStreamPtr stream;
    if (Tamb::OpenPersistRead(stream, block, uAnimClassID, true))
        return false;
    return Persist(stream.Get()) == nullptr;
}

void VellAnim::Sample(int32_t nTimeMs, int32_t aOut[3])
{
    aOut[0] = aOut[1] = aOut[2] = 0;
    // Without root keys the clip does not move the object, and the offset stays zero.
    if (m_RootTrack.m_uKeyCount == 0)
        return;
    const Vec4 v = m_RootTrack.Sample(float(nTimeMs) * 0.001f);
    // One track unit is 100 world units. The 0.1 lifts products that rounding left just short of a
    // whole number: 28.99999 becomes about 29.1 and truncates to 29 instead of 28.
    for (int i = 0; i < 3; ++i)
        aOut[i] = int32_t(uint32_t(static_cast<uint64_t>(TruncateToInt64(GetLane(v, i) * 100.0f + 0.1f))));
}

// Flattened: the key search and the three values are one piece of code per bone.
[[gnu::flatten]] BoneTransform VellAnim::SampleBone(int32_t nBone, float fTime) const
{
    if (nBone < 0)
        return BoneTransform{};
    // Bone 5 uses tracks 15, 16 and 17. The 64-bit product cannot wrap for large bone numbers.
    const uint64_t uFirst = uint64_t(nBone) * 3;
    // All three tracks must exist; a count that is not a multiple of 3 leaves the last bone out.
    if (uFirst + 2 >= m_uTrackCount)
        return BoneTransform{};
    // The three tracks usually share their key times: then the interval is found once.
    const Track* p = m_pTracks + uFirst;
    Vec4 tr, rot, sc;
    if (p[0].SameKeyTimes(p[1]) && p[0].SameKeyTimes(p[2]))
    {
        uint32_t i;
        float f;
        p[0].Locate(fTime, i, f);
        tr = p[0].ValueAt(i, f), rot = p[1].ValueAt(i, f), sc = p[2].ValueAt(i, f);
    }
    else
        tr = p[0].Sample(fTime), rot = p[1].Sample(fTime), sc = p[2].Sample(fTime);
    // Built whole from its parts: a default transform overwritten would be cleared first with a
    // string instruction, slow to start for a struct this size.
    return BoneTransform{{tr.x, tr.y, tr.z}, {rot.x, rot.y, rot.z, rot.w}, {sc.x, sc.y, sc.z}, Mat4{}, true};
}

// The clip is not const because Persist works through the same pointers in both directions and
// also marks the root matrix dirty.
ErrorText WriteAnimFile(VellAnim& anim, Tamb::BlockPtr block, uint32_t uVersion)
{
    Tamb::PersistStreamPtr stream;
    if (ErrorText err = Tamb::OpenPersistWrite(stream, block, uAnimClassID, uVersion))
        return err;
    return anim.Persist(stream.Get());
}

} // namespace Vell
