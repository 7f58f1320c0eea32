// What the tests of the force, collision, trajectory, appearance and facing behaviours share: a
// definition of one emitter and one behaviour, a live copy of it, and particles the behaviour
// selects.
#pragma once

#include "paTestUtil.h"

#include <memory>
#include <string>

namespace particle_test {

class FamilyTest : public ParticleTest
{
protected:
    // Definition 'f': an emitter of bin A (behaviour 0) and a behaviour of bin A with the keys
    // (behaviour 1), 10 steps a second unless the system keys say otherwise. Null when the class
    // or the definition failed.
    template <class T>
    T* Make(const std::string& sKeys, const std::string& sSystem = "simul_fps = 10", const std::string& sEmitter = "")
    {
        Define("{ name = 'f', " + sSystem + ", { class = 'ParticleEmitter', bins = {'A'}" +
               (sEmitter.empty() ? "" : ", " + sEmitter) + " }, { bins = {'A'}, " + sKeys + " } }");
        Vell::ParticleSystemDef* d = Def("f");
        return d && d->m_aBehaviors.size() >= 2 ? dynamic_cast<T*>(d->m_aBehaviors[1]) : nullptr;
    }
    // A live copy of 'f' without an object; its behaviour 1 is the clone.
    static std::unique_ptr<Vell::ParRenderObj> Live() { return std::unique_ptr<Vell::ParRenderObj>(LiveSystem("f")); }
    template <class T>
    static T* LiveBehavior(Vell::ParRenderObj& r)
    {
        return r.m_aBehaviors.size() >= 2 ? dynamic_cast<T*>(r.m_aBehaviors[1]) : nullptr;
    }
    // A live particle at the origin that the behaviour selects, of emitter 0.
    static Vell::Particles::Particle Selected(const Vell::Particles::Behavior& b, int32_t nLifetime = 1000)
    {
        Vell::Particles::Particle p = {};
        p.m_uBins = b.m_uBins;
        p.m_uBehaviorBits = b.m_uBit | 1u;
        p.m_nLifetime = nLifetime;
        p.m_vDir[2] = 1.0f;
        p.m_vColor[3] = 1.0f;
        return p;
    }
};

} // namespace particle_test
