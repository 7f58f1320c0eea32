// Texture-header databases of any bytes: the input is split into a name table and its record
// file (the first four bytes give the name table's length), both are put in "BinAssets/" of a
// scratch folder and loaded; every name the table holds is then looked up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsSsv.h"
#include "Vell/assets/vaTextureHeaders.h"

namespace {

std::string MakeRoot()
{
    char tmpl[] = "/dev/shm/kesh-fuzz-hdrdb-XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (!p)
        std::abort();
    const std::string s = std::string(p) + "/";
    ::mkdir((s + "BinAssets").c_str(), 0755);
    return s;
}

void WriteFile(const std::string& sPath, const uint8_t* p, size_t n)
{
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        std::abort();
    if (n)
        std::fwrite(p, 1, n, f);
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string s_sRoot = MakeRoot();
    if (size < 4)
        return 0;
    // Names stay interned for the process: start the table afresh before its arena runs out (no
    // name outlives a run here), and keep statistics and load lines out of the output.
    Debug::g_bVerbose = false;
    g_LogDebug.m_bEnabled = 0;
    if (StrID::GetArenaUsed() > 512 * 1024)
        StrID::Shutdown();
    uint32_t uSplit;
    std::memcpy(&uSplit, data, 4);
    const size_t nNames = std::min<size_t>(uSplit, size - 4);
    WriteFile(s_sRoot + "BinAssets/t.hdrbin", data + 4, nNames);
    WriteFile(s_sRoot + "BinAssets/t.hdrbin.headers", data + 4 + nNames, size - 4 - nNames);

    Tamb::FileSystemPtr fs;
    Tamb::CreateWinFS(fs, s_sRoot.c_str());
    FS::SetRoot(fs);
    Vell::CTextureHeaderManager m;
    const int32_t nAdded = m.LoadHeaders();
    if (nAdded < 0 || m.GetCount() > size_t(nAdded))
        __builtin_trap();
    std::vector<uint8_t> names(data + 4, data + 4 + nNames);
    if (Tamb::SsvParseHeader(names.data(), names.size()))
        for (uint32_t i = 0; i < Tamb::SsvGetCount(names.data()); ++i)
        {
            Vell::TextureHeader h;
            m.Find(StrID(Tamb::SsvGetKey(names.data(), i)), h);
        }
    FS::SetRoot(nullptr);
    return 0;
}
