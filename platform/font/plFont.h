// In-memory fonts and glyph bitmaps in the shape of the Windows font calls, on FreeType: font
// files are installed from memory, fonts are opened by family, style and pixel height, and
// texts are measured and their glyphs rendered as 65-level grey or 1-bit bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Plat {

struct FontFile;
struct Font;

// Copies the file and opens every face in it; null when none opens. pCount: faces.
FontFile* AddFontMemResource(const void* pData, size_t uSize, uint32_t* pCount);
void RemoveFontMemResource(FontFile* pFile);

struct LogFont
{
    int32_t nHeight = 0; // negative: character height in pixels
    int32_t nWeight = 400;
    uint8_t bItalic = 0, bUnderline = 0, bStrikeOut = 0;
    char szFaceName[32] = {};
};

struct TextMetric
{
    int32_t nHeight = 0, nAscent = 0, nDescent = 0;
};

struct GlyphMetrics
{
    uint32_t uBlackBoxX = 0, uBlackBoxY = 0;
    int32_t nOriginX = 0, nOriginY = 0;
    int32_t nCellIncX = 0;
};

enum : uint32_t
{
    GgoBitmap = 1,
    GgoGray8Bitmap = 6,
    GdiError = 0xFFFFFFFFu,
};

// The installed face that best matches the family (family or full name, any case) and style;
// the first installed face when no family matches; null when nothing is installed.
Font* CreateFontIndirect(const LogFont& lf);
void DeleteFont(Font* pFont);

// Every call below locks the font: one font serves one thread at a time.
void GetTextMetrics(Font* pFont, TextMetric& tm);
// Width (advances with kerning) and height of n units.
void GetTextExtentPoint(Font* pFont, const char16_t* pText, int32_t n, int32_t& cx, int32_t& cy);
// As above, with the cumulative width after each unit in pExtents (n entries).
void GetTextExtentExPoint(Font* pFont, const char16_t* pText, int32_t n, int32_t* pExtents, int32_t& cx, int32_t& cy);
// Size of the glyph bitmap (rows 4-byte aligned) when pBuffer is null, else fills it; 0 for a
// glyph without ink; GdiError on failure, and for a glyph more than 4096 pixels wide or high.
uint32_t GetGlyphOutline(Font* pFont, char16_t c, uint32_t uFormat, GlyphMetrics& gm, uint32_t uBufferSize, void* pBuffer);
// Glyph indices, 0xFFFF for a missing glyph.
void GetGlyphIndices(Font* pFont, const char16_t* pText, int32_t n, uint16_t* pOut);

} // namespace Plat
