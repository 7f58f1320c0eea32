// The harnesses linked into the replay program, by the name of their folder under fuzz/.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzReplayTarget
{
    const char* pName;
    int (*pOne)(const uint8_t* pData, size_t nSize);
    int (*pInit)(int* pArgc, char*** pArgv);   // null when the harness needs no set-up
};

extern const FuzzReplayTarget g_FuzzReplayTargets[];
extern const size_t g_nFuzzReplayTargets;
