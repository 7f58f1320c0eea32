// Font faces as the renderer sees them: a font description, one opened face that measures and
// renders UTF-16 texts, and the lookup of a face by font id. The UI's font table opens the faces
// and installs the lookup when it loads the fonts; rooms below it reach the faces through it.
#pragma once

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

// The face of a font id; null for an unknown id and while no lookup is installed (the fonts are
// not loaded yet).
using FontFaceLookup = IFontFace* (*)(uint32_t uId);
void SetFontFaceLookup(FontFaceLookup pfn);
IFontFace* LookUpFontFace(uint32_t uId);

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
