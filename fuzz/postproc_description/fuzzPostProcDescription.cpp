// Post-processing descriptions from the input: register and stage tables (names, formats, sizes,
// divisors and factors, clears and clear colours, texture paths, predicates, inputs, custom
// texts, flags, and values of every script type where a table or a text belongs) through
// PostProc_SetRegistersAndStages, with the predicate functions between, then compiled and run for
// two frames on a recording device whose effects answer every parameter. After each frame the
// compiled lists must hold together: handles that are live targets or none, references inside
// the lists, the renderer's scene target alive.
#include "fuzz/luaFuzzHarness.h"

#include <memory>
#include <new>
#include <map>
#include <string>
#include <vector>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace {

const char s_szHarness[] = R"lua(
local SetRS, Pred, GetPred, MaxFps, GetMaxFps, ClearRegs = PostProc_SetRegistersAndStages, SetPostProcPredicate,
	GetPostProcPredicate, SetPostProcPredicateMaxFps, GetPostProcPredicateMaxFps, ClearPostprocRegisters
local Frames = FuzzFrames
local regnames = { "#screen", "#scene", "#depth", "#GBufferNormal", "#GBufferDiffuse", "#GBufferRM", "#EnvMap", "#none",
	"#NONE", "a", "b", "c", "d", "", "a ", "pp_a" }
local formats = { "argb4", "b5g6r5", "argb8", "R8", "rg8", "abgr16f", "ABGR32F", "rg11b10f", "r16f", "bogus", "" }
local predlists = { "A", "B", " A", "", ",", "A,,B", "A,B,C", "B,", ",A" }
local shaders = { "P.fx", "Q.fx", "", "Blur.fx" }
local passes = { "", "bright", "x", "PASS" }
local customs = { "Swap Registers", "swap registers", "Other", "" }
local clears = { "once", "always", "", "Once" }
local colours = { "(1,0,0,1)", "(0.5,", "(", "4278190080", "-16777216", "99999999999999999999", "0x10", "-1" }
local muls = { "0.5", "0", "-1", "1e30", "nan", "inf", "2", "0.001", "abc" }
local function pick(t) return t[byte() % #t + 1] end
-- Mostly the value the key expects; sometimes anything.
local function either(f) if byte() % 5 == 0 then return value() end return f() end
local function register()
	if byte() % 17 == 0 then return value() end
	local r = {}
	r.name = either(function() return pick(regnames) end)
	if byte() % 4 == 0 then r.id = text() end
	local k = byte() % 6
	if k == 0 then r.size = either(int) elseif k == 1 then r.size_div = either(int)
	elseif k == 2 then r.size_mul = either(function() return pick(muls) end)
	elseif k == 3 then r.size = int() r.size_div = int() r.size_mul = pick(muls) end
	if byte() % 2 == 0 then r.format = either(function() return pick(formats) end) end
	if byte() % 3 == 0 then r.mips = either(int) end
	if byte() % 2 == 0 then r.clear = either(function() return pick(clears) end) end
	if byte() % 3 == 0 then r.clear_color = either(function() return pick(colours) end) end
	if byte() % 6 == 0 then r.texture = either(function() return pick({ "", "Textures/", "t.dds", "a/b/" }) end) end
	return r
end
local function stage()
	if byte() % 17 == 0 then return value() end
	local s = {}
	if byte() % 2 == 0 then s.shader = either(function() return pick(shaders) end) end
	if byte() % 2 == 0 then s.predicates = either(function() return pick(predlists) end) end
	s.output = either(function() return pick(regnames) end)
	if byte() % 3 == 0 then s.output2 = either(function() return pick(regnames) end) end
	if byte() % 4 == 0 then s.resolve = either(function() return pick(regnames) end) end
	if byte() % 3 == 0 then s.pass = either(function() return pick(passes) end) end
	if byte() % 5 == 0 then s.custom = either(function() return pick(customs) end) end
	if byte() % 3 == 0 then s.flags = either(int) end
	if byte() % 8 == 0 then s.name = text() end
	if byte() % 6 == 0 then s.inputs = value() else
		local inputs = {}
		for i = 1, byte() % 10 do inputs[i] = byte() % 9 == 0 and value() or pick(regnames) end
		s.inputs = inputs
	end
	return s
end
while not done() do
	local k = byte() % 8
	if k < 3 then
		local regs, stages = {}, {}
		for i = 1, byte() % 12 do regs[i] = register() end
		for i = 1, byte() % 16 do stages[i] = stage() end
		if byte() % 16 == 0 then regs = value() end
		if byte() % 16 == 0 then stages = value() end
		pcall(SetRS, regs, stages)
	elseif k == 3 then
		local f = pick({ Pred, GetPred, MaxFps, GetMaxFps, ClearRegs })
		local name = either(function() return pick(predlists) end)
		pcall(f, name, byte() % 3 == 0 and value() or (byte() % 2 == 0 and int() or byte() % 2 == 0))
	elseif k == 4 then
		pcall(Pred, pick({ "A", "B", " A", "C" }), byte() % 3 ~= 0)
	elseif k == 5 then
		pcall(MaxFps, pick({ "A", "B" }), either(int))
	else
		Frames(int(), int(), int(), int(), int())
	end
end
Frames(0, 0, 0, 0, 0)
)lua";

// A program that answers every parameter name, so that every parameter path runs.
class AnyProgram final : public Vell::ShaderProgram
{
public:
    // No source is looked at, so creation cannot fail; the parameters come into being when they
    // are asked for.
    bool Create(const void*, size_t, const Vell::ShaderFileMap*) override { return true; }
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        // emplace leaves an existing entry alone, so a name keeps its handle. The first new name
        // gets 1, the second 2, and 0 is not handed out.
        return m_Handles.emplace(name.c_str(), uint32_t(m_Handles.size() + 1)).first->second;
    }
    void SetTexture(uint32_t, int32_t) override {}
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    void SetParameterData(uint32_t, const void* p, int32_t nRows) override
    {
        // The values must be readable in full.
        const float* f = static_cast<const float*>(p);
        // A row is four floats, so nRows = 3 reads 12 floats or 48 bytes, and a count of 0 reads
        // nothing. Under a memory sanitizer a source that is too short is reported here.
        for (int32_t i = 0; i < 4 * nRows; ++i)
            m_fSum += f[i];
    }
    void SetParameterInt(uint32_t, int32_t) override {}
    // Forwarded so that data passed as rows is read in full as well.
    void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override { SetParameterData(h, p, nRows); }
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

    std::map<std::string, uint32_t> m_Handles;
    // Gives the reads a result to go to; the sum itself is not checked.
    float m_fSum = 0.0f;
};

// Effects are not shared: each request adds a new one, even for a name and key seen before, and
// the cache owns it until the World is deleted.
class FuzzShaderCache final : public Vell::IShaderCache
{
public:
    Vell::ShaderEffect* GetEffect(StrID name, const Vell::ShaderKey& key, bool) override
    {
        // "Q.fx" has no program (a file that did not compile).
        aEffects.push_back(std::make_unique<Vell::ShaderEffect>(this, name, key, int32_t(aEffects.size())));
        Vell::ShaderEffect* e = aEffects.back().get();
        // The effect starts out pending although its program is attached below, so callers still
        // have to go through LoadEffect before it counts as loaded.
        e->m_bPending = true;
        // The program is constructed in memory from Tamb::MemAlloc and not by plain new, so
        // whatever releases it has to match that.
        if (std::string(name.c_str()) != "Q.fx")
            e->SetProgram(new (Tamb::MemAlloc(sizeof(AnyProgram))) AnyProgram);
        return e;
    }
    void LoadEffect(Vell::ShaderEffect* p) override { p->m_bPending = false; }
    void ReloadIndex() override {}
    void ApplyForcedReload() override {}
    int32_t GetEffectCount() override { return int32_t(aEffects.size()); }
    void RebuildMaps() override {}
    int32_t UnloadEffects(const char*) override { return 0; }
    void LoadPending() override {}
    int32_t LoadList(const std::vector<Vell::TEffectDescr>&, int32_t, int32_t) override { return 0; }

    // Callers hold raw pointers into this list. They survive its growth, because only the
    // unique_ptrs move and not the effects. The number given to an effect's constructor is its
    // index here.
    std::vector<std::unique_ptr<Vell::ShaderEffect>> aEffects;
};

// Members are destroyed in reverse order, so the cache and its effects go while the device still
// exists.
struct World
{
    // The device is 64 by 48 while the scene target is 320 by 240, so the two sizes are never
    // equal.
    Vell::RecordingRenderDevice device{Vell::rdtOpenGL, 64, 48};
    FuzzShaderCache cache;
    int32_t hScene = -1;
    // Counts on across the FuzzFrames calls of one input, so no two frames share a number.
    uint32_t uFrame = 0;
    Kesh::SceneParams params;
};
World* s_pWorld = nullptr;

void Check(const World& w)
{
    const Vell::TPostProcessing& pp = Vell::GetPostProcessing();
    const Vell::ResourceTable& table = w.device.GetTable();
    const int32_t nRegisters = int32_t(pp.aRegisters.size());
    // A handle of -1 is allowed: the register has no target at the moment. Any other value must be
    // live in the device's table.
    for (const Vell::PostProcRegister& r : pp.aRegisters)
        if (r.hHandle != -1 && !table.IsLive(r.hHandle))
            std::abort();
    // Here -1 is not allowed, as an owned target must exist. The scene target must not be listed,
    // since it belongs to the World and is only lent to post-processing.
    for (int32_t h : pp.aOwnedTargets)
        if (!table.IsLive(h) || h == w.hScene)
            std::abort();
    for (const Vell::PostProcStage& s : pp.aStages)
    {
        // Besides register indices, -1 and -2 are accepted as values that refer to no register.
        // With 3 registers the valid range is -2 to 2, and 3 aborts.
        for (int32_t g : {s.nOutput, s.nOutput2, s.nResolve, s.anInputs[0], s.anInputs[6]})
            if (g < -2 || g >= nRegisters)
                std::abort();
        // A stage is either custom or drawn by an effect; having both would leave it unclear what
        // runs.
        if (!s.custom.IsEmpty() && s.pEffect)
            std::abort();
    }
    // The scene target is created once per input, so neither a compilation nor a frame may release
    // it.
    if (!table.IsLive(w.hScene))
        std::abort();
    // Scripts can name any number of predicates, so the table has to stay within its limit.
    if (Vell::GetPostProcessing().predicates.aRates.size() > size_t(Vell::nMaxPostProcPredicates))
        std::abort();
}

// FuzzFrames(x0, y0, x1, y1, time): compiles what is asked for, then two frames over a main view
// box clamped into the scene target.
int l_FuzzFrames(lua_State* L)
{
    World& w = *s_pWorld;
    // Arguments that are absent count as 0. The mask brings the others to 0..65535, so the
    // remainders below cannot be negative: -1 becomes 65535, and 65535 % 320 is 255.
    int32_t a[5] = {};
    for (int i = 0; i < 5; ++i)
        a[i] = int32_t(luaL_optinteger(L, i + 1, 0) & 0xFFFF);
    Vell::UpdatePostProcessing(w.hScene);
    // Checked before drawing too, which tells a fault of the compilation from one of the frames.
    Check(w);
    Vell::TPostProcFrame f;
    f.hSceneColor = w.hScene;
    // The maximum may equal the full 320 or 240, the minimum may not. The corners are not sorted,
    // so a pair such as 200 and 100 reaches the box as it is, and equal corners occur too.
    f.mainView = Tamb::Box(Tamb::Point(a[0] % 320, a[1] % 240), Tamb::Point(a[2] % 321, a[3] % 241));
    f.pParams = &w.params;
    // The largest product is 65535 * 37 = 2424795, which fits easily. Real time then advances by
    // 16 per frame while game time stands still, so the two clocks differ.
    f.nRealTime = a[4] * 37;
    f.nGameTime = a[4];
    for (int i = 0; i < 2; ++i)
    {
        f.uFrameCounter = ++w.uFrame;
        f.nRealTime += 16;
        Vell::ClearPostProcRegisters();
        Vell::RenderPostProcessingStages(f);
        Check(w);
    }
    // The recorded trace is taken and dropped, so it does not pile up over the calls of a long
    // input.
    w.device.TakeTrace();
    return 0;
}

void Register(lua_State* L)
{
    Vell::RegisterPostProcLua(L);
    lua_register(L, "FuzzFrames", &l_FuzzFrames);
    s_pWorld = new World;
    World& w = *s_pWorld;
    w.device.Init();
    w.device.SetShaderCache(&w.cache);
    // CreateUnitMeshes below takes no device argument, so the global pointer has to be set before
    // it is called.
    Vell::g_pRenderDevice = &w.device;
    Vell::TRenderTargetDesc desc;
    desc.name = StrID("scene");
    desc.width = 320;
    desc.height = 240;
    desc.format = 15;
    w.hScene = w.device.CreateRenderTarget(desc);
    Vell::CreateUnitMeshes();
    // Radii past the kernel's buffer and negative ones.
    w.params.SetParam("BloomRadii", 0, 500, 0, 0);
    w.params.SetParam("BloomRadii", 1, -5, 0, 0);
    w.params.SetParam("BloomRadii", 2, 7, 0, 0);
    w.params.SetParam("Bloom", 3, -40, 0, 0);
    // The two focus distances have opposite signs, so both positive and negative values reach the
    // parameter code.
    w.params.SetParam("NearFocusDistance", 0, 300, 0, 0);
    w.params.SetParam("FarDefocusDistance", 0, -300, 0, 0);
}

void Teardown()
{
    // Post-processing and the unit meshes let go of their resources first, while the global device
    // pointer is still valid; the device itself dies with the World.
    Vell::ShutdownPostProcessing();
    Vell::ForgetPostProcessing();
    Vell::ReleaseUnitMeshes();
    Vell::g_pRenderDevice = nullptr;
    delete s_pWorld;
    s_pWorld = nullptr;
    // This variable outlives the World, so it is put back to 0 to keep one input from affecting
    // the next.
    Kesh::Vars::vell_TestPostProcAllocationFailure.m_nValue = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {}); // the reports of refused arguments
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // A new world is built for each input, so a failure can be reproduced from that input alone.
    lua_State* L = luafuzz::Open(s_szHarness, &Register);
    luafuzz::Run(L, pData, nSize, 4000);
    luafuzz::Close();
    Teardown();
    return 0;
}
