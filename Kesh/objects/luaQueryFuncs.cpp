// The global query functions over query tables, and the drag-rectangle selection.
#include <cmath>
#include <string>
#include <vector>

#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPolygon.h"
#include "Tamb/math/mathRotation.h"
#include "objects/luaObjectArgs.h"
#include "objects/luaObjectFuncs.h"
#include "objects/luaQuery.h"
#include "objects/objGameObject.h"
#include "objects/objMotion.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// A query record for one script call.
class QueryScope
{
public:
    // May end up holding null when no record could be had, so each function tests the scope before
    // using it. The destructor gives the record back on every return path.
    QueryScope() : m_p(AcquireLuaQuery()) {}
    ~QueryScope() { ReleaseLuaQuery(m_p); }
    QueryScope(const QueryScope&) = delete;
    QueryScope& operator=(const QueryScope&) = delete;
    CLuaQuery* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    CLuaQuery* m_p;
};

int PushEmptyList(lua_State* L)
{
    return LuaPushObjList(L, std::vector<GameObject*>());
}

int l_GetObjects(lua_State* L)
{
    // A query that can't be read gives an empty list, not nil, so a script can loop over the
    // answer either way.
    QueryScope q;
    if (!q || !q->ReadQuery(L, "filter"))
        return PushEmptyList(L);
    q->Run();
    // Argument 1 is the query, so whatever follows it is passed on to the filter.
    q->CallFilter(2);
    return LuaPushObjList(L, q->m_Results);
}

int l_FilterObjects(lua_State* L)
{
    std::vector<GameObject*> given;
    if (!LuaGetGameObjectVector(L, 2, given)) {
        LuaReportMessage(L, "", 1);
        return 0;
    }
    QueryScope q;
    if (!q || !q->ReadQuery(L, "filter")) {
        // With an unusable query the script gets its own list back, the same table and unfiltered.
        lua_pushvalue(L, 2);
        return 1;
    }
    // The given objects are scanned before any action or callback runs. From then on only the
    // record's lists matter, and ReplaceObject keeps those up to date.
    q->RunOnList(given);
    q->CallFilter(3);
    return LuaPushObjList(L, q->m_Results);
}

int l_CountObjects(lua_State* L)
{
    QueryScope q;
    if (!q || !q->ReadQuery(L, "filter")) {
        lua_pushinteger(L, 0);
        return 1;
    }
    // Must stand between ReadQuery, which finds the callback, and Run, which fills the list.
    // Without a callback the number is enough and no list is built; with one, CallFilter needs the
    // objects to recount them.
    q->m_bCountOnly = !q->HasCallback();
    q->Run();
    q->CallFilter(2);
    lua_pushinteger(L, q->m_nCount);
    return 1;
}

int l_FindMinObject(lua_State* L)
{
    QueryScope q;
    if (!q || !q->ReadQuery(L, "eval"))
        return 0;
    q->Run();
    q->FindMin(2);
    // A later callback may have removed the best object, so it is checked again. Without an "eval"
    // function there is no best and nothing is returned.
    if (!q->m_pBest || !q->m_pBest->IsAlive())
        return 0;
    PushGameObject(L, q->m_pBest);
    lua_pushinteger(L, q->m_nBestValue);
    return 2;
}

int l_ForEach(lua_State* L)
{
    QueryScope q;
    if (!q || !q->ReadQuery(L, "exec"))
        return 0;
    q->Run();
    q->CallForEach(2);
    return 0;
}

// The reference of FindNearest and FindShortestPath: argument 2 when it is an object or a
// point, else the area's centre.
void ReadReference(lua_State* L, CLuaQuery& q)
{
    // Needs ReadQuery to have run, because the centre is set only there, for areas given as a
    // point or an object.
    q.m_Reference = q.m_Centre;
    if (GameObject* o = LiveObject(L, 2))
        q.m_Reference = o->GetPos();
    else if (const Point* pt = ToPoint(L, 2))
        q.m_Reference = *pt;
    else if (!lua_isnoneornil(L, 2))
        LuaReportMessage(L, "GameObject or Point expected", 1);
}

int l_FindNearest(lua_State* L)
{
    QueryScope q;
    if (!q || !q->ReadQuery(L, "filter"))
        return 0;
    ReadReference(L, *q.operator->());
    q->Run();
    // Argument 2 is the reference, so the filter's extra arguments start at 3.
    q->FindNearest(3);
    if (!q->m_pBest || !q->m_pBest->IsAlive())
        return 0;
    PushGameObject(L, q->m_pBest);
    lua_pushinteger(L, q->m_nBestValue);
    return 2;
}

int l_FindShortestPath(lua_State* L)
{
    QueryScope q;
    if (!q || !q->ReadQuery(L, "filter"))
        return PushEmptyList(L);
    // Tested before Run, so a refused query has no effect on objects. A query with "hexradius" is
    // refused as well, because its area is akHex.
    if (q->m_nArea != CLuaQuery::akCircle) {
        LuaReportMessage(L, "FindShortestPath must be used with area/arearadius parameters", 1);
        return 0;
    }
    ReadReference(L, *q.operator->());
    q->Run();
    q->CallFilter(3);
    std::vector<Point> destinations;
    std::vector<GameObject*> objects;
    for (GameObject* p : q->m_Results)
        if (p && p->IsAlive()) {
            objects.push_back(p);
            destinations.push_back(p->GetPos());
        }
    Point reached;
    if (objects.empty() || !GetObjectServices().FindPath(q->m_Reference, destinations, reached))
        return 0;
    GameObject* pBest = nullptr;
    unsigned __int128 best = 0;
    // The path search reports only the point it reached, so the object nearest to that point is
    // taken as the goal. On a tie the earlier one wins.
    for (GameObject* p : objects) {
        const unsigned __int128 d = DistSq(reached, p->GetPos());
        if (!pBest || d < best)
            pBest = p, best = d;
    }
    PushGameObject(L, pBest);
    return 1;
}

// ---- drag rectangle ----------------------------------------------------------------------------

// The yaw of the current view's active camera controller; 0 without one.
int32_t GetCurrentCameraYaw()
{
    ViewsLayout* pViews = GetObjectWorld().pViews;
    float f[3];
    if (!pViews || !GetObjectViews().GetActiveControllerForward(*pViews, f))
        return 0;
    const int32_t a = Tamb::TruncToInt32(std::atan2(f[1], f[0]) * 3437.7468f);
    // The angle lies within about 10800 either way, so the difference stays positive and the
    // remainder can't be negative.
    return int32_t((int64_t(64800) - a) % Tamb::nFullTurn);
}

// Collects visible objects of the wanted classes inside a possibly turned rectangle: the map walks
// the upright box around it and Object makes the exact test. It isn't on the live list that
// ReplaceObject walks, so its results are turned into a Lua list right after the walk.
class CLuaDragRectQuery final : public IMapEnum
{
public:
    EEnumerationStatus Object(GameObject* p) override
    {
        const Point pos = p->GetPos();
        if ((p->m_uEnumFlags & efVisible) && IsKindOfAny(p->GetClassName(), m_Classes) &&
            IsPointInsideConvexPoly2D(Point(pos.x, pos.y), m_Quad, 4))
            m_Results.push_back(p);
        return esContinue;
    }

    // Corners K1, O2, K3, O4 of the drag from a to b, and the box to enumerate.
    void SetRect(const Point& a, const Point& b)
    {
        const int32_t x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        const int32_t y0 = std::min(a.y, b.y), y1 = std::max(a.y, b.y);
        // Tells which diagonal was dragged, so that the ends of the drag land in corners 0 and 2.
        // Dragging from (10,0) to (0,10) gives (10,0), (0,0), (0,10), (10,10).
        if (a == Point(x1, y0) || a == Point(x0, y1)) {
            m_Quad[0] = Point(x1, y0), m_Quad[2] = Point(x0, y1);
            m_Quad[1] = Point(x0, y0), m_Quad[3] = Point(x1, y1);
        } else {
            m_Quad[0] = Point(x0, y0), m_Quad[2] = Point(x1, y1);
            m_Quad[1] = Point(x1, y0), m_Quad[3] = Point(x0, y1);
        }
        m_Box = Tamb::Box(Point(x0, y0), Point(x1, y1));
        const int32_t yaw = GetCurrentCameraYaw();
        if (yaw != 0) {
            const Point c(int32_t((int64_t(x0) + x1) / 2), int32_t((int64_t(y0) + y1) / 2));
            // The dragged corners stay put and only the other two turn about the centre. Turning a
            // rectangle's sides while one diagonal is fixed turns the other diagonal by twice the
            // angle, hence the factor 2.
            const int32_t turn = 2 * (Tamb::nRightAngle - yaw);
            for (int i : {1, 3})
                if (turn != 0)
                    m_Quad[i] = RotatePoint2D(m_Quad[i] - c, turn) + c;
            // The turned corners can lie outside the first box, so it is rebuilt around all four.
            m_Box = Tamb::Box(m_Quad[0], m_Quad[0]);
            for (const Point& k : m_Quad)
                m_Box = Tamb::Box(Point(std::min(m_Box.min.x, k.x), std::min(m_Box.min.y, k.y)),
                                  Point(std::max(m_Box.max.x, k.x), std::max(m_Box.max.y, k.y)));
        }
        const ObjectWorld& w = GetObjectWorld();
        // Limits the walk to the terrain, 0 to size - 1, and gives 0 when the terrain has no size.
        // The corners themselves aren't clamped, so the script gets them as they were computed.
        auto clampTo = [](int32_t v, int32_t nSize) { return std::clamp(v, 0, std::max(0, nSize - 1)); };
        m_Box.min = Point(clampTo(m_Box.min.x, w.nTerrainWidth), clampTo(m_Box.min.y, w.nTerrainHeight));
        m_Box.max = Point(clampTo(m_Box.max.x, w.nTerrainWidth), clampTo(m_Box.max.y, w.nTerrainHeight));
    }

    Point m_Quad[4];
    std::vector<GameObject*> m_Results;
    ClassList m_Classes;
    Tamb::Box m_Box;
};

int l_GetObjectsFromDragRect(lua_State* L)
{
    size_t nLen = 0;
    const char* szClasses = lua_gettop(L) == 3 ? LuaToStringOrPStr(L, 1, nLen) : nullptr;
    const Point *a = ToPoint(L, 2), *b = ToPoint(L, 3);
    if (!szClasses || !a || !b)
        return Fail(L, "Kesh::l_GetObjectsFromDragRect");
    CLuaDragRectQuery q;
    q.SetRect(*a, *b);
    // A click without movement selects nothing but still returns an empty list and the four
    // corners.
    if (!(*a == *b)) {
        std::string sRejected;
        // The text comes with a length, so a std::string supplies the terminated copy that the
        // parser takes.
        ParseClassNameList(std::string(szClasses, nLen).c_str(), sRejected, q.m_Classes);
        if (!sRejected.empty())
            LuaReportMessage(L, ("invalid class names given to query : " + sRejected).c_str(), 1);
        // Unlike in a query table, an empty class list selects nothing here, so the walk is
        // skipped.
        if (CMap* pMap = GetCurrentMap(); pMap && !q.m_Classes.empty())
            pMap->EnumBox(q.m_Box, &q);
    }
    LuaPushObjList(L, q.m_Results);
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; ++i) {
        LuaPushPoint(L, q.m_Quad[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 2;
}

// The null pair marks the end of the array, so new functions go above it.
const luaL_Reg s_Functions[] = {
    {"GetObjects", l_GetObjects},
    {"FilterObjects", l_FilterObjects},
    {"CountObjects", l_CountObjects},
    {"FindMinObject", l_FindMinObject},
    {"ForEach", l_ForEach},
    {"FindNearest", l_FindNearest},
    {"FindShortestPath", l_FindShortestPath},
    {"GetObjectsFromDragRect", l_GetObjectsFromDragRect},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectQueryFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, nullptr, s_Functions);
}

} // namespace Kesh
