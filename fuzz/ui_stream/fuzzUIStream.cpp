// Builds of the UI draw stream from random `UIL` calls with random arguments (stream offsets the
// build took among them, for `CopyDrawStream`), each build followed or not by the render
// thread's cycle: the hand-over, the resource pre-pass into the atlas and both executor passes,
// on a recording device. The texture table knows three images: one for the atlas, one too wide
// for it and one as large as the atlas. The sample font is loaded, so the text calls measure and
// rasterize random texts (with rich-text tags) in random descriptions (sizes, styles, either rasterizer) with random
// shadow directions. After every render the vertices of each drawing record lie inside the
// vertex array.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/fuzzTextureManager.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "Kesh/math/luaMath.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Vell/ui/uiFonts.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/ui/luaUIL.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRenderer.h"

namespace {

const char s_szHarness[] = R"lua(
local Build, Render, point, box = FuzzBuild, FuzzRender, point, box
local fns = {}
local keys = {}
for k in next, UIL do keys[#keys + 1] = k end
table.sort(keys)
for _, k in ipairs(keys) do fns[#fns + 1] = UIL[k] end
local images = { "UI/a.dds", "UI/wide.dds", "UI/huge.dds", "UI/none.dds", "" }
local offsets = { 0 }
local function coord() return byte() % 4 == 0 and int() or (byte() - 128) * 8 end
makers[#makers + 1] = function() return point(coord(), coord()) end
makers[#makers + 1] = function() return box(coord(), coord(), coord(), coord()) end
makers[#makers + 1] = function() return images[byte() % #images + 1] end
makers[#makers + 1] = function() return offsets[byte() % #offsets + 1] end
local fonts = { "droid, 12", "droid, 20, bold", "droid, 14, italic underline strikeout", "droid, 9, noaa",
	"droid, 30, aa", "x, 0", "droid, -7", "droid, 400", "droid,12", "", "windows", "stb" }
local texts = { "Kesh sample", "A shadowed line", "", " ", "j\xc3\xa9\xe4\xb8\x80", "tab\tnew\nline",
	"\xff\xfe broken \xc3", rep("W", 300), "<scale 150>big<scale 100> small", "<image UI/a.dds 50>x",
	"<imagetransp UI/wide.dds>", "<image UI/none.dds>", "<font droid>y", "<scale -7>", "<unclosed",
	"<a b c d e f g>z", "<scale 99999999999>w" }
makers[#makers + 1] = function() return fonts[byte() % #fonts + 1] end
makers[#makers + 1] = function() return texts[byte() % #texts + 1] end
makers[#makers + 1] = function() return point(byte() % 7 - 3, byte() % 7 - 3) end
local function calls()
	for i = 1, byte() % 24 do
		local f = fns[byte() % #fns + 1]
		local a = args(byte() % 7)
		if byte() % 3 == 0 then
			offsets[#offsets + 1] = UIL.GetDrawStreamOffset()
		end
		pcall(f, unpack(a, 1, a.n))
	end
end
while not done() do
	local k = byte() % 4
	if k == 0 then Render() else Build(calls) end
end
Render()
)lua";

struct FuzzWorld
{
    Vell::RecordingRenderDevice device{Vell::rdtOpenGL, 640, 360};
    bool bBuilding = false;
};
FuzzWorld* s_pWorld = nullptr;

int l_FuzzBuild(lua_State* L)
{
    if (s_pWorld->bBuilding || !lua_isfunction(L, 1))
        return 0;
    s_pWorld->bBuilding = true;
    lua_pushvalue(L, 1);
    lua_setglobal(L, "FuzzUIRender");
    Kesh::CUilLuaRenderer r(L, "FuzzUIRender");
    Vell::UIL::RegisterRenderer(&r, 0);
    Vell::UIL::Invalidate();
    Vell::UIL::BuildDrawStreams();
    Vell::UIL::UnregisterRenderer(&r);
    s_pWorld->bBuilding = false;
    return 0;
}

// The glyph-run tasks the builds queued (no worker threads here).
void RunQueuedTasks()
{
    while (Tamb::RunOneTask(0))
    {
    }
}

int l_FuzzRender(lua_State*)
{
    if (s_pWorld->bBuilding)
        return 0;
    RunQueuedTasks();
    Vell::UIL::RenderUI();
    const size_t nVertices = Vell::UIL::GetVertices().size();
    Vell::UIL::DrawStream& s = Vell::UIL::GetRenderStream();
    for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
    {
        const uint16_t op = s.HeaderAt(o)->uOp;
        if (op < 5 || op > 12 || op == 8)
            continue;
        uint64_t a[2];
        std::memcpy(a, s.PayloadAt(o), sizeof(a));
        if (a[0] + a[1] > nVertices)
            std::abort();
    }
    return 0;
}

// A texture the table knows with a device texture of its size, as a loaded file would be.
void FakeTexture(const char* szName, int32_t w, int32_t h)
{
    Vell::TextureManager& tm = *Vell::g_pTextureManager;
    Vell::TextureHeader header{h, w, 1, 3, 128, 0};
    tm.GetTable().GetHeaders().Add(szName, &header);
    const Vell::TextureId id = tm.RegisterTexture(szName, 0);
    Vell::TextureEntry& e = tm.GetTable().GetTextureInfo(id);
    e.uWidth = uint16_t(w);
    e.uHeight = uint16_t(h);
    e.fileName = StrID(szName);
    e.uFlags = Vell::tefResolved;
    e.uMode = Vell::tlmDirect;
    if (e.hDevice == -1)
        e.hDevice = Vell::g_pRenderDevice->CreateTexture2D(w, h, 1, 1, 3, 0, szName);
}

const std::vector<char>& FontBytes()
{
    static const std::vector<char> s_a = [] {
        std::ifstream f(KESH_FUZZ_FONT, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(f), {});
    }();
    return s_a;
}

void WriteFont()
{
    const std::vector<char>& a = FontBytes();
    FS::CreateDirectory("Fonts");
    Tamb::BlockPtr b;
    if (a.empty() || FS::Open(b, "Fonts/DejaVuSans.ttf", FS::OpenFlagsWriteWhole) || b->SetSize(a.size()) ||
        b->Write(0, a.data(), a.size()))
        std::abort();
}

void Register(lua_State* L)
{
    Kesh::RegisterMathLuaTypes(L);
    Kesh::RegisterUILLua(L);
    lua_register(L, "FuzzBuild", &l_FuzzBuild);
    lua_register(L, "FuzzRender", &l_FuzzRender);
    s_pWorld = new FuzzWorld;
    Vell::MarkRenderThread();
    s_pWorld->device.Init();
    s_pWorld->device.UpdateBackbufferSize();
    Vell::g_pRenderDevice = &s_pWorld->device;
    FreshTextureManagerWhenFull();
    FakeTexture("UI/a.dds", 64, 32);
    FakeTexture("UI/wide.dds", 1100, 8);
    FakeTexture("UI/huge.dds", 2048, 1024);
    Vell::UIL::InitRenderer();
    WriteFont();
    Vell::SetFontRasterizer("stb");
    Vell::InitFonts();
}

void Teardown()
{
    RunQueuedTasks();
    Vell::ReleaseFonts();
    Vell::UIL::DoneRenderer();
    // The fake textures go with this input's device.
    Vell::TextureManager& tm = *Vell::g_pTextureManager;
    for (const char* sz : {"UI/a.dds", "UI/wide.dds", "UI/huge.dds", "$UICacheDataTextureId"})
    {
        const Vell::TextureId id = tm.FindTexture(sz);
        if (id != -1)
            tm.GetTable().GetTextureInfo(id).hDevice = -1;
    }
    Vell::g_pRenderDevice = nullptr;
    delete s_pWorld;
    s_pWorld = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    luafuzz::Close();
    Teardown();
    return 0;
}
