#pragma once
// Our own minidump: a small binary file with the fault, the threads, the faulting thread's registers and
// stack memory, and the loaded modules. The byte layout is described in MiniDump.md beside this file.
#include "platform/crash/plFault.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Plat {

constexpr char kMiniDumpMagic[4] = {'K', 'D', 'M', 'P'};
constexpr uint32_t kMiniDumpVersion = 1;

enum MiniDumpStream : uint32_t {
    kStreamException = 1,
    kStreamThreadList = 2,
    kStreamContext = 3,
    kStreamMemory = 4,
    kStreamModuleList = 5,
    kStreamComment = 6,
};

// Bytes of the faulting thread's stack that go into the dump, counted from the stack pointer up.
constexpr uint64_t kMiniDumpStackBytes = 64 * 1024;

// Writes the dump for the fault to the path (replacing any file). Called from the crash handler: it
// allocates nothing. Returns false when the file cannot be created or fully written.
bool WriteMiniDump(const char* pszPath, const FaultRecord& record, const char* pszComment, uint32_t uBuildNumber);

struct MiniDumpThread {
    uint32_t uThreadId = 0;
    bool bFaulted = false;
    std::string name;
};

struct MiniDumpModule {
    uint64_t uBase = 0;
    uint64_t uSize = 0;
    std::string path;
    std::vector<uint8_t> buildId;
};

struct MiniDumpMemory {
    uint64_t uStart = 0;
    std::vector<uint8_t> bytes;
};

struct MiniDump {
    uint32_t uVersion = 0;
    uint32_t uProcessId = 0;
    uint64_t uTime = 0;
    bool bHasException = false;
    FaultRecord fault;          // uThreadId, uCode, nSignal, nSigCode, uAddress, uNumParams, aParams
    uint32_t uBuildNumber = 0;
    bool bHasContext = false;
    uint32_t uContextThreadId = 0;
    FaultRegisters regs = {};
    std::vector<MiniDumpThread> threads;
    std::vector<MiniDumpModule> modules;
    std::vector<MiniDumpMemory> memory;
    std::string comment;
};

// Reads a dump held in memory. Returns null on success, otherwise a short error text; unknown stream
// types are skipped.
const char* ReadMiniDump(const void* pData, size_t uSize, MiniDump& out);

} // namespace Plat
