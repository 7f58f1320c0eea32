// The minidump reader on arbitrary bytes.
#include "platform/crash/plMiniDump.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uSize)
{
    Plat::MiniDump dump;
    Plat::ReadMiniDump(pData, uSize, dump);
    return 0;
}
