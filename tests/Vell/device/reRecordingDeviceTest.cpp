// The device interface on the recording device: handles from the shared table, the back buffer,
// render-target bindings and lookups, scripted failures, the trace, and handles and slots out
// of range.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "Vell/device/deviceContract.h"
#include "Vell/device/reRecordingDevice.h"

namespace {

using Vell::RecordingRenderDevice;

class RecordingDevice : public ::testing::Test
{
protected:
    // A fatal failure in SetUp skips the test body, so the tests can rely on an initialised device
    // with a back buffer.
    void SetUp() override { ASSERT_TRUE(d.Init()); }
    // One mip of format 3, with no initial data. The size can serve as a mark to recognise a
    // texture by, as the table growth test does.
    int32_t Texture(int32_t nSize = 8) { return d.CreateTexture2D(nSize, nSize, 1, 1, 3, 0, nullptr); }
    Vell::TResourceDesc Desc(int32_t h)
    {
        Vell::TResourceDesc desc;
        d.GetResourceDesc(h, desc);
        return desc;
    }

    RecordingRenderDevice d;
};

TEST_F(RecordingDevice, DestroyedHandleIsHandedOutFirstMostRecentFirst)
{
    const int32_t a = Texture(), b = Texture(), c = Texture();
    d.DestroyResource(a);
    d.DestroyResource(c);
    // Freed entries form a stack: c was destroyed last and comes back first, then a. With both
    // used up, the next handle is the one after c, the highest so far.
    EXPECT_EQ(Texture(), c);
    EXPECT_EQ(Texture(), a);
    EXPECT_EQ(Texture(), c + 1);
    EXPECT_EQ(d.GetResourceKind(b), Vell::rkTexture2D);
}

TEST_F(RecordingDevice, SixtyFifthLiveResourceGrowsTheTableAndKeepsEarlierHandles)
{
    // The back buffer made by Init already holds one entry, so 63 textures fill the table to 64.
    std::vector<int32_t> aHandles{d.GetBackbuffer()};
    while (aHandles.size() < 64)
        aHandles.push_back(Texture(int32_t(aHandles.size())));
    // A full table has no free entry to chain, which GetFirstFree reports as -1. The next creation
    // must grow it, doubling 64 to 128, and gets the first new index, 64.
    EXPECT_EQ(d.GetTable().GetSize(), 64);
    EXPECT_EQ(d.GetTable().GetFirstFree(), -1);
    const int32_t h65 = d.CreateVertexBuffer(32, 0);
    EXPECT_EQ(h65, 64);
    EXPECT_EQ(d.GetTable().GetSize(), 128);
    // Texture i was made with width i, so a record mixed up or lost in the growth would show.
    // Index 0 is left out because it is the back buffer, a render target.
    for (size_t i = 1; i < aHandles.size(); ++i)
    {
        const Vell::TResourceDesc desc = Desc(aHandles[i]);
        ASSERT_EQ(desc.kind, Vell::rkTexture2D);
        ASSERT_EQ(desc.width, int32_t(i));
    }
    EXPECT_EQ(d.FindRenderTarget("display"), aHandles[0]);
}

TEST_F(RecordingDevice, DestroyingTheBackbufferMinusOneOrAFreeHandleChangesNothing)
{
    const int32_t hFree = Texture();
    d.DestroyResource(hFree);
    const int32_t nLive = d.GetTable().GetLiveCount();
    // The freed handle is tried twice on purpose: chaining an entry a second time would make the
    // free list point to itself, and two later creations would share one handle.
    for (int32_t h : {d.GetBackbuffer(), -1, hFree, hFree})
    {
        d.DestroyResource(h);
        EXPECT_EQ(d.GetTable().GetLiveCount(), nLive);
        EXPECT_EQ(d.GetTable().GetFirstFree(), hFree);
    }
    EXPECT_EQ(d.GetResourceKind(d.GetBackbuffer()), Vell::rkRenderTarget);
}

TEST_F(RecordingDevice, BackbufferIsTheDisplayTargetFoundWithoutRegardToCase)
{
    const int32_t hBack = d.GetBackbuffer();
    ASSERT_GE(hBack, 0);
    EXPECT_EQ(d.FindRenderTarget("DISPLAY"), hBack);
    EXPECT_EQ(d.FindRenderTarget("Display"), hBack);
    // The whole name has to match; a longer name that starts with it does not.
    EXPECT_EQ(d.FindRenderTarget("displays"), -1);
    EXPECT_EQ(d.FindRenderTarget(nullptr), -1);
    Vell::TRenderTargetDesc desc;
    d.GetRenderTargetDesc(hBack, desc);
    EXPECT_EQ(desc.width, 1024);
    EXPECT_EQ(desc.height, 720);
    EXPECT_EQ(desc.format, 3);
    EXPECT_EQ(desc.flags, Vell::rtfReadable);
    int32_t w = 0, h = 0;
    d.GetBackbufferSize(w, h);
    EXPECT_EQ(Tamb::Point(w, h), Tamb::Point(1024, 720));
    EXPECT_FALSE(d.Init()); // once only
}

TEST_F(RecordingDevice, RenderTargetSlotsAndTheDepthTarget)
{
    Vell::TRenderTargetDesc desc;
    desc.name = StrID("depth");
    desc.width = 64;
    desc.height = 32;
    desc.flags = Vell::rtfDepthStencil;
    desc.format = 27;
    const int32_t hDepth = d.CreateRenderTarget(desc);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.SetRenderTarget(0, d.GetBackbuffer(), -1, 0);
    // A negative slot means the depth target, so -5 answers the same as -1. Colour slots that are
    // unbound or past the last one both answer -1.
    EXPECT_EQ(d.GetRenderTarget(-1), hDepth);
    EXPECT_EQ(d.GetRenderTarget(-5), hDepth);
    EXPECT_EQ(d.GetRenderTarget(0), d.GetBackbuffer());
    EXPECT_EQ(d.GetRenderTarget(2), -1);
    EXPECT_EQ(d.GetRenderTarget(3), -1);
    // Colour target 0 resets the viewport to the whole target.
    Tamb::Box box;
    d.GetViewport(box);
    // The box comes from the back buffer's 1024 x 720, not from the 64 x 32 depth target bound
    // before it.
    EXPECT_EQ(box, Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1024, 720)));

    EXPECT_EQ(d.GetRenderTargetFormat(hDepth), 27);
    // A live handle of another kind is no render target, so it has no target format.
    EXPECT_EQ(d.GetRenderTargetFormat(Texture()), -1);
    d.SetRenderTargetName(hDepth, StrID("SceneDepth"));
    EXPECT_EQ(d.FindRenderTarget("scenedepth"), hDepth);
}

TEST_F(RecordingDevice, MipsZeroIsTheFullChain)
{
    struct Case
    {
        int32_t w, h, nMips, nLevels;
    };
    // The count is resolved at creation, and the description reports the result, not the request:
    // 12 mips for 256 x 100 become 9, while 4 stay 4.
    for (const Case& c : {Case{1000, 600, 0, 10}, Case{256, 100, 0, 9}, Case{256, 100, 12, 9}, Case{256, 100, 4, 4},
                          Case{1, 1, 0, 1}})
    {
        const int32_t h = d.CreateTexture2D(c.w, c.h, 1, c.nMips, 0, 0, nullptr);
        EXPECT_EQ(Desc(h).mips, c.nLevels) << c.w << " x " << c.h << " mips " << c.nMips;
    }
    // More than one layer changes the kind to an array, and depth then holds the layer count.
    const Vell::TResourceDesc array = Desc(d.CreateTexture2D(16, 16, 4, 1, 3, 0, nullptr));
    EXPECT_EQ(array.kind, Vell::rkTexture2DArray);
    EXPECT_EQ(array.depth, 4);
    const Vell::TResourceDesc cube = Desc(d.CreateTextureCube(32, 0, 3, 0, nullptr));
    EXPECT_EQ(cube.kind, Vell::rkTextureCube);
    // 32, 16, 8, 4, 2, 1: six levels. The six faces are not counted in depth, which stays 1.
    EXPECT_EQ(cube.mips, 6);
    EXPECT_EQ(cube.depth, 1);
}

TEST_F(RecordingDevice, FailedCreationsAndTheResourceFailureFlag)
{
    struct Case
    {
        const char* szWhat;
        std::function<int32_t()> create;
        bool bFlags;
    };
    // Failed cubes and constant buffers return -1 like the others but leave the failure flag
    // alone, so code that polls only the flag does not notice them.
    const std::vector<Case> cases = {
        {"texture", [&] { return Texture(); }, true},
        {"3D texture", [&] { return d.CreateTexture3D(4, 4, 4, 1, 3, 0, nullptr); }, true},
        {"vertex buffer", [&] { return d.CreateVertexBuffer(64, 0); }, true},
        {"index buffer", [&] { return d.CreateIndexBuffer(64, 0); }, true},
        {"render target", [&] { return d.CreateRenderTarget(Vell::TRenderTargetDesc{StrID("t"), 8, 8}); }, true},
        {"cube", [&] { return d.CreateTextureCube(8, 1, 3, 0, nullptr); }, false},
        {"constant buffer", [&] { return d.CreateConstantBuffer(64, 1); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.szWhat);
        d.ClearResourceFailureFlag();
        // The limit counts creations from this call on: the first one succeeds and the second
        // fails. -1 lifts it again, which the creations after the loop depend on.
        d.SetCreationLimit(1);
        EXPECT_GE(c.create(), 0);
        EXPECT_FALSE(d.GetResourceFailureFlag());
        EXPECT_EQ(c.create(), -1);
        EXPECT_EQ(d.GetResourceFailureFlag(), c.bFlags);
        d.SetCreationLimit(-1);
    }
    // A limit on render targets alone: other creations go on, the next target fails.
    d.ClearResourceFailureFlag();
    // Targets made in the loop above do not count against this limit; two more still succeed. The
    // texture in between does not use it up either.
    d.SetRenderTargetLimit(2);
    const Vell::TRenderTargetDesc target{StrID("t"), 8, 8};
    EXPECT_GE(d.CreateRenderTarget(target), 0);
    EXPECT_GE(Texture(), 0);
    EXPECT_GE(d.CreateRenderTarget(target), 0);
    EXPECT_FALSE(d.GetResourceFailureFlag());
    EXPECT_EQ(d.CreateRenderTarget(target), -1);
    EXPECT_TRUE(d.GetResourceFailureFlag());
    EXPECT_GE(Texture(), 0);
    d.SetRenderTargetLimit(-1);
    EXPECT_GE(d.CreateRenderTarget(target), 0);
    // Arguments no device takes fail the same way.
    d.ClearResourceFailureFlag();
    EXPECT_EQ(d.CreateTexture2D(0, 8, 1, 1, 3, 0, nullptr), -1);
    EXPECT_TRUE(d.GetResourceFailureFlag());
    // Format 13 has no row in the format table, so no device type accepts it.
    EXPECT_EQ(d.CreateTexture2D(8, 8, 1, 1, 13, 0, nullptr), -1);
    EXPECT_EQ(d.CreateTexture2D(8, 8, 1, 1, 14, 0, nullptr), -1); // Direct3D 11 only
    EXPECT_EQ(d.CreateVertexFormat(11, nullptr), -1);
}

TEST(RecordingDeviceType, DeviceTypeDecidesShaderModelAndFormats)
{
    struct Case
    {
        int32_t nType, nShaderModel;
        bool bRGBA8, bB5G6R5;
    };
    // Type 0 takes the formats of Direct3D 11 and type 1 those of OpenGL: format 14 is supported
    // on the first alone and format 4 on the second alone.
    for (const Case& c : {Case{0, 500, true, false}, Case{1, 450, false, true}})
    {
        RecordingRenderDevice d(c.nType);
        ASSERT_TRUE(d.Init());
        EXPECT_EQ(d.GetDeviceType(), c.nType);
        EXPECT_EQ(d.GetShaderModel(), c.nShaderModel);
        EXPECT_EQ(d.IsFormatSupported(14, 0), c.bRGBA8);
        EXPECT_EQ(d.IsFormatSupported(4, 0), c.bB5G6R5);
        EXPECT_TRUE(d.IsFormatSupported(27, Vell::fuDepthStencil));
        // Support depends on the use asked for: 27 is accepted for depth but not as a colour
        // target, and the block-compressed format 0 cannot be rendered to. Format 33 has a table
        // row but is refused even with no use given.
        EXPECT_FALSE(d.IsFormatSupported(27, Vell::fuRenderTarget));
        EXPECT_FALSE(d.IsFormatSupported(0, Vell::fuRenderTarget));
        EXPECT_FALSE(d.IsFormatSupported(33, 0));
        EXPECT_EQ(d.GetDefaultDepthFormat(), 27);
        EXPECT_EQ(d.GetDefaultHdrFormat(), 15);
        EXPECT_TRUE(d.ReservedC());
        EXPECT_EQ(d.ReservedM(), 2);
        EXPECT_EQ(d.ReservedK(), nullptr);
    }
    RecordingRenderDevice failing;
    failing.SetInitResult(false);
    EXPECT_FALSE(failing.Init());
    // A failed Init leaves no back buffer, so its handle is -1.
    EXPECT_EQ(failing.GetBackbuffer(), -1);
}

TEST_F(RecordingDevice, TraceHoldsEveryCallWithItsArguments)
{
    // Init has already recorded calls; taking the trace empties it, so the list below starts at
    // SetDepthBias.
    d.TakeTrace();
    const Tamb::Box box(Tamb::Point(1, 2), Tamb::Point(30, 40));
    const float color[4] = {1, 0.5f, 0, 1};
    d.SetDepthBias(Vell::fKeep, 1.5f);
    d.SetBlendState(-1, 1, Vell::bfSrcAlpha, Vell::bfInvSrcAlpha, -1, 0);
    d.SetScissor(1, &box);
    d.SetBlendFactor(color);
    d.ClearColor(-1, 0xFF102030);
    const int32_t h = d.CreateTexture2D(4, 4, 1, 0, 3, Vell::tfDynamic, "dbg");
    d.DrawIndexed(Vell::primTriangleList, 36, 0, 0, 1, true);
    // Arguments are written by value: the keep float as a word, pointed-to boxes and colours by
    // their contents, enums as numbers, flags and colours packed in an integer as hex. A creation
    // also records the handle it returned.
    const std::vector<std::string> expected = {
        "SetDepthBias(keep, 1.5)",
        "SetBlendState(-1, 1, 6, 7, -1, 0)",
        "SetScissor(1, (1 2 30 40))",
        "SetBlendFactor((1 0.5 0 1))",
        "ClearColor(-1, 0xFF102030)",
        "CreateTexture2D(4, 4, 1, 0, 3, 0x1, \"dbg\") = " + std::to_string(h),
        "DrawIndexed(0, 36, 0, 0, 1, true)",
    };
    EXPECT_EQ(d.TakeTrace(), expected);
    EXPECT_TRUE(d.GetTrace().empty());
}

TEST_F(RecordingDevice, BuffersKeepTheirBytes)
{
    const int32_t h = d.CreateVertexBuffer(8, Vell::bufDynamic);
    const uint8_t a[4] = {1, 2, 3, 4};
    d.WriteBuffer(h, 2, 4, Vell::mfWrite, a);
    void* p = nullptr;
    d.MapBuffer(h, 6, 2, Vell::mfWrite | Vell::mfNoOverwrite, p);
    ASSERT_NE(p, nullptr);
    // The mapped pointer starts at offset 6, so index 1 is byte 7 of the buffer. Byte 6 is not
    // written and keeps its 0.
    static_cast<uint8_t*>(p)[1] = 9;
    d.UnmapBuffer(h);
    EXPECT_EQ(*d.GetBufferBytes(h), (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 0, 9}));
    // Size 0 writes to the end; a range past the end maps nothing and writes only what fits.
    const uint8_t b[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // From offset 5 to the end of 8 bytes leaves 3 bytes, so three of the eight sevens are
    // written.
    d.WriteBuffer(h, 5, 0, Vell::mfWrite, b);
    EXPECT_EQ(*d.GetBufferBytes(h), (std::vector<uint8_t>{0, 0, 1, 2, 3, 7, 7, 7}));
    // 4 + 5 = 9 is one byte past the end. p still holds the earlier mapping, so the null below
    // shows that a refused call overwrites it.
    d.MapBuffer(h, 4, 5, Vell::mfRead, p);
    EXPECT_EQ(p, nullptr);
    // Offset 8 is the end itself: nothing fits, and the buffer does not grow.
    d.WriteBuffer(h, 8, 4, Vell::mfWrite, b);
    EXPECT_EQ(d.GetBufferBytes(h)->size(), 8u);

    const int32_t hConstants = d.CreateConstantBuffer(4, 3);
    // Eight bytes are offered to a 4-byte buffer; the upload is cut to its size.
    d.UploadConstantBuffer(hConstants, 8, b);
    EXPECT_EQ(*d.GetBufferBytes(hConstants), (std::vector<uint8_t>{7, 7, 7, 7}));
    EXPECT_EQ(d.GetBufferBytes(Texture()), nullptr);
}

TEST_F(RecordingDevice, PresentAfterAWindowResizeShowsNothing)
{
    d.Present(false);
    EXPECT_EQ(d.GetPresentCount(), 1);
    d.ResizeWindow(800, 600);
    // This call spends itself on taking over the new window size and is not counted as shown. The
    // following Present finds the sizes equal and counts.
    d.Present(false);
    EXPECT_EQ(d.GetPresentCount(), 1);
    int32_t w = 0, h = 0;
    d.GetBackbufferSize(w, h);
    EXPECT_EQ(Tamb::Point(w, h), Tamb::Point(800, 600));
    d.Present(true);
    EXPECT_EQ(d.GetPresentCount(), 2);
    // False means that the size already matched and nothing changed.
    EXPECT_FALSE(d.UpdateBackbufferSize());
}

TEST_F(RecordingDevice, SettersThatAnswerOrKeep)
{
    // The setter returns the previous bias, which starts at 0, so a caller can put it back later.
    EXPECT_EQ(d.SetMipLodBias(-0.5f), 0.0f);
    EXPECT_EQ(d.SetMipLodBias(0.25f), -0.5f);
    d.SetDepthRange(0.2f, 0.8f);
    float fMin = 0, fMax = 0;
    d.GetDepthRange(fMin, fMax);
    EXPECT_EQ(fMin, 0.2f);
    EXPECT_EQ(fMax, 0.8f);
    d.SetDepthRange(Vell::fKeep, Vell::fKeep); // gives 0 and 1
    d.GetDepthRange(fMin, fMax);
    EXPECT_EQ(fMin, 0.0f);
    EXPECT_EQ(fMax, 1.0f);
    d.SetWireframeEnabled(true);
    EXPECT_TRUE(d.IsWireframeEnabled());
    d.SetVSync(true);
    EXPECT_TRUE(d.GetVSync());
}

// Handles outside the table, freed entries and slots past their arrays.
TEST_F(RecordingDevice, HandlesAndSlotsOutOfRange)
{
    const device_contract::Resources r = device_contract::MakeResources(d);
    const int32_t nLive = d.GetTable().GetLiveCount();
    // Negative, one past the last entry, freed and extreme values must all act like -1. The size
    // is read when the list is built, after the resources exist.
    for (int32_t hBad : {-2, d.GetTable().GetSize(), r.hFreed, INT32_MAX, INT32_MIN})
    {
        // Valid handles are bound first in each round, so the -1 answers below prove that a bad
        // handle clears the slot instead of leaving the old binding in place.
        d.SetShaderResources(3, r.hTexture, Vell::ssPixel);
        d.SetVertexBuffers(1, r.hVertexBuffer, 0, 16);
        d.SetIndexBuffer(r.hIndexBuffer, 1);
        d.SetConstantBuffers(2, r.hConstantBuffer, Vell::ssVertex);
        d.SetUAVs(1, r.hTexture, 0);
        d.SetShaderResources(3, hBad, Vell::ssPixel);
        d.SetVertexBuffers(1, hBad, 0, 16);
        d.SetIndexBuffer(hBad, 1);
        d.SetConstantBuffers(2, hBad, Vell::ssVertex);
        d.SetUAVs(1, hBad, 0);
        EXPECT_EQ(d.GetBoundTexture(3), -1);
        EXPECT_EQ(d.GetBoundVertexBuffer(1), -1);
        EXPECT_EQ(d.GetBoundIndexBuffer(), -1);
        EXPECT_EQ(d.GetBoundConstantBuffer(2), -1);
        EXPECT_EQ(d.GetBoundUAV(1), -1);
        device_contract::ExpectBadHandleIsNone(d, r, hBad);
        EXPECT_EQ(d.GetTable().GetLiveCount(), nLive);
    }
    // The free chain still starts at the freed entry, so none of the bad handles changed it.
    EXPECT_EQ(d.GetTable().GetFirstFree(), r.hFreed);

    for (int32_t nSlot : {16, 17, -2, INT32_MAX, INT32_MIN})
    {
        // All slots are filled again for each bad number, so a write that wrapped or was clamped
        // into the array would show up as a changed binding.
        for (int32_t i = 0; i < Vell::nTextureSlots; ++i)
            d.SetShaderResources(i, r.hTexture, Vell::ssPixel);
        d.SetVertexBuffers(0, r.hVertexBuffer, 0, 16);
        // Slot 0 is bound and slot 1 empty, so both a stray bind and a stray clear can be seen.
        d.SetVertexBuffers(1, -1, 0, 16);
        device_contract::ExpectBadSlotIsIgnored(d, r, nSlot);
        for (int32_t i = 0; i < Vell::nTextureSlots; ++i)
            ASSERT_EQ(d.GetBoundTexture(i), r.hTexture);
        EXPECT_EQ(d.GetBoundVertexBuffer(0), r.hVertexBuffer);
        EXPECT_EQ(d.GetBoundVertexBuffer(1), -1);
    }
}

TEST_F(RecordingDevice, DestroyUnbindsFromTextureSlots)
{
    const int32_t h = Texture();
    // The first and last texture slots are used, so an unbinding loop that stops early is caught.
    // The unbinding matters because a freed handle is handed out again: a slot that kept it would
    // point to the next resource created.
    d.SetShaderResources(0, h, Vell::ssPixel);
    d.SetShaderResources(15, h, Vell::ssPixel);
    d.DestroyResource(h);
    EXPECT_EQ(d.GetBoundTexture(0), -1);
    EXPECT_EQ(d.GetBoundTexture(15), -1);
    // A buffer bound where a texture belongs is no texture.
    d.SetShaderResources(1, d.CreateVertexBuffer(16, 0), Vell::ssPixel);
    EXPECT_EQ(d.GetBoundTexture(1), -1);
}

} // namespace
