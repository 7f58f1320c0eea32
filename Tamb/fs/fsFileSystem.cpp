/*
 * Provides the process-wide entry points to the file system, together with the lock, root and
 * codec table they share. A call takes the lock and forwards to the root; Open then releases it
 * and, for plain reads, looks at the first bytes to decide whether a codec must decode the
 * contents. The lock is recursive, so these functions can call each other and file systems can
 * call back in. A root has to be set before the forwarding functions are used. The default
 * interface methods and the per-thread record of forwarding file systems also live here.
 */
#include "Tamb/fs/fsFileSystem.h"

#include "Tamb/base/crCrash.h"

#include <cstring>
#include <utility>

namespace Tamb {

ErrorText IFileSystem::GetFullPath(const char*, std::string&)
{
    return ReturnError(errFileSystemError, "Not Implemented");
}

ErrorText IFileSystem::GetCreationTimestamp(const char*, uint32_t& uTime)
{
    uTime = 0;
    return ReturnError(errFileSystemError, "Not Implemented");
}

ErrorText IFileSystem::GetModificationTimestamp(const char*, uint32_t& uTime)
{
    uTime = 0;
    return ReturnError(errFileSystemError, "Not Implemented");
}

ErrorText IFileSystem::SetModificationTimestamp(const char*, uint32_t)
{
    return ReturnError(errFileSystemError, "Not Implemented");
}

// When the file is missing the result is null, meaning no error, so callers must look at bExists
// before using out.
ErrorText IFileSystem::OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists)
{
    out.Reset(nullptr);
    bExists = Exists(szPath);
    return bExists ? Open(out, szPath, uFlags) : nullptr;
}

namespace {

// The forwarding chain of this thread; deeper chains than this are not tracked.
constexpr int nMaxForwarding = 64;
// Works as a stack, separate for each thread, so one thread's forwarding does not hide mounts from
// another.
thread_local const IFileSystem* t_aForwarding[nMaxForwarding];
thread_local int t_nForwarding = 0;

} // namespace

ForwardScope::ForwardScope(const IFileSystem* pFS)
{
    if (t_nForwarding < nMaxForwarding)
        t_aForwarding[t_nForwarding] = pFS;
    // Counts past the array's end too, so that the destructors balance; at depth 66 IsForwarding
    // still checks only the first 64 entries.
    ++t_nForwarding;
}

ForwardScope::~ForwardScope()
{
    --t_nForwarding;
}

bool IsForwarding(const IFileSystem* pFS)
{
    const int n = t_nForwarding < nMaxForwarding ? t_nForwarding : nMaxForwarding;
    for (int i = 0; i < n; ++i)
        if (t_aForwarding[i] == pFS)
            return true;
    return false;
}

} // namespace Tamb

namespace FS {

// --- the lock ---

void CLock::Lock()
{
    // A relaxed load is enough: only this thread ever stores its own id, so a match proves
    // ownership, and any other value leads to the mutex, which does the ordering. m_uDepth needs
    // no atomic because only the holder touches it.
    const std::thread::id me = std::this_thread::get_id();
    if (m_Owner.load(std::memory_order_relaxed) == me)
    {
        ++m_uDepth;
        return;
    }
    m_Mutex.lock();
    m_Owner.store(me, std::memory_order_relaxed);
    m_uDepth = 1;
}

// Only the holder may call this, once per Lock: after two calls of Lock, the first Unlock leaves
// depth 1 and the second frees the mutex.
void CLock::Unlock()
{
    if (--m_uDepth == 0)
    {
        // The owner is cleared before the mutex is released; afterwards the store could wipe out
        // the id of the next holder.
        m_Owner.store(std::thread::id(), std::memory_order_relaxed);
        m_Mutex.unlock();
    }
}

bool CLock::IsHeldByMe() const
{
    return m_Owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

unsigned CLock::ReleaseAll()
{
    if (!IsHeldByMe())
        return 0;
    const unsigned uDepth = m_uDepth;
    m_uDepth = 0;
    m_Owner.store(std::thread::id(), std::memory_order_relaxed);
    m_Mutex.unlock();
    return uDepth;
}

// Undoes ReleaseAll with the depth it returned, and 0 does nothing. It locks the mutex directly,
// so the calling thread must not hold the lock at this point.
void CLock::Restore(unsigned uDepth)
{
    if (uDepth == 0)
        return;
    m_Mutex.lock();
    m_Owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_uDepth = uDepth;
}

// Exists from static initialisation, before any file-system use.
CLock* g_pLock = new CLock;
// Null until SetRoot. Apart from Exists and ToFullPath, which cope with a null root, the functions
// below go straight through it.
FileSystemPtr g_pRoot;

// Keeps its own copy of the pointer, so the destructor unlocks what was locked here even if
// g_pLock has changed. With no lock object the scope does nothing.
ScopedLock::ScopedLock() : m_pLock(g_pLock)
{
    if (m_pLock)
        m_pLock->Lock();
}

ScopedLock::~ScopedLock()
{
    if (m_pLock)
        m_pLock->Unlock();
}

// --- codecs ---

namespace {

constexpr int kMaxCodecs = 5;

struct Codec
{
    uint32_t uMagic;
    CodecOpener pOpener;
};

// Only the first s_nCodecs entries count, and their magics are unique. Open reads this table
// outside the file-system lock, so it must not be changed while other threads open files.
Codec s_Codecs[kMaxCodecs];
int s_nCodecs = 0;

// Needs at least four readable bytes. Building the value byte by byte works for any alignment and
// byte order: 5A 4C 49 42, "ZLIB", gives 0x42494C5A.
bool MatchesCodec(const void* pData)
{
    uint32_t uMagic;
    const auto* p = static_cast<const uint8_t*>(pData);
    uMagic = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return FindCodec(uMagic) >= 0;
}

} // namespace

// Looks for the magic before testing for room, so an opener can be replaced even when the table is
// full.
void RegisterCodec(uint32_t uMagic, CodecOpener pOpener)
{
    const int i = FindCodec(uMagic);
    if (i >= 0)
        s_Codecs[i].pOpener = pOpener;
    else if (s_nCodecs < kMaxCodecs)
        s_Codecs[s_nCodecs++] = {uMagic, pOpener};
}

int FindCodec(uint32_t uMagic)
{
    for (int i = 0; i < s_nCodecs; ++i)
        if (s_Codecs[i].uMagic == uMagic)
            return i;
    return -1;
}

void ClearCodecs()
{
    // The old entries stay in the array but are out of reach. With a count of 0, Open and
    // GetFileSize skip codec handling altogether.
    s_nCodecs = 0;
}

namespace {

// The registered codec whose magic the block starts with (-1 for none or a block too short),
// from the bytes its open read, else one read that needs no size first.
ErrorText CodecOfBlock(Tamb::IBlock& block, int& iCodec)
{
    iCodec = -1;
    uint8_t magic[4];
    const void* pHead = nullptr;
    uint64_t uHead = 0, uSize = 0;
    // The head from the open is enough if it has four bytes, or if the whole block is shorter than
    // that. A 2-byte head of a 100-byte block settles nothing and leads to the read below.
    if (block.GetOpenHead(pHead, uHead, uSize) && (uHead >= 4 || uSize < 4))
    {
        if (uHead < 4)
            return nullptr;
        std::memcpy(magic, pHead, 4);
    }
    else
    {
        uint64_t uGot = 0;
        if (ErrorText e = block.ReadUpTo(0, magic, 4, uGot))
            return e;
        if (uGot < 4)
            return nullptr;
    }
    const uint32_t uMagic = uint32_t(magic[0]) | uint32_t(magic[1]) << 8 | uint32_t(magic[2]) << 16 | uint32_t(magic[3]) << 24;
    iCodec = FindCodec(uMagic);
    return nullptr;
}

} // namespace

ErrorText WrapCodecBlock(BlockPtr block, BlockPtr& out)
{
    // A null block leaves i at -1 and is passed on as null without an error.
    int i = -1;
    const ErrorText e = s_nCodecs != 0 && block ? CodecOfBlock(*block, i) : nullptr;
    if (i < 0)
    {
        // Not coded (or its head unreadable): handed on as it is.
        out = std::move(block);
        return e;
    }
    // The opener gets the source both in out and as its own argument, and replaces out with the
    // decoded block on success.
    out = block;
    return s_Codecs[i].pOpener(out, block);
}

// --- root functions ---

ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    // The lock covers only the root's open; reading the magic and opening the codec happen after
    // it is released.
    BlockPtr opened;
    {
        ScopedLock lock;
        if (ErrorText e = g_pRoot->Open(opened, szPath, uFlags))
        {
            out.Reset(nullptr);
            return e;
        }
    }
    // OpenFlagsRead, 0x11, goes on to the codecs. OpenFlagsReadRaw, 0x51, contains OpenRaw (0x40)
    // and OpenFlagsWriteWhole, 0x0E, contains OpenWrite (0x02), so both get the stored block.
    if (s_nCodecs == 0 || (uFlags & (OpenRaw | OpenWrite)))
    {
        out = std::move(opened);
        return nullptr;
    }
    // A file that carries a codec's magic but does not open as one is damaged: handing out its
    // stored bytes as if they were the contents would be silent corruption.
    if (ErrorText e = WrapCodecBlock(std::move(opened), out))
    {
        out.Reset(nullptr);
        return e;
    }
    return nullptr;
}

bool Exists(const char* szPath)
{
    // The empty path counts as missing here, although it names the root folder inside a file
    // system.
    if (!szPath || !*szPath)
        return false;
    ScopedLock lock;
    return g_pRoot && g_pRoot->Exists(szPath);
}

// Without codecs the stored size is the answer and no file is opened. Otherwise the file is opened
// even for bRaw, and the flags decide which size the block reports.
uint64_t GetFileSize(const char* szPath, bool bRaw)
{
    if (s_nCodecs == 0)
    {
        ScopedLock lock;
        return g_pRoot->GetSize(szPath);
    }
    BlockPtr block;
    if (Open(block, szPath, bRaw ? OpenFlagsReadRaw : OpenFlagsRead))
        return 0;
    return block->GetSize();
}

ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize)
{
    ScopedLock lock;
    if (ErrorText e = g_pRoot->GetMemoryData(szPath, pData, uSize))
        return e;
    // MatchesCodec reads four bytes, hence the size test. With this error pData and uSize still
    // describe the stored, compressed bytes.
    if (pData && uSize > 3 && MatchesCodec(pData))
        return Tamb::errFileCompressedInMem;
    return nullptr;
}

// Opens the file through the root and not through FS::Open, so no codec gets in between, then
// compares addresses. A block with its own copy of the contents has another address and is
// refused, since holding it would not keep pData valid. Null data without an error succeeds with a
// null holder.
ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize, BlockPtr& holder)
{
    holder = nullptr;
    ScopedLock lock;
    if (ErrorText e = GetMemoryData(szPath, pData, uSize))
        return e;
    // Only a file that owns the very bytes may stand for them.
    if (pData && (g_pRoot->Open(holder, szPath, OpenRead | OpenShareRead) || !holder || holder->GetData() != pData))
    {
        holder = nullptr;
        pData = nullptr;
        uSize = 0;
        return Tamb::errFailed;
    }
    return nullptr;
}

// This and the plain forwarding functions below consult no codec; sizes and times are whatever the
// root reports.
ErrorText EnumerateRaw(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                       std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified)
{
    ScopedLock lock;
    return g_pRoot->Enumerate(names, szFolder, pAttrs, pSizes, pCreated, pModified);
}

ErrorText Delete(const char* szPath)
{
    ScopedLock lock;
    return g_pRoot->Delete(szPath);
}

ErrorText Rename(const char* szFrom, const char* szTo)
{
    ScopedLock lock;
    return g_pRoot->Rename(szFrom, szTo);
}

ErrorText GetAttributes(uint32_t& uAttr, const char* szPath)
{
    ScopedLock lock;
    return g_pRoot->GetAttributes(uAttr, szPath);
}

ErrorText CreateDirectory(const char* szPath)
{
    ScopedLock lock;
    return g_pRoot->CreateDirectory(szPath);
}

ErrorText GetFullPath(const char* szPath, std::string& sOut)
{
    ScopedLock lock;
    return g_pRoot->GetFullPath(szPath, sOut);
}

ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime)
{
    ScopedLock lock;
    return g_pRoot->GetCreationTimestamp(szPath, uTime);
}

ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime)
{
    ScopedLock lock;
    return g_pRoot->GetModificationTimestamp(szPath, uTime);
}

ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime)
{
    ScopedLock lock;
    return g_pRoot->SetModificationTimestamp(szPath, uTime);
}

ErrorText Flush()
{
    ScopedLock lock;
    return g_pRoot->Flush();
}

FileSystemPtr& GetRoot(FileSystemPtr& out)
{
    ScopedLock lock;
    // Taken under the lock, the reference keeps this root alive for the caller even if SetRoot
    // installs another.
    out = g_pRoot;
    return out;
}

void SetRoot(FileSystemPtr fs)
{
    // A crash releases the root before the process ends.
    Debug::SetCrashRootRelease([] { SetRoot({}); });
    ScopedLock lock;
    g_pRoot = fs;
}

// Falls back to the path as given whenever no full path can be had, including when the root's file
// system does not implement GetFullPath, so a message has something to show.
std::string ToFullPath(const char* szPath)
{
    if (!szPath)
        return {};
    if (szPath[0] == ':' || !FS::Exists(szPath))
        return szPath;
    std::string sOut;
    {
        ScopedLock lock;
        Tamb::FileSystemPtr root;
        GetRoot(root);
        if (!root || root->GetFullPath(szPath, sOut))
            return szPath;
    }
    return sOut;
}

void Shutdown()
{
    // The global is cleared before the lock is deleted, and the root goes last: a ScopedLock
    // created while the file systems are torn down finds null and skips locking. No thread may be
    // inside a ScopedLock when this is called.
    CLock* pLock = g_pLock;
    g_pLock = nullptr;
    delete pLock;
    g_pRoot.Reset(nullptr);
}

} // namespace FS
