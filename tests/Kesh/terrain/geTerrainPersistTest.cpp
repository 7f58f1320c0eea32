/*
 * Writes terrain records into memory blocks and reads them back with Terrain::Persist, both in the
 * current form and in older ones put together by hand. A record begins with nine sizes and the
 * coded heights, followed by the types and then grids whose number and form depend on the version.
 * Write and Read are the two ends of each test. Since terrains share the map buffers, tests that
 * need proof of reading wipe them in between, and a terrain that was read keeps its maps aside
 * until CommitLoadedMaps.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "terrainTestUtil.h"

using Kesh::FlagGrid;
using Kesh::PassGrid;
using Kesh::Terrain;

namespace {

// Write and Read have to agree on it, since the reader is opened with the same number.
constexpr uint32_t kMagic = 0x7376676D;

using Writer = std::function<void(Tamb::IPersistStream*)>;

std::vector<uint8_t> Write(uint32_t uVersion, const Writer& fill)
{
    Tamb::BlockPtr block;
    EXPECT_EQ(Tamb::CreateMemBlock(block, 256), nullptr);
    {
        // The stream is gone before the block's size and bytes are taken.
        Tamb::PersistStreamPtr w;
        EXPECT_EQ(Tamb::OpenPersistWrite(w, block, kMagic, uVersion), nullptr);
        fill(w.Get());
    }
    std::vector<uint8_t> bytes(block->GetSize());
    EXPECT_EQ(block->Read(0, bytes.data(), bytes.size()), nullptr);
    return bytes;
}

// Reads a terrain record; a failed read frees what the stream made, as the save-game loader does.
Tamb::ErrorText Read(Terrain& t, const std::vector<uint8_t>& bytes)
{
    Tamb::BlockPtr block;
    // The block wants a writable pointer but is only read from here. It is made over the caller's
    // bytes, which have to outlive the stream.
    EXPECT_EQ(Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(bytes.data()), bytes.size()), nullptr);
    Tamb::PersistStreamPtr r;
    EXPECT_EQ(Tamb::OpenPersistRead(r, block, kMagic, false), nullptr);
    // On success the terrain owns the grids the stream made. On failure it must hold none of them,
    // or the deletes below would free them a second time.
    const Tamb::ErrorText err = t.Persist(r.Get());
    if (err)
        for (Tamb::IPersistent* p : static_cast<Tamb::CStreamPSRead*>(r.Get())->GetReadObjects())
            delete p;
    return err;
}

void Sizes(Tamb::IPersistStream* s, Terrain& t)
{
    // The order is part of the format. Nine 32-bit values take 36 bytes, and the coded heights
    // follow at byte 48 of the record.
    int32_t v[9] = {t.GetHMapWidth(),  t.GetHMapHeight(), t.GetTMapWidth(), t.GetTMapHeight(), t.GetPassWidth(),
                    t.GetPassHeight(), t.GetMapWidth(),   t.GetMapHeight(), t.GetBorder()};
    for (int32_t& n : v)
        ASSERT_EQ(s->PersistInt32(&n), nullptr);
}

// The start of every form: the sizes, the coded heights and the raw types.
void Head(Tamb::IPersistStream* s, Terrain& t)
{
    Sizes(s, t);
    ASSERT_EQ(t.PersistHeightMap(s), nullptr);
    ASSERT_EQ(t.PersistTypeMap(s), nullptr);
}

void Object(Tamb::IPersistStream* s, Tamb::IPersistent* p)
{
    ASSERT_EQ(s->PersistObject(p), nullptr);
}

// The raw xor arrays of old saves: little-endian 16-bit heights, then type bytes.
void RawXors(Tamb::IPersistStream* s, Terrain& t, uint32_t uHeightAt5, uint8_t uTypeAt3)
{
    // Bytes 10 and 11 are the 16-bit value of sample 5, low byte first, so 0x1234 is stored as
    // 0x34, 0x12. In the first row that sample is (5, 0), and type byte 3 is (3, 0).
    std::vector<uint8_t> h(size_t(t.GetHMapWidth()) * t.GetHMapHeight() * 2, 0);
    h[10] = uint8_t(uHeightAt5);
    h[11] = uint8_t(uHeightAt5 >> 8);
    ASSERT_EQ(s->PersistRaw(h.data(), uint32_t(h.size())), nullptr);
    std::vector<uint8_t> ty(size_t(t.GetTMapWidth()) * t.GetTMapHeight(), 0);
    ty[3] = uTypeAt3;
    ASSERT_EQ(s->PersistRaw(ty.data(), uint32_t(ty.size())), nullptr);
}

std::vector<uint16_t> Heights(Terrain& t)
{
    return std::vector<uint16_t>(t.GetHeightMap(), t.GetHeightMap() + t.GetHMapWidth() * t.GetHMapHeight());
}

TEST(TerrainSave, WorkedExampleOfTheHeightCoding)
{
    const uint16_t h[6] = {100, 102, 104, 101, 105, 103};
    auto t = terrain_test::MakeTerrain(3, 2, 0, [&](int32_t i, int32_t j) { return h[j * 3 + i]; });
    const std::vector<uint8_t> bytes = Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(t->Persist(s), nullptr); });
    // The high bytes, all 0, fill the first half and the low bytes the second. The first row and
    // first column stay as they are: 100, 102, 104, 101. For 105 the prediction is 102, the larger
    // of its left and upper neighbours, and 102 - 105 = -3 is coded as 5. For 103 it is 105, and
    // the difference of 2 is coded as 4. Negative differences become odd codes, others even.
    const std::vector<uint8_t> coded(bytes.begin() + 48, bytes.begin() + 60);
    EXPECT_EQ(coded, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0x68, 0x05, 0x66, 0x04, 0x64}));

    // Wiped so that the heights can come only from the record.
    std::fill_n(t->GetHeightMap(), 6, uint16_t(0));
    Terrain u;
    ASSERT_EQ(Read(u, bytes), nullptr);
    EXPECT_EQ(Heights(u), std::vector<uint16_t>(h, h + 6));
}

TEST(TerrainSave, StripsAndExtremeResiduals)
{
    // 65 rows: a strip of 64 and a raw strip of one row, whose words are only exchanged.
    std::mt19937 rng(9);
    std::vector<uint16_t> h(4 * 65);
    for (uint16_t& v : h)
        v = uint16_t(rng());
    const uint16_t last[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    std::copy(last, last + 4, h.begin() + 4 * 64);
    auto t = terrain_test::MakeTerrain(4, 65, 0, [&](int32_t i, int32_t j) { return h[size_t(j) * 4 + i]; });
    std::vector<uint8_t> bytes = Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(t->Persist(s), nullptr); });
    // The first strip ends at 48 + 4 * 64 * 2 = 560. In the last row the low byte of each word in
    // the first half changes places with the high byte of its mirror word: 0x02 of the first with
    // 0x07 of the last, 0x04 with 0x05. That gathers the high bytes in front.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 560, bytes.begin() + 568),
              (std::vector<uint8_t>{0x07, 0x01, 0x05, 0x03, 0x06, 0x04, 0x08, 0x02}));
    std::fill_n(t->GetHeightMap(), h.size(), uint16_t(0));
    Terrain u;
    ASSERT_EQ(Read(u, bytes), nullptr);
    EXPECT_EQ(Heights(u), h);

    // A residual of -32768 codes as 0xFFFF; predictions that wrap come back exactly.
    auto e = terrain_test::MakeTerrain(2, 2, 0, [](int32_t i, int32_t j) { return i && j ? 32768 : 0; });
    bytes = Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(e->Persist(s), nullptr); });
    // The code of the last sample is split: its high byte is the first byte, its low byte the
    // seventh.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 48, bytes.begin() + 56),
              (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00}));
    Terrain v;
    ASSERT_EQ(Read(v, bytes), nullptr);
    EXPECT_EQ(Heights(v), (std::vector<uint16_t>{0, 0, 0, 32768}));
    // The last sample is 0 beside an upper neighbour of 65535, so the difference leaves the signed
    // 16-bit range and has to wrap the same way in both directions.
    auto w = terrain_test::MakeTerrain(2, 2, 0, [](int32_t i, int32_t j) { return i == 1 && j == 0 ? 65535 : 0; });
    bytes = Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(w->Persist(s), nullptr); });
    Terrain x;
    ASSERT_EQ(Read(x, bytes), nullptr);
    EXPECT_EQ(Heights(x), (std::vector<uint16_t>{0, 65535, 0, 0}));
}

TEST(TerrainSave, CurrentFormRoundTrip)
{
    std::mt19937 rng(4);
    // With 70 x 40 samples and a border of 150, no two extents are alike, so swapped widths and
    // heights would show.
    auto t = terrain_test::MakeTerrain(70, 40, 150, [&](int32_t, int32_t) { return int32_t(rng() % 3000); });
    t->GetTypeMap()[17] = 3;
    t->GetHeightXor()->Set(3, 4, 77);
    t->GetTypeXor()->Set(5, 6, 9);
    t->GetHoles()->Set(7, 8, 1);
    t->GetForceImpassableGrid()->SetRowSpan(4, 20, 10, 1);
    t->GetForcePassableGrid()->Set(30, 30, 1);
    // A closed stretch in a pass grid, which the record does not carry: (10, 12) lies in it and is
    // open again after reading.
    t->GetPassGrid(1)->SetRowSpan(2, 50, 12, 0);
    const uint32_t uHash = t->HashGrids();
    const std::vector<uint16_t> h = Heights(*t);
    const std::vector<uint8_t> bytes = Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(t->Persist(s), nullptr); });

    Terrain u;
    ASSERT_EQ(Read(u, bytes), nullptr);
    EXPECT_EQ(Heights(u), h);
    EXPECT_EQ(u.GetTypeMap()[17], 3);
    EXPECT_EQ(u.GetHeightXor()->Get(3, 4), 77u);
    EXPECT_EQ(u.GetTypeXor()->Get(5, 6), 9u);
    EXPECT_EQ(u.GetHoles()->Get(7, 8), 1u);
    EXPECT_EQ(u.GetForceImpassableGrid()->Get(20, 10), 1u);
    EXPECT_EQ(u.GetForcePassableGrid()->Get(30, 30), 1u);
    // Pass grids are not stored: they come back open, ring cleared, for the rebuild.
    EXPECT_TRUE(u.IsPassableCell(10, 12, 3));
    EXPECT_FALSE(u.IsPassableCell(1, 12, 3));
    // The hash differs because the closed stretch was lost; it would match only if pass grids were
    // stored.
    EXPECT_NE(u.HashGrids(), uHash);
    EXPECT_EQ(u.GetRoadGrid()->GetWidth(), u.GetPassWidth());
    // One cell covers 16 pass cells, rounded up so that a remainder gets a cell too: a width of 33
    // would give 3.
    EXPECT_EQ(u.GetSuperCellGrid(3)->GetWidth(), (u.GetPassWidth() + 15) / 16);
}

// Hand-built old saves: version 5 (raw xors, no holes, no pass grids), version 3 (holes, dense
// pass grids and a road grid) and version 2 (tiled pass grids).
TEST(TerrainSave, OlderVersionsRead)
{
    auto src = terrain_test::MakeTerrain(40, 30, 100, [](int32_t i, int32_t j) { return 1000 + i * 3 + j; });
    const std::vector<uint16_t> h = Heights(*src);
    const int32_t pw = src->GetPassWidth(), ph = src->GetPassHeight();
    // These stay owned by the test. Writing only copies their cells into the record, and the
    // reader makes grids of its own.
    FlagGrid imp(pw, ph, 0), pass(pw, ph, 0), holes(40, 30, 0), road(pw, ph, 0);
    imp.Set(6, 6, 1);
    pass.Set(7, 7, 1);
    holes.Set(2, 2, 1);
    road.Set(8, 9, 1);
    auto common = [&](Tamb::IPersistStream* s) {
        Head(s, *src);
        RawXors(s, *src, 0x1234, 0x56);
    };

    const std::vector<uint8_t> v5 = Write(5, [&](Tamb::IPersistStream* s) {
        common(s);
        Object(s, &imp);
        Object(s, &pass);
    });
    Terrain t5;
    // Clears the shared buffer after the record is made; the heights are put back further down
    // because src is written again for the other versions.
    std::fill_n(src->GetHeightMap(), h.size(), uint16_t(0));
    ASSERT_EQ(Read(t5, v5), nullptr);
    EXPECT_EQ(Heights(t5), h);
    EXPECT_EQ(t5.GetHeightXor()->Get(5, 0), 0x1234u);
    EXPECT_EQ(t5.GetTypeXor()->Get(3, 0), 0x56u);
    // The neighbour is still 0, so the raw value landed in exactly one sample.
    EXPECT_EQ(t5.GetHeightXor()->Get(6, 0), 0u);
    EXPECT_EQ(t5.GetHoles()->Get(2, 2), 0u);
    EXPECT_EQ(t5.GetForceImpassableGrid()->Get(6, 6), 1u);
    EXPECT_EQ(t5.GetForcePassableGrid()->Get(7, 7), 1u);
    EXPECT_TRUE(t5.IsPassableCell(2, 2, 3));
    EXPECT_FALSE(t5.IsPassableCell(0, 2, 3));
    std::copy(h.begin(), h.end(), src->GetHeightMap());

    PassGrid dense1(pw, ph, 0), dense2(pw, ph, 0);
    // Cell (0, 0) lies in the guard ring, which a terrain without stored pass grids closes.
    // Finding it open shows that the stored grid was used unchanged.
    dense1.Set(0, 0, 1);
    dense2.Set(3, 4, 1);
    FlagGrid tiled1(pw, ph, 0), tiled2(pw, ph, 0);
    tiled1.Set(0, 0, 1);
    tiled2.Set(3, 4, 1);
    for (uint32_t uVersion : {3u, 2u})
    {
        const std::vector<uint8_t> bytes = Write(uVersion, [&](Tamb::IPersistStream* s) {
            // The order is fixed by the format: holes, the two pass grids, forced impassable,
            // forced passable, road.
            common(s);
            Object(s, &holes);
            Object(s, uVersion == 3 ? static_cast<Tamb::IPersistent*>(&dense1) : &tiled1);
            Object(s, uVersion == 3 ? static_cast<Tamb::IPersistent*>(&dense2) : &tiled2);
            Object(s, &imp);
            Object(s, &pass);
            Object(s, &road);
        });
        Terrain t;
        ASSERT_EQ(Read(t, bytes), nullptr) << uVersion;
        EXPECT_EQ(Heights(t), h);
        EXPECT_EQ(t.GetHoles()->Get(2, 2), 1u);
        // Stored pass grids are taken as they are, ring included.
        EXPECT_TRUE(t.IsPassableCell(0, 0, 1)) << uVersion;
        EXPECT_FALSE(t.IsPassableCell(2, 2, 1));
        EXPECT_TRUE(t.IsPassableCell(3, 4, 2));
        EXPECT_FALSE(t.IsPassableCell(0, 0, 2));
        EXPECT_EQ(t.GetRoadGrid()->Get(8, 9), 1u);
        EXPECT_EQ(t.GetForceImpassableGrid()->Get(6, 6), 1u);
        EXPECT_EQ(t.GetTypeXor()->Get(3, 0), 0x56u);
    }

    Terrain t1;
    // The content is what the later versions start with, so only the version number can be the
    // reason for refusing it.
    EXPECT_STREQ(Read(t1, Write(1, common)), "Unsupported game version");
}

// Sizes that contradict each other or the buffers, and grids not of their slot's size or class,
// end the read with "Persist Error"; what the stream made is freed once.
// All terrains share the map buffers: a save of another map is read aside, and only a realm
// going live puts it over the running map.
TEST(TerrainSave, TheRunningMapKeepsItsHeightsUntilTheLoadCommits)
{
    auto small = terrain_test::MakeTerrain(33, 33, 0, [](int32_t i, int32_t j) { return 7000 + i * 5 + j; });
    small->GetTypeMap()[9] = 4;
    const std::vector<uint16_t> smallHeights = Heights(*small);
    const std::vector<uint8_t> bytes =
        Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(small->Persist(s), nullptr); });
    // The copy in smallHeights has to exist by now, since the next terrain writes over the shared
    // buffers.
    small.reset();

    auto running = terrain_test::MakeTerrain(65, 65, 0, [](int32_t i, int32_t j) { return 200 + i * 3 + j * 11; });
    running->GetTypeMap()[9] = 2;
    const std::vector<uint16_t> runningHeights = Heights(*running);
    // 48 + 2178 = 2226, the first byte after the heights. The cuts fall right there, inside the
    // types, and just before the end, so a read fails with more and more of the map already taken
    // in.
    const size_t nHeightsEnd = 48 + 33 * 33 * 2;
    for (size_t nCut : {nHeightsEnd, nHeightsEnd + 10, bytes.size() - 3})
    {
        Terrain loaded;
        EXPECT_NE(Read(loaded, std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(nCut))), nullptr)
            << "cut at " << nCut;
        EXPECT_EQ(Heights(*running), runningHeights) << "cut at " << nCut;
        EXPECT_EQ(running->GetTypeMap()[9], 2) << "cut at " << nCut;
    }

    Terrain loaded;
    ASSERT_EQ(Read(loaded, bytes), nullptr);
    EXPECT_EQ(Heights(loaded), smallHeights) << "the loaded terrain reads its own heights";
    EXPECT_EQ(Heights(*running), runningHeights) << "not yet committed";
    // From here on the loaded heights and types are in the shared buffers, and the running terrain
    // sees them too.
    loaded.CommitLoadedMaps();
    EXPECT_EQ(loaded.GetHeightMap(), running->GetHeightMap()) << "back on the shared buffers";
    EXPECT_EQ(Heights(loaded), smallHeights);
    EXPECT_EQ(loaded.GetTypeMap()[9], 4);
}

TEST(TerrainSave, BadSizesAndGridsAreRefused)
{
    auto src = terrain_test::MakeTerrain(40, 30, 100, [](int32_t, int32_t) { return 500; });
    const int32_t pw = src->GetPassWidth(), ph = src->GetPassHeight();
    struct Case
    {
        int nField;
        int32_t nValue;
    } sizes[] = {{0, 6146}, {2, 40}, {3, 28}, {4, pw + 1}, {5, 0}, {6, 3999}, {7, 2800}, {8, -100}, {8, 2000}};
    for (const Case& c : sizes)
    {
        const std::vector<uint8_t> bytes = Write(14, [&](Tamb::IPersistStream* s) {
            int32_t v[9] = {40, 30, 39, 29, pw, ph, 3900, 2900, 100};
            v[c.nField] = c.nValue;
            for (int32_t& n : v)
                ASSERT_EQ(s->PersistInt32(&n), nullptr);
            // The record stops after the heights, so the sizes have to be refused without relying
            // on anything later in it.
            ASSERT_EQ(src->PersistHeightMap(s), nullptr);
        });
        Terrain t;
        EXPECT_STREQ(Read(t, bytes), "Persist Error") << c.nField << " = " << c.nValue;
    }

    // A version-3 pass grid ten cells narrow, a tiled grid in a dense slot, a height xor of the
    // type map's size.
    PassGrid narrow(pw - 10, ph, 1), dense(pw, ph, 1);
    FlagGrid holes(40, 30, 0), tiled(pw, ph, 0);
    Kesh::HeightXorGrid small(39, 29, 0);
    // The grid under test goes into the first pass slot; everything around it is valid, so the
    // error can only come from that grid.
    auto v3 = [&](Tamb::IPersistent* pPass1) {
        return Write(3, [&](Tamb::IPersistStream* s) {
            Head(s, *src);
            RawXors(s, *src, 0, 0);
            Object(s, &holes);
            Object(s, pPass1);
            Object(s, &dense);
        });
    };
    for (Tamb::IPersistent* p : {static_cast<Tamb::IPersistent*>(&narrow), static_cast<Tamb::IPersistent*>(&tiled)})
    {
        Terrain t;
        EXPECT_STREQ(Read(t, v3(p)), "Persist Error");
        // The terrain stays whole and holds nothing of the stream's.
        EXPECT_EQ(t.GetHoles()->GetWidth(), 40);
        EXPECT_EQ(t.GetPassGrid(1)->GetWidth(), pw);
    }
    const std::vector<uint8_t> v14 = Write(14, [&](Tamb::IPersistStream* s) {
        Head(s, *src);
        Object(s, &small);
    });
    Terrain t;
    EXPECT_STREQ(Read(t, v14), "Persist Error");
    // One grid stored for both pass grids (a reference back to the first): refused, freed once.
    const std::vector<uint8_t> shared = Write(3, [&](Tamb::IPersistStream* s) {
        Head(s, *src);
        RawXors(s, *src, 0, 0);
        Object(s, &holes);
        Object(s, &dense);
        Object(s, &dense);
    });
    Terrain twice;
    EXPECT_STREQ(Read(twice, shared), "Persist Error");
    // A record cut short fails with the stream's error.
    Terrain cut;
    std::vector<uint8_t> shortBytes = Write(14, [&](Tamb::IPersistStream* s) { ASSERT_EQ(src->Persist(s), nullptr); });
    // Three bytes are missing from an otherwise valid record, so only the last part of it cannot
    // be read.
    shortBytes.resize(shortBytes.size() - 3);
    EXPECT_NE(Read(cut, shortBytes), nullptr);
}

} // namespace
