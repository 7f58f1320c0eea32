/*
 * Reads and writes the global entity tables as one versioned stream, and prints them as text for
 * comparison. Saving and loading share PersistBody, whose sequence of calls is the file layout, so
 * both directions change together. After a read, PersistEntities gives the stream's objects their
 * owners, takes out entities whose indices leave the tables, and rebuilds the derived tables if
 * nothing went wrong. LoadEntitiesTask::Run reads the file without g_GameLock and takes the lock
 * to fill the tables. Saving goes through a memory block and a temporary file, so a failure while
 * writing leaves the previous database in place.
 */
#include "entities/entDatabase.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <set>

#include "Kesh/script/luaGameLock.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPersist.h"
#include "entities/entEntity.h"
#include "entities/entPersistCheck.h"
#include "entities/entRegistry.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaRegister.h"

namespace Kesh {

using Tamb::ErrorText;
using Tamb::IPersistStream;
using Tamb::Point;

namespace {

// When reading, tests the count against the data left before the caller allocates for it, so a
// damaged count ends in an error instead of a huge resize. nMinBytes is the least an element can
// occupy. The product is taken in 64 bits, where a 32-bit count times these small sizes cannot
// overflow.
ErrorText PersistCount(IPersistStream* s, uint32_t& n, uint64_t nMinBytes)
{
    KP(s->PersistUInt32(&n));
    return s->IsWriting() ? nullptr : s->CheckReadable(uint64_t(n) * nMinBytes);
}

// One function for both directions: when reading, the list is first replaced by n default entries,
// and the shared loop then fills them in place. A failure halfway leaves the remaining entries at
// their default.
ErrorText PersistStrIDList(IPersistStream* s, std::vector<StrID>& list)
{
    uint32_t n = uint32_t(list.size());
    KP(PersistCount(s, n, 1));
    if (!s->IsWriting())
    {
        list.clear();
        list.resize(n);
    }
    for (StrID& id : list)
        KP(Tamb::PersistStrID(s, id));
    return nullptr;
}

ErrorText PersistPointPool(IPersistStream* s, std::vector<Point>& pool)
{
    uint32_t n = uint32_t(pool.size());
    // A point is three int32, so n points need at least 12 * n bytes.
    KP(PersistCount(s, n, 12));
    if (!s->IsWriting())
    {
        pool.clear();
        pool.resize(n);
    }
    for (Point& p : pool)
    {
        KP(s->PersistInt32(&p.x));
        KP(s->PersistInt32(&p.y));
        KP(s->PersistInt32(&p.z));
    }
    return nullptr;
}

// The three spot type tables describe one numbering: as many types as map entries and names,
// and the map's indices 0 .. n - 1 each once. Anything else is dropped whole.
ErrorText CheckSpotTypes()
{
    // With exactly n map entries, n indices inside 0 .. n - 1 and no repeat, each index must occur
    // once. For n = 3 the indices 0, 1, 1 fail at the second 1, which also shows that 2 is absent.
    const size_t n = g_SpotTypeNames.size();
    bool bOk = g_nSpotTypes >= 0 && size_t(g_nSpotTypes) == n && g_SpotTypes.Size() == n;
    // Stays empty when the sizes already disagree. The callback tests bOk first, so it does not
    // index into it then.
    std::vector<bool> seen(bOk ? n : 0);
    g_SpotTypes.ForEach([&](StrID, int32_t idx) {
        if (!bOk || idx < 0 || size_t(idx) >= n || seen[size_t(idx)])
            bOk = false;
        else
            seen[size_t(idx)] = true;
    });
    if (bOk)
        return nullptr;
    // The three are emptied together: an empty map, no names and a count of 0 agree with each
    // other, a partial table would not.
    g_SpotTypes.Clear();
    g_SpotTypeNames.clear();
    g_nSpotTypes = 0;
    return Tamb::ReturnError(Tamb::errPersistError, "spot type tables disagree");
}

// The calls define the order of the fields in the file; adding, removing or moving one changes the
// format and needs a new body version. An error returns at once, and the tables read up to then
// stay changed. PersistEntities deals with what is left.
ErrorText PersistBody(IPersistStream* s)
{
    const bool bReading = !s->IsWriting();
    KP(PersistStrIDList(s, g_StateNames));
    if (bReading)
    {
        g_StateIndexMap.Clear(); // rebuilt from the names just read on the next lookup
        // Indices run from 0 to nMaxStateIndex, so one name more than that number still fits. The
        // names are cleared on failure, so that no later lookup builds indices that do not fit.
        if (g_StateNames.size() > size_t(nMaxStateIndex) + 1)
        {
            g_StateNames.clear();
            return Tamb::ReturnError(Tamb::errPersistError, "more state names than 16-bit state indices hold");
        }
    }
    KP(PersistStrIDList(s, g_EntityNames));

    uint32_t n = uint32_t(g_SpotTypes.Size());
    // An entry takes at least 5 bytes: one for the name and four for the index.
    KP(PersistCount(s, n, 5));
    if (bReading)
    {
        g_SpotTypes.Clear();
        for (uint32_t i = 0; i < n; ++i)
        {
            StrID name;
            int32_t idx = 0;
            KP(Tamb::PersistStrID(s, name));
            KP(s->PersistInt32(&idx));
            g_SpotTypes.Set(name, idx);
        }
    }
    else
    {
        // The callback cannot end ForEach early, so the first error is kept and the remaining
        // entries write nothing. The entity loop at the end works the same way.
        ErrorText err = nullptr;
        g_SpotTypes.ForEach([&](StrID name, int32_t idx) {
            if (!err)
                err = Tamb::PersistStrID(s, name);
            if (!err)
                err = s->PersistInt32(&idx);
        });
        KP(err);
    }
    KP(PersistStrIDList(s, g_SpotTypeNames));
    KP(s->PersistInt32(&g_nSpotTypes));
    // Only possible here, after the map, the names and the count have been read; the check
    // compares all three.
    if (bReading)
        KP(CheckSpotTypes());
    for (Point* p : {&g_MaxSurfacesBox.min, &g_MaxSurfacesBox.max})
    {
        KP(s->PersistInt32(&p->x));
        KP(s->PersistInt32(&p->y));
        KP(s->PersistInt32(&p->z));
    }
    KP(s->PersistInt32(&g_nMaxSurfacesRadius));
    KP(s->PersistInt32(&g_nMaxEntityRadius));
    KP(s->PersistInt32(&g_nOriginSpotType));

    n = uint32_t(g_SpotMatrices.size());
    // A matrix is 16 floats of 4 bytes.
    KP(PersistCount(s, n, 64));
    if (bReading)
    {
        g_SpotMatrices.clear();
        g_SpotMatrices.resize(n);
    }
    for (SpotMatrix& m : g_SpotMatrices)
        for (auto& row : m.m)
            for (float& f : row)
                KP(s->PersistFloat(&f));
    KP(PersistStrIDList(s, g_SpotNames));
    KP(PersistStrIDList(s, g_SpotNotes));
    KP(PersistStrIDList(s, g_BoneNames));
    KP(PersistPointPool(s, g_SpotAxes));
    KP(PersistPointPool(s, g_SpotPositions));

    n = uint32_t(g_Entities.Size());
    KP(PersistCount(s, n, 5));
    if (bReading)
    {
        // The entities the registry held may still be shown: kept until the next clear.
        g_Entities.ForEach([](StrID, Entity* e) {
            // The old entities are not deleted, only moved to the list of replaced ones, so
            // pointers to them held elsewhere stay usable for now.
            if (e)
                g_ReplacedEntities.push_back(e);
        });
        g_Entities.Clear();
        g_Entities.Reserve(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            StrID name;
            KP(Tamb::PersistStrID(s, name));
            Tamb::IPersistent* p = nullptr;
            ErrorText err = s->PersistObject(p);
            // Stored before the error is returned, so an entity whose reading broke off is still
            // found under its name, and DropInvalidEntities can take it out if its indices are
            // bad. An object that is not an entity is stored as null, so users of g_Entities must
            // expect null values.
            g_Entities.Set(name, PersistedAs<Entity>(p));
            KP(err);
        }
    }
    else
    {
        ErrorText err = nullptr;
        g_Entities.ForEach([&](StrID name, Entity* e) {
            if (err)
                return;
            err = Tamb::PersistStrID(s, name);
            // PersistObject takes a reference to an IPersistent pointer, so the entity pointer is
            // first copied into one.
            Tamb::IPersistent* p = e;
            if (!err)
                err = s->PersistObject(p);
        });
        KP(err);
    }
    return nullptr;
}

// The stream made every object it read; this decides who owns each. Entities belong to the
// stream-entity list (freed by ClearEntities). A state is kept as the default state of the first
// entity naming it; the mesh state of a parent slot must be one of the entity's own states, so
// it is matched to the own state of the same name and mesh; everything else is freed.
void AdoptStreamObjects(const std::vector<Tamb::IPersistent*>& objects)
{
    // Runs in three steps that must keep their order: choose the owners of the default states,
    // point the parent slots at own states, then delete the rest. The second step still reads
    // names from stream states that the third one frees.
    std::vector<Entity*> entities;
    for (Tamb::IPersistent* p : objects)
        if (auto* e = PersistedAs<Entity>(p))
            entities.push_back(e);
    g_StreamEntities.insert(g_StreamEntities.end(), entities.begin(), entities.end());

    // Who keeps what, as one sorted list (a tree would cost a node per object). A default state
    // named by several entities goes to the first of them (a stream never makes an entity a
    // state, so entities and states do not meet).
    std::vector<std::pair<Tamb::IPersistent*, size_t>> states;
    for (size_t i = 0; i < entities.size(); ++i)
        if (entities[i]->m_pDefaultState)
            states.emplace_back(entities[i]->m_pDefaultState, i);
    // Pairs sort by state pointer, then entity index, so entries for the same state are neighbours
    // and the first entity in the stream leads. If entities 0 and 2 both name a state, 0 keeps it
    // and 2 is set to null; otherwise both would own the same object.
    std::sort(states.begin(), states.end());
    std::vector<Tamb::IPersistent*> kept(entities.begin(), entities.end());
    kept.reserve(entities.size() + states.size());
    for (size_t i = 0; i < states.size(); ++i)
    {
        if (i > 0 && states[i].first == states[i - 1].first)
            entities[states[i].second]->m_pDefaultState = nullptr;
        else
            kept.push_back(states[i].first);
    }
    // The appended states broke the order, and isKept relies on a sorted list for its binary
    // search.
    std::sort(kept.begin(), kept.end());
    auto isKept = [&](Tamb::IPersistent* p) { return std::binary_search(kept.begin(), kept.end(), p); };
    for (Entity* e : entities)
        for (Entity::ParentSlot& slot : e->m_Parents)
        {
            Entity::State* m = slot.m_pMeshState;
            // Cleared before the search, so that a slot without a match ends up null instead of
            // pointing at a state deleted below.
            slot.m_pMeshState = nullptr;
            for (int32_t j = 0; m && j < e->m_nStates + e->m_nParents; ++j)
                if (e->m_pStates[j].m_name == m->m_name && e->m_pStates[j].m_meshRef == m->m_meshRef)
                {
                    slot.m_pMeshState = &e->m_pStates[j];
                    break;
                }
        }
    for (Tamb::IPersistent* p : objects)
        if (!isKept(p))
            delete p;
}

// An empty record (name 0, as the builder leaves unused ones) is never used; every other must
// index inside the pools.
bool SpotValid(const Entity& e, const Entity::Attach& a)
{
    if (a.m_uName == 0)
        return true;
    // The shifts undo the packing of PlaceSpots: the position index is the upper 16 bits, the
    // matrix index the upper 24. Angle and scale, in the low parts, are not indices and need no
    // check.
    return a.m_uName < g_SpotNames.size() && a.m_uNote < g_SpotNotes.size() && a.m_uBone < g_BoneNames.size() &&
           (a.m_uAngleAndPos >> 16) < g_SpotPositions.size() && a.m_uAxis < g_SpotAxes.size() &&
           (a.m_uScaleAndMatrix >> 8) < g_SpotMatrices.size() && a.m_nStaticAlternative < e.m_nSpots;
}

bool StateValid(const Entity& e, const Entity::State& st)
{
    // The end is exclusive, so it may equal m_nSpots. First and end both 0 is a valid empty run,
    // even in an entity without spots.
    if (st.m_nFirstSpot > st.m_nEndSpot || st.m_nEndSpot > e.m_nSpots)
        return false;
    // -1 is accepted as "no single spot"; other values must be an index into the entity's spots.
    if (st.m_nSingleSpot < -1 || st.m_nSingleSpot >= e.m_nSpots)
        return false;
    for (int32_t i = 0; st.m_pSpotRanges && i < st.m_nSpotRanges; ++i)
    {
        // A range packs its first spot in the low half and its end in the high half: 0x00050002
        // runs from 2 to 5. The value 0 gives an empty range and passes.
        const uint32_t r = uint32_t(st.m_pSpotRanges[i]), first = r & 0xFFFF, end = r >> 16;
        if (first > end || end > uint32_t(e.m_nSpots))
            return false;
    }
    return true;
}

bool EntityValid(const Entity& e)
{
    const int32_t nAll = e.m_nStates + e.m_nParents;
    for (int32_t i = 0; e.m_pStateMap && i < e.m_nStateMapSize; ++i)
    {
        const int32_t v = e.m_pStateMap[i];
        // Both ends are allowed: with 4 states and 1 parent, values up to 5 pass, and negative
        // ones down to -nMaxParents.
        if (v > nAll || v < -nMaxParents)
            return false;
    }
    // The default state lies outside m_pStates, so the loop below does not reach it, yet it
    // indexes the same spot records.
    if (e.m_pDefaultState && !StateValid(e, *e.m_pDefaultState))
        return false;
    for (int32_t j = 0; j < nAll; ++j)
        if (!StateValid(e, e.m_pStates[j]))
            return false;
    for (int32_t i = 0; i < e.m_nSpots; ++i)
        if (!SpotValid(e, e.m_pSpots[i]))
            return false;
    return true;
}

// Entities that refer outside the tables leave the registry and every parent slot.
ErrorText DropInvalidEntities()
{
    // Covers the whole g_StreamEntities list, which grows with each adopted stream, and therefore
    // not just the entities of the last read. The list has no null pointers, so null is never in
    // the set and null map values and slots pass through unchanged.
    std::set<Entity*> bad;
    for (Entity* e : g_StreamEntities)
        if (!EntityValid(*e))
            bad.insert(e);
    if (bad.empty())
        return nullptr;
    StrIDHashMap<Entity*> kept;
    // The name stays as a key with a null value. A second map is filled because the first is being
    // walked at the time.
    g_Entities.ForEach([&](StrID name, Entity* e) { kept.Set(name, bad.count(e) ? nullptr : e); });
    g_Entities = kept;
    for (Entity* e : g_StreamEntities)
        for (Entity::ParentSlot& slot : e->m_Parents)
            if (bad.count(slot.m_pEntity))
                slot.m_pEntity = nullptr;
    // The entities are logged but not deleted: g_StreamEntities still owns them, and ClearEntities
    // frees them with the others.
    for (Entity* e : bad)
        KESH_LOG(g_LogEntityLoad, "Entity '%s' refers outside the entity tables and is not loaded", e->m_name.c_str());
    return Tamb::ReturnError(Tamb::errPersistError, "entity indices out of range");
}

} // namespace

// Writes the current version, or reads one of two accepted versions. A failed read does not return
// at once: objects already made need an owner, and entities already registered need their indices
// checked. Only then is the error reported.
ErrorText PersistEntities(IPersistStream* s)
{
    uint32_t uVersion = uEntityBodyVersion;
    KP(s->PersistUInt32(&uVersion));
    if (s->IsWriting())
        return PersistBody(s);
    if (uVersion != uEntityBodyVersion && uVersion != uEntityBodyVersionNoScafHeights)
        return szEntityVersionMismatch;

    // Only this stream class can list the objects it made. With another kind of stream the cast
    // gives null and the adoption is skipped.
    auto* pReader = dynamic_cast<Tamb::CStreamPSRead*>(s);
    // A switch for the whole process, not for this stream: it tells the reading code whether the
    // body contains scaffold heights. It is set back to true right after the body, before any
    // return, so that later saves and loads use the current layout.
    SetPersistScafHeights(uVersion == uEntityBodyVersion);
    ErrorText err = PersistBody(s);
    SetPersistScafHeights(true);
    // Must come before DropInvalidEntities, which finds its entities in the list filled here.
    if (pReader)
        AdoptStreamObjects(pReader->GetReadObjects());
    // Entities read before a failure stay in the tables, so they are checked as well.
    ErrorText errIndices = DropInvalidEntities();
    // The stream's own error takes precedence, since bad indices are often just its consequence.
    if (err || errIndices)
        return err ? err : errIndices;
    // Derived from the tables just read, so they are rebuilt only when the read and the index
    // check both succeeded.
    BuildEntityStatesTable();
    BuildEntitySpotsTable();
    return nullptr;
}

// Builds the data in memory, copies it to a ".tmp" file beside the target, and replaces the target
// once that copy is complete. Errors up to the copy are collected instead of returned, so that the
// temporary file is deleted on the way out.
ErrorText SaveEntitiesFile(const char* szPath)
{
    if (!szPath || !*szPath)
        return Tamb::ReturnError(Tamb::errFileNotFound, "empty path");
    const std::string sTmp = std::string(szPath) + ".tmp";
    Tamb::BlockPtr file, mem;
    KP(FS::Open(file, sTmp.c_str(), FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate | FS::OpenShareWrite));
    ErrorText err = Tamb::CreateMemBlock(mem, 0x100000);
    Tamb::PersistStreamPtr stream;
    if (!err)
        err = Tamb::OpenPersistWrite(stream, mem, uEntityFileMagic, uEntityFileVersion);
    if (!err)
        err = PersistEntities(stream.Get());
    // Released before the copy, so the stream is finished with mem when its content is taken.
    stream = nullptr;
    if (!err)
        err = Tamb::CopyBlock(mem, file);
    // The file must be closed before it is deleted or renamed; some platforms refuse both while a
    // handle is open.
    file = nullptr;
    if (err)
    {
        FS::Delete(sTmp.c_str());
        return err;
    }
    if (FS::Exists(szPath))
        KP(FS::Delete(szPath));
    return FS::Rename(sTmp.c_str(), szPath);
}

// Replaces the contents of the global tables, which is why LoadEntitiesTask::Run holds g_GameLock
// around it.
ErrorText LoadEntitiesFromBlock(Tamb::BlockPtr block)
{
    Tamb::PersistStreamPtr stream;
    KP(Tamb::OpenPersistRead(stream, block, uEntityFileMagic, true));
    return PersistEntities(stream.Get());
}

ErrorText LoadEntitiesFile(const char* szPath)
{
    Tamb::BlockPtr file, mem;
    KP(FS::Open(file, szPath, FS::OpenRead | FS::OpenShareRead));
    KP(Tamb::CreateMemBlock(mem, 256));
    // The whole file is copied into memory first, so the parser works on the block and not on the
    // file.
    KP(Tamb::CopyBlock(file, mem));
    return LoadEntitiesFromBlock(mem);
}

// The slow part, reading the file, runs without the game lock; the lock is held just for filling
// the tables. A database that cannot be opened is not an error: m_bFileFound stays false and
// m_szError null.
void LoadEntitiesTask::Run()
{
    m_szError = nullptr;
    m_bFileFound = false;
    Tamb::BlockPtr file, mem;
    // Open returns an error text, so null means the file was opened.
    if (!FS::Open(file, szEntityDatabasePath, FS::OpenRead | FS::OpenShareRead))
    {
        m_bFileFound = true;
        m_szError = Tamb::CreateMemBlock(mem, 256);
        if (!m_szError)
            m_szError = Tamb::CopyBlock(file, mem);
        if (!m_szError)
        {
            Tamb::CritSecLock lock(g_GameLock);
            m_szError = LoadEntitiesFromBlock(mem);
        }
        if (m_szError)
            KESH_LOG(g_LogEntityLoad, "Entity database '%s' not loaded: %s", szEntityDatabasePath, m_szError);
    }
    // Runs whether or not a database was loaded, because entities registered in another way need
    // their inherited states resolved as well.
    Tamb::CritSecLock lock(g_GameLock);
    Entity::ResolveInheritedStatesAll();
}

// ---- dump

namespace {

// Declared separately to attach the attribute, which lets the compiler check the arguments against
// the format string.
void Appendf(std::string& s, const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
void Appendf(std::string& s, const char* szFormat, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, szFormat);
    const int n = vsnprintf(buf, sizeof buf, szFormat, ap);
    va_end(ap);
    // vsnprintf returns the length the full text would have, which may exceed the buffer. The
    // limit of 511 keeps the append inside buf, so longer pieces are cut; a negative result
    // appends nothing.
    if (n > 0)
        s.append(buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
}

void DumpPoint(std::string& s, const Point& p) { Appendf(s, "(%d,%d,%d)", p.x, p.y, p.z); }

// Writes one long line for the state itself, then indented lines for the parts it has. Pieces are
// appended separately, which also keeps most of them well below the limit of Appendf.
void DumpState(std::string& s, const Entity::State& st)
{
    Appendf(s, "  state '%s' flags %u mesh '%s' anim '%s' lods %u", st.m_name.c_str(), st.m_uFlags,
            st.m_meshRef.c_str(), st.m_sAnimFile.c_str(), st.m_nLODs);
    for (uint32_t i = 0; i < st.m_nLODs; ++i)
    {
        const Entity::State::LOD& l = st.m_pLODs[i];
        Appendf(s, " [%s d%u i%u", l.m_sMeshFile.c_str(), l.m_uDistance, l.m_uIndex);
        for (const auto& m : l.m_Materials)
            Appendf(s, " %s=%s", m.m_id.c_str(), m.m_sFile.c_str());
        s += "]";
    }
    Appendf(s, " step %d ", st.m_nStepLength);
    DumpPoint(s, st.m_StepVector);
    Appendf(s, " spots %u-%u single %d/%d dur %d act %d aux '%s' sphere ", st.m_nFirstSpot, st.m_nEndSpot,
            st.m_nSingleSpotType, st.m_nSingleSpot, st.m_nDuration, st.m_nActionMoment, st.m_auxName.c_str());
    DumpPoint(s, st.m_BSphereCentre);
    Appendf(s, " r%d box ", st.m_nBSphereRadius);
    DumpPoint(s, st.m_BBox.min);
    DumpPoint(s, st.m_BBox.max);
    Appendf(s, " size %d %d sort %d steptype %d decal %d loop %d\n", st.m_nSizeX, st.m_nSizeY, st.m_nSortKey,
            st.m_nStepType, st.m_bTerrainDecal, st.m_bLooping);
    // Ranges of value 0 are left out; the printed index shows where they were.
    for (int32_t i = 0; st.m_pSpotRanges && i < st.m_nSpotRanges; ++i)
        if (st.m_pSpotRanges[i])
            Appendf(s, "   range %d %08x\n", i, uint32_t(st.m_pSpotRanges[i]));
    for (int32_t i = 0; i < st.m_nMoments; ++i)
        Appendf(s, "   moment %s %d\n", st.m_pMoments[i].m_id.c_str(), st.m_pMoments[i].m_nTime);
    if (const Entity::State::Surfaces* sf = st.m_pSurfaces)
    {
        Appendf(s, "   surfaces mask %u radius %d box ", sf->m_uTypeMask, sf->m_nRadius);
        DumpPoint(s, sf->m_Box.min);
        DumpPoint(s, sf->m_Box.max);
        s += "\n";
        for (int t = 0; t < nStateSurfaceTypes; ++t)
        {
            // A type is skipped only if it has neither triangles nor a key, so a key without
            // triangles still shows up.
            if (!sf->m_anCounts[t] && !sf->m_auKeys[t])
                continue;
            Appendf(s, "    type %d key %08x:", t, sf->m_auKeys[t]);
            for (uint64_t k = 0; k < sf->m_anCounts[t]; ++k)
            {
                Appendf(s, " v%u", sf->m_apLists[t][k].m_uValue);
                for (const Point& c : sf->m_apLists[t][k].m_aCorners)
                    DumpPoint(s, c);
            }
            s += "\n";
        }
        for (uint64_t k = 0; k < sf->m_nScafHeights; ++k)
        {
            s += "    scafheight";
            for (const Point& c : sf->m_pScafHeights[k].m_aCorners)
                DumpPoint(s, c);
            s += "\n";
        }
        for (int32_t i = 0; i < sf->m_nSpheres; ++i)
            Appendf(s, "    sphere %d %d %d %d\n", sf->m_pSpheres[i].x, sf->m_pSpheres[i].y, sf->m_pSpheres[i].z,
                    sf->m_pSpheres[i].radius);
        for (int32_t i = 0; i < sf->m_nBoxes; ++i)
        {
            s += "    cbox ";
            DumpPoint(s, sf->m_pBoxes[i].centre);
            DumpPoint(s, sf->m_pBoxes[i].xEdge);
            DumpPoint(s, sf->m_pBoxes[i].yEdge);
            DumpPoint(s, sf->m_pBoxes[i].zEdge);
            s += "\n";
        }
    }
}

void DumpEntity(std::string& s, StrID key, const Entity* e)
{
    // Null values do occur in g_Entities: DropInvalidEntities leaves them for entities it takes
    // out.
    if (!e)
    {
        Appendf(s, "entity %s: null\n", key.c_str());
        return;
    }
    Appendf(s, "entity %s: name '%s' file '%s' states %d known %d parents %d spots %d masks %d nomap %d mapsize %d\n",
            key.c_str(), e->m_name.c_str(), e->m_sFile.c_str(), e->m_nStates, e->m_nKnownStates, e->m_nParents,
            e->m_nSpots, e->m_nAnimMasks, e->m_bNoStateMap, e->m_nStateMapSize);
    Appendf(s, " radius %d kept %d %d %d %d %d linked %d occl %d surftypes %u fade %d %d box ", e->m_nRadius,
            e->m_nKeptValue1, e->m_bKeptValue2, e->m_nKeptValue3, e->m_nKeptValue5, e->m_nKeptValue6, e->m_bLinked,
            e->m_bHasOccluders, e->m_uSurfaceTypes, e->m_nFadeStart, e->m_nFadeEnd);
    DumpPoint(s, e->m_SurfacesBox.min);
    DumpPoint(s, e->m_SurfacesBox.max);
    s += "\n map";
    for (int32_t i = 0; e->m_pStateMap && i < e->m_nStateMapSize; ++i)
        Appendf(s, " %d", e->m_pStateMap[i]);
    s += "\n";
    // Prints unused slots too. Parents and mesh states appear by name, not by address, since
    // addresses differ between processes.
    for (int k = 0; k < nMaxParents; ++k)
    {
        const Entity::ParentSlot& p = e->m_Parents[k];
        Appendf(s, " parent %d '%s' -> %s mesh %s\n", k, p.m_sName.c_str(), p.m_pEntity ? p.m_pEntity->m_name.c_str() : "-",
                p.m_pMeshState ? p.m_pMeshState->m_name.c_str() : "-");
    }
    if (e->m_pDefaultState)
        DumpState(s, *e->m_pDefaultState);
    for (int32_t j = 0; j < e->m_nStates + e->m_nParents; ++j)
        DumpState(s, e->m_pStates[j]);
    for (int32_t i = 0; i < e->m_nSpots; ++i)
    {
        const Entity::Attach& a = e->m_pSpots[i];
        // The packed words are printed in hex so their halves can be read off: ap 00021518 is
        // position 2 with angle 0x1518 = 5400. The indices refer to the pools that DumpEntities
        // prints before the entities.
        Appendf(s, "  spot %d note %u name %u bone %u alt %d ap %08x axis %u sm %08x\n", i, a.m_uNote, a.m_uName, a.m_uBone,
                a.m_nStaticAlternative, a.m_uAngleAndPos, a.m_uAxis, a.m_uScaleAndMatrix);
    }
    for (int32_t i = 0; i < e->m_nAnimMasks; ++i)
    {
        Appendf(s, "  mask %s:", e->m_pAnimMasks[i].m_name.c_str());
        for (const auto& b : e->m_pAnimMasks[i].m_Bones)
            Appendf(s, " %s=%d", b.m_bone.c_str(), b.m_nWeight);
        s += "\n";
    }
}

} // namespace

std::string DumpEntities()
{
    std::string s;
    s += "states:";
    for (StrID n : g_StateNames)
        Appendf(s, " %s", n.c_str());
    Appendf(s, "\nidle %d\nentity names:", g_nIdleState);
    for (StrID n : g_EntityNames)
        Appendf(s, " %s", n.c_str());
    // Hash-map contents sorted, so that dumps of two processes compare.
    std::vector<std::pair<int32_t, std::string>> types;
    // Index first in the pair, so the types come out in the order of their numbers.
    g_SpotTypes.ForEach([&](StrID name, int32_t idx) { types.emplace_back(idx, name.c_str()); });
    std::sort(types.begin(), types.end());
    s += "\nspot types:";
    for (const auto& [idx, name] : types)
        Appendf(s, " %s=%d", name.c_str(), idx);
    s += "\nspot type names:";
    for (StrID n : g_SpotTypeNames)
        Appendf(s, " %s", n.c_str());
    Appendf(s, "\nspot type count %d origin %d max radius %d entity radius %d max box ", g_nSpotTypes,
            g_nOriginSpotType, g_nMaxSurfacesRadius, g_nMaxEntityRadius);
    DumpPoint(s, g_MaxSurfacesBox.min);
    DumpPoint(s, g_MaxSurfacesBox.max);
    s += "\nmatrices:";
    for (const SpotMatrix& m : g_SpotMatrices)
        for (auto& row : m.m)
            for (float f : row)
                Appendf(s, " %.6g", double(f));
    for (auto* pool : {&g_SpotNames, &g_SpotNotes, &g_BoneNames})
    {
        s += "\npool:";
        for (StrID n : *pool)
            Appendf(s, " '%s'", n.c_str());
    }
    for (auto* pool : {&g_SpotAxes, &g_SpotPositions})
    {
        s += "\npoints:";
        for (const Point& p : *pool)
            DumpPoint(s, p);
    }
    s += "\n";
    // The text is the sort key, and the StrID is kept beside it because DumpEntity needs it.
    std::vector<std::pair<std::string, std::pair<StrID, Entity*>>> entities;
    g_Entities.ForEach([&](StrID name, Entity* e) { entities.push_back({name.c_str(), {name, e}}); });
    std::sort(entities.begin(), entities.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [text, entry] : entities)
        DumpEntity(s, entry.first, entry.second);
    return s;
}

// ---- script

namespace {

int l_PersistEntitiesToFile(lua_State* L)
{
    std::string sPath;
    // A wrong number of arguments gives an empty text, which is not null and so still counts as an
    // error below. Null means sPath has been filled.
    const char* szErr = lua_gettop(L) == 1 ? LuaGetStdString(L, 1, sPath) : "";
    if (szErr)
    {
        LuaReportError(L, "Kesh::l_PersistEntitiesToFile", szErr, 1);
        return 0;
    }
    // The error text goes back to the script, so a failed save is seen.
    if (ErrorText err = SaveEntitiesFile(sPath.c_str()))
    {
        // A failed save returns one string to the script, a successful one returns nothing.
        lua_pushstring(L, err);
        return 1;
    }
    return 0;
}

} // namespace

void RegisterEntityLua(lua_State* L)
{
    // The null pair marks the end of the list for the Lua registration convention.
    static const luaL_Reg s_aFuncs[] = {{"PersistEntitiesToFile", l_PersistEntitiesToFile}, {nullptr, nullptr}};
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_aFuncs);
    LuaGetNamespace(L, "EntityStates");
    LuaGetNamespace(L, "EntitySpots");
    // Removes whatever the calls above left on the Lua stack, so the caller finds it at the height
    // it had.
    lua_settop(L, nTop);
}

} // namespace Kesh
