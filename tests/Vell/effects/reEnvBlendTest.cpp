// Environment blending on a recording device with real cube files read by the texture manager:
// the harmonic conversion against the basis it stands for, the face-per-frame schedule and its
// mask, factors before and during a transition, slot texture hand-over, rebuilds on a mip-count
// change, the frame-constant layout, and the script functions that fill a view's entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Kesh/luaStateFixture.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesSceneParams.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Tamb/image/imgDds.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/effects/reEnvBlend.h"
#include "effects/deferredTestUtil.h"

using namespace Vell;

namespace {

// A float cube of edge 4, one level, every texel the value's half-float bits.
std::vector<uint8_t> CubeFile(uint16_t uHalf)
{
    // 4 x 4 texels of four 16-bit channels, 64 values; the six faces can share them because they
    // are all alike.
    std::vector<uint16_t> face(4 * 4 * 4, uHalf);
    const void* apLevels[6];
    int32_t aPitches[6];
    for (int i = 0; i < 6; ++i)
    {
        apLevels[i] = face.data();
        // Bytes in a row: four texels of 8 bytes, 32.
        aPitches[i] = 4 * 8;
    }
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 256);
    EXPECT_EQ(Tamb::WriteFloatCubeDds(b, 4, 1, 6, 21, apLevels, aPitches), nullptr);
    const auto* p = static_cast<const uint8_t*>(b->GetData());
    // Copied out, as p points into the block's own memory.
    return std::vector<uint8_t>(p, p + b->GetSize());
}

// A small valid image for the system textures that SetUp writes; the panorama test needs the error
// texture to have a real handle.
std::vector<uint8_t> ErrorDds()
{
    image_test::DdsSpec s;
    s.w = s.h = 4;
    s.uMips = 1;
    s.nPayload = 64;
    return image_test::MakeDds(s);
}

// Blit(dest, mip, face, ...) of the trace: the three leading numbers and the width.
struct BlitLine
{
    int32_t hDest, nMip, nFace, nX, nY, nWidth;
};
std::vector<BlitLine> Blits(const std::vector<std::string>& trace)
{
    std::vector<BlitLine> a;
    for (const std::string& s : deferred_test::Calls(trace, "Blit"))
    {
        BlitLine b{};
        // Only a line with all six numbers counts, so a trace line of another shape drops out of
        // the list instead of giving half-filled entries.
        if (std::sscanf(s.c_str(), "Blit(%d, %d, %d, %d, %d, %d", &b.hDest, &b.nMip, &b.nFace, &b.nX, &b.nY,
                        &b.nWidth) == 6)
            a.push_back(b);
    }
    return a;
}

// Drives the blend with a real texture manager and I/O thread but a recording device, so tests can
// count the blits of each frame. The usual course is Switch to fill the entry, Load to wait for
// its files, then one Frame for each step of the schedule.
class EnvBlend : public deferred_test::DeferredTest
{
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        m_nSavedMips = Kesh::Vars::vell_HDRCubemapMipCount.m_nValue;
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        // The root and the files below it have to be in place before the texture manager starts
        // and looks for its system textures.
        FS::SetRoot(fs);
        m_Device.KeepImagePixels(0);
        for (const char* sz : {"gold-master-error", "error_bc", "error_nm", "error_rm", "error_ao", "error_si",
                               "error_colorization"})
            fstest::WriteFileBelow(m_Dir, std::string("CommonAssets/System/") + sz + ".dds", ErrorDds());
        // As half floats the three cubes hold 1, 2 and 3.
        fstest::WriteFileBelow(m_Dir, "Env/ASpecular.dds", CubeFile(0x3C00));
        fstest::WriteFileBelow(m_Dir, "Env/BSpecular.dds", CubeFile(0x4000));
        fstest::WriteFileBelow(m_Dir, "Env/CSpecular.dds", CubeFile(0x4200));
        InitTextureManager(false);
        ASSERT_TRUE(g_pTextureManager);
        // The asynchronous reads need a running thread; without one Preload would go on polling a
        // pending read.
        Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
        CreateUnitMeshes();
        // The variable and the blend state get the same count, so that the first frame sees no
        // change of it. Four levels mean an edge of 2^3 = 8.
        Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = 4;
        ResetEnvironmentBlend(4);
    }
    void TearDown() override
    {
        // The blend goes first, while the texture manager and the device it used still exist. The
        // threads are retired and joined before the base class takes the device down.
        ReleaseEnvironmentBlend();
        ReleaseUnitMeshes();
        DestroyTextureManager();
        FS::SetRoot(nullptr);
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = m_nSavedMips;
        DeferredTest::TearDown();
    }

    // Both slots to new cubes with these coefficients (slot 1 gets them negated).
    void Switch(const char* szSlot0, const char* szSlot1, const float* pCoefficients, int32_t nDuration,
                int32_t nStart)
    {
        m_Entry.m_asCubemap[0] = szSlot0;
        m_Entry.m_asCubemap[1] = szSlot1;
        float a[27];
        for (int i = 0; i < 27; ++i)
            a[i] = -pCoefficients[i];
        // 27 floats, 108 bytes: nine coefficients of three channels.
        std::memcpy(m_Entry.m_aCubemapData[0], pCoefficients, sizeof a);
        std::memcpy(m_Entry.m_aCubemapData[1], a, sizeof a);
        m_Entry.m_nCubemapBlend = nDuration;
        // This field carries the time the blend starts: with 1000 here and a duration of 400, a
        // frame at 1200 is half way.
        m_Entry.m_nCubemapBlendEnd = nStart;
        // Zero marks the entry as new; the next update takes it over and sets the flag.
        m_Entry.m_bCubemapBlendFlag = 0;
    }
    // One frame at game time t; the trace it left.
    std::vector<std::string> Frame(int32_t t)
    {
        // Discards what loading or set-up has left, so the result belongs to this frame alone.
        m_Device.TakeTrace();
        UpdateEnvironmentBlend(m_Entry, 0, t);
        return m_Device.TakeTrace();
    }
    // Reads the entry's cubes ahead, so that the next frame takes the entry over with both
    // slots ready.
    void Load()
    {
        for (const std::string& sName : m_Entry.m_asCubemap)
            Preload(sName);
    }
    static void Preload(const std::string& sBase)
    {
        TextureManager& m = *g_pTextureManager;
        // The blend reads a base name with this suffix, so the registration here is the one it
        // will find.
        const int32_t id = m.RegisterTexture((sBase + "Specular.dds").c_str(), tlmAsync);
        m.GetTextureHandle(id);
        // Ends on a failed read too, which lets a test preload a file that does not exist.
        while (m.PollTextureRead(id) == trsPending)
            std::this_thread::yield();
    }
    static std::vector<float> Converted(const float* pCoefficients)
    {
        std::vector<float> v(27);
        ConvertSHToIrradianceConstants(v.data(), pCoefficients);
        return v;
    }
    static std::vector<float> Blended(int s)
    {
        // A copy, so that a result kept by a test does not change with the next frame.
        const float* p = GetEnvironmentBlendState().aBlended[s];
        return std::vector<float>(p, p + 27);
    }

    fstest::TempDir m_Dir;
    Kesh::SceneParams m_Entry;
    int32_t m_nSavedMips = 10;
};

// Repeatable values from -0.5 to 0.5 before scaling: i = 0, 1, 2 give -0.5, 0.2 and -0.2.
float Coefficients(int i, float fScale)
{
    return fScale * float((i * 7) % 11 - 5) * 0.1f;
}

} // namespace

TEST(EnvConstants, ConversionEqualsTheHarmonicSumOnRandomDirections)
{
    // A fixed seed keeps a failing case repeatable.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f), unit(-1.0f, 1.0f);
    for (int nCase = 0; nCase < 20; ++nCase)
    {
        float c[27], out[27];
        for (float& f : c)
            f = value(rng);
        ConvertSHToIrradianceConstants(out, c);
        for (int nDir = 0; nDir < 20; ++nDir)
        {
            float x, y, z, r2;
            do
            {
                // Points outside the unit ball are drawn again, which keeps the directions even
                // over the sphere; those close to the centre are refused because dividing by their
                // length would magnify rounding.
                x = unit(rng), y = unit(rng), z = unit(rng);
                r2 = x * x + y * y + z * z;
            } while (r2 < 1e-3f || r2 > 1.0f);
            const float r = std::sqrt(r2);
            x /= r, y /= r, z /= r;
            const double Y[9] = {0.282095,          -0.488603 * y,     0.488603 * z,
                                 -0.488603 * x,     1.092548 * x * y,  -1.092548 * y * z,
                                 0.946175 * z * z - 0.315392, -1.092548 * x * z, 0.546274 * (x * x - y * y)};
            // The terms in the order of the converted outputs. Input 4 occurs only with x * y, so
            // output 3 is 1.092548 times it; input 6 is split, 0.946175 of it going to z * z and
            // -0.315392 to the constant term beside input 0.
            const double T[9] = {x * x - y * y, z * z, 1.0, x * y, x * z, y * z, x, y, z};
            for (int k = 0; k < 3; ++k)
            {
                double fBasis = 0.0, fPolynomial = 0.0;
                for (int i = 0; i < 9; ++i)
                {
                    // Both sets are interleaved by channel: coefficient i of channel k is at 3 * i
                    // + k.
                    fBasis += c[3 * i + k] * Y[i];
                    fPolynomial += out[3 * i + k] * T[i];
                }
                // The tolerance grows with the value, since the conversion works in floats and the
                // sum here in doubles.
                EXPECT_NEAR(fPolynomial, fBasis, 1e-5 * (1.0 + std::fabs(fBasis))) << nCase << " " << nDir;
            }
        }
    }
}

TEST(EnvConstants, LerpAndFactor)
{
    float a[27], b[27], out[27];
    for (int i = 0; i < 27; ++i)
        a[i] = float(i), b[i] = float(100 - 3 * i);
    // For i = 1 the ends are 1 and 97, and a quarter of the way is 25.
    LerpSHConstants(a, b, out, 0.25f);
    for (int i = 0; i < 27; ++i)
        EXPECT_FLOAT_EQ(out[i], 0.75f * a[i] + 0.25f * b[i]);
    // Elapsed time, duration and the factor expected. A zero duration is finished even before its
    // start, while a positive one gives 0 before the start and stays at 1 past the end. Two
    // negative numbers still divide: -50 over -100 is 0.5.
    struct
    {
        int64_t e, d;
        float t;
    } const aCases[] = {{0, 0, 1.0f}, {-500, 0, 1.0f}, {-1, 100, 0.0f}, {25, 100, 0.25f}, {100, 100, 1.0f},
                        {250, 100, 1.0f}, {-50, -100, 0.5f}};
    for (const auto& c : aCases)
        EXPECT_FLOAT_EQ(GetEnvironmentBlendFactor(c.e, c.d), c.t) << c.e << "/" << c.d;
}

TEST(EnvConstants, BlendedConstantsGoToTheFrameBlockChannelByChannel)
{
    ResetEnvironmentBlend(7);
    EnvironmentBlendState& st = GetEnvironmentBlendState();
    // A different number in each place, so a swapped slot, channel or output shows.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 27; ++i)
            st.aBlended[s][i] = float(1000 * s + i);
    // The -1 fill reveals any float the writer touches outside its own range.
    std::vector<float> block(168, -1.0f);
    WriteEnvironmentConstants(block.data());
    // Lane l of vector n. The block holds nine reds, nine greens and nine blues, four values to a
    // vector, with the vectors of the two slots alternating from 14 on. Value j of slot s is in
    // vector 14 + 2 * (j / 4) + s, lane j % 4: green 0 is value 9, so slot 0 has it in vector 18,
    // lane 1.
    auto V = [&](int n, int l) { return block[size_t(4 * n + l)]; };
    EXPECT_EQ(block[48], 7.0f);
    // Slot 0: reds of outputs 0..3, then the green of output 0 at value 9.
    EXPECT_EQ((std::vector<float>{V(14, 0), V(14, 1), V(14, 2), V(14, 3)}),
              (std::vector<float>{st.aBlended[0][0], st.aBlended[0][3], st.aBlended[0][6], st.aBlended[0][9]}));
    EXPECT_EQ(V(18, 1), st.aBlended[0][1]);
    EXPECT_EQ(V(22, 2), st.aBlended[0][2]); // value 18: blue of output 0
    // Slot 1 in the odd vectors; the last ends with the blues of outputs 6..8 and an unwritten lane.
    EXPECT_EQ(V(15, 0), st.aBlended[1][0]);
    EXPECT_EQ((std::vector<float>{V(27, 0), V(27, 1), V(27, 2)}),
              (std::vector<float>{st.aBlended[1][20], st.aBlended[1][23], st.aBlended[1][26]}));
    // 27 values fill six vectors and three lanes of a seventh, so the last lane of each slot stays
    // as it was.
    EXPECT_EQ(V(27, 3), -1.0f);
    EXPECT_EQ(V(26, 3), -1.0f);
    // The floats just before and just after the constants belong to others.
    EXPECT_EQ(V(13, 3), -1.0f);
    EXPECT_EQ(V(28, 0), -1.0f);
    // The state is global and this test has no fixture to put it back.
    ResetEnvironmentBlend(10);
}

TEST_F(EnvBlend, ZeroDurationIsFinalOnceEachFaceHadItsTurnAndThenCostsNothing)
{
    float c[27];
    for (int i = 0; i < 27; ++i)
        c[i] = Coefficients(i, 1.0f);
    Switch("Env/A", "Env/B", c, 0, 0);
    Load();
    // A reference, so the mask and the cube read through it follow each frame.
    const EnvSlotBlend& slot = GetEnvironmentBlendState().aSlots[0][0];
    EXPECT_EQ(slot.uMask, 0);

    // Frame 1 takes the entry over, creates each slot's cube and renders all six faces (4 levels each); that
    // pass counts for no face.
    std::vector<BlitLine> b = Blits(Frame(10));
    ASSERT_NE(slot.hCube, -1);
    TResourceDesc desc;
    m_Device.GetResourceDesc(slot.hCube, desc);
    // The edge is 2^(levels - 1), here 8, which makes the last level a single texel.
    EXPECT_EQ(desc.width, 8);
    EXPECT_EQ(desc.mips, 4);
    EXPECT_EQ(desc.format, 15);
    EXPECT_EQ(b.size(), 2u * 6u * 4u);
    EXPECT_EQ(slot.uMask, 0);
    EXPECT_EQ(Blended(0), Converted(c));

    // Frames 2 to 7 render faces 1 to 5 and then 0, one a frame, each then final.
    for (int nFrame = 2; nFrame <= 7; ++nFrame)
    {
        b = Blits(Frame(10 * nFrame));
        ASSERT_EQ(b.size(), 2u * 4u) << nFrame;
        // Frame 2 gives face 1, frame 6 face 5, and frame 7 wraps to face 0.
        const int nFace = (nFrame - 1) % 6;
        for (const BlitLine& l : b)
        {
            EXPECT_EQ(l.nFace, nFace);
            EXPECT_EQ(l.nWidth, 8 >> l.nMip);
        }
        // Frame 2 leaves 4 - 2 = 2, bit 1 alone; frame 3 leaves 6, and frame 6 leaves 62. Face 0
        // comes last and completes 63.
        EXPECT_EQ(slot.uMask, nFrame < 7 ? (1 << nFrame) - 2 : 63);
    }
    EXPECT_EQ(slot.uMask, 63);
    EXPECT_EQ(GetEnvironmentBlendState().aSlots[0][1].uMask, 63);
    const std::vector<std::string> trace = Frame(80);
    // With all six bits set there is nothing left to draw until the entry or the mip count
    // changes.
    EXPECT_TRUE(Blits(trace).empty());
    EXPECT_TRUE(deferred_test::Calls(trace, "DrawIndexed").empty());
    EXPECT_EQ(GetEnvironmentCube(0, 0), slot.hCube);
    // View 1 has had no update, so it has no cube.
    EXPECT_EQ(GetEnvironmentCube(1, 0), -1);
}

TEST_F(EnvBlend, AFutureStartGivesFactorZeroAndMarksNothing)
{
    float a[27], b[27];
    for (int i = 0; i < 27; ++i)
        a[i] = Coefficients(i, 1.0f), b[i] = Coefficients(i + 3, 2.0f);
    Switch("Env/A", "Env/A", a, 0, 0);
    Load();
    // One pass to make the cubes and six turns, after which the first environment is final.
    for (int nFrame = 0; nFrame < 7; ++nFrame)
        Frame(1 + nFrame);
    ASSERT_EQ(GetEnvironmentBlendState().aSlots[0][0].uMask, 63);

    // Starts at 1000 and runs 400 ms.
    Switch("Env/B", "Env/B", b, 400, 1000);
    Load();
    // The cubes exist already, so the new entry costs one face of four levels for each slot and no
    // full pass. At 600 the blend is 400 ms short of its start: the factor is 0, and a face drawn
    // with it cannot be final.
    for (int nFrame = 0; nFrame < 6; ++nFrame)
        EXPECT_EQ(Blits(Frame(600 + nFrame)).size(), 2u * 4u);
    EXPECT_EQ(GetEnvironmentBlendState().aSlots[0][0].uMask, 0);
    // At factor 0 the constants are still those of the environment being left.
    EXPECT_EQ(Blended(0), Converted(a));

    // Half way, the constants are half way.
    Frame(1200);
    // 200 of 400 ms have passed at 1200, a factor of 0.5.
    const std::vector<float> from = Converted(a), to = Converted(b), now = Blended(0);
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(now[size_t(i)], from[size_t(i)] + 0.5f * (to[size_t(i)] - from[size_t(i)]), 1e-6f) << i;
    EXPECT_EQ(GetEnvironmentBlendState().aSlots[0][0].uMask, 0);
    // From the end on each face is marked once.
    for (int nFrame = 0; nFrame < 6; ++nFrame)
        Frame(1400 + nFrame);
    EXPECT_EQ(GetEnvironmentBlendState().aSlots[0][0].uMask, 63);
    const std::vector<float> end = Blended(0);
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(end[size_t(i)], to[size_t(i)], 1e-6f) << i;
}

TEST_F(EnvBlend, TheFirstCubeBlendsWithItselfAndSwitchesStartFromTheFormerTarget)
{
    float c[27] = {};
    Switch("Env/A", "Env/B", c, 0, 0);
    Load();
    Frame(0);
    EnvironmentBlendState& st = GetEnvironmentBlendState();
    // The texture numbers of A and B, kept to recognise them after later switches.
    const int32_t a = st.aSlots[0][0].nNext, b = st.aSlots[0][1].nNext;
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    // There is nothing to come from yet, so source and target are the same texture.
    EXPECT_EQ(st.aSlots[0][0].nPrevious, a);
    EXPECT_EQ(st.aSlots[0][1].nPrevious, b);

    Switch("Env/B", "Env/B", c, 1000, 0);
    Load();
    Frame(0);
    // The former target becomes the source; slot 1 goes from B to B.
    EXPECT_EQ(st.aSlots[0][0].nPrevious, a);
    EXPECT_EQ(st.aSlots[0][0].nNext, b);
    EXPECT_EQ(st.aSlots[0][1].nPrevious, b);
    // Mid-way to C: the new blend starts from B, and A (no longer anyone's target) is unloaded.
    ASSERT_NE(g_pTextureManager->GetTable().GetTextureInfo(a).hDevice, -1);
    Switch("Env/C", "Env/B", c, 1000, 0);
    Load();
    // The blend from A to B is only half done here, yet the next one starts from B and lets go of
    // A.
    Frame(500);
    EXPECT_EQ(st.aSlots[0][0].nPrevious, b);
    EXPECT_NE(st.aSlots[0][0].nNext, b);
    // Unloads are queued; the device handle is not gone until they are processed.
    g_pTextureManager->ProcessPendingUnloads();
    EXPECT_EQ(g_pTextureManager->GetTable().GetTextureInfo(a).hDevice, -1);
    EXPECT_NE(g_pTextureManager->GetTable().GetTextureInfo(b).hDevice, -1) << "B is still slot 1's target";
}

TEST_F(EnvBlend, AMipCountChangeRebuildsAllFacesOnceBothSlotsAreReady)
{
    // SetUp left both at 4, so the variable and the state move to 10 together, before any cube
    // exists.
    Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = 10;
    ResetEnvironmentBlend(10);
    float c[27] = {};
    Switch("Env/A", "Env/B", c, 0, 0);
    Load();
    for (int nFrame = 0; nFrame < 7; ++nFrame)
        Frame(1 + nFrame);
    EnvironmentBlendState& st = GetEnvironmentBlendState();
    ASSERT_EQ(st.aSlots[0][0].uMask, 63);
    // Kept now, because the rebuild overwrites both fields.
    const int32_t hOldCube = st.aSlots[0][0].hCube, hOldTarget = st.hFaceTarget;
    TResourceDesc desc;
    m_Device.GetResourceDesc(hOldCube, desc);
    // Ten levels mean 2^9 = 512, and the nine set below mean 256.
    EXPECT_EQ(desc.width, 512);

    Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = 9;
    const std::vector<std::string> trace = Frame(10);
    EXPECT_EQ(st.nMips, 9);
    const int32_t hCube = st.aSlots[0][0].hCube;
    ASSERT_NE(hCube, -1);
    m_Device.GetResourceDesc(hCube, desc);
    EXPECT_EQ(desc.width, 256);
    EXPECT_EQ(desc.mips, 9);
    int32_t w = 0, h = 0;
    // The shared face target has to match the new edge as well, or level 0 would be drawn at the
    // wrong size.
    m_Device.GetRenderTargetSize(st.hFaceTarget, w, h);
    EXPECT_EQ(w, 256);
    for (int32_t hGone : {hOldCube, hOldTarget})
        EXPECT_NE(std::find(trace.begin(), trace.end(), "DestroyResource(" + std::to_string(hGone) + ")"), trace.end());
    int nFaces = 0;
    // The trace also holds the blits of slot 1; the destination picks out slot 0, and level 0
    // counts each face once.
    for (const BlitLine& l : Blits(trace))
        if (l.hDest == hCube && l.nMip == 0)
        {
            EXPECT_EQ(l.nWidth, 256);
            nFaces |= 1 << l.nFace;
        }
    EXPECT_EQ(nFaces, 63);
    // The cursor's face was drawn only by the pass that made the new cube: it is final on its next turn.
    const int32_t nCursorFace = (st.aSlots[0][0].uCursor + 5) % 6;
    // The cursor has moved on by now, and adding 5 modulo 6 steps back to the face just served: a
    // cursor of 2 gives face 1 and a mask of 61.
    EXPECT_EQ(st.aSlots[0][0].uMask, 63 & ~(1 << nCursorFace));
    // Six more turns reach that face again.
    for (int nFrame = 0; nFrame < 6; ++nFrame)
        Frame(11 + nFrame);
    EXPECT_EQ(st.aSlots[0][0].uMask, 63);
}

TEST_F(EnvBlend, AMissingCubeHoldsTheRebuildBack)
{
    float c[27] = {};
    Switch("Env/A", "Env/Missing", c, 0, 0);
    // Returns although one file does not exist, as a failed read is no longer pending.
    Load();
    for (int nFrame = 0; nFrame < 7; ++nFrame)
        Frame(1 + nFrame);
    EnvironmentBlendState& st = GetEnvironmentBlendState();
    // The slot that did load runs to its end without the other.
    EXPECT_EQ(st.aSlots[0][0].uMask, 63);
    EXPECT_EQ(st.aSlots[0][1].hCube, -1) << "a slot whose read failed stays out";
    Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = 3;
    // The count differs, but a rebuild waits for both slots. Slot 0 is final and keeps its old
    // cube, so the frame draws nothing and the state stays at 4 levels.
    EXPECT_TRUE(Blits(Frame(10)).empty());
    EXPECT_EQ(st.nMips, 4);
}

// The other view's cubes have the old mip count: they go too and render anew when their view
// is drawn next.
TEST_F(EnvBlend, ThePanoramaOfTheVariableOrTheErrorTexture)
{
    TextureManager& m = *g_pTextureManager;
    const int32_t hError = m.GetTable().GetHandle(g_nErrorTexture);
    ASSERT_NE(hError, -1);
    // The test writes straight into the variable, so its value is saved here and put back at the
    // end.
    std::string& sPath = Kesh::Vars::vell_HDRPanoPath.m_sValue;
    const std::string sSaved = sPath;
    struct Case
    {
        const char* szPath;
        bool bRead;
        bool bError;
    };
    // A folder registers nothing, a missing file reads as nothing: both draw the error texture.
    const Case aCases[] = {{"", false, false}, {"Env/", false, true}, {"Env/Missing.dds", true, true},
                           {"Env/BSpecular.dds", true, false}};
    for (const Case& c : aCases)
    {
        sPath = c.szPath;
        if (c.bRead)
            Preload(std::string(c.szPath).substr(0, std::strlen(c.szPath) - std::strlen("Specular.dds")));
        // An empty path gives no texture at all; a path that leads to no readable image gives the
        // error texture's handle.
        const int32_t h = PanoramaHandle();
        if (!*c.szPath)
            EXPECT_EQ(h, -1);
        else if (c.bError)
            EXPECT_EQ(h, hError) << c.szPath;
        else
        {
            EXPECT_NE(h, hError) << c.szPath;
            // The panorama's path is taken whole, with no suffix added, so the table knows it
            // under that same name.
            EXPECT_EQ(h, m.GetTextureHandle(m.FindTexture(c.szPath))) << c.szPath;
            // Asked again, the same registration answers.
            EXPECT_EQ(PanoramaHandle(), h);
        }
    }
    sPath = sSaved;
}

TEST_F(EnvBlend, ARebuildAlsoRenewsTheOtherViewsCubes)
{
    float c[27] = {};
    Kesh::SceneParams other;
    other.m_asCubemap[0] = other.m_asCubemap[1] = "Env/C";
    Switch("Env/A", "Env/B", c, 0, 0);
    Load();
    // Load covers only the entry of view 0.
    Preload("Env/C");
    EnvironmentBlendState& st = GetEnvironmentBlendState();
    for (int nFrame = 0; nFrame < 7; ++nFrame)
    {
        Frame(1 + nFrame);
        UpdateEnvironmentBlend(other, 1, 1 + nFrame);
    }
    ASSERT_EQ(st.aSlots[1][0].uMask, 63);
    ASSERT_NE(st.aSlots[1][0].hCube, -1);

    Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = 3;
    // Updates view 0 alone, yet view 1 loses its cubes with it because the mip count is common to
    // both views.
    Frame(10);
    EXPECT_EQ(st.aSlots[1][0].hCube, -1);
    EXPECT_EQ(st.aSlots[1][0].uMask, 0);
    // View 1 gets its new cube in its own next update, with an edge of 2^2 = 4.
    UpdateEnvironmentBlend(other, 1, 11);
    ASSERT_NE(st.aSlots[1][0].hCube, -1);
    TResourceDesc desc;
    m_Device.GetResourceDesc(st.aSlots[1][0].hCube, desc);
    EXPECT_EQ(desc.width, 4);
    EXPECT_EQ(desc.mips, 3);
}

// Mip counts whose edge 2^(M-1) is no size at all, or past any device: nothing is created or
// drawn (and no shift runs out of range); a sound count afterwards draws again.
TEST_F(EnvBlend, MipCountsOutsideTheDrawableRangeDrawNothing)
{
    float c[27] = {};
    Switch("Env/A", "Env/B", c, 0, 0);
    Load();
    EnvironmentBlendState& st = GetEnvironmentBlendState();
    // 0 and -3 give no edge, 15 would give 16384, and the last two would shift past the width of
    // an integer.
    for (int32_t nMips : {0, -3, 15, 40, 2147483647})
    {
        Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = nMips;
        const std::vector<std::string> trace = Frame(5);
        // The state takes the count over even when it can draw nothing with it.
        EXPECT_EQ(st.nMips, nMips);
        EXPECT_TRUE(deferred_test::Calls(trace, "CreateTextureCube").empty()) << nMips;
        EXPECT_TRUE(deferred_test::Calls(trace, "CreateRenderTarget").empty()) << nMips;
        EXPECT_TRUE(Blits(trace).empty()) << nMips;
        EXPECT_EQ(GetEnvironmentCube(0, 0), -1);
    }
    // Two levels, of edge 2 and 1.
    Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = 2;
    // A set, so a level drawn twice in the frame still counts once.
    std::set<std::tuple<int32_t, int32_t, int32_t>> levels;
    for (const BlitLine& l : Blits(Frame(6)))
        levels.insert({l.hDest, l.nMip, l.nFace});
    EXPECT_EQ(levels.size(), 2u * 2u * 6u) << "both levels of every face of both slots";
    EXPECT_NE(GetEnvironmentCube(0, 1), -1);
}

// ---- the script functions ---------------------------------------------------------------

namespace {

// Gives the script functions an engine with two views to write to. Scripts count views from 1 and
// use 0 for the current one, while Entry counts from 0.
class CubemapLua : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        RegisterEnvironmentLua(L);
        pSaved = g_pEngine;
        // Built in the fixture's own storage, which is why TearDown calls the destructor by hand
        // instead of deleting it.
        g_pEngine = new (mem) Engine;
        views.SetViewCount(2);
        // Index 1 is the view that scripts call 2.
        views.SetCurrentView(1);
        g_pEngine->m_pViews = &views;
    }
    void TearDown() override
    {
        // The layout belongs to the fixture, so the engine is parted from it before its destructor
        // runs.
        g_pEngine->m_pViews = nullptr;
        g_pEngine->~Engine();
        g_pEngine = pSaved;
        LuaStateTest::TearDown();
    }
    Kesh::SceneParams& Entry(int i) { return *views.GetSceneParams(i); }

    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = nullptr;
    Kesh::ViewsLayout views;
};

} // namespace

TEST_F(CubemapLua, SetCubemapFillsTheViewsEntry)
{
    Entry(0).m_bCubemapBlendFlag = 1;
    // A known pattern, so that bytes a call does not reach can be told from bytes it wrote.
    std::memset(Entry(0).m_aCubemapData[1], 0x77, 108);
    const int32_t nNow = Kesh::GameSession::GetGameTime();
    // The arguments are view, name, coefficient bytes, slot, duration and delay. Lua turns \1 into
    // a byte of value 1.
    EXPECT_EQ(Run("SetCubemap(1, 'Env/A', string.rep('\\1', 200), 1, 750, 40)"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
    EXPECT_EQ(Entry(0).m_asCubemap[1], "Env/A");
    EXPECT_EQ(Entry(0).m_aCubemapData[1][107], 1) << "the first 108 of 200 bytes";
    EXPECT_EQ(Entry(0).m_nCubemapBlend, 750);
    // The delay is stored as a point in game time; the exact comparison needs that clock to stand
    // still between the two readings.
    EXPECT_EQ(Entry(0).m_nCubemapBlendEnd, nNow + 40);
    EXPECT_EQ(Entry(0).m_bCubemapBlendFlag, 0);
    EXPECT_EQ(Run("return GetCubemap(1, 1)"), "Env/A");

    // A short block keeps the rest; view 0 is the current view (2).
    Entry(1).m_bCubemapBlendFlag = 1;
    std::memset(Entry(1).m_aCubemapData[0], 0x77, 108);
    // Two bytes of value 2 replace bytes 0 and 1, and byte 2 keeps the pattern.
    EXPECT_EQ(Run("SetCubemap(0, 'Env/B', '\\2\\2', 0, 0, 0)"), "");
    EXPECT_EQ(Entry(1).m_asCubemap[0], "Env/B");
    EXPECT_EQ(Entry(1).m_aCubemapData[0][1], 2);
    EXPECT_EQ(Entry(1).m_aCubemapData[0][2], 0x77);
    EXPECT_EQ(Entry(1).m_bCubemapBlendFlag, 0);
    // Without arguments the current view and slot 0 are read.
    EXPECT_EQ(Run("return GetCubemap()"), "Env/B");
    EXPECT_EQ(Run("return GetCubemap(2)"), "Env/B");
}

TEST_F(CubemapLua, ViewsAndSlotsOutsideTheLayoutAreRefused)
{
    // Set beforehand, because a call that stored anything would clear it.
    for (int i = 0; i < 2; ++i)
        Entry(i).m_bCubemapBlendFlag = 1;
    // In turn: views outside the two, slots outside 0 and 1, an argument too few, a table as the
    // name, text as the duration, and then the same limits for reading.
    const char* const aCalls[] = {
        "SetCubemap(3, 'x', 'd', 0, 0, 0)",  "SetCubemap(-1, 'x', 'd', 0, 0, 0)", "SetCubemap(1, 'x', 'd', 2, 0, 0)",
        "SetCubemap(1, 'x', 'd', -1, 0, 0)", "SetCubemap(1, 'x', 'd', 0, 0)",     "SetCubemap(1, {}, 'd', 0, 0, 0)",
        "SetCubemap(1, 'x', 'd', 0, 'a', 0)", "return GetCubemap(3)",            "return GetCubemap(1, 5)",
    };
    for (const char* sz : aCalls)
    {
        Run(sz);
        // Taking the errors empties the list, so each call has to raise exactly one of its own.
        EXPECT_EQ(TakeLuaErrors().size(), 1u) << sz;
    }
    for (int i = 0; i < 2; ++i)
    {
        // A refused call must leave the entry whole, not half written.
        EXPECT_EQ(Entry(i).m_bCubemapBlendFlag, 1);
        EXPECT_EQ(Entry(i).m_asCubemap[0], "");
    }
}

// The game thread stores entries while the render thread takes them over: both under the
// entry's lock. The render side stops once it has seen the last call's duration taken over.
TEST_F(CubemapLua, EnvironmentThreadsShareTheEntryUnderItsLock)
{
    Kesh::SceneParams& entry = Entry(0);
    std::atomic<bool> bStop{false};
    std::thread render([&] {
        int32_t t = 0;
        while (!bStop.load())
        {
            UpdateEnvironmentBlend(entry, 0, t += 16);
            // Duration and flag are read under one lock, so they belong to the same call.
            std::lock_guard<Tamb::CriticalSection> lock(entry.GetLock());
            // The loop uses durations 1 to 200, so 999 can come only from the last call; the flag
            // shows that the update has taken it over.
            if (entry.m_nCubemapBlend == 999 && entry.m_bCubemapBlendFlag)
                bStop = true;
        }
    });
    EXPECT_EQ(Run("for i = 1, 200 do SetCubemap(1, 'Env/' .. i, string.rep(string.char(i % 256), i), i % 2, i, 0) end "
                  "SetCubemap(1, 'Env/last', 'x', 0, 999, 0)"),
              "");
    // After the join no other thread touches the entry, and it can be read without the lock.
    render.join();
    EXPECT_EQ(entry.m_asCubemap[0], "Env/last");
    // Odd numbers go to slot 1, the last of them 199. Its 199 bytes cover all 108 of the block, so
    // the final byte is 199 too.
    EXPECT_EQ(entry.m_asCubemap[1], "Env/199");
    EXPECT_EQ(entry.m_aCubemapData[1][107], 199);
}

// The renderer's step resolves the frame's view (negative: the current one), takes that view's
// entry over, points the effects at the view's cubes and writes the render parity's block.
TEST_F(CubemapLua, TheRenderersStepServesTheFramesView)
{
    auto* pFrame = new TFrameDescr;
    // The frame keeps a block for each parity; the renderer works on p while the other is being
    // built.
    const int32_t p = g_nRenderParity.load() & 1;
    pFrame->m_anViewIndex[p] = -1;
    float* pBlock = reinterpret_cast<float*>(pFrame->m_aBlocks[p].aFrameConstants);
    float* pOther = reinterpret_cast<float*>(pFrame->m_aBlocks[p ^ 1].aFrameConstants);
    // Both blocks get the -1 fill, so a write to the wrong one is seen.
    std::fill(pBlock, pBlock + 168, -1.0f);
    std::fill(pOther, pOther + 168, -1.0f);
    g_pEngine->m_pRenderFrame = pFrame;
    g_pEngine->m_aTimes[p] = 100;
    Entry(0).m_bCubemapBlendFlag = 1;
    // View 0 resolves to the current view, index 1, and the empty string leaves its coefficients
    // alone.
    EXPECT_EQ(Run("SetCubemap(0, 'Env/A', '', 0, 0, 0)"), "");
    ASSERT_EQ(Entry(1).m_bCubemapBlendFlag, 0);

    UpdateEnvironmentBlend(*g_pEngine);
    EXPECT_EQ(Entry(1).m_bCubemapBlendFlag, 1) << "view 2 is current";
    EXPECT_EQ(g_EffectInputs.nEnvIndex, 1);
    EXPECT_EQ(g_EffectInputs.pEnvCubes, GetEnvironmentBlendState().ahCubes);
    // Two views of two slots each.
    EXPECT_EQ(g_EffectInputs.nEnvCubes, 4);
    EXPECT_EQ(pBlock[48], float(GetEnvironmentBlendState().nMips));
    EXPECT_EQ(pBlock[4 * 14], 0.0f) << "no slot ready: the blended constants are still zero";
    // The lane after the last blue of slot 1 is not written.
    EXPECT_EQ(pBlock[4 * 27 + 3], -1.0f);
    EXPECT_EQ(pOther[48], -1.0f) << "the building parity's block is left alone";

    // The effect inputs are global and would carry this view's cubes into later tests.
    g_EffectInputs.pEnvCubes = nullptr;
    g_EffectInputs.nEnvCubes = g_EffectInputs.nEnvIndex = 0;
    // Detached before the delete, since the engine lives on until TearDown.
    g_pEngine->m_pRenderFrame = nullptr;
    delete pFrame;
}
