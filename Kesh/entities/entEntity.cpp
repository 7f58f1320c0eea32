/*
 * Moves entities and the records they own to and from a persist stream, and keeps the surface,
 * spot and render data helpers they share. One Persist routine per type serves both directions, so
 * its statement order is the stored layout and must not be changed on one side only.
 * Entity::Persist drives the work: its states, spots and animation masks are persisted in place,
 * while the default state and parent slots go through PersistObject, which can lead back into
 * Entity::Persist. When reading, a count is compared with the bytes left before memory is
 * allocated for it. A null ErrorText means success.
 */
#include "entities/entEntity.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <typeinfo>

#include "Tamb/base/crError.h"
#include "entities/entPersistCheck.h"
#include "entities/entRegistry.h"

namespace Kesh {

using Tamb::ErrorText;
using Tamb::IPersistStream;
using Tamb::Point;

namespace {

// Lower bounds of the stored size of each record, so that a count read from a stream can be
// checked against the bytes left before it drives an allocation.
constexpr uint64_t nMinStateBytes = 110;
// Exact rather than a lower bound: Attach::Persist moves four 16-bit and three 32-bit values, 8 +
// 12 = 20 bytes.
constexpr uint64_t nMinSpotBytes = 20;
constexpr uint64_t nMinMaskBytes = 5;
constexpr uint64_t nMinLODBytes = 16;
constexpr uint64_t nMinMtlBytes = 5;
// One value byte plus nine 32-bit coordinates: 1 + 9 * 4 = 37. ReadSurfaceList also uses this as
// the true record size, so it must change together with Surface::Persist.
constexpr uint64_t nMinSurfaceBytes = 37;
constexpr uint64_t nMinMomentBytes = 5;
// Entities nest through their parent slots; a file cannot nest them deeper than this.
constexpr int nMaxEntityNesting = 64;
// Per thread, so entities read on different threads do not add to each other's depth.
thread_local int t_nEntityNesting = 0;
// Off while a database body without scaffold-height lists is read.
thread_local bool t_bPersistScafHeights = true;

// Rejects a negative count before the cast to unsigned would turn it into a huge one. For example,
// 2 surfaces of at least 37 bytes need 74 readable bytes. The product is formed in 64 bits, so a
// 32-bit count cannot overflow it.
ErrorText CheckCount(IPersistStream* s, int64_t n, uint64_t nMinBytes)
{
    if (n < 0)
        return Tamb::ReturnError(Tamb::errPersistError, "negative count %lld", (long long)n);
    return s->CheckReadable(uint64_t(n) * nMinBytes);
}

ErrorText PersistPointXYZ(IPersistStream* s, Point& p)
{
    KP(s->PersistInt32(&p.x));
    KP(s->PersistInt32(&p.y));
    return s->PersistInt32(&p.z);
}

ErrorText PersistBox(IPersistStream* s, Tamb::Box& b)
{
    KP(PersistPointXYZ(s, b.min));
    return PersistPointXYZ(s, b.max);
}

// How a surface list can be read in raw chunks from this stream: 0 not at all (a stream of
// another kind reads value by value), 1 as stored, 2 with every coordinate byte-swapped.
int RawSurfaceOrder(IPersistStream* s)
{
    // typeid compares the exact dynamic type. A class derived from either reader gives 0 and takes
    // the value-by-value path, which respects whatever its typed reads do.
    const std::type_info& t = typeid(*s);
    if (t == typeid(Tamb::CStreamPSRead))
        return 1;
    if (t == typeid(Tamb::CStreamPSReadSwapped))
        return 2;
    return 0;
}

// A list of surfaces as a persist reader holds it: per surface its value byte and nine 32-bit
// coordinates. Read in chunks of raw bytes rather than ten typed reads a surface (the lists
// hold most of a database's values).
ErrorText ReadSurfaceList(IPersistStream* s, Entity::Surface* p, int32_t n, bool bSwapped)
{
    // A fixed stack buffer of 64 * 37 = 2368 bytes serves lists of any length; 130 surfaces are
    // read as 64, 64 and 2. With n = 0 nothing is read and p may be null.
    constexpr int32_t nChunk = 64;
    uint8_t buf[nChunk * nMinSurfaceBytes];
    for (int32_t i = 0; i < n;)
    {
        const int32_t nPart = std::min(nChunk, n - i);
        KP(s->PersistRaw(buf, uint32_t(nPart) * uint32_t(nMinSurfaceBytes)));
        const uint8_t* b = buf;
        for (int32_t j = 0; j < nPart; ++j, ++i)
        {
            Entity::Surface& sf = p[i];
            sf.m_uValue = *b++;
            for (Point& c : sf.m_aCorners)
                for (int32_t* pv : {&c.x, &c.y, &c.z})
                {
                    uint32_t u;
                    // Coordinates follow a single value byte, so they are not aligned in the
                    // buffer; memcpy reads them without an unaligned access.
                    std::memcpy(&u, b, 4);
                    b += 4;
                    *pv = int32_t(bSwapped ? __builtin_bswap32(u) : u);
                }
        }
    }
    return nullptr;
}

template <class T>
T* NewArray(int64_t n)
{
    // Null stands for both an empty list and a failed allocation, so callers have to test n > 0
    // together with the null pointer to tell them apart.
    return n > 0 ? new (std::nothrow) T[size_t(n)] : nullptr;
}

ErrorText OutOfMemory() { return Tamb::ReturnError(Tamb::errAllocationError, "entity records"); }

} // namespace

// ---- surface type names

const char* GetSurfaceTypeName(int32_t nType)
{
    // The position in this list is the surface type number. Type 10 has an empty name, the same
    // result as a number out of range, so an empty string does not prove that the number is
    // invalid.
    static const char* const s_aNames[nSurfaceTypes] = {
        "collision", "occluder", "walk", "blockpass", "height", "hex_shape", "build", "selection",
        "terrain_hole", "terrain", "", "sail", "road", "flat", "clear_road", "service", "minheight",
        "maxheight", "scafheight"};
    return nType >= 0 && nType < nSurfaceTypes ? s_aNames[nType] : "";
}

int32_t EntityLength(const Point& v)
{
    // The squares are summed unsigned because three of them can reach 3 * 2^62, beyond int64. An
    // invalid z is left out, which makes the length two-dimensional: (3, 4, invalid) gives 5.
    uint64_t s = uint64_t(int64_t(v.x) * v.x) + uint64_t(int64_t(v.y) * v.y);
    if (v.z != Tamb::nInvalidZ)
        s += uint64_t(int64_t(v.z) * v.z);
    return int32_t(Tamb::IntSqrt64(s));
}

// ---- spot pools

std::vector<StrID> g_SpotNames;
std::vector<StrID> g_SpotNotes;
std::vector<StrID> g_BoneNames;
std::vector<Point> g_SpotPositions;
std::vector<Point> g_SpotAxes;
std::vector<SpotMatrix> g_SpotMatrices;

// Gives each pool except the matrices an entry 0, so that an index of zero has something to refer
// to. The Attach constructor calls this, so the defaults are in place once a spot exists. A pool
// that already has entries is left alone, which makes repeated calls harmless.
void EnsureSpotPools()
{
    if (g_SpotNames.empty())
        g_SpotNames.push_back(StrID());
    if (g_SpotNotes.empty())
        g_SpotNotes.push_back(StrID());
    if (g_BoneNames.empty())
        g_BoneNames.push_back(StrID());
    if (g_SpotPositions.empty())
        g_SpotPositions.push_back(Point(0, 0, 0));
    if (g_SpotAxes.empty())
        g_SpotAxes.push_back(Point(0, 0, 4096));
}

// Returns the index of an equal entry or appends a new one. Entries are not moved or removed here,
// so indexes handed out earlier keep their meaning. The search is linear in the pool size.
uint32_t SpotPoolAddName(std::vector<StrID>& pool, StrID value)
{
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i] == value)
            return uint32_t(i);
    pool.push_back(value);
    return uint32_t(pool.size() - 1);
}

uint32_t SpotPoolAddPoint(std::vector<Point>& pool, const Point& value)
{
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i] == value)
            return uint32_t(i);
    pool.push_back(value);
    return uint32_t(pool.size() - 1);
}

// Matrices are shared only when all their bytes are equal; values that merely compare equal but
// differ in representation get separate entries.
uint32_t AddSpotMatrix(const SpotMatrix& m)
{
    for (size_t i = 0; i < g_SpotMatrices.size(); ++i)
        if (std::memcmp(&g_SpotMatrices[i], &m, sizeof m) == 0)
            return uint32_t(i);
    g_SpotMatrices.push_back(m);
    return uint32_t(g_SpotMatrices.size() - 1);
}

// ---- render data source

namespace {
// The default source. It ignores the load argument and passes true whatever the caller asked for;
// a null entity gives null.
Entity::StateRenderData* StoredRenderData(Entity* pEntity, int32_t nState, bool)
{
    return pEntity ? pEntity->GetStateRenderData(nState, true) : nullptr;
}
StateRenderDataSource s_pfnRenderData = StoredRenderData;
} // namespace

// Null puts the default source back, so s_pfnRenderData can be called without a null test.
void SetStateRenderDataSource(StateRenderDataSource pfn) { s_pfnRenderData = pfn ? pfn : StoredRenderData; }

Entity::StateRenderData* GetStateRenderDataOf(Entity* pEntity, int32_t nState, bool bLoad)
{
    // Frame-building threads ask too (the visual position of step-driven glides): the data of a
    // state is made by one caller while the others wait for it.
    static std::mutex s_Lock;
    // The lock is held during the call to the source and is not recursive: a source must not come
    // back into this function on the same thread. One lock serves all entities, so a slow load
    // holds up requests for other states as well.
    std::lock_guard<std::mutex> lock(s_Lock);
    return s_pfnRenderData(pEntity, nState, bLoad);
}

// ---- Surface

ErrorText Entity::Surface::Persist(IPersistStream* s)
{
    KP(s->PersistUInt8(&m_uValue));
    for (Point& p : m_aCorners)
        KP(PersistPointXYZ(s, p));
    return nullptr;
}

// ---- Surfaces

Entity::State::Surfaces::Surfaces()
    : m_Box(Point(0, 0), Point(0, 0))
{
}

// The surface lists, collision shapes and scaffold heights are all owned here and must come from
// new[].
Entity::State::Surfaces::~Surfaces()
{
    for (Surface* p : m_apLists)
        delete[] p;
    delete[] m_pSpheres;
    delete[] m_pBoxes;
    delete[] m_pScafHeights;
}

// Takes ownership of pList, which must have been made with new[], and frees the former list. A
// null list forces the count to 0, so a non-zero count implies a list. The type mask is not
// touched; UpdateTypeMask has to be called afterwards.
void Entity::State::Surfaces::SetList(int nType, Surface* pList, uint64_t nCount)
{
    delete[] m_apLists[nType];
    m_apLists[nType] = pList;
    m_anCounts[nType] = pList ? nCount : 0;
}

// Copies the spheres. If the allocation fails the list is left empty with a count of 0, and the
// caller is not told.
void Entity::State::Surfaces::SetCollisionSpheres(const std::vector<CollisionSphere>& spheres)
{
    delete[] m_pSpheres;
    m_pSpheres = NewArray<CollisionSphere>(int64_t(spheres.size()));
    m_nSpheres = m_pSpheres ? int32_t(spheres.size()) : 0;
    for (int32_t i = 0; i < m_nSpheres; ++i)
        m_pSpheres[i] = spheres[size_t(i)];
}

void Entity::State::Surfaces::SetCollisionBoxes(const std::vector<CollisionBox>& boxes)
{
    delete[] m_pBoxes;
    m_pBoxes = NewArray<CollisionBox>(int64_t(boxes.size()));
    m_nBoxes = m_pBoxes ? int32_t(boxes.size()) : 0;
    for (int32_t i = 0; i < m_nBoxes; ++i)
        m_pBoxes[i] = boxes[size_t(i)];
}

// Bit i is set when list i has surfaces: lists 0 and 2 filled give 0x5. The mask is rebuilt from
// nothing, so emptied lists lose their bit. Scaffold heights are kept outside these lists and do
// not count.
void Entity::State::Surfaces::UpdateTypeMask()
{
    m_uTypeMask = 0;
    for (int i = 0; i < nStateSurfaceTypes; ++i)
        if (m_anCounts[i])
            m_uTypeMask |= 1u << i;
}

// Takes the distance from the origin to the farthest corner of the box in the ground plane. A box
// from (-3, 0) to (3, 4) gives at least 5. The result is merged with the present radius by max, so
// a call can raise it but not lower it, even if the box has shrunk.
void Entity::State::Surfaces::UpdateRadius()
{
    const Point corners[4] = {Point(m_Box.min.x, m_Box.min.y), Point(m_Box.max.x, m_Box.max.y),
                              Point(m_Box.min.x, m_Box.max.y), Point(m_Box.max.x, m_Box.min.y)};
    for (const Point& c : corners)
        m_nRadius = std::max(m_nRadius, EntityLength(c));
}

void Entity::State::Surfaces::AddCollisionSpheres()
{
    for (int32_t i = 0; i < m_nSpheres; ++i)
    {
        const CollisionSphere& c = m_pSpheres[i];
        using Tamb::WrapAdd;
        using Tamb::WrapSub;
        // Sphere values come from data and may lie near the int32 limits, where plain signed
        // arithmetic would be undefined; these helpers wrap instead. A sphere at (10, 0, 0) with
        // radius 5 gives (5, -5, -5) and (15, 5, 5).
        const Point lo(WrapSub(c.x, c.radius), WrapSub(c.y, c.radius), WrapSub(c.z, c.radius));
        const Point hi(WrapAdd(c.x, c.radius), WrapAdd(c.y, c.radius), WrapAdd(c.z, c.radius));
        // An empty box is replaced, not extended, so that its old corners do not become part of
        // the result.
        if (m_Box.IsEmpty())
            m_Box = Tamb::Box(lo, hi);
        else
        {
            m_Box.AddPoint(lo);
            m_Box.AddPoint(hi);
        }
    }
    UpdateRadius();
}

void Entity::State::Surfaces::AddCollisionBoxes()
{
    // The edges are full-length vectors and the centre is the middle, so each corner is the centre
    // plus or minus half of every edge. With centre x 10 and an x edge of (4, 0, 0), the corners
    // lie at x 8 and 12. The three sign loops produce all eight corners, which also covers rotated
    // boxes.
    static const float s_aSigns[2] = {-0.5f, 0.5f};
    for (int32_t i = 0; i < m_nBoxes; ++i)
    {
        const CollisionBox& b = m_pBoxes[i];
        for (float sx : s_aSigns)
            for (float sy : s_aSigns)
                for (float sz : s_aSigns)
                {
                    // Description values may lie anywhere: corners beyond int32 are clamped.
                    auto coord = [&](int32_t c, int32_t ex, int32_t ey, int32_t ez) {
                        const float v = float(c) + sx * float(ex) + sy * float(ey) + sz * float(ez);
                        // The test comes before the cast because converting a float outside the
                        // int32 range is undefined. The bound is 2^31 itself, since INT32_MAX has
                        // no exact float value.
                        return v >= 2147483648.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : int32_t(v);
                    };
                    const Point p(coord(b.centre.x, b.xEdge.x, b.yEdge.x, b.zEdge.x),
                                  coord(b.centre.y, b.xEdge.y, b.yEdge.y, b.zEdge.y),
                                  coord(b.centre.z, b.xEdge.z, b.yEdge.z, b.zEdge.z));
                    m_Box.AddPoint(p);
                }
    }
    UpdateRadius();
}

// Affects only the calling thread and stays in force until set again, so whoever turns it off for
// a database body has to turn it back on.
void SetPersistScafHeights(bool bOn)
{
    t_bPersistScafHeights = bOn;
}

ErrorText Entity::State::Surfaces::Persist(IPersistStream* s)
{
    const bool bReading = !s->IsWriting();
    // Raw chunks are used for reading only; writing goes through Surface::Persist, and both must
    // agree on the same 37 bytes.
    const int nRawOrder = bReading ? RawSurfaceOrder(s) : 0;
    for (int t = 0; t < nStateSurfaceTypes; ++t)
    {
        int32_t n = int32_t(m_anCounts[t]);
        KP(s->PersistInt32(&n));
        if (bReading)
        {
            KP(CheckCount(s, n, nMinSurfaceBytes));
            Surface* p = NewArray<Surface>(n);
            if (n > 0 && !p)
                return OutOfMemory();
            // The new list is installed before its surfaces are read, so if the read fails halfway
            // this object already owns the memory and frees it.
            SetList(t, p, uint64_t(n));
        }
        if (nRawOrder != 0)
            KP(ReadSurfaceList(s, m_apLists[t], n, nRawOrder == 2));
        else
            for (int32_t i = 0; i < n; ++i)
                KP(m_apLists[t][i].Persist(s));
        // The key follows its own list in the stream, so lists and keys alternate rather than
        // forming two blocks.
        KP(s->PersistUInt32(&m_auKeys[t]));
    }
    KP(PersistBox(s, m_Box));
    int32_t nMask = int32_t(m_uTypeMask);
    KP(s->PersistInt32(&nMask));
    m_uTypeMask = uint32_t(nMask);
    KP(s->PersistInt32(&m_nRadius));

    int32_t n = m_nSpheres;
    KP(s->PersistInt32(&n));
    if (bReading)
    {
        // Four 32-bit values per sphere make 16 bytes. The check runs before the old list is
        // freed, so a bad count leaves that list intact.
        KP(CheckCount(s, n, 16));
        delete[] m_pSpheres;
        // The count drops to 0 before the allocation, so a failure leaves a null list with a
        // matching count. Boxes and scaffold heights below follow the same order.
        m_nSpheres = 0;
        m_pSpheres = NewArray<CollisionSphere>(n);
        if (n > 0 && !m_pSpheres)
            return OutOfMemory();
        m_nSpheres = n;
    }
    for (int32_t i = 0; i < m_nSpheres; ++i)
    {
        CollisionSphere& c = m_pSpheres[i];
        KP(s->PersistInt32(&c.x));
        KP(s->PersistInt32(&c.y));
        KP(s->PersistInt32(&c.z));
        KP(s->PersistInt32(&c.radius));
    }
    n = m_nBoxes;
    KP(s->PersistInt32(&n));
    if (bReading)
    {
        // Four points of three 32-bit values each: 48 bytes per box.
        KP(CheckCount(s, n, 48));
        delete[] m_pBoxes;
        m_nBoxes = 0;
        m_pBoxes = NewArray<CollisionBox>(n);
        if (n > 0 && !m_pBoxes)
            return OutOfMemory();
        m_nBoxes = n;
    }
    for (int32_t i = 0; i < m_nBoxes; ++i)
    {
        CollisionBox& b = m_pBoxes[i];
        // The three edges are stored before the centre, unlike the order in TCollisionBoxDescr.
        KP(PersistPointXYZ(s, b.xEdge));
        KP(PersistPointXYZ(s, b.yEdge));
        KP(PersistPointXYZ(s, b.zEdge));
        KP(PersistPointXYZ(s, b.centre));
    }
    // With the switch off not even a count is read or written, and the scaffold heights already
    // held stay as they are. These lists come last so that they can be left out without shifting
    // the rest of the surfaces record.
    if (!t_bPersistScafHeights)
        return nullptr;
    n = int32_t(std::min<uint64_t>(m_nScafHeights, INT32_MAX));
    KP(s->PersistInt32(&n));
    if (bReading)
    {
        KP(CheckCount(s, n, nMinSurfaceBytes));
        delete[] m_pScafHeights;
        m_nScafHeights = 0;
        m_pScafHeights = NewArray<Surface>(n);
        if (n > 0 && !m_pScafHeights)
            return OutOfMemory();
        m_nScafHeights = uint64_t(std::max(n, 0));
    }
    for (int32_t i = 0; i < n; ++i)
        KP(m_pScafHeights[i].Persist(s));
    return nullptr;
}

// ---- TMtlPair, LOD

ErrorText Entity::State::TMtlPair::Persist(IPersistStream* s)
{
    KP(Tamb::PersistStrID(s, m_id));
    return Tamb::PersistString(s, m_sFile);
}

ErrorText Entity::State::LOD::Persist(IPersistStream* s)
{
    KP(Tamb::PersistString(s, m_sMeshFile));
    KP(s->PersistUInt32(&m_uDistance));
    KP(s->PersistUInt32(&m_uIndex));
    uint32_t n = uint32_t(m_Materials.size());
    KP(s->PersistUInt32(&n));
    if (!s->IsWriting())
    {
        // The material count is unsigned, so there is no negative case to reject; a huge value
        // fails this check before the resize.
        KP(s->CheckReadable(uint64_t(n) * nMinMtlBytes));
        m_Materials.clear();
        m_Materials.resize(n);
    }
    for (TMtlPair& m : m_Materials)
        KP(m.Persist(s));
    return nullptr;
}

// ---- State

Entity::State::State() = default;

Entity::State::~State()
{
    delete m_pRenderData;
    delete[] m_pLODs;
    delete m_pSurfaces;
    delete[] m_pSpotRanges;
    delete[] m_pMoments;
}

// Takes ownership. Passing the pointer already held must do nothing, since otherwise the data
// would be deleted and then kept.
void Entity::State::SetRenderData(StateRenderData* p)
{
    if (p == m_pRenderData)
        return;
    delete m_pRenderData;
    m_pRenderData = p;
}

// Drops the old LODs and makes nCount default ones. Zero succeeds with a null array; on failure
// the count is 0, so loops over m_nLODs remain valid.
bool Entity::State::AllocLODs(uint32_t nCount)
{
    delete[] m_pLODs;
    m_nLODs = 0;
    m_pLODs = NewArray<LOD>(nCount);
    if (nCount && !m_pLODs)
        return false;
    m_nLODs = nCount;
    return true;
}

bool Entity::State::AllocMoments(int32_t nCount)
{
    delete[] m_pMoments;
    m_nMoments = 0;
    m_pMoments = NewArray<Moment>(nCount);
    if (nCount > 0 && !m_pMoments)
        return false;
    m_nMoments = std::max(nCount, 0);
    return true;
}

// An unnamed state is shown as "default"; m_name itself stays empty, and that is what gets stored.
const char* Entity::State::GetDisplayName() const { return m_name.IsEmpty() ? "default" : m_name.c_str(); }

// The LODs, surfaces and moments are each preceded by a count or flag, which is checked before
// their storage is made. Loops then run over the member counts, which by that time match the
// allocated arrays.
ErrorText Entity::State::Persist(IPersistStream* s)
{
    const bool bReading = !s->IsWriting();
    KP(s->PersistUInt32(&m_uFlags));
    KP(Tamb::PersistStrID(s, m_name));
    KP(Tamb::PersistStrID(s, m_meshRef));
    uint32_t nLODs = m_nLODs;
    KP(s->PersistUInt32(&nLODs));
    if (bReading)
    {
        KP(s->CheckReadable(uint64_t(nLODs) * nMinLODBytes));
        if (!AllocLODs(nLODs))
            return OutOfMemory();
    }
    for (uint32_t i = 0; i < m_nLODs; ++i)
        KP(m_pLODs[i].Persist(s));
    KP(Tamb::PersistString(s, m_sAnimFile));
    KP(s->PersistInt32(&m_nStepLength));
    KP(PersistPointXYZ(s, m_StepVector));
    KP(s->PersistUInt16(&m_nFirstSpot));
    KP(s->PersistUInt16(&m_nEndSpot));

    // Whether the table exists is stored, but its length is not.
    bool bRanges = m_pSpotRanges != nullptr;
    KP(s->PersistBool(&bRanges));
    if (bRanges)
    {
        // The table has one entry per spot type of the stream's spot type table.
        const int32_t nTypes = int32_t(g_SpotTypes.Size());
        if (bReading)
        {
            // Since the length comes from g_SpotTypes, the spot type table must already be loaded
            // when states are read; another size would shift everything that follows.
            KP(s->CheckReadable(uint64_t(nTypes) * 4));
            delete[] m_pSpotRanges;
            m_nSpotRanges = 0;
            // At least one element is allocated, so the pointer is non-null even with no spot
            // types, and writing the state again still stores the flag as true. The parentheses
            // zero the entries.
            m_pSpotRanges = new (std::nothrow) int32_t[size_t(std::max(nTypes, 1))]();
            if (!m_pSpotRanges)
                return OutOfMemory();
            m_nSpotRanges = nTypes;
        }
        for (int32_t i = 0; i < nTypes; ++i)
        {
            uint16_t first = 0, end = 0;
            // When writing, a table made while fewer spot types existed is padded with 0, 0 pairs
            // up to the present count.
            if (i < m_nSpotRanges)
            {
                first = uint16_t(uint32_t(m_pSpotRanges[i]) & 0xFFFF);
                end = uint16_t(uint32_t(m_pSpotRanges[i]) >> 16);
            }
            KP(s->PersistUInt16(&first));
            KP(s->PersistUInt16(&end));
            // The first spot goes into the low 16 bits and the end into the high 16: first 3 and
            // end 7 make 0x00070003. The unsigned casts keep the shift defined when the end is
            // 0x8000 or more.
            if (bReading)
                m_pSpotRanges[i] = int32_t(uint32_t(first) | uint32_t(end) << 16);
        }
    }
    KP(s->PersistInt32(&m_nSingleSpotType));
    KP(s->PersistInt32(&m_nSingleSpot));
    KP(s->PersistInt32(&m_nDuration));
    KP(s->PersistInt32(&m_nActionMoment));
    KP(Tamb::PersistStrID(s, m_auxName));
    KP(PersistPointXYZ(s, m_BSphereCentre));
    KP(s->PersistInt32(&m_nBSphereRadius));
    KP(PersistBox(s, m_BBox));
    KP(s->PersistInt32(&m_nSizeX));
    KP(s->PersistInt32(&m_nSizeY));
    KP(s->PersistInt32(&m_nSortKey));

    int32_t nHasSurfaces = m_pSurfaces ? 1 : 0;
    KP(s->PersistInt32(&nHasSurfaces));
    if (bReading)
    {
        // The old surfaces go before the flag is judged, so an invalid flag leaves the state
        // without surfaces, not with outdated ones. Only 0 and 1 are accepted.
        delete m_pSurfaces;
        m_pSurfaces = nullptr;
        if (nHasSurfaces == 1)
        {
            m_pSurfaces = new (std::nothrow) Surfaces;
            if (!m_pSurfaces)
                return OutOfMemory();
        }
        else if (nHasSurfaces != 0)
            return Tamb::ReturnError(Tamb::errPersistError, "surfaces flag %d", nHasSurfaces);
    }
    if (m_pSurfaces)
        KP(m_pSurfaces->Persist(s));

    int32_t nMoments = m_nMoments;
    KP(s->PersistInt32(&nMoments));
    if (bReading)
    {
        KP(CheckCount(s, nMoments, nMinMomentBytes));
        if (!AllocMoments(nMoments))
            return OutOfMemory();
    }
    for (int32_t i = 0; i < m_nMoments; ++i)
    {
        KP(Tamb::PersistStrID(s, m_pMoments[i].m_id));
        KP(s->PersistInt32(&m_pMoments[i].m_nTime));
    }
    KP(s->PersistBool(&m_bTerrainDecal));
    KP(s->PersistBool(&m_bLooping));
    return s->PersistInt32(&m_nStepType);
}

// ---- Attach

Entity::Attach::Attach() { EnsureSpotPools(); }

// Note, bone and name are stored as 16-bit numbers and the text itself is not, so a spot can be
// understood only together with the pools it was built against.
ErrorText Entity::Attach::Persist(IPersistStream* s)
{
    KP(s->PersistUInt16(&m_uNote));
    KP(s->PersistUInt16(&m_uBone));
    KP(s->PersistUInt16(&m_uName));
    KP(s->PersistInt16(&m_nStaticAlternative));
    KP(s->PersistUInt32(&m_uAngleAndPos));
    KP(s->PersistUInt32(&m_uAxis));
    return s->PersistUInt32(&m_uScaleAndMatrix);
}

// ---- AnimMask

ErrorText Entity::AnimMask::Persist(IPersistStream* s)
{
    KP(Tamb::PersistStrID(s, m_name));
    uint32_t n = uint32_t(m_Bones.size());
    KP(s->PersistUInt32(&n));
    if (!s->IsWriting())
    {
        // Each bone takes at least 5 bytes: one for its name and four for the weight.
        KP(s->CheckReadable(uint64_t(n) * 5));
        m_Bones.clear();
        m_Bones.resize(n);
    }
    for (BoneWeight& b : m_Bones)
    {
        KP(Tamb::PersistStrID(s, b.m_bone));
        KP(s->PersistInt32(&b.m_nWeight));
    }
    return nullptr;
}

// ---- Entity

Entity::Entity() = default;

// The entities and mesh states in the parent slots are not deleted here; the slots only refer to
// them.
Entity::~Entity()
{
    delete m_pDefaultState;
    delete[] m_pStates;
    delete[] m_pSpots;
    delete[] m_pAnimMasks;
    delete[] m_pStateMap;
    delete[] m_pMeshStateMap;
}

bool Entity::AllocStates(int32_t nStates, int32_t nParents)
{
    // The mesh state pointers are cleared first, because a slot must not go on pointing at a state
    // that is freed with the array.
    for (ParentSlot& p : m_Parents)
        p.m_pMeshState = nullptr;
    delete[] m_pStates;
    m_pStates = nullptr;
    m_nStates = m_nParents = 0;
    // An entity's own states and one extra state per parent share a single array: 3 states and 2
    // parents make 5 entries. The sum is formed in 64 bits so that it cannot overflow.
    const int64_t n = int64_t(nStates) + nParents;
    m_pStates = NewArray<State>(n);
    if (n > 0 && !m_pStates)
        return false;
    m_nStates = nStates;
    m_nParents = nParents;
    return true;
}

bool Entity::AllocSpots(int32_t nSpots)
{
    delete[] m_pSpots;
    m_nSpots = 0;
    m_pSpots = NewArray<Attach>(nSpots);
    if (nSpots > 0 && !m_pSpots)
        return false;
    m_nSpots = std::max(nSpots, 0);
    return true;
}

bool Entity::AllocAnimMasks(int32_t nMasks)
{
    delete[] m_pAnimMasks;
    m_nAnimMasks = 0;
    m_pAnimMasks = NewArray<AnimMask>(nMasks);
    if (nMasks > 0 && !m_pAnimMasks)
        return false;
    m_nAnimMasks = std::max(nMasks, 0);
    return true;
}

namespace {
// Counts down in the destructor, so the depth is right again after every return from
// Entity::Persist, including the early ones on errors.
struct NestingGuard
{
    NestingGuard() { ++t_nEntityNesting; }
    ~NestingGuard() { --t_nEntityNesting; }
};
} // namespace

ErrorText Entity::Persist(IPersistStream* s)
{
    NestingGuard guard;
    if (t_nEntityNesting > nMaxEntityNesting)
        return Tamb::ReturnError(Tamb::errPersistError, "entities nested too deep");
    const bool bReading = !s->IsWriting();

    KP(Tamb::PersistStrID(s, m_name));
    StrID unused;
    // A second name slot keeps its place in the layout: an empty name is written, and whatever is
    // read is dropped.
    KP(Tamb::PersistStrID(s, unused));

    Tamb::IPersistent* pObj = m_pDefaultState;
    if (bReading)
    {
        // The stream owns what it creates until the database sorts ownership out.
        m_pDefaultState = nullptr;
        // The member is null during this call, so a failed read leaves the entity without a
        // default state.
        KP(s->PersistObject(pObj));
        m_pDefaultState = PersistedAs<State>(pObj);
    }
    else
        KP(s->PersistObject(pObj));

    // The counts go through locals; the members change only after the values have been checked and
    // the arrays made.
    int32_t nStates = m_nStates, nMapSize = m_nStateMapSize, nParents = m_nParents;
    KP(s->PersistInt32(&nStates));
    KP(s->PersistInt32(&nMapSize));
    KP(s->PersistInt32(&nParents));
    if (bReading)
    {
        if (nStates < 0 || nMapSize < 0 || nParents < 0 || nParents > nMaxParents)
            return Tamb::ReturnError(Tamb::errPersistError, "entity counts %d %d %d", nStates, nMapSize, nParents);
        // One check covers own and parent states together, since both are stored as full state
        // records in the loop below.
        KP(s->CheckReadable((uint64_t(nStates) + uint64_t(nParents)) * nMinStateBytes));
        if (!AllocStates(nStates, nParents))
            return OutOfMemory();
        m_nStateMapSize = 0;
    }
    for (int32_t i = 0; i < m_nStates + m_nParents; ++i)
        KP(m_pStates[i].Persist(s));
    KP(s->PersistInt32(&m_nKnownStates));
    KP(s->PersistBool(&m_bNoStateMap));
    if (!m_bNoStateMap)
    {
        if (bReading)
        {
            KP(s->CheckReadable(uint64_t(nMapSize) * 4));
            delete[] m_pStateMap;
            m_pStateMap = new (std::nothrow) int32_t[size_t(std::max(nMapSize, 1))]();
            if (!m_pStateMap)
                return OutOfMemory();
            // The size is set only once the table exists. It was zeroed above, so a failure in
            // between cannot leave a size without its table.
            m_nStateMapSize = nMapSize;
        }
        for (int32_t i = 0; i < m_nStateMapSize; ++i)
        {
            // If the entity is marked as having a map but holds no table, zeros are written so
            // that the stored size still matches the data.
            int32_t v = m_pStateMap ? m_pStateMap[i] : 0;
            KP(s->PersistInt32(&v));
            if (bReading)
                m_pStateMap[i] = v;
        }
    }
    else if (bReading)
    {
        delete[] m_pStateMap;
        m_pStateMap = nullptr;
        // Without a map the size is still kept, though there is no table behind it. Code that uses
        // m_pStateMap must therefore test the pointer, not the size.
        m_nStateMapSize = nMapSize;
    }

    // The fade distances are stored unsigned; casting there and back keeps a negative value's
    // bits.
    uint32_t uFade = uint32_t(m_nFadeStart);
    KP(s->PersistUInt32(&uFade));
    m_nFadeStart = int32_t(uFade);
    uFade = uint32_t(m_nFadeEnd);
    KP(s->PersistUInt32(&uFade));
    m_nFadeEnd = int32_t(uFade);

    int32_t nSpots = m_nSpots;
    KP(s->PersistInt32(&nSpots));
    if (bReading)
    {
        KP(CheckCount(s, nSpots, nMinSpotBytes));
        if (!AllocSpots(nSpots))
            return OutOfMemory();
    }
    for (int32_t i = 0; i < m_nSpots; ++i)
        KP(m_pSpots[i].Persist(s));

    KP(PersistBox(s, m_SurfacesBox));
    KP(s->PersistInt32(&m_nRadius));
    KP(s->PersistInt32(&m_nKeptValue1));
    KP(s->PersistBool(&m_bKeptValue2));
    KP(s->PersistInt32(&m_nKeptValue3));
    KP(s->PersistBool(&m_bLinked));
    KP(s->PersistBool(&m_bHasOccluders));
    KP(s->PersistInt32(&m_nKeptValue5));
    KP(s->PersistUInt32(&m_uSurfaceTypes));
    KP(Tamb::PersistString(s, m_sFile));
    KP(s->PersistInt32(&m_nKeptValue6));

    // All the slots are stored, used or not, so the record does not depend on m_nParents. Reading
    // a parent here can enter Entity::Persist again, which is what the nesting limit bounds.
    for (ParentSlot& slot : m_Parents)
    {
        Tamb::IPersistent* pParent = slot.m_pEntity;
        KP(s->PersistObject(pParent));
        if (bReading)
            slot.m_pEntity = PersistedAs<Entity>(pParent);
        Tamb::IPersistent* pMesh = slot.m_pMeshState;
        KP(s->PersistObject(pMesh));
        if (bReading)
            slot.m_pMeshState = PersistedAs<State>(pMesh);
        KP(Tamb::PersistString(s, slot.m_sName));
    }

    int32_t nMasks = m_nAnimMasks;
    KP(s->PersistInt32(&nMasks));
    if (bReading)
    {
        KP(CheckCount(s, nMasks, nMinMaskBytes));
        if (!AllocAnimMasks(nMasks))
            return OutOfMemory();
    }
    for (int32_t i = 0; i < m_nAnimMasks; ++i)
        KP(m_pAnimMasks[i].Persist(s));
    return nullptr;
}

namespace {
// Of these types, Entity and State are the ones this code passes through PersistObject. Surface,
// Surfaces and AnimMask are persisted in place by their owners and have no registration here.
Tamb::PersistRegistration<Entity> s_RegEntity;
Tamb::PersistRegistration<Entity::State> s_RegState;
Tamb::PersistRegistration<Entity::State::LOD> s_RegLOD;
Tamb::PersistRegistration<Entity::State::TMtlPair> s_RegMtl;
Tamb::PersistRegistration<Entity::Attach> s_RegAttach;
} // namespace

} // namespace Kesh
