// What the post-processing tests share: a script state with the post-processing functions, a
// recording device with a 1920 x 1080 scene target, and a shader cache whose effects carry a
// program that answers the parameter names of a list (every name without one) and records what
// is sent to it.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "Kesh/luaStateFixture.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace post_test {

// Handles for the names a shader declares; what each parameter last received.
class NamedProgram final : public Vell::ShaderProgram
{
public:
    explicit NamedProgram(std::set<std::string> names) : m_Names(std::move(names)) {}
    bool Create(const void*, size_t, const Vell::ShaderFileMap*) override { return true; }
    // A name keeps the handle it got when it was first asked for. A name the shader doesn't
    // declare gives 0.
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        if (!m_Names.empty() && !m_Names.count(name.c_str()))
            return 0;
        auto it = m_Handles.find(name.c_str());
        if (it != m_Handles.end())
            return it->second;
        // Numbering starts at 1 because 0 means "not declared": the first name asked for gets 1,
        // the second 2.
        const uint32_t h = uint32_t(m_Handles.size() + 1);
        m_Handles[name.c_str()] = h;
        m_ByHandle[h] = name.c_str();
        return h;
    }
    void SetTexture(uint32_t h, int32_t t) override { m_Textures[m_ByHandle[h]] = t; }
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    // Each row is four floats, so two rows store eight values. They are copied, and a later call
    // for the same parameter replaces them, so a test sees what was sent last.
    void SetParameterData(uint32_t h, const void* p, int32_t nRows) override
    {
        const float* f = static_cast<const float*>(p);
        m_Values[m_ByHandle[h]].assign(f, f + 4 * nRows);
    }
    void SetParameterInt(uint32_t, int32_t) override {}
    // Both ways of sending rows end in m_Values, so a test needn't know which one the pass used.
    void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override { SetParameterData(h, p, nRows); }
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

    std::set<std::string> m_Names;
    std::map<std::string, uint32_t> m_Handles;
    // The reverse of m_Handles. The setters receive just a handle and use this map to file values
    // under the parameter's name.
    std::map<uint32_t, std::string> m_ByHandle;
    std::map<std::string, std::vector<float>> m_Values;
    std::map<std::string, int32_t> m_Textures;
};

// One GetEffect request, recorded even when the effect already existed.
struct Lookup
{
    std::string sName;
    std::string sDefines;
};

// Keeps one effect for each pair of name and defines, so a test that asks again gets the effect
// the pass used and can read its program. aLookups can therefore grow longer than aEffects.
class PostShaderCache final : public Vell::IShaderCache
{
public:
    Vell::ShaderEffect* GetEffect(StrID name, const Vell::ShaderKey& key, bool) override
    {
        const std::string sDefines = key.m_Defines.c_str() ? key.m_Defines.c_str() : "";
        aLookups.push_back({name.c_str(), sDefines});
        // Only the name and the defines make up the key. Requests that differ just in their
        // feature flags share one effect.
        const std::string sKey = std::string(name.c_str()) + sDefines;
        if (auto it = m_Made.find(sKey); it != m_Made.end())
            return it->second;
        aEffects.push_back(std::make_unique<Vell::ShaderEffect>(this, name, key, int32_t(aEffects.size())));
        Vell::ShaderEffect* e = aEffects.back().get();
        e->m_bPending = false;
        // The declared names are read when the effect is made, so Declare has to be called before
        // the first request for that file.
        auto names = m_ProgramNames.find(name.c_str());
        // The program is built in memory from Tamb::MemAlloc and handed to the effect; the cache
        // keeps no pointer of its own.
        e->SetProgram(new (Tamb::MemAlloc(sizeof(NamedProgram)))
                          NamedProgram(names != m_ProgramNames.end() ? names->second : std::set<std::string>()));
        m_Made[sKey] = e;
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

    // The parameters the effects of a file declare (none listed: every name).
    void Declare(const std::string& sFile, std::set<std::string> names) { m_ProgramNames[sFile] = std::move(names); }
    // The unchecked cast holds because each effect made by this cache gets a NamedProgram. It must
    // not be used on effects from elsewhere.
    static NamedProgram& ProgramOf(Vell::ShaderEffect* e) { return *static_cast<NamedProgram*>(e->m_pProgram); }

    std::vector<Lookup> aLookups;
    std::vector<std::unique_ptr<Vell::ShaderEffect>> aEffects;

private:
    std::map<std::string, Vell::ShaderEffect*> m_Made;
    std::map<std::string, std::set<std::string>> m_ProgramNames;
};

// The trace lines that start with the operation's name.
inline std::vector<std::string> Calls(const std::vector<std::string>& trace, const std::string& sOperation)
{
    std::vector<std::string> a;
    // The bracket added to the name makes it match in full, so longer operation names that begin
    // the same way are left out.
    for (const std::string& s : trace)
        if (s.rfind(sOperation + "(", 0) == 0)
            a.push_back(s);
    return a;
}

class PostProcTest : public LuaStateTest
{
protected:
    // The script state comes first, because registering the functions needs L. The scene target
    // and the unit meshes need the initialised device.
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Vell::RegisterPostProcLua(L);
        ASSERT_TRUE(m_Device.Init());
        m_Device.SetShaderCache(&m_Cache);
        Vell::g_pRenderDevice = &m_Device;
        // Post-processing state is global, so whatever an earlier test left is dropped before this
        // one starts.
        Vell::ForgetPostProcessing();
        for (Kesh::LuaInt* v : Vars())
            m_aSaved.push_back(v->m_nValue);
        m_hScene = SceneTarget(1920, 1080);
        Vell::CreateUnitMeshes();
        // Discards the calls made by the setup itself, so a test's trace holds just its own.
        m_Device.TakeTrace();
    }
    // Everything made on the device is released while g_pRenderDevice still points at it, and the
    // script state, which was set up first, goes last.
    void TearDown() override
    {
        Vell::ShutdownPostProcessing();
        Vell::ForgetPostProcessing();
        Vell::ReleaseUnitMeshes();
        Vell::g_pRenderDevice = nullptr;
        size_t i = 0;
        for (Kesh::LuaInt* v : Vars())
        {
            // Writes the value directly and clears the change mark as well, so the next test
            // doesn't start with a change pending.
            v->m_nValue = m_aSaved[i++];
            v->m_bChanged = 0;
        }
        LuaStateTest::TearDown();
    }
    static std::vector<Kesh::LuaInt*> Vars()
    {
        using namespace Kesh::Vars;
        return {&vell_EnablePostprocess, &vell_Wireframe, &vell_TestPostProcAllocationFailure, &vell_EnablePostProcAA,
                &vell_EnablePostProcBloom, &vell_EnablePostProcDOF, &vell_EnablePostProcDistanceBlur,
                &vell_EnablePostProcRadialBlur, &vell_EnablePostProcAutoExposure, &vell_EnablePostProcVogelBlur,
                &vell_FxaaSharpness, &vell_RadialBlurStrength, &vell_DisableDrawCalls};
    }
    int32_t SceneTarget(int32_t w, int32_t h)
    {
        Vell::TRenderTargetDesc desc;
        desc.name = StrID("scene");
        desc.width = w;
        desc.height = h;
        desc.format = 15;
        return m_Device.CreateRenderTarget(desc);
    }
    // Describes through the script function: the two tables' constructors as script text.
    std::string Describe(const std::string& sRegisters, const std::string& sStages)
    {
        // Describe("a", "b") runs "return PostProc_SetRegistersAndStages({a}, {b})". The joined
        // string is a temporary that lives until Run returns, so its c_str() stays valid for the
        // call.
        return Run(("return PostProc_SetRegistersAndStages({" + sRegisters + "}, {" + sStages + "})").c_str());
    }
    void Build() { Vell::BuildPostProcessing(m_hScene); }
    // An unknown name fails the test with that name, but a reference still has to be returned, so
    // index 0 stands in. If there are no registers at all, at() throws.
    const Vell::PostProcRegister& Register(const char* szName)
    {
        const int32_t n = Vell::FindPostProcRegister(szName);
        EXPECT_GE(n, 0) << szName;
        return Vell::GetPostProcessing().aRegisters.at(size_t(n < 0 ? 0 : n));
    }
    // Width first, then height. Both start at 0, so a size the device doesn't fill in reads as 0 x
    // 0.
    std::pair<int32_t, int32_t> Size(int32_t h)
    {
        int32_t w = 0, hgt = 0;
        m_Device.GetRenderTargetSize(h, w, hgt);
        return {w, hgt};
    }

    Vell::RecordingRenderDevice m_Device;
    PostShaderCache m_Cache;
    int32_t m_hScene = -1;
    std::vector<int32_t> m_aSaved;
};

} // namespace post_test
