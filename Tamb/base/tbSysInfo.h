#pragma once
// System information: processor, memory, display driver, process CPU and memory use, and the start-up
// report at the head of every log. Values Linux cannot give read as "unknown" in the sense of each query
// (0 for numbers, "N/A" for driver texts, an empty map for the driver information).
#include <cstdint>
#include <map>
#include <string>

namespace Tamb {

class CpuInfo {
public:
    // Reads /proc/cpuinfo and the processor count.
    CpuInfo();
    // Fills the record from a /proc/cpuinfo text (the first processor's block).
    CpuInfo(const char* pszCpuInfoText, uint32_t uProcessors);

    // The processor name when the system gave one, otherwise "<vendor> <model text>".
    const char* GetName();
    bool IsIntel() const;
    bool IsCyrix() const;
    bool IsAMD() const;
    uint32_t GetClockMHz() const { return m_uMHz; }
    uint32_t GetProcessorCount() const { return m_uProcessors; }

    char m_szVendor[17];
    uint32_t m_uSignature; // nothing fills these two
    uint32_t m_uFeatures;
    char m_szName[49];
    uint32_t m_uMHz;
    uint32_t m_uProcessors;
    char m_szModel[128];

private:
    void Parse(const char* pszText);
};

// The model text from signature and feature words ("unknown family and model" for a known vendor it
// cannot place, "" for other vendors).
const char* GetCpuModelText(const char* pszVendor, uint32_t uSignature, uint32_t uFeatures);

// What the render device tells about its adapter; the renderer installs it once a device exists.
class RenderDeviceInfo {
public:
    virtual ~RenderDeviceInfo() = default;
    virtual bool IsOpenGL() const = 0;
    virtual const char* GetAdapterDescription() const = 0;
    virtual uint32_t GetVideoMemoryMB() const = 0; // 0 when it cannot tell
};
void SetRenderDeviceInfo(const RenderDeviceInfo* pInfo);
const RenderDeviceInfo* GetRenderDeviceInfo();

// Video memory in MiB: the render device's answer, else the kernel's DRM query, else 0.
uint32_t GetAdapterVideoMemory(const char* pszDisplayDevice);
// Linux has no DirectDraw: the DRM driver's VRAM size (amdgpu reports it), 0 when none tells.
uint32_t GetDirectDrawVideoMemory(const char* pszDisplayDevice);
// Linux has no WMI: always 0.
uint32_t QueryVideoControllerWMI(const char* pszDisplayDevice);

// Display driver values: "DriverDesc", "DriverVersion", "ProviderName" (lower case), "DriverDate".
using DriverInfo = std::map<std::string, std::string>;
// From the kernel's DRM devices: the first card with a driver gives its description, its kernel
// driver (as provider) and the driver module's version. Empty when none is found.
DriverInfo ReadVideoDriverInfo();
std::string GetDriverVersion(const DriverInfo& info);
std::string GetDriverProvider(const DriverInfo& info);
std::string GetDriverDate(const DriverInfo& info);
bool IsNvidiaDriver(const DriverInfo& info);
bool IsAtiDriver(const DriverInfo& info);
std::string GetDisplayDriverVersion(const DriverInfo& info);

// Process CPU use in percent since the previous sample.
void InitCpuUsage();
int GetProcessCpuUsage(uint64_t uNow100ns);
// Reads the clock; the previous result when it has not moved since the last sample.
int GetCurrentProcessCpuUsage();
int QueryProcessCpuUsage(uint64_t uNow100ns);
// The percentage from two samples (kernel and user times and wall clock, all in 100 ns units).
int ComputeCpuUsage(uint64_t uKernelDelta, uint64_t uUserDelta, uint64_t uWallDelta, uint32_t uProcessors);

// The process's private memory in bytes (resident anonymous memory and swap), low 32 bits.
uint32_t GetProcessPrivateBytes();
// The same count in full.
uint64_t GetProcessPrivateBytes64();

struct MemoryStatus {
    uint64_t uTotalPhys = 0;
    uint64_t uAvailPhys = 0;
    uint64_t uAvailVirtual = 0;  // address space left to the process
    uint64_t uAvailPageFile = 0; // free swap
    uint32_t uMemoryLoad = 0;    // percent of physical memory in use
};
bool GetMemoryStatus(MemoryStatus& status);
// From the texts of /proc/meminfo and /proc/self/status (either may be null).
bool ParseMemoryStatus(const char* pszMemInfo, const char* pszProcStatus, MemoryStatus& status);

// The executable's link time stamp: the modification time of the file the linker wrote; 0 when unknown.
uint32_t GetLinkTimeStamp(const char* pszExePath);

// Operating system name ("Debian GNU/Linux 12 (bookworm)") and kernel version numbers.
std::string GetOSVersionName();
// "6.1.0-18-amd64" gives 6, 1, 0 and "-18-amd64".
void ParseKernelRelease(const char* pszRelease, int& nMajor, int& nMinor, int& nBuild, std::string& rest);

// The logged-on user's name; "UNKNOWN" when it cannot be read.
const char* GetUserName();

} // namespace Tamb

namespace Debug {
// The start-up report at the head of the log.
void WriteStartupReport(const char* pszExePath);
} // namespace Debug
