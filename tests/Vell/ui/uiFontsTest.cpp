// UI fonts and text: descriptions and ids, the two faces on the sample fonts, the cutting of
// texts into cached glyph runs with their effects, and the `UIL` text functions.
#include "uiFixture.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "Vell/ui/fontFiles.h"
#include "Vell/ui/uiFontCheck.h"
#include "Vell/ui/uiFonts.h"
#include "Vell/ui/uiText.h"
#include "lua/lua.h"
#include "testDirtyMemory.h"
#include "testPaths.h"

using namespace Vell;
using namespace Vell::UIL;
using ui_test::UIFixture;

namespace {

// A file that can't be opened gives an empty vector and no exception, which is why callers check
// the size before they use the bytes.
std::vector<uint8_t> ReadFontFile(const char* szName)
{
    std::ifstream f(std::string(kesh_test::BinaryDir()) + "/CommonAssetsData/Fonts/" + szName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Font files store their numbers with the high byte first, whatever the machine's own order.
uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A collection of whole font files: each one's table offsets moved by its place in the file.
std::vector<uint8_t> Collection(const std::vector<std::vector<uint8_t>>& fonts)
{
    // The tag, version 1.0 and the number of fonts. Only the count's low byte is filled in, which
    // does for fewer than 256 fonts.
    std::vector<uint8_t> out = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, uint8_t(fonts.size())};
    out.resize(12 + 4 * fonts.size());
    for (size_t i = 0; i < fonts.size(); ++i)
    {
        // Fonts start on multiples of four. With two fonts the header takes 12 + 2 * 4 = 20 bytes,
        // so the first needs no padding.
        while (out.size() % 4)
            out.push_back(0);
        const uint32_t uBase = uint32_t(out.size());
        for (int b = 0; b < 4; ++b)
            out[12 + 4 * i + size_t(b)] = uint8_t(uBase >> (24 - 8 * b));
        std::vector<uint8_t> f = fonts[i];
        const size_t n = size_t(f[4]) << 8 | f[5];
        for (size_t t = 0; t < n; ++t)
        {
            // The table directory starts at byte 12 with 16 bytes an entry, and the table's offset
            // is at byte 8 of an entry.
            uint8_t* r = f.data() + 12 + 16 * t + 8;
            // Inside a collection the offsets count from the start of the whole file: in a font
            // placed at 20, a table at 300 moves to 320.
            const uint32_t u = Be32(r) + uBase;
            for (int b = 0; b < 4; ++b)
                r[b] = uint8_t(u >> (24 - 8 * b));
        }
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// Widens byte by byte, so it fits only ASCII text, such as the run names built below. The cast
// keeps a byte above 127 from turning negative.
std::u16string Utf8ToWide16(const char* sz)
{
    std::u16string s;
    for (; *sz; ++sz)
        s += char16_t(static_cast<unsigned char>(*sz));
    return s;
}

// Runs the queued tasks on the calling thread until none is left. The fixture starts no CPU
// workers, so a test decides with this when its glyph runs get their pixels.
void Drain()
{
    while (Tamb::RunOneTask(0))
    {
    }
}

class UIFonts : public UIFixture
{
protected:
    void SetUp() override
    {
        UIFixture::SetUp();
        m_Regular = ReadFontFile("DejaVuSans.ttf");
        m_Bold = ReadFontFile("DejaVuSansBold.ttf");
        // Stops at a missing font file here, where the cause is plain, and not later in a text
        // comparison.
        ASSERT_GT(m_Regular.size(), 1000u);
        ASSERT_GT(m_Bold.size(), 1000u);
    }
    // Fonts, rasterizer and id cap are global and would carry over into the next test. They are
    // reset before the base class takes down the file system and the device.
    void TearDown() override
    {
        ReleaseFonts();
        SetFontRasterizerQuiet(0);
        Kesh::Vars::config_FontMaxIds.Set(1000);
        UIFixture::TearDown();
    }
    void WriteSampleFonts()
    {
        // The regular face is listed first, as in the pack.
        Write("CommonAssets/Fonts/DejaVuSans.ttf", m_Regular);
        Write("CommonAssets/Fonts/DejaVuSansBold.ttf", m_Bold);
    }
    // Takes 1 for the font layer and 0 for stb. After a switch it releases the fonts, so the
    // caller must call InitFonts again. If the rasterizer is already the wanted one, nothing
    // happens and loaded fonts stay.
    static void SetFontRasterizerQuiet(int n)
    {
        if (GetFontRasterizer() != n)
        {
            SetFontRasterizer(n ? "windows" : "stb");
            ReleaseFonts();
        }
    }
    // The pending stream's glyph runs.
    std::vector<GlyphRunRecord> Runs()
    {
        std::lock_guard<std::mutex> lock(GetStreamLock());
        std::vector<GlyphRunRecord> a;
        m_aTexts.clear();
        for (size_t o : Find(GetPendingStream(), DrawOp::GlyphRun))
        {
            // Copying the record takes only the fixed struct, while a longer text goes on behind
            // it in the payload. The texts are therefore read from the stream while the lock is
            // held.
            a.push_back(*GetPendingStream().At<GlyphRunRecord>(o));
            m_aTexts.emplace_back(GetPendingStream().At<GlyphRunRecord>(o)->szText);
        }
        return a;
    }
    // Refers to the last call of Runs, which refills the list. An index past its end throws and
    // fails the test.
    std::u16string Text(size_t i) const { return m_aTexts.at(i); }

    std::vector<std::u16string> m_aTexts;

    std::vector<uint8_t> m_Regular, m_Bold;
};

} // namespace

TEST_F(UIFonts, DescriptionsAndIds)
{
    WriteSampleFonts();
    const uint32_t uDefault = InitFonts();
    ASSERT_EQ(uDefault, 0u);
    EXPECT_EQ(GetLoadedFontCount(), 2u);
    EXPECT_EQ(GetFontId("droid, 12"), 0u);
    EXPECT_EQ(GetFontId("droid,12"), 1u) << "texts are compared byte for byte";
    // A description without a comma is refused and takes no id, so id 2 below is still unused and
    // has neither description nor face.
    EXPECT_EQ(GetFontId("droid 12"), nInvalidFontId);
    EXPECT_EQ(GetFontDescription(2), "");
    EXPECT_EQ(GetFontFace(2), nullptr);
    EXPECT_EQ(GetFontId("droid, 12"), 0u);
    EXPECT_EQ(GetFontDescription(1), "droid,12");

    // The options are found in any letter case, "boldface" counts as bold, blanks before a field
    // are dropped and an empty size field reads as 0.
    const struct
    {
        const char* szDesc;
        int32_t nSize, bold, italic, aa, noaa;
    } cases[] = {
        {"x, 10, Bold ITALIC", 10, 1, 1, 0, 0}, {"x,  7,noaa", 7, 0, 0, 0, 1}, {"x,10,aa", 10, 0, 0, 1, 0},
        {"x,,boldface", 0, 1, 0, 0, 0},         {"x, 12", 12, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        FontDesc d;
        ASSERT_TRUE(ParseFontDesc(c.szDesc, d)) << c.szDesc;
        EXPECT_EQ(d.sFamily, "x");
        EXPECT_EQ(std::vector<int32_t>({d.nSize, d.bold, d.italic, d.aa, d.noaa}),
                  std::vector<int32_t>({c.nSize, c.bold, c.italic, c.aa, c.noaa}))
            << c.szDesc;
    }
}

TEST_F(UIFonts, TableCapIsTakenAtInit)
{
    WriteSampleFonts();
    Kesh::Vars::config_FontMaxIds.Set(2);
    InitFonts();
    // The address is kept for comparison: if the table were allocated anew, it would most likely
    // move.
    const void* pTable = GetFontTableData();
    // The default description took the first of the two places, so this one fills the table.
    EXPECT_EQ(GetFontId("droid, 14"), 1u);
    EXPECT_EQ(GetFontId("droid, 16"), 0u) << "a full table answers the default id";
    // Raising the cap later must not let the tables grow (and move under the text tasks).
    Kesh::Vars::config_FontMaxIds.Set(1000);
    EXPECT_EQ(GetFontId("droid, 18"), 0u);
    EXPECT_EQ(GetFontTableData(), pTable);
    // The capacity stays at the value InitFonts saw, although the variable now says 1000.
    EXPECT_EQ(GetFontTableCapacity(), 2u);
}

TEST_F(UIFonts, RasterizerSwitchKeepsIds)
{
    WriteSampleFonts();
    InitFonts();
    // Each description stands at the index of the id it is to get. The first is the default that
    // InitFonts registers, so the loop below starts at 1.
    const char* aDescs[] = {"droid, 12", "dejavu, 20, bold", "droid, 9, noaa"};
    for (uint32_t i = 1; i < 3; ++i)
        ASSERT_EQ(GetFontId(aDescs[i]), i);
    // Covers a name in capitals, the plain name and a name that is neither rasterizer. After the
    // last one the test expects 0, so an unknown name doesn't select the font layer.
    for (const char* szName : {"WINDOWS", "stb", "gdi"})
    {
        SetFontRasterizer(szName);
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(GetFontDescription(i), aDescs[i]) << szName;
            // The faces belong to the rasterizer and are made again on each switch. A face pointer
            // fetched before must not be used after it, while the id stays good.
            ASSERT_NE(GetFontFace(i), nullptr) << szName;
        }
        EXPECT_EQ(GetFontId(aDescs[2]), 2u);
    }
    EXPECT_EQ(GetFontRasterizer(), 0);
}

TEST_F(UIFonts, CollectionRegistersEveryFont)
{
    // The only font file in this test, so both faces measured below must come out of the
    // collection.
    Write("Fonts/Both.ttf", Collection({m_Regular, m_Bold}));
    for (int n : {0, 1})
    {
        SetFontRasterizerQuiet(n);
        InitFonts();
        EXPECT_EQ(GetLoadedFontCount(), n == 0 ? 2u : 1u) << "stb lists fonts, the layer installs the file";
        // The limit 0x7FFFFFFF stands for the whole text, here and in the other measurements.
        const Tamb::Point a = GetFontFaceByDesc("dejavu, 20")->MeasureText("Wide", 0x7FFFFFFF, nullptr, nullptr);
        const Tamb::Point b = GetFontFaceByDesc("dejavu, 20, bold")->MeasureText("Wide", 0x7FFFFFFF, nullptr, nullptr);
        EXPECT_LT(a.x, b.x) << "the bold font of the collection is found, rasterizer " << n;
        ReleaseFonts();
    }
}

TEST_F(UIFonts, StbFaceChoiceAndMeasuring)
{
    WriteSampleFonts();
    InitFonts();
    // Gives only the width, which is enough to tell the faces apart: equal widths for the same
    // text and size point to the same face.
    auto W = [](const char* szDesc, const char* szText) {
        return GetFontFaceByDesc(szDesc)->MeasureText(szText, 0x7FFFFFFF, nullptr, nullptr).x;
    };
    // No italic file: the family's last entry (bold); an unknown family: element 0 (regular).
    EXPECT_EQ(W("dejavu, 24, italic", "Wide text"), W("dejavu, 24, bold", "Wide text"));
    EXPECT_EQ(W("nosuchfont, 24", "Wide text"), W("dejavu, 24", "Wide text"));
    // Gives the two equalities above their weight, since they would prove nothing if regular and
    // bold were equally wide.
    EXPECT_NE(W("dejavu, 24", "Wide text"), W("dejavu, 24, bold", "Wide text"));

    IFontFace* f = GetFontFace(GetFontId("dejavu, 40"));
    ASSERT_NE(f, nullptr);
    // 'J' reaches left of its origin: the overhang is reported and the ink shifted into the bitmap.
    int32_t nOver = 0, nInk = 0;
    const Tamb::Point j = f->MeasureTextW(u"J", 0x7FFFFFFF, &nOver, &nInk);
    EXPECT_LT(nOver, 0);
    // The bitmap has exactly the measured size, with a row length given in bytes. Ink in column 0
    // then shows that the part left of the origin was shifted in and not cut off.
    std::vector<uint32_t> px(size_t(j.x) * size_t(j.y), 0);
    f->RenderTextW(u"J", px.data(), uint32_t(j.x) * 4, j.y);
    bool bColumn0 = false;
    for (int32_t y = 0; y < j.y; ++y)
        bColumn0 |= (px[size_t(y) * size_t(j.x)] >> 24) != 0;
    EXPECT_TRUE(bColumn0);

    // A limit counts only its characters and skips the ink check.
    nInk = 7;
    // The ink value was preset to 7, so the 0 expected next proves that the call writes it even
    // when it skips the check.
    const Tamb::Point two = f->MeasureTextW(u"ab", 2, nullptr, &nInk);
    EXPECT_EQ(nInk, 0);
    // With the limit equal to the text's length the result may be narrower than the full
    // measurement, which also counts ink beyond the last advance, but not wider.
    EXPECT_LE(two.x, f->MeasureTextW(u"ab", 0x7FFFFFFF, nullptr, nullptr).x);
    EXPECT_LT(f->MeasureTextW(u"ab", 1, nullptr, nullptr).x, two.x);
}

TEST_F(UIFonts, LongTextsLikeShortOnesOnBothFaces)
{
    WriteSampleFonts();
    const std::string sLong(600, 'a');
    for (int n : {0, 1})
    {
        SetFontRasterizerQuiet(n);
        InitFonts();
        IFontFace* f = GetFontFaceByDesc("droid, 12");
        ASSERT_NE(f, nullptr);
        const int32_t w1 = f->MeasureText("a", 0x7FFFFFFF, nullptr, nullptr).x;
        const Tamb::Point p = f->MeasureText(sLong.c_str(), 0x7FFFFFFF, nullptr, nullptr);
        // Rounding may cost up to half a pixel for each character, so 600 characters may differ by
        // 300 pixels, with 2 more for the ends.
        EXPECT_NEAR(double(p.x), 600.0 * w1, 600.0 * 0.5 + 2) << n;
        std::vector<uint32_t> px(size_t(p.x) * size_t(p.y), 0);
        f->RenderText(sLong.c_str(), px.data(), uint32_t(p.x) * 4, p.y);
        int nInkLast = 0;
        // Looks only at the last two characters' width, so ink there means that the text wasn't
        // cut at some inner buffer length.
        for (int32_t y = 0; y < p.y; ++y)
            for (int32_t x = p.x - 2 * w1; x < p.x; ++x)
                nInkLast += px[size_t(y) * size_t(p.x) + size_t(x)] != 0;
        EXPECT_GT(nInkLast, 0) << "the last characters are drawn, rasterizer " << n;
        EXPECT_TRUE(f->HasGlyphs(sLong.c_str()));
        // The three bytes after the "a" are one character the sample font doesn't have. One
        // missing glyph makes the answer false for the whole text.
        EXPECT_FALSE(f->HasGlyphs("a\xe4\xb8\x80"));
        EXPECT_EQ(f->GetHeight() > 0, true);
        // Broken UTF-8 (a sequence cut by the end, stray continuation bytes, in short and long
        // texts) measures and renders inside its buffers.
        const std::string sStray = std::string(700, '\x80') + "a";
        // The literal is split before "a" because that letter is also a hex digit and would be
        // read as part of the escape.
        for (const char* sz : {"ab\xe4\xb8", "\x80\x80\x80" "a", "\xff", sStray.c_str()})
        {
            const Tamb::Point q = f->MeasureText(sz, 0x7FFFFFFF, nullptr, nullptr);
            EXPECT_GE(q.x, 0);
            // A fixed target of 64 x 32, far smaller than the long text needs, so rendering must
            // also stop at the target's edges.
            std::vector<uint32_t> buf(64 * 32, 0);
            f->RenderText(sz, buf.data(), 64 * 4, 32);
        }
        ReleaseFonts();
    }
}

namespace {

// Pixels with coverage (alpha); a glyph's box is white at alpha 0 where it has no ink.
size_t Inked(const std::vector<uint32_t>& px)
{
    // Counts by alpha alone, because comparing the whole pixel with 0 would take the white of an
    // empty glyph box for ink.
    return size_t(std::count_if(px.begin(), px.end(), [](uint32_t v) { return (v >> 24) != 0; }));
}

} // namespace

// A glyph with a box but no outline draws nothing, whatever the glyph bitmap's memory held.
TEST_F(UIFonts, AGlyphWithoutAnOutlineDrawsNothing)
{
    font_test::Font f = font_test::SampleFont();
    f.glyphs[1] = font_test::Glyph{};
    // Writes the glyph with its box but no contours, so that it has a size to reserve a bitmap for
    // and nothing to fill it with.
    f.glyphs[1].bBoxOnly = true;
    f.glyphs[1].aBox[0] = 100, f.glyphs[1].aBox[2] = 500, f.glyphs[1].aBox[3] = 700;
    Write("Fonts/Box.ttf", font_test::Write(f));
    InitFonts();
    IFontFace* face = GetFontFaceByDesc("tiny, 30");
    ASSERT_NE(face, nullptr);
    for (const char* sz : {"A", "AAA", "bA"})
    {
        SCOPED_TRACE(sz);
        const Tamb::Point p = face->MeasureText(sz, 0x7FFFFFFF, nullptr, nullptr);
        ASSERT_GT(p.x, 0) << "the box counts";
        std::vector<uint32_t> px(size_t(p.x) * size_t(p.y), 0);
        // Fills the stack below with a pattern other than 0, so a glyph bitmap there that is used
        // without being cleared shows up as ink.
        dirty_test::DirtyStack(0xA5);
        face->RenderText(sz, px.data(), uint32_t(p.x) * 4, p.y);
        // Only "b" inks, and only inside its advance.
        const int32_t nB = std::string(sz) == "bA" ? face->MeasureText("b", 0x7FFFFFFF, nullptr, nullptr).x : 0;
        // Counts ink from the end of the "b" on. For the texts of "A" alone nB is 0, so the whole
        // bitmap is searched.
        size_t nOutside = 0;
        for (int32_t y = 0; y < p.y; ++y)
            for (int32_t x = nB; x < p.x; ++x)
                nOutside += (px[size_t(y) * size_t(p.x) + size_t(x)] >> 24) != 0;
        EXPECT_EQ(nOutside, 0u);
        // Ink must be there exactly when the text has a "b", which rules out a pass because
        // nothing at all was drawn.
        EXPECT_EQ(Inked(px) > 0, nB > 0);
    }
}

// Only the part of a glyph inside the target is rasterized: a text drawn into a small target is
// the corner of the same text drawn into a large one, and a face whose glyphs are thousands of
// pixels high allocates no more for a small target than a 12-pixel face does, plus the target.
TEST_F(UIFonts, GlyphsRasterizeOnlyInsideTheTarget)
{
    WriteSampleFonts();
    font_test::Font f = font_test::SampleFont();
    f.nAscender = 63; // the smallest the font check lets through for 1000 units an em
    f.sFamily = "Huge", f.sFull = "Huge Regular";
    // "A" is a thin wedge from the pen on: at 1000 pixels its slope crosses the top-left corner.
    f.glyphs[1].contours = {{{0, 0}, {0, 700}, {4, 0}}};
    // Without a bearing the wedge starts right at the pen, so part of it falls into the small
    // target even at 1000 pixels.
    f.glyphs[1].nBearing = 0;
    Write("Fonts/Huge.ttf", font_test::Write(f));
    InitFonts();
    struct Case
    {
        const char* szDesc;
        const char* szText;
        int32_t w, h;         // the small target
        int32_t nBigW, nBigH; // the large one
    };
    const Case aCases[] = {
        {"dejavu, 40", "Ab j\xc3\xa9", 37, 29, 200, 60},
        {"dejavu, 17", "Wide text", 20, 9, 120, 30},
        {"huge, 1000", "Ab", 64, 48, 300, 200},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szDesc);
        IFontFace* face = GetFontFaceByDesc(c.szDesc);
        ASSERT_NE(face, nullptr);
        // Both targets start cleared and get the same text at the same origin, so they may differ
        // only in where they are cut.
        std::vector<uint32_t> big(size_t(c.nBigW) * size_t(c.nBigH), 0), small(size_t(c.w) * size_t(c.h), 0);
        face->RenderText(c.szText, big.data(), uint32_t(c.nBigW) * 4, c.nBigH);
        face->RenderText(c.szText, small.data(), uint32_t(c.w) * 4, c.h);
        std::vector<uint32_t> corner;
        // Takes the first w pixels of each of the first h rows of the large target, laid out like
        // the small one.
        for (int32_t y = 0; y < c.h; ++y)
            corner.insert(corner.end(), big.begin() + y * c.nBigW, big.begin() + y * c.nBigW + c.w);
        // Two empty pictures would be equal as well, so ink is required first.
        EXPECT_GT(Inked(small), 0u);
        EXPECT_EQ(small, corner);
    }
    // Measures the highest heap use of one call. The target and the counter are allocated before
    // counting starts and so are not part of it. The result 0 means that this build can't count.
    auto Peak = [](IFontFace* face, const char* szText) {
        std::vector<uint32_t> px(64 * 48, 0);
        auto pCount = std::make_unique<dirty_test::HeapCount>();
        dirty_test::CountHeap count(*pCount);
        face->RenderText(szText, px.data(), 64 * 4, 48);
        return count.Counting() ? pCount->nPeak : 0;
    };
    IFontFace* pSmall = GetFontFaceByDesc("huge, 12");
    IFontFace* pLarge = GetFontFaceByDesc("huge, 1000");
    ASSERT_TRUE(pSmall && pLarge);
    // Makes sure the case is as extreme as meant: if the face were small, the memory comparison
    // below would pass without saying anything.
    EXPECT_GT(pLarge->GetHeight(), 4000) << "glyphs thousands of pixels high";
    const size_t nSmall = Peak(pSmall, "Abc"), nLarge = Peak(pLarge, "Abc");
    if (nSmall == 0)
        GTEST_SKIP() << "the heap is counted through a sanitizer's hooks";
    // The allowance is one target, 64 * 48 pixels of four bytes or 12288 bytes, whereas a whole
    // glyph of this face would take many times that.
    EXPECT_LE(nLarge, nSmall + 64 * 48 * 4);
}

namespace {

// The tiny seed font of the font fuzzing, with its tables found by tag.
struct TinyFont
{
    std::vector<uint8_t> b;
    TinyFont()
    {
        std::ifstream f(std::string(kesh_test::SourceDir()) + "/fuzz/font_file/corpus/tiny_font", std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(f), {});
    }
    explicit TinyFont(std::vector<uint8_t> bytes) : b(std::move(bytes)) {}
    // Writes the high byte first, as the file format wants. The offset isn't checked, so callers
    // use places known to lie in the font.
    void Put32(size_t at, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    }
    // The offset and the length of a table (its directory entry's fields at 8 and 12).
    size_t Table(const char* szTag, size_t uField = 8) const
    {
        const size_t n = size_t(b[4]) << 8 | b[5];
        // Compares the four tag bytes of each entry. The field argument selects offset (8) or
        // length (12) from the same entry.
        for (size_t i = 0; i < n; ++i)
            if (std::memcmp(&b[12 + 16 * i], szTag, 4) == 0)
                return Be32(&b[12 + 16 * i + uField]);
        // 0 can stand for a missing table because the file's header occupies that place, so no
        // table can start there.
        return 0;
    }
    size_t TableLength(const char* szTag) const { return Table(szTag, 12); }
    // Keeps the low 16 bits, so 0xFFFF stands for -1 in a signed field.
    void Put16(size_t at, uint32_t v)
    {
        b[at] = uint8_t(v >> 8);
        b[at + 1] = uint8_t(v);
    }
    bool Check(FontCheckResult& r) const { return CheckStbFont(b.data(), b.size(), 0, r); }
};

} // namespace

TEST(FontCheck, SampleAndDamagedFonts)
{
    FontCheckResult r;
    for (const char* sz : {"DejaVuSans.ttf", "DejaVuSansBold.ttf"})
    {
        const std::vector<uint8_t> a = ReadFontFile(sz);
        ASSERT_TRUE(CheckStbFont(a.data(), a.size(), 0, r)) << sz;
        EXPECT_TRUE(r.bGpos || r.bKern) << "the sample fonts keep their kerning: " << sz;
    }
    TinyFont tiny;
    ASSERT_GT(tiny.b.size(), 100u);
    // The undamaged font must pass first, otherwise the refusals below could have some other cause
    // than the damage.
    ASSERT_TRUE(tiny.Check(r));
    // Taken from the intact font and used on each copy: the cases change table contents and never
    // the directory, so the offsets stay right.
    const size_t name = tiny.Table("name"), cmap = tiny.Table("cmap"), hhea = tiny.Table("hhea");
    const size_t loca = tiny.Table("loca"), glyf = tiny.Table("glyf"), maxp = tiny.Table("maxp");
    ASSERT_TRUE(name && cmap && hhea && loca && glyf && maxp);
    // Each case breaks one rule on a copy of the font, mostly by a count or an offset that points
    // beyond its table. The name tells which rule, and the check has to refuse each of them.
    const struct
    {
        const char* szWhat;
        std::function<void(TinyFont&)> damage;
    } aCases[] = {
        {"a name record past its table", [&](TinyFont& t) { t.Put16(name + 6 + 10, 0x7000); }},
        {"a name count past its table", [&](TinyFont& t) { t.Put16(name + 2, 900); }},
        {"a subtable count past the map", [&](TinyFont& t) { t.Put16(cmap + 2, 500); }},
        {"a map format the rasterizer asserts on", [&](TinyFont& t) { t.Put16(cmap + 12, 2); }},
        {"a search shift past the segments", [&](TinyFont& t) { t.Put16(cmap + 12 + 12, 40); }},
        {"a segment count past the map", [&](TinyFont& t) { t.Put16(cmap + 12 + 6, 400); }},
        {"no long metrics", [&](TinyFont& t) { t.Put16(hhea + 34, 0); }},
        {"an ascender of one unit", [&](TinyFont& t) { t.Put16(hhea + 4, 1); }},
        {"an ascender below a 16th of the em", [&](TinyFont& t) { t.Put16(hhea + 4, 62); }},
        {"more glyphs than locations", [&](TinyFont& t) { t.Put16(maxp + 4, 300); }},
        {"a location past the glyph table", [&](TinyFont& t) { t.Put16(loca + 4, 0x4000); }},
        {"locations going back", [&](TinyFont& t) { t.Put16(loca + 2, 40); t.Put16(loca + 4, 2); }},
        {"points past the glyph", [&](TinyFont& t) { t.Put16(glyf + 10, 200); }},
        {"a contour opening on its only, off-curve point", [&](TinyFont& t) {
             // The glyph's header takes 10 bytes, then comes the last point of its contour.
             // Setting it to 0 leaves one point, and the flag byte cleared next says that this
             // point is off the curve.
             t.Put16(glyf + 10, 0);
             t.b[glyf + 14] = 0;
         }},
        {"a glyph made of itself", [&](TinyFont& t) {
             // Glyph 1 becomes a composite whose one component is glyph 1 (flags: words, xy).
             t.Put16(glyf, 0xFFFF);
             // 0x0003 combines two flags: the component's arguments are 16-bit words, and they are
             // an x and a y offset. The component's glyph number follows at 12.
             t.Put16(glyf + 10, 0x0003);
             t.Put16(glyf + 12, 1);
         }},
        {"a component scaled out of 16 bits", [&](TinyFont& t) {
             // Glyph 1 becomes glyph 2 (550 units wide) moved by 32500 units.
             t.Put16(glyf, 0xFFFF);
             t.Put16(glyf + 10, 0x0003);
             t.Put16(glyf + 12, 2);
             // 32500 plus a width of 550 gives 33050, above the signed 16-bit limit of 32767,
             // although each number fits by itself.
             t.Put16(glyf + 14, 32500);
             t.Put16(glyf + 16, 0);
         }},
    };
    for (const auto& c : aCases)
    {
        TinyFont t = tiny;
        c.damage(t);
        EXPECT_FALSE(t.Check(r)) << c.szWhat;
    }
    {
        TinyFont t = tiny;
        // The counterpart of the case with 62: a 16th of 1000 units is 62.5, so 63 is the first
        // whole value allowed.
        t.Put16(hhea + 4, 63);
        EXPECT_TRUE(t.Check(r)) << "an ascender of 63 units of 1000";
    }
    // A font cut short anywhere is refused or read inside its bytes.
    for (size_t n = 0; n < tiny.b.size(); n += 7)
    {
        TinyFont t = tiny;
        // The outcome isn't asserted. The call only has to come back without reading past the n
        // bytes it was given.
        t.b.resize(n);
        (void)t.Check(r);
    }
}

namespace {

std::vector<uint8_t> ReadTestFont(const char* szName)
{
    std::ifstream f(std::string(kesh_test::BinaryDir()) + "/TestFonts/" + szName, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The start of an INDEX's data and its end, in the bytes, from the INDEX at an offset.
std::pair<size_t, size_t> IndexData(const std::vector<uint8_t>& b, size_t at)
{
    // An INDEX is a count of two bytes, the size of an offset in one byte, count + 1 offsets and
    // then the data. An empty one consists of its count alone, so start and end are the same.
    const size_t nCount = size_t(b[at]) << 8 | b[at + 1];
    if (nCount == 0)
        return {at + 2, at + 2};
    const size_t nOff = b[at + 2];
    size_t uLast = 0;
    // Reads the last offset, which marks the end of the last item.
    for (size_t k = 0; k < nOff; ++k)
        uLast = uLast << 8 | b[at + 3 + nCount * nOff + k];
    const size_t uData = at + 3 + (nCount + 1) * nOff;
    // Offsets count from 1, so one is taken off. With one item, offsets of one byte and the values
    // 1 and 6, the data starts at at + 5 and ends at at + 10, five bytes.
    return {uData, uData + uLast - 1};
}

} // namespace

// The in-memory font layer (the "windows" rasterizer) stops a text at a glyph larger than any
// text bitmap instead of rendering it whole; glyphs of a normal size still draw.
TEST_F(UIFonts, TheFontLayerStopsAtGlyphsLargerThanAnyText)
{
    font_test::Font f = font_test::SampleFont();
    f.uEm = 16; // "A" is 44 ems high: 8750 pixels at 200
    // Ascender and descender span 16 units, the same as the em, so the requested size is also the
    // pixels per em. An outline 700 units high is then 700 / 16 * 8 = 350 pixels at size 8.
    f.nAscender = 13, f.nDescender = -3;
    f.sFamily = "Tall", f.sFull = "Tall Regular";
    Write("Fonts/Tall.ttf", font_test::Write(f));
    SetFontRasterizerQuiet(1);
    InitFonts();
    IFontFace* pSmall = GetFontFaceByDesc("tall, 8, aa");
    IFontFace* pLarge = GetFontFaceByDesc("tall, 200, aa");
    ASSERT_TRUE(pSmall && pLarge);
    std::vector<uint32_t> px(600 * 500, 0);
    pSmall->RenderText("Ab", px.data(), 600 * 4, 500);
    EXPECT_GT(Inked(px), 1000u) << "350 pixels high at 8";
    auto pCount = std::make_unique<dirty_test::HeapCount>();
    {
        // Counts only the large face's drawing. The result is read after the block, when counting
        // has stopped.
        dirty_test::CountHeap count(*pCount);
        // The small face left its ink in this buffer, which would spoil the count below.
        std::fill(px.begin(), px.end(), 0u);
        pLarge->RenderText("Ab", px.data(), 600 * 4, 500);
    }
    EXPECT_EQ(Inked(px), 0u) << "the first glyph stops the text";
    // Even at one byte a pixel the whole glyph would need about 61 million bytes, well above this
    // limit of 16 MiB.
    EXPECT_LT(pCount->nPeak, size_t(16) << 20) << "no glyph of 8750 x 7000 pixels";
}

// OpenType fonts with CFF outlines pass the check: a real one and the writer's, plain and as a
// CID font; every structure the rasterizer reads from the CFF table is checked, and each
// charstring is run with bounded work.
TEST(FontCheck, CffOutlines)
{
    FontCheckResult r;
    const std::vector<uint8_t> asana = ReadTestFont("Asana-Math.otf");
    ASSERT_GT(asana.size(), 10000u) << "the test font of fonts-oflb-asana-math";
    EXPECT_TRUE(CheckStbFont(asana.data(), asana.size(), 0, r));
    EXPECT_TRUE(r.bGpos);
    using font_test::Outlines;
    for (Outlines o : {Outlines::Cff, Outlines::CffCid})
    {
        const std::vector<uint8_t> b = font_test::Write(font_test::SampleFont(o));
        ASSERT_TRUE(CheckStbFont(b.data(), b.size(), 0, r)) << int(o);
        EXPECT_TRUE(r.bKern && r.bGpos);
    }
    // Charstrings the writer's outlines do not make: a hint mask with its byte, a stack of
    // subroutines that stays inside the work limit.
    auto Nested = [](int nCalls) {
        // Global subroutine k + 1 calls subroutine k nCalls times; the glyph calls the ninth.
        font_test::Font f = font_test::SampleFont(Outlines::Cff);
        f.gsubrs = {{0x0B}};
        // Each level multiplies the work by nCalls, so the innermost subroutine runs nCalls to the
        // 8th times: 6561 for 3, but about 2.6e18 for 200. The nesting is equally deep in both, so
        // only the amount of work tells them apart.
        for (int k = 1; k < 9; ++k)
        {
            font_test::Bytes s;
            // A number byte stands for its value less 139, and the call adds 107 back, so the byte
            // 139 + k - 107 asks for subroutine k: for k = 1 it is 33. 0x1D is the call and 0x0B
            // the return.
            for (int i = 0; i < nCalls; ++i)
                s.insert(s.end(), {uint8_t(139 + k - 107), 0x1D});
            s.push_back(0x0B);
            f.gsubrs.push_back(s);
        }
        f.glyphs[1].charstring = {uint8_t(139 + 9 - 107), 0x1D, 0x0E};
        return f;
    };
    // Puts a charstring in place of glyph 1's own byte for byte, so a case can contain sequences
    // the writer would not produce.
    auto Raw = [](font_test::Bytes cs) {
        font_test::Font f = font_test::SampleFont(Outlines::Cff);
        f.glyphs[1].charstring = cs;
        return f;
    };
    // The raw charstring declares one stem with 10 and 20, then the hint mask 0x13 with its single
    // byte 0x80 and the end. One stem needs one mask byte, and the refused case below lacks just
    // that byte.
    for (const font_test::Font& f : {Nested(3), Raw({149, 159, 0x01, 0x13, 0x80, 0x0E})})
    {
        const std::vector<uint8_t> b = font_test::Write(f);
        EXPECT_TRUE(CheckStbFont(b.data(), b.size(), 0, r));
    }

    // A case either patches the written font or brings a broken charstring and has no patch. In
    // the case of points past 16 bits, 28, 0x75, 0x30 is the number 30000: a move and then a line
    // by it bring x to 60000.
    const struct
    {
        const char* szWhat;
        font_test::Font font;
        std::function<void(TinyFont&, size_t cff, size_t top, size_t len)> damage;
    } aCases[] = {
        {"an INDEX offset of 5 bytes", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t c, size_t, size_t) { t.b[c + 4 + 2] = 5; }},
        {"a Top DICT INDEX without a dict", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t c, size_t, size_t) { t.Put16(IndexData(t.b, c + 4).second, 0); }},
        {"a real number for the CharStrings", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t, size_t top, size_t) {
             // 30 starts a real number and the F in 0x1F ends it. With three zeros the sequence is
             // five bytes long, like the integer it replaces, so the operator behind it keeps its
             // place.
             for (uint8_t v : {30, 0x1F, 139, 139, 139})
                 t.b[top++] = v;
         }},
        {"an operand byte 255", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t, size_t top, size_t) { t.b[top] = 255; }},
        {"CharStrings at the table's end", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t, size_t top, size_t len) { t.Put32(top + 1, uint32_t(len - 1)); }},
        {"a Private DICT past the table", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t, size_t top, size_t len) { t.Put32(top + 12, uint32_t(len - 4)); }},
        {"Subrs past the table", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t c, size_t top, size_t len) {
             // The Top DICT holds the Private DICT's offset from the start of the CFF table, so
             // the table's own place is added to get a place in the file.
             const size_t priv = c + Be32(&t.b[top + 12]);
             t.Put32(priv + 7, uint32_t(len));
         }},
        {"fewer charstrings than glyphs", font_test::SampleFont(Outlines::Cff),
         [](TinyFont& t, size_t, size_t, size_t) { t.Put16(t.Table("maxp") + 4, 5); }},
        {"a hint mask past its charstring", Raw({149, 159, 0x01, 0x13}), nullptr},
        {"points past 16 bits", Raw({28, 0x75, 0x30, 28, 0x75, 0x30, 0x15, 28, 0x75, 0x30, 139, 0x05, 0x0E}), nullptr},
        {"subroutines nested past the work limit", Nested(200), nullptr},
        {"a glyph outside every FDSelect range", font_test::SampleFont(Outlines::CffCid),
         [](TinyFont& t, size_t c, size_t, size_t len) { t.Put16(c + len - 2, 3); }},
        {"an FDSelect naming a dict past the FDArray", font_test::SampleFont(Outlines::CffCid),
         [](TinyFont& t, size_t c, size_t, size_t len) { t.b[c + len - 3] = 7; }},
        {"FDSelect format 2", font_test::SampleFont(Outlines::CffCid),
         [](TinyFont& t, size_t c, size_t, size_t len) { t.b[c + len - 11] = 2; }},
    };
    for (const auto& c : aCases)
    {
        // The CID cases patch from the table's end, where the FDSelect lies: a format byte, a
        // two-byte count, two ranges of three bytes and a final glyph number, 11 bytes in all.
        // Setting that last number to 3 leaves the glyphs from 3 on without a dict.
        TinyFont t(font_test::Write(c.font));
        const size_t cff = t.Table("CFF "), len = t.TableLength("CFF ");
        ASSERT_TRUE(cff && len) << c.szWhat;
        // The CFF header is 4 bytes long and the name INDEX follows it. Where that one ends, the
        // Top DICT INDEX begins, and the start of its data is the first dict.
        const size_t top = IndexData(t.b, IndexData(t.b, cff + 4).second).first;
        if (c.damage)
            c.damage(t, cff, top, len);
        EXPECT_FALSE(t.Check(r)) << c.szWhat;
    }
    // A font cut short anywhere is refused or read inside its bytes.
    const std::vector<uint8_t> cid = font_test::Write(font_test::SampleFont(Outlines::CffCid));
    for (size_t n = 0; n < cid.size(); n += 3)
    {
        // Builds a vector of just the first n bytes instead of shrinking a larger one, so a memory
        // checker can notice a read past the cut.
        TinyFont t(std::vector<uint8_t>(cid.begin(), cid.begin() + ptrdiff_t(n)));
        (void)t.Check(r);
    }
}

// Fonts with CFF outlines load and draw: the writer's square is the TrueType square, the CID
// font draws as the plain one, and the real font draws its letters.
TEST_F(UIFonts, CffFontsLoadAndDraw)
{
    using font_test::Outlines;
    const struct
    {
        const char* szFile;
        Outlines outlines;
        const char* szName;
    } aFonts[] = {{"Fonts/T.ttf", Outlines::TrueType, "Ttrue"}, {"Fonts/C.otf", Outlines::Cff, "Tcff"},
                  {"Fonts/I.otf", Outlines::CffCid, "Tcid"}};
    for (const auto& a : aFonts)
    {
        font_test::Font f = font_test::SampleFont(a.outlines);
        // The fonts share their outlines, so each needs a family name of its own for the
        // descriptions below to pick it.
        f.sFamily = a.szName;
        f.sFull = std::string(a.szName) + " Regular";
        Write(a.szFile, font_test::Write(f));
    }
    Write("Fonts/Asana-Math.otf", ReadTestFont("Asana-Math.otf"));
    InitFonts();
    EXPECT_EQ(GetLoadedFontCount(), 4u);
    auto Draw = [](const char* szDesc, const char* szText) {
        IFontFace* face = GetFontFaceByDesc(szDesc);
        std::vector<uint32_t> px(96 * 48, 0);
        // A missing face gives an empty picture instead of a crash. Two empty pictures are equal,
        // so the comparisons below are paired with checks for ink.
        if (face)
            face->RenderText(szText, px.data(), 96 * 4, 48);
        return px;
    };
    EXPECT_EQ(Draw("tcff, 30", "A"), Draw("ttrue, 30", "A"));
    EXPECT_GT(Inked(Draw("tcff, 30", "A")), 100u);
    EXPECT_EQ(Draw("tcid, 30", "Abc"), Draw("tcff, 30", "Abc"));
    EXPECT_GT(Inked(Draw("tcff, 30", "bc")), 100u);
    IFontFace* pAsana = GetFontFaceByDesc("asana, 24");
    ASSERT_NE(pAsana, nullptr);
    EXPECT_GT(pAsana->MeasureText("Abc", 0x7FFFFFFF, nullptr, nullptr).x, 24);
    EXPECT_TRUE(pAsana->HasGlyphs("Abc"));
    EXPECT_GT(Inked(Draw("asana, 24", "Abc")), 100u);
    EXPECT_NE(Draw("asana, 24", "Abc"), Draw("tcff, 24", "Abc")) << "the real font is the one drawn";
}

// Every character map format the rasterizer reads gives the same text; a group of format 12
// whose first glyph number reads as negative names the missing glyph.
TEST_F(UIFonts, CharacterMapsOfEveryFormat)
{
    for (int nFormat : {0, 4, 6, 12})
    {
        font_test::Font f = font_test::SampleFont(font_test::Outlines::TrueType, nFormat);
        f.sFamily = "Map" + std::to_string(nFormat);
        f.sFull = f.sFamily + " Regular";
        // The wrapper finds the tables by tag, which the patch for format 12 needs. The other
        // formats pass through unchanged.
        TinyFont t(font_test::Write(f));
        // The place is made up of 12 bytes of map header and encoding record, 16 of the subtable's
        // header, three groups of 12 and the 8 bytes before the group's first glyph number.
        // 0xFE000001 is negative when read as a signed number.
        if (nFormat == 12)
            t.Put32(t.Table("cmap") + 12 + 16 + 3 * 12 + 8, 0xFE000001u); // the group of "j"
        Write("Fonts/" + f.sFamily + ".ttf", t.b);
    }
    InitFonts();
    ASSERT_EQ(GetLoadedFontCount(), 4u);
    auto Draw = [](const char* szDesc, const char* szText) {
        std::vector<uint32_t> px(96 * 40, 0);
        GetFontFaceByDesc(szDesc)->RenderText(szText, px.data(), 96 * 4, 40);
        return px;
    };
    // Format 4 serves as the model. The two bytes at the end are one character of code 233, still
    // within the 256 codes that format 0 can map.
    const std::vector<uint32_t> want = Draw("map4, 24", "Abc\xc3\xa9");
    EXPECT_GT(Inked(want), 100u);
    for (const char* sz : {"map0, 24", "map6, 24", "map12, 24"})
        EXPECT_EQ(Draw(sz, "Abc\xc3\xa9"), want) << sz;
    IFontFace* p12 = GetFontFaceByDesc("map12, 24");
    EXPECT_TRUE(p12->HasGlyphs("Abc"));
    // Only the damaged group is affected: the other letters keep their glyphs above, and the same
    // "j" is found through format 4 below.
    EXPECT_FALSE(p12->HasGlyphs("j"));
    EXPECT_TRUE(GetFontFaceByDesc("map4, 24")->HasGlyphs("j"));
    EXPECT_EQ(Inked(Draw("map12, 24", "j")), 0u) << "the empty missing glyph";
}

TEST_F(UIFonts, RunsAndTheirCache)
{
    WriteSampleFonts();
    InitFonts();
    const uint32_t id = GetFontId("dejavu, 20");
    const Tamb::Point at(10, 10);
    // The box has no extent, so it gives only the place where the text starts.
    Build([&] { WriteTextRuns(u"ab cd", Tamb::Box(at, at), id, 0xFFFFFFFF, 0, 0.0f, nullptr, 0); });
    std::vector<GlyphRunRecord> r = Runs();
    // The blank is a run of its own between the two words.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(Text(0), u"ab");
    EXPECT_EQ(Text(1), u" ");
    EXPECT_EQ(Text(2), u"cd");
    EXPECT_LT(r[0].layout.min.x, r[2].layout.min.x);
    EXPECT_EQ(r[0].layout.min.y, r[2].layout.min.y);
    const size_t nTasks = GetGlyphTaskCount();
    // One task for each different text. The next build uses the same three texts in another order,
    // so it finds them all in the cache.
    EXPECT_EQ(nTasks, 3u);
    Build([&] { WriteTextRuns(u"cd ab", Tamb::Box(at, at), id, 0xFF00FF00, 9, 0.0f, nullptr, 0); });
    EXPECT_EQ(GetGlyphTaskCount(), nTasks) << "colour and order do not split the cache";

    // An angle keeps the text whole; two blanks are two runs.
    Build([&] { WriteTextRuns(u"ab cd", Tamb::Box(at, at), id, 0xFFFFFFFF, 0, 0.5f, nullptr, 0); });
    ASSERT_EQ(Runs().size(), 1u);
    Build([&] { WriteTextRuns(u"ab  cd", Tamb::Box(at, at), id, 0xFFFFFFFF, 0, 0.0f, nullptr, 0); });
    EXPECT_EQ(Runs().size(), 4u);

    // The shadow copy goes before each word, blanks get none.
    const Tamb::Box off(Tamb::Point(2, 2), Tamb::Point(2, 2));
    Build([&] { WriteTextRuns(u"ab cd", Tamb::Box(at, at), id, 0xFFFFFFFF, 0, 0.0f, &off, 0xFF000000); });
    r = Runs();
    // Two words with a shadow each and one blank make five runs, so the second word's shadow
    // stands at index 3.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].uColor, 0xFF000000u);
    EXPECT_EQ(r[0].layout.min.x, r[1].layout.min.x + 2);
    EXPECT_EQ(Text(2), u" ");
    EXPECT_EQ(r[3].uColor, 0xFF000000u);

    // A font without a face writes nothing.
    Build([&] { WriteTextRuns(u"ab", Tamb::Box(at, at), 77, 0xFFFFFFFF, 0, 0.0f, nullptr, 0); });
    EXPECT_TRUE(Runs().empty());
    // Runs the glyph tasks still queued, before TearDown releases the fonts they draw with.
    Drain();
}

TEST_F(UIFonts, OutlineShadowAndBlankBitmaps)
{
    WriteSampleFonts();
    InitFonts();
    const uint32_t id = GetFontId("dejavu, 20");
    IFontFace* f = GetFontFace(id);
    const Tamb::Point sz = f->MeasureTextW(u"Hi", 0x7FFFFFFF, nullptr, nullptr);
    const Tamb::Box box(Tamb::Point(20, 20), Tamb::Point(20, 20));
    Build([&] { WriteEffectTextRuns(u"Hi", box, id, 0xFFFFFFFF, nEffectOutline, 0xFF000000, 2, Tamb::Point(0, 0), 0, 0.0f); });
    std::vector<GlyphRunRecord> r = Runs();
    // The effect's run comes first and the plain text second, so the text is drawn over its
    // outline.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].nEffect, int32_t(nEffectOutline));
    // An outline of 2 needs room on both sides, so each dimension grows by 4 and the run starts 2
    // further left and up.
    EXPECT_EQ(r[0].nWidth, sz.x + 4);
    EXPECT_EQ(r[0].nHeight, sz.y + 4);
    EXPECT_EQ(r[0].layout.min.x, r[1].layout.min.x - 2);
    EXPECT_EQ(r[0].layout.min.y, r[1].layout.min.y - 2);

    // Runs a task directly on this thread, without queue or cache, so the test can look at the
    // bitmap itself. The pixels are copied out before the task goes, and a task without pixels
    // gives an empty vector.
    auto Rasterize = [&](const std::u16string& s, int32_t w, int32_t h, int32_t nEffect, int32_t nSize, Tamb::Point dir) {
        FontRasterizerTask t;
        t.m_nFontId = int32_t(id);
        t.m_sText = s;
        t.m_nWidth = w, t.m_nHeight = h;
        t.m_nEffect = nEffect, t.m_nEffectSize = nSize, t.m_ShadowDir = dir;
        t.Run();
        const uint32_t* p = reinterpret_cast<const uint32_t*>(t.m_pPixels);
        return p ? std::vector<uint32_t>(p, p + size_t(w) * size_t(h)) : std::vector<uint32_t>();
    };
    const std::vector<uint32_t> plain = Rasterize(u"Hi", sz.x, sz.y, nEffectNone, 0, {});
    const std::vector<uint32_t> outline = Rasterize(u"Hi", sz.x + 4, sz.y + 4, nEffectOutline, 2, {});
    ASSERT_EQ(outline.size(), size_t(sz.x + 4) * size_t(sz.y + 4));
    int nInk = 0;
    for (int32_t y = 0; y < sz.y; ++y)
        for (int32_t x = 0; x < sz.x; ++x)
        {
            const uint32_t v = plain[size_t(y) * size_t(sz.x) + size_t(x)];
            // Above 0x00FFFFFF the alpha byte is not 0, so this counts covered pixels and passes
            // over white ones with no coverage.
            nInk += v > 0x00FFFFFFu;
            if (v > 0x00FFFFFFu)
            {
                // The outline may add coverage under the text but never take any away, hence the
                // comparison by size and not for equality.
                ASSERT_GE(outline[size_t(y + 2) * size_t(sz.x + 4) + size_t(x + 2)], v) << "the text sits at (2, 2)";
            }
        }
    EXPECT_GT(nInk, 0);

    // Direction components beyond one count by their sign.
    const std::vector<uint32_t> far = Rasterize(u"Hi", sz.x + 3, sz.y + 3, nEffectShadow, 3, Tamb::Point(5, -3));
    const std::vector<uint32_t> unit = Rasterize(u"Hi", sz.x + 3, sz.y + 3, nEffectShadow, 3, Tamb::Point(1, -1));
    EXPECT_EQ(far, unit);
    // Two blank bitmaps would have passed the comparison above, so the shadow must have set some
    // pixels.
    EXPECT_NE(std::count(unit.begin(), unit.end(), 0u), ptrdiff_t(unit.size()));
    Build([&] { WriteEffectTextRuns(u"Hi", box, id, 0xFFFFFFFF, nEffectShadow, 0xFF000000, 3, Tamb::Point(5, -3), 0, 0.0f); });
    r = Runs();
    ASSERT_EQ(r.size(), 2u);
    // The record carries the direction already cut down to its signs, so (5, -3) and (1, -1)
    // describe the same bitmap.
    EXPECT_EQ(std::vector<int32_t>({r[0].anShadowDir[0], r[0].anShadowDir[1]}), std::vector<int32_t>({1, -1}));
    // A shadow extends to one side only, so its size is added once, where the outline adds it
    // twice.
    EXPECT_EQ(r[0].nWidth, sz.x + 3);

    const std::vector<uint32_t> blank = Rasterize(u" ", 6, 9, nEffectNone, 0, {});
    // 6 * 9 = 54 pixels, all of them 0: a blank has a bitmap of its full size and not the white of
    // an empty glyph box.
    EXPECT_EQ(blank, std::vector<uint32_t>(54, 0u));
    Drain();
}

TEST_F(UIFonts, CopiedRunsSurviveEviction)
{
    WriteSampleFonts();
    InitFonts();
    const uint32_t id = GetFontId("dejavu, 20");
    const Tamb::Point at(5, 5);
    Build([&] {
        WriteTextRuns(u"kept", Tamb::Box(at, at), id, 0xFFFFFFFF, 0, 0.0f, nullptr, 0);
        WriteTextRuns(u"dropped", Tamb::Box(at, at), id, 0xFFFFFFFF, 0, 0.0f, nullptr, 0);
    });
    // Both runs must have their pixels before the render, so that the stream can be taken over.
    Drain();
    DrawStream kept;
    {
        std::lock_guard<std::mutex> lock(GetStreamLock());
        const DrawStream& s = GetPendingStream();
        const size_t o = Find(s, DrawOp::GlyphRun)[0];
        // Copies the first run, "kept", into a stream of the test's own. The 4 added to the source
        // offset below skips the record's header, since AppendRaw has already written one.
        const size_t n = kept.AppendRaw(DrawOp::GlyphRun, s.HeaderAt(o)->uSize);
        std::memcpy(kept.PayloadAt(n), s.Data() + o + 4, s.HeaderAt(o)->uSize);
    }
    RenderUI();
    EXPECT_EQ(GetGlyphTaskCount(), 2u);
    // Asks for a repack, so that the frames that follow also go through the clearing out of unused
    // runs.
    State().bForceRepack = true;
    // Each round hands over a stream that holds only the copied record, so "dropped" goes unused
    // for several renders in a row.
    for (int i = 0; i < 8; ++i)
    {
        Build([&] { CopyStreamRange(kept, 0, kept.Size()); });
        Drain();
        RenderUI();
    }
    EXPECT_EQ(GetGlyphTaskCount(), 1u) << "the unused run goes, the copied one stays";
    std::lock_guard<std::mutex> lock(GetStreamLock());
    const std::vector<size_t> runs = Find(GetRenderStream(), DrawOp::GlyphRun);
    ASSERT_EQ(runs.size(), 1u);
    uint8_t* const* pp = GetRenderStream().At<GlyphRunRecord>(runs[0])->ppPixels;
    ASSERT_NE(pp, nullptr);
    // The record points at the cache entry's pixel pointer. If the entry had been evicted, the
    // copy would lead to a bitmap that no longer exists.
    EXPECT_NE(*pp, nullptr);
    // Done while the stream lock taken above is still held.
    kept.Clear();
}

TEST_F(UIFonts, SwitchWhileRunsRasterize)
{
    WriteSampleFonts();
    InitFonts();
    // Only this test starts CPU workers: the runs must be rasterized on other threads while the
    // switches below take the faces away.
    Tamb::g_CPUTaskQueue.StartThreads(2, 512 * 1024);
    const uint32_t id = GetFontId("dejavu, 16");
    Build([&] {
        // 500 different texts give 500 separate tasks, enough for many to be waiting or running
        // when the fonts change.
        for (int i = 0; i < 500; ++i)
        {
            const std::u16string s = Utf8ToWide16(("run" + std::to_string(i)).c_str());
            WriteTextRuns(s, Tamb::Box(Tamb::Point(0, i), Tamb::Point(0, i)), id, 0xFFFFFFFF, 0, 0.0f, nullptr, 0);
        }
    });
    SetFontRasterizer("windows");
    SetFontRasterizer("stb");
    // Retires the workers and waits for them, so from here on the test thread alone runs tasks and
    // the result doesn't depend on timing.
    Tamb::g_CPUTaskQueue.StartThreads(0, 0);
    Tamb::g_CPUTaskQueue.JoinRetiredThreads();
    // Runs skipped while the fonts were away are made again by the next build that uses them.
    Build([&] {
        for (int i = 0; i < 500; ++i)
        {
            const std::u16string s = Utf8ToWide16(("run" + std::to_string(i)).c_str());
            WriteTextRuns(s, Tamb::Box(Tamb::Point(0, i), Tamb::Point(0, i)), id, 0xFFFFFFFF, 0, 0.0f, nullptr, 0);
        }
    });
    Drain();
    std::lock_guard<std::mutex> lock(GetStreamLock());
    // A single run left without pixels by the switches would keep the stream from being ready.
    EXPECT_TRUE(IsStreamReady(GetPendingStream()));
}

TEST_F(UIFonts, ScriptFunctions)
{
    WriteSampleFonts();
    InitFonts();
    // A number is cut to a whole one and returned without a look at the table, which has no id 7
    // yet. 4294967295 is the invalid id as an unsigned 32-bit number.
    EXPECT_EQ(Run("return UIL.GetFontID(7.9), UIL.GetFontID('droid, 12'), UIL.GetFontID('nocomma')"), "7,0,4294967295");
    // Infinities, NaN and 1e300 have no 32-bit value and converting them would be undefined in
    // C++, so they must be caught first and give 0.
    EXPECT_EQ(Run("local inf = 1e300 * 1e300 return UIL.GetFontID(inf), UIL.GetFontID(-inf), UIL.GetFontID(inf - inf), UIL.GetFontID(1e300)"), "0,0,0,0");
    // An unknown id gives an empty description, so the result ends with the comma between the two
    // values.
    EXPECT_EQ(Run("return UIL.GetFontDescription(0), UIL.GetFontDescription(99)"), "droid, 12,");
    EXPECT_EQ(Run("return UIL.UTF8ToUpper('abc', 'droid')"), "abc");
    EXPECT_EQ(Run("return UIL.AreGlyphsValid(0, 'abc'), UIL.AreGlyphsValid(0, '\\u{4e00}'), UIL.AreGlyphsValid(55, 'a')"),
              "true,false,false");
    // The script runs inside a build. The last value counts the results of MeasureToCharStart for
    // position 0: it is 0, so nothing at all is returned, not even nil.
    BuildScript("UIL.SetFont('dejavu, 20') local w, h = UIL.MeasureToCharStart('abc', 1) "
                "local w3 = UIL.MeasureText('abc') return UIL.GetFont(), w, h > 0, w3 > 0, "
                "select('#', UIL.MeasureToCharStart('abc', 0))");
    EXPECT_EQ(m_sResult, "dejavu, 20,0,true,true,0");
    EXPECT_NE(m_Log.Take().size(), 0u);

    EXPECT_EQ(Run("return UIL.TrimText('short', 0, 500, 0)"), "short");
    // The fourth argument is missing. The call returns the message as its result and also reports
    // one error, which is taken out below.
    EXPECT_EQ(Run("return UIL.TrimText('a', 0, 5)"), "Missing params");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
    const std::string sLong = Run("return UIL.TrimText('a long line of text that will not fit', 0, 120, 0)");
    ASSERT_GT(sLong.size(), 3u);
    EXPECT_EQ(sLong.substr(sLong.size() - 3), "...");
    // The measurement includes the three dots, so room for them must be set aside before the text
    // is cut.
    EXPECT_EQ(Run(("local w = UIL.MeasureText('" + sLong + "', 0) return w <= 120").c_str()), "true");
    // The limit is reached after the first word. The tag in front of it must come through whole,
    // and nothing of the second tag may remain, not even its beginning.
    const std::string sTags = Run("return UIL.TrimText('<scale 50>abc <font x>def ghi jkl mno pqr stu vwx', 0, 60, 0)");
    EXPECT_EQ(sTags.rfind("<scale 50>abc ", 0), 0u) << sTags;
    EXPECT_EQ(sTags.find("<font"), std::string::npos) << sTags;

    // Shadow mode false: the offset copy (plain runs); true: the smeared shadow bitmap.
    for (const char* szMode : {"false", "true"})
    {
        BuildScript(std::string("UIL.StretchTextShadow('ab', box(10, 10, 10, 10), 0, 0xFFFFFFFF, 0xFF000000, 2, "
                                "point(1, 1), 0, ") +
                    szMode + ")");
        // Both modes give two runs with the shadow first, so only the effect stored in that first
        // run shows which way was taken.
        const std::vector<GlyphRunRecord> r = Runs();
        ASSERT_EQ(r.size(), 2u) << szMode;
        EXPECT_EQ(r[0].nEffect, std::string(szMode) == "true" ? int32_t(nEffectShadow) : int32_t(nEffectNone)) << szMode;
        EXPECT_EQ(r[0].uColor, 0xFF000000u);
    }
    BuildScript("UIL.StretchTextOutline('ab', box(10, 10, 60, 30), 0xFF000000, 2) UIL.DrawText('c d', point(0, 0))");
    // The outlined word gives two runs and "c d" gives three, a blank between two letters.
    EXPECT_EQ(Runs().size(), 5u);
    Drain();
}
