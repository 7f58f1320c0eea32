// The mount table: sends every path to the file system mounted under its longest matching
// prefix (compared ignoring case), with the prefix cut off.
#pragma once

#include "Tamb/fs/fsFileSystem.h"

namespace Tamb {

class IDispatchFS : public IFileSystem
{
public:
    // One trailing separator of the prefix is dropped.
    virtual void Mount(FileSystemPtr fs, const char* szPrefix) = 0;
    // Removes the first entry holding this very file system ("Path Not Found" when none).
    virtual ErrorText Unmount(FileSystemPtr fs) = 0;
    // Removes the first entry with this prefix, ignoring case ("Path Not Found" when none).
    virtual ErrorText UnmountPrefix(const char* szPrefix) = 0;
};
using DispatchFSPtr = RefPtr<IDispatchFS>;

class CDispatchFS : public IDispatchFS
{
public:
    ~CDispatchFS() override;

    ErrorText Open(BlockPtr& out, const char* szPath, uint32_t uFlags) override;
    bool Exists(const char* szPath) override;
    uint64_t GetSize(const char* szPath) override;
    ErrorText Delete(const char* szPath) override;
    ErrorText Rename(const char* szFrom, const char* szTo) override;
    ErrorText GetAttributes(uint32_t& uAttr, const char* szPath) override;
    ErrorText SetAttributes(const char* szPath, uint32_t uSet, uint32_t uClear) override;
    ErrorText CreateDirectory(const char* szPath) override;
    ErrorText GetMemoryData(const char* szPath, const void*& pData, uint64_t& uSize) override;
    ErrorText GetFullPath(const char* szPath, std::string& sOut) override;
    ErrorText GetCreationTimestamp(const char* szPath, uint32_t& uTime) override;
    ErrorText GetModificationTimestamp(const char* szPath, uint32_t& uTime) override;
    ErrorText SetModificationTimestamp(const char* szPath, uint32_t uTime) override;
    ErrorText Flush() override;
    FileSystemPtr& GetInnerFS(FileSystemPtr& out) override;
    void Reserved() override {}
    ErrorText Enumerate(std::vector<std::string>& names, const char* szFolder,
                        std::vector<uint32_t>* pAttrs, std::vector<uint64_t>* pSizes,
                        std::vector<uint32_t>* pCreated, std::vector<uint32_t>* pModified) override;

    void Mount(FileSystemPtr fs, const char* szPrefix) override;
    ErrorText Unmount(FileSystemPtr fs) override;
    ErrorText UnmountPrefix(const char* szPrefix) override;

    // The file system that serves the path and the path left for it; null when none matches.
    // bMountPoint is set when the path names a mount point itself (then szRest is null).
    IFileSystem* Resolve(const char* szPath, const char*& szRest, bool& bMountPoint) const;

private:
    struct Entry
    {
        std::string sPrefix;
        FileSystemPtr fs;
    };
    std::vector<Entry> m_Mounts;
    bool m_bFlushing = false;
};

ErrorText CreateDispatchFS(DispatchFSPtr& out);

} // namespace Tamb
