// Sound files on fixtures written here: WAVE bytes by hand, Opus through the sample's encoder;
// the byte and time conversions, the silence limit of PCM streams, and opening by name.
#include "Tamb/sound/sndSoundFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tamb/fs/fsMount.h"
#include "sndgenEncode.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

// The checks are EXPECT and not ASSERT because ASSERT can't be used in a function that returns a
// value.
BlockPtr MemBlock(const std::string& s)
{
    BlockPtr b;
    EXPECT_EQ(CreateMemBlock(b, 256), nullptr);
    EXPECT_EQ(b->SetSize(s.size()), nullptr);
    EXPECT_EQ(b->Write(0, s.data(), s.size()), nullptr);
    return b;
}

// Low byte first, as in WAVE files. The value must fit 16 bits, as anything above is dropped.
void Put16(std::string& s, uint32_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// The default uClaimed writes the true size; another value makes the header lie about the body. A
// body of odd length gets a pad byte that the size does not count, so "abc" claims 3 and takes 4.
std::string Chunk(const char* szId, const std::string& body, uint32_t uClaimed = 0xFFFFFFFF)
{
    std::string s(szId, 4);
    Put32(s, uClaimed == 0xFFFFFFFF ? uint32_t(body.size()) : uClaimed);
    s += body;
    if (body.size() & 1)
        s.push_back('\0');
    return s;
}

// Builds the body of a format chunk. With 16 bytes it is the plain form; from 40 on the extension
// follows: its size of 22, the valid bits, the channel mask and 16 filler bytes in the place of
// the sub-format. The final resize pads or cuts to nSize.
std::string Fmt(uint16_t uTag, uint16_t uChannels, uint32_t uRate, uint16_t uBits, size_t nSize = 16,
                uint32_t uMask = 0)
{
    std::string s;
    Put16(s, uTag);
    Put16(s, uChannels);
    Put32(s, uRate);
    Put32(s, uRate * uChannels * uBits / 8);
    Put16(s, uint32_t(uChannels * uBits / 8));
    Put16(s, uBits);
    if (nSize >= 40)
    {
        Put16(s, 22);
        Put16(s, uBits);
        Put32(s, uMask);
        s.append(16, '\x11');
    }
    s.resize(nSize, '\0');
    return s;
}

std::string Riff(const std::string& chunks)
{
    std::string s = "RIFF";
    // The size counts the word WAVE and the chunks, but not the 8 bytes of RIFF and the size
    // itself.
    Put32(s, uint32_t(4 + chunks.size()));
    return s + "WAVE" + chunks;
}

// 16-bit stereo at 48 kHz, one second: the frame i holds the 16-bit values i and ~i.
std::string Counting()
{
    std::string d;
    // Frame 1 holds 1 and 0xFFFE. As the two channels differ, swapped channels or a read at a
    // wrong offset give other values.
    for (uint32_t i = 0; i < 48000; ++i)
    {
        Put16(d, i & 0xFFFF);
        Put16(d, ~i & 0xFFFF);
    }
    return d;
}

TEST(WaveFile, ReadsTheDataInPlace)
{
    const std::string data = Counting();
    struct Case
    {
        const char* szWhat;
        std::string file;
        uint64_t uDataSize;
    } cases[] = {
        {"plain", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)) + Chunk("data", data)), 192000},
        {"odd chunk before the data, with its pad", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)) + Chunk("LIST", "abc") +
                                                         Chunk("data", data)),
         192000},
        {"data claims more than the file has", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)) + Chunk("data", data, 500000)),
         192000},
        {"extensible stereo", Riff(Chunk("fmt ", Fmt(0xFFFE, 2, 48000, 16, 40, 3)) + Chunk("data", data)), 192000},
    };
    // All the files carry the same second of sound, so the same checks hold whatever surrounds or
    // announces the data.
    for (const Case& c : cases)
    {
        WaveFile f;
        ASSERT_EQ(f.Open(MemBlock(c.file)), nullptr) << c.szWhat;
        EXPECT_EQ(f.GetTotalBytes(), c.uDataSize) << c.szWhat;
        EXPECT_EQ(f.GetFormatCode(), 7) << c.szWhat;
        EXPECT_EQ(f.GetDurationMs(), 1000) << c.szWhat;
        EXPECT_TRUE(f.HasData());
        for (uint64_t uOffset : {uint64_t(0), uint64_t(4), uint64_t(96000)})
        {
            uint8_t a[4] = {};
            ASSERT_EQ(f.Read(a, uOffset, 4), 4u) << c.szWhat << " " << uOffset;
            // A frame takes 4 bytes, so offset 96000 is frame 24000, and the number read must be
            // the frame's own.
            const uint32_t i = uint32_t(uOffset / 4);
            EXPECT_EQ(a[0] | a[1] << 8, int(i & 0xFFFF)) << c.szWhat << " " << uOffset;
            EXPECT_EQ(a[2] | a[3] << 8, int(~i & 0xFFFF)) << c.szWhat << " " << uOffset;
        }
        uint8_t a[8];
        EXPECT_EQ(f.Read(a, 191996, 8), 4u) << "cut to what remains";
        EXPECT_EQ(f.Read(a, 192000, 4), 0u);
    }

    // A data chunk longer than the file keeps the whole frames there.
    std::string cut = Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)) + Chunk("data", data, 500000));
    // Three bytes less leave 191997 bytes of data. That is not a whole number of frames, so the
    // size goes down to 191996.
    cut.resize(cut.size() - 3);
    WaveFile f;
    ASSERT_EQ(f.Open(MemBlock(cut)), nullptr);
    EXPECT_EQ(f.GetTotalBytes(), 192000u - 4);
}

TEST(WaveFile, RefusesWhatItCannotPlay)
{
    const std::string data(4000, '\x01');
    // Each row spoils one thing in an otherwise playable file, and all give the same error text.
    // In the last but one the data header claims 16 bytes with none after it; its length is passed
    // as 4 because the bytes include zeros.
    const struct
    {
        const char* szWhat;
        std::string file;
    } cases[] = {
        {"24-bit", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 24)) + Chunk("data", data))},
        {"extensible in a 16-byte chunk", Riff(Chunk("fmt ", Fmt(0xFFFE, 2, 48000, 16, 16)) + Chunk("data", data))},
        {"no data chunk", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)))},
        {"no format", Riff(Chunk("data", data))},
        {"not RIFF", "RIFX" + Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)) + Chunk("data", data)).substr(4)},
        {"rate 0", Riff(Chunk("fmt ", Fmt(1, 2, 0, 16)) + Chunk("data", data))},
        {"three channels", Riff(Chunk("fmt ", Fmt(1, 3, 48000, 16)) + Chunk("data", data))},
        {"data offset past the end", Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16))) + "data" + std::string("\x10\0\0\0", 4)},
        {"short", "RIFF"},
    };
    for (const auto& c : cases)
    {
        // A new object for each row, so nothing is carried over from the file before.
        WaveFile f;
        EXPECT_STREQ(f.Open(MemBlock(c.file)), "WR_BADWAVEFILE") << c.szWhat;
    }
}

TEST(WaveFile, BytesAndMilliseconds)
{
    WaveFile f;
    ASSERT_EQ(f.Open(MemBlock(Riff(Chunk("fmt ", Fmt(1, 2, 48000, 16)) + Chunk("data", Counting())))), nullptr);
    const struct
    {
        // 192 bytes make a millisecond, and a started one is dropped: 191999 gives 999. Counts
        // past the end give the full 1000.
        uint64_t uBytes, uMs;
    } toMs[] = {{0, 0}, {191, 0}, {192, 1}, {96000, 500}, {191999, 999}, {192000, 1000}, {999999, 1000}};
    for (const auto& c : toMs)
        EXPECT_EQ(f.BytesToMs(c.uBytes), c.uMs) << c.uBytes;
    const struct
    {
        int64_t nMs;
        // Negative times give 0 and times past the end give the total size.
        uint64_t uBytes;
    } toBytes[] = {{-5, 0}, {0, 0}, {1, 192}, {500, 96000}, {999, 191808}, {1000, 192000}, {5000, 192000}};
    for (const auto& c : toBytes)
        EXPECT_EQ(f.MsToBytes(c.nMs), c.uBytes) << c.nMs;
}

// The base rules, on a file of a chosen size, duration and frame; byte counts past 32 bits.
class SizedFile : public SoundFile
{
public:
    SizedFile(uint64_t uTotal, int32_t nDuration, uint16_t uChannels) : m_uTotal(uTotal), m_nDuration(nDuration), m_uChannels(uChannels) {}
    ErrorText Open(BlockPtr) override { return nullptr; }
    uint64_t Read(void*, uint64_t, uint64_t) override { return 0; }
    void Close() override {}
    int32_t GetDurationMs() override { return m_nDuration; }
    int32_t GetSampleRate() override { return 48000; }
    // 32 bits make a frame of 4 bytes per channel, which the base class uses for its block size
    // and its rounding.
    int32_t GetBitsPerSample() override { return 32; }
    uint64_t GetTotalBytes() override { return m_uTotal; }
    int32_t GetFormatCode() override { return 13; }
    uint16_t GetChannels() override { return m_uChannels; }

private:
    uint64_t m_uTotal;
    int32_t m_nDuration;
    uint16_t m_uChannels;
};

TEST(SoundFile, TheBaseRulesRoundAndHoldPast32Bits)
{
    // 120,000,000 samples of 5.1 float: 2,880,000,000 bytes, 2,500,000 ms.
    EXPECT_EQ(OpusTotalBytes(120000000, 6), 2880000000u);
    SizedFile big(OpusTotalBytes(120000000, 6), 2500000, 6);
    EXPECT_EQ(big.GetBlockAlign(), 24);
    EXPECT_EQ(big.BytesToMs(2880000000u / 2), 1250000u);
    // 2880000000 * 2000000 / 2500000 = 2304000000. The product in between is far beyond 32 bits,
    // as is any signed 32-bit reading of the total.
    EXPECT_EQ(big.MsToBytes(2000000), 2304000000u);
    EXPECT_EQ(big.MsToBytes(2500000), 2880000000u);

    SizedFile f(1000, 3, 1); // frame 4 bytes
    const struct
    {
        // Here times are rounded to the nearest: 166 * 3 / 1000 = 0.498 gives 0, 167 gives 0.501
        // and so 1, and 500 gives 1.5 and so 2. WaveFile drops the fraction instead.
        uint64_t uBytes, uMs;
    } toMs[] = {{0, 0}, {166, 0}, {167, 1}, {500, 2}, {999, 3}, {1000, 3}};
    for (const auto& c : toMs)
        EXPECT_EQ(f.BytesToMs(c.uBytes), c.uMs) << c.uBytes;
    const struct
    {
        int64_t nMs;
        // Bytes go down to a whole frame: 1 ms is 333 bytes and becomes 332, 2 ms is about 667 and
        // becomes 664. A position inside a frame would put the samples out of step.
        uint64_t uBytes;
    } toBytes[] = {{0, 0}, {1, 332}, {2, 664}, {3, 1000}, {7, 1000}};
    for (const auto& c : toBytes)
        EXPECT_EQ(f.MsToBytes(c.nMs), c.uBytes) << c.nMs;
}

// ---- Opus -------------------------------------------------------------------------------------

TEST(OpusFile, DecodesSeeksAndReadsAtAnyOffset)
{
    const std::string bytes = sndgen::OpusFile(sndgen::Tone(48000, 2, 880.0, 0.25, 500), 2);
    ASSERT_FALSE(bytes.empty());
    OpusFile f;
    ASSERT_EQ(f.Open(MemBlock(bytes)), nullptr);
    EXPECT_EQ(f.GetChannels(), 2);
    EXPECT_EQ(f.GetFormatCode(), 8);
    EXPECT_EQ(f.GetBlockAlign(), 8);
    EXPECT_EQ(f.GetDurationMs(), 500);
    // 500 ms are 24000 frames of two floats, 8 bytes each.
    EXPECT_EQ(f.GetTotalBytes(), 24000u * 8);
    EXPECT_TRUE(f.HasData());

    // The whole stream, then the bytes from 0.25 s by a fresh file: the same samples.
    std::vector<float> all(48000);
    ASSERT_EQ(f.Read(all.data(), 0, 24000 * 8), 24000u * 8);
    // 250 ms are 12000 frames, or 96000 bytes, which is the float at index 24000 in the whole
    // decode.
    const uint64_t uAt = f.MsToBytes(250);
    ASSERT_EQ(uAt, 12000u * 8);
    OpusFile g;
    ASSERT_EQ(g.Open(MemBlock(bytes)), nullptr);
    std::vector<float> part(4000);
    ASSERT_EQ(g.Read(part.data(), uAt, part.size() * 4), part.size() * 4);
    std::vector<float> again(4000);
    // This file has already been read to its end and g has not been read before. Equal results
    // show that earlier reads leave no trace in a read at an offset.
    ASSERT_EQ(f.Read(again.data(), uAt, again.size() * 4), again.size() * 4);
    EXPECT_EQ(part, again) << "a read at an offset is a fresh decode from there";
    // Opus carries state from packet to packet, so a decode begun in the middle need not match the
    // continuous one exactly. Hence a tolerance and no equality.
    float fWorst = 0.0f;
    for (size_t i = 0; i < part.size(); ++i)
        fWorst = std::max(fWorst, std::fabs(part[i] - all[24000 + i]));
    EXPECT_LT(fWorst, 0.05f) << "and it is close to the continuous decode";

    EXPECT_EQ(f.Read(part.data(), 24000 * 8, 16), 0u);
    EXPECT_EQ(f.Read(nullptr, 0, 16), 0u);
    EXPECT_EQ(f.BytesToMs(24000 * 8), 0u) << "at the end: 0";
    // Three bytes into a frame count as that frame's start.
    EXPECT_EQ(f.BytesToMs(12000 * 8 + 3), 250u);
}

TEST(OpusFile, RefusesWhatItCannotPlay)
{
    const std::string family255 = sndgen::OpusFile(sndgen::Tone(48000, 2, 440.0, 0.25, 100), 2, 255);
    ASSERT_FALSE(family255.empty());
    OpusFile f;
    // The stream itself is well formed; its channel mapping family is what is refused.
    EXPECT_STREQ(f.Open(MemBlock(family255)), "OPUS_TYPE_UNSUPPORTED");
    OpusFile g;
    EXPECT_STREQ(g.Open(MemBlock("OggS but nothing of an Ogg stream follows")), "OPUS_FILE_PARSE_FAILED");
    OpusFile h;
    EXPECT_NE(h.Open(MemBlock("")), nullptr);
    uint8_t a[8];
    // After a failed Open the object can still be asked to read and gives 0 bytes.
    EXPECT_EQ(h.Read(a, 0, 8), 0u);
}

TEST(OpusFile, ErrorNames)
{
    EXPECT_STREQ(OpusErrorName(-999), "Uknown error");
    // This code lies between two that have names, -3 and -139, yet has none itself and gets the
    // general text.
    EXPECT_STREQ(OpusErrorName(-135), "Uknown error");
    EXPECT_STREQ(OpusErrorName(-3), "Missing page in the file");
    EXPECT_STREQ(OpusErrorName(-139), "The first or last granule position of a link failed basic validity checks");
}

// ---- PCM streams ------------------------------------------------------------------------------

TEST(PcmStream, PlaysChunksThenSilenceUntilTheLimit)
{
    // 500 ms of 22050 mono samples a second at 2 bytes each make the silence limit of 22050 bytes.
    PcmStream s(22050, 16, 1, 500);
    EXPECT_EQ(s.GetSilenceLimit(), 22050);
    EXPECT_EQ(s.GetFormatCode(), 3);
    // A stream has no known end, so it reports the largest time there is.
    EXPECT_EQ(s.GetDurationMs(), INT32_MAX);

    // The flag has to match the way the memory was made: uPcmOwnDelete for new[], uPcmOwnFree for
    // malloc, and 0 for memory that stays the caller's.
    uint8_t* pOwned = new uint8_t[6]{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(s.Append(pOwned, 6, uPcmOwnDelete));
    static uint8_t s_aKept[4] = {7, 8, 9, 10};
    ASSERT_TRUE(s.Append(s_aKept, 4, 0));
    uint8_t a[8];
    ASSERT_EQ(s.Read(a, 0, 8), 8u);
    // One read runs across the border of two chunks: six bytes of the first and two of the second.
    EXPECT_EQ(std::vector<uint8_t>(a, a + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_EQ(s.Read(a, 8, 8), 8u) << "the rest, then silence";
    EXPECT_EQ(std::vector<uint8_t>(a, a + 8), (std::vector<uint8_t>{9, 10, 0, 0, 0, 0, 0, 0}));

    // Silence up to the limit plays; past it the stream ends; any chunk resets the count.
    std::vector<uint8_t> big(22044);
    // The read before ended with 6 silent bytes, and 6 + 22044 is exactly the limit, which still
    // plays. The next two bytes would pass it.
    EXPECT_EQ(s.Read(big.data(), 16, big.size()), big.size()) << "22050 silent bytes so far";
    EXPECT_EQ(s.Read(a, 16 + big.size(), 2), 0u) << "past the limit";
    uint8_t* pMalloc = static_cast<uint8_t*>(std::malloc(2));
    pMalloc[0] = 42, pMalloc[1] = 43;
    ASSERT_TRUE(s.Append(pMalloc, 2, uPcmOwnFree));
    // The offset moves on by the 2 bytes asked for above, although none were given.
    uint64_t uAt = 16 + big.size() + 2;
    ASSERT_EQ(s.Read(a, uAt, 2), 2u);
    EXPECT_EQ(a[0], 42);
    // Without the reset the count would be at 44094, far past the limit, and this read would
    // return 0.
    EXPECT_EQ(s.Read(big.data(), uAt + 2, big.size()), big.size()) << "counting from the chunk again";
}

// ---- opening by name --------------------------------------------------------------------------

struct OpenByName : ::testing::Test
{
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A folder for each test, so files written by one can't be found by another.
        root = stdfs::path(KESH_BINARY_DIR) / "sound_file_tests" / info->name();
        stdfs::remove_all(root);
        stdfs::create_directories(root);
        ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
        wav = sndgen::WaveFile(sndgen::Tone(48000, 2, 440.0, 0.25, 100), 48000, 2);
        opus = sndgen::OpusFile(sndgen::Tone(48000, 2, 440.0, 0.25, 100), 2);
    }
    void TearDown() override
    {
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    void Write(const std::string& sPath, const std::string& s)
    {
        stdfs::create_directories((root / sPath).parent_path());
        std::ofstream(root / sPath, std::ios::binary) << s;
    }
    // 'o' for an Opus file, 'w' for a WAVE file, '-' for none.
    char Opened(const std::string& sName)
    {
        std::unique_ptr<SoundFile> p(OpenSoundFileByName(sName.c_str()));
        // The null test comes first, and whatever is neither null nor Opus is taken for WAVE.
        return !p ? '-' : dynamic_cast<OpusFile*>(p.get()) ? 'o' : 'w';
    }
    stdfs::path root;
    std::string wav, opus;
};

TEST_F(OpenByName, OpusFirstThenWave)
{
    Write("Sounds/beep.wav", wav);
    Write("Sounds/v.2/beep.wav", wav);
    Write("Sounds/both.wav", wav);
    Write("Sounds/both.opus", opus);
    Write("Sounds/bad.opus", "not opus");
    Write("Sounds/bad.wav", wav);
    // The extension asked for does not decide; the name is tried as .opus and then as .wav. The
    // dot in v.2 belongs to a folder and is not taken for an extension. For bad an .opus file
    // exists but does not open, so the WAVE file is used.
    const struct
    {
        const char* szName;
        char cOpened;
    } cases[] = {
        {"Sounds/beep", 'w'},      {"Sounds/beep.ogg", 'w'}, {"Sounds/beep.wav", 'w'},
        {"Sounds/both.ogg", 'o'},  {"Sounds/both", 'o'},     {"Sounds/v.2/beep", 'w'},
        {"Sounds/v.2/beep.x", 'w'}, {"Sounds/bad", 'w'},     {"Sounds/missing", '-'},
        {"", '-'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Opened(c.szName), c.cOpened) << c.szName;
    EXPECT_EQ(OpenSoundFileByName(nullptr), nullptr);
}

TEST_F(OpenByName, NamesUpTo502Characters)
{
    // Folders of 100 characters and a file name that makes the whole name 502 or 503 long.
    std::string sFolder;
    // Four folders of 99 letters and a slash make 400 characters. Split this way, each part stays
    // below the 255 characters that common file systems allow for one name.
    for (int i = 0; i < 4; ++i)
        sFolder += std::string(99, char('a' + i)) + "/";
    const std::string s502 = sFolder + std::string(502 - sFolder.size() - 4, 'f') + ".ogg";
    const std::string s503 = sFolder + std::string(503 - sFolder.size() - 4, 'g') + ".ogg";
    ASSERT_EQ(s502.size(), 502u);
    ASSERT_EQ(s503.size(), 503u);
    Write(s502.substr(0, 498) + ".wav", wav);
    // This file exists just like the one for 502, so the length alone decides that it is not
    // opened.
    Write(s503.substr(0, 499) + ".wav", wav);
    EXPECT_EQ(Opened(s502), 'w');
    EXPECT_EQ(Opened(s503), '-') << "too long for the name buffer";
}

} // namespace
