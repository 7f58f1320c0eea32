/*
 * Turns samples of several formats and rates into interleaved floats, shapes them with a low-pass
 * and gain ramps, and adds them to a destination through a matrix of levels. The converter decodes
 * each block into one plane per channel behind a short history, then interpolates with weights
 * from a table shared by converters of the same ratio; equal rates are only decoded. Position,
 * history, filter state and ramps carry over between calls, so the blocks of a stream must come in
 * order. Wide loops take whole groups of frames and narrower ones finish from the same state.
 */
#include "platform/audio/plAudioDsp.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>

namespace Plat::Audio::Dsp {

namespace {

// Finite values bounded to +-64, the rest 0 (x - x is 0 only for a finite x).
inline float Bounded(float f)
{
    return f - f == 0.0f ? std::min(std::max(f, -64.0f), 64.0f) : 0.0f;
}

} // namespace

// ---- converter --------------------------------------------------------------------------------

namespace {

// Bounds the outputs in a period and so the size of a table: at 4096 it has 4104 entries, whose
// four weights are stored twice, about 131 KB.
constexpr uint32_t kMaxPhases = 4096;

// Samples to floats: nCount samples kStride apart into consecutive floats.
template <int kStride>
void DecodeRun(SampleKind kind, const uint8_t* p, size_t nStride, size_t nCount, float* d)
{
    // The stride counts samples, not bytes. A positive kStride fixes it at compile time for
    // samples in a row; 0 takes nStride, the channel count when splitting frames.
    const size_t k = kStride > 0 ? size_t(kStride) : nStride;
    switch (kind)
    {
    case SampleKind::U8:
        // 128 is silence: 0 becomes -1, 128 becomes 0 and 255 becomes 0.9921875.
        for (size_t i = 0; i < nCount; ++i)
            d[i] = (float(p[i * k]) - 128.0f) * (1.0f / 128.0f);
        break;
    case SampleKind::S16:
        for (size_t i = 0; i < nCount; ++i)
        {
            int16_t v;
            // Copying the bytes allows input at any alignment.
            std::memcpy(&v, p + i * k * 2, 2);
            d[i] = float(v) * (1.0f / 32768.0f);
        }
        break;
    case SampleKind::S24:
        for (size_t i = 0; i < nCount; ++i)
        {
            const uint8_t* s = p + i * k * 3;
            // The three bytes fill the top of the word so that the shift back down brings the sign
            // along: FF FF FF becomes -1, not 16777215.
            const int32_t v = int32_t(uint32_t(s[0]) << 8 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 24) >> 8;
            d[i] = float(v) * (1.0f / 8388608.0f);
        }
        break;
    case SampleKind::S32:
        for (size_t i = 0; i < nCount; ++i)
        {
            int32_t v;
            std::memcpy(&v, p + i * k * 4, 4);
            // A float has 24 bits of precision, so the largest inputs round up to 2^31 and come
            // out as exactly 1.
            d[i] = float(v) * (1.0f / 2147483648.0f);
        }
        break;
    case SampleKind::F32:
        for (size_t i = 0; i < nCount; ++i)
        {
            float v;
            std::memcpy(&v, p + i * k * 4, 4);
            // Only float input needs bounding, as the integer kinds cannot leave -1 to 1 after
            // scaling.
            d[i] = Bounded(v);
        }
        break;
    }
}

// 16-bit samples to floats, eight at a time; returns how many it did.
size_t DecodeS16(const uint8_t* p, size_t nCount, float* d)
{
    const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
    size_t i = 0;
    for (; i + 8 <= nCount; i += 8)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 2));
        // Each sample twice in a 32-bit lane, shifted down with its sign.
        _mm_storeu_ps(d + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16)), k));
        _mm_storeu_ps(d + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16)), k));
    }
    return i;
}

// 16-bit stereo frames to two planes, four at a time.
size_t DecodeS16Pair(const uint8_t* p, size_t nFrames, float* d0, float* d1)
{
    const __m128 k = _mm_set1_ps(1.0f / 32768.0f);
    size_t i = 0;
    for (; i + 4 <= nFrames; i += 4)
    {
        // The first of each pair in the low half of a lane, the second in the high.
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 4));
        // Shifting up and back down extends the sign of the low half: a lane of 0x0002FFFF gives
        // -1 here and 2 in the line below.
        _mm_storeu_ps(d0 + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(_mm_slli_epi32(x, 16), 16)), k));
        _mm_storeu_ps(d1 + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(x, 16)), k));
    }
    return i;
}

// Four lanes of what Bounded does. The mask is applied last, so whatever min and max made of a NaN
// or an infinity is wiped to 0.
inline __m128 Bound4(__m128 v)
{
    const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps());
    return _mm_and_ps(finite, _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-64.0f)), _mm_set1_ps(64.0f)));
}

// Does whole groups of four and returns how many samples that was; Decode handles the up to three
// left.
size_t DecodeF32(const uint8_t* p, size_t nCount, float* d)
{
    size_t i = 0;
    for (; i + 4 <= nCount; i += 4)
        _mm_storeu_ps(d + i, Bound4(_mm_loadu_ps(reinterpret_cast<const float*>(p) + i)));
    return i;
}

size_t DecodeF32Pair(const uint8_t* p, size_t nFrames, float* d0, float* d1)
{
    size_t i = 0;
    for (; i + 4 <= nFrames; i += 4)
    {
        const float* f = reinterpret_cast<const float*>(p) + i * 2;
        const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4);
        // 0x88 picks lanes 0 and 2 of both loads, the first channel's four samples; 0xDD picks
        // lanes 1 and 3, the second's.
        _mm_storeu_ps(d0 + i, Bound4(_mm_shuffle_ps(a, b, 0x88)));
        _mm_storeu_ps(d1 + i, Bound4(_mm_shuffle_ps(a, b, 0xDD)));
    }
    return i;
}

size_t BytesOf(SampleKind kind)
{
    switch (kind)
    {
    case SampleKind::U8: return 1;
    case SampleKind::S16: return 2;
    case SampleKind::S24: return 3;
    default: return 4;
    }
}

// nCount samples in a row (interleaved frames stay interleaved).
void Decode(SampleKind kind, const uint8_t* p, size_t nCount, float* d)
{
    if (nCount == 0)
        return;
    // Kinds without a wide version start at 0 and go through DecodeRun entirely. Of 19 S16 samples
    // the wide loop does 16, and the last three start at byte 32.
    const size_t i = kind == SampleKind::S16 ? DecodeS16(p, nCount, d) : kind == SampleKind::F32 ? DecodeF32(p, nCount, d) : 0;
    if (i < nCount)
        DecodeRun<1>(kind, p + i * BytesOf(kind), 1, nCount - i, d + i);
}

// nFrames frames of nChannels into one plane per channel.
void DecodePlanes(SampleKind kind, const uint8_t* p, size_t nFrames, int nChannels, float* const* apPlane)
{
    if (nFrames == 0)
        return;
    if (nChannels == 1)
    {
        Decode(kind, p, nFrames, apPlane[0]);
        return;
    }
    const size_t nBytes = BytesOf(kind);
    size_t i = 0;
    if (nChannels == 2)
        i = kind == SampleKind::S16   ? DecodeS16Pair(p, nFrames, apPlane[0], apPlane[1])
            : kind == SampleKind::F32 ? DecodeF32Pair(p, nFrames, apPlane[0], apPlane[1])
                                      : 0;
    // Each channel starts at its own sample of frame i and steps a whole frame at a time. With six
    // S16 stereo frames, four are done already and the second channel goes on at byte (4 * 2 + 1)
    // * 2 = 18.
    for (int c = 0; c < nChannels && i < nFrames; ++c)
        DecodeRun<0>(kind, p + (i * size_t(nChannels) + size_t(c)) * nBytes, size_t(nChannels), nFrames - i,
                     apPlane[c] + i);
}

// The closest ratio of integers with a denominator of at most kMaxPhases (continued fractions).
void Approximate(uint64_t a, uint64_t b, uint32_t& rNum, uint32_t& rDen)
{
    // p1 / q1 is the latest convergent and p0 / q0 the one before. For 44100 / 48001 they run 0/1,
    // 1/1, 11/12, 34/37 and on to 3301/3593; the next denominator is 48001, past the limit, so
    // 3301/3593 stays.
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    while (b != 0)
    {
        const uint64_t t = a / b;
        const uint64_t p2 = t * p1 + p0, q2 = t * q1 + q0;
        if (q2 > kMaxPhases)
            break;
        p0 = p1, q0 = q1, p1 = p2, q1 = q2;
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    rNum = uint32_t(p1);
    rDen = uint32_t(q1);
}

} // namespace

// For output k of a period (position k * step / den past the period's start): its frame
// (aQ[k]), the Hermite weights of the four frames around it (afW[4k..], and weight d alone at
// afRows[d * nRow + k]), and for each phase r the output that has it (aSeq[r]). Eight entries
// past the period continue into the next.
struct PhaseTable
{
    // Source frames and outputs in one period, without a common factor: 44100 to 48000 Hz gives
    // 147 and 160.
    uint32_t uStep = 1, uDen = 1;
    size_t nRow = 0;
    std::vector<int32_t> aQ;
    std::vector<float> afW, afRows;
    std::vector<uint32_t> aSeq;
};

namespace {

std::shared_ptr<const PhaseTable> TableFor(uint32_t uStep, uint32_t uDen)
{
    static std::mutex s_Mutex;
    static std::vector<std::shared_ptr<const PhaseTable>> s_Tables;
    // The lock is held while a table is built, so two converters asking for the same new ratio end
    // up sharing one. The list keeps its own reference, so a table outlives the converters that
    // use it.
    std::lock_guard<std::mutex> lock(s_Mutex);
    for (const auto& t : s_Tables)
        if (t->uStep == uStep && t->uDen == uDen)
            return t;
    auto t = std::make_shared<PhaseTable>();
    t->uStep = uStep;
    t->uDen = uDen;
    // The wide loops read eight entries from any k below uDen, up to index uDen + 6, without
    // wrapping inside a load.
    t->nRow = size_t(uDen) + 8;
    t->aQ.resize(t->nRow);
    t->afW.resize(4 * t->nRow);
    t->afRows.resize(4 * t->nRow);
    t->aSeq.resize(uDen);
    for (uint32_t k = 0; k < t->nRow; ++k)
    {
        // With step 147 and den 160, output 2 is at 294 / 160: frame 1, phase 134, so aQ[2] is 1
        // and aSeq[134] is 2.
        const uint64_t uPos = uint64_t(k) * uStep;
        t->aQ[k] = int32_t(uPos / uDen);
        const uint32_t r = uint32_t(uPos % uDen);
        // As step and den share no factor, a period meets each phase exactly once and fills aSeq
        // completely; the extra entries would only overwrite phases with a k outside the period.
        if (k < uDen)
            t->aSeq[r] = k;
        const double x = double(r) / double(uDen);
        const double x2 = x * x, x3 = x2 * x;
        float* w = &t->afW[4 * size_t(k)];
        // The weights sum to 1. At x = 0 they are 0, 1, 0, 0, so an output on a frame returns that
        // frame; at x = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
        w[0] = float(-0.5 * x3 + x2 - 0.5 * x);
        w[1] = float(1.5 * x3 - 2.5 * x2 + 1.0);
        w[2] = float(-1.5 * x3 + 2.0 * x2 + 0.5 * x);
        w[3] = float(0.5 * x3 - 0.5 * x2);
        // The second layout lets ResampleAvx2 load one weight for eight outputs at once, while the
        // four-wide loop wants one output's four weights together.
        for (int d = 0; d < 4; ++d)
            t->afRows[size_t(d) * t->nRow + k] = w[d];
    }
    s_Tables.push_back(t);
    return t;
}

// The sums of the four lanes of each of four vectors.
inline __m128 Sums(__m128 p0, __m128 p1, __m128 p2, __m128 p3)
{
    // t0 holds lanes 0 + 2 of p0 and p1, then lanes 1 + 3 of both; t1 is the same for p2 and p3.
    // Adding the low halves to the high ones completes all four sums.
    const __m128 t0 = _mm_add_ps(_mm_unpacklo_ps(p0, p1), _mm_unpackhi_ps(p0, p1));
    const __m128 t1 = _mm_add_ps(_mm_unpacklo_ps(p2, p3), _mm_unpackhi_ps(p2, p3));
    return _mm_add_ps(_mm_movelh_ps(t0, t1), _mm_movehl_ps(t1, t0));
}

// Frames rel + d of the sixteen in lo and hi.
__attribute__((target("avx2,fma"))) inline __m256 Frames(__m256 lo, __m256 hi, __m256i rel, int d)
{
    // The permute uses only the low three bits of an index, so index 9 picks lane 1 from both
    // halves, and the comparison with 7 then selects the one from hi.
    const __m256i o = _mm256_add_epi32(rel, _mm256_set1_epi32(d));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, o), _mm256_permutevar8x32_ps(hi, o),
                            _mm256_castsi256_ps(_mm256_cmpgt_epi32(o, _mm256_set1_epi32(7))));
}

// Eight outputs at a time (mono or stereo) while eight of them span at most 16 frames: the
// frames come from two loads, each output's four by permutes. Returns how many it wrote.
__attribute__((target("avx2,fma"))) size_t ResampleAvx2(const PhaseTable& t, const float* const* apPlane, int nCh,
                                                        uint32_t& k, int64_t& nBase, size_t nOut, float* pOut)
{
    const int32_t* aQ = t.aQ.data();
    const float* aRows = t.afRows.data();
    const size_t nRow = t.nRow;
    size_t j = 0;
    for (; j + 8 <= nOut; j += 8)
    {
        const int32_t q0 = aQ[k];
        // The last output also reads 3 frames past its first, so a span of 12 reaches index 15,
        // the end of the second load. At a ratio of 2 eight outputs span 14, and the rest is left
        // to the four-wide loop.
        if (aQ[k + 7] - q0 > 12)
            break;
        const __m256i rel = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(aQ + k)),
                                             _mm256_set1_epi32(q0));
        // The first of an output's four frames lies one before its position, hence the - 1; the
        // history ensures that there is one.
        const size_t nFrom = size_t(nBase + q0 - 1);
        const __m256 w0 = _mm256_loadu_ps(aRows + k), w1 = _mm256_loadu_ps(aRows + nRow + k),
                     w2 = _mm256_loadu_ps(aRows + 2 * nRow + k), w3 = _mm256_loadu_ps(aRows + 3 * nRow + k);
        __m256 aOut[2];
        // A span of 4 plus the 3 frames after reaches index 7, so one load and plain permutes
        // suffice.
        if (aQ[k + 7] - q0 <= 4)
        {
            // Upsampling by about two or more: all the frames are in the first load.
            const __m256i o1 = _mm256_add_epi32(rel, _mm256_set1_epi32(1)),
                          o2 = _mm256_add_epi32(rel, _mm256_set1_epi32(2)),
                          o3 = _mm256_add_epi32(rel, _mm256_set1_epi32(3));
            for (int c = 0; c < nCh; ++c)
            {
                const __m256 lo = _mm256_loadu_ps(apPlane[c] + nFrom);
                aOut[c] = _mm256_fmadd_ps(
                    _mm256_permutevar8x32_ps(lo, rel), w0,
                    _mm256_fmadd_ps(_mm256_permutevar8x32_ps(lo, o1), w1,
                                    _mm256_fmadd_ps(_mm256_permutevar8x32_ps(lo, o2), w2,
                                                    _mm256_mul_ps(_mm256_permutevar8x32_ps(lo, o3), w3))));
            }
        }
        else
            for (int c = 0; c < nCh; ++c)
            {
                const __m256 lo = _mm256_loadu_ps(apPlane[c] + nFrom), hi = _mm256_loadu_ps(apPlane[c] + nFrom + 8);
                aOut[c] = _mm256_fmadd_ps(
                    Frames(lo, hi, rel, 0), w0,
                    _mm256_fmadd_ps(Frames(lo, hi, rel, 1), w1,
                                    _mm256_fmadd_ps(Frames(lo, hi, rel, 2), w2, _mm256_mul_ps(Frames(lo, hi, rel, 3), w3))));
            }
        if (nCh == 1)
            _mm256_storeu_ps(pOut + j, aOut[0]);
        else
        {
            // Unpacking works within each 128-bit half: a holds stereo outputs 0, 1, 4, 5 and b
            // holds 2, 3, 6, 7. The two permutes below put them back in order.
            const __m256 a = _mm256_unpacklo_ps(aOut[0], aOut[1]), b = _mm256_unpackhi_ps(aOut[0], aOut[1]);
            _mm256_storeu_ps(pOut + j * 2, _mm256_permute2f128_ps(a, b, 0x20));
            _mm256_storeu_ps(pOut + j * 2 + 8, _mm256_permute2f128_ps(a, b, 0x31));
        }
        // A loop, not one subtraction, because a period can be shorter than eight outputs: with a
        // den of 3, k = 8 passes two periods and ends at 2.
        for (k += 8; k >= t.uDen; k -= t.uDen)
            nBase += t.uStep;
    }
    return j;
}

// Tested once at start-up. The functions built for AVX2 and FMA may run only when this is true, as
// their instructions fault on other processors.
const bool s_bAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

// The low-pass eight frames at a time; returns how many it did.
__attribute__((target("avx2,fma"))) int FilterMonoAvx2(const Shaper::Block& b, float& rLow, float& rBand, float* p,
                                                       int nFrames)
{
    const __m256 p0 = _mm256_loadu_ps(b.afP0), p1 = _mm256_loadu_ps(b.afP1), u0 = _mm256_loadu_ps(b.afU0),
                 u1 = _mm256_loadu_ps(b.afU1);
    __m256 t[7];
    // Seven columns serve eight inputs: an input first changes band, which reaches the output one
    // frame later, so the eighth only affects the state after the block.
    for (int j = 0; j < 7; ++j)
        t[j] = _mm256_loadu_ps(b.afT[j]);
    float low = rLow, band = rBand;
    int f = 0;
    for (; f + 8 <= nFrames; f += 8)
    {
        const __m256 x = _mm256_loadu_ps(p + f);
        // Four sums side by side rather than one chain of nine.
        __m256 ya = _mm256_fmadd_ps(t[0], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(0)),
                                    _mm256_mul_ps(p0, _mm256_set1_ps(low)));
        __m256 yb = _mm256_fmadd_ps(t[1], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(1)),
                                    _mm256_mul_ps(p1, _mm256_set1_ps(band)));
        __m256 yc = _mm256_mul_ps(t[2], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(2)));
        const __m256 yd = _mm256_mul_ps(t[3], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(3)));
        ya = _mm256_fmadd_ps(t[4], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(4)), ya);
        yb = _mm256_fmadd_ps(t[5], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(5)), yb);
        yc = _mm256_fmadd_ps(t[6], _mm256_permutevar8x32_ps(x, _mm256_set1_epi32(6)), yc);
        // The block is overwritten in place; the state update below still works from the inputs
        // held in x.
        _mm256_storeu_ps(p + f, _mm256_add_ps(_mm256_add_ps(ya, yb), _mm256_add_ps(yc, yd)));
        // [u0.x, u1.x]: pairwise sums, the two halves added, then the last pair.
        const __m256 h = _mm256_hadd_ps(_mm256_mul_ps(u0, x), _mm256_mul_ps(u1, x));
        const __m128 s = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        const __m128 d = _mm_hadd_ps(s, s);
        const float d0 = _mm_cvtss_f32(d), d1 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, 0x55));
        // Both new values come from the old pair, so the new low waits in nl until band has been
        // calculated.
        const float nl = b.afA[0] * low + b.afA[1] * band + d0;
        band = b.afA[2] * low + b.afA[3] * band + d1;
        low = nl;
    }
    rLow = low;
    rBand = band;
    return f;
}

} // namespace

// Growing replaces the block: earlier contents are lost, earlier pointers dangle, and the new
// floats are uninitialised. A smaller size keeps the memory, so repeated blocks of similar size do
// not allocate.
float* FloatBuffer::Resize(size_t n)
{
    if (n > m_nCapacity)
    {
        m_p.reset(new float[n]);
        m_nCapacity = n;
    }
    m_nSize = n;
    return m_p.get();
}

void Converter::Init(int nChannels, SampleKind kind, uint32_t uSrcRate, uint32_t uDstRate)
{
    m_nChannels = std::clamp(nChannels, 1, 8);
    m_Kind = kind;
    const uint32_t uSrc = std::max(uSrcRate, 1u), uDst = std::max(uDstRate, 1u);
    // 44100 and 48000 share 300, which leaves a step of 147 and a den of 160. Rates of 0 have been
    // raised to 1, so neither division is by zero.
    const uint32_t g = std::gcd(uSrc, uDst);
    m_uStep = uSrc / g;
    m_uDen = uDst / g;
    // Reached only when the reduced ratio still needs too many phases. The speed is then very
    // slightly off, as with 3301/3593 in place of 44100/48001.
    if (m_uDen > kMaxPhases)
        Approximate(uSrc, uDst, m_uStep, m_uDen);
    // A null table marks equal rates, and Convert then skips all resampling.
    m_pTable = m_uStep == m_uDen ? nullptr : TableFor(m_uStep, m_uDen);
    m_Work.clear();
    // A stride of 0 says that there are no planes yet. It has to be set before Reset, which would
    // otherwise write into the work buffer just cleared.
    m_nStride = 0;
    Reset();
}

void Converter::Reset()
{
    // One silent frame before the stream's first, which the first output sits on exactly.
    m_nHistory = 1;
    // Positions count from the start of the planes: index 0 is the silent frame, which the first
    // output reads as its predecessor, and 1 the stream's first frame.
    m_uPosInt = 1;
    m_uPosNum = 0;
    m_nDiscard = 0;
    // Planes from an earlier stream still hold its samples, so the silent frame is written; newly
    // allocated planes are zero already.
    for (int c = 0; c < m_nChannels && m_nStride > 0; ++c)
        Plane(c)[0] = 0.0f;
}

size_t Converter::BytesPerSample() const
{
    return BytesOf(m_Kind);
}

// Writes interleaved floats to rOut and returns the number of frames, which can be 0 when too few
// have arrived. At different rates bEnd flushes the last frames against silence and makes ready
// for a new stream.
size_t Converter::Convert(const uint8_t* pData, size_t nFrames, bool bEnd, FloatBuffer& rOut)
{
    const int nCh = m_nChannels;
    const size_t nBytes = BytesPerSample();
    if (!m_pTable)
    {
        // Interleaved in, interleaved out.
        Decode(m_Kind, pData, nFrames * size_t(nCh), rOut.Resize(nFrames * size_t(nCh)));
        return nFrames;
    }
    // Frames that an earlier call's last step went past.
    const size_t nSkip = std::min(m_nDiscard, nFrames);
    m_nDiscard -= nSkip;
    if (nSkip)
        pData += nSkip * size_t(nCh) * nBytes;
    nFrames -= nSkip;

    // Room for the history, these frames and the silence after an end.
    const size_t nNeed = m_nHistory + nFrames + 4;
    if (nNeed > m_nStride)
    {
        // Sixteen floats more than the planes: the eight-wide way loads past the last one.
        const size_t nStride = std::max(nNeed, m_nStride * 2);
        std::vector<float> work(nStride * size_t(nCh) + 16, 0.0f);
        // Only the history has to survive the move. On the first call there is no old plane to
        // copy, and the zero fill supplies the silent frame.
        for (int c = 0; c < nCh && m_nStride > 0; ++c)
            std::memcpy(work.data() + size_t(c) * nStride, Plane(c), sizeof(float) * m_nHistory);
        // Swapped only after the copy, and the stride set after that, because Plane finds the old
        // history through both.
        m_Work.swap(work);
        m_nStride = nStride;
    }
    float* apPlane[8];
    // New frames go directly behind the history, so interpolation crosses the seam between calls
    // like any other place.
    for (int c = 0; c < nCh; ++c)
        apPlane[c] = Plane(c) + m_nHistory;
    DecodePlanes(m_Kind, pData, nFrames, nCh, apPlane);
    const size_t nHave = m_nHistory + nFrames;
    if (bEnd)
        for (int c = 0; c < nCh; ++c)
            std::fill(Plane(c) + nHave, Plane(c) + nHave + 3, 0.0f);
    // An output at frame i (plus a fraction) reads frames i - 1 to i + 2: without an end, the
    // last two frames wait; with one, outputs run to the last frame and read silence after it.
    const int64_t nLast = bEnd ? int64_t(nHave) - 1 : int64_t(nHave) - 3;
    const uint64_t uDen = m_uDen;
    // Counted in units of 1 / uDen frame to stay exact. Ten first frames at 147/160 give nHave =
    // 11 and nLast = 8, so outputs start at 160 and stay below 1440: (1440 - 160 + 146) / 147 = 9
    // of them.
    const uint64_t uPos = uint64_t(m_uPosInt) * uDen + m_uPosNum;
    const uint64_t uLimit = nLast >= 0 ? uint64_t(nLast + 1) * uDen : 0;
    const size_t nOut = uLimit > uPos ? size_t((uLimit - uPos + m_uStep - 1) / m_uStep) : 0;

    float* pOut = rOut.Resize(nOut * size_t(nCh));
    const PhaseTable& t = *m_pTable;
    const int32_t* aQ = t.aQ.data();
    const float* aW = t.afW.data();
    // Output k of the period is frame nBase + aQ[k].
    uint32_t k = t.aSeq[m_uPosNum];
    // Chosen so that nBase + aQ[k] is the current position. It can be negative, for example -99
    // when position 1 meets aQ[k] = 100, hence the signed type.
    int64_t nBase = int64_t(m_uPosInt) - aQ[k];
    size_t j = 0;
    if (s_bAvx2 && nCh <= 2)
    {
        // For mono both pointers are the same plane. k and nBase are passed by reference, so the
        // loops below continue where this one stopped.
        const float* apPlane[2] = {Plane(0), Plane(nCh - 1)};
        j = ResampleAvx2(t, apPlane, nCh, k, nBase, nOut, pOut);
    }
    for (; j + 4 <= nOut; j += 4)
    {
        // The four start frames, each one before its output's position, where weight 0 applies.
        const __m128i q = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aQ + k)),
                                        _mm_set1_epi32(int32_t(nBase - 1)));
        const size_t i0 = size_t(_mm_cvtsi128_si32(q)), i1 = size_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, 0x55))),
                     i2 = size_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, 0xAA))),
                     i3 = size_t(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, 0xFF)));
        const float* w = aW + 4 * size_t(k);
        const __m128 w0 = _mm_loadu_ps(w), w1 = _mm_loadu_ps(w + 4), w2 = _mm_loadu_ps(w + 8),
                     w3 = _mm_loadu_ps(w + 12);
        __m128 aOut[2];
        // One and two channels are stored as whole vectors; with more, each channel's four results
        // are scattered to their places in the interleaved frames.
        for (int c = 0; c < nCh; ++c)
        {
            const float* x = Plane(c);
            const __m128 o = Sums(_mm_mul_ps(_mm_loadu_ps(x + i0), w0), _mm_mul_ps(_mm_loadu_ps(x + i1), w1),
                                  _mm_mul_ps(_mm_loadu_ps(x + i2), w2), _mm_mul_ps(_mm_loadu_ps(x + i3), w3));
            if (nCh == 1)
                _mm_storeu_ps(pOut + j, o);
            else if (nCh == 2)
                aOut[c] = o;
            else
            {
                float a[4];
                _mm_storeu_ps(a, o);
                for (int n = 0; n < 4; ++n)
                    pOut[(j + size_t(n)) * size_t(nCh) + size_t(c)] = a[n];
            }
        }
        if (nCh == 2)
        {
            _mm_storeu_ps(pOut + j * 2, _mm_unpacklo_ps(aOut[0], aOut[1]));
            _mm_storeu_ps(pOut + j * 2 + 4, _mm_unpackhi_ps(aOut[0], aOut[1]));
        }
        for (k += 4; k >= t.uDen; k -= t.uDen)
            nBase += t.uStep;
    }
    for (; j < nOut; ++j)
    {
        const size_t i = size_t(nBase + aQ[k] - 1);
        const float* w = aW + 4 * size_t(k);
        for (int c = 0; c < nCh; ++c)
        {
            const float* x = Plane(c) + i;
            pOut[j * size_t(nCh) + size_t(c)] = (x[0] * w[0] + x[1] * w[1]) + (x[2] * w[2] + x[3] * w[3]);
        }
        // k moves by one here, so a single subtraction is enough to wrap it.
        if (++k >= t.uDen)
        {
            k -= t.uDen;
            nBase += t.uStep;
        }
    }

    if (bEnd)
    {
        // The next call starts a new stream at its first frame; the fraction and history of this
        // one are dropped.
        Reset();
        return nOut;
    }
    // The position of the next output, not yet made. After the nine outputs above, k is 9 and the
    // position frame 9 plus 43/160: frames 8 to 10 are kept and the next call resumes at 1 +
    // 43/160.
    const size_t i = size_t(nBase + aQ[k]);
    m_uPosNum = uint32_t(uint64_t(k) * t.uStep % t.uDen);
    // Keep what the next output reads from on.
    const size_t nFirst = i - 1;
    // A large step can pass everything received. At a ratio of 10, four first frames give one
    // output and the next is at index 11: with nHave = 5 nothing is kept, and nFirst - nHave = 5
    // frames are to be discarded.
    if (nFirst >= nHave)
    {
        m_nDiscard = nFirst - nHave;
        m_nHistory = 0;
    }
    else
    {
        m_nHistory = nHave - nFirst;
        // The kept frames may overlap their new place, which memmove allows and memcpy does not.
        for (int c = 0; c < nCh; ++c)
            std::memmove(Plane(c), Plane(c) + nFirst, sizeof(float) * m_nHistory);
    }
    m_uPosInt = i - nFirst;
    return nOut;
}

// ---- gains ------------------------------------------------------------------------------------

void GainRamp::Set(float fNewTarget, int nRampFrames)
{
    // Jumps when there is no length to ramp over, which also keeps the division below from zero. A
    // target equal to the present gain ends a ramp in progress where it stands.
    if (nRampFrames <= 0 || fNewTarget == fGain)
    {
        fGain = fTarget = fNewTarget;
        nLeft = 0;
        return;
    }
    fTarget = fNewTarget;
    nLeft = nRampFrames;
    // Measured from the gain reached so far, so a new target in mid-ramp changes the slope without
    // a jump.
    fStep = (fNewTarget - fGain) / float(nRampFrames);
}

void GainRamp::Apply(float* p, int nFrames, int nChannels)
{
    int f = 0;
    if (nLeft > 0)
    {
        const int n = std::min(nLeft, nFrames);
        for (; f < n; ++f)
        {
            // Stepping before multiplying puts the ramp's last frame on the target: 0 to 1 over
            // four frames gives 0.25, 0.5, 0.75, 1.
            fGain += fStep;
            for (int c = 0; c < nChannels; ++c)
                p[f * nChannels + c] *= fGain;
        }
        nLeft -= n;
        // Removes the rounding gathered over the steps, so that a ramp to 1 meets the exact
        // comparison below.
        if (nLeft == 0)
            fGain = fTarget;
    }
    if (fGain == 1.0f)
        return;
    const __m128 g = _mm_set1_ps(fGain);
    // Frames after the ramp's end share one gain, so channels no longer matter and samples go four
    // at a time.
    float* q = p + f * nChannels;
    const int n = (nFrames - f) * nChannels;
    int k = 0;
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(q + k, _mm_mul_ps(_mm_loadu_ps(q + k), g));
    for (; k < n; ++k)
        q[k] *= fGain;
}

// Applies the gain first and then limits the result to -1 to 1, so a boost cannot leave that
// range. The limiting runs even at a gain of 1.
void ApplyMasterGain(GainRamp& g, float* p, int nFrames, int nChannels)
{
    if (g.Ramping() || g.fGain != 1.0f)
        g.Apply(p, nFrames, nChannels);
    const int n = nFrames * nChannels;
    const __m128 lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const __m128 v = _mm_loadu_ps(p + k);
        // The ordered comparison is false only for NaN, which the mask turns into 0; infinities
        // end at -1 or 1.
        _mm_storeu_ps(p + k, _mm_and_ps(_mm_cmpord_ps(v, v), _mm_min_ps(_mm_max_ps(v, lo), hi)));
    }
    for (; k < n; ++k)
    {
        const float v = p[k];
        p[k] = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v == v ? v : 0.0f;
    }
}

// ---- shaper -----------------------------------------------------------------------------------

void Shaper::SetFilter(bool bFilter, float fFrequency, float fOneOverQ)
{
    // Switching off leaves the old state and coefficients in place; the state is cleared when the
    // filter is next switched on.
    if (!bFilter)
    {
        m_bFilter = false;
        return;
    }
    // Unchanged settings skip the rebuilding of both blocks, so calling this for each buffer costs
    // little.
    if (m_bFilter && fFrequency == m_fF && fOneOverQ == m_fQ)
        return;
    // The state is cleared only on switching on. A change of frequency on a running filter keeps
    // it, so the signal carries on without a break.
    if (!m_bFilter)
    {
        std::fill(std::begin(m_afLow), std::end(m_afLow), 0.0f);
        std::fill(std::begin(m_afBand), std::end(m_afBand), 0.0f);
    }
    m_bFilter = true;
    m_fF = fFrequency;
    m_fQ = fOneOverQ;
    // Per frame: low' = low + f band; band' = band + f (x - low' - q band); out = low'. As a state
    // (low, band): s' = A s + B x with A = [1, f; -f, 1 - f^2 - f q], B = (0, f), out = low of s'.
    const double f = fFrequency, q = fOneOverQ;
    const double a[2][2] = {{1.0, f}, {-f, 1.0 - f * f - f * q}};
    double pw[9][2][2]; // A^0 .. A^8
    pw[0][0][0] = 1, pw[0][0][1] = 0, pw[0][1][0] = 0, pw[0][1][1] = 1;
    // Each power is the one before times A, in double so that little rounding reaches the float
    // coefficients.
    for (int k = 1; k <= 8; ++k)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                pw[k][r][c] = pw[k - 1][r][0] * a[0][c] + pw[k - 1][r][1] * a[1][c];
    // The eight-wide block serves FilterMonoAvx2 and the four-wide one the rest of FilterMono.
    for (int n : {4, 8})
    {
        Block& blk = n == 4 ? m_Four : m_Eight;
        blk = Block{};
        for (int k = 0; k < n; ++k)
        {
            // Output k is low after k + 1 steps, so its share of the starting state is the top row
            // of A^(k + 1).
            blk.afP0[k] = float(pw[k + 1][0][0]);
            blk.afP1[k] = float(pw[k + 1][0][1]);
            // Input j reaches output k (k > j) through A^(k - j) B; the state after the block
            // through A^(n - 1 - j) B.
            for (int j = 0; j < n - 1; ++j)
                blk.afT[j][k] = k > j ? float(pw[k - j][0][1] * f) : 0.0f;
            // The last input, k = n - 1, goes through A^0: its weight is 0 on low and f on band.
            blk.afU0[k] = float(pw[n - 1 - k][0][1] * f);
            blk.afU1[k] = float(pw[n - 1 - k][1][1] * f);
        }
        blk.afA[0] = float(pw[n][0][0]);
        blk.afA[1] = float(pw[n][0][1]);
        blk.afA[2] = float(pw[n][1][0]);
        blk.afA[3] = float(pw[n][1][1]);
    }
}

void Shaper::FilterFrames(float* p, int nFrames, int nChannels)
{
    const float fF = m_fF, fQ = m_fQ;
    for (int c = 0; c < nChannels; ++c)
    {
        float low = m_afLow[c], band = m_afBand[c];
        for (int f = 0; f < nFrames; ++f)
        {
            float& x = p[f * nChannels + c];
            // low moves first, using the band from before this frame, and band then uses the new
            // low. SetFilter's matrices expand this same order, so changing one without the other
            // would make blocks and leftover frames disagree.
            low += fF * band;
            const float high = x - low - fQ * band;
            band += fF * high;
            x = low;
        }
        m_afLow[c] = low;
        m_afBand[c] = band;
    }
}

// Filters in falling widths that share one state: 23 frames go as 16, 4 and 3 with AVX2, or as 20
// and 3 without.
void Shaper::FilterMono(float* p, int nFrames)
{
    float low = m_afLow[0], band = m_afBand[0];
    int f = s_bAvx2 ? FilterMonoAvx2(m_Eight, low, band, p, nFrames) : 0;
    const Block& b = m_Four;
    const __m128 p0 = _mm_loadu_ps(b.afP0), p1 = _mm_loadu_ps(b.afP1), t0 = _mm_loadu_ps(b.afT[0]),
                 t1 = _mm_loadu_ps(b.afT[1]), t2 = _mm_loadu_ps(b.afT[2]), u0 = _mm_loadu_ps(b.afU0),
                 u1 = _mm_loadu_ps(b.afU1);
    for (; f + 4 <= nFrames; f += 4)
    {
        const __m128 x = _mm_loadu_ps(p + f);
        const __m128 y = _mm_add_ps(
            _mm_add_ps(_mm_mul_ps(p0, _mm_set1_ps(low)), _mm_mul_ps(p1, _mm_set1_ps(band))),
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, _mm_shuffle_ps(x, x, 0x00)), _mm_mul_ps(t1, _mm_shuffle_ps(x, x, 0x55))),
                       _mm_mul_ps(t2, _mm_shuffle_ps(x, x, 0xAA))));
        // The output overwrites the input in place, while x still holds the inputs for the state
        // update.
        _mm_storeu_ps(p + f, y);
        // Both dot products of the inputs at once: [u0.x, u1.x] in the two low lanes.
        const __m128 m0 = _mm_mul_ps(u0, x), m1 = _mm_mul_ps(u1, x);
        const __m128 s = _mm_add_ps(_mm_unpacklo_ps(m0, m1), _mm_unpackhi_ps(m0, m1));
        const __m128 d = _mm_add_ps(s, _mm_movehl_ps(s, s));
        const float d0 = _mm_cvtss_f32(d), d1 = _mm_cvtss_f32(_mm_shuffle_ps(d, d, 0x55));
        const float nl = b.afA[0] * low + b.afA[1] * band + d0;
        band = b.afA[2] * low + b.afA[3] * band + d1;
        low = nl;
    }
    // The state has to be stored before FilterFrames runs, as that reads and updates the members,
    // not these locals.
    m_afLow[0] = low;
    m_afBand[0] = band;
    if (f < nFrames)
        FilterFrames(p + f, nFrames - f, 1);
}

void Shaper::Process(float* p, int nFrames, int nChannels)
{
    const float g = ProcessLeavingGain(p, nFrames, nChannels);
    if (g != 1.0f)
    {
        // A ramp of zero frames takes the gain at once, which reuses the constant-gain loop of
        // Apply.
        GainRamp hold;
        hold.Set(g, 0);
        hold.Apply(p, nFrames, nChannels);
    }
}

// Filters in place and applies the gain only while it ramps. A steady gain is returned for the
// caller to apply, for instance through the fGain of MatrixMix::Mix, which saves a pass over the
// samples; ignoring the result loses the gain.
float Shaper::ProcessLeavingGain(float* p, int nFrames, int nChannels)
{
    if (m_bFilter)
    {
        if (nChannels == 1)
            FilterMono(p, nFrames);
        else
            FilterFrames(p, nFrames, std::min(nChannels, 8));
        // A state that decays into denormals would slow every frame after it.
        for (int c = 0; c < std::min(nChannels, 8); ++c)
        {
            if (std::fabs(m_afLow[c]) < 1e-20f)
                m_afLow[c] = 0.0f;
            if (std::fabs(m_afBand[c]) < 1e-20f)
                m_afBand[c] = 0.0f;
        }
    }
    if (!gain.Ramping())
        return gain.fGain;
    gain.Apply(p, nFrames, nChannels);
    // Apply has covered the whole block, including frames after a ramp that ended inside it, so
    // nothing is left to multiply.
    return 1.0f;
}

// ---- levels toward a destination --------------------------------------------------------------

void MatrixMix::Init(int nSrc, int nDst, const float* pLevels)
{
    // The clamped counts decide how many levels are read: pLevels must hold m_nSrc * m_nDst
    // floats, one row of sources per destination.
    m_nSrc = std::clamp(nSrc, 1, 8);
    m_nDst = std::clamp(nDst, 1, 8);
    Set(pLevels, 0);
}

void MatrixMix::Set(const float* pLevels, int nRampFrames)
{
    const int n = m_nSrc * m_nDst;
    // Compared with the levels as they are now, not with the targets, so asking for the present
    // levels stops a ramp there.
    if (nRampFrames <= 0 || std::equal(pLevels, pLevels + n, m_afLevel))
    {
        std::copy(pLevels, pLevels + n, m_afLevel);
        std::copy(pLevels, pLevels + n, m_afTarget);
        m_nLeft = 0;
        return;
    }
    // From where a ramp in progress has got to.
    for (int k = 0; k < n; ++k)
    {
        m_afTarget[k] = pLevels[k];
        m_afStep[k] = (pLevels[k] - m_afLevel[k]) / float(nRampFrames);
    }
    m_nLeft = nRampFrames;
}

namespace {

// One source channel to two: x times (c0, c1), four frames at a time.
void MixMonoStereo(const float* pIn, int nFrames, const float* c, float* pOut)
{
    // The coefficients repeat as c0, c1, c0, c1 to match input doubled to x0, x0, x1, x1, so one
    // multiply makes two output frames.
    const __m128 cc = _mm_setr_ps(c[0], c[1], c[0], c[1]);
    int f = 0;
    for (; f + 4 <= nFrames; f += 4)
    {
        const __m128 x = _mm_loadu_ps(pIn + f);
        float* o = pOut + 2 * f;
        _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_unpacklo_ps(x, x), cc)));
        _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_unpackhi_ps(x, x), cc)));
    }
    for (; f < nFrames; ++f)
    {
        pOut[2 * f] += pIn[f] * c[0];
        pOut[2 * f + 1] += pIn[f] * c[1];
    }
}

// Two to two: (l, r) to (l c0 + r c1, l c2 + r c3), two frames at a time; a diagonal skips the
// crossed terms.
void MixStereoStereo(const float* pIn, int nFrames, const float* c, float* pOut)
{
    // d holds the levels that stay on their side and x the ones that cross over.
    const __m128 d = _mm_setr_ps(c[0], c[3], c[0], c[3]), x = _mm_setr_ps(c[1], c[2], c[1], c[2]);
    const int n = nFrames * 2;
    int k = 0;
    if (c[1] == 0.0f && c[2] == 0.0f)
    {
        // Unity levels need no multiply at all, only the addition to what is already there.
        if (c[0] == 1.0f && c[3] == 1.0f)
            for (; k + 4 <= n; k += 4)
                _mm_storeu_ps(pOut + k, _mm_add_ps(_mm_loadu_ps(pOut + k), _mm_loadu_ps(pIn + k)));
        else
            for (; k + 4 <= n; k += 4)
                _mm_storeu_ps(pOut + k, _mm_add_ps(_mm_loadu_ps(pOut + k), _mm_mul_ps(_mm_loadu_ps(pIn + k), d)));
    }
    else
        for (; k + 4 <= n; k += 4)
        {
            const __m128 v = _mm_loadu_ps(pIn + k);
            // 0xB1 swaps left and right in both frames, so r meets c1 for the left output and l
            // meets c2 for the right.
            const __m128 s = _mm_add_ps(_mm_mul_ps(v, d), _mm_mul_ps(_mm_shuffle_ps(v, v, 0xB1), x));
            _mm_storeu_ps(pOut + k, _mm_add_ps(_mm_loadu_ps(pOut + k), s));
        }
    // At most one frame is left, when nFrames is odd; the full formula also covers the diagonal
    // case, whose crossed levels are zero.
    for (; k < n; k += 2)
    {
        const float l = pIn[k], r = pIn[k + 1];
        pOut[k] += l * c[0] + r * c[1];
        pOut[k + 1] += l * c[2] + r * c[3];
    }
}

// The general case for any counts: row d of c holds destination d's levels, one for each source
// channel.
void MixAny(const float* pIn, int nFrames, int nSrc, int nDst, const float* c, float* pOut)
{
    for (int f = 0; f < nFrames; ++f, pIn += nSrc, pOut += nDst)
        for (int d = 0; d < nDst; ++d)
        {
            float s = 0.0f;
            for (int i = 0; i < nSrc; ++i)
                s += pIn[i] * c[d * nSrc + i];
            pOut[d] += s;
        }
}

} // namespace

// Adds to pOut and does not clear it, so several sources can be mixed into one buffer that the
// caller has prepared.
void MatrixMix::Mix(const float* pIn, int nFrames, float fGain, float* pOut)
{
    const int nSrc = m_nSrc, nDst = m_nDst, n = nSrc * nDst;
    int f = 0;
    if (m_nLeft > 0)
    {
        // Frame by frame while the levels move.
        const int nRamp = std::min(m_nLeft, nFrames);
        float c[kMaxCoefficients];
        for (; f < nRamp; ++f)
        {
            for (int k = 0; k < n; ++k)
            {
                // Stepped before use, so the ramp's last frame is at the target up to rounding, as
                // in GainRamp::Apply.
                m_afLevel[k] += m_afStep[k];
                c[k] = m_afLevel[k] * fGain;
            }
            MixAny(pIn + size_t(f) * nSrc, 1, nSrc, nDst, c, pOut + size_t(f) * nDst);
        }
        m_nLeft -= nRamp;
        // The exact targets replace the stepped values, so the comparisons with 0 and 1 in
        // MixStereoStereo can hold after a ramp.
        if (m_nLeft == 0)
            std::copy(m_afTarget, m_afTarget + n, m_afLevel);
    }
    if (f >= nFrames)
        return;
    float c[kMaxCoefficients];
    // The gain is folded into the levels once per block rather than multiplied into each sample.
    for (int k = 0; k < n; ++k)
        c[k] = m_afLevel[k] * fGain;
    // Moves past the frames the ramp has already mixed, which would otherwise be added twice.
    pIn += size_t(f) * nSrc;
    pOut += size_t(f) * nDst;
    if (nSrc == 1 && nDst == 2)
        MixMonoStereo(pIn, nFrames - f, c, pOut);
    else if (nSrc == 2 && nDst == 2)
        MixStereoStereo(pIn, nFrames - f, c, pOut);
    else
        MixAny(pIn, nFrames - f, nSrc, nDst, c, pOut);
}

} // namespace Plat::Audio::Dsp
