// Cursors from image files: decoding, hot spots from companion files, refusal of bad files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "Kesh/input/fakeWindowSystem.h"
#include "Kesh/input/inCursor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/cursorImageFiles.h"
#include "assets/vaCursorImage.h"

namespace {

using namespace cursor_test;
using kesh_test::FakeCursor;

// Builds small image files in memory, writes them below a temporary root and loads them as cursors
// through Vell::LoadCursorFromImageFile. The CursorFiles fixture installs that root and a fake
// window system, so a loaded cursor can be read back as a FakeCursor with its size, pixels and hot
// spot. TGA and DDS cursors look for a companion file that marks the hot spot, while the PNG and
// JPEG ones are measured on their own pixels. The last test goes through Tamb's cursor cache
// instead of calling the loader directly.
std::vector<uint8_t> WritePng(int32_t w, int32_t h, const std::vector<uint32_t>& px)
{
    std::vector<uint8_t> rgba;
    // Pixels are 0xAARRGGBB words while the PNG writer wants the bytes R, G, B, A: 0x80FF0000
    // becomes FF 00 00 80.
    for (uint32_t p : px)
        rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int n) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// googletest builds a new fixture for each test, so each starts with its own directory and with no
// cursors recorded in ws.
class CursorFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, dir.Root().c_str());
        FS::SetRoot(fs);
        Plat::SetWindowSystem(&ws);
        ::mkdir((dir / "UI").c_str(), 0755);
    }
    void TearDown() override
    {
        // The cursor state is reset while the fake window system is still installed; only then are
        // the two globals cleared, before the members they refer to are destroyed.
        Tamb::ResetCursorState();
        Plat::SetWindowSystem(nullptr);
        FS::SetRoot(nullptr);
    }
    void Write(const char* szName, const std::vector<uint8_t>& bytes) { fstest::WriteFileBytes(dir / szName, bytes); }
    const FakeCursor* Load(const char* szPath)
    {
        // The cast holds because SetUp installed the fake window system, whose cursors are
        // FakeCursor objects. A null result stays null.
        return static_cast<const FakeCursor*>(Vell::LoadCursorFromImageFile(szPath));
    }

    fstest::TempDir dir;
    kesh_test::FakeWindowSystem ws;
};

TEST_F(CursorFiles, TgaWithItsHotSpotCompanion)
{
    Write("UI/arrow.tga", MakeTga(8, 8, CursorPixels()));
    Write("UI/arrow.hotspot", MakeTga(8, 8, HotSpotPixels()));
    const FakeCursor* c = Load("UI/arrow.tga");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nWidth, 8);
    EXPECT_EQ(c->nHeight, 8);
    EXPECT_EQ(c->nHotX, 3);
    EXPECT_EQ(c->nHotY, 4);
    EXPECT_EQ(c->aPixels, CursorPixels());
}

TEST_F(CursorFiles, HotSpotCases)
{
    // A missing, all black or unreadable companion leaves the hot spot at 0, 0 and the cursor
    // still loads; only the main image can make loading fail.
    struct Case
    {
        const char* szName;
        bool bCompanion;
        std::vector<uint8_t> companion;
        int32_t nX, nY;
    };
    std::vector<uint32_t> allBlack(64, 0xFF000000u), oneDot(64, 0);
    // Index 7 * 8 + 6 is x 6, y 7, the hot spot expected for d.TGA. The faintest colour counts
    // even at alpha 0, while opaque black does not.
    oneDot[7 * 8 + 6] = 0x00000001u; // only blue, no alpha
    const Case cases[] = {
        {"a.tga", false, {}, 0, 0},
        {"b.tga", true, MakeTga(8, 8, allBlack), 0, 0},
        {"c.tga", true, {1, 2, 3}, 0, 0},
        {"d.TGA", true, MakeTga(8, 8, oneDot), 6, 7},
        {"e.dds", true, MakeDds(8, 8, HotSpotPixels()), 3, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string sPath = std::string("UI/") + c.szName;
        if (sPath.ends_with("dds"))
            Write(sPath.c_str(), MakeDds(8, 8, CursorPixels()));
        else
            Write(sPath.c_str(), MakeTga(8, 8, CursorPixels()));
        // Cuts the dot and three letters that each name here ends with, so UI/d.TGA gets
        // UI/d.hotspot.
        if (c.bCompanion)
            Write((sPath.substr(0, sPath.size() - 4) + ".hotspot").c_str(), c.companion);
        const FakeCursor* cur = Load(sPath.c_str());
        ASSERT_NE(cur, nullptr);
        EXPECT_EQ(cur->nHotX, c.nX);
        EXPECT_EQ(cur->nHotY, c.nY);
    }
}

TEST_F(CursorFiles, OtherFormatsAreTheirOwnCompanion)
{
    std::vector<uint32_t> px(16, 0xFF000000u);
    // Two pixels that are not black, at (3, 1) and (1, 3), average to the hot spot (2, 2). The
    // 0x80 alpha of the second gives it no smaller weight.
    px[1 * 4 + 3] = 0xFF808080u;
    px[3 * 4 + 1] = 0x80FF0000u;
    Write("UI/p.png", WritePng(4, 4, px));
    const FakeCursor* c = Load("UI/p.png");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->aPixels, px);
    EXPECT_EQ(c->nHotX, 2);
    EXPECT_EQ(c->nHotY, 2);
}

TEST_F(CursorFiles, JpegFilesAreOpaque)
{
    std::vector<uint32_t> px(16 * 8, 0xFF203040u);
    std::vector<uint8_t> rgb;
    for (uint32_t p : px)
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    std::vector<uint8_t> jpg;
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int n) {
            // The JPEG writer hands over its output in many pieces, so each call must append.
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
        },
        &jpg, 16, 8, 3, rgb.data(), 95);
    Write("UI/j.jpg", jpg);
    const kesh_test::FakeCursor* c = Load("UI/j.jpg");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nWidth, 16);
    EXPECT_EQ(c->nHeight, 8);
    for (uint32_t p : c->aPixels)
    {
        EXPECT_EQ(p >> 24, 0xFFu);
        // JPEG is lossy, so the channels are compared within 3 steps, but alpha must be exactly
        // 0xFF.
        EXPECT_NEAR(int((p >> 16) & 0xFF), 0x20, 3);
        EXPECT_NEAR(int(p & 0xFF), 0x40, 3);
    }
    // A flat colour has no non-black pixel to spare: its own average is the middle.
    EXPECT_EQ(c->nHotX, 7);
    // The columns 0 to 15 average 7.5 and the rows 0 to 7 average 3.5; both are cut down to whole
    // pixels.
    EXPECT_EQ(c->nHotY, 3);
    // Only the start of a file: no image.
    jpg.resize(20);
    Write("UI/k.jpg", jpg);
    EXPECT_EQ(Load("UI/k.jpg"), nullptr);
}

TEST_F(CursorFiles, DdsMasksAreHonoured)
{
    // R and B swapped, and a 2-bit alpha.
    const std::vector<uint32_t> src = {0x400000FF, 0x00FF0000, 0xC000FF00, 0x80123456};
    Write("UI/m.dds", MakeDds(2, 2, src, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xC0000000));
    const FakeCursor* c = Load("UI/m.dds");
    ASSERT_NE(c, nullptr);
    // The 2-bit alpha is spread over 0 to 255 in steps of 0x55, so 1 gives 0x55 and 2 gives 0xAA.
    // In 0x80123456 the low byte 0x56 is red and 0x12 is blue, hence 0xAA563412.
    EXPECT_EQ(c->aPixels, (std::vector<uint32_t>{0x55FF0000, 0x000000FF, 0xFF00FF00, 0xAA563412}));
}

TEST_F(CursorFiles, BadFilesGiveNoCursor)
{
    std::vector<uint8_t> dxt1 = MakeDds(4, 4, {});
    // Turns a plain DDS into a block-compressed one: offset 80 holds the pixel format flags, where
    // 0x4 says that the four-character code at offset 84 applies.
    PutLE32(dxt1, 80, 0x4);
    dxt1[84] = 'D', dxt1[85] = 'X', dxt1[86] = 'T', dxt1[87] = '1';
    // One pixel fewer than the 64 that the header's 8 x 8 promises.
    std::vector<uint8_t> shortDds = MakeDds(8, 8, std::vector<uint32_t>(63));
    // The pixel data is complete for 2000 x 1, so it is the width that gets the file refused.
    std::vector<uint8_t> huge = MakeTga(2000, 1, std::vector<uint32_t>(2000, 0xFFFFFFFF));
    std::vector<uint8_t> hugeDds = MakeDds(2000, 1, std::vector<uint32_t>(2000));
    std::vector<uint8_t> cutTga = MakeTga(8, 8, CursorPixels());
    cutTga.resize(16); // inside the header
    std::vector<uint8_t> badPng = WritePng(4, 4, std::vector<uint32_t>(16));
    badPng.resize(badPng.size() / 2);
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"UI/empty.tga", {}},       {"UI/dxt1.dds", dxt1},   {"UI/short.dds", shortDds},
        {"UI/huge.tga", huge},      {"UI/hugeb.dds", hugeDds}, {"UI/cut.tga", cutTga},
        {"UI/bad.png", badPng},     {"UI/text.tga", {'h', 'e', 'l', 'l', 'o'}},
    };
    for (const auto& [szName, bytes] : files)
    {
        Write(szName, bytes);
        EXPECT_EQ(Load(szName), nullptr) << szName;
    }
    EXPECT_EQ(Load("UI/missing.tga"), nullptr);
    EXPECT_EQ(Load(nullptr), nullptr);
    // Refusal has to come before the window system is asked for a cursor, so none may be left
    // behind by a failed load.
    EXPECT_TRUE(ws.cursors.empty());
}

TEST_F(CursorFiles, HotSpotPaths)
{
    EXPECT_EQ(Vell::HotSpotPath("UI/a.tga"), "UI/a.hotspot");
    EXPECT_EQ(Vell::HotSpotPath("UI/a.DDS"), "UI/a.hotspot");
    // Only the last extension counts, whatever its case, and it needs its dot; other paths come
    // back unchanged and so name the image itself.
    EXPECT_EQ(Vell::HotSpotPath("UI/a.tga.png"), "UI/a.tga.png");
    EXPECT_EQ(Vell::HotSpotPath("tga"), "tga");
    EXPECT_EQ(Vell::HotSpotPath(".tga"), ".hotspot");
}

TEST_F(CursorFiles, TheCacheReadsEachFileOnce)
{
    Write("UI/arrow.tga", MakeTga(8, 8, CursorPixels()));
    Write("UI/arrow.hotspot", MakeTga(8, 8, HotSpotPixels()));
    Tamb::SetCursorFileLoader(&Vell::LoadCursorFromImageFile);
    Tamb::CursorCache* pCache = Tamb::InitCursors(); // the default file is missing here
    Tamb::SetCursorFromFile(pCache, "UI/arrow.tga");
    const size_t nMade = ws.cursors.size();
    EXPECT_EQ(nMade, 2u); // the blank cursor and the arrow
    // With the file gone, the second request must get by without making another cursor.
    std::remove((dir / "UI/arrow.tga").c_str());
    Tamb::SetCursorFromFile(pCache, "UI/arrow.tga");
    EXPECT_EQ(ws.cursors.size(), nMade);
}

} // namespace
