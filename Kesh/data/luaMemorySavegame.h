// The in-memory save game: a pack file system in a heap buffer, mounted as "memorysavegame",
// so that scripts can save a game without touching the disk and load one from a save file; and
// the one writer of save files on disk.
#pragma once

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsDispatch.h"

namespace Kesh {

using Tamb::BlockPtr;
using Tamb::ErrorText;

// Keeps the file system that receives the mount (the root dispatch file system at start).
void SetMemorySavegameHost(Tamb::DispatchFSPtr host);
// An empty save game in the buffer, mounted; the buffer first grows to
// config.MemorySavegameSize when that is larger (it never shrinks). The old buffer stays alive
// while blocks of the previous pack still read it. Callers unmount first.
ErrorText ResetMemorySavegame();
// Unmounts it and drops the pack file system and the pool; the buffer stays.
void UnmountMemorySavegame();
// Mounts the save game held in a block (decoded when it carries a codec's magic). A block that
// holds no pool leaves an empty save game mounted and returns the pool's error.
ErrorText MountMemorySavegameFile(BlockPtr block);
// Flushes the pack file system and hands out a new reference to the buffer's block.
void GetMemorySavegameBlock(BlockPtr& out);
// The same for the block of what is mounted: the buffer's after a reset, a mounted save file's
// (decoded) after MountMemorySavegameFile; null while nothing is mounted.
void GetMountedSavegameBlock(BlockPtr& out);
// Drops everything, buffer included (shutdown and tests).
void ShutdownMemorySavegame();

// Writes a save file so that a failure never costs the good copy: the bytes go to a temporary
// file beside the target (the path plus ".tmp"), which replaces the target only when the
// writer succeeded and the bytes are flushed. pfnWrite fills the block it is given.
using SaveFileWriter = ErrorText (*)(BlockPtr block, void* pUser);
ErrorText WriteSaveFile(const char* szPath, SaveFileWriter pfnWrite, void* pUser);
// The mounted save game's block written to a save file that way.
ErrorText SaveMemorySavegameToFile(const char* szPath);

} // namespace Kesh
