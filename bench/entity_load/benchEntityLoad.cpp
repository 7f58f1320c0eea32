// Loading a generated database of 2,000 entities (three states each with LODs, materials,
// moments and surfaces; spots; a state map) from memory, beside the same records in plain
// structures through cereal's binary archive. Both read from a block already in memory and
// build every record; the engine's load also refills the global name tables and pools. Both are
// timed on the CPU clock of the running thread (best of several runs; freeing happens outside
// the clock on both sides and leaves a like heap), and the records each side built are written out through the same
// plain structures and checksummed, to show they match.
//
// Usage: bench_entity_load [reps] [ours|cereal] (default 15 runs of both; naming one side times
// only that side, for a profiler).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <cereal/archives/binary.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include "Kesh/entities/entDatabase.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Tamb/fs/fsPersist.h"
#include "bench/common/benchCommon.h"

namespace {

using Kesh::Entity;
using Tamb::Point;

constexpr int nEntities = 2000;

// ---- the same records as plain structures

struct CPoint
{
    int32_t x, y, z;
    template <class A> void serialize(A& a) { a(x, y, z); }
};
struct CMaterial
{
    std::string id, file;
    template <class A> void serialize(A& a) { a(id, file); }
};
struct CLod
{
    std::string mesh;
    std::vector<CMaterial> materials;
    uint32_t distance, index;
    template <class A> void serialize(A& a) { a(mesh, materials, distance, index); }
};
struct CSurface
{
    uint8_t value;
    CPoint c[3];
    template <class A> void serialize(A& a) { a(value, c[0], c[1], c[2]); }
};
struct CMoment
{
    std::string id;
    int32_t time;
    template <class A> void serialize(A& a) { a(id, time); }
};
struct CState
{
    uint32_t flags;
    std::string name, meshRef, anim;
    std::vector<CLod> lods;
    int32_t stepLength, duration, actionMoment, radius, sizeX, sizeY, sortKey, stepType;
    CPoint stepVector, centre, boxMin, boxMax;
    uint16_t firstSpot, endSpot;
    std::vector<std::vector<CSurface>> surfaces;
    std::vector<uint32_t> keys;
    std::vector<CMoment> moments;
    bool decal, looping;
    template <class A> void serialize(A& a)
    {
        a(flags, name, meshRef, anim, lods, stepLength, duration, actionMoment, radius, sizeX, sizeY, sortKey,
          stepType, stepVector, centre, boxMin, boxMax, firstSpot, endSpot, surfaces, keys, moments, decal, looping);
    }
};
struct CSpot
{
    uint16_t note, name, bone;
    int16_t alt;
    uint32_t angleAndPos, axis, scaleAndMatrix;
    template <class A> void serialize(A& a) { a(note, name, bone, alt, angleAndPos, axis, scaleAndMatrix); }
};
struct CEntity
{
    std::string name, file;
    std::vector<CState> states;
    std::vector<int32_t> stateMap;
    std::vector<CSpot> spots;
    std::vector<std::string> parents;
    int32_t fadeStart, fadeEnd, radius;
    template <class A> void serialize(A& a) { a(name, file, states, stateMap, spots, parents, fadeStart, fadeEnd, radius); }
};
struct CWorld
{
    std::vector<std::string> stateNames, spotNames;
    std::vector<CPoint> positions, axes;
    std::vector<CEntity> entities;
    template <class A> void serialize(A& a) { a(stateNames, spotNames, positions, axes, entities); }
};

CPoint P(const Point& p) { return {p.x, p.y, p.z}; }

// ---- generating the world

void Generate()
{
    Kesh::ClearEntities();
    Kesh::EnsureSpotPools();
    const char* states[3] = {"idle", "walk", "attack"};
    for (const char* s : states)
        Kesh::AddStateName(StrID(s));
    // The three spot type tables describe one numbering, as the registry leaves them.
    for (const char* s : {"Origin", "Hand", "Head"})
    {
        Kesh::g_SpotTypes.Set(StrID(s), int32_t(Kesh::g_SpotTypes.Size()));
        Kesh::g_SpotTypeNames.push_back(StrID(s));
    }
    Kesh::g_nSpotTypes = int32_t(Kesh::g_SpotTypeNames.size());
    for (int i = 0; i < nEntities; ++i)
    {
        auto* e = new Entity;
        e->m_name = StrID(("Entity" + std::to_string(i)).c_str());
        e->m_sFile = "Entities/Entity" + std::to_string(i) + ".ent";
        e->m_pDefaultState = new Entity::State;
        e->AllocStates(3, 0);
        e->AllocSpots(6);
        for (int j = 0; j < 3; ++j)
        {
            Entity::State& s = e->m_pStates[j];
            s.m_name = StrID(states[j]);
            s.m_meshRef = StrID(("Mesh" + std::to_string(i)).c_str());
            s.m_sAnimFile = "Entity" + std::to_string(i) + "_" + states[j] + ".hga";
            s.AllocLODs(2);
            for (uint32_t l = 0; l < 2; ++l)
            {
                s.m_pLODs[l].m_sMeshFile = "Entity" + std::to_string(i) + "_lod" + std::to_string(l) + ".hgm";
                s.m_pLODs[l].m_uDistance = l * 4000;
                s.m_pLODs[l].m_Materials.resize(2);
                s.m_pLODs[l].m_Materials[0].m_id = StrID("body");
                s.m_pLODs[l].m_Materials[0].m_sFile = "Materials/body" + std::to_string(i % 50) + ".mtl";
                s.m_pLODs[l].m_Materials[1].m_id = StrID("trim");
                s.m_pLODs[l].m_Materials[1].m_sFile = "Materials/trim.mtl";
            }
            s.m_nDuration = 1000 + j * 250;
            s.m_BBox = Tamb::Box(Point(-100, -100, 0), Point(100, 100, 200 + i % 7));
            s.m_nFirstSpot = uint16_t(2 * j);
            s.m_nEndSpot = uint16_t(2 * j + 2);
            s.AllocMoments(2);
            s.m_pMoments[0] = {StrID("A"), 400};
            s.m_pMoments[1] = {StrID("step"), 800};
            s.m_pSurfaces = new Entity::State::Surfaces;
            auto* tris = new Entity::Surface[4];
            for (int k = 0; k < 4; ++k)
            {
                tris[k].m_aCorners[0] = Point(k * 10, 0, 0);
                tris[k].m_aCorners[1] = Point(k * 10 + 10, 0, 0);
                tris[k].m_aCorners[2] = Point(k * 10, 10, 0);
            }
            s.m_pSurfaces->SetList(Kesh::stCollision, tris, 4);
            s.m_pSurfaces->UpdateTypeMask();
        }
        for (int k = 0; k < 6; ++k)
        {
            e->m_pSpots[k].m_uName = uint16_t(Kesh::SpotPoolAddName(Kesh::g_SpotNames, StrID(k % 2 ? "Hand" : "Origin")));
            e->m_pSpots[k].m_uScaleAndMatrix = 100;
            e->m_pSpots[k].m_uAngleAndPos = Kesh::SpotPoolAddPoint(Kesh::g_SpotPositions, Point(k, i % 13, 0)) << 16;
        }
        Kesh::g_Entities.Set(e->m_name, e);
        Kesh::g_EntityNames.push_back(e->m_name);
    }
    Kesh::SpotMatrix m{};
    Kesh::AddSpotMatrix(m);
    Kesh::g_Entities.ForEach([](StrID, Entity* e) { e->LinkParents(); });
}

CWorld Mirror()
{
    CWorld w;
    for (StrID s : Kesh::g_StateNames)
        w.stateNames.push_back(s.c_str());
    for (StrID s : Kesh::g_SpotNames)
        w.spotNames.push_back(s.c_str());
    for (const Point& p : Kesh::g_SpotPositions)
        w.positions.push_back(P(p));
    for (const Point& p : Kesh::g_SpotAxes)
        w.axes.push_back(P(p));
    Kesh::g_Entities.ForEach([&](StrID, Entity* e) {
        CEntity c{e->m_name.c_str(), e->m_sFile, {}, {}, {}, {}, e->m_nFadeStart, e->m_nFadeEnd, e->m_nRadius};
        for (int32_t j = 0; j < e->m_nStates; ++j)
        {
            const Entity::State& s = e->m_pStates[j];
            CState cs{s.m_uFlags, s.m_name.c_str(), s.m_meshRef.c_str(), s.m_sAnimFile, {}, s.m_nStepLength,
                      s.m_nDuration, s.m_nActionMoment, s.m_nBSphereRadius, s.m_nSizeX, s.m_nSizeY, s.m_nSortKey,
                      s.m_nStepType, P(s.m_StepVector), P(s.m_BSphereCentre), P(s.m_BBox.min), P(s.m_BBox.max),
                      s.m_nFirstSpot, s.m_nEndSpot, {}, {}, {}, s.m_bTerrainDecal, s.m_bLooping};
            for (uint32_t l = 0; l < s.m_nLODs; ++l)
            {
                CLod cl{s.m_pLODs[l].m_sMeshFile, {}, s.m_pLODs[l].m_uDistance, s.m_pLODs[l].m_uIndex};
                for (const auto& m : s.m_pLODs[l].m_Materials)
                    cl.materials.push_back({m.m_id.c_str(), m.m_sFile});
                cs.lods.push_back(cl);
            }
            cs.surfaces.resize(Kesh::nStateSurfaceTypes);
            for (int t = 0; t < Kesh::nStateSurfaceTypes; ++t)
            {
                cs.keys.push_back(s.m_pSurfaces->m_auKeys[t]);
                for (uint64_t k = 0; k < s.m_pSurfaces->m_anCounts[t]; ++k)
                {
                    const auto& sf = s.m_pSurfaces->m_apLists[t][k];
                    cs.surfaces[size_t(t)].push_back({sf.m_uValue, {P(sf.m_aCorners[0]), P(sf.m_aCorners[1]), P(sf.m_aCorners[2])}});
                }
            }
            for (int32_t k = 0; k < s.m_nMoments; ++k)
                cs.moments.push_back({s.m_pMoments[k].m_id.c_str(), s.m_pMoments[k].m_nTime});
            c.states.push_back(std::move(cs));
        }
        c.stateMap.assign(e->m_pStateMap, e->m_pStateMap + (e->m_pStateMap ? e->m_nStateMapSize : 0));
        for (int32_t k = 0; k < e->m_nSpots; ++k)
        {
            const auto& a = e->m_pSpots[k];
            c.spots.push_back({a.m_uNote, a.m_uName, a.m_uBone, a.m_nStaticAlternative, a.m_uAngleAndPos, a.m_uAxis, a.m_uScaleAndMatrix});
        }
        w.entities.push_back(std::move(c));
    });
    return w;
}

std::string CerealBytes(const CWorld& w)
{
    std::ostringstream os;
    {
        cereal::BinaryOutputArchive ar(os);
        ar(w);
    }
    return os.str();
}

std::string Work(const CWorld& w)
{
    const std::string s = CerealBytes(w);
    char sz[96];
    std::snprintf(sz, sizeof sz, "%zu entities, records checksum %016llx", w.entities.size(),
                  static_cast<unsigned long long>(Bench::Checksum(s.data(), s.size())));
    return sz;
}

// glibc merges the small chunks frees leave behind only when a large block is allocated or
// freed. Cereal's records free their large arrays last and so leave a merged heap; the engine's
// clear ends with small frees, and its next load would pay the merge (and start on a scattered
// heap). Both sides' clears end with the same merge, so that each load starts on a like heap.
void SettleHeap()
{
    void* volatile p = std::malloc(70000);
    std::free(p);
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const std::string sOnly = argc > 2 ? argv[2] : "";
    Generate();
    Tamb::BlockPtr database;
    Tamb::PersistStreamPtr s;
    Tamb::CreateMemBlock(database, 0x100000);
    Tamb::OpenPersistWrite(s, database, Kesh::uEntityFileMagic, Kesh::uEntityFileVersion);
    Kesh::PersistEntities(s.Get());
    s = nullptr;
    const std::string cereal = CerealBytes(Mirror());
    Kesh::ClearEntities();

    // What each side built, compared through the same plain records (outside the clock).
    Bench::Timing ours, peer;
    if (Tamb::ErrorText err = Kesh::LoadEntitiesFromBlock(database))
        ours.error = err;
    ours.work = Work(Mirror());
    Kesh::ClearEntities();
    {
        std::istringstream is(cereal);
        cereal::BinaryInputArchive ar(is);
        CWorld w;
        ar(w);
        peer.work = Work(w);
    }

    CWorld w;
    auto load = [&] {
        if (Kesh::LoadEntitiesFromBlock(database) || Kesh::g_Entities.Size() != nEntities)
            ours.error = "load failed";
    };
    auto loadCereal = [&] {
        std::istringstream is(cereal);
        cereal::BinaryInputArchive ar(is);
        ar(w);
    };
    auto clear = [] {
        Kesh::ClearEntities();
        SettleHeap();
    };
    auto clearCereal = [&] {
        {
            CWorld gone = std::move(w);
            w = CWorld();
        }
        SettleHeap();
    };
    // One side after the other, not in turn: each side's frees would shape the heap the other
    // allocates from next (in turn, cereal runs a third slower and the engine a tenth faster).
    if (sOnly != "cereal")
        ours.seconds = Bench::Best(nReps, Bench::ThreadCpu, load, clear);
    if (sOnly != "ours")
        peer.seconds = Bench::Best(nReps, Bench::ThreadCpu, loadCereal, clearCereal);

    Bench::Header("entity database load from memory / cereal binary archive of the same records",
                  "CPU time of the running thread");
    Bench::Row("entity database load", ours, "cereal", peer);
    std::printf("bytes: database %llu, cereal %zu\n", static_cast<unsigned long long>(database->GetSize()), cereal.size());
    return Bench::Status();
}
