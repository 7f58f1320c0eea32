// The render device: the one interface through which the renderer reaches the graphics API.
// Resources are int handles into the device's resource table (-1: none). Fixed-function setters
// record the wanted state for the next draw; in every setter -1 (integers) or fKeep (floats)
// keeps that one field as it is. One device at a time, used from the thread that ran Init.
#pragma once

#include <bit>
#include <cstdint>

#include "Tamb/base/tbStrID.h"
#include "Vell/device/reResourceTable.h"

namespace Tamb {
struct Box;
}

namespace Vell {

class IShaderCache;

enum ERenderDeviceType : int32_t
{
    rdtNone = -1, // no device for that text
    rdtD3D11 = 0,
    rdtOpenGL = 1,
};

// The float that keeps a field; recognised by its bits, never by comparing computed floats.
constexpr float fKeep = -3e38f;
constexpr uint32_t uKeepBits = 0xFF61B1E6;
static_assert(std::bit_cast<uint32_t>(fKeep) == uKeepBits);

inline bool IsKeep(float f)
{
    return std::bit_cast<uint32_t>(f) == uKeepBits;
}
// The value a setter records: the current one when the argument says keep.
inline int32_t KeepOr(int32_t nArg, int32_t nCurrent)
{
    return nArg == -1 ? nCurrent : nArg;
}
inline float KeepOr(float fArg, float fCurrent)
{
    return IsKeep(fArg) ? fCurrent : fArg;
}

// Slots the devices keep arrays for; a slot outside its range is ignored.
constexpr int32_t nTextureSlots = 16;
constexpr int32_t nColorTargets = 3;
constexpr int32_t nVertexStreams = 2;
constexpr int32_t nStreamOutTargets = 4;
constexpr int32_t nConstantBufferSlots = 14;
constexpr int32_t nUAVSlots = 8;
constexpr int32_t nMaxVertexElements = 10;

inline bool IsTextureSlot(int32_t n)
{
    return n >= 0 && n < nTextureSlots;
}

enum ERenderTargetFlags : uint32_t
{
    rtfDepthStencil = 0x1,
    rtfReadable = 0x2,
    rtfAutoMips = 0x4,
    rtfMultisampledDepth = 0x8, // set by callers, read by no device
    rtfSRGBView = 0x10,
    rtfReadThroughCopy = 0x20,
    rtfKeepResolvedCopy = 0x80,
    rtfUnorderedAccess = 0x100,
    rtfArray = 0x200, // an array target even of one layer (array samplers read it)
};

enum ETextureFlags : uint32_t
{
    tfDynamic = 0x1,
    tfStaging = 0x8,
    tfTyped = 0x20,
    tfRenderTarget = 0x40,
    tfUnorderedAccess = 0x80,
    tfAutoMips = 0x400,
    tfArray = 0x1000, // a 2D array even of one layer (array samplers read it)
};

enum EBufferFlags : uint32_t
{
    bufDynamic = 0x1,
    bufStreamOut = 0x4,
};

enum EMapFlags : uint32_t
{
    mfRead = 0x1,
    mfWrite = 0x2,
    mfDiscard = 0x4,
    mfNoOverwrite = 0x8,
};

enum EShaderStages : uint32_t
{
    ssVertex = 0x1,
    ssHull = 0x2,
    ssDomain = 0x4,
    ssGeometry = 0x8,
    ssPixel = 0x10,
    ssCompute = 0x20,
};

enum EFormatUsage : uint32_t
{
    fuRenderTarget = 0x100,
    fuDepthStencil = 0x200,
    fuAutoMips = 0x400,
};

enum EPrimitive : int32_t
{
    primTriangleList = 0,
    primTriangleStrip = 1,
    primLineList = 2,
    primLineStrip = 3,
    primPointList = 4,
};

enum ECompare : int32_t
{
    cmpAlways = 0,
    cmpNever = 1,
    cmpEqual = 2,
    cmpNotEqual = 3,
    cmpLess = 4,
    cmpLessEqual = 5,
    cmpGreater = 6,
    cmpGreaterEqual = 7,
};

enum EStencilOp : int32_t
{
    sopZero = 0,
    sopKeep = 1,
    sopReplace = 2,
    sopInvert = 3,
    sopIncrWrap = 4,
    sopDecrWrap = 5,
    sopIncrSat = 6,
    sopDecrSat = 7,
};

enum EBlendFactor : int32_t
{
    bfZero = 0,
    bfOne = 1,
    bfSrcColor = 2,
    bfInvSrcColor = 3,
    bfDstColor = 4,
    bfInvDstColor = 5,
    bfSrcAlpha = 6,
    bfInvSrcAlpha = 7,
    bfDstAlpha = 8,
    bfInvDstAlpha = 9,
    bfConstColor = 10,
    bfInvConstColor = 11,
    bfConstAlpha = 12,
    bfInvConstAlpha = 13,
    bfSrcAlphaSat = 14,
};

enum EBlendOp : int32_t
{
    bopAdd = 0,
    bopSubtract = 1,
    bopRevSubtract = 2,
    bopMin = 3,
    bopMax = 4,
};

enum EBlendChannels : int32_t
{
    bchColorAndAlpha = 0,
    bchColor = 1,
    bchAlpha = 2,
};

enum EStencilFaces : int32_t
{
    sfBoth = 0,
    sfFront = 1,
    sfBack = 2,
};

enum ECullMode : int32_t
{
    cullNone = 0,
    cullFront = 1,
    cullBack = 2,
};

enum ESamplerFilter : int32_t
{
    sfiPoint = 0,
    sfiLinear = 1,
    sfiPointMip = 2,
    sfiLinearMip = 3,
    sfiTrilinear = 4,
    sfiAnisotropic = 5,
};

enum EAddressMode : int32_t
{
    amClamp = 0, // also every value but wrap and mirror
    amWrap = 1,
    amMirror = 2,
};

enum ESamplerParam : int32_t
{
    spMaxAnisotropy = 0, // float
    spMipLodBias = 1,    // float
    spSRGBRead = 2,      // int 0 or 1; until the next draw
    spReadMultisampled = 3, // int 0 or 1; until the next draw
};

enum ERenderParam : int32_t
{
    rpFillMode = 0, // 1 wireframe, else solid
    rpPointSize = 2,
    rpRaster = 3,
    rpAlternateViews = 4,
};

// Multisample modes 0 to 7: 1 sample; 2; 2 quality 4; 4; 4 quality 8; 4 quality 16; 8; 8 quality 16.
constexpr int32_t nMultisampleModes = 8;

struct TRenderTargetDesc
{
    StrID name;
    int32_t width = 0;
    int32_t height = 0;
    int32_t arraySize = 1; // 1: kind 5, else kind 6 with that many layers
    int32_t flags = rtfReadable;
    int32_t mips = 1;
    int32_t msaa = 0;
    int32_t format = 3;
    int32_t tag = 0; // kept and returned unchanged
};

struct TResourceDesc
{
    int32_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0; // layers of an array, depth of a 3D texture, 1 for targets and cubes
    int32_t mips = 0;
    int32_t format = 0;
    int32_t reserved = 0; // always written as 0
};

enum EVertexSemantic : int32_t
{
    vsPosition = 0,  // "POS"
    vsWeights = 1,   // "WGT"
    vsBones = 2,     // "IND"
    vsNormal = 3,    // "NM"
    vsColorA = 4,    // "CA"
    vsColorB = 5,    // "CB"
    vsTexCoordA = 6, // "TCA" ... "TCD" up to 9
};

enum EVertexElementType : int32_t
{
    vetFloat1 = 0,
    vetFloat2 = 1,
    vetFloat3 = 2,
    vetFloat4 = 3,
    vetHalf1 = 4,
    vetHalf2 = 5,
    vetBGRA8 = 6,
    vetRGBA8 = 7,
    vetShort1N = 8,
    vetShort2N = 9,
    vetShort4N = 10,
    vetUShort2N = 11,
    vetUShort4N = 12,
};

struct VertexElement
{
    int32_t semantic;
    int32_t stream;
    int32_t type;
    int32_t offset;   // bytes from the start of the vertex
    int32_t stepRate; // 0 per vertex, n > 0 per instance every n instances
};

// A GPU timer: callers read the two results (microseconds) once GetGpuTimerData succeeded.
struct TGpuTimer
{
    uint64_t uStart = 0;
    uint64_t uEnd = 0;
    bool bPending = false;
    uintptr_t aQueries[3] = {};
};

// An occlusion query: the sample count lands in its first 8 bytes.
struct TOcclusionQuery
{
    uint64_t uSamples = 0;
    uintptr_t uQuery = 0;
};

// Run by Present between drawing the frame out and the swap that waits for it to be shown;
// null: nothing.
extern void (*g_pfnBeforeSwap)();

class RenderDevice
{
public:
    virtual int32_t GetDeviceType() = 0;
    virtual bool Init() = 0;
    virtual int32_t GetShaderModel() = 0;
    virtual bool IsMultisampleModeSupported(int32_t nMode) = 0;
    virtual void SetShaderCache(IShaderCache* pCache) = 0;
    virtual IShaderCache* GetShaderCache() = 0;
    virtual void ReservedA() {}
    virtual void ReservedB() {}
    virtual void Present(bool bFlush) = 0;
    virtual void SetVSync(bool bOn) = 0;
    virtual bool GetVSync() = 0;
    virtual bool UpdateBackbufferSize() = 0;
    virtual void ResolveRenderTarget(int32_t hDest, int32_t hSource) = 0;
    virtual int32_t CreateConstantBuffer(uint32_t uSize, int32_t nCopies) = 0;
    // Mips 0: the full chain. The debug name is not used.
    virtual int32_t CreateTexture2D(int32_t nWidth, int32_t nHeight, int32_t nLayers, int32_t nMips, int32_t nFormat,
                                    uint32_t uFlags, const char* szDebugName) = 0;
    virtual int32_t CreateTextureCube(int32_t nEdge, int32_t nMips, int32_t nFormat, uint32_t uFlags,
                                      const char* szDebugName) = 0;
    virtual int32_t CreateTexture3D(int32_t nWidth, int32_t nHeight, int32_t nDepth, int32_t nMips, int32_t nFormat,
                                    uint32_t uFlags, const char* szDebugName) = 0;
    virtual int32_t CreateVertexBuffer(uint32_t uSize, uint32_t uFlags) = 0;
    virtual int32_t CreateIndexBuffer(uint32_t uSize, uint32_t uFlags) = 0;
    virtual int32_t CreateVertexFormat(int32_t nCount, const VertexElement* pElements) = 0;
    virtual void DestroyOcclusionQuery(TOcclusionQuery* pQuery) = 0;
    virtual void DestroyGpuTimer(TGpuTimer* pTimer) = 0;
    virtual void DestroyResource(int32_t hResource) = 0;
    virtual int32_t GetResourceKind(int32_t hResource) = 0;
    virtual int32_t GetBackbuffer() = 0;
    virtual int32_t GetDefaultDepthFormat() { return 27; }
    virtual int32_t GetDefaultHdrFormat() { return 15; }
    virtual bool IsFormatSupported(int32_t nFormat, uint32_t uUsage) = 0;
    virtual void GetResourceDesc(int32_t hResource, TResourceDesc& desc) = 0;
    virtual void UploadConstantBuffer(int32_t hBuffer, uint32_t uSize, const void* pData) = 0;
    virtual void GenerateMips(int32_t hResource) = 0;
    // Size 0: to the end of the buffer.
    virtual void WriteBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags,
                             const void* pData) = 0;
    virtual void MapBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags, void*& pData) = 0;
    virtual void UnmapBuffer(int32_t hBuffer) = 0;
    // A negative pitch reads the source rows bottom-up.
    virtual void UpdateImage(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                             int32_t nHeight, int32_t nPitch, const void* pData) = 0;
    virtual void UpdateSubresource(int32_t hTexture, int32_t nSubresource, int32_t x, int32_t y, int32_t z,
                                   int32_t nWidth, int32_t nHeight, int32_t nDepth, int32_t nRowPitch,
                                   int32_t nSlicePitch, const void* pData) = 0;
    virtual void ReadImage(int32_t hResource, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                           int32_t nHeight, int32_t nPitch, void* pDest) = 0;
    // Width and height 0: up to the edge of the level.
    virtual void MapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y, int32_t nWidth,
                            int32_t nHeight, uint32_t uMapFlags, int32_t& nPitch, void*& pData) = 0;
    virtual void UnmapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer) = 0;
    virtual void Blit(int32_t hDest, int32_t nDestMip, int32_t nDestLayer, int32_t nDestX, int32_t nDestY,
                      int32_t nDestWidth, int32_t nDestHeight, int32_t hSource, int32_t nSourceMip,
                      int32_t nSourceLayer, int32_t nSourceX, int32_t nSourceY, int32_t nSourceWidth,
                      int32_t nSourceHeight, int32_t nFilter) = 0;
    virtual void Fill(int32_t hResource, int32_t nMip, int32_t nLayer, float fR, float fG, float fB, float fA) = 0;
    // Colour packed 0xAARRGGBB; target -1 for all.
    virtual void ClearColor(int32_t nTarget, uint32_t uColor) = 0;
    virtual void ClearDepth(float fDepth, int32_t nStencil) = 0;
    virtual void Draw(int32_t nPrimitive, int32_t nVertexCount, int32_t nFirstVertex) = 0;
    virtual void DrawIndexed(int32_t nPrimitive, int32_t nIndexCount, int32_t nFirstIndex, int32_t nBaseVertex,
                             int32_t nInstances, bool bApplyInput) = 0;
    virtual void Dispatch(const uint32_t& uGroupsX, const uint32_t& uGroupsY, const uint32_t& uGroupsZ) = 0;
    virtual void SetConstantBuffers(int32_t nSlot, int32_t hBuffer, uint32_t uStages) = 0;
    virtual void SetVertexFormat(int32_t hFormat) = 0;
    // Index size 0 8-bit, 1 16-bit, 2 32-bit.
    virtual void SetIndexBuffer(int32_t hBuffer, int32_t nIndexSize) = 0;
    virtual void SetVertexBuffers(int32_t nStream, int32_t hBuffer, uint32_t uOffset, uint32_t uStride) = 0;
    virtual void SetSamplerFilter(int32_t nSlot, int32_t nFilter) = 0;
    virtual void SetSamplerAddressMode(int32_t nSlot, int32_t nU, int32_t nV, int32_t nW) = 0;
    virtual void SetSamplerParam(int32_t nSlot, int32_t nParam, const void* pValue) = 0;
    virtual void SetShaderResources(int32_t nSlot, int32_t hResource, uint32_t uStages) = 0;
    virtual void SetUAVs(int32_t nSlot, int32_t hResource, int32_t nMip) = 0;
    virtual void SetViewport(const Tamb::Box& box) = 0;
    virtual void SetDepthRange(float fMin, float fMax) = 0;
    virtual void SetScissor(int32_t nEnable, const Tamb::Box* pBox) = 0;
    virtual void SetDepthState(int32_t nEnable, int32_t nCompare, int32_t nWrite) = 0;
    virtual void SetStencilState(int32_t nEnable, int32_t nCompare, int32_t nRef, int32_t nReadMask,
                                 int32_t nWriteMask, int32_t nFail, int32_t nDepthFail, int32_t nPass,
                                 int32_t nFaces) = 0;
    virtual void SetBlendState(int32_t nTarget, int32_t nEnable, int32_t nSource, int32_t nDest, int32_t nOp,
                               int32_t nChannels) = 0;
    virtual void SetBlendFactor(const float* pColor) = 0;
    virtual void SetBlendFactorPacked(uint32_t uColor) = 0;
    virtual void SetAlphaToCoverage(int32_t nEnable) = 0;
    virtual void SetColorWriteMask(int32_t nTarget, int32_t nMask) = 0;
    virtual void SetDepthBias(float fConstant, float fSlope) = 0;
    virtual void SetCullMode(int32_t nMode) = 0;
    virtual void SetRenderParam(int32_t nParam, int32_t nValue) = 0;
    virtual void SetRasterParamVector(const float* pVector) = 0;
    virtual void InvalidateStateCache() = 0;
    // 0 to 2: colour target; negative: the depth target; above 2: -1.
    virtual int32_t GetRenderTarget(int32_t nIndex) = 0;
    virtual void GetViewport(Tamb::Box& box) = 0;
    virtual void GetDepthRange(float& fMin, float& fMax) = 0;
    virtual void SetWireframeEnabled(bool bOn) = 0;
    virtual bool IsWireframeEnabled() = 0;
    virtual void SetWireframe(bool bOn) = 0;
    virtual void SetAnisotropy(int32_t nPreset) = 0;
    virtual float SetMipLodBias(float fBias) = 0;
    virtual void SelectAlternateTargetViews(bool bOn) = 0;
    virtual const char* GetGpuName() = 0;
    virtual const char* GetDriverVersion() = 0;
    virtual const char* GetDriverPackageVersion() = 0;
    virtual int32_t CreateRenderTarget(const TRenderTargetDesc& desc) = 0;
    // Index 0 to 2 colour, negative depth; layer -1: all.
    virtual void SetRenderTarget(int32_t nIndex, int32_t hTarget, int32_t nLayer, int32_t nMip) = 0;
    virtual void CopyResource(int32_t hTarget, const Tamb::Box* pBox) = 0;
    virtual void GetRenderTargetSize(int32_t hTarget, int32_t& nWidth, int32_t& nHeight) = 0;
    virtual int32_t GetRenderTargetFormat(int32_t hTarget) = 0;
    virtual bool ReservedC() { return true; }
    virtual bool ReservedD() { return true; }
    virtual void ReservedE() {}
    virtual void ReservedF() {}
    virtual void GetRenderTargetDesc(int32_t hTarget, TRenderTargetDesc& desc) = 0;
    // Compared without regard to case.
    virtual int32_t FindRenderTarget(const char* szName) = 0;
    virtual void SetRenderTargetName(int32_t hTarget, StrID name) = 0;
    virtual void GetBackbufferSize(int32_t& nWidth, int32_t& nHeight) = 0;
    virtual void SetStreamOutTarget(int32_t nIndex, int32_t hBuffer, uint32_t uOffset) = 0;
    virtual int32_t GetStreamOutTarget(int32_t nIndex) = 0;
    virtual void ReservedG() {}
    virtual void ReservedH() {}
    virtual void ReservedI() {}
    virtual void ReservedJ() {}
    virtual bool GetResourceFailureFlag() = 0;
    virtual void ClearResourceFailureFlag() = 0;
    virtual void SetResourceFailureFlag() = 0;
    virtual void SetSamplerPreset(int32_t nSlot, int32_t nPreset) = 0;
    virtual void* GetNativeDevice() = 0;
    virtual void* ReservedK() { return nullptr; }
    // Zeros: the current size and refresh rate.
    virtual void SetFullscreen(bool bFullscreen, int32_t nWidth, int32_t nHeight, int32_t nRefreshRate) = 0;
    virtual void ReservedL() {}
    virtual int8_t ReservedM() { return 2; }
    virtual void BeginDebugGroup(const char* szName) = 0;
    virtual void EndDebugGroup() = 0;
    virtual TGpuTimer* CreateGpuTimer() = 0;
    virtual void BeginGpuTimer(TGpuTimer* pTimer) = 0;
    virtual void EndGpuTimer(TGpuTimer* pTimer) = 0;
    // MiB of the first hardware adapter.
    virtual int32_t GetVideoMemorySize() = 0;
    virtual bool GetQueryData(TOcclusionQuery* pQuery) = 0;
    virtual bool GetGpuTimerData(TGpuTimer* pTimer) = 0;
    virtual TOcclusionQuery* CreateOcclusionQuery() = 0;
    virtual void BeginQuery(TOcclusionQuery* pQuery) = 0;
    virtual void EndQuery(TOcclusionQuery* pQuery) = 0;
    // Before a pass that sends much geometry: on a rasterizer that runs on the CPU, waits until
    // everything sent so far has been drawn; elsewhere nothing. Mesa's llvmpipe keeps each
    // binned scene's memory until it takes that scene up again, lowest idle first: a large pass
    // started with every scene idle lands in the one the next frame reuses at once, instead of
    // lingering in a later one (up to 14 MiB each for the sample's terrain, a few at a time).
    virtual void FinishQueuedPasses() {}
    virtual ~RenderDevice() = default;
};

// The device a "config.GraphicsApi" text names, compared without regard to case: "opengl" or
// empty the OpenGL device (this platform's default), "d3d11" the Direct3D 11 device (which this
// platform does not have), anything else none.
ERenderDeviceType DeviceTypeFromApiName(const char* szApi);

// The current render device; null before one is created and after it is destroyed.
extern RenderDevice* g_pRenderDevice;

// Destroys a resource of the current device (none without a device) and empties the handle.
void DestroyDeviceResource(int32_t& h);

// The current device's GPU name; "" without a device.
const char* GetDeviceGpuName();

// Creates the device "config.GraphicsApi" names and publishes it as g_pRenderDevice; null, with
// "CreateRenderDevice failed" logged when verbose, when there is no such device here (there is
// no Direct3D 11 device on this platform). Replaces nothing: null while a device exists.
RenderDevice* CreateRenderDevice();
// Tests: CreateRenderDevice makes its device with this instead (null restores the API choice); a
// null result fails as an unknown API does.
using RenderDeviceFactory = RenderDevice* (*)();
void SetRenderDeviceFactory(RenderDeviceFactory pfnFactory);
// The OpenGL device's maker (Vell/opengl), installed at start-up: without it the API choice
// "opengl" makes no device.
void SetOpenGLDeviceMaker(RenderDeviceFactory pfnMaker);
// Destroys the current device (its context goes, the window code's hooks are removed); safe
// without one.
void DestroyRenderDevice();

// The window code's view of the device, installed by a device that started.
void InstallRenderDeviceHooks();
void RemoveRenderDeviceHooks();

} // namespace Vell
