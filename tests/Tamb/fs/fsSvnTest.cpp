// The svn client on a working copy the test makes: a repository (svnadmin create), a checkout,
// files committed and then modified, unversioned and missing.
#include "Tamb/fs/fsSvn.h"
#include "platform/process/plProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace stdfs = std::filesystem;

// Takes the arguments as a list and returns the standard output. A failure is recorded but does
// not stop the caller, which goes on with whatever output there was.
std::string RunTool(std::vector<std::string> argv)
{
    Plat::ProcessOptions opts;
    opts.bCapture = true;
    Plat::ProcessResult res;
    EXPECT_TRUE(Plat::RunProcess(argv, opts, res)) << argv[0];
    EXPECT_EQ(res.nExitCode, 0) << res.sErr;
    return res.sOut;
}

// Counts the commands run and the operations reached through the client's own dispatch.
class CountingClient : public Tamb::SvnClient
{
public:
    // Each override adds to its counter and then calls the base class. SyncUnversioned is not
    // overridden, so the counts show which virtual operations it reaches from inside the base
    // class.
    int nRuns = 0, nStatus = 0, nAdd = 0, nDelete = 0;
    Tamb::ErrorText Status(const char* szPath, std::map<std::string, std::string>& map, bool bVerbose,
                           bool bRecursive) override
    {
        ++nStatus;
        return SvnClient::Status(szPath, map, bVerbose, bRecursive);
    }
    Tamb::ErrorText Add(const char* szBase, const std::vector<std::string>& files, bool bVerbose) override
    {
        ++nAdd;
        return SvnClient::Add(szBase, files, bVerbose);
    }
    Tamb::ErrorText Delete(const char* szBase, const std::vector<std::string>& files, bool bVerbose) override
    {
        ++nDelete;
        return SvnClient::Delete(szBase, files, bVerbose);
    }

protected:
    Tamb::ErrorText Run(const char* szWorkDir, const std::vector<std::string>& args, std::string& sOut,
                        std::string& sErr) override
    {
        // Counts commands, not operations.
        ++nRuns;
        return SvnClient::Run(szWorkDir, args, sOut, sErr);
    }
};

// Gives each test its own repository and working copy, with a.txt, b.txt and c.txt committed as
// revision 1. The svn and svnadmin programs must be available. The folder is named after the test
// and is left in place afterwards.
class SvnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Root = stdfs::path(KESH_BINARY_DIR) / "svn_tests" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // There is no teardown, so what an earlier run left must go first, or svnadmin would meet
        // an existing repository.
        stdfs::remove_all(m_Root);
        stdfs::create_directories(m_Root);
        RunTool({"svnadmin", "create", (m_Root / "repo").string()});
        m_Wc = (m_Root / "wc").string();
        RunTool({"svn", "checkout", "-q", "file://" + (m_Root / "repo").string(), m_Wc});
        Put("a.txt", "a");
        Put("b.txt", "b");
        Put("c.txt", "c");
        // The "--" ends the options, so that what follows is taken as paths.
        RunTool({"svn", "add", "-q", "--", W("a.txt"), W("b.txt"), W("c.txt")});
        RunTool({"svn", "commit", "-q", "-m", "first", "--", m_Wc});
        // A commit leaves the folder itself at its old revision. The update brings the folder and
        // files to revision 1 together.
        RunTool({"svn", "update", "-q", "--", m_Wc});
    }
    // Makes one file of each kind and leaves c.txt clean, so that tests can also check what
    // happens to an unchanged file.
    void Dirty()
    {
        Put("a.txt", "changed");  // modified
        Put("u.txt", "new");      // unversioned
        // Removed behind svn's back: svn still tracks the file and reports it with '!'.
        stdfs::remove(W("b.txt")); // missing
    }
    void Put(const std::string& name, const std::string& text) { std::ofstream(W(name), std::ios::binary) << text; }
    std::string W(const std::string& name) const { return m_Wc + "/" + name; }
    std::string StatusText() { return RunTool({"svn", "status", "--", m_Wc}); }

    stdfs::path m_Root;
    std::string m_Wc;
};

TEST_F(SvnTest, StatusInBothWidths)
{
    Dirty();
    Tamb::SvnClient svn;
    std::map<std::string, std::string> map;
    ASSERT_EQ(svn.Status(m_Wc.c_str(), map, false, true), nullptr);
    // The clean c.txt is not listed without the verbose flag.
    ASSERT_EQ(map.size(), 3u);
    // The value is the eight status columns, blanks included; the key is the full path.
    EXPECT_EQ(map[W("a.txt")], "M       ");
    EXPECT_EQ(map[W("b.txt")], "!       ");
    EXPECT_EQ(map[W("u.txt")], "?       ");

    std::map<std::string, std::string> verbose;
    ASSERT_EQ(svn.Status(m_Wc.c_str(), verbose, true, false), nullptr);
    EXPECT_EQ(verbose.size(), 5u); // the folder and its four files
    // Verbose values are wider, as they hold the revision columns too, and clean files are now
    // listed. The revision is right-aligned, so its digit 1 stands in column 18 after 17 blanks.
    EXPECT_EQ(verbose[W("c.txt")].size(), 41u);
    EXPECT_EQ(verbose[W("c.txt")].substr(0, 18), "                 1");
    EXPECT_EQ(verbose[W("a.txt")][0], 'M');
}

// With a map, the call returns 0 and puts the results in the map under names relative to the
// folder. With a null map, the value for the one path is the return value itself. A locally
// modified file gives 999999999 instead of its revision, while the missing b.txt still gives 1.
TEST_F(SvnTest, StatusRevisionsAndInfo)
{
    Dirty();
    Tamb::SvnClient svn;
    std::map<std::string, int32_t> revs;
    EXPECT_EQ(svn.StatusRevisions(m_Wc.c_str(), &revs), 0);
    EXPECT_EQ(revs["a.txt"], 999999999);
    EXPECT_EQ(revs["b.txt"], 1);
    EXPECT_EQ(revs["c.txt"], 1);
    EXPECT_EQ(revs.count("u.txt"), 0u); // no revisions: no entry
    EXPECT_EQ(svn.StatusRevisions(W("c.txt").c_str(), nullptr), 1);
    EXPECT_EQ(svn.StatusRevisions(W("a.txt").c_str(), nullptr), 999999999);
    EXPECT_EQ(svn.StatusRevisions("/", nullptr), 0);

    std::map<std::string, std::string> info;
    // Starts as a non-null text, so the null check below proves that a successful call resets it.
    Tamb::ErrorText err = "unset";
    EXPECT_TRUE(svn.Info(info, W("c.txt").c_str(), "", err));
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(info["URL"], "file://" + (m_Root / "repo/c.txt").string());
    EXPECT_EQ(info["Last Changed Rev"], "1");
    EXPECT_TRUE(svn.Info(info, W("c.txt").c_str(), "1", err));
    EXPECT_EQ(info["Revision"], "1");
    // Outside a working copy: false without an error; a bad revision: false with one.
    EXPECT_FALSE(svn.Info(info, m_Root.c_str(), "", err));
    EXPECT_EQ(err, nullptr);
    // The map still held the entries of the call before, so a failed call must have cleared it.
    EXPECT_TRUE(info.empty());
    EXPECT_FALSE(svn.Info(info, W("c.txt").c_str(), "99", err));
    EXPECT_STREQ(err, "File System Error");

    EXPECT_TRUE(svn.IsVersioned(W("c.txt").c_str(), err));
    // Not being versioned is an answer, not a failure: the result is false and the error stays
    // null, also outside a working copy.
    EXPECT_FALSE(svn.IsVersioned(W("u.txt").c_str(), err));
    EXPECT_EQ(err, nullptr);
    EXPECT_FALSE(svn.IsVersioned(m_Root.c_str(), err));
    EXPECT_EQ(err, nullptr);
    EXPECT_STREQ(svn.CommitDialog(m_Wc.c_str()), Tamb::errNoCommitDialog);
}

TEST_F(SvnTest, NamesThatLookLikeOptionsOrShellAreOnlyNames)
{
    // In a shell command line the quote would close the quoted name and "touch x" would run. The
    // name "-r.txt" would be read as an option if it were passed without protection.
    const std::string evil = "a\"; touch x; \".txt";
    Put("-r.txt", "r");
    Put(evil, "e");
    Tamb::SvnClient svn;
    ASSERT_EQ(svn.Add(m_Wc.c_str(), {"-r.txt", evil}, false), nullptr);
    std::map<std::string, std::string> map;
    ASSERT_EQ(svn.Status(m_Wc.c_str(), map, false, true), nullptr);
    EXPECT_EQ(map[W("-r.txt")], "A       ");
    EXPECT_EQ(map[W(evil)], "A       ");
    EXPECT_EQ(map.size(), 2u);
    // A stray command could have made its file in the test's own current folder or in the working
    // copy, so both are checked.
    EXPECT_FALSE(stdfs::exists("x"));
    EXPECT_FALSE(stdfs::exists(W("x")));

    ASSERT_EQ(svn.Delete(m_Wc.c_str(), {"c.txt"}, true), nullptr);
    map.clear();
    ASSERT_EQ(svn.Status(m_Wc.c_str(), map, false, true), nullptr);
    // The file is scheduled for deletion, and status shows it until a commit.
    EXPECT_EQ(map[W("c.txt")], "D       ");
    EXPECT_TRUE(stdfs::exists(m_Wc)); // the base folder itself is never on the delete list
    // An empty list succeeds with nothing to do.
    EXPECT_EQ(svn.Delete(m_Wc.c_str(), {}, false), nullptr);
}

TEST_F(SvnTest, ChangeLists)
{
    Dirty();
    Tamb::SvnClient svn;
    std::vector<std::string> files{W("a.txt"), W("c.txt")};
    ASSERT_EQ(svn.ChangelistAdd("-my list", files), nullptr);
    // The call empties the caller's vector, so a caller that still needs the names must keep a
    // copy.
    EXPECT_TRUE(files.empty());
    std::string text = StatusText();
    EXPECT_NE(text.find("--- Changelist '-my list':"), std::string::npos) << text;
    // The heading is skipped; the files keep their status.
    std::map<std::string, std::string> map;
    ASSERT_EQ(svn.Status(m_Wc.c_str(), map, false, true), nullptr);
    // Three entries come from Dirty(), and c.txt makes the fourth.
    EXPECT_EQ(map.size(), 4u); // a clean file on a list is listed too
    EXPECT_EQ(map[W("a.txt")], "M       ");
    EXPECT_EQ(map[W("c.txt")], "        ");
    // Given the folder, it takes the files below it off the list, and the heading disappears with
    // the last of them.
    ASSERT_EQ(svn.ChangelistRemove("-my list", m_Wc.c_str()), nullptr);
    text = StatusText();
    EXPECT_EQ(text.find("Changelist"), std::string::npos) << text;
}

TEST_F(SvnTest, SyncUnversioned)
{
    CountingClient clean;
    ASSERT_EQ(clean.SyncUnversioned(m_Wc.c_str(), false, true), nullptr);
    // With nothing to change, the single status command is the only one run.
    EXPECT_EQ(clean.nRuns, 1);
    EXPECT_EQ(clean.nStatus, 1);
    EXPECT_EQ(clean.nAdd + clean.nDelete, 0);

    Dirty();
    CountingClient dirty;
    ASSERT_EQ(dirty.SyncUnversioned(m_Wc.c_str(), false, true), nullptr);
    // One status drives both changes: the missing b.txt goes to Delete and the unversioned u.txt
    // to Add, one call for each kind.
    EXPECT_EQ(dirty.nStatus, 1);
    EXPECT_EQ(dirty.nDelete, 1);
    EXPECT_EQ(dirty.nAdd, 1);
    std::map<std::string, std::string> map;
    Tamb::SvnClient svn;
    ASSERT_EQ(svn.Status(m_Wc.c_str(), map, false, true), nullptr);
    EXPECT_EQ(map[W("b.txt")], "D       ");
    EXPECT_EQ(map[W("u.txt")], "A       ");
}

TEST(SvnLists, TargetsAndParsers)
{
    using V = std::vector<std::string>;
    // The trailing slash of the base is trimmed, the flag puts the base itself first, and an
    // absolute name is kept as it is.
    EXPECT_EQ(Tamb::SvnClient::TargetList("/work/", {"a.txt", "/abs/x.txt"}, true), (V{"/work", "/work/a.txt", "/abs/x.txt"}));
    EXPECT_EQ(Tamb::SvnClient::TargetList("/work", {"a.txt"}, false), (V{"/work/a.txt"}));
    // An empty base adds neither a prefix nor an entry of its own, even with the flag set.
    EXPECT_EQ(Tamb::SvnClient::TargetList("", {"a.txt"}, true), (V{"a.txt"}));

    std::map<std::string, std::string> info;
    // A line splits at its first ": ", so the value "a: b" stays whole. Lines without a key or a
    // separator are dropped, which leaves Path and URL.
    Tamb::ParseSvnInfo("Path: x\nURL: a: b\n: no key\nno separator\nRevision: 4", info);
    EXPECT_EQ(info.size(), 2u);
    EXPECT_EQ(info["URL"], "a: b");
    EXPECT_EQ(info.count("Revision"), 0u); // no line end: not taken

    EXPECT_EQ(Tamb::ParseSvnStatusRevisions("svn: E155007: nothing", "p", nullptr), 0);
    // An unversioned line with two numbers gives 999999998, one below the value for a modified
    // file.
    EXPECT_EQ(Tamb::ParseSvnStatusRevisions("?      12  5 x\n", "p", nullptr), 999999998);
    EXPECT_EQ(Tamb::ParseSvnStatusRevisions("?      12  x\n   7  3 u p/f\n", "p", nullptr), 3); // one number: no value
    // The second number is the result: 3, not 7.
    EXPECT_EQ(Tamb::ParseSvnStatusRevisions("       7  3 u p/f\n", "p", nullptr), 3);

    EXPECT_TRUE(Tamb::IsNotWorkingCopyMessage("is not a working copy\n"));
    EXPECT_TRUE(Tamb::IsNotWorkingCopyMessage("svn: warning: W155007: '/tmp' is not a working copy\n"));
    // The message counts on the first line only; here another error comes before it. The next case
    // shows that it also needs its line end.
    EXPECT_FALSE(Tamb::IsNotWorkingCopyMessage("svn: E1: x\nsvn: '/tmp' is not a working copy\n"));
    EXPECT_FALSE(Tamb::IsNotWorkingCopyMessage("is not a working copy"));
}

} // namespace
