#include <gtest/gtest.h>

#include <xxhash.h>

#include <cstdint>
#include <vector>

#include "Tamb/base/tbXXHash.h"

using namespace Tamb;

// Checksums travel between builds and are stored in files: the engine's hash must give the
// library's values for every length (whole stripes, each tail of words and bytes), start
// offset and seed.
TEST(XXHash, ThirtyTwoBitHashesAreTheLibrarysForEveryLengthAndAlignment)
{
    std::vector<uint8_t> data(4200);
    uint32_t x = 12345;
    for (uint8_t& b : data)
    {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 23);
    }
    const uint32_t seeds[] = {0u, uXXHashSeed, 0xFFFFFFFFu, 0x9E3779B1u};
    int nMismatches = 0;
    for (const uint32_t uSeed : seeds)
        for (size_t nOffset = 0; nOffset < 8; ++nOffset)
            for (size_t n = 0; n + nOffset <= data.size(); n += n < 300 ? 1 : 97)
            {
                const uint8_t* p = data.data() + nOffset;
                if (XXHash32(p, n, uSeed) != XXH32(p, n, uSeed))
                {
                    ++nMismatches;
                    ADD_FAILURE() << "length " << n << " offset " << nOffset << " seed " << uSeed;
                }
            }
    EXPECT_EQ(nMismatches, 0);
    EXPECT_EQ(XXHash32("", 0), XXH32("", 0, uXXHashSeed));
    const char szLong[] = "the quick brown fox jumps over the lazy dog, twice over the lazy dog";
    EXPECT_EQ(XXHash32(szLong, sizeof(szLong) - 1), XXH32(szLong, sizeof(szLong) - 1, uXXHashSeed));
}
