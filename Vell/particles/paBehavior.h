// Particle behaviours: the base every emitter, displacer, force, collision, trajectory, facing and
// appearance class derives from, the {value, parameter index} members that an object's dynamic
// values can replace, the script and stream helpers they share, and the class registry through
// which definitions create them by name.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Vell/particles/paParticle.h"

struct lua_State;
struct Matrix4x4;

namespace Tamb {
class IPersistStream;
}

namespace Vell {
class ParRenderObj;
class ParticleSystemDef;
} // namespace Vell

namespace Vell::Particles {

struct EmitterSettings;

// Kind flags.
enum : uint32_t
{
    bkWorldSpace = 0x01,
    bkEmitter = 0x02,
    bkBirth = 0x04,
    bkLastStep = 0x08,
    bkEveryStep = 0x10,
    bkEveryFrame = 0x20,
    bkImportant = 0x40,
    bkEmitterMover = 0x80,
};

inline constexpr int32_t nTimeStopEternal = -1000;
// Index of no dynamic parameter: the member keeps its fixed value.
inline constexpr int32_t nFixedParam = -1;
// The largest parameter index a definition keeps; larger ones read as fixed values.
inline constexpr int32_t nMaxDynamicParamIndex = 1024;

// An object's dynamic values: word k is the value of parameter k (word 0 is none). An index
// that the block does not hold leaves the member's fixed value.
struct DynamicValues
{
    const uint32_t* m_pWords = nullptr;
    int32_t m_nWords = 0;

    // Words nIndex .. nIndex + nCount - 1, all inside the block and nIndex >= 1.
    bool Holds(int32_t nIndex, int32_t nCount = 1) const
    {
        return m_pWords && nIndex >= 1 && int64_t(nIndex) + nCount <= m_nWords;
    }
    int32_t Int(int32_t nIndex) const { return int32_t(m_pWords[nIndex]); }
};

struct IntParam
{
    int32_t m_nValue = 0;
    int32_t m_nIndex = nFixedParam;
    void Apply(const DynamicValues& v)
    {
        if (m_nIndex != nFixedParam && v.Holds(m_nIndex))
            m_nValue = v.Int(m_nIndex);
    }
};

struct BoolParam
{
    bool m_bValue = false;
    int32_t m_nIndex = nFixedParam;
    void Apply(const DynamicValues& v)
    {
        if (m_nIndex != nFixedParam && v.Holds(m_nIndex))
            m_bValue = v.Int(m_nIndex) != 0;
    }
};

struct ColorParam
{
    uint32_t m_uValue = 0;
    int32_t m_nIndex = nFixedParam;
    void Apply(const DynamicValues& v)
    {
        if (m_nIndex != nFixedParam && v.Holds(m_nIndex))
            m_uValue = v.m_pWords[m_nIndex];
    }
};

// The script integer and the dynamic word are divided by the scale.
struct ScaledParam
{
    float m_fValue = 0.0f;
    int32_t m_nIndex = nFixedParam;
    float m_fScale = 1.0f;
    void Apply(const DynamicValues& v)
    {
        if (m_nIndex != nFixedParam && v.Holds(m_nIndex))
            m_fValue = float(v.Int(m_nIndex)) / m_fScale;
    }
};

// Three words, each x 0.01.
struct PointParam
{
    float m_v[3] = {};
    int32_t m_nIndex = nFixedParam;
    void Apply(const DynamicValues& v)
    {
        if (m_nIndex != nFixedParam && v.Holds(m_nIndex, 3))
            for (int i = 0; i < 3; ++i)
                m_v[i] = float(v.Int(m_nIndex + i)) * 0.01f;
    }
};

class Behavior
{
public:
    explicit Behavior(uint32_t uKindFlags);
    virtual ~Behavior() = default;
    Behavior(const Behavior&) = delete;
    Behavior& operator=(const Behavior&) = delete;

    // A new behaviour of the same class with its class defaults, then CopyFrom; null when out
    // of memory.
    virtual Behavior* Clone() const = 0;
    // The base members; subclasses add their own when other is of their class.
    virtual void CopyFrom(const Behavior& other) = 0;
    // The keys of the behaviour's table (base keys here; subclasses call this first).
    virtual void ReadParams(lua_State* L, int nDefinitionTable, int nTable);
    virtual void Prepare() {}
    // Reads or writes the base layout; subclasses call this first and append their members.
    virtual Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);
    virtual const char* GetTypeName() const { return ""; }
    virtual int32_t GetBirthCount(int32_t nNow) { (void)nNow; return 0; }
    virtual void InitParticle(Particle& p, int32_t nNow, float fIndex) { (void)p, (void)nNow, (void)fIndex; }
    virtual void OnParticleDied() {}
    virtual void SetTransform(ParRenderObj* pSim, const Matrix4x4& mWorld, const Matrix4x4& mInvWorld,
                              const Matrix4x4& mView, int32_t nStepsDue)
    {
        (void)pSim, (void)mWorld, (void)mInvWorld, (void)mView, (void)nStepsDue;
    }
    virtual void AdvanceEmitters(ParRenderObj* pSim, int32_t nNow) { (void)pSim, (void)nNow; }
    // The base pairs; subclasses call this first.
    virtual void ApplyDynamicParams(const DynamicValues& values);
    virtual void Link(ParticleSystemDef& def) { (void)def; }
    virtual void UpdateParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim)
    {
        (void)pParticles, (void)nCount, (void)nNow, (void)pSim;
    }
    virtual void BirthParticles(Particle* pParticles, int32_t nCount, int32_t nNow, ParRenderObj* pSim, int32_t nBatch)
    {
        (void)pParticles, (void)nCount, (void)nNow, (void)pSim, (void)nBatch;
    }
    virtual EmitterSettings* GetEmitterSettings() { return nullptr; }
    virtual void SetEmitterSettings(const EmitterSettings& settings) { (void)settings; }
    virtual void GetPosition(float* pOut) const;
    virtual void GetLastPosition(float* pOut) const;
    virtual bool HasMask() const { return m_uBins != 0; }
    // Advances the repetition period at most once per call.
    virtual bool IsActiveAt(int32_t nNow);
    virtual void SetSimulationRate(int32_t nStepsPerSecond) { (void)nStepsPerSecond; }
    virtual void SetStepTime(float fSeconds) { (void)fSeconds; }

    // Both are emitters with settings that draw alike (one render group).
    bool SameRenderSettings(Behavior& other);
    // Whether the behaviour acts on the particle: shared bins and its probability bit.
    bool Selects(const Particle& p) const { return (p.m_uBins & m_uBins) && (p.m_uBehaviorBits & m_uBit); }
    bool IsEmitter() const { return (m_uKindFlags & bkEmitter) != 0; }
    // Position in the behaviour list; also sets the bit.
    void SetIndex(int32_t nIndex);

    uint32_t m_uKindFlags;
    int32_t m_nPeriodStart = 0;
    int32_t m_nPeriodExtra = 0;
    IntParam m_TimeStart{0};
    IntParam m_TimeStop{-1};
    IntParam m_TimePeriod{0};
    IntParam m_RandomizePeriod{0};
    uint32_t m_uBins = 0;
    IntParam m_Probability{100};
    int32_t m_nIndex = 0;
    int32_t m_nRenderGroup = -1;
    uint32_t m_uBit = 1;

protected:
    // The base members of CopyFrom.
    void CopyBase(const Behavior& other);
};

// Clone for a class T with a default constructor.
template <class T>
Behavior* CloneAs(const T& self)
{
    T* p = new T;
    p->CopyFrom(self);
    return p;
}

// ---- registry ----------------------------------------------------------------------------------

using BehaviorFactory = Behavior* (*)();
// Replaces an earlier factory of the name.
void RegisterParticleClass(const char* szName, BehaviorFactory pfnFactory);
// Null for a name no class registered; the caller owns the result.
Behavior* CreateParticleBehavior(const char* szName);
// The registered names in order, for listings (the registry is filled first).
int32_t GetParticleClassCount();
const char* GetParticleClassName(int32_t i);

// ---- random draws ------------------------------------------------------------------------------
// Each thread draws from its own generator, seeded from the engine's; ranges and moduli follow
// the engine generator's rules.
int32_t RandomRange(int32_t nMin, int32_t nMax);
int32_t RandomMod(int32_t n);
int32_t RandomNext();
// Range draw 0..1048576 times 2^-20, so 0 and 1 are both possible.
float RandomFraction();
// low + (high - low) x a fraction.
float RandomInRange(float fLow, float fHigh);
// Reseeds every thread's generator: a thread's next draw starts the sequence of the seed and its
// order among the threads that draw after the call (tests).
void SeedRandom(int32_t nSeed);
// Takes the seed of the threads' generators from the engine's generator unless one is set; on
// the thread that owns the engine's generator (start-up), since that one has no lock.
void SeedRandomFromEngine();

// ---- script reading ----------------------------------------------------------------------------
// Each leaves the stack as it found it.

// The dynamic parameter a key's string names in the definition's "dynamic_params", created in the
// definition being read when missing; -1 when the key names none.
int32_t ReadDynamicParamRef(lua_State* L, int nDefinitionTable, int nTable, const char* szKey);
uint32_t ReadBins(lua_State* L, int nTable, const char* szKey);
bool ReadIntKey(int32_t& nOut, lua_State* L, int nTable, const char* szKey);
bool ReadScaledInt(float& fOut, float fScale, lua_State* L, int nTable, const char* szKey);
bool ReadBoolKey(bool& bOut, lua_State* L, int nTable, const char* szKey);
// A Kesh.Point, each coordinate x 0.01.
bool ReadPercentPoint(float* pOut, lua_State* L, int nTable, const char* szKey);
// A dynamic reference first, else the fixed value.
void ReadIntParam(IntParam& param, lua_State* L, int nDefinitionTable, int nTable, const char* szKey);
void ReadScaledParam(ScaledParam& param, lua_State* L, int nDefinitionTable, int nTable, const char* szKey);
void ReadColorParam(ColorParam& param, lua_State* L, int nDefinitionTable, int nTable, const char* szKey);
bool SameVec3(const float* a, const float* b);

// ---- stream helpers ----------------------------------------------------------------------------
// {index, then the value only when the index is -1}.
Tamb::ErrorText PersistIntParam(Tamb::IPersistStream* s, IntParam& param);
Tamb::ErrorText PersistColorParam(Tamb::IPersistStream* s, ColorParam& param);
Tamb::ErrorText PersistScaledParam(Tamb::IPersistStream* s, ScaledParam& param);
Tamb::ErrorText PersistPointParam(Tamb::IPersistStream* s, PointParam& param);
Tamb::ErrorText PersistBoolParam(Tamb::IPersistStream* s, BoolParam& param);
// One byte through the stream's uint8 operation, into the low byte of an int32.
Tamb::ErrorText PersistByte(Tamb::IPersistStream* s, int32_t& n);

// Float to int32, truncated toward zero and held to the int32 range (NaN gives 0).
int32_t TruncToInt(double f);
int32_t FloorToInt(double f);

} // namespace Vell::Particles
