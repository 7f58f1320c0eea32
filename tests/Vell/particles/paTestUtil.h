// What the particle tests share: a behaviour class of their own that counts the calls the
// simulation makes, and a script state with the renderer's functions in which definitions are
// written as script data and reloaded.
#pragma once

#include "Kesh/luaStateFixture.h"

#include <string>
#include <vector>

#include "Tamb/fs/fsPersist.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paSystemDef.h"
#include "Vell/script/luaRenderer.h"
#include "lua/lua.h"

namespace particle_test {

// "TestBehavior": its kind flags come from the key "kind"; "value" is a dynamic number.
class TestBehavior final : public Vell::Particles::Behavior
{
public:
    TestBehavior() : Behavior(0) {}
    Behavior* Clone() const override { return Vell::Particles::CloneAs(*this); }
    void CopyFrom(const Behavior& other) override
    {
        CopyBase(other);
        if (const auto* o = dynamic_cast<const TestBehavior*>(&other))
            m_Value = o->m_Value;
    }
    void ReadParams(lua_State* L, int nDef, int nTable) override
    {
        Behavior::ReadParams(L, nDef, nTable);
        int32_t nKind = 0;
        if (Vell::Particles::ReadIntKey(nKind, L, nTable, "kind"))
            m_uKindFlags |= uint32_t(nKind);
        Vell::Particles::ReadIntParam(m_Value, L, nDef, nTable, "value");
    }
    Tamb::ErrorText Persist(Tamb::IPersistStream* s) override
    {
        if (Tamb::ErrorText err = Behavior::Persist(s))
            return err;
        uint32_t uKind = m_uKindFlags;
        if (Tamb::ErrorText err = s->PersistUInt32(&uKind))
            return err;
        m_uKindFlags = uKind;
        return Vell::Particles::PersistIntParam(s, m_Value);
    }
    const char* GetTypeName() const override { return "TestBehavior"; }
    void ApplyDynamicParams(const Vell::Particles::DynamicValues& v) override
    {
        Behavior::ApplyDynamicParams(v);
        m_Value.Apply(v);
    }
    void SetTransform(Vell::ParRenderObj*, const Matrix4x4&, const Matrix4x4&, const Matrix4x4&, int32_t nSteps) override
    {
        ++m_nTransforms;
        m_nStepsDue = nSteps;
    }
    void AdvanceEmitters(Vell::ParRenderObj*, int32_t nNow) override { m_aStepTimes.push_back(nNow); }
    void UpdateParticles(Vell::Particles::Particle* p, int32_t n, int32_t nNow, Vell::ParRenderObj*) override
    {
        m_aUpdateTimes.push_back(nNow);
        for (int32_t i = 0; i < n; ++i)
            if (p[i].m_uBins && Selects(p[i]))
                ++m_nSelected;
    }
    void BirthParticles(Vell::Particles::Particle* p, int32_t n, int32_t, Vell::ParRenderObj*, int32_t) override
    {
        for (int32_t i = 0; i < n; ++i)
            if (Selects(p[i]))
                ++m_nBirthsSelected;
        m_nBirths += n;
    }

    Vell::Particles::IntParam m_Value{0};
    int32_t m_nTransforms = 0;
    int32_t m_nStepsDue = -1;
    std::vector<int32_t> m_aUpdateTimes;
    std::vector<int32_t> m_aStepTimes; // as an emitter mover (kind 0x80)
    int64_t m_nSelected = 0;
    int64_t m_nBirths = 0;
    int64_t m_nBirthsSelected = 0;
};

inline void RegisterTestBehavior()
{
    Vell::Particles::RegisterParticleClass("TestBehavior", [] { return static_cast<Vell::Particles::Behavior*>(new TestBehavior); });
}

// A script state with the renderer's functions; definitions are cleared around every test.
class ParticleTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Vell::RegisterRendererLua(L);
        RegisterTestBehavior();
        Vell::Particles::SeedRandom(1234);
        Vell::ParticleSystemDef::ClearAll();
    }
    void TearDown() override
    {
        Vell::ParticleSystemDef::ClearAll();
        LuaStateTest::TearDown();
    }

    // DataInstances.ParticleSystem = {definitions...} (a script list of tables), then a full reload.
    void Define(const std::string& sList)
    {
        ASSERT_EQ(Run(("DataInstances = { ParticleSystem = {" + sList + "} }\n"
                       "local list = DataInstances.ParticleSystem\n"
                       "for _, d in ipairs(list) do if d.name then list[d.name] = d end end\n"
                       "ParticlesReload()")
                          .c_str()),
                  "");
    }
    static Vell::ParticleSystemDef* Def(const char* szName) { return Vell::ParticleSystemDef::Find(StrID(szName)); }
    static Vell::Particles::PlainEmitter* Emitter(Vell::ParticleSystemDef* d, size_t i = 0)
    {
        return d && i < d->m_aBehaviors.size() ? dynamic_cast<Vell::Particles::PlainEmitter*>(d->m_aBehaviors[i]) : nullptr;
    }
};

// A live system of a stored definition without an object, at the origin.
inline Vell::ParRenderObj* LiveSystem(const char* szName)
{
    std::lock_guard<std::recursive_mutex> lock(Vell::ParticleSystemDef::GetLock());
    const Vell::ParticleSystemDef* d = Vell::ParticleSystemDef::Find(StrID(szName));
    return d ? Vell::ParRenderObj::CreateFor(nullptr, *d) : nullptr;
}

// Writes a definition through a persist stream and returns the bytes after the header.
inline std::vector<uint8_t> PersistBytes(Vell::ParticleSystemDef& d)
{
    Tamb::BlockPtr mem;
    Tamb::PersistStreamPtr s;
    Tamb::CreateMemBlock(mem, 4096);
    Tamb::OpenPersistWrite(s, mem, Vell::uParticleFileMagic, Vell::uParticleFileVersion);
    EXPECT_EQ(d.Persist(s.Get()), nullptr);
    s = nullptr;
    const auto* p = static_cast<const uint8_t*>(mem->GetData());
    return std::vector<uint8_t>(p + 12, p + mem->GetSize());
}

} // namespace particle_test
