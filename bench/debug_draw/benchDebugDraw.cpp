// Immediate drawing on Mesa's llvmpipe (EGL pixel buffer, 1024 x 720), each frame finished by the
// driver.
// Arrows: 10,000 debug arrows a frame added to the arrow list and drawn through Gr (records
// built, arrow lines made, one draw), beside the same lines (made once) uploaded into a buffer
// and drawn by plain GL calls with a program of their own.
// Labels: 1,000 labels of 50 texts, updated and drawn through the text-texture cache (each text
// rendered once; shadow and text quads through the billboard effect), beside SDL_ttf rendering
// each label's text every frame (TTF_RenderUTF8_Blended), uploading it into a new texture and
// drawing the same two quads with plain GL calls through the billboard program. That peer does
// work the engine's cache saves, so it is printed for reference; the like peer renders each of
// the 50 texts once with SDL_ttf into a texture of its own, as the cache does, and each frame
// writes the quads and draws the same two quads a label with plain GL calls.
// The ratios use the best of the repetitions (--benchmark_repetitions=N, default 5).
#include <SDL2/SDL_ttf.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugShapes.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reGLFunctions.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/scene/reCodeRenderObj.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/ui/uiFonts.h"
#include "bench/benchBest.h"
#include "benchGL.h"
#include "lua/lua.h"

using namespace Vell;

namespace {

// The counts tie together: 1,000 labels fill the 40 x 25 grid of LabelSpot, and 50 texts give 20
// labels to a text.
constexpr int32_t nWidth = 1024, nHeight = 720, nArrows = 10000, nLabels = 1000, nTexts = 50;

// State shared by the setup functions, the frame functions and main. Start fills it once, the
// frames reuse it, and main takes it down in an order of its own.
struct Setup : bench::GLBench
{
    int32_t hTarget = -1;
    // Wraps the GL texture or renderbuffer behind hTarget, so the plain side and the engine draw
    // into the same picture.
    GLuint uFramebuffer = 0;
    // The vertex array bound when the device had started. Plain code binds it again when done, or
    // later device calls would change or draw with the benchmark's own arrays.
    GLint nDeviceVertexArray = 0;
    // Arrows, plain side.
    GLuint uLineProgram = 0, uLineArray = 0, uLineBuffer = 0, uMatrix = 0;
    // Four floats a vertex: x, y, z and a fourth whose bits are the packed colour. It must not be
    // read as a number.
    std::vector<float> aLines;
    // Labels.
    std::unique_ptr<Kesh::CMap> pMap;
    lua_State* L = nullptr;
    // Made with new in StartLabels and deleted in main.
    std::vector<TextCR*> aLabels;
    TTF_Font* pFont = nullptr;
    GLuint uQuadArray = 0, uQuadBuffer = 0;
    // The like peer's cache: a texture and a quad a text.
    std::vector<GLuint> aCachedTextures;
    // Five floats a vertex and six vertices a text, so text t starts at vertex 6 * t.
    std::vector<float> aCachedQuads;
    // Holds one uniform slot a quad, 2 * nLabels in all; DrawLabelQuads picks the slot.
    bench::UniformRing ring;
    int32_t nTime = 0;
};
Setup g;

// The remainder is taken before the choice of the ending: 52 becomes 2 and gives "Label 2 of the
// sample", while 53 becomes 3, which 3 divides, and gives "Label 3". Labels 50 apart get the same
// text.
std::string Text(int32_t i) { return "Label " + std::to_string(i % nTexts) + (i % nTexts % 3 ? " of the sample" : ""); }

// Follows Lua's allocator contract: a new size of 0 frees the block and returns null, and a null
// block with a size makes realloc act as malloc.
void* Alloc(void*, void* p, size_t, size_t nNew)
{
    if (nNew == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, nNew);
}

// Returns the shader without asking for its compile status; a source that does not compile makes
// the link check in StartArrows fail.
GLuint Compile(GLenum eKind, const char* szSource)
{
    const GLuint u = g_GL.glCreateShader(eKind);
    g_GL.glShaderSource(u, 1, &szSource, nullptr);
    g_GL.glCompileShader(u);
    return u;
}

// Lays the arrows on a 100 x 100 grid with a step of 100. Arrow 234 is column 34 of row 2: origin
// (-1600, -4800, 0), vector (64, 20, 114). It depends on i alone, so the frames repeat the same
// arrows.
void Arrow(int32_t i, Tamb::Point& origin, Tamb::Point& vector)
{
    origin = Tamb::Point(-5000 + (i % 100) * 100, -5000 + (i / 100) * 100, 0);
    vector = Tamb::Point(30 + i % 40, 20, 80 + i % 50);
}

// The eye is in units 100 times larger than those of Arrow, whose grid spans -50 to 49 here.
// StartArrows builds the plain program's matrix from these same inputs, so this must run before it
// does so.
void SetArrowView()
{
    MatrixLookAt(&g_EffectInputs.mView, Vec3{0, -80, 60}, Vec3{0, 0, 0}, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&g_EffectInputs.mProjection, 0.9f, float(nWidth) / float(nHeight), 1.0f, 500.0f);
}

void Target()
{
    RenderDevice& d = *g.pDevice;
    d.SetRenderTarget(0, g.hTarget, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
}

void OurArrows()
{
    Target();
    // Without this the list would carry over the arrows of the frame before, and the frames would
    // not draw equal amounts.
    DbgClearVectors();
    Tamb::Point o, v;
    for (int32_t i = 0; i < nArrows; ++i)
    {
        Arrow(i, o, v);
        // The product wraps at 32 bits and the shift keeps its upper 24, under an alpha of FF.
        // Arrow 1 gives 0x9E3779B1, then 0x9E3779, then the colour 0xFF9E3779.
        DbgAddVector(o, v, 0xFF000000u | uint32_t(i * 2654435761u >> 8));
    }
    RenderDebugRenderables();
}

void PlainArrows()
{
    const GLFunctions& gl = g_GL;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    gl.glViewport(0, 0, nWidth, nHeight);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glUseProgram(g.uLineProgram);
    gl.glBindVertexArray(g.uLineArray);
    gl.glBindBuffer(GL_ARRAY_BUFFER, g.uLineBuffer);
    // A float is 4 bytes: 400,000 floats make 1,600,000 bytes.
    const GLsizeiptr n = GLsizeiptr(g.aLines.size() * 4);
    // The null upload gives the buffer new storage of the same size, so the copy after it need not
    // wait for a draw that still reads the old one.
    gl.glBufferData(GL_ARRAY_BUFFER, n, nullptr, GL_STREAM_DRAW);
    gl.glBufferSubData(GL_ARRAY_BUFFER, 0, n, g.aLines.data());
    // Binding 5 is the one named in the line program's Matrix block. It is bound again here
    // because the binding point is shared GL state that other frames may change.
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, 5, g.uMatrix);
    gl.glDrawArrays(GL_LINES, 0, GLsizei(g.aLines.size() / 4));
    gl.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    gl.glUseProgram(0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool StartArrows(std::string& sError)
{
    // The view has to be set before OurArrows draws and before the matrix is multiplied below.
    SetArrowView();
    // Both callbacks answer true, and the second gives z = 0 for any place, so no map is needed
    // yet; StartLabels makes one later.
    SetDbgWorld({[] { return true; }, [](int32_t, int32_t, int32_t& z) {
                     z = 0;
                     return true;
                 }});
    // Run once to fill the arrow list, which the snapshot then reads. The plain side thus gets the
    // very arrows and colours the engine draws.
    OurArrows();
    // The same lines for the plain side, as Gr gathers them (position, packed colour), a batch
    // of 1,000 arrows at a time.
    const std::vector<DbgVector> aArrows = DbgVectorsRenderable::Instance().Snapshot();
    for (size_t i = 0; i < aArrows.size(); i += 1000)
    {
        // Starts the batch empty, so the info read after the inner loop covers this batch alone
        // and no vertices are gathered twice.
        GrReset();
        for (size_t k = i; k < std::min(aArrows.size(), i + 1000); ++k)
        {
            const DbgVector& r = aArrows[k];
            // Brings the integer coordinates to the units of the view: an origin x of -1600
            // becomes -16.0.
            const float o[3] = {float(r.origin.x) / 100, float(r.origin.y) / 100, float(r.origin.z) / 100};
            const float v[3] = {float(r.vector.x) / 100, float(r.vector.y) / 100, float(r.vector.z) / 100};
            // The last argument marks the place in the batch: 2 for its first arrow, 1 for its
            // last, 3 between. In the second batch arrow 1000 gets 2, arrows 1001 to 1998 get 3
            // and arrow 1999 gets 1.
            DbgDrawVector(o, v, r.uColor, k == i ? 2 : k + 1 == std::min(aArrows.size(), i + 1000) ? 1 : 3);
        }
        const GrInfo info = GrGetInfo();
        // The vertices are copied out before the next GrReset starts another batch.
        g.aLines.insert(g.aLines.end(), info.pVertices, info.pVertices + size_t(info.nVertices) * 4);
    }
    // An arrow is five lines, so ten vertices of four floats: 400,000 floats in all. Any other
    // count would have the two sides draw unequal work, so the start fails.
    if (g.aLines.size() != size_t(nArrows) * 10 * 4)
        return (sError = "the arrows gathered " + std::to_string(g.aLines.size() / 4) + " vertices"), false;
    // The swizzle swaps red and blue, since a colour packed as 0xAARRGGBB lies in memory as blue,
    // green, red, alpha. The position is turned upside down and its depth remapped: z = 0 lands at
    // +1 after the divide, and z = w at -1.
    static const char* const szVertex = R"(#version 450
layout(std140, binding = 5) uniform Matrix { mat4 mWorldViewProjection; };
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
out vec4 vColor;
void main()
{
    vColor = aColor.zyxw;
    vec4 c = mWorldViewProjection * vec4(aPosition, 1.0);
    gl_Position = vec4(c.x, -c.y, c.w - 2.0 * c.z, c.w);
})";
    static const char* const szFragment = R"(#version 450
in vec4 vColor;
out vec4 oColor;
void main() { oColor = vColor; })";
    const GLFunctions& gl = g_GL;
    g.uLineProgram = gl.glCreateProgram();
    const GLuint vs = Compile(GL_VERTEX_SHADER, szVertex), fs = Compile(GL_FRAGMENT_SHADER, szFragment);
    gl.glAttachShader(g.uLineProgram, vs);
    gl.glAttachShader(g.uLineProgram, fs);
    gl.glLinkProgram(g.uLineProgram);
    // A shader marked for deletion stays alive while it is attached, so the linked program is not
    // touched.
    gl.glDeleteShader(vs);
    gl.glDeleteShader(fs);
    GLint nLinked = 0;
    gl.glGetProgramiv(g.uLineProgram, GL_LINK_STATUS, &nLinked);
    if (!nLinked)
        return (sError = "the plain line program does not link"), false;
    Matrix4x4 m;
    // View first, then projection; the product is uploaded as stored, without a transpose.
    MatrixMultiply(&m, g_EffectInputs.mView, g_EffectInputs.mProjection);
    gl.glGenBuffers(1, &g.uMatrix);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, g.uMatrix);
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof m, &m, GL_STATIC_DRAW);
    gl.glGenVertexArrays(1, &g.uLineArray);
    gl.glBindVertexArray(g.uLineArray);
    gl.glGenBuffers(1, &g.uLineBuffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, g.uLineBuffer);
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.aLines.size() * 4), g.aLines.data(), GL_STREAM_DRAW);
    // A vertex is 16 bytes: three floats of position, then four colour bytes at offset 12, scaled
    // from 0..255 to 0..1. The attributes refer to the buffer object, so they stay valid when
    // PlainArrows gives it new storage.
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, nullptr);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16, reinterpret_cast<const void*>(12));
    gl.glEnableVertexAttribArray(1);
    gl.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    return true;
}

// ---- labels -----------------------------------------------------------------------------------

void LabelSpot(int32_t i, float& x, float& y)
{
    // 40 labels a row and 25 rows, in clip coordinates. Label 85 is column 5 of row 2: x = -0.9 +
    // 1.8 * 5 / 40 = -0.675 and y = -0.9 + 1.8 * 2 / 25 = -0.756.
    x = -0.9f + 1.8f * float(i % 40) / 40.0f;
    y = -0.9f + 1.8f * float(i / 40) / 25.0f;
}

// The steps depend on their order: the labels are updated under the build parity, the render
// parity is set to match, the text textures are processed, and then the labels are drawn. The
// build parity changes last.
void OurLabels()
{
    Target();
    Matrix4x4 mIdentity;
    MatrixIdentity(&mIdentity);
    g.nTime += 16;
    for (TextCR* p : g.aLabels)
        p->Update(g.nTime, 0);
    // The frame just built is the one drawn.
    g_nRenderParity.store(g_nBuildParity.load());
    ProcessTextTextures();
    GrReset();
    for (TextCR* p : g.aLabels)
        p->Draw(mIdentity, nWidth, nHeight);
    GrReset();
    // Switches between 0 and 1 for the next frame. StartLabels gives both transforms of a label
    // the same spot, so the picture does not depend on the parity.
    g_nBuildParity.store(g_nBuildParity.load() ^ 1);
}

// The plain peers' pass: the billboard program over the target, blending, the quad buffer bound.
void BeginPlainLabels()
{
    const GLFunctions& gl = g_GL;
    // Used without a check because StartLabels has already found the effect and loaded its
    // program.
    ShaderEffect* e = g.pCache->GetEffectByName(StrID("Billboard.fx"));
    const GLuint uProgram = static_cast<GLShaderProgram*>(e->m_pProgram)->GetGLProgram();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    gl.glViewport(0, 0, nWidth, nHeight);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glUseProgram(uProgram);
    gl.glBindVertexArray(g.uQuadArray);
    // The array buffer binding is not part of the vertex array, so it needs its own call before
    // the glBufferData of the callers.
    gl.glBindBuffer(GL_ARRAY_BUFFER, g.uQuadBuffer);
    gl.glActiveTexture(GL_TEXTURE0);
}

void EndPlainLabels()
{
    const GLFunctions& gl = g_GL;
    gl.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    gl.glUseProgram(0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Label i's two quads from vertex nFirst at (x, y): the shadow a pixel right and down, then the text.
void DrawLabelQuads(int32_t i, float x, float y, GLint nFirst)
{
    const GLFunctions& gl = g_GL;
    for (int32_t k = 0; k < 2; ++k)
    {
        // Clip space is 2 units wide, so 2 / 1024 is one pixel across and 2 / 720 one down. The
        // eight floats are the position and the colour: black at 0.75 for the shadow (k = 0),
        // opaque white for the text (k = 1), in line with the two colour words in StartLabels.
        const float aGlobals[8] = {x + (k ? 0 : 2.0f / nWidth), y - (k ? 0 : 2.0f / nHeight), 0.5f, 1,
                                   k ? 1.0f : 0.0f, k ? 1.0f : 0.0f, k ? 1.0f : 0.0f, k ? 1.0f : 0.75f};
        // A slot of its own for each quad, since a draw may read its block after the next one is
        // written: label 3's text uses slot 7. Slots are reused in the next frame, which relies on
        // BM_Frame finishing the one before.
        const GLintptr nOffset = GLintptr(g.ring.nElement) * (2 * i + k);
        std::memcpy(g.ring.pData + nOffset, aGlobals, sizeof(aGlobals));
        gl.glBindBufferRange(GL_UNIFORM_BUFFER, g.ring.uBinding, g.ring.uBuffer, nOffset, g.ring.nBlockSize);
        gl.glDrawArrays(GL_TRIANGLES, nFirst, 6);
    }
}

void PlainLabels()
{
    const GLFunctions& gl = g_GL;
    BeginPlainLabels();
    std::vector<float> aQuads;
    aQuads.reserve(size_t(nLabels) * 30);
    std::vector<GLuint> aTextures(nLabels);
    gl.glGenTextures(nLabels, aTextures.data());
    for (int32_t i = 0; i < nLabels; ++i)
    {
        SDL_Surface* s = TTF_RenderUTF8_Blended(g.pFont, Text(i).c_str(), SDL_Color{255, 255, 255, 255});
        if (!s)
            continue;
        // The texture names are made in one call before the loop, so label i has its own even if
        // an earlier label was skipped.
        gl.glBindTexture(GL_TEXTURE_2D, aTextures[size_t(i)]);
        // The default filter expects mipmaps, and a texture with one level would then be
        // incomplete and not sample properly.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        // The row length is counted in pixels, the surface's pitch in bytes. Rows may be padded,
        // so the width alone could shear the picture.
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch / 4);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s->w, s->h, 0, GL_BGRA, GL_UNSIGNED_BYTE, s->pixels);
        // Half sizes in clip space: a text 128 pixels wide gets u = 0.125, so the quad from -u to
        // u covers 0.25 of 2 units, again 128 pixels.
        const float u = float(s->w) / float(nWidth), v = float(s->h) / float(nHeight);
        // Position, then texture coordinates. The corners at +v take texture row 0, the first row
        // of the surface.
        const float aCorners[6][5] = {{-u, v, 0, 0, 0}, {-u, -v, 0, 0, 1}, {u, v, 0, 1, 0},
                                      {u, v, 0, 1, 0},  {-u, -v, 0, 0, 1}, {u, -v, 0, 1, 1}};
        // Counted from what is stored, not from i, so a skipped label leaves no gap.
        const GLint nFirst = GLint(aQuads.size() / 5);
        for (const auto& c : aCorners)
            aQuads.insert(aQuads.end(), c, c + 5);
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(aQuads.size() * 4), aQuads.data(), GL_STREAM_DRAW);
        float x = 0, y = 0;
        LabelSpot(i, x, y);
        DrawLabelQuads(i, x, y, nFirst);
        // GL has copied the pixels by the time glTexImage2D returns.
        SDL_FreeSurface(s);
    }
    // The row length is global state; left set, it would make later texture uploads step through
    // their rows wrongly.
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // The draws already issued still complete with these textures, so they can be deleted before
    // the frame is finished.
    gl.glDeleteTextures(nLabels, aTextures.data());
    EndPlainLabels();
}

// SDL_ttf's texts made once, as the engine's cache makes them; a frame draws from them.
void PlainLabelsCached()
{
    const GLFunctions& gl = g_GL;
    BeginPlainLabels();
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.aCachedQuads.size() * 4), g.aCachedQuads.data(), GL_STREAM_DRAW);
    for (int32_t i = 0; i < nLabels; ++i)
    {
        gl.glBindTexture(GL_TEXTURE_2D, g.aCachedTextures[size_t(i % nTexts)]);
        float x = 0, y = 0;
        LabelSpot(i, x, y);
        // Picks the quad that belongs to the bound texture: label 73 has text 23, whose vertices
        // start at 138.
        DrawLabelQuads(i, x, y, (i % nTexts) * 6);
    }
    EndPlainLabels();
}

// The like peer's 50 texts rendered by SDL_ttf into textures, with their quads.
bool StartCachedPeer(std::string& sError)
{
    const GLFunctions& gl = g_GL;
    g.aCachedTextures.assign(nTexts, 0);
    gl.glGenTextures(nTexts, g.aCachedTextures.data());
    for (int32_t i = 0; i < nTexts; ++i)
    {
        SDL_Surface* s = TTF_RenderUTF8_Blended(g.pFont, Text(i).c_str(), SDL_Color{255, 255, 255, 255});
        // A missing text ends the start, because the frames bind all 50 textures without checking
        // them.
        if (!s)
            return (sError = "SDL_ttf rendered no text"), false;
        gl.glBindTexture(GL_TEXTURE_2D, g.aCachedTextures[size_t(i)]);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, s->pitch / 4);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s->w, s->h, 0, GL_BGRA, GL_UNSIGNED_BYTE, s->pixels);
        const float u = float(s->w) / float(nWidth), v = float(s->h) / float(nHeight);
        const float aCorners[6][5] = {{-u, v, 0, 0, 0}, {-u, -v, 0, 0, 1}, {u, v, 0, 1, 0},
                                      {u, v, 0, 1, 0},  {-u, -v, 0, 0, 1}, {u, -v, 0, 1, 1}};
        for (const auto& c : aCorners)
            g.aCachedQuads.insert(g.aCachedQuads.end(), c, c + 5);
        SDL_FreeSurface(s);
    }
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    return true;
}

bool StartLabels(std::string& sError)
{
    // The font in the program's folder, where the engine looks for font files.
    std::error_code ec;
    // Errors of both file calls go into ec and are not read; a font that cannot be found shows in
    // the check below.
    std::filesystem::create_directories(g.root + "Fonts", ec);
    std::filesystem::copy_file(KESH_BENCH_FONT, g.root + "Fonts/DejaVuSans.ttf",
                               std::filesystem::copy_options::overwrite_existing, ec);
    InitFonts();
    const int32_t nFont = int32_t(GetFontId("DejaVu Sans, 16"));
    // Both sides use size 16, so the engine and SDL_ttf render texts of like size.
    if (TTF_Init() != 0 || !(g.pFont = TTF_OpenFont(KESH_BENCH_FONT, 16)) || nFont < 0)
        return (sError = "no font"), false;

    Kesh::ObjectHandlePool::Create(4096, 2048);
    Kesh::ObjectPool::Create(16 << 20);
    // The pools come first, then the map, which is made current before any label object is
    // created.
    g.pMap = std::make_unique<Kesh::CMap>(Tamb::Point(3200, 3200, 0));
    Kesh::SetCurrentMapForTests(g.pMap.get());
    Kesh::ClassInfo* c = Kesh::GetOrCreateClassInfo(StrID("Label"));
    c->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot | Kesh::efVisible);
    c->m_nClassFlags = int32_t(Kesh::cfComponentCustomData | Kesh::cfCodeRenderable);
    Kesh::g_ClassInfos[StrID("Label")] = c;
    g.L = lua_newstate(&Alloc, nullptr);
    Kesh::RegisterObjectLuaFunctions(g.L);
    for (int32_t i = 0; i < nLabels; ++i)
    {
        Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Label"), Tamb::Point(100 + i, 100, 0), 0);
        if (!o || !o->GetCustomData())
            return (sError = "no label object"), false;
        Kesh::CustomData& d = *o->GetCustomData();
        const uint32_t aWords[6] = {0xFFFFFFFFu, 0xC0000000u, 0, 0, uint32_t(nFont), 1};
        // Word 3 is left out because the Lua call below sets the text there. Word k marks flag bit
        // 1 + k, so word 4 sets 0x20, and the five together set 0x6E.
        for (int32_t k : {0, 1, 2, 4, 5})
        {
            d.m_Words[k] = aWords[k];
            d.m_uFlags |= 1u << (1 + k);
        }
        // The function is called from the table with four arguments: the object, 3, 10 and the
        // text.
        lua_getglobal(g.L, "g_CObjectFuncs");
        lua_getfield(g.L, -1, "SetCustomDataString");
        Kesh::PushGameObject(g.L, o);
        lua_pushinteger(g.L, 3);
        lua_pushinteger(g.L, 10);
        lua_pushstring(g.L, Text(i).c_str());
        lua_pcall(g.L, 4, 0, 0);
        // Clears the table still on the stack, so a thousand rounds do not pile up.
        lua_settop(g.L, 0);
        auto* p = new TextCR(o);
        p->Update(0, 1);
        float x = 0, y = 0;
        LabelSpot(i, x, y);
        // Both transforms are set, as frames alternate between the two parities. The depth of 0.5
        // is the one the plain quads use.
        p->m_aTransforms[0].m_vPos = p->m_aTransforms[1].m_vPos = Vec3{x, y, 0.5f};
        g.aLabels.push_back(p);
    }
    // Twenty labels share a text, so the cache must hold 50 keys for 1,000 labels; another count
    // would make the comparison with the cached peer uneven.
    if (GetTextCacheStats().nKeys != size_t(nTexts))
        return (sError = "the labels hold " + std::to_string(GetTextCacheStats().nKeys) + " texts"), false;

    ShaderEffect* e = g.pCache->GetEffectByName(StrID("Billboard.fx"));
    // The program is read from the effect below and in BeginPlainLabels, so it must be loaded by
    // now.
    if (!e || !e->EnsureLoaded())
        return (sError = "no billboard effect"), false;
    const GLFunctions& gl = g_GL;
    gl.glGenVertexArrays(1, &g.uQuadArray);
    gl.glBindVertexArray(g.uQuadArray);
    gl.glGenBuffers(1, &g.uQuadBuffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, g.uQuadBuffer);
    gl.glBufferData(GL_ARRAY_BUFFER, 4096, nullptr, GL_STREAM_DRAW);
    // A vertex is 20 bytes: three floats of position and, at offset 12, two texture coordinates,
    // which go to attribute 6.
    gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    gl.glEnableVertexAttribArray(0);
    gl.glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
    gl.glEnableVertexAttribArray(6);
    gl.glBindVertexArray(GLuint(g.nDeviceVertexArray));
    // 32 bytes are the eight floats that DrawLabelQuads writes. The cached textures are made only
    // if the ring was.
    return g.ring.Create(static_cast<GLShaderProgram*>(e->m_pProgram)->GetGLProgram(), 2 * nLabels, 32, sError) &&
           StartCachedPeer(sError);
}

// The device must exist before the target, and the target before the framebuffer around it. The
// immediate buffers and Gr come before StartArrows, which already draws a frame. The first failure
// leaves its reason in sError.
bool Start(std::string& sError)
{
    if (!g.Start(nWidth, nHeight, "kesh_debug_draw", sError))
        return false;
    RenderDevice& d = *g.pDevice;
    TRenderTargetDesc desc;
    desc.name = StrID("bench picture");
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    desc.flags = rtfReadable;
    g.hTarget = d.CreateRenderTarget(desc);
    TGLResourceInfo info;
    g.pDevice->GetResourceInfo(g.hTarget, info);
    g_GL.glGenFramebuffers(1, &g.uFramebuffer);
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, g.uFramebuffer);
    // The device may back the target with either kind of object; a nonzero uTexture tells which
    // one to attach.
    if (info.uTexture)
        g_GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, info.uTexture, 0);
    else
        g_GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, info.uRenderbuffer);
    if (g_GL.glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        return (sError = "the plain framebuffer is incomplete"), false;
    g_GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_GL.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &g.nDeviceVertexArray);
    CreateImmediateBuffers();
    GrInit();
    return StartArrows(sError) && StartLabels(sError);
}

template <void (*Frame)()>
void BM_Frame(benchmark::State& state)
{
    // The state reset and the finish lie inside the timed loop, so the compared sides both pay for
    // them, and the time includes the drawing itself and not just the issuing of calls.
    for (auto _ : state)
    {
        bench::ResetGLState(*g.pDevice);
        Frame();
        bench::FinishGL();
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string sError;
    if (!Start(sError))
    {
        std::fprintf(stderr, "bench_debug_draw: %s\n", sError.c_str());
        g.Stop();
        return 1;
    }
    // Wall time is used because llvmpipe rasterises on threads of its own, which the main thread's
    // CPU time would leave out.
    benchmark::RegisterBenchmark("ArrowsThroughGr", BM_Frame<OurArrows>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("ArrowsPlainGL", BM_Frame<PlainArrows>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LabelsThroughCache", BM_Frame<OurLabels>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LabelsSDLttf", BM_Frame<PlainLabels>)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("LabelsSDLttfCached", BM_Frame<PlainLabelsCached>)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 5, reporter);
    // Prints ours divided by the peer's, so 2 ms against 4 ms gives 0.50 and a value below 1 means
    // the engine is faster.
    const auto Line = [&](const char* szWhat, const char* szOurs, const char* szPeer) {
        // Google Benchmark adds this suffix to the name of a benchmark run with UseRealTime;
        // without it the lookup would find nothing.
        const std::string o = std::string(szOurs) + "/real_time", q = std::string(szPeer) + "/real_time";
        const double a = reporter.Get(o), b = reporter.Get(q), c = reporter.GetCpu(o), d = reporter.GetCpu(q);
        // A side left out by a benchmark filter has no time. The run is then marked as failed, and
        // no division by zero takes place.
        if (a <= 0 || b <= 0 || c <= 0 || d <= 0)
        {
            std::printf("  %s: a side did not run: no ratio\n", szWhat);
            reporter.Fail();
            return;
        }
        std::printf("  %s: ours %.3f ms (CPU %.3f), peer %.3f ms (CPU %.3f); ratio %.2f (CPU %.2f)\n", szWhat, a, c, b, d,
                    a / b, c / d);
    };
    std::printf("\nA frame at %d x %d, finished by the driver (best of the repetitions):\n", nWidth, nHeight);
    Line("10,000 arrows, list and Gr / plain GL", "ArrowsThroughGr", "ArrowsPlainGL");
    Line("1,000 labels of 50 texts, cache / SDL_ttf texts made once", "LabelsThroughCache", "LabelsSDLttfCached");
    Line("reference, unlike work: cache / SDL_ttf rendering every text every frame", "LabelsThroughCache",
         "LabelsSDLttf");

    for (TextCR* p : g.aLabels)
        delete p;
    // With the labels gone, the text textures are processed once under each parity, whichever one
    // the last frame ended on.
    for (int32_t i = 0; i < 2; ++i)
    {
        g_nRenderParity.store(i);
        ProcessTextTextures();
    }
    if (!g.aCachedTextures.empty())
        g_GL.glDeleteTextures(nTexts, g.aCachedTextures.data());
    TTF_CloseFont(g.pFont);
    TTF_Quit();
    ReleaseFonts();
    DbgClearVectors();
    SetDbgWorld({});
    g.ring.Destroy();
    GrDone();
    DestroyImmediateBuffers();
    lua_close(g.L);
    // The map is destroyed with g after main returns, so the engine must stop pointing to it
    // first.
    Kesh::SetCurrentMapForTests(nullptr);
    // Comes last, since the deletions above still need the GL context.
    g.Stop();
    return reporter.Status();
}
