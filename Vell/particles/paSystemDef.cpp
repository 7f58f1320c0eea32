/*
 * Builds particle definitions from Lua tables or binary files, keeps them by name in one
 * process-wide map, and writes them back to files. Both build paths treat a behaviour in the same
 * order: create, fill, set the simulation rate and step time, AddBehavior, Prepare; once all are
 * in, AssignGroups runs and then LinkBehaviors. The map owns its definitions, and a definition
 * owns its behaviours and dynamic parameters, so replacing or clearing an entry deletes the whole
 * tree. Map access goes through one recursive lock, which must be held for as long as a pointer
 * from Find is in use.
 */
#include "Vell/particles/paSystemDef.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/session/sesGameSession.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paInternal.h"
#include "lua/lua.h"

namespace Vell {

using Particles::Behavior;
using Particles::DynamicParam;

namespace {

using DefinitionMap = std::map<StrID, ParticleSystemDef*>;

// Made on first use, so that loads in static initialisers and tests find it; never destroyed
// before the definitions in it (ClearAll at renderer shutdown).
struct DefinitionStore
{
    // Recursive because ReloadAll and LoadParticlesFromStream hold it while they call Store, which
    // locks again; a plain mutex would deadlock there.
    std::recursive_mutex m_Lock;
    // Owns its values through raw pointers: code that drops or overwrites an entry has to delete
    // the definition first.
    DefinitionMap m_Map;
};

// Initialisation of a local static is thread-safe, so threads racing here get the same store. The
// store itself is never deleted, so no destructor at process exit takes the lock from late users.
DefinitionStore& DefStore()
{
    static DefinitionStore* s_pStore = new DefinitionStore;
    return *s_pStore;
}

// A definition the persist factory makes.
const Tamb::PersistRegistration<ParticleSystemDef> s_Registration;

// What the last failing definition read on this thread ran into (the loads' detail).
thread_local std::string t_sReadDetail;

constexpr uint32_t uMemBlockStep = 1u << 20;

// Pushes t[key] (raw) for an absolute index.
int RawField(lua_State* L, int nTable, const char* szKey)
{
    // The key goes on top of the stack, so a relative index would be off by one: -1 would name the
    // key instead of the table. The raw read ignores metatables, leaves one value pushed and
    // returns its type.
    lua_pushstring(L, szKey);
    return lua_rawget(L, nTable);
}

// The text of a string or number at the index (numbers through a copy); null for others.
const char* NameAt(lua_State* L, int nIndex, std::string& sOut)
{
    const int t = lua_type(L, nIndex);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return nullptr;
    // lua_tolstring turns a number into a string in its own stack slot, so it works on a copy and
    // the caller's value keeps its type. The text moves to sOut before the pop, after which Lua
    // may collect it.
    lua_pushvalue(L, nIndex);
    size_t n = 0;
    const char* sz = lua_tolstring(L, -1, &n);
    sOut.assign(sz, n);
    lua_pop(L, 1);
    return sOut.c_str();
}

} // namespace

// ---- dynamic parameters ------------------------------------------------------------------------

namespace Particles {

void DynamicParamBool::PushDefault(lua_State* L) const
{
    lua_pushboolean(L, m_bDefault);
}

Tamb::ErrorText DynamicParamBool::PersistDefault(Tamb::IPersistStream* s)
{
    return s->PersistBool(&m_bDefault);
}

void DynamicParamColor::PushDefault(lua_State* L) const
{
    // With Lua's default 64-bit integers the unsigned value stays positive: 0xFF000000 arrives in
    // script as 4278190080.
    lua_pushinteger(L, lua_Integer(m_uDefault));
}

Tamb::ErrorText DynamicParamColor::PersistDefault(Tamb::IPersistStream* s)
{
    return s->PersistUInt32(&m_uDefault);
}

void DynamicParamNumber::PushDefault(lua_State* L) const
{
    lua_pushinteger(L, lua_Integer(m_nDefault));
}

Tamb::ErrorText DynamicParamNumber::PersistDefault(Tamb::IPersistStream* s)
{
    return s->PersistInt32(&m_nDefault);
}

void DynamicParamPoint::PushDefault(lua_State* L) const
{
    Kesh::LuaPushPoint(L, Tamb::Point(m_anDefault[0], m_anDefault[1], m_anDefault[2]));
}

Tamb::ErrorText DynamicParamPoint::PersistDefault(Tamb::IPersistStream* s)
{
    // The stream's direction decides whether this reads or writes, so the component order is part
    // of the file format. The first error stops the loop, with earlier components possibly already
    // changed.
    for (int32_t& n : m_anDefault)
        if (Tamb::ErrorText err = s->PersistInt32(&n))
            return err;
    return nullptr;
}

} // namespace Particles

// ---- the definition ----------------------------------------------------------------------------

ParticleSystemDef::ParticleSystemDef() = default;

ParticleSystemDef::~ParticleSystemDef()
{
    // Both lists are owned. Gaps in the parameter list are null, which delete accepts.
    DestroyBehaviors();
    for (DynamicParam* p : m_aDynamicParams)
        delete p;
}

void ParticleSystemDef::DestroyBehaviors()
{
    for (Behavior* b : m_aBehaviors)
        delete b;
    // The list must not keep the freed pointers: CopyFrom refills it right after this, and a later
    // destruction would free them twice.
    m_aBehaviors.clear();
}

std::recursive_mutex& ParticleSystemDef::GetLock()
{
    return DefStore().m_Lock;
}

ParticleSystemDef* ParticleSystemDef::Find(const StrID& name)
{
    if (name.IsEmpty())
        return nullptr;
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    const auto it = s.m_Map.find(name);
    return it == s.m_Map.end() ? nullptr : it->second;
}

// Expects a fresh definition, since flags are only set here and never cleared, and behaviours are
// appended to those present. The Lua stack is back at its entry height on return.
void ParticleSystemDef::ReadParams(lua_State* L, int nTable)
{
    const int nTop = lua_gettop(L);
    // Made absolute because the pushes below would shift what a negative index refers to.
    nTable = lua_absindex(L, nTable);
    // Marks this definition as the one being read while its keys and behaviours are parsed. The
    // scope object below resets the mark on every way out, an exception included, so no later read
    // finds a stale pointer.
    Particles::SetReadingDefinition(this);
    struct ReadingScope
    {
        ~ReadingScope() { Particles::SetReadingDefinition(nullptr); }
    } scope;
    // With these defaults the step time below is 1000 * 0.001 / 1 = 1 second.
    int32_t nFps = 1, nSpeedUp = 1000, nBias = 0;
    Particles::ReadIntKey(nFps, L, nTable, "simul_fps");
    Particles::ReadIntKey(nSpeedUp, L, nTable, "speed_up");
    Particles::ReadIntKey(m_nPresimTime, L, nTable, "presim_time");
    Particles::ReadIntKey(m_nRandStartTime, L, nTable, "rand_start_time");
    Particles::ReadIntKey(nBias, L, nTable, "distance_bias");
    const struct
    {
        const char* szKey;
        uint32_t uFlag;
    } aFlags[] = {{"game_time_animated", pdfGameTimeAnimated},
                  {"particles_scale_with_object", pdfScaleWithObject},
                  {"vanish", pdfVanish}};
    for (const auto& f : aFlags)
    {
        bool b = false;
        if (Particles::ReadBoolKey(b, L, nTable, f.szKey) && b)
            m_uFlags |= f.uFlag;
    }
    // Script gives thousandths: a bias of 250 becomes 0.25.
    m_fDistanceBias = float(nBias) * 0.001f;
    // A step rate below 1 would divide by zero.
    m_nSimulFps = std::max(nFps, 1);
    m_nSpeedUp = nSpeedUp;
    // Scaled seconds per step: speed_up 2000 at 30 steps a second gives 2.0 / 30, about 0.067. It
    // has to be known before the loop, which hands it to each behaviour.
    m_fStepTime = float(m_nSpeedUp) * 0.001f / float(m_nSimulFps);

    const lua_Integer n = lua_Integer(lua_rawlen(L, nTable));
    std::string sClass;
    for (lua_Integer i = 1; i <= n; ++i)
    {
        if (lua_rawgeti(L, nTable, i) == LUA_TTABLE)
        {
            const int nEntry = lua_gettop(L);
            RawField(L, nEntry, "class");
            // An entry without a usable class name, or with a class that yields no behaviour, is
            // skipped and the rest still load; Persist has to fail in the same case. The
            // unique_ptr owns the behaviour while its ReadParams may raise.
            std::unique_ptr<Behavior> b(NameAt(L, -1, sClass) ? Particles::CreateParticleBehavior(sClass.c_str()) : nullptr);
            lua_pop(L, 1);
            if (b)
            {
                b->ReadParams(L, nTable, nEntry);
                b->SetSimulationRate(m_nSimulFps);
                b->SetStepTime(m_fStepTime);
                // Ownership passes to the behaviour list here. Prepare comes last, when the index,
                // rate and step time are set.
                Behavior* p = b.release();
                AddBehavior(p);
                p->Prepare();
            }
        }
        // Drops the entry and anything its reading left behind, so the stack does not grow with
        // the number of entries.
        lua_settop(L, nTop);
    }
    AssignGroups();
    LinkBehaviors();
    lua_settop(L, nTop);
}

void ParticleSystemDef::AddBehavior(Behavior* b)
{
    m_aBehaviors.push_back(b);
    b->SetIndex(int32_t(m_aBehaviors.size() - 1));
    if (!b->IsEmitter() || (m_uFlags & pdfEternal))
        return;
    // Emitters without a period extend the duration to the latest stop: stops of 2000 and 5000
    // give 5000. One with a period, or with the eternal stop, makes it -1 and sets pdfEternal; the
    // test above then keeps later emitters from changing it back.
    if (b->m_TimePeriod.m_nValue == 0 && b->m_TimeStop.m_nValue != Particles::nTimeStopEternal)
        m_nDuration = std::max(m_nDuration, b->m_TimeStop.m_nValue);
    else
    {
        m_nDuration = -1;
        m_uFlags |= pdfEternal;
    }
}

// Gives emitters with equal render settings one group number. For masked emitters A, B and C where
// A matches C, A opens group 0 and C joins it, B opens group 1, and the count ends at 2. Numbering
// continues from the current count, so a second run over the same list would hand out new numbers.
void ParticleSystemDef::AssignGroups()
{
    std::vector<bool> aGrouped(m_aBehaviors.size(), false);
    for (size_t i = 0; i < m_aBehaviors.size(); ++i)
    {
        Behavior* b = m_aBehaviors[i];
        if (aGrouped[i] || !b->IsEmitter() || !b->HasMask())
            continue;
        const int32_t g = m_nRenderGroups++;
        b->m_nRenderGroup = g;
        aGrouped[i] = true;
        for (size_t j = i + 1; j < m_aBehaviors.size(); ++j)
            if (!aGrouped[j] && b->SameRenderSettings(*m_aBehaviors[j]))
            {
                m_aBehaviors[j]->m_nRenderGroup = g;
                aGrouped[j] = true;
            }
    }
}

// Each behaviour receives the whole definition, so this must follow the last AddBehavior. CopyFrom
// runs it again for its clones.
void ParticleSystemDef::LinkBehaviors()
{
    for (Behavior* b : m_aBehaviors)
        b->Link(*this);
}

bool ParticleSystemDef::CopyFrom(const ParticleSystemDef& d)
{
    m_nSimulFps = d.m_nSimulFps;
    m_fStepTime = d.m_fStepTime;
    m_nSpeedUp = d.m_nSpeedUp;
    m_nPresimTime = d.m_nPresimTime;
    m_nRandStartTime = d.m_nRandStartTime;
    m_nStartOffset = d.m_nStartOffset;
    m_fDistanceBias = d.m_fDistanceBias;
    m_uFlags = d.m_uFlags;
    m_nRenderGroups = d.m_nRenderGroups;
    m_nDuration = d.m_nDuration;
    // The own behaviours are gone before those of d are read, so d must be a different definition.
    DestroyBehaviors();
    bool bOk = true;
    // Behaviours without a mask are left out and AddBehavior renumbers the rest: if index 1 of 0,
    // 1, 2 has no mask, the clones get 0 and 1.
    for (const Behavior* b : d.m_aBehaviors)
        if (b->HasMask())
        {
            // A failed clone does not stop the copy: the others are still added and linked, and
            // the false result tells the caller that the set is incomplete.
            if (Behavior* c = b->Clone())
                AddBehavior(c);
            else
                bOk = false;
        }
    // AddBehavior keeps the larger duration; the copy's is the definition's.
    m_nDuration = d.m_nDuration;
    // AddBehavior may also have set pdfEternal, so the flags are taken from the source once more.
    m_uFlags = d.m_uFlags;
    LinkBehaviors();
    return bOk;
}

void ParticleSystemDef::ApplyDynamicParams(const Particles::DynamicValues& values)
{
    for (Behavior* b : m_aBehaviors)
        b->ApplyDynamicParams(values);
}

void ParticleSystemDef::SetDynamicParam(int32_t nIndex, DynamicParam* p)
{
    // Ownership passes to this method even when the index is refused, so the caller must not use
    // or free p afterwards.
    if (nIndex < 1 || nIndex > Particles::nMaxDynamicParamIndex)
    {
        delete p;
        return;
    }
    // Setting index 5 in a list of two grows it to five and leaves slots 3 and 4 null, which
    // readers of the list have to expect.
    if (size_t(nIndex) > m_aDynamicParams.size())
        m_aDynamicParams.resize(size_t(nIndex), nullptr);
    // The list owns its parameters: a replaced one is freed.
    delete m_aDynamicParams[size_t(nIndex) - 1];
    m_aDynamicParams[size_t(nIndex) - 1] = p;
}

DynamicParam* ParticleSystemDef::GetDynamicParam(int32_t nIndex) const
{
    // Null means either an index out of range, zero and negatives included, or a gap that was
    // never filled.
    return nIndex >= 1 && size_t(nIndex) <= m_aDynamicParams.size() ? m_aDynamicParams[size_t(nIndex) - 1] : nullptr;
}

int ParticleSystemDef::PushDynamicParams(lua_State* L) const
{
    if (m_aDynamicParams.empty())
        return 0;
    lua_createtable(L, 0, int(m_aDynamicParams.size()));
    for (size_t i = 0; i < m_aDynamicParams.size(); ++i)
    {
        const DynamicParam* p = m_aDynamicParams[i];
        // Gaps are left out but do not shift the numbering: with slots A, null, B the table gives
        // A index 1 and B index 3.
        if (!p)
            continue;
        lua_pushstring(L, p->m_Name.c_str());
        lua_createtable(L, 0, 3);
        lua_pushinteger(L, lua_Integer(i + 1));
        lua_setfield(L, -2, "index");
        lua_pushstring(L, p->GetTypeName());
        lua_setfield(L, -2, "type");
        p->PushDefault(L);
        lua_setfield(L, -2, "default_value");
        // At this point the stack holds the result table, the name and the inner table; this pops
        // the last two. If two parameters share a name, the later one wins.
        lua_rawset(L, -3);
    }
    return 1;
}

int ParticleSystemDef::GetDynamicParams(lua_State* L, const StrID& name)
{
    // Find releases its own lock when it returns, so this outer one keeps another thread's reload
    // from deleting the definition while its parameters are pushed.
    std::lock_guard<std::recursive_mutex> lock(GetLock());
    const ParticleSystemDef* d = Find(name);
    return d ? d->PushDynamicParams(L) : 0;
}

// One routine reads and writes, so the order of the calls is the file format; moving one makes
// existing files unreadable.
Tamb::ErrorText ParticleSystemDef::Persist(Tamb::IPersistStream* s)
{
    const bool bWriting = s->IsWriting() != 0;
    if (Tamb::ErrorText err = s->PersistInt32(&m_nSimulFps))
        return err;
    // Applies the lower bound of ReadParams to values from a file before they reach the
    // behaviours. The step time is stored on its own and not recomputed.
    if (!bWriting)
        m_nSimulFps = std::max(m_nSimulFps, 1);
    if (Tamb::ErrorText err = s->PersistFloat(&m_fStepTime))
        return err;
    for (int32_t* p : {&m_nSpeedUp, &m_nPresimTime, &m_nRandStartTime})
        if (Tamb::ErrorText err = s->PersistInt32(p))
            return err;
    if (Tamb::ErrorText err = s->PersistFloat(&m_fDistanceBias))
        return err;
    // Just these three flags are stored, each as a bool. On reading, AddBehavior works out
    // pdfEternal and the duration again.
    for (uint32_t uFlag : {uint32_t(pdfGameTimeAnimated), uint32_t(pdfScaleWithObject), uint32_t(pdfVanish)})
    {
        bool b = (m_uFlags & uFlag) != 0;
        if (Tamb::ErrorText err = s->PersistBool(&b))
            return err;
        if (b)
            m_uFlags |= uFlag;
    }

    int32_t nBehaviors = int32_t(m_aBehaviors.size());
    if (Tamb::ErrorText err = s->PersistInt32(&nBehaviors))
        return err;
    if (bWriting)
    {
        for (Behavior* b : m_aBehaviors)
        {
            // The type name goes ahead of the record because the reader must create the right
            // class before it can let it read its own data.
            std::string sName = b->GetTypeName();
            if (Tamb::ErrorText err = Tamb::PersistString(s, sName))
                return err;
            if (Tamb::ErrorText err = b->Persist(s))
                return err;
        }
    }
    else
    {
        for (int32_t k = 0; k < nBehaviors; ++k)
        {
            std::string sName;
            if (Tamb::ErrorText err = Tamb::PersistString(s, sName))
                return err;
            Behavior* b = Particles::CreateParticleBehavior(sName.c_str());
            // The record of an unknown class cannot be skipped: what follows would be misread.
            if (!b)
            {
                // The returned error is a fixed text, so the class name travels in this thread's
                // detail string, which LoadParticlesFromStream prefers for its message.
                t_sReadDetail = std::string(errUnknownParticleClass) + " '" + sName + "'";
                return errUnknownParticleClass;
            }
            if (Tamb::ErrorText err = b->Persist(s))
            {
                // Not in the list yet, so it is freed here; behaviours added earlier belong to the
                // definition and go with it.
                delete b;
                return err;
            }
            b->SetSimulationRate(m_nSimulFps);
            b->SetStepTime(m_fStepTime);
            AddBehavior(b);
            b->Prepare();
        }
    }

    // Streams below version 2 carry no parameter section, and reading one leaves the list as it
    // was. Writing always includes it.
    if (bWriting || s->version >= 2)
    {
        int32_t nParams = int32_t(m_aDynamicParams.size());
        if (Tamb::ErrorText err = s->PersistInt32(&nParams))
            return err;
        // Refused before the cast below, which would turn a negative count into a huge unsigned
        // one.
        if (!bWriting && nParams < 0)
            return Tamb::ReturnError(Tamb::errPersistError, "%d dynamic parameters", nParams);
        // Four bytes at least per parameter, before the count drives anything.
        if (Tamb::ErrorText err = s->CheckReadable(uint64_t(nParams) * 4))
            return err;
        for (int32_t k = 0; k < nParams; ++k)
        {
            DynamicParam* p = bWriting ? m_aDynamicParams[size_t(k)] : nullptr;
            std::string sType = p ? p->GetTypeName() : "";
            if (Tamb::ErrorText err = Tamb::PersistString(s, sType))
                return err;
            // A gap stores its type text alone, with no name or value, and the reader skips the
            // slot the same way. This keeps k in step, so later parameters return to their old
            // index.
            if (sType.empty())
                continue;
            StrID name = p ? p->m_Name : StrID();
            if (Tamb::ErrorText err = Tamb::PersistStrID(s, name))
                return err;
            if (bWriting)
            {
                if (Tamb::ErrorText err = p->PersistDefault(s))
                    return err;
                continue;
            }
            // The first letter of GetTypeName alone picks the class, so a new parameter type needs
            // an initial other than b, c, n and p. The defaults given here are placeholders that
            // PersistDefault overwrites.
            switch (sType[0])
            {
            case 'b':
                p = new Particles::DynamicParamBool(name, false);
                break;
            case 'c':
                p = new Particles::DynamicParamColor(name, 0);
                break;
            case 'n':
                p = new Particles::DynamicParamNumber(name, 0);
                break;
            case 'p':
                p = new Particles::DynamicParamPoint(name, 0, 0, 0);
                break;
            default:
                break;
            }
            if (!p)
                continue;
            Tamb::ErrorText err = p->PersistDefault(s);
            // Stored before the error is looked at, so that a parameter whose value failed to read
            // still has an owner. An index above the limit is freed inside the call.
            SetDynamicParam(k + 1, p);
            if (err)
                return err;
        }
    }
    // Only after a read: running AssignGroups on a definition being saved would renumber its
    // groups.
    if (!bWriting)
    {
        AssignGroups();
        LinkBehaviors();
    }
    return nullptr;
}

// ---- the map -----------------------------------------------------------------------------------

void ParticleSystemDef::ClearAll()
{
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    for (auto& [name, d] : s.m_Map)
        delete d;
    s.m_Map.clear();
}

void ParticleSystemDef::Store(const StrID& name, ParticleSystemDef* pDef)
{
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    // A new name gets a null slot, so the delete below does nothing for it. Storing the pointer
    // already held must not free it, hence the comparison.
    ParticleSystemDef*& slot = s.m_Map[name];
    if (slot != pDef)
        delete slot;
    slot = pDef;
}

// Returns copies, so the caller can walk the names without holding the lock.
std::vector<StrID> ParticleSystemDef::GetNames()
{
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    std::vector<StrID> names;
    for (const auto& e : s.m_Map)
        names.push_back(e.first);
    return names;
}

void ParticleSystemDef::RefreshObjects()
{
    Kesh::CMap* pMap = Kesh::GetCurrentMap();
    // Without a session and a current map there are no objects to refresh, as when definitions
    // load before a game starts.
    if (!Kesh::g_pGameSession || !pMap)
        return;
    pMap->EnumAllFn(
        [](Kesh::GameObject* o) {
            DetachRenderObject(o, Kesh::cfParticles);
            return Kesh::esContinue;
        },
        0, 0xFFFFFFFF);
}

void ParticleSystemDef::ReloadAll(lua_State* L, const StrID& name, bool bOnlyNew, std::vector<StrID>* pNew)
{
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    const int nTop = lua_gettop(L);
    lua_pushglobaltable(L);
    // The globals sit at nTop + 1, DataInstances at nTop + 2 and the list at nTop + 3. The second
    // lookup runs only if the first gave a table; if either is missing, the map stays untouched
    // and no object is refreshed.
    if (RawField(L, nTop + 1, "DataInstances") != LUA_TTABLE || RawField(L, nTop + 2, "ParticleSystem") != LUA_TTABLE)
    {
        lua_settop(L, nTop);
        return;
    }
    const int nList = lua_gettop(L);
    // Script reads may raise (out of memory): nothing is left half made.
    auto build = [&](int nEntry, const StrID& id) {
        std::unique_ptr<ParticleSystemDef> d(new ParticleSystemDef);
        d->ReadParams(L, nEntry);
        // Leaving here lets the unique_ptr free the definition just built. For a name listed
        // twice, the first entry therefore wins in only-new mode, while in a full reload Store
        // lets the last one win.
        if (bOnlyNew && s.m_Map.count(id))
            return;
        if (bOnlyNew && pNew)
            pNew->push_back(id);
        Store(id, d.release());
    };
    // A single name is looked up as a string key of the list, whereas the full pass below walks
    // the array part and takes each name from the entry's "name" field.
    if (!name.IsEmpty())
    {
        lua_pushstring(L, name.c_str());
        if (lua_rawget(L, nList) == LUA_TTABLE)
        {
            // Reached only once the script entry has proved to be a table, so asking for an
            // unknown name leaves the stored definition alone.
            if (!bOnlyNew)
            {
                const auto it = s.m_Map.find(name);
                if (it != s.m_Map.end())
                {
                    delete it->second;
                    s.m_Map.erase(it);
                }
            }
            build(lua_gettop(L), name);
        }
        else
        {
            lua_settop(L, nTop);
            return;
        }
    }
    else
    {
        // A full reload starts from an empty map, so names no longer in script disappear, as do
        // those that came only from a file.
        if (!bOnlyNew)
            ClearAll();
        const lua_Integer n = lua_Integer(lua_rawlen(L, nList));
        std::string sName;
        for (lua_Integer i = 1; i <= n; ++i)
        {
            if (lua_rawgeti(L, nList, i) == LUA_TTABLE)
            {
                const int nEntry = lua_gettop(L);
                RawField(L, nEntry, "name");
                if (NameAt(L, -1, sName))
                {
                    lua_pop(L, 1);
                    // Names end at a zero byte, as files and the map's users see them.
                    build(nEntry, StrID(sName.c_str()));
                }
            }
            lua_settop(L, nList);
        }
    }
    RefreshObjects();
    lua_settop(L, nTop);
}

// ---- files -------------------------------------------------------------------------------------

Tamb::ErrorText SaveParticlesToStream(const char* szPath, const StrID& name, int32_t& nCount)
{
    nCount = 0;
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    Tamb::BlockPtr mem;
    Tamb::PersistStreamPtr stream;
    if (Tamb::ErrorText err = Tamb::CreateMemBlock(mem, uMemBlockStep))
        return err;
    if (Tamb::ErrorText err = Tamb::OpenPersistWrite(stream, mem, uParticleFileMagic, uParticleFileVersion))
        return err;
    // A record is the name followed by the object, the order in which LoadParticlesFromStream
    // reads them.
    auto write = [&stream](const StrID& id, ParticleSystemDef* d) -> Tamb::ErrorText {
        std::string sName = id.c_str();
        if (Tamb::ErrorText err = Tamb::PersistString(stream.Get(), sName))
            return err;
        Tamb::IPersistent* p = d;
        return stream->PersistObject(p);
    };
    int32_t n = 0;
    if (!name.IsEmpty())
    {
        const auto it = s.m_Map.find(name);
        // Returns before the file is opened, so an unknown name leaves an existing file as it was.
        if (it == s.m_Map.end())
            return "No such particle";
        if (Tamb::ErrorText err = write(it->first, it->second))
            return err;
        n = 1;
    }
    else
        for (const auto& [id, d] : s.m_Map)
        {
            if (Tamb::ErrorText err = write(id, d))
                return err;
            ++n;
        }
    // Set before the file is opened: if opening or copying fails, the caller gets an error
    // together with the number of records written to memory.
    nCount = n;
    // The writer is released before the block is copied, so nothing it does on release can come
    // too late for the file.
    stream = nullptr;
    Tamb::BlockPtr file;
    if (Tamb::ErrorText err = FS::Open(file, szPath, 0x36))
        return err;
    return Tamb::CopyBlock(mem, file);
}

Tamb::ErrorText LoadParticlesFromStream(const char* szPath, int32_t& nCount, std::string* psDetail)
{
    nCount = 0;
    if (psDetail)
        psDetail->clear();
    // For failures ahead of the record loop, where the error text is all the detail there is.
    auto fail = [psDetail](Tamb::ErrorText err) {
        if (psDetail)
            *psDetail = err;
        return err;
    };
    DefinitionStore& s = DefStore();
    std::lock_guard<std::recursive_mutex> lock(s.m_Lock);
    Tamb::BlockPtr file, mem;
    if (Tamb::ErrorText err = FS::Open(file, szPath, FS::OpenFlagsRead))
        return fail(err);
    if (Tamb::ErrorText err = Tamb::CreateMemBlock(mem, uMemBlockStep))
        return fail(err);
    if (Tamb::ErrorText err = Tamb::CopyBlock(file, mem))
        return fail(err);
    Tamb::PersistStreamPtr stream;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(stream, mem, uParticleFileMagic, true))
        return fail(err);
    // A record may refer back to an object read before (the stream's back-references): that
    // definition is in the map already and must not be stored twice.
    std::set<const Tamb::IPersistent*> read;
    int32_t n = 0;
    Tamb::ErrorText result = nullptr;
    for (;;)
    {
        std::string sName;
        // The writer stores no record count, so failing to read another name is the normal end and
        // leaves the result null.
        if (Tamb::PersistString(stream.Get(), sName))
            break;
        // Cleared for each record, so that a text left by an earlier read cannot be reported with
        // this one's error.
        t_sReadDetail.clear();
        Tamb::IPersistent* p = nullptr;
        Tamb::ErrorText err = stream->PersistObject(p);
        const bool bSeen = p && !read.insert(p).second;
        if (err)
        {
            // An object may come back even with an error. A new one has no owner yet and is freed;
            // one seen before belongs to the map.
            if (!bSeen)
                delete p;
            if (psDetail)
                *psDetail = t_sReadDetail.empty() ? std::string(err) : t_sReadDetail;
            KESH_LOG(g_LogDebug, "Particle file '%s', definition '%s': %s", szPath, sName.c_str(),
                     t_sReadDetail.empty() ? err : t_sReadDetail.c_str());
            result = err;
            break;
        }
        auto* d = dynamic_cast<ParticleSystemDef*>(p);
        // An object of another class, or a repeated one, ends the load without an error, and the
        // definitions stored so far remain.
        if (!d || bSeen)
        {
            if (!bSeen)
                delete p;
            break;
        }
        // Replaces a definition of the same name. Two records with one name leave the later in the
        // map but count as two.
        ParticleSystemDef::Store(StrID(sName.c_str(), int(sName.size())), d);
        ++n;
    }
    nCount = n;
    // Runs after an error too, because the definitions stored before it are already in use.
    if (n > 0)
        ParticleSystemDef::RefreshObjects();
    return result;
}

} // namespace Vell
