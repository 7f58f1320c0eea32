// image_region_mean [-red-blue] FILE X0 Y0 X1 Y1: the mean of the red, green and blue values (0 to
// 255) over the pixels x0 <= x < x1, y0 <= y < y1 of the image file FILE (PNG, JPEG, BMP), printed
// with two decimals; with -red-blue the mean of red less blue instead (a warmer colour gives
// more). Exit 0 when printed, 2 when FILE cannot be read or the rectangle is empty or outside.
// End-to-end runs compare the brightness or hue of one place across two screenshots with it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "Vell/assets/vaImage.h"

int main(int argc, char** argv)
{
    const bool bRedBlue = argc > 1 && std::strcmp(argv[1], "-red-blue") == 0;
    if (bRedBlue)
    {
        --argc;
        ++argv;
    }
    if (argc != 6)
    {
        std::fprintf(stderr, "usage: image_region_mean [-red-blue] FILE X0 Y0 X1 Y1\n");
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
    const long x0 = std::atol(argv[2]), y0 = std::atol(argv[3]), x1 = std::atol(argv[4]), y1 = std::atol(argv[5]);
    if (x0 < 0 || y0 < 0 || x1 > info.m_nWidth || y1 > info.m_nHeight || x0 >= x1 || y0 >= y1)
    {
        std::fprintf(stderr, "(%ld, %ld)-(%ld, %ld) is no rectangle inside the %dx%d image\n", x0, y0, x1, y1,
                     int(info.m_nWidth), int(info.m_nHeight));
        return 2;
    }
    const uint8_t* pData = info.GetLevel(0).m_pData;
    const long nPitch = info.GetLevel(0).m_nPitch;
    double fSum = 0.0;
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x)
        {
            const uint8_t* p = pData + y * nPitch + x * 4;
            fSum += bRedBlue ? double(p[2]) - double(p[0]) : double(p[0]) + double(p[1]) + double(p[2]);
        }
    std::printf("%.2f\n", fSum / ((bRedBlue ? 1.0 : 3.0) * double((x1 - x0) * (y1 - y0))));
    return 0;
}
