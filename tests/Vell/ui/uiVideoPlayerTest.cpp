// Video playback: damaged IVF files, the script functions' playback states, the life of a
// destroyed video's object, and a stream that changes its size while the workers decode.
#include <gtest/gtest.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <thread>
#include <utility>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/ivfTestFiles.h"
#include "Vell/ui/uiVideoPlayer.h"
#include "Vell/ui/uiVideo.h"
#include "Vell/ui/uiFixture.h"
#include "lua/lua.h"
#include "testDirtyMemory.h"

namespace {

using namespace ui_test;

class VideoTest : public UIFixture
{
protected:
    void SetUp() override
    {
        UIFixture::SetUp();
        m_Device.KeepImagePixels(0);
        m_nSavedLimit = Kesh::Vars::vell_VideoLimitsFPS.m_nValue;
        Kesh::Vars::vell_VideoLimitsFPS.m_nValue = 1;
        // Playback follows a clock that moves only when a test moves it.
        s_nNow = 100000;
        Vell::SetVideoClock([] { return s_nNow.load(); });
    }
    void TearDown() override
    {
        Vell::DestroyVideos();
        Vell::SetVideoClock(nullptr);
        Kesh::Vars::vell_VideoLimitsFPS.m_nValue = m_nSavedLimit;
        Tamb::g_CPUTaskQueue.StartThreads(0, 0);
        Tamb::g_CPUTaskQueue.JoinRetiredThreads();
        UIFixture::TearDown();
    }
    // The decodes that playing queued, on this thread.
    static void RunDecodes()
    {
        while (Tamb::RunOneTask(0))
        {
        }
    }
    Vell::Video* Global(const char* szName)
    {
        lua_getglobal(L, szName);
        auto* p = static_cast<Vell::Video*>(lua_touserdata(L, -1));
        lua_pop(L, 1);
        return p;
    }
    struct Upload
    {
        int hTexture, nWidth, nHeight;
    };
    // The uploads into textures the videos made, from the trace line nFrom on.
    std::vector<Upload> VideoUploads(size_t nFrom = 0)
    {
        std::vector<Upload> a;
        const std::vector<std::string>& trace = m_Device.GetTrace();
        for (size_t i = 0; i < trace.size(); ++i)
        {
            int w, h, n;
            if (std::sscanf(trace[i].c_str(), "CreateTexture2D(%d, %d, 1, 1, 11, 0x0, \"video\") = %d", &w, &h, &n) == 3)
                m_aVideoTextures.insert(n);
            int u[7];
            if (i >= nFrom && std::sscanf(trace[i].c_str(), "UpdateImage(%d, %d, %d, %d, %d, %d, %d", &u[0], &u[1],
                                          &u[2], &u[3], &u[4], &u[5], &u[6]) == 7 &&
                m_aVideoTextures.count(u[0]))
                a.push_back({u[0], u[5], u[6]});
        }
        return a;
    }
    // The luma of the last Y plane uploaded, at a pixel; -1 without one.
    int UploadedLuma(int x, int y)
    {
        const std::vector<Upload> a = VideoUploads();
        if (a.size() < 3)
            return -1;
        const Upload& u = a[a.size() - 3];
        const std::vector<uint8_t>* p = m_Device.GetImagePixels(u.hTexture, 0, 0);
        return p ? (*p)[size_t(y) * size_t(u.nWidth) + size_t(x)] : -1;
    }
    std::set<int> m_aVideoTextures;
    int32_t m_nSavedLimit = 1;
    static inline std::atomic<int32_t> s_nNow{0};
};

// A clip of seven 64 x 36 frames with key frames at 0 and 4.
std::vector<uint8_t> SevenFrames()
{
    return ivf_test::File(64, 36, ivf_test::Encode(64, 36, 7, {4}));
}

TEST_F(VideoTest, DamagedFilesAreRefusedOrEndCleanly)
{
    const std::vector<ivf_test::Frame> clip = ivf_test::Encode(64, 36, 1);
    ASSERT_EQ(clip.size(), 1u);
    const std::vector<uint8_t>& key = clip[0].data;
    auto With = [](std::vector<uint8_t> v, auto f) {
        f(v);
        return v;
    };
    using ivf_test::AppendFrame;
    using ivf_test::Header;
    struct Case
    {
        const char* szName;
        std::vector<uint8_t> bytes;
        const char* szError; // null: plays
        int nState, nFrames;
    };
    const std::vector<uint8_t> header = Header(64, 36);
    const Case aCases[] = {
        {"short", std::vector<uint8_t>(header.begin(), header.begin() + 20), "not an IVF file", 0, 0},
        {"no DKIF", With(header, [](auto& v) { v[0] = 'R'; }), "not an IVF file", 0, 0},
        // A rate of 0 would divide each frame time by zero.
        {"rate 0", With(Header(64, 36, 0), [&](auto& v) { AppendFrame(v, uint32_t(key.size()), 0, key); }),
         "not an IVF file", 0, 0},
        // The frame size plus the growth margin wraps in 32 bits: the frame is larger than the file.
        {"size wraps", With(header, [](auto& v) { AppendFrame(v, 0xFFFFFC01u, 0, std::vector<uint8_t>(16, 1)); }),
         nullptr, 3, 0},
        {"larger than the rest", With(header, [&](auto& v) { AppendFrame(v, uint32_t(key.size() + 1), 0, key); }),
         nullptr, 3, 0},
        {"half a frame header", With(header, [](auto& v) { v.insert(v.end(), 6, 0); }), nullptr, 3, 0},
        {"only an empty frame", With(header, [](auto& v) { AppendFrame(v, 0, 0, {}); }), nullptr, 3, 0},
        {"empty frame first", With(header, [&](auto& v) {
             AppendFrame(v, 0, 0, {});
             AppendFrame(v, uint32_t(key.size()), 1, key);
         }),
         nullptr, 0, 1},
        // The header claims more than the file holds: frames start right after the 32 bytes.
        {"header size past the end", With(Header(64, 36, 30, 1, 0xFFFF), [&](auto& v) {
             AppendFrame(v, uint32_t(key.size()), 0, key);
         }),
         nullptr, 0, 1},
        // A key frame may claim 16383 x 16383; one over 4096 x 4096 is not decoded.
        {"huge key frame", With(header, [&](auto& v) {
             std::vector<uint8_t> k = key;
             k[6] = k[8] = 0xFF;
             k[7] = k[9] = 0x3F;
             AppendFrame(v, uint32_t(k.size()), 0, k);
         }),
         nullptr, 0, 1},
        {"not VP8", With(header, [](auto& v) { AppendFrame(v, 40, 0, std::vector<uint8_t>(40, 0x5A)); }), nullptr, 0,
         1},
        {"time out of range", With(Header(64, 36, 1, 0xFFFFFFFFu), [&](auto& v) {
             AppendFrame(v, uint32_t(key.size()), ~0ull, key);
         }),
         nullptr, 0, 1},
    };
    int n = 0;
    for (const Case& c : aCases)
    {
        const std::string sPath = "Movies/case" + std::to_string(n++) + ".ivf";
        Write(sPath, c.bytes);
        const char* szError = nullptr;
        Vell::Video* v = Vell::CreateVideo(sPath.c_str(), szError);
        if (c.szError)
        {
            EXPECT_EQ(v, nullptr) << c.szName;
            EXPECT_STREQ(szError, c.szError) << c.szName;
            continue;
        }
        ASSERT_NE(v, nullptr) << c.szName << ": " << szError;
        EXPECT_EQ(Vell::GetVideoState(v), c.nState) << c.szName;
        lua_pushlightuserdata(L, v);
        lua_setglobal(L, "v");
        EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), std::to_string(c.nFrames)) << c.szName;
        // Drawn, and played to its end: nothing reads past what the file holds.
        v->UpdateFrame();
        Run("UIL.videoPlay(v)");
        RunDecodes();
        while (Vell::GetVideoState(v) != 3)
            Vell::DecodeVideoFrameNow(v);
        v->UpdateFrame();
        Run("UIL.videoDestroy(v)");
    }
    // Through the script: "not an IVF file", and the file system's text for a missing file.
    Write("Movies/text.ivf", std::vector<uint8_t>(64, 'x'));
    EXPECT_EQ(Run("return UIL.videoNew('Movies/text.ivf')"), "false,not an IVF file");
    EXPECT_EQ(Run("return UIL.videoNew(pstr('Movies/text.ivf'))"), "false,not an IVF file") << "a pstr path";
    Tamb::BlockReader r;
    const char* szMissing = r.Open("Movies/none.ivf");
    ASSERT_NE(szMissing, nullptr);
    EXPECT_EQ(Run("return UIL.videoNew('Movies/none.ivf')"), std::string("false,") + szMissing);
    EXPECT_EQ(Run("return UIL.videoNew()"), "false");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(VideoTest, PauseStopSkipAndEnd)
{
    Write("Movies/six.ivf", SevenFrames());
    Run(R"(v = UIL.videoNew('Movies/six.ivf')
           ends = 0
           function videoOnEnd(h) ends = ends + 1; endedHandle = h end)");
    Vell::Video* v = Global("v");
    ASSERT_TRUE(Vell::IsLiveVideo(v));
    EXPECT_EQ(Run("local p = UIL.videoGetSize(v) return p:x(), p:y(), UIL.videoGetCurrentFrame(v)"), "64,36,1");
    EXPECT_EQ(Vell::GetVideoState(v), 0);
    ASSERT_TRUE(v->UpdateFrame());
    EXPECT_NEAR(UploadedLuma(10, 5), ivf_test::Luma(10, 5, 0), 6);

    // Each shown frame lets the next one decode.
    Run("UIL.videoPlay(v)");
    RunDecodes();
    ASSERT_TRUE(v->UpdateFrame());
    RunDecodes();
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "3");

    // A pause of 5 s: playing again moves the start by the pause and goes on from frame 3.
    Run("UIL.videoPause(v)");
    EXPECT_EQ(Vell::GetVideoState(v), 2);
    s_nNow += 5000;
    Run("UIL.videoPlay(v)");
    EXPECT_EQ(Vell::GetVideoState(v), 1);
    RunDecodes();
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "4");
    Vell::g_NextFrameTime = 0;
    ASSERT_TRUE(v->UpdateFrame());
    EXPECT_NEAR(UploadedLuma(10, 5), ivf_test::Luma(10, 5, 3), 6);
    EXPECT_EQ(int32_t(Vell::g_NextFrameTime.load()), s_nNow - 66 + 100) << "start + frame 3's time";

    // Stop rewinds: the counter starts again and the first frame comes back.
    RunDecodes();
    Run("UIL.videoStop(v)");
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "0");
    Run("UIL.videoPlay(v)");
    RunDecodes();
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "1");
    ASSERT_TRUE(v->UpdateFrame());
    EXPECT_NEAR(UploadedLuma(10, 5), ivf_test::Luma(10, 5, 0), 6);
    RunDecodes();

    // Frame 0 again is the frame on screen, so frame 1 follows at once. Then over 600 ms late:
    // the two inter frames go, the key frame decodes; three counted.
    Run("UIL.videoStop(v) UIL.videoPlay(v)");
    RunDecodes();
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "2");
    s_nNow += 700;
    ASSERT_TRUE(Vell::DecodeVideoFrameNow(v));
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "5");
    ASSERT_TRUE(v->UpdateFrame());
    EXPECT_NEAR(UploadedLuma(10, 5), ivf_test::Luma(10, 5, 4), 6);
    RunDecodes();

    // Late again with no key frame left: the last two frames are skipped up to the end, and count.
    RunDecodes();
    s_nNow += 700;
    ASSERT_TRUE(Vell::DecodeVideoFrameNow(v));
    EXPECT_EQ(Vell::GetVideoState(v), 3);
    EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "7");

    // At the end "videoOnEnd" comes on every pass until the script stops the video.
    while (Vell::GetVideoState(v) != 3)
        ASSERT_TRUE(Vell::DecodeVideoFrameNow(v));
    Vell::DispatchVideoEndEvents(L);
    Vell::DispatchVideoEndEvents(L);
    EXPECT_EQ(Run("return ends, endedHandle == v"), "2,true");
    Run("UIL.videoStop(v)");
    Vell::DispatchVideoEndEvents(L);
    EXPECT_EQ(Run("return ends"), "2");
    EXPECT_EQ(Run("local p = print; print = function(s) said = s end "
                  "local n = select('#', UIL.videoGetDuration(v)) + select('#', UIL.videoGetFrameCount(v)) "
                  "print = p return said, n"),
              "not implemented, see source,0");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// A destroyed video stays until the stream that names it has been replaced on screen; after
// that its handle is nothing.
TEST_F(VideoTest, DestroyedVideoLivesUntilNoStreamNamesIt)
{
    Write("Movies/six.ivf", SevenFrames());
    Run("v = UIL.videoNew('Movies/six.ivf')");
    Vell::Video* v = Global("v");
    BuildScript("UIL.videoDraw(v, box(10, 10, 74, 46), 0xFFFFFFFF, 2)");
    Vell::UIL::RenderUI();
    ASSERT_EQ(Find(Vell::UIL::GetRenderStream(), Vell::UIL::DrawOp::VideoQuad).size(), 1u);
    EXPECT_NE(UploadedLuma(0, 0), -1) << "drawing the video uploaded its first frame";

    Run("UIL.videoDestroy(v) UIL.videoDestroy(v)");
    Vell::UpdateVideos();
    EXPECT_TRUE(Vell::IsLiveVideo(v)) << "the stream on screen still names it";
    BuildScript("UIL.videoDraw(v, box(10, 10, 74, 46), 0xFFFFFFFF)");
    Vell::UpdateVideos();
    EXPECT_TRUE(Vell::IsLiveVideo(v)) << "the new stream is not drawn yet";
    Vell::UIL::RenderUI();
    EXPECT_TRUE(Find(Vell::UIL::GetRenderStream(), Vell::UIL::DrawOp::VideoQuad).empty());
    Vell::UpdateVideos();
    EXPECT_FALSE(Vell::IsLiveVideo(v));
    EXPECT_EQ(Vell::GetVideoCount(), 0);

    // Two frames later the freed video's handle does nothing.
    Vell::UIL::RenderUI();
    Vell::UpdateVideos();
    Vell::UIL::RenderUI();
    Vell::UpdateVideos();
    EXPECT_EQ(Run("UIL.videoPlay(v) UIL.videoPause(v) UIL.videoStop(v) UIL.videoDestroy(v) "
                  "return UIL.videoGetCurrentFrame(v), UIL.videoGetSize(v)"),
              "-1");
    BuildScript("UIL.videoDraw(v, box(10, 10, 74, 46), 0xFFFFFFFF)");
    Vell::UIL::RenderUI();
    EXPECT_TRUE(Find(Vell::UIL::GetRenderStream(), Vell::UIL::DrawOp::VideoQuad).empty());
    EXPECT_TRUE(TakeLuaErrors().empty());
}

TEST_F(VideoTest, DrawArgumentsAndLeftoversAtShutdown)
{
    Write("Movies/six.ivf", SevenFrames());
    Run("a = UIL.videoNew('Movies/six.ivf') b = UIL.videoNew('Movies/six.ivf')");
    BuildScript("return UIL.videoDraw(a, 5, 0), UIL.videoDraw(a, box(0, 0, 1, 1)), "
                "UIL.videoDraw(a, box(0, 0, 1, 1), 0, 'x'), UIL.videoDraw(a, box(0, 0, 8, 8), 0xFF102030)");
    EXPECT_EQ(m_sResult, "false,false,false");
    EXPECT_EQ(TakeLuaErrors().size(), 3u);
    Vell::UIL::RenderUI();
    const std::vector<size_t> q = Find(Vell::UIL::GetRenderStream(), Vell::UIL::DrawOp::VideoQuad);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(Vell::UIL::GetRenderStream().At<Vell::UIL::VideoQuadRecord>(q[0])->uColor, 0xFF102030u);

    const bool bVerbose = Debug::g_bVerbose;
    Debug::g_bVerbose = true;
    TakeLog();
    Vell::DestroyVideos();
    Debug::g_bVerbose = bVerbose;
    bool bLogged = false;
    for (const std::string& s : TakeLog())
        bLogged = bLogged || s.find("DestroyVideos: 2 videos not cleaned up") != std::string::npos;
    EXPECT_TRUE(bLogged);
    EXPECT_EQ(Vell::GetVideoCount(), 0);
}

// The luma planes of a clip decoded whole, each w x h.
std::vector<std::vector<uint8_t>> DecodedLuma(const std::vector<ivf_test::Frame>& clip)
{
    std::vector<std::vector<uint8_t>> out;
    vpx_codec_ctx_t d;
    if (vpx_codec_dec_init(&d, vpx_codec_vp8_dx(), nullptr, 0) != VPX_CODEC_OK)
        return out;
    for (const ivf_test::Frame& f : clip)
    {
        vpx_codec_decode(&d, f.data.data(), unsigned(f.data.size()), nullptr, 0);
        vpx_codec_iter_t it = nullptr;
        const vpx_image_t* p = vpx_codec_get_frame(&d, &it);
        std::vector<uint8_t> y;
        for (unsigned r = 0; p && r < p->d_h; ++r)
            y.insert(y.end(), p->planes[0] + r * unsigned(p->stride[0]), p->planes[0] + r * unsigned(p->stride[0]) + p->d_w);
        out.push_back(y);
    }
    vpx_codec_destroy(&d);
    return out;
}

// A damaged frame (and the frames that take it as reference, up to the next key frame) is
// never shown: the last good frame stays, whatever the decoder's buffers held. Before the
// first good frame nothing is shown, and playing goes on to it.
TEST_F(VideoTest, CorruptedFramesKeepTheLastGoodFrame)
{
    const int nFill = dirty_test::ChildFill();
    const std::vector<ivf_test::Frame> clip = ivf_test::Encode(64, 36, 7, {4});
    ASSERT_EQ(clip.size(), 7u);
    const std::vector<std::vector<uint8_t>> ref = DecodedLuma(clip);
    ASSERT_EQ(ref.size(), 7u);
    struct Case
    {
        const char* szWhat;
        size_t nDamaged;
        bool bFlip;             // bytes of its second half flipped, else cut in half
        std::vector<int> shown; // the frame of each upload
    };
    const Case aCases[] = {
        {"an inter frame cut in half", 2, false, {0, 1, 1, 1, 4, 5, 6}},
        {"an inter frame's second half flipped", 2, true, {0, 1, 1, 1, 4, 5, 6}},
        {"the last inter frames cut", 5, false, {0, 1, 2, 3, 4, 4, 4}},
        {"the first key frame cut in half", 0, false, {4, 5, 6}},
    };
    int n = 0;
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szWhat);
        std::vector<ivf_test::Frame> frames = clip;
        std::vector<uint8_t>& f = frames[c.nDamaged].data;
        if (c.bFlip)
            for (size_t k = f.size() / 2; k < f.size(); ++k)
                f[k] ^= 0x5A;
        else
            f.resize(f.size() / 2);
        const std::string sPath = "Movies/damaged" + std::to_string(n++) + ".ivf";
        Write(sPath, ivf_test::File(64, 36, frames));
        const char* szError = nullptr;
        Vell::Video* v = Vell::CreateVideo(sPath.c_str(), szError);
        ASSERT_NE(v, nullptr) << szError;
        std::vector<int> shown;
        size_t nSeen = m_Device.GetTrace().size();
        for (bool bFirst = true; bFirst || Vell::GetVideoState(v) != 3; bFirst = false)
        {
            if (!bFirst)
                Vell::DecodeVideoFrameNow(v);
            v->UpdateFrame();
            const std::vector<Upload> a = VideoUploads(nSeen);
            nSeen = m_Device.GetTrace().size();
            if (a.empty())
                continue;
            ASSERT_EQ(a.size(), 3u);
            for (const Upload& u : a)
            {
                const std::vector<uint8_t>* p = m_Device.GetImagePixels(u.hTexture, 0, 0);
                ASSERT_NE(p, nullptr);
                if (nFill >= 0)
                    dirty_test::PrintDigest(c.szWhat, p->data(), p->size());
            }
            const std::vector<uint8_t>& y = *m_Device.GetImagePixels(a[0].hTexture, 0, 0);
            const auto it = std::find(ref.begin(), ref.end(), y);
            shown.push_back(it == ref.end() ? -1 : int(it - ref.begin()));
        }
        EXPECT_EQ(shown, c.shown);
        Vell::DestroyVideos();
    }
    if (nFill >= 0)
        return;
    // Playing from a first frame that cannot be shown goes on to the next key frame by itself.
    {
        std::vector<ivf_test::Frame> frames = clip;
        frames[0].data.resize(frames[0].data.size() / 2);
        Write("Movies/late_start.ivf", ivf_test::File(64, 36, frames));
        Run("v = UIL.videoNew('Movies/late_start.ivf')");
        Vell::Video* v = Global("v");
        EXPECT_FALSE(v->UpdateFrame());
        Run("UIL.videoPlay(v)");
        RunDecodes();
        EXPECT_EQ(Run("return UIL.videoGetCurrentFrame(v)"), "5");
        ASSERT_TRUE(v->UpdateFrame());
        EXPECT_EQ(*m_Device.GetImagePixels(VideoUploads().rbegin()[2].hTexture, 0, 0), ref[4]);
        Run("UIL.videoDestroy(v)");
    }
    if (!dirty_test::bHeapFills)
        GTEST_SKIP() << "the heap fills need AddressSanitizer";
    const char* szSelf = "VideoTest.CorruptedFramesKeepTheLastGoodFrame";
    const std::string a = dirty_test::RunWithHeapFill(szSelf, 0x11), b = dirty_test::RunWithHeapFill(szSelf, 0xEE);
    EXPECT_EQ(dirty_test::DigestLines(a).size(), 3u * (7 + 7 + 7 + 3)) << a;
    EXPECT_EQ(dirty_test::DigestLines(a), dirty_test::DigestLines(b));
}

// The stream decodes at three sizes while the header names one: the textures follow each
// frame's size and every upload reads inside the frame it shows, while workers decode.
TEST_F(VideoTest, StreamChangingSizeBesideUploads)
{
    std::vector<ivf_test::Frame> frames = ivf_test::Encode(64, 36, 3);
    for (auto [w, h, t] : {std::tuple{32, 18, 3ull}, std::tuple{96, 54, 6ull}})
        for (ivf_test::Frame& f : ivf_test::Encode(w, h, 3, {}, t))
            frames.push_back(std::move(f));
    Write("Movies/sizes.ivf", ivf_test::File(64, 36, frames));
    Vell::SetVideoClock(nullptr);
    Tamb::g_CPUTaskQueue.StartThreads(2, 512 * 1024);
    Run("v = UIL.videoNew('Movies/sizes.ivf') UIL.videoPlay(v)");
    Vell::Video* v = Global("v");
    std::set<std::pair<int, int>> sizes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each upload checked against its texture while that texture exists.
    size_t nSeen = 0, nUploads = 0;
    int nLastWidth = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        v->UpdateFrame();
        const std::vector<Upload> a = VideoUploads(nSeen);
        nSeen = m_Device.GetTrace().size();
        for (const Upload& u : a)
        {
            Vell::TResourceDesc d;
            m_Device.GetResourceDesc(u.hTexture, d);
            EXPECT_EQ(std::pair(d.width, d.height), std::pair(u.nWidth, u.nHeight)) << u.hTexture;
            sizes.insert({u.nWidth, u.nHeight});
            nLastWidth = u.nWidth;
            ++nUploads;
        }
        if (Vell::GetVideoState(v) == 3 && nLastWidth == 48)
            break;
        std::this_thread::yield();
    }
    EXPECT_EQ(nUploads % 3, 0u);
    EXPECT_EQ(Vell::GetVideoState(v), 3);
    EXPECT_TRUE(sizes.count({64, 36}) && sizes.count({32, 18}) && sizes.count({96, 54}));
    EXPECT_TRUE(sizes.count({16, 9}) && sizes.count({48, 27})) << "the chroma planes follow too";
}

} // namespace
