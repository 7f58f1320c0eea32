/*
 * Stamps a texture into the height map as one adjustable shape for as long as the stroke lasts.
 * The press copies the heights into the editor's snapshot; later steps turn the cursor and keys
 * into a centre, size, turn, height scale and distortion, and Apply rebuilds the affected box from
 * that snapshot. Because the map's current heights are not an input, a stamp that moves or shrinks
 * gives back the ground it leaves. Activate has to come before the press, and the release builds
 * the undo operation from snapshot and map. Rows are written by a vector path and a scalar path
 * that must agree sample for sample.
 */
#include "edStampBrush.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Kesh/api/apiTransforms.h"
#include "Kesh/collision/colWalkable.h"
#include "Kesh/input/inTerminal.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/raster/rgResample.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reRenderDevice.h"
#include "edBrushImages.h"
#include "edBrushUtil.h"
#include "edEditor.h"
#include "edTerrainOps.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace EDIT {

namespace {

namespace V = Kesh::Vars;

constexpr int32_t vkSpaceKey = 0x20, vkAlt = 0x12, vkLAlt = 0xA4, vkRAlt = 0xA5, vkLControl = 0xA2, vkRControl = 0xA3;
// Samples along one side of the noise grids. Apply scales texture coordinates onto this side, so u
// = 100 in a texture 512 wide reads the noise at 50.
constexpr int32_t nNoiseSide = 256;

bool DefaultProjector(const Tamb::Point& p, int32_t out[2]) { return Kesh::CurViewGameToScreen(p, out); }
// Step calls through this pointer, so a replacement must also return false when the point has no
// screen position.
ScreenProjector g_pfnProject = &DefaultProjector;

bool Held(int32_t a, int32_t b, int32_t c)
{
    using Tamb::Terminal::IsKeyDown;
    return IsKeyDown(a) || IsKeyDown(b) || IsKeyDown(c);
}

// Half away from zero.
int64_t RoundDiv(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

// The texture's bilinear sample; nothing beyond its samples is read, and on the last column or
// row only the neighbours that exist blend.
float TextureAt(const BrushImage& t, float u, float v)
{
    const int64_t iu = int64_t(u), iv = int64_t(v);
    if (iu < 0 || iv < 0 || iu >= int64_t(t.m_uWidth) || iv >= int64_t(t.m_uHeight))
        return 0.0f;
    const float fu = u - float(iu), fv = v - float(iv);
    // On the last column or row the neighbour index falls back to the sample itself, so the
    // difference is 0 and the blend has no effect there. For samples 10, 20 above 30, 40, the
    // point (0.5, 0.5) blends to 15 and 35, then to 25.
    const int64_t iu1 = std::min<int64_t>(iu + 1, t.m_uWidth - 1), iv1 = std::min<int64_t>(iv + 1, t.m_uHeight - 1);
    auto at = [&t](int64_t x, int64_t y) { return float(t.m_pSamples[y * t.m_uWidth + x]); };
    const float a = at(iu, iv) + (at(iu1, iv) - at(iu, iv)) * fu;
    const float b = at(iu, iv1) + (at(iu1, iv1) - at(iu, iv1)) * fu;
    return a + (b - a) * fv;
}

// One row of the stamp without distortion or walkable limit, eight samples at a time: each lane
// makes the texture coordinates, the bilinear sample and the saturated step with the same
// operations as the sample-by-sample form. Returns the first column not done (the rest of the
// row is left to that form).
struct StampRow
{
    // Both row pointers start at column 0 of the map, not at the first stamped column, so they are
    // indexed with the map's x.
    const uint16_t* pSnapshot;
    uint16_t* pMap;
    const uint16_t* pTex;
    // ry is the row's distance from the centre and cx the centre's column, both in samples. fSin
    // and fCos are still scaled by 4096; the factor o takes that scale out again.
    float ry, cx, fSin, fCos, o, fTw, fTh, fBase, gain;
    int32_t nTw, nTh;
};

// The attribute allows AVX2 in this function alone, so the caller must have checked the processor
// first. x1 is inclusive, and rLow and rHigh are widened from the values they come in with.
__attribute__((target("avx2"))) int32_t StampRowAvx2(const StampRow& r, int32_t x0, int32_t x1, int32_t& rLow,
                                                     int32_t& rHigh)
{
    const __m256 vSin = _mm256_set1_ps(r.fSin), vCos = _mm256_set1_ps(r.fCos), vO = _mm256_set1_ps(r.o);
    const __m256 vRySin = _mm256_mul_ps(_mm256_set1_ps(r.ry), vSin), vRyCos = _mm256_mul_ps(_mm256_set1_ps(r.ry), vCos);
    const __m256 vHalfW = _mm256_set1_ps(r.fTw / 2.0f), vHalfH = _mm256_set1_ps(r.fTh / 2.0f);
    const __m256 vLastU = _mm256_set1_ps(r.fTw - 1.0f), vLastV = _mm256_set1_ps(r.fTh - 1.0f);
    const __m256 vZero = _mm256_setzero_ps(), vCx = _mm256_set1_ps(r.cx), vBase = _mm256_set1_ps(r.fBase),
                 vGain = _mm256_set1_ps(r.gain), vBig = _mm256_set1_ps(1e9f), vNegBig = _mm256_set1_ps(-1e9f);
    const __m256i vLastIu = _mm256_set1_epi32(r.nTw - 1), vLastIv = _mm256_set1_epi32(r.nTh - 1),
                  vOne = _mm256_set1_epi32(1), vTw = _mm256_set1_epi32(r.nTw), vMax16 = _mm256_set1_epi32(65535),
                  vStep = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i vLow = _mm256_set1_epi32(rLow), vHigh = _mm256_set1_epi32(rHigh);
    int32_t x = x0;
    // Only full groups of eight are done. With x0 = 0 and x1 = 18 the groups start at 0 and 8, and
    // 16 is returned for the scalar loop to finish.
    for (; x + 8 <= x1 + 1; x += 8)
    {
        const __m256 fx = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x), vStep));
        const __m256 rx = _mm256_sub_ps(fx, vCx);
        const __m256 u = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(vRySin, _mm256_mul_ps(rx, vCos)), vO), vHalfW);
        const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(vRyCos, _mm256_mul_ps(rx, vSin)), vO), vHalfH);
        // These are the same inclusive bounds as in the scalar form. The comparisons are ordered,
        // so a NaN coordinate counts as outside.
        const __m256 in = _mm256_and_ps(
            _mm256_and_ps(_mm256_cmp_ps(u, vZero, _CMP_GE_OQ), _mm256_cmp_ps(u, vLastU, _CMP_LE_OQ)),
            _mm256_and_ps(_mm256_cmp_ps(v, vZero, _CMP_GE_OQ), _mm256_cmp_ps(v, vLastV, _CMP_LE_OQ)));
        const __m128i s16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.pSnapshot + x));
        const __m256i s = _mm256_cvtepu16_epi32(s16);
        const int nIn = _mm256_movemask_ps(in);
        __m256i q = s;
        if (nIn)
        {
            // Lanes outside the texture read its first sample and are dropped below.
            const __m256 uc = _mm256_and_ps(u, in), vc = _mm256_and_ps(v, in);
            // Truncation equals rounding down here, because the coordinates left after the mask
            // are not negative.
            const __m256i iu = _mm256_cvttps_epi32(uc), iv = _mm256_cvttps_epi32(vc);
            const __m256 fu = _mm256_sub_ps(uc, _mm256_cvtepi32_ps(iu)), fv = _mm256_sub_ps(vc, _mm256_cvtepi32_ps(iv));
            const __m256i iu1 = _mm256_min_epi32(_mm256_add_epi32(iu, vOne), vLastIu);
            const __m256i iv1 = _mm256_min_epi32(_mm256_add_epi32(iv, vOne), vLastIv);
            const __m256i row0 = _mm256_mullo_epi32(iv, vTw), row1 = _mm256_mullo_epi32(iv1, vTw);
            // The four arrays first hold texture indices and are then overwritten with the samples
            // found there. Loading them singly reads exactly 16 bits per sample; a 32-bit gather
            // would reach past the end at the last one.
            alignas(32) int32_t a00[8], a10[8], a01[8], a11[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(a00), _mm256_add_epi32(row0, iu));
            _mm256_store_si256(reinterpret_cast<__m256i*>(a10), _mm256_add_epi32(row0, iu1));
            _mm256_store_si256(reinterpret_cast<__m256i*>(a01), _mm256_add_epi32(row1, iu));
            _mm256_store_si256(reinterpret_cast<__m256i*>(a11), _mm256_add_epi32(row1, iu1));
            for (int i = 0; i < 8; ++i)
            {
                a00[i] = r.pTex[a00[i]];
                a10[i] = r.pTex[a10[i]];
                a01[i] = r.pTex[a01[i]];
                a11[i] = r.pTex[a11[i]];
            }
            const __m256 t00 = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(a00)));
            const __m256 t10 = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(a10)));
            const __m256 t01 = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(a01)));
            const __m256 t11 = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(a11)));
            const __m256 a = _mm256_add_ps(t00, _mm256_mul_ps(_mm256_sub_ps(t10, t00), fu));
            const __m256 b = _mm256_add_ps(t01, _mm256_mul_ps(_mm256_sub_ps(t11, t01), fu));
            const __m256 tex = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), fv));
            const __m256 d = _mm256_mul_ps(_mm256_sub_ps(tex, vBase), vGain);
            // Saturated at +-1e9 (both exact in single precision), then truncated; NaN steps 0.
            const __m256 dc = _mm256_min_ps(_mm256_max_ps(d, vNegBig), vBig);
            // For a NaN the maximum returns its second operand, -1e9, so the clamp alone would
            // give a huge step down. The ordered self-comparison masks that lane to 0, as the
            // scalar form does.
            const __m256i step =
                _mm256_and_si256(_mm256_cvttps_epi32(dc), _mm256_castps_si256(_mm256_cmp_ps(d, d, _CMP_ORD_Q)));
            // The step is at most 1e9 in size, so adding a 16-bit height cannot overflow 32 bits.
            const __m256i qIn = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(step, s), _mm256_setzero_si256()), vMax16);
            // Lanes outside the texture take the snapshot height. Writing it back is what restores
            // ground that an earlier step of the stroke had raised or lowered.
            q = _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(s), _mm256_castsi256_ps(qIn), in));
        }
        // Unstamped lanes count toward the lowest and highest too, matching the scalar loop.
        vLow = _mm256_min_epi32(vLow, q);
        vHigh = _mm256_max_epi32(vHigh, q);
        // The pack works on two 128-bit halves to keep the columns in order. The values already
        // lie in 0 to 65535, so its saturation changes nothing.
        const __m128i q16 = _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r.pMap + x), q16);
    }
    alignas(32) int32_t lo[8], hi[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lo), vLow);
    _mm256_store_si256(reinterpret_cast<__m256i*>(hi), vHigh);
    for (int i = 0; i < 8; ++i)
    {
        rLow = std::min(rLow, lo[i]);
        rHigh = std::max(rHigh, hi[i]);
    }
    return x;
}

// The pointer is taken by reference and cleared, so a second release does nothing and MakeNoise
// sees that the grid has to be created again.
void ReleaseGrid(Kesh::BaseGrid*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

} // namespace

// Null brings back the default projector, so the pointer can be called without a check.
void SetScreenProjector(ScreenProjector pfn) { g_pfnProject = pfn ? pfn : &DefaultProjector; }

ZBrush::ZBrush() : m_pRandom(new Tamb::RandomGenMercenneTwister(int32_t(Tamb::GetPreciseTicks(1000)))) {}

ZBrush::~ZBrush() { FreeNoise(); }

void ZBrush::FreeNoise()
{
    ReleaseGrid(m_pScratch);
    ReleaseGrid(m_pNoiseX);
    ReleaseGrid(m_pNoiseY);
    m_bNoiseReady = false;
}

void ZBrush::Activate(Kesh::Terrain* pTerrain)
{
    // State from an earlier activation, including the noise grids, is dropped before the new
    // terrain is taken.
    Deactivate();
    m_pTerrain = pTerrain;
    Editor* e = GetGlobalEditor();
    if (e && pTerrain && !e->m_heightSnapshot.empty())
    {
        // The snapshot is borrowed from the editor, not owned. The pointer holds only while that
        // vector is not reallocated, and without it the press and the steps do nothing.
        m_pSnapshot = e->m_heightSnapshot.data();
        m_pXorSnapshot = e->m_pHeightXorSnapshot.get();
    }
    m_nRefAngle = m_nAngle = 0;
    m_nSin = 0;
    // Sine and cosine are integers scaled by 4096, so 0 and 4096 stand for no turn.
    m_nCos = 4096;
    m_nBaseLevel = 128;
    m_nHeightScale = 0;
    m_nDistortDistance = 0;
    m_fDistortX = m_fDistortY = 0.0f;
}

void ZBrush::Deactivate()
{
    m_pTerrain = nullptr;
    m_pSnapshot = nullptr;
    m_pXorSnapshot = nullptr;
    m_bAngleSet = m_bHeightKey = m_bDrawing = m_bDistortKey = false;
    FreeNoise();
}

void ZBrush::OnBeginDraw(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !t || !m_pSnapshot)
        return;
    // Brushes of one stroke (a combine brush's parts) share the snapshot of its press.
    if (e->m_uSnapshotStroke != e->m_uStroke || e->m_uStroke == 0)
    {
        e->m_uSnapshotStroke = e->m_uStroke;
        // The copy takes the map's full width times height, so the snapshot must have at least
        // that many samples. A stroke number of 0 shares with nothing and copies afresh.
        std::copy_n(t->GetHeightMap(), size_t(t->GetHMapWidth()) * size_t(t->GetHMapHeight()), m_pSnapshot);
        if (m_pXorSnapshot && t->GetHeightXor())
            m_pXorSnapshot->CopyFrom(*t->GetHeightXor());
    }
    m_ptCentre = m_ptLast = p;
    m_bDrawing = true;
    // The previous stroke's stamp is part of the new snapshot: nothing of it is written again.
    m_changed = m_stroke = Tamb::Box();
    const EditorState& s = e->m_State;
    m_nHeightScale = s.BrushHeightChange;
    m_nBaseLevel = s.BrushStrength;
    // The pattern counts from 1. At 0 or past the last texture m_pTexture is null, and Step then
    // returns without stamping.
    const int64_t i = int64_t(s.BrushPattern) - 1;
    m_pTexture = i >= 0 && i < int64_t(e->m_vZBrushTextures.size()) ? e->m_vZBrushTextures[size_t(i)].get() : nullptr;
    // Clearing the ready flag makes the first use of the distortion key in this stroke generate
    // new noise, in the grids that already exist.
    m_bHeightKey = m_bDistortKey = m_bNoiseReady = false;
    m_nDistortDistance = 0;
    m_nDistortAmp = s.BrushDistortAmp;
    m_nDistortFreq = s.BrushDistortFreq;
    // A negative strength takes the texture's first sample as the level that leaves the ground
    // unchanged. Texels of that value add nothing, and those below it lower the ground.
    if (m_nBaseLevel < 0 && m_pTexture)
        m_nBaseLevel = m_pTexture->m_pSamples ? m_pTexture->m_pSamples[0] : 0;
    Step(p);
    V::EditorState_BrushOperationExecuted.Set(1);
}

void ZBrush::OnDraw(const Tamb::Point& p) { Step(p); }

void ZBrush::Step(const Tamb::Point& p)
{
    Editor* e = GetGlobalEditor();
    Kesh::Terrain* t = m_pTerrain;
    if (!e || !bu::HasX(p) || !m_pTexture || !t || !m_pSnapshot)
        return;
    Tamb::Point ground(p.x, p.y, Kesh::InterpolateHeightMap(p, t->GetHeightMap(), t->GetHMapWidth(), t->GetHMapHeight()));
    int32_t aScreen[2] = {0, 0};
    // Without a projection the keys' adjustments wait for the next step that has one.
    const bool bScreen = g_pfnProject(ground, aScreen);
    const ScreenPos screen{aScreen[0], aScreen[1], 0};
    // The key states start from the last step's, so a step without a projection neither begins nor
    // ends a key's drag.
    bool bHeight = m_bHeightKey, bDistort = m_bDistortKey;
    if (bScreen)
    {
        bHeight = Held(vkAlt, vkLAlt, vkRAlt);
        if (bHeight)
        {
            if (!m_bHeightKey)
            {
                // The start is stored on the first step with the key down, and later steps compute
                // from it afresh. Adding to the previous result instead would make the scale
                // depend on how often Step runs.
                m_heightStart = screen;
                m_nScaleAtHeightStart = m_nHeightScale;
            }
            const int64_t ey = int64_t(m_heightStart.y) - screen.y;
            // The change grows with the square of the vertical distance: 64 pixels give 1023 and
            // 512 pixels give 65535. A 32-bit difference squared and then multiplied can pass 64
            // bits, hence the wider type.
            const __int128 k = __int128(ey) * ey * 65535 / 262144;
            const __int128 n = ey > 0 ? m_nScaleAtHeightStart + k : m_nScaleAtHeightStart - k;
            m_nHeightScale = int32_t(std::clamp<__int128>(n, INT32_MIN, INT32_MAX));
        }
        bDistort = Tamb::Terminal::IsKeyDown(vkSpaceKey);
        if (bDistort)
        {
            if (!m_bDistortKey)
            {
                m_distortStart = screen;
                // Noise is made on the first press of the key in a stroke and reused if the key is
                // pressed again.
                if (!m_bNoiseReady)
                    MakeNoise();
            }
            const int64_t dx = int64_t(m_distortStart.x) - screen.x, dy = int64_t(m_distortStart.y) - screen.y;
            m_nDistortDistance = int64_t(Tamb::IntSqrt64(uint64_t(dx * dx + dy * dy)));
            if (m_nDistortDistance && m_nDistortAmp)
            {
                // The factor is 1 / 51200. A drag of 100 pixels at amplitude 10 gives about 0.0195
                // of the texture's side, which is 10 texels for a side of 512. Releasing the key
                // keeps the last value; pressing it again starts from distance 0.
                const float k = float(m_nDistortAmp) * 1.953125e-5f;
                m_fDistortX = float(dx) * k;
                m_fDistortY = float(dy) * k;
            }
            else
                m_fDistortX = m_fDistortY = 0.0f;
        }
    }
    m_bHeightKey = bHeight;
    m_bDistortKey = bDistort;
    // While either key is held m_ptLast stays where it was, so the cursor changes height or
    // distortion without also resizing or turning the stamp.
    if (!bHeight && !bDistort)
    {
        if (Held(vkControl, vkLControl, vkRControl))
        {
            // Control moves the centre by the cursor's own movement. m_ptLast follows below, so
            // the distance between them, and with it size and turn, stays the same.
            m_ptCentre.x = bu::Sat(int64_t(m_ptCentre.x) + p.x - m_ptLast.x);
            m_ptCentre.y = bu::Sat(int64_t(m_ptCentre.y) + p.y - m_ptLast.y);
            if (m_ptCentre.Is3D() && p.Is3D() && m_ptLast.Is3D())
                m_ptCentre.z = bu::Sat(int64_t(m_ptCentre.z) + p.z - m_ptLast.z);
        }
        m_ptLast = p;
    }

    // Size and turn from the drag away from the centre.
    int64_t dx = int64_t(m_ptLast.x) - m_ptCentre.x, dy = int64_t(m_ptLast.y) - m_ptCentre.y;
    // The larger of the two distances is the radius, so the unturned stamp is a square reaching as
    // far as the cursor on its longer axis.
    const int64_t nRadius = std::min<int64_t>(std::max(std::abs(dx), std::abs(dy)), int64_t(1) << 30);
    if (nRadius != 0)
    {
        // Both parts are halved together until they fit the 32-bit arguments, which keeps the
        // direction apart from rounding.
        while (std::abs(dx) >= (int64_t(1) << 30) || std::abs(dy) >= (int64_t(1) << 30))
            dx /= 2, dy /= 2;
        m_nAngle = Tamb::Atan2(int32_t(dy), int32_t(dx));
        // The first drag direction counts as no turn, and later angles are measured from it.
        // Without this the stamp would jump to the cursor's direction as soon as the drag began. A
        // press does not clear the flag; Deactivate does.
        if (!m_bAngleSet)
        {
            m_nRefAngle = m_nAngle;
            m_bAngleSet = true;
        }
        m_nRadius = int32_t(nRadius);
    }
    else
        m_nRadius = 50;
    Tamb::SinCos(m_nAngle - m_nRefAngle, m_nSin, m_nCos);
    // Half the side of the upright box around the turned square. At radius 1000 and 45 degrees,
    // sine and cosine are about 2896 each, giving 1414.
    m_nHalfExtent = int32_t(RoundDiv(int64_t(m_nRadius) * (std::abs(m_nSin) + std::abs(m_nCos)), 4096));

    const int64_t x0 = std::max<int64_t>(int64_t(m_ptCentre.x) - m_nHalfExtent, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(m_ptCentre.x) + m_nHalfExtent, t->GetMapWidth() - 1);
    const int64_t y0 = std::max<int64_t>(int64_t(m_ptCentre.y) - m_nHalfExtent, 0);
    const int64_t y1 = std::min<int64_t>(int64_t(m_ptCentre.y) + m_nHalfExtent, t->GetMapHeight() - 1);
    // A stamp wholly off the map writes nothing.
    const Tamb::Box step = x0 <= x1 && y0 <= y1 ? Tamb::Box(Tamb::Point(int32_t(x0), int32_t(y0)),
                                                            Tamb::Point(int32_t(x1), int32_t(y1)))
                                                : Tamb::Box();
    // m_changed still holds the previous step's box here. Joining the two makes Apply also visit
    // the ground the stamp has just left; with the new box alone the old stamp would remain there.
    bu::Unite(m_changed, step);
    bu::Unite(m_stroke, m_changed);

    // The heights are written before the box is marked dirty and the objects' heights are reset,
    // so both work from the new ground.
    Apply();
    if (!m_changed.IsEmpty())
    {
        t->AddHeightDirtyBox(m_changed);
        if (Kesh::Realm* r = CurrentRealm())
            r->ResetObjectsZInBox(bu::OnMap(m_changed, *t));
    }

    char sz[256];
    std::snprintf(sz, sizeof sz, "Size %.1fm, Min Height %.1fm, Max Height %.1fm", 2.0 * m_nRadius * 0.01,
                  m_nLowest * 0.01, m_nHighest * 0.01);
    e->m_State.StatusText3 = sz;
    e->m_State.Store();
    // Only this step's own box is carried over, so the area to rewrite does not grow along the
    // stroke. m_stroke keeps the full union for the release.
    m_changed = step;
}

void ZBrush::Apply()
{
    Kesh::Terrain* t = m_pTerrain;
    const BrushImage* pTex = m_pTexture;
    if (!t || !m_pSnapshot || !pTex || !pTex->m_pSamples || m_nRadius == 0 || m_changed.IsEmpty())
        return;
    const uint32_t tw = pTex->m_uWidth, th = pTex->m_uHeight, big = std::max(tw, th);
    if (big == 0)
        return;
    // Samples covered by one texel, with the texture's longer side spanning the whole stamp.
    // Radius 2560 and a side of 512 give 5120 / 51200 = 0.1. The early return for radius 0 keeps
    // the next line from dividing by zero.
    const float m = float(2 * int64_t(m_nRadius)) / float(uint64_t(big) * 100);
    // Turns a distance in samples into texels and removes the 4096 scale of sine and cosine in the
    // same multiplication.
    const float o = (1.0f / 4096.0f) / m;
    const float cx = float(m_ptCentre.x) * 0.01f, cy = float(m_ptCentre.y) * 0.01f;
    const float full = pTex->m_nKind == BrushImage::kRaw ? 65535.0f : 255.0f;
    // Height grows with the stamp's size through m. At scale 1000, m = 0.1 and a full value of
    // 255, a texel 255 above the base level raises the ground by 100.
    const float gain = float(m_nHeightScale) * m / full;
    m_nLowest = 65535;
    m_nHighest = 0;
    // The lookup per sample is costly, so the limit is taken up only when the option is on, the
    // grid is ready and the box has walkable blocks.
    const bool bWalk = V::EditorState_HeightOperationLimitsToWalkables.m_nValue != 0 && Kesh::IsWalkableGridReady() &&
                       Kesh::HasWalkableBlocksInBox(m_changed);
    const float fSin = float(m_nSin), fCos = float(m_nCos);
    const float fTw = float(tw), fTh = float(th);
    const int32_t w = t->GetHMapWidth(), h = t->GetHMapHeight();
    // Map units become sample indices, 100 units to a sample, and are then limited to the height
    // map's own size.
    const int32_t x0 = std::max(m_changed.min.x / 100, 0), x1 = std::min(m_changed.max.x / 100, w - 1);
    const int32_t y0 = std::max(m_changed.min.y / 100, 0), y1 = std::min(m_changed.max.y / 100, h - 1);
    uint16_t* pMap = t->GetHeightMap();
    Kesh::HeightXorGrid* pXor = t->GetHeightXor();
    // The height a sample takes, from the texture's sample under it.
    auto stamped = [&](int32_t x, int32_t y) {
        const int32_t s = m_pSnapshot[int64_t(y) * w + x];
        int32_t q = s;
        const float ry = float(y) - cy, rx = float(x) - cx;
        // The sample's offset is turned back into the texture's axes and measured from the
        // texture's middle, so the stamp's centre falls on half its width and height.
        float u = (ry * fSin + rx * fCos) * o + fTw / 2.0f;
        float v = (ry * fCos - rx * fSin) * o + fTh / 2.0f;
        if (u >= 0.0f && u <= fTw - 1.0f && v >= 0.0f && v <= fTh - 1.0f)
        {
            if (m_nDistortDistance != 0 && m_pNoiseX && m_pNoiseY)
            {
                const float fx = float(nNoiseSide) / fTw * u, fy = float(nNoiseSide) / fTh * v;
                const float a = m_pNoiseX->GetBilinear(fx, fy, 0.5f), b = m_pNoiseY->GetBilinear(fx, fy, 0.5f);
                const float dx = fTw * m_fDistortX, dy = fTh * m_fDistortY;
                // The shift is limited to the distance from the nearest edge, so noise between 0
                // and 1 cannot push the coordinate out of the texture. At u = 5 with dx = 10 the
                // limit is 5.
                float lx = std::min({u, fTw - 1.0f - u, std::fabs(dx)});
                float ly = std::min({v, fTh - 1.0f - v, std::fabs(dy)});
                // The minimum is taken on sizes without sign, so the drag's direction is put back
                // afterwards.
                if (dx < 0.0f)
                    lx = -lx;
                if (dy < 0.0f)
                    ly = -ly;
                // A noise value of 0.5 moves nothing; 0 and 1 move the full distance in opposite
                // directions.
                u += lx * (2.0f * a - 1.0f);
                v += ly * (2.0f * b - 1.0f);
            }
            const float d = (TextureAt(*pTex, u, v) - float(m_nBaseLevel)) * gain;
            // Truncated toward zero; beyond any height (or not a number) it saturates.
            const int64_t nStep = !(d == d) ? 0 : d >= 1e9f ? int64_t(1e9) : d <= -1e9f ? -int64_t(1e9) : int64_t(d);
            q = int32_t(std::clamp<int64_t>(nStep + s, 0, 65535));
            if (bWalk)
            {
                Tamb::Point pt(100 * x, 100 * y);
                Kesh::GameObject* pOwner = nullptr;
                const int32_t z = Kesh::GetWalkableZ(pt, &pOwner);
                // Where an object owns the walkable surface, the ground is kept at least one unit
                // below it. Without an owner the height is left alone.
                if (pOwner)
                    q = std::clamp(std::min(q, z - 1), 0, 65535);
            }
        }
        return q;
    };
    // Without distortion or walkable limit, eight samples at a time where the processor allows.
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    // The lane code has neither distortion nor the walkable limit, so with either one active the
    // whole row goes through stamped.
    const bool bLanes = bAvx2 && !bWalk && !(m_nDistortDistance != 0 && m_pNoiseX && m_pNoiseY) && x0 <= x1;
    for (int32_t y = y0; y <= y1; ++y)
    {
        int32_t x = x0;
        if (bLanes)
        {
            StampRow st;
            st.pSnapshot = m_pSnapshot + int64_t(y) * w;
            st.pMap = pMap + int64_t(y) * w;
            st.pTex = pTex->m_pSamples;
            st.ry = float(y) - cy;
            st.cx = cx;
            st.fSin = fSin;
            st.fCos = fCos;
            st.o = o;
            st.fTw = fTw;
            st.fTh = fTh;
            st.fBase = float(m_nBaseLevel);
            st.gain = gain;
            st.nTw = int32_t(tw);
            st.nTh = int32_t(th);
            x = StampRowAvx2(st, x0, x1, m_nLowest, m_nHighest);
            // The row's cells as Set would clear them one by one (nothing outside the grid).
            if (pXor && x > x0 && y < pXor->GetHeight() && x0 < pXor->GetWidth())
                pXor->SetRowSpan(x0, x - 1, y, 0);
            else if (pXor)
                for (int32_t i = x0; i < x; ++i)
                    pXor->Set(i, y, 0);
        }
        // Finishes the columns after the last group of eight, or the full row when the lanes were
        // not used.
        for (; x <= x1; ++x)
        {
            const int32_t q = stamped(x, y);
            if (pXor)
                pXor->Set(x, y, 0);
            pMap[int64_t(y) * w + x] = uint16_t(q);
            m_nLowest = std::min(m_nLowest, q);
            m_nHighest = std::max(m_nHighest, q);
        }
    }
}

void ZBrush::OnEndDraw(const Tamb::Point&, IEditOp*& pOp)
{
    Kesh::Terrain* t = m_pTerrain;
    const bool bWasDrawing = m_bDrawing;
    // The flag falls before any early return, so the cursor outline ends with the stroke even if
    // nothing is recorded.
    m_bDrawing = false;
    if (!t || !m_pSnapshot || !bWasDrawing)
        return;
    const Tamb::Box box = bu::OnMap(m_stroke, *t);
    t->AddPassDirtyBox(box);
    if (Kesh::Realm* r = CurrentRealm())
        r->InvalidateArea(box, 0xFFFFFFFFu);
    // An operation handed in is released before its pointer is replaced; the new one passes to the
    // caller.
    if (pOp)
        pOp->Release();
    // The snapshot holds the heights before the stroke and the map those after it. This has to run
    // before the next press overwrites the snapshot.
    pOp = MakeHeightEditOp(m_pSnapshot, m_pXorSnapshot, t->GetHeightMap(), t->GetHeightXor(), m_stroke,
                           t->GetMapWidth(), t->GetMapHeight());
}

void ZBrush::MakeNoise()
{
    // Grids that survived from an earlier stroke are reused. The reference taken here is the one
    // FreeNoise gives back.
    for (Kesh::BaseGrid** pp : {&m_pScratch, &m_pNoiseX, &m_pNoiseY})
        if (!*pp && (*pp = Kesh::CreateXMGrid(nNoiseSide, Tamb::Float32)))
            (*pp)->AddRef();
    // Set even if a grid could not be created, so the attempt is not repeated at the next key
    // press of the stroke. Apply checks the pointers and stamps without distortion.
    m_bNoiseReady = true;
    if (!m_pScratch || !m_pNoiseX || !m_pNoiseY)
        return;
    const int32_t c = std::clamp(m_nDistortFreq, 1, 10) - 1;
    int32_t aAmps[10];
    for (int32_t i = 0; i < 10; ++i)
    {
        const int32_t d = std::abs(i - c);
        // The chosen octave and its direct neighbours get full weight, and the weight halves with
        // every octave beyond. Frequency 5 gives 128, 256, 512, 1024, 1024, 1024, 512, 256, 128,
        // 64.
        aAmps[i] = d <= 1 ? 1024 : 1024 >> (d - 1);
    }
    for (Kesh::BaseGrid* g : {m_pNoiseX, m_pNoiseY})
    {
        // Both grids draw on the same running generator, so they differ, and the x and y shifts
        // are not tied to each other. The scratch grid can be shared because the calls follow one
        // another.
        Kesh::GeneratePerlinGrid(g, m_pScratch, m_pRandom.get(), aAmps, 10, false, false, false);
        g->Normalize(0, 1024, 1024);
    }
}

void ZBrush::DrawCursor(const Tamb::Point&, int32_t, int32_t, int32_t)
{
    const Kesh::Terrain* t = m_pTerrain;
    if (!m_bDrawing || !t || !t->GetHeightMap())
        return;
    const int64_t r = m_nRadius;
    const int64_t aCorner[4][2] = {{-r, -r}, {r, -r}, {r, r}, {-r, r}};
    int64_t aPoint[4][2];
    for (int i = 0; i < 4; ++i)
    {
        const int64_t ex = aCorner[i][0], ey = aCorner[i][1];
        aPoint[i][0] = m_ptCentre.x + RoundDiv(ex * m_nCos - ey * m_nSin, 4096);
        aPoint[i][1] = m_ptCentre.y + RoundDiv(ex * m_nSin + ey * m_nCos, 4096);
    }
    // About one point per 100 units of side: radius 1000 gives 21 points and 20 segments. The
    // minimum of 2 keeps the division by n - 1 below from being by zero.
    const int64_t n = std::max<int64_t>(2, (2 * r + 50) / 100 + 1);
    Vell::GrReset();
    for (int i = 0; i < 4; ++i)
    {
        const int64_t* a = aPoint[i];
        const int64_t* b = aPoint[(i + 1) % 4];
        Vell::GrBegin(Vell::primLineStrip, Vell::grColor, 0);
        for (int64_t j = 0; j < n; ++j)
        {
            // At j = n - 1 the division is exact, so a strip ends on the corner where the next
            // begins. Points beyond the map are pulled to its edge before the height is read.
            const int32_t x = int32_t(std::clamp<int64_t>(a[0] + RoundDiv((b[0] - a[0]) * j, n - 1), 0, t->GetMapWidth()));
            const int32_t y = int32_t(std::clamp<int64_t>(a[1] + RoundDiv((b[1] - a[1]) * j, n - 1), 0, t->GetMapHeight()));
            // The outline is drawn 100 units above the ground, which keeps the terrain from hiding
            // it.
            const int32_t z = Kesh::InterpolateHeightMap(Tamb::Point(x, y), t->GetHeightMap(), t->GetHMapWidth(),
                                                         t->GetHMapHeight()) +
                              100;
            Vell::GrVertex(float(x) * 0.01f, float(y) * 0.01f, float(z) * 0.01f);
        }
        Vell::GrEnd();
    }
}

// ---- script functions ----

namespace {

int l_GetZBrushIdx(lua_State* L)
{
    size_t n = 0;
    const char* s = GetGlobalEditor() ? Kesh::LuaToStringOrPStr(L, 1, n) : nullptr;
    // A path with a zero byte names no file.
    if (!s || std::memchr(s, 0, n))
        return 0;
    const int32_t i = GetZBrushTextureIndex(std::string(s, n).c_str());
    if (i < 0)
        return 0;
    // Scripts count from 1, as BrushPattern does. An unknown name returns no value at all.
    lua_pushnumber(L, lua_Number(i) + 1.0);
    return 1;
}

int l_GetZBrushTexture(lua_State* L)
{
    if (!GetGlobalEditor() || lua_type(L, 1) != LUA_TNUMBER)
        return 0;
    const double d = std::floor(lua_tonumber(L, 1)) - 1.0;
    // Written as a negated range so that NaN fails as well, and tested before the cast, which
    // would be undefined outside the 32-bit range. An argument of 1.9 is floored to 1 and names
    // index 0.
    if (!(d >= 0.0 && d < 2147483647.0))
        return 0;
    const char* s = GetZBrushTextureName(int32_t(d));
    if (!s)
        return 0;
    lua_pushstring(L, s);
    return 1;
}

} // namespace

void RegisterZBrushLua(lua_State* L)
{
    static const luaL_Reg s_aFunctions[] = {
        {"GetZBrushIdx", l_GetZBrushIdx}, {"GetZBrushTexture", l_GetZBrushTexture}, {nullptr, nullptr}};
    luaL_setfuncs(L, s_aFunctions, 0);
}

} // namespace EDIT
