/*
 * Draws the frame-time counter and the CPU/GPU bar as indexed strokes and a strip, from one vertex
 * buffer. Each frame goes through DrawFrameRateOverlay, which counts the frame, picks colour and
 * number from the mean time, then draws digits and bar. The buffers, vertex format and effects
 * live in s_Overlay, made by the first DrawFrameRateDigits call that gets past its mode and device
 * checks, and kept until ReleaseFrameRateOverlay. The bar draws from the same buffer but creates
 * nothing, so the digits must come first. The statistics in s_OverlayStats are separate and
 * outlive a release.
 */
#include "Vell/core/reFpsOverlay.h"

#include <algorithm>

#include "Kesh/input/inCursor.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

struct FpsOverlayData
{
    // Set before the resources are created, so creation is tried once and not repeated each frame.
    bool bInitialised = false;
    ShaderEffect* pCounter = nullptr;
    ShaderEffect* pBar = nullptr;
    int32_t hVertices = -1, hIndices = -1, hFormat = -1;
};
FpsOverlayData s_Overlay;

struct OverlayFrameStats
{
    // Clock readings and times share one unit, 10 us. nLast 0 means that no frame has been counted
    // yet.
    int32_t nLast = 0, nWindowStart = 0, nFrames = 0, nMean = 0;
};
OverlayFrameStats s_OverlayStats;

// The rectangles of the glyphs: four grid vertices each (top-left, top-right, bottom-left,
// bottom-right) of a 4 x 6 grid plus the centre stroke's four.
enum EGlyphRect : uint8_t
{
    // The values index s_aRectCorners, so the order here and the rows there must change together.
    rTop,
    rUpperLeft,
    rUpperRight,
    rMiddle,
    rLowerLeft,
    rLowerRight,
    rBottom,
    rCentre,
    rShortBottom,
};
// Grid vertices are numbered row by row, four to a row: rTop spans vertices 0 to 7, the full width
// of rows 0 and 1. Strokes that meet share their corner area. 24 to 27 lie outside the grid and
// serve only the centre stroke.
const uint8_t s_aRectCorners[9][4] = {{0, 3, 4, 7},     {0, 1, 12, 13},  {2, 3, 14, 15},
                                      {8, 11, 12, 15},  {8, 9, 20, 21},  {10, 11, 22, 23},
                                      {16, 19, 20, 23}, {24, 25, 26, 27}, {17, 18, 21, 22}};

struct OverlayGlyph
{
    uint8_t nRects;
    EGlyphRect aRects[7];
};
// Indexed by glyph number; entries 0 to 9 are the digits. The order also fixes where each glyph's
// indices lie in the index buffer.
const OverlayGlyph s_aGlyphs[12] = {
    {6, {rTop, rUpperLeft, rLowerLeft, rUpperRight, rLowerRight, rBottom}},
    {2, {rUpperRight, rLowerRight}},
    {5, {rTop, rUpperRight, rMiddle, rLowerLeft, rBottom}},
    {5, {rTop, rUpperRight, rMiddle, rLowerRight, rBottom}},
    {4, {rUpperLeft, rUpperRight, rMiddle, rLowerRight}},
    {5, {rTop, rUpperLeft, rMiddle, rLowerRight, rBottom}},
    {6, {rTop, rUpperLeft, rLowerLeft, rMiddle, rLowerRight, rBottom}},
    {4, {rTop, rUpperLeft, rUpperRight, rLowerRight}},
    {7, {rTop, rUpperLeft, rLowerLeft, rMiddle, rUpperRight, rLowerRight, rBottom}},
    {6, {rTop, rUpperLeft, rMiddle, rUpperRight, rLowerRight, rBottom}},
    {3, {rMiddle, rBottom, rCentre}},
    {1, {rShortBottom}},
};
// The strokes of s_aGlyphs add up to 54, at 6 indices each. Adding or removing a stroke changes
// this number, and more than 7 strokes in a glyph would also overrun aIndices in CreateResources.
constexpr int32_t nIndexCount = 324;

// Fills 28 vertices of two shorts: vertex 4 * r + c for the grid, then the four extra corners from
// 24 on.
void WriteGrid(int16_t* p, const int16_t* pX, const int16_t* pY, const int16_t (*pExtra)[2])
{
    for (int32_t r = 0; r < 6; ++r)
        for (int32_t c = 0; c < 4; ++c)
        {
            p[(4 * r + c) * 2] = pX[c];
            p[(4 * r + c) * 2 + 1] = pY[r];
        }
    for (int32_t i = 0; i < 4; ++i)
    {
        p[(24 + i) * 2] = pExtra[i][0];
        p[(24 + i) * 2 + 1] = pExtra[i][1];
    }
}

// Sums the strokes of the glyphs before this one. Glyph 2 starts at (6 + 2) * 6 = 48.
int32_t GlyphFirstIndex(int32_t nGlyph)
{
    int32_t n = 0;
    for (int32_t g = 0; g < nGlyph; ++g)
        n += s_aGlyphs[g].nRects * 6;
    return n;
}

void CreateResources(RenderDevice& d)
{
    FpsOverlayData& o = s_Overlay;
    // Without an engine or shader cache both effects stay null, which the drawing code checks for
    // before using them.
    if (IShaderCache* pCache = g_pEngine ? g_pEngine->m_pShaderCache : nullptr)
    {
        o.pCounter = pCache->GetEffect(StrID("MiniFPSCounter.fx"), ShaderKey(), true);
        o.pBar = pCache->GetEffectByName(StrID("UtilizationBar.fx"));
    }
    const VertexElement element = {0, 0, vetShort2N, 0, 0};
    o.hFormat = d.CreateVertexFormat(1, &element);
    // 60 vertices of 4 bytes: 28 for the coloured strokes, 4 for the bar's unit square, 28 for the
    // backdrop.
    o.hVertices = d.CreateVertexBuffer(240, 0);

    int16_t aA[64] = {}, aB[56] = {};
    static const int16_t aXA[4] = {1, 4, 10, 13}, aYA[6] = {1, 4, 10, 13, 19, 22};
    static const int16_t aExtraA[4][2] = {{6, 3}, {8, 3}, {6, 20}, {8, 20}};
    // The backdrop grid reaches one unit further on each side of a stroke: the left one covers x 0
    // to 5 instead of 1 to 4. Drawn first, it leaves a dark outline around the coloured stroke.
    static const int16_t aXB[4] = {0, 5, 9, 14}, aYB[6] = {0, 5, 9, 14, 18, 23};
    static const int16_t aExtraB[4][2] = {{5, 2}, {9, 2}, {5, 21}, {9, 21}};
    WriteGrid(aA, aXA, aYA, aExtraA);
    static const int16_t aUnit[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int32_t i = 0; i < 4; ++i)
    {
        aA[(28 + i) * 2] = aUnit[i][0];
        aA[(28 + i) * 2 + 1] = aUnit[i][1];
    }
    WriteGrid(aB, aXB, aYB, aExtraB);
    // The backdrop starts at byte 128, vertex 32. Both sets number their vertices alike, so one
    // index list serves both with a different base vertex.
    d.WriteBuffer(o.hVertices, 0, 128, 0, aA);
    d.WriteBuffer(o.hVertices, 128, 112, 0, aB);

    o.hIndices = d.CreateIndexBuffer(nIndexCount * 2, 0);
    for (int32_t g = 0; g < 12; ++g)
    {
        uint16_t aIndices[42];
        int32_t n = 0;
        for (int32_t r = 0; r < s_aGlyphs[g].nRects; ++r)
        {
            const EGlyphRect e = s_aGlyphs[g].aRects[r];
            const uint8_t* c = s_aRectCorners[e]; // top-left, top-right, bottom-left, bottom-right
            const uint8_t aOrder[6] = {c[0], c[2], c[3], c[0], c[3], c[1]};
            // The centre stroke is split along the other diagonal; it covers its whole rectangle
            // with the same winding.
            const uint8_t aCentre[6] = {c[0], c[2], c[1], c[1], c[2], c[3]};
            const uint8_t* p = e == rCentre ? aCentre : aOrder;
            for (int32_t k = 0; k < 6; ++k)
                aIndices[n++] = p[k];
        }
        d.WriteBuffer(o.hIndices, uint32_t(GlyphFirstIndex(g) * 2), uint32_t(n * 2), 0, aIndices);
    }
}

// Loads a pending effect through its own cache on first use. The callers here ignore the result,
// since SetParameter tests for the program itself.
bool EnsureLoaded(ShaderEffect* p)
{
    if (!p)
        return false;
    if (p->m_bPending && p->m_pCache)
        p->m_pCache->LoadEffect(p);
    return p->m_pProgram != nullptr;
}

// A row is four floats: one for a colour, four for a matrix. A name the program does not know
// gives handle 0 and is skipped.
void SetParameter(ShaderEffect* p, const char* szName, const float* pRows, int32_t nRows)
{
    if (!p || !p->m_pProgram)
        return;
    if (const uint32_t h = p->m_pProgram->GetParameterHandle(StrID(szName), nullptr))
        p->m_pProgram->SetParameterData(h, pRows, nRows);
}

// The offset is in bytes: 0 for the glyphs, 112 for the bar, whose square follows 28 vertices of 4
// bytes.
void SetCommonState(RenderDevice& d, uint32_t uVertexOffset)
{
    d.SetBlendState(-1, 0, -1, -1, -1, 0);
    d.SetDepthState(0, -1, -1);
    d.SetRenderParam(0, 0);
    d.SetCullMode(0);
    d.SetVertexBuffers(0, s_Overlay.hVertices, uVertexOffset, 4);
}

} // namespace

int32_t UpdateFrameTimeStatsAt(int32_t nNow)
{
    OverlayFrameStats& s = s_OverlayStats;
    if (s.nLast == 0)
        s.nWindowStart = s.nLast = nNow;
    s.nLast = nNow;
    ++s.nFrames;
    // The clock wraps: differences are taken modulo 2^32.
    const int32_t nElapsed = int32_t(uint32_t(nNow) - uint32_t(s.nWindowStart));
    // Until the window closes, the previous mean is returned, so the number shown stays steady.
    if (nElapsed < 30001)
        return s.nMean;
    // nFrames is at least 1 here, having just been incremented. 18 frames over 30006 units give
    // 1667, or 16.67 ms.
    s.nMean = nElapsed / s.nFrames;
    s.nWindowStart = nNow;
    s.nFrames = 0;
    return s.nMean;
}

int32_t UpdateFrameTimeStats()
{
    return UpdateFrameTimeStatsAt(int32_t(Tamb::GetPreciseTicks(100000)));
}

// Blue below 1668 (about 60 frames per second and up), green to 3333, yellow to 6667, red from
// there. The 0 returned before the first window closes is blue too.
uint32_t GetFrameRateColor(int32_t m)
{
    if (m >= 6668)
        return 0xFFFF0000u;
    if (m >= 3334)
        return 0xFFF0F000u;
    if (m < 1668)
        return 0xFF4040FFu;
    return 0xFF00F000u;
}

// p[0] is the smaller time over the larger, p[1] tells whether the CPU took longer. CPU 500 and
// GPU 1000 give 0.5 and 0; CPU 1000 and GPU 250 give 0.25 and 1.
void GetUtilizationBarValue(int32_t nCpu, int32_t nGpu, float* p)
{
    const float c = float(nCpu), g = float(nGpu);
    p[2] = p[3] = 0.0f;
    if (c > g)
        p[0] = g / c, p[1] = 1.0f;
    else
        p[0] = c / g, p[1] = 0.0f; // 0/0 when both are 0: the effect shows what it makes of it
}

// Does no range check: nGlyph must be 0 to 11, which DrawFrameRateGlyph ensures before calling.
void GetFrameRateGlyphRange(int32_t nGlyph, int32_t& nFirst, int32_t& nCount)
{
    nFirst = GlyphFirstIndex(nGlyph);
    nCount = s_aGlyphs[nGlyph].nRects * 6;
}

void GetFrameRateOverlayOrigin(float& fX, float& fY)
{
    const Tamb::Box client = Tamb::GetClientBox();
    // Bit 0 selects the right edge, bit 1 the bottom. With 3 and a 1920 x 1080 client box at 0, 0
    // the origin is 1850, 1050.
    const int32_t nPos = Kesh::Vars::vell_FpsCounterPos.m_nValue;
    int32_t dx = 0, dy = 0;
    if (nPos & 1)
        dx = std::max(client.max.x - client.min.x, 0) - 70;
    if (nPos & 2)
        dy = std::max(client.max.y - client.min.y, 0) - 30;
    fX = float(client.min.x + dx);
    fY = float(client.min.y + dy);
}

void DrawFrameRateOverlay()
{
    DrawFrameRateOverlayFor(UpdateFrameTimeStats());
}

void DrawFrameRateOverlayFor(int32_t m)
{
    const uint32_t uColor = GetFrameRateColor(m);
    // Mode 1 shows frames per second: a mean of 2000 gives 50, and 999 stands in while there is no
    // mean. Other modes show the time as a fraction of a second: 1667 becomes 166, drawn as 0166
    // after the low mark in cell 0, for 0.0166 s.
    if (Kesh::Vars::vell_FpsCounter.m_nValue == 1)
        DrawFrameRateDigits(m > 0 ? 100000 / m : 999, 0, uColor);
    else
        DrawFrameRateDigits(m / 10, 4, uColor);
    DrawUtilizationBar();
}

void DrawFrameRateDigits(int32_t nValue, int32_t nDigits, uint32_t uColor)
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t nMode = Kesh::Vars::vell_FpsCounter.m_nValue;
    if (nMode == 0 || !d)
        return;
    if (!s_Overlay.bInitialised)
    {
        s_Overlay.bInitialised = true;
        CreateResources(*d);
    }
    // Counts the decimal digits, at least one, so that 0 still draws a glyph.
    if (nDigits == 0)
        for (int32_t v = nValue; v != 0 || nDigits == 0; v /= 10)
            ++nDigits;
    SetCommonState(*d, 0);
    d->SetIndexBuffer(s_Overlay.hIndices, 1);
    d->SetVertexFormat(s_Overlay.hFormat);
    EnsureLoaded(s_Overlay.pCounter);
    // The black backdrop of the whole number goes down before any coloured stroke, so no outline
    // covers a neighbouring digit.
    for (int32_t nPass = 0; nPass < 2; ++nPass)
    {
        const bool bBackdrop = nPass == 0;
        const float aColor[4] = {bBackdrop ? 0.0f : float((uColor >> 16) & 255) / 255.0f,
                                 bBackdrop ? 0.0f : float((uColor >> 8) & 255) / 255.0f,
                                 bBackdrop ? 0.0f : float(uColor & 255) / 255.0f, 0.0f};
        SetParameter(s_Overlay.pCounter, "color_param", aColor, 1);
        if (nMode != 1)
            DrawFrameRateGlyph(11, 0, bBackdrop);
        int32_t v = nValue;
        // Digits come out lowest first and fill the cells from 4 leftwards. Mode 1 stops at the
        // last significant digit; the other modes keep their leading zeros.
        for (int32_t j = 0; j < nDigits; ++j)
        {
            // The remainder of a negative value would index past the glyphs.
            DrawFrameRateGlyph(((v % 10) + 10) % 10, 4 - j, bBackdrop);
            v /= 10;
            if (nMode == 1 && v == 0)
                break;
        }
    }
    d->SetVertexBuffers(0, -1, 0, 0);
    d->SetIndexBuffer(-1, 1);
}

void DrawFrameRateGlyph(int32_t nGlyph, int32_t nCell, bool bBackdrop)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || nGlyph < 0 || nGlyph > 11)
        return;
    int32_t W = 0, H = 0;
    d->GetBackbufferSize(W, H);
    float fX = 0.0f, fY = 0.0f;
    GetFrameRateOverlayOrigin(fX, fY);
    // Cells are 17 pixels apart, so cell 4 begins 17.5 pixels right of the origin.
    const float x = fX - 50.5f + 17.0f * float(nCell), y = fY + 2.5f;
    // At least 1, because the matrix divides by the back buffer's size.
    const float w = float(std::max(W, 1)), h = float(std::max(H, 1));
    // Maps pixels, y down, to clip space: x = 0 goes to -1 and x = w to 1, y = 0 to 1 and y = h to
    // -1.
    const float m[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, 0, 0, 2.0f * x / w - 1.0f, 1.0f - 2.0f * y / h, 0, 1};
    EnsureLoaded(s_Overlay.pCounter);
    SetParameter(s_Overlay.pCounter, "WorldViewProjection", m, 4);
    if (s_Overlay.pCounter)
        ShaderEffect::ApplyRenderState(s_Overlay.pCounter);
    int32_t nFirst = 0, nCount = 0;
    GetFrameRateGlyphRange(nGlyph, nFirst, nCount);
    d->DrawIndexed(primTriangleList, nCount, nFirst, bBackdrop ? 32 : 0, 1, true);
}

void DrawUtilizationBar()
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || Kesh::Vars::vell_FpsCounter.m_nValue == 0 || Kesh::Vars::vell_UtilizationBar.m_nValue == 0)
        return;
    int32_t W = 0, H = 0;
    d->GetBackbufferSize(W, H);
    float fX = 0.0f, fY = 0.0f;
    GetFrameRateOverlayOrigin(fX, fY);
    // With the right-edge offset of 70, the 187-pixel bar ends 1.5 pixels short of the client
    // box's right edge.
    const float x = fX - 118.5f, y = fY + 32.5f;
    const float w = float(std::max(W, 1)), h = float(std::max(H, 1));
    // The unit square scaled to 187 x 3 pixels, v = 1 its upper edge.
    const float m[16] = {187.0f * 2.0f / w, 0, 0, 0, 0, 3.0f * 2.0f / h, 0, 0, 0, 0, 1, 0, 2.0f * x / w - 1.0f, 1.0f - 2.0f * y / h, 0, 1};
    SetCommonState(*d, 112);
    d->SetVertexFormat(s_Overlay.hFormat);
    float aBar[4];
    GetUtilizationBarValue(Kesh::Vars::vell_RenderStatsFrameTimeCPU.m_nValue,
                           Kesh::Vars::vell_RenderStatsFrameTimeGPU.m_nValue, aBar);
    EnsureLoaded(s_Overlay.pBar);
    SetParameter(s_Overlay.pBar, "Bar", aBar, 1);
    SetParameter(s_Overlay.pBar, "WorldViewProjection", m, 4);
    if (s_Overlay.pBar)
        ShaderEffect::ApplyRenderState(s_Overlay.pBar);
    d->Draw(primTriangleStrip, 4, 0);
}

void ReleaseFrameRateOverlay()
{
    FpsOverlayData& o = s_Overlay;
    if (RenderDevice* d = g_pRenderDevice)
        for (int32_t* h : {&o.hIndices, &o.hVertices, &o.hFormat})
            if (*h != -1)
                d->DestroyResource(*h);
    // Back to the initial state with handles of -1, so a second call destroys nothing and the next
    // digits drawn create everything again.
    o = FpsOverlayData{};
}

} // namespace Vell
