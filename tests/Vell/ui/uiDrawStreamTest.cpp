// The draw stream's hand-over between the build and the render thread, its records, the
// resource pre-pass with the atlas, and the splash screen.
#include "uiFixture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Vell/ui/uiSimpleImage.h"

using namespace Vell;
using namespace Vell::UIL;
using ui_test::UIFixture;

namespace {

// Occupies the one "IO Task" worker while it lives: reads queued meanwhile stay pending.
class UIBusyReadWorker final : public Tamb::Task
{
public:
    // Comes back only once Run has been entered, so reads queued after construction find the
    // single worker taken. If Run gets the lock first, m_bRunning is already true and the wait
    // ends at once.
    UIBusyReadWorker()
    {
        Tamb::g_IOTaskQueue.Push(this);
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bRunning; });
    }
    // The flag is set under the lock so that Run cannot miss it between testing its predicate and
    // going to sleep. The wait for the task comes last because Run still uses the mutex and the
    // condition variable, which die with this object.
    ~UIBusyReadWorker() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bRelease = true;
        }
        m_Changed.notify_all();
        Tamb::WaitForTask(this);
    }
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_bRunning = true;
        m_Changed.notify_all();
        // Waiting gives up m_Lock, which lets the constructor wake and the destructor set the
        // release flag while the worker stays occupied.
        m_Changed.wait(lock, [this] { return m_bRelease; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bRunning = false, m_bRelease = false;
};

const Tamb::Box kRect(Tamb::Point(10, 20), Tamb::Point(30, 40));

void Rect(uint32_t uColor = 0xFFFFFFFF)
{
    const float uv[4] = {};
    WriteSolidRect(kRect, uColor, 0, uv);
}

using UIStream = UIFixture;
using UIThreads = UIFixture;

} // namespace

TEST_F(UIStream, HandOverBetweenBuildAndRender)
{
    // A build that writes nothing hands over one empty clip.
    Build([] {});
    {
        std::lock_guard<std::mutex> lock(GetStreamLock());
        // Opcode 3 is the clip record, read as such on the next line, so even an empty build
        // leaves one record to hand over.
        ASSERT_EQ(Ops(GetPendingStream()), std::vector<int>{3});
        EXPECT_EQ(GetPendingStream().At<PushClipRectRecord>(0)->clip, EmptyBox());
    }
    // Of two builds before a render only the second is ever drawn.
    Build([] { Rect(0xFF000001); });
    // The second build differs from the first in colour and in count, so a leftover of the first
    // would show in either.
    Build([] { Rect(0xFF000002); Rect(0xFF000002); });
    EXPECT_EQ(GetBuildMark(), 3u);
    RenderUI();
    // The mark jumps from 0 builds drawn to 3: it names the build being shown and does not count
    // the renders.
    EXPECT_EQ(GetRenderMark(), 3u);
    const std::vector<size_t> rects = Find(GetRenderStream(), DrawOp::SolidRect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(GetRenderStream().At<SolidRectRecord>(rects[0])->uColor, 0xFF000002u);
    // Two rects at six vertices each. With the rect of the skipped build it would be 18.
    EXPECT_EQ(GetVertices().size(), 12u);
    // Without a build nothing changes hands; the same stream keeps drawing.
    RenderUI();
    EXPECT_EQ(GetRenderMark(), 3u);
    // Still 12 and not 24, since each render makes the vertex array anew from the stream instead
    // of adding to it.
    EXPECT_EQ(GetVertices().size(), 12u);

    // One renderer registered twice is one entry with the last order.
    ui_test::FnRenderer r([] {});
    const size_t n = GetRendererCount();
    RegisterRenderer(&r, 5);
    RegisterRenderer(&r, -3);
    EXPECT_EQ(GetRendererCount(), n + 1);
    // One call is enough after two registrations, which the count going back to n confirms.
    UnregisterRenderer(&r);
    EXPECT_EQ(GetRendererCount(), n);
}

TEST_F(UIStream, StreamNamingALoadingImageWaits)
{
    Build([] { Rect(); });
    RenderUI();
    const uint32_t uShown = GetRenderMark();
    {
        // The worker must be occupied before the build, because the image's file could otherwise
        // be read before the first check. The end of this scope lets the read go on.
        UIBusyReadWorker busy;
        Build([] { WriteImage("UI/b.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 1, false, false); });
        RenderUI();
        EXPECT_EQ(GetRenderMark(), uShown) << "the old stream keeps drawing while the image reads";
        EXPECT_TRUE(Find(GetRenderStream(), DrawOp::Image).empty());
    }
    // The read finishes on another thread at a time the test can't know, so it renders until the
    // mark moves instead of expecting the image after a fixed number of frames.
    while (GetRenderMark() == uShown)
        RenderUI();
    EXPECT_EQ(Find(GetRenderStream(), DrawOp::Image).size(), 1u);
}

TEST_F(UIStream, RecordSizes)
{
    // One more character adds two bytes of text but four bytes of payload: the sizes go in steps
    // of four, so the record headers that follow stay aligned.
    EXPECT_EQ(GlyphRunPayloadSize(5), 200u);
    EXPECT_EQ(GlyphRunPayloadSize(6), 204u);
    Build([] {
        AppendGlyphRun(GlyphRunPayloadSize(5));
        AppendGlyphRun(GlyphRunPayloadSize(6));
        // The same writer makes two kinds of record: the last argument -1 gives opcode 6 and the 3
        // below gives opcode 7, both with 48 bytes.
        WriteLine(Tamb::Point(0, 0), Tamb::Point(5, 5), 0xFFFFFFFF, 0, -1);
        WriteLine(Tamb::Point(0, 0), Tamb::Point(5, 5), 0xFFFFFFFF, 0, 3);
        WriteBlendMode(2);
    });
    std::lock_guard<std::mutex> lock(GetStreamLock());
    const DrawStream& s = GetPendingStream();
    std::vector<std::pair<int, int>> got;
    for (size_t o = 0; o < s.Size(); o = s.Next(o))
        got.emplace_back(s.HeaderAt(o)->uOp, s.HeaderAt(o)->uSize);
    // Each pair is the opcode and the payload size without the header. No clip record is expected
    // here, since only a build that wrote nothing gets one.
    const std::vector<std::pair<int, int>> want = {{11, 200}, {11, 204}, {6, 48}, {7, 48}, {103, 4}};
    EXPECT_EQ(got, want);
}

TEST_F(UIStream, AtlasSlotsAndPacking)
{
    // The first stream repacks: the atlas is cleared, the white block keeps the origin.
    m_Device.TakeTrace();
    Build([] {
        // Three records name two textures, which separates what is counted per record from what is
        // counted per texture.
        for (int i = 0; i < 2; ++i)
            WriteImage("UI/a.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
        WriteImage("UI/b.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
    });
    RenderUI();
    UIL::ResourceTable& t = *State().pResources;
    EXPECT_TRUE(t.bRebuild);
    int nBlits = 0, nFills = 0;
    // Here rfind with position 0 can match only at the start, so it tests for a prefix.
    for (const std::string& s : m_Device.TakeTrace())
        nBlits += s.rfind("Blit(", 0) == 0, nFills += s.rfind("Fill(", 0) == 0;
    EXPECT_EQ(nFills, 1);
    EXPECT_EQ(nBlits, 2) << "one texture, one slot, one copy";
    ASSERT_EQ(t.aImages.size(), 2u);
    const std::vector<size_t> images = Find(GetRenderStream(), DrawOp::Image);
    ASSERT_EQ(images.size(), 3u);
    const ImageRecord* a0 = GetRenderStream().At<ImageRecord>(images[0]);
    const ImageRecord* a1 = GetRenderStream().At<ImageRecord>(images[1]);
    EXPECT_EQ(uint64_t(a0->uSlot), uint64_t(a1->uSlot));
    EXPECT_TRUE(a0->bInAtlas);
    EXPECT_TRUE(a0->atlas.min.x >= 3 || a0->atlas.min.y >= 3) << "the white block stays free";
    // The width of UI/a.dds, so the rectangle covers the image's own texels without a border.
    EXPECT_EQ(a0->atlas.max.x - a0->atlas.min.x, 64);

    // A later stream with the same images adds nothing and copies nothing.
    Build([] { WriteImage("UI/b.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false); });
    RenderUI();
    EXPECT_FALSE(t.bRebuild);
    // The trace was emptied after the first render, so a copy found here would belong to this
    // frame.
    for (const std::string& s : m_Device.TakeTrace())
        EXPECT_NE(s.rfind("Blit(", 0), 0u) << s;

    // Half the atlas width may go into the atlas, one texel more may not.
    Build([] {
        WriteImage("UI/half.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
        WriteImage("UI/wide.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
    });
    RenderUI();
    const std::vector<size_t> two = Find(GetRenderStream(), DrawOp::Image);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(GetRenderStream().At<ImageRecord>(two[0])->bMayAtlas);
    EXPECT_TRUE(GetRenderStream().At<ImageRecord>(two[0])->bInAtlas);
    EXPECT_FALSE(GetRenderStream().At<ImageRecord>(two[1])->bMayAtlas);
    EXPECT_FALSE(GetRenderStream().At<ImageRecord>(two[1])->bInAtlas);
    // Outside the atlas the rectangle spans the image's own texture, 1028 x 4 texels.
    EXPECT_EQ(GetRenderStream().At<ImageRecord>(two[1])->atlas, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1028, 4)));
}

TEST_F(UIStream, RecordWithoutTextureGetsNoSlot)
{
    Build([] {
        AppendImage(160); // texture id -1
        WriteImage("UI/b.dds", kRect, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
    });
    RenderUI();
    const std::vector<size_t> images = Find(GetRenderStream(), DrawOp::Image);
    ASSERT_EQ(images.size(), 2u);
    // The cast makes the slot signed, so that the mark for no slot reads as -1. The record stays
    // in the stream but adds nothing to the image list, which holds only UI/b.dds below.
    EXPECT_EQ(int64_t(GetRenderStream().At<ImageRecord>(images[0])->uSlot), -1);
    EXPECT_FALSE(GetRenderStream().At<ImageRecord>(images[0])->bInAtlas);
    EXPECT_EQ(State().pResources->aImages.size(), 1u);
}

TEST_F(UIStream, TextsTooWideForTheAtlasKeepTheirTextureOnlyWithTheirStream)
{
    // 2400 x 600: its pieces of 1152 do not fit the 2048 x 1024 atlas together.
    static std::vector<uint8_t> pixels(size_t(2400) * 600 * 4, 0x80);
    // The record keeps the address of this pointer and not the pixels' address, so the pointer has
    // to outlive the build and the render.
    static uint8_t* pPixels = pixels.data();
    const int32_t nBefore = m_Device.GetTable().GetLiveCount();
    // A texture kept after its stream is replaced would add one live object a round, so a hundred
    // rounds go far past the fixed bound below.
    for (int i = 0; i < 100; ++i)
    {
        Build([] {
            GlyphRunRecord* r = GetWriteStream().At<GlyphRunRecord>(AppendGlyphRun(GlyphRunPayloadSize(4)));
            // Ten bytes are four UTF-16 characters and their terminator, the length the payload
            // was sized for.
            std::memcpy(r->szText, u"wide", 10);
            r->ppPixels = &pPixels;
            r->nWidth = 2400;
            r->nHeight = 600;
            r->layout = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(240, 60));
        });
        RenderUI();
        const GlyphRunRecord* r = GetRenderStream().At<GlyphRunRecord>(Find(GetRenderStream(), DrawOp::GlyphRun)[0]);
        ASSERT_NE(r->nTexture, -1);
        ASSERT_NE(r->nTexture, State().hAtlas);
        // No quads are set, because quads stand for pieces in the atlas. Two pieces of 1152 need
        // 2304 texels side by side or 1200 on top of each other, and the atlas has 2048 x 1024.
        EXPECT_TRUE(r->pQuadBegin == nullptr);
        EXPECT_LE(m_Device.GetTable().GetLiveCount(), nBefore + 2) << "hand-over " << i;
    }
    // A text that fits is cut into pieces of 1152 side by side.
    Build([] {
        GlyphRunRecord* r = GetWriteStream().At<GlyphRunRecord>(AppendGlyphRun(GlyphRunPayloadSize(4)));
        std::memcpy(r->szText, u"long", 10);
        r->ppPixels = &pPixels;
        r->nWidth = 3000;
        r->nHeight = 20;
    });
    static std::vector<uint8_t> wide(size_t(3000) * 20 * 4, 0x40);
    // Changed after the build and before the render: the record points at pPixels, so the render
    // reads the new bitmap of 3000 x 20.
    pPixels = wide.data();
    RenderUI();
    const GlyphRunRecord* r = GetRenderStream().At<GlyphRunRecord>(Find(GetRenderStream(), DrawOp::GlyphRun)[0]);
    ASSERT_EQ(r->pQuadEnd - r->pQuadBegin, 3);
    EXPECT_EQ(r->nTexture, State().hAtlas);
    std::vector<int32_t> widths;
    for (const Tamb::Box* q = r->pQuadBegin; q != r->pQuadEnd; ++q)
        widths.push_back(q->max.x - q->min.x);
    EXPECT_EQ(widths, (std::vector<int32_t>{1152, 1152, 696}));
    Build([] {});
    RenderUI();
    // After an empty stream the bound is one lower than in the loop, as no text texture may be
    // left.
    EXPECT_LE(m_Device.GetTable().GetLiveCount(), nBefore + 1);
}

TEST_F(UIStream, SplashScreenFillsTheTargetWithTheImageAspect)
{
    // At the target's width of 1280 the image is 1280 * 1080 / 1920 = 720 high. Centred in 1024
    // rows it starts at (1024 - 720) / 2 = 152 and ends at 872.
    Write("UI/SplashScreen.dds", ui_test::Dds(1920, 1080, true));
    UIL::SimpleImgRenderer r("UI/SplashScreen.dds", 0);
    RegisterRenderer(&r, -1);
    Invalidate();
    BuildDrawStreams();
    // The stream already holds the records, so the renderer can leave the list before the frame is
    // drawn.
    UnregisterRenderer(&r);
    RenderUI();
    const std::vector<size_t> images = Find(GetRenderStream(), DrawOp::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(GetRenderStream().At<ImageRecord>(images[0])->dest,
              Tamb::Box(Tamb::Point(0, 152), Tamb::Point(1280, 872)));
}

TEST_F(UIStream, SplashScreenWithoutItsFileDrawsNothing)
{
    const size_t n = GetRendererCount();
    RenderSplashScreen();
    EXPECT_EQ(GetRendererCount(), n);
    EXPECT_EQ(Ops(GetRenderStream()), std::vector<int>{3});
    EXPECT_TRUE(GetVertices().empty());
}

// The game thread builds while the render thread draws: every stream the render thread shows is
// one whole build, and the newest one is shown in the end.
TEST_F(UIThreads, BuildBesideRender)
{
    std::atomic<int> nBuild{0};
    ui_test::FnRenderer r([&] {
        // Read once for the whole build, so that the count and the colour come from the same
        // number. Build 7 writes 7 % 5 + 1 = 3 rects of colour 0xFF000007.
        const int n = nBuild.load();
        for (int i = 0; i <= n % 5; ++i)
            Rect(0xFF000000u | uint32_t(n));
    });
    RegisterRenderer(&r, 0);
    std::atomic<bool> bDone{false};
    std::thread game([&] {
        for (int i = 1; i <= 300; ++i)
        {
            nBuild.store(i);
            Invalidate();
            BuildDrawStreams();
        }
        bDone.store(true);
    });
    uint32_t uLast = 0;
    // An ASSERT that fails inside this lambda leaves only the lambda, so the loop below still runs
    // to its end and the thread is joined.
    auto Check = [&] {
        RenderUI();
        ASSERT_GE(GetRenderMark(), uLast);
        uLast = GetRenderMark();
        const std::vector<size_t> rects = Find(GetRenderStream(), DrawOp::SolidRect);
        // Until a build with rects has been taken over there is nothing to compare.
        if (rects.empty())
            return;
        const uint32_t c = GetRenderStream().At<SolidRectRecord>(rects[0])->uColor;
        // The colour carries the build's number, which gives the number of rects to expect: a
        // stream mixed from two builds breaks either this or the colour check below.
        ASSERT_EQ(rects.size(), size_t((c & 0xFFFFFF) % 5 + 1));
        for (size_t o : rects)
            ASSERT_EQ(GetRenderStream().At<SolidRectRecord>(o)->uColor, c);
    };
    while (!bDone.load())
        Check();
    game.join();
    // The last build may be handed over after the loop's last render, so one more is needed once
    // the thread has ended.
    Check();
    UnregisterRenderer(&r);
    // Build 300 writes 300 % 5 + 1 = 1 rect, whose colour is checked below.
    EXPECT_EQ(GetRenderMark(), GetBuildMark());
    ASSERT_FALSE(Find(GetRenderStream(), DrawOp::SolidRect).empty());
    EXPECT_EQ(GetRenderStream().At<SolidRectRecord>(Find(GetRenderStream(), DrawOp::SolidRect)[0])->uColor,
              0xFF000000u | 300u);
}
