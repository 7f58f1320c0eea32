/*
 * Gives objects near the cursor ray small ids, has the GPU copy the id under the cursor into a
 * readback texture, and turns it back into an object. In a frame the filter, ray and pixel are set
 * first, submission then calls AssignPickId, and StorePickCandidates closes the list and moves it
 * into a ring slot. RenderPreciseSelection fills that slot's texture, and ReadBackPreciseSelection
 * takes the oldest slot in use. The ring index depends on the taken latency, so while a latency
 * change is pending the copying and answering functions return nothing.
 */
#include "Vell/cameras/camPreciseSelection.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "Kesh/app/appEditor.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// One slot more than the largest latency, so that at latency 2 the slot being written and the one
// being read differ.
constexpr int32_t nRingSlots = nMaxPickLatency + 1;

struct RingSlot
{
    // 0 makes the slot inert: nothing is copied into it or read from it.
    int32_t nCount = 0;
    // Indexed by pick id, so entry 0 stays null.
    Kesh::GameObject* apList[nMaxPickCandidates + 1] = {};
    // Bit k: pick slot k's pixel was copied into the slot's readback texture this round.
    uint32_t uCopied = 0;
    // The cursor pixel of the frame's ray: the next build may aim anew while this one is drawn.
    float fPixelX = 0.0f, fPixelY = 0.0f;
};

// The same list feeds the class and GetNames, which keeps the names in the order of the indices
// into m_aHandles.
#define KESH_COPY_PICK_PARAMETERS(X) X(PickLocation) X(SrcTex)
KESH_SHADER_DATA_KIND(CopyShaderData, KESH_COPY_PICK_PARAMETERS)

const char* const* CopyShaderData::GetNames() const
{
    static const char* const s_aNames[] = {KESH_COPY_PICK_PARAMETERS(KESH_SD_NAME)};
    return s_aNames;
}

// Taken from the editor's gathered filter at frame start; read by submission and camera tasks.
std::atomic<bool> g_bEditorActive{false};

// Plain values, unlike the pixel below: the ray must not change while submission tasks run
// AssignPickId.
Vec3 g_RayOrigin = {0, 0, 0};
Vec3 g_RayDir = {0, 0, 1};
float g_fRayMaxDistance = 3.402823466e38f;
std::atomic<float> g_fPixelX{0.0f}, g_fPixelY{0.0f};

// Guards the list alone. The required collection is atomic, so with no filter set InCollection
// returns without locking.
std::mutex g_SubCollectionLock;
std::vector<int16_t> g_SubCollections;
std::atomic<int16_t> g_nRequiredCollection{0};

// Entry 0 stays null: id 0 is "no candidate".
std::atomic<Kesh::GameObject*> g_apCandidates[nMaxPickCandidates + 1];
// Counts claimed ids and can run past 31 in a crowded frame, so readers clamp it.
std::atomic<int32_t> g_nCandidates{0};

RingSlot g_Ring[nRingSlots];
// The latency the ring is laid out for. It differs from the setting until StorePickCandidates
// takes the change.
int32_t g_nTakenLatency = 1;
// Read by scripts on the game thread while the render thread writes them.
std::atomic<Kesh::GameObject*> g_apResults[2] = {nullptr, nullptr};
// The frame of the last store. The GPU functions take no frame number and find their ring slot
// through this.
uint32_t g_uStoredFrame = 0;

// The GPU side: the copy effect, one 2 x 1 readback texture per ring slot in use, and the 1 x 1
// target multisampled ids are copied through.
bool g_bGpu = false;
ShaderEffect* g_pCopyEffect = nullptr;
int32_t g_ahReadback[nRingSlots] = {-1, -1, -1};
int32_t g_hIntermediate = -1;
int32_t g_nIntermediateMode = 0;
// The main view's id target: colour target 1 of its translucent pass.
int32_t g_hSelectionTarget = -1;

bool IsOn() { return Kesh::Vars::vell_EnablePreciseSelection.m_nValue != 0; }
// A latency change waits for the next store step; until then nothing answers.
bool ResetPending() { return GetPickLatency() != g_nTakenLatency; }

// Required collection 0 accepts everything. With a filter on, an object in collection 0 is
// refused, and others pass when they are in the required collection or one of its subs.
bool InCollection(const Kesh::GameObject* p)
{
    const int16_t nRequired = g_nRequiredCollection.load(std::memory_order_relaxed);
    if (nRequired == 0)
        return true;
    const int16_t c = p->m_nCollection;
    if (c == 0)
        return false;
    if (c == nRequired)
        return true;
    std::lock_guard<std::mutex> lock(g_SubCollectionLock);
    return std::find(g_SubCollections.begin(), g_SubCollections.end(), c) != g_SubCollections.end();
}

// The handle becomes -1 even when there is no device left to destroy it on.
void DestroyHandle(int32_t& h)
{
    if (g_pRenderDevice)
        DestroyDeviceResource(h);
    h = -1;
}

// Readback textures for ring slots 0 to the taken latency, none above it.
void SyncReadbackTextures()
{
    RenderDevice* d = g_pRenderDevice;
    if (!g_bGpu || !d)
        return;
    for (int32_t i = 0; i < nRingSlots; ++i)
        if (i <= g_nTakenLatency && g_ahReadback[i] < 0)
            g_ahReadback[i] = d->CreateTexture2D(2, 1, 1, 1, 3, tfStaging, "precise_selection_readback");
        else if (i > g_nTakenLatency)
            DestroyHandle(g_ahReadback[i]);
}

// With latency 2, frame 7 uses slot 7 % 3 = 1. With latency 0 it is slot 0 every time.
uint32_t RingIndex(uint32_t uFrameCounter)
{
    return uFrameCounter % uint32_t(g_nTakenLatency + 1);
}

} // namespace

bool IsPickEditorActive() { return g_bEditorActive.load(std::memory_order_relaxed); }

void SetCursorPickRay(const Vec3& origin, const Vec3& direction, float fMaxDistance)
{
    if (direction.x == 0 && direction.y == 0 && direction.z == 0)
        return;
    g_RayOrigin = origin;
    g_RayDir = direction;
    g_fRayMaxDistance = fMaxDistance;
}

void SetCursorPickPixel(float nx, float ny)
{
    g_fPixelX.store(nx, std::memory_order_relaxed);
    g_fPixelY.store(ny, std::memory_order_relaxed);
}

void PrepareCursorPickFilter()
{
    Kesh::EditorPickFilter f;
    Kesh::GetEditorPickFilter(f);
    g_bEditorActive.store(f.bActive, std::memory_order_relaxed);
    // The collection counts only while the editor is active and group selection is not disabled.
    const bool bFilter = f.bActive && Kesh::Vars::vell_DisableGroupSelection.m_nValue == 0;
    std::lock_guard<std::mutex> lock(g_SubCollectionLock);
    // Emptied even when no filter applies, so subs of an earlier frame do not linger.
    g_SubCollections.clear();
    const int16_t nRequired = bFilter ? f.nCollection : int16_t(0);
    g_nRequiredCollection.store(nRequired, std::memory_order_relaxed);
    if (nRequired != 0)
        g_SubCollections = std::move(f.subs);
}

// Tests the sphere against the ray, then the collection, then looks the object up among this
// frame's candidates before claiming a new id. The collection test may lock, so it comes after the
// sphere test has dropped what is far from the ray.
int32_t AssignPickId(Kesh::GameObject* pObject, const Tamb::SphereF& sphere)
{
    if (!pObject)
        return 0;
    const bool bEditor = g_bEditorActive.load(std::memory_order_relaxed);
    // Outside the editor the object itself must be selectable; the flag is read before an attached
    // part gives way to its parent.
    if (!bEditor && !(pObject->m_uEnumFlags & Kesh::efSelectable))
        return 0;
    const Vec3 d = {sphere.center.x - g_RayOrigin.x, sphere.center.y - g_RayOrigin.y,
                    sphere.center.z - g_RayOrigin.z};
    // Distance along the ray to the point nearest the sphere's centre, which takes a ray direction
    // of unit length. Ray from 0 along z, centre (3, 0, 10), radius 4: t = 10, e = (3, 0, 0), and
    // 9 <= 16 passes.
    const float t = std::min(Vec3Dot(d, g_RayDir), g_fRayMaxDistance);
    // A centre behind the origin still passes when the sphere reaches the origin. Written as a
    // negated test so that NaN is refused too.
    if (!(t >= -sphere.radius))
        return 0;
    const Vec3 e = {d.x - g_RayDir.x * t, d.y - g_RayDir.y * t, d.z - g_RayDir.z * t};
    if (!(Vec3Dot(e, e) <= sphere.radius * sphere.radius))
        return 0;
    if (!InCollection(pObject))
        return 0;
    // An attached part that is no root answers as its parent, one step up. The collection test
    // above has used the part's own collection.
    if ((pObject->m_uClassFlags & Kesh::cfComponentAttach) && !(pObject->m_uEnumFlags & Kesh::efRoot))
        if (Kesh::GameObject* pParent = pObject->GetParent())
            pObject = pParent;

    // Parts of one parent share its id here, which saves ids. Two tasks that miss each other may
    // claim two ids for one object; both then lead to the same pointer.
    const int32_t nKnown = std::min(g_nCandidates.load(std::memory_order_acquire), nMaxPickCandidates);
    for (int32_t i = 1; i <= nKnown; ++i)
        if (g_apCandidates[i].load(std::memory_order_acquire) == pObject)
            return i;
    // One atomic step takes the slot: testing the count first would let concurrent tasks past 31.
    const int32_t nId = g_nCandidates.fetch_add(1, std::memory_order_acq_rel) + 1;
    // With the ids used up the object gets 0, like a non-candidate.
    if (nId > nMaxPickCandidates)
        return 0;
    g_apCandidates[nId].store(pObject, std::memory_order_release);
    return nId;
}

int32_t GetPickLatency()
{
    return std::clamp<int32_t>(Kesh::Vars::vell_PreciseSelectionReadbackLatency.m_nValue, 0, nMaxPickLatency);
}

// Must run after the frame's last AssignPickId, because it restarts the ids at 1, and before the
// frame's copies, because they use the slot it fills.
void StorePickCandidates(uint32_t uFrameCounter)
{
    if (ResetPending()) {
        // Taken before RingIndex is used. Slots filled under the old latency no longer match the
        // new modulo, so their counts are dropped.
        g_nTakenLatency = GetPickLatency();
        for (RingSlot& s : g_Ring)
            s.nCount = 0;
        SyncReadbackTextures();
    }
    g_uStoredFrame = uFrameCounter;
    RingSlot& slot = g_Ring[RingIndex(uFrameCounter)];
    // The slot is being reused: until a copy succeeds this round, its texture still holds ids of
    // an older frame.
    slot.uCopied = 0;
    slot.fPixelX = g_fPixelX.load(std::memory_order_relaxed);
    slot.fPixelY = g_fPixelY.load(std::memory_order_relaxed);
    slot.nCount = std::min(g_nCandidates.load(std::memory_order_acquire), nMaxPickCandidates);
    // Covers the whole array, so no pointer of the slot's previous round stays above the count.
    for (int32_t i = 0; i <= nMaxPickCandidates; ++i)
        slot.apList[i] = i <= slot.nCount ? g_apCandidates[i].load(std::memory_order_relaxed) : nullptr;
    g_nCandidates.store(0, std::memory_order_release);
}

bool PickSlotHasCandidates(uint32_t uFrameCounter)
{
    if (!IsOn() || ResetPending())
        return false;
    return g_Ring[RingIndex(uFrameCounter)].nCount > 0;
}

// The slot after the current one is the oldest. With latency 2, frame 7 reads slot 8 % 3 = 2,
// which frame 5 wrote (5 % 3 = 2); with latency 0 it is the frame's own slot.
int32_t GetPickReadbackSlot(uint32_t uFrameCounter)
{
    return int32_t((uFrameCounter + 1) % uint32_t(g_nTakenLatency + 1));
}

void ResolvePickReadback(uint32_t uFrameCounter, const uint8_t auAlpha[2], uint32_t uCopied)
{
    // Cleared first, so that each early return and each uncopied pick slot answers null.
    g_apResults[0] = g_apResults[1] = nullptr;
    if (!IsOn() || ResetPending())
        return;
    const RingSlot& slot = g_Ring[GetPickReadbackSlot(uFrameCounter)];
    if (slot.nCount <= 0)
        return;
    // Masks off the upper three bits and limits the id to the slot's count: alpha 0x43 with 5
    // candidates gives entry 3, and alpha 0x40 gives entry 0, which is null.
    for (int32_t k = 0; k < 2; ++k)
        if (uCopied >> k & 1)
            g_apResults[k] = slot.apList[std::min<int32_t>(auAlpha[k] & 0x1F, slot.nCount)];
}

// The pointer was stored frames ago, so whether the object is alive is asked at each call.
Kesh::GameObject* GetPreciseSelectionObject(int32_t k)
{
    if (k < 0 || k > 1 || !IsOn() || ResetPending())
        return nullptr;
    Kesh::GameObject* p = g_apResults[k];
    return p && p->IsAlive() ? p : nullptr;
}

// Resets the CPU state and takes the current latency at once, so no reset is pending afterwards.
// Textures and targets are left to Init and Release.
void ResetPreciseSelection()
{
    for (auto& c : g_apCandidates)
        c.store(nullptr, std::memory_order_relaxed);
    g_nCandidates.store(0);
    for (RingSlot& s : g_Ring)
        s = RingSlot();
    g_apResults[0] = g_apResults[1] = nullptr;
    g_nTakenLatency = GetPickLatency();
    g_nRequiredCollection.store(0);
    g_bEditorActive.store(false);
    g_RayOrigin = {0, 0, 0};
    g_RayDir = {0, 0, 1};
    g_fRayMaxDistance = 3.402823466e38f;
    g_fPixelX.store(0.0f);
    g_fPixelY.store(0.0f);
    g_uStoredFrame = 0;
}

void InitPreciseSelection(IShaderCache* pCache)
{
    RenderDevice* d = g_pRenderDevice;
    if (!pCache && d)
        pCache = d->GetShaderCache();
    g_pCopyEffect = pCache ? pCache->GetEffectWithDefines(StrID("PreciseSelection.fx"), StrID("|COPY_PICK")) : nullptr;
    // Without a device the CPU side still works and the GPU functions return early.
    g_bGpu = d != nullptr;
    // Handles are overwritten, not destroyed, so ReleasePreciseSelection has to run before a
    // second Init.
    std::fill(std::begin(g_ahReadback), std::end(g_ahReadback), -1);
    g_hIntermediate = -1;
    g_nIntermediateMode = 0;
    g_hSelectionTarget = -1;
    ResetPreciseSelection();
    // After the reset, because the number of textures follows the latency it has just taken.
    SyncReadbackTextures();
}

void ReleasePreciseSelection()
{
    for (int32_t& h : g_ahReadback)
        DestroyHandle(h);
    DestroyHandle(g_hIntermediate);
    DestroyHandle(g_hSelectionTarget);
    g_nIntermediateMode = 0;
    g_pCopyEffect = nullptr;
    g_bGpu = false;
    g_apResults[0] = g_apResults[1] = nullptr;
}

namespace {

// Draws the id sample at (x, y) of the multisampled texture into the 1 x 1 target.
bool CopyThroughIntermediate(int32_t hIdTexture, int32_t x, int32_t y, int32_t nMsaaMode)
{
    RenderDevice* d = g_pRenderDevice;
    if (g_hIntermediate < 0 || g_nIntermediateMode != nMsaaMode)
    {
        DestroyHandle(g_hIntermediate);
        TRenderTargetDesc desc;
        desc.name = StrID("precise_selection_interm_rt");
        desc.width = 1;
        desc.height = 1;
        desc.format = 3;
        desc.mips = 1;
        g_hIntermediate = d->CreateRenderTarget(desc);
        g_nIntermediateMode = nMsaaMode;
    }
    ShaderEffect* e = g_pCopyEffect;
    // Tested before any binding changes, so a failure leaves the device state as it was.
    if (g_hIntermediate < 0 || !e || !e->EnsureLoaded() || !e->m_pProgram || g_aUnitMeshes[umQuad].nIndexCount == 0)
        return false;
    if (!e->GetShaderData())
        e->SetShaderData(new CopyShaderData);
    const auto* pData = static_cast<CopyShaderData*>(e->GetShaderData());
    // Index -1 is the depth target. All four bindings and the viewport are put back after the
    // draw, since this runs in the middle of the renderer's work.
    const int32_t hOld0 = d->GetRenderTarget(0), hOld1 = d->GetRenderTarget(1), hOld2 = d->GetRenderTarget(2),
                  hOldDepth = d->GetRenderTarget(-1);
    Tamb::Box oldViewport;
    d->GetViewport(oldViewport);
    d->SetRenderTarget(0, g_hIntermediate, -1, 0);
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);
    d->SetRenderTarget(-1, -1, -1, 0);
    d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(1, 1)));
    const int32_t aAt[4] = {x, y, 0, 0};
    if (const uint32_t h = pData->m_aHandles[CopyShaderData::PickLocation])
        e->m_pProgram->SetParameterData(h, aAt, 1);
    const uint32_t hSource = pData->m_aHandles[CopyShaderData::SrcTex];
    if (hSource)
        e->m_pProgram->SetTexture(hSource, hIdTexture);
    ShaderEffect::ApplyRenderState(e);
    DrawUnitMesh(umQuad, 1);
    // The id target goes back to being drawn into: it must leave the texture unit.
    if (hSource)
        e->m_pProgram->SetTexture(hSource, -1);
    d->SetRenderTarget(0, hOld0, -1, 0);
    d->SetRenderTarget(1, hOld1, -1, 0);
    d->SetRenderTarget(2, hOld2, -1, 0);
    d->SetRenderTarget(-1, hOldDepth, -1, 0);
    if (oldViewport.max.x > oldViewport.min.x && oldViewport.max.y > oldViewport.min.y)
        d->SetViewport(oldViewport);
    return true;
}

} // namespace

void RenderPreciseSelection(int32_t hIdTexture, int32_t nWidth, int32_t nHeight, int32_t nSlot, int32_t nMsaaMode)
{
    if (nSlot < 0 || nSlot > 1)
        return;
    RenderDevice* d = g_pRenderDevice;
    // Slot and texture use the same index, so the copied id is later looked up in the list it was
    // assigned from.
    RingSlot& slot = g_Ring[RingIndex(g_uStoredFrame)];
    const int32_t hReadback = g_ahReadback[RingIndex(g_uStoredFrame)];
    if (!IsOn() || ResetPending() || slot.nCount <= 0 || !g_bGpu || !d || hIdTexture < 0 || hReadback < 0)
    {
        g_apResults[nSlot] = nullptr;
        return;
    }
    // A cursor outside the client lands outside the texture: nothing under it.
    const float nx = slot.fPixelX, ny = slot.fPixelY;
    const bool bInside = nx >= -1.0f && nx <= 1.0f && ny >= -1.0f && ny <= 1.0f && nWidth > 0 && nHeight > 0;
    // Maps -1..1 onto the first to the last pixel: at width 1920, nx = 0 gives 959, nx = 1 gives
    // 1919. The -1 of an outside cursor is caught below.
    const int32_t px = bInside ? int32_t(float(nWidth - 1) * (nx + 1.0f) * 0.5f) : -1;
    const int32_t py = bInside ? int32_t(float(nHeight - 1) * (ny + 1.0f) * 0.5f) : -1;
    if (px < 0 || py < 0 || px >= nWidth || py >= nHeight)
    {
        g_apResults[nSlot] = nullptr;
        return;
    }
    int32_t hSource = hIdTexture, sx = px, sy = py;
    if (nMsaaMode != 0)
    {
        if (!CopyThroughIntermediate(hIdTexture, px, py, nMsaaMode))
        {
            g_apResults[nSlot] = nullptr;
            return;
        }
        hSource = g_hIntermediate, sx = 0, sy = 0;
    }
    d->Blit(hReadback, 0, 0, nSlot, 0, 1, 1, hSource, 0, 0, sx, sy, 1, 1, 0);
    // Set only after the copy; without this bit the readback ignores the column.
    slot.uCopied |= 1u << nSlot;
}

void ReadBackPreciseSelection()
{
    RenderDevice* d = g_pRenderDevice;
    const int32_t s = GetPickReadbackSlot(g_uStoredFrame);
    const RingSlot& slot = g_Ring[s];
    const int32_t h = g_ahReadback[s];
    if (!IsOn() || ResetPending() || !g_bGpu || !d || h < 0 || slot.nCount <= 0 || !slot.uCopied)
    {
        g_apResults[0] = g_apResults[1] = nullptr;
        return;
    }
    int32_t nPitch = 0;
    void* pData = nullptr;
    d->MapImage2D(h, 0, 0, 0, 0, 0, 0, mfRead, nPitch, pData);
    uint8_t auAlpha[2] = {0, 0};
    if (pData)
    {
        const auto* p = static_cast<const uint8_t*>(pData);
        // Four bytes a pixel with alpha last: column 0 has it at byte 3, column 1 at byte 7.
        auAlpha[0] = p[3];
        auAlpha[1] = p[7];
        d->UnmapImage2D(h, 0, 0);
    }
    // A failed map passes no copied bits, so both results become null.
    ResolvePickReadback(g_uStoredFrame, auAlpha, pData ? slot.uCopied : 0);
}

// Each path calls pfnDraw exactly once, so the scene's pass is drawn whether or not picking works.
void DrawWithSelectionTarget(const Tamb::Box& box, void (*pfnDraw)(void*), void* pContext)
{
    RenderDevice* d = g_pRenderDevice;
    const RingSlot& slot = g_Ring[RingIndex(g_uStoredFrame)];
    const int32_t hColor = d ? d->GetRenderTarget(0) : -1;
    int32_t w = 0, h = 0;
    if (hColor >= 0)
        d->GetRenderTargetSize(hColor, w, h);
    // Nothing near the cursor ray this frame: the pass draws alone and slot 1 answers null.
    if (!IsOn() || ResetPending() || slot.nCount <= 0 || !g_bGpu || w <= 0 || h <= 0)
    {
        pfnDraw(pContext);
        g_apResults[1] = nullptr;
        return;
    }
    // The id target is bound beside colour target 0 and is remade when that target's size changes.
    if (g_hSelectionTarget >= 0)
    {
        int32_t tw = 0, th = 0;
        d->GetRenderTargetSize(g_hSelectionTarget, tw, th);
        if (tw != w || th != h)
            DestroyHandle(g_hSelectionTarget);
    }
    if (g_hSelectionTarget < 0)
    {
        TRenderTargetDesc desc;
        desc.name = StrID("precise_selection_id_rt");
        desc.width = w;
        desc.height = h;
        desc.format = 3;
        g_hSelectionTarget = d->CreateRenderTarget(desc);
    }
    if (g_hSelectionTarget < 0)
    {
        pfnDraw(pContext);
        g_apResults[1] = nullptr;
        return;
    }
    // Read before the targets are switched and set again for pfnDraw, which so draws with the
    // caller's viewport.
    Tamb::Box viewport;
    d->GetViewport(viewport);
    const int32_t hOld1 = d->GetRenderTarget(1), hOld2 = d->GetRenderTarget(2);
    // A clear reaches every bound target: the id target is cleared on its own.
    d->SetRenderTarget(1, -1, -1, 0);
    d->SetRenderTarget(2, -1, -1, 0);
    d->SetRenderTarget(0, g_hSelectionTarget, -1, 0);
    d->ClearColor(0, 0);
    d->SetRenderTarget(0, hColor, -1, 0);
    d->SetRenderTarget(1, g_hSelectionTarget, -1, 0);
    d->SetViewport(viewport);
    pfnDraw(pContext);
    d->SetRenderTarget(1, hOld1, -1, 0);
    d->SetRenderTarget(2, hOld2, -1, 0);
    RenderPreciseSelection(g_hSelectionTarget, box.max.x - box.min.x, box.max.y - box.min.y, 1, 0);
}

} // namespace Vell
