// An OpenGL device the tests and benchmarks draw on without a window: a pbuffer surface
// (llvmpipe through EGL), the device on it made the renderer's, and the shader cache pack the
// build made, mounted from a folder of the caller's. Each step gives false with the reason in
// sError; Close lets the cache and the file system go before the device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/gl/plGLContext.h"

namespace Vell {
class GLRenderDevice;
class GLShaderCache;
} // namespace Vell

namespace gl_test {

struct GLTestDevice
{
    // pSurface, a pbuffer of that size.
    bool OpenSurface(int32_t nWidth, int32_t nHeight, std::string& sError);
    // pDevice on pOn (pSurface or a surface wrapping it), made the renderer's device, with draw
    // calls on.
    bool OpenDevice(Plat::GLSurface* pOn, std::string& sError);
    // Both of the above.
    bool Open(int32_t nWidth, int32_t nHeight, std::string& sError);
    // Copies the pack at sPack into sRoot (ending in "/", made when missing; files written there
    // before are kept), makes sRoot the file system's root, mounts the pack as "ShaderCache"
    // and gives the device a cache on it.
    bool MountShaderCache(const std::string& sPack, const std::string& sRoot, std::string& sError);
    // Safe after an open that stopped early, and twice.
    void Close();

    std::unique_ptr<Plat::GLSurface> pSurface;
    Vell::GLRenderDevice* pDevice = nullptr;
    Vell::GLShaderCache* pCache = nullptr;
};

} // namespace gl_test
