// A web request's response bytes, from a server of the harness's own on 127.0.0.1 that sends
// the input's bytes and closes, so that the whole of curl's reading and the request's limit and
// cancel run on them. Layout of the input:
//   byte 0: bit 0 cancel before the transfer runs, bit 1 a HEAD request, bit 2 a POST with a body
//   bytes 1-4: the response limit (little-endian)
//   the rest: the bytes the server sends.
// The request must end (done, failed or not), with less than one block past its limit.
#include "Tamb/net/tbWebRequest.h"
#include "tests/Tamb/net/tbCannedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kesh_test::CannedServer;

// Lives for the whole run (its thread too).
CannedServer& Server()
{
    static CannedServer* s_p = [] {
        auto* p = new CannedServer;
        if (!p->Start())
            std::abort();
        return p;
    }();
    return *s_p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t uLimit = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
    CannedServer& server = Server();
    server.SetResponse(std::string(reinterpret_cast<const char*>(data + 5), size - 5));
    const char* szVerb = (data[0] & 2) ? "HEAD" : (data[0] & 4) ? "POST" : "GET";
    const std::vector<Tamb::WebStringPair> vars = {{"k", "v"}};
    Tamb::WebRequest req(szVerb, "http://127.0.0.1:" + std::to_string(server.Port()) + "/r",
                         (data[0] & 4) ? vars : std::vector<Tamb::WebStringPair>(), {}, {}, "", "", uLimit);
    if (data[0] & 1)
        req.Cancel(false);
    req.Run();
    if (!req.IsDone())
        std::abort();
    if (req.GetResponse().size() >= std::max<size_t>(uLimit, 1) + 16384)
        std::abort();
    char sz[512];
    size_t n = sizeof(sz);
    req.FormatError(sz, n);
    if (n > sizeof(sz))
        std::abort();
    return 0;
}
