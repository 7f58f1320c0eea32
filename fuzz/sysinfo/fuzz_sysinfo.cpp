// The readers of system texts (/proc/cpuinfo, /proc/meminfo, /proc/self/status, kernel release).
#include "Tamb/base/tbSysInfo.h"

#include <cstdint>
#include <string>

// Copies the input into a string so that each reader gets zero-terminated text; a zero byte inside
// the input ends the text early for all of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    const std::string text(reinterpret_cast<const char*>(pData), uSize);
    Tamb::CpuInfo cpu(text.c_str(), 1);
    cpu.GetName();
    Tamb::MemoryStatus st;
    Tamb::ParseMemoryStatus(text.c_str(), text.c_str(), st);
    int a, b, c;
    std::string rest;
    Tamb::ParseKernelRelease(text.c_str(), a, b, c, rest);
    return 0;
}
