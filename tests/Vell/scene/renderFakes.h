// Render assets the scene tests stand in for: effects with a program that draws nothing, a
// material answering effects from a table, an operation with fixed draw parameters and a render
// object that submits its operations.
#pragma once

#include <map>
#include <new>
#include <string>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/base/tbStrID.h"
#include "Kesh/objects/objGameObject.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace render_fakes {

// Stands in for the renderer's assets, so scene code can select effects, queue operations and send
// parameters without a graphics device. A FakeMaterial hands out effects from its tables, each
// carrying a program that either ignores or records what it is sent. A FakeRenderObj puts its
// operations into the queue, and a FakeOp counts the draws that come back. ComponentObject
// supplies game objects laid out in raw memory. Counters and tables are public, so tests set
// inputs and read results directly.
class NullProgram final : public Vell::ShaderProgram
{
public:
    bool Create(const void*, size_t, const Vell::ShaderFileMap*) override { return true; }
    // Answers 0 for every name and leaves the out parameter untouched, whereas RecordingProgram
    // numbers its handles from 1.
    uint32_t GetParameterHandle(StrID, int32_t*) override { return 0; }
    void SetTexture(uint32_t, int32_t) override {}
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    void SetParameterData(uint32_t, const void*, int32_t) override {}
    void SetParameterInt(uint32_t, int32_t) override {}
    void SetParameterRows(uint32_t, const void*, int32_t) override {}
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}
};

// An effect with a program unless bProgram is false.
inline Vell::ShaderEffect* NewEffect(int32_t nNumber, bool bProgram = true)
{
    auto* e = new Vell::ShaderEffect(nullptr, StrID("Fake.fx"), Vell::ShaderKey(), nNumber);
    // Nothing loads this effect, so its pending state is ended by hand. With bProgram false the
    // effect is no longer pending and yet has no program.
    e->m_bPending = false;
    // The program is constructed in a block from Tamb::MemAlloc and handed to the effect. The
    // block belongs to that allocator, so don't replace this with plain new.
    if (bProgram)
        e->SetProgram(new (Tamb::MemAlloc(sizeof(NullProgram))) NullProgram);
    return e;
}

// An object with the attach, custom-data and extension components its flags ask for, at the
// offsets the object pool gives them.
struct ComponentObject
{
    // Room for the object and all three components, whichever flags are set. The bytes start as
    // zero and no GameObject constructor runs, so fields not set below read as zero.
    alignas(Kesh::GameObject) unsigned char mem[sizeof(Kesh::GameObject) + sizeof(Kesh::AttachData) +
                                                sizeof(Kesh::CustomData) + sizeof(Kesh::ExData)] = {};
    // Refers into this object's own buffer, as do the component pointers. A copy would still refer
    // to the first object's memory, so pass it by reference.
    Kesh::GameObject& o;
    Kesh::AttachData* attach;
    Kesh::CustomData* custom;
    Kesh::ExData* ex;

    explicit ComponentObject(uint32_t uComponents) : o(*reinterpret_cast<Kesh::GameObject*>(mem))
    {
        o.m_nScale = 100;
        // Must be set before the component getters run, because the flags decide which components
        // exist and where. A component that was not asked for comes back null.
        o.m_uClassFlags = uComponents;
        attach = o.GetAttachData();
        custom = o.GetCustomData();
        ex = o.GetExData();
        // Zeroed bytes are not yet a StrID, so each one is constructed in place before use.
        if (custom)
            new (&custom->m_Name) StrID();
        if (ex)
        {
            new (&ex->m_MaterialId) StrID();
            // Every slot gets the same colour value, so a test need not care which slot is read.
            for (uint32_t& u : ex->m_uColorSlots)
                u = 0x84102040;
            ex->m_nSIModulation = 100;
        }
    }
};

// A program that answers every parameter name with a handle and records what is sent: the
// values of each parameter (rows of four words; the scalar parameters one word) and the texture
// of each sampler.
class RecordingProgram final : public Vell::ShaderProgram
{
public:
    bool Create(const void*, size_t, const Vell::ShaderFileMap*) override { return true; }
    // The first new name gets 1, the next 2, and asking again returns the same number. No name is
    // refused, so code under test never finds a parameter missing.
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        auto it = m_Handles.find(name.c_str());
        if (it != m_Handles.end())
            return it->second;
        const uint32_t h = uint32_t(m_Handles.size() + 1);
        m_Handles[name.c_str()] = h;
        // The reverse table lets the setters, which are given handles alone, file values under
        // readable names.
        m_Names[h] = name.c_str();
        return h;
    }
    void SetTexture(uint32_t h, int32_t t) override { m_Textures[m_Names[h]] = t; }
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    void SetParameterData(uint32_t h, const void* p, int32_t nRows) override { Record(h, p, nRows); }
    // Integers, like booleans and UAVs, are dropped, so a test can't find them in the records.
    void SetParameterInt(uint32_t, int32_t) override {}
    void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override { Record(h, p, nRows); }
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

    void Record(uint32_t h, const void* p, int32_t nRows)
    {
        const std::string& name = m_Names[h];
        // Decides how much is read from the caller's pointer: a parameter of 3 rows copies 12
        // floats, while one row of ZClip copies a single float. A new scalar parameter has to be
        // added here, or the copy would run past its one value.
        const int32_t nWords = name == "ZClip" || name == "DissolveParams" || name == "HeatValue" ? 1 : 4;
        std::vector<float>& v = m_Sent[name];
        // Replaces what was sent before, so the last value wins. The data is copied, and the
        // caller's buffer may go away afterwards.
        v.assign(static_cast<const float*>(p), static_cast<const float*>(p) + nWords * nRows);
        m_Rows[name] = nRows;
    }
    // Keeps the names and handles, since effects hold on to the handles they resolved earlier.
    // Clearing those too would hand the same numbers out again for other names.
    void Clear()
    {
        m_Sent.clear();
        m_Rows.clear();
        m_Textures.clear();
    }

    std::map<std::string, uint32_t> m_Handles;
    std::map<uint32_t, std::string> m_Names;
    std::map<std::string, std::vector<float>> m_Sent;
    std::map<std::string, int32_t> m_Rows;
    std::map<std::string, int32_t> m_Textures;
};

// An effect over a recording program whose standard handles are all resolved.
struct RecordingEffect
{
    RecordingEffect()
    {
        effect = new Vell::ShaderEffect(nullptr, StrID("Obj.fx"), Vell::ShaderKey(), 1);
        effect->m_bPending = false;
        program = new (Tamb::MemAlloc(sizeof(RecordingProgram))) RecordingProgram;
        effect->SetProgram(program);
        // Asks the program for its handles, so it has to follow SetProgram.
        effect->ResolveStandardHandles();
    }
    ~RecordingEffect() { delete effect; }
    // The destructor deletes the effect, so a copy would delete it a second time.
    RecordingEffect(const RecordingEffect&) = delete;
    RecordingEffect& operator=(const RecordingEffect&) = delete;
    Vell::ShaderEffect* effect;
    RecordingProgram* program;
};

class FakeMaterial : public Vell::IMaterial
{
public:
    uint32_t GetFlags() const override { return uFlags; }
    int32_t GetKind() const override { return nKind; }
    int32_t GetBlendMode() const override { return nBlend; }
    uint32_t GetSortId() const override { return uSortId; }
    const char* GetName() const override { return "fake"; }
    int32_t GetAnimColumns() const override { return nColumns; }
    int32_t GetAnimRows() const override { return nRows; }
    int32_t GetAnimTime() const override { return nAnimTime; }
    // Counts the call even when it fails. While bReady is false, both output pointers keep their
    // old values. The index is not checked and must be below nEffectIndexes; a slot never filled
    // yields null along with true.
    bool SelectEffect(int32_t nIndex, uint32_t, Vell::ShaderEffect*& pEffect, Vell::ShaderEffect*& pInstanced) override
    {
        ++nSelections;
        if (!bReady)
            return false;
        pEffect = apEffects[nIndex];
        pInstanced = apInstanced[nIndex];
        return true;
    }
    // Keeps each requested size in order, so a test can check both how often and how large.
    void RequestTextures(float fSize) override { aRequests.push_back(fSize); }

    uint32_t uFlags = 0x200;
    int32_t nKind = 0;
    int32_t nBlend = 0;
    uint32_t uSortId = 1;
    int32_t nColumns = 1, nRows = 1, nAnimTime = 0;
    bool bReady = true;
    int32_t nSelections = 0;
    Vell::ShaderEffect* apEffects[Vell::nEffectIndexes] = {};
    Vell::ShaderEffect* apInstanced[Vell::nEffectIndexes] = {};
    std::vector<float> aRequests;
};

class FakeOp final : public Vell::IRenderOp
{
public:
    void GetDrawParams(Vell::DrawParams& out) override { out = params; }
    void Draw(Vell::ShaderEffect*, float) override { ++nDraws; }
    // Counted apart from Draw, which shows whether an operation was instanced or drawn singly.
    void AppendInstance(const Matrix4x4&, Vell::ShaderEffect*, float) override { ++nInstances; }
    Vell::DrawParams params{3, 4, 5, 0, 24, 32, 0, 36};
    int32_t nDraws = 0;
    int32_t nInstances = 0;
};

class FakeRenderObj final : public Vell::RenderObj
{
public:
    FakeRenderObj() : RenderObj(nullptr) {}
    // Submits the operations held by the base class, each with the caller's flags joined to the
    // object's own. The call counts even when there are no operations.
    void Submit(Vell::RenderQueue& queue, Vell::StagingOps& staging, uint32_t uFlags, float fFade) override
    {
        ++nSubmits;
        for (int64_t i = 0; i < m_nOps; ++i)
            queue.AddOp(staging, m_fCameraDistance, GetOp(i), uFlags | m_uRenderFlags, fFade);
    }
    // Writes all four floats in any case: the centre at the origin, then the radius. The default
    // radius of 0 returns false, meaning there is no sphere.
    bool GetLocalBoundingSphere(float* p) override
    {
        p[0] = p[1] = p[2] = 0.0f;
        p[3] = fLocalRadius;
        return fLocalRadius > 0.0f;
    }
    float fLocalRadius = 0.0f;
    int32_t nSubmits = 0;
};

} // namespace render_fakes
