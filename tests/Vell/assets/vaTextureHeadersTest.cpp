// The texture-header database: header parsing by file kind, database files, files parsed on
// demand, and readers beside a loading thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsSsv.h"
#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaTextureHeaders.h"

namespace {

using namespace image_test;
using Vell::TextureHeader;

// Checks the texture-header manager three ways: raw bytes through the static ParseHeader,
// databases saved as a name table plus a ".headers" record file and then loaded, and single files
// parsed when first asked for. The fixture points the global file-system root at a temporary
// directory, so each test writes its files before it calls LoadHeaders or GetHeader. Tests then
// look names up by StrID and compare whole headers or widths that identify the record. The last
// test runs lookups, on-demand parsing and repeated loads on one manager at once, counting wrong
// answers in an atomic.
bool operator==(const TextureHeader& a, const TextureHeader& b)
{
    // A byte compare covers every field at once, but it holds only while the struct has no
    // padding.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

std::vector<uint8_t> Text(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Takes its vector by value, so a caller such as the XTXQ case can cut a copy and keep the whole
// one.
std::vector<uint8_t> Cut(std::vector<uint8_t> v, size_t n)
{
    v.resize(n);
    return v;
}

TEST(TextureHeaderParse, FileKinds)
{
    struct Case
    {
        const char* szWhat;
        std::vector<uint8_t> bytes;
        bool bOk;
        TextureHeader want; // height, width, mips, format, offset, flags
    };
    std::vector<uint8_t> badSize = MakeDds({});
    // Byte 4 is the low byte of the DDS header's own size field, which is 124 in a valid file.
    badSize[4] = 120;
    // The last argument is a 10-byte image id, which pushes the pixels to 18 + 10 = 28, the offset
    // expected below.
    std::vector<uint8_t> tga32 = TgaHeader(2, 300, 200, 32, 8, 10);
    // 40 bytes is the smallest XTXQ accepted here: the magic at 0 and six 32-bit fields from 16 to
    // 39, in the order of TextureHeader. The mip count of 99 must come back as 8, the full chain
    // of a side of 128 (128, 64, 32, 16, 8, 4, 2, 1).
    std::vector<uint8_t> xtxq(40, 0);
    Put32(xtxq, 0, 0x51585458);
    for (uint32_t i = 0; i < 6; ++i)
        Put32(xtxq, 16 + 4 * i, std::vector<uint32_t>{64, 128, 99, 16, 40, 0}[i]);
    const std::string sHdr = "#?RADIANCE\nGAMMA=1\nFORMAT=32-bit_rle_rgbe\n\n-Y 512 +X 1024\n";
    // A start marker and one empty segment, with no frame header that could give a size. Parsing
    // still succeeds, with width and height 0 and format -1, so success alone does not promise a
    // usable size.
    const std::vector<uint8_t> jpegExif = {0xFF, 0xD8, 0xFF, 0xE1, 0, 2};
    // Mip counts are limited to the chain the size allows: 4 x 4 with 40 claimed gives 3. DX10
    // files carry 20 more header bytes, hence offset 148 instead of 128. An unmapped pixel format
    // is no parse failure: the DDS reports 255 and the 12-bit TGA reports -1, both with true.
    const Case cases[] = {
        {"DXT1 with mips", MakeDds({.w = 64, .h = 32, .uMips = 7, .uFourCC = FourCC("DXT1")}), true, {32, 64, 7, 0, 128, 0}},
        {"mip word past the chain", MakeDds({.w = 4, .h = 4, .uMips = 40}), true, {4, 4, 3, 3, 128, 0}},
        {"mips without the flag", MakeDds({.uMips = 3, .bMipFlag = false}), true, {4, 4, 1, 3, 128, 0}},
        {"cube", MakeDds({.uCaps2 = 0xFE00}), true, {4, 4, 1, 3, 128, 2}},
        {"BC7 extension", MakeDds({.uFourCC = FourCC("DX10"), .uDxgi = 98}), true, {4, 4, 1, 40, 148, 0}},
        {"unknown DXGI", MakeDds({.uFourCC = FourCC("DX10"), .uDxgi = 87}), true, {4, 4, 1, 255, 148, 0}},
        {"cube extension", MakeDds({.uFourCC = FourCC("DX10"), .uDxgi = 10, .uMisc = 4}), true, {4, 4, 1, 21, 148, 2}},
        {"extension cut", Cut(MakeDds({.uFourCC = FourCC("DX10")}), 140), false, {}},
        {"header size 120", badSize, false, {}},
        {"DDS of 127 bytes", Cut(MakeDds({}), 127), false, {}},
        {"TGA of 17 bytes", std::vector<uint8_t>(17, 0), false, {}},
        {"32-bit TGA with a 10-byte id", tga32, true, {200, 300, 1, 3, 28, 0}},
        {"16-bit TGA with alpha bits", TgaHeader(2, 2, 2, 16, 1), true, {2, 2, 1, 5, 18, 0}},
        {"TGA of 12 bits", TgaHeader(2, 2, 2, 12, 0), true, {2, 2, 1, -1, 18, 0}},
        {"XTXQ", xtxq, true, {64, 128, 8, 16, 40, 0}},
        {"XTXQ of 39 bytes", Cut(xtxq, 39), false, {}},
        {"Radiance", Text(sHdr), true, {512, 1024, 1, 45, int32_t(sHdr.size()), 16}},
        {"Radiance right to left, bottom-up", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 -X 3\nzzzzzzzz"), true,
         {2, 3, 1, 45, 45, 8}},
        {"Radiance without the empty line", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 512 +X 1024\nxxxxxxxx"), false, {}},
        {"Radiance without a resolution", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Q 512 +X 1024\nxxxxxxxx"), false, {}},
        {"Radiance too short", Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1"), false, {}},
        {"JPEG whose size lies further on", jpegExif, true, {0, 0, 1, -1, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        TextureHeader h;
        const bool bOk = Vell::CTextureHeaderManager::ParseHeader(c.bytes.data(), c.bytes.size(), h);
        EXPECT_EQ(bOk, c.bOk);
        // Fields are compared only after a success that was expected; what a failed parse leaves
        // in h is not checked.
        if (bOk && c.bOk)
        {
            EXPECT_TRUE(h == c.want) << h.m_nHeight << " " << h.m_nWidth << " " << h.m_nMips << " " << h.m_nFormat << " "
                                     << h.m_nDataOffset << " " << h.m_nFlags;
        }
    }
}

// Gives each test a temporary directory as the file-system root, with the two folders the tests
// write into already made.
class TextureHeaderFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, dir.Root().c_str());
        FS::SetRoot(fs);
        ::mkdir((dir / "BinAssets").c_str(), 0755);
        ::mkdir((dir / "Textures").c_str(), 0755);
    }
    // The root is cleared here, before the fixture's destructor removes the directory it points
    // at.
    void TearDown() override { FS::SetRoot(nullptr); }

    // A database written by the engine's writer; returns the record file's bytes.
    void WriteDatabase(const std::string& sName, const std::map<std::string, TextureHeader>& headers)
    {
        Tamb::BlockPtr names, records;
        Tamb::CreateMemBlock(names, 256);
        Tamb::CreateMemBlock(records, 256);
        // Success is a null return. A fatal assertion in this helper leaves only the helper, so
        // the test itself would go on without the files.
        ASSERT_EQ(Vell::WriteTextureHeaderDatabase(headers, names, records), nullptr);
        Save("BinAssets/" + sName, *names);
        // The record file is found by its name: the full name of the name table with ".headers"
        // added.
        Save("BinAssets/" + sName + ".headers", *records);
    }
    void Save(const std::string& sPath, Tamb::IBlock& b)
    {
        const uint8_t* p = static_cast<const uint8_t*>(b.GetData());
        fstest::WriteFileBytes(dir / sPath, std::vector<uint8_t>(p, p + b.GetSize()));
    }
    // Uses Find rather than GetHeader, so a hit does not come from the parse-on-demand call. On a
    // miss *pOut keeps its old value.
    bool Has(Vell::CTextureHeaderManager& m, const char* szName, TextureHeader* pOut = nullptr)
    {
        TextureHeader h;
        const bool b = m.Find(StrID(szName), h);
        if (b && pOut)
            *pOut = h;
        return b;
    }

    fstest::TempDir dir;
};

TEST_F(TextureHeaderFiles, DatabasesAndTheirPairs)
{
    // Three different headers, so that a lookup shows which database supplied the record.
    const TextureHeader a{8, 16, 5, 0, 128, 0}, b{32, 32, 1, 3, 128, 2}, c{1, 2, 1, 11, 18, 0};
    WriteDatabase("a.hdrbin", {{"Textures/a.dds", a}, {"Textures/shared.dds", a}});
    WriteDatabase("b.hdrbin", {{"Textures/b.dds", b}, {"Textures/shared.dds", b}});
    WriteDatabase("nopair.hdrbin", {{"Textures/nopair.dds", c}});
    // Leaves a name table without its record file; the load must pass over it and still take the
    // others.
    std::remove((dir / "BinAssets/nopair.hdrbin.headers").c_str());
    WriteDatabase("v1.hdrbin", {{"Textures/v1.dds", c}});
    std::vector<uint8_t> v1 = fstest::ReadFileBytes(dir / "BinAssets/v1.hdrbin.headers");
    // Byte 4 starts the second word of the 8-byte file header. It is 0 in the accepted files of
    // the crafted test, and 1 here makes the whole pair be skipped.
    v1[4] = 1;
    fstest::WriteFileBytes(dir / "BinAssets/v1.hdrbin.headers", v1);
    WriteDatabase("x.badmagic", {{"Textures/c.dds", c}}); // not a name table by its name
    std::vector<uint8_t> tail = fstest::ReadFileBytes(dir / "BinAssets/a.hdrbin.headers");
    tail.resize(tail.size() + 23, 0xEE); // fewer than 24 trailing bytes are ignored
    fstest::WriteFileBytes(dir / "BinAssets/a.hdrbin.headers", tail);

    struct Reserve
    {
        int32_t nCalls = 0, nValue = 0;
    } reserve;
    Vell::CTextureHeaderManager m;
    // The hook is a plain function with a context pointer, so the counts travel through &reserve
    // instead of a capture.
    m.SetReserveHook(
        [](void* p, int32_t n) {
            static_cast<Reserve*>(p)->nCalls++;
            static_cast<Reserve*>(p)->nValue = n;
        },
        &reserve);
    // Counts records taken from files, not distinct names: two from a.hdrbin and two from
    // b.hdrbin. The shared name counts twice here but once in GetCount below, which gives 3.
    EXPECT_EQ(m.LoadHeaders(), 4);
    EXPECT_EQ(reserve.nCalls, 1);
    // The reserve follows the configured maximum, not the number of records found.
    EXPECT_EQ(reserve.nValue, Kesh::Vars::vell_MaxTextures.m_nValue);
    TextureHeader h;
    ASSERT_TRUE(Has(m, "Textures/a.dds", &h));
    EXPECT_TRUE(h == a);
    ASSERT_TRUE(Has(m, "Textures/shared.dds", &h));
    EXPECT_TRUE(h == b); // the later file wins
    EXPECT_TRUE(Has(m, "Textures/b.dds"));
    EXPECT_FALSE(Has(m, "Textures/nopair.dds"));
    EXPECT_FALSE(Has(m, "Textures/v1.dds"));
    EXPECT_FALSE(Has(m, "Textures/c.dds"));
    EXPECT_EQ(m.GetCount(), 3u);
}

TEST_F(TextureHeaderFiles, CraftedPairsSkipRecordsWithoutAPlace)
{
    // Three names; their values point at records 0, 1 and 7 of a file with two records.
    Tamb::BlockPtr names;
    Tamb::CreateMemBlock(names, 256);
    Tamb::WriteStreamPtr s;
    Tamb::CreateWriteBlockStream(s, names);
    ASSERT_EQ(Tamb::SsvWrite({{"Textures/r0.dds", 0}, {"Textures/r1.dds", 1}, {"Textures/r7.dds", 7}}, *s.Get()), nullptr);
    // Lets go of the stream before the block is saved, and frees s for the second table.
    s = nullptr;
    Save("BinAssets/crafted.hdrbin", *names);
    // An 8-byte file header and two 24-byte records. Width is the second field of a record, so
    // record 1 has it at 8 + 24 + 4 = 36.
    std::vector<uint8_t> records(8 + 2 * 24, 0);
    Put32(records, 0, Vell::uTextureHeadersMagic);
    Put32(records, 8 + 4, 10);      // record 0: width 10
    Put32(records, 8 + 24 + 4, 11); // record 1: width 11
    fstest::WriteFileBytes(dir / "BinAssets/crafted.hdrbin.headers", records);

    // And names fewer than the records: a second name table of one name for three records.
    Tamb::CreateMemBlock(names, 256);
    Tamb::CreateWriteBlockStream(s, names);
    // The value 2 selects the third record directly; records 0 and 1 have no name and are never
    // reachable.
    ASSERT_EQ(Tamb::SsvWrite({{"Textures/only.dds", 2}}, *s.Get()), nullptr);
    s = nullptr;
    Save("BinAssets/few.hdrbin", *names);
    records.assign(8 + 3 * 24, 0);
    Put32(records, 0, Vell::uTextureHeadersMagic);
    Put32(records, 8 + 2 * 24 + 4, 12);
    fstest::WriteFileBytes(dir / "BinAssets/few.hdrbin.headers", records);

    Vell::CTextureHeaderManager m;
    // Two from the first pair, as r7 points past its records, and one from the second. Names that
    // find a record are counted, not the records in the files.
    EXPECT_EQ(m.LoadHeaders(), 3);
    TextureHeader h;
    ASSERT_TRUE(Has(m, "Textures/r0.dds", &h));
    EXPECT_EQ(h.m_nWidth, 10);
    ASSERT_TRUE(Has(m, "Textures/r1.dds", &h));
    EXPECT_EQ(h.m_nWidth, 11);
    EXPECT_FALSE(Has(m, "Textures/r7.dds"));
    ASSERT_TRUE(Has(m, "Textures/only.dds", &h));
    EXPECT_EQ(h.m_nWidth, 12);
}

TEST_F(TextureHeaderFiles, FilesAreParsedOnceOnDemand)
{
    // The payload is shorter than the 4096 bytes of level 0 alone, yet the lookup must succeed:
    // only the header matters here.
    std::vector<uint8_t> big = MakeDds({.w = 64, .h = 64, .uMips = 7, .uFourCC = FourCC("DXT5"), .nPayload = 4000});
    fstest::WriteFileBytes(dir / "Textures/t.dds", big);
    fstest::WriteFileBytes(dir / "Textures/bad.dds", {'D', 'D', 'S', ' ', 1});
    Vell::CTextureHeaderManager m;
    TextureHeader h;
    EXPECT_FALSE(m.GetHeader(StrID("Textures/none.dds"), h));
    EXPECT_FALSE(m.GetHeader(StrID("Textures/bad.dds"), h));
    ASSERT_TRUE(m.GetHeader(StrID("Textures/t.dds"), h));
    EXPECT_EQ(h.m_nWidth, 64);
    EXPECT_EQ(h.m_nFormat, 2);
    // With the file gone, a second success can only come from what the manager remembered.
    std::remove((dir / "Textures/t.dds").c_str());
    ASSERT_TRUE(m.GetHeader(StrID("Textures/t.dds"), h)); // remembered
    EXPECT_EQ(h.m_nMips, 7);
    // Adding a known name with no header must neither fail nor change the count.
    m.Add("Textures/t.dds", nullptr);
    m.Add("Textures/u.dds", &h);
    EXPECT_TRUE(Has(m, "Textures/u.dds"));
    // Only t.dds and u.dds count; the failed lookups of none.dds and bad.dds do not.
    EXPECT_EQ(m.GetCount(), 2u);
}

TEST_F(TextureHeaderFiles, ReadersBesideALoad)
{
    // Eight threads look 500 names up (half in the databases, half parsed from files) while the
    // databases load again and again.
    std::map<std::string, TextureHeader> db;
    // Each header's width is its own index, so a reader can tell a wrong or half-written record
    // from the right one.
    for (int32_t i = 0; i < 250; ++i)
        db["Textures/db" + std::to_string(i) + ".dds"] = TextureHeader{i, i, 1, 0, 128, 0};
    WriteDatabase("all.hdrbin", db);
    for (int32_t i = 0; i < 250; ++i)
        fstest::WriteFileBytes(dir / ("Textures/f" + std::to_string(i) + ".tga"), TgaHeader(2, uint16_t(i), 1, 8, 0));
    // Database and file names alternate: an even index is a database name, an odd one a file, and
    // index / 2 is the expected width. Index 7 is f3.tga, with width 3.
    std::vector<StrID> names;
    for (int32_t i = 0; i < 250; ++i)
    {
        names.emplace_back(("Textures/db" + std::to_string(i) + ".dds").c_str());
        names.emplace_back(("Textures/f" + std::to_string(i) + ".tga").c_str());
    }

    Vell::CTextureHeaderManager m;
    std::atomic<bool> bLoaded{false};
    std::atomic<int32_t> nWrong{0};
    std::thread loader([&] {
        for (int i = 0; i < 20; ++i)
            m.LoadHeaders();
        bLoaded = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, t] {
            for (size_t k = 0; k < names.size(); ++k)
            {
                // Each thread covers all 500 names from its own starting point (thread 3 begins at
                // 183), so different names are looked up and parsed at the same moment.
                const size_t i = (k + size_t(t) * 61) % names.size();
                TextureHeader h;
                const bool bDb = i % 2 == 0;
                // Database names may not be loaded yet; file names are always found.
                const bool bFound = bDb ? m.Find(names[i], h) : m.GetHeader(names[i], h);
                // A database miss is allowed while the loader runs, but a file miss is an error,
                // and so is a hit with another name's width.
                if ((!bDb && !bFound) || (bFound && h.m_nWidth != int32_t(i / 2)))
                    ++nWrong;
            }
        });
    for (std::thread& t : readers)
        t.join();
    // All threads must be joined before m and names, which they use by reference, go out of scope.
    loader.join();
    EXPECT_TRUE(bLoaded);
    EXPECT_EQ(nWrong, 0);
    // Twenty loads and eight threads parsing the same files must leave one entry per name: 250
    // from the database and 250 from files.
    EXPECT_EQ(m.GetCount(), 500u);
}

} // namespace
