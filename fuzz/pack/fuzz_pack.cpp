// Opens a pack from arbitrary bytes and walks it: every folder listed, every file read, then a few
// changes and a flush, so that damaged spans, records and tables meet every path that uses them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

using namespace Tamb;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Damaged input is the normal case here; keep the error trace quiet.
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize > (1u << 20))
        return 0;
    BlockPtr mem;
    if (CreateMemBlock(mem, 4096) || mem->SetSize(nSize))
        return 0;
    if (nSize)
        memcpy(mem->GetData(), pData, nSize);
    PoolPtr pool;
    if (OpenBlockPool(pool, mem))
        return 0;
    FileSystemPtr fs;
    if (CreatePackFS(fs, pool))
        return 0;

    std::vector<std::string> folders{""};
    std::vector<std::string> files;
    size_t nVisited = 0;
    while (!folders.empty() && nVisited < 4096)
    {
        const std::string folder = folders.back();
        folders.pop_back();
        ++nVisited;
        std::vector<std::string> names;
        std::vector<uint32_t> attrs;
        std::vector<uint64_t> sizes;
        if (fs->Enumerate(names, folder.c_str(), &attrs, &sizes, nullptr, nullptr))
            continue;
        for (size_t i = 0; i < names.size(); ++i)
            (attrs[i] & FS::faDirectory ? folders : files).push_back(names[i]);
    }
    std::vector<uint8_t> buf;
    for (const std::string& f : files)
    {
        BlockPtr b;
        if (fs->Open(b, f.c_str(), 0x11))
            continue;
        buf.resize(size_t(b->GetSize()));
        b->Read(0, buf.data(), buf.size());
        const void* p = nullptr;
        uint64_t n = 0;
        if (!fs->GetMemoryData(f.c_str(), p, n) && p && n)
            (void)static_cast<const volatile uint8_t*>(p)[n - 1];
    }
    // Changes on top of whatever the pack holds.
    if (!fs->CreateDirectory("fuzz"))
    {
        BlockPtr b;
        static const uint8_t bytes[3000] = {1, 2, 3};
        if (!fs->Open(b, "fuzz/new.bin", 0x3E) && !b->SetSize(sizeof(bytes)))
            b->Write(0, bytes, sizeof(bytes));
    }
    if (!files.empty())
    {
        fs->Rename(files.front().c_str(), "fuzz/moved");
        fs->Delete(files.back().c_str());
    }
    fs->Flush();
    fs = nullptr;
    // The flushed pool opens again (or is refused cleanly).
    PoolPtr again;
    if (!OpenBlockPool(again, mem))
    {
        FileSystemPtr fs2;
        CreatePackFS(fs2, again);
        std::vector<std::string> names;
        fs2->Enumerate(names, "", nullptr, nullptr, nullptr, nullptr);
    }
    return 0;
}
