// OpenGL contexts without a window, for tests and tools: an OpenGL 4.5 core context on EGL's
// surfaceless platform (Mesa), current on the thread that created it. The engine reaches OpenGL
// only through entry points looked up by name.
#pragma once

#include <cstdint>
#include <string>

namespace Plat {

class HeadlessGLContext
{
public:
    HeadlessGLContext() = default;
    ~HeadlessGLContext();
    HeadlessGLContext(const HeadlessGLContext&) = delete;
    HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

    // Creates the context and makes it current on the calling thread; false, with the reason in
    // GetError, when EGL offers no OpenGL 4.5 core context without a surface.
    bool Create();
    // Releases and destroys the context; safe without one.
    void Destroy();
    bool IsCreated() const { return m_pContext != nullptr; }
    const std::string& GetError() const { return m_sError; }

private:
    void* m_pDisplay = nullptr;
    void* m_pContext = nullptr;
    std::string m_sError;
};

// An OpenGL or EGL entry point by name; null when there is none.
void* GetEglProcAddress(const char* szName);

// What the OpenGL device draws through: a current OpenGL 4.5 core context with a default
// framebuffer to present on. Used on the thread that made it.
class GLSurface
{
public:
    virtual ~GLSurface() = default;
    virtual void* GetProcAddress(const char* szName) = 0;
    // Shows the default framebuffer.
    virtual void SwapBuffers() = 0;
    // The default framebuffer's size in pixels.
    virtual void GetDrawableSize(int32_t& nWidth, int32_t& nHeight) = 0;
};

// Keeps the OpenGL driver the process has loaded in memory until the process ends: the driver's
// shader compiler keeps process-wide state that unloading it would leave behind.
void PinGLDriver();

// A context on an SDL window made with OpenGL (4.5 core, forward-compatible, double-buffered),
// current on the calling thread; null, with the reason in sError, when there is none.
GLSurface* CreateWindowGLSurface(void* pSdlWindow, std::string& sError);
// A context on an EGL pixel buffer of that size (tests and tools, no window system needed),
// current on the calling thread; null, with the reason in sError, when there is none.
GLSurface* CreatePbufferGLSurface(int32_t nWidth, int32_t nHeight, std::string& sError);

} // namespace Plat
