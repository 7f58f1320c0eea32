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

    KESH_FILESYSTEM_OVERRIDES
    ErrorText OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists) override;

    void Mount(FileSystemPtr fs, const char* szPrefix) override;
    ErrorText Unmount(FileSystemPtr fs) override;
    ErrorText UnmountPrefix(const char* szPrefix) override;
    // Drops every mount; the tree's teardown uses it to break the reference cycle of a folder
    // mounted over the dispatch itself.
    void UnmountAll();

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
