/*
 * Keeps a savegame as a pack file system mounted under a fixed name, stored in a memory buffer or
 * in a save file's block. The functions share one state: a block carries a pool, the pool carries
 * the pack, and the host file system mounts the pack. The host must be set before a reset or a
 * mount can succeed. Blocks are handed out only after the pack is flushed, and saving copies the
 * mounted block through a temporary file. A null ErrorText means success.
 */
#include "data/luaMemorySavegame.h"

#include <cstdio>
#include <new>
#include <string>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

namespace Kesh {

namespace {

constexpr char kMountName[] = "memorysavegame";

// The buffer belongs to its block: a pack that still reads the old buffer after a reset grew
// it keeps it alive until its last block goes.
class CSavegameBuffer : public Tamb::CStaticMemBlockSizeable
{
public:
    CSavegameBuffer(uint8_t* pData, uint64_t uLength) : CStaticMemBlockSizeable(pData, uLength), m_pOwned(pData) {}
    ~CSavegameBuffer() override { delete[] m_pOwned; }

private:
    uint8_t* m_pOwned;
};

// The block may exist with nothing mounted: unmounting clears pool, pack and mounted but keeps the
// buffer for the next reset.
struct SMemorySavegame
{
    Tamb::DispatchFSPtr host;
    BlockPtr block;
    uint64_t uCapacity = 0;
    Tamb::PoolPtr pool;
    Tamb::FileSystemPtr pack;
    BlockPtr mounted; // the pool's block: the buffer's, or a mounted file's
};

SMemorySavegame& State()
{
    static SMemorySavegame s;
    return s;
}

// Expects s.pool to be set, and drops it when no pack can be made on it.
ErrorText MountPack(SMemorySavegame& s)
{
    if (ErrorText e = Tamb::CreatePackFS(s.pack, s.pool))
    {
        s.pool = nullptr;
        return e;
    }
    if (!s.host)
        return Tamb::errFileSystemError;
    FS::ScopedLock lock;
    s.host->Mount(s.pack, kMountName);
    return nullptr;
}

} // namespace

void SetMemorySavegameHost(Tamb::DispatchFSPtr host)
{
    State().host = std::move(host);
}

ErrorText ResetMemorySavegame()
{
    SMemorySavegame& s = State();
    const int64_t nWanted = Vars::config_MemorySavegameSize.m_nValue;
    // The buffer only grows: after a reset at 8 MB, a setting of 4 MB or 0 reuses the 8 MB one.
    // With no buffer yet, a setting of 0 or less ends in the error below.
    if (nWanted > 0 && uint64_t(nWanted) > s.uCapacity)
    {
        uint8_t* pBuffer = new (std::nothrow) uint8_t[size_t(nWanted)];
        if (pBuffer == nullptr)
            return Tamb::errBlockError;
        s.block = new CSavegameBuffer(pBuffer, uint64_t(nWanted));
        s.uCapacity = uint64_t(nWanted);
    }
    if (!s.block)
        return Tamb::errBlockError;
    // The pack and the pool give up their references before the block is emptied and a new pool is
    // laid out in it.
    s.pack = nullptr;
    s.pool = nullptr;
    if (ErrorText e = s.block->SetSize(0))
        return e;
    if (ErrorText e = Tamb::CreateBlockPool(s.pool, s.block))
        return e;
    if (ErrorText e = MountPack(s))
        return e;
    s.mounted = s.block;
    return nullptr;
}

// May be called with nothing mounted; it then only clears the fields.
void UnmountMemorySavegame()
{
    SMemorySavegame& s = State();
    if (s.host && s.pack)
    {
        FS::ScopedLock lock;
        s.host->Unmount(s.pack);
    }
    s.pack = nullptr;
    s.pool = nullptr;
    s.mounted = nullptr;
}

ErrorText MountMemorySavegameFile(BlockPtr block)
{
    UnmountMemorySavegame();
    SMemorySavegame& s = State();
    BlockPtr decoded;
    // The pool is opened on the decoded view of the file, not created, so the save's contents are
    // kept.
    ErrorText e = FS::WrapCodecBlock(block, decoded);
    if (e == nullptr)
        e = Tamb::OpenBlockPool(s.pool, decoded);
    if (e != nullptr)
    {
        // Clears whatever the failed opening left, then puts an empty memory savegame in place.
        // The caller gets the first error, not the result of the reset.
        UnmountMemorySavegame();
        ResetMemorySavegame();
        return e;
    }
    if (ErrorText e = MountPack(s))
        return e;
    s.mounted = decoded;
    return nullptr;
}

namespace {

// Under the file-system lock: the pack flushed, then a reference to one of the blocks.
void HandOutBlock(BlockPtr SMemorySavegame::*pBlock, BlockPtr& out)
{
    // The flush brings pending pack writes into the block first. The caller receives the live
    // block and not a copy, or null when that field is unset.
    SMemorySavegame& s = State();
    FS::ScopedLock lock;
    if (s.pack)
        s.pack->Flush();
    out = s.*pBlock;
}

} // namespace

void GetMemorySavegameBlock(BlockPtr& out)
{
    HandOutBlock(&SMemorySavegame::block, out);
}

void GetMountedSavegameBlock(BlockPtr& out)
{
    HandOutBlock(&SMemorySavegame::mounted, out);
}

void ShutdownMemorySavegame()
{
    // Has to come first, since unmounting needs the host that is released below.
    UnmountMemorySavegame();
    SMemorySavegame& s = State();
    s.block = nullptr;
    // Must go to 0 together with the block, or a later reset would believe a large enough buffer
    // still exists.
    s.uCapacity = 0;
    s.host = nullptr;
}

// Writes to a ".tmp" file beside the target and moves it into place only when both the writer and
// the flush succeeded, so a failed write leaves the old save untouched.
ErrorText WriteSaveFile(const char* szPath, SaveFileWriter pfnWrite, void* pUser)
{
    if (szPath == nullptr || *szPath == 0 || pfnWrite == nullptr)
        return Tamb::errFileNotFound;
    const std::string sTemp = std::string(szPath) + ".tmp";
    ErrorText e;
    {
        // The inner scope releases this reference to the file before the rename.
        BlockPtr file;
        e = FS::Open(file, sTemp.c_str(), FS::OpenRead | FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate | FS::OpenRaw);
        if (e != nullptr)
            return e;
        e = pfnWrite(file, pUser);
        if (e == nullptr)
            e = file->Flush();
    }
    if (e == nullptr)
    {
        // one atomic replace where the files are native ones; elsewhere the target goes first
        std::string sFrom, sTo;
        if (FS::GetFullPath(sTemp.c_str(), sFrom) == nullptr && FS::GetFullPath(szPath, sTo) == nullptr)
        {
            if (std::rename(sFrom.c_str(), sTo.c_str()) != 0)
                e = Tamb::errAccessDenied;
        }
        else
        {
            // The result is ignored because there may be no earlier save to delete.
            FS::Delete(szPath);
            e = FS::Rename(sTemp.c_str(), szPath);
        }
    }
    if (e != nullptr)
        FS::Delete(sTemp.c_str());
    return e;
}

ErrorText SaveMemorySavegameToFile(const char* szPath)
{
    BlockPtr block;
    GetMountedSavegameBlock(block);
    if (!block)
        return Tamb::errBlockError;
    // The lambda captures nothing, as it must convert to a plain function pointer; the source
    // block travels through pUser and outlives the call.
    return WriteSaveFile(
        szPath, [](BlockPtr file, void* pUser) -> ErrorText { return Tamb::CopyBlock(*static_cast<BlockPtr*>(pUser), file); },
        &block);
}

} // namespace Kesh
