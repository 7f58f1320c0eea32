// What the OpenGL benchmarks share: the device on an EGL pixel buffer (Mesa's llvmpipe) with the
// shader cache pack the build made, mounted from a temporary folder of the program's own; a wait
// for the driver; a draw pass's GL calls and timing; and the plain-GL side's ring of
// uniform-buffer elements, one per draw.
#pragma once

#include <cstdint>
#include <string>

#include "Vell/device/reGLFunctions.h"
#include "glTestDevice.h"

namespace benchmark {
class State;
} // namespace benchmark

namespace bench {

struct GLBench : gl_test::GLTestDevice
{
    // A nWidth x nHeight pbuffer; the pack copied into a temporary folder named after szName and
    // the process. False with the reason in sError.
    bool Start(int32_t nWidth, int32_t nHeight, const char* szName, std::string& sError);
    // The device and its cache, then the folder; safe after a start that stopped early.
    void Stop();

    std::string root;
};

// Returns when the driver has finished all the work queued so far.
void FinishGL();

// The device's cached states forgotten and no program bound, as before a pass timed from scratch.
void ResetGLState(Vell::GLRenderDevice& device);

// The OpenGL calls pfnPass makes, counted at the driver's entry points.
int64_t CountGLCalls(void (*pfnPass)());

// A timed case of a pass of nDraws draws: each run from forgotten states, finished by the
// driver; the pass's calls per draw (counted once beside) shown as a counter.
void TimeDraws(benchmark::State& state, Vell::GLRenderDevice& device, void (*pfnPass)(), int32_t nDraws,
               double fCallsPerDraw);

// The globals block of a program, nElements times in a persistently mapped uniform buffer, each
// element aligned for glBindBufferRange; the CPU writes an element, the draw binds it.
struct UniformRing
{
    // nMinBlock: the least bytes an element holds, whatever the block's size.
    bool Create(GLuint uProgram, int32_t nElements, GLint nMinBlock, std::string& sError);
    void Destroy();

    GLuint uBuffer = 0;
    uint8_t* pData = nullptr;
    GLint nBlockSize = 0, nElement = 0;
    GLuint uBinding = 0;
};

} // namespace bench
