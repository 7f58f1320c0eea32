/*
 * Compares drawn pixels with a PNG on disk, or rewrites that PNG when the environment asks for it.
 * MatchesImageFile decodes the file, checks its format and size, then tallies the pixels that are
 * off, with strict pixels and each loose region counted apart and judged at the end. A mismatch
 * also saves the drawing through WritePng under the build tree.
 */
#include "goldenImage.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "Vell/assets/vaImage.h"
#include "testPaths.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace kesh_test {

namespace {

bool IsUpdating()
{
    const char* sz = std::getenv(szUpdateGoldenVariable);
    // Unset, empty and exactly "0" mean off; any other value, even "no", turns rewriting on.
    return sz && *sz && std::string(sz) != "0";
}

} // namespace

std::string GoldenImagePath(const char* szName)
{
    return std::string(SourceDir()) + "/tests/golden/" + szName + ".png";
}

bool WritePng(const std::string& sPath, int32_t nWidth, int32_t nHeight, const uint8_t* pBGRA)
{
    std::vector<uint8_t> aRGBA(size_t(nWidth) * size_t(nHeight) * 4);
    // The PNG writer takes R G B A, so blue and red change places: 10 20 30 255 becomes 30 20 10
    // 255.
    for (size_t i = 0; i < aRGBA.size(); i += 4)
    {
        aRGBA[i] = pBGRA[i + 2];
        aRGBA[i + 1] = pBGRA[i + 1];
        aRGBA[i + 2] = pBGRA[i];
        aRGBA[i + 3] = pBGRA[i + 3];
    }
    std::error_code ec;
    // The error code is not looked at: without the folder the write below fails and gives false.
    std::filesystem::create_directories(std::filesystem::path(sPath).parent_path(), ec);
    return stbi_write_png(sPath.c_str(), nWidth, nHeight, 4, aRGBA.data(), nWidth * 4) != 0;
}

::testing::AssertionResult MatchesImageFile(const std::string& sPath, int32_t nWidth, int32_t nHeight,
                                            const uint8_t* pBGRA, int32_t nTolerance, double fAllowedOff,
                                            const std::vector<LooseRegion>& aLoose)
{
    if (IsUpdating())
    {
        if (!WritePng(sPath, nWidth, nHeight, pBGRA))
            return ::testing::AssertionFailure() << "cannot write " << sPath;
        return ::testing::AssertionSuccess() << "rewrote " << sPath;
    }
    // Only the file name is kept, so equally named pictures from different folders share one
    // failure file.
    const std::string sFailed = std::string(BinaryDir()) + "/golden-failed/" +
                                std::filesystem::path(sPath).filename().string();
    // Saves the drawing and starts the message; the caller streams the reason after it.
    auto Fail = [&]() {
        WritePng(sFailed, nWidth, nHeight, pBGRA);
        return ::testing::AssertionFailure() << sPath << ": ";
    };
    std::ifstream file(sPath, std::ios::binary);
    const std::vector<char> aBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened yields no bytes, so missing and empty look the same here.
    if (aBytes.empty())
        return Fail() << "missing or empty (" << szUpdateGoldenVariable << "=1 writes it); drawn: " << sFailed;
    Vell::ImageInfo info;
    Vell::GetImageInfo(info, aBytes.data(), aBytes.size(), true);
    // With no level decoded pGolden stays null, and the next check reports it.
    const uint8_t* pGolden = info.m_nMips > 0 ? info.GetLevel(0).m_pData : nullptr;
    if (!pGolden || info.m_nFormat != 3)
        return Fail() << "not a PNG with an alpha channel";
    if (info.m_nWidth != nWidth || info.m_nHeight != nHeight)
        return Fail() << "the file is " << info.m_nWidth << " x " << info.m_nHeight << ", the drawing " << nWidth
                      << " x " << nHeight << "; drawn: " << sFailed;
    const int32_t nPitch = info.GetLevel(0).m_nPitch;
    // Per loose region: its pixels inside the picture and those off by more than its tolerance.
    std::vector<int64_t> aRegionPixels(aLoose.size()), aRegionOff(aLoose.size());
    int64_t nOff = 0, nStrictPixels = 0;
    int32_t nWorst = 0, nWorstX = 0, nWorstY = 0;
    for (int32_t y = 0; y < nHeight; ++y)
    {
        // The decoded picture steps by its own pitch, while the drawing's rows are packed at
        // nWidth * 4 bytes.
        const uint8_t* pRow = pGolden + int64_t(y) * nPitch;
        for (int32_t x = 0; x < nWidth; ++x)
        {
            // A pixel's error is its largest channel difference: 0, 3, 1 and 0 give 3.
            int32_t nPixel = 0;
            for (int32_t c = 0; c < 4; ++c)
                nPixel = std::max(nPixel, std::abs(int32_t(pRow[x * 4 + c]) -
                                                   int32_t(pBGRA[(int64_t(y) * nWidth + x) * 4 + c])));
            // Ends at the first region holding the pixel, or at aLoose.size() when none does.
            size_t r = 0;
            while (r < aLoose.size() &&
                   !(x >= aLoose[r].x0 && x < aLoose[r].x1 && y >= aLoose[r].y0 && y < aLoose[r].y1))
                ++r;
            // A loose pixel leaves the strict counts alone, so fAllowedOff is a share of the
            // pixels outside all regions.
            if (r < aLoose.size())
            {
                ++aRegionPixels[r];
                aRegionOff[r] += nPixel > aLoose[r].nTolerance ? 1 : 0;
                continue;
            }
            ++nStrictPixels;
            if (nPixel > nTolerance)
                ++nOff;
            // The strict comparison keeps the first of equally bad pixels in row order.
            if (nPixel > nWorst)
            {
                nWorst = nPixel;
                nWorstX = x;
                nWorstY = y;
            }
        }
    }
    // With 1000 strict pixels and a share of 0.25, 250 off pass and 251 fail. If regions cover the
    // whole picture, both sides are 0 and this passes.
    if (double(nOff) > fAllowedOff * double(nStrictPixels))
        return Fail() << nOff << " pixels more than " << nTolerance << " off per channel, the worst " << nWorst
                      << " at (" << nWorstX << ", " << nWorstY << "); drawn: " << sFailed;
    // A region wholly outside the picture has no pixels and none off, so it passes.
    for (size_t r = 0; r < aLoose.size(); ++r)
        if (double(aRegionOff[r]) > aLoose[r].fAllowedOff * double(aRegionPixels[r]))
            return Fail() << aRegionOff[r] << " pixels of the loose region (" << aLoose[r].x0 << ", " << aLoose[r].y0
                          << ") to (" << aLoose[r].x1 << ", " << aLoose[r].y1 << ") more than "
                          << aLoose[r].nTolerance << " off per channel; drawn: " << sFailed;
    return ::testing::AssertionSuccess();
}

} // namespace kesh_test
