// The OpenGL device on Mesa's llvmpipe, drawing into an EGL pixel buffer: resources, state
// shadows, the framebuffer cache, clears, fills, blits, resolves and the present, each checked
// by reading pixels back from the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaJpeg.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reFpsOverlay.h"
#include "Vell/core/reScreenshot.h"
#include "Vell/device/reGLCallRecorder.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Kesh/input/fakeWindowSystem.h"
#include "device/deviceContract.h"
#include "device/glGoldenScenes.h"
#include "glTestFixture.h"
#include "goldenImage.h"
#include "platform/gl/plGLContext.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

constexpr int32_t nSurfaceWidth = 320, nSurfaceHeight = 240;

// GL queries the device does not load.
template <typename F>
F Query(const char* szName)
{
    return reinterpret_cast<F>(Plat::GetEglProcAddress(szName));
}
bool IsEnabledIndexed(GLenum e, GLuint i)
{
    return Query<PFNGLISENABLEDIPROC>("glIsEnabledi")(e, i);
}
bool IsFramebuffer(GLuint u)
{
    return Query<PFNGLISFRAMEBUFFERPROC>("glIsFramebuffer")(u);
}
void Finish()
{
    Query<PFNGLFINISHPROC>("glFinish")();
}

Tamb::Box Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(x1, y1));
}

// A surface that reports another size than its pixel buffer has (a window being resized).
class ResizableSurface final : public Plat::GLSurface
{
public:
    explicit ResizableSurface(Plat::GLSurface* p) : m_p(p) {}
    void* GetProcAddress(const char* sz) override { return m_p->GetProcAddress(sz); }
    void SwapBuffers() override { ++m_nSwaps; }
    void GetDrawableSize(int32_t& w, int32_t& h) override
    {
        if (m_nWidth < 0)
            return m_p->GetDrawableSize(w, h);
        w = m_nWidth;
        h = m_nHeight;
    }
    Plat::GLSurface* m_p;
    int32_t m_nWidth = -1, m_nHeight = -1;
    int32_t m_nSwaps = 0;
};

class GLDevice : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenSurface(nSurfaceWidth, nSurfaceHeight));
        m_pResizable = std::make_unique<ResizableSurface>(m_pSurface.get());
        ASSERT_TRUE(OpenDevice(m_pResizable.get()));
    }
    // The shader cache the build wrote, for the device's own effects and the drawing cases.
    void UseBuiltShaderCache() { ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("shader_tests"))); }
    int32_t Target(int32_t w, int32_t h, int32_t nFormat, int32_t nFlags = rtfReadable, int32_t nMsaa = 0)
    {
        TRenderTargetDesc d;
        d.name = StrID("test target");
        d.width = w;
        d.height = h;
        d.format = nFormat;
        d.flags = nFlags;
        d.msaa = nMsaa;
        return m_pDevice->CreateRenderTarget(d);
    }
    std::array<uint8_t, 4> Pixel(int32_t h, int32_t x, int32_t y)
    {
        std::array<uint8_t, 4> a{};
        m_pDevice->ReadImage(h, 0, 0, x, y, 1, 1, 4, a.data());
        return a;
    }
    // A whole BGRA8 target, top row first.
    std::vector<uint8_t> Image(int32_t h, int32_t w, int32_t nHeight)
    {
        std::vector<uint8_t> a(size_t(w) * size_t(nHeight) * 4);
        m_pDevice->ReadImage(h, 0, 0, 0, 0, w, nHeight, w * 4, a.data());
        return a;
    }
    // A full-screen quad of one colour through the billboard effect over a white texture (or
    // over the texture given, -1 for none).
    void DrawQuad(const float aColor[4], bool bApplyEffectState, int32_t hImage = -2)
    {
        if (!m_pBillboard)
        {
            m_pBillboard = m_pCache->GetEffectByName(StrID("Billboard.fx"));
            ASSERT_TRUE(m_pBillboard && m_pBillboard->EnsureLoaded());
            m_hWhite = m_pDevice->CreateTexture2D(1, 1, 1, 1, 3, 0, nullptr);
            const uint32_t uWhite = 0xFFFFFFFF;
            m_pDevice->UpdateImage(m_hWhite, 0, 0, 0, 0, 1, 1, 4, &uWhite);
            const float aQuad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
            m_hQuad = m_pDevice->CreateVertexBuffer(sizeof(aQuad), 0);
            m_pDevice->WriteBuffer(m_hQuad, 0, 0, 0, aQuad);
            const VertexElement aElements[] = {{0, 0, vetFloat3, 0, 0}, {6, 0, vetFloat2, 12, 0}};
            m_hFormat = m_pDevice->CreateVertexFormat(2, aElements);
        }
        ShaderProgram* p = m_pBillboard->m_pProgram;
        const float aPosition[4] = {0, 0, 0.5f, 0};
        p->SetParameterRows(m_pBillboard->GetHandle("position"), aPosition, 1);
        p->SetParameterRows(m_pBillboard->GetHandle("color"), aColor, 1);
        p->SetTexture(m_pBillboard->GetHandle("image"), hImage == -2 ? m_hWhite : hImage);
        if (bApplyEffectState)
            ShaderEffect::ApplyRenderState(m_pBillboard);
        m_pDevice->SetVertexFormat(m_hFormat);
        m_pDevice->SetVertexBuffers(0, m_hQuad, 0, 20);
        m_pDevice->Draw(primTriangleStrip, 4, 0);
    }

    std::unique_ptr<ResizableSurface> m_pResizable;
    ShaderEffect* m_pBillboard = nullptr;
    int32_t m_hWhite = -1, m_hQuad = -1, m_hFormat = -1;
};

TEST_F(GLDevice, IdentityOfTheDriver)
{
    EXPECT_EQ(m_pDevice->GetDeviceType(), rdtOpenGL);
    EXPECT_EQ(m_pDevice->GetShaderModel(), 450);
    EXPECT_NE(std::string(m_pDevice->GetGpuName()).find("llvmpipe"), std::string::npos);
    EXPECT_NE(std::string(m_pDevice->GetDriverVersion()).find("Core Profile"), std::string::npos);
    EXPECT_STREQ(m_pDevice->GetDriverPackageVersion(), "N/A");
    EXPECT_TRUE(m_pDevice->IsRenderThread());
    int32_t w = 0, h = 0;
    m_pDevice->GetBackbufferSize(w, h);
    EXPECT_EQ(Tamb::Point(w, h), Tamb::Point(nSurfaceWidth, nSurfaceHeight));
}

TEST_F(GLDevice, ResourceEdgeCases)
{
    GLRenderDevice& d = *m_pDevice;
    struct MipCase
    {
        int32_t w, h, nMips, nLevels;
    };
    for (const MipCase& c : {MipCase{256, 100, 0, 9}, MipCase{256, 100, 12, 9}, MipCase{1000, 600, 0, 10},
                             MipCase{4, 4, 2, 2}})
    {
        const int32_t hTexture = d.CreateTexture2D(c.w, c.h, 1, c.nMips, 3, 0, nullptr);
        TResourceDesc desc;
        d.GetResourceDesc(hTexture, desc);
        EXPECT_EQ(desc.mips, c.nLevels) << c.w << "x" << c.h << " mips " << c.nMips;
        GLint nMaxLevel = -1;
        TGLResourceInfo info;
        ASSERT_TRUE(d.GetResourceInfo(hTexture, info));
        g_GL.glBindTexture(GL_TEXTURE_2D, info.uTexture);
        g_GL.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &nMaxLevel);
        g_GL.glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(nMaxLevel, c.nLevels - 1);
        d.DestroyResource(hTexture);
    }
    // Formats this device cannot make.
    for (int32_t nFormat : {14, 26, 28, 32, 33, 45, -1, 99})
    {
        EXPECT_EQ(d.CreateTexture2D(8, 8, 1, 1, nFormat, 0, nullptr), -1) << nFormat;
        EXPECT_FALSE(d.IsFormatSupported(nFormat, 0)) << nFormat;
    }
    EXPECT_TRUE(d.IsFormatSupported(27, fuDepthStencil));
    EXPECT_FALSE(d.IsFormatSupported(3, fuDepthStencil));

    const int32_t hStaging = d.CreateTexture2D(64, 64, 1, 1, 3, tfStaging, nullptr);
    TGLResourceInfo info;
    ASSERT_TRUE(d.GetResourceInfo(hStaging, info));
    EXPECT_EQ(info.uTexture, 0u);
    GLint nSize = 0;
    g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, info.uBuffer);
    g_GL.glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &nSize);
    g_GL.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    EXPECT_EQ(nSize, 16384);

    const int32_t hBack = d.GetBackbuffer();
    d.DestroyResource(hBack);
    EXPECT_EQ(d.GetResourceKind(hBack), rkRenderTarget);
    EXPECT_EQ(d.FindRenderTarget("DISPLAY"), hBack);

    TRenderTargetDesc depth;
    depth.name = StrID("depth");
    depth.width = depth.height = 64;
    depth.format = 31;
    depth.mips = 4;
    depth.flags = rtfDepthStencil | rtfReadable;
    TRenderTargetDesc got;
    d.GetRenderTargetDesc(d.CreateRenderTarget(depth), got);
    EXPECT_EQ(got.flags, 0x7);
    EXPECT_EQ(got.mips, 4);
    EXPECT_EQ(d.GetRenderTarget(3), -1);
}

// Array-ness follows the flag, not the layer count: a one-layer array is a GL array texture, so
// the array samplers of the effects can read it.
TEST_F(GLDevice, OneLayerArraysAreArrayTextures)
{
    GLRenderDevice& d = *m_pDevice;
    auto TargetOf = [&](int32_t h) {
        TGLResourceInfo info;
        EXPECT_TRUE(d.GetResourceInfo(h, info));
        // A texture name keeps the target it was first bound to; binding it to another fails.
        // The unit's bindings are put back, as the device remembers them.
        GLint nPlain = 0, nArray = 0;
        g_GL.glGetIntegerv(GL_TEXTURE_BINDING_2D, &nPlain);
        g_GL.glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &nArray);
        GLenum eFound = 0;
        for (GLenum e : {GLenum(GL_TEXTURE_2D_ARRAY), GLenum(GL_TEXTURE_2D)})
        {
            while (g_GL.glGetError() != GL_NO_ERROR)
            {
            }
            g_GL.glBindTexture(e, info.uTexture);
            if (g_GL.glGetError() == GL_NO_ERROR && !eFound)
                eFound = e;
        }
        g_GL.glBindTexture(GL_TEXTURE_2D, GLuint(nPlain));
        g_GL.glBindTexture(GL_TEXTURE_2D_ARRAY, GLuint(nArray));
        return eFound;
    };
    struct Case
    {
        int32_t nLayers;
        uint32_t uFlags;
        int32_t nKind;
        GLenum eTarget;
    } const aTextures[] = {{1, 0, rkTexture2D, GL_TEXTURE_2D},
                           {1, tfArray, rkTexture2DArray, GL_TEXTURE_2D_ARRAY},
                           {3, 0, rkTexture2DArray, GL_TEXTURE_2D_ARRAY},
                           {3, tfArray, rkTexture2DArray, GL_TEXTURE_2D_ARRAY}};
    for (const Case& c : aTextures)
    {
        SCOPED_TRACE(testing::Message() << c.nLayers << " layers, flags " << c.uFlags);
        const int32_t h = d.CreateTexture2D(8, 8, c.nLayers, 1, 3, c.uFlags, nullptr);
        ASSERT_GE(h, 0);
        EXPECT_EQ(d.GetResourceKind(h), c.nKind);
        EXPECT_EQ(TargetOf(h), c.eTarget);
        // The last layer takes and gives back its texels (B, G, R, A bytes).
        d.Fill(h, 0, c.nLayers - 1, 1.0f, 0.0f, 0.0f, 1.0f);
        std::vector<uint8_t> aDown(8 * 8 * 4);
        d.ReadImage(h, 0, c.nLayers - 1, 0, 0, 8, 8, 32, aDown.data());
        EXPECT_EQ(std::vector<uint8_t>(aDown.begin(), aDown.begin() + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
        EXPECT_EQ(std::vector<uint8_t>(aDown.end() - 4, aDown.end()), (std::vector<uint8_t>{0, 0, 255, 255}));
        d.DestroyResource(h);
    }
    const Case aTargets[] = {{1, rtfReadable, rkRenderTarget, GL_TEXTURE_2D},
                             {1, rtfReadable | rtfArray, rkTexture2DArray, GL_TEXTURE_2D_ARRAY},
                             {1, rtfReadable | rtfDepthStencil | rtfArray, rkTexture2DArray, GL_TEXTURE_2D_ARRAY},
                             {2, rtfReadable, rkTexture2DArray, GL_TEXTURE_2D_ARRAY}};
    for (const Case& c : aTargets)
    {
        SCOPED_TRACE(testing::Message() << c.nLayers << " layers, target flags " << c.uFlags);
        TRenderTargetDesc desc;
        desc.width = desc.height = 8;
        desc.arraySize = c.nLayers;
        desc.flags = int32_t(c.uFlags);
        desc.format = (c.uFlags & rtfDepthStencil) ? 29 : 3;
        const int32_t h = d.CreateRenderTarget(desc);
        ASSERT_GE(h, 0);
        EXPECT_EQ(d.GetResourceKind(h), c.nKind);
        EXPECT_EQ(TargetOf(h), c.eTarget);
        d.DestroyResource(h);
    }
}

// A texture with a mip chain is one allocation of exactly its levels (placed level by level,
// llvmpipe holds about 1.75 times the chain); its last level still takes and gives texels.
TEST_F(GLDevice, MipChainsAreOneAllocationOfTheirLevels)
{
    GLRenderDevice& d = *m_pDevice;
    auto Storage = [&](int32_t h, GLenum eTarget, GLint& nLevels) {
        TGLResourceInfo info;
        EXPECT_TRUE(d.GetResourceInfo(h, info));
        GLint nBound = 0, nImmutable = 0;
        const GLenum eBinding = eTarget == GL_TEXTURE_2D         ? GL_TEXTURE_BINDING_2D
                                : eTarget == GL_TEXTURE_2D_ARRAY ? GL_TEXTURE_BINDING_2D_ARRAY
                                : eTarget == GL_TEXTURE_3D       ? GL_TEXTURE_BINDING_3D
                                                                 : GL_TEXTURE_BINDING_CUBE_MAP;
        g_GL.glGetIntegerv(eBinding, &nBound);
        g_GL.glBindTexture(eTarget, info.uTexture);
        g_GL.glGetTexParameteriv(eTarget, GL_TEXTURE_IMMUTABLE_FORMAT, &nImmutable);
        g_GL.glGetTexParameteriv(eTarget, GL_TEXTURE_IMMUTABLE_LEVELS, &nLevels);
        g_GL.glBindTexture(eTarget, GLuint(nBound));
        return nImmutable;
    };
    struct Case
    {
        const char* szWhat;
        std::function<int32_t()> create;
        GLenum eTarget;
        GLint nLevels;
    } const aCases[] = {
        {"2D, full chain", [&] { return d.CreateTexture2D(16, 8, 1, 0, 3, 0, nullptr); }, GL_TEXTURE_2D, 5},
        {"2D DXT1, three levels", [&] { return d.CreateTexture2D(16, 16, 1, 3, 0, 0, nullptr); }, GL_TEXTURE_2D, 3},
        {"2D array", [&] { return d.CreateTexture2D(8, 8, 3, 0, 3, 0, nullptr); }, GL_TEXTURE_2D_ARRAY, 4},
        {"cube", [&] { return d.CreateTextureCube(8, 0, 3, 0, nullptr); }, GL_TEXTURE_CUBE_MAP, 4},
        {"3D", [&] { return d.CreateTexture3D(8, 4, 2, 0, 3, 0, nullptr); }, GL_TEXTURE_3D, 4},
        {"render target",
         [&] {
             TRenderTargetDesc desc;
             desc.width = desc.height = 8;
             desc.flags = rtfReadable;
             desc.mips = 0;
             desc.format = 3;
             return d.CreateRenderTarget(desc);
         },
         GL_TEXTURE_2D, 4},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        const int32_t h = c.create();
        ASSERT_GE(h, 0);
        GLint nLevels = 0;
        EXPECT_EQ(Storage(h, c.eTarget, nLevels), GL_TRUE);
        EXPECT_EQ(nLevels, c.nLevels);
        d.DestroyResource(h);
    }
    // One level alone keeps the level path: no immutable storage is needed for it.
    const int32_t hOne = d.CreateTexture2D(8, 8, 1, 1, 3, 0, nullptr);
    ASSERT_GE(hOne, 0);
    GLint nLevels = 0;
    EXPECT_EQ(Storage(hOne, GL_TEXTURE_2D, nLevels), GL_FALSE);
    d.DestroyResource(hOne);
    // The last level of a chain is usable: a 1 x 1 texel written and read back.
    const int32_t h = d.CreateTexture2D(4, 4, 1, 0, 3, 0, nullptr);
    ASSERT_GE(h, 0);
    const uint8_t aTexel[4] = {10, 20, 30, 255};
    d.UpdateImage(h, 2, 0, 0, 0, 1, 1, 4, aTexel);
    uint8_t aDown[4] = {};
    d.ReadImage(h, 2, 0, 0, 0, 1, 1, 4, aDown);
    EXPECT_EQ(std::vector<uint8_t>(aDown, aDown + 4), std::vector<uint8_t>(aTexel, aTexel + 4));
    d.DestroyResource(h);
}

// A creation the driver refuses gets no handle, and the log names the call and the error.
TEST_F(GLDevice, FailedCreationGivesNoHandle)
{
    shader_test::LogTap log;
    EXPECT_EQ(m_pDevice->CreateTexture2D(65536, 65536, 1, 1, 3, 0, nullptr), -1);
    const std::string s = log.Take();
    EXPECT_NE(s.find("glTexImage2D"), std::string::npos) << s;
    EXPECT_NE(s.find("GL_INVALID_VALUE"), std::string::npos) << s;
    EXPECT_EQ(Target(65536, 16, 3), -1);
    EXPECT_FALSE(m_pDevice->GetResourceFailureFlag());
    // The device goes on working.
    EXPECT_GE(m_pDevice->CreateTexture2D(16, 16, 1, 1, 3, 0, nullptr), 0);
}

TEST_F(GLDevice, MultisampleModesFollowTheDriversLimits)
{
    GLint nMax = 0;
    g_GL.glGetIntegerv(GL_MAX_SAMPLES, &nMax);
    struct Case
    {
        int32_t nMode;
        bool bSupported;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, nMax >= 4}, Case{6, nMax >= 8},
                          Case{7, false}})
    {
        EXPECT_EQ(m_pDevice->IsMultisampleModeSupported(c.nMode), c.bSupported) << c.nMode;
        if (c.bSupported)
        {
            EXPECT_GE(Target(32, 32, 3, rtfReadable, c.nMode), 0) << c.nMode;
        }
    }
    EXPECT_TRUE(m_pDevice->IsMultisampleModeSupported(3)); // llvmpipe: 4 samples
}

// Fill then ReadImage: each format's own bytes come back.
TEST_F(GLDevice, FillReadsBackInEveryKindOfFormat)
{
    struct Case
    {
        int32_t nFormat;
        float a[4];
        std::vector<uint8_t> expected;
    };
    auto Bytes = [](const auto& v) {
        std::vector<uint8_t> a(sizeof(v));
        std::memcpy(a.data(), &v, sizeof(v));
        return a;
    };
    const Case aCases[] = {
        {3, {1.0f, 0.0f, 1.0f, 0.0f}, {255, 0, 255, 0}},
        {9, {0.0f, 1.0f, 0.0f, 1.0f}, {0, 255, 0, 255}},
        {11, {1.0f, 0, 0, 0}, {255}},
        {12, {0.0f, 1.0f, 0, 0}, {0, 255}},
        {22, {0.25f, 0, 0, 0}, Bytes(0.25f)},
        {23, {0.5f, -2.0f, 0, 0}, Bytes(std::array<float, 2>{0.5f, -2.0f})},
        {24, {1.0f, 2.0f, 3.0f, 4.0f}, Bytes(std::array<float, 4>{1, 2, 3, 4})},
        {19, {1.0f, 0, 0, 0}, Bytes(uint16_t(0x3C00))},
        {21, {2.0f, 0.0f, -1.0f, 0.5f}, Bytes(std::array<uint16_t, 4>{0x4000, 0, 0xBC00, 0x3800})},
        {18, {1.0f, 0.0f, 1.0f, 0.0f}, Bytes(std::array<uint16_t, 4>{0xFFFF, 0, 0xFFFF, 0})},
        {34, {7.0f, 0, 0, 0}, {7}},
        {16, {513.0f, 0, 0, 0}, Bytes(uint16_t(513))},
        {48, {70000.0f, 0, 0, 0}, Bytes(uint32_t(70000))},
        {44, {1.0f, 2.0f, 0, 0}, Bytes(std::array<uint32_t, 2>{1, 2})},
        {46, {1.0f, 2.0f, 3.0f, 4.0f}, Bytes(std::array<uint32_t, 4>{1, 2, 3, 4})},
        {8, {1.0f, 0.0f, 0.0f, 1.0f}, Bytes(uint32_t(0xFFF00000))}, // blue from bit 0, red from 20, alpha 30
        {15, {1.0f, 1.0f, 1.0f, 0.0f}, Bytes(uint32_t(0x781E03C0))},
        {25, {0.5f, 0, 0, 0}, Bytes(uint16_t(32768))},
        {29, {1.0f, 0, 0, 0}, Bytes(uint16_t(65535))},
        {27, {1.0f, 0, 0, 5.0f}, Bytes(uint32_t(0xFFFFFF05))},
        {31, {0.0f, 0, 0, 200.0f}, Bytes(uint32_t(200))},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.nFormat);
        const bool bDepth = c.nFormat == 25 || c.nFormat == 27 || c.nFormat == 29 || c.nFormat == 31;
        const int32_t h = Target(8, 8, c.nFormat, rtfReadable | (bDepth ? int32_t(rtfDepthStencil) : 0));
        ASSERT_GE(h, 0);
        m_pDevice->Fill(h, 0, 0, c.a[0], c.a[1], c.a[2], c.a[3]);
        std::vector<uint8_t> got(c.expected.size() * 2, 0xCD);
        // One pixel inside (the read framebuffer) and the whole level (the texture read).
        m_pDevice->ReadImage(h, 0, 0, 3, 4, 1, 1, int32_t(c.expected.size()), got.data());
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + ptrdiff_t(c.expected.size())), c.expected);
        std::vector<uint8_t> level(c.expected.size() * 64);
        m_pDevice->ReadImage(h, 0, 0, 0, 0, 8, 8, int32_t(c.expected.size()) * 8, level.data());
        EXPECT_EQ(std::vector<uint8_t>(level.end() - ptrdiff_t(c.expected.size()), level.end()), c.expected);
        EXPECT_EQ(g_GL.glGetError(), GLenum(GL_NO_ERROR));
        m_pDevice->DestroyResource(h);
    }
}

// 128-bit pixels upload with a valid unpack alignment; bottom-up data lands upside down.
TEST_F(GLDevice, UploadsReadBackExactly)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t hFloat = d.CreateTexture2D(4, 2, 1, 1, 24, 0, nullptr);
    std::array<float, 32> aIn;
    for (size_t i = 0; i < aIn.size(); ++i)
        aIn[i] = float(i) * 0.5f;
    while (g_GL.glGetError() != GL_NO_ERROR)
    {
    }
    d.UpdateImage(hFloat, 0, 0, 0, 0, 4, 2, 64, aIn.data());
    EXPECT_EQ(g_GL.glGetError(), GLenum(GL_NO_ERROR));
    std::array<float, 32> aOut{};
    d.ReadImage(hFloat, 0, 0, 0, 0, 4, 2, 64, aOut.data());
    EXPECT_EQ(aOut, aIn);

    const int32_t hBgra = d.CreateTexture2D(2, 3, 1, 1, 3, 0, nullptr);
    const uint32_t aRows[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    // A negative pitch starts at the last row of the memory and walks up.
    d.UpdateImage(hBgra, 0, 0, 0, 0, 2, 3, -8, &aRows[2][0]);
    uint32_t aGot[3][2] = {};
    d.ReadImage(hBgra, 0, 0, 0, 0, 2, 3, 8, aGot);
    EXPECT_EQ(aGot[0][0], 5u);
    EXPECT_EQ(aGot[1][1], 4u);
    EXPECT_EQ(aGot[2][0], 1u);
}

// An update of an array reaches the one layer and level it names; the other layers keep their
// texels, and a layer past the end reaches nothing (nor raises a GL error).
TEST_F(GLDevice, ArrayUpdatesReachTheirLayerOnly)
{
    GLRenderDevice& d = *m_pDevice;
    TRenderTargetDesc desc;
    desc.width = desc.height = 8;
    desc.arraySize = 3;
    desc.mips = 2;
    desc.flags = int32_t(rtfReadable | rtfArray);
    desc.format = 3;
    const int32_t aHandles[] = {d.CreateTexture2D(8, 8, 3, 2, 3, 0, nullptr), d.CreateRenderTarget(desc)};
    for (const int32_t h : aHandles)
    {
        SCOPED_TRACE(h);
        ASSERT_GE(h, 0);
        ASSERT_EQ(d.GetResourceKind(h), rkTexture2DArray);
        const std::vector<uint32_t> aZero(8 * 8, 0u);
        for (int32_t nLayer = 0; nLayer < 3; ++nLayer)
            for (int32_t nMip = 0; nMip < 2; ++nMip)
                d.UpdateImage(h, nMip, nLayer, 0, 0, 8 >> nMip, 8 >> nMip, 4 * (8 >> nMip), aZero.data());
        // A 2 x 2 rectangle at (1, 2) of level 1, layer 1, from rows of pitch 12 bytes.
        const uint32_t aRect[2][3] = {{0x11, 0x12, 0xDEAD}, {0x21, 0x22, 0xDEAD}};
        while (g_GL.glGetError() != GL_NO_ERROR)
        {
        }
        d.UpdateImage(h, 1, 1, 1, 2, 2, 2, 12, aRect);
        d.UpdateImage(h, 1, 3, 0, 0, 2, 2, 12, aRect);
        d.UpdateImage(h, 1, -1, 0, 0, 2, 2, 12, aRect);
        EXPECT_EQ(g_GL.glGetError(), GLenum(GL_NO_ERROR));
        for (int32_t nLayer = 0; nLayer < 3; ++nLayer)
        {
            uint32_t aGot[4][4] = {};
            d.ReadImage(h, 1, nLayer, 0, 0, 4, 4, 16, aGot);
            uint32_t aWant[4][4] = {};
            if (nLayer == 1)
                aWant[2][1] = 0x11, aWant[2][2] = 0x12, aWant[3][1] = 0x21, aWant[3][2] = 0x22;
            for (int r = 0; r < 4; ++r)
                EXPECT_EQ(std::vector<uint32_t>(aGot[r], aGot[r] + 4), std::vector<uint32_t>(aWant[r], aWant[r] + 4))
                    << "layer " << nLayer << ", row " << r;
            uint32_t aTop[8][8] = {};
            d.ReadImage(h, 0, nLayer, 0, 0, 8, 8, 32, aTop);
            EXPECT_EQ(std::count(&aTop[0][0], &aTop[0][0] + 64, 0u), 64) << "level 0 of layer " << nLayer;
        }
        d.DestroyResource(h);
    }
    // Compressed arrays take their blocks per layer too.
    const int32_t hBlocks = d.CreateTexture2D(8, 8, 2, 1, 0, 0, nullptr);
    ASSERT_GE(hBlocks, 0);
    std::vector<uint8_t> aBlocks(2 * 2 * 8, 0);
    d.UpdateImage(hBlocks, 0, 0, 0, 0, 8, 8, 16, aBlocks.data());
    d.UpdateImage(hBlocks, 0, 1, 0, 0, 8, 8, 16, aBlocks.data());
    for (size_t i = 0; i < aBlocks.size(); ++i)
        aBlocks[i] = uint8_t(0x40 + i);
    d.UpdateImage(hBlocks, 0, 1, 0, 0, 8, 8, 16, aBlocks.data());
    std::vector<uint8_t> aLayer0(aBlocks.size(), 0xFF), aLayer1(aBlocks.size());
    d.ReadImage(hBlocks, 0, 0, 0, 0, 8, 8, 16, aLayer0.data());
    d.ReadImage(hBlocks, 0, 1, 0, 0, 8, 8, 16, aLayer1.data());
    EXPECT_EQ(aLayer0, std::vector<uint8_t>(aBlocks.size(), 0)) << "layer 0 kept its blocks";
    EXPECT_EQ(aLayer1, aBlocks) << "the blocks reached layer 1";
    d.DestroyResource(hBlocks);
}

// Each layer of a compressed array reads back as its own blocks, whole or as a rectangle, and
// the read leaves unit 0 holding what the caller bound there.
TEST_F(GLDevice, CompressedArrayLayersReadBackTheirOwnBlocks)
{
    GLRenderDevice& d = *m_pDevice;
    const struct
    {
        int32_t nFormat, nBlockBytes;
    } cases[] = {{0, 8}, {2, 16}}; // DXT1, DXT5
    const int32_t hHeld = d.CreateTexture2D(4, 4, 2, 1, 3, 0, nullptr); // another array on unit 0
    ASSERT_GE(hHeld, 0);
    TGLResourceInfo held;
    ASSERT_TRUE(d.GetResourceInfo(hHeld, held));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nFormat);
        constexpr int32_t nLayers = 3;
        const int32_t h = d.CreateTexture2D(16, 8, nLayers, 1, c.nFormat, 0, nullptr);
        ASSERT_GE(h, 0);
        ASSERT_EQ(d.GetResourceKind(h), rkTexture2DArray);
        // 4 x 2 blocks per layer, every byte naming its layer and place.
        const int32_t nPitch = 4 * c.nBlockBytes;
        std::vector<std::vector<uint8_t>> aLayers;
        for (int32_t nLayer = 0; nLayer < nLayers; ++nLayer)
        {
            std::vector<uint8_t> a(size_t(nPitch) * 2);
            for (size_t i = 0; i < a.size(); ++i)
                a[i] = uint8_t(nLayer * 0x50 + int32_t(i) * 7 + 1);
            d.UpdateImage(h, 0, nLayer, 0, 0, 16, 8, nPitch, a.data());
            aLayers.push_back(std::move(a));
        }
        for (const int32_t hUnit : {-1, hHeld})
        {
            d.SetShaderResources(0, hUnit, 0);
            for (int32_t nLayer = 0; nLayer < nLayers; ++nLayer)
            {
                std::vector<uint8_t> aWhole(aLayers[0].size(), 0xEE);
                d.ReadImage(h, 0, nLayer, 0, 0, 16, 8, nPitch, aWhole.data());
                EXPECT_EQ(aWhole, aLayers[size_t(nLayer)]) << "layer " << nLayer;
                // The 2 x 1 blocks at (8, 4): the second row's last two blocks.
                std::vector<uint8_t> aRect(size_t(2 * c.nBlockBytes), 0xEE);
                d.ReadImage(h, 0, nLayer, 8, 4, 8, 4, 2 * c.nBlockBytes, aRect.data());
                const auto* pWant = aLayers[size_t(nLayer)].data() + nPitch + 2 * c.nBlockBytes;
                EXPECT_EQ(aRect, std::vector<uint8_t>(pWant, pWant + aRect.size())) << "layer " << nLayer;
            }
            GLint nActive = 0, nBound = -1;
            g_GL.glGetIntegerv(GL_ACTIVE_TEXTURE, &nActive);
            g_GL.glActiveTexture(GL_TEXTURE0);
            g_GL.glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &nBound);
            g_GL.glActiveTexture(GLenum(nActive));
            EXPECT_EQ(GLuint(nBound), hUnit < 0 ? 0u : held.uTexture) << "unit 0 holding " << hUnit;
        }
        d.SetShaderResources(0, -1, 0);
        d.DestroyResource(h);
    }
    d.DestroyResource(hHeld);
}

// Creation and transfers borrow unit 0 from whatever the caller bound there: afterwards the unit
// holds the caller's texture again on its own target and nothing on the others.
TEST_F(GLDevice, TransfersGiveUnitZeroBackAsTheCallerBoundIt)
{
    GLRenderDevice& d = *m_pDevice;
    const std::vector<uint32_t> aTexels(4 * 4 * 4, 0x80402010u);
    const int32_t h2D = d.CreateTexture2D(4, 4, 1, 0, 3, 0, nullptr);
    const int32_t hArray = d.CreateTexture2D(4, 4, 2, 1, 3, 0, nullptr);
    const int32_t hCube = d.CreateTextureCube(4, 1, 3, 0, nullptr);
    const int32_t h3D = d.CreateTexture3D(4, 4, 4, 1, 3, 0, nullptr);
    const int32_t hBlocks = d.CreateTexture2D(8, 8, 2, 1, 0, 0, nullptr);
    const int32_t hStaging = d.CreateTexture2D(4, 4, 1, 1, 3, tfStaging, nullptr);
    TRenderTargetDesc rt;
    rt.width = rt.height = 4;
    rt.format = 3;
    rt.flags = rtfReadable;
    const int32_t hTarget = d.CreateRenderTarget(rt);
    for (const int32_t h : {h2D, hArray, hCube, h3D, hBlocks, hStaging, hTarget})
        ASSERT_GE(h, 0);
    uint32_t aOut[8 * 8] = {};
    const struct
    {
        const char* szName;
        std::function<void()> op;
    } ops[] = {
        {"create 2D", [&] { d.DestroyResource(d.CreateTexture2D(4, 4, 1, 1, 3, 0, nullptr)); }},
        {"create array", [&] { d.DestroyResource(d.CreateTexture2D(4, 4, 3, 1, 3, 0, nullptr)); }},
        {"create cube", [&] { d.DestroyResource(d.CreateTextureCube(4, 1, 3, 0, nullptr)); }},
        {"create 3D", [&] { d.DestroyResource(d.CreateTexture3D(4, 4, 2, 1, 3, 0, nullptr)); }},
        {"create target", [&] { d.DestroyResource(d.CreateRenderTarget(rt)); }},
        {"update 2D", [&] { d.UpdateImage(h2D, 0, 0, 0, 0, 4, 4, 16, aTexels.data()); }},
        {"update array", [&] { d.UpdateImage(hArray, 0, 1, 0, 0, 4, 4, 16, aTexels.data()); }},
        {"update cube", [&] { d.UpdateImage(hCube, 0, 2, 0, 0, 4, 4, 16, aTexels.data()); }},
        {"update blocks", [&] { d.UpdateImage(hBlocks, 0, 1, 0, 0, 8, 8, 16, aTexels.data()); }},
        {"update box", [&] { d.UpdateSubresource(h3D, 0, 0, 0, 1, 4, 4, 1, 16, 0, aTexels.data()); }},
        {"mips", [&] { d.GenerateMips(h2D); }},
        {"read 2D", [&] { d.ReadImage(h2D, 0, 0, 0, 0, 4, 4, 16, aOut); }},
        {"read cube", [&] { d.ReadImage(hCube, 0, 3, 0, 0, 4, 4, 16, aOut); }},
        {"read blocks", [&] { d.ReadImage(hBlocks, 0, 1, 0, 0, 8, 8, 16, aOut); }},
        {"blit to staging", [&] { d.Blit(hStaging, 0, 0, 0, 0, 4, 4, h2D, 0, 0, 0, 0, 4, 4, 0); }},
        {"blit to a layer", [&] { d.Blit(hArray, 0, 1, 0, 0, 4, 4, hTarget, 0, 0, 0, 0, 2, 2, 0); }},
    };
    const struct
    {
        GLenum eBinding;
        int32_t hHeld;
    } aTargets[] = {{GL_TEXTURE_BINDING_2D, h2D},
                    {GL_TEXTURE_BINDING_2D_ARRAY, hArray},
                    {GL_TEXTURE_BINDING_CUBE_MAP, hCube},
                    {GL_TEXTURE_BINDING_3D, h3D}};
    for (const auto& o : ops)
        for (const int32_t hHeld : {-1, h2D, hArray, hCube, h3D})
        {
            d.SetShaderResources(0, hHeld, 0);
            o.op();
            g_GL.glActiveTexture(GL_TEXTURE0);
            for (const auto& t : aTargets)
            {
                TGLResourceInfo info;
                ASSERT_TRUE(d.GetResourceInfo(t.hHeld, info));
                GLint nBound = -1;
                g_GL.glGetIntegerv(t.eBinding, &nBound);
                EXPECT_EQ(GLuint(nBound), t.hHeld == hHeld ? info.uTexture : 0u)
                    << o.szName << " with unit 0 holding " << hHeld << ", binding " << std::hex << t.eBinding;
            }
        }
    d.SetShaderResources(0, -1, 0);
    for (const int32_t h : {h2D, hArray, hCube, h3D, hBlocks, hStaging, hTarget})
        d.DestroyResource(h);
}

// A box one deep of a plain 2D texture is its rectangle, as a 3D texture's box is: the integer
// index list of the clustered lights is written this way. Deeper boxes and other layers miss.
TEST_F(GLDevice, SubresourceBoxOfA2DTexture)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = d.CreateTexture2D(4, 3, 1, 1, 3, 0, nullptr);
    const std::array<uint32_t, 12> aZero{};
    d.UpdateImage(h, 0, 0, 0, 0, 4, 3, 16, aZero.data());
    // Two rows of three texels from a source of pitch 16 bytes, at (1, 1).
    const uint32_t aBox[2][4] = {{11, 12, 13, 0xDEAD}, {21, 22, 23, 0xDEAD}};
    while (g_GL.glGetError() != GL_NO_ERROR)
    {
    }
    d.UpdateSubresource(h, 0, 1, 1, 0, 3, 2, 1, 16, 0, aBox);
    EXPECT_EQ(g_GL.glGetError(), GLenum(GL_NO_ERROR));
    d.UpdateSubresource(h, 0, 0, 0, 1, 1, 1, 1, 16, 0, aBox);
    d.UpdateSubresource(h, 0, 0, 0, 0, 1, 1, 2, 16, 0, aBox);
    uint32_t aGot[3][4] = {};
    d.ReadImage(h, 0, 0, 0, 0, 4, 3, 16, aGot);
    const uint32_t aWant[3][4] = {{0, 0, 0, 0}, {0, 11, 12, 13}, {0, 21, 22, 23}};
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::vector<uint32_t>(aGot[r], aGot[r] + 4), std::vector<uint32_t>(aWant[r], aWant[r] + 4)) << r;
}

// A rectangle of a compressed level goes into a buffer of exactly its size.
TEST_F(GLDevice, CompressedRectangleReadsIntoAnExactBuffer)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = d.CreateTexture2D(64, 64, 1, 1, 0, 0, nullptr);
    ASSERT_GE(h, 0);
    // 16 x 16 blocks of 8 bytes, each block numbered.
    std::vector<uint8_t> aBlocks(16 * 16 * 8);
    for (size_t i = 0; i < aBlocks.size(); ++i)
        aBlocks[i] = uint8_t(i / 8 * 3 + i % 8);
    d.UpdateImage(h, 0, 0, 0, 0, 64, 64, 128, aBlocks.data());
    // The driver may re-encode blocks: the rectangle is compared with its own whole level.
    std::vector<uint8_t> aLevel(aBlocks.size());
    d.ReadImage(h, 0, 0, 0, 0, 64, 64, 128, aLevel.data());
    EXPECT_NE(std::count(aLevel.begin(), aLevel.end(), uint8_t(0)), std::ptrdiff_t(aLevel.size()))
        << "the blocks reached the texture";
    auto pRect = std::make_unique<uint8_t[]>(32); // 8 x 8 pixels: 2 x 2 blocks
    d.ReadImage(h, 0, 0, 8, 4, 8, 8, 16, pRect.get());
    for (int32_t r = 0; r < 2; ++r)
        EXPECT_EQ(std::memcmp(pRect.get() + r * 16, aLevel.data() + size_t(1 + r) * 128 + 2 * 8, 16), 0) << r;
}

TEST_F(GLDevice, ClearColorWithoutTargetZeroAndUnendedQueries)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = Target(8, 8, 3);
    d.Fill(h, 0, 0, 0, 0, 1, 1);
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(1, h, -1, 0);
    d.ClearColor(-1, 0xFFFF0000);
    EXPECT_EQ(Pixel(h, 1, 1), (std::array<uint8_t, 4>{255, 0, 0, 255}));

    TOcclusionQuery* q = d.CreateOcclusionQuery();
    EXPECT_FALSE(d.GetQueryData(q));
    d.BeginQuery(q);
    EXPECT_FALSE(d.GetQueryData(q));
    d.EndQuery(q);
    EXPECT_TRUE(d.GetQueryData(q));
    EXPECT_EQ(q->uSamples, 0u);
    d.DestroyOcclusionQuery(q);
}

// On llvmpipe (the test device) the wait before a large pass is one fence, waited on with a
// flush and deleted; what was sent before it has been drawn.
TEST_F(GLDevice, FinishingQueuedPassesWaitsOnOneFenceOnACpuRasterizer)
{
    GLRenderDevice& d = *m_pDevice;
    ASSERT_TRUE(IsCpuRasterizer(d.GetGpuName())) << d.GetGpuName();
    const int32_t h = Target(8, 8, 3);
    {
        GLCallRecorder recorder;
        d.Fill(h, 0, 0, 0.0f, 1.0f, 0.0f, 1.0f);
        recorder.Clear();
        d.FinishQueuedPasses();
        EXPECT_EQ(recorder.GetCallCount("glFenceSync"), 1);
        EXPECT_EQ(recorder.GetCallCount("glClientWaitSync"), 1);
        EXPECT_EQ(recorder.GetCallCount("glDeleteSync"), 1);
        EXPECT_EQ(recorder.GetCallCount(), 3);
    }
    EXPECT_EQ(Pixel(h, 1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

// The clear covers the viewport only; the scissor test it needs for that is off again after.
TEST_F(GLDevice, ClearRestrictedToTheViewport)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = Target(16, 8, 3);
    d.SetRenderTarget(0, h, -1, 0);
    d.ClearColor(-1, 0xFF000000);
    EXPECT_FALSE(g_GL.glIsEnabled(GL_SCISSOR_TEST));
    d.SetViewport(Rect(0, 0, 8, 8));
    d.ClearColor(-1, 0xFFFFFFFF);
    EXPECT_FALSE(g_GL.glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(Pixel(h, 7, 3)[0], 255);
    EXPECT_EQ(Pixel(h, 8, 3)[0], 0);
    // A scissor the caller turned on stays on.
    d.SetScissor(1, nullptr);
    d.SetViewport(Rect(8, 0, 16, 8));
    d.ClearColor(-1, 0xFF0000FF);
    EXPECT_TRUE(g_GL.glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(Pixel(h, 12, 3), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST_F(GLDevice, TheSameBindingGivesTheSameFramebuffer)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t a = Target(8, 8, 3), b = Target(8, 8, 3);
    auto Bound = [&] {
        d.ClearColor(-1, 0);
        GLint n = 0;
        g_GL.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &n);
        return n;
    };
    d.SetRenderTarget(0, a, -1, 0);
    const GLint nA = Bound();
    d.SetRenderTarget(0, b, -1, 0);
    const GLint nB = Bound();
    d.SetRenderTarget(0, a, -1, 0);
    EXPECT_EQ(Bound(), nA);
    EXPECT_NE(nA, nB);
    // Destroying a target drops the framebuffers that used it.
    d.DestroyResource(a);
    EXPECT_FALSE(IsFramebuffer(GLuint(nA)));
}

TEST_F(GLDevice, StateSettersReachGLOnlyOnChange)
{
    GLRenderDevice& d = *m_pDevice;
    d.SetBlendFactorPacked(0xFF000000);
    float a[4] = {};
    g_GL.glGetFloatv(GL_BLEND_COLOR, a);
    EXPECT_EQ((std::array<float, 4>{a[0], a[1], a[2], a[3]}), (std::array<float, 4>{0, 0, 0, 1}));

    // A new front reference keeps the front function and read mask given before.
    d.SetStencilState(1, cmpEqual, 3, 0x0F, 0xFF, sopKeep, sopKeep, sopReplace, sfBoth);
    d.SetStencilState(-1, -1, 9, -1, -1, -1, -1, -1, sfFront);
    // GL reports references clamped to the stencil bits of the bound framebuffer.
    d.SetRenderTarget(-1, Target(8, 8, 27, rtfDepthStencil | rtfReadable), -1, 0);
    d.ClearDepth(1.0f, 0);
    GLint nFunc = 0, nRef = 0, nMask = 0, nBackRef = 0;
    g_GL.glGetIntegerv(GL_STENCIL_FUNC, &nFunc);
    g_GL.glGetIntegerv(GL_STENCIL_REF, &nRef);
    g_GL.glGetIntegerv(GL_STENCIL_VALUE_MASK, &nMask);
    g_GL.glGetIntegerv(GL_STENCIL_BACK_REF, &nBackRef);
    EXPECT_EQ(nFunc, GL_EQUAL);
    EXPECT_EQ(nRef, 9);
    EXPECT_EQ(nMask, 0x0F);
    EXPECT_EQ(nBackRef, 3);

    // Depth bias: negated, scaled by the depth target's precision.
    const int32_t hDepth16 = Target(8, 8, 25, rtfDepthStencil | rtfReadable);
    d.SetRenderTarget(-1, hDepth16, -1, 0);
    d.SetDepthBias(1.0f, 2.0f);
    float fUnits = 0, fFactor = 0;
    g_GL.glGetFloatv(GL_POLYGON_OFFSET_UNITS, &fUnits);
    g_GL.glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &fFactor);
    EXPECT_EQ(fUnits, -65536.0f);
    EXPECT_EQ(fFactor, -2.0f);
    EXPECT_TRUE(g_GL.glIsEnabled(GL_POLYGON_OFFSET_FILL));
    d.SetDepthBias(fKeep, fKeep);
    g_GL.glGetFloatv(GL_POLYGON_OFFSET_UNITS, &fUnits);
    EXPECT_EQ(fUnits, -65536.0f);
    d.SetRenderTarget(-1, Target(8, 8, 27, rtfDepthStencil | rtfReadable), -1, 0);
    g_GL.glGetFloatv(GL_POLYGON_OFFSET_UNITS, &fUnits);
    EXPECT_EQ(fUnits, -16777216.0f);

    d.SetCullMode(cullFront);
    GLint nCull = 0;
    g_GL.glGetIntegerv(GL_CULL_FACE_MODE, &nCull);
    EXPECT_EQ(nCull, GL_FRONT);
    EXPECT_TRUE(g_GL.glIsEnabled(GL_CULL_FACE));
    d.SetCullMode(-1);
    EXPECT_TRUE(g_GL.glIsEnabled(GL_CULL_FACE));
    d.SetCullMode(cullNone);
    EXPECT_FALSE(g_GL.glIsEnabled(GL_CULL_FACE));
}

// Two uploads in one frame take consecutive elements; the next frame's first one fences.
TEST_F(GLDevice, ConstantBufferRing)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = d.CreateConstantBuffer(20, 8);
    TGLResourceInfo info;
    ASSERT_TRUE(d.GetResourceInfo(h, info));
    GLint nAlign = 0;
    g_GL.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &nAlign);
    const int32_t nElement = (20 + nAlign - 1) / nAlign * nAlign;
    EXPECT_EQ(info.nBufferSize, nElement * 8);
    const float aData[5] = {1, 2, 3, 4, 5};
    d.UploadConstantBuffer(h, 20, aData);
    d.UploadConstantBuffer(h, 20, aData);
    d.GetResourceInfo(h, info);
    EXPECT_EQ(info.nOffset, nElement);
    EXPECT_EQ(info.nFencesPlaced, 0);
    d.Present(false);
    d.UploadConstantBuffer(h, 20, aData);
    d.GetResourceInfo(h, info);
    EXPECT_EQ(info.nOffset, 2 * nElement);
    EXPECT_EQ(info.nFencesPlaced, 1);
    // The data is where the next draw reads it.
    d.SetConstantBuffers(3, h, ssPixel);
    float aRead[5] = {};
    g_GL.glBindBuffer(GL_UNIFORM_BUFFER, info.uBuffer);
    Finish();
    // The buffer stays mapped for writing: read it through a copy.
    Query<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData")(GL_UNIFORM_BUFFER, info.nOffset, 20, aRead);
    EXPECT_EQ(std::memcmp(aRead, aData, 20), 0);
}

TEST_F(GLDevice, PresentShowsTheBackBufferFlippedAndSkipsAResize)
{
    GLRenderDevice& d = *m_pDevice;
    const int32_t hBack = d.GetBackbuffer();
    d.SetRenderTarget(0, hBack, -1, 0);
    d.ClearColor(-1, 0xFF0000FF);
    d.SetViewport(Rect(0, 0, nSurfaceWidth, 10));
    d.ClearColor(-1, 0xFFFF0000); // the first ten rows
    const int32_t nFrames = d.GetFrameCount();
    d.Present(false);
    EXPECT_EQ(d.GetFrameCount(), nFrames + 1);
    EXPECT_EQ(m_pResizable->m_nSwaps, 1);
    // The window's framebuffer holds the back buffer upside down: its last rows are the first.
    g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    uint8_t aTop[4] = {}, aBottom[4] = {};
    g_GL.glReadPixels(5, nSurfaceHeight - 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, aTop);
    g_GL.glReadPixels(5, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, aBottom);
    EXPECT_EQ(aTop[2], 255);
    EXPECT_EQ(aBottom[0], 255);
    EXPECT_EQ(Pixel(hBack, 5, 0)[2], 255);

    // A resize: the present remakes the back buffer and shows nothing.
    m_pResizable->m_nWidth = 200;
    m_pResizable->m_nHeight = 100;
    d.Present(false);
    EXPECT_EQ(d.GetFrameCount(), nFrames + 1);
    EXPECT_EQ(m_pResizable->m_nSwaps, 1);
    int32_t w = 0, h = 0;
    d.GetBackbufferSize(w, h);
    EXPECT_EQ(Tamb::Point(w, h), Tamb::Point(200, 100));
    EXPECT_EQ(d.GetRenderTarget(0), hBack); // bound again where it was
    d.Present(false);
    EXPECT_EQ(d.GetFrameCount(), nFrames + 2);
    // A width of 0 stands for 1024 x 768.
    m_pResizable->m_nWidth = 0;
    m_pResizable->m_nHeight = 0;
    EXPECT_TRUE(d.UpdateBackbufferSize());
    d.GetBackbufferSize(w, h);
    EXPECT_EQ(Tamb::Point(w, h), Tamb::Point(1024, 768));
    EXPECT_FALSE(d.UpdateBackbufferSize());
}

// A frame that only cleared the whole back buffer shows its colour without a copy (and the clear
// itself waits for the buffer's next use); every other write into the buffer (a partial clear, a
// fill, a blit, a draw, a clear at another slot) brings the copy back, which shows the buffer
// upside down. Either way the window shows what the buffer holds, and the buffer holds it.
TEST_F(GLDevice, PresentShowsWhatTheBackBufferHolds)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    const int32_t hBack = d.GetBackbuffer();
    const int32_t hOther = Target(nSurfaceWidth, nSurfaceHeight, 3);
    const int32_t hGreen = Target(nSurfaceWidth, nSurfaceHeight, 3);
    d.Fill(hGreen, 0, 0, 0, 1, 0, 1);
    const float aRed[4] = {1, 0, 0, 1};
    using Px = std::array<uint8_t, 4>; // BGRA
    // What the window shows at its top and bottom rows.
    auto shown = [&] {
        g_GL.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        std::array<Px, 2> a{};
        g_GL.glReadPixels(5, nSurfaceHeight - 1, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, a[0].data());
        g_GL.glReadPixels(5, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, a[1].data());
        return a;
    };
    const Px blue{255, 0, 0, 255}, green{0, 255, 0, 255}, red{0, 0, 255, 255}, grey{64, 64, 64, 255};
    struct Case
    {
        const char* szName;
        std::function<void()> write; // after the back buffer was cleared blue at slot 0
        Px top, bottom;
        bool bCopied;
    };
    // Ten rows at the top of the picture.
    auto topRows = [&] { d.SetViewport(Rect(0, 0, nSurfaceWidth, 10)); };
    const Case aCases[] = {
        {"clear only", [] {}, blue, blue, false},
        {"cleared again", [&] { d.ClearColor(0, 0xFF404040); }, grey, grey, false},
        {"another target cleared", [&] {
             d.SetRenderTarget(0, hOther, -1, 0);
             d.ClearColor(-1, 0xFF00FF00);
         }, blue, blue, false},
        {"another target drawn", [&] {
             d.SetRenderTarget(0, hOther, -1, 0);
             DrawQuad(aRed, true);
         }, blue, blue, false},
        {"cleared again beside another target", [&] {
             d.SetRenderTarget(1, hOther, -1, 0);
             d.ClearColor(-1, 0xFF404040);
             d.SetRenderTarget(1, -1, -1, 0);
         }, grey, grey, false},
        {"partial clear", [&] {
             topRows();
             d.ClearColor(-1, 0xFF00FF00);
         }, green, blue, true},
        {"fill", [&] { d.Fill(hBack, 0, 0, 0, 1, 0, 1); }, green, green, true},
        {"draw (after a fill that left the buffer green)", [&] {
             topRows();
             DrawQuad(aRed, true);
         }, red, blue, true},
        {"blit", [&] { d.Blit(hBack, 0, 0, 0, 0, nSurfaceWidth, 10, hGreen, 0, 0, 0, 0, nSurfaceWidth, 10, sfiPoint); },
         green, blue, true},
        // GL clears the corner all targets share.
        {"cleared at slot 1 beside a smaller target", [&] {
             const int32_t hSmall = Target(8, 8, 3);
             d.SetRenderTarget(0, hSmall, -1, 0);
             d.SetRenderTarget(1, hBack, -1, 0);
             d.SetViewport(Rect(0, 0, 8, 8));
             d.ClearColor(-1, 0xFF00FF00);
             d.SetRenderTarget(1, -1, -1, 0);
             d.SetRenderTarget(0, hBack, -1, 0);
             d.DestroyResource(hSmall);
         }, green, blue, true},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szName);
        d.SetRenderTarget(0, hBack, -1, 0);
        d.SetViewport(Rect(0, 0, nSurfaceWidth, nSurfaceHeight));
        d.ClearColor(-1, 0xFF0000FF);
        c.write();
        for (int nFrame = 0; nFrame < 2; ++nFrame) // the next frame shows the same
        {
            int64_t nCopies = 0;
            {
                GLCallRecorder recorder;
                d.Present(false);
                nCopies = recorder.GetCallCount("glBlitFramebuffer");
            }
            EXPECT_EQ(nCopies, c.bCopied ? 1 : 0) << "frame " << nFrame;
            const auto a = shown();
            EXPECT_EQ(a[0], c.top) << "frame " << nFrame;
            EXPECT_EQ(a[1], c.bottom) << "frame " << nFrame;
        }
        EXPECT_EQ(Pixel(hBack, 5, 0), c.top);
        EXPECT_EQ(Pixel(hBack, 5, nSurfaceHeight - 1), c.bottom);
    }
}

TEST_F(GLDevice, BlendWordsAndTheirApplication)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = Target(16, 16, 3);
    d.SetRenderTarget(0, h, -1, 0);
    const float aRed[4] = {0.5f, 0.0f, 0.0f, 1.0f};
    d.ClearColor(-1, 0xFF004000);
    DrawQuad(aRed, true);
    // Additive on every target: the clear colour shows through.
    d.SetBlendState(-1, 1, bfOne, bfOne, bopAdd, bchColorAndAlpha);
    d.ClearColor(-1, 0xFF004000);
    DrawQuad(aRed, false);
    EXPECT_NEAR(Pixel(h, 8, 8)[2], 128, 2);
    EXPECT_EQ(Pixel(h, 8, 8)[1], 0x40);
    // Targets 1 and 2 stop blending: the words differ, target 0 still blends.
    d.SetBlendState(1, 0, -1, -1, -1, bchColorAndAlpha);
    d.SetBlendState(2, 0, -1, -1, -1, bchColorAndAlpha);
    d.ClearColor(-1, 0xFF004000);
    DrawQuad(aRed, false);
    EXPECT_EQ(Pixel(h, 8, 8)[1], 0x40);
    // Target 0 stops too: the words are equal again and only target 0 changed.
    d.SetBlendState(0, 0, -1, -1, -1, bchColorAndAlpha);
    d.ClearColor(-1, 0xFF004000);
    DrawQuad(aRed, false);
    EXPECT_EQ(Pixel(h, 8, 8)[1], 0);
    EXPECT_NEAR(Pixel(h, 8, 8)[2], 128, 2);
    EXPECT_FALSE(IsEnabledIndexed(GL_BLEND, 0));
}

TEST_F(GLDevice, DisabledDrawCallsReachNoGL)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = Target(8, 8, 3);
    d.SetRenderTarget(0, h, -1, 0);
    d.ClearColor(-1, 0xFF000000);
    const float aWhite[4] = {1, 1, 1, 1};
    Kesh::Vars::vell_DisableDrawCalls.m_nValue = 1;
    DrawQuad(aWhite, true); // loads and binds outside the recorded window
    {
        GLCallRecorder recorder;
        recorder.KeepTrace(true);
        d.Draw(primTriangleStrip, 4, 0);
        d.DrawIndexed(primTriangleList, 6, 0, 0, 1, true);
        const uint32_t x = 1, y = 1, z = 1;
        d.Dispatch(x, y, z);
        EXPECT_EQ(recorder.GetCallCount(), 0) << ::testing::PrintToString(recorder.GetTrace());
    }
    Kesh::Vars::vell_DisableDrawCalls.m_nValue = 0;
    EXPECT_EQ(Pixel(h, 4, 4)[0], 0);
    DrawQuad(aWhite, false);
    EXPECT_EQ(Pixel(h, 4, 4)[0], 255);
}

// The recorder passes every call on to the driver and names it; gone, it leaves the table as it
// found it.
TEST_F(GLDevice, RecorderNamesDriverCallsAndRestoresTheTable)
{
    const GLFunctions before = g_GL;
    const int32_t h = Target(8, 8, 3);
    {
        GLCallRecorder recorder;
        EXPECT_NE(g_GL.glClear, before.glClear);
        EXPECT_EQ(recorder.GetDriver().glClear, before.glClear);
        EXPECT_EQ(g_GL.glPushDebugGroup == nullptr, before.glPushDebugGroup == nullptr);
        recorder.KeepTrace(true);
        m_pDevice->Fill(h, 0, 0, 0.0f, 1.0f, 0.0f, 1.0f);
        EXPECT_GT(recorder.GetCallCount(), 0);
        const std::vector<std::string> aTrace = recorder.GetTrace();
        EXPECT_EQ(int64_t(aTrace.size()), recorder.GetCallCount());
        EXPECT_EQ(recorder.GetCallCount("glClearBufferfv"),
                  std::count(aTrace.begin(), aTrace.end(), std::string("glClearBufferfv")));
        EXPECT_GE(recorder.GetCallCount("glClearBufferfv") + recorder.GetCallCount("glClear"), 1);
        EXPECT_EQ(recorder.GetCallCount("noSuchCall"), 0);
        recorder.Clear();
        EXPECT_EQ(recorder.GetCallCount(), 0);
        EXPECT_EQ(Pixel(h, 1, 1), (std::array<uint8_t, 4>{0, 255, 0, 255})); // reached the driver
        EXPECT_GT(recorder.GetCallCount("glGetTexImage") + recorder.GetCallCount("glReadPixels"), 0);
    }
    EXPECT_EQ(std::memcmp(&g_GL, &before, sizeof(GLFunctions)), 0);
}

// A setter given the value it last sent reaches GL through no call; another value does.
// An integer texture under a linear filter is incomplete and reads as zero in the shader: such
// textures keep the nearest filter whatever the slot asks for.
TEST_F(GLDevice, IntegerTexturesKeepTheNearestFilter)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    d.SetRenderTarget(0, Target(16, 16, 3), -1, 0);
    const float aWhite[4] = {1, 1, 1, 1};
    DrawQuad(aWhite, true);
    struct Case
    {
        int32_t nFormat;
        GLint eMin, eMag;
    } const aCases[] = {{3, GL_LINEAR, GL_LINEAR}, {48, GL_NEAREST, GL_NEAREST}, {44, GL_NEAREST, GL_NEAREST}};
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.nFormat);
        const int32_t h = d.CreateTexture2D(4, 4, 1, 1, c.nFormat, 0, nullptr);
        ASSERT_GE(h, 0);
        d.SetShaderResources(3, h, ssPixel);
        d.SetSamplerFilter(3, 1);
        d.Draw(primTriangleStrip, 4, 0);
        TGLResourceInfo info;
        ASSERT_TRUE(d.GetResourceInfo(h, info));
        GLint eMin = -1, eMag = -1;
        g_GL.glBindTexture(GL_TEXTURE_2D, info.uTexture);
        g_GL.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &eMin);
        g_GL.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &eMag);
        g_GL.glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(eMin, c.eMin);
        EXPECT_EQ(eMag, c.eMag);
        d.SetShaderResources(3, -1, ssPixel);
        d.DestroyResource(h);
    }
}

TEST_F(GLDevice, SettersCallGLOnlyOnChange)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    d.SetRenderTarget(0, Target(16, 16, 3), -1, 0);
    d.SetRenderTarget(-1, Target(16, 16, 27, rtfDepthStencil | rtfReadable), -1, 0);
    const float aWhite[4] = {1, 1, 1, 1};
    DrawQuad(aWhite, true);
    struct Case
    {
        const char* szWhat;
        std::function<void(int32_t)> set;
    } const aCases[] = {
        {"blend factor", [&](int32_t v) { d.SetBlendFactorPacked(0xFF000000u + uint32_t(v)); }},
        {"blend state", [&](int32_t v) { d.SetBlendState(1, 1, bfOne, v ? bfOne : bfZero, bopAdd, bchColor); }},
        {"depth state", [&](int32_t v) { d.SetDepthState(1, v ? cmpGreater : cmpGreaterEqual, 1); }},
        {"stencil reference", [&](int32_t v) { d.SetStencilState(1, cmpEqual, 3 + v, 0xFF, 0xFF, 0, 0, 0, sfBoth); }},
        {"cull mode", [&](int32_t v) { d.SetCullMode(v ? cullFront : cullBack); }},
        {"colour mask", [&](int32_t v) { d.SetColorWriteMask(0, v ? 0x7 : 0xF); }},
        {"scissor", [&](int32_t v) {
             const Tamb::Box box = Rect(0, 0, 8 + v, 8);
             d.SetScissor(1, &box);
         }},
        {"viewport", [&](int32_t v) { d.SetViewport(Rect(0, 0, 16 - v, 16)); }},
        {"depth bias", [&](int32_t v) { d.SetDepthBias(float(v), 1.0f); }},
        {"depth range", [&](int32_t v) { d.SetDepthRange(0.0f, 1.0f - 0.5f * float(v)); }},
    };
    GLCallRecorder recorder;
    recorder.KeepTrace(true);
    auto CallsOf = [&](const std::function<void()>& f) {
        recorder.Clear();
        f();
        d.Draw(primTriangleStrip, 4, 0);
        return recorder.GetTrace();
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        CallsOf([&] { c.set(0); });
        const std::vector<std::string> aDrawOnly = CallsOf([] {});
        EXPECT_EQ(CallsOf([&] { c.set(0); }), aDrawOnly);
        EXPECT_GT(CallsOf([&] { c.set(1); }).size(), aDrawOnly.size());
    }
}

TEST_F(GLDevice, IndexedDrawsReadFromTheFirstIndexInBytes)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    const int32_t h = Target(8, 8, 3);
    d.SetRenderTarget(0, h, -1, 0);
    d.ClearColor(-1, 0xFF000000);
    const float aWhite[4] = {1, 1, 1, 1};
    DrawQuad(aWhite, true); // sets up the effect, texture and vertices
    d.ClearColor(-1, 0xFF000000);
    // Ten indices of nothing, then the quad: 32-bit indices start 40 bytes in.
    uint32_t aIndices[16] = {};
    const uint32_t aQuad[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(aIndices + 10, aQuad, sizeof(aQuad));
    const int32_t hIndices = d.CreateIndexBuffer(sizeof(aIndices), 0);
    d.WriteBuffer(hIndices, 0, 0, 0, aIndices);
    d.SetIndexBuffer(hIndices, 2);
    d.DrawIndexed(primTriangleList, 6, 10, 0, 1, true);
    EXPECT_EQ(Pixel(h, 4, 4)[0], 255);
}

TEST_F(GLDevice, BlitScalesThroughTheBlitEffect)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    const int32_t hSource = Target(4, 4, 15);
    const int32_t hDest = Target(8, 8, 3);
    d.Fill(hSource, 0, 0, 1.0f, 0.5f, 0.0f, 1.0f);
    d.Fill(hDest, 0, 0, 0, 0, 0, 0);
    d.SetViewport(Rect(0, 0, 2, 2));
    d.Blit(hDest, 0, 0, 0, 0, 8, 4, hSource, 0, 0, 0, 0, 4, 4, sfiLinear);
    const auto p = Pixel(hDest, 6, 2);
    EXPECT_EQ(p[2], 255);
    EXPECT_NEAR(p[1], 128, 2);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(Pixel(hDest, 6, 5)[2], 0); // below the destination rectangle
    Tamb::Box viewport;
    d.GetViewport(viewport);
    EXPECT_EQ(viewport, Rect(0, 0, 2, 2));

    // Same size and format: a plain copy.
    const int32_t hCopy = Target(8, 8, 3);
    d.Blit(hCopy, 0, 0, 0, 0, 0, 0, hDest, 0, 0, 0, 0, 0, 0, sfiPoint);
    EXPECT_EQ(Pixel(hCopy, 6, 2), p);
    // Into a staging texture.
    const int32_t hStaging = d.CreateTexture2D(8, 8, 1, 1, 3, tfStaging, nullptr);
    d.Blit(hStaging, 0, 0, 0, 0, 0, 0, hDest, 0, 0, 0, 0, 0, 0, sfiPoint);
    uint8_t aPixel[4] = {};
    d.ReadImage(hStaging, 0, 0, 6, 2, 1, 1, 4, aPixel);
    EXPECT_EQ((std::array<uint8_t, 4>{aPixel[0], aPixel[1], aPixel[2], aPixel[3]}), p);
}

TEST_F(GLDevice, MultisampledTargetsResolve)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    ASSERT_TRUE(d.IsMultisampleModeSupported(3));
    const int32_t hColor = Target(16, 16, 3, rtfReadable, 3);
    const int32_t hDepth = Target(16, 16, 27, rtfReadable | rtfDepthStencil, 3);
    ASSERT_GE(hColor, 0);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.ClearColor(-1, 0xFF00FF00);
    d.ClearDepth(0.75f, 0);
    const int32_t hColorOut = Target(16, 16, 3);
    const int32_t hDepthOut = Target(16, 16, 27, rtfReadable | rtfDepthStencil);
    d.SetRenderTarget(0, d.GetBackbuffer(), -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.ResolveRenderTarget(hColorOut, hColor);
    d.ResolveRenderTarget(hDepthOut, hDepth);
    EXPECT_EQ(Pixel(hColorOut, 3, 3), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    uint32_t uDepth = 0;
    d.ReadImage(hDepthOut, 0, 0, 3, 3, 1, 1, 4, &uDepth);
    EXPECT_NEAR(double(uDepth >> 8) / 16777215.0, 0.75, 1e-4);
}

// A unit given no texture samples GL's empty binding, black, also after a blit or a depth resolve
// borrowed unit 0 for their source: the source must not stay bound where the unit's record says
// nothing is (draws would show an earlier target).
TEST_F(GLDevice, AUnitGivenNoTextureSamplesBlack)
{
    UseBuiltShaderCache();
    GLRenderDevice& d = *m_pDevice;
    const int32_t hTarget = Target(16, 16, 3), hSource = Target(16, 16, 3), hCopy = Target(8, 8, 3);
    const int32_t hDepth = Target(16, 16, 27, rtfReadable | rtfDepthStencil, 3);
    const int32_t hDepthOut = Target(16, 16, 27, rtfReadable | rtfDepthStencil);
    ASSERT_TRUE(hTarget >= 0 && hSource >= 0 && hCopy >= 0 && hDepth >= 0 && hDepthOut >= 0);
    d.Fill(hSource, 0, 0, 0.0f, 1.0f, 0.0f, 1.0f);
    const struct
    {
        const char* szName;
        std::function<void()> op;
    } before[] = {
        {"nothing", [] {}},
        {"a scaling blit", [&] { d.Blit(hCopy, 0, 0, 0, 0, 8, 8, hSource, 0, 0, 0, 0, 16, 16, sfiLinear); }},
        {"a depth resolve", [&] { d.ResolveRenderTarget(hDepthOut, hDepth); }},
        {"the source bound and unbound", [&] {
             d.SetShaderResources(0, hSource, 0);
             d.SetShaderResources(0, -1, 0);
         }},
    };
    const float aWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (const auto& b : before)
    {
        d.SetShaderResources(0, -1, 0);
        b.op();
        d.SetRenderTarget(0, hTarget, -1, 0);
        d.SetRenderTarget(-1, -1, -1, 0);
        d.ClearColor(-1, 0xFF0000FF);
        DrawQuad(aWhite, true, -1);
        EXPECT_EQ(Pixel(hTarget, 8, 8), (std::array<uint8_t, 4>{0, 0, 0, 255})) << "after " << b.szName;
        // The same draw over a texture shows it: the quad covers the pixel.
        DrawQuad(aWhite, true, hSource);
        EXPECT_EQ(Pixel(hTarget, 8, 8), (std::array<uint8_t, 4>{0, 255, 0, 255})) << "after " << b.szName;
        d.SetRenderTarget(0, d.GetBackbuffer(), -1, 0);
    }
    for (const int32_t h : {hTarget, hSource, hCopy, hDepth, hDepthOut})
        d.DestroyResource(h);
}

TEST_F(GLDevice, HandlesAndSlotsOutOfRange)
{
    const device_contract::Resources r = device_contract::MakeResources(*m_pDevice);
    for (int32_t hBad : {-2, r.hFreed, INT32_MAX, INT32_MIN})
    {
        m_pDevice->SetShaderResources(3, r.hTexture, ssPixel);
        m_pDevice->SetShaderResources(3, hBad, ssPixel);
        device_contract::ExpectBadHandleIsNone(*m_pDevice, r, hBad);
    }
    for (int32_t nSlot : {16, 17, -2, INT32_MAX, INT32_MIN})
        device_contract::ExpectBadSlotIsIgnored(*m_pDevice, r, nSlot);
}

// The golden scenes at the surface's size.
TEST_F(GLDevice, GoldenDepthTestedMeshes)
{
    UseBuiltShaderCache();
    gl_scenes::GoldenScenes scenes;
    ASSERT_TRUE(scenes.Prepare(*m_pDevice, *m_pCache));
    const int32_t hColor = Target(nSurfaceWidth, nSurfaceHeight, 3);
    m_pDevice->SetRenderTarget(0, hColor, -1, 0);
    m_pDevice->SetRenderTarget(-1, Target(nSurfaceWidth, nSurfaceHeight, 27, rtfDepthStencil | rtfReadable), -1, 0);
    scenes.DrawDepthTestedMeshes(nSurfaceWidth, nSurfaceHeight);
    const std::vector<uint8_t> aImage = Image(hColor, nSurfaceWidth, nSurfaceHeight);
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("gl_depth_tested_meshes", nSurfaceWidth, nSurfaceHeight, aImage.data()));
}

// The three targets stacked top to bottom.
TEST_F(GLDevice, GoldenBlendingOnThreeTargets)
{
    UseBuiltShaderCache();
    gl_scenes::GoldenScenes scenes;
    ASSERT_TRUE(scenes.Prepare(*m_pDevice, *m_pCache));
    constexpr int32_t nBand = nSurfaceHeight / 3;
    const int32_t ahTargets[3] = {Target(nSurfaceWidth, nBand, 3), Target(nSurfaceWidth, nBand, 3),
                                  Target(nSurfaceWidth, nBand, 3)};
    scenes.DrawBlendingOnThreeTargets(ahTargets);
    std::vector<uint8_t> aImage;
    for (int32_t h : ahTargets)
    {
        const std::vector<uint8_t> a = Image(h, nSurfaceWidth, nBand);
        aImage.insert(aImage.end(), a.begin(), a.end());
    }
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("gl_blending_on_three_targets", nSurfaceWidth, nSurfaceHeight,
                                              aImage.data()));
}

// The golden mesh scene drawn into the back buffer and written by the screenshot writer: the PNG
// decodes to the golden picture, the JPEG to one close to the back buffer, both top row first.
TEST_F(GLDevice, ScreenshotsOfTheGoldenScene)
{
    UseBuiltShaderCache();
    gl_scenes::GoldenScenes scenes;
    ASSERT_TRUE(scenes.Prepare(*m_pDevice, *m_pCache));
    const int32_t hBack = m_pDevice->GetBackbuffer();
    m_pDevice->SetRenderTarget(0, hBack, -1, 0);
    m_pDevice->SetRenderTarget(-1, Target(nSurfaceWidth, nSurfaceHeight, 27, rtfDepthStencil | rtfReadable), -1, 0);
    scenes.DrawDepthTestedMeshes(nSurfaceWidth, nSurfaceHeight);
    const std::vector<uint8_t> aBack = Image(hBack, nSurfaceWidth, nSurfaceHeight);
    DoWriteScreenshot("golden_shot.png", 0, 0, nullptr, 90, false);
    DoWriteScreenshot("golden_shot.jpg", 0, 0, nullptr, 95, false);
    const std::string sRoot = std::string(KESH_BINARY_DIR) + "/shader_tests/";
    auto read = [&](const char* szName) {
        std::ifstream f(sRoot + szName, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    };

    const std::vector<uint8_t> aPng = read("golden_shot.png");
    ImageInfo png;
    GetImageInfo(png, aPng.data(), aPng.size(), true);
    ASSERT_EQ(png.m_nWidth, nSurfaceWidth);
    ASSERT_EQ(png.m_nHeight, nSurfaceHeight);
    ASSERT_EQ(png.m_nFormat, 3);
    std::vector<uint8_t> aShot(size_t(nSurfaceWidth) * nSurfaceHeight * 4);
    for (int32_t y = 0; y < nSurfaceHeight; ++y)
        std::memcpy(aShot.data() + size_t(y) * nSurfaceWidth * 4, png.GetLevel(0).m_pData + int64_t(y) * png.GetLevel(0).m_nPitch,
                    size_t(nSurfaceWidth) * 4);
    // The file is opaque; the golden picture keeps the target's alpha.
    for (size_t k = 3; k < aShot.size(); k += 4)
        aShot[k] = aBack[k];
    EXPECT_TRUE(kesh_test::MatchesGoldenImage("gl_depth_tested_meshes", nSurfaceWidth, nSurfaceHeight, aShot.data()));

    const std::vector<uint8_t> aJpeg = read("golden_shot.jpg");
    int32_t w = 0, h = 0, n = 0;
    ASSERT_TRUE(Jpeg::ReadInfo(aJpeg.data(), aJpeg.size(), w, h, n));
    ASSERT_EQ(w, nSurfaceWidth);
    ASSERT_EQ(h, nSurfaceHeight);
    std::vector<uint8_t> aDecoded(size_t(w) * size_t(h) * 4);
    ASSERT_TRUE(Jpeg::Decode(aJpeg.data(), aJpeg.size(), w, h, n, aDecoded.data(), w * 4));
    double fError = 0.0;
    for (size_t i = 0; i < aDecoded.size(); ++i)
        if (i % 4 != 3)
            fError += std::abs(double(aDecoded[i]) - double(aBack[i]));
    EXPECT_LT(fError / (double(w) * h * 3), 2.0);
}

// The frame-rate counter and its bar drawn over a grey back buffer in corners of a 320 x 240
// client area, through the built effects.
TEST_F(GLDevice, GoldenFrameRateOverlay)
{
    UseBuiltShaderCache();
    kesh_test::FakeWindowSystem ws;
    ws.client = Plat::Rect{0, 0, nSurfaceWidth, nSurfaceHeight};
    Plat::SetWindowSystem(&ws);
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine* pSaved = g_pEngine;
    g_pEngine = new (mem) Engine;
    g_pEngine->m_pShaderCache = m_pCache;
    const struct
    {
        const char* szGolden;
        int32_t nPos, nMode, nMean, nCpu, nGpu;
    } cases[] = {
        {"gl_fps_overlay_999", 1, 1, 0, 500, 500},              // top right; no window closed yet; equal times
        {"gl_fps_overlay_0167", 3, 2, 1670, 800, 0},            // bottom right, the bar below the edge
        {"gl_fps_overlay_red_30", 0, 1, 3334 * 2 + 100, 400, 800}, // top left: cells 3 and 4 only
    };
    const int32_t hBack = m_pDevice->GetBackbuffer();
    for (const auto& c : cases)
    {
        Kesh::Vars::vell_FpsCounterPos.Set(c.nPos);
        Kesh::Vars::vell_FpsCounter.Set(c.nMode);
        Kesh::Vars::vell_RenderStatsFrameTimeCPU.Set(c.nCpu);
        Kesh::Vars::vell_RenderStatsFrameTimeGPU.Set(c.nGpu);
        m_pDevice->SetRenderTarget(0, hBack, -1, 0);
        m_pDevice->SetRenderTarget(-1, -1, -1, 0);
        m_pDevice->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nSurfaceWidth, nSurfaceHeight)));
        m_pDevice->ClearColor(-1, 0xFF606060);
        DrawFrameRateOverlayFor(c.nMean);
        const std::vector<uint8_t> aImage = Image(hBack, nSurfaceWidth, nSurfaceHeight);
        EXPECT_TRUE(kesh_test::MatchesGoldenImage(c.szGolden, nSurfaceWidth, nSurfaceHeight, aImage.data()))
            << c.szGolden;
    }
    ReleaseFrameRateOverlay();
    Kesh::Vars::vell_FpsCounter.Set(0);
    Kesh::Vars::vell_FpsCounterPos.Set(1);
    Kesh::Vars::vell_RenderStatsFrameTimeCPU.Set(0);
    Kesh::Vars::vell_RenderStatsFrameTimeGPU.Set(0);
    // The engine's shutdown would take the device with it: it only borrowed the test's.
    g_pEngine->m_pShaderCache = nullptr;
    g_pRenderDevice = nullptr;
    g_pEngine->~Engine();
    g_pEngine = pSaved;
    g_pRenderDevice = m_pDevice;
    Plat::SetWindowSystem(nullptr);
}

} // namespace
