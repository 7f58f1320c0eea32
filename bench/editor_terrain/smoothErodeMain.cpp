/*
 * Runs the smooth erode cases with the engine's debug output discarded.
 */
#include "Tamb/base/crDebug.h"

void RunSmoothErodeCases();

int main()
{
    Debug::SetDebugOutput([](const char*) {});
    RunSmoothErodeCases();
    return 0;
}
