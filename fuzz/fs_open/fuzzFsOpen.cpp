// Files of arbitrary bytes opened through the root API, whose codec is picked by the file's
// magic: FS::Open with the flags of an arbitrary script mode string (ParseOpenMode), the sizes,
// the in-memory view and LoadFile, on a native folder and on a pack held in memory. What a
// file decodes to is then also opened as a pack, so packs stored inside page-compressed blocks
// are walked. Nothing may crash, overrun or leak. Layout of the input:
//   byte 0: bit 0 the pack in memory instead of the native folder; bit 1 write through the
//           opened block; bit 2 flush the root after
//   byte 1: length m (at most 15) of the mode string, then its m bytes
//   the rest: the file's stored bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsDispatch.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "Tamb/fs/fsUtil.h"

using namespace Tamb;

namespace {

constexpr uint64_t kReadCap = uint64_t(4) << 20;

// Reads the block page by page, up to the cap.
void ReadAll(IBlock* b)
{
    static std::vector<uint8_t> buf(65536);
    const uint64_t uSize = b->GetSize();
    for (uint64_t off = 0; off < uSize && off < kReadCap; off += buf.size())
    {
        const uint64_t n = uSize - off < buf.size() ? uSize - off : buf.size();
        if (b->Read(off, buf.data(), n))
            break;
    }
}

// Walks the block as a pack: every folder listed, every file read.
void WalkAsPack(BlockPtr block)
{
    if (block->GetSize() > kReadCap)
        return;
    PoolPtr pool;
    if (OpenBlockPool(pool, block))
        return;
    FileSystemPtr fs;
    if (CreatePackFS(fs, pool))
        return;
    std::vector<std::string> folders{""}, files;
    for (size_t nVisited = 0; !folders.empty() && nVisited < 256; ++nVisited)
    {
        const std::string folder = folders.back();
        folders.pop_back();
        std::vector<std::string> names;
        std::vector<uint32_t> attrs;
        if (fs->Enumerate(names, folder.c_str(), &attrs, nullptr, nullptr, nullptr))
            continue;
        for (size_t i = 0; i < names.size(); ++i)
            (attrs[i] & FS::faDirectory ? folders : files).push_back(names[i]);
    }
    for (size_t i = 0; i < files.size() && i < 256; ++i)
    {
        BlockPtr b;
        if (!fs->Open(b, files[i].c_str(), FS::OpenFlagsRead))
            ReadAll(b.Get());
    }
}

std::string g_sNativeDir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    g_sNativeDir = "/tmp/kesh_fuzz_fs_open_" + std::to_string(getpid()) + "/";
    mkdir(g_sNativeDir.c_str(), 0700);
    DispatchFSPtr root;
    CreateDispatchFS(root);
    FileSystemPtr native;
    CreateWinFS(native, g_sNativeDir.c_str());
    root->Mount(native, "disk");
    BlockPtr mem;
    CreateMemBlock(mem, 4096);
    PoolPtr pool;
    FileSystemPtr pack;
    if (CreateBlockPool(pool, mem) || CreatePackFS(pack, pool))
        std::abort();
    root->Mount(pack, "mem");
    FS::SetRoot(FileSystemPtr(root.Get()));
    FS::ClearCodecs();
    RegisterPageCodecs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 2 || nSize > (1u << 20))
        return 0;
    const uint8_t uFlags = pData[0];
    size_t nMode = pData[1] & 15;
    if (nMode > nSize - 2)
        nMode = nSize - 2;
    const std::string sMode(reinterpret_cast<const char*>(pData + 2), nMode);
    const uint8_t* pFile = pData + 2 + nMode;
    const size_t nFile = nSize - 2 - nMode;
    const char* szPath = (uFlags & 1) ? "mem/f.bin" : "disk/f.bin";

    // The stored bytes, written raw.
    {
        BlockPtr b;
        if (FS::Open(b, szPath, uint32_t(FS::OpenFlagsWriteWhole) | FS::OpenRaw) || b->SetSize(nFile) ||
            (nFile && b->Write(0, pFile, nFile)))
            std::abort();
    }

    const uint32_t uOpen = FS::ParseOpenMode(sMode.c_str());
    // The mode only ever sets the defined flags, and always asks for sharing.
    if ((uOpen & ~0x7Fu) != 0 || (uOpen & 0x30) != 0x30)
        std::abort();
    {
        BlockPtr b;
        if (!FS::Open(b, szPath, uOpen))
        {
            ReadAll(b.Get());
            if (uFlags & 2)
            {
                const uint8_t byte = 0x5A;
                b->Write(b->GetSize() / 2, &byte, 1);
                b->SetSize(b->GetSize() / 3 + 1);
                b->Flush();
            }
        }
    }
    (void)FS::GetFileSize(szPath, false);
    (void)FS::GetFileSize(szPath, true);
    const void* pMem = nullptr;
    uint64_t uMem = 0;
    if (!FS::GetMemoryData(szPath, pMem, uMem) && pMem && uMem)
        (void)static_cast<const volatile uint8_t*>(pMem)[uMem - 1];

    // LoadFile; then the decoded contents (or the stored bytes) as a pack.
    const void* pLoaded = nullptr;
    uint64_t uLoaded = 0;
    uint8_t* pOwned = nullptr;
    if (!FS::LoadFile(szPath, pLoaded, uLoaded, pOwned) && uLoaded)
        (void)static_cast<const volatile uint8_t*>(pLoaded)[uLoaded - 1];
    delete[] pOwned;
    {
        BlockPtr b;
        if (!FS::Open(b, szPath, FS::OpenFlagsRead))
            WalkAsPack(b);
    }
    if (uFlags & 4)
        FS::Flush();
    FS::Delete(szPath);
    return 0;
}
