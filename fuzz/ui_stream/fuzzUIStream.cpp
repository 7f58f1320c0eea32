// Builds of the UI draw stream from random `UIL` calls with random arguments (stream offsets the
// build took among them, for `CopyDrawStream`), each build followed or not by the render
// thread's cycle: the hand-over, the resource pre-pass into the atlas and both executor passes,
// on a recording device. The texture table knows three images: one for the atlas, one too wide
// for it and one as large as the atlas. The sample font is loaded, so the text calls measure and
// rasterize random texts (with rich-text tags) in random descriptions (sizes, styles, either
// rasterizer) with random shadow directions. Builds also nest modifier tables of random kinds,
// keys and values (long shader defines among them), draw frames and minimaps over a small object
// map whose objects may be destroyed between a build and the renders that follow. After every
// render the vertices of each drawing record lie inside the vertex array.
#include "fuzz/luaFuzzHarness.h"
#include "fuzz/fuzzTextureManager.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsBlock.h"
#include "Vell/ui/uiFonts.h"
#include "fuzz/objFuzzWorld.h"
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
local objects = {}
for i = 1, 6 do objects[i] = FuzzPlace((byte() - 128) * 20, (byte() - 128) * 20) end
local icons = { "UI/a.dds", "UI/none.dds", "", "UI/" }
for _, o in ipairs(objects) do
	if byte() % 4 ~= 0 then o.minimap_icon = icons[byte() % #icons + 1] end
	o.minimap_icon_color, o.minimap_icon_flags, o.minimap_icon_zorder = int(), byte() % 4, int()
	if byte() % 2 == 0 then o.minimap_arrow_icon, o.minimap_arrow_icon_flags = "UI/a.dds", byte() % 4 end
end
local function object() return objects[byte() % #objects + 1] end
makers[#makers + 1] = object
local targets = { "mouse", "gamepad", "other" }
local function modifier()
	local t = { modifier_type = byte() % 4 }
	for i = 1, byte() % 12 do
		local k = byte() % 20
		if k == 0 then t.type = byte() % 9
		elseif k == 1 then t.easing = byte() % 24
		elseif k == 2 then t.flags = int()
		elseif k == 3 then t.start = int()
		elseif k == 4 then t.duration = int()
		elseif k == 5 then t.freeze = int()
		elseif k == 6 then t.startRect, t.endRect = box(coord(), coord(), coord(), coord()), box(coord(), coord(), coord(), coord())
		elseif k == 7 then t.center, t.startAngle, t.endAngle = point(coord(), coord()), int(), int()
		elseif k == 8 then t.startValue, t.endValue = int(), int()
		elseif k == 9 then t.columns, t.rows, t.fps = int(), int(), int()
		elseif k == 10 then t.shader_define = rep(byte() % 2 == 0 and "D" or "E_", byte() % 120)
		elseif k == 11 then t.src, t.dest = box(coord(), coord(), coord(), coord()), box(coord(), coord(), coord(), coord())
		elseif k == 12 then t["texture" .. (2 + byte() % 3)] = images[byte() % #images + 1]
		elseif k == 13 then t["param" .. (1 + byte() % 4)] = int()
		elseif k == 14 then t.target = object()
		elseif k == 15 then t.target = targets[byte() % #targets + 1]
		elseif k == 16 then t.target = point(coord(), coord())
		elseif k == 17 then t.spot_idx = int()
		else t[name()] = value() end
	end
	return t
end
makers[#makers + 1] = modifier
local function calls()
	for i = 1, byte() % 24 do
		local k = byte() % 8
		if k == 0 then
			for j = 1, byte() % 8 do pcall(UIL.PushModifier, modifier()) end
		elseif k == 1 then
			pcall(UIL.DrawFrame, images[byte() % #images + 1], box(coord(), coord(), coord(), coord()), int(), int(), int(),
				int(), box(byte() % 64, byte() % 64, byte() % 64, byte() % 64), byte() % 2 == 0, byte() % 2 == 0,
				int(), int(), byte() % 2 == 0, byte() % 2 == 0)
		elseif k == 2 then
			pcall(UIL.DrawMinimapGameObjects, object(), box(coord(), coord(), coord(), coord()), int(),
				icons[byte() % #icons + 1])
		elseif k == 3 then
			pcall(UIL.DrawMinimapArrows, object(), box(coord(), coord(), coord(), coord()), int(), int(),
				{ object(), object(), object() })
		else
			local f = fns[byte() % #fns + 1]
			local a = args(byte() % 7)
			if byte() % 3 == 0 then
				offsets[#offsets + 1] = UIL.GetDrawStreamOffset()
			end
			pcall(f, unpack(a, 1, a.n))
		end
	end
end
while not done() do
	local k = byte() % 5
	if k == 0 then Render() elseif k == 1 then FuzzRemove(object()) else Build(calls) end
end
Render()
)lua";

constexpr const char* kClasses[] = {"Shown"};

struct FuzzWorld
{
    Vell::RecordingRenderDevice device{Vell::rdtOpenGL, 640, 360};
    bool bBuilding = false;
    Kesh::CMap* pMap = nullptr;
    int32_t nOldChunks = 0;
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

// FuzzPlace(x, y): a minimap object's table.
int l_FuzzPlace(lua_State* L)
{
    const Tamb::Point p(int32_t(luaL_checkinteger(L, 1)), int32_t(luaL_checkinteger(L, 2)), 0);
    Kesh::PushGameObject(L, Kesh::CreateGameObject(StrID("Shown"), p, 0));
    return 1;
}

// FuzzRemove(object): gone from the world, its memory free for the next object.
int l_FuzzRemove(lua_State* L)
{
    if (s_pWorld->bBuilding)
        return 0;
    if (Kesh::GameObject* o = Kesh::LuaToObjectPointer(L, 1); o && o->IsAlive())
    {
        o->RemoveFromWorld(false, nullptr);
        s_pWorld->pMap->CollectGarbage();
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
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterUILLua(L);
    lua_register(L, "FuzzBuild", &l_FuzzBuild);
    lua_register(L, "FuzzRender", &l_FuzzRender);
    lua_register(L, "FuzzPlace", &l_FuzzPlace);
    lua_register(L, "FuzzRemove", &l_FuzzRemove);
    s_pWorld = new FuzzWorld;
    Kesh::ObjectHandlePool::Create(4096, 1024);
    Kesh::ObjectPool::Create(1 << 20);
    s_pWorld->nOldChunks = Kesh::Vars::config_MapSlotChunksMem.m_nValue;
    Kesh::Vars::config_MapSlotChunksMem.Set(256);
    s_pWorld->pMap = new Kesh::CMap(Tamb::Point(25600, 25600, 0));
    Kesh::SetCurrentMapForTests(s_pWorld->pMap);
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
    Kesh::SetCurrentMapForTests(nullptr);
    delete s_pWorld->pMap;
    objfuzz::DestroyObjectWorld(kClasses);
    Kesh::Vars::config_MapSlotChunksMem.Set(s_pWorld->nOldChunks);
    delete s_pWorld;
    s_pWorld = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    // The state's start reloads the class records: the object class comes after it.
    objfuzz::AddClass("Shown", 0, Kesh::efVisibleOnMinimap);
    luafuzz::Run(L, pData, nSize, 4000);
    luafuzz::Close();
    Teardown();
    return 0;
}
