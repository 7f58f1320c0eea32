// The fixture the OpenGL tests share: a GLTestDevice under the names the tests use. A fixture
// releases what it made itself, then calls GLFixture::TearDown, which closes the device.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "glTestDevice.h"

namespace gl_test {

class GLFixture : public ::testing::Test
{
protected:
    // See GLTestDevice; the set-up stops on a failure with ASSERT_TRUE.
    ::testing::AssertionResult OpenSurface(int32_t nWidth, int32_t nHeight);
    ::testing::AssertionResult OpenDevice(Plat::GLSurface* pOn);
    ::testing::AssertionResult OpenDevice(int32_t nWidth, int32_t nHeight);
    // The shader cache pack the build made, copied into sRoot.
    ::testing::AssertionResult MountShaderCache(const std::string& sRoot);
    void TearDown() override;

    GLTestDevice m_GL;
    std::unique_ptr<Plat::GLSurface>& m_pSurface = m_GL.pSurface;
    Vell::GLRenderDevice*& m_pDevice = m_GL.pDevice;
    Vell::GLShaderCache*& m_pCache = m_GL.pCache;
};

// KESH_BINARY_DIR/NAME/, the folder of the build tree a suite keeps its files in.
std::string BuildFolder(const char* szName);

} // namespace gl_test
