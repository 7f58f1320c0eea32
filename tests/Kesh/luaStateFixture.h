// Tests that need the engine's script state: created as start-up creates it (CreateLuaState,
// then RegisterUtilityFunctions) on the "Debug" log captured in memory. A test fails when a
// "[LUA ERROR]" report was logged that it did not take with TakeLuaErrors. The engine's error()
// and assert() only report; the fixture adds the global raise(value), which raises a script error.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace kesh_test {

// Captures every line echoed by the log (the "Debug" channel echoes) while alive.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line since the last Take, in order.
    std::vector<std::string> Take();
    // Removes and returns the "[LUA ERROR]" lines only.
    std::vector<std::string> TakeLuaErrors();
    // The "[LUA ERROR]" lines still held.
    std::vector<std::string> PeekLuaErrors() const;
};

// Runs a chunk under the shared message handler; its results joined by ",", or "ERR: " and
// the error value's text. Numbers print as %.14g / integers, other values as their type name.
std::string RunChunk(lua_State* L, const char* szCode, const char* szChunkName = "=test");

// The global TakeLuaErrors() of script tests: the reports the log holds (taken from it), as an
// array of their texts.
void RegisterTakeLuaErrors(lua_State* L, LogCapture& log);

// The pool of test states: a full 512 MiB block costs most of a second under AddressSanitizer,
// and scripts that outgrow this overflow to the global allocator as the engine's would.
inline constexpr uint64_t nTestHeapSize = 16 << 20;

// Creates the main script state as start-up does; null when creation failed. 0 gives the
// engine's standard pool.
lua_State* CreateEngineState(uint64_t nHeapSize = nTestHeapSize);
void CloseEngineState();

// The stems of the .lua files in a folder, sorted: the cases of a script runner.
std::vector<std::string> FindLuaScripts(const std::string& sDir);
// A script's stem as a test name (anything but letters and digits becomes '_').
std::string ScriptTestName(const ::testing::TestParamInfo<std::string>& info);

} // namespace kesh_test

class LuaStateTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Run(const char* szCode) { return kesh_test::RunChunk(L, szCode); }
    std::vector<std::string> TakeLuaErrors() { return m_Log.TakeLuaErrors(); }
    std::vector<std::string> TakeLog() { return m_Log.Take(); }

    kesh_test::LogCapture m_Log;
    lua_State* L = nullptr;
};
