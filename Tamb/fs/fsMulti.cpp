/*
 * Lays member file systems over each other and sends each request to one of them or through them
 * all. Questions about a path search m_Members from the back, so the last added member wins, while
 * creating, deleting and renaming go to m_pWriteTarget without a search. A call into a member may
 * change the member list, so the loops hold a reference to the member they ask and check their
 * position again afterwards. Add, Remove, RemoveContaining and Contains take the file-system lock
 * themselves; the path operations do not.
 */
#include "Tamb/fs/fsMulti.h"

#include <set>

namespace Tamb {

CMultiFS::~CMultiFS() = default;

// The returned pointer carries no reference. Callers that go on to use the member wrap it in a
// FileSystemPtr at once, to hold it through the next call.
IFileSystem* CMultiFS::Find(const char* szPath)
{
    // A member's answer may shrink the list (a pack unmounting itself): re-limit the position.
    size_t i = m_Members.size();
    while (i > 0)
    {
        --i;
        FileSystemPtr fs = m_Members[i];
        if (fs->Exists(szPath))
            return fs.Get();
        // With four members, i is 3 for the first one asked; if the list shrinks to one meanwhile,
        // i becomes 1 and the next round asks index 0.
        if (i > m_Members.size())
            i = m_Members.size();
    }
    return nullptr;
}

ErrorText CMultiFS::Open(BlockPtr& out, const char* szPath, uint32_t uFlags)
{
    out.Reset(nullptr);
    // Decided by the flag alone: a create goes to the write target even when another member has
    // the path, while opening for writing without OpenCreate goes to the member that has it.
    if (uFlags & FS::OpenCreate)
    {
        if (!m_pWriteTarget)
            return ReturnError(errAccessDenied, "no write target for %s", szPath);
        // CWinFS releases the file-system lock during an open, so another thread may clear
        // m_pWriteTarget meanwhile; the local reference keeps the file system alive until Open
        // returns.
        FileSystemPtr fs = m_pWriteTarget;
        return fs->Open(out, szPath, uFlags);
    }
    // The member that has the path opens it; asking each one both at once saves a lookup.
    bool bExists = false;
    ErrorText e = OpenIfExists(out, szPath, uFlags, bExists);
    // OpenIfExists reports a missing path as success with bExists false, which has to become an
    // error here.
    if (!bExists)
        return ReturnError(errPathNotFound, "%s", szPath);
    return e;
}

ErrorText CMultiFS::OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists)
{
    out.Reset(nullptr);
    bExists = false;
    size_t i = m_Members.size();
    while (i > 0)
    {
        --i;
        FileSystemPtr fs = m_Members[i];
        ErrorText e = fs->OpenIfExists(out, szPath, uFlags, bExists);
        // The first member that has the path settles the result, even with an error: a file that
        // cannot be opened is not replaced by an older member's file of the same name.
        if (bExists)
            return e;
        if (i > m_Members.size())
            i = m_Members.size();
    }
    return nullptr;
}

bool CMultiFS::Exists(const char* szPath)
{
    return Find(szPath) != nullptr;
}

uint64_t CMultiFS::GetSize(const char* szPath)
{
    FileSystemPtr fs(Find(szPath));
    // 0 stands for a missing path as well as for an empty file.
    return fs ? fs->GetSize(szPath) : 0;
}

// Only the write target is changed. If another member has the same path, its entry shows through
// once the write target's is gone.
ErrorText CMultiFS::Delete(const char* szPath)
{
    FileSystemPtr fs = m_pWriteTarget;
    if (!fs)
        return ReturnError(errAccessDenied, "no write target for %s", szPath);
    return fs->Delete(szPath);
}

// Both names are resolved inside the write target; nothing is copied out of another member.
ErrorText CMultiFS::Rename(const char* szFrom, const char* szTo)
{
    FileSystemPtr fs = m_pWriteTarget;
    if (!fs)
        return ReturnError(errAccessDenied, "no write target for %s", szFrom);
    return fs->Rename(szFrom, szTo);
}

ErrorText CMultiFS::CreateDirectory(const char* szPath)
{
    FileSystemPtr fs = m_pWriteTarget;
    if (!fs)
        return ReturnError(errAccessDenied, "no write target for %s", szPath);
    return fs->CreateDirectory(szPath);
}

ErrorText CMultiFS::GetAttributes(uint32_t& uAttr, const char* szPath)
{
    FileSystemPtr fs(Find(szPath));
    if (!fs)
        return ReturnError(errPathNotFound, "%s", szPath);
    return fs->GetAttributes(uAttr, szPath);
}

ErrorText CMultiFS::SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear)
{
    // Unlike Delete and Rename, this changes the member that serves the path, which need not be
    // the write target.
    FileSystemPtr fs(Find(szPath));
    if (!fs)
        return ReturnError(errPathNotFound, "%s", szPath);
    return fs->SetAttributes(szPath, uSet, uClear);
}

ErrorText CMultiFS::GetCreationTimestamp(const char* szPath, uint32_t& uTime)
{
    FileSystemPtr fs(Find(szPath));
    if (!fs)
        return ReturnError(errPathNotFound, "%s", szPath);
    return fs->GetCreationTimestamp(szPath, uTime);
}

ErrorText CMultiFS::GetModificationTimestamp(const char* szPath, uint32_t& uTime)
{
    FileSystemPtr fs(Find(szPath));
    if (!fs)
        return ReturnError(errPathNotFound, "%s", szPath);
    return fs->GetModificationTimestamp(szPath, uTime);
}

ErrorText CMultiFS::GetFullPath(const char* szPath, std::string& sOut)
{
    FileSystemPtr fs(Find(szPath));
    // A path no member has yet is answered by the write target, where a create would put it.
    if (!fs)
        fs = m_pWriteTarget;
    if (!fs)
        return ReturnError(errPathNotFound, "%s", szPath);
    return fs->GetFullPath(szPath, sOut);
}

ErrorText CMultiFS::SetModificationTimestamp(const char* szPath, uint32_t uTime)
{
    FileSystemPtr fs(Find(szPath));
    if (!fs)
        fs = m_pWriteTarget;
    if (!fs)
        return ReturnError(errPathNotFound, "%s", szPath);
    return fs->SetModificationTimestamp(szPath, uTime);
}

ErrorText CMultiFS::GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize)
{
    size_t i = m_Members.size();
    while (i > 0)
    {
        --i;
        FileSystemPtr fs = m_Members[i];
        // Success picks the member here, not existence: one that cannot hand out memory, such as
        // CWinFS, is passed over and the search goes on.
        if (!fs->GetMemoryData(szPath, pData, uSize))
            return nullptr;
        if (i > m_Members.size())
            i = m_Members.size();
    }
    return ReturnError(errPathNotFound, "%s", szPath);
}

ErrorText CMultiFS::Flush()
{
    size_t i = m_Members.size();
    while (i > 0)
    {
        --i;
        FileSystemPtr fs = m_Members[i];
        // The first failure ends the walk, so members added before the failing one are not
        // flushed.
        if (ErrorText e = fs->Flush())
            return e;
        if (i > m_Members.size())
            i = m_Members.size();
    }
    return nullptr;
}

FileSystemPtr& CMultiFS::GetInnerFS(FileSystemPtr& out)
{
    // There is no single file system underneath to name, so the answer is null.
    out.Reset(nullptr);
    return out;
}

ErrorText CMultiFS::Enumerate(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                              std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated,
                              std::vector<uint32_t>* pModified)
{
    // The members' lists are gathered here one after another, last added first, and stay parallel:
    // index k in each describes tNames[k].
    std::vector<std::string> tNames;
    std::vector<uint32_t> tAttrs, tCreated, tModified;
    std::vector<uint64_t> tSizes;
    size_t i = m_Members.size();
    while (i > 0)
    {
        --i;
        FileSystemPtr fs = m_Members[i];
        // A member that lacks the folder contributes nothing.
        fs->Enumerate(tNames, szFolder, pAttrs ? &tAttrs : nullptr, pSizes ? &tSizes : nullptr,
                      pCreated ? &tCreated : nullptr, pModified ? &tModified : nullptr);
        if (i > m_Members.size())
            i = m_Members.size();
    }
    // The member searched first wins a name; the comparison is exact.
    std::set<std::string> taken;
    // If the last added member lists a and b and the one before it b and c, tNames is a, b, b, c;
    // k = 2 is skipped and b keeps the first member's details. Results are appended, and names
    // already in the caller's list are not compared.
    for (size_t k = 0; k < tNames.size(); ++k)
    {
        if (!taken.insert(tNames[k]).second)
            continue;
        names.push_back(tNames[k]);
        if (pAttrs && k < tAttrs.size())
            pAttrs->push_back(tAttrs[k]);
        if (pSizes && k < tSizes.size())
            pSizes->push_back(tSizes[k]);
        if (pCreated && k < tCreated.size())
            pCreated->push_back(tCreated[k]);
        if (pModified && k < tModified.size())
            pModified->push_back(tModified[k]);
    }
    return nullptr;
}

void CMultiFS::Add(FileSystemPtr fs, bool bWriteTarget)
{
    FS::ScopedLock lock;
    // No check for duplicates: a file system added twice has two entries, and Remove takes out one
    // per call.
    m_Members.push_back(fs);
    if (bWriteTarget)
        m_pWriteTarget = fs;
}

ErrorText CMultiFS::Remove(FileSystemPtr fs)
{
    FS::ScopedLock lock;
    // Done before the search, so the write target is cleared even when the file system turns out
    // not to be a member.
    if (m_pWriteTarget == fs)
        m_pWriteTarget.Reset(nullptr);
    for (auto it = m_Members.begin(); it != m_Members.end(); ++it)
    {
        if (*it == fs)
        {
            m_Members.erase(it);
            return nullptr;
        }
    }
    return ReturnError(errPathNotFound, "can't unregister FS");
}

ErrorText CMultiFS::RemoveContaining(const char* szPath)
{
    FS::ScopedLock lock;
    bool bRemoved = false;
    size_t i = m_Members.size();
    while (i > 0)
    {
        --i;
        FileSystemPtr fs = m_Members[i];
        if (fs->Exists(szPath))
        {
            // Exists may have changed the list, so the slot is compared again before erasing;
            // otherwise a different member could be taken out.
            if (i < m_Members.size() && m_Members[i] == fs)
                m_Members.erase(m_Members.begin() + long(i));
            bRemoved = true;
        }
        if (i > m_Members.size())
            i = m_Members.size();
    }
    if (!bRemoved)
        return ReturnError(errPathNotFound, "can't unregister FS");
    return nullptr;
}

bool CMultiFS::Contains(IFileSystem* pFS, size_t* pPos)
{
    FS::ScopedLock lock;
    for (size_t i = 0; i < m_Members.size(); ++i)
    {
        if (m_Members[i].Get() == pFS)
        {
            // Written only when the member is found. The position holds only until the list next
            // changes.
            if (pPos)
                *pPos = i;
            return true;
        }
    }
    return false;
}

ErrorText CreateMultiFS(MultiFSPtr& out)
{
    // Starts without members or write target: creating, deleting and renaming fail with
    // errAccessDenied until Add names a target.
    out.Reset(new CMultiFS);
    return nullptr;
}

} // namespace Tamb
