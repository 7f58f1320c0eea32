// Particle system definitions: the named, read-only templates built from the script table
// DataInstances.ParticleSystem or read from 'prtc' files, kept in one locked map, and copied by
// every live system. A reload replaces them while the game runs; live systems keep their copies
// and objects build new ones.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsPersistent.h"

struct lua_State;

namespace Vell::Particles {

class Behavior;
struct DynamicValues;

// A parameter an object's dynamic values can set: its name and default value.
class DynamicParam
{
public:
    explicit DynamicParam(StrID name) : m_Name(name) {}
    virtual ~DynamicParam() = default;
    virtual void PushDefault(lua_State* L) const = 0;
    virtual const char* GetTypeName() const = 0;
    // The default value as a definition stream holds it.
    virtual Tamb::ErrorText PersistDefault(Tamb::IPersistStream* pStream) = 0;

    StrID m_Name;
};

class DynamicParamBool final : public DynamicParam
{
public:
    DynamicParamBool(StrID name, bool bDefault) : DynamicParam(name), m_bDefault(bDefault) {}
    void PushDefault(lua_State* L) const override;
    const char* GetTypeName() const override { return "bool"; }
    Tamb::ErrorText PersistDefault(Tamb::IPersistStream* pStream) override;
    bool m_bDefault;
};

class DynamicParamColor final : public DynamicParam
{
public:
    DynamicParamColor(StrID name, uint32_t uDefault) : DynamicParam(name), m_uDefault(uDefault) {}
    void PushDefault(lua_State* L) const override;
    const char* GetTypeName() const override { return "color"; }
    Tamb::ErrorText PersistDefault(Tamb::IPersistStream* pStream) override;
    uint32_t m_uDefault;
};

class DynamicParamNumber final : public DynamicParam
{
public:
    DynamicParamNumber(StrID name, int32_t nDefault) : DynamicParam(name), m_nDefault(nDefault) {}
    void PushDefault(lua_State* L) const override;
    const char* GetTypeName() const override { return "number"; }
    Tamb::ErrorText PersistDefault(Tamb::IPersistStream* pStream) override;
    int32_t m_nDefault;
};

class DynamicParamPoint final : public DynamicParam
{
public:
    DynamicParamPoint(StrID name, int32_t x, int32_t y, int32_t z) : DynamicParam(name), m_anDefault{x, y, z} {}
    void PushDefault(lua_State* L) const override;
    const char* GetTypeName() const override { return "point"; }
    Tamb::ErrorText PersistDefault(Tamb::IPersistStream* pStream) override;
    int32_t m_anDefault[3];
};

} // namespace Vell::Particles

namespace Vell {

inline constexpr uint32_t uParticleFileMagic = 0x70727463; // 'prtc', also the definition's class id
inline constexpr uint32_t uParticleFileVersion = 6;

// Definition flags.
enum : uint32_t
{
    pdfEmitting = 0x01,
    pdfEternal = 0x02,
    pdfVanish = 0x04,
    pdfGameTimeAnimated = 0x08,
    pdfScaleWithObject = 0x10,
    pdfSortBlended = 0x20,
    pdfRibbons = 0x40,
};

// A load that met a behaviour class no one registered.
inline constexpr char errUnknownParticleClass[] = "Unknown particle class";

class ParticleSystemDef : public Tamb::IPersistent
{
public:
    ParticleSystemDef();
    ~ParticleSystemDef() override;
    ParticleSystemDef(const ParticleSystemDef&) = delete;
    ParticleSystemDef& operator=(const ParticleSystemDef&) = delete;

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uParticleFileMagic; }

    // The map's definition of a name; null for the empty name. The pointer is good only while
    // the definition lock is held, or until the next reload or load.
    static ParticleSystemDef* Find(const StrID& name);
    // The lock around the map and every definition in it (recursive: lookups run inside it).
    static std::recursive_mutex& GetLock();

    // Fills a fresh definition from a script definition table.
    void ReadParams(lua_State* L, int nTable);
    // Appends an owned behaviour: its index and bit, the duration and the eternal flag.
    void AddBehavior(Particles::Behavior* pBehavior);
    void AssignGroups();
    void LinkBehaviors();
    // Becomes a copy of a definition with clones of its behaviours that have bins; the dynamic
    // parameters stay behind. False when a clone could not be made.
    bool CopyFrom(const ParticleSystemDef& def);
    void ApplyDynamicParams(const Particles::DynamicValues& values);
    // Stores an owned parameter at a 1-based index, growing the list with nulls.
    void SetDynamicParam(int32_t nIndex, Particles::DynamicParam* pParam);
    Particles::DynamicParam* GetDynamicParam(int32_t nIndex) const;
    // [-0, +(0|1)] The parameter table (name -> {index, type, default_value}); nothing without
    // parameters. Returns the number of results.
    int PushDynamicParams(lua_State* L) const;
    static int GetDynamicParams(lua_State* L, const StrID& name);

    // Rebuilds definitions from DataInstances.ParticleSystem: one name, or all for the empty
    // name; in only-new mode existing names stay and the added ones are appended to pNew.
    static void ReloadAll(lua_State* L, const StrID& name, bool bOnlyNew, std::vector<StrID>* pNew);
    static void ClearAll();
    // Stores a definition under a name, destroying one it replaces (tests, loads).
    static void Store(const StrID& name, ParticleSystemDef* pDef);
    // Names in map order.
    static std::vector<StrID> GetNames();
    // Every object showing a particle system drops its live system and builds a new one from
    // the current definition when it is next drawn.
    static void RefreshObjects();

    std::vector<Particles::Behavior*> m_aBehaviors;
    std::vector<Particles::DynamicParam*> m_aDynamicParams;
    uint32_t m_uFlags = pdfEmitting;
    int32_t m_nRenderGroups = 0;
    int32_t m_nSimulFps = 1;
    float m_fStepTime = 0.0f;   // seconds of scaled time per step
    int32_t m_nSpeedUp = 0;     // thousandths
    int32_t m_nPresimTime = 0;  // ms
    int32_t m_nRandStartTime = 0;
    int32_t m_nStartOffset = 0;
    float m_fDistanceBias = 0.0f;
    int32_t m_nDuration = -1;   // ms, -1 unknown or eternal

protected:
    void DestroyBehaviors();
};

// Writes one definition (a name) or all (the empty name) to a 'prtc' file; count is what went
// into the stream. "No such particle" for an unknown name.
Tamb::ErrorText SaveParticlesToStream(const char* szPath, const StrID& name, int32_t& nCount);
// Adds or replaces the definitions of a 'prtc' file (also without a header). The definitions
// read before an error stay; psDetail, when given, receives a text naming what failed.
Tamb::ErrorText LoadParticlesFromStream(const char* szPath, int32_t& nCount, std::string* psDetail = nullptr);

} // namespace Vell
