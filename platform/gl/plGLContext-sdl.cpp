/*
 * Puts an OpenGL 4.5 core context on a window supplied by the caller and hands it out as a
 * GLSurface. Creation checks the window, sets SDL's context attributes, then creates the context
 * and makes it current. The window is borrowed: only the context is destroyed with the surface, so
 * the window must outlive it.
 */
#include <SDL.h>

#include "platform/gl/plGLContext.h"

namespace Plat {

namespace {

class WindowSurface final : public GLSurface
{
public:
    ~WindowSurface() override
    {
        // Null when Create stopped before it had a context.
        if (!m_pContext)
            return;
        SDL_GL_MakeCurrent(m_pWindow, nullptr);
        SDL_GL_DeleteContext(m_pContext);
    }

    bool Create(SDL_Window* pWindow, std::string& sError)
    {
        m_pWindow = pWindow;
        // SDL ties OpenGL support to the flag given when the window is made, so a plain window is
        // refused up front.
        if (!pWindow || !(SDL_GetWindowFlags(pWindow) & SDL_WINDOW_OPENGL))
        {
            sError = "the window was not made for OpenGL";
            return false;
        }
        // Attributes are SDL-wide state that SDL_GL_CreateContext reads, so they must be set
        // before it.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        m_pContext = SDL_GL_CreateContext(pWindow);
        if (!m_pContext)
        {
            sError = std::string("no OpenGL 4.5 core context: ") + SDL_GetError();
            return false;
        }
        // On failure the context stays in m_pContext, and the destructor deletes it.
        if (SDL_GL_MakeCurrent(pWindow, m_pContext) != 0)
        {
            sError = std::string("SDL_GL_MakeCurrent failed: ") + SDL_GetError();
            return false;
        }
        // The OpenGL device has no vsync setting: frames are not held to the display.
        SDL_GL_SetSwapInterval(0);
        return true;
    }

    void* GetProcAddress(const char* szName) override { return SDL_GL_GetProcAddress(szName); }
    void SwapBuffers() override { SDL_GL_SwapWindow(m_pWindow); }
    void GetDrawableSize(int32_t& nWidth, int32_t& nHeight) override
    {
        int w = 0, h = 0;
        // Pixels, which can outnumber the window's own units on a high-density display.
        SDL_GL_GetDrawableSize(m_pWindow, &w, &h);
        nWidth = w;
        nHeight = h;
    }

private:
    SDL_Window* m_pWindow = nullptr;
    SDL_GLContext m_pContext = nullptr;
};

} // namespace

GLSurface* CreateWindowGLSurface(void* pSdlWindow, std::string& sError)
{
    auto* p = new WindowSurface;
    if (p->Create(static_cast<SDL_Window*>(pSdlWindow), sError))
    {
        PinGLDriver();
        return p;
    }
    // Also frees a context that was created but could not be made current.
    delete p;
    return nullptr;
}

} // namespace Plat
