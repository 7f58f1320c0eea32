/*
 * Keeps two view records, each with its own frame, camera and four controllers, and lets one
 * controller at a time steer a view's frame. ActivateCamera turns a kind into a controller and
 * hands it to SetController, which attaches it to the frame; UpdateCameras then runs it and copies
 * the frame into the camera. g_CameraLock covers the switch and the update, so that the game
 * thread can change controllers between frames. Persist stores both records and restores the
 * active controller through the same switch. Object code reaches the views through an adapter
 * registered during static initialisation.
 */
#include "session/sesViewsLayout.h"

#include <algorithm>
#include <cmath>
#include <climits>

#include "Tamb/fs/fsPersist.h"
#include "objects/objListener.h"
#include "objects/objWorld.h"
#include "script/luaThreads.h"
#include "vars/varCatalogue.h"

namespace Kesh {

std::recursive_mutex g_CameraLock;

namespace {

// Every pointer has to be filled with an object from new: the view deletes all five, and Persist,
// ReleaseCameras and UpdateCameras use them without a null check. A replacement factory must keep
// to this too.
void PlainCameras(TViewCameras& out)
{
    out.m_pCamera = new Vell::Camera;
    out.m_pRtsCam = new Vell::RtsCam;
    out.m_pMaxCam = new Vell::MaxCam;
    out.m_pThirdPersonCam = new Vell::ThirdPersonCam;
    out.m_pFlyingCam = new Vell::FlyingCam;
}

// Read once for each View constructed, so a new factory has no effect on layouts that already
// exist.
ViewCameraFactory s_pfnCameraFactory = &PlainCameras;

// View j's listening point from the kind of the current view's active camera; false when the
// view's camera has no position yet.
bool ComputeViewListeningPoint(ViewsLayout& views, int j, float (&P)[3], float (&F)[3])
{
    const Vell::Camera* pCamera = views.GetCamera(j);
    // NaN in x marks a camera that has not been placed. P and F are still unwritten on this
    // return.
    if (!pCamera || std::isnan(pCamera->m_frame.m_vPos.x))
        return false;
    const Vec3& c = pCamera->m_frame.m_vPos;
    const Vec3 fwd = pCamera->FrameRow(2);
    F[0] = fwd.x, F[1] = fwd.y, F[2] = fwd.z;
    const float fAhead = Vars::listener_DistanceFromCamera.m_fValue;
    const int nKind = views.GetCameraKind(-1);
    if (nKind == ckRts)
    {
        const float fLen = std::sqrt(fwd.x * fwd.x + fwd.y * fwd.y + fwd.z * fwd.z);
        // Scales the forward row to fAhead whatever its length; a zero row gives k = 0 and leaves
        // the point at the camera.
        const float k = fLen > 0.0f ? fAhead / fLen : 0.0f;
        P[0] = c.x + fwd.x * k, P[1] = c.y + fwd.y * k, P[2] = c.z + fwd.z * k;
        float L[3] = {0.0f, 0.0f, 0.0f};
        if (Vell::RtsCam* pRts = views.GetRtsCam(-1))
            pRts->GetLookAt(L);
        const float w = Vars::listener_RTSLookAtContribution.m_fValue;
        // With w = 0 the point stays ahead of the camera, with w = 1 it is the look-at point; w =
        // 0.25 between 100 and 200 gives 125.
        for (int i = 0; i < 3; ++i)
            P[i] = (1.0f - w) * P[i] + w * L[i];
        return true;
    }
    if (nKind == ckThirdPerson)
    {
        if (Vell::ThirdPersonCam* p3 = views.GetThirdPersonCam(j))
        {
            Tamb::Point follow = p3->GetFollowPos();
            if (follow.x == INT32_MIN)
                follow = Tamb::Point(0, 0, 0); // follows nothing
            float Fo[3];
            ToListenerUnits(follow, Fo);
            // Added after the conversion, so the offset is in listener units.
            Fo[2] += Vars::listener_Camera3pVerticalOffset.m_fValue;
            const Tamb::Point eye = p3->m_Eye.At(GetGameTime());
            float E[3];
            ToListenerUnits(eye, E);
            const float w = Vars::listener_Camera3pLookAtContribution.m_fValue;
            for (int i = 0; i < 3; ++i)
                P[i] = (1.0f - w) * E[i] + w * Fo[i];
            return true;
        }
    }
    // The view's horizontal direction, from its right axis: a quarter turn of it points ahead.
    const Vec3 r = pCamera->FrameRow(0);
    float D[2] = {r.y, -r.x};
    const float fLen = std::sqrt(D[0] * D[0] + D[1] * D[1]);
    // A right axis that points straight up or down has no horizontal part; D is then zero and the
    // point falls on the camera.
    if (fLen > 0.0f)
        D[0] /= fLen, D[1] /= fLen;
    else
        D[0] = D[1] = 0.0f;
    // Only x and y move ahead, so tilting the camera does not raise or lower the point.
    P[0] = c.x + D[0] * fAhead, P[1] = c.y + D[1] * fAhead, P[2] = c.z;
    return true;
}

// The views as objects see them (objects/objWorld.h).
class CObjectViews final : public IObjectViews
{
public:
    int GetViewCount(ViewsLayout& views) override { return views.GetViewCount(); }
    int GetCurrentView(ViewsLayout& views) override { return views.GetCurrentView(); }
    const Transform* GetCameraFrame(ViewsLayout& views, int i) override
    {
        // GetView does not check its index, so 2 and above must stop here. A negative index passes
        // and means the current view.
        if (i >= ViewsLayout::nViewRecords)
            return nullptr;
        const Vell::Camera* pCamera = views.GetCamera(i);
        return pCamera ? &pCamera->m_frame : nullptr;
    }
    bool GetActiveControllerForward(ViewsLayout& views, float (&afRow)[3]) override
    {
        // Held from the check to the last read, because SetController clears m_pFrame under the
        // same lock.
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        Vell::FrameController* c = views.GetActiveController(-1);
        if (!c || !c->m_pFrame)
            return false;
        const float* f = c->m_pFrame->m_aRot[2];
        afRow[0] = f[0], afRow[1] = f[1], afRow[2] = f[2];
        return true;
    }
    bool ComputeListeningPoint(ViewsLayout& views, int j, float (&P)[3], float (&F)[3]) override
    {
        return ComputeViewListeningPoint(views, j, P, F);
    }
    void GetReverbValues(ViewsLayout& views, int32_t nTime, float* pOut) override
    {
        SceneParams* pParams = views.GetSceneParams(-1);
        // Held for the whole record, so that a writer using this lock cannot change parameters
        // between two of the values.
        std::lock_guard<Tamb::CriticalSection> paramsLock(pParams->GetLock());
        pParams->GetReverbValues(nTime, pOut);
    }
};

// Must stay above the flag below: initialisation runs from top to bottom within a source file, and
// the registration hands out this object.
CObjectViews s_ObjectViews;
// Registered with the views' own code: a program that makes views has them.
const bool s_bObjectViewsSet = (SetObjectViews(&s_ObjectViews), true);

} // namespace

// Null brings back the plain cameras, so the View constructor can call the pointer without a
// check.
void SetViewCameraFactory(ViewCameraFactory pfn)
{
    s_pfnCameraFactory = pfn ? pfn : &PlainCameras;
}

View::View()
{
    TViewCameras cams;
    s_pfnCameraFactory(cams);
    m_pCamera = cams.m_pCamera;
    m_pRtsCam = cams.m_pRtsCam;
    m_pMaxCam = cams.m_pMaxCam;
    m_pThirdPersonCam = cams.m_pThirdPersonCam;
    m_pFlyingCam = cams.m_pFlyingCam;
}

// m_pActiveController is not deleted, since it only refers to a controller and would normally be
// one of these four.
View::~View()
{
    delete m_pFlyingCam;
    delete m_pThirdPersonCam;
    delete m_pMaxCam;
    delete m_pRtsCam;
    delete m_pCamera;
}

// Both records exist from the start, but the view count is 0 until SetViewCount or a reading
// Persist sets it; until then UpdateCameras does nothing.
ViewsLayout::ViewsLayout() : m_pViews(new View[nViewRecords])
{
}

ViewsLayout::~ViewsLayout()
{
    FreeViews();
}

// The null pointer left behind makes a second call, such as the destructor's after an explicit
// one, do nothing. GetView must not be used afterwards.
void ViewsLayout::FreeViews()
{
    if (!m_pViews)
        return;
    // delete[] destroys the elements last first.
    delete[] m_pViews;
    m_pViews = nullptr;
}

void ViewsLayout::Detach(View& view)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    if (Vell::FrameController* pOld = view.m_pActiveController)
    {
        // Deactivate comes before the frame pointer is cleared, so the controller still has its
        // frame while it shuts down.
        if (pOld->m_pFrame)
            pOld->Deactivate();
        pOld->m_pFrame = nullptr;
    }
    view.m_pActiveController = nullptr;
}

void ViewsLayout::SetViewCount(int n)
{
    n = std::clamp(n, 1, nViewRecords);
    // Starts at 1 even when the count is still 0, so view 0 is never copied onto itself. Going
    // from 1 to 2 copies into view 1; going from 2 to 1 detaches view 1 in the loop below.
    for (int i = std::max(m_nViewCount, 1); i < n; ++i)
        m_pViews[i].m_SceneParams.CopyFrom(m_pViews[0].m_SceneParams);
    for (int i = n; i < m_nViewCount; ++i)
        Detach(m_pViews[i]);
    m_nViewCount = n;
    m_uWord = 0;
}

int ViewsLayout::SetCurrentView(int i)
{
    // The outer max handles a count of 0, where min gives -1 and the index becomes 0. With two
    // views, 5 becomes 1.
    m_nCurrentView = std::max(0, std::min(i, m_nViewCount - 1));
    return m_nViewCount - 1;
}

// An unknown kind leaves the active controller in place, which Persist relies on when it reads
// one.
void ViewsLayout::ActivateCamera(int nKind, int i)
{
    View* v = GetView(i);
    switch (nKind)
    {
    case ckNone: SetController(nullptr, i); break;
    case ckFlying: SetController(v->m_pFlyingCam, i); break;
    case ckMax: SetController(v->m_pMaxCam, i); break;
    case ckRts: SetController(v->m_pRtsCam, i); break;
    case ckThirdPerson: SetController(v->m_pThirdPersonCam, i); break;
    default: break;
    }
}

// Passing the controller that is already active deactivates it and activates it again.
void ViewsLayout::SetController(Vell::FrameController* pController, int i)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    View& view = *GetView(i);
    if (Vell::FrameController* pOld = view.m_pActiveController)
    {
        if (pOld->m_pFrame)
            pOld->Deactivate();
        pOld->m_pFrame = nullptr;
    }
    // Has to be asked before the assignment below, while the view still points at the old
    // controller. With no old controller the answer is false, so a lock does not survive a switch
    // through null.
    const bool bLocked = IsCameraLocked(i);
    view.m_pActiveController = pController;
    if (!pController)
        return;
    if (bLocked)
        pController->Lock();
    else
        pController->Unlock();
    // The frame is attached first, so that Activate can already work on it.
    pController->m_pFrame = &view.m_Frame;
    pController->Activate();
}

// Finds the kind by comparing pointers. A controller that is not one of the view's own four gives
// ckNone, the same as no controller at all.
int ViewsLayout::GetCameraKind(int i)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    const View& v = *GetView(i);
    const Vell::FrameController* p = v.m_pActiveController;
    if (!p)
        return ckNone;
    if (p == v.m_pFlyingCam)
        return ckFlying;
    if (p == v.m_pMaxCam)
        return ckMax;
    if (p == v.m_pRtsCam)
        return ckRts;
    if (p == v.m_pThirdPersonCam)
        return ckThirdPerson;
    return ckNone;
}

bool ViewsLayout::IsCameraKind(int nKind)
{
    // ckNone is outside the range, so asking for it gives false even when the current view has no
    // controller.
    return nKind >= ckFlying && nKind <= ckThirdPerson && GetCameraKind(-1) == nKind;
}

bool ViewsLayout::IsCameraLocked(int i)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    Vell::FrameController* p = GetView(i)->m_pActiveController;
    return p && p->IsLocked();
}

// The lock belongs to the controller, so with none active this does nothing and cannot prepare a
// lock for a later one.
void ViewsLayout::LockCamera(int i)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    if (Vell::FrameController* p = GetView(i)->m_pActiveController)
        p->Lock();
}

void ViewsLayout::UnlockCamera(int i)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    if (Vell::FrameController* p = GetView(i)->m_pActiveController)
        p->Unlock();
}

void ViewsLayout::UpdateCameras(float fDt)
{
    for (int i = 0; i < m_nViewCount; ++i)
    {
        View& v = m_pViews[i];
        // Call only with g_CameraLock held. The matrices come last, once the new frame and field
        // of view are in place.
        auto CopyFrame = [&v, fDt] {
            Vell::Camera* pCamera = v.m_pCamera;
            pCamera->m_frame = v.m_Frame;
            pCamera->AdvanceFovBlend(fDt);
            pCamera->UpdateMatrices();
        };
        Vell::FrameController* pPending = nullptr;
        {
            // The game thread may switch controllers, place frames and start field-of-view
            // transitions meanwhile, all under the same lock.
            std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
            if (v.m_pActiveController)
            {
                v.m_pActiveController->Update(fDt);
                if (v.m_pActiveController->TakeUnlockedStep())
                    pPending = v.m_pActiveController;
            }
            if (!pPending)
            {
                // Without an unlocked step the whole update of the view happens under one hold of
                // the lock.
                CopyFrame();
                continue;
            }
        }
        // The game thread takes this lock under the game lock, which the step may wait for.
        pPending->RunUnlockedStep();
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
        // The lock was free during the step, so the controller may have been switched or detached
        // meanwhile. Its finish is then skipped, but the frame is still copied.
        if (v.m_pActiveController == pPending && pPending->m_pFrame)
            pPending->FinishUpdate();
        CopyFrame();
    }
}

void ViewsLayout::UpdateAspect(int i)
{
    View* v = GetView(i);
    v->m_pCamera->SetAspectFromViewport(v->m_Viewport);
}

// Only stores the box; the camera keeps its aspect until UpdateAspect is called.
void ViewsLayout::SetViewport(const Tamb::Box& box, int i)
{
    GetView(i)->m_Viewport = box;
}

void ViewsLayout::ReleaseCameras()
{
    if (!m_pViews)
        return;
    // Covers both records, not just the views in use. Detaching comes first, so Deactivate runs
    // before the pending work is dropped.
    for (int i = 0; i < nViewRecords; ++i)
    {
        View& v = m_pViews[i];
        SetController(nullptr, i);
        v.m_pFlyingCam->ClearPending();
        v.m_pMaxCam->ClearPending();
        v.m_pRtsCam->ClearPending();
        v.m_pThirdPersonCam->ClearPending();
    }
}

Tamb::ErrorText ViewsLayout::Persist(Tamb::IPersistStream* pStream)
{
    const bool bReading = !pStream->IsWriting();
    // Read into a local, so a failed read leaves the view count as it was.
    int32_t nCount = m_nViewCount;
    if (Tamb::ErrorText err = pStream->PersistInt32(&nCount))
        return err;
    if (bReading)
    {
        // Only two view records exist.
        m_nViewCount = std::clamp(nCount, 1, nViewRecords);
        m_nCurrentView = std::min(m_nCurrentView, m_nViewCount - 1);
    }
    int32_t nViews = nViewRecords;
    if (Tamb::ErrorText err = pStream->PersistInt32(&nViews))
        return err;
    // A stream with fewer records leaves the remaining views unchanged.
    nViews = std::min(nViews, int32_t(nViewRecords));
    for (int i = 0; i < nViews; ++i)
    {
        View& v = m_pViews[i];
        // A read that stops inside a controller's record leaves the view's active controller
        // on its frame: reading a record detaches its controller.
        auto Failed = [&](Tamb::ErrorText err) {
            if (bReading && v.m_pActiveController)
                v.m_pActiveController->m_pFrame = &v.m_Frame;
            return err;
        };
        if (Tamb::ErrorText err = v.m_Frame.Persist(pStream))
            return Failed(err);
        if (Tamb::ErrorText err = v.m_pFlyingCam->Persist(pStream))
            return Failed(err);
        // The qualified name bypasses virtual dispatch, so the stream holds just the base class
        // record for this controller.
        if (Tamb::ErrorText err = v.m_pMaxCam->FrameController::Persist(pStream))
            return Failed(err);
        if (Tamb::ErrorText err = v.m_pRtsCam->Persist(pStream))
            return Failed(err);
        if (Tamb::ErrorText err = v.m_pThirdPersonCam->Persist(pStream))
            return Failed(err);
        // The kind comes after the four controller records, so on reading a controller is
        // activated only once its own state has been loaded.
        int32_t nKind = bReading ? 0 : GetCameraKind(i);
        if (Tamb::ErrorText err = pStream->PersistInt32(&nKind))
            return Failed(err);
        if (bReading)
        {
            // The strategy camera places the view anew.
            if (nKind == ckRts)
                v.m_Frame.ClearPosition();
            ActivateCamera(nKind, i);
            // An unknown kind keeps the controller, which its record's read detached.
            if (v.m_pActiveController && !v.m_pActiveController->m_pFrame)
                v.m_pActiveController->m_pFrame = &v.m_Frame;
        }
    }
    return nullptr;
}

} // namespace Kesh
