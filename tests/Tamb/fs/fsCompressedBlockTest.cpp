#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <lz4.h>
#include <zlib.h>
#include <zstd.h>

#include "Tamb/fs/fsBlockStream.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;
using fstest::GetLE32;
using fstest::PutLE32;

namespace {

enum class Codec { Zlib, LZ4, LZ4HC, Zstd };

struct CodecCase
{
    Codec codec;
    const char* szName;
    uint32_t uMagic;
    uint32_t uPageSize;
};

const CodecCase kCodecs[] = {
    {Codec::Zlib, "zlib", kZlibBlockMagic, 32768},
    {Codec::LZ4, "lz4", kLZ4BlockMagic, 131072},
    {Codec::LZ4HC, "lz4hc", kLZ4BlockMagic, 131072},
    {Codec::Zstd, "zstd", kZstdBlockMagic, 131072},
};

BlockPtr NewMemBlock()
{
    BlockPtr b;
    CreateMemBlock(b, 4096);
    return b;
}

ErrorText CreatePage(Codec c, BlockPtr& out, BlockPtr inner)
{
    switch (c)
    {
    case Codec::Zlib: return CreateZlibBlock(out, inner);
    case Codec::LZ4: return CreateLZ4Block(out, inner);
    case Codec::LZ4HC: return CreateLZ4HCBlock(out, inner);
    case Codec::Zstd: return CreateZstdBlock(out, inner, 3);
    }
    return "bad codec";
}

ErrorText OpenPage(Codec c, BlockPtr& out, BlockPtr inner)
{
    switch (c)
    {
    case Codec::Zlib: return OpenZlibBlockCodec(out, inner);
    case Codec::LZ4:
    case Codec::LZ4HC: return OpenLZ4BlockCodec(out, inner);
    case Codec::Zstd: return OpenZstdBlockCodec(out, inner);
    }
    return "bad codec";
}

// Decodes one stored page with the codec's own library, independent of the block code.
bool StockDecode(Codec c, const uint8_t* p, size_t n, std::vector<uint8_t>& out, size_t uExpect)
{
    out.assign(uExpect + 64, 0);
    switch (c)
    {
    case Codec::Zlib:
    {
        uLongf len = out.size();
        if (uncompress(out.data(), &len, p, n) != Z_OK)
            return false;
        out.resize(len);
        return true;
    }
    case Codec::LZ4:
    case Codec::LZ4HC:
    {
        const int r = LZ4_decompress_safe(reinterpret_cast<const char*>(p), reinterpret_cast<char*>(out.data()), int(n), int(out.size()));
        if (r < 0)
            return false;
        out.resize(size_t(r));
        return true;
    }
    case Codec::Zstd:
    {
        const size_t r = ZSTD_decompress(out.data(), out.size(), p, n);
        if (ZSTD_isError(r))
            return false;
        out.resize(r);
        return true;
    }
    }
    return false;
}

// Parses the stored file independently and checks every page against the expected contents.
void CheckStoredFormat(const CodecCase& cc, const std::vector<uint8_t>& file, const std::vector<uint8_t>& contents)
{
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(GetLE32(file.data()), cc.uMagic);
    ASSERT_EQ(GetLE32(file.data() + 4), contents.size());
    const uint32_t ps = GetLE32(file.data() + 8);
    EXPECT_EQ(ps, cc.uPageSize);
    if (contents.empty())
        return;
    const size_t n = (contents.size() - 1) / ps + 1;
    ASSERT_GE(file.size(), 12 + 4 * n);
    EXPECT_EQ(GetLE32(file.data() + 12), 12 + 4 * n);
    for (size_t i = 0; i < n; ++i)
    {
        const size_t uBegin = GetLE32(file.data() + 12 + 4 * i);
        const size_t uEnd = i + 1 < n ? GetLE32(file.data() + 16 + 4 * i) : file.size();
        const size_t u = i + 1 < n ? ps : contents.size() - i * ps;
        ASSERT_LE(uBegin, uEnd);
        ASSERT_LE(uEnd, file.size());
        const std::vector<uint8_t> want(contents.begin() + i * ps, contents.begin() + i * ps + u);
        std::vector<uint8_t> got;
        if (uEnd - uBegin == u)
        {
            got.assign(file.begin() + uBegin, file.begin() + uEnd);
        }
        else
        {
            ASSERT_TRUE(StockDecode(cc.codec, file.data() + uBegin, uEnd - uBegin, got, u)) << cc.szName << " page " << i;
        }
        EXPECT_EQ(got, want) << cc.szName << " page " << i;
    }
}

// Inner block that refuses to grow past a quota, like a full disk.
class QuotaBlock : public CMemBlock
{
public:
    explicit QuotaBlock(uint64_t uQuota) : CMemBlock(256), m_uQuota(uQuota) {}
    ErrorText SetSize(uint64_t uSize) override
    {
        if (uSize > m_uQuota)
            return errDiskFull;
        return CMemBlock::SetSize(uSize);
    }

private:
    uint64_t m_uQuota;
};

std::vector<uint8_t> MakeFile(uint32_t uMagic, uint32_t uSize, uint32_t uPageSize, const std::vector<uint32_t>& table, size_t uTotal)
{
    std::vector<uint8_t> f(std::max<size_t>(uTotal, 12 + 4 * table.size()));
    PutLE32(f.data(), uMagic);
    PutLE32(f.data() + 4, uSize);
    PutLE32(f.data() + 8, uPageSize);
    for (size_t i = 0; i < table.size(); ++i)
        PutLE32(f.data() + 12 + 4 * i, table[i]);
    return f;
}

} // namespace

class PageBlockCodec : public ::testing::TestWithParam<CodecCase>
{
};

INSTANTIATE_TEST_SUITE_P(Codecs, PageBlockCodec, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST_P(PageBlockCodec, WrittenFileDecodesPageByPageWithStockLibrary)
{
    const CodecCase& cc = GetParam();
    // Mixed contents: compressible text, random (stored raw) and zeros, ending mid-page.
    std::vector<uint8_t> contents = fstest::TextBytes(cc.uPageSize * 2, 1);
    const auto rnd = fstest::RandomBytes(cc.uPageSize, 2);
    contents.insert(contents.end(), rnd.begin(), rnd.end());
    contents.resize(contents.size() + cc.uPageSize + 1234, 0);

    BlockPtr inner = NewMemBlock();
    {
        BlockPtr page;
        ASSERT_EQ(CreatePage(cc.codec, page, inner), nullptr);
        ASSERT_EQ(page->SetSize(contents.size()), nullptr);
        // Written in odd-sized pieces so that pages are loaded and rewritten partially.
        for (size_t off = 0; off < contents.size(); off += 50000)
        {
            const size_t n = std::min<size_t>(50000, contents.size() - off);
            ASSERT_EQ(page->Write(off, contents.data() + off, n), nullptr);
        }
        ASSERT_EQ(page->Flush(), nullptr);
        EXPECT_EQ(page->GetData(), nullptr);
    }
    const std::vector<uint8_t> file = fstest::BlockBytes(inner.Get());
    CheckStoredFormat(cc, file, contents);
    // The random page is stored raw, the zero page compressed.
    const uint32_t ps = cc.uPageSize;
    EXPECT_EQ(GetLE32(file.data() + 12 + 4 * 3) - GetLE32(file.data() + 12 + 4 * 2), ps);
    EXPECT_LT(GetLE32(file.data() + 12 + 4 * 4) - GetLE32(file.data() + 12 + 4 * 3), ps / 4);

    // Reopened, it reads back page by page and across page boundaries.
    BlockPtr again;
    ASSERT_EQ(OpenPage(cc.codec, again, inner), nullptr);
    EXPECT_EQ(again->GetSize(), contents.size());
    std::vector<uint8_t> got(contents.size());
    for (size_t off = 0; off < contents.size(); off += ps)
        ASSERT_EQ(again->Read(off, got.data() + off, std::min<size_t>(ps, contents.size() - off)), nullptr);
    EXPECT_EQ(got, contents);
    std::vector<uint8_t> span(ps + 100);
    ASSERT_EQ(again->Read(ps - 50, span.data(), span.size()), nullptr);
    EXPECT_EQ(0, std::memcmp(span.data(), contents.data() + ps - 50, span.size()));
    BlockPtr mem = again;
    ASSERT_EQ(LoadBlockToMemory(mem), nullptr);
    ASSERT_NE(mem->GetData(), nullptr);
    EXPECT_EQ(0, std::memcmp(mem->GetData(), contents.data(), contents.size()));
}

// A write stream's small steps (single values, runs across page ends, skips that grow the block
// with zeros, a step after the block was cut under the stream) store the same file as one write
// of the same contents, and small reads give every byte back.
TEST_P(PageBlockCodec, StreamedValuesStoreTheFileOfOneWrite)
{
    const CodecCase& cc = GetParam();
    const uint32_t ps = cc.uPageSize;
    std::vector<uint8_t> contents;
    BlockPtr streamed = NewMemBlock();
    {
        BlockPtr page;
        ASSERT_EQ(CreatePage(cc.codec, page, streamed), nullptr);
        WriteStreamPtr w;
        ASSERT_EQ(CreateWriteBlockStream(w, page), nullptr);
        const auto rnd = fstest::RandomBytes(ps + 300, 3);
        uint64_t u = 0x0102030405060708ull;
        for (size_t i = 0; contents.size() < 3ull * ps + 999; ++i)
        {
            const uint64_t n = i % 97 == 0 ? 300 : uint64_t(1) << (i % 4); // 1, 2, 4, 8 or a run
            if (i % 211 == 0)
            {
                ASSERT_EQ(w->Skip(n), nullptr); // grows with zeros
                contents.resize(contents.size() + n, 0);
                continue;
            }
            const uint8_t* src = n == 300 ? rnd.data() + i % ps : reinterpret_cast<const uint8_t*>(&u);
            ASSERT_EQ(w->Write(src, n), nullptr) << i;
            contents.insert(contents.end(), src, src + n);
            u = u * 6364136223846793005ull + 1442695040888963407ull;
        }
        // Someone cuts the block under the stream: its next step grows it again over a gap
        // that reads as zeros.
        const uint64_t uCut = contents.size() - 10;
        ASSERT_EQ(page->SetSize(uCut), nullptr);
        contents.resize(uCut);
        contents.resize(uCut + 10, 0);
        ASSERT_EQ(w->Write("tail", 4), nullptr);
        contents.insert(contents.end(), {'t', 'a', 'i', 'l'});
        EXPECT_EQ(page->GetSize(), contents.size());
        w = nullptr;
        EXPECT_EQ(page->GetSize(), contents.size());
        // Cut again and skipped over by an appending stream: the skip reads as zeros, not as the
        // bytes that stood there.
        ASSERT_EQ(page->SetSize(contents.size() - 8), nullptr);
        contents.resize(contents.size() - 8);
        ASSERT_EQ(CreateAppendBlockStream(w, page), nullptr);
        ASSERT_EQ(w->Skip(8), nullptr);
        ASSERT_EQ(w->Write("end!", 4), nullptr);
        contents.resize(contents.size() + 8, 0);
        contents.insert(contents.end(), {'e', 'n', 'd', '!'});
        w = nullptr;
        EXPECT_EQ(page->GetSize(), contents.size());
        ASSERT_EQ(page->Flush(), nullptr);
    }
    BlockPtr whole = NewMemBlock();
    {
        BlockPtr page;
        ASSERT_EQ(CreatePage(cc.codec, page, whole), nullptr);
        ASSERT_EQ(page->SetSize(contents.size()), nullptr);
        ASSERT_EQ(page->Write(0, contents.data(), contents.size()), nullptr);
        ASSERT_EQ(page->Flush(), nullptr);
    }
    const std::vector<uint8_t> file = fstest::BlockBytes(streamed.Get());
    EXPECT_EQ(file, fstest::BlockBytes(whole.Get()));
    CheckStoredFormat(cc, file, contents);

    BlockPtr again;
    ASSERT_EQ(OpenPage(cc.codec, again, streamed), nullptr);
    std::vector<uint8_t> got(contents.size());
    for (uint64_t off = 0; off < contents.size();)
    {
        const uint64_t n = std::min<uint64_t>(off % 5 + 1, contents.size() - off);
        ASSERT_EQ(again->Read(off, got.data() + off, n), nullptr) << off;
        off += n;
    }
    EXPECT_EQ(got, contents);
}

TEST_P(PageBlockCodec, RewritingAMiddlePageShiftsTheRest)
{
    const CodecCase& cc = GetParam();
    const uint32_t ps = cc.uPageSize;
    std::vector<uint8_t> contents(ps * 3, 0);
    BlockPtr inner = NewMemBlock();
    BlockPtr page;
    ASSERT_EQ(CreatePage(cc.codec, page, inner), nullptr);
    ASSERT_EQ(page->SetSize(contents.size()), nullptr);
    ASSERT_EQ(page->Write(0, contents.data(), contents.size()), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);
    const uint32_t uOld2 = GetLE32(fstest::BlockBytes(inner.Get()).data() + 20);

    // Page 1 becomes incompressible: its stored length grows, page 2 moves up.
    const auto rnd = fstest::RandomBytes(ps, 7);
    std::memcpy(contents.data() + ps, rnd.data(), ps);
    ASSERT_EQ(page->Write(ps, rnd.data(), ps), nullptr);
    std::vector<uint8_t> tail(10, 0x5A);
    std::memcpy(contents.data() + 2 * ps + 5, tail.data(), tail.size());
    ASSERT_EQ(page->Write(2 * ps + 5, tail.data(), tail.size()), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);
    const auto file = fstest::BlockBytes(inner.Get());
    EXPECT_GT(GetLE32(file.data() + 20), uOld2);
    CheckStoredFormat(cc, file, contents);
    EXPECT_EQ(fstest::BlockBytes(page.Get()), contents);

    // And back to compressible: page 2 moves down again.
    std::memset(contents.data() + ps, 0, ps);
    ASSERT_EQ(page->Write(ps, contents.data() + ps, ps), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);
    CheckStoredFormat(cc, fstest::BlockBytes(inner.Get()), contents);
    EXPECT_EQ(fstest::BlockBytes(page.Get()), contents);
}

// Reads that cover whole pages unpack them straight into the reader's memory, past the page the
// block holds: a page written but not yet stored must survive them, and mixed reads (whole
// pages, pieces across page ends, the short last page) must all give the contents.
TEST_P(PageBlockCodec, WholePageReadsKeepTheHeldPage)
{
    const CodecCase& cc = GetParam();
    const uint32_t ps = cc.uPageSize;
    std::vector<uint8_t> contents = fstest::RandomBytes(ps * 4 + 777, 11);
    for (size_t i = 0; i < contents.size(); i += 3)
        contents[i] = 0; // compressible, with noise
    BlockPtr inner = NewMemBlock();
    BlockPtr page;
    ASSERT_EQ(CreatePage(cc.codec, page, inner), nullptr);
    ASSERT_EQ(page->SetSize(contents.size()), nullptr);
    ASSERT_EQ(page->Write(0, contents.data(), contents.size()), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);

    // Page 1 changed and held unstored while pages 2, 0 and 3 are read whole.
    const std::vector<uint8_t> patch(100, 0xC3);
    std::memcpy(contents.data() + ps + 50, patch.data(), patch.size());
    ASSERT_EQ(page->Write(ps + 50, patch.data(), patch.size()), nullptr);
    std::vector<uint8_t> got(contents.size());
    for (uint32_t p : {2u, 0u, 3u})
    {
        ASSERT_EQ(page->Read(uint64_t(p) * ps, got.data(), ps), nullptr) << p;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + ps, contents.begin() + ptrdiff_t(p) * ps)) << p;
    }
    struct Piece
    {
        uint64_t uOffset, uLen;
    };
    const Piece pieces[] = {{0, contents.size()}, {ps - 7, ps + 14}, {ps, ps}, {ps + 50, 100},
                            {4ull * ps, 777},     {3ull * ps, ps + 777}, {1, 4ull * ps}};
    for (const Piece& c : pieces)
    {
        ASSERT_EQ(page->Read(c.uOffset, got.data(), c.uLen), nullptr) << c.uOffset;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(c.uLen), contents.begin() + ptrdiff_t(c.uOffset)))
            << c.uOffset << "+" << c.uLen;
    }
    ASSERT_EQ(page->Flush(), nullptr);
    BlockPtr reopened;
    ASSERT_EQ(OpenPage(cc.codec, reopened, inner), nullptr);
    EXPECT_EQ(fstest::BlockBytes(reopened.Get()), contents);
}

TEST_P(PageBlockCodec, ResizeGrowsAndShrinks)
{
    const CodecCase& cc = GetParam();
    const uint32_t ps = cc.uPageSize;
    BlockPtr inner = NewMemBlock();
    BlockPtr page;
    ASSERT_EQ(CreatePage(cc.codec, page, inner), nullptr);
    // Created and flushed without writes: just the header.
    ASSERT_EQ(page->Flush(), nullptr);
    auto file = fstest::BlockBytes(inner.Get());
    ASSERT_EQ(file.size(), 12u);
    EXPECT_EQ(GetLE32(file.data()), cc.uMagic);
    EXPECT_EQ(GetLE32(file.data() + 4), 0u);
    EXPECT_EQ(GetLE32(file.data() + 8), ps);

    const uint64_t uSize = 2ull * ps + 37856;
    std::vector<uint8_t> contents = fstest::TextBytes(uSize, 3);
    ASSERT_EQ(page->SetSize(uSize), nullptr);
    ASSERT_EQ(page->Write(0, contents.data(), uSize), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);
    file = fstest::BlockBytes(inner.Get());
    EXPECT_EQ(GetLE32(file.data() + 12), 12 + 4 * ((uSize - 1) / ps + 1)); // offset[0] right after the table
    CheckStoredFormat(cc, file, contents);

    // A write past the end fails until the size allows it.
    uint8_t b = 1;
    EXPECT_STREQ(page->Write(uSize, &b, 1), "Block Error");
    ASSERT_EQ(page->SetSize(uSize + 1), nullptr);
    EXPECT_EQ(page->Write(uSize, &b, 1), nullptr);
    contents.push_back(1);

    // Shrinking to 100 bytes cuts the inner block after page 0.
    ASSERT_EQ(page->SetSize(100), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);
    contents.resize(100);
    file = fstest::BlockBytes(inner.Get());
    EXPECT_EQ(GetLE32(file.data() + 12), 16u);
    CheckStoredFormat(cc, file, contents);
    EXPECT_EQ(fstest::BlockBytes(page.Get()), contents);

    // Growing again reads the new region as zeros: inside the page in steps, then past it.
    for (uint64_t uStep : {101u, 150u, 1000u})
    {
        ASSERT_EQ(page->SetSize(uStep), nullptr);
        contents.resize(uStep, 0);
        EXPECT_EQ(fstest::BlockBytes(page.Get()), contents) << uStep;
    }
    ASSERT_EQ(page->SetSize(ps + 10), nullptr);
    auto grown = fstest::BlockBytes(page.Get());
    contents.resize(ps + 10, 0);
    EXPECT_EQ(grown, contents);

    // Down to nothing and back.
    ASSERT_EQ(page->SetSize(0), nullptr);
    ASSERT_EQ(page->Flush(), nullptr);
    BlockPtr again;
    ASSERT_EQ(OpenPage(cc.codec, again, inner), nullptr);
    EXPECT_EQ(again->GetSize(), 0u);
    ASSERT_EQ(again->SetSize(5), nullptr);
    ASSERT_EQ(again->Write(0, "hello", 5), nullptr);
    ASSERT_EQ(again->Flush(), nullptr);
    CheckStoredFormat(cc, fstest::BlockBytes(inner.Get()), std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
}

TEST(PageBlock, RefusesDamagedFiles)
{
    const uint32_t Z = kZstdBlockMagic;
    struct Case
    {
        const char* szWhat;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> tooSmall(11, 0);
    std::vector<Case> cases = {
        {"11 bytes", tooSmall},
        {"zero page size", MakeFile(Z, 10, 0, {16}, 40)},
        {"other codec", MakeFile(kLZ4BlockMagic, 10, 64, {16}, 40)},
        {"first offset not after table", MakeFile(Z, 10, 64, {20}, 40)},
        {"offset beyond block", MakeFile(Z, 200, 64, {24, 30, 4000, 4001}, 60)},
        {"decreasing offsets", MakeFile(Z, 200, 64, {28, 40, 30, 50}, 60)},
        // A page size that makes the page buffer bound wrap or demand gigabytes.
        {"huge page size", MakeFile(Z, 10, 0xFFFFFFF0u, {16}, 40)},
        {"page size over the limit", MakeFile(Z, 10, 0x40000000u, {16}, 40)},
        // A size that claims far more table entries than the block holds.
        {"table past the block", MakeFile(Z, 0xFFFFFFFFu, 1, {16}, 40)},
    };
    for (Case& c : cases)
    {
        BlockPtr inner;
        CreateMemBlock(inner, 16);
        inner->SetSize(c.file.size());
        inner->Write(0, c.file.data(), c.file.size());
        BlockPtr out;
        EXPECT_STREQ(OpenZstdBlockCodec(out, inner), "Invalid Format") << c.szWhat;
        EXPECT_FALSE(out) << c.szWhat;
    }
}

TEST(PageBlock, StoredPageLongerThanThePageFailsToRead)
{
    // One 64-byte page whose stored bytes run 100 bytes: would overrun the page on load.
    std::vector<uint8_t> f = MakeFile(kZstdBlockMagic, 64, 64, {16}, 116);
    BlockPtr inner;
    CreateMemBlock(inner, 16);
    inner->SetSize(f.size());
    inner->Write(0, f.data(), f.size());
    BlockPtr page;
    ASSERT_EQ(OpenZstdBlockCodec(page, inner), nullptr);
    uint8_t buf[64];
    EXPECT_STREQ(page->Read(0, buf, 64), "Invalid Format");
    // A short stored page that is not a zstd frame fails too, without touching memory around it.
    std::vector<uint8_t> g = MakeFile(kZstdBlockMagic, 64, 64, {16}, 40);
    inner->SetSize(g.size());
    inner->Write(0, g.data(), g.size());
    ASSERT_EQ(OpenZstdBlockCodec(page, inner), nullptr);
    EXPECT_STREQ(page->Read(0, buf, 64), "Invalid Format");
}

TEST(PageBlock, CopyOntoAFullDiskFails)
{
    // The copy fits in the page buffer; only the final write-back reaches the inner block.
    const auto data = fstest::RandomBytes(5000, 11);
    BlockPtr src;
    CreateMemBlock(src, 256);
    src->SetSize(data.size());
    src->Write(0, data.data(), data.size());
    BlockPtr inner(new QuotaBlock(1000));
    BlockPtr page;
    ASSERT_EQ(CreateLZ4Block(page, inner), nullptr);
    EXPECT_STREQ(CopyBlock(src, page), "Disk Full");
    // With room it succeeds and the data is there.
    BlockPtr roomy(new QuotaBlock(1 << 20));
    ASSERT_EQ(CreateLZ4Block(page, roomy), nullptr);
    ASSERT_EQ(CopyBlock(src, page), nullptr);
    page.Reset();
    ASSERT_EQ(OpenLZ4BlockCodec(page, roomy), nullptr);
    EXPECT_EQ(fstest::BlockBytes(page.Get()), data);
}

// Readers on other threads beside a stream that appends single values: a step grows the block and
// writes its value under one hold of the block's lock, so a reader that finds a value's bytes
// inside the block finds the value, and the bytes written before stay as they were.
TEST(PageBlockThreads, ReadersBesideAnAppendingStream)
{
    BlockPtr inner;
    CreateMemBlock(inner, 4096);
    BlockPtr page;
    ASSERT_EQ(CreateZstdBlock(page, inner, 3), nullptr);
    const auto text = fstest::TextBytes(300000, 9);
    ASSERT_EQ(page->SetSize(text.size()), nullptr);
    ASSERT_EQ(page->Write(0, text.data(), text.size()), nullptr);
    constexpr uint32_t kValues = 40000;
    std::atomic<bool> bDone{false};
    std::atomic<int> nBad{0};
    std::thread writer([&] {
        WriteStreamPtr w;
        if (CreateAppendBlockStream(w, page))
            ++nBad;
        for (uint32_t k = 0; k < kValues && w; ++k)
            if (w->Write(&k, 4))
                ++nBad;
        bDone = true;
    });
    auto reader = [&](uint32_t uSeed) {
        std::vector<uint8_t> buf(700);
        for (uint32_t i = 0; !bDone || i < 50; ++i)
        {
            const uint64_t off = (uint64_t(i) * 7919 + uSeed) % (text.size() - buf.size());
            if (page->Read(off, buf.data(), buf.size()) || std::memcmp(buf.data(), text.data() + off, buf.size()) != 0)
                ++nBad;
            const uint32_t k = (i * 104729u + uSeed) % kValues;
            uint32_t v = ~k;
            ErrorText e = page->Read(text.size() + 4ull * k, &v, 4);
            if (e ? std::strcmp(e, "Block Error") != 0 : v != k)
                ++nBad;
        }
    };
    std::thread r1(reader, 1u), r2(reader, 2u);
    writer.join();
    r1.join();
    r2.join();
    EXPECT_EQ(nBad.load(), 0);
    EXPECT_EQ(page->GetSize(), text.size() + 4ull * kValues);
    ASSERT_EQ(page->Flush(), nullptr);
    BlockPtr again;
    ASSERT_EQ(OpenZstdBlockCodec(again, inner), nullptr);
    const std::vector<uint8_t> all = fstest::BlockBytes(again.Get());
    ASSERT_EQ(all.size(), text.size() + 4ull * kValues);
    EXPECT_TRUE(std::equal(text.begin(), text.end(), all.begin()));
    for (uint32_t k = 0; k < kValues; ++k)
    {
        uint32_t v;
        std::memcpy(&v, all.data() + text.size() + 4ull * k, 4);
        ASSERT_EQ(v, k);
    }
}

TEST(PageBlock, ResizeAndFlushRaceSafelyWithReads)
{
    // Readers and a resizer share one block; every operation either succeeds or fails cleanly.
    BlockPtr inner;
    CreateMemBlock(inner, 4096);
    BlockPtr page;
    ASSERT_EQ(CreateZlibBlock(page, inner), nullptr);
    const auto text = fstest::TextBytes(200000, 5);
    ASSERT_EQ(page->SetSize(text.size()), nullptr);
    ASSERT_EQ(page->Write(0, text.data(), text.size()), nullptr);
    std::atomic<bool> bStop{false};
    std::atomic<int> nBad{0};
    std::thread reader([&] {
        std::vector<uint8_t> buf(1000);
        for (int i = 0; i < 2000 && !bStop; ++i)
        {
            // The first 100000 bytes hold the text at every moment; past them the size changes.
            const uint64_t off = (uint64_t(i) * 7919) % 99000;
            ErrorText e = page->Read(off, buf.data(), buf.size());
            if (e || std::memcmp(buf.data(), text.data() + off, buf.size()) != 0)
                ++nBad;
            e = page->Read(150000, buf.data(), buf.size());
            if (e && std::strcmp(e, "Block Error") != 0)
                ++nBad;
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_EQ(page->SetSize(i % 2 ? 100000 : text.size()), nullptr);
        if (i % 2 == 0)
        {
            EXPECT_EQ(page->Write(0, text.data(), text.size()), nullptr);
        }
        EXPECT_EQ(page->Flush(), nullptr);
    }
    bStop = true;
    reader.join();
    EXPECT_EQ(nBad.load(), 0);
}
