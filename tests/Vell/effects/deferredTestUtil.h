// What the deferred lighting tests share: a recording device with a shader cache that hands out
// effects without programs and remembers what was asked of it, and the variables the passes
// read put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/effects/reDeferredTargets.h"
#include "Vell/effects/reSAO.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"

namespace deferred_test {

// One GetEffect request as the cache received it. A key without defines is stored as an empty
// string.
struct Lookup
{
    std::string sName;
    std::string sDefines;
    uint32_t uFeatures;
};

// Makes a new effect for each request, even for a name and key seen before, so aLookups[i]
// describes aEffects[i]. The effects are held by unique_ptr, which keeps the returned pointers
// valid while the vector grows.
class FakeShaderCache final : public Vell::IShaderCache
{
public:
    Vell::ShaderEffect* GetEffect(StrID name, const Vell::ShaderKey& key, bool) override
    {
        // Building a std::string from a null pointer is undefined, hence the test on the defines.
        aLookups.push_back({name.c_str(), key.m_Defines.c_str() ? key.m_Defines.c_str() : "", key.m_uFeatureFlags});
        aEffects.push_back(std::make_unique<Vell::ShaderEffect>(this, name, key, int32_t(aEffects.size())));
        // Marks the effect as loaded at once; no program is ever set on it.
        aEffects.back()->m_bPending = false;
        return aEffects.back().get();
    }
    void LoadEffect(Vell::ShaderEffect* p) override { p->m_bPending = false; }
    void ReloadIndex() override {}
    void ApplyForcedReload() override {}
    int32_t GetEffectCount() override { return int32_t(aEffects.size()); }
    void RebuildMaps() override {}
    int32_t UnloadEffects(const char*) override { return 0; }
    void LoadPending() override {}
    int32_t LoadList(const std::vector<Vell::TEffectDescr>&, int32_t, int32_t) override { return 0; }

    std::vector<Lookup> aLookups;
    std::vector<std::unique_ptr<Vell::ShaderEffect>> aEffects;
};

// The trace lines that start with the operation's name.
inline std::vector<std::string> Calls(const std::vector<std::string>& trace, const std::string& sOperation)
{
    std::vector<std::string> a;
    // The bracket added to the name makes it match in full: "Draw" doesn't pick up a line that
    // starts with "DrawIndexed(".
    for (const std::string& s : trace)
        if (s.rfind(sOperation + "(", 0) == 0)
            a.push_back(s);
    return a;
}

// Index of the first line at or after nFrom that starts with the text; -1 when none does.
inline int Find(const std::vector<std::string>& trace, const std::string& sStart, int nFrom = 0)
{
    // A negative start counts as 0, so a search chained from an earlier result of -1 runs from the
    // beginning.
    for (int i = std::max(nFrom, 0); i < int(trace.size()); ++i)
        if (trace[size_t(i)].rfind(sStart, 0) == 0)
            return i;
    return -1;
}

class DeferredTest : public ::testing::Test
{
protected:
    // The global device pointer is set once the device is initialised and has its cache. The
    // variables are saved last, still before the test body can change them.
    void SetUp() override
    {
        ASSERT_TRUE(m_Device.Init());
        m_Device.SetShaderCache(&m_Cache);
        Vell::g_pRenderDevice = &m_Device;
        for (Kesh::LuaInt* v : Vars())
            m_aSaved.push_back(v->m_nValue);
    }
    void TearDown() override
    {
        // The release comes while g_pRenderDevice still points at m_Device, so the deferred
        // resources go back to the device that made them.
        Vell::ReleaseDeferredResources();
        // The handles belong to this test's device and would mean nothing on the next test's one,
        // so each is set back to -1.
        for (int32_t& h : Vell::g_ahDeferredTargets)
            h = -1;
        Vell::g_bParticlesNeedNormalCopy = false;
        Vell::g_bParticleDecals = false;
        Vell::g_pRenderDevice = nullptr;
        size_t i = 0;
        for (Kesh::LuaInt* v : Vars())
            v->m_nValue = m_aSaved[i++];
    }
    // SetUp and TearDown both walk this list and pair values by position, so the order must be the
    // same in both calls. A variable added here is saved and restored without further changes.
    static std::vector<Kesh::LuaInt*> Vars()
    {
        using namespace Kesh::Vars;
        return {&vell_RenderDeferred,   &vell_RenderTerrain,     &vell_RenderTerrainFirst,
                &vell_EnablePreciseSelection, &vell_EnableScreenSpaceAmbientObscurance, &vell_EnableDeferredShadow,
                &vell_RenderPlanetView, &vell_RenderIce,         &vell_RenderMirage,
                &vell_RenderBuildGrid,  &vell_SAOQuality,        &vell_DisableDrawCalls};
    }
    // A scene colour target of that size.
    int32_t SceneTarget(int32_t w, int32_t h)
    {
        Vell::TRenderTargetDesc desc;
        desc.name = StrID("scene");
        desc.width = w;
        desc.height = h;
        desc.format = 15;
        return m_Device.CreateRenderTarget(desc);
    }
    // Differs from SceneTarget in the format and in setting flags, which SceneTarget leaves at
    // their default.
    int32_t DepthTarget(int32_t w, int32_t h)
    {
        Vell::TRenderTargetDesc desc;
        desc.name = StrID("depth");
        desc.width = w;
        desc.height = h;
        desc.format = 27;
        desc.flags = 0x2B;
        return m_Device.CreateRenderTarget(desc);
    }

    Vell::RecordingRenderDevice m_Device;
    FakeShaderCache m_Cache;
    // Values in the order of Vars(), filled by SetUp.
    std::vector<int32_t> m_aSaved;
};

} // namespace deferred_test
