/*
 * Builds the geometry, texture, constant buffers and programs of two fixed scenes and draws them
 * through whichever RenderDevice it is given. Prepare comes first and must return true: it stores
 * the device and the handles that both drawing methods then use without checking. The mesh scene
 * takes its effect from the shader cache and its transforms from the matrix functions here, while
 * the blending scene compiles its own small program from source text. Each drawing method binds
 * what it needs, but the mesh scene expects its render targets to be bound by the caller.
 */
#include "glGoldenScenes.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "Tamb/base/memAlloc.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderKey.h"
#include "Vell/shaders/reShaderRecord.h"

using namespace Vell;

namespace gl_scenes {

// With row vectors the left factor acts first, so A * B means A and then B. The sum is built in a
// separate matrix, which leaves both operands intact even when they are the same object.
Matrix Matrix::operator*(const Matrix& o) const
{
    Matrix r;
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
        {
            // A new Matrix is the identity, so without this the diagonal sums would come out 1 too
            // large.
            r.m[i][j] = 0;
            for (int32_t k = 0; k < 4; ++k)
                r.m[i][j] += m[i][k] * o.m[k][j];
        }
    return r;
}

// Takes nAxis 0, 1 or 2 and turns the plane of the two axes that follow it in cyclic order, the
// first towards the second. For nAxis 1 these are 2 and 0, so a positive angle turns +z towards
// +x.
Matrix Rotation(int32_t nAxis, float fRadians)
{
    Matrix r;
    const int32_t a = (nAxis + 1) % 3, b = (nAxis + 2) % 3;
    r.m[a][a] = std::cos(fRadians);
    r.m[a][b] = std::sin(fRadians);
    r.m[b][a] = -std::sin(fRadians);
    r.m[b][b] = std::cos(fRadians);
    return r;
}

Matrix Translation(float x, float y, float z)
{
    Matrix r;
    r.m[3][0] = x;
    r.m[3][1] = y;
    r.m[3][2] = z;
    return r;
}

// The clip w is the view z. At z = fNear the clip z is fNear, a ratio of 1; at z = fFar it is
// -fFar, a ratio of -1, the end that GL's default clip range maps to depth 0. fNear and fFar must
// differ.
Matrix ReverseDepthPerspective(float fFovY, float fAspect, float fNear, float fFar)
{
    Matrix r;
    const float f = 1.0f / std::tan(fFovY * 0.5f);
    r.m[0][0] = f / fAspect;
    r.m[1][1] = -f;
    r.m[2][2] = -(fFar + fNear) / (fFar - fNear);
    r.m[2][3] = 1.0f;
    r.m[3][2] = 2.0f * fFar * fNear / (fFar - fNear);
    r.m[3][3] = 0.0f;
    return r;
}

Matrix CameraPerspective(float fFovY, float fAspect, float fNear, float fFar)
{
    Matrix4x4 p;
    MatrixPerspectiveFov(&p, fFovY, fAspect, fNear, fFar);
    Matrix r;
    std::memcpy(r.m, p.m, sizeof r.m);
    return r;
}

// Only entries 0 and 2 are filled, with the identity of a camera at the origin and the projection;
// the other six go in as zero. pBlock must have room for the whole block.
void WriteCameraViewBlock(const Matrix& mProjection, uint8_t* pBlock)
{
    Matrix4x4 aMatrices[8] = {};
    MatrixIdentity(&aMatrices[0]);
    std::memcpy(aMatrices[2].m, mProjection.m, sizeof mProjection.m);
    Vell::WriteViewConstants(aMatrices, 0, pBlock);
}

// The direction is stored as given, without normalising, so the caller passes a vector of about
// unit length: Prepare's (-0.3, 0.6, -0.74) measures 0.999.
int32_t CreateSunFrame(Vell::RenderDevice& d, float fToSunX, float fToSunY, float fToSunZ)
{
    float aFrame[42][4] = {};
    const float aGamma[4] = {1, 1, 1, 0}, aLight[4] = {fToSunX, fToSunY, fToSunZ, 0},
                aSun[4] = {1.0f, 0.95f, 0.85f, 1}, aExposure[4] = {1, 1, 1, 1}, aFog[4] = {0.4f, 0.45f, 0.5f, 1};
    // Each row is one 16-byte vector of the block, so the row number fixes the place the effects
    // read: row 28 starts at byte 448.
    std::memcpy(aFrame[2], aGamma, 16);
    std::memcpy(aFrame[4], aLight, 16);
    std::memcpy(aFrame[11], aSun, 16);
    std::memcpy(aFrame[12], aExposure, 16);
    std::memcpy(aFrame[28], aFog, 16);
    const int32_t h = d.CreateConstantBuffer(sizeof aFrame, 4);
    d.UploadConstantBuffer(h, sizeof aFrame, aFrame);
    return h;
}

namespace {

// Box vertices: 16-bit positions, packed normals, repeating texture coordinates.
struct Vertex
{
    // The members lie at bytes 0, 8 and 12 of 16. The offsets in aBoxElements repeat this layout
    // and must change with it.
    int16_t p[4];
    uint8_t n[4];
    int16_t uv[2]; // 4000 to the unit, as the sample meshes store them
};

// The texture coordinate picks the corner: 0 gives rect.xy and 1 gives rect.zw. All three outputs
// get the same colour, so differences between the targets come from their clear colours and blend
// states alone.
constexpr const char* szThreeTargetsCode = "layout(std140) uniform QX_GLOBALS_CB__\n"
                                           "{\n"
                                           "    vec4 rect;\n"
                                           "    vec4 color;\n"
                                           "};\n"
                                           "#ifdef VertexShader\n"
                                           "in vec3 ATTR0;\n"
                                           "in vec2 ATTR6;\n"
                                           "void main() { gl_Position = vec4(mix(rect.xy, rect.zw, ATTR6), 0.0, 1.0); }\n"
                                           "#endif\n"
                                           "#ifdef FragmentShader\n"
                                           "out vec4 FO_COL0;\n"
                                           "out vec4 FO_COL1;\n"
                                           "out vec4 FO_COL2;\n"
                                           "void main() { FO_COL0 = color; FO_COL1 = color; FO_COL2 = color; }\n"
                                           "#endif\n";

} // namespace

// Defined here because Vertex is known only in this file; users of GetBox get the size, 16,
// through this constant.
const int32_t GoldenScenes::nBoxStride = int32_t(sizeof(Vertex));

GoldenScenes::GoldenScenes() = default;

// Kept out of the header, where GLShaderProgram is only declared: releasing the RefPtr needs the
// full type.
GoldenScenes::~GoldenScenes() = default;

// Keeps the device and the cached effect as plain pointers, so both must outlive the drawing. An
// early false leaves the handles at -1.
bool GoldenScenes::Prepare(RenderDevice& d, IShaderCache& cache)
{
    m_pDevice = &d;
    ShaderKey key;
    ParseShaderDefines("|VNUV", key);
    m_pMesh = cache.GetEffect(StrID("MeshShader.fx"), key, true);
    if (!m_pMesh || !m_pMesh->EnsureLoaded())
        return false;
    void* pRecord = nullptr;
    size_t uSize = 0;
    if (!BuildGLEffectRecord("DEPTH = False;\nCULL = None;\n", szThreeTargetsCode, nullptr, pRecord, uSize))
        return false;
    m_pThreeTargets = GLShaderProgram::New();
    // The result is kept so that the record is freed on both outcomes before a failure returns.
    const bool bCreated = m_pThreeTargets->Create(pRecord, uSize, nullptr);
    Tamb::MemFree(pRecord);
    if (!bCreated)
        return false;

    // The frame's sun and colour settings (42 vectors), and the view (8 matrices, 2 vectors).
    m_hFrame = CreateSunFrame(d, -0.3f, 0.6f, -0.74f);
    // 8 matrices x 4 + 2 = 34 vectors. The contents are uploaded at each draw, since the
    // projection depends on the viewport's shape.
    m_hView = d.CreateConstantBuffer(34 * 16, 4);

    std::vector<Vertex> aVertices;
    std::vector<uint32_t> aIndices;
    // Six faces of four vertices make 24. Faces share no corners, because each needs its own
    // normal and texture coordinates.
    for (int32_t nAxis = 0; nAxis < 3; ++nAxis)
        for (int32_t nSide : {-1, 1})
        {
            const int32_t u = (nAxis + 1) % 3, v = (nAxis + 2) % 3;
            const uint32_t uBase = uint32_t(aVertices.size());
            for (const auto& [su, sv] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{1, 1}, std::pair{-1, 1}})
            {
                Vertex x{};
                // Using -32767 rather than the lowest short keeps the box symmetric: both ends
                // normalise to exactly -1 and 1.
                x.p[nAxis] = int16_t(nSide * 32767);
                x.p[u] = int16_t(su * 32767);
                x.p[v] = int16_t(sv * 32767);
                // Bytes hold the normal: 128 is the middle, standing for 0, while 255 and 0 stand
                // for 1 and -1.
                x.n[0] = x.n[1] = x.n[2] = 128;
                x.n[nAxis] = nSide > 0 ? 255 : 0;
                x.n[3] = 255;
                // At 4000 to the unit, 8000 repeats the texture twice across a face.
                x.uv[0] = int16_t(su > 0 ? 8000 : 0);
                x.uv[1] = int16_t(sv > 0 ? 8000 : 0);
                aVertices.push_back(x);
            }
            // Outward faces wound the same way seen from outside.
            const uint32_t aFace[2][6] = {{0, 2, 1, 0, 3, 2}, {0, 1, 2, 0, 2, 3}};
            // Corners 0, 1, 2 turn from u towards v, which by the right-hand rule faces +nAxis.
            // The negative side is seen from behind and takes the reversed order 0, 2, 1.
            for (uint32_t i : aFace[nSide > 0])
                aIndices.push_back(uBase + i);
        }
    m_nBoxIndices = int32_t(aIndices.size());
    m_hBox = d.CreateVertexBuffer(uint32_t(aVertices.size() * sizeof(Vertex)), 0);
    d.WriteBuffer(m_hBox, 0, 0, 0, aVertices.data());
    m_hBoxIndices = d.CreateIndexBuffer(uint32_t(aIndices.size() * 4), 0);
    d.WriteBuffer(m_hBoxIndices, 0, 0, 0, aIndices.data());
    // The same indices in 16 bits, as the render queue binds mesh indices.
    const std::vector<uint16_t> aShort(aIndices.begin(), aIndices.end());
    // The largest index is 23, so narrowing to 16 bits loses nothing. GetBox hands out this
    // buffer, while DrawDepthTestedMeshes binds the 32-bit one.
    m_hBoxShortIndices = d.CreateIndexBuffer(uint32_t(aShort.size() * 2), 0);
    d.WriteBuffer(m_hBoxShortIndices, 0, 0, 0, aShort.data());
    const VertexElement aBoxElements[] = {{0, 0, vetShort4N, 0, 0}, {4, 0, vetRGBA8, 8, 0}, {6, 0, vetShort2N, 12, 0}};
    m_hBoxFormat = d.CreateVertexFormat(3, aBoxElements);

    // A checker of two greys, 8 x 8.
    uint32_t aChecker[64];
    // The shade follows the sum of row and column in steps of 4, giving diagonal bands: sums 0 to
    // 3 are grey, 4 to 7 white, 8 to 11 grey and 12 to 14 white.
    for (int32_t i = 0; i < 64; ++i)
        aChecker[i] = ((i / 8 + i % 8) / 4) % 2 ? 0xFFFFFFFF : 0xFF909090;
    m_hChecker = d.CreateTexture2D(8, 8, 1, 1, 3, 0, nullptr);
    d.UpdateImage(m_hChecker, 0, 0, 0, 0, 8, 8, 32, aChecker);

    // Five floats a vertex, position then texture coordinate, in triangle strip order. The
    // elements numbered 0 and 6 below feed ATTR0 and ATTR6 of the three-target program.
    const float aQuad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};
    m_hQuad = d.CreateVertexBuffer(sizeof(aQuad), 0);
    d.WriteBuffer(m_hQuad, 0, 0, 0, aQuad);
    const VertexElement aQuadElements[] = {{0, 0, vetFloat3, 0, 0}, {6, 0, vetFloat2, 12, 0}};
    m_hQuadFormat = d.CreateVertexFormat(2, aQuadElements);
    // Creations are not checked one by one; a failed one leaves a negative handle, which is caught
    // here.
    return m_hFrame >= 0 && m_hView >= 0 && m_hBox >= 0 && m_hBoxIndices >= 0 && m_hBoxShortIndices >= 0 &&
           m_hBoxFormat >= 0 &&
           m_hChecker >= 0 && m_hQuad >= 0 && m_hQuadFormat >= 0;
}

void GoldenScenes::DrawDepthTestedMeshes(int32_t nWidth, int32_t nHeight)
{
    RenderDevice& d = *m_pDevice;
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    d.ClearColor(-1, 0xFF203040);
    // With reverse depth 0 is the far end, so anything drawn lies in front of the cleared value.
    d.ClearDepth(0.0f, 0);
    // The engine's view block: the effect turns the camera's matrices into the device's.
    uint8_t aViewBlock[544] = {};
    WriteCameraViewBlock(CameraPerspective(0.9f, float(nWidth) / float(nHeight), 0.5f, 50.0f), aViewBlock);
    d.UploadConstantBuffer(m_hView, sizeof(aViewBlock), aViewBlock);
    d.SetConstantBuffers(1, m_hFrame, ssVertex | ssPixel);
    d.SetConstantBuffers(2, m_hView, ssVertex | ssPixel);

    ShaderProgram* p = m_pMesh->m_pProgram;
    // The effects undo the normalising of packed positions (x 32767); these positions are floats.
    const float aUnpack[4] = {0, 0, 0, 1.0f / 32767};
    // The first box turns about y, then about x, and only then moves away. The centres are about 1
    // apart and the half extents are 1, so the boxes cut into each other and the depth test
    // decides each pixel along the seam.
    struct Box
    {
        Matrix world;
        float aColor[4];
    } const aBoxes[] = {
        {Rotation(1, 0.6f) * Rotation(0, 0.4f) * Translation(-0.3f, 0.1f, 4.5f), {1.0f, 0.55f, 0.4f, 1}},
        {Rotation(1, -0.3f) * Rotation(2, 0.5f) * Translation(0.6f, -0.2f, 4.8f), {0.45f, 0.75f, 1.0f, 1}},
    };
    for (const Box& b : aBoxes)
    {
        p->SetParameterRows(m_pMesh->GetHandle("World"), b.world.m, 4);
        p->SetParameterRows(m_pMesh->GetHandle("ColorModifier"), b.aColor, 1);
        p->SetParameterRows(m_pMesh->GetHandle("UnpackCoef"), aUnpack, 1);
        p->SetTexture(m_pMesh->GetHandle("BaseColorMap"), m_hChecker);
        ShaderEffect::ApplyRenderState(m_pMesh);
        d.SetVertexFormat(m_hBoxFormat);
        d.SetVertexBuffers(0, m_hBox, 0, sizeof(Vertex));
        d.SetIndexBuffer(m_hBoxIndices, 2);
        d.DrawIndexed(primTriangleList, m_nBoxIndices, 0, 0, 1, true);
    }
}

void GoldenScenes::DrawBlendingOnThreeTargets(const int32_t ahTargets[3])
{
    RenderDevice& d = *m_pDevice;
    const uint32_t auClear[3] = {0xFF333333, 0xFF10104D, 0xFFB0B0B0};
    for (int32_t i = 0; i < 3; ++i)
        d.SetRenderTarget(i, ahTargets[i], -1, 0);
    // Slot -1 is the depth target; it is unbound so that one left from earlier drawing takes no
    // part.
    d.SetRenderTarget(-1, -1, -1, 0);
    for (int32_t i = 0; i < 3; ++i)
        d.ClearColor(i, auClear[i]);
    ShaderProgram::ApplyRenderStates(m_pThreeTargets.Get());
    // Set after the program's own states, so these are in force at the draws. Where the first quad
    // (red 1.0, alpha 0.5) covers the clear value 0x33 = 0.2, target 0 gets 0.5 + 0.1 = 0.6.
    d.SetBlendState(0, 1, bfSrcAlpha, bfInvSrcAlpha, bopAdd, bchColorAndAlpha);
    d.SetBlendState(1, 1, bfOne, bfOne, bopAdd, bchColorAndAlpha);
    // The minimum ignores the factors: the first quad's red 1.0 over 0xB0 = 0.69 leaves 0.69, and
    // its green 0.1 replaces it.
    d.SetBlendState(2, 1, bfOne, bfOne, bopMin, bchColorAndAlpha);
    d.SetVertexFormat(m_hQuadFormat);
    d.SetVertexBuffers(0, m_hQuad, 0, 20);
    const uint32_t hRect = m_pThreeTargets->GetParameterHandle(StrID("rect"), nullptr);
    const uint32_t hColor = m_pThreeTargets->GetParameterHandle(StrID("color"), nullptr);
    // All three rectangles overlap for x from 0 to 0.2 and y from -0.4 to 0.3. Their order matters
    // for the alpha blending of target 0, but not for the sum or the minimum.
    struct Quad
    {
        float aRect[4], aColor[4];
    } const aQuads[] = {
        {{-0.9f, -0.8f, 0.2f, 0.6f}, {1.0f, 0.1f, 0.1f, 0.5f}},
        {{-0.4f, -0.4f, 0.6f, 0.9f}, {0.1f, 0.9f, 0.2f, 0.75f}},
        {{0.0f, -0.9f, 0.9f, 0.3f}, {0.2f, 0.3f, 1.0f, 0.25f}},
    };
    for (const Quad& q : aQuads)
    {
        m_pThreeTargets->SetParameterRows(hRect, q.aRect, 1);
        m_pThreeTargets->SetParameterRows(hColor, q.aColor, 1);
        d.Draw(primTriangleStrip, 4, 0);
    }
}

} // namespace gl_scenes
