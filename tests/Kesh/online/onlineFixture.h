// The engine's script state with the online bindings started on the in-process doubles (or on
// the Linux defaults). Script helpers: Expect(got, want, what); Same(packed, ...) compares a
// table.pack of results with the values given; Pump() runs a frame's worth of deliveries
// (client and library callbacks, posted script calls, finished ops); Done[id] holds what
// "AsyncOpDone" got for an op; Posted lists the posted calls ("enter <id>", "received", ...);
// Reported(name) takes exactly one error report, which must name the function.
#pragma once

#include "luaStateFixture.h"
#include "onlineDoubles.h"

class OnlineTest : public LuaStateTest
{
protected:
    void SetUp() override { Start(true, true); }
    void TearDown() override;
    // Installs the doubles that are asked for before the binding starts.
    void Start(bool bClient, bool bKite);

    // Runs a chunk that must not fail.
    std::string Script(const char* szCode);

    kesh_test::FakeOnlineClient m_Client;
    kesh_test::FakeKite m_Kite;
};
