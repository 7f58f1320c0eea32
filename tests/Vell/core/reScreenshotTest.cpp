// Screenshots from a back buffer held in memory: file types, regions, scaling, the encoders'
// channel handling, failed encodings, and the averaged screenshot with its script functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/api/apiRender.h"
#include "Kesh/app/appGameApp.h"
#include "Kesh/session/sesRenderer.h"
#include "Kesh/luaStateFixture.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaJpeg.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/core/reServices.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/script/luaRenderer.h"
#include "Vell/script/reRendererBridge.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

using Bytes = std::vector<uint8_t>;
using Pattern = std::function<uint32_t(int32_t x, int32_t y)>; // 0xAARRGGBB

// An uncompressed TGA as top-down rows of 4 bytes (alpha 0 in a 24-bit file).
struct Tga
{
    // The bit count is that of the file, 24 or 32; the pixels below are widened to 4 bytes in
    // either case.
    int32_t w = 0, h = 0, nBits = 0;
    Bytes px;
    // TGA stores blue first, so putting the first byte lowest gives 0xAARRGGBB, the same layout
    // the patterns return. That lets tests compare the two values directly. The position isn't
    // checked against the size.
    uint32_t At(int32_t x, int32_t y) const
    {
        const uint8_t* p = px.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

// Accepts just type 2, uncompressed true colour, with 24 or 32 bits. The length is checked against
// the header before any pixel is copied, and a false return leaves the pixel buffer as it was.
bool ReadTga(const Bytes& f, Tga& t)
{
    if (f.size() < 18 || f[2] != 2)
        return false;
    // Width and height are 16-bit numbers stored low byte first.
    t.w = f[12] | f[13] << 8;
    t.h = f[14] | f[15] << 8;
    t.nBits = f[16];
    const size_t n = size_t(t.nBits / 8);
    // This descriptor bit says that the first stored row is the top one. Without it the rows run
    // from the bottom up, and row 0 of a 48-row file lands in row 47.
    const bool bTopDown = (f[17] & 0x20) != 0;
    // Byte 0 is the length of an optional identification field between the 18-byte header and the
    // pixels, so it counts towards both the size and the start offset.
    if ((n != 3 && n != 4) || f.size() < 18 + size_t(f[0]) + n * size_t(t.w) * size_t(t.h))
        return false;
    // Filling with zero first is what leaves alpha at 0 for a 24-bit file, as the copy then sets
    // three of the four bytes.
    t.px.assign(size_t(t.w) * size_t(t.h) * 4, 0);
    const uint8_t* p = f.data() + 18 + f[0];
    for (int32_t r = 0; r < t.h; ++r)
        for (int32_t c = 0; c < t.w; ++c, p += n)
            std::memcpy(&t.px[(size_t(bTopDown ? r : t.h - 1 - r) * size_t(t.w) + size_t(c)) * 4], p, n);
    return true;
}

// Fixture that lets the screenshot code run without a window: the engine lives in raw storage
// inside the fixture, a recording device holds the back buffer in memory, and the file system root
// points at a temporary folder. It builds on the Lua fixture so that tests can also go through the
// script functions.
class ScreenshotTest : public LuaStateTest
{
protected:
    // The engine pointer and the file system root are globals, so their old values are saved here
    // for TearDown to put back. With the root moved, relative names such as "shot.png" land in the
    // temporary folder.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterRendererLua(L);
        FS::GetRoot(m_OldRoot);
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
        m_pSavedEngine = g_pEngine;
        g_pEngine = new (m_EngineMem) Engine;
        InstallScreenshotWriters();
        // With this at 1 the tests serve requests through WriteDueScreenshot(true, ...). The
        // script test sets it to 0 and passes false instead.
        Kesh::Vars::vell_InterfaceInScreenshot.Set(1);
    }
    // The accumulation is discarded while the engine and device still exist. The global device
    // pointer is cleared before the device is destroyed, and the engine needs an explicit
    // destructor call because it was made by placement new.
    void TearDown() override
    {
        DiscardShotAccumulation();
        SetShotWriters(nullptr, nullptr);
        g_pRenderDevice = nullptr;
        m_pDevice.reset();
        g_pEngine->~Engine();
        g_pEngine = m_pSavedEngine;
        Kesh::Vars::vell_InterfaceInScreenshot.Set(0);
        FS::SetRoot(m_OldRoot);
        LuaStateTest::TearDown();
    }

    // A back buffer of w x h pixels filled by the pattern.
    void MakeBackbuffer(int32_t w, int32_t h, const Pattern& fn, int32_t nPitchPad = 0)
    {
        // Assigning the new device destroys the previous one, so the global pointer is cleared
        // first and never points at a destroyed object.
        g_pRenderDevice = nullptr;
        m_pDevice = std::make_unique<RecordingRenderDevice>(rdtOpenGL, w, h);
        // The padding makes rows longer than w * 4 bytes, so code that ignores the pitch would
        // read shifted pixels.
        m_pDevice->KeepImagePixels(nPitchPad);
        ASSERT_TRUE(m_pDevice->Init());
        g_pRenderDevice = m_pDevice.get();
        Fill(fn);
    }
    // Writes through a mapping and steps rows by the pitch it returns, not by w * 4. A failed
    // ASSERT leaves just this function; the calling test goes on with the failure recorded.
    void Fill(const Pattern& fn)
    {
        RenderDevice* d = m_pDevice.get();
        int32_t nPitch = 0, w = 0, h = 0;
        void* p = nullptr;
        d->GetRenderTargetSize(d->GetBackbuffer(), w, h);
        d->MapImage2D(d->GetBackbuffer(), 0, 0, 0, 0, 0, 0, mfWrite, nPitch, p);
        ASSERT_NE(p, nullptr);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                const uint32_t c = fn(x, y);
                std::memcpy(static_cast<uint8_t*>(p) + int64_t(y) * nPitch + x * 4, &c, 4);
            }
        d->UnmapImage2D(d->GetBackbuffer(), 0, 0);
    }
    // Reads from the temporary folder by its real path, whereas Exists asks through the file
    // system root that SetUp pointed at the same folder.
    Bytes File(const char* szName) { return fstest::ReadFileBytes(m_Dir / szName); }
    bool Exists(const char* szName) { return FS::Exists(szName); }
    // Takes the log, so the lines it has looked at are gone for a later check.
    bool Logged(const std::string& sText)
    {
        const std::vector<std::string> lines = TakeLog();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& s) { return s.find(sText) != std::string::npos; });
    }
    // Writes at once, without a request or a frame. An unreadable file is recorded as a failure,
    // but the struct is still returned, with an empty pixel buffer.
    Tga Shot(const char* szName, int32_t w, int32_t h, const Tamb::Box* pRect, bool bAlpha = true)
    {
        DoWriteScreenshot(szName, w, h, pRect, 90, bAlpha);
        Tga t;
        EXPECT_TRUE(ReadTga(File(szName), t)) << szName;
        return t;
    }

    fstest::TempDir m_Dir;
    Tamb::FileSystemPtr m_OldRoot;
    // Owns the device; the global pointer merely borrows it.
    std::unique_ptr<RecordingRenderDevice> m_pDevice;
    alignas(Engine) unsigned char m_EngineMem[sizeof(Engine)];
    Engine* m_pSavedEngine = nullptr;
};

// Each channel wraps at 256: blue goes from 222 at x = 6 to 3 at x = 7. Different factors for x
// and y also show swapped axes. Sawtooth(5, 2), which several tests expect as a first pixel, has
// blue 185, green 106, red 49 and alpha 7, or 0x07316AB9.
uint32_t Sawtooth(int32_t x, int32_t y)
{
    // Sharp steps in every channel, so that a sampling position one pixel off shows.
    return uint32_t((x * 37) & 255) | uint32_t((y * 53) & 255) << 8 | uint32_t(((x ^ y) * 7) & 255) << 16 |
           uint32_t((x + y) & 255) << 24;
}

// Neighbouring pixels differ by at most one per channel as long as x and y stay below 256, so
// lossy JPEG compression can stay close to it. Alpha is fully opaque.
uint32_t Smooth(int32_t x, int32_t y)
{
    return uint32_t(x & 255) | uint32_t(y & 255) << 8 | uint32_t(((x + y) / 2) & 255) << 16 | 0xFF000000u;
}

} // namespace

// The comparison of the ending ignores case. An unknown ending is logged, while a path that is
// nothing but ".png" writes no file and logs nothing.
TEST_F(ScreenshotTest, TheLastFourCharactersChooseTheFileType)
{
    MakeBackbuffer(64, 48, &Smooth);
    const struct
    {
        const char* szPath;
        Bytes magic; // empty: no file
        const char* szLog;
    } cases[] = {
        {"shot.JPG", {0xFF, 0xD8, 0xFF}, nullptr},
        {"shot.Png", {0x89, 'P', 'N', 'G'}, nullptr},
        {"shot.tga", {0, 0, 2}, nullptr},
        {"shot.bmp", {}, "unsupported screenshots file type \".bmp\""},
        {".png", {}, nullptr},
    };
    for (const auto& c : cases)
    {
        // Empties the log so that the checks below see the lines of this call alone.
        TakeLog();
        DoWriteScreenshot(c.szPath, 0, 0, nullptr, 90, false);
        const Bytes f = Exists(c.szPath) ? File(c.szPath) : Bytes();
        // Has to stop the test on failure, because the next line reads as many bytes from the file
        // as the expected start has.
        ASSERT_GE(f.size(), c.magic.size()) << c.szPath;
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), f.begin())) << c.szPath;
        // For the cases with no expected start, the two checks above pass on anything; this one
        // demands that no file was written.
        EXPECT_EQ(f.empty(), c.magic.empty()) << c.szPath;
        if (c.szLog)
            EXPECT_TRUE(Logged(c.szLog)) << c.szPath;
        else
            EXPECT_TRUE(TakeLog().empty()) << c.szPath;
    }
}

TEST_F(ScreenshotTest, RectanglesAreClampedToTheBackbuffer)
{
    // Wider than the pattern's 256-pixel period, with padded rows.
    MakeBackbuffer(480, 270, &Sawtooth, 12);
    const struct
    {
        Tamb::Box rect;
        bool bRect;
        // The area that must end up in the file. The second case starts at (460, 190) and is cut
        // at the edges of the back buffer: 480 - 460 = 20 wide and 270 - 190 = 80 high.
        int32_t x0, y0, w, h;
    } cases[] = {
        {Tamb::Box(Tamb::Point(-50, -50), Tamb::Point(100, 100)), true, 0, 0, 100, 100},
        {Tamb::Box(Tamb::Point(460, 190), Tamb::Point(5000, 5000)), true, 460, 190, 20, 80},
        {Tamb::Box(Tamb::Point(10, 10), Tamb::Point(10, 500)), true, 0, 0, 480, 270}, // no width: all
        {Tamb::Box(), false, 0, 0, 480, 270},
    };
    for (const auto& c : cases)
    {
        const Tga t = Shot("region.tga", 0, 0, c.bRect ? &c.rect : nullptr);
        ASSERT_EQ(t.w, c.w);
        ASSERT_EQ(t.h, c.h);
        EXPECT_EQ(t.nBits, 32);
        // Mismatches are counted, so a wrong image gives one failure and not up to 129600.
        int32_t nBad = 0;
        for (int32_t y = 0; y < t.h; ++y)
            for (int32_t x = 0; x < t.w; ++x)
                nBad += t.At(x, y) != Sawtooth(c.x0 + x, c.y0 + y);
        EXPECT_EQ(nBad, 0) << "rectangle at " << c.x0 << ", " << c.y0;
    }
}

TEST_F(ScreenshotTest, ScalingSamplesFromCornerToCorner)
{
    MakeBackbuffer(1920, 1080, &Sawtooth);
    const struct
    {
        // The sizes cover shrinking, growing in one direction while shrinking in the other, and a
        // single pixel, where the step formula would divide by zero. For a width of 960 the step
        // is 1919 / 959, about 2.001 and not 2, so the last column lands on 1919.
        int32_t ow, oh;
    } cases[] = {{960, 540}, {2500, 3}, {1, 1}};
    for (const auto& c : cases)
    {
        const Tga t = Shot("scaled.tga", c.ow, c.oh, nullptr);
        ASSERT_EQ(t.w, c.ow);
        ASSERT_EQ(t.h, c.oh);
        // Bilinear reference at exact positions: column j samples j * 1919 / (ow - 1).
        const double fStepX = c.ow > 1 ? 1919.0 / (c.ow - 1) : 0.0, fStepY = c.oh > 1 ? 1079.0 / (c.oh - 1) : 0.0;
        int32_t nBad = 0;
        for (int32_t i = 0; i < c.oh; ++i)
            for (int32_t j = 0; j < c.ow; ++j)
            {
                // The limit keeps rounding in the product from passing the last row or column.
                const double fy = std::min(i * fStepY, 1079.0), fx = std::min(j * fStepX, 1919.0);
                const int32_t r0 = int32_t(fy), c0 = int32_t(fx);
                // At the edge the second neighbour falls back to the edge itself, so nothing
                // outside the back buffer is sampled.
                const int32_t r1 = std::min(r0 + 1, 1079), c1 = std::min(c0 + 1, 1919);
                const double tr = fy - r0, tc = fx - c0;
                for (int32_t k = 0; k < 4; ++k)
                {
                    auto ch = [k](uint32_t v) { return double((v >> (8 * k)) & 255); };
                    // Blends between the two rows first, for the left column here and the right
                    // one below, and then between the columns.
                    const double a = ch(Sawtooth(c0, r0)) + (ch(Sawtooth(c0, r1)) - ch(Sawtooth(c0, r0))) * tr;
                    const double b = ch(Sawtooth(c1, r0)) + (ch(Sawtooth(c1, r1)) - ch(Sawtooth(c1, r0))) * tr;
                    const double want = a + (b - a) * tc;
                    // Truncation, and float positions against exact ones across a steep step.
                    nBad += std::abs(double((t.At(j, i) >> (8 * k)) & 255) - want) > 1.1;
                }
            }
        EXPECT_EQ(nBad, 0) << c.ow << " x " << c.oh;
        EXPECT_EQ(t.At(0, 0), Sawtooth(0, 0));
        // An output with one row or column samples just position 0 in that direction and never
        // reaches the far corner.
        if (c.ow > 1 && c.oh > 1)
        {
            EXPECT_EQ(t.At(c.ow - 1, c.oh - 1), Sawtooth(1919, 1079)) << "the last pixel is the corner";
        }
    }
}

TEST_F(ScreenshotTest, PngOfABgraBackbufferIsOpaqueRgba)
{
    // The mask leaves alpha at 0 or 16, so a file that carried the back buffer's alpha over would
    // clearly differ from the opaque one expected.
    MakeBackbuffer(40, 30, [](int32_t x, int32_t y) { return Sawtooth(x, y) & 0x10FFFFFFu; });
    DoWriteScreenshot("shot.png", 0, 0, nullptr, 90, false);
    const Bytes f = File("shot.png");
    // Byte 25 is the colour type: 8 bytes of signature, 8 of chunk length and name, 4 each for
    // width and height, and 1 for the bit depth come before it.
    ASSERT_GT(f.size(), 26u);
    EXPECT_EQ(f[25], 6) << "colour type: RGB with alpha";
    ImageInfo info;
    GetImageInfo(info, f.data(), f.size(), true);
    ASSERT_EQ(info.m_nWidth, 40);
    ASSERT_EQ(info.m_nHeight, 30);
    ASSERT_EQ(info.m_nFormat, 3);
    const ImageLevel& l = info.GetLevel(0);
    int32_t nBad = 0;
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x)
        {
            uint32_t v;
            // The decoded rows are stepped by their own pitch, and the value read has the
            // 0xAARRGGBB layout of the pattern, so colours compare without swapping channels.
            std::memcpy(&v, l.m_pData + int64_t(y) * l.m_nPitch + x * 4, 4);
            nBad += v != ((Sawtooth(x, y) & 0xFFFFFFu) | 0xFF000000u);
        }
    EXPECT_EQ(nBad, 0);
}

TEST_F(ScreenshotTest, TgaKeepsAlphaOnlyWhenAsked)
{
    // A width of 33 gives rows of 99 bytes at 24 bits, which isn't a multiple of 4; rows padded by
    // mistake would shift the pixels checked further down.
    MakeBackbuffer(33, 17, &Sawtooth);
    // Separate names keep the second pass from reading the file of the first.
    for (const bool bAlpha : {true, false})
    {
        const Tga t = Shot(bAlpha ? "a.tga" : "b.tga", 0, 0, nullptr, bAlpha);
        EXPECT_EQ(t.nBits, bAlpha ? 32 : 24);
        const uint32_t uMask = bAlpha ? 0xFFFFFFFFu : 0xFFFFFFu;
        EXPECT_EQ(t.At(32, 16), Sawtooth(32, 16) & uMask);
        EXPECT_EQ(t.At(5, 9), Sawtooth(5, 9) & uMask);
    }
}

TEST_F(ScreenshotTest, JpegDecodesCloseToTheBackbufferTopRowFirst)
{
    MakeBackbuffer(160, 120, &Smooth);
    DoWriteScreenshot("shot.jpg", 0, 0, nullptr, 95, false);
    const Bytes f = File("shot.jpg");
    int32_t w = 0, h = 0, n = 0;
    ASSERT_TRUE(Jpeg::ReadInfo(f.data(), f.size(), w, h, n));
    ASSERT_EQ(w, 160);
    ASSERT_EQ(h, 120);
    Bytes px(size_t(w) * size_t(h) * 4);
    ASSERT_TRUE(Jpeg::Decode(f.data(), f.size(), w, h, n, px.data(), w * 4));
    // Averages the error over the three colour channels, since JPEG has no alpha. An upside-down
    // image would be off by 60 on average in green and about 30 in red, roughly 30 overall, so the
    // limit of 2 also proves the row order.
    double fSum = 0.0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < 3; ++k)
                fSum += std::abs(double(px[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k)]) -
                                 double((Smooth(x, y) >> (8 * k)) & 255));
    EXPECT_LT(fSum / (w * h * 3), 2.0);
}

TEST_F(ScreenshotTest, AFailedEncodingKeepsTheOlderFile)
{
    MakeBackbuffer(64, 48, &Smooth);
    for (const char* szPath : {"keep.jpg", "keep.tga"})
    {
        DoWriteScreenshot(szPath, 0, 0, nullptr, 90, true);
        const Bytes good = File(szPath);
        ASSERT_FALSE(good.empty());
        // Clears the log after the good shot, so that the path found later comes from the failed
        // one.
        TakeLog();
        // Wider than either format can hold: the encoder fails.
        DoWriteScreenshot(szPath, 70000, 1, nullptr, 90, true);
        // The old contents must survive byte for byte, and no file with ".tmp" added to the name
        // may remain beside it.
        EXPECT_EQ(File(szPath), good) << szPath;
        EXPECT_TRUE(Logged(szPath)) << szPath;
        EXPECT_FALSE(Exists((std::string(szPath) + ".tmp").c_str()));
    }
    // Sizes no shot may have write nothing and say so.
    for (const int32_t w : {-5, 1 << 20})
    {
        DoWriteScreenshot("huge.png", w, 1 << 20, nullptr, 90, false);
        EXPECT_FALSE(Exists("huge.png"));
        EXPECT_TRUE(Logged("huge.png"));
    }
}

TEST_F(ScreenshotTest, AFrameServesARequestThroughTheWriter)
{
    MakeBackbuffer(20, 10, &Sawtooth);
    // The maximum corner is exclusive: the area is 10 by 6 pixels and its last pixel is (14, 7) of
    // the back buffer.
    const Tamb::Box area(Tamb::Point(5, 2), Tamb::Point(15, 8));
    // Asking and writing are separate steps. The request is stored, and WriteDueScreenshot then
    // passes it to the writer that SetUp installed.
    g_pEngine->RequestScreenshot("served.tga", 0, 0, &area, 90, true);
    g_pEngine->WriteDueScreenshot(true, 0, 0);
    Tga t;
    ASSERT_TRUE(ReadTga(File("served.tga"), t));
    EXPECT_EQ(t.w, 10);
    EXPECT_EQ(t.h, 6);
    EXPECT_EQ(t.At(0, 0), Sawtooth(5, 2));
    EXPECT_EQ(t.At(9, 5), Sawtooth(14, 7));
}

TEST_F(ScreenshotTest, AveragedShotIsTheRootMeanSquare)
{
    // With the same colour in every sample, the root mean square must return it unchanged: for
    // 128, the root of 16 * 16384 / 16 is 128 again.
    MakeBackbuffer(24, 16, [](int32_t, int32_t) { return 0xFF80FF80u; });
    ASSERT_EQ(Run("BeginUpsampledScreenshot(1)"), "");
    ASSERT_NE(g_pEngine->m_pShotBuffer, nullptr);
    for (int32_t i = 0; i < 16; ++i)
    {
        // Each script call is followed by the frame's screenshot step, and the 16 rounds match the
        // count given when the shot is ended.
        ASSERT_EQ(Run("AddUpsampledScreenshotSample(3, 4)"), "");
        g_pEngine->WriteDueScreenshot(true, 0, 0);
    }
    ASSERT_EQ(Run("return EndAAMotionBlurScreenshot('avg.tga', 16)"), "");
    EXPECT_EQ(g_pEngine->m_pShotBuffer, nullptr);
    Tga t;
    ASSERT_TRUE(ReadTga(File("avg.tga"), t));
    ASSERT_EQ(t.nBits, 24);
    EXPECT_EQ(t.At(0, 0), 0x80FF80u);
    EXPECT_EQ(t.At(23, 15), 0x80FF80u);

    // More samples than the count says: values above 255 keep their low byte.
    ASSERT_EQ(Run("BeginUpsampledScreenshot(1)"), "");
    for (int32_t i = 0; i < 16; ++i)
        ASSERT_TRUE(g_pEngine->AddShotSample());
    ASSERT_EQ(Run("return EndAAMotionBlurScreenshot('wrap.png', 3, false)"), "");
    ImageInfo info;
    const Bytes f = File("wrap.png");
    GetImageInfo(info, f.data(), f.size(), true);
    ASSERT_EQ(info.m_nWidth, 24);
    const uint8_t* p = info.GetLevel(0).m_pData;
    ASSERT_NE(p, nullptr);
    // The sum of 16 squares is divided by 3, so a value grows by sqrt(16 / 3), about 2.309. 255
    // becomes 588 and keeps 588 - 512 = 76; 128 becomes 295 and keeps 39. A clamp to 255 would
    // fail here.
    auto wrapped = [](double v) { return uint8_t(int32_t(std::floor(v * std::sqrt(16.0 / 3.0))) & 255); };
    EXPECT_EQ(p[1], wrapped(255)) << "green";
    EXPECT_EQ(p[0], wrapped(128));
    EXPECT_EQ(p[2], wrapped(128));
}

// However a shot is ended, the buffer must be freed and no file may appear. A count of zero or
// less reports an invalid parameter. The upper-case ending returns an empty result and also writes
// nothing, unlike in DoWriteScreenshot, where the case doesn't matter.
TEST_F(ScreenshotTest, AveragedShotEdgesFreeTheBuffer)
{
    MakeBackbuffer(8, 8, &Smooth);
    const struct
    {
        const char* szCall;
        const char* szResult;
        const char* szFile;
    } cases[] = {
        {"return EndAAMotionBlurScreenshot('zero.png', 0)", "Invalid Parameter", "zero.png"},
        {"return EndAAMotionBlurScreenshot('neg.tga', -3)", "Invalid Parameter", "neg.tga"},
        {"return EndAAMotionBlurScreenshot('upper.PNG', 1)", "", "upper.PNG"},
        {"return EndUpsampledScreenshot('discard.png', 1, 2)", "", "discard.png"},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(Run("BeginUpsampledScreenshot(0)"), "");
        // Adds a real sample, so that a missing file can't be explained by an empty accumulation.
        ASSERT_TRUE(g_pEngine->AddShotSample());
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
        EXPECT_EQ(g_pEngine->m_pShotBuffer, nullptr) << c.szCall;
        EXPECT_FALSE(Exists(c.szFile)) << c.szCall;
        EXPECT_FALSE(g_pEngine->AddShotSample()) << "no accumulation after " << c.szCall;
    }
    EXPECT_EQ(Run("return EndAAMotionBlurScreenshot('none.png', 4)"), "") << "nothing to write";
    EXPECT_EQ(Run("BeginAAMotionBlurMovie(1) EndAAMotionBlurMovie()"), "");
    // Checks that the calls so far raised no script error, before the next one does so on purpose
    // by leaving out the count.
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(Run("return EndAAMotionBlurScreenshot('x.png')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

// The render thread adds a sample every frame while the game thread ends the accumulation:
// both sides take the buffer's lock; once a frame finds no buffer, no later frame finds one.
TEST_F(ScreenshotTest, AccumulationThreadsEndWhileSampling)
{
    MakeBackbuffer(32, 16, &Smooth);
    BeginShotAccumulation();
    ASSERT_NE(g_pEngine->m_pShotBuffer, nullptr);
    std::mutex lock;
    std::condition_variable cv;
    int32_t nAdded = 0;
    // Needs no lock: the render thread alone writes it, and the test reads it after the join.
    std::vector<bool> aAdded; // the render thread's own record
    std::thread render([&] {
        for (int32_t nFrame = 0; nFrame < 200; ++nFrame)
        {
            const bool bAdded = g_pEngine->AddShotSample();
            aAdded.push_back(bAdded);
            // Guards the counter for the waiting test thread. It is taken after the sample was
            // added, so it is never held while the engine takes its own lock.
            std::lock_guard<std::mutex> g(lock);
            nAdded += bAdded;
            cv.notify_all();
        }
    });
    {
        std::unique_lock<std::mutex> g(lock);
        // Waits until at least five samples are in, so the accumulation ends after sampling has
        // really begun.
        cv.wait(g, [&] { return nAdded >= 5; });
    }
    DiscardShotAccumulation();
    render.join();
    EXPECT_EQ(g_pEngine->m_pShotBuffer, nullptr);
    // If the thread finished its 200 frames before the discard, there is no miss: the search
    // returns the end, the distance is 200, and both checks still hold.
    const auto itFirstMiss = std::find(aAdded.begin(), aAdded.end(), false);
    EXPECT_GE(itFirstMiss - aAdded.begin(), 5);
    EXPECT_EQ(std::find(itFirstMiss, aAdded.end(), true), aAdded.end()) << "a sample after the end";
    EXPECT_FALSE(g_pEngine->AddShotSample());
}

TEST_F(ScreenshotTest, ScriptsAskForAShotAndWaitForIt)
{
    MakeBackbuffer(20, 10, &Sawtooth);
    // The renderer is global, so the one found here is put back at the end of the test.
    Kesh::IRenderer* pBefore = Kesh::GetRenderer();
    // Switches the mode with no renderer set and installs one afterwards. A failed ASSERT inside
    // leaves the lambda, not the test.
    auto setMode = [&](const char* szMode) {
        Kesh::SetRenderer(nullptr); // the change itself, without the renderer's flush
        ASSERT_TRUE(Kesh::SetRenderMode(szMode));
        Kesh::ApplyRenderModeChange();
        InstallRenderer();
    };
    lua_register(L, "WriteScreenshot", &Kesh::l_WriteScreenshot);
    lua_register(L, "ScreenshotWritten", &Kesh::l_ScreenshotWritten);
    Kesh::Vars::vell_InterfaceInScreenshot.Set(0);
    setMode("movie");
    // In movie mode the request is refused with false, not with a script error.
    EXPECT_EQ(Run("return WriteScreenshot('movie.tga')"), "false");
    setMode("scene");
    const struct
    {
        // Too few or too many arguments, none or seven here, give false without a report. An
        // accepted count with missing or wrongly typed values gives nil and one script error.
        const char* szCall;
        const char* szResult;
        size_t nReports;
    } cases[] = {
        {"return WriteScreenshot()", "false", 0},
        {"return WriteScreenshot('a.tga', 1, 2, nil, 4, true, 7)", "false", 0},
        {"return WriteScreenshot('a.tga', 5)", "nil", 1},
        {"return WriteScreenshot('a.tga', 5, 6, box(0, 0, 1, 1), 'q')", "nil", 1},
        {"return ScreenshotWritten()", "true,false", 0},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(Run(c.szCall), c.szResult) << c.szCall;
        EXPECT_EQ(TakeLuaErrors().size(), c.nReports) << c.szCall;
    }
    EXPECT_EQ(Run("return WriteScreenshot('script.tga', 0, 0, box(5, 2, 15, 8), 90, true)"), "true");
    // The first value turns true when no shot is outstanding. It stays false from the request
    // until the frame has written the file.
    EXPECT_EQ(Run("return ScreenshotWritten()"), "false,false");
    g_pEngine->WriteDueScreenshot(false, 0, 0);
    EXPECT_EQ(Run("return ScreenshotWritten()"), "true,false");
    Tga t;
    ASSERT_TRUE(ReadTga(File("script.tga"), t));
    EXPECT_EQ(t.w, 10);
    EXPECT_EQ(t.h, 6);
    EXPECT_EQ(t.nBits, 32);
    EXPECT_EQ(t.At(0, 0), Sawtooth(5, 2));

    // The script waits for the file, not for the request: still unfinished while it is written.
    static bool s_bIdleWhileWriting;
    // Static so that the lambda below can use it without a capture, which a conversion to a plain
    // function pointer requires. It starts as true, so the later check fails if the writer is
    // never called.
    s_bIdleWhileWriting = true;
    // Replaces the writers from SetUp with one that writes no file and notes whether the engine
    // counts as idle during the call; TearDown removes it again.
    SetShotWriters([](const ShotRequest&) { s_bIdleWhileWriting = IsScreenshotIdle(); }, nullptr);
    EXPECT_EQ(Run("return WriteScreenshot('late.png')"), "true");
    g_pEngine->WriteDueScreenshot(false, 0, 0);
    EXPECT_FALSE(s_bIdleWhileWriting);
    EXPECT_EQ(Run("return ScreenshotWritten()"), "true,false");

    setMode("st ui");
    Kesh::SetRenderer(pBefore);
}
