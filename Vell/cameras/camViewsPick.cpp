/*
 * Turns the mouse position into a world-space ray for the precise selection and into the points of
 * one process-wide CursorPick. PrepareCursorPick limits the ray's length by the cursor point that
 * an earlier RefreshViewsCursorPick left behind, so the limit trails the current mouse position.
 * Both hold the camera lock while they use the view and the pick, and keep the earlier values when
 * the view has no usable frame.
 */
#include "Vell/cameras/camViewsPick.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <mutex>

#include "Kesh/input/inCursor.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/session/sesViewsLayout.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/cameras/camCursorPick.h"
#include "Vell/cameras/camGamepadCursor.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/cameras/camViewCamera.h"

namespace Vell {

namespace {

CursorPick s_Pick;

Tamb::Point Client()
{
    const Tamb::Point s = Tamb::GetClientSize();
    // Keeps both divisors positive: a 0 x 600 window counts as 1024 x 768, an 800 x 0 one as 800 x
    // 1.
    return s.x <= 0 ? Tamb::Point(1024, 768) : Tamb::Point(s.x, std::max(s.y, 1));
}

} // namespace

CursorPick& GetViewsCursorPick()
{
    return s_Pick;
}

void PrepareCursorPick(Kesh::ViewsLayout& views)
{
    {
        std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
        const int i = views.GetCurrentView();
        FrameController* c = i < views.GetViewCount() ? views.GetActiveController(i) : nullptr;
        const Camera* pCamera = c ? views.GetCamera(i) : nullptr;
        if (pCamera && c->m_pFrame && c->m_pFrame->HasPosition())
        {
            const Transform& f = *c->m_pFrame;
            const Tamb::Point m = Tamb::GetMousePos(), s = Client();
            // Maps the window to -1..1: at width 1000, pixel 750 gives (750 - 500) * 2 / 1000 =
            // 0.5.
            const float nx = float(int64_t(m.x) - s.x / 2) * 2.0f / float(s.x);
            const float ny = float(int64_t(m.y) - s.y / 2) * 2.0f / float(s.y);
            const float tx = std::tan(pCamera->m_fFovX * 0.5f) * nx, ty = std::tan(pCamera->m_fFovY * 0.5f) * ny;
            // Row 2 is the viewing direction; ty is subtracted because pixel y grows downwards.
            // With a 90 degree horizontal field, nx = 0.5 adds half of row 0.
            Vec3 d{f.m_aRot[2][0] + f.m_aRot[0][0] * tx - f.m_aRot[1][0] * ty,
                   f.m_aRot[2][1] + f.m_aRot[0][1] * tx - f.m_aRot[1][1] * ty,
                   f.m_aRot[2][2] + f.m_aRot[0][2] * tx - f.m_aRot[1][2] * ty};
            Vec3Normalize(&d, d);
            // Stays unlimited when terrain drawing is off or the stored point is incomplete.
            float fMax = FLT_MAX;
            const Tamb::Point& p = s_Pick.cursorPoint;
            if (Kesh::Vars::vell_RenderTerrain.m_nValue && p.x != INT32_MIN && p.y != INT32_MIN && p.z != INT32_MIN &&
                p.Is3D())
            {
                // Points count hundredths of a world unit: 1250 becomes 12.5.
                const float dx = float(p.x) * 0.01f - f.m_vPos.x, dy = float(p.y) * 0.01f - f.m_vPos.y,
                            dz = float(p.z) * 0.01f - f.m_vPos.z;
                fMax = std::sqrt(dx * dx + dy * dy + dz * dz);
            }
            SetCursorPickRay(f.m_vPos, d, fMax);
            SetCursorPickPixel(nx, ny);
        }
    }
    PrepareCursorPickFilter();
}

void RefreshViewsCursorPick(Kesh::ViewsLayout& views)
{
    std::lock_guard<std::recursive_mutex> lock(Kesh::g_CameraLock);
    const int i = views.GetCurrentView();
    if (i >= views.GetViewCount() || !views.GetActiveController(i))
        return;
    const Camera* pCamera = views.GetCamera(i);
    if (!pCamera || !pCamera->m_frame.HasPosition())
        return;
    // Map and size are set first because UpdateCursorPick receives them inside s_Pick.
    s_Pick.pMap = Kesh::GetCurrentMap();
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    s_Pick.mapSize = t ? Tamb::Point(t->GetMapWidth(), t->GetMapHeight(), 0) : Tamb::Point(0, 0, 0);
    const Tamb::Point m = Tamb::GetMousePos(), s = Client();
    int32_t w = 0, h = 0;
    GetCurrentRenderTargetSize(w, h);
    UpdateCursorPick(s_Pick, *pCamera, m.x, m.y, s.x, s.y, w, h);
    // The gamepad's point is the ground under the target's centre: the UI's gamepad positions
    // track the same point that GetTerrainGamepadCursor reads.
    UIL::SetGamepadTerrainCursor(s_Pick.centrePoint);
}

} // namespace Vell
