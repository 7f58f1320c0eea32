// ivfgen: writes a VP8 test clip with libvpx's encoder.
//   ivfgen OUTPUT [WIDTH HEIGHT FRAMES]   OUTPUT as an IVF file of FRAMES frames (default 64 x 36,
//                                         30 frames) at 30 per second, one key frame first.
// Frame f shows a gradient moved 8 steps a frame, luma 16 + (3x + 2y + 8f) mod 200, over
// chroma 100 + f (Cb) and 150 - f (Cr).
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "../toolArgs.h"

namespace {

// Appends the low nBytes bytes of u, lowest first, whatever the host's byte order: Put(v, 30, 4)
// adds 1E 00 00 00.
void Put(std::vector<uint8_t>& v, uint64_t u, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        v.push_back(uint8_t(u >> (8 * i)));
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: ivfgen OUTPUT [WIDTH HEIGHT FRAMES]\n";
    // A negative result means carry on; zero or more is the exit code.
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}); nExit >= 0)
        return nExit;
    if (argc != 2 && argc != 5)
        return ToolArgs::Refuse(kUsage);
    const int w = argc == 5 ? std::atoi(argv[2]) : 64, h = argc == 5 ? std::atoi(argv[3]) : 36;
    const int n = argc == 5 ? std::atoi(argv[4]) : 30;
    // std::atoi gives 0 for text that is no number, so the lower bounds catch that too. The upper
    // bound keeps both sizes within the header's 2-byte fields.
    if (w < 2 || h < 2 || w > 4096 || h > 4096 || n < 1)
    {
        std::fprintf(stderr, "ivfgen: sizes 2 to 4096, at least one frame\n");
        return 2;
    }
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_ctx_t enc;
    // Fills every field of cfg, so it has to come before the settings below.
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return 1;
    cfg.g_w = unsigned(w);
    cfg.g_h = unsigned(h);
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.rc_target_bitrate = 800;
    // With no lag the encoder hands back a frame's packet right after its encode call, so the loop
    // needs no flush at the end.
    cfg.g_lag_in_frames = 0;
    cfg.g_threads = 1;
    // The encoder places no key frames itself; the flag passed for frame 0 forces the only one.
    cfg.kf_mode = VPX_KF_DISABLED;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
    {
        std::fprintf(stderr, "ivfgen: %s\n", vpx_codec_error(&enc));
        return 1;
    }
    // The IVF file header: these 12 bytes and the 20 put below make the 32 it states as its
    // length.
    std::vector<uint8_t> out = {'D', 'K', 'I', 'F', 0, 0, 32, 0, 'V', 'P', '8', '0'};
    Put(out, uint64_t(w), 2);
    Put(out, uint64_t(h), 2);
    // Rate, then scale: the inverse of the 1/30 timebase, so pts f falls at f/30 seconds.
    Put(out, 30, 4);
    Put(out, 1, 4);
    Put(out, uint64_t(n), 4);
    Put(out, 0, 4);
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1);
    for (int f = 0; f < n; ++f)
    {
        // Rows are addressed by stride, which may exceed the width. For x = 63, y = 35, f = 0: 16
        // + 259 % 200 = 75.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.planes[0][y * img.stride[0] + x] = uint8_t(16 + (x * 3 + y * 2 + f * 8) % 200);
        // Chroma halves round up, so a height of 35 still gets 18 rows.
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < (w + 1) / 2; ++x)
            {
                img.planes[1][y * img.stride[1] + x] = uint8_t(100 + f);
                img.planes[2][y * img.stride[2] + x] = uint8_t(150 - f);
            }
        if (vpx_codec_encode(&enc, &img, f, 1, f == 0 ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY) != VPX_CODEC_OK)
        {
            std::fprintf(stderr, "ivfgen: %s\n", vpx_codec_error(&enc));
            return 1;
        }
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&enc, &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT)
            {
                // Each frame is preceded by 12 bytes, its size and its pts. The data is copied at
                // once because the encoder owns the buffer and may reuse it on the next call.
                Put(out, p->data.frame.sz, 4);
                Put(out, uint64_t(p->data.frame.pts), 8);
                const auto* b = static_cast<const uint8_t*>(p->data.frame.buf);
                out.insert(out.end(), b, b + p->data.frame.sz);
            }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    // Opened only after all frames are encoded, so an encoder error leaves an existing file
    // untouched.
    FILE* file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0)
    {
        std::fprintf(stderr, "ivfgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
