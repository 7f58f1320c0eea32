// The cascade settings as a configuration or script writes them: random level and update
// lists, clamped and unclamped percentages, camera distances, sun-shadow ranges and sun
// directions, through the split update and the cascade views. Nothing may write past the
// tables or crash.
#include "Kesh/vars/varCatalogue.h"
#include "Vell/effects/reSunShadow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Reader
{
    const uint8_t* p;
    size_t n;

    int32_t Int()
    {
        int32_t v = 0;
        const size_t k = n < 4 ? n : 4;
        std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
    // A text of at most 255 bytes; the rest stays for the next reads.
    std::string Text()
    {
        if (!n)
            return {};
        const size_t k = std::min<size_t>(*p, n - 1);
        std::string s(reinterpret_cast<const char*>(p + 1), k);
        p += k + 1;
        n -= k + 1;
        return s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    using namespace Kesh::Vars;
    Reader r{pData, nSize};
    vell_ShadowCSMCascades.Set(r.Text());
    vell_ShadowCSMCascades.Touch();
    vell_ShadowCSMUpdateFrequency.Set(r.Text());
    vell_ShadowCSMRangeMultiplier.Set(r.Int());
    vell_ShadowCSMRangeOverlap.Set(r.Int());
    vell_ShadowCSMCenterZ.Set(r.Int() % 100000);
    vell_ShadowFadeOutRangePercent.Set(r.Int());
    vell_ShadowSDSMReadbackLatency.Set(r.Int());
    vell_SunDirSnapping.Set(r.Int() % 2000);
    vell_ShadowPCFSize.Set(r.Int());
    vell_ShadowmapSize.Set(r.Int() % 8193);
    vell_ShadowFrustumExtrude.Set(r.Int() % 100000);

    Vell::CascadeViewInput in;
    Vell::CascadeCamera& c = in.frame.camera;
    // The camera and frame come from the engine: finite, far beyond near.
    c.fNear = 0.01f + float(uint16_t(r.Int())) * 0.01f;
    c.fFar = c.fNear + 1.0f + float(uint16_t(r.Int()));
    c.fFovY = 1.0f;
    c.fFovX = 1.4f;
    c.pos = {float(int16_t(r.Int())), float(int16_t(r.Int())), float(int16_t(r.Int()))};
    const Vec3 target = {c.pos.x + 1.0f, c.pos.y + 2.0f, c.pos.z - 1.0f};
    MatrixLookAt(&c.view, c.pos, target, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&c.projection, c.fFovY, 1.5f, c.fNear, c.fFar);
    in.frame.fSunShadowRange = float(uint16_t(r.Int()));
    in.frame.nFrameCounter = r.Int();
    in.sunDirection = {float(int8_t(r.Int())) / 64.0f, float(int8_t(r.Int())) / 64.0f, float(int8_t(r.Int())) / 64.0f};
    in.fFloorHeight = float(int16_t(r.Int()));
    in.nMapEdge = r.Int() % 8193;
    in.bShadowSwitch = true;

    static Vell::SunShadow s_Sun;
    for (int i = 0; i < 3; ++i)
    {
        in.nParity = i & 1;
        in.nRealTime = r.Int();
        Vell::UpdateShadowCascadeSplits(in.frame);
        const int32_t nViews = s_Sun.SetupCascadeViews(in);
        if (nViews < 0 || nViews > Vell::nMaxShadowCascades ||
            Vell::GetShadowCascadeSetup().nCascades > Vell::nMaxShadowCascades)
            __builtin_trap();
        for (int32_t v = 0; v < nViews; ++v)
            if (s_Sun.m_aViews[v].nPlanes > Vell::nMaxCasterPlanes)
                __builtin_trap();
    }
    return 0;
}
