// Compiles and runs arbitrary script text with an instruction budget and a memory cap:
// nothing it does may crash the VM or leak once the state is closed.
#include "lvTestLib.h"

#include "lua/lvDebug.h"
#include "lua/lvGC.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr long kBudget = 200;   // count-hook periods of 1000 instructions

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    lvTestAlloc alloc;
    lua_State* L = lvTestOpen(&alloc);
    if (L == nullptr) return 0;
    lvTestSetGCStress(L, data[0]);   // first byte: collector stress
    lvTestSetBudget(L, kBudget);
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    lvTestRunAndClose(L, &alloc, text.c_str());
    return 0;
}
