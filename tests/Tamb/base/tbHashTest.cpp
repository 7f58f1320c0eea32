/*
 * Checks two MD5 implementations, the one CreateMD5Hash supplies and MD5Hash, through their common
 * IHash interface. Each digest follows the order Init, Update any number of times, Final, then
 * reading the result. Known texts, data cut into pieces and the md5sum program supply the expected
 * values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Tamb/base/tbHash.h"
#include "Tamb/fs/fsNative.h"
#include "fs/fsTestUtil.h"

using namespace Tamb;

namespace {

std::string Digest(IHash& h, const std::string& s)
{
    // Init starts a new digest, which lets one object serve several texts in turn.
    h.Init();
    h.Update(s.data(), uint32_t(s.size()));
    h.Final();
    return h.GetDigestString();
}

std::string RunMd5sum(const std::string& sPath)
{
    std::string cmd = "md5sum '" + sPath + "'";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return "";
    char buf[64] = {};
    // md5sum prints the digest's 32 hex digits first, so reading stops before the file name.
    const size_t n = fread(buf, 1, 32, f);
    pclose(f);
    return std::string(buf, n);
}

} // namespace

TEST(MD5, KnownDigestsFromBothImplementations)
{
    std::unique_ptr<IHash> sys(CreateMD5Hash());
    MD5Hash own;
    for (IHash* h : {sys.get(), static_cast<IHash*>(&own)})
    {
        EXPECT_EQ(h->GetDigestSize(), 16u);
        EXPECT_EQ(Digest(*h, ""), "d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_EQ(Digest(*h, "abc"), "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_EQ(Digest(*h, "The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
        EXPECT_EQ(h->GetDigest()[0], 0x9e);
    }
}

TEST(MD5, PiecesGiveTheSameDigestAsOneUpdate)
{
    const auto data = fstest::RandomBytes(1000, 3);
    MD5Hash whole;
    // No Init here: a newly constructed MD5Hash has to be ready for data.
    whole.Update(data.data(), uint32_t(data.size()));
    whole.Final();
    const std::string want = whole.GetDigestString();
    // MD5 works on 64-byte blocks, so these sizes fall below, on and above a block and leave its
    // buffer filled to varying degrees.
    for (uint32_t piece : {1u, 55u, 56u, 63u, 64u, 65u})
    {
        MD5Hash own;
        std::unique_ptr<IHash> sys(CreateMD5Hash());
        for (IHash* h : {sys.get(), static_cast<IHash*>(&own)})
        {
            h->Init();
            for (size_t off = 0; off < data.size(); off += piece)
                h->Update(data.data() + off, uint32_t(std::min<size_t>(piece, data.size() - off)));
            h->Final();
            EXPECT_EQ(h->GetDigestString(), want) << piece;
        }
    }
}

TEST(MD5, FileDigestEqualsMd5sum)
{
    fstest::TempDir dir;
    const auto data = fstest::RandomBytes(3 * 1024 * 1024 + 7, 4);
    fstest::WriteFileBytes(dir / "big.bin", data);
    FileSystemPtr fs;
    CreateWinFS(fs, dir.Root().c_str());
    BlockPtr b;
    ASSERT_EQ(fs->Open(b, "big.bin", 0x11), nullptr);
    std::unique_ptr<IHash> sys(CreateMD5Hash());
    MD5Hash own;
    std::vector<uint8_t> buf(65536);
    for (IHash* h : {sys.get(), static_cast<IHash*>(&own)})
    {
        h->Init();
        // The file is 48 full buffers of 65536 bytes plus 7, so the last read is a short one.
        for (uint64_t off = 0; off < b->GetSize(); off += buf.size())
        {
            const uint64_t n = std::min<uint64_t>(buf.size(), b->GetSize() - off);
            ASSERT_EQ(b->Read(off, buf.data(), n), nullptr);
            h->Update(buf.data(), uint32_t(n));
        }
        h->Final();
        EXPECT_EQ(h->GetDigestString(), RunMd5sum(dir / "big.bin"));
    }
}
