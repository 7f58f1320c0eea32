/*
 * Provides two IFileSystem adapters: one forwards calls to another file system with a prefix put
 * before the path, the other answers from a table of blobs in memory. On the forwarding side P
 * joins the path, a ForwardScope lives while the inner call runs, and Enumerate cuts the prefix
 * off again so that callers see their own paths. On the resource side, modules join one
 * mutex-guarded list, FindResourceModule picks one by name, and CreateResourceFS wraps it. A
 * module must be registered before it is looked up, and must outlive the file systems made from
 * it.
 */
#include "Tamb/fs/fsTranslate.h"

#include <algorithm>
#include <mutex>
#include <strings.h>

namespace Tamb {

// --- translating file system ---

class CTransFS : public IFileSystem
{
public:
    CTransFS(const char* szPrefix, FileSystemPtr inner) : m_sPrefix(szPrefix ? szPrefix : ""), m_pInner(inner) {}

    ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) override
    {
        const ForwardScope scope(this);
        return m_pInner->Open(out, P(szPath).c_str(), uFlags);
    }
    bool Exists(const char* szPath) override { const ForwardScope scope(this); return m_pInner->Exists(P(szPath).c_str()); }
    ErrorText OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists) override
    {
        const ForwardScope scope(this);
        return m_pInner->OpenIfExists(out, P(szPath).c_str(), uFlags, bExists);
    }
    uint64_t GetSize(const char* szPath) override { const ForwardScope scope(this); return m_pInner->GetSize(P(szPath).c_str()); }
    ErrorText Delete(const char* szPath) override { const ForwardScope scope(this); return m_pInner->Delete(P(szPath).c_str()); }
    ErrorText Rename(const char* szFrom, const char* szTo) override
    {
        const ForwardScope scope(this);
        return m_pInner->Rename(P(szFrom).c_str(), P(szTo).c_str());
    }
    ErrorText GetAttributes(uint32_t& uAttr, const char* szPath) override
    {
        const ForwardScope scope(this);
        return m_pInner->GetAttributes(uAttr, P(szPath).c_str());
    }
    ErrorText SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear) override
    {
        const ForwardScope scope(this);
        return m_pInner->SetAttributes(P(szPath).c_str(), uSet, uClear);
    }
    ErrorText CreateDirectory(const char* szPath) override { const ForwardScope scope(this); return m_pInner->CreateDirectory(P(szPath).c_str()); }
    ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize) override
    {
        const ForwardScope scope(this);
        return m_pInner->GetMemoryData(P(szPath).c_str(), pData, uSize);
    }
    // Passes on the inner file system's answer unchanged: the prefix is not cut from it, unlike
    // the names from Enumerate.
    ErrorText GetFullPath(const char* szPath, std::string& sOut) override
    {
        const ForwardScope scope(this);
        return m_pInner->GetFullPath(P(szPath).c_str(), sOut);
    }
    ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime) override
    {
        const ForwardScope scope(this);
        return m_pInner->GetCreationTimestamp(P(szPath).c_str(), uTime);
    }
    ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime) override
    {
        const ForwardScope scope(this);
        return m_pInner->GetModificationTimestamp(P(szPath).c_str(), uTime);
    }
    ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime) override
    {
        const ForwardScope scope(this);
        return m_pInner->SetModificationTimestamp(P(szPath).c_str(), uTime);
    }
    ErrorText Flush() override { const ForwardScope scope(this); return m_pInner->Flush(); }
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override
    {
        out = m_pInner;
        return out;
    }
    void Reserved() override {}
    ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder, std::vector<uint32_t>* pAttrs,
                        std::vector<uint64_t>* pSizes, std::vector<uint32_t>* pCreated,
                        std::vector<uint32_t>* pModified) override
    {
        // The caller's vector may already hold names. Only those appended from this index on came
        // from the inner file system and carry the prefix, so earlier ones must not be cut.
        const size_t uFirst = names.size();
        const ForwardScope scope(this);
        m_pInner->Enumerate(names, P(szFolder).c_str(), pAttrs, pSizes, pCreated, pModified);
        // Cuts by length without comparing, which relies on the inner file system listing full
        // paths: with the prefix "data/", "data/a.txt" becomes "a.txt".
        for (size_t i = uFirst; i < names.size(); ++i)
            names[i].erase(0, std::min(m_sPrefix.size(), names[i].size()));
        return nullptr;
    }

private:
    // Adds no separator: "data/" and "a.txt" give "data/a.txt", but "data" gives "dataa.txt". A
    // null path yields the bare prefix. The result is a temporary that lasts until the forwarded
    // call returns, so its c_str() must not be kept longer.
    std::string P(const char* szPath) const { return m_sPrefix + (szPath ? szPath : ""); }

    std::string m_sPrefix;
    FileSystemPtr m_pInner;
};

ErrorText CreateTransFS(FileSystemPtr& out, const char* szPrefix, FileSystemPtr inner)
{
    // Emptied before the check, so a failed call leaves no earlier file system in out.
    out.Reset(nullptr);
    if (!inner)
        return ReturnError(errFileSystemError, "no inner file system");
    out.Reset(new CTransFS(szPrefix, inner));
    return nullptr;
}

// --- embedded resources ---

namespace {
// Both variables are constant-initialised, so they are ready before the static initialisers of
// other source files call RegisterResourceModule.
std::mutex s_ModuleMutex;
TResourceModule* s_pModules = nullptr;
} // namespace

// Links the caller's own object in at the head, without a copy or an allocation. It must therefore
// stay alive, and be registered only once: registering the head again would make pNext point to
// itself, and a search for an absent name would never end.
void RegisterResourceModule(TResourceModule* pModule)
{
    std::lock_guard<std::mutex> lock(s_ModuleMutex);
    pModule->pNext = s_pModules;
    s_pModules = pModule;
}

// Walks from the newest registration, so of two modules with the same name the later one is found.
// The pointer is used after the lock is gone, which works because modules are never unlinked here.
const TResourceModule* FindResourceModule(const char* szName)
{
    std::lock_guard<std::mutex> lock(s_ModuleMutex);
    for (TResourceModule* p = s_pModules; p; p = p->pNext)
        if (szName && strcasecmp(p->szName, szName) == 0)
            return p;
    return nullptr;
}

// Resource bytes live in read-only program memory: writing must fail, not fault.
class CResourceBlock : public CStaticMemBlock
{
public:
    using CStaticMemBlock::CStaticMemBlock;
    ErrorText Write(uint64_t, const void*, uint64_t) override { return ReturnError(errWriteProtect, "resource"); }
};

class CResourceFS : public IFileSystem
{
public:
    explicit CResourceFS(const TResourceModule* pModule) : m_pModule(pModule) {}

    ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) override
    {
        out.Reset(nullptr);
        // Reading must be asked for and writing must not: a read-write request is refused here
        // instead of being opened read-only.
        if (!(uFlags & FS::OpenRead) || (uFlags & FS::OpenWrite))
            return ReturnError(errAccessDenied, "File Operation is not allowed in ResourceFS");
        const TResourceEntry* e = Find(szPath);
        if (!e)
            return ReturnError(errFileNotFound, "%s", szPath);
        // The block gets the entry's own pointer. The cast drops const for the constructor's sake,
        // and CResourceBlock keeps Write from using it.
        out.Reset(new CResourceBlock(const_cast<void*>(e->pData), e->uSize));
        return nullptr;
    }
    bool Exists(const char* szPath) override { return Find(szPath) != nullptr; }
    // Gives 0 for a missing name as well as for an empty blob; Exists tells them apart.
    uint64_t GetSize(const char* szPath) override
    {
        const TResourceEntry* e = Find(szPath);
        return e ? e->uSize : 0;
    }
    ErrorText Delete(const char* szPath) override { return ReturnError(errWriteProtect, "%s", szPath); }
    ErrorText Rename(const char* szFrom, const char*) override { return ReturnError(errWriteProtect, "%s", szFrom); }
    ErrorText GetAttributes(uint32_t&, const char*) override { return ReturnError(errFileSystemError, "Not Implemented"); }
    ErrorText SetAttributes(const char* szPath, uint32_t, uint32_t) override
    {
        return ReturnError(errWriteProtect, "%s", szPath);
    }
    ErrorText CreateDirectory(const char* szPath) override { return ReturnError(errWriteProtect, "%s", szPath); }
    // The bytes have to be read through Open. FS::LoadFile takes an error from GetMemoryData as
    // its cue to do that.
    ErrorText GetMemoryData(const char*, const void*&, uint64_t&) override
    {
        return ReturnError(errFileSystemError, "Not Implemented");
    }
    ErrorText Flush() override { return ReturnError(errFileSystemError, "Not Implemented"); }
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override
    {
        out.Reset(nullptr);
        return out;
    }
    void Reserved() override {}
    // Leaves the vectors untouched. CTransFS::Enumerate drops the inner error, so a resource file
    // system seen through it lists as an empty folder.
    ErrorText Enumerate(std::vector<std::string>&, const char*, std::vector<uint32_t>*, std::vector<uint64_t>*,
                        std::vector<uint32_t>*, std::vector<uint32_t>*) override
    {
        return ReturnError(errFileSystemError, "Not Implemented");
    }

private:
    // Compares the whole path with the entry's name, first match first. Slashes are not
    // normalised: "Icons/A.png" finds "icons/a.png", but "icons\a.png" does not.
    const TResourceEntry* Find(const char* szPath) const
    {
        if (!m_pModule || !szPath)
            return nullptr;
        for (size_t i = 0; i < m_pModule->nCount; ++i)
            if (strcasecmp(m_pModule->pEntries[i].szName, szPath) == 0)
                return &m_pModule->pEntries[i];
        return nullptr;
    }

    const TResourceModule* m_pModule;
};

// Accepts a null module, such as a failed FindResourceModule returns: Find then matches nothing,
// so Open reports errFileNotFound for a read.
ErrorText CreateResourceFS(FileSystemPtr& out, const TResourceModule* pModule)
{
    out.Reset(new CResourceFS(pModule));
    return nullptr;
}

} // namespace Tamb
