/*
 * Gives particle behaviours their common ground: creation by class name, random draws, script
 * reading, stream helpers and the base class with its activity window. A behaviour is filled from
 * a Lua table or from a stream, and ApplyDynamicParams then hands the current values to its
 * parameters. Each parameter is either fixed, with its own value, or bound to the index of a
 * dynamic parameter. The definition that receives new dynamic parameters must be set on the
 * reading thread beforehand. Threads draw from generators of their own, seeded from one shared
 * master seed.
 */
#include "Vell/particles/paBehavior.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Kesh/script/luaArgs.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRandom.h"
#include "Vell/particles/paInternal.h"
#include "Vell/particles/paSystemDef.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// ---- registry ----------------------------------------------------------------------------------

struct Registry
{
    // Sorted by name, which fixes the order that GetParticleClassName counts in. Nodes of a map
    // don't move, so a key's text stays put when more classes are added.
    std::map<std::string, BehaviorFactory> m_Factories;
    std::once_flag m_ListOnce;
};

Registry& GetRegistry()
{
    // Built on the first call, so a static initialiser in another source file can register a class
    // whatever the initialisation order.
    static Registry s_Registry;
    return s_Registry;
}

// A static library keeps no initialiser nothing refers to: the classes come from one list that
// runs before the registry is first used.
Registry& FilledRegistry()
{
    Registry& r = GetRegistry();
    // Threads that arrive during the fill wait for it to end. The lambda uses r directly because
    // calling FilledRegistry from inside would enter the same once_flag again.
    std::call_once(r.m_ListOnce, [&r] {
        // The list ends at an entry with a null name. A name listed twice keeps the later factory.
        for (const ParticleClassEntry* e = GetParticleClassList(); e->szName; ++e)
            r.m_Factories[e->szName] = e->pfnFactory;
    });
    return r;
}

// ---- random draws ------------------------------------------------------------------------------

std::mutex s_SeedLock;
// This flag, the master seed and the ordinal are read and written only under s_SeedLock.
bool s_bSeeded = false;
uint32_t s_uMasterSeed = 0;
uint32_t s_uSeedOrdinal = 0;
// Starts at 1 while a thread's own copy starts at 0, so the first draw on a thread finds a
// mismatch and seeds the generator.
std::atomic<uint32_t> s_uSeedGeneration{1};

struct ThreadRandom
{
    Tamb::RandomGenMercenneTwister m_Gen{0};
    uint32_t m_uGeneration = 0;
};

Tamb::RandomGenMercenneTwister& Generator()
{
    // On the heap: a thread's static TLS block comes out of its stack, and some engine threads
    // have stacks of a few KiB.
    thread_local std::unique_ptr<ThreadRandom> t_pRandom;
    if (!t_pRandom)
        t_pRandom = std::make_unique<ThreadRandom>();
    ThreadRandom& t_Random = *t_pRandom;
    const uint32_t g = s_uSeedGeneration.load(std::memory_order_acquire);
    if (t_Random.m_uGeneration != g)
    {
        uint32_t uSeed;
        {
            std::lock_guard<std::mutex> lock(s_SeedLock);
            if (!s_bSeeded)
            {
                // The engine's generator is shared without a lock: it is read once, here.
                s_uMasterSeed = uint32_t(AsyncRandom());
                s_bSeeded = true;
            }
            // The ordinal gives each seeding its own stream: the first thread to draw mixes in 1,
            // the next 2. Which thread gets which stream thus depends on the order of their first
            // draws.
            uSeed = RandMix(s_uMasterSeed + 0x9E3779B9u * ++s_uSeedOrdinal);
            // Read again under the lock, because SeedRandom may have run since g was loaded.
            // Storing the old g would make the next draw seed a second time and use up another
            // ordinal.
            t_Random.m_uGeneration = s_uSeedGeneration.load(std::memory_order_relaxed);
        }
        t_Random.m_Gen.SeedInt(int32_t(uSeed));
    }
    return t_Random.m_Gen;
}

// ---- script helpers ----------------------------------------------------------------------------

// Pushes t[key] (raw) for an absolute index.
int PushField(lua_State* L, int nTable, const char* szKey)
{
    // The push would make a relative index such as -1 point at the key, hence the absolute one. A
    // missing key still leaves a nil on the stack, so the caller has one value to drop in either
    // case.
    lua_pushstring(L, szKey);
    return lua_rawget(L, nTable);
}

// The definition whose dynamic parameters ReadDynamicParamRef fills.
thread_local ParticleSystemDef* t_pReadingDef = nullptr;

// Returns null for an unknown type letter or a default that doesn't convert. A bool can't fail,
// since Lua truth is defined for every value and nil counts as false.
DynamicParam* NewDynamicParam(lua_State* L, char cType, StrID name, int nDefault)
{
    switch (cType)
    {
    case 'b':
        return new DynamicParamBool(name, lua_toboolean(L, nDefault) != 0);
    case 'c':
    {
        uint32_t u = 0;
        // The Kesh getters return non-zero on failure, so the null branch comes first.
        return Kesh::LuaGetUInt(L, nDefault, u) ? nullptr : new DynamicParamColor(name, u);
    }
    case 'n':
    {
        int32_t n = 0;
        return Kesh::LuaGetInt(L, nDefault, n) ? nullptr : new DynamicParamNumber(name, n);
    }
    case 'p':
    {
        Tamb::Point pt;
        return Kesh::LuaGetPoint(L, nDefault, pt) ? nullptr : new DynamicParamPoint(name, pt.x, pt.y, pt.z);
    }
    default:
        return nullptr;
    }
}

} // namespace

void SetReadingDefinition(ParticleSystemDef* pDef)
{
    // Affects the calling thread only. With null set, ReadDynamicParamRef still resolves indexes
    // but creates no parameters.
    t_pReadingDef = pDef;
}

// ---- registry ----------------------------------------------------------------------------------

void RegisterParticleClass(const char* szName, BehaviorFactory pfnFactory)
{
    // Going through FilledRegistry makes the built-in list run first, so a class registered here
    // replaces a listed one of the same name instead of being overwritten by it later.
    if (szName && pfnFactory)
        FilledRegistry().m_Factories[szName] = pfnFactory;
}

Behavior* CreateParticleBehavior(const char* szName)
{
    // Must precede find, which builds a std::string from the pointer.
    if (!szName)
        return nullptr;
    Registry& r = FilledRegistry();
    const auto it = r.m_Factories.find(szName);
    return it == r.m_Factories.end() ? nullptr : it->second();
}

int32_t GetParticleClassCount()
{
    return int32_t(FilledRegistry().m_Factories.size());
}

// The index follows name order, so registering another class can shift the later ones. The text
// belongs to the registry and must not be freed.
const char* GetParticleClassName(int32_t i)
{
    Registry& r = FilledRegistry();
    if (i < 0 || i >= int32_t(r.m_Factories.size()))
        return nullptr;
    auto it = r.m_Factories.begin();
    std::advance(it, i);
    return it->first.c_str();
}

// ---- random draws ------------------------------------------------------------------------------

int32_t RandomRange(int32_t nMin, int32_t nMax)
{
    return Generator().Range(nMin, nMax);
}

int32_t RandomMod(int32_t n)
{
    return Generator().Mod(n);
}

int32_t RandomNext()
{
    return Generator().Next();
}

float RandomFraction()
{
    // The divisor is 2 to the power 20, so both the drawn integer and the scaling are exact in a
    // float: 524288 gives 0.5.
    return float(RandomRange(0, 1048576)) * (1.0f / 1048576.0f);
}

float RandomInRange(float fLow, float fHigh)
{
    // Also works with the ends swapped. A draw is used up even when both ends are equal, so later
    // draws don't depend on the values passed.
    return fLow + (fHigh - fLow) * RandomFraction();
}

void SeedRandom(int32_t nSeed)
{
    std::lock_guard<std::mutex> lock(s_SeedLock);
    s_uMasterSeed = uint32_t(nSeed);
    s_bSeeded = true;
    // Restarting the ordinal lets the same seed give the same streams again, provided that threads
    // draw in the same order.
    s_uSeedOrdinal = 0;
    // No generator is touched here, as each belongs to its thread. The new generation makes every
    // thread reseed itself at its next draw.
    s_uSeedGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void SeedRandomFromEngine()
{
    std::lock_guard<std::mutex> lock(s_SeedLock);
    // An explicit seed or an earlier lazy one wins. The generation needn't change, because no
    // thread can have seeded itself while this flag was still false.
    if (s_bSeeded)
        return;
    s_uMasterSeed = uint32_t(AsyncRandom());
    s_bSeeded = true;
}

// ---- conversions -------------------------------------------------------------------------------

int32_t TruncToInt(double f)
{
    // Only NaN differs from itself. It needs its own test because it fails both range checks
    // below, and casting it to an integer is undefined.
    if (!(f == f))
        return 0;
    // Values beyond the int32_t range saturate, since casting them would be undefined: 3e9 gives
    // 2147483647.
    if (f >= 2147483647.0)
        return INT32_MAX;
    if (f <= -2147483648.0)
        return INT32_MIN;
    return int32_t(f);
}

int32_t FloorToInt(double f)
{
    // Differs from plain truncation below zero: -2.5 gives -3 here and -2 in TruncToInt.
    return TruncToInt(std::floor(f));
}

// ---- script reading ----------------------------------------------------------------------------

bool ReadIntKey(int32_t& nOut, lua_State* L, int nTable, const char* szKey)
{
    // Resolved before the push, so callers may pass a relative index such as -1.
    nTable = lua_absindex(L, nTable);
    PushField(L, nTable, szKey);
    const bool bOk = !Kesh::LuaGetInt(L, -1, nOut);
    lua_pop(L, 1);
    return bOk;
}

// fOut is written only on success, so a caller's default survives a missing key. A script value of
// 250 with a scale of 1000 gives 0.25.
bool ReadScaledInt(float& fOut, float fScale, lua_State* L, int nTable, const char* szKey)
{
    int32_t n = 0;
    if (!ReadIntKey(n, L, nTable, szKey))
        return false;
    fOut = float(n) / fScale;
    return true;
}

bool ReadBoolKey(bool& bOut, lua_State* L, int nTable, const char* szKey)
{
    nTable = lua_absindex(L, nTable);
    PushField(L, nTable, szKey);
    const bool bOk = !Kesh::LuaGetBool(L, -1, bOut);
    lua_pop(L, 1);
    return bOk;
}

// Turns percent into fractions: a point of (150, 0, -50) becomes 1.5, 0 and -0.5. pOut needs room
// for three floats and stays untouched on failure.
bool ReadPercentPoint(float* pOut, lua_State* L, int nTable, const char* szKey)
{
    nTable = lua_absindex(L, nTable);
    PushField(L, nTable, szKey);
    Tamb::Point pt;
    const bool bOk = !Kesh::LuaGetPoint(L, -1, pt);
    lua_pop(L, 1);
    if (bOk)
    {
        pOut[0] = float(pt.x) * 0.01f;
        pOut[1] = float(pt.y) * 0.01f;
        pOut[2] = float(pt.z) * 0.01f;
    }
    return bOk;
}

// Treats a string in the field as the name of an entry in the definition's dynamic_params and
// returns that entry's index. With time_start = "delay" and dynamic_params.delay.index = 3 the
// result is 3; with time_start = 500 it is nFixedParam, which tells the caller to read the field
// as a plain value.
int32_t ReadDynamicParamRef(lua_State* L, int nDefinitionTable, int nTable, const char* szKey)
{
    const int nTop = lua_gettop(L);
    nTable = lua_absindex(L, nTable);
    nDefinitionTable = lua_absindex(L, nDefinitionTable);
    int32_t nResult = nFixedParam;
    PushField(L, nTable, szKey);
    size_t nLen = 0;
    // The type is tested first because lua_tolstring would also turn a number into text, and a
    // plain value would then be looked up as a name. The pointer stays valid while the string is
    // on the stack.
    const char* szName = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &nLen) : nullptr;
    if (szName && PushField(L, nDefinitionTable, "dynamic_params") == LUA_TTABLE)
    {
        lua_pushlstring(L, szName, nLen);
        int32_t nIndex = 0;
        if (lua_rawget(L, -2) == LUA_TTABLE && ReadIntKey(nIndex, L, -1, "index") && nIndex >= 1 &&
            nIndex <= nMaxDynamicParamIndex)
        {
            const int nEntry = lua_gettop(L);
            ParticleSystemDef* pDef = t_pReadingDef;
            // The first reference to an index creates its parameter and later ones reuse it.
            if (!pDef || pDef->GetDynamicParam(nIndex))
                nResult = nIndex;
            else
            {
                PushField(L, nEntry, "type");
                const char* szType = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
                PushField(L, nEntry, "default_value");
                // If no parameter can be built, the result stays nFixedParam, so an index is never
                // returned for a slot that the definition lacks.
                if (szType)
                    if (DynamicParam* p = NewDynamicParam(L, szType[0], StrID(szName, int(nLen)), lua_gettop(L)))
                    {
                        pDef->SetDynamicParam(nIndex, p);
                        nResult = nIndex;
                    }
            }
        }
    }
    // The paths above leave different numbers of values on the stack; one reset clears them all.
    lua_settop(L, nTop);
    return nResult;
}

// Packs the letters of a list of strings into a bit mask: {"A", "CD"} sets bits 0, 2 and 3, which
// is 13. Anything but a table gives 0.
uint32_t ReadBins(lua_State* L, int nTable, const char* szKey)
{
    const int nTop = lua_gettop(L);
    nTable = lua_absindex(L, nTable);
    uint32_t uMask = 0;
    if (PushField(L, nTable, szKey) == LUA_TTABLE)
    {
        const int nList = lua_gettop(L);
        const lua_Integer n = lua_Integer(lua_rawlen(L, nList));
        // A limit on characters over the whole list, not per string.
        size_t nLeft = 1024;
        for (lua_Integer i = 1; i <= n && nLeft > 0; ++i)
        {
            const int t = lua_rawgeti(L, nList, i);
            if (t == LUA_TSTRING || t == LUA_TNUMBER)
            {
                size_t nLen = 0;
                const char* sz = lua_tolstring(L, -1, &nLen); // a number becomes its decimal text
                // Masking with 31 keeps the shift defined for any byte. 'A' gives bit 0, 'a' is 32
                // further on and wraps to bit 0 too, and '0' lands on bit 15.
                for (size_t k = 0; k < nLen && nLeft > 0; ++k, --nLeft)
                    uMask |= 1u << ((unsigned(uint8_t(sz[k])) - unsigned('A')) & 31u);
            }
            lua_pop(L, 1);
        }
    }
    lua_settop(L, nTop);
    return uMask;
}

// A bound parameter takes only the index and keeps its earlier fixed value.
void ReadIntParam(IntParam& param, lua_State* L, int nDefinitionTable, int nTable, const char* szKey)
{
    const int32_t nIndex = ReadDynamicParamRef(L, nDefinitionTable, nTable, szKey);
    if (nIndex != nFixedParam)
        param.m_nIndex = nIndex;
    else
        ReadIntKey(param.m_nValue, L, nTable, szKey);
}

// The scale comes from the parameter itself, so it has to be set before reading.
void ReadScaledParam(ScaledParam& param, lua_State* L, int nDefinitionTable, int nTable, const char* szKey)
{
    const int32_t nIndex = ReadDynamicParamRef(L, nDefinitionTable, nTable, szKey);
    if (nIndex != nFixedParam)
        param.m_nIndex = nIndex;
    else
        ReadScaledInt(param.m_fValue, param.m_fScale, L, nTable, szKey);
}

void ReadColorParam(ColorParam& param, lua_State* L, int nDefinitionTable, int nTable, const char* szKey)
{
    const int32_t nIndex = ReadDynamicParamRef(L, nDefinitionTable, nTable, szKey);
    if (nIndex != nFixedParam)
    {
        param.m_nIndex = nIndex;
        return;
    }
    nTable = lua_absindex(L, nTable);
    PushField(L, nTable, szKey);
    Kesh::LuaGetUInt(L, -1, param.m_uValue);
    lua_pop(L, 1);
}

bool SameVec3(const float* a, const float* b)
{
    // Exact comparison without a tolerance: 0 equals -0, and a vector holding NaN doesn't equal
    // even itself.
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// ---- stream helpers ----------------------------------------------------------------------------

namespace {

// The index; on reading it starts as fixed so that a failed read leaves a fixed value.
Tamb::ErrorText PersistIndex(Tamb::IPersistStream* s, int32_t& nIndex)
{
    if (s->IsWriting())
        return s->PersistInt32(&nIndex);
    nIndex = nFixedParam;
    // Read into a local so that nothing a failed read may have written reaches nIndex.
    int32_t n = nFixedParam;
    if (Tamb::ErrorText err = s->PersistInt32(&n))
        return err;
    nIndex = n;
    return nullptr;
}

} // namespace

// The index goes first because it decides whether a value follows. When reading, the test uses the
// index just read, so both directions take the same branch; the other parameter types keep this
// layout.
Tamb::ErrorText PersistIntParam(Tamb::IPersistStream* s, IntParam& param)
{
    if (Tamb::ErrorText err = PersistIndex(s, param.m_nIndex))
        return err;
    return param.m_nIndex == nFixedParam ? s->PersistInt32(&param.m_nValue) : nullptr;
}

Tamb::ErrorText PersistColorParam(Tamb::IPersistStream* s, ColorParam& param)
{
    if (Tamb::ErrorText err = PersistIndex(s, param.m_nIndex))
        return err;
    return param.m_nIndex == nFixedParam ? s->PersistUInt32(&param.m_uValue) : nullptr;
}

// Stores the value after division and leaves the scale out, so on reading the scale must already
// be in place from the parameter's initialiser.
Tamb::ErrorText PersistScaledParam(Tamb::IPersistStream* s, ScaledParam& param)
{
    if (Tamb::ErrorText err = PersistIndex(s, param.m_nIndex))
        return err;
    return param.m_nIndex == nFixedParam ? s->PersistFloat(&param.m_fValue) : nullptr;
}

Tamb::ErrorText PersistPointParam(Tamb::IPersistStream* s, PointParam& param)
{
    if (Tamb::ErrorText err = PersistIndex(s, param.m_nIndex))
        return err;
    if (param.m_nIndex != nFixedParam)
        return nullptr;
    for (float& f : param.m_v)
        if (Tamb::ErrorText err = s->PersistFloat(&f))
            return err;
    return nullptr;
}

Tamb::ErrorText PersistBoolParam(Tamb::IPersistStream* s, BoolParam& param)
{
    if (Tamb::ErrorText err = PersistIndex(s, param.m_nIndex))
        return err;
    return param.m_nIndex == nFixedParam ? s->PersistBool(&param.m_bValue) : nullptr;
}

// Only the low eight bits travel, so n has to lie in 0..255 to come back unchanged.
Tamb::ErrorText PersistByte(Tamb::IPersistStream* s, int32_t& n)
{
    uint8_t u = uint8_t(n);
    if (Tamb::ErrorText err = s->PersistUInt8(&u))
        return err;
    // When writing, the caller's integer is left alone rather than narrowed.
    if (!s->IsWriting())
        n = u;
    return nullptr;
}

// ---- the behaviour base ------------------------------------------------------------------------

Behavior::Behavior(uint32_t uKindFlags) : m_uKindFlags(uKindFlags)
{
}

void Behavior::SetIndex(int32_t nIndex)
{
    m_nIndex = nIndex;
    // The clamp keeps the shift defined; every index from 31 up shares the top bit.
    m_uBit = 1u << std::clamp(nIndex, 0, 31);
}

void Behavior::CopyBase(const Behavior& o)
{
    m_uKindFlags = o.m_uKindFlags;
    m_TimeStart = o.m_TimeStart;
    m_TimeStop = o.m_TimeStop;
    m_TimePeriod = o.m_TimePeriod;
    m_RandomizePeriod = o.m_RandomizePeriod;
    m_uBins = o.m_uBins;
    m_Probability = o.m_Probability;
    m_nIndex = o.m_nIndex;
    m_nRenderGroup = o.m_nRenderGroup;
}

void Behavior::ReadParams(lua_State* L, int nDefinitionTable, int nTable)
{
    ReadIntParam(m_TimeStart, L, nDefinitionTable, nTable, "time_start");
    ReadIntParam(m_TimeStop, L, nDefinitionTable, nTable, "time_stop");
    ReadIntParam(m_TimePeriod, L, nDefinitionTable, nTable, "time_period");
    ReadIntParam(m_RandomizePeriod, L, nDefinitionTable, nTable, "randomize_period");
    bool bWorld = false;
    // The flag is only added here: a false or missing key leaves a world-space flag set by a
    // constructor in place.
    if (ReadBoolKey(bWorld, L, nTable, "world_space") && bWorld)
        m_uKindFlags |= bkWorldSpace;
    ReadIntParam(m_Probability, L, nDefinitionTable, nTable, "probability");
    m_uBins = ReadBins(L, nTable, "bins");
}

// The order of these fields is the stream layout, so reading and writing must change together. Of
// the kind flags only world space is stored; the others come from the constructor.
Tamb::ErrorText Behavior::Persist(Tamb::IPersistStream* s)
{
    for (IntParam* p : {&m_TimeStart, &m_TimeStop, &m_TimePeriod, &m_RandomizePeriod})
        if (Tamb::ErrorText err = PersistIntParam(s, *p))
            return err;
    bool bWorld = (m_uKindFlags & bkWorldSpace) != 0;
    if (Tamb::ErrorText err = s->PersistBool(&bWorld))
        return err;
    if (bWorld)
        m_uKindFlags |= bkWorldSpace;
    if (Tamb::ErrorText err = PersistIntParam(s, m_Probability))
        return err;
    return s->PersistUInt32(&m_uBins);
}

// An override has to call this as well, or the timing and probability parameters won't follow
// their dynamic values.
void Behavior::ApplyDynamicParams(const DynamicValues& v)
{
    m_TimeStart.Apply(v);
    m_TimeStop.Apply(v);
    m_TimePeriod.Apply(v);
    m_RandomizePeriod.Apply(v);
    m_Probability.Apply(v);
}

void Behavior::GetPosition(float* pOut) const
{
    pOut[0] = pOut[1] = pOut[2] = 0.0f;
}

void Behavior::GetLastPosition(float* pOut) const
{
    pOut[0] = pOut[1] = pOut[2] = 0.0f;
}

// Not const, because asking can close the current period and start the next. Times are compared
// relative to the period's start, or as given when the period is 0.
bool Behavior::IsActiveAt(int32_t nNow)
{
    // 64 bits, so that adding the period and subtracting its start can't overflow.
    int64_t t = nNow;
    const int64_t nPeriod = m_TimePeriod.m_nValue;
    if (nPeriod != 0)
    {
        const int64_t nEnd = std::clamp<int64_t>(int64_t(m_nPeriodStart) + nPeriod + m_nPeriodExtra, INT32_MIN, INT32_MAX);
        if (t >= nEnd)
        {
            // The next period begins where the last one ended and not at nNow, so late calls don't
            // add drift.
            m_nPeriodStart = int32_t(nEnd);
            // Lengthens the new period by a random share: with a period of 1000, a setting of 50
            // and a draw of 0.5, the extra is 250 and the period lasts 1250.
            const double f = double(m_RandomizePeriod.m_nValue) * 0.01 * double(RandomFraction()) * double(nPeriod);
            m_nPeriodExtra = TruncToInt(std::round(f));
        }
        t -= m_nPeriodStart;
    }
    // The start is included and the stop excluded: with 200 and 500, time 200 is active and 500 is
    // not. A negative stop means no end.
    return t >= m_TimeStart.m_nValue && (m_TimeStop.m_nValue < 0 || t < m_TimeStop.m_nValue);
}

} // namespace Vell::Particles
