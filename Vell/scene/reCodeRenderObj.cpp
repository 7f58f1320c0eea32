/*
 * Turns the custom-data words of game objects into spheres, circles, axes, meshes, labels and
 * progress bars. CreateCodeRenderObj picks the class and fills it once; afterwards Update reads
 * the words again when their change bits are set. Submit enters an object in the list of the build
 * parity, and RenderCodeRenderables draws the list of the render parity, depth-tested objects in
 * one pass and the others in another. A list has to be emptied with ResetCodeRenderables before it
 * is filled again, and its submits have to be finished before it is drawn.
 */
#include "Vell/scene/reCodeRenderObj.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/debug/reDebugDraw.h"
#include "Vell/debug/reDebugShapes.h"
#include "Vell/debug/reGr.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reCodeRenderBillboard.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// Raw pointers, not owned. nCount can run past nMaxCodeRenderables, because Submit counts the
// objects it has no room for; readers have to clamp it.
struct CodeRenderableList
{
    CodeRenderObj* apObjects[nMaxCodeRenderables] = {};
    std::atomic<int32_t> nCount{0};
};
// One list per parity, so that one can be filled while the other is drawn.
CodeRenderableList s_aLists[2];

// The change bits of the custom-data words (bit 1 + word).
constexpr uint32_t uWordChangeBits = 0x1FFEu;

// Reads a word as signed, which lets offsets and coordinates be negative: 0xFFFFFFFF becomes -1.
int32_t Word(const Kesh::CustomData& d, int32_t i) { return int32_t(d.m_Words[i]); }

} // namespace

CodeRenderObj::CodeRenderObj(Kesh::GameObject* pObject) : RenderObj(pObject)
{
    // Sets bit 2 and clears bits 0, 1 and 3; all higher bits keep what RenderObj gave them.
    m_uRenderFlags = (m_uRenderFlags | 0x4u) & ~0xBu;
}

bool CodeRenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load();
    Kesh::CustomData* d = o ? o->GetCustomData() : nullptr;
    if (!d)
        return false;
    // Bit 0 of uUpdateFlags forces a read even when no word is marked as changed; creation relies
    // on this.
    if ((uUpdateFlags & 1) || (d->m_uFlags & uWordChangeBits))
    {
        ApplyCustomData(*d, nTime);
        // The halves of stored texts stay marked: they tell a text pair from plain numbers.
        d->m_uFlags &= ~uWordChangeBits;
    }
    // Runs last, so the base class already finds the new radius and centre.
    return RenderObj::Update(nTime, uUpdateFlags);
}

void CodeRenderObj::Submit(RenderQueue& queue, StagingOps&, uint32_t, float)
{
    // Other scenes have queues of their own; taking only the main scene's queue keeps an object
    // from being listed once per scene.
    const TSceneDescr* pMain = GetEngineState() ? GetEngineState()->m_pMainScene : nullptr;
    if (!pMain || pMain->m_pQueue != &queue)
        return;
    CodeRenderableList& list = s_aLists[g_nBuildParity.load() & 1];
    // The atomic add gives each caller its own slot, so several threads may submit at once. The
    // count rises before the pointer is stored, hence a list can't be read while submits are still
    // running.
    const int32_t n = list.nCount.fetch_add(1, std::memory_order_relaxed);
    if (n < nMaxCodeRenderables)
        list.apObjects[n] = this;
}

bool CodeRenderObj::GetLocalBoundingSphere(float* pSphere)
{
    pSphere[0] = m_aLocalCentre[0];
    pSphere[1] = m_aLocalCentre[1];
    pSphere[2] = m_aLocalCentre[2];
    pSphere[3] = m_fLocalRadius;
    return true;
}

// ---- sphere and circle ------------------------------------------------------------------------

void SphereCR::ApplyCustomData(Kesh::CustomData& d, int32_t)
{
    m_uColor = d.m_Words[0];
    // Lengths come in hundredths: a word of 250 gives a radius of 2.5.
    m_fRadius = float(Word(d, 1)) * 0.01f;
    m_fLocalRadius = m_fRadius;
    m_nDepth = d.m_Words[2] != 0 ? 1 : 0;
}

void SphereCR::Draw(const Matrix4x4&, int32_t, int32_t)
{
    if (!m_pObject.load())
        return;
    GrSetDepthTest(m_nDepth > 0);
    DbgDrawSphere(m_aSphere, m_fRadius, m_uColor, 0);
}

void CircleCR::Draw(const Matrix4x4&, int32_t, int32_t)
{
    if (m_pObject.load())
        DbgDrawCircle(m_aSphere, m_fRadius, m_uColor);
}

// ---- orientation ------------------------------------------------------------------------------

void OrientationCR::ApplyCustomData(Kesh::CustomData& d, int32_t)
{
    m_fLength = float(Word(d, 0)) * 0.01f;
    m_fLocalRadius = m_fLength;
    m_nDepth = d.m_Words[1] != 0 ? 1 : 0;
}

void OrientationCR::Draw(const Matrix4x4&, int32_t, int32_t)
{
    if (!m_pObject.load())
        return;
    Matrix4x4 m;
    m_aTransforms[g_nRenderParity.load() & 1].GetMatrix(&m, false);
    DelayedRenderer::Instance().AddAxes(m, m_fLength, m_nDepth > 0);
}

// ---- mesh -------------------------------------------------------------------------------------

void MeshCR::ApplyCustomData(Kesh::CustomData& d, int32_t)
{
    // The arrays are texts the scripts stored in the words; any other pair of words reads nothing,
    // and a text reads only as far as it goes.
    const char* pPoints = nullptr;
    size_t nPointBytes = 0;
    const bool bPoints = Kesh::GetCustomDataText(d, 0, 10, pPoints, nPointBytes);
    int64_t nGiven = 0;
    if (bPoints && nPointBytes >= 4)
    {
        int32_t nCount = 0;
        std::memcpy(&nCount, pPoints, 4);
        // The text holds a count, then 12 bytes per point. The count is limited to what the bytes
        // can hold: 40 bytes give (40 - 4) / 12 = 3 points even if the count says 10, and a
        // negative count gives none.
        nGiven = std::clamp<int64_t>(nCount, 0, int64_t((nPointBytes - 4) / 12));
    }
    // While the primitive is -1 no points have been taken yet, and only then is the capacity read.
    // Later changes of word 5 have no effect, and longer point texts are cut to the first
    // capacity.
    if (m_nPrimitive == -1)
    {
        m_nCapacity = std::max(0, Word(d, 5));
        // Never more room than the points given.
        const size_t nReserve = size_t(std::min<int64_t>(m_nCapacity, nGiven));
        m_aPoints.reserve(nReserve);
        m_auColors.reserve(nReserve);
    }
    // Without a point text the previous points, colours and settings stay as they were.
    if (!bPoints)
        return;
    const int64_t n = std::min<int64_t>(nGiven, m_nCapacity);
    m_aPoints.clear();
    float aMin[3] = {0, 0, 0}, aMax[3] = {0, 0, 0};
    for (int64_t i = 0; i < n; ++i)
    {
        int32_t a[3];
        // Copied byte by byte because text data has no guaranteed alignment for int32_t.
        std::memcpy(a, pPoints + 4 + i * 12, 12);
        const Vec3 p{float(a[0]) * 0.01f, float(a[1]) * 0.01f, float(a[2]) * 0.01f};
        const float f[3] = {p.x, p.y, p.z};
        for (int32_t k = 0; k < 3; ++k)
        {
            // The first point seeds both bounds; otherwise the initial zeros would pull the origin
            // into the box.
            aMin[k] = i == 0 ? f[k] : std::min(aMin[k], f[k]);
            aMax[k] = i == 0 ? f[k] : std::max(aMax[k], f[k]);
        }
        m_aPoints.push_back(p);
    }
    const char* pColors = nullptr;
    size_t nColorBytes = 0;
    int64_t nColors = 0;
    // The 8-byte minimum also guards the unsigned subtraction below, which would wrap for shorter
    // texts. Each colour takes 8 bytes, of which the first 4 are used: 24 bytes hold (24 - 8) / 8
    // = 2 colours.
    if (Kesh::GetCustomDataText(d, 1, 11, pColors, nColorBytes) && nColorBytes >= 8)
    {
        int32_t nCount = 0;
        std::memcpy(&nCount, pColors, 4);
        nColors = std::clamp<int64_t>(nCount, 0, int64_t((nColorBytes - 8) / 8));
    }
    m_auColors.clear();
    // Pushes exactly one colour per point, because Draw indexes both arrays with the same i.
    // Points beyond the given colours take the first colour, and with no colours at all everything
    // is opaque grey.
    for (int64_t i = 0; i < n; ++i)
    {
        uint32_t c = 0xFF808080u;
        if (nColors > 0)
            std::memcpy(&c, pColors + 8 + (i < nColors ? i : 0) * 8, 4);
        m_auColors.push_back(c);
    }
    m_nDepth = d.m_Words[2] != 0 ? 1 : 0;
    m_bLocal = d.m_Words[3] != 0;
    m_nPrimitive = Word(d, 4);
    m_aLocalCentre[0] = (aMax[0] - aMin[0]) / 2;
    m_aLocalCentre[1] = (aMax[1] - aMin[1]) / 2;
    m_aLocalCentre[2] = 0;
    float fMax2 = 0;
    for (const Vec3& p : m_aPoints)
    {
        const float dx = p.x - m_aLocalCentre[0], dy = p.y - m_aLocalCentre[1];
        // Compares squared distances and takes a single root at the end. The centre's z is 0, so
        // p.z goes in unchanged.
        fMax2 = std::max(fMax2, dx * dx + dy * dy + p.z * p.z);
    }
    m_fLocalRadius = std::sqrt(fMax2);
}

void MeshCR::Draw(const Matrix4x4&, int32_t, int32_t)
{
    Matrix4x4 m;
    m_aTransforms[g_nRenderParity.load() & 1].GetMatrix(&m, false);
    GrReset();
    // The primitive is a raw script word, so it is range-checked before it reaches GrBegin. The
    // check also stops a mesh that never received points, whose primitive is still -1.
    if (!m_pObject.load() || m_nPrimitive < primTriangleList || m_nPrimitive > primPointList)
        return;
    GrSetAlphaBlend(true);
    GrSetDepthTest(m_nDepth > 0);
    GrBegin(m_nPrimitive, grColor, 0);
    for (size_t i = 0; i < m_aPoints.size(); ++i)
    {
        GrColor(m_auColors[i]);
        Vec3 p = m_aPoints[i];
        // Local points follow the object's transform; the others are used as given. The stored
        // points stay untransformed, so each draw starts from the same values.
        if (m_bLocal)
            Vec3TransformCoord(&p, m_aPoints[i], m);
        GrVertex(p.x, p.y, p.z);
    }
    GrEnd();
}

// ---- screen-facing quads ---------------------------------------------------------------------

namespace {

IShaderCache* s_pBillboardCache = nullptr;
ShaderEffect* s_pBillboard = nullptr;

} // namespace

ShaderEffect* BillboardEffect()
{
    // The engine state's cache comes first, the device's is the fallback.
    IShaderCache* c = GetEngineState() && GetEngineState()->m_pShaderCache ? GetEngineState()->m_pShaderCache
                      : g_pRenderDevice                     ? g_pRenderDevice->GetShaderCache()
                                                            : nullptr;
    if (!c)
        return nullptr;
    // Tools and tests swap caches: the effect belongs to the one it came from.
    if (c != s_pBillboardCache)
    {
        // The lookup runs once per cache, and a null result is remembered as well until the cache
        // changes.
        s_pBillboardCache = c;
        s_pBillboard = c->GetEffectByName(StrID("Billboard.fx"));
    }
    ShaderEffect* e = s_pBillboard;
    if (!e)
        return nullptr;
    // Created on the first call only; later calls find the data already attached to the effect.
    if (!e->GetShaderData())
        e->SetShaderData(new CRShaderData);
    e->EnsureLoaded();
    return e->m_pProgram ? e : nullptr;
}

void DrawBillboardQuad(ShaderEffect& e, const float aPosition[4], uint32_t uColor, float fAlpha, int32_t hImage,
                       bool bDepth, const BillboardRect& r)
{
    RenderDevice* d = g_pRenderDevice;
    auto* pData = static_cast<CRShaderData*>(e.GetShaderData());
    if (!d || !pData || !e.m_pProgram)
        return;
    ShaderProgram* p = e.m_pProgram;
    // Unpacks ARGB bytes into RGBA floats: 0x80FF0000 with fAlpha 0.5 gives red 1 and alpha 128 /
    // 255 * 0.5, about 0.25.
    const float aColor[4] = {float((uColor >> 16) & 0xFF) / 255.0f, float((uColor >> 8) & 0xFF) / 255.0f,
                             float(uColor & 0xFF) / 255.0f, float(uColor >> 24) * fAlpha / 255.0f};
    if (const uint32_t h = pData->m_aHandles[CRShaderData::image])
        p->SetTexture(h, hImage);
    if (const uint32_t h = pData->m_aHandles[CRShaderData::position])
        p->SetParameterRows(h, aPosition, 1);
    if (const uint32_t h = pData->m_aHandles[CRShaderData::color])
        p->SetParameterRows(h, aColor, 1);
    ShaderEffect::ApplyRenderState(&e);
    // Has to follow ApplyRenderState, so that the caller's depth choice has the last word over the
    // effect's state.
    d->SetDepthState(bDepth ? 1 : 0, -1, -1);
    GrBegin(primTriangleList, grTexCoords, grOwnEffect);
    // Each corner is x, y, u, v. The two triangles share the edge from top right to bottom left,
    // and v runs from 0 at the top to 1 at the bottom.
    const float aCorners[6][4] = {{r.fLeft, r.fTop, 0, 0},      {r.fLeft, r.fBottom, 0, 1},
                                  {r.fRight, r.fTop, r.fU, 0},  {r.fRight, r.fTop, r.fU, 0},
                                  {r.fLeft, r.fBottom, 0, 1},   {r.fRight, r.fBottom, r.fU, 1}};
    for (const float* c : aCorners)
    {
        GrUV(c[2], c[3]);
        GrVertex(c[0], c[1], 0);
    }
    GrEnd();
}

// ---- progress bar -----------------------------------------------------------------------------

void ProgressBarCR::ApplyCustomData(Kesh::CustomData& d, int32_t)
{
    Kesh::GameObject* o = m_pObject.load();
    // An object that is gone or no longer alive keeps the look it last had.
    if (!o || !o->IsAlive())
        return;
    const char* pText = nullptr;
    size_t n = 0;
    if (g_pTextureManager)
    {
        // The text is a pointer with a length, so it is copied into a string to get the terminator
        // RegisterTexture's C string needs. A missing text leaves the earlier texture in place.
        if (Kesh::GetCustomDataText(d, 0, 10, pText, n))
            m_nFillTexture = g_pTextureManager->RegisterTexture(std::string(pText, n).c_str(), 1);
        if (Kesh::GetCustomDataText(d, 1, 11, pText, n))
            m_nBackTexture = g_pTextureManager->RegisterTexture(std::string(pText, n).c_str(), 1);
    }
    m_nProgress = Word(d, 2);
    m_nWidth = Word(d, 3);
    m_nHeight = Word(d, 4);
    m_uFillColor = d.m_Words[5];
    m_uBackColor = d.m_Words[6];
    m_nOffsetX = Word(d, 7);
    m_nOffsetY = Word(d, 8);
    m_nDepth = d.m_Words[9] != 0 ? 1 : 0;
}

float ProgressBarCR::Fade(float fDistance2)
{
    const float r = float(Kesh::Vars::vell_CRProgressBarDistance.m_nValue) * 0.01f;
    const float r2 = r * r, R2 = r2 * 1.44f;
    if (fDistance2 > R2)
        return 0.0f;
    // Also keeps the division below from becoming 0 / 0.
    if (R2 <= r2)
        return 1.0f; // distance 0: only the bar's own spot
    return std::clamp((R2 - fDistance2) / (R2 - r2), 0.0f, 1.0f);
}

void ProgressBarCR::Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight)
{
    if (!m_pObject.load() || nWidth <= 0 || nHeight <= 0)
        return;
    const int32_t nParity = g_nRenderParity.load() & 1;
    const Vec3 p = m_aTransforms[nParity].m_vPos;
    Vec3 e{0, 0, 0};
    if (const TSceneDescr* s = GetEngineState() ? GetEngineState()->m_pMainScene : nullptr)
        e = Vec3{s->m_aCameraPos[nParity][0], s->m_aCameraPos[nParity][1], s->m_aCameraPos[nParity][2]};
    const float dx = p.x - e.x, dy = p.y - e.y, dz = p.z - e.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    // Handles are looked up at each draw from the registered textures; the bar appears only once
    // both are available.
    m_hBack = g_pTextureManager ? g_pTextureManager->GetTextureHandle(m_nBackTexture) : -1;
    m_hFill = g_pTextureManager ? g_pTextureManager->GetTextureHandle(m_nFillTexture) : -1;
    const float r = float(Kesh::Vars::vell_CRProgressBarDistance.m_nValue) * 0.01f;
    // Same outer limit as in Fade. Written as a negated <= so that a NaN distance is rejected too.
    if (m_hBack == -1 || m_hFill == -1 || !(d2 <= r * r * 1.44f))
        return;
    const float f = Fade(d2);
    ShaderEffect* pEffect = BillboardEffect();
    if (!pEffect)
        return;
    Vec3 q;
    Vec3TransformCoord(&q, p, mViewProjection);
    const float W = float(nWidth), H = float(nHeight);
    // Device units span 2 across the screen, so size / W is half the bar's extent: 192 on a 1920
    // wide target gives L = 0.1, an edge-to-edge 0.2, which is 192 pixels. Offsets are divided the
    // same way, so an offset of 2 moves the bar by one pixel.
    const float L = float(m_nWidth) / W, V = float(m_nHeight) / H, P = float(m_nOffsetX) / W, M = float(m_nOffsetY) / H;
    const float fProgress = float(m_nProgress) * 0.01f;
    // Shifts the back by one pixel right and down (2 / W and 2 / H). It is drawn first so that the
    // fill lies on top.
    const float aBack[4] = {q.x + 2.0f / W, q.y - 2.0f / H, q.z, 1.0f};
    DrawBillboardQuad(*pEffect, aBack, m_uBackColor, f, m_hBack, m_nDepth != 0, {P - L, P + L, M + V, M - V, 1.0f});
    const float aFill[4] = {q.x, q.y, q.z, 1.0f};
    // The right edge and the u coordinate shrink together, so the fill texture is cropped, not
    // squeezed: progress 25 covers the left quarter of the bar with the left quarter of the
    // texture.
    DrawBillboardQuad(*pEffect, aFill, m_uFillColor, f, m_hFill, m_nDepth != 0,
                      {P - L, P - L + 2.0f * L * fProgress, M + V, M - V, fProgress});
}

// ---- creation and the passes ------------------------------------------------------------------

RenderObj* CreateCodeRenderObj(Kesh::GameObject* pObject)
{
    Kesh::CLuaStaticClassManager* pClasses = Kesh::g_pStaticClassManager;
    if (!pObject || !pClasses)
        return nullptr;
    const StrID cls = pObject->GetClassName();
    static const char* const s_aKinds[] = {"Circle", "Sphere", "Text", "Mesh", "Orientation", "ProgressBar"};
    int32_t nKind = -1;
    // The first match wins, so the order of s_aKinds decides for a class that counts as more than
    // one kind. The indices must agree with the switch below.
    for (int32_t i = 0; i < 6 && nKind < 0; ++i)
        if (pClasses->IsKindOf(cls, StrID(s_aKinds[i])))
            nKind = i;
    CodeRenderObj* p = nullptr;
    switch (nKind)
    {
    case 0: p = new CircleCR(pObject); break;
    case 1: p = new SphereCR(pObject); break;
    case 2: p = new TextCR(pObject); break;
    case 3: p = new MeshCR(pObject); break;
    case 4: p = new OrientationCR(pObject); break;
    case 5: p = new ProgressBarCR(pObject); break;
    default: return nullptr;
    }
    // Flag 1 forces the first read of the words, so size and colours are set before the object is
    // handed out. It can't move into the base constructor, where the derived ApplyCustomData is
    // not yet reachable.
    p->Update(0, 1);
    return p;
}

void InstallCodeRenderables() { SetSpecialRenderObjFactory(sroCodeDrawn, &CreateCodeRenderObj); }

// Only the count is cleared; old pointers stay in the slots but lie beyond the count and aren't
// read.
void ResetCodeRenderables(int32_t nParity) { s_aLists[nParity & 1].nCount.store(0); }

// Counts submissions, including those that found no room, so it may exceed nMaxCodeRenderables.
int32_t GetCodeRenderableCount(int32_t nParity) { return s_aLists[nParity & 1].nCount.load(); }

// Each call draws only the objects whose depth setting matches bDepthPass, so a frame needs both
// calls to show everything. A negative hSceneDepth leaves the bound depth target in use.
void RenderCodeRenderables(bool bDepthPass, int32_t hSceneDepth)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    // Label textures come and go whether or not anything is drawn.
    ProcessTextTextures();
    if (Kesh::Vars::vell_RenderCodeRenderables.m_nValue == 0)
        return;
    const int32_t nParity = g_nRenderParity.load() & 1;
    const CodeRenderableList& list = s_aLists[nParity];
    const int32_t n = std::min(list.nCount.load(), nMaxCodeRenderables);
    if (n <= 0)
        return;
    int32_t w = 0, h = 0;
    d->GetRenderTargetSize(d->GetRenderTarget(0), w, h);
    // Remembered so that the same condition at the end can put the caller's depth target back.
    const int32_t hOldDepth = d->GetRenderTarget(-1);
    if (bDepthPass && hSceneDepth >= 0)
        d->SetRenderTarget(-1, hSceneDepth, -1, 0);
    Matrix4x4 mViewProjection;
    MatrixIdentity(&mViewProjection);
    // Without a current view the matrix stays identity, and positions are taken as already
    // projected.
    if (const TSceneDescr* v = GetEngineState() ? GetEngineState()->m_pCurrentView : nullptr)
        MatrixMultiply(&mViewProjection, v->m_aMatrices[nParity], v->m_aMatrices[2 + nParity]);
    GrReset();
    for (int32_t i = 0; i < n; ++i)
        if (CodeRenderObj* p = list.apObjects[i]; p && p->IsDepthTested() == bDepthPass)
            p->Draw(mViewProjection, w, h);
    // Keeps the state left by the last object from reaching whatever is drawn through Gr next.
    GrReset();
    if (bDepthPass && hSceneDepth >= 0)
        d->SetRenderTarget(-1, hOldDepth, -1, 0);
}

} // namespace Vell
