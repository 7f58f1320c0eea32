/*
 * Computes vectors, matrices, planes and quaternions in single precision, without shared state.
 * Small routines feed the larger ones: Vec4Cross supplies the cofactors for the determinant and
 * the inverse, and WorldViewProj joins the three matrices used to project and unproject points.
 * Where an output may alias an input, the result is built in a local or a temporary before it is
 * stored, and edits have to keep that order. The plain vector, plane and renderer quaternion
 * normalisers turn a zero length into a zero result instead of dividing by it.
 */
#include "math/mathFloat.h"

#include <cmath>

static float Vec4Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Vec2* Vec2Normalize(Vec2* out, const Vec2& v)
{
    const float len = sqrtf(v.x * v.x + v.y * v.y);
    // A zero vector stays zero, since 0 / 0 would give NaN. For v = {3, 4} len is 5 and the result
    // is {0.6, 0.8}.
    if (len == 0.0f) {
        *out = Vec2{0.0f, 0.0f};
        return out;
    }
    *out = Vec2{v.x / len, v.y / len};
    return out;
}

Vec3* Vec3Normalize(Vec3* out, const Vec3& v)
{
    const float s = v.x * v.x + v.y * v.y + v.z * v.z;
    // The test is on the squared length, so components whose squares underflow, such as 1e-30,
    // also give the zero vector.
    if (s == 0.0f) {
        *out = Vec3{0.0f, 0.0f, 0.0f};
        return out;
    }
    const float k = 1.0f / sqrtf(s);
    *out = Vec3{v.x * k, v.y * k, v.z * k};
    return out;
}

float Vec3NormalizeReturnLength(Vec3* v)
{
    const float s = v->x * v->x + v->y * v->y + v->z * v->z;
    // The limit applies to the squared length, so vectors shorter than about 3.2e-5 become zero
    // and report 0. The negated test sends NaN the same way.
    if (!(s > 1e-9f)) {
        *v = Vec3{0.0f, 0.0f, 0.0f};
        return 0.0f;
    }
    const float len = sqrtf(s);
    const float k = 1.0f / len;
    *v = Vec3{v->x * k, v->y * k, v->z * k};
    return len;
}

Vec4* Vec4MulMatrix(Vec4* out, const Vec4& v, const Matrix4x4& M) { return Vec4Transform(out, v, M); }

// Four-dimensional cross product: the result is perpendicular to u, v and w. A to F are the 2x2
// minors of v and w, along which u is expanded. The x, y and z unit vectors in that order give {0,
// 0, 0, -1}, a sign that MatrixDeterminant and MatrixInverse count on.
Vec4* Vec4Cross(Vec4* out, const Vec4& u, const Vec4& v, const Vec4& w)
{
    const float A = v.z * w.w - v.w * w.z;
    const float B = v.y * w.w - v.w * w.y;
    const float C = v.y * w.z - v.z * w.y;
    const float D = v.x * w.w - v.w * w.x;
    const float E = v.x * w.z - v.z * w.x;
    const float F = v.x * w.y - v.y * w.x;
    *out = Vec4{u.y * A - u.z * B + u.w * C, -(u.x * A - u.z * D + u.w * E), u.x * B - u.y * D + u.w * F,
                -(u.x * C - u.y * E + u.z * F)};
    return out;
}

Vec3* Vec3Hermite(Vec3* out, const Vec3& p1, const Vec3& t1, const Vec3& p2, const Vec3& t2, float s)
{
    const float s2 = s * s;
    const float s3 = s2 * s;
    // h1 and h3 weigh the points, h2 and h4 the tangents. At s = 0 only h1 is non-zero, giving p1;
    // at s = 1 only h3 is, giving p2. At s = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
    const float h1 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    const float h2 = s3 - 2.0f * s2 + s;
    const float h3 = 3.0f * s2 - 2.0f * s3;
    const float h4 = s3 - s2;
    *out = Vec3{h1 * p1.x + h2 * t1.x + h3 * p2.x + h4 * t2.x, h1 * p1.y + h2 * t1.y + h3 * p2.y + h4 * t2.y,
                h1 * p1.z + h2 * t1.z + h3 * p2.z + h4 * t2.z};
    return out;
}

// One coordinate of the curve, which runs from b at s = 0 to c at s = 1. The outer values only
// shape the slopes, (c - a) / 2 at b and (d - b) / 2 at c. Evenly spaced values 0, 1, 2, 3 with s
// = 0.5 give 1.5.
static float CatmullRom1(float a, float b, float c, float d, float s)
{
    return b + 0.5f * s * ((c - a) + s * ((2.0f * a - 5.0f * b + 4.0f * c - d) + s * (3.0f * b - a - 3.0f * c + d)));
}

Vec3* Vec3CatmullRom(Vec3* out, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, float s)
{
    *out = Vec3{CatmullRom1(a.x, b.x, c.x, d.x, s), CatmullRom1(a.y, b.y, c.y, d.y, s),
                CatmullRom1(a.z, b.z, c.z, d.z, s)};
    return out;
}

// Row vectors make the order world, view, projection. out must not be the projection argument,
// because the first product overwrites out before projection is read.
static void WorldViewProj(Matrix4x4* out, const Matrix4x4& projection, const Matrix4x4& view,
                          const Matrix4x4& world)
{
    MatrixMultiply(out, world, view);
    MatrixMultiply(out, *out, projection);
}

Vec3* Vec3Project(Vec3* out, const Vec3& v, const Tamb::Box& viewport, const DepthRange& depth,
                  const Matrix4x4& projection, const Matrix4x4& view, const Matrix4x4& world)
{
    Matrix4x4 M;
    WorldViewProj(&M, projection, view, world);
    Vec3 t;
    Vec3TransformCoord(&t, v, M);
    // After the divide by w, x from -1 to 1 spans the viewport from min.x to max.x, but y is
    // flipped: 1 lands on min.y and -1 on max.y. With x from 0 to 800, t.x = 0 gives 400.
    const float x0 = float(viewport.min.x), y0 = float(viewport.min.y);
    const float x1 = float(viewport.max.x), y1 = float(viewport.max.y);
    *out = Vec3{(x1 - x0) * (t.x + 1.0f) * 0.5f + x0, (y1 - y0) * (1.0f - t.y) * 0.5f + y0,
                (depth.zmax - depth.zmin) * t.z + depth.zmin};
    return out;
}

Vec3* Vec3Unproject(Vec3* out, const Vec3& v, const Tamb::Box& viewport, const DepthRange& depth,
                    const Matrix4x4& projection, const Matrix4x4& view, const Matrix4x4& world)
{
    Matrix4x4 M;
    WorldViewProj(&M, projection, view, world);
    MatrixInverse(&M, nullptr, M); // a singular product stays in place and is used as it is
    const float x0 = float(viewport.min.x), y0 = float(viewport.min.y);
    const float x1 = float(viewport.max.x), y1 = float(viewport.max.y);
    // Undoes the viewport mapping of Vec3Project, so the viewport and the depth range need a
    // non-zero extent. With x from 0 to 800, v.x = 600 gives 600 * 2 / 800 - 1 = 0.5.
    const Vec3 n{(v.x - x0) * 2.0f / (x1 - x0) - 1.0f, 1.0f - (v.y - y0) * 2.0f / (y1 - y0),
                 (v.z - depth.zmin) / (depth.zmax - depth.zmin)};
    return Vec3TransformCoord(out, n, M);
}

Matrix4x4* MatrixIdentity(Matrix4x4* out)
{
    *out = Matrix4x4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    return out;
}

Matrix4x4* MatrixMultiply(Matrix4x4* out, const Matrix4x4& A, const Matrix4x4& B)
{
    // The product is collected in t because out may be A or B; WorldViewProj passes its output as
    // A.
    Matrix4x4 t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t.m[i][j] = A.m[i][0] * B.m[0][j] + A.m[i][1] * B.m[1][j] + A.m[i][2] * B.m[2][j] + A.m[i][3] * B.m[3][j];
    *out = t;
    return out;
}

Matrix4x4* MatrixTranspose(Matrix4x4* out, const Matrix4x4& M)
{
    // Without t, a transpose in place would read elements it had already overwritten.
    Matrix4x4 t;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t.m[i][j] = M.m[j][i];
    *out = t;
    return out;
}

static Vec4 Row(const Matrix4x4& M, int r) { return Vec4{M.m[r][0], M.m[r][1], M.m[r][2], M.m[r][3]}; }
static Vec4 Col(const Matrix4x4& M, int c) { return Vec4{M.m[0][c], M.m[1][c], M.m[2][c], M.m[3][c]}; }

// Expands along the last column. The cross product of the first three columns gives the cofactors
// with the opposite sign, hence the minus: for the identity it is {0, 0, 0, -1} and the result is
// 1.
float MatrixDeterminant(const Matrix4x4& M)
{
    Vec4 v;
    Vec4Cross(&v, Col(M, 0), Col(M, 1), Col(M, 2));
    return -Vec4Dot(v, Col(M, 3));
}

// Divides the adjugate by the determinant: crossing the three rows other than row i gives column i
// of the inverse, up to sign and scale.
Matrix4x4* MatrixInverse(Matrix4x4* out, float* determinant, const Matrix4x4& M)
{
    const float det = MatrixDeterminant(M);
    if (determinant)
        *determinant = det;
    // This return comes before any write to out, so Vec3Unproject, which inverts in place, still
    // holds its original matrix afterwards.
    if (det == 0.0f || std::isnan(det))
        return nullptr;
    // M is read again for each column, so nothing may reach out until the loop has ended.
    Matrix4x4 t;
    for (int i = 0; i < 4; ++i) {
        Vec4 r[3];
        for (int k = 0, n = 0; k < 4; ++k)
            if (k != i)
                r[n++] = Row(M, k);
        Vec4 V;
        Vec4Cross(&V, r[0], r[1], r[2]);
        // Cofactor signs alternate, so the columns for odd i are negated.
        const float sign = (i & 1) ? -1.0f : 1.0f;
        t.m[0][i] = sign * V.x / det;
        t.m[1][i] = sign * V.y / det;
        t.m[2][i] = sign * V.z / det;
        t.m[3][i] = sign * V.w / det;
    }
    *out = t;
    return out;
}

Matrix4x4* MatrixTranslation(Matrix4x4* out, float x, float y, float z)
{
    MatrixIdentity(out);
    out->m[3][0] = x;
    out->m[3][1] = y;
    out->m[3][2] = z;
    return out;
}

// Unlike MatrixTranslation, which starts from the identity, this keeps the rotation, scale and
// last column already in M.
Matrix4x4* MatrixSetTranslation(Matrix4x4* M, float x, float y, float z)
{
    M->m[3][0] = x;
    M->m[3][1] = y;
    M->m[3][2] = z;
    return M;
}

Matrix4x4* MatrixScaling(Matrix4x4* out, float sx, float sy, float sz)
{
    *out = Matrix4x4{{{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, sz, 0}, {0, 0, 0, 1}}};
    return out;
}

// A positive angle turns +y towards +z: the row vector {0, 1, 0} becomes {0, c, s}.
Matrix4x4* MatrixRotationX(Matrix4x4* out, float angle)
{
    const float c = cosf(angle), s = sinf(angle);
    MatrixIdentity(out);
    out->m[1][1] = c;
    out->m[1][2] = s;
    out->m[2][1] = -s;
    out->m[2][2] = c;
    return out;
}

// A positive angle turns +z towards +x, which puts the minus sign above the diagonal, where the X
// and Z rotations have it below.
Matrix4x4* MatrixRotationY(Matrix4x4* out, float angle)
{
    const float c = cosf(angle), s = sinf(angle);
    MatrixIdentity(out);
    out->m[0][0] = c;
    out->m[0][2] = -s;
    out->m[2][0] = s;
    out->m[2][2] = c;
    return out;
}

// A positive angle turns +x towards +y; a quarter turn takes {1, 0, 0} to {0, 1, 0}.
Matrix4x4* MatrixRotationZ(Matrix4x4* out, float angle)
{
    const float c = cosf(angle), s = sinf(angle);
    MatrixIdentity(out);
    out->m[0][0] = c;
    out->m[0][1] = s;
    out->m[1][0] = -s;
    out->m[1][1] = c;
    return out;
}

Matrix4x4* MatrixRotationAxis(Matrix4x4* out, const Vec3& axis, float angle)
{
    const float len = sqrtf(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    // The axis may have any length. A zero axis skips the division and leaves only cos(angle) on
    // the upper diagonal.
    const Vec3 n = len == 0.0f ? Vec3{0.0f, 0.0f, 0.0f} : Vec3{axis.x / len, axis.y / len, axis.z / len};
    const float c = cosf(angle), s = sinf(angle), t = 1.0f - c;
    *out = Matrix4x4{{{n.x * n.x * t + c, n.x * n.y * t + n.z * s, n.x * n.z * t - n.y * s, 0.0f},
                      {n.x * n.y * t - n.z * s, n.y * n.y * t + c, n.y * n.z * t + n.x * s, 0.0f},
                      {n.x * n.z * t + n.y * s, n.y * n.z * t - n.x * s, n.z * n.z * t + c, 0.0f},
                      {0.0f, 0.0f, 0.0f, 1.0f}}};
    return out;
}

// Expects a unit quaternion, as nothing is normalised here. {0, 0, 0.7071, 0.7071} gives m[0][0] =
// 0 and m[0][1] = 1, the quarter turn of MatrixRotationZ.
Matrix4x4* MatrixFromQuaternion(Matrix4x4* out, const QuaternionXYZW& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    *out = Matrix4x4{{{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f},
                      {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f},
                      {2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f},
                      {0.0f, 0.0f, 0.0f, 1.0f}}};
    return out;
}

// Builds a left-handed view matrix that looks along +z. The camera axes stand in the columns,
// which inverts the rotation, and the last row moves eye to the origin.
Matrix4x4* MatrixLookAt(Matrix4x4* out, const Vec3& eye, const Vec3& target, const Vec3& up)
{
    Vec3 zaxis, xaxis, yaxis;
    Vec3Normalize(&zaxis, Vec3Sub(target, eye));
    // If up runs along the view direction, or eye equals target, this cross product is zero.
    // Vec3Normalize then returns zero axes and the matrix is singular.
    Vec3Normalize(&xaxis, Vec3Cross(up, zaxis));
    Vec3Normalize(&yaxis, Vec3Cross(zaxis, xaxis));
    *out = Matrix4x4{{{xaxis.x, yaxis.x, zaxis.x, 0.0f},
                      {xaxis.y, yaxis.y, zaxis.y, 0.0f},
                      {xaxis.z, yaxis.z, zaxis.z, 0.0f},
                      {-Vec3Dot(xaxis, eye), -Vec3Dot(yaxis, eye), -Vec3Dot(zaxis, eye), 1.0f}}};
    return out;
}

Matrix4x4* MatrixPerspectiveFov(Matrix4x4* out, float fovY, float aspect, float zn, float zf)
{
    const float t = tanf(fovY / 2.0f);
    *out = Matrix4x4{};
    out->m[0][0] = 1.0f / (aspect * t);
    out->m[1][1] = 1.0f / t;
    // Depth zn maps to 0 and zf to 1 after the divide by w, so the two must differ. With zn = 1
    // and zf = 101 the terms are 1.01 and -1.01: z = 101 gives (102.01 - 1.01) / 101 = 1.
    out->m[2][2] = zf / (zf - zn);
    // Copies the view depth into w, which makes the later divide shrink distant points; m[3][3]
    // has to stay 0 for that.
    out->m[2][3] = 1.0f;
    out->m[3][2] = -zn * zf / (zf - zn);
    return out;
}

Matrix4x4* MatrixOrtho(Matrix4x4* out, float w, float h, float zn, float zf)
{
    *out = Matrix4x4{};
    out->m[0][0] = 2.0f / w;
    out->m[1][1] = 2.0f / h;
    // Depth maps linearly from zn to 0 and from zf to 1, and w stays 1, so no perspective divide
    // takes effect.
    out->m[2][2] = 1.0f / (zf - zn);
    out->m[3][2] = -zn / (zf - zn);
    out->m[3][3] = 1.0f;
    return out;
}

// The normal follows (p2 - p1) x (p3 - p1), so swapping two points flips it. Points on one line
// give an all-zero plane. {0, 0, 5}, {1, 0, 5}, {0, 1, 5} give {0, 0, 1, -5}.
Plane* PlaneFromPoints(Plane* out, const Vec3& p1, const Vec3& p2, const Vec3& p3)
{
    Vec3 n;
    Vec3Normalize(&n, Vec3Cross(Vec3Sub(p2, p1), Vec3Sub(p3, p1)));
    *out = Plane{n.x, n.y, n.z, -Vec3Dot(n, p1)};
    return out;
}

// The normal is stored at the length given, and d scales with it.
Plane* PlaneFromPointNormal(Plane* out, const Vec3& point, const Vec3& normal)
{
    *out = Plane{normal.x, normal.y, normal.z, -Vec3Dot(point, normal)};
    return out;
}

Plane* PlaneNormalize(Plane* out, const Plane& p)
{
    const float s = p.a * p.a + p.b * p.b + p.c * p.c;
    if (s == 0.0f) {
        *out = Plane{0.0f, 0.0f, 0.0f, 0.0f};
        return out;
    }
    // d is scaled with the normal so that the plane keeps the same points: {0, 0, 2, -10} becomes
    // {0, 0, 1, -5}.
    const float k = 1.0f / sqrtf(s);
    *out = Plane{p.a * k, p.b * k, p.c * k, p.d * k};
    return out;
}

Vec3* PlaneIntersectLine(Vec3* out, const Plane& p, const Vec3& p1, const Vec3& p2)
{
    const Vec3 n{p.a, p.b, p.c};
    const Vec3 dir = Vec3Sub(p2, p1);
    const float den = Vec3Dot(n, dir);
    if (den == 0.0f)
        return nullptr;
    // t is measured backwards from p1 and is not clamped, so the hit may lie beyond either point.
    // For the plane {0, 0, 1, -5} and z running from 0 to 10, t = -5 / 10 = -0.5 and z = 0 + 0.5 *
    // 10 = 5.
    const float t = (Vec3Dot(n, p1) + p.d) / den;
    *out = Vec3{p1.x - t * dir.x, p1.y - t * dir.y, p1.z - t * dir.z};
    return out;
}

// The argument order matches MatrixMultiply but is the reverse of the engine's QuaternionMultiply,
// where b applies first.
QuaternionXYZW* QuaternionMultiplyXYZW(QuaternionXYZW* out, const QuaternionXYZW& q1, const QuaternionXYZW& q2)
{
    // Hamilton product q2 * q1: q1 applies first.
    const QuaternionXYZW a = q2, b = q1;
    *out = QuaternionXYZW{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
                          a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    return out;
}

QuaternionXYZW* QuaternionNormalizeXYZW(QuaternionXYZW* out, const QuaternionXYZW& q)
{
    const float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (s == 0.0f) {
        *out = QuaternionXYZW{0.0f, 0.0f, 0.0f, 0.0f};
        return out;
    }
    const float k = 1.0f / sqrtf(s);
    *out = QuaternionXYZW{q.x * k, q.y * k, q.z * k, q.w * k};
    return out;
}

// Reverses MatrixFromQuaternion up to the sign of the whole quaternion, reading only the upper 3x3
// part, which must be a pure rotation.
QuaternionXYZW* QuaternionFromMatrix(QuaternionXYZW* out, const Matrix4x4& M)
{
    const auto& m = M.m;
    const float T = 1.0f + m[0][0] + m[1][1] + m[2][2];
    QuaternionXYZW q;
    // T is four times w squared. At a half turn it is 0 and could not be divided by, so the other
    // branches start from the largest diagonal element instead.
    if (T > 1.0f) {
        const float e = 0.5f / sqrtf(T);
        q = QuaternionXYZW{(m[1][2] - m[2][1]) * e, (m[2][0] - m[0][2]) * e, (m[0][1] - m[1][0]) * e, e * T};
    } else if (m[2][2] > (m[0][0] > m[1][1] ? m[0][0] : m[1][1])) {
        // S is four times z squared, and at least 1 in this branch for a rotation. A half turn
        // about z has the diagonal -1, -1, 1, so S = 4, e = 0.25 and z = 1.
        const float S = m[2][2] + 1.0f - m[0][0] - m[1][1];
        const float e = 0.5f / sqrtf(S);
        q = QuaternionXYZW{(m[2][0] + m[0][2]) * e, (m[2][1] + m[1][2]) * e, e * S, (m[0][1] - m[1][0]) * e};
    } else if (m[0][0] < m[1][1]) {
        const float S = m[1][1] + 1.0f - m[0][0] - m[2][2];
        const float e = 0.5f / sqrtf(S);
        q = QuaternionXYZW{(m[1][0] + m[0][1]) * e, e * S, (m[2][1] + m[1][2]) * e, (m[2][0] - m[0][2]) * e};
    } else {
        const float S = m[0][0] + 1.0f - m[1][1] - m[2][2];
        const float e = 0.5f / sqrtf(S);
        q = QuaternionXYZW{e * S, (m[1][0] + m[0][1]) * e, (m[2][0] + m[0][2]) * e, (m[1][2] - m[2][1]) * e};
    }
    *out = q;
    return out;
}

float QuaternionToAxisAngleXYZW(const QuaternionXYZW& q, Vec3* axis, float* angle)
{
    const float a = 2.0f * acosf(q.w);
    if (axis)
        *axis = Vec3{q.x, q.y, q.z};
    if (angle)
        *angle = a;
    return a;
}

Tamb::Quaternion* QuaternionMultiply(Tamb::Quaternion* out, const Tamb::Quaternion& a, const Tamb::Quaternion& b)
{
    // The local r lets out be a or b, which QuaternionRotatePoint relies on for its second
    // product.
    Tamb::Quaternion r;
    r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
    r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
    *out = r;
    return out;
}

Tamb::Quaternion QuaternionNormalized(const Tamb::Quaternion& q)
{
    Tamb::Quaternion r = q;
    QuaternionNormalize(&r);
    return r;
}

Tamb::Quaternion* QuaternionNormalize(Tamb::Quaternion* q)
{
    const float s = q->w * q->w + q->x * q->x + q->y * q->y + q->z * q->z;
    // Quaternions within about 1e-6 of unit squared length are left bit for bit as they are, so
    // repeated calls do not drift. A NaN in one component spreads to all four.
    if (s < 0.999999f || s > 1.000001f || std::isnan(s)) {
        const float k = 1.0f / sqrtf(s);
        q->w *= k;
        q->x *= k;
        q->y *= k;
        q->z *= k;
    }
    return q;
}

static int32_t RoundHalfAway(float f) { return Tamb::TruncToInt32(f >= 0.0f ? f + 0.5f : f - 0.5f); }

// Rotates by q * P * conj(q), which needs a unit q, since any other length scales the point by its
// square. Coordinates pass through float, which holds integers exactly only up to 2^24.
Tamb::Point QuaternionRotatePoint(const Tamb::Quaternion& q, const Tamb::Point& p)
{
    Tamb::Quaternion P;
    P.w = 0.0f;
    P.x = float(p.x);
    P.y = float(p.y);
    P.z = float(p.z);
    Tamb::Quaternion conj;
    conj.w = q.w;
    conj.x = -q.x;
    conj.y = -q.y;
    conj.z = -q.z;
    Tamb::Quaternion R;
    QuaternionMultiply(&R, q, P);
    QuaternionMultiply(&R, R, conj);
    return Tamb::Point(RoundHalfAway(R.x), RoundHalfAway(R.y), RoundHalfAway(R.z));
}
