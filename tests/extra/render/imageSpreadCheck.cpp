// image_spread_check FILE MAX_SHARE: whether the image file FILE (PNG, JPEG, BMP) is not flat: no
// single colour covers more than MAX_SHARE (0 to 1) of its pixels. Prints the largest share and
// the spread of the luminance. Exit 0 when it holds, 1 when it does not, 2 when FILE cannot be
// read. End-to-end runs of the game use it on screenshots whose exact pixels vary from run to run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "Vell/assets/vaImage.h"

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s FILE MAX_SHARE\n", argv[0]);
        return 2;
    }
    const double fMaxShare = std::atof(argv[2]);
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> aBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Vell::ImageInfo info;
    Vell::GetImageInfo(info, aBytes.data(), aBytes.size(), true);
    if (aBytes.empty() || info.m_nMips < 1 || !info.GetLevel(0).m_pData || info.m_nBits != 32 || info.m_nWidth <= 0 ||
        info.m_nHeight <= 0)
    {
        std::fprintf(stderr, "%s is no colour image that can be read\n", argv[1]);
        return 2;
    }
    const int32_t w = info.m_nWidth, h = info.m_nHeight, nPitch = info.GetLevel(0).m_nPitch;
    std::unordered_map<uint32_t, int64_t> counts;
    double fSum = 0, fSum2 = 0;
    for (int32_t y = 0; y < h; ++y)
    {
        const uint8_t* p = info.GetLevel(0).m_pData + int64_t(y) * nPitch;
        for (int32_t x = 0; x < w; ++x, p += 4)
        {
            ++counts[uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16];
            const double l = 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
            fSum += l;
            fSum2 += l * l;
        }
    }
    int64_t nTop = 0;
    for (const auto& [uColor, n] : counts)
        nTop = std::max(nTop, n);
    const double n = double(w) * double(h);
    const double fShare = double(nTop) / n;
    const double fMean = fSum / n;
    std::printf("largest colour share %.4f, luminance mean %.1f spread %.1f\n", fShare, fMean,
                std::sqrt(std::max(fSum2 / n - fMean * fMean, 0.0)));
    return fShare <= fMaxShare ? 0 : 1;
}
