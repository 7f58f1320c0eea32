// The sample work of the sound layer against plain formulas: the resampler's every output is the
// four-point Hermite value at its exact position, however the input is split into buffers; the
// low-pass four frames at a time is the per-frame recursion; ramps are straight lines, and so are
// the crossfades of a voice's levels toward a destination.
#include "platform/audio/plAudioDsp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Plat::Audio::Dsp;

namespace {

std::vector<int16_t> Signal(size_t n, uint32_t uSeed)
{
    std::vector<int16_t> a(n);
    for (size_t i = 0; i < n; ++i)
    {
        uSeed = uSeed * 1664525u + 1013904223u;
        a[i] = int16_t(std::lround(12000.0 * std::sin(double(i) * 0.0731) + double(int32_t(uSeed >> 16) - 32768) / 8.0));
    }
    return a;
}

double Hermite(double y0, double y1, double y2, double y3, double t)
{
    const double c1 = 0.5 * (y2 - y0), c2 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3,
                 c3 = 0.5 * (y3 - y0) + 1.5 * (y1 - y2);
    return ((c3 * t + c2) * t + c1) * t + y1;
}

TEST(AudioConverter, EveryOutputIsTheFourPointValueAtItsPosition)
{
    struct Case
    {
        uint32_t uSrc, uDst;
        int nChannels;
        std::vector<size_t> splits; // buffer sizes in frames, repeated until the input is used up
    } cases[] = {
        {22050, 48000, 1, {4096}},
        {22050, 48000, 2, {1, 7, 300, 4096}},
        {44100, 48000, 1, {3, 1000}},
        {44100, 48000, 2, {2048}},
        {11025, 44100, 1, {5, 64}},
        {96000, 48000, 1, {999}},
        {32000, 48000, 3, {640, 1}},
        {22051, 48000, 1, {4096}}, // a ratio with a denominator past the table's
    };
    for (const Case& c : cases)
    {
        const size_t nFrames = 20000;
        const std::vector<int16_t> in = Signal(nFrames * size_t(c.nChannels), c.uSrc);
        Converter conv;
        conv.Init(c.nChannels, SampleKind::S16, c.uSrc, c.uDst);
        ASSERT_TRUE(conv.Resamples());
        std::vector<float> out;
        FloatBuffer buf;
        for (size_t nAt = 0, s = 0; nAt < nFrames; ++s)
        {
            const size_t n = std::min(c.splits[s % c.splits.size()], nFrames - nAt);
            const size_t nOut = conv.Convert(reinterpret_cast<const uint8_t*>(in.data() + nAt * size_t(c.nChannels)), n,
                                             nAt + n == nFrames, buf);
            ASSERT_EQ(buf.size(), nOut * size_t(c.nChannels));
            out.insert(out.end(), buf.data(), buf.data() + buf.size());
            nAt += n;
        }
        // Output j sits at input frame j * src / dst (the odd ratio: to within 1e-7 of it); past
        // the last frame the stream runs into silence.
        const double fStep = double(c.uSrc) / double(c.uDst);
        const size_t nOut = out.size() / size_t(c.nChannels);
        const bool bOdd = c.uSrc == 22051;
        EXPECT_NEAR(double(nOut), std::ceil(double(nFrames) / fStep - 1e-9), bOdd ? 1.0 : 0.0) << c.uSrc;
        auto X = [&](int64_t f, int ch) {
            return f < 0 || f >= int64_t(nFrames) ? 0.0 : double(in[size_t(f) * size_t(c.nChannels) + size_t(ch)]) / 32768.0;
        };
        double fWorst = 0;
        for (size_t j = 0; j < nOut; ++j)
        {
            const double p = double(j) * fStep;
            const int64_t i = int64_t(std::floor(p));
            for (int ch = 0; ch < c.nChannels; ++ch)
            {
                const double r = Hermite(X(i - 1, ch), X(i, ch), X(i + 1, ch), X(i + 2, ch), p - double(i));
                fWorst = std::max(fWorst, std::fabs(double(out[j * size_t(c.nChannels) + size_t(ch)]) - r));
            }
        }
        EXPECT_LT(fWorst, bOdd ? 1e-3 : 2e-6) << c.uSrc << " -> " << c.uDst << ", " << c.nChannels << " channels";
    }
}

TEST(AudioConverter, CopiesAtTheOutputRateAndBoundsGarbageFloats)
{
    const float aIn[] = {0.25f, -1.5f, 100.0f, -100.0f, INFINITY, -INFINITY, NAN, 1e-30f, 63.0f};
    const float aWant[] = {0.25f, -1.5f, 64.0f, -64.0f, 0.0f, 0.0f, 0.0f, 1e-30f, 63.0f};
    Converter conv;
    conv.Init(1, SampleKind::F32, 48000, 48000);
    EXPECT_FALSE(conv.Resamples());
    FloatBuffer buf;
    ASSERT_EQ(conv.Convert(reinterpret_cast<const uint8_t*>(aIn), 9, false, buf), 9u);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(buf.data()[i], aWant[i]) << i;
    // 16-bit stereo comes out as it went in, over the four-at-a-time part and the rest.
    const std::vector<int16_t> in = Signal(2 * 13, 5);
    conv.Init(2, SampleKind::S16, 44100, 44100);
    ASSERT_EQ(conv.Convert(reinterpret_cast<const uint8_t*>(in.data()), 13, true, buf), 13u);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(buf.data()[i], float(in[i]) / 32768.0f) << i;
}

TEST(AudioShaper, LowPassFourAtATimeIsTheRecursionAndRampsAreStraight)
{
    for (float fF : {0.1f, 0.517f, 0.765f, 0.99f})
    {
        Shaper sh;
        sh.SetFilter(true, fF, 1.0f);
        std::vector<float> a(1001);
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = float(std::sin(double(i) * 0.3) * 0.5 + (i % 7 == 0 ? 0.3 : 0.0));
        std::vector<float> b = a;
        // In pieces that are not multiples of four, so the state carries across both ways.
        for (size_t at = 0; at < b.size(); at += 333)
            sh.Process(b.data() + at, int(std::min<size_t>(333, b.size() - at)), 1);
        double low = 0, band = 0, fWorst = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            low += fF * band;
            const double high = a[i] - low - 1.0 * band;
            band += fF * high;
            fWorst = std::max(fWorst, std::fabs(low - b[i]));
        }
        EXPECT_LT(fWorst, 1e-5) << fF;
    }
    GainRamp g;
    g.Set(0.5f, 0);
    g.Set(0.0f, 240);
    std::vector<float> ones(300 * 2, 1.0f);
    g.Apply(ones.data(), 300, 2);
    for (int f = 0; f < 300; ++f)
    {
        const float want = f < 240 ? 0.5f * float(239 - f) / 240.0f : 0.0f;
        ASSERT_NEAR(ones[size_t(f) * 2], want, 1e-6) << f;
        ASSERT_EQ(ones[size_t(f) * 2], ones[size_t(f) * 2 + 1]);
    }
    EXPECT_FALSE(g.Ramping());
}

// Every output frame is what was there plus the gain times the levels at that frame's place on
// the ramp (a straight line from the old levels to the new, reached at its last frame) times
// the input, whatever the channel counts and however the frames are split into calls.
TEST(AudioMatrixMix, EveryFrameIsTheLevelsAtItsPlaceOnTheRamp)
{
    struct Case
    {
        const char* szWhat;
        int nSrc, nDst;
        std::vector<float> from, to;
        float fGain;
        int nRamp;
        int nPiece; // frames per call
    } cases[] = {
        {"mono to stereo, across", 1, 2, {0.9f, 0.05f}, {0.05f, 0.9f}, 1.0f, 240, 333},
        {"mono to stereo, with a gain, in odd pieces", 1, 2, {0.5f, 0.5f}, {0.25f, 1.0f}, 0.3f, 240, 37},
        {"mono to stereo at once", 1, 2, {1.0f, 1.0f}, {0.0f, 0.7f}, 1.0f, 0, 480},
        {"stereo through", 2, 2, {1, 0, 0, 1}, {1, 0, 0, 1}, 1.0f, 240, 101},
        {"stereo to a diagonal", 2, 2, {1, 0, 0, 1}, {0.4f, 0, 0, 0.8f}, 0.5f, 240, 480},
        {"stereo crossed", 2, 2, {1, 0, 0, 1}, {0.2f, 0.7f, 0.6f, 0.1f}, 1.0f, 200, 63},
        {"mono to six", 1, 6, {1, 1, 1, 1, 1, 1}, {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 1.0f, 240, 99},
        {"stereo to one", 2, 1, {0.5f, 0.5f}, {1.0f, 0.0f}, 2.0f, 120, 480},
    };
    for (const Case& c : cases)
    {
        constexpr int kFrames = 960;
        std::vector<float> in(size_t(kFrames) * c.nSrc), out(size_t(kFrames) * c.nDst), base(out.size());
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = float(std::sin(double(i) * 0.37) * 0.8);
        for (size_t i = 0; i < base.size(); ++i)
            base[i] = out[i] = float(std::cos(double(i) * 0.11) * 0.1);
        MatrixMix m;
        m.Init(c.nSrc, c.nDst, c.from.data());
        m.Set(c.to.data(), c.nRamp);
        for (int f = 0; f < kFrames; f += c.nPiece)
        {
            const int n = std::min(c.nPiece, kFrames - f);
            m.Mix(in.data() + size_t(f) * c.nSrc, n, c.fGain, out.data() + size_t(f) * c.nDst);
        }
        EXPECT_FALSE(m.Ramping()) << c.szWhat;
        double fWorst = 0;
        for (int f = 0; f < kFrames; ++f)
            for (int d = 0; d < c.nDst; ++d)
            {
                const double t = f < c.nRamp ? double(f + 1) / c.nRamp : 1.0;
                double want = base[size_t(f) * c.nDst + d];
                for (int i = 0; i < c.nSrc; ++i)
                {
                    const size_t k = size_t(d * c.nSrc + i);
                    want += c.fGain * (c.from[k] + (c.to[k] - c.from[k]) * t) * in[size_t(f) * c.nSrc + i];
                }
                fWorst = std::max(fWorst, std::fabs(want - out[size_t(f) * c.nDst + d]));
            }
        EXPECT_LT(fWorst, 1e-5) << c.szWhat; // the levels step frame by frame in float
        for (size_t k = 0; k < c.to.size(); ++k)
            EXPECT_EQ(m.Levels()[k], c.to[k]) << c.szWhat << ": the levels end where they were sent";
    }
    // New levels during a ramp start from where it got to.
    MatrixMix m;
    const float a[2] = {1, 0}, b[2] = {0, 1}, c[2] = {1, 1};
    m.Init(1, 2, a);
    m.Set(b, 240);
    std::vector<float> ones(120, 1.0f), out(240 * 2, 0.0f);
    m.Mix(ones.data(), 120, 1.0f, out.data());
    EXPECT_NEAR(m.Levels()[0], 0.5f, 1e-6);
    m.Set(c, 240);
    m.Mix(ones.data(), 1, 1.0f, out.data() + 240);
    EXPECT_NEAR(out[240], 0.5f + 0.5f / 240, 1e-6);
    EXPECT_NEAR(out[241], 0.5f + 0.5f / 240, 1e-6);
}

} // namespace
