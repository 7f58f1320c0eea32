// The sample's sounds as a user's run finds them: Packs/Sounds.opk of the build mounted in the
// engine's file-system tree, read through the back end's file opener and the duration cache.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Tamb/fs/fsMount.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundFile.h"
#include "Tamb/sound/sndSoundLib.h"
#include "sndgenEncode.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

struct SamplePack : ::testing::Test
{
    void SetUp() override
    {
        root = stdfs::path(KESH_BINARY_DIR) / "sound_pack_tests";
        // The copy below fails if its target exists, so what an earlier run left is removed first.
        stdfs::remove_all(root);
        stdfs::create_directories(root);
        stdfs::copy_file(stdfs::path(KESH_BINARY_DIR) / "Packs" / "Sounds.opk", root / "Sounds.opk");
        ASSERT_EQ(FS::BuildFileSystemTree((root.string() + "/").c_str()), nullptr);
        // The pack is mounted into the tree, so the tree has to be built before it.
        ASSERT_EQ(FS::MountPack("Sounds", "Sounds.opk", "in_mem", 0), nullptr);
    }
    void TearDown() override
    {
        ClearSoundDurations();
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    stdfs::path root;
};

TEST_F(SamplePack, TheBeepIsTheGeneratorsWave)
{
    SoundLib lib;
    std::unique_ptr<SoundFile> f(lib.OpenSoundFile("Sounds/beep"));
    ASSERT_NE(f, nullptr);
    // The name carried no extension. The type of the object tells which format was found.
    ASSERT_NE(dynamic_cast<WaveFile*>(f.get()), nullptr);
    EXPECT_EQ(f->GetFormatCode(), 7);
    EXPECT_EQ(f->GetSampleRate(), 48000);
    EXPECT_EQ(f->GetDurationMs(), 500);
    const std::string expected = sndgen::WaveFile(sndgen::Tone(48000, 2, 440.0, 0.25, 500), 48000, 2);
    std::string got(size_t(f->GetTotalBytes()), '\0');
    ASSERT_EQ(f->Read(got.data(), 0, got.size()), got.size());
    // The generator's file starts with a 44-byte header, and what follows must equal the bytes
    // read.
    EXPECT_EQ(got, expected.substr(44)) << "the data bit for bit";
    EXPECT_EQ(lib.GetSoundDurationMs("Sounds/beep.wav"), 500);
    EXPECT_EQ(lib.GetSoundDurationMs("Sounds/none"), -1);
}

TEST_F(SamplePack, TheChimeIsAn880HzTone)
{
    SoundLib lib;
    std::unique_ptr<SoundFile> f(lib.OpenSoundFile("Sounds/chime.ogg"));
    ASSERT_NE(f, nullptr);
    // Asking for .ogg still gives the Opus file, which the duration file lists as chime.opus.
    ASSERT_NE(dynamic_cast<OpusFile*>(f.get()), nullptr);
    EXPECT_EQ(f->GetDurationMs(), 500);
    EXPECT_EQ(f->GetChannels(), 2);
    // The samples are floats of 4 bytes, left and right in turn.
    std::vector<float> a(size_t(f->GetTotalBytes() / 4));
    ASSERT_EQ(f->Read(a.data(), 0, a.size() * 4), a.size() * 4);
    // The steady middle (100 to 400 ms) of the left channel: zero crossings and loudness.
    const size_t nFrom = 4800, nTo = 19200;
    // The range is in frames at 48000 a second: 4800 is 100 ms and 19200 is 400 ms. The edges are
    // left out.
    int nCrossings = 0;
    double fSquares = 0.0;
    for (size_t i = nFrom; i < nTo; ++i)
    {
        const float x = a[i * 2], y = a[(i + 1) * 2];
        nCrossings += (x < 0.0f) != (y < 0.0f);
        fSquares += double(x) * x;
    }
    const double fSeconds = double(nTo - nFrom) / 48000.0;
    // A sine crosses zero twice in each cycle, so 880 Hz gives about 528 crossings in 0.3 seconds,
    // and 528 / 0.6 = 880.
    EXPECT_NEAR(nCrossings / (2.0 * fSeconds), 880.0, 880.0 * 0.01);
    const double fRms = std::sqrt(fSquares / double(nTo - nFrom));
    // The reference is the effective value of a sine of amplitude 0.25, about 0.177. The result is
    // the distance from it in decibels.
    const double fDb = 20.0 * std::log10(fRms / (0.25 / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(fDb), 0.5) << "rms " << fRms;
}

TEST_F(SamplePack, TheDurationFileNamesBoth)
{
    ASSERT_EQ(LoadSoundDurations("Sounds/durations.bin"), nullptr);
    EXPECT_EQ(GetCachedSoundDuration("Sounds/beep.wav"), 500);
    EXPECT_EQ(GetCachedSoundDuration("Sounds/chime.opus"), 500);
}

} // namespace
