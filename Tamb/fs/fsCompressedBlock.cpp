#include "Tamb/fs/fsCompressedBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <lz4.h>
#include <lz4hc.h>
#include <zlib.h>
#include <zstd.h>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "platform/thread/plSync.h"

namespace Tamb {

namespace {

constexpr uint32_t kHeaderSize = 12;
constexpr uint32_t kNoPage = 0xFFFFFFFFu;
constexpr uint64_t kMaxStored = 0xFFFFFFFFull;
// Blocks written here use 32 KiB or 128 KiB pages. A larger page size in a file is damage (or
// an attempt to make us allocate gigabytes), so it is refused on open.
constexpr uint32_t kMaxPageSize = 16u * 1024 * 1024;

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The copies of single values (a stream's typed reads and writes) as plain moves.
inline void CopyBytes(void* pDst, const void* pSrc, uint64_t uLen)
{
    switch (uLen)
    {
    case 1: std::memcpy(pDst, pSrc, 1); break;
    case 2: std::memcpy(pDst, pSrc, 2); break;
    case 4: std::memcpy(pDst, pSrc, 4); break;
    case 8: std::memcpy(pDst, pSrc, 8); break;
    default: std::memcpy(pDst, pSrc, uLen); break;
    }
}

void PutU32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

} // namespace

class CPageCompressBlock : public IBlock
{
public:
    ~CPageCompressBlock() override
    {
        ::operator delete(m_pPageBuf);
        ::operator delete(m_pScratch);
    }

    ErrorText Read(uint64_t uOffset, void* pDst, uint64_t uLen) override;
    ErrorText Write(uint64_t uOffset, const void* pSrc, uint64_t uLen) override;
    uint64_t GetSize() override { return m_uSize; }
    ErrorText SetSize(uint64_t uSize) override { return Resize(uSize); }
    ErrorText Flush() override;
    void* GetData() override { return nullptr; }
    ErrorText WriteGrowing(uint64_t uOffset, const void* pSrc, uint64_t uLen, bool& bGrew) override;

    virtual ErrorText Open(BlockPtr inner);
    virtual ErrorText Create(BlockPtr inner, uint32_t uPageSize);
    virtual uint32_t GetSignature() = 0;
    virtual uint32_t GetExtraHeaderSize() = 0;
    virtual ErrorText ReadExtraHeader(BlockPtr inner, uint64_t uOffset) = 0;
    virtual ErrorText WriteExtraHeader(BlockPtr inner, uint64_t uOffset) = 0;
    virtual uint32_t GetMaxPackedSize(uint32_t n) = 0;
    virtual ErrorText Compress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) = 0;
    virtual ErrorText Decompress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) = 0;
    virtual ErrorText FlushPages();
    virtual void SetPageCount(uint32_t n);
    virtual ErrorText Resize(uint64_t uSize);
    virtual ErrorText SelectPage(uint32_t uPage, bool bLoad);
    // Unpacks the stored page into pOut (m_uPageSize bytes; zeros after its end). Uses the end
    // of the page buffer for the packed bytes and leaves the unpacked page there alone.
    ErrorText LoadPage(uint32_t uPage, uint8_t* pOut);

protected:
    // The codec destructors call this first: the last write-back has nowhere to report to, so a
    // caller that cares flushes before releasing (CopyBlock does).
    void CloseForDestroy();

private:
    uint32_t UnpackedLength(uint32_t uPage) const
    {
        if (uPage + 1 < m_uPageCount)
            return m_uPageSize;
        return uint32_t(m_uSize - uint64_t(m_uPageCount - 1) * m_uPageSize);
    }
    // Moves the stored bytes [uFrom, offset[n]) to start at uTo and puts the inner block's end at
    // the new offset[n]; offsets from uFirst on shift with them.
    ErrorText ShiftStored(uint64_t uFrom, uint64_t uTo, uint32_t uFirst);
    // The bodies of Read, Write and Resize, under the lock.
    ErrorText ReadLocked(uint64_t uOffset, void* pDst, uint64_t uLen);
    ErrorText WriteLocked(uint64_t uOffset, const void* pSrc, uint64_t uLen);
    ErrorText ResizeLocked(uint64_t uSize);
    // The offset of the range's bytes in the cached page when the page holds all of them (the
    // common case of a stream's small reads and writes), else -1.
    int64_t InCurrentPage(uint64_t uOffset, uint64_t uLen) const
    {
        if (m_uCurPage == kNoPage)
            return -1;
        const uint64_t uStart = uint64_t(m_uCurPage) * m_uPageSize;
        if (uLen > m_uPageSize || uOffset < uStart || uOffset - uStart > m_uPageSize - uLen)
            return -1;
        return int64_t(uOffset - uStart);
    }

    // Recursive: Flush and Create run the locked operations they are made of.
    Plat::CriticalSection m_Lock{0};
    BlockPtr m_pInner;
    bool m_bHeaderDirty = false;
    uint64_t m_uSize = 0;

protected:
    uint32_t m_uPageSize = 0;

private:
    bool m_bPageDirty = false;
    uint32_t m_uCurPage = kNoPage;
    uint32_t m_uPageCount = 0;
    std::vector<uint64_t> m_Offsets;
    uint8_t* m_pPageBuf = nullptr;
    uint32_t m_uPageBufSize = 0;
    // Where a write-back packs its page, page-buffer size; made by the first write-back and kept,
    // so that writing a file allocates nothing per page.
    uint8_t* m_pScratch = nullptr;
};

ErrorText CPageCompressBlock::Open(BlockPtr inner)
{
    Plat::CritSecLock lock(m_Lock);
    const uint32_t X = GetExtraHeaderSize();
    const uint64_t uInnerSize = inner->GetSize();
    if (uInnerSize < kHeaderSize)
        return ReturnError(errInvalidFormat, "the block is too small to be a valid PageCompressBlock");
    uint8_t hdr[kHeaderSize];
    if (ErrorText e = inner->Read(0, hdr, kHeaderSize))
        return e;
    const uint64_t uSize = GetU32(hdr + 4);
    const uint32_t uPageSize = GetU32(hdr + 8);
    if (uPageSize == 0)
        return ReturnError(errInvalidFormat, "zero page size");
    if (GetU32(hdr) != GetSignature())
        return ReturnError(errInvalidFormat, "not matching signature");
    if (uPageSize > kMaxPageSize)
        return ReturnError(errInvalidFormat, "page size %u too large", uPageSize);
    const uint32_t uBufSize = GetMaxPackedSize(uPageSize);
    // The buffer holds the packed page at its end and the unpacked page at its start.
    if (uBufSize < 2ull * uPageSize)
        return ReturnError(errInvalidFormat, "page size %u not supported by the codec", uPageSize);
    if (ErrorText e = ReadExtraHeader(inner, kHeaderSize))
        return e;

    const uint64_t uTableStart = kHeaderSize + X;
    std::vector<uint64_t> offsets;
    uint32_t uCount = 1;
    if (uSize == 0)
    {
        offsets.assign(2, uTableStart);
    }
    else
    {
        uCount = uint32_t((uSize - 1) / uPageSize + 1);
        // The table must lie inside the block before we trust its length enough to read it.
        const uint64_t uTableEnd = uTableStart + 4ull * uCount;
        if (uTableEnd > uInnerSize)
            return ReturnError(errInvalidFormat, "page table exceeds block size");
        std::vector<uint8_t> raw(4ull * uCount);
        if (ErrorText e = inner->Read(uTableStart, raw.data(), raw.size()))
            return e;
        offsets.resize(uCount + 1);
        for (uint32_t i = 0; i < uCount; ++i)
            offsets[i] = GetU32(raw.data() + 4ull * i);
        if (offsets[0] != uTableEnd)
            return ReturnError(errInvalidFormat, "<>");
        for (uint32_t i = 1; i < uCount; ++i)
        {
            if (offsets[i] > uInnerSize)
                return ReturnError(errInvalidFormat, "page offeset exseeds block size");
            if (offsets[i] < offsets[i - 1])
                return ReturnError(errInvalidFormat, "pages must be ordered subsequently");
        }
        offsets[uCount] = uInnerSize;
    }

    auto* pBuf = static_cast<uint8_t*>(::operator new(uBufSize, std::nothrow));
    if (!pBuf)
        return ReturnError(errAllocationError, "page buffer");
    ::operator delete(m_pPageBuf);
    ::operator delete(m_pScratch);
    m_pScratch = nullptr;
    m_pPageBuf = pBuf;
    m_uPageBufSize = uBufSize;
    m_uSize = uSize;
    m_uPageSize = uPageSize;
    m_uPageCount = uCount;
    m_Offsets = std::move(offsets);
    m_uCurPage = kNoPage;
    m_bPageDirty = false;
    m_bHeaderDirty = false;
    m_pInner = inner;
    return nullptr;
}

ErrorText CPageCompressBlock::Create(BlockPtr inner, uint32_t uPageSize)
{
    Plat::CritSecLock lock(m_Lock);
    if (ErrorText e = inner->SetSize(kHeaderSize + GetExtraHeaderSize()))
        return e;
    uint8_t hdr[kHeaderSize];
    PutU32(hdr, GetSignature());
    PutU32(hdr + 4, 0);
    PutU32(hdr + 8, uPageSize);
    if (ErrorText e = inner->Write(0, hdr, kHeaderSize))
        return e;
    if (ErrorText e = WriteExtraHeader(inner, kHeaderSize))
        return e;
    return Open(inner);
}

void CPageCompressBlock::SetPageCount(uint32_t n)
{
    if (n == m_uPageCount)
        return;
    const uint32_t uOld = m_uPageCount;
    if (m_Offsets.size() < size_t(n) + 1)
        m_Offsets.resize(size_t(n) + 1);
    if (uOld == 0)
        m_Offsets[0] = kHeaderSize + GetExtraHeaderSize();
    for (uint32_t i = uOld + 1; i <= n; ++i)
        m_Offsets[i] = m_Offsets[i - 1];
    m_Offsets.resize(size_t(n) + 1);
    m_uPageCount = n;
}

ErrorText CPageCompressBlock::ShiftStored(uint64_t uFrom, uint64_t uTo, uint32_t uFirst)
{
    const uint64_t uEnd = m_Offsets[m_uPageCount];
    const uint64_t uLen = uEnd - uFrom;
    const uint64_t uNewEnd = uEnd - uFrom + uTo;
    if (uNewEnd > kMaxStored)
        return ReturnError(errBlockError, "compressed data exceeds 4 GiB");
    const uint64_t uInnerSize = m_pInner->GetSize();
    if (uNewEnd > uInnerSize)
    {
        if (ErrorText e = m_pInner->SetSize(uNewEnd))
            return e;
    }
    if (uLen && uFrom != uTo)
    {
        if (ErrorText e = m_pInner->Move(uTo, uFrom, uLen))
        {
            if (uNewEnd > uInnerSize)
                m_pInner->SetSize(uInnerSize);
            return e;
        }
    }
    for (uint32_t i = uFirst; i <= m_uPageCount; ++i)
        m_Offsets[i] = m_Offsets[i] - uFrom + uTo;
    // Anything past the last page (a leftover table entry of an empty block) goes.
    if (m_pInner->GetSize() != uNewEnd)
    {
        if (ErrorText e = m_pInner->SetSize(uNewEnd))
            return e;
    }
    return nullptr;
}

ErrorText CPageCompressBlock::SelectPage(uint32_t uPage, bool bLoad)
{
    if (m_uCurPage != kNoPage && m_bPageDirty)
    {
        const uint32_t c = m_uCurPage;
        const uint32_t u = UnpackedLength(c);
        const uint8_t* pStored = m_pPageBuf;
        uint32_t uStored = u;
        if (!m_pScratch && !(m_pScratch = static_cast<uint8_t*>(::operator new(m_uPageBufSize, std::nothrow))))
            return ReturnError(errAllocationError, "page scratch buffer");
        if (u > 0)
        {
            uint32_t uPacked = m_uPageBufSize;
            if (ErrorText e = Compress(m_pPageBuf, u, m_pScratch, uPacked))
                return e;
            if (uPacked < u)
            {
                pStored = m_pScratch;
                uStored = uPacked;
            }
        }
        const uint64_t uOldEnd = m_Offsets[c + 1];
        const uint64_t uNewEnd = m_Offsets[c] + uStored;
        if (uOldEnd != uNewEnd || m_pInner->GetSize() != m_Offsets[m_uPageCount])
        {
            if (ErrorText e = ShiftStored(uOldEnd, uNewEnd, c + 1))
                return e;
            m_bHeaderDirty = true;
        }
        if (uStored)
        {
            if (ErrorText e = m_pInner->Write(m_Offsets[c], pStored, uStored))
                return e;
        }
        m_bPageDirty = false;
    }
    if (bLoad)
    {
        // From here on the buffer no longer holds the old page (which is clean by now).
        m_uCurPage = kNoPage;
        if (ErrorText e = LoadPage(uPage, m_pPageBuf))
            return e;
    }
    m_uCurPage = uPage;
    return nullptr;
}

ErrorText CPageCompressBlock::LoadPage(uint32_t uPage, uint8_t* pOut)
{
    const uint64_t s = m_Offsets[uPage + 1] - m_Offsets[uPage];
    const uint32_t u = UnpackedLength(uPage);
    if (s == 0)
    {
        // Never written: reads as zeros.
        std::memset(pOut, 0, m_uPageSize);
    }
    else if (s > m_uPageSize)
    {
        return ReturnError(errInvalidFormat, "does not supports encoded data larger than m_uPageSize bytes");
    }
    else if (s < u)
    {
        // The packed bytes go to the end of the page buffer, past any unpacked page.
        uint8_t* pPacked = m_pPageBuf + m_uPageBufSize - s;
        if (ErrorText e = m_pInner->Read(m_Offsets[uPage], pPacked, s))
            return e;
        uint32_t uOut = m_uPageSize;
        if (ErrorText e = Decompress(pPacked, uint32_t(s), pOut, uOut))
            return e;
        if (uOut < m_uPageSize)
            std::memset(pOut + uOut, 0, m_uPageSize - uOut);
    }
    else
    {
        if (ErrorText e = m_pInner->Read(m_Offsets[uPage], pOut, u))
            return e;
        std::memset(pOut + u, 0, m_uPageSize - u);
    }
    return nullptr;
}

ErrorText CPageCompressBlock::Read(uint64_t uOffset, void* pDst, uint64_t uLen)
{
    Plat::CritSecLock lock(m_Lock);
    if (uOffset > m_uSize || uLen > m_uSize - uOffset)
        return ReturnError(errBlockError, "boundary check error");
    if (const int64_t nIn = InCurrentPage(uOffset, uLen); nIn >= 0)
    {
        CopyBytes(pDst, m_pPageBuf + nIn, uLen);
        return nullptr;
    }
    return ReadLocked(uOffset, pDst, uLen);
}

ErrorText CPageCompressBlock::ReadLocked(uint64_t uOffset, void* pDst, uint64_t uLen)
{
    auto* pOut = static_cast<uint8_t*>(pDst);
    while (uLen > 0)
    {
        const uint32_t p = uint32_t(uOffset / m_uPageSize);
        const uint32_t uIn = uint32_t(uOffset % m_uPageSize);
        const uint64_t n = std::min<uint64_t>(uLen, m_uPageSize - uIn);
        if (p != m_uCurPage)
        {
            // A whole full page that the buffer does not hold unpacks straight into the
            // caller's memory: long reads then copy nothing twice. The buffer keeps its page.
            if (uIn == 0 && n == m_uPageSize && p + 1 < m_uPageCount)
            {
                if (ErrorText e = LoadPage(p, pOut))
                    return e;
                pOut += n;
                uOffset += n;
                uLen -= n;
                continue;
            }
            if (ErrorText e = SelectPage(p, true))
                return e;
        }
        std::memcpy(pOut, m_pPageBuf + uIn, n);
        pOut += n;
        uOffset += n;
        uLen -= n;
    }
    return nullptr;
}

ErrorText CPageCompressBlock::Write(uint64_t uOffset, const void* pSrc, uint64_t uLen)
{
    Plat::CritSecLock lock(m_Lock);
    return WriteLocked(uOffset, pSrc, uLen);
}

ErrorText CPageCompressBlock::WriteGrowing(uint64_t uOffset, const void* pSrc, uint64_t uLen, bool& bGrew)
{
    Plat::CritSecLock lock(m_Lock);
    bGrew = false;
    const uint64_t uEnd = uOffset + uLen;
    // A stream's step inside the cached page, growing the block at most to the end of its last
    // page: what ResizeLocked and WriteLocked would do, in one pass.
    if (const int64_t nIn = InCurrentPage(uOffset, uLen);
        nIn >= 0 && uOffset <= m_uSize && (uEnd <= m_uSize || (m_uCurPage + 1 == m_uPageCount && uEnd <= kMaxStored)))
    {
        if (pSrc && uLen)
        {
            CopyBytes(m_pPageBuf + nIn, pSrc, uLen);
            m_bPageDirty = true;
        }
        if (uEnd > m_uSize)
        {
            // Bytes the growth adds and the write does not cover read as zeros.
            if (!pSrc)
                std::memset(m_pPageBuf + (m_uSize - (uOffset - uint64_t(nIn))), 0, uEnd - m_uSize);
            m_uSize = uEnd;
            m_bPageDirty = true;
            m_bHeaderDirty = true;
            bGrew = true;
        }
        return nullptr;
    }
    if (m_uSize < uEnd)
    {
        if (ErrorText e = ResizeLocked(uEnd))
            return e;
        bGrew = true;
    }
    return pSrc && uLen ? WriteLocked(uOffset, pSrc, uLen) : nullptr;
}

ErrorText CPageCompressBlock::WriteLocked(uint64_t uOffset, const void* pSrc, uint64_t uLen)
{
    if (uOffset > m_uSize || uLen > m_uSize - uOffset)
        return ReturnError(errBlockError, "boundary check error");
    if (const int64_t nIn = InCurrentPage(uOffset, uLen); nIn >= 0 && uLen > 0)
    {
        std::memcpy(m_pPageBuf + nIn, pSrc, uLen);
        m_bPageDirty = true;
        return nullptr;
    }
    const auto* pIn = static_cast<const uint8_t*>(pSrc);
    while (uLen > 0)
    {
        const uint32_t p = uint32_t(uOffset / m_uPageSize);
        const uint32_t uIn = uint32_t(uOffset % m_uPageSize);
        const uint64_t n = std::min<uint64_t>(uLen, m_uPageSize - uIn);
        if (p != m_uCurPage)
        {
            const bool bWhole = uIn == 0 && uLen >= m_uPageSize;
            if (ErrorText e = SelectPage(p, !bWhole))
                return e;
        }
        std::memcpy(m_pPageBuf + uIn, pIn, n);
        m_bPageDirty = true;
        pIn += n;
        uOffset += n;
        uLen -= n;
    }
    return nullptr;
}

ErrorText CPageCompressBlock::Resize(uint64_t uSize)
{
    // Taken like Read and Write take it: a resize racing a read would otherwise tear the table.
    Plat::CritSecLock lock(m_Lock);
    return ResizeLocked(uSize);
}

ErrorText CPageCompressBlock::ResizeLocked(uint64_t uSize)
{
    // A stream's growth inside the cached last page: its new bytes are cleared, nothing else
    // changes but the size.
    if (uSize > m_uSize && m_uCurPage != kNoPage && m_uCurPage + 1 == m_uPageCount &&
        uSize <= uint64_t(m_uPageCount) * m_uPageSize && uSize <= kMaxStored)
    {
        const uint64_t uStart = uint64_t(m_uCurPage) * m_uPageSize;
        std::memset(m_pPageBuf + (m_uSize - uStart), 0, uSize - m_uSize);
        m_uSize = uSize;
        m_bPageDirty = true;
        m_bHeaderDirty = true;
        return nullptr;
    }
    if (!m_pInner)
        return ReturnError(errBlockError, "page block not open");
    if (uSize == m_uSize)
        return nullptr;
    if (uSize > kMaxStored)
        return ReturnError(errBlockError, "size %llu beyond the format's 4 GiB", static_cast<unsigned long long>(uSize));
    const bool bGrow = uSize > m_uSize;
    const uint32_t c = uSize > 0 ? uint32_t((uSize - 1) / m_uPageSize + 1) : 1;
    const uint32_t uOldLast = m_uPageCount - 1;
    const uint32_t uTouched = bGrow ? uOldLast : c - 1;
    const uint32_t uOldLen = UnpackedLength(uOldLast);
    if (uTouched != m_uCurPage)
    {
        if (ErrorText e = SelectPage(uTouched, true))
            return e;
    }
    if (bGrow)
    {
        // Only the bytes that become part of the block: the rest of the page is cleared by the
        // grow that reaches it. Clearing to the page's end every time made a stream of small
        // writes cost a page each.
        const uint32_t uNewLen = c - 1 == uOldLast ? uint32_t(uSize - uint64_t(uOldLast) * m_uPageSize) : m_uPageSize;
        std::memset(m_pPageBuf + uOldLen, 0, uNewLen - uOldLen);
    }
    SetPageCount(c);
    m_bPageDirty = true;
    m_uSize = uSize;
    m_bHeaderDirty = true;
    if (!bGrow)
    {
        if (ErrorText e = m_pInner->SetSize(m_Offsets[c]))
            return e;
    }
    return nullptr;
}

ErrorText CPageCompressBlock::FlushPages()
{
    Plat::CritSecLock lock(m_Lock);
    if (!m_pInner)
        return nullptr;
    if (m_uCurPage != kNoPage)
    {
        if (ErrorText e = SelectPage(m_uCurPage, false))
            return e;
    }
    if (!m_bHeaderDirty)
        return nullptr;
    const uint32_t X = GetExtraHeaderSize();
    const uint64_t t = kHeaderSize + X + 4ull * m_uPageCount;
    if (m_Offsets[0] != t)
    {
        if (ErrorText e = ShiftStored(m_Offsets[0], t, 0))
            return e;
    }
    uint8_t hdr[kHeaderSize];
    PutU32(hdr, GetSignature());
    PutU32(hdr + 4, uint32_t(m_uSize));
    PutU32(hdr + 8, m_uPageSize);
    if (ErrorText e = m_pInner->Write(0, hdr, kHeaderSize))
        return e;
    if (ErrorText e = WriteExtraHeader(m_pInner, kHeaderSize))
        return e;
    std::vector<uint8_t> table(4ull * m_uPageCount);
    for (uint32_t i = 0; i < m_uPageCount; ++i)
        PutU32(table.data() + 4ull * i, uint32_t(m_Offsets[i]));
    if (ErrorText e = m_pInner->Write(kHeaderSize + X, table.data(), table.size()))
        return e;
    m_bHeaderDirty = false;
    return nullptr;
}

ErrorText CPageCompressBlock::Flush()
{
    Plat::CritSecLock lock(m_Lock);
    if (ErrorText e = FlushPages())
        return e;
    return m_pInner ? m_pInner->Flush() : nullptr;
}

void CPageCompressBlock::CloseForDestroy()
{
    if (ErrorText e = FlushPages())
    {
        if (g_LogDebug.m_bEnabled)
            Debug::Log(g_LogDebug, "page block: last pages lost on release (%s); flush before releasing", e);
    }
    m_pInner.Reset(nullptr);
}

// --- codecs ---

namespace {

class CCodecBase : public CPageCompressBlock
{
public:
    explicit CCodecBase(int32_t nLevel) : m_nLevel(nLevel) {}
    uint32_t GetExtraHeaderSize() override { return 0; }
    ErrorText ReadExtraHeader(BlockPtr, uint64_t) override { return nullptr; }
    ErrorText WriteExtraHeader(BlockPtr, uint64_t) override { return nullptr; }

protected:
    int32_t m_nLevel;
};

uint32_t Bound32(uint64_t v)
{
    return v > 0xFFFFFFFFull ? 0 : uint32_t(v);
}

} // namespace

class CZlibBlock : public CCodecBase
{
public:
    using CCodecBase::CCodecBase;
    ~CZlibBlock() override { CloseForDestroy(); }
    uint32_t GetSignature() override { return kZlibBlockMagic; }
    uint32_t GetMaxPackedSize(uint32_t n) override
    {
        return Bound32(2ull * (uint64_t(n) + n / 16384 + n / 4096 + 11));
    }
    ErrorText Compress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) override
    {
        uLongf out = uDstLen;
        if (compress2(static_cast<Bytef*>(pDst), &out, static_cast<const Bytef*>(pSrc), uLen, m_nLevel) != Z_OK)
            return ReturnError(errInvalidFormat, "<>");
        uDstLen = uint32_t(out);
        return nullptr;
    }
    ErrorText Decompress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) override
    {
        uLongf out = uDstLen;
        if (uncompress(static_cast<Bytef*>(pDst), &out, static_cast<const Bytef*>(pSrc), uLen) != Z_OK)
            return ReturnError(errInvalidFormat, "<>");
        uDstLen = uint32_t(out);
        return nullptr;
    }
};

class LZ4Block : public CCodecBase
{
public:
    using CCodecBase::CCodecBase;
    ~LZ4Block() override { CloseForDestroy(); }
    uint32_t GetSignature() override { return kLZ4BlockMagic; }
    uint32_t GetMaxPackedSize(uint32_t n) override
    {
        if (n > 0x7E000000)
            return 0;
        return Bound32(2ull * (uint64_t(n) + n / 255 + 16));
    }
    ErrorText Compress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) override
    {
        const int cap = int(std::min<uint32_t>(uDstLen, 0x7FFFFFFF));
        int r;
        if (m_nLevel < 0)
            r = LZ4_compress_default(static_cast<const char*>(pSrc), static_cast<char*>(pDst), int(uLen), cap);
        else
            r = LZ4_compress_HC(static_cast<const char*>(pSrc), static_cast<char*>(pDst), int(uLen), cap, m_nLevel);
        if (r <= 0)
            return ReturnError(errInvalidFormat, "<>");
        uDstLen = uint32_t(r);
        return nullptr;
    }
    ErrorText Decompress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) override
    {
        const int cap = int(std::min<uint32_t>(uDstLen, 0x7FFFFFFF));
        const int r = LZ4_decompress_safe(static_cast<const char*>(pSrc), static_cast<char*>(pDst), int(uLen), cap);
        if (r < 0)
            return ReturnError(errInvalidFormat, "<>");
        uDstLen = uint32_t(r);
        return nullptr;
    }
};

class ZstdBlock : public CCodecBase
{
public:
    using CCodecBase::CCodecBase;
    ~ZstdBlock() override
    {
        CloseForDestroy();
        ZSTD_freeDCtx(m_pDCtx);
        ZSTD_freeCCtx(m_pCCtx);
    }
    uint32_t GetSignature() override { return kZstdBlockMagic; }
    uint32_t GetMaxPackedSize(uint32_t n) override
    {
        return Bound32(2ull * (uint64_t(n) + n / 128 + 524));
    }
    // Under the block's lock, like Decompress. The single-call compressor with a context kept
    // from page to page: the same frames as ZSTD_compress, without making its tables each time.
    ErrorText Compress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) override
    {
        if (!m_pCCtx && !(m_pCCtx = ZSTD_createCCtx()))
            return ReturnError(errAllocationError, "zstd coding context");
        const size_t r = ZSTD_compressCCtx(m_pCCtx, pDst, uDstLen, pSrc, uLen, m_nLevel);
        if (ZSTD_isError(r))
            return ReturnError(errInvalidFormat, "<>");
        uDstLen = uint32_t(r);
        return nullptr;
    }
    // Under the block's lock. One decoding context for all pages: making one per page costs
    // an allocation of its window tables each time.
    ErrorText Decompress(const void* pSrc, uint32_t uLen, void* pDst, uint32_t& uDstLen) override
    {
        if (!m_pDCtx && !(m_pDCtx = ZSTD_createDCtx()))
            return ReturnError(errAllocationError, "zstd decoding context");
        const size_t r = ZSTD_decompressDCtx(m_pDCtx, pDst, uDstLen, pSrc, uLen);
        if (ZSTD_isError(r))
            return ReturnError(errInvalidFormat, "<>");
        uDstLen = uint32_t(r);
        return nullptr;
    }

private:
    ZSTD_DCtx* m_pDCtx = nullptr;
    ZSTD_CCtx* m_pCCtx = nullptr;
};

namespace {

template <class T>
ErrorText CreateCodecBlock(BlockPtr& out, BlockPtr inner, uint32_t uPageSize, int32_t nLevel)
{
    out.Reset(nullptr);
    if (!inner)
        return ReturnError(errBlockError, "no inner block");
    RefPtr<T> block;
    block.Reset(new T(nLevel));
    if (ErrorText e = block->Create(inner, uPageSize))
        return e;
    out.Reset(block.Get());
    return nullptr;
}

template <class T>
ErrorText OpenCodecBlock(BlockPtr& out, BlockPtr inner, int32_t nLevel)
{
    out.Reset(nullptr);
    if (!inner)
        return ReturnError(errBlockError, "no inner block");
    RefPtr<T> block;
    block.Reset(new T(nLevel));
    if (ErrorText e = block->Open(inner))
        return e;
    out.Reset(block.Get());
    return nullptr;
}

} // namespace

ErrorText CreateZlibBlock(BlockPtr& out, BlockPtr inner)
{
    return CreateCodecBlock<CZlibBlock>(out, inner, 32768, -1);
}

ErrorText CreateLZ4Block(BlockPtr& out, BlockPtr inner)
{
    return CreateCodecBlock<LZ4Block>(out, inner, 131072, -1);
}

ErrorText CreateLZ4HCBlock(BlockPtr& out, BlockPtr inner)
{
    return CreateCodecBlock<LZ4Block>(out, inner, 131072, 0);
}

ErrorText CreateZstdBlock(BlockPtr& out, BlockPtr inner, int32_t nLevel)
{
    return CreateCodecBlock<ZstdBlock>(out, inner, 131072, nLevel);
}

ErrorText OpenZlibBlockCodec(BlockPtr& out, BlockPtr inner)
{
    return OpenCodecBlock<CZlibBlock>(out, inner, -1);
}

ErrorText OpenLZ4BlockCodec(BlockPtr& out, BlockPtr inner)
{
    return OpenCodecBlock<LZ4Block>(out, inner, 0);
}

ErrorText OpenZstdBlockCodec(BlockPtr& out, BlockPtr inner)
{
    return OpenCodecBlock<ZstdBlock>(out, inner, 0);
}

void RegisterPageCodecs()
{
    FS::RegisterCodec(kZlibBlockMagic, &OpenZlibBlockCodec);
    FS::RegisterCodec(kLZ4BlockMagic, &OpenLZ4BlockCodec);
    FS::RegisterCodec(kZstdBlockMagic, &OpenZstdBlockCodec);
}

} // namespace Tamb
