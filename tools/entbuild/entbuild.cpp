// entbuild: builds the entity database from the .ent description files of a content folder, or
// prints the entity world a database or a content folder gives.
//   entbuild SOURCE OUTPUT        every .ent below SOURCE -> OUTPUT/BinAssets/entities.dat
//   entbuild --dump ROOT          loads ROOT/BinAssets/entities.dat as start-up does and prints it
//   entbuild --dump-ent SOURCE    loads the descriptions below SOURCE and prints the result
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Kesh/entities/entDatabase.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "../toolArgs.h"

namespace {

bool SetRootFolder(const std::string& sFolder)
{
    Tamb::FileSystemPtr fs;
    std::string sRoot = sFolder;
    if (sRoot.empty() || sRoot.back() != '/')
        sRoot += '/';
    if (Tamb::ErrorText err = Tamb::CreateWinFS(fs, sRoot.c_str()))
    {
        std::fprintf(stderr, "entbuild: cannot use '%s': %s\n", sFolder.c_str(), err);
        return false;
    }
    FS::SetRoot(fs);
    return true;
}

// Every .ent file below the root except the add-ons folder, named by its base name, as a load list of root-relative paths.
bool LoadDescriptions(const std::string& sSource)
{
    if (!SetRootFolder(sSource))
        return false;
    Kesh::EntityLoadList list;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(sSource, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    {
        const std::filesystem::path& p = it->path();
        if (!it->is_regular_file() || p.extension() != ".ent")
            continue;
        // Add-ons load while the game runs, never from the database.
        if (std::filesystem::relative(p, sSource).begin()->string() == "Addons")
            continue;
        list[p.stem().string()] = std::filesystem::relative(p, sSource).generic_string();
    }
    Kesh::LoadEntities(list);
    Kesh::Entity::ResolveInheritedStatesAll();
    return true;
}

} // namespace

constexpr const char* kUsage = "usage: entbuild SOURCE OUTPUT | --dump ROOT | --dump-ent SOURCE\n";

int main(int argc, char** argv)
{
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {"--dump", "--dump-ent"}); nExit >= 0)
        return nExit;
    int rc = 0;
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0)
    {
        if (!SetRootFolder(argv[2]))
            return 1;
        Kesh::LoadEntitiesTask task;
        task.Run();
        if (task.m_szError || !task.m_bFileFound)
        {
            std::fprintf(stderr, "entbuild: %s\n", task.m_szError ? task.m_szError : "no BinAssets/entities.dat");
            rc = 1;
        }
        std::fputs(Kesh::DumpEntities().c_str(), stdout);
    }
    else if (argc == 3 && std::strcmp(argv[1], "--dump-ent") == 0)
    {
        if (!LoadDescriptions(argv[2]))
            return 1;
        std::fputs(Kesh::DumpEntities().c_str(), stdout);
    }
    else if (argc == 3)
    {
        if (!LoadDescriptions(argv[1]) || !SetRootFolder(argv[2]))
            return 1;
        FS::CreateDirectory("BinAssets");
        if (Tamb::ErrorText err = Kesh::SaveEntitiesFile(Kesh::szEntityDatabasePath))
        {
            std::fprintf(stderr, "entbuild: writing %s/%s: %s\n", argv[2], Kesh::szEntityDatabasePath, err);
            rc = 1;
        }
        else
            std::printf("entbuild: %d entities -> %s/%s\n", Kesh::GetEntityCount(), argv[2], Kesh::szEntityDatabasePath);
    }
    else
    {
        return ToolArgs::Refuse(kUsage);
    }
    Kesh::ClearEntities();
    FS::SetRoot(nullptr);
    return rc;
}
