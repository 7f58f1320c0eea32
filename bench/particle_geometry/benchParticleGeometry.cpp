// 10,000 sorted particles on Mesa's llvmpipe (EGL pixel buffer), 640 x 360: each frame the
// particle render object builds its geometry (sort, quantised billboards in the frame's array),
// the render thread's upload maps the vertex buffer and the operation draws its range through
// Particle.fx, beside a plain GL loop doing the same frame's work the simplest way: the particles
// sorted back to front by std::sort, written as 8 floats each into an array, uploaded with
// glBufferSubData and drawn as instanced quads by a program of its own (same blend, same puff
// texture). "vell.ParticlesStackVBMem" is raised to 2 MB for the one system of 10,000 (1.6 MB of
// temporaries; the default 1 MB limit would draw nothing). Then the sort alone: SortParticles (its
// records filled and stable-sorted) beside std::stable_sort of the same 12-byte records with the
// same rule. Each frame case waits for the driver.
// The summary takes the best of the repetitions (--benchmark_repetitions=N, default 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paGeometry.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paSystemDef.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "bench/benchBest.h"
#include "benchGL.h"

using namespace Vell;

namespace {

constexpr int32_t nWidth = 640, nHeight = 360, nParticles = 10000;

// State shared by both frame functions and both sort cases. Start fills it and Stop releases it.
// The system is made from def, so def must outlive it; handles of -1 and GL names of 0 mean not
// created yet.
struct Setup : bench::GLBench
{
    Vell::ParticleSystemDef def;
    std::unique_ptr<ParRenderObj> system;
    Matrix4x4 mView{}, mProj{}, mViewProj{};
    int32_t hColor = -1, hDepth = -1, hFrame = -1, hView = -1, hPuff = -1;
    // The plain path.
    GLuint uFramebuffer = 0, uProgram = 0, uVertexArray = 0, uCorners = 0, uIndices = 0, uInstances = 0;
    GLuint uPuff = 0;
    // The vertex array the device had bound; the plain path binds it again whenever it is done
    // with its own.
    GLint nDeviceVertexArray = 0;
    std::vector<float> aInstances;
    std::vector<int32_t> aOrder;
    std::vector<ParticleSortRecord> aRecords;
};
// A global, because the frame functions are template arguments of BM_Frame and take no parameters.
Setup g;

// A look from 12 m south and 6 m up at the cloud's middle (fov 1 radian high, near 0.5, far 200),
// as the golden pictures' cameras.
void PlaceCamera()
{
    Camera cam;
    LookAtFrame f;
    BuildLookAtFrame(&f, Vec3{0.0f, -12.0f, 6.0f}, Vec3{0.0f, 0.0f, 1.5f}, Vec3{0.0f, 0.0f, 1.0f});
    // The rotation holds the camera's axes as rows; the view matrix later has them as columns,
    // which is how PlainFrame reads them.
    const Vec3 aRows[3] = {f.right, f.up, f.forward};
    for (int r = 0; r < 3; ++r)
    {
        cam.m_frame.m_aRot[r][0] = aRows[r].x;
        cam.m_frame.m_aRot[r][1] = aRows[r].y;
        cam.m_frame.m_aRot[r][2] = aRows[r].z;
    }
    cam.m_frame.SetPosition(0.0f, -12.0f, 6.0f);
    cam.m_fAspect = float(nWidth) / float(nHeight);
    // The camera wants the horizontal angle, so the vertical one is widened by the aspect:
    // tan(0.5) x 16 / 9 is about 0.971, whose arctangent doubled is about 1.54 radians.
    cam.m_fFovXTarget = 2.0f * std::atan(std::tan(0.5f) * cam.m_fAspect);
    cam.m_fNearZ = 0.5f;
    cam.m_fFarZ = 200.0f;
    cam.UpdateFov();
    cam.UpdateMatrices();
    g.mView = cam.m_mView;
    g.mProj = cam.m_mProj;
    MatrixMultiply(&g.mViewProj, g.mView, g.mProj);
}

// Grows the system by simulation and then scatters the particles by hand. It returns false if no
// system is created or if the live count is not exactly nParticles at the end, since all reported
// figures assume that number.
bool MakeSystem()
{
    using namespace Vell::Particles;
    g.def.m_nSimulFps = 30;
    g.def.m_nSpeedUp = 1000;
    g.def.m_fStepTime = 1.0f / 30.0f;
    auto* e = new PlainEmitter;
    e->m_uBins = 1;
    e->m_nMaxLiveCount.m_nValue = nParticles;
    // At 20,000 a second the limit of 10,000 is reached in about half a second, well inside the
    // 1.5 seconds simulated below. The long lifetimes keep any from dying before the frames are
    // timed.
    e->m_fPartsPerSec.m_fValue = 20000.0f;
    e->m_nLifetimeMin.m_nValue = 1000000;
    e->m_nLifetimeMax.m_nValue = 1000000;
    e->m_SizeMin.m_fValue = 0.2f;
    e->m_SizeMax.m_fValue = 0.6f;
    e->m_fAngleTo = 360.0f;
    // Alpha stays below 255, so the particles are see-through and their drawing order shows in the
    // picture.
    e->m_nAlphaFrom = 120;
    e->m_nAlphaTo = 200;
    e->m_nFadeTo = 30000;
    e->m_vPosition.m_v[2] = 1.5f;
    e->SetSimulationRate(30);
    e->ApplyDynamicParams(Vell::Particles::DynamicValues{nullptr, 0}); // takes the sizes in
    g.def.AddBehavior(e);
    e->Prepare();
    g.def.AssignGroups();
    g.system.reset(ParRenderObj::CreateFor(nullptr, g.def));
    if (!g.system)
        return false;
    g.system->Simulate(0, 1);
    // Steps of 33 up to 1485, the last multiple that does not pass 1500.
    for (int32_t t = 33; t <= 1500; t += 33)
        g.system->Simulate(t, 0);
    // A cloud 6 m wide, 3 m deep and 3 m high; one more step takes its box.
    uint32_t u = 12345;
    // A xorshift generator, whose state must never be zero or it would stay there. The low 24 bits
    // over 2^24 fit a float exactly and give a value from 0 up to but not including 1.
    auto next = [&u] {
        u ^= u << 13;
        u ^= u >> 17;
        u ^= u << 5;
        return float(u & 0xFFFFFF) / float(0x1000000);
    };
    for (Vell::Particles::Particle& p : g.system->m_aParticles)
    {
        // A draw of 0.5 on all three axes lands at (0, 0, 1.5), the point the camera looks at.
        p.m_vPos[0] = 6.0f * next() - 3.0f;
        p.m_vPos[1] = 3.0f * next() - 1.5f;
        p.m_vPos[2] = 3.0f * next();
    }
    g.system->Simulate(1533, 0);
    return g.system->m_nLiveCount == nParticles;
}

// A failed compile puts its log into sError and still returns the shader name, so the caller must
// start with an empty sError and test it afterwards.
GLuint Compile(GLenum kind, const char* szCode, std::string& sError)
{
    const GLuint u = g_GL.glCreateShader(kind);
    g_GL.glShaderSource(u, 1, &szCode, nullptr);
    g_GL.glCompileShader(u);
    GLint ok = 0;
    g_GL.glGetShaderiv(u, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char sz[1024] = {};
        g_GL.glGetShaderInfoLog(u, sizeof sz, nullptr, sz);
        sError = std::string("plain shader: ") + sz;
    }
    return u;
}

// Corners run from -1 to 1, so half the size scales them to a quad of the full size. The last step
// turns y over and maps a depth of 0..1 to 1..-1 in GL's clip range: z = 0 gives w, z = w gives
// -w.
constexpr const char* szPlainVertex = R"(#version 450 core
layout(location = 0) in vec2 corner;
layout(location = 1) in vec4 posSize;  // per particle: position, size
layout(location = 2) in vec4 colour;   // per particle
layout(location = 3) in vec4 vp0;      // constant: the view-projection rows
layout(location = 4) in vec4 vp1;
layout(location = 5) in vec4 vp2;
layout(location = 6) in vec4 vp3;
layout(location = 7) in vec3 right;    // constant: the camera axes
layout(location = 8) in vec3 up;
out vec4 vColour;
out vec2 vUV;
void main()
{
    vec3 w = posSize.xyz + (right * corner.x + up * corner.y) * (0.5 * posSize.w);
    vec4 c = vp0 * w.x + vp1 * w.y + vp2 * w.z + vp3;
    gl_Position = vec4(c.x, -c.y, c.w - 2.0 * c.z, c.w);
    vColour = colour;
    vUV = corner * 0.5 + 0.5;
}
)";
// The puff is white with its shape in alpha, so the product keeps the particle's colour and scales
// only its opacity.
constexpr const char* szPlainFragment = R"(#version 450 core
in vec4 vColour;
in vec2 vUV;
layout(binding = 0) uniform sampler2D puff;
out vec4 result;
void main()
{
    result = texture(puff, vUV) * vColour;
}
)";

// Builds everything both sides need, in order of dependence: device, particle limits and buffers,
// system, camera, targets and constants, then the plain GL objects. On failure it returns false
// with the reason in sError and leaves what exists for Stop to release.
bool Start(std::string& sError)
{
    if (!g.Start(nWidth, nHeight, "kesh_particle_geometry", sError))
        return false;
    RenderDevice& d = *g.pDevice;
    // This one thread both builds and renders, one after the other, so the two parities are kept
    // equal.
    MarkRenderThread();
    g_nBuildParity = 0;
    g_nRenderParity = 0;
    // Limits above 10,000, set before the buffers, the budget and the simulation, so that the
    // system can reach its full count.
    Kesh::Vars::vell_MaxParticles.Set(16384);
    Kesh::Vars::vell_TargetParticles.Set(1000000);
    // 10,000 billboards are 1.6 MB of temporaries, past the default per-object limit.
    Kesh::Vars::vell_ParticlesStackVBMem.Set(2 << 20);
    InitParticleBuffers();
    UpdateParticleBudget();
    if (!MakeSystem())
        return (sError = "the system did not reach 10,000 particles"), false;
    PlaceCamera();

    TRenderTargetDesc color;
    color.name = StrID("particle bench");
    color.width = nWidth;
    color.height = nHeight;
    color.format = 3;
    // Readable, because main reads the picture back to check that each frame drew something.
    color.flags = rtfReadable;
    g.hColor = d.CreateRenderTarget(color);
    TRenderTargetDesc depth = color;
    depth.format = 27;
    depth.flags = rtfDepthStencil | rtfReadable;
    g.hDepth = d.CreateRenderTarget(depth);
    // 42 rows of four floats, 672 bytes; rows other than the two set below stay zero.
    float aFrame[42][4] = {};
    const float aOne[4] = {1, 1, 1, 1};
    std::memcpy(aFrame[2], aOne, 16);  // gamma
    std::memcpy(aFrame[12], aOne, 16); // exposure
    g.hFrame = d.CreateConstantBuffer(sizeof aFrame, 4);
    d.UploadConstantBuffer(g.hFrame, sizeof aFrame, aFrame);
    Matrix4x4 aMatrices[8];
    // Identity in all eight, so the slots that are not filled below still hold valid matrices.
    for (Matrix4x4& m : aMatrices)
        MatrixIdentity(&m);
    aMatrices[0] = g.mView;
    aMatrices[2] = g.mProj;
    uint8_t aBlock[544] = {};
    WriteViewConstants(aMatrices, 0, aBlock);
    g.hView = d.CreateConstantBuffer(sizeof aBlock, 4);
    d.UploadConstantBuffer(g.hView, sizeof aBlock, aBlock);
    // The puff both sides draw with.
    std::vector<uint32_t> aPuff(32 * 32);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x)
        {
            // Texel centres run from -0.96875 to 0.96875 on each axis, and alpha falls linearly
            // from the middle to zero on the unit circle. Texel (15, 15) lies about 0.044 from the
            // middle, so its alpha is 0.956, stored as 244; the corners clamp to 0.
            const float dx = (float(x) + 0.5f) / 16.0f - 1.0f, dy = (float(y) + 0.5f) / 16.0f - 1.0f;
            const float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
            aPuff[size_t(y * 32 + x)] = (uint32_t(a * 255.0f + 0.5f) << 24) | 0xFFFFFF;
        }
    g.hPuff = d.CreateTexture2D(32, 32, 1, 1, 3, 0, nullptr);
    // 128 is the length of a row in bytes: 32 texels of 4 bytes.
    d.UpdateImage(g.hPuff, 0, 0, 0, 0, 32, 32, 128, aPuff.data());

    // The plain path: a framebuffer on the same target, its program, a corner buffer, six
    // indices and the instance array.
    TGLResourceInfo info;
    // The device may keep the target as a texture or as a renderbuffer, and each has its own
    // attach call. Sharing the target lets main check both frames by reading the same image.
    g.pDevice->GetResourceInfo(g.hColor, info);
    g_GL.glGenFramebuffers(1, &g.uFramebuffer);
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    if (info.uTexture)
        g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, info.uTexture, 0);
    else
        g_GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, info.uRenderbuffer);
    // The result is kept and the framebuffer unbound first, so the binding is cleared on the
    // failing path too.
    const bool bComplete = g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!bComplete)
        return (sError = "the plain framebuffer is incomplete"), false;
    TGLResourceInfo puff;
    g.pDevice->GetResourceInfo(g.hPuff, puff);
    g.uPuff = puff.uTexture;
    const GLuint vs = Compile(GL_VERTEX_SHADER, szPlainVertex, sError), fs = Compile(GL_FRAGMENT_SHADER, szPlainFragment, sError);
    // One test covers both shaders, since Compile writes to sError only on failure.
    if (!sError.empty())
        return false;
    g.uProgram = g_GL.glCreateProgram();
    g_GL.glAttachShader(g.uProgram, vs);
    g_GL.glAttachShader(g.uProgram, fs);
    g_GL.glLinkProgram(g.uProgram);
    // Attached shaders are only marked for deletion here; GL frees them together with the program.
    g_GL.glDeleteShader(vs);
    g_GL.glDeleteShader(fs);
    GLint linked = 0;
    g_GL.glGetProgramiv(g.uProgram, GL_LINK_STATUS, &linked);
    if (!linked)
        return (sError = "the plain program does not link"), false;
    // Must be read before the plain path binds its own vertex array, or there would be nothing to
    // go back to.
    g_GL.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &g.nDeviceVertexArray);
    g_GL.glGenVertexArrays(1, &g.uVertexArray);
    g_GL.glBindVertexArray(g.uVertexArray);
    const float aCorners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
    // Two triangles sharing the diagonal from corner 0 to corner 2.
    const uint16_t aQuad[6] = {0, 1, 2, 0, 2, 3};
    g_GL.glGenBuffers(1, &g.uCorners);
    g_GL.glBindBuffer(GL_ARRAY_BUFFER, g.uCorners);
    g_GL.glBufferData(GL_ARRAY_BUFFER, sizeof aCorners, aCorners, GL_STATIC_DRAW);
    g_GL.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    g_GL.glEnableVertexAttribArray(0);
    g_GL.glGenBuffers(1, &g.uIndices);
    // The index buffer binding belongs to the bound vertex array, so PlainFrame gets it back by
    // binding that array alone.
    g_GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.uIndices);
    g_GL.glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof aQuad, aQuad, GL_STATIC_DRAW);
    g_GL.glGenBuffers(1, &g.uInstances);
    g_GL.glBindBuffer(GL_ARRAY_BUFFER, g.uInstances);
    // 10,000 x 32 = 320,000 bytes, allocated without data; PlainFrame fills it each frame.
    g_GL.glBufferData(GL_ARRAY_BUFFER, nParticles * 32, nullptr, GL_STREAM_DRAW);
    g_GL.glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, nullptr);
    // Colour follows the 16 bytes of position and size within each 32-byte instance.
    g_GL.glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    g_GL.glEnableVertexAttribArray(1);
    g_GL.glEnableVertexAttribArray(2);
    // A divisor of 1 moves these two attributes on once per quad instead of once per corner.
    // Locations 3 to 8 get no array, so the shader reads their constant values there.
    g_GL.glVertexAttribDivisor(1, 1);
    g_GL.glVertexAttribDivisor(2, 1);
    g_GL.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    g.aInstances.resize(size_t(nParticles) * 8);
    return true;
}

// Also runs after a failed Start. A nonzero framebuffer shows that GL was loaded and the plain
// path begun; names still 0 are ignored by the delete calls. The system goes before the particle
// store, and the device last.
void Stop()
{
    if (g.uFramebuffer)
    {
        g_GL.glDeleteFramebuffers(1, &g.uFramebuffer);
        g_GL.glDeleteVertexArrays(1, &g.uVertexArray);
        const GLuint aBuffers[3] = {g.uCorners, g.uIndices, g.uInstances};
        g_GL.glDeleteBuffers(3, aBuffers);
        g_GL.glDeleteProgram(g.uProgram);
    }
    g.system.reset();
    ReleaseParticleStore();
    g.Stop();
}

// The engine's frame: build, upload, draw the operations with a range as the render queue does.
void EngineFrame()
{
    RenderDevice& d = *g.pDevice;
    ParRenderObj& r = *g.system;
    // The object needs this frame's view before BuildGeometry, and the upload must follow the
    // build and precede the draws.
    r.m_mView = g.mView;
    r.BuildGeometry();
    UploadParticleVertices();
    d.SetRenderTarget(0, g.hColor, -1, 0);
    d.SetRenderTarget(-1, g.hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    // The same colour as PlainFrame's clear, with red in the low byte: it reads back as 0x50,
    // 0x40, 0x30, which main compares with.
    d.ClearColor(-1, 0xFF304050);
    // Depth is cleared to 0 and tested with greater-or-equal below, so the empty buffer rejects no
    // particle with a depth of 0 or more.
    d.ClearDepth(0.0f, 0);
    d.SetConstantBuffers(1, g.hFrame, ssVertex | ssPixel);
    d.SetConstantBuffers(2, g.hView, ssVertex | ssPixel);
    d.SetCullMode(cullNone);
    d.SetDepthState(1, cmpGreaterEqual, 0);
    for (int64_t i = 0; i < r.m_nOps; ++i)
    {
        auto* op = static_cast<ParRenderObj::ParRenderOp*>(r.GetOp(i));
        // -1 marks an operation without a range of quads, so there is nothing to draw for it.
        if (op->m_anFirstQuad[0] == -1)
            continue;
        op->SelectEffect(eiForward, 0);
        ShaderEffect* e = op->m_apEffects[eiForward];
        if (!e || !e->EnsureLoaded())
            continue;
        e->SetFrameParameters();
        op->Draw(e, 1.0f);
        // Bound after op->Draw has set the effect up, so the puff is the texture in place when the
        // quads are drawn. A handle of 0 means that the program has no such parameter.
        if (const uint32_t h = e->m_pProgram->GetParameterHandle(StrID("DiffuseMap"), nullptr))
            e->m_pProgram->SetTexture(h, g.hPuff);
        DrawParams dp;
        op->GetDrawParams(dp);
        d.SetVertexBuffers(0, dp.hVertexBuffer, uint32_t(dp.nVertexOffset), uint32_t(dp.nVertexStride));
        d.SetIndexBuffer(dp.hIndexBuffer, 1);
        d.SetVertexFormat(dp.hVertexFormat);
        ShaderEffect::ApplyRenderState(e);
        d.DrawIndexed(0, dp.nIndexCount, dp.nFirstIndex, 0, 1, true);
    }
    // Takes both targets off the device, so the next frame, plain or engine, starts without them.
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
}

// The plain frame: sort back to front, fill the array, upload, one instanced draw.
void PlainFrame()
{
    const auto& a = g.system->m_aParticles;
    // Must equal the position in PlaceCamera, as the depths below are measured from it.
    const float eye[3] = {0.0f, -12.0f, 6.0f};
    g.aOrder.resize(a.size());
    std::iota(g.aOrder.begin(), g.aOrder.end(), 0);
    std::vector<float> aDepth(a.size());
    // Depth is the offset from the eye along the view direction, the third column of the view
    // matrix, not the straight distance. The point looked at, (0, 0, 1.5), is about 12.8 deep.
    for (size_t i = 0; i < a.size(); ++i)
        aDepth[i] = (a[i].m_vPos[0] - eye[0]) * g.mView.m[0][2] + (a[i].m_vPos[1] - eye[1]) * g.mView.m[1][2] +
                    (a[i].m_vPos[2] - eye[2]) * g.mView.m[2][2];
    std::sort(g.aOrder.begin(), g.aOrder.end(), [&](int32_t x, int32_t y) { return aDepth[size_t(x)] > aDepth[size_t(y)]; });
    size_t n = 0;
    for (int32_t i : g.aOrder)
    {
        const Vell::Particles::Particle& p = a[size_t(i)];
        // A zero here marks an unused slot. n counts only the particles written, so the array has
        // no gaps, and both the upload and the draw use n.
        if (!p.m_uBins)
            continue;
        float* f = &g.aInstances[n++ * 8];
        f[0] = p.m_vPos[0], f[1] = p.m_vPos[1], f[2] = p.m_vPos[2], f[3] = p.m_fSizeX;
        f[4] = p.m_vColor[0], f[5] = p.m_vColor[1], f[6] = p.m_vColor[2], f[7] = p.m_vColor[3];
    }
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    g_GL.glViewport(0, 0, nWidth, nHeight);
    g_GL.glDisable(GL_DEPTH_TEST);
    g_GL.glDisable(GL_CULL_FACE);
    // Scissor and colour mask also limit glClear, so they are reset before it and not just before
    // the draw.
    g_GL.glDisable(GL_SCISSOR_TEST);
    g_GL.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    g_GL.glClearColor(0x50 / 255.0f, 0x40 / 255.0f, 0x30 / 255.0f, 1.0f);
    g_GL.glClear(GL_COLOR_BUFFER_BIT);
    g_GL.glEnable(GL_BLEND);
    g_GL.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g_GL.glUseProgram(g.uProgram);
    g_GL.glActiveTexture(GL_TEXTURE0);
    g_GL.glBindTexture(GL_TEXTURE_2D, g.uPuff);
    g_GL.glBindVertexArray(g.uVertexArray);
    // Unlike the index buffer, this binding is not part of the vertex array, so glBufferSubData
    // needs it bound here.
    g_GL.glBindBuffer(GL_ARRAY_BUFFER, g.uInstances);
    g_GL.glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(n * 32), g.aInstances.data());
    // Constant attribute values belong to the context and not to the vertex array, so they are set
    // again each frame. The shader multiplies row k by a coordinate of the point and adds row 3 as
    // the offset.
    for (int k = 0; k < 4; ++k)
        g_GL.glVertexAttrib4f(GLuint(3 + k), g.mViewProj.m[k][0], g.mViewProj.m[k][1], g.mViewProj.m[k][2],
                              g.mViewProj.m[k][3]);
    // Columns 0 and 1 of the view matrix are the camera's right and up axes in world space, which
    // turn each quad to face it.
    g_GL.glVertexAttrib4f(7, g.mView.m[0][0], g.mView.m[1][0], g.mView.m[2][0], 0.0f);
    g_GL.glVertexAttrib4f(8, g.mView.m[0][1], g.mView.m[1][1], g.mView.m[2][1], 0.0f);
    g_GL.glDrawElementsInstancedBaseVertex(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr, GLsizei(n), 0);
    g_GL.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The raw calls above changed GL state without going through the device, so it is brought back
    // in line before an engine frame follows.
    bench::ResetGLState(*g.pDevice);
}

template <void (*pfnFrame)()>
void BM_Frame(benchmark::State& state)
{
    for (auto _ : state)
    {
        pfnFrame();
        // Inside the timed loop, as GL may return before the drawing is done and the frame would
        // look cheaper than it is.
        bench::FinishGL();
    }
    state.SetItemsProcessed(state.iterations() * nParticles);
}

void BM_EngineSort(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(g.system->SortParticles(g.aRecords, true));
}

// The same records (filled once, in slot order) stable-sorted by the same rule: falling slots
// for particles that are not ribbons, so what the engine adds is filling the records.
void BM_StableSort(benchmark::State& state)
{
    g.system->SortParticles(g.aRecords, true);
    std::vector<ParticleSortRecord> aSource = g.aRecords, aWork;
    // SortParticles leaves the records sorted; this puts them back into slot order so that the
    // timed sort does not start from finished input.
    std::sort(aSource.begin(), aSource.end(), [](const ParticleSortRecord& a, const ParticleSortRecord& b) { return a.nSlot < b.nSlot; });
    for (auto _ : state)
    {
        // The copy is timed with the sort, because each iteration needs unsorted input; after the
        // first one the vector reuses its memory.
        aWork = aSource;
        std::stable_sort(aWork.begin(), aWork.end(), [](const ParticleSortRecord& a, const ParticleSortRecord& b) {
            // Two records that both hold the largest key go by falling slot: slot 5 comes before
            // slot 3. Otherwise the lower key wins, so these records end up behind all others, and
            // equal keys go by rising distance.
            if (a.nKey == 0x7FFFFFFF && b.nKey == 0x7FFFFFFF)
                return a.nSlot > b.nSlot;
            if (a.nKey != b.nKey)
                return a.nKey < b.nKey;
            return a.fDistance < b.fDistance;
        });
        benchmark::DoNotOptimize(aWork.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_particle_geometry: %s\n", sError.c_str());
        Stop();
        return 1;
    }
    // Both frames must draw: a picture with particles over the clear colour.
    const char* const aszFrames[2] = {"engine", "plain GL"};
    for (int k = 0; k < 2; ++k)
    {
        (k == 0 ? EngineFrame : PlainFrame)();
        std::vector<uint8_t> a(size_t(nWidth) * nHeight * 4);
        g.pDevice->ReadImage(g.hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, a.data());
        int64_t nDrawn = 0;
        // Counts pixels whose colour differs from the clear colour; alpha is ignored. At least
        // 1,000 of the 230,400 must differ, so that neither side is timed while drawing nothing.
        for (size_t i = 0; i < a.size(); i += 4)
            nDrawn += (a[i] != 0x50 || a[i + 1] != 0x40 || a[i + 2] != 0x30) ? 1 : 0;
        if (nDrawn < 1000)
        {
            std::fprintf(stderr, "bench_particle_geometry: the %s frame drew %lld pixels\n", aszFrames[k],
                         static_cast<long long>(nDrawn));
            Stop();
            return 1;
        }
    }
    // Wall time, since llvmpipe draws on threads of its own that the calling thread's CPU time
    // would miss. It also adds "/real_time" to the name, which the lookup after the run has to
    // include.
    benchmark::RegisterBenchmark("EngineFrame", BM_Frame<EngineFrame>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("PlainGLFrame", BM_Frame<PlainFrame>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("EngineSort", BM_EngineSort)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("StableSort", BM_StableSort)->Unit(benchmark::kMicrosecond);
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);
    const double fEngine = reporter.Get("EngineFrame/real_time"), fPlain = reporter.Get("PlainGLFrame/real_time");
    const double fSort = reporter.Get("EngineSort"), fStable = reporter.Get("StableSort");
    std::printf("\n%d sorted particles at %d x %d on llvmpipe (wall, best):\n", nParticles, nWidth, nHeight);
    // A line is printed only if both its times are above zero, which also keeps the ratio from
    // dividing by zero.
    if (fEngine > 0 && fPlain > 0)
        std::printf("  engine build + upload + draw %8.2f ms, plain GL instanced %8.2f ms, engine / plain = %.3f\n",
                    fEngine, fPlain, fEngine / fPlain);
    if (fSort > 0 && fStable > 0)
        std::printf("  SortParticles %8.1f us, std::stable_sort of the records %8.1f us, ratio %.3f\n", fSort, fStable,
                    fSort / fStable);
    Stop();
    return reporter.Status();
}
