// The OpenGL device: a context on the SDL main window, its entry points taken from the driver
// through SDL, a back buffer that is cleared and swapped. Main thread only.
#include <SDL.h>
#include <SDL_opengl.h>

#include <new>
#include <string>

#include "Kesh/input/inWindow.h"
#include "Vell/device/reRenderDevice.h"
#include "platform/window/plWindow.h"

namespace Vell {

namespace {

class OpenGLDevice final : public RenderDevice
{
public:
    ~OpenGLDevice() override
    {
        RemoveRenderDeviceHooks();
        if (m_pContext)
        {
            SDL_GL_MakeCurrent(m_pWindow, nullptr);
            SDL_GL_DeleteContext(m_pContext);
        }
    }

    int32_t GetDeviceType() const override { return rdtOpenGL; }
    void SetFullscreen(bool, int32_t, int32_t, int32_t) override {}
    uint32_t GetAdapterVideoMemory() const override { return 0; }

    bool Init() override
    {
        if (m_pContext || !Plat::IsSdlWindowSystem())
            return false;
        m_pWindow = static_cast<SDL_Window*>(Tamb::GetMainWindow());
        if (!m_pWindow || !(SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_OPENGL))
            return false;
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        m_pContext = SDL_GL_CreateContext(m_pWindow);
        if (!m_pContext)
            return false;
        if (SDL_GL_MakeCurrent(m_pWindow, m_pContext) != 0 || !LoadEntryPoints())
        {
            SDL_GL_DeleteContext(m_pContext);
            m_pContext = nullptr;
            return false;
        }
        // The OpenGL device has no vsync setting: frames are not held to the display.
        SDL_GL_SetSwapInterval(0);
        m_sGpu = GlString(GL_RENDERER);
        m_sDriver = GlString(GL_VERSION);
        InstallRenderDeviceHooks();
        return true;
    }

    void Clear(float fR, float fG, float fB, float fA) override
    {
        if (!m_pContext)
            return;
        m_pfnViewport(0, 0, GetBackBufferWidth(), GetBackBufferHeight());
        m_pfnClearColor(fR, fG, fB, fA);
        m_pfnClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    void Present() override
    {
        if (m_pContext)
            SDL_GL_SwapWindow(m_pWindow);
    }

    int32_t GetBackBufferWidth() const override { return DrawableSize().first; }
    int32_t GetBackBufferHeight() const override { return DrawableSize().second; }

    bool ReadBackBuffer(int32_t x, int32_t y, int32_t nWidth, int32_t nHeight, uint8_t* pRGBA) override
    {
        if (!m_pContext || !pRGBA || nWidth <= 0 || nHeight <= 0)
            return false;
        while (m_pfnGetError() != GL_NO_ERROR)
        {
        }
        m_pfnReadBuffer(GL_BACK);
        m_pfnPixelStorei(GL_PACK_ALIGNMENT, 1);
        m_pfnReadPixels(x, y, nWidth, nHeight, GL_RGBA, GL_UNSIGNED_BYTE, pRGBA);
        return m_pfnGetError() == GL_NO_ERROR;
    }

    const char* GetGpuName() const override { return m_sGpu.c_str(); }
    const char* GetApiName() const override { return "OpenGL"; }
    const char* GetDriverVersion() const override { return m_sDriver.c_str(); }

private:
    std::pair<int32_t, int32_t> DrawableSize() const
    {
        int w = 0, h = 0;
        if (m_pContext)
            SDL_GL_GetDrawableSize(m_pWindow, &w, &h);
        return {w, h};
    }

    template <typename F>
    bool Load(F& pfn, const char* szName)
    {
        pfn = reinterpret_cast<F>(SDL_GL_GetProcAddress(szName));
        return pfn != nullptr;
    }

    bool LoadEntryPoints()
    {
        return Load(m_pfnClearColor, "glClearColor") && Load(m_pfnClear, "glClear") &&
               Load(m_pfnViewport, "glViewport") && Load(m_pfnReadPixels, "glReadPixels") &&
               Load(m_pfnReadBuffer, "glReadBuffer") && Load(m_pfnPixelStorei, "glPixelStorei") &&
               Load(m_pfnGetError, "glGetError") && Load(m_pfnGetString, "glGetString");
    }

    std::string GlString(GLenum eName) const
    {
        const GLubyte* p = m_pfnGetString(eName);
        return p ? reinterpret_cast<const char*>(p) : "";
    }

    SDL_Window* m_pWindow = nullptr;
    SDL_GLContext m_pContext = nullptr;
    std::string m_sGpu;
    std::string m_sDriver;

    void(APIENTRY* m_pfnClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void(APIENTRY* m_pfnClear)(GLbitfield) = nullptr;
    void(APIENTRY* m_pfnViewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void(APIENTRY* m_pfnReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void(APIENTRY* m_pfnReadBuffer)(GLenum) = nullptr;
    void(APIENTRY* m_pfnPixelStorei)(GLenum, GLint) = nullptr;
    GLenum(APIENTRY* m_pfnGetError)() = nullptr;
    const GLubyte*(APIENTRY* m_pfnGetString)(GLenum) = nullptr;
};

} // namespace

RenderDevice* NewOpenGLDevice()
{
    return new (std::nothrow) OpenGLDevice;
}

} // namespace Vell
