// Mounting: the engine's file-system tree and the services that mount packs and folders into it.
//
// The tree: the main dispatch file system is the root and mounts the multi file system under the
// empty prefix; the multi file system holds the second dispatch file system (packs opened under
// a name) and the native file system, which is also its write target. Packs mounted
// "in_multifs" join the multi file system and are searched before loose files.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMulti.h"

namespace FS {

using Tamb::DispatchFSPtr;
using Tamb::MultiFSPtr;

// Kinds of MountFolder targets.
enum : int
{
    MountIntoMainDispatch = 0,
    MountIntoMulti = 1,
    MountIntoNative = 2,
};

// One in-memory mount, remembered by name so that unmounting can write it back.
struct MountRecord
{
    bool bWriteBack = false;     // created in memory: written to sFilePath when unmounted
    std::string sFilePath;
    void* pMemory = nullptr;     // the pack's bytes; owned by pMemBlock
    BlockPtr pMemBlock;          // the memory block over them
    BlockPtr pStore;             // the block the pool sits on (pMemBlock, or a page block over it)
    FileSystemPtr pFS;           // the mounted pack file system
};

void SetMountTargets(DispatchFSPtr mainDispatch, MultiFSPtr multi, DispatchFSPtr secondDispatch,
                     FileSystemPtr native);

// Builds the start-up tree over a native file system rooted at szNativeRoot (null: the working
// folder), registers the page codecs and makes the main dispatch the root.
ErrorText BuildFileSystemTree(const char* szNativeRoot);
// Drops every in-memory record (writing back as Unmount would not: nothing is written) and
// releases the mount targets; the root itself is released by FS::Shutdown.
void ReleaseMountTargets();

// Options, found anywhere in szOptions: "in_mem", "scratch", "compress", "create", "in_multifs".
// nInMemSize 0: none (with "in_mem": the whole file).
ErrorText MountPack(const char* szName, const char* szPackPath, const char* szOptions, int32_t nInMemSize);
// nInMemSize: 0 none, -1 the whole file.
ErrorText MountPackEx(const char* szName, const char* szPackPath, bool bIntoDispatch, bool bCreate,
                      bool bCompress, int32_t nInMemSize, bool bScratch);
// Mounts a folder of the main dispatch, the multi or the native file system under a name of the
// main dispatch. A path that is not a folder mounts nothing and succeeds.
ErrorText MountFolder(const char* szName, const char* szFolderPath, int nKind);
// Takes the name out of the tree and writes a created in-memory pack back to its file. Only packs
// mounted "in_multifs" are candidates in the multi file system: the native file system and the
// second dispatch stay, whatever folders they hold.
ErrorText Unmount(const char* szName);
bool IsMountedInMemory(const char* szName);
// The main dispatch file system of the tree (null before SetMountTargets).
DispatchFSPtr GetMainDispatch();
// After this, new files can no longer be created through the root.
ErrorText UnmountNativeFS();

} // namespace FS
