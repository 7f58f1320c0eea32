// The object map: every placed object filed by position in a grid of 1600-unit cells (plus an
// outsider slot and a no-position slot). A slot is a chain of 64-byte chunks of seven entries
// from one process-wide chunk pool; entries hold the object's 32-bit offset in the object pool
// and a copy of its enum flags, so that filters skip slots and chunks by their flag ORs without
// touching objects, and each chunk has a copy of its entries' positions beside it, so that area
// tests do not touch them either: every change of a placed object's position, within its cell
// too, goes through Move. Removed objects are freed by the garbage collection three runs after they
// were queued. Changed on the game thread only, under the game lock; enumerations change nothing.
// The path task reads it from workers through EnumCircleShared: the words such a walk reads are
// stored atomically, chunks never leave the pool's block, and nothing is freed while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Tamb {
class IPersistStream;
}

namespace Kesh {

struct GameObject;
class CMapSlot;
class MapChunkPool;

enum EEnumerationStatus : int { esContinue = 1, esStop = 2 };

class IMapEnum
{
public:
    virtual ~IMapEnum() = default;
    virtual EEnumerationStatus Object(GameObject* pObject) = 0;
    virtual uint32_t GetRequiredFlags() { return 1; }
    virtual uint32_t GetAcceptedFlags() { return 0xFFFFFFFF; }
};

using MapVisitor = std::function<EEnumerationStatus(GameObject*)>;

inline constexpr int32_t nMapCellSize = 1600;
inline constexpr uint32_t uMapClassId = 0x5F6D6170;

struct MapChunk
{
    int32_t m_nNext;
    uint32_t m_uFlagsOr;
    int32_t m_nRefs[7];
    uint32_t m_uFlags[7];
};
static_assert(sizeof(MapChunk) == 64);

// Beside every chunk, in the next 64 bytes, a copy of its entries' positions (x and y): area
// tests of partly covered cells read these instead of the scattered object records, as the
// flag filters read the flag copies. The slot whose chain holds the chunk shares the line, so
// that finding an object's entry reads no third place.
struct MapChunkPositions
{
    int32_t m_nX[7];
    int32_t m_nY[7];
    const CMapSlot* m_pOwner;
};
static_assert(sizeof(MapChunkPositions) == 64);
inline MapChunkPositions* PositionsOf(MapChunk* c) { return reinterpret_cast<MapChunkPositions*>(c + 1); }
inline const MapChunkPositions* PositionsOf(const MapChunk* c) { return reinterpret_cast<const MapChunkPositions*>(c + 1); }

class CMapSlot
{
public:
    int32_t m_nFirstChunk = 0;
    uint32_t m_uFlagsOr = 0;
    int32_t m_nFreeCount = 0;
    int32_t m_nHoleCount = 0;
    // The flags OR may still hold bits of entries gone since: a wider OR only walks more
    // chunks, so it is narrowed by the next compaction (which walks the chain anyway) rather
    // than by a walk at every erase.
    bool m_bLooseOr = false;
    // Chunks of the chain, and the offset of its last chunk (0 when empty).
    int32_t m_nChunks = 0;
    int32_t m_nLastChunk = 0;
    // Chunks taken off the ring together with the slot's last new chunk and not used yet, a
    // stack linked through their next fields: a crowded slot takes its chunks in runs, so its
    // chain lies in few places rather than interleaved with every other slot's.
    int32_t m_nSpare = 0;
    int32_t m_nSpareCount = 0;
    // Long chains left past their compaction point while the pool has room to spare, linked
    // in the pool's list so that the pool can compact them when it runs low.
    CMapSlot* m_pLoosePrev = nullptr;
    CMapSlot* m_pLooseNext = nullptr;
    bool m_bLoose = false;

    CMapSlot() = default;
    CMapSlot(const CMapSlot&) = delete;
    CMapSlot& operator=(const CMapSlot&) = delete;
    ~CMapSlot() { LeaveLooseList(); }

    // False when no chunk was to be had. pos: where the object stands (or is about to).
    bool Insert(GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos);
    // The position copy of an object of this slot that moves within it.
    void UpdatePosition(GameObject* pObject, const Tamb::Point& pos);
    // False when the slot does not hold the object.
    bool Erase(GameObject* pObject);
    void UpdateFlags(GameObject* pObject, uint32_t uFlags);
    void Replace(GameObject* pOld, GameObject* pNew);
    // Destroys and frees every object and releases the chunks.
    void Clear();
    int32_t CountObjects() const;
    int32_t CountChunks() const;
    // Every object in chain order.
    void GetObjects(std::vector<GameObject*>& out) const;
    // Structure check for tests and fuzzers: counts, ORs and links agree.
    bool Check() const;
    // The slot's objects as one object vector; reading inserts them so that the written order
    // comes back. The map's own persistence does not use it.
    const char* Persist(Tamb::IPersistStream* pStream);
    // Writes the alive objects of the slot as object references.
    const char* WriteObjects(Tamb::IPersistStream* pStream) const;

    // Whether an erase leaving nEmpty empty entries compacts: more than a chunk's worth, and
    // beyond eight chunks more than an eighth of the chain's entries, so that the rewrite (as
    // long as the chain, with a new hint for every entry it moves) is paid for by a
    // proportional number of erases.
    static constexpr int32_t nWasteDivisor = 8;
    static bool NeedsCompaction(int32_t nEmpty, int32_t nChunks) { return nEmpty > 7 && nEmpty > nChunks * 7 / nWasteDivisor; }
    // A chain of at least nLooseChains chunks may waste up to half its entries while the pool
    // keeps its headroom free (MapChunkPool::HasHeadroom): removing objects from a crowded cell
    // then rewrites each survivor about once instead of about eight times. The pool compacts
    // such chains back within the bound above when its free chunks run low.
    static constexpr int32_t nLooseChains = 10;
    static bool WithinLooseBound(int32_t nEmpty, int32_t nChunks) { return nChunks >= nLooseChains && nEmpty <= nChunks * 7 / 2; }
    // Chunks whose misses a compaction starts back from the chain's last one while it walks
    // the chain from its head.
    static constexpr int32_t nPrefetchChunks = 48;
    // Longest run of chunks a slot takes at once.
    static constexpr int32_t nMaxRun = 16;

private:
    MapChunk* NewChunk();
    void ReleaseSpares();
    // The chunk and entry holding the reference (the object's hint first, else the chain);
    // null when this slot does not hold it.
    MapChunk* Locate(const GameObject* pObject, int32_t nRef, int& nEntry) const;
    // The chunk a hint names and the entry in it that holds the reference, when the chunk is
    // this slot's.
    MapChunk* ChunkOfHint(uint32_t uHint, int32_t nRef, int& nEntry) const;
    // The chunk and entry of the reference found by walking the chain.
    MapChunk* FindInChain(int32_t nRef, int& nEntry) const;
    // Erase's common case inline (the map's Remove and Move call it directly); the rest out of
    // line: an entry found by walking the chain, a chunk left empty, a compaction.
    inline bool EraseInline(GameObject* pObject);
    // The erase of reference nRef (not 0, with a pool) whose hint word reads uHint; rHint is the
    // word that the erase clears.
    inline bool EraseAt(int32_t nRef, uint32_t uHint, uint32_t& rHint);
    inline bool InsertInline(GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos);
    inline void PlaceEntry(MapChunkPool* pPool, MapChunk* c, int nEntry, GameObject* pObject, uint32_t uFlags,
                           const Tamb::Point& pos);
    bool InsertInNewChunk(GameObject* pObject, uint32_t uFlags, const Tamb::Point& pos);
    bool EraseByWalk(int32_t nRef, uint32_t& rHint);
    bool EraseEmptied(MapChunk* c);
    inline bool FinishErase(MapChunk* c, uint32_t uEmpty, uint32_t uOr, uint32_t uOldOr);
    // Whether a chain with nEmpty empty entries past the compaction point may stay loose: within
    // its loose bound while the pool keeps its headroom.
    inline bool MayStayLoose(const MapChunkPool* pPool, int32_t nEmpty) const;
    // After an erase in chunk c left the empty entries uEmpty: the head's free run takes in the
    // empty entries that follow it (no change for another chunk).
    inline void GrowFreeRun(const MapChunkPool* pPool, const MapChunk* c, uint32_t uEmpty);
    bool CompactOrGrowRun(MapChunk* c, uint32_t uEmpty, int32_t nEmpty);
    // After an erase left nEmpty empty entries past the compaction point: compacts or lets the
    // chain stay loose; true when it compacted.
    bool CompactAfterErase(int32_t nEmpty);
    void Compact();
    void RecomputeOr();
    void JoinLooseList();
    void LeaveLooseList();
    friend class MapChunkPool;
    friend class CMap;
};

// The process-wide chunk pool.
class MapChunkPool
{
public:
    static MapChunkPool* Get() { return s_pPool; }
    // Created by the first map Init with "config.MapSlotChunksMem" KB.
    static MapChunkPool* Ensure();
    // The pool size for a KB value: chunk offsets are int32, so at most nMaxKb (logged). A chunk
    // takes 128 bytes with its position copies.
    static constexpr int32_t nMaxKb = 1048574;
    static int32_t ClampKb(int32_t nKb);
    // Test hook: drops the pool so that the next Init creates it with the current variable.
    // Only while no map holds chunks.
    static void DestroyForTests();

    MapChunk* Take();
    // Take without the clearing: the chunk's words are what its last chain left.
    MapChunk* TakeUncleared();
    // Each take starts the misses of the chunk this many takes ahead (see TakeUncleared).
    static constexpr uint32_t nTakeAhead = 24;
    // The chunk leaves its slot: it has no owner until taken again.
    void Release(MapChunk* p);
    // Release of a head chunk, whose back link is clear already (no store to the link table).
    void ReleaseHead(MapChunk* p);
    // Starts the miss of the link word Release and SetPrev write for the chunk.
    void PrefetchLink(const MapChunk* p) const { __builtin_prefetch(&m_pPrev[IndexOf(p)], 1); }
    MapChunk* At(int32_t nOffset) const { return nOffset ? reinterpret_cast<MapChunk*>(m_pBlock + nOffset) : nullptr; }
    int32_t OffsetOf(const MapChunk* p) const { return static_cast<int32_t>(reinterpret_cast<const uint8_t*>(p) - m_pBlock); }

    // Beside each chunk, the slot whose chain holds it; beside each object, a hint naming its
    // chunk (chunk number << 3 | the entry it had when the hint was written; the entry is found
    // among the chunk's seven, so a compaction that moves it within the chunk leaves the hint).
    // Together they find an object's entry without walking the chain, and a stale hint never
    // names a chunk of another slot.
    const CMapSlot* OwnerOf(const MapChunk* p) const { return PositionsOf(p)->m_pOwner; }
    void SetOwner(MapChunk* p, const CMapSlot* pSlot) { PositionsOf(p)->m_pOwner = pSlot; }
    // The chunk before it in its chain (null for a head chunk), so that unlinking needs no walk.
    MapChunk* PrevOf(const MapChunk* p) const { return At(m_pPrev[IndexOf(p)]); }
    void SetPrev(const MapChunk* p, const MapChunk* pPrev) { m_pPrev[IndexOf(p)] = pPrev ? OffsetOf(pPrev) : 0; }
    uint32_t HintOf(const MapChunk* p, int nEntry) const { return IndexOf(p) << 3 | uint32_t(nEntry); }
    // Null for a hint that names no chunk.
    MapChunk* ChunkOfHint(uint32_t uHint) const
    {
        const uint32_t k = uHint >> 3;
        return k - 1 < m_uCount ? reinterpret_cast<MapChunk*>(m_pFirst + kStride * size_t(k)) : nullptr;
    }
    uint32_t GetChunkCount() const { return m_uCount; }
    // Both ends lie in the ring's m_uCount + 1 places, so one subtraction wraps the difference
    // (no division: an erase in a loose chain reads it).
    uint32_t GetFreeChunks() const
    {
        const uint32_t u = m_uWrite + m_uCount + 1 - m_uRead;
        return u > m_uCount ? u - (m_uCount + 1) : u;
    }

    // Entries held by every map, and slots of every map: the reserve that keeps every placed
    // object's slot coverable.
    int64_t m_nPlacedEntries = 0;
    int64_t m_nSlots = 0;
    // Chunks held as spares by slots: neither free nor in a chain.
    int64_t m_nSpareChunks = 0;
    // Whether n more chunks may go to spares without eating into the reserve.
    bool CanSpare(int64_t n) const
    {
        return int64_t(WorstCaseChunks(m_nPlacedEntries + 2)) + m_nSpareChunks + n <= int64_t(m_uCount) &&
               int64_t(GetFreeChunks()) > n;
    }
    // Chunks needed in the worst case for nEntries entries spread over the slots.
    uint64_t WorstCaseChunks(int64_t nEntries) const;

    // Whether enough chunks are free for long chains to stay loose (CMapSlot::WithinLooseBound).
    bool HasHeadroom() const { return GetFreeChunks() >= Headroom(); }
    uint32_t Headroom() const { return m_uCount / 16 > 64 ? m_uCount / 16 : 64; }
    // Compacts loose chains, first loosened first, until the headroom is free again or none is
    // left: every slot is then within the compaction bound the admission counts on.
    void TightenLooseSlots();
    CMapSlot* m_pLooseFirst = nullptr;
    CMapSlot* m_pLooseLast = nullptr;

    // A chunk and its position copies.
    static constexpr size_t kStride = 128;

private:
    uint32_t IndexOf(const MapChunk* p) const
    {
        return static_cast<uint32_t>((reinterpret_cast<const uint8_t*>(p) - m_pFirst) / kStride);
    }

    uint8_t* m_pBlock = nullptr;
    uint8_t* m_pFirst = nullptr;   // chunk k lies at m_pFirst + 128 x k
    int32_t* m_pPrev = nullptr;    // per chunk number
    MapChunk** m_pRing = nullptr;
    uint32_t m_uCount = 0;
    uint32_t m_uRead = 0;
    uint32_t m_uWrite = 0;
    static MapChunkPool* s_pPool;
};

// What other subsystems see of the object map; CMap is its one implementation. Persistence
// joins with the map's save section.
class IMap
{
public:
    virtual uint32_t GetClassID() const = 0;
    virtual ~IMap() = default;
    virtual void Init(const Tamb::Point& size) = 0;
    virtual Tamb::Point GetSize() const = 0;

    // Area walks: R the flags an object must all have (the alive bit is always added), Q the
    // flags of which it needs one (0 reads as 1). Status 2 when a visit returned 2.
    virtual EEnumerationStatus EnumSegmentFn(const Tamb::Point& a, const Tamb::Point& b, int32_t w, const MapVisitor& fn,
                                             uint32_t r, uint32_t q) = 0;
    virtual EEnumerationStatus EnumCircleFn(const Tamb::Point& c, int32_t radius, const MapVisitor& fn, uint32_t r,
                                            uint32_t q) = 0;
    virtual EEnumerationStatus EnumBoxFn(const Tamb::Box& box, const MapVisitor& fn, uint32_t r, uint32_t q) = 0;
    virtual EEnumerationStatus EnumAllFn(const MapVisitor& fn, uint32_t r, uint32_t q) = 0;
    virtual void EnumNoPosFn(const MapVisitor& fn, uint32_t r, uint32_t q) = 0;
    virtual void EnumOutsidersInBoxFn(const Tamb::Box& box, const MapVisitor& fn, uint32_t r, uint32_t q) = 0;
    virtual void EnumOutsidersFn(const MapVisitor& fn, uint32_t r, uint32_t q) = 0;
    virtual EEnumerationStatus EnumSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t w, IMapEnum* pEnum) = 0;
    virtual EEnumerationStatus EnumCircle(const Tamb::Point& c, int32_t radius, IMapEnum* pEnum) = 0;
    virtual void EnumBox(const Tamb::Box& box, IMapEnum* pEnum) = 0;
    virtual void EnumAll(IMapEnum* pEnum) = 0;
    virtual void EnumNoPos(IMapEnum* pEnum) = 0;
    virtual void EnumOutsidersInBox(const Tamb::Box& box, IMapEnum* pEnum) = 0;
    virtual void EnumOutsiders(IMapEnum* pEnum) = 0;
    // Vectors are appended to; arrays are filled from the start up to their capacity.
    virtual EEnumerationStatus CollectInSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t w,
                                                std::vector<GameObject*>& out, uint32_t r, uint32_t q) = 0;
    virtual EEnumerationStatus CollectInCircle(const Tamb::Point& c, int32_t radius, std::vector<GameObject*>& out,
                                               uint32_t r, uint32_t q) = 0;
    virtual int32_t CollectHandlesInBox(const Tamb::Box& box, uint32_t* pOut, int32_t nCapacity, uint32_t r,
                                        uint32_t q) = 0;
    virtual int32_t CollectInBoxToArray(const Tamb::Box& box, GameObject** pOut, int32_t nCapacity, uint32_t r,
                                        uint32_t q) = 0;
    virtual EEnumerationStatus CollectInBox(const Tamb::Box& box, std::vector<GameObject*>& out, uint32_t r,
                                            uint32_t q) = 0;
    virtual void CollectAll(std::vector<GameObject*>& out, uint32_t r, uint32_t q) = 0;
    virtual void CollectNoPos(std::vector<GameObject*>& out, uint32_t r, uint32_t q) = 0;
    virtual int32_t CollectOutsiderHandles(uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q) = 0;
    virtual int32_t CollectOutsidersToArray(GameObject** pOut, int32_t nCapacity, uint32_t r, uint32_t q) = 0;
    virtual void CollectOutsiders(std::vector<GameObject*>& out, uint32_t r, uint32_t q) = 0;

    // Move runs before the object's stored position changes. False when the chunk pool could
    // not take the object (it then stays where it was, or out of every slot for Add).
    virtual bool Move(GameObject* pObject, const Tamb::Point& newPos) = 0;
    virtual bool Add(GameObject* pObject) = 0;
    virtual void Remove(GameObject* pObject) = 0;
    virtual void ReplaceObject(GameObject* pOld, GameObject* pNew) = 0;
    virtual void UpdateObjectFlags(GameObject* pObject, uint32_t uFlags) = 0;
    virtual void DeferDelete(GameObject* pObject) = 0;
    virtual void CollectGarbage() = 0;

    virtual bool TakeMinimapDirtyBox(Tamb::Box& out) = 0;
    virtual void AddMinimapDirtyPoint(const Tamb::Point& p) = 0;
    virtual bool TakeBillboardDirtyBox(Tamb::Box& out) = 0;
    virtual void AddBillboardDirtyPoint(const Tamb::Point& p) = 0;
};

class CMap final : public IMap
{
public:
    CMap();
    explicit CMap(const Tamb::Point& size);
    ~CMap() override;
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    uint32_t GetClassID() const override { return uMapClassId; }

    void Init(const Tamb::Point& size) override;
    Tamb::Point GetSize() const override { return m_Size; }

    EEnumerationStatus EnumSegmentFn(const Tamb::Point& a, const Tamb::Point& b, int32_t w, const MapVisitor& fn,
                                     uint32_t r, uint32_t q) override;
    EEnumerationStatus EnumCircleFn(const Tamb::Point& c, int32_t radius, const MapVisitor& fn, uint32_t r,
                                    uint32_t q) override;
    EEnumerationStatus EnumBoxFn(const Tamb::Box& box, const MapVisitor& fn, uint32_t r, uint32_t q) override;
    EEnumerationStatus EnumAllFn(const MapVisitor& fn, uint32_t r, uint32_t q) override;
    void EnumNoPosFn(const MapVisitor& fn, uint32_t r, uint32_t q) override;
    void EnumOutsidersInBoxFn(const Tamb::Box& box, const MapVisitor& fn, uint32_t r, uint32_t q) override;
    void EnumOutsidersFn(const MapVisitor& fn, uint32_t r, uint32_t q) override;
    EEnumerationStatus EnumSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t w, IMapEnum* pEnum) override;
    EEnumerationStatus EnumCircle(const Tamb::Point& c, int32_t radius, IMapEnum* pEnum) override;
    void EnumBox(const Tamb::Box& box, IMapEnum* pEnum) override;
    void EnumAll(IMapEnum* pEnum) override;
    void EnumNoPos(IMapEnum* pEnum) override;
    void EnumOutsidersInBox(const Tamb::Box& box, IMapEnum* pEnum) override;
    void EnumOutsiders(IMapEnum* pEnum) override;
    EEnumerationStatus CollectInSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t w,
                                        std::vector<GameObject*>& out, uint32_t r, uint32_t q) override;
    EEnumerationStatus CollectInCircle(const Tamb::Point& c, int32_t radius, std::vector<GameObject*>& out, uint32_t r,
                                       uint32_t q) override;
    int32_t CollectHandlesInBox(const Tamb::Box& box, uint32_t* pOut, int32_t nCapacity, uint32_t r,
                                uint32_t q) override;
    int32_t CollectInBoxToArray(const Tamb::Box& box, GameObject** pOut, int32_t nCapacity, uint32_t r,
                                uint32_t q) override;
    EEnumerationStatus CollectInBox(const Tamb::Box& box, std::vector<GameObject*>& out, uint32_t r,
                                    uint32_t q) override;
    void CollectAll(std::vector<GameObject*>& out, uint32_t r, uint32_t q) override;
    void CollectNoPos(std::vector<GameObject*>& out, uint32_t r, uint32_t q) override;
    int32_t CollectOutsiderHandles(uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q) override;
    int32_t CollectOutsidersToArray(GameObject** pOut, int32_t nCapacity, uint32_t r, uint32_t q) override;
    void CollectOutsiders(std::vector<GameObject*>& out, uint32_t r, uint32_t q) override;

    // EnumCircle for a thread other than the game thread while the game thread may change the
    // map (the path task's lock test): the map's words are read atomically, so the walk sees
    // every object that stays in the circle's slots throughout and may or may not see one placed,
    // moved or removed meanwhile. The visited objects' memory stays valid only while the map's
    // garbage step frees nothing (CollectGarbage holds back while the path task runs).
    EEnumerationStatus EnumCircleShared(const Tamb::Point& c, int32_t radius, IMapEnum* pEnum);
    // The scene builders' gathers (render workers beside the game thread's changes), with the
    // guarantees of EnumCircleShared: an object moved meanwhile may be missed or met twice.
    int32_t CollectHandlesInBoxShared(const Tamb::Box& box, uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q);
    int32_t CollectOutsiderHandlesShared(uint32_t* pOut, int32_t nCapacity, uint32_t r, uint32_t q);

    bool Move(GameObject* pObject, const Tamb::Point& newPos) override;
    bool Add(GameObject* pObject) override;
    void Remove(GameObject* pObject) override;
    void ReplaceObject(GameObject* pOld, GameObject* pNew) override;
    void UpdateObjectFlags(GameObject* pObject, uint32_t uFlags) override;
    void DeferDelete(GameObject* pObject) override;
    void CollectGarbage() override;

    bool TakeMinimapDirtyBox(Tamb::Box& out) override;
    void AddMinimapDirtyPoint(const Tamb::Point& p) override;
    bool TakeBillboardDirtyBox(Tamb::Box& out) override;
    void AddBillboardDirtyPoint(const Tamb::Point& p) override;

    // Size, every alive object as an object reference, a null reference. Reading replaces the
    // map's contents; the objects come in through the stream's object references.
    const char* Persist(Tamb::IPersistStream* pStream);

    void UsageReport(std::string& out);
    static void UsageReportOfRealm(std::string& out);

    // Whether a new object may enter: the chunk pool must still cover every slot's slack.
    bool CanTakeObject() const;
    // Logs "Chunks overflow" with the usage report (verbose logging only).
    void ReportChunkOverflow();

    // Read access for tests, reports and checks.
    int32_t GetCellsAcross() const { return m_nCellsX; }
    int32_t GetCellsDown() const { return m_nCellsY; }
    const Tamb::Box& GetGridBox() const { return m_GridBox; }
    CMapSlot* GetCell(int32_t nCol, int32_t nRow) { return &m_pCells[nRow * m_nCellsX + nCol]; }
    CMapSlot& GetOutsiderSlot() { return m_Outsiders; }
    CMapSlot& GetNoPosSlot() { return m_NoPos; }
    CMapSlot* SlotOf(const Tamb::Point& p);
    size_t GetPendingCount() const;
    // Removed objects CollectGarbage leaves unfreed while the path task runs before it waits.
    static constexpr size_t nMaxHeldBack = 4096;
    // Every slot consistent, every entry's object alive and in the slot of its position.
    bool Check();

private:
    void Clear();
    void FreeCells();
    template <class Consumer, bool bShared = false>
    EEnumerationStatus WalkArea(int nKind, const Tamb::Point& a, const Tamb::Point& b, int32_t w, const Tamb::Box& box,
                                uint32_t r, uint32_t q, Consumer& consumer);
    template <class Consumer>
    EEnumerationStatus WalkAll(uint32_t r, uint32_t q, Consumer& consumer);
    // Remove's cases other than the common one.
    [[gnu::noinline]] void RemoveSlow(GameObject* pObject);
    // SlotOf inline, for the map's own changes.
    inline CMapSlot* SlotAt(const Tamb::Point& p);
    // The dirty points of an object with these position and flags words.
    inline void DirtyPointsOf(const Tamb::Point& pos, uint32_t uEnumFlags, uint32_t uClassFlags);

    Tamb::Point m_Size = Tamb::Point(0, 0, 0);
    Tamb::Box m_GridBox;
    int64_t m_nEntries = 0;   // objects in the slots
    int32_t m_nCellsX = 0;
    int32_t m_nCellsY = 0;
    std::vector<GameObject*> m_DeferredDelete;
    std::vector<GameObject*> m_Pending[3];
    CMapSlot* m_pCells = nullptr;
    CMapSlot m_Outsiders;
    CMapSlot m_NoPos;
    Tamb::Box m_MinimapDirty;
    Tamb::Box m_BillboardDirty;
};

// uint32 count, then that many object references; reading replaces the vector.
const char* PersistObjectVector(Tamb::IPersistStream* pStream, std::vector<GameObject*>& objects);

} // namespace Kesh
