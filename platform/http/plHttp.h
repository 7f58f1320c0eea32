// HTTP and HTTPS transfers over libcurl: one request per transfer, run to its end on the
// calling thread, that another thread can wake (the transfer then asks whether it should stop).
//
// What goes on the wire is what the request says and no more: HTTP/1.1, http and https only,
// no redirects followed, no cookies, no Accept, Accept-Encoding or Expect headers, the body's
// length once. TLS verifies the peer and its name against the system's CA bundle, or the file
// that SSL_CERT_FILE names. Proxies come from the usual environment variables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Plat {

struct HttpRequest
{
    std::string sUrl;
    std::string sVerb;                  // as given; "HEAD" asks for no body
    std::string sAgent;
    std::vector<std::string> headers;   // "Name: value" lines, in order, without CR or LF
    bool bNoContentType = false;        // no content type unless a header gives one
    const void* pBody = nullptr;
    size_t nBody = 0;
    bool bSendBody = false;             // a body (and its length) even when it is empty
    std::string sClientCertDer;         // a client certificate, and its key in PEM
    std::string sClientKeyPem;
};

// Failure codes, after the system's own error numbers for the same cases.
enum : int
{
    HttpErrTimeout = 12002,
    HttpErrExtended = 12003,            // the text is the transport's own
    HttpErrInvalidUrl = 12005,
    HttpErrNameNotResolved = 12007,
    HttpErrCannotConnect = 12029,
    HttpErrConnectionAborted = 12030,
    HttpErrConnectionReset = 12031,
    HttpErrCertDateInvalid = 12037,
    HttpErrCertNameInvalid = 12038,
    HttpErrInvalidCA = 12045,
    HttpErrCertErrors = 12055,
    HttpErrRedirectFailed = 12156,
    HttpErrSecurityChannel = 12157,
    HttpErrDisconnected = 12163,
    HttpErrCertRevoked = 12170,
};

// Whether the machine is on a network: an interface that is up with a carrier, not the
// loopback, with an address beyond its link and a default route through it. Answered for the
// calling thread's network namespace; the tables are read again only once the kernel reported a
// change of a link, an address or a route there (or the namespace is another).
bool HttpIsConnected();

// The failure code of a transfer that ended with curl's code; nOsError is the system's error
// number curl saw (CURLINFO_OS_ERRNO), nVerify the peer certificate's verification result
// (CURLINFO_SSL_VERIFYRESULT, an X509_V_ERR value). HttpErrExtended for the rest.
int HttpErrorForCurl(int nCurlCode, long nOsError, long nVerify);

struct HttpResult
{
    uint32_t uStatus = 0;   // 0 when none came
    int nError = 0;         // 0: the transfer completed (whatever its status)
    std::string sError;     // the transport's text for the failure
};

// The fixed description of a failure code; null when it has none.
const char* HttpErrorText(int nCode);

class IHttpSink
{
public:
    // Body bytes, at most 16384 a call; false ends the transfer as the end of reading, not a
    // failure.
    virtual bool OnData(const void* pData, size_t nLength) = 0;
    // Before the first body bytes: the length the response announced (only a hint; a body may
    // end early or run on).
    virtual void OnAnnouncedLength(uint64_t nLength) { (void)nLength; }
    // Asked before the transfer starts and after every wake; true ends it (no failure).
    virtual bool IsCancelled() = 0;

protected:
    ~IHttpSink() = default;
};

class HttpTransfer
{
public:
    HttpTransfer() = default;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Blocks until the transfer ended; false (and the result untouched) when it was cancelled.
    bool Run(const HttpRequest& request, IHttpSink& sink, HttpResult& result);
    // Any thread: a running transfer looks at IsCancelled now. Harmless before and after.
    void Wake();

private:
    std::mutex m_Lock;
    void* m_pMulti = nullptr;
};

} // namespace Plat
