/*
 * Implements a render device that draws nothing: it writes its calls as text lines to m_aTrace and
 * keeps just the state that later queries read. Creation calls build a Record, m_Table stores it,
 * and the integer handle they return is what the bind, write, map and destroy calls look up again.
 * Bindings are checked by kind and stored as handles, with -1 for an empty slot. Image pixels are
 * kept apart from the records, in m_Images, and only while m_nKeepPixelsPad is not negative. Init
 * must succeed before the backbuffer calls have a size to report.
 */
#include "Vell/device/reRecordingDevice.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Tamb/math/mathPoint.h"
#include "Vell/device/rePixelFormats.h"

namespace Vell {

// What a handle in m_Table leads to. desc.kind must be set for buffers and vertex formats too,
// since AddResource files the record under it. Once added, the record belongs to the table, and
// DestroyResource or the destructor deletes it.
struct RecordingRenderDevice::Record
{
    TResourceDesc desc;        // textures and targets
    TRenderTargetDesc target;  // targets
    std::vector<uint8_t> aBytes; // buffers
};

namespace {

// Wrappers like this one pick a Text overload by type: 255u prints as 255, and Hex{255} as 0xFF.
struct Hex
{
    uint32_t u;
};
// For pointers whose target has no text of its own. Left bare, such a pointer would convert to
// bool and print as true or false.
struct Data
{
    const void* p;
};
struct Floats4
{
    const float* p;
};

std::string Text(int32_t n)
{
    return std::to_string(n);
}
std::string Text(uint32_t u)
{
    return std::to_string(u);
}
std::string Text(Hex h)
{
    char sz[16];
    std::snprintf(sz, sizeof(sz), "0x%X", h.u);
    return sz;
}
// Prints at most six significant digits: 0.1f gives 0.1 and 1000000 gives 1e+06. Two floats that
// differ further down give the same text.
std::string Text(float f)
{
    if (IsKeep(f))
        return "keep";
    char sz[32];
    std::snprintf(sz, sizeof(sz), "%g", double(f));
    return sz;
}
std::string Text(bool b)
{
    return b ? "true" : "false";
}
// The quotes tell a missing string from one that spells null, and make an empty string visible.
std::string Text(const char* sz)
{
    return sz ? "\"" + std::string(sz) + "\"" : "null";
}
std::string Text(StrID s)
{
    return Text(s.c_str());
}
// Prints whether there was a pointer, not its address, which can differ from run to run and would
// make equal call sequences give different traces.
std::string Text(Data d)
{
    return d.p ? "data" : "null";
}
// The pointer must lead to four floats. Each goes through the float overload, so a keep component
// still shows as such: (keep 0 0 1).
std::string Text(Floats4 f)
{
    if (!f.p)
        return "null";
    return "(" + Text(f.p[0]) + " " + Text(f.p[1]) + " " + Text(f.p[2]) + " " + Text(f.p[3]) + ")";
}
std::string Text(const Tamb::Box* p)
{
    if (!p)
        return "null";
    // Four 32-bit numbers take at most 11 characters each; with brackets, spaces and the end mark
    // that is 50 bytes.
    char sz[80];
    std::snprintf(sz, sizeof(sz), "(%d %d %d %d)", p->min.x, p->min.y, p->max.x, p->max.y);
    return sz;
}

} // namespace

// One trace line: "Operation(arg, arg) = result". The line takes its place in the trace when it
// starts, so that the trace keeps the order of the calls.
class RecordingRenderDevice::Line
{
public:
    // Keeps an index, not a reference to the string, because a line added while this one is open
    // can grow the vector and move its strings.
    Line(std::vector<std::string>& trace, const char* szOperation) : m_Trace(trace), m_nIndex(trace.size())
    {
        trace.emplace_back(szOperation).push_back('(');
    }
    // Closing in the destructor lets an unnamed Trace(...) line end with its statement, while a
    // named Line stays open until the function returns. The result waits in m_sResult because the
    // closing bracket has to come before it.
    ~Line()
    {
        std::string& s = m_Trace[m_nIndex];
        s.push_back(')');
        if (!m_sResult.empty())
            s += " = " + m_sResult;
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    template <typename T>
    Line& operator<<(T value)
    {
        std::string& s = m_Trace[m_nIndex];
        // A bracket at the end means no argument has been written yet. No Text result ends in an
        // open bracket, since strings end in a quote, so an argument is not mistaken for the start
        // of the list.
        if (s.back() != '(')
            s += ", ";
        s += Text(value);
        return *this;
    }
    template <typename T>
    void Result(T value)
    {
        m_sResult = Text(value);
    }

private:
    std::vector<std::string>& m_Trace;
    size_t m_nIndex;
    std::string m_sResult;
};

RecordingRenderDevice::Line RecordingRenderDevice::Trace(const char* szOperation)
{
    // Line can be neither copied nor moved. This works because C++17 builds the returned temporary
    // directly in the caller's object; a second object would close the line twice.
    return Line(m_aTrace, szOperation);
}

RecordingRenderDevice::RecordingRenderDevice(int32_t nDeviceType, int32_t nBackbufferWidth, int32_t nBackbufferHeight)
    : m_nDeviceType(nDeviceType), m_nWindowWidth(nBackbufferWidth), m_nWindowHeight(nBackbufferHeight)
{
    // Empty slots need -1 because 0 is a valid handle, so a zeroed slot would read as a bound
    // resource.
    std::fill(std::begin(m_ahTextures), std::end(m_ahTextures), -1);
    std::fill(std::begin(m_ahConstantBuffers), std::end(m_ahConstantBuffers), -1);
    std::fill(std::begin(m_ahUAVs), std::end(m_ahUAVs), -1);
}

RecordingRenderDevice::~RecordingRenderDevice()
{
    // Unlike an API device this one owns no driver objects; its records go with it.
    for (int32_t h = 0; h < m_Table.GetSize(); ++h)
        delete static_cast<Record*>(m_Table.Remove(h));
}

// Hands over the lines and leaves the trace empty, so each call returns what was added since the
// last one. It must not run while a Line is open, as that line would then close itself through an
// index into the emptied vector.
std::vector<std::string> RecordingRenderDevice::TakeTrace()
{
    std::vector<std::string> a;
    a.swap(m_aTrace);
    return a;
}

// Changes the window's size alone and leaves no trace line. The backbuffer keeps its old size
// until Present or UpdateBackbufferSize notices the difference through TakeWindowSize.
void RecordingRenderDevice::ResizeWindow(int32_t nWidth, int32_t nHeight)
{
    m_nWindowWidth = nWidth;
    m_nWindowHeight = nHeight;
}

namespace {

// A slot out of range answers -1, the same as an empty one, so a caller cannot tell the two apart.
int32_t SlotValue(const int32_t* pArray, int32_t nCount, int32_t nSlot)
{
    return nSlot >= 0 && nSlot < nCount ? pArray[nSlot] : -1;
}

// Render targets count as textures here, so that a target drawn to earlier can be bound for
// reading or as a UAV.
bool AnyTextureKind(int32_t nKind)
{
    return IsTextureKind(nKind) || IsRenderTargetKind(nKind);
}
bool VertexBufferKind(int32_t nKind)
{
    return nKind == rkVertexBuffer;
}
bool IndexBufferKind(int32_t nKind)
{
    return nKind == rkIndexBuffer;
}
bool ConstantBufferKind(int32_t nKind)
{
    return nKind == rkConstantBuffer;
}
bool VertexFormatKind(int32_t nKind)
{
    return nKind == rkVertexFormat;
}

} // namespace

int32_t RecordingRenderDevice::GetBoundTexture(int32_t nSlot) const
{
    return SlotValue(m_ahTextures, nTextureSlots, nSlot);
}
int32_t RecordingRenderDevice::GetBoundVertexBuffer(int32_t nStream) const
{
    return SlotValue(m_ahVertexBuffers, nVertexStreams, nStream);
}
int32_t RecordingRenderDevice::GetBoundConstantBuffer(int32_t nSlot) const
{
    return SlotValue(m_ahConstantBuffers, nConstantBufferSlots, nSlot);
}
int32_t RecordingRenderDevice::GetBoundUAV(int32_t nSlot) const
{
    return SlotValue(m_ahUAVs, nUAVSlots, nSlot);
}

const std::vector<uint8_t>* RecordingRenderDevice::GetBufferBytes(int32_t hBuffer) const
{
    const Record* p = FindBuffer(hBuffer);
    return p ? &p->aBytes : nullptr;
}

RecordingRenderDevice::Record* RecordingRenderDevice::FindTarget(int32_t hTarget) const
{
    return IsRenderTargetKind(m_Table.GetKind(hTarget)) ? static_cast<Record*>(m_Table.Find(hTarget)) : nullptr;
}

// These are the kinds whose aBytes has a size. Other handles give null, so the write and map calls
// leave textures and vertex formats alone.
RecordingRenderDevice::Record* RecordingRenderDevice::FindBuffer(int32_t hBuffer) const
{
    const int32_t nKind = m_Table.GetKind(hBuffer);
    return nKind == rkVertexBuffer || nKind == rkIndexBuffer || nKind == rkConstantBuffer
               ? static_cast<Record*>(m_Table.Find(hBuffer))
               : nullptr;
}

// Turns a handle of the wrong kind into -1, so a bad bind empties the slot instead of leaving the
// earlier handle there. Passing -1 gives -1 whatever the predicate says, which is how a slot is
// unbound.
int32_t RecordingRenderDevice::Bindable(int32_t h, bool (*pfnKind)(int32_t)) const
{
    return pfnKind(m_Table.GetKind(h)) ? h : -1;
}

// Whether a failure raises the flag depends on the kind: 2D and 3D textures, vertex and index
// buffers and render targets raise it, while cubes, constant buffers and vertex formats just
// return -1.
int32_t RecordingRenderDevice::Fail(bool bFlagsFailure)
{
    if (bFlagsFailure)
        m_bResourceFailure = true;
    return -1;
}

// Takes ownership of pRecord and deletes it on failure, so callers must not touch it afterwards. A
// negative m_nCreationsLeft sets no limit, 0 refuses, and a positive count drops by one per
// success: starting at 2, two creations work and the third returns -1.
int32_t RecordingRenderDevice::AddResource(Record* pRecord, bool bFlagsFailure)
{
    if (m_nCreationsLeft == 0)
    {
        delete pRecord;
        return Fail(bFlagsFailure);
    }
    const int32_t h = m_Table.Add(pRecord->desc.kind, pRecord);
    if (h < 0)
    {
        delete pRecord;
        return Fail(bFlagsFailure);
    }
    if (m_nCreationsLeft > 0)
        --m_nCreationsLeft;
    return h;
}

int32_t RecordingRenderDevice::GetDeviceType()
{
    Trace("GetDeviceType");
    return m_nDeviceType;
}

bool RecordingRenderDevice::Init()
{
    Line l = Trace("Init");
    // A second Init fails because the backbuffer already exists; going on would lose the first
    // handle.
    if (!m_bInitSucceeds || m_hBackbuffer >= 0)
    {
        l.Result(false);
        return false;
    }
    Record* p = new Record;
    // The backbuffer is an ordinary named target, so FindRenderTarget can find it by this name.
    p->target.name = StrID("display");
    p->target.width = m_nWindowWidth;
    p->target.height = m_nWindowHeight;
    p->desc = {rkRenderTarget, m_nWindowWidth, m_nWindowHeight, 1, 1, p->target.format, 0};
    // Goes straight to the table and not through AddResource, so the backbuffer uses up none of
    // m_nCreationsLeft and raises no failure flag. Ownership on failure is therefore handled here.
    m_hBackbuffer = m_Table.Add(rkRenderTarget, p);
    if (m_hBackbuffer < 0)
        delete p;
    l.Result(m_hBackbuffer >= 0);
    return m_hBackbuffer >= 0;
}

int32_t RecordingRenderDevice::GetShaderModel()
{
    Trace("GetShaderModel");
    return m_nDeviceType == rdtOpenGL ? 450 : 500;
}

bool RecordingRenderDevice::IsMultisampleModeSupported(int32_t nMode)
{
    Line l = Trace("IsMultisampleModeSupported");
    l << nMode;
    // CreateRenderTarget holds desc.msaa to the same range, so the two answers agree.
    const bool b = nMode >= 0 && nMode <= m_nMaxMultisampleMode;
    l.Result(b);
    return b;
}

void RecordingRenderDevice::SetShaderCache(IShaderCache* pCache)
{
    Trace("SetShaderCache") << Data{pCache};
    m_pShaderCache = pCache;
}

// If UpdateBackbufferSize has already taken up a size change, the next Present counts as usual.
// Without a backbuffer there is no size to differ, so the call counts then too.
void RecordingRenderDevice::Present(bool bFlush)
{
    Trace("Present") << bFlush;
    // A frame after a size change is not shown.
    if (!TakeWindowSize())
        ++m_nPresents;
}

void RecordingRenderDevice::SetVSync(bool bOn)
{
    Trace("SetVSync") << bOn;
    m_bVSync = bOn;
}

bool RecordingRenderDevice::UpdateBackbufferSize()
{
    Line l = Trace("UpdateBackbufferSize");
    const bool b = TakeWindowSize();
    l.Result(b);
    return b;
}

// Writes no trace line, so that Present and UpdateBackbufferSize each leave just their own. It
// returns true once per change, because the sizes match afterwards. Both copies of the size must
// move together: GetRenderTargetSize reads desc and GetRenderTargetDesc reads target.
bool RecordingRenderDevice::TakeWindowSize()
{
    Record* p = FindTarget(m_hBackbuffer);
    const bool bResize = p && (p->desc.width != m_nWindowWidth || p->desc.height != m_nWindowHeight);
    if (bResize)
    {
        p->desc.width = p->target.width = m_nWindowWidth;
        p->desc.height = p->target.height = m_nWindowHeight;
    }
    return bResize;
}

void RecordingRenderDevice::ResolveRenderTarget(int32_t hDest, int32_t hSource)
{
    Trace("ResolveRenderTarget") << hDest << hSource;
}

int32_t RecordingRenderDevice::CreateConstantBuffer(uint32_t uSize, int32_t nCopies)
{
    Line l = Trace("CreateConstantBuffer");
    l << uSize << nCopies;
    int32_t h = -1;
    // A size of 0 returns -1 without raising the failure flag. nCopies is traced and has no other
    // effect: the record holds one byte array, which resize fills with zeros.
    if (uSize > 0)
    {
        Record* p = new Record;
        p->desc.kind = rkConstantBuffer;
        p->aBytes.resize(uSize);
        h = AddResource(p, false);
    }
    l.Result(h);
    return h;
}

// Holds the checks shared by the 2D, cube and 3D calls. The layer count of a 2D texture arrives in
// depth, so 0 layers fail here as well. The format is judged for m_nDeviceType, so the same
// arguments can work on one device type and fail on the other.
int32_t RecordingRenderDevice::NewTexture(const TResourceDesc& desc, bool bFlagsFailure)
{
    if (desc.width <= 0 || desc.height <= 0 || desc.depth <= 0 || !IsDevicePixelFormat(desc.format, m_nDeviceType))
        return Fail(bFlagsFailure);
    Record* p = new Record;
    p->desc = desc;
    return AddResource(p, bFlagsFailure);
}

int32_t RecordingRenderDevice::CreateTexture2D(int32_t nWidth, int32_t nHeight, int32_t nLayers, int32_t nMips,
                                               int32_t nFormat, uint32_t uFlags, const char* szDebugName)
{
    Line l = Trace("CreateTexture2D");
    l << nWidth << nHeight << nLayers << nMips << nFormat << Hex{uFlags} << szDebugName;
    // One layer gives a plain 2D texture unless tfArray is set, so an array of one layer keeps its
    // own kind. The mip count is stored resolved: 256 x 128 with 0 mips becomes 9.
    const int32_t h = NewTexture({nLayers == 1 && !(uFlags & tfArray) ? rkTexture2D : rkTexture2DArray, nWidth, nHeight, nLayers,
                                  ResolveMipCount(nMips, nWidth, nHeight), nFormat, 0},
                                 true);
    l.Result(h);
    return h;
}

int32_t RecordingRenderDevice::CreateTextureCube(int32_t nEdge, int32_t nMips, int32_t nFormat, uint32_t uFlags,
                                                 const char* szDebugName)
{
    Line l = Trace("CreateTextureCube");
    l << nEdge << nMips << nFormat << Hex{uFlags} << szDebugName;
    // A cube is stored with depth 1, not 6, so code that checks a face number cannot rely on depth
    // alone.
    const int32_t h = NewTexture({rkTextureCube, nEdge, nEdge, 1, ResolveMipCount(nMips, nEdge, nEdge), nFormat, 0}, false);
    l.Result(h);
    return h;
}

int32_t RecordingRenderDevice::CreateTexture3D(int32_t nWidth, int32_t nHeight, int32_t nDepth, int32_t nMips,
                                               int32_t nFormat, uint32_t uFlags, const char* szDebugName)
{
    Line l = Trace("CreateTexture3D");
    l << nWidth << nHeight << nDepth << nMips << nFormat << Hex{uFlags} << szDebugName;
    // Depth counts toward the mip chain: 16 x 16 x 64 resolves to 7 levels, where 16 x 16 alone
    // would give 5.
    const int32_t h = NewTexture(
        {rkTexture3D, nWidth, nHeight, nDepth, ResolveMipCount(nMips, nWidth, nHeight, nDepth), nFormat, 0}, true);
    l.Result(h);
    return h;
}

int32_t RecordingRenderDevice::CreateVertexBuffer(uint32_t uSize, uint32_t uFlags)
{
    return NewBuffer("CreateVertexBuffer", rkVertexBuffer, uSize, uFlags);
}

int32_t RecordingRenderDevice::CreateIndexBuffer(uint32_t uSize, uint32_t uFlags)
{
    return NewBuffer("CreateIndexBuffer", rkIndexBuffer, uSize, uFlags);
}

int32_t RecordingRenderDevice::NewBuffer(const char* szOperation, int32_t nKind, uint32_t uSize, uint32_t uFlags)
{
    Line l = Trace(szOperation);
    l << uSize << Hex{uFlags};
    int32_t h = -1;
    // Unlike an empty constant buffer, an empty vertex or index buffer raises the failure flag.
    if (uSize == 0)
        h = Fail(true);
    else
    {
        Record* p = new Record;
        p->desc.kind = nKind;
        p->aBytes.resize(uSize);
        h = AddResource(p, true);
    }
    l.Result(h);
    return h;
}

int32_t RecordingRenderDevice::CreateVertexFormat(int32_t nCount, const VertexElement* pElements)
{
    Line l = Trace("CreateVertexFormat");
    l << nCount << Data{pElements};
    int32_t h = -1;
    // The elements are checked for presence but not stored. The record holds just its kind, which
    // is enough for SetVertexFormat to accept the handle.
    if (nCount > 0 && nCount <= nMaxVertexElements && pElements)
    {
        Record* p = new Record;
        p->desc.kind = rkVertexFormat;
        h = AddResource(p, false);
    }
    l.Result(h);
    return h;
}

void RecordingRenderDevice::DestroyOcclusionQuery(TOcclusionQuery* pQuery)
{
    Trace("DestroyOcclusionQuery") << Data{pQuery};
    delete pQuery;
}

void RecordingRenderDevice::DestroyGpuTimer(TGpuTimer* pTimer)
{
    Trace("DestroyGpuTimer") << Data{pTimer};
    delete pTimer;
}

void RecordingRenderDevice::DestroyResource(int32_t hResource)
{
    Trace("DestroyResource") << hResource;
    // The backbuffer cannot be destroyed through this call, and a handle that is not live is
    // ignored, though the attempt still shows in the trace.
    if (hResource == m_hBackbuffer || !m_Table.IsLive(hResource))
        return;
    // Texture slots let go of the handle, or a later resource given the same number would seem to
    // be bound already.
    std::replace(std::begin(m_ahTextures), std::end(m_ahTextures), hResource, -1);
    // The record goes first, then the kept pixels of its levels. The key range runs from this
    // handle's first level up to the next handle's, which needs LevelKey to sort by handle before
    // mip and layer.
    delete static_cast<Record*>(m_Table.Remove(hResource));
    // The handle may come back for another texture.
    m_Images.erase(m_Images.lower_bound(LevelKey(hResource, 0, 0)), m_Images.lower_bound(LevelKey(hResource + 1, 0, 0)));
}

int32_t RecordingRenderDevice::GetResourceKind(int32_t hResource)
{
    Trace("GetResourceKind") << hResource;
    return m_Table.GetKind(hResource);
}

bool RecordingRenderDevice::IsFormatSupported(int32_t nFormat, uint32_t uUsage)
{
    Line l = Trace("IsFormatSupported");
    l << nFormat << Hex{uUsage};
    bool b = IsDevicePixelFormat(nFormat, m_nDeviceType);
    if (b)
    {
        // The row exists whenever IsDevicePixelFormat returned true, so the pointer needs no test.
        const TPixelFormatInfo& f = *GetPixelFormatInfo(nFormat);
        // Depth and block-compressed formats cannot be colour targets. DXT1 passes with no usage
        // bits but fails with fuRenderTarget or fuAutoMips, while D24S8 passes with
        // fuDepthStencil.
        const bool bColorTarget = !(f.uFlags & pffDepth) && f.nBlock == 1;
        if ((uUsage & fuDepthStencil) && !(f.uFlags & pffDepth))
            b = false;
        if ((uUsage & (fuRenderTarget | fuAutoMips)) && !bColorTarget)
            b = false;
    }
    l.Result(b);
    return b;
}

// For a handle that is neither texture nor target, the caller's desc keeps its values apart from
// reserved. UpdateImage and MapImage2D therefore start from a fresh desc and test its width.
void RecordingRenderDevice::GetResourceDesc(int32_t hResource, TResourceDesc& desc)
{
    Trace("GetResourceDesc") << hResource;
    const int32_t nKind = m_Table.GetKind(hResource);
    if (IsTextureKind(nKind) || IsRenderTargetKind(nKind))
        desc = static_cast<Record*>(m_Table.Find(hResource))->desc;
    desc.reserved = 0;
}

void RecordingRenderDevice::UploadConstantBuffer(int32_t hBuffer, uint32_t uSize, const void* pData)
{
    Trace("UploadConstantBuffer") << hBuffer << uSize << Data{pData};
    // The kind is tested first because FindBuffer would also accept vertex and index buffers. Data
    // past the buffer's end is cut off, and a uSize of 0 copies nothing, unlike in WriteBuffer.
    Record* p = m_Table.GetKind(hBuffer) == rkConstantBuffer ? FindBuffer(hBuffer) : nullptr;
    if (p && pData)
        std::memcpy(p->aBytes.data(), pData, std::min<size_t>(uSize, p->aBytes.size()));
}

void RecordingRenderDevice::GenerateMips(int32_t hResource)
{
    Trace("GenerateMips") << hResource;
}

void RecordingRenderDevice::WriteBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags,
                                        const void* pData)
{
    Trace("WriteBuffer") << hBuffer << uOffset << uSize << Hex{uMapFlags} << Data{pData};
    Record* p = FindBuffer(hBuffer);
    // The offset test also keeps the subtraction below from wrapping, and leaves at least one byte
    // of room.
    if (!p || !pData || uOffset >= p->aBytes.size())
        return;
    const size_t nRoom = p->aBytes.size() - uOffset;
    // A size of 0 means up to the end, so pData must then hold that much. In a 256-byte buffer at
    // offset 192 the room is 64 bytes, and sizes 0 and 100 both copy 64. The map flags have no
    // effect: bytes outside the written range stay, even for a discard.
    std::memcpy(p->aBytes.data() + uOffset, pData, uSize == 0 ? nRoom : std::min<size_t>(uSize, nRoom));
}

void RecordingRenderDevice::MapBuffer(int32_t hBuffer, uint32_t uOffset, uint32_t uSize, uint32_t uMapFlags,
                                      void*& pData)
{
    Trace("MapBuffer") << hBuffer << uOffset << uSize << Hex{uMapFlags};
    Record* p = FindBuffer(hBuffer);
    // Mapping refuses a range that does not fit, where WriteBuffer would shorten it. Comparing
    // uSize with what is left after the offset avoids the wrap that uOffset + uSize could have.
    const bool bFits = p && uOffset < p->aBytes.size() && uSize <= p->aBytes.size() - uOffset;
    // Points straight into the record, so writes show at once in GetBufferBytes and UnmapBuffer
    // has nothing to copy. The pointer lasts until the buffer is destroyed, as aBytes is not
    // resized after creation.
    pData = bFits ? p->aBytes.data() + uOffset : nullptr;
}

void RecordingRenderDevice::UnmapBuffer(int32_t hBuffer)
{
    Trace("UnmapBuffer") << hBuffer;
}

void RecordingRenderDevice::UpdateImage(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y,
                                        int32_t nWidth, int32_t nHeight, int32_t nPitch, const void* pData)
{
    Trace("UpdateImage") << hTexture << nMip << nLayer << x << y << nWidth << nHeight << nPitch << Data{pData};
    // Kept pixels take what an upload inside one uncompressed level brings, read row by row as
    // a device reads them.
    TResourceDesc desc;
    // This call is traced too, so an UpdateImage leaves two lines, whether pixels are kept or not.
    GetResourceDesc(hTexture, desc);
    const TPixelFormatInfo* pInfo = GetPixelFormatInfo(desc.format);
    // The layer limit is at least 6 so that the faces of a cube, whose depth is 1, get through.
    // Block-compressed formats stop here because the copy below counts in single pixels.
    if (m_nKeepPixelsPad < 0 || !pData || desc.width <= 0 || nMip < 0 || nMip >= desc.mips || nLayer < 0 ||
        nLayer >= std::max(desc.depth, 6) || (pInfo && pInfo->nBlock > 1))
        return;
    // Each level halves the size, down to 1: a 256 x 2 texture at mip 3 is 32 x 1.
    const int32_t w = std::max(desc.width >> nMip, 1), h = std::max(desc.height >> nMip, 1);
    // The far edge is tested by subtraction because x + nWidth could overflow.
    if (x < 0 || y < 0 || nWidth <= 0 || nHeight <= 0 || x > w - nWidth || y > h - nHeight)
        return;
    const uint64_t uLevelRow = GetImageLevelSize(w, 1, desc.format), uPixel = uLevelRow / uint64_t(w);
    std::vector<uint8_t>& image = m_Images[LevelKey(hTexture, nMip, nLayer)];
    // The first upload creates the whole level filled with zeros. Later ones find the size
    // unchanged, so pixels outside their rectangle stay.
    image.resize(size_t(uLevelRow * uint64_t(h)), 0);
    const auto* pSource = static_cast<const uint8_t*>(pData);
    // With 4-byte pixels and a level 64 wide, a row is 256 bytes, and an upload at x 8, y 2 starts
    // at byte 2 * 256 + 8 * 4 = 544. Source rows step by nPitch, which may be wider than the
    // rectangle.
    for (int32_t r = 0; r < nHeight; ++r)
        std::memcpy(image.data() + uint64_t(y + r) * uLevelRow + uint64_t(x) * uPixel,
                    pSource + int64_t(r) * nPitch, size_t(uPixel * uint64_t(nWidth)));
}

// Unlike UpdateImage, this leaves the kept pixels as they were; a later map does not show the
// upload.
void RecordingRenderDevice::UpdateSubresource(int32_t hTexture, int32_t nSubresource, int32_t x, int32_t y,
                                              int32_t z, int32_t nWidth, int32_t nHeight, int32_t nDepth,
                                              int32_t nRowPitch, int32_t nSlicePitch, const void* pData)
{
    Trace("UpdateSubresource") << hTexture << nSubresource << x << y << z << nWidth << nHeight << nDepth << nRowPitch
                               << nSlicePitch << Data{pData};
}

// Nothing is written to pDest, so the caller's memory keeps what it held.
void RecordingRenderDevice::ReadImage(int32_t hResource, int32_t nMip, int32_t nLayer, int32_t x, int32_t y,
                                      int32_t nWidth, int32_t nHeight, int32_t nPitch, void* pDest)
{
    Trace("ReadImage") << hResource << nMip << nLayer << x << y << nWidth << nHeight << nPitch << Data{pDest};
}

void RecordingRenderDevice::MapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer, int32_t x, int32_t y,
                                       int32_t nWidth, int32_t nHeight, uint32_t uMapFlags, int32_t& nPitch,
                                       void*& pData)
{
    Trace("MapImage2D") << hTexture << nMip << nLayer << x << y << nWidth << nHeight << Hex{uMapFlags};
    // Set before the checks, so that each early return hands back a pitch of 0 and a null pointer.
    nPitch = 0;
    pData = nullptr;
    if (m_nKeepPixelsPad < 0)
        return; // no pixels are kept: the mapping fails as a device's does
    TResourceDesc desc;
    GetResourceDesc(hTexture, desc);
    if (desc.width <= 0 || nMip < 0 || nMip >= desc.mips)
        return;
    const int32_t w = std::max(desc.width >> nMip, 1), h = std::max(desc.height >> nMip, 1);
    const TPixelFormatInfo* pInfo = GetPixelFormatInfo(desc.format);
    const int32_t nBlock = pInfo && pInfo->nBlock > 1 ? pInfo->nBlock : 1;
    // A region of an uncompressed level, as a device maps one (0 sizes reach the level's edge).
    const bool bWhole = (x | y | nWidth | nHeight) == 0;
    // In a level 100 wide, x 30 with a width of 0 gives 70.
    const int32_t rw = nWidth == 0 ? w - x : nWidth, rh = nHeight == 0 ? h - y : nHeight;
    // A block-compressed level can be mapped only as a whole, which takes 0 in all four arguments;
    // a rectangle that spells out the full size is refused.
    if (!bWhole && (nBlock > 1 || x < 0 || y < 0 || rw <= 0 || rh <= 0 || x > w - rw || y > h - rh))
        return;
    // There is one entry per level. Mapping a level again before its unmap refills the entry, and
    // the pointer from the first mapping must no longer be used.
    MappedLevel& l = m_Mapped[LevelKey(hTexture, nMip, nLayer)];
    l.uLevelRowBytes = GetImageLevelSize(w, 1, desc.format);
    // Rounds up so that a partly used row of blocks counts: a height of 10 with 4 x 4 blocks gives
    // (10 + 3) / 4 = 3.
    l.uLevelRows = uint64_t((h + nBlock - 1) / nBlock);
    // A whole level needs no offset within a row, and for block formats a row's bytes divided by
    // the width would not be a pixel size.
    l.uPixelBytes = bWhole ? 0 : l.uLevelRowBytes / uint64_t(w);
    l.x = bWhole ? 0 : x;
    l.y = bWhole ? 0 : y;
    l.uRowBytes = bWhole ? l.uLevelRowBytes : l.uPixelBytes * uint64_t(rw);
    l.uRows = bWhole ? l.uLevelRows : uint64_t(rh);
    // A pad above 0 makes rows wider than their data, so a caller that ignores the returned pitch
    // gets shifted rows. With 4-byte pixels, a region 20 wide and a pad of 16, a row holds 80
    // bytes and the pitch is 96.
    l.nPitch = int32_t(l.uRowBytes) + m_nKeepPixelsPad;
    // Kept pixels overwrite this filler below, except in the padding. A level with no kept image
    // is handed out as filler throughout.
    l.padded.assign(size_t(l.nPitch) * l.uRows, 0xCD);
    const uint64_t uSkip = uint64_t(l.x) * l.uPixelBytes;
    // A kept image has the full size of its level, because UpdateImage and UnmapImage2D resize it
    // before they copy, so the rows read here lie inside it.
    if (const auto it = m_Images.find(LevelKey(hTexture, nMip, nLayer)); it != m_Images.end())
        for (uint64_t r = 0; r < l.uRows; ++r)
            std::memcpy(l.padded.data() + r * uint64_t(l.nPitch),
                        it->second.data() + (r + uint64_t(l.y)) * l.uLevelRowBytes + uSkip, size_t(l.uRowBytes));
    nPitch = l.nPitch;
    pData = l.padded.data();
}

void RecordingRenderDevice::UnmapImage2D(int32_t hTexture, int32_t nMip, int32_t nLayer)
{
    Trace("UnmapImage2D") << hTexture << nMip << nLayer;
    // A mapping that failed left no entry, so its unmap changes nothing.
    const auto it = m_Mapped.find(LevelKey(hTexture, nMip, nLayer));
    if (it == m_Mapped.end())
        return;
    const MappedLevel& l = it->second;
    std::vector<uint8_t>& image = m_Images[it->first];
    image.resize(size_t(l.uLevelRowBytes * l.uLevelRows), 0);
    const uint64_t uSkip = uint64_t(l.x) * l.uPixelBytes;
    // Copies row data without the padding. This happens whatever the map flags were, so a region
    // that had no kept pixels and was not written to stores the filler bytes.
    for (uint64_t r = 0; r < l.uRows; ++r)
        std::memcpy(image.data() + (r + uint64_t(l.y)) * l.uLevelRowBytes + uSkip,
                    l.padded.data() + r * uint64_t(l.nPitch), size_t(l.uRowBytes));
    // l refers into this entry, so it can go only after the last row is copied.
    m_Mapped.erase(it);
}

// The rows are tight, with neither pitch nor pad. Null means that no upload or unmap has stored
// this level, or that its texture was destroyed since.
const std::vector<uint8_t>* RecordingRenderDevice::GetImagePixels(int32_t hTexture, int32_t nMip, int32_t nLayer) const
{
    const auto it = m_Images.find(LevelKey(hTexture, nMip, nLayer));
    return it == m_Images.end() ? nullptr : &it->second;
}

void RecordingRenderDevice::Blit(int32_t hDest, int32_t nDestMip, int32_t nDestLayer, int32_t nDestX, int32_t nDestY,
                                 int32_t nDestWidth, int32_t nDestHeight, int32_t hSource, int32_t nSourceMip,
                                 int32_t nSourceLayer, int32_t nSourceX, int32_t nSourceY, int32_t nSourceWidth,
                                 int32_t nSourceHeight, int32_t nFilter)
{
    Trace("Blit") << hDest << nDestMip << nDestLayer << nDestX << nDestY << nDestWidth << nDestHeight << hSource
                  << nSourceMip << nSourceLayer << nSourceX << nSourceY << nSourceWidth << nSourceHeight << nFilter;
}

void RecordingRenderDevice::Fill(int32_t hResource, int32_t nMip, int32_t nLayer, float fR, float fG, float fB,
                                 float fA)
{
    Trace("Fill") << hResource << nMip << nLayer << fR << fG << fB << fA;
}

void RecordingRenderDevice::ClearColor(int32_t nTarget, uint32_t uColor)
{
    Trace("ClearColor") << nTarget << Hex{uColor};
}

void RecordingRenderDevice::ClearDepth(float fDepth, int32_t nStencil)
{
    Trace("ClearDepth") << fDepth << nStencil;
}

// Bindings are not checked, so a draw with no vertex buffer bound leaves the same kind of line as
// any other.
void RecordingRenderDevice::Draw(int32_t nPrimitive, int32_t nVertexCount, int32_t nFirstVertex)
{
    Trace("Draw") << nPrimitive << nVertexCount << nFirstVertex;
}

void RecordingRenderDevice::DrawIndexed(int32_t nPrimitive, int32_t nIndexCount, int32_t nFirstIndex,
                                        int32_t nBaseVertex, int32_t nInstances, bool bApplyInput)
{
    Trace("DrawIndexed") << nPrimitive << nIndexCount << nFirstIndex << nBaseVertex << nInstances << bApplyInput;
}

void RecordingRenderDevice::Dispatch(const uint32_t& uGroupsX, const uint32_t& uGroupsY, const uint32_t& uGroupsZ)
{
    Trace("Dispatch") << uGroupsX << uGroupsY << uGroupsZ;
}

void RecordingRenderDevice::SetConstantBuffers(int32_t nSlot, int32_t hBuffer, uint32_t uStages)
{
    Trace("SetConstantBuffers") << nSlot << hBuffer << Hex{uStages};
    // The stages are not stored: one array serves them all, so binding a slot for a second stage
    // replaces the first stage's handle. A slot out of range changes nothing but is still traced.
    if (nSlot >= 0 && nSlot < nConstantBufferSlots)
        m_ahConstantBuffers[nSlot] = Bindable(hBuffer, ConstantBufferKind);
}

void RecordingRenderDevice::SetVertexFormat(int32_t hFormat)
{
    Trace("SetVertexFormat") << hFormat;
    m_hVertexFormat = Bindable(hFormat, VertexFormatKind);
}

void RecordingRenderDevice::SetIndexBuffer(int32_t hBuffer, int32_t nIndexSize)
{
    Trace("SetIndexBuffer") << hBuffer << nIndexSize;
    m_hIndexBuffer = Bindable(hBuffer, IndexBufferKind);
}

void RecordingRenderDevice::SetVertexBuffers(int32_t nStream, int32_t hBuffer, uint32_t uOffset, uint32_t uStride)
{
    Trace("SetVertexBuffers") << nStream << hBuffer << uOffset << uStride;
    // Offset and stride survive in the trace alone. The call with handle -1 that ends
    // DrawImmediate empties stream 0 again.
    if (nStream >= 0 && nStream < nVertexStreams)
        m_ahVertexBuffers[nStream] = Bindable(hBuffer, VertexBufferKind);
}

void RecordingRenderDevice::SetSamplerFilter(int32_t nSlot, int32_t nFilter)
{
    Trace("SetSamplerFilter") << nSlot << nFilter;
}

void RecordingRenderDevice::SetSamplerAddressMode(int32_t nSlot, int32_t nU, int32_t nV, int32_t nW)
{
    Trace("SetSamplerAddressMode") << nSlot << nU << nV << nW;
}

void RecordingRenderDevice::SetSamplerParam(int32_t nSlot, int32_t nParam, const void* pValue)
{
    Line l = Trace("SetSamplerParam");
    l << nSlot << nParam;
    // nParam decides the type behind pValue: anisotropy and LOD bias are read as float, the others
    // as int32_t. A float read as an integer would print its bit pattern, 1065353216 for 1.0f.
    if (!pValue)
        l << Data{pValue};
    else if (nParam == spMaxAnisotropy || nParam == spMipLodBias)
        l << *static_cast<const float*>(pValue);
    else
        l << *static_cast<const int32_t*>(pValue);
}

void RecordingRenderDevice::SetShaderResources(int32_t nSlot, int32_t hResource, uint32_t uStages)
{
    Trace("SetShaderResources") << nSlot << hResource << Hex{uStages};
    // A buffer handle fails the kind test, so passing one empties the slot.
    if (IsTextureSlot(nSlot))
        m_ahTextures[nSlot] = Bindable(hResource, AnyTextureKind);
}

void RecordingRenderDevice::SetUAVs(int32_t nSlot, int32_t hResource, int32_t nMip)
{
    Trace("SetUAVs") << nSlot << hResource << nMip;
    if (nSlot >= 0 && nSlot < nUAVSlots)
        m_ahUAVs[nSlot] = Bindable(hResource, AnyTextureKind);
}

void RecordingRenderDevice::SetViewport(const Tamb::Box& box)
{
    // Passing the address picks the Text overload for boxes; there is none that takes a Box by
    // value.
    Trace("SetViewport") << &box;
    m_aViewport[0] = box.min.x;
    m_aViewport[1] = box.min.y;
    m_aViewport[2] = box.max.x;
    m_aViewport[3] = box.max.y;
}

void RecordingRenderDevice::SetDepthRange(float fMin, float fMax)
{
    Trace("SetDepthRange") << fMin << fMax;
    // A keep value stores the outer limit of the range, not the previous setting: keep and 0.5
    // give 0 to 0.5.
    m_fDepthMin = IsKeep(fMin) ? 0.0f : fMin;
    m_fDepthMax = IsKeep(fMax) ? 1.0f : fMax;
}

void RecordingRenderDevice::SetScissor(int32_t nEnable, const Tamb::Box* pBox)
{
    Trace("SetScissor") << nEnable << pBox;
}

void RecordingRenderDevice::SetDepthState(int32_t nEnable, int32_t nCompare, int32_t nWrite)
{
    Trace("SetDepthState") << nEnable << nCompare << nWrite;
}

void RecordingRenderDevice::SetStencilState(int32_t nEnable, int32_t nCompare, int32_t nRef, int32_t nReadMask,
                                            int32_t nWriteMask, int32_t nFail, int32_t nDepthFail, int32_t nPass,
                                            int32_t nFaces)
{
    Trace("SetStencilState") << nEnable << nCompare << nRef << nReadMask << nWriteMask << nFail << nDepthFail << nPass
                             << nFaces;
}

void RecordingRenderDevice::SetBlendState(int32_t nTarget, int32_t nEnable, int32_t nSource, int32_t nDest,
                                          int32_t nOp, int32_t nChannels)
{
    Trace("SetBlendState") << nTarget << nEnable << nSource << nDest << nOp << nChannels;
}

void RecordingRenderDevice::SetBlendFactor(const float* pColor)
{
    Trace("SetBlendFactor") << Floats4{pColor};
}

void RecordingRenderDevice::SetBlendFactorPacked(uint32_t uColor)
{
    Trace("SetBlendFactorPacked") << Hex{uColor};
}

void RecordingRenderDevice::SetAlphaToCoverage(int32_t nEnable)
{
    Trace("SetAlphaToCoverage") << nEnable;
}

void RecordingRenderDevice::SetColorWriteMask(int32_t nTarget, int32_t nMask)
{
    Trace("SetColorWriteMask") << nTarget << nMask;
}

void RecordingRenderDevice::SetDepthBias(float fConstant, float fSlope)
{
    Trace("SetDepthBias") << fConstant << fSlope;
}

void RecordingRenderDevice::SetCullMode(int32_t nMode)
{
    Trace("SetCullMode") << nMode;
}

void RecordingRenderDevice::SetRenderParam(int32_t nParam, int32_t nValue)
{
    Trace("SetRenderParam") << nParam << nValue;
}

void RecordingRenderDevice::SetRasterParamVector(const float* pVector)
{
    Trace("SetRasterParamVector") << Floats4{pVector};
}

void RecordingRenderDevice::InvalidateStateCache()
{
    Trace("InvalidateStateCache");
}

int32_t RecordingRenderDevice::GetRenderTarget(int32_t nIndex)
{
    Trace("GetRenderTarget") << nIndex;
    // A negative index means the depth target, as in SetRenderTarget. A colour index that is too
    // high gives -1.
    return nIndex < 0 ? m_hDepth : SlotValue(m_ahColor, nColorTargets, nIndex);
}

void RecordingRenderDevice::GetViewport(Tamb::Box& box)
{
    Trace("GetViewport");
    box = Tamb::Box(Tamb::Point(m_aViewport[0], m_aViewport[1]), Tamb::Point(m_aViewport[2], m_aViewport[3]));
}

void RecordingRenderDevice::GetDepthRange(float& fMin, float& fMax)
{
    Trace("GetDepthRange");
    fMin = m_fDepthMin;
    fMax = m_fDepthMax;
}

void RecordingRenderDevice::SetWireframeEnabled(bool bOn)
{
    Trace("SetWireframeEnabled") << bOn;
    m_bWireframeEnabled = bOn;
}

void RecordingRenderDevice::SetWireframe(bool bOn)
{
    Trace("SetWireframe") << bOn;
    m_bWireframe = bOn;
}

void RecordingRenderDevice::SetAnisotropy(int32_t nPreset)
{
    Trace("SetAnisotropy") << nPreset;
}

float RecordingRenderDevice::SetMipLodBias(float fBias)
{
    Trace("SetMipLodBias") << fBias;
    // Read before the new value is stored, so the caller can restore the old bias with a second
    // call.
    const float fPrevious = m_fMipLodBias;
    m_fMipLodBias = fBias;
    return fPrevious;
}

void RecordingRenderDevice::SelectAlternateTargetViews(bool bOn)
{
    Trace("SelectAlternateTargetViews") << bOn;
}

int32_t RecordingRenderDevice::CreateRenderTarget(const TRenderTargetDesc& desc)
{
    Line l = Trace("CreateRenderTarget");
    l << desc.name << desc.width << desc.height << desc.arraySize << Hex{uint32_t(desc.flags)} << desc.mips
      << desc.msaa << desc.format << desc.tag;
    const bool bDepth = desc.flags & rtfDepthStencil;
    int32_t h = -1;
    // The depth flag and the format must agree: D24S8 without rtfDepthStencil fails, and so does
    // R16F with it. m_nTargetsLeft is a second budget beside m_nCreationsLeft; 0 refuses and a
    // negative value sets no limit.
    if (!(desc.width > 0 && desc.height > 0 && desc.arraySize > 0 && IsDevicePixelFormat(desc.format, m_nDeviceType) &&
          bDepth == IsDepthPixelFormat(desc.format) && desc.msaa >= 0 && desc.msaa <= m_nMaxMultisampleMode) ||
        m_nTargetsLeft == 0)
        h = Fail(true);
    else
    {
        Record* p = new Record;
        p->target = desc;
        // Stored resolved, so GetRenderTargetDesc reports 9 mips for a 256 x 256 target requested
        // with 0.
        p->target.mips = ResolveMipCount(desc.mips, desc.width, desc.height);
        p->desc = {desc.arraySize == 1 && !(desc.flags & rtfArray) ? rkRenderTarget : rkRenderTargetArray,
                   desc.width,
                   desc.height,
                   1,
                   p->target.mips,
                   desc.format,
                   0};
        h = AddResource(p, true);
        // Counted after AddResource has succeeded, so a refusal there does not use up a target.
        if (h >= 0 && m_nTargetsLeft > 0)
            --m_nTargetsLeft;
    }
    l.Result(h);
    return h;
}

void RecordingRenderDevice::SetRenderTarget(int32_t nIndex, int32_t hTarget, int32_t nLayer, int32_t nMip)
{
    Trace("SetRenderTarget") << nIndex << hTarget << nLayer << nMip;
    const Record* p = FindTarget(hTarget);
    // A handle that is no render target unbinds the index.
    const int32_t h = p ? hTarget : -1;
    if (nIndex < 0)
        m_hDepth = h;
    else if (nIndex < nColorTargets)
    {
        m_ahColor[nIndex] = h;
        // Binding colour target 0 resets the viewport to the whole target, so a SetViewport has to
        // come after it to last. Unbinding it, or binding another index, leaves the viewport
        // alone.
        if (nIndex == 0 && p)
            m_aViewport[0] = m_aViewport[1] = 0, m_aViewport[2] = p->desc.width, m_aViewport[3] = p->desc.height;
    }
}

void RecordingRenderDevice::CopyResource(int32_t hTarget, const Tamb::Box* pBox)
{
    Trace("CopyResource") << hTarget << pBox;
}

void RecordingRenderDevice::GetRenderTargetSize(int32_t hTarget, int32_t& nWidth, int32_t& nHeight)
{
    Trace("GetRenderTargetSize") << hTarget;
    // For a handle that is no target the outputs stay as passed, so the caller must set them
    // beforehand.
    if (const Record* p = FindTarget(hTarget))
    {
        nWidth = p->desc.width;
        nHeight = p->desc.height;
    }
}

int32_t RecordingRenderDevice::GetRenderTargetFormat(int32_t hTarget)
{
    Trace("GetRenderTargetFormat") << hTarget;
    const Record* p = FindTarget(hTarget);
    return p ? p->desc.format : -1;
}

void RecordingRenderDevice::GetRenderTargetDesc(int32_t hTarget, TRenderTargetDesc& desc)
{
    Trace("GetRenderTargetDesc") << hTarget;
    if (const Record* p = FindTarget(hTarget))
        desc = p->target;
}

int32_t RecordingRenderDevice::FindRenderTarget(const char* szName)
{
    Line l = Trace("FindRenderTarget");
    l << szName;
    int32_t hFound = -1;
    // Handles are tried from 0 upward until one matches, so among equal names the lowest handle
    // wins. Case is ignored, and a null name finds nothing.
    for (int32_t h = 0; szName && h < m_Table.GetSize() && hFound < 0; ++h)
        if (const Record* p = FindTarget(h); p && strcasecmp(p->target.name.c_str(), szName) == 0)
            hFound = h;
    l.Result(hFound);
    return hFound;
}

void RecordingRenderDevice::SetRenderTargetName(int32_t hTarget, StrID name)
{
    Trace("SetRenderTargetName") << hTarget << name;
    // Target arrays keep the name they were created with. The kind test also ensures that
    // FindTarget does not return null.
    if (m_Table.GetKind(hTarget) == rkRenderTarget)
        FindTarget(hTarget)->target.name = name;
}

void RecordingRenderDevice::GetBackbufferSize(int32_t& nWidth, int32_t& nHeight)
{
    Trace("GetBackbufferSize");
    // Reports the size the backbuffer last took over, which can lag behind ResizeWindow. Without a
    // backbuffer the outputs are left as passed.
    if (const Record* p = FindTarget(m_hBackbuffer))
    {
        nWidth = p->desc.width;
        nHeight = p->desc.height;
    }
}

void RecordingRenderDevice::SetStreamOutTarget(int32_t nIndex, int32_t hBuffer, uint32_t uOffset)
{
    Trace("SetStreamOutTarget") << nIndex << hBuffer << uOffset;
    // Stream output takes vertex buffers; a handle of another kind empties the target.
    if (nIndex >= 0 && nIndex < nStreamOutTargets)
        m_ahStreamOut[nIndex] = Bindable(hBuffer, VertexBufferKind);
}

int32_t RecordingRenderDevice::GetStreamOutTarget(int32_t nIndex)
{
    Trace("GetStreamOutTarget") << nIndex;
    return SlotValue(m_ahStreamOut, nStreamOutTargets, nIndex);
}

// A successful creation does not lower the flag, so one failure in a batch stays visible until
// this call.
void RecordingRenderDevice::ClearResourceFailureFlag()
{
    Trace("ClearResourceFailureFlag");
    m_bResourceFailure = false;
}

void RecordingRenderDevice::SetResourceFailureFlag()
{
    Trace("SetResourceFailureFlag");
    m_bResourceFailure = true;
}

void RecordingRenderDevice::SetSamplerPreset(int32_t nSlot, int32_t nPreset)
{
    Trace("SetSamplerPreset") << nSlot << nPreset;
}

// The window and backbuffer sizes do not change here; ResizeWindow is what changes the window's.
void RecordingRenderDevice::SetFullscreen(bool bFullscreen, int32_t nWidth, int32_t nHeight, int32_t nRefreshRate)
{
    Trace("SetFullscreen") << bFullscreen << nWidth << nHeight << nRefreshRate;
}

void RecordingRenderDevice::BeginDebugGroup(const char* szName)
{
    Trace("BeginDebugGroup") << szName;
}

void RecordingRenderDevice::EndDebugGroup()
{
    Trace("EndDebugGroup");
}

TGpuTimer* RecordingRenderDevice::CreateGpuTimer()
{
    Trace("CreateGpuTimer");
    // Timers and queries are not in m_Table, so the device's destructor does not free them. The
    // caller must pass each one to its Destroy call.
    return new TGpuTimer;
}

void RecordingRenderDevice::BeginGpuTimer(TGpuTimer* pTimer)
{
    Trace("BeginGpuTimer") << Data{pTimer};
}

void RecordingRenderDevice::EndGpuTimer(TGpuTimer* pTimer)
{
    Trace("EndGpuTimer") << Data{pTimer};
}

// Nothing is measured here: no query ever completes.
bool RecordingRenderDevice::GetQueryData(TOcclusionQuery* pQuery)
{
    Trace("GetQueryData") << Data{pQuery};
    return false;
}

// No timer ever has a result, so a caller must not loop until this returns true.
bool RecordingRenderDevice::GetGpuTimerData(TGpuTimer* pTimer)
{
    Trace("GetGpuTimerData") << Data{pTimer};
    return false;
}

TOcclusionQuery* RecordingRenderDevice::CreateOcclusionQuery()
{
    Trace("CreateOcclusionQuery");
    return new TOcclusionQuery;
}

void RecordingRenderDevice::BeginQuery(TOcclusionQuery* pQuery)
{
    Trace("BeginQuery") << Data{pQuery};
}

void RecordingRenderDevice::EndQuery(TOcclusionQuery* pQuery)
{
    Trace("EndQuery") << Data{pQuery};
}

} // namespace Vell
