/*
 * Turns angles, frames and game points into view and projection matrices and pixels, and keeps the
 * records of the controllers that place a camera frame. A field-of-view change runs through
 * AdvanceFovBlend, UpdateFov and UpdateMatrices in that order, because each step reads what the
 * one before it stored; the pixel conversions then use the matrices left behind. Controllers write
 * into the Transform handed to SetFrame and do nothing to it while there is none. The third-person
 * record keeps its values as timed transitions that are evaluated at the current clock on every
 * read, under one lock shared by all its instances. Game coordinates are hundredths of a world
 * unit, and integer angles are minutes of arc.
 */
#include "session/sesCameras.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include <immintrin.h>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFixed.h"
#include "Tamb/math/mathPointPersist.h"
#include "objects/objFlags.h"
#include "objects/objGameObject.h"
#include "objects/objHandle.h"
#include "objects/objMotion.h"
#include "objects/objPersist.h"
#include "session/sesGameSession.h"
#include "Tamb/math/mathRotation.h"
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
        // The settings are in degrees. The product is taken in double and rounded to float once.
        // The two limits are separate relaxed atomics, so a reader on another thread gets whole
        // values but not necessarily a pair written together.
        fLow.store(float(double(Kesh::Vars::vell_FovAngleAutoMinY.m_nValue) * fDegree), std::memory_order_relaxed);
        fHigh.store(float(double(Kesh::Vars::vell_FovAngleAutoMaxY.m_nValue) * fDegree), std::memory_order_relaxed);
    }
    std::atomic<float> fLow, fHigh;
};

FovLimits& Limits()
{
    // A function-local static is built at the first call, which is what delays the first read of
    // the settings until after their own start-up initialisation.
    static FovLimits s;
    return s;
}

// Horizontal angle from a vertical one at an aspect, and back.
float HorizontalFov(double fVertical, double fAspect)
{
    // The tangent of the half angle scales with the aspect, not the angle itself. 90 degrees
    // vertical at aspect 2 gives 2 * atan(1 * 2), about 126.9 degrees, not 180.
    return float(2.0 * std::atan(std::tan(fVertical * 0.5) * fAspect));
}
float VerticalFov(double fHorizontal, double fAspect)
{
    return float(2.0 * std::atan(std::tan(fHorizontal * 0.5) / fAspect));
}

// (x, y, z, w) of a row vector times A times B: two vector products cost less than the
// product of the matrices. The four lanes at once, each summed in Vec4Transform's order.
[[gnu::always_inline]] inline __m128 Project(const Vec3& q, const Matrix4x4& A, const Matrix4x4& B)
{
    // The point counts as having w = 1, so the last row of A is added without a multiplication.
    const __m128 v = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(q.x), _mm_loadu_ps(A.m[0])),
                                                      _mm_mul_ps(_mm_set1_ps(q.y), _mm_loadu_ps(A.m[1]))),
                                           _mm_mul_ps(_mm_set1_ps(q.z), _mm_loadu_ps(A.m[2]))),
                                _mm_loadu_ps(A.m[3]));
    const __m128 vx = _mm_shuffle_ps(v, v, 0x00), vy = _mm_shuffle_ps(v, v, 0x55);
    const __m128 vz = _mm_shuffle_ps(v, v, 0xaa), vw = _mm_shuffle_ps(v, v, 0xff);
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, _mm_loadu_ps(B.m[0])), _mm_mul_ps(vy, _mm_loadu_ps(B.m[1]))),
                                 _mm_mul_ps(vz, _mm_loadu_ps(B.m[2]))),
                      _mm_mul_ps(vw, _mm_loadu_ps(B.m[3])));
}

// The pixel of a projected point in a target and whether it lies beyond the near plane. The
// division by w is done whatever w is: by 1 it changes nothing.
[[gnu::always_inline]] inline bool ToPixel(__m128 c, int32_t nWidth, int32_t nHeight, float n, float f, int32_t out[2])
{
    c = _mm_div_ps(c, _mm_shuffle_ps(c, c, 0xff));
    // x + 1 and 1 - y (the same as -y + 1), times the size, halved; truncated as TruncToInt32.
    const __m128 t = _mm_add_ps(_mm_xor_ps(c, _mm_set_ps(0.0f, 0.0f, -0.0f, 0.0f)), _mm_set1_ps(1.0f));
    // _mm_set_ps takes its lanes from the highest down, so the width lands in the x lane and the
    // height in the y lane.
    const __m128 size = _mm_set_ps(0.0f, 0.0f, float(nHeight), float(nWidth));
    // For a 1920 x 1080 target, x = 0.5 and y = 0.5 after the division give 1920 * 1.5 * 0.5 =
    // 1440 and 1080 * 0.5 * 0.5 = 270: y grows downwards on the screen.
    const __m128 px = _mm_mul_ps(_mm_mul_ps(size, t), _mm_set1_ps(0.5f));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(px));
    const float z = _mm_cvtss_f32(_mm_shuffle_ps(c, c, 0xaa));
    // Depth 0 is the near plane, where the sum is exactly n and the test fails. A positive depth
    // so small that adding it to n changes nothing fails too, and so does a NaN.
    return (f - n) * z + n > n;
}

Vec3 GameToWorld(const Tamb::Point& p, float fScale)
{
    // The height is taken as it stands, with no test for an unset one; LookAtPoint is the variant
    // that replaces it by 0.
    return Vec3{float(p.x) * fScale, float(p.y) * fScale, float(p.z) * fScale};
}

// Eye and look-at as world points for the look-at frames; an unset height counts as 0.
Vec3 LookAtPoint(const Tamb::Point& p, double fScale)
{
    // The product is formed in double and only then rounded. At the fine scale of 0.00001 the
    // integers can exceed the 24 bits a float holds exactly, so converting them first would lose
    // their last digits.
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
    // The added 0.1 lifts a positive value that float rounding left just under a whole unit:
    // 2.9999 becomes 299.99 + 0.1 and truncates to 300. It is not rounding to nearest, since 2.995
    // still gives 299.
    return Tamb::TruncToInt32(f * 100.0f + 0.1f);
}

// ---- the camera ----------------------------------------------------------------------------

Camera::Camera()
    : m_fFovX(std::bit_cast<float>(0x3fc90fdbu)), m_fFovY(std::bit_cast<float>(0x3fa4bc6au)),
      m_fFovXTarget(std::bit_cast<float>(0x3fc90fdbu))
{
    // Building the matrices here also fills the kept inverse and the copies that ScreenToGame
    // compares with. The qualified name says which version runs: in a constructor no override of a
    // derived class could be reached.
    Camera::UpdateMatrices();
}

void Camera::GetRenderTargetSize(int32_t& nWidth, int32_t& nHeight) const
{
    // A size of zero means there is no target. SetAspectFromViewport then leaves the aspect as it
    // was.
    nWidth = nHeight = 0;
}

bool Camera::GetMapProjection(Vec3&, int32_t&, int32_t&) const
{
    // With false, UpdateMatrices leaves the projection alone in its map mode.
    return false;
}

// Picks the target angle, moves the blend on by the elapsed time, derives the vertical angle and
// applies the limits. It stores angles only; the matrices follow at the next UpdateMatrices.
void Camera::UpdateFov()
{
    float fTarget = m_fFovXTarget;
    // A low aspect other than 0 is the switch for the automatic mode; SetFovXRadians turns the
    // mode off by zeroing it.
    if (m_fAutoAspectMin != 0.0f)
    {
        // Between the two ends the angle is linear in the aspect: with 60 degrees at aspect 1 and
        // 90 degrees at aspect 2, an aspect of 1.5 gives 75 degrees.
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
    // Without a blend both values are 0, so this branch also covers the plain case and the target
    // applies at once.
    if (m_fFovBlendElapsed >= m_fFovBlendTime)
        m_fFovBlendTime = 0.0f;
    else
    {
        // The curve starts again from the current angle over the time that is left.
        const Vec3 v = GetFovEasing()(m_fFovBlendElapsed, Vec3{m_fFovX, 0.0f, 0.0f},
                                      Vec3{fTarget - m_fFovX, 0.0f, 0.0f}, m_fFovBlendTime);
        // The easing functions work on positions, so the angle travels in x with y and z at 0, and
        // the length of the result is the angle again.
        h = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // A blend of 1 s with 0.25 s elapsed goes on as a fresh curve of 0.75 s from the angle
        // just reached. The elapsed time has to be cleared with it, or the next call would count
        // the same 0.25 s twice.
        m_fFovBlendTime -= m_fFovBlendElapsed;
    }
    m_fFovBlendElapsed = 0.0f;
    // The unlimited pair keeps the angles from before the limits. The next blend step starts from
    // m_fFovX, which is the limited angle if a limit applied.
    m_fFovX = m_fFovXUnlimited = h;
    m_fFovY = m_fFovYUnlimited = VerticalFov(h, m_fAspect);
    if (Kesh::Vars::vell_FovAngleAutoLimits.m_nValue != 0)
    {
        const float fLow = Limits().fLow.load(std::memory_order_relaxed);
        const float fHigh = Limits().fHigh.load(std::memory_order_relaxed);
        // The low limit is tested first and the limits need not be in order, which std::clamp
        // would require. With low above high, an angle below low gives low and any other gives at
        // most high.
        const float y = m_fFovY < fLow ? fLow : std::min(m_fFovY, fHigh);
        if (y != m_fFovY)
        {
            m_fFovY = y;
            // The horizontal angle is derived again from the limited vertical one; otherwise the
            // two would no longer fit the aspect and the picture would be stretched.
            m_fFovX = HorizontalFov(y, m_fAspect);
        }
    }
}

// Builds the view from the frame and the projection from the mode setting, then renews the kept
// inverse. Call it after the frame, the aspect or the angles change, since it reads m_fFovY and
// m_fAspect as they are.
void Camera::UpdateMatrices()
{
    m_frame.GetInverseMatrix(&m_mView, false);
    const float(*R)[3] = m_frame.m_aRot;
    // This is the transposed rotation of the frame, which for a pure rotation is its inverse. It
    // carries neither position nor scale, so it turns directions, not points.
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
        // Maps the near plane to depth 0 and the far plane to 1. With n = 1 and f = 101 the two
        // terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives (102.01 - 1.01) / 101 = 1. It
        // needs f and n to differ.
        P.m[2][2] = f / (f - n);
        P.m[2][3] = 1.0f;
        P.m[3][2] = -n * f / (f - n);
    }
    else if (nMode == 1)
    {
        // Despite its name the setting vell_OrthoX gives the visible height, in hundredths of a
        // world unit; the width follows from the aspect. A value of 5000 at aspect 2 shows 50 high
        // and 100 wide.
        const float fHeight = float(Kesh::Vars::vell_OrthoX.m_nValue) * 0.01f;
        const float w = fHeight * m_fAspect;
        // The vertical scale is in thousandths: 1000 leaves the height alone, and 500 doubles the
        // height that fits, which draws things half as tall.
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
        {
            KeepViewProjInverse();
            return;
        }
        const float fW = float(std::max(W, 0)), fH = float(std::max(H, 0));
        const float T = float(Kesh::Vars::vell_OrthoTop.m_nValue);
        const float B = float(Kesh::Vars::vell_OrthoBottom.m_nValue);
        // The map size is in game units and the points are in world units, hence 200 instead of 2.
        // Together with the -1 and 1 in the last row, x = 0 falls on the left edge, x = W / 100 on
        // the right, y = 0 on the top and y = H / 100 on the bottom.
        P.m[0][0] = 200.0f / fW;
        P.m[1][1] = -200.0f / fH;
        // The shear slides a point along d down to height 0 before it is scaled, so a raised point
        // appears where the line along d through it meets the ground. d.z must not be 0.
        P.m[2][0] = d.x * P.m[0][0] * (-1.0f / d.z);
        P.m[2][1] = d.y * P.m[1][1] * (-1.0f / d.z);
        // Depth becomes (100 * z - T) / (B - T): 0 at the top setting and 1 at the bottom one.
        P.m[2][2] = 100.0f / (B - T);
        P.m[3][0] = -1.0f;
        P.m[3][1] = 1.0f;
        P.m[3][2] = -T * 0.01f * P.m[2][2];
        P.m[3][3] = 1.0f;
        // The projection above takes world coordinates directly, so the view must not move them
        // first. m_mViewRot still holds the rotation of the frame.
        MatrixIdentity(&m_mView);
    }
    Matrix4x4 O;
    MatrixIdentity(&O);
    O.m[3][0] = m_fProjOffsetX;
    O.m[3][1] = m_fProjOffsetY;
    // Applied after the projection, the offset is multiplied by w and then divided by it again. It
    // therefore shifts the picture by the same amount at every depth.
    MatrixMultiply(&m_mProj, P, O);
    m_mProj2 = m_mProj;
    KeepViewProjInverse();
}

void Camera::KeepViewProjInverse()
{
    // The copies record which view and projection the inverse belongs to. ScreenToGame compares
    // them with the current matrices and uses the kept inverse only when they match.
    m_mInverseOfView = m_mView;
    m_mInverseOfProj = m_mProj;
    Matrix4x4 M;
    MatrixMultiply(&M, m_mView, m_mProj);
    // MatrixInverse returns null for a matrix that has no inverse. The flag keeps that result, so
    // that m_mViewProjInverse is not read in that case.
    m_bViewProjInvertible = MatrixInverse(&m_mViewProjInverse, nullptr, M) != nullptr;
}

void Camera::SetAspectFromViewport(const Tamb::Box& viewport)
{
    // The widths are taken in 64 bits because the difference of two 32-bit corners may not fit in
    // 32. An empty or reversed viewport falls through to the render target, and if that has no
    // size either, the old aspect stays.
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
    // Only the angles are renewed here. The matrices keep the old aspect until UpdateMatrices
    // runs.
    UpdateFov();
}

void Camera::SetFovXRadians(float fRadians, float fSeconds)
{
    m_fFovXTarget = fRadians;
    m_fFovBlendTime = fSeconds;
    m_fFovBlendElapsed = 0.0f;
    // Clearing the aspects leaves the automatic mode; otherwise UpdateFov would ignore the target
    // just set.
    m_fAutoAspectMin = m_fAutoAspectMax = 0.0f;
    // Without a duration the change is visible on return. With one, the current angle stays until
    // a later UpdateFov consumes the elapsed time.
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
    // The conversion uses the aspect of this moment and only the horizontal angle is kept. If the
    // aspect changes later, the vertical angle changes with it.
    SetFovXRadians(HorizontalFov(ArcMinutesToRadians(nArcMinutes), m_fAspect), fSeconds);
}

// Takes two horizontal angles, each with the aspect it belongs to, and UpdateFov picks between
// them by the current aspect. fAspectMin must not be 0, since that value means the mode is off.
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
    // The time only piles up here; UpdateFov turns it into an angle. Outside a blend nothing is
    // added, so a later blend does not begin with old time.
    if (m_fFovBlendTime > 0.0f)
        m_fFovBlendElapsed += fDt;
}

bool Camera::GameToScreen(const Tamb::Point& p, int32_t out[2]) const
{
    Vec3 q = GameToWorld(p, 0.01f);
    const Vec3 F = FrameRow(2);
    const Vec3& c = m_frame.m_vPos;
    // The signed distance of the point in front of the eye along the forward row, in world units
    // if that row has length 1.
    const float g = Vec3Dot(Vec3Sub(q, c), F);
    // A point 3 units behind (g = -3) is moved by 6 along F and ends up 3 in front, at the same
    // sideways offset. The pixel is written in this case too, so a caller can point towards it,
    // while the result is false.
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
    // This depth lies just before the near plane. In perspective it is the distance n * f / (f +
    // n), so n = 1 and f = 99 give 0.99; in the orthographic mode it is the plane through the eye.
    const Vec3 ndc{float(pixel[0]) * 2.0f / float(nWidth) - 1.0f, 1.0f - float(pixel[1]) * 2.0f / float(nHeight),
                   -n / (f - n)};
    Vec3 r = m_frame.m_vPos;
    // A degenerate camera (a frame of scale 0, no field of view) has no line of sight: the eye.
    if (std::memcmp(&m_mInverseOfView, &m_mView, sizeof m_mView) == 0 &&
        std::memcmp(&m_mInverseOfProj, &m_mProj, sizeof m_mProj) == 0)
    {
        // The kept inverse fits only while view and projection are bit for bit those it was made
        // from. After a change to either, the other branch inverts locally, because a const method
        // does not renew the members. A singular product leaves the eye position as the answer.
        if (m_bViewProjInvertible)
            Vec3TransformCoord(&r, ndc, m_mViewProjInverse);
    }
    else
    {
        Matrix4x4 M, inverse;
        MatrixMultiply(&M, m_mView, m_mProj);
        if (MatrixInverse(&inverse, nullptr, M))
            Vec3TransformCoord(&r, ndc, inverse);
    }
    // The result is in world units in spite of the method's name; ScreenToGamePoint converts it to
    // game units.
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

// Projects a point as seen from another eye position, with this camera's direction and projection
// but without its roll. When the point is not in front of that eye it returns false and leaves out
// unwritten, unlike GameToScreen.
bool Camera::GameToCamera(const Tamb::Point& p, const Tamb::Point& eye, int32_t out[2]) const
{
    Vec3 F;
    Vec3Normalize(&F, FrameRow(2));
    const Vec3 q = GameToWorld(p, 0.01f), e = GameToWorld(eye, 0.01f);
    // Written as a negated comparison so that a NaN distance is refused too.
    if (!(Vec3Dot(Vec3Sub(q, e), F) >= 0.0001f))
        return false;
    Vec3 R;
    // The right vector is F turned by 90 degrees in the ground plane, so it is level. F = (1, 0,
    // 0) gives R = (0, 1, 0) and U = (0, 0, 1). A vertical F has no ground part to turn.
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
    // UpdateFov reads the stored radians and not the settings, so a changed setting has no effect
    // until this runs.
    Limits().Read();
}

void OnEasingSettingChanged(Kesh::LuaVar* pVar)
{
    // The cast is unchecked, so this handler must be attached to string settings only. A name that
    // is not in the table leaves the present curve in use.
    if (const EasingEntry* e = FindEasingFunction(static_cast<Kesh::LuaStr*>(pVar)->m_sValue.c_str()))
        SetFovEasing(e->pfnPosition);
}

// ---- controllers ---------------------------------------------------------------------------

void FrameController::SetFrame(Transform* pFrame)
{
    // Deactivate runs while m_pFrame still holds the old frame, and Activate after the new one is
    // stored, so both find a frame to work on. Going from one frame straight to another calls
    // Activate again without a Deactivate between.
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
    // The pointer is not part of the stream. After a load the controller has no frame, and
    // PlaceFrame ignores calls until SetFrame gives it one.
    if (!pStream->IsWriting())
        m_pFrame = nullptr;
    return nullptr;
}

void FrameController::GetPosLookAt(Tamb::Point& pos, Tamb::Point& lookAt, const Transform& frame)
{
    const Vec3& p = frame.m_vPos;
    const float* z = frame.m_aRot[2];
    pos = Tamb::Point(ToGameUnits(p.x), ToGameUnits(p.y), ToGameUnits(p.z));
    // The look-at is a made-up point 5 world units (500 game units) ahead of the eye. The frame
    // holds a direction only, so the distance of an earlier look-at cannot be recovered.
    lookAt = Tamb::Point(ToGameUnits(p.x + 5.0f * z[0]), ToGameUnits(p.y + 5.0f * z[1]), ToGameUnits(p.z + 5.0f * z[2]));
}

void FrameController::PlaceFrame(const Tamb::Point& eye, const Tamb::Point& lookAt, bool bPrecise)
{
    if (!m_pFrame)
        return;
    // Precise coordinates count hundred-thousandths of a world unit: 1234567 is 12.34567, where
    // the ordinary scale makes it 12345.67.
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
    // The angles are read back from the frame just placed, so that steering continues from the
    // same direction. Forward (0, -1, 0) is yaw 0 and (1, 0, 0) is yaw 90 degrees; looking up
    // gives a negative pitch.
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

// Null means no setting has named a usable curve yet; GetWheelZoomEasing then answers with the
// linear one.
std::atomic<EasingPositionFn> s_pfnWheelZoomEasing{nullptr};

} // namespace

void OnCameraEasingChanged(Kesh::LuaVar* pVar)
{
    // An unknown name, or an entry without a position function, leaves the previous curve in
    // place.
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
    // The target is held to the new limits as well as the current zoom, or a zoom still under way
    // would run out of them.
    m_fTargetZoom = ClampZoom(m_fTargetZoom);
    m_fZoom = ClampZoom(m_fZoom);
}

void RtsCam::SetZoom(float f)
{
    m_fZoom = m_fTargetZoom = ClampZoom(f);
    // Ends a zoom in progress; otherwise IsMoving would go on reporting one.
    m_fZoomEasingTime = 0.0f;
}

void RtsCam::SetZoom(float f, float fTime)
{
    // The current zoom stays where it is and only the target and the time are set, unless the time
    // is exactly 0.
    m_fTargetZoom = ClampZoom(f);
    m_fZoomEasingTime = fTime;
    if (fTime == 0.0f)
        m_fZoom = m_fTargetZoom;
}

bool RtsCam::SetHeightLimits(float fMin, float fMax)
{
    // The negated comparisons also catch NaN, for which every ordered comparison is false. Equal
    // limits are accepted, and a refused call leaves both old limits in place.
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
    // The same calls save and load, so their order is the layout of the data: moving, adding or
    // dropping one makes existing saves unreadable. The two easing functions are not stored.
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
    // Two places in the stream that belong to no member: false is written, and what is read is
    // dropped. They must stay, or everything behind them would shift.
    for (int i = 0; i < 2; ++i)
    {
        bool bReserved = false;
        if (Tamb::ErrorText err = pStream->PersistBool(&bReserved))
            return err;
    }
    // The flag is atomic and cannot be streamed through its address, so a local carries it and is
    // stored back only after a load.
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
    // The object is remembered by handle, with 0 for none, so no pointer is held that could
    // outlive it.
    m_hAnimObj = pObject ? pObject->m_hHandle : 0;
}

void SetFrameLookAtRoll(FrameController* pController, const Tamb::Point& eye, const Tamb::Point& lookAt, float fRoll)
{
    if (!pController || !pController->m_pFrame)
        return;
    const Vec3 e = LookAtPoint(eye, 0.00001), l = LookAtPoint(lookAt, 0.00001);
    Vec3 f, r;
    Vec3Normalize(&f, Vec3Sub(l, e));
    // The up hint is tilted in the world's y-z plane, not around the line of sight. Looking along
    // +x with roll 0, w is (0, 0, 1), the side vector (0, 1, 0) and the up vector (0, 0, 1).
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
    // A height is interpolated only if both ends have one; otherwise the result has none.
    bool bZ = from.Is3D() && to.Is3D();
    // From 0 to 100 between times 1000 and 2000, at 1250: 100 * 250 = 25000, divided by the span
    // of 1000, gives 25. Distance times elapsed time has to fit in 32 bits for this to hold. There
    // is no upper bound on t here; TimedPoint::At handles times past the end before calling.
    int32_t dx = Tamb::WrapMul(Tamb::WrapSub(to.x, from.x), dt);
    int32_t dy = Tamb::WrapMul(Tamb::WrapSub(to.y, from.y), dt);
    int32_t dz = bZ ? Tamb::WrapMul(Tamb::WrapSub(to.z, from.z), dt) : 0;
    // With no span there is nothing to divide by: the start's x and y come back, without a height.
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

// ---- third-person camera record ---------------------------------------------------------------

namespace Vell {

namespace {

using Tamb::Point;
namespace KV = Kesh::Vars;

const Point ptInvalid(INT32_MIN, INT32_MIN, INT32_MIN);

int32_t DefaultClock()
{
    return Kesh::GameSession::GetGameTime();
}

std::atomic<ThirdPersonCam::Clock> s_pfnNow{&DefaultClock};
std::atomic<ThirdPersonCam::Clock> s_pfnRender{&DefaultClock};

// 2D length of a 64-bit sum as IntSqrt64 takes it, held to int32.
int32_t Len32(const Point& p, bool b3D)
{
    const uint64_t n = b3D ? p.Length2() : p.Length2D2();
    return int32_t(std::min<uint64_t>(Tamb::IntSqrt64(n), INT32_MAX));
}

} // namespace

Point TimedPoint::At(int32_t t) const
{
    // The end is tested first, so a transition of no length (start equal to end) yields its target
    // from that moment on.
    if (t >= end)
        return to;
    if (t <= start)
        return from;
    Point out;
    InterpolatePoint(out, from, to, start, end, t);
    return out;
}

void TimedPoint::Set(const Point& v, int32_t d, int32_t now)
{
    // At must run before the fields below are overwritten, as it evaluates the old transition.
    // Retargeting 0 to 100 over times 0 to 1000 at time 500, with the value 200 and duration 1000,
    // starts from 50 and ends at 1500.
    from = d != 0 ? At(now) : v;
    to = v;
    start = end = now;
    // If the value is already there the transition has no length, so nothing appears to be moving.
    if (d != 0 && !(from == v))
        end = Tamb::WrapAdd(now, d);
}

void TimedPoint::Snap(const Point& v, int32_t now)
{
    from = to = v;
    start = end = now;
}

Tamb::ErrorText TimedPoint::Persist(Tamb::IPersistStream* pStream)
{
    if (Tamb::ErrorText err = Tamb::PersistPoint(pStream, from))
        return err;
    if (Tamb::ErrorText err = Tamb::PersistPoint(pStream, to))
        return err;
    if (Tamb::ErrorText err = pStream->PersistInt32(&start))
        return err;
    return pStream->PersistInt32(&end);
}

int32_t TimedValue::At(int32_t t) const
{
    if (t >= end)
        return to;
    if (t <= start)
        return from;
    // Difference and time are multiplied in 64 bits before the division: 10000 to 20000 over times
    // 0 to 400 gives 10000 + 10000 * 100 / 400 = 12500 at time 100. The division cuts towards the
    // starting value.
    return int32_t(int64_t(from) + (int64_t(to) - from) * (int64_t(t) - start) / (int64_t(end) - start));
}

void TimedValue::Set(int32_t v, int32_t d, int32_t now)
{
    from = d != 0 ? At(now) : v;
    to = v;
    start = end = now;
    if (d != 0 && from != v)
        end = Tamb::WrapAdd(now, d);
}

ThirdPersonCam::ThirdPersonCam()
{
    Reset();
}

std::recursive_mutex& ThirdPersonCam::GetLock()
{
    // The mutex is recursive because locked methods call each other, as SetLockedLookAt calls
    // GetLookAt, which may call GetLockedLookAt. A plain mutex would block on itself there.
    static std::recursive_mutex s;
    return s;
}

void ThirdPersonCam::SetClocks(Clock pfnNow, Clock pfnRender)
{
    // Null puts the session's game time back. The first clock drives the transitions, the second
    // the moment at which followed objects are sampled.
    s_pfnNow.store(pfnNow ? pfnNow : &DefaultClock);
    s_pfnRender.store(pfnRender ? pfnRender : &DefaultClock);
}

int32_t ThirdPersonCam::Now()
{
    return s_pfnNow.load()();
}

int32_t ThirdPersonCam::RenderTime()
{
    return s_pfnRender.load()();
}

using TpLock = std::lock_guard<std::recursive_mutex>;

void ThirdPersonCam::Reset()
{
    TpLock lock(GetLock());
    m_Objects.clear();
    m_bFollow = m_bCollisionAdjust = true;
    m_bManualRotation = m_bManualByPad = m_bPitchReturning = false;
    // The setting is in degrees and the pitch in minutes of arc, hence the factor 60.
    m_nPitch = Tamb::WrapMul(KV::const_CameraStartUpPitch.m_nValue, 60);
    m_nAlignTimer = -1;
    m_uPadMask = 0;
    m_bMouseControl = m_bLockedLookAt = false;
    // This value is a marker, not an angle: ResolvedDefaultPitch replaces it by the start-up
    // setting at each use, so later changes of the setting still count.
    m_nDefaultPitch = -5400;
    m_fAutoRotate = 0.0f;
    m_Pan = m_LookAt = m_Eye = m_LookAtOffset = m_EyeOffset = m_LockedLookAt = TimedPoint{};
    m_Zoom = TimedValue{10000, 10000, 0, 0};
    m_Roll = m_RollOffset = TimedValue{};
    m_SmoothedPos = Point(0, 0, 0);
    m_PrevTarget = ptInvalid;
    m_afVelocity[0] = m_afVelocity[1] = m_afVelocity[2] = 0.0f;
    m_nLastStepTime = 0;
}

Point ThirdPersonCam::GetEye() { TpLock l(GetLock()); return m_Eye.At(Now()); }
Point ThirdPersonCam::GetPan() { TpLock l(GetLock()); return m_Pan.At(Now()); }
Point ThirdPersonCam::GetEyeOffset() { TpLock l(GetLock()); return m_EyeOffset.At(Now()); }
Point ThirdPersonCam::GetLookAtOffset() { TpLock l(GetLock()); return m_LookAtOffset.At(Now()); }
int32_t ThirdPersonCam::GetZoom() { TpLock l(GetLock()); return m_Zoom.At(Now()); }
int32_t ThirdPersonCam::GetRoll() { TpLock l(GetLock()); return m_Roll.At(Now()); }
int32_t ThirdPersonCam::GetRollOffset() { TpLock l(GetLock()); return m_RollOffset.At(Now()); }

Point ThirdPersonCam::GetLookAt()
{
    TpLock l(GetLock());
    return m_bLockedLookAt ? GetLockedLookAt() : m_LookAt.At(Now());
}

Point ThirdPersonCam::GetLockedLookAt()
{
    TpLock l(GetLock());
    const int32_t now = Now();
    const Point E = m_Eye.At(now) + m_EyeOffset.At(now);
    const Point target = m_LockedLookAt.At(now) + m_LookAtOffset.At(now);
    // Only the heading comes from the locked target. The slope comes from m_nPitch, so the result
    // need not pass through the target's height.
    Point v = PitchVector(target - E, m_nPitch);
    const Point toLook = m_LookAt.At(now) - E;
    // The length is set to the distance of the ordinary look-at, so locking changes where the
    // camera looks but not how far the look-at point lies from the eye.
    v.SetLen(Len32(toLook, toLook.Is3D()));
    return E + v;
}

void ThirdPersonCam::SetEye(const Point& p, int32_t d) { TpLock l(GetLock()); m_Eye.Set(p, d, Now()); }
void ThirdPersonCam::SetLookAt(const Point& p, int32_t d) { TpLock l(GetLock()); m_LookAt.Set(p, d, Now()); }
void ThirdPersonCam::SetEyeOffset(const Point& p, int32_t d) { TpLock l(GetLock()); m_EyeOffset.Set(p, d, Now()); }
void ThirdPersonCam::SetLookAtOffset(const Point& p, int32_t d)
{
    TpLock l(GetLock());
    m_LookAtOffset.Set(p, d, Now());
}

void ThirdPersonCam::SetPan(const Point& p, int32_t d)
{
    TpLock l(GetLock());
    // An unset height becomes 0, because a transition with one end lacking a height would have
    // none on the way.
    m_Pan.Set(Point(p.x, p.y, p.Is3D() ? p.z : 0), d, Now());
}

void ThirdPersonCam::SetZoom(int32_t n, int32_t d) { TpLock l(GetLock()); m_Zoom.Set(n, d, Now()); }
void ThirdPersonCam::SetRoll(int32_t n, int32_t d) { TpLock l(GetLock()); m_Roll.Set(n, d, Now()); }
void ThirdPersonCam::SetRollOffset(int32_t n, int32_t d) { TpLock l(GetLock()); m_RollOffset.Set(n, d, Now()); }

void ThirdPersonCam::SetLockedLookAt(const Point& p, int32_t d)
{
    TpLock l(GetLock());
    const int32_t now = Now();
    // Read before the locked flag is set below: on a first lock this is the ordinary look-at, so
    // the move starts from what is seen now. TimedPoint::Set would start from the old locked value
    // instead.
    const Point cur = GetLookAt();
    m_LockedLookAt.from = d != 0 ? cur : p;
    m_LockedLookAt.to = p;
    m_LockedLookAt.start = m_LockedLookAt.end = now;
    if (d != 0 && !(cur == p))
        m_LockedLookAt.end = Tamb::WrapAdd(now, d);
    m_bLockedLookAt = true;
}

void ThirdPersonCam::ClearLockedLookAt() { TpLock l(GetLock()); m_bLockedLookAt = false; }

void ThirdPersonCam::GetZoomTarget(int32_t& nTarget, int32_t& nDuration)
{
    TpLock l(GetLock());
    nTarget = m_Zoom.to;
    // This is the full length of the transition, not the time left, and 0 after an immediate
    // change.
    nDuration = int32_t(std::clamp<int64_t>(int64_t(m_Zoom.end) - m_Zoom.start, 0, INT32_MAX));
}

int32_t ThirdPersonCam::GetPitch()
{
    TpLock l(GetLock());
    const Point E = m_Eye.At(Now()), L = GetLookAt();
    const int64_t h = Len32(L - E, false);
    // The angle is positive when the eye is above the look-at. The differences are taken in 64
    // bits so that distant coordinates do not overflow.
    return Kesh::Atan2Wide(int64_t(E.z) - L.z, h);
}

int32_t ThirdPersonCam::GetYaw()
{
    TpLock l(GetLock());
    const Point E = m_Eye.At(Now()), L = GetLookAt();
    return Kesh::Atan2Wide(int64_t(L.y) - E.y, int64_t(L.x) - E.x);
}

Kesh::GameObject* ThirdPersonCam::Resolve(Followed& f)
{
    if (f.hHandle == 0)
        return f.pObject;
    Kesh::Handle h = f.hHandle;
    Kesh::GameObject* p = Kesh::ResolveHandle(h);
    // The handle must still lead to the same object; a different one, or none, makes the entry
    // stale and gives null. An entry with handle 0 has nothing to check against and returns its
    // pointer as stored. Callers hold the lock.
    return p == f.pObject ? p : nullptr;
}

void ThirdPersonCam::AttachObject(Kesh::GameObject* pObject)
{
    if (!pObject)
        return;
    TpLock l(GetLock());
    // A repeated attach is ignored. A stale entry does not count as attached, so a new object that
    // happens to have the address of a gone one is still accepted.
    if (IsAttachedToObject(pObject))
        return;
    m_Objects.push_back(Followed{pObject, pObject->m_hHandle});
}

void ThirdPersonCam::DetachObject(Kesh::GameObject* pObject)
{
    TpLock l(GetLock());
    for (size_t i = 0; i < m_Objects.size(); ++i)
        if (m_Objects[i].pObject == pObject)
        {
            m_Objects.erase(m_Objects.begin() + std::ptrdiff_t(i));
            return;
        }
}

void ThirdPersonCam::DetachObjects() { TpLock l(GetLock()); m_Objects.clear(); }

bool ThirdPersonCam::IsAttachedToObject(Kesh::GameObject* pObject)
{
    TpLock l(GetLock());
    for (Followed& f : m_Objects)
        if (f.pObject == pObject && Resolve(f))
            return true;
    return false;
}

// Counts stale entries as well, until PruneObjects removes them.
bool ThirdPersonCam::HasObjects() { TpLock l(GetLock()); return !m_Objects.empty(); }

void ThirdPersonCam::GetObjects(std::vector<Kesh::GameObject*>& out)
{
    TpLock l(GetLock());
    out.clear();
    for (Followed& f : m_Objects)
        if (Kesh::GameObject* p = Resolve(f))
            out.push_back(p);
}

void ThirdPersonCam::PruneObjects()
{
    TpLock l(GetLock());
    for (size_t i = 0; i < m_Objects.size();)
    {
        Kesh::GameObject* p = Resolve(m_Objects[i]);
        if (p && p->IsAlive())
        {
            ++i;
            continue;
        }
        // The last entry fills the gap and i stays, so the moved entry is checked next. This
        // changes the order of the list, and the methods that use the first object found may then
        // pick another one.
        m_Objects[i] = m_Objects.back();
        m_Objects.pop_back();
    }
}

Point ThirdPersonCam::GetFollowPos()
{
    TpLock l(GetLock());
    const int32_t t = RenderTime();
    // Sums are 64 bits wide, since a few 32-bit coordinates could already overflow a 32-bit sum.
    int64_t sx = 0, sy = 0, sz = 0, n = 0;
    for (Followed& f : m_Objects)
    {
        Kesh::GameObject* p = Resolve(f);
        if (!p || !p->IsAlive())
            continue;
        const Point q = p->GetVisualPos(t);
        if (q.x == INT32_MIN || q.y == INT32_MIN || q.z == INT32_MIN)
            continue;
        sx += q.x, sy += q.y, ++n;
        if (q.Is3D())
            sz += q.z;
    }
    // With no usable object the invalid point is returned, which also avoids a division by zero.
    if (n == 0)
        return ptInvalid;
    return Point(int32_t(sx / n), int32_t(sy / n), int32_t(sz / n));
}

namespace {

int32_t FacingAt(Kesh::GameObject* p, int32_t t)
{
    // An attached object takes its angle from its attachment; the axis that comes with it is not
    // used.
    if (p->IsAttached())
    {
        Point axis;
        int32_t nAngle = 0;
        p->GetAttachOrientationAt(t, axis, nAngle);
        return nAngle;
    }
    return p->GetLocalAngleAt(t);
}

} // namespace

int32_t ThirdPersonCam::GetFollowedYaw()
{
    TpLock l(GetLock());
    for (Followed& f : m_Objects)
        if (Kesh::GameObject* p = Resolve(f))
            return FacingAt(p, RenderTime());
    return 0;
}

int32_t ThirdPersonCam::ResolvedDefaultPitch()
{
    TpLock l(GetLock());
    // Because -5400 is the marker, an override of exactly -90 degrees cannot be expressed: it
    // means the start-up setting.
    return m_nDefaultPitch == -5400 ? Tamb::WrapMul(KV::const_CameraStartUpPitch.m_nValue, 60) : m_nDefaultPitch;
}

// The distance is the base offset times a percentage that is 100 at the default pitch and changes
// linearly to the settings' values at the largest and smallest pitch. A pitch beyond those ends
// continues the same line.
int32_t ThirdPersonCam::DistanceAtPitch(int32_t nPitch)
{
    const int64_t D = KV::const_CameraHorizontalOffset.m_nValue;
    const int64_t b = ResolvedDefaultPitch();
    const int64_t p = nPitch;
    int64_t r = D;
    if (p > b)
    {
        const int64_t div = int64_t(KV::const_CameraMaxPitch.m_nValue) * 60 - b;
        // With D = 1000, default 30 degrees, maximum 80 degrees and 150 percent there, a pitch of
        // 3300 gives 1500 * 50 / 3000 + 100 = 125 percent, so 1250. The percentage is cut to a
        // whole number. If default and maximum coincide, the base offset stays.
        if (div != 0)
            r = D * ((p - b) * (int64_t(KV::const_CameraDistModAtMaxPitch.m_nValue) - 100) / div + 100) / 100;
    }
    else if (p < b)
    {
        const int64_t div = b - int64_t(KV::const_CameraMinPitch.m_nValue) * 60;
        if (div != 0)
            r = D * ((p - b) * (100 - int64_t(KV::const_CameraDistModAtMinPitch.m_nValue)) / div + 100) / 100;
    }
    return int32_t(std::clamp<int64_t>(r, INT32_MIN, INT32_MAX));
}

Point ThirdPersonCam::PitchVector(const Point& direction, int32_t nPitch)
{
    // The height of the direction is dropped, so only its heading counts. The flat vector gets the
    // distance for this pitch and is then tilted around the level axis at right angles to it. The
    // tilt keeps the length, so the distance is measured along the slope and not on the ground.
    Point v(direction.x, direction.y, 0);
    v.SetLen2D(DistanceAtPitch(nPitch));
    v.z = 0;
    const Point axis = RotatePoint2D(Point(v.x, v.y, 0), Tamb::nRightAngle);
    // 10800 minutes of arc are half a turn, so a pitch of 1800 is pi / 6, or 30 degrees.
    const double a = double(nPitch) * 3.141592653589793 / 10800.0;
    return RotateAroundAxis(v, Point(axis.x, axis.y, 0), float(std::sin(a)), float(std::cos(a)));
}

int32_t ThirdPersonCam::OverrideDefaultPitch(bool bNow, int32_t nPitch)
{
    TpLock l(GetLock());
    // Both sides of the later comparison are resolved angles, so replacing the marker by the very
    // angle it stands for does not start a return. The caller gets the resolved angle, not the
    // marker.
    const int32_t nPrev = ResolvedDefaultPitch();
    m_nDefaultPitch = nPitch;
    if (bNow)
        m_nPitch = ResolvedDefaultPitch();
    else
        m_bPitchReturning = nPrev != ResolvedDefaultPitch();
    return nPrev;
}

void ThirdPersonCam::EnableFollow(bool b) { TpLock l(GetLock()); m_bFollow = b; }
void ThirdPersonCam::EnableCollisionAdjust(bool b) { TpLock l(GetLock()); m_bCollisionAdjust = b; }
void ThirdPersonCam::SetAutoRotate(float f) { TpLock l(GetLock()); m_fAutoRotate = f; }
void ThirdPersonCam::SetControllerMask(uint32_t u) { TpLock l(GetLock()); m_uPadMask = u; }
uint32_t ThirdPersonCam::GetControllerMask() { TpLock l(GetLock()); return m_uPadMask; }
void ThirdPersonCam::EnableMouseControl(bool b) { TpLock l(GetLock()); m_bMouseControl = b; }

void ThirdPersonCam::AlignBehindCharacter()
{
    TpLock l(GetLock());
    for (Followed& f : m_Objects)
    {
        Kesh::GameObject* p = Resolve(f);
        if (!p || !p->IsAlive())
            continue;
        const Point pos = p->GetVisualPos();
        if (!pos.IsValid())
            continue;
        const int32_t a = FacingAt(p, p->GetTime());
        // The length of 1000 only gives the rotation some precision; the next line replaces it by
        // the real distance.
        Point v = a != 0 ? RotatePoint2D(Point(1000, 0, 0), a) : Point(1000, 0, 0);
        v.SetLen2D(DistanceAtPitch(m_nPitch));
        v.z = 0;
        const double r = double(m_nPitch) * 3.141592653589793 / 10800.0;
        v = RotateAroundAxis(v, Point(Tamb::WrapSub(0, v.y), v.x, 0), float(std::sin(r)), float(std::cos(r)));
        Point L = pos;
        if (L.Is3D())
            L.z = Tamb::WrapAdd(L.z, KV::const_CameraVerticalOffset.m_nValue);
        const int32_t now = Now();
        // The vector points the way the object faces, so subtracting it puts the eye behind. Both
        // points are snapped, and the smoothing state is reset with them, so no earlier motion
        // carries over into the new view.
        m_Eye.Snap(L - v, now);
        m_LookAt.Snap(L, now);
        m_SmoothedPos = L;
        m_PrevTarget = ptInvalid;
        m_afVelocity[0] = m_afVelocity[1] = m_afVelocity[2] = 0.0f;
        return;
    }
}

void ThirdPersonCam::SetView(const Point& lookAt, const Point& direction, int32_t nPitch, bool bAddVerticalOffset)
{
    TpLock l(GetLock());
    Point L = lookAt;
    if (bAddVerticalOffset && L.Is3D())
        L.z = Tamb::WrapAdd(L.z, KV::const_CameraVerticalOffset.m_nValue);
    const Point v = PitchVector(direction, nPitch);
    const int32_t now = Now();
    // A duration of 0 makes both changes immediate. m_nPitch is left alone, although the view was
    // built with another pitch.
    m_Eye.Set(L - v, 0, now);
    m_LookAt.Set(L, 0, now);
}

namespace {
Tamb::ErrorText PersistFollowedList(Tamb::IPersistStream* pStream, std::vector<Kesh::GameObject*>& list);
} // namespace

Tamb::ErrorText ThirdPersonCam::Persist(Tamb::IPersistStream* pStream)
{
    // The lock is held for the whole transfer, so a save cannot mix values from before and after a
    // change on another thread.
    TpLock l(GetLock());
    if (Tamb::ErrorText err = FrameController::Persist(pStream))
        return err;
    const bool bWriting = pStream->IsWriting() != 0;
    std::vector<Kesh::GameObject*> list;
    if (bWriting)
    {
        // A save writes the views before the realm, whose map must be the first to read an
        // object's body: only objects the stream already holds are referred to.
        GetObjects(list);
        std::erase_if(list, [pStream](Kesh::GameObject* p) { return pStream->FindObjectIndex(p) == 0xFFFFFFFFu; });
    }
    if (Tamb::ErrorText err = PersistFollowedList(pStream, list))
        return err;
    if (!bWriting)
    {
        // A reference to nothing follows nothing.
        m_Objects.clear();
        for (Kesh::GameObject* p : list)
            if (p)
                m_Objects.push_back(Followed{p, p->m_hHandle});
    }
    for (bool* b : {&m_bFollow, &m_bLockedLookAt, &m_bCollisionAdjust, &m_bManualRotation, &m_bManualByPad,
                    &m_bPitchReturning})
        if (Tamb::ErrorText err = pStream->PersistBool(b))
            return err;
    if (Tamb::ErrorText err = pStream->PersistInt32(&m_nPitch))
        return err;
    if (Tamb::ErrorText err = pStream->PersistInt32(&m_nAlignTimer))
        return err;
    if (Tamb::ErrorText err = pStream->PersistUInt32(&m_uPadMask))
        return err;
    if (Tamb::ErrorText err = pStream->PersistBool(&m_bMouseControl))
        return err;
    if (Tamb::ErrorText err = pStream->PersistInt32(&m_nDefaultPitch))
        return err;
    for (TimedValue* v : {&m_Zoom, &m_Roll, &m_RollOffset})
        for (int32_t* n : {&v->from, &v->to, &v->start, &v->end})
            if (Tamb::ErrorText err = pStream->PersistInt32(n))
                return err;
    for (TimedPoint* p : {&m_LookAt, &m_Eye, &m_Pan})
        if (Tamb::ErrorText err = p->Persist(pStream))
            return err;
    // The locked look-at is stored with its times before its points, the reverse of
    // TimedPoint::Persist, so that method cannot replace these lines without changing the layout.
    for (int32_t* n : {&m_LockedLookAt.start, &m_LockedLookAt.end})
        if (Tamb::ErrorText err = pStream->PersistInt32(n))
            return err;
    if (Tamb::ErrorText err = Tamb::PersistPoint(pStream, m_LockedLookAt.from))
        return err;
    if (Tamb::ErrorText err = Tamb::PersistPoint(pStream, m_LockedLookAt.to))
        return err;
    for (TimedPoint* p : {&m_LookAtOffset, &m_EyeOffset})
        if (Tamb::ErrorText err = p->Persist(pStream))
            return err;
    return nullptr;
}

namespace {

// As PersistObjectList, but an object's body is refused when reading: it would make an object
// outside the realm's map, which no one frees.
Tamb::ErrorText PersistFollowedList(Tamb::IPersistStream* pStream, std::vector<Kesh::GameObject*>& list)
{
    if (pStream->IsWriting())
        return PersistObjectList(pStream, list);
    uint32_t n = 0;
    if (Tamb::ErrorText err = pStream->PersistUInt32(&n))
        return err;
    list.clear();
    for (uint32_t i = 0; i < n; ++i)
    {
        uint32_t uTag = 0;
        if (Tamb::ErrorText err = pStream->PersistUInt32(&uTag))
            return err;
        if (uTag == Kesh::uObjRefNull)
        {
            // Null entries keep their place in the list; the caller drops them afterwards.
            list.push_back(nullptr);
            continue;
        }
        // An index is the one form accepted besides null, so the object must already be known to
        // the stream.
        if (uTag != Kesh::uObjRefIndex)
            return Tamb::ReturnError(Tamb::errPersistError, "followed object %u not written before the views", i);
        uint32_t uIndex = 0;
        if (Tamb::ErrorText err = pStream->PersistUInt32(&uIndex))
            return err;
        const void* p = pStream->GetObject(uIndex);
        // The table hands out untyped pointers, so the kind has to be checked before the cast.
        if (!p || pStream->GetObjectKind(uIndex) != Kesh::uEntryGameObject)
            return Tamb::ReturnError(Tamb::errPersistError, "object index %u", uIndex);
        list.push_back(static_cast<Kesh::GameObject*>(const_cast<void*>(p)));
    }
    return nullptr;
}

} // namespace

Tamb::ErrorText PersistObjectList(Tamb::IPersistStream* pStream, std::vector<Kesh::GameObject*>& list)
{
    const bool bWriting = pStream->IsWriting() != 0;
    // When reading, the count starts at 0 and is replaced by the stream's; the old list is cleared
    // only once the count has been read.
    uint32_t n = bWriting ? uint32_t(list.size()) : 0;
    if (Tamb::ErrorText err = pStream->PersistUInt32(&n))
        return err;
    if (!bWriting)
        list.clear();
    for (uint32_t i = 0; i < n; ++i)
    {
        Kesh::GameObject* p = bWriting ? list[i] : nullptr;
        if (Tamb::ErrorText err = Kesh::PersistObjectRef(pStream, p))
            return err;
        if (!bWriting)
            list.push_back(p);
    }
    return nullptr;
}

} // namespace Vell
