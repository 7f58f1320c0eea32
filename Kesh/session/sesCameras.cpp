#include "session/sesCameras.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFixed.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "session/sesEasing.h"
#include "vars/varCatalogue.h"

namespace Vell {

namespace {

constexpr double fArcMinute = 0.0002908882086657216; // 2 pi / 21600
constexpr double fDegree = 0.017453292519943295;

// The vertical limits in radians, from the settings' values when first asked (after start) and
// again whenever one of them changes; the frame build reads them.
struct FovLimits
{
    FovLimits() { Read(); }
    void Read()
    {
        fLow.store(float(double(Kesh::Vars::vell_FovAngleAutoMinY.m_nValue) * fDegree), std::memory_order_relaxed);
        fHigh.store(float(double(Kesh::Vars::vell_FovAngleAutoMaxY.m_nValue) * fDegree), std::memory_order_relaxed);
    }
    std::atomic<float> fLow, fHigh;
};

FovLimits& Limits()
{
    static FovLimits s;
    return s;
}

// Horizontal angle from a vertical one at an aspect, and back.
float HorizontalFov(double fVertical, double fAspect)
{
    return float(2.0 * std::atan(std::tan(fVertical * 0.5) * fAspect));
}
float VerticalFov(double fHorizontal, double fAspect)
{
    return float(2.0 * std::atan(std::tan(fHorizontal * 0.5) / fAspect));
}

// (x, y, z, w) of a row vector times A times B: two vector products cost less than the
// product of the matrices.
Vec4 Project(const Vec3& q, const Matrix4x4& A, const Matrix4x4& B)
{
    Vec4 v, r;
    Vec3Transform(&v, q, A);
    Vec4Transform(&r, v, B);
    return r;
}

// The pixel of a projected point in a target and whether it lies beyond the near plane.
bool ToPixel(Vec4 c, int32_t nWidth, int32_t nHeight, float n, float f, int32_t out[2])
{
    if (c.w != 1.0f)
        c = Vec4{c.x / c.w, c.y / c.w, c.z / c.w, 1.0f};
    out[0] = Tamb::TruncToInt32(float(nWidth) * (c.x + 1.0f) * 0.5f);
    out[1] = Tamb::TruncToInt32(float(nHeight) * (1.0f - c.y) * 0.5f);
    return (f - n) * c.z + n > n;
}

Vec3 GameToWorld(const Tamb::Point& p, float fScale)
{
    return Vec3{float(p.x) * fScale, float(p.y) * fScale, float(p.z) * fScale};
}

// Eye and look-at as world points for the look-at frames; an unset height counts as 0.
Vec3 LookAtPoint(const Tamb::Point& p, double fScale)
{
    return Vec3{float(p.x * fScale), float(p.y * fScale), p.Is3D() ? float(p.z * fScale) : 0.0f};
}

void SetRows(Transform& t, const Vec3& r, const Vec3& u, const Vec3& f, const Vec3& pos)
{
    const Vec3 aRows[3] = {r, u, f};
    for (int i = 0; i < 3; ++i)
    {
        t.m_aRot[i][0] = aRows[i].x;
        t.m_aRot[i][1] = aRows[i].y;
        t.m_aRot[i][2] = aRows[i].z;
    }
    t.m_vPos = pos;
    t.m_fScale = 1.0f;
}

bool IsZero(const Vec3& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

} // namespace

float ArcMinutesToRadians(double fArcMinutes)
{
    return float(fArcMinutes * fArcMinute);
}

int32_t ToGameUnits(float f)
{
    return Tamb::TruncToInt32(f * 100.0f + 0.1f);
}

// ---- the camera ----------------------------------------------------------------------------

Camera::Camera()
    : m_fFovX(std::bit_cast<float>(0x3fc90fdbu)), m_fFovY(std::bit_cast<float>(0x3fa4bc6au)),
      m_fFovXTarget(std::bit_cast<float>(0x3fc90fdbu))
{
    Camera::UpdateMatrices();
}

void Camera::GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const
{
    nWidth = nHeight = 0;
}

bool Camera::GetMapProjection(Vec3&, int32_t&, int32_t&) const
{
    return false;
}

void Camera::UpdateFov()
{
    float fTarget = m_fFovXTarget;
    if (m_fAutoAspectMin != 0.0f)
    {
        const float a = m_fAspect;
        if (a <= m_fAutoAspectMin)
            fTarget = m_fAutoFovXMin;
        else if (a <= m_fAutoAspectMax)
            fTarget = m_fAutoFovXMin + (m_fAutoFovXMax - m_fAutoFovXMin) * (a - m_fAutoAspectMin) /
                                           (m_fAutoAspectMax - m_fAutoAspectMin);
        else
            // Wider than the high end: its vertical angle is kept.
            fTarget = HorizontalFov(VerticalFov(m_fAutoFovXMax, m_fAutoAspectMax), a);
    }
    float h = fTarget;
    if (m_fFovBlendElapsed >= m_fFovBlendTime)
        m_fFovBlendTime = 0.0f;
    else
    {
        // The curve starts again from the current angle over the time that is left.
        const Vec3 v = GetFovEasing()(m_fFovBlendElapsed, Vec3{m_fFovX, 0.0f, 0.0f},
                                      Vec3{fTarget - m_fFovX, 0.0f, 0.0f}, m_fFovBlendTime);
        h = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        m_fFovBlendTime -= m_fFovBlendElapsed;
    }
    m_fFovBlendElapsed = 0.0f;
    m_fFovX = m_fFovXUnlimited = h;
    m_fFovY = m_fFovYUnlimited = VerticalFov(h, m_fAspect);
    if (Kesh::Vars::vell_FovAngleAutoLimits.m_nValue != 0)
    {
        const float fLow = Limits().fLow.load(std::memory_order_relaxed);
        const float fHigh = Limits().fHigh.load(std::memory_order_relaxed);
        const float y = m_fFovY < fLow ? fLow : std::min(m_fFovY, fHigh);
        if (y != m_fFovY)
        {
            m_fFovY = y;
            m_fFovX = HorizontalFov(y, m_fAspect);
        }
    }
}

void Camera::UpdateMatrices()
{
    m_frame.GetInverseMatrix(&m_mView, false);
    const float(*R)[3] = m_frame.m_aRot;
    m_mViewRot = Matrix4x4{{{R[0][0], R[1][0], R[2][0], 0.0f},
                            {R[0][1], R[1][1], R[2][1], 0.0f},
                            {R[0][2], R[1][2], R[2][2], 0.0f},
                            {0.0f, 0.0f, 0.0f, 1.0f}}};
    const float n = m_fNearZ, f = m_fFarZ;
    Matrix4x4 P{};
    const int32_t nMode = Kesh::Vars::vell_Ortho.m_nValue;
    if (nMode == 0)
    {
        const float s = 1.0f / std::tan(m_fFovY * 0.5f);
        P.m[0][0] = s / m_fAspect;
        P.m[1][1] = s;
        P.m[2][2] = f / (f - n);
        P.m[2][3] = 1.0f;
        P.m[3][2] = -n * f / (f - n);
    }
    else if (nMode == 1)
    {
        const float fHeight = float(Kesh::Vars::vell_OrthoX.m_nValue) * 0.01f;
        const float w = fHeight * m_fAspect;
        const float h = fHeight * 1000.0f / float(Kesh::Vars::vell_OrthoYScale.m_nValue);
        P.m[0][0] = 2.0f / w;
        P.m[1][1] = 2.0f / h;
        P.m[2][2] = 1.0f / (f - n);
        P.m[3][2] = -n / (f - n);
        P.m[3][3] = 1.0f;
    }
    else
    {
        // The whole map from above, sheared along the frame's projection direction; without a
        // frame the projections stay as they were.
        Vec3 d;
        int32_t W = 0, H = 0;
        if (!GetMapProjection(d, W, H))
            return;
        const float fW = float(std::max(W, 0)), fH = float(std::max(H, 0));
        const float T = float(Kesh::Vars::vell_OrthoTop.m_nValue);
        const float B = float(Kesh::Vars::vell_OrthoBottom.m_nValue);
        P.m[0][0] = 200.0f / fW;
        P.m[1][1] = -200.0f / fH;
        P.m[2][0] = d.x * P.m[0][0] * (-1.0f / d.z);
        P.m[2][1] = d.y * P.m[1][1] * (-1.0f / d.z);
        P.m[2][2] = 100.0f / (B - T);
        P.m[3][0] = -1.0f;
        P.m[3][1] = 1.0f;
        P.m[3][2] = -T * 0.01f * P.m[2][2];
        P.m[3][3] = 1.0f;
        MatrixIdentity(&m_mView);
    }
    Matrix4x4 O;
    MatrixIdentity(&O);
    O.m[3][0] = m_fProjOffsetX;
    O.m[3][1] = m_fProjOffsetY;
    MatrixMultiply(&m_mProj, P, O);
    m_mProj2 = m_mProj;
}

void Camera::SetAspectFromViewport(const Tamb::Box& viewport)
{
    const int64_t w = int64_t(viewport.max.x) - viewport.min.x;
    const int64_t h = int64_t(viewport.max.y) - viewport.min.y;
    if (w >= 1 && h >= 1)
        m_fAspect = float(w) / float(h);
    else
    {
        int32_t nWidth = 0, nHeight = 0;
        GetRenderTargetSize(nWidth, nHeight);
        if (nWidth > 0 && nHeight > 0)
            m_fAspect = float(nWidth) / float(nHeight);
    }
    UpdateFov();
}

void Camera::SetFovXRadians(float fRadians, float fSeconds)
{
    m_fFovXTarget = fRadians;
    m_fFovBlendTime = fSeconds;
    m_fFovBlendElapsed = 0.0f;
    m_fAutoAspectMin = m_fAutoAspectMax = 0.0f;
    if (fSeconds <= 0.0f)
    {
        UpdateFov();
        UpdateMatrices();
    }
}

void Camera::SetFovX(int32_t nArcMinutes, float fSeconds)
{
    SetFovXRadians(ArcMinutesToRadians(nArcMinutes), fSeconds);
}

void Camera::SetFovY(int32_t nArcMinutes, float fSeconds)
{
    SetFovXRadians(HorizontalFov(ArcMinutesToRadians(nArcMinutes), m_fAspect), fSeconds);
}

void Camera::SetAutoFov(float fSeconds, float fFovAtMin, float fAspectMin, float fFovAtMax, float fAspectMax)
{
    m_fFovBlendTime = fSeconds;
    m_fFovBlendElapsed = 0.0f;
    m_fFovXTarget = m_fAutoFovXMin = fFovAtMin;
    m_fAutoAspectMin = fAspectMin;
    m_fAutoFovXMax = fFovAtMax;
    m_fAutoAspectMax = fAspectMax;
    if (fSeconds <= 0.0f)
    {
        UpdateFov();
        UpdateMatrices();
    }
}

void Camera::AdvanceFovBlend(float fDt)
{
    if (m_fFovBlendTime > 0.0f)
        m_fFovBlendElapsed += fDt;
}

bool Camera::GameToScreen(const Tamb::Point& p, int32_t out[2]) const
{
    Vec3 q = GameToWorld(p, 0.01f);
    const Vec3 F = FrameRow(2);
    const Vec3& c = m_frame.m_vPos;
    const float g = Vec3Dot(Vec3Sub(q, c), F);
    if (g < 0.0001f)
    {
        // Behind the camera: the mirror image in front of it.
        q = Vec3{q.x - 2.0f * g * F.x, q.y - 2.0f * g * F.y, q.z - 2.0f * g * F.z};
    }
    int32_t nWidth = 0, nHeight = 0;
    GetRenderTargetSize(nWidth, nHeight);
    const bool bBeyondNear = ToPixel(Project(q, m_mView, m_mProj), nWidth, nHeight, m_fNearZ, m_fFarZ, out);
    return g >= 0.0001f && bBeyondNear;
}

bool Camera::ScreenToGame(const int32_t pixel[2], float out[3]) const
{
    int32_t nWidth = 0, nHeight = 0;
    GetRenderTargetSize(nWidth, nHeight);
    const float n = m_fNearZ, f = m_fFarZ;
    const Vec3 ndc{float(pixel[0]) * 2.0f / float(nWidth) - 1.0f, 1.0f - float(pixel[1]) * 2.0f / float(nHeight),
                   -n / (f - n)};
    Matrix4x4 M, inverse;
    MatrixMultiply(&M, m_mView, m_mProj);
    Vec3 r = m_frame.m_vPos;
    // A degenerate camera (a frame of scale 0, no field of view) has no line of sight: the eye.
    if (MatrixInverse(&inverse, nullptr, M))
        Vec3TransformCoord(&r, ndc, inverse);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
    return true;
}

bool Camera::ScreenToGamePoint(const int32_t pixel[2], Tamb::Point& out) const
{
    float w[3];
    const bool bResult = ScreenToGame(pixel, w);
    out = Tamb::Point(ToGameUnits(w[0]), ToGameUnits(w[1]), ToGameUnits(w[2]));
    return bResult;
}

bool Camera::GameToCamera(const Tamb::Point& p, const Tamb::Point& eye, int32_t out[2]) const
{
    Vec3 F;
    Vec3Normalize(&F, FrameRow(2));
    const Vec3 q = GameToWorld(p, 0.01f), e = GameToWorld(eye, 0.01f);
    if (!(Vec3Dot(Vec3Sub(q, e), F) >= 0.0001f))
        return false;
    Vec3 R;
    Vec3Normalize(&R, Vec3{-F.y, F.x, 0.0f});
    const Vec3 U = Vec3Cross(F, R);
    const Matrix4x4 V{{{R.x, U.x, F.x, 0.0f},
                       {R.y, U.y, F.y, 0.0f},
                       {R.z, U.z, F.z, 0.0f},
                       {-Vec3Dot(e, R), -Vec3Dot(e, U), -Vec3Dot(e, F), 1.0f}}};
    int32_t nWidth = 0, nHeight = 0;
    GetRenderTargetSize(nWidth, nHeight);
    return ToPixel(Project(q, V, m_mProj), nWidth, nHeight, m_fNearZ, m_fFarZ, out);
}

void OnFovAngleAutoLimitChanged(Kesh::LuaVar*)
{
    Limits().Read();
}

void OnEasingSettingChanged(Kesh::LuaVar* pVar)
{
    if (const EasingEntry* e = FindEasingFunction(static_cast<Kesh::LuaStr*>(pVar)->m_sValue.c_str()))
        SetFovEasing(e->pfnPosition);
}

// ---- controllers ---------------------------------------------------------------------------

void FrameController::SetFrame(Transform* pFrame)
{
    if (m_pFrame && !pFrame)
        Deactivate();
    m_pFrame = pFrame;
    if (pFrame)
        Activate();
}

Tamb::ErrorText FrameController::Persist(Tamb::IPersistStream* pStream)
{
    if (Tamb::ErrorText err = pStream->PersistBool(&m_bLocked))
        return err;
    if (!pStream->IsWriting())
        m_pFrame = nullptr;
    return nullptr;
}

void FrameController::GetPosLookAt(Tamb::Point& pos, Tamb::Point& lookAt, const Transform& frame)
{
    const Vec3& p = frame.m_vPos;
    const float* z = frame.m_aRot[2];
    pos = Tamb::Point(ToGameUnits(p.x), ToGameUnits(p.y), ToGameUnits(p.z));
    lookAt = Tamb::Point(ToGameUnits(p.x + 5.0f * z[0]), ToGameUnits(p.y + 5.0f * z[1]), ToGameUnits(p.z + 5.0f * z[2]));
}

void FrameController::PlaceFrame(const Tamb::Point& eye, const Tamb::Point& lookAt, bool bPrecise)
{
    if (!m_pFrame)
        return;
    const double fScale = bPrecise ? 0.00001 : 0.01;
    LookAtFrame f;
    BuildLookAtFrame(&f, LookAtPoint(eye, fScale), LookAtPoint(lookAt, fScale), Vec3{0.0f, 0.0f, 1.0f});
    SetRows(*m_pFrame, f.right, f.up, f.forward, f.origin);
}

void FlyingCam::SetPosLookAt(const Tamb::Point& eye, const Tamb::Point& lookAt)
{
    if (!m_pFrame)
        return;
    PlaceFrame(eye, lookAt, false);
    const float* z = m_pFrame->m_aRot[2];
    m_fYaw = std::atan2(z[0], -z[1]);
    m_fPitch = -std::atan2(z[2], std::sqrt(z[0] * z[0] + z[1] * z[1]));
}

Tamb::ErrorText FlyingCam::Persist(Tamb::IPersistStream* pStream)
{
    if (Tamb::ErrorText err = FrameController::Persist(pStream))
        return err;
    if (Tamb::ErrorText err = pStream->PersistFloat(&m_fSpeed))
        return err;
    return pStream->PersistFloat(&m_fTurnSpeed);
}

// ---- strategy camera record -------------------------------------------------------------------

namespace {

std::atomic<EasingPositionFn> s_pfnWheelZoomEasing{nullptr};

} // namespace

void OnCameraEasingChanged(Kesh::LuaVar* pVar)
{
    if (const EasingEntry* e = FindEasingFunction(static_cast<Kesh::LuaStr*>(pVar)->m_sValue.c_str()))
        if (e->pfnPosition)
            s_pfnWheelZoomEasing.store(e->pfnPosition, std::memory_order_relaxed);
}

EasingPositionFn GetWheelZoomEasing()
{
    EasingPositionFn pfn = s_pfnWheelZoomEasing.load(std::memory_order_relaxed);
    return pfn ? pfn : GetEasingPosition(easeLinear);
}

RtsCam::RtsCam() : m_pfnMovePosition(GetEasingPosition(easeLinear)), m_pfnMoveVelocity(GetEasingVelocity(easeLinear))
{
}

float RtsCam::ClampZoom(float f) const
{
    // Not std::clamp: the limits may be crossed (min above max), which it does not allow.
    if (f < m_fMinZoom)
        return m_fMinZoom;
    return f > m_fMaxZoom ? m_fMaxZoom : f;
}

void RtsCam::SetZoomLimits(float fMin, float fMax)
{
    m_fMinZoom = fMin;
    m_fMaxZoom = fMax;
    m_fTargetZoom = ClampZoom(m_fTargetZoom);
    m_fZoom = ClampZoom(m_fZoom);
}

void RtsCam::SetZoom(float f)
{
    m_fZoom = m_fTargetZoom = ClampZoom(f);
    m_fZoomEasingTime = 0.0f;
}

void RtsCam::SetZoom(float f, float fTime)
{
    m_fTargetZoom = ClampZoom(f);
    m_fZoomEasingTime = fTime;
    if (fTime == 0.0f)
        m_fZoom = m_fTargetZoom;
}

bool RtsCam::SetHeightLimits(float fMin, float fMax)
{
    if (!(fMin > 0.0f) || !std::isfinite(fMin) || !(fMax >= fMin) || !std::isfinite(fMax))
        return false;
    m_fMinHeight = fMin;
    m_fMaxHeight = fMax;
    return true;
}

bool RtsCam::IsMoving() const
{
    return m_fMoveRemaining > 0.0f || m_fZoomEasingTime > 0.0f || m_fRotationDuration > m_fRotationElapsed;
}

Tamb::ErrorText RtsCam::Persist(Tamb::IPersistStream* pStream)
{
    if (Tamb::ErrorText err = FrameController::Persist(pStream))
        return err;
    const bool bWriting = pStream->IsWriting() != 0;
    auto Floats = [pStream](std::initializer_list<float*> list) -> Tamb::ErrorText {
        for (float* f : list)
            if (Tamb::ErrorText err = pStream->PersistFloat(f))
                return err;
        return nullptr;
    };
    auto Vecs = [&Floats](std::initializer_list<Vec3*> list) -> Tamb::ErrorText {
        for (Vec3* v : list)
            if (Tamb::ErrorText err = Floats({&v->x, &v->y, &v->z}))
                return err;
        return nullptr;
    };
    if (Tamb::ErrorText err = Vecs({&m_vEye, &m_vLookAt}))
        return err;
    if (Tamb::ErrorText err = Floats({&m_fLookAtDist, &m_fHeight, &m_fMaxHeight, &m_fMinHeight, &m_fHeightInertia,
                                      &m_fPendingHeight, &m_fMoveSpeedNormal, &m_fMoveSpeedFast, &m_fSpareSpeed,
                                      &m_fRotateSpeed, &m_fLowRotationRadius, &m_fHighRotationRadius}))
        return err;
    if (Tamb::ErrorText err = pStream->PersistBool(&m_bYawRestore))
        return err;
    for (int i = 0; i < 2; ++i)
    {
        bool bReserved = false;
        if (Tamb::ErrorText err = pStream->PersistBool(&bReserved))
            return err;
    }
    bool bRotating = m_bRotating.load();
    if (Tamb::ErrorText err = pStream->PersistBool(&bRotating))
        return err;
    if (!bWriting)
        m_bRotating.store(bRotating);
    if (Tamb::ErrorText err = pStream->PersistInt32(&m_nUpDownSpeed))
        return err;
    if (Tamb::ErrorText err =
            Vecs({&m_vMoveTargetEye, &m_vMoveTargetLookAt, &m_vMoveStartEye, &m_vMoveStartLookAt, &m_vMoveVelocity}))
        return err;
    float fReserved = 0.0f;
    if (Tamb::ErrorText err = Floats({&m_fMoveRemaining, &m_fMoveElapsed, &m_fZoomEasingTime, &m_fRotationElapsed,
                                      &m_fPadAccelerationTime, &fReserved}))
        return err;
    if (Tamb::ErrorText err = Floats({&m_fRotationDuration, &m_fRotationApplied, &m_fRotationTotal, &m_fZoom,
                                      &m_fTargetZoom, &m_fMinZoom, &m_fMaxZoom}))
        return err;
    if (Tamb::ErrorText err = Vecs({&m_vMapBoxMin, &m_vMapBoxMax}))
        return err;
    return pStream->PersistInt32(&m_nLockedZ);
}

void MaxCam::SetAnimObj(Kesh::GameObject* pObject)
{
    if (pObject)
        pObject->SetGameFlags(Kesh::gofAlwaysRenderable);
    m_hAnimObj = pObject ? pObject->m_hHandle : 0;
}

void SetFrameLookAtRoll(FrameController* pController, const Tamb::Point& eye, const Tamb::Point& lookAt, float fRoll)
{
    if (!pController || !pController->m_pFrame)
        return;
    const Vec3 e = LookAtPoint(eye, 0.00001), l = LookAtPoint(lookAt, 0.00001);
    Vec3 f, r;
    Vec3Normalize(&f, Vec3Sub(l, e));
    const Vec3 w{0.0f, std::sin(fRoll), std::cos(fRoll)};
    Vec3Normalize(&r, Vec3Cross(w, f));
    // No direction, or no side to roll to: a frame of zero rows helps no one.
    if (IsZero(f) || IsZero(r))
        return;
    const Vec3 u = Vec3Cross(f, r);
    const Matrix4x4 M{{{r.x, r.y, r.z, 0.0f}, {u.x, u.y, u.z, 0.0f}, {f.x, f.y, f.z, 0.0f}, {e.x, e.y, e.z, 1.0f}}};
    pController->m_pFrame->SetMatrix(M);
}

} // namespace Vell

void InterpolatePoint(Tamb::Point& out, const Tamb::Point& from, const Tamb::Point& to, int32_t t0, int32_t t1,
                      int32_t t)
{
    if (t <= t0)
    {
        out = from;
        return;
    }
    // 32-bit products as the callers size them; the quotient of the 64-bit division is taken
    // back to 32 bits.
    const int32_t dt = Tamb::WrapSub(t, t0);
    bool bZ = from.Is3D() && to.Is3D();
    int32_t dx = Tamb::WrapMul(Tamb::WrapSub(to.x, from.x), dt);
    int32_t dy = Tamb::WrapMul(Tamb::WrapSub(to.y, from.y), dt);
    int32_t dz = bZ ? Tamb::WrapMul(Tamb::WrapSub(to.z, from.z), dt) : 0;
    if (t1 == t0)
    {
        dx = dy = dz = 0;
        bZ = false;
    }
    else
    {
        const int64_t span = int64_t(t1) - t0;
        dx = int32_t(uint32_t(int64_t(dx) / span));
        dy = int32_t(uint32_t(int64_t(dy) / span));
        dz = int32_t(uint32_t(int64_t(dz) / span));
    }
    out = Tamb::Point(Tamb::WrapAdd(from.x, dx), Tamb::WrapAdd(from.y, dy),
                      bZ ? Tamb::WrapAdd(from.z, dz) : Tamb::nInvalidZ);
}
