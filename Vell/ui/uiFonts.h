// UI fonts: the font files of the mounted packs, loaded for the active rasterizer ("stb" or
// "windows"), font descriptions such as "droid, 12, bold" mapped to small font ids, and the
// faces that measure and render UTF-16 texts for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tamb/math/mathPoint.h"

namespace Vell {

struct FontDesc
{
    std::string sFamily;
    int32_t nSize = 0;
    int32_t aa = 0, noaa = 0, underline = 0, bold = 0, italic = 0, strikeout = 0;
};

// One opened font at one size and style. Pixels are white with the coverage in alpha; the
// caller clears the buffer first.
class IFontFace
{
public:
    virtual bool Open(const FontDesc& desc) = 0;
    // (width, height, 0x7FFFFFFF); nLimit characters (0x7FFFFFFF: all).
    virtual Tamb::Point MeasureTextW(const char16_t* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd) = 0;
    virtual Tamb::Point MeasureText(const char* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd);
    virtual void RenderTextW(const char16_t* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows) = 0;
    virtual void RenderText(const char* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows);
    virtual bool HasGlyphsW(const char16_t* szText) = 0;
    virtual bool HasGlyphs(const char* szText);
    virtual int32_t GetHeight() = 0;
    virtual ~IFontFace() = default;
};

constexpr uint32_t nInvalidFontId = 0xFFFFFFFFu;

uint32_t InitFonts();
void ReleaseFonts();
uint32_t GetFontId(const char* szDesc);
IFontFace* GetFontFace(uint32_t uId);
IFontFace* GetFontFaceByDesc(const char* szDesc);
std::string GetFontDescription(uint32_t uId);
bool FontHasGlyphs(const char* szText, uint32_t uId);
bool ParseFontDesc(const char* szDesc, FontDesc& out);
void SetFontRasterizer(const char* szName);
// 0 "stb", 1 "windows".
int32_t GetFontRasterizer();
void Utf8ToUpper(const char* szText, const char* szFamily, std::string& sOut);
// The whole file through the root file system; 0 and null on failure (delete[] the buffer).
size_t ReadWholeFile(const char* szPath, uint8_t*& pOut);
// How many fonts the active rasterizer has loaded.
size_t GetLoadedFontCount();
// The table capacity taken at InitFonts, and the tables' first elements (stable addresses).
size_t GetFontTableCapacity();
const void* GetFontTableData();

// A UTF-8 text as UTF-16: up to 512 characters in the object, longer ones on the heap; a
// failed conversion gives the empty text.
class Utf8ToWideBuffer
{
public:
    explicit Utf8ToWideBuffer(const char* szText);
    ~Utf8ToWideBuffer() { delete[] m_pHeap; }
    Utf8ToWideBuffer(const Utf8ToWideBuffer&) = delete;
    Utf8ToWideBuffer& operator=(const Utf8ToWideBuffer&) = delete;
    const char16_t* Get() const { return m_pText; }

private:
    char16_t m_aStack[513];
    char16_t* m_pHeap = nullptr;
    const char16_t* m_pText = m_aStack;
};

} // namespace Vell
