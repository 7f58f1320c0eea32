// The golden-image comparison: its tolerance, sizes, missing files, the update switch and loose
// regions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "goldenImage.h"
#include "testPaths.h"

namespace {

// Compares altered copies of one saved picture at the default tolerance of 2, then follows the
// update switch through on, "0" and unset.
TEST(GoldenImage, ToleranceSizesMissingFilesAndTheUpdateSwitch)
{
    const std::string sDir = std::string(KESH_BINARY_DIR) + "/golden-test/";
    const std::string sPath = sDir + "picture.png";
    // A new.png left by an earlier run would let the check that update mode creates it pass
    // without proving anything.
    std::filesystem::remove_all(sDir);
    std::vector<uint8_t> a(4 * 3 * 4);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = uint8_t(i * 19 + 3);
    ASSERT_TRUE(kesh_test::WritePng(sPath, 4, 3, a.data()));

    struct Case
    {
        const char* szWhat;
        // Offset into the B G R A bytes, whose remainder by 4 is the channel: 47 % 4 = 3 is alpha,
        // 12 % 4 = 0 is blue.
        size_t uByte;
        int32_t nDelta;
        // 3 x 4 takes the same 48 bytes as 4 x 3, so only the size check can refuse the swapped
        // case.
        int32_t nWidth, nHeight;
        bool bMatches;
    } const aCases[] = {
        {"same", 0, 0, 4, 3, true},
        {"two off", 5, 2, 4, 3, true},
        {"two under", 46, -2, 4, 3, true},
        {"three off in alpha", 47, 3, 4, 3, false},
        {"three under in blue", 12, -3, 4, 3, false},
        {"other size", 0, 0, 3, 4, false},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        std::vector<uint8_t> b = a;
        // The chosen bytes must not wrap, or a small delta would become a huge difference: byte 47
        // holds (47 * 19 + 3) mod 256 = 128 and goes to 131.
        b[c.uByte] = uint8_t(b[c.uByte] + c.nDelta);
        const ::testing::AssertionResult r = kesh_test::MatchesImageFile(sPath, c.nWidth, c.nHeight, b.data());
        EXPECT_EQ(bool(r), c.bMatches) << r.message();
        if (!c.bMatches)
        {
            EXPECT_TRUE(std::filesystem::exists(std::string(KESH_BINARY_DIR) + "/golden-failed/picture.png"));
        }
    }
    const ::testing::AssertionResult missing = kesh_test::MatchesImageFile(sDir + "none.png", 4, 3, a.data());
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find(kesh_test::szUpdateGoldenVariable), std::string::npos);

    // The switch rewrites the file (and creates a missing one); off again, the file is only read.
    std::vector<uint8_t> b(a.rbegin(), a.rend());
    ::setenv(kesh_test::szUpdateGoldenVariable, "1", 1);
    EXPECT_TRUE(kesh_test::MatchesImageFile(sPath, 4, 3, b.data()));
    EXPECT_TRUE(kesh_test::MatchesImageFile(sDir + "new.png", 4, 3, b.data()));
    ::setenv(kesh_test::szUpdateGoldenVariable, "0", 1);
    EXPECT_TRUE(kesh_test::MatchesImageFile(sPath, 4, 3, b.data()));
    EXPECT_TRUE(kesh_test::MatchesImageFile(sDir + "new.png", 4, 3, b.data()));
    // The original picture no longer matches, which proves the file was rewritten and is being
    // compared again.
    EXPECT_FALSE(kesh_test::MatchesImageFile(sPath, 4, 3, a.data()));
    ::unsetenv(kesh_test::szUpdateGoldenVariable);
}

TEST(GoldenImage, LooseRegionsJudgeTheirOwnPixels)
{
    const std::string sPath = std::string(KESH_BINARY_DIR) + "/golden-test-loose/picture.png";
    std::vector<uint8_t> a(8 * 4 * 4, 100);
    ASSERT_TRUE(kesh_test::WritePng(sPath, 8, 4, a.data()));
    // Pixel (6, 1) 90 off, (1, 2) 3 off.
    std::vector<uint8_t> b = a;
    // Byte (1 * 8 + 6) * 4 = 56 is the blue of pixel (6, 1).
    b[(1 * 8 + 6) * 4] = 190;
    // Byte 69 is the green of pixel (1, 2), which lies left of the regions and so stays strict.
    b[(2 * 8 + 1) * 4 + 1] = 103;
    // Each covers 16 pixels: right accepts the difference of 90, tight does not, and share allows
    // 0.1 * 16 = 1.6 pixels off, so the single one passes.
    const kesh_test::LooseRegion right{4, 0, 8, 4, 100, 0.0}, tight{4, 0, 8, 4, 50, 0.0}, share{4, 0, 8, 4, 50, 0.1};
    struct Case
    {
        const char* szWhat;
        std::vector<kesh_test::LooseRegion> aLoose;
        // The strict tolerance: 3 accepts pixel (1, 2) and 2 refuses it, so at 3 the regions alone
        // decide the result.
        int32_t nTolerance;
        bool bMatches;
    } const aCases[] = {
        {"no region", {}, 2, false},
        {"the right half loose", {right}, 3, true},
        {"outside the region the strict tolerance holds", {right}, 2, false},
        {"the region's own tolerance", {tight}, 3, false},
        {"one pixel of 16 within the region's share", {share}, 3, true},
        {"the first region holding a pixel judges it", {right, tight}, 3, true},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        const ::testing::AssertionResult r = kesh_test::MatchesImageFile(sPath, 8, 4, b.data(), c.nTolerance, 0.0, c.aLoose);
        EXPECT_EQ(bool(r), c.bMatches) << r.message();
    }
}

} // namespace
