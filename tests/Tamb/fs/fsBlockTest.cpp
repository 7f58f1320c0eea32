/*
 * Tests memory blocks that own their storage or lie over a caller's buffer: bounds, growth,
 * overlapping moves and copies between blocks. The helpers fill blocks with a counting pattern, so
 * a misplaced byte shows up by its value. Refused calls are checked by their error text, and
 * successful ones return null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "Tamb/fs/fsBlock.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;

namespace {

BlockPtr NewMem(uint64_t uGranularity = 256)
{
    BlockPtr b;
    EXPECT_EQ(CreateMemBlock(b, uGranularity), nullptr);
    return b;
}

// Byte i holds i modulo 256, because the uint8_t counter wraps; byte 99 is therefore 99, and byte
// 256 is 0 again.
BlockPtr FilledMem(size_t n)
{
    BlockPtr b = NewMem();
    EXPECT_EQ(b->SetSize(n), nullptr);
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t(0));
    EXPECT_EQ(b->Write(0, v.data(), n), nullptr);
    return b;
}

} // namespace

TEST(MemBlock, BoundsOfReadAndWrite)
{
    BlockPtr b = FilledMem(10);
    uint8_t buf[16] = {};
    EXPECT_EQ(b->Read(10, buf, 0), nullptr);
    EXPECT_EQ(b->Write(10, buf, 0), nullptr);
    // An empty access is valid exactly at the end, offset 10, but not beyond it, so the offset
    // counts even when the length is zero.
    EXPECT_STREQ(b->Read(11, buf, 0), "Block Error");
    EXPECT_STREQ(b->Write(11, buf, 0), "Block Error");
    EXPECT_STREQ(b->Read(5, buf, 6), "Block Error");
    // A write one byte past the end writes nothing.
    const uint8_t ones[2] = {0xFF, 0xFF};
    EXPECT_STREQ(b->Write(9, ones, 2), "Block Error");
    EXPECT_EQ(b->Read(9, buf, 1), nullptr);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(b->SetSize(11), nullptr);
    EXPECT_EQ(b->Write(9, ones, 2), nullptr);
    // Offsets near the top of the range must not wrap around the bound check.
    EXPECT_STREQ(b->Read(UINT64_MAX, buf, 2), "Block Error");
    // Here 2 + UINT64_MAX wraps to 1, which is below the size of 11, so a check on the plain sum
    // would let the read through.
    EXPECT_STREQ(b->Read(2, buf, UINT64_MAX), "Block Error");
}

TEST(MemBlock, GrowsInStepsOfGranularity)
{
    BlockPtr b = NewMem(256);
    auto* m = static_cast<CMemBlock*>(b.Get());
    EXPECT_EQ(b->SetSize(1), nullptr);
    EXPECT_EQ(m->GetCapacity(), 256u);
    EXPECT_EQ(b->SetSize(257), nullptr);
    EXPECT_EQ(m->GetCapacity(), 512u);
    void* p = b->GetData();
    // 300 bytes still fit the capacity of 512, so the data must not move. Size 0, in contrast,
    // gives the storage up and leaves a null data pointer.
    EXPECT_EQ(b->SetSize(300), nullptr);
    EXPECT_EQ(b->GetData(), p);
    EXPECT_EQ(b->SetSize(0), nullptr);
    EXPECT_EQ(m->GetCapacity(), 0u);
    EXPECT_EQ(b->GetData(), nullptr);
    // Growth keeps the contents.
    BlockPtr c = FilledMem(100);
    EXPECT_EQ(c->SetSize(100000), nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(c->GetData())[99], 99);
}

TEST(MemBlock, MoveHandlesOverlapBothWays)
{
    struct Case { uint64_t d, s, n; };
    // The fields are destination, source and length. Moving 0..99 to 10 must not overwrite source
    // bytes before they are read, and the second case has the same risk from the other side. The
    // long cases overlap by 60000 bytes and reach exactly to the block's end at 200000.
    for (const Case& c : {Case{10, 0, 100}, Case{0, 10, 100}, Case{0, 70000, 130000}, Case{70000, 0, 130000}})
    {
        BlockPtr b = FilledMem(200000);
        std::vector<uint8_t> before = fstest::BlockBytes(b.Get());
        ASSERT_EQ(b->Move(c.d, c.s, c.n), nullptr);
        std::vector<uint8_t> after = fstest::BlockBytes(b.Get());
        std::vector<uint8_t> expect = before;
        std::memmove(expect.data() + c.d, before.data() + c.s, c.n);
        EXPECT_EQ(after, expect) << c.d << " " << c.s << " " << c.n;
    }
    BlockPtr b = FilledMem(200);
    // 150 + 51 is 201, one past the end. The next move has no bytes to copy but still fails on its
    // source offset.
    EXPECT_STREQ(b->Move(150, 0, 51), "Block Error");
    EXPECT_STREQ(b->Move(0, 201, 0), "Block Error");
}

TEST(MemBlock, StaticBlocks)
{
    uint8_t buf[32] = {1, 2, 3};
    BlockPtr s;
    ASSERT_EQ(CreateStaticMemBlock(s, buf, sizeof buf), nullptr);
    EXPECT_EQ(s->GetSize(), 32u);
    EXPECT_EQ(s->GetData(), buf);
    // Asking for the size it already has succeeds even on a fixed block; both a larger and a
    // smaller size are refused.
    EXPECT_EQ(s->SetSize(32), nullptr);
    EXPECT_STREQ(s->SetSize(33), "Memory block is not sizable");
    EXPECT_STREQ(s->SetSize(0), "Memory block is not sizable");
    s.Reset(); // must not free the caller's buffer (ASan would tell)

    BlockPtr z;
    // This kind starts empty, with the buffer's 32 bytes as its upper limit. Growing it uncovers
    // what the buffer already holds, so offset 2 reads 3.
    ASSERT_EQ(CreateStaticMemBlockSizeable(z, buf, sizeof buf), nullptr);
    EXPECT_EQ(z->GetSize(), 0u);
    uint8_t x = 0;
    EXPECT_STREQ(z->Read(0, &x, 1), "Block Error");
    EXPECT_EQ(z->SetSize(4), nullptr);
    EXPECT_EQ(z->Read(2, &x, 1), nullptr);
    EXPECT_EQ(x, 3);
    EXPECT_STREQ(z->Write(3, buf, 2), "Block Error");
    EXPECT_STREQ(z->SetSize(33), "Block Error");
    EXPECT_EQ(z->SetSize(32), nullptr);
}

TEST(MemBlock, CopyAndLoadToMemory)
{
    BlockPtr src = FilledMem(3 * 1024 * 1024 + 17);
    BlockPtr dst = NewMem(4);
    EXPECT_EQ(CopyBlock(src, dst), nullptr);
    EXPECT_EQ(fstest::BlockBytes(dst.Get()), fstest::BlockBytes(src.Get()));

    BlockPtr empty = NewMem();
    // The destination still holds the earlier copy, so an empty source must shrink it to nothing.
    EXPECT_EQ(CopyBlock(empty, dst), nullptr);
    EXPECT_EQ(dst->GetSize(), 0u);

    // A destination that cannot take the size fails the copy.
    uint8_t small[4];
    BlockPtr fixed;
    CreateStaticMemBlock(fixed, small, sizeof small);
    EXPECT_STREQ(CopyBlock(src, fixed), "Memory block is not sizable");

    BlockPtr view;
    uint8_t data[5] = {9, 8, 7, 6, 5};
    CreateStaticMemBlock(view, data, 5);
    // The second reference keeps the old block alive after view is replaced, so the new block
    // cannot get the same address and the pointer comparison means something.
    BlockPtr keep = view;
    ASSERT_EQ(LoadBlockToMemory(view), nullptr);
    EXPECT_NE(view.Get(), keep.Get());
    ASSERT_NE(view->GetData(), nullptr);
    EXPECT_NE(view->GetData(), static_cast<void*>(data));
    EXPECT_EQ(std::memcmp(view->GetData(), data, 5), 0);
}
