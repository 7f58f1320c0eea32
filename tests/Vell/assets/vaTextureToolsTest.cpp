// The texture tools on image files in memory: flat colours, the box of visible pixels, and the
// outlines of particle sheet frames; then the script functions over them.
#include <gtest/gtest.h>

#include <squish.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/luaStateFixture.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsTranslate.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureTools.h"
#include "Vell/script/luaTextureTools.h"
#include "lua/lua.h"
#include "tests/Vell/assets/imageFiles.h"

namespace {

using image_test::TgaHeader;

// BGRA pixels, top row first.
struct Image
{
    // Both sizes are signed, and px is declared last because its length is computed from the
    // constructor arguments while the fill loop reads w and h.
    int32_t w, h;
    std::vector<uint8_t> px;
    Image(int32_t nw, int32_t nh, uint32_t uBgra = 0) : w(nw), h(nh), px(size_t(nw) * nh * 4)
    {
        for (int32_t i = 0; i < w * h; ++i)
            Set(i % w, i / w, uBgra);
    }
    // 0xAARRGGBB
    void Set(int32_t x, int32_t y, uint32_t c)
    {
        // There is no bounds check, so x and y must lie inside the image. The low byte goes first:
        // 0x80FFFF00 is stored as 00 FF FF 80, which is blue, green, red, alpha.
        uint8_t* p = &px[size_t(y * w + x) * 4];
        p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16), p[3] = uint8_t(c >> 24);
    }
    std::vector<uint8_t> Tga() const
    {
        // Uncompressed true colour at 32 bits, with the descriptor declaring 8 alpha bits and a
        // top-left origin. That is why px can be appended as it stands, with no row flip.
        std::vector<uint8_t> v = TgaHeader(2, uint16_t(w), uint16_t(h), 32, 0x28);
        v.insert(v.end(), px.begin(), px.end());
        return v;
    }
};

// Files served by a resource file system as the root for the test's life.
class ToolFiles
{
public:
    // Ownership runs in a chain: the module points at m_Entries, whose entries point at the names
    // and bytes in m_Files. None of the three may change after construction, or the file system
    // would read stale pointers.
    explicit ToolFiles(std::vector<std::pair<std::string, std::vector<uint8_t>>> files) : m_Files(std::move(files))
    {
        for (const auto& [name, bytes] : m_Files)
            m_Entries.push_back({name.c_str(), bytes.data(), bytes.size()});
        // Taken only after the last push_back, since growing the vector can move its storage.
        m_Module = {"tools", m_Entries.data(), m_Entries.size(), nullptr};
        // The previous root has to be saved before SetRoot replaces it, because the destructor
        // puts it back.
        FS::GetRoot(m_Old);
        Tamb::FileSystemPtr fs;
        Tamb::CreateResourceFS(fs, &m_Module);
        FS::SetRoot(fs);
    }
    // The body runs before the members are destroyed, so the old root is back in place while the
    // served bytes still exist.
    ~ToolFiles() { FS::SetRoot(m_Old); }

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_Files;
    std::vector<Tamb::TResourceEntry> m_Entries;
    Tamb::TResourceModule m_Module{};
    Tamb::FileSystemPtr m_Old;
};

// The second corner is exclusive: a single pixel at (1, 2) is the box (1, 2)-(2, 3).
Tamb::Box MakeBox(int x0, int y0, int x1, int y1)
{
    return Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(x1, y1));
}

TEST(TextureTools, TypesAndBoxesOfFiles)
{
    Image white(4, 4, 0x00FFFFFF), oneBlack(4, 4, 0xFFFFFFFF), grey(3, 2, 0x10808080), dot(4, 4, 0x00FFFFFF);
    oneBlack.Set(2, 3, 0xFF000000);
    grey.Set(1, 1, 0xFF808080); // alpha differs only
    dot.Set(1, 2, 0x80FFFFFF);
    ToolFiles files({{"white.tga", white.Tga()}, {"black.tga", oneBlack.Tga()}, {"grey.tga", grey.Tga()},
                     {"dot.tga", dot.Tga()}, {"junk.tga", {1, 2, 3}}});
    // A file that can't be found and one that can't be parsed both give 0, so callers can't tell
    // them apart.
    EXPECT_EQ(Vell::GetTextureType("missing.tga"), 0);
    EXPECT_EQ(Vell::GetTextureType("junk.tga"), 0);
    // White throughout gives 3, another single colour gives 2 and mixed colours give 1. Alpha
    // plays no part: white.tga is fully transparent and still counts as white.
    EXPECT_EQ(Vell::GetTextureType("white.tga"), 3);
    EXPECT_EQ(Vell::GetTextureType("black.tga"), 1);
    EXPECT_EQ(Vell::GetTextureType("grey.tga"), 2);

    EXPECT_EQ(Vell::GetTextureBoundingBox("missing.tga", 0), MakeBox(0, 0, -1, -1));
    EXPECT_EQ(Vell::GetTextureBoundingBox("dot.tga", 0), MakeBox(1, 2, 2, 3));
    // The comparison is strict, so the pixel with alpha 0x80 is not visible at threshold 0x80. An
    // image that loads but shows nothing gives this box, not the -1 box of a missing file.
    EXPECT_EQ(Vell::GetTextureBoundingBox("dot.tga", 0x80), MakeBox(4, 4, 5, 4)); // none above the threshold
    EXPECT_EQ(Vell::GetTextureBoundingBox("black.tga", 254), MakeBox(0, 0, 4, 4));
}

TEST(TextureTools, BlockCompressedImagesKeepTheirAlpha)
{
    // 8 x 4 DXT5: the left block transparent, the right one opaque.
    Image img(8, 4, 0x00FF0000);
    // The colour and alpha edge falls exactly on the 4-pixel block border, so each block is
    // uniform and compression can't blur the expected box.
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x)
            img.Set(x, y, 0xFF00FF00);
    std::vector<uint8_t> rgba(img.px.size());
    // squish takes RGBA while Image holds BGRA, so red and blue swap places.
    for (size_t i = 0; i < rgba.size(); i += 4)
        rgba[i] = img.px[i + 2], rgba[i + 1] = img.px[i + 1], rgba[i + 2] = img.px[i], rgba[i + 3] = img.px[i + 3];
    image_test::DdsSpec spec;
    // DXT5 uses 16 bytes for each 4 x 4 block, and 8 x 4 pixels make two blocks, hence 32.
    spec.w = 8, spec.h = 4, spec.uFourCC = image_test::FourCC("DXT5"), spec.nPayload = 32;
    std::vector<uint8_t> dds = image_test::MakeDds(spec);
    // The blocks start after the 4-byte magic and the 124-byte header.
    squish::CompressImage(rgba.data(), 8, 4, dds.data() + 128, squish::kDxt5);
    ToolFiles files({{"sheet.dds", dds}});
    EXPECT_EQ(Vell::GetTextureBoundingBox("sheet.dds", 10), MakeBox(4, 0, 8, 4));
    EXPECT_EQ(Vell::GetTextureType("sheet.dds"), 1);
}

// The four outline points of frame (c, r) sorted, and the ratio.
std::pair<std::vector<std::pair<int, int>>, float> Outline(const Image& img, int c, int nc, int r, int nr,
                                                           uint8_t uThreshold = 0)
{
    std::vector<Tamb::Point> pts;
    const float f = Vell::TrimParticleTexture(pts, img.px.data(), img.w, img.h, img.w * 4, c, nc, r, nr, uThreshold);
    std::vector<std::pair<int, int>> v;
    for (const Tamb::Point& p : pts)
    {
        EXPECT_FALSE(p.Is3D());
        v.emplace_back(p.x, p.y);
    }
    // Sorting frees the tests from the order in which the outline lists its corners.
    std::sort(v.begin(), v.end());
    return {v, f};
}

TEST(TextureTools, FrameOutlines)
{
    using P = std::vector<std::pair<int, int>>;
    Image img(8, 8, 0x00000000);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            img.Set(x, y, 0xFF000000);
    img.Set(5, 1, 0xFF000000);
    // A frame filled edge to edge keeps its own corners (the one-pixel growth is clamped).
    auto [full, fFull] = Outline(img, 0, 2, 0, 2);
    // Points are in 1/4096 of the whole image, not of the frame. Here 8 pixels make 512 units
    // each, so a 4-pixel frame ends at 2048.
    EXPECT_EQ(full, (P{{0, 0}, {0, 2048}, {2048, 0}, {2048, 2048}}));
    // The ratio is taken against all 64 pixels of the image and before the growth: pixel positions
    // 0 to 3 span 3 on each axis.
    EXPECT_FLOAT_EQ(fFull, 3.0f * 3.0f / 64.0f);
    // One pixel: too few rows for a polygon, the pixel's bounds grown by one.
    auto [one, fOne] = Outline(img, 1, 2, 0, 2);
    // Pixel (5, 1) covers x 5 to 6 and y 1 to 2. Grown by one that is 4 to 7 and 0 to 3, and times
    // 512 it becomes 2048 to 3584 and 0 to 1536.
    EXPECT_EQ(one, (P{{2048, 0}, {2048, 1536}, {3584, 0}, {3584, 1536}}));
    EXPECT_FLOAT_EQ(fOne, 1.0f / 64.0f);
    // Nothing visible: four copies of the frame's corner.
    auto [none, fNone] = Outline(img, 1, 2, 1, 2);
    EXPECT_EQ(none, P(4, {2048, 2048}));
    EXPECT_EQ(fNone, 0.0f);
    // The threshold decides what is visible.
    img.Set(6, 6, 0x05000000);
    EXPECT_EQ(Outline(img, 1, 2, 1, 2, 10).first, P(4, {2048, 2048}));
    EXPECT_NE(Outline(img, 1, 2, 1, 2, 0).first, P(4, {2048, 2048}));
}

TEST(TextureTools, DiamondFitsTighterThanItsRectangle)
{
    Image img(16, 16, 0);
    // The doubled coordinates centre the shape between pixels 7 and 8. Row 7 is filled from x = 1
    // to 14 and row 1 only at 7 and 8, 112 pixels in all or about 0.44 of the image.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            if (std::abs(2 * x - 15) + std::abs(2 * y - 15) <= 14)
                img.Set(x, y, 0xFF000000);
    auto [pts, f] = Outline(img, 0, 1, 0, 1);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_LT(f, 0.75f * (16.0f * 16.0f) / 256.0f);
    EXPECT_GT(f, 0.3f);
    for (const auto& [x, y] : pts)
    {
        EXPECT_GE(x, 0);
        EXPECT_LE(x, 4096);
        EXPECT_GE(y, 0);
        EXPECT_LE(y, 4096);
    }
}

// ---- the script functions

std::vector<std::string> s_Warnings;

class TextureToolScripts : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Vell::RegisterTextureToolLua(L);
        s_Warnings.clear();
        // A lambda without captures can't reach the fixture, so it writes to the file-scope
        // vector. That vector outlives each test and is therefore cleared first.
        m_pOldSink = Vell::SetTextureToolWarningSink([](const char* sz) { s_Warnings.emplace_back(sz); });
    }
    void TearDown() override
    {
        Vell::SetTextureToolWarningSink(m_pOldSink);
        LuaStateTest::TearDown();
    }
    Vell::WarningSink m_pOldSink = nullptr;
};

TEST_F(TextureToolScripts, BoxesAndSheetsFromScripts)
{
    Image big(64, 32, 0x00FFFFFF);
    big.Set(10, 20, 0xFFFFFFFF);
    // A 4 x 2 sheet of 8 x 8 cells where only the first cell of the second row holds pixels.
    Image sheet(32, 16, 0);
    for (int y = 8; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            sheet.Set(x, y, 0xFF000000);
    // The two functions look in different places: the bounding box opens the name as given, while
    // the trim finds 'sheet.tga' under svnAssets/Source/.
    ToolFiles files({{"big.tga", big.Tga()}, {"svnAssets/Source/sheet.tga", sheet.Tga()},
                     {"svnAssets/Source/big.tga", big.Tga()}});
    EXPECT_EQ(Run("local b = GetTextureBoundingBox('big.tga', 0)\n"
                  "return b:minx(), b:miny(), b:maxx(), b:maxy()"),
              "10,20,11,21");
    EXPECT_EQ(Run("local b = GetTextureBoundingBox('missing.tga')\n"
                  "return b:minx(), b:miny(), b:maxx(), b:maxy()"),
              "0,0,-1,-1");
    // Frames are numbered from 1, row by row, so the filled cell in column 0 of row 1 is 1 * 4 + 0
    // + 1 = 5. Empty cells keep their entry as four equal points, so indices stay aligned with the
    // sheet. One pixel is 4096 / 32 = 128 units.
    EXPECT_EQ(Run("local t = TrimParticleTexture('sheet.tga', 10, 4, 2)\n"
                  "local keys = 0\n"
                  "for k in pairs(t) do keys = keys + 1 end\n"
                  "local function flat(o) return o[1] == o[2] and o[2] == o[3] and o[3] == o[4] end\n"
                  "return keys, #t, #t[5], flat(t[1]), flat(t[5]), flat(t[8]), t[5][1]:x() >= 128")
                  ,
              "8,8,4,true,false,true,true");
    // A missing file returns no values at all, not nil, and raises no Lua error.
    EXPECT_EQ(Run("return select('#', TrimParticleTexture('missing.tga', 10, 4, 2))"), "0");
    EXPECT_EQ(Run("return GetTextureType('big.tga'), GetTextureType('nothing.tga')"), "3,0");
    EXPECT_TRUE(TakeLuaErrors().empty());
    // The sheet's layout is required, and must fit the image.
    EXPECT_EQ(Run("return TrimParticleTexture('sheet.tga', 10, 4)"), "nil");
    EXPECT_EQ(Run("return TrimParticleTexture('sheet.tga', 10, 0, 2)"), "nil");
    // 33 columns don't fit in 32 pixels, as a cell would be narrower than one pixel.
    EXPECT_EQ(Run("return TrimParticleTexture('sheet.tga', 10, 33, 1)"), "nil");
    EXPECT_EQ(Run("return GetTextureBoundingBox('big.tga', 'x')"), "nil");
    EXPECT_EQ(TakeLuaErrors().size(), 4u);
    // No texture table here: the records of -1.
    EXPECT_EQ(Run("return GetTextureFormat(-1), GetTextureSize(-1)"), "??,0,0");
    EXPECT_EQ(Run("return GetTextureId('Textures/'), GetTextureId('')"), "-1,-1");
    // Exactly one argument is accepted, so none and two each log an error.
    EXPECT_EQ(Run("return GetTextureFormat(), GetTextureFormat(1, 2)"), "nil,nil");
    EXPECT_EQ(TakeLuaErrors().size(), 2u);
    // Bad arguments are reported as Lua errors and never reach the sink. The seven empty cells of
    // the sheet raise no area warning either.
    EXPECT_TRUE(s_Warnings.empty());
}

TEST_F(TextureToolScripts, WarningsOncePerCallAndTheEdgeFitOnlyBelowThreshold10)
{
    // Alpha 5 all over with an opaque 2 x 2 heart: at threshold 0 the outline is the whole
    // frame, at 10 the heart alone.
    Image soft(8, 8, 0x05000000);
    for (int y = 3; y < 5; ++y)
        for (int x = 3; x < 5; ++x)
            soft.Set(x, y, 0xFF000000);
    Image speck(64, 32, 0);
    // One pixel in each 32-pixel-wide cell. Each outline has a ratio of 1 / (64 * 32) = 0.049 %,
    // the figure quoted in the warning.
    speck.Set(3, 3, 0xFF000000);
    speck.Set(40, 3, 0xFF000000);
    ToolFiles files({{"svnAssets/Source/soft.tga", soft.Tga()}, {"svnAssets/Source/speck.tga", speck.Tga()}});
    EXPECT_EQ(Run("return #TrimParticleTexture('soft.tga', 0, 1, 1)"), "1");
    ASSERT_EQ(s_Warnings.size(), 1u);
    // rfind from position 0 tests for a prefix, which leaves the rest of the message free to
    // change. The text carries the name the script passed, without the folder.
    EXPECT_EQ(s_Warnings[0].rfind("WARNING: Particle diffuse texture (soft.tga) contains ", 0), 0u) << s_Warnings[0];
    s_Warnings.clear();
    EXPECT_EQ(Run("return #TrimParticleTexture('soft.tga', 10, 1, 1)"), "1");
    EXPECT_TRUE(s_Warnings.empty());
    // Two cells each below 0.1 %: one warning.
    EXPECT_EQ(Run("return #TrimParticleTexture('speck.tga', 50, 2, 1)"), "2");
    ASSERT_EQ(s_Warnings.size(), 1u);
    EXPECT_EQ(s_Warnings[0],
              "WARNING: Particle outline area too small (0.049 %) for texture \"speck.tga\" with alpha threshold 50.");
}

} // namespace
