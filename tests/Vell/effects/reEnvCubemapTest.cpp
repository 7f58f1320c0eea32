// The environment cubemap tool on the recording device: the texel geometry, the steps that only
// reset their variables, the export's choice of levels, and the harmonics of the sample cube
// envgen wrote (whose numbers carry the cosine lobe's factor pi).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/effects/reEnvCubemap.h"
#include "Vell/ui/uiFixture.h"
#include "testPaths.h"

namespace {

// Tests the cubemap tool in two ways. The geometry, export and harmonics functions are called
// directly and compared with closed forms, with words computed from face and level, or with
// numbers from a sample file. The step interface is driven through its global variables: Step sets
// a number and a path, runs the tool once and expects both to be reset. What happened is then read
// from the device's trace and from the files under the fixture's folder. The variables and the
// tool's cubes outlive a case, so SetUp and TearDown put them back.
constexpr double kPi = 3.14159265358979323846;

std::vector<uint8_t> ReadFile(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads four bytes at o in the host's byte order; o + 4 must lie within v, as nothing here checks
// it.
uint32_t U32(const std::vector<uint8_t>& v, size_t o)
{
    uint32_t u = 0;
    std::memcpy(&u, v.data() + o, 4);
    return u;
}

class EnvCubemapTest : public ui_test::UIFixture
{
protected:
    void SetUp() override
    {
        UIFixture::SetUp();
        m_Device.KeepImagePixels(0);
        std::filesystem::create_directories(m_Dir.Root() + "/Env");
        Kesh::Vars::vell_HDRCubemapProcess.Set(-1);
        Kesh::Vars::vell_HDRCubemapSave.Set("");
    }
    void TearDown() override
    {
        // The cubes go before the base fixture's own teardown, while its device can still take the
        // calls.
        Vell::ReleaseEnvironmentCubemaps();
        Kesh::Vars::vell_HDRCubemapProcess.Set(-1);
        Kesh::Vars::vell_HDRCubemapSave.Set("");
        Kesh::Vars::vell_SHDiffuseIrradiance.Set("");
        UIFixture::TearDown();
    }
    void Step(int32_t nStep, const char* szPath)
    {
        Kesh::Vars::vell_HDRCubemapProcess.Set(nStep);
        Kesh::Vars::vell_HDRCubemapSave.Set(szPath);
        // Set has just written the variable, so the flag is cleared here; finding it set
        // afterwards proves that the tool itself wrote the reset.
        Kesh::Vars::vell_HDRCubemapProcess.m_bChanged = 0;
        Vell::FilterEnvironmentCubemap();
        EXPECT_EQ(Kesh::Vars::vell_HDRCubemapProcess.m_nValue, -1) << nStep;
        EXPECT_TRUE(Kesh::Vars::vell_HDRCubemapProcess.m_bChanged) << "the reset is a write";
        EXPECT_EQ(Kesh::Vars::vell_HDRCubemapSave.m_sValue, "") << nStep;
    }
    int Count(const char* szCall)
    {
        int n = 0;
        // A prefix match at position 0 only, so a name inside a call's arguments does not count.
        for (const std::string& s : m_Device.GetTrace())
            n += s.rfind(szCall, 0) == 0;
        return n;
    }
};

TEST(EnvCubemapGeometry, TexelsCoverTheSphereOnce)
{
    for (int32_t n : {1, 3, 8, 64})
    {
        // By symmetry one face stands for six: with n = 1 its single texel covers 4 pi / 6, about
        // 2.094.
        double fSum = 0;
        for (int32_t v = 0; v < n; ++v)
            for (int32_t u = 0; u < n; ++u)
                fSum += 6 * Vell::CubemapTexelSolidAngle(u, v, n);
        EXPECT_NEAR(fSum, 4 * kPi, 1e-9) << n;
    }
    // Texel (0, 0) of a 2 x 2 face sits at s = t = -1/2.
    const double aWant[6][3] = {{1, 0.5, 0.5}, {-1, 0.5, -0.5}, {-0.5, 1, -0.5},
                                {-0.5, -1, 0.5}, {-0.5, 0.5, 1}, {0.5, 0.5, -1}};
    for (int32_t f = 0; f < 6; ++f)
    {
        double d[3];
        // The direction is not normalised: the face's own axis stays at 1 or -1, so face 0 gives
        // (1, 0.5, 0.5), of length about 1.22.
        Vell::CubemapTexelDirection(f, 0, 0, 2, d);
        for (int i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(d[i], aWant[f][i]) << f << " " << i;
    }
}

TEST_F(EnvCubemapTest, StepsWithoutWorkOnlyReset)
{
    for (auto [nStep, szPath] : {std::pair{8, "Env/a.dds"}, std::pair{9, "Env/a.dds"}, std::pair{10, ""},
                                 std::pair{11, ""}, std::pair{7, "Env/Missing"}})
    {
        // Drops the calls of earlier steps, so the counts below belong to this step alone.
        m_Device.TakeTrace();
        Step(nStep, szPath);
        EXPECT_EQ(Count("MapImage2D") + Count("Blit") + Count("GenerateMips"), 0) << nStep;
    }
    EXPECT_FALSE(std::ifstream(m_Dir.Root() + "/Env/a.dds").good());
    EXPECT_FALSE(std::ifstream(m_Dir.Root() + "/Env/MissingSpecularGL41.dds").good());
    // The first step made the tool's cubes and target.
    const Vell::EnvCubemapTargets& t = Vell::GetEnvCubemapTargets();
    EXPECT_TRUE(t.hCapture != -1 && t.hFiltered != -1 && t.hTarget != -1);
}

TEST_F(EnvCubemapTest, ExportOfHalfTheEdgeStartsAtTheSecondLevel)
{
    const int32_t h = m_Device.CreateTextureCube(512, 10, 15, 0, "cube");
    ASSERT_NE(h, -1);
    // Each level of each face holds its own word.
    for (int32_t f = 0; f < 6; ++f)
        for (int32_t m = 0; m < 10; ++m)
        {
            // Ten levels run from edge 512 down to 1. The word f * 100 + m is unique because m
            // stays below 10.
            const int32_t w = 512 >> m;
            std::vector<uint32_t> a(size_t(w) * w, uint32_t(f * 100 + m));
            m_Device.UpdateImage(h, m, f, 0, 0, w, w, w * 4, a.data());
        }
    // 256 is 512 >> 1, so the export starts at level 1; a level count of 0 takes all nine that
    // remain.
    Vell::ExportHdrCubemap(h, "Env/half.dds", 256, 0, 6);
    const std::vector<uint8_t> v = ReadFile(m_Dir.Root() + "/Env/half.dds");
    ASSERT_GT(v.size(), 148u);
    EXPECT_EQ(U32(v, 12), 256u) << "height";
    EXPECT_EQ(U32(v, 16), 256u) << "width";
    EXPECT_EQ(U32(v, 28), 9u) << "mips";
    const size_t nHeader = U32(v, 84) == 0x30315844u ? 148 : 128; // "DX10"
    EXPECT_EQ(U32(v, nHeader), 1u) << "face 0 starts with level 1";
    size_t nFace = 0;
    for (int32_t m = 1; m < 10; ++m)
        nFace += size_t(512 >> m) * size_t(512 >> m) * 4;
    // The file holds one face's whole mip chain before the next face. Edges 256 to 1 are 87381
    // texels of 4 bytes, so nFace is 349524.
    ASSERT_EQ(v.size(), nHeader + 6 * nFace);
    EXPECT_EQ(U32(v, nHeader + nFace), 101u) << "face 1, level 1";
    // Three levels only, of four faces.
    Vell::ExportHdrCubemap(h, "Env/three.dds", 256, 3, 4);
    EXPECT_EQ(U32(ReadFile(m_Dir.Root() + "/Env/three.dds"), 28), 3u);
    // An edge the cube has no level of writes nothing.
    Vell::ExportHdrCubemap(h, "Env/odd.dds", 300, 0, 6);
    EXPECT_FALSE(std::ifstream(m_Dir.Root() + "/Env/odd.dds").good());
    m_Device.DestroyResource(h);
}

TEST_F(EnvCubemapTest, HarmonicsOfTheSampleCube)
{
    const std::vector<uint8_t> dds = ReadFile(std::string(kesh_test::BinaryDir()) + "/Textures/Env/SampleSpecular.dds");
    std::ifstream lua(std::string(kesh_test::BinaryDir()) + "/BinAssets/EnvSample.lua");
    ASSERT_GT(dds.size(), 148u);
    ASSERT_TRUE(lua.good());
    std::vector<double> want;
    for (std::string sLine; std::getline(lua, sLine);)
    {
        if (sLine.rfind("--", 0) == 0)
            continue;
        std::replace(sLine.begin(), sLine.end(), ',', ' ');
        std::istringstream in(sLine);
        // Reading stops at the first word that is no number; the 27 values are nine harmonics of
        // three colours.
        for (double d; in >> d;)
            want.push_back(d);
    }
    ASSERT_EQ(want.size(), 27u);
    const int32_t nEdge = int32_t(U32(dds, 16)), nMips = int32_t(U32(dds, 28));
    const size_t nHeader = U32(dds, 84) == 0x30315844u ? 148 : 128;
    const int32_t h = m_Device.CreateTextureCube(nEdge, nMips, 21, 0, "sample");
    size_t o = nHeader;
    for (int32_t f = 0; f < 6; ++f)
        for (int32_t m = 0; m < nMips; ++m)
        {
            const int32_t w = nEdge >> m;
            // Checked before the upload, so a short file fails the case instead of being read past
            // its end.
            ASSERT_LE(o + size_t(w) * w * 8, dds.size());
            m_Device.UpdateImage(h, m, f, 0, 0, w, w, w * 8, dds.data() + o);
            o += size_t(w) * w * 8;
        }
    float a[27];
    Vell::ComputeCubemapSH(0, nEdge, h, a);
    for (int i = 0; i < 27; ++i)
        EXPECT_NEAR(a[i] * kPi, want[size_t(i)], 1e-3) << i;
    // A cube of another format reads as black.
    const int32_t hOther = m_Device.CreateTextureCube(8, 1, 3, 0, "rgba8");
    // The array still holds the sample's harmonics, so zeros here must have been written by this
    // call.
    Vell::ComputeCubemapSH(0, 8, hOther, a);
    for (float x : a)
        EXPECT_EQ(x, 0.0f);
    m_Device.DestroyResource(h);
    m_Device.DestroyResource(hOther);
}

} // namespace
