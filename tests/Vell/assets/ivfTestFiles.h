// Small VP8 clips for the video tests, made with libvpx's own encoder, and IVF files around
// them (also hand-made ones for damaged input).
#pragma once

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ivf_test {

struct Frame
{
    std::vector<uint8_t> data;
    uint64_t uTimestamp = 0;
};

inline void Put16(std::vector<uint8_t>& v, uint16_t u)
{
    v.push_back(uint8_t(u));
    v.push_back(uint8_t(u >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(u >> (8 * i)));
}
inline void Put64(std::vector<uint8_t>& v, uint64_t u)
{
    Put32(v, uint32_t(u));
    Put32(v, uint32_t(u >> 32));
}

// The pixel the clips show at (x, y) of frame f: a gradient that moves one step a frame.
inline uint8_t Luma(int x, int y, int f)
{
    return uint8_t(16 + ((x * 3 + y * 2 + f * 8) % 200));
}

// nFrames frames of w × h at 30 per second; key frames at the first and at every frame of aKeys,
// none elsewhere. Timestamps start at uFirstTimestamp.
inline std::vector<Frame> Encode(int w, int h, int nFrames, std::vector<int> aKeys = {}, uint64_t uFirstTimestamp = 0)
{
    std::vector<Frame> out;
    vpx_codec_enc_cfg_t cfg;
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return out;
    cfg.g_w = unsigned(w);
    cfg.g_h = unsigned(h);
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.rc_target_bitrate = 400;
    cfg.g_lag_in_frames = 0;
    cfg.g_threads = 1;
    cfg.kf_mode = VPX_KF_DISABLED;
    vpx_codec_ctx_t enc;
    if (vpx_codec_enc_init(&enc, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK)
        return out;
    vpx_image_t img;
    vpx_img_alloc(&img, VPX_IMG_FMT_I420, unsigned(w), unsigned(h), 1);
    for (int f = 0; f < nFrames; ++f)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                img.planes[0][y * img.stride[0] + x] = Luma(x, y, f);
        for (int y = 0; y < (h + 1) / 2; ++y)
            for (int x = 0; x < (w + 1) / 2; ++x)
            {
                img.planes[1][y * img.stride[1] + x] = uint8_t(100 + f);
                img.planes[2][y * img.stride[2] + x] = uint8_t(150 - f);
            }
        bool bKey = f == 0;
        for (int k : aKeys)
            bKey = bKey || k == f;
        vpx_codec_encode(&enc, &img, f, 1, bKey ? VPX_EFLAG_FORCE_KF : 0, VPX_DL_GOOD_QUALITY);
        vpx_codec_iter_t it = nullptr;
        while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&enc, &it))
            if (p->kind == VPX_CODEC_CX_FRAME_PKT)
            {
                const auto* b = static_cast<const uint8_t*>(p->data.frame.buf);
                out.push_back({std::vector<uint8_t>(b, b + p->data.frame.sz), uFirstTimestamp + uint64_t(f)});
            }
    }
    vpx_img_free(&img);
    vpx_codec_destroy(&enc);
    return out;
}

// The 32-byte header: header size, size, rate and scale.
inline std::vector<uint8_t> Header(int w, int h, uint32_t uRate = 30, uint32_t uScale = 1, uint16_t uHeaderSize = 32)
{
    std::vector<uint8_t> v = {'D', 'K', 'I', 'F', 0, 0};
    Put16(v, uHeaderSize);
    v.insert(v.end(), {'V', 'P', '8', '0'});
    Put16(v, uint16_t(w));
    Put16(v, uint16_t(h));
    Put32(v, uRate);
    Put32(v, uScale);
    Put32(v, 0);
    Put32(v, 0);
    return v;
}

// A frame header claiming uSize bytes, and whatever bytes follow.
inline void AppendFrame(std::vector<uint8_t>& v, uint32_t uSize, uint64_t uTimestamp, const std::vector<uint8_t>& bytes)
{
    Put32(v, uSize);
    Put64(v, uTimestamp);
    v.insert(v.end(), bytes.begin(), bytes.end());
}

inline std::vector<uint8_t> File(int w, int h, const std::vector<Frame>& frames)
{
    std::vector<uint8_t> v = Header(w, h);
    for (const Frame& f : frames)
        AppendFrame(v, uint32_t(f.data.size()), f.uTimestamp, f.data);
    return v;
}

} // namespace ivf_test
