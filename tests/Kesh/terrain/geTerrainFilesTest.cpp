/*
 * Saves a terrain's grids to a scratch map folder, loads them into a second Terrain and compares,
 * then repeats this with missing, short, mismatched and unwritable files. The height and type
 * buffers are shared between Terrain objects, so a test that wants proof of loading copies the
 * values and wipes or changes the buffers first. Some tests put a wrapping file system in place as
 * the root and must put the inner one back before going on. Load problems show up as logged lines,
 * while LoadGrids itself still succeeds and leaves defaults.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Kesh/terrain/geTerrainFiles.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/fs/fsStat.h"
#include "terrainTestUtil.h"

using Kesh::FlagGrid;
using Kesh::Terrain;

namespace {

// A file system over another whose files named with a suffix refuse every write, and which
// remembers what was opened.
class FaultyFS : public Tamb::CStatFS
{
public:
    using Tamb::CStatFS::CStatFS;

    // Passes everything on to the real block except Write, so opening and sizing the file succeed
    // and the failure comes only once data is written.
    class FailingBlock : public Tamb::IBlock
    {
    public:
        explicit FailingBlock(Tamb::BlockPtr inner) : m_Inner(std::move(inner)) {}
        Tamb::ErrorText Read(uint64_t o, void* p, uint64_t n) override { return m_Inner->Read(o, p, n); }
        Tamb::ErrorText Write(uint64_t, const void*, uint64_t) override { return Tamb::errDiskFull; }
        uint64_t GetSize() override { return m_Inner->GetSize(); }
        Tamb::ErrorText SetSize(uint64_t n) override { return m_Inner->SetSize(n); }
        Tamb::ErrorText Flush() override { return m_Inner->Flush(); }

    private:
        // Holds a reference, which keeps the real block alive as long as the wrapper.
        Tamb::BlockPtr m_Inner;
    };

    // The path is recorded before the open, so failed attempts are listed too. An empty suffix
    // turns the failing off, and the length test comes first because the subtraction of sizes
    // would wrap for a path shorter than the suffix.
    Tamb::ErrorText Open(Tamb::BlockPtr& out, const char* szPath, uint32_t uFlags) override
    {
        m_Opened.push_back(szPath);
        Tamb::ErrorText err = Tamb::CStatFS::Open(out, szPath, uFlags);
        const std::string s = szPath;
        if (!err && !m_sFailSuffix.empty() && s.size() >= m_sFailSuffix.size() &&
            s.compare(s.size() - m_sFailSuffix.size(), m_sFailSuffix.size(), m_sFailSuffix) == 0)
            out = Tamb::BlockPtr(new FailingBlock(out));
        return err;
    }

    // Matched against the end of the path: "height.grid.tmp" hits the temporary file but not
    // "height.grid".
    std::string m_sFailSuffix;
    std::vector<std::string> m_Opened;
};

class TerrainFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Root.MakeFolder("Maps");
        m_Root.MakeFolder("Maps/A");
    }
    // The setting is global; left at 1 it would switch terrain types off for the tests that run
    // afterwards.
    void TearDown() override { Kesh::Vars::config_NoTerrainTypes.m_nValue = 0; }

    // A map with random heights and types, a few edits and overrides.
    std::unique_ptr<Terrain> MakeEdited(uint32_t uSeed)
    {
        // A fixed seed repeats the sequence of numbers, but C++ leaves the order in which the
        // arguments of one call are evaluated open. The edits below may therefore differ between
        // compilers, so compare with the terrain itself, not with constants.
        std::mt19937 rng(uSeed);
        auto t = terrain_test::MakeTerrain(kW, kH, kBorder, [&](int32_t, int32_t) { return int32_t(rng() % 60000); });
        for (int64_t k = 0; k < int64_t(kW - 1) * (kH - 1); ++k)
            t->GetTypeMap()[k] = uint8_t(rng() % 5);
        // Cells may be drawn twice, and the later value wins. The type map is one cell smaller
        // each way, hence the - 1 in its ranges.
        for (int n = 0; n < 40; ++n)
        {
            t->GetHeightXor()->Set(int32_t(rng() % kW), int32_t(rng() % kH), rng() & 0xFFFF);
            t->GetTypeXor()->Set(int32_t(rng() % (kW - 1)), int32_t(rng() % (kH - 1)), rng() & 0xFF);
        }
        t->GetForcePassableGrid()->SetRowSpan(3, 9, 4, 1);
        t->GetForceImpassableGrid()->Set(5, 6, 1);
        return t;
    }

    // The caller gets the terrain even when the expectation on LoadGrids fails. The sizes passed
    // here have to match those of the saved map.
    std::unique_ptr<Terrain> Load(const char* szFolder = "Maps/A", int32_t nBaseLayer = 0)
    {
        auto t = std::make_unique<Terrain>();
        Kesh::TMapParams p;
        p.nWidth = kW;
        p.nHeight = kH;
        p.nPassBorder = kBorder;
        p.nBaseLayer = nBaseLayer;
        EXPECT_EQ(t->LoadGrids(szFolder, p), nullptr);
        return t;
    }

    // 300 x 140 samples span 29900 x 13900 world units, the far corner expected in the dirty boxes
    // below.
    static constexpr int32_t kW = 300, kH = 140, kBorder = 100;
    terrain_test::ScratchRoot m_Root;
    terrain_test::ErrorLines m_Lines;
};

// Sizes are compared before cells, so Get is never asked for a cell outside the smaller grid; a
// null grid counts as different.
template <class G>
bool SameCells(G* a, G* b)
{
    if (!a || !b || a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight())
        return false;
    for (int32_t y = 0; y < a->GetHeight(); ++y)
        for (int32_t x = 0; x < a->GetWidth(); ++x)
            if (a->Get(x, y) != b->Get(x, y))
                return false;
    return true;
}

bool AllZero(Tamb::Grid* g)
{
    for (int32_t y = 0; y < g->GetHeight(); ++y)
        for (int32_t x = 0; x < g->GetWidth(); ++x)
            if (g->Get(x, y))
                return false;
    return true;
}

TEST(TerrainGridFiles, FolderNames)
{
    Kesh::TerrainGridFiles a, b, c;
    a.SetFolder("Maps/A");
    b.SetFolder("Maps/A/");
    // An empty folder gives bare file names, without a leading slash that would point at the root.
    c.SetFolder("");
    EXPECT_EQ(a.m_sHeight, "Maps/A/height.grid");
    EXPECT_EQ(b.m_sHeight, a.m_sHeight);
    EXPECT_EQ(b.m_sImpassable, "Maps/A/impassable.grid");
    EXPECT_EQ(c.m_sTypeXor, "type_xor.grid");
    EXPECT_EQ(c.m_sPassableLand, "passable_land.grid");
    EXPECT_EQ(c.m_sRoad, "road.grid");
}

TEST_F(TerrainFiles, SaveThenLoadReproducesEveryStoredGrid)
{
    auto t = MakeEdited(7);
    // Copies, because the buffers are wiped before the load.
    const std::vector<uint16_t> heights(t->GetHeightMap(), t->GetHeightMap() + kW * kH);
    const std::vector<uint8_t> types(t->GetTypeMap(), t->GetTypeMap() + (kW - 1) * (kH - 1));
    t->SaveGrids("Maps/A");
    EXPECT_EQ(m_Lines.Take(), std::vector<std::string>());
    const std::vector<uint8_t> file = fstest::ReadFileBytes(m_Root / "Maps/A/height.grid");
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "LZ4 ");
    // The data goes to a .tmp file first, and none may remain after a successful save.
    EXPECT_FALSE(FS::Exists("Maps/A/height.grid.tmp"));

    // The buffers are shared: wipe them so the load has to bring everything back.
    std::fill_n(t->GetHeightMap(), kW * kH, uint16_t(0));
    std::fill_n(t->GetTypeMap(), (kW - 1) * (kH - 1), uint8_t(0));
    auto pu = Load("Maps/A/", 2);
    Terrain& u = *pu;
    EXPECT_TRUE(m_Lines.Take().empty());
    EXPECT_TRUE(std::equal(heights.begin(), heights.end(), u.GetHeightMap()));
    EXPECT_TRUE(std::equal(types.begin(), types.end(), u.GetTypeMap()));
    EXPECT_TRUE(SameCells(t->GetHeightXor(), u.GetHeightXor()));
    EXPECT_TRUE(SameCells(t->GetTypeXor(), u.GetTypeXor()));
    EXPECT_TRUE(SameCells(t->GetForcePassableGrid(), u.GetForcePassableGrid()));
    EXPECT_TRUE(SameCells(t->GetForceImpassableGrid(), u.GetForceImpassableGrid()));
    EXPECT_EQ(u.GetDefaultType(), 2u);
    // Pass grids come back open inside the guard ring until a rebuild.
    EXPECT_TRUE(u.IsPassableCell(2, 2, 3));
    // The guard ring is two cells wide: 2 is the first open column and width - 3 the last.
    EXPECT_TRUE(u.IsPassableCell(u.GetPassWidth() - 3, u.GetPassHeight() - 3, 3));
    EXPECT_FALSE(u.IsPassableCell(1, 5, 3));
    EXPECT_EQ(u.GetPassDirtyBox(), Tamb::Box(Tamb::Point(0, 0), Tamb::Point(29900, 13900)));
    EXPECT_EQ(u.TakeHeightDirtyBox(), Tamb::Box(Tamb::Point(0, 0), Tamb::Point(29900, 13900)));
}

TEST_F(TerrainFiles, MissingOrShortFilesFallBackToDefaults)
{
    // One byte short of the 84000 the heights need. The bytes are 0x11, so any part of the file
    // taken over would show as 4369 instead of the default 10000.
    std::vector<uint8_t> shortFile(size_t(kW) * kH * 2 - 1, 0x11);
    fstest::WriteFileBytes(m_Root / "Maps/A/height.grid", shortFile);
    auto pt = Load();
    Terrain& t = *pt;
    EXPECT_TRUE(std::all_of(t.GetHeightMap(), t.GetHeightMap() + kW * kH, [](uint16_t h) { return h == 10000; }));
    EXPECT_TRUE(std::all_of(t.GetTypeMap(), t.GetTypeMap() + (kW - 1) * (kH - 1), [](uint8_t v) { return v == 0; }));
    const std::vector<std::string> lines = m_Lines.Take();
    ASSERT_EQ(lines.size(), 2u); // the heights' size, the missing types; the grids go unreported
    EXPECT_NE(lines[0].find(":[ERROR] size"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(":[ERROR] File Not Found"), std::string::npos) << lines[1];
    EXPECT_TRUE(AllZero(t.GetHeightXor()));
    EXPECT_TRUE(AllZero(t.GetForcePassableGrid()));
}

TEST_F(TerrainFiles, TypesOffLeavesTypeFilesUnread)
{
    // Saved with types still on, so the type files exist and hold data; zeros after the load mean
    // they were passed over.
    MakeEdited(3)->SaveGrids("Maps/A");
    Tamb::FileSystemPtr inner;
    FS::GetRoot(inner);
    // This reference keeps the wrapper alive after the root is switched back, since m_Opened is
    // read at the end.
    Tamb::RefPtr<FaultyFS> fs(new FaultyFS(inner));
    FS::SetRoot(Tamb::FileSystemPtr(fs.Get()));
    Kesh::Vars::config_NoTerrainTypes.m_nValue = 1;
    auto pt = Load();
    Terrain& t = *pt;
    FS::SetRoot(inner);
    EXPECT_TRUE(std::all_of(t.GetTypeMap(), t.GetTypeMap() + (kW - 1) * (kH - 1), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(AllZero(t.GetTypeXor()));
    // Shows that the load did run and skipped nothing but the types.
    EXPECT_FALSE(AllZero(t.GetHeightXor()));
    for (const std::string& s : fs->m_Opened)
        EXPECT_EQ(s.find("type"), std::string::npos) << s;
}

TEST_F(TerrainFiles, GridFilesOfAnotherSizeClassOrMagicLeaveTheirSlot)
{
    auto t = MakeEdited(5);
    t->SaveGrids("Maps/A");
    // A passable grid ten cells narrower than the pass grid clears the slot.
    FlagGrid narrow(t->GetPassWidth() - 10, t->GetPassHeight(), 0);
    narrow.Set(4, 4, 1);
    ASSERT_EQ(Kesh::SavePassOverrideGrid(&narrow, "Maps/A/passable.grid"), nullptr);
    auto pu = Load();
    Terrain& u = *pu;
    EXPECT_TRUE(AllZero(u.GetForcePassableGrid()));
    EXPECT_FALSE(AllZero(u.GetForceImpassableGrid()));

    // A grid of another class under the right magic, a wrong magic and an oversized file: the
    // slot keeps what it had.
    FlagGrid* slot = new FlagGrid(20, 20, 0);
    slot->Set(3, 3, 1);
    {
        // The scope releases the stream and the block before the file is opened for loading.
        Tamb::BlockPtr file;
        ASSERT_EQ(FS::Open(file, "Maps/A/other.grid", FS::OpenFlagsWriteWhole), nullptr);
        Tamb::PersistStreamPtr s;
        ASSERT_EQ(Tamb::OpenPersistWrite(s, file, Kesh::uPassOverrideMagic, 0), nullptr);
        Kesh::TypeXorGrid other(20, 20, 0);
        Tamb::IPersistent* p = &other;
        ASSERT_EQ(s->PersistObject(p), nullptr);
    }
    // A grid of the wrong class is not reported as an error, so a null result does not mean that
    // the slot was replaced.
    EXPECT_EQ(Kesh::LoadPassOverrideGrid(slot, "Maps/A/other.grid"), nullptr);
    EXPECT_EQ(slot->Get(3, 3), 1u);
    EXPECT_NE(Kesh::LoadPassOverrideGrid(slot, "Maps/A/type_xor.grid"), nullptr);
    EXPECT_EQ(slot->Get(3, 3), 1u);
    fstest::WriteFileBytes(m_Root / "Maps/A/big.grid", std::vector<uint8_t>(1 << 16, 0));
    EXPECT_STREQ(Kesh::LoadPassOverrideGrid(slot, "Maps/A/big.grid"), "size");
    EXPECT_EQ(slot->Get(3, 3), 1u);
    delete slot;

    // Arguments are checked before any file is touched: a null buffer gives "data", an empty or
    // null name "file". The grid narrow only lends a non-null address.
    EXPECT_STREQ(Kesh::ReadFileExact(nullptr, 4, "Maps/A/height.grid"), "data");
    EXPECT_STREQ(Kesh::ReadFileExact(&narrow, 4, ""), "file");
    EXPECT_STREQ(Kesh::WriteFileCompressed(&narrow, 4, nullptr), "file");
}

// A write that fails part way leaves the map's old file whole; the other files are still written.
TEST_F(TerrainFiles, FailedWriteKeepsTheOldFile)
{
    auto t = MakeEdited(11);
    t->SaveGrids("Maps/A");
    // The bytes on disk are compared, so that even a partly rewritten file would be noticed.
    const std::vector<uint8_t> oldHeights = fstest::ReadFileBytes(m_Root / "Maps/A/height.grid");
    const std::vector<uint8_t> oldTypes = fstest::ReadFileBytes(m_Root / "Maps/A/type.grid");

    Tamb::FileSystemPtr inner;
    FS::GetRoot(inner);
    Tamb::RefPtr<FaultyFS> fs(new FaultyFS(inner));
    // Only the temporary file of the heights fails, which is the step before the old file would be
    // replaced.
    fs->m_sFailSuffix = "height.grid.tmp";
    FS::SetRoot(Tamb::FileSystemPtr(fs.Get()));
    // Both maps are changed so that their new files would differ from the old ones; otherwise an
    // unchanged file would prove nothing.
    t->GetHeightMap()[0] ^= 0x5A5A;
    t->GetTypeMap()[0] ^= 0x3;
    t->SaveGrids("Maps/A");
    FS::SetRoot(inner);

    const std::vector<std::string> lines = m_Lines.Take();
    // A single line: the failed heights are reported and the types are written without complaint.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":[ERROR] Disk Full"), std::string::npos) << lines[0];
    EXPECT_EQ(fstest::ReadFileBytes(m_Root / "Maps/A/height.grid"), oldHeights);
    EXPECT_NE(fstest::ReadFileBytes(m_Root / "Maps/A/type.grid"), oldTypes);
    EXPECT_FALSE(FS::Exists("Maps/A/height.grid.tmp"));
    // Taken before Load, which overwrites the shared buffer. Applying the same xor again gives the
    // height that was saved first.
    const uint16_t h0 = t->GetHeightMap()[0];
    auto pu = Load();
    Terrain& u = *pu;
    EXPECT_EQ(u.GetHeightMap()[0], uint16_t(h0 ^ 0x5A5A));
}

} // namespace
