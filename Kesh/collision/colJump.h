// Where a jump ends: a sampled flight path walked against the walkable height and cut by the
// surfaces of nearby objects, and the ballistic, straight and wall jumps built on it.
// Game thread, under the game lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"

struct lua_State;

namespace Kesh {

class FindJumpPosEnum final : public IMapEnum
{
public:
    FindJumpPosEnum();
    // The last usable point of the path (take-off first), or ptInvalidPos. Fewer than two path
    // points give ptInvalidPos.
    Tamb::Point Search(const std::vector<Tamb::Point>& path);

    EEnumerationStatus Object(GameObject* o) override;
    uint32_t GetRequiredFlags() override { return 0; }
    uint32_t GetAcceptedFlags() override;

    bool IsObjectNear(GameObject* o);
    void CutBySurfaces(const std::vector<WorldSurface>& surfaces);
    void CheckColumns(const std::vector<WorldSurface>& surfaces);

    // Marks: 0 a place to stand, positive the floor of the free column under a high point,
    // -100 unusable, -200 cut here by an object surface.
    std::vector<Tamb::Point> m_points;
    std::vector<int32_t> m_marks;
    Tamb::Point m_ptStart;
    Tamb::Box m_boxSpan;
    int32_t m_nSin = 0, m_nCos = 0;
    Tamb::Point m_ptCorners[4];
};

// Whether the body of radius 30 swept from a to b meets the triangle.
bool SegmentSpheroidHitsTriangle(const Vec3& a, const Vec3& b, const Vec3& p0, const Vec3& p1, const Vec3& p2);

// Circles that cut a jump short; only the first min(centres, radii) pairs count.
struct JumpCircles
{
    std::vector<Tamb::Point> centres;
    std::vector<int32_t> radii;
    size_t Count() const { return std::min(centres.size(), radii.size()); }
};

// Flight under gravity g (> 0, units/s²) sampled every 50 units of horizontal travel until
// 100 ms after the height would reach 0 (or the time limit in ms when >= 0). A sample outside
// the map ends the path: the search never looks past it.
void BuildJumpTrajectory(std::vector<Tamb::Point>& path, const Tamb::Point& start, const Tamb::Point& velocity,
                         int32_t nGravity, int64_t nTimeLimit);
Tamb::Point FindJumpPosOnTrajectory(const Tamb::Point& start, const Tamb::Point& velocity, int32_t nGravity,
                                    const JumpCircles& circles);
// The target pulled back along the line by the nearest circle the line leaves or crosses.
Tamb::Point ClipLineByCircles(const Tamb::Point& from, const Tamb::Point& to, const JumpCircles& circles);
// The straight path from one point to another, a point every 50 units (ends outside the map).
void BuildJumpLine(std::vector<Tamb::Point>& path, const Tamb::Point& from, const Tamb::Point& to);
// The probe directions of a wall search in probing order, each once (0 .. 21599).
std::vector<int32_t> JumpWallDirections(int32_t nAngle, int32_t nSweep);
// The turned velocities of a jump in trying order (+900, -900, +1800, ... below the max angle),
// each turned and its horizontal speed scaled by the cosine of the turn; each once.
std::vector<Tamb::Point> TurnedJumpVelocities(const Tamb::Point& velocity, int32_t nMaxAngle);
// The nearest steep surface met by the fan of probes; facing in 0 .. 21599.
bool FindJumpWall(const Tamb::Point& p, int32_t nAngle, int32_t nSweep, int32_t nDistance, Tamb::Point& wall,
                  int32_t& nFacing);

int l_JumpGetPos(lua_State* L);
int l_JumpLineGetPos(lua_State* L);
int l_JumpWallGetPos(lua_State* L);

} // namespace Kesh
