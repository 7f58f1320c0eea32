/*
 * Keeps a table of textures under their registered names, works out size and format from the
 * header database or the file itself, reads files and copies their bytes into device textures.
 * AddTexture hands out an index, GetTextureInfo fills the entry in on first use, and StartRead
 * puts a read on the list. GetReadStatus, FinishRead or LoadNow later take it off that list and
 * give it to CompleteRead, which uploads and frees it. Names have their own lock, and m_Lock
 * guards the list of reads. Where both are needed, the recursive read lock is taken before m_Lock.
 */
#include "Vell/assets/vaTextureTable.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaImage.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reRenderDevice.h"

namespace Vell {

namespace {

// What GetTextureInfo returns for an id out of range, so its callers need no null check. Each
// thread has a single such entry, so a reference kept from an earlier call shows the reset values
// after the next one.
TextureEntry& InvalidEntry()
{
    // Callers may write through it; every use starts from the same defaults.
    static thread_local TextureEntry s_Entry;
    s_Entry = TextureEntry{};
    s_Entry.uFlags = tefResolved | tefInvalid;
    return s_Entry;
}

uint8_t KindOfExtension(const char* szFile)
{
    // A dot before the last slash belongs to a folder, so "maps.old/rock" has no extension. The
    // comparison below ignores case: "Rock.TGA" gives tfkTga.
    const char* szDot = std::strrchr(szFile, '.');
    const char* szSlash = std::strrchr(szFile, '/');
    if (!szDot || (szSlash && szSlash > szDot))
        return tfkInvalid;
    static const struct
    {
        const char* sz;
        uint8_t kind;
    } s_aKinds[] = {{"tga", tfkTga}, {"dds", tfkDds}, {"ptc", tfkPtc}, {"jpg", tfkJpg}, {"qxt", tfkQxt}, {"hdr", tfkHdr}};
    for (const auto& k : s_aKinds)
        if (strcasecmp(szDot + 1, k.sz) == 0)
            return k.kind;
    return tfkInvalid;
}

// Copies rows into a mapped level whose pitch may be wider than the rows (or give none).
void CopyRows(uint8_t* pDest, int32_t nDestPitch, const uint8_t* pSrc, int64_t nSrcPitch, uint64_t uRowBytes,
              uint64_t uRows)
{
    // One copy will do only when neither side has padding between rows; a destination pitch of
    // zero or less counts as none. Rows of 1024 bytes going to a pitch of 1280 take the loop
    // instead.
    if ((nDestPitch <= 0 || uint64_t(nDestPitch) == uRowBytes) && int64_t(uRowBytes) == nSrcPitch)
    {
        std::memcpy(pDest, pSrc, size_t(uRowBytes * uRows));
        return;
    }
    const uint64_t uStep = nDestPitch > 0 ? uint64_t(nDestPitch) : uRowBytes;
    // The source pitch is signed: with a negative one pSrc points at the first row to copy and the
    // later rows lie before it in memory.
    for (uint64_t r = 0; r < uRows; ++r)
        std::memcpy(pDest + r * uStep, pSrc + int64_t(r) * nSrcPitch, size_t(uRowBytes));
}

// A level's rows as the device stores them: rows of 4 x 4 blocks for block formats.
void LevelRows(int32_t nWidth, int32_t nHeight, int32_t nFormat, uint64_t& uRowBytes, uint64_t& uRows)
{
    const TPixelFormatInfo* pInfo = GetPixelFormatInfo(nFormat);
    // A partly filled block still takes a whole row of blocks: with blocks of 4, a height of 10
    // gives (10 + 3) / 4 = 3 rows and a height of 1 gives 1.
    const int32_t nBlock = pInfo && pInfo->nBlock > 1 ? pInfo->nBlock : 1;
    uRowBytes = GetImageLevelSize(nWidth, 1, nFormat);
    uRows = uint64_t((nHeight + nBlock - 1) / nBlock);
}

// Holds one level of one layer mapped for writing for as long as the object lives, so every early
// return in Upload unmaps it. m_p is null when the mapping failed; users test it before writing,
// and the destructor then leaves the device alone.
struct Mapping
{
    Mapping(RenderDevice* d, int32_t h, int32_t nMip, int32_t nLayer) : m_d(d), m_h(h), m_nMip(nMip), m_nLayer(nLayer)
    {
        void* p = nullptr;
        d->MapImage2D(h, nMip, nLayer, 0, 0, 0, 0, mfWrite, m_nPitch, p);
        m_p = static_cast<uint8_t*>(p);
    }
    ~Mapping()
    {
        if (m_p)
            m_d->UnmapImage2D(m_h, m_nMip, m_nLayer);
    }
    RenderDevice* m_d;
    int32_t m_h, m_nMip, m_nLayer;
    int32_t m_nPitch = 0;
    uint8_t* m_p = nullptr;
};

// Decoded pixels of any of the generic decoder's formats as B G R A, or R G B A when asked.
void StoreDecodedRow(uint8_t* pDest, const uint8_t* pSrc, int32_t nWidth, int32_t nFormat, bool bRgba)
{
    for (int32_t x = 0; x < nWidth; ++x)
    {
        uint8_t b, g, r, a;
        // Format 11 has one byte per pixel, spread over the three colours. The others have four,
        // and for format 9 the fourth is ignored and alpha set to 255. Source bytes 10, 20, 30 are
        // stored as 30, 20, 10 when bRgba is set.
        if (nFormat == 11)
        {
            b = g = r = pSrc[x];
            a = 255;
        }
        else
        {
            b = pSrc[4 * x];
            g = pSrc[4 * x + 1];
            r = pSrc[4 * x + 2];
            a = nFormat == 9 ? 255 : pSrc[4 * x + 3];
        }
        uint8_t* p = pDest + 4 * x;
        p[0] = bRgba ? r : b;
        p[1] = g;
        p[2] = bRgba ? b : r;
        p[3] = a;
    }
}

} // namespace

// Counts the pixels of the top level alone; mip levels and cube faces are not in the size that
// Dump prints.
uint32_t TextureEntry::GetByteSize() const
{
    return GetPixelRunSize(uFormat, uint32_t(uWidth) * uHeight);
}

// One lock shared by all tables, as it is static to the function. It must be recursive: LoadNow
// holds it while calling StartRead, which takes it again.
std::recursive_mutex& CTextureLowLevel::GetReadLock()
{
    static std::recursive_mutex s_Lock;
    return s_Lock;
}

CTextureLowLevel::CTextureLowLevel() = default;

CTextureLowLevel::~CTextureLowLevel()
{
    // The list is emptied under the lock, but the waiting is done outside it. A task has to end
    // before FreeRead deletes it, since a worker may still be filling its buffer. Nothing is
    // uploaded here.
    std::vector<TextureRead*> aReads;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (auto& [id, pRead] : m_Reads)
            aReads.push_back(pRead);
        m_Reads.clear();
    }
    for (TextureRead* pRead : aReads)
    {
        if (pRead->pTask)
            Tamb::WaitForTask(pRead->pTask, true);
        FreeRead(pRead);
    }
    const int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i)
    {
        TextureEntry* e = Entry(i);
        // A borrowed handle came from the fallback provider, which still owns it, so it is only
        // forgotten.
        if (e->hDevice != -1 && !(e->uFlags & tefBorrowed) && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(e->hDevice);
        e->hDevice = -1;
    }
    for (auto& seg : m_apSegments)
        delete[] seg.load();
}

// The high bits of the id choose the segment and the low bits the slot. Segments are never moved
// while the table lives, so a TextureEntry reference stays valid while other threads add textures.
// The id is not checked here: callers must first test it against GetCount().
TextureEntry* CTextureLowLevel::Entry(TextureId id) const
{
    return m_apSegments[id >> nSegmentBits].load(std::memory_order_acquire) + (id & (nSegmentSize - 1));
}

void CTextureLowLevel::SetFallbackProvider(FallbackProvider pfn, void* pContext)
{
    m_pfnFallback = pfn;
    m_pFallbackContext = pContext;
}

// Registering a name twice returns the first id, and the mode given the second time is ignored.
// The result is -1 for a null name or a full table. The exclusive lock is held from the lookup to
// the insert, so two threads cannot add the same name as two entries.
TextureId CTextureLowLevel::AddTexture(const char* szName, int32_t nMode)
{
    if (!szName)
        return -1;
    const StrID name(szName);
    std::unique_lock<std::shared_mutex> lock(m_NamesLock);
    if (auto it = m_Names.find(name); it != m_Names.end())
        return it->second;
    const int32_t id = m_nCount.load(std::memory_order_relaxed);
    const int32_t nSeg = id >> nSegmentBits;
    if (nSeg >= nMaxSegments)
        return -1;
    // The release store pairs with the acquire load in Entry: a thread that sees the pointer also
    // sees the constructed entries.
    if (!m_apSegments[nSeg].load(std::memory_order_relaxed))
        m_apSegments[nSeg].store(new TextureEntry[nSegmentSize], std::memory_order_release);
    TextureEntry* e = Entry(id);
    *e = TextureEntry{};
    e->name = name;
    // Stays empty when no file is found. The name still gets its id, but StartRead refuses such an
    // entry.
    e->fileName = ResolveFileName(szName);
    e->uMode = uint8_t(nMode);
    m_Names.emplace(name, id);
    // Raised last, after the entry is filled in, because the other methods take an id below the
    // count as proof that its entry exists.
    m_nCount.store(id + 1, std::memory_order_release);
    return id;
}

TextureId CTextureLowLevel::FindTexture(const char* szName) const
{
    if (!szName)
        return -1;
    std::shared_lock<std::shared_mutex> lock(m_NamesLock);
    auto it = m_Names.find(StrID(szName));
    return it == m_Names.end() ? -1 : it->second;
}

// Finds the file that really stands behind a name, which may have another extension: "rock.tga"
// becomes "rock.dds" if only that exists. An exact match wins, then the extensions in list order.
// The whole list is tried against the header database before the disk, so a "rock.png" in the
// database beats a "rock.dds" found only on disk.
StrID CTextureLowLevel::ResolveFileName(const char* szName)
{
    TextureHeader h;
    if (m_Headers.Find(StrID(szName), h) || FS::Exists(szName))
        return StrID(szName);
    const char* szDot = std::strrchr(szName, '.');
    if (!szDot)
        return StrID();
    // The + 1 keeps the dot: "rock.tga" gives "rock.", ready for an extension.
    const std::string sStem(szName, size_t(szDot - szName) + 1);
    static const char* const s_aExt[] = {"dds", "tga", "qxt", "jpg", "bmp", "png"};
    for (const char* szExt : s_aExt)
        if (m_Headers.Find(StrID((sStem + szExt).c_str()), h))
            return StrID((sStem + szExt).c_str());
    for (const char* szExt : s_aExt)
        if (FS::Exists((sStem + szExt).c_str()))
            return StrID((sStem + szExt).c_str());
    return StrID();
}

// Resolves an entry once. Failures set tefResolved along with tefInvalid, so a bad file is not
// examined again at each call. An entry without a file name is returned as it is, with neither
// flag set, and CreateDeviceTexture turns it down for that reason.
TextureEntry& CTextureLowLevel::GetTextureInfo(TextureId id)
{
    if (id < 0 || id >= GetCount())
        return InvalidEntry();
    TextureEntry& e = *Entry(id);
    if (e.fileName.IsEmpty() || (e.uFlags & tefResolved))
        return e;
    e.uKind = KindOfExtension(e.fileName.c_str());
    if (e.uKind == tfkInvalid)
    {
        e.uFlags |= tefResolved | tefInvalid;
        return e;
    }
    e.uMips = 1;
    TextureHeader h;
    const bool bHeader = m_Headers.Find(e.fileName, h) || m_Headers.GetHeader(e.fileName, h);
    const bool bImageKind = e.uKind == tfkTga || e.uKind == tfkJpg;
    if (bHeader)
    {
        // The sides are stored in 16 bits, where 65536 would wrap to 0.
        if (h.m_nWidth <= 0 || h.m_nHeight <= 0 || h.m_nWidth > 0xFFFF || h.m_nHeight > 0xFFFF)
        {
            e.uFlags |= tefResolved | tefInvalid;
            return e;
        }
        e.uWidth = uint16_t(h.m_nWidth);
        e.uHeight = uint16_t(h.m_nHeight);
        e.uFormat = uint8_t(h.m_nFormat);
        // Sixteen levels are enough for the largest side allowed: 65535 >> 15 is 1.
        e.uMips = uint8_t(std::clamp(h.m_nMips, 1, 16));
        if (h.m_nFlags & thfCube)
            e.uFlags |= tefCube;
        e.uFlags |= tefResolved;
        // Upload writes decoded tga and jpg pixels as four bytes each, so the texture must have a
        // format its decoding path accepts; 3 is one of the two.
        if (bImageKind && (e.uFormat == 9 || e.uFormat == 10))
            e.uFormat = 3;
        // The streaming's slots hold flat DDS files of four block formats: anything else is
        // read whole, or it would never be shown.
        if (e.uMode == tlmDynamic &&
            (e.uKind != tfkDds || (e.uFlags & tefCube) ||
             std::find(std::begin(anDtmFormats), std::end(anDtmFormats), e.uFormat) == std::end(anDtmFormats)))
            e.uMode = tlmAsync;
        // A texture narrower than the smallest streaming slot shows the fallback for good and is
        // never given a texture of its own. tefBorrowed keeps this table from destroying that
        // handle. Without a provider the entry counts as failed.
        if (e.uMode == tlmDynamic && e.uWidth < Kesh::Vars::vell_DTM_MinSlotSize.m_nValue)
        {
            e.uFlags |= tefBorrowed | tefResolved;
            e.hDevice = m_pfnFallback ? m_pfnFallback(m_pFallbackContext, id) : -1;
            e.uReadState = e.hDevice != -1 ? trsDone : trsFailed;
        }
        return e;
    }
    // Without a header, a tga is the one kind whose size and format are taken from the file
    // itself. It keeps the single mip level set above.
    if (e.uKind != tfkTga)
    {
        e.uFlags |= tefResolved | tefInvalid;
        return e;
    }
    const void* pData = nullptr;
    uint64_t uSize = 0;
    uint8_t* pOwned = nullptr;
    // LoadFile answers non-zero on failure. pOwned is set apart from pData because only a buffer
    // handed over to the caller is freed below.
    if (FS::LoadFile(e.fileName.c_str(), pData, uSize, pOwned))
    {
        e.uFlags |= tefResolved | tefInvalid;
        return e;
    }
    ImageInfo info;
    ReadImageInfo(info, pData, uSize, false);
    delete[] pOwned;
    if (info.m_nWidth <= 0 || info.m_nHeight <= 0 || info.m_nWidth > 0xFFFF || info.m_nHeight > 0xFFFF)
    {
        e.uFlags |= tefResolved | tefInvalid;
        return e;
    }
    e.uWidth = uint16_t(info.m_nWidth);
    e.uHeight = uint16_t(info.m_nHeight);
    e.uFormat = uint8_t(info.m_nFormat == 10 ? 3 : info.m_nFormat);
    e.uFlags |= tefResolved;
    return e;
}

// Gives back the handle an entry already has, borrowed ones included, so repeated calls create
// nothing new. After a failure hDevice stays -1 and the next call tries again.
int32_t CTextureLowLevel::CreateDeviceTexture(TextureId id)
{
    TextureEntry& e = GetTextureInfo(id);
    if (e.hDevice != -1)
        return e.hDevice;
    RenderDevice* d = g_pRenderDevice;
    // Comparing both bits with tefResolved alone demands an entry that is resolved and not
    // invalid; one never resolved fails the test as well.
    if ((e.uFlags & (tefResolved | tefInvalid)) != tefResolved || !e.uWidth || !e.uHeight || !d)
    {
        KESH_LOG_ONCE(g_LogRender, "ERROR: Can not create texture for '%s' (info not loaded/valid)\n",
                      e.fileName.c_str());
        return -1;
    }
    const int32_t h = (e.uFlags & tefCube)
                          ? d->CreateTextureCube(e.uWidth, e.uMips, e.uFormat, 0, e.name.c_str())
                          : d->CreateTexture2D(e.uWidth, e.uHeight, 1, e.uMips, e.uFormat, 0, e.name.c_str());
    if (h == -1 && Debug::g_bVerbose)
        KESH_LOG(g_LogRender, "Failed to create texture for file %s (%dx%d %s, %d mips)\n", e.fileName.c_str(),
                 e.uWidth, e.uHeight, GetPixelFormatName(e.uFormat), e.uMips);
    e.hDevice = h;
    return h;
}

// Finds the byte range of the mip levels to read. With bTarget and a size limit it starts at the
// first level no wider than the limit: for 1024 x 1024 with 11 levels and a limit of 256, the
// levels of 1024 and 512 are skipped and the range runs from 256 down to 1. Without them it starts
// at level 0.
void CTextureLowLevel::GetMipRange(const TextureHeader& header, bool bTarget, int32_t nSizeLimit, uint64_t& uStart,
                                   uint64_t& uEnd)
{
    const int32_t w0 = header.m_nWidth, h0 = header.m_nHeight;
    const int32_t nMips = std::clamp(header.m_nMips, 1, 16);
    const int32_t nSmallest = w0 >> (nMips - 1);
    const int32_t nLowest = !bTarget && nSmallest > 0 ? nSmallest : 1;
    // A limit above the texture's own width has no effect: width 128 with limit 256 gives a cap of
    // 128, so reading starts at level 0.
    const int32_t nCap = bTarget && nSizeLimit != 0 && w0 >= nSizeLimit ? nSizeLimit : w0;
    uint64_t uOffset = uint64_t(std::max(header.m_nDataOffset, 0));
    uStart = uEnd = uOffset;
    bool bStarted = false;
    int32_t w = w0, h = h0;
    for (int32_t j = 0; j < nMips && w >= nLowest; ++j)
    {
        if (!bStarted && w <= nCap)
        {
            bStarted = true;
            uStart = uOffset;
        }
        // Skipped levels move the offset on too, as their bytes lie in the file ahead of the
        // wanted ones.
        uOffset += GetImageLevelSize(w, h, header.m_nFormat);
        if (bStarted)
            uEnd = uOffset;
        if (w / 2 < nLowest)
            break;
        w = std::max(w / 2, 1);
        h = std::max(h / 2, 1);
    }
    if (!bStarted)
    {
        // Nothing at that size: the bytes before the levels, which upload nothing.
        uStart = 0;
        uEnd = uint64_t(std::max(header.m_nDataOffset, 0));
    }
}

// Read ids count up and are not used again, so an old id finds nothing in the list rather than
// somebody else's read.
int64_t CTextureLowLevel::AddRead(TextureRead* pRead)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    const int64_t nId = m_nNextRead++;
    m_Reads.emplace(nId, pRead);
    return nId;
}

int64_t CTextureLowLevel::QueueAndAdd(TextureRead* pRead, const char* szFile, uint64_t uOffset, uint64_t uSize)
{
    const void* pMem = nullptr;
    uint64_t uMem = 0;
    // A file already in memory needs no task: the read points straight into that data and is
    // complete from the start. A size of 0 means up to the end, and the range is cut to the file:
    // offset 128 and size 2000 in 1000 bytes leave 872.
    if (FS::g_pRoot && !FS::GetMemoryData(szFile, pMem, uMem, pRead->payloadFile) && pMem && uMem >= 4)
    {
        const uint64_t uFrom = std::min(uOffset, uMem);
        pRead->pPayload = static_cast<const uint8_t*>(pMem) + uFrom;
        pRead->nSize = int64_t(uSize == 0 ? uMem - uFrom : std::min(uSize, uMem - uFrom));
    }
    else
    {
        pRead->payloadFile = nullptr;
        pRead->pTask = new Tamb::FSReadTask(szFile, uOffset, uSize);
        // Without "IO Task" workers the read happens here, so nothing waits forever.
        if (Tamb::g_IOTaskQueue.GetThreadCount() > 0)
            Tamb::g_IOTaskQueue.Push(pRead->pTask);
        else
            pRead->pTask->Run();
    }
    return AddRead(pRead);
}

// Starts reading a texture's file and returns the read's id, or -1 if nothing was started. hTarget
// names the device texture to fill; with -1 it is the entry's own, which Upload creates if there
// is none yet. A texture narrower than nSizeLimit is refused.
int64_t CTextureLowLevel::StartRead(TextureId id, int32_t hTarget, int32_t nSizeLimit)
{
    std::lock_guard<std::recursive_mutex> readLock(GetReadLock());
    if (id < 0 || id >= GetCount())
        return -1;
    TextureEntry& e = GetTextureInfo(id);
    if (nSizeLimit != 0 && e.uWidth < nSizeLimit)
        return -1;
    if (e.fileName.IsEmpty() || (e.uFlags & tefInvalid))
        return -1;
    if (e.uMode == tlmAsync)
        e.uReadState = trsPending;
    if (hTarget == -1)
        hTarget = e.hDevice;

    // Offset and size both left at 0 ask for the whole file. The tga, jpg and hdr branch relies on
    // this, as Upload hands their decoders the file from its beginning or finds the data offset
    // itself.
    TextureHeader h;
    bool bHeader;
    uint64_t uOffset = 0, uSize = 0;
    auto* pRead = new TextureRead;
    pRead->nIndex = id;
    pRead->hTarget = hTarget;
    pRead->uKind = e.uKind;
    if (e.uKind == tfkQxt)
    {
        bHeader = m_Headers.GetHeader(e.fileName, h);
        pRead->nUploadFlags = tufWrite | tufRaw;
        pRead->bCube = (h.m_nFlags & thfCube) ? 1 : 0;
        uOffset = uint64_t(std::max(h.m_nDataOffset, 0));
    }
    else if (e.uFlags & tefCube)
    {
        bHeader = m_Headers.Find(e.fileName, h);
        pRead->bCube = 1;
        uOffset = uint64_t(std::max(h.m_nDataOffset, 0));
    }
    else if (e.uKind == tfkTga || e.uKind == tfkJpg || e.uKind == tfkHdr)
        bHeader = m_Headers.GetHeader(e.fileName, h);
    else
    {
        bHeader = m_Headers.GetHeader(e.fileName, h);
        uint64_t uEnd = 0;
        if (bHeader)
            GetMipRange(h, hTarget != -1 && nSizeLimit != 0, nSizeLimit, uOffset, uEnd);
        uSize = uEnd - uOffset;
        if (uSize == 0)
            uSize = 1; // a read of nothing must not become "to the end"
    }
    if (!bHeader)
    {
        delete pRead;
        if (e.uMode == tlmAsync)
            e.uReadState = trsFailed; // nothing will ever finish it
        return -1;
    }
    const int64_t nId = QueueAndAdd(pRead, e.fileName.c_str(), uOffset, uSize);
    // PollReads finds reads through nReadId. For the other kinds the id leaves here only as the
    // return value, so the caller has to keep it to poll or finish the read.
    if (pRead->bCube && e.uKind != tfkQxt)
        e.nReadId = nId;
    return nId;
}

// The read owns its task, which must have ended. Reads served from memory have a null task, and
// deleting that does nothing.
void CTextureLowLevel::FreeRead(TextureRead* pRead)
{
    delete pRead->pTask;
    delete pRead;
}

// Ends a read that is off the list and whose task is over, and frees it whatever the outcome, so
// pRead must not be used afterwards. Callers hold m_Lock, which is not recursive: nothing reached
// from Upload may touch the list of reads.
int32_t CTextureLowLevel::CompleteRead(TextureRead* pRead)
{
    int32_t nState = trsDone;
    if ((pRead->pTask && pRead->pTask->GetState() != Tamb::FSReadTask::StateDone) || !Upload(*pRead))
    {
        nState = trsFailed;
        // The entry's own texture holds nothing of the file: without it its users bind the error
        // texture rather than draw an empty one. A DTM slot is its manager's to reset.
        if (pRead->nIndex >= 0 && pRead->nIndex < GetCount())
        {
            TextureEntry& e = *Entry(pRead->nIndex);
            if (!(e.uFlags & tefBorrowed) && e.hDevice != -1 && (pRead->hTarget == -1 || pRead->hTarget == e.hDevice))
            {
                if (g_pRenderDevice)
                    g_pRenderDevice->DestroyResource(e.hDevice);
                e.hDevice = -1;
            }
        }
    }
    FreeRead(pRead);
    return nState;
}

// Asks without waiting for the disk, but the call that finds the data ready also does the upload.
// The final state is reported once; after that the id is gone and the answer is trsNone.
int32_t CTextureLowLevel::GetReadStatus(int64_t nReadId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = m_Reads.find(nReadId);
    if (it == m_Reads.end())
        return trsNone;
    TextureRead* pRead = it->second;
    // The state alone is not enough: the task must also be idle, because CompleteRead deletes it.
    // A state beyond StateDone is an error and passes through here to become trsFailed.
    if (pRead->pTask && (!pRead->pTask->IsIdle() || pRead->pTask->GetState() < Tamb::FSReadTask::StateDone))
        return trsPending;
    m_Reads.erase(it);
    return CompleteRead(pRead);
}

// Blocks until the read is over and uploaded. It is taken off the list first, so a second call
// with the same id returns at once instead of freeing it twice. The wait is outside m_Lock to let
// other threads start and poll reads. The outcome is not written to the entry's uReadState.
void CTextureLowLevel::FinishRead(int64_t nReadId)
{
    TextureRead* pRead = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Reads.find(nReadId);
        if (it == m_Reads.end())
            return;
        pRead = it->second;
        m_Reads.erase(it);
    }
    if (pRead->pTask)
        Tamb::WaitForTask(pRead->pTask);
    std::lock_guard<std::mutex> lock(m_Lock);
    CompleteRead(pRead);
}

// Cancelling means finishing: the call waits and the data is still uploaded, after which no read
// is left writing to the target.
void CTextureLowLevel::CancelRead(int64_t nReadId)
{
    FinishRead(nReadId);
}

// Loads a texture before returning, through the same StartRead and CompleteRead as the background
// path, and answers whether the upload worked. The read lock is held all through, so other
// threads' StartRead and PollReads wait for the disk as well.
bool CTextureLowLevel::LoadNow(TextureId id)
{
    std::lock_guard<std::recursive_mutex> readLock(GetReadLock());
    if (id < 0 || id >= GetCount())
        return false;
    TextureEntry& e = GetTextureInfo(id);
    if (e.hDevice == -1)
        CreateDeviceTexture(id);
    const int64_t nRead = StartRead(id, e.hDevice, 0);
    if (nRead == -1)
        return false;
    TextureRead* pRead = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto it = m_Reads.find(nRead);
        if (it != m_Reads.end())
        {
            pRead = it->second;
            m_Reads.erase(it);
        }
    }
    if (!pRead)
        return false;
    // Waits on the task itself rather than polling it.
    if (pRead->pTask)
        Tamb::WaitForTask(pRead->pTask);
    int32_t nState;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        nState = CompleteRead(pRead);
    }
    e.uReadState = uint8_t(nState);
    // StartRead may have stored this id for a cube. Left there, it would make PollReads look up a
    // read that is gone and overwrite the state with trsNone.
    if (e.nReadId == nRead)
        e.nReadId = -1;
    return nState == trsDone;
}

// Stops at the first read still pending, so finished ones further on wait for a later call. True
// means that no async entry has a stored read left.
bool CTextureLowLevel::PollReads()
{
    std::lock_guard<std::recursive_mutex> readLock(GetReadLock());
    const int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i)
    {
        TextureEntry& e = *Entry(i);
        if (e.uMode != tlmAsync || e.nReadId == -1)
            continue;
        const int32_t nState = GetReadStatus(e.nReadId);
        e.uReadState = uint8_t(nState);
        if (nState == trsPending)
            return false;
        e.nReadId = -1;
    }
    return true;
}

// Drops the entry's read id but does not finish or free a read still on the list. A borrowed
// handle stays in place: the entry is already resolved, so GetTextureInfo would not fetch it
// again.
void CTextureLowLevel::ReleaseDeviceTexture(TextureId id)
{
    if (id < 0 || id >= GetCount())
        return;
    TextureEntry& e = *Entry(id);
    e.nReadId = -1;
    e.uReadState = trsNone;
    if (e.uFlags & tefBorrowed)
        return;
    if (e.hDevice != -1 && g_pRenderDevice)
        g_pRenderDevice->DestroyResource(e.hDevice);
    e.hDevice = -1;
}

// Only looks: unlike GetTextureInfo and CreateDeviceTexture it neither resolves the entry nor
// creates anything, so -1 can simply mean not loaded yet.
int32_t CTextureLowLevel::GetHandle(TextureId id)
{
    return id < 0 || id >= GetCount() ? -1 : Entry(id)->hDevice;
}

void CTextureLowLevel::Dump()
{
    if (!Debug::g_bVerbose)
        return;
    const int32_t n = GetCount();
    // The same table is walked twice so that names ending in "ptc" are listed after all the
    // others.
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        KESH_LOG(g_LogRender, nPass == 0 ? "-----------Non-.ptc textures is LLTM:\n" : "-----------.ptc textures is LLTM:\n");
        for (int32_t i = 0; i < n; ++i)
        {
            const TextureEntry& e = *Entry(i);
            const size_t nLen = std::strlen(e.fileName.c_str());
            const bool bPtc = nLen >= 3 && std::strcmp(e.fileName.c_str() + nLen - 3, "ptc") == 0;
            if (e.hDevice != -1 && bPtc == (nPass == 1))
                KESH_LOG(g_LogRender, "%dK - %s\n", int(e.GetByteSize() / 1024), e.fileName.c_str());
        }
    }
}

namespace {

// A file whose data cannot make the image its header describes: nothing is uploaded.
bool RefuseImageData(const TextureEntry& e, const TResourceDesc& desc)
{
    KESH_LOG(g_LogRender, "ERROR: Texture '%s' not uploaded: %s (its data cannot make %dx%d pixels)\n",
             e.fileName.c_str(), Tamb::errInvalidFormat, desc.width, desc.height);
    return false;
}

} // namespace

// Copies a finished read into its device texture, choosing the path by upload flag, file kind and
// target format; what no earlier branch takes is copied level by level. False makes CompleteRead
// report a failure and destroy the entry's own texture.
bool CTextureLowLevel::Upload(TextureRead& read)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return false;
    int32_t hTarget = read.hTarget;
    if (hTarget == -1)
        hTarget = CreateDeviceTexture(read.nIndex);
    if (hTarget == -1)
        return false;
    const uint8_t* pPayload = read.pPayload;
    uint64_t uSize = uint64_t(std::max<int64_t>(read.nSize, 0));
    if (read.pTask)
    {
        pPayload = static_cast<const uint8_t*>(read.pTask->GetBuffer());
        uSize = read.pTask->GetSize();
    }
    if (!pPayload)
        return false;
    // Sizes come from the target rather than the entry, because a read with a size limit fills a
    // texture smaller than the file's first level.
    TResourceDesc desc;
    d->GetResourceDesc(hTarget, desc);
    if (desc.width <= 0 || desc.height <= 0)
        return false;

    if (read.nUploadFlags & tufRaw)
    {
        uint64_t uRowBytes, uRows;
        LevelRows(desc.width, desc.height, desc.format, uRowBytes, uRows);
        // Also guards the division below. With rows of 1024 bytes, a payload of 10000 gives 9
        // whole rows and the remainder is left out.
        if (!uRowBytes)
            return false;
        Mapping m(d, hTarget, 0, 0);
        if (!m.m_p)
            return false;
        // Whole rows of what the payload holds, bounded by level 0.
        CopyRows(m.m_p, m.m_nPitch, pPayload, int64_t(uRowBytes), uRowBytes, std::min(uRows, uSize / uRowBytes));
        return true;
    }
    if (read.uKind == tfkHdr)
    {
        TextureHeader h;
        const TextureEntry& e = GetTextureInfo(read.nIndex);
        if (desc.format != 45 || !m_Headers.GetHeader(e.fileName, h) || h.m_nDataOffset < 0 ||
            uint64_t(h.m_nDataOffset) > uSize)
            return false;
        // Decoding goes into a buffer first, three floats per pixel, so that a damaged file is
        // refused before the texture is mapped.
        std::vector<float> aPixels(size_t(desc.width) * size_t(desc.height) * 3);
        if (DecodeRadiance(pPayload + h.m_nDataOffset, uSize - uint64_t(h.m_nDataOffset), aPixels.data(), desc.width,
                           desc.height, h.m_nFlags & thfRightToLeft, h.m_nFlags & thfTopDown))
            return RefuseImageData(GetTextureInfo(read.nIndex), desc);
        Mapping m(d, hTarget, 0, 0);
        if (!m.m_p)
            return false;
        const uint64_t uRow = uint64_t(desc.width) * 12;
        CopyRows(m.m_p, m.m_nPitch, reinterpret_cast<const uint8_t*>(aPixels.data()), int64_t(uRow), uRow,
                 uint64_t(desc.height));
        return true;
    }
    // A tga whose target has neither of these two formats goes to the separate reader further
    // down, which keeps the file's own pixel format.
    const bool bGeneric = read.uKind == tfkJpg || (read.uKind == tfkTga && (desc.format == 14 || desc.format == 3));
    if (bGeneric)
    {
        // The header first: only an image of the target's size is decoded.
        ImageInfo info;
        GetImageInfo(info, pPayload, uSize, false);
        if (info.m_nWidth != desc.width || info.m_nHeight != desc.height || (desc.format != 3 && desc.format != 14))
            return false;
        GetImageInfo(info, pPayload, uSize, true);
        if (!info.GetLevel(0).m_pData)
            return RefuseImageData(GetTextureInfo(read.nIndex), desc);
        Mapping m(d, hTarget, 0, 0);
        if (!m.m_p)
            return false;
        const uint64_t uRow = uint64_t(desc.width) * 4;
        const ImageLevel& l = info.GetLevel(0);
        // Row by row, since both sides may have padding and the decoder's pitch is signed. Target
        // format 14 gets R G B A and format 3 gets B G R A.
        for (int32_t y = 0; y < desc.height; ++y)
            StoreDecodedRow(m.m_p + uint64_t(y) * (m.m_nPitch > 0 ? uint64_t(m.m_nPitch) : uRow),
                            l.m_pData + int64_t(y) * l.m_nPitch, desc.width, info.m_nFormat, desc.format == 14);
        return true;
    }
    if (read.uKind == tfkTga)
    {
        // 8- and 16-bit files: the TGA reader's pixels, rows top-down whatever the file's order.
        ImageInfo info;
        GetTgaInfo(info, pPayload, uSize, false);
        // Here pixels are copied unconverted, so the formats must match exactly and a pixel must
        // be a whole number of bytes for the row size to be right.
        if (info.m_nWidth != desc.width || info.m_nHeight != desc.height || info.m_nFormat != desc.format ||
            info.m_nBits % 8)
            return false;
        if (CheckImageData(pPayload, uSize))
            return RefuseImageData(GetTextureInfo(read.nIndex), desc);
        GetTgaInfo(info, pPayload, uSize, true);
        const ImageLevel& l = info.GetLevel(0);
        if (!l.m_pData)
            return false;
        Mapping m(d, hTarget, 0, 0);
        if (!m.m_p)
            return false;
        const uint64_t uRow = uint64_t(desc.width) * uint64_t(info.m_nBits / 8);
        CopyRows(m.m_p, m.m_nPitch, l.m_pData, l.m_nPitch, uRow, uint64_t(desc.height));
        return true;
    }

    // The faces of a cube follow one another, each with its full chain of levels, so uOffset runs
    // on from face to face. At 16 x 16 with 5 levels of 16-byte blocks a face takes 256 + 64 + 16
    // + 16 + 16 = 368 bytes, and the second one starts at 368.
    const int32_t nFaces = read.bCube ? 6 : 1;
    uint64_t uOffset = 0;
    for (int32_t f = 0; f < nFaces; ++f)
    {
        int32_t w = desc.width, h = desc.height;
        for (int32_t j = 0; j < desc.mips; ++j)
        {
            const uint64_t uLevel = GetImageLevelSize(w, h, desc.format);
            // A payload that ends early keeps the levels already copied; a level that is not
            // wholly there is not begun.
            if (uLevel == 0 || uOffset + uLevel > uSize)
                break;
            uint64_t uRowBytes, uRows;
            LevelRows(w, h, desc.format, uRowBytes, uRows);
            {
                // The inner scope unmaps this level before the next is mapped. A level whose rows
                // do not add up to its size is not copied, yet the offset still moves past it, so
                // the following levels stay aligned.
                Mapping m(d, hTarget, j, f);
                if (m.m_p && uRowBytes * uRows == uLevel)
                    CopyRows(m.m_p, m.m_nPitch, pPayload + uOffset, int64_t(uRowBytes), uRowBytes, uRows);
            }
            uOffset += uLevel;
            // Sides stop at 1 while the other goes on halving: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
            w = std::max(w / 2, 1);
            h = std::max(h / 2, 1);
        }
    }
    // Bytes that hold not even the first level make no texture.
    return uOffset > 0;
}

} // namespace Vell
