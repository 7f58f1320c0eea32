/*
 * Keeps a drawable in step with its game object: Update takes the object's dirty flags and
 * refreshes shader values, meshes, transform, bounding sphere, dissolve state and the state words
 * of the operations. Transforms exist twice, one per parity, and the build parity picks the slot
 * being written. An attached object composes its matrix from its parent's slot of the same parity,
 * so the parent has to be updated first. Object and drawable point at each other through atomics,
 * and the destructor and DetachRenderObject cut the link. The spot queries near the end reuse the
 * same transforms and bones.
 */
#include "Vell/scene/reRenderObj.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "Kesh/objects/objFlags.h"
#include "Tamb/base/crDebug.h"
#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/device/reEngineState.h"
#include "Vell/scene/reShadowBias.h"
#include "Vell/scene/reObjectReads.h"
#include "Vell/scene/reRenderQueue.h"

namespace Vell {

std::atomic<int32_t> RenderObj::s_nLive{0};

// The field is a void pointer, so what is stored there must be a RenderObj pointer, not one to a
// derived type whose address could differ. Null comes back for no object and for one without a
// drawable.
RenderObj* RenderObjOf(Kesh::GameObject* o)
{
    return o ? static_cast<RenderObj*>(o->m_pRenderObject.load(std::memory_order_acquire)) : nullptr;
}

namespace {

constexpr uint64_t uUpdateClearedFlags = 0xC000140;
constexpr uint64_t uTransformFlags = 0x260200C0;
constexpr uint32_t uNoColorization = 0x84102040;
// One minute of arc in radians; angles of game objects come in minutes, so 5400 is 90 degrees.
constexpr float fArcMinute = 0.0002908882086657216f;

// An atomic read-modify-write, because the game thread may change other bits of the word at the
// same moment and a plain store would undo that.
void ClearFlagBits(Kesh::GameObject* o, uint64_t f)
{
    std::atomic_ref<uint64_t>(o->m_uGameFlags).fetch_and(~f, std::memory_order_relaxed);
}

void OrFlagBits(Kesh::GameObject* o, uint64_t f)
{
    std::atomic_ref<uint64_t>(o->m_uGameFlags).fetch_or(f, std::memory_order_relaxed);
}

struct ChainData
{
    int32_t nHeightDiff, nSpans, nPiece;
};
bool ReadChain(Kesh::GameObject* o, ChainData& c);
Kesh::GameObject* AttachParentOf(Kesh::GameObject* o);

} // namespace

RenderObj::RenderObj(Kesh::GameObject* pObject) : m_pObject(pObject)
{
    for (uint32_t& u : m_auColorization)
        u = uNoColorization;
    for (Transform& t : m_aTransforms)
        t.Init();
    s_nLive.fetch_add(1, std::memory_order_relaxed);
    // The first Update rebuilds the parameters, selects the meshes and places the object.
    if (pObject)
        OrFlagBits(pObject, uUpdateClearedFlags);
}

RenderObj::~RenderObj()
{
    if (Kesh::GameObject* o = m_pObject.load())
    {
        void* pSelf = this;
        // Cleared if the object still points here; a drawable attached in the meantime stays
        // linked.
        o->m_pRenderObject.compare_exchange_strong(pSelf, nullptr);
    }
    m_pObject.store(nullptr);
    s_nLive.fetch_sub(1, std::memory_order_relaxed);
}

int32_t RenderObj::SetOps(IRenderOp* pOps, int64_t nCount, int64_t nStride)
{
    m_pOps = pOps;
    m_nOps = nCount;
    m_nOpStride = nStride;
    for (int64_t i = 0; i < nCount; ++i)
        GetOp(i)->m_pOwner = this;
    return int32_t(nCount);
}

void RenderObj::SetMaterialFlags(const IMaterial* pMaterial)
{
    if (!pMaterial)
        return;
    // Three bits start from zero and are then gathered from the material and its sub-materials, so
    // a mixed material can carry more than one.
    m_uRenderFlags &= ~(rfKind1Material | rfKind2Material | rfCatenary);
    auto mark = [this](const IMaterial* m) {
        if (!m)
            return;
        switch (m->GetKind())
        {
        case 1: m_uRenderFlags |= rfKind1Material; break;
        case 2: m_uRenderFlags |= rfKind2Material; break;
        case 3: m_uRenderFlags |= rfCatenary; break;
        default: break;
        }
    };
    mark(pMaterial);
    for (int32_t i = 0; i < pMaterial->GetSubMaterialCount(); ++i)
        mark(pMaterial->GetSubMaterial(i));
}

void RenderObj::GetWorldBoundingSphere(int32_t nParity)
{
    float s[4];
    if (!GetLocalBoundingSphere(s))
        return;
    const Transform& t = m_aTransforms[nParity & 1];
    const Vec3 c = t.TransformPoint(Vec3{s[0], s[1], s[2]});
    m_aSphere[0] = c.x;
    m_aSphere[1] = c.y;
    m_aSphere[2] = c.z;
    m_aSphere[3] = HasScaledRadius() ? s[3] * t.m_fScale : s[3];
}

// Both sizes are brought to the units of the band, and the object counts as outside when its whole
// extent lies beyond an edge. Radius 2 and distance 50 at 100 percent and modifier 100 give e =
// 200 / 100 = 2 and d = 500000 / 10000 = 50: a low edge of 60 switches (52 < 60), a low edge of 51
// does not.
bool RenderObj::IsOutsideLODBand(float fRadius, float fDistance, int32_t nScalePercent, int32_t nModifier,
                                 int16_t nLow, int16_t nHigh)
{
    const int64_t k = nScalePercent;
    const int64_t nDivisor = k * nModifier;
    // A modifier scripts set to 0 (or below) switches nothing; nor do sizes that are no numbers.
    if (k <= 0 || nDivisor <= 0 || !(std::fabs(fRadius) < 1.0e9f) || !(std::fabs(fDistance) < 1.0e9f))
        return false;
    const int64_t e = int64_t(fRadius * 100.0f) / k;
    const int64_t d = int64_t(double(fDistance) * 10000.0) / nDivisor;
    return e + d < nLow || nHigh < d - e;
}

// Fits a parabola A*x*x + B*x that starts at 0 and reaches the height difference H at the full
// length L, ten units per span. Results are A, then the slope and the height at the start of the
// piece. Four level spans with tension 100 give A about 0.0034 and B about -0.136, so piece 2 at x
// = 20 lies 1.36 lower with slope 0.
void RenderObj::ComputeCatenary(int32_t nSpans, int32_t nPiece, int32_t nHeightDiff, float T, float* pP1)
{
    pP1[0] = pP1[1] = pP1[2] = 0.0f;
    if (nSpans <= 0 || T == 0.0f)
        return;
    const double L = 10.0 * nSpans;
    const double H = nHeightDiff / 100.0;
    const double t = T;
    const double a0 = L / 2 - (L / std::sqrt(H * H + L * L)) * (t * H) * (1.4669231 / L);
    const double A = ((-1 / (2 * t)) * (0.681699 * a0 * a0) * (-L) + a0 * H) / (a0 * a0 * (-L) + L * L * a0);
    const double B = (H - L * L * A) / L;
    const double x = 10.0 * nPiece;
    if (!std::isfinite(A) || !std::isfinite(B))
        return;
    pP1[0] = float(A);
    pP1[1] = float(2 * A * x + B);
    pP1[2] = float((A * x + B) * x);
}

void RenderObj::UpdateOpStateWords(int32_t nShadowBiasIndex)
{
    const uint32_t F = m_uRenderFlags;
    const bool bMirrored = (F & rfMirrored) != 0;
    // -1: no entity, no bias class in the shadow word; the faces are those of class 0.
    const IShadowBias* pBias = GetShadowBiasObject();
    const int32_t nFaces =
        pBias ? pBias->GetClass(nShadowBiasIndex).faces : GetShadowBias(nShadowBiasIndex).nCullMode;
    for (int64_t i = m_nOps; i-- > 0;)
    {
        IRenderOp* op = GetOp(i);
        const IMaterial* m = op->m_pMaterial;
        uint32_t uMain = 0, uShadow = 0;
        // Selector 3 in both passes, whatever the mirroring; the check for a missing material
        // comes first because the blend mode is read through it.
        if (!m || (F & rfUnderConstruction) || m->GetBlendMode() == 5)
            uMain = uShadow = 3u << 5;
        else
        {
            // Mirroring reverses the winding of the triangles, so the selector of the culled side
            // swaps: 0x20 mirrored, 0x40 otherwise.
            uMain = (bMirrored ? 1u : 2u) << 5;
            // The shadow pass keeps the map's rows where the G-buffer pass turns them over: the
            // winding reads mirrored there, as for the terrain.
            uShadow = uint32_t(ShadowCullSelector(nFaces, !bMirrored)) << 5;
        }
        uMain |= 0x700000;
        uShadow |= 0x700000;
        if (F & rfNoDepthTest)
            uMain |= 0xC0000;
        if (m && (m->GetFlags() & 8))
        {
            uMain |= 0x1000;
            uShadow |= 0x1000;
        }
        if (m && m->GetBlendMode() != 0 && m->GetKind() != 1)
            uMain |= 0x4000;
        else
            uMain |= 0x800000;
        // The bias class is stored plus one, so 0 is free for none: -1 gives 0, class 4 gives 5.
        // Five bits leave room up to class 30.
        uShadow |= uint32_t(nShadowBiasIndex + 1) & 0x1F;
        if (m)
            uMain |= (uint32_t(m->GetKind()) & 0x1F) << 7;
        op->m_uShadowState = uShadow;
        op->m_uMainState = uMain;
    }
}

// Returns true when the mesh no longer fits the distance; the state words are then left alone, and
// the raised flag is there for the next Update. In uUpdateFlags, 2 skips the sphere and the
// distance, 4 asks for new state words; steps on the way add 4 when they change something those
// words depend on.
bool RenderObj::Update(int32_t nTime, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o)
        return false;
    // The snapshot has to be read before the bits are cleared: the rest of the function decides by
    // G, where they are still set.
    const uint64_t G = GameFlagsOf(o);
    ClearFlagBits(o, uUpdateClearedFlags);
    if (G & (Kesh::gofDirtyVisuals | Kesh::gofFrameAnimatedTexture | 0x10000000))
        UpdateShaderParams(o, nTime);
    if (G & Kesh::gofDirtyRenderObject)
    {
        SelectStateMeshes(o);
        uUpdateFlags |= 4;
    }
    // Has its place between UpdateShaderParams, which may write the same row, and
    // ComputeTransform, which adds the height in m_aParams[1][2].
    if ((G & Kesh::gofPartOfChain) && (G & Kesh::gofDirtyVisuals) && (m_uRenderFlags & rfCatenary))
    {
        ChainData c;
        if (ReadChain(o, c))
            ComputeCatenary(c.nSpans, c.nPiece, c.nHeightDiff, float(Kesh::Vars::vell_CatenaryHotizontalTension.m_nValue),
                            m_aParams[1]);
    }
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    if ((G & Kesh::gofDissolve) || (m_uRenderFlags & rfDissolving))
        uUpdateFlags = UpdateDissolveState(p, uUpdateFlags);
    // The valid bits mark which slot holds the newest transform. After a move at parity 0 rfValid0
    // is set; the next Update at parity 1 finds it, computes slot 1 too and, with no new move,
    // leaves both bits clear. From then on both slots agree and the work is skipped. rfValid1 has
    // to be the bit above rfValid0.
    const uint32_t uValid = rfValid0 << p;
    const uint32_t uOtherValid = rfValid0 << (p ^ 1);
    if ((m_uRenderFlags & uOtherValid) || (G & uTransformFlags))
    {
        m_uRenderFlags &= ~(rfValid0 | rfValid1);
        Kesh::GameObject* pParent = AttachParentOf(o);
        const RenderObj* pParentRender = RenderObjOf(pParent);
        if ((G & Kesh::gofBoneSpotAttach) && (G & 0x4000000))
        {
            const Kesh::AttachData* a = o->GetAttachData();
            m_nAttachBone = FindAttachBone(pParent, a ? a->m_nSpot : -1);
        }
        ComputeTransform(o, nTime);
        const uint32_t uOldMirror = m_uRenderFlags & rfMirrored;
        const bool bParentMirrored = pParentRender && (pParentRender->m_uRenderFlags & rfMirrored);
        // Two mirrorings cancel: a mirrored object on a mirrored parent is drawn unmirrored.
        m_uRenderFlags = (m_uRenderFlags & ~rfMirrored) |
                         (bParentMirrored != ((G & Kesh::gofMirrored) != 0) ? uint32_t(rfMirrored) : 0u);
        if (G & uTransformFlags)
            m_uRenderFlags |= uValid;
        if (!(uUpdateFlags & 2))
            GetWorldBoundingSphere(p);
        if ((m_uRenderFlags & rfMirrored) != uOldMirror)
            uUpdateFlags |= 4;
    }
    if (!(uUpdateFlags & 2))
    {
        float cam[3] = {};
        if (EngineState* e = GetEngineState())
            std::memcpy(cam, e->m_vCameraPos, sizeof cam);
        const float dx = m_aSphere[0] - cam[0], dy = m_aSphere[1] - cam[1], dz = m_aSphere[2] - cam[2];
        m_fCameraDistance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if ((m_uRenderFlags & rfSwitchesLOD) &&
            IsOutsideLODBand(m_aSphere[3], m_fCameraDistance, std::atomic_ref<uint16_t>(o->m_nScale).load(),
                             Kesh::Vars::vell_LODDistanceModifier.m_nValue, m_nLODLow, m_nLODHigh))
        {
            OrFlagBits(o, 0x4000000);
            return true;
        }
    }
    if (uUpdateFlags & 4)
    {
        const Kesh::Entity* e = o->m_pEntity;
        UpdateOpStateWords(e ? e->m_nShadowBias : -1);
    }
    // After the state words: it rewrites the first operation's main word.
    if (m_uRenderFlags & rfKind2Material)
        UpdateCameraInsideState();
    if (G & Kesh::gofFrameAnimatedTexture)
        AdvanceAnimatedTexture(o, nTime);
    return false;
}

bool GetRenderObjFrameSheet(Kesh::GameObject* pObject, float& fCycleMs, int32_t& nFrames, float& fFrameTime)
{
    const RenderObj* r = RenderObjOf(pObject);
    const EngineState* e = GetEngineState();
    const IRenderOp* op = r && r->m_nOps > 0 ? r->GetOp(0) : nullptr;
    const IMaterial* m = op ? op->m_pMaterial : nullptr;
    if (!m || !e)
        return false;
    fCycleMs = float(m->GetAnimTime());
    nFrames = m->GetAnimColumns() * m->GetAnimRows();
    const int32_t p = g_nRenderParity.load(std::memory_order_relaxed) & 1;
    const bool bReal = (GameFlagsOf(pObject) & Kesh::gofRealTimeAnim) != 0;
    // The array holds two clocks with one entry per parity: 0 and 1 for normal animation, 2 and 3
    // for real time. Real time at parity 1 reads entry 3.
    fFrameTime = float(e->m_aTimes[(bReal ? 2 : 0) + p]);
    return true;
}

void RenderObj::AdvanceAnimatedTexture(Kesh::GameObject* pObject, int32_t nTime)
{
    const IRenderOp* op = m_nOps > 0 ? GetOp(0) : nullptr;
    const IMaterial* m = op ? op->m_pMaterial : nullptr;
    if (!m)
        return;
    pObject->GetFrameAnimationCell(m->GetAnimColumns(), m->GetAnimRows(), float(m->GetAnimTime()), float(nTime),
                                   m_aAnimatedTexture);
}

namespace {

Matrix4x4 FromSpot(const Kesh::SpotMatrix& s)
{
    Matrix4x4 m;
    std::memcpy(m.m, s.m, sizeof m.m);
    return m;
}

// Vectors are rows, so a is applied first and b after it; translation sits in row 3.
Matrix4x4 Mul(const Matrix4x4& a, const Matrix4x4& b)
{
    Matrix4x4 r;
    MatrixMultiply(&r, a, b);
    return r;
}

// Zero (or a squared length up to the threshold) stays zero.
Vec3 Normalised(const Vec3& v, float fMinSq = 0.0f)
{
    const float q = v.x * v.x + v.y * v.y + v.z * v.z;
    if (!(q > fMinSq))
        return Vec3{0.0f, 0.0f, 0.0f};
    const float k = 1.0f / std::sqrt(q);
    return Vec3{v.x * k, v.y * k, v.z * k};
}

Vec3 Scaled(const Vec3& v, float k) { return Vec3{v.x * k, v.y * k, v.z * k}; }

void SetRows(Transform& t, const Vec3& r0, const Vec3& r1, const Vec3& r2)
{
    const Vec3* rows[3] = {&r0, &r1, &r2};
    for (int r = 0; r < 3; ++r)
    {
        t.m_aRot[r][0] = rows[r]->x;
        t.m_aRot[r][1] = rows[r]->y;
        t.m_aRot[r][2] = rows[r]->z;
    }
}

Vec3 Row(const Transform& t, int r) { return Vec3{t.m_aRot[r][0], t.m_aRot[r][1], t.m_aRot[r][2]}; }

// Metres to world units as the placement code rounds them.
int32_t ToUnits(float v)
{
    // The 0.1 makes up for values that fall just under a whole unit: 0.29f times 100 is 28.999999
    // and would truncate to 28, with the addition it gives 29.
    const double d = double(v) * 100.0 + 0.1;
    // Converting a double outside the int range is undefined, so it is capped first; a value that
    // is not a number ends as INT32_MIN.
    if (!(d > -2147483648.0 && d < 2147483647.0))
        return d > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(d);
}

int32_t TruncUnits(float v)
{
    const double d = double(v) * 100.0;
    if (!(d > -2147483648.0 && d < 2147483647.0))
        return d > 0 ? INT32_MAX : INT32_MIN;
    return int32_t(d);
}

Tamb::Point ClampIntoMap(int64_t x, int64_t y)
{
    const Kesh::ObjectWorld& w = Kesh::GetObjectWorld();
    const int64_t mx = std::max<int64_t>(w.nTerrainWidth - 1, 0), my = std::max<int64_t>(w.nTerrainHeight - 1, 0);
    return Tamb::Point(int32_t(std::clamp<int64_t>(x, 0, mx)), int32_t(std::clamp<int64_t>(y, 0, my)), 0);
}

Kesh::GameObject* AttachParentOf(Kesh::GameObject* o)
{
    if (std::atomic_ref<uint32_t>(o->m_uEnumFlags).load(std::memory_order_relaxed) & Kesh::efRoot)
        return nullptr;
    const Kesh::AttachData* a = o->GetAttachData();
    return a ? a->m_pParent : nullptr;
}


// The camera of the view being built (on the render thread, the one being drawn).
void CameraFrame(Vec3& forward, Vec3& pos)
{
    forward = Vec3{0.0f, 0.0f, 1.0f};
    pos = Vec3{0.0f, 0.0f, 0.0f};
    EngineState* e = GetEngineState();
    if (!e)
        return;
    const Camera* c = IsRenderThread() && e->m_pRenderCamera ? e->m_pRenderCamera : e->m_pCamera;
    if (c)
    {
        forward = c->FrameRow(2);
        pos = c->m_frame.m_vPos;
    }
    else
        pos = Vec3{e->m_vCameraPos[0], e->m_vCameraPos[1], e->m_vCameraPos[2]};
}

// Chain data of custom-data word 9: height difference (low 16 bits), span count, piece index.
bool ReadChain(Kesh::GameObject* o, ChainData& c)
{
    const Kesh::CustomData* d = o->GetCustomData();
    if (!d)
        return false;
    // One load, so the three values belong together. 0x0204FF9C gives a height difference of -100,
    // 4 spans and piece 2.
    const uint32_t w = std::atomic_ref<const uint32_t>(d->m_Words[9]).load(std::memory_order_relaxed);
    c.nHeightDiff = int16_t(w & 0xFFFF);
    c.nSpans = int32_t((w >> 16) & 0xFF);
    c.nPiece = int32_t(w >> 24);
    return true;
}

} // namespace

// Returns the sum of the sampled normals, not a unit vector; the caller normalises it. Samples lie
// 200 units apart and centred on the point: a large radius of 500 gives A = 400 and k = 2, with
// samples at x - 100 and x + 100. Without a successful sample the sum is zero.
Vec3 RenderObj::GroundNormalFor(int32_t x, int32_t y, int32_t nRadius, bool bLarge)
{
    Kesh::IObjectServices& s = Kesh::GetObjectServices();
    auto sample = [&s](int64_t px, int64_t py, Vec3& sum) {
        float n[3];
        if (s.GetTerrainNormal(ClampIntoMap(px, py), n))
            sum = Vec3Add(sum, Vec3{n[0], n[1], n[2]});
    };
    Vec3 n{0.0f, 0.0f, 0.0f};
    constexpr int64_t nStep = 200;
    // A footprint wider than the map only repeats clamped edge samples: bound it by the map so
    // a huge radius cannot stall the build.
    const Kesh::ObjectWorld& w = Kesh::GetObjectWorld();
    const int64_t nMapSide = (std::max<int64_t>(w.nTerrainWidth, w.nTerrainHeight) / nStep + 2) * nStep;
    const int64_t A = bLarge ? std::min((int64_t(nRadius) / nStep) * nStep, nMapSide) : 0;
    // A footprint under one step would sample nothing and lose the object; it takes its own
    // position instead.
    if (A <= 0)
    {
        sample(x, y, n);
        return n;
    }
    const int64_t k = (A - 1) / nStep + 1;
    const int64_t x0 = int64_t(x) - (A - nStep) / 2, y0 = int64_t(y) - (A - nStep) / 2;
    for (int64_t j = 0; j < k; ++j)
        for (int64_t i = 0; i < k; ++i)
            sample(x0 + i * nStep, y0 + j * nStep, n);
    return n;
}

void RenderObj::ApplyOrientMode(Kesh::GameObject* o, Transform& t)
{
    const Kesh::ClassInfo* c = o->m_pClass;
    if (!c)
        return;
    const char* szMode = c->m_OrientMode.c_str();
    Vec3 f, cam;
    CameraFrame(f, cam);
    const Vec3 up{0.0f, 0.0f, 1.0f};
    Vec3 r0 = Row(t, 0), r1, r2;
    if (!std::strcmp(szMode, "terrain") || !std::strcmp(szMode, "terrain_large"))
    {
        const bool bLarge = szMode[7] != 0;
        const Vec3 n = Normalised(
            GroundNormalFor(ToUnits(t.m_vPos.x), ToUnits(t.m_vPos.y), bLarge ? o->GetRadius() : 0, bLarge), 1e-9f);
        r2 = n;
        // Two cross products keep the heading of row 0 and tilt it into the plane of the ground.
        r1 = Normalised(Vec3Cross(n, r0));
        r0 = Normalised(Vec3Cross(r1, n));
    }
    else if (!std::strcmp(szMode, "facing"))
    {
        // Row 0 points back along the view direction, not towards the camera's position. A bias of
        // 50 pushes the object 0.5 away from the viewer.
        r0 = Scaled(f, -1.0f);
        r1 = Normalised(Vec3Cross(up, r0));
        r2 = Normalised(Vec3Cross(r0, r1));
        if (const int32_t nBias = c->m_nOrientModeBias)
            t.m_vPos = Vec3Add(t.m_vPos, Scaled(f, float(nBias) / 100.0f));
    }
    else if (!std::strcmp(szMode, "facing_y"))
    {
        // Turns the object about its own row 0: row 1 ends up pointing away from the camera as far
        // as that axis allows.
        const Vec3 d = Vec3Sub(cam, t.m_vPos);
        r2 = Normalised(Vec3Cross(r0, d));
        r1 = Normalised(Vec3Cross(r0, r2));
    }
    else if (!std::strcmp(szMode, "facing_vertical"))
    {
        Vec3 d = Vec3Sub(cam, t.m_vPos);
        // With the camera nearly straight above or below, closer than 0.1 sideways, the horizontal
        // direction to it is unsteady; the reversed view direction takes its place.
        if (d.x * d.x + d.y * d.y < 0.01f)
            d = Scaled(f, -1.0f);
        d = Normalised(d);
        r1 = Normalised(Vec3Cross(up, d));
        r0 = Normalised(Vec3Cross(r1, up));
        r2 = up;
    }
    else if (!std::strcmp(szMode, "velocity"))
    {
        const Tamb::Point v = o->GetVelocity(o->GetTime(), false);
        const Vec3 w{float(v.x), float(v.y), v.z == Tamb::nInvalidZ ? 0.0f : float(v.z)};
        if (w.x == 0.0f && w.y == 0.0f && w.z == 0.0f)
            return;
        r0 = Normalised(w);
        r1 = Normalised(Vec3Cross(up, r0));
        r2 = Normalised(Vec3Cross(r0, r1));
    }
    else
        return;
    SetRows(t, r0, r1, r2);
}

// Fills the slot of the build parity in one of two ways: from the parent's matrix, the spot and
// the offset for an attached object, otherwise from the object's own position and angle. Ground
// height and the orient mode come after both, since they need x and y in place.
void RenderObj::ComputeTransform(Kesh::GameObject* o, int32_t nTime)
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    Transform& t = m_aTransforms[p];
    const uint64_t G = GameFlagsOf(o);
    const uint16_t nScale = std::atomic_ref<uint16_t>(o->m_nScale).load(std::memory_order_relaxed);
    const bool bMirrored = (G & Kesh::gofMirrored) && !(m_uRenderFlags & rfKind2Material);
    Kesh::GameObject* pParent = AttachParentOf(o);
    RenderObj* pParentRender = RenderObjOf(pParent);
    // The object's own rotation at the time; nothing for angle 0.
    Tamb::Point axis;
    int32_t nVisualAngle = 0;
    o->GetVisualOrientationAt(nTime, axis, nVisualAngle);
    const int32_t nAngle = o->GetLocalAngleAt(nTime);
    Matrix4x4 O;
    MatrixIdentity(&O);
    if (nAngle != 0 && (axis.x != 0 || axis.y != 0 || axis.z != 0))
        MatrixRotationAxis(&O, Vec3{float(axis.x), float(axis.y), float(axis.z)}, float(nAngle) * fArcMinute);

    if (pParentRender)
    {
        const Kesh::AttachData* a = o->GetAttachData();
        const int32_t nSpot = a ? a->m_nSpot : -1;
        Matrix4x4 S;
        MatrixIdentity(&S);
        if (const Kesh::Entity* e = pParent->m_pEntity)
        {
            Kesh::SpotMatrix sm;
            // Three meanings: 0 and up is a bone of the parent, -1 is none, and lower values are a
            // spot negated by FindAttachBone, so -5 takes spot 5.
            const int32_t b = m_nAttachBone;
            // -1 is "no bone found": the attach spot's own matrix, not spot 1.
            e->GetSpotMatrix((G & Kesh::gofBoneSpotAttach) && b < -1 ? -b : nSpot, sm);
            S = FromSpot(sm);
            if ((G & Kesh::gofBoneSpotAttach) && b >= 0)
                if (const Matrix4x4* B = pParentRender->GetBoneMatrix(b))
                    S = Mul(S, *B);
        }
        Matrix4x4 P;
        // The parent must already have filled this parity's slot, or the child follows an old
        // position.
        pParentRender->m_aTransforms[p].GetMatrix(&P, false);
        Matrix4x4 M = Mul(S, P);
        if (const Kesh::AttachTransform* q = a && a->m_pTransform ? a->m_pTransform : nullptr)
        {
            Matrix4x4 Q;
            MatrixIdentity(&Q);
            if (q->m_nAxis[0] || q->m_nAxis[1] || q->m_nAxis[2])
                MatrixRotationAxis(&Q, Vec3{float(q->m_nAxis[0]), float(q->m_nAxis[1]), float(q->m_nAxis[2])},
                                   float(q->m_nAngle) * fArcMinute);
            MatrixSetTranslation(&Q, float(q->m_nOffset[0]) / 100.0f, float(q->m_nOffset[1]) / 100.0f,
                                 float(q->m_nOffset[2]) / 100.0f);
            M = Mul(Q, M);
        }
        // Row 3 is left alone, so the object still moves with the spot. The scale is taken from
        // the length of row 0, which stands for all three axes.
        if (G & Kesh::gofLockedOrientation)
        {
            // Own orientation, the parent's scale.
            const float k = std::sqrt(M.m[0][0] * M.m[0][0] + M.m[0][1] * M.m[0][1] + M.m[0][2] * M.m[0][2]);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    M.m[r][c] = O.m[r][c] * k;
        }
        else if (nAngle != 0)
            M = Mul(O, M);
        // Mirroring is a negative scale along the second axis: scale 150 mirrored gives 1.5, -1.5,
        // 1.5. It stands first in the product and so acts in the object's own frame.
        if (nScale != 100 || bMirrored)
        {
            const float s = float(nScale) / 100.0f;
            Matrix4x4 D;
            MatrixScaling(&D, s, bMirrored ? -s : s, s);
            M = Mul(D, M);
        }
        t.SetMatrix(M);
    }
    else
    {
        float x, y, z;
        o->GetVisualPosPrecise(nTime, x, y, z);
        // A piece of the curve is lifted to the height ComputeCatenary found for its start.
        if (m_uRenderFlags & rfCatenary)
            z += m_aParams[1][2];
        t.SetPosition(x, y, z);
        ChainData chain;
        if (!(m_uRenderFlags & rfCatenary) && o->m_pEntity && (G & Kesh::gofPartOfChain) && ReadChain(o, chain))
            ComputeChainRows(o, chain.nSpans, chain.nPiece, chain.nHeightDiff, nAngle, t);
        else
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    t.m_aRot[r][c] = O.m[r][c];
        t.m_fScale = float(nScale) / 100.0f;
        if (bMirrored)
            for (float& v : t.m_aRot[1])
                v = -v;
    }

    if (G & Kesh::gofOnGround)
    {
        int32_t nZ = 0;
        if (Kesh::GetObjectWorld().bRealm)
            nZ = Kesh::GetObjectServices().GetWalkableZ(
                Tamb::Point(ToUnits(t.m_vPos.x), ToUnits(t.m_vPos.y), ToUnits(t.m_vPos.z)));
        t.m_vPos.z = float(nZ) / 100.0f;
    }
    if (G & Kesh::gofSpecialOrientMode)
        ApplyOrientMode(o, t);
}

// Tilts a straight piece about its bounding centre c: move c to the origin, stretch, tilt, turn by
// the object's angle, move back and up. D is the rise per piece and E the cosine of the tilt;
// stretching by 1 / E keeps a piece of ten units ten units long in plan. For h = 400 and n = 4, D
// is 1 and E about 0.995, and piece 1 is raised by 1.5.
void RenderObj::ComputeChainRows(Kesh::GameObject* o, int32_t n, int32_t i, int32_t h, int32_t nAngle, Transform& t)
{
    Tamb::Point c(0, 0, 0);
    int32_t nRadius = 0;
    o->m_pEntity->GetStateBSphere(o->m_nState, c, nRadius);
    const float D = n > 0 ? float(h) / (float(n) * 100.0f) : 0.0f;
    const float E = 10.0f / std::sqrt(D * D + 100.0f);
    const float w = h >= 0 ? -std::acos(E) : std::acos(E);
    Matrix4x4 M, X;
    MatrixTranslation(&M, -float(c.x) / 100.0f, -float(c.y) / 100.0f, -float(c.z) / 100.0f);
    M = Mul(M, *MatrixScaling(&X, 1.0f / E, 1.0f, 1.0f));
    Matrix4x4 Y;
    MatrixIdentity(&Y);
    Y.m[0][0] = std::cos(w), Y.m[0][2] = -std::sin(w);
    Y.m[2][0] = std::sin(w), Y.m[2][2] = std::cos(w);
    M = Mul(M, Y);
    M = Mul(M, *MatrixRotationZ(&X, float(nAngle) * fArcMinute));
    M = Mul(M, *MatrixTranslation(&X, float(c.x) / 100.0f, float(c.y) / 100.0f,
                                  float(c.z) / 100.0f + (float(i) + 0.5f) * D));
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            t.m_aRot[r][k] = M.m[r][k];
    t.m_vPos = Vec3Add(t.m_vPos, Vec3{M.m[3][0], M.m[3][1], M.m[3][2]});
}

// Follows a running dissolve on the real-time clock and returns the update flags, with 4 added
// when it starts and when it ends, as the state words have to be rebuilt then.
uint32_t RenderObj::UpdateDissolveState(int32_t nParity, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    const Kesh::ExData* x = o ? o->GetExData() : nullptr;
    if (!x)
        return uUpdateFlags;
    if ((GameFlagsOf(o) & Kesh::gofDissolve) && !(m_uRenderFlags & rfDissolving))
    {
        m_uRenderFlags |= rfDissolving;
        uUpdateFlags |= 4;
    }
    if (!(m_uRenderFlags & rfDissolving))
        return uUpdateFlags;
    const int32_t nNow = GetEngineState() ? int32_t(GetEngineState()->m_aTimes[2 + (nParity & 1)]) : 0;
    m_fDissolve = float(o->GetVisualDissolve(0, nNow)) * 0.01f;
    // In 64 bits: a start near the end of the clock's range plus a duration would wrap.
    const int64_t nEnd = int64_t(x->m_nDissolveStart) + x->m_nDissolveDuration;
    // Both tests are needed: a dissolve that begins at 1.0 would otherwise end on its first step,
    // before its end time.
    if (m_fDissolve >= 1.0f && int64_t(nNow) >= nEnd)
    {
        m_uRenderFlags &= ~(rfDissolving | rfDissolvedToZero);
        ClearFlagBits(o, Kesh::gofDissolve);
        return uUpdateFlags | 4;
    }
    if (m_fDissolve == 0.0f)
        m_uRenderFlags |= rfDissolvedToZero;
    else
        m_uRenderFlags &= ~rfDissolvedToZero;
    return uUpdateFlags;
}

// Called on the attached object with its parent. Returns a bone index, -1 for none, or at a
// coarser LOD without the bone the negated index of the spot's static alternative, which
// ComputeTransform turns back into a spot.
int32_t RenderObj::FindAttachBone(Kesh::GameObject* pParent, int32_t nSpot)
{
    const Kesh::Entity* e = pParent ? pParent->m_pEntity : nullptr;
    RenderObj* r = RenderObjOf(pParent);
    if (!e || !r || !e->HasSpot(nSpot))
        return -1;
    const StrID bone = e->GetSpotBone(nSpot);
    if (bone.IsEmpty())
        return -1;
    const int32_t nBone = r->FindBone(bone.c_str());
    if (nBone != -1)
        return nBone;
    const int32_t nLOD = r->GetLODIndex();
    const char* szState = r->m_nBoundState >= 0 ? e->GetStateName(r->m_nBoundState) : "";
    if (!szState)
        szState = "";
    if (nLOD != 0)
    {
        const int32_t s = e->GetSpotStaticAlternative(nSpot);
        int32_t nResult = 0;
        if (s < 0)
            KESH_LOG_ONCE(g_LogGameRenderObjectDbg,
                          "Animated spot '%s' for '%s'(state: '%s') has no bone or static alternative in mesh lod %d !",
                          e->GetSpotName(nSpot).c_str(), e->m_name.c_str(), szState, nLOD);
        else
            nResult = -s;
        m_nAttachBone = nResult;
        return nResult;
    }
    KESH_LOG_ONCE(g_LogGameRenderObjectDbg, "Spot '%s' for '%s'(state: '%s') can't find bone '%s' in the mesh '%s'!",
                  e->GetSpotName(nSpot).c_str(), e->m_name.c_str(), szState, bone.c_str(), r->GetMeshFile(0));
    return -1;
}

namespace {

// The spot's matrix carried by its bone when the mesh has it; with bStatic, a coarse LOD
// without the bone takes the spot's static alternative. False: the bone is missing and there
// is no alternative (the origin).
bool SpotThroughBone(RenderObj& r, const Kesh::Entity& e, int32_t nSpot, bool bStatic, Matrix4x4& M)
{
    Kesh::SpotMatrix sm;
    e.GetSpotMatrix(nSpot, sm);
    M = FromSpot(sm);
    const StrID bone = e.GetSpotBone(nSpot);
    if (bone.IsEmpty())
        return true;
    const int32_t b = r.FindBone(bone.c_str());
    if (b != -1)
    {
        const Matrix4x4* B = r.GetBoneMatrix(b);
        // M still holds the spot's own matrix when this returns false, and the axis and scale
        // queries, which ignore the result, go on with it.
        if (!B)
            return false;
        M = Mul(M, *B);
        return true;
    }
    if (!bStatic)
        return true;
    const int32_t s = r.GetLODIndex() > 0 ? e.GetSpotStaticAlternative(nSpot) : -1;
    if (s < 0)
        return false;
    e.GetSpotMatrix(s, sm);
    M = FromSpot(sm);
    return true;
}

} // namespace

bool RenderObj::GetSpotVisualPos(int32_t nSpot, Tamb::Point& out, Kesh::GameObject* o)
{
    if (!o || !o->m_pEntity)
        return false;
    Matrix4x4 M;
    Vec3 v{0.0f, 0.0f, 0.0f};
    // When the spot cannot be resolved v stays zero and the result is the object's own position.
    if (SpotThroughBone(*this, *o->m_pEntity, nSpot, true, M))
        v = Vec3{M.m[3][0], M.m[3][1], M.m[3][2]};
    const Vec3 w = m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1].TransformPoint(v);
    out = Tamb::Point(TruncUnits(w.x), TruncUnits(w.y), TruncUnits(w.z));
    return true;
}

bool RenderObj::GetSpotVisualAxisAngle(int32_t nSpot, Tamb::Point& axis, int32_t& nAngle)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o || !o->m_pEntity)
        return false;
    Matrix4x4 M, T;
    SpotThroughBone(*this, *o->m_pEntity, nSpot, false, M);
    m_aTransforms[g_nBuildParity.load(std::memory_order_relaxed) & 1].GetMatrix(&T, true);
    M = Mul(M, T);
    QuaternionXYZW q;
    QuaternionFromMatrix(&q, M);
    const float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (l > 0.0f)
        q = QuaternionXYZW{q.x / l, q.y / l, q.z / l, q.w / l};
    axis = Tamb::Point(int32_t(q.x * 100.0f + 0.1f), int32_t(q.y * 100.0f + 0.1f), int32_t(q.z * 100.0f + 0.1f));
    // Minutes of arc again: w = 0 is half a turn, about 10800. The clamp keeps rounding just past
    // 1 from giving acos an argument outside its domain.
    nAngle = int32_t(2.0 * std::acos(std::clamp(double(q.w), -1.0, 1.0)) * 3437.7467707849396);
    return true;
}

// Lengths of the matrix rows in percent, 100 meaning unscaled. They cover the spot and its bone;
// the object's own scale is not included.
bool RenderObj::GetSpotVisualScale(int32_t nSpot, Tamb::Point& scale, Kesh::GameObject* o)
{
    if (!o || !o->m_pEntity)
        return false;
    Matrix4x4 M;
    SpotThroughBone(*this, *o->m_pEntity, nSpot, false, M);
    int32_t s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = int32_t(std::sqrt(M.m[r][0] * M.m[r][0] + M.m[r][1] * M.m[r][1] + M.m[r][2] * M.m[r][2]) * 100.0f + 0.1f);
    scale = Tamb::Point(s[0], s[1], s[2]);
    return true;
}

namespace {

std::atomic<MeshRenderObjFactory> g_pfnMeshFactory{nullptr};
std::atomic<SpecialRenderObjFactory> g_apfnSpecialFactories[sroKinds] = {};

} // namespace

void SetMeshRenderObjFactory(MeshRenderObjFactory pfn)
{
    g_pfnMeshFactory.store(pfn);
}

void SetSpecialRenderObjFactory(ESpecialRenderObj eKind, SpecialRenderObjFactory pfn)
{
    if (eKind >= 0 && eKind < sroKinds)
        g_apfnSpecialFactories[eKind].store(pfn);
}

// An object needs all bits of the mask to qualify; a mask of 0 takes any object.
void DetachRenderObject(Kesh::GameObject* o, uint32_t uClassMask)
{
    if ((o->m_uClassFlags & uClassMask) != uClassMask)
        return;
    void* p = o->m_pRenderObject.load(std::memory_order_acquire);
    // The exchange lets one thread win the pointer: a failed attempt reloads p, and the loop ends
    // when another thread has already set null.
    while (p && !o->m_pRenderObject.compare_exchange_weak(p, nullptr, std::memory_order_acq_rel))
    {
    }
    // The drawable is not deleted; with its link cut, its next Update returns false at once.
    if (p)
        static_cast<RenderObj*>(p)->m_pObject.store(nullptr, std::memory_order_release);
}

float DistanceSquared(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

MeshRenderObjFactory GetMeshRenderObjFactory()
{
    return g_pfnMeshFactory.load();
}

// eKind is used directly as the index and has to lie in 0 to sroKinds - 1. The result is null
// until a factory is registered.
SpecialRenderObjFactory GetSpecialRenderObjFactory(ESpecialRenderObj eKind)
{
    return g_apfnSpecialFactories[eKind].load();
}

} // namespace Vell
