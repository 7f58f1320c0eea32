/*
 * Checks the float matrix, vector, plane and quaternion routines through hand-worked cases and
 * through identities such as a matrix times its inverse or a projection undone. Together the tests
 * pin the conventions that callers build on: row vectors, translation in the last matrix row, the
 * left factor of a product applied first, a left-handed view and depth from 0 to 1. Many routines
 * return their output pointer, so calls can be nested. Several tests pass the same object as input
 * and output, and the calls that can fail must return null and leave the result untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>

#include "Tamb/math/mathFloat.h"

namespace {

const float kPiF = 3.14159265f;

Matrix4x4 Sample()
{
    // The matrix is asymmetric, invertible and has a last column other than 0, 0, 0, 1, so swapped
    // indices or a shortcut for affine matrices would show up in the results.
    return Matrix4x4{{{2, 1, 0, 0.5f}, {0.5f, 3, 1, 0}, {1, 0, 4, 1}, {3, -2, 1, 1}}};
}

void ExpectNearMatrix(const Matrix4x4& a, const Matrix4x4& b, float tol)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(a.m[r][c], b.m[r][c], tol) << r << "," << c;
}

// Stricter than comparing floats: 0 and -0 count as different. It suits checks that two call forms
// run the same arithmetic, not checks of accuracy.
bool SameBits(const Matrix4x4& a, const Matrix4x4& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

Matrix4x4 Identity()
{
    Matrix4x4 m;
    // The returned pointer refers to the local m, so it is dereferenced here and the matrix leaves
    // by value.
    return *MatrixIdentity(&m);
}

} // namespace

TEST(MathFloatMatrix, MultiplyInPlaceMatchesSeparateOutput)
{
    Matrix4x4 A = Sample(), B, R;
    MatrixRotationAxis(&B, Vec3{1, 2, 3}, 0.7f);
    MatrixMultiply(&R, A, B);
    Matrix4x4 a = A, b = B;
    // The product has to be complete before anything is stored, since writing the first row early
    // would spoil elements still to be read. The next call checks the same for the second factor.
    EXPECT_EQ(MatrixMultiply(&a, a, B), &a);
    MatrixMultiply(&b, A, b);
    EXPECT_TRUE(SameBits(a, R));
    EXPECT_TRUE(SameBits(b, R));
    // Row vectors: A applies first, then B.
    Vec4 v{1, 2, 3, 1}, va, vab, vr;
    Vec4Transform(&va, v, A);
    Vec4Transform(&vab, va, B);
    Vec4Transform(&vr, v, R);
    EXPECT_NEAR(vab.x, vr.x, 1e-4f);
    EXPECT_NEAR(vab.w, vr.w, 1e-4f);
}

TEST(MathFloatMatrix, DeterminantAndInverse)
{
    EXPECT_FLOAT_EQ(MatrixDeterminant(Identity()), 1.0f);
    Matrix4x4 S;
    EXPECT_FLOAT_EQ(MatrixDeterminant(*MatrixScaling(&S, 2, 3, 4)), 24.0f);
    Matrix4x4 swapped = Identity();
    // Exchanging two rows of the identity flips the sign of the determinant, which catches a lost
    // sign in the expansion.
    swapped.m[0][0] = swapped.m[1][1] = 0;
    swapped.m[0][1] = swapped.m[1][0] = 1;
    EXPECT_FLOAT_EQ(MatrixDeterminant(swapped), -1.0f);

    const Matrix4x4 M = Sample();
    Matrix4x4 inv, prod;
    float det = 0;
    ASSERT_NE(MatrixInverse(&inv, &det, M), nullptr);
    EXPECT_NE(det, 0.0f);
    // Both orders are multiplied out, since a transposed or partly wrong inverse could look right
    // from one side.
    ExpectNearMatrix(*MatrixMultiply(&prod, M, inv), Identity(), 1e-5f);
    ExpectNearMatrix(*MatrixMultiply(&prod, inv, M), Identity(), 1e-5f);
    Matrix4x4 self = M;
    // The determinant pointer is optional, and the source may also be the destination.
    MatrixInverse(&self, nullptr, self); // in place
    EXPECT_TRUE(SameBits(self, inv));

    Matrix4x4 singular = M;
    for (int c = 0; c < 4; ++c)
        singular.m[2][c] = singular.m[1][c]; // two equal rows
    Matrix4x4 out = Sample();
    // The output and the determinant start with recognisable values. After the failure the
    // determinant must have been overwritten with 0, while the matrix must still hold its old
    // contents.
    det = 5.0f;
    EXPECT_EQ(MatrixInverse(&out, &det, singular), nullptr);
    EXPECT_EQ(det, 0.0f);
    EXPECT_TRUE(SameBits(out, Sample()));
}

TEST(MathFloatMatrix, TransformsOfPointsAndNormals)
{
    Matrix4x4 T;
    MatrixTranslation(&T, 1, 2, 3);
    Vec3 p;
    // A point counts as having w = 1 and picks up the translation, so (1, 1, 1) moves to (2, 3,
    // 4). A normal is a direction and ignores it.
    Vec3TransformCoord(&p, Vec3{1, 1, 1}, T);
    EXPECT_EQ(p.x, 2.0f);
    EXPECT_EQ(p.z, 4.0f);
    Vec3TransformNormal(&p, Vec3{1, 1, 1}, T);
    EXPECT_EQ(p.x, 1.0f);
    // A w column giving 2 halves x, y and z.
    Matrix4x4 W = Identity();
    W.m[3][3] = 2.0f;
    Vec3TransformCoord(&p, Vec3{4, 6, 8}, W);
    EXPECT_EQ(p.x, 2.0f);
    EXPECT_EQ(p.y, 3.0f);
    EXPECT_EQ(p.z, 4.0f);
    Vec4 v;
    // Vec3Transform returns the raw four components: w is 2 and x is still 4, with the division
    // left to the caller.
    Vec3Transform(&v, Vec3{4, 6, 8}, W);
    EXPECT_EQ(v.w, 2.0f);
    EXPECT_EQ(v.x, 4.0f);
    Matrix4x4 S;
    // Only the translation is replaced, so the scale already in the matrix survives.
    MatrixSetTranslation(MatrixScaling(&S, 2, 2, 2), 7, 8, 9);
    EXPECT_EQ(S.m[0][0], 2.0f);
    EXPECT_EQ(S.m[3][1], 8.0f);
    Matrix4x4 Tt;
    MatrixTranspose(&Tt, T);
    EXPECT_EQ(Tt.m[0][3], 1.0f);
    MatrixTranspose(&Tt, Tt);
    EXPECT_TRUE(SameBits(Tt, T));
}

TEST(MathFloatMatrix, Rotations)
{
    Matrix4x4 R, Z;
    MatrixRotationAxis(&R, Vec3{0, 0, 0}, 0.0f);
    EXPECT_TRUE(SameBits(R, Identity()));
    // A zero axis cannot be normalised and contributes nothing, which leaves the cosine on the
    // diagonal. For a quarter turn that is nearly 0, so only the last element remains; for the
    // zero angle above it is 1 and gives the identity.
    MatrixRotationAxis(&R, Vec3{0, 0, 0}, kPiF / 2);
    Matrix4x4 diag{};
    diag.m[3][3] = 1;
    ExpectNearMatrix(R, diag, 1e-6f);
    for (float a : {0.3f, -1.2f, 2.5f}) {
        // The axis has length 5 on purpose: the builder must normalise it and then match the
        // dedicated z rotation bit for bit.
        MatrixRotationAxis(&R, Vec3{0, 0, 5}, a);
        MatrixRotationZ(&Z, a);
        EXPECT_TRUE(SameBits(R, Z)) << a;
    }
    Vec3 p;
    Matrix4x4 X, Y;
    // Positive quarter turns go round in a cycle: about x they take +y to +z, about y +z to +x,
    // and about z +x to +y. A flipped sign in one builder breaks its step.
    Vec3TransformCoord(&p, Vec3{0, 1, 0}, *MatrixRotationX(&X, kPiF / 2));
    EXPECT_NEAR(p.z, 1.0f, 1e-6f);
    Vec3TransformCoord(&p, Vec3{0, 0, 1}, *MatrixRotationY(&Y, kPiF / 2));
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    Vec3TransformCoord(&p, Vec3{1, 0, 0}, *MatrixRotationZ(&Z, kPiF / 2));
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);
}

TEST(MathFloatMatrix, CamerasAndProjection)
{
    Matrix4x4 V, P;
    MatrixLookAt(&V, Vec3{0, 0, -10}, Vec3{0, 0, 0}, Vec3{0, 1, 0});
    Vec3 p;
    Vec3TransformCoord(&p, Vec3{0, 0, 0}, V);
    EXPECT_NEAR(p.z, 10.0f, 1e-6f);
    Vec3TransformCoord(&p, Vec3{1, 0, 0}, V);
    EXPECT_NEAR(p.x, 1.0f, 1e-6f); // left-handed: +x stays right when looking along +z

    // A 90 degree vertical field gives a y scale of 1 / tan(45°) = 1, and the aspect of 2 halves
    // it for x. The point (10, 10, 10) therefore lands at 0.5 and 1 after division by its depth.
    MatrixPerspectiveFov(&P, kPiF / 2, 2.0f, 1.0f, 100.0f);
    Vec3TransformCoord(&p, Vec3{0, 0, 1}, P);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);
    Vec3TransformCoord(&p, Vec3{0, 0, 100}, P);
    EXPECT_NEAR(p.z, 1.0f, 1e-6f);
    Vec3TransformCoord(&p, Vec3{10, 10, 10}, P);
    EXPECT_NEAR(p.x, 0.5f, 1e-6f);
    EXPECT_NEAR(p.y, 1.0f, 1e-6f);

    Matrix4x4 O;
    // The arguments are the full width and height, so x = 10 and y = -5 lie on the edges, and z =
    // 25 is halfway through the depth of 50.
    MatrixOrtho(&O, 20, 10, 0, 50);
    Vec3TransformCoord(&p, Vec3{10, -5, 25}, O);
    EXPECT_FLOAT_EQ(p.x, 1.0f);
    EXPECT_FLOAT_EQ(p.y, -1.0f);
    EXPECT_FLOAT_EQ(p.z, 0.5f);

    const Tamb::Box vp(Tamb::Point(0, 0), Tamb::Point(800, 600));
    const DepthRange dr{0.0f, 1.0f};
    const Matrix4x4 W = Identity();
    Vec3 screen, back;
    Vec3Project(&screen, Vec3{3, -2, 20}, vp, dr, P, V, W);
    Vec3Unproject(&back, screen, vp, dr, P, V, W);
    EXPECT_NEAR(back.x, 3.0f, 1e-3f);
    EXPECT_NEAR(back.y, -2.0f, 1e-3f);
    // Depth gets a looser bound because perspective squeezes distant z together. At view depth 30,
    // one unit of z changes the screen depth by only about 1/890, so rounding errors grow by that
    // factor on the way back.
    EXPECT_NEAR(back.z, 20.0f, 1e-2f);
    Vec3Project(&screen, Vec3{0, 0, 0}, vp, dr, P, V, W);
    EXPECT_FLOAT_EQ(screen.x, 400.0f); // centre of the viewport
    EXPECT_FLOAT_EQ(screen.y, 300.0f);
}

TEST(MathFloatVector, NormalizingAndCurves)
{
    // A length of 3e-5 already counts as zero: the vector is cleared and 0 is returned, instead of
    // scaling up what is mostly rounding noise.
    Vec3 v{0, 0, 3e-5f};
    EXPECT_EQ(Vec3NormalizeReturnLength(&v), 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    v = Vec3{0, 3, 4};
    EXPECT_FLOAT_EQ(Vec3NormalizeReturnLength(&v), 5.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    Vec3 n;
    Vec3Normalize(&n, Vec3{0, 0, 0});
    EXPECT_EQ(n.x, 0.0f);
    Vec2 n2;
    Vec2Normalize(&n2, Vec2{3, 4});
    EXPECT_FLOAT_EQ(n2.x, 0.6f);
    Vec2Normalize(&n2, Vec2{0, 0});
    EXPECT_EQ(n2.y, 0.0f);

    const Vec3 a{0, 0, 0}, b{1, 2, 3}, c{4, 5, 6}, d{9, 9, 9}, t{1, 1, 1};
    Vec3 r;
    // At parameter 0 and 1 the curve must hit its end positions exactly, whatever the tangents
    // are, so that joined pieces meet without a gap.
    Vec3Hermite(&r, b, t, c, t, 0.0f);
    EXPECT_EQ(r.x, 1.0f);
    Vec3Hermite(&r, b, t, c, t, 1.0f);
    EXPECT_EQ(r.z, 6.0f);
    // The curve runs from the second to the third point. The outer two, a and d, only shape the
    // slopes and are not reached.
    Vec3CatmullRom(&r, a, b, c, d, 0.0f);
    EXPECT_EQ(r.y, 2.0f);
    Vec3CatmullRom(&r, a, b, c, d, 1.0f);
    EXPECT_EQ(r.y, 5.0f);

    Vec4 x;
    const Vec4 u{1, 2, 3, 4}, w1{0, 1, 0, 2}, w2{3, 0, 1, 1};
    Vec4Cross(&x, u, w1, w2);
    // The product of three vectors in four dimensions is perpendicular to its inputs, so these dot
    // products must vanish up to rounding.
    EXPECT_NEAR(x.x * u.x + x.y * u.y + x.z * u.z + x.w * u.w, 0.0f, 1e-5f);
    EXPECT_NEAR(x.x * w2.x + x.y * w2.y + x.z * w2.z + x.w * w2.w, 0.0f, 1e-5f);
}

TEST(MathFloatPlane, BuildNormalizeIntersect)
{
    Plane p;
    // The order of the points sets the side the normal faces: (1, 0, 0) cross (0, 1, 0) points to
    // +z. With c = 1, the term d = -5 makes the plane equation zero at z = 5.
    PlaneFromPoints(&p, Vec3{0, 0, 5}, Vec3{1, 0, 5}, Vec3{0, 1, 5});
    EXPECT_FLOAT_EQ(p.c, 1.0f);
    EXPECT_FLOAT_EQ(p.d, -5.0f);
    PlaneFromPointNormal(&p, Vec3{0, 0, 5}, Vec3{0, 0, 2});
    EXPECT_FLOAT_EQ(p.c, 2.0f); // not normalised
    EXPECT_FLOAT_EQ(p.d, -10.0f);
    // Normalising divides all four coefficients by the length of the normal, here 2. Leaving d at
    // -10 would move the plane.
    PlaneNormalize(&p, p);
    EXPECT_FLOAT_EQ(p.c, 1.0f);
    EXPECT_FLOAT_EQ(p.d, -5.0f);
    PlaneNormalize(&p, Plane{0, 0, 0, 5});
    EXPECT_EQ(p.d, 0.0f);

    PlaneFromPointNormal(&p, Vec3{0, 0, 5}, Vec3{0, 0, 1});
    Vec3 hit{7, 7, 7};
    // The two points define an endless line, not a segment: the plane at z = 5 lies well beyond
    // the second point at z = 1 and still counts as a hit.
    ASSERT_NE(PlaneIntersectLine(&hit, p, Vec3{1, 2, 0}, Vec3{1, 2, 1}), nullptr);
    EXPECT_FLOAT_EQ(hit.z, 5.0f);
    EXPECT_FLOAT_EQ(hit.x, 1.0f);
    hit = Vec3{7, 7, 7};
    // This line runs parallel to the plane, so there is no single crossing: the call returns null
    // and hit keeps its 7.
    EXPECT_EQ(PlaneIntersectLine(&hit, p, Vec3{0, 0, 0}, Vec3{1, 0, 0}), nullptr);
    EXPECT_EQ(hit.x, 7.0f);
}

TEST(MathFloatQuaternion, MatrixRoundTripInEveryBranch)
{
    // Identity (trace branch), half turns about z, y and x (the three diagonal branches), and
    // rotations near each so that the off-diagonal terms matter.
    const struct { Vec3 axis; float angle; } cases[] = {
        {{0, 0, 1}, 0.0f},  {{0, 0, 1}, kPiF}, {{0, 1, 0}, kPiF},  {{1, 0, 0}, kPiF},
        {{1, 2, 3}, 0.8f},  {{0.1f, 0.2f, 1}, 3.0f}, {{0.2f, 1, 0.1f}, 3.0f}, {{1, 0.1f, 0.2f}, 3.0f},
    };
    for (const auto& c : cases) {
        Vec3 n;
        Vec3Normalize(&n, c.axis);
        const float s = sinf(c.angle / 2);
        const QuaternionXYZW q{n.x * s, n.y * s, n.z * s, cosf(c.angle / 2)};
        Matrix4x4 M;
        QuaternionXYZW back;
        QuaternionFromMatrix(&back, *MatrixFromQuaternion(&M, q));
        // q and -q describe the same rotation, and the conversion back may return either one. The
        // sign of the dot product lines them up before the components are compared.
        const float sign = (back.x * q.x + back.y * q.y + back.z * q.z + back.w * q.w) < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x * sign, q.x, 2e-6f) << c.angle;
        EXPECT_NEAR(back.y * sign, q.y, 2e-6f) << c.angle;
        EXPECT_NEAR(back.z * sign, q.z, 2e-6f) << c.angle;
        EXPECT_NEAR(back.w * sign, q.w, 2e-6f) << c.angle;
        // The matrix agrees with the axis-angle builder.
        Matrix4x4 A;
        // The builder receives the raw axis, not n, so the agreement also depends on its own
        // normalisation.
        ExpectNearMatrix(M, *MatrixRotationAxis(&A, c.axis, c.angle), 2e-6f);
    }
}

TEST(MathFloatQuaternion, RendererProductAppliesFirstThenSecond)
{
    QuaternionXYZW q1, q2, q12;
    QuaternionNormalizeXYZW(&q1, QuaternionXYZW{0.1f, 0.5f, 0.2f, 0.8f});
    QuaternionNormalizeXYZW(&q2, QuaternionXYZW{-0.4f, 0.1f, 0.3f, 0.6f});
    QuaternionMultiplyXYZW(&q12, q1, q2);
    Matrix4x4 M1, M2, M12, P;
    MatrixFromQuaternion(&M1, q1);
    MatrixFromQuaternion(&M2, q2);
    MatrixFromQuaternion(&M12, q12);
    // With row vectors, M1 * M2 rotates by q1 first and by q2 second, and the quaternion product
    // must keep that order.
    ExpectNearMatrix(M12, *MatrixMultiply(&P, M1, M2), 1e-6f);
    QuaternionXYZW z;
    QuaternionNormalizeXYZW(&z, QuaternionXYZW{0, 0, 0, 0});
    EXPECT_EQ(z.w, 0.0f);
    Vec3 axis;
    float angle = 0;
    // With w = 0 the angle is 2 * acos(0), half a turn, and it is both returned and stored. The
    // axis is the raw x, y, z part, so a caller needing a unit axis must normalise it.
    EXPECT_FLOAT_EQ(QuaternionToAxisAngleXYZW(QuaternionXYZW{0, 0, 0.5f, 0}, &axis, &angle), kPiF);
    EXPECT_FLOAT_EQ(angle, kPiF);
    EXPECT_EQ(axis.z, 0.5f); // not normalised
}

TEST(MathFloatQuaternion, EngineLayout)
{
    Tamb::Quaternion a{0.8f, 0.1f, 0.5f, 0.2f}, b{0.6f, -0.4f, 0.1f, 0.3f}, r;
    QuaternionMultiply(&r, a, b);
    // This type lists w first, unlike QuaternionXYZW, so the same initialiser means a different
    // rotation in each. The expected value is w1 * w2 minus the dot product of the vector parts.
    EXPECT_FLOAT_EQ(r.w, 0.8f * 0.6f - 0.1f * -0.4f - 0.5f * 0.1f - 0.2f * 0.3f);
    QuaternionMultiply(&a, a, b); // output aliases an input
    EXPECT_EQ(a, r);

    Tamb::Quaternion q{1.00000025f, 0, 0, 0}; // squared length 1.0000005: left alone
    EXPECT_EQ(QuaternionNormalized(q), q);
    q = Tamb::Quaternion{1.000005f, 0, 0, 0}; // squared length 1.00001: rescaled
    EXPECT_FLOAT_EQ(QuaternionNormalized(q).w, 1.0f);
    q = Tamb::Quaternion{0, 3, 0, 4};
    QuaternionNormalize(&q);
    EXPECT_FLOAT_EQ(q.x, 0.6f);
    // A NaN must come through as NaN and not be turned into a valid-looking rotation.
    q = Tamb::Quaternion{NAN, 0, 0, 0};
    EXPECT_TRUE(std::isnan(QuaternionNormalized(q).w));
}

TEST(MathFloatQuaternion, RotatesIntegerPoints)
{
    const Tamb::Point p(1000, -20, 7);
    EXPECT_EQ(QuaternionRotatePoint(Tamb::Quaternion{}, p), p);
    // A quaternion holds half the rotation angle, so a 90 degree turn is built from 45 degrees.
    const float h = kPiF / 4;
    const Tamb::Quaternion z90{cosf(h), 0, 0, sinf(h)};
    EXPECT_EQ(QuaternionRotatePoint(z90, Tamb::Point(1000, 0, 0)), Tamb::Point(0, 1000, 0));
    // Tiny turns leave y at -0.4 and -0.6 units: rounded half away from zero to 0 and -1.
    for (const auto& c : {std::pair{-0.0004f, 0}, std::pair{-0.0006f, -1}}) {
        const Tamb::Quaternion q{cosf(c.first / 2), 0, 0, sinf(c.first / 2)};
        // The turn also leaves x at or just under 1000, which has to round back to 1000; plain
        // truncation could lose a unit there.
        const Tamb::Point r = QuaternionRotatePoint(q, Tamb::Point(1000, 0, 0));
        EXPECT_EQ(r, Tamb::Point(1000, c.second, 0));
    }
}
