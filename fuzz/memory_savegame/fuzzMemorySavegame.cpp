// A save file from arbitrary bytes as the desktop's in-memory save game: copied into the memory
// block (LoadToMemory_Desktop's step) and mounted in place (MountToMemory_Desktop's), each time
// with every file of "memorysavegame" listed, folders walked, and every file read whole. The
// file systems live in memory; a refused file must leave an empty save game mounted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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
    WriteInput(pData, nSize);

    if (Kesh::LoadFileIntoMemorySavegame("in.sav") != nullptr)
    {
        // Refused: an empty save game in its place.
        std::vector<std::string> names;
        FS::EnumerateRaw(names, "memorysavegame/", nullptr, nullptr, nullptr, nullptr);
        Check(names.empty());
    }
    ReadAll("memorysavegame/", 0);
    Kesh::UnmountMemorySavegame();
    Check(Kesh::ResetMemorySavegame() == nullptr);
    if (Kesh::MountFileAsMemorySavegame("in.sav") == nullptr)
        ReadAll("memorysavegame/", 0);
    Kesh::UnmountMemorySavegame();

    Kesh::ShutdownMemorySavegame();
    FS::SetRoot(nullptr);
    s_Root = nullptr;
    return 0;
}
