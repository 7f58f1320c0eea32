// Cubic Bezier curves with four integer control points (BS3 splines): the power-basis
// coefficients, integer and float evaluation, arc length by chords, the parameter for a given
// length and the straightness test. The integer kernels are exact and machine independent;
// they assume coefficients below 2^19 in magnitude (32-bit products with the parameter).
#pragma once

#include <cstdint>

#include "math/mathPoint.h"

// The parameter range: t = 0..BS3RANGE stands for 0..1.
constexpr int32_t BS3RANGE = 4096;

// P0 start, P1 start handle, P2 end handle, P3 end. 2D unless all four heights are valid.
struct BS3Spline
{
    Tamb::Point p[4];

    bool Is3D() const { return p[0].Is3D() && p[1].Is3D() && p[2].Is3D() && p[3].Is3D(); }
};

// B(t) = a[0] + a[1]*t + a[2]*t^2 + a[3]*t^3. For a 2D spline a[0].z is invalid and the other
// heights are 0.
struct BS3Coefficients
{
    Tamb::Point a[4];
};

void BS3_GetCoefficients(const BS3Spline& spline, BS3Coefficients& out);
BS3Coefficients BS3_GetCoefficients(const BS3Spline& spline);

// Integer evaluation, t in 0..BS3RANGE.
Tamb::Point BS3GetSplinePos(const BS3Coefficients& coef, int32_t t);
Tamb::Point BS3GetSplinePos2D(const BS3Spline& spline, int32_t t);
// dB/dtau over the whole range (not normalised).
Tamb::Point BS3GetSplineDir2D(const BS3Spline& spline, int32_t t);

// Single-precision evaluation at tau in [0, 1], components truncated to int32. The 3D forms fall
// back to the 2D ones unless all four control points have heights.
Tamb::Point BS3GetSplinePosF(const BS3Spline& spline, float tau);
Tamb::Point BS3GetSplinePos2DF(const BS3Spline& spline, float tau);
Tamb::Point BS3GetSplineDirF(const BS3Spline& spline, float tau);
Tamb::Point BS3GetSplineDir2DF(const BS3Spline& spline, float tau);
void BS3GetSplinePosDirF(const BS3Spline& spline, float tau, Tamb::Point& pos, Tamb::Point& dir);
void BS3GetSplinePosDir2DF(const BS3Spline& spline, float tau, Tamb::Point& pos, Tamb::Point& dir);

// Arc length as the sum of n - 1 chords (0 for n < 2). pts holds control points, or coefficients
// when bCoefficients is set; the chords are 3D where both ends have heights.
int32_t BS3GetSplineLength(const Tamb::Point* pts, int32_t n, bool bCoefficients);
int32_t BS3GetSplineLength(const BS3Spline& spline, int32_t n = 20);
int32_t BS3GetSplineLength(const BS3Coefficients& coef, int32_t n = 20);
int32_t BS3GetSplineLength2D(const BS3Spline& spline, int32_t n = 20);

// True, with the measured length stored in len, when the spline is not longer than len; stops
// walking as soon as the sum exceeds it.
bool BS3IsSplineShorter(const BS3Spline& spline, int32_t& len, int32_t n = 20);
bool BS3IsSplineShorter2D(const BS3Spline& spline, int32_t& len, int32_t n = 20);

// (chord + control polygon) / 2.
int32_t BS3GetSplineLengthEst(const BS3Spline& spline, int32_t* pChord = nullptr, int32_t* pPolygon = nullptr);

// Parameter at which the arc length from the start (or from the end) reaches len, by 39 chords.
int32_t BS3GetSplineCoefForLength2D(const BS3Spline& spline, int32_t len, bool bFromStart);

// Both handles lie on the chord line within the tolerance (arc-minutes); a zero chord or a
// zero handle is never linear.
bool BS3IsSplineLinear2D(const BS3Spline& spline, int32_t tolerance);
