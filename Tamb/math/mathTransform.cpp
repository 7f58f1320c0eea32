/*
 * Keeps a placement as three rotation rows, one uniform scale and a position, and converts it to
 * and from 4x4 matrices that multiply row vectors, with the translation in row 3. SetMatrix splits
 * a matrix into these parts, and the getters and TransformPoint put them together again. The free
 * functions hold no state and cover view frames, plane quads, clipping, ray hits, matrix inverses,
 * projection depth and a parabola fit.
 */
#include "math/mathTransform.h"

#include <bit>
#include <cmath>

namespace {
// A NaN in x marks a missing position; HasPosition has to use isnan, because NaN compares unequal
// even to itself.
const float kNoPosition = std::bit_cast<float>(0x7FC00000u);
}

void Transform::Init()
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m_aRot[r][c] = r == c ? 1.0f : 0.0f;
    ClearPosition();
    m_fScale = 1.0f;
}

void Transform::ClearPosition() { m_vPos = Vec3{kNoPosition, 0.0f, 0.0f}; }

bool Transform::HasPosition() const { return !std::isnan(m_vPos.x); }

void Transform::SetPosition(float x, float y, float z) { m_vPos = Vec3{x, y, z}; }

void Transform::SetRotation(const Matrix4x4& M)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m_aRot[r][c] = M.m[r][c];
}

void Transform::SetMatrix(const Matrix4x4& M)
{
    const auto& m = M.m;
    // Row 0 alone sets the scale, so the three rows must be equally long: rows of length 2 are
    // stored halved with a scale of 2. Lengths within 0.00001 of 1 store exactly 1, the value the
    // getters compare against.
    const float s = sqrtf(m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2]);
    if (s - 1.0f <= -0.00001f || s - 1.0f >= 0.00001f) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m_aRot[r][c] = m[r][c] / s;
        m_fScale = s;
    } else {
        SetRotation(M);
        m_fScale = 1.0f;
    }
    m_vPos = Vec3{m[3][0], m[3][1], m[3][2]};
}

Matrix4x4* Transform::GetMatrix(Matrix4x4* out, bool bIgnoreScale) const
{
    const bool bScale = !(m_fScale == 1.0f || bIgnoreScale);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out->m[r][c] = bScale ? m_aRot[r][c] * m_fScale : m_aRot[r][c];
        out->m[r][3] = 0.0f;
    }
    out->m[3][0] = m_vPos.x;
    out->m[3][1] = m_vPos.y;
    out->m[3][2] = m_vPos.z;
    out->m[3][3] = 1.0f;
    return out;
}

// The transposed rows undo the rotation, which holds only while they are perpendicular unit
// vectors, and both parts are divided by the scale. With no rotation, scale 2 and position (10, 0,
// 0) the diagonal is 0.5 and the x translation -5, so x = 12 goes back to 1.
Matrix4x4* Transform::GetInverseMatrix(Matrix4x4* out, bool bIgnoreScale) const
{
    const float p[3] = {m_vPos.x, m_vPos.y, m_vPos.z};
    float t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = -(p[0] * m_aRot[i][0] + p[1] * m_aRot[i][1] + p[2] * m_aRot[i][2]);
    const bool bScale = !(m_fScale == 1.0f || bIgnoreScale);
    const float e = bScale ? 1.0f / m_fScale : 1.0f;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out->m[r][c] = bScale ? e * m_aRot[c][r] : m_aRot[c][r];
        out->m[r][3] = 0.0f;
        out->m[3][r] = bScale ? e * t[r] : t[r];
    }
    out->m[3][3] = 1.0f;
    return out;
}

Matrix4x4* Transform::GetRotationMatrix(Matrix4x4* out) const
{
    *out = Matrix4x4{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out->m[r][c] = m_aRot[r][c];
    out->m[3][3] = 1.0f;
    return out;
}

Matrix4x4* Transform::GetRotationMatrixTransposed(Matrix4x4* out) const
{
    *out = Matrix4x4{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out->m[r][c] = m_aRot[c][r];
    out->m[3][3] = 1.0f;
    return out;
}

Vec3 Transform::TransformPoint(const Vec3& p) const
{
    const float v[3] = {p.x, p.y, p.z};
    float o[3];
    for (int c = 0; c < 3; ++c)
        o[c] = v[0] * m_aRot[0][c] + v[1] * m_aRot[1][c] + v[2] * m_aRot[2][c];
    return Vec3{o[0] * m_fScale + m_vPos.x, o[1] * m_fScale + m_vPos.y, o[2] * m_fScale + m_vPos.z};
}

LookAtFrame* BuildLookAtFrame(LookAtFrame* frame, const Vec3& eye, const Vec3& target, const Vec3& up)
{
    Vec3 forward, right;
    Vec3Normalize(&forward, Vec3Sub(target, eye));
    Vec3Normalize(&right, Vec3Cross(up, forward));
    if (right.x == 0.0f && right.y == 0.0f && right.z == 0.0f)
        right = Vec3{forward.z, 0.0f, -forward.x}; // (0, 1, 0) x forward
    frame->right = right;
    // The up axis is rebuilt from the other two, so a tilted argument still gives a perpendicular
    // frame: looking along z with up (0, 1, 1) yields (0, 1, 0).
    frame->up = Vec3Cross(forward, right);
    frame->forward = forward;
    frame->origin = eye;
    return frame;
}

static Vec3 UnitOrZero(const Vec3& v)
{
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    if (!(s > 1e-9f))
        return Vec3{0.0f, 0.0f, 0.0f};
    const float k = 1.0f / sqrtf(s);
    return Vec3{v.x * k, v.y * k, v.z * k};
}

static Vec3 Scaled(const Vec3& v, float k) { return Vec3{v.x * k, v.y * k, v.z * k}; }

Vec3* PlaneToQuad(Vec3 out[4], const Plane& plane)
{
    const Vec3 N{plane.a, plane.b, plane.c};
    const Vec3 E = fabsf(plane.b) + fabsf(plane.c) >= 0.001f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
    const Vec3 U = UnitOrZero(Vec3Cross(N, E));
    const Vec3 V = UnitOrZero(Vec3Cross(N, U));
    // With a unit normal this is the plane's point nearest the origin: normal (0, 0, 1) and d = -5
    // give (0, 0, 5).
    const Vec3 C = Scaled(N, -plane.d);
    const Vec3 u = Scaled(U, 9999.0f), v = Scaled(V, 9999.0f);
    out[0] = Vec3Add(Vec3Add(C, u), v);
    out[1] = Vec3Sub(Vec3Add(C, u), v);
    out[2] = Vec3Sub(Vec3Sub(C, u), v);
    out[3] = Vec3Add(Vec3Sub(C, u), v);
    return out;
}

static float PlaneValue(const Plane& p, const Vec3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

// Walks the edges from predecessor to current point and writes a crossing before the point itself,
// so the outline keeps its order. out must not overlap points, and a convex polygon can grow by
// one point.
int ClipPolygonByPlane(const Vec3* points, int n, const Plane& plane, Vec3* out)
{
    if (n < 2)
        return 0;
    int nOut = 0;
    for (int i = 0; i < n; ++i) {
        const Vec3& cur = points[i];
        const Vec3& pred = points[i == 0 ? n - 1 : i - 1];
        const float f = PlaneValue(plane, cur);
        const float g = PlaneValue(plane, pred);
        // Points within 0.01 of the plane count as lying on it: they are kept as they are and
        // produce no crossing, which would nearly repeat them.
        if (fabsf(f) > 0.01f && fabsf(g) > 0.01f && f * g < 0.0f) {
            // Share of the way from cur to pred: f = -1 and g = 3 give 0.25.
            const float t = f / (f - g);
            out[nOut++] = Vec3Add(cur, Scaled(Vec3Sub(pred, cur), t));
        }
        if (f > -0.01f)
            out[nOut++] = cur;
    }
    return nOut;
}

bool IntersectRayWithTriangle(const Vec3& O, const Vec3& D, const Vec3& c0, const Vec3& c1, const Vec3& c2, Vec3* hit)
{
    const Vec3 e1 = Vec3Sub(c1, c0), e2 = Vec3Sub(c2, c0);
    const Vec3 P = Vec3Cross(D, e2);
    // Moller-Trumbore test: det is near zero when the ray runs along the triangle's plane, and its
    // sign only tells the side hit, so both faces count.
    const float det = Vec3Dot(e1, P);
    if (det > -0.001f && det < 0.001f)
        return false;
    const Vec3 T = Vec3Sub(O, c0);
    // Most misses are settled before any division: n / det is surely below 0 when n has the other
    // sign than det and |n| >= |det| * 2^-64 (no quotient that large rounds to zero), and surely
    // above 1 when it has the same sign and |n| > |det| * 1.000002 (that survives the rounding of
    // the bound and of the quotient). Between those bounds the quotients are taken and tested as
    // they round, so every answer is the one the divisions give.
    const float fAbs = std::fabs(det), fLow = -(fAbs * 0x1p-64f), fHigh = fAbs * 1.000002f;
    auto signedByDet = [det](float n) { return det < 0.0f ? -n : n; };
    const float nu = Vec3Dot(T, P), su = signedByDet(nu);
    if (su <= fLow || su > fHigh)
        return false;
    const Vec3 Q = Vec3Cross(T, e1);
    const float nv = Vec3Dot(D, Q), sv = signedByDet(nv);
    if (sv <= fLow || sv > fHigh)
        return false;
    // u + v: the two quotients lie above -2^-64 each, and a sum this far above |det| keeps their
    // rounded sum above 1.
    if (su + sv > fAbs * 1.0001f)
        return false;
    const float nt = Vec3Dot(e2, Q);
    if (signedByDet(nt) <= fLow)
        return false;
    const float u = nu / det;
    if (!(u >= 0.0f && u <= 1.0f))
        return false;
    const float v = nv / det;
    if (!(v >= 0.0f && v <= 1.0f && u + v >= 0.0f && u + v <= 1.0f))
        return false;
    const float t = nt / det;
    if (!(t >= 0.0f))
        return false;
    if (hit)
        *hit = Vec3Add(O, Scaled(D, t));
    return true;
}

Matrix4x4* MatrixInverseAffine(Matrix4x4* out, const Matrix4x4& Min)
{
    // Working on a copy lets out and Min be the same matrix.
    const Matrix4x4 M = Min;
    const Vec3 t{M.m[3][0], M.m[3][1], M.m[3][2]};
    Matrix4x4 r{};
    for (int i = 0; i < 3; ++i) {
        const Vec3 row{M.m[i][0], M.m[i][1], M.m[i][2]};
        // Dividing by the squared length removes the row's scale twice, once to make it a unit
        // vector and once to invert it: a row (2, 0, 0) becomes a column with 0.5. The rows may
        // differ in length but must be perpendicular.
        const float ni = Vec3Dot(row, row);
        for (int j = 0; j < 3; ++j)
            r.m[j][i] = M.m[i][j] / ni;
        r.m[3][i] = -Vec3Dot(t, row) / ni;
    }
    r.m[3][3] = 1.0f;
    *out = r;
    return out;
}

Vec3* MatrixGetScale(Vec3* out, const Matrix4x4& M)
{
    float s[3];
    for (int i = 0; i < 3; ++i)
        s[i] = sqrtf(M.m[i][0] * M.m[i][0] + M.m[i][1] * M.m[i][1] + M.m[i][2] * M.m[i][2]);
    *out = Vec3{s[0], s[1], s[2]};
    return out;
}

Vec3* ViewMatrixEyePosition(Vec3* out, const Matrix4x4& V)
{
    const Vec3 t{V.m[3][0], V.m[3][1], V.m[3][2]};
    float e[3];
    // Solves eye * R + t = 0 with the transposed rows as the inverse of R, so the matrix must not
    // carry scale.
    for (int i = 0; i < 3; ++i)
        e[i] = -Vec3Dot(Vec3{V.m[i][0], V.m[i][1], V.m[i][2]}, t);
    *out = Vec3{e[0], e[1], e[2]};
    return out;
}

Vec4* DirectionFromAngles(Vec4* out, float a, float b)
{
    // a turns from x towards y and a positive b tilts towards -z: a = 0 with b a quarter turn
    // gives (0, 0, -1).
    const float cb = cosf(b);
    *out = Vec4{cosf(a) * cb, sinf(a) * cb, -sinf(b), 1.0f};
    return out;
}

Vec4* DirectionFromDegrees(Vec4* out, float a, float b)
{
    // Angles are clamped, not wrapped, so 370 becomes 360. The negated test also turns NaN into 0.
    if (!(a >= 0.0f))
        a = 0.0f;
    else if (a > 360.0f)
        a = 360.0f;
    if (b < -180.0f)
        b = -180.0f;
    else if (b > 180.0f)
        b = 180.0f;
    const double kDegToRad = 0.017453292519943295;
    return DirectionFromAngles(out, float(double(a) * kDegToRad), float(double(b) * kDegToRad));
}

float ProjectionReverseDepth(Matrix4x4* P)
{
    // Replaces z with w - z, so a depth of 0.25 becomes 0.75 after the divide.
    P->m[2][2] = P->m[2][3] - P->m[2][2];
    P->m[3][2] = P->m[3][3] - P->m[3][2];
    return P->m[3][2];
}

float SagParabola(float x0, float y0, float x1, float y1, float k, float* A, float* B, float* C)
{
    const float K = 1.4669231f;
    const float dx = x1 - x0, dy = y1 - y0;
    // On a level span h is half of dx, so x0 = 0 and x1 = 10 put the third point at x = 5. x0 and
    // x1 must differ, since dx is a divisor.
    const float h = dx * 0.5f - (dx / sqrtf(dx * dx + dy * dy)) * (k * dy) * (K / dx);
    const float e = x0 + h;
    const float ye = y0 - h * 0.681699f * h / (2.0f * k);
    const float x0s = x0 * x0, x1s = x1 * x1, es = e * e;
    // Leading coefficient of the parabola through both ends and (e, ye); b and c then follow from
    // the ends.
    const float a = ((x1 - e) * y0 + (e - x0) * y1 + (x0 - x1) * ye) / (x0s * (x1 - e) + x1s * (e - x0) + es * (x0 - x1));
    const float b = ((x0s - x1s) * a + dy) / dx;
    const float ax0 = a * x0s;
    const float c = y0 - ax0 - b * x0;
    if (A)
        *A = a;
    if (B)
        *B = b;
    if (C)
        *C = c;
    // The return value is a * x0 * x0, not the constant term, which comes back through C.
    return ax0;
}
