// 10,000 image records in 100 groups, each group under a rect interpolation (a panel sliding and
// growing), a rotation about the group's centre and a colour multiply, all running (their values
// are recomputed every frame), executed by RenderUI on a recording device; beside Dear ImGui's
// ImDrawList drawing the same 10,000 textured quads, each moved through the same rectangle
// mapping, turned about the same centre and tinted in the benchmark, then handed to the same
// recording device as a back end would (its vertices and indices written into device buffers,
// one indexed draw per command, with its clip and texture). The first row is the whole frame
// (vertex pass, upload, draw pass) on both sides; the second leaves out the draw pass on both.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/common/benchCommon.h"
#include "Tamb/base/tbTime.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiModifiers.h"
#include "Vell/ui/uiRenderer.h"
#include "imgui.h"
#include "imgui_internal.h"

namespace {

// Quads are numbered group by group: quad k of group g is g * nPerGroup + k on both sides. The
// peer makes four vertices a quad, 40,000 here; with a 16-bit ImDrawIdx one vertex range reaches
// 65,536, so past 16,384 quads the peer would need more than a new constant.
constexpr int32_t nGroups = 100, nPerGroup = 100;

// Top-left corner and size in pixels, before the group's rect mapping and rotation.
struct Quad
{
    int x, y, w, h;
};

// Fills a texture entry by hand: size, name, flags and a device texture. It dereferences both
// g_pTextureManager and g_pRenderDevice, so main has to set these first.
int32_t FakeTexture(const char* szName, int32_t w, int32_t h)
{
    Vell::TextureManager& tm = *Vell::g_pTextureManager;
    // The header takes the height before the width, the reverse of CreateTexture2D below.
    Vell::TextureHeader header{h, w, 1, 3, 128, 0};
    tm.GetTable().GetHeaders().Add(szName, &header);
    const Vell::TextureId id = tm.RegisterTexture(szName, 0);
    Vell::TextureEntry& e = tm.GetTable().GetTextureInfo(id);
    e.uWidth = uint16_t(w), e.uHeight = uint16_t(h);
    e.fileName = StrID(szName);
    e.uFlags = Vell::tefResolved;
    e.uMode = Vell::tlmDirect;
    e.hDevice = Vell::g_pRenderDevice->CreateTexture2D(w, h, 1, 1, 3, 0, szName);
    return id;
}

// Where a group's interpolations stand at time t (ms): linear over 2000 ms, looping.
struct GroupState
{
    double sx, sy, kx, ky, kw, kh, sw, sh; // rect mapping: start (x, y, w, h) to current
    double cx, cy, angle;                  // rotation centre (pixels) and radians
    double r, g, b, a;                     // colour factors
};

// Group i runs 13 ms behind group i - 1. For i = 2 at t = 526, f is 500 / 2000 = 0.25: the rect
// has gone from (140, 20) to (150, 25), measures 112.5 x 106.25 and is turned 22.5 degrees. The
// start rect and the centre don't depend on t.
GroupState StateAt(int32_t i, int32_t t)
{
    // The remainder of a negative number is negative in C++, so 2000 is added and the remainder
    // taken again. For i = 99 at t = 0, -1287 becomes 713 and f is 0.3565, within [0, 1) as for a
    // loop already under way.
    const double f = double(((t - i * 13) % 2000 + 2000) % 2000) / 2000.0;
    // Ten groups to a row, 60 pixels apart; i / 10 is an integer division. Group 57 starts at
    // (440, 320). The rects are 100 wide, so neighbours overlap.
    const double x = 60.0 * (i % 10) + 20, y = 60.0 * (i / 10) + 20;
    GroupState s{};
    s.sx = x, s.sy = y, s.sw = 100, s.sh = 100;
    s.kx = x + 40 * f, s.ky = y + 20 * f, s.kw = 100 + 50 * f, s.kh = 100 + 25 * f;
    s.cx = x + 50, s.cy = y + 50;
    // 21600 units make a full turn, so 5400 is a quarter turn, the end value the writer below
    // gives its rotation.
    s.angle = (5400.0 * f) * 2.0 * 3.14159265358979323846 / 21600.0;
    s.r = 1.0, s.g = 1.0 - 0.5 * f, s.b = 0.5 + 0.5 * f, s.a = 1.0 - 0.25 * f;
    return s;
}

} // namespace

int main()
{
    using namespace Vell::UIL;
    // A fixed seed, and plain remainders in place of library distributions, give the same quads on
    // each run and with each standard library.
    std::mt19937 rng(87);
    std::vector<Quad> quads;
    for (int32_t i = 0; i < nGroups * nPerGroup; ++i)
    {
        const int g = i / nPerGroup;
        // A braced list is evaluated left to right, so the draws go to x, y, w and h in that
        // order. Offsets are 0 to 89 and sizes 4 to 15, so a quad can reach 104, four pixels
        // outside its group's start rect.
        quads.push_back({60 * (g % 10) + 20 + int(rng() % 90), 60 * (g / 10) + 20 + int(rng() % 90), 4 + int(rng() % 12),
                         4 + int(rng() % 12)});
    }
    Vell::RecordingRenderDevice device(Vell::rdtOpenGL, 1280, 720);
    Vell::MarkRenderThread();
    device.Init();
    device.UpdateBackbufferSize();
    Vell::g_pRenderDevice = &device;
    Vell::g_pTextureManager = new Vell::TextureManager(false);
    FakeTexture("UI/icon.dds", 32, 32);
    InitRenderer();
    struct Writer final : Vell::IUILRenderer
    {
        // Borrowed, not owned; it must be set before Render runs, which doesn't check it.
        const std::vector<Quad>* p;
        void Render() override
        {
            for (int32_t g = 0; g < nGroups; ++g)
            {
                // Time 0 will do: only sx, sy, cx and cy are read here, and they are the same at
                // any time.
                const GroupState s0 = StateAt(g, 0);
                UILInterpolation rect = MakeInterpolation();
                rect.nType = intRect;
                // Values carry 8 fraction bits, so 20 pixels is stored as 5120. The end rect is
                // StateAt's at f = 1: 40 right, 20 down, 150 x 125.
                const int32_t a[4] = {int32_t(s0.sx) << 8, int32_t(s0.sy) << 8, 100 << 8, 100 << 8};
                const int32_t b[4] = {int32_t(s0.sx + 40) << 8, int32_t(s0.sy + 20) << 8, 150 << 8, 125 << 8};
                std::memcpy(rect.anStart, a, sizeof(a)), std::memcpy(rect.anEnd, b, sizeof(b));
                // The 13 ms stagger and the 2000 ms period repeat StateAt's; change them in both
                // places, or the two sides animate differently.
                rect.nStartTime = g * 13, rect.nDuration = 2000, rect.nFlags = intfLooping;
                PushInterpolation(rect);
                // Copied from the rect, so that start time, duration and looping stay the same;
                // the colour below does likewise.
                UILInterpolation rot = rect;
                rot.nType = intRotate;
                // Centre x, centre y, angle. The centre is the same at both ends, so only the
                // angle moves.
                const int32_t c[4] = {int32_t(s0.cx) << 8, int32_t(s0.cy) << 8, 0, 0};
                const int32_t d[4] = {int32_t(s0.cx) << 8, int32_t(s0.cy) << 8, 5400 << 8, 0};
                std::memcpy(rot.anStart, c, sizeof(c)), std::memcpy(rot.anEnd, d, sizeof(d));
                PushInterpolation(rot);
                UILInterpolation col = rect;
                col.nType = intColor;
                // Red, green, blue, alpha: 128 and 191 of 255 stand for StateAt's 0.5 and 0.75.
                const int32_t e[4] = {255 << 8, 255 << 8, 128 << 8, 255 << 8};
                const int32_t f[4] = {255 << 8, 128 << 8, 255 << 8, 191 << 8};
                std::memcpy(col.anStart, e, sizeof(e)), std::memcpy(col.anEnd, f, sizeof(f));
                const int32_t nTop = PushInterpolation(col);
                for (int32_t k = 0; k < nPerGroup; ++k)
                {
                    const Quad& q = (*p)[size_t(g * nPerGroup + k)];
                    WriteImage("UI/icon.dds", Tamb::Box(Tamb::Point(q.x, q.y), Tamb::Point(q.x + q.w, q.y + q.h)),
                               EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false);
                }
                ModifiersSetTop(nTop);
                ModifiersSetTop(-1);
            }
        }
    } writer;
    writer.p = &quads;
    RegisterRenderer(&writer, 0);
    Invalidate();
    BuildDrawStreams();
    UnregisterRenderer(&writer);
    RenderUI();
    device.TakeTrace();

    // Textured quads need no font atlas.
    ImGui::CreateContext();
    ImDrawListSharedData shared;
    ImDrawList list(&shared);
    size_t nImGuiVertices = 0;
    auto BuildImGui = [&] {
        // One clock reading serves the whole list, so all groups show the same moment, and the
        // next frame a later one.
        const int32_t t = int32_t(Tamb::GetPreciseTicks(1000));
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        for (int32_t g = 0; g < nGroups; ++g)
        {
            const GroupState s = StateAt(g, t);
            const double kx = s.kw / s.sw, ky = s.kh / s.sh;
            // The centre goes through the rect mapping too. Group 0 at f = 0.5 has scales 1.25 and
            // 1.125, so (70, 70) becomes (40 + 62.5, 30 + 56.25) = (102.5, 86.25). The local kx
            // and ky are scales, while s.kx and s.ky are positions.
            const double cx = s.kx + (s.cx - s.sx) * kx, cy = s.ky + (s.cy - s.sy) * ky;
            const float co = float(std::cos(s.angle)), si = float(std::sin(s.angle));
            const ImU32 colour = IM_COL32(int(255 * s.r), int(255 * s.g), int(255 * s.b), int(255 * s.a));
            for (int32_t k = 0; k < nPerGroup; ++k)
            {
                const Quad& q = quads[size_t(g * nPerGroup + k)];
                const float x1 = float(s.kx + (q.x - s.sx) * kx), x2 = float(s.kx + (q.x + q.w - s.sx) * kx);
                const float y1 = float(s.ky + (q.y - s.sy) * ky), y2 = float(s.ky + (q.y + q.h - s.sy) * ky);
                // Turns a point that is already mapped, so the uneven scale can't skew the quad.
                // With y pointing down, a positive angle turns clockwise.
                auto R = [&](float x, float y) {
                    const float dx = x - float(cx), dy = y - float(cy);
                    return ImVec2(co * dx - si * dy + float(cx), co * dy + si * dx + float(cy));
                };
                list.AddImageQuad(ImTextureID(intptr_t(1)), R(x1, y1), R(x2, y1), R(x2, y2), R(x1, y2), ImVec2(0, 0),
                                  ImVec2(1, 0), ImVec2(1, 1), ImVec2(0, 1), colour);
            }
        }
        list.PopClipRect();
        nImGuiVertices = size_t(list.VtxBuffer.Size);
    };
    // The peer's back end on the same device: its arrays into growable dynamic buffers.
    int32_t hPeerVertices = -1, hPeerIndices = -1;
    uint32_t uPeerVertexBytes = 0, uPeerIndexBytes = 0;
    auto UploadImGui = [&] {
        const uint32_t uV = uint32_t(list.VtxBuffer.Size) * uint32_t(sizeof(ImDrawVert));
        const uint32_t uI = uint32_t(list.IdxBuffer.Size) * uint32_t(sizeof(ImDrawIdx));
        // Grows only. The quad count is fixed, so the first frame creates both buffers and later
        // ones just rewrite them.
        if (uV > uPeerVertexBytes)
        {
            if (hPeerVertices != -1)
                device.DestroyResource(hPeerVertices);
            hPeerVertices = device.CreateVertexBuffer(uV, Vell::bufDynamic);
            uPeerVertexBytes = uV;
        }
        if (uI > uPeerIndexBytes)
        {
            if (hPeerIndices != -1)
                device.DestroyResource(hPeerIndices);
            hPeerIndices = device.CreateIndexBuffer(uI, Vell::bufDynamic);
            uPeerIndexBytes = uI;
        }
        device.WriteBuffer(hPeerVertices, 0, uV, Vell::mfWrite | Vell::mfDiscard, list.VtxBuffer.Data);
        device.WriteBuffer(hPeerIndices, 0, uI, Vell::mfWrite | Vell::mfDiscard, list.IdxBuffer.Data);
    };
    const int32_t hIcon = device.CreateTexture2D(32, 32, 1, 1, 3, 0, "peer icon");
    auto DrawImGui = [&] {
        device.SetBlendState(-1, -1, -1, Vell::bfInvSrcAlpha, -1, Vell::bchColorAndAlpha);
        device.SetVertexBuffers(0, hPeerVertices, 0, uint32_t(sizeof(ImDrawVert)));
        // The format argument follows ImGui's index width: 1 for two bytes, 2 for four.
        device.SetIndexBuffer(hPeerIndices, sizeof(ImDrawIdx) == 2 ? 1 : 2);
        for (const ImDrawCmd& cmd : list.CmdBuffer)
        {
            if (cmd.ElemCount == 0)
                continue;
            // ClipRect holds two corners, not a corner and a size.
            const Tamb::Box clip(Tamb::Point(int32_t(cmd.ClipRect.x), int32_t(cmd.ClipRect.y)),
                                 Tamb::Point(int32_t(cmd.ClipRect.z), int32_t(cmd.ClipRect.w)));
            device.SetScissor(1, &clip);
            device.SetShaderResources(0, hIcon, 1);
            device.DrawIndexed(Vell::primTriangleList, int32_t(cmd.ElemCount), int32_t(cmd.IdxOffset),
                               int32_t(cmd.VtxOffset), 1, false);
        }
        // The sides take turns on one device, so the peer unbinds its buffers before the engine's
        // next frame.
        device.SetVertexBuffers(0, -1, 0, 0);
        device.SetIndexBuffer(-1, 1);
    };
    double fEngine = 0, fImGui = 0;
    Bench::BestInTurn(
        20, &Bench::ThreadCpu, [&] { RenderUI(); },
        [&] {
            // The order matters: the upload sizes the buffers from the built list, and the draw
            // binds handles that are -1 until the first upload.
            BuildImGui();
            UploadImGui();
            DrawImGui();
        },
        fEngine, fImGui, [&] { device.TakeTrace(); }, [&] { device.TakeTrace(); });
    // The same frame without the draw pass (the walk that issues the draw calls): the vertices
    // built and copied into the device's buffers.
    double fVertexPass = 0, fImGui2 = 0;
    Bench::BestInTurn(
        20, &Bench::ThreadCpu, [&] { ExecuteVertexPass(); },
        [&] {
            BuildImGui();
            UploadImGui();
        },
        fVertexPass, fImGui2, [&] { device.TakeTrace(); }, [&] { device.TakeTrace(); });
    // The vertex counts below aren't alike: ImDrawList shares four vertices a quad through six
    // indices, while the engine writes six without indices.
    Bench::Header("UI: 10,000 images under nested rect, rotation and colour interpolations", "thread CPU");
    Bench::Row("vertex pass per frame",
               Bench::Timing{fEngine, std::to_string(GetVertices().size()) + " vertices (recording device)", ""},
               "ImDrawList, transformed in the bench, uploaded and drawn",
               Bench::Timing{fImGui, std::to_string(nImGuiVertices) + " vertices (recording device)", ""}, false);
    Bench::Row("  of it without the draw pass",
               Bench::Timing{fVertexPass, std::to_string(GetVertices().size()) + " vertices built and uploaded", ""},
               "ImDrawList, transformed in the bench and uploaded",
               Bench::Timing{fImGui2, std::to_string(nImGuiVertices) + " vertices built and uploaded", ""}, false);
    DoneRenderer();
    ImGui::DestroyContext();
    // The global holds the address of a local, so it is cleared before main returns, and after
    // DoneRenderer.
    Vell::g_pRenderDevice = nullptr;
    return Bench::Status();
}
