// The engine's script state with sockets on a test clock, and script helpers to drive them:
// NewSock, listen, pair and pump (sockProcess until a condition holds, the clock one second on
// per pass, so that every pass runs the housekeeping), the log lines in Logged, the methods'
// calls in Calls. Frame(obj, ...) gives the bytes sockSend would send; Deliver(obj, bytes
// [, piece]) hands bytes to the record as receives of at most piece bytes and returns its
// reset and error bits; FrameSum(bytes) is the frames' XXH32; SilentListener([backlog [, fill]])
// the port of a plain listener that never accepts. Every test ends with every record released (ShutdownSockets).
#pragma once

#include "luaStateFixture.h"

#include <cstdint>

class SocketTest : public LuaStateTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a chunk that must not fail; its results as RunChunk joins them.
    std::string Script(const char* szCode);
};

namespace kesh_test {
// A port of 127.0.0.1 nobody used a moment ago.
int FreeLoopbackPort();
}
