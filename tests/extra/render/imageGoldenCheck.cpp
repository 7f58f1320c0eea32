// image_golden_check FILE GOLDEN [TOLERANCE [ALLOWED_OFF]]: whether the image file FILE (PNG, JPEG,
// BMP) shows the picture of the PNG GOLDEN: no channel more than TOLERANCE (default 2) off, but
// for the share ALLOWED_OFF (0 to 1, default 0) of the pixels. Exit 0 when it does, 1 when it
// differs, 2 when FILE cannot be read. KESH_UPDATE_GOLDEN=1 rewrites GOLDEN from FILE instead.
// End-to-end runs of the game use it on the screenshots the game writes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "Vell/assets/vaImage.h"
#include "Vell/goldenImage.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5)
    {
        std::fprintf(stderr, "usage: %s FILE GOLDEN [TOLERANCE [ALLOWED_OFF]]\n", argv[0]);
        return 2;
    }
    const int32_t nTolerance = argc > 3 ? std::atoi(argv[3]) : 2;
    const double fAllowedOff = argc > 4 ? std::atof(argv[4]) : 0.0;
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> aBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Vell::ImageInfo info;
    Vell::GetImageInfo(info, aBytes.data(), aBytes.size(), true);
    // Every decoded colour image comes as B G R A pixels.
    if (aBytes.empty() || info.m_nMips < 1 || !info.GetLevel(0).m_pData || info.m_nBits != 32)
    {
        std::fprintf(stderr, "%s is no colour image that can be read\n", argv[1]);
        return 2;
    }
    const int32_t w = info.m_nWidth, h = info.m_nHeight, nPitch = info.GetLevel(0).m_nPitch;
    std::vector<uint8_t> aPixels(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(info.GetLevel(0).m_pData + int64_t(y) * nPitch, size_t(w) * 4, aPixels.data() + size_t(y) * w * 4);
    const ::testing::AssertionResult same =
        kesh_test::MatchesImageFile(argv[2], w, h, aPixels.data(), nTolerance, fAllowedOff);
    if (!same)
    {
        std::fprintf(stderr, "%s\n", same.message());
        return 1;
    }
    if (*same.message())
        std::printf("%s\n", same.message());
    return 0;
}
