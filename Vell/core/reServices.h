// Small services of the renderer that scripts, effects and the UI use: screenshot, cursor and
// pixel requests (asked on the game thread, answered by the frame on the render thread), the
// immediate-draw ring, two procedural textures, the cone mesh, the depth read-back and the
// counts and reloads of entity render data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Vell/scene/reStateRenderData.h"

namespace Kesh {
struct GameObject;
}

namespace Tamb {
struct Box;
}

namespace Vell {

// ---- screenshot request -----------------------------------------------------------------------
// The render thread takes a copy under the request's lock, so the game thread may ask again
// (replacing a pending request) while a frame is written.
struct ShotRequest
{
    bool bPending = false;
    int32_t nWithUI = 0;
    int32_t nKind = 0; // 0 a file, 1 a sample of the upsampled screenshot
    std::string sPath;
    uint32_t uWidth = 0, uHeight = 0;
    int32_t anRect[6] = {}; // x, y, z min then max; all 0 for none
    bool bHasRect = false;
    int32_t nQuality = 0;
    bool bAlpha = false;
    int32_t nX = 0, nY = 0;
};
// A copy of the current request.
ShotRequest GetShotRequest();
bool IsScreenshotIdle();
// Where the frame's due request goes: the file writer and the sample adder (null: the request is
// dropped with a log line). The screenshot writer installs them.
using ShotWriter = void (*)(const ShotRequest& request);
void SetShotWriters(ShotWriter pfnWrite, ShotWriter pfnAddSample);

// ---- cursor and pixel requests ----------------------------------------------------------------
void RequestCursorWorldPos(int32_t x, int32_t y);
// False while a request is pending; otherwise the last result.
bool GetCursorWorldPos(float* pOut);
void RequestPixelRead(int32_t x, int32_t y);
bool GetPixelRead(uint32_t& uOut);
// The frame's last view answers a pending pixel request with 0.
void AnswerPixelRead(uint32_t uValue);

// The view data the cursor resolution needs of one view.
struct CursorView
{
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // screen rectangle, scene-target pixels
    float fNear = 0.1f, fFar = 1000.0f;
    float fFovX = 1.0f, fFovY = 1.0f;
    float vRight[3] = {1, 0, 0}, vUp[3] = {0, 0, 1}, vForward[3] = {0, 1, 0}, vPos[3] = {};
};
// Steps 1 to 4 of the picking: the world point under (x, y) in back-buffer pixels, (0, 0, 0)
// outside every view; fnDepth reads the depth at scene-target pixels.
using DepthReader = float (*)(void* pContext, int32_t x, int32_t y);
void PickWorldPos(int32_t x, int32_t y, int32_t nBackW, int32_t nBackH, int32_t nSceneW, int32_t nSceneH,
                  const CursorView* pViews, int32_t nViews, DepthReader pfnDepth, void* pContext, float* pOut);
// Linear depth of a device depth (1 the near plane, 0 the far plane).
float LinearDepth(float fDepth, float fNear, float fFar);

// ---- procedural textures and the cone ---------------------------------------------------------
int32_t GetDitherTexture();
int32_t GetSinCosNoiseTexture();
void ReleaseProceduralTextures();
// The 16 texels of each, row by row.
void GetDitherTexels(uint32_t* pOut);
void GetSinCosNoiseTexels(uint32_t* pOut);
inline constexpr int32_t nConeVertices = 20, nConeIndices = 108;
void GetConeMesh(std::vector<float>& aVertices, std::vector<uint16_t>& aIndices);

// ---- depth read-back --------------------------------------------------------------------------
// The value of the depth target at (x, y) as "GetDepth.fx" delivers it (render thread).
float ReadDepthAt(int32_t hTarget, int32_t x, int32_t y);

// ---- entity render data -----------------------------------------------------------------------
void SetStateRenderDataOps(const StateRenderDataOps& ops);
// Gives the renderer services what they ask of state render data (loaded, error state, counts);
// false takes it away again.
void InstallStateRenderDataOps(bool bInstall);
// The render data of a state the entity uses, or null.
Kesh::Entity::StateRenderData* FindStateRenderData(Kesh::Entity* pEntity, int32_t nState);
bool IsStateRenderDataLoaded(Kesh::Entity* pEntity, int32_t nState);
bool IsStateErrorState(Kesh::Entity* pEntity, int32_t nState);
void ReleaseSingleStateRenderData(Kesh::Entity* pEntity, int32_t nState);
int32_t GetObjectTriangleCount(Kesh::GameObject* pObject);
int32_t GetObjectVertexCount(Kesh::GameObject* pObject);

// ---- asset reloads ----------------------------------------------------------------------------
// Loads every mesh and clip under the folders again ("" is the root; bSystemAssets adds the
// system assets) on a "CPU Task" worker. A reload still running is waited for first, so no
// request is lost.
void QueueAssetReload(const std::vector<std::string>& aFolders, bool bSystemAssets);
// The reload task is neither queued nor running.
bool IsAssetReloadIdle();
// The add-on entity loads reach the renderer through this while it runs: old render data goes,
// the folders are reloaded.
void InstallAddonRenderer(bool bInstall);

// ---- unit log ---------------------------------------------------------------------------------
class RenderObj;
// The render object's game object leaves the unit log (its slot is free again).
void ForgetLoggedUnit(RenderObj* pRenderObj);

} // namespace Vell
