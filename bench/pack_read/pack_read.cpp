// Reading many small files from a pack beside reading the same files loose from the native file
// system, both through the root API, and beside a plain POSIX open/pread/close of each loose
// file (one pread into a buffer larger than any of them), each in the order the files were
// created and in one shuffled order. All run interleaved, several rounds each (--rounds=N,
// default 5), timed on the CPU clock of the reading thread; the ratios at the end use each
// one's best round, since on a shared machine a slow round only says that someone else had the
// processors. Each side's bytes are checksummed once outside the clock.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"
#include "bench/common/benchCommon.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

constexpr int kFiles = 2000;
stdfs::path g_Root;
std::vector<std::string> g_Names;

void Prepare()
{
    g_Root = stdfs::temp_directory_path() / ("kesh_pack_read_" + std::to_string(getpid()));
    stdfs::remove_all(g_Root);
    std::mt19937 rng(1);
    BlockPtr mem;
    CreateMemBlock(mem, 1 << 24);
    PoolPtr pool;
    CreateBlockPool(pool, mem);
    FileSystemPtr pack;
    CreatePackFS(pack, pool);
    for (int i = 0; i < kFiles; ++i)
    {
        const std::string dir = "d" + std::to_string(i % 40);
        const std::string name = dir + "/file" + std::to_string(i) + ".lua";
        std::string data(200 + rng() % 3800, '\0');
        for (char& c : data)
            c = char('a' + rng() % 26);
        stdfs::create_directories(g_Root / "loose" / dir);
        std::ofstream(g_Root / "loose" / name, std::ios::binary) << data;
        pack->CreateDirectory(dir.c_str());
        BlockPtr b;
        pack->Open(b, name.c_str(), 0x0E);
        b->SetSize(data.size());
        b->Write(0, data.data(), data.size());
        g_Names.push_back(name);
    }
    pack->Flush();
    pack = nullptr;
    pool = nullptr;
    std::ofstream(g_Root / "files.opk", std::ios::binary)
        .write(static_cast<const char*>(mem->GetData()), std::streamsize(mem->GetSize()));
    FS::BuildFileSystemTree((g_Root.string() + "/").c_str());
    FS::MountPack("Pack", "files.opk", nullptr, 0);
}

// One pass over the files in the given order; bytes read, and their checksum when asked.
using Reader = bool (*)(const std::vector<std::string>& paths, std::vector<char>& buf, uint64_t& uBytes, uint64_t* pSum);

bool ReadRoot(const std::vector<std::string>& paths, std::vector<char>& buf, uint64_t& uBytes, uint64_t* pSum)
{
    for (const std::string& path : paths)
    {
        BlockPtr b;
        if (FS::Open(b, path.c_str(), 0x11))
            return false;
        const uint64_t uSize = b->GetSize();
        if (uSize > buf.size() || b->Read(0, buf.data(), uSize))
            return false;
        uBytes += uSize;
        if (pSum)
            *pSum = Bench::Checksum(buf.data(), uSize, *pSum);
    }
    return true;
}

// The floor under the loose column: the system calls a reader needs at the least.
bool ReadPosix(const std::vector<std::string>& paths, std::vector<char>& buf, uint64_t& uBytes, uint64_t* pSum)
{
    for (const std::string& path : paths)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const ssize_t n = pread(fd, buf.data(), buf.size(), 0);
        close(fd);
        if (n < 0)
            return false;
        uBytes += uint64_t(n);
        if (pSum)
            *pSum = Bench::Checksum(buf.data(), size_t(n), *pSum);
    }
    return true;
}

struct Side
{
    const char* szName;
    Reader read;
    std::vector<std::string> paths;
    double best = 1e300;
    std::string work;
};

} // namespace

int main(int argc, char** argv)
{
    int nRounds = 5;
    std::string sOnly; // --only=TEXT: only the sides whose name holds TEXT (for a profiler)
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            nRounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strncmp(argv[i], "--only=", 7) == 0)
            sOnly = argv[i] + 7;
    Debug::SetDebugOutput([](const char*) {});
    Prepare();
    // The creation order, and one fixed shuffle of it (the same for every side).
    std::vector<size_t> order(g_Names.size()), shuffled(g_Names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = shuffled[i] = i;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    auto paths = [&](const std::string& sPrefix, const std::vector<size_t>& o) {
        std::vector<std::string> v;
        for (size_t i : o)
            v.push_back(sPrefix + g_Names[i]);
        return v;
    };
    const std::string sLoose = (g_Root / "loose").string() + "/";
    std::vector<Side> sides = {
        {"pack, creation order", ReadRoot, paths("Pack/", order), 1e300, {}},
        {"loose, creation order", ReadRoot, paths("loose/", order), 1e300, {}},
        {"POSIX, creation order", ReadPosix, paths(sLoose, order), 1e300, {}},
        {"pack, shuffled", ReadRoot, paths("Pack/", shuffled), 1e300, {}},
        {"loose, shuffled", ReadRoot, paths("loose/", shuffled), 1e300, {}},
        {"POSIX, shuffled", ReadPosix, paths(sLoose, shuffled), 1e300, {}},
    };
    if (!sOnly.empty())
        std::erase_if(sides, [&](const Side& s) { return std::string(s.szName).find(sOnly) == std::string::npos; });
    std::vector<char> buf(65536);
    // What each side read: the files' bytes in its order, checksummed outside the clock.
    for (Side& s : sides)
    {
        uint64_t uBytes = 0, uSum = Bench::uChecksumSeed;
        if (!s.read(s.paths, buf, uBytes, &uSum))
        {
            std::fprintf(stderr, "%s: a read failed\n", s.szName);
            return 1;
        }
        char sz[96];
        std::snprintf(sz, sizeof sz, "%zu files, %llu bytes, checksum %016llx", s.paths.size(),
                      static_cast<unsigned long long>(uBytes), static_cast<unsigned long long>(uSum));
        s.work = sz;
    }
    // Interleaved rounds: a round that lost its processor to someone else only loses its place.
    for (int r = 0; r < nRounds; ++r)
        for (Side& s : sides)
        {
            uint64_t uBytes = 0;
            s.best = std::min(s.best, Bench::Best(1, Bench::ThreadCpu, [&] { s.read(s.paths, buf, uBytes, nullptr); }));
        }
    std::printf("%d files read whole through the root API (pack, loose) and with open/pread/close (POSIX); "
                "best of %d rounds, CPU time of the reading thread\n", kFiles, nRounds);
    for (const Side& s : sides)
        std::printf("%-24s %9.3f ms  %6.2f us/file   %s\n", s.szName, s.best * 1e3, s.best * 1e6 / kFiles, s.work.c_str());
    for (size_t o = 0; o < 2 && sides.size() == 6; ++o)
    {
        const Side* p = &sides[3 * o];
        std::printf("%s: pack / loose %.3f (below 1: the pack is faster), loose / POSIX %.3f\n",
                    o ? "shuffled" : "creation order", p[0].best / p[1].best, p[1].best / p[2].best);
    }
    FS::ReleaseMountTargets();
    FS::SetRoot(nullptr);
    stdfs::remove_all(g_Root);
    return 0;
}
