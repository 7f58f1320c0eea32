// framePeer.py, a peer that encodes and decodes the frames on its own, against the engine's
// listener in framePeerServer.lua, pumped here until the peer is done.
#include "netTestFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lua/lauxlib.h"
#include "lua/lua.h"

extern char** environ;

namespace {

// Holds the pid of a child that has not been waited for yet, and -1 otherwise. Whoever reaps the
// child, PeerAlive or the test body, sets it back to -1, so a pid the system may have given out
// again is neither waited for nor killed.
pid_t s_nPeer = -1;
int s_nPeerStatus = -1;

// PeerAlive(): whether the peer still runs (its exit status is kept once it ended).
int l_PeerAlive(lua_State* L)
{
    bool bAlive = false;
    if (s_nPeer > 0)
    {
        int nStatus = 0;
        // WNOHANG makes this return at once: 0 while the peer runs, its pid once it has ended, -1
        // on an error. Just the 0 counts as alive.
        const pid_t r = waitpid(s_nPeer, &nStatus, WNOHANG);
        bAlive = r == 0;
        if (r == s_nPeer)
        {
            s_nPeerStatus = nStatus;
            s_nPeer = -1;
        }
    }
    lua_pushboolean(L, bAlive);
    return 1;
}

using FramePeer = SocketTest;

TEST_F(FramePeer, APeerOfItsOwnTalksToTheEngine)
{
    // The distribution's interpreter, which has python3-xxhash and python3-cryptography.
    const char* szPython = "/usr/bin/python3";
    ASSERT_EQ(access(szPython, X_OK), 0) << "python3 is needed";
    const std::string sDir = std::string(KESH_SOURCE_DIR) + "/tests/Kesh/net/";
    lua_register(L, "PeerAlive", &l_PeerAlive);
    ASSERT_EQ(luaL_dofile(L, (sDir + "framePeerServer.lua").c_str()), LUA_OK) << lua_tostring(L, -1);
    const std::string sPort = Script("return StartPeerServer()");
    ASSERT_NE(sPort, "nil");

    char szOut[] = "/tmp/kesh_frame_peer_XXXXXX";
    const int nOut = mkstemp(szOut);
    ASSERT_GE(nOut, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, nOut, 1);
    // Standard error joins standard output in the one file, so a Python traceback shows up in the
    // failure messages below.
    posix_spawn_file_actions_adddup2(&actions, nOut, 2);
    const std::string sScript = sDir + "framePeer.py";
    char* argv[] = {const_cast<char*>(szPython), const_cast<char*>(sScript.c_str()), const_cast<char*>(sPort.c_str()),
                    nullptr};
    // On Linux -1 does not pass WIFEXITED, so a status that was never filled in fails the exit
    // check.
    s_nPeerStatus = -1;
    ASSERT_EQ(posix_spawn(&s_nPeer, szPython, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(nOut);

    const std::string sResult = Script("return RunPeerServer()");
    // The waitpid below blocks, so a peer still running after the server gave up must be killed
    // first or the test would hang. After "done" the peer is left to exit by itself.
    if (s_nPeer > 0 && sResult != "done")
        kill(s_nPeer, SIGKILL);
    // Skipped when PeerAlive has already reaped the peer; its status is then in s_nPeerStatus.
    if (s_nPeer > 0)
    {
        waitpid(s_nPeer, &s_nPeerStatus, 0);
        s_nPeer = -1;
    }
    std::ifstream f(szOut);
    std::stringstream ss;
    ss << f.rdbuf();
    unlink(szOut);
    const std::string sOutput = ss.str();

    const std::string sLog = Script("return table.concat(Logged, '\\n')");
    EXPECT_EQ(sResult, "done") << sOutput << "\n--- engine log\n" << sLog;
    EXPECT_TRUE(WIFEXITED(s_nPeerStatus) && WEXITSTATUS(s_nPeerStatus) == 0) << sOutput;
    EXPECT_NE(sOutput.find("framePeer: all checks passed"), std::string::npos) << sOutput;
    EXPECT_EQ(Script("return logged('listen overflow') > 0, logged('listen restored') > 0"), "true,true");
}

} // namespace
