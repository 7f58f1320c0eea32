/*
 * Carries one web request of a script from its parameter table over a worker thread to its
 * results. ReadParams copies the parameters into members, so that Main can work without the Lua
 * state; PushResults later turns the outcome into Lua values. Cancel may arrive from another
 * thread at any moment, so the request pointer is published and read under m_RequestLock.
 */
#include "net/luaWebRequest.h"

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "Tamb/net/tbWebRequest.h"
#include "lua/lua.h"
#include "script/luaError.h"

namespace Kesh {

// The request is kept until here because PushResults reads its status and response after Main has
// ended.
AsyncWebRequest::~AsyncWebRequest()
{
    delete m_pRequest;
}

// Returns 0 to go on, or 1 with an error text pushed.
int AsyncWebRequest::ReadParams(lua_State* L)
{
    if (lua_gettop(L) != 1 || lua_type(L, 1) != LUA_TTABLE)
    {
        LuaReportError(L, "Kesh::AsyncWebRequest::ReadParams", "", 1);
        lua_pushliteral(L, "bad params");
        return 1;
    }
    const LuaTableRef params(L, 1);
    params.GetString("url", m_strURL);
    if (m_strURL.empty())
    {
        LuaReportError(L, "Kesh::AsyncWebRequest::ReadParams", "m_strURL.length()", 1);
        lua_pushliteral(L, "URL expected");
        return 1;
    }
    // A field that is missing or of another type keeps its default.
    auto pairs = [&](const char* szName, std::vector<LuaStringPair>& v) {
        // A read that fails partway may leave entries behind, so the list is emptied.
        if (!params.GetPairs(szName, v))
            v.clear();
    };
    pairs("vars", m_vars);
    std::string s;
    if (params.GetString("method", s))
        m_strMethod = s;
    if (!params.GetFiles(m_files))
        m_files.clear();
    pairs("headers", m_headers);
    if (params.GetString("body", s))
        m_strBody = s;
    uint32_t u = 0;
    if (params.GetInt("max_response_size", u))
        m_nMaxResponseSize = u;
    if (params.GetString("certificate", s))
        m_strCertificate = s;
    return 0;
}

void AsyncWebRequest::Main()
{
    for (LuaFileEntry& f : m_files)
        if ((m_szError = FS::Open(f.m_pData, f.m_sFile.c_str(), FS::ParseOpenMode(f.m_sOpenMode.c_str()))))
            return;
    std::vector<Tamb::WebUploadFile> files;
    files.reserve(m_files.size());
    for (const LuaFileEntry& f : m_files)
        files.push_back({f.m_sName, f.m_sFile, f.m_sContentType, f.m_sOpenMode, f.m_pData});
    auto* pRequest = new Tamb::WebRequest(m_strMethod, m_strURL, m_vars, files, m_headers, m_strBody,
                                          m_strCertificate, m_nMaxResponseSize);
    if (!pRequest)
        return;
    bool bStopped;
    {
        // A stop sets its flag before it cancels: either its Cancel finds the request, or the
        // flag is seen here.
        std::lock_guard<std::mutex> lock(m_RequestLock);
        m_pRequest = pRequest;
        bStopped = IsStopped();
    }
    if (bStopped)
        pRequest->Cancel(false);
    // Run is called without the lock, otherwise Cancel would wait until the transfer was over.
    pRequest->Run();
}

int AsyncWebRequest::PushResults(lua_State* L)
{
    if (m_szError)
    {
        lua_pushstring(L, m_szError);
        return 1;
    }
    Tamb::WebRequest* pRequest;
    {
        std::lock_guard<std::mutex> lock(m_RequestLock);
        pRequest = m_pRequest;
    }
    if (!pRequest)
    {
        lua_pushliteral(L, "request creation failed");
        return 1;
    }
    // Tested before IsDone, so that a cancelled transfer that did not finish is not reported as an
    // internal error.
    if (pRequest->IsCancelled())
    {
        lua_pushliteral(L, "canceled");
        return 1;
    }
    if (!pRequest->IsDone())
    {
        lua_pushliteral(L, "internal error");
        return 1;
    }
    if (pRequest->HasFailed())
    {
        char szText[512];
        // Goes in as the size of the buffer and comes out as the length of the text.
        size_t n = sizeof(szText);
        pRequest->FormatError(szText, n);
        // true marks a request that failed without a usable answer, where a number is the status
        // of a server that did answer.
        lua_pushboolean(L, true);
        lua_pushlstring(L, szText, n);
        return 2;
    }
    const uint32_t uStatus = pRequest->GetStatus();
    // 200 gives nil and the body; 404 gives 404 and the body, and so does a success such as 204
    // with its own number.
    if (uStatus == 200)
        lua_pushnil(L);
    else
        lua_pushinteger(L, lua_Integer(uStatus));
    const std::string& sResponse = pRequest->GetResponse();
    lua_pushlstring(L, sResponse.data(), sResponse.size());
    return 2;
}

void AsyncWebRequest::Cancel()
{
    std::lock_guard<std::mutex> lock(m_RequestLock);
    // Before Main publishes the request there is nothing to cancel here; the stop flag covers that
    // case.
    if (m_pRequest)
        m_pRequest->Cancel(false);
}

int l_AsyncWebRequest(lua_State* L) { return AsyncEntry<AsyncWebRequest>(L); }

} // namespace Kesh
