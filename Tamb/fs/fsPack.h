// Pack file system: a whole tree of folders and files stored in one block pool (usually a single
// ".opk" file). Each folder is a pool block holding its entry records, each file a pool block
// holding its bytes. Names compare ignoring ASCII case.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPool.h"

namespace Tamb {

class CPackFS : public IFileSystem
{
public:
    class CDir;
    class CBlock;
    using DirPtr = std::shared_ptr<CDir>;

    static constexpr int32_t kDefaultCacheCapacity = 512;

    explicit CPackFS(PoolPtr pool);
    ~CPackFS() override;

    ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) override;
    ErrorText OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists) override;
    bool Exists(const char* szPath) override;
    // The stored size of a file (the current size while it is open); 0 for folders and on error.
    uint64_t GetSize(const char* szPath) override;
    ErrorText Delete(const char* szPath) override;
    // Refuses to move a folder into its own subtree.
    ErrorText Rename(const char* szFrom, const char* szTo) override;
    ErrorText GetAttributes(uint32_t& uAttr, const char* szPath) override;
    ErrorText SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear) override;
    ErrorText CreateDirectory(const char* szPath) override;
    // Only for a pool held in memory and a file stored in one span.
    ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize) override;
    ErrorText Flush() override;
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override;
    void Reserved() override {}
    ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder,
                        std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                        std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified) override;

    // Keeps at most n folders in the cache (0 disables it); dirty folders that drop out are saved.
    virtual void SetCacheCapacity(int32_t n);

    IPool* GetPool() const { return m_pPool.Get(); }

private:
    friend class CBlock;

    // Resolves a folder path (no leading '/'); null without error when it does not exist and
    // bCreate is off.
    ErrorText ResolveDir(DirPtr& out, const char* szPath, size_t nLen, bool bCreate);
    // The existing folder holding the last name of a path ("Path Not Found" when it is missing).
    ErrorText ResolveParentDir(DirPtr& dir, const char* szPath, const char*& pName, size_t& nNameLen);
    ErrorText LoadDir(DirPtr& out, uint32_t uHandle, std::string sPath, const CDir* pParent);
    struct FoundEntry
    {
        uint32_t uHandle;
        uint32_t uAttr;
    };
    // Open once the folder that holds the name is known, and the name's entry when it has one.
    ErrorText OpenInDir(BlockPtr& out, const DirPtr& dir, const FoundEntry* pFound, const char* pName,
                        size_t nNameLen, const char* szPath, uint32_t uFlags);
    void PutInCache(const DirPtr& dir);
    void DropFromCache(const CDir* pDir);
    void RebuildCacheIndex();
    // Hash and equality of names and paths that ignore the case of ASCII letters: lookups take
    // the name as given, with no folded copy.
    struct NoCaseHash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const;
    };
    struct NoCaseEqual
    {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    bool IsFileOpen(uint32_t uHandle);

    PoolPtr m_pPool;
    CBlock* m_pOpenFiles = nullptr;
    std::list<DirPtr> m_Cache; // most recently used first
    std::unordered_map<std::string, CDir*, NoCaseHash, NoCaseEqual> m_CacheIndex; // path -> the cached folder
    int32_t m_nCacheCapacity = kDefaultCacheCapacity;
};

// A new pack file system over the pool (cache capacity 512).
ErrorText CreatePackFS(FileSystemPtr& out, PoolPtr pool);

} // namespace Tamb
