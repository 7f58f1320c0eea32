// Asks every entity query of every registered entity about every state and spot index (and
// a few beyond), so that a loaded entity world that passed the loader's checks is also safe to
// query. Shared by the entity fuzz targets.
#pragma once

#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"

namespace entfuzz {

// Asks an entity its queries with indices from just below the valid range to just past its end,
// and adds the answers into one sum. QueryAll does this for each registered entity and then asks
// for the error entity. ResetWorld empties the shared tables, so a harness calls it before loading
// and again after querying. No answer is compared with an expected value: an error shows only as a
// crash or as a report from the tools the program was built with.
inline void QueryEntity(Kesh::Entity* e)
{
    using namespace Kesh;
    // With 3 state names nStates is 5, so s runs from -1 to 4 and the values -1, 3 and 4 name no
    // state.
    const int32_t nStates = int32_t(g_StateNames.size()) + 2;
    uint64_t sink = 0;
    for (int32_t s = -1; s < nStates; ++s)
    {
        sink += int64_t(e->GetStateDuration(s)) + int64_t(e->GetStateSpeedModifier(s)) + int64_t(e->GetStepLength(s)) + int64_t(e->GetStateStepType(s));
        sink += int64_t(e->IsStateLooping(s)) + int64_t(e->GetStateMomentsCount(s)) + int64_t(e->HasState(s)) + int64_t(e->IsStateInherited(s));
        sink += e->GetStateName(s) != nullptr;
        StrID id;
        int32_t t = 0;
        e->GetStateMoment(s, 0, id, t);
        sink += int64_t(e->GetStateMomentTime(s, 500, false, StrID(), 1)) + int64_t(e->GetStateMomentTime(s, 500, true, StrID(), 0));
        sink += e->CountAnimMoments(s, StrID());
        const Tamb::Point v1 = e->GetStepVector(s, 5400, 100, 2500, 100, true);
        const Tamb::Point v2 = e->GetStepVector(s, 0, 0, -1, 100, false);
        sink += int64_t(v1.x) + int64_t(v2.y);
        Tamb::Point a, b;
        int32_t r = 0, w = 0, d = 0;
        e->GetStateBBox(s, a, b);
        e->GetStateBSphere(s, a, r);
        e->GetStateSize(s, w, d);
        e->GetStateSpotIndices(s, w, d);
        // Goes one type past the last: with 3 spot types k takes 0 to 3. The cap of 64 bounds the
        // work however large the count is.
        for (int32_t k = 0; k < g_nSpotTypes + 1 && k < 64; ++k)
            e->GetSpotRange(s, nSpotTypeBase + k, w, d);
        sink += int64_t(e->GetStateFlags(s)) + int64_t(e->GetStateLODCount(s));
        // Three levels are asked whatever GetStateLODCount answered, so states with fewer levels
        // are asked past their end.
        for (uint32_t l = 0; l < 3; ++l)
        {
            sink += e->GetStateMeshFile(s, l) != nullptr;
            sink += int64_t(e->GetStateLODDistance(s, l)) + int64_t(e->GetStateLODIndex(s, l)) + int64_t(e->GetStateNumMaterials(s, l));
            sink += int64_t(e->GetStateMaterialID(s, 0, l).IsEmpty()) + int64_t(e->GetStateMaterial(s, 0, l).size());
        }
        for (int32_t ty = 0; ty < 11; ++ty)
        {
            sink += int64_t(int64_t(e->GetSurfaceCount(s, ty))) + int64_t(e->GetStateSurfaceKey(s, ty));
            Kesh::Entity::Surface sf;
            e->GetSurfaceTriangle(s, 0, sf, ty);
            std::vector<Tamb::Point> pts;
            e->GetSurfacesConvexBounds(s, ty, pts, 5);
            // pts is not cleared in between, so this call gets the vector as
            // GetSurfacesConvexBounds left it.
            e->GetSurfacesAsBoxes(s, ty, pts);
        }
        Tamb::Box box;
        sink += int64_t(e->CollectSurfacePoints(s, box, 0xFFFFFFFFu)) + int64_t(e->CollectSurfacePoints(s, box, 0x3FF));
        sink += e->GetSurfacesRadius(s);
        int32_t n = 0;
        e->GetStateSurfaceShapes(s, n);
        e->GetStateSurfacePlanes(s, n);
        e->GetStateRenderData(s, true);
    }
    std::vector<int32_t> valid;
    e->EnumValidStates(valid);
    // NextState ends the walk with a negative index. The guard ends it after 100000 steps, so a
    // chain that loops back cannot hang the run.
    for (int32_t s = e->NextState(-1), guard = 0; s >= 0 && guard < 100000; s = e->NextState(s), ++guard)
        sink += s;
    for (int32_t k = 0; k < nMaxParents; ++k)
        sink += e->GetParent(k) != nullptr;
    // Each base is probed from one below to one past its spots: with 2 spots and base 6000 that is
    // 5999 to 6003.
    for (int32_t base : {0, 6000, 12000, 18000})
        for (int32_t i = -1; i < e->m_nSpots + 2 && i < 200; ++i)
        {
            const int32_t sp = base + i;
            sink += int64_t(e->HasSpot(sp)) + int64_t(e->GetSpotTypeId(sp)) + int64_t(e->GetSpotAngle(sp)) + int64_t(e->GetSpotScale(sp));
            sink += int64_t(e->GetSpotName(sp).IsEmpty()) + int64_t(e->GetSpotNote(sp).IsEmpty()) + int64_t(e->GetSpotBone(sp).IsEmpty());
            sink += int64_t(e->GetSpotLocalPos(sp).x) + int64_t(e->GetSpotAxis(sp).z) + int64_t(e->GetSpotStaticAlternative(sp));
            Kesh::SpotMatrix m;
            e->GetSpotMatrix(sp, m);
        }
    sink += int64_t(e->FindAnimMask("upper")) + int64_t((e->GetAnimMask(0) != nullptr));
    // A volatile write has to be carried out, so the sum must be computed and the query results
    // count as used.
    volatile uint64_t keep = sink;
    (void)keep;
}

inline void QueryAll()
{
    Kesh::g_Entities.ForEach([](StrID, Kesh::Entity* e) {
        if (e)
            QueryEntity(e);
    });
    Kesh::GetErrorEntity();
}

// Back to the state of program start.
inline void ResetWorld()
{
    using namespace Kesh;
    ClearEntities();
    g_EntityNames.clear();
    g_StateIndexMap.Clear();
    g_nIdleState = 0;
    g_nSpotTypes = 0;
    g_nOriginSpotType = -1;
    g_MaxSurfacesBox = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    g_nMaxSurfacesRadius = g_nMaxEntityRadius = 0;
    g_SpotNames.clear();
    g_SpotNotes.clear();
    g_BoneNames.clear();
    g_SpotPositions.clear();
    g_SpotAxes.clear();
    g_SpotMatrices.clear();
    // Comes last, because the clears above would wipe whatever it puts into the spot pools.
    EnsureSpotPools();
}

} // namespace entfuzz
