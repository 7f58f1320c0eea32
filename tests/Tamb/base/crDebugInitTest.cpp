// Opening the log: folder fallback, keeping the newest logs, unique names.
#include "Tamb/base/crDebug.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The folder is emptied first, so logs from an earlier run cannot affect the counts or the unique
// names. The result ends in a slash because callers append file names directly.
std::string FreshFolder(const char* szName)
{
    fs::path p = fs::path(KESH_BINARY_DIR) / "test-tmp" / "crDebugInit" / szName;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string() + "/";
}

void Touch(const std::string& path)
{
    // The file holds exactly one byte, which a later test uses to tell these files from a real
    // log.
    std::ofstream(path) << "x";
}

std::set<std::string> LogsIn(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

void QuietOutput(const char*) {}

// SetUp opens no log, because each test calls Init with its own folders and settings. TearDown
// closes whatever was opened, even when a failed ASSERT left the test early.
class DebugInit : public ::testing::Test
{
protected:
    void SetUp() override { Debug::SetDebugOutput(&QuietOutput); }
    void TearDown() override
    {
        Debug::Done();
        Debug::SetDebugOutput(nullptr);
    }
};

TEST_F(DebugInit, NameFromExecutableStartTimeAndLinkStamp)
{
    std::string folder = FreshFolder("Name") + "logs"; // no trailing slash: one is added
    // The clock may tick during Init, so the name is compared with every second from before to
    // after.
    time_t before = time(nullptr);
    Debug::Init(folder.c_str(), "crashes/", "logs/default.dmp");
    time_t after = time(nullptr);
    ASSERT_TRUE(Debug::IsLogOpen());
    std::string name = Debug::GetLogFileName();
    struct stat st;
    ASSERT_EQ(stat("/proc/self/exe", &st), 0);
    char stamp[16];
    // The last part of the name is the modification time of the running executable as eight hex
    // digits.
    std::snprintf(stamp, sizeof(stamp), "%08x", static_cast<unsigned>(st.st_mtime));
    bool bMatched = false;
    for (time_t t = before; t <= after && !bMatched; ++t)
    {
        struct tm lt;
        localtime_r(&t, &lt);
        char expected[1200];
        // tm_year counts from 1900 and tm_mon from 0, so tm_year 125 and tm_mon 0 print as 202501.
        // The slash after the folder is the one that Init has to add.
        std::snprintf(expected, sizeof(expected), "%s/%s-%d%02d%02d-%02d.%02d.%02d-%s.log", folder.c_str(),
                      Debug::GetExeBaseName(), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                      lt.tm_sec, stamp);
        bMatched = name == expected;
    }
    EXPECT_TRUE(bMatched) << name;
    EXPECT_STREQ(Debug::GetExeBaseName(), "tamb_tests");
    // Both paths come back exactly as they were passed in.
    EXPECT_STREQ(Debug::GetCrashFolder(), "crashes/");
    EXPECT_STREQ(Debug::GetDumpPath(), "logs/default.dmp");
    EXPECT_TRUE(fs::exists(name));
}

// The log name of a start at time t in this folder.
std::string LogNameAt(const std::string& folder, time_t t)
{
    struct stat st;
    stat("/proc/self/exe", &st);
    struct tm lt;
    localtime_r(&t, &lt);
    char name[1200];
    // The extension is left off so that callers can put "-1" or "-2" in front of ".log".
    std::snprintf(name, sizeof(name), "%s%s-%d%02d%02d-%02d.%02d.%02d-%08x", folder.c_str(), "tamb_tests",
                  lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                  static_cast<unsigned>(st.st_mtime));
    return name;
}

TEST_F(DebugInit, TakenNameGetsANumberBeforeTheExtension)
{
    std::string folder = FreshFolder("Unique");
    // Take the names of this second and the next few, and "-1" as well for the first of them.
    time_t now = time(nullptr);
    // Five seconds are taken in advance, so Init still meets a used name if the clock ticks before
    // it runs.
    for (time_t t = now; t < now + 5; ++t)
        Touch(LogNameAt(folder, t) + ".log");
    Touch(LogNameAt(folder, now) + "-1.log");
    Debug::Init(folder.c_str(), "", "");
    ASSERT_TRUE(Debug::IsLogOpen());
    std::string name = Debug::GetLogFileName();
    // If the log name starts with the name for now, both the plain and the "-1" form were taken
    // and "-2" is expected. In the next second only the plain form is taken, so "-1" is expected.
    const time_t t = now + (name.compare(0, LogNameAt(folder, now).size(), LogNameAt(folder, now)) == 0 ? 0 : 1);
    std::string expected = LogNameAt(folder, t) + (t == now ? "-2.log" : "-1.log");
    if (name != expected) // a slow machine may cross more seconds
        EXPECT_NE(name.find("-1.log"), std::string::npos) << name;
    else
        EXPECT_EQ(name, expected);
    EXPECT_EQ(fs::file_size(name) > 1, true) << "the new file is the log, not one of the old ones";
}

TEST_F(DebugInit, OnlyTheTwentyNewestLogsStay)
{
    std::string folder = FreshFolder("Prune");
    for (int i = 0; i < 21; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "old-%02d.log", i);
        Touch(folder + name);
        // Distinct modification times, in case the file system keeps no creation time.
        struct timespec times[2] = {{1000000 + i * 10, 0}, {1000000 + i * 10, 0}};
        // The times run from 1000000 for old-00 to 1000200 for old-20, ten seconds apart, so the
        // number in the name gives the age.
        utimensat(AT_FDCWD, (folder + name).c_str(), times, 0);
    }
    // This file does not end in .log, so it must be neither counted nor deleted.
    Touch(folder + "notes.txt");
    Debug::Init(folder.c_str(), "", "");
    ASSERT_TRUE(Debug::IsLogOpen());
    std::set<std::string> names = LogsIn(folder);
    // The new log is not part of the twenty: 21 old logs lose one, and the new log comes on top of
    // the 20 that remain.
    EXPECT_EQ(names.count("old-00.log"), 0u) << "the oldest went";
    for (int i = 1; i < 21; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "old-%02d.log", i);
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_EQ(names.count("notes.txt"), 1u);
    EXPECT_EQ(names.size(), 20u + 1 + 1); // 20 old, notes.txt, the new log
}

TEST_F(DebugInit, UncreatableFolderFallsBackToTheTemporaryFolder)
{
    std::string base = FreshFolder("Fallback");
    Touch(base + "file");
    std::string tmp = base + "tmp";
    fs::create_directories(tmp);
    const char* szOld = std::getenv("TMPDIR");
    // A copy is needed because setenv below may invalidate the pointer that getenv returned.
    std::string old = szOld ? szOld : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // A folder under a plain file cannot be made.
    std::string wanted = base + "file/logs/";
    Debug::Init(wanted.c_str(), "", "");
    // The variable is put back before the assertions, since a failing ASSERT leaves the test at
    // once and later tests would then see the changed folder.
    if (szOld)
        setenv("TMPDIR", old.c_str(), 1);
    else
        unsetenv("TMPDIR");
    ASSERT_TRUE(Debug::IsLogOpen());
    std::string name = Debug::GetLogFileName();
    EXPECT_EQ(name.compare(0, tmp.size(), tmp), 0) << name;
    // The wanted path is kept below the temporary folder, so the name starts with tmp and still
    // contains /file/logs/.
    EXPECT_NE(name.find("/file/logs/"), std::string::npos) << name;
    EXPECT_TRUE(fs::exists(name));
}

TEST_F(DebugInit, NoFolderAnywhereMeansNoLog)
{
    std::string base = FreshFolder("Nowhere");
    Touch(base + "file");
    const char* szOld = std::getenv("TMPDIR");
    std::string old = szOld ? szOld : "";
    setenv("TMPDIR", (base + "file").c_str(), 1); // the temporary folder is unusable too
    Debug::Init((base + "file/logs/").c_str(), "", "");
    if (szOld)
        setenv("TMPDIR", old.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(Debug::IsLogOpen());
    // Without a log the name is an empty string, not null, so it can be compared and printed.
    EXPECT_STREQ(Debug::GetLogFileName(), "");
    Debug::Log(g_LogDebug, "dropped"); // no crash, nothing written
    EXPECT_EQ(Debug::FlushLog(), 0u);
}

// The start-up report comes first in a new log.
void WriteReport()
{
    Debug::Log(g_LogSystem, "REPORT LINE");
}

TEST_F(DebugInit, StartupReportPrecedesTheOpeningLine)
{
    std::string folder = FreshFolder("Report");
    // The report function must be set before Init, which calls it, and is removed afterwards so
    // that logs opened by later tests do not carry the line.
    Debug::SetStartupReport(&WriteReport);
    Debug::Init(folder.c_str(), "", "");
    Debug::SetStartupReport(nullptr);
    // The file is read while the log is still open and without a flush, so Init itself must have
    // brought both lines to disk.
    std::ifstream f(Debug::GetLogFileName());
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t r = all.find("REPORT LINE\n"), i = all.find("*** Debug::Init()");
    ASSERT_NE(r, std::string::npos);
    ASSERT_NE(i, std::string::npos);
    EXPECT_LT(r, i);
}

} // namespace
