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

ErrorText CreateDispatchFS(DispatchFSPtr& out);

} // namespace Tamb
