// Several file systems laid over each other: a path is served by the most recently added member
// that has it, listings merge all members, changes go to the write target.
#pragma once

#include <cstddef>

#include "Tamb/fs/fsFileSystem.h"

namespace Tamb {

class IMultiFS : public IFileSystem
{
public:
    // Appends a member; with bWriteTarget it also becomes the write target.
    virtual void Add(FileSystemPtr fs, bool bWriteTarget) = 0;
    // Clears the write target when it is this file system, then removes its first member entry.
    virtual ErrorText Remove(FileSystemPtr fs) = 0;
    // Removes every member that has the path.
    virtual ErrorText RemoveContaining(const char* szPath) = 0;
};
using MultiFSPtr = RefPtr<IMultiFS>;

class CMultiFS : public IMultiFS
{
public:
    ~CMultiFS() override;

    KESH_FILESYSTEM_OVERRIDES
    ErrorText OpenIfExists(BlockPtr& out, const char* szPath, uint32_t uFlags, bool& bExists) override;

    void Add(FileSystemPtr fs, bool bWriteTarget) override;
    ErrorText Remove(FileSystemPtr fs) override;
    ErrorText RemoveContaining(const char* szPath) override;

    // Whether fs is a member, and where. Under the file-system lock.
    bool Contains(IFileSystem* pFS, size_t* pPos);

private:
    // The member that has the path, searching from the last added.
    IFileSystem* Find(const char* szPath);

    std::vector<FileSystemPtr> m_Members;
    FileSystemPtr m_pWriteTarget;
};

ErrorText CreateMultiFS(MultiFSPtr& out);

} // namespace Tamb
