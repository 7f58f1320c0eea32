// Small file systems: a translating one that shows a folder of another file system as its own,
// and a read-only one over blobs linked into the executable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Tamb/fs/fsFileSystem.h"

namespace Tamb {

// Every path is prefix + path on the inner file system (plain concatenation).
ErrorText CreateTransFS(FileSystemPtr& out, const char* szPrefix, FileSystemPtr inner);

// Blobs linked into the executable: a module is a named table of them, registered at static
// initialisation (see cmake kesh_embed_resources).
struct TResourceEntry
{
    const char* szName;
    const void* pData;
    uint64_t uSize;
};

struct TResourceModule
{
    const char* szName;
    const TResourceEntry* pEntries;
    size_t nCount;
    TResourceModule* pNext;
};

// Registers a module (at static initialisation); later lookups find it by name.
void RegisterResourceModule(TResourceModule* pModule);
// The module of that name (ignoring case), or null.
const TResourceModule* FindResourceModule(const char* szName);

// A read-only file system over one module's blobs; names compare ignoring case.
ErrorText CreateResourceFS(FileSystemPtr& out, const TResourceModule* pModule);

} // namespace Tamb
