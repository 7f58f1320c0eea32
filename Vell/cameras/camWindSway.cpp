/*
 * Fills camera and wind vectors in a frame block and keeps one WindState for the process.
 * UpdateWindSway draws new gust targets once a channel's period has passed, advances the motion to
 * the given time, then scales positions into shader rows. Generator and motion carry over between
 * calls, so results depend on the seed and the sequence of times passed in.
 */
#include "Vell/cameras/camWindSway.h"

#include <cmath>
#include <cstring>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/scene/reFrameDescr.h"

namespace Vell {

namespace KV = Kesh::Vars;

namespace {

WindState Winds_Wind{};
uint32_t Winds_uSeed = 1;

void WindRow(uint8_t* p, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    std::memcpy(p, v, sizeof v);
}

} // namespace

int32_t WindRandom()
{
    // Relies on unsigned wrap-around. From seed 1 the state becomes 2745024, whose upper half
    // gives 41.
    Winds_uSeed = Winds_uSeed * 214013u + 2531011u;
    return int32_t((Winds_uSeed >> 16) & 0x7FFF);
}

void SeedWindRandom(uint32_t uSeed)
{
    Winds_uSeed = uSeed;
}

WindState& GetWindState()
{
    return Winds_Wind;
}

void ResetWindState()
{
    Winds_Wind = WindState{};
}

void SetFrameCameraConstants(TFrameBlock& block, const Camera& c)
{
    WindRow(block.aFrameConstants + 480, std::tan(c.m_fFovX / 2), std::tan(c.m_fFovY / 2), c.m_fNearZ, c.m_fFarZ);
    const Vec3& o = c.m_frame.m_vPos;
    WindRow(block.aViewConstants + 512, o.x, o.y, o.z, 0.0f);
    const float* z = c.m_frame.m_aRot[2];
    WindRow(block.aViewConstants + 528, z[0], z[1], z[2], 1.0f);
}

void UpdateWindSway(TFrameBlock& block, int32_t nNow, int32_t nIntensity)
{
    WindState& w = Winds_Wind;
    // The third channel's zero period makes it draw whenever time has advanced, which shifts the
    // numbers the other two get later.
    const int32_t anPeriod[3] = {KV::vell_GrassWindPeriod.m_nValue, KV::vell_TreeWindPeriod.m_nValue, 0};
    for (int c = 0; c < 3; ++c)
    {
        if (int64_t(nNow) - w.anLastChange[c] <= anPeriod[c])
            continue;
        const int32_t r = WindRandom();
        w.anLastChange[c] = Tamb::WrapAdd(nNow, (r >> 10) & 1);
        // Five bits per axis span -0.01 to 0.01: r = 41 gives 9 for x, about -0.0042, and 1 for y,
        // about -0.0094.
        w.afTargetX[c] = float(r & 31) * 0.00064516126f - 0.01f;
        w.afTargetY[c] = float((r >> 5) & 31) * 0.00064516126f - 0.01f;
    }
    // Fixed 10 ms ticks; the rest waits for the next call.
    while (int64_t(nNow) - w.nStepped > 10)
    {
        for (int i = 0; i < 6; ++i)
        {
            const float T = (i & 1) ? w.afTargetY[i / 2] : w.afTargetX[i / 2];
            // Order matters, as each line uses the one before. From rest with target 0.01, one
            // tick gives 0.001 smoothed, 0.001 velocity and 0.000992 position.
            w.afSmoothed[i] += (T - w.afSmoothed[i]) * 0.1f;
            w.afVelocity[i] += w.afSmoothed[i] - w.afPosition[i] * 0.0005f;
            w.afPosition[i] = (w.afPosition[i] + w.afVelocity[i]) * 0.992f;
        }
        w.nStepped = Tamb::WrapAdd(w.nStepped, 10);
    }
    // About 1 / 4096000: intensity 100 with coefficient 40960 scales by about 1.
    constexpr float k = 2.4414064e-7f;
    auto Sway = [&](uint8_t* p, int c, int32_t nCoefX, int32_t nCoefY, int32_t nOn) {
        const float a = float(int64_t(nIntensity) * nCoefX * nOn) * k;
        const float b = float(int64_t(nIntensity) * nCoefY * nOn) * k;
        const float px = w.afPosition[2 * c], py = w.afPosition[2 * c + 1];
        // The second pair is the position turned by a quarter, (y, -x), with its own scale.
        WindRow(p, px * a, py * a, py * b, -px * b);
    };
    Sway(block.aSwayConstants, 0, KV::vell_GrassWindCoefX.m_nValue, KV::vell_GrassWindCoefY.m_nValue,
         KV::vell_GrassWind.m_nValue);
    Sway(block.aSwayConstants + 16, 1, KV::vell_TreeWindCoefX.m_nValue, KV::vell_TreeWindCoefY.m_nValue,
         KV::vell_TreeWind.m_nValue);
    Sway(block.aSwayConstants + 32, 2, 0, 0, 0);
}

} // namespace Vell
