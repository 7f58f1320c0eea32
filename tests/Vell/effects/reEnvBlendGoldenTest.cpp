// An environment transition drawn by the OpenGL device on llvmpipe: two float cube files read by
// the texture manager, blended half way through InterpolateCubeMaps.fx face by face. Each texel
// of every level is the mean of the two cubes at that texel (their contents vary across the
// faces, so a face turned or mirrored shows), and the six faces of level 0 match a golden strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/image/imgDds.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reEnvBlend.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "glTestFixture.h"
#include "goldenImage.h"

using namespace Vell;

namespace {

constexpr int32_t nGoldenEdge = 32, nGoldenMips = 6;

// The two environments: smooth in s and t of each face, different per face and channel.
void Texel(int nCube, int f, int m, int s, int t, float c[3])
{
    const int w = nGoldenEdge >> m;
    const float u = (float(s) + 0.5f) / float(w), v = (float(t) + 0.5f) / float(w);
    if (nCube == 0)
    {
        c[0] = 0.2f + 0.6f * u;
        c[1] = 0.1f + 0.13f * float(f);
        c[2] = 0.9f - 0.7f * v;
    }
    else
    {
        c[0] = 2.0f * v * (1.0f - 0.1f * float(f));
        c[1] = 0.25f + u * v;
        c[2] = 0.05f * float(f + 1);
    }
}

uint16_t HalfBits(float f)
{
    const uint32_t u = std::bit_cast<uint32_t>(f);
    const int32_t e = int32_t((u >> 23) & 0xFF) - 112;
    if (e <= 0)
        return uint16_t((u >> 16) & 0x8000);
    const uint32_t h = ((u >> 16) & 0x8000) | (uint32_t(e) << 10) | ((u >> 13) & 0x3FF);
    return uint16_t(h + ((u >> 12) & 1));
}

std::vector<uint8_t> GradientCubeFile(int nCube)
{
    std::vector<std::vector<uint16_t>> levels;
    std::vector<const void*> ap;
    std::vector<int32_t> aPitch;
    for (int f = 0; f < 6; ++f)
        for (int m = 0; m < nGoldenMips; ++m)
        {
            const int w = nGoldenEdge >> m;
            std::vector<uint16_t> l;
            for (int t = 0; t < w; ++t)
                for (int s = 0; s < w; ++s)
                {
                    float c[3];
                    Texel(nCube, f, m, s, t, c);
                    for (float x : {c[0], c[1], c[2], 1.0f})
                        l.push_back(HalfBits(x));
                }
            levels.push_back(std::move(l));
            aPitch.push_back(w * 8);
        }
    for (const auto& l : levels)
        ap.push_back(l.data());
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 1 << 16);
    EXPECT_EQ(Tamb::WriteFloatCubeDds(b, nGoldenEdge, nGoldenMips, 6, 21, ap.data(), aPitch.data()), nullptr);
    const auto* p = static_cast<const uint8_t*>(b->GetData());
    return std::vector<uint8_t>(p, p + b->GetSize());
}

// A channel of the packed 11-11-10 float format.
float SmallFloat(uint32_t bits, int nMantissa)
{
    const uint32_t e = bits >> nMantissa, m = bits & ((1u << nMantissa) - 1);
    if (e == 0)
        return std::ldexp(float(m), -14 - nMantissa);
    return std::ldexp(1.0f + float(m) / float(1u << nMantissa), int(e) - 15);
}

class EnvBlendGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(64, 64));
        m_nSavedMips = Kesh::Vars::vell_HDRCubemapMipCount.m_nValue;
        const std::string sRoot = gl_test::BuildFolder("env_blend_tests");
        std::filesystem::create_directories(sRoot + "Env");
        for (int i = 0; i < 2; ++i)
        {
            const std::vector<uint8_t> bytes = GradientCubeFile(i);
            FILE* f = std::fopen((sRoot + (i ? "Env/BSpecular.dds" : "Env/ASpecular.dds")).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        ASSERT_TRUE(MountShaderCache(sRoot));
        CreateUnitMeshes();
        InitTextureManager(false);
        Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
        Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = nGoldenMips;
        ResetEnvironmentBlend(nGoldenMips);
    }
    void TearDown() override
    {
        ReleaseEnvironmentBlend();
        DestroyTextureManager();
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        ReleaseUnitMeshes();
        Kesh::Vars::vell_HDRCubemapMipCount.m_nValue = m_nSavedMips;
        g_EffectInputs = TEffectInputs();
        GLFixture::TearDown();
    }
    void Switch(const char* szName, int32_t nDuration)
    {
        for (int s = 0; s < 2; ++s)
            m_Entry.m_asCubemap[s] = szName;
        m_Entry.m_nCubemapBlend = nDuration;
        m_Entry.m_nCubemapBlendEnd = 0;
        m_Entry.m_bCubemapBlendFlag = 0;
        UpdateEnvironmentBlend(m_Entry, 0, 0);
        for (const EnvSlotBlend& slot : GetEnvironmentBlendState().aSlots[0])
            while (g_pTextureManager->PollTextureRead(slot.nNext) == trsPending)
                std::this_thread::yield();
    }
    // Level m of face f of slot 0's blended cube as RGB floats, rows from the first.
    std::vector<float> Face(int f, int m)
    {
        const int w = nGoldenEdge >> m;
        std::vector<uint32_t> a(size_t(w * w));
        m_pDevice->ReadImage(GetEnvironmentCube(0, 0), m, f, 0, 0, w, w, w * 4, a.data());
        std::vector<float> rgb;
        for (uint32_t u : a)
            for (float x : {SmallFloat(u & 0x7FF, 6), SmallFloat((u >> 11) & 0x7FF, 6), SmallFloat(u >> 22, 5)})
                rgb.push_back(x);
        return rgb;
    }

    Kesh::SceneParams m_Entry;
    int32_t m_nSavedMips = 10;
};

} // namespace

TEST_F(EnvBlendGolden, HalfWayEveryTexelIsTheMeanOfBothCubes)
{
    // The pass that makes the cube counts for no face: each is final after its own turn.
    Switch("Env/A", 0);
    for (int i = 0; i < 7; ++i)
        UpdateEnvironmentBlend(m_Entry, 0, 1 + i);
    ASSERT_EQ(GetEnvironmentBlendState().aSlots[0][0].uMask, 63);
    ASSERT_NE(GetEnvironmentCube(0, 0), -1);

    // B over 1000 ms from 0, drawn at 500 until every face has been redrawn.
    Switch("Env/B", 1000);
    for (int i = 0; i < 6; ++i)
        UpdateEnvironmentBlend(m_Entry, 0, 500);
    EXPECT_EQ(GetEnvironmentBlendState().aSlots[0][0].uMask, 0);

    int nOff = 0;
    for (int f = 0; f < 6; ++f)
        for (int m = 0; m < nGoldenMips; ++m)
        {
            const int w = nGoldenEdge >> m;
            const std::vector<float> rgb = Face(f, m);
            for (int t = 0; t < w; ++t)
                for (int s = 0; s < w; ++s)
                {
                    float a[3], b[3];
                    Texel(0, f, m, s, t, a);
                    Texel(1, f, m, s, t, b);
                    for (int k = 0; k < 3; ++k)
                    {
                        const float fWant = 0.5f * (a[k] + b[k]), fGot = rgb[size_t((t * w + s) * 3 + k)];
                        // One step of the target's 6-bit (red, green) or 5-bit (blue) mantissa.
                        const float fStep = fWant / (k == 2 ? 32.0f : 64.0f);
                        if (std::fabs(fGot - fWant) > fStep + 0.002f && nOff++ < 8)
                            ADD_FAILURE() << "face " << f << " level " << m << " texel " << s << ", " << t
                                          << " channel " << k << ": " << fGot << " for " << fWant;
                    }
                }
        }
    EXPECT_EQ(nOff, 0);

    // The six faces of level 0 side by side, 8 bits a channel.
    std::vector<uint8_t> strip(size_t(6 * nGoldenEdge * nGoldenEdge * 4));
    for (int f = 0; f < 6; ++f)
    {
        const std::vector<float> rgb = Face(f, 0);
        for (int t = 0; t < nGoldenEdge; ++t)
            for (int s = 0; s < nGoldenEdge; ++s)
            {
                uint8_t* p = &strip[size_t((t * 6 * nGoldenEdge + f * nGoldenEdge + s) * 4)];
                for (int k = 0; k < 3; ++k)
                    p[2 - k] = uint8_t(std::lround(std::clamp(rgb[size_t((t * nGoldenEdge + s) * 3 + k)], 0.0f, 1.0f) * 255));
                p[3] = 255;
            }
    }
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("env_blend_half_way", 6 * nGoldenEdge, nGoldenEdge, strip.data()));
}
