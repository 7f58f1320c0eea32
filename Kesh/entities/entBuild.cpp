// Building an entity from its description records.
#include "entities/entBuild.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbXXHash.h"
#include "Tamb/math/mathFloat.h"
#include "entities/entRegistry.h"

namespace Kesh {

using Tamb::Box;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

// Keeps s_pfnTerrainType callable before a source is set, so BuildSurfaces can call through it
// without a null test.
int32_t ZeroTerrainType(const char*) { return 0; }
TerrainTypeIndexFn s_pfnTerrainType = ZeroTerrainType;

// Float to int32 truncating; values outside int32 (and NaN) give 0.
int32_t TruncToInt(double v) { return v > -2147483649.0 && v < 2147483648.0 ? int32_t(v) : 0; }

// Callers halve both bounds before adding them, so the sum of two int32 bounds stays within int32.
// Each half truncates toward zero: bounds 3 and 5 give 1 + 2 = 3, not the exact middle 4.
int32_t Half(int32_t v) { return v / 2; }

// Differences of description values wrap instead of overflowing.
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

} // namespace

// Passing null goes back to the function that returns 0, so the pointer is never null. Surfaces
// built earlier keep the values they got from the previous source.
void SetTerrainTypeIndexSource(TerrainTypeIndexFn pfn) { s_pfnTerrainType = pfn ? pfn : ZeroTerrainType; }

// Builds the rotation about the spot's axis, scales it, and puts the translation into row 3, so
// the result is meant for row vectors (v * M). PlaceSpots stores it in the matrix pool.
SpotMatrix MakeSpotMatrix(const TSpotDescr& spot)
{
    SpotMatrix out{};
    const Vec3 axis{spot.axis[0], spot.axis[1], spot.axis[2]};
    Matrix4x4 r{};
    // An all-zero axis gives no direction to rotate about, so the call is skipped and r stays as
    // initialised. The angle is in degrees and is converted to radians here.
    if (axis.x != 0.0f || axis.y != 0.0f || axis.z != 0.0f)
        MatrixRotationAxis(&r, axis, float(double(spot.angle) * M_PI / 180.0));
    // The scale is a percentage: 100 leaves the rotation unchanged, 150 multiplies its nine
    // elements by 1.5. The translation below is not scaled.
    const float k = float(spot.scale) / 100.0f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out.m[i][j] = r.m[i][j] * k;
    // Positions are integers in hundredths of the matrix unit: 250 becomes 2.5.
    out.m[3][0] = float(spot.pos[0]) * 0.01f;
    out.m[3][1] = float(spot.pos[1]) * 0.01f;
    out.m[3][2] = float(spot.pos[2]) * 0.01f;
    out.m[3][3] = 1.0f;
    return out;
}

// Brings corners and triangles into a fixed order before hashing, so that reordering them in the
// description usually leaves the key alone. Both sorts look at x and y only and are stable, so
// ties keep their input order. Changing either order, the seed or the Tri layout changes the keys.
void ComputeSurfaceHashes(const std::vector<TSurfDescr>& surfaces, uint32_t keys[nStateSurfaceTypes])
{
    // Hashed as raw bytes, so it must stay nine int32 without padding: 36 bytes a triangle, in the
    // byte order of the machine.
    struct Tri
    {
        int32_t v[9];
    };
    std::vector<Tri> lists[nStateSurfaceTypes];
    for (const TSurfDescr& d : surfaces)
    {
        if (d.type < 0 || d.type >= nStateSurfaceTypes || d.points.size() < 3)
            continue;
        Point p[3] = {d.points[0], d.points[1], d.points[2]};
        // Corners go up by x, then y: (5,1), (2,9), (2,3) become (2,3), (2,9), (5,1). The triangle
        // sort further down goes the other way, largest first corner first.
        std::stable_sort(p, p + 3, [](const Point& a, const Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
        Tri t;
        for (int i = 0; i < 3; ++i)
        {
            t.v[3 * i] = p[i].x;
            t.v[3 * i + 1] = p[i].y;
            t.v[3 * i + 2] = p[i].z;
        }
        lists[d.type].push_back(t);
    }
    for (int t = 0; t < nStateSurfaceTypes; ++t)
    {
        std::vector<Tri>& l = lists[t];
        std::stable_sort(l.begin(), l.end(), [](const Tri& a, const Tri& b) {
            return a.v[0] != b.v[0] ? a.v[0] > b.v[0] : a.v[1] > b.v[1];
        });
        // An empty list gets the key 0 instead of the hash of no bytes, which would depend on the
        // seed and look like a real key.
        keys[t] = l.empty() ? 0 : Tamb::XXHash32(l.data(), l.size() * sizeof(Tri), uSurfaceKeySeed);
    }
}

void AssignMaterials(const std::vector<TMaterialDescr>& materials, Entity::State::LOD& lod)
{
    // Clearing before resizing makes fresh entries, so no field of an earlier material survives in
    // a slot that is reused.
    lod.m_Materials.clear();
    lod.m_Materials.resize(materials.size());
    for (size_t i = 0; i < materials.size(); ++i)
    {
        lod.m_Materials[i].m_id = StrID(materials[i].id.c_str());
        lod.m_Materials[i].m_sFile = materials[i].file;
    }
}

// Sorts the triangles into one temporary list per type, then copies them into arrays of exact size
// for the state's Surfaces. An empty input returns early and leaves what the state already has
// untouched. FillState passes the state's own and its mesh's surfaces together, because a second
// call would replace the lists instead of adding to them.
void BuildSurfaces(Entity& e, Entity::State& st, const std::vector<TSurfDescr>& surfaces)
{
    if (surfaces.empty())
        return;
    if (!st.m_pSurfaces)
        st.m_pSurfaces = new Entity::State::Surfaces;
    Entity::State::Surfaces& s = *st.m_pSurfaces;
    // Starts inverted, so that the first corner replaces the x and y bounds: a first corner (10,
    // 20) sets both min and max to 10 and 20.
    Box box(Point(999999999, 999999999, 999999999), Point(-999999999, -999999999, -999999999));
    std::vector<Entity::Surface> lists[nStateSurfaceTypes];
    std::vector<Entity::Surface> scaffolds;
    for (const TSurfDescr& d : surfaces)
    {
        // Tested before the type range check, because these triangles go to a separate array. They
        // skip the code below, so they neither widen the box nor count towards bAny.
        if (d.points.size() == 3 && d.type == stScafHeight)
        {
            Entity::Surface sf;
            std::copy(d.points.begin(), d.points.end(), sf.m_aCorners);
            scaffolds.push_back(sf);
            continue;
        }
        if (d.points.size() != 3 || d.type < 0 || d.type >= nStateSurfaceTypes)
            continue;
        Entity::Surface sf;
        for (int i = 0; i < 3; ++i)
        {
            const Point& c = d.points[size_t(i)];
            sf.m_aCorners[i] = c;
            box.min.x = std::min(box.min.x, c.x);
            box.min.y = std::min(box.min.y, c.y);
            box.max.x = std::max(box.max.x, c.x);
            box.max.y = std::max(box.max.y, c.y);
            // nInvalidZ marks a corner without a height. Taking it into the box would stretch the
            // box to the marker's value.
            if (c.z != nInvalidZ)
            {
                box.min.z = std::min(box.min.z, c.z);
                box.max.z = std::max(box.max.z, c.z);
            }
        }
        // The value is stored in 8 bits, so larger numbers wrap: 300 becomes 44. A blockpass name
        // that does not start with a number gives 0. Other types keep the value a new Surface has.
        if (d.type == stTerrain)
            sf.m_uValue = uint8_t(s_pfnTerrainType(d.name.c_str()));
        else if (d.type == stBlockpass)
            sf.m_uValue = uint8_t(std::atoi(d.name.c_str()));
        lists[d.type].push_back(sf);
    }
    // Frees the array of an earlier build before replacing it; delete[] accepts null on the first
    // build. With no scaffold triangles the pointer is null and the copy below has nothing to do.
    delete[] s.m_pScafHeights;
    s.m_pScafHeights = scaffolds.empty() ? nullptr : new Entity::Surface[scaffolds.size()];
    s.m_nScafHeights = scaffolds.size();
    std::copy(scaffolds.begin(), scaffolds.end(), s.m_pScafHeights);
    bool bAny = false;
    for (int t = 0; t < nStateSurfaceTypes; ++t)
    {
        Entity::Surface* p = nullptr;
        if (!lists[t].empty())
        {
            p = new Entity::Surface[lists[t].size()];
            for (size_t i = 0; i < lists[t].size(); ++i)
            {
                p[i].m_uValue = lists[t][i].m_uValue;
                std::copy(lists[t][i].m_aCorners, lists[t][i].m_aCorners + 3, p[i].m_aCorners);
            }
            bAny = true;
        }
        // Called for empty types as well, with null and 0, so that a list from an earlier build is
        // not left standing.
        s.SetList(t, p, lists[t].size());
    }
    // No triangle landed in a typed list, so box still has its inverted start values. A zero box
    // is stored in its place, and the radius, keys and type mask are not computed.
    if (!bAny)
    {
        s.m_Box = Box(Point(0, 0, 0), Point(0, 0, 0));
        KESH_LOG(g_LogKeshEntity, "All surfaces in entity '%s' are unused by current project. Check and Reexport!",
                 e.m_name.c_str());
        return;
    }
    s.m_Box = box;
    s.UpdateRadius();
    ComputeSurfaceHashes(surfaces, s.m_auKeys);
    s.UpdateTypeMask();
}

// Looks at names beginning with '_', which is how BuildFromDescription names the states it adds
// for parents. The entity's own states come first in m_pStates, so an own state of that kind with
// the same mesh wins over a parent's. The result points into m_pStates and is valid only while
// that array lives.
Entity::State* FindMeshStateByName(Entity& e, const std::string& sMeshName)
{
    for (int32_t j = 0; j < e.m_nStates + e.m_nParents; ++j)
    {
        Entity::State& st = e.m_pStates[j];
        if (st.m_name.c_str()[0] == '_' && strcasecmp(st.m_meshRef.c_str(), sMeshName.c_str()) == 0)
            return &st;
    }
    return nullptr;
}

Entity::State* Entity::FindMeshState(const char* szMeshRef)
{
    // strcasecmp must not get null, so a null reference searches for the empty mesh name instead.
    return FindMeshStateByName(*this, szMeshRef ? szMeshRef : "");
}

namespace {

// Carries what the FillState calls for one entity share. nSpotPos is the next free record in
// e.m_pSpots and only grows, so the order of the calls decides where a state's spots lie.
// bOverflow is never reset: once it is set, BuildFromDescription throws the whole entity away.
struct Builder
{
    Entity& e;
    EntityPersist& r;
    int32_t nSpotPos = 0;
    bool bOverflow = false;

    // Merges a state description with the mesh description it refers to. The bits in d.setHere say
    // which groups the state sets itself; the other groups come from the mesh. Without a mesh
    // reference everything comes from d. The default state is not given a name.
    void FillState(Entity::State& st, const TStateDescr& d, bool bDefault)
    {
        if (!bDefault)
        {
            st.m_name = StrID(d.name.c_str());
            AddStateName(st.m_name);
        }
        // A local copy that must live for the whole call: meshFile, sphere, bmin, bmax and lods
        // below refer into it.
        const TMeshDescr m = r.FindMeshDescription(d.meshRef);
        const bool bMesh = !d.meshRef.empty();
        if (bMesh)
            st.m_meshRef = StrID(m.name.c_str());
        // With a mesh reference and only shBox set, for example, the box comes from the state and
        // the sphere, mesh file and shadow flag from the mesh.
        const bool own = !bMesh;
        const std::string& meshFile = own || (d.setHere & shMesh) ? d.meshFile : m.meshFile;
        const bool noShadow = own || (d.setHere & shFlags) ? d.noShadow : m.noShadow;
        const int32_t* sphere = own || (d.setHere & shBSphere) ? d.bsphere : m.bsphere;
        const bool bOwnBox = own || (d.setHere & shBox);
        const int32_t* bmin = bOwnBox ? d.boxMin : m.boxMin;
        const int32_t* bmax = bOwnBox ? d.boxMax : m.boxMax;

        Box box(Point(bmin[0], bmin[1], bmin[2]), Point(bmax[0], bmax[1], bmax[2]));
        Point centre(sphere[0], sphere[1], sphere[2]);
        int32_t radius = sphere[3];
        // A centre whose x lies outside the box means the sphere does not belong to this box, so
        // centre and radius are derived from the box instead. For x 0..100, y 0..60 and a centre
        // at x = 200, the centre becomes (50, 30) and the radius half the length of the diagonal
        // (100, 60). Height takes part only when both z bounds are valid.
        if (centre.x < box.min.x || centre.x > box.max.x)
        {
            const bool zValid = box.min.z != nInvalidZ && box.max.z != nInvalidZ;
            centre = Point(int32_t(int64_t(Half(box.max.x)) + Half(box.min.x)), int32_t(int64_t(Half(box.max.y)) + Half(box.min.y)),
                           zValid ? int32_t(int64_t(Half(box.max.z)) + Half(box.min.z)) : nInvalidZ);
            const Point diag(Sub(box.max.x, box.min.x), Sub(box.max.y, box.min.y),
                             zValid ? Sub(box.max.z, box.min.z) : nInvalidZ);
            radius = EntityLength(diag) / 2;
        }
        st.m_nSizeX = Sub(box.max.x, box.min.x);
        st.m_nSizeY = Sub(box.max.y, box.min.y);
        st.m_bTerrainDecal = d.terrainDecal;
        // A decal lies flat, so its radius is half the ground diagonal and ignores height: 300 by
        // 400 gives 250. The squares are taken as doubles because they would overflow int32 for
        // large sizes.
        if (st.m_bTerrainDecal)
            radius = TruncToInt(std::sqrt(double(st.m_nSizeX) * st.m_nSizeX + double(st.m_nSizeY) * st.m_nSizeY) * 0.5);

        const std::vector<TLodDescr>& lods = bMesh ? m.lods : d.lods;
        std::vector<TSpotDescr> spots;
        if (!bMesh)
            spots = d.spots;
        else if (d.setHere & shSpots)
        {
            // The state's spots replace mesh spots of the same name, and the remaining mesh spots
            // are added. Own "Door" with mesh "Door" and "Roof" gives own "Door" and the mesh's
            // "Roof". This comparison is case-sensitive, unlike the sort in PlaceSpots.
            spots = d.spots;
            for (const TSpotDescr& ms : m.spots)
                if (std::none_of(d.spots.begin(), d.spots.end(), [&](const TSpotDescr& x) { return x.name == ms.name; }))
                    spots.push_back(ms);
        }
        else
            spots = m.spots;
        // Surfaces add up: the mesh's are appended to the state's own, with no setHere bit to
        // replace them.
        std::vector<TSurfDescr> surfaces = d.surfaces;
        if (bMesh)
            surfaces.insert(surfaces.end(), m.surfaces.begin(), m.surfaces.end());

        std::vector<TLodDescr> sorted = lods;
        std::stable_sort(sorted.begin(), sorted.end(), [](const TLodDescr& a, const TLodDescr& b) { return a.distance < b.distance; });
        // Slot 0 is the base mesh and the described LODs follow by rising distance, hence one slot
        // more than there are descriptions. Distances 50 and 20 end up as slot 1 = 20 and slot 2 =
        // 50; equal distances keep their order.
        st.AllocLODs(uint32_t(sorted.size() + 1));
        if (st.m_pLODs)
        {
            st.m_pLODs[0].m_sMeshFile = meshFile;
            AssignMaterials(bMesh ? m.materials : d.materials, st.m_pLODs[0]);
            for (size_t k = 0; k < sorted.size(); ++k)
            {
                Entity::State::LOD& l = st.m_pLODs[k + 1];
                l.m_uIndex = uint32_t(sorted[k].index);
                l.m_sMeshFile = sorted[k].meshFile;
                AssignMaterials(sorted[k].materials, l);
                l.m_uDistance = uint32_t(sorted[k].distance);
            }
        }
        if (!d.animFile.empty())
            st.m_sAnimFile = d.animFile;
        if (noShadow)
            st.m_uFlags |= Entity::State::sfNoShadow;
        st.m_nSortKey = d.sortKey;
        st.m_nStepLength = d.stepLength;
        st.m_StepVector = Point(d.stepVector[0], d.stepVector[1], d.stepVector[2]);
        st.m_nStepType = d.compensate == "VDA" ? 2 : d.stepLength > 0 ? 1 : 0;
        st.m_BSphereCentre = centre;
        st.m_nBSphereRadius = radius;
        st.m_BBox = box;
        st.m_nDuration = d.duration;
        // The first moment named "A" or "a" supplies the action moment. If there are moments but
        // none has that name, the state keeps the value it had.
        if (d.moments.empty())
            st.m_nActionMoment = 0;
        else
            for (const TMomentDescr& mo : d.moments)
                if (mo.id == "A" || mo.id == "a")
                {
                    st.m_nActionMoment = mo.time;
                    break;
                }
        // A state without an animation file has no end to reach, so it counts as looping whatever
        // the description says.
        st.m_bLooping = d.looping || d.animFile.empty();
        // A box of a single point with a real sphere is replaced by one around the sphere. With
        // the box at the origin, centre (0, 20) and radius 5, x becomes -5..5 and y 15..25.
        // m_nSizeX and m_nSizeY were taken from the described box above and stay 0.
        if (box.min == box.max && radius > 0)
        {
            st.m_BBox.min.x = int32_t(int64_t(centre.x) - radius);
            st.m_BBox.min.y = int32_t(int64_t(centre.y) - radius);
            st.m_BBox.max.x = int32_t(int64_t(centre.x) + radius);
            st.m_BBox.max.y = int32_t(int64_t(centre.y) + radius);
            if (centre.z != nInvalidZ)
            {
                st.m_BBox.min.z = int32_t(int64_t(centre.z) - radius);
                st.m_BBox.max.z = int32_t(int64_t(centre.z) + radius);
            }
        }

        if (!spots.empty())
            PlaceSpots(st, spots);

        // The collision shapes of a mesh are stored through m_pSurfaces below without a null test,
        // so it must exist even when there is no surface at all.
        if (!surfaces.empty() || bMesh)
            if (!st.m_pSurfaces)
                st.m_pSurfaces = new Entity::State::Surfaces;
        if (!surfaces.empty())
        {
            BuildSurfaces(e, st, surfaces);
            // The mask keeps the shift count within 0..31, since shifting by a negative or larger
            // count is undefined. Type 33 therefore sets bit 1 and type -1 sets bit 31.
            for (const TSurfDescr& s : surfaces)
                e.m_uSurfaceTypes |= 1u << (uint32_t(s.type) & 31);
        }
        if (bMesh)
        {
            std::vector<Entity::CollisionSphere> spheres;
            for (const TCollisionSphereDescr& c : m.collisionSpheres)
                spheres.push_back({c.x, c.y, c.z, c.radius});
            st.m_pSurfaces->SetCollisionSpheres(spheres);
            st.m_pSurfaces->AddCollisionSpheres();
            std::vector<Entity::CollisionBox> boxes;
            for (const TCollisionBoxDescr& c : m.collisionBoxes)
                boxes.push_back({c.centre, c.xEdge, c.yEdge, c.zEdge});
            st.m_pSurfaces->SetCollisionBoxes(boxes);
            st.m_pSurfaces->AddCollisionBoxes();
        }
        st.AllocMoments(int32_t(d.moments.size()));
        for (int32_t i = 0; i < st.m_nMoments; ++i)
            st.m_pMoments[i] = {StrID(d.moments[size_t(i)].id.c_str()), d.moments[size_t(i)].time};
    }

    // Sorts the spots by name and writes them as one contiguous run of records. The state keeps
    // the run as first and exclusive end: three spots placed at nSpotPos 10 give 10 and 13. The
    // space is checked before the first write, so a state that does not fit leaves the records
    // alone.
    void PlaceSpots(Entity::State& st, std::vector<TSpotDescr>& spots)
    {
        std::stable_sort(spots.begin(), spots.end(), [](const TSpotDescr& a, const TSpotDescr& b) {
            return strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
        });
        const int64_t nEnd = int64_t(nSpotPos) + int64_t(spots.size());
        if (nEnd > 0xFFFF || nEnd > e.m_nSpots)
        {
            bOverflow = true;
            return;
        }
        st.m_nFirstSpot = uint16_t(nSpotPos);
        st.m_nEndSpot = uint16_t(nEnd);
        for (const TSpotDescr& s : spots)
        {
            Entity::Attach& a = e.m_pSpots[nSpotPos++];
            const StrID name(s.name.c_str());
            std::string bone = s.bone;
            // Lower case gives bones that differ only in case the same pool text. The cast is
            // needed because tolower is undefined for negative char values.
            for (char& c : bone)
                c = char(std::tolower(uint8_t(c)));
            const uint32_t uName = SpotPoolAddName(g_SpotNames, name);
            const uint32_t uNote = SpotPoolAddName(g_SpotNotes, StrID(s.note.c_str()));
            const uint32_t uBone = SpotPoolAddName(g_BoneNames, StrID(bone.c_str()));
            const uint32_t uMatrix = AddSpotMatrix(MakeSpotMatrix(s));
            // These are the widths of the record's fields: 16 bits for the name, note and bone
            // indices, 24 for the matrix. A larger index would be cut to a wrong one, so the
            // entity is given up.
            if (uName > 0xFFFF || uNote > 0xFFFF || uBone > 0xFFFF || uMatrix > 0xFFFFFF)
                bOverflow = true;
            a.m_uName = uint16_t(uName);
            a.m_uNote = uint16_t(uNote);
            a.m_uBone = uint16_t(uBone);
            // The matrix index sits above the low byte, which has the scale: matrix 5 at scale 100
            // gives 0x564. SpotValid takes the index out again with >> 8.
            a.m_uScaleAndMatrix = uMatrix << 8 | (uint32_t(s.scale) & 0xFF);
            // Only a spot without a bone also gets a position, axis and angle in compact form; one
            // on a bone has its placement in the matrix alone.
            if (bone.empty())
            {
                const uint32_t uPos = SpotPoolAddPoint(g_SpotPositions, Point(s.pos[0], s.pos[1], s.pos[2]));
                Vec3 n;
                Vec3Normalize(&n, Vec3{s.axis[0], s.axis[1], s.axis[2]});
                // Fixed point: 4096 stands for 1.0 in the axis, and the angle counts sixtieths of
                // a degree, so 90 degrees become 5400 and a full turn 21600.
                Point axis(TruncToInt(double(n.x) * 4096), TruncToInt(double(n.y) * 4096), TruncToInt(double(n.z) * 4096));
                int64_t angle = TruncToInt(double(s.angle) * 60);
                // Turning by -angle about the opposite axis is the same rotation, so axes pointing
                // down are flipped and opposite axes can share a pool entry. Axis (0, 0, -1) with
                // 90 degrees becomes (0, 0, 4096) with -5400, which the step below turns into
                // 16200.
                if (s.axis[2] < 0)
                {
                    axis.x = -axis.x;
                    axis.y = -axis.y;
                    if (axis.z != nInvalidZ)
                        axis.z = -axis.z;
                    angle = -angle;
                }
                const uint32_t uAxis = SpotPoolAddPoint(g_SpotAxes, axis);
                if (angle < 0)
                    angle += 21600;
                // The angle has 16 bits in the record. One full turn was added at most, so an
                // angle still negative, or one above 65535, is stored as 0.
                if (angle < 0 || angle > 65535)
                    angle = 0;
                if (uPos > 0xFFFF)
                    bOverflow = true;
                // Low half angle, high half position index: angle 5400 at position 2 gives
                // 0x00021518.
                a.m_uAngleAndPos = uint32_t(angle) | (uPos & 0xFFFF) << 16;
                a.m_uAxis = uAxis;
            }
            // A new type gets the current size of the map as its index, so the numbers run from 0
            // without gaps. CheckSpotTypes in entDatabase.cpp rejects a stored table where they do
            // not.
            if (!g_SpotTypes.Find(name))
                g_SpotTypes.Set(name, int32_t(g_SpotTypes.Size()));
        }
    }

    // Gives a spot on a bone the index of the spot named like it plus "static", for instance
    // "Door" and "Doorstatic". The name sort in PlaceSpots puts the longer name later within a
    // state, so the search can start at k. It needs the records of all states in place, and it
    // stops at INT16_MAX because the field is an int16.
    void StaticAlternatives()
    {
        for (int32_t k = 0; k < e.m_nSpots; ++k)
        {
            Entity::Attach& a = e.m_pSpots[k];
            if (a.m_uBone == 0 || a.m_uBone >= g_BoneNames.size() || g_BoneNames[a.m_uBone].IsEmpty())
                continue;
            const std::string s = std::string(g_SpotNames[a.m_uName].c_str()) + "static";
            const StrID alt(s.c_str());
            for (int32_t l = k; l < e.m_nSpots && l <= INT16_MAX; ++l)
                if (g_SpotNames[e.m_pSpots[l].m_uName] == alt)
                {
                    a.m_nStaticAlternative = int16_t(l);
                    break;
                }
        }
    }
};

// Keeps only a default state: what an entity is when nothing usable could be read.
void ResetToEmpty(Entity& e)
{
    // Also clears the parent slots, so that a mesh state pointer from an earlier build does not
    // outlive the states it pointed into. The entity's name, file and default state stay.
    e.AllocStates(0, 0);
    e.AllocSpots(0);
    e.AllocAnimMasks(0);
    for (Entity::ParentSlot& p : e.m_Parents)
        p = Entity::ParentSlot();
    e.m_uSurfaceTypes = 0;
}

} // namespace

bool Entity::ParseDescription(const char* szPath, bool& bFailed)
{
    if (!szPath)
        szPath = "";
    EntityPersist reader;
    // Starts from a fresh default state, so nothing from an earlier parse of this entity survives
    // in it.
    delete m_pDefaultState;
    m_pDefaultState = new State;
    if (!reader.Parse(szPath))
    {
        // The broken file's records must not mix into the error entity's.
        reader = EntityPersist();
        if (!reader.Parse(szErrorEntityPath))
            return false;
    }
    // szPath is passed on even when the error entity was read, so the result has the requested
    // name with the error entity's content. If neither file parses, the function has already
    // returned false with just the new default state in place.
    return BuildFromDescription(*this, reader, szPath, bFailed);
}

// The order matters: state slots are allocated first, then the parents' mesh states join the
// descriptions, then the spots are counted and allocated, and only then are states filled, because
// FillState writes into arrays that must not move. Static alternatives and the parents' mesh
// states are looked up once every state is complete.
bool BuildFromDescription(Entity& e, EntityPersist& reader, const char* szPath, bool& bFailed)
{
    std::string sName = szPath;
    const size_t slash = sName.find_last_of("/\\");
    if (slash != std::string::npos)
        sName.erase(0, slash + 1);
    // Cuts at the first dot, not the last: "Entities/Door.v2.ent" gives "Door".
    if (const size_t dot = sName.find('.'); dot != std::string::npos)
        sName.erase(dot);
    e.m_name = StrID(sName.c_str());
    e.m_sFile = szPath;
    if (!e.m_pDefaultState)
        e.m_pDefaultState = new Entity::State;

    if (reader.m_Inherits.size() > size_t(nMaxParents))
    {
        for (size_t k = nMaxParents; k < reader.m_Inherits.size(); ++k)
            KESH_LOG(g_LogEntityLoad, "Entity '%s': inherit '%s' ignored, an entity has at most %d parents",
                     e.m_name.c_str(), reader.m_Inherits[k].entity.c_str(), nMaxParents);
        reader.m_Inherits.resize(nMaxParents);
    }
    // Both counts are taken before the parents' states are appended to m_States, which then has
    // nStates + nParents entries and matches m_pStates index for index.
    const int32_t nParents = int32_t(reader.m_Inherits.size());
    const int32_t nStates = int32_t(reader.m_States.size());
    if (!e.AllocStates(nStates, nParents))
        return false;
    e.m_uSurfaceTypes = 0;

    std::vector<std::string> none;
    if (!reader.CheckInherits({}, none))
    {
        // Tells the caller that a parent is the reason; the other false returns leave bFailed as
        // it was.
        bFailed = true;
        return false;
    }
    for (int32_t k = 0; k < nParents; ++k)
    {
        TStateDescr d;
        // The names are "_mesh", "_mesh2", "_mesh3" and so on. The leading underscore makes
        // FindMeshStateByName consider them.
        d.name = k == 0 ? "_mesh" : "_mesh" + std::to_string(k + 1);
        d.meshRef = reader.m_Inherits[size_t(k)].meshRef;
        reader.m_States.push_back(std::move(d));
    }
    reader.AddDefaultOrigins();

    // An upper bound: the spots of a state and of its mesh are both counted, though FillState may
    // drop mesh spots the state overrides. Records left over at the end stay unused.
    int64_t nSpots = int64_t(reader.m_Entity.spots.size());
    for (const TStateDescr& d : reader.m_States)
    {
        nSpots += int64_t(d.spots.size());
        if (!d.meshRef.empty())
            nSpots += int64_t(reader.FindMeshDescription(d.meshRef).spots.size());
    }
    Builder b{e, reader};
    if (nSpots > 0xFFFF || !e.AllocSpots(int32_t(nSpots)))
        b.bOverflow = true;
    else
    {
        // The default state comes first and so gets the lowest spot records. The loop stops at the
        // first overflow, since the entity is then reset anyway.
        b.FillState(*e.m_pDefaultState, reader.m_Entity, true);
        for (int32_t j = 0; j < nStates + nParents && !b.bOverflow; ++j)
            b.FillState(e.m_pStates[j], reader.m_States[size_t(j)], false);
    }
    if (b.bOverflow)
    {
        KESH_LOG(g_LogEntityLoad, "Entity '%s' has more spots, spot texts or placements than its records can index; not built",
                 e.m_name.c_str());
        ResetToEmpty(e);
        return false;
    }
    b.StaticAlternatives();
    e.ComputeRadius();
    for (int32_t k = 0; k < nParents; ++k)
    {
        e.m_Parents[k].m_sName = reader.m_Inherits[size_t(k)].entity;
        // FillState stores the name of the mesh description in m_meshRef, not the reference text,
        // so the search must use that name too. Parents with the same mesh get the same state, the
        // first that matches.
        const std::string mesh = reader.FindMeshDescription(reader.m_Inherits[size_t(k)].meshRef).name;
        e.m_Parents[k].m_pMeshState = FindMeshStateByName(e, mesh);
    }
    e.AllocAnimMasks(int32_t(reader.m_AnimMasks.size()));
    for (int32_t i = 0; i < e.m_nAnimMasks; ++i)
    {
        const TAnimMaskDescr& d = reader.m_AnimMasks[size_t(i)];
        e.m_pAnimMasks[i].m_name = StrID(d.id.c_str());
        for (const auto& bw : d.bones)
            e.m_pAnimMasks[i].m_Bones.push_back({StrID(bw.bone.c_str()), bw.weight});
    }
    e.ComputeFadeDistances();
    return true;
}

} // namespace Kesh
