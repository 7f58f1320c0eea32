/*
 * Gives OpenGL benchmarks a context with a mounted shader cache, a timing loop for draws and a
 * mapped uniform buffer. Start comes before any drawing and Stop after it. TimeDraws resets the
 * cached state before each pass and waits for the GPU after it, so each iteration carries its full
 * cost.
 */
#include "benchGL.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "Vell/device/reGLCallRecorder.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reGLShaderProgram.h"

namespace bench {

bool GLBench::Start(int32_t nWidth, int32_t nHeight, const char* szName, std::string& sError)
{
    if (!Open(nWidth, nHeight, sError))
        return false;
    // The process id keeps two runs at the same time out of each other's folder.
    const std::string sFolder = std::string(szName) + "_" + std::to_string(::getpid());
    // Set before mounting, so Stop can remove the folder even if the mount fails.
    root = (std::filesystem::temp_directory_path() / sFolder).string() + "/";
    return MountShaderCache(std::string(KESH_BINARY_DIR) + "/Packs/ShaderCache-opengl.opk", root, sError);
}

void GLBench::Stop()
{
    Close();
    pSurface.reset();
    // An empty root means Start never got as far as naming a folder.
    if (!root.empty())
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
}

void FinishGL()
{
    static auto pfnFinish = reinterpret_cast<PFNGLFINISHPROC>(Plat::GetEglProcAddress("glFinish"));
    pfnFinish();
}

void ResetGLState(Vell::GLRenderDevice& device)
{
    Vell::GLShaderProgram::Unbind();
    device.InvalidateStateCache();
}

int64_t CountGLCalls(void (*pfnPass)())
{
    Vell::GLCallRecorder recorder;
    pfnPass();
    return recorder.GetCallCount();
}

void TimeDraws(benchmark::State& state, Vell::GLRenderDevice& device, void (*pfnPass)(), int32_t nDraws,
               double fCallsPerDraw)
{
    for (auto _ : state)
    {
        ResetGLState(device);
        pfnPass();
        FinishGL();
    }
    state.counters["GL calls per draw"] = fCallsPerDraw;
    state.SetItemsProcessed(state.iterations() * nDraws);
}

bool UniformRing::Create(GLuint uProgram, int32_t nElements, GLint nMinBlock, std::string& sError)
{
    using Vell::g_GL;
    const GLuint uBlock = g_GL.glGetUniformBlockIndex(uProgram, "QX_GLOBALS_CB__");
    GLint nBinding = 0, nAlign = 256;
    g_GL.glGetActiveUniformBlockiv(uProgram, uBlock, GL_UNIFORM_BLOCK_BINDING, &nBinding);
    g_GL.glGetActiveUniformBlockiv(uProgram, uBlock, GL_UNIFORM_BLOCK_DATA_SIZE, &nBlockSize);
    g_GL.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &nAlign);
    uBinding = GLuint(nBinding);
    // Rounds up to a multiple of the offset alignment, as each element is bound at its own offset:
    // with alignment 256, 300 bytes become 512 and 256 stay 256.
    nElement = (std::max(nBlockSize, nMinBlock) + nAlign - 1) / nAlign * nAlign;
    if (!g_GL.glBufferStorage)
        return (sError = "no buffer storage"), false;
    g_GL.glGenBuffers(1, &uBuffer);
    g_GL.glBindBuffer(GL_UNIFORM_BUFFER, uBuffer);
    const GLsizeiptr nRing = GLsizeiptr(nElement) * nElements;
    // Persistent and coherent mapping lets the CPU write through pData while draws use the buffer,
    // without unmapping or flushing.
    const GLbitfield uMap = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
    g_GL.glBufferStorage(GL_UNIFORM_BUFFER, nRing, nullptr, uMap);
    pData = static_cast<uint8_t*>(g_GL.glMapBufferRange(GL_UNIFORM_BUFFER, 0, nRing, uMap));
    if (!pData)
        return (sError = "cannot map the uniform ring"), false;
    return true;
}

void UniformRing::Destroy()
{
    // Deleting the buffer also ends its mapping, so pData is cleared too; a second call does
    // nothing.
    if (uBuffer)
        Vell::g_GL.glDeleteBuffers(1, &uBuffer);
    uBuffer = 0;
    pData = nullptr;
}

} // namespace bench
