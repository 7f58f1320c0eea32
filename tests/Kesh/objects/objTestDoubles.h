// Test doubles of the subsystems around game objects: entities with chosen surfaces, states
// and fade ranges, and services that record what the objects asked for.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Tamb/math/mathRotation.h"
#include "objects/objEntityLink.h"
#include "objects/objWorld.h"

namespace kesh_test {

// Plain record that stands behind the opaque Kesh::Entity pointers handed out by FakeEntities.
// Such a pointer is a cast, not a real entity, so it may only travel through IEntityLink calls;
// code that reads Kesh::Entity members directly would read this layout instead.
struct FakeEntity
{
    StrID name;
    uint32_t uSurfaces = 0;
    // Both bounds must be above 0 for GetFadeRange to report a range, so the default 0, 0 means
    // the entity has none.
    int32_t nFadeLo = 0, nFadeHi = 0;
    // State 0 is there from the start and matches what GetIdleState returns.
    std::vector<int32_t> states{0};
    std::vector<int32_t> nonLooping;
    // Per state: step kind, played duration; the step vector of one cycle (its window share
    // for a window of the cycle, linear in time).
    std::map<int32_t, int32_t> stepTypes, durations;
    Tamb::Point step{0, 0, 0};
};

class FakeEntities : public Kesh::IEntityLink
{
public:
    // The link is a global that the destructor sets to null rather than to its former value, so
    // keep one instance alive at a time.
    FakeEntities() { Kesh::SetEntityLink(this); }
    ~FakeEntities() override { Kesh::SetEntityLink(nullptr); }

    // Adding a name again reuses its record: name, surfaces and fade range are overwritten, while
    // states and steps stay. Returned pointers survive later additions because std::map does not
    // move its elements.
    Kesh::Entity* Add(const char* szName, uint32_t uSurfaces = 0, int32_t nLo = 0, int32_t nHi = 0)
    {
        FakeEntity& e = m_Entities[szName];
        e.name = StrID(szName);
        e.uSurfaces = uSurfaces;
        e.nFadeLo = nLo;
        e.nFadeHi = nHi;
        return As(&e);
    }
    FakeEntity* Get(Kesh::Entity* p) { return reinterpret_cast<FakeEntity*>(p); }
    static Kesh::Entity* As(FakeEntity* p) { return reinterpret_cast<Kesh::Entity*>(p); }

    Kesh::Entity* FindEntity(const StrID& id) override
    {
        auto it = m_Entities.find(id.c_str());
        return it == m_Entities.end() ? nullptr : As(&it->second);
    }
    // Null until the test adds an entity under exactly this name.
    Kesh::Entity* GetErrorEntity() override { return FindEntity(StrID("ErrorAnimatedMesh")); }
    StrID GetName(const Kesh::Entity* p) override { return reinterpret_cast<const FakeEntity*>(p)->name; }
    bool HasState(const Kesh::Entity* p, int32_t n) override
    {
        for (int32_t s : reinterpret_cast<const FakeEntity*>(p)->states)
            if (s == n)
                return true;
        return false;
    }
    // The requested state is ignored: the first listed state is the answer, or -1 when the list is
    // empty.
    int32_t GetFirstValidState(const Kesh::Entity* p, int32_t) override
    {
        auto& v = reinterpret_cast<const FakeEntity*>(p)->states;
        return v.empty() ? -1 : v.front();
    }
    // States loop unless listed in nonLooping, and a state the entity does not have counts as
    // looping too.
    bool IsStateLooping(const Kesh::Entity* p, int32_t n) override
    {
        for (int32_t s : reinterpret_cast<const FakeEntity*>(p)->nonLooping)
            if (s == n)
                return false;
        return true;
    }
    uint32_t GetSurfaceMask(const Kesh::Entity* p) override { return reinterpret_cast<const FakeEntity*>(p)->uSurfaces; }
    // The bounds are written even when the result is false, so callers must go by the return
    // value.
    bool GetFadeRange(const Kesh::Entity* p, int32_t& lo, int32_t& hi) override
    {
        auto* e = reinterpret_cast<const FakeEntity*>(p);
        lo = e->nFadeLo, hi = e->nFadeHi;
        return lo > 0 && hi > 0;
    }
    int32_t GetIdleState() override { return 0; }
    int32_t GetStateStepType(const Kesh::Entity* p, int32_t n) override
    {
        auto& m = reinterpret_cast<const FakeEntity*>(p)->stepTypes;
        auto it = m.find(n);
        return it == m.end() ? 0 : it->second;
    }
    int32_t GetStateDuration(const Kesh::Entity* p, int32_t n) override
    {
        auto& m = reinterpret_cast<const FakeEntity*>(p)->durations;
        auto it = m.find(n);
        return it == m.end() ? 0 : it->second;
    }
    // Scales the cycle's step to the window, then mirrors, rotates and applies the percentage.
    // With step (100, 20, 0), duration 1000, len 250, mirroring, angle 0 and pct 200 the vector
    // goes (25, 5, 0), (25, -5, 0), (50, -10, 0).
    Tamb::Point GetStepVector(Kesh::Entity* p, int32_t n, int32_t a, int32_t from, int32_t len, int32_t pct,
                              bool bMirror) override
    {
        const FakeEntity* e = reinterpret_cast<const FakeEntity*>(p);
        const int32_t d = GetStateDuration(p, n);
        Tamb::Point v = e->step;
        // A negative length or a state without a duration keeps the whole cycle's step, which also
        // avoids a division by zero. The products are widened to 64 bits before dividing.
        if (len >= 0 && d > 0)
            v = Tamb::Point(int32_t(int64_t(v.x) * len / d), int32_t(int64_t(v.y) * len / d),
                            int32_t(int64_t(v.z) * len / d));
        (void)from;
        // Mirroring comes before the rotation, so it flips the entity's own y axis and not the
        // world's.
        if (bMirror)
            v.y = -v.y;
        if (a)
            v = RotatePoint2D(v, a);
        return Tamb::Point(int32_t(int64_t(v.x) * pct / 100), int32_t(int64_t(v.y) * pct / 100),
                           int32_t(int64_t(v.z) * pct / 100));
    }

private:
    std::map<std::string, FakeEntity> m_Entities;
};

// Counts calls instead of acting on them. Counters start at 0 and are not reset here, so a test
// compares against an earlier value or sets them itself.
class RecordingServices : public Kesh::IObjectServices
{
public:
    RecordingServices() { Kesh::SetObjectServices(this); }
    ~RecordingServices() override { Kesh::SetObjectServices(nullptr); }

    void SetRenderObjectOwner(void* pRender, Kesh::GameObject* pOwner) override { owners[pRender] = pOwner; }
    void StopObjectSounds(Kesh::GameObject*) override { ++nStopSounds; }
    void InvalidateSurfaces(Kesh::GameObject*, int32_t, const Tamb::Point*, int) override { ++nInvalidations; }
    void AddTerrainTypeDirtyBox(Kesh::GameObject*) override { ++nTerrainBoxes; }
    // Tells whether a deferral was already open: the first call raises the depth to 1 and returns
    // false, a nested one raises it to 2 and returns true.
    bool BeginDeferInvalidate() override
    {
        ++nDeferDepth;
        return nDeferDepth > 1;
    }
    // The argument is ignored; each call closes one level, so balanced use brings nDeferDepth back
    // to 0.
    void SetDeferInvalidate(bool) override { --nDeferDepth; }
    // A render object that answers for spots: its bones put spot i at renderSpotBase + (0, 0, i).
    bool GetRenderSpotPos(Kesh::GameObject*, int32_t nSpot, Tamb::Point& pos) override
    {
        if (!bRenderSpots)
            return false;
        pos = Tamb::Point(renderSpotBase.x, renderSpotBase.y, renderSpotBase.z + nSpot);
        return true;
    }

    std::map<void*, Kesh::GameObject*> owners;
    bool bRenderSpots = false;
    Tamb::Point renderSpotBase;
    int nStopSounds = 0;
    int nInvalidations = 0;
    int nTerrainBoxes = 0;
    int nDeferDepth = 0;
};

// Ground for objects: a terrain sloping with x (height x / 10), walkable surfaces 30 above it
// where the grid is switched on, a step height 40 above it, and one normal everywhere while a
// terrain exists.
class FakeHeightField : public RecordingServices
{
public:
    int32_t InterpolateHeightMap(const Tamb::Point& p) override { return p.x / 10; }
    int32_t ComputeStepZ(const Tamb::Point& p, int32_t nRadius, int32_t nTolerance) override
    {
        // Kept so that a test can check which radius and tolerance the object asked with; the
        // height itself depends on neither.
        lastStep = {nRadius, nTolerance};
        return p.x / 10 + 40;
    }
    bool HasWalkableGrid() override { return bWalkable; }
    int32_t GetWalkableZ(const Tamb::Point& p) override { return p.x / 10 + 30; }
    bool GetTerrainNormal(const Tamb::Point&, float* n) override
    {
        if (!bTerrain)
            return false;
        n[0] = normal[0], n[1] = normal[1], n[2] = normal[2];
        return true;
    }
    // The start is recorded even when no path is found. A found path reaches the last destination
    // in the list, not the nearest.
    bool FindPath(const Tamb::Point& start, const std::vector<Tamb::Point>& dests, Tamb::Point& reached) override
    {
        pathStart = start;
        if (!bPaths || dests.empty())
            return false;
        reached = dests.back();
        return true;
    }

    bool bWalkable = false;
    bool bTerrain = true;
    bool bPaths = false;
    // Unit length, since 0.36 + 0.64 = 1, and tilted towards x.
    float normal[3] = {0.6f, 0.0f, 0.8f};
    std::pair<int32_t, int32_t> lastStep{-1, -1};
    Tamb::Point pathStart;
};

} // namespace kesh_test
