/*
 * Runs read and write streams over memory blocks and checks the positions they reach, the block
 * sizes they leave behind and the errors they give at the limits. A null error text means success.
 * Several tests hold the write stream in an inner scope, because its release can still change the
 * block's size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Tamb/fs/fsBlockStream.h"

using namespace Tamb;

namespace {

BlockPtr MemOfSize(uint64_t n)
{
    BlockPtr b;
    EXPECT_EQ(CreateMemBlock(b, 16), nullptr);
    EXPECT_EQ(b->SetSize(n), nullptr);
    return b;
}

} // namespace

// Final size of a block after a write stream wrote and skipped, then was released: the stream
// cuts the block only when it grew it.
TEST(BlockStream, WriteStreamSizeAfterRelease)
{
    struct Case
    {
        uint64_t uStart, uWrite, uSkip, uWhileOpen, uAfter;
    };
    // In the third row the write grows the block from 100 to 150 bytes and the skip grows it on to
    // 200, so the cut at release changes nothing. In the second, the stream stops at 10 and the
    // other 90 bytes stay.
    const Case cases[] = {
        {0, 10, 0, 10, 10},    // grows an empty block
        {100, 10, 0, 100, 100}, // never grew: size left alone
        {100, 150, 50, 200, 200},
        {100, 0, 0, 100, 100},
    };
    for (const Case& c : cases)
    {
        BlockPtr b = MemOfSize(c.uStart);
        {
            WriteStreamPtr w;
            ASSERT_EQ(CreateWriteBlockStream(w, b), nullptr);
            std::vector<uint8_t> data(c.uWrite, 0xAB);
            EXPECT_EQ(w->Write(data.data(), data.size()), nullptr);
            EXPECT_EQ(w->Skip(c.uSkip), nullptr);
            EXPECT_EQ(b->GetSize(), c.uWhileOpen);
        }
        EXPECT_EQ(b->GetSize(), c.uAfter) << c.uStart << " " << c.uWrite;
    }
}

TEST(BlockStream, GrownStreamCutsBackWhatOthersAdded)
{
    BlockPtr b = MemOfSize(0);
    {
        WriteStreamPtr w;
        ASSERT_EQ(CreateWriteBlockStream(w, b), nullptr);
        ASSERT_EQ(w->Write("abcd", 4), nullptr);
        // The stream stands at 4 while the block is stretched to 64 directly. Having grown the
        // block itself, the stream cuts it back to its own position on release.
        ASSERT_EQ(b->SetSize(64), nullptr);
    }
    EXPECT_EQ(b->GetSize(), 4u);
}

TEST(BlockStream, AppendStartsAtEnd)
{
    BlockPtr b = MemOfSize(100);
    {
        WriteStreamPtr w;
        ASSERT_EQ(CreateAppendBlockStream(w, b), nullptr);
        const uint8_t x = 0x5A;
        ASSERT_EQ(w->Write(&x, 1), nullptr);
    }
    ASSERT_EQ(b->GetSize(), 101u);
    uint8_t y = 0;
    ASSERT_EQ(b->Read(100, &y, 1), nullptr);
    EXPECT_EQ(y, 0x5A);
}

TEST(BlockStream, ReadAndSkipPastEnd)
{
    BlockPtr b = MemOfSize(100);
    CReadBlockStream r(b);
    ASSERT_EQ(r.Skip(96), nullptr);
    uint8_t buf[8];
    // Only 4 bytes remain, yet the failed read still advances by the 8 requested, from 96 to 104.
    // The refused skip below leaves its stream at 96.
    EXPECT_STREQ(r.Read(buf, 8), "Block Error");
    EXPECT_EQ(r.GetPosition(), 104u);

    CReadBlockStream r2(b);
    ASSERT_EQ(r2.Skip(96), nullptr);
    EXPECT_STREQ(r2.Skip(8), "Block Error");
    EXPECT_EQ(r2.GetPosition(), 96u);
    EXPECT_EQ(r2.GetRemaining(), 4u);
}

TEST(BlockStream, RoundTripThroughTwoStreams)
{
    BlockPtr b = MemOfSize(0);
    {
        WriteStreamPtr w;
        ASSERT_EQ(CreateWriteBlockStream(w, b), nullptr);
        for (uint32_t i = 0; i < 1000; ++i)
            ASSERT_EQ(w->Write(&i, 4), nullptr);
    }
    ReadStreamPtr r;
    ASSERT_EQ(CreateReadBlockStream(r, b), nullptr);
    for (uint32_t i = 0; i < 1000; ++i)
    {
        // No written value equals this start value, so a read that succeeds without filling v is
        // caught.
        uint32_t v = ~0u;
        ASSERT_EQ(r->Read(&v, 4), nullptr);
        ASSERT_EQ(v, i);
    }
    uint8_t x;
    EXPECT_STREQ(r->Read(&x, 1), "Block Error");
}

TEST(BlockStream, WritePositionOverflowFails)
{
    BlockPtr b = MemOfSize(0);
    WriteStreamPtr w;
    ASSERT_EQ(CreateWriteBlockStream(w, b), nullptr);
    ASSERT_EQ(w->Write("ab", 2), nullptr);
    // From position 2 this skip would wrap to 1, so it must be refused, not taken as a move
    // backwards.
    EXPECT_STREQ(w->Skip(~uint64_t(0)), "Block Error");
    EXPECT_EQ(b->GetSize(), 2u);
}
