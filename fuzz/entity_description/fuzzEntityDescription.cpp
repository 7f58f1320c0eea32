// Arbitrary bytes as an entity description (.ent) loaded through the registry's passes and
// Entity::ParseDescription, beside a parent it may inherit ("Building") and the error entity it
// falls back to; then every entity query. Cut, malformed or unknown-element files give the
// error entity or a false parse, never a crash. The description files live in a scratch folder
// under /dev/shm (set ENT_FUZZ_DIR to use another), removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "fuzz/entFuzzQueries.h"

namespace {

const char* const s_szError = R"(<entity><mesh_description id="M"><mesh file="e.hgm"/><box min="-1,-1,0" max="1,1,2"/>
<attach name="origin"/></mesh_description><state id="idle"><mesh_ref ref="M"/></state></entity>)";
const char* const s_szParent = R"(<entity><mesh_description id="P"><mesh file="p.hgm"/><attach name="hand" bone="b"/>
<surf type="walk" points="0,0;10,0;0,10"/></mesh_description><state id="idle"><mesh_ref ref="P"/></state>
<state id="open"><anim file="o.hga" duration="1000" looping="1"/><moment id="A" time="100"/></state></entity>)";

std::string s_sDir;

void WriteFile(const std::string& sPath, const void* p, size_t n)
{
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        std::abort();
    if (n && std::fwrite(p, 1, n, f) != n)
        std::abort();
    std::fclose(f);
}

void RemoveScratch()
{
    nftw(
        s_sDir.c_str(), [](const char* szPath, const struct stat*, int, FTW*) { return remove(szPath); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void Setup()
{
    const char* szBase = std::getenv("ENT_FUZZ_DIR");
    std::string tmpl = std::string(szBase ? szBase : "/dev/shm") + "/entfuzz-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        std::abort();
    s_sDir = tmpl;
    std::atexit(&RemoveScratch);
    std::string err = s_sDir;
    for (const char* szPart : {"/CommonAssets", "/System", "/ErrorAnimatedMesh"})
        if (mkdir((err += szPart).c_str(), 0700) != 0)
            std::abort();
    WriteFile(err + "/ErrorAnimatedMesh.ent", s_szError, std::strlen(s_szError));
    WriteFile(s_sDir + "/Building.ent", s_szParent, std::strlen(s_szParent));
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (s_sDir + "/").c_str()))
        std::abort();
    FS::SetRoot(fs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (s_sDir.empty())
        Setup();
    WriteFile(s_sDir + "/Fuzz.ent", pData, nSize);
    entfuzz::ResetWorld();
    Kesh::LoadEntities({{"ErrorAnimatedMesh", Kesh::szErrorEntityPath}, {"Building", "Building.ent"}, {"Fuzz", "Fuzz.ent"}});
    Kesh::Entity::ResolveInheritedStatesAll();
    entfuzz::QueryAll();
    entfuzz::ResetWorld();
    return 0;
}
