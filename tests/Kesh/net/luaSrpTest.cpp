// The script module "srp" in the engine's state, run from a folder of the test's own (the
// module reads "srp-tpasswd.conf" from the working folder).
#include "luaStateFixture.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "Kesh/net/luaSrp.h"
#include "lua/lua.h"
#include "platform/srp/plSrp.h"

namespace {

namespace stdfs = std::filesystem;

// The working folder belongs to the process, and the module's reset takes no Lua state, so a test
// that left either changed could alter the next one's results. SetUp starts from an empty folder
// and a reset module, and TearDown undoes both.
class SrpModule : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::ResetSrpModule();
        char szCwd[PATH_MAX];
        ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
        m_sOldDir = szCwd;
        // The test's name keeps two tests of this suite out of one another's folder.
        // KESH_BINARY_DIR has to be an absolute path, because WriteConf opens m_Dir after the
        // chdir below.
        m_Dir = stdfs::path(KESH_BINARY_DIR) / "srp_tests" /
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        stdfs::remove_all(m_Dir);
        stdfs::create_directories(m_Dir);
        ASSERT_EQ(chdir(m_Dir.c_str()), 0);
        // Two standard groups and a small prime of none, as byte strings.
        Plat::SrpBytes N, g;
        Plat::SrpStandardGroup(2048, N, g);
        SetGlobal("N2048", N);
        SetGlobal("G2048", g);
        Plat::SrpStandardGroup(1536, N, g);
        SetGlobal("N1536", N);
        SetGlobal("G1536", g);
        // count tells "no results" from a nil result, since select counts a nil too. login runs a
        // whole exchange; the server's name and password default to the client's, so that a test
        // can make the two differ. The client has to prove itself first: the server is asked for
        // M2 after it has checked M1, and gives an empty M2 when that check failed.
        ASSERT_EQ(Run(R"(
            N256 = string.rep("\xff", 31) .. "\x43"
            function count(...) return select("#", ...) end
            function login(user, password, server_user, server_password)
              local v, s = srp.generate_account_data(nil, server_user or user, server_password or password)
              local server = srp.init_server()
              assert(srp.set_account_data(server, server_user or user, v, s) == true)
              local client = srp.init_client()
              srp.set_username(client, user)
              local N, g = srp.get_params(server)
              srp.set_params(client, N, g, s)
              srp.set_password(client, password)
              local A, B = srp.generate_keys(client), srp.generate_keys(server)
              local Ks, Kc = srp.get_session_key(server, A), srp.get_session_key(client, B)
              local M1 = srp.get_key_verifier(client)
              local server_ok = srp.verify_key(server, M1)
              local M2 = srp.get_key_verifier(server)
              local client_ok = srp.verify_key(client, M2)
              srp.done_client(client)
              srp.done_server(server)
              return #Kc, Kc == Ks, server_ok, #M2, client_ok
            end)"),
                  "");
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(m_sOldDir.c_str()), 0);
        stdfs::remove_all(m_Dir);
        Kesh::ResetSrpModule();
        LuaStateTest::TearDown();
    }
    // The length is passed along because a group's bytes may include zeros, at which a C string
    // would end. lua_setglobal pops the value, so the stack stays balanced.
    void SetGlobal(const char* szName, const std::string& s)
    {
        lua_pushlstring(L, s.data(), s.size());
        lua_setglobal(L, szName);
    }
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the next script reads it.
    void WriteConf(const std::string& sText) { std::ofstream(m_Dir / "srp-tpasswd.conf") << sText; }

    std::string m_sOldDir;
    stdfs::path m_Dir;
};

// The count of the table's entries together with the twenty names shows that the module holds
// nothing beyond them. Of the byte counts, 9 bits give (9 + 7) / 8 = 2, -3 wraps round to 4 / 8 =
// 0, and -100 stays a huge unsigned number that is cut to 1024.
TEST_F(SrpModule, TheModuleAndItsPlainFunctions)
{
    EXPECT_EQ(Run(R"(
        local names = {"init_client", "init_server", "done_client", "done_server", "generate_account_data",
          "set_account_data", "set_username", "set_password", "set_params", "get_params", "generate_keys",
          "get_session_key", "get_key_verifier", "verify_key", "random_hex", "random_bits", "random_encode64",
          "hash_bin", "read_conf_info", "init_mod_gen"}
        local n = 0
        for _ in pairs(srp) do n = n + 1 end
        for _, name in ipairs(names) do assert(type(srp[name]) == "function", name) end
        return n, package.loaded.srp == srp)"),
              "20,true");
    // Byte counts: (bits + 7) / 8, at most 1024, a negative count taken unsigned.
    EXPECT_EQ(Run("return #srp.random_bits(1), #srp.random_bits(9), #srp.random_bits(100000), "
                  "#srp.random_bits(-100), #srp.random_bits(-3), srp.random_hex(0), #srp.random_bits('x')"),
              "1,2,1024,1024,0,,0");
    EXPECT_EQ(Run("local h = srp.random_hex(64) return #h, h:match('^[0-9a-f]+$') ~= nil"), "16,true");
    EXPECT_EQ(Run("local e = srp.random_encode64(48) return #e, e:match('^[A-Za-z0-9+/]+$') ~= nil"), "8,true");
    // 60 bytes encode to 80 characters; a line feed after the 76th makes 81, and none follows the
    // last line.
    EXPECT_EQ(Run("local e = srp.random_encode64(8 * 60) return #e, e:sub(77, 77)"), "81,\n");
    // The digest is raw bytes, turned into hex here to compare with the well-known SHA-1 of "abc".
    // The outer parentheses drop gsub's second result, the number of replacements.
    EXPECT_EQ(Run("return (srp.hash_bin('abc'):gsub('.', function(c) return ('%02x'):format(c:byte()) end))"),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Run("return #srp.hash_bin(), srp.hash_bin(12) == srp.hash_bin('12')"), "20,true");
}

TEST_F(SrpModule, AClientAndAServerOfTheEngineLogIn)
{
    EXPECT_EQ(Run("return srp.init_mod_gen(N2048, G2048)"), "true");
    EXPECT_EQ(Run("return login('alice', 'correct horse')"), "40,true,true,20,true");
    // Both sides still compute a 40-byte key, but the two differ, so M1 fails. The server then
    // gives no M2, and the client, handed that empty answer, refuses as well.
    EXPECT_EQ(Run("return login('alice', 'wrong', 'alice', 'right')"), "40,false,false,0,false");
    // The right password under another name fails too, because the user name goes into the proof.
    EXPECT_EQ(Run("return login('mallory', 'pw', 'alice', 'pw')"), "40,false,false,0,false");
    // Account data: a salt of 10 bytes that does not begin with 0, new for every call.
    EXPECT_EQ(Run(R"(
        local v1, s1 = srp.generate_account_data(nil, "alice", "pw")
        local v2, s2 = srp.generate_account_data(nil, "alice", "pw")
        return #s1, s1:byte(1) ~= 0, s1 ~= s2, v1 ~= v2, #v1 <= 256,
          count(srp.generate_account_data(nil, "alice")), count(srp.generate_account_data(nil, {}, "pw")))"),
              "10,true,true,true,true,0,0");
}

TEST_F(SrpModule, HandlesMustBeLiveSessions)
{
    EXPECT_EQ(Run("return srp.init_mod_gen(N2048, G2048)"), "true");
    // sockNew gives a live record of another kind, which these functions answer with no results.
    // done_client may be called twice, and the closed handle then behaves the same. A plain number
    // makes set_account_data return false instead; tostring would raise an error if nothing came
    // back.
    EXPECT_EQ(Run(R"(
        local rec = sockNew()
        local n = {count(srp.generate_keys(rec)), count(srp.get_params(rec)), count(srp.verify_key(rec, "x")),
          count(srp.set_account_data(rec, "a", "v", "s")), count(srp.done_client(rec))}
        sockDelete(rec)
        local c = srp.init_client()
        srp.done_client(c)
        srp.done_client(c)
        n[#n + 1] = count(srp.generate_keys(c))
        n[#n + 1] = count(srp.get_session_key(c, "B"))
        n[#n + 1] = tostring(srp.set_account_data(5, "a", "v", "s"))
        n[#n + 1] = count(srp.generate_keys({}))
        return table.concat(n, " "))"),
              "0 0 0 0 0 0 0 false 0");
}

// A public value that is 0 modulo N would make the shared secret independent of the password, so
// neither side may derive a key from it. Leading zero bytes do not change the number: "\0\0"
// before N2048 is still N. After such a value the verifier is empty, and twenty zero bytes, the
// length of a real one, are refused.
TEST_F(SrpModule, PeerGroupsAndValuesAreChecked)
{
    EXPECT_EQ(Run("return srp.init_mod_gen(N2048, G2048)"), "true");
    // A client told to use a group of no standard and not the module's keeps none.
    EXPECT_EQ(Run(R"(
        local c = srp.init_client()
        srp.set_username(c, "alice")
        srp.set_params(c, N256, "\2", "salt")
        srp.set_password(c, "pw")
        local N, g = srp.get_params(c)
        local A = srp.generate_keys(c)
        srp.done_client(c)
        return #N, #g, #A)"),
              "0,0,0");
    // Another standard group is taken.
    EXPECT_EQ(Run(R"(
        local c = srp.init_client()
        srp.set_params(c, N1536, G1536, "salt")
        local N = srp.get_params(c)
        srp.done_client(c)
        return N == N1536)"),
              "true");
    // B = N (and 0, and 2N by way of a zero prefix) gives no key and nothing verifies.
    EXPECT_EQ(Run(R"(
        local v, s = srp.generate_account_data(nil, "alice", "pw")
        local out = {}
        for _, B in ipairs({N2048, "\0", "\0\0" .. N2048, ""}) do
          local c = srp.init_client()
          srp.set_username(c, "alice")
          srp.set_params(c, N2048, G2048, s)
          srp.set_password(c, "pw")
          srp.generate_keys(c)
          out[#out + 1] = #srp.get_session_key(c, B) .. "/" .. #srp.get_key_verifier(c) .. "/" ..
            tostring(srp.verify_key(c, string.rep("\0", 20)))
          srp.done_client(c)
        end
        -- and a server given A = N
        local server = srp.init_server()
        srp.set_account_data(server, "alice", v, s)
        srp.generate_keys(server)
        out[#out + 1] = #srp.get_session_key(server, N2048) .. "/" .. tostring(srp.verify_key(server, "x"))
        srp.done_server(server)
        return table.concat(out, " "))"),
              "0/0/false 0/0/false 0/0/false 0/0/false 0/false");
}

// The salt is left out of set_account_data here. Its answer of true does not show that; the empty
// results of the later calls do. With an empty B the client gets no key either, although its own A
// was made.
TEST_F(SrpModule, AccountDataWithoutAllItsParts)
{
    EXPECT_EQ(Run("return srp.init_mod_gen(N2048, G2048)"), "true");
    // true, and nothing set: the session has no group, no public value, and never verifies an
    // honest client.
    EXPECT_EQ(Run(R"(
        local v, s = srp.generate_account_data(nil, "alice", "pw")
        local server = srp.init_server()
        local r = srp.set_account_data(server, "alice", v)
        local N, g = srp.get_params(server)
        local B = srp.generate_keys(server)
        local c = srp.init_client()
        srp.set_username(c, "alice")
        srp.set_params(c, N2048, G2048, s)
        srp.set_password(c, "pw")
        local A = srp.generate_keys(c)
        local Kc = srp.get_session_key(c, B)
        local Ks = srp.get_session_key(server, A)
        local ok = srp.verify_key(server, srp.get_key_verifier(c))
        srp.done_client(c)
        srp.done_server(server)
        return r, #N, #g, #B, #A > 0, #Kc, #Ks, ok)"),
              "true,0,0,0,true,0,0,false");
}

// The order of the steps matters: the first generate_account_data uses up the module's one attempt
// to load the file before the file exists.
TEST_F(SrpModule, TheParameterFile)
{
    // No file and no init_mod_gen: nothing to make accounts with.
    EXPECT_EQ(Run("return count(srp.generate_account_data(nil, 'a', 'b'))"), "0");
    EXPECT_EQ(Run("return srp.read_conf_info()"), "false,error reading srp-tpasswd.conf");
    EXPECT_EQ(Run("local s = srp.init_server() local r = srp.set_account_data(s, 'a', 'v', 's') "
                  "srp.done_server(s) return r"),
              "false");
    // An index-0 line is passed over. The file appearing later is read by read_conf_info, but
    // the module does not load it again after its failed load.
    WriteConf("0:1:2\n1:2:2\n");
    EXPECT_EQ(Run("local N, g = srp.read_conf_info() return N == '\\2', g == '\\2'"), "true,true");
    EXPECT_EQ(Run("return count(srp.generate_account_data(nil, 'a', 'b'))"), "0");
    // init_mod_gen sets the parameters once: a second call keeps the first, both answer true.
    EXPECT_EQ(Run("return srp.init_mod_gen(N2048, G2048), srp.init_mod_gen(N1536, G1536), count(srp.init_mod_gen())"),
              "true,true,1");
    // The group in use is read back from a server session, which shows that the second
    // init_mod_gen changed nothing although it answered true.
    EXPECT_EQ(Run(R"(
        local v, s = srp.generate_account_data(nil, "a", "b")
        local server = srp.init_server()
        srp.set_account_data(server, "a", v, s)
        local N = srp.get_params(server)
        srp.done_server(server)
        return N == N2048)"),
              "true");
}

TEST_F(SrpModule, TheFileGivesTheModuleItsGroup)
{
    // A refused call does not count as the one setting of the parameters, so the load from the
    // file below still takes place.
    EXPECT_EQ(Run("return srp.init_mod_gen('', '\\2')"), "false");
    // srptool's encoding of the 1536-bit group, after an index-0 line.
    WriteConf("0:zzzz:2\n1:" + Plat::SrpEncodeBase64Number([] {
                  // The group comes back through references, so a lambda wraps the call to yield N
                  // inside the string expression.
                  Plat::SrpBytes N, g;
                  Plat::SrpStandardGroup(1536, N, g);
                  return N;
              }()) + ":2\n");
    // No init_mod_gen has succeeded here: login's first call makes the module load the file, which
    // must be in place by then because a failed load is not tried again.
    EXPECT_EQ(Run("return login('bob', 'pw')"), "40,true,true,20,true");
    EXPECT_EQ(Run(R"(
        local v, s = srp.generate_account_data(nil, "a", "b")
        local server = srp.init_server()
        srp.set_account_data(server, "a", v, s)
        local N, g = srp.get_params(server)
        srp.done_server(server)
        return N == N1536, g)"),
              "true,\2");
}

} // namespace
