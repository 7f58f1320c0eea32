/*
 * Forwards each set-up step to the GLTestDevice member and turns its bool and error text into a
 * gtest result, so a failed ASSERT_TRUE prints the reason.
 */
#include "glTestFixture.h"

#include "testPaths.h"

namespace gl_test {
namespace {

::testing::AssertionResult StepResult(bool bDone, const std::string& sError)
{
    // The shift binds tighter than the conditional, so the text is streamed into the failure only.
    return bDone ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << sError;
}

} // namespace

::testing::AssertionResult GLFixture::OpenSurface(int32_t nWidth, int32_t nHeight)
{
    std::string sError;
    // sError goes in by reference, so StepResult sees the text whichever argument is evaluated
    // first.
    return StepResult(m_GL.OpenSurface(nWidth, nHeight, sError), sError);
}

::testing::AssertionResult GLFixture::OpenDevice(Plat::GLSurface* pOn)
{
    std::string sError;
    return StepResult(m_GL.OpenDevice(pOn, sError), sError);
}

::testing::AssertionResult GLFixture::OpenDevice(int32_t nWidth, int32_t nHeight)
{
    std::string sError;
    return StepResult(m_GL.Open(nWidth, nHeight, sError), sError);
}

::testing::AssertionResult GLFixture::MountShaderCache(const std::string& sRoot)
{
    std::string sError;
    const std::string sPack = std::string(kesh_test::BinaryDir()) + "/Packs/ShaderCache-opengl.opk";
    return StepResult(m_GL.MountShaderCache(sPack, sRoot, sError), sError);
}

void GLFixture::TearDown()
{
    m_GL.Close();
}

std::string BuildFolder(const char* szName)
{
    // MountShaderCache appends the pack's file name directly, so the closing slash is required.
    return std::string(kesh_test::BinaryDir()) + "/" + szName + "/";
}

} // namespace gl_test
