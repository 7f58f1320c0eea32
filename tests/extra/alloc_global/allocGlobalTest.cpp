#include "Tamb/base/memAlloc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Counts what passes through it; the blocks themselves come from the standard allocator.
class CountingAllocator : public Tamb::CStdAllocator
{
public:
    void* Alloc(size_t n) override
    {
        ++nAllocs;
        return CStdAllocator::Alloc(n);
    }
    void Free(void* p) override
    {
        if (p)
            ++nFrees;
        CStdAllocator::Free(p);
    }
    void MarkBegin() override { ++nMarkBegin; }
    void MarkEnd() override { ++nMarkEnd; }
    void StopReports() override { ++nStopReports; }

    std::atomic<int> nAllocs{0}, nFrees{0}, nMarkBegin{0}, nMarkEnd{0}, nStopReports{0};
};

CountingAllocator* s_pCounting = nullptr;
bool s_bInstalled = false;

// Runs before every other constructor of the program, ahead of its first allocation.
struct Installer
{
    Installer()
    {
        alignas(CountingAllocator) static unsigned char storage[sizeof(CountingAllocator)];
        s_pCounting = new (storage) CountingAllocator;
        s_bInstalled = Tamb::InstallGlobalAllocator(s_pCounting);
    }
};
__attribute__((init_priority(101))) Installer s_Installer;

TEST(AllocGlobal, InstalledFirstAndMarked)
{
    ASSERT_TRUE(s_bInstalled);
    EXPECT_EQ(Tamb::GetGlobalAllocator(), s_pCounting);
    EXPECT_EQ(Tamb::EnsureDefaultAllocator(), s_pCounting);
    EXPECT_EQ(s_pCounting->nMarkBegin.load(), 1);
}

TEST(AllocGlobal, NewDeleteAndContainersGoThroughIt)
{
    int nAllocs = s_pCounting->nAllocs, nFrees = s_pCounting->nFrees;
    {
        auto* p = new int(3);
        delete p;
        auto* a = new char[100];
        delete[] a;
        std::vector<std::string> v;
        for (int i = 0; i < 10; ++i)
            v.push_back(std::string(40, 'x'));
        std::map<int, int> m{{1, 2}, {3, 4}};
    }
    EXPECT_GE(s_pCounting->nAllocs - nAllocs, 2 + 10 + 2);
    EXPECT_EQ(s_pCounting->nAllocs - nAllocs, s_pCounting->nFrees - nFrees);
}

TEST(AllocGlobal, NothrowNewReportsFailureAsNull)
{
    // A size no heap can give; the sanitizer's allocator is told to return null (see main).
    void* p = ::operator new(size_t(1) << 62, std::nothrow);
    EXPECT_EQ(p, nullptr);
    EXPECT_THROW((void)::operator new(size_t(1) << 62), std::bad_alloc);
}

TEST(AllocGlobal, EndAllocTrackingClosesTheRange)
{
    Tamb::EndAllocTracking();
    EXPECT_EQ(s_pCounting->nMarkEnd.load(), 1);
    EXPECT_EQ(s_pCounting->nStopReports.load(), 1);
}

} // namespace

// Sanitizers abort on impossible requests unless told to return null.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
