/*
 * Builds whole-file and whole-tree operations out of the root file system's calls for opening,
 * listing and deleting, and reads file contents through blocks. Loading, copying and opening pass
 * the error text up, while hashing and BlockReader::Read turn a failure into an empty text or 0.
 * FSReadTask does its work in Run and publishes the outcome through an atomic state, which is what
 * another thread has to check before using the buffer. BlockReader keeps a block and a position
 * between calls without locking, so one reader must not be shared by threads at the same time.
 */
#include "Tamb/fs/fsUtil.h"

#include <algorithm>
#include <cstring>

#include <memory>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memDbgAlloc.h"
#include "Tamb/base/tbHash.h"
#include "Tamb/base/tbText.h"
#include "Tamb/fs/fsCompressedBlock.h"

namespace FS {

using namespace Tamb;

// Looks for letters anywhere in the text and ORs their bits together: "r" gives 0x31, "w" 0x30 |
// 0x0E = 0x3E, "a" 0x36, and "rw" 0x3F, the same as "w+". The plus must directly follow its
// letter, so "rb+" counts as "r". Null or empty text gives 0x30.
uint32_t ParseOpenMode(const char* szMode)
{
    const char* m = szMode ? szMode : "";
    uint32_t u = 0;
    if (strstr(m, "r+"))
        u = 0x33;
    else
        u = 0x30 | (strchr(m, 'r') ? 0x01 : 0);
    if (strstr(m, "w+"))
        u |= 0x0F;
    else if (strchr(m, 'w'))
        u |= 0x0E;
    if (strstr(m, "a+"))
        u |= 0x07;
    else if (strchr(m, 'a'))
        u |= 0x06;
    if (strchr(m, '~'))
        u |= OpenRaw;
    return u;
}

ErrorText LoadFile(const char* szPath, const void*& pData, uint64_t& uSize, uint8_t*& pOwned)
{
    pData = nullptr;
    uSize = 0;
    pOwned = nullptr;
    const void* pMem = nullptr;
    uint64_t uMemSize = 0;
    // Success with a null pointer is not enough; such a file is read through a block like one that
    // is not in memory.
    if (!GetMemoryData(szPath, pMem, uMemSize) && pMem)
    {
        pData = pMem;
        uSize = uMemSize;
        return nullptr;
    }
    BlockPtr raw;
    if (ErrorText e = Open(raw, szPath, OpenFlagsReadRaw))
        return e;
    BlockPtr block;
    // An error or an empty result from the wrapper means that the raw block is used, and the bytes
    // come back as stored.
    if (WrapCodecBlock(raw, block) || !block)
        block = raw;
    const uint64_t uBlockSize = block->GetSize();
    // Leaves room for the extra byte below: a size of SIZE_MAX would wrap to an allocation of 0
    // bytes.
    if (uBlockSize > SIZE_MAX - 1)
        return ReturnError(errAllocationError, "file too large %s", szPath);
    // The spare byte is neither set nor counted in uSize; a caller who wants a terminator writes
    // it through pOwned.
    uint8_t* pBuf = new uint8_t[size_t(uBlockSize) + 1];
    if (ErrorText e = block->Read(0, pBuf, uBlockSize))
    {
        delete[] pBuf;
        return e;
    }
    // Set only after the read succeeded, so on an error the outputs keep their null and 0 and
    // there is nothing to free.
    pData = pBuf;
    uSize = uBlockSize;
    pOwned = pBuf;
    return nullptr;
}

ErrorText CopyFile(const char* szFrom, const char* szTo, bool bRaw, int32_t nCompression, int32_t nZstdLevel)
{
    BlockPtr src;
    // The source is opened first, so a missing one fails before the destination is touched.
    if (ErrorText e = Open(src, szFrom, bRaw ? 0x71 : 0x31))
        return e;
    BlockPtr dst;
    // Values outside 1 to 4 are not an error; they make a plain copy, as CopyPlain does.
    if (nCompression >= CopyZlib && nCompression <= CopyZstd)
    {
        BlockPtr file;
        if (ErrorText e = Open(file, szTo, OpenFlagsWriteWholeReadBack))
            return e;
        ErrorText e = nullptr;
        switch (nCompression)
        {
        case CopyZlib: e = CreateZlibBlock(dst, file); break;
        case CopyLZ4HC: e = CreateLZ4HCBlock(dst, file); break;
        case CopyLZ4: e = CreateLZ4Block(dst, file); break;
        // The range check above leaves only CopyZstd for this case, the one that uses nZstdLevel.
        default: e = CreateZstdBlock(dst, file, nZstdLevel); break;
        }
        if (e)
            return e;
    }
    else if (ErrorText e = Open(dst, szTo, OpenFlagsWriteWhole))
        return e;
    return CopyBlock(src, dst);
}

namespace {

// Appends a folder's matches, descending into a sub-folder before testing its own name. With the
// mask "*.txt", a folder "d" holding "d/x.txt" adds "d/x.txt" but not "d".
void EnumerateInto(std::vector<std::string>& names, const std::string& sFolder, const char* szMask,
                   bool bRecursive, std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                   std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified)
{
    std::vector<std::string> tmpNames;
    std::vector<uint32_t> tmpAttrs;
    std::vector<uint64_t> tmpSizes;
    std::vector<uint32_t> tmpCreated, tmpModified;
    {
        // Attributes are fetched even if the caller wants none, because the recursion needs the
        // directory bit. The lock ends with this block, before the descent, so the tree may change
        // between one folder and the next.
        ScopedLock lock;
        EnumerateRaw(tmpNames, sFolder.c_str(), &tmpAttrs, pSizes ? &tmpSizes : nullptr,
                     pCreated ? &tmpCreated : nullptr, pModified ? &tmpModified : nullptr);
    }
    for (size_t i = 0; i < tmpNames.size(); ++i)
    {
        const std::string& sName = tmpNames[i];
        if (bRecursive && (tmpAttrs[i] & faDirectory))
            EnumerateInto(names, sName, szMask, true, pAttrs, pSizes, pCreated, pModified);
        const size_t nSlash = sName.find_last_of('/');
        // The mask sees only what follows the last slash: "x.txt" for "d/x.txt".
        const char* szBase = sName.c_str() + (nSlash == std::string::npos ? 0 : nSlash + 1);
        if (!WildcardMatch(szMask ? szMask : "*", szBase))
            continue;
        names.push_back(sName);
        if (pAttrs)
            pAttrs->push_back(tmpAttrs[i]);
        // Pushes 0 when the listing gave fewer values than names, so the caller's vectors stay
        // parallel.
        if (pSizes)
            pSizes->push_back(i < tmpSizes.size() ? tmpSizes[i] : 0);
        if (pCreated)
            pCreated->push_back(i < tmpCreated.size() ? tmpCreated[i] : 0);
        if (pModified)
            pModified->push_back(i < tmpModified.size() ? tmpModified[i] : 0);
    }
}

} // namespace

// Appends without clearing. The optional vectors line up with names only if they had the same
// length before the call.
ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder, const char* szMask, bool bRecursive,
                    std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                    std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified)
{
    EnumerateInto(names, szFolder ? szFolder : "", szMask, bRecursive, pAttrs, pSizes, pCreated, pModified);
    return nullptr;
}

// Collects all names before deleting, so the listing is not disturbed. It relies on Enumerate
// putting contents before their folder: each folder's listed contents are deleted before the
// folder itself.
ErrorText DeleteFolderTree(const char* szFolder)
{
    std::vector<std::string> names;
    Enumerate(names, szFolder, "*", true, nullptr, nullptr, nullptr, nullptr);
    for (const std::string& s : names)
        Delete(s.c_str());
    return Delete(szFolder);
}

// An empty file skips the loop and yields the digest of no data, which differs from the empty text
// of a failure.
std::string FileMD5(const char* szPath, bool bRaw)
{
    if (!szPath || !*szPath)
        return std::string();
    BlockPtr block;
    if (Open(block, szPath, bRaw ? OpenFlagsReadRaw : OpenFlagsRead))
        return std::string();
    std::unique_ptr<IHash> hash(CreateMD5Hash());
    constexpr uint64_t kPiece = 0x80000;
    std::vector<uint8_t> buf;
    const uint64_t uSize = block->GetSize();
    buf.resize(size_t(std::min(uSize, kPiece)));
    // Reads at most 0x80000 bytes at a time, so memory use stays bounded and n fits in 32 bits. A
    // file of 0x90000 bytes takes two rounds, 0x80000 and then 0x10000.
    for (uint64_t uOff = 0; uOff < uSize; uOff += kPiece)
    {
        const uint64_t n = std::min(kPiece, uSize - uOff);
        if (block->Read(uOff, buf.data(), n))
            return std::string();
        hash->Update(buf.data(), uint32_t(n));
    }
    hash->Final();
    return hash->GetDigestString();
}

// "a\b.c\d.tar.gz" gives "a\b.c/", "d.tar" and ".gz": the last separator becomes '/', and dots in
// the folder do not count. ".cfg" has an empty name and the extension ".cfg". The outputs are
// cleared first, so szPath must not point into one of them.
void SplitPath(const char* szPath, std::string& sFolder, std::string& sName, std::string& sExt)
{
    sFolder.clear();
    sName.clear();
    sExt.clear();
    if (!szPath || !*szPath)
        return;
    const std::string sPath = szPath;
    const size_t nSep = sPath.find_last_of("/\\");
    std::string sFile = sPath;
    if (nSep != std::string::npos)
    {
        sFolder = sPath.substr(0, nSep) + '/';
        sFile = sPath.substr(nSep + 1);
    }
    const size_t nDot = sFile.rfind('.');
    if (nDot == std::string::npos)
        sName = sFile;
    else
    {
        sName = sFile.substr(0, nDot);
        sExt = sFile.substr(nDot);
    }
}

// An empty text becomes "/"; testing for it first also keeps back() from being called on an empty
// string.
void EnsureTrailingSlash(std::string& sText)
{
    if (sText.empty() || (sText.back() != '/' && sText.back() != '\\'))
        sText += '/';
}

} // namespace FS

// "a/b/" gives "a/b" and an empty name. "/x" and "x" both give an empty folder and "x", so a
// leading slash is lost. As in FS::SplitPath, szPath must not point into the outputs.
void SplitDirName(const char* szPath, std::string& sFolder, std::string& sName)
{
    sFolder.clear();
    sName.clear();
    if (!szPath || !*szPath)
        return;
    const std::string sPath = szPath;
    const size_t nSlash = sPath.rfind('/');
    if (nSlash == std::string::npos)
        sName = sPath;
    else
    {
        sFolder = sPath.substr(0, nSlash);
        sName = sPath.substr(nSlash + 1);
    }
}

namespace Tamb {

// Copies the path but only borrows a given buffer, which must stay valid through Run and hold the
// requested size, or the rest of the file when uSize is 0.
FSReadTask::FSReadTask(const char* szPath, uint64_t uOffset, uint64_t uSize, void* pBuffer)
    : m_sPath(szPath ? szPath : ""), m_uOffset(uOffset), m_uSize(uSize), m_pBuffer(pBuffer)
{
}

// A buffer the task allocated dies with it, so the pointer from GetBuffer must not outlive the
// task.
FSReadTask::~FSReadTask()
{
    if (m_bOwnsBuffer)
        delete[] static_cast<uint8_t*>(m_pBuffer);
}

void FSReadTask::OnQueued() { m_nState.store(StateQueued, std::memory_order_release); }

bool FSReadTask::OnFinished() { return true; }

void FSReadTask::Run()
{
    m_nState.store(StateRunning, std::memory_order_release);
    BlockPtr block;
    ErrorText e = FS::Open(block, m_sPath.c_str(), FS::OpenFlagsRead);
    if (!e)
    {
        const uint64_t uFileSize = block->GetSize();
        // Comes before the subtraction, which would otherwise wrap. For a file of 100 bytes and
        // size 0, offset 40 reads 60 bytes, offset 100 reads none, and 101 fails.
        if (m_uOffset > uFileSize)
            e = ReturnError(errBlockError, "offset beyond the end of %s", m_sPath.c_str());
        else if (m_uSize == 0)
            m_uSize = uFileSize - m_uOffset;
    }
    if (!e && !m_pBuffer)
    {
        // Allocated only now because the size may have just been worked out. If the read then
        // fails, the buffer remains until the destructor, so a non-null GetBuffer does not mean
        // success.
        m_pBuffer = new uint8_t[size_t(m_uSize) + 1];
        m_bOwnsBuffer = true;
    }
    if (!e)
        e = block->Read(m_uOffset, m_pBuffer, m_uSize);
    m_szError = e;
    if (e)
    {
        KESH_LOG(g_LogDebug, "[FSReadTask] Error reading file %s: %s", m_sPath.c_str(), e);
        m_nState.store(StateFailed, std::memory_order_release);
        return;
    }
    // Must stay the last step: the release store pairs with the acquire load in GetState, so a
    // thread that sees StateDone also sees the buffer, size and error written before it.
    m_nState.store(StateDone, std::memory_order_release);
}

void BlockReader::Attach(BlockPtr block)
{
    m_pBlock = std::move(block);
    m_uPos = 0;
}

void BlockReader::Close()
{
    m_pBlock = nullptr;
    m_uPos = 0;
}

// Closes first because OpenBlockReader leaves the position alone; a failed open therefore leaves
// the reader closed at 0.
ErrorText BlockReader::Open(const char* szPath)
{
    Close();
    return OpenBlockReader(szPath, nullptr, *this);
}

uint64_t BlockReader::Read(void* pBuffer, uint64_t uCount)
{
    if (!m_pBlock || !pBuffer || uCount == 0)
        return 0;
    const uint64_t uSize = m_pBlock->GetSize();
    // Also covers a position beyond the end, kept from an earlier block, where the subtraction
    // below would wrap. With 10 bytes and position 8, a request for 5 reads 2, and the next call
    // returns 0.
    if (m_uPos >= uSize)
        return 0;
    const uint64_t n = std::min(uCount, uSize - m_uPos);
    if (m_pBlock->Read(m_uPos, pBuffer, n))
        return 0;
    m_uPos += n;
    return n;
}

bool BlockReader::Seek(int64_t nOffset, int nOrigin)
{
    if (!m_pBlock)
        return false;
    const int64_t nSize = int64_t(m_pBlock->GetSize());
    int64_t nBase = 0;
    if (nOrigin == 1)
        nBase = int64_t(m_uPos);
    else if (nOrigin == 2)
        nBase = nSize;
    else if (nOrigin != 0)
        return false;
    // Rejects sums that do not fit in 64 bits before adding, since signed overflow is undefined:
    // from position 10, an offset of INT64_MAX is refused.
    if ((nOffset > 0 && nBase > INT64_MAX - nOffset) || (nOffset < 0 && nBase < INT64_MIN - nOffset))
        return false;
    const int64_t nPos = nBase + nOffset;
    // The end itself is allowed: with 100 bytes and origin 2, offset -10 goes to 90 and 0 to 100,
    // while 1 is refused.
    if (nPos < 0 || nPos > nSize)
        return false;
    m_uPos = uint64_t(nPos);
    return true;
}

// Replaces the reader's block only after a successful open, so on an error the reader keeps its
// old one.
ErrorText OpenBlockReader(const char* szPath, void*, BlockReader& reader)
{
    BlockPtr block;
    if (ErrorText e = FS::Open(block, szPath, FS::OpenFlagsRead))
        return e;
    if (!block)
        return errFileClosed;
    reader.m_pBlock = std::move(block);
    return nullptr;
}

const char* SaveAllocSizeStats(const char* szPath)
{
    CAllocStats* p = GetAllocStats();
    if (!p)
        return nullptr;
    // The report is made before the file is opened, so it does not reflect the work of saving it.
    const std::string s = p->Report();
    BlockPtr file;
    if (ErrorText e = FS::Open(file, szPath, FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate))
        return e;
    if (ErrorText e = file->SetSize(s.size()))
        return e;
    return file->Write(0, s.data(), s.size());
}

} // namespace Tamb
