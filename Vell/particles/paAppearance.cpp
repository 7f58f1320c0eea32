/*
 * Behaviors that set how particles look: atlas frame, spin, opacity, dissolve threshold, colour
 * and size. Settings come from a Lua table, a persist stream or another behavior, and dynamic
 * parameters may then replace some of them. Birth hooks store starting values in the particle, and
 * update hooks mostly derive the current value from those and the age, so birth must run first.
 * Updates skip particles whose m_uBins is zero, and both kinds of hook touch only particles that
 * Selects accepts. While the overdraw display is on, opacity is forced to full and the colour and
 * dissolve updates stand still.
 */
#include "Vell/particles/paAppearance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Kesh/script/luaArgs.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paRenderObj.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Leaves the calling function with the first error; a null ErrorText means success. The macro ends
// in its own semicolon, so its uses carry none, and it can be the whole body of a for loop.
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

bool ShowOverdraw()
{
    // A relaxed atomic load is enough: the flag is read on its own and orders no other data.
    return std::atomic_ref<const int32_t>(Kesh::Vars::vell_ParticlesShowOverdraw.m_nValue).load(std::memory_order_relaxed) != 0;
}

bool ReadTextKey(StrID& out, lua_State* L, int nTable, const char* szKey)
{
    // The index is made absolute first, because the push below would shift a relative one. The raw
    // get runs no metamethods, and the pop leaves the stack as it was.
    nTable = lua_absindex(L, nTable);
    lua_pushstring(L, szKey);
    lua_rawget(L, nTable);
    const bool bOk = !Kesh::LuaGetStrID(L, -1, out);
    lua_pop(L, 1);
    return bOk;
}

int32_t ReadAnimType(lua_State* L, int nTable)
{
    // The position in this list is the returned type, so the order must match the enum values. A
    // missing or unknown name gives fatRandom.
    static const char* const s_aNames[] = {"Random", "Cycle", "Ping-Pong", "Cycle Once"};
    StrID id;
    if (ReadTextKey(id, L, nTable, "anim_type"))
        for (int32_t i = 0; i < 4; ++i)
            if (id == StrID(s_aNames[i]))
                return i;
    return fatRandom;
}

int32_t ReadColorType(lua_State* L, int nTable, bool bDissolve)
{
    // The order must match the enum here too. Dissolve refuses "Start color range", which then
    // ends as ectStartOnly like an unknown name.
    static const char* const s_aNames[] = {"Start color only", "Start color range", "Interpolate to end",
                                           "Interpolate through mid", "One of four"};
    StrID id;
    const bool bText = ReadTextKey(id, L, nTable, "type");
    if (bText)
        for (int32_t i = 0; i < 5; ++i)
            if (id == StrID(s_aNames[i]) && !(bDissolve && i == ectStartRange))
                return i;
    if (Debug::g_bVerbose && !(bText && id == StrID(s_aNames[0])))
        KESH_LOG(g_LogDebug, "Unsupported colorization type %s specified!", bText ? id.c_str() : "");
    return ectStartOnly;
}

// The atlas of the particle's emitter, each count at least 1.
void FrameCounts(const Particle& p, ParRenderObj* pSim, int32_t& nCols, int32_t& nRows)
{
    // The 1 by 1 default stands when there is no simulation, the emitter index is out of range or
    // the behavior has no emitter settings. Callers divide by these counts, so neither may be
    // zero.
    nCols = nRows = 1;
    if (!pSim || p.m_nEmitter >= pSim->m_aBehaviors.size())
        return;
    if (const EmitterSettings* s = pSim->m_aBehaviors[p.m_nEmitter]->GetEmitterSettings())
    {
        nCols = std::max(s->m_anFrames[0], 1);
        nRows = std::max(s->m_anFrames[1], 1);
    }
}

void SetFrame(Particle& p, int64_t x, int64_t y)
{
    p.m_nFrameX = uint8_t(x);
    p.m_nFrameY = uint8_t(y);
}

// Frame v of the atlas (column, then row wrapping).
void CycleFrame(Particle& p, int64_t v, int32_t nCols, int32_t nRows)
{
    // With 4 columns and 2 rows, v = 5 gives column 1, row 1, and v = 9 wraps to column 1, row 0.
    // v must not be negative, or the remainders would be negative as well.
    SetFrame(p, v % nCols, (v / nCols) % nRows);
}

int64_t PingPong(int64_t f, int64_t n)
{
    // One period is 2n long and shows both end frames twice: for n = 4, f = 0 to 7 gives 0, 1, 2,
    // 3, 3, 2, 1, 0. f must not be negative.
    int64_t r = f % (2 * n);
    if (r >= n)
        r = 2 * n - r - 1;
    return r;
}

// A fixed threshold in percent becomes 0..255.
void PercentToByte(ColorParam& p)
{
    // Integer division rounds down, so 50 percent becomes 127 and 100 becomes 255. A parameter
    // bound to a dynamic index is left alone.
    if (p.m_nIndex == nFixedParam)
        p.m_uValue = p.m_uValue * 255u / 100u;
}

} // namespace

// ---- TextureAnimate ----

void TextureAnimate::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    // A source of another type passes on only the base settings; the other CopyFrom methods here
    // work the same way.
    if (const auto* o = dynamic_cast<const TextureAnimate*>(&other))
    {
        m_nAnimType = o->m_nAnimType;
        m_nFps = o->m_nFps;
    }
}

void TextureAnimate::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    m_nAnimType = ReadAnimType(L, nTable);
    ReadIntKey(m_nFps, L, nTable, "fps");
}

Tamb::ErrorText TextureAnimate::Persist(Tamb::IPersistStream* s)
{
    // The same calls read and write, so their order is the stream layout; changing it makes
    // existing streams unreadable.
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistInt32(&m_nAnimType))
    return s->PersistInt32(&m_nFps);
}

void TextureAnimate::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim)
{
    // The seed depends on the time and the count, and moves on in the loop header, so skipped
    // particles use up a value too and the seed follows the slot in the array.
    uint32_t uSeed = (uint32_t(nNow) + uint32_t(nCount)) * 2147001325u + 715136305u;
    const int64_t nStepMs = 1000 / std::max(pSim ? pSim->m_nSimulFps : 1, 1);
    for (int32_t i = 0; i < nCount; ++i, uSeed -= 2147001325u)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        int32_t nCols, nRows;
        FrameCounts(p, pSim, nCols, nRows);
        const int64_t n = int64_t(nCols) * nRows;
        // The frame number since birth, from an age in milliseconds: 10 fps at age 250 gives 2. 64
        // bits keep the product from overflowing.
        const int64_t f = int64_t(m_nFps) * p.m_nAge / 1000;
        switch (m_nAnimType)
        {
        case fatCycle:
            // Adding n after the first remainder brings a negative f, from a negative fps, back
            // into range: with n = 8, f = -1 gives frame 7, so the animation runs backwards.
            CycleFrame(p, ((f % n) + n) % n, nCols, nRows);
            break;
        case fatPingPong:
        {
            const int64_t r = PingPong(((f % (2 * n)) + 2 * n) % (2 * n), n);
            SetFrame(p, r % nCols, r / nCols);
            break;
        }
        case fatCycleOnce:
            // The clamp holds the last frame once the sequence has run through.
            CycleFrame(p, std::clamp<int64_t>(f, 0, n - 1), nCols, nRows);
            break;
        default:
        {
            const int64_t nPrev = int64_t(p.m_nAge) - nStepMs;
            // A new random frame is drawn only when the frame number has changed since the
            // previous step. At 10 fps and 33 ms steps, age 99 keeps the frame (66 and 99 both
            // give 0), while age 132 draws one (0 becomes 1). A negative nPrev means the first
            // step, which always draws.
            if (nPrev >= 0 && int64_t(m_nFps) * nPrev / 1000 == f)
                break;
            const uint32_t r = ((uSeed << 16) | (uSeed >> 16)) ^ 0x31415926u;
            // Widened before taking the absolute value, since the smallest 32-bit integer has no
            // positive counterpart in 32 bits.
            const int64_t v = std::abs(int64_t(int32_t(r)));
            CycleFrame(p, v, nCols, nRows);
            break;
        }
        }
    }
}

// ---- TexturePickFrame ----

void TexturePickFrame::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const TexturePickFrame*>(&other))
    {
        m_nAnimType = o->m_nAnimType;
        // The copy carries on the sequence where the source stands. Persist leaves the counter
        // out, so loading does not change it.
        m_nCounter = o->m_nCounter;
    }
}

void TexturePickFrame::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    m_nAnimType = ReadAnimType(L, nTable);
}

Tamb::ErrorText TexturePickFrame::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    return s->PersistInt32(&m_nAnimType);
}

void TexturePickFrame::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        int32_t nCols, nRows;
        FrameCounts(p, pSim, nCols, nRows);
        const int64_t n = int64_t(nCols) * nRows;
        // The counter lives in the behavior, not in the particle, so successive births take
        // successive frames even across separate calls.
        const int64_t c = m_nCounter;
        switch (m_nAnimType)
        {
        case fatRandom:
        {
            // The bound is capped because columns times rows may exceed what the 32-bit argument
            // holds. The row needs no wrapping, as the drawn value lies below n.
            const int64_t v = RandomMod(int32_t(std::min<int64_t>(n, INT32_MAX)));
            SetFrame(p, v % nCols, v / nCols);
            break;
        }
        case fatCycle:
            CycleFrame(p, c, nCols, nRows);
            break;
        case fatPingPong:
        {
            const int64_t r = PingPong(c, n);
            SetFrame(p, r % nCols, r / nCols);
            break;
        }
        default:
            // Cycle Once picks nothing: the frame set at birth stays.
            continue;
        }
        // Only particles that received a frame advance the counter. It restarts at 0 instead of
        // overflowing to a negative number, which CycleFrame and PingPong cannot take.
        if (m_nAnimType != fatRandom)
            m_nCounter = m_nCounter == INT32_MAX ? 0 : m_nCounter + 1;
    }
}

// ---- Rotate ----

void Rotate::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Rotate*>(&other))
    {
        m_fStartMin = o->m_fStartMin;
        m_fStartMax = o->m_fStartMax;
        m_fEndMin = o->m_fEndMin;
        m_fEndMax = o->m_fEndMax;
    }
}

void Rotate::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    bool bMs = false;
    ReadBoolKey(bMs, L, nTable, "use_ms_per_rotation");
    auto read = [&](float& f, const char* szKey) {
        int32_t n = 0;
        if (!ReadIntKey(n, L, nTable, szKey))
            return;
        // Both forms end in degrees per second. As milliseconds per rotation, 2000 gives 360000 /
        // 2000 = 180; as hundredths of a revolution per minute, 3000 is 30 rpm and gives 30 * 6 =
        // 180. Zero milliseconds means no rotation, and a missing key leaves the field unchanged.
        if (bMs)
            f = n != 0 ? float(360000.0 / double(n)) : 0.0f;
        else
            f = float(double(n) / 100.0 * 6.0);
    };
    read(m_fStartMin, "start_rpm_min");
    read(m_fStartMax, "start_rpm_max");
    read(m_fEndMin, "end_rpm_min");
    read(m_fEndMax, "end_rpm_max");
}

Tamb::ErrorText Rotate::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistFloat(&m_fStartMin))
    PERSIST(s->PersistFloat(&m_fStartMax))
    PERSIST(s->PersistFloat(&m_fEndMin))
    return s->PersistFloat(&m_fEndMax);
}

void Rotate::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim, int32_t)
{
    // 64 bits: an unlimited lifetime times the step rate does not fit 32.
    const int64_t nFps = pSim ? pSim->m_nSimulFps : 1;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        const float s = m_fStartMin + RandomFraction() * (m_fStartMax - m_fStartMin);
        const float e = m_fEndMin + RandomFraction() * (m_fEndMax - m_fEndMin);
        // The drawn start rate is added to the angular velocity the particle already has, whereas
        // the step below replaces any earlier one.
        p.m_fAngVel += s;
        const int64_t d = nFps * int64_t(p.m_nLifetime);
        // d / 1000 is the number of simulation steps in a lifetime: 30 per second over 2000 ms
        // makes 60. A zero lifetime or step rate gives a zero step instead of a division by zero.
        p.m_fAngVelStep = d != 0 ? float(double(s - e) * 1000.0 / double(d)) : 0.0f;
    }
}

void Rotate::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        // The change is per call, not per elapsed millisecond, so it fits the step computed at
        // birth only when this runs once per simulation step.
        if (p.m_uBins && Selects(p))
            p.m_fAngVel += p.m_fAngVelStep;
    }
}

// ---- FadeInOut ----

void FadeInOut::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const FadeInOut*>(&other))
    {
        m_FadeInTime = o->m_FadeInTime;
        m_FadeOutTime = o->m_FadeOutTime;
        m_FadeInAlpha = o->m_FadeInAlpha;
        m_FadeOutAlpha = o->m_FadeOutAlpha;
    }
}

void FadeInOut::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadIntParam(m_FadeInTime, L, nDef, nTable, "fade_in_time");
    ReadIntParam(m_FadeOutTime, L, nDef, nTable, "fade_out_time");
    ReadIntParam(m_FadeInAlpha, L, nDef, nTable, "fade_in_alpha");
    ReadIntParam(m_FadeOutAlpha, L, nDef, nTable, "fade_out_alpha");
    // Negative times would break the phase arithmetic in UpdateParticles. ApplyDynamicParams
    // repeats the limit, because a dynamic value can replace the one checked here.
    m_FadeInTime.m_nValue = std::max(m_FadeInTime.m_nValue, 0);
    m_FadeOutTime.m_nValue = std::max(m_FadeOutTime.m_nValue, 0);
}

Tamb::ErrorText FadeInOut::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistIntParam(s, m_FadeInTime))
    PERSIST(PersistIntParam(s, m_FadeOutTime))
    PERSIST(PersistIntParam(s, m_FadeInAlpha))
    return PersistIntParam(s, m_FadeOutAlpha);
}

void FadeInOut::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_FadeInTime.Apply(v);
    m_FadeOutTime.Apply(v);
    m_FadeInAlpha.Apply(v);
    m_FadeOutAlpha.Apply(v);
    m_FadeInTime.m_nValue = std::max(m_FadeInTime.m_nValue, 0);
    m_FadeOutTime.m_nValue = std::max(m_FadeOutTime.m_nValue, 0);
}

void FadeInOut::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    const bool bOverdraw = ShowOverdraw();
    // 64-bit values, so that a very long lifetime times an alpha of up to 255 cannot overflow.
    const int64_t ti = std::max(m_FadeInTime.m_nValue, 0), to = std::max(m_FadeOutTime.m_nValue, 0);
    const int64_t ai = std::clamp(m_FadeInAlpha.m_nValue, 0, 255), ao = std::clamp(m_FadeOutAlpha.m_nValue, 0, 255);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        const int64_t a = p.m_nAge, L = p.m_nLifetime;
        int64_t r;
        // The order of the tests guards the divisions: with to = 0 the a >= L test takes every
        // case the next one would, and the last branch is reached only with L - to - ti above
        // zero. Fade-out is tested before fade-in and wins if they overlap. With L = 1000, ti =
        // 200, to = 300, ai = 255 and ao = 100, age 100 gives 127, age 450 gives 178 and age 850
        // gives 50.
        if (bOverdraw)
            r = 255;
        else if (a >= L)
            r = ao;
        else if (a >= L - to)
            r = (L - a) * ao / to;
        else if (a < ti)
            r = a * ai / ti;
        else
            r = ai + (a - ti) * (ao - ai) / (L - to - ti);
        // The factor is 1/255, which maps the byte range to 0..1. Only the alpha component is
        // written; Colorize writes the other three.
        p.m_vColor[3] = float(r) * 0.003921569f;
    }
}

// ---- Dissolve ----

void Dissolve::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Dissolve*>(&other))
    {
        m_StartMin = o->m_StartMin;
        m_StartMax = o->m_StartMax;
        m_Mid = o->m_Mid;
        m_End = o->m_End;
        m_fMiddlePos = o->m_fMiddlePos;
        m_nType = o->m_nType;
    }
}

void Dissolve::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadColorParam(m_StartMin, L, nDef, nTable, "start_alpha_test_min");
    ReadColorParam(m_StartMax, L, nDef, nTable, "start_alpha_test_max");
    ReadColorParam(m_Mid, L, nDef, nTable, "mid_alpha_test");
    ReadColorParam(m_End, L, nDef, nTable, "end_alpha_test");
    ReadScaledInt(m_fMiddlePos, 1000.0f, L, nTable, "middle_pos");
    m_nType = ReadColorType(L, nTable, true);
    // Runs after all four reads, so the thresholds are kept, persisted and interpolated in 0..255
    // and loading from a stream needs no conversion.
    for (ColorParam* p : {&m_StartMin, &m_StartMax, &m_Mid, &m_End})
        PercentToByte(*p);
}

Tamb::ErrorText Dissolve::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistColorParam(s, m_StartMin))
    PERSIST(PersistColorParam(s, m_StartMax))
    PERSIST(PersistColorParam(s, m_Mid))
    PERSIST(PersistColorParam(s, m_End))
    PERSIST(s->PersistFloat(&m_fMiddlePos))
    return PersistByte(s, m_nType);
}

void Dissolve::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_StartMin.Apply(v);
    m_StartMax.Apply(v);
    m_Mid.Apply(v);
    m_End.Apply(v);
}

void Dissolve::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    const bool bOverdraw = ShowOverdraw();
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        int64_t t;
        if (m_nType == ectOneOfFour)
        {
            const ColorParam* a[4] = {&m_StartMin, &m_StartMax, &m_Mid, &m_End};
            // Bits 6 and 7 of the particle's random value choose the threshold. Colorize chooses
            // by bits 0 and 1, so the two choices do not move together.
            t = a[(p.m_uRandom >> 6) & 3]->m_uValue;
        }
        else
        {
            const int64_t lo = m_StartMin.m_uValue, hi = m_StartMax.m_uValue;
            // The low 16 bits act as a fraction of 65535, so both ends can be reached: from 51 to
            // 153, a masked value of 32768 gives 51 + 51 = 102. This branch serves each type
            // except One of four, so even "Start color only" spreads between min and max.
            t = lo + int64_t((p.m_uRandom ^ 0x9067u) & 0xFFFFu) * (hi - lo) / 65535;
        }
        // The base is stored even during the overdraw display, because UpdateParticles
        // interpolates from it once the display is turned off.
        p.m_nBaseAlphaTest = Tamb::SaturateInt32(t);
        if (!bOverdraw)
            p.m_nAlphaTest = p.m_nBaseAlphaTest;
    }
}

void Dissolve::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    if (ShowOverdraw() || (m_nType != ectToEnd && m_nType != ectThroughMid))
        return;
    const int64_t mid = m_Mid.m_uValue, end = m_End.m_uValue;
    // The middle position in units of 1/65536. Keeping it within 1..65535 leaves both divisors
    // below, m and 65536 - m, above zero.
    const int64_t m = std::clamp<int64_t>(TruncToInt(double(m_fMiddlePos) * 65536.0), 1, 65535);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        // Very long lifetimes keep their birth threshold, and a lifetime of zero or less would not
        // work as a divisor.
        if (!p.m_uBins || !Selects(p) || p.m_nLifetime >= 1000000000 || p.m_nLifetime <= 0)
            continue;
        const int64_t b = p.m_nBaseAlphaTest, a = p.m_nAge, L = p.m_nLifetime;
        int64_t r;
        if (m_nType == ectToEnd)
            r = b + (end - b) * a / L;
        else
        {
            // Age as a fraction of 65536. With b = 0, mid = 200, end = 100 and the middle at one
            // half, age 250 of 1000 gives t = 16384 and r = 100, while age 750 gives t = 49152 and
            // r = 150.
            const int64_t t = a * 65536 / L;
            r = t < m ? b + (mid - b) * t / m : mid + (end - mid) * (t - m) / (65536 - m);
        }
        p.m_nAlphaTest = Tamb::SaturateInt32(r);
    }
}

// ---- Colorize ----

void LinearColor(uint32_t c, float k, float* out)
{
    for (int i = 0; i < 3; ++i)
    {
        // Bits 16 to 23 go to out[0], then 8 to 15 and 0 to 7; the top byte is alpha. Intensity is
        // applied before the power of 2.2, so an intensity of 2 brightens the linear value about
        // 4.6 times. Alpha is scaled without the power. k must not be negative, since the power of
        // a negative base is not a number here.
        const uint32_t ch = (c >> (16 - 8 * i)) & 0xFFu;
        out[i] = std::pow(float(ch) * k / 255.0f, 2.2f);
    }
    out[3] = float(c >> 24) * k / 255.0f;
}

void Colorize::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Colorize*>(&other))
    {
        std::copy(std::begin(o->m_aColors), std::end(o->m_aColors), m_aColors);
        std::copy(std::begin(o->m_aIntensities), std::end(o->m_aIntensities), m_aIntensities);
        m_fMiddlePos = o->m_fMiddlePos;
        m_nType = o->m_nType;
        // The linear colours are derived from colours and intensities, so they are copied along
        // with them to stay in step.
        std::memcpy(m_avLinear, o->m_avLinear, sizeof m_avLinear);
    }
}

void Colorize::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    static const char* const s_aColors[4] = {"start_color_min", "start_color_max", "mid_color", "end_color"};
    static const char* const s_aIntensities[4] = {"start_intensity_min", "start_intensity_max", "mid_intensity",
                                                  "end_intensity"};
    for (int i = 0; i < 4; ++i)
    {
        ReadColorParam(m_aColors[i], L, nDef, nTable, s_aColors[i]);
        ReadScaledParam(m_aIntensities[i], L, nDef, nTable, s_aIntensities[i]);
    }
    ReadScaledInt(m_fMiddlePos, 1000.0f, L, nTable, "middle_pos");
    m_nType = ReadColorType(L, nTable, false);
    // Birth and update read only the linear cache, so it has to be rebuilt after any change to a
    // colour or an intensity. Persist does so after reading, as the cache itself is not in the
    // stream.
    RecomputeAll();
}

Tamb::ErrorText Colorize::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    for (ColorParam& c : m_aColors)
        PERSIST(PersistColorParam(s, c))
    for (ScaledParam& k : m_aIntensities)
        PERSIST(PersistScaledParam(s, k))
    PERSIST(s->PersistFloat(&m_fMiddlePos))
    PERSIST(PersistByte(s, m_nType))
    if (!s->IsWriting())
        RecomputeAll();
    return nullptr;
}

void Colorize::RecomputeAll()
{
    for (int i = 0; i < 4; ++i)
        LinearColor(m_aColors[i].m_uValue, m_aIntensities[i].m_fValue, m_avLinear[i]);
}

void Colorize::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    for (int i = 0; i < 4; ++i)
    {
        // Each slot takes at most one dynamic value: a dynamic colour comes first, and a dynamic
        // intensity is applied only where the colour is fixed. The linear colour is rebuilt in
        // either case.
        if (m_aColors[i].m_nIndex != nFixedParam)
            m_aColors[i].Apply(v);
        else if (m_aIntensities[i].m_nIndex != nFixedParam)
            m_aIntensities[i].Apply(v);
        LinearColor(m_aColors[i].m_uValue, m_aIntensities[i].m_fValue, m_avLinear[i]);
    }
}

void Colorize::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    if (ShowOverdraw())
        return;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        if (m_nType == ectStartOnly || m_nType == ectOneOfFour)
        {
            const float* c = m_avLinear[m_nType == ectStartOnly ? 0 : (p.m_uRandom & 3)];
            std::memcpy(p.m_vBaseColor, c, 4 * sizeof(float));
            // Three components only: the particle's current alpha belongs to the fading and must
            // survive.
            std::memcpy(p.m_vColor, c, 3 * sizeof(float));
        }
        else
        {
            // A single weight serves all three channels, so the result lies on the straight line
            // between the two start colours instead of mixing hues channel by channel.
            const float w = float(p.m_uRandom & 0xFFu) / 255.0f;
            for (int k = 0; k < 3; ++k)
                p.m_vBaseColor[k] = p.m_vColor[k] = m_avLinear[0][k] + w * (m_avLinear[1][k] - m_avLinear[0][k]);
            p.m_vBaseColor[3] = 0.0f;
        }
    }
}

void Colorize::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    if (ShowOverdraw() || (m_nType != ectToEnd && m_nType != ectThroughMid))
        return;
    const float* mid = m_avLinear[2];
    const float* end = m_avLinear[3];
    const float pm = m_fMiddlePos;
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p) || p.m_nLifetime >= 1000000000 || p.m_nLifetime <= 0)
            continue;
        const float t = float(p.m_nAge) / float(p.m_nLifetime);
        // Interpolation starts from the colour stored at birth, because m_vColor is overwritten on
        // each update and would make the change accumulate.
        const float* base = p.m_vBaseColor;
        for (int k = 0; k < 3; ++k)
        {
            if (m_nType == ectToEnd)
                p.m_vColor[k] = base[k] + (end[k] - base[k]) * t;
            else
            {
                const float u = std::min(t, 1.0f);
                // A middle position of 0 always takes this branch, so the division by pm below
                // never sees zero, and a position of 1 yields the mid colour. With pm = 0.5, t =
                // 0.75 lies halfway from mid to end.
                if (u >= pm)
                    p.m_vColor[k] = pm < 1.0f ? mid[k] + (end[k] - mid[k]) * (u - pm) / (1.0f - pm) : mid[k];
                else
                    p.m_vColor[k] = base[k] + (mid[k] - base[k]) * u / pm;
            }
        }
    }
}

// ---- Resize ----

void Resize::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Resize*>(&other))
    {
        m_aAxes[0] = o->m_aAxes[0];
        m_aAxes[1] = o->m_aAxes[1];
        m_bNonSquare = o->m_bNonSquare;
    }
}

void Resize::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    static const char* const s_aKeys[2][6] = {
        {"start_size_min", "start_size_max", "mid_size", "end_size", "mid_point", "distance"},
        {"start_size2_min", "start_size2_max", "mid_size2", "end_size2", "mid_point2", "distance2"}};
    for (int j = 0; j < 2; ++j)
    {
        Axis& a = m_aAxes[j];
        ReadScaledParam(a.m_StartMin, L, nDef, nTable, s_aKeys[j][0]);
        ReadScaledParam(a.m_StartMax, L, nDef, nTable, s_aKeys[j][1]);
        ReadScaledParam(a.m_Mid, L, nDef, nTable, s_aKeys[j][2]);
        ReadScaledParam(a.m_End, L, nDef, nTable, s_aKeys[j][3]);
        // A negative value is kept, as -1 means no middle size. Others are held within 0.01..0.99
        // so that the stretches before and after the middle both have some length.
        if (ReadScaledInt(a.m_fMidPoint, 1000.0f, L, nTable, s_aKeys[j][4]) && a.m_fMidPoint >= 0.0f)
            a.m_fMidPoint = std::clamp(a.m_fMidPoint, 0.01f, 0.99f);
        ReadScaledInt(a.m_fDistance, 1000.0f, L, nTable, s_aKeys[j][5]);
    }
    ReadBoolKey(m_bNonSquare, L, nTable, "non_square_size");
}

Tamb::ErrorText Resize::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    for (Axis& a : m_aAxes)
    {
        PERSIST(PersistScaledParam(s, a.m_StartMin))
        PERSIST(PersistScaledParam(s, a.m_StartMax))
        PERSIST(PersistScaledParam(s, a.m_Mid))
        PERSIST(PersistScaledParam(s, a.m_End))
        PERSIST(s->PersistFloat(&a.m_fMidPoint))
        PERSIST(s->PersistFloat(&a.m_fDistance))
    }
    // Both axes are persisted even for square particles, so the layout does not depend on this
    // flag.
    return s->PersistBool(&m_bNonSquare);
}

void Resize::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    for (Axis& a : m_aAxes)
    {
        a.m_StartMin.Apply(v);
        a.m_StartMax.Apply(v);
        a.m_Mid.Apply(v);
        a.m_End.Apply(v);
    }
}

void Resize::Resize1(Particle& p, ParRenderObj* pSim)
{
    // One axis with a positive distance switches the mode on; the second axis counts only when
    // sizes are not square.
    const bool bDistanceMode = m_aAxes[0].m_fDistance > 0.0f || (m_bNonSquare && m_aAxes[1].m_fDistance > 0.0f);
    float d = 0.0f;
    if (bDistanceMode)
    {
        // Without a simulation or a valid emitter index the position stays zero, and the distance
        // is measured from the origin.
        float e[3] = {};
        if (pSim && p.m_nEmitter < pSim->m_aBehaviors.size())
            pSim->m_aBehaviors[p.m_nEmitter]->GetPosition(e);
        const float v[3] = {p.m_vPos[0] - e[0], p.m_vPos[1] - e[1], p.m_vPos[2] - e[2]};
        d = Len3(v);
    }
    for (int j = 0; j < (m_bNonSquare ? 2 : 1); ++j)
    {
        const Axis& a = m_aAxes[j];
        float x = float(p.m_nAge), S = float(p.m_nLifetime);
        // Even in distance mode, an axis with a negative distance still runs on age. The min holds
        // the end size for particles beyond the full distance.
        if (bDistanceMode && a.m_fDistance >= 0.0f)
        {
            x = std::min(d, a.m_fDistance);
            S = a.m_fDistance;
        }
        const float start = j == 0 ? p.m_fStartSizeX : p.m_fStartSizeY;
        const float mid = a.m_Mid.m_fValue, end = a.m_End.m_fValue;
        float size;
        // Only exactly -1 selects the single run from start to end; a zero span then keeps the
        // start size.
        if (a.m_fMidPoint == -1.0f)
            size = S != 0.0f ? start + (end - start) * x / S : start;
        else
        {
            // The middle in the units of x. With a middle point of 0.25 and S = 2000, q = 500: age
            // 250 lies halfway from start to mid, and age 1250 halfway from mid to end. The
            // corrections below keep q off zero and off S, both of which would lead to a zero
            // divisor.
            float q = a.m_fMidPoint * S;
            if (q == 0.0f)
                q = 1.0f;
            else if (q == S)
                q = S - 1.0f;
            if (x < q)
                size = start + (mid - start) * x / q;
            else
                size = S == 0.0f || S == q ? mid : mid + (end - mid) * (x - q) / (S - q);
        }
        (j == 0 ? p.m_fSizeX : p.m_fSizeY) = size;
    }
    if (!m_bNonSquare)
        p.m_fSizeY = p.m_fSizeX;
}

void Resize::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim, int32_t)
{
    const bool bDistanceMode = m_aAxes[0].m_fDistance > 0.0f || (m_bNonSquare && m_aAxes[1].m_fDistance > 0.0f);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        const Axis& a = m_aAxes[0];
        // Only the start sizes are stored here; Resize1 computes the current size from them each
        // time, so changes do not accumulate. A square particle reuses the first draw for its
        // second axis.
        p.m_fStartSizeX = a.m_StartMin.m_fValue + RandomFraction() * (a.m_StartMax.m_fValue - a.m_StartMin.m_fValue);
        if (m_bNonSquare)
        {
            const Axis& b = m_aAxes[1];
            p.m_fStartSizeY = b.m_StartMin.m_fValue + RandomFraction() * (b.m_StartMax.m_fValue - b.m_StartMin.m_fValue);
        }
        else
            p.m_fStartSizeY = p.m_fStartSizeX;
        if (bDistanceMode)
        {
            // In distance mode the current size is also set at birth. The age is zero during the
            // call, so an axis that runs on age gives its start size, and is then put back.
            const int32_t nAge = p.m_nAge;
            p.m_nAge = 0;
            Resize1(p, pSim);
            p.m_nAge = nAge;
        }
    }
}

void Resize::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (p.m_uBins && Selects(p))
            Resize1(p, pSim);
    }
}

// The maker functions return objects created with plain new, so the caller becomes their owner.
Behavior* CreateTextureAnimate() { return new TextureAnimate; }
Behavior* CreateTexturePickFrame() { return new TexturePickFrame; }
Behavior* CreateRotate() { return new Rotate; }
Behavior* CreateFadeInOut() { return new FadeInOut; }
Behavior* CreateDissolve() { return new Dissolve; }
Behavior* CreateColorize() { return new Colorize; }
Behavior* CreateResize() { return new Resize; }

#undef PERSIST

} // namespace Vell::Particles
