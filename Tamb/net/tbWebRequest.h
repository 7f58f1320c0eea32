// One HTTP or HTTPS request: the body is built when the request is made, Run performs the whole
// transfer on the calling thread, and another thread may cancel it meanwhile.
//
// Bodies: a verb beginning with 'P' with upload files gets a multipart body (lines end with a
// single line feed), any other request the url-encoded variables; the extra body text follows
// either. In url-encoded keys and values '&' and '=' are written %26 and %3D, in the multipart
// names, file names and content types '"', CR and LF %22, %0D and %0A, so that no value can
// change the form; every other byte goes as it is (values scripts encoded pass unchanged).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "platform/http/plHttp.h"

namespace Tamb {

struct WebUploadFile
{
    std::string m_sName;                    // form field
    std::string m_sFile;                    // engine path, also sent as the file name
    std::string m_sContentType = "binary";
    std::string m_sOpenMode = "r";
    BlockPtr m_pData;                       // opened by the caller; null: left out
};

using WebStringPair = std::pair<std::string, std::string>;

inline constexpr char szWebBoundary[] = "-=-=-=-296ece9z342-=-=-=-=-";

class WebRequest final : private Plat::IHttpSink
{
public:
    WebRequest(const std::string& sVerb, const std::string& sURL, const std::vector<WebStringPair>& vars,
               const std::vector<WebUploadFile>& files, const std::vector<WebStringPair>& headers,
               const std::string& sBody, const std::string& sCertificate, uint32_t uMaxResponseSize);
    // Cancels with a wait.
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    static void* operator new(size_t nSize) noexcept;
    static void operator delete(void* p);

    // The blocking transfer; completion is set when it returns. It fails at once when the
    // machine is on no network (Plat::HttpIsConnected).
    void Run();

    bool IsDone();
    bool HasFailed();
    // The cancel flag.
    bool IsCancelled() override;
    uint32_t GetStatus();
    // The body as received; read once the request is done.
    std::string& GetResponse() { return m_strResponse; }
    // The failure's text into the buffer (no terminator; nLength in: its size, out: the
    // text's length); returns the failure code.
    uint32_t FormatError(char* pBuffer, size_t& nLength);
    // Sets the cancel flag unless the transfer has ended. With bWait, and when this call set
    // it, waits up to 10 s for the end and then takes the request as ended.
    void Cancel(bool bWait);

    const std::string& GetRequestBody() const { return m_body; }
    const std::string& GetBoundary() const { return m_strBoundary; }

private:
    bool OnData(const void* pData, size_t nLength) override;
    void OnAnnouncedLength(uint64_t nLength) override;
    void Finish(uint32_t uStatus, uint32_t uError, const std::string& sError);

    std::string m_strVerb;
    std::string m_strURL;
    std::string m_strAgent = "Tamb";
    std::string m_strCertificate;
    uint32_t m_nMaxResponseSize;
    std::vector<WebStringPair> m_headers;
    std::mutex m_Lock;
    std::condition_variable m_DoneCond;
    bool m_bDoneSet = false;    // the completion event
    bool m_bRunning = false;    // Run has begun
    uint32_t m_nStatus = 0;
    std::string m_strBoundary;
    std::string m_body;
    std::string m_strResponse;
    bool m_bFailed = false;
    bool m_bCancelled = false;
    uint32_t m_nError = 0;
    std::string m_sErrorText;   // the failure's own text (the transport's, or ours)
    Plat::HttpTransfer m_Transfer;
};

} // namespace Tamb
