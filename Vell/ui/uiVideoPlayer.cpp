#include "Vell/ui/uiVideoPlayer.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "Vell/ui/uiDrawStream.h"
#include "Vell/ui/uiVideo.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Vell {

std::atomic<uint32_t> g_NextFrameTime{0};

namespace {

enum VideoState : int32_t
{
    vsStopped = 0,
    vsPlaying = 1,
    vsPaused = 2,
    vsEnded = 3,
    vsDestroyed = 4,
};

constexpr char errNotIvf[] = "not an IVF file";
constexpr uint32_t uIvfHeaderBytes = 32, uFrameHeaderBytes = 12;
// Frames later than this are dropped up to the next key frame.
constexpr int32_t nLateMs = 600;
// The largest frame decoded (4096 x 4096 pixels): a key frame may claim 16383 x 16383, which
// would take gigabytes of decoder and frame memory.
constexpr uint64_t uMaxFramePixels = 4096ull * 4096ull;

// A key frame whose stated size is larger than the videos played here.
bool IsOversizedKeyFrame(const uint8_t* p, uint32_t uSize)
{
    if (uSize < 10 || (p[0] & 1) || p[3] != 0x9D || p[4] != 0x01 || p[5] != 0x2A)
        return false;
    const uint64_t w = (p[6] | p[7] << 8) & 0x3FFF, h = (p[8] | p[9] << 8) & 0x3FFF;
    return w * h > uMaxFramePixels;
}

std::atomic<int32_t (*)()> s_pfnClock{nullptr};

int32_t Now()
{
    if (int32_t (*pfn)() = s_pfnClock.load(std::memory_order_relaxed))
        return pfn();
    return int32_t(Tamb::GetPreciseTicks(1000));
}

// Milliseconds since a start of the clock, wrap-safe.
int64_t Since(int32_t nStart)
{
    return int32_t(uint32_t(Now()) - uint32_t(nStart));
}

uint32_t ToU32(lua_State* L, int nIndex)
{
    if (lua_isinteger(L, nIndex))
        return uint32_t(lua_tointeger(L, nIndex));
    const double d = lua_tonumber(L, nIndex);
    return d > -9.0e18 && d < 9.0e18 ? uint32_t(int64_t(d)) : 0;
}

uint16_t Read16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void VerboseLog(const char* szFormat, const char* szArg = "")
{
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, szFormat, szArg);
}

class VideoImpl final : public Video, public Tamb::Task
{
public:
    ~VideoImpl() override = default;

    const char* Init(const char* szPath);
    // State destroyed, the decode task settled, textures, decoder, file and buffers released.
    void Release(bool bDestroyDecoder);

    // What the UI draws with.
    void Bind(ShaderEffect* pEffect, bool bUse) override { BindTextures(pEffect, bUse); }
    void GetFrameSize(int32_t& nWidth, int32_t& nHeight) override
    {
        nWidth = m_Size.x;
        nHeight = m_Size.y;
    }
    Tamb::Box GetCropInsets() override { return m_Box; }
    bool UpdateFrame() override { return UpdateTextures(); }
    int32_t GetFormat() override { return 0; }

    void BindTextures(ShaderEffect* pEffect, bool bUse);
    bool UpdateTextures();
    const std::string& GetPath() const { return m_sPath; }

    void Run() override { DecodeNextFrame(); }
    bool OnFinished() override;

    void DecodeNextFrame();
    // Under the video's lock: from the first frame again.
    void Rewind();
    // Playing: on the decode queue unless already there.
    void QueueDecode();

    void Play();
    void Pause();
    void Stop();
    // False when it was destroyed already.
    bool Destroy();

    int32_t GetState() const { return m_nState.load(std::memory_order_acquire); }
    uint32_t GetFrameCounter() const { return m_uFrameCounter.load(std::memory_order_relaxed); }
    uint32_t GetDestroySerial() const { return m_uDestroySerial; }

private:
    // A frame's VP8 bytes into the data buffer; false at the end of the file (the video ends).
    bool ReadFrame(uint32_t& uSize, int32_t& nTime);
    void End();
    int32_t FrameTime(uint64_t uTimestamp) const;
    void DestroyTextures();

    // Guards the state changes, the back half and the frame buffer with its size.
    Tamb::CriticalSection m_Lock;
    std::string m_sPath;
    Tamb::BlockReader m_Reader;
    std::atomic<int32_t> m_nDecodedTime{-1};
    std::atomic<int32_t> m_nShownTime{-1};
    std::atomic<int32_t> m_nStartTime{0};
    uint32_t m_uDestroySerial = 0;
    std::atomic<uint32_t> m_uFrameCounter{0};
    std::atomic<int32_t> m_nState{vsStopped};
    Tamb::Point m_Size;
    Tamb::Box m_Box{Tamb::Point(0, 0), Tamb::Point(0, 0)};
    int32_t m_ahTextures[3] = {-1, -1, -1};
    // The size the textures were made for (render thread).
    uint32_t m_uTextureWidth = 0, m_uTextureHeight = 0;
    // Size of the decoded frames in the buffer; both halves have it.
    uint32_t m_uDecodedWidth = 0, m_uDecodedHeight = 0;
    int32_t m_nBackHalf = 0;
    // The half that holds the last good frame; -1 before the first.
    std::atomic<int32_t> m_nGoodHalf{-1};
    std::vector<uint8_t> m_aFrameBuffer;
    vpx_codec_ctx_t m_Decoder{};
    bool m_bDecoder = false;
    uint32_t m_uHeaderSize = uIvfHeaderBytes, m_uRate = 0, m_uScale = 1;
    std::unique_ptr<uint8_t[]> m_pFrameData;
    size_t m_uFrameCapacity = 0;
};

// ---- the video list ---------------------------------------------------------------------------

std::recursive_mutex& ListLock()
{
    static std::recursive_mutex s_Lock;
    return s_Lock;
}

std::vector<VideoImpl*>& List()
{
    static std::vector<VideoImpl*> s_aVideos;
    return s_aVideos;
}

// The list's video a handle names, or null: a handle counts only while its video is listed
// (list lock held by the caller).
VideoImpl* FindListed(const void* p)
{
    if (!p)
        return nullptr;
    for (VideoImpl* v : List())
        if (static_cast<const Video*>(v) == p)
            return v;
    return nullptr;
}

// ---- VideoImpl --------------------------------------------------------------------------------

const char* VideoImpl::Init(const char* szPath)
{
    // libvpx has no allocator hook of its own: it allocates on the C heap.
    m_sPath = szPath ? szPath : "";
    if (const char* e = m_Reader.Open(m_sPath.c_str()))
    {
        VerboseLog("VideoImpl::Init: failed to open movie\n");
        return e;
    }
    uint8_t h[uIvfHeaderBytes];
    if (m_Reader.Read(h, sizeof h) != sizeof h || std::memcmp(h, "DKIF", 4) != 0 || Read32(h + 16) == 0)
    {
        // A rate of 0 would divide every frame time by zero.
        VerboseLog("VideoImpl::Init: this is not an IVF file\n");
        return errNotIvf;
    }
    m_uHeaderSize = Read16(h + 6);
    m_Size = Tamb::Point(Read16(h + 12), Read16(h + 14));
    m_uRate = Read32(h + 16);
    m_uScale = Read32(h + 20);
    m_Box = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    if (vpx_codec_dec_init(&m_Decoder, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK)
    {
        const char* e = vpx_codec_error(&m_Decoder);
        if (Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "Failed to initialize decoder: %s\n", e);
        return e ? e : "decoder failed";
    }
    m_bDecoder = true;
    {
        Tamb::CritSecLock lock(m_Lock);
        Rewind();
    }
    DecodeNextFrame();
    VerboseLog("VideoImpl::Init(%s)\n", m_sPath.c_str());
    return nullptr;
}

void VideoImpl::Rewind()
{
    Tamb::IBlock* b = m_Reader.GetBlock();
    if (b && b->GetSize() >= m_uHeaderSize)
        m_Reader.Seek(int64_t(m_uHeaderSize), 0);
    m_nStartTime.store(Now());
    m_uFrameCounter.store(0);
    m_nDecodedTime.store(-1);
}

int32_t VideoImpl::FrameTime(uint64_t uTimestamp) const
{
    using U128 = unsigned __int128;
    const U128 t = U128(m_uScale) * uTimestamp * 1000u / m_uRate;
    return t > U128(INT32_MAX) ? INT32_MAX : int32_t(t);
}

void VideoImpl::End()
{
    Tamb::CritSecLock lock(m_Lock);
    if (GetState() != vsDestroyed)
        m_nState.store(vsEnded, std::memory_order_release);
}

bool VideoImpl::ReadFrame(uint32_t& uSize, int32_t& nTime)
{
    Tamb::IBlock* b = m_Reader.GetBlock();
    const uint64_t uFile = b ? b->GetSize() : 0, uPos = m_Reader.GetPosition();
    uint8_t h[uFrameHeaderBytes];
    if (uPos > uFile || uFile - uPos < uFrameHeaderBytes || m_Reader.Read(h, sizeof h) != sizeof h)
    {
        End();
        return false;
    }
    uSize = Read32(h);
    // A frame larger than the rest of the file ends the video before anything grows.
    if (uSize > uFile - uPos - uFrameHeaderBytes)
    {
        End();
        return false;
    }
    if (m_uFrameCapacity < uSize)
    {
        m_uFrameCapacity = size_t(uSize) + 1024;
        m_pFrameData.reset(new uint8_t[m_uFrameCapacity]);
    }
    if (uSize > 0 && m_Reader.Read(m_pFrameData.get(), uSize) != uSize)
    {
        End();
        return false;
    }
    uint64_t uTimestamp = 0;
    std::memcpy(&uTimestamp, h + 4, 8);
    nTime = FrameTime(uTimestamp);
    return true;
}

void VideoImpl::DecodeNextFrame()
{
    if (GetState() == vsDestroyed)
        return;
    const int32_t nNow = Now(), nDecoded = m_nDecodedTime.load();
    uint32_t uSkipped = 0, uSize = 0;
    int32_t nTime = 0;
    for (;;)
    {
        if (!ReadFrame(uSize, nTime))
        {
            // Frames skipped on the way to the end count all the same.
            m_uFrameCounter.fetch_add(uSkipped);
            return;
        }
        if (uSize == 0)
            continue; // nothing to decode
        // Late frames go, up to the next key frame (bit 0 clear).
        if (int32_t(uint32_t(nNow) - uint32_t(m_nStartTime.load())) - int64_t(nDecoded) > nLateMs && (m_pFrameData[0] & 1))
        {
            ++uSkipped;
            continue;
        }
        break;
    }
    vpx_image_t* pImage = nullptr;
    if (!IsOversizedKeyFrame(m_pFrameData.get(), uSize) &&
        vpx_codec_decode(&m_Decoder, m_pFrameData.get(), uSize, nullptr, 0) == VPX_CODEC_OK)
    {
        // A frame decoded from damaged data, or from a reference that was, holds pixels the
        // stream never set (the decoder's buffers are not cleared): it is not shown.
        int nCorrupted = 1;
        vpx_codec_iter_t it = nullptr;
        if (vpx_codec_control(&m_Decoder, VP8D_GET_FRAME_CORRUPTED, &nCorrupted) == VPX_CODEC_OK && !nCorrupted)
            pImage = vpx_codec_get_frame(&m_Decoder, &it);
    }
    Tamb::CritSecLock lock(m_Lock);
    if (!pImage || pImage->fmt != VPX_IMG_FMT_I420 || pImage->d_w == 0 || pImage->d_h == 0)
    {
        // The last good frame stays: it fills the back half for this frame's time. Before the
        // first good frame there is nothing to show, and the next frame follows at once.
        const int32_t nGood = m_nGoodHalf.load();
        if (nGood < 0)
        {
            m_uFrameCounter.fetch_add(uSkipped + 1);
            return;
        }
        if (nGood != m_nBackHalf)
        {
            const size_t uPlanes = size_t(m_uDecodedWidth) * m_uDecodedHeight +
                                   2 * size_t(m_uDecodedWidth / 2) * (m_uDecodedHeight / 2);
            std::memcpy(m_aFrameBuffer.data() + size_t(m_nBackHalf) * 2 * m_uDecodedWidth * m_uDecodedHeight,
                        m_aFrameBuffer.data() + size_t(nGood) * 2 * m_uDecodedWidth * m_uDecodedHeight, uPlanes);
            m_nGoodHalf.store(m_nBackHalf);
        }
    }
    else
    {
        const uint32_t w = pImage->d_w, h = pImage->d_h, cw = w / 2, ch = h / 2;
        // The buffer, and later the textures, follow the size the stream decodes at.
        if (w != m_uDecodedWidth || h != m_uDecodedHeight)
        {
            m_aFrameBuffer.assign(size_t(w) * h * 4, 0);
            m_uDecodedWidth = w;
            m_uDecodedHeight = h;
        }
        uint8_t* pHalf = m_aFrameBuffer.data() + size_t(m_nBackHalf) * 2 * w * h;
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(pHalf + size_t(y) * w, pImage->planes[0] + ptrdiff_t(y) * pImage->stride[0], w);
        uint8_t* pCb = pHalf + size_t(w) * h;
        uint8_t* pCr = pCb + size_t(cw) * ch;
        for (uint32_t y = 0; y < ch; ++y)
        {
            std::memcpy(pCb + size_t(y) * cw, pImage->planes[1] + ptrdiff_t(y) * pImage->stride[1], cw);
            std::memcpy(pCr + size_t(y) * cw, pImage->planes[2] + ptrdiff_t(y) * pImage->stride[2], cw);
        }
        m_nGoodHalf.store(m_nBackHalf);
    }
    m_nDecodedTime.store(nTime);
    m_uFrameCounter.fetch_add(uSkipped + 1);
}

void VideoImpl::QueueDecode()
{
    // The queue's own check under its lock: a queued or running task stays as it is.
    if (GetState() == vsPlaying)
        Tamb::g_CPUTaskQueue.Push(this);
}

bool VideoImpl::OnFinished()
{
    // A frame already due is decoded at once; so is the next one when the frame just decoded
    // was shown before this run ended (the upload's request found the task busy), and every
    // frame until one is good enough to show.
    const int32_t nShown = m_nShownTime.load(), nDecoded = m_nDecodedTime.load();
    if (GetState() == vsPlaying &&
        (m_nGoodHalf.load() < 0 || (nShown != -1 && (nShown == nDecoded || nDecoded < Since(m_nStartTime.load())))))
        Tamb::g_CPUTaskQueue.Push(this);
    return true;
}

void VideoImpl::DestroyTextures()
{
    for (int32_t& h : m_ahTextures)
    {
        if (h != -1 && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(h);
        h = -1;
    }
    m_uTextureWidth = m_uTextureHeight = 0;
}

bool VideoImpl::UpdateTextures()
{
    if (GetState() == vsDestroyed)
        return false;
    const int32_t nStart = m_nStartTime.load();
    if (Kesh::Vars::vell_VideoLimitsFPS.m_nValue == 0 && m_nShownTime != -1 &&
        Since(nStart) - m_nDecodedTime.load() < 0)
        return true;
    RenderDevice* d = g_pRenderDevice;
    // Uploads read the frame buffer, which the decoder may replace: all of it under the lock.
    Tamb::CritSecLock lock(m_Lock);
    const int32_t nDecoded = m_nDecodedTime.load();
    if (nDecoded == m_nShownTime || nDecoded == -1)
        return m_nShownTime != -1;
    const uint32_t w = m_uDecodedWidth, h = m_uDecodedHeight, cw = w / 2, ch = h / 2;
    if (!d || w == 0)
        return m_nShownTime != -1;
    if (w != m_uTextureWidth || h != m_uTextureHeight)
        DestroyTextures();
    const int32_t anW[3] = {int32_t(w), int32_t(cw), int32_t(cw)}, anH[3] = {int32_t(h), int32_t(ch), int32_t(ch)};
    for (int i = 0; i < 3; ++i)
        if (m_ahTextures[i] == -1)
        {
            m_ahTextures[i] = d->CreateTexture2D(anW[i], anH[i], 1, 1, 11, 0, "video");
            if (m_ahTextures[i] == -1)
            {
                VerboseLog("CreateTexture failed\n");
                return false;
            }
        }
    m_uTextureWidth = w;
    m_uTextureHeight = h;
    const int32_t nHalf = m_nBackHalf;
    m_nBackHalf = 1 - nHalf;
    m_nShownTime = nDecoded;
    QueueDecode();
    const uint8_t* p = m_aFrameBuffer.data() + size_t(nHalf) * 2 * w * h;
    d->UpdateImage(m_ahTextures[0], 0, 0, 0, 0, anW[0], anH[0], anW[0], p);
    d->UpdateImage(m_ahTextures[1], 0, 0, 0, 0, anW[1], anH[1], anW[1], p + size_t(w) * h);
    d->UpdateImage(m_ahTextures[2], 0, 0, 0, 0, anW[2], anH[2], anW[2], p + size_t(w) * h + size_t(cw) * ch);
    if (Kesh::Vars::vell_VideoLimitsFPS.m_nValue != 0)
    {
        const uint32_t uDue = uint32_t(nStart) + uint32_t(nDecoded);
        uint32_t u = g_NextFrameTime.load();
        while (int32_t(uDue - u) > 0 && !g_NextFrameTime.compare_exchange_weak(u, uDue))
        {
        }
    }
    return true;
}

void VideoImpl::BindTextures(ShaderEffect* pEffect, bool bUse)
{
    if (!pEffect || !pEffect->EnsureLoaded() || !pEffect->m_pProgram)
        return;
    static const char* const s_aszNames[3] = {"tex_Y", "tex_Cb", "tex_Cr"};
    for (int i = 0; i < 3; ++i)
        if (const uint32_t hParam = pEffect->GetHandle(s_aszNames[i]))
            pEffect->m_pProgram->SetTexture(hParam, bUse ? m_ahTextures[i] : -1);
}

void VideoImpl::Play()
{
    Tamb::CritSecLock lock(m_Lock);
    if (GetState() == vsDestroyed)
        return;
    const int32_t nDecoded = m_nDecodedTime.load();
    m_nStartTime.store(int32_t(uint32_t(Now()) - uint32_t(GetState() == vsPaused && nDecoded != -1 ? nDecoded : 0)));
    m_nState.store(vsPlaying, std::memory_order_release);
    QueueDecode();
}

void VideoImpl::Pause()
{
    Tamb::CritSecLock lock(m_Lock);
    if (GetState() != vsDestroyed)
        m_nState.store(vsPaused, std::memory_order_release);
}

void VideoImpl::Stop()
{
    Tamb::CritSecLock lock(m_Lock);
    if (GetState() == vsDestroyed)
        return;
    m_nState.store(vsStopped, std::memory_order_release);
    // The decode task reads the file: wait for it before the position moves.
    if (!IsIdle())
    {
        m_Lock.Leave();
        Tamb::WaitForTask(this);
        m_Lock.Enter();
    }
    Rewind();
}

bool VideoImpl::Destroy()
{
    Tamb::CritSecLock lock(m_Lock);
    if (GetState() == vsDestroyed)
        return false;
    m_nState.store(vsDestroyed, std::memory_order_release);
    m_uDestroySerial = UIL::CountVideoDestroyed();
    return true;
}

void VideoImpl::Release(bool bDestroyDecoder)
{
    m_nState.store(vsDestroyed, std::memory_order_release);
    Tamb::WaitForTask(this);
    DestroyTextures();
    if (bDestroyDecoder && m_bDecoder)
        vpx_codec_destroy(&m_Decoder);
    m_bDecoder = false;
    m_Reader.Close();
    m_pFrameData.reset();
    m_uFrameCapacity = 0;
}

} // namespace

// ---- engine operations ------------------------------------------------------------------------

Video* CreateVideo(const char* szPath, const char*& szError)
{
    auto* v = new VideoImpl;
    szError = v->Init(szPath);
    if (szError)
    {
        v->Release(false);
        delete v;
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    List().push_back(v);
    return v;
}

void SetVideoClock(int32_t (*pfnNowMs)())
{
    s_pfnClock.store(pfnNowMs, std::memory_order_relaxed);
}

int32_t GetVideoCount()
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    return int32_t(List().size());
}

bool IsLiveVideo(const void* pHandle)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    return FindListed(pHandle) != nullptr;
}

bool DecodeVideoFrameNow(Video* pVideo)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    VideoImpl* v = FindListed(pVideo);
    if (!v || !v->IsIdle())
        return false;
    v->DecodeNextFrame();
    return true;
}

int32_t GetVideoState(Video* pVideo)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    VideoImpl* v = FindListed(pVideo);
    return v ? v->GetState() : -1;
}

void UpdateVideos()
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    std::vector<VideoImpl*>& a = List();
    if (a.empty())
        return;
    const uint32_t uRendered = UIL::GetRenderedDestroyMark();
    std::erase_if(a, [uRendered](VideoImpl* v) {
        if (v->GetState() != vsDestroyed || int32_t(v->GetDestroySerial() - uRendered) > 0)
            return false;
        v->Release(true);
        delete v;
        return true;
    });
}

void DispatchVideoEndEvents(lua_State* L)
{
    if (!L)
        return;
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    std::vector<VideoImpl*>& a = List();
    // The handler may add or destroy videos: by position, with the length read each time.
    for (size_t i = 0; i < a.size(); ++i)
    {
        VideoImpl* v = a[i];
        if (v->GetState() != vsEnded)
            continue;
        const int nTop = lua_gettop(L);
        Kesh::LuaPushFunction(L, nullptr, "videoOnEnd");
        lua_pushlightuserdata(L, static_cast<Video*>(v));
        Kesh::LuaPCall(L, "videoOnEnd", 1, 0);
        lua_settop(L, nTop);
    }
}

void DestroyVideos()
{
    std::vector<VideoImpl*> a;
    {
        std::lock_guard<std::recursive_mutex> lock(ListLock());
        if (!List().empty() && Debug::g_bVerbose)
            KESH_LOG(g_LogRender, "DestroyVideos: %d videos not cleaned up\n", int32_t(List().size()));
        a.swap(List());
    }
    for (VideoImpl* v : a)
    {
        v->Release(true);
        delete v;
    }
}

// ---- script functions -------------------------------------------------------------------------

namespace {

// The listed video of a handle argument (light userdata, or a full userdata holding the video);
// anything else is no video. List lock held by the caller.
VideoImpl* ArgVideo(lua_State* L, int nIndex)
{
    const int t = lua_type(L, nIndex);
    if (t != LUA_TLIGHTUSERDATA && t != LUA_TUSERDATA)
        return nullptr;
    return FindListed(lua_touserdata(L, nIndex));
}

int l_videoNew(lua_State* L)
{
    const char* szPath = nullptr;
    if (lua_gettop(L) != 1 || Kesh::LuaGetString(L, 1, szPath))
        return Kesh::LuaReportFalse(L, "Vell::l_videoNew");
    const char* szError = nullptr;
    Video* v = CreateVideo(szPath, szError);
    if (!v)
    {
        lua_pushboolean(L, 0);
        lua_pushstring(L, szError);
        return 2;
    }
    lua_pushlightuserdata(L, v);
    return 1;
}

int l_videoPlay(lua_State* L)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (VideoImpl* v = ArgVideo(L, 1))
        v->Play();
    return 0;
}

int l_videoPause(lua_State* L)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (VideoImpl* v = ArgVideo(L, 1))
        v->Pause();
    return 0;
}

int l_videoStop(lua_State* L)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (VideoImpl* v = ArgVideo(L, 1))
        v->Stop();
    return 0;
}

int l_videoDestroy(lua_State* L)
{
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    if (VideoImpl* v = ArgVideo(L, 1))
        v->Destroy();
    return 0;
}

int l_videoDraw(lua_State* L)
{
    const int n = lua_gettop(L);
    Tamb::Box box;
    if (n < 3 || Kesh::LuaGetBox(L, 2, box) || !lua_isnumber(L, 3) || (n >= 4 && !lua_isnumber(L, 4)))
        return Kesh::LuaReportFalse(L, "Vell::l_videoDraw");
    const uint32_t uColor = ToU32(L, 3);
    const int16_t nLayer = n >= 4 ? int16_t(uint16_t(ToU32(L, 4) & 0xFFFF)) : 0;
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    VideoImpl* v = ArgVideo(L, 1);
    if (!v || v->GetState() == vsDestroyed)
        return 0;
    // The stream's video record takes the writer's colour: the script's one for this draw. The
    // layer's low 16 bits go where the stream keeps the video's gamma (0: the program's own).
    UIL::DrawState& ws = UIL::GetWriterState();
    const uint32_t uSaved = ws.uColor;
    ws.uColor = uColor;
    UIL::WriteVideoQuad(v, box, ws.uDesaturation, nLayer);
    ws.uColor = uSaved;
    return 0;
}

int l_videoGetSize(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return Kesh::LuaReportFalse(L, "Vell::l_videoGetSize");
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    VideoImpl* v = ArgVideo(L, 1);
    if (!v)
        return 0;
    int32_t w = 0, h = 0;
    v->GetFrameSize(w, h);
    Kesh::LuaNewPoint(L, Tamb::Point(w, h));
    return 1;
}

int l_videoGetCurrentFrame(lua_State* L)
{
    if (lua_gettop(L) != 1)
        return Kesh::LuaReportFalse(L, "Vell::l_videoGetCurrentFrame");
    std::lock_guard<std::recursive_mutex> lock(ListLock());
    VideoImpl* v = ArgVideo(L, 1);
    lua_pushinteger(L, v ? lua_Integer(v->GetFrameCounter()) : -1);
    return 1;
}

int l_videoNotImplemented(lua_State* L)
{
    lua_getglobal(L, "print");
    lua_pushstring(L, "not implemented, see source");
    lua_pcall(L, 1, 0, 0);
    return 0;
}

} // namespace

void RegisterVideoLua(lua_State* L)
{
    static const luaL_Reg s_aFunctions[] = {
        {"videoPlay", l_videoPlay},
        {"videoPause", l_videoPause},
        {"videoStop", l_videoStop},
        {"videoNew", l_videoNew},
        {"videoDestroy", l_videoDestroy},
        {"videoDraw", l_videoDraw},
        {"videoGetSize", l_videoGetSize},
        {"videoGetCurrentFrame", l_videoGetCurrentFrame},
        {"videoGetDuration", l_videoNotImplemented},
        {"videoGetFrameCount", l_videoNotImplemented},
    };
    const int nTop = lua_gettop(L);
    lua_getglobal(L, "UIL");
    if (lua_istable(L, -1))
        for (const luaL_Reg& r : s_aFunctions)
        {
            lua_pushcfunction(L, r.func);
            lua_setfield(L, -2, r.name);
        }
    lua_settop(L, nTop);
}

} // namespace Vell
