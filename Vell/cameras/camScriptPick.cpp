/*
 * Answers script picks by handing the views' picker a screen point, the size of the client area
 * and the current view's camera. Each function takes the camera lock before it looks anything up
 * and holds it until the result is out, so the camera and the picker's points belong to one state.
 * Without a usable camera the terrain and fan picks fail, while the object picks pass null on to
 * the picker.
 */
#include "Vell/cameras/camScriptPick.h"

#include <algorithm>
#include <mutex>

#include "Kesh/input/inCursor.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Vell/cameras/camCursorPick.h"
#include "Vell/cameras/camViewsPick.h"

namespace Vell {

namespace {

// The current view's camera when it has a strategy camera and a position; null otherwise.
const Camera* PickCamera()
{
    Kesh::ViewsLayout* v = Kesh::GetObjectWorld().pViews;
    // The strategy camera is only a condition here: the camera returned comes from GetCamera.
    if (!v || v->GetViewCount() <= 0 || !v->GetRtsCam(-1))
        return nullptr;
    const Camera* c = v->GetCamera(-1);
    return c && c->m_frame.HasPosition() ? c : nullptr;
}

void ClientSize(int32_t& w, int32_t& h)
{
    const Tamb::Point s = Tamb::GetClientSize();
    w = s.x, h = s.y;
}

} // namespace

bool ScriptPickTerrainPoint(int32_t x, int32_t y, Tamb::Point& out, Tamb::Point* pRay)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    const Camera* c = PickCamera();
    if (!c)
        return false;
    int32_t w = 0, h = 0;
    ClientSize(w, h);
    // Starts at zero, so pRay gets defined values even if the picker leaves the direction alone.
    int32_t dir[3] = {0, 0, 0};
    out = GetTerrainCursorPoint(GetViewsCursorPick(), x, y, w, h, *c, dir);
    if (pRay)
        *pRay = Tamb::Point(dir[0], dir[1], dir[2]);
    return true;
}

Kesh::GameObject* ScriptPickObject(int32_t x, int32_t y, uint32_t uEnumFlags, Tamb::Point* pHit)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    int32_t w = 0, h = 0;
    ClientSize(w, h);
    return PickObjectUnderCursor(GetViewsCursorPick(), x, y, w, h, PickCamera(), uEnumFlags, pHit);
}

Kesh::GameObject* ScriptPickCandidate(int32_t x, int32_t y, bool bWalkable,
                                      const std::vector<Kesh::GameObject*>& candidates)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    int32_t w = 0, h = 0;
    ClientSize(w, h);
    return GetCursorObjSel(GetViewsCursorPick(), x, y, w, h, PickCamera(), bWalkable, candidates);
}

bool ScriptPickSurfaceFanPoint(int32_t a, int32_t b, Tamb::Point& out)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    // The camera is only a gate here: neither it nor a screen point is passed on.
    if (!PickCamera())
        return false;
    return GetSurfaceCursorFanPt(GetViewsCursorPick(), out, a, b);
}

bool ScriptStoredCursorPoint(bool bGamepad, Tamb::Point& out)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    const CursorPick& pick = GetViewsCursorPick();
    out = bGamepad ? pick.centrePoint : pick.cursorPoint;
    return true;
}

} // namespace Vell
