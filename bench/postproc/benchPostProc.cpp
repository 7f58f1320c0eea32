// Post-processing on Mesa's llvmpipe (EGL pixel buffer) at 1920 x 1080: the sample's chain (bright
// pass at a quarter of the size, horizontal and vertical blurs at an eighth, combine, tone
// mapping) run by the engine's executor, beside the same five passes as plain GL calls: the same
// GLSL programs, framebuffer objects on the same textures, the globals block of each pass written
// into a uniform buffer, one draw each. Both start from the same picture and must end with the
// same one. Also the compilation of a 40-stage description. Each frame waits for the driver.
// The summary takes the best of the repetitions (--benchmark_repetitions=N, default 5).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/session/sesSceneParams.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderEffect.h"
#include "bench/benchBest.h"
#include "platform/gl/plGLContext.h"
#include "benchGL.h"

using namespace Vell;

namespace {

// nBlurRadius feeds both sides: Start() hands it to the executor as BloomRadii and PlainFrame()
// builds its own kernel from it. The pictures can only agree while both read the same constant.
constexpr int32_t nWidth = 1920, nHeight = 1080, nBlurRadius = 20;

// The sample's description (data/Lua/CommonLua/Core/sample_post.lua).
struct StageText
{
    const char *szShader, *szPass, *szOutput;
    std::vector<std::string> inputs;
};
// The order matters: a stage reads registers that earlier entries wrote. PreparePlain() repeats
// this chain by hand as register indices and input counts, so a change here needs the same change
// there.
const StageText aSampleStages[] = {
    {"PostBloom.fx", "bright", "bloom4", {"#screen"}},
    {"PostBloom.fx", "hblur", "blur", {"bloom4"}},
    {"PostBloom.fx", "vblur", "bloom8", {"blur"}},
    {"PostToneMap.fx", "combine", "#screen", {"#screen", "bloom4", "bloom8"}},
    {"PostToneMap.fx", "", "#screen", {"#screen"}},
};

// Replaces the global description with nStages definitions, taking the sample's five in rotation;
// 40 stages are eight copies of the chain. It writes definitions only: nothing runs differently
// until BuildPostProcessing() compiles them.
void Describe(int32_t nStages)
{
    TPostProcessing& pp = GetPostProcessing();
    pp.aRegisterDefs.clear();
    pp.aStageDefs.clear();
    for (const char* sz : {"bloom4", "bloom8", "blur"})
    {
        TPostProcRegisterDef& r = pp.aRegisterDefs.emplace_back();
        r.sName = sz;
        // At 1920 x 1080 a divisor of 4 means 480 x 270 for bloom4, and 8 means 240 x 135 for
        // bloom8 and blur.
        r.nSizeDiv = r.sName == "bloom4" ? 4 : 8;
        r.sFormat = "abgr16f";
    }
    for (int32_t i = 0; i < nStages; ++i)
    {
        const StageText& s = aSampleStages[i % 5];
        TPostProcStageDef& def = pp.aStageDefs.emplace_back();
        def.sShader = s.szShader;
        def.sPass = s.szPass;
        def.sOutput = s.szOutput;
        def.aInputs = s.inputs;
        // The fifth stage of each group of five depends on ToneMap and the other four on Bloom;
        // stage 9, for example, has 9 % 5 = 4 and gets ToneMap. Start() enables both predicates.
        def.sPredicates = i % 5 < 4 ? "Bloom" : "ToneMap";
    }
}

// One plain pass: its program, where its globals go, its textures and its target.
struct PlainPass
{
    GLuint uProgram = 0, uFramebuffer = 0, uBuffer = 0, uBinding = 0;
    GLint nBlockSize = 0;
    // CPU copy of the globals block, zeroed once in PreparePlain(). Uniforms that PlainFrame()
    // does not write therefore stay 0 in each upload.
    std::vector<uint8_t> block;
    // Byte offsets inside the globals block; -1 means the program has no such active uniform, and
    // Put() then skips the write.
    GLint nSmaa = -1, anTexParams[3] = {-1, -1, -1}, nBlurData = -1, nKernel = -1, nKernelStride = 16;
    GLuint auTextures[3] = {}, auUnits[3] = {};
    bool abNearest[3] = {};
    int32_t nInputs = 0;
    int32_t anInputSize[3][2] = {};
    int32_t nOutW = 0, nOutH = 0;
    bool bVertical = false;
};

// Entry points the device's table does not hold.
struct PlainEntries
{
    PFNGLGETUNIFORMINDICESPROC glGetUniformIndices = nullptr;
    PFNGLGETUNIFORMIVPROC glGetUniformiv = nullptr;
    // PreparePlain() calls through both pointers without a check, so Start() gives up at once if
    // either is null.
    bool Load()
    {
        glGetUniformIndices = reinterpret_cast<PFNGLGETUNIFORMINDICESPROC>(Plat::GetEglProcAddress("glGetUniformIndices"));
        glGetUniformiv = reinterpret_cast<PFNGLGETUNIFORMIVPROC>(Plat::GetEglProcAddress("glGetUniformiv"));
        return glGetUniformIndices && glGetUniformiv;
    }
};
PlainEntries s_Plain;

// State shared by both paths, the benchmarks and Stop(). hScene is the first input and also the
// last output of the chain, so each frame overwrites it; hPicture keeps the untouched starting
// image that FrameFromThePicture() copies back.
struct Setup : bench::GLBench
{
    int32_t hScene = -1, hPicture = -1;
    Kesh::SceneParams params;
    uint32_t uFrame = 0;
    PlainPass aPlain[5];
    GLuint uVertexArray = 0, uQuad = 0;
    GLint nDeviceVertexArray = 0;
};
Setup g;

// Asks the driver for the uniform's index by name, then for its byte offset in the block. An
// inactive name gives -1 and leaves *pStride as it was, so callers keep their default stride.
GLint UniformOffset(GLuint uProgram, const char* szName, GLint* pStride = nullptr)
{
    const GLchar* aNames[1] = {szName};
    GLuint uIndex = GL_INVALID_INDEX;
    s_Plain.glGetUniformIndices(uProgram, 1, aNames, &uIndex);
    if (uIndex == GL_INVALID_INDEX)
        return -1;
    GLint nOffset = -1;
    g_GL.glGetActiveUniformsiv(uProgram, 1, &uIndex, GL_UNIFORM_OFFSET, &nOffset);
    if (pStride)
        g_GL.glGetActiveUniformsiv(uProgram, 1, &uIndex, GL_UNIFORM_ARRAY_STRIDE, pStride);
    return nOffset;
}

// The GL texture behind a device handle. The plain passes only borrow it for their binds and
// framebuffers; Stop() deletes their own objects but not these textures.
GLuint TextureOf(int32_t h)
{
    TGLResourceInfo info;
    g.pDevice->GetResourceInfo(h, info);
    return info.uTexture;
}

void TargetSize(int32_t h, int32_t& w, int32_t& hh)
{
    g.pDevice->GetRenderTargetSize(h, w, hh);
}

// The plain passes from the compiled stages: the same programs and targets, the image chain
// fixed as the executor runs it (scene → bloom4 → blur → bloom8; scene + glows → "#scene";
// "#scene" → scene).
bool PreparePlain(std::string& sError)
{
    const TPostProcessing& pp = GetPostProcessing();
    if (pp.aStages.size() != 5)
        return (sError = "the sample's description did not compile to five stages"), false;
    // The combine reads g.hScene, and GL leaves sampling a texture while drawing into it
    // undefined, so it writes to this second target. Tone mapping then reads hScene2 and writes
    // back to g.hScene, where the result is picked up.
    const int32_t hScene2 = pp.aRegisters[pprScene].hHandle;
    // Indices 7, 8 and 9 are bloom4, bloom8 and blur, the order in which Describe() adds them.
    // Reordering or inserting registers there would silently connect these passes to the wrong
    // textures.
    const int32_t aOutputs[5] = {pp.aRegisters[7].hHandle, pp.aRegisters[9].hHandle, pp.aRegisters[8].hHandle,
                                 hScene2, g.hScene};
    // Short rows are padded with zeros that are not handles; anInputs tells how many entries of
    // each row count.
    const int32_t aaInputs[5][3] = {{g.hScene},
                                    {pp.aRegisters[7].hHandle},
                                    {pp.aRegisters[9].hHandle},
                                    {g.hScene, pp.aRegisters[7].hHandle, pp.aRegisters[8].hHandle},
                                    {hScene2}};
    const int32_t anInputs[5] = {1, 1, 1, 3, 1};
    for (int32_t i = 0; i < 5; ++i)
    {
        PlainPass& p = g.aPlain[i];
        ShaderEffect* e = pp.aStages[size_t(i)].pEffect;
        // Relies on the engine frame that Start() has already run. An error return from inside
        // this loop may leave some passes with GL objects and others without; Stop() copes,
        // because unused names are still 0.
        if (!e || !e->EnsureLoaded() || !e->m_pProgram)
            return (sError = "a post effect is missing from the shader cache"), false;
        p.uProgram = static_cast<GLShaderProgram*>(e->m_pProgram)->GetGLProgram();
        const GLuint uBlock = g_GL.glGetUniformBlockIndex(p.uProgram, "QX_GLOBALS_CB__");
        if (uBlock == GL_INVALID_INDEX)
            return (sError = "a post program has no globals block"), false;
        // The size and the binding point come from the linked program, so the buffer matches the
        // layout the executor's copy of the same program uses.
        g_GL.glGetActiveUniformBlockiv(p.uProgram, uBlock, GL_UNIFORM_BLOCK_DATA_SIZE, &p.nBlockSize);
        GLint nBinding = 0;
        g_GL.glGetActiveUniformBlockiv(p.uProgram, uBlock, GL_UNIFORM_BLOCK_BINDING, &nBinding);
        p.uBinding = GLuint(nBinding);
        p.block.assign(size_t(p.nBlockSize), 0);
        p.nSmaa = UniformOffset(p.uProgram, "SmaaParams");
        p.nBlurData = UniformOffset(p.uProgram, "BlurData");
        p.bVertical = i == 2;
        p.nKernel = UniformOffset(p.uProgram, p.bVertical ? "VBlurOffsetsAndWeigths[0]" : "HBlurOffsetsAndWeigths[0]",
                                  &p.nKernelStride);
        p.nInputs = anInputs[i];
        for (int32_t t = 0; t < p.nInputs; ++t)
        {
            const std::string sTex = "tex" + std::to_string(t);
            const GLint nLocation = g_GL.glGetUniformLocation(p.uProgram, sTex.c_str());
            GLint nUnit = 0;
            // The sampler's value is the texture unit the program already carries. It is read
            // rather than set, because the program object is shared with the executor and a change
            // would show there too.
            if (nLocation >= 0)
                s_Plain.glGetUniformiv(p.uProgram, nLocation, &nUnit);
            p.auUnits[t] = GLuint(nUnit);
            p.auTextures[t] = TextureOf(aaInputs[i][t]);
            // The combine and the tone mapping read the scene's texels as they are.
            p.abNearest[t] = i >= 3 && t == 0;
            TargetSize(aaInputs[i][t], p.anInputSize[t][0], p.anInputSize[t][1]);
            p.anTexParams[t] = UniformOffset(p.uProgram, ("TexParams" + std::to_string(t)).c_str());
        }
        TargetSize(aOutputs[i], p.nOutW, p.nOutH);
        g_GL.glGenFramebuffers(1, &p.uFramebuffer);
        g_GL.glBindFramebuffer(GL_FRAMEBUFFER, p.uFramebuffer);
        g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, TextureOf(aOutputs[i]), 0);
        if (g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return (sError = "a plain framebuffer is incomplete"), false;
        g_GL.glGenBuffers(1, &p.uBuffer);
        g_GL.glBindBuffer(GL_UNIFORM_BUFFER, p.uBuffer);
        // Storage is allocated once here; PlainFrame() only refills it.
        g_GL.glBufferData(GL_UNIFORM_BUFFER, p.nBlockSize, nullptr, GL_DYNAMIC_DRAW);
    }
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_GL.glBindBuffer(GL_UNIFORM_BUFFER, 0);

    // Four corners of clip space at z = 0, ordered for a triangle strip: lower left, lower right,
    // upper left, upper right. The stride of 12 bytes below is three floats.
    const float aQuad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    // The device's own vertex array is remembered and bound again after use; otherwise later
    // device calls would edit or draw with the quad's array.
    g_GL.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &g.nDeviceVertexArray);
    g_GL.glGenVertexArrays(1, &g.uVertexArray);
    g_GL.glBindVertexArray(g.uVertexArray);
    g_GL.glGenBuffers(1, &g.uQuad);
    g_GL.glBindBuffer(GL_ARRAY_BUFFER, g.uQuad);
    g_GL.glBufferData(GL_ARRAY_BUFFER, sizeof(aQuad), aQuad, GL_STATIC_DRAW);
    g_GL.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    g_GL.glEnableVertexAttribArray(0);
    g_GL.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    return true;
}

// Writes only if the uniform exists and the whole value fits. With nOffset = 32 and four floats
// the block must hold at least 48 bytes; a value that does not fit is dropped whole, without an
// error.
void Put(PlainPass& p, GLint nOffset, const float* pValues, int32_t nFloats)
{
    if (nOffset >= 0 && nOffset + nFloats * 4 <= p.nBlockSize)
        std::memcpy(p.block.data() + nOffset, pValues, size_t(nFloats) * 4);
}

void PlainFrame()
{
    const GLFunctions& gl = g_GL;
    // Depth test, blending, culling or a colour mask left over from earlier drawing would change
    // what the full-screen quads write.
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_CULL_FACE);
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.glBindVertexArray(g.uVertexArray);
    for (PlainPass& p : g.aPlain)
    {
        // The globals as the executor writes them: texel sizes, the output's size, the kernel
        // (with no bloom strength the vertical pass's tint is white).
        const float aSmaa[4] = {1.0f / float(p.nOutW), 1.0f / float(p.nOutH), float(p.nOutW), float(p.nOutH)};
        Put(p, p.nSmaa, aSmaa, 4);
        for (int32_t t = 0; t < p.nInputs; ++t)
        {
            const float aTex[4] = {1.0f / float(p.anInputSize[t][0]), 1.0f / float(p.anInputSize[t][1]), 0, 0};
            Put(p, p.anTexParams[t], aTex, 4);
        }
        // Only programs with an active BlurData get a kernel. It is computed again each frame, so
        // its cost is part of the plain path's time.
        if (p.nBlurData >= 0)
        {
            // The blur runs along one axis, so the kernel depends on that side of the output: 240
            // texels for the horizontal pass, 135 for the vertical one.
            const int32_t nSide = p.bVertical ? p.nOutH : p.nOutW;
            const int32_t n = GetBlurPairCount(nBlurRadius, nSide);
            float aPairs[2 * nMaxBlurPairs];
            ComputeBlurKernel(n, aPairs);
            const float fTexel = 1.0f / float(nSide);
            // Entries come in pairs of offset and weight. Only the even ones, the offsets, are
            // scaled from texels to texture coordinates: one texel of 240 becomes about 0.0042.
            for (int32_t j = 0; j < n; ++j)
                aPairs[2 * j] *= fTexel;
            // Two pairs fill one vec4. With n = 6, three vectors are copied from aPairs + 0, + 4
            // and + 8 to places nKernelStride bytes apart, and the last component of BlurData
            // below is 3.
            for (int32_t v = 0; v < n / 2; ++v)
                Put(p, p.nKernel + v * p.nKernelStride, aPairs + 4 * v, 4);
            const float aBlur[4] = {1.0f, 1.0f, 1.0f, float(n / 2)};
            Put(p, p.nBlurData, aBlur, 4);
        }
        gl.glBindBuffer(GL_UNIFORM_BUFFER, p.uBuffer);
        gl.glBufferSubData(GL_UNIFORM_BUFFER, 0, p.nBlockSize, p.block.data());
        gl.glBindBufferBase(GL_UNIFORM_BUFFER, p.uBinding, p.uBuffer);
        gl.glUseProgram(p.uProgram);
        for (int32_t t = 0; t < p.nInputs; ++t)
        {
            gl.glActiveTexture(GL_TEXTURE0 + p.auUnits[t]);
            gl.glBindTexture(GL_TEXTURE_2D, p.auTextures[t]);
            // The filters of the effects' samplers, set at each bind as the device does.
            const GLint nFilter = p.abNearest[t] ? GL_NEAREST : GL_LINEAR;
            // These calls act on the texture just bound to the active unit. g.hScene is read with
            // linear filtering by the bright pass and with nearest by the combine, so a filter set
            // once per texture would be wrong for one of them.
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nFilter);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nFilter);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        gl.glBindFramebuffer(GL_FRAMEBUFFER, p.uFramebuffer);
        gl.glViewport(0, 0, p.nOutW, p.nOutH);
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    gl.glUseProgram(0);
}

// Runs whatever stages are compiled at the moment, with g.hScene as the input. Its counterpart
// PlainFrame() is fixed to the sample's five.
void EngineFrame()
{
    ClearPostProcRegisters();
    TPostProcFrame f;
    f.hSceneColor = g.hScene;
    f.mainView = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight));
    f.pParams = &g.params;
    f.uFrameCounter = ++g.uFrame;
    RenderPostProcessingStages(f);
}

// The picture drawn into the scene, then one frame of a path; the scene's words after it.
std::vector<uint32_t> FrameFromThePicture(void (*pfnFrame)())
{
    // PlainFrame() changes GL state without the device knowing, so the state is reset on both
    // sides of the frame: before the device's Blit and again before its ReadImage.
    bench::ResetGLState(*g.pDevice);
    g.pDevice->Blit(g.hScene, 0, 0, 0, 0, nWidth, nHeight, g.hPicture, 0, 0, 0, 0, nWidth, nHeight, 0);
    pfnFrame();
    bench::ResetGLState(*g.pDevice);
    std::vector<uint32_t> words(size_t(nWidth) * nHeight);
    g.pDevice->ReadImage(g.hScene, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, words.data());
    return words;
}

// The order is binding: the device first, then the targets and parameters, then the description
// and its compilation, then one engine frame, and PreparePlain() last, since it reads the compiled
// stages and their loaded programs. After a failure the caller must still call Stop().
bool Start(std::string& sError)
{
    if (!g.Start(64, 64, "kesh_postproc", sError))
        return false;
    if (!s_Plain.Load())
        return (sError = "glGetUniformIndices or glGetUniformiv missing"), false;
    CreateUnitMeshes();
    ForgetPostProcessing();
    RenderDevice& d = *g.pDevice;
    TRenderTargetDesc desc;
    desc.name = StrID("scene");
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 15;
    desc.flags = rtfReadable;
    g.hScene = d.CreateRenderTarget(desc);
    // Bright discs on a dark ground, in the scene's own format: a glow to blur.
    desc.name = StrID("picture");
    g.hPicture = d.CreateRenderTarget(desc);
    std::vector<uint32_t> words(size_t(nWidth) * nHeight);
    // Each word packs three channels, at bits 0, 11 and 22, the top one ten bits wide. main()
    // repeats the value of uDark for its glow count, so the two must stay equal.
    const uint32_t uDark = (100u << 22) | (300u << 11) | 200u, uBright = (500u << 22) | (1000u << 11) | 1000u;
    for (int32_t y = 0; y < nHeight; ++y)
        for (int32_t x = 0; x < nWidth; ++x)
        {
            // One disc of radius 40 in the middle of each 240 x 216 cell, 8 x 5 = 40 discs in all.
            // At x = 360, y = 108 both differences are 0, the centre of the second disc in the top
            // row.
            const int32_t dx = x % 240 - 120, dy = y % 216 - 108;
            words[size_t(y) * nWidth + size_t(x)] = dx * dx + dy * dy < 40 * 40 ? uBright : uDark;
        }
    d.UpdateImage(g.hPicture, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, words.data());
    g.params.SetParam("BloomRadii", 1, nBlurRadius, 0, 0);
    TPostProcessing& pp = GetPostProcessing();
    // One bit for each predicate; with either missing, the stages that name it would not be
    // enabled and the chain would no longer match the five plain passes.
    pp.uEnabled.store((1u << GetPredicateIndex("Bloom")) | (1u << GetPredicateIndex("ToneMap")));
    Describe(5);
    BuildPostProcessing(g.hScene);
    EngineFrame(); // loads the effects
    return PreparePlain(sError);
}

// Also serves a Start() that failed halfway: names still 0 and a null device are skipped. The
// plain objects and the engine's resources go before g.Stop() ends the device they belong to.
void Stop()
{
    for (PlainPass& p : g.aPlain)
    {
        if (p.uFramebuffer)
            g_GL.glDeleteFramebuffers(1, &p.uFramebuffer);
        if (p.uBuffer)
            g_GL.glDeleteBuffers(1, &p.uBuffer);
    }
    // The vertex array and the quad's buffer are created together, so one test covers both.
    if (g.uVertexArray)
    {
        g_GL.glDeleteVertexArrays(1, &g.uVertexArray);
        g_GL.glDeleteBuffers(1, &g.uQuad);
    }
    if (g.pDevice)
    {
        ShutdownPostProcessing();
        ForgetPostProcessing();
        ReleaseUnitMeshes();
    }
    g.Stop();
}

// The picture is not copied back between iterations: each frame works on the previous one's
// output, and the copy stays out of the time. Waiting inside the loop matters because GL calls may
// return before the drawing is done.
template <void (*Frame)()>
void BM_Frame(benchmark::State& state)
{
    bench::ResetGLState(*g.pDevice);
    for (auto _ : state)
    {
        Frame();
        bench::FinishGL();
    }
}

// Times only the compilation, as the description is written before the loop. It leaves 40 stages
// compiled, so an EngineFrame() after it would run eight chains; the frame benchmarks are
// registered ahead of it for that order to hold.
void BM_Build40(benchmark::State& state)
{
    Describe(40);
    for (auto _ : state)
    {
        BuildPostProcessing(g.hScene);
        bench::FinishGL();
    }
    if (GetPostProcessing().aStages.size() != 40)
        state.SkipWithError("40 stages were not compiled");
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_postproc: %s\n", sError.c_str());
        Stop();
        return 1;
    }
    // Both paths must draw the same picture, or the comparison means nothing.
    const std::vector<uint32_t> engine = FrameFromThePicture(EngineFrame);
    const std::vector<uint32_t> plain = FrameFromThePicture(PlainFrame);
    size_t nDiffer = 0, nGlow = 0;
    const uint32_t uDark = (100u << 22) | (300u << 11) | 200u;
    for (size_t i = 0; i < engine.size(); ++i)
    {
        // nDiffer compares the two paths; nGlow counts words that are no longer the dark ground,
        // to catch the case where both paths agree because neither drew anything useful.
        nDiffer += engine[i] != plain[i];
        nGlow += engine[i] != uDark;
    }
    // Of 2,073,600 words at most 2,073 may differ, which leaves room for rounding. At least
    // 207,360 must differ from the ground; the discs alone cover about 200,500, so a chain that
    // merely kept the starting picture fails.
    if (nDiffer > engine.size() / 1000 || nGlow < engine.size() / 10)
    {
        std::fprintf(stderr, "bench_postproc: the executor and the plain GL calls drew different pictures (%zu of %zu)\n",
                     nDiffer, engine.size());
        Stop();
        return 1;
    }
    // llvmpipe rasterizes on threads of its own, so the CPU time of the calling thread would miss
    // much of the work; wall time includes it.
    benchmark::RegisterBenchmark("EngineChain", BM_Frame<EngineFrame>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("PlainGLChain", BM_Frame<PlainFrame>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("Build40Stages", BM_Build40)->Unit(benchmark::kMicrosecond)->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);

    // UseRealTime() adds the "/real_time" suffix to the registered names, so these keys must
    // change along with the registrations.
    const double fEngine = reporter.Get("EngineChain/real_time"), fPlain = reporter.Get("PlainGLChain/real_time");
    const double fBuild = reporter.Get("Build40Stages/real_time");
    std::printf("\nThe sample's five post passes at %d x %d (wall, best; %zu of %zu words differ):\n", nWidth, nHeight,
                nDiffer, engine.size());
    if (fEngine > 0 && fPlain > 0)
    {
        std::printf("  executor   %8.2f ms a frame\n", fEngine);
        std::printf("  plain GL   %8.2f ms a frame\n", fPlain);
        std::printf("  executor / plain GL = %.3f\n", fEngine / fPlain);
    }
    if (fBuild > 0)
        std::printf("BuildPostProcessing of 40 stages: %.1f us\n", fBuild);
    Stop();
    return reporter.Status();
}
