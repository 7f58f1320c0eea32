// A save file from arbitrary bytes as the desktop's in-memory save game: copied into the memory
// block (LoadToMemory_Desktop's step) and mounted in place (MountToMemory_Desktop's), each time
// with every file of "memorysavegame" listed, folders walked, every file read whole, a file
// written into it and the mounted save game written out. The file systems live in memory; a
// refused file must leave an empty save game mounted.
//
// With KESH_MEMORY_SAVEGAME_SEEDS=<folder> in the environment the first run writes seeds there,
// made by the engine's own pack writer: an empty save game, one with files in two folders, the
// same through a ZSTD page block, and the same cut in half.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Kesh/api/apiMemorySave.h"
#include "Kesh/data/luaMemorySavegame.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsDispatch.h"
#include "fuzz/fuzzMemoryFS.h"

namespace {

void Check(bool b)
{
    if (!b)
        std::abort();
}

Tamb::DispatchFSPtr s_Root;

// Every file under the folder read through; folders walked to a bounded depth.
void ReadAll(const std::string& sFolder, int nDepth)
{
    std::vector<std::string> names;
    std::vector<uint32_t> attrs;
    if (FS::EnumerateRaw(names, sFolder.c_str(), &attrs, nullptr, nullptr, nullptr) != nullptr)
        return;
    Check(names.size() == attrs.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (attrs[i] & FS::faDirectory)
        {
            if (nDepth < 8)
                ReadAll(names[i], nDepth + 1);
            continue;
        }
        Tamb::BlockPtr b;
        if (FS::Open(b, names[i].c_str(), FS::OpenFlagsRead) != nullptr)
            continue;
        const uint64_t uSize = b->GetSize();
        std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(uSize, 1 << 22)));
        if (!bytes.empty())
            b->Read(0, bytes.data(), bytes.size());
    }
}

void WriteInput(const uint8_t* pData, size_t nSize)
{
    Tamb::BlockPtr b;
    Check(FS::Open(b, "in.sav", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) == nullptr);
    Check(b->SetSize(nSize) == nullptr);
    if (nSize)
        Check(b->Write(0, pData, nSize) == nullptr);
}

void WriteFile(const char* szPath, const std::string& s)
{
    Tamb::BlockPtr b;
    Check(FS::Open(b, szPath, FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) == nullptr);
    Check(b->SetSize(s.size()) == nullptr);
    if (!s.empty())
        Check(b->Write(0, s.data(), s.size()) == nullptr);
}

// A change into a save game of unknown health (it may fail, but must not break anything), then
// what is mounted written out.
void ChangeAndSave()
{
    Tamb::BlockPtr b;
    if (FS::Open(b, "memorysavegame/changed.txt", FS::OpenWrite | FS::OpenCreate | FS::OpenTruncate) == nullptr &&
        b->SetSize(300) == nullptr)
        b->Write(0, std::string(300, 'c').data(), 300);
    b = nullptr;
    ReadAll("memorysavegame/", 0);
    Kesh::SaveMemorySavegameToFile("out.sav");
}

std::vector<uint8_t> MemoryImage()
{
    Tamb::BlockPtr b;
    Kesh::GetMemorySavegameBlock(b);
    std::vector<uint8_t> v(size_t(b->GetSize()));
    if (!v.empty())
        Check(b->Read(0, v.data(), v.size()) == nullptr);
    return v;
}

void WriteSeed(const std::string& sFolder, const char* szName, const std::vector<uint8_t>& v)
{
    if (FILE* f = std::fopen((sFolder + "/" + szName).c_str(), "wb"))
    {
        std::fwrite(v.data(), 1, v.size(), f);
        std::fclose(f);
    }
}

void WriteSeeds(const std::string& sFolder)
{
    WriteSeed(sFolder, "empty", MemoryImage());
    WriteFile("memorysavegame/state.bin", std::string(5000, 's'));
    Check(FS::CreateDirectory("memorysavegame/meta") == nullptr);
    WriteFile("memorysavegame/meta/info.txt", "slot 1");
    const std::vector<uint8_t> two = MemoryImage();
    WriteSeed(sFolder, "two_folders", two);
    WriteSeed(sFolder, "two_folders_cut", std::vector<uint8_t>(two.begin(), two.begin() + long(two.size() / 2)));
    Tamb::BlockPtr mem, zstd;
    Check(Tamb::CreateMemBlock(mem, 4096) == nullptr);
    zstd = mem;
    Check(Tamb::CreateZstdBlock(zstd, mem, 3) == nullptr);
    Check(zstd->SetSize(two.size()) == nullptr);
    Check(zstd->Write(0, two.data(), two.size()) == nullptr);
    Check(zstd->Flush() == nullptr);
    std::vector<uint8_t> packed(size_t(mem->GetSize()));
    Check(mem->Read(0, packed.data(), packed.size()) == nullptr);
    WriteSeed(sFolder, "two_folders_zstd", packed);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    Tamb::RegisterPageCodecs();
    Kesh::Vars::config_MemorySavegameSize.m_nValue = 1 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    Check(Tamb::CreateDispatchFS(s_Root) == nullptr);
    s_Root->Mount(fuzzfs::NewPack(), "");
    FS::SetRoot(Tamb::FileSystemPtr(s_Root));
    Kesh::SetMemorySavegameHost(s_Root);
    Check(Kesh::ResetMemorySavegame() == nullptr);
    static bool s_bSeeded = false;
    if (const char* sz = std::getenv("KESH_MEMORY_SAVEGAME_SEEDS"); sz && !s_bSeeded)
    {
        s_bSeeded = true;
        WriteSeeds(sz);
        Kesh::UnmountMemorySavegame();
        Check(Kesh::ResetMemorySavegame() == nullptr);
    }
    WriteInput(pData, nSize);

    if (Kesh::LoadFileIntoMemorySavegame("in.sav") != nullptr)
    {
        // Refused: an empty save game in its place.
        std::vector<std::string> names;
        FS::EnumerateRaw(names, "memorysavegame/", nullptr, nullptr, nullptr, nullptr);
        Check(names.empty());
    }
    ReadAll("memorysavegame/", 0);
    ChangeAndSave();
    Kesh::UnmountMemorySavegame();
    Check(Kesh::ResetMemorySavegame() == nullptr);
    if (Kesh::MountFileAsMemorySavegame("in.sav") == nullptr)
    {
        ReadAll("memorysavegame/", 0);
        ChangeAndSave();
    }
    Kesh::UnmountMemorySavegame();

    Kesh::ShutdownMemorySavegame();
    FS::SetRoot(nullptr);
    s_Root = nullptr;
    return 0;
}
