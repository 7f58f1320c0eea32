/*
 * Runs HTTP requests on the calling thread, driving a curl easy handle through a multi handle so
 * that another thread can cut a wait short. Run borrows the multi handle from a process-wide pool,
 * sets up a new easy handle, then alternates between performing and polling while OnWrite passes
 * body bytes to the sink. Once the loop ends uncancelled, curl's outcome becomes a status and, on
 * failure, a code and a text. Run and Wake share only m_pMulti, which is set under m_Lock just for
 * the time the loop runs; the pool has a lock of its own.
 */
#include "platform/http/plHttp.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace Plat {

namespace {

// How long a connection may take to open, and how long a transfer may go without a byte.
constexpr long nConnectTimeoutMs = 60000;
// Works together with the speed limit of 1 byte per second set in Run; a transfer that stalls this
// long ends as HttpErrTimeout.
constexpr long nStallSeconds = 60;
// Longest wait between looks at the transfer when nothing wakes it.
constexpr int nPollMs = 1000;
// The header promises the sink at most 16384 bytes a call, so the two numbers must stay in step.
constexpr long nBlockSize = 16384;

// Must run before the first curl handle is made. Threads that arrive together wait here until the
// one initialisation has finished.
void EnsureCurl()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Multi handles outlive their transfers: making one costs a socket pair and a dozen system
// calls, per request. Each serves one transfer at a time; no connection stays open after a
// transfer and no name stays resolved (see Run), so every request starts from nothing as with a
// handle of its own.
constexpr size_t nMostIdleMultis = 32;

// Idle handles belong to the pool; a handle taken out belongs to the taker until it is given back.
// The list is used as a stack, so the handle returned last goes out first.
struct MultiPool
{
    std::mutex lock;
    std::vector<CURLM*> idle;
};

MultiPool& Multis()
{
    // Never deleted, so the lock and the list stay usable for a transfer that still runs while
    // static objects are destroyed at exit.
    static auto* s_pPool = new MultiPool;
    return *s_pPool;
}

// Returns null when the pool is empty and curl cannot make a new handle. A new one is made after
// the lock is released, so other threads do not wait for it.
CURLM* TakeMulti()
{
    MultiPool& pool = Multis();
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        if (!pool.idle.empty())
        {
            CURLM* m = pool.idle.back();
            pool.idle.pop_back();
            return m;
        }
    }
    return curl_multi_init();
}

// The easy handle must have been removed first. With 32 handles idle already, the next one is
// destroyed, outside the lock. A wakeup still pending in a pooled handle only makes one poll of
// its next transfer return early.
void GiveBackMulti(CURLM* m)
{
    if (!m)
        return;
    MultiPool& pool = Multis();
    {
        std::lock_guard<std::mutex> lock(pool.lock);
        if (pool.idle.size() < nMostIdleMultis)
        {
            pool.idle.push_back(m);
            return;
        }
    }
    curl_multi_cleanup(m);
}

// Lives on Run's stack and reaches OnWrite as its user pointer. bEnded lets Run tell a stop asked
// for by the sink from a real write error, since curl reports both with the same code.
struct Transfer
{
    IHttpSink* pSink;
    CURL* e;
    bool bEnded = false;   // the sink ended reading
    bool bStarted = false; // body bytes came
};

// Curl takes a return value other than the number of bytes offered as a failed write and ends the
// transfer with CURLE_WRITE_ERROR.
size_t OnWrite(char* p, size_t nSize, size_t nCount, void* pUser)
{
    auto* t = static_cast<Transfer*>(pUser);
    const size_t n = nSize * nCount;
    if (t->bEnded)
        return 0;
    if (!t->bStarted)
    {
        t->bStarted = true;
        curl_off_t nLength = -1;
        // The headers are complete by the time body bytes arrive, so the length is known here if
        // there is one. Curl gives -1 for an unknown length; neither that nor 0 is announced.
        if (curl_easy_getinfo(t->e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength) == CURLE_OK && nLength > 0)
            t->pSink->OnAnnouncedLength(uint64_t(nLength));
    }
    if (!t->pSink->OnData(p, n))
    {
        t->bEnded = true;
        return 0; // ends the transfer
    }
    return n;
}

// Compares names without regard to case and wants the colon right after the name. For "Accept",
// the line "accept: text/html" matches because index 6 is a colon, while "Accept-Encoding: gzip"
// has a hyphen there and does not.
bool HasHeader(const std::vector<std::string>& headers, const char* szName)
{
    const size_t n = std::strlen(szName);
    for (const std::string& h : headers)
        if (h.size() > n && h[n] == ':' && strncasecmp(h.c_str(), szName, n) == 0)
            return true;
    return false;
}

// Reads its details from the easy handle, so it has to run before that handle is cleaned up. The
// text in the error buffer is preferred as the more specific one; curl's general text for the code
// stands in when the buffer is empty.
void Fail(HttpResult& result, CURL* e, CURLcode code, const char* szBuffer)
{
    long nOsError = 0, nVerify = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &nOsError);
    curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &nVerify);
    result.nError = HttpErrorForCurl(int(code), nOsError, nVerify);
    result.sError = szBuffer && *szBuffer ? szBuffer : curl_easy_strerror(code);
}

} // namespace

int HttpErrorForCurl(int nCurlCode, long nOsError, long nVerify)
{
    switch (CURLcode(nCurlCode))
    {
    case CURLE_OPERATION_TIMEDOUT: return HttpErrTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrNameNotResolved;
    case CURLE_URL_MALFORMAT: return HttpErrInvalidUrl;
    case CURLE_COULDNT_CONNECT: return HttpErrCannotConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // The system's error number separates the two cases: a receive error with ECONNRESET gives
        // 12031, one with any other number, 0 included, gives 12030.
        return nOsError == ECONNRESET || nOsError == EPIPE ? HttpErrConnectionReset : HttpErrConnectionAborted;
    case CURLE_GOT_NOTHING: return HttpErrConnectionAborted;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrRedirectFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
        switch (nVerify)
        {
        // curl checks the host's name itself once the chain verified, and then reports the
        // verification as failed without a reason (1).
        case X509_V_OK:
        case X509_V_ERR_UNSPECIFIED:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return HttpErrCertNameInvalid;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID: return HttpErrCertDateInvalid;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED: return HttpErrInvalidCA;
        case X509_V_ERR_CERT_REVOKED: return HttpErrCertRevoked;
        default: return HttpErrCertErrors;
        }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT: return HttpErrSecurityChannel;
    // Takes in the codes without a case above, such as a body cut short or a scheme that is not
    // allowed; the useful detail is then in the text that Fail stores.
    default: return HttpErrExtended;
    }
}

// The strings are literals, so the pointer stays valid and must not be freed. HttpErrExtended has
// no entry and gives null; HttpResult::sError carries the text for it.
const char* HttpErrorText(int nCode)
{
    // The system's own descriptions of these codes.
    switch (nCode)
    {
    case HttpErrTimeout: return "The request has timed out.";
    case HttpErrInvalidUrl: return "The URL is invalid.";
    case HttpErrNameNotResolved: return "The server name could not be resolved.";
    case HttpErrCannotConnect: return "The attempt to connect to the server failed.";
    case HttpErrConnectionAborted: return "The connection with the server has been terminated.";
    case HttpErrConnectionReset: return "The connection with the server has been reset.";
    case HttpErrCertDateInvalid:
        return "SSL certificate date that was received from the server is bad. The certificate is expired.";
    case HttpErrCertNameInvalid:
        return "SSL certificate common name (host name field) is incorrect\u2014for example, if you entered "
               "www.server.com and the common name on the certificate says www.different.com.";
    case HttpErrInvalidCA:
        return "The function is unfamiliar with the Certificate Authority that generated the server's certificate.";
    case HttpErrCertErrors: return "The SSL certificate contains errors.";
    case HttpErrRedirectFailed:
        return "The redirection failed because either the scheme changed (for example, HTTP to FTP) or all "
               "attempts made to redirect failed (default is five attempts).";
    case HttpErrSecurityChannel: return "The application experienced an internal error loading the SSL libraries.";
    case HttpErrDisconnected: return "The Internet connection has been lost.";
    case HttpErrCertRevoked: return "SSL certificate was revoked.";
    default: return nullptr;
    }
}

// One HttpTransfer runs one request at a time, because m_pMulti has room for a single handle. The
// error fields are written only on failure, so the caller passes in a fresh result. The request
// and its body must stay unchanged until the call returns.
bool HttpTransfer::Run(const HttpRequest& request, IHttpSink& sink, HttpResult& result)
{
    if (sink.IsCancelled())
        return false;
    EnsureCurl();
    CURL* e = curl_easy_init();
    CURLM* m = TakeMulti();
    if (!e || !m)
    {
        // Either handle may be null here; both calls accept that, so one path releases whichever
        // was made.
        curl_easy_cleanup(e);
        GiveBackMulti(m);
        result.nError = HttpErrExtended;
        result.sError = "Out of memory";
        return true;
    }
    // Curl writes to this buffer until the easy handle is cleaned up, so it has to live as long as
    // the handle. It starts empty so that Fail can see whether curl left a text.
    char szError[CURL_ERROR_SIZE] = {};
    Transfer t{&sink, e};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, szError);
    curl_easy_setopt(e, CURLOPT_URL, request.sUrl.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect therefore comes back as a completed transfer with its 3xx status.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_USERAGENT, request.sAgent.c_str());
    // Keeps curl from using signals for its timeouts, which would not be sound with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The multi handle serves later requests: it keeps neither the connection nor the name.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, nBlockSize);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, nConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, nStallSeconds);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* szCA = std::getenv("SSL_CERT_FILE"); szCA && *szCA)
        curl_easy_setopt(e, CURLOPT_CAINFO, szCA);

    curl_blob cert{}, key{};
    if (!request.sClientCertDer.empty())
    {
        // CURL_BLOB_COPY makes curl take its own copy during the call, so nothing writes through
        // the pointers freed of const.
        cert = {const_cast<char*>(request.sClientCertDer.data()), request.sClientCertDer.size(), CURL_BLOB_COPY};
        key = {const_cast<char*>(request.sClientKeyPem.data()), request.sClientKeyPem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
        curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "DER");
        curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
        curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
    }

    curl_slist* pHeaders = nullptr;
    // Each line is copied into the list, but curl keeps using the list itself, which must
    // therefore outlive the easy handle.
    for (const std::string& h : request.headers)
        pHeaders = curl_slist_append(pHeaders, h.c_str());
    // curl's own headers that the request does not carry.
    if (!HasHeader(request.headers, "Accept"))
        pHeaders = curl_slist_append(pHeaders, "Accept:");
    // A name with nothing after the colon tells curl to leave that header out. Without this line
    // curl may send "Expect: 100-continue" with a larger body and wait for the server's answer
    // first.
    if (!HasHeader(request.headers, "Expect"))
        pHeaders = curl_slist_append(pHeaders, "Expect:");
    // With a body set, curl would otherwise add a form content type.
    if (request.bNoContentType && !HasHeader(request.headers, "Content-Type"))
        pHeaders = curl_slist_append(pHeaders, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, pHeaders);

    // HEAD is tested first, so a HEAD request sends no body even if the request holds one.
    if (request.sVerb == "HEAD")
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    else if (request.bSendBody || request.nBody)
    {
        // The explicit size allows zero bytes inside the body. Curl does not copy the body, and a
        // null pointer would make it ask a read callback for data, hence the empty string for a
        // body of length 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.nBody));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.pBody ? request.pBody : "");
        // This replaces only the method word; curl still sends the body as it would for a POST.
        if (request.sVerb != "POST")
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.sVerb.c_str());
    }
    else if (request.sVerb == "GET")
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    else
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.sVerb.c_str());

    curl_multi_add_handle(m, e);
    {
        // The handle is published before the loop first asks IsCancelled. A Wake that comes
        // earlier finds null and does nothing, but the cancellation set before it is still seen by
        // that first question.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pMulti = m;
    }
    bool bCancelled = false;
    CURLMcode mc = CURLM_OK;
    int nRunning = 1;
    while (nRunning)
    {
        if (sink.IsCancelled())
        {
            bCancelled = true;
            break;
        }
        if ((mc = curl_multi_perform(m, &nRunning)) != CURLM_OK || !nRunning)
            break;
        // Returns on socket activity, on a curl timer, on a wakeup or after 1000 ms. A wakeup sent
        // between the question above and this call is kept by curl and ends the wait at once.
        if ((mc = curl_multi_poll(m, nullptr, 0, nPollMs, nullptr)) != CURLM_OK)
            break;
    }
    {
        // Has to happen before the handle is pooled or destroyed, or Wake could reach one that is
        // gone or serves another transfer.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pMulti = nullptr;
    }

    if (!bCancelled)
    {
        CURLcode code = CURLE_OK;
        int nLeft = 0;
        // The message is valid only while the easy handle is attached, so the result is copied out
        // before the handle is removed below.
        while (CURLMsg* msg = curl_multi_info_read(m, &nLeft))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e)
                code = msg->data.result;
        long nStatus = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &nStatus);
        result.uStatus = uint32_t(nStatus);
        // An error of the multi handle comes first, as the transfer may then have no result of its
        // own. If the sink's OnData returned false, the code is CURLE_WRITE_ERROR with bEnded set,
        // and nError stays 0.
        if (mc != CURLM_OK)
        {
            result.nError = HttpErrExtended;
            result.sError = curl_multi_strerror(mc);
        }
        else if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.bEnded))
            Fail(result, e, code, szError);
    }
    // The easy handle is detached before it is freed, and the multi handle goes back only
    // afterwards, without a transfer. For a cancelled request this is the step that breaks the
    // transfer off.
    curl_multi_remove_handle(m, e);
    curl_easy_cleanup(e);
    // A multi handle that failed serves no one else.
    if (mc == CURLM_OK)
        GiveBackMulti(m);
    else
        curl_multi_cleanup(m);
    curl_slist_free_all(pHeaders);
    return !bCancelled;
}

// Holding the lock through the wakeup keeps the handle alive, since Run needs the same lock before
// it lets go of it. Waking alone stops nothing: the sink must already answer true from
// IsCancelled.
void HttpTransfer::Wake()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_pMulti)
        curl_multi_wakeup(static_cast<CURLM*>(m_pMulti));
}

} // namespace Plat
