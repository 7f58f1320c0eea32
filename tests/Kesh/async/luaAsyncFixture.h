// An engine state whose root file system is a native folder of the test's own, with "IO Task"
// workers held at 0 (queued ops wait) and a script prelude:
//   AsyncOpDone(id, ...)  records the results (Reported[id], ReportOrder)
//   Workers(n)            sets config.IOTaskThreads
//   Await(id)             pumps AsyncOpsProcess until id is reported; returns its results
//   Both(fn, ...)         runs fn synchronously and asynchronously; returns both result lists
//   Same(B(fn, ...), ...) checks that both runs gave exactly the values that follow
//   TakeLuaErrors()       the reports logged so far; NativeRoot() the folder; SetNextOpID(n)
#pragma once

#include <string>

#include "luaStateFixture.h"

class AsyncTest : public LuaStateTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a script file under tests/scripts/async/; fails the test on an error.
    void RunScriptFile(const std::string& sName);

    std::string m_sRoot;
};
