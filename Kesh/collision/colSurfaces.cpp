/*
 * Places an entity's local surface triangles in the world and stamps them onto the terrain.
 * KindList finds the triangles of the object's current state, Placement transforms them, and
 * ForEachWorldSurface hands them one by one to a visitor. ApplySurfacesInBox gathers them per kind
 * through CollectApplySurfaces, then feeds the terrain and the two pass-grid writers, which are
 * held in replaceable static pointers. InvalidateSurfaces marks the covered area for a later
 * rebuild. The last part traces the outline of a surface kind from its unshared edges and offers
 * it to Lua.
 */
#include "collision/colSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <array>
#include <tuple>
#include <unordered_map>

#include "Tamb/base/tbXXHash.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathGeom3D.h"
#include "Tamb/math/mathRotation.h"
#include "collision/colWalkable.h"
#include "entities/entRegistry.h"
#include "lua/lua.h"
#include "objects/objEntityLink.h"
#include "objects/objWorld.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "terrain/geRealmAccess.h"
#include "terrain/geRealmServices.h"
#include "terrain/geTerrain.h"
#include "terrain/geTerrainTypes.h"
#include "vars/varCatalogue.h"

namespace Kesh {

using Tamb::Box;
using Tamb::Point;

namespace {

constexpr uint32_t uAllKinds = 0xFFFFFFFFu;
// Masks carry one bit per surface kind, at the position of the kind's index.
constexpr uint32_t uHeightKind = 1u << stHeight, uWalkKind = 1u << stWalk, uHoleKind = 1u << stTerrainHole;

// Callers test the returned pointer. Roads, objects without an entity and kinds out of range give
// null with n = 0.
const Entity::Surface* KindList(const GameObject* o, int32_t nKind, uint64_t& n)
{
    n = 0;
    if (!o->m_pEntity || (o->m_uEnumFlags & efRoad) || nKind < 0 || nKind >= nStateSurfaceTypes)
        return nullptr;
    n = o->m_pEntity->GetSurfaceCount(o->m_nState, nKind);
    return n ? o->m_pEntity->GetSurfaces(o->m_nState, nKind) : nullptr;
}

// Where and how an object is seen at its clock's time, computed once per walk: a gliding or
// turning object stamps where it is now, not where it is headed. An object without a height of
// its own keeps an invalid z: its ground height comes from the walkable grid, which this walk
// builds. An attached object takes its parent-relative world scale and orientation from its
// attachment, brought to the same time.
struct Placement
{
    Point pos;
    int32_t nScale;
    Point axis;
    int32_t nAngle;
    bool bMirrored;

    explicit Placement(GameObject* o) : Placement(o, o->GetTime()) {}

private:
    Placement(GameObject* o, int32_t t)
        : pos(o->GetVisualPos(t)), nScale(o->m_nScale), nAngle(0), bMirrored(o->IsMirrored())
    {
        o->GetVisualOrientationAt(t, axis, nAngle);
        if (o->m_nPos[2] == Tamb::nInvalidZ)
            pos.z = Tamb::nInvalidZ;
        const AttachData* a = o->GetAttachData();
        if (!a || !a->m_pParent)
            return;
        nScale = a->m_nWorldScale;
        // On a parent's spot that may follow a bone: the spot as the parent's render object
        // shows it when it answers, else the spot's placement on the parent.
        if (o->m_uGameFlags & gofBoneSpotAttach)
        {
            GameObject* pParent = a->m_pParent;
            pos = pParent->GetSpotWorldPos(a->m_nSpot);
            pParent->GetSpotVisualOrientation(a->m_nSpot, nAngle, axis);
            // Scales are percentages, so the product is divided by 100: an attachment at 150 on a
            // spot at 80 ends at 120.
            nScale = int32_t(int64_t(nScale) * pParent->GetSpotWorldScale(a->m_nSpot) / 100);
        }
    }

public:
    // Mirror, scale (truncating), rotate, translate.
    Point Place(const Point& v) const
    {
        // Products are taken in 64 bits before the division. For y = 30 at scale 150, a mirrored
        // object gets -45.
        const int64_t y = bMirrored ? -int64_t(v.y) : v.y;
        const Point q(int32_t(int64_t(v.x) * nScale / 100), int32_t(y * nScale / 100),
                      int32_t(int64_t(v.Is3D() ? v.z : 0) * nScale / 100));
        const Point r = RotateAroundAxisByAngle(q, axis, nAngle);
        // The height is kept only when both the object and the turned corner have one; otherwise
        // the corner is flat, with an invalid z.
        return Point(Tamb::WrapAdd(pos.x, r.x), Tamb::WrapAdd(pos.y, r.y),
                     pos.Is3D() && r.Is3D() ? Tamb::WrapAdd(pos.z, r.z) : Tamb::nInvalidZ);
    }
    void Place(const Entity::Surface& s, WorldSurface& out) const
    {
        out.m_uValue = s.m_uValue;
        out.m_aCorners[0] = Place(s.m_aCorners[0]);
        // Mirroring in y reverses a triangle's winding. Swapping the last two corners restores the
        // order the entity's data had.
        out.m_aCorners[1] = Place(s.m_aCorners[bMirrored ? 2 : 1]);
        out.m_aCorners[2] = Place(s.m_aCorners[bMirrored ? 1 : 2]);
    }
};

// The eight corners of a box in the object's frame, turned and moved to where it stands.
Box LocalToWorldBox(const GameObject* o, const Box& local)
{
    const Point axis(o->m_nAxis[0], o->m_nAxis[1], o->m_nAxis[2]), pos = o->GetPos();
    const bool b3D = local.Is3D();
    Box out;
    // The low three bits of i choose max or min per axis: i = 5 takes max x, min y and max z. For
    // a flat box the upper four repeat the lower four.
    for (int i = 0; i < 8; ++i)
    {
        const Point c((i & 1) ? local.max.x : local.min.x, (i & 2) ? local.max.y : local.min.y,
                      b3D ? ((i & 4) ? local.max.z : local.min.z) : 0);
        const Point r = RotateAroundAxisByAngle(c, axis, o->m_nAngle);
        const Point w(Tamb::WrapAdd(pos.x, r.x), Tamb::WrapAdd(pos.y, r.y),
                      pos.Is3D() && b3D ? Tamb::WrapAdd(pos.z, r.z) : Tamb::nInvalidZ);
        if (i == 0)
            out = Box(w, w);
        else
            out.AddPoint(w);
    }
    return out;
}

// A local box as its object's mirrored surfaces place it: y flipped.
void MirrorBoxY(Box& b)
{
    // make_pair computes both new values before either is stored, so the old min.y is not lost. A
    // range of -10..30 becomes -30..10.
    std::tie(b.min.y, b.max.y) = std::make_pair(-b.max.y, -b.min.y);
}

Box ScaleBox(const Box& b, int32_t s)
{
    auto sc = [s](int32_t v) { return int32_t(int64_t(v) * s / 100); };
    // The marker for a missing height must pass through unscaled, or a flat box would turn into
    // one with a meaningless z.
    auto scz = [s](int32_t v) { return v == Tamb::nInvalidZ ? v : int32_t(int64_t(v) * s / 100); };
    return Box(Point(sc(b.min.x), sc(b.min.y), scz(b.min.z)), Point(sc(b.max.x), sc(b.max.y), scz(b.max.z)));
}

Realm* CurrentRealm()
{
    const IRealmAccess& a = GetRealmAccess();
    return a.HasSession() ? a.GetCurrentRealm() : nullptr;
}


// Writes without a bounds check: the array must have room for every triangle the walk delivers.
class AppendVisitor final : public IWorldSurfaceVisitor
{
public:
    explicit AppendVisitor(WorldSurface* p) : m_p(p) {}
    bool Visit(const WorldSurface& s) override
    {
        m_p[m_n++] = s;
        return true;
    }

private:
    WorldSurface* m_p;
    size_t m_n = 0;
};

// Appends each triangle to the kind's lists, leaving out those with a corner off the map when
// the object reaches out of it.
class ApplyCollector final : public IWorldSurfaceVisitor
{
public:
    ApplyCollector(SurfaceApplyLists& lists, int32_t nKind, uint8_t uOrdinal, bool bClip, int32_t w, int32_t h)
        : m_L(lists), m_nKind(nKind), m_uOrdinal(uOrdinal), m_bClip(bClip), m_w(w), m_h(h)
    {
    }
    bool Visit(const WorldSurface& s) override
    {
        // One corner off the map drops the whole triangle; nothing is cut at the edge. Returning
        // true lets the walk go on to the next one.
        if (m_bClip)
            for (const Point& p : s.m_aCorners)
                if (p.x < 0 || p.y < 0 || p.x >= m_w || p.y >= m_h)
                    return true;
        m_L.points[m_nKind].insert(m_L.points[m_nKind].end(), s.m_aCorners, s.m_aCorners + 3);
        // Terrain triangles store a remapped type. Walk triangles store their value plus the
        // object's ordinal, wrapping at 256, so value 1 on the object with ordinal 2 is stored as
        // 3.
        uint8_t b = s.m_uValue;
        if (m_nKind == stTerrain)
            b = GetSurfaceTerrainRemap(b);
        else if (m_nKind == stWalk)
            b = uint8_t(b + m_uOrdinal);
        m_L.bytes[m_nKind].push_back(b);
        ++m_L.counts[m_nKind];
        // Counts this collector's triangles only, while the counts in the lists keep growing
        // across objects that share them.
        ++nTotal;
        return true;
    }
    int32_t nTotal = 0;

private:
    SurfaceApplyLists& m_L;
    int32_t m_nKind;
    uint8_t m_uOrdinal;
    bool m_bClip;
    int32_t m_w, m_h;
};

// ---------------------------------------------------------------- pass-grid writers

// Cells where a unit's spheroid standing on the ground would touch a triangle become impassable.
void BlockCellsBySpheroid(GameObject* o, const Box& passBox, const Point* pTri, int32_t nCount, uint32_t uCode,
                          int32_t W, bool bLarge)
{
    Terrain* t = GetCurrentTerrain();
    if (nCount < 1 || !t || !o->m_pEntity || (o->m_uEnumFlags & efRoad))
        return;
    // The ordinary size tests grid 1 and closes hits in both grids. The large size tests and
    // writes grid 2 alone.
    PassGrid* pTested = t->GetPassGrid(bLarge ? 2 : 1);
    PassGrid* pOther = bLarge ? nullptr : t->GetPassGrid(2);
    if (!pTested)
        return;
    // H is at least 1 because it divides the width below.
    const int32_t H = std::max(1, Vars::const_passSpheroidHeight.m_nValue), r = W / 2, h = H / 2;
    const int32_t O = uCode == 8 ? Vars::const_passSpheroidBlockpassOffsetZ.m_nValue
                                 : Vars::const_passSpheroidCollisionOffsetZ.m_nValue;
    // Scaling z by width over height turns the spheroid into a sphere of radius r, so a plain
    // point-to-triangle distance decides contact. With W = 100 and H = 200 the factor is 0.5, and
    // the half height of 100 becomes 50, equal to r.
    const float fZ = float(W) / float(H);
    const Placement pl(o);

    Box local;
    o->m_pEntity->CollectSurfacePoints(o->m_nState, local, uCode == 8 ? 1u << stBlockpass : 1u << stCollision);
    if (pl.bMirrored)
        MirrorBoxY(local);
    local = ScaleBox(local, o->m_nScale);
    // Grown by the spheroid's half extents plus one unit for rounding, so a cell centre outside
    // this box can be rejected without looking at triangles.
    local.min.x -= r + 1, local.min.y -= r + 1, local.max.x += r + 1, local.max.y += r + 1;
    if (local.Is3D())
        local.min.z -= h + 1, local.max.z += h + 1;

    struct Tri
    {
        Vec3 q[3];
        float a00, a01, a11;
        Box box;
    };
    // One buffer per thread: patch tasks run this on workers with small stacks, and a large
    // object has tens of thousands of triangles.
    thread_local std::vector<Tri> s_Tris;
    std::vector<Tri>& tris = s_Tris;
    // Sets the size to exactly this call's count, since the loops below run over tris.size().
    // Entries left by an earlier call are overwritten before use.
    tris.resize(static_cast<size_t>(nCount));
    Box all(pTri[0], pTri[0]);
    auto roundz = [fZ](int32_t z) { return int32_t(std::lround(float(z) * fZ)); };
    for (int32_t i = 0; i < nCount; ++i)
    {
        Tri& k = tris[size_t(i)];
        Box b(pTri[3 * i], pTri[3 * i]);
        for (int j = 0; j < 3; ++j)
        {
            const Point& p = pTri[3 * i + j];
            k.q[j] = Vec3{float(p.x), float(p.y), float(p.Is3D() ? p.z : 0) * fZ};
            b.AddPoint(p);
            all.AddPoint(p);
        }
        const Vec3 e0{k.q[1].x - k.q[0].x, k.q[1].y - k.q[0].y, k.q[1].z - k.q[0].z};
        const Vec3 e1{k.q[2].x - k.q[0].x, k.q[2].y - k.q[0].y, k.q[2].z - k.q[0].z};
        // These edge products depend on the triangle alone, so they are computed once here and
        // reused for every cell tested against it.
        k.a00 = e0.x * e0.x + e0.y * e0.y + e0.z * e0.z;
        k.a01 = e0.x * e1.x + e0.y * e1.y + e0.z * e1.z;
        k.a11 = e1.x * e1.x + e1.y * e1.y + e1.z * e1.z;
        const int32_t z0 = b.min.Is3D() ? b.min.z : 0, z1 = b.max.Is3D() ? b.max.z : 0;
        // Heights are already in the stretched space here, so the margin is r on all three axes.
        k.box = Box(Point(b.min.x - r, b.min.y - r, roundz(z0) - r), Point(b.max.x + r, b.max.y + r, roundz(z1) + r));
    }
    const int32_t B = t->GetBorder();
    // First and last cells whose centre, at B + 50 * x + 25, lies within r of the range. With B =
    // 0, r = 50 and v = 100, first gives 1 (centre 75) and last gives 2 (centre 125). Using floor
    // on doubles keeps negative values rounding down.
    auto first = [&](int32_t v) { return int32_t(std::floor((double(v) - r - B + 24) / 50.0)); };
    auto last = [&](int32_t v) { return int32_t(std::floor((double(v) + r - B - 25) / 50.0)); };
    const int32_t x0 = std::max(first(all.min.x), passBox.min.x), x1 = std::min(last(all.max.x), passBox.max.x);
    const int32_t y0 = std::max(first(all.min.y), passBox.min.y), y1 = std::min(last(all.max.y), passBox.max.y);
    const int32_t zLo = (all.min.Is3D() ? all.min.z : 0) - h, zHi = (all.max.Is3D() ? all.max.z : 0) + h;
    size_t nLast = 0;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
        {
            // Cells already closed are skipped. This routine only closes cells and never opens
            // one.
            if (!pTested->Get(x, y))
                continue;
            Point c(B + 50 * x + 25, B + 50 * y + 25);
            GameObject* pOwner = nullptr;
            // Height of the spheroid's centre when it stands on the walkable ground of this cell,
            // shifted by the configured offset.
            const int32_t q = GetWalkableZ(c, &pOwner) + O + h;
            // For code 8, cells whose walkable height comes from this very object are left alone,
            // so its blockpass surfaces do not close the ground it provides itself.
            if (q < zLo || q >= zHi || (uCode == 8 && pOwner == o))
                continue;
            const Point rel(c.x - pl.pos.x, c.y - pl.pos.y, pl.pos.Is3D() ? q - pl.pos.z : Tamb::nInvalidZ);
            // Turning by the negative angle brings the cell centre into the object's frame, where
            // the grown local box is aligned with the axes.
            const Point lp = RotateAroundAxisByAngle(rel, pl.axis, -pl.nAngle);
            if (lp.x < local.min.x || lp.x >= local.max.x || lp.y < local.min.y || lp.y >= local.max.y ||
                (local.Is3D() && lp.Is3D() && (lp.z < local.min.z || lp.z >= local.max.z)))
                continue;
            const int32_t qs = int32_t(std::lround(float(q) * fZ));
            const Vec3 P{float(c.x), float(c.y), float(q) * fZ};
            for (size_t n = 0; n < tris.size(); ++n)
            {
                // Tries the triangle that closed the previous cell first, as neighbouring cells
                // often touch the same one, then the rest in order without repeating it. With
                // nLast = 3 the order is 3, 0, 1, 2, 4 and so on.
                const size_t k = n == 0 ? nLast : (n <= nLast ? n - 1 : n);
                const Tri& tr = tris[k];
                if (c.x < tr.box.min.x || c.x >= tr.box.max.x || c.y < tr.box.min.y || c.y >= tr.box.max.y ||
                    qs < tr.box.min.z || qs >= tr.box.max.z)
                    continue;
                // Compares squared distances. The test is strict, so a triangle at exactly
                // distance r leaves the cell open.
                if (PointTriangleDistance2(P, tr.q[0], tr.q[1], tr.q[2], tr.a00, tr.a01, tr.a11, nullptr) <
                    float(r) * float(r))
                {
                    pTested->Set(x, y, 0);
                    if (pOther)
                        pOther->Set(x, y, 0);
                    nLast = k;
                    break;
                }
            }
        }
}

// Shared by all objects and called without a null check in ApplyPassSurfaces, so they must always
// point to a writer.
PassTriangleWriter s_pOrdinary = BlockPassCellsBySurfaces, s_pLarge = BlockLargePassCellsBySurfaces;

} // namespace

void BlockPassCellsBySurfaces(GameObject* o, const Box& b, const Point* p, int32_t n, uint32_t c)
{
    BlockCellsBySpheroid(o, b, p, n, c, Vars::const_passSpheroidWidth.m_nValue, false);
}

void BlockLargePassCellsBySurfaces(GameObject* o, const Box& b, const Point* p, int32_t n, uint32_t c)
{
    BlockCellsBySpheroid(o, b, p, n, c, Vars::const_passLargeSpheroidWidth.m_nValue, true);
}

// Passing null for either writer brings back the built-in one.
void SetPassTriangleWriters(PassTriangleWriter pOrdinary, PassTriangleWriter pLarge)
{
    s_pOrdinary = pOrdinary ? pOrdinary : BlockPassCellsBySurfaces;
    s_pLarge = pLarge ? pLarge : BlockLargePassCellsBySurfaces;
}

// Empties the lists but keeps the vectors' capacity, so one set of lists can serve many objects
// without allocating anew.
void SurfaceApplyLists::Clear()
{
    for (int i = 0; i < nLists; ++i)
    {
        points[i].clear();
        bytes[i].clear();
        counts[i] = 0;
    }
}

// ---------------------------------------------------------------- the walk and its queries

void GameObject::ForEachWorldSurface(int32_t nKind, IWorldSurfaceVisitor& visitor)
{
    uint64_t n;
    const Entity::Surface* p = KindList(this, nKind, n);
    if (!p)
        return;
    const Placement pl(this);
    // The same WorldSurface is refilled for each triangle, so a visitor that needs one after Visit
    // returns has to copy it.
    WorldSurface s;
    for (uint64_t i = 0; i < n; ++i)
    {
        pl.Place(p[i], s);
        if (!visitor.Visit(s))
            return;
    }
}

// pTarget must have room for GetSurfaceCount(nKind) entries.
void GameObject::AppendWorldSurfaces(int32_t nKind, WorldSurface* pTarget)
{
    AppendVisitor v(pTarget);
    ForEachWorldSurface(nKind, v);
}

void GameObject::GetWorldSurfaces(int32_t nKind, std::vector<WorldSurface>& out)
{
    // GetSurfaceCount does not look at the road flag, whereas the walk yields nothing for roads.
    // Without this exit, a road's entries would be added but never filled.
    if (m_uEnumFlags & efRoad)
        return;
    const size_t n = out.size();
    out.resize(n + size_t(GetSurfaceCount(nKind)));
    AppendWorldSurfaces(nKind, out.data() + n);
}

int32_t GameObject::GetSurfaceCount(int32_t nKind) const
{
    return m_pEntity ? int32_t(m_pEntity->GetSurfaceCount(m_nState, nKind)) : 0;
}

bool GameObject::HasAllSurfaceKinds(uint32_t uMask) const
{
    return m_pEntity && m_pEntity->HasAllSurfaceTypes(uMask);
}

bool GameObject::HasAnySurfaceKinds(uint32_t uMask) const
{
    return m_pEntity && m_pEntity->HasAnySurfaceType(uMask);
}

// Returns the mask of kinds found. The box is in the entity's own units, neither mirrored nor
// scaled, and is a point at the origin for a road or an object without an entity.
uint32_t GameObject::GetLocalSurfacesBBox(Box& box, uint32_t uMask) const
{
    box = Box(Point(0, 0), Point(0, 0));
    if (!m_pEntity || (m_uEnumFlags & efRoad))
        return 0;
    return m_pEntity->CollectSurfacePoints(m_nState, box, uMask);
}

uint32_t GameObject::GetSurfacesBBox(Box& box, uint32_t uMask, uint32_t uFallbackMask) const
{
    // The fallback kinds are consulted only when none of the wanted ones exist. The returned mask
    // tells which set supplied the box.
    uint32_t k = GetLocalSurfacesBBox(box, uMask);
    if (k == 0 && uFallbackMask != 0)
        k = GetLocalSurfacesBBox(box, uFallbackMask);
    // Mirrored objects place their surfaces mirrored in y: so does their box.
    if (const_cast<GameObject*>(this)->IsMirrored())
        MirrorBoxY(box);
    box = LocalToWorldBox(this, ScaleBox(box, m_nScale));
    return k;
}

// ---------------------------------------------------------------- applying to the terrain

void GameObject::ApplySurfaces(uint32_t uMask)
{
    Terrain* t = GetCurrentTerrain();
    if (!t)
        return;
    const Box heights(Point(0, 0), Point(t->GetHMapWidth() - 1, t->GetHMapHeight() - 1));
    const Box types(Point(0, 0), Point(t->GetTMapWidth() - 1, t->GetHMapHeight() - 1));
    // Leaves out the outermost ring of pass cells: indices run from 1 to size - 2.
    const Box pass(Point(1, 1), Point(t->GetPassWidth() - 2, t->GetPassHeight() - 2));
    SurfaceApplyLists lists;
    ApplySurfacesInBox(heights, types, pass, lists, uMask);
}

void GameObject::ApplySurfacesInBox(const Box& heightBox, const Box& typeBox, const Box& passBox,
                                    SurfaceApplyLists& lists, uint32_t uMask)
{
    // The object's flags remove kinds it may not stamp, before anything is collected: an object
    // under construction cuts no holes, and only walkable objects contribute walk triangles.
    if (m_uClassFlags & cfNoHeightSurfs)
        uMask &= ~uHeightKind;
    if (!(m_uEnumFlags & (efRoad | efBlockPass)))
        uMask &= ~uSurfBlockPassKinds;
    if (!(m_uEnumFlags & efWalkable))
        uMask &= ~uWalkKind;
    if (m_uGameFlags & gofUnderConstruction)
        uMask &= ~uHoleKind;
    Terrain* t = GetCurrentTerrain();
    if (uMask == 0 || !t || !IsPlaced())
        return;
    // Whatever the caller's lists held is discarded; afterwards they hold this object's triangles
    // alone, as attached children are not collected here.
    lists.Clear();
    int32_t nOrdinal = 0;
    Box unionBox;
    CollectApplySurfaces(unionBox, lists, uMask, nOrdinal, false);

    auto tris = [&](int k) { return lists.points[k].data(); };
    if (!lists.points[stBlockpass].empty())
    {
        if (uMask & uWalkKind)
        {
            // The dirty area reaches beyond the surfaces by the walkable radius on every side: a
            // box from 1000 to 1200 with a radius of 50 marks 950 to 1250.
            const int32_t g = Vars::const_WalkableMaxRadius.m_nValue;
            t->AddPassDirtyBox(Box(Point(unionBox.min.x - g, unionBox.min.y - g), Point(unionBox.max.x + g, unionBox.max.y + g)));
            if (lists.counts[stWalk] > 0)
                t->ApplySurfacePassShapes(passBox, tris(stWalk), lists.counts[stWalk]);
        }
        if (uMask & (1u << stBlockpass))
            ApplyPassSurfaces(passBox, tris(stBlockpass), lists.counts[stBlockpass], 8);
    }
    if (lists.counts[stCollision] > 0 && (uMask & (1u << stCollision)))
        ApplyPassSurfaces(passBox, tris(stCollision), lists.counts[stCollision], 1);
    if (lists.counts[stTerrain] > 0 && (uMask & (1u << stTerrain)))
        t->ApplySurfaceTypeTriangles(typeBox, tris(stTerrain), lists.counts[stTerrain], lists.bytes[stTerrain].data(),
                                     false);
    if (lists.counts[stHeight] > 0 && (uMask & uHeightKind))
        t->ApplySurfaceHeightTriangles(heightBox, tris(stHeight), lists.counts[stHeight]);
    if (lists.counts[stTerrainHole] > 0 && (uMask & uHoleKind))
        t->ApplyHoleTriangles(heightBox, tris(stTerrainHole), lists.counts[stTerrainHole]);
}

// With the built-in writers, the ordinary pass closes cells in the large grid as well, so the
// large pass that follows skips those and tests only what is still open.
void GameObject::ApplyPassSurfaces(const Box& passBox, const Point* pTriangles, int32_t nCount, uint32_t uCode)
{
    s_pOrdinary(this, passBox, pTriangles, nCount, uCode);
    s_pLarge(this, passBox, pTriangles, nCount, uCode);
}

int32_t GameObject::CollectApplySurfaces(Box& unionBox, SurfaceApplyLists& lists, uint32_t uMask, int32_t& nOrdinal,
                                         bool bIncludeAttached)
{
    Terrain* t = GetCurrentTerrain();
    if (!t || !IsPlaced())
        return 0;
    int32_t nTotal = 0;
    if (m_pEntity)
    {
        Box local;
        // The box is measured over all kinds and the mask applied afterwards, so unionBox may also
        // cover kinds that are not collected.
        const uint32_t kinds = GetLocalSurfacesBBox(local, uAllKinds) & uMask;
        if (!local.IsEmpty() && kinds != 0)
        {
            const bool bMirrored = IsMirrored();
            if (bMirrored)
                MirrorBoxY(local);
            const Box world = LocalToWorldBox(this, ScaleBox(local, m_nScale));
            if (unionBox.IsEmpty())
                unionBox = world;
            else
                unionBox.AddBox(world);
            const int32_t w = t->GetMapWidth(), h = t->GetMapHeight();
            // Corners are checked one by one only when the object's box leaves the map; objects
            // fully inside skip that cost.
            const bool bOut = world.min.x < 0 || world.min.y < 0 || world.max.x >= w || world.max.y >= h;
            for (int32_t k = 0; k < nStateSurfaceTypes; ++k)
                if (kinds & (1u << k))
                {
                    ApplyCollector c(lists, k, uint8_t(nOrdinal), bOut, w, h);
                    ForEachWorldSurface(k, c);
                    nTotal += c.nTotal;
                }
        }
    }
    if (bIncludeAttached)
        if (AttachData* a = GetAttachData())
            for (GameObject* c = a->m_pFirstChild; c; c = c->GetAttachData() ? c->GetAttachData()->m_pNextSibling : nullptr)
            {
                // The ordinal is shared by reference and grows depth first: the root has 0, its
                // first child 1, that child's own child 2, and the next child 3. A child that is
                // not placed still uses up a number, but its children are not visited.
                ++nOrdinal;
                nTotal += c->CollectApplySurfaces(unionBox, lists, uMask, nOrdinal, true);
            }
    return nTotal;
}

void GameObject::InvalidateSurfaces(uint32_t uMask, const Point* pGrow, bool bIncludeAttached)
{
    // Only decals, walkable and pass-blocking objects and attached children have anything to
    // invalidate: most objects leave at once, before the realm is looked up.
    if (!(m_uEnumFlags & (efBakedTerrainDecal | efWalkable | efBlockPass)) && !(bIncludeAttached && GetAttachData()))
        return;
    IRealmAccess& realms = GetRealmAccess();
    Realm* pRealm = CurrentRealm();
    // A baked decal is rebaked over its whole picture: decals have no surfaces, so their
    // surface box would be the bare position.
    if ((m_uEnumFlags & efBakedTerrainDecal) && pRealm && realms.GetTerrain(pRealm))
        realms.GetTerrain(pRealm)->AddTypeDirtyBox(GetBBox());
    // Comes after the decal step, so a baked decal is marked for rebaking even when it is hidden
    // or invalidation is suspended.
    if (!(m_uEnumFlags & efVisible) || uMask == 0 || !IsPlaced() ||
        (pRealm && realms.IsSuspendingSurfaceInvalidation(pRealm)))
        return;
    if (pRealm && (m_uEnumFlags & (efWalkable | efBlockPass)))
    {
        Box box;
        const uint32_t kinds = GetLocalSurfacesBBox(box, uAllKinds);
        box = ScaleBox(box, m_nScale);
        // The growth is added after scaling, so it is not multiplied by the object's scale, but
        // before rotation, so it follows the object's own axes.
        if (pGrow)
        {
            box.min.x -= pGrow->x, box.min.y -= pGrow->y, box.max.x += pGrow->x, box.max.y += pGrow->y;
            if (box.Is3D() && pGrow->Is3D())
                box.min.z -= pGrow->z, box.max.z += pGrow->z;
        }
        box = LocalToWorldBox(this, box);
        uint32_t flags = kinds;
        if (!(m_uEnumFlags & efBlockPass))
            flags &= ~uSurfBlockPassKinds;
        if (m_uEnumFlags & efWalkable)
        {
            // Pass cells are tested at the walkable height, so a change to walk surfaces also
            // dirties the pass kinds, even if the object itself does not block.
            if (kinds & uWalkKind)
                flags |= uSurfBlockPassKinds;
        }
        else
            flags &= ~uWalkKind;
        realms.InvalidateArea(pRealm, box, flags & uMask);
    }
    if (bIncludeAttached)
        if (AttachData* a = GetAttachData())
            for (GameObject* c = a->m_pFirstChild; c; c = c->GetAttachData() ? c->GetAttachData()->m_pNextSibling : nullptr)
                c->InvalidateSurfaces(uMask, pGrow, true);
}

// ---------------------------------------------------------------- outlines

void Entity::GetSurfaceOutline(int32_t nState, int32_t nType, std::vector<Point>& points, uint64_t& uHash) const
{
    constexpr uint64_t uSeed = 0x12345678;
    const uint64_t n = GetSurfaceCount(nState, nType);
    const Surface* p = n ? GetSurfaces(nState, nType) : nullptr;
    // With no surfaces of this kind the outputs are left untouched. When there are surfaces but no
    // open edges, the points are cleared and the hash is 0.
    if (!p)
        return;
    points.clear();
    uHash = 0;
    struct Edge
    {
        Point a, b;
    };
    struct EdgeKey
    {
        size_t operator()(const std::array<int32_t, 6>& k) const
        {
            return size_t(Tamb::XXHash64(k.data(), sizeof k, uSeed));
        }
    };
    // Edges with their smaller end first; in first-seen order so the outline is the same every run.
    std::unordered_map<std::array<int32_t, 6>, size_t, EdgeKey> index;
    std::vector<std::pair<Edge, int>> edges;
    auto less = [](const Point& a, const Point& b) {
        return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
    };
    for (uint64_t i = 0; i < n; ++i)
        for (int j = 0; j < 3; ++j)
        {
            Point a = p[i].m_aCorners[j], b = p[i].m_aCorners[(j + 1) % 3];
            // Neighbouring triangles may run along a shared edge in opposite directions. Sorting
            // its ends gives both the same key.
            if (less(b, a))
                std::swap(a, b);
            const std::array<int32_t, 6> key{a.x, a.y, a.z, b.x, b.y, b.z};
            auto [it, bNew] = index.try_emplace(key, edges.size());
            if (bNew)
                edges.push_back({Edge{a, b}, 1});
            else
                ++edges[it->second].second;
        }
    std::vector<Edge> boundary;
    // An edge used once lies on the border. Two triangles forming a square have five distinct
    // edges; the shared diagonal counts 2 and drops out, leaving the four sides.
    for (const auto& [e, count] : edges)
        if (count < 2)
            boundary.push_back(e);
    if (boundary.empty())
        return;
    points.push_back(boundary[0].a);
    points.push_back(boundary[0].b);
    boundary.erase(boundary.begin());
    // Extends the chain with the first remaining edge that touches its last point, and stops when
    // none does, so separate pieces and inner holes are not followed. A square gives five points,
    // the last equal to the first.
    for (bool bFound = true; bFound && !boundary.empty();)
    {
        bFound = false;
        for (size_t i = 0; i < boundary.size(); ++i)
        {
            const Point& last = points.back();
            if (boundary[i].a == last || boundary[i].b == last)
            {
                // The new point is chosen before push_back can move the storage that last refers
                // to, and the break leaves before last is read again.
                points.push_back(boundary[i].a == last ? boundary[i].b : boundary[i].a);
                boundary.erase(boundary.begin() + std::ptrdiff_t(i));
                bFound = true;
                break;
            }
        }
    }
    std::vector<int32_t> words;
    for (const Point& q : points)
        words.insert(words.end(), {q.x, q.y, q.z});
    // Hashes the points in chain order, so the same shape traced from another starting edge gives
    // a different value.
    uHash = Tamb::XXHash64(words.data(), words.size() * sizeof(int32_t), uSeed);
}

int l_GetSelectionShape(lua_State* L)
{
    StrID name;
    int32_t nState = 0, nKind = stSelection;
    const char* szFail = nullptr;
    // Each reader returns null on success, so the chain stops at the first bad argument and szFail
    // keeps its message. A missing or nil third argument leaves the kind at stSelection.
    if (lua_gettop(L) < 2)
        szFail = "lua_gettop(L) >= 2";
    else if ((szFail = LuaGetStrID(L, 1, name)) == nullptr && (szFail = LuaGetInt(L, 2, nState)) == nullptr &&
             !lua_isnoneornil(L, 3))
        szFail = LuaGetInt(L, 3, nKind);
    const Entity* e = szFail ? nullptr : FindEntity(name);
    if (!szFail && !e)
        szFail = "entity";
    // On failure the script gets a single nil; on success it gets two values, the point table and
    // the hash.
    if (szFail)
    {
        LuaReportError(L, "l_GetSelectionShape", szFail, 1);
        lua_pushnil(L);
        return 1;
    }
    std::vector<Point> points;
    uint64_t uHash = 0;
    e->GetSurfaceOutline(nState, nKind, points, uHash);
    lua_createtable(L, int(points.size()), 0);
    for (size_t i = 0; i < points.size(); ++i)
    {
        LuaPushPoint(L, points[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    // The unsigned hash is passed as a signed integer, so scripts may see a negative number. It
    // serves for comparing, not for ordering.
    lua_pushinteger(L, lua_Integer(uHash));
    return 2;
}

void RegisterSelectionShapeFunction(lua_State* L)
{
    lua_register(L, "GetSelectionShape", l_GetSelectionShape);
}

} // namespace Kesh
