// A render device without a graphics API, for tests: every call goes to a trace with its
// arguments, resources live in the shared resource table with their descriptions (buffers with
// their bytes), bindings are kept as a device keeps them, and tests script the results that
// depend on the API (failed creations, the device type, the video memory, Init's answer).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reResourceTable.h"

namespace Vell {

class RecordingRenderDevice final : public RenderDevice
{
public:
    explicit RecordingRenderDevice(int32_t nDeviceType = rdtOpenGL, int32_t nBackbufferWidth = 1024,
                                   int32_t nBackbufferHeight = 720);
    ~RecordingRenderDevice() override;

    // Scripted results.
    // Creations that still succeed; later ones fail as the API would (-1, and the failure flag
    // for the kinds that raise it). -1: no limit.
    void SetCreationLimit(int32_t nCreations) { m_nCreationsLeft = nCreations; }
    // The same for render targets alone (a card's memory holding so many): -1, no limit.
    void SetRenderTargetLimit(int32_t nTargets) { m_nTargetsLeft = nTargets; }
    void SetInitResult(bool bSucceeds) { m_bInitSucceeds = bSucceeds; }
    void SetVideoMemorySize(int32_t nMiB) { m_nVideoMemory = nMiB; }
    // Modes 0 to this one are supported.
    void SetMaxMultisampleMode(int32_t nMode) { m_nMaxMultisampleMode = nMode; }
    // The window's new client size, taken by the next UpdateBackbufferSize (or Present).
    void ResizeWindow(int32_t nWidth, int32_t nHeight);

    // Mapped texture levels (or regions of uncompressed ones) keep their pixels, with rows
    // nPitchPad bytes wider than the mapped width (a device that pads its rows); without this,
    // mapping fails as it does without an API. Uploads into uncompressed levels are kept too.
    void KeepImagePixels(int32_t nPitchPad) { m_nKeepPixelsPad = nPitchPad; }
    // The level's bytes as last unmapped, rows packed; null when it was never mapped.
    const std::vector<uint8_t>* GetImagePixels(int32_t hTexture, int32_t nMip, int32_t nLayer) const;

    // What was recorded.
    const std::vector<std::string>& GetTrace() const { return m_aTrace; }
    std::vector<std::string> TakeTrace();
    const ResourceTable& GetTable() const { return m_Table; }
    int32_t GetPresentCount() const { return m_nPresents; }
    int32_t GetBoundTexture(int32_t nSlot) const;
    int32_t GetBoundVertexBuffer(int32_t nStream) const;
    int32_t GetBoundIndexBuffer() const { return m_hIndexBuffer; }
    int32_t GetBoundVertexFormat() const { return m_hVertexFormat; }
    int32_t GetBoundConstantBuffer(int32_t nSlot) const;
    int32_t GetBoundUAV(int32_t nSlot) const;
    // The bytes of a vertex, index or constant buffer; null for anything else.
    const std::vector<uint8_t>* GetBufferBytes(int32_t hBuffer) const;

    int32_t GetDeviceType() override;
    bool Init() override;
    int32_t GetShaderModel() override;
    bool IsMultisampleModeSupported(int32_t nMode) override;
    void SetShaderCache(IShaderCache* pCache) override;
    IShaderCache* GetShaderCache() override { return m_pShaderCache; }
    void Present(bool bFlush) override;
    void SetVSync(bool bOn) override;
    bool GetVSync() override { return m_bVSync; }
    bool UpdateBackbufferSize() override;
    void ResolveRenderTarget(int32_t hDest, int32_t hSource) override;
    int32_t CreateConstantBuffer(uint32_t uSize, int32_t nCopies) override;
    int32_t CreateTexture2D(int32_t nWidth, int32_t nHeight, int32_t nLayers, int32_t nMips, int32_t nFormat,
                            uint32_t uFlags, const char* szDebugName) override;
    int32_t CreateTextureCube(int32_t nEdge, int32_t nMips, int32_t nFormat, uint32_t uFlags,
                              const char* szDebugName) override;
    int32_t CreateTexture3D(int32_t nWidth, int32_t nHeight, int32_t nDepth, int32_t nMips, int32_t nFormat,
                            uint32_t uFlags, const char* szDebugName) override;
    int32_t CreateVertexBuffer(uint32_t uSize, uint32_t uFlags) override;
    int32_t CreateIndexBuffer(uint32_t uSize, uint32_t uFlags) override;
    int32_t CreateVertexFormat(int32_t nCount, const VertexElement* pElements) override;
    void DestroyOcclusionQuery(TOcclusionQuery* pQuery) override;
    void DestroyGpuTimer(TGpuTimer* pTimer) override;
    void DestroyResource(int32_t hResource) override;
    int32_t GetResourceKind(int32_t hResource) override;
    int32_t GetBackbuffer() override { return m_hBackbuffer; }
    bool IsFormatSupported(int32_t nFormat, uint32_t uUsage) override;
    void GetResourceDesc(int32_t hResource, TResourceDesc& desc) override;
    void UploadConstantBuffer(int32_t hBuffer, uint32_t uSize, const void* pData) override;
    void GenerateMips(int32_t hResource) override;
    void WriteBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags,
                     const void* pData) override;
    void MapBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags, void*& pData) override;
    void UnmapBuffer(int32_t hBuffer) override;
    void UpdateImage(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                     int32_t nHeight, int32_t nPitch, const void* pData) override;
    void UpdateSubresource(int32_t hTexture, int32_t nSubresource, int32_t x, int32_t y, int32_t z, int32_t nWidth,
                           int32_t nHeight, int32_t nDepth, int32_t nRowPitch, int32_t nSlicePitch,
                           const void* pData) override;
    void ReadImage(int32_t hResource, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                   int32_t nHeight, int32_t nPitch, void* pDest) override;
    void MapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                    int32_t nHeight, uint32_t uMapFlags, int32_t& nPitch, void*& pData) override;
    void UnmapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer) override;
    void Blit(int32_t hDest, int32_t nDestMip, int32_t nDestLayer, int32_t nDestX, int32_t nDestY, int32_t nDestWidth,
              int32_t nDestHeight, int32_t hSource, int32_t nSourceMip, int32_t nSourceLayer, int32_t nSourceX,
              int32_t nSourceY, int32_t nSourceWidth, int32_t nSourceHeight, int32_t nFilter) override;
    void Fill(int32_t hResource, int32_t nMip, int32_t nLayer, float fR, float fG, float fB, float fA) override;
    void ClearColor(int32_t nTarget, uint32_t uColor) override;
    void ClearDepth(float fDepth, int32_t nStencil) override;
    void Draw(int32_t nPrimitive, int32_t nVertexCount, int32_t nFirstVertex) override;
    void DrawIndexed(int32_t nPrimitive, int32_t nIndexCount, int32_t nFirstIndex, int32_t nBaseVertex,
                     int32_t nInstances, bool bApplyInput) override;
    void Dispatch(const uint32_t& uGroupsX, const uint32_t& uGroupsY, const uint32_t& uGroupsZ) override;
    void SetConstantBuffers(int32_t nSlot, int32_t hBuffer, uint32_t uStages) override;
    void SetVertexFormat(int32_t hFormat) override;
    void SetIndexBuffer(int32_t hBuffer, int32_t nIndexSize) override;
    void SetVertexBuffers(int32_t nStream, int32_t hBuffer, uint32_t uOffset, uint32_t uStride) override;
    void SetSamplerFilter(int32_t nSlot, int32_t nFilter) override;
    void SetSamplerAddressMode(int32_t nSlot, int32_t nU, int32_t nV, int32_t nW) override;
    void SetSamplerParam(int32_t nSlot, int32_t nParam, const void* pValue) override;
    void SetShaderResources(int32_t nSlot, int32_t hResource, uint32_t uStages) override;
    void SetUAVs(int32_t nSlot, int32_t hResource, int32_t nMip) override;
    void SetViewport(const Tamb::Box& box) override;
    void SetDepthRange(float fMin, float fMax) override;
    void SetScissor(int32_t nEnable, const Tamb::Box* pBox) override;
    void SetDepthState(int32_t nEnable, int32_t nCompare, int32_t nWrite) override;
    void SetStencilState(int32_t nEnable, int32_t nCompare, int32_t nRef, int32_t nReadMask, int32_t nWriteMask,
                         int32_t nFail, int32_t nDepthFail, int32_t nPass, int32_t nFaces) override;
    void SetBlendState(int32_t nTarget, int32_t nEnable, int32_t nSource, int32_t nDest, int32_t nOp,
                       int32_t nChannels) override;
    void SetBlendFactor(const float* pColor) override;
    void SetBlendFactorPacked(uint32_t uColor) override;
    void SetAlphaToCoverage(int32_t nEnable) override;
    void SetColorWriteMask(int32_t nTarget, int32_t nMask) override;
    void SetDepthBias(float fConstant, float fSlope) override;
    void SetCullMode(int32_t nMode) override;
    void SetRenderParam(int32_t nParam, int32_t nValue) override;
    void SetRasterParamVector(const float* pVector) override;
    void InvalidateStateCache() override;
    int32_t GetRenderTarget(int32_t nIndex) override;
    void GetViewport(Tamb::Box& box) override;
    void GetDepthRange(float& fMin, float& fMax) override;
    void SetWireframeEnabled(bool bOn) override;
    bool IsWireframeEnabled() override { return m_bWireframeEnabled; }
    void SetWireframe(bool bOn) override;
    void SetAnisotropy(int32_t nPreset) override;
    float SetMipLodBias(float fBias) override;
    void SelectAlternateTargetViews(bool bOn) override;
    const char* GetGpuName() override { return "Recording device"; }
    const char* GetDriverVersion() override { return "1.0"; }
    const char* GetDriverPackageVersion() override { return "N/A"; }
    int32_t CreateRenderTarget(const TRenderTargetDesc& desc) override;
    void SetRenderTarget(int32_t nIndex, int32_t hTarget, int32_t nLayer, int32_t nMip) override;
    void CopyResource(int32_t hTarget, const Tamb::Box* pBox) override;
    void GetRenderTargetSize(int32_t hTarget, int32_t& nWidth, int32_t& nHeight) override;
    int32_t GetRenderTargetFormat(int32_t hTarget) override;
    void GetRenderTargetDesc(int32_t hTarget, TRenderTargetDesc& desc) override;
    int32_t FindRenderTarget(const char* szName) override;
    void SetRenderTargetName(int32_t hTarget, StrID name) override;
    void GetBackbufferSize(int32_t& nWidth, int32_t& nHeight) override;
    void SetStreamOutTarget(int32_t nIndex, int32_t hBuffer, uint32_t uOffset) override;
    int32_t GetStreamOutTarget(int32_t nIndex) override;
    bool GetResourceFailureFlag() override { return m_bResourceFailure; }
    void ClearResourceFailureFlag() override;
    void SetResourceFailureFlag() override;
    void SetSamplerPreset(int32_t nSlot, int32_t nPreset) override;
    void* GetNativeDevice() override { return nullptr; }
    void SetFullscreen(bool bFullscreen, int32_t nWidth, int32_t nHeight, int32_t nRefreshRate) override;
    void BeginDebugGroup(const char* szName) override;
    void EndDebugGroup() override;
    TGpuTimer* CreateGpuTimer() override;
    void BeginGpuTimer(TGpuTimer* pTimer) override;
    void EndGpuTimer(TGpuTimer* pTimer) override;
    int32_t GetVideoMemorySize() override { return m_nVideoMemory; }
    bool GetQueryData(TOcclusionQuery* pQuery) override;
    bool GetGpuTimerData(TGpuTimer* pTimer) override;
    TOcclusionQuery* CreateOcclusionQuery() override;
    void BeginQuery(TOcclusionQuery* pQuery) override;
    void EndQuery(TOcclusionQuery* pQuery) override;

private:
    struct Record;
    class Line;

    Line Trace(const char* szOperation);
    // A creation that the arguments allow: consumes one of the scripted creations; the handle,
    // or -1 (and the failure flag when bFlagsFailure) when the limit is reached.
    int32_t AddResource(Record* pRecord, bool bFlagsFailure);
    int32_t Fail(bool bFlagsFailure);
    // A texture of that description when a device could make one.
    int32_t NewTexture(const TResourceDesc& desc, bool bFlagsFailure);
    int32_t NewBuffer(const char* szOperation, int32_t nKind, uint32_t uSize, uint32_t uFlags);
    // Takes a changed window size into the back buffer; true when it changed.
    bool TakeWindowSize();
    Record* FindTarget(int32_t hTarget) const;
    Record* FindBuffer(int32_t hBuffer) const;
    // The handle as a binding: -1 unless it names a live resource of a kind the test accepts.
    int32_t Bindable(int32_t h, bool (*pfnKind)(int32_t)) const;

    struct MappedLevel
    {
        std::vector<uint8_t> padded;
        uint64_t uRowBytes = 0, uRows = 0;
        int32_t nPitch = 0;
        // The mapped region inside the level (the whole level: 0, 0 and the level's rows).
        int32_t x = 0, y = 0;
        uint64_t uPixelBytes = 0, uLevelRowBytes = 0, uLevelRows = 0;
    };
    static uint64_t LevelKey(int32_t h, int32_t nMip, int32_t nLayer)
    {
        return (uint64_t(uint32_t(h)) << 32) | (uint64_t(uint32_t(nMip) & 0xFF) << 24) | (uint32_t(nLayer) & 0xFFFFFF);
    }

    ResourceTable m_Table;
    int32_t m_nKeepPixelsPad = -1;
    std::map<uint64_t, MappedLevel> m_Mapped;
    std::map<uint64_t, std::vector<uint8_t>> m_Images;
    std::vector<std::string> m_aTrace;
    int32_t m_nDeviceType;
    int32_t m_nWindowWidth, m_nWindowHeight;
    int32_t m_nCreationsLeft = -1;
    int32_t m_nTargetsLeft = -1;
    bool m_bInitSucceeds = true;
    int32_t m_nVideoMemory = 0;
    int32_t m_nMaxMultisampleMode = nMultisampleModes - 1;

    IShaderCache* m_pShaderCache = nullptr;
    int32_t m_hBackbuffer = -1;
    int32_t m_nPresents = 0;
    bool m_bVSync = false;
    bool m_bResourceFailure = false;
    bool m_bWireframeEnabled = false;
    bool m_bWireframe = false;
    float m_fMipLodBias = 0.0f;
    float m_fDepthMin = 0.0f, m_fDepthMax = 1.0f;
    int32_t m_aViewport[4] = {};
    int32_t m_ahColor[nColorTargets] = {-1, -1, -1};
    int32_t m_hDepth = -1;
    int32_t m_ahTextures[nTextureSlots];
    int32_t m_ahVertexBuffers[nVertexStreams] = {-1, -1};
    int32_t m_hIndexBuffer = -1;
    int32_t m_hVertexFormat = -1;
    int32_t m_ahConstantBuffers[nConstantBufferSlots];
    int32_t m_ahUAVs[nUAVSlots];
    int32_t m_ahStreamOut[nStreamOutTargets] = {-1, -1, -1, -1};
};

} // namespace Vell
