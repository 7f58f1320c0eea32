// Started with KESH_ALLOC_STATS=1 (see CMakeLists.txt): the statistics are the global allocator
// from the first allocation on, and SaveAllocStats, ResetAllocStats and ResetMemStats act on them.
#include "Kesh/luaStateFixture.h"

#include <fstream>
#include <sstream>
#include <string>

#include "Kesh/api/apiEngineTable.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/base/memDbgAlloc.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"

namespace {

std::string ReadText(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(AllocStatsSwitch, InstalledOnTheFirstAllocation)
{
    Tamb::CAllocStats* p = Tamb::GetAllocStats();
    ASSERT_NE(p, nullptr) << "run with KESH_ALLOC_STATS=1";
    EXPECT_EQ(static_cast<Tamb::IAllocator*>(p), Tamb::GetGlobalAllocator());
    EXPECT_GT(p->GetCount(), 0u) << "static set-up allocates before main";
    // new, the containers and the engine's allocations all pass through it.
    Tamb::ClearAllocSizeStats();
    delete new char[20];
    void* pHuge = Tamb::MemAlloc(size_t(64) << 20);
    ASSERT_NE(pHuge, nullptr);
    Tamb::MemFree(pHuge);
    EXPECT_EQ(p->GetCount(), 2u);
    EXPECT_EQ(p->GetBucket(Tamb::CAllocStats::Bucket(20)), 1u);
    EXPECT_EQ(p->GetBucket(23), 1u);
}

class AllocStatsScripts : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterEngineFunctions(L);
        FS::GetRoot(m_OldRoot);
        Tamb::FileSystemPtr fs;
        ASSERT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
    }
    void TearDown() override
    {
        FS::SetRoot(m_OldRoot);
        LuaStateTest::TearDown();
    }
    fstest::TempDir m_Dir;
    Tamb::FileSystemPtr m_OldRoot;
};

TEST_F(AllocStatsScripts, SaveWritesTheReportAndTheResetsClearIt)
{
    ASSERT_NE(Tamb::GetAllocStats(), nullptr);
    for (const char* szReset : {"ResetAllocStats", "ResetMemStats"})
    {
        SCOPED_TRACE(szReset);
        ASSERT_EQ(Run("ResetAllocStats()"), "");
        // Nothing of the script state's own is 32 MiB or more: the one block is this one.
        void* pHuge = Tamb::MemAlloc(size_t(40) << 20);
        ASSERT_NE(pHuge, nullptr);
        ASSERT_EQ(Run("SaveAllocStats('stats.txt')"), "");
        Tamb::MemFree(pHuge);
        const std::string s = ReadText(m_Dir.Root() + "stats.txt");
        EXPECT_EQ(s.rfind("Total number of allocations: ", 0), 0u) << s;
        EXPECT_NE(s.find("\nDistribution:\nsize under 8 bytes : "), std::string::npos) << s;
        EXPECT_NE(s.find("\nlarger sizes : 1 allocations\n"), std::string::npos) << s;
        EXPECT_EQ(s.back(), '\n');

        ASSERT_EQ(Run((std::string(szReset) + "() SaveAllocStats('stats.txt')").c_str()), "");
        const std::string t = ReadText(m_Dir.Root() + "stats.txt");
        EXPECT_NE(t.find("\nlarger sizes : 0 allocations\n"), std::string::npos) << t;
        EXPECT_EQ(t.rfind("Total number of allocations: ", 0), 0u) << t;
        EXPECT_EQ(t.find("Total number", 1), std::string::npos) << "truncated, not appended";
    }
    // A file that cannot be written is not reported.
    EXPECT_EQ(Run("SaveAllocStats('no/such/folder/stats.txt')"), "");
    EXPECT_TRUE(TakeLuaErrors().empty());
}

} // namespace
