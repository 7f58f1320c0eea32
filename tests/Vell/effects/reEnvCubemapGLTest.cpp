// The environment cubemap tool drawn by the OpenGL device on llvmpipe: a capture of a uniform
// colour through every step a script runs, read back from the cubes and from the files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reEnvCubemap.h"
#include "glTestFixture.h"

using namespace Vell;

namespace {

constexpr double kGLPi = 3.14159265358979323846;

std::vector<uint8_t> ReadGLFile(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint32_t GLU32(const std::vector<uint8_t>& v, size_t o)
{
    uint32_t u = 0;
    if (o + 4 <= v.size())
        std::memcpy(&u, v.data() + o, 4);
    return u;
}

float UnpackSmallFloat(uint32_t bits, int nMantissa)
{
    const uint32_t e = bits >> nMantissa, m = bits & ((1u << nMantissa) - 1);
    if (e == 0)
        return std::ldexp(float(m), -14 - nMantissa);
    return std::ldexp(1.0f + float(m) / float(1u << nMantissa), int(e) - 15);
}

// The width and height of a baseline JPEG's frame header; 0, 0 without one.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& v)
{
    for (size_t i = 2; i + 9 < v.size(); ++i)
        if (v[i] == 0xFF && (v[i + 1] == 0xC0 || v[i + 1] == 0xC2))
            return {v[i + 7] << 8 | v[i + 8], v[i + 5] << 8 | v[i + 6]};
    return {0, 0};
}

class EnvCubemapGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(64, 64));
        m_sRoot = gl_test::BuildFolder("env_cubemap_tests");
        std::filesystem::remove_all(m_sRoot + "Out");
        std::filesystem::create_directories(m_sRoot + "Out");
        ASSERT_TRUE(MountShaderCache(m_sRoot));
        CreateUnitMeshes();
        Kesh::Vars::vell_HDRCubemapProcess.Set(-1);
        Kesh::Vars::vell_HDRCubemapSave.Set("");
    }
    void TearDown() override
    {
        SetEnvCaptureSource(-1);
        if (m_hScene != -1)
            m_pDevice->DestroyResource(m_hScene);
        ReleaseEnvironmentCubemaps();
        ReleaseUnitMeshes();
        Kesh::Vars::vell_SHDiffuseIrradiance.Set("");
        GLFixture::TearDown();
    }
    void Step(int32_t nStep, const char* szPath)
    {
        Kesh::Vars::vell_HDRCubemapProcess.Set(nStep);
        Kesh::Vars::vell_HDRCubemapSave.Set(szPath);
        FilterEnvironmentCubemap();
        EXPECT_EQ(Kesh::Vars::vell_HDRCubemapProcess.m_nValue, -1);
        EXPECT_EQ(Kesh::Vars::vell_HDRCubemapSave.m_sValue, "");
    }
    std::vector<float> Harmonics()
    {
        std::vector<float> a(27);
        const std::string& s = Kesh::Vars::vell_SHDiffuseIrradiance.m_sValue;
        EXPECT_EQ(s.size(), 108u);
        if (s.size() == 108)
            std::memcpy(a.data(), s.data(), 108);
        return a;
    }
    // Texel (x, y) of level m of face f of a format 15 cube as RGB.
    std::vector<float> Texel(int32_t hCube, int32_t m, int32_t f, int32_t x, int32_t y)
    {
        uint32_t u = 0;
        m_pDevice->ReadImage(hCube, m, f, x, y, 1, 1, 4, &u);
        return {UnpackSmallFloat(u & 0x7FF, 6), UnpackSmallFloat((u >> 11) & 0x7FF, 6), UnpackSmallFloat(u >> 22, 5)};
    }
    std::string m_sRoot;
    int32_t m_hScene = -1;
};

} // namespace

TEST_F(EnvCubemapGL, CaptureOfAUniformColourThroughEveryStep)
{
    // A new capture cube is black: its harmonics are 108 zero bytes.
    Kesh::Vars::vell_SHDiffuseIrradiance.Set("before");
    Step(12, "");
    EXPECT_EQ(Kesh::Vars::vell_SHDiffuseIrradiance.m_sValue, std::string(108, '\0'));
    const EnvCubemapTargets& t = GetEnvCubemapTargets();
    ASSERT_TRUE(t.hCapture != -1 && t.hFiltered != -1 && t.hTarget != -1);

    // Six faces of (0.2, 0.4, 0.6) from the frame's target, then the mip chain.
    TRenderTargetDesc desc;
    desc.width = desc.height = 64;
    desc.format = 15;
    m_hScene = m_pDevice->CreateRenderTarget(desc);
    ASSERT_NE(m_hScene, -1);
    SetEnvCaptureSource(m_hScene);
    for (int32_t f = 0; f < 6; ++f)
    {
        m_pDevice->SetRenderTarget(0, m_hScene, -1, 0);
        m_pDevice->ClearColor(-1, 0xFF336699);
        Step(f, "");
    }
    Step(6, "");
    for (int32_t f : {0, 5})
        for (int32_t m : {0, 9})
        {
            const std::vector<float> c = Texel(t.hCapture, m, f, 0, 0);
            EXPECT_NEAR(c[0], 0.2f, 0.01f) << f << " " << m;
            EXPECT_NEAR(c[1], 0.4f, 0.01f) << f << " " << m;
            EXPECT_NEAR(c[2], 0.6f, 0.02f) << f << " " << m;
        }

    // A uniform radiance L has only the constant harmonic, L * 0.282095 * 4 pi.
    Step(12, "");
    const std::vector<float> sh = Harmonics();
    const float aWant[3] = {0.2f, 0.4f, 0.6f};
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(sh[size_t(k)], aWant[k] * 0.282095 * 4 * kGLPi, 0.03) << k;
    for (size_t i = 3; i < 27; ++i)
        EXPECT_NEAR(sh[i], 0.0f, 1e-3) << i;

    // The capture as a float cube of 10 levels; a thumbnail of level 3, 2 x 2 faces of 64.
    Step(10, "Out/EnvCapture.dds");
    const std::vector<uint8_t> cube = ReadGLFile(m_sRoot + "Out/EnvCapture.dds");
    EXPECT_EQ(GLU32(cube, 16), 512u);
    EXPECT_EQ(GLU32(cube, 28), 10u);
    Step(11, "Out/Thumb.jpg");
    EXPECT_EQ(JpegSize(ReadGLFile(m_sRoot + "Out/Thumb.jpg")), std::pair(128, 128));

    // The BRDF lookup: 128 x 128 into level 2 of face 0, one face of one level on file. At
    // N.V near 1 and no roughness the scale and bias add up to 1; they fall with roughness.
    Step(14, "Out/Dfg.dds");
    const std::vector<float> smooth = Texel(t.hFiltered, 2, 0, 127, 0), rough = Texel(t.hFiltered, 2, 0, 64, 127);
    EXPECT_NEAR(smooth[0] + smooth[1], 1.0f, 0.05f);
    EXPECT_LT(rough[0] + rough[1], smooth[0] + smooth[1] - 0.1f);
    const std::vector<uint8_t> dfg = ReadGLFile(m_sRoot + "Out/Dfg.dds");
    EXPECT_EQ(GLU32(dfg, 16), 128u);
    EXPECT_EQ(GLU32(dfg, 28), 1u);
    EXPECT_EQ(dfg.size(), size_t(GLU32(dfg, 84) == 0x30315844u ? 148 : 128) + 128 * 128 * 4);

    // Prefiltered: a uniform environment stays the same colour at every roughness.
    Step(13, "Out/Specular.dds");
    for (int32_t m : {0, 4, 9})
    {
        const std::vector<float> c = Texel(t.hFiltered, m, 3, 0, 0);
        EXPECT_NEAR(c[0], 0.2f, 0.02f) << m;
        EXPECT_NEAR(c[2], 0.6f, 0.03f) << m;
    }
    EXPECT_EQ(GLU32(ReadGLFile(m_sRoot + "Out/Specular.dds"), 28), 10u);
}
