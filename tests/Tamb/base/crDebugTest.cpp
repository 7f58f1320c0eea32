/*
 * Checks the log writer with a controlled clock and a captured debugger output. The LogFile
 * fixture opens a fresh log for each test and notes the size of the opening lines, and Body() then
 * flushes and returns what was written after them. The clock value and the captured text are
 * file-level state shared with the hooks, so SetUp resets them before the test writes. The tests
 * outside the fixture cover a closed log, the channel table and the timing hooks, and the first of
 * them depends on the fixture having closed its log.
 */
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbThread.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A plain variable is enough, because the tests change it only while no other thread is logging.
uint64_t s_uFakeMs = 0;
uint64_t FakeElapsed()
{
    return s_uFakeMs;
}

// Guards appends from several logging threads. The tests clear and read s_Echo without it, at
// moments when no writer thread is running.
std::mutex s_EchoMutex;
std::string s_Echo;
void CaptureEcho(const char* sz)
{
    std::lock_guard<std::mutex> lock(s_EchoMutex);
    s_Echo += sz;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the line endings as they were written, which the size and text comparisons
    // depend on.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string TestFolder(const char* szName)
{
    fs::path p = fs::path(KESH_BINARY_DIR) / "test-tmp" / "crDebug" / szName;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string() + "/";
}

// Opens a log in its own folder with the clock and the debugger output under test control.
class LogFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the running test, so tests never find each other's logs.
        m_Folder = TestFolder(info->name());
        s_uFakeMs = 0;
        s_Echo.clear();
        // The hooks go in before Init, so the opening lines already use the fake clock and the
        // captured output.
        Debug::SetElapsedMsSource(&FakeElapsed);
        Debug::SetDebugOutput(&CaptureEcho);
        Debug::Init((m_Folder + "logs/").c_str(), (m_Folder + "crashes/").c_str(),
                    (m_Folder + "logs/default.dmp").c_str());
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // closed log.
        ASSERT_TRUE(Debug::IsLogOpen());
        m_Name = Debug::GetLogFileName();
        // The opening lines may still be buffered. Without this flush the size would come out too
        // small and Body() would return a part of them.
        Debug::FlushLog();
        m_nHeader = ReadFile(m_Name).size();
        s_Echo.clear();
    }
    void TearDown() override
    {
        Debug::Done();
        Debug::SetElapsedMsSource(nullptr);
        Debug::SetDebugOutput(nullptr);
        // One test turns this switch off, and it would stay off for the tests that follow.
        Debug::SetOutputDebugString(true);
    }
    // What the test wrote, after the opening lines.
    std::string Body()
    {
        Debug::FlushLog();
        return ReadFile(m_Name).substr(m_nHeader);
    }

    std::string m_Folder;
    std::string m_Name;
    // Size of the file in bytes after Init, used as the offset where a test's own text begins.
    size_t m_nHeader = 0;
};

TEST_F(LogFile, OpeningLinesAndClosingLines)
{
    std::string head = ReadFile(m_Name);
    // The opening line is stored with \r\n endings, unlike ordinary lines, which get a bare \n.
    EXPECT_NE(head.find("*** Debug::Init()\r\n\r\n\r\n"), std::string::npos) << head;
    s_uFakeMs = 1234;
    // Done is called here rather than left to TearDown, so the closing lines can be read. The 1234
    // set on the fake clock must appear as the elapsed time.
    Debug::Done();
    std::string all = ReadFile(m_Name);
    EXPECT_NE(all.find("*** Debug::Done()\r\n"), std::string::npos);
    EXPECT_NE(all.find("Time (ms)\t1234\r\n"), std::string::npos);
    EXPECT_FALSE(Debug::IsLogOpen());
    // Lines after Done reach only the debugger output.
    s_Echo.clear();
    Debug::Log(g_LogDebug, "after done");
    // The comparison with the text read before shows that a closed log leaves the file untouched.
    EXPECT_EQ(ReadFile(m_Name), all);
    EXPECT_EQ(s_Echo, "after done\n");
}

TEST_F(LogFile, NewlineRulesAndTheCutAt2047)
{
    struct Case
    {
        std::string in, out;
    };
    // A line has room for 2047 characters including its newline: 2046 fit with a newline added,
    // while at 2047 the last character gives way to it.
    const std::string x2046(2046, 'x'), x2047(2047, 'x');
    const Case cases[] = {
        {"abc", "abc\n"},
        {"abc\r\n", "abc\r\n"},
        {"", "\n"},
        {x2046, x2046 + "\n"},                 // fits with its newline
        {x2047, x2046 + "\n"},                 // fills the buffer: last character replaced
        {std::string(5000, 'x'), x2046 + "\n"}, // cut, then replaced
        {x2046 + "\n", x2046 + "\n"},
    };
    for (const Case& c : cases)
    {
        std::string before = Body();
        Debug::Log(g_LogCore, "%s", c.in.c_str());
        // Cutting off the earlier text leaves what this one call added. The clock stays at 0
        // throughout, so no time line gets in between.
        std::string added = Body().substr(before.size());
        EXPECT_EQ(added, c.out) << "input length " << c.in.size();
    }
}

TEST_F(LogFile, OneTimeLinePerMillisecondIndentedByThreadNumber)
{
    // Fresh threads get consecutive numbers; their time lines carry number + 5 tabs and the name.
    std::vector<std::string> names = {"LogWorkerA", "LogWorkerB"};
    for (size_t i = 0; i < names.size(); ++i)
    {
        // Each thread is joined before the next one starts, which fixes the order of the text and
        // of the thread numbers. The index is captured by value, the rest by reference.
        std::thread t([&, i] {
            Debug::ScopeGuard scope(names[i].c_str());
            s_uFakeMs = 3723004 + i; // 1 h 2 min 3 s 4 ms
            Debug::Log(g_LogCore, "first");
            Debug::Log(g_LogCore, "same millisecond");
            Debug::Log(g_LogCore, "%s", ""); // an empty line never makes a time line
            s_uFakeMs += 10;
            // The clock has moved, yet an empty line adds only its newline. The new time line
            // waits for the next line with text, so 014 appears after both empty lines.
            Debug::Log(g_LogCore, "%s", "");
            Debug::Log(g_LogCore, "later");
        });
        t.join();
    }
    std::string body = Body();
    std::regex re("^(\t+)LogWorkerA time 1:02:03:004\nfirst\nsame millisecond\n\n\n"
                  "(\t+)LogWorkerA time 1:02:03:014\nlater\n"
                  "(\t+)LogWorkerB time 1:02:03:005\nfirst\nsame millisecond\n\n\n"
                  "(\t+)LogWorkerB time 1:02:03:015\nlater\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, re)) << body;
    // Earlier tests may have used up thread numbers, so the first indent has only a lower limit.
    // What is exact is the difference: the second thread has one tab more.
    EXPECT_GE(m[1].length(), 5);
    EXPECT_EQ(m[1].length(), m[2].length());
    EXPECT_EQ(m[3].length(), m[1].length() + 1);
    EXPECT_EQ(m[4].length(), m[3].length());
}

// The crash report is one block of text: no time lines inside it.
TEST_F(LogFile, SuppressedTimeLinesLeaveTheTextWhole)
{
    // The clock moves from 100 to 101 between the two lines, which would normally put a time line
    // between them.
    Debug::SetTimeLinesSuppressed(true);
    s_uFakeMs = 100;
    Debug::Log(g_LogCore, "Stack:");
    s_uFakeMs = 101;
    Debug::Log(g_LogCore, "7fff0000: 00");
    Debug::SetTimeLinesSuppressed(false);
    s_uFakeMs = 102;
    Debug::Log(g_LogCore, "after");
    const std::string body = Body();
    EXPECT_NE(body.find("Stack:\n7fff0000: 00\n"), std::string::npos) << body;
    // Once the switch is back, the next new millisecond gets its time line again.
    EXPECT_NE(body.find("time 0:00:00:102\nafter\n"), std::string::npos) << body;
}

TEST_F(LogFile, DebuggerCopyFollowsChannelFlagAndSwitch)
{
    Debug::Log(g_LogDebug, "to debugger %d", 1);   // flags 5: bit 2 set
    Debug::Log(g_LogClasses, "file only %d", 2);   // flags 1
    Debug::Log(g_LogLuaGO, "file only %d", 3);     // flags 3
    Debug::Log(g_LogVellMesh, "to debugger %d", 4); // flags FFFFFFF
    Debug::SetOutputDebugString(false);
    Debug::Log(g_LogDebug, "switched off");
    // Bit 2 has the value 4: flags 5 contain it, flags 1 and 3 do not. The last line is missing
    // here because of the switch, but it must still be in the file.
    EXPECT_EQ(s_Echo, "to debugger 1\nto debugger 4\n");
    std::string body = Body();
    for (const char* sz : {"to debugger 1\n", "file only 2\n", "file only 3\n", "to debugger 4\n", "switched off\n"})
        EXPECT_NE(body.find(sz), std::string::npos) << sz;
}

TEST_F(LogFile, LogOnceWritesEachLineOncePerChannel)
{
    for (int i = 0; i < 3; ++i)
    {
        // Nine calls in three rounds leave three lines: texts 7 and 8 on one channel, and text 7
        // once more on the other, because each channel remembers its own lines.
        Debug::LogOnce(g_LogRender, "warning %d", 7);
        Debug::LogOnce(g_LogRender, "warning %d", 8);
        Debug::LogOnce(g_LogGameRenderObjectDbg, "warning %d", 7);
    }
    // The hash covers the line with its newline: both forms are one line.
    Debug::LogOnce(g_LogRender, "warning 7\n");
    std::string body = Body();
    EXPECT_EQ(body, "warning 7\nwarning 8\nwarning 7\n");
}

TEST_F(LogFile, LogTextIsWrittenUnchanged)
{
    Debug::LogText(g_LogCore, "no newline", false);
    // Empty and null texts add nothing, not even the newline that Log would write.
    Debug::LogText(g_LogCore, "", false);
    Debug::LogText(g_LogCore, nullptr, false);
    // The last argument asks for once-only writing. The second "|once" is dropped, while "|again"
    // with false is written both times.
    Debug::LogText(g_LogCore, "|once", true);
    Debug::LogText(g_LogCore, "|once", true);
    Debug::LogText(g_LogCore, "|again", false);
    Debug::LogText(g_LogCore, "|again", false);
    EXPECT_EQ(Body(), "no newline|once|again|again");
}

TEST_F(LogFile, FullBufferIsWrittenOutAndNothingIsLost)
{
    std::string expected;
    for (int i = 0; i < 200; ++i)
    {
        // Each line has 5 + 900 + 1 = 906 bytes, so the loop writes 181200 bytes in all.
        std::string line(900, char('a' + i % 26));
        Debug::Log(g_LogCore, "%04d %s", i, line.c_str());
        char head[8];
        std::snprintf(head, sizeof(head), "%04d ", i);
        expected += head + line + "\n";
    }
    // Most of it reached the file before any flush.
    EXPECT_GT(ReadFile(m_Name).size(), m_nHeader + 100000);
    EXPECT_EQ(Body(), expected);
}

TEST_F(LogFile, OversizedReadyTextIsWrittenThrough)
{
    std::string big(70000, 'q');
    // Short text goes before and after the big one, because the order is at risk if the big text
    // bypasses the buffer: "before|" would then have to be written out first.
    Debug::LogText(g_LogCore, "before|", false);
    Debug::LogText(g_LogCore, big.c_str(), false);
    Debug::LogText(g_LogCore, "|after", false);
    EXPECT_EQ(Body(), "before|" + big + "|after");
}

TEST_F(LogFile, ConcurrentWritersKeepLinesWhole)
{
    std::vector<std::thread> threads;
    // t is captured by value, since the loop variable changes while the threads are already
    // running.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 300; ++i)
                Debug::Log(g_LogCore, "thread %d line %03d %s", t, i, "payload-payload-payload");
        });
    for (auto& th : threads)
        th.join();
    // The body is read only after the joins, so no line can still be on its way.
    std::istringstream in(Body());
    std::string line;
    int counts[4] = {};
    int next[4] = {};
    while (std::getline(in, line))
    {
        int t, i;
        char tail[64];
        // Two lines mixed together would break this pattern or the tail compared below. The
        // payload has no spaces, so %63s takes it whole.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63s", &t, &i, tail), 3) << line;
        ASSERT_STREQ(tail, "payload-payload-payload");
        // next[t] holds the line number expected from thread t, so a lost, repeated or swapped
        // line fails at once.
        ASSERT_EQ(i, next[t]++) << "lines of one thread stay in order";
        ++counts[t];
    }
    for (int c : counts)
        EXPECT_EQ(c, 300);
}

TEST(DebugLog, ClosedLogOnlyEchoes)
{
    // Needs the log closed by whoever opened it before. With an open log, the line would also go
    // to the file and the flush result would mean something else.
    ASSERT_FALSE(Debug::IsLogOpen());
    s_Echo.clear();
    Debug::SetDebugOutput(&CaptureEcho);
    Debug::Log(g_LogDebug, "nowhere");
    EXPECT_EQ(Debug::FlushLog(), 0u);
    Debug::SetDebugOutput(nullptr);
    EXPECT_EQ(s_Echo, "nowhere\n");
}

TEST(DebugLog, ChannelsOfTheSystem)
{
    // Lists the expected name and flags of each channel, and the loop also expects every one of
    // them to be enabled from the start. Flags with bit 2, such as 5, send a copy to the debugger
    // output.
    struct
    {
        LogChannel* p;
        const char* name;
        uint32_t flags;
    } table[] = {
        {&g_LogDebug, "Debug", 5}, {&g_LogSystem, "System", 5}, {&g_LogAssert, "Assert", 5},
        {&g_LogMemDbgAlloc, "memDbgAlloc", 5}, {&g_LogMemProtectionAlloc, "memProtectionAlloc", 5},
        {&g_LogAllocStats, "AllocStats", 5}, {&g_LogFsPool, "fsPool", 5}, {&g_LogConsoleInput, "ConsoleInput", 5},
        {&g_LogConsole, "Console", 5}, {&g_LogClasses, "Classes", 1}, {&g_LogHandle, "Handle", 1},
        {&g_LogCore, "Core", 1}, {&g_LogGO, "GO", 0xFFFFFFF}, {&g_LogSetStateDbg, "SetStateDbg", 0xFFFFFFF},
        {&g_LogKeshEntity, "Kesh_Entity", 0xFFFFFFF}, {&g_LogEntityLoad, "EntityLoad", 0xFFFFFFF},
        {&g_LogRealm, "realm", 5}, {&g_LogLuaGO, "LuaGO", 3}, {&g_LogRender, "render", 5},
        {&g_LogGameRenderObjectDbg, "GameRenderObjectDbg", 0xFFFFFFF}, {&g_LogVellRObj, "VellRObj", 5},
        {&g_LogVellAnim, "VellAnim", 0xFFFFFFF}, {&g_LogVellAnimRObj, "VellAnimRObj", 0xFFFFFFF},
        {&g_LogVellMesh, "VellMesh", 0xFFFFFFF}, {&g_LogVellMeshPersist, "VellMeshPersist", 0xFFFFFFF},
        {&g_LogVellShader, "Vell_Shader", 5}, {&g_LogDbgDTMCat, "dbgDTMCat", 2},
    };
    for (const auto& c : table)
    {
        EXPECT_STREQ(c.p->m_szName, c.name);
        EXPECT_EQ(c.p->m_uFlags, c.flags) << c.name;
        EXPECT_EQ(c.p->m_bEnabled, 1) << c.name;
    }
    // A channel made elsewhere joins the list at its head.
    static LogChannel extra("ExtraChannel", 1);
    // The list links channels by address, so extra is static and outlives the test. The check
    // holds only while g_LogDbgDTMCat is the head, so a channel created earlier in the run would
    // break it.
    EXPECT_EQ(extra.m_pNext, &g_LogDbgDTMCat);
}

TEST(DebugTimingHooks, NestedUseIsTimedOnce)
{
    // Static because the hook is found by name afterwards and must not disappear with the test.
    static Debug::TimingHook hook("Test :: Nested");
    char out[256];
    Debug::FormatTimingHook("Test :: Never", out, sizeof(out));
    EXPECT_STREQ(out, "Hook 'Test :: Never' not found!\n");
    {
        Debug::TimingScope outer(hook);
        Debug::TimingScope inner(hook);
    }
    {
        Debug::TimingScope again(hook);
    }
    ASSERT_EQ(Debug::FindTimingHook("Test :: Nested"), &hook);
    // The outer and inner scopes together count as one call and the later scope as the second. The
    // depth must return to 0, or the next use would be taken for a nested one.
    EXPECT_EQ(hook.m_uCalls, 2u);
    EXPECT_EQ(hook.m_nDepth, 0);
    Debug::FormatTimingHook("Test :: Nested", out, sizeof(out));
    // The times differ from run to run, so only the form of the line and the 2 calls are fixed.
    EXPECT_TRUE(std::regex_match(std::string(out), std::regex("Test :: Nested: [0-9.]+ ms in 2 calls, [0-9.]+ per call\n")))
        << out;
}

} // namespace
