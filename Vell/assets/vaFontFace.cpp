#include "Vell/assets/vaFontFace.h"

#include <algorithm>
#include <atomic>

#include "Tamb/base/tbText.h"

namespace Vell {

namespace {

std::atomic<FontFaceLookup> s_pfnLookup{nullptr};

} // namespace

void SetFontFaceLookup(FontFaceLookup pfn)
{
    s_pfnLookup.store(pfn, std::memory_order_release);
}

IFontFace* LookUpFontFace(uint32_t uId)
{
    const FontFaceLookup pfn = s_pfnLookup.load(std::memory_order_acquire);
    return pfn ? pfn(uId) : nullptr;
}

Utf8ToWideBuffer::Utf8ToWideBuffer(const char* szText)
{
    m_aStack[0] = 0;
    if (!szText)
        return;
    size_t n = 1;
    for (const char* p = szText; *p; ++p)
        n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
    // One unit more than the conversion may write, and zeroed: a sequence cut by the end of the
    // text, or stray continuation bytes using up the count, leave the output unterminated.
    char16_t* pDst = m_aStack;
    if (n + 1 > 513)
        pDst = m_pHeap = new char16_t[n + 1]();
    else
        std::fill_n(m_aStack, n + 1, u'\0');
    if (Utf8ToUtf16(szText, pDst, pDst + n, -1))
    {
        m_aStack[0] = 0;
        return;
    }
    m_pText = pDst;
}

Tamb::Point IFontFace::MeasureText(const char* szText, int32_t nLimit, int32_t* pLeftOverhang, int32_t* pInkEnd)
{
    const Utf8ToWideBuffer w(szText);
    return MeasureTextW(w.Get(), nLimit, pLeftOverhang, pInkEnd);
}

void IFontFace::RenderText(const char* szText, uint32_t* pPixels, uint32_t uPitch, int32_t nRows)
{
    const Utf8ToWideBuffer w(szText);
    RenderTextW(w.Get(), pPixels, uPitch, nRows);
}

bool IFontFace::HasGlyphs(const char* szText)
{
    const Utf8ToWideBuffer w(szText);
    return HasGlyphsW(w.Get());
}

} // namespace Vell
