/*
 * Performs one HTTP request built from a verb, URL, variables, files and headers, and keeps the
 * outcome for other threads to query. The constructor turns variables and files into one body; Run
 * checks the request, hands it to the transfer and blocks until that ends, while received bytes
 * come back through OnData. The ways out of Run go through Finish, which records status and error
 * and wakes a waiting Cancel. m_Lock guards the flags, the results and the growing response; the
 * request's own strings are set at construction and read without it.
 */
#include "Tamb/net/tbWebRequest.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Tamb/base/crDebug.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/net/tbCertStore.h"

namespace Tamb {

namespace {

constexpr size_t nMaxObjectName = 1024; // path and query, terminator included
constexpr auto tCancelWait = std::chrono::milliseconds(10000);

const char s_szInvalidHeader[] = "Invalid header";
const char s_szInvalidVerb[] = "Invalid verb";
const char s_szObjectTooLong[] = "The URL's path is too long";

// Percent-encodes just the bytes listed in szEscape: '=' (0x3D) becomes "%3D" from its two hex
// digits. strchr also matches the list's terminator, so a NUL in s needs the second test to pass
// through unchanged.
void AppendEscaped(std::string& out, const std::string& s, const char* szEscape)
{
    static const char s_hex[] = "0123456789ABCDEF";
    for (const char c : s)
    {
        if (std::strchr(szEscape, c) && c != '\0')
        {
            out.push_back('%');
            out.push_back(s_hex[static_cast<unsigned char>(c) >> 4]);
            out.push_back(s_hex[static_cast<unsigned char>(c) & 15]);
        }
        else
            out.push_back(c);
    }
}

// Bytes that would end a form field early.
const char s_szUrlForm[] = "&=";
const char s_szPartName[] = "\"\r\n";

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The path and query of an absolute URL: what follows the host.
size_t ObjectNameLength(const std::string& sUrl)
{
    const size_t nScheme = sUrl.find("://");
    if (nScheme == std::string::npos)
        return 0;
    const size_t nPath = sUrl.find_first_of("/?#", nScheme + 3);
    if (nPath == std::string::npos)
        return 1; // "/"
    const size_t nFragment = sUrl.find('#', nPath);
    return (nFragment == std::string::npos ? sUrl.size() : nFragment) - nPath;
}

} // namespace

// Being noexcept, a null from the allocator makes the new expression yield null without running
// the constructor, so callers have to test the pointer.
void* WebRequest::operator new(size_t nSize) noexcept
{
    return EnsureDefaultAllocator()->Alloc(nSize);
}

void WebRequest::operator delete(void* p)
{
    if (p)
        GetGlobalAllocator()->Free(p);
}

WebRequest::WebRequest(const std::string& sVerb, const std::string& sURL, const std::vector<WebStringPair>& vars,
                       const std::vector<WebUploadFile>& files, const std::vector<WebStringPair>& headers,
                       const std::string& sBody, const std::string& sCertificate, uint32_t uMaxResponseSize)
    : m_strVerb(sVerb),
      m_strURL(sURL),
      m_strCertificate(sCertificate),
      m_nMaxResponseSize(uMaxResponseSize),
      m_headers(headers)
{
    const bool bMultipart = !sVerb.empty() && sVerb[0] == 'P' && !files.empty();
    if (bMultipart)
    {
        m_strBoundary = szWebBoundary;
        const std::string sDash = "--" + m_strBoundary;
        // The files' bytes first, so that the body's storage is reserved once.
        std::vector<std::string> contents(files.size());
        // Kept apart from the contents because an empty file is valid: it still gets a part with
        // no bytes, while a file without data or with a failed read gets no part.
        std::vector<bool> read(files.size(), false);
        // An upper estimate: the 3 is the closing "--" and line feed, the 48 and 120 cover the
        // fixed header text of a part, and the factor 3 allows for every byte of a name growing to
        // "%XX".
        size_t nTotal = sDash.size() + 3 + sBody.size();
        for (const WebStringPair& v : vars)
            nTotal += sDash.size() + 48 + 3 * v.first.size() + v.second.size();
        for (size_t i = 0; i < files.size(); ++i)
        {
            const WebUploadFile& f = files[i];
            if (!f.m_pData)
                continue;
            const uint64_t uSize = f.m_pData->GetSize();
            contents[i].resize(size_t(uSize));
            if (ErrorText err = uSize ? f.m_pData->Read(0, contents[i].data(), uSize) : nullptr)
            {
                if (Debug::g_bVerbose)
                    KESH_LOG(g_LogDebug, "Web request: upload file '%s' left out: %s", f.m_sFile.c_str(), err);
                contents[i].clear();
                continue;
            }
            read[i] = true;
            nTotal += sDash.size() + 120 + 3 * (f.m_sName.size() + f.m_sFile.size() + f.m_sContentType.size()) +
                      contents[i].size();
        }
        m_body.reserve(nTotal);
        for (const WebStringPair& v : vars)
        {
            m_body += sDash;
            m_body += "\nContent-disposition: form-data; name=\"";
            AppendEscaped(m_body, v.first, s_szPartName);
            m_body += "\"\n\n";
            m_body += v.second;
            m_body += "\n";
        }
        for (size_t i = 0; i < files.size(); ++i)
        {
            if (!read[i])
                continue;
            const WebUploadFile& f = files[i];
            m_body += sDash;
            m_body += "\nContent-disposition: form-data; name=\"";
            AppendEscaped(m_body, f.m_sName, s_szPartName);
            m_body += "\"; filename=\"";
            AppendEscaped(m_body, f.m_sFile, s_szPartName);
            m_body += "\"\nContent-type: ";
            // The content type stands outside quotes, so only line breaks could end its line early
            // and a quote passes as it is.
            AppendEscaped(m_body, f.m_sContentType, "\r\n");
            m_body += "\nContent-Transfer-Encoding: binary\n\n";
            m_body += contents[i];
            m_body += "\n";
        }
        m_body += sDash;
        m_body += "--\n";
    }
    else
    {
        size_t nTotal = sBody.size();
        // The 2 is for '=' and '&'; each byte may grow to three.
        for (const WebStringPair& v : vars)
            nTotal += 3 * (v.first.size() + v.second.size()) + 2;
        m_body.reserve(nTotal);
        for (size_t i = 0; i < vars.size(); ++i)
        {
            if (i)
                m_body += '&';
            AppendEscaped(m_body, vars[i].first, s_szUrlForm);
            m_body += '=';
            AppendEscaped(m_body, vars[i].second, s_szUrlForm);
        }
    }
    // Nothing is put between the form and this text: variables a=1 with the text "b=2" give
    // "a=1b=2", so the text has to bring its own '&'.
    m_body += sBody;
}

WebRequest::~WebRequest()
{
    Cancel(true);
}

// Blocks the calling thread. m_bRunning is set first because Cancel reads it to decide whether
// there is an end to wait for.
void WebRequest::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bRunning = true;
    }
    // A machine that is on no network fails every request at once, as the system would.
    if (!Plat::HttpIsConnected())
        return Finish(0, Plat::HttpErrDisconnected, std::string());
    const std::string sVerb = m_strVerb.empty() ? std::string("POST") : m_strVerb;
    // A verb, header name or value with a line break (or a verb with a blank) would end the
    // request line or header early and start another of the sender's choosing.
    if (sVerb.find_first_of("\r\n \t") != std::string::npos)
        return Finish(0, Plat::HttpErrExtended, s_szInvalidVerb);
    if (ObjectNameLength(m_strURL) >= nMaxObjectName)
        return Finish(0, Plat::HttpErrExtended, s_szObjectTooLong);

    Plat::HttpRequest req;
    req.sUrl = m_strURL;
    req.sVerb = sVerb;
    req.sAgent = m_strAgent;
    bool bContentType = false;     // a header named exactly "Content-Type"
    for (const WebStringPair& h : m_headers)
    {
        if (HasLineBreak(h.first) || HasLineBreak(h.second))
            return Finish(0, Plat::HttpErrExtended, s_szInvalidHeader);
        // The length is the body's own, written once.
        if (strcasecmp(h.first.c_str(), "Content-Length") == 0)
            continue;
        // The comparison minds case, unlike the replacement below. A POST with "content-type"
        // therefore does not count as naming its own type, and that line is overwritten with the
        // form's type further down.
        bContentType = bContentType || h.first == "Content-Type";
        // A later header of the same name replaces an earlier one.
        const std::string sLine = h.first + ": " + h.second;
        bool bReplaced = false;
        // The colon test demands the whole name: "Accept" matches the start of "Accept-Language:
        // en" but finds '-' at index 6, so both headers stay. Equal prefixes mean the line is at
        // least that long, which keeps the index in range.
        for (std::string& line : req.headers)
            if (strncasecmp(line.c_str(), h.first.c_str(), h.first.size()) == 0 && line[h.first.size()] == ':')
            {
                line = sLine;
                bReplaced = true;
                break;
            }
        if (!bReplaced)
            req.headers.push_back(sLine);
    }
    if (!bContentType && sVerb == "POST")
    {
        // The boundary is non-empty only when the constructor built a multipart body, so it tells
        // which of the two forms was made.
        const std::string sLine = m_strBoundary.empty()
                                      ? std::string("Content-Type: application/x-www-form-urlencoded")
                                      : "Content-Type: multipart/form-data, boundary=" + m_strBoundary;
        bool bReplaced = false;
        for (std::string& line : req.headers)
            if (strncasecmp(line.c_str(), "Content-Type:", 13) == 0)
            {
                line = sLine;
                bReplaced = true;
            }
        if (!bReplaced)
            req.headers.push_back(sLine);
    }
    else
        req.bNoContentType = true;
    // The request points into m_body, which is not changed after construction and has to outlive
    // the transfer.
    req.pBody = m_body.data();
    req.nBody = m_body.size();
    // POST and PUT are sent with a body even when it is empty; other verbs only when there is one.
    req.bSendBody = !m_body.empty() || sVerb == "POST" || sVerb == "PUT";

    if (!m_strCertificate.empty())
        if (ErrorText err = CertFindClient(m_strCertificate.c_str(), req.sClientCertDer, req.sClientKeyPem))
            return Finish(0, Plat::HttpErrExtended, err);

    Plat::HttpResult result;
    const bool bRan = m_Transfer.Run(req, *this, result);
    // The key leaves memory with the transfer.
    if (!req.sClientKeyPem.empty())
        std::memset(req.sClientKeyPem.data(), 0, req.sClientKeyPem.size());
    // This end is recorded with code 0, so the request counts as done and not as failed, with
    // status 0.
    if (!bRan)
        return Finish(0, 0, std::string());
    Finish(result.uStatus, uint32_t(result.nError), result.sError);
}

// Writes the results and the done flag under one lock, so a thread that sees IsDone return true
// also finds the status and error that belong to it. Failure follows from the error code alone,
// not from the HTTP status.
void WebRequest::Finish(uint32_t uStatus, uint32_t uError, const std::string& sError)
{
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nStatus = uStatus;
        m_bFailed = uError != 0;
        m_nError = uError;
        m_sErrorText = sError;
        m_bDoneSet = true;
    }
    m_DoneCond.notify_all();
}

bool WebRequest::OnData(const void* pData, size_t nLength)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bCancelled)
        return false;
    m_strResponse.append(static_cast<const char*>(pData), nLength);
    // The size is tested after the append, so the last piece is kept whole and the response can
    // pass the limit: with a limit of 100 and 90 bytes held, 20 more leave 110 and return false.
    // Reaching the limit exactly returns false too.
    return m_strResponse.size() < size_t(m_nMaxResponseSize);
}

void WebRequest::OnAnnouncedLength(uint64_t nLength)
{
    // The body's room at once instead of growing through copies; no more than reading keeps,
    // nor a huge block for a length the server only claims.
    constexpr uint64_t nMostReserved = 64 << 20;
    // An announced 5 GB with a limit of 1 MB reserves 1 MB; with a limit of 1 GB it reserves 64
    // MiB, and the rest grows as data arrives.
    const uint64_t n = std::min({nLength, uint64_t(m_nMaxResponseSize), nMostReserved});
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_bCancelled && m_strResponse.capacity() < n)
        m_strResponse.reserve(size_t(n));
}

bool WebRequest::IsCancelled()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bCancelled;
}

bool WebRequest::IsDone()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bDoneSet;
}

bool WebRequest::HasFailed()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bFailed;
}

uint32_t WebRequest::GetStatus()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nStatus;
}

uint32_t WebRequest::FormatError(char* pBuffer, size_t& nLength)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Extended errors carry their text in m_sErrorText; other codes use the platform's text and
    // fall back to the stored one when there is none. Text longer than the buffer is cut.
    const char* szText = m_nError == uint32_t(Plat::HttpErrExtended) ? nullptr : Plat::HttpErrorText(int(m_nError));
    if (!szText)
        szText = m_sErrorText.c_str();
    const size_t n = std::min(std::strlen(szText), nLength);
    if (n)
        std::memcpy(pBuffer, szText, n);
    nLength = n;
    return m_nError;
}

void WebRequest::Cancel(bool bWait)
{
    // Only the call that sets the flag goes on to wake and wait; a second Cancel, or one after the
    // end, returns at once.
    bool bSetHere = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bDoneSet && !m_bCancelled)
        {
            m_bCancelled = true;
            bSetHere = true;
        }
        // A request that never ran has nothing to wait for.
        if (bSetHere && !m_bRunning)
        {
            m_bDoneSet = true;
            return;
        }
    }
    if (!bSetHere)
        return;
    // The flag has to be set before the wake, or the transfer could wake, find no cancellation and
    // carry on.
    m_Transfer.Wake();
    if (!bWait)
        return;
    std::unique_lock<std::mutex> lock(m_Lock);
    // The predicate also covers a Finish that ran between the two locks: its notification is gone,
    // but m_bDoneSet is already true and the wait ends immediately.
    if (!m_DoneCond.wait_for(lock, tCancelWait, [this] { return m_bDoneSet; }))
        m_bDoneSet = true;
}

} // namespace Tamb
