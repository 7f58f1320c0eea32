// The OpenGL device as far as it goes yet: a context on the SDL main window, its entry points
// taken from the driver through SDL, and a back buffer (the window's framebuffer) that is
// cleared, read back and swapped. It creates no resources: creations answer -1, queries false,
// and operations on what it cannot have do nothing. Main thread only.
#include <SDL.h>
#include <SDL_opengl.h>
#include <strings.h>

#include <new>
#include <string>

#include "Kesh/input/inWindow.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reResourceTable.h"
#include "platform/window/plWindow.h"

namespace Vell {

namespace {

// Wraps an SDL OpenGL context around the main window and answers the render device interface with
// the window's framebuffer as its single resource. Init makes the context current, loads the GL
// functions and registers the back buffer; the clear, read and swap calls depend on that work. The
// context pointer tells whether the device has started, and without it the drawable size is 0 by
// 0. The setters with a body store values in members for the matching getters and send nothing to
// GL.
class OpenGLDevice final : public RenderDevice
{
public:
    // The hooks go first, so the window code stops calling in before the context is torn down. The
    // context is unbound before it is deleted. The window is only borrowed and stays alive. After
    // a failed Init the context is null and that part is skipped.
    ~OpenGLDevice() override
    {
        RemoveRenderDeviceHooks();
        if (m_pContext)
        {
            SDL_GL_MakeCurrent(m_pWindow, nullptr);
            SDL_GL_DeleteContext(m_pContext);
        }
    }

    int32_t GetDeviceType() override { return rdtOpenGL; }

    // Each failing path leaves m_pContext null, so the other methods still see a device that has
    // not started and Init can be tried again.
    bool Init() override
    {
        // A second call on a running device returns false and leaves its context as it was.
        if (m_pContext || !Plat::IsSdlWindowSystem())
            return false;
        m_pWindow = static_cast<SDL_Window*>(Tamb::GetMainWindow());
        // SDL can create a GL context only for a window that was made with the OpenGL flag.
        if (!m_pWindow || !(SDL_GetWindowFlags(m_pWindow) & SDL_WINDOW_OPENGL))
            return false;
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        m_pContext = SDL_GL_CreateContext(m_pWindow);
        if (!m_pContext)
            return false;
        // The context has to be current before the entry points are looked up, because on some
        // platforms the addresses belong to the current context.
        if (SDL_GL_MakeCurrent(m_pWindow, m_pContext) != 0 || !LoadEntryPoints())
        {
            // Resetting the pointer after the deletion keeps the destructor from deleting the
            // context twice.
            SDL_GL_DeleteContext(m_pContext);
            m_pContext = nullptr;
            return false;
        }
        // The OpenGL device has no vsync setting: frames are not held to the display.
        SDL_GL_SetSwapInterval(0);
        // Both strings are copied into members, so the pointers that GetGpuName and
        // GetDriverVersion hand out belong to the device and not to the driver.
        m_sGpu = GlString(GL_RENDERER);
        m_sDriver = GlString(GL_VERSION);
        // The window's framebuffer is the back buffer; its record holds what the window does not.
        m_hBackbuffer = m_Table.Add(rkRenderTarget, &m_Backbuffer);
        m_Backbuffer.name = StrID("display");
        // The back buffer starts out bound as colour target 0, so ClearColor works before any
        // SetRenderTarget call.
        m_hColor0 = m_hBackbuffer;
        // Installed last, so a device that failed to start never puts its hooks in place.
        InstallRenderDeviceHooks();
        return true;
    }

    int32_t GetShaderModel() override { return 450; }
    bool IsMultisampleModeSupported(int32_t nMode) override { return nMode == 0; }
    void SetShaderCache(IShaderCache* pCache) override { m_pShaderCache = pCache; }
    IShaderCache* GetShaderCache() override { return m_pShaderCache; }

    void Present(bool) override
    {
        if (m_pContext)
            SDL_GL_SwapWindow(m_pWindow);
    }

    // The request is dropped: the swap interval stays at the 0 set in Init, and GetVSync answers
    // false to match.
    void SetVSync(bool) override {}
    bool GetVSync() override { return false; }
    // The window system resizes its framebuffer itself.
    bool UpdateBackbufferSize() override { return false; }
    void ResolveRenderTarget(int32_t, int32_t) override {}

    // -1 is the "none" handle of the interface. DestroyDeviceResource skips it, so a caller can
    // pass the result of a failed creation straight on.
    int32_t CreateConstantBuffer(uint32_t, int32_t) override { return -1; }
    int32_t CreateTexture2D(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, const char*) override { return -1; }
    int32_t CreateTextureCube(int32_t, int32_t, int32_t, uint32_t, const char*) override { return -1; }
    int32_t CreateTexture3D(int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, const char*) override { return -1; }
    int32_t CreateVertexBuffer(uint32_t, uint32_t) override { return -1; }
    int32_t CreateIndexBuffer(uint32_t, uint32_t) override { return -1; }
    int32_t CreateVertexFormat(int32_t, const VertexElement*) override { return -1; }
    int32_t CreateRenderTarget(const TRenderTargetDesc&) override { return -1; }
    void DestroyOcclusionQuery(TOcclusionQuery*) override {}
    void DestroyGpuTimer(TGpuTimer*) override {}
    // Nothing but the back buffer lives here, and that one is never destroyed.
    void DestroyResource(int32_t) override {}
    int32_t GetResourceKind(int32_t hResource) override { return m_Table.GetKind(hResource); }
    int32_t GetBackbuffer() override { return m_hBackbuffer; }
    bool IsFormatSupported(int32_t, uint32_t) override { return false; }

    void GetResourceDesc(int32_t hResource, TResourceDesc& desc) override
    {
        // For a handle other than the back buffer only the reserved field is written; the rest of
        // desc keeps what the caller had in it.
        if (IsBackbuffer(hResource))
        {
            const auto [w, h] = DrawableSize();
            desc = {rkRenderTarget, w, h, 1, 1, m_Backbuffer.format, 0};
        }
        desc.reserved = 0;
    }

    void UploadConstantBuffer(int32_t, uint32_t, const void*) override {}
    void GenerateMips(int32_t) override {}
    void WriteBuffer(int32_t, uint32_t, uint32_t, uint32_t, const void*) override {}
    // The null pointer tells the caller that there is no memory to write to.
    void MapBuffer(int32_t, uint32_t, uint32_t, uint32_t, void*& pData) override { pData = nullptr; }
    void UnmapBuffer(int32_t) override {}
    void UpdateImage(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, const void*) override {}
    void UpdateSubresource(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           const void*) override
    {
    }

    // The back buffer's pixels as BGRA, rows from the top; other resources have none here.
    void ReadImage(int32_t hResource, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                   int32_t nHeight, int32_t nPitch, void* pDest) override
    {
        const auto [w, h] = DrawableSize();
        // Subtracting the size from the limit, instead of adding it to the offset, cannot
        // overflow: with w = 1280 and nWidth = 200, x may be at most 1080. The order matters too,
        // as nWidth is known to be no larger than w by the time it is multiplied by 4. Without a
        // context w and h are 0, so the test returns before the unloaded GL pointers are called.
        if (!IsBackbuffer(hResource) || nMip != 0 || nLayer != 0 || !pDest || x < 0 || y < 0 || nWidth <= 0 ||
            nHeight <= 0 || x > w - nWidth || y > h - nHeight || nPitch < nWidth * 4)
            return;
        // The read takes what was drawn since the last swap. GL leaves the back buffer undefined
        // after a swap, so a capture belongs before Present.
        m_pfnReadBuffer(GL_BACK);
        m_pfnPixelStorei(GL_PACK_ALIGNMENT, 1);
        // GL counts rows from the bottom.
        for (int32_t r = 0; r < nHeight; ++r)
            m_pfnReadPixels(x, h - 1 - (y + r), nWidth, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                            static_cast<uint8_t*>(pDest) + size_t(r) * size_t(nPitch));
    }

    void MapImage2D(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t, int32_t& nPitch,
                    void*& pData) override
    {
        nPitch = 0;
        pData = nullptr;
    }
    void UnmapImage2D(int32_t, int32_t, int32_t) override {}
    void Blit(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
              int32_t, int32_t, int32_t) override
    {
    }
    void Fill(int32_t, int32_t, int32_t, float, float, float, float) override {}

    // The whole back buffer, the only target there is.
    void ClearColor(int32_t, uint32_t uColor) override
    {
        // With nothing bound m_hColor0 is -1 and the clear is skipped. Before Init both handles
        // are -1 and compare equal, which is why the context is tested first.
        if (!m_pContext || m_hColor0 != m_hBackbuffer)
            return;
        // Takes one byte of the 0xAARRGGBB colour and scales it to 0..1. For 0xFF336699, shift 16
        // gives 0x33 = 51, so red is 0.2; green is 0.4, blue 0.6 and alpha 1.
        auto Channel = [uColor](int nShift) { return float((uColor >> nShift) & 0xFF) / 255.0f; };
        m_pfnClearColor(Channel(16), Channel(8), Channel(0), Channel(24));
        m_pfnClear(GL_COLOR_BUFFER_BIT);
    }

    // The stand-in binds no depth target.
    void ClearDepth(float, int32_t) override {}

    void Draw(int32_t, int32_t, int32_t) override {}
    void DrawIndexed(int32_t, int32_t, int32_t, int32_t, int32_t, bool) override {}
    void Dispatch(const uint32_t&, const uint32_t&, const uint32_t&) override {}
    void SetConstantBuffers(int32_t, int32_t, uint32_t) override {}
    void SetVertexFormat(int32_t) override {}
    void SetIndexBuffer(int32_t, int32_t) override {}
    void SetVertexBuffers(int32_t, int32_t, uint32_t, uint32_t) override {}
    void SetSamplerFilter(int32_t, int32_t) override {}
    void SetSamplerAddressMode(int32_t, int32_t, int32_t, int32_t) override {}
    void SetSamplerParam(int32_t, int32_t, const void*) override {}
    void SetShaderResources(int32_t, int32_t, uint32_t) override {}
    void SetUAVs(int32_t, int32_t, int32_t) override {}
    // Kept only for GetViewport. SetRenderTarget overwrites it when it binds the back buffer, so a
    // smaller viewport has to be set after the target.
    void SetViewport(const Tamb::Box& box) override { m_Viewport = box; }
    void SetDepthRange(float fMin, float fMax) override
    {
        m_fDepthMin = IsKeep(fMin) ? 0.0f : fMin;
        m_fDepthMax = IsKeep(fMax) ? 1.0f : fMax;
    }
    void SetScissor(int32_t, const Tamb::Box*) override {}
    void SetDepthState(int32_t, int32_t, int32_t) override {}
    void SetStencilState(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void SetBlendState(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void SetBlendFactor(const float*) override {}
    void SetBlendFactorPacked(uint32_t) override {}
    void SetAlphaToCoverage(int32_t) override {}
    void SetColorWriteMask(int32_t, int32_t) override {}
    void SetDepthBias(float, float) override {}
    void SetCullMode(int32_t) override {}
    void SetRenderParam(int32_t, int32_t) override {}
    void SetRasterParamVector(const float*) override {}
    void InvalidateStateCache() override {}

    int32_t GetRenderTarget(int32_t nIndex) override
    {
        return nIndex < 0 ? -1 : nIndex == 0 ? m_hColor0 : -1;
    }
    void GetViewport(Tamb::Box& box) override { box = m_Viewport; }
    void GetDepthRange(float& fMin, float& fMax) override
    {
        fMin = m_fDepthMin;
        fMax = m_fDepthMax;
    }
    void SetWireframeEnabled(bool bOn) override { m_bWireframeEnabled = bOn; }
    bool IsWireframeEnabled() override { return m_bWireframeEnabled; }
    void SetWireframe(bool) override {}
    void SetAnisotropy(int32_t) override {}
    // Returns the previous bias, so a caller can put it back afterwards.
    float SetMipLodBias(float fBias) override
    {
        const float f = m_fMipLodBias;
        m_fMipLodBias = fBias;
        return f;
    }
    void SelectAlternateTargetViews(bool) override {}
    const char* GetGpuName() override { return m_sGpu.c_str(); }
    const char* GetDriverVersion() override { return m_sDriver.c_str(); }
    const char* GetDriverPackageVersion() override { return "N/A"; }

    // The back buffer is the only target: colour 0 takes it or nothing.
    void SetRenderTarget(int32_t nIndex, int32_t hTarget, int32_t, int32_t) override
    {
        if (nIndex != 0)
            return;
        // Any handle but the back buffer's unbinds the target, and ClearColor then does nothing
        // until the back buffer is bound again. The viewport keeps its last value in that case.
        m_hColor0 = IsBackbuffer(hTarget) ? hTarget : -1;
        if (m_hColor0 >= 0)
        {
            const auto [w, h] = DrawableSize();
            m_Viewport = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
        }
    }
    void CopyResource(int32_t, const Tamb::Box*) override {}
    void GetRenderTargetSize(int32_t hTarget, int32_t& nWidth, int32_t& nHeight) override
    {
        // Another handle leaves both outputs unwritten, so the caller should set them beforehand.
        if (IsBackbuffer(hTarget))
            GetBackbufferSize(nWidth, nHeight);
    }
    int32_t GetRenderTargetFormat(int32_t hTarget) override { return IsBackbuffer(hTarget) ? m_Backbuffer.format : -1; }
    void GetRenderTargetDesc(int32_t hTarget, TRenderTargetDesc& desc) override
    {
        if (!IsBackbuffer(hTarget))
            return;
        desc = m_Backbuffer;
        // The record's own width and height are never updated and stay 0, so the live size is
        // written over the copy.
        GetBackbufferSize(desc.width, desc.height);
    }
    int32_t FindRenderTarget(const char* szName) override
    {
        // The handle test keeps the name from matching before Init. SetRenderTargetName changes
        // the name compared here, so after a rename "display" no longer finds the back buffer.
        return m_hBackbuffer >= 0 && szName && strcasecmp(szName, m_Backbuffer.name.c_str()) == 0 ? m_hBackbuffer
                                                                                                 : -1;
    }
    void SetRenderTargetName(int32_t hTarget, StrID name) override
    {
        if (IsBackbuffer(hTarget))
            m_Backbuffer.name = name;
    }
    void GetBackbufferSize(int32_t& nWidth, int32_t& nHeight) override
    {
        const auto [w, h] = DrawableSize();
        nWidth = w;
        nHeight = h;
    }
    void SetStreamOutTarget(int32_t, int32_t, uint32_t) override {}
    int32_t GetStreamOutTarget(int32_t) override { return -1; }
    bool GetResourceFailureFlag() override { return false; }
    void ClearResourceFailureFlag() override {}
    void SetResourceFailureFlag() override {}
    void SetSamplerPreset(int32_t, int32_t) override {}
    void* GetNativeDevice() override { return nullptr; }
    void SetFullscreen(bool, int32_t, int32_t, int32_t) override {}
    void BeginDebugGroup(const char*) override {}
    void EndDebugGroup() override {}
    TGpuTimer* CreateGpuTimer() override { return nullptr; }
    void BeginGpuTimer(TGpuTimer*) override {}
    void EndGpuTimer(TGpuTimer*) override {}
    int32_t GetVideoMemorySize() override { return 0; }
    bool GetQueryData(TOcclusionQuery*) override { return false; }
    bool GetGpuTimerData(TGpuTimer*) override { return false; }
    TOcclusionQuery* CreateOcclusionQuery() override { return nullptr; }
    void BeginQuery(TOcclusionQuery*) override {}
    void EndQuery(TOcclusionQuery*) override {}

private:
    // The sign test matters before Init, when m_hBackbuffer is -1 and a caller's "none" handle
    // would otherwise match it.
    bool IsBackbuffer(int32_t h) const { return h >= 0 && h == m_hBackbuffer; }

    // Asked anew on each call, so a resized window needs no notification. The size is in pixels,
    // which on a high-DPI display can exceed the window's size in screen units.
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
        // The chain stops at the first name that cannot be found and leaves the later pointers
        // null; Init then drops the context.
        return Load(m_pfnClearColor, "glClearColor") && Load(m_pfnClear, "glClear") &&
               Load(m_pfnReadPixels, "glReadPixels") && Load(m_pfnReadBuffer, "glReadBuffer") &&
               Load(m_pfnPixelStorei, "glPixelStorei") && Load(m_pfnGetString, "glGetString");
    }

    // glGetString returns null on an error, and a std::string must not be built from null, hence
    // the empty text.
    std::string GlString(GLenum eName) const
    {
        const GLubyte* p = m_pfnGetString(eName);
        return p ? reinterpret_cast<const char*>(p) : "";
    }

    SDL_Window* m_pWindow = nullptr;
    SDL_GLContext m_pContext = nullptr;
    std::string m_sGpu;
    std::string m_sDriver;
    IShaderCache* m_pShaderCache = nullptr;
    ResourceTable m_Table;
    TRenderTargetDesc m_Backbuffer;
    int32_t m_hBackbuffer = -1;
    int32_t m_hColor0 = -1;
    Tamb::Box m_Viewport;
    float m_fDepthMin = 0.0f, m_fDepthMax = 1.0f;
    bool m_bWireframeEnabled = false;
    float m_fMipLodBias = 0.0f;

    // APIENTRY gives these pointers the calling convention of the GL library, which differs from
    // the default on some platforms. They stay null until LoadEntryPoints has run.
    void(APIENTRY* m_pfnClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void(APIENTRY* m_pfnClear)(GLbitfield) = nullptr;
    void(APIENTRY* m_pfnReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void(APIENTRY* m_pfnReadBuffer)(GLenum) = nullptr;
    void(APIENTRY* m_pfnPixelStorei)(GLenum, GLint) = nullptr;
    const GLubyte*(APIENTRY* m_pfnGetString)(GLenum) = nullptr;
};

} // namespace

RenderDevice* NewOpenGLDevice()
{
    // A failed allocation gives null instead of an exception, and CreateRenderDevice treats that
    // like any other device it could not make.
    return new (std::nothrow) OpenGLDevice;
}

} // namespace Vell
