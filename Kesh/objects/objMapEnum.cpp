// Enumerations of the object map: areas (box, circle, thick segment), everything, the
// no-position slot and the outsiders, into visitors, enumerators, vectors and fixed arrays.
// Cells wholly inside an area are walked without position tests; partly covered cells test the
// position copies kept beside each chunk, never the object records. Slots and chunks whose flag
// ORs cannot pass are skipped without reading entries.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "Tamb/math/mathBoxTests.h"
#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPool.h"

namespace Kesh {

namespace {

enum EArea { areaBox, areaCircle, areaSegment };

int32_t Clamp32(int64_t v)
{
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
}

struct Masks
{
    uint32_t r, q;
    Masks(uint32_t uRequired, uint32_t uAccepted) : r(uRequired | 1), q(uAccepted ? uAccepted : 1) {}
    bool Pass(uint32_t f) const { return (f & r) == r && (f & q) != 0; }
};

struct Area
{
    int nKind;
    Tamb::Box box;
    Tamb::Point a, b;
    int32_t w;

    __attribute__((always_inline)) bool InBox(int32_t x, int32_t y) const
    {
        return box.min.x <= x && x < box.max.x && box.min.y <= y && y < box.max.y;
    }
    // The same without branches, for loops whose outcomes do not repeat.
    __attribute__((always_inline)) bool InBoxFlat(int32_t x, int32_t y) const
    {
        return (box.min.x <= x) & (x < box.max.x) & (box.min.y <= y) & (y < box.max.y);
    }

    __attribute__((always_inline)) bool Inside(int32_t x, int32_t y) const
    {
        switch (nKind) {
        case areaBox:
            return InBox(x, y);
        case areaCircle: {
            if (w < 0)
                return false;
            int64_t dx = std::llabs(int64_t(a.x) - x), dy = std::llabs(int64_t(a.y) - y);
            if (w <= 46340 && dx + dy <= 46340) {
                int32_t ix = int32_t(dx), iy = int32_t(dy);
                return ix * ix + iy * iy <= w * w;
            }
            if (dx > w || dy > w)
                return false;
            return dx * dx + dy * dy <= int64_t(w) * w;
        }
        default: {
            if (w < 0)
                return false;
            int64_t dX = int64_t(b.x) - a.x, dY = int64_t(b.y) - a.y;
            int64_t pX = int64_t(x) - a.x, pY = int64_t(y) - a.y;
            __int128 t = __int128(dX) * pX + __int128(dY) * pY;
            __int128 len2 = __int128(dX) * dX + __int128(dY) * dY;
            __int128 oX, oY;
            if (t <= 0) {
                oX = pX, oY = pY;
            } else if (t > len2) {
                oX = int64_t(x) - b.x, oY = int64_t(y) - b.y;
            } else {
                oX = pX - dX * t / len2;
                oY = pY - dY * t / len2;
            }
            return oX * oX + oY * oY <= __int128(w) * w;
        }
        }
    }

    // 0 nothing, 1 whole, 2 partial for the cell square at (x0, y0).
    int Classify(int32_t x0, int32_t y0) const
    {
        Tamb::Box cell(Tamb::Point(x0, y0), Tamb::Point(Clamp32(int64_t(x0) + nMapCellSize), Clamp32(int64_t(y0) + nMapCellSize)));
        switch (nKind) {
        case areaBox:
            if (box.IsEmpty() || !(box.min.x < int64_t(x0) + nMapCellSize && box.min.y < int64_t(y0) + nMapCellSize &&
                                   x0 < box.max.x && y0 < box.max.y))
                return 0;
            if (x0 >= box.min.x && y0 >= box.min.y && int64_t(x0) + 1599 < box.max.x && int64_t(y0) + 1599 < box.max.y)
                return 1;
            return 2;
        case areaCircle:
            return Tamb::IntersectCircleWithBox2D(Tamb::Circle{a, w}, cell);
        default:
            return Tamb::IntersectThickSegmentWithBox2D(Tamb::ThickSegment{a, b, w}, cell);
        }
    }

    void Bounds(int64_t& x0, int64_t& y0, int64_t& x1, int64_t& y1) const
    {
        if (nKind == areaBox) {
            x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
        } else if (nKind == areaCircle) {
            x0 = int64_t(a.x) - w, y0 = int64_t(a.y) - w, x1 = int64_t(a.x) + w, y1 = int64_t(a.y) + w;
        } else {
            x0 = int64_t(std::min(a.x, b.x)) - w, y0 = int64_t(std::min(a.y, b.y)) - w;
            x1 = int64_t(std::max(a.x, b.x)) + w, y1 = int64_t(std::max(a.y, b.y)) + w;
        }
    }
};

// A word of the map as a walk reads it: plainly on the game thread, which alone writes the map;
// atomically from other threads (links and references with acquire, pairing with the writer's
// release).
template <bool bShared, class T>
__attribute__((always_inline)) inline T Read(const T& w)
{
    if constexpr (bShared)
        return std::atomic_ref<T>(const_cast<T&>(w)).load(std::memory_order_acquire);
    else
        return w;
}

// Asks for a chunk and, when the walk tests positions, its position copies.
inline void PrefetchChunk(const MapChunk* c, bool bPositions = true)
{
    __builtin_prefetch(c);
    if (bPositions)
        __builtin_prefetch(PositionsOf(c));
}

// Walks one slot; with an area, entries are tested by their position copies. The next chunk is
// asked for before the current one is read, so its miss overlaps the work.
// A shared walk (another thread beside the game thread's changes) sees every entry that stays in
// the slot throughout, and may see entries that come or go meanwhile, or a moving entry twice;
// its chain walk is bounded by the pool's chunk count, since a chain rewritten under it may lead
// it through chunks it has passed.
template <class Consumer, bool bShared = false>
EEnumerationStatus WalkSlot(const CMapSlot& s, const Masks& m, const Area* pArea, Consumer& consumer)
{
    const int32_t nFirst = Read<bShared>(s.m_nFirstChunk);
    if (!nFirst || !m.Pass(Read<bShared>(s.m_uFlagsOr)))
        return esContinue;
    MapChunkPool* pPool = MapChunkPool::Get();
    [[maybe_unused]] uint32_t nLeft = pPool->GetChunkCount();
    for (MapChunk* c = pPool->At(nFirst); c; c = pPool->At(Read<bShared>(c->m_nNext))) {
        if constexpr (bShared) {
            if (nLeft-- == 0)
                break;
        } else if (c->m_nNext) {
            PrefetchChunk(pPool->At(c->m_nNext), pArea != nullptr);
        }
        if (!m.Pass(Read<bShared>(c->m_uFlagsOr)))
            continue;
        const MapChunkPositions* pPos = PositionsOf(c);
        for (int i = 0; i < 7; ++i) {
            const int32_t nRef = Read<bShared>(c->m_nRefs[i]);
            const uint32_t uFlags = Read<bShared>(c->m_uFlags[i]);
            if (!nRef || !m.Pass(uFlags))
                continue;
            if (pArea && !pArea->Inside(Read<bShared>(pPos->m_nX[i]), Read<bShared>(pPos->m_nY[i])))
                continue;
            GameObject* p = ObjectPool::FromOffset<GameObject>(static_cast<uint32_t>(nRef));
            if (consumer(p, uFlags) == esStop)
                return esStop;
        }
    }
    return esContinue;
}

// The cells an area walk visits, in order, and whether their objects need the position test.
struct CellTask
{
    const CMapSlot* pSlot;
    bool bPartial;
};

// Walks many cells at once for consumers that only gather: each lane follows one cell's chain,
// and the lanes take turns chunk by chunk, so the misses of different chains overlap instead of
// queueing. A lane that ends takes the next cell. The results go out cell by cell in the cells'
// order, each in chain order, as the plain walk gives them.
// Consumers that take no flags are staged as bare pointers: half the bytes written and read
// again, and a cell's results go out in one append.
template <bool bFlags>
struct LaneItem
{
    GameObject* p;
    uint32_t uFlags;
};
template <>
struct LaneItem<false>
{
    GameObject* p;
};

template <bool bFlags>
class LaneWalker
{
public:
    using Item = LaneItem<bFlags>;
    static Item Make(GameObject* p, [[maybe_unused]] uint32_t uFlags)
    {
        if constexpr (bFlags)
            return Item{p, uFlags};
        else
            return Item{p};
    }

    // Calls consumer(object, flags) for every match in walk order; stops when it returns esStop.
    template <class Emit>
    static EEnumerationStatus Run(const std::vector<CellTask>& cells, const Masks& m, const Area& area, Emit&& emit)
    {
        thread_local LaneWalker<bFlags> s_Walker;
        // The box test inline: the walk's most common area.
        if (area.nKind == areaBox)
            return s_Walker.Walk<true>(cells, m, area, emit);
        return s_Walker.Walk<false>(cells, m, area, emit);
    }

private:
    static constexpr int kLanes = 24;

    struct Lane
    {
        const MapChunk* c;
        size_t nCell;
        bool bPartial;
        bool bDone;
    };

    // A cell's results: pushing stays inline, growing does not.
    struct Items
    {
        std::vector<Item> v;
        size_t n = 0;
        void Push(const Item& it)
        {
            if (n == v.size())
                Grow();
            v[n++] = it;
        }
        // Room for a whole chunk's entries past n.
        Item* Room7()
        {
            if (v.size() - n < 7)
                Grow();
            return v.data() + n;
        }
        __attribute__((noinline)) void Grow() { v.resize(v.empty() ? 64 : v.size() * 2); }
    };

    void Start(Lane& lane, const std::vector<CellTask>& cells, size_t nCell, MapChunkPool* pPool)
    {
        lane.c = pPool->At(cells[nCell].pSlot->m_nFirstChunk);
        lane.nCell = nCell;
        lane.bPartial = cells[nCell].bPartial;
        lane.bDone = false;
        PrefetchChunk(lane.c, lane.bPartial);
        if (m_Out.size() <= nCell)
            m_Out.resize(nCell + 1);
        m_Out[nCell].n = 0;
    }

    template <bool bBox, class Emit>
    EEnumerationStatus Walk(const std::vector<CellTask>& cells, const Masks& m, const Area& area, Emit& emit)
    {
        MapChunkPool* pPool = MapChunkPool::Get();
        const int nLanes = static_cast<int>(std::min<size_t>(kLanes, cells.size()));
        size_t nNext = 0;
        for (int l = 0; l < nLanes; ++l)
            Start(m_Lanes[l], cells, nNext++, pPool);
        int nActive = nLanes;
        while (nActive > 0)
            for (int l = 0; l < nLanes; ++l) {
                Lane& lane = m_Lanes[l];
                if (lane.bDone)
                    continue;
                const MapChunk* c = lane.c;
                if (!c) {
                    if (nNext < cells.size()) {
                        Start(lane, cells, nNext++, pPool);
                    } else {
                        lane.bDone = true;
                        --nActive;
                    }
                    continue;
                }
                lane.c = pPool->At(c->m_nNext);
                if (lane.c)
                    PrefetchChunk(lane.c, lane.bPartial);
                if (!m.Pass(c->m_uFlagsOr))
                    continue;
                Items& out = m_Out[lane.nCell];
                const MapChunkPositions* pPos = PositionsOf(c);
                if constexpr (bBox) {
                    // Every entry is written and kept or overwritten by the next: whether an
                    // entry passes is as good as random, so a branch per entry would mispredict.
                    Item* pDst = out.Room7();
                    Item* const pStart = pDst;
                    for (int i = 0; i < 7; ++i) {
                        const uint32_t uFlags = c->m_uFlags[i];
                        const bool bKeep = (c->m_nRefs[i] != 0) & ((uFlags & m.r) == m.r) & ((uFlags & m.q) != 0) &
                                           (!lane.bPartial | area.InBoxFlat(pPos->m_nX[i], pPos->m_nY[i]));
                        *pDst = Make(ObjectPool::FromOffset<GameObject>(static_cast<uint32_t>(c->m_nRefs[i])), uFlags);
                        pDst += bKeep;
                    }
                    out.n += static_cast<size_t>(pDst - pStart);
                    continue;
                }
                for (int i = 0; i < 7; ++i) {
                    if (!c->m_nRefs[i] || !m.Pass(c->m_uFlags[i]))
                        continue;
                    if (lane.bPartial && !(bBox ? area.InBox(pPos->m_nX[i], pPos->m_nY[i])
                                                : area.Inside(pPos->m_nX[i], pPos->m_nY[i])))
                        continue;
                    out.Push(Make(ObjectPool::FromOffset<GameObject>(static_cast<uint32_t>(c->m_nRefs[i])), c->m_uFlags[i]));
                }
            }
        if constexpr (!bFlags && requires { emit.Append(static_cast<GameObject* const*>(nullptr), size_t(0)); }) {
            static_assert(sizeof(Item) == sizeof(GameObject*));
            size_t nTotal = 0;
            for (size_t n = 0; n < cells.size(); ++n)
                nTotal += m_Out[n].n;
            emit.Reserve(nTotal);
            for (size_t n = 0; n < cells.size(); ++n)
                emit.Append(&m_Out[n].v.data()->p, m_Out[n].n);
            return esContinue;
        } else {
            for (size_t n = 0; n < cells.size(); ++n)
                for (size_t k = 0; k < m_Out[n].n; ++k) {
                    const Item& it = m_Out[n].v[k];
                    uint32_t uFlags = 0;
                    if constexpr (bFlags)
                        uFlags = it.uFlags;
                    if (emit(it.p, uFlags) == esStop)
                        return esStop;
                }
            return esContinue;
        }
    }

    Lane m_Lanes[kLanes];
    std::vector<Items> m_Out;   // per cell of the walk
};

// Whether a gathering consumer reads the entries' flags.
template <class Consumer>
constexpr bool NeedsFlags()
{
    if constexpr (requires { Consumer::kNeedsFlags; })
        return Consumer::kNeedsFlags;
    else
        return true;
}

// Consumers that call out visit during the walk, one cell after the other: a visitor may stop
// the walk, or change the map.
template <class Consumer>
constexpr bool Gathers()
{
    if constexpr (requires { Consumer::kGathers; })
        return Consumer::kGathers;
    else
        return false;
}

struct FnConsumer
{
    const MapVisitor& fn;
    EEnumerationStatus operator()(GameObject* p, uint32_t) { return fn(p) == esStop ? esStop : esContinue; }
};

struct EnumConsumer
{
    IMapEnum* pEnum;
    EEnumerationStatus operator()(GameObject* p, uint32_t) { return pEnum->Object(p) == esStop ? esStop : esContinue; }
};

struct VectorConsumer
{
    static constexpr bool kGathers = true;
    static constexpr bool kNeedsFlags = false;
    std::vector<GameObject*>& out;
    EEnumerationStatus operator()(GameObject* p, uint32_t)
    {
        out.push_back(p);
        return esContinue;
    }
    // Room for n more at once; geometric, so that callers appending query after query stay linear.
    void Reserve(size_t n)
    {
        if (out.capacity() - out.size() < n)
            out.reserve(std::max(out.size() + n, 2 * out.capacity()));
    }
    void Append(GameObject* const* p, size_t n) { out.insert(out.end(), p, p + n); }
};

template <class T, bool bHandles>
struct ArrayConsumer
{
    static constexpr bool kGathers = true;
    static constexpr bool kNeedsFlags = bHandles;
    T* pOut;
    int32_t nCapacity;
    int32_t nCount = 0;
    EEnumerationStatus operator()(GameObject* p, uint32_t uFlags)
    {
        if (nCount >= nCapacity)
            return esStop;
        if constexpr (bHandles)
            pOut[nCount++] = ObjectPool::ToOffset(p) | ((uFlags & 0x1300) ? 1u : 0u);
        else
            pOut[nCount++] = p;
        return nCount >= nCapacity ? esStop : esContinue;
    }
};

} // namespace

template <class Consumer, bool bShared>
EEnumerationStatus CMap::WalkArea(int nKind, const Tamb::Point& a, const Tamb::Point& b, int32_t w,
                                  const Tamb::Box& box, uint32_t r, uint32_t q, Consumer& consumer)
{
    Area area{nKind, box, a, b, w};
    Masks m(r, q);
    int64_t bx0, by0, bx1, by1;
    area.Bounds(bx0, by0, bx1, by1);
    if (m_pCells) {
        const int64_t gx = m_GridBox.min.x, gy = m_GridBox.min.y;
        int64_t c0 = (bx0 - gx) / nMapCellSize, r0 = (by0 - gy) / nMapCellSize;
        int64_t c1 = std::min<int64_t>(m_nCellsX, (bx1 - gx + 1599) / nMapCellSize);
        int64_t r1 = std::min<int64_t>(m_nCellsY, (by1 - gy + 1599) / nMapCellSize);
        c0 = std::max<int64_t>(c0, 0), r0 = std::max<int64_t>(r0, 0);
        // Chains are worth walking side by side once slots hold more than a couple of chunks
        // on average; below that the plain walk's prefetching covers them.
        const bool bLanes = !bShared && Gathers<Consumer>() && m_nEntries > 14 * (int64_t(m_nCellsX) * m_nCellsY + 2);
        thread_local std::vector<CellTask> s_Cells;
        s_Cells.clear();
        for (int64_t row = r0; row < r1; ++row)
            for (int64_t col = c0; col < c1; ++col) {
                CMapSlot& s = m_pCells[row * m_nCellsX + col];
                if (!Read<bShared>(s.m_nFirstChunk) || !m.Pass(Read<bShared>(s.m_uFlagsOr)))
                    continue;
                int nClass = area.Classify(static_cast<int32_t>(gx + col * nMapCellSize),
                                           static_cast<int32_t>(gy + row * nMapCellSize));
                if (nClass == 0)
                    continue;
                if (bLanes) {
                    s_Cells.push_back(CellTask{&s, nClass != 1});
                } else {
                    if (WalkSlot<Consumer, bShared>(s, m, nClass == 1 ? nullptr : &area, consumer) == esStop)
                        return esStop;
                }
            }
        if (bLanes) {
            if (LaneWalker<NeedsFlags<Consumer>()>::Run(s_Cells, m, area, consumer) == esStop)
                return esStop;
        }
    }
    Tamb::Box bbox(Tamb::Point(Clamp32(bx0), Clamp32(by0)), Tamb::Point(Clamp32(bx1), Clamp32(by1)));
    if (!m_pCells || Tamb::Box::Intersect2D(m_GridBox, bbox) != 1)
        return WalkSlot<Consumer, bShared>(m_Outsiders, m, &area, consumer);
    return esContinue;
}

template <class Consumer>
EEnumerationStatus CMap::WalkAll(uint32_t r, uint32_t q, Consumer& consumer)
{
    Masks m(r, q);
    for (int32_t i = 0; i < m_nCellsX * m_nCellsY; ++i)
        if (WalkSlot(m_pCells[i], m, nullptr, consumer) == esStop)
            return esStop;
    return WalkSlot(m_Outsiders, m, nullptr, consumer);
}

namespace {
const Tamb::Point kNoPoint;
const Tamb::Box kNoBox;
} // namespace

EEnumerationStatus CMap::EnumSegmentFn(const Tamb::Point& a, const Tamb::Point& b, int32_t w, const MapVisitor& fn,
                                       uint32_t r, uint32_t q)
{
    FnConsumer c{fn};
    return WalkArea(areaSegment, a, b, w, kNoBox, r, q, c);
}

EEnumerationStatus CMap::EnumCircleFn(const Tamb::Point& ctr, int32_t radius, const MapVisitor& fn, uint32_t r,
                                      uint32_t q)
{
    FnConsumer c{fn};
    return WalkArea(areaCircle, ctr, kNoPoint, radius, kNoBox, r, q, c);
}

EEnumerationStatus CMap::EnumBoxFn(const Tamb::Box& box, const MapVisitor& fn, uint32_t r, uint32_t q)
{
    FnConsumer c{fn};
    return WalkArea(areaBox, kNoPoint, kNoPoint, 0, box, r, q, c);
}

EEnumerationStatus CMap::EnumAllFn(const MapVisitor& fn, uint32_t r, uint32_t q)
{
    FnConsumer c{fn};
    return WalkAll(r, q, c);
}

void CMap::EnumNoPosFn(const MapVisitor& fn, uint32_t r, uint32_t q)
{
    FnConsumer c{fn};
    WalkSlot(m_NoPos, Masks(r, q), nullptr, c);
}

void CMap::EnumOutsidersInBoxFn(const Tamb::Box& box, const MapVisitor& fn, uint32_t r, uint32_t q)
{
    FnConsumer c{fn};
    Area area{areaBox, box, kNoPoint, kNoPoint, 0};
    WalkSlot(m_Outsiders, Masks(r, q), &area, c);
}

void CMap::EnumOutsidersFn(const MapVisitor& fn, uint32_t r, uint32_t q)
{
    FnConsumer c{fn};
    WalkSlot(m_Outsiders, Masks(r, q), nullptr, c);
}

EEnumerationStatus CMap::EnumSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t w, IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    return WalkArea(areaSegment, a, b, w, kNoBox, r, q, c);
}

EEnumerationStatus CMap::EnumCircle(const Tamb::Point& ctr, int32_t radius, IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    return WalkArea(areaCircle, ctr, kNoPoint, radius, kNoBox, r, q, c);
}

EEnumerationStatus CMap::EnumCircleShared(const Tamb::Point& ctr, int32_t radius, IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    return WalkArea<EnumConsumer, true>(areaCircle, ctr, kNoPoint, radius, kNoBox, r, q, c);
}

void CMap::EnumBox(const Tamb::Box& box, IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    WalkArea(areaBox, kNoPoint, kNoPoint, 0, box, r, q, c);
}

void CMap::EnumAll(IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    WalkAll(r, q, c);
}

void CMap::EnumNoPos(IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    WalkSlot(m_NoPos, Masks(r, q), nullptr, c);
}

void CMap::EnumOutsidersInBox(const Tamb::Box& box, IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    Area area{areaBox, box, kNoPoint, kNoPoint, 0};
    WalkSlot(m_Outsiders, Masks(r, q), &area, c);
}

void CMap::EnumOutsiders(IMapEnum* pEnum)
{
    uint32_t q = pEnum->GetAcceptedFlags(), r = pEnum->GetRequiredFlags();
    EnumConsumer c{pEnum};
    WalkSlot(m_Outsiders, Masks(r, q), nullptr, c);
}

EEnumerationStatus CMap::CollectInSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t w,
                                          std::vector<GameObject*>& out, uint32_t r, uint32_t q)
{
    VectorConsumer c{out};
    return WalkArea(areaSegment, a, b, w, kNoBox, r, q, c);
}

EEnumerationStatus CMap::CollectInCircle(const Tamb::Point& ctr, int32_t radius, std::vector<GameObject*>& out,
                                         uint32_t r, uint32_t q)
{
    VectorConsumer c{out};
    return WalkArea(areaCircle, ctr, kNoPoint, radius, kNoBox, r, q, c);
}

int32_t CMap::CollectHandlesInBox(const Tamb::Box& box, uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q)
{
    if (nCapacity <= 0)
        return 0;
    ArrayConsumer<uint32_t, true> c{pOut, nCapacity};
    WalkArea(areaBox, kNoPoint, kNoPoint, 0, box, r, q, c);
    return c.nCount;
}

int32_t CMap::CollectHandlesInBoxShared(const Tamb::Box& box, uint32_t* pOut, int32_t nCapacity, uint32_t r,
                                        uint32_t q)
{
    if (nCapacity <= 0)
        return 0;
    ArrayConsumer<uint32_t, true> c{pOut, nCapacity};
    WalkArea<ArrayConsumer<uint32_t, true>, true>(areaBox, kNoPoint, kNoPoint, 0, box, r, q, c);
    return c.nCount;
}

int32_t CMap::CollectOutsiderHandlesShared(uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q)
{
    if (nCapacity <= 0)
        return 0;
    ArrayConsumer<uint32_t, true> c{pOut, nCapacity};
    WalkSlot<ArrayConsumer<uint32_t, true>, true>(m_Outsiders, Masks(r, q), nullptr, c);
    return c.nCount;
}

int32_t CMap::CollectInBoxToArray(const Tamb::Box& box, GameObject** pOut, int32_t nCapacity, uint32_t r, uint32_t q)
{
    if (nCapacity <= 0)
        return 0;
    ArrayConsumer<GameObject*, false> c{pOut, nCapacity};
    WalkArea(areaBox, kNoPoint, kNoPoint, 0, box, r, q, c);
    return c.nCount;
}

EEnumerationStatus CMap::CollectInBox(const Tamb::Box& box, std::vector<GameObject*>& out, uint32_t r, uint32_t q)
{
    VectorConsumer c{out};
    return WalkArea(areaBox, kNoPoint, kNoPoint, 0, box, r, q, c);
}

void CMap::CollectAll(std::vector<GameObject*>& out, uint32_t r, uint32_t q)
{
    VectorConsumer c{out};
    WalkAll(r, q, c);
}

void CMap::CollectNoPos(std::vector<GameObject*>& out, uint32_t r, uint32_t q)
{
    VectorConsumer c{out};
    WalkSlot(m_NoPos, Masks(r, q), nullptr, c);
}

int32_t CMap::CollectOutsiderHandles(uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q)
{
    if (nCapacity <= 0)
        return 0;
    ArrayConsumer<uint32_t, true> c{pOut, nCapacity};
    WalkSlot(m_Outsiders, Masks(r, q), nullptr, c);
    return c.nCount;
}

int32_t CMap::CollectOutsidersToArray(GameObject** pOut, int32_t nCapacity, uint32_t r, uint32_t q)
{
    if (nCapacity <= 0)
        return 0;
    ArrayConsumer<GameObject*, false> c{pOut, nCapacity};
    WalkSlot(m_Outsiders, Masks(r, q), nullptr, c);
    return c.nCount;
}

void CMap::CollectOutsiders(std::vector<GameObject*>& out, uint32_t r, uint32_t q)
{
    VectorConsumer c{out};
    WalkSlot(m_Outsiders, Masks(r, q), nullptr, c);
}

} // namespace Kesh
