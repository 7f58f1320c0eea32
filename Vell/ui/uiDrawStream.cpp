#include "Vell/ui/uiDrawStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Kesh/script/luaGameLock.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRenderer.h"
#include "Vell/ui/uiText.h"
#include "Vell/ui/uiVideo.h"

namespace Vell::UIL {

uint32_t g_uDefaultFontId = 0xFFFFFFFFu;

namespace {

struct RendererEntry
{
    IUILRenderer* pRenderer;
    int32_t nOrder;
};
// Under the game lock.
std::vector<RendererEntry> s_aRenderers;
std::mutex s_StreamLock;
uint32_t s_uPendingDestroyMark = 0; // under the stream lock

Tamb::Box Fixed(const Tamb::Box& b)
{
    auto f = [](int32_t v) { return int32_t(uint32_t(v) << 8); };
    auto fz = [](int32_t z) { return z == nNoZ ? nNoZ : int32_t(uint32_t(z) << 8); };
    return Tamb::Box(Tamb::Point(f(b.min.x), f(b.min.y), fz(b.min.z)), Tamb::Point(f(b.max.x), f(b.max.y), fz(b.max.z)));
}

void CentreOf(const Tamb::Box& b, int32_t* p)
{
    p[0] = int32_t((int64_t(b.min.x) + b.max.x) / 2);
    p[1] = int32_t((int64_t(b.min.y) + b.max.y) / 2);
    p[2] = b.min.z == nNoZ || b.max.z == nNoZ ? nNoZ : int32_t((int64_t(b.min.z) + b.max.z) / 2);
}

void CropImageSource(ImageRecord& r, int32_t w, int32_t h)
{
    Tamb::Box& d = r.dest;
    Tamb::Box& s = r.src;
    auto Part = [](int32_t nSpan, int64_t nCut, int32_t nWhole) {
        return nWhole > 0 ? int32_t(int64_t(std::max(nSpan, 0)) * nCut / nWhole) : 0;
    };
    if (s.min.x < 0)
        d.min.x -= Part(d.max.x - d.min.x, s.min.x, std::max(s.max.x - s.min.x, 0)), s.min.x = 0;
    if (s.min.y < 0)
        d.min.y -= Part(d.max.y - d.min.y, s.min.y, std::max(s.max.y - s.min.y, 0)), s.min.y = 0;
    if (s.max.x > w)
        d.max.x -= Part(d.max.x - d.min.x, int64_t(s.max.x) - w, std::max(s.max.x - s.min.x, 0)), s.max.x = w;
    if (s.max.y > h)
        d.max.y -= Part(d.max.y - d.min.y, int64_t(s.max.y) - h, std::max(s.max.y - s.min.y, 0)), s.max.y = h;
}

} // namespace

UIRendererState& State()
{
    static UIRendererState s;
    return s;
}

std::mutex& GetStreamLock()
{
    return s_StreamLock;
}

DrawStream& GetPendingStream()
{
    return State().pending;
}

DrawStream& GetRenderStream()
{
    return State().render;
}

DrawStream& GetWriteStream()
{
    return State().write;
}

DrawState& GetWriterState()
{
    return State().writer;
}

uint32_t GetBuildMark()
{
    return State().uBuildMark.load(std::memory_order_relaxed);
}

uint32_t GetRenderMark()
{
    return State().uRenderMark.load(std::memory_order_relaxed);
}

uint32_t CountVideoDestroyed()
{
    const uint32_t u = State().uVideoDestroyCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    Invalidate();
    return u;
}

uint32_t GetRenderedDestroyMark()
{
    return State().uRenderedDestroyMark.load(std::memory_order_relaxed);
}

void Invalidate()
{
    State().bRebuild.store(true, std::memory_order_relaxed);
}

void DrawState::Reset()
{
    *this = DrawState();
    uFontId = g_uDefaultFontId;
}

// ---- the stream -----------------------------------------------------------------------------

void DrawStream::Clear()
{
    for (size_t o = 0; o + 4 <= m_Bytes.size(); o = Next(o))
        if (HeaderAt(o)->uOp == uint16_t(DrawOp::GlyphRun) && HeaderAt(o)->uSize >= sizeof(GlyphRunRecord) - 4)
        {
            GlyphRunRecord* r = At<GlyphRunRecord>(o);
            std::free(r->pQuadBegin);
            r->pQuadBegin = r->pQuadEnd = r->pQuadCapacity = nullptr;
        }
    m_Bytes.clear();
}

size_t DrawStream::AppendRaw(DrawOp op, uint32_t uPayloadSize)
{
    const size_t nOffset = m_Bytes.size();
    m_Bytes.resize(nOffset + 4 + uPayloadSize);
    const uint32_t uHeader = uint32_t(op) | (uPayloadSize << 16);
    std::memcpy(m_Bytes.data() + nOffset, &uHeader, 4);
    return nOffset;
}

bool DrawStream::IsRecordBoundary(size_t nOffset) const
{
    size_t o = 0;
    while (o < nOffset && o + 4 <= m_Bytes.size())
        o = Next(o);
    return o == nOffset && nOffset <= m_Bytes.size();
}

// ---- appenders ------------------------------------------------------------------------------

size_t AppendPushClipRect()
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::PushClipRect, 60);
    PushClipRectRecord* r = s.At<PushClipRectRecord>(o);
    r->clip = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1000000, 1000000));
    r->saved = EmptyBox();
    r->nModifierTop = r->nPrevClip = -1;
    return o;
}

size_t AppendVideoQuad()
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::VideoQuad, 80);
    VideoQuadRecord* r = s.At<VideoQuadRecord>(o);
    r->dest = r->src = EmptyBox();
    r->uColor = 0xFFFFFFFFu;
    return o;
}

size_t AppendLine(bool bAntialiased)
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(bAntialiased ? DrawOp::LineAntialised : DrawOp::Line, 48);
    LineRecord* r = s.At<LineRecord>(o);
    r->ends = EmptyBox();
    r->uColor = 0xFFFFFFFFu;
    return o;
}

size_t AppendMinimapObject(uint32_t uSize)
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::MinimapObject, std::max<uint32_t>(uSize, 172));
    MinimapObjectRecord* r = s.At<MinimapObjectRecord>(o);
    r->szIcon = "";
    r->nTexture = -1;
    r->rect = r->src = r->transformed = r->atlas = EmptyBox();
    r->uColor = 0xFFFFFFFFu;
    return o;
}

size_t AppendSolidRect()
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::SolidRect, 88);
    SolidRectRecord* r = s.At<SolidRectRecord>(o);
    r->transformed = r->dest = EmptyBox();
    r->uColor = 0xFFFFFFFFu;
    return o;
}

size_t AppendGlyphRun(uint32_t uSize)
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::GlyphRun, std::max<uint32_t>((uSize + 3) & ~3u, 192));
    GlyphRunRecord* r = s.At<GlyphRunRecord>(o);
    r->nTexture = -1;
    r->layout = r->unused = r->transformed = EmptyBox();
    r->anCentre[2] = nNoZ;
    r->uColor = 0xFFFFFFFFu;
    r->nFontId = -1;
    r->nEffect = int32_t(0x80000000u);
    r->anShadowDir[2] = nNoZ;
    return o;
}

size_t AppendImage(uint32_t uSize)
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::Image, std::max<uint32_t>(uSize, 160));
    ImageRecord* r = s.At<ImageRecord>(o);
    r->szName = "";
    r->nTexture = -1;
    r->dest = r->src = r->transformed = r->atlas = EmptyBox();
    r->anCentre[2] = nNoZ;
    r->uColor = 0xFFFFFFFFu;
    r->bMayAtlas = 1;
    return o;
}

// ---- writer operations ----------------------------------------------------------------------

void WritePushClipRect(const Tamb::Box& box, bool bIntersect)
{
    DrawState& w = GetWriterState();
    const size_t o = AppendPushClipRect();
    PushClipRectRecord* r = GetWriteStream().At<PushClipRectRecord>(o);
    r->clip = Fixed(box);
    r->nModifierTop = w.nModifierTop;
    r->nPrevClip = w.nClipTop;
    r->bIntersect = bIntersect ? 1 : 0;
    w.nClipTop = int32_t(o);
}

void WritePopClipRect()
{
    DrawState& w = GetWriterState();
    DrawStream& s = GetWriteStream();
    s.AppendRaw(DrawOp::PopClipRect, 4);
    if (w.nClipTop >= 0 && size_t(w.nClipTop) < s.Size() && s.HeaderAt(size_t(w.nClipTop))->uOp == uint16_t(DrawOp::PushClipRect))
        w.nClipTop = s.At<PushClipRectRecord>(size_t(w.nClipTop))->nPrevClip;
    else
        w.nClipTop = -1;
}

void WriteBlendMode(int32_t nMode)
{
    DrawStream& s = GetWriteStream();
    const size_t o = s.AppendRaw(DrawOp::BlendMode, 4);
    std::memcpy(s.PayloadAt(o), &nMode, 4);
    GetWriterState().nBlendMode = nMode;
}

void WriteSolidRect(const Tamb::Box& box, uint32_t uColor, uint8_t uDesaturation, const float* pUV)
{
    const size_t o = AppendSolidRect();
    SolidRectRecord* r = GetWriteStream().At<SolidRectRecord>(o);
    r->dest = box;
    r->uColor = uColor;
    r->uDesaturation = uDesaturation;
    if (pUV)
        std::memcpy(r->afUV, pUV, sizeof(r->afUV));
}

void WriteLine(const Tamb::Point& a, const Tamb::Point& b, uint32_t uColor, uint8_t uDesaturation, int32_t nWidth)
{
    const size_t o = AppendLine(nWidth != -1);
    LineRecord* r = GetWriteStream().At<LineRecord>(o);
    r->ends = Tamb::Box(Tamb::Point(a.x, a.y, nWidth), Tamb::Point(b.x, b.y, nWidth));
    r->uColor = uColor;
    r->uDesaturation = uDesaturation;
}

void GetTextureSizeLocked(int32_t nTexture, int32_t& w, int32_t& h)
{
    w = h = 0;
    if (nTexture == -1 || !g_pTextureManager)
        return;
    const TexturePoint p = g_pTextureManager->GetTextureSizeById(nTexture);
    w = p.x;
    h = p.y;
}

void WriteImage(const char* szName, const Tamb::Box& dest, const Tamb::Box& src, uint32_t uColor,
                uint8_t uDesaturation, float fAngle, int32_t nLoadMode, bool bFlipX, bool bFlipY)
{
    if (!g_pTextureManager || !szName || !*szName)
        return;
    const int32_t nTexture = g_pTextureManager->RegisterTexture(szName, nLoadMode);
    int32_t w = 0, h = 0;
    GetTextureSizeLocked(nTexture, w, h);
    const bool bZ = src.min.z != nNoZ && src.max.z != nNoZ;
    const bool bWellFormed = src.min.x <= src.max.x && src.min.y <= src.max.y && (!bZ || src.min.z <= src.max.z);
    const bool bEmpty = src.min.x == src.max.x && src.min.y == src.max.y && src.min.z == src.max.z;
    const Tamb::Box source = bWellFormed && !bEmpty ? src : Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
    if (w <= 0 || h <= 0 || source.min.x >= w || source.min.y >= h || source.max.x <= 0 || source.max.y <= 0)
        return;
    if (source.min.z != nNoZ && source.max.z != nNoZ && source.max.z < source.min.z)
        return;
    g_pTextureManager->GetTextureHandle(nTexture);
    const size_t o = AppendImage(160);
    ImageRecord* r = GetWriteStream().At<ImageRecord>(o);
    r->szName = StrID(szName).c_str();
    r->nTexture = nTexture;
    r->dest = dest;
    r->src = source;
    CentreOf(dest, r->anCentre);
    r->fAngle = fAngle;
    r->uColor = uColor;
    r->uDesaturation = uDesaturation;
    r->bFlipX = bFlipX ? 1 : 0;
    r->bFlipY = bFlipY ? 1 : 0;
    CropImageSource(*r, w, h);
    r->bMayAtlas = w <= Kesh::Vars::vell_uiTextureWidth.m_nValue / 2 && h <= Kesh::Vars::vell_uiTextureHeight.m_nValue / 2;
    State().imageUse[nTexture] = GetBuildMark();
}

void WriteTextureImage(int32_t nTexture, const Tamb::Box& dest, uint32_t uColor, uint8_t uDesaturation)
{
    int32_t w = 0, h = 0;
    GetTextureSizeLocked(nTexture, w, h);
    if (nTexture == -1 || w == 0 || h == 0)
        return;
    const size_t o = AppendImage(160);
    ImageRecord* r = GetWriteStream().At<ImageRecord>(o);
    r->nTexture = nTexture;
    r->dest = dest;
    r->src = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
    CentreOf(dest, r->anCentre);
    r->uColor = uColor;
    r->uDesaturation = uDesaturation;
    r->bMayAtlas = 0;
}

void WriteVideoQuad(Video* pVideo, const Tamb::Box& dest, uint8_t uDesaturation, int16_t nGamma)
{
    DrawStream& s = GetWriteStream();
    const size_t g = s.AppendRaw(DrawOp::VideoGamma, 4);
    std::memcpy(s.PayloadAt(g), &nGamma, 2);
    int32_t w = 0, h = 0;
    if (pVideo)
        pVideo->GetFrameSize(w, h);
    const size_t o = AppendVideoQuad();
    VideoQuadRecord* r = s.At<VideoQuadRecord>(o);
    r->pVideo = pVideo;
    r->dest = dest;
    r->src = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, h));
    r->uColor = GetWriterState().uColor;
    r->uDesaturation = uDesaturation;
}

void EnterModifierAt(DrawStream& stream, int32_t nOffset, DrawState& state)
{
    if (nOffset < 0 || size_t(nOffset) + 16 > stream.Size())
        return;
    const DrawOp op = DrawOp(stream.HeaderAt(size_t(nOffset))->uOp);
    if (g_ModifierHooks.pfnEnter)
        g_ModifierHooks.pfnEnter(op, static_cast<uint8_t*>(stream.PayloadAt(size_t(nOffset))), state, stream);
    state.nModifierTop = nOffset;
}

DrawOp LeaveModifierAt(DrawStream& stream, int32_t nOffset, DrawState& state)
{
    if (nOffset < 0 || size_t(nOffset) + 16 > stream.Size())
    {
        state.nModifierTop = -1;
        return DrawOp::PopModifier;
    }
    const DrawOp op = DrawOp(stream.HeaderAt(size_t(nOffset))->uOp);
    uint8_t* p = static_cast<uint8_t*>(stream.PayloadAt(size_t(nOffset)));
    if (g_ModifierHooks.pfnLeave)
        g_ModifierHooks.pfnLeave(op, p, state);
    ModifierRecordBase base;
    std::memcpy(&base, p, sizeof(base));
    // A parent always lies before its child; anything else ends the chain.
    state.nModifierTop = base.nParent < nOffset ? base.nParent : -1;
    return op;
}

void ModifiersSetTop(int32_t nOffset)
{
    DrawState& w = GetWriterState();
    DrawStream& s = GetWriteStream();
    while (w.nModifierTop > nOffset && w.nModifierTop >= 0)
    {
        const int32_t nTop = w.nModifierTop;
        s.AppendRaw(DrawOp::PopModifier, 4);
        LeaveModifierAt(s, nTop, w);
        if (w.nModifierTop >= nTop)
            break;
    }
}

// ---- copies ---------------------------------------------------------------------------------

void CopyStreamRange(const DrawStream& source, size_t nFrom, size_t nLength)
{
    DrawStream& dst = GetWriteStream();
    const size_t nBase = dst.Size();
    const size_t nEnd = nFrom + nLength;
    // A link into the copied range follows the copy; any other becomes -1.
    auto Relink = [&](int32_t nLink) -> int32_t {
        if (nLink < 0 || size_t(nLink) < nFrom || size_t(nLink) >= nEnd)
            return -1;
        const size_t n = nBase + (size_t(nLink) - nFrom);
        return n > size_t(INT32_MAX) ? -1 : int32_t(n);
    };
    for (size_t o = nFrom; o < nEnd && o + 4 <= source.Size();)
    {
        const RecordHeader h = *source.HeaderAt(o);
        const size_t nNext = o + 4 + h.uSize;
        if (nNext > source.Size())
            break;
        const DrawOp op = DrawOp(h.uOp);
        const uint32_t uFixed = GetPayloadSize(op);
        const bool bFits = op == DrawOp::GlyphRun ? h.uSize >= 192 : op == DrawOp::Raw || (uFixed != 0 && h.uSize == uFixed);
        if (bFits)
        {
            const size_t n = dst.AppendRaw(op, h.uSize);
            uint8_t* p = static_cast<uint8_t*>(dst.PayloadAt(n));
            std::memcpy(p, source.Data() + o + 4, h.uSize);
            switch (op)
            {
            case DrawOp::PushClipRect:
            {
                PushClipRectRecord* r = reinterpret_cast<PushClipRectRecord*>(p);
                r->nModifierTop = Relink(r->nModifierTop);
                r->nPrevClip = Relink(r->nPrevClip);
                break;
            }
            case DrawOp::Interpolation:
            case DrawOp::ShaderModifier:
            case DrawOp::DynamicPos:
            {
                ModifierRecordBase base;
                std::memcpy(&base, p, sizeof(base));
                std::memset(base.aReserved, 0, sizeof(base.aReserved));
                base.nParent = Relink(base.nParent);
                std::memcpy(p, &base, sizeof(base));
                break;
            }
            case DrawOp::GlyphRun:
            {
                GlyphRunRecord* r = reinterpret_cast<GlyphRunRecord*>(p);
                r->pQuadBegin = r->pQuadEnd = r->pQuadCapacity = nullptr;
                // The copy keeps its bitmap alive as a new write would.
                if (r->ppPixels)
                    StampGlyphRun(r->ppPixels);
                break;
            }
            default:
                break;
            }
        }
        o = nNext;
    }
}

// ---- colours --------------------------------------------------------------------------------

void RgbToHsv(int32_t r, int32_t g, int32_t b, int32_t& h, int32_t& s, int32_t& v)
{
    const float k = 0.003921569f;
    const float fr = float(r) * k, fg = float(g) * k, fb = float(b) * k;
    const float mx = std::max({fr, fg, fb}), mn = std::min({fr, fg, fb});
    v = int32_t(mx * 255.0f);
    s = mx == 0.0f ? 0 : int32_t((mx - mn) * 255.0f / mx);
    float hue = 0.0f;
    if (mx != mn)
    {
        if (fr == mx)
        {
            hue = 60.0f * (fg - fb) / (mx - mn);
            if (fg < fb)
                hue += 360.0f;
        }
        else if (fg == mx)
            hue = 60.0f * (fb - fr) / (mx - mn) + 120.0f;
        else
            hue = 60.0f * (fr - fg) / (mx - mn) + 240.0f;
    }
    h = int32_t(hue * 0.7083333f);
}

void HsvToRgb(int32_t h, int32_t s, int32_t v, int32_t& r, int32_t& g, int32_t& b)
{
    const float fh = float(h) * 0.023529412f;
    const float fSector = std::floor(fh);
    const float f = fh - fSector;
    const float fs = float(s) / 255.0f, fv = float(v) / 255.0f;
    const int32_t p = int32_t((1.0f - fs) * fv * 255.0f);
    const int32_t q = int32_t((1.0f - fs * f) * fv * 255.0f);
    const int32_t t = int32_t((1.0f - fs * (1.0f - f)) * fv * 255.0f);
    switch (int32_t(fSector))
    {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    case 5: r = v, g = p, b = q; break;
    default: break;
    }
}

// ---- renderers ------------------------------------------------------------------------------

void RegisterRenderer(IUILRenderer* pRenderer, int32_t nOrder)
{
    if (!pRenderer)
        return;
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    auto it = std::find_if(s_aRenderers.begin(), s_aRenderers.end(),
                           [&](const RendererEntry& e) { return e.pRenderer == pRenderer; });
    if (it != s_aRenderers.end())
        it->nOrder = nOrder;
    else
        s_aRenderers.push_back({pRenderer, nOrder});
    std::stable_sort(s_aRenderers.begin(), s_aRenderers.end(),
                     [](const RendererEntry& a, const RendererEntry& b) { return a.nOrder < b.nOrder; });
}

void UnregisterRenderer(IUILRenderer* pRenderer)
{
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    std::erase_if(s_aRenderers, [&](const RendererEntry& e) { return e.pRenderer == pRenderer; });
}

size_t GetRendererCount()
{
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    return s_aRenderers.size();
}

void UnregisterAllRenderers()
{
    Tamb::CritSecLock lock(Kesh::g_GameLock);
    std::vector<RendererEntry> aOld;
    aOld.swap(s_aRenderers);
    for (const RendererEntry& e : aOld)
        delete e.pRenderer;
}

// ---- the cycle ------------------------------------------------------------------------------

namespace {

void Evict(UIRendererState& st)
{
    const uint32_t uRepack = st.uRepackMark.load(std::memory_order_relaxed);
    if (!st.bEverRepacked.load(std::memory_order_relaxed) || uRepack == st.uLastEvictionMark ||
        GetRenderMark() <= uRepack + 5)
        return;
    for (auto it = st.imageUse.begin(); it != st.imageUse.end();)
        if (it->second < uRepack)
        {
            if (g_pTextureManager)
                g_pTextureManager->UnloadTexture(it->first);
            it = st.imageUse.erase(it);
        }
        else
            ++it;
    EvictGlyphTasks(uRepack);
    st.uLastEvictionMark = uRepack;
}

} // namespace

void BuildDrawStreams()
{
    UIRendererState& st = State();
    if (!st.bRebuild.load(std::memory_order_relaxed))
        return;
    Tamb::CritSecLock game(Kesh::g_GameLock);
    st.write.Clear();
    st.write.Reserve(1024);
    st.writer.Reset();
    const uint32_t uDestroyMark = st.uVideoDestroyCounter.load(std::memory_order_relaxed);
    st.uBuiltDestroyMark.store(uDestroyMark, std::memory_order_relaxed);
    st.bRebuild.store(false, std::memory_order_relaxed);
    // A renderer may register another one while it runs.
    const std::vector<RendererEntry> aRenderers = s_aRenderers;
    for (const RendererEntry& e : aRenderers)
        e.pRenderer->Render();
    Evict(st);

    std::lock_guard<std::mutex> lock(s_StreamLock);
    if (st.write.Empty())
    {
        const size_t o = AppendPushClipRect();
        st.write.At<PushClipRectRecord>(o)->clip = EmptyBox();
    }
    st.pending.Clear();
    if (st.pending.Capacity() < 1024)
        st.pending.Reserve(1024);
    st.uBuildMark.fetch_add(1, std::memory_order_relaxed);
    s_uPendingDestroyMark = uDestroyMark;
    st.pending.Swap(st.write);
    st.bHasPending.store(true, std::memory_order_release);
}

bool IsStreamReady(DrawStream& stream)
{
    TextureManager* tm = g_pTextureManager;
    for (size_t o = 0; o + 4 <= stream.Size(); o = stream.Next(o))
    {
        const RecordHeader h = *stream.HeaderAt(o);
        if (o + 4 + h.uSize > stream.Size())
            break;
        switch (DrawOp(h.uOp))
        {
        case DrawOp::MinimapObject:
        {
            if (h.uSize < 172 || !tm)
                break;
            const int32_t id = stream.At<MinimapObjectRecord>(o)->nTexture;
            int32_t nMode = -1;
            {
                std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
                if (id != -1)
                    nMode = tm->GetTable().GetTextureInfo(id).uMode;
            }
            const int32_t nState = id == -1 ? 0 : tm->PollTextureRead(id);
            if (id == -1 || nMode != tlmAsync || nState == trsNone)
            {
                tm->GetTextureHandle(id);
                return false;
            }
            if (nState == trsPending)
                return false;
            break;
        }
        case DrawOp::Image:
        {
            if (h.uSize < 160 || !tm)
                break;
            const int32_t id = stream.At<ImageRecord>(o)->nTexture;
            const int32_t nState = tm->PollTextureRead(id);
            if (nState == trsPending)
                return false;
            if (nState == trsNone && id != -1 && tm->GetTextureHandle(id) == -1 && tm->GetTextureHandleOrError(id) == -1)
                return false;
            break;
        }
        case DrawOp::GlyphRun:
        {
            if (h.uSize < 192)
                break;
            uint8_t* const* pp = stream.At<GlyphRunRecord>(o)->ppPixels;
            if (pp && !*pp)
                return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

void RenderUI()
{
    UIRendererState& st = State();
    if (Kesh::Vars::vell_RenderUIL.m_nValue == 0 || !st.bStarted)
        return;
    {
        std::lock_guard<std::mutex> lock(s_StreamLock);
        for (int32_t id : st.aUnloadQueue)
        {
            if (g_pTextureManager)
                g_pTextureManager->UnloadTexture(id);
            if (st.pResources)
                st.pResources->textureMap.erase(id);
        }
        st.aUnloadQueue.clear();
        if (g_pTextureManager)
            std::erase_if(st.aReloadList, [](int32_t id) {
                if (id == -1)
                    return true;
                g_pTextureManager->GetTextureHandle(id);
                return g_pTextureManager->PollTextureRead(id) != trsPending;
            });
    }
    bool bSwapped = false;
    uint32_t uDestroyMark = 0;
    if (st.bHasPending.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lock(s_StreamLock);
        if (!st.pending.Empty() && IsStreamReady(st.pending))
        {
            st.bHasPending.store(false, std::memory_order_relaxed);
            ReleaseOwnTextures();
            st.render.Clear();
            st.render.Swap(st.pending);
            st.uRenderMark.store(st.uBuildMark.load(std::memory_order_relaxed), std::memory_order_relaxed);
            uDestroyMark = s_uPendingDestroyMark;
            bSwapped = true;
        }
    }
    if (bSwapped)
    {
        PrepareResources();
        ResolveResources();
        st.uRenderedDestroyMark.store(uDestroyMark, std::memory_order_relaxed);
    }
    ExecuteVertexPass();
    ExecuteDrawPass();
}

} // namespace Vell::UIL
