// Test harness for the script VM: a state on a controllable allocator, a handful of base
// functions written on the VM's internals (the real libraries come with the C API), and a
// runner that turns a chunk's results or its error into one comparable text.
#pragma once

#include "lua/lvRun.h"
#include "lua/lvState.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct lvTestAlloc {
    size_t live = 0;            // bytes currently allocated
    long failNext = 0;          // fail this many growing allocations from now on
    long failAfter = -1;        // when >= 0: count down growing allocations, then fail for good
    bool failAlways = false;
    long calls = 0;
    size_t maxBlock = 0;        // when > 0: single blocks above this size fail
    // Full collector stress walks the live heap before every growing allocation, the square of
    // the heap for a script that fills it; eager steps walk a deep stack or a large table as a
    // whole at each allocation. Once the bytes that may have been walked reach stressWork, the
    // state's stress level (stressLevel) drops by one and stressWork starts again at
    // stressBudget.
    uint8_t* stressLevel = nullptr;
    uint64_t stressWork = 0;
    uint64_t stressBudget = 0;
};

void* lvTestAllocFn(void* ud, void* ptr, size_t osize, size_t nsize);

// When set, pcall and coroutine.resume pass errors on instead of catching them (lets a
// budget-exhausted run end however the script nests its protected calls).
extern bool lvTestFatal;

// Opens a state on `alloc` with the test base functions as globals.
lua_State* lvTestOpen(lvTestAlloc* alloc);
void lvTestRegisterBase(lua_State* L);

// Text of a value as the test print/tostring give it.
std::string lvTestToString(lua_State* L, const lua_Value* v);

// Runs `code` (chunk name "=test" unless given); returns the results joined by ",", or
// "ERR: <message>" when it fails. The stack is restored afterwards.
std::string lvTestRun(lua_State* L, const char* code, const char* chunkname = "=test");

// Output of print since the last call.
std::string lvTestTakeOutput();

// Number of values above the current frame's function.
inline int lvTestTop(lua_State* L) { return static_cast<int>(L->top - (L->ci->func + 1)); }

// ---- support for fuzz targets ----

// Count-hook budget: after `periods` periods of 1000 instructions the running script fails with
// "instruction budget exhausted" and lvTestFatal is set, so the harness's pcall passes it on.
void lvTestSetBudget(lua_State* L, long periods);

// Collector stress for a fuzz run from one input byte: off for half the values, else level 1 or 2.
// On a state of lvTestOpen, each level lasts for a bounded amount of collector work.
void lvTestSetGCStress(lua_State* L, uint8_t byte);

// Runs `text` under a rough memory cap (later growth fails), then closes the state; aborts when
// the state leaked memory.
void lvTestRunAndClose(lua_State* L, lvTestAlloc* alloc, const char* text);

// Reads a fuzz input byte by byte; past the end it gives zeros.
struct lvFuzzInput {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    uint64_t Bytes(int k) {   // little-endian
        uint64_t v = 0;
        for (int i = 0; i < k; i++) v |= static_cast<uint64_t>(Byte()) << (8 * i);
        return v;
    }
    double Float() {   // any bit pattern: NaNs, infinities and subnormals included
        uint64_t bits = Bytes(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
};
