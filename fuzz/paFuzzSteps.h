// What both particle fuzz targets do with the definitions an input made: every definition is
// copied into a live system, given dynamic values from the input and stepped 100 times, and the
// books are checked (each emitter's live count is the number of its live particles, each
// update's space boxes those of the full pass over the slots); then the map is saved, loaded
// and saved again to the same bytes.
//
// The copies are held to a fuzzing size before they run: at most 512 live particles an emitter,
// a time scale of at most 5 and a presimulation of at most 2 s, so that 100 updates stay a few
// thousand steps. The definitions themselves, and what loading and copying do, are untouched.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paSystemDef.h"

namespace pafuzz {

inline void Check(bool b)
{
    if (!b)
        std::abort();
}

inline void CheckBooks(const Vell::ParRenderObj& r)
{
    Check(r.m_aParticles.size() <= size_t(Vell::nMaxSystemParticles));
    int32_t nLive = 0;
    for (const Vell::Particles::Particle& p : r.m_aParticles)
        nLive += p.m_uBins ? 1 : 0;
    Check(nLive == r.m_nLiveCount);
    for (const Vell::Particles::Behavior* b : r.m_aEmitters)
    {
        const auto* e = dynamic_cast<const Vell::Particles::PlainEmitter*>(b);
        if (!e)
            continue;
        int32_t n = 0;
        for (const Vell::Particles::Particle& p : r.m_aParticles)
            n += p.m_uBins && p.m_nEmitter == uint8_t(e->m_nIndex) ? 1 : 0;
        Check(e->m_nIndex > 255 || n == e->m_nLiveCount);
    }
}

// The space boxes an update left against the full pass over its slots, bit for bit (aBox: the
// boxes before the update, which a space without slots keeps).
inline void CheckSpaceBoxes(const Vell::ParRenderObj& r, float (&aBox)[2][6])
{
    float aSize[2];
    const int32_t nLive = Vell::Particles::BuildSpaceBoxes(r.m_aParticles.data(), r.m_aParticles.size(), aBox, aSize);
    Check(std::memcmp(aBox, r.m_aSpaceBox, sizeof aBox) == 0);
    Check(std::memcmp(aSize, r.m_fSpaceMaxSize, sizeof aSize) == 0);
    Check(nLive == r.m_nLiveCount);
}

// Builds a stepped system's geometry into the frame's arrays on the recording device (facings
// and directions from the input's words) and checks every range against the capacity.
inline void BuildAndCheck(Vell::ParRenderObj& r, const uint32_t* aWords)
{
    for (size_t i = 0; i < r.m_aParticles.size(); ++i)
    {
        Vell::Particles::Particle& p = r.m_aParticles[i];
        const uint32_t w = aWords[1 + i % 11];
        p.m_uFacing = (w >> (4 * (i % 8))) & 0xF;
        p.m_vDir[0] = float(int8_t(w)) / 64.0f;
        p.m_vDir[1] = float(int8_t(w >> 8)) / 64.0f;
        p.m_vDir[2] = float(int8_t(w >> 16)) / 64.0f;
    }
    Matrix4x4 v = {};
    for (int k = 0; k < 4; ++k)
        v.m[k][k] = 1.0f;
    v.m[3][2] = float(int16_t(aWords[0] >> 8)) / 16.0f;
    r.m_mView = v;
    r.BuildGeometry();
    const Vell::ParticleStoreInfo s = Vell::GetParticleStoreInfo();
    Check(s.anUsed[0] <= s.nCapacity && s.anUsed[1] <= s.nCapacity);
    const int32_t par = Vell::g_nBuildParity.load() & 1;
    for (int64_t i = 0; i < r.m_nOps; ++i)
    {
        const auto* op = static_cast<const Vell::ParRenderObj::ParRenderOp*>(r.GetOp(i));
        const int32_t nKind = op->IsDecal() ? 1 : 0;
        Check(op->m_anFirstQuad[par] == -1 ||
              (op->m_anFirstQuad[par] >= 0 && op->m_anFirstQuad[par] + op->m_anQuads[par] <= s.anUsed[nKind]));
        Vell::DrawParams dp;
        const_cast<Vell::ParRenderObj::ParRenderOp*>(op)->GetDrawParams(dp);
        Check(dp.nFirstIndex + dp.nIndexCount <= s.nCapacity * 6);
    }
}

// Steps a copy of every definition; aWords are the objects' dynamic values (12 words).
inline void StepAll(const uint32_t* aWords, int32_t nFrameMs)
{
    Vell::RecordingRenderDevice device;
    Vell::RenderDevice* pSaved = Vell::g_pRenderDevice;
    Vell::g_pRenderDevice = &device;
    Kesh::Vars::vell_MaxParticles.Set(int32_t(aWords[0] % 20000) - 10);
    Kesh::Vars::vell_TrimParticles.Set(int32_t(aWords[0] >> 31));
    Vell::InitParticleBuffers();
    std::vector<std::unique_ptr<Vell::ParRenderObj>> systems;
    {
        std::lock_guard<std::recursive_mutex> lock(Vell::ParticleSystemDef::GetLock());
        for (const StrID& name : Vell::ParticleSystemDef::GetNames())
            if (const Vell::ParticleSystemDef* d = Vell::ParticleSystemDef::Find(name))
                systems.emplace_back(Vell::ParRenderObj::CreateFor(nullptr, *d));
    }
    for (auto& r : systems)
    {
        Check(r != nullptr);
        r->ApplyDynamicParams(Vell::Particles::DynamicValues{aWords, 12});
        r->m_nSpeedUp = std::clamp(r->m_nSpeedUp, -5000, 5000);
        r->m_nPresimTime = std::clamp(r->m_nPresimTime, -2000, 2000);
        for (Vell::Particles::Behavior* b : r->m_aEmitters)
            if (auto* e = dynamic_cast<Vell::Particles::PlainEmitter*>(b))
                e->m_nMaxLiveCount.m_nValue = std::min(e->m_nMaxLiveCount.m_nValue, 512);
        for (int32_t i = 0; i < 100; ++i)
        {
            float aBox[2][6];
            std::memcpy(aBox, r->m_aSpaceBox, sizeof aBox);
            r->Simulate(int32_t(aWords[0] & 0xFFFFF) + i * nFrameMs, i == 0 ? 1 : 0);
            CheckSpaceBoxes(*r, aBox);
            r->UpdateBounds();
        }
        CheckBooks(*r);
        BuildAndCheck(*r, aWords);
    }
    Vell::UploadParticleVertices();
    systems.clear();
    Vell::ReleaseParticleStore();
    Vell::g_pRenderDevice = pSaved;
    Kesh::Vars::vell_MaxParticles.Set(10000);
    Kesh::Vars::vell_TrimParticles.Set(0);
}

inline std::vector<uint8_t> FileBytes(const char* szPath)
{
    Tamb::BlockPtr f;
    if (FS::Open(f, szPath, FS::OpenFlagsRead))
        return {};
    std::vector<uint8_t> v(f->GetSize());
    Check(v.empty() || f->Read(0, v.data(), v.size()) == nullptr);
    return v;
}

// What the map holds saves, loads and saves again to the same bytes.
inline void CheckSaveLoad()
{
    int32_t nSaved = 0, nLoaded = 0;
    Check(Vell::SaveParticlesToStream("fuzz_a.prtc", StrID(), nSaved) == nullptr);
    const std::vector<uint8_t> a = FileBytes("fuzz_a.prtc");
    Vell::ParticleSystemDef::ClearAll();
    Check(Vell::LoadParticlesFromStream("fuzz_a.prtc", nLoaded) == nullptr);
    Check(nLoaded == nSaved);
    Check(Vell::SaveParticlesToStream("fuzz_b.prtc", StrID(), nSaved) == nullptr);
    Check(nSaved == nLoaded);
    Check(FileBytes("fuzz_b.prtc") == a);
}

} // namespace pafuzz
