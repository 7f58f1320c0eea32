// The replay program of the test presets (outside the fuzz preset): `fuzz_replay TARGET INPUT...`
// runs every file of the folders (or the files) named after the target through that harness
// once, in name order, so a harness that no longer builds or an input that crashes again fails
// the test run. A folder without inputs is a failure too: the corpus went missing.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <cstring>

#include "fuzzReplay.h"

namespace {

bool IsFolder(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a folder, in name order.
std::vector<std::string> ListFiles(const std::string& sFolder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(sFolder.c_str()))
    {
        while (const dirent* e = readdir(d))
        {
            const std::string sPath = sFolder + "/" + e->d_name;
            struct stat st;
            if (e->d_name[0] != '.' && stat(sPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(sPath);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The file's bytes in a block of exactly their size (a read past the end is caught).
bool ReadWhole(const std::string& sPath, uint8_t*& pData, size_t& nSize)
{
    FILE* f = std::fopen(sPath.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        bytes.insert(bytes.end(), buf, buf + n);
    const bool bOk = !std::ferror(f);
    std::fclose(f);
    nSize = bytes.size();
    pData = static_cast<uint8_t*>(std::malloc(nSize ? nSize : 1));
    std::copy(bytes.begin(), bytes.end(), pData);
    return bOk;
}

} // namespace

int main(int argc, char** argv)
{
    const FuzzReplayTarget* pTarget = nullptr;
    for (size_t i = 0; argc >= 2 && i < g_nFuzzReplayTargets; ++i)
        if (std::strcmp(g_FuzzReplayTargets[i].pName, argv[1]) == 0)
            pTarget = &g_FuzzReplayTargets[i];
    if (argc < 3 || !pTarget)
    {
        std::fprintf(stderr, "usage: %s <target> <corpus folder or input>...\ntargets:", argv[0]);
        for (size_t i = 0; i < g_nFuzzReplayTargets; ++i)
            std::fprintf(stderr, " %s", g_FuzzReplayTargets[i].pName);
        std::fprintf(stderr, "\n");
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = 2; i < argc; ++i)
    {
        if (!IsFolder(argv[i]))
        {
            inputs.push_back(argv[i]);
            continue;
        }
        const std::vector<std::string> names = ListFiles(argv[i]);
        if (names.empty())
        {
            std::fprintf(stderr, "%s: no inputs\n", argv[i]);
            return 1;
        }
        inputs.insert(inputs.end(), names.begin(), names.end());
    }
    // The harness sees its inputs as libFuzzer would show them: the program, then the inputs.
    int nArgs = argc - 1;
    std::vector<char*> args(argv + 1, argv + argc + 1);
    args[0] = argv[0];
    char** ppArgs = args.data();
    if (pTarget->pInit)
        pTarget->pInit(&nArgs, &ppArgs);
    for (const std::string& sPath : inputs)
    {
        uint8_t* pData = nullptr;
        size_t nSize = 0;
        if (!ReadWhole(sPath, pData, nSize))
        {
            std::fprintf(stderr, "cannot read %s\n", sPath.c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", sPath.c_str(), nSize);
        std::fflush(stdout);
        pTarget->pOne(pData, nSize);
        std::free(pData);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
