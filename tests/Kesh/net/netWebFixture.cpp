/*
 * Shares one HTTP and one HTTPS server among a suite's tests and lets their scripts read back what
 * the servers received. A server that does not start leaves a null pointer, which SetUp turns into
 * a failure of each test. SetUp also publishes the servers through s_pCurrent, because the Lua
 * functions are plain C functions without access to the fixture. Certificates go to a store below
 * the test's own root, which TearDown detaches again.
 */
#include "netWebFixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "Tamb/net/tbCertStore.h"
#include "lua/lua.h"
#include "netTestCerts.h"

kesh_test::WebServer* WebRequestTest::s_pHttp = nullptr;
kesh_test::WebServer* WebRequestTest::s_pHttps = nullptr;

namespace {

namespace stdfs = std::filesystem;

// Index 0 is the HTTP server, 1 the HTTPS server. Both are null between tests, and PushRequested
// then returns nothing.
kesh_test::WebServer* s_pCurrent[2] = {};

// The request as the server read it: line, headers (array), body.
int PushRequested(lua_State* L, const kesh_test::WebServer* pServer)
{
    const char* szTag = lua_tostring(L, 1);
    if (!pServer || !szTag || !pServer->WasRecorded(szTag))
        return 0;
    const std::string raw = pServer->Recorded(szTag);
    // The head ends at the first blank line. "GET / HTTP/1.1\r\nHost: x\r\n\r\nhi" gives the
    // request line, {"Host: x"} and "hi". Without a blank line nHead is npos, so everything counts
    // as head and the body is empty.
    const size_t nHead = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, nHead);
    size_t nLine = head.find("\r\n");
    lua_pushstring(L, head.substr(0, nLine).c_str());
    lua_newtable(L);
    int i = 0;
    while (nLine != std::string::npos)
    {
        // nLine is the position of the line break before a header, 14 in that example, so the
        // header's text starts at 16. The last header has no break after it and runs to the end of
        // the head.
        const size_t nNext = head.find("\r\n", nLine + 2);
        const std::string h = head.substr(nLine + 2, nNext == std::string::npos ? std::string::npos : nNext - nLine - 2);
        lua_pushlstring(L, h.data(), h.size());
        lua_rawseti(L, -2, ++i);
        nLine = nNext;
    }
    const std::string body = nHead == std::string::npos ? std::string() : raw.substr(nHead + 4);
    lua_pushlstring(L, body.data(), body.size());
    return 3;
}

int l_Requested(lua_State* L) { return PushRequested(L, s_pCurrent[0]); }
int l_RequestedTls(lua_State* L) { return PushRequested(L, s_pCurrent[1]); }

// pairs has no fixed order, so Joined has a predictable result only for a single variable. count
// includes nils: count(Requested(tag)) is 0 for an unknown tag and 3 for a recorded one.
const char s_szWebPrelude[] = R"(
function Expect(got, want, what)
  if got ~= want then
    raise(("%s: got %q, expected %q"):format(what or "value", tostring(got), tostring(want)))
  end
end
function Joined(vars)
  local parts = {}
  for k, v in pairs(vars) do parts[#parts + 1] = k .. "=" .. v end
  return table.concat(parts, "&")
end
function count(...) return select("#", ...) end
function StopUntilGone(id)
  for _ = 1, 600000 do
    if not AsyncOpStop(id) then return end
    os.sleep(1)
  end
  raise("op " .. id .. " never ended")
end
)";

} // namespace

void WebRequestTest::SetUpTestSuite()
{
    // Requests to the test servers never go through a proxy.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    const std::string& d = kesh_test::TestCertFolder();
    s_pHttp = new kesh_test::WebServer;
    if (!s_pHttp->Start({}))
    {
        delete s_pHttp;
        s_pHttp = nullptr;
    }
    s_pHttps = new kesh_test::WebServer;
    // Without the certificate folder Start is not even called, and the server counts as not
    // started.
    if (d.empty() || !s_pHttps->Start({"--cert", d + "/server.pem", "--key", d + "/server.key", "--ca", d + "/ca.pem"}))
    {
        delete s_pHttps;
        s_pHttps = nullptr;
    }
}

void WebRequestTest::TearDownTestSuite()
{
    // Deleting a server ends its child process through the destructor; for one that never started
    // the pointer is null and nothing happens.
    delete s_pHttp;
    delete s_pHttps;
    s_pHttp = s_pHttps = nullptr;
}

void WebRequestTest::SetUp()
{
    AsyncTest::SetUp();
    // These assertions leave SetUp before the pointers are used for Base() below.
    ASSERT_NE(s_pHttp, nullptr) << "webServer.py did not start";
    ASSERT_NE(s_pHttps, nullptr) << "webServer.py did not start with TLS; the openssl command: "
                                 << kesh_test::TestCertFailure();
    s_pCurrent[0] = s_pHttp;
    s_pCurrent[1] = s_pHttps;
    lua_register(L, "Requested", &l_Requested);
    lua_register(L, "RequestedTls", &l_RequestedTls);
    ASSERT_EQ(Run(s_szWebPrelude), "");
    ASSERT_EQ(Run(("Http, Https = '" + s_pHttp->Base() + "', '" + s_pHttps->Base() + "'").c_str()), "");
    Tamb::SetMyStoreFolder(m_sRoot + "/store/MY");
    // OpenSSL reads its CA file from this variable, so a value from the environment or an earlier
    // test would change which servers are trusted.
    unsetenv("SSL_CERT_FILE");
}

void WebRequestTest::TearDown()
{
    unsetenv("SSL_CERT_FILE");
    Tamb::SetMyStoreFolder("");
    s_pCurrent[0] = s_pCurrent[1] = nullptr;
    AsyncTest::TearDown();
}

void WebRequestTest::Script(const char* szCode)
{
    // The chunk must also return nothing, since any result makes the string non-empty.
    EXPECT_EQ(Run(szCode), "");
}

void WebRequestTest::RegisterClientCertificate(bool bWithKey)
{
    const std::string& d = kesh_test::TestCertFolder();
    stdfs::create_directories(m_sRoot + "/certs");
    stdfs::copy_file(d + "/client.pem", m_sRoot + "/certs/client.pem", stdfs::copy_options::overwrite_existing);
    // "Already registered" is accepted so that a test can call this twice, for example first
    // without the key and then with it.
    ASSERT_EQ(Run("local err, blob = CertRead('Kesh Test Client', 'certs/client.pem') "
                  "local r = CertRegister('Kesh Test Client', blob) return r == nil or r == 'Already registered'"),
              "true");
    if (!bWithKey)
        return;
    // Each .der file gets the client's key under the same stem, x.der and x.key. That fits only
    // while the store holds no other certificate.
    for (const auto& e : stdfs::directory_iterator(m_sRoot + "/store/MY"))
        if (e.path().extension() == ".der")
        {
            const stdfs::path key = stdfs::path(e.path()).replace_extension(".key");
            stdfs::copy_file(d + "/client.key", key, stdfs::copy_options::overwrite_existing);
            // copy_file carries over the source's permissions; this narrows them to the owner.
            chmod(key.c_str(), 0600);
        }
}
