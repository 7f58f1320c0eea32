/*
 * Visitors for the map and the class list that test world surfaces, collect them for Lua or clear
 * cached entities. The map visitors turn away an object without an entity, then fetch its surfaces
 * into a scratch list emptied for each object; where there is a box, it is tested before that
 * fetch. Results build up in the visitor's public fields or in the Lua table, to be read after the
 * enumeration.
 */
#include "collision/colEnumerators.h"

#include "Tamb/math/mathGeom3D.h"
#include "collision/colObjectFrame.h"
#include "entities/entEntity.h"
#include "lua/lua.h"
#include "script/luaArgs.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Only x and y are compared, so surfaces at any height over the box pass.
bool SurfaceBoxMeets(const GameObject* o, const Box& box)
{
    Box w;
    o->GetSurfacesBBox(w, 0xFFFFFFFFu, 0);
    return Box::Intersect2D(box, w) != 0;
}

bool SegmentHits(const Point& s, const Point& e, const Point& a, const Point& b, const Point& c, Vec3& hit)
{
    return IntersectSegmentWithTriangle(ToVec3(s), ToVec3(e), ToVec3(a), ToVec3(b), ToVec3(c), hit);
}

} // namespace

EEnumerationStatus EnumIntersectSurfaces::Object(GameObject* o)
{
    m_Scratch.clear();
    if (!o->m_pEntity || !SurfaceBoxMeets(o, box))
        return esContinue;
    o->GetWorldSurfaces(kind, m_Scratch);
    for (const WorldSurface& s : m_Scratch)
    {
        Vec3 h{};
        if (SegmentHits(start, end, s.m_aCorners[0], s.m_aCorners[1], s.m_aCorners[2], h))
        {
            hits->push_back(o);
            // One crossing is enough; without this the object would be listed once per triangle
            // crossed.
            break;
        }
    }
    return esContinue;
}

Point ScaffoldFourthCorner(const Point& A, const Point& B, const Point& C)
{
    auto Corner = [](int32_t a, int32_t b, int32_t c) {
        // C is mirrored through the middle of A and B. For 0, 5 and 1 the half is cut to 2, giving
        // 3.
        return int32_t(2 * ((int64_t(a) + b) / 2) - c);
    };
    const bool bZ = A.Is3D() && B.Is3D() && C.Is3D();
    return Point(Corner(A.x, B.x, C.x), Corner(A.y, B.y, C.y), bZ ? Corner(A.z, B.z, C.z) : nInvalidZ);
}

EEnumerationStatus EnumIntersectBuildingScafHeight::Object(GameObject* o)
{
    m_Scratch.clear();
    if (!o->m_pEntity)
        return esContinue;
    o->m_pEntity->GetSurfacesAsBoxes(o->m_nState, 18, m_Scratch);
    const int32_t t = o->GetTime();
    for (size_t i = 0; i + 2 < m_Scratch.size(); i += 3)
    {
        const Point A = o->LocalToWorld(m_Scratch[i], t), B = o->LocalToWorld(m_Scratch[i + 1], t),
                    C = o->LocalToWorld(m_Scratch[i + 2], t);
        const Point D = ScaffoldFourthCorner(A, B, C);
        // AB is the diagonal, so ABC and ABD together cover the rectangle.
        if (SegmentHits(start, end, A, B, C, hitPoint) || SegmentHits(start, end, A, B, D, hitPoint))
        {
            hitObject = o;
            return esStop;
        }
    }
    return esContinue;
}

EEnumerationStatus EnumAddSurfacesToTable::Object(GameObject* o)
{
    m_Scratch.clear();
    if (!o->m_pEntity || !SurfaceBoxMeets(o, box) || o->GetSurfaceCount(kind) == 0)
        return esContinue;
    o->GetWorldSurfaces(kind, m_Scratch);
    for (const WorldSurface& s : m_Scratch)
    {
        lua_createtable(L, 3, 0);
        for (int k = 0; k < 3; ++k)
        {
            LuaPushPoint(L, s.m_aCorners[k]);
            lua_rawseti(L, -2, k + 1);
        }
        // nextIndex carries on across objects, so the outer table, now at -2, stays one list
        // without gaps.
        lua_rawseti(L, -2, nextIndex++);
    }
    return esContinue;
}

void ResetEntityEnum::OnClass(const StrID& idClass)
{
    const auto it = g_ClassInfos.find(idClass);
    // find adds no record for an unknown class, as operator[] would.
    if (it != g_ClassInfos.end() && it->second)
        it->second->m_pEntity = nullptr;
}

} // namespace Kesh
