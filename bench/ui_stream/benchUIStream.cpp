// The UI's vertex pass and batching of 10,000 mixed records (solid rectangles, plain and
// antialiased lines, atlas images, clips), run by RenderUI on a recording device, beside Dear
// ImGui's ImDrawList building the same primitives (filled rectangles, lines of width 1 and
// antialiased ones, textured quads, clip rectangles) into its vertex and command buffers; and the
// vertex pass alone beside the same. Then
// the atlas packer placing sets of random rectangles into 2048 x 1024 beside stb_rect_pack's
// skyline packer on the same sets: time, rectangles placed and fill.
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <random>
#include <vector>

#include "bench/common/benchCommon.h"
#include "Vell/assets/vaRectPacker.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRenderer.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "stb_rect_pack.h"

namespace {

constexpr int32_t nRecords = 10000;

struct Prim
{
    int kind; // 0 rect, 1 line, 2 antialiased line, 3 image, 4 clip push, 5 clip pop
    int x, y, w, h;
    uint32_t colour;
};

std::vector<Prim> MakePrims()
{
    std::mt19937 rng(85);
    std::vector<Prim> a;
    int nOpen = 0;
    while (int(a.size()) < nRecords)
    {
        const int r = int(rng() % 100);
        const int kind = r < 55 ? 0 : r < 70 ? 1 : r < 80 ? 2 : r < 94 ? 3 : r < 97 ? 4 : 5;
        if (kind == 5 && nOpen == 0)
            continue;
        nOpen += kind == 4 ? 1 : kind == 5 ? -1 : 0;
        a.push_back({kind, int(rng() % 1200), int(rng() % 700), 4 + int(rng() % 120), 4 + int(rng() % 80),
                     uint32_t(0xFF000000u | (rng() & 0xFFFFFF))});
    }
    while (nOpen-- > 0)
        a.push_back({5, 0, 0, 0, 0, 0});
    return a;
}

// A texture the table knows with a device texture of its size.
int32_t FakeTexture(const char* szName, int32_t w, int32_t h)
{
    Vell::TextureManager& tm = *Vell::g_pTextureManager;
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

} // namespace

int main()
{
    using namespace Vell::UIL;
    const std::vector<Prim> prims = MakePrims();
    Vell::RecordingRenderDevice device(Vell::rdtOpenGL, 1280, 720);
    Vell::MarkRenderThread();
    device.Init();
    device.UpdateBackbufferSize();
    Vell::g_pRenderDevice = &device;
    Vell::g_pTextureManager = new Vell::TextureManager(false);
    const char* aImages[4] = {"UI/a.dds", "UI/b.dds", "UI/c.dds", "UI/d.dds"};
    for (int i = 0; i < 4; ++i)
        FakeTexture(aImages[i], 32 << (i % 2), 32);
    InitRenderer();
    struct Writer final : Vell::IUILRenderer
    {
        const std::vector<Prim>* p;
        void Render() override
        {
            for (const Prim& q : *p)
            {
                const Tamb::Box b(Tamb::Point(q.x, q.y), Tamb::Point(q.x + q.w, q.y + q.h));
                switch (q.kind)
                {
                case 0: WriteSolidRect(b, q.colour, 0, nullptr); break;
                case 1: WriteLine(b.min, b.max, q.colour, 0, -1); break;
                case 2: WriteLine(b.min, b.max, q.colour, 0, 2); break;
                case 3: WriteImage(aImageNames[q.colour % 4], b, EmptyBox(), 0xFFFFFFFF, 0, 0, 0, false, false); break;
                case 4: WritePushClipRect(b.Scale(4), true); break;
                default: WritePopClipRect(); break;
                }
            }
        }
        const char* const* aImageNames;
    } writer;
    writer.p = &prims;
    writer.aImageNames = aImages;
    RegisterRenderer(&writer, 0);
    Invalidate();
    BuildDrawStreams();
    UnregisterRenderer(&writer);
    RenderUI(); // the hand-over and the atlas
    device.TakeTrace();

    // No font atlas: the primitives draw no text, and building the atlas runs Debian's ImGui's
    // calls into the shared libstb's rect packer (the stb_rect_pack peer below), whose records
    // have int sides where ImGui's header has shorts: it dies dividing by zero.
    ImGui::CreateContext();
    ImDrawListSharedData shared;
    shared.TexUvWhitePixel = ImVec2(0.5f, 0.5f);
    shared.Font = nullptr;
    shared.FontSize = 13.0f;
    shared.InitialFlags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedFill;
    ImDrawList list(&shared);
    size_t nImGuiVertices = 0, nImGuiCommands = 0;
    auto BuildImGui = [&] {
        list._ResetForNewFrame();
        list.PushClipRectFullScreen();
        for (const Prim& q : prims)
        {
            const ImVec2 a(float(q.x), float(q.y)), b(float(q.x + q.w), float(q.y + q.h));
            switch (q.kind)
            {
            case 0: list.AddRectFilled(a, b, q.colour); break;
            case 1: list.Flags &= ~ImDrawListFlags_AntiAliasedLines; list.AddLine(a, b, q.colour, 1.0f);
                    list.Flags |= ImDrawListFlags_AntiAliasedLines; break;
            case 2: list.AddLine(a, b, q.colour, 2.0f); break;
            case 3: list.AddImage(ImTextureID(intptr_t(1)), a, b); break;
            case 4: list.PushClipRect(ImVec2(a.x * 4, a.y * 4), ImVec2(b.x * 4, b.y * 4), true); break;
            default: list.PopClipRect(); break;
            }
        }
        list.PopClipRect();
        nImGuiVertices = size_t(list.VtxBuffer.Size);
        nImGuiCommands = size_t(list.CmdBuffer.Size);
    };
    double fEngine = 0, fImGui = 0;
    int32_t nDraws = 0;
    Bench::BestInTurn(
        20, &Bench::ThreadCpu,
        [&] {
            RenderUI();
            nDraws = GetLastDrawCount();
        },
        BuildImGui, fEngine, fImGui, [&] { device.TakeTrace(); }, [] {});
    Bench::Header("UI: 10,000 mixed records, vertex pass and batching", "thread CPU");
    Bench::Row("vertices and draws",
               Bench::Timing{fEngine, std::to_string(GetVertices().size()) + " vertices, " + std::to_string(nDraws) +
                                         " draws (recording device)", ""},
               "ImDrawList",
               Bench::Timing{fImGui, std::to_string(nImGuiVertices) + " vertices, " + std::to_string(nImGuiCommands) +
                                         " commands", ""},
               false);
    Bench::BaselineNote("ours culls to its clips, writes six unindexed vertices a quad and submits each batch to a "
                        "device that logs every call; ImDrawList only fills buffers");
    // The vertex pass alone (culling, vertices, one upload), without the draw pass whose time is
    // mostly the recording device writing its log.
    double fVertexPass = 0, fImGuiAgain = 0;
    Bench::BestInTurn(20, &Bench::ThreadCpu, [&] { ExecuteVertexPass(); }, BuildImGui, fVertexPass, fImGuiAgain,
                      [&] { device.TakeTrace(); }, [] {});
    Bench::Row("vertex pass alone",
               Bench::Timing{fVertexPass, std::to_string(GetVertices().size()) + " vertices (recording device)", ""},
               "ImDrawList",
               Bench::Timing{fImGuiAgain, std::to_string(nImGuiVertices) + " vertices, " + std::to_string(nImGuiCommands) +
                                              " commands", ""},
               false);
    Bench::BaselineNote("ours culls to its clips and writes six unindexed vertices a quad; ImDrawList keeps every "
                        "primitive, four vertices and six indices a quad");
    DoneRenderer();
    ImGui::DestroyContext();

    // Packing the same sets of rectangles into the atlas area.
    for (const auto& [szName, nMax, nCount] : {std::tuple{"small (4..64)", 64, 600}, std::tuple{"mixed (4..256)", 256, 120},
                                               std::tuple{"text strips (8..1152 x 16)", 1152, 200}})
    {
        std::mt19937 rng{uint32_t(nMax)};
        std::vector<Tamb::Point> sizes;
        for (int i = 0; i < nCount; ++i)
        {
            const int w = 4 + int(rng() % uint32_t(nMax - 3));
            const int h = nMax == 1152 ? 16 : 4 + int(rng() % uint32_t(nMax - 3));
            sizes.emplace_back(w + 1, h + 1);
        }
        // Largest first, as the atlas places a stream's new images.
        std::stable_sort(sizes.begin(), sizes.end(),
                         [](const Tamb::Point& p, const Tamb::Point& q) { return p.x * p.y > q.x * q.y; });
        int64_t nEngineArea = 0, nStbArea = 0;
        int nEnginePlaced = 0, nStbPlaced = 0;
        Vell::RectPacker packer;
        packer.SetArea(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(2047, 1023)));
        std::vector<stbrp_node> nodes(2048);
        std::vector<stbrp_rect> rects(sizes.size());
        double fPacker = 0, fStb = 0;
        Bench::BestInTurn(
            50, &Bench::ThreadCpu,
            [&] {
                packer.Reset();
                nEnginePlaced = 0, nEngineArea = 0;
                for (const Tamb::Point& p : sizes)
                    if (packer.Insert(p.x, p.y, 0) != -1)
                        ++nEnginePlaced, nEngineArea += int64_t(p.x) * p.y;
            },
            [&] {
                stbrp_context c;
                stbrp_init_target(&c, 2046, 1022, nodes.data(), int(nodes.size()));
                for (size_t i = 0; i < sizes.size(); ++i)
                    rects[i] = stbrp_rect{int(i), sizes[i].x, sizes[i].y, 0, 0, 0};
                stbrp_pack_rects(&c, rects.data(), int(rects.size()));
                nStbPlaced = 0, nStbArea = 0;
                for (const stbrp_rect& r : rects)
                    if (r.was_packed)
                        ++nStbPlaced, nStbArea += int64_t(r.w) * r.h;
            },
            fPacker, fStb);
        const double fArea = 2046.0 * 1022.0;
        char a[96], b[96];
        std::snprintf(a, sizeof a, "%d of %d placed, fill %.1f %%", nEnginePlaced, nCount, 100.0 * double(nEngineArea) / fArea);
        std::snprintf(b, sizeof b, "%d of %d placed, fill %.1f %%", nStbPlaced, nCount, 100.0 * double(nStbArea) / fArea);
        Bench::Row((std::string("atlas packing, ") + szName).c_str(), Bench::Timing{fPacker, a, ""}, "stb_rect_pack",
                   Bench::Timing{fStb, b, ""}, false);
        Bench::BaselineNote("ours is the atlas's guillotine tree, stb_rect_pack a sorting skyline packer: other "
                            "placements");
    }
    Vell::g_pRenderDevice = nullptr;
    return Bench::Status();
}
