/*
 * Keeps a process-wide list of installed font files, picks a face from it by a score, and measures
 * and renders glyphs through FreeType. AddFontMemResource fills the list, CreateFontIndirect opens
 * a separate FreeType face on the chosen file's bytes, and the text calls then work on that face
 * alone. The registry lock guards the list and the opening and closing of faces, while each font's
 * own lock guards its face, advance table and glyph slot. The file bytes are shared, so a font
 * outlives the removal of its file.
 */
#include "platform/font/plFont.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

namespace Plat {

namespace {

// Held through shared_ptr by the file and by the fonts opened from it: FreeType reads a memory
// face in place and makes no copy, so the buffer must outlive the face and must not be resized.
struct Bytes
{
    std::vector<uint8_t> data;
};

// The library and the installed files; face creation goes through this lock (FreeType's
// library object is not safe across threads).
struct Registry
{
    std::mutex lock;
    FT_Library lib = nullptr;
    std::vector<FontFile*> files;
};

Registry& Reg()
{
    static Registry r;
    return r;
}

std::string Lower(const char* s)
{
    // A null name becomes an empty string; FreeType leaves family_name null for a face that has
    // none.
    std::string r(s ? s : "");
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    for (char& c : r)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

} // namespace

struct FaceInfo
{
    int32_t nIndex;
    std::string sFamily, sFull;
    bool bBold, bItalic;
};

struct FontFile
{
    std::shared_ptr<Bytes> pBytes;
    std::vector<FaceInfo> aFaces;
};

struct Font
{
    std::mutex lock;
    std::shared_ptr<Bytes> pBytes; // keeps the face's memory alive after its file is removed
    FT_Face face = nullptr;
    bool bEmbolden = false;
    int32_t nAscent = 0, nDescent = 0;
    // A font has one size: advances are kept once loaded, and the glyph slot remembers the
    // glyph last rendered into it, so the size query and the fill of one glyph load it once.
    std::vector<int32_t> aAdvances;
    // ~0u means that the slot holds no finished bitmap.
    FT_UInt uRendered = ~0u;
    bool bRenderedGray = false;
};

FontFile* AddFontMemResource(const void* pData, size_t uSize, uint32_t* pCount)
{
    if (pCount)
        *pCount = 0;
    // The upper limit keeps the size positive as an FT_Long, even where that type has 32 bits.
    if (!pData || uSize == 0 || uSize > 0x7FFFFFFF)
        return nullptr;
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.lib && FT_Init_FreeType(&r.lib) != 0)
        return nullptr;
    auto pFile = std::make_unique<FontFile>();
    pFile->pBytes = std::make_shared<Bytes>();
    pFile->pBytes->data.assign(static_cast<const uint8_t*>(pData), static_cast<const uint8_t*>(pData) + uSize);
    const FT_Byte* p = pFile->pBytes->data.data();
    // The real count is known only once a face has opened, so the loop starts with one and takes
    // the count from the face. If face 0 fails, nothing raises it and the loop ends; a later face
    // that fails is just skipped.
    FT_Long nFaces = 1;
    for (FT_Long i = 0; i < nFaces && i < 256; ++i)
    {
        FT_Face f = nullptr;
        if (FT_New_Memory_Face(r.lib, p, FT_Long(uSize), i, &f) != 0)
            continue;
        nFaces = f->num_faces;
        if (FT_IS_SCALABLE(f))
        {
            FaceInfo info{int32_t(i), Lower(f->family_name), Lower(f->family_name), (f->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                          (f->style_flags & FT_STYLE_FLAG_ITALIC) != 0};
            // Family "Demo" with style "Bold Italic" gets the full name "demo bold italic"; with
            // style "Regular" it stays "demo".
            if (f->style_name && std::strcmp(f->style_name, "Regular") != 0)
                info.sFull += " " + Lower(f->style_name);
            pFile->aFaces.push_back(std::move(info));
        }
        FT_Done_Face(f);
    }
    if (pFile->aFaces.empty())
        return nullptr;
    if (pCount)
        *pCount = uint32_t(pFile->aFaces.size());
    // The list holds a plain pointer. Ownership goes to the caller only after the insertion, so a
    // push_back that throws still frees the file.
    r.files.push_back(pFile.get());
    return pFile.release();
}

void RemoveFontMemResource(FontFile* pFile)
{
    if (!pFile)
        return;
    Registry& r = Reg();
    {
        // Taking the file off the list under the lock means that no CreateFontIndirect can still
        // be looking at its faces when it is deleted below.
        std::lock_guard<std::mutex> g(r.lock);
        r.files.erase(std::remove(r.files.begin(), r.files.end(), pFile), r.files.end());
    }
    delete pFile;
}

Font* CreateFontIndirect(const LogFont& lf)
{
    Registry& r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    // One byte longer than szFaceName, so a name that fills all 32 bytes still ends in a zero.
    char szName[33] = {};
    std::memcpy(szName, lf.szFaceName, sizeof lf.szFaceName);
    const std::string sWanted = Lower(szName);
    const bool bBold = lf.nWeight >= 600, bItalic = lf.bItalic != 0;
    const FontFile* pBestFile = nullptr;
    const FaceInfo* pBest = nullptr;
    int32_t nBest = -1;
    for (const FontFile* f : r.files)
        for (const FaceInfo& info : f->aFaces)
        {
            // A name match gives 8 points, the weight 2 and the slant 1, so a matching name beats
            // any style. Asked for a bold upright font, the family's regular face scores 8 + 0 + 1
            // = 9, another family's bold upright face 0 + 2 + 1 = 3. On a tie the face installed
            // first stays.
            int32_t n = 0;
            if (info.sFamily == sWanted || info.sFull == sWanted)
                n = 8;
            n += (info.bBold == bBold ? 2 : 0) + (info.bItalic == bItalic ? 1 : 0);
            if (n > nBest)
                nBest = n, pBest = &info, pBestFile = f;
        }
    if (!pBest)
        return nullptr;
    auto pFont = std::make_unique<Font>();
    pFont->pBytes = pBestFile->pBytes;
    if (FT_New_Memory_Face(r.lib, pFont->pBytes->data.data(), FT_Long(pFont->pBytes->data.size()), pBest->nIndex,
                           &pFont->face) != 0)
        return nullptr;
    // The sign is dropped, so -16 and 16 both give 16 pixels, and 0 becomes 1.
    const int32_t nPixels = std::clamp(lf.nHeight < 0 ? -lf.nHeight : lf.nHeight, 1, 4096);
    if (FT_Set_Pixel_Sizes(pFont->face, 0, FT_UInt(nPixels)) != 0)
    {
        FT_Done_Face(pFont->face);
        return nullptr;
    }
    pFont->bEmbolden = bBold && !pBest->bBold;
    if (bItalic && !pBest->bItalic)
    {
        // In 16.16 fixed point 0x366A is about 0.21: a point 100 units above the baseline moves
        // some 21 units to the right. FreeType applies the matrix at each later glyph load.
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // about 12 degrees
        FT_Set_Transform(pFont->face, &shear, nullptr);
    }
    const FT_Size_Metrics& m = pFont->face->size->metrics;
    // Metrics are in 64ths of a pixel and are rounded up so that no part of a line is cut: 784
    // (12.25 pixels) gives 13. The descender is negative below the baseline, so it is negated
    // first: -200 gives 4.
    pFont->nAscent = int32_t((m.ascender + 63) >> 6);
    pFont->nDescent = int32_t((-m.descender + 63) >> 6);
    return pFont.release();
}

void DeleteFont(Font* pFont)
{
    if (!pFont)
        return;
    {
        // Closing a face changes the library object, hence the registry lock. The font's own lock
        // is not taken: no other thread may still be using the font.
        std::lock_guard<std::mutex> g(Reg().lock);
        FT_Done_Face(pFont->face);
    }
    delete pFont;
}

void GetTextMetrics(Font* pFont, TextMetric& tm)
{
    std::lock_guard<std::mutex> g(pFont->lock);
    tm.nAscent = pFont->nAscent;
    tm.nDescent = pFont->nDescent;
    tm.nHeight = pFont->nAscent + pFont->nDescent;
}

namespace {

// Loads a glyph (lock held); false when FreeType fails.
bool LoadGlyph(Font* f, FT_UInt uGlyph, FT_Int32 nFlags)
{
    // Loading overwrites the face's single glyph slot, so the remembered bitmap is given up first,
    // which also covers a load that fails.
    f->uRendered = ~0u;
    if (FT_Load_Glyph(f->face, uGlyph, nFlags) != 0)
        return false;
    FT_GlyphSlot s = f->face->glyph;
    if (f->bEmbolden && s->format == FT_GLYPH_FORMAT_OUTLINE)
    {
        // A 24th of the em, but at least half a pixel (32/64): at 48 pixels 3072 / 24 = 128, which
        // is 2 pixels; at 10 pixels 640 / 24 = 26 is raised to 32. Thickening the outline leaves
        // the advance as it was, so it is widened by hand.
        const FT_Pos strength = std::max<FT_Pos>(FT_MulFix(f->face->units_per_EM, f->face->size->metrics.y_scale) / 24, 32);
        FT_Outline_Embolden(&s->outline, strength);
        s->advance.x += strength;
        s->metrics.horiAdvance += strength;
    }
    return true;
}

int32_t Advance(Font* f, FT_UInt uGlyph)
{
    // Zero is a valid advance, so unloaded entries need a marker of their own.
    constexpr int32_t nUnknown = INT32_MIN;
    if (f->aAdvances.empty() && f->face->num_glyphs > 0)
        f->aAdvances.assign(size_t(f->face->num_glyphs), nUnknown);
    if (uGlyph < f->aAdvances.size() && f->aAdvances[uGlyph] != nUnknown)
        return f->aAdvances[uGlyph];
    // Rounded to the nearest pixel: 480 (7.5 pixels) gives 8. A glyph that fails to load counts as
    // 0 wide, and that is kept too, so it is not tried again.
    const int32_t n = LoadGlyph(f, uGlyph, FT_LOAD_DEFAULT) ? int32_t((f->face->glyph->advance.x + 32) >> 6) : 0;
    if (uGlyph < f->aAdvances.size())
        f->aAdvances[uGlyph] = n;
    return n;
}

int32_t Kerning(Font* f, FT_UInt a, FT_UInt b)
{
    // Index 0 is the missing glyph and also the uPrev of a text's first unit; neither is kerned.
    if (!FT_HAS_KERNING(f->face) || !a || !b)
        return 0;
    FT_Vector k{};
    if (FT_Get_Kerning(f->face, a, b, FT_KERNING_DEFAULT, &k) != 0)
        return 0;
    return int32_t(k.x >> 6);
}

} // namespace

void GetTextExtentExPoint(Font* pFont, const char16_t* pText, int32_t n, int32_t* pExtents, int32_t& cx, int32_t& cy)
{
    std::lock_guard<std::mutex> g(pFont->lock);
    int32_t x = 0;
    FT_UInt uPrev = 0;
    for (int32_t i = 0; i < n; ++i)
    {
        const FT_UInt u = FT_Get_Char_Index(pFont->face, FT_ULong(pText[i]));
        // Kerning counts towards the second glyph of a pair: advances 10 and 9 with kerning -1
        // give the extents 10 and 18.
        x += Kerning(pFont, uPrev, u) + Advance(pFont, u);
        uPrev = u;
        if (pExtents)
            pExtents[i] = x;
    }
    cx = x;
    cy = pFont->nAscent + pFont->nDescent;
}

void GetTextExtentPoint(Font* pFont, const char16_t* pText, int32_t n, int32_t& cx, int32_t& cy)
{
    GetTextExtentExPoint(pFont, pText, n, nullptr, cx, cy);
}

uint32_t GetGlyphOutline(Font* pFont, char16_t c, uint32_t uFormat, GlyphMetrics& gm, uint32_t uBufferSize, void* pBuffer)
{
    // No text bitmap is larger: a damaged font (or a size far past any text) can make glyphs
    // of tens of thousands of pixels, each rendered whole (seconds and gigabytes a text).
    constexpr FT_Pos kMaxGlyphSide = FT_Pos(4096) << 6;
    std::lock_guard<std::mutex> g(pFont->lock);
    const FT_UInt u = FT_Get_Char_Index(pFont->face, FT_ULong(c));
    const bool bGray = uFormat == GgoGray8Bitmap;
    FT_GlyphSlot s = pFont->face->glyph;
    // A size query followed by a fill finds the bitmap still in the slot. The mode must match as
    // well, since grey and 1-bit bitmaps differ.
    if (pFont->uRendered != u || pFont->bRenderedGray != bGray)
    {
        if (!LoadGlyph(pFont, u, bGray ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO))
            return GdiError;
        s = pFont->face->glyph;
        if (s->format == FT_GLYPH_FORMAT_OUTLINE)
        {
            FT_BBox box;
            // The control box encloses the outline and is cheap to get, so an oversized glyph is
            // refused before a bitmap is allocated for it.
            FT_Outline_Get_CBox(&s->outline, &box);
            if (box.xMax - box.xMin > kMaxGlyphSide || box.yMax - box.yMin > kMaxGlyphSide)
                return GdiError;
        }
        if (FT_Render_Glyph(s, bGray ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
            return GdiError;
        // Noted only after rendering succeeded, so a failed glyph is loaded again by the next
        // call.
        pFont->uRendered = u;
        pFont->bRenderedGray = bGray;
    }
    const FT_Bitmap& b = s->bitmap;
    // The metrics are filled before the early returns below, so a size query gets them, and a
    // space gets its advance although the result is 0.
    gm.uBlackBoxX = b.width;
    gm.uBlackBoxY = b.rows;
    gm.nOriginX = s->bitmap_left;
    gm.nOriginY = s->bitmap_top;
    gm.nCellIncX = int32_t((s->advance.x + 32) >> 6);
    if (b.width == 0 || b.rows == 0)
        return 0;
    // Rows are padded to 4 bytes: a grey glyph 13 pixels wide takes 16 bytes a row, a 1-bit glyph
    // 33 pixels wide takes 8.
    const uint32_t uPitch = bGray ? (b.width + 3) & ~3u : ((b.width + 31) / 32) * 4;
    const uint32_t uSize = uPitch * b.rows;
    if (!pBuffer)
        return uSize;
    if (uBufferSize < uSize)
        return GdiError;
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    std::memset(pOut, 0, uSize);
    for (uint32_t y = 0; y < b.rows; ++y)
    {
        const uint8_t* pRow = b.buffer + ptrdiff_t(y) * b.pitch;
        uint8_t* pDst = pOut + size_t(y) * uPitch;
        // Maps FreeType's 0 to 255 onto 0 to 64 with rounding: 255 gives 64, 128 gives 32, 1 gives
        // 0.
        if (bGray)
            for (uint32_t x = 0; x < b.width; ++x)
                pDst[x] = uint8_t((pRow[x] * 64u + 127u) / 255u);
        else
            std::memcpy(pDst, pRow, std::min<uint32_t>(uint32_t(std::abs(b.pitch)), uPitch));
    }
    return uSize;
}

void GetGlyphIndices(Font* pFont, const char16_t* pText, int32_t n, uint16_t* pOut)
{
    std::lock_guard<std::mutex> g(pFont->lock);
    for (int32_t i = 0; i < n; ++i)
    {
        const FT_UInt u = FT_Get_Char_Index(pFont->face, FT_ULong(pText[i]));
        // FreeType's index 0 becomes 0xFFFF, and so does an index that would not fit below that
        // marker.
        pOut[i] = u == 0 || u >= 0xFFFF ? uint16_t(0xFFFF) : uint16_t(u);
    }
}

} // namespace Plat
