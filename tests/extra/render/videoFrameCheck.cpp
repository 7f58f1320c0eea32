// video_frame_check SHOT CLIP FRAME X Y [TOLERANCE]: whether the screenshot SHOT (PNG) shows
// frame FRAME (counted from 1) of the VP8 clip CLIP (IVF) as libvpx decodes it, at its own size
// with its top left corner at pixel (X, Y). The expected colours are the full-range YCbCr
// conversion the interface's video shader makes, the half-size chroma planes sampled
// bilinearly at each pixel's centre; every channel must be within TOLERANCE (default 2).
// Prints the largest difference; exit 0 when within, 1 when not, 2 when a file cannot be read.
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "Vell/assets/vaImage.h"

namespace {

std::vector<char> ReadAll(const char* szPath)
{
    std::ifstream file(szPath, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

uint32_t Le(const std::vector<char>& v, size_t o, int nBytes)
{
    uint32_t u = 0;
    for (int i = 0; i < nBytes; ++i)
        u |= uint32_t(uint8_t(v[o + size_t(i)])) << (8 * i);
    return u;
}

// Bilinear sample of a plane at texel coordinates (u, v) (texel centres at whole numbers),
// clamped at the edges.
double Sample(const uint8_t* p, int nStride, int w, int h, double u, double v)
{
    const double fu = std::floor(u), fv = std::floor(v);
    const double au = u - fu, av = v - fv;
    auto at = [&](int x, int y) {
        return double(p[std::clamp(y, 0, h - 1) * nStride + std::clamp(x, 0, w - 1)]);
    };
    const int x = int(fu), y = int(fv);
    return (at(x, y) * (1 - au) + at(x + 1, y) * au) * (1 - av) + (at(x, y + 1) * (1 - au) + at(x + 1, y + 1) * au) * av;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6 && argc != 7)
    {
        std::fprintf(stderr, "usage: video_frame_check SHOT CLIP FRAME X Y [TOLERANCE]\n");
        return 2;
    }
    const int nFrame = std::atoi(argv[3]), x0 = std::atoi(argv[4]), y0 = std::atoi(argv[5]);
    const int nTolerance = argc == 7 ? std::atoi(argv[6]) : 2;
    const std::vector<char> aShot = ReadAll(argv[1]), aClip = ReadAll(argv[2]);
    Vell::ImageInfo info;
    Vell::GetImageInfo(info, aShot.data(), aShot.size(), true);
    if (aShot.empty() || info.m_nMips < 1 || !info.GetLevel(0).m_pData || info.m_nBits != 32)
    {
        std::fprintf(stderr, "%s is no colour image that can be read\n", argv[1]);
        return 2;
    }
    if (aClip.size() < 32 || Le(aClip, 0, 4) != 0x46494B44u || nFrame < 1)
    {
        std::fprintf(stderr, "%s is no IVF file (or the frame number is below 1)\n", argv[2]);
        return 2;
    }
    vpx_codec_ctx_t dec;
    if (vpx_codec_dec_init(&dec, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK)
        return 2;
    size_t o = Le(aClip, 6, 2);
    vpx_image_t* img = nullptr;
    for (int f = 0; f < nFrame; ++f)
    {
        if (o + 12 > aClip.size() || Le(aClip, o, 4) > aClip.size() - o - 12)
        {
            std::fprintf(stderr, "%s ends before frame %d\n", argv[2], nFrame);
            return 2;
        }
        const uint32_t uSize = Le(aClip, o, 4);
        if (vpx_codec_decode(&dec, reinterpret_cast<const uint8_t*>(aClip.data() + o + 12), uSize, nullptr, 0) !=
            VPX_CODEC_OK)
        {
            std::fprintf(stderr, "frame %d: %s\n", f + 1, vpx_codec_error(&dec));
            return 2;
        }
        vpx_codec_iter_t it = nullptr;
        img = vpx_codec_get_frame(&dec, &it);
        o += 12 + uSize;
    }
    if (!img)
        return 2;
    const int w = int(img->d_w), h = int(img->d_h), cw = w / 2, ch = h / 2;
    if (x0 < 0 || y0 < 0 || x0 + w > info.m_nWidth || y0 + h > info.m_nHeight)
    {
        std::fprintf(stderr, "the %d x %d frame at (%d, %d) is not inside the %d x %d shot\n", w, h, x0, y0,
                     int(info.m_nWidth), int(info.m_nHeight));
        return 2;
    }
    const uint8_t* pShot = info.GetLevel(0).m_pData;
    const long nPitch = info.GetLevel(0).m_nPitch;
    int nWorst = 0, wx = 0, wy = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // A pixel centre (x + 0.5) / w across the chroma plane of half the width.
            const double u = (x + 0.5) * cw / w - 0.5, v = (y + 0.5) * ch / h - 0.5;
            const double fy = img->planes[0][y * img->stride[0] + x] / 255.0;
            const double cb = Sample(img->planes[1], img->stride[1], cw, ch, u, v) / 255.0 - 0.5;
            const double cr = Sample(img->planes[2], img->stride[2], cw, ch, u, v) / 255.0 - 0.5;
            const double rgb[3] = {fy + 1.402 * cr, fy - 0.344136 * cb - 0.714136 * cr, fy + 1.772 * cb};
            const uint8_t* p = pShot + (y0 + y) * nPitch + (x0 + x) * 4; // B G R A
            for (int c = 0; c < 3; ++c)
            {
                const int nWant = int(std::lround(std::clamp(rgb[c], 0.0, 1.0) * 255.0));
                const int d = std::abs(int(p[2 - c]) - nWant);
                if (d > nWorst)
                    nWorst = d, wx = x, wy = y;
            }
        }
    vpx_codec_destroy(&dec);
    std::printf("frame %d, %d x %d at (%d, %d): largest difference %d (at %d, %d)\n", nFrame, w, h, x0, y0, nWorst, wx,
                wy);
    return nWorst <= nTolerance ? 0 : 1;
}
