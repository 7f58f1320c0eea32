// Gr on a recording device whose shader cache makes an effect per (file, key) and gives each a
// program that answers every parameter name: the draws and states the device saw, the effects
// asked for and the vertices Gr gathered.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace gr_test {

// Lets Gr run with no graphics API behind it and keeps what it produced. The fixture swaps the
// global render device for a recording one and gives that a cache, which makes one effect per name
// and key and, on loading, a program that invents a handle for each parameter name it hears.
// Texture and row values land in aSets under those names, draws are parsed back out of the
// device's trace, and vertices are read from Gr's own buffer. The global device and Gr's state are
// shared, so SetUp and TearDown bracket each test.
class NamingProgram final : public Vell::ShaderProgram
{
public:
    bool Create(const void*, size_t, const Vell::ShaderFileMap*) override { return true; }
    uint32_t GetParameterHandle(StrID name, int32_t*) override
    {
        // A handle is the name's index plus one, which leaves 0 free for no parameter. The first
        // name asked for gets 1, the next new one 2, and asking for the first again gives 1.
        for (size_t i = 0; i < m_aNames.size(); ++i)
            if (m_aNames[i] == name.c_str())
                return uint32_t(i + 1);
        m_aNames.push_back(name.c_str());
        return uint32_t(m_aNames.size());
    }
    void SetTexture(uint32_t h, int32_t hTexture) override
    {
        aSets.push_back({Name(h), {float(hTexture)}});
    }
    void SetUAV(uint32_t, int32_t, int32_t) override {}
    void SetParameterData(uint32_t, const void*, int32_t) override {}
    void SetParameterInt(uint32_t, int32_t) override {}
    void SetParameterRows(uint32_t h, const void* p, int32_t nRows) override
    {
        const auto* f = static_cast<const float*>(p);
        // A row is four floats, so two rows store eight values. They are copied, and p need not
        // outlive the call.
        aSets.push_back({Name(h), std::vector<float>(f, f + 4 * nRows)});
    }
    void SetParameterBool(uint32_t, int32_t) override {}
    void Bind() override {}

    // Handle 0 and handles never given out yield an empty name instead of an index out of range.
    std::string Name(uint32_t h) const { return h >= 1 && h <= m_aNames.size() ? m_aNames[h - 1] : std::string(); }
    // Textures (as one float) and rows set, in order.
    struct Set
    {
        std::string sName;
        std::vector<float> aValues;
    };
    std::vector<Set> aSets;

private:
    std::vector<std::string> m_aNames;
};

class KeyedCache final : public Vell::IShaderCache
{
public:
    ~KeyedCache() override
    {
        for (Vell::ShaderEffect* p : m_aEffects)
            delete p;
    }
    // A new effect is returned without a program; LoadEffect supplies that. An unknown pair with
    // bCreate false gives null. Only a creation is written to aRequests, so asking again for the
    // same pair adds nothing.
    Vell::ShaderEffect* GetEffect(StrID name, const Vell::ShaderKey& key, bool bCreate) override
    {
        for (Vell::ShaderEffect* p : m_aEffects)
            if (p->m_Name == name && p->m_Key == key)
                return p;
        if (!bCreate)
            return nullptr;
        auto* e = new Vell::ShaderEffect(this, name, key, int32_t(m_aEffects.size()));
        m_aEffects.push_back(e);
        aRequests.push_back(std::string(name.c_str()) + key.m_Defines.c_str());
        return e;
    }
    void LoadEffect(Vell::ShaderEffect* p) override
    {
        p->m_bPending = false;
        // The program is built in memory from Tamb::MemAlloc, so it must not be freed with a plain
        // delete.
        p->SetProgram(new (Tamb::MemAlloc(sizeof(NamingProgram))) NamingProgram);
    }
    void ReloadIndex() override {}
    void ApplyForcedReload() override {}
    int32_t GetEffectCount() override { return int32_t(m_aEffects.size()); }
    void RebuildMaps() override {}
    int32_t UnloadEffects(const char*) override { return 0; }
    void LoadPending() override {}
    int32_t LoadList(const std::vector<Vell::TEffectDescr>&, int32_t, int32_t) override { return 0; }

    std::vector<std::string> aRequests; // "Gr.fx|DIFFUSE|..." in the order first asked

private:
    std::vector<Vell::ShaderEffect*> m_aEffects;
};

struct DrawCall
{
    int32_t nPrimitive, nCount;
};

class GrFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saved before the ASSERT below can leave SetUp, because TearDown still runs then and puts
        // this pointer back.
        m_pSavedDevice = Vell::g_pRenderDevice;
        ASSERT_TRUE(m_Device.Init());
        m_Device.SetShaderCache(&m_Cache);
        Vell::g_pRenderDevice = &m_Device;
        Vell::CreateImmediateBuffers();
        // Ends whatever an earlier user of Gr left behind in this process, so that GrInit starts
        // afresh.
        Vell::GrDone();
        Vell::GrInit();
        Vell::GrReset();
        // Drops the calls made during set-up, so the first Draws() reports only the test's own.
        m_Device.TakeTrace();
    }
    void TearDown() override
    {
        Vell::GrDone();
        Vell::DestroyImmediateBuffers();
        Kesh::Vars::vell_Wireframe.Set(0);
        Vell::g_pRenderDevice = m_pSavedDevice;
    }
    // The draws since the last call, in order.
    std::vector<DrawCall> Draws()
    {
        std::vector<DrawCall> out;
        for (const std::string& s : m_Device.TakeTrace())
        {
            DrawCall d{};
            int32_t nFirst = 0;
            if (std::sscanf(s.c_str(), "Draw(%d, %d, %d)", &d.nPrimitive, &d.nCount, &nFirst) == 3)
                out.push_back(d);
        }
        return out;
    }
    struct GrVertexData
    {
        float x, y, z;
        uint32_t uColor;
    };
    // What Gr gathered for its last primitive (colour 0 without colours).
    static std::vector<GrVertexData> Gathered()
    {
        const Vell::GrInfo i = Vell::GrGetInfo();
        std::vector<GrVertexData> out;
        for (int32_t k = 0; k < i.nVertices; ++k)
        {
            // The stride counts floats, not bytes: with a stride of 6, vertex 2 starts at float
            // 12.
            const float* p = i.pVertices + size_t(k) * size_t(i.nStride);
            GrVertexData v{p[0], p[1], p[2], 0};
            // With these two strides the colour's bits sit in the fourth float. They are copied as
            // they are, since converting the float to an integer would change them.
            if (i.nStride == 4 || i.nStride == 6)
                std::memcpy(&v.uColor, p + 3, 4);
            out.push_back(v);
        }
        return out;
    }

    Vell::RecordingRenderDevice m_Device;
    // Members are destroyed in reverse order, so the cache and its effects go before the device.
    KeyedCache m_Cache;
    Vell::RenderDevice* m_pSavedDevice = nullptr;
};

} // namespace gr_test
