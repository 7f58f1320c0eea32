/*
 * Routes path-based calls to one of several mounted file systems and keeps the table that decides
 * which. A path goes through Resolve, which picks the entry with the longest matching prefix, and
 * the same call is then made on that file system with the remaining path. A path that names a
 * mount point leaves nothing to forward, so the operations settle that case here, except that
 * Enumerate lists the mounted root. Changes to the table take the file-system lock, while the
 * lookups take none and rely on the caller holding it. Flush visits the mounts one after another
 * instead of choosing one.
 */
#include "Tamb/fs/fsDispatch.h"

#include <cstring>
#include <strings.h>

namespace Tamb {

namespace {

// Brings prefixes to the form Resolve compares: "data/" becomes "data", while null, "" and "/" all
// become the empty prefix. With the separator left on, "data/x" would not match, because Resolve
// expects the '/' right after the prefix.
std::string StripSeparator(const char* szPrefix)
{
    std::string s = szPrefix ? szPrefix : "";
    if (!s.empty() && (s.back() == '/' || s.back() == '\\'))
        s.pop_back();
    return s;
}

} // namespace

CDispatchFS::~CDispatchFS() = default;

// The returned pointer is borrowed from the table entry, and szRest points into szPath, so neither
// may outlive its source.
IFileSystem* CDispatchFS::Resolve(const char* szPath, const char*& szRest, bool& bMountPoint) const
{
    szRest = nullptr;
    bMountPoint = false;
    const char* p = szPath ? szPath : "";
    const size_t L = std::strlen(p);
    const Entry* pBest = nullptr;
    // Starts below zero so that an empty prefix, of length 0, can still win when nothing longer
    // matches.
    long long B = -1;
    for (const Entry& e : m_Mounts)
    {
        // Skipping lengths up to the best so far means that, of two equal prefixes, the one
        // mounted first wins.
        const size_t N = e.sPrefix.size();
        if (static_cast<long long>(N) <= B || IsForwarding(e.fs.Get()))
            continue;
        // A prefix ends at '/' only; a backslash does not end it.
        if (N == 0 || (N <= L && strncasecmp(p, e.sPrefix.c_str(), N) == 0 && (L == N || p[N] == '/')))
        {
            // The boundary test keeps "data" from matching "data2/x", where p[4] is '2', but lets
            // it match "data" and "data/x".
            pBest = &e;
            B = static_cast<long long>(N);
        }
    }
    if (!pBest)
        return nullptr;
    // The + 1 skips the separator: "data/gfx/a.tga" under "data" leaves "gfx/a.tga". "data/" is
    // not a mount point here but leaves "", the root of the mounted file system. With an empty
    // prefix the whole path is handed on, even an empty one.
    if (static_cast<size_t>(B) == L && B > 0)
        bMountPoint = true;
    else
        szRest = B == 0 ? p : p + B + 1;
    return pBest->fs.Get();
}

// Declares szRest, bMountPoint and pFS in the calling method and returns early from it in the two
// cases that forward nothing, so it fits once per scope. The noMatch and atMountPoint expressions
// are evaluated only in their own case, which lets them build an error or set an output.
#define DISPATCH_RESOLVE(path, noMatch, atMountPoint)                                                                   \
    const char* szRest;                                                                                                \
    bool bMountPoint;                                                                                                  \
    IFileSystem* pFS = Resolve(path, szRest, bMountPoint);                                                             \
    if (!pFS)                                                                                                          \
        return noMatch;                                                                                                \
    if (bMountPoint)                                                                                                   \
        return atMountPoint;

ErrorText CDispatchFS::Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    out.Reset(nullptr);
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errFileNotFound, "%s", szPath))
    return pFS->Open(out, szRest, uFlags);
}

ErrorText CDispatchFS::OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists)
{
    out.Reset(nullptr);
    bExists = false;
    // No match is not an error here, just bExists false. A mount point counts as existing, in line
    // with Exists, yet opening it as a file fails.
    DISPATCH_RESOLVE(szPath, nullptr, (bExists = true, ReturnError(errFileNotFound, "%s", szPath)))
    return pFS->OpenIfExists(out, szRest, uFlags, bExists);
}

bool CDispatchFS::Exists(const char* szPath)
{
    DISPATCH_RESOLVE(szPath, false, true)
    return pFS->Exists(szRest);
}

uint64_t CDispatchFS::GetSize(const char* szPath)
{
    DISPATCH_RESOLVE(szPath, 0, 0)
    return pFS->GetSize(szRest);
}

ErrorText CDispatchFS::Delete(const char* szPath)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errFileNotFound, "%s", szPath))
    return pFS->Delete(szRest);
}

// Both paths are resolved first, because a rename can only be forwarded when one file system
// serves both ends. The comparison is by object and not by prefix: with one file system mounted as
// "a" and "b", renaming "a/x" to "b/y" reaches it as "x" to "y".
ErrorText CDispatchFS::Rename(const char* szFrom, const char* szTo)
{
    const char *szRestFrom, *szRestTo;
    bool bMountFrom, bMountTo;
    IFileSystem* pFrom = Resolve(szFrom, szRestFrom, bMountFrom);
    IFileSystem* pTo = Resolve(szTo, szRestTo, bMountTo);
    if (!pFrom || !pTo)
        return ReturnError(errPathNotFound, "%s", pFrom ? szTo : szFrom);
    if (pFrom != pTo)
        return ReturnError(errRenameCrossFSs, "%s - %s", szFrom, szTo);
    if (bMountFrom || bMountTo)
        return ReturnError(errPathNotFound, "%s", bMountFrom ? szFrom : szTo);
    return pFrom->Rename(szRestFrom, szRestTo);
}

ErrorText CDispatchFS::GetAttributes(uint32_t& uAttr, const char* szPath)
{
    const char* szRest;
    bool bMountPoint;
    IFileSystem* pFS = Resolve(szPath, szRest, bMountPoint);
    if (!pFS)
        return ReturnError(errPathNotFound, "%s", szPath);
    if (bMountPoint)
    {
        // The mounted file system is not asked, so a mount point reports no read-only or hidden
        // bit.
        uAttr = FS::faDirectory;
        return nullptr;
    }
    return pFS->GetAttributes(uAttr, szRest);
}

// For example, setting faReadOnly at a mount point gives 3 and is denied, clearing faReadOnly
// gives 1 and succeeds, and clearing faDirectory gives 0 and is denied.
ErrorText CDispatchFS::SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear)
{
    // At a mount point only a request that leaves it a plain folder is accepted.
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath),
                     ((uSet | FS::faDirectory) & ~uClear) == FS::faDirectory ? nullptr
                                                                             : ReturnError(errAccessDenied, "%s", szPath))
    return pFS->SetAttributes(szRest, uSet, uClear);
}

ErrorText CDispatchFS::CreateDirectory(const char* szPath)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errAccessDenied, "%s", szPath))
    return pFS->CreateDirectory(szRest);
}

ErrorText CDispatchFS::GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errAccessDenied, "%s", szPath))
    return pFS->GetMemoryData(szRest, pData, uSize);
}

ErrorText CDispatchFS::GetFullPath(const char* szPath, std::string& sOut)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errAccessDenied, "%s", szPath))
    return pFS->GetFullPath(szRest, sOut);
}

ErrorText CDispatchFS::GetCreationTimestamp(const char* szPath, uint32_t& uTime)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errAccessDenied, "%s", szPath))
    return pFS->GetCreationTimestamp(szRest, uTime);
}

ErrorText CDispatchFS::GetModificationTimestamp(const char* szPath, uint32_t& uTime)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errAccessDenied, "%s", szPath))
    return pFS->GetModificationTimestamp(szRest, uTime);
}

ErrorText CDispatchFS::SetModificationTimestamp(const char* szPath, uint32_t uTime)
{
    DISPATCH_RESOLVE(szPath, ReturnError(errPathNotFound, "%s", szPath), ReturnError(errAccessDenied, "%s", szPath))
    return pFS->SetModificationTimestamp(szRest, uTime);
}

#undef DISPATCH_RESOLVE

// Stops at the first mount that fails and returns its error; the mounts after it are not flushed
// by this call.
ErrorText CDispatchFS::Flush()
{
    // A mount tree that leads back here (through a translating file system) flushes us once.
    if (m_bFlushing)
        return nullptr;
    m_bFlushing = true;
    ErrorText err = nullptr;
    for (size_t i = 0; i < m_Mounts.size() && !err; ++i)
    {
        // The local reference keeps the file system alive during its flush, and indexing, unlike
        // an iterator, stays valid if the table grows meanwhile.
        FileSystemPtr fs = m_Mounts[i].fs;
        err = fs->Flush();
    }
    m_bFlushing = false;
    return err;
}

FileSystemPtr& CDispatchFS::GetInnerFS(FileSystemPtr& out)
{
    out.Reset(nullptr);
    return out;
}

ErrorText CDispatchFS::Enumerate(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                                 std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated,
                                 std::vector<uint32_t>* pModified)
{
    const char* p = szFolder ? szFolder : "";
    const char* szRest;
    bool bMountPoint;
    IFileSystem* pFS = Resolve(p, szRest, bMountPoint);
    if (!pFS)
        return ReturnError(errPathNotFound, "%s", p);
    // The mounted file system returns names relative to itself, so the part cut off by Resolve has
    // to be put back. It is taken from the caller's path, which keeps the caller's spelling:
    // "Data/gfx" under "data" gives "Data/" and turns "gfx/a.tga" into "Data/gfx/a.tga".
    std::string sMount;
    if (bMountPoint)
        sMount = p;
    else if (szRest != p)
        sMount.assign(p, size_t(szRest - p - 1));
    if (!sMount.empty() && sMount.back() != '/' && sMount.back() != '\\')
        sMount += '/';
    // The caller's list may already hold names; only those appended from here on get the prefix.
    const size_t uFirst = names.size();
    // Holds a reference for the whole listing, as Resolve gave only a borrowed pointer.
    FileSystemPtr keep(pFS);
    pFS->Enumerate(names, bMountPoint ? "" : szRest, pAttrs, pSizes, pCreated, pModified);
    if (!sMount.empty())
        for (size_t i = uFirst; i < names.size(); ++i)
            names[i].insert(0, sMount);
    return nullptr;
}

void CDispatchFS::Mount(FileSystemPtr fs, const char* szPrefix)
{
    FS::ScopedLock lock;
    // Entries are appended without a check for duplicates, so a second mount under the same prefix
    // stays hidden until the first is removed.
    m_Mounts.push_back(Entry{StripSeparator(szPrefix), fs});
}

ErrorText CDispatchFS::Unmount(FileSystemPtr fs)
{
    FS::ScopedLock lock;
    for (auto it = m_Mounts.begin(); it != m_Mounts.end(); ++it)
    {
        if (it->fs == fs)
        {
            m_Mounts.erase(it);
            return nullptr;
        }
    }
    return ReturnError(errPathNotFound, "can't unregister FS");
}

// Strips the prefix as Mount did, so "data/" and "data" remove the same entry. As the earliest
// match goes first, a later mount with that prefix then takes over.
ErrorText CDispatchFS::UnmountPrefix(const char* szPrefix)
{
    FS::ScopedLock lock;
    const std::string s = StripSeparator(szPrefix);
    for (auto it = m_Mounts.begin(); it != m_Mounts.end(); ++it)
    {
        if (it->sPrefix.size() == s.size() && strcasecmp(it->sPrefix.c_str(), s.c_str()) == 0)
        {
            m_Mounts.erase(it);
            return nullptr;
        }
    }
    return ReturnError(errPathNotFound, "can't unregister FS: %s", s.c_str());
}

// Swapping empties the table while the lock is held and leaves the entries to the local vector.
void CDispatchFS::UnmountAll()
{
    std::vector<Entry> mounts;
    {
        FS::ScopedLock lock;
        mounts.swap(m_Mounts);
    }
    // Released outside the lock, in mount order.
}

// The new table is empty, so paths resolve to nothing until the first Mount.
ErrorText CreateDispatchFS(DispatchFSPtr& out)
{
    out.Reset(new CDispatchFS);
    return nullptr;
}

} // namespace Tamb
