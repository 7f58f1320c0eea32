/*
 * Supplies two terrain height brushes, one that smooths and one that erodes, together with the
 * filters behind them. When a stroke begins, the brush computes a target height field from the
 * current heights: a triple box blur over the area in view, or an iterated flow simulation over
 * the whole map. Steps along the stroke then raise per-sample weights, and Apply writes a blend of
 * snapshot and target into the height map, asking the brush's own Target for each sample. Blending
 * from the snapshot keeps repeated writes from compounding. A brush must be activated before a
 * stroke, and it borrows its snapshot, weight and mask buffers from the editor.
 */
#include "edSmoothBrush.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kesh/api/apiTransforms.h"
#include "Kesh/collision/colWalkable.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathGeom2D.h"
#include "edBrushUtil.h"
#include "edEditor.h"
#include "edHeightBrushes.h"
#include "edRaster.h"
#include "edTerrainOps.h"

namespace EDIT {

namespace V = Kesh::Vars;

namespace {

// One task takes this many lines. It is a multiple of both nBlurGroup and nBlurLanes, so a short
// group can occur only in the last block of a pass.
constexpr int32_t nBlurLinesPerTask = 64;

// Metres to world units as the view area takes them: trunc(v x 100 + 0.1), held in range.
int64_t ViewUnits(float f)
{
    // The 0.1 keeps a product that lands just under a whole number from losing a unit: 0.29f x 100
    // is 28.999999, which becomes 29 with it and 28 without. The cast truncates toward zero.
    const double d = double(f) * 100.0 + 0.1;
    // NaN fails d == d and gives 0. The clamp comes before the cast because converting a double
    // outside the int64_t range is undefined.
    return d != d ? 0 : int64_t(std::clamp(d, -1e15, 1e15));
}

// The same guarded cast as in ViewUnits, for values already in world units.
int64_t ViewTrunc(double d) { return d != d ? 0 : int64_t(std::clamp(d, -1e15, 1e15)); }

} // namespace

// ---- the blur ----

void BlurLine(const uint16_t* v, uint16_t* out, int32_t n, int32_t q)
{
    // Keeps a running sum over the 2q + 1 samples around i, so the cost per sample does not depend
    // on the radius. Positions outside the line read its first or last sample. The input and
    // output must not overlap, because v[i - q] is still read after out[i - q] has been written.
    if (n <= 0)
        return;
    // A radius below 1 means no blur, but the line must still reach out because the callers go on
    // with that buffer.
    if (q < 1)
    {
        std::memcpy(out, v, size_t(n) * 2);
        return;
    }
    auto at = [v, n](int64_t i) { return int64_t(v[std::clamp<int64_t>(i, 0, n - 1)]); };
    // The window at sample 0 covers -q to q: q + 1 reads of the first sample, then samples 1 to q.
    // The extra q is half the divisor and turns the truncating division into rounding. For {10,
    // 20, 40} and q = 1 the sum starts at 2 x 10 + 1 + 20 = 41, and 41 / 3 gives 13.
    int64_t sum = int64_t(q + 1) * at(0) + q;
    for (int64_t i = 1; i <= q; ++i)
        sum += at(i);
    // A division by 2q + 1 becomes a multiplication and a shift by 32. For q = 1 the factor is
    // 1431655765. With q at least 1 it fits in an int32_t.
    const int64_t factor = int32_t(uint32_t((uint64_t(1) << 32) / uint64_t(2 * int64_t(q) + 1)));
    // Ends with the repeated samples; between them the window lies inside the line.
    const int64_t nHead = std::min<int64_t>(int64_t(q) + 1, n), nTail = std::max<int64_t>(int64_t(n) - q - 1, nHead);
    // With n = 10 and q = 2 the head is samples 0 to 2 and the tail 7 to 9. In between, i + q + 1
    // reaches at most 9 and i - q is at least 1, so the middle loop needs no clamping.
    int64_t i = 0;
    for (; i < nHead; ++i)
    {
        // The sample is stored before the window moves, so the sum always belongs to the sample
        // being written.
        out[i] = uint16_t((sum * factor) >> 32);
        sum += at(i + q + 1) - at(i - q);
    }
    for (; i < nTail; ++i)
    {
        out[i] = uint16_t((sum * factor) >> 32);
        sum += int64_t(v[i + q + 1]) - int64_t(v[i - q]);
    }
    // When the line is shorter than the window, nTail equals nHead and the middle loop is skipped;
    // the clamped loops cover the whole line.
    for (; i < n; ++i)
    {
        out[i] = uint16_t((sum * factor) >> 32);
        sum += at(i + q + 1) - at(i - q);
    }
}

// Lines blurred together before their samples go out: each destination row then takes a run of
// this many neighbouring samples instead of one.
constexpr int32_t nBlurGroup = 8;
// The vector form blurs this many lines at once, one per 16-bit lane, stored sample-major.
constexpr int32_t nBlurLanes = 16;
// Past this radius a window sum may not fit 32 bits; such lines take the scalar form.
constexpr int32_t nBlurLanesMaxRadius = 16384;

namespace {

// Rows r[0..7] of eight 16-bit samples become their columns.
__attribute__((target("avx2"))) inline void Transpose8x8(__m128i r[8])
{
    // Three rounds of interleaving. The a values pair 16-bit samples of two neighbouring rows, so
    // a0 begins r0[0], r1[0], r0[1], r1[1].
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    // Joining 32-bit pairs gathers four rows: b0 holds column 0 of rows 0 to 3, then column 1 of
    // the same rows.
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    // Joining 64-bit halves adds rows 4 to 7. All inputs are already held in the b values, so r
    // can be overwritten in place.
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Sixteen lines of n samples into pOut sample-major: sample s of line j at s x 16 + j.
__attribute__((target("avx2"))) void GatherLanes(const uint16_t* const pLines[nBlurLanes], int32_t n, uint16_t* pOut)
{
    // Works in 8 x 8 blocks: eight samples of eight lines are loaded, transposed and stored as
    // half of eight output rows. The loop over h does lanes 0 to 7 and then 8 to 15.
    int32_t s = 0;
    for (; s + 8 <= n; s += 8)
        for (int32_t h = 0; h < nBlurLanes; h += 8)
        {
            __m128i r[8];
            for (int32_t j = 0; j < 8; ++j)
                r[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pLines[h + j] + s));
            Transpose8x8(r);
            for (int32_t k = 0; k < 8; ++k)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + int64_t(s + k) * nBlurLanes + h), r[k]);
        }
    // The samples left when n is not a multiple of 8 are copied one at a time, so no load runs
    // past the end of a line.
    for (; s < n; ++s)
        for (int32_t j = 0; j < nBlurLanes; ++j)
            pOut[int64_t(s) * nBlurLanes + j] = pLines[j][s];
}

// (sum x factor) >> 32 of each 32-bit lane: the products of even and odd lanes apart.
__attribute__((target("avx2"))) inline __m256i ScaleLanes(__m256i v, __m256i vFactor)
{
    // _mm256_mul_epu32 multiplies only the low half of each 64-bit lane, which is why the factor
    // has to sit in the low half of 64-bit lanes. The shift brings the high half of the even
    // products down into place.
    const __m256i e = _mm256_srli_epi64(_mm256_mul_epu32(v, vFactor), 32);
    // The odd lanes are moved down to be multiplied. The high half of each product already lies in
    // the odd position, so it needs no shift back, and the blend mask 0xAA picks exactly those
    // lanes.
    const __m256i o = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), vFactor);
    return _mm256_blend_epi32(e, o, 0xAA);
}

__attribute__((target("avx2"))) inline __m256i LoadLanes(const uint16_t* p)
{
    // Unaligned load, since rows can start at any sample of a buffer.
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// BlurLine on sixteen sample-major lines at once (same sums, same rounding); sample s of the
// result goes to pOut + s x nOutRow. Needs 1 <= q <= nBlurLanesMaxRadius.
__attribute__((target("avx2"))) void BlurLanes(const uint16_t* pIn, uint16_t* pOut, int64_t nOutRow, int32_t n,
                                               int32_t q)
{
    // The input and output must be separate buffers, as in BlurLine, because rows behind the
    // current one are still subtracted. Each output row receives exactly 16 samples, whatever
    // nOutRow is.
    const __m256i vZero = _mm256_setzero_si256();
    const uint16_t* pLast = pIn + int64_t(n - 1) * nBlurLanes;
    // Lanes in the order unpack gives them; the pack at the end puts them back.
    const __m256i v0 = LoadLanes(pIn);
    const __m256i vEnd = _mm256_set1_epi32(q + 1);
    // The same starting sum as in BlurLine, q + 1 times the first sample plus the rounding term q,
    // in two halves of eight 32-bit lanes widened from 16 bits.
    __m256i sLo = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_unpacklo_epi16(v0, vZero), vEnd), _mm256_set1_epi32(q));
    __m256i sHi = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_unpackhi_epi16(v0, vZero), vEnd), _mm256_set1_epi32(q));
    for (int64_t i = 1; i <= q; ++i)
    {
        // Past the end the last sample is repeated, which is what the clamp in BlurLine does.
        const __m256i v = LoadLanes(i < n ? pIn + i * nBlurLanes : pLast);
        sLo = _mm256_add_epi32(sLo, _mm256_unpacklo_epi16(v, vZero));
        sHi = _mm256_add_epi32(sHi, _mm256_unpackhi_epi16(v, vZero));
    }
    // Set as 64-bit lanes so that ScaleLanes finds the factor in the low half of each.
    const __m256i vFactor = _mm256_set1_epi64x(int64_t(uint32_t((uint64_t(1) << 32) / uint64_t(2 * int64_t(q) + 1))));
    for (int64_t i = 0; i < n; ++i)
    {
        // Unpack and pack both work within 128-bit halves, so the lanes return to their first
        // order. The scaled values are averages of 16-bit samples, so the saturation of the pack
        // changes nothing.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + i * nOutRow),
                            _mm256_packus_epi32(ScaleLanes(sLo, vFactor), ScaleLanes(sHi, vFactor)));
        const int64_t nAdd = i + q + 1, nSub = i - q;
        const __m256i a = LoadLanes(nAdd < n ? pIn + nAdd * nBlurLanes : pLast);
        const __m256i b = LoadLanes(pIn + std::max<int64_t>(nSub, 0) * nBlurLanes);
        // A difference may be negative. 32-bit addition wraps, so the sum still comes out right.
        sLo = _mm256_add_epi32(sLo, _mm256_sub_epi32(_mm256_unpacklo_epi16(a, vZero), _mm256_unpacklo_epi16(b, vZero)));
        sHi = _mm256_add_epi32(sHi, _mm256_sub_epi32(_mm256_unpackhi_epi16(a, vZero), _mm256_unpackhi_epi16(b, vZero)));
    }
}

} // namespace

void BlurAndTransposeLinesTask::RunLanes()
{
    // Blurs sixteen lines at a time, three times over, using m_line1 and m_line2 in turn. Each
    // must hold 16 x n samples, which Run checks before it calls this.
    const int32_t n = m_nEndSample - m_nFirstSample;
    uint16_t* pA = m_line1.data();
    uint16_t* pB = m_line2.data();
    for (int32_t l0 = m_nFirstLine; l0 < m_nEndLine; l0 += nBlurLanes)
    {
        const int32_t g = std::min(nBlurLanes, m_nEndLine - l0);
        // A short last group repeats its last line in the spare lanes.
        const uint16_t* apLines[nBlurLanes];
        // Repeating the last line gives the spare lanes valid memory to read. With g = 5, lanes 4
        // to 15 all point at line l0 + 4.
        for (int32_t j = 0; j < nBlurLanes; ++j)
            apLines[j] = m_pSrc + int64_t(l0 + std::min(j, g - 1)) * m_nSrcRow + m_nFirstSample;
        GatherLanes(apLines, n, pA);
        // Three box blurs in a row come close to a Gaussian. The first two end in m_line1, and the
        // third writes the result.
        BlurLanes(pA, pB, nBlurLanes, n, m_nRadius);
        BlurLanes(pB, pA, nBlurLanes, n, m_nRadius);
        // The sample-major result is the transposed layout: whole groups go straight out.
        uint16_t* pDst = m_pDst + int64_t(m_nFirstSample) * m_nDstRow + l0;
        if (g == nBlurLanes)
        {
            // Output row i holds sample i of all sixteen lines, which is row m_nFirstSample + i of
            // the destination from column l0 on.
            BlurLanes(pA, pDst, m_nDstRow, n, m_nRadius);
            continue;
        }
        // A short group goes through m_line2 so that only its g real columns are copied. Writing
        // all sixteen would overwrite samples beyond the last line of the block.
        BlurLanes(pA, pB, nBlurLanes, n, m_nRadius);
        for (int32_t i = 0; i < n; ++i)
            std::memcpy(pDst + int64_t(i) * m_nDstRow, pB + int64_t(i) * nBlurLanes, size_t(g) * 2);
    }
}

void BlurAndTransposeLinesTask::Run()
{
    // Blurs the block of lines and writes it transposed: sample s of line l goes to destination
    // row s, column l. Tasks with separate line ranges therefore write separate columns and can
    // run at the same time.
    const int32_t n = m_nEndSample - m_nFirstSample;
    // Buffers too small for the sample range leave the destination as it was.
    if (n <= 0 || int64_t(m_line1.size()) < int64_t(n) * nBlurLanes || int64_t(m_line2.size()) < int64_t(n) * nBlurLanes)
        return;
    // The processor is asked once and the answer kept for later tasks.
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    // Radii below 1 take the scalar form too, where BlurLine copies the lines.
    if (bAvx2 && m_nRadius >= 1 && m_nRadius <= nBlurLanesMaxRadius)
    {
        RunLanes();
        return;
    }
    // The scalar form keeps m_line1 line by line, line j of the group starting at j x n, unlike
    // the sample-major layout of RunLanes.
    for (int32_t l0 = m_nFirstLine; l0 < m_nEndLine; l0 += nBlurGroup)
    {
        const int32_t g = std::min(nBlurGroup, m_nEndLine - l0);
        for (int32_t j = 0; j < g; ++j)
        {
            uint16_t* pOut = m_line1.data() + int64_t(j) * n;
            // The line goes from the source to m_line1, to m_line2 and back to m_line1, so only
            // one line of m_line2 is needed as scratch.
            BlurLine(m_pSrc + int64_t(l0 + j) * m_nSrcRow + m_nFirstSample, pOut, n, m_nRadius);
            BlurLine(pOut, m_line2.data(), n, m_nRadius);
            BlurLine(m_line2.data(), pOut, n, m_nRadius);
        }
        uint16_t* pDst = m_pDst + int64_t(m_nFirstSample) * m_nDstRow + l0;
        // Writes destination rows in order, each getting its g neighbouring samples, which does
        // the transposing.
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < g; ++j)
                pDst[int64_t(i) * m_nDstRow + j] = m_line1[size_t(int64_t(j) * n + i)];
    }
}

void BlurTasks::Create(int32_t nWidth, int32_t nHeight)
{
    // The longer side is used because the two passes swap roles: the first runs along rows and the
    // second along columns, and the same tasks serve both.
    const int32_t nSide = std::max(std::max(nWidth, nHeight), 0);
    // Enough tasks for all blocks of either pass. A side of 1000 gives 1000 / 64 + 1 = 16, and a
    // side of 512 gives 9 where 8 would do.
    m_nCount = nSide / nBlurLinesPerTask + 1;
    m_pTasks.reset(new BlurAndTransposeLinesTask[size_t(m_nCount)]);
    for (int32_t i = 0; i < m_nCount; ++i)
    {
        // Room for sixteen lines of the longest length, as RunLanes needs. The scalar form uses at
        // most half of m_line1.
        m_pTasks[i].m_line1.assign(size_t(nSide) * nBlurLanes, 0);
        m_pTasks[i].m_line2.assign(size_t(nSide) * nBlurLanes, 0);
    }
    m_temp.assign(size_t(std::max(nWidth, 0)) * size_t(std::max(nHeight, 0)), 0);
}

namespace {

// Lines [first, end) in blocks of 64, each block a task; the caller waits and helps.
void RunBlurPass(BlurTasks& tasks, const uint16_t* pSrc, int32_t nSrcRow, uint16_t* pDst, int32_t nDstRow,
                 int32_t nFirstLine, int32_t nEndLine, int32_t nFirstSample, int32_t nEndSample, int32_t nRadius)
{
    // The pointer list and the join task live on this stack frame, so no batch may still be
    // running when the function returns.
    Tamb::Task* deps[256];
    int32_t nTasks = 0;
    Tamb::Task join;
    auto flush = [&] {
        if (nTasks == 0)
            return;
        Tamb::g_CPUTaskQueue.Push(&join, deps, nTasks, true);
        // The wait has to end before the task objects are filled again for the next batch, and
        // before the second pass reads what the first one wrote.
        Tamb::WaitForTask(&join);
        nTasks = 0;
    };
    for (int32_t l = nFirstLine; l < nEndLine; l += nBlurLinesPerTask)
    {
        // The task list covers the longer map side; a batch never needs more than it has.
        if (nTasks == tasks.m_nCount || nTasks == int32_t(std::size(deps)))
            flush();
        // Within a batch each block gets its own task and so its own line buffers; source and
        // destination are shared.
        BlurAndTransposeLinesTask& t = tasks.m_pTasks[nTasks];
        t.m_pSrc = pSrc;
        t.m_pDst = pDst;
        t.m_nSrcRow = nSrcRow;
        t.m_nDstRow = nDstRow;
        t.m_nFirstLine = l;
        t.m_nEndLine = std::min(l + nBlurLinesPerTask, nEndLine);
        t.m_nFirstSample = nFirstSample;
        t.m_nEndSample = nEndSample;
        t.m_nRadius = nRadius;
        deps[nTasks++] = &t;
    }
    // Runs the last, possibly partial batch. With no lines at all nothing is pushed.
    flush();
}

} // namespace

void ComputeSmoothedHeights(const uint16_t* pHeights, int32_t nWidth, int32_t nHeight, int32_t x0, int32_t y0,
                            int32_t x1, int32_t y1, int32_t nRadius, uint16_t* pOut, BlurTasks& tasks)
{
    // The end column and row are exclusive. After clipping, an empty box returns without touching
    // pOut, so the caller's fill values stay in place.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, nWidth);
    y1 = std::min(y1, nHeight);
    if (!pHeights || !pOut || x1 <= x0 || y1 <= y0 || tasks.m_nCount <= 0)
        return;
    // Transposed: sample (x, y) at x x height + y, so the second pass reads along rows too.
    // Only the box is written and then read, so the buffer keeps whatever it held before.
    std::vector<uint16_t>& temp = tasks.m_temp;
    if (temp.size() < size_t(nWidth) * size_t(nHeight))
        temp.resize(size_t(nWidth) * size_t(nHeight));
    // Rows y0 to y1 are blurred over columns x0 to x1. Samples beyond the box have no influence,
    // because the blur repeats the samples at the box edge.
    RunBlurPass(tasks, pHeights, nWidth, temp.data(), nHeight, y0, y1, x0, x1, nRadius);
    // The lines are now the columns of the map. The second transposition puts sample (x, y) back
    // at y x width + x; samples of pOut outside the box are not written.
    RunBlurPass(tasks, temp.data(), nHeight, pOut, nWidth, x0, x1, y0, y1, nRadius);
}

Tamb::Box SmoothViewArea(const ViewPose* pPose)
{
    // Without a pose the box is empty, which makes ComputeSmoothedHeights do nothing.
    if (!pPose)
        return Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    const ViewPose& v = *pPose;
    const int64_t px = ViewUnits(v.px), py = ViewUnits(v.py);
    // A second point 10 metres ahead of the camera turns the view direction into whole world
    // units.
    int64_t qx = ViewUnits(v.dx * 10.0f + v.px), qy = ViewUnits(v.dy * 10.0f + v.py);
    // The x difference is a divisor below, so it must not be zero. The step also covers a pose
    // whose direction is (0, 0), which GetCurrentViewPose gives when the view has no horizontal
    // part.
    if (qx == px)
        ++qx;
    if (qy == py)
        ++qy;
    const int64_t z = ViewUnits(v.pz);
    // The area grows with height in whole steps: up to 20000 units k is 1, and at 25000 it is 2,
    // which doubles both lengths.
    const int64_t k = z > 10000 ? z / 10000 : 1;
    const int64_t W = 10500 * k, L = 31500 * k;
    const int64_t dx = qx - px, dy = py - qy;
    // dy has its sign turned round, so x = m x y + c, with m = dy / dx, is the line through the
    // camera at right angles to the view.
    const int64_t c = (px * dx - py * dy) / dx;
    const int64_t q = dy * dy / (dx * dx);
    // The y offset that lies W along that line: sqrt(W² / (m² + 1)), with m² taken as a whole
    // number in q.
    const float rho = std::sqrt(float(W) * float(W) / float(q + 1));
    const double m = double(dy) / double(dx);
    // The points (xa, ya) and (xb, yb) lie on that line on either side of the camera.
    const int64_t xa = ViewTrunc(m * (double(py) + rho) + double(c)), xb = ViewTrunc(m * (double(py) - rho) + double(c));
    const int64_t ya = ViewTrunc(double(py) + rho), yb = ViewTrunc(double(py) - rho);
    // The box reaches L beyond these points and is divided by 100 into samples. A camera at (100
    // m, 100 m) on low ground looking along +x gives xa = 9989, xb = 10010, ya = 20500 and yb =
    // -500, so the box runs from (-215, -320) to (414, 310).
    return Tamb::Box(Tamb::Point(brush::Clamp32(std::min(xa - L, xb) / 100), brush::Clamp32(std::min(ya, yb - L) / 100)),
                     Tamb::Point(brush::Clamp32(std::max(xa + L, xb) / 100), brush::Clamp32(std::max(ya, yb + L) / 100)));
}

bool GetCurrentViewPose(ViewPose& out)
{
    // On false the pose is left as it was, so the caller must not use it.
    const Vell::Camera* c = Kesh::GetCurrentViewCamera();
    if (!c || !c->m_frame.HasPosition())
        return false;
    out.px = c->m_frame.m_vPos.x;
    out.py = c->m_frame.m_vPos.y;
    out.pz = c->m_frame.m_vPos.z;
    const auto f = c->FrameRow(2);
    // Only the horizontal part of the direction is kept and scaled to length 1. A view straight up
    // or down has length 0 and gives (0, 0) instead of dividing by zero.
    const float fLen = std::sqrt(f.x * f.x + f.y * f.y);
    out.dx = fLen > 0.0f ? f.x / fLen : 0.0f;
    out.dy = fLen > 0.0f ? f.y / fLen : 0.0f;
    return true;
}

// ---- the erosion ----

ErodeParams ErodeParams::FromVars()
{
    // Read anew at the start of each erosion stroke, so a changed variable takes effect with the
    // next stroke.
    ErodeParams p;
    p.nIterations = V::const_ErodeIterations.m_nValue;
    p.nAmount = V::const_ErodeAmount.m_nValue;
    p.nPersist = V::const_ErodePersist.m_nValue;
    p.nThreshold = V::const_ErodeThreshold.m_nValue;
    p.nCoefDiag = V::const_ErodeCoefDiag.m_nValue;
    p.nCoefRect = V::const_ErodeCoefRect.m_nValue;
    return p;
}

bool ErodeParams::Valid(int32_t nSide) const
{
    // The cast to uint32_t makes a negative nPersist huge and so rejects it as well. An amount of
    // at least 1 keeps the 1 / g in ErodeField finite, and a side above 1 gives border cells a
    // neighbour to mirror to.
    return nIterations > 0 && nThreshold > 0 && nAmount >= 1 && nAmount <= 100 && uint32_t(nPersist) <= 100 &&
           nSide > 1 && nCoefDiag >= 1 && nCoefDiag <= 1000 && nCoefRect >= 1 && nCoefRect <= 1000 &&
           (int64_t(nSide) * nSide * 4) % 16 == 0;
}

namespace {

struct ErodeConsts
{
    // tau is the drop a neighbour must exceed before anything flows, keep the part of the loss
    // that is handed on, and kd and ks the weights of diagonal and side neighbours.
    float tau, keep, kd, ks;
};

// The sum and the largest of four lanes.
inline float HSum4(__m128 v)
{
    // Adds as (0 + 2) + (1 + 3). RowShares repeats this order, since float sums depend on it.
    const __m128 t = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}
inline float HMax4(__m128 v)
{
    // The same folding as HSum4, with max in place of add.
    const __m128 t = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// What one cell hands out: to its side neighbours (up, left, right, down) and diagonal ones
// (up-left, up-right, down-left, down-right), and what it loses. False when no neighbour lies
// below it by more than the threshold (it hands out nothing).
inline bool CellShares(float hc, __m128 side, __m128 diag, const ErodeConsts& k, float gs[4], float gd[4], float& mu)
{
    // The cell loses the largest weighted drop mu and hands out about mu x keep in total, split in
    // proportion to the drops. Weighted drops of 0.3 and 0.1 with keep 1 give a loss of 0.3 and
    // shares of 0.225 and 0.075. When keep is below 1, the rest of the loss leaves the map.
    const __m128 vZero = _mm_setzero_ps();
    const __m128 c = _mm_set1_ps(hc - k.tau);
    // With no lower neighbour the sum would be 0 and the division 0 x infinity. Leaving here
    // avoids the NaN, but gs, gd and mu stay unset, so the caller must not read them.
    if ((_mm_movemask_ps(_mm_cmplt_ps(side, c)) | _mm_movemask_ps(_mm_cmplt_ps(diag, c))) == 0)
        return false;
    // Neighbours that are not low enough have a negative difference, which max turns into a share
    // of zero.
    const __m128 ds = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, side), vZero), _mm_set1_ps(k.ks));
    const __m128 dd = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, diag), vZero), _mm_set1_ps(k.kd));
    const float sum = HSum4(_mm_add_ps(ds, dd));
    mu = HMax4(_mm_max_ps(ds, dd));
    // The fast reciprocal estimate (about 12 bits).
    const __m128 f = _mm_set1_ps(mu * k.keep * _mm_cvtss_f32(_mm_rcp_ps(_mm_set1_ps(sum))));
    _mm_storeu_ps(gs, _mm_mul_ps(ds, f));
    _mm_storeu_ps(gd, _mm_mul_ps(dd, f));
    return true;
}

// The shares of cell (x, y) added to the deltas of its neighbours (past the first and last row
// and column the neighbour on the other side stands in), in the order every cell adds them; with
// bFrameOnly only the cells of the two outer rows and columns take them.
inline void ScatterCell(const float* h, float* d, int32_t n, int32_t x, int32_t y, const ErodeConsts& k, bool bFrameOnly)
{
    // At the border the missing neighbour is replaced by the one opposite: row 0 uses row 1 as
    // both up and down. Both shares then go to the same cell, so nothing is written outside the
    // grid.
    const int64_t up = int64_t(y == 0 ? 1 : y - 1) * n, down = int64_t(y == n - 1 ? n - 2 : y + 1) * n;
    const int64_t row = int64_t(y) * n;
    const int32_t l = x == 0 ? 1 : x - 1, r = x == n - 1 ? n - 2 : x + 1;
    const float* hU = h + up;
    const float* hR = h + row;
    const float* hD = h + down;
    alignas(16) float gs[4], gd[4];
    float mu;
    if (!CellShares(hR[x], _mm_setr_ps(hU[x], hR[l], hR[r], hD[x]), _mm_setr_ps(hU[l], hU[r], hD[l], hD[r]), k, gs, gd,
                    mu))
        return;
    auto add = [&](int64_t rowStart, int32_t cx, float v) {
        if (bFrameOnly)
        {
            // Recovers the row from its start offset. Cells at least two away from all sides are
            // skipped, because GatherRow computes them instead.
            const int64_t cy = rowStart / n;
            if (cy >= 2 && cy < n - 2 && cx >= 2 && cx < n - 2)
                return;
        }
        d[rowStart + cx] += v;
    };
    // Reads come from h and writes go to d, so a cell's shares do not depend on what other cells
    // have already handed out. The order must stay, since adding floats in another order could
    // change the last bits.
    add(up, x, gs[0]);
    add(row, l, gs[1]);
    add(row, r, gs[2]);
    add(down, x, gs[3]);
    add(up, l, gd[0]);
    add(up, r, gd[1]);
    add(down, l, gd[2]);
    add(down, r, gd[3]);
    add(row, x, -mu);
}

// The cell-by-cell form: every cell scatters its shares, then the deltas are added.
void ErodeIterationScatter(float* h, float* d, int32_t n, const ErodeConsts& k)
{
    // The heights change only after all cells have scattered, so every cell sees the heights from
    // the start of the iteration.
    const int64_t nCells = int64_t(n) * n;
    std::memset(d, 0, size_t(nCells) * sizeof(float));
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            ScatterCell(h, d, n, x, y, k, false);
    for (int64_t i = 0; i < nCells; i += 4)
        _mm_storeu_ps(h + i, _mm_add_ps(_mm_loadu_ps(h + i), _mm_loadu_ps(d + i)));
}

// The shares of the cells of one row (columns 1 to n - 2 of a row with a row above and below),
// by kind: plane j of the row at p + j * nStride. A cell that hands out nothing has zeros.
enum : int32_t
{
    // The first four kinds follow the lanes of gs in CellShares and the next four those of gd. The
    // last loop of RowShares counts on it when it writes plane shUp + j and plane shUpLeft + j.
    shUp,
    shLeft,
    shRight,
    shDown,
    shUpLeft,
    shUpRight,
    shDownLeft,
    shDownRight,
    shLoss,
    shKinds
};

void RowShares(const float* hU, const float* hR, const float* hD, int32_t n, const ErodeConsts& k, float* p,
               int64_t nStride)
{
    // Columns 0 and n - 1 of the planes are not written. GatherRow does not need them: for columns
    // 2 to n - 3 it reads planes at 1 to n - 2.
    const __m128 vZero = _mm_setzero_ps(), vTau = _mm_set1_ps(k.tau), vKs = _mm_set1_ps(k.ks),
                 vKd = _mm_set1_ps(k.kd), vKeep = _mm_set1_ps(k.keep);
    int32_t x = 1;
    // Four cells at a time, each lane doing what CellShares does for its cell.
    for (; x + 4 <= n - 1; x += 4)
    {
        const __m128 c = _mm_sub_ps(_mm_loadu_ps(hR + x), vTau);
        const __m128 nU = _mm_loadu_ps(hU + x), nL = _mm_loadu_ps(hR + x - 1), nR = _mm_loadu_ps(hR + x + 1),
                     nD = _mm_loadu_ps(hD + x), nUL = _mm_loadu_ps(hU + x - 1), nUR = _mm_loadu_ps(hU + x + 1),
                     nDL = _mm_loadu_ps(hD + x - 1), nDR = _mm_loadu_ps(hD + x + 1);
        const __m128 below = _mm_or_ps(
            _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(nU, c), _mm_cmplt_ps(nL, c)), _mm_or_ps(_mm_cmplt_ps(nR, c), _mm_cmplt_ps(nD, c))),
            _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(nUL, c), _mm_cmplt_ps(nUR, c)),
                      _mm_or_ps(_mm_cmplt_ps(nDL, c), _mm_cmplt_ps(nDR, c))));
        if (_mm_movemask_ps(below) == 0)
        {
            // The zeros must be written, because the ring slot still holds the shares of an
            // earlier row.
            for (int32_t j = 0; j < shKinds; ++j)
                _mm_storeu_ps(p + j * nStride + x, vZero);
            continue;
        }
        const __m128 sU = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nU), vZero), vKs);
        const __m128 sL = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nL), vZero), vKs);
        const __m128 sR = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nR), vZero), vKs);
        const __m128 sD = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nD), vZero), vKs);
        const __m128 dUL = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nUL), vZero), vKd);
        const __m128 dUR = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nUR), vZero), vKd);
        const __m128 dDL = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nDL), vZero), vKd);
        const __m128 dDR = _mm_mul_ps(_mm_max_ps(_mm_sub_ps(c, nDR), vZero), vKd);
        // The lane sums in CellShares' order: (up + up-left) + (right + down-left), then
        // (left + up-right) + (down + down-right).
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(sU, dUL), _mm_add_ps(sR, dDL)),
                                      _mm_add_ps(_mm_add_ps(sL, dUR), _mm_add_ps(sD, dDR)));
        const __m128 mu = _mm_max_ps(_mm_max_ps(_mm_max_ps(sU, dUL), _mm_max_ps(sR, dDL)),
                                     _mm_max_ps(_mm_max_ps(sL, dUR), _mm_max_ps(sD, dDR)));
        // In a lane with no lower neighbour mu and sum are 0, so the product is 0 x infinity, a
        // NaN. The mask turns it into 0 and leaves the other lanes as they are.
        const __m128 f = _mm_and_ps(_mm_mul_ps(_mm_mul_ps(mu, vKeep), _mm_rcp_ps(sum)), below);
        _mm_storeu_ps(p + shUp * nStride + x, _mm_mul_ps(sU, f));
        _mm_storeu_ps(p + shLeft * nStride + x, _mm_mul_ps(sL, f));
        _mm_storeu_ps(p + shRight * nStride + x, _mm_mul_ps(sR, f));
        _mm_storeu_ps(p + shDown * nStride + x, _mm_mul_ps(sD, f));
        _mm_storeu_ps(p + shUpLeft * nStride + x, _mm_mul_ps(dUL, f));
        _mm_storeu_ps(p + shUpRight * nStride + x, _mm_mul_ps(dUR, f));
        _mm_storeu_ps(p + shDownLeft * nStride + x, _mm_mul_ps(dDL, f));
        _mm_storeu_ps(p + shDownRight * nStride + x, _mm_mul_ps(dDR, f));
        _mm_storeu_ps(p + shLoss * nStride + x, _mm_and_ps(mu, below));
    }
    // The one to three cells that do not fill a vector go through CellShares itself, with its
    // false result written out as zeros.
    for (; x < n - 1; ++x)
    {
        alignas(16) float gs[4], gd[4];
        float mu = 0.0f;
        if (!CellShares(hR[x], _mm_setr_ps(hU[x], hR[x - 1], hR[x + 1], hD[x]),
                        _mm_setr_ps(hU[x - 1], hU[x + 1], hD[x - 1], hD[x + 1]), k, gs, gd, mu))
        {
            std::fill_n(gs, 4, 0.0f);
            std::fill_n(gd, 4, 0.0f);
            mu = 0.0f;
        }
        for (int32_t j = 0; j < 4; ++j)
        {
            p[(shUp + j) * nStride + x] = gs[j];
            p[(shUpLeft + j) * nStride + x] = gd[j];
        }
        p[shLoss * nStride + x] = mu;
    }
}

// The deltas of the cells of a row (columns 2 to n - 3) from the shares of the rows above (a),
// its own (b) and below (c), added in the order the cell-by-cell form adds them (a cell that
// hands out nothing adds +0, which changes no sum), then added to the heights.
void GatherRow(float* hRow, const float* a, const float* b, const float* c, int32_t n, int64_t s)
{
    // Only the row being written is changed. The shares were computed beforehand, so changing hRow
    // in place does not affect them.
    int32_t x = 2;
    for (; x + 4 <= n - 2; x += 4)
    {
        // The nine terms follow the scan order of the cells they come from: the row above from
        // left to right, then the cell's own row with its loss in the middle, then the row below.
        // The cell up and to the left contributes its down-right share.
        __m128 v = _mm_loadu_ps(a + shDownRight * s + x - 1);
        v = _mm_add_ps(v, _mm_loadu_ps(a + shDown * s + x));
        v = _mm_add_ps(v, _mm_loadu_ps(a + shDownLeft * s + x + 1));
        v = _mm_add_ps(v, _mm_loadu_ps(b + shRight * s + x - 1));
        v = _mm_sub_ps(v, _mm_loadu_ps(b + shLoss * s + x));
        v = _mm_add_ps(v, _mm_loadu_ps(b + shLeft * s + x + 1));
        v = _mm_add_ps(v, _mm_loadu_ps(c + shUpRight * s + x - 1));
        v = _mm_add_ps(v, _mm_loadu_ps(c + shUp * s + x));
        v = _mm_add_ps(v, _mm_loadu_ps(c + shUpLeft * s + x + 1));
        _mm_storeu_ps(hRow + x, _mm_add_ps(_mm_loadu_ps(hRow + x), v));
    }
    for (; x < n - 2; ++x)
    {
        float v = a[shDownRight * s + x - 1];
        v += a[shDown * s + x];
        v += a[shDownLeft * s + x + 1];
        v += b[shRight * s + x - 1];
        v -= b[shLoss * s + x];
        v += b[shLeft * s + x + 1];
        v += c[shUpRight * s + x - 1];
        v += c[shUp * s + x];
        v += c[shUpLeft * s + x + 1];
        hRow[x] += v;
    }
}

// RowShares and GatherRow eight cells at a time where the processor has AVX2, each lane with the
// same operations (the reciprocal estimate taken by the four-lane instruction, as everywhere).
__attribute__((target("avx2"))) inline __m256 LtAvx2(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
// max(c - nb, 0) with the zero second (a NaN difference gives 0, as maxps does), weighted.
__attribute__((target("avx2"))) inline __m256 DropAvx2(__m256 c, __m256 nb, __m256 kk)
{
    // Used for side and diagonal neighbours alike; kk is ks or kd.
    return _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(c, nb), _mm256_setzero_ps()), kk);
}

__attribute__((target("avx2"))) void RowSharesAvx2(const float* hU, const float* hR, const float* hD, int32_t n,
                                                   const ErodeConsts& k, float* p, int64_t nStride)
{
    // Processes columns 1 onward in eights and leaves the remainder to RowShares.
    const __m256 vZero = _mm256_setzero_ps(), vTau = _mm256_set1_ps(k.tau), vKs = _mm256_set1_ps(k.ks),
                 vKd = _mm256_set1_ps(k.kd), vKeep = _mm256_set1_ps(k.keep);
    int32_t x = 1;
    for (; x + 8 <= n - 1; x += 8)
    {
        const __m256 c = _mm256_sub_ps(_mm256_loadu_ps(hR + x), vTau);
        const __m256 nU = _mm256_loadu_ps(hU + x), nL = _mm256_loadu_ps(hR + x - 1), nR = _mm256_loadu_ps(hR + x + 1),
                     nD = _mm256_loadu_ps(hD + x), nUL = _mm256_loadu_ps(hU + x - 1), nUR = _mm256_loadu_ps(hU + x + 1),
                     nDL = _mm256_loadu_ps(hD + x - 1), nDR = _mm256_loadu_ps(hD + x + 1);
        const __m256 below = _mm256_or_ps(
            _mm256_or_ps(_mm256_or_ps(LtAvx2(nU, c), LtAvx2(nL, c)), _mm256_or_ps(LtAvx2(nR, c), LtAvx2(nD, c))),
            _mm256_or_ps(_mm256_or_ps(LtAvx2(nUL, c), LtAvx2(nUR, c)), _mm256_or_ps(LtAvx2(nDL, c), LtAvx2(nDR, c))));
        if (_mm256_movemask_ps(below) == 0)
        {
            for (int32_t j = 0; j < shKinds; ++j)
                _mm256_storeu_ps(p + j * nStride + x, vZero);
            continue;
        }
        const __m256 sU = DropAvx2(c, nU, vKs), sL = DropAvx2(c, nL, vKs), sR = DropAvx2(c, nR, vKs),
                     sD = DropAvx2(c, nD, vKs);
        const __m256 dUL = DropAvx2(c, nUL, vKd), dUR = DropAvx2(c, nUR, vKd), dDL = DropAvx2(c, nDL, vKd),
                     dDR = DropAvx2(c, nDR, vKd);
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(sU, dUL), _mm256_add_ps(sR, dDL)),
                                         _mm256_add_ps(_mm256_add_ps(sL, dUR), _mm256_add_ps(sD, dDR)));
        const __m256 mu = _mm256_max_ps(_mm256_max_ps(_mm256_max_ps(sU, dUL), _mm256_max_ps(sR, dDL)),
                                        _mm256_max_ps(_mm256_max_ps(sL, dUR), _mm256_max_ps(sD, dDR)));
        const __m256 r = _mm256_set_m128(_mm_rcp_ps(_mm256_extractf128_ps(sum, 1)), _mm_rcp_ps(_mm256_castps256_ps128(sum)));
        // The mask removes the NaN of lanes without a lower neighbour, as in RowShares.
        const __m256 f = _mm256_and_ps(_mm256_mul_ps(_mm256_mul_ps(mu, vKeep), r), below);
        _mm256_storeu_ps(p + shUp * nStride + x, _mm256_mul_ps(sU, f));
        _mm256_storeu_ps(p + shLeft * nStride + x, _mm256_mul_ps(sL, f));
        _mm256_storeu_ps(p + shRight * nStride + x, _mm256_mul_ps(sR, f));
        _mm256_storeu_ps(p + shDown * nStride + x, _mm256_mul_ps(sD, f));
        _mm256_storeu_ps(p + shUpLeft * nStride + x, _mm256_mul_ps(dUL, f));
        _mm256_storeu_ps(p + shUpRight * nStride + x, _mm256_mul_ps(dUR, f));
        _mm256_storeu_ps(p + shDownLeft * nStride + x, _mm256_mul_ps(dDL, f));
        _mm256_storeu_ps(p + shDownRight * nStride + x, _mm256_mul_ps(dDR, f));
        _mm256_storeu_ps(p + shLoss * nStride + x, _mm256_and_ps(mu, below));
    }
    // The rest of the row four or one at a time.
    const int64_t nDone = x - 1;
    // Shifting all pointers by nDone makes the next open column column 1 of a shorter row. For n =
    // 32 the loop stops at x = 25, so nDone is 24 and RowShares gets n = 8, whose columns 1 to 6
    // are 25 to 30. The stride stays the full one, since the planes keep their distance.
    RowShares(hU + nDone, hR + nDone, hD + nDone, n - int32_t(nDone), k, p + nDone, nStride);
}

__attribute__((target("avx2"))) void GatherRowAvx2(float* hRow, const float* a, const float* b, const float* c,
                                                   int32_t n, int64_t s)
{
    // The same nine terms in the same order as GatherRow, so the rounding matches.
    int32_t x = 2;
    for (; x + 8 <= n - 2; x += 8)
    {
        __m256 v = _mm256_loadu_ps(a + shDownRight * s + x - 1);
        v = _mm256_add_ps(v, _mm256_loadu_ps(a + shDown * s + x));
        v = _mm256_add_ps(v, _mm256_loadu_ps(a + shDownLeft * s + x + 1));
        v = _mm256_add_ps(v, _mm256_loadu_ps(b + shRight * s + x - 1));
        v = _mm256_sub_ps(v, _mm256_loadu_ps(b + shLoss * s + x));
        v = _mm256_add_ps(v, _mm256_loadu_ps(b + shLeft * s + x + 1));
        v = _mm256_add_ps(v, _mm256_loadu_ps(c + shUpRight * s + x - 1));
        v = _mm256_add_ps(v, _mm256_loadu_ps(c + shUp * s + x));
        v = _mm256_add_ps(v, _mm256_loadu_ps(c + shUpLeft * s + x + 1));
        _mm256_storeu_ps(hRow + x, _mm256_add_ps(_mm256_loadu_ps(hRow + x), v));
    }
    const int64_t nDone = x - 2;
    // The same shift as in RowSharesAvx2, but from column 2. For n = 32 the loop stops at x = 26,
    // and GatherRow takes columns 2 to 5 of the shifted row, which are 26 to 29.
    GatherRow(hRow + nDone, a + nDone, b + nDone, c + nDone, n - int32_t(nDone), s);
}

// One iteration with the same sums as the cell-by-cell form: the cells of the two outer rows
// and columns take the shares of the cells that reach them, in scatter order, into the deltas;
// every other cell gathers its nine terms from the shares of three rows kept in a ring and is
// written once the row below it no longer needs its old height.
void ErodeIterationGather(float* h, float* d, int32_t n, const ErodeConsts& k, std::vector<float>& ring)
{
    // The cells of the two outer rows and columns, row by row.
    auto forFrame = [n](auto&& fn) {
        for (int32_t y = 0; y < n; ++y)
        {
            if (y < 2 || y >= n - 2)
            {
                for (int32_t x = 0; x < n; ++x)
                    fn(int64_t(y) * n + x);
                continue;
            }
            for (int32_t x : {0, 1, n - 2, n - 1})
                fn(int64_t(y) * n + x);
        }
    };
    // Only the frame deltas are cleared. The others may hold old values, as nothing in this form
    // reads them.
    forFrame([d](int64_t i) { d[i] = 0.0f; });
    for (int32_t y = 0; y < n; ++y)
    {
        // Shares travel one cell, so the frame can be reached only from the three outer rows and
        // columns on each side. All this scattering comes before the gather loop because it reads
        // the old heights.
        if (y <= 2 || y >= n - 3)
        {
            for (int32_t x = 0; x < n; ++x)
                ScatterCell(h, d, n, x, y, k, true);
            continue;
        }
        for (int32_t x : {0, 1, 2, n - 3, n - 2, n - 1})
            ScatterCell(h, d, n, x, y, k, true);
    }
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    const int64_t s = n;
    const int64_t nRowBlock = s * shKinds;
    ring.resize(size_t(nRowBlock * 3));
    // Row y uses slot y % 3. Row y + 1 therefore replaces row y - 2, which the gathering no longer
    // needs.
    auto shares = [&](int32_t y) { return ring.data() + (y % 3) * nRowBlock; };
    auto make = [&](int32_t y) {
        (bAvx2 ? RowSharesAvx2 : RowShares)(h + int64_t(y - 1) * n, h + int64_t(y) * n, h + int64_t(y + 1) * n, n, k,
                                            shares(y), s);
    };
    // The first gathered row is 2 and needs the shares of rows 1, 2 and 3; the loop itself makes
    // row 3.
    make(1);
    make(2);
    for (int32_t y = 2; y < n - 2; ++y)
    {
        // Must come before row y is written, because the shares of row y + 1 are computed from the
        // old heights of row y.
        make(y + 1);
        (bAvx2 ? GatherRowAvx2 : GatherRow)(h + int64_t(y) * n, shares(y - 1), shares(y), shares(y + 1), n, s);
    }
    // The frame is updated last, since making the shares reads frame rows and columns throughout
    // the loop.
    forFrame([h, d](int64_t i) { h[i] += d[i]; });
}

} // namespace

bool ErodeField(float* h, float* d, int32_t n, const ErodeParams& p)
{
    // Both buffers hold n x n floats; d is scratch. On false neither has been touched.
    if (!h || !d || !p.Valid(n))
        return false;
    const float g = float(p.nAmount) * 0.01f;
    ErodeConsts k;
    // The threshold counts in ten-thousandths of the height scale: 50 means a drop of 0.005.
    k.tau = float(p.nThreshold) * 0.0001f;
    // A larger amount passes on less. At 50 the first term is (2 - 1) x 0.125 = 0.125, and at 100
    // it is 0, so the cells only lose. At 10 it is 1.125, and nPersist sets the limit.
    k.keep = std::min((1.0f / g - 1.0f) * 0.125f, float(p.nPersist) * 0.01f);
    k.kd = float(p.nCoefDiag) * 0.001f * g;
    k.ks = float(p.nCoefRect) * 0.001f * g;
    // Kept outside the loop so that later iterations use the same memory.
    std::vector<float> ring;
    for (int32_t it = 0; it < p.nIterations; ++it)
    {
        // Small grids are all frame.
        if (n < 16)
            ErodeIterationScatter(h, d, n, k);
        else
            ErodeIterationGather(h, d, n, k, ring);
    }
    return true;
}

int32_t ErodeGridSide(int32_t nWidth, int32_t nHeight)
{
    // Rounds up to an even side, which ErodeParams::Valid requires: 513 becomes 514 and 512 stays.
    const int32_t n = std::max(std::max(nWidth, nHeight), 0);
    return n + (n & 1);
}

void ComputeErodedHeights(const uint16_t* pHeights, int32_t w, int32_t h, Kesh::BaseGrid* pGrid,
                          Kesh::BaseGrid* pDelta, const ErodeParams& params, int32_t* pOut)
{
    if (!pHeights || !pOut || w <= 0 || h <= 0)
        return;
    const int32_t n = ErodeGridSide(w, h);
    // Null grids, a format other than Float32 or a different side leave the erosion out. The
    // output is still filled, with the unchanged heights.
    const bool bGrids = pGrid && pDelta && pGrid->m_packing == Tamb::Float32 && pDelta->m_packing == Tamb::Float32 &&
                        pGrid->m_nSize == n && pDelta->m_nSize == n;
    // Values that erode nothing give the heights back exactly.
    if (!bGrids || !params.Valid(n))
    {
        for (int64_t k = 0; k < int64_t(w) * h; ++k)
            pOut[k] = pHeights[k];
        return;
    }
    float* g = static_cast<float*>(pGrid->m_pData);
    // Past the map's own rows and columns the cells repeat the nearest real sample.
    for (int32_t y = 0; y < n; ++y)
    {
        // A map that is not square, or has an odd side, is padded by repeating its last row and
        // column, so the padding adds no slope of its own.
        const uint16_t* pRow = pHeights + int64_t(std::min(y, h - 1)) * w;
        for (int32_t x = 0; x < n; ++x)
            g[int64_t(y) * n + x] = float(pRow[std::min(x, w - 1)]);
    }
    // Rescales the grid in place and gives the old range, which is needed to turn the result back
    // into heights.
    const Kesh::GridRange r = pGrid->Normalize(0, 100, 100);
    // Written as a negated comparison so that a NaN in the range also ends here.
    if (!(r.m_fMin < r.m_fMax))
    {
        // All cells equal: nothing flows anywhere.
        for (int64_t k = 0; k < int64_t(w) * h; ++k)
            pOut[k] = pHeights[k];
        return;
    }
    ErodeField(g, static_cast<float*>(pDelta->m_pData), n, params);
    // Maps the cells back to height units and drops the padding. With a range of 1000 to 3000, a
    // cell of 0.25 becomes 1500. The result is not clamped to 16 bits here.
    const float m0 = r.m_fMin, m1 = r.m_fMax;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            pOut[int64_t(y) * w + x] = int32_t(std::round((m1 - m0) * g[int64_t(y) * n + x] + m0));
}

// ---- the shared stroke ----

void BlendBrushBase::Activate(Kesh::Terrain* pTerrain)
{
    // The terrain is stored even if the rest cannot be set up. A non-null m_pSnapshot is the sign
    // that the brush is ready, and the other methods test it.
    m_pTerrain = pTerrain;
    m_nInner = m_nOuter = 0;
    Editor* e = GetGlobalEditor();
    if (!e || !pTerrain || e->m_heightSnapshot.empty())
        return;
    // These pointers are borrowed from the editor's buffers and hold only while those are neither
    // resized nor freed.
    m_pSnapshot = e->m_heightSnapshot.data();
    m_pXorSnapshot = e->m_pHeightXorSnapshot.get();
    m_pWeights = e->m_weights.data();
    // Without a pass mask Step leaves out all passability work.
    m_pPassMask = e->m_passMask.empty() ? nullptr : e->m_passMask.data();
}

void BlendBrushBase::Deactivate()
{
    // Only forgets the borrowed pointers. Nothing is freed, since the editor owns the buffers.
    m_pTerrain = nullptr;
    m_pSnapshot = nullptr;
    m_pXorSnapshot = nullptr;
    m_pWeights = nullptr;
    m_pPassMask = nullptr;
}

bool BlendBrushBase::BeginStroke()
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    // Both brushes call this first in OnBeginDraw and stop on false, so later code there can use
    // the editor without testing it again.
    if (!e || !t || !m_pSnapshot)
        return false;
    TakeStrokeSnapshot(*e, *t, m_pSnapshot, m_pXorSnapshot, m_pWeights, m_pPassMask);
    return true;
}

void BlendBrushBase::Step(const Tamb::Point& p)
{
    Kesh::Terrain* t = m_pTerrain;
    // A position that fails ValidX skips the step, and m_ptPrev keeps its old value for the next
    // segment.
    if (!t || !m_pSnapshot || !brush::ValidX(p) || !brush::ValidX(m_ptPrev))
        return;
    const float fMul = V::EditorState_BrushStrengthMultiplier.m_fValue;
    const float fBlend = fMul * 10.0f * float(m_nStrength);
    // Weights only grow within a stroke and stop at 1, the point where Target gives the full
    // target height. With fBlend 0.2 and a brush weight of 0.5, each stamp adds 0.1.
    auto add = [fBlend](float w, float& v) { v = std::min(v + fBlend * w, 1.0f); };
    StampSegment(m_pWeights, t->GetHMapWidth(), t->GetHMapHeight(), 100, m_ptPrev, p, m_nInner, m_nOuter, add, true);
    const bool bClearPass = V::EditorState_HeightOperationClearsForcedPassability.m_nValue != 0;
    if (bClearPass && m_pPassMask)
    {
        // Works on copies, because clipping changes the end points while m_ptPrev and p are still
        // needed unclipped below.
        Tamb::Point a = m_ptPrev, b = p;
        if (ClipSegmentToMapBox(a, b))
        {
            // The pass grid starts inside the border, so the segment is shifted by it, and its
            // cell size is 50 instead of 100.
            const Tamb::Point d(t->GetBorder(), t->GetBorder());
            const float fStep = float(m_nStrength) * fMul;
            const float fThreshold = V::EditorState_PassabilityThreshold.m_fValue;
            // The mask becomes 0 or 1 at once. A cell below the threshold goes back to 0, so small
            // contributions do not build up over several steps.
            auto pass = [fStep, fThreshold](float w, float& v) { v = v + fStep * w > fThreshold ? 1.0f : 0.0f; };
            StampSegment(m_pPassMask, t->GetPassWidth(), t->GetPassHeight(), 50, a - d, b - d, m_nInner, m_nOuter,
                         pass, true);
        }
    }
    // The bounding box of the brush squares at both ends, which also contains the path between
    // them.
    Tamb::Box seg;
    const Tamb::Box a = brush::Square(m_ptPrev, m_nOuter), b = brush::Square(p, m_nOuter);
    seg.AddPoint(a.max);
    seg.AddPoint(a.min);
    seg.AddPoint(b.max);
    seg.AddPoint(b.min);
    Apply();
    m_changed.AddBox(seg);
    if (bClearPass && m_pPassMask)
    {
        const Tamb::Box c = brush::OnMap(m_changed, *t);
        t->SetPassOverrideBox(t->GetForcePassableGrid(), c, m_pPassMask, t->GetPassWidth(), 0);
        t->SetPassOverrideBox(t->GetForceImpassableGrid(), c, m_pPassMask, t->GetPassWidth(), 0);
    }
    t->AddHeightDirtyBox(brush::OnMap(seg, *t));
    t->AddPassDirtyBox(brush::OnMap(seg, *t));
    // Moved only now, since the stamping and the box above use the previous point.
    m_ptPrev = p;
    if (Kesh::Realm* r = CurrentRealm())
        r->ResetObjectsZInBox(brush::OnMap(seg, *t));
}

void BlendBrushBase::Apply()
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot)
        return;
    // World coordinates divided by 100 give sample indices, held inside the map. Both ends are
    // inclusive here.
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    const int32_t x0 = std::max(m_changed.min.x / 100, 0), x1 = std::min(m_changed.max.x / 100, w - 1);
    const int32_t y0 = std::max(m_changed.min.y / 100, 0), y1 = std::min(m_changed.max.y / 100, h - 1);
    // Tested once for the whole box, so the per-sample walkable lookup is skipped when no walkable
    // can matter.
    const bool bWalk = V::EditorState_HeightOperationLimitsToWalkables.m_nValue != 0 && Kesh::IsWalkableGridReady() &&
                       Kesh::HasWalkableBlocksInBox(m_changed);
    uint16_t* pMap = t->GetHeightMap();
    Kesh::HeightXorGrid* pXor = t->GetHeightXor();
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            const int64_t k = int64_t(y) * w + x;
            // Starts from the snapshot, not from the current map, so going over a sample again
            // gives the same height for the same weight.
            const float f = Target(k, float(m_pSnapshot[k]), m_pWeights[k]);
            uint16_t u = brush::ToSample(f);
            if (bWalk)
            {
                Kesh::GameObject* pOwner = nullptr;
                Tamb::Point pt(100 * x, 100 * y);
                // Where a walkable with an owner covers the sample, the ground is held at least
                // one unit below it. At z = 500 the sample can be at most 499.
                const int32_t z = Kesh::GetWalkableZ(pt, &pOwner);
                if (pOwner)
                    u = std::min(u, uint16_t(z - 1));
            }
            // Clears the xor entry of each rewritten sample; a terrain may have no such grid.
            if (pXor)
                pXor->Set(x, y, 0);
            pMap[k] = u;
        }
}

void BlendBrushBase::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    if (!t || !m_pSnapshot)
        return;
    if (Kesh::Realm* r = CurrentRealm())
        r->InvalidateArea(brush::OnMap(m_changed, *t), 0xFFFFFFFFu);
    // pOp is replaced, so the reference held in it is given up first. On the early return above it
    // stays as it was.
    if (pOp)
        pOp->Release();
    // The edit is built from the snapshot as the old state and the current map as the new one,
    // limited to the box changed by the stroke.
    pOp = MakeHeightEditOp(m_pSnapshot, m_pXorSnapshot, t->GetHeightMap(), t->GetHeightXor(), m_changed,
                           t->GetMapWidth(), t->GetMapHeight());
}

// ---- smoothing ----

void SmoothHeightBrush::Activate(Kesh::Terrain* pTerrain)
{
    // Drops the state of an earlier terrain first. The base Activate can return early, and old
    // pointers would then pass for a ready brush.
    Deactivate();
    BlendBrushBase::Activate(pTerrain);
    if (!m_pSnapshot)
        return;
    // 0xFFFF marks a sample without a smoothed value, which Target leaves at its snapshot height.
    m_smoothed.assign(size_t(pTerrain->GetHMapWidth()) * size_t(pTerrain->GetHMapHeight()), 0xFFFF);
    m_tasks.Create(pTerrain->GetHMapWidth(), pTerrain->GetHMapHeight());
}

void SmoothHeightBrush::Deactivate()
{
    BlendBrushBase::Deactivate();
    // An empty m_smoothed also makes OnBeginDraw return early.
    m_smoothed = {};
    m_tasks = {};
}

void SmoothHeightBrush::OnBeginDraw(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    if (!BeginStroke() || m_smoothed.empty())
        return;
    Kesh::Terrain* t = m_pTerrain;
    // The smoothed area follows the camera, so values from the last stroke must be wiped;
    // otherwise samples now out of view would blend toward stale heights.
    std::fill(m_smoothed.begin(), m_smoothed.end(), uint16_t(0xFFFF));
    const int32_t nStrength = e->m_State.BrushStrength;
    const float f = std::clamp(float(nStrength) * 0.0033333334f, 0.0f, 1.0f);
    // Strength 0 gives radius 1, 150 gives 12 and 300 or more gives 23, so the blur always has a
    // radius of at least 1.
    m_nBlurRadius = int32_t(f * 22.0f + 1.0f);
    ViewPose pose;
    const bool bPose = GetCurrentViewPose(pose);
    // Without a camera pose the area is empty, all samples stay marked, and the stroke smooths
    // nothing.
    const Tamb::Box area = SmoothViewArea(bPose ? &pose : nullptr);
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    // The end row and column are exclusive and at most the last sample.
    m_lastArea = Tamb::Box(Tamb::Point(std::max(area.min.x, 0), std::max(area.min.y, 0)),
                           Tamb::Point(std::min(area.max.x, w - 1), std::min(area.max.y, h - 1)));
    // Done once per stroke from the heights at its start; later steps only blend toward this
    // result.
    ComputeSmoothedHeights(t->GetHeightMap(), w, h, m_lastArea.min.x, m_lastArea.min.y, m_lastArea.max.x,
                           m_lastArea.max.y, m_nBlurRadius, m_smoothed.data(), m_tasks);
    m_ptPrev = p;
    m_nOuter = e->m_State.BrushOuterRadius;
    // The full-strength core shrinks with strength: at 150 an inner radius of 1000 becomes about
    // 333.
    m_nInner = int32_t(float(e->m_State.BrushInnerRadius) * (f * 0.666f));
    m_nStrength = nStrength;
    m_changed = brush::Square(p, m_nOuter);
    // Previous and current point are equal here, so this stamps a single dab and needs all the
    // stroke fields set before it.
    Step(p);
    V::EditorState_BrushOperationExecuted.Set(1);
}

float SmoothHeightBrush::Target(int64_t k, float s, float w) const
{
    const uint16_t t = m_smoothed[size_t(k)];
    // Linear blend: from 1000 toward 1200 with weight 0.25 gives 1050.
    return t == 0xFFFF ? s : (float(t) - s) * w + s;
}

// ---- erosion ----

ErodeHeightBrush::~ErodeHeightBrush() { Deactivate(); }

void ErodeHeightBrush::Activate(Kesh::Terrain* pTerrain)
{
    // Releases grids from an earlier activation before new ones replace the pointers.
    Deactivate();
    BlendBrushBase::Activate(pTerrain);
    if (!m_pSnapshot)
        return;
    const int32_t w = pTerrain->GetHMapWidth(), h = pTerrain->GetHMapHeight();
    // -1 marks a sample without an eroded value. The type is int32_t, so the marker lies outside
    // the 16-bit heights.
    m_eroded.assign(size_t(w) * size_t(h), -1);
    const int32_t n = ErodeGridSide(w, h);
    // Creation may give null. The brush then still runs, but ComputeErodedHeights returns the
    // heights unchanged.
    m_pGrid = Kesh::CreateXMGrid(n, Tamb::Float32);
    m_pDelta = Kesh::CreateXMGrid(n, Tamb::Float32);
    if (m_pGrid)
        m_pGrid->AddRef();
    if (m_pDelta)
        m_pDelta->AddRef();
}

void ErodeHeightBrush::Deactivate()
{
    BlendBrushBase::Deactivate();
    m_eroded = {};
    // Gives back the references taken in Activate.
    if (m_pGrid)
        m_pGrid->Release();
    if (m_pDelta)
        m_pDelta->Release();
    // Cleared so that a second call, such as the one from the destructor, does not release the
    // grids twice.
    m_pGrid = m_pDelta = nullptr;
}

void ErodeHeightBrush::OnBeginDraw(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    if (!BeginStroke() || m_eroded.empty())
        return;
    Kesh::Terrain* t = m_pTerrain;
    // Erodes the whole map, not just the part in view, and needs no refill first because all
    // samples are written.
    ComputeErodedHeights(t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight(), m_pGrid, m_pDelta,
                         ErodeParams::FromVars(), m_eroded.data());
    m_ptPrev = p;
    m_nOuter = e->m_State.BrushOuterRadius;
    m_nInner = e->m_State.BrushInnerRadius;
    m_nStrength = e->m_State.BrushStrength;
    m_changed = brush::Square(p, m_nOuter);
    // A zero-length segment, so the first click already leaves a dab.
    Step(p);
    V::EditorState_BrushOperationExecuted.Set(1);
}

float ErodeHeightBrush::Target(int64_t k, float s, float w) const
{
    const int32_t e = m_eroded[size_t(k)];
    // Negative values count as no result and keep the snapshot height.
    if (e < 0 || float(e) == s)
        return s;
    // Rounded here, unlike the smoothing Target: from 1000 toward 901 with weight 0.25 gives
    // 975.25 and so 975.
    return std::round((float(e) - s) * w + s);
}

} // namespace EDIT
