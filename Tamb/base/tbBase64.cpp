#include "Tamb/base/tbBase64.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(unsigned char c, bool bUrl)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (bUrl)
        return c == '-' ? 62 : c == '_' ? 63 : -1;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

} // namespace

size_t Base64Encode(const void* pSrc, size_t nLen, char* pDst)
{
    const auto* p = static_cast<const uint8_t*>(pSrc);
    size_t n = 0;
    size_t uLast[4] = {};
    for (size_t i = 0; i < nLen; i += 3)
    {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < nLen ? uint32_t(p[i + 1]) << 8 : 0) |
                           (i + 2 < nLen ? uint32_t(p[i + 2]) : 0);
        for (int k = 0; k < 4; ++k)
        {
            uLast[k] = n;
            pDst[n++] = kStandard[(v >> (18 - 6 * k)) & 63];
            if (n % 76 == 0)
                pDst[n++] = '\n';
        }
    }
    // Padding replaces digits; a line break after them stays where it is.
    if (nLen % 3 == 2)
        pDst[uLast[3]] = '=';
    else if (nLen % 3 == 1)
        pDst[uLast[2]] = pDst[uLast[3]] = '=';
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
    const bool bUrl = nMode == 3;
    const char cPad = bUrl ? '.' : '=';
    auto* pOut = static_cast<uint8_t*>(pDst);
    size_t out = 0, pads = 0, i = 0;
    while (i < nSrcLen && pSrc[i])
    {
        uint32_t v = 0;
        int nPos = 0, nDigits = 0, nPads = 0;
        while (nPos < 4 && i < nSrcLen && pSrc[i])
        {
            const unsigned char c = static_cast<unsigned char>(pSrc[i++]);
            if (c == static_cast<unsigned char>(cPad))
            {
                ++nPads;
                ++nPos;
                continue;
            }
            const int d = DigitValue(c, bUrl);
            if (d < 0)
                continue;
            v |= uint32_t(d) << (18 - 6 * nPos);
            ++nPos;
            ++nDigits;
        }
        // Padding only shortens a group that carries data; stray '=' must not make the
        // result wrap below zero.
        if (nDigits == 0)
            continue;
        pads += size_t(nPads);
        const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        for (int k = 0; k < 3; ++k)
            if (pOut && out + size_t(k) < nDstCapacity)
                pOut[out + size_t(k)] = bytes[k];
        out += 3;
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
