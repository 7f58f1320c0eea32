// File systems in memory for the fuzz targets whose calls reach files: whatever path or mount a
// fuzz input names, nothing touches the machine's folders, and each input starts from empty.
#pragma once

#include <cstdlib>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsMulti.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

namespace fuzzfs {

// An empty pack file system over a memory block.
inline Tamb::FileSystemPtr NewPack()
{
    Tamb::BlockPtr mem;
    Tamb::PoolPtr pool;
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateMemBlock(mem, 4096) || Tamb::CreateBlockPool(pool, mem) || Tamb::CreatePackFS(fs, pool))
        std::abort();
    return fs;
}

// The engine's mount tree (main dispatch as the root, the multi file system, the second
// dispatch) with an empty pack in place of the native file system.
inline void BuildTree()
{
    Tamb::DispatchFSPtr mainDispatch, secondDispatch;
    Tamb::MultiFSPtr multi;
    if (Tamb::CreateDispatchFS(mainDispatch) || Tamb::CreateDispatchFS(secondDispatch) || Tamb::CreateMultiFS(multi))
        std::abort();
    const Tamb::FileSystemPtr native = NewPack();
    FS::SetMountTargets(mainDispatch, multi, secondDispatch, native);
    mainDispatch->Mount(Tamb::FileSystemPtr(multi), "");
    {
        FS::ScopedLock lock;
        multi->Add(Tamb::FileSystemPtr(secondDispatch), false);
        multi->Add(native, true);
    }
    FS::SetRoot(Tamb::FileSystemPtr(mainDispatch));
}

// Drops the tree and the root (with every file in them).
inline void ReleaseTree()
{
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
}

} // namespace fuzzfs
