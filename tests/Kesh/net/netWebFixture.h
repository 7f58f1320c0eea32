// Web requests against webServer.py: an HTTP server and an HTTPS server that asks for client
// certificates from the test CA, both started once per test suite, on the asynchronous-op
// fixture's state and file system. Script globals:
//   Http, Https          the servers' base URLs
//   Requested(tag)       the request line, an array of the header lines and the body of the
//                        request tagged so at Http (RequestedTls: at Https); nothing when none
//   Expect(got, want, what), Joined(vars) (pairs joined as a url-encoded form),
//   count(...), StopUntilGone(id) (stops the op and waits until it has ended)
#pragma once

#include <string>

#include "async/luaAsyncFixture.h"
#include "netWebServer.h"

class WebRequestTest : public AsyncTest
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs a chunk; the test fails on a script error.
    void Script(const char* szCode);
    // Registers the client certificate in the store with its key beside it.
    void RegisterClientCertificate(bool bWithKey);

    static kesh_test::WebServer* s_pHttp;
    static kesh_test::WebServer* s_pHttps;
};
