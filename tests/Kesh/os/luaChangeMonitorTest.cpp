// The file change monitor as scripts see it: CNSMonitor over folders of a native root, polled
// through CNSProcess, batches delivered to "FileSystemChanged".
#include "luaStateFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Kesh/os/luaChangeMonitor.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "lua/lua.h"
#include "platform/process/plProcess.h"

namespace {

namespace stdfs = std::filesystem;

class ChangeMonitorTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_Root = stdfs::path(KESH_BINARY_DIR) / "change_monitor" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        stdfs::remove_all(m_Root);
        stdfs::create_directories(m_Root / "Data/x");
        stdfs::create_directories(m_Root / "Other");
        std::ofstream(m_Root / "Data/x/b.txt") << "b";
        std::ofstream(m_Root / "Data/a.txt") << "a";
        ASSERT_EQ(FS::BuildFileSystemTree((m_Root.string() + "/").c_str()), nullptr);
        m_nOldPeriod = Kesh::Vars::const_FSChangeNotifyTimeMs.m_nValue;
        Kesh::Vars::const_FSChangeNotifyTimeMs.Set(30);
        ASSERT_EQ(Run("changes = {} function FileSystemChanged(t) for _, c in ipairs(t) do "
                      "changes[#changes + 1] = c.filename .. ' ' .. c.change end end"),
                  "");
    }
    void TearDown() override
    {
        Kesh::DestroyChangeNotifications();
        Kesh::Vars::const_FSChangeNotifyTimeMs.Set(m_nOldPeriod);
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
        LuaStateTest::TearDown();
    }
    // Polls until a batch arrived (or a generous limit passed); the changes joined by "|".
    std::string Deliveries(int nMaxMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMaxMs);
        while (std::chrono::steady_clock::now() < end)
        {
            Run("CNSProcess()");
            if (Run("return #changes") != "0")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Take();
    }
    // Polls through a few delivery windows.
    std::string Quiet(int nWindows = 4)
    {
        for (int i = 0; i < nWindows * 8; ++i)
        {
            Run("CNSProcess()");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Take();
    }
    std::string Take() { return Run("local s = table.concat(changes, '|') changes = {} return s"); }
    void Touch(const stdfs::path& p) { ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }

    stdfs::path m_Root;
    int32_t m_nOldPeriod = 2000;
};

TEST_F(ChangeMonitorTest, TouchReachesScriptsAsModified)
{
    ASSERT_EQ(Run("return CNSMonitor({'Data', 'Missing', 'Other'})"), "");
    Touch(m_Root / "Data/x/b.txt");
    Touch(m_Root / "Data/x/b.txt");
    std::ofstream(m_Root / "Data/x/b.txt", std::ios::app) << "more";
    EXPECT_EQ(Deliveries(), "Data/x/b.txt Modified");  // one change for the window
    std::ofstream(m_Root / "Other/o.txt") << "o";
    EXPECT_EQ(Deliveries(), "Other/o.txt Created");    // the missing folder does not stop the rest
}

TEST_F(ChangeMonitorTest, DeletedRenamedAndShortLivedFiles)
{
    ASSERT_EQ(Run("return CNSMonitor({'Data'})"), "");
    stdfs::remove(m_Root / "Data/a.txt");
    EXPECT_EQ(Deliveries(), "Data/a.txt Deleted");
    // Made and removed before the check: never delivered.
    std::ofstream(m_Root / "Data/brief.txt") << "x";
    stdfs::remove(m_Root / "Data/brief.txt");
    EXPECT_EQ(Quiet(), "");
    // A rename gives the new name as modified; the old name is not reported.
    stdfs::rename(m_Root / "Data/x/b.txt", m_Root / "Data/x/renamed.txt");
    EXPECT_EQ(Deliveries(), "Data/x/renamed.txt Modified");
}

TEST_F(ChangeMonitorTest, NewFoldersAreWatched)
{
    ASSERT_EQ(Run("return CNSMonitor({'Data/'})"), "");
    stdfs::create_directories(m_Root / "Data/new/deeper");
    EXPECT_EQ(Quiet(), ""); // folders cannot be opened as files: not delivered
    std::ofstream(m_Root / "Data/new/deeper/c.txt") << "c";
    EXPECT_EQ(Deliveries(), "Data/new/deeper/c.txt Created");
}

TEST_F(ChangeMonitorTest, FileHeldOpenForWritingComesAfterItCloses)
{
    ASSERT_EQ(Run("return CNSMonitor({'Data'})"), "");
    const stdfs::path file = m_Root / "Data/held.txt";
    const stdfs::path release = m_Root / "release";
    Plat::ProcessResult res;
    std::thread child([&] {
        Plat::ProcessOptions opts;
        const std::string script = "exec 3>>'" + file.string() + "'; echo held >&3; "
                                   "while [ ! -e '" + release.string() + "' ]; do sleep 0.02; done";
        Plat::RunProcess({"sh", "-c", script}, opts, res);
    });
    std::error_code ec;
    for (int i = 0; i < 2000 && stdfs::file_size(file, ec) != 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(stdfs::file_size(file), 5u);
    EXPECT_EQ(Quiet(6), ""); // still open for writing: kept back
    std::ofstream(release) << "go";
    child.join();
    EXPECT_EQ(res.nExitCode, 0);
    EXPECT_EQ(Deliveries(), "Data/held.txt Created");
}

TEST_F(ChangeMonitorTest, ScriptSideEdges)
{
    // Bad arguments: the report and "bad params".
    EXPECT_EQ(Run("return CNSMonitor('Data')"), "bad params");
    EXPECT_EQ(Run("return CNSMonitor({'Data'}, 2)"), "bad params");
    ASSERT_EQ(TakeLuaErrors().size(), 2u);
    // Without a handler the batch goes quietly; a failing handler is reported and polling goes on.
    ASSERT_EQ(Run("return CNSMonitor({'Data'})"), "");
    Run("saved = FileSystemChanged FileSystemChanged = nil");
    Touch(m_Root / "Data/a.txt");
    Quiet();
    EXPECT_TRUE(TakeLuaErrors().empty());
    Run("FileSystemChanged = function() raise('planted') end");
    Touch(m_Root / "Data/a.txt");
    Quiet();
    const std::vector<std::string> errors = TakeLuaErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Error while calling LUA function: FileSystemChanged"), std::string::npos);
    // A second monitor replaces the first; a handler may even replace it while it runs.
    Run("FileSystemChanged = function(t) saved(t) CNSMonitor({'Data/x'}) end");
    Touch(m_Root / "Data/a.txt");
    EXPECT_EQ(Deliveries(), "Data/a.txt Modified");
    Touch(m_Root / "Data/a.txt");
    Touch(m_Root / "Data/x/b.txt");
    EXPECT_EQ(Deliveries(), "Data/x/b.txt Modified");
    EXPECT_EQ(Tamb::g_pChangeNotificationSystem->GetWatchedFolderCount(), 1u);
}

} // namespace
