// image_golden_check FILE GOLDEN [TOLERANCE [ALLOWED_OFF]] [--loose X0,Y0,X1,Y1,TOLERANCE,ALLOWED_OFF]...:
// whether the image file FILE (PNG, JPEG, BMP) shows the picture of the PNG GOLDEN: no channel
// more than TOLERANCE (default 2) off, but for the share ALLOWED_OFF (0 to 1, default 0) of the
// pixels. Each --loose rectangle (x0, y0 to x1, y1 exclusive) is judged by its own tolerance and
// share of its pixels instead: what moves with a run's frame times, such as particles. Exit 0
// when it does, 1 when it differs, 2 when FILE cannot be read or the arguments are wrong.
// KESH_UPDATE_GOLDEN=1 rewrites GOLDEN from FILE instead. End-to-end runs of the game use it on
// the screenshots the game writes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Vell/assets/vaImage.h"
#include "Vell/goldenImage.h"

int main(int argc, char** argv)
{
    std::vector<const char*> aPlain;
    std::vector<kesh_test::LooseRegion> aLoose;
    bool bBad = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--loose") != 0)
        {
            aPlain.push_back(argv[i]);
            continue;
        }
        kesh_test::LooseRegion r;
        if (i + 1 >= argc || std::sscanf(argv[++i], "%d,%d,%d,%d,%d,%lf", &r.x0, &r.y0, &r.x1, &r.y1, &r.nTolerance,
                                         &r.fAllowedOff) != 6)
            bBad = true;
        aLoose.push_back(r);
    }
    if (bBad || aPlain.size() < 2 || aPlain.size() > 4)
    {
        std::fprintf(stderr, "usage: %s FILE GOLDEN [TOLERANCE [ALLOWED_OFF]] [--loose X0,Y0,X1,Y1,TOLERANCE,ALLOWED_OFF]...\n",
                     argv[0]);
        return 2;
    }
    const char* szFile = aPlain[0];
    const char* szGolden = aPlain[1];
    const int32_t nTolerance = aPlain.size() > 2 ? std::atoi(aPlain[2]) : 2;
    const double fAllowedOff = aPlain.size() > 3 ? std::atof(aPlain[3]) : 0.0;
    std::ifstream file(szFile, std::ios::binary);
    const std::vector<char> aBytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Vell::ImageInfo info;
    Vell::GetImageInfo(info, aBytes.data(), aBytes.size(), true);
    // Every decoded colour image comes as B G R A pixels.
    if (aBytes.empty() || info.m_nMips < 1 || !info.GetLevel(0).m_pData || info.m_nBits != 32)
    {
        std::fprintf(stderr, "%s is no colour image that can be read\n", szFile);
        return 2;
    }
    const int32_t w = info.m_nWidth, h = info.m_nHeight, nPitch = info.GetLevel(0).m_nPitch;
    std::vector<uint8_t> aPixels(size_t(w) * size_t(h) * 4);
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(info.GetLevel(0).m_pData + int64_t(y) * nPitch, size_t(w) * 4, aPixels.data() + size_t(y) * w * 4);
    const ::testing::AssertionResult same =
        kesh_test::MatchesImageFile(szGolden, w, h, aPixels.data(), nTolerance, fAllowedOff, aLoose);
    if (!same)
    {
        std::fprintf(stderr, "%s\n", same.message());
        return 1;
    }
    if (*same.message())
        std::printf("%s\n", same.message());
    return 0;
}
