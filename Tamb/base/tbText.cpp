/*
 * Matches file masks, computes packed colours and converts text between UTF-8 and 16-bit units.
 * Utf8ToUtf16 and Utf16ToUtf8 do the actual conversion; the functions that return strings size a
 * buffer for the worst case and call them. Both converters return null on success and an error
 * text when the buffer is too small. Counting, stepping and backward search rest on one test:
 * whether a byte starts a character. The only shared state is a locale created on first use.
 */
#include "base/tbText.h"

#include "base/crError.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <vector>

namespace Tamb {

bool CharEqualNoCase(char a, char b)
{
    auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; };
    return fold(static_cast<unsigned char>(a)) == fold(static_cast<unsigned char>(b));
}

bool CharEqual(char a, char b)
{
    return a == b;
}

// On a mismatch only the latest '*' run is retried, because giving an earlier run more bytes just
// leaves less name for the rest. "*.txt" on "a.txt.txt" first matches ".txt" at 1, fails on the
// leftover, resumes at 2, finds '.' at 5 and succeeds.
bool WildcardMatch(const char* szPattern, const char* szName)
{
    if (!szPattern || !szName)
        return false;
    const char* p = szPattern;
    const char* n = szName;
    const char* pAfterRun = nullptr; // pattern after the latest '*' run
    const char* nRunStart = nullptr; // name where that run began
    const char* nResume = nullptr;   // name where the literal after the run last matched
    size_t q = 0;                    // '?' inside the run
    bool bSearching = false;

    for (;;)
    {
        bool bFailed = false;
        if (bSearching)
        {
            // After a run *p is a literal, never '*', '?' or the end, so the search can skip
            // straight to the next equal byte.
            while (*n && !CharEqualNoCase(*p, *n))
                ++n;
            if (!*n)
                return false; // a literal is left and the name is done
            nResume = n;
            // Too few bytes were skipped for the '?' in the run: "*?b" on "bb" finds 'b' at 0,
            // needs one byte before it, and retries from 1.
            if (static_cast<size_t>(n - nRunStart) < q)
                bFailed = true;
            else
                bSearching = false;
        }
        if (!bFailed)
        {
            // With the name used up only stars may remain. A later resume point would leave even
            // fewer bytes, so there is no retry.
            if (!*n)
            {
                while (*p == '*')
                    ++p;
                return *p == 0;
            }
            if (*p == '*')
            {
                q = 0;
                while (*p == '*' || *p == '?')
                {
                    if (*p == '?')
                        ++q;
                    ++p;
                }
                pAfterRun = p;
                nRunStart = n;
                nResume = nullptr;
                // The run ends the pattern and takes the whole rest, if that has a byte for each
                // '?'.
                if (!*p)
                    return std::strlen(n) >= q;
                bSearching = true;
                continue;
            }
            if (*p && (*p == '?' || CharEqualNoCase(*p, *n)))
            {
                ++p;
                ++n;
                continue;
            }
        }
        // The attempt failed: resume after the latest run, one past the resume point.
        if (!pAfterRun || !nResume || !nResume[1])
            return false;
        p = pAfterRun;
        n = nResume + 1;
        bSearching = true;
    }
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

size_t ReplaceChar(char* pBuffer, size_t nLength, char cFrom, char cTo)
{
    if (!pBuffer)
        return 0;
    size_t nCount = 0;
    for (size_t i = 0; i < nLength; ++i)
        if (pBuffer[i] == cFrom)
        {
            pBuffer[i] = cTo;
            ++nCount;
        }
    return nCount;
}

int HighestBit(uint64_t v)
{
    // Halving search: each shift that leaves something is added to r and dropped from v. 40 fails
    // 32, 16 and 8, passes 4 (v = 2), fails 2 and passes 1, giving 5.
    int r = 0;
    for (int shift : {32, 16, 8, 4, 2, 1})
        if (v >> shift)
        {
            r += shift;
            v >>= shift;
        }
    return r;
}

uint32_t LerpColor(uint32_t a, uint32_t b, int t, int n)
{
    if (n == 0)
        return b;
    uint32_t r = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        int64_t ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        // Signed, so a channel can fall; the division truncates toward zero. From 20 to 10 at 1 of
        // 4: 20 + (-10 / 4) = 18. Keep t within 0..n: nothing is clamped, only masked to 8 bits.
        int64_t c = ca + static_cast<int64_t>(t) * (cb - ca) / n;
        r |= (static_cast<uint32_t>(c) & 0xFF) << shift;
    }
    return r;
}

// The hue circle is six sectors of 170 steps. m is the largest channel and p the smallest, while q
// falls and t rises across a sector. Dividing by 4080 (1020 * 4) scales to 0..255. V = S = 1020
// with H = 170 gives sector 1, f = 0, q = 255, p = 0: yellow, 0xFFFF00.
uint32_t HSVToRGB(uint32_t uPacked)
{
    int32_t V = uPacked & 0x3FF;
    int32_t S = (uPacked >> 10) & 0x3FF;
    int32_t H = static_cast<int32_t>((uPacked >> 20) % 1020);
    uint32_t m = (uPacked >> 2) & 0xFF;
    if (S == 0)
        return m * 0x010101u;
    int32_t sector = H / 170;
    int32_t f = (H % 170) * S / 170;
    // S can reach 1023, making this factor -3, but -3 * 1023 / 4080 truncates to 0, so the channel
    // does not wrap.
    uint32_t p = static_cast<uint32_t>((1020 - S) * V / 4080) & 0xFF;
    uint32_t q = static_cast<uint32_t>((1020 - f) * V / 4080) & 0xFF;
    uint32_t t = static_cast<uint32_t>((f - S + 1020) * V / 4080) & 0xFF;
    uint32_t r, g, b;
    switch (sector)
    {
    case 0: r = m; g = t; b = p; break;
    case 1: r = q; g = m; b = p; break;
    case 2: r = p; g = m; b = t; break;
    case 3: r = p; g = q; b = m; break;
    case 4: r = t; g = p; b = m; break;
    default: r = m; g = p; b = q; break;
    }
    return r << 16 | g << 8 | b;
}

namespace {
// Tries the result's bits from 15 down and keeps each one whose square still fits, so r * r <= n
// holds throughout. For 10 it keeps 2, then 1, and returns 3.
uint32_t FloorSqrt(uint32_t n)
{
    uint32_t r = 0;
    for (uint32_t bit = 1u << 15; bit; bit >>= 1)
    {
        uint32_t c = r | bit;
        if (static_cast<uint64_t>(c) * c <= n)
            r = c;
    }
    return r;
}
} // namespace

// Euclidean distance over all four bytes, alpha included, rounded down: 0 for equal colours, 510
// when every channel differs by 255.
uint32_t ColorDistance(uint32_t a, uint32_t b)
{
    uint32_t sum = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        int32_t d = static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF);
        sum += static_cast<uint32_t>(d * d);
    }
    return FloorSqrt(sum);
}

// UTF-8 never gives more units than it has bytes, so size + 1 units also hold the terminator. The
// result ends at the first NUL in sText.
std::u16string ToWideString(const std::string& sText)
{
    size_t nUnits = sText.size() + 1;
    char16_t stackBuf[16384];
    std::unique_ptr<char16_t[]> heap;
    char16_t* pBuf = stackBuf;
    if (nUnits > 16384)
    {
        heap.reset(new char16_t[nUnits]);
        pBuf = heap.get();
    }
    // Utf8ToUtf16 writes no terminator when the text ends inside a sequence; these zeros then end
    // the string.
    std::memset(pBuf, 0, nUnits * sizeof(char16_t));
    Utf8ToUtf16(sText.c_str(), pBuf, pBuf + nUnits, -1);
    pBuf[sText.size()] = 0;
    return std::u16string(pBuf);
}

const char* DecodeUnicodeEscapes(std::string& sOut, const char* szText, int nLength, std::u16string* pScratch)
{
    if (!szText)
    {
        sOut.clear();
        return nullptr;
    }
    size_t nLen = nLength < 0 ? std::strlen(szText) : static_cast<size_t>(nLength);
    std::u16string local;
    std::u16string& wide = pScratch ? *pScratch : local;
    // Each input byte gives at most one unit, and the extra zero stays as terminator. A caller's
    // scratch string keeps this full length afterwards.
    wide.assign(nLen + 1, u'\0');
    size_t nOut = 0;
    for (size_t i = 0; i < nLen;)
    {
        // An escape needs all six bytes and four hex digits; otherwise the backslash is copied
        // like any other byte and scanning goes on behind it.
        if (nLen - i >= 6 && szText[i] == '\\' && szText[i + 1] == 'u')
        {
            int d0 = HexDigitValue(szText[i + 2]), d1 = HexDigitValue(szText[i + 3]);
            int d2 = HexDigitValue(szText[i + 4]), d3 = HexDigitValue(szText[i + 5]);
            if (d0 >= 0 && d1 >= 0 && d2 >= 0 && d3 >= 0)
            {
                wide[nOut++] = static_cast<char16_t>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
                i += 6;
                continue;
            }
        }
        // Any other byte is one unit, sign-extended: 0x80..0xFF give 0xFF80..0xFFFF.
        wide[nOut++] = static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(szText[i])));
        ++i;
    }
    // Measured to the first zero unit, so an escaped zero character cuts the output there.
    size_t nUnits = std::char_traits<char16_t>::length(wide.c_str());
    std::vector<char> buf(4 * nUnits + 1);
    const char* err = Utf16ToUtf8(nUnits, wide.c_str(), buf.data(), buf.data() + buf.size());
    sOut.assign(buf.data());
    return err;
}

} // namespace Tamb

const char* Utf16ToUtf8(size_t n, const char16_t* pSrc, char* pDst, char* pDstEnd)
{
    if (!pSrc || !pDst)
        return Tamb::errUtf8BufferOverflow;
    // The bound includes unit n, normally the terminator. Room for a whole sequence is checked
    // before its first byte is written, so an overflow never leaves half a sequence.
    for (size_t i = 0; i <= n; ++i)
    {
        uint32_t u = pSrc[i];
        if (u < 0x80)
        {
            if (pDst + 1 > pDstEnd)
                return Tamb::errUtf8BufferOverflow;
            *pDst++ = static_cast<char>(u);
        }
        else if (u < 0x800)
        {
            if (pDst + 2 > pDstEnd)
                return Tamb::errUtf8BufferOverflow;
            *pDst++ = static_cast<char>(0xC0 | (u >> 6));
            *pDst++ = static_cast<char>(0x80 | (u & 0x3F));
        }
        else
        {
            if (pDst + 3 > pDstEnd)
                return Tamb::errUtf8BufferOverflow;
            *pDst++ = static_cast<char>(0xE0 | (u >> 12));
            *pDst++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            *pDst++ = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return nullptr;
}

std::string Utf16StringToUtf8(size_t n, const char16_t* pSrc)
{
    if (!pSrc)
        return std::string();
    // Exactly n units: the unit at n is not read, so a count inside a longer text works too.
    std::u16string units(pSrc, n);
    // This overload measures the copy again, so a 0 among the n units ends the result early.
    return Utf16StringToUtf8(units.c_str());
}

std::string Utf16StringToUtf8(const char16_t* szSrc, const char** ppError)
{
    if (ppError)
        *ppError = nullptr;
    if (!szSrc)
        return std::string();
    size_t n = std::char_traits<char16_t>::length(szSrc);
    // Utf16ToUtf8 writes at most three bytes a unit, so this cannot overflow.
    std::vector<char> buf(4 * n + 1, 0);
    const char* err = Utf16ToUtf8(n, szSrc, buf.data(), buf.data() + buf.size());
    buf[4 * n] = 0;
    if (ppError)
        *ppError = err;
    return std::string(buf.data());
}

const char* Utf16StringToUtf8(const char16_t* szSrc, char* pDst, char* pDstEnd)
{
    if (!szSrc)
        return Tamb::errUtf8BufferOverflow;
    return Utf16ToUtf8(std::char_traits<char16_t>::length(szSrc), szSrc, pDst, pDstEnd);
}

// nCount counts characters, not bytes. The terminator is written only if the count reaches it:
// "abc" with 2 gives two units and no 0.
const char* Utf8ToUtf16(const char* szSrc, char16_t* pDst, char16_t* pDstEnd, int nCount)
{
    if (!szSrc || !pDst)
        return Tamb::errUtf8BufferOverflow;
    if (nCount == -1)
        nCount = static_cast<int>(Utf8CharCount(szSrc)) + 1;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(szSrc);
    for (int c = 0; c < nCount; ++c)
    {
        if (pDst >= pDstEnd)
            return Tamb::errUtf8BufferOverflow;
        unsigned b = *s;
        if (b < 0x80)
        {
            *pDst++ = static_cast<char16_t>(b);
            if (b == 0)
                break; // never read past the terminator, whatever the count
            ++s;
            continue;
        }
        // The leading one bits give the sequence length d, and the bits below them start the
        // value. For E2 82 AC, d is 3 and v goes from 2 to 0x82 to 0x20AC.
        int d = 0;
        while (d < 8 && (b & (0x80u >> d)))
            ++d;
        uint64_t v = (b & (0xFFu >> d));
        bool bEnded = false;
        for (int k = 1; k < d; ++k)
        {
            if (s[k] == 0)
            {
                bEnded = true;
                break;
            }
            v = (v << 6) | (s[k] & 0x3F);
        }
        // A cut sequence counts as success but leaves the output without a terminator, so callers
        // zero the buffer first, as ToWideString does.
        if (bEnded)
            return nullptr; // the sequence ran into the terminator
        *pDst++ = static_cast<char16_t>(v & 0xFFFF);
        s += d;
    }
    return nullptr;
}

size_t Utf8CharCount(const char* szText)
{
    if (!szText)
        return 0;
    size_t n = 0;
    for (; *szText; ++szText)
        if (IsUtf8CharStart(static_cast<unsigned char>(*szText)))
            ++n;
    return n;
}

bool IsUtf8CharStart(unsigned char c)
{
    return (c & 0xC0) != 0x80;
}

const char* Utf8Advance(const char* szText, int n)
{
    if (!szText || n <= 0)
        return szText;
    for (int i = 0; i < n && *szText; ++i)
    {
        ++szText;
        // NUL passes as a character start, so this stops at the terminator even after a cut
        // sequence.
        while (!IsUtf8CharStart(static_cast<unsigned char>(*szText)))
            ++szText;
    }
    return szText;
}

const char* Utf8Retreat(const char* szStart, const char* pPos, int n)
{
    if (!szStart || !pPos)
        return pPos;
    for (int i = 0; i < n && pPos > szStart; ++i)
    {
        --pPos;
        while (pPos > szStart && !IsUtf8CharStart(static_cast<unsigned char>(*pPos)))
            --pPos;
    }
    return pPos;
}

const char* Utf8FindLast(const char* szText, const char* szNeedle)
{
    if (!szText || !szNeedle)
        return nullptr;
    size_t nText = Utf8CharCount(szText), nNeedle = Utf8CharCount(szNeedle);
    if (nText == 0 || nNeedle == 0 || nText < nNeedle)
        return nullptr;
    size_t nNeedleBytes = std::strlen(szNeedle);
    const char* pEnd = szText + std::strlen(szText);
    const char* p = Utf8Retreat(szText, pEnd, static_cast<int>(nNeedle));
    for (;;)
    {
        // Equal character counts can differ in bytes, so the bytes left are checked before memcmp:
        // a two-byte needle cannot match at a final one-byte character.
        if (static_cast<size_t>(pEnd - p) >= nNeedleBytes && std::memcmp(p, szNeedle, nNeedleBytes) == 0)
            return p;
        if (p == szText)
            return nullptr;
        p = Utf8Retreat(szText, p, 1);
    }
}

namespace {
// Letter classification of Unicode characters does not depend on the program's locale.
locale_t UnicodeCType()
{
    // Created once and kept for the life of the program. Null when the system cannot provide it;
    // the caller then falls back to the current locale.
    static locale_t s_loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return s_loc;
}
} // namespace

// Single bytes go to isalpha; longer characters are converted and judged by their first unit. Null
// and empty text count as non-letters, while a conversion that overflows the 16 units counts as a
// letter.
bool IsNonLetterChar(const char* szText, int nLength)
{
    if (!szText)
        return true;
    if (nLength < 0)
        nLength = static_cast<int>(Utf8Advance(szText, 1) - szText);
    if (nLength == 1)
        return !std::isalpha(static_cast<unsigned char>(szText[0]));
    char bytes[64];
    size_t n = std::min(static_cast<size_t>(nLength), sizeof(bytes) - 1);
    std::memcpy(bytes, szText, n);
    bytes[n] = 0;
    char16_t units[16] = {};
    if (Utf8ToUtf16(bytes, units, units + 16, -1) != nullptr)
        return false;
    locale_t loc = UnicodeCType();
    bool bLetter = loc ? iswalpha_l(static_cast<wint_t>(units[0]), loc) : iswalpha(static_cast<wint_t>(units[0]));
    return !bLetter;
}
