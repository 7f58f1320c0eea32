// The quit signals, each case in a child process of its own (the signals are the process's):
// the first signal asks for the quit; a second one, or a grace period that runs out, ends the
// process with 128 + the signal after the hook said why; an ended grace period waits for a
// second signal; once done, the signals have their default action again.
#include "platform/signal/plQuitSignals.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> s_nRequested{0};

void OnRequest(int nSignal)
{
    s_nRequested = nSignal;
}

void OnForcedEnd(int nSignal, bool bSecond, uint32_t uGraceMs)
{
    fprintf(stderr, "forced end by %d, %s, grace %u\n", nSignal, bSecond ? "second signal" : "grace over", uGraceMs);
}

void Install(uint32_t uGraceMs)
{
    Plat::QuitSignalHooks hooks;
    hooks.pfnRequestQuit = &OnRequest;
    hooks.pfnBeforeForcedEnd = &OnForcedEnd;
    if (!Plat::InstallQuitSignals(hooks, uGraceMs))
        _exit(99);
}

void WaitForRequest(int nSignal)
{
    while (s_nRequested.load() != nSignal)
        usleep(1000);
}

class QuitSignals : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitSignals, SecondSignalEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            Install(600000);
            raise(SIGTERM);
            WaitForRequest(SIGTERM);
            raise(SIGHUP);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGHUP), "forced end by 1, second signal, grace 600000");
}

TEST_F(QuitSignals, GracePeriodRunsOut)
{
    EXPECT_EXIT(
        {
            Install(50);
            raise(SIGINT);
            for (;;)
                pause();
        },
        ::testing::ExitedWithCode(128 + SIGINT), "forced end by 2, grace over, grace 50");
}

TEST_F(QuitSignals, AnEndedGraceWaitsForASecondSignal)
{
    // The grace period is over long before the child exits on its own: only the second signal
    // could end it, and none comes.
    EXPECT_EXIT(
        {
            Install(20);
            Plat::EndQuitGrace();
            raise(SIGTERM);
            WaitForRequest(SIGTERM);
            usleep(200 * 1000);
            Plat::QuitSignalsDone();
            fprintf(stderr, "clean end\n");
            exit(0);
        },
        ::testing::ExitedWithCode(0), "^clean end\n$");
}

TEST_F(QuitSignals, DoneGivesTheDefaultActionBack)
{
    EXPECT_EXIT(
        {
            Install(600000);
            Plat::QuitSignalsDone();
            raise(SIGTERM);
            for (;;)
                pause();
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
