// Bytes as a trail's life on the recording device: the slot count and ring length the engine
// variables give (any values, clamped by the buffers), the trail's spot count, ring length and
// minimum length, then a run of sections with any positions (NaN and infinities too), ring
// clears, rewrites of the newest section and frames. Each frame publishes the counters, writes
// the deferred buffer updates and checks that the drawn range lies inside the slot's share of
// the vertex buffer and inside its index buffer, and that the fade is a number from 0 to 1.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/particles/paTrail.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

struct Reader
{
    const uint8_t* p;
    size_t n;
    uint32_t Word()
    {
        uint32_t w = 0;
        const size_t k = n < 4 ? n : 4;
        std::memcpy(&w, p, k);
        p += k;
        n -= k;
        return w;
    }
    float Float()
    {
        const uint32_t w = Word();
        float f;
        // Low words are small coordinates; words with the top bit set are raw floats (NaN, inf).
        if (w & 0x80000000u)
            std::memcpy(&f, &w, 4);
        else
            f = float(int32_t(w & 0xFFFFF) - 0x80000) / 256.0f;
        return f;
    }
};

void CheckFrame(Vell::TrailRenderObj& r, Vell::RecordingRenderDevice& d)
{
    r.PublishCounters();
    Vell::ProcessDeferredUpdates();
    const Vell::TrailBufferInfo s = Vell::GetTrailBufferInfo();
    Vell::DrawParams dp;
    r.GetDrawParams(dp);
    const float f = r.GetVisibleFade();
    Check(f >= 0.0f && f <= 1.0f);
    if (dp.nIndexCount == 0)
        return;
    Check(r.m_nSpots >= 2 && r.m_nSpots <= Vell::nMaxTrailSpots);
    const std::vector<uint8_t>* v = d.GetBufferBytes(s.hVertexBuffer);
    const std::vector<uint8_t>* i = d.GetBufferBytes(s.ahIndexBuffers[r.m_nSpots]);
    Check(v && i && dp.hVertexBuffer == s.hVertexBuffer && dp.hIndexBuffer == s.ahIndexBuffers[r.m_nSpots]);
    // The slot's vertices, and every index drawn within them.
    const size_t uSlot = size_t(s.nRing) * Vell::nMaxTrailSpots * 16;
    Check(dp.nVertexOffset >= 0 && size_t(dp.nVertexOffset) + uSlot <= v->size());
    Check(dp.nFirstIndex >= 0 && size_t(dp.nFirstIndex + dp.nIndexCount) * 2 <= i->size());
    const uint16_t* pIndices = reinterpret_cast<const uint16_t*>(i->data());
    for (int32_t k = dp.nFirstIndex; k < dp.nFirstIndex + dp.nIndexCount; ++k)
        Check(size_t(pIndices[k]) * 16 + 16 <= uSlot);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    Vell::RecordingRenderDevice device;
    Vell::RenderDevice* pSaved = Vell::g_pRenderDevice;
    Vell::g_pRenderDevice = &device;
    Vell::MarkRenderThread();
    Vell::g_nBuildParity = 0;
    Vell::g_nRenderParity = 0;
    const uint32_t uSizes = in.Word();
    Kesh::Vars::vell_MaxTrails.Set(int32_t(uSizes & 0xF) - 2);
    Kesh::Vars::vell_MaxTrailLength.Set(int32_t((uSizes >> 4) & 0x1FFF) - 16);
    Vell::InitTrailBuffers();
    {
        auto r = std::make_unique<Vell::TrailRenderObj>(nullptr);
        const uint32_t uSetup = in.Word();
        int32_t aSpots[Vell::nMaxTrailSpots + 8] = {};
        const int32_t nSpots = int32_t(uSetup & 0x3F) - 4;
        if (nSpots >= 0 && nSpots <= Vell::nMaxTrailSpots + 8)
            r->ClaimSlot(aSpots, nSpots);
        // The settings words: ring length, minimum length in 1/100.
        const int32_t nRing = int32_t(in.Word());
        r->m_nRingLength = nRing > 1 ? std::min(std::max(Vell::GetTrailBufferInfo().nRing, 2), nRing) : 2;
        r->m_fMinimumLength = float(int32_t(in.Word())) / 100.0f;
        float aPositions[Vell::nMaxTrailSpots][3] = {};
        int32_t nTime = 0;
        while (in.n > 0 && r->m_nSlot >= 0)
        {
            const uint32_t uCommand = in.Word();
            switch (uCommand & 7)
            {
            case 0:
                r->ClearRing(nTime += int32_t(uCommand >> 8));
                break;
            case 1:
                CheckFrame(*r, device);
                break;
            default:
                for (int32_t s = 0; s < r->m_nSpots; ++s)
                    for (float& c : aPositions[s])
                        c = (uCommand & 8) ? c + float(int8_t(uCommand >> 8)) / 16.0f : in.Float();
                if ((uCommand & 7) == 7)
                    r->RewriteSection(aPositions);
                else
                    r->AppendSection(aPositions);
                break;
            }
        }
        CheckFrame(*r, device);
    }
    Check(Vell::GetTrailBufferInfo().nTaken == 0);
    Vell::ReleaseTrailBuffers();
    Vell::ClearDeferredUpdates();
    Vell::g_pRenderDevice = pSaved;
    Kesh::Vars::vell_MaxTrails.Set(40);
    Kesh::Vars::vell_MaxTrailLength.Set(128);
    return 0;
}
