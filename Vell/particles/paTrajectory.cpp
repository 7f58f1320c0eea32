/*
 * Particle behaviours that displace newborn particles along animated shapes, swing them on sine
 * waves, drive them by the terrain's slope, copy state from other particles, or change their bins
 * with age. Each one reads its settings from a Lua table, persists them in a fixed order and
 * touches only the particles its base class selects. The shape functions work on a time within one
 * cycle; TrajectoryAnim::Evaluate turns the clock into that time, and AnimatedTrajectory adds up
 * the results of its animations. Movement is the difference between the displacement now and a
 * predicted one, and the prediction can depend on the edge cached by the evaluation before it.
 * Poly-lines come from a registry under a lock and are copied before use.
 */
#include "Vell/particles/paTrajectory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFixed.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paRenderObj.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Leaves the calling function at the first error, so it fits only functions that return ErrorText.
// It carries its own semicolon.
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;

constexpr double dTrajPi = 3.14159265358979323846;
// More animations than a definition can sensibly hold are a damaged stream or table.
constexpr int32_t nMaxAnims = 64;
// An array with static lifetime, so the text is still valid after Persist has returned it.
constexpr char errTooManyAnims[] = "Too many trajectory animations";

// Cuts off the fraction: a step of 0.0333 s gives 33 ms.
int32_t StepMs(const ParRenderObj* pSim) { return TruncToInt(double(SimStepSeconds(pSim)) * 1000.0); }
// A remainder that is never negative for positive n: -1 with n = 5 gives 4.
int32_t PosMod(int64_t a, int64_t n) { return int32_t(((a % n) + n) % n); }

Vec3f VAdd(const Vec3f& a, const Vec3f& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3f VSub(const Vec3f& a, const Vec3f& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3f VMul(const Vec3f& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }

// ---- the registered poly-line blocks ----

struct PolylineBlock
{
    // Borrowed, not owned: the block must stay alive until it is unregistered. It holds a point
    // count, then x, y and the distance along the line for each point, in hundredths.
    const int32_t* pWords;
    int32_t nWords;
};
// Guards the map and also the reading of a block's words, so once UnregisterTrajectoryPolyline
// returns no copy is still reading that block.
std::mutex s_PolylineLock;
std::map<uint64_t, PolylineBlock>& Polylines()
{
    // Built at the first call, so registering works during static initialisation as well.
    static std::map<uint64_t, PolylineBlock> s_Map;
    return s_Map;
}

// The raw lookup runs no metamethods, and the pop leaves the stack as it was. nTable must be an
// absolute index, since the pushed key would shift a relative one.
bool ReadNumberKey(float& f, lua_State* L, int nTable, const std::string& sKey)
{
    lua_pushlstring(L, sKey.data(), sKey.size());
    lua_rawget(L, nTable);
    const bool bOk = !Kesh::LuaGetFloat(L, -1, f);
    lua_pop(L, 1);
    return bOk;
}

} // namespace

uint64_t RegisterTrajectoryPolyline(const int32_t* pBlock, int32_t nWords)
{
    if (!pBlock || nWords < 1)
        return 0;
    // The address itself is the key, so registering a block again only updates its size. 0 is kept
    // for refused blocks.
    const uint64_t u = uint64_t(reinterpret_cast<uintptr_t>(pBlock));
    std::lock_guard<std::mutex> lock(s_PolylineLock);
    Polylines()[u] = PolylineBlock{pBlock, nWords};
    return u;
}

void UnregisterTrajectoryPolyline(uint64_t u)
{
    std::lock_guard<std::mutex> lock(s_PolylineLock);
    Polylines().erase(u);
}

std::vector<int32_t> CopyTrajectoryPolyline(uint64_t u)
{
    std::lock_guard<std::mutex> lock(s_PolylineLock);
    const auto it = Polylines().find(u);
    if (it == Polylines().end())
        return {};
    const PolylineBlock& b = it->second;
    // The block's own count is not taken beyond its size: 10 words hold at most 3 points, so a
    // count of 5 becomes 3 and a negative one 0.
    const int64_t n = std::clamp<int64_t>(b.pWords[0], 0, (int64_t(b.nWords) - 1) / 3);
    std::vector<int32_t> out(b.pWords, b.pWords + 1 + n * 3);
    // The copy carries the corrected count, so its readers can rely on it.
    out[0] = int32_t(n);
    return out;
}

// ---- shapes ----

int32_t TrajectoryPolygonOffset(int32_t f, float r, int32_t n, int32_t nStep, int32_t c, bool bReversed, int32_t nPinned,
                                Vec3f& out)
{
    // Angle from one corner to the next, negative when reversed. A star has n = 5 and nStep = 2,
    // which is 144 degrees and so joins every second corner.
    const double theta = (bReversed ? -360.0 : 360.0) / n * nStep * dTrajPi / 180.0;
    auto vertex = [&](int32_t j) {
        const double a = double(j) * theta;
        return Vec3f{float(r * std::cos(a)), float(r * std::sin(a)), 0.0f};
    };
    // A negative time is moved up by one cycle.
    const int64_t o = f < 0 ? int64_t(f) + c : f;
    // The edge the time falls on: n = 4, c = 1000 and o = 600 give 2400 / 1000, edge 2.
    const int32_t w = PosMod(int64_t(n) * o / c, n);
    const int32_t k = nPinned >= 0 ? nPinned % n : w;
    const double seg = double(c) / n;
    float g;
    // The share of the edge already covered: in the same example edges last 250, so 600 leaves 100
    // and g is 0.4. On a pinned edge that is not the current one, the point waits at its end if
    // the time has passed it, or at its start if the time is before it.
    if (k == w)
        g = seg == 0.0 ? 0.0f : float(std::fmod(double(o), seg) / seg);
    else
        g = k < w ? 1.0f : 0.0f;
    const Vec3f a = vertex(k), b = vertex((k + 1) % n);
    out = VAdd(a, VMul(VSub(b, a), g));
    // The edge used is returned so that the caller can pin it next time.
    return k;
}

Vec3f TrajectoryLineOffset(int32_t f, float r, int32_t c, bool bReversed, const Vec3f& axis)
{
    // Runs from 0 to r once per cycle: f = 250, c = 1000 and r = 2 give 0.5, or 1.5 when reversed.
    const float g = float(double(PosMod(f, c)) / c);
    return VMul(axis, r * (bReversed ? 1.0f - g : g));
}

Vec3f TrajectoryPolylineOffset(int32_t f, int32_t c, bool bReversed, const std::vector<int32_t>* pPoly)
{
    if (!pPoly || pPoly->empty() || (*pPoly)[0] <= 0)
        return {};
    const std::vector<int32_t>& v = *pPoly;
    // Checks the count against the vector's size again, because this function takes any vector.
    const int32_t n = std::min<int32_t>(v[0], int32_t((v.size() - 1) / 3));
    if (n <= 0)
        return {};
    auto x = [&](int32_t i) { return float(v[1 + 3 * i]) * 0.01f; };
    auto y = [&](int32_t i) { return float(v[2 + 3 * i]) * 0.01f; };
    auto d = [&](int32_t i) { return float(v[3 + 3 * i]) * 0.01f; };
    const int64_t ff = f < 0 ? int64_t(f) + c : f;
    const float L = d(n - 1);
    // Turns time into distance along the line, so the speed is even whatever the spacing of the
    // points.
    const float s = float(double(bReversed ? c - ff : ff) * L / c);
    // Starts with the last point when s is at or past the end; otherwise the loop finds the
    // segment. Distances 0, 1 and 3 with f halfway give s = 1.5, segment 1 and u = 0.25.
    int32_t i = s >= d(n - 1) ? n - 1 : 0;
    for (int32_t k = 0; k + 1 < n; ++k)
        if (d(k) <= s && s < d(k + 1))
        {
            i = k;
            break;
        }
    // Past the last point the partner is the first one. Reversed at time 0, s equals the full
    // length, u is 0 and the last point itself comes out.
    const int32_t j = i + 1 < n ? i + 1 : 0;
    const float span = d(j) - d(i);
    // Two points at the same distance would divide by 0.
    const float u = span != 0.0f ? (s - d(i)) / span : 0.0f;
    return {x(i) + (x(j) - x(i)) * u, y(i) + (y(j) - y(i)) * u, 0.0f};
}

Vec3f TrajectoryAnim::Evaluate(int32_t t, bool bLock, const std::vector<int32_t>* pPoly)
{
    // Loop type 2 plays once: after its duration it displaces nothing.
    if (m_nLoopType == 2 && t >= m_nDuration)
        return {};
    int64_t c = m_nDuration;
    if (c <= 0)
        return {};
    // p counts whole cycles and tm is the time inside the current one.
    const int64_t p = t / c;
    const int64_t tm = t % c;
    int32_t f;
    // The scale and offset remap the time and wrap it: tm = 300, scale 2, offset 500 and c = 1000
    // give 1100, then 100.
    if (m_fScale == 1.0f && m_nOffset == 0)
        f = int32_t(tm);
    else
        f = int32_t(int64_t(TruncToInt(double(tm) * m_fScale + m_nOffset)) % c);
    // The upper bound passed is c - 1, the largest time a cycle can hold.
    if (m_nEase >= 0)
        f = EasingValue(m_nEase, f, int32_t(c - 1));
    // Loop type 1 flips the direction in every odd cycle; with m_bReverse set, the even cycles run
    // backwards instead.
    const bool bReversed = m_bReverse != (m_nLoopType == 1 && (p & 1) != 0);
    float a = m_fRadius, b = m_fRadiusEnd;
    // Loop type 3 carries the radius on from cycle to cycle: 1 to 3 is followed by 3 to 5. A
    // shrinking radius passes through zero and grows again: 3 to 1, then 1 to 1, then 1 to 3.
    if (m_nLoopType == 3)
    {
        const float o = a - float(p) * (a - b);
        const float na = std::fabs(o), nb = std::fabs(o - (a - b));
        a = na, b = nb;
    }
    float r = a;
    if (a != b)
    {
        const double q = double(tm) / double(c);
        int64_t c2 = c;
        // Stretches the cycle along with the radius: c = 1000, radii 1 to 2 and q = 0.5 give 1500.
        if (m_bScaleDurWithRad)
            c2 = c + TruncToInt(q * double(int64_t(TruncToInt(double(c) * b / a)) - c));
        r = float(a + q * (b - a));
        c = c2;
    }
    // A zero radius ends here for every shape, the poly-line included, although its points take no
    // radius.
    if (c <= 0 || c > INT32_MAX || r == 0.0f)
        return {};
    const int32_t nc = int32_t(c);
    Vec3f out{};
    switch (m_nShape)
    {
    case tsStar:
    case tsPentagon:
    case tsSquare:
    case tsHexagon:
    case tsTriangle:
    case tsCircle:
    {
        // Corner count and step for each shape. The row is picked by the shape's value, so the two
        // orders must match. The circle is drawn as 255 short edges.
        static const int32_t s_aVertices[6][2] = {{5, 2}, {5, 1}, {4, 1}, {6, 1}, {3, 1}, {255, 1}};
        const int32_t* vs = s_aVertices[m_nShape];
        // Only a locked call holds on to the cached edge, and a circle never does, as its edges
        // are too short to matter.
        const int32_t nPinned = bLock && m_nShape != tsCircle && m_nCachedEdge >= 0 ? m_nCachedEdge : -1;
        // Unlocked calls refresh the cache as well. That is why the displacement for now must be
        // evaluated before a locked prediction, which then stays on the same edge.
        m_nCachedEdge = TrajectoryPolygonOffset(f, r, vs[0], vs[1], nc, bReversed, nPinned, out);
        break;
    }
    case tsLineZ:
        out = TrajectoryLineOffset(f, r, nc, bReversed, {0.0f, 0.0f, 1.0f});
        break;
    case tsLineX:
        out = TrajectoryLineOffset(f, r, nc, bReversed, {1.0f, 0.0f, 0.0f});
        break;
    case tsLineY:
        out = TrajectoryLineOffset(f, r, nc, bReversed, {0.0f, 1.0f, 0.0f});
        break;
    case tsPolyline:
        out = TrajectoryPolylineOffset(f, nc, bReversed, pPoly);
        break;
    default:
        // Not a shape: no displacement.
        return {};
    }
    // The weight is a percentage: 50 halves the displacement.
    return VMul(out, m_fWeight * 0.01f);
}

// ---- AnimatedTrajectory ----

void AnimatedTrajectory::CopyFrom(const Behavior& other)
{
    // The shared part is copied in any case, the rest only from the same type. The poly-line copy
    // and the running birth counters are not taken over.
    CopyBase(other);
    if (const auto* o = dynamic_cast<const AnimatedTrajectory*>(&other))
    {
        m_aAnims = o->m_aAnims;
        m_nAnimsCount = o->m_nAnimsCount;
        m_bFaceAlongAnim = o->m_bFaceAlongAnim;
        m_bAttemptGoodFutureDisp = o->m_bAttemptGoodFutureDisp;
        m_fAddToEmitterVelo = o->m_fAddToEmitterVelo;
        m_fAddToParticleVelo = o->m_fAddToParticleVelo;
        m_fOverwriteParticleVelo = o->m_fOverwriteParticleVelo;
        m_bSmoothZeroAngles = o->m_bSmoothZeroAngles;
        m_bDisperseAlongMotion = o->m_bDisperseAlongMotion;
        m_bLockPredictionsOnPolyEdge = o->m_bLockPredictionsOnPolyEdge;
    }
}

void AnimatedTrajectory::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    // Made absolute because the reads below push keys onto the stack.
    nTable = lua_absindex(L, nTable);
    ReadNumberKey(m_fOverwriteParticleVelo, L, nTable, "OverwriteParticleVelo");
    ReadNumberKey(m_fAddToParticleVelo, L, nTable, "AddToParticleVelo");
    ReadNumberKey(m_fAddToEmitterVelo, L, nTable, "AddToEmitterVelo");
    ReadBoolKey(m_bFaceAlongAnim, L, nTable, "FaceAlongAnim");
    ReadIntKey(m_nAnimsCount, L, nTable, "AnimsCount");
    ReadBoolKey(m_bAttemptGoodFutureDisp, L, nTable, "AttemptToGetGoodFutureDisp");
    ReadBoolKey(m_bSmoothZeroAngles, L, nTable, "SmoothOutZeroVecLenAngles");
    ReadBoolKey(m_bDisperseAlongMotion, L, nTable, "DisperseAlongMotion");
    ReadBoolKey(m_bLockPredictionsOnPolyEdge, L, nTable, "LockPredictionsOnPolyEdge");
    // Limits the loop and the memory whatever count the table gives.
    m_nAnimsCount = std::clamp(m_nAnimsCount, 0, nMaxAnims);
    m_aAnims.clear();
    // One record serves for all animations, so a shape, duration or weight missing from one entry
    // carries over from the entry before. The radii and the scale do not: they fall to 0.
    TrajectoryAnim a;
    for (int32_t i = 1; i <= m_nAnimsCount; ++i)
    {
        const std::string n = std::to_string(i);
        float f = 0.0f;
        int32_t k = 0;
        if (ReadNumberKey(f, L, nTable, "Anim" + n))
            a.m_nShape = TruncToInt(f);
        if (ReadNumberKey(f, L, nTable, "AnimDuration" + n))
            a.m_nDuration = TruncToInt(f);
        if (ReadNumberKey(f, L, nTable, "AnimWeight" + n))
            a.m_fWeight = f;
        // Radii come as whole thousandths: 1500 gives 1.5.
        a.m_fRadius = ReadIntKey(k, L, nTable, ("AnimRadius" + n).c_str()) ? float(k) * 0.001f : 0.0f;
        a.m_fRadiusEnd = ReadIntKey(k, L, nTable, ("AnimRadiusEnd" + n).c_str()) ? float(k) * 0.001f : 0.0f;
        ReadBoolKey(a.m_bScaleDurWithRad, L, nTable, ("ScaleDurWithRad" + n).c_str());
        ReadBoolKey(a.m_bReverse, L, nTable, ("ReverseAnimDirection" + n).c_str());
        // A scale of 100 in the table is 1.0.
        a.m_fScale = ReadIntKey(k, L, nTable, ("AnimScale" + n).c_str()) ? float(k) * 0.01f : 0.0f;
        ReadIntKey(a.m_nOffset, L, nTable, ("AnimOffset" + n).c_str());
        ReadIntKey(a.m_nEase, L, nTable, ("AnimEase" + n).c_str());
        ReadIntKey(a.m_nLoopType, L, nTable, ("AnimLoopType" + n).c_str());
        ReadBoolKey(a.m_bKeepWithinSameAnim, L, nTable, ("KeepWithinSameAnim" + n).c_str());
        a.m_nCachedEdge = -1;
        m_aAnims.push_back(a);
    }
}

// The same calls read and write, so their order is the stream's layout and a field moved here no
// longer matches stored data.
Tamb::ErrorText AnimatedTrajectory::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistBool(&m_bLockPredictionsOnPolyEdge))
    PERSIST(s->PersistBool(&m_bDisperseAlongMotion))
    PERSIST(s->PersistBool(&m_bSmoothZeroAngles))
    PERSIST(s->PersistBool(&m_bAttemptGoodFutureDisp))
    PERSIST(s->PersistFloat(&m_fOverwriteParticleVelo))
    PERSIST(s->PersistFloat(&m_fAddToParticleVelo))
    PERSIST(s->PersistFloat(&m_fAddToEmitterVelo))
    PERSIST(s->PersistBool(&m_bFaceAlongAnim))
    int32_t n = int32_t(m_aAnims.size());
    PERSIST(s->PersistInt32(&n))
    if (!s->IsWriting())
    {
        // The old animations go before the count is checked, so a refused stream leaves none
        // behind. The check must come before the resize, which would otherwise take any size.
        m_aAnims.clear();
        m_nAnimsCount = 0;
        if (n < 0 || n > nMaxAnims)
            return errTooManyAnims;
        m_aAnims.resize(size_t(n));
    }
    for (TrajectoryAnim& a : m_aAnims)
    {
        PERSIST(s->PersistInt32(&a.m_nShape))
        PERSIST(s->PersistInt32(&a.m_nDuration))
        PERSIST(s->PersistFloat(&a.m_fWeight))
        PERSIST(s->PersistFloat(&a.m_fRadius))
        PERSIST(s->PersistFloat(&a.m_fRadiusEnd))
        PERSIST(s->PersistBool(&a.m_bScaleDurWithRad))
        PERSIST(s->PersistBool(&a.m_bReverse))
        PERSIST(s->PersistFloat(&a.m_fScale))
        PERSIST(s->PersistInt32(&a.m_nOffset))
        PERSIST(s->PersistInt32(&a.m_nEase))
        PERSIST(s->PersistInt32(&a.m_nLoopType))
        PERSIST(s->PersistBool(&a.m_bKeepWithinSameAnim))
        a.m_nCachedEdge = -1;
        // Counted one by one, so after an error midway m_nAnimsCount covers only the animations
        // read completely.
        if (!s->IsWriting())
            ++m_nAnimsCount;
    }
    return nullptr;
}

void AnimatedTrajectory::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    // Words 1 and 11 are the low and high halves of the key that RegisterTrajectoryPolyline
    // returned.
    if (v.Holds(11) && v.m_pWords[1] != 0)
    {
        const uint64_t u = uint64_t(v.m_pWords[11]) << 32 | v.m_pWords[1];
        // Only a block that was registered is read; other words leave the copy as it was.
        std::vector<int32_t> copy = CopyTrajectoryPolyline(u);
        if (!copy.empty())
            m_aPolyline = std::move(copy);
    }
    // Gives all animations one fixed radius in thousandths, so none grows or shrinks any more; 0
    // leaves the radii alone.
    if (v.Holds(2) && v.m_pWords[2] != 0)
        for (TrajectoryAnim& a : m_aAnims)
            a.m_fRadius = a.m_fRadiusEnd = float(v.Int(2)) * 0.001f;
}

// Adds up all animations at time t, unlocked, and so sets the edges that a locked prediction will
// keep. The smaller of the count and the vector's size bounds the loop.
Vec3f AnimatedTrajectory::GetDisplacement(int32_t t)
{
    Vec3f d{};
    const std::vector<int32_t>* pPoly = m_aPolyline.empty() ? nullptr : &m_aPolyline;
    const size_t n = std::min(size_t(std::max(m_nAnimsCount, 0)), m_aAnims.size());
    for (size_t i = 0; i < n; ++i)
        d = VAdd(d, m_aAnims[i].Evaluate(t, false, pPoly));
    return d;
}

Vec3f AnimatedTrajectory::GetFutureDisplacement(int32_t nFuture, int32_t nNow)
{
    Vec3f d{};
    const std::vector<int32_t>* pPoly = m_aPolyline.empty() ? nullptr : &m_aPolyline;
    const size_t n = std::min(size_t(std::max(m_nAnimsCount, 0)), m_aAnims.size());
    for (size_t i = 0; i < n; ++i)
    {
        TrajectoryAnim& a = m_aAnims[i];
        int32_t t = nFuture;
        // Keeps the prediction in the cycle that nNow is in, so that a restart does not look like
        // a huge leap back. With duration 1000, now 950 and future 1050 the time becomes 999; a
        // future in an earlier cycle becomes the start of the current one.
        if ((a.m_bKeepWithinSameAnim || a.m_nLoopType == 2) && a.m_nDuration > 0)
        {
            const int64_t c = a.m_nDuration, pf = nFuture / c, pn = nNow / c;
            if (pf > pn)
                t = Tamb::SaturateInt32((pn + 1) * c - 1);
            else if (pf < pn)
                t = Tamb::SaturateInt32(pn * c);
        }
        // The only evaluation that may be locked to the cached edge.
        d = VAdd(d, a.Evaluate(t, m_bLockPredictionsOnPolyEdge, pPoly));
    }
    return d;
}

Vec3f AnimatedTrajectory::PredictDisplacement(int32_t nNow, int32_t nStep, const Vec3f& cur)
{
    if (!m_bAttemptGoodFutureDisp)
        return GetFutureDisplacement(Tamb::SaturateInt32(int64_t(nNow) + nStep), nNow);
    Vec3f d{};
    // Looks up to ten steps ahead for a displacement that differs from the current one, so a pause
    // in the animation still gives a direction. If nothing changes, the tenth result is returned.
    for (int64_t k = 1; k <= 10; ++k)
    {
        d = GetFutureDisplacement(Tamb::SaturateInt32(nNow + k * nStep), nNow);
        if (d != cur)
            break;
    }
    return d;
}

void AnimatedTrajectory::MoveEmitters(ParRenderObj* pSim, int32_t t)
{
    if (std::fabs(m_fAddToEmitterVelo) <= 0.000001f || !pSim)
        return;
    // Evaluated before the prediction, since it sets the edge that the prediction may be held to.
    const Vec3f cur = GetDisplacement(t);
    const Vec3f next = PredictDisplacement(t, StepMs(pSim), cur);
    // The setting is a percentage of the movement: 100 passes on all of it.
    const Vec3f delta = VMul(VSub(next, cur), m_fAddToEmitterVelo * 0.01f);
    // Reaches only emitters that share a bin with this behaviour and are active at t.
    for (Behavior* e : pSim->m_aEmitters)
        if ((e->m_uBins & m_uBins) && e->IsActiveAt(t))
            if (auto* pe = dynamic_cast<PlainEmitter*>(e))
                pe->AddMovement(delta.data());
}

void AnimatedTrajectory::SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4&, const Matrix4x4&,
                                      int32_t)
{
    if (!pSim)
        return;
    // Once the simulation holds particles, the time is taken one step ahead.
    const int32_t t = Tamb::SaturateInt32(int64_t(pSim->m_nSimTime) + (pSim->m_aParticles.empty() ? 0 : StepMs(pSim)));
    if (t >= 0)
    {
        MoveEmitters(pSim, t);
        const float* r = mWorld.m[0];
        // The length of the matrix's first row, which stands for the scale of all three axes.
        // BirthParticles uses it for particles kept in world space.
        m_fWorldScale = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    // Until the first birth is recorded, tells the emitters whether to spread particles along the
    // movement themselves; they should not when this behaviour does it.
    if (m_nLastBirthTime == -1)
        for (Behavior* e : pSim->m_aEmitters)
            if (e->m_uBins & m_uBins)
                if (auto* pe = dynamic_cast<PlainEmitter*>(e))
                    pe->SetSpreadAlongMovement(!m_bDisperseAlongMotion);
}

void AnimatedTrajectory::BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim,
                                        int32_t nBatch)
{
    // Several calls with the same time continue one batch; a new time starts again at index 0.
    if (nNow != m_nLastBirthTime)
    {
        m_nLastBirthTime = nNow;
        m_nBatchIndex = 0;
    }
    const int32_t nBatchSize = std::max(nBatch, 1);
    for (int32_t i = 0; i < nCount; ++i)
    {
        const Vec3f cur = GetDisplacement(nNow);
        Vec3f move{};
        float A = 90.0f;
        const bool bVelo = std::fabs(m_fAddToParticleVelo) > 0.000001f || std::fabs(m_fOverwriteParticleVelo) > 0.000001f;
        // The prediction is skipped when no setting needs the movement.
        if (m_bFaceAlongAnim || m_bDisperseAlongMotion || bVelo)
        {
            move = VSub(PredictDisplacement(nNow, StepMs(pSim), cur), cur);
            if (m_bFaceAlongAnim || m_bDisperseAlongMotion)
            {
                const float l2 = move[0] * move[0] + move[1] * move[1] + move[2] * move[2];
                if (l2 > 0.000001f)
                {
                    const float l = std::sqrt(l2);
                    // The direction of the movement in degrees from 0 up to 360, then turned by
                    // 90: a movement along +y gives 90 and an angle of 180.
                    float deg = float(std::atan2(double(move[1] / l), double(move[0] / l)) * 180.0 / dTrajPi);
                    if (deg < 0.0f)
                        deg += 360.0f;
                    A = deg + 90.0f;
                    // Sampled once per batch, so the average counts steps and not particles.
                    if ((m_bDisperseAlongMotion || m_bSmoothZeroAngles) && m_nBatchIndex == 0)
                    {
                        const float dA = A - m_fLastAngle;
                        // A turn of 35 degrees or more is taken as a corner: the average starts
                        // over instead of being pulled by it.
                        if (m_nAngleSamples >= 1 && std::fabs(dA) >= 35.0f)
                        {
                            m_fAverageAngleChange = 0.0f;
                            m_nAngleSamples = 1;
                        }
                        else if (m_nAngleSamples == 0)
                            m_nAngleSamples = 1;
                        else if (m_nAngleSamples == 1)
                        {
                            m_fAverageAngleChange = dA;
                            m_nAngleSamples = 2;
                        }
                        else
                        {
                            // A running mean: with 2 samples, an average of 10 and a new change of
                            // 16, the result is (1 x 10 + 16) / 2 = 13.
                            m_fAverageAngleChange = (float(m_nAngleSamples - 1) * m_fAverageAngleChange + dA) / float(m_nAngleSamples);
                            // The cap keeps the counter from overflowing.
                            m_nAngleSamples = std::min(m_nAngleSamples + 1, 1 << 30);
                        }
                        m_fLastAngle = A;
                    }
                }
                else
                    A = m_bSmoothZeroAngles && m_nAngleSamples > 1 ? m_fLastAngle + m_fAverageAngleChange : 90.0f;
            }
        }
        Particle& p = pParticles[i];
        if (Selects(p))
        {
            // The displacement is in the object's own scale, so only world-space particles need
            // the factor.
            const float s = IsWorldParticle(p) ? m_fWorldScale : 1.0f;
            for (int k = 0; k < 3; ++k)
                p.m_vPos[k] += cur[k] * s;
            if (m_bFaceAlongAnim)
            {
                p.m_uFacing |= pfcTurnWithMovement;
                p.m_fAngle = A;
            }
            if (m_bDisperseAlongMotion)
            {
                // Spreads the batch over the coming step: four particles get 0, 0.25, 0.5 and 0.75
                // of the movement and of the angle change.
                const float q = float(m_nBatchIndex) / float(nBatchSize);
                for (int k = 0; k < 3; ++k)
                    p.m_vPos[k] += move[k] * q;
                p.m_fAngle += m_fAverageAngleChange * q;
            }
            if (std::fabs(m_fAddToParticleVelo) > 0.000001f)
                for (int k = 0; k < 3; ++k)
                    p.m_vVel[k] += move[k] * m_fAddToParticleVelo * 0.01f;
            // Comes after the added velocity and replaces it, so this setting wins when both are
            // used.
            if (std::fabs(m_fOverwriteParticleVelo) > 0.000001f)
                for (int k = 0; k < 3; ++k)
                    p.m_vVel[k] = move[k] * m_fOverwriteParticleVelo * 0.01f;
        }
        // Particles that are not selected count too, so the others keep their place in the batch.
        if (++m_nBatchIndex >= nBatchSize)
            m_nBatchIndex = 0;
    }
}

// ---- Oscillate ----

void Oscillate::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Oscillate*>(&other))
    {
        std::memcpy(m_afPeriod, o->m_afPeriod, sizeof m_afPeriod);
        std::memcpy(m_afFrom, o->m_afFrom, sizeof m_afFrom);
        std::memcpy(m_afTo, o->m_afTo, sizeof m_afTo);
        m_fSizePeriod = o->m_fSizePeriod;
        m_fSizeScale = o->m_fSizeScale;
        m_fAlphaPeriod = o->m_fAlphaPeriod;
        m_fAlphaScale = o->m_fAlphaScale;
    }
}

void Oscillate::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    nTable = lua_absindex(L, nTable);
    static const char* const s_aPeriods[3] = {"x_period", "y_period", "z_period"};
    static const char* const s_aStrengths[3] = {"x_strength", "y_strength", "z_strength"};
    for (int a = 0; a < 3; ++a)
    {
        ReadScaledInt(m_afPeriod[a], 1000.0f, L, nTable, s_aPeriods[a]);
        lua_pushstring(L, s_aStrengths[a]);
        // A strength that is not a table leaves from and to as they were; the value is popped in
        // both cases.
        if (lua_rawget(L, nTable) == LUA_TTABLE)
        {
            ReadScaledInt(m_afFrom[a], 1000.0f, L, -1, "from");
            ReadScaledInt(m_afTo[a], 1000.0f, L, -1, "to");
        }
        lua_pop(L, 1);
    }
    ReadScaledInt(m_fSizePeriod, 1000.0f, L, nTable, "size_period");
    ReadScaledInt(m_fSizeScale, 100.0f, L, nTable, "size_scale");
    ReadScaledInt(m_fAlphaPeriod, 1000.0f, L, nTable, "alpha_period");
    ReadScaledInt(m_fAlphaScale, 100.0f, L, nTable, "alpha_scale");
}

Tamb::ErrorText Oscillate::Persist(Tamb::IPersistStream* s)
{
    // Period, from and to are stored together for each axis, x first; the order is the stream's
    // layout.
    PERSIST(Behavior::Persist(s))
    for (int a = 0; a < 3; ++a)
    {
        PERSIST(s->PersistFloat(&m_afPeriod[a]))
        PERSIST(s->PersistFloat(&m_afFrom[a]))
        PERSIST(s->PersistFloat(&m_afTo[a]))
    }
    PERSIST(s->PersistFloat(&m_fSizePeriod))
    PERSIST(s->PersistFloat(&m_fSizeScale))
    PERSIST(s->PersistFloat(&m_fAlphaPeriod))
    return s->PersistFloat(&m_fAlphaScale);
}

void Oscillate::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        // Only y gets a starting offset: at a period of 1 s its wave in UpdateParticles is at its
        // peak at age 0, while x and z are at 0. From 1 to 3 with a random value halfway adds 2.
        if (Selects(p))
            p.m_vPos[1] += m_afFrom[1] + (m_afTo[1] - m_afFrom[1]) * float(double(p.m_uRandom) / 4294967296.0);
    }
}

void Oscillate::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    const double fStep = SimStepSeconds(pSim);
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!p.m_uBins || !Selects(p))
            continue;
        // The wave's angle now and one step earlier, before each is divided by a period. Only the
        // difference is added to the position, so movement from other behaviours is kept.
        double now = double(p.m_nAge) * 2.0 * dTrajPi / 1000.0;
        double before = (double(p.m_nAge) / 1000.0 - fStep) * 2.0 * dTrajPi;
        if (m_fSizeScale != 0.0f && m_fSizePeriod > 0.0f)
        {
            // Multiplies the size the particle has at this moment: a scale of 0.5 swings the
            // factor between 0.5 and 1.5.
            const float k = float(1.0 + m_fSizeScale * std::sin(now / m_fSizePeriod));
            p.m_fSizeX *= k;
            p.m_fSizeY *= k;
        }
        if (m_fAlphaScale != 0.0f && m_fAlphaPeriod > 0.0f)
            p.m_vColor[3] *= float(1.0 + m_fAlphaScale * std::sin(now / m_fAlphaPeriod));
        // Both strengths below come from the particle's own random bits, so they are the same at
        // each step.
        const uint32_t w = p.m_uRandom & 0xFFFFu;
        for (int a = 0; a < 3; ++a)
        {
            const float from = m_afFrom[a], to = m_afTo[a];
            float u = from, v = from;
            if (to != from)
            {
                v = from + (to - from) * float(w ^ 0x9858u) / 65536.0f;
                u = from + (to - from) * float(w ^ 0xA985u) / 65536.0f;
            }
            // An axis stays still when its period or either strength is 0 or negative, which also
            // keeps the division valid.
            if (u > 0.0f && v > 0.0f && m_afPeriod[a] > 0.0f)
                p.m_vPos[a] += float(u * std::sin(now / m_afPeriod[a]) - v * std::sin(before / m_afPeriod[a]));
            // Shifts the next axis by a quarter of the full circle before the period divides it:
            // at a period of 1 s, x follows a sine and y a cosine.
            now += dTrajPi / 2.0;
            before += dTrajPi / 2.0;
        }
    }
}

// ---- TerrainGradientVelocity ----

void TerrainGradientVelocity::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const TerrainGradientVelocity*>(&other))
    {
        m_fPrevSpeed = o->m_fPrevSpeed;
        m_fGradSpeed = o->m_fGradSpeed;
    }
}

void TerrainGradientVelocity::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    // A negative factor would turn the velocity round at every update, so it is raised to 0.
    if (ReadScaledInt(m_fPrevSpeed, 1000.0f, L, nTable, "prev_speed"))
        m_fPrevSpeed = std::max(m_fPrevSpeed, 0.0f);
    ReadScaledInt(m_fGradSpeed, 1000.0f, L, nTable, "grad_speed");
}

Tamb::ErrorText TerrainGradientVelocity::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(s->PersistFloat(&m_fPrevSpeed))
    return s->PersistFloat(&m_fGradSpeed);
}

void TerrainGradientVelocity::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj*)
{
    Kesh::IObjectServices& s = Kesh::GetObjectServices();
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        // The terrain is looked up by world position, so particles in object space are left out.
        if (!p.m_uBins || !IsWorldParticle(p) || !Selects(p))
            continue;
        // Stands for flat ground; if no usable normal is found, g stays zero and only the damping
        // below acts.
        float n[3] = {0.0f, 0.0f, 1.0f};
        float g[3] = {};
        // A nearly vertical wall has almost no z in its normal and would blow up the division.
        if (s.GetTerrainNormal(Tamb::Point(ToGameUnits(p.m_vPos[0]), ToGameUnits(p.m_vPos[1])), n) && std::fabs(n[2]) > 0.0001f)
        {
            g[0] = n[0] * m_fGradSpeed;
            g[1] = n[1] * m_fGradSpeed;
            // Chosen so that g lies in the ground's plane and points downhill: a normal of (0.6,
            // 0, 0.8) with speed 1 gives (0.6, 0, -0.45), whose dot product with the normal is 0.
            g[2] = -(n[0] * n[0] + n[1] * n[1]) / n[2] * m_fGradSpeed;
        }
        // Applied once per update and not scaled by the step. With a kept share of 0.5 on an even
        // slope, the velocity approaches 2 x g.
        for (int k = 0; k < 3; ++k)
            p.m_vVel[k] = m_fPrevSpeed * p.m_vVel[k] + g[k];
    }
}

// ---- Emanate ----

void Emanate::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Emanate*>(&other))
    {
        m_uTargetBins = o->m_uTargetBins;
        m_bCopyPos = o->m_bCopyPos;
        m_bCopyRot = o->m_bCopyRot;
        m_bCopySize = o->m_bCopySize;
        m_bCopyVel = o->m_bCopyVel;
        m_bCopyRotVel = o->m_bCopyRotVel;
        m_bCopyColor = o->m_bCopyColor;
        m_bCopyAlpha = o->m_bCopyAlpha;
        m_bCopyOrientation = o->m_bCopyOrientation;
    }
}

void Emanate::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadBoolKey(m_bCopyPos, L, nTable, "copy_pos");
    ReadBoolKey(m_bCopyRot, L, nTable, "copy_rot");
    ReadBoolKey(m_bCopySize, L, nTable, "copy_size");
    ReadBoolKey(m_bCopyVel, L, nTable, "copy_vel");
    ReadBoolKey(m_bCopyRotVel, L, nTable, "copy_rot_vel");
    ReadBoolKey(m_bCopyColor, L, nTable, "copy_color");
    ReadBoolKey(m_bCopyAlpha, L, nTable, "copy_alpha");
    ReadBoolKey(m_bCopyOrientation, L, nTable, "copy_orientation");
    m_uTargetBins = ReadBins(L, nTable, "target_bins");
}

Tamb::ErrorText Emanate::Persist(Tamb::IPersistStream* s)
{
    // The flags are stored in the order of the list below and the target bins last; the order is
    // the stream's layout.
    PERSIST(Behavior::Persist(s))
    for (bool* b : {&m_bCopyPos, &m_bCopyRot, &m_bCopySize, &m_bCopyVel, &m_bCopyRotVel, &m_bCopyColor, &m_bCopyAlpha,
                    &m_bCopyOrientation})
        PERSIST(s->PersistBool(b))
    return s->PersistUInt32(&m_uTargetBins);
}

void Emanate::BirthParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim, int32_t)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        if (!Selects(p))
            continue;
        // Counts the possible sources afresh for every newborn, a full pass over the particles
        // each time.
        int32_t m = 0;
        if (pSim)
            for (const Particle& q : pSim->m_aParticles)
                if (q.m_uBins & m_uTargetBins)
                    ++m;
        // With nothing to copy from, the newborn gets lifetime -1 and no further changes.
        if (m == 0)
        {
            p.m_nLifetime = -1;
            continue;
        }
        int32_t k = RandomMod(m);
        const Particle* src = nullptr;
        // The second pass lowers k only at matching particles, so it stops at the k-th of them,
        // counted from 0.
        for (const Particle& q : pSim->m_aParticles)
            if ((q.m_uBins & m_uTargetBins) && k-- == 0)
            {
                src = &q;
                break;
            }
        if (!src)
            continue;
        // The source may be this very slot: read it before writing.
        const Particle s = *src;
        if (m_bCopyPos)
        {
            float pos[3] = {s.m_vPos[0], s.m_vPos[1], s.m_vPos[2]};
            // Brings the position into the newborn's space when the two particles are kept in
            // different ones.
            if (IsWorldParticle(p) && !IsWorldParticle(s))
                XformPoint(pSim->m_mWorld, pos, pos);
            else if (!IsWorldParticle(p) && IsWorldParticle(s))
                XformPoint(pSim->m_mInvWorld, pos, pos);
            // Moves the start back along the source's path by a random part of one step, so births
            // do not bunch at the step positions. A step of 0.1 s, speed 10 and a random value
            // halfway give 0.5.
            const float f = float(double(SimStepSeconds(pSim)) * (double(s.m_uRandom) / 4294967296.0));
            for (int c = 0; c < 3; ++c)
                p.m_vPos[c] = pos[c] - s.m_vVel[c] * f;
        }
        if (m_bCopyRot)
            p.m_fAngle = s.m_fAngle;
        if (m_bCopySize)
            p.m_fSizeX = s.m_fSizeX, p.m_fSizeY = s.m_fSizeY;
        if (m_bCopyVel)
            std::memcpy(p.m_vVel, s.m_vVel, sizeof p.m_vVel);
        if (m_bCopyRotVel)
            p.m_fAngVel = s.m_fAngVel;
        // Three floats only: the fourth is the alpha, which has its own switch.
        if (m_bCopyColor)
            std::memcpy(p.m_vColor, s.m_vColor, 3 * sizeof(float));
        if (m_bCopyAlpha)
            p.m_vColor[3] = s.m_vColor[3];
        if (m_bCopyOrientation)
        {
            // A source that faces along its movement needs a velocity to face by. If the velocity
            // was not copied, the source's velocity is stored as the direction instead, with a
            // facing mode of its own. The turn flag is masked out so that it does not hide the
            // match.
            if (m_bCopyVel || (s.m_uFacing & ~uint32_t(pfcTurnWithMovement)) != pfcAlongMovement)
            {
                std::memcpy(p.m_vDir, s.m_vDir, sizeof p.m_vDir);
                p.m_uFacing = s.m_uFacing;
            }
            else
            {
                std::memcpy(p.m_vDir, s.m_vVel, sizeof p.m_vDir);
                p.m_uFacing = pfcCopiedVelocity;
            }
        }
    }
}

// ---- Rename ----

void Rename::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    if (const auto* o = dynamic_cast<const Rename*>(&other))
    {
        m_LifeTime = o->m_LifeTime;
        m_uRemoveBins = o->m_uRemoveBins;
        m_uAddBins = o->m_uAddBins;
        m_nResetNewFlag = o->m_nResetNewFlag;
    }
}

void Rename::ReadParams(lua_State* L, int nDef, int nTable)
{
    Behavior::ReadParams(L, nDef, nTable);
    ReadIntParam(m_LifeTime, L, nDef, nTable, "life_time");
    m_uRemoveBins = ReadBins(L, nTable, "remove_bins");
    m_uAddBins = ReadBins(L, nTable, "add_bins");
    ReadIntKey(m_nResetNewFlag, L, nTable, "reset_new_flag");
}

Tamb::ErrorText Rename::Persist(Tamb::IPersistStream* s)
{
    PERSIST(Behavior::Persist(s))
    PERSIST(PersistIntParam(s, m_LifeTime))
    PERSIST(s->PersistUInt32(&m_uRemoveBins))
    PERSIST(s->PersistUInt32(&m_uAddBins))
    return s->PersistInt32(&m_nResetNewFlag);
}

void Rename::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    // The base class handles only its own values, so the life time takes its dynamic value here.
    m_LifeTime.Apply(v);
}

void Rename::UpdateParticles(Particle* pParticles, int32_t nCount, int32_t, ParRenderObj* pSim)
{
    for (int32_t i = 0; i < nCount; ++i)
    {
        Particle& p = pParticles[i];
        // Strictly older than the life time: at exactly that age the particle still waits.
        if (!p.m_uBins || !(m_LifeTime.m_nValue < p.m_nAge) || !Selects(p))
            continue;
        // Removes first and adds second, so a bin named in both lists ends up set: bins 0110 with
        // 0010 removed and 1000 added become 1100.
        SetParticleBins(p, (p.m_uBins & ~m_uRemoveBins) | m_uAddBins, pSim);
        // Moves the birth to the present, so later age tests count from the change. Without the
        // flag, a particle that is still selected passes the age test again at every update.
        if (p.m_uBins && m_nResetNewFlag != 0)
        {
            p.m_nBirthTime = Tamb::SaturateInt32(int64_t(p.m_nBirthTime) + p.m_nAge);
            p.m_nAge = 0;
        }
    }
}

// The makers return a new behaviour with default settings, which the caller owns.
Behavior* CreateAnimatedTrajectory() { return new AnimatedTrajectory; }
Behavior* CreateOscillate() { return new Oscillate; }
Behavior* CreateTerrainGradientVelocity() { return new TerrainGradientVelocity; }
Behavior* CreateEmanate() { return new Emanate; }
Behavior* CreateRename() { return new Rename; }

#undef PERSIST

} // namespace Vell::Particles
