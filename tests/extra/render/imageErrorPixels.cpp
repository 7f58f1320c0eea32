// image_error_pixels FILE: the number of pixels of the image file FILE (PNG, JPEG, BMP) that
// show the error texture's magenta, lit or shaded: red and blue alike and at least 48, green
// under half of the smaller. Exit 0 when printed, 2 when FILE cannot be read. End-to-end runs
// check with it that a frame draws nothing in the error texture.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "Vell/assets/vaImage.h"

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: image_error_pixels FILE\n");
        return 2;
    }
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
    const uint8_t* pData = info.GetLevel(0).m_pData;
    const long nPitch = info.GetLevel(0).m_nPitch;
    long nCount = 0;
    for (long y = 0; y < info.m_nHeight; ++y)
        for (long x = 0; x < info.m_nWidth; ++x)
        {
            const uint8_t* p = pData + y * nPitch + x * 4;
            const int b = p[0], g = p[1], r = p[2];
            if (r >= 48 && b >= 48 && 2 * g < std::min(r, b) && 3 * std::abs(r - b) < std::max(r, b))
                ++nCount;
        }
    std::printf("%ld\n", nCount);
    return 0;
}
