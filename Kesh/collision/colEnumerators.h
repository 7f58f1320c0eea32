// Map enumerators that ask about world surfaces across many objects: the objects whose surfaces
// of one kind a segment crosses, the first building whose scaffold rectangles a segment crosses,
// and every surface of one kind in a box into a script table; and the class enumerator that
// drops the entities cached in the class records when entities are reloaded.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "script/luaClasses.h"

struct lua_State;

namespace Kesh {

class EnumIntersectSurfaces final : public IMapEnum
{
public:
    // box: the area of interest (callers grow the segment's box by 1100 in x and y).
    EnumIntersectSurfaces(const Tamb::Point& start, const Tamb::Point& end, const Tamb::Box& box, int32_t kind,
                          uint32_t uRequiredFlags, std::vector<GameObject*>* pHits)
        : start(start), end(end), box(box), kind(kind), requiredFlags(uRequiredFlags), hits(pHits)
    {
    }
    EEnumerationStatus Object(GameObject* o) override;
    uint32_t GetRequiredFlags() override { return requiredFlags; }

    Tamb::Point start, end;
    Tamb::Box box;
    int32_t kind;
    uint32_t requiredFlags;
    std::vector<GameObject*>* hits;

private:
    std::vector<WorldSurface> m_Scratch;
};

class EnumIntersectBuildingScafHeight final : public IMapEnum
{
public:
    EnumIntersectBuildingScafHeight(const Tamb::Point& start, const Tamb::Point& end, uint32_t uFlags)
        : start(start), end(end), flags(uFlags)
    {
    }
    // Stops at the first building hit, in the map's visiting order.
    EEnumerationStatus Object(GameObject* o) override;
    uint32_t GetRequiredFlags() override { return flags | efBuilding; }

    Tamb::Point start, end;
    uint32_t flags;
    GameObject* hitObject = nullptr;
    Vec3 hitPoint{0.0f, 0.0f, 0.0f};

private:
    std::vector<Tamb::Point> m_Scratch;
};

// Appends {p0, p1, p2} point tables to the table on top of L's stack, from key 1 on.
class EnumAddSurfacesToTable final : public IMapEnum
{
public:
    EnumAddSurfacesToTable(lua_State* L, int32_t kind, const Tamb::Box& box) : kind(kind), box(box), L(L) {}
    EEnumerationStatus Object(GameObject* o) override;

    int32_t kind;
    int32_t nextIndex = 1;
    Tamb::Box box;
    lua_State* L;

private:
    std::vector<WorldSurface> m_Scratch;
};

class ResetEntityEnum final : public IClassEnum
{
public:
    void OnClass(const StrID& idClass) override;
};

// The fourth corner of a scaffold rectangle A, B, C: 2 * ((A + B) / 2) - C, halves truncated;
// its height invalid when a corner has none.
Tamb::Point ScaffoldFourthCorner(const Tamb::Point& A, const Tamb::Point& B, const Tamb::Point& C);

} // namespace Kesh
