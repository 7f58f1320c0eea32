/*
 * Reads an emitter's settings from a script table or a saved stream, then works out how many
 * particles to bear in a simulation step and fills in their starting state. SetTransform turns the
 * emitter's motion and its distance to the camera into movement and fade, GetBirthCount turns
 * those and the rate into a count and a batch weight, and InitParticle places the newborn with
 * them, so a step needs that order. Texture, frame and outline settings are read from script under
 * one process-wide geometry lock.
 */
#include "Vell/particles/paEmitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Kesh/script/luaArgs.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "lua/lua.h"

namespace Vell::Particles {

namespace {

// Pushes exactly one value, nil for an absent key, which the caller must pop. nTable has to be an
// absolute index: the key is pushed before the lookup, so a relative index such as -1 would then
// point at the key itself. The raw access bypasses metamethods.
int PushKey(lua_State* L, int nTable, const char* szKey)
{
    lua_pushstring(L, szKey);
    return lua_rawget(L, nTable);
}

// A string or pstr key as a StrID; false for other values.
bool ReadStrIDKey(StrID& out, lua_State* L, int nTable, const char* szKey)
{
    PushKey(L, nTable, szKey);
    const bool bOk = !Kesh::LuaGetStrID(L, -1, out);
    lua_pop(L, 1);
    return bOk;
}

// An absent key, or a value that ReadBoolKey rejects, gives 0 just as false does, so the result
// can be or-ed into a mask straight away.
uint32_t ReadFlagBit(uint32_t uBit, lua_State* L, int nTable, const char* szKey)
{
    bool b = false;
    return ReadBoolKey(b, L, nTable, szKey) && b ? uBit : 0;
}

// key.sub-key as an integer when key holds a table.
bool ReadSubKeyInt(int32_t& nOut, lua_State* L, int nTable, const char* szKey, const char* szSubKey)
{
    bool bOk = false;
    // The sub-table sits on top of the stack, so lua_gettop gives its absolute index. The pop
    // below runs whether or not the value was a table, which keeps the stack balanced.
    if (PushKey(L, nTable, szKey) == LUA_TTABLE)
        bOk = ReadIntKey(nOut, L, lua_gettop(L), szSubKey);
    lua_pop(L, 1);
    return bOk;
}

// A bound that is absent or does not fit 16 bits leaves nOut as it was: 15000 is stored, while
// 40000 is ignored rather than wrapped to a negative distance.
void ReadFadeBound(int16_t& nOut, lua_State* L, int nTable, const char* szSubKey)
{
    int32_t n = 0;
    if (ReadSubKeyInt(n, L, nTable, "emit_fade", szSubKey) && n >= INT16_MIN && n <= INT16_MAX)
        nOut = int16_t(n);
}

// Pairs the text used in scripts with the enum value stored in the settings, which is also the
// value written to saved streams.
struct NamedValue
{
    const char* szName;
    int32_t nValue;
};

// The value of the name a string key holds; false for another text or value.
bool ReadNamedKey(int32_t& nOut, lua_State* L, int nTable, const char* szKey, const NamedValue* pNames, size_t nNames)
{
    StrID id;
    if (!ReadStrIDKey(id, L, nTable, szKey))
        return false;
    for (size_t i = 0; i < nNames; ++i)
        if (StrID(pNames[i].szName) == id)
        {
            nOut = pNames[i].nValue;
            return true;
        }
    // An unknown name leaves nOut untouched, so the setting keeps its earlier value.
    return false;
}

constexpr NamedValue aShaders[] = {{"Solid", epsSolid},         {"Blend", epsBlend},
                                   {"Add", epsAdd},             {"Add Light", epsAddLight},
                                   {"Blend & Add", epsBlendAdd}, {"Overlay", epsOverlay},
                                   {"Distortion", epsDistortion}, {"Blend Exposed", epsBlendExposed}};
constexpr NamedValue aGeometry[] = {{"Particle", egbParticle}, {"Ribbon", egbRibbon}, {"Decal", egbDecal}};
constexpr NamedValue aDistortionModes[] = {{"Fixed", edmFixed}, {"Ramp", edmRamp}, {"Ping-Pong", edmPingPong}};

// Shaders with bit 3 (Distortion, Blend Exposed) take no normal-to-distortion flag.
bool TakesNormalToDistortion(const EmitterSettings& s)
{
    return !s.m_NormalMap.IsEmpty() && !(s.m_nShader & 8);
}

float Length3(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

} // namespace

// The function-local static is built on first use, and C++ makes that initialisation thread-safe.
// The mutex is not recursive: a thread that already holds it must not lock it again.
std::mutex& GetParticleGeometryLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}

// Hands out a raw pointer from new, so the caller has to see that it is deleted.
Behavior* CreatePlainEmitter()
{
    return new PlainEmitter;
}

PlainEmitter::PlainEmitter() : Behavior(bkEmitter)
{
}

// The base part is copied even when the other behavior is of another type; the emitter fields
// follow after the cast succeeds. Fields are listed by hand, so a new setting has to be added here
// too. World position, movement and live count are not in the list, as they belong to the running
// instance.
void PlainEmitter::CopyFrom(const Behavior& other)
{
    CopyBase(other);
    const auto* o = dynamic_cast<const PlainEmitter*>(&other);
    if (!o)
        return;
    m_bEnabled = o->m_bEnabled;
    m_nFadeFrom = o->m_nFadeFrom;
    m_nFadeTo = o->m_nFadeTo;
    m_fFade = o->m_fFade;
    // Has to travel together with m_fRate: UpdateRate skips its recalculation while the modifier
    // is unchanged, so a copied modifier without the matching rate would keep a stale rate in use.
    m_nCountModifier = o->m_nCountModifier;
    m_nDetailLevel = o->m_nDetailLevel;
    m_nMaxLiveCount = o->m_nMaxLiveCount;
    m_fRate = o->m_fRate;
    m_fPartsPerSec = o->m_fPartsPerSec;
    m_fPartsPerMeter = o->m_fPartsPerMeter;
    m_nPerSecond = o->m_nPerSecond;
    m_fPerSecondFrac = o->m_fPerSecondFrac;
    m_fSecondCarry = o->m_fSecondCarry;
    m_fMetreCarry = o->m_fMetreCarry;
    m_nLifetimeMin = o->m_nLifetimeMin;
    m_nLifetimeMax = o->m_nLifetimeMax;
    m_vPosition = o->m_vPosition;
    m_Settings = o->m_Settings;
    m_SizeMin = o->m_SizeMin;
    m_SizeMax = o->m_SizeMax;
    m_fSizeMin = o->m_fSizeMin;
    m_fSizeMax = o->m_fSizeMax;
    m_nAlphaFrom = o->m_nAlphaFrom;
    m_nAlphaTo = o->m_nAlphaTo;
    m_fAngleFrom = o->m_fAngleFrom;
    m_fAngleTo = o->m_fAngleTo;
    m_fVelocityMin = o->m_fVelocityMin;
    m_fVelocityMax = o->m_fVelocityMax;
    m_nDistortionStart = o->m_nDistortionStart;
    m_nDistortionEnd = o->m_nDistortionEnd;
    m_nDistortionMode = o->m_nDistortionMode;
    m_fDistortionScale = o->m_fDistortionScale;
    m_fDistortionScaleMax = o->m_fDistortionScaleMax;
    m_nSimRate = o->m_nSimRate;
}

// The parameters keep the value as given, while the clamped copies are what InitParticle reads. It
// must therefore run after each change to m_SizeMin or m_SizeMax. A size of -2 becomes 0.
void PlainEmitter::ClampSizes()
{
    m_fSizeMin = std::max(m_SizeMin.m_fValue, 0.0f);
    m_fSizeMax = std::max(m_SizeMax.m_fValue, 0.0f);
}

// Keys that are absent mostly leave the present value alone, but the render flags are rebuilt from
// zero and the outlines are emptied first. Parameters that name a dynamic value store its index
// here and get their value later through ApplyDynamicParams.
void PlainEmitter::ReadParams(lua_State* L, int nDefinitionTable, int nTable)
{
    Behavior::ReadParams(L, nDefinitionTable, nTable);
    const int nTop = lua_gettop(L);
    // Made absolute because the helpers push onto the stack before they use the index.
    nTable = lua_absindex(L, nTable);
    nDefinitionTable = lua_absindex(L, nDefinitionTable);
    EmitterSettings& s = m_Settings;
    s.m_uRenderFlags = 0;

    // Anything other than nFixedParam means the key refers to a dynamic parameter, so just the
    // index is kept and no literal is read.
    if (const int32_t n = ReadDynamicParamRef(L, nDefinitionTable, nTable, "enabled"); n != nFixedParam)
        m_bEnabled.m_nIndex = n;
    else
        ReadBoolKey(m_bEnabled.m_bValue, L, nTable, "enabled");
    ReadIntParam(m_nMaxLiveCount, L, nDefinitionTable, nTable, "max_live_count");
    ReadScaledParam(m_fPartsPerSec, L, nDefinitionTable, nTable, "parts_per_sec");
    ReadScaledParam(m_fPartsPerMeter, L, nDefinitionTable, nTable, "parts_per_meter");
    if (ReadNamedKey(s.m_nGeometryBuilding, L, nTable, "geometry_building", aGeometry, std::size(aGeometry)) &&
        s.m_nGeometryBuilding == egbDecal)
        s.m_uRenderFlags |= erfDecal;
    ReadScaledInt(s.m_fDecalDepth, 1.0f, L, nTable, "decal_depth");
    ReadIntParam(m_nLifetimeMin, L, nDefinitionTable, nTable, "lifetime_min");
    ReadIntParam(m_nLifetimeMax, L, nDefinitionTable, nTable, "lifetime_max");
    ReadScaledInt(m_fVelocityMin, 1000.0f, L, nTable, "velocity_min");
    ReadScaledInt(m_fVelocityMax, 1000.0f, L, nTable, "velocity_max");
    ReadScaledInt(s.m_fSelfIllum, 1.0f, L, nTable, "self_illum");
    ReadScaledInt(s.m_fLightSoftness, 1.0f, L, nTable, "light_softness");
    if (ReadIntKey(s.m_nDrawingOrder, L, nTable, "drawing_order"))
        s.m_nDrawingOrder = std::clamp(s.m_nDrawingOrder, 0, 10);
    ReadFadeBound(m_nFadeFrom, L, nTable, "from");
    ReadFadeBound(m_nFadeTo, L, nTable, "to");
    ReadIntKey(s.m_nSoftness, L, nTable, "softness");
    ReadIntKey(s.m_nViewDependentOpacity, L, nTable, "view_dependent_opacity");
    ReadIntKey(m_nDetailLevel, L, nTable, "emit_detail_level");
    s.m_uRenderFlags |= ReadFlagBit(erfWorldSpace, L, nTable, "world_space");
    s.m_uRenderFlags |= ReadFlagBit(erfDepthWrite, L, nTable, "depth_write");
    s.m_uRenderFlags |= ReadFlagBit(erfFilteringNearest, L, nTable, "filtering_nearest");
    s.m_uRenderFlags |= ReadFlagBit(erfSort, L, nTable, "sort");
    const struct
    {
        const char* szKey;
        float* pOut;
        float fScale;
    } aScaled[] = {{"mat_roughness", &s.m_fMatRoughness, 0.01f},
                   {"mat_metallic", &s.m_fMatMetallic, 0.01f},
                   {"mat_ice", &s.m_fMatIce, 0.01f},
                   {"depth_offset", &s.m_fDepthOffset, 0.01f},
                   {"distortion_scale", &m_fDistortionScale, 0.001f},
                   {"distortion_scale_max", &m_fDistortionScaleMax, 0.001f}};
    for (const auto& k : aScaled)
    {
        int32_t n = 0;
        if (ReadIntKey(n, L, nTable, k.szKey))
            *k.pOut = float(n) * k.fScale;
    }
    // The settings hold the scale in use, which GetBirthCount animates, while m_fDistortionScale
    // stays the unchanged base it is computed from.
    s.m_fDistortionScale = m_fDistortionScale;
    ReadIntKey(m_nDistortionStart, L, nTable, "distortion_start");
    ReadIntKey(m_nDistortionEnd, L, nTable, "distortion_end");
    ReadNamedKey(m_nDistortionMode, L, nTable, "distortion_mode", aDistortionModes, std::size(aDistortionModes));
    {
        // Held across the texture, frame and outline reads, so another thread taking the same lock
        // does not see new frames paired with old outlines.
        std::lock_guard<std::mutex> lock(GetParticleGeometryLock());
        PushKey(L, nTable, "frames");
        Tamb::Point frames(0, 0, 0);
        Kesh::LuaGetPoint(L, -1, frames);
        lua_pop(L, 1);
        s.m_anFrames[0] = frames.x;
        s.m_anFrames[1] = frames.y;
        ReadStrIDKey(s.m_Texture, L, nTable, "texture");
        ReadStrIDKey(s.m_NormalMap, L, nTable, "normalmap");
        ReadIntKey(s.m_nAlphaTest, L, nTable, "alpha_test");
        ReadOutlines(L, nTable);
    }
    ReadNamedKey(s.m_nShader, L, nTable, "shader", aShaders, std::size(aShaders));
    // The test looks at both the normal map and the shader, so it must come after those two keys
    // have been read.
    if (TakesNormalToDistortion(s))
        s.m_uRenderFlags |= ReadFlagBit(erfNormalToDistortion, L, nTable, "normal_to_distortion");
    if (const int32_t n = ReadDynamicParamRef(L, nDefinitionTable, nTable, "position"); n != nFixedParam)
        m_vPosition.m_nIndex = n;
    else
        ReadPercentPoint(m_vPosition.m_v, L, nTable, "position");
    ReadScaledParam(m_SizeMin, L, nDefinitionTable, nTable, "size_min");
    ReadScaledParam(m_SizeMax, L, nDefinitionTable, nTable, "size_max");
    // Shared by the four reads below. Its value is used just after a successful read, so a
    // leftover from an earlier key does not leak into a later one.
    int32_t n = 0;
    if (ReadSubKeyInt(n, L, nTable, "angle", "from"))
        m_fAngleFrom = float(n);
    if (ReadSubKeyInt(n, L, nTable, "angle", "to"))
        m_fAngleTo = float(n);
    if (ReadSubKeyInt(n, L, nTable, "alpha", "from"))
        m_nAlphaFrom = n;
    if (ReadSubKeyInt(n, L, nTable, "alpha", "to"))
        m_nAlphaTo = n;

    ClampSizes();
    // With a limit of 0 GetBirthCount has no room left and returns no births; 0 does not mean
    // unlimited here.
    if (m_nMaxLiveCount.m_nValue < 1)
        m_nMaxLiveCount.m_nValue = 0;
    m_fPartsPerSec.m_fValue = std::max(m_fPartsPerSec.m_fValue, 0.0f);
    // Negative lifetimes become 0, and a drawn lifetime of 0 is what InitParticle turns into an
    // unlimited one.
    m_nLifetimeMin.m_nValue = std::max(m_nLifetimeMin.m_nValue, 0);
    m_nLifetimeMax.m_nValue = std::max(m_nLifetimeMax.m_nValue, 0);
    m_nAlphaFrom = std::clamp(m_nAlphaFrom, 0, 255);
    m_nAlphaTo = std::clamp(m_nAlphaTo, 0, 255);
    lua_settop(L, nTop);
}

// Flattens a list of outlines into one float array of x, y pairs plus the index at which each
// outline begins. Two outlines of four points give starts 0 and 8 and 16 floats. The caller must
// hold the geometry lock; locking it again in here would deadlock.
void PlainEmitter::ReadOutlines(lua_State* L, int nTable)
{
    EmitterSettings& s = m_Settings;
    s.m_aOutlineStarts.clear();
    s.m_aOutlinePoints.clear();
    if (PushKey(L, nTable, "outlines") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        return;
    }
    const int nList = lua_gettop(L);
    const lua_Integer n = lua_Integer(lua_rawlen(L, nList));
    // The length comes from script data, so the reservation is capped at 65536 entries; the vector
    // can still grow past that.
    s.m_aOutlineStarts.reserve(size_t(std::min<lua_Integer>(n, 65536)));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        // Starts are 16-bit float indices.
        if (s.m_aOutlinePoints.size() >= 65536)
        {
            KESH_LOG(g_LogDebug, "Too many outlines (%d) in texture '%s'", int(s.m_aOutlinePoints.size()),
                     s.m_Texture.c_str());
            break;
        }
        // Pushed before the entry is examined, so one that is not a table still takes a slot, as
        // an outline without points, and later outlines keep their position in the list.
        s.m_aOutlineStarts.push_back(uint16_t(s.m_aOutlinePoints.size()));
        if (lua_rawgeti(L, nList, i) == LUA_TTABLE)
        {
            const int nOutline = lua_gettop(L);
            const lua_Integer m = lua_Integer(lua_rawlen(L, nOutline));
            for (lua_Integer j = 1; j <= m; ++j)
            {
                lua_rawgeti(L, nOutline, j);
                Tamb::Point pt;
                if (!Kesh::LuaGetPoint(L, -1, pt))
                {
                    // Script coordinates are fixed point with 4096 as one: 1024 becomes 0.25. A
                    // value that is not a point is skipped and the outline gets shorter.
                    s.m_aOutlinePoints.push_back(float(pt.x) / 4096.0f);
                    s.m_aOutlinePoints.push_back(float(pt.y) / 4096.0f);
                }
                lua_pop(L, 1);
            }
        }
        // Drops the outline entry whatever its type was, so the list is on top again for the next
        // turn.
        lua_settop(L, nList);
    }
    lua_pop(L, 1);
}

// Until the first SetTransform the world position is simply the local one.
void PlainEmitter::Prepare()
{
    UpdateRate();
    std::memcpy(m_vWorldPos, m_vPosition.m_v, sizeof m_vWorldPos);
}

// One routine serves both directions, so the order of the calls is the stream format and cannot
// change without a version check. The first error returns at once, which on reading leaves the
// emitter partly filled.
Tamb::ErrorText PlainEmitter::Persist(Tamb::IPersistStream* st)
{
    if (Tamb::ErrorText err = Behavior::Persist(st))
        return err;
    const bool bWriting = st->IsWriting() != 0;
    EmitterSettings& s = m_Settings;
#define PERSIST(call)                                                                                                  \
    if (Tamb::ErrorText err = (call))                                                                                  \
        return err;
    PERSIST(PersistBoolParam(st, m_bEnabled))
    PERSIST(PersistIntParam(st, m_nMaxLiveCount))
    PERSIST(PersistScaledParam(st, m_fPartsPerSec))
    PERSIST(PersistScaledParam(st, m_fPartsPerMeter))
    PERSIST(PersistByte(st, s.m_nGeometryBuilding))
    PERSIST(st->PersistFloat(&s.m_fDecalDepth))
    PERSIST(PersistIntParam(st, m_nLifetimeMin))
    PERSIST(PersistIntParam(st, m_nLifetimeMax))
    PERSIST(st->PersistFloat(&m_fVelocityMin))
    PERSIST(st->PersistFloat(&m_fVelocityMax))
    PERSIST(st->PersistFloat(&s.m_fSelfIllum))
    PERSIST(st->PersistFloat(&s.m_fLightSoftness))
    PERSIST(st->PersistInt32(&s.m_nDrawingOrder))
    if (!bWriting && st->version <= 5)
    {
        // Older files held a band of two int32; an empty one meant the default 15000.
        int32_t a = 0, b = 0;
        PERSIST(st->PersistInt32(&a))
        PERSIST(st->PersistInt32(&b))
        m_nFadeFrom = 0;
        // With a pair of 0 and 0 the far bound becomes 15000; with 0 and 8000 it becomes 8000. The
        // first number is read to keep the stream in step, but the near bound is set to 0
        // regardless.
        m_nFadeTo = a == 0 && b == 0 ? int16_t(15000) : int16_t(b);
    }
    else
    {
        PERSIST(st->PersistInt16(&m_nFadeFrom))
        PERSIST(st->PersistInt16(&m_nFadeTo))
    }
    PERSIST(st->PersistInt32(&s.m_nSoftness))
    PERSIST(st->PersistInt32(&s.m_nViewDependentOpacity))
    const uint32_t aBoolFlags[6] = {erfWorldSpace, erfDepthWrite, erfFilteringNearest, erfSort, 0, erfNormalToDistortion};
    // The flags are stored as six separate bools. Slot 4 has no flag: it is written as false and
    // ignored on reading, yet it must stay, because the fields behind it would otherwise shift.
    bool aBools[6];
    for (int i = 0; i < 6; ++i)
    {
        aBools[i] = aBoolFlags[i] && (s.m_uRenderFlags & aBoolFlags[i]);
        PERSIST(st->PersistBool(&aBools[i]))
    }
    PERSIST(st->PersistFloat(&s.m_fMatRoughness))
    PERSIST(st->PersistFloat(&s.m_fMatMetallic))
    PERSIST(st->PersistFloat(&s.m_fMatIce))
    PERSIST(st->PersistFloat(&s.m_fDepthOffset))
    PERSIST(st->PersistFloat(&m_fDistortionScale))
    PERSIST(st->PersistFloat(&m_fDistortionScaleMax))
    PERSIST(st->PersistInt32(&m_nDistortionStart))
    PERSIST(st->PersistInt32(&m_nDistortionEnd))
    PERSIST(PersistByte(st, m_nDistortionMode))
    PERSIST(st->PersistInt32(&s.m_anFrames[0]))
    PERSIST(st->PersistInt32(&s.m_anFrames[1]))
    PERSIST(Tamb::PersistStrID(st, s.m_Texture))
    PERSIST(Tamb::PersistStrID(st, s.m_NormalMap))
    PERSIST(st->PersistInt32(&s.m_nAlphaTest))
    PERSIST(PersistByte(st, s.m_nShader))
    PERSIST(PersistPointParam(st, m_vPosition))
    PERSIST(PersistScaledParam(st, m_SizeMin))
    PERSIST(PersistScaledParam(st, m_SizeMax))
    PERSIST(st->PersistFloat(&m_fAngleFrom))
    PERSIST(st->PersistFloat(&m_fAngleTo))
    PERSIST(st->PersistInt32(&m_nAlphaFrom))
    PERSIST(st->PersistInt32(&m_nAlphaTo))
    if (!bWriting)
    {
        // Rebuilt this late because the last flag depends on the shader and normal map, which come
        // after the bools in the stream. The decal flag is not stored at all but follows from the
        // geometry kind.
        uint32_t u = 0;
        for (int i = 0; i < 6; ++i)
            if (aBools[i] && aBoolFlags[i] != erfNormalToDistortion)
                u |= aBoolFlags[i];
        if (aBools[5] && TakesNormalToDistortion(s))
            u |= erfNormalToDistortion;
        if (s.m_nGeometryBuilding == egbDecal)
            u |= erfDecal;
        s.m_uRenderFlags = u;
        s.m_fDistortionScale = m_fDistortionScale;
        ClampSizes();
        std::lock_guard<std::mutex> lock(GetParticleGeometryLock());
    }
    uint32_t nStarts = uint32_t(s.m_aOutlineStarts.size());
    PERSIST(st->PersistUInt32(&nStarts))
    if (!bWriting)
    {
        // Asked before the array is sized, so a count the stream rejects ends in an error instead
        // of a huge allocation. The 64-bit product cannot wrap.
        PERSIST(st->CheckReadable(uint64_t(nStarts) * 2))
        s.m_aOutlineStarts.assign(nStarts, 0);
    }
    for (uint16_t& u : s.m_aOutlineStarts)
        PERSIST(st->PersistUInt16(&u))
    uint32_t nPoints = uint32_t(s.m_aOutlinePoints.size());
    PERSIST(st->PersistUInt32(&nPoints))
    if (!bWriting)
    {
        PERSIST(st->CheckReadable(uint64_t(nPoints) * 4))
        s.m_aOutlinePoints.assign(nPoints, 0.0f);
    }
    for (float& f : s.m_aOutlinePoints)
        PERSIST(st->PersistFloat(&f))
#undef PERSIST
    return nullptr;
}

// Works in two stages. The rate after the particle count modifier is cached and redone when the
// modifier changes or the rate is dynamic; the distance fade is applied on each call, since it can
// change from step to step.
void PlainEmitter::UpdateRate()
{
    const int32_t nModifier = Kesh::Vars::vell_ParticleCountModifier.m_nValue;
    if (m_nCountModifier != nModifier || m_fPartsPerSec.m_nIndex != nFixedParam)
    {
        m_nCountModifier = nModifier;
        double r = m_fPartsPerSec.m_fValue;
        const int64_t nLifetime = m_nLifetimeMax.m_nValue;
        const int64_t nSimRate = std::max(m_nSimRate, 1);
        // Only long-lived, dense emitters are thinned, and never below a dozen live per step.
        if (nLifetime != 0 && double(nLifetime) * r / double(nSimRate) > 12.0)
            r = std::max(double(nModifier) * r * 0.01, double(nSimRate * 12 / nLifetime));
        // Example: lifetime 100, rate 10 and 30 steps a second give 33.3, above 12, so thinning
        // applies. A modifier of 20 would leave a rate of 2, but the floor of 30 * 12 / 100, cut
        // to 3, wins.
        m_fRate = float(r);
        const double fWhole = std::floor(double(m_fRate));
        m_nPerSecond = TruncToInt(fWhole);
        m_fPerSecondFrac = float(double(m_fRate) - fWhole);
        m_fSecondCarry = m_fPerSecondFrac;
    }
    const double f = double(m_fFade) * double(m_fRate);
    const double fWhole = std::floor(f);
    m_nPerSecond = TruncToInt(fWhole);
    m_fPerSecondFrac = float(f - fWhole);
}

// Besides returning the count it advances the distortion scale and both fraction carries and books
// the births in m_nLiveCount, so it should run once per step and its result has to be used. The
// distortion moves on even while the emitter is disabled.
int32_t PlainEmitter::GetBirthCount(int32_t nNow)
{
    // The distortion swing between its two scales.
    float& fScale = m_Settings.m_fDistortionScale;
    const int64_t nStart = m_nDistortionStart, nEnd = m_nDistortionEnd;
    if (m_nDistortionMode == edmRamp)
    {
        // Base 0.1, maximum 0.5, start 0 and end 1000 give 0.5 - 0.4 * 750 / 1000 = 0.2 at time
        // 250. Past the end the remainder is held at 0, so the scale stays at the maximum. Equal
        // bounds are skipped, as they would divide by zero.
        if (nStart < nNow && nStart != nEnd)
            fScale = float(double(m_fDistortionScaleMax) - double(m_fDistortionScaleMax - m_fDistortionScale) *
                                                               double(std::max<int64_t>(0, nEnd - nNow)) / double(nEnd - nStart));
    }
    else if (m_nDistortionMode == edmPingPong)
    {
        // The swing begins halfway between the scales, reaches the maximum after half the
        // start-to-end span and is back at the middle at the end. It keeps going afterwards, with
        // a full cycle lasting two spans.
        if (nStart < nNow && nStart != nEnd)
            fScale = float((std::sin(double(nNow - nStart) / (double(nEnd - nStart) * 0.31830987)) + 1.0) * 0.5 *
                               double(m_fDistortionScaleMax - m_fDistortionScale) +
                           double(m_fDistortionScale));
    }
    else
        fScale = m_fDistortionScale;

    if (!m_bEnabled.m_bValue)
        return 0;
    GetPosition(m_vLastPos);
    UpdateRate();

    // The whole particles of a second spread evenly over its steps; the carried fraction adds
    // one more to a second now and then.
    const int64_t R = std::max(m_nSimRate, 1);
    const int64_t nStep = ((R * nNow) / 1000) % R;
    int64_t n = m_nPerSecond;
    // With a fraction of 0.4 the carry goes 0.4, 0.8, 1.2 from second to second. The second that
    // finds it at 1.2 gets one extra particle, and the next one starts from 1.2 - 1 + 0.4 = 0.6.
    if (m_fSecondCarry >= 1.0f)
    {
        if (nStep == 0)
            m_fSecondCarry = m_fSecondCarry - 1.0f + m_fPerSecondFrac;
        else
            n += 1;
    }
    else if (nStep == 0)
        m_fSecondCarry += m_fPerSecondFrac;
    // The difference of two rounded-down running totals loses nothing to rounding. For 50
    // particles over 30 steps it gives 1, 2, 2, 1, 2, 2 and so on, which adds up to exactly 50.
    int64_t nCount = (n * (nStep + 1)) / R - (n * nStep) / R;

    if (m_fPartsPerMeter.m_fValue > 0.0f)
    {
        const double fSpeed = Length3(m_vMovement);
        const double x = double(m_fPartsPerMeter.m_fValue) * fSpeed * double(m_fFade);
        int64_t nDistance = TruncToInt(x);
        // The comparison is false for a NaN, which would otherwise stay in the carry for good.
        if (x == x)
            m_fMetreCarry += float(x - std::trunc(x));
        // Slow motion still yields births: at 0.4 particles per step the carry reaches 1.2 on the
        // third step, one is born and about 0.2 remains.
        if (m_fMetreCarry >= 1.0f)
        {
            const int32_t nWhole = TruncToInt(m_fMetreCarry);
            nDistance += nWhole;
            m_fMetreCarry -= float(nWhole);
        }
        if ((m_fVelocityMin > 0.0f || m_fVelocityMax > 0.0f) && m_fVelocityMin != m_fVelocityMax)
        {
            // Movement is per step, so it is multiplied by the step rate before it is compared
            // with the velocity bounds. Below the lower bound no distance births remain, above the
            // upper one they count in full. A NaN passes through the clamp and is turned into 0.
            const double f = std::clamp((double(R) * fSpeed - m_fVelocityMin) / (double(m_fVelocityMax) - m_fVelocityMin), 0.0, 1.0);
            nDistance = TruncToInt(double(nDistance) * (f == f ? f : 0.0));
        }
        // The larger of the two counts is taken, not their sum, so a moving emitter does not bear
        // particles twice.
        nCount = std::max(nCount, nDistance);
    }
    // With 95 alive, a limit of 100 and 8 wanted, 5 are born. If a lowered limit is already
    // exceeded, the difference is negative and the clamp below makes it 0.
    if (int64_t(m_nLiveCount) + nCount >= m_nMaxLiveCount.m_nValue)
        nCount = int64_t(m_nMaxLiveCount.m_nValue) - m_nLiveCount;
    nCount = std::clamp<int64_t>(nCount, 0, INT32_MAX);
    // The share of the step's path that belongs to one particle of this batch; InitParticle uses
    // it for spacing. An empty batch gets 1 to avoid a division by zero.
    m_fBatchWeight = nCount ? 1.0f / float(nCount) : 1.0f;
    m_nLiveCount = int32_t(std::min<int64_t>(int64_t(m_nLiveCount) + nCount, INT32_MAX));
    return int32_t(nCount);
}

// Moves the local position through M, which keeps its translation in the fourth row, then derives
// the movement per step and the camera fade that the next GetBirthCount uses.
void PlainEmitter::SetTransform(ParRenderObj*, const Matrix4x4& M, const Matrix4x4&, const Matrix4x4& V, int32_t nStepsDue)
{
    const float* p = m_vPosition.m_v;
    float w[3];
    for (int c = 0; c < 3; ++c)
        w[c] = p[0] * M.m[0][c] + p[1] * M.m[1][c] + p[2] * M.m[2][c] + M.m[3][c];
    // The movement is averaged over the due steps: 6 units in 3 steps is 2 per step. With no step
    // due the earlier movement stays and nothing is divided by zero.
    if (m_vWorldPos[0] != 0.0f && nStepsDue != 0)
        for (int c = 0; c < 3; ++c)
            m_vMovement[c] = (w[c] - m_vWorldPos[c]) / float(nStepsDue);
    std::memcpy(m_vWorldPos, w, sizeof w);

    // The camera from the view matrix: minus the translation turned back by the rotation.
    float e[3];
    // Using the transposed rotation as its inverse holds just for a view matrix without scale or
    // shear.
    for (int r = 0; r < 3; ++r)
        e[r] = -(V.m[3][0] * V.m[r][0] + V.m[3][1] * V.m[r][1] + V.m[3][2] * V.m[r][2]);
    const float d[3] = {e[0] - w[0], e[1] - w[1], e[2] - w[2]};
    const float fDist = Length3(d);
    const float fFrom = m_nFadeFrom, fTo = m_nFadeTo;
    if (fFrom <= fDist && fDist <= fTo)
        m_fFade = 1.0f;
    else
    {
        // Outside the range the fade falls off quadratically over a quarter of the range's width.
        // For 0 to 15000 that is 3750, so a distance of 16875 gives (1 - 0.5) squared, 0.25, and
        // from 18750 on it is 0. An empty or reversed range fails the test below before the
        // division.
        const float fBand = (fTo - fFrom) * 0.25f;
        const float g = std::max(fDist - fTo, fFrom - fDist);
        // Also a distance that is no number is faded out.
        m_fFade = !(g < fBand) ? 0.0f : (1.0f - g / fBand) * (1.0f - g / fBand);
    }
}

// Expects GetBirthCount to have run for this batch, since the batch weight comes from there.
// fIndex is the particle's place within the batch.
void PlainEmitter::InitParticle(Particle& p, int32_t nNow, float fIndex)
{
    p.m_uRandom = uint32_t(RandomNext());
    p.m_nEmitter = uint8_t(m_nIndex);
    p.m_nGroup = uint8_t(m_nRenderGroup);
    p.m_uBins = m_uBins;
    p.m_uBehaviorBits = 0;
    p.m_nBirthTime = nNow;
    const int64_t nMin = m_nLifetimeMin.m_nValue, nMax = m_nLifetimeMax.m_nValue;
    const int64_t u = RandomRange(0, 1048576);
    // A draw of 524288 between 1000 and 3000 gives 2000. The 64-bit arithmetic keeps the product
    // of draw and span from overflowing.
    const int64_t nLife = nMin + (u * (nMax - nMin)) / 1048576;
    p.m_nLifetime = nLife == 0 ? nUnlimitedLifetime : int32_t(std::clamp<int64_t>(nLife, INT32_MIN, INT32_MAX));
    p.m_nAge = 0;
    p.m_nFrameX = p.m_nFrameY = 0;
    p.m_uFlags = pfVisible | ((m_Settings.m_uRenderFlags & erfWorldSpace) ? pfWorldSpace : 0);
    // Counted before the comparison, so a limit of 0 marks none and a limit of 5 marks the first
    // five born.
    ++m_nBornCount;
    const int64_t nImportant = (m_uKindFlags & bkImportant) ? Kesh::Vars::vell_ParticlesImportantFromImportant.m_nValue
                                                            : Kesh::Vars::vell_ParticlesImportantFromNormal.m_nValue;
    if (m_nBornCount <= nImportant)
        p.m_uFlags |= pfImportant;
    std::memcpy(p.m_vPos, (p.m_uFlags & pfWorldSpace) ? m_vWorldPos : m_vPosition.m_v, sizeof p.m_vPos);
    p.m_vDir[0] = p.m_vDir[1] = 0.0f;
    p.m_vDir[2] = 1.0f;
    p.m_fSizeX = p.m_fSizeY = m_fSizeMin + (m_fSizeMax - m_fSizeMin) * RandomFraction();
    p.m_fStartSizeX = p.m_fStartSizeY = 0.0f;
    p.m_nAlphaTest = p.m_nBaseAlphaTest = 0;
    p.m_fAngle = m_fAngleFrom + (m_fAngleTo - m_fAngleFrom) * RandomFraction();
    p.m_vVel[0] = p.m_vVel[1] = p.m_vVel[2] = 0.0f;
    p.m_fAngVel = p.m_fAngVelStep = 0.0f;
    p.m_uFacing = 0;
    p.m_fHeightOffset = 0.0f;
    const int64_t v = RandomRange(0, 1048576);
    // Interpolated in whole steps from 0 to 255 and then scaled to 0 to 1: halfway between 0 and
    // 255 is 127, about 0.498.
    const float a = float(int64_t(m_nAlphaFrom) + (v * (int64_t(m_nAlphaTo) - m_nAlphaFrom)) / 1048576) * 0.003921569f;
    p.m_vColor[0] = p.m_vColor[1] = p.m_vColor[2] = 1.0f;
    p.m_vColor[3] = a;
    std::memcpy(p.m_vBaseColor, p.m_vColor, sizeof p.m_vColor);
    // A birth batch is strung back along the path the emitter took during the last step.
    if (m_bSpreadAlongMovement && (p.m_uFlags & pfWorldSpace))
    {
        // In a batch of 4 the particle with index 2 lands between 0.5 and 0.75 of the way back
        // along the last movement. The random part keeps the spacing from looking regular.
        const float t = fIndex + RandomFraction();
        for (int c = 0; c < 3; ++c)
            p.m_vPos[c] -= m_vMovement[c] * m_fBatchWeight * t;
    }
}

void PlainEmitter::ApplyDynamicParams(const DynamicValues& v)
{
    Behavior::ApplyDynamicParams(v);
    m_bEnabled.Apply(v);
    m_vPosition.Apply(v);
    m_nLifetimeMin.Apply(v);
    m_nLifetimeMax.Apply(v);
    m_nMaxLiveCount.Apply(v);
    m_fPartsPerSec.Apply(v);
    m_fPartsPerMeter.Apply(v);
    m_SizeMin.Apply(v);
    m_SizeMax.Apply(v);
    // The new size and rate values have no effect on births until the clamped sizes and the cached
    // rate are derived from them again.
    ClampSizes();
    UpdateRate();
}

// The space is chosen by the behavior's kind flag, whereas InitParticle goes by the render flag.
// pOut needs room for three floats.
void PlainEmitter::GetPosition(float* pOut) const
{
    std::memcpy(pOut, (m_uKindFlags & bkWorldSpace) ? m_vWorldPos : m_vPosition.m_v, 3 * sizeof(float));
}

// Gives the position stored by the last GetBirthCount that found the emitter enabled, not the
// current one.
void PlainEmitter::GetLastPosition(float* pOut) const
{
    std::memcpy(pOut, m_vLastPos, 3 * sizeof(float));
}

bool PlainEmitter::IsActiveAt(int32_t nNow)
{
    // With the variable at 2, emitters of level 0 and 1 are inactive whatever the time.
    if (m_nDetailLevel < Kesh::Vars::vell_ParticleEmitDetail.m_nValue)
        return false;
    return Behavior::IsActiveAt(nNow);
}

// Adds to what SetTransform or SetMovement left. A later SetTransform that computes a new movement
// replaces the sum, so extra motion has to be added after it.
void PlainEmitter::AddMovement(const float* v)
{
    for (int c = 0; c < 3; ++c)
        m_vMovement[c] += v[c];
}

void PlainEmitter::SetMovement(const float* v)
{
    std::memcpy(m_vMovement, v, sizeof m_vMovement);
}

// ---- render groups -----------------------------------------------------------------------------

bool Behavior::SameRenderSettings(Behavior& other)
{
    if (!IsEmitter() || !other.IsEmitter())
        return false;
    const EmitterSettings* a = GetEmitterSettings();
    const EmitterSettings* b = other.GetEmitterSettings();
    if (!a || !b)
        return false;
    // Floats are compared exactly, so the slightest difference separates two emitters. Self
    // illumination, light softness, distortion scale and outlines are not compared; a new setting
    // that must be uniform within a group has to be added here.
    return a->m_uRenderFlags == b->m_uRenderFlags && a->m_nAlphaTest == b->m_nAlphaTest && a->m_nShader == b->m_nShader &&
           a->m_nDrawingOrder == b->m_nDrawingOrder && SameVec3(a->m_vConstFacing, b->m_vConstFacing) &&
           a->m_nSoftness == b->m_nSoftness && a->m_nViewDependentOpacity == b->m_nViewDependentOpacity &&
           a->m_anFrames[0] == b->m_anFrames[0] && a->m_anFrames[1] == b->m_anFrames[1] &&
           a->m_fMatRoughness == b->m_fMatRoughness && a->m_fMatMetallic == b->m_fMatMetallic &&
           a->m_fMatIce == b->m_fMatIce && a->m_fDepthOffset == b->m_fDepthOffset && a->m_Texture == b->m_Texture &&
           a->m_NormalMap == b->m_NormalMap;
}

} // namespace Vell::Particles
