#include "Tamb/base/tbBase64.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two digits per 12 input bits, so a group of three bytes takes two loads.
struct PairTable
{
    char a[4096][2];
};
constexpr PairTable MakePairs()
{
    PairTable t{};
    for (int i = 0; i < 4096; ++i)
    {
        t.a[i][0] = kStandard[i >> 6];
        t.a[i][1] = kStandard[i & 63];
    }
    return t;
}
constexpr PairTable kPairs = MakePairs();

// Per character and position in a group: the digit's value shifted into place, or kNotDigit
// (with kPadValue marking the padding character in the last position's table).
constexpr uint32_t kNotDigit = 1u << 24, kPadValue = kNotDigit | 1u;
struct Digits
{
    uint32_t a[4][256];
};
constexpr Digits MakeDigits(bool bUrl)
{
    Digits t{};
    for (int c = 0; c < 256; ++c)
    {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == (bUrl ? '-' : '+'))
            v = 62;
        else if (c == (bUrl ? '_' : '/'))
            v = 63;
        for (int k = 0; k < 4; ++k)
            t.a[k][c] = v < 0 ? kNotDigit : uint32_t(v) << (18 - 6 * k);
        if (c == (bUrl ? '.' : '='))
            t.a[3][c] = kPadValue;
    }
    return t;
}
constexpr Digits kDigits = MakeDigits(false);
constexpr Digits kUrlDigits = MakeDigits(true);

inline void Put4(char* p, uint32_t v)
{
    std::memcpy(p, kPairs.a[v >> 12], 2);
    std::memcpy(p + 2, kPairs.a[v & 4095], 2);
}

} // namespace

size_t Base64Encode(const void* pSrc, size_t nLen, char* pDst)
{
    const auto* p = static_cast<const uint8_t*>(pSrc);
    size_t n = 0, i = 0;
    size_t nBreak = 76; // the output index of the next line break
    for (;;)
    {
        // Whole groups that end at or before the next break.
        size_t nGroups = (nBreak - n) / 4;
        if (nGroups > (nLen - i) / 3)
            nGroups = (nLen - i) / 3;
        for (size_t g = 0; g < nGroups; ++g, i += 3, n += 4)
            Put4(pDst + n, uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2]);
        if (n == nBreak)
        {
            pDst[n++] = '\n';
            nBreak += 76;
            continue;
        }
        if (i >= nLen)
            break;
        // A group that straddles a break or ends the input: digit by digit.
        const size_t nLeft = nLen - i;
        const uint32_t v = uint32_t(p[i]) << 16 | (nLeft > 1 ? uint32_t(p[i + 1]) << 8 : 0) |
                           (nLeft > 2 ? uint32_t(p[i + 2]) : 0);
        i += nLeft > 3 ? 3 : nLeft;
        size_t uLast[4];
        for (int k = 0; k < 4; ++k)
        {
            uLast[k] = n;
            pDst[n++] = kStandard[(v >> (18 - 6 * k)) & 63];
            if (n == nBreak)
            {
                pDst[n++] = '\n';
                nBreak += 76;
            }
        }
        // Padding replaces digits; a line break after them stays where it is.
        if (nLeft == 2)
            pDst[uLast[3]] = '=';
        else if (nLeft == 1)
            pDst[uLast[2]] = pDst[uLast[3]] = '=';
        if (i >= nLen)
            break;
    }
    pDst[n] = 0;
    return n;
}

std::string Base64EncodeString(const void* pSrc, size_t nLen)
{
    std::vector<char> buf(2 * nLen + 4);
    const size_t n = Base64Encode(pSrc, nLen, buf.data());
    return std::string(buf.data(), n);
}

size_t Base64Decode(const char* pSrc, size_t nSrcLen, void* pDst, size_t nDstCapacity, int nMode)
{
    if (!pSrc)
        return 0;
    const Digits& D = nMode == 3 ? kUrlDigits : kDigits;
    const auto* s = reinterpret_cast<const uint8_t*>(pSrc);
    auto* pOut = static_cast<uint8_t*>(pDst);
    if (!pOut)
        nDstCapacity = 0;
    size_t out = 0, pads = 0, i = 0;
    // [i, nSafe) holds no NUL; nLimit is the end: nSrcLen or the first NUL once found. The text
    // is scanned for NUL a piece at a time so that nothing past it is ever read.
    size_t nSafe = 0, nLimit = nSrcLen;
    while (i < nLimit)
    {
        if (nSafe < i + 4 && nSafe < nLimit)
        {
            const size_t nChunk = nLimit - i < 65536 ? nLimit - i : 65536;
            if (const void* z = std::memchr(s + i, 0, nChunk))
                nLimit = nSafe = size_t(static_cast<const uint8_t*>(z) - s);
            else
                nSafe = i + nChunk;
            if (i >= nLimit)
                break;
        }
        // Groups of four digits: the common case.
        while (i + 4 <= nSafe)
        {
            const uint32_t v = D.a[0][s[i]] | D.a[1][s[i + 1]] | D.a[2][s[i + 2]] | D.a[3][s[i + 3]];
            if (v & kNotDigit)
                break;
            if (out + 3 <= nDstCapacity)
            {
                pOut[out] = uint8_t(v >> 16);
                pOut[out + 1] = uint8_t(v >> 8);
                pOut[out + 2] = uint8_t(v);
            }
            else
                for (size_t k = 0; k < 3 && out + k < nDstCapacity; ++k)
                    pOut[out + k] = uint8_t(v >> (16 - 8 * k));
            out += 3;
            i += 4;
        }
        if (i + 4 <= nSafe || nSafe >= nLimit)
        {
            // A group with padding, skipped characters or the end in it.
            uint32_t v = 0;
            int nPos = 0, nDigits = 0, nPads = 0;
            while (nPos < 4 && i < nLimit)
            {
                const uint8_t c = s[i];
                if (c == 0)
                {
                    nLimit = i;
                    break;
                }
                ++i;
                const uint32_t d = D.a[3][c];
                if (d == kPadValue)
                {
                    ++nPads;
                    ++nPos;
                }
                else if (!(d & kNotDigit))
                {
                    v |= d << (18 - 6 * nPos);
                    ++nPos;
                    ++nDigits;
                }
            }
            // Padding only shortens a group that carries data; stray '=' must not make the
            // result wrap below zero.
            if (nDigits == 0)
                continue;
            pads += size_t(nPads);
            for (size_t k = 0; k < 3 && out + k < nDstCapacity; ++k)
                pOut[out + k] = uint8_t(v >> (16 - 8 * k));
            out += 3;
        }
    }
    return out > pads ? out - pads : 0;
}

namespace Tamb {

const char* GetFileNamePart(const char* szPath)
{
    if (!szPath || !*szPath)
        return nullptr;
    const char* p = szPath;
    for (const char* q = szPath; *q; ++q)
        if (*q == '/' || *q == '\\')
            p = q + 1;
    return p;
}

const char* GetFileExtension(const char* szName)
{
    if (!szName || !*szName)
        return nullptr;
    const char* p = std::strrchr(szName, '.');
    return p ? p + 1 : nullptr;
}

} // namespace Tamb
