// The two font faces: stb_truetype over the loaded font files, and the in-memory font layer
// (in place of GDI) over the installed ones.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "platform/font/plFont.h"

#define STB_TRUETYPE_IMPLEMENTATION
#include "Vell/ui/uiFontInternal.h"

namespace Vell {

namespace FacesDetail {

// Lower-cases byte by byte for the family name comparisons in the two Open methods.
std::string FcLower(std::string s)
{
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which it is
    // undefined.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Counts 16-bit units and takes null as empty. A surrogate pair counts as two, and the stb face
// looks up each half as a character of its own.
size_t FcWideLen(const char16_t* s)
{
    size_t n = 0;
    while (s && s[n])
        ++n;
    return n;
}

// The glyph of a character; a character map may name glyphs the font does not have, whose
// metrics lie outside it (a group of format 12 may even start at a glyph number that reads as
// negative): those are the missing glyph.
int GlyphOf(const stbtt_fontinfo* f, int c)
{
    const int g = stbtt_FindGlyphIndex(f, c);
    return g >= 0 && g < f->numGlyphs ? g : 0;
}

// The w x h pixels of a glyph's bitmap (at a scale and a horizontal shift) from its pixel
// (nLeft, nTop) on, as stbtt_MakeGlyphBitmapSubpixel makes a whole one from the glyph box's corner.
void RasterizeGlyphPart(const stbtt_fontinfo* f, uint8_t* p, int w, int h, float scale, float shift, int nGlyph,
                        int nLeft, int nTop)
{
    // The outline is allocated by stb_truetype and has to be released with stbtt_FreeShape. A
    // glyph without vertices leaves p untouched, so the caller clears the buffer first.
    stbtt_vertex* pVertices = nullptr;
    const int nVertices = stbtt_GetGlyphShape(f, nGlyph, &pVertices);
    stbtt__bitmap b;
    b.w = w;
    b.h = h;
    // Rows are packed without padding; RenderTextW relies on this when it reads pixel (r, c) at r
    // * vw + c.
    b.stride = w;
    b.pixels = p;
    if (nVertices > 0)
        stbtt_Rasterize(&b, 0.35f, pVertices, nVertices, scale, scale, shift, 0.0f, nLeft, nTop, 1, f->userdata);
    stbtt_FreeShape(f, pVertices);
}

// Measures and renders with one record of StbFonts(). Open must have succeeded before a text is
// measured or rendered, because those methods use m_pFont without testing it.
class CStbFontFace final : public IFontFace
{
public:
    bool Open(const FontDesc& desc) override;
    Tamb::Point MeasureTextW(const char16_t* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd) override;
    void RenderTextW(const char16_t* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows) override;
    bool HasGlyphsW(const char16_t* szText) override;
    int32_t GetHeight() override { return m_nHeight; }

private:
    // Kerning between two glyphs in font units, so callers multiply it by m_fScale. LoadStbFonts
    // zeroes the offsets of tables that failed the check, and with both at 0 the lookup is
    // skipped.
    float Kern(int a, int b) const
    {
        return m_pFont->info.kern || m_pFont->info.gpos ? float(stbtt_GetGlyphKernAdvance(&m_pFont->info, a, b)) : 0.0f;
    }

    // Points into the vector behind StbFonts(), which must not grow or be cleared while the face
    // lives. InitFonts loads the files before it opens a face, and ReleaseFonts deletes the faces
    // first.
    const StbFontRecord* m_pFont = nullptr;
    float m_fScale = 0.0f;
    int32_t m_nAscent = 0, m_nHeight = 0;
};

bool CStbFontFace::Open(const FontDesc& desc)
{
    const std::vector<StbFontRecord>& a = StbFonts();
    if (a.empty())
        return false;
    std::string sFamily = FcLower(desc.sFamily);
    if (sFamily == "zovedir iduzuv")
        sFamily = "mikadancustom";
    // The same bits as StbFontNames::nStyle: bold and italic together give 1 + 2 = 3. Strikeout
    // and the antialiasing flags take no part in the choice.
    const int32_t nWanted = (desc.bold ? 1 : 0) + (desc.italic ? 2 : 0) + (desc.underline ? 4 : 0);
    const StbFontRecord* pName = nullptr;
    const StbFontRecord* pExact = nullptr;
    for (const StbFontRecord& r : a)
    {
        const StbFontNames& n = *r.pNames;
        // A record matches when its full name equals the request or its first word occurs in it,
        // so "droid" also accepts "droid sans bold". An empty first word would be found in any
        // string, hence the separate test.
        if (n.sFull != sFamily && (n.sFamily.empty() || sFamily.find(n.sFamily) == std::string::npos))
            continue;
        pName = &r;
        if (n.nStyle == nWanted)
        {
            pExact = &r;
            break;
        }
    }
    // An exact style wins, then the last record that matched by name, then the fallback at element
    // 0.
    m_pFont = pExact ? pExact : pName ? pName : &a[0];
    const int32_t nAsc = ReadTableS16(m_pFont->info, "hhea", 4), nDesc = ReadTableS16(m_pFont->info, "hhea", 6);
    if (nAsc <= 0)
        return false;
    // The requested size is the height of the ascender, not of the em. Size 12 with ascender 2048
    // and descender -512 gives scale 12/2048, ascent 12 and height 12 + 3 + 1 = 16.
    m_fScale = float(desc.nSize) / float(nAsc);
    m_nAscent = int32_t(std::ceil(m_fScale * float(nAsc)));
    m_nHeight = m_nAscent - int32_t(std::floor(m_fScale * float(nDesc))) + 1;
    return true;
}

Tamb::Point CStbFontFace::MeasureTextW(const char16_t* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd)
{
    if (pLeftOverhang)
        *pLeftOverhang = 0;
    if (pInkEnd)
        *pInkEnd = 0;
    const size_t n = FcWideLen(szText);
    // An empty text has no width but keeps the line height.
    if (n == 0)
        return Tamb::Point(0, m_nHeight, 0x7FFFFFFF);
    const stbtt_fontinfo* f = &m_pFont->info;
    float x = 0.0f, frac = 0.0f;
    int nAdvance = 0, nBearing = 0, nGlyph = 0;
    size_t i = 0;
    for (; i < n && int64_t(i) < nLimit; ++i)
    {
        nGlyph = GlyphOf(f, szText[i]);
        stbtt_GetGlyphHMetrics(f, nGlyph, &nAdvance, &nBearing);
        // A glyph whose ink would start left of 0 pushes the pen right until the ink starts at 0.
        // With the pen at 0 and a scaled bearing of -2, the overhang is -2 and the pen moves to 2.
        // RenderTextW makes the same move, so both must change together.
        if (m_fScale * float(nBearing) + x < 0.0f)
        {
            if (x == 0.0f && pLeftOverhang)
                *pLeftOverhang = int32_t(m_fScale * float(nBearing));
            x -= m_fScale * float(nBearing);
        }
        // Taken before the advance, so after the loop it holds the shift of the last glyph
        // measured, which the box below needs.
        if (Kesh::Vars::vell_STBTTSubpixel.m_nValue != 0)
            frac = x - std::floor(x);
        x += float(nAdvance) * m_fScale;
        // The next character counts even when nLimit excludes it, so a prefix is measured with the
        // kerning towards what follows.
        if (i + 1 < n)
            x += Kern(nGlyph, GlyphOf(f, szText[i + 1])) * m_fScale;
    }
    int32_t nWidth = int32_t(std::floor(x + 0.5f));
    // Only an unlimited measurement widens the result to the last glyph's ink, which may reach
    // past its advance. With pen 10 after an advance of 10, a bearing of 1 and a box 12 wide, the
    // ink runs from 1 to 13 and the width becomes 13.
    if (nLimit == 0x7FFFFFFF)
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBoxSubpixel(f, nGlyph, m_fScale, m_fScale, frac, 0.0f, &x0, &y0, &x1, &y1);
        const int w = x1 - x0;
        if (w > 0)
        {
            const int32_t nStart = int32_t(std::floor(x + 0.5f - float(nAdvance - nBearing) * m_fScale));
            const int32_t nEnd = nStart + w + (frac != 0.0f ? 1 : 0);
            nWidth = std::max(nWidth, nEnd);
            if (pInkEnd)
                *pInkEnd = nStart - nWidth;
        }
    }
    return Tamb::Point(nWidth, m_nHeight, 0x7FFFFFFF);
}

void CStbFontFace::RenderTextW(const char16_t* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows)
{
    const size_t n = FcWideLen(szText);
    if (n == 0 || !pPixels)
        return;
    const stbtt_fontinfo* f = &m_pFont->info;
    // Small glyphs use the stack. A larger one moves to a heap block with a quarter to spare on
    // each side, kept for the rest of the text: 200 x 200 exceeds 23040 and allocates 250 x 250.
    uint8_t aStack[23040];
    std::unique_ptr<uint8_t[]> pHeap;
    uint8_t* pGlyph = aStack;
    size_t uCapacity = sizeof aStack;
    // uPitch is in bytes, with four bytes to a pixel.
    const int32_t nColumns = int32_t(uPitch / 4);
    float x = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const int nGlyph = GlyphOf(f, szText[i]);
        int nAdvance = 0, nBearing = 0;
        stbtt_GetGlyphHMetrics(f, nGlyph, &nAdvance, &nBearing);
        const float shift = x - std::floor(x);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBoxSubpixel(f, nGlyph, m_fScale, m_fScale, shift, 0.0f, &x0, &y0, &x1, &y1);
        if (m_fScale * float(nBearing) + x < 0.0f)
            x -= m_fScale * float(nBearing);
        // A fractional shift can spill the ink into one more column.
        const int w = x1 - x0 + (shift != 0.0f ? 1 : 0), h = y1 - y0;
        const int32_t nCol = int32_t(std::floor(m_fScale * float(nBearing) + x)), nRow = m_nAscent + y0;
        // Only the part of the glyph inside the target is rasterized: a damaged font, or a large
        // size, can make a glyph far larger than any text bitmap.
        const int64_t c0 = std::max<int64_t>(0, -int64_t(nCol)), c1 = std::min<int64_t>(w, int64_t(nColumns) - nCol);
        // Glyph rows r0 up to r1 fall inside the target. For nRow -3, h 10 and nRows 5 they are 3
        // up to 8, which land on target rows 0 to 4.
        const int64_t r0 = std::max<int64_t>(0, -int64_t(nRow)), r1 = std::min<int64_t>(h, int64_t(nRows) - nRow);
        if (c0 < c1 && r0 < r1)
        {
            const int vw = int(c1 - c0), vh = int(r1 - r0);
            if (size_t(vw) * size_t(vh) > uCapacity)
            {
                uCapacity = size_t(5 * int64_t(vw) / 4) * size_t(5 * int64_t(vh) / 4);
                pHeap.reset(new uint8_t[uCapacity]);
                pGlyph = pHeap.get();
            }
            // The rasterizer leaves the bitmap of a glyph without an outline as it was.
            std::memset(pGlyph, 0, size_t(vw) * size_t(vh));
            // The box corner plus the clipped-off columns and rows makes the rasterizer start at
            // the first visible pixel.
            RasterizeGlyphPart(f, pGlyph, vw, vh, m_fScale, shift, nGlyph, x0 + int(c0), y0 + int(r0));
            for (int r = 0; r < vh; ++r)
            {
                uint32_t* pRow = pPixels + size_t(nRow + r0 + r) * (uPitch / 4) + size_t(nCol + c0);
                // White with the coverage as alpha: 0x80 gives 0x80FFFFFF. OR-ing lets
                // neighbouring glyphs overlap without one erasing the other's pixels.
                for (int c = 0; c < vw; ++c)
                    pRow[c] |= uint32_t(pGlyph[size_t(r) * size_t(vw) + size_t(c)]) << 24 | 0x00FFFFFFu;
            }
        }
        x += float(nAdvance) * m_fScale;
        if (i + 1 < n)
            x += Kern(nGlyph, GlyphOf(f, szText[i + 1])) * m_fScale;
    }
}

bool CStbFontFace::HasGlyphsW(const char16_t* szText)
{
    // Glyph 0 is the missing glyph. A null or empty text has nothing missing and gives true.
    for (size_t i = 0; szText && szText[i]; ++i)
        if (GlyphOf(&m_pFont->info, szText[i]) == 0)
            return false;
    return true;
}

// Owns one platform font. Positions come from the platform's text extents rather than from a pen
// of its own, and the overhang and ink outputs of MeasureTextW stay 0.
class CWinFontFace final : public IFontFace
{
public:
    ~CWinFontFace() override { Plat::DeleteFont(m_pFont); }
    bool Open(const FontDesc& desc) override;
    Tamb::Point MeasureTextW(const char16_t* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd) override;
    void RenderTextW(const char16_t* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows) override;
    bool HasGlyphsW(const char16_t* szText) override;
    // The ascent alone, whereas the stb face also includes the descent; the height from
    // MeasureTextW is the platform's.
    int32_t GetHeight() override { return m_nAscent; }

private:
    Plat::Font* m_pFont = nullptr;
    int32_t m_nAscent = 0;
    int32_t m_nAntialias = 0;
};

bool CWinFontFace::Open(const FontDesc& desc)
{
    // Releasing the old font first lets Open be called again on the same face.
    Plat::DeleteFont(m_pFont);
    m_pFont = nullptr;
    std::string sFamily = desc.sFamily;
    if (FcLower(sFamily) == "gnuolanerg")
        sFamily = "GnuolaneRg-Regular";
    else if (sFamily == "droid")
        sFamily = "droid sans";
    Plat::LogFont lf;
    // By GDI's convention a negative height asks for the character height instead of the cell
    // height.
    lf.nHeight = -desc.nSize;
    lf.nWeight = desc.bold ? 700 : 400;
    lf.bItalic = uint8_t(desc.italic);
    lf.bUnderline = uint8_t(desc.underline);
    lf.bStrikeOut = uint8_t(desc.strikeout);
    std::strncpy(lf.szFaceName, sFamily.c_str(), 31);
    // 2 forces one-bit glyphs, 1 forces gray ones, and 0 leaves the choice to the size in
    // RenderTextW; noaa wins over aa.
    m_nAntialias = desc.noaa ? 2 : desc.aa ? 1 : 0;
    m_pFont = Plat::CreateFontIndirect(lf);
    if (!m_pFont)
        return false;
    Plat::TextMetric tm;
    Plat::GetTextMetrics(m_pFont, tm);
    m_nAscent = tm.nHeight - tm.nDescent;
    return true;
}

Tamb::Point CWinFontFace::MeasureTextW(const char16_t* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd)
{
    if (pLeftOverhang)
        *pLeftOverhang = 0;
    if (pInkEnd)
        *pInkEnd = 0;
    const int32_t n = int32_t(std::min<size_t>(FcWideLen(szText), 0x7FFFFFFF));
    int32_t cx = 0, cy = 0;
    // A blank is measured only for its height, so an empty text still takes up a line.
    if (n == 0)
    {
        const char16_t blank = u' ';
        Plat::GetTextExtentPoint(m_pFont, &blank, 1, cx, cy);
        return Tamb::Point(0, cy, 0x7FFFFFFF);
    }
    if (n < nLimit)
    {
        Plat::GetTextExtentPoint(m_pFont, szText, n, cx, cy);
        return Tamb::Point(cx, cy, 0x7FFFFFFF);
    }
    // Entry i is the width up to and including character i. For five characters and a limit of 3
    // the answer is entry 2; a limit of 0 or less has no entry and gives 0.
    std::vector<int32_t> aExtents(size_t(n), 0);
    Plat::GetTextExtentExPoint(m_pFont, szText, n, aExtents.data(), cx, cy);
    const int32_t nWidth = nLimit <= 0 ? 0 : aExtents[size_t(std::min(nLimit, n) - 1)];
    return Tamb::Point(nWidth, cy, 0x7FFFFFFF);
}

void CWinFontFace::RenderTextW(const char16_t* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows)
{
    const int32_t n = int32_t(std::min<size_t>(FcWideLen(szText), 0x7FFFFFFF));
    if (n == 0 || !pPixels)
        return;
    const bool bGray = m_nAntialias == 1 || (m_nAntialias == 0 && m_nAscent > 20);
    const uint32_t uFormat = bGray ? Plat::GgoGray8Bitmap : Plat::GgoBitmap;
    std::vector<int32_t> aExtents(size_t(n), 0);
    int32_t cx = 0, cy = 0;
    Plat::GetTextExtentExPoint(m_pFont, szText, n, aExtents.data(), cx, cy);
    std::vector<uint8_t> aBuffer;
    const int32_t nColumns = int32_t(uPitch / 4);
    for (int32_t i = 0; i < n; ++i)
    {
        Plat::GlyphMetrics gm;
        // The first call only asks for the size, the second fills the buffer. An error ends the
        // text, with the glyphs already drawn left in place.
        const uint32_t uSize = Plat::GetGlyphOutline(m_pFont, szText[i], uFormat, gm, 0, nullptr);
        if (uSize == Plat::GdiError)
            return;
        // A blank glyph needs no pen movement, because each column comes from aExtents.
        if (uSize == 0)
            continue;
        if (aBuffer.size() < uSize)
            aBuffer.resize(uSize);
        if (Plat::GetGlyphOutline(m_pFont, szText[i], uFormat, gm, uint32_t(aBuffer.size()), aBuffer.data()) == Plat::GdiError)
            return;
        if (gm.uBlackBoxY == 0)
            continue;
        const int32_t nCol = (i == 0 ? 0 : aExtents[size_t(i) - 1]) + gm.nOriginX;
        const int32_t nRow = m_nAscent - gm.nOriginY;
        // Dividing the size by the rows takes in any padding at the row ends; the test above rules
        // out a division by zero.
        const uint32_t uRowBytes = uSize / gm.uBlackBoxY;
        for (uint32_t r = 0; r < gm.uBlackBoxY; ++r)
        {
            const int32_t y = nRow + int32_t(r);
            if (y < 0)
                continue;
            if (y >= nRows)
                break;
            const uint8_t* pRow = aBuffer.data() + size_t(r) * uRowBytes;
            for (uint32_t c = 0; c < gm.uBlackBoxX; ++c)
            {
                const int32_t x = nCol + int32_t(c);
                if (x < 0)
                    continue;
                if (x >= nColumns)
                    break;
                uint32_t& px = pPixels[size_t(y) * (uPitch / 4) + size_t(x)];
                // Gray rows hold a byte per pixel, the others a bit per pixel with the leftmost in
                // the highest bit.
                if (bGray)
                {
                    const uint32_t v = pRow[c];
                    // Gray levels run from 0 to 64. Level 32 gives 0x7FFFFFFF, about half alpha on
                    // white; 64 masks to 0 and wraps to 0xFFFFFFFF, fully opaque. Level 0 would
                    // wrap the same way, so it must be skipped.
                    if (v)
                        px = ((v & 63u) << 26) - 1u;
                }
                else if (pRow[c / 8] & (0x80u >> (c % 8)))
                    px = 0xFFFFFFFFu;
            }
        }
    }
}

bool CWinFontFace::HasGlyphsW(const char16_t* szText)
{
    const int32_t n = int32_t(std::min<size_t>(FcWideLen(szText), 0x7FFFFFFF));
    std::vector<uint16_t> a(size_t(n), 0);
    Plat::GetGlyphIndices(m_pFont, szText, n, a.data());
    // 0xFFFF marks a character the font has no glyph for; an empty text yields no indices and
    // gives true.
    return std::find(a.begin(), a.end(), uint16_t(0xFFFF)) == a.end();
}

} // namespace FacesDetail
using namespace FacesDetail;

// Bytes FF 38 read as -200. The hhea offsets 4 and 6 used by Open lie within the 36 bytes that
// FontTablesInBounds demands of that table.
int32_t ReadTableS16(const stbtt_fontinfo& info, const char* szTag, uint32_t uOffset)
{
    const uint32_t u = stbtt__find_table(info.data, uint32_t(info.fontstart), szTag);
    if (!u)
        return 0;
    return int16_t(uint16_t(info.data[u + uOffset] << 8 | info.data[u + uOffset + 1]));
}

// The caller owns the face and must Open it before use; GetFontId deletes it if that fails,
// otherwise ReleaseFonts does.
IFontFace* CreateStbFontFace()
{
    return new CStbFontFace;
}

IFontFace* CreateWinFontFace()
{
    return new CWinFontFace;
}

} // namespace Vell
