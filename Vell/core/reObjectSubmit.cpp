// Object render submission: draw distance, frustum, render-object life and fade of every
// collected object, then the render object's own Submit into the view's queue.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathPoint.h"
#include "Vell/cameras/camPreciseSelection.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/scene/reFrustum.h"
#include "Vell/scene/reLightRenderObj.h"
#include "Vell/scene/reObjectReads.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderObjList.h"
#include "Vell/scene/reSceneCollector.h"
#include "Vell/shaders/reShaderCache.h"

namespace Vell {

// Counts SubmitObject calls, including those whose object is then culled.
std::atomic<int32_t> g_nObjectsVisited{0};

namespace {

// Game flags.
constexpr uint64_t uNoSphereTest = 0x80080;
constexpr uint64_t uAlwaysUpdate = 0x20000;
constexpr uint64_t uPassedToAttached = 0x8000040;
// Enum flags.
constexpr uint32_t uVisible = 0x1;
constexpr uint32_t uIgnoresDrawDistance = 0x1000000;
// Class flags.
constexpr uint32_t uHasAttachments = 0x1;
// Narrows the reuse test in UpdateRenderObject from the same block of 1024 stamps to exactly the
// same stamp.
constexpr uint32_t uUpdateOncePerStamp = 0x2000;
// Bits 13 to 16, so this mask also covers uUpdateOncePerStamp and uNeverFades.
constexpr uint32_t uSpecialKinds = 0x1E000;
constexpr uint32_t uNeverFades = 0x10000;
// Render flags without a size estimate.
constexpr uint32_t uNoSizeEstimate = 0x2000F;

// The upper 12 bits of the packed word; the low 4 hold the fade range that FadeFactor reads.
// 0x0325 gives a draw distance of 50 and a fade range of 5.
int32_t DrawDistance(const Kesh::GameObject* o)
{
    return std::atomic_ref<const uint16_t>(o->m_uFadeDistances).load(std::memory_order_relaxed) >> 4;
}

Kesh::AttachData* Attachments(Kesh::GameObject* o)
{
    return (o->m_uClassFlags & uHasAttachments) ? o->GetAttachData() : nullptr;
}

int32_t TruncatedDistance(const float* a, const float* b)
{
    const float d = std::sqrt(DistanceSquared(a, b));
    // The cap keeps the conversion to int32_t within range; a NaN fails the comparison too and
    // counts as infinitely far.
    return d < 2.0e9f ? int32_t(d) : INT32_MAX;
}

} // namespace

// Converts the object's centimetre position to metres. An object without a height of its own
// stands on the ground: the height is looked up once and cached, and looked up again only while
// the cache still holds nInvalidZ.
void GetVisualPosition(Kesh::GameObject* o, float* pOut)
{
    const int32_t x = std::atomic_ref<int32_t>(o->m_nPos[0]).load(std::memory_order_relaxed);
    const int32_t y = std::atomic_ref<int32_t>(o->m_nPos[1]).load(std::memory_order_relaxed);
    int32_t z = std::atomic_ref<int32_t>(o->m_nPos[2]).load(std::memory_order_relaxed);
    if (z == Tamb::nInvalidZ)
    {
        std::atomic_ref<int32_t> cached(o->m_nCachedGroundZ);
        z = cached.load(std::memory_order_relaxed);
        if (z == Tamb::nInvalidZ)
        {
            z = o->GetGroundZ(Tamb::Point(x, y, z));
            cached.store(z, std::memory_order_relaxed);
        }
    }
    pOut[0] = float(x) * 0.01f;
    pOut[1] = float(y) * 0.01f;
    pOut[2] = float(z) * 0.01f;
}

// The size b at distance a, scaled to the scene width: at width 1920, a size of 2 at distance 10
// with c = 1 gives 384. Distances below 1 count as 1, so a camera inside the object does not blow
// up the result.
float ProjectedSize(float a, float b, float c)
{
    const Engine* e = g_pEngine;
    const float fWidth = e ? e->m_fSceneWidth : 0.0f;
    return fWidth * b / (std::max(a, 1.0f) * c);
}

// Slots 0 and 1 hold game time and slots 2 and 3 real time, one per parity; the build's parity
// picks the slot that UpdateTime filled for this frame.
int32_t Engine::GetObjectTime(const Kesh::GameObject* o) const
{
    const int32_t b = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    return int32_t(m_aTimes[(GameFlagsOf(o) & Kesh::gofRealTimeAnim) ? 2 + b : b]);
}

// Submits an object if it passes the cheap tests, then recurses into its attachments. A negative
// nDistance means not yet measured; once measured, it is handed down so that the attachments share
// it.
void Engine::CollectObject(const ObjectSubmitContext& ctx, Kesh::GameObject* o, const Frustum* pFrustum,
                           uint32_t uPassFlags, uint32_t uRequired, const float* pCamera, int32_t nDistance)
{
    const uint32_t E = EnumFlagsOf(o);
    // Taken before the object's own update clears them.
    const uint64_t uPassed = GameFlagsOf(o) & uPassedToAttached;
    if ((E & uRequired) == uRequired)
    {
        bool bDraw = true;
        const int32_t D = DrawDistance(o);
        if (!(E & uIgnoresDrawDistance) && D != 0)
        {
            if (nDistance < 0)
            {
                float v[3];
                GetVisualPosition(o, v);
                nDistance = TruncatedDistance(v, pCamera);
            }
            // Without the distance modifier: the fade decides within twice D.
            bDraw = int64_t(D) * 2 >= nDistance;
        }
        // Only objects without a render object get this rough test, which spares creating one for
        // something out of view. Those that have one are tested in SubmitObject with their real
        // sphere.
        if (bDraw && !RenderObjOf(o) && !(o->m_uClassFlags & uSpecialKinds) && o->m_pEntity &&
            !(GameFlagsOf(o) & uNoSphereTest) && pFrustum)
        {
            float v[3];
            GetVisualPosition(o, v);
            // Scale is a percentage and the radius is in centimetres: scale 150 with radius 80
            // gives 1.2 metres.
            const float r = float(o->m_nScale) * float(o->m_pEntity->m_nRadius) / 100.0f * 0.01f;
            bDraw = pFrustum->TestSphere(Vec3{v[0], v[1], v[2]}, r) != frOutside;
        }
        if (bDraw)
            SubmitObject(ctx, o, pFrustum, uPassFlags);
    }
    // Reached even when the object itself was culled or lacks the required flags, so its
    // attachments are still judged on their own.
    Kesh::AttachData* a = Attachments(o);
    if (!a)
        return;
    for (Kesh::GameObject* c = a->m_pFirstChild; c;)
    {
        Kesh::AttachData* ca = c->GetAttachData();
        // Read before the recursion, so the walk does not depend on the child's link afterwards.
        Kesh::GameObject* pNext = ca ? ca->m_pNextSibling : nullptr;
        if ((EnumFlagsOf(c) & uRequired) == uRequired)
        {
            if (uPassed)
                std::atomic_ref<uint64_t>(c->m_uGameFlags).fetch_or(uPassed, std::memory_order_relaxed);
            int32_t nChildDistance = nDistance;
            if (nChildDistance < 0 && DrawDistance(c) != 0)
            {
                float v[3];
                // Measured from the parent's position, not the child's, so attachments drop out
                // together with what they are attached to.
                GetVisualPosition(o, v);
                nChildDistance = TruncatedDistance(v, pCamera);
            }
            CollectObject(ctx, c, pFrustum, uPassFlags, uRequired, pCamera, nChildDistance);
        }
        c = pNext;
    }
}

// Returns false only when the object has no render object; a culled or fully faded one still
// returns true. The update has to come first, because the culling, fade and size below read the
// sphere, transform and camera distance it refreshes.
bool Engine::SubmitObject(const ObjectSubmitContext& ctx, Kesh::GameObject* o, const Frustum* pFrustum,
                          uint32_t uPassFlags)
{
    g_nObjectsVisited.fetch_add(1, std::memory_order_relaxed);
    UpdateRenderObject(o);
    RenderObj* ro = RenderObjOf(o);
    if (!ro)
        return false;
    if ((uPassFlags & 6) && !(ro->m_uRenderFlags & 0x8000))
        return true;
    if (pFrustum)
    {
        const Vec3 c{ro->m_aSphere[0], ro->m_aSphere[1], ro->m_aSphere[2]};
        if (pFrustum->TestSphere(c, ro->m_aSphere[3]) == frOutside)
            return true;
        float box[6];
        // Transforming eight corners pays off only for objects that are large in view: with a
        // radius of 2 metres, the box is tested within 10 metres of the camera.
        if (ro->m_aSphere[3] * 5.0f > ro->m_fCameraDistance && ro->GetLocalBoundingBox(box))
        {
            const Transform& t = ro->m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1];
            // Starts inside out, so the first corner sets both ends.
            AABox w{Vec3{FLT_MAX, FLT_MAX, FLT_MAX}, Vec3{-FLT_MAX, -FLT_MAX, -FLT_MAX}};
            for (int i = 0; i < 8; ++i)
            {
                // Each bit of i picks the minimum or maximum on one axis: i = 5 takes maximum x,
                // minimum y and maximum z.
                const Vec3 p = t.TransformPoint(
                    Vec3{box[(i & 1) ? 3 : 0], box[(i & 2) ? 4 : 1], box[(i & 4) ? 5 : 2]});
                w.vMin = Vec3{std::min(w.vMin.x, p.x), std::min(w.vMin.y, p.y), std::min(w.vMin.z, p.z)};
                w.vMax = Vec3{std::max(w.vMax.x, p.x), std::max(w.vMax.y, p.y), std::max(w.vMax.z, p.z)};
            }
            if (pFrustum->TestBox(w) == frOutside)
                return true;
        }
    }
    const int32_t t = GetObjectTime(o);
    const float fFade = FadeFactor(o, ro, m_fDistanceModifier, t);
    if (fFade < 0.001f && !(o->m_uClassFlags & uNeverFades))
        return true;
    if ((uPassFlags & 0x80) && !(ro->m_uRenderFlags & uNoSizeEstimate))
        ro->m_afProjectedSize[g_nBuildParity.load(std::memory_order_relaxed) & 1] =
            ProjectedSize(ro->m_fCameraDistance, 2.0f * ro->m_aSphere[3], 1.0f);
    // Objects of the main view near the cursor ray become this frame's pick candidates.
    // The id goes with the draw into the G-buffer's normal target.
    if (!(uPassFlags & 6))
        ro->m_auPickId[g_nBuildParity.load(std::memory_order_relaxed) & 1] = uint8_t(AssignPickId(
            o, Tamb::SphereF{Vec3{ro->m_aSphere[0], ro->m_aSphere[1], ro->m_aSphere[2]}, ro->m_aSphere[3]}));
    // Without a queue or staging the object has still been updated and given its pick id; only the
    // draw is left out.
    if (ctx.pView && ctx.pView->m_pQueue && ctx.pStaging)
        ro->Submit(*ctx.pView->m_pQueue, *ctx.pStaging, ro->m_uRenderFlags, fFade);
    return true;
}

// Brings the render object up to date for this build, creating or replacing it where needed.
// Attached objects update their parent first, and the stamp lets siblings reuse that parent's
// update.
void Engine::UpdateRenderObject(Kesh::GameObject* o)
{
    const int32_t b = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    RenderObj* ro = RenderObjOf(o);
    if (ro)
    {
        const int32_t nStamp = std::atomic_ref<int32_t>(ro->m_nBuildStamp).load(std::memory_order_relaxed);
        const uint32_t uOtherPending = ro->m_uRenderFlags & (rfValid0 | rfValid1) & ~(rfValid0 << b);
        // Stamps are compared in blocks of 1024: 2050 and 3000 both give 2, while 3072 gives 3. A
        // valid bit left from the other parity forces a full update.
        if ((nStamp >> 10) == (m_nVisitStamp >> 10) && !uOtherPending &&
            (!(o->m_uClassFlags & uUpdateOncePerStamp) || nStamp == m_nVisitStamp) &&
            !(GameFlagsOf(o) & uAlwaysUpdate))
        {
            const float* pCamera = m_vCameraPos;
            if (!IsRenderThread() && m_pFrame && m_pFrame->m_pScene)
                pCamera = m_pFrame->m_pScene->m_aCameraPos[b];
            // The camera may have moved or be another one since the last update, and fade, box
            // test and projected size all depend on this distance.
            ro->m_fCameraDistance = std::sqrt(DistanceSquared(ro->m_aSphere, pCamera));
            return;
        }
    }
    if (!(EnumFlagsOf(o) & (uIgnoresDrawDistance | Kesh::efRoot)))
        if (Kesh::AttachData* a = o->GetAttachData(); a && a->m_pParent)
            UpdateRenderObject(a->m_pParent);
    if (ro)
    {
        // The game thread reads it as the object's frame mark.
        std::atomic_ref<int32_t>(ro->m_nBuildStamp).store(m_nVisitStamp, std::memory_order_relaxed);
        // False means the object is kept as it is; true goes on to CreateRenderObject, which may
        // replace it.
        if (!ro->Update(GetObjectTime(o), 0))
            return;
    }
    CreateRenderObject(o, ro);
}

namespace {
constexpr int64_t nRenderPoolReserve = 0x80000;
}

// Returns whatever render object the game object holds at the end, which may be the old one,
// another thread's or null. Nothing is created before the first frame has ended, without a camera
// or for an invisible object.
RenderObj* Engine::CreateRenderObject(Kesh::GameObject* o, RenderObj* pExisting)
{
    if (m_nFrameCount.load(std::memory_order_acquire) < 1 || !m_pCamera || !(EnumFlagsOf(o) & uVisible))
        return RenderObjOf(o);
    // The game's own objects share the pool: leave them room.
    if (Kesh::ObjectPool::Exists() && Kesh::ObjectPool::GetFreeBytes() < nRenderPoolReserve)
        return RenderObjOf(o);
    const uint32_t C = o->m_uClassFlags;
    RenderObj* pNew = nullptr;
    // The first kind flag decides: a particle class that also names a light is a particle system.
    const uint32_t aSpecial[sroKinds] = {Kesh::cfParticles, Kesh::cfTrail, Kesh::cfCodeRenderable};
    int32_t nSpecial = 0;
    while (nSpecial < sroKinds && !(C & aSpecial[nSpecial]))
        ++nSpecial;
    if (nSpecial < sroKinds)
    {
        if (SpecialRenderObjFactory pfn = GetSpecialRenderObjFactory(ESpecialRenderObj(nSpecial)))
            pNew = pfn(o);
    }
    else if (C & Kesh::cfLight)
        pNew = new LightRenderObj(o);
    else
    {
        // Meshes from the mesh factory once it is installed.
        if (MeshRenderObjFactory pfn = GetMeshRenderObjFactory())
        {
            const int32_t b = g_nBuildParity.load(std::memory_order_relaxed) & 1;
            const float* pCamera = m_pFrame && m_pFrame->m_pScene ? m_pFrame->m_pScene->m_aCameraPos[b] : m_vCameraPos;
            // The factory may hand back pExisting; the exchange below is then skipped and the
            // object only updated.
            pNew = pfn(o, pExisting, pCamera);
        }
    }
    if (!pNew)
        return RenderObjOf(o);
    std::atomic_ref<int32_t>(pNew->m_nBuildStamp).store(m_nVisitStamp, std::memory_order_relaxed);
    if (pNew != pExisting)
    {
        if (m_pObjectList)
            m_pObjectList->Add(pNew);
        void* pExpected = pExisting;
        // Succeeds only while the game object still holds pExisting. Of two threads creating at
        // once, one wins, and the loser's object is cut off from the game object.
        if (o->m_pRenderObject.compare_exchange_strong(pExpected, pNew, std::memory_order_acq_rel))
        {
            if (pExisting)
                pExisting->m_pObject.store(nullptr, std::memory_order_release);
        }
        else
            pNew->m_pObject.store(nullptr, std::memory_order_release);
        // With no list to hold it, an object that lost the exchange has to be released here.
        if (!m_pObjectList && !pNew->m_pObject.load())
            pNew->Release();
    }
    if (RenderObj* ro = RenderObjOf(o); ro == pNew)
        pNew->Update(GetObjectTime(o), 1);
    return RenderObjOf(o);
}

// Opacity times distance fade. With draw distance 50, fade range 5 and modifier 1, fading runs
// from 80 to 100, so at 90 the factor is half the opacity. A draw distance of 0 means no distance
// fade, and a fade range of 0 cuts off sharply at the far end.
float Engine::FadeFactor(Kesh::GameObject* o, const RenderObj* ro, float fModifier, int32_t t) const
{
    const float fOpacity = float(o->GetVisualOpacity(t)) * 0.01f;
    const uint16_t w = std::atomic_ref<const uint16_t>(o->m_uFadeDistances).load(std::memory_order_relaxed);
    const int32_t D = w >> 4, F = w & 0xF;
    if (D == 0)
        return fOpacity;
    const float fFar = float(D * 2) * fModifier;
    const float fNear = float(D * 2 - F * 4) * fModifier;
    const float d = ro->m_fCameraDistance;
    if (d >= fFar)
        return 0.0f;
    // The divisor is at least 1, so a very short fade span cannot divide by almost nothing.
    if (d > fNear)
        return fOpacity * std::max(0.0f, (fFar - d) / std::max(fFar - fNear, 1.0f));
    return fOpacity;
}

void Engine::DetachRenderObjects(uint32_t uClassMask)
{
    Kesh::CMap* pMap = m_pSceneCollector ? m_pSceneCollector->GetMap() : nullptr;
    if (!pMap)
        return;
    pMap->EnumAllFn(
        [uClassMask](Kesh::GameObject* o) {
            DetachRenderObject(o, uClassMask);
            return Kesh::esContinue;
        },
        0, 0xFFFFFFFF);
}

// Does nothing unless engine, shader cache, collector and map all exist. The reload is requested
// before the objects are detached, so those created afterwards come after the request.
void Engine::OnRenderDeferredChanged()
{
    Engine* e = g_pEngine;
    if (!e || !e->m_pShaderCache || !e->m_pSceneCollector || !e->m_pSceneCollector->GetMap())
        return;
    ShaderCache::RequestReloadAll(e->m_pShaderCache);
    e->DetachRenderObjects(0);
}

} // namespace Vell
