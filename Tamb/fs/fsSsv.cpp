#include "Tamb/fs/fsSsv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Tamb/base/tbXXHash.h"

namespace Tamb {

namespace {

// Words of the header that the reader fills: start of the hashes, their end, start of the key
// offsets, of the values and of the string area.
enum : uint32_t
{
    wHashes = 12,
    wHashesEnd = 16,
    wKeyOffsets = 20,
    wValues = 24,
    wStrings = 28,
};

// Images come from file buffers of any alignment.
uint32_t Load32(const void* pImage, uint64_t uAt)
{
    uint32_t u;
    std::memcpy(&u, static_cast<const uint8_t*>(pImage) + uAt, 4);
    return u;
}

void Store32(void* pImage, uint64_t uAt, uint32_t u)
{
    std::memcpy(static_cast<uint8_t*>(pImage) + uAt, &u, 4);
}

uint32_t Hash(const char* p, size_t n)
{
    return XXHash32(p, n, uSsvSeed);
}

} // namespace

bool SsvParseHeader(void* pImage, uint64_t uSize)
{
    if (!pImage || uSize < uSsvHeaderSize || Load32(pImage, 0) != uSsvMagic)
        return false;
    const uint64_t n = Load32(pImage, 8);
    const uint64_t uStrings = uSsvHeaderSize + 12 * n;
    if (uStrings > uSize || uStrings > UINT32_MAX)
        return false;
    // Every key needs a NUL at or after its start inside the area: it is enough that it starts
    // before the area's last NUL.
    const uint8_t* pArea = static_cast<const uint8_t*>(pImage) + uStrings;
    uint64_t uEnd = uSize - uStrings;
    while (uEnd > 0 && pArea[uEnd - 1] != 0)
        --uEnd;
    for (uint64_t i = 0; i < n; ++i)
        if (Load32(pImage, uSsvHeaderSize + 4 * n + 4 * i) >= uEnd)
            return false;
    Store32(pImage, wHashes, uSsvHeaderSize);
    Store32(pImage, wHashesEnd, uint32_t(uSsvHeaderSize + 4 * n));
    Store32(pImage, wKeyOffsets, uint32_t(uSsvHeaderSize + 4 * n));
    Store32(pImage, wValues, uint32_t(uSsvHeaderSize + 8 * n));
    Store32(pImage, wStrings, uint32_t(uStrings));
    return true;
}

uint32_t SsvGetCount(const void* pImage)
{
    return Load32(pImage, 8);
}

const char* SsvGetKey(const void* pImage, uint32_t uIndex)
{
    const uint32_t uOffset = Load32(pImage, Load32(pImage, wKeyOffsets) + 4 * uint64_t(uIndex));
    return static_cast<const char*>(pImage) + Load32(pImage, wStrings) + uOffset;
}

uint32_t SsvGetValue(const void* pImage, uint32_t uIndex)
{
    return Load32(pImage, Load32(pImage, wValues) + 4 * uint64_t(uIndex));
}

bool SsvFind(const void* pImage, const char* szKey, uint32_t& uValue)
{
    if (!pImage || !szKey)
        return false;
    const uint32_t h = Hash(szKey, std::strlen(szKey));
    const uint32_t uHashes = Load32(pImage, wHashes);
    const uint32_t n = SsvGetCount(pImage);
    const uint8_t* pHashes = static_cast<const uint8_t*>(pImage) + uHashes;
    const auto hashAt = [pHashes](uint32_t i) {
        uint32_t u;
        std::memcpy(&u, pHashes + 4 * uint64_t(i), 4);
        return u;
    };
    // The first hash not below h. The range halves by a select, not a branch (the comparison is
    // as good as random), and both places the next step may probe are fetched ahead, so the
    // steps' loads overlap instead of each waiting on the one before. The probes are those of
    // the plain halving, so an image whose hashes are out of order answers as before.
    uint32_t lo = 0, hi = n;
    while (lo < hi)
    {
        const uint32_t mid = lo + (hi - lo) / 2;
        __builtin_prefetch(pHashes + 4 * uint64_t(lo + (mid - lo) / 2));
        __builtin_prefetch(pHashes + 4 * (uint64_t(mid) + 1 + (hi - mid - 1) / 2));
        // All ones when the probe is below h: then lo moves past mid, else hi comes down to it.
        const uint32_t uBelow = 0u - uint32_t(hashAt(mid) < h);
        lo += (mid + 1 - lo) & uBelow;
        hi = mid + ((hi - mid) & uBelow);
    }
    for (; lo < n && hashAt(lo) == h; ++lo)
        if (std::strcmp(SsvGetKey(pImage, lo), szKey) == 0)
        {
            uValue = SsvGetValue(pImage, lo);
            return true;
        }
    return false;
}

ErrorText SsvWrite(const std::map<std::string, uint32_t>& entries, IWriteStream& stream)
{
    struct Entry
    {
        const std::string* pKey;
        uint32_t uHash;
        uint32_t uValue;
    };
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    uint64_t uArea = 0;
    for (const auto& [sKey, uValue] : entries)
    {
        if (sKey.find('\0') != std::string::npos)
            return ReturnError(errInvalidParameter, "a key holds a NUL");
        sorted.push_back({&sKey, Hash(sKey.data(), sKey.size()), uValue});
        uArea += sKey.size() + 1;
    }
    const uint64_t n = sorted.size();
    if (uSsvHeaderSize + 12 * n + uArea > UINT32_MAX)
        return ReturnError(errInvalidParameter, "%llu keys too large", static_cast<unsigned long long>(n));
    std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.uHash < b.uHash; });

    std::vector<uint32_t> words(8 + 3 * n, 0);
    words[0] = uSsvMagic;
    words[2] = uint32_t(n);
    std::string sArea;
    sArea.reserve(size_t(uArea));
    for (size_t i = 0; i < n; ++i)
    {
        words[8 + i] = sorted[i].uHash;
        words[8 + n + i] = uint32_t(sArea.size());
        words[8 + 2 * n + i] = sorted[i].uValue;
        sArea.append(*sorted[i].pKey).push_back('\0');
    }
    if (ErrorText e = stream.Write(words.data(), words.size() * 4))
        return e;
    return stream.Write(sArea.data(), sArea.size());
}

} // namespace Tamb
