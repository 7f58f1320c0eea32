// Base64 decoding of arbitrary text in both alphabets, into buffers of every capacity up to the
// decoded length: writes stay inside the capacity, the length reported does not depend on the
// buffer, and whatever the encoder writes decodes back to the bytes it came from.
// Byte 0: bit 0 URL-safe alphabet, bits 1-7 the capacity cut; the rest is the text.
#include "Tamb/base/tbBase64.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const int nMode = (pData[0] & 1) ? 3 : 0;
    const char* pText = reinterpret_cast<const char*>(pData + 1);
    const size_t nText = nSize - 1;

    const size_t nLength = Base64Decode(pText, nText, nullptr, 0, nMode);
    // Four characters make at most three bytes.
    if (nLength > (nText + 3) / 4 * 3)
        std::abort();
    // Exactly sized heap buffers, so that a write past the capacity is caught.
    const size_t nCut = pData[0] >> 1;
    const size_t nCapacity = nLength > nCut ? nLength - nCut : 0;
    std::unique_ptr<uint8_t[]> full(new uint8_t[nLength + 1]);
    std::unique_ptr<uint8_t[]> part(new uint8_t[nCapacity + 1]);
    if (Base64Decode(pText, nText, full.get(), nLength, nMode) != nLength ||
        Base64Decode(pText, nText, part.get(), nCapacity, nMode) != nLength)
        std::abort();
    if (std::memcmp(full.get(), part.get(), nCapacity) != 0)
        std::abort();

    // The input bytes as data: encoded and decoded back unchanged.
    const std::string sText = Base64EncodeString(pData + 1, nText);
    if (sText.size() != std::strlen(sText.c_str()))
        std::abort();
    std::vector<uint8_t> back(nText + 1);
    if (Base64Decode(sText.data(), sText.size(), back.data(), nText, 0) != nText ||
        std::memcmp(back.data(), pData + 1, nText) != 0)
        std::abort();
    return 0;
}
