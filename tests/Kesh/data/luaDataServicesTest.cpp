// The native side of the script data services: light userdata in the serializer, the
// compressed block limits, the binary text encoding, the libraries a new state gets, the file
// loader, and utf8.ToUtf16 on a small thread stack.
#include "luaStateFixture.h"

#include <pthread.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/data/luaBinaryText.h"
#include "Kesh/data/luaCodeParser.h"
#include "Kesh/data/luaCompress.h"
#include "Kesh/data/luaLibs.h"
#include "Kesh/data/luaSerialize.h"
#include "Kesh/raster/luaXMGrid.h"
#include "Kesh/raster/rgGrid.h"
#include "Kesh/script/luaState.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "vars/varCatalogue.h"

namespace {

// Joins the bytes in decimal so that a failed comparison prints something readable: {4, 0, 128}
// gives "4,0,128". The comma goes in front of a byte, and only the first byte meets an empty
// string, so none leads or trails. An empty buffer gives "".
std::string BufferBytes(const Kesh::SerializeBuffer& buf)
{
    std::string s;
    for (uint8_t b : buf)
        s += (s.empty() ? "" : ",") + std::to_string(b);
    return s;
}

using DataServices = LuaStateTest;

TEST_F(DataServices, LightUserDataTravelsOnlyAsNull)
{
    int nLocal = 0;
    Kesh::SerializeBuffer buf;
    lua_pushlightuserdata(L, nullptr);
    // SerializeValue returns nullptr on success and the error text otherwise.
    EXPECT_EQ(Kesh::SerializeValue(buf, L, -1, 0, 0), nullptr);
    // One tag byte, then four payload bytes, low byte first: 0x80000000, which is zero when a
    // signed 32-bit value is stored with a bias of 2^31.
    EXPECT_EQ(BufferBytes(buf), "4,0,0,0,128");
    lua_pushlightuserdata(L, &nLocal);
    buf.clear();
    EXPECT_STREQ(Kesh::SerializeValue(buf, L, -1, 0, 0), "Only a null light userdata can be serialized!");
    lua_settop(L, 0);

    // Through the script function: false and the text.
    lua_getglobal(L, "Serialize");
    lua_pushlightuserdata(L, &nLocal);
    ASSERT_EQ(lua_pcall(L, 1, 2, 0), LUA_OK);
    EXPECT_FALSE(lua_toboolean(L, -2));
    EXPECT_STREQ(lua_tostring(L, -1), "Only a null light userdata can be serialized!");
    lua_settop(L, 0);

    // Read back: the null pointer, or a failed read for any other payload.
    const uint8_t null4[] = {4, 0, 0, 0, 128, 16};
    // The trailing 16 is a second value, the integer 1. A count of 2 shows that the null took
    // exactly its five bytes and left the position on the next tag.
    EXPECT_EQ(Kesh::UnserializeAll(L, null4, sizeof(null4), 0), 2);
    EXPECT_EQ(lua_type(L, 1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, 1), nullptr);
    lua_settop(L, 0);
    const uint8_t forged[] = {16, 4, 0x78, 0x56, 0x34, 0x92, 16};
    // The payload is 0x92345678 instead of 0x80000000, so the read stops there. Only the leading
    // integer is returned, and the good 16 behind the failure is not reached.
    EXPECT_EQ(Kesh::UnserializeAll(L, forged, sizeof(forged), 0), 1);
    lua_settop(L, 0);
}

TEST_F(DataServices, AValueThatCannotBeReadLeavesThePositionAndStackAsTheyWere)
{
    // Each after the integer 1 (tag 16): the read of the second value fails where it starts.
    const std::vector<std::vector<uint8_t>> broken = {
        {99}, {0}, {21, 5}, {22, 1, 0}, {23, 0, 0, 0}, {65}, {101}, {30, 16}, {30, 31},
        {4, 0, 0, 0, 0}, {11, 1}, {45, 16, 16}, {5}, {30, 30, 30, 16, 31, 32},
    };
    // Many tails are cut short: 65 announces five characters (60 plus the length) and none follow,
    // and 21, 5 gives a length byte of 5 with no text. The first byte of the tail labels each
    // failed check.
    for (const std::vector<uint8_t>& tail : broken)
    {
        std::vector<uint8_t> bytes = {16};
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        size_t pos = 0;
        // Reads the leading integer so that the failing read starts at position 1 with one value
        // on the stack. Starting at 0 could not tell a position left alone from one reset to the
        // beginning.
        ASSERT_TRUE(Kesh::UnserializeValue(L, bytes.data(), bytes.size(), pos, 0));
        EXPECT_EQ(pos, 1u);
        const int nTop = lua_gettop(L);
        // Whatever the failed read had already pushed or stepped over, such as the outer tables of
        // the nested case, must be undone.
        EXPECT_FALSE(Kesh::UnserializeValue(L, bytes.data(), bytes.size(), pos, 0)) << int(tail[0]);
        EXPECT_EQ(pos, 1u) << int(tail[0]);
        EXPECT_EQ(lua_gettop(L), nTop) << int(tail[0]);
        // The script function gives the values before it.
        lua_settop(L, 0);
        EXPECT_EQ(Kesh::UnserializeAll(L, bytes.data(), bytes.size(), 0), 1) << int(tail[0]);
        lua_settop(L, 0);
    }
}

// A name read through the string cache is what the plain read gives, value, position and
// failure alike, also when the same buffer is refilled in place with other bytes.
TEST_F(DataServices, ANameReadsAsAnyTopLevelValue)
{
    lua_newtable(L);   // the string table: index 1 is "indexed"
    lua_pushliteral(L, "indexed");
    // Pops the string and leaves the table at stack index 1, the index both reads below receive.
    // It has to stay there for the whole loop, so each round trims the stack back to nTop rather
    // than to 0.
    lua_rawseti(L, 1, 1);
    const std::vector<std::vector<uint8_t>> inputs = {
        {67, 'r', 'p', 'c', 'D', 'a', 't', 'a'}, {67, 'r', 'p', 'c', 'P', 'i', 'n', 'g'},
        {63, 'r', 'p', 'c'}, {63, 'r', 0, 'c'}, {60}, {67, 'r', 'p'}, {89}, {21, 3, 'r', 'p', 'c'},
        {16}, {101}, {99}, {0}, {30, 16, 32}, {60 + 29}, std::vector<uint8_t>(30, 'n'),
    };
    std::vector<uint8_t> buf(64);
    // Taken by value because the first byte of one input is changed below.
    for (std::vector<uint8_t> bytes : inputs)
    {
        // Only the last input has 30 bytes, and they are all 'n'. Replacing the first by 89 makes
        // it a tag that announces the 29 characters left.
        if (bytes.size() == 30)
            bytes[0] = 60 + 29;   // the longest short string, whole
        // Bytes of earlier inputs stay behind the new ones. When {67, 'r', 'p'} arrives, the
        // buffer still spells 67 "rpcPing" in full, so only the size passed in reveals that the
        // name is cut short.
        std::copy(bytes.begin(), bytes.end(), buf.begin());   // the same place every time
        const int nTop = lua_gettop(L);
        size_t posPlain = 0, posName = 0;
        const bool bPlain = Kesh::UnserializeValue(L, buf.data(), bytes.size(), posPlain, 1);
        const char* szName = nullptr;
        size_t nName = 0;
        // Starts at the same place as the plain read but with its own position, so the two can be
        // compared. On success each read leaves one value on the stack, hence two or none in the
        // check below.
        const bool bName = Kesh::UnserializeName(L, buf.data(), bytes.size(), posName, 1, szName, nName);
        EXPECT_EQ(bName, bPlain) << int(bytes[0]);
        EXPECT_EQ(posName, posPlain) << int(bytes[0]);
        // Tags 61 to 89 are the non-empty short strings, for which the name pointer must be given.
        // For other values it may stay null, and the pointer checks below are then skipped.
        if (bName && bytes[0] > 60 && bytes[0] < 90)
        {
            EXPECT_NE(szName, nullptr) << int(bytes[0]);
        }
        ASSERT_EQ(lua_gettop(L), nTop + (bPlain ? 2 : 0)) << int(bytes[0]);
        if (bPlain)
        {
            EXPECT_EQ(lua_type(L, -1), lua_type(L, -2)) << int(bytes[0]);
            // The bytes given are the pushed string's own.
            if (szName)
            {
                size_t n = 0;
                // Compares addresses, not text: the pointer leads into the Lua string itself, so
                // it may be used only while that string is kept alive, here by its stack slot.
                EXPECT_EQ(szName, lua_tolstring(L, -1, &n)) << int(bytes[0]);
                EXPECT_EQ(nName, n) << int(bytes[0]);
            }
            // Two reads of a table build two separate tables, which lua_rawequal tells apart by
            // identity, so for tables only the type is compared.
            if (lua_type(L, -1) != LUA_TTABLE)
            {
                EXPECT_TRUE(lua_rawequal(L, -1, -2)) << int(bytes[0]);
            }
        }
        lua_settop(L, nTop);
    }
    lua_settop(L, 0);
}

TEST_F(DataServices, BiasedIntegersCoverTheirSignedRange)
{
    struct Case
    {
        int n;
        int64_t v;
    };
    // Both ends of the signed range for each width, where a wrong bias or a lost sign would show.
    // The 6-byte limits shift an int64_t because 1 << 47 does not fit in an int.
    const Case cases[] = {{1, -128}, {1, 127}, {2, -32768}, {2, 32767}, {3, -(1 << 23)}, {3, (1 << 23) - 1},
                          {4, INT32_MIN}, {4, INT32_MAX}, {6, -(int64_t(1) << 47)}, {6, (int64_t(1) << 47) - 1},
                          {8, INT64_MIN}, {8, INT64_MAX}, {8, 0}};
    for (const Case& c : cases)
    {
        Kesh::SerializeBuffer buf;
        Kesh::SerializeWriteInt(buf, c.v, c.n);
        ASSERT_EQ(buf.size(), size_t(c.n));
        size_t pos = 0;
        int64_t v = 0;
        EXPECT_TRUE(Kesh::SerializeReadInt(buf.data(), buf.size(), pos, c.n, v));
        EXPECT_EQ(v, c.v) << c.n;
        EXPECT_EQ(pos, size_t(c.n));
        // Starting one byte in leaves n - 1 bytes for an n-byte integer, and for n = 1 none at
        // all. The read must refuse rather than run past the end.
        pos = 1;
        EXPECT_FALSE(Kesh::SerializeReadInt(buf.data(), buf.size(), pos, c.n, v)) << "one byte short";
    }
}

// A real zstd frame followed by a skippable frame that pads the block to exactly nBlock bytes,
// with a header claiming uClaim bytes.
std::string PaddedZstdBlock(const std::string& sData, size_t nBlock, uint32_t uClaim)
{
    // ZSTD_compressBound gives the worst-case size, so the output always has room; the string is
    // then cut to the bytes really written.
    std::string sFrame(ZSTD_compressBound(sData.size()), '\0');
    const size_t n = ZSTD_compress(sFrame.data(), sFrame.size(), sData.data(), sData.size(), 1);
    sFrame.resize(n);
    std::string sBlock(4, '\0');
    // The claimed size is stored low byte first. The top bit of the fourth byte marks an LZ4
    // block, so a claim for a zstd block has to stay below 2^31.
    for (int i = 0; i < 4; ++i)
        sBlock[size_t(i)] = char(uClaim >> (8 * i));
    sBlock += sFrame;
    // nBlock must be at least the header, the real frame and 8 bytes more, or the unsigned
    // subtraction wraps to a huge padding.
    const size_t nPad = nBlock - sBlock.size() - 8; // skippable frame: magic, size, bytes
    // A zstd decoder steps over a skippable frame without output, so the padding changes the size
    // of the block and hence its ratio, but not the unpacked data.
    const uint32_t uMagic = 0x184D2A50, uSize = uint32_t(nPad);
    for (uint32_t u : {uMagic, uSize})
        for (int i = 0; i < 4; ++i)
            sBlock += char(u >> (8 * i));
    sBlock.append(nPad, '\0');
    return sBlock;
}

TEST_F(DataServices, BlocksAreUnpackedOnlyWithinTheRatioLimit)
{
    const std::string sData(200000, 'z');
    // 200000 bytes claimed by a 100-byte block is exactly 2000:1, the highest ratio still
    // accepted.
    const std::string sTried = PaddedZstdBlock(sData, 100, 200000);
    ASSERT_EQ(sTried.size(), 100u);
    uint32_t uSize = 0;
    EXPECT_TRUE(Kesh::GetDecompressedSize(sTried.data(), sTried.size(), uSize));
    std::vector<char> out(uSize);
    EXPECT_EQ(Kesh::DecompressBlock(sTried.data(), sTried.size(), out.data(), uSize), 200000);
    EXPECT_EQ(std::string(out.data(), out.size()), sData);

    // The same data with a claim of 3000:1. The refusal rests on the header and the block size
    // alone, before anything is unpacked.
    const std::string sRefused = PaddedZstdBlock(sData, 100, 300000);
    EXPECT_FALSE(Kesh::GetDecompressedSize(sRefused.data(), sRefused.size(), uSize));
    lua_getglobal(L, "Decompress");
    lua_pushlstring(L, sRefused.data(), sRefused.size());
    // LUA_MULTRET keeps however many results there are, so an empty stack afterwards proves that
    // the function returned nothing at all, not even nil.
    lua_call(L, 1, LUA_MULTRET);
    EXPECT_EQ(lua_gettop(L), 0);
    lua_getglobal(L, "Decompress");
    lua_pushlstring(L, sTried.data(), sTried.size());
    lua_call(L, 1, LUA_MULTRET);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(lua_rawlen(L, 1), 200000u);
    lua_settop(L, 0);
}

TEST_F(DataServices, PackingBeyondWhatTheReaderTakesGivesNoResult)
{
    // Above 256 MiB the reader would refuse the block: no block is made at all.
    std::vector<char> huge((256u << 20) + 1, 'h');
    EXPECT_EQ(Kesh::PushCompressed(L, huge.data(), huge.size(), false), 0);
    EXPECT_EQ(lua_gettop(L), 0);
    // Exactly 256 MiB of one byte is written (LZ4: zstd would pass 2000:1) and comes back.
    for (int32_t nAlgo : {0, 1})
    {
        // Both settings must end in an LZ4 block here: where zstd is asked for, its result would
        // be too small for the reader's ratio limit.
        Kesh::Vars::config_SerializeCompressAlgo.m_nValue = nAlgo;
        ASSERT_EQ(Kesh::PushCompressed(L, huge.data(), huge.size() - 1, false), 1);
        size_t nBlock = 0;
        const char* pBlock = lua_tolstring(L, -1, &nBlock);
        // The top bit of the fourth header byte marks LZ4, which leaves 31 bits for the size; 256
        // MiB is 2^28 and fits.
        EXPECT_NE(uint8_t(pBlock[3]) & 0x80, 0) << "LZ4 block";
        uint32_t uSize = 0;
        ASSERT_TRUE(Kesh::GetDecompressedSize(pBlock, nBlock, uSize));
        EXPECT_EQ(uSize, 256u << 20);
        lua_settop(L, 0);
    }
    // The setting is a global that outlives this test, so it is put back for the tests that
    // follow.
    Kesh::Vars::config_SerializeCompressAlgo.m_nValue = 0;
    EXPECT_EQ(Kesh::PushCompressed(L, "", 0, true), 1);
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING) << "an empty block is a string even when a pstr was asked";
    lua_settop(L, 0);
}

TEST_F(DataServices, ChecksumHeaderRules)
{
    const std::string sText = "1,2";
    char hdr[6];
    Kesh::WriteChecksumHeader(hdr, sText.data(), sText.size());
    EXPECT_EQ(hdr[0], 0x10);
    const std::string sWhole = std::string(hdr, 6) + sText;
    const char* p = sWhole.data();
    size_t n = sWhole.size();
    // Pointer and length are passed by reference and moved past the six header bytes: 9 becomes 3,
    // and p then points at "1,2".
    EXPECT_TRUE(Kesh::TestChecksumHeader(p, n));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(p, n), sText);
    // No header: untouched.
    p = sText.data();
    n = sText.size();
    // The text starts with '1' (0x31), not with the header's 0x10, so it counts as having no
    // checksum and passes.
    EXPECT_TRUE(Kesh::TestChecksumHeader(p, n));
    EXPECT_EQ(p, sText.data());
    // A header with nothing after it, and a header that does not match.
    p = sWhole.data();
    n = 6;
    EXPECT_FALSE(Kesh::TestChecksumHeader(p, n));
    std::string sBad = sWhole;
    // Changes the text and leaves the header alone, so the stored checksum no longer fits.
    sBad.back() = '3';
    p = sBad.data();
    n = sBad.size();
    EXPECT_FALSE(Kesh::TestChecksumHeader(p, n));
    EXPECT_EQ(n, 3u) << "moved past the header whatever the outcome";
    char nullHdr[6];
    Kesh::WriteChecksumHeader(nullHdr, nullptr, 0);
    // The literal is split because 'A' is a hex digit: written as one, "\x10AAAAA" would be read
    // as a single oversized escape.
    EXPECT_EQ(std::string(nullHdr, 6), std::string("\x10") + "AAAAA");
}

// Raster grids hash their cell bytes with the byte index: grids that differ in one byte of any
// packing hash apart, equal ones alike; a grid without cells only rotates.
TEST_F(DataServices, CalculateHashFoldsTheBytesOfRasterGrids)
{
    if (Kesh::g_nXMGridMetaRef == LUA_NOREF)
        Kesh::RegisterXMGridLua(L);
    // Calls the script function with the given grids as arguments and returns its integer result.
    // It empties the whole stack afterwards, so a caller must not keep anything there across a
    // call.
    auto hash = [&](std::initializer_list<Kesh::BaseGrid*> grids) {
        lua_getglobal(L, "CalculateHash");
        for (Kesh::BaseGrid* g : grids)
            Kesh::PushXMGrid(L, g);
        EXPECT_EQ(lua_pcall(L, int(grids.size()), 1, 0), LUA_OK);
        const lua_Integer h = lua_tointeger(L, -1);
        lua_settop(L, 0);
        return h;
    };
    for (int32_t nPacking : {Tamb::UInt1, Tamb::Int8, Tamb::Int16, Tamb::Float32}) {
        Kesh::BaseGrid* a = Kesh::CreateXMGrid(9, nPacking);
        Kesh::BaseGrid* b = Kesh::CreateXMGrid(9, nPacking);
        ASSERT_TRUE(a && b);
        // The test holds its own reference to each grid while it writes to m_pData, independent of
        // what the script side does with the pushed values.
        a->AddRef(), b->AddRef();
        EXPECT_EQ(hash({a}), hash({b})) << nPacking;
        // One byte apart, at the last byte the packing stores.
        const size_t aCellBytes[] = {0, 1, 2, 4};
        // Index of the last stored byte of 9 x 9 = 81 cells. One-bit cells take (81 + 7) / 8 = 11
        // bytes, so it is 10; the others give 80, 161 and 323. The size table is indexed by the
        // packing constant, so its order must follow those constants.
        const size_t nLast = nPacking == Tamb::UInt1 ? (81 + 7) / 8 - 1 : 81 * aCellBytes[nPacking] - 1;
        static_cast<uint8_t*>(b->m_pData)[nLast] ^= 1;
        EXPECT_NE(hash({a}), hash({b})) << nPacking;
        // A second XOR restores the byte, so the next comparison differs in byte 0 alone.
        static_cast<uint8_t*>(b->m_pData)[nLast] ^= 1;
        static_cast<uint8_t*>(b->m_pData)[0] = 7;
        EXPECT_NE(hash({a}), hash({b})) << nPacking;
        a->Release(), b->Release();
    }
    Kesh::BaseGrid* e = Kesh::CreateXMGrid(0, Tamb::Int8);
    ASSERT_NE(e, nullptr);
    e->AddRef();
    lua_getglobal(L, "CalculateHash");
    // The nil comes first to make the hash non-zero: rotating 0 gives 0 and would not show whether
    // the empty grid did anything. After the nil the hash is 0x65, and the rotation makes it 0xCA.
    lua_pushnil(L);
    Kesh::PushXMGrid(L, e);
    ASSERT_EQ(lua_pcall(L, 2, 1, 0), LUA_OK);
    EXPECT_EQ(lua_tointeger(L, -1), 0x65 << 1) << "a grid without cells only rotates";
    lua_settop(L, 0);
    e->Release();
    // A two-byte grid by hand: ((rotl(0) ^ b0) rotated) ^ b1 ^ (1 << 8).
    Kesh::BaseGrid* g = Kesh::CreateXMGrid(1, Tamb::Int16);
    ASSERT_NE(g, nullptr);
    g->AddRef();
    static_cast<uint8_t*>(g->m_pData)[0] = 0x81;
    static_cast<uint8_t*>(g->m_pData)[1] = 0x05;
    // Byte 0 leaves 0x81. For byte 1 the rotation gives 0x102, XOR 0x05 gives 0x107, and XOR with
    // the index shifted by 8 (0x100) gives 7.
    EXPECT_EQ(hash({g}), lua_Integer((0x81u << 1) ^ 0x05u ^ 0x100u));
    g->Release();
}

TEST(BinaryText, EncodesAsBase64WithoutLineBreaks)
{
    Tamb::RegisterPageCodecs();
    std::vector<uint8_t> bytes(100);
    // 37 is odd, so 100 steps modulo 256 give 100 different bytes, and a byte lost or swapped on
    // the way shows.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 37 + 11);
    Tamb::BlockPtr text;
    ASSERT_EQ(Kesh::EncodeBinaryText(text, bytes.data(), bytes.size(), false), nullptr);
    ASSERT_TRUE(text);
    // 100 bytes fill 34 groups of three, the last one padded, at four characters each: 136. The
    // one extra character is the '-' after the first 76, where a line break might be expected.
    ASSERT_EQ(text->GetSize(), 137u);
    const std::string s(static_cast<const char*>(text->GetData()), 137);
    EXPECT_EQ(s[76], '-');
    EXPECT_EQ(s.find('\n'), std::string::npos);

    for (bool bCompress : {false, true})
    {
        Tamb::BlockPtr enc, dec;
        ASSERT_EQ(Kesh::EncodeBinaryText(enc, bytes.data(), bytes.size(), bCompress), nullptr);
        const std::string sEnc(static_cast<const char*>(enc->GetData()), enc->GetSize());
        ASSERT_EQ(Kesh::DecodeBinaryText(dec, sEnc.data(), sEnc.size(), bCompress), nullptr);
        ASSERT_EQ(dec->GetSize(), bytes.size()) << bCompress;
        EXPECT_EQ(std::memcmp(dec->GetData(), bytes.data(), bytes.size()), 0) << bCompress;
    }
    // Decompression of data that is not compressed keeps the decoded bytes.
    Tamb::BlockPtr dec;
    // The flag asks for decompression, but s was encoded without compression. The call must still
    // succeed and hand back the 100 decoded bytes.
    ASSERT_EQ(Kesh::DecodeBinaryText(dec, s.data(), s.size(), true), nullptr);
    ASSERT_EQ(dec->GetSize(), bytes.size());
    EXPECT_EQ(std::memcmp(dec->GetData(), bytes.data(), bytes.size()), 0);
    // Empty in, empty out.
    Tamb::BlockPtr empty, back;
    ASSERT_EQ(Kesh::EncodeBinaryText(empty, "", 0, false), nullptr);
    EXPECT_EQ(empty->GetSize(), 0u);
    ASSERT_EQ(Kesh::DecodeBinaryText(back, "", 0, false), nullptr);
    EXPECT_EQ(back->GetSize(), 0u);
}

TEST(NewState, GetsTheEngineLibrariesInPlaceOfTheBaseOnes)
{
    kesh_test::LogCapture log;
    lua_State* L = Kesh::CreateLuaState();
    ASSERT_NE(L, nullptr);
    Kesh::g_pLuaState = L;
    lua_settop(L, 0);
    // The script collects its findings in r. ipairs stops at the first nil, so a missing function
    // shortens the run of sixteen "function" entries instead of adding a "nil". Neither assert nor
    // error ends the script: each reports and execution goes on, and the failed assert returns one
    // value.
    const char* szCode =
        "local r = {}\n"
        "for _, f in ipairs({ table.count, table.icopy, table.sortby_field, table.weighted_rand, string.starts_with, "
        "string.find_lower, utf8.len, utf8.ToUtf16, assert, error, loadfile, dofile, lessthan, hex_dump, "
        "set_loadfile_params, pack_params }) do r[#r + 1] = type(f) end\n"
        "r[#r + 1] = select('#', assert(false, 'checked'))\n"
        "error('still running')\n"
        "r[#r + 1] = 'after error'\n"
        "assert(false, 'past every level', 2147483647)\n" // no frame so far out
        "error('past every level too', 2147483647)\n"
        "r[#r + 1] = tostring(utf8.charpattern)\n"
        "r[#r + 1] = tostring(('x'):ends_with('x'))\n"
        "return table.concat(r, ',')";
    EXPECT_EQ(kesh_test::RunChunk(L, szCode),
              "function,function,function,function,function,function,function,function,function,function,function,"
              "function,function,function,function,function,1,after error,nil,true");
    const std::vector<std::string> errors = log.TakeLuaErrors();
    // One report for each assert(false) and each error call, in script order.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].substr(0, errors[0].find('\n')), "[LUA ERROR] checked");
    EXPECT_EQ(errors[1].substr(0, errors[1].find('\n')), "[LUA ERROR] still running");
    // With a level beyond the outermost frame there is nothing to list, so the first line is
    // followed directly by the end marker.
    for (const std::string& s : {errors[2], errors[3]})
        EXPECT_EQ(s.substr(s.find('\n') + 1), "        --- end of stack") << s;
    // The openers leave the stack as they found it, even when they create their table.
    lua_pushnil(L);
    lua_setglobal(L, "utf8");
    // A marker below anything the openers push: a count of 1 afterwards means that they left
    // nothing behind and took nothing away. With utf8 removed just before, that table has to be
    // created anew on the way.
    lua_pushinteger(L, 7);
    Kesh::RegisterTableExt(L);
    Kesh::RegisterStringExt(L);
    Kesh::RegisterGlobalExt(L);
    EXPECT_EQ(lua_gettop(L), 1);
    EXPECT_EQ(kesh_test::RunChunk(L, "return type(utf8.len)"), "function");
    Kesh::CloseLuaState();
}

// Points the global file system root at a temporary directory for the length of one test. Teardown
// runs in reverse, clearing the root before the base fixture goes. The directory is a member, so
// it lasts until the fixture object is destroyed, after TearDown.
class FileLoading : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::FileSystemPtr fs;
        // A failed ASSERT leaves only SetUp, but GoogleTest then skips the test body and still
        // runs TearDown.
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        FS::SetRoot(nullptr);
        LuaStateTest::TearDown();
    }
    fstest::TempDir m_Dir;
};

TEST_F(FileLoading, DofileAndLoadfileReadThroughTheFileSystems)
{
    // The file opens with a UTF-8 byte order mark, which the loader must skip because Lua cannot
    // parse it. The escape \xBF ends before the 'r', which is not a hex digit.
    fstest::WriteFileText(m_Dir / "bom.lua", "\xEF\xBB\xBFreturn 1, ...");
    fstest::WriteFileText(m_Dir / "bad.lua", "return (");
    fstest::WriteFileText(m_Dir / "env.lua", "return x");
    std::string sBig = "local t = {}\n";
    // About 84 KB in total, so the loader needs three pieces, and statements fall across the
    // joins. A lost or repeated piece would break the syntax or change the final count of 5000.
    for (int i = 0; i < 5000; ++i)
        sBig += "t[#t + 1] = " + std::to_string(i) + "\n";
    sBig += "return #t";
    fstest::WriteFileText(m_Dir / "big.lua", sBig); // several 32 KiB pieces
    // dofile passes no arguments, so the "..." in the file adds nothing. Calling the function from
    // loadfile with 2 does fill it.
    EXPECT_EQ(Run("return dofile('bom.lua')"), "1");
    EXPECT_EQ(Run("return dofile(pstr('big.lua'))"), "5000");
    EXPECT_EQ(Run("local f = loadfile('bom.lua') return f(2)"), "1,2");
    EXPECT_EQ(Run("local f, e = loadfile('bad.lua') return f, e:sub(1, 10)"), "nil,bad.lua:1:");
    EXPECT_EQ(Run("x = 'global' local f = loadfile('env.lua', nil, { x = 'env' }) return f()"), "env");
    // Without a third argument the chunk sees the real globals, where the previous run left x set
    // to 'global'; these two checks depend on their order.
    EXPECT_EQ(Run("local f = loadfile('env.lua', 't') return f()"), "global");
    const std::string sMissing = Run("local f, e = loadfile('missing.lua') return f, e");
    // rfind with position 0 tests for a prefix. The text after it comes from the file system and
    // is not fixed here.
    EXPECT_EQ(sMissing.rfind("nil,cannot read missing.lua: ", 0), 0u) << sMissing;
    // The same failure that loadfile returns as nil and a text is raised as an error by dofile.
    const std::string sRaised = Run("return dofile('missing.lua')");
    EXPECT_EQ(sRaised.rfind("ERR: cannot read missing.lua: ", 0), 0u) << sRaised;
    TakeLuaErrors(); // the message handler reports the raised error
    EXPECT_EQ(Run("return select('#', pcall(loadfile, 'bom.lua', {}))"), "2");
}

// Expects the text below the utf8 table on the stack and leaves the converted string on top. It
// uses the Lua state of the thread that started it, which works only because that thread waits in
// pthread_join meanwhile.
void* ConvertOnSmallStack(void* pArg)
{
    lua_State* L = static_cast<lua_State*>(pArg);
    lua_getfield(L, -1, "ToUtf16");
    // With the function now on top, the table is at -2 and the text at -3.
    lua_pushvalue(L, -3);
    lua_call(L, 1, 1);
    return nullptr;
}

TEST_F(DataServices, ToUtf16WorksOnLongTextsWithASmallStack)
{
    // 3 MiB of text (4 MiB converted) against a 1 MiB stack: far more than the stack holds.
    std::string sText = "a\xC3\x84";
    // Doubling 3 bytes twenty times gives exactly 3 MiB, so the text always ends on a whole
    // "a\xC3\x84" group.
    while (sText.size() < (3u << 20))
        sText += sText;
    lua_pushlstring(L, sText.data(), sText.size());
    lua_getglobal(L, "utf8");
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1u << 20);
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, &attr, &ConvertOnSmallStack, L), 0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    size_t n = 0;
    const char* p = lua_tolstring(L, -1, &n);
    ASSERT_NE(p, nullptr);
    // Each 3-byte group holds two characters, and each becomes one 16-bit unit: 2097152
    // characters. With the terminating unit, which the length includes, that is 4194306 bytes.
    const size_t nChars = sText.size() / 3 * 2;
    ASSERT_EQ(n, (nChars + 1) * 2);
    EXPECT_EQ(uint8_t(p[0]), 'a');
    // The second character is U+00C4, stored low byte first, so its 0xC4 directly follows the two
    // bytes of 'a'.
    EXPECT_EQ(uint8_t(p[2]), 0xC4);
    EXPECT_EQ(uint8_t(p[n - 1]), 0);
    lua_settop(L, 0);
}

} // namespace
