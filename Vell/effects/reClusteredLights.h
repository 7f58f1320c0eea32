// Clustered lights: every frame the lights the frame build collected are split into cluster
// lights, spread over a 16 x 10 x 24 grid of view-space cells (one task per depth slice, then
// one task that packs the per-cell index lists and the GPU records), and distant lights, drawn
// afterwards as instanced camera-facing quads. One grid for the renderer (the main camera).
#pragma once

#include <cstdint>

#include "Tamb/base/tbTask.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/scene/reLightRenderObj.h"

namespace Vell {

class Camera;
class ShaderEffect;
class TFrameDescr;

namespace Clustered {

inline constexpr int32_t nTileColumns = 16;
inline constexpr int32_t nTileRows = 10;
inline constexpr int32_t nSlices = 24;
inline constexpr int32_t nSliceCells = nTileColumns * nTileRows;
inline constexpr int32_t nCells = nSliceCells * nSlices;
inline constexpr int32_t nMaxClusterLights = 1024;
inline constexpr int32_t nMaxDistantLights = 16384;
inline constexpr int32_t nDistantChunk = 1024;
inline constexpr int32_t nDistantChunks = nMaxDistantLights / nDistantChunk;
inline constexpr int32_t nMaxSliceEntries = 0x2800;
inline constexpr int32_t nMaxIndices = 0x20000;
inline constexpr int32_t nIndexRow = 4096;
inline constexpr uint32_t uCountLimit = 0xFFFF;
// Lights at least this large (source radius) count in the sized half of a cell.
inline constexpr float fSizedRadius = 0.005f;

inline constexpr Tamb::Box EmptyBox()
{
    return Tamb::Box(Tamb::Point(-1, -1, -1), Tamb::Point(-1, -1, -1));
}

struct Cell
{
    uint32_t uOffset;
    uint32_t uCounts; // punctual << 16 | sized
};

struct GpuLight
{
    float v[16];
};

// What the shading and distant-light passes of a frame read, copied when that frame's data is
// uploaded: the next frame's build rewrites the task's own fields while this frame still draws.
struct RenderRecord
{
    int32_t nDistant = 0;
    int32_t nChunks = 0;
    int32_t nCluster = 0;
    float fFar = 0.0f;
    float fSliceScale = 0.0f;
    float fSliceBias = 0.0f;
};

class LightsDataTask;

class DepthSliceTask final : public Tamb::Task
{
public:
    void Run() override;

    int32_t m_nSlice = 0;
    int32_t m_aEntries[nMaxSliceEntries];
    int32_t m_nEntries = 0;
    LightsDataTask* m_pData = nullptr;
};

class LightsDataTask final : public Tamb::Task
{
public:
    void Run() override;

    Cell m_aCells[nCells];
    int32_t m_hGrid = -1;
    float m_fSliceScale = 0.0f;
    float m_fSliceBias = 0.0f;
    float m_fNear = 0.0f;
    float m_fFar = 0.0f;
    float m_fTanX = 0.0f;
    float m_fTanY = 0.0f;
    float m_fCameraNear = 0.0f;
    LightEntry m_aCluster[nMaxClusterLights];
    int32_t m_nCluster = 0;
    uint8_t m_bGridCleared = 0;
    LightEntry m_aDistant[nMaxDistantLights];
    int32_t m_nDistant = 0;
    int32_t m_nDistantChunks = 0;
    int32_t m_ahDistantBuffers[nDistantChunks];
    GpuLight m_aDistantGpu[nMaxDistantLights];
    int32_t m_hIndex = -1;
    uint32_t m_aIndices[nMaxIndices];
    int32_t m_nIndices = 0;
    int32_t m_hClusterBuffer = -1;
    GpuLight m_aClusterGpu[nMaxClusterLights];
    // Render thread only.
    RenderRecord m_Render;
    DepthSliceTask* m_apSlices[nSlices] = {};
};

extern LightsDataTask g_LightData;

// Render thread, at renderer start: the grid and index textures, the cluster and distant
// constant buffers (on the current device, when there is one) and the 24 slice tasks.
void CreateResources();
void ReleaseResources();

// The frame's lights and the camera of the build parity; queues the slice tasks ("CPU Task").
void BuildLightLists(TFrameDescr& frame);
void BuildLightLists(const LightEntry* pLights, int32_t nLights, const Camera& camera);

// The frame build's task that runs BuildLightLists; the renderer object installs it when made
// (null: there is none to wait for).
void SetFrameLightsTask(Tamb::Task* pTask);
// Render thread. The wait covers the frame build's lights task as well as the data task.
void WaitForLightData();
void UploadLightData();
void BindClusterParameters(ShaderEffect* pEffect, uint32_t hParams, uint32_t hGrid, uint32_t hIndex);
void RenderDistantLights();
void DrawClusterWireframe(const Camera& camera);

// The instanced full-screen quad draw of the distant lights (the unit quad's owner sets it).
extern void (*g_pfnDrawQuads)(int32_t nInstances);
// Where the wireframe's lines go: world origin and vector in 1/100 units, colour 0xAARRGGBB;
// points are markers. Null: not drawn.
extern void (*g_pfnDebugLine)(const int32_t* pOrigin, const int32_t* pVector, uint32_t uColor);
extern void (*g_pfnDebugPoint)(const int32_t* pPos, uint32_t uColor);

// A float to an int32 the way the grid needs it: saturating, NaN to 0.
int32_t ToInt(float f);

} // namespace Clustered

// Where the clustered lights' wireframe goes while the renderer runs: its lines become debug
// vectors, its cell markers point markers. False disconnects them.
void ConnectClusterWireframe(bool bConnect);

} // namespace Vell
