// The low-level texture table: one entry per registered texture name (the texture id is its
// index), file-name resolution, lazy description from the header database, device textures,
// background reads ("IO Task" or straight from a pack's memory) and their upload into device
// textures. The texture manager is the locked front end; the DTM reads mip ranges through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "Tamb/base/tbStrID.h"
#include "Vell/assets/vaTextureHeaders.h"

namespace Tamb {
class FSReadTask;
}

namespace Vell {

using TextureId = int32_t;

enum TextureFileKind : uint8_t
{
    tfkInvalid = 1,
    tfkTga = 2,
    tfkDds = 3,
    tfkPtc = 5,
    tfkJpg = 7,
    tfkQxt = 8,
    tfkHdr = 9,
};

enum TextureEntryFlags : uint8_t
{
    tefResolved = 1,
    tefInvalid = 2,
    tefCube = 4,
    tefBorrowed = 8, // the handle is the fallback's and never destroyed through this entry
    tefReported = 16, // its failure (not found, unreadable) is in the log
};

enum TextureLoadMode : uint8_t
{
    tlmDirect = 0,
    tlmAsync = 1,
    tlmDynamic = 2,
};

enum TextureReadState : uint8_t
{
    trsNone = 0,
    trsPending = 1,
    trsFailed = 2,
    trsDone = 3,
};

struct TextureEntry
{
    StrID name;
    StrID fileName;        // resolved; empty when no file was found
    int32_t hDevice = -1;
    int64_t nReadId = -1;
    uint16_t uWidth = 0;
    uint16_t uHeight = 0;
    uint8_t uFormat = 255;
    uint8_t uKind = tfkInvalid;
    uint8_t uFlags = 0;
    uint8_t uMips = 0;
    uint8_t uMode = tlmAsync;
    uint8_t uReadState = trsNone;

    uint32_t GetByteSize() const;
};

enum TextureUploadFlags : int32_t
{
    tufWrite = 2,
    tufRaw = 16,
};

struct TextureRead
{
    int32_t nIndex = -1;
    int32_t hTarget = -1;
    int32_t nUploadFlags = tufWrite;
    uint8_t bCube = 0;
    uint8_t uKind = tfkInvalid;
    int32_t y = 0, x = 0;
    const uint8_t* pPayload = nullptr; // memory payload, owned by the file system
    Tamb::BlockPtr payloadFile;        // the open file of those bytes: they outlive an unmount
    int64_t nSize = 0;
    Tamb::FSReadTask* pTask = nullptr;
};

class CTextureLowLevel
{
public:
    CTextureLowLevel();
    virtual ~CTextureLowLevel();
    CTextureLowLevel(const CTextureLowLevel&) = delete;
    CTextureLowLevel& operator=(const CTextureLowLevel&) = delete;

    TextureId AddTexture(const char* szName, int32_t nMode);
    TextureId FindTexture(const char* szName) const;
    // The shared invalid entry for ids out of range; resolves the entry on first use.
    TextureEntry& GetTextureInfo(TextureId id);
    StrID ResolveFileName(const char* szName);
    int32_t CreateDeviceTexture(TextureId id);
    // -1 when no read could start.
    int64_t StartRead(TextureId id, int32_t hTarget, int32_t nSizeLimit);
    bool LoadNow(TextureId id);
    int32_t GetReadStatus(int64_t nReadId);
    void FinishRead(int64_t nReadId);
    void CancelRead(int64_t nReadId);
    bool PollReads();
    void ReleaseDeviceTexture(TextureId id);
    int32_t GetHandle(TextureId id);
    void Dump();

    int32_t GetCount() const { return m_nCount.load(std::memory_order_acquire); }
    CTextureHeaderManager& GetHeaders() { return m_Headers; }
    // The fallback handle of a dynamic-mode entry too narrow for a streaming slot.
    using FallbackProvider = int32_t (*)(void* pContext, TextureId id);
    void SetFallbackProvider(FallbackProvider pfn, void* pContext);

    // The byte range [start, end) of a DDS-layout file that a read for a target of the size limit
    // covers (the header's levels follow each other from its data offset).
    static void GetMipRange(const TextureHeader& header, bool bTarget, int32_t nSizeLimit, uint64_t& uStart,
                            uint64_t& uEnd);
    // Uploads a completed read's payload into its target (or the entry's new device texture);
    // false when nothing was uploaded.
    bool Upload(TextureRead& read);

    // Serialises the starting of reads, synchronous loads and PollReads.
    static std::recursive_mutex& GetReadLock();

    // Entries live in fixed segments, so an entry's address never changes while names are added.
    static constexpr int32_t nSegmentBits = 10;
    static constexpr int32_t nSegmentSize = 1 << nSegmentBits;
    static constexpr int32_t nMaxSegments = 4096;

private:
    TextureEntry* Entry(TextureId id) const;
    int64_t QueueAndAdd(TextureRead* pRead, const char* szFile, uint64_t uOffset, uint64_t uSize);
    int64_t AddRead(TextureRead* pRead);
    // Uploads unless the task failed, frees the read; state 2 or 3.
    int32_t CompleteRead(TextureRead* pRead);
    void FreeRead(TextureRead* pRead);

    CTextureHeaderManager m_Headers;
    std::mutex m_Lock; // the read map and the counter
    std::unordered_map<int64_t, TextureRead*> m_Reads;
    int64_t m_nNextRead = 0;

    std::atomic<TextureEntry*> m_apSegments[nMaxSegments] = {};
    std::atomic<int32_t> m_nCount{0};
    mutable std::shared_mutex m_NamesLock;
    std::unordered_map<StrID, TextureId> m_Names;
    FallbackProvider m_pfnFallback = nullptr;
    void* m_pFallbackContext = nullptr;
};

} // namespace Vell
