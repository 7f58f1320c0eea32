// The cylinder and cone obstacle queries: which game objects reach into a volume between two
// points with their surfaces. The candidates' world surfaces are gathered on the game thread
// when the parameters are read; the worker only tests those copies, so nothing it reads can be
// moved or freed by the game thread meanwhile. Results name objects by handle and are checked
// again on the game thread before they reach the script.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathPoint.h"
#include "objects/objHandle.h"
#include "script/luaAsync.h"

struct lua_State;

namespace Kesh {

struct GameObject;

// Running obstacle-intersection tasks; map hand-overs wait until none runs.
extern std::atomic<int32_t> g_nObstacleTasks;

// One object's surfaces of one kind, as triangles in m_Corners[first, first + 3 * count).
struct GatheredSurfaces
{
    GameObject* pObject = nullptr;
    Handle hObject = 0;
    uint32_t uFirst = 0;
    uint32_t uCount = 0;
};

class AsyncVolumeQuery : public AsyncTaskOp
{
public:
    int PushResults(lua_State* L) override;
    void OnQueued() override;
    bool OnFinished() override;

    std::vector<GameObject*> results;

protected:
    AsyncVolumeQuery() { results.reserve(32); }
    // Objects near the segment a-b within nRange whose entities have a kind in kindMask; each
    // kind's surfaces are copied (degenerate triangles left out). Game thread.
    void Gather(const Tamb::Point& a, const Tamb::Point& b, int32_t nRange, int32_t nRequiredFlags,
                int32_t nKindMask);
    void AddResult(const GatheredSurfaces& g);

    std::vector<GatheredSurfaces> m_Gathered;
    std::vector<Tamb::Point> m_Corners;
    std::vector<Handle> m_ResultHandles;
};

class AsyncIntersectCylinderWithObstacles final : public AsyncVolumeQuery
{
public:
    static void Check(lua_State*) {}
    int ReadParams(lua_State* L) override;
    // Gathers the candidates for the fields as they stand (game thread); ReadParams ends with it.
    void Prepare();
    void Main() override;

    Tamb::Point a{0, 0, Tamb::nInvalidZ};
    Tamb::Point b{0, 0, Tamb::nInvalidZ};
    int32_t radius = 0;
    int32_t trim = 0;
    int32_t requiredFlags = 0;
    int32_t kindMask = 5;
};

class AsyncIntersectConeWithObstacles final : public AsyncVolumeQuery
{
public:
    static void Check(lua_State*) {}
    int ReadParams(lua_State* L) override;
    // Gathers the candidates for the fields as they stand (game thread; radii that differ).
    void Prepare();
    void Main() override;

    Tamb::Point a{0, 0, Tamb::nInvalidZ};
    Tamb::Point b{0, 0, Tamb::nInvalidZ};
    int32_t radiusA = 0;
    int32_t radiusB = 0;
    int32_t requiredFlags = 0;
    int32_t kindMask = 5;
    bool flag = false; // read and kept; the query does not use it
};

// The far end of a trimmed cylinder: trim before b on the segment from a, halves rounded away
// from zero (height invalid when a or b has none).
Tamb::Point TrimmedFarPoint(const Tamb::Point& a, const Tamb::Point& b, int32_t nTrim);

int l_AsyncIntersectCylinderWithObstacles(lua_State* L);
int l_AsyncIntersectConeWithObstacles(lua_State* L);

} // namespace Kesh
