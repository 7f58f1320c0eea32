// The asynchronous web request of scripts (async.AsyncWebRequest): the request runs on a thread
// of the op's own and reports (nil | status | true, body or error text), or one error text.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "script/luaAsync.h"
#include "script/luaTables.h"

namespace Tamb {
class WebRequest;
}

namespace Kesh {

class AsyncWebRequest final : public AsyncThreadOp
{
public:
    static void Check(lua_State*) {}

    ~AsyncWebRequest() override;

    int ReadParams(lua_State* L) override;
    void Main() override;
    int PushResults(lua_State* L) override;
    // Any thread, the pending lock held: the running transfer ends after its current block.
    void Cancel() override;
    const char* GetName() const override { return "AsyncWebRequest"; }

    std::string m_strURL;
    std::string m_strMethod = "GET";
    std::string m_strCertificate;
    std::string m_strBody;
    uint32_t m_nMaxResponseSize = 1048576;
    std::vector<LuaStringPair> m_vars;
    std::vector<LuaStringPair> m_headers;
    std::vector<LuaFileEntry> m_files;
    // Set by Main while Cancel may read it on another thread: under m_RequestLock.
    Tamb::WebRequest* m_pRequest = nullptr;
    std::mutex m_RequestLock;
    const char* m_szError = nullptr;
};

} // namespace Kesh
