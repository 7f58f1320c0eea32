// The scenes of the device's golden images, drawn through any render device with the project's
// effects: the tests compare them at 320 x 240, the device bench times them at window size.
#pragma once

#include <cstdint>

#include "Tamb/base/tbRefCounted.h"

namespace Vell {
class RenderDevice;
class IShaderCache;
class ShaderEffect;
class GLShaderProgram;
} // namespace Vell

namespace gl_scenes {

// A row-vector matrix (rows as the effects read them), for the golden scenes' transforms.
struct Matrix
{
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    Matrix operator*(const Matrix& o) const;
};
Matrix Rotation(int32_t nAxis, float fRadians);
Matrix Translation(float x, float y, float z);
// Perspective looking down +z with the engine's reverse depth: the near plane lands on depth 1,
// the far plane on 0. Screen rows run downwards, as the back buffer's. A clip position the device
// takes as it is (the engine's effects make theirs from the camera's matrices).
Matrix ReverseDepthPerspective(float fFovY, float fAspect, float fNear, float fFar);
// The projection of an engine camera looking down +z: y up, depth 0 at the near plane, 1 at
// the far one.
Matrix CameraPerspective(float fFovY, float fAspect, float fNear, float fFar);
// The view constants the engine writes (544 bytes) for a camera at the origin looking down +z
// with that projection.
void WriteCameraViewBlock(const Matrix& mProjection, uint8_t* pBlock);
// A constant buffer of the frame constants (42 vectors) of a scene lit by the sun: gamma 1, the
// direction towards the sun, a warm white sun, exposure 1 and a grey-blue fog; the rest zero.
int32_t CreateSunFrame(Vell::RenderDevice& d, float fToSunX, float fToSunY, float fToSunZ);

class GoldenScenes
{
public:
    GoldenScenes();
    ~GoldenScenes();
    // Makes the buffers, textures and programs once; false when an effect or program is missing.
    bool Prepare(Vell::RenderDevice& d, Vell::IShaderCache& cache);

    // Two textured boxes pushed into each other, lit by the sun, through MeshShader.fx with the
    // engine's reverse depth, into the targets bound now (colour 0 and a depth target) filling
    // the viewport of that size.
    void DrawDepthTestedMeshes(int32_t nWidth, int32_t nHeight);
    // Three quads drawn at once into three targets that blend each their own way: alpha
    // blending, adding, the minimum.
    void DrawBlendingOnThreeTargets(const int32_t ahTargets[3]);

    // The textured box (half extent 1, format VNUV, 16-bit indices) and the frame constants the
    // scenes bind at register 1, for tests drawing it their own way.
    struct Box
    {
        int32_t hVertices, hIndices, hFormat, hTexture, nIndices, nStride;
    };
    Box GetBox() const { return {m_hBox, m_hBoxShortIndices, m_hBoxFormat, m_hChecker, m_nBoxIndices, nBoxStride}; }
    int32_t GetFrameConstants() const { return m_hFrame; }
    static const int32_t nBoxStride;

private:
    Vell::RenderDevice* m_pDevice = nullptr;
    Vell::ShaderEffect* m_pMesh = nullptr;
    Tamb::RefPtr<Vell::GLShaderProgram> m_pThreeTargets;
    int32_t m_hFrame = -1, m_hView = -1, m_hBox = -1, m_hBoxIndices = -1, m_hBoxFormat = -1, m_hChecker = -1;
    int32_t m_hBoxShortIndices = -1;
    int32_t m_nBoxIndices = 0;
    int32_t m_hQuad = -1, m_hQuadFormat = -1;
};

} // namespace gl_scenes
