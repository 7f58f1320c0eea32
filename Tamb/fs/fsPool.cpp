/*
 * Keeps many growable blocks, each named by a handle, inside one underlying block. A block's data
 * lies in a few spans, listed in its record in the handle table; the table is a block too, with
 * its own record right behind the pool header. Space comes from and returns to one sorted list of
 * free spans. Layout changes stay in memory until flushed: a block puts its record into the table,
 * then the pool stores the table, the free list and last the header. The list of open blocks is
 * used under the reference-count lock.
 */
#include "Tamb/fs/fsPool.h"

#include <algorithm>
#include <cstring>

#include "Tamb/base/crDebug.h"

namespace Tamb {

namespace {

// Spare bytes claimed behind the data when a block grows, so that a run of small appends does not
// go to the free list each time.
constexpr uint32_t kSlack = 1024;
constexpr uint32_t kNoFree = 0xFFFFFFFF;
// The room reported at the used end, where the pool block itself can grow. Positions have 32 bits,
// so no real free span reaches this value.
constexpr uint64_t kUnlimited = ~uint64_t(0);
// 2 GiB. A size up to this plus kSlack still fits 32 bits (0x80000000 + 1024), and the sums in
// AddSpan and RelocateLast rely on that.
constexpr uint64_t kMaxBlockSize = 0x80000000ull;

// Built byte by byte, so the stored format is little-endian on any host and p needs no alignment.
inline uint32_t LoadU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// errNotPossible is not a failure but the answer of a method that does not fit the case; the
// caller then tries the next one. Any other error ends the operation.
inline bool IsNotPossible(ErrorText e) { return e == errNotPossible; }

// A macro, so that __LINE__ gives the place of use. It serves above all destructors, which have no
// caller to return an error to.
#define POOL_TRACE(err) TraceError("fsPool", __LINE__, (err))

} // namespace

// ---------------------------------------------------------------------------------------------
// Free spans

class CBlockPool::FreeSpanTable
{
public:
    FreeSpanTable(CBlockPool* pPool, uint32_t uCount, uint32_t uOffset)
        : m_uStoredCount(uCount), m_uStoredOffset(uOffset), m_pPool(pPool)
    {
    }

    ErrorText Load();
    ErrorText NewSpan(uint32_t uLength, Span& out);
    ErrorText AppendSpan(uint32_t uLength, Span& out);
    ErrorText TakeSpan(uint32_t uPos, uint32_t uLength, Span& out);
    ErrorText FreeSpan(uint32_t uStart, uint32_t uLength);
    ErrorText FreeBytesAt(uint32_t uPos, uint64_t& uRoom);
    ErrorText Save();

    // The list is read at its first use, so a pool that is opened only to read blocks does not
    // touch it.
    bool m_bLoaded = false;
    bool m_bDirty = false;
    // Sorted by start, disjoint and not touching: FreeSpan joins neighbours and Load refuses a
    // table that breaks this. The binary search in UpperBound and the test on the start in
    // TakeSpan depend on it.
    std::vector<Span> m_Spans;
    // Where the table was last stored. CBlockPool::Flush compares both values with the header to
    // see whether that must be written.
    uint32_t m_uStoredCount = 0;
    uint32_t m_uStoredOffset = 0;
    CBlockPool* m_pPool;
    // End of the area that holds blocks and free spans. A stored table may lie behind it, up to
    // m_uBlockSize, in bytes that AppendSpan may reuse.
    uint32_t m_uUsedEnd = 0;
    uint32_t m_uBlockSize = 0;

private:
    // Index of the first free span that starts after uPos.
    size_t UpperBound(uint32_t uPos) const
    {
        return size_t(std::upper_bound(m_Spans.begin(), m_Spans.end(), uPos,
                                       [](uint32_t p, const Span& s) { return p < s.uStart; }) -
                      m_Spans.begin());
    }
};

ErrorText CBlockPool::FreeSpanTable::Load()
{
    if (m_bLoaded)
        return nullptr;
    IBlock* pBlock = m_pPool->m_pBlock.Get();
    const uint64_t uSize = pBlock->GetSize();
    if (uSize > 0xFFFFFFFFull)
        return ReturnError(errInvalidFormat, "pool block larger than 4 GiB");
    m_uUsedEnd = m_uBlockSize = uint32_t(uSize);
    if (m_uStoredCount > 0)
    {
        const uint64_t uBytes = uint64_t(m_uStoredCount) * 8;
        const uint64_t uEnd = uint64_t(m_uStoredOffset) + uBytes;
        if (m_uStoredOffset < m_pPool->DataStart() || uEnd > uSize)
            return ReturnError(errInvalidFormat, "free-span table outside the pool");
        // A table that ends the pool block was put behind the used end by Save. Three spans stored
        // at 976 in a pool of 1000 bytes give 976 + 24 = 1000, so the used end is 976 and new
        // spans may overwrite the table. A table anywhere else lies in a free span, and the used
        // end is the pool's size.
        if (uEnd == uSize)
            m_uUsedEnd = uint32_t(uSize - uBytes);
        std::vector<uint8_t> raw(static_cast<size_t>(uBytes));
        if (ErrorText e = pBlock->Read(m_uStoredOffset, raw.data(), uBytes))
            return e;
        // Filled aside and moved in at the end, so a damaged table leaves m_Spans empty and
        // m_bLoaded false, and the next call tries again.
        std::vector<Span> spans(m_uStoredCount);
        uint64_t uPrevEnd = 0;
        for (uint32_t i = 0; i < m_uStoredCount; ++i)
        {
            Span s{LoadU32(&raw[i * 8]), LoadU32(&raw[i * 8 + 4])};
            const uint64_t uSpanEnd = uint64_t(s.uStart) + s.uLength;
            // Sorted, disjoint, not touching, inside the used area and clear of the header.
            if (s.uLength == 0 || s.uStart < m_pPool->DataStart() || uSpanEnd > m_uUsedEnd ||
                (i > 0 && s.uStart <= uPrevEnd))
                return ReturnError(errInvalidFormat, "damaged free-span table");
            spans[i] = s;
            uPrevEnd = uSpanEnd;
        }
        m_Spans = std::move(spans);
    }
    m_bLoaded = true;
    return nullptr;
}

ErrorText CBlockPool::FreeSpanTable::NewSpan(uint32_t uLength, Span& out)
{
    if (ErrorText e = Load())
        return e;
    if (uLength == 0)
        return ReturnError(errPoolError, "NewSpan with zeto size");
    // Takes the first span that is long enough, from the lowest start up, which favours space near
    // the front. A request for 20 bytes from {100, 50} returns {100, 20} and leaves {120, 30}. If
    // none fits, the pool grows at its used end.
    for (size_t i = 0; i < m_Spans.size(); ++i)
    {
        Span& s = m_Spans[i];
        if (s.uLength < uLength)
            continue;
        out = {s.uStart, uLength};
        if (s.uLength == uLength)
            m_Spans.erase(m_Spans.begin() + ptrdiff_t(i));
        else
        {
            s.uStart += uLength;
            s.uLength -= uLength;
        }
        m_bDirty = true;
        return nullptr;
    }
    return AppendSpan(uLength, out);
}

ErrorText CBlockPool::FreeSpanTable::AppendSpan(uint32_t uLength, Span& out)
{
    if (ErrorText e = Load())
        return e;
    const uint64_t uNewEnd = uint64_t(m_uUsedEnd) + uLength;
    if (uNewEnd > 0xFFFFFFFFull)
        return ReturnError(errPoolError, "overflow");
    // The pool block may already reach past the used end because a table is stored there. With a
    // used end of 976 and a size of 1000, a span of 10 bytes moves the used end to 986 without any
    // growth, and the table at 976 is marked to be stored again.
    if (uNewEnd > m_uBlockSize)
    {
        if (ErrorText e = m_pPool->m_pBlock->SetSize(uNewEnd))
            return e;
        m_uBlockSize = uint32_t(uNewEnd);
    }
    out = {m_uUsedEnd, uLength};
    m_uUsedEnd = uint32_t(uNewEnd);
    // The stored table may lie beyond the old used end: it is overwritten now, so store it anew.
    if (!m_bDirty && m_uStoredCount > 0)
    {
        const uint64_t uTabEnd = uint64_t(m_uStoredOffset) + uint64_t(m_uStoredCount) * 8;
        if (out.uStart < uTabEnd && uNewEnd > m_uStoredOffset)
            m_bDirty = true;
    }
    return nullptr;
}

// Claims bytes at an exact position, which must be the used end or the start of a free span that
// is long enough. An occupied position, a span too short or a position inside a free span gives
// errNotPossible. Callers mostly pass the end of a span in use, where any free space behind it
// begins exactly.
ErrorText CBlockPool::FreeSpanTable::TakeSpan(uint32_t uPos, uint32_t uLength, Span& out)
{
    if (ErrorText e = Load())
        return e;
    if (uLength == 0 || uPos > m_uUsedEnd)
        return ReturnError(errPoolError, "boundary check error");
    if (uPos == m_uUsedEnd)
        return AppendSpan(uLength, out);
    const size_t i = UpperBound(uPos);
    if (i == 0)
        return errNotPossible;
    Span& s = m_Spans[i - 1];
    if (s.uStart != uPos || s.uLength < uLength)
        return errNotPossible;
    out = {uPos, uLength};
    if (s.uLength == uLength)
        m_Spans.erase(m_Spans.begin() + ptrdiff_t(i - 1));
    else
    {
        s.uStart += uLength;
        s.uLength -= uLength;
    }
    m_bDirty = true;
    return nullptr;
}

// Joins the span with free neighbours on either side: with {100, 20} and {150, 10} free, freeing
// {120, 30} leaves the one span {100, 60}. An overlap with a free span, as from freeing twice, is
// refused before anything changes.
ErrorText CBlockPool::FreeSpanTable::FreeSpan(uint32_t uStart, uint32_t uLength)
{
    if (ErrorText e = Load())
        return e;
    const uint64_t uEnd = uint64_t(uStart) + uLength;
    if (uEnd > m_uUsedEnd)
        return ReturnError(errPoolError, "invalid spanr");
    if (uLength == 0)
        return nullptr;
    if (uStart < m_pPool->DataStart())
        return ReturnError(errPoolError, "invalid span");
    const size_t i = UpperBound(uStart); // spans[i] starts after uStart
    Span* pBefore = i > 0 ? &m_Spans[i - 1] : nullptr;
    Span* pAfter = i < m_Spans.size() ? &m_Spans[i] : nullptr;
    if ((pBefore && uint64_t(pBefore->uStart) + pBefore->uLength > uStart) ||
        (pAfter && pAfter->uStart < uEnd))
        return ReturnError(errPoolError, "invalid span");
    m_bDirty = true;
    if (pBefore && uint64_t(pBefore->uStart) + pBefore->uLength == uStart)
    {
        pBefore->uLength += uLength;
        if (pAfter && pAfter->uStart == uEnd)
        {
            pBefore->uLength += pAfter->uLength;
            m_Spans.erase(m_Spans.begin() + ptrdiff_t(i));
        }
    }
    else if (pAfter && pAfter->uStart == uEnd)
    {
        pAfter->uStart = uStart;
        pAfter->uLength += uLength;
    }
    else
        m_Spans.insert(m_Spans.begin() + ptrdiff_t(i), Span{uStart, uLength});

    // Free space at the end shortens the pool block.
    const Span& last = m_Spans.back();
    // Only the last span can touch the used end, and it leaves the list together with the end of
    // the pool block. A table stored behind the used end is cut off too, but m_bDirty is already
    // set, so Save stores a new one.
    if (uint64_t(last.uStart) + last.uLength == m_uUsedEnd)
    {
        const uint32_t uCut = last.uStart;
        if (ErrorText e = m_pPool->m_pBlock->SetSize(uCut))
            return e;
        m_uUsedEnd = m_uBlockSize = uCut;
        m_Spans.pop_back();
    }
    return nullptr;
}

// Tells how far a span that ends at uPos could grow: kUnlimited at the used end, the rest of the
// free span that holds uPos, or 0 when the byte there is in use.
ErrorText CBlockPool::FreeSpanTable::FreeBytesAt(uint32_t uPos, uint64_t& uRoom)
{
    uRoom = 0;
    if (ErrorText e = Load())
        return e;
    if (uPos == m_uUsedEnd)
    {
        uRoom = kUnlimited;
        return nullptr;
    }
    if (uPos > m_uUsedEnd)
        return nullptr;
    const size_t i = UpperBound(uPos);
    if (i == 0)
        return nullptr;
    const Span& s = m_Spans[i - 1];
    const uint64_t uEnd = uint64_t(s.uStart) + s.uLength;
    if (uPos < uEnd)
        uRoom = uEnd - uPos;
    return nullptr;
}

// Puts the list into free space where it can: three spans need 24 bytes and go to the start of the
// first span of at least 24. That span stays listed as free, for claiming it later sets m_bDirty
// and the table is then stored anew.
ErrorText CBlockPool::FreeSpanTable::Save()
{
    if (!m_bDirty)
        return nullptr;
    IBlock* pBlock = m_pPool->m_pBlock.Get();
    const uint32_t uCount = uint32_t(m_Spans.size());
    const uint64_t uBytes = uint64_t(uCount) * 8;
    uint32_t uOffset = 0;
    if (uCount > 0)
    {
        std::vector<uint8_t> raw(static_cast<size_t>(uBytes));
        for (uint32_t i = 0; i < uCount; ++i)
        {
            StoreU32(&raw[i * 8], m_Spans[i].uStart);
            StoreU32(&raw[i * 8 + 4], m_Spans[i].uLength);
        }
        const Span* pHome = nullptr;
        for (const Span& s : m_Spans)
            if (s.uLength >= uBytes)
            {
                pHome = &s;
                break;
            }
        if (pHome)
        {
            uOffset = pHome->uStart;
            // Load will take the pool's size as the used end in this case, so bytes left from an
            // older table must go, or they would count as used space that belongs to no block.
            if (m_uBlockSize > m_uUsedEnd)
            {
                if (ErrorText e = pBlock->SetSize(m_uUsedEnd))
                    return e;
                m_uBlockSize = m_uUsedEnd;
            }
        }
        else
        {
            const uint64_t uNewSize = uint64_t(m_uUsedEnd) + uBytes;
            if (uNewSize > 0xFFFFFFFFull)
                return ReturnError(errPoolError, "overflow");
            // The size is set exactly, down as well as up, so that the table ends with the pool
            // block. Load finds the used end by just that.
            if (uNewSize != m_uBlockSize)
            {
                if (ErrorText e = pBlock->SetSize(uNewSize))
                    return e;
                m_uBlockSize = uint32_t(uNewSize);
            }
            uOffset = m_uUsedEnd;
        }
        if (ErrorText e = pBlock->Write(uOffset, raw.data(), uBytes))
            return e;
    }
    else if (m_uBlockSize > m_uUsedEnd)
    {
        // Bytes beyond the used end are free; drop an old table stored there.
        if (ErrorText e = pBlock->SetSize(m_uUsedEnd))
            return e;
        m_uBlockSize = m_uUsedEnd;
    }
    m_uStoredCount = uCount;
    m_uStoredOffset = uOffset;
    m_bDirty = false;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Blocks

class CBlockPool::Block : public IBlock
{
public:
    // bCountPool makes the block hold a reference to the pool. It is true for blocks handed out by
    // OpenBlock, and false for the handle table and for the short-lived blocks that check a
    // record; a table that counted its own pool would keep it alive for good.
    Block(CBlockPool* pPool, uint32_t uHandle, bool bCountPool);
    ~Block() override;

    void OnZeroRefs() override;

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override;
    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override;
    uint64_t GetSize() override { return m_uSize; }
    ErrorText SetSize(uint64_t uSize) override;
    ErrorText Flush() override;
    void* GetData() override;

    // Takes a span record as stored (8·n bytes); checks it against the pool block.
    ErrorText SetRecord(const uint8_t* pRecord);
    void GetRecord(uint8_t* pRecord) const;

    CBlockPool* m_pPool;
    uint32_t m_uHandle;
    Block* m_pNext = nullptr;
    // In the order of the data. Slots from m_nSpanCount on are not in use.
    std::vector<Span> m_Spans; // n entries
    int32_t m_nSpanCount = 0;
    int32_t m_nSpans;
    int32_t m_nRecordSize;
    bool m_bDirty = false;
    uint32_t m_uSize = 0;
    // Bytes covered by the spans, at least m_uSize. The difference is slack and lies in the last
    // span alone; the spans before it are full, so an offset is mapped by adding up lengths.
    uint32_t m_uCapacity = 0;
    uint32_t m_uSlack = kSlack;

protected:
    ErrorText Transfer(uint64_t uOffset, uint8_t* pBuf, uint64_t uLen, bool bWrite);
    ErrorText TrimSlack();
    ErrorText GrowInPlace(uint32_t uSize);
    ErrorText AddSpan(uint32_t uSize);
    ErrorText Compact(uint32_t uLimit);
    ErrorText MergeDown(int32_t j);
    ErrorText MergeUp(int32_t j);
    ErrorText MergeRelocate(int32_t i);
    ErrorText RelocateLast(uint32_t uSize);
    // Needs at least one span. With spans of 1000 and 800 bytes and a size of 1500, the slack is
    // 300 and the last span uses 800 - 300 = 500.
    uint32_t UsedOfLast() const
    {
        const Span& s = m_Spans[size_t(m_nSpanCount - 1)];
        return s.uLength - (m_uCapacity - m_uSize);
    }
    uint32_t SpanLen(int32_t j) const
    {
        return j == m_nSpanCount - 1 ? UsedOfLast() : m_Spans[size_t(j)].uLength;
    }
    // Closes the gap without changing the order, which is the order of the data. It leaves
    // m_uCapacity and the free list to the caller.
    void RemoveSpan(int32_t j)
    {
        for (int32_t k = j; k + 1 < m_nSpanCount; ++k)
            m_Spans[size_t(k)] = m_Spans[size_t(k + 1)];
        --m_nSpanCount;
        m_Spans[size_t(m_nSpanCount)] = {0, 0};
    }
    FreeSpanTable& Free() { return *m_pPool->m_pFree; }
    IBlock* PoolBlock() { return m_pPool->m_pBlock.Get(); }

    bool m_bCountsPool;
};

// The handle table, a block with handle 0 whose content is one record per handle. m_Table holds
// that content in memory; records are read and changed there, and Flush writes the whole of it
// back. With records of 32 bytes the one for handle 3 starts at (3 - 1) * 32 = 64.
class CBlockPool::FAT : public CBlockPool::Block
{
public:
    explicit FAT(CBlockPool* pPool) : Block(pPool, 0, false) {}
    ~FAT() override;

    ErrorText Flush() override;
    ErrorText ReadRecord(uint32_t uHandle, uint8_t* pRecord);
    // The record in the table itself, valid until the table changes; null outside it.
    const uint8_t* RecordAt(uint32_t uHandle) const;
    ErrorText WriteRecord(uint32_t uHandle, const uint8_t* pRecord);
    uint32_t HandleCount() const { return uint32_t(m_Table.size() / size_t(m_nRecordSize)); }

    std::vector<uint8_t> m_Table;
    bool m_bCached = true;
    bool m_bTableDirty = false;
    // First of the freed handles. A freed record has length 0 and holds the next freed handle in
    // place of its start; kNoFree ends the list.
    uint32_t m_uFreeHead = kNoFree;
};

CBlockPool::Block::Block(CBlockPool* pPool, uint32_t uHandle, bool bCountPool)
    : m_pPool(pPool), m_uHandle(uHandle), m_Spans(pPool->m_Header.uSpans, Span{0, 0}),
      m_nSpans(int32_t(pPool->m_Header.uSpans)), m_nRecordSize(int32_t(8 * pPool->m_Header.uSpans)),
      m_bCountsPool(bCountPool)
{
    if (m_bCountsPool)
        m_pPool->AddRef();
}

CBlockPool::Block::~Block()
{
    // The table flushes in its own destructor, because a virtual call made here no longer reaches
    // FAT::Flush. The blocks that only check a record are not dirty, so for them this writes
    // nothing.
    if (m_uHandle != 0)
    {
        if (ErrorText e = Flush())
            POOL_TRACE(e);
    }
    // Comes last: Flush needs the pool, and this may drop the final reference to it.
    if (m_bCountsPool)
        m_pPool->Release();
}

// Unlinks the block, so that FindOpen under the same lock cannot return one that is about to go.
// pp points at the link leading to the block, so the head of the list needs no case of its own.
void CBlockPool::Block::OnZeroRefs()
{
    // Runs under the reference-count lock.
    Block** pp = &m_pPool->m_pOpenBlocks;
    while (*pp && *pp != this)
        pp = &(*pp)->m_pNext;
    if (*pp)
        *pp = m_pNext;
    else
        POOL_TRACE(ReturnError(errPoolError, "block is not in list"));
    m_pNext = nullptr;
}

// A length of 0 ends the record. Flush trims the slack before a record is stored, so the lengths
// add up to the block's size and that is not stored apart: {200, 100} and {500, 40} make a block
// of 140 bytes. m_bDirty stays as it is, since nothing has changed yet.
ErrorText CBlockPool::Block::SetRecord(const uint8_t* pRecord)
{
    const uint64_t uPoolSize = m_pPool->m_pBlock->GetSize();
    const uint32_t uDataStart = m_pPool->DataStart();
    uint64_t uTotal = 0;
    int32_t nCount = 0;
    for (int32_t i = 0; i < m_nSpans; ++i)
    {
        Span s{LoadU32(pRecord + 8 * i), LoadU32(pRecord + 8 * i + 4)};
        if (s.uLength == 0)
            break;
        if (s.uStart < uDataStart || uint64_t(s.uStart) + s.uLength > uPoolSize)
            return ReturnError(errInvalidFormat, "span outside the pool");
        uTotal += s.uLength;
        m_Spans[size_t(i)] = s;
        nCount = i + 1;
    }
    if (uTotal > kMaxBlockSize)
        return ReturnError(errInvalidFormat, "block too large");
    for (int32_t i = nCount; i < m_nSpans; ++i)
        m_Spans[size_t(i)] = {0, 0};
    m_nSpanCount = nCount;
    m_uSize = m_uCapacity = uint32_t(uTotal);
    return nullptr;
}

void CBlockPool::Block::GetRecord(uint8_t* pRecord) const
{
    // Unused slots must be zero, as SetRecord stops at the first zero length.
    memset(pRecord, 0, size_t(m_nRecordSize));
    for (int32_t i = 0; i < m_nSpanCount; ++i)
    {
        StoreU32(pRecord + 8 * i, m_Spans[size_t(i)].uStart);
        StoreU32(pRecord + 8 * i + 4, m_Spans[size_t(i)].uLength);
    }
}

ErrorText CBlockPool::Block::Transfer(uint64_t uOffset, uint8_t* pBuf, uint64_t uLen, bool bWrite)
{
    // The second test subtracts where a sum could wrap, so a huge uLen is refused too.
    if (uOffset > m_uSize || uLen > m_uSize - uOffset)
    {
        ErrorText e = ReturnError(errPoolError, "block boundaries check");
        POOL_TRACE(e);
        return e;
    }
    IBlock* pPoolBlock = PoolBlock();
    uint64_t uSpanBase = 0;
    // Cuts the range at span borders. With spans of 100 and 50 bytes, 20 bytes at offset 90 become
    // 10 bytes at position 90 of the first span and 10 at the start of the second. An error midway
    // leaves the earlier pieces transferred.
    for (int32_t i = 0; i < m_nSpanCount && uLen > 0; ++i)
    {
        const Span& s = m_Spans[size_t(i)];
        if (uOffset >= uSpanBase + s.uLength)
        {
            uSpanBase += s.uLength;
            continue;
        }
        const uint64_t uIn = uOffset - uSpanBase;
        const uint64_t uPiece = std::min<uint64_t>(uLen, s.uLength - uIn);
        ErrorText e = bWrite ? pPoolBlock->Write(s.uStart + uIn, pBuf, uPiece)
                             : pPoolBlock->Read(s.uStart + uIn, pBuf, uPiece);
        if (e)
            return e;
        pBuf += uPiece;
        uOffset += uPiece;
        uLen -= uPiece;
        uSpanBase += s.uLength;
    }
    return nullptr;
}

ErrorText CBlockPool::Block::Read(uint64_t uOffset, void* pDst, uint64_t uLen)
{
    return Transfer(uOffset, static_cast<uint8_t*>(pDst), uLen, false);
}

// The const is cast away only to share Transfer, which with bWrite true just reads from the
// buffer.
ErrorText CBlockPool::Block::Write(uint64_t uOffset, const void* pSrc, uint64_t uLen)
{
    return Transfer(uOffset, const_cast<uint8_t*>(static_cast<const uint8_t*>(pSrc)), uLen, true);
}

// A direct pointer exists only when the data lies in one span of a pool held in memory; an empty
// block gives null. A later SetSize may move the span, so the pointer must then be fetched again.
void* CBlockPool::Block::GetData()
{
    if (m_nSpanCount != 1 || !m_pPool->m_bInMemory)
        return nullptr;
    uint8_t* pData = static_cast<uint8_t*>(PoolBlock()->GetData());
    if (!pData)
        return nullptr;
    return pData + m_Spans[0].uStart;
}

// Returns the unused end of the last span to the free list, which makes the capacity equal to the
// size. This has to happen before a record is stored and before another span follows, since no
// span but the last may have slack.
ErrorText CBlockPool::Block::TrimSlack()
{
    if (m_uSize >= m_uCapacity || m_nSpanCount == 0)
        return nullptr;
    Span& last = m_Spans[size_t(m_nSpanCount - 1)];
    const uint32_t uExtra = m_uCapacity - m_uSize;
    if (ErrorText e = Free().FreeSpan(last.uStart + last.uLength - uExtra, uExtra))
        return e;
    last.uLength -= uExtra;
    m_uCapacity = m_uSize;
    if (last.uLength == 0)
        RemoveSpan(m_nSpanCount - 1);
    m_bDirty = true;
    return nullptr;
}

// Stores the layout only; the data went to the pool block with each Write. The record lands in the
// table's memory and reaches the pool when the table is flushed. The slack goes first, or it would
// be counted as data when the record is read back.
ErrorText CBlockPool::Block::Flush()
{
    if (!m_bDirty)
        return nullptr;
    if (ErrorText e = TrimSlack())
        return e;
    if (m_uHandle != 0)
    {
        std::vector<uint8_t> rec(static_cast<size_t>(m_nRecordSize));
        GetRecord(rec.data());
        if (ErrorText e = m_pPool->m_pFAT->WriteRecord(m_uHandle, rec.data()))
            return e;
    }
    m_bDirty = false;
    return nullptr;
}

ErrorText CBlockPool::Block::SetSize(uint64_t uNewSize)
{
    if (uNewSize > kMaxBlockSize)
        return errPoolSizeTooBig;
    const uint32_t s = uint32_t(uNewSize);
    if (s == m_uSize)
        return nullptr;
    m_bDirty = true;
    if (s <= m_uCapacity)
    {
        // Frees whole spans from the end. Spans of 3000 and 2000 bytes cut to 2500: the excess of
        // 2500 covers the last span, so that is freed and the capacity is 3000; the remaining
        // excess of 500 does not cover the first. For a size of 0 this frees every span.
        while (m_nSpanCount > 0 && m_uCapacity - s >= m_Spans[size_t(m_nSpanCount - 1)].uLength)
        {
            const Span last = m_Spans[size_t(m_nSpanCount - 1)];
            if (ErrorText e = Free().FreeSpan(last.uStart, last.uLength))
                return e;
            RemoveSpan(m_nSpanCount - 1);
            m_uCapacity -= last.uLength;
            m_uSize = std::min(m_uSize, m_uCapacity);
        }
        // Small excess stays as slack, so that sizes going up and down do not keep changing the
        // free list. From a capacity of 10000 down to 5000 the cut is 10000 - 5000 - 1024 = 3976,
        // which leaves 6024.
        if (m_nSpanCount > 0 && m_uCapacity - s > 2 * m_uSlack)
        {
            Span& last = m_Spans[size_t(m_nSpanCount - 1)];
            const uint32_t uCut = m_uCapacity - s - m_uSlack;
            if (ErrorText e = Free().FreeSpan(last.uStart + last.uLength - uCut, uCut))
                return e;
            last.uLength -= uCut;
            m_uCapacity -= uCut;
        }
        m_uSize = s;
        return nullptr;
    }

    // Growing tries the ways that move no data first: space right behind the last span, then a
    // further span. AddSpan itself answers errNotPossible only when the record has no slot left,
    // so from there on at least one span exists, as UsedOfLast and RelocateLast require.
    ErrorText e = GrowInPlace(s);
    if (!IsNotPossible(e))
        return e;
    e = AddSpan(s);
    if (!IsNotPossible(e))
        return e;
    // Merging is worth it only while it moves no more bytes than moving the last span would, hence
    // this limit.
    e = Compact(UsedOfLast());
    if (!e)
    {
        // The merge may have changed which space lies behind the last span, so growing in place
        // gets another try before the slot just won is used.
        e = GrowInPlace(s);
        if (IsNotPossible(e))
            e = AddSpan(s);
        if (!IsNotPossible(e))
            return e;
    }
    else if (!IsNotPossible(e))
        return e;
    return RelocateLast(s);
}

// Needs s above the capacity. The room found must then be above 0 to pass the test below, so
// TakeSpan is not asked for zero bytes, which it refuses.
ErrorText CBlockPool::Block::GrowInPlace(uint32_t s)
{
    if (m_nSpanCount == 0)
        return errNotPossible;
    Span& last = m_Spans[size_t(m_nSpanCount - 1)];
    const uint32_t uEnd = last.uStart + last.uLength;
    uint64_t uRoom = 0;
    if (ErrorText e = Free().FreeBytesAt(uEnd, uRoom))
        return e;
    if (uRoom != kUnlimited && uint64_t(m_uCapacity) + uRoom < s)
        return errNotPossible;
    // Takes slack as well where there is room. From a capacity of 1000 to a size of 1500 it wants
    // 1500 + 1024 - 1000 = 1524 bytes; with a room of 600 it takes those 600 and the capacity
    // becomes 1600.
    const uint32_t uTake = uint32_t(std::min<uint64_t>(uRoom, uint64_t(s) + m_uSlack - m_uCapacity));
    Span taken;
    if (ErrorText e = Free().TakeSpan(uEnd, uTake, taken))
        return e;
    last.uLength += uTake;
    m_uCapacity += uTake;
    m_uSize = s;
    m_bDirty = true;
    return nullptr;
}

ErrorText CBlockPool::Block::AddSpan(uint32_t s)
{
    if (m_nSpanCount >= m_nSpans)
        return errNotPossible;
    // The current last span is about to become an inner one, which must be full.
    if (ErrorText e = TrimSlack())
        return e;
    Span span;
    // After the trim the spans cover exactly m_uSize, so the new one holds the growth plus slack:
    // from 1000 to 1500 bytes it is 1524 long.
    if (ErrorText e = Free().NewSpan(s + m_uSlack - m_uSize, span))
        return e;
    m_Spans[size_t(m_nSpanCount++)] = span;
    m_uCapacity = s + m_uSlack;
    m_uSize = s;
    m_bDirty = true;
    return nullptr;
}

ErrorText CBlockPool::Block::RelocateLast(uint32_t s)
{
    Span& last = m_Spans[size_t(m_nSpanCount - 1)];
    const uint32_t uUsed = UsedOfLast();
    // The earlier spans stay, so the new span replaces just the last one. A last span of 500 in a
    // capacity of 2000, grown to 2600, needs 500 + 1024 + 2600 - 2000 = 2124 bytes; with the 1500
    // before it that makes 3624, which is s plus slack.
    const uint64_t uNewLen = uint64_t(last.uLength) + m_uSlack + s - m_uCapacity;
    if (uNewLen > 0xFFFFFFFFull)
        return ReturnError(errPoolError, "overflow");
    Span span;
    if (ErrorText e = Free().NewSpan(uint32_t(uNewLen), span))
        return e;
    // The old span is freed only after the copy. If the move fails, the new span goes back and the
    // block still uses the old one.
    if (ErrorText e = PoolBlock()->Move(span.uStart, last.uStart, uUsed))
    {
        Free().FreeSpan(span.uStart, span.uLength);
        return e;
    }
    const Span old = last;
    last = span;
    m_uCapacity = s + m_uSlack;
    m_uSize = s;
    m_bDirty = true;
    return Free().FreeSpan(old.uStart, old.uLength);
}

// Frees one slot of the record by joining two spans, moving at most uLimit bytes of data. It stops
// at the first merge that works and passes on any error other than errNotPossible.
ErrorText CBlockPool::Block::Compact(uint32_t uLimit)
{
    if (m_nSpanCount < 2)
        return errNotPossible;
    int32_t nPair = -1;
    // Finds the cheapest pair of neighbours that could both be moved to a new span, leaving out
    // the last span. Its cost lowers the limit, so a single span is tried only if it costs no
    // more. For lengths 300, 200 and a last span using 900, the pair costs 500 and the limit drops
    // to 500.
    for (int32_t i = 0; i + 2 < m_nSpanCount; ++i)
    {
        const uint64_t uSum = uint64_t(m_Spans[size_t(i)].uLength) + m_Spans[size_t(i + 1)].uLength;
        if (uSum < uLimit)
        {
            uLimit = uint32_t(uSum);
            nPair = i;
        }
    }
    std::vector<int32_t> candidates;
    for (int32_t j = 0; j < m_nSpanCount; ++j)
        if (SpanLen(j) <= uLimit)
            candidates.push_back(j);
    // The cheapest span goes first, in the example the one of 200 and then the one of 300; equal
    // lengths keep their order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](int32_t a, int32_t b) { return SpanLen(a) < SpanLen(b); });
    for (int32_t j : candidates)
    {
        ErrorText e = MergeDown(j);
        if (IsNotPossible(e))
            e = MergeUp(j);
        if (!IsNotPossible(e))
            return e;
    }
    // No span could join a neighbour where it lies, so the pair found above moves as a whole.
    if (nPair >= 0)
        return MergeRelocate(nPair);
    return errNotPossible;
}

// Moves span j's data to right after span j - 1 and joins the two.
ErrorText CBlockPool::Block::MergeDown(int32_t j)
{
    if (j < 1)
        return errNotPossible;
    const bool bLast = j == m_nSpanCount - 1;
    const Span old = m_Spans[size_t(j)];
    // For the last span this counts the used bytes only, so slack is neither moved nor given a
    // place.
    const uint32_t a = SpanLen(j);
    const Span& prev = m_Spans[size_t(j - 1)];
    const uint32_t e = prev.uStart + prev.uLength;
    // Target [e, e + a). When span j already begins at or shortly after e, only the gap is claimed.
    const bool bOverlap = old.uStart >= e && uint64_t(old.uStart) < uint64_t(e) + a;
    const uint32_t uClaim = bOverlap ? old.uStart - e : a;
    if (uClaim > 0)
    {
        Span taken;
        if (ErrorText err = Free().TakeSpan(e, uClaim, taken))
            return err;
        // Source and target may overlap here, since the target can begin just in front of the old
        // span.
        if (ErrorText err = PoolBlock()->Move(e, old.uStart, a))
        {
            Free().FreeSpan(e, uClaim);
            return err;
        }
    }
    m_Spans[size_t(j - 1)].uLength += a;
    RemoveSpan(j);
    // The slack was left behind with the old span and is freed below.
    if (bLast)
        m_uCapacity = m_uSize;
    m_bDirty = true;
    // Free what the moved data no longer covers of the old span.
    const uint64_t uOldEnd = uint64_t(old.uStart) + old.uLength;
    // With the span before ending at 100 and span j at {120, 50}, the gap of 20 is claimed, the
    // data moves to 100 up to 150, and 150 up to 170 is freed. Without overlap the whole old span
    // is freed.
    const uint64_t uFreeFrom = bOverlap ? uint64_t(e) + a : old.uStart;
    if (uOldEnd > uFreeFrom)
        return Free().FreeSpan(uint32_t(uFreeFrom), uint32_t(uOldEnd - uFreeFrom));
    return nullptr;
}

// Moves span j's data to right before span j + 1 and joins the two.
ErrorText CBlockPool::Block::MergeUp(int32_t j)
{
    if (j >= m_nSpanCount - 1)
        return errNotPossible;
    const Span old = m_Spans[size_t(j)];
    const uint32_t a = old.uLength;
    const uint32_t b = m_Spans[size_t(j + 1)].uStart;
    // Without this test b - a would wrap below zero.
    if (b < a)
        return errNotPossible;
    const uint32_t t = b - a; // target [t, b)
    // When span j ends at or shortly before b, the target overlaps it and only the gap is claimed.
    const bool bOverlap = old.uStart < b && uint64_t(old.uStart) + a > t;
    Span taken;
    if (bOverlap)
    {
        // With span j at {100, 50} and the next starting at 170, the target starts at 120 and the
        // gap at 150 has 20 bytes. Once moved, the data fills 120 up to 170 and the 20 bytes from
        // 100 are freed. If the spans already touch, the gap is 0 and they are only joined.
        const uint32_t uGap = b - (old.uStart + a);
        if (uGap > 0)
        {
            if (ErrorText err = Free().TakeSpan(old.uStart + a, uGap, taken))
                return err;
            if (ErrorText err = PoolBlock()->Move(t, old.uStart, a))
            {
                Free().FreeSpan(old.uStart + a, uGap);
                return err;
            }
        }
    }
    else
    {
        // The start is computed from the span behind it, so it need not be the start of a free
        // span; if it is not, the answer is errNotPossible.
        if (ErrorText err = Free().TakeSpan(t, a, taken))
            return err;
        if (ErrorText err = PoolBlock()->Move(t, old.uStart, a))
        {
            Free().FreeSpan(t, a);
            return err;
        }
    }
    // Span j is an inner one and thus full, and any slack of the next span stays at the end of the
    // joined one, so the capacity does not change.
    m_Spans[size_t(j)] = {t, a + m_Spans[size_t(j + 1)].uLength};
    RemoveSpan(j + 1);
    m_bDirty = true;
    const uint32_t uFreeLen = bOverlap ? t - old.uStart : a;
    if (uFreeLen > 0)
        return Free().FreeSpan(old.uStart, uFreeLen);
    return nullptr;
}

// Copies spans i and i + 1 one after the other into a single new span. Both old spans stay claimed
// until both copies are done, so a failed move only returns the new span and leaves the block as
// it was.
ErrorText CBlockPool::Block::MergeRelocate(int32_t i)
{
    const Span s0 = m_Spans[size_t(i)];
    const Span s1 = m_Spans[size_t(i + 1)];
    Span span;
    if (ErrorText e = Free().NewSpan(s0.uLength + s1.uLength, span))
        return e;
    ErrorText e = PoolBlock()->Move(span.uStart, s0.uStart, s0.uLength);
    if (!e)
        e = PoolBlock()->Move(span.uStart + s0.uLength, s1.uStart, s1.uLength);
    if (e)
    {
        Free().FreeSpan(span.uStart, span.uLength);
        return e;
    }
    m_Spans[size_t(i)] = span;
    RemoveSpan(i + 1);
    m_bDirty = true;
    if (ErrorText err = Free().FreeSpan(s0.uStart, s0.uLength))
        return err;
    return Free().FreeSpan(s1.uStart, s1.uLength);
}

// ---------------------------------------------------------------------------------------------
// Handle table

CBlockPool::FAT::~FAT()
{
    if (ErrorText e = Flush())
        POOL_TRACE(e);
}

// For handle 0 the subtraction wraps, but the test on uHandle comes first and the offset is then
// not used.
const uint8_t* CBlockPool::FAT::RecordAt(uint32_t uHandle) const
{
    const uint64_t uOffset = (uint64_t(uHandle) - 1) * uint64_t(m_nRecordSize);
    if (uHandle == 0 || uOffset + uint64_t(m_nRecordSize) > m_Table.size())
        return nullptr;
    return &m_Table[size_t(uOffset)];
}

ErrorText CBlockPool::FAT::ReadRecord(uint32_t uHandle, uint8_t* pRecord)
{
    const uint8_t* p = RecordAt(uHandle);
    if (!p)
        return ReturnError(errInvalidFormat, "record outside the handle table");
    memcpy(pRecord, p, size_t(m_nRecordSize));
    return nullptr;
}

// Changes the table in memory only. It does not extend it: NewHandle must have made the record
// first.
ErrorText CBlockPool::FAT::WriteRecord(uint32_t uHandle, const uint8_t* pRecord)
{
    const uint64_t uOffset = (uint64_t(uHandle) - 1) * uint64_t(m_nRecordSize);
    if (uHandle == 0 || uOffset + uint64_t(m_nRecordSize) > m_Table.size())
        return ReturnError(errInvalidFormat, "record outside the handle table");
    memcpy(&m_Table[size_t(uOffset)], pRecord, size_t(m_nRecordSize));
    m_bTableDirty = true;
    return nullptr;
}

ErrorText CBlockPool::FAT::Flush()
{
    CBlockPool* pPool = m_pPool;
    if (m_bTableDirty)
    {
        // SetSize and TrimSlack may claim or free spans, so the free list has to be saved after
        // this and not before.
        if (ErrorText e = SetSize(m_Table.size()))
            return e;
        if (!m_Table.empty())
            if (ErrorText e = Write(0, m_Table.data(), m_Table.size()))
                return e;
        if (ErrorText e = TrimSlack())
            return e;
        std::vector<uint8_t> rec(static_cast<size_t>(m_nRecordSize));
        // Built after the trim, so that its lengths match the table's size. This record goes
        // straight behind the pool header, as the table cannot hold its own position.
        GetRecord(rec.data());
        if (ErrorText e = PoolBlock()->Write(kHeaderSize, rec.data(), rec.size()))
            return e;
        m_bDirty = false;
        m_bTableDirty = false;
    }
    const uint32_t uHead = m_uFreeHead;
    // A newly created header holds 0 here, which means an empty list just as kNoFree does.
    // Treating them alike spares a header write when nothing was freed.
    const uint32_t uStoredHead = pPool->m_Header.uFirstFree == 0 ? kNoFree : pPool->m_Header.uFirstFree;
    if (uHead != uStoredHead)
    {
        pPool->m_Header.uFirstFree = uHead;
        pPool->m_bHeaderDirty = true;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Pool

CBlockPool::CBlockPool() = default;

// Each block from OpenBlock holds a reference to the pool, so none of them is open any more and
// their records are already in the table.
CBlockPool::~CBlockPool()
{
    if (ErrorText e = Flush())
        POOL_TRACE(e);
    // The table goes before the free list, because its destructor flushes and may use m_pFree.
    delete m_pFAT;
    m_pFAT = nullptr;
    delete m_pFree;
    m_pFree = nullptr;
}

ErrorText CBlockPool::Create(BlockPtr block, uint32_t uSpans)
{
    if (uSpans == 0 || uSpans > kMaxSpans)
        return ReturnError(errPoolError, "invalid span count %u", uSpans);
    // Zeroes are valid content for the rest: no freed handle, no free spans, no root and a table
    // record without spans. The new pool is then read back through Open, with the same checks as a
    // stored one.
    std::vector<uint8_t> buf(kHeaderSize + 8 * size_t(uSpans), 0);
    StoreU32(&buf[0], kMagic);
    StoreU32(&buf[4], uint32_t(buf.size()));
    StoreU32(&buf[8], uSpans);
    if (ErrorText e = block->SetSize(buf.size()))
        return e;
    if (ErrorText e = block->Write(0, buf.data(), buf.size()))
        return e;
    return Open(block);
}

ErrorText CBlockPool::Open(BlockPtr block)
{
    if (m_bOpened || m_pFAT)
        return ReturnError(errPoolError, "pool already open");
    m_pBlock = block;
    m_bInMemory = block->GetData() != nullptr;
    const uint64_t uSize = block->GetSize();
    uint8_t hdr[kHeaderSize];
    if (uSize < kHeaderSize)
        return ReturnError(errInvalidFormat, "Invalid blockpool");
    if (ErrorText e = block->Read(0, hdr, kHeaderSize))
        return e;
    Header h;
    h.uMagic = LoadU32(hdr);
    h.uHeaderSize = LoadU32(hdr + 4);
    h.uSpans = LoadU32(hdr + 8);
    h.uFirstFree = LoadU32(hdr + 12);
    h.uFreeTableOffset = LoadU32(hdr + 16);
    h.uFreeTableCount = LoadU32(hdr + 20);
    h.uRoot = LoadU32(hdr + 24);
    if (h.uMagic != kMagic)
        return ReturnError(errInvalidFormat, "Invalid blockpool");
    if (h.uSpans == 0 || h.uSpans > kMaxSpans || uSize < kHeaderSize + 8ull * h.uSpans ||
        uSize > 0xFFFFFFFFull)
        return ReturnError(errInvalidFormat, "Invalid blockpool");
    // Must be set before the table is made, as the constructor of Block takes the number of spans
    // per record from it.
    m_Header = h;

    m_pFree = new FreeSpanTable(this, h.uFreeTableCount, h.uFreeTableOffset);

    FAT* pFAT = new FAT(this);
    std::vector<uint8_t> rec(8 * size_t(h.uSpans));
    ErrorText e = block->Read(kHeaderSize, rec.data(), rec.size());
    if (!e)
        e = pFAT->SetRecord(rec.data());
    // The table consists of whole records, so a remainder means damage.
    if (!e && pFAT->m_uSize % uint32_t(pFAT->m_nRecordSize) != 0)
        e = ReturnError(errInvalidFormat, "damaged handle table");
    if (!e)
    {
        pFAT->m_uFreeHead = h.uFirstFree == 0 ? kNoFree : h.uFirstFree;
        pFAT->m_Table.resize(pFAT->m_uSize);
        if (pFAT->m_uSize)
            e = pFAT->Read(0, pFAT->m_Table.data(), pFAT->m_uSize);
    }
    if (e)
    {
        // Keeps the destructor from writing back a table that failed to load.
        pFAT->m_bTableDirty = false;
        delete pFAT;
        return e;
    }
    m_pFAT = pFAT;
    // Set last: Flush does nothing before this, so a pool whose opening failed is not written to.
    m_bOpened = true;
    return nullptr;
}

uint32_t CBlockPool::GetRoot() { return m_Header.uRoot; }

// Changes the header in memory; it is stored with the next Flush.
void CBlockPool::SetRoot(uint32_t uHandle)
{
    if (m_Header.uRoot != uHandle)
    {
        m_Header.uRoot = uHandle;
        m_bHeaderDirty = true;
    }
}

ErrorText CBlockPool::NewHandle(uint32_t& uHandle)
{
    uHandle = 0;
    if (!m_bOpened)
        return ReturnError(errPoolError, "pool not open");
    FAT& fat = *m_pFAT;
    const size_t uRec = size_t(fat.m_nRecordSize);
    // Freed handles are used again, the latest first. After freeing 2 and then 5, record 5 holds
    // {2, 0} and record 2 holds {kNoFree, 0}, so the next calls return 5 and then 2.
    if (fat.m_uFreeHead != kNoFree)
    {
        const uint32_t h = fat.m_uFreeHead;
        std::vector<uint8_t> rec(uRec);
        if (ErrorText e = fat.ReadRecord(h, rec.data()))
            return e;
        const uint32_t uStart = LoadU32(&rec[0]);
        const uint32_t uLen = LoadU32(&rec[4]);
        // The head must be a freed record; anything else means a damaged list.
        if (uStart == 0 || uLen != 0)
            return ReturnError(errInvalidFormat, "damaged freed-handle list");
        // Cleared, because a start without a length would still mark the handle as freed and
        // OpenBlock would refuse it.
        memset(rec.data(), 0, uRec);
        if (ErrorText e = fat.WriteRecord(h, rec.data()))
            return e;
        fat.m_uFreeHead = uStart;
        uHandle = h;
        return nullptr;
    }
    const uint64_t uNew = uint64_t(fat.HandleCount()) + 1;
    if (uNew >= 0xFFFFFFFFull)
        return ReturnError(errPoolError, "pool can not support more handles");
    // A zeroed record is an empty block, so the new handle can be opened at once.
    fat.m_Table.resize(fat.m_Table.size() + uRec, 0);
    fat.m_bTableDirty = true;
    uHandle = uint32_t(uNew);
    return nullptr;
}

// Callers hold the reference-count lock, under which the list also changes.
CBlockPool::Block* CBlockPool::FindOpen(uint32_t uHandle)
{
    for (Block* p = m_pOpenBlocks; p; p = p->m_pNext)
        if (p->m_uHandle == uHandle)
            return p;
    return nullptr;
}

ErrorText CBlockPool::FreeHandle(uint32_t uHandle)
{
    if (!m_bOpened)
        return ReturnError(errPoolError, "pool not open");
    {
        Plat::CritSecLock guard(GetRefCountLock());
        // An open block still uses its spans and would store its record over the freed one.
        if (FindOpen(uHandle))
            return ReturnError(errPoolError, "not closed!");
    }
    FAT& fat = *m_pFAT;
    if (uHandle == 0 || uHandle > fat.HandleCount())
        return ReturnError(errPoolError, "invalid handle");
    const size_t uRec = size_t(fat.m_nRecordSize);
    std::vector<uint8_t> rec(uRec);
    if (ErrorText e = fat.ReadRecord(uHandle, rec.data()))
        return e;
    if ((LoadU32(&rec[0]) == 0) != (LoadU32(&rec[4]) == 0))
        return ReturnError(errPoolError, "invalid handle");
    // Check the whole record before freeing anything, so a damaged one frees nothing.
    Block check(this, uHandle, false);
    if (ErrorText e = check.SetRecord(rec.data()))
        return e;
    for (int32_t i = 0; i < check.m_nSpanCount; ++i)
    {
        const Span& s = check.m_Spans[size_t(i)];
        if (ErrorText e = m_pFree->FreeSpan(s.uStart, s.uLength))
            return e;
    }
    check.m_nSpanCount = 0;
    memset(rec.data(), 0, uRec);
    // Pushes the handle onto the list of freed ones: its record keeps the former head, and the
    // handle becomes the head once the record is written.
    StoreU32(&rec[0], fat.m_uFreeHead);
    if (ErrorText e = fat.WriteRecord(uHandle, rec.data()))
        return e;
    fat.m_uFreeHead = uHandle;
    return nullptr;
}

// The start of the block's first span (a small block lies in one), straight from the handle
// table: nothing is allocated or opened for a hint.
void CBlockPool::Prefetch(uint32_t uHandle, uint32_t uLen)
{
    if (!m_bOpened)
        return;
    // Freed and empty records have length 0, so for them the hint covers no bytes.
    if (const uint8_t* pRecord = m_pFAT->RecordAt(uHandle))
        m_pBlock->Prefetch(LoadU32(pRecord), std::min(uLen, LoadU32(pRecord + 4)));
}

ErrorText CBlockPool::OpenBlock(BlockPtr& out, uint32_t uHandle)
{
    out = nullptr;
    if (!m_bOpened)
        return ReturnError(errPoolError, "pool not open");
    {
        Plat::CritSecLock guard(GetRefCountLock());
        // A handle that is open already gives the same Block again. Two of them would each keep
        // their own spans and size, and the last one flushed would overwrite the other's record.
        if (Block* p = FindOpen(uHandle))
        {
            out = p; // the lock is re-entrant
            return nullptr;
        }
    }
    if (uHandle == 0)
        return ReturnError(errPoolError, "invalid handle");
    // read in place: nothing below changes the table
    const uint8_t* pRecord = m_pFAT->RecordAt(uHandle);
    if (!pRecord)
        return ReturnError(errInvalidFormat, "record outside the handle table");
    // A record in use has a start and a length, an empty one has neither. Just one of the two
    // means a freed handle or a damaged record.
    if ((LoadU32(pRecord) == 0) != (LoadU32(pRecord + 4) == 0))
        return ReturnError(errPoolError, "invalid handle");
    Block* pBlock = new Block(this, uHandle, true);
    if (ErrorText e = pBlock->SetRecord(pRecord))
    {
        // Also gives back the pool reference that the constructor took.
        delete pBlock;
        return e;
    }
    // One hold of the count lock for the reference and the link (the lock is re-entrant).
    Plat::CritSecLock guard(GetRefCountLock());
    out = pBlock;
    pBlock->m_pNext = m_pOpenBlocks;
    m_pOpenBlocks = pBlock;
    return nullptr;
}

// 0, which is no valid block handle, stands for a null block, a block of another kind and a block
// of another pool.
uint32_t CBlockPool::GetHandle(BlockPtr block)
{
    Block* p = dynamic_cast<Block*>(block.Get());
    if (!p || p->m_pPool != this)
        return 0;
    return p->m_uHandle;
}

// Reads the record in the table, so a size that an open block has not flushed yet does not show.
// Any failure gives 0, the same as an empty block.
uint32_t CBlockPool::GetBlockSize(uint32_t uHandle)
{
    if (!m_bOpened || uHandle == 0)
        return 0;
    std::vector<uint8_t> rec(static_cast<size_t>(m_pFAT->m_nRecordSize));
    if (m_pFAT->ReadRecord(uHandle, rec.data()))
        return 0;
    if ((LoadU32(&rec[0]) == 0) != (LoadU32(&rec[4]) == 0))
        return 0;
    Block check(this, uHandle, false);
    if (check.SetRecord(rec.data()))
        return 0;
    return check.m_uSize;
}

ErrorText CBlockPool::WriteHeader()
{
    uint8_t hdr[kHeaderSize];
    StoreU32(hdr, m_Header.uMagic);
    StoreU32(hdr + 4, m_Header.uHeaderSize);
    StoreU32(hdr + 8, m_Header.uSpans);
    StoreU32(hdr + 12, m_Header.uFirstFree);
    StoreU32(hdr + 16, m_Header.uFreeTableOffset);
    StoreU32(hdr + 20, m_Header.uFreeTableCount);
    StoreU32(hdr + 24, m_Header.uRoot);
    return m_pBlock->Write(0, hdr, kHeaderSize);
}

// The order matters: storing the table may change the free list, saving that list fixes its offset
// and count, and the header holds both along with the first freed handle. Open blocks are not
// visited; their layout enters the table through their own Flush.
ErrorText CBlockPool::Flush()
{
    if (!m_bOpened)
        return nullptr;
    if (ErrorText e = m_pFAT->Flush())
        return e;
    if (ErrorText e = m_pFree->Save())
        return e;
    // Both values count, for a table may move while keeping its length or change its length in
    // place.
    if (m_pFree->m_uStoredOffset != m_Header.uFreeTableOffset ||
        m_pFree->m_uStoredCount != m_Header.uFreeTableCount)
    {
        m_Header.uFreeTableOffset = m_pFree->m_uStoredOffset;
        m_Header.uFreeTableCount = m_pFree->m_uStoredCount;
        m_bHeaderDirty = true;
    }
    if (m_bHeaderDirty)
    {
        if (ErrorText e = WriteHeader())
            return e;
        m_bHeaderDirty = false;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

ErrorText CBlockPool::GetSpans(uint32_t uHandle, std::vector<Span>& spans)
{
    spans.clear();
    if (!m_bOpened)
        return ReturnError(errPoolError, "pool not open");
    const Block* pSrc = nullptr;
    if (uHandle == 0)
        pSrc = m_pFAT;
    else
    {
        // The spans in memory win over the record, which an open block may not have updated yet.
        // They are copied under the lock, as the block could be closed right after it.
        Plat::CritSecLock guard(GetRefCountLock());
        pSrc = FindOpen(uHandle);
        if (pSrc)
            spans.assign(pSrc->m_Spans.begin(), pSrc->m_Spans.begin() + pSrc->m_nSpanCount);
    }
    if (pSrc)
    {
        if (uHandle == 0)
            spans.assign(pSrc->m_Spans.begin(), pSrc->m_Spans.begin() + pSrc->m_nSpanCount);
        return nullptr;
    }
    std::vector<uint8_t> rec(static_cast<size_t>(m_pFAT->m_nRecordSize));
    if (ErrorText e = m_pFAT->ReadRecord(uHandle, rec.data()))
        return e;
    if ((LoadU32(&rec[0]) == 0) != (LoadU32(&rec[4]) == 0))
        return ReturnError(errPoolError, "invalid handle");
    Block check(this, uHandle, false);
    if (ErrorText e = check.SetRecord(rec.data()))
        return e;
    spans.assign(check.m_Spans.begin(), check.m_Spans.begin() + check.m_nSpanCount);
    return nullptr;
}

// Collects the ranges of the handle table, of all blocks and of the free list, and checks that no
// two overlap and that they lie between DataStart() and the used end. A gap that belongs to none
// of them is not reported.
ErrorText CBlockPool::CheckConsistency()
{
    if (!m_bOpened)
        return ReturnError(errPoolError, "pool not open");
    if (ErrorText e = m_pFree->Load())
        return e;
    struct Range
    {
        uint64_t uStart, uEnd;
    };
    std::vector<Range> used;
    auto add = [&used](const std::vector<Span>& spans) {
        for (const Span& s : spans)
            used.push_back({s.uStart, uint64_t(s.uStart) + s.uLength});
    };
    std::vector<Span> spans;
    if (ErrorText e = GetSpans(0, spans))
        return e;
    add(spans);
    const uint32_t uCount = m_pFAT->HandleCount();
    for (uint32_t h = 1; h <= uCount; ++h)
    {
        std::vector<uint8_t> rec(static_cast<size_t>(m_pFAT->m_nRecordSize));
        m_pFAT->ReadRecord(h, rec.data());
        // GetSpans would refuse a freed handle as invalid and end the check.
        if (LoadU32(&rec[0]) != 0 && LoadU32(&rec[4]) == 0)
            continue; // freed
        if (ErrorText e = GetSpans(h, spans))
            return e;
        add(spans);
    }
    for (const Span& s : m_pFree->m_Spans)
        used.push_back({s.uStart, uint64_t(s.uStart) + s.uLength});
    // Once sorted by start, each range needs comparing only with the end of the one before: 100 up
    // to 150 followed by a start of 140 is an overlap.
    std::sort(used.begin(), used.end(), [](const Range& a, const Range& b) { return a.uStart < b.uStart; });
    uint64_t uEnd = DataStart();
    for (const Range& r : used)
    {
        if (r.uStart < uEnd)
            return ReturnError(errInvalidFormat, "overlapping spans");
        uEnd = r.uEnd;
    }
    if (uEnd > m_pFree->m_uUsedEnd)
        return ReturnError(errInvalidFormat, "span beyond the used end");
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

ErrorText CreateBlockPool(PoolPtr& out, BlockPtr block)
{
    out = nullptr;
    if (!block)
        return ReturnError(errPoolError, "no pool block");
    // Owns the pool until out takes its own reference, so a failure below frees it and out stays
    // null.
    RefPtr<CBlockPool> pool(new CBlockPool());
    // Create cuts the block down to an empty header, so whatever it held before is lost.
    if (ErrorText e = pool->Create(block, CBlockPool::kDefaultSpans))
        return e;
    out = pool.Get();
    return nullptr;
}

ErrorText OpenBlockPool(PoolPtr& out, BlockPtr block)
{
    out = nullptr;
    if (!block)
        return ReturnError(errPoolError, "no pool block");
    RefPtr<CBlockPool> pool(new CBlockPool());
    // Unlike CreateBlockPool this keeps the content, and a block without a valid header gives an
    // error.
    if (ErrorText e = pool->Open(block))
        return e;
    out = pool.Get();
    return nullptr;
}

} // namespace Tamb
