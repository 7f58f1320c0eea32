/*
 * Drives the opk command-line program as a child process and checks its exit codes, its output and
 * the files it leaves on disk. Each test works in a folder of its own, prepares source files or
 * pack bytes there, hands command lines to RunOpk and compares what comes back. Packs come from
 * the create command, from damaged or made-up bytes, or from WritePack, which goes straight to the
 * pack file system. The tests expect 0 for success, 1 for a refused or failed operation and 2 for
 * a bad command line.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

using namespace Tamb;
namespace stdfs = std::filesystem;

namespace {

struct RunResult
{
    int nExit = -1;       // exit code, or -1 when the program died of a signal
    std::string sOut;
    std::string sErr;
};

// Forks, points the child's standard output and error at two files, runs the program and reads the
// files back. The names vary only by process id, so each call overwrites the output of the one
// before, and calls within one process must not overlap. The child exits with 127 when it cannot
// redirect its output or start the program.
RunResult RunOpk(const std::vector<std::string>& args)
{
    RunResult r;
    // Per test process: ctest runs the tests side by side.
    const std::string sTag = std::to_string(getpid());
    const stdfs::path out = stdfs::path(OPK_WORK_DIR) / ("stdout_" + sTag + ".txt");
    const stdfs::path err = stdfs::path(OPK_WORK_DIR) / ("stderr_" + sTag + ".txt");
    const pid_t pid = fork();
    if (pid == 0)
    {
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(OPK_EXE));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(OPK_EXE, argv.data());
        // Reached only when execv fails, as it does not return on success. _exit skips the exit
        // handlers and the stdio buffers copied from the test process, whose pending output could
        // otherwise appear twice.
        _exit(127);
    }
    int status = 0;
    // The wait must come before the reads below: the output files are complete only once the child
    // has ended.
    waitpid(pid, &status, 0);
    r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out), e(err);
    r.sOut.assign(std::istreambuf_iterator<char>(o), {});
    r.sErr.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

void WriteFile(const stdfs::path& p, const std::string& s)
{
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

std::string ReadFile(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file and folder below root, relative, with the contents of the files.
std::map<std::string, std::string> Tree(const stdfs::path& root)
{
    // Folders are entries too, so comparing two trees also catches a lost or extra empty folder.
    // Relative paths let trees under different roots compare equal.
    std::map<std::string, std::string> t;
    for (auto& e : stdfs::recursive_directory_iterator(root))
        t[stdfs::relative(e.path(), root).generic_string()] =
            e.is_directory() ? std::string("<dir>") : ReadFile(e.path());
    return t;
}

// Writes a pack built through the pack file system itself (for names opk create would refuse).
void WritePack(const stdfs::path& p, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // An entry whose data is "<dir>" becomes a folder, the others become files. They are made in
    // the order given, so callers list a folder before its contents. An ASSERT that fails here
    // returns from this helper only: the test is marked failed, but the caller goes on.
    BlockPtr mem;
    ASSERT_EQ(CreateMemBlock(mem, 4096), nullptr);
    {
        PoolPtr pool;
        ASSERT_EQ(CreateBlockPool(pool, mem), nullptr);
        FileSystemPtr fs;
        ASSERT_EQ(CreatePackFS(fs, pool), nullptr);
        for (auto& [path, data] : entries)
        {
            if (data == "<dir>")
            {
                ASSERT_EQ(fs->CreateDirectory(path.c_str()), nullptr) << path;
                continue;
            }
            BlockPtr b;
            ASSERT_EQ(fs->Open(b, path.c_str(), 0x0E), nullptr) << path;
            ASSERT_EQ(b->SetSize(data.size()), nullptr);
            ASSERT_EQ(b->Write(0, data.data(), data.size()), nullptr);
        }
        ASSERT_EQ(fs->Flush(), nullptr);
    }
    // fs and pool are out of scope by now, so the bytes are taken after the flush and after
    // anything their destruction does.
    std::ofstream(p, std::ios::binary)
        .write(static_cast<const char*>(mem->GetData()), std::streamsize(mem->GetSize()));
}

// Gives each test an empty folder named after it. The clearing happens before the test, not after,
// so the files stay on disk until the next run.
struct Opk : ::testing::Test
{
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = stdfs::path(OPK_WORK_DIR) / info->name();
        stdfs::remove_all(dir);
        stdfs::create_directories(dir);
    }
    stdfs::path dir;
};

TEST_F(Opk, RoundTripWithEveryCompression)
{
    const stdfs::path src = dir / "src";
    std::string big;
    for (int i = 0; big.size() < 300000; ++i)
        big += "line " + std::to_string(i) + ": compressible text for the page coders\n";
    // The loop stops at the first line that reaches 300000 bytes; the cut makes the size exact for
    // the list check below.
    big.resize(300000);
    WriteFile(src / "big.bin", big);
    WriteFile(src / "empty.txt", "");
    WriteFile(src / "Scripts/main.lua", "print('hi')\n");
    WriteFile(src / "Scripts/lib/util.lua", "return {}\n");
    stdfs::create_directories(src / "Empty/Folder");
    for (int i = 0; i < 50; ++i)
        WriteFile(src / "many" / ("f" + std::to_string(i)), std::string(size_t(i * 13), char('a' + i % 26)));

    for (const char* codec : {"none", "lz4", "lz4hc", "zlib", "zstd"})
    {
        const stdfs::path pack = dir / (std::string(codec) + ".opk");
        RunResult r = RunOpk({"create", pack.string(), src.string(), "-c", codec});
        ASSERT_EQ(r.nExit, 0) << codec << ": " << r.sErr;
        if (std::string(codec) != "none")
        {
            // The whole pack must stay under 150000 bytes, half of big.bin alone, which a pack
            // stored without compression could not do.
            EXPECT_LT(stdfs::file_size(pack), big.size() / 2) << codec;
        }

        r = RunOpk({"list", pack.string()});
        ASSERT_EQ(r.nExit, 0) << r.sErr;
        EXPECT_NE(r.sOut.find("big.bin\t300000\n"), std::string::npos) << r.sOut;
        EXPECT_NE(r.sOut.find("Scripts/lib/util.lua\t10\n"), std::string::npos);
        EXPECT_NE(r.sOut.find("empty.txt\t0\n"), std::string::npos);
        // One line per file: the 4 written by name plus the 50 under many make 54. Folders, such
        // as Empty/Folder, add none.
        EXPECT_EQ(std::count(r.sOut.begin(), r.sOut.end(), '\n'), 54);

        const stdfs::path out = dir / (std::string("out_") + codec);
        r = RunOpk({"extract", pack.string(), out.string()});
        ASSERT_EQ(r.nExit, 0) << r.sErr;
        EXPECT_EQ(Tree(out), Tree(src)) << codec;
    }
}

TEST_F(Opk, DamagedPacksGiveAnErrorNotACrash)
{
    const stdfs::path src = dir / "src";
    WriteFile(src / "a/b/c.txt", "some text that is long enough");
    WriteFile(src / "d.bin", std::string(5000, 'x'));
    const stdfs::path good = dir / "good.opk";
    ASSERT_EQ(RunOpk({"create", good.string(), src.string()}).nExit, 0);
    const std::string bytes = ReadFile(good);

    std::vector<std::pair<std::string, std::string>> cases = {
        {"missing", ""},
        {"empty", ""},
        {"junk", "this is not a pack at all"},
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"header only", bytes.substr(0, 28)},
        {"fake lz4", std::string("LZ4 ") + std::string(40, '\xff')},
    };
    // Bytes of the header, the handle table and the folder records flipped.
    for (size_t i = 0; i < bytes.size(); i += (i < 96 ? 9 : 997))
    {
        // The step gives offsets 0, 9, 18 up to 99, then 1096, 2093 and so on to the end of the
        // pack. XOR with a nonzero value changes the byte whatever it held.
        std::string b = bytes;
        b[i] = char(b[i] ^ 0xA5);
        cases.push_back({"flip " + std::to_string(i), b});
    }
    int nRefused = 0;
    for (auto& [name, data] : cases)
    {
        const stdfs::path pack = dir / "bad.opk";
        stdfs::remove(pack);
        // For "missing" the file removed above stays absent, so the program meets a path that does
        // not exist.
        if (name != "missing")
            WriteFile(pack, data);
        RunResult list = RunOpk({"list", pack.string()});
        RunResult ext = RunOpk({"extract", pack.string(), (dir / "bad_out").string()});
        // Either a clean refusal (1 with a message) or a success; never a signal.
        for (RunResult* r : {&list, &ext})
        {
            // A child killed by a signal gives -1 and one that could not start gives 127, so both
            // stop the test here.
            ASSERT_TRUE(r->nExit == 0 || r->nExit == 1) << name << " exit " << r->nExit;
            if (r->nExit == 1)
            {
                EXPECT_EQ(r->sErr.rfind("opk: ", 0), 0u) << name;
            }
        }
        nRefused += list.nExit == 1;
        // A single flipped byte may go unnoticed by list, so either result is accepted for those
        // cases. The others must be refused.
        if (name.rfind("flip", 0) != 0)
        {
            EXPECT_EQ(list.nExit, 1) << name;
        }
    }
    EXPECT_GT(nRefused, 5);
}

TEST_F(Opk, EntriesThatWouldLandOutsideTheFolderAreRefused)
{
    // The target sits two levels below the test folder, so an entry that climbs out of it still
    // lands where the test can look: "../escaped" would become outer/escaped. The two links lead
    // to elsewhere, so "link/escaped" would become elsewhere/escaped, and writing to "filelink"
    // would replace the text "keep".
    const stdfs::path outer = dir / "outer";
    const stdfs::path target = outer / "target";
    stdfs::create_directories(target);
    stdfs::create_directories(dir / "elsewhere");
    stdfs::create_symlink(dir / "elsewhere", target / "link");
    WriteFile(dir / "elsewhere" / "file", "keep");
    stdfs::create_symlink(dir / "elsewhere" / "file", target / "filelink");

    struct Case
    {
        const char* szName;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    const std::vector<Case> cases = {
        {"dot-dot folder", {{"..", "<dir>"}, {"../escaped", "x"}}},
        {"dot folder", {{".", "<dir>"}, {"./x", "x"}}},
        {"backslash name", {{"..\\escaped", "x"}}},
        {"through a link", {{"link", "<dir>"}, {"link/escaped", "x"}}},
        {"onto a file link", {{"filelink", "overwritten"}}},
    };
    for (const Case& c : cases)
    {
        const stdfs::path pack = dir / "evil.opk";
        WritePack(pack, c.entries);
        RunResult r = RunOpk({"extract", pack.string(), target.string()});
        EXPECT_EQ(r.nExit, 1) << c.szName;
        EXPECT_FALSE(r.sErr.empty()) << c.szName;
        // The exit code alone would not show whether something was written before the refusal, so
        // the places outside the target are checked as well.
        EXPECT_FALSE(stdfs::exists(outer / "escaped")) << c.szName;
        EXPECT_FALSE(stdfs::exists(dir / "escaped")) << c.szName;
        EXPECT_FALSE(stdfs::exists(dir / "elsewhere" / "escaped")) << c.szName;
        EXPECT_EQ(ReadFile(dir / "elsewhere" / "file"), "keep") << c.szName;
    }
}

TEST_F(Opk, UsageAndCreateErrors)
{
    EXPECT_EQ(RunOpk({}).nExit, 2);
    EXPECT_EQ(RunOpk({"frobnicate", "x"}).nExit, 2);
    // The source folder exists here, so the unknown codec is what gives 2. The next call is well
    // formed but names a missing folder, which gives 1.
    EXPECT_EQ(RunOpk({"create", (dir / "p.opk").string(), dir.string(), "-c", "rar"}).nExit, 2);
    EXPECT_EQ(RunOpk({"create", (dir / "p.opk").string(), (dir / "no_such_folder").string()}).nExit, 1);
    // Names that differ only in case would become one entry.
    const stdfs::path src = dir / "src";
    // Both files exist side by side only on a case-sensitive file system; elsewhere the second
    // write would replace the first.
    WriteFile(src / "Readme.txt", "1");
    WriteFile(src / "README.txt", "2");
    RunResult r = RunOpk({"create", (dir / "p.opk").string(), src.string()});
    EXPECT_EQ(r.nExit, 1);
    EXPECT_NE(r.sErr.find("case"), std::string::npos) << r.sErr;
}

} // namespace
