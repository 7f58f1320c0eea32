// Fault guards inside one process: a fault in a guarded function is turned into a record and the guard
// leaves the function; the thread carries on.
#include "Tamb/base/crCrash.h"
#include "platform/crash/plFault.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

// The call stays a real call and the volatile store cannot be dropped, so the fault happens inside
// the guarded function. With the sanitizers off here, the bad address reaches the processor
// instead of ending in a sanitizer report.
__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteAt(uintptr_t uAddress)
{
    *reinterpret_cast<volatile int*>(uAddress) = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int ReadAt(uintptr_t uAddress)
{
    // Volatile forces the load even though the caller throws the value away.
    return *reinterpret_cast<volatile int*>(uAddress);
}

struct Seen {
    int nCalls = 0;
    Plat::FaultRecord record;
};

// p is the last argument given to RunFaultGuarded. The record is copied, so the test can look at
// it after the guard has returned.
void Record(const Plat::FaultRecord& r, void* p)
{
    Seen& s = *static_cast<Seen*>(p);
    ++s.nCalls;
    s.record = r;
}

TEST(FaultGuard, TurnsFaultsIntoRecordsAndLeavesTheFunction)
{
    // uWrite and uAddress are compared for access violations only; in the abort row they are just
    // filler.
    struct Case {
        void (*fn)(void*);
        uint32_t uCode;
        uint64_t uWrite;
        uint64_t uAddress;
    } cases[] = {
        {[](void*) { WriteAt(0); }, Plat::kFaultAccessViolation, 1, 0},
        {[](void*) { (void)ReadAt(0x40); }, Plat::kFaultAccessViolation, 0, 0x40},
        {[](void*) { abort(); }, Plat::kFaultAbort, 0, 0},
    };
    for (const Case& c : cases) {
        Seen seen;
        // False means that the function was left through a fault. The handler must have run once,
        // or the record checks below would look at an empty Seen.
        EXPECT_FALSE(Plat::RunFaultGuarded(c.fn, nullptr, Record, &seen));
        ASSERT_EQ(seen.nCalls, 1);
        EXPECT_EQ(seen.record.uCode, c.uCode);
        EXPECT_EQ(seen.record.uThreadId, Plat::CurrentThreadId());
        EXPECT_NE(seen.record.regs.rip, 0u);
        EXPECT_NE(seen.record.uStackHigh, 0u);
        // The stack pointer at the fault must lie strictly between the recorded bounds of the
        // stack, so registers and bounds have to describe the same stack.
        EXPECT_GT(seen.record.regs.rsp, seen.record.uStackLow);
        EXPECT_LT(seen.record.regs.rsp, seen.record.uStackHigh);
        if (c.uCode == Plat::kFaultAccessViolation) {
            EXPECT_EQ(seen.record.uNumParams, 2u);
            // The first parameter tells a write from a read and the second is the address:
            // WriteAt(0) gives 1 and 0, ReadAt(0x40) gives 0 and 0x40.
            EXPECT_EQ(seen.record.aParams[0], c.uWrite);
            EXPECT_EQ(seen.record.aParams[1], c.uAddress);
        }
    }
    EXPECT_STREQ(Debug::GetFaultName(Plat::kFaultAccessViolation), "Access violation");
    EXPECT_STREQ(Debug::GetFaultName(Plat::kFaultIntegerDivideByZero), "Integer divide by zero");
    EXPECT_STREQ(Debug::GetFaultName(Plat::kFaultStackOverflow), "Stack overflow");
    // The abort code has no name of its own and gets the general text.
    EXPECT_STREQ(Debug::GetFaultName(Plat::kFaultAbort), "Unknown exception");
}

TEST(FaultGuard, NormalReturnAndNestedGuards)
{
    Seen outer;
    int nValue = 0;
    EXPECT_TRUE(Plat::RunFaultGuarded([](void* p) { *static_cast<int*>(p) = 7; }, &nValue, Record, &outer));
    EXPECT_EQ(nValue, 7);

    // The inner guard (no filter) takes the fault; the outer function goes on and returns normally.
    struct Ctx {
        // Both flags start at the opposite of the expected value, so the checks pass only if the
        // outer function really ran past the inner guard.
        bool bInnerCompleted = true;
        bool bAfterInner = false;
    } ctx;
    EXPECT_TRUE(Plat::RunFaultGuarded(
        [](void* p) {
            Ctx& c = *static_cast<Ctx*>(p);
            c.bInnerCompleted = Plat::RunFaultGuarded([](void*) { WriteAt(8); }, nullptr, nullptr, nullptr);
            c.bAfterInner = true;
        },
        &ctx, Record, &outer));
    EXPECT_FALSE(ctx.bInnerCompleted);
    EXPECT_TRUE(ctx.bAfterInner);
    // Both outer runs above share this Seen, so zero covers the normal return as well as the fault
    // that the inner guard took.
    EXPECT_EQ(outer.nCalls, 0);
}

TEST(FaultGuard, WorksOnOtherThreadsAgainAndAgain)
{
    std::thread t([] {
        // Repeating the fault on one thread shows that the guard undoes its signal state each
        // time. If the signal stayed blocked after the first round, the second fault would end the
        // process.
        for (int i = 0; i < 3; ++i) {
            Seen seen;
            EXPECT_FALSE(Plat::RunFaultGuarded([](void*) { WriteAt(0); }, nullptr, Record, &seen));
            EXPECT_EQ(seen.nCalls, 1);
        }
        // Outside a guard the thread's previous alternate stack is back.
        stack_t ss;
        // With a null first argument sigaltstack only queries. SS_ONSTACK would still be set if
        // the thread were running on the alternate stack.
        ASSERT_EQ(sigaltstack(nullptr, &ss), 0);
        EXPECT_EQ(ss.ss_flags & SS_ONSTACK, 0);
    });
    t.join();
}

} // namespace

#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbSysInfo.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

TEST(CrashFiles, MovedUnderTheFunctionNameAndMadeUnique)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(KESH_BINARY_DIR) / "test-tmp" / "crCrashFiles";
    // Files left by an earlier run would already take the names expected below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string folder = dir.string() + "/";
    Debug::Init((folder + "logs/").c_str(), (folder + "crashes").c_str(), (folder + "logs/default.dmp").c_str());
    const std::string log = Debug::GetLogFileName();
    ASSERT_FALSE(log.empty());
    std::ofstream(folder + "logs/default.dmp") << "dump";

    // Characters no file name may hold become "_".
    const char szFunction[] = "operator<</a:b*c?\"d|e\\f";
    // The length is passed separately and leaves out the terminating zero.
    Debug::SetCrashFunctionName(szFunction, sizeof szFunction - 1);
    std::string base = fs::path(log).stem().string();
    // The three characters after "operator" give three underscores, the question mark and quote
    // give two, and the colon, star, bar and backslash give one each.
    const std::string target = folder + "crashes/operator___a_b_c__d_e_f/";
    const std::string stem = target + Tamb::GetUserName() + "-" + base;
    // The plain .crash name is taken beforehand, so the log has to move to "-1.crash" while the
    // dump still finds its plain name free.
    fs::create_directories(target);
    std::ofstream(stem + ".crash") << "an older crash";

    // The log is closed before it is moved, so the moved file must end up holding the closing line
    // that is searched for below.
    Debug::Done();
    Debug::MoveCrashFiles();
    // The function name is global state and would otherwise carry over into later tests.
    Debug::SetCrashFunctionName("", 0);

    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(folder + "logs/default.dmp"));
    std::ifstream older(stem + ".crash");
    std::stringstream olderText;
    olderText << older.rdbuf();
    EXPECT_EQ(olderText.str(), "an older crash");
    std::ifstream moved(stem + "-1.crash");
    std::stringstream movedText;
    movedText << moved.rdbuf();
    EXPECT_NE(movedText.str().find("*** Debug::Done()"), std::string::npos);
    EXPECT_TRUE(fs::exists(stem + ".dmp"));
}

} // namespace
