#include "platform/gl/plGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

namespace Plat {

namespace {

std::string EglFailure(const char* szStep)
{
    char sz[96];
    std::snprintf(sz, sizeof(sz), "%s failed (EGL error 0x%04X)", szStep, unsigned(eglGetError()));
    return sz;
}

} // namespace

HeadlessGLContext::~HeadlessGLContext()
{
    Destroy();
}

bool HeadlessGLContext::Create()
{
    if (m_pContext)
        return true;
    auto pfnGetPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!pfnGetPlatformDisplay)
    {
        m_sError = "EGL has no eglGetPlatformDisplayEXT";
        return false;
    }
    EGLDisplay display = pfnGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint nMajor = 0, nMinor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &nMajor, &nMinor))
    {
        m_sError = EglFailure("eglInitialize on the surfaceless platform");
        return false;
    }
    const EGLint aAttribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                               4,
                               EGL_CONTEXT_MINOR_VERSION,
                               5,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                               EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE,
                               EGL_TRUE,
                               EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    if (!eglBindAPI(EGL_OPENGL_API))
        m_sError = EglFailure("eglBindAPI");
    else if ((context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, aAttribs)) == EGL_NO_CONTEXT)
        m_sError = EglFailure("eglCreateContext for OpenGL 4.5 core");
    else if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
        m_sError = EglFailure("eglMakeCurrent without a surface");
        eglDestroyContext(display, context);
        context = EGL_NO_CONTEXT;
    }
    if (context == EGL_NO_CONTEXT)
    {
        eglTerminate(display);
        return false;
    }
    m_pDisplay = display;
    m_pContext = context;
    m_sError.clear();
    return true;
}

void HeadlessGLContext::Destroy()
{
    if (!m_pContext)
        return;
    eglMakeCurrent(m_pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_pDisplay, m_pContext);
    eglTerminate(m_pDisplay);
    m_pContext = nullptr;
    m_pDisplay = nullptr;
}

void* GetEglProcAddress(const char* szName)
{
    return reinterpret_cast<void*>(eglGetProcAddress(szName));
}

} // namespace Plat
