// Cursors from image files: pixels of every plain format, hotspots from companion images, and
// files that give no cursor.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include <stb/stb_image_write.h>

#include "Kesh/input/fakeWindowSystem.h"
#include "Kesh/input/inCursor.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Tamb/image/imgTga.h"
#include "Vell/assets/cursorImageFiles.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaImage.h"

namespace {

using namespace cursor_test;
using kesh_test::FakeCursor;

// Writes small image files into a temporary folder, loads them as cursors through the engine's
// file system, and compares the pixels and hotspots that reach a fake window system. The fixture
// installs that file system and window system before each test and removes them afterwards. Pixels
// are 32-bit values with alpha in the top byte, then red, green and blue, and the encoders here
// turn them into file bytes.
std::vector<uint8_t> Png(int32_t w, int32_t h, const std::vector<uint32_t>& px)
{
    std::vector<uint8_t> rgba;
    // PNG wants the bytes in the order red, green, blue, alpha: 0x80FF0000 becomes FF 00 00 80.
    for (uint32_t p : px)
        rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24)});
    std::vector<uint8_t> out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int n) {
            // The writer is a C interface, so the lambda captures nothing and gets the vector
            // through the context pointer. It appends, so output delivered in several pieces still
            // joins up.
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            v->insert(v->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
        },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// The engine's writer: 24 bits from the first three bytes of 32-bit pixels.
std::vector<uint8_t> Tga24(int32_t w, int32_t h, const std::vector<uint32_t>& px)
{
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    // The encoder returns null on success.
    EXPECT_EQ(Tamb::EncodeTga(b, px.data(), w, h, w * 4, 32, false), nullptr);
    const uint8_t* p = static_cast<const uint8_t*>(b->GetData());
    return std::vector<uint8_t>(p, p + b->GetSize());
}

// Shared setup for the cursor tests. The file system and window system are global, so each test
// must put them back to null, or the next one would see a folder and a window system that no
// longer exist.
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
        // The cursor state goes first, while the window system and file system it was used with
        // are still set.
        Tamb::ResetCursorState();
        Plat::SetWindowSystem(nullptr);
        FS::SetRoot(nullptr);
    }
    void Write(const std::string& sName, const std::vector<uint8_t>& bytes) { fstest::WriteFileBytes(dir / sName, bytes); }
    // The cast holds only while the fake window system from SetUp is the one installed.
    const FakeCursor* Load(const char* szPath) { return static_cast<const FakeCursor*>(Vell::LoadCursorFromImageFile(szPath)); }

    fstest::TempDir dir;
    // GoogleTest builds a new fixture for each test, so the cursors recorded here are those of one
    // test alone.
    kesh_test::FakeWindowSystem ws;
};

TEST_F(CursorFiles, TgaWithItsHotspotCompanion)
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

TEST_F(CursorFiles, Hotspots)
{
    struct Case
    {
        const char* szName;
        std::vector<uint8_t> companion; // empty: none
        int32_t nX, nY;
    };
    std::vector<uint32_t> allBlack(64, 0xFF000000u), oneDot(64, 0);
    // Index 7 * 8 + 6 is the pixel at x = 6, y = 7. One bit of colour is enough to mark a hotspot,
    // while opaque black in allBlack marks none: colour counts, alpha does not.
    oneDot[7 * 8 + 6] = 0x00000001u; // only blue, no alpha
    // A 24-bit companion of 2 x 2 with one lit pixel: its pixels are three bytes, not four.
    const std::vector<uint8_t> small24 = Tga24(2, 2, {0, 0, 0, 0x00FFFFFF});
    const std::vector<uint8_t> dxt1 = image_test::MakeDds({.uFourCC = image_test::FourCC("DXT1"), .nPayload = 8});
    const Case cases[] = {
        {"a.tga", {}, 0, 0},
        {"b.tga", MakeTga(8, 8, allBlack), 0, 0},
        {"c.tga", {1, 2, 3}, 0, 0},
        {"d.tga", MakeTga(8, 8, oneDot), 6, 7},
        {"e.dds", MakeDds(8, 8, HotSpotPixels()), 3, 4},
        {"f.tga", small24, 1, 1},
        {"g.tga", dxt1, 0, 0}, // block pixels give no hotspot
        {"h.dds", MakeTga(2000, 1, std::vector<uint32_t>(2000, 0xFFFFFFFF)), 0, 0}, // larger than a cursor
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string sPath = std::string("UI/") + c.szName;
        Write(sPath, sPath.ends_with("dds") ? MakeDds(8, 8, CursorPixels()) : MakeTga(8, 8, CursorPixels()));
        // Both extensions are four characters with the dot, so "UI/a.tga" becomes "UI/a.hotspot".
        if (!c.companion.empty())
            Write(sPath.substr(0, sPath.size() - 4) + ".hotspot", c.companion);
        const FakeCursor* cur = Load(sPath.c_str());
        // A damaged or unusable companion costs only the hotspot, which falls back to (0, 0). The
        // cursor itself must still load.
        ASSERT_NE(cur, nullptr);
        EXPECT_EQ(cur->nHotX, c.nX);
        EXPECT_EQ(cur->nHotY, c.nY);
        // Starting from -1 shows that the call writes both outputs even when it finds no hotspot.
        int32_t x = -1, y = -1;
        Vell::ReadCursorHotspot(sPath.c_str(), x, y);
        EXPECT_EQ(x, c.nX);
        EXPECT_EQ(y, c.nY);
    }
}

TEST_F(CursorFiles, OtherPathsAreTheirOwnCompanion)
{
    std::vector<uint32_t> px(16, 0xFF000000u);
    // The lit pixels are at (3, 1) and (1, 3), and the hotspot is their mean: (3 + 1) / 2 = 2 both
    // ways.
    px[1 * 4 + 3] = 0xFF808080u;
    px[3 * 4 + 1] = 0x80FF0000u;
    Write("UI/p.png", Png(4, 4, px));
    Write("UI/q.TGA", MakeTga(4, 4, px)); // only the lower-case extensions name a companion
    // An all-zero companion would give (0, 0), so the expected (2, 2) shows that the image itself
    // was read instead.
    Write("UI/q.hotspot", MakeTga(4, 4, std::vector<uint32_t>(16, 0)));
    for (const char* szPath : {"UI/p.png", "UI/q.TGA"})
    {
        const FakeCursor* c = Load(szPath);
        ASSERT_NE(c, nullptr) << szPath;
        EXPECT_EQ(c->aPixels, px);
        EXPECT_EQ(c->nHotX, 2);
        EXPECT_EQ(c->nHotY, 2);
    }
    int32_t x = 5, y = 5;
    Vell::ReadCursorHotspot(".tga", x, y); // four characters: none
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(CursorFiles, PlainFormatsBecomeCursorPixels)
{
    struct Case
    {
        const char* szName;
        std::vector<uint8_t> file;
        std::vector<uint32_t> px;
    };
    // The alphas differ, and the last colour has three different channels, so swapped channels or
    // a lost alpha show up.
    const std::vector<uint32_t> src = {0x400000FF, 0x00FF0000, 0xC000FF00, 0x80123456};
    std::vector<uint8_t> grey = image_test::TgaHeader(3, 2, 1, 8, 0x20);
    grey.insert(grey.end(), {0x10, 0xF0});
    // With red in the low byte, 0x80123456 reads as red 56, green 34, blue 12 and becomes
    // 0x80563412. Formats without alpha come out opaque, with FF on top, and a grey byte is
    // repeated in all three colours.
    const Case cases[] = {
        {"bgra.dds", MakeDds(2, 2, src), src},
        // Red in the low byte, with and without alpha.
        {"rgba.dds", MakeDds(2, 2, src, 0xFF, 0xFF00, 0xFF0000, 0xFF000000),
         {0x40FF0000, 0x000000FF, 0xC000FF00, 0x80563412}},
        {"rgbx.dds", MakeDds(2, 2, src, 0xFF, 0xFF00, 0xFF0000, 0), {0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFF563412}},
        {"rgb24.tga", Tga24(2, 2, src), {0xFF0000FF, 0xFFFF0000, 0xFF00FF00, 0xFF123456}},
        {"grey.tga", grey, {0xFF101010, 0xFFF0F0F0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string sPath = std::string("UI/") + c.szName;
        Write(sPath, c.file);
        const FakeCursor* cur = Load(sPath.c_str());
        ASSERT_NE(cur, nullptr);
        EXPECT_EQ(cur->aPixels, c.px);
    }
}

TEST_F(CursorFiles, BadFilesGiveNoCursor)
{
    // One pixel fewer than the 64 that an 8 x 8 image needs.
    std::vector<uint8_t> shortDds = MakeDds(8, 8, std::vector<uint32_t>(63));
    std::vector<uint8_t> cutTga = MakeTga(8, 8, CursorPixels());
    cutTga.resize(16); // inside the header
    std::vector<uint8_t> badPng = Png(4, 4, std::vector<uint32_t>(16));
    badPng.resize(badPng.size() / 2);
    const std::pair<const char*, std::vector<uint8_t>> files[] = {
        {"UI/empty.tga", {}},
        {"UI/dxt1.dds", image_test::MakeDds({.uFourCC = image_test::FourCC("DXT1"), .nPayload = 8})},
        {"UI/short.dds", shortDds},
        {"UI/huge.tga", MakeTga(2000, 1, std::vector<uint32_t>(2000, 0xFFFFFFFF))},
        {"UI/hugeb.dds", MakeDds(2000, 1, std::vector<uint32_t>(2000))},
        {"UI/cut.tga", cutTga},
        {"UI/bad.png", badPng},
        {"UI/text.tga", {'h', 'e', 'l', 'l', 'o'}},
        // Faces of 2 x 2 in a cube whose header says 254 rows: no cursor of the header's size.
        {"UI/cube.dds", image_test::MakeDds({.w = 2, .h = 254, .uCaps2 = 0xFE00, .nPayload = 6 * 16})},
    };
    for (const auto& [szName, bytes] : files)
    {
        Write(szName, bytes);
        EXPECT_EQ(Load(szName), nullptr) << szName;
    }
    EXPECT_EQ(Load("UI/missing.tga"), nullptr);
    EXPECT_EQ(Load(nullptr), nullptr);
    // Checks the window system as well as the return values: none of these files got as far as
    // making a cursor.
    EXPECT_TRUE(ws.cursors.empty());
}

TEST_F(CursorFiles, TheCacheReadsEachFileOnce)
{
    Write("UI/arrow.tga", MakeTga(8, 8, CursorPixels()));
    Write("UI/arrow.hotspot", MakeTga(8, 8, HotSpotPixels()));
    // The cache reaches image files through this function, so it is set before the cache is made
    // and asked for a file.
    Tamb::SetCursorFileLoader(&Vell::LoadCursorFromImageFile);
    Tamb::CursorCache* pCache = Tamb::InitCursors(); // the default file is missing here
    Tamb::SetCursorFromFile(pCache, "UI/arrow.tga");
    const size_t nMade = ws.cursors.size();
    EXPECT_EQ(nMade, 2u); // the blank cursor and the arrow
    // With the file gone, a second request has no image to read, and the number of cursors made
    // must stay as it was.
    std::remove((dir / "UI/arrow.tga").c_str());
    Tamb::SetCursorFromFile(pCache, "UI/arrow.tga");
    EXPECT_EQ(ws.cursors.size(), nMade);
}

} // namespace
