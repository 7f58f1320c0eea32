/*
 * Makes OpenGL 4.5 core contexts on EGL's surfaceless Mesa display in two forms: one with no
 * surface, and one that draws into an off-screen pixel buffer and is handed out as a GLSurface.
 * Both take the same path: find the display, initialise it, bind the OpenGL API, create, make
 * current. The first failing step stores its reason and ends the path. Teardown differs: the form
 * without a surface terminates its display, while the pixel buffer form leaves it initialised.
 * Each success also pins the loaded driver.
 */
#include "platform/gl/plGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstring>

namespace Plat {

namespace {

// Call this straight after the failed step: eglGetError reports the latest EGL call of this thread
// and resets the code. "eglBindAPI" with code 0x300C becomes "eglBindAPI failed (EGL error
// 0x300C)".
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
    // A repeated call keeps the context it has and does not make it current again.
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
    // The bound API is per-thread state and starts as OpenGL ES, so the bind has to come before
    // eglCreateContext. Every failing branch leaves context at EGL_NO_CONTEXT, which the one
    // cleanup test below relies on.
    if (!eglBindAPI(EGL_OPENGL_API))
        m_sError = EglFailure("eglBindAPI");
    else if ((context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, aAttribs)) == EGL_NO_CONTEXT)
        m_sError = EglFailure("eglCreateContext for OpenGL 4.5 core");
    else if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
        m_sError = EglFailure("eglMakeCurrent without a surface");
        // The context exists at this point but is in no member yet, so nothing else could destroy
        // it.
        eglDestroyContext(display, context);
        context = EGL_NO_CONTEXT;
    }
    if (context == EGL_NO_CONTEXT)
    {
        // Destroy does nothing while m_pContext is null, so the display must be given back here.
        eglTerminate(display);
        return false;
    }
    // The members are set only once every step has succeeded: a non-null m_pContext means a
    // complete pair.
    m_pDisplay = display;
    m_pContext = context;
    m_sError.clear();
    // eglTerminate unloads the driver; what it kept for the process then shows up as leaks in
    // unknown code, out of reach of the leak suppressions.
    PinGLDriver();
    return true;
}

void HeadlessGLContext::Destroy()
{
    if (!m_pContext)
        return;
    // Released first, because EGL puts off destroying a context for as long as it is current. This
    // releases only the calling thread's context.
    eglMakeCurrent(m_pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_pDisplay, m_pContext);
    eglTerminate(m_pDisplay);
    // With the handle cleared, a second Destroy or the destructor does nothing, and Create can
    // start afresh.
    m_pContext = nullptr;
    m_pDisplay = nullptr;
}

void* GetEglProcAddress(const char* szName)
{
    return reinterpret_cast<void*>(eglGetProcAddress(szName));
}

} // namespace Plat

namespace Plat {

namespace {

// The handles start at EGL's "none" values and Create fills them in order, so the destructor can
// clean up after a Create that stopped at any step.
class PbufferSurface final : public GLSurface
{
public:
    ~PbufferSurface() override
    {
        if (m_Display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(m_Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (m_Context != EGL_NO_CONTEXT)
            eglDestroyContext(m_Display, m_Context);
        if (m_Surface != EGL_NO_SURFACE)
            eglDestroySurface(m_Display, m_Surface);
        // The display stays initialised: terminating it unloads the driver, whose shader
        // compiler keeps process-wide state that would then show as lost memory.
    }

    bool Create(int32_t nWidth, int32_t nHeight, std::string& sError)
    {
        auto pfnGetPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!pfnGetPlatformDisplay)
        {
            sError = "EGL has no eglGetPlatformDisplayEXT";
            return false;
        }
        m_Display = pfnGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint nMajor = 0, nMinor = 0;
        if (m_Display == EGL_NO_DISPLAY || !eglInitialize(m_Display, &nMajor, &nMinor))
        {
            // Reset so that the destructor makes no calls on a display that was not initialised.
            m_Display = EGL_NO_DISPLAY;
            sError = EglFailure("eglInitialize on the surfaceless platform");
            return false;
        }
        // The colour sizes are minimums, and the pixel buffer bit is needed for
        // eglCreatePbufferSurface to accept the config.
        const EGLint aConfig[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                  EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint nConfigs = 0;
        // eglChooseConfig succeeds even when no config matches, so the count is tested too; the
        // message then carries 0x3000, EGL's code for success.
        if (!eglChooseConfig(m_Display, aConfig, &config, 1, &nConfigs) || nConfigs < 1)
        {
            sError = EglFailure("eglChooseConfig for an RGBA8 pixel buffer");
            return false;
        }
        const EGLint aSurface[] = {EGL_WIDTH, nWidth, EGL_HEIGHT, nHeight, EGL_NONE};
        const EGLint aContext[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                   EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE, EGL_NONE};
        // A failure here releases nothing: the handles made so far stay in the members, and the
        // caller deletes the object.
        if (!eglBindAPI(EGL_OPENGL_API))
            sError = EglFailure("eglBindAPI");
        else if ((m_Surface = eglCreatePbufferSurface(m_Display, config, aSurface)) == EGL_NO_SURFACE)
            sError = EglFailure("eglCreatePbufferSurface");
        else if ((m_Context = eglCreateContext(m_Display, config, EGL_NO_CONTEXT, aContext)) == EGL_NO_CONTEXT)
            sError = EglFailure("eglCreateContext for OpenGL 4.5 core");
        else if (!eglMakeCurrent(m_Display, m_Surface, m_Surface, m_Context))
            sError = EglFailure("eglMakeCurrent on the pixel buffer");
        else
            return true;
        return false;
    }

    void* GetProcAddress(const char* szName) override { return GetEglProcAddress(szName); }
    // EGL defines a swap on a pixel buffer as having no effect; the drawn image stays in the
    // buffer.
    void SwapBuffers() override { eglSwapBuffers(m_Display, m_Surface); }
    void GetDrawableSize(int32_t& nWidth, int32_t& nHeight) override
    {
        // The zeros are what the caller gets if a query fails.
        EGLint w = 0, h = 0;
        eglQuerySurface(m_Display, m_Surface, EGL_WIDTH, &w);
        eglQuerySurface(m_Display, m_Surface, EGL_HEIGHT, &h);
        nWidth = w;
        nHeight = h;
    }

private:
    EGLDisplay m_Display = EGL_NO_DISPLAY;
    EGLSurface m_Surface = EGL_NO_SURFACE;
    EGLContext m_Context = EGL_NO_CONTEXT;
};

} // namespace

// Works only on what is already loaded, so it has to follow the creation of a context. RTLD_NOLOAD
// finds the resident library without loading another, and RTLD_NODELETE marks it to stay; the
// returned handle is not needed for that.
void PinGLDriver()
{
    dl_iterate_phdr(
        [](dl_phdr_info* pInfo, size_t, void*) {
            const char* sz = pInfo->dlpi_name;
            if (sz && (std::strstr(sz, "_dri.so") || std::strstr(sz, "libgallium")))
                dlopen(sz, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            // Zero continues the walk, so several matching libraries can be pinned in one call.
            return 0;
        },
        nullptr);
}

// The caller owns the returned surface and deletes it.
GLSurface* CreatePbufferGLSurface(int32_t nWidth, int32_t nHeight, std::string& sError)
{
    // EGL itself accepts a zero-sized pixel buffer, so that case has to be turned away here.
    if (nWidth <= 0 || nHeight <= 0)
    {
        sError = "a pixel buffer needs a positive size";
        return nullptr;
    }
    auto* p = new PbufferSurface;
    if (p->Create(nWidth, nHeight, sError))
    {
        PinGLDriver();
        return p;
    }
    delete p;
    return nullptr;
}

} // namespace Plat
