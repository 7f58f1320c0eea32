#pragma once
// Loaded modules of the process (the executable, shared libraries, the vDSO).
#include <cstddef>
#include <cstdint>

namespace Plat {

struct ModuleInfo {
    const char* pszPath;     // full path; the executable's own path for the main program
    uint64_t uBase;          // address of its ELF header in memory
    uint64_t uSize;          // extent of its loaded segments
    bool bHasElfHeader;      // the mapped headers carry the ELF signature
    const uint8_t* pBuildId; // GNU build id, or null
    uint32_t uBuildIdSize;
};

// Calls fn for each loaded module, in load order (the executable first). Returns the number of modules,
// or -1 when the list cannot be read. Safe to call from the crash handler (no allocation).
int EnumModules(void (*fn)(const ModuleInfo& module, void* pContext), void* pContext);

// Load bias of the running executable: what the loader added to its link-time addresses (0 unless it
// is position-independent).
uint64_t GetExecutableLoadBias();

// Finds the module that holds the address; copies its path into pszPath (uPathSize bytes) and returns
// true, or returns false when no module holds it.
bool FindModuleOf(uint64_t uAddress, char* pszPath, size_t uPathSize, uint64_t* pBase = nullptr);

// Full path of the running executable, or an empty text.
const char* GetExecutablePath();

} // namespace Plat
