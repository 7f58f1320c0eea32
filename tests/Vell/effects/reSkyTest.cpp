/*
 * Checks the sky effect in two layers. The maths is called directly (celestial pole, star
 * parameters, night-sky matrix, star records, catalogue reader) and compared with worked numbers.
 * The Sky fixture then builds the whole effect on a recording device over a scratch directory,
 * renders, and reads back the device trace, the shader lookups and the buffer bytes. Texture calls
 * go to MilkyWayState, which scripts the state of the read and logs each request. Console
 * variables, texture hooks, the log callback and engine globals outlive a test, so they are reset
 * or put back around it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reEngineEffects.h"
#include "Vell/scene/reFrameDescr.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/effects/reSky.h"
#include "effects/deferredTestUtil.h"

using namespace Vell;
using deferred_test::Calls;
using deferred_test::Find;

namespace {

constexpr float fPi = 3.14159265f;

// Reads three components with an absolute tolerance of 1e-5, so it also takes the four-component
// results of Apply and ignores their w.
void ExpectDirection(const float* v, float x, float y, float z, const std::string& sWhat)
{
    EXPECT_NEAR(v[0], x, 1e-5f) << sWhat;
    EXPECT_NEAR(v[1], y, 1e-5f) << sWhat;
    EXPECT_NEAR(v[2], z, 1e-5f) << sWhat;
}

// A row vector times a matrix.
std::vector<float> Apply(const float* v, const Matrix4x4& M)
{
    // The loops below accumulate into r, so it has to start at zero.
    std::vector<float> r(4, 0.0f);
    // Each result component j sums v[i] * M[i][j], so row 3 acts as the translation and a vector
    // with w = 0 is not moved by it.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            r[size_t(j)] += v[i] * M.m[i][j];
    return r;
}

// The pole variables as a test found them, with their changed flags, put back afterwards.
class PoleVars : public ::testing::Test
{
protected:
    // A flag or a stored pole left by an earlier test would make the first UpdateCelestialPole
    // return something other than zeros, so both are cleared after the values are saved.
    void SetUp() override
    {
        using namespace Kesh::Vars;
        m_nDeclination = vell_SkyCelestialPoleDeclination.m_nValue;
        m_nRightAscension = vell_SkyCelestialPoleRightAscension.m_nValue;
        vell_SkyCelestialPoleDeclination.m_bChanged = 0;
        vell_SkyCelestialPoleRightAscension.m_bChanged = 0;
        ResetCelestialPole();
    }
    void TearDown() override
    {
        using namespace Kesh::Vars;
        // Assigning m_nValue directly does not raise the changed flag. The flags are lowered as
        // well, because the test itself may have left a write pending.
        vell_SkyCelestialPoleDeclination.m_nValue = m_nDeclination;
        vell_SkyCelestialPoleRightAscension.m_nValue = m_nRightAscension;
        vell_SkyCelestialPoleDeclination.m_bChanged = 0;
        vell_SkyCelestialPoleRightAscension.m_bChanged = 0;
        ResetCelestialPole();
    }
    int32_t m_nDeclination = 0, m_nRightAscension = 0;
};

// Declination counts arc seconds (90 * 3600 = 324000) and right ascension counts seconds of a day
// (86400 for a full turn). The expected vector is (cos d * sin r, sin d, -cos d * cos r). In the
// last row d = 60 degrees and r = 180 degrees, which gives x = 0, y = 0.866 and z = -0.5 * -1 =
// 0.5.
TEST(CelestialPole, DeclinationAndRightAscensionTable)
{
    const float c60 = std::cos(fPi / 3), s60 = std::sin(fPi / 3);
    const struct
    {
        int32_t nDeclination, nRightAscension;
        float x, y, z;
        const char* szWhat;
    } aCases[] = {
        {324000, 0, 0, 1, 0, "the declination's default points at +y"},
        {-324000, 0, 0, -1, 0, "the lower limit at -y"},
        {999999, 5000, 0, 1, 0, "past the limit behaves as the limit"},
        {-500000, 0, 0, -1, 0, "below the limit too"},
        {0, 0, 0, 0, -1, "on the equator at right ascension 0"},
        {0, 86400, 0, 0, -1, "a whole day equals 0"},
        {0, 21600, 1, 0, 0, "a quarter day turns to +x"},
        {0, -300, 0, 0, -1, "negative right ascensions clamp to 0"},
        {0, 90000, 0, 0, -1, "past a day clamps to a day"},
        {216000, 43200, 0, s60, c60, "60 degrees up, half a day round"},
    };
    for (const auto& c : aCases)
    {
        float v[3];
        ComputeCelestialPole(c.nDeclination, c.nRightAscension, v);
        ExpectDirection(v, c.x, c.y, c.z, c.szWhat);
    }
}

// UpdateCelestialPole recomputes when a changed flag is up and otherwise returns the stored pole,
// which is zero after a reset. The steps alternate between changes that raise the flag and changes
// that bypass it.
TEST_F(PoleVars, ThePoleWaitsForAWriteOfItsVariables)
{
    using namespace Kesh::Vars;
    vell_SkyCelestialPoleDeclination.m_nValue = 324000;
    ExpectDirection(UpdateCelestialPole(), 0, 0, 0, "no write yet: the default declination is not used");
    // A write of the default value raises the flag as any write does.
    vell_SkyCelestialPoleDeclination.Touch();
    ExpectDirection(UpdateCelestialPole(), 0, 1, 0, "after the write");
    // The update lowers the flag it consumed; otherwise the silent change on the next line would
    // be picked up.
    EXPECT_EQ(vell_SkyCelestialPoleDeclination.m_bChanged, 0);
    vell_SkyCelestialPoleDeclination.m_nValue = -324000;
    ExpectDirection(UpdateCelestialPole(), 0, 1, 0, "a value changed behind the variable's back is not seen");
    // Set raises the flag, unlike the plain assignment above. -400000 lies below the limit of
    // -324000, so the pole ends at -y.
    ASSERT_TRUE(vell_SkyCelestialPoleDeclination.Set(-400000));
    ExpectDirection(UpdateCelestialPole(), 0, -1, 0, "the written value, clamped");
}

// One update consumes one flag, declination before right ascension, yet it computes from both
// current values. The first frame therefore already has the final pole, and the second repeats the
// work for the remaining flag.
TEST_F(PoleVars, BothVariablesWrittenInOneFrameRecomputeTwiceAlike)
{
    using namespace Kesh::Vars;
    ASSERT_TRUE(vell_SkyCelestialPoleDeclination.Set(0));
    ASSERT_TRUE(vell_SkyCelestialPoleRightAscension.Set(21600));
    const float* p = UpdateCelestialPole();
    // Copied out because p points at the pole's storage, which the reset and the next update may
    // overwrite.
    const std::vector<float> first(p, p + 3);
    EXPECT_EQ(vell_SkyCelestialPoleDeclination.m_bChanged, 0);
    EXPECT_NE(vell_SkyCelestialPoleRightAscension.m_bChanged, 0) << "the second flag waits for the next frame";
    // The stored pole is dropped: only a recomputation in the next frame brings it back.
    ResetCelestialPole();
    p = UpdateCelestialPole();
    const std::vector<float> second(p, p + 3);
    EXPECT_EQ(vell_SkyCelestialPoleRightAscension.m_bChanged, 0);
    ExpectDirection(first.data(), 1, 0, 0, "first frame");
    // Exact equality is fair here: the same two inputs pass through the same arithmetic twice.
    EXPECT_EQ(second, first) << "the second frame recomputes the same pole";
    // Both flags are down by now, so after this reset nothing refills the pole and it stays zero.
    ResetCelestialPole();
    ExpectDirection(UpdateCelestialPole(), 0, 0, 0, "the third frame has nothing to recompute");
}

// The first two outputs are the half-angle tangents divided by the pixel counts and scaled by 2.8.
// The third is the intensity term, which grows with the square of k = width / 1920. The fourth is
// the blue tint with a floor of 1.
TEST(StarsParams, ScreenWidthScalesTheIntensityTerm)
{
    const float tx = std::tan(0.6f), ty = std::tan(0.4f), s = 2.0f;
    float a[4], b[4];
    ComputeStarsParams(1920, 1080, tx, ty, s, 30.0f, a);
    EXPECT_FLOAT_EQ(a[0], tx / 1920.0f * 2.8f);
    EXPECT_FLOAT_EQ(a[1], ty / 1080.0f * 2.8f);
    EXPECT_FLOAT_EQ(a[2], s / (tx * tx) / 256.0f) << "k is 1 at 1920 pixels";
    EXPECT_EQ(a[3], 30.0f);
    // Here k = 3840 / 1920 = 2, so the intensity term grows by 2 * 2 = 4 while the size per pixel
    // halves. The tint of 0 is passed to reach the floor.
    ComputeStarsParams(3840, 2160, tx, ty, s, 0.0f, b);
    EXPECT_FLOAT_EQ(b[2], 4.0f * a[2]) << "twice the width, four times the term";
    EXPECT_FLOAT_EQ(b[0], a[0] / 2);
    EXPECT_EQ(b[3], 1.0f) << "the blue tint is at least 1";
}

// With a zero pole and zero angles the cosines are 1, so the result must be exactly the view
// without its translation, times the projection. Dropping the translation keeps the sky centred on
// the camera wherever it moves.
TEST(NightSkyMatrix, WithoutRotationsTheViewLosesItsTranslation)
{
    const float zero[3] = {0, 0, 0};
    // The upper 3x3 part permutes the axes, so a transposed or swapped product would differ from
    // the expected one. Row 3 holds the translation (5, -7, 11) that has to vanish.
    Matrix4x4 V = {{{0, 0, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {5, -7, 11, 1}}};
    Matrix4x4 P = {{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, 0}}};
    Matrix4x4 M;
    ComputeNightSkyMatrix(zero, 0.0f, 0.0f, 0.0f, V, P, M);
    Matrix4x4 V0 = V, want;
    V0.m[3][0] = V0.m[3][1] = V0.m[3][2] = 0.0f;
    MatrixMultiply(&want, V0, P);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(M.m[i][j], want.m[i][j]) << i << ", " << j;
}

// Angles are in tenths of a degree, so 900 is a quarter turn. View and projection are identities,
// which leaves the sky's own rotation as the whole result.
TEST(NightSkyMatrix, StarsTurnAboutThePole)
{
    const Matrix4x4 I = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const float pole[3] = {0, 1, 0};
    Matrix4x4 M;
    ComputeNightSkyMatrix(pole, 0.0f, 0.0f, 900.0f, I, I, M);
    // Both vectors have w = 0: they are directions, and no translation can affect them.
    const float p[4] = {0, 1, 0, 0}, x[4] = {1, 0, 0, 0};
    const std::vector<float> a = Apply(p, M), b = Apply(x, M);
    ExpectDirection(a.data(), 0, 1, 0, "the pole stays");
    // The absolute value leaves the sense of the turn open; the test fixes the axis and the angle.
    EXPECT_NEAR(std::fabs(b[2]), 1.0f, 1e-5f) << "a quarter turn takes x to the z axis";
    EXPECT_NEAR(b[1], 0.0f, 1e-5f);

    // The pole's azimuth turns about z first: the pole along x goes to y after 90 degrees.
    const float xPole[3] = {1, 0, 0};
    ComputeNightSkyMatrix(xPole, 900.0f, 0.0f, 900.0f, I, I, M);
    const float xp[4] = {1, 0, 0, 0};
    // The azimuth takes (1, 0, 0) to (0, 1, 0), which is also where the pole now lies. The star
    // rotation then turns about that axis and leaves the vector in place. Rotating in the other
    // order, or about the unturned pole, would not give +y in general.
    const std::vector<float> c = Apply(xp, M);
    ExpectDirection(c.data(), 0, 1, 0, "the turned pole is the rotation's axis");
}

TEST(NightSkyMatrix, AZeroPoleOnlyScalesByTheCosines)
{
    const Matrix4x4 I = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    const float zero[3] = {0, 0, 0};
    Matrix4x4 M;
    ComputeNightSkyMatrix(zero, 0.0f, 600.0f, 0.0f, I, I, M);
    const float x[4] = {1, 0, 0, 0};
    // 600 tenths are 60 degrees, so x becomes 0.5. The temporary vector behind data() lives until
    // the end of this full expression, long enough for the call.
    ExpectDirection(Apply(x, M).data(), std::cos(fPi / 3), 0, 0, "the pole altitude's cosine");
    // Two rotations of 60 degrees multiply their cosines: 0.5 * 0.5 = 0.25.
    ComputeNightSkyMatrix(zero, 0.0f, 600.0f, 600.0f, I, I, M);
    ExpectDirection(Apply(x, M).data(), 0.25f, 0, 0, "both cosines");
}

// Encodes and decodes sample stars and allows each field about one step of its stored precision.
// The samples include zeros, both signs and angles close to the ends of their ranges.
TEST(StarRecords, EncodingKeepsWhatTheFieldsHold)
{
    const TStar aStars[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {1.0f, -0.5f, 0.25f, -0.3f, 3.0f, 2.5f},
        {6.2f, 1.5707f, 1.0f, 1.9f, 6.28f, 5.5f},
        {fPi, -1.5707f, 0.5f, 0.65f, 0.001f, 1.0f},
    };
    for (const TStar& s : aStars)
    {
        uint8_t a[uStarRecordSize];
        EncodeStarRecord(s, a);
        const TStar d = DecodeStarRecord(a);
        EXPECT_NEAR(d.fRightAscension, s.fRightAscension, 2 * fPi / 65534);
        // Declination spans -pi/2 to pi/2 over -32767 to 32767, so one step is (pi/2) / 32767 = pi
        // / 65534.
        EXPECT_NEAR(d.fDeclination, s.fDeclination, fPi / 65534);
        EXPECT_NEAR(d.fBrightness, s.fBrightness, 1.0f / 32767);
        // Half precision: 11 significant bits.
        EXPECT_NEAR(d.fColorIndex, s.fColorIndex, std::fabs(s.fColorIndex) / 1024 + 1e-6f);
        // The tolerance is relative, with 1e-6 added so that zero has some room. For 6.28
        // neighbouring halves lie 4/1024 = 0.0039 apart, inside the 0.0061 allowed.
        EXPECT_NEAR(d.fTwinklePhase, s.fTwinklePhase, std::fabs(s.fTwinklePhase) / 1024 + 1e-6f);
        EXPECT_NEAR(d.fTwinkleRate, s.fTwinkleRate, std::fabs(s.fTwinkleRate) / 1024 + 1e-6f);
    }
    // The fields sit where the star format reads them: declination +90° is the largest s16.
    uint8_t a[uStarRecordSize];
    EncodeStarRecord({0.0f, fPi / 2, 0.0f, 1.0f, 0.0f, 0.0f}, a);
    // Bytes are joined low first, so the record is little-endian: declination occupies bytes 2 and
    // 3, colour index bytes 6 and 7. The largest value, 32767, shows that pi/2 does not overflow
    // into the sign.
    EXPECT_EQ(a[2] | a[3] << 8, 32767);
    EXPECT_EQ(a[6] | a[7] << 8, 0x3C00) << "1.0 as a half";
}

// The reader accepts one exact length. A file that is one byte short, one byte long, empty or tiny
// must return false and leave the destination fully zeroed, not partly filled.
TEST(StarCatalogue, OnlyTheExactSizeIsRead)
{
    for (uint64_t uSize : {uint64_t(uStarCatalogueSize), uint64_t(uStarCatalogueSize) - 1,
                           uint64_t(uStarCatalogueSize) + 1, uint64_t(0), uint64_t(12)})
    {
        std::vector<uint8_t> file(uSize);
        // A varying pattern makes shifted or missing bytes visible, which a constant fill would
        // hide.
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = uint8_t(i * 7 + 1);
        Tamb::BlockPtr block;
        ASSERT_EQ(Tamb::CreateStaticMemBlock(block, file.data(), file.size()), nullptr);
        // The filler 0xEE differs from zero, so zeros found later must have been written by the
        // reader itself.
        std::vector<uint8_t> dest(uStarCatalogueSize, 0xEE);
        const bool bExact = uSize == uStarCatalogueSize;
        EXPECT_EQ(ReadStarCatalogue(block.Get(), dest.data()), bExact) << uSize;
        if (bExact)
            EXPECT_EQ(dest, file);
        else
            EXPECT_EQ(dest, std::vector<uint8_t>(uStarCatalogueSize, 0)) << uSize << " bytes leave zeros";
    }
    std::vector<uint8_t> dest(uStarCatalogueSize, 0xEE);
    // A null block is the case of a file that could not be opened, and it must clear the
    // destination just as a wrong size does.
    EXPECT_FALSE(ReadStarCatalogue(nullptr, dest.data())) << "no file";
    EXPECT_EQ(dest, std::vector<uint8_t>(uStarCatalogueSize, 0));
}

// The milky way's read as a test scripts it.
struct MilkyWayState
{
    // Static, because the sky's hooks are plain function pointers without an object. The values
    // survive from test to test, so Sky::SetUp resets them.
    static inline int32_t nState = 0;
    static inline std::vector<std::string> aCalls;
    static int32_t Register(const char* sz)
    {
        aCalls.push_back(std::string("register ") + sz);
        // The later calls must carry this number back, which is why the tests expect "poll 42" and
        // "handle 42".
        return 42;
    }
    static int32_t Poll(int32_t n)
    {
        aCalls.push_back("poll " + std::to_string(n));
        return nState;
    }
    static int32_t Handle(int32_t n)
    {
        aCalls.push_back("handle " + std::to_string(n));
        // No texture is available yet; the call is recorded as the request that starts the read.
        return -1;
    }
    static int32_t HandleOrError(int32_t n)
    {
        aCalls.push_back("handle or error " + std::to_string(n));
        // A value of its own, different from the registered 42, so the two kinds of number cannot
        // be confused.
        return 777;
    }
};

// Debugger copies of log lines while alive.
class LogLines
{
public:
    LogLines()
    {
        // The text is static and may hold lines from an earlier instance. It is cleared before the
        // callback is installed, so lines arriving from then on are kept.
        Text().clear();
        Debug::SetOutputDebugString(true);
        // A lambda without captures converts to a plain function pointer. It cannot reach this
        // object, so the text and its mutex are static functions.
        Debug::SetDebugOutput([](const char* sz) {
            std::lock_guard<std::mutex> lock(Mutex());
            Text() += sz;
        });
    }
    ~LogLines() { Debug::SetDebugOutput(nullptr); }
    // Returns a copy made under the lock, so the caller can search it while other threads still
    // log.
    std::string Get()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Text();
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& Text()
    {
        static std::string s;
        return s;
    }
};

// Gives each test its own directory, a recording device and scripted texture calls. A test writes
// its catalogue first and then calls Make, because CreateSky reads the file and registers the
// milky way.
class Sky : public deferred_test::DeferredTest
{
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name keeps directories apart, and removing the directory first discards files
        // left by an interrupted run.
        m_Root = std::filesystem::path(KESH_BINARY_DIR) / "sky_tests" / info->name();
        std::filesystem::remove_all(m_Root);
        std::filesystem::create_directories(m_Root / "BinAssets");
        ASSERT_EQ(FS::BuildFileSystemTree((m_Root.string() + "/").c_str()), nullptr);
        CreateDeferredResources();
        MilkyWayState::nState = trsNone;
        MilkyWayState::aCalls.clear();
        // The hooks must be in place before CreateSky, which already calls Register.
        g_SkyTextureCalls = {&MilkyWayState::Register, &MilkyWayState::Poll, &MilkyWayState::Handle,
                             &MilkyWayState::HandleOrError};
        m_bVerbose = Debug::g_bVerbose;
        m_nPlanetView = Kesh::Vars::vell_RenderPlanetView.m_nValue;
    }
    void TearDown() override
    {
        // The sky goes first, while its device and hooks still exist. The pointer stays null in
        // tests that never call Make, and deleting null does nothing.
        delete m_pSky;
        g_SkyTextureCalls = {};
        Debug::g_bVerbose = m_bVerbose;
        Kesh::Vars::vell_RenderPlanetView.m_nValue = m_nPlanetView;
        // The file system lets go of its mounts and root before the directory beneath them is
        // deleted.
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
        std::filesystem::remove_all(m_Root);
        DeferredTest::TearDown();
    }
    void WriteStars(const std::vector<uint8_t>& bytes)
    {
        // Binary mode stops newline translation, which would change the length and make the reader
        // reject the file.
        std::ofstream f(m_Root / "BinAssets" / "stars.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    static std::vector<uint8_t> Catalogue()
    {
        std::vector<uint8_t> bytes(uStarCatalogueSize);
        for (int32_t i = 0; i < nStarCount; ++i)
        {
            // The three remainders repeat together only after 47100 stars, more than the catalogue
            // holds, so no two records are alike and a misplaced one shows. Right ascension stays
            // below 6.28 and declination within -0.75 to 0.745.
            const TStar s{float(i % 628) * 0.01f, float(i % 300) * 0.005f - 0.75f, float(i % 100) * 0.01f, 0.5f,
                          float(i), 2.0f};
            EncodeStarRecord(s, bytes.data() + size_t(i) * uStarRecordSize);
        }
        return bytes;
    }
    // The star buffer: the 109320-byte vertex buffer the sky made.
    const std::vector<uint8_t>* StarBuffer() const
    {
        for (const std::string& s : Calls(m_Device.GetTrace(), "MapBuffer"))
        {
            // "MapBuffer(" is 10 characters long, so the handle starts there, and stoi stops at
            // the first character that is not a digit.
            const int32_t h = std::stoi(s.substr(10));
            // The buffer is recognised by its size alone. Handles without stored bytes give null
            // and are skipped.
            if (const std::vector<uint8_t>* p = m_Device.GetBufferBytes(h); p && p->size() == uStarCatalogueSize)
                return p;
        }
        return nullptr;
    }
    void Make()
    {
        m_pSky = CreateSky();
        ASSERT_NE(m_pSky, nullptr);
    }
    TSkyView View(int32_t w, int32_t h)
    {
        TSkyView v;
        v.hColorTarget = SceneTarget(w, h);
        v.hDepthTarget = DepthTarget(w, h);
        // The view points at the fixture's parameters, so calling Intensities after View still
        // affects what is drawn.
        v.pParams = &m_Params;
        v.nGameTime = 1000;
        return v;
    }
    void Intensities(int32_t nStars, int32_t nMilkyWay)
    {
        m_Params.SetParam("StarsIntensity", 0, nStars, 0, 0);
        m_Params.SetParam("MilkyWayIntensity", 0, nMilkyWay, 0, 0);
    }
    // Lookups accumulate over the whole test; TakeTrace does not clear them. Filtering by name
    // leaves out those of the scattering pass.
    std::vector<std::string> NightSkyLookups() const
    {
        std::vector<std::string> a;
        for (const deferred_test::Lookup& l : m_Cache.aLookups)
            if (l.sName == "NightSky.fx")
                a.push_back(l.sDefines);
        return a;
    }

    std::filesystem::path m_Root;
    ISky* m_pSky = nullptr;
    Kesh::SceneParams m_Params;
    bool m_bVerbose = false;
    int32_t m_nPlanetView = 0;
};

TEST_F(Sky, TheCatalogueGoesIntoTheStarBufferAsItIs)
{
    const std::vector<uint8_t> bytes = Catalogue();
    WriteStars(bytes);
    Make();
    const std::vector<uint8_t>* p = StarBuffer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, bytes);
    // Creation registers the texture once and neither polls nor requests it.
    EXPECT_EQ(MilkyWayState::aCalls, std::vector<std::string>{"register Textures/Misc/milky_way.dds"});
}

TEST_F(Sky, AShortCatalogueLeavesTheBufferZeroedAndIsLogged)
{
    std::vector<uint8_t> bytes = Catalogue();
    bytes.resize(bytes.size() - 12);
    WriteStars(bytes);
    Debug::g_bVerbose = true;
    // Installed before Make, because the message is logged while the catalogue is read.
    LogLines log;
    Make();
    const std::vector<uint8_t>* p = StarBuffer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, std::vector<uint8_t>(uStarCatalogueSize, 0));
    EXPECT_NE(log.Get().find("BinAssets/stars.bin"), std::string::npos) << log.Get();
}

TEST_F(Sky, AMissingCatalogueLeavesTheBufferZeroed)
{
    Make();
    const std::vector<uint8_t>* p = StarBuffer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, std::vector<uint8_t>(uStarCatalogueSize, 0));
}

TEST_F(Sky, TheSumsAreTwoTargetsOfOneColumn)
{
    Make();
    // The argument selects the sum: false gives Mie, true gives Rayleigh, as the target names
    // below confirm.
    const int32_t hMie = m_pSky->GetScatteringTexture(false), hRay = m_pSky->GetScatteringTexture(true);
    ASSERT_GE(hMie, 0);
    ASSERT_GE(hRay, 0);
    EXPECT_NE(hMie, hRay);
    EXPECT_EQ(m_Device.FindRenderTarget("sum_mie"), hMie);
    EXPECT_EQ(m_Device.FindRenderTarget("sum_ray"), hRay);
    for (int32_t h : {hMie, hRay})
    {
        TRenderTargetDesc desc;
        m_Device.GetRenderTargetDesc(h, desc);
        EXPECT_EQ(desc.width, 1);
        EXPECT_EQ(desc.height, 256);
        EXPECT_EQ(desc.format, 21);
        EXPECT_EQ(desc.msaa, 0);
        EXPECT_EQ(desc.mips, 1);
    }
}

TEST_F(Sky, TheSumsAreDrawnAsideAndTheViewsTargetsComeBack)
{
    Make();
    const TSkyView view = View(320, 240);
    // Slot -1 is the depth target. The view's targets and viewport are bound first so that there
    // is something to restore, and the trace is then emptied of these calls.
    m_Device.SetRenderTarget(0, view.hColorTarget, -1, 0);
    m_Device.SetRenderTarget(-1, view.hDepthTarget, -1, 0);
    m_Device.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(320, 240)));
    m_Device.TakeTrace();
    m_pSky->RenderScattering(view);
    const std::vector<std::string> trace = m_Device.GetTrace();
    const std::string sMie = std::to_string(m_pSky->GetScatteringTexture(false));
    const std::string sRay = std::to_string(m_pSky->GetScatteringTexture(true));
    const int nMie = Find(trace, "SetRenderTarget(0, " + sMie + ",");
    const int nRay = Find(trace, "SetRenderTarget(1, " + sRay + ",");
    const int nDraw = Find(trace, "Draw(");
    ASSERT_GE(nMie, 0);
    ASSERT_GE(nRay, 0);
    // Find returns positions in the trace, so this proves that both sums were bound before the
    // single draw that fills them together.
    ASSERT_GT(nDraw, std::max(nMie, nRay));
    EXPECT_EQ(trace[size_t(nDraw)], "Draw(0, 6, 0)");
    EXPECT_GE(Find(trace, "SetRenderTarget(-1, -1,"), 0) << "no depth target while the sums draw";
    EXPECT_GE(Find(trace, "SetVertexBuffers(0, ") , 0);
    EXPECT_NE(Find(trace, "SetDepthBias(0, 0)"), -1);
    EXPECT_EQ(m_Cache.aLookups.back().sName, "Sky.fx");
    EXPECT_EQ(m_Cache.aLookups.back().sDefines, "");
    EXPECT_EQ(m_Device.GetRenderTarget(0), view.hColorTarget);
    // Slot 1 was empty before the pass and must be emptied again, or later draws would keep
    // writing into the second sum.
    EXPECT_EQ(m_Device.GetRenderTarget(1), -1);
    EXPECT_EQ(m_Device.GetRenderTarget(-1), view.hDepthTarget);
    Tamb::Box box;
    // The sums are 1 by 256, so a viewport left at their size would clip everything drawn
    // afterwards.
    m_Device.GetViewport(box);
    EXPECT_EQ(box.max.x, 320);
    EXPECT_EQ(box.max.y, 240);
}

TEST_F(Sky, BothIntensitiesZeroDrawNothingAndOneDrawsBoth)
{
    Make();
    const TSkyView view = View(640, 360);
    // With the read finished, the intensities alone decide whether the milky way is drawn.
    MilkyWayState::nState = trsDone;
    Intensities(0, 0);
    m_Device.TakeTrace();
    m_pSky->RenderNightSky(view);
    EXPECT_TRUE(Calls(m_Device.GetTrace(), "DrawIndexed").empty());
    EXPECT_TRUE(Calls(m_Device.GetTrace(), "SetRenderTarget").empty());
    EXPECT_TRUE(NightSkyLookups().empty());

    // Stars stay at 0 and are still drawn: the early exit needs both intensities to be zero.
    Intensities(0, 1);
    m_Device.TakeTrace();
    m_pSky->RenderNightSky(view);
    const std::vector<std::string> draws = Calls(m_Device.GetTrace(), "DrawIndexed");
    ASSERT_EQ(draws.size(), 2u);
    const std::string sStars = "DrawIndexed(0, " + std::to_string(g_aUnitMeshes[umQuad].nIndexCount) + ", 0, 0, " +
                               std::to_string(nStarCount) + ",";
    const std::string sMilkyWay = "DrawIndexed(0, " + std::to_string(g_aUnitMeshes[umSphere].nIndexCount) + ", 0, 0, 1,";
    // rfind from position 0 is a prefix test, so the arguments after the instance count stay open.
    // Stars are one quad with an instance per star; the milky way is a single sphere drawn after
    // them.
    EXPECT_EQ(draws[0].rfind(sStars, 0), 0u) << draws[0];
    EXPECT_EQ(draws[1].rfind(sMilkyWay, 0), 0u) << draws[1];
    EXPECT_EQ(NightSkyLookups(), (std::vector<std::string>{"|STARS", "|MILKY_WAY"}));
    const std::vector<std::string> trace = m_Device.GetTrace();
    EXPECT_GE(Find(trace, "SetRenderTarget(0, " + std::to_string(view.hColorTarget) + ","), 0);
    EXPECT_GE(Find(trace, "SetRenderTarget(-1, " + std::to_string(view.hDepthTarget) + ","), 0);
    EXPECT_GE(Find(trace, "SetVertexBuffers(1, "), 0) << "the catalogue feeds the instances";
}

// Each frame polls once before deciding. No read yet means a request through Handle, pending and
// failed make no further call, and done fetches the texture through HandleOrError and adds the
// second draw. The stars are drawn in all four cases.
TEST_F(Sky, TheMilkyWayWaitsForItsRead)
{
    Make();
    const TSkyView view = View(320, 240);
    Intensities(200, 200);
    const struct
    {
        int32_t nState;
        size_t nDraws;
        const char* szRequest;
    } aCases[] = {
        {trsNone, 1, "handle 42"},
        {trsPending, 1, nullptr},
        {trsFailed, 1, nullptr},
        {trsDone, 2, "handle or error 42"},
    };
    for (const auto& c : aCases)
    {
        MilkyWayState::nState = c.nState;
        // Cleared per case, so the comparison sees the calls of one frame and not the registration
        // from Make.
        MilkyWayState::aCalls.clear();
        m_Device.TakeTrace();
        m_pSky->RenderNightSky(view);
        EXPECT_EQ(Calls(m_Device.GetTrace(), "DrawIndexed").size(), c.nDraws) << c.nState;
        std::vector<std::string> want{"poll 42"};
        if (c.szRequest)
            want.push_back(c.szRequest);
        EXPECT_EQ(MilkyWayState::aCalls, want) << c.nState;
    }
}

TEST_F(Sky, PlanetViewMakesTheStarsTwinkle)
{
    Make();
    const TSkyView view = View(320, 240);
    // The scripted state is still trsNone, so the milky way looks up no shader and the list below
    // holds the stars' variants alone.
    Intensities(200, 0);
    Kesh::Vars::vell_RenderPlanetView.m_nValue = 1;
    m_pSky->RenderNightSky(view);
    Kesh::Vars::vell_RenderPlanetView.m_nValue = 0;
    m_pSky->RenderNightSky(view);
    EXPECT_EQ(NightSkyLookups(), (std::vector<std::string>{"|STARS|BLINKING", "|STARS"}));
}

} // namespace

namespace {

// The renderer's main view hands the sky its targets, matrices, time and scene parameters, and
// the sums reach the frame parameters unless the scene keeps its clear colour.
TEST_F(Sky, TheRenderersMainViewDrivesBothPasses)
{
    Kesh::ViewsLayout views;
    views.SetViewCount(1);
    {
        Kesh::SceneParams* p = views.GetSceneParams(0);
        // Parameters are written under their own lock, and the inner block releases it before the
        // engine reads them.
        std::lock_guard<Tamb::CriticalSection> lock(p->GetLock());
        p->SetParam("StarsIntensity", 0, 100, 0, 0);
        p->SetParam("MilkyWayIntensity", 0, 0, 0, 0);
    }
    TSceneDescr scene;
    // Camera and time are kept in two copies chosen by the parity bit. The test fills the copy
    // that the render side will read.
    const int32_t p = g_nRenderParity.load() & 1;
    scene.m_aCameras[p].m_fFovX = 1.2f;
    scene.m_aCameras[p].m_fFovY = 0.8f;
    const int32_t nClearColor = Kesh::Vars::vell_UseClearColor.m_nValue;
    {
        // The inner scope makes the engine's destructor run before the device pointer and the
        // variable are restored below.
        Engine e;
        e.m_pViews = &views;
        e.m_pCurrentView = &scene;
        e.m_hSceneTarget = SceneTarget(640, 360);
        e.m_hMainDepth = DepthTarget(640, 360);
        e.m_aTimes[p] = 5000;
        CreateEngineSky();
        ASSERT_NE(g_pSky, nullptr);
        Kesh::Vars::vell_UseClearColor.m_nValue = 0;
        m_Device.TakeTrace();
        RenderEngineSkyMaps(e);
        EXPECT_EQ(Calls(m_Device.GetTrace(), "Draw"), std::vector<std::string>{"Draw(0, 6, 0)"});
        EXPECT_EQ(g_EffectInputs.hSkyMieSum, g_pSky->GetScatteringTexture(false));
        EXPECT_EQ(g_EffectInputs.hSkyRaySum, g_pSky->GetScatteringTexture(true));
        Kesh::Vars::vell_UseClearColor.m_nValue = 1;
        RenderEngineSkyMaps(e);
        EXPECT_EQ(g_EffectInputs.hSkyMieSum, -1) << "the clear colour stays the backdrop";
        EXPECT_EQ(g_EffectInputs.hSkyRaySum, -1);

        m_Device.TakeTrace();
        // vell_UseClearColor is still 1 here: it withholds the scattering sums but does not stop
        // the night sky.
        RenderEngineNightSky(e);
        const std::vector<std::string> trace = m_Device.GetTrace();
        EXPECT_GE(Find(trace, "SetRenderTarget(0, " + std::to_string(e.m_hSceneTarget) + ","), 0);
        EXPECT_GE(Find(trace, "SetRenderTarget(-1, " + std::to_string(e.m_hMainDepth) + ","), 0);
        EXPECT_EQ(Calls(trace, "DrawIndexed").size(), 1u) << "stars; the milky way waits for its read";
        // Without a current view there is nothing to draw.
        e.m_pCurrentView = nullptr;
        m_Device.TakeTrace();
        RenderEngineSkyMaps(e);
        RenderEngineNightSky(e);
        EXPECT_TRUE(Calls(m_Device.GetTrace(), "Draw").empty());
        EXPECT_TRUE(Calls(m_Device.GetTrace(), "DrawIndexed").empty());
        // The views are a local object of this test, so the engine gives up its pointer before it
        // is destroyed.
        e.m_pViews = nullptr;
        ReleaseEngineSky();
        EXPECT_EQ(g_pSky, nullptr);
        EXPECT_EQ(g_EffectInputs.hSkyMieSum, -1);
        // The renderer's shutdown would take the test's device with it.
        g_pRenderDevice = nullptr;
    }
    // Put back after the engine is gone, so the fixture's teardown finds the device it set up.
    g_pRenderDevice = &m_Device;
    Kesh::Vars::vell_UseClearColor.m_nValue = nClearColor;
}

} // namespace
