/*
 * Carries small jobs between the game side and the renderer. Screenshot, cursor and pixel requests
 * each have a single slot: one side posts, the other answers later, and the poster polls; a newer
 * request replaces an unanswered one. The screenshot slot is guarded by a mutex, the other two by
 * an atomic pending flag. The rest supplies lazily made small textures, a cone mesh and a
 * one-pixel depth read, and forwards entity, asset and add-on calls through function tables and an
 * interface, which can be installed and removed.
 */
#include "Vell/core/reServices.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "Kesh/app/appAddons.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/debug/reDebugReports.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// Guards s_Shot and s_bShotWriting together. It is not held while a writer runs.
std::mutex s_ShotLock;
ShotRequest s_Shot;
// A taken request stays unfinished until its writer returns: a script that waits for the file
// must not see it idle while the file is still being written.
bool s_bShotWriting = false;
ShotWriter s_pfnWriteShot = nullptr;
ShotWriter s_pfnAddShotSample = nullptr;

// Cursor and pixel requests: the point is written before the pending flag is raised (release)
// and the answer before it is cleared.
std::atomic<int32_t> s_anCursorPoint[2];
std::atomic<bool> s_bCursorPending{false};
float s_afCursorResult[3] = {};
std::atomic<int32_t> s_anPixelPoint[2];
std::atomic<bool> s_bPixelPending{false};
uint32_t s_uPixelResult = 0;


int32_t s_hDitherTexture = -1;
int32_t s_hSinCosTexture = -1;

// Entity queries go through this table; while an entry is null they answer false or 0.
StateRenderDataOps s_StateOps;

const uint32_t s_auDither[16] = {0x01000088, 0x880000cc, 0x22000099, 0xaa0000dd, 0xcc000066, 0x44000022,
                                 0xee000077, 0x66000033, 0x330000ee, 0xbb0000aa, 0x110000fe, 0x990000bb,
                                 0xfe000001, 0x77000044, 0xdd000011, 0x55000055};
const uint8_t s_auNoiseAngles[16] = {0xaa, 0x22, 0x88, 0x01, 0x66, 0xee, 0x44, 0xcc,
                                     0x99, 0x11, 0xbb, 0x33, 0x55, 0xdd, 0x77, 0xfe};

// Indexes the vertices in the order GetConeMesh appends them: 0 is the tip, 1 the cap's centre, 2
// to 7 the inner hexagon and 8 to 19 the rim. The first row fills the hexagon, the next two join
// it to the rim, and the last two are the sides up to the tip. A change to either order breaks the
// other.
const uint16_t s_auConeIndices[nConeIndices] = {
    2, 1, 3, 3, 1, 4, 4, 1, 5, 5, 1, 6, 6, 1, 7, 7, 1, 2,
    8, 2, 9, 9, 2, 3, 9, 3, 10, 10, 3, 11, 11, 3, 4, 11, 4, 12, 12, 4, 13, 13, 4, 5, 13, 5, 14,
    14, 5, 15, 15, 5, 6, 15, 6, 16, 16, 6, 17, 17, 6, 7, 17, 7, 18, 18, 7, 19, 19, 7, 2, 19, 2, 8,
    9, 0, 8, 10, 0, 9, 11, 0, 10, 12, 0, 11, 13, 0, 12, 14, 0, 13, 15, 0, 14, 16, 0, 15, 17, 0, 16,
    18, 0, 17, 19, 0, 18, 8, 0, 19};

int32_t MakeTexture(const uint32_t* pTexels)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return -1;
    // Sixteen texels of four bytes, hence the row pitch of 16 in the upload. A negative handle is
    // returned as it is, and the callers treat it as not yet made.
    const int32_t h = d->CreateTexture2D(4, 4, 1, 1, 3, 0, nullptr);
    if (h >= 0)
        d->UpdateImage(h, 0, 0, 0, 0, 4, 4, 16, pTexels);
    return h;
}

} // namespace

// ---- screenshot request -----------------------------------------------------------------------

bool Engine::RequestScreenshot(const char* szPath, int32_t nWidth, int32_t nHeight, const Tamb::Box* pArea,
                               int32_t nQuality, bool bAlpha)
{
    std::lock_guard<std::mutex> lock(s_ShotLock);
    // Starting from a fresh request keeps a rectangle or sample kind of an earlier one from
    // leaking into this one. A request still pending is lost.
    s_Shot = ShotRequest{};
    s_Shot.nWithUI = Kesh::Vars::vell_InterfaceInScreenshot.m_nValue != 0 ? 1 : 0;
    s_Shot.sPath = szPath ? szPath : "";
    // A negative size survives the trip: WriteShotRequest casts it back to signed, and
    // DoWriteScreenshot then refuses it.
    s_Shot.uWidth = uint32_t(nWidth);
    s_Shot.uHeight = uint32_t(nHeight);
    if (pArea)
    {
        s_Shot.bHasRect = true;
        // Minimum corner, then maximum; WriteShotRequest unpacks the six values in this order.
        const int32_t a[6] = {pArea->min.x, pArea->min.y, pArea->min.z, pArea->max.x, pArea->max.y, pArea->max.z};
        std::memcpy(s_Shot.anRect, a, sizeof(a));
    }
    s_Shot.nQuality = nQuality;
    s_Shot.bAlpha = bAlpha;
    s_Shot.bPending = true;
    return bAlpha;
}

void Engine::RequestShotSample(int32_t x, int32_t y)
{
    std::lock_guard<std::mutex> lock(s_ShotLock);
    s_Shot = ShotRequest{};
    // Kind 1 sends the request to the sample writer instead of the file writer.
    s_Shot.nKind = 1;
    s_Shot.nWithUI = m_bSpecialShotUI;
    s_Shot.nX = x;
    s_Shot.nY = y;
    s_Shot.bPending = true;
}

// Called with and without the interface drawn; a request waits for the call that matches its
// nWithUI. The request is copied out and the lock dropped before the writer runs, so a slow encode
// doesn't block threads that post or poll.
void Engine::WriteDueScreenshot(bool bWithUI, int32_t, int32_t)
{
    ShotRequest r;
    {
        std::lock_guard<std::mutex> lock(s_ShotLock);
        if (!s_Shot.bPending || (s_Shot.nWithUI != 0) != bWithUI)
            return;
        r = s_Shot;
        // Both flags change under one lock, so IsScreenshotIdle can't catch a moment between
        // pending and writing.
        s_Shot.bPending = false;
        s_bShotWriting = true;
    }
    ShotWriter pfn = r.nKind == 1 ? s_pfnAddShotSample : s_pfnWriteShot;
    if (pfn)
        pfn(r);
    else
        KESH_LOG(g_LogDebug, "Screenshot '%s' dropped: no screenshot writer", r.sPath.c_str());
    // The inner scope has released the first lock by now; locking this mutex twice on one thread
    // would deadlock. A request posted while the writer ran keeps its bPending and is handled by a
    // later call.
    std::lock_guard<std::mutex> lock(s_ShotLock);
    s_bShotWriting = false;
}

ShotRequest GetShotRequest()
{
    std::lock_guard<std::mutex> lock(s_ShotLock);
    return s_Shot;
}

bool IsScreenshotIdle()
{
    std::lock_guard<std::mutex> lock(s_ShotLock);
    // A running accumulation counts as busy too, even between samples, until its buffer is taken
    // by WriteAveragedShot or DiscardShotAccumulation.
    return !s_Shot.bPending && !s_bShotWriting && !(g_pEngine && g_pEngine->m_pShotBuffer);
}

void SetShotWriters(ShotWriter pfnWrite, ShotWriter pfnAddSample)
{
    s_pfnWriteShot = pfnWrite;
    s_pfnAddShotSample = pfnAddSample;
}

// ---- cursor and pixel requests ----------------------------------------------------------------

void RequestCursorWorldPos(int32_t x, int32_t y)
{
    s_anCursorPoint[0].store(x, std::memory_order_relaxed);
    s_anCursorPoint[1].store(y, std::memory_order_relaxed);
    s_bCursorPending.store(true, std::memory_order_release);
}

bool GetCursorWorldPos(float* pOut)
{
    // While the answer is outstanding, pOut is left untouched. The acquire pairs with the release
    // that clears the flag, so the result is complete once the flag reads false. Without a new
    // request the last answer is returned again, or zeros before the first.
    if (s_bCursorPending.load(std::memory_order_acquire))
        return false;
    std::memcpy(pOut, s_afCursorResult, sizeof(s_afCursorResult));
    return true;
}

void RequestPixelRead(int32_t x, int32_t y)
{
    s_anPixelPoint[0].store(x, std::memory_order_relaxed);
    s_anPixelPoint[1].store(y, std::memory_order_relaxed);
    s_bPixelPending.store(true, std::memory_order_release);
}

bool GetPixelRead(uint32_t& uOut)
{
    if (s_bPixelPending.load(std::memory_order_acquire))
        return false;
    uOut = s_uPixelResult;
    return true;
}

void AnswerPixelRead(uint32_t uValue)
{
    // A value nobody asked for is dropped. This also keeps s_uPixelResult unchanged while readers
    // may be copying it, since they read when no request is pending.
    if (!s_bPixelPending.load(std::memory_order_acquire))
        return;
    s_uPixelResult = uValue;
    s_bPixelPending.store(false, std::memory_order_release);
}

// Depth runs backwards: 1 is the near plane and 0 the far plane. With near 0.5 and far 100, a
// depth of 0.5 gives 1 / (1.99 * 0.5 + 0.01) = 0.995. Neither plane may be 0, as both are divided
// by.
float LinearDepth(float fDepth, float fNear, float fFar)
{
    return 1.0f / ((fFar - fNear) / (fFar * fNear) * fDepth + 1.0f / fFar);
}

// Turns a back buffer point into a world position: scale to the scene target, find the view under
// it, read the depth there and go that far along the view. Outside every view, or with an empty
// back buffer, the result stays (0, 0, 0).
void PickWorldPos(int32_t x, int32_t y, int32_t nBackW, int32_t nBackH, int32_t nSceneW, int32_t nSceneH,
                  const CursorView* pViews, int32_t nViews, DepthReader pfnDepth, void* pContext, float* pOut)
{
    pOut[0] = pOut[1] = pOut[2] = 0.0f;
    if (nBackW <= 0 || nBackH <= 0)
        return;
    // Scaled with rounding, in 64 bits: x = 101 on a back buffer 1920 wide with a scene 960 wide
    // gives (96960 + 960) / 1920 = 51.
    const int32_t sx = int32_t((int64_t(x) * nSceneW + nBackW / 2) / nBackW);
    const int32_t sy = int32_t((int64_t(y) * nSceneH + nBackH / 2) / nBackH);
    // Walked from the end, so where views overlap the later one wins.
    for (int32_t i = nViews - 1; i >= 0; --i)
    {
        const CursorView& v = pViews[i];
        if (sx < v.x0 || sx >= v.x1 || sy < v.y0 || sy >= v.y1)
            continue;
        const float fDepth = pfnDepth(pContext, sx, sy);
        // From -1 at the left edge towards 1 at the right: column 600 of a view 800 wide gives
        // 0.5. The half-open test above rules out a zero width or height. Rows grow downwards,
        // which is why the up vector is subtracted below.
        const float u = float(sx - v.x0) * 2.0f / float(v.x1 - v.x0) - 1.0f;
        const float t = float(sy - v.y0) * 2.0f / float(v.y1 - v.y0) - 1.0f;
        // A distance along the forward vector, not along the ray, so the direction it multiplies
        // must not be normalised.
        const float fLin = LinearDepth(fDepth, v.fNear, v.fFar);
        const float tx = std::tan(v.fFovX * 0.5f), ty = std::tan(v.fFovY * 0.5f);
        for (int k = 0; k < 3; ++k)
            pOut[k] = v.vPos[k] + fLin * (v.vForward[k] + u * tx * v.vRight[k] - t * ty * v.vUp[k]);
        return;
    }
}

void Engine::ResolveCursorWorldPos()
{
    if (!s_bCursorPending.load(std::memory_order_acquire))
        return;
    RenderDevice* d = g_pRenderDevice;
    TFrameDescr* f = m_pRenderFrame;
    // Stays zero when there is no device, scene or depth target. The request is answered even
    // then; otherwise GetCursorWorldPos would report it as pending until a later call found a
    // scene.
    float aResult[3] = {};
    if (d && f && f->m_pScene && m_hMainDepth >= 0)
    {
        // Camera, viewport and camera position must come from the same parity, or the point would
        // mix two frames.
        const int32_t p = g_nRenderParity.load(std::memory_order_relaxed) & 1;
        const Camera& c = f->m_pScene->m_aCameras[p];
        const Tamb::Box& vp = f->m_aViewport[p];
        CursorView v;
        v.x0 = vp.min.x, v.y0 = vp.min.y, v.x1 = vp.max.x, v.y1 = vp.max.y;
        v.fNear = c.m_fNearZ, v.fFar = c.m_fFarZ, v.fFovX = c.m_fFovX, v.fFovY = c.m_fFovY;
        std::memcpy(v.vRight, c.m_frame.m_aRot[0], sizeof(v.vRight));
        std::memcpy(v.vUp, c.m_frame.m_aRot[1], sizeof(v.vUp));
        std::memcpy(v.vForward, c.m_frame.m_aRot[2], sizeof(v.vForward));
        std::memcpy(v.vPos, f->m_pScene->m_aCameraPos[p], sizeof(v.vPos));
        int32_t bw = 0, bh = 0, sw = 0, sh = 0;
        d->GetBackbufferSize(bw, bh);
        d->GetRenderTargetSize(m_hMainDepth, sw, sh);
        const int32_t hDepth = m_hMainDepth;
        // The lambda captures nothing, so that it converts to a plain function pointer; the depth
        // target's handle travels through the context pointer instead. The const_cast is there for
        // the void* parameter, and the lambda just reads the value.
        PickWorldPos(s_anCursorPoint[0].load(std::memory_order_relaxed), s_anCursorPoint[1].load(std::memory_order_relaxed),
                     bw, bh, sw, sh, &v, 1,
                     [](void* pCtx, int32_t x, int32_t y) { return ReadDepthAt(*static_cast<const int32_t*>(pCtx), x, y); },
                     const_cast<int32_t*>(&hDepth), aResult);
    }
    std::memcpy(s_afCursorResult, aResult, sizeof(aResult));
    s_bCursorPending.store(false, std::memory_order_release);
}

// ---- procedural textures and the cone ---------------------------------------------------------

void GetDitherTexels(uint32_t* pOut)
{
    std::memcpy(pOut, s_auDither, sizeof(s_auDither));
}

void GetSinCosNoiseTexels(uint32_t* pOut)
{
    for (int i = 0; i < 16; ++i)
    {
        // The factor is 2 pi / 255, so the byte range covers a full turn. A byte of 85 is 120
        // degrees: the cosine -0.5 is stored as 63 and the sine 0.866 as 237. Mapping -1..1 to
        // 0..255 keeps each result within its byte, which the shifts below rely on.
        const double a = double(float(s_auNoiseAngles[i]) * 0.024639942f);
        const uint32_t c = uint32_t((std::cos(a) + 1.0) * 127.5);
        const uint32_t s = uint32_t((std::sin(a) + 1.0) * 127.5);
        // Bytes (c, s, c, s) in memory order.
        pOut[i] = c | (s << 8) | (c << 16) | (s << 24);
    }
}

int32_t GetDitherTexture()
{
    // Made on first use. If creation fails the handle stays negative, and the next call tries
    // again.
    if (s_hDitherTexture < 0)
        s_hDitherTexture = MakeTexture(s_auDither);
    return s_hDitherTexture;
}

int32_t GetSinCosNoiseTexture()
{
    if (s_hSinCosTexture < 0)
    {
        uint32_t a[16];
        GetSinCosNoiseTexels(a);
        s_hSinCosTexture = MakeTexture(a);
    }
    return s_hSinCosTexture;
}

void ReleaseProceduralTextures()
{
    RenderDevice* d = g_pRenderDevice;
    // The handles are reset even without a device, so the getters create new textures later
    // instead of returning dead ones.
    for (int32_t* p : {&s_hDitherTexture, &s_hSinCosTexture})
    {
        if (d && *p >= 0)
            d->DestroyResource(*p);
        *p = -1;
    }
}

void GetConeMesh(std::vector<float>& aVertices, std::vector<uint16_t>& aIndices)
{
    // The tip is at the origin and the cap lies at z = 1 with radius 1. Together with the hexagon
    // and the twelve rim points, 30 degrees apart, this makes 20 vertices of three floats, in the
    // order s_auConeIndices expects.
    aVertices.assign({0, 0, 0, 0, 0, 1});
    const float aHex[6][2] = {{0.666f, 0},       {0.333f, 0.576756f},   {-0.333f, 0.576756f},
                              {-0.666f, 0},      {-0.333f, -0.576756f}, {0.333f, -0.576756f}};
    for (const auto& p : aHex)
        aVertices.insert(aVertices.end(), {p[0], p[1], 1.0f});
    for (int i = 0; i < 12; ++i)
    {
        const double a = double(i) * M_PI / 6.0;
        aVertices.insert(aVertices.end(), {float(std::cos(a)), float(std::sin(a)), 1.0f});
    }
    aIndices.assign(std::begin(s_auConeIndices), std::end(s_auConeIndices));
}

// ---- depth read-back --------------------------------------------------------------------------

float ReadDepthAt(int32_t hTarget, int32_t x, int32_t y)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || hTarget < 0)
        return 0.0f;
    // Remembers both colour slots and the depth slot (-1), as this may be called in the middle of
    // a pass with its own targets bound.
    const int32_t hOld0 = d->GetRenderTarget(0), hOld1 = d->GetRenderTarget(1), hOldDepth = d->GetRenderTarget(-1);
    // Binding the 1 x 1 target shrinks the viewport to it: the caller's comes back at the end.
    Tamb::Box oldViewport;
    d->GetViewport(oldViewport);
    TRenderTargetDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.format = 22;
    // Created and destroyed on each call. Failure returns here, before any binding has changed, so
    // there is nothing to restore.
    const int32_t hOne = d->CreateRenderTarget(desc);
    if (hOne < 0)
        return 0.0f;
    d->SetRenderTarget(0, hOne, -1, 0);
    d->SetRenderTarget(1, -1, -1, 0);
    // The second colour slot and the depth slot are emptied for the draw: hTarget may itself be
    // the bound depth buffer, and it is about to be sampled as a texture.
    d->SetRenderTarget(-1, -1, -1, 0);
    IShaderCache* pCache = g_pEngine && g_pEngine->m_pShaderCache ? g_pEngine->m_pShaderCache : d->GetShaderCache();
    ShaderEffect* pEffect = pCache ? pCache->GetEffectByName(StrID("GetDepth.fx")) : nullptr;
    if (pEffect && pEffect->EnsureLoaded() && pEffect->m_pProgram)
        if (const uint32_t h = pEffect->GetHandle("tex"))
            pEffect->m_pProgram->SetTexture(h, hTarget);
    ShaderEffect::ApplyRenderState(pEffect);
    int32_t w = 0, h = 0;
    d->GetRenderTargetSize(hTarget, w, h);
    const VertexElement element{vsTexCoordA, 0, vetFloat2, 0, 0};
    const int32_t hFormat = d->CreateVertexFormat(1, &element);
    // The half texel aims at the pixel's centre: x = 10 in a target 100 wide gives 0.105. A size
    // of 0 is replaced by 1 to avoid dividing by zero.
    const float aVertex[2] = {(float(x) + 0.5f) / float(w > 0 ? w : 1), (float(y) + 0.5f) / float(h > 0 ? h : 1)};
    if (hFormat >= 0)
    {
        d->SetVertexFormat(hFormat);
        DrawImmediate(4, 1, int32_t(sizeof(aVertex)), aVertex);
        d->DestroyResource(hFormat);
    }
    d->SetRenderTarget(0, hOld0, -1, 0);
    d->SetRenderTarget(1, hOld1, -1, 0);
    d->SetRenderTarget(-1, hOldDepth, -1, 0);
    // The targets go back first, because binding them may change the viewport again. An empty
    // saved viewport is not restored.
    if (oldViewport.max.x > oldViewport.min.x && oldViewport.max.y > oldViewport.min.y)
        d->SetViewport(oldViewport);
    float fDepth = 0.0f;
    d->ReadImage(hOne, 0, 0, 0, 0, 1, 1, 4, &fDepth);
    d->DestroyResource(hOne);
    return fDepth;
}

// ---- entity render data -----------------------------------------------------------------------

void InstallStateRenderDataOps(bool bInstall)
{
    // Removing means installing a default table, after which the state queries below find no
    // functions to call.
    SetStateRenderDataOps(bInstall ? GetStateRenderDataOps() : StateRenderDataOps{});
}

void SetStateRenderDataOps(const StateRenderDataOps& ops)
{
    s_StateOps = ops;
}

// Null covers each missing step alike: no entity, no such state, or a state without render data.
// Callers can't tell these apart.
Kesh::Entity::StateRenderData* FindStateRenderData(Kesh::Entity* pEntity, int32_t nState)
{
    if (!pEntity || !pEntity->HasState(nState))
        return nullptr;
    Kesh::Entity::State* st = pEntity->FindState(nState, true);
    return st ? st->m_pRenderData : nullptr;
}

bool IsStateRenderDataLoaded(Kesh::Entity* pEntity, int32_t nState)
{
    Kesh::Entity::StateRenderData* p = FindStateRenderData(pEntity, nState);
    return p && s_StateOps.pfnIsLoaded && s_StateOps.pfnIsLoaded(p);
}

bool IsStateErrorState(Kesh::Entity* pEntity, int32_t nState)
{
    Kesh::Entity::StateRenderData* p = FindStateRenderData(pEntity, nState);
    return p && s_StateOps.pfnIsErrorState && s_StateOps.pfnIsErrorState(p);
}

void ReleaseSingleStateRenderData(Kesh::Entity* pEntity, int32_t nState)
{
    if (!pEntity || !pEntity->HasState(nState))
        return;
    Kesh::Entity::State* st = pEntity->FindState(nState, true);
    if (!st || !st->m_pRenderData)
        return;
    // The resources go first, while the state still holds the data they belong to; clearing the
    // pointer before that would leave nothing to pass on.
    if (s_StateOps.pfnReleaseResources)
        s_StateOps.pfnReleaseResources(st->m_pRenderData);
    st->SetRenderData(nullptr);
}

namespace {

int32_t ObjectCount(Kesh::GameObject* pObject, bool bTriangles)
{
    if (!pObject)
        return 0;
    // An existing render object gives the count; without one the object's state data is asked. No
    // object, no data or no installed function all count as 0, so 0 doesn't prove that a mesh is
    // empty.
    if (auto* r = static_cast<RenderObj*>(pObject->m_pRenderObject.load(std::memory_order_acquire)))
        return bTriangles ? r->GetNumTriangles() : r->GetNumVertices();
    Kesh::Entity::StateRenderData* p = FindStateRenderData(pObject->m_pEntity, pObject->m_nState);
    int32_t nTris = 0, nVerts = 0;
    if (!p || !s_StateOps.pfnGetCounts || !s_StateOps.pfnGetCounts(p, nTris, nVerts))
        return 0;
    return bTriangles ? nTris : nVerts;
}

} // namespace

int32_t GetObjectTriangleCount(Kesh::GameObject* pObject)
{
    return ObjectCount(pObject, true);
}

int32_t GetObjectVertexCount(Kesh::GameObject* pObject)
{
    return ObjectCount(pObject, false);
}

void Engine::QueueEntityReload(const char* szName)
{
    if (!szName)
        return;
    std::lock_guard<std::mutex> lock(m_ReloadLock);
    // A name already waiting isn't added twice, so repeated requests for one entity cost one
    // reload. Search and insertion share the lock, or two threads could both miss the name and add
    // it.
    for (const std::string& s : m_aStrings)
        if (s == szName)
            return;
    m_aStrings.emplace_back(szName);
}

// ---- asset reloads ----------------------------------------------------------------------------

void QueueAssetReload(const std::vector<std::string>& aFolders, bool bSystemAssets)
{
    // The task holds one list: a second request while it runs would be dropped.
    if (!IsBulkMeshLoadDone())
        WaitForBulkMeshLoad();
    QueueBulkMeshLoad(aFolders, bSystemAssets);
}

bool IsAssetReloadIdle()
{
    return IsBulkMeshLoadDone();
}

namespace {

// Lets the add-on code use the renderer through Kesh's interface, with materials passed as plain
// void pointers. A pointer given back here must be a Material, as the casts check nothing.
class AddonRenderer final : public Kesh::IAddonRenderer
{
public:
    void* ReadMaterialFile(const char* szPath, const char* szTextureFolder) override
    {
        return ReadMaterialFromFile(szPath, szTextureFolder);
    }
    void FreeMaterial(void* pMaterial) override { FreeMaterialRecord(static_cast<Material*>(pMaterial)); }
    void AddFallbackTextureFolder(const char* szFolder) override
    {
        if (g_pTextureManager && szFolder)
            g_pTextureManager->LoadFallbackTextures(szFolder);
    }
    void AddMaterial(const char* szName, void* pMaterial) override
    {
        // Ownership passes to this call in both branches, so the caller must not free the material
        // afterwards.
        auto* p = static_cast<Material*>(pMaterial);
        // Without a material manager nobody would own the record.
        if (g_pEngine && g_pEngine->m_pMaterials && szName)
            g_pEngine->SetMaterial(szName, p);
        else
            FreeMaterialRecord(p);
    }
    void ReleaseStateRenderData(Kesh::Entity* pEntity) override
    {
        if (!pEntity)
            return;
        // Render objects point into the data: the build in flight ends and they go first (each
        // is made again on first use).
        if (g_pEngine)
            g_pEngine->FlushPending(false);
        // The qualifier is needed: inside the class the plain name finds this member, which would
        // call itself without end.
        Vell::ReleaseStateRenderData(pEntity);
    }
    void ReloadAssetFolders(const std::vector<std::string>& aFolders) override
    {
        // An empty list is ignored, which also spares the wait for a running load that
        // QueueAssetReload may do.
        if (!aFolders.empty())
            QueueAssetReload(aFolders, false);
    }
    // Main thread: the polls complete the reads (their uploads happen here).
    bool IsAssetReloadDone() override
    {
        // Texture reads are polled once the mesh load is done, because the second half isn't
        // evaluated before that. Callers have to keep asking, since the polling is what moves the
        // reads forward.
        return IsAssetReloadIdle() && (!g_pTextureManager || g_pTextureManager->PollAllReads());
    }
};

// A static object without data of its own, so the pointer handed to Kesh stays valid while add-ons
// use it.
AddonRenderer s_AddonRenderer;

} // namespace

void InstallAddonRenderer(bool bInstall)
{
    Kesh::SetAddonRenderer(bInstall ? &s_AddonRenderer : nullptr);
}

// ---- unit log ---------------------------------------------------------------------------------

void ForgetLoggedUnit(RenderObj* pRenderObj)
{
    if (!pRenderObj)
        return;
    // The log is kept per game object, so a render object no longer attached to one has nothing to
    // release.
    if (Kesh::GameObject* pObject = pRenderObj->m_pObject.load(std::memory_order_acquire))
        ReleaseUnitLog(pObject);
}

} // namespace Vell
