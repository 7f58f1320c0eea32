// The time-of-day sun: it rises at one azimuth, culminates at the maximum elevation at noon and
// sets at another azimuth; a day lasts 24 "hours" of m_nMsPerHour game milliseconds.
#include <algorithm>
#include <cmath>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"

namespace Vell {

namespace {

constexpr double dArcMinute = 0.0002908882086657216;

} // namespace

// Fits two cosine curves of the time from noon, which GetSunPosition evaluates: sin(altitude) = c
// * m_fSunB + m_fSunA, and cos(altitude) * cos(azimuth) = c * m_fSunD + m_fSunC. Call it again
// when a variable read here changes, because the results are kept in fields.
void Engine::ComputeSunParams()
{
    using namespace Kesh::Vars;
    const double rise = std::clamp(vell_TODSunriseTime.m_nValue, 0, 1440);
    const double set = std::clamp(vell_TODSunsetTime.m_nValue, 0, 1440);
    const double riseAzi = std::clamp(vell_TODSunriseAzi.m_nValue, 0, 21600);
    const double setAzi = std::clamp(vell_TODSunsetAzi.m_nValue, 0, 21600);
    const double L = set - rise;
    m_fNoon = float(rise + L / 2);
    const double h = -(L / 2880.0) * 21600.0 * dArcMinute;
    // Cosine of the sun's angle from noon at sunrise and sunset. Sunrise 360 and sunset 1080 give
    // L = 720, h = -pi / 2 and l near 0, so A is about 0 and the altitude is 0 at both times.
    const double l = std::cos(h);
    const double e = std::clamp(vell_TODSunMaxElevation.m_nValue, 0, 5400) * dArcMinute;
    const double v = std::sin(e);
    // A day without daylight (l = 1) has no arc: the sun stays at its maximum elevation.
    const double A = l != 1.0 ? v * l / (l - 1) : 0.0;
    m_fSunA = float(A);
    m_fSunB = float(v - A);
    const double C = std::cos(riseAzi * dArcMinute);
    const double D = std::cos(((setAzi - riseAzi) / 2 + riseAzi) * dArcMinute);
    const double E = l != 1.0 ? (D * std::cos(e) - C) / (1 - l) : 0.0;
    m_fSunD = float(E);
    m_fSunC = float(C - E * l);
    m_fAzimuthSum = float((riseAzi + setAzi) * dArcMinute);
    m_fMinShadowAltitude = float(vell_TODSunShadowMinAltitude.m_nValue / 60.0 * 0.017453292519943295);
    // GetSunPosition reads these flags and the fields set above, so both flags are cleared first
    // and the samples below see the plain acos result. A falling azimuth then marks the half day
    // that needs mirroring.
    m_bAzimuthFlipAm = m_bAzimuthFlipPm = 0;
    float a0, a1, alt;
    GetSunPosition(a0, alt, float(rise));
    GetSunPosition(a1, alt, float(rise + 2));
    const uint8_t bAm = a0 > a1;
    GetSunPosition(a0, alt, m_fNoon + 10);
    GetSunPosition(a1, alt, m_fNoon + 30);
    m_bAzimuthFlipPm = a0 > a1;
    m_bAzimuthFlipAm = bAm;
}

void Engine::GetSunPosition(float& fAzimuth, float& fAltitude, float fMinute)
{
    if (fMinute < 0)
        fMinute = GetTimeOfDay();
    const double c = std::cos((double(fMinute) - m_fNoon) * 0.004363323);
    const double s = std::clamp(c * m_fSunB + m_fSunA, -1.0, 1.0);
    const double alt = std::asin(s);
    const double ca = std::cos(alt);
    double azi = std::acos(std::clamp(ca != 0.0 ? (c * m_fSunD + m_fSunC) / ca : 1.0, -1.0, 1.0));
    // acos covers only half a turn. With rise at 90 degrees and set at 270 the sum is 360, so 170
    // in a flipped half becomes 190.
    if ((fMinute < m_fNoon && m_bAzimuthFlipAm) || (fMinute > m_fNoon && m_bAzimuthFlipPm))
        azi = m_fAzimuthSum - azi;
    if (Kesh::Vars::vell_TODNorthRotation.m_nValue >= 1)
        azi = std::fmod(Kesh::Vars::vell_TODNorthRotation.m_nValue * dArcMinute + azi, 6.2831855);
    fAzimuth = float(azi);
    fAltitude = float(alt);
}

void Engine::SetTimeOfDay(float fMinute, int32_t nMsPerHour)
{
    m_nMsPerHour = nMsPerHour;
    m_nTodBase = int32_t(int64_t(Kesh::GameSession::GetGameTime()) - int64_t(fMinute / 60.0f * float(nMsPerHour)));
}

float Engine::GetTimeOfDay()
{
    // A day of no length has no time of day: always midnight.
    const int64_t nDay = int64_t(m_nMsPerHour) * 24;
    if (nDay <= 0)
        return 0.0f;
    int64_t t = (int64_t(Kesh::GameSession::GetGameTime()) - m_nTodBase) % nDay;
    // The remainder is negative when the base lies ahead of the clock: with a 24000 ms day, -1000
    // becomes 23000, which is minute 1380.
    if (t < 0)
        t += nDay;
    return float(double(t) * 60.0 / m_nMsPerHour);
}

} // namespace Vell
