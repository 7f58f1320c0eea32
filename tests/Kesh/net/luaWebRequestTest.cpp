// async.AsyncWebRequest against webServer.py: the bytes sent, the results for each kind of
// answer and failure, HTTPS with the test CA and client certificates from the store.
#include "netWebFixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/http/plHttp.h"

#include "netTestCerts.h"
#include "netTestFixture.h"

namespace {

using WebRequests = WebRequestTest;

// Requested gives back what the server received. The whole header list is compared, so a header
// that the transport added by itself would fail the test. Both lists are sorted first because Lua
// visits a table's fields in no fixed order.
TEST_F(WebRequests, FormBodiesAndTheirHeaders)
{
    Script(R"(
        local function send(tag, params)
          params.url = Http .. "/echo/" .. tag
          local r = table.pack(async.AsyncWebRequest(nil, params))
          Expect(r.n, 2, tag .. " results")
          Expect(r[1], nil, tag .. " status")
          Expect(r[2], "ok " .. tag, tag .. " body")
          local line, headers, body = Requested(tag)
          local h = {}
          for _, l in ipairs(headers) do h[#h + 1] = l end
          table.sort(h)
          return line, table.concat(h, "|"), body
        end
        local host = "Host: " .. Http:sub(8)
        local function heads(...)
          local h = {host, "User-Agent: Tamb", ...}
          table.sort(h)
          return table.concat(h, "|")
        end
        -- GET: the variables as the body, no content type
        local vars = {a = 1, b = "2"}
        local line, h, body = send("get2", {vars = vars})
        Expect(line, "GET /echo/get2 HTTP/1.1")
        Expect(body, Joined(vars))
        Expect(#body, 7)
        Expect(h, heads("Content-Length: 7"))
        -- POST adds the url-encoded type; an empty method is a POST; 3.7 goes as "3"
        line, h, body = send("post", {method = "POST", vars = {n = 3.7}})
        Expect(line, "POST /echo/post HTTP/1.1")
        Expect(body, "n=3")
        Expect(h, heads("Content-Length: 3", "Content-Type: application/x-www-form-urlencoded"))
        line, h, body = send("empty", {method = "", vars = {x = "y"}, files = {f = "Data/a.txt"}})
        Expect(line, "POST /echo/empty HTTP/1.1")
        Expect(body, "x=y")
        Expect(h, heads("Content-Length: 3", "Content-Type: application/x-www-form-urlencoded"))
        -- a POST without a body still says its length
        line, h, body = send("post0", {method = "POST"})
        Expect(body, "")
        Expect(h, heads("Content-Length: 0", "Content-Type: application/x-www-form-urlencoded"))
        -- the extra body after the form; a body on any verb
        line, h, body = send("del", {method = "DELETE", vars = {k = "v"}, body = "&tail"})
        Expect(line, "DELETE /echo/del HTTP/1.1")
        Expect(body, "k=v&tail")
        Expect(h, heads("Content-Length: 8"))
        -- HEAD asks for no body
        local r = table.pack(async.AsyncWebRequest(nil, {url = Http .. "/echo/head", method = "HEAD"}))
        Expect(r.n, 2) Expect(r[1], nil) Expect(r[2], "")
        Expect((Requested("head")), "HEAD /echo/head HTTP/1.1")
        -- headers in order, a later one of a name replacing an earlier; a given length is the
        -- body's own
        line, h, body = send("hdr", {headers = {["X-One"] = "1", ["Content-Length"] = "999"}, body = "abc"})
        Expect(h, heads("Content-Length: 3", "X-One: 1"))
    )");
}

// Files turn the body into a multipart form for POST and PUT alike, but of these two just POST
// adds the type header. No request here has two variables or two files, whose order would not be
// fixed.
TEST_F(WebRequests, MultipartBodies)
{
    // The lines end in a line feed alone, and a part's content is followed by one more, so the
    // variable 1 goes as "1\n". A bare path is sent as type binary; the list form gives path, type
    // and mode. find is called in plain mode because the boundary's hyphens are special in Lua
    // patterns. The last request counts type headers in whatever letter case.
    Script(R"(
        local B = "-=-=-=-296ece9z342-=-=-=-=-"
        local part = "--" .. B .. "\nContent-disposition: form-data; name=\"f\"; filename=\"Data/a.txt\"\n" ..
          "Content-type: binary\nContent-Transfer-Encoding: binary\n\na\n"
        local closing = "--" .. B .. "--\n"
        -- POST with one file: one file part, the closing line, the multipart header with the
        -- exact length
        Expect(async.AsyncWebRequest(nil, {url = Http .. "/echo/mp", method = "POST", files = {f = "Data/a.txt"}}), nil)
        local line, headers, body = Requested("mp")
        Expect(body, part .. closing)
        local h = table.concat(headers, "|")
        Expect(h:find("Content-Type: multipart/form-data, boundary=" .. B, 1, true) ~= nil, true, h)
        Expect(h:find("Content-Length: " .. #body, 1, true) ~= nil, true, h)
        -- variables come first, then files (an entry's type and mode as given)
        Expect(async.AsyncWebRequest(nil, {url = Http .. "/echo/mp2", method = "POST", vars = {v = "1"},
          files = {f = {"Data/x/c.txt", "text/plain", "r"}}}), nil)
        line, headers, body = Requested("mp2")
        Expect(body, "--" .. B .. "\nContent-disposition: form-data; name=\"v\"\n\n1\n" ..
          "--" .. B .. "\nContent-disposition: form-data; name=\"f\"; filename=\"Data/x/c.txt\"\n" ..
          "Content-type: text/plain\nContent-Transfer-Encoding: binary\n\nccc\n" .. closing)
        -- PUT: a multipart body without an automatic type
        Expect(async.AsyncWebRequest(nil, {url = Http .. "/echo/put", method = "PUT", files = {f = "Data/a.txt"}}), nil)
        line, headers, body = Requested("put")
        Expect(line, "PUT /echo/put HTTP/1.1")
        Expect(body, part .. closing)
        Expect(table.concat(headers, "|"):find("Content-Type", 1, true), nil)
        -- a given "Content-Type": none added
        Expect(async.AsyncWebRequest(nil, {url = Http .. "/echo/own", method = "POST", files = {f = "Data/a.txt"},
          headers = {["Content-Type"] = "application/x-mine"}}), nil)
        line, headers = Requested("own")
        local n = 0
        for _, l in ipairs(headers) do
          if l:lower():find("^content%-type:") then n = n + 1 Expect(l, "Content-Type: application/x-mine") end
        end
        Expect(n, 1, "content types")
    )");
}

// Form fields are escaped, but header names, header values and the verb are not: a line break in
// one of them ends the request with true and a text, and the server has no record of "inj".
TEST_F(WebRequests, FormBytesThatWouldChangeTheFormAreEscaped)
{
    // In a form body & and = are escaped, so a&b with the value c=d&e goes as a%26b=c%3Dd%26e,
    // while a percent sign passes unchanged: x%20y is not escaped again. In a multipart body
    // quotes and line breaks are escaped in the names and the type, which stand in header lines; a
    // variable's value is content and goes as it is. Either order of the two form fields is
    // accepted.
    Script(R"(
        Expect(async.AsyncWebRequest(nil, {url = Http .. "/echo/esc", vars = {["a&b"] = "c=d&e", pre = "x%20y"}}), nil)
        local _, _, body = Requested("esc")
        local want = {}
        for k, v in pairs({["a%26b"] = "c%3Dd%26e", pre = "x%20y"}) do want[#want + 1] = k .. "=" .. v end
        local alt = {want[2], want[1]}
        Expect(body == table.concat(want, "&") or body == table.concat(alt, "&"), true, body)
        Expect(async.AsyncWebRequest(nil, {url = Http .. "/echo/escmp", method = "POST",
          vars = {['n"\r\nX: y'] = 'v"\n'}, files = {['f"'] = {"Data/a.txt", "text/a\r\nX: z"}}}), nil)
        _, _, body = Requested("escmp")
        local B = "-=-=-=-296ece9z342-=-=-=-=-"
        Expect(body, "--" .. B .. "\nContent-disposition: form-data; name=\"n%22%0D%0AX: y\"\n\nv\"\n\n" ..
          "--" .. B .. "\nContent-disposition: form-data; name=\"f%22\"; filename=\"Data/a.txt\"\n" ..
          "Content-type: text/a%0D%0AX: z\nContent-Transfer-Encoding: binary\n\na\n--" .. B .. "--\n")
        -- a header with a line break would start another header: the request fails unsent
        local r = table.pack(async.AsyncWebRequest(nil, {url = Http .. "/echo/inj", headers = {X = "x\r\nHost: y"}}))
        Expect(r.n, 2) Expect(r[1], true) Expect(r[2], "Invalid header")
        r = table.pack(async.AsyncWebRequest(nil, {url = Http .. "/echo/inj", headers = {["X\nY"] = "1"}}))
        Expect(r[2], "Invalid header")
        r = table.pack(async.AsyncWebRequest(nil, {url = Http .. "/echo/inj", method = "GET /x HTTP/1.0\r\n"}))
        Expect(r[1], true) Expect(r[2], "Invalid verb")
        Expect(count(Requested("inj")), 0)
    )");
}

// The first result tells the outcomes apart: nil for a 200, the number for another status, true
// when the transport failed, and the text itself for bad parameters or an upload file that cannot
// be opened.
TEST_F(WebRequests, AnswersAndFailures)
{
    const int nFreePort = kesh_test::FreeLoopbackPort();
    // The script below is a raw literal, so the port reaches it as a global; a local would end
    // with this chunk.
    Script(("ClosedPort = " + std::to_string(nFreePort)).c_str());
    // A limit of 10 may still give up to 16384 bytes, since a block once received is kept whole. A
    // limit of 0 is a limit too, unlike a missing one, which gives the full 102400. The seven
    // calls with bad parameters account for the seven error reports, so the failures before them,
    // such as the missing file, report nothing. The path of the last URL is 6 + 1100 = 1106
    // characters.
    Script(R"(
        local function req(params) return table.pack(async.AsyncWebRequest(nil, params)) end
        local r = req({url = Http .. "/status/200/ok"})
        Expect(r.n, 2) Expect(r[1], nil) Expect(r[2], "status 200")
        r = req({url = Http .. "/status/404/missing"})
        Expect(r[1], 404) Expect(r[2], "status 404")
        r = req({url = Http .. "/status/302/moved"})
        Expect(r[1], 302) Expect(r[2], "status 302")
        Expect(count(Requested("followed")), 0, "redirect followed")
        r = req({url = Http .. "/status/500/err"})
        Expect(r[1], 500)
        -- a response limit ends reading after the block that reached it
        r = req({url = Http .. "/big/102400/big", max_response_size = 10})
        Expect(r[1], nil)
        Expect(#r[2] >= 10 and #r[2] <= 16384, true, #r[2])
        r = req({url = Http .. "/big/102400/big0", max_response_size = 0})
        Expect(#r[2] > 0 and #r[2] <= 16384, true, #r[2])
        r = req({url = Http .. "/big/102400/whole"})
        Expect(#r[2], 102400)
        -- an upload file that cannot be opened: its text alone, no request made
        r = req({url = Http .. "/echo/nofile", method = "POST", files = {f = "Data/missing.txt"}})
        local _, want = async.AsyncFileToString(nil, "Data/missing.txt")
        Expect(r.n, 1) Expect(type(r[1]), "string") Expect(r[1] ~= "", true)
        Expect(count(Requested("nofile")), 0)
        -- parameters
        Expect(async.AsyncWebRequest(nil, {}), "URL expected")
        Expect(async.AsyncWebRequest(nil, {url = ""}), "URL expected")
        Expect(async.AsyncWebRequest(nil, {url = 5}), "URL expected")
        Expect(async.AsyncWebRequest(nil, "x"), "bad params")
        Expect(async.AsyncWebRequest(nil), "bad params")
        Expect(async.AsyncWebRequest(nil, {url = Http}, 1), "bad params")
        Expect(async.AsyncWebRequest(true, {}), "URL expected")
        Expect(#TakeLuaErrors(), 7, "reports")
        -- transport failures: true and the text
        r = req({url = "http://127.0.0.1:" .. ClosedPort .. "/"})
        Expect(r.n, 2) Expect(r[1], true) Expect(r[2], "The attempt to connect to the server failed.")
        r = req({url = "http://no-such-host.invalid/"})
        Expect(r[1], true) Expect(r[2], "The server name could not be resolved.")
        r = req({url = "ftp://127.0.0.1:" .. ClosedPort .. "/"})
        Expect(r[1], true) Expect(#r[2] > 0, true)
        r = req({url = Http .. "/echo/" .. string.rep("p", 1100)})
        Expect(r[1], true) Expect(r[2], "The URL's path is too long")
    )");
}

TEST_F(WebRequests, AsynchronousRequestsAndStop)
{
    // An asynchronous call returns nil and an id, and Await later gives the results for that id,
    // so the eight bodies must match the ids they were started with. SlowId is not local because
    // the code after this chunk reads it.
    Script(R"(
        local ids = {}
        for i = 1, 8 do
          local err, id = async.AsyncWebRequest(true, {url = Http .. "/echo/a" .. i, vars = {i = i}})
          Expect(err, nil) ids[i] = id
        end
        for i = 1, 8 do
          local status, body = Await(ids[i])
          Expect(status, nil) Expect(body, "ok a" .. i)
          Expect(select(3, Requested("a" .. i)), "i=" .. i)
        end
        _, SlowId = async.AsyncWebRequest(true, {url = Http .. "/slow/stopped"})
    )");
    // A stopped request ends its transfer at once and is not reported.
    ASSERT_TRUE(s_pHttp->WaitForLine("slow-started stopped"));
    // The wait above makes sure that the transfer is running; a stop before the server had the
    // request would leave no connection to see closed.
    EXPECT_EQ(Run("return AsyncOpStop(SlowId)"), "true");
    // The server's own line shows that the connection was closed, and not merely that the result
    // was dropped.
    ASSERT_TRUE(s_pHttp->WaitForLine("slow-closed stopped"));
    // The request after the stop runs to its end, which gives a late report of SlowId time to turn
    // up before Reported is looked at.
    Script(R"(
        StopUntilGone(SlowId)
        local _, id = async.AsyncWebRequest(true, {url = Http .. "/echo/after"})
        Expect(select(2, Await(id)), "ok after")
        Expect(Reported[SlowId], nil)
    )");
}

// SSL_CERT_FILE changes between the scripts of one process, so a request has to go by its value at
// that time; a CA kept from the first script would make the second one's request succeed.
TEST_F(WebRequests, HttpsWithTheTestCA)
{
    const std::string sCA = kesh_test::TestCertFolder() + "/ca.pem";
    const std::string sOther = kesh_test::TestCertFolder() + "/other-ca.pem";
    // The test CA: accepted. No client certificate was asked of us, so the server saw none.
    setenv("SSL_CERT_FILE", sCA.c_str(), 1);
    Script(R"(
        local r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/client-cert/plain"}))
        Expect(r[1], nil, r[2]) Expect(r[2], "none")
        local line, headers = RequestedTls("plain")
        Expect(line, "GET /client-cert/plain HTTP/1.1")
        -- the host's name is checked too: the certificate names 127.0.0.1 and localhost
        r = table.pack(async.AsyncWebRequest(nil, {url = Https:gsub("127.0.0.1", "localhost") .. "/echo/byname"}))
        Expect(r[1], nil, r[2])
    )");
    // Another CA: refused.
    setenv("SSL_CERT_FILE", sOther.c_str(), 1);
    // The server's missing record shows that the handshake failed before the request was sent.
    Script(R"(
        local r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/echo/refused"}))
        Expect(r.n, 2) Expect(r[1], true)
        Expect(r[2], "The function is unfamiliar with the Certificate Authority that generated the server's certificate.")
        Expect(count(RequestedTls("refused")), 0)
    )");
    // The system's CAs do not know the test CA either.
    unsetenv("SSL_CERT_FILE");
    Script(R"(
        Expect(async.AsyncWebRequest(nil, {url = Https .. "/echo/system"}), true)
    )");
}

TEST_F(WebRequests, ClientCertificatesFromTheStore)
{
    // The server's certificate has to pass first, so that the client certificate decides the
    // results below.
    setenv("SSL_CERT_FILE", (kesh_test::TestCertFolder() + "/ca.pem").c_str(), 1);
    // Not in the store: true and the not-found text; in it without its key: the key's text.
    Script(R"(
        local r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/client-cert/none", certificate = "Kesh Test"}))
        Expect(r[1], true) Expect(r[2], "No such certificate")
        Expect(count(RequestedTls("none")), 0)
    )");
    // false registers the certificate without its key: the lookup now succeeds and the failure
    // moves on to the key.
    RegisterClientCertificate(false);
    Script(R"(
        local r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/client-cert/nokey", certificate = "Kesh Test"}))
        Expect(r[1], true) Expect(r[2], "No private key for the certificate")
    )");
    RegisterClientCertificate(true);
    // "test client" finds the certificate of "Kesh Test Client", so a part of the name is enough
    // and letter case does not matter. A name of 300 characters gives a failure too.
    Script(R"(
        local r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/client-cert/mine", certificate = "test client"}))
        Expect(r[1], nil, r[2]) Expect(r[2], "Kesh Test Client")
        r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/client-cert/other", certificate = "Second"}))
        Expect(r[1], true) Expect(r[2], "No such certificate")
        Expect(async.AsyncWebRequest(nil, {url = Https .. "/echo/x", certificate = string.rep("s", 300)}), true)
    )");
    // A key that others may read is not presented: the request fails unsent.
    for (const auto& e : std::filesystem::directory_iterator(m_sRoot + "/store/MY"))
        if (e.path().extension() == ".key")
            ASSERT_EQ(chmod(e.path().c_str(), 0644), 0);
    // 0644 lets the group and others read the key. The certificate and its name are those of the
    // request that succeeded above, so the mode alone makes the difference.
    Script(R"(
        local r = table.pack(async.AsyncWebRequest(nil, {url = Https .. "/client-cert/exposed", certificate = "test client"}))
        Expect(r[1], true) Expect(r[2], "The certificate's private key may be read by others")
        Expect(count(RequestedTls("exposed")), 0)
    )");
    // The text given to the script does not say which mode was found; the log does, and one
    // matching line is enough.
    bool bLogged = false;
    for (const std::string& l : TakeLog())
        bLogged = bLogged || l.find("has mode 0644") != std::string::npos;
    EXPECT_TRUE(bLogged);
}

// A listener on 127.0.0.1 that takes one connection, reads the request's head and resets the
// connection instead of answering.
class ResettingServer
{
public:
    // sin_port stays 0, so the kernel picks a free port, and getsockname reads it back. If one of
    // the steps fails, m_nPort keeps 0, which the test checks. Listening starts before the thread
    // does, so a client that connects early waits in the queue for accept.
    ResettingServer()
    {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(sa);
        if (bind(m_nListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 && listen(m_nListen, 1) == 0 &&
            getsockname(m_nListen, reinterpret_cast<sockaddr*>(&sa), &n) == 0)
            m_nPort = ntohs(sa.sin_port);
        m_Thread = std::thread([this] {
            // Blocks until a client comes or the destructor shuts the socket down, which makes
            // accept fail.
            const int c = accept(m_nListen, nullptr, nullptr);
            if (c < 0)
                return;
            std::string head;
            char buf[4096];
            // The blank line that ends the head may be split between two reads, so the search
            // covers what has been gathered so far. Waiting for it puts the reset after the
            // request, where the client expects an answer.
            while (head.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t r = recv(c, buf, sizeof(buf), 0);
                if (r <= 0)
                    break;
                head.append(buf, size_t(r));
            }
            // Linger switched on with a time of 0 makes close send a reset instead of an orderly
            // end. After an orderly end curl would report an empty answer, which maps to
            // HttpErrConnectionAborted and not to the reset's code.
            const linger l{1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
            close(c);
        });
    }
    ~ResettingServer()
    {
        // On Linux shutdown wakes a blocked accept; without it join would hang when no client had
        // come. The descriptor is closed after the join, so that its number cannot be reused while
        // the thread still works with it.
        shutdown(m_nListen, SHUT_RDWR);
        m_Thread.join();
        close(m_nListen);
    }
    int GetPort() const { return m_nPort; }

private:
    int m_nListen = -1;
    int m_nPort = 0;
    std::thread m_Thread;
};

TEST_F(WebRequests, TransportFailuresGiveTheSystemsTexts)
{
    const std::string& d = kesh_test::TestCertFolder();
    // A certificate whose dates have passed, and one that names neither 127.0.0.1 nor localhost.
    kesh_test::WebServer expired, misnamed;
    ASSERT_TRUE(expired.Start({"--cert", d + "/expired.pem", "--key", d + "/expired.key"}));
    ASSERT_TRUE(misnamed.Start({"--cert", d + "/client.pem", "--key", d + "/client.key"}));
    // It takes one connection and then stops accepting, so the script sends it a single request.
    ResettingServer reset;
    ASSERT_GT(reset.GetPort(), 0);
    // With the issuer accepted, the date and the name are left as the causes of the two
    // certificate failures.
    setenv("SSL_CERT_FILE", (d + "/ca.pem").c_str(), 1);
    Script(("Expired, Misnamed, Reset = '" + expired.Base() + "', '" + misnamed.Base() + "', " +
            std::to_string(reset.GetPort()))
               .c_str());
    // gsub also returns a count, but joining its result with .. keeps the string alone. It turns
    // the plain server's address into an https one, so the TLS handshake meets a server that
    // speaks HTTP. A port that is not a number makes the URL invalid.
    Script(R"(
        local function fails(url, text)
          local r = table.pack(async.AsyncWebRequest(nil, {url = url}))
          Expect(r.n, 2, url) Expect(r[1], true, url) Expect(r[2], text, url)
        end
        fails(Expired .. "/echo/expired",
          "SSL certificate date that was received from the server is bad. The certificate is expired.")
        fails(Misnamed .. "/echo/misnamed", "SSL certificate common name (host name field) is incorrect\u{2014}for " ..
          "example, if you entered www.server.com and the common name on the certificate says www.different.com.")
        -- TLS to a server that speaks plain HTTP
        fails(Http:gsub("^http:", "https:") .. "/echo/plain", "The application experienced an internal error loading the SSL libraries.")
        fails("http://127.0.0.1:" .. Reset .. "/echo/reset", "The connection with the server has been reset.")
        fails("http://127.0.0.1:bad/", "The URL is invalid.")
    )");
}

TEST(WebRequestErrors, CurlFailuresMapToTheSystemsCodes)
{
    struct Case
    {
        CURLcode code;
        // The errno of the failed system call, and OpenSSL's verification result, where 0 is
        // X509_V_OK.
        long nOsError, nVerify;
        int nExpected;
    };
    // The curl code alone does not settle the result. CURLE_RECV_ERROR is a reset with ECONNRESET
    // and an aborted connection with ETIMEDOUT. CURLE_PEER_FAILED_VERIFICATION is split by the
    // OpenSSL result into name, date, issuer, revocation and other errors; with X509_V_OK, where
    // OpenSSL names no fault, it counts as a wrong name.
    const Case cases[] = {
        {CURLE_OPERATION_TIMEDOUT, 0, 0, Plat::HttpErrTimeout},
        {CURLE_COULDNT_RESOLVE_HOST, 0, 0, Plat::HttpErrNameNotResolved},
        {CURLE_COULDNT_RESOLVE_PROXY, 0, 0, Plat::HttpErrNameNotResolved},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, Plat::HttpErrCannotConnect},
        {CURLE_RECV_ERROR, ECONNRESET, 0, Plat::HttpErrConnectionReset},
        {CURLE_SEND_ERROR, EPIPE, 0, Plat::HttpErrConnectionReset},
        {CURLE_RECV_ERROR, ETIMEDOUT, 0, Plat::HttpErrConnectionAborted},
        {CURLE_GOT_NOTHING, 0, 0, Plat::HttpErrConnectionAborted},
        {CURLE_TOO_MANY_REDIRECTS, 0, 0, Plat::HttpErrRedirectFailed},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_OK, Plat::HttpErrCertNameInvalid},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_UNSPECIFIED, Plat::HttpErrCertNameInvalid},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_HOSTNAME_MISMATCH, Plat::HttpErrCertNameInvalid},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_HAS_EXPIRED, Plat::HttpErrCertDateInvalid},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_NOT_YET_VALID, Plat::HttpErrCertDateInvalid},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, Plat::HttpErrInvalidCA},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, Plat::HttpErrInvalidCA},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_REVOKED, Plat::HttpErrCertRevoked},
        {CURLE_PEER_FAILED_VERIFICATION, 0, X509_V_ERR_CERT_SIGNATURE_FAILURE, Plat::HttpErrCertErrors},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, Plat::HttpErrSecurityChannel},
        {CURLE_SSL_CERTPROBLEM, 0, 0, Plat::HttpErrSecurityChannel},
        {CURLE_SSL_CACERT_BADFILE, 0, 0, Plat::HttpErrSecurityChannel},
        {CURLE_URL_MALFORMAT, 0, 0, Plat::HttpErrInvalidUrl},
        // also an answer that is not HTTP
        {CURLE_UNSUPPORTED_PROTOCOL, 0, 0, Plat::HttpErrExtended},
        {CURLE_PARTIAL_FILE, 0, 0, Plat::HttpErrExtended},
    };
    for (const Case& c : cases)
    {
        const int nCode = Plat::HttpErrorForCurl(int(c.code), c.nOsError, c.nVerify);
        EXPECT_EQ(nCode, c.nExpected) << curl_easy_strerror(c.code) << " " << c.nOsError << " " << c.nVerify;
        // Every code but the transport's own has its text.
        EXPECT_EQ(Plat::HttpErrorText(nCode) != nullptr, nCode != Plat::HttpErrExtended) << nCode;
    }
}

// The calling thread in a network namespace of its own, the test's one way to unplug this
// machine; the commands of "ip" change that namespace only.
class OwnNetwork
{
public:
    OwnNetwork()
    {
        // A network namespace belongs to a thread, and /proc/self would give the main thread's,
        // hence thread-self. It has to be opened before unshare, as afterwards the path leads to
        // the new namespace.
        m_nHome = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_nHome < 0)
            m_sRefused = std::string("/proc/thread-self/ns/net: ") + std::strerror(errno);
        else if (unshare(CLONE_NEWNET) != 0)
            m_sRefused = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    }
    // Has to run on the thread that constructed the object, since setns moves the calling thread.
    // If unshare was refused the thread never left, so there is nothing to undo but the open
    // descriptor.
    ~OwnNetwork()
    {
        if (m_nHome >= 0 && m_sRefused.empty() && setns(m_nHome, CLONE_NEWNET) != 0)
            std::abort(); // the rest of the process would run unplugged
        if (m_nHome >= 0)
            close(m_nHome);
    }
    // Why the namespace could not be made; empty when it was.
    const std::string& Refused() const { return m_sRefused; }
    // The shell started by system inherits the calling thread's namespace, so an OwnNetwork must
    // be in place; without one the command would act on the machine's own network. The text goes
    // to the shell unquoted. True means an exit status of 0; the output is discarded.
    static bool Ip(const std::string& sArgs)
    {
        return std::system(("ip " + sArgs + " >/dev/null 2>&1").c_str()) == 0;
    }

private:
    int m_nHome = -1;
    std::string m_sRefused;
};

TEST_F(WebRequests, AMachineOnNoNetworkFailsEveryRequest)
{
    // Asked before the thread leaves the machine's network, so that the false answers further down
    // can be put down to the steps.
    EXPECT_TRUE(Plat::HttpIsConnected()) << "the web request tests need a machine on a network";
    // Lives to the end of the test, so the closing script runs in the new namespace too, and an
    // early return by a failed ASSERT or a skip still brings the thread back.
    OwnNetwork net;
    if (!net.Refused().empty())
        GTEST_SKIP() << "this runner may not create a network namespace (" << net.Refused() << ")";
    // A new namespace has its own loopback device, so a failure here points to the tool.
    ASSERT_TRUE(OwnNetwork::Ip("link show lo")) << "the ip command (iproute2) is missing";
    // Each step changes the namespace; then whether it counts as connected. The addresses are
    // the documentation ranges; nothing is sent to them.
    struct Step
    {
        // Null for the state before the first command.
        const char* szIp;
        bool bConnected;
        const char* szWhat;
    };
    // The steps build on one another and cannot be reordered. kv0 and kv1 are the two ends of a
    // veth pair: taking kv1 down removes kv0's carrier, like pulling a cable. The expected answers
    // ask for an interface that is up with a carrier, an address beyond link-local and a default
    // route. nodad skips duplicate address detection, so the address can be used at once. The last
    // step must leave the namespace unplugged, since the requests after the loop rely on it.
    const Step steps[] = {
        {nullptr, false, "nothing but a loopback that is down"},
        {"link set lo up", false, "the loopback alone"},
        {"link add kv0 type veth peer name kv1", false, "an interface that is down"},
        {"addr add 198.51.100.2/24 dev kv0", false, "an address on an interface that is down"},
        {"link set kv0 up", false, "up, without a carrier (its peer is down)"},
        {"link set kv1 up", false, "up with a carrier and an address, no default route"},
        {"route add default via 198.51.100.1 dev kv0", true, "a default route"},
        {"link set kv1 down", false, "the cable pulled (the route stays)"},
        {"link set kv1 up", true, "plugged in again"},
        {"addr flush dev kv0", false, "the address gone"},
        {"-6 addr add fe80::2/64 dev kv0 nodad", false, "a link-local address only"},
        {"-6 addr add 2001:db8::2/64 dev kv0 nodad", false, "an IPv6 address, no IPv6 default route"},
        {"-6 route add default via 2001:db8::1 dev kv0", true, "an IPv6 default route"},
        {"link set kv1 down", false, "unplugged"},
    };
    for (const Step& s : steps)
    {
        // A failed command ends the test, as the later steps rest on its effect.
        if (s.szIp)
            ASSERT_TRUE(OwnNetwork::Ip(s.szIp)) << "ip " << s.szIp;
        // The kernel applies a veth peer's carrier change a moment after the command returns:
        // wait for the answer to settle (a wrong answer stays wrong until the deadline).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool bConnected = Plat::HttpIsConnected();
        // Ends as soon as the answer is the expected one, or after 10 seconds with the last
        // answer, which the EXPECT below then reports.
        while (bConnected != s.bConnected && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            bConnected = Plat::HttpIsConnected();
        }
        EXPECT_EQ(bConnected, s.bConnected) << s.szWhat;
    }
    // Unplugged, a request fails before anything is sent, whatever its address.
    Script(R"(
        for _, url in ipairs({Http .. "/echo/unplugged", "http://127.0.0.1:1/", "https://no-such-host.invalid/"}) do
          local r = table.pack(async.AsyncWebRequest(nil, {url = url}))
          Expect(r.n, 2, url) Expect(r[1], true, url) Expect(r[2], "The Internet connection has been lost.", url)
        end
        Expect(count(Requested("unplugged")), 0)
    )");
}

} // namespace
