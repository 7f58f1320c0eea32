// Pictures the renderer must keep drawing: PNG files under tests/golden/ compared with pixels
// read back from a device, allowing a few steps per channel for rounding in the driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kesh_test {

// The environment variable that makes comparisons rewrite their files from the pixels drawn
// (KESH_UPDATE_GOLDEN=1 ctest -R ...); without it golden files are only read.
inline constexpr const char* szUpdateGoldenVariable = "KESH_UPDATE_GOLDEN";

// tests/golden/NAME.png in the source tree.
std::string GoldenImagePath(const char* szName);

// Compares nWidth x nHeight pixels (B G R A bytes, top row first, rows packed) with the PNG at
// sPath: equal sizes, and no channel of any pixel more than nTolerance off. On a mismatch the
// pixels are written beside the build (golden-failed/<file name>) for a look. In update mode the
// file is written from the pixels and the comparison passes. fAllowedOff lets that share of the
// pixels (0 to 1) be off by more, for pictures a driver rasterises a little differently.
// A rectangle (x0, y0 inclusive, x1, y1 exclusive) whose pixels are judged by their own tolerance
// and allowed share (of the rectangle's pixels): parts of a picture that move with the frame
// times of a run, such as particles. The first rectangle holding a pixel judges it.
struct LooseRegion
{
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t nTolerance = 255;
    double fAllowedOff = 0.0;
};

::testing::AssertionResult MatchesImageFile(const std::string& sPath, int32_t nWidth, int32_t nHeight,
                                            const uint8_t* pBGRA, int32_t nTolerance = 2, double fAllowedOff = 0.0,
                                            const std::vector<LooseRegion>& aLoose = {});

inline ::testing::AssertionResult MatchesGoldenImage(const char* szName, int32_t nWidth, int32_t nHeight,
                                                     const uint8_t* pBGRA, int32_t nTolerance = 2)
{
    return MatchesImageFile(GoldenImagePath(szName), nWidth, nHeight, pBGRA, nTolerance);
}

// Writes B G R A pixels as an RGBA PNG; false when the file cannot be written.
bool WritePng(const std::string& sPath, int32_t nWidth, int32_t nHeight, const uint8_t* pBGRA);

} // namespace kesh_test
