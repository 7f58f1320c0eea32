// The height an attacker aims at along a direction: candidate shots raised to clear the ground
// by a margin at points along the reach, cut by the walkable height and object surfaces.
// Game thread, under the game lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"

struct lua_State;

namespace Kesh {

// Whether an object's bounding sphere and surfaces box, grown by the margin, can meet the
// vertical rectangle swept from start along the heading (given by its sine and cosine); the span
// box is in that frame, the corners relative to the start.
bool IsObjectNearSpan(GameObject* o, const Tamb::Point& start, const Tamb::Box& span,
                      const Tamb::Point (&corners)[4], int32_t nSin, int32_t nCos, int32_t nMargin);

// The span box of a path frame (heading given by its sine and cosine) turned into the world
// around the start and grown by 30000 for the map's object slots.
Tamb::Box SpanEnumerationBox(const Tamb::Box& span, const Tamb::Point& start, int32_t nSin, int32_t nCos);

// Integer quotient by 4096 rounded to the nearest, halves away from zero.
int64_t RoundDiv4096(int64_t v);

class ChooseAttackZEnum final : public IMapEnum
{
public:
    // Runs the whole choice, the object enumeration included.
    ChooseAttackZEnum(const Tamb::Point& p, int32_t nDirection, int32_t nReach, int32_t nClearance,
                      int32_t nPitch);
    EEnumerationStatus Object(GameObject* o) override;
    uint32_t GetRequiredFlags() override { return 0; }
    uint32_t GetAcceptedFlags() override;

    bool IsObjectNear(GameObject* o);
    void CutBySurfaces(const std::vector<WorldSurface>& surfaces, GameObject* o);

    Tamb::Point m_ptStart;
    std::vector<Vec3> m_aims;
    std::vector<int32_t> m_dists;
    int32_t m_nSin = 0, m_nCos = 0;
    Tamb::Box m_boxSpan;
    Tamb::Point m_ptCorners[4];
    std::vector<int32_t> m_hits;
    std::vector<GameObject*> m_objects;
    Tamb::Point m_ptResult;
    bool m_bHit = false;
    GameObject* m_pObject = nullptr;

private:
    void Remove(size_t i);
};

int l_ChooseAttackZ(lua_State* L);

} // namespace Kesh
