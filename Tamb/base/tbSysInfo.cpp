/*
 * Gathers facts about the processor, display driver, process and system from /proc, /sys, /etc and
 * the C library, and writes many of them to the debug log as a startup report. Several readers are
 * split in two: one part fetches live data, the other works on text or numbers passed in and can
 * be run on made-up input. CPU use is measured between samples in one shared sampler, which is
 * first filled during static initialisation and moves forward with each measurement. Display
 * queries prefer the registered render device and otherwise look in /sys.
 */
#include "base/tbSysInfo.h"

#include "base/crDebug.h"
#include "base/tbOS.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace Tamb {
namespace {

// Reads a small system file into the buffer (NUL-terminated); false when it cannot be read.
bool ReadSmallFile(const char* pszPath, char* pBuf, size_t uSize)
{
    const int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t uFill = 0;
    // Files in /proc may arrive in pieces, so it reads until the end or a full buffer. One byte is
    // kept for the NUL; longer files are cut.
    while (uFill + 1 < uSize) {
        const ssize_t n = read(fd, pBuf + uFill, uSize - 1 - uFill);
        if (n <= 0)
            break;
        uFill += (size_t)n;
    }
    close(fd);
    pBuf[uFill] = 0;
    // An empty file counts as unreadable, as does one whose first read fails.
    return uFill > 0;
}

std::string ReadLineFile(const char* pszPath)
{
    char buf[512];
    if (!ReadSmallFile(pszPath, buf, sizeof buf))
        return {};
    std::string s(buf);
    // Files in /sys usually end in a newline, which would otherwise get into paths and numbers
    // built from the text.
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The value of "key<blanks>: value" in a text of such lines (first match), cut at the line's end.
bool FindField(const char* pszText, const char* pszKey, char* pOut, size_t uOutSize)
{
    if (!pszText)
        return false;
    const size_t uKey = strlen(pszKey);
    for (const char* p = pszText; p && *p;) {
        const char* pEnd = strchr(p, '\n');
        if (!pEnd)
            pEnd = p + strlen(p);
        if (p == pEnd)
            return false; // blank line: end of the first block
        // A blank after the key is not yet a match. The key "model" passes this test on "model
        // name : X", but then meets 'n' where the colon should be, and the search moves to the
        // next line.
        if (strncmp(p, pszKey, uKey) == 0 && (p[uKey] == ' ' || p[uKey] == '\t' || p[uKey] == ':')) {
            const char* v = p + uKey;
            while (v < pEnd && (*v == ' ' || *v == '\t'))
                ++v;
            if (v < pEnd && *v == ':') {
                ++v;
                while (v < pEnd && (*v == ' ' || *v == '\t'))
                    ++v;
                // Cuts the value to leave room for the NUL; uOutSize must be at least 1.
                const size_t n = (size_t)(pEnd - v) < uOutSize - 1 ? (size_t)(pEnd - v) : uOutSize - 1;
                memcpy(pOut, v, n);
                pOut[n] = 0;
                return true;
            }
        }
        p = *pEnd ? pEnd + 1 : pEnd;
    }
    return false;
}

// A "kB" value of /proc/meminfo or /proc/self/status, in bytes.
bool FindKb(const char* pszText, const char* pszKey, uint64_t& uBytes)
{
    if (!pszText)
        return false;
    const size_t uKey = strlen(pszKey);
    for (const char* p = pszText; (p = strstr(p, pszKey)) != nullptr; p += uKey) {
        // strstr also hits in the middle of words, so the key must start a line and be followed
        // directly by a colon. "MemTotal:   16 kB" gives 16 * 1024 = 16384. On a miss uBytes keeps
        // the caller's value.
        if ((p == pszText || p[-1] == '\n') && p[uKey] == ':') {
            uBytes = strtoull(p + uKey + 1, nullptr, 10) * 1024;
            return true;
        }
    }
    return false;
}

const RenderDeviceInfo* g_pRenderDevice = nullptr;

// The CPU-use sampler.
struct CpuSampler {
    // The three times are in units of 100 ns, so processor time can be divided by wall time
    // directly.
    std::atomic<uint64_t> uLastTime{0};
    std::atomic<uint64_t> uLastKernel{0};
    std::atomic<uint64_t> uLastUser{0};
    std::atomic<uint32_t> uProcessors{1};
    std::atomic<int> nResult{0};
};
CpuSampler g_sampler;

uint64_t Now100ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second is 10,000,000 units. Values passed as uNow to the CPU-use functions must come
    // from this same clock, as they are subtracted from times stored here.
    return (uint64_t)ts.tv_sec * 10000000ull + (uint64_t)ts.tv_nsec / 100;
}

bool ProcessTimes(uint64_t& uKernel, uint64_t& uUser)
{
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0)
        return false;
    // Seconds and microseconds to units of 100 ns: 2 s and 500,000 us become 20,000,000 +
    // 5,000,000 = 25,000,000.
    uKernel = (uint64_t)ru.ru_stime.tv_sec * 10000000ull + (uint64_t)ru.ru_stime.tv_usec * 10;
    uUser = (uint64_t)ru.ru_utime.tv_sec * 10000000ull + (uint64_t)ru.ru_utime.tv_usec * 10;
    return true;
}

// Takes the first sample at program start, giving the first query a base to measure from.
const bool g_bCpuUsageInit = (InitCpuUsage(), true);

} // namespace

// --- Processor

CpuInfo::CpuInfo(const char* pszCpuInfoText, uint32_t uProcessors)
{
    Parse(pszCpuInfoText);
    // Set after Parse, which clears the count.
    m_uProcessors = uProcessors;
}

CpuInfo::CpuInfo()
{
    // Static to keep 64 KiB off the stack. The spin flag covers Parse as well, since Parse still
    // reads from the shared buffer.
    static char s_buf[65536];
    static std::atomic_flag s_busy = ATOMIC_FLAG_INIT;
    while (s_busy.test_and_set())
        ;
    Parse(ReadSmallFile("/proc/cpuinfo", s_buf, sizeof s_buf) ? s_buf : nullptr);
    s_busy.clear();
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    m_uProcessors = n > 0 ? (uint32_t)n : 1;
}

void CpuInfo::Parse(const char* pszText)
{
    // Everything is cleared first, so a null text or a missing field leaves an empty string or 0.
    memset(m_szVendor, 0, sizeof m_szVendor);
    memset(m_szName, 0, sizeof m_szName);
    memset(m_szModel, 0, sizeof m_szModel);
    m_uSignature = 0;
    m_uFeatures = 0;
    m_uMHz = 0;
    m_uProcessors = 0;
    char buf[256];
    // Vendor and name keep 16 and 48 characters.
    if (FindField(pszText, "vendor_id", buf, sizeof buf))
        memcpy(m_szVendor, buf, strnlen(buf, sizeof m_szVendor - 1));
    // The copy stops one byte short of the zeroed array, which keeps the text terminated.
    if (FindField(pszText, "model name", buf, sizeof buf))
        memcpy(m_szName, buf, strnlen(buf, sizeof m_szName - 1));
    if (FindField(pszText, "cpu MHz", buf, sizeof buf))
        m_uMHz = (uint32_t)strtoul(buf, nullptr, 10);
}

const char* GetCpuModelText(const char* pszVendor, uint32_t s, uint32_t f)
{
    static const char kUnknown[] = "unknown family and model";
    // The result is either a literal or this buffer, which the next call on the same thread may
    // overwrite.
    static thread_local char szText[64];
    // In the signature s, bits 0 to 3 are the stepping, 4 to 7 the model and 8 to 11 the family.
    const uint32_t uModel = (s >> 4) & 0xF;
    if (strcasecmp(pszVendor, "GenuineIntel") == 0) {
        // Masking with 0xFF0 drops the stepping: 0x619 becomes 0x610, family 6 model 1.
        if ((s & 0xFF0) == 0x610)
            return "Pentium Pro";
        // Bit 25 is the SSE feature flag. It must be tested before the family: 0x673 with the flag
        // is "Pentium III (Model 7)", without it the test for family 6 below gives "Pentium II
        // (Model 7)".
        if (f & (1u << 25)) {
            snprintf(szText, sizeof szText, "Pentium III (Model %u)", uModel);
            return szText;
        }
        if ((s & 0xF00) == 0x500) {
            snprintf(szText, sizeof szText, "Pentium (Model %u)", uModel);
            return szText;
        }
        if ((s & 0xF00) == 0x600) {
            snprintf(szText, sizeof szText, "Pentium II (Model %u)", uModel);
            return szText;
        }
        return kUnknown;
    }
    if (strcasecmp(pszVendor, "CyrixInstead") == 0) {
        switch (s & 0xFF0) {
        case 0x440: return "MediaGX (Model 4)";
        case 0x520: return "6x86 (L) (Model 5)";
        case 0x540: return "MediaGX MMX Enhaced (Model 4)";
        case 0x600: return "M II (Model 0)";
        default: return kUnknown;
        }
    }
    if (strcasecmp(pszVendor, "AuthenticAMD") == 0) {
        // Family and model together in one byte: 0x58C gives 0x58, the K6-2.
        const uint32_t fm = (s >> 4) & 0xFF;
        switch (fm) {
        case 0x40: return "486 or 5X86";
        case 0x50: return "K5 (Model 0)";
        case 0x51: return "K5 (Model 1)";
        case 0x52: return "K5 (Model 2)";
        case 0x53: return "K5 (Model 3)";
        case 0x56: return "K6 (Model 6)";
        case 0x57: return "K6 (Model 7)";
        case 0x58: return "K6-2 (Model 8)";
        case 0x59: return "K6-3 (Model 9)";
        case 0x60: return "K7 (Model 0) Engineering sample";
        case 0x61: return "K7 (Model 1)";
        default: return kUnknown;
        }
    }
    // An unlisted vendor gives an empty text, unlike an unlisted model of a listed vendor.
    return "";
}

bool CpuInfo::IsIntel() const
{
    return strcasecmp(m_szVendor, "GenuineIntel") == 0;
}

bool CpuInfo::IsCyrix() const
{
    return strcasecmp(m_szVendor, "CyrixInstead") == 0;
}

bool CpuInfo::IsAMD() const
{
    return strcasecmp(m_szVendor, "AuthenticAMD") == 0;
}

const char* CpuInfo::GetName()
{
    // The system's own name wins. Otherwise one is put together in a member, so the pointer stays
    // valid as long as the object does, and the method cannot be const.
    if (m_szName[0])
        return m_szName;
    const char* pszShort = IsAMD() ? "AMD" : IsCyrix() ? "Cyrix" : IsIntel() ? "Intel" : "Unknown processor";
    snprintf(m_szModel, sizeof m_szModel, "%s %s", pszShort, GetCpuModelText(m_szVendor, m_uSignature, m_uFeatures));
    return m_szModel;
}

// --- Display adapter and driver

void SetRenderDeviceInfo(const RenderDeviceInfo* pInfo)
{
    // Just the pointer is kept. The object must outlive its registration, which ends when another
    // pointer or null is set.
    g_pRenderDevice = pInfo;
}

const RenderDeviceInfo* GetRenderDeviceInfo()
{
    return g_pRenderDevice;
}

uint32_t GetAdapterVideoMemory(const char* pszDisplayDevice)
{
    // Sources are asked in turn and the first nonzero answer wins; 0 means unknown.
    if (g_pRenderDevice)
        if (const uint32_t u = g_pRenderDevice->GetVideoMemoryMB())
            return u;
    if (const uint32_t u = GetDirectDrawVideoMemory(pszDisplayDevice))
        return u;
    return QueryVideoControllerWMI(pszDisplayDevice);
}

uint32_t GetDirectDrawVideoMemory(const char*)
{
    DIR* pDir = opendir("/sys/class/drm");
    if (!pDir)
        return 0;
    uint32_t uResult = 0;
    while (dirent* e = readdir(pDir)) {
        // Entries such as "card0" are adapters; those with a dash, such as "card0-DP-1", are their
        // connectors.
        if (strncmp(e->d_name, "card", 4) != 0 || strchr(e->d_name, '-'))
            continue;
        char szPath[512];
        snprintf(szPath, sizeof szPath, "/sys/class/drm/%s/device/mem_info_vram_total", e->d_name);
        const std::string v = ReadLineFile(szPath);
        if (!v.empty()) {
            // The file holds bytes; shifting by 20 gives megabytes: 8589934592 becomes 8192. A
            // card without this file is passed over for the next one.
            uResult = (uint32_t)(strtoull(v.c_str(), nullptr, 10) >> 20);
            break;
        }
    }
    closedir(pDir);
    return uResult;
}

uint32_t QueryVideoControllerWMI(const char*)
{
    return 0;
}

DriverInfo ReadVideoDriverInfo()
{
    // Each early return hands back an empty map, which the getters below turn into "N/A".
    DriverInfo info;
    DIR* pDir = opendir("/sys/class/drm");
    if (!pDir)
        return info;
    std::string best;
    while (dirent* e = readdir(pDir)) {
        // readdir has no fixed order; taking the smallest name as text makes the choice
        // repeatable.
        if (strncmp(e->d_name, "card", 4) == 0 && !strchr(e->d_name, '-') && (best.empty() || e->d_name < best))
            best = e->d_name;
    }
    closedir(pDir);
    if (best.empty())
        return info;
    const std::string dev = "/sys/class/drm/" + best + "/device/";
    char szLink[512];
    const ssize_t n = readlink((dev + "driver").c_str(), szLink, sizeof szLink - 1);
    if (n <= 0)
        return info;
    // readlink does not terminate its result, so a byte was held back for the NUL.
    szLink[n] = 0;
    const char* pszSlash = strrchr(szLink, '/');
    // The link's last part is the driver's name: ".../bus/pci/drivers/i915" gives "i915".
    std::string driver = pszSlash ? pszSlash + 1 : szLink;
    // IsNvidiaDriver and IsAtiDriver search the provider name for lower-case text.
    for (char& c : driver)
        c = (char)tolower((unsigned char)c);
    if (g_pRenderDevice && !g_pRenderDevice->IsOpenGL() && g_pRenderDevice->GetAdapterDescription())
        info["DriverDesc"] = g_pRenderDevice->GetAdapterDescription();
    else
        info["DriverDesc"] = driver + " " + ReadLineFile((dev + "vendor").c_str()) + ":" +
                             ReadLineFile((dev + "device").c_str());
    info["ProviderName"] = driver;
    const std::string version = ReadLineFile(("/sys/module/" + driver + "/version").c_str());
    // Modules need not publish a version; without one the key stays absent and GetDriverVersion
    // answers "N/A".
    if (!version.empty())
        info["DriverVersion"] = version;
    return info;
}

static std::string ValueOr(const DriverInfo& info, const char* pszKey)
{
    const auto it = info.find(pszKey);
    return it == info.end() ? std::string("N/A") : it->second;
}

std::string GetDriverVersion(const DriverInfo& info)
{
    return ValueOr(info, "DriverVersion");
}

std::string GetDriverProvider(const DriverInfo& info)
{
    return ValueOr(info, "ProviderName");
}

std::string GetDriverDate(const DriverInfo& info)
{
    return ValueOr(info, "DriverDate");
}

bool IsNvidiaDriver(const DriverInfo& info)
{
    const auto it = info.find("ProviderName");
    return it != info.end() && it->second.find("nvidia") != std::string::npos;
}

bool IsAtiDriver(const DriverInfo& info)
{
    const auto it = info.find("ProviderName");
    return it != info.end() && it->second.find("ati") != std::string::npos;
}

std::string GetDisplayDriverVersion(const DriverInfo& info)
{
    const std::string version = GetDriverVersion(info);
    if (IsNvidiaDriver(info)) {
        const size_t dot = version.rfind('.');
        if (dot == std::string::npos || dot == 0)
            return version;
        // Joins the digit before the last dot to what follows it, then puts a dot before the last
        // two digits: "9.18.13.4052" gives "34052", then "340.52". A version without a dot, "N/A"
        // included, was returned above.
        std::string s = version.substr(dot - 1, 1) + version.substr(dot + 1);
        if (s.size() >= 2)
            s.insert(s.size() - 2, ".");
        return s;
    }
    if (IsAtiDriver(info)) {
        const std::string date = GetDriverDate(info);
        const size_t dash = date.find('-');
        // Builds year and month from a date with the month first: "4-29-2013" gives "13.4".
        // Without a usable date the plain version is returned.
        if (date != "N/A" && dash != std::string::npos && date.size() >= 2)
            return date.substr(date.size() - 2) + "." + date.substr(0, dash);
    }
    return version;
}

// --- Process CPU and memory

void InitCpuUsage()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    g_sampler.uProcessors.store(n > 0 ? (uint32_t)n : 1);
    g_sampler.uLastTime.store(Now100ns());
    // The zeros stand if the process times cannot be read.
    uint64_t k = 0, u = 0;
    ProcessTimes(k, u);
    g_sampler.uLastKernel.store(k);
    g_sampler.uLastUser.store(u);
    g_sampler.nResult.store(0);
}

int ComputeCpuUsage(uint64_t uKernelDelta, uint64_t uUserDelta, uint64_t uWallDelta, uint32_t uProcessors)
{
    // Guards the divisions below; no time passed means no measurable use.
    if (!uWallDelta || !uProcessors)
        return 0;
    // 100 means all processors busy: 5,000,000 units of work in 10,000,000 of wall time on 2
    // processors is 0.5 / 2 * 100 = 25. Fractions are cut off.
    return (int)((double)(uKernelDelta + uUserDelta) / (double)uWallDelta / (double)uProcessors * 100.0);
}

int GetProcessCpuUsage(uint64_t uNow)
{
    uint64_t k = 0, u = 0;
    if (!ProcessTimes(k, u))
        return g_sampler.nResult.load();
    const int nResult = ComputeCpuUsage(k - g_sampler.uLastKernel.load(), u - g_sampler.uLastUser.load(),
                                        uNow - g_sampler.uLastTime.load(), g_sampler.uProcessors.load());
    // The base moves to this sample, so each result covers just the time since the previous one.
    g_sampler.uLastKernel.store(k);
    g_sampler.uLastUser.store(u);
    g_sampler.uLastTime.store(uNow);
    g_sampler.nResult.store(nResult);
    return nResult;
}

int QueryProcessCpuUsage(uint64_t uNow)
{
    // A second query at the same instant gets the stored result; measuring again would span no
    // time and replace it with 0.
    if (uNow == g_sampler.uLastTime.load())
        return g_sampler.nResult.load();
    return GetProcessCpuUsage(uNow);
}

int GetCurrentProcessCpuUsage()
{
    return QueryProcessCpuUsage(Now100ns());
}

uint64_t GetProcessPrivateBytes64()
{
    char buf[8192];
    if (!ReadSmallFile("/proc/self/status", buf, sizeof buf))
        return 0;
    // Anonymous pages in memory plus those swapped out, the memory not backed by files. A field
    // that is not found counts as 0.
    uint64_t uAnon = 0, uSwap = 0;
    FindKb(buf, "RssAnon", uAnon);
    FindKb(buf, "VmSwap", uSwap);
    return uAnon + uSwap;
}

uint32_t GetProcessPrivateBytes()
{
    // Meant for sizes below 4 GiB, as the low 32 bits are kept.
    return (uint32_t)GetProcessPrivateBytes64();
}

bool ParseMemoryStatus(const char* pszMemInfo, const char* pszProcStatus, MemoryStatus& st)
{
    st = MemoryStatus();
    // The return value depends on MemTotal alone; other fields may be missing and keep their
    // defaults.
    bool bOk = FindKb(pszMemInfo, "MemTotal", st.uTotalPhys);
    // MemAvailable includes cache that can be reclaimed. Kernels that do not report it leave
    // MemFree as the nearest figure.
    if (!FindKb(pszMemInfo, "MemAvailable", st.uAvailPhys))
        FindKb(pszMemInfo, "MemFree", st.uAvailPhys);
    FindKb(pszMemInfo, "SwapFree", st.uAvailPageFile);
    // Keeps the unsigned subtraction below from wrapping. With 16 GiB in total and 4 GiB available
    // the load is 12 * 100 / 16 = 75.
    if (st.uAvailPhys > st.uTotalPhys)
        st.uAvailPhys = st.uTotalPhys;
    if (st.uTotalPhys)
        st.uMemoryLoad = (uint32_t)((st.uTotalPhys - st.uAvailPhys) * 100 / st.uTotalPhys);
    // x86-64 user space spans 128 TiB.
    const uint64_t uSpace = 1ull << 47;
    uint64_t uUsed = 0;
    if (FindKb(pszProcStatus, "VmSize", uUsed) && uUsed < uSpace)
        st.uAvailVirtual = uSpace - uUsed;
    return bOk;
}

bool GetMemoryStatus(MemoryStatus& st)
{
    char meminfo[8192], status[8192];
    const bool bMem = ReadSmallFile("/proc/meminfo", meminfo, sizeof meminfo);
    const bool bStatus = ReadSmallFile("/proc/self/status", status, sizeof status);
    // A file that could not be read is passed as null, which the parser treats as having no
    // fields.
    return ParseMemoryStatus(bMem ? meminfo : nullptr, bStatus ? status : nullptr, st);
}

// --- System and user

uint32_t GetLinkTimeStamp(const char* pszExePath)
{
    struct stat st;
    // The file's modification time serves as the stamp; 0 when the path is null or cannot be
    // examined.
    return (pszExePath && stat(pszExePath, &st) == 0) ? (uint32_t)st.st_mtime : 0;
}

std::string GetOSVersionName()
{
    char buf[4096];
    if (ReadSmallFile("/etc/os-release", buf, sizeof buf)) {
        // Steps from line to line; a last line without a newline makes the pointer null and ends
        // the loop.
        for (const char* p = buf; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : nullptr) {
            if (strncmp(p, "PRETTY_NAME=", 12) != 0)
                continue;
            std::string v(p + 12, strcspn(p + 12, "\n"));
            // Strips one pair of matching quotes. The size test keeps a lone quote from being
            // taken for both ends.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            if (!v.empty())
                return v;
        }
    }
    struct utsname u;
    return uname(&u) == 0 ? std::string(u.sysname) : std::string("Linux");
}

void ParseKernelRelease(const char* pszRelease, int& nMajor, int& nMinor, int& nBuild, std::string& rest)
{
    nMajor = nMinor = nBuild = 0;
    const char* p = pszRelease;
    // Fields are filled in order, and those not reached stay 0. "6.1.0-18-amd64" gives 6, 1, 0 and
    // the rest "-18-amd64".
    int* apField[3] = {&nMajor, &nMinor, &nBuild};
    for (int i = 0; i < 3; ++i) {
        if (!isdigit((unsigned char)*p))
            break;
        char* pEnd = nullptr;
        *apField[i] = (int)strtol(p, &pEnd, 10);
        p = pEnd;
        // A dot is consumed only when a digit follows: "5.10.x" gives 5, 10, 0 and the rest ".x".
        if (i < 2 && *p == '.' && isdigit((unsigned char)p[1]))
            ++p;
        else
            break;
    }
    rest = p;
}

const char* GetUserName()
{
    struct Name {
        char sz[256];
        Name()
        {
            // The fallback is in place first; the account name of the effective user, or else
            // USER, overwrites it.
            snprintf(sz, sizeof sz, "UNKNOWN");
            struct passwd pw;
            struct passwd* pResult = nullptr;
            // Holds the strings pw points to, so the name must be copied out before the
            // constructor returns.
            char buf[4096];
            if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &pResult) == 0 && pResult && pResult->pw_name &&
                *pResult->pw_name)
                snprintf(sz, sizeof sz, "%s", pResult->pw_name);
            else if (const char* pszUser = getenv("USER"); pszUser && *pszUser)
                snprintf(sz, sizeof sz, "%s", pszUser);
        }
    };
    // Built once, on the first call, so the pointer stays valid and later changes of user are not
    // seen.
    static const Name name;
    return name.sz;
}

} // namespace Tamb

namespace Debug {

void WriteStartupReport(const char* pszExePath)
{
    // Executable.
    const uint32_t uStamp = Tamb::GetLinkTimeStamp(pszExePath);
    char szDate[64] = "";
    const time_t t = (time_t)uStamp;
    struct tm lt;
    // If the conversion fails, szDate stays empty. A stamp of 0 prints as the start of the Unix
    // epoch in local time.
    if (localtime_r(&t, &lt))
        strftime(szDate, sizeof szDate, "%a %b %e %H:%M:%S %Y", &lt);
    KESH_LOG(g_LogDebug, "*** executable info\r\n");
    KESH_LOG(g_LogDebug, "Name:          \t%s\r\n", pszExePath ? pszExePath : "");
    KESH_LOG(g_LogDebug, "Timestamp:     \t%x\r\n", uStamp);
    KESH_LOG(g_LogDebug, "Date:          \t%s\r\n", szDate);
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "\r\n");

    // Hardware.
    Tamb::CpuInfo cpu;
    Tamb::MemoryStatus mem;
    Tamb::GetMemoryStatus(mem);
    const std::string appData = Tamb::GetAppDataFolder();
    uint64_t uDiskFree = 0;
    struct statvfs vfs;
    // The folder may not exist yet: measure the nearest existing parent.
    for (std::string folder = appData; !folder.empty(); folder.resize(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'))) {
        // Each miss cuts the last part of the path: "/home/x/data", then "/home/x", then "/home".
        // The loop ends once nothing is left, with 0 bytes free.
        if (statvfs(folder.c_str(), &vfs) == 0) {
            // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
            uDiskFree = (uint64_t)vfs.f_bavail * vfs.f_frsize;
            break;
        }
    }
    KESH_LOG(g_LogDebug, "*** hardware info\r\n");
    KESH_LOG(g_LogDebug, "CPU           \t%s\r\n", cpu.GetName());
    KESH_LOG(g_LogDebug, "CPU count     \t%d\r\n", (int)cpu.GetProcessorCount());
    // Rounds up to whole megabytes, whereas the free disk space below is rounded down.
    KESH_LOG(g_LogDebug, "Phys. Memory   \t%u MBytes\r\n", (unsigned)((mem.uTotalPhys + (1u << 20) - 1) >> 20));
    KESH_LOG(g_LogDebug, "Memory In Use  \t%u%%\r\n", mem.uMemoryLoad);
    KESH_LOG(g_LogDebug, "Disk Free      \t%u MBytes\r\n", (unsigned)(uDiskFree >> 20));
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "\r\n");

    // Operating system.
    struct utsname u;
    // These print as 0.0.0 if uname fails.
    int nMajor = 0, nMinor = 0, nBuild = 0;
    std::string rest;
    if (uname(&u) == 0)
        Tamb::ParseKernelRelease(u.release, nMajor, nMinor, nBuild, rest);
    char szCwd[4096];
    if (!getcwd(szCwd, sizeof szCwd))
        szCwd[0] = 0;
    KESH_LOG(g_LogDebug, "*** OS info\r\n");
    KESH_LOG(g_LogDebug, "OS:            \t%s\r\n", Tamb::GetOSVersionName().c_str());
    KESH_LOG(g_LogDebug, "Version:       \t%d.%d.%d %s\r\n", nMajor, nMinor, nBuild, rest.c_str());
    KESH_LOG(g_LogDebug, "MyDocs folder: \t%s\r\n", Tamb::GetDocumentsFolder().c_str());
    KESH_LOG(g_LogDebug, "AppData folder:\t%s\r\n", appData.c_str());
    KESH_LOG(g_LogDebug, "Current folder:\t%s\r\n", szCwd);
    KESH_LOG(g_LogDebug, "\r\n");
    KESH_LOG(g_LogDebug, "\r\n");
}

} // namespace Debug
