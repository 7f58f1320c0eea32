/*
 * Splits the sun-shadow range into cascades and derives for each its light matrices, caster
 * culling planes and shadow-map scissor. UpdateShadowCascadeSplits has to run first: it fills the
 * file-wide setup and cascade table with distances, device-space boxes and bounding radii, and
 * rebuilds them only when a compared input changed. SunShadow::SetupCascadeViews then walks that
 * table and either reuses a cascade's previous light matrices or builds new ones, depending on its
 * update interval. The shared state has no lock, so calls must not overlap. Points are row vectors
 * multiplied from the left, and world z is up.
 */
#include "Vell/effects/reSunShadow.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"

namespace Vell {

namespace {

// Doubles as the record of the last accepted inputs: UpdateShadowCascadeSplits compares against it
// to decide whether to rebuild.
ShadowCascadeSetup s_Setup;
ShadowCascade s_aCascades[nMaxShadowCascades];
// FLT_MIN is the smallest positive float, not the most negative, so until a real range is written
// the camera's own near and far planes win the max and min in UpdateShadowCascadeSplits.
VisibleDepthRange s_Range = {FLT_MIN, FLT_MAX, {}};

Vec3 Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Scale(const Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Zero stays zero.
Vec3 Normalised(const Vec3& v)
{
    const float l = std::sqrt(Dot(v, v));
    return l > 0.0f ? Scale(v, 1.0f / l) : Vec3{0, 0, 0};
}

// p x M with the division by w, skipped when w is exactly 1.
Vec3 Project(const Vec3& p, const Matrix4x4& M)
{
    Vec4 r;
    Vec3Transform(&r, p, M);
    if (r.w != 1.0f)
        return {r.x / r.w, r.y / r.w, r.z / r.w};
    return {r.x, r.y, r.z};
}

// A singular matrix yields the identity, so callers get defined values and no failure signal.
Matrix4x4 Inverse(const Matrix4x4& M)
{
    Matrix4x4 r{};
    if (!MatrixInverse(&r, nullptr, M))
        MatrixIdentity(&r);
    return r;
}

Matrix4x4 Mul(const Matrix4x4& a, const Matrix4x4& b)
{
    Matrix4x4 r;
    MatrixMultiply(&r, a, b);
    return r;
}

// The corner order is a contract: 0 to 3 go round the z0 face, 4 to 7 repeat it at z1. The edge
// table in BuildCasterCullingPlanes indexes into it.
void BoxCorners(const CascadeBox& b, Vec3* p)
{
    const Vec3 c[8] = {{b.x0, b.y0, b.z0}, {b.x0, b.y1, b.z0}, {b.x1, b.y1, b.z0}, {b.x1, b.y0, b.z0},
                       {b.x0, b.y0, b.z1}, {b.x0, b.y1, b.z1}, {b.x1, b.y1, b.z1}, {b.x1, b.y0, b.z1}};
    std::copy(c, c + 8, p);
}

// Projected depth of the view-space point (0, 0, d).
float ProjectedDepth(float d, const Matrix4x4& p)
{
    const float n = d * p.m[2][2] + p.m[3][2];
    const float w = d * p.m[2][3] + p.m[3][3];
    return w == 1.0f ? n : n / w;
}

// A plane of a's homogeneous space in b's, for p_a = p_b x W.
Plane TransformPlane(const Plane& p, const Matrix4x4& W)
{
    const float v[4] = {p.a, p.b, p.c, p.d};
    float r[4];
    // (p x W) · v equals p · (W v), so the plane is carried over by W itself and no inverse is
    // needed.
    for (int j = 0; j < 4; ++j)
        r[j] = W.m[j][0] * v[0] + W.m[j][1] * v[1] + W.m[j][2] * v[2] + W.m[j][3] * v[3];
    return {r[0], r[1], r[2], r[3]};
}

// d is divided along with the normal, which makes PlaneSide a distance in world units; the
// extrusion shift on d relies on that. A plane without a normal becomes all zeros instead of
// dividing by zero.
Plane NormalisedPlane(const Plane& p)
{
    const float l = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    if (l == 0.0f)
        return {0, 0, 0, 0};
    return {p.a / l, p.b / l, p.c / l, p.d / l};
}

float PlaneSide(const Plane& p, const Vec3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

} // namespace

ShadowCascadeSetup& GetShadowCascadeSetup() { return s_Setup; }
ShadowCascade* GetShadowCascades() { return s_aCascades; }
VisibleDepthRange& GetVisibleDepthRange() { return s_Range; }

void ResetShadowCascades()
{
    s_Setup = ShadowCascadeSetup{};
    std::fill(std::begin(s_aCascades), std::end(s_aCascades), ShadowCascade{});
}

void ResetVisibleDepthRange()
{
    s_Range = VisibleDepthRange{FLT_MIN, FLT_MAX, {}};
}

// The result has at least one entry: null or empty text gives {0}. Empty fields count as 0 and
// anything after the digits is skipped up to the comma, so "3, -2x,,7" gives 3, -2, 0, 7 and "1,"
// gives 1, 0.
std::vector<int32_t> ParseIntList(const char* szText)
{
    std::vector<int32_t> out;
    const char* p = szText ? szText : "";
    for (;;)
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
            ++p;
        bool bNegative = false;
        if (*p == '+' || *p == '-')
            bNegative = *p++ == '-';
        int64_t n = 0;
        // Saturating one above INT32_MAX keeps the 64-bit accumulator from overflowing on long
        // digit runs and still lets a negative entry reach INT32_MIN; the clamp below trims the
        // positive case.
        for (; *p >= '0' && *p <= '9'; ++p)
            n = std::min<int64_t>(n * 10 + (*p - '0'), int64_t(INT32_MAX) + 1);
        out.push_back(int32_t(std::clamp<int64_t>(bNegative ? -n : n, INT32_MIN, INT32_MAX)));
        while (*p && *p != ',')
            ++p;
        if (!*p)
            return out;
        ++p;
    }
}

// Solves for the first length K at which all levels, each M times longer than the one before and
// overlapping it, exactly span R. With two levels, M = 2, O = 0.5 and R = 100 the sum is -0.75 - 3
// = -3.75, so K = 150 / 3.75 = 40: the first level covers 0 to 40, the second 20 to 100. Without
// levels the result is not finite, and the caller's level loop does not run.
float ComputeFirstCascadeLength()
{
    const float M = s_Setup.fMultiplier, O = s_Setup.fOverlap, R = s_Setup.fRange;
    const int32_t n = s_Setup.nLevels;
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i)
        sum += (std::pow(-O, float(n - i)) - 1.0f) * std::pow(M, float(i));
    return -(1.0f + O) * R / sum;
}

// Widens the measured depth range by the camera's movement since an earlier rendered position. The
// stored range is changed in place, so repeated calls keep widening it until someone writes a new
// one through GetVisibleDepthRange.
void AdjustVisibleDepthRange(const CascadeFrameInput& in)
{
    // Three readback slots at most; a larger latency would index past them.
    const int32_t nSlots = std::clamp(Kesh::Vars::vell_ShadowSDSMReadbackLatency.m_nValue, 0, 2) + 1;
    // The second modulo keeps the slot non-negative for a negative counter: -1 with three slots
    // gives -1, then 2.
    const int32_t c = ((in.nFrameCounter % nSlots) + nSlots) % nSlots;
    const int32_t n = (c + 1) % nSlots;
    // Written before the old slot is read: with zero latency both are slot 0, and the position
    // just stored is the one compared.
    float* pNext = s_Range.aCameraPos[n];
    pNext[0] = in.renderedCameraPos.x;
    pNext[1] = in.renderedCameraPos.y;
    pNext[2] = in.renderedCameraPos.z;
    const float* pOld = s_Range.aCameraPos[c];
    const Vec3 d = Sub({pOld[0], pOld[1], pOld[2]}, in.camera.pos);
    const float l = std::sqrt(Dot(d, d));
    // An old position ahead of the camera means it moved back, so the measured far depth is now
    // farther away; otherwise it moved forward and the near depth came closer.
    if (Dot(d, in.camera.forward) >= 0.0f)
        s_Range.fFarthest += l;
    else
        s_Range.fNearest -= l;
}

// Unprojects the box to view space and takes the largest distance from the centre to a corner.
// fCenter interpolates device depth, not distance, between z0 and z1. The anchor keeps the centre
// as box fractions so that BuildCascadeLightMatrices finds the same point in world space.
float ComputeCascadeSphereRadius(const CascadeBox& b, const Matrix4x4& projection, float* pAnchor, float fCenter)
{
    const Matrix4x4 inv = Inverse(projection);
    const Vec3 centre = Project({(b.x0 + b.x1) * 0.5f, (b.y0 + b.y1) * 0.5f, b.z0 + fCenter * (b.z1 - b.z0)}, inv);
    Vec3 corners[8];
    BoxCorners(b, corners);
    float r2 = 0.0f;
    for (const Vec3& c : corners)
    {
        const Vec3 d = Sub(Project(c, inv), centre);
        r2 = std::max(r2, Dot(d, d));
    }
    pAnchor[0] = 0.5f;
    pAnchor[1] = 0.5f;
    pAnchor[2] = fCenter;
    return std::sqrt(r2);
}

// Returns true when the cascade table was rebuilt, false when every compared input matched the
// stored setup.
bool UpdateShadowCascadeSplits(const CascadeFrameInput& in)
{
    using namespace Kesh::Vars;
    // The change flags are consumed here, before the early return, so each must be latched first;
    // clearing one unread would lose the edit.
    const bool bCascades = vell_ShadowCSMCascades.m_bChanged != 0;
    const bool bFade = vell_ShadowFadeOutRangePercent.m_bChanged != 0;
    const bool bFrequency = vell_ShadowCSMUpdateFrequency.m_bChanged != 0;
    const bool bCenter = vell_ShadowCSMCenterZ.m_bChanged != 0;
    vell_ShadowCSMCascades.m_bChanged = 0;
    vell_ShadowFadeOutRangePercent.m_bChanged = 0;
    vell_ShadowCSMUpdateFrequency.m_bChanged = 0;
    vell_ShadowCSMCenterZ.m_bChanged = 0;

    const float M = float(std::clamp(vell_ShadowCSMRangeMultiplier.m_nValue, 100, 1000)) * 0.01f;
    const float O = float(std::clamp(vell_ShadowCSMRangeOverlap.m_nValue, 0, 80)) * 0.01f;
    // Runs on every call, ahead of the comparison, because it records this frame's camera position
    // and feeds S and R below.
    AdjustVisibleDepthRange(in);
    const CascadeCamera& cam = in.camera;
    const float S = std::max(cam.fNear, s_Range.fNearest);
    const float R = std::min({cam.fFar, s_Range.fFarthest, in.fSunShadowRange}) - S;

    ShadowCascadeSetup& st = s_Setup;
    if (O == st.fOverlap && R == st.fRange && M == st.fMultiplier && !bCascades && !bFade && !bFrequency &&
        !bCenter && st.fFovX == cam.fFovX && st.fFovY == cam.fFovY && st.fNear == cam.fNear && st.fFar == cam.fFar)
        return false;

    if (bCascades)
    {
        // The table has 32 records and the level list 33 entries: later entries are ignored
        // and the counts cut so that their sum fits.
        const std::vector<int32_t> list = ParseIntList(vell_ShadowCSMCascades.m_sValue.c_str());
        st.nLevels = std::min(int32_t(list.size()), nMaxShadowCascadeLevels);
        st.nCascades = 0;
        for (int32_t i = 0; i < st.nLevels; ++i)
        {
            // Each count is cut to the records still free: with 32 records "1,4,40" becomes 1, 4,
            // 27, and any later level gets 0.
            st.anLevelCascades[i] = std::clamp(list[size_t(i)], 0, nMaxShadowCascades - st.nCascades);
            st.nCascades += st.anLevelCascades[i];
        }
    }
    // Intervals are listed per level but stored per cascade, so a new cascade layout also forces
    // this expansion. The last entry serves all deeper levels: layout "1,1,2" with "0,50" gives 0,
    // 50, 50, 50.
    if (bFrequency || bCascades)
    {
        const std::vector<int32_t> list = ParseIntList(vell_ShadowCSMUpdateFrequency.m_sValue.c_str());
        const int32_t nEntries = int32_t(list.size());
        int32_t k = 0;
        for (int32_t i = 0; i < st.nLevels; ++i)
            for (int32_t j = 0; j < st.anLevelCascades[i]; ++j)
                st.anUpdateInterval[k++] = list[size_t(std::min(i, nEntries - 1))];
    }
    st.fRange = R;
    st.fMultiplier = M;
    st.fOverlap = O;
    st.fFovX = cam.fFovX;
    st.fFovY = cam.fFovY;
    st.fNear = cam.fNear;
    st.fFar = cam.fFar;

    // Must follow the stores above, since the length is computed from the setup and not from the
    // locals.
    float K = ComputeFirstCascadeLength();
    const float F = float(std::clamp(vell_ShadowFadeOutRangePercent.m_nValue, 0, 100)) * 0.01f;
    const float c = float(vell_ShadowCSMCenterZ.m_nValue) * 0.01f;
    // K is the current level's length, P its overlap with the next and H its starting depth.
    float P = K * O;
    float H = S;
    int32_t k = 0;
    for (int32_t i = 0; i < st.nLevels; ++i)
    {
        const int32_t nCount = st.anLevelCascades[i];
        for (int32_t j = 0; j < nCount; ++j, ++k)
        {
            ShadowCascade& r = s_aCascades[k];
            r.fNear = H;
            r.fFar = H + K;
            CascadeBox& b = r.ndc;
            // Two or four cascades in a level share it as side-by-side vertical strips: with four,
            // j = 1 covers x from -0.5 to 0. With any other count each cascade spans the full
            // width.
            if (nCount == 2)
                b.x0 = float(j) - 1.0f, b.x1 = float(j);
            else if (nCount == 4)
                b.x0 = 0.5f * float(j) - 1.0f, b.x1 = 0.5f * float(j) - 0.5f;
            else
                b.x0 = -1.0f, b.x1 = 1.0f;
            b.y0 = -1.0f;
            b.y1 = 1.0f;
            b.z0 = ProjectedDepth(H, cam.projection);
            b.z1 = ProjectedDepth(H + K, cam.projection);
            r.fRadius = ComputeCascadeSphereRadius(b, cam.projection, r.anchor, c);
            // Inner levels fade across their overlap with the next one; the last has no successor
            // and fades over a percentage of its own length.
            r.fFade = i + 1 < st.nLevels ? P : F * K;
            // The outer levels' distances are stretched after the boxes are built, so the boxes
            // and radii still follow the tighter visible range.
            if (i == 0)
                r.fNear = cam.fNear;
            if (i + 1 == st.nLevels)
                r.fFar = in.fSunShadowRange;
        }
        // The next level starts P before this one ends. Continuing the example with K = 40 and P =
        // 20: H advances by 20, K becomes 80 and P becomes (80 - 20) x 0.5 = 30.
        H += K - P;
        const float K2 = K * M;
        P = (K2 - P) * O;
        K = K2;
    }
    return true;
}

bool UpdateShadowCascadeSplits(const Camera& camera, float fSunShadowRange, int32_t nFrameCounter,
                               const float* pRenderedCameraPos)
{
    CascadeFrameInput in;
    CascadeCamera& c = in.camera;
    c.fFovX = camera.m_fFovX;
    c.fFovY = camera.m_fFovY;
    c.fNear = camera.m_fNearZ;
    c.fFar = camera.m_fFarZ;
    c.pos = {camera.m_frame.m_vPos.x, camera.m_frame.m_vPos.y, camera.m_frame.m_vPos.z};
    c.forward = camera.FrameRow(2);
    c.view = camera.m_mView;
    c.projection = camera.m_mProj;
    in.renderedCameraPos = {pRenderedCameraPos[0], pRenderedCameraPos[1], pRenderedCameraPos[2]};
    in.fSunShadowRange = fSunShadowRange;
    in.nFrameCounter = nFrameCounter;
    return UpdateShadowCascadeSplits(in);
}

// Builds planes, positive on the inside, around the cascade box swept towards the sun. Box corners
// go to world space, faces are sorted by their side to the sun, and edges between the two sorts
// give the silhouette. pPlanes needs room for nMaxCasterPlanes; planes past that are dropped,
// which leaves the volume larger, not smaller.
int32_t BuildCasterCullingPlanes(const CascadeBox& box, const Matrix4x4& view, const Matrix4x4& projection,
                                 const Vec3& toSun, Plane* pPlanes, float h, float fExtrude)
{
    const Matrix4x4 W = Mul(view, projection);
    const Matrix4x4 inv = Inverse(W);
    const Vec3 L = Normalised(toSun);
    int32_t nPlanes = 0;

    Vec3 pts[9];
    BoxCorners(box, pts);
    pts[8] = {(box.x0 + box.x1) * 0.5f, (box.y0 + box.y1) * 0.5f, (box.z0 + box.z1) * 0.5f};
    bool bAllBelow = true;
    for (Vec3& p : pts)
    {
        Vec4 r;
        Vec3Transform(&r, p, inv);
        p = {r.x / r.w, r.y / r.w, r.z / r.w};
        bAllBelow = bAllBelow && p.z <= h;
    }
    if (bAllBelow)
    {
        pPlanes[0] = {0.0f, 0.0f, -1.0f, -h};
        return 1;
    }

    // Normals point into the box, in the order x1, x0, y1, y0, z1, z0; the edge table refers to
    // faces by these indices.
    const Plane aDevice[6] = {{-1, 0, 0, box.x1}, {1, 0, 0, -box.x0}, {0, -1, 0, box.y1},
                              {0, 1, 0, -box.y0}, {0, 0, -1, box.z1}, {0, 0, 1, -box.z0}};
    Plane aFace[6];
    bool abFacesSun[6];
    for (int f = 0; f < 6; ++f)
    {
        aFace[f] = NormalisedPlane(TransformPlane(aDevice[f], W));
        const float nl = aFace[f].a * L.x + aFace[f].b * L.y + aFace[f].c * L.z;
        // True when the inward normal points towards the sun, so the face lies on the far side
        // from it. The other faces are where casters enter and are moved fExtrude along the sun
        // direction: with nl = -1 and an extrusion of 100, d grows by 100.
        abFacesSun[f] = nl > 0.0001f;
        if (!abFacesSun[f])
            aFace[f].d -= fExtrude * nl;
    }
    const Plane floorPlane = {0.0f, 0.0f, 1.0f, -h};

    // Per edge: the two faces that meet there, then its two corners.
    static const uint8_t s_aEdges[12][4] = {{0, 2, 2, 6}, {0, 3, 3, 7}, {0, 4, 6, 7}, {0, 5, 2, 3},
                                            {1, 2, 1, 5}, {1, 3, 0, 4}, {1, 4, 4, 5}, {1, 5, 0, 1},
                                            {2, 4, 5, 6}, {2, 5, 1, 2}, {3, 4, 4, 7}, {3, 5, 0, 3}};
    // The segment in which the floor height cuts one sunward face, collected from the two edges of
    // that face that cross it.
    struct CrossingList
    {
        int32_t nFace = -1;
        int32_t nPoints = 0;
        Vec3 p[2];
    };
    CrossingList lists[5];
    int32_t nLists = 0;
    bool abMarked[12] = {};
    Vec3 sum{0, 0, 0};
    int32_t nCrossings = 0;
    const Vec3& centre = pts[8];

    // Adds the plane that contains edge e and the sun direction, flipped so that the inside point
    // is on its positive side. Edges shorter than one unit, or within about 2.6 degrees of the sun
    // direction, are skipped because their cross product gives no dependable normal.
    auto addPlaneThrough = [&](const Vec3& e, const Vec3& at, const Vec3& inside) {
        if (Dot(e, e) < 1.0f)
            return;
        const Vec3 en = Normalised(e);
        if (std::fabs(Dot(en, L)) > 0.999f)
            return;
        const Vec3 n = Normalised(Cross(en, L));
        Plane p{n.x, n.y, n.z, -Dot(n, at)};
        if (PlaneSide(p, inside) < 0.0f)
            p = {-p.a, -p.b, -p.c, -p.d};
        if (nPlanes < nMaxCasterPlanes)
            pPlanes[nPlanes++] = p;
    };

    for (int e = 0; e < 12; ++e)
    {
        const uint8_t* E = s_aEdges[e];
        Vec3 a = pts[E[2]];
        const Vec3 b = pts[E[3]];
        const bool bA = a.z < h, bB = b.z < h;
        if (bA && bB)
            continue;
        abMarked[e] = true;
        if (bA != bB)
        {
            // Interpolates to height h: with a.z = 10, b.z = -10 and h = 0 the factor is -0.5 and
            // x is the midpoint.
            const Vec3 x = Add(a, Scale(Sub(a, b), (h - a.z) / (a.z - b.z)));
            sum = Add(sum, x);
            ++nCrossings;
            for (int k = 0; k < 2; ++k)
            {
                const int f = E[k];
                if (abFacesSun[f])
                    continue;
                CrossingList* l = nullptr;
                for (int32_t i = 0; i < nLists; ++i)
                    if (lists[i].nFace == f)
                        l = &lists[i];
                if (!l)
                {
                    if (nLists == 5)
                        continue; // only with a zero sun direction
                    l = &lists[nLists++];
                    l->nFace = f;
                }
                // Two edges meeting in a corner at floor height yield the same crossing; storing
                // it twice would use up both places and leave a segment of no length.
                bool bKnown = false;
                for (int32_t i = 0; i < l->nPoints; ++i)
                    bKnown = bKnown || (std::fabs(l->p[i].x - x.x) < 0.001f && std::fabs(l->p[i].y - x.y) < 0.001f &&
                                        std::fabs(l->p[i].z - x.z) < 0.001f);
                if (!bKnown && l->nPoints < 2)
                    l->p[l->nPoints++] = x;
            }
            if (bA)
                a = x;
        }
        // A silhouette edge: the sweep towards the sun leaves the box along it, so it bounds the
        // volume sideways.
        if (abFacesSun[E[0]] != abFacesSun[E[1]])
            addPlaneThrough(Sub(a, b), a, centre);
    }
    // The mean of the crossings lies within the floor cut and so tells inside from outside for the
    // floor segments. Without crossings there are no lists either, and the zero is not used.
    const Vec3 centroid = nCrossings ? Scale(sum, 1.0f / float(nCrossings)) : Vec3{0, 0, 0};
    for (int32_t i = 0; i < nLists; ++i)
        if (lists[i].nPoints >= 2)
            addPlaneThrough(Sub(lists[i].p[0], lists[i].p[1]), lists[i].p[0], centroid);
    for (int k = 0; k < 6; ++k)
        if (abMarked[k] && nPlanes < nMaxCasterPlanes)
            pPlanes[nPlanes++] = aFace[k];
    if (abMarked[6] && nPlanes < nMaxCasterPlanes)
        pPlanes[nPlanes++] = floorPlane;
    return nPlanes;
}

// Fits an orthographic light view around the cascade's bounding sphere. Because the sphere's
// radius and not the box sets the scale, texel size does not change as the camera turns.
void BuildCascadeLightMatrices(const CascadeBox& b, const float* a, const Matrix4x4& viewProjection, const Vec3& toSun,
                               float fRadius, float fExtrude, int32_t nMapEdge, Matrix4x4& lightView,
                               Matrix4x4& lightProjection)
{
    const Vec3 centre = Project(
        {b.x0 + a[0] * (b.x1 - b.x0), b.y0 + a[1] * (b.y1 - b.y0), b.z0 + a[2] * (b.z1 - b.z0)},
        Inverse(viewProjection));
    // With the sun nearly overhead z would be almost parallel to the view direction and the
    // look-at would degenerate, so x takes over as up.
    const Vec3 up = toSun.x * toSun.x + toSun.y * toSun.y < 0.01f ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    const Vec3 eye = Add(centre, Scale(toSun, fRadius + fExtrude));
    MatrixLookAt(&lightView, eye, centre, up);
    // Maps view depth 1 to 0 and 2r + extrude to 1: with r = 50 and an extrusion of 100, k = 1/199
    // and depth 200 gives 199/199.
    const float k = 1.0f / (2.0f * fRadius + fExtrude - 1.0f);
    lightProjection = Matrix4x4{};
    lightProjection.m[0][0] = lightProjection.m[1][1] = 1.0f / fRadius;
    lightProjection.m[2][2] = k;
    lightProjection.m[3][2] = -k;
    lightProjection.m[3][3] = 1.0f;

    // The world origin on a texel corner and a 1/255 depth step: edges stay still while the
    // camera moves.
    double T[3] = {};
    // T is the world origin in light device space. Doubles keep the fraction of a texel that
    // floats would lose when the origin is far from the cascade.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i)
            T[j] += double(lightView.m[3][i]) * double(lightProjection.m[i][j]);
    const double h = double(nMapEdge) * 0.5;
    if (h > 0.0)
        for (int j = 0; j < 2; ++j)
        {
            // Moves the projection by the fractional texel: for a 2048 map h = 1024, so T = 0.3 is
            // texel 307.2 and the shift is -0.2 / 1024.
            const double o = T[j] * h;
            lightProjection.m[3][j] = float(double(lightProjection.m[3][j]) - (o - std::floor(o)) / h);
        }
    const double o = T[2] * 255.0;
    lightProjection.m[3][2] = float(double(lightProjection.m[3][2]) - (o - std::floor(o)) / 255.0);
}

// Finds the part of the shadow map the cascade box covers, by carrying its corners from camera
// device space through world and light space to texture coordinates. Uses the light matrices of
// parity p, so those must be set first.
CascadeScissor ComputeCascadeScissor(const CascadeBox& box, const CascadeView& v, int32_t p)
{
    // Device x and y from -1..1 to 0..1, with y flipped because texture rows run downwards.
    Matrix4x4 C{};
    C.m[0][0] = 0.5f;
    C.m[1][1] = -0.5f;
    C.m[2][2] = 1.0f;
    C.m[3][0] = 0.5f;
    C.m[3][1] = 0.5f;
    C.m[3][3] = 1.0f;
    const Matrix4x4 M =
        Mul(Mul(Mul(Inverse(Mul(v.camera.view, v.camera.projection)), v.aLightView[p]), v.aLightProjection[p]), C);
    Vec3 corners[8];
    BoxCorners(box, corners);
    float minU = 1000.0f, minV = 1000.0f, maxU = -1000.0f, maxV = -1000.0f;
    for (const Vec3& c : corners)
    {
        Vec4 r;
        Vec3Transform(&r, c, M);
        const float u = r.x / r.w, t = r.y / r.w;
        minU = std::min(minU, u);
        maxU = std::max(maxU, u);
        minV = std::min(minV, t);
        maxV = std::max(maxV, t);
    }
    CascadeScissor s;
    const int32_t nSize = Kesh::Vars::vell_ShadowmapSize.m_nValue;
    // Leaves before the division by the map size below.
    if (nSize <= 0)
    {
        s.right = s.bottom = 0;
        return s;
    }
    const float S = float(nSize);
    const int32_t nPCF = Kesh::Vars::vell_ShadowPCFSize.m_nValue;
    // Margin for the filter's reach, in texture units: 2, 3 or 4 texels for sizes 3, 5 and 7,
    // otherwise 1. With a 1024 map, size 5 and u from 0.25 to 0.5, left is 256 - 3 = 253 and right
    // is 512 + 3 = 515.
    const float A = (1.0f / S) * (nPCF == 3 ? 2.0f : nPCF == 5 ? 3.0f : nPCF == 7 ? 4.0f : 1.0f);
    // Degenerate light matrices give no finite extremes: no rectangle rather than a wild one.
    auto texel = [S](float f) { return std::isfinite(f) ? int32_t(std::clamp(f, 0.0f, S)) : 0; };
    s.left = texel(std::trunc(S * std::max(minU - A, 0.0f)));
    s.top = texel(std::trunc(S * std::max(minV - A, 0.0f)));
    s.right = texel(std::ceil(S * std::min(maxU + A, 1.0f)));
    s.bottom = texel(std::ceil(S * std::min(maxV + A, 1.0f)));
    return s;
}

// Rebuilds the view list and returns its length, 0 when shadows are off. The walk ends at the
// first cascade that starts beyond the sun-shadow range. View slot and cascade index advance
// together, which the matrix reuse in SetupCascadeView depends on.
int32_t SunShadow::SetupCascadeViews(const CascadeViewInput& in)
{
    m_nViews = 0;
    const float fRange = in.frame.fSunShadowRange;
    if (!in.bShadowSwitch || fRange == 0.0f || !Kesh::Vars::vell_EnableDeferredShadow.m_nValue)
        return 0;
    for (int32_t i = 0; i < s_Setup.nCascades && i < nMaxShadowCascades && fRange >= s_aCascades[i].fNear; ++i)
    {
        if (m_nViews >= nMaxShadowCascades)
            break;
        SetupCascadeView(in, i);
        ++m_nViews;
    }
    return m_nViews;
}

void SunShadow::SetupCascadeView(const CascadeViewInput& in, int32_t i)
{
    if (m_nViews >= nMaxShadowCascades || i < 0 || i >= nMaxShadowCascades)
        return;
    CascadeView& v = m_aViews[m_nViews];
    ShadowCascade& c = s_aCascades[i];
    // Light matrices are kept for two parities: p is written now, p ^ 1 holds the previous set.
    // The caller has to alternate nParity between frames for the reuse below to copy the latest
    // one.
    const int32_t p = in.nParity & 1;
    v.nPlanes = 0;
    v.scissor = CascadeScissor{};
    v.camera = in.frame.camera;
    v.nCascade = i;
    const int32_t t = in.nRealTime;
    // With an interval of 50 and a last update at 1000, time 1030 reuses and 1050 rebuilds. The
    // 64-bit difference cannot overflow.
    if (int64_t(t) - c.nLastUpdate < s_Setup.anUpdateInterval[i])
    {
        // Reused: the light matrices (and the map layer) of its last update.
        v.nKindFlags = 4;
        v.aLightView[p] = v.aLightView[p ^ 1];
        v.aLightProjection[p] = v.aLightProjection[p ^ 1];
        // Matters only when the clock has gone backwards: the age then counts from the new time,
        // instead of the cascade staying frozen until the old time is reached again.
        c.nLastUpdate = std::min(c.nLastUpdate, t);
    }
    else
    {
        Vec3 toSun = Scale(in.sunDirection, -1.0f);
        if (const int32_t s = Kesh::Vars::vell_SunDirSnapping.m_nValue;
            s != 0 && std::sqrt(toSun.x * toSun.x + toSun.y * toSun.y) > 0.0001f)
        {
            // Rounds each component down to a grid so that a slowly moving sun changes the light
            // matrices in steps: a setting of 10 gives g = 0.01, turning 0.123 into 0.12 and
            // -0.123 into -0.13.
            const float g = float(s) * 0.001f;
            toSun = {std::floor(toSun.x / g) * g, std::floor(toSun.y / g) * g, std::floor(toSun.z / g) * g};
        }
        const float fExtrude = float(Kesh::Vars::vell_ShadowFrustumExtrude.m_nValue);
        v.nPlanes = BuildCasterCullingPlanes(c.ndc, v.camera.view, v.camera.projection, toSun, v.aPlanes,
                                             in.fFloorHeight, fExtrude);
        v.nKindFlags = 12;
        BuildCascadeLightMatrices(c.ndc, c.anchor, Mul(v.camera.view, v.camera.projection), toSun, c.fRadius,
                                  fExtrude, in.nMapEdge, v.aLightView[p], v.aLightProjection[p]);
        c.nLastUpdate = t;
        // Called only for rebuilt cascades. Planes and light matrices are ready at this point, but
        // the scissor still has its default value.
        if (m_pfnCollect)
            m_pfnCollect(m_pCollectUser, v);
    }
    // Recomputed for reused cascades too, since the camera may have moved relative to the kept
    // light matrices.
    v.scissor = ComputeCascadeScissor(c.ndc, v, p);
}

} // namespace Vell
