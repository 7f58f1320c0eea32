/*
 * Checks how the OpenGL entry points are loaded and how driver strings are classified. The loader
 * takes a lookup function, so most of its rules run against a fake driver whose gaps are listed in
 * g_Missing, without a GL context. One test repeats the load with the real EGL lookup and needs a
 * context first. The vendor and renderer checks are plain tables of strings and expected answers,
 * with null among the inputs.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "Vell/device/reGLFunctions.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

// A driver that has every entry point except those in the set; a function's address is its
// name's, so that tests can tell which name was found.
std::set<std::string> g_Missing;
void* FakeLookup(const char* szName)
{
    // The returned addresses stay valid because set nodes do not move and the set is static.
    // Asking twice for a name gives the same address. The pointers are text to compare and must
    // not be called.
    static std::set<std::string> s_Names;
    return g_Missing.count(szName) ? nullptr : const_cast<char*>(s_Names.insert(szName).first->c_str());
}

TEST(GLFunctions, RequiredEntriesMustBeThereOptionalOnesMayNot)
{
    GLFunctions gl;
    std::string sMissing;
    g_Missing = {"glBufferStorage", "glPushDebugGroup", "glBlitFramebuffer"};
    EXPECT_TRUE(LoadGLFunctions(gl, FakeLookup, &sMissing));
    EXPECT_EQ(gl.glBufferStorage, nullptr);
    EXPECT_EQ(gl.glPushDebugGroup, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(gl.glBlitFramebuffer), "glBlitFramebufferEXT");
    EXPECT_STREQ(reinterpret_cast<const char*>(gl.glUseProgram), "glUseProgram");

    // Both spellings of the divisor entry are withheld; with one left, the loader could fall back
    // to it as it did for glBlitFramebuffer.
    g_Missing = {"glUseProgram", "glFenceSync", "glVertexAttribDivisor", "glVertexAttribDivisorARB"};
    EXPECT_FALSE(LoadGLFunctions(gl, FakeLookup, &sMissing));
    EXPECT_EQ(sMissing, "glVertexAttribDivisor"); // the first one missing, in table order
    // The first load had filled this pointer, so a failed load overwrites old entries with null
    // and still fills in those it finds.
    EXPECT_EQ(gl.glUseProgram, nullptr);
    EXPECT_NE(gl.glCreateProgram, nullptr);
    g_Missing.clear();
}

TEST(GLFunctions, MesaHasEveryRequiredEntryPoint)
{
    ASSERT_TRUE(shader_test::EnsureGLContext());
    GLFunctions gl;
    std::string sMissing;
    EXPECT_TRUE(LoadGLFunctions(gl, Plat::GetEglProcAddress, &sMissing)) << sMissing;
    EXPECT_NE(gl.glBufferStorage, nullptr);
    const std::string sVersion = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION));
    EXPECT_NE(sVersion.find("4.5"), std::string::npos) << sVersion;
}

TEST(GLFunctions, VendorsByTheirNames)
{
    struct
    {
        const char* sz;
        int32_t nVendor;
    } const aCases[] = {
        {"ATI Technologies Inc.", glvATI}, {"NVIDIA Corporation", glvNVIDIA}, {"Intel", glvIntel},
        {"Apple Inc.", glvApple},          {"Imagination Technologies", glvImagination},
        {"Mesa/X.org", glvOther},          {"ATI NVIDIA", glvATI}, // the first name of the list wins
        {nullptr, glvOther},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(DetectGLVendor(c.sz), c.nVendor) << (c.sz ? c.sz : "null");
}

TEST(GLFunctions, CpuRasterizersByTheirRendererNames)
{
    // The word LLVM alone does not mark a CPU rasterizer: the radeonsi string contains it and is a
    // GPU.
    struct
    {
        const char* sz;
        bool bCpu;
    } const aCases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : aCases)
        EXPECT_EQ(IsCpuRasterizer(c.sz), c.bCpu) << (c.sz ? c.sz : "null");
}

} // namespace
