#include "session/sesViewsLayout.h"

#include <algorithm>

#include "Tamb/fs/fsPersist.h"

namespace Kesh {

std::recursive_mutex g_CameraLock;

namespace {

void PlainCameras(TViewCameras& out)
{
    out.m_pCamera = new Vell::Camera;
    out.m_pRtsCam = new Vell::RtsCam;
    out.m_pMaxCam = new Vell::MaxCam;
    out.m_pThirdPersonCam = new Vell::ThirdPersonCam;
    out.m_pFlyingCam = new Vell::FlyingCam;
}

ViewCameraFactory s_pfnCameraFactory = &PlainCameras;

} // namespace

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

View::~View()
{
    delete m_pFlyingCam;
    delete m_pThirdPersonCam;
    delete m_pMaxCam;
    delete m_pRtsCam;
    delete m_pCamera;
}

ViewsLayout::ViewsLayout() : m_pViews(new View[nViewRecords])
{
}

ViewsLayout::~ViewsLayout()
{
    FreeViews();
}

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
        if (pOld->m_pFrame)
            pOld->Deactivate();
        pOld->m_pFrame = nullptr;
    }
    view.m_pActiveController = nullptr;
}

void ViewsLayout::SetViewCount(int n)
{
    n = std::clamp(n, 1, nViewRecords);
    for (int i = std::max(m_nViewCount, 1); i < n; ++i)
        m_pViews[i].m_SceneParams.CopyFrom(m_pViews[0].m_SceneParams);
    for (int i = n; i < m_nViewCount; ++i)
        Detach(m_pViews[i]);
    m_nViewCount = n;
    m_uWord = 0;
}

int ViewsLayout::SetCurrentView(int i)
{
    m_nCurrentView = std::max(0, std::min(i, m_nViewCount - 1));
    return m_nViewCount - 1;
}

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
    const bool bLocked = IsCameraLocked(i);
    view.m_pActiveController = pController;
    if (!pController)
        return;
    if (bLocked)
        pController->Lock();
    else
        pController->Unlock();
    pController->m_pFrame = &view.m_Frame;
    pController->Activate();
}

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
    return nKind >= ckFlying && nKind <= ckThirdPerson && GetCameraKind(-1) == nKind;
}

bool ViewsLayout::IsCameraLocked(int i)
{
    std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
    Vell::FrameController* p = GetView(i)->m_pActiveController;
    return p && p->IsLocked();
}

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
                CopyFrame();
                continue;
            }
        }
        // The game thread takes this lock under the game lock, which the step may wait for.
        pPending->RunUnlockedStep();
        std::lock_guard<std::recursive_mutex> lock(g_CameraLock);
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

void ViewsLayout::SetViewport(const Tamb::Box& box, int i)
{
    GetView(i)->m_Viewport = box;
}

void ViewsLayout::ReleaseCameras()
{
    if (!m_pViews)
        return;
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
        if (Tamb::ErrorText err = v.m_pMaxCam->FrameController::Persist(pStream))
            return Failed(err);
        if (Tamb::ErrorText err = v.m_pRtsCam->Persist(pStream))
            return Failed(err);
        if (Tamb::ErrorText err = v.m_pThirdPersonCam->Persist(pStream))
            return Failed(err);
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
