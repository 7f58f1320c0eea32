/*
 * Turns each object's live particles into quads of four vertices and carries them to the GPU.
 * BuildGeometry hides particles over budget, has the object's operations write into thread-local
 * scratch, then reserves a block of the shared store under a lock and copies the scratch there.
 * The store has two halves: builds fill the one chosen by the build parity, while
 * UploadParticleVertices sends and empties the one chosen by the render parity.
 * InitParticleBuffers has to come first, because a build returns without geometry while the
 * capacity is zero. Builds also add to a particle total, from which UpdateParticleBudget derives
 * the share that later builds keep visible.
 */
#include "Vell/particles/paGeometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <memory>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/effects/reDeferredLighting.h"
#include "Vell/particles/paBehavior.h"
#include "Vell/particles/paEmitter.h"
#include "Vell/particles/paRenderObj.h"
#include "Vell/particles/paVecOps.h"
#include "Vell/particles/paSystemDef.h"
#include "Vell/effects/reTerrainTextures.h"
#include "Tamb/math/mathGrid.h"

namespace Vell {

using Particles::Behavior;
using Particles::EmitterSettings;
using Particles::Particle;

namespace {

// The memory shared by the builds of all objects. Arrays of two are indexed by frame parity, and
// the vertices of quads and decals live in separate arrays because their strides differ (40 and 52
// bytes).
struct Store
{
    // Counted in quads of four vertices, and applied to each kind separately: full decals do not
    // stop ordinary quads.
    int32_t nCapacity = 0;
    int32_t hParticleFormat = -1;
    int32_t hDecalFormat = -1;
    int32_t ahParticleBuffers[2] = {-1, -1};
    int32_t ahDecalBuffers[2] = {-1, -1};
    int32_t hIndexBuffer = -1;
    // Per frame parity, so that a build never writes what the render thread uploads. Left
    // uninitialised: only the vertices a frame writes (and uploads) take memory.
    std::unique_ptr<ParticleVertex[]> aParticles[2];
    std::unique_ptr<DecalVertex[]> aDecals[2];
    // Quads reserved so far, as [parity][kind] with kind 0 for ordinary quads and 1 for decals.
    // BuildGeometry advances it under the geometry lock and the upload sets it back to zero.
    int32_t anUsed[2][2] = {};
    bool bDecalsUploaded = false;
    // Particles counted by the builds since the last UpdateParticleBudget, which takes the total
    // and restarts it at zero.
    std::atomic<int64_t> nFrameTotal{0};
    // The share of particles to keep, in 4096ths; 4096 keeps everything.
    std::atomic<int32_t> nKeep{4096};
};

Store s_Store;

// Temporary vertices of one object's build: per thread, kept between builds.
struct BuildScratch
{
    std::vector<ParticleVertex> aParticles;
    std::vector<DecalVertex> aDecals;
    std::vector<ParticleSortRecord> aSort;
};
thread_local BuildScratch t_Scratch;

// ---- small vector helpers ----

inline float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The result is built in locals first, so o may be the same array as a or b.
inline void Cross(const float* a, const float* b, float* o)
{
    const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
    o[0] = x, o[1] = y, o[2] = z;
}
// Normalises in place; a (near) zero vector becomes zero.
inline float Normalize(float* v, float fMinSq = 0.0f)
{
    // The test is written as "not greater" so that a NaN length also ends up as the zero vector.
    // The returned length is the one before normalising; ribbons use it as the segment length.
    const float l2 = Dot(v, v);
    if (!(l2 > fMinSq))
    {
        v[0] = v[1] = v[2] = 0.0f;
        return 0.0f;
    }
    const float l = std::sqrt(l2);
    v[0] /= l, v[1] /= l, v[2] /= l;
    return l;
}
// Turns v in place. n must be of unit length and must not share memory with v, since v is
// overwritten component by component while n is still being read.
inline void Rotate(float* v, const float* n, float fDegrees)
{
    // Rodrigues about the unit axis n.
    const float a = fDegrees * 0.017453292519943295f;
    const float c = std::cos(a), s = std::sin(a);
    float k[3];
    Cross(n, v, k);
    const float d = Dot(n, v) * (1.0f - c);
    for (int i = 0; i < 3; ++i)
        v[i] = v[i] * c + k[i] * s + n[i] * d;
}
using Particles::XformPoint;
// Applies the three axis rows only, without the translation row, as directions need. The temporary
// allows p and o to be the same array, which the view set-up relies on.
inline void XformDir(const Matrix4x4& m, const float* p, float* o)
{
    float r[3];
    for (int c = 0; c < 3; ++c)
        r[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c];
    o[0] = r[0], o[1] = r[1], o[2] = r[2];
}

// Float to int within [lo, hi]; not-a-number gives lo.
inline int32_t ClampToInt(float v, float lo, float hi)
{
    if (!(v >= lo))
        return int32_t(lo);
    return int32_t(v > hi ? hi : v);
}

// Drops the fraction toward zero and turns NaN into 0. The range is symmetric, so negating a
// result cannot overflow.
inline int16_t ClampS16(float v)
{
    if (!(v == v))
        return 0;
    return int16_t(std::clamp(v, -32767.0f, 32767.0f));
}

// Degrees to 4096ths of a turn, with whole turns removed and the sign kept: 450 gives 1.25 turns,
// then 0.25, then 1024, while -90 gives -1024.
inline int16_t Rotation(float fAngle)
{
    const float f = std::fmod(fAngle / 360.0f, 1.0f);
    return ClampS16(f * 4096.0f);
}

// Maps positions in a box to the full signed 16-bit range around its centre c, with k as steps per
// unit. For a box from -10 to 30, c is 10 and k is 1638.35, so 15 becomes 8192 and 30 becomes
// 32767. Points outside the box are clamped to its faces.
struct Quantizer
{
    float c[3];
    float k[3];
    void Put(const float* p, int16_t* o) const
    {
        for (int i = 0; i < 3; ++i)
            o[i] = ClampS16(std::nearbyint((p[i] - c[i]) * k[i]));
    }
};

// What one emitter contributes to an operation's build.
struct EmitterBuild
{
    const EmitterSettings* pSettings = nullptr;
    Behavior* pEmitter = nullptr;
    int32_t nKind = Particles::egbParticle;
    int32_t nFramesX = 1, nFramesY = 1;
    float fDecalDepth = 0.0f;
    float fShrinkU = 0.0f, fShrinkV = 0.0f;
    float fCellW = 1.0f, fCellH = 1.0f;
    int32_t nCount = 0;
    // Negative means not set yet; the first counted ribbon particle of the emitter fixes it at ten
    // times its scaled X size.
    float fRibbonWidth = -1.0f;
    // The ribbon.
    const Particle* pPrev = nullptr;
    // The particle whose size, colour and frame apply at the joint, where the next quad starts. It
    // and pPrev point into the object's particle array, so that array must not be resized during a
    // build. Null until the first quad is written.
    const Particle* pJoint = nullptr;
    // The last accepted ribbon point. It starts at the emitter's last position, so the ribbon
    // hangs on the emitter.
    float vLast[3] = {};
    float vLastSide[3] = {};
    float vJoint[3] = {};
    float vJointSide[3] = {};
    bool bJointSide = false;
    // The length still to be covered since the joint, compared with the spacing to decide whether
    // a quad is due.
    float fPending = 0.0f;
    // A made-up particle for the very first joint, which has no real particle behind it.
    Particle start = {};
    bool bOutlineLogged = false;
};

// Corners in the order bottom left, bottom right, top right, top left, taking v as growing
// downwards. The decal walls depend on neighbours in this order sharing an edge.
constexpr float aFullOutline[8] = {0, 1, 1, 1, 1, 0, 0, 0};

// The outline points (u, v pairs in texture units) of a particle; always four.
const float* OutlineOf(const EmitterBuild& e, const Particle& p, bool& bLogged)
{
    // A null result tells the caller to draw the whole frame cell.
    if (!Kesh::Vars::vell_TrimParticles.m_nValue || !e.pSettings || e.pSettings->m_aOutlinePoints.empty())
        return nullptr;
    const auto& starts = e.pSettings->m_aOutlineStarts;
    const auto& pts = e.pSettings->m_aOutlinePoints;
    // Frames are numbered row by row: with 4 frames across, column 1 of row 2 is frame 9.
    const size_t f = size_t(e.nFramesX) * p.m_nFrameY + p.m_nFrameX;
    if (f >= starts.size())
        return nullptr;
    // Starts index single floats, not points, so a usable outline spans exactly 8 entries. The
    // last frame has no following start and ends with the array.
    const size_t b = starts[f];
    const size_t end = f + 1 < starts.size() ? starts[f + 1] : pts.size();
    if (end <= b || end > pts.size() || end - b != 8)
    {
        // Every outline point is a vertex and the index buffer draws quads: other outlines draw
        // the full cell.
        if (!bLogged)
        {
            KESH_LOG(g_LogRender, "Particle outline of %d points drawn as a quad", int((end > b ? end - b : 0) / 2));
            bLogged = true;
        }
        return nullptr;
    }
    return pts.data() + b;
}

// Spreads a packed direction over elements 1 to 3, one byte each. Element 0 is left alone because
// it carries the alpha test value.
void WritePackedToNm(uint32_t u, int16_t* nm)
{
    nm[1] = int16_t((u >> 16) & 0xFF);
    nm[2] = int16_t((u >> 8) & 0xFF);
    nm[3] = int16_t(u & 0xFF);
}

} // namespace

// Holds the grid lock for the whole lookup, so the grid cannot be exchanged between the null test
// and the read by code that takes the same lock. No grid, a disabled grid or a non-finite position
// gives 0.
float SampleIceFactor(float x, float y, float fMatIce)
{
    std::lock_guard lock(g_HeatGridLock);
    Tamb::Grid* g = g_pHeatGrid;
    if (!g || !g_bHeatGrid || !std::isfinite(x) || !std::isfinite(y))
        return 0.0f;
    auto cell = [](float v, int32_t n) {
        // With offset -100, scale 0.005 and 200 cells, position 50 falls in cell 150. Clamping to
        // -1 and n before the cast keeps far positions from overflowing the integer while leaving
        // them outside the grid.
        const double c = (double(v) - double(g_fHeatGridOffset)) * double(n) * double(g_fHeatGridScale);
        return int32_t(std::clamp(std::round(c), -1.0, double(n)));
    };
    // Outside the grid reads its default; values above 255 count as 255.
    const uint32_t v = std::min<uint32_t>(g->Get(cell(x, g->GetWidth()), cell(y, g->GetHeight())), 255u);
    // A high grid value means little ice: 51 with fMatIce 0.5 gives (1 - 0.2) * 0.5 = 0.4, and 255
    // gives 0.
    return (1.0f - float(v) / 255.0f) * fMatIce;
}

// ---- the store ----

uint32_t PackDirection(const float* v)
{
    // Maps -1 to 0, 0 to 127 and 1 to 255, so the direction (0, 0, 1) packs to 0x7F7FFF.
    auto b = [](float x) { return uint32_t(ClampToInt((x + 1.0f) * 127.5f, 0.0f, 255.0f)); };
    return (b(v[0]) << 16) | (b(v[1]) << 8) | b(v[2]);
}

// Solves a*t*t + 2*b*t + cc = 0 for the point o + t*d on the sphere. d need not be normalised: t
// counts in lengths of d, so a caller testing a segment checks for 0 to 1. A zero direction
// reports no hit.
bool RaySphereIntersect(const float* o, const float* d, const float* c, float r, float& t)
{
    const float m[3] = {o[0] - c[0], o[1] - c[1], o[2] - c[2]};
    const float a = Dot(d, d);
    if (!(a > 0.0f))
        return false;
    const float b = Dot(m, d);
    const float cc = Dot(m, m) - r * r;
    const float disc = b * b - a * cc;
    if (disc < 0.0f)
        return false;
    if (disc == 0.0f)
    {
        t = -b / a;
        return true;
    }
    const float sq = std::sqrt(disc);
    // The near root is taken unless it lies behind the start, as it does when starting inside the
    // sphere. From the centre with d = (4, 0, 0) and r = 2 the roots are -0.5 and 0.5, and t
    // becomes 0.5. If the sphere is wholly behind, t stays negative, so callers must check it.
    const float t0 = (-b - sq) / a;
    t = t0 >= 0.0f ? t0 : (-b + sq) / a;
    return true;
}

void InitParticleBuffers()
{
    // Releasing first makes a repeated call possible without leaking handles. It is the store-only
    // release, so the system definitions survive a resize.
    ReleaseParticleStore();
    int32_t c = Kesh::Vars::vell_MaxParticles.m_nValue;
    if (c > nMaxParticleQuads || c < 0)
    {
        KESH_LOG(g_LogRender, "vell.MaxParticles %d kept to %d", c, std::clamp(c, 0, nMaxParticleQuads));
        c = std::clamp(c, 0, nMaxParticleQuads);
    }
    // The CPU arrays and the capacity are set up before the device is looked at, so builds work
    // without a device; the handles then stay at -1.
    Store& s = s_Store;
    s.nCapacity = c;
    for (int p = 0; p < 2; ++p)
    {
        s.aParticles[p].reset(new ParticleVertex[size_t(c) * 4]);
        s.aDecals[p].reset(new DecalVertex[size_t(c) * 16]);
        s.anUsed[p][0] = s.anUsed[p][1] = 0;
    }
    RenderDevice* d = g_pRenderDevice;
    if (!d || c == 0)
        return;
    // The byte offsets have to match ParticleVertex, which is uploaded by plain memcpy: 8 + 8 + 16
    // + 4 + 4 = 40 bytes. The decal format repeats these five elements and adds 4 + 8 for 52, so a
    // change to either struct needs the same change here and in the copy sizes.
    const VertexElement aParticle[] = {
        {vsPosition, 0, vetShort4N, 0, 0}, {vsNormal, 0, vetShort4N, 8, 0},      {vsColorA, 0, vetFloat4, 16, 0},
        {vsTexCoordA, 0, vetShort2N, 32, 0}, {vsTexCoordA + 1, 0, vetUShort2N, 36, 0},
    };
    const VertexElement aDecal[] = {
        {vsPosition, 0, vetShort4N, 0, 0},       {vsNormal, 0, vetShort4N, 8, 0},
        {vsColorA, 0, vetFloat4, 16, 0},         {vsTexCoordA, 0, vetShort2N, 32, 0},
        {vsTexCoordA + 1, 0, vetUShort2N, 36, 0}, {vsTexCoordA + 2, 0, vetShort2N, 40, 0},
        {vsTexCoordA + 3, 0, vetShort4N, 44, 0},
    };
    s.hParticleFormat = d->CreateVertexFormat(5, aParticle);
    s.hDecalFormat = d->CreateVertexFormat(7, aDecal);
    for (int p = 0; p < 2; ++p)
    {
        s.ahParticleBuffers[p] = d->CreateVertexBuffer(uint32_t(c) * 4 * 40, bufDynamic);
        // 640 bytes for each quad of capacity, which covers the 208 bytes (4 vertices of 52) that
        // the upload writes for a decal quad.
        s.ahDecalBuffers[p] = d->CreateVertexBuffer(uint32_t(c) * 16 * 40, bufDynamic);
    }
    std::vector<uint16_t> aIndices(size_t(c) * 24, 0);
    for (int32_t q = 0; q < c; ++q)
    {
        // Two triangles share the diagonal from vertex 0 to 2: quad 3 gets 12, 13, 14 and 12, 14,
        // 15. Every quad writer below must emit its corners in ring order for this to hold. A
        // 16-bit index reaches 65536 vertices, which is 16384 quads.
        const uint16_t b = uint16_t(4 * q);
        uint16_t* i = &aIndices[size_t(q) * 6];
        i[0] = b, i[1] = uint16_t(b + 1), i[2] = uint16_t(b + 2), i[3] = b, i[4] = uint16_t(b + 2), i[5] = uint16_t(b + 3);
    }
    s.hIndexBuffer = d->CreateIndexBuffer(uint32_t(aIndices.size() * 2), 0);
    if (s.hIndexBuffer >= 0)
        d->WriteBuffer(s.hIndexBuffer, 0, uint32_t(aIndices.size() * 2), 0, aIndices.data());
}

void ReleaseParticleBuffers()
{
    ReleaseParticleStore();
    // Live systems keep copies: the definitions go with the renderer's particle resources.
    ParticleSystemDef::ClearAll();
}

// Can be called at any time in the store's life, also twice: handles already at -1 are skipped. A
// capacity of 0 then makes builds return early instead of touching the freed arrays.
void ReleaseParticleStore()
{
    Store& s = s_Store;
    if (RenderDevice* d = g_pRenderDevice)
    {
        for (int32_t* h : {&s.hParticleFormat, &s.hDecalFormat, &s.ahParticleBuffers[0], &s.ahParticleBuffers[1],
                           &s.ahDecalBuffers[0], &s.ahDecalBuffers[1], &s.hIndexBuffer})
            if (*h >= 0)
                d->DestroyResource(*h);
    }
    s.hParticleFormat = s.hDecalFormat = s.hIndexBuffer = -1;
    s.ahParticleBuffers[0] = s.ahParticleBuffers[1] = s.ahDecalBuffers[0] = s.ahDecalBuffers[1] = -1;
    for (int p = 0; p < 2; ++p)
    {
        s.aParticles[p].reset();
        s.aDecals[p].reset();
        s.anUsed[p][0] = s.anUsed[p][1] = 0;
    }
    s.nCapacity = 0;
}

void UpdateParticleBudget()
{
    // The lower of the target and the hard maximum is the budget. Exchanging the total for 0 reads
    // it and starts the next count in one step, so no concurrent addition is lost.
    const int64_t b = std::min(Kesh::Vars::vell_TargetParticles.m_nValue, Kesh::Vars::vell_MaxParticles.m_nValue);
    const int64_t n = s_Store.nFrameTotal.exchange(0);
    int32_t f = 4096;
    // Rounded to the nearest 4096th: a budget of 1000 against 4000 counted particles gives
    // (4096000 + 2000) / 4000 = 1024, a quarter.
    if (b < n)
        f = int32_t(std::clamp<int64_t>((std::max<int64_t>(b, 0) * 4096 + n / 2) / n, 0, 4096));
    s_Store.nKeep.store(f);
}

void UploadParticleVertices()
{
    Store& s = s_Store;
    // The half that builds are not writing, provided the two parities differ while both run.
    const int32_t p = g_nRenderParity.load(std::memory_order_relaxed) & 1;
    RenderDevice* d = g_pRenderDevice;
    bool bDecals = false;
    int32_t* anUsed = s.anUsed[p];
    if (d && anUsed[0] > 0)
    {
        void* pData = nullptr;
        // Only the used part is mapped and copied. Discard lets the driver hand out fresh memory
        // instead of waiting for draws that still read the old content.
        d->MapBuffer(s.ahParticleBuffers[p], 0, uint32_t(anUsed[0]) * 160, mfWrite | mfDiscard, pData);
        if (pData)
        {
            std::memcpy(pData, s.aParticles[p].get(), size_t(anUsed[0]) * 160);
            d->UnmapBuffer(s.ahParticleBuffers[p]);
        }
    }
    if (d && anUsed[1] > 0)
    {
        void* pData = nullptr;
        d->MapBuffer(s.ahDecalBuffers[p], 0, uint32_t(anUsed[1]) * 208, mfWrite | mfDiscard, pData);
        if (pData)
        {
            std::memcpy(pData, s.aDecals[p].get(), size_t(anUsed[1]) * 208);
            d->UnmapBuffer(s.ahDecalBuffers[p]);
            bDecals = true;
        }
    }
    // True only if decal vertices really reached the buffer, so a failed map also turns off the
    // decal work that hangs on the flags below.
    s.bDecalsUploaded = bDecals;
    // Decals read the normals of the frame's G-buffer copy.
    g_bParticlesNeedNormalCopy = bDecals;
    g_bParticleDecals = bDecals;
    // Reset even without a device or after a failed map; otherwise this half would fill up over
    // the frames and later builds would find no room.
    anUsed[0] = anUsed[1] = 0;
}

ParticleStoreInfo GetParticleStoreInfo()
{
    const Store& s = s_Store;
    ParticleStoreInfo i;
    i.nCapacity = s.nCapacity;
    i.nKeep = s.nKeep.load();
    // The used counts come from the half being built, not from the one being uploaded.
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    i.anUsed[0] = s.anUsed[p][0];
    i.anUsed[1] = s.anUsed[p][1];
    i.bDecalsUploaded = s.bDecalsUploaded;
    i.hParticleFormat = s.hParticleFormat;
    i.hDecalFormat = s.hDecalFormat;
    for (int p = 0; p < 2; ++p)
    {
        i.ahParticleBuffers[p] = s.ahParticleBuffers[p];
        i.ahDecalBuffers[p] = s.ahDecalBuffers[p];
    }
    i.hIndexBuffer = s.hIndexBuffer;
    return i;
}

const ParticleVertex* GetFrameParticleVertices()
{
    return s_Store.aParticles[g_nBuildParity.load(std::memory_order_relaxed) & 1].get();
}
const DecalVertex* GetFrameDecalVertices()
{
    return s_Store.aDecals[g_nBuildParity.load(std::memory_order_relaxed) & 1].get();
}
// Relaxed order is enough, as only the sum matters and no other data is published through it.
void AddFrameParticleCount(int32_t n) { s_Store.nFrameTotal.fetch_add(n, std::memory_order_relaxed); }
int64_t GetFrameParticleCount() { return s_Store.nFrameTotal.load(std::memory_order_relaxed); }

// ---- one object's build ----

int32_t ParRenderObj::SortParticles(std::vector<ParticleSortRecord>& out, bool bFallingSlots) const
{
    // Capped at the capacity, so slots beyond it are left out of a sorted build.
    const int32_t n = int32_t(std::min<size_t>(m_aParticles.size(), size_t(std::max(s_Store.nCapacity, 0))));
    out.resize(size_t(n));
    float vEmitterPos[256][3];
    bool abRibbon[256] = {};
    const size_t nBehaviors = std::min<size_t>(m_aBehaviors.size(), 256);
    for (size_t b = 0; b < nBehaviors; ++b)
    {
        const Behavior* e = m_aBehaviors[b];
        const EmitterSettings* s = const_cast<Behavior*>(e)->GetEmitterSettings();
        abRibbon[b] = s && s->m_nGeometryBuilding == Particles::egbRibbon;
        vEmitterPos[b][0] = vEmitterPos[b][1] = vEmitterPos[b][2] = 0.0f;
        if (s)
            e->GetPosition(vEmitterPos[b]);
    }
    for (int32_t i = 0; i < n; ++i)
    {
        const Particle& p = m_aParticles[size_t(i)];
        const size_t e = p.m_nEmitter;
        ParticleSortRecord& r = out[size_t(i)];
        r.nSlot = i;
        // Ribbon particles sort by age and come before all others, which share the largest key.
        // Youngest first lets a ribbon be strung from its emitter outwards; equal ages are settled
        // by the squared distance to the emitter.
        r.nKey = e < nBehaviors && abRibbon[e] ? p.m_nAge : 0x7FFFFFFF;
        float d2 = 0.0f;
        if (e < nBehaviors)
            for (int c = 0; c < 3; ++c)
                d2 += (p.m_vPos[c] - vEmitterPos[e][c]) * (p.m_vPos[c] - vEmitterPos[e][c]);
        r.fDistance = d2;
    }
    if (bFallingSlots)
        std::stable_sort(out.begin(), out.end(), [](const ParticleSortRecord& a, const ParticleSortRecord& b) {
            // Among ordinary particles the slot number decides, falling here and rising in the
            // other branch.
            if (a.nKey == 0x7FFFFFFF && b.nKey == 0x7FFFFFFF)
                return a.nSlot > b.nSlot;
            if (a.nKey != b.nKey)
                return a.nKey < b.nKey;
            return a.fDistance < b.fDistance;
        });
    else
        std::stable_sort(out.begin(), out.end(), [](const ParticleSortRecord& a, const ParticleSortRecord& b) {
            if (a.nKey == 0x7FFFFFFF && b.nKey == 0x7FFFFFFF)
                return a.nSlot < b.nSlot;
            if (a.nKey != b.nKey)
                return a.nKey < b.nKey;
            return a.fDistance < b.fDistance;
        });
    return n;
}

bool ParRenderObj::BuildGeometry()
{
    const int32_t p = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    for (int64_t i = 0; i < m_nOps; ++i)
    {
        // Cleared before any early return, so that an operation never draws quads left from an
        // older frame of this parity.
        auto* op = static_cast<ParRenderOp*>(GetOp(i));
        op->m_anQuads[p] = 0;
        op->m_anFirstQuad[p] = -1;
    }
    // 1. Count reduction: the hidden stay hidden.
    const int32_t f = s_Store.nKeep.load(std::memory_order_relaxed);
    // Compares the low 12 bits of the particle's own random number, so the choice does not flicker
    // between frames. A share of 1024 keeps values 0 to 1024 and hides the rest. Particles flagged
    // as important are exempt.
    if (f < 4096)
        for (Particle& q : m_aParticles)
            if (q.m_uBins && (q.m_uFlags & Particles::pfVisible) && !(q.m_uFlags & Particles::pfImportant) &&
                uint32_t(f) < (q.m_uRandom & 0xFFFu))
                q.m_uFlags &= uint8_t(~Particles::pfVisible);
    // Counted before the returns below, so objects that end up without geometry still weigh on the
    // budget.
    AddFrameParticleCount(LiveCount());
    if (m_nOps <= 0 || m_aParticles.empty() || s_Store.nCapacity <= 0)
        return false;

    // 3. Visible particles by vertex kind.
    int64_t k = 0, j = 0;
    for (const Particle& q : m_aParticles)
    {
        if (!q.m_uBins || !(q.m_uFlags & Particles::pfVisible))
            continue;
        // Operations come in pairs for each group, so group 3 starts at operation 6. The first of
        // the pair decides the vertex kind for the whole group, and groups beyond the operations
        // are skipped to keep GetOp in range.
        const int64_t nOp = 2 * int64_t(q.m_nGroup);
        if (nOp + 1 >= m_nOps + 1)
            continue;
        if (static_cast<ParRenderOp*>(GetOp(nOp))->IsDecal())
            ++k;
        else
            ++j;
    }
    // 4. The temporary memory limit.
    if (k * 16 * 52 + j * 4 * 40 > int64_t(Kesh::Vars::vell_ParticlesStackVBMem.m_nValue))
        return false;
    BuildScratch& t = t_Scratch;
    // Worst-case sizes, because the writers below advance raw pointers without a bounds check. A
    // decal has at most a top and three walls, 16 vertices. Any other particle has one quad; a
    // ribbon of n particles also stays within n, since its first particle writes none and closing
    // adds at most one.
    t.aDecals.resize(size_t(k) * 16);
    t.aParticles.resize(size_t(j) * 4);

    const ParticleSortRecord* pSort = nullptr;
    int32_t nSorted = 0;
    // Ribbons need the sort even without blending, since they join particles in the order they are
    // visited.
    if (m_uFlags & (pdfSortBlended | pdfRibbons))
    {
        nSorted = SortParticles(t.aSort, (m_uFlags & pdfSortBlended) != 0);
        pSort = t.aSort.data();
    }
    Matrix4x4 W;
    m_aTransforms[p].GetMatrix(&W, !(m_uFlags & pdfScaleWithObject));

    ParticleVertex* pPv = t.aParticles.data();
    DecalVertex* pDv = t.aDecals.data();
    for (int64_t i = 0; i < m_nOps; ++i)
    {
        auto* op = static_cast<ParRenderOp*>(GetOp(i));
        const bool bDecal = op->IsDecal();
        // Each operation's range is measured from how far its pointer moved, relative to the
        // scratch for now; the store base is added once it is known.
        const int64_t nBefore = bDecal ? (pDv - t.aDecals.data()) : (pPv - t.aParticles.data());
        op->BuildOpGeometry(W, pSort, nSorted, pPv, pDv);
        const int64_t nAfter = bDecal ? (pDv - t.aDecals.data()) : (pPv - t.aParticles.data());
        op->m_anFirstQuad[p] = int32_t(nBefore / 4);
        op->m_anQuads[p] = int32_t(nAfter / 4 - nBefore / 4);
    }
    // Four decal vertices make one quad here too, so a decal with two walls counts as 3.
    const int32_t anNew[2] = {int32_t((pPv - t.aParticles.data()) / 4), int32_t((pDv - t.aDecals.data()) / 4)};
    int32_t anBase[2] = {-1, -1};
    {
        std::lock_guard<std::mutex> lock(Particles::GetParticleGeometryLock());
        // All or nothing for each kind: with 100 quads used, 30 new ones and a capacity of 120,
        // none of that kind are drawn. Only the counter needs the lock, because the reserved
        // ranges do not overlap and can be filled afterwards in parallel.
        for (int kind = 0; kind < 2; ++kind)
            if (anNew[kind] > 0 && int64_t(s_Store.anUsed[p][kind]) + anNew[kind] <= s_Store.nCapacity)
            {
                anBase[kind] = s_Store.anUsed[p][kind];
                s_Store.anUsed[p][kind] += anNew[kind];
            }
    }
    for (int64_t i = 0; i < m_nOps; ++i)
    {
        auto* op = static_cast<ParRenderOp*>(GetOp(i));
        const int kind = op->IsDecal() ? 1 : 0;
        // An operation whose kind got no room must report zero quads, or it would draw another
        // object's vertices.
        if (op->m_anQuads[p] == 0 || anBase[kind] < 0)
        {
            op->m_anFirstQuad[p] = -1;
            op->m_anQuads[p] = op->m_anQuads[p] && anBase[kind] < 0 ? 0 : op->m_anQuads[p];
        }
        else
            op->m_anFirstQuad[p] += anBase[kind];
    }
    if (anBase[0] >= 0)
        std::memcpy(&s_Store.aParticles[p][size_t(anBase[0]) * 4], t.aParticles.data(), size_t(anNew[0]) * 4 * 40);
    if (anBase[1] >= 0)
        std::memcpy(&s_Store.aDecals[p][size_t(anBase[1]) * 4], t.aDecals.data(), size_t(anNew[1]) * 4 * 52);
    return anBase[0] >= 0 || anBase[1] >= 0;
}

// Writes this operation's quads and advances pPv or pDv past them. One pass counts and measures to
// fix the box, since positions are stored relative to it, and a second pass writes. World-space
// operations work in world units, the others in the object's own space, including the camera data.
void ParRenderObj::ParRenderOp::BuildOpGeometry(const Matrix4x4& mWorld, const ParticleSortRecord* pSort,
                                                int32_t nSorted, ParticleVertex*& pPv, DecalVertex*& pDv)
{
    ParRenderObj& o = *m_pObj;
    const int32_t par = g_nBuildParity.load(std::memory_order_relaxed) & 1;
    if (o.m_aParticles.empty() || s_Store.nCapacity <= 0)
        return;
    const bool bFace = m_nFaceNormal != 0;
    const bool bWorldOp = (m_uFlags & Particles::erfWorldSpace) != 0;

    // 2. Per-emitter state.
    std::vector<EmitterBuild> aE(o.m_aBehaviors.size());
    for (size_t b = 0; b < o.m_aBehaviors.size(); ++b)
    {
        Behavior* e = o.m_aBehaviors[b];
        const EmitterSettings* s = e->GetEmitterSettings();
        if (!s)
            continue;
        EmitterBuild& x = aE[b];
        x.pSettings = s;
        x.pEmitter = e;
        x.nKind = s->m_nGeometryBuilding;
        // Frame counts below 1 (no "frames") are one frame.
        x.nFramesX = std::max(s->m_anFrames[0], 1);
        x.nFramesY = std::max(s->m_anFrames[1], 1);
        x.fDecalDepth = s->m_fDecalDepth;
        e->GetLastPosition(x.vLast);
        std::memcpy(x.vJoint, x.vLast, sizeof x.vLast);
        x.fCellW = 1.0f / float(x.nFramesX);
        x.fCellH = 1.0f / float(x.nFramesY);
        // The setting is in thousandths of the texture: 2 pulls ribbon edges in by 0.002, which
        // keeps filtering from picking up the neighbouring frame. Emitters without a texture of
        // their own get no shrink.
        if (b < size_t(m_nTextures) && m_pTextures[b] != -1)
            x.fShrinkU = x.fShrinkV = float(Kesh::Vars::vell_ParticleTexCoordsShrink.m_nValue) / 1000.0f;
    }
    // 3. Scale.
    float s = 1.0f;
    // The length of the matrix's X axis stands for the scale of all axes.
    if (o.m_uFlags & pdfScaleWithObject)
        s = std::sqrt(mWorld.m[0][0] * mWorld.m[0][0] + mWorld.m[0][1] * mWorld.m[0][1] + mWorld.m[0][2] * mWorld.m[0][2]);

    // Splits a group between its two operations: particles without a facing go to the billboard
    // one, the others to the oriented one.
    auto belongs = [&](const Particle& q) {
        return q.m_uBins && (q.m_uFlags & Particles::pfVisible) && q.m_nGroup == m_nGroup &&
               ((q.m_uFacing != 0) == bFace);
    };
    // 4. Counting pass.
    int64_t nCounted = 0;
    float M = 0.0f;
    for (const Particle& q : o.m_aParticles)
    {
        if (!belongs(q) || q.m_nEmitter >= aE.size() || !aE[q.m_nEmitter].pSettings)
            continue;
        EmitterBuild& x = aE[q.m_nEmitter];
        if (x.nKind == Particles::egbDecal)
        {
            if (!bFace)
                continue;
            // The farthest point of a decal from its centre: 0.75 of the larger side covers the
            // half diagonal (about 0.707), combined with the depth at a right angle. Size 8 and
            // depth 2.5 give sqrt(36 + 6.25) = 6.5.
            const float h = 0.75f * std::max(q.m_fSizeX, q.m_fSizeY);
            M = std::max(M, std::sqrt(h * h + x.fDecalDepth * x.fDecalDepth));
        }
        else if (x.nKind == Particles::egbRibbon && x.fRibbonWidth < 0.0f)
        {
            x.fRibbonWidth = s * q.m_fSizeX * 10.0f;
            M = std::max(M, x.fRibbonWidth);
        }
        ++x.nCount;
        ++nCounted;
    }
    if (nCounted == 0)
        return;

    // 5. The box.
    const int sp = bWorldOp ? 1 : 0;
    const float fLargest = o.m_fSpaceMaxSize[sp];
    // Stored before s is reset below, so it includes the object's scale in either space.
    m_afMaxParticleSize[par] = fLargest * s;
    float S = fLargest * s;
    // Vertices of these operations stay in object space, where the object's scale must not be
    // applied to sizes as well.
    if (!bWorldOp)
    {
        s = 1.0f;
        S = fLargest;
    }
    // The stored box holds particle centres only. The margin makes room for corners at any
    // rotation, as anything outside would be clamped flat onto the box faces.
    const float g = std::max(0.75f * S, M);
    Quantizer qz;
    float vLo[3], vHi[3];
    for (int c = 0; c < 3; ++c)
    {
        vLo[c] = o.m_aSpaceBox[sp][c] - g;
        vHi[c] = o.m_aSpaceBox[sp][3 + c] + g;
        const float centre = (vLo[c] + vHi[c]) * 0.5f;
        // The lower limit avoids a division by zero for a box without extent on this axis.
        const float half = std::max(vHi[c] - centre, 1e-4f);
        m_avBoxCenter[par][c] = qz.c[c] = centre;
        m_avBoxHalf[par][c] = half;
        qz.k[c] = 32767.0f / half;
    }
    // 6. The ice factor: how cold the heat grid is under the operation.
    m_fIceFactor = 0.0f;
    // Sampled once for the operation, at the box centre for world-space particles and at the
    // object's origin otherwise.
    if (m_pSettings && m_pSettings->m_fMatIce != 0.0f)
        m_fIceFactor = SampleIceFactor(bWorldOp ? qz.c[0] : mWorld.m[3][0], bWorldOp ? qz.c[1] : mWorld.m[3][1],
                                       m_pSettings->m_fMatIce);
    // 7. View data: toward the camera, the camera position and its up axis.
    const Matrix4x4& V = o.m_mView;
    // The columns of the view matrix hold the camera's axes. The third points away from the
    // viewer, hence the minus.
    float vC[3] = {-V.m[0][2], -V.m[1][2], -V.m[2][2]};
    float vUp[3] = {V.m[0][1], V.m[1][1], V.m[2][1]};
    float vCam[3];
    // The view maps p to p*R + t, so the camera sits at -t times the transposed R. Without
    // rotation, t = (0, 0, 5) puts it at (0, 0, -5).
    for (int i = 0; i < 3; ++i)
        vCam[i] = -(V.m[3][0] * V.m[i][0] + V.m[3][1] * V.m[i][1] + V.m[3][2] * V.m[i][2]);
    // Everything below compares the camera with particle positions, so both must be in the same
    // space. The inverse may carry scale, which is why the two directions are normalised
    // afterwards.
    if (!bWorldOp)
    {
        Matrix4x4 inv;
        MatrixInverseAffine(&inv, mWorld);
        XformDir(inv, vC, vC);
        XformDir(inv, vUp, vUp);
        XformPoint(inv, vCam, vCam);
    }
    Normalize(vC);
    Normalize(vUp);
    // 8. The texture priority: the projected rectangle of the box's near corners.
    m_fTexturePriority = 0.0f;
    if (const EngineState* e = GetEngineState())
        if (const Matrix4x4* P = e->GetBuildProjectionMatrix())
        {
            float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
            for (int k = 0; k < 4; ++k)
            {
                float pt[3] = {(k & 1) ? vHi[0] : vLo[0], (k & 2) ? vHi[1] : vLo[1], vLo[2]};
                if (!bWorldOp)
                    XformPoint(mWorld, pt, pt);
                XformPoint(V, pt, pt);
                float px = 0, py = 0;
                for (int r = 0; r < 3; ++r)
                    px += pt[r] * P->m[r][0], py += pt[r] * P->m[r][1];
                px += P->m[3][0], py += P->m[3][1];
                x0 = k ? std::min(x0, px) : px, x1 = k ? std::max(x1, px) : px;
                y0 = k ? std::min(y0, py) : py, y1 = k ? std::max(y1, py) : py;
            }
            m_fTexturePriority = (x1 - x0) * (y1 - y0) * float(Kesh::Vars::vell_ParticlesDtmModifier.m_nValue) / 100.0f;
        }

    // Sizes are stored as fractions of the largest size S: with S = 8 and s = 1, a size of 2
    // becomes 8191. If S is zero all sizes become zero.
    const float fInvS = S > 0.0f ? 32767.0f / S : 0.0f;
    auto normSize = [&](float v) { return ClampS16(float(ClampToInt(s * v * fInvS, -40000.0f, 40000.0f))); };

    // Ribbon quads: joint - side_j h_j, end - side_e h_e, end + side_e h_e, joint + side_j h_j.
    const uint32_t uReversedView = [&] {
        const float r[3] = {-vC[0], -vC[1], -vC[2]};
        return PackDirection(r);
    }();
    // Each end takes size, colour and alpha from its own particle, so neighbouring quads agree
    // along the edge they share. The frame is that of the joint particle for all four corners.
    auto ribbonQuad = [&](EmitterBuild& x, const float* vJ, const float* vJSide, const float* vEnd, const float* vEndSide,
                          const Particle& pj, const Particle& pe) {
        const float hj = s * pj.m_fSizeY * 0.5f, he = s * pe.m_fSizeY * 0.5f;
        // The texture runs from the right edge at the joint to the left edge at the end: frame 1
        // of 4 with a shrink of 0.002 gives 0.498 and 0.252.
        const float uJ = (pj.m_nFrameX + 1) * x.fCellW - x.fShrinkU, uE = pj.m_nFrameX * x.fCellW + x.fShrinkU;
        const float vMinus = (pj.m_nFrameY + 1) * x.fCellH - x.fShrinkV, vPlus = pj.m_nFrameY * x.fCellH + x.fShrinkV;
        const float* pos[4] = {vJ, vEnd, vEnd, vJ};
        const float* side[4] = {vJSide, vEndSide, vEndSide, vJSide};
        const float sign[4] = {-1, -1, 1, 1};
        const float hh[4] = {hj, he, he, hj};
        const Particle* who[4] = {&pj, &pe, &pe, &pj};
        for (int i = 0; i < 4; ++i)
        {
            ParticleVertex& v = *pPv++;
            v = ParticleVertex{};
            float pt[3];
            for (int c = 0; c < 3; ++c)
                pt[c] = pos[i][c] + sign[i] * side[i][c] * hh[i];
            qz.Put(pt, v.aPos);
            v.aNm[0] = int16_t(who[i]->m_nAlphaTest);
            if (bFace)
                WritePackedToNm(uReversedView, v.aNm);
            std::memcpy(v.aColor, who[i]->m_vColor, sizeof v.aColor);
            v.aTexA[0] = ClampS16(((i == 0 || i == 3) ? uJ : uE) * 32767.0f);
            v.aTexA[1] = ClampS16((sign[i] < 0 ? vMinus : vPlus) * 32767.0f);
        }
    };

    // 9. The geometry pass.
    const int32_t nWalk = pSort ? nSorted : int32_t(o.m_aParticles.size());
    for (int32_t w = 0; w < nWalk; ++w)
    {
        const int32_t slot = pSort ? pSort[w].nSlot : w;
        const Particle& q = o.m_aParticles[size_t(slot)];
        if (!belongs(q) || q.m_nEmitter >= aE.size() || !aE[q.m_nEmitter].pSettings)
            continue;
        EmitterBuild& x = aE[q.m_nEmitter];
        // Each kind writes only the vertices its operation's temporaries were sized for.
        if ((x.nKind == Particles::egbDecal) != IsDecal())
            continue;
        if (x.nKind == Particles::egbRibbon)
        {
            float seg[3] = {q.m_vPos[0] - x.vLast[0], q.m_vPos[1] - x.vLast[1], q.m_vPos[2] - x.vLast[2]};
            float segn[3] = {seg[0], seg[1], seg[2]};
            const float len = Normalize(segn);
            // Points closer than 0.1 or seen almost end-on (within about 2.6 degrees) have no
            // usable side direction. Skipping leaves vLast alone, so the next particle is measured
            // from the same point.
            if (len < 0.1f || 1.0f - std::fabs(Dot(segn, vC)) <= 0.001f)
                continue;
            float side[3];
            Cross(seg, vC, side);
            Normalize(side);
            if (x.pPrev)
            {
                const Particle& prev = *x.pPrev;
                // The wanted distance between joints, from the joint particle's X size. Before the
                // first quad, a tenth of the ribbon width gives the size of the first counted
                // particle.
                const float spacing = x.pJoint ? s * x.pJoint->m_fSizeX : 0.1f * x.fRibbonWidth;
                float vEnd[3] = {x.vLast[0], x.vLast[1], x.vLast[2]};
                float vEndSide[3] = {x.vLastSide[0] + side[0], x.vLastSide[1] + side[1], x.vLastSide[2] + side[2]};
                Normalize(vEndSide);
                bool bQuad = true;
                bool bSphere = false;
                // If the previous particle is too near the joint, the quad ends where the new
                // segment leaves a sphere of radius spacing around the joint. With the joint at 0,
                // spacing 2, the previous particle at 1 and the new one at 4, t is 1/3 and the
                // quad ends at 2. If the segment stays inside the sphere, no quad is written yet.
                if (x.fPending < spacing)
                {
                    float tHit = 0.0f;
                    if (RaySphereIntersect(x.vLast, seg, x.vJoint, spacing, tHit) && tHit >= 0.0f && tHit <= 1.0f)
                    {
                        for (int c = 0; c < 3; ++c)
                            vEnd[c] = x.vLast[c] + seg[c] * tHit;
                        std::memcpy(vEndSide, side, sizeof side);
                        bSphere = true;
                    }
                    else
                        bQuad = false;
                }
                if (bQuad)
                {
                    const Particle* pj = x.pJoint;
                    if (!pj)
                    {
                        // The first quad: the joint may lie at most W behind the end, and its
                        // colour runs on backwards from the previous particle.
                        if (x.fPending > x.fRibbonWidth && x.fPending > 0.0f)
                        {
                            float dir[3] = {x.vJoint[0] - vEnd[0], x.vJoint[1] - vEnd[1], x.vJoint[2] - vEnd[2]};
                            Normalize(dir);
                            for (int c = 0; c < 3; ++c)
                                x.vJoint[c] = vEnd[c] + dir[c] * x.fRibbonWidth;
                            x.fPending = x.fRibbonWidth;
                        }
                        // A copy, since only its colour and alpha are changed and the real
                        // particle must stay as it is.
                        x.start = prev;
                        // Continues the fade past the previous particle by the same slope: 0.8
                        // here and 0.6 at the next one, with half a segment to cover, gives 0.9 at
                        // the joint.
                        const float r = x.fPending / len;
                        for (int c = 0; c < 4; ++c)
                            x.start.m_vColor[c] =
                                std::clamp(prev.m_vColor[c] + (prev.m_vColor[c] - q.m_vColor[c]) * r, 0.0f, 20.0f);
                        x.start.m_nAlphaTest = ClampToInt(
                            float(prev.m_nAlphaTest) + (float(prev.m_nAlphaTest) - float(q.m_nAlphaTest)) * r, 0.0f, 255.0f);
                        pj = &x.start;
                    }
                    // The first joint has no side of its own and borrows the end's, so the first
                    // quad starts without a twist.
                    const float* vJSide = x.bJointSide ? x.vJointSide : vEndSide;
                    ribbonQuad(x, x.vJoint, vJSide, vEnd, vEndSide, *pj, prev);
                    // The end becomes the next joint with the same side vector, so the following
                    // quad begins on exactly this edge and no gap opens.
                    std::memcpy(x.vJoint, vEnd, sizeof vEnd);
                    std::memcpy(x.vJointSide, vEndSide, sizeof vEndSide);
                    x.bJointSide = true;
                    x.pJoint = x.pPrev;
                }
                // After a cut the pending length equals the spacing, so with equal sizes the next
                // particle finishes a quad at its predecessor without another sphere test.
                x.fPending = bSphere ? spacing : len;
            }
            else
                x.fPending = len;
            std::memcpy(x.vLast, q.m_vPos, sizeof x.vLast);
            std::memcpy(x.vLastSide, side, sizeof side);
            x.pPrev = &q;
            continue;
        }
        if (x.nKind == Particles::egbDecal && !bFace)
            continue;
        bool bLogged = x.bOutlineLogged;
        const float* pOutline = OutlineOf(x, q, bLogged);
        x.bOutlineLogged = bLogged;
        float aPoints[8];
        if (pOutline)
            std::memcpy(aPoints, pOutline, sizeof aPoints);
        else
            for (int i = 0; i < 4; ++i)
            {
                aPoints[2 * i] = (q.m_nFrameX + aFullOutline[2 * i]) * x.fCellW;
                aPoints[2 * i + 1] = (q.m_nFrameY + aFullOutline[2 * i + 1]) * x.fCellH;
            }
        float aU[4], aV[4], aCx[4], aCy[4];
        for (int i = 0; i < 4; ++i)
        {
            // Outline points are kept inside the frame's cell so that a trimmed quad never shows a
            // neighbouring frame. aU and aV are the same points as fractions of the cell: u 0.375
            // in frame 1 of 4 is 0.5.
            aCx[i] = std::clamp(aPoints[2 * i], q.m_nFrameX * x.fCellW, (q.m_nFrameX + 1) * x.fCellW);
            aCy[i] = std::clamp(aPoints[2 * i + 1], q.m_nFrameY * x.fCellH, (q.m_nFrameY + 1) * x.fCellH);
            aU[i] = std::clamp(aCx[i] / x.fCellW - q.m_nFrameX, 0.0f, 1.0f);
            aV[i] = std::clamp(aCy[i] / x.fCellH - q.m_nFrameY, 0.0f, 1.0f);
        }
        const int16_t sx = normSize(q.m_fSizeX), sy = normSize(q.m_fSizeY);
        const int16_t nRot = Rotation(q.m_fAngle);

        if (!bFace)
        {
            // Billboards: the vertex shader places the corners.
            int16_t aPos[3];
            // All four vertices get the same centre; the corner offset travels in aNm and the
            // rotation in aPos[3].
            qz.Put(q.m_vPos, aPos);
            for (int i = 0; i < 4; ++i)
            {
                ParticleVertex& v = *pPv++;
                v = ParticleVertex{};
                v.aPos[0] = aPos[0], v.aPos[1] = aPos[1], v.aPos[2] = aPos[2], v.aPos[3] = nRot;
                v.aNm[0] = int16_t(q.m_nAlphaTest);
                // A u of 0, 0.5 and 1 becomes -sx, 0 and +sx. The second axis is negated because v
                // grows downwards.
                v.aNm[1] = ClampS16((2.0f * aU[i] - 1.0f) * sx);
                v.aNm[2] = ClampS16(-(2.0f * aV[i] - 1.0f) * sy);
                std::memcpy(v.aColor, q.m_vColor, sizeof v.aColor);
                v.aTexA[0] = ClampS16(aCx[i] * 32767.0f);
                v.aTexA[1] = ClampS16(aCy[i] * 32767.0f);
            }
            continue;
        }

        // Oriented quads and decals: the two axes and the normal.
        float A[3], B[3], n[3];
        uint32_t uPackedN;
        int16_t nQuadRot = nRot;
        if (q.m_uFacing == Particles::pfcCopiedVelocity)
        {
            float d[3] = {q.m_vDir[0], q.m_vDir[1], q.m_vDir[2]};
            // A direction too short to normalise becomes zero, and both axes with it, so the quad
            // collapses to a point.
            Normalize(d, 1e-9f);
            // Seen end-on, the cross product with the view would vanish, so the camera's up axis
            // is used for the width instead.
            if (1.0f - std::fabs(Dot(d, vC)) > 0.001f)
            {
                Cross(d, vC, A);
                Normalize(A);
            }
            else
                std::memcpy(A, vUp, sizeof A);
            std::memcpy(B, d, sizeof B);
            n[0] = 0, n[1] = 0, n[2] = 1;
            nQuadRot = 0;
        }
        else if (!(q.m_uFacing & Particles::pfcAlongMovement))
        {
            std::memcpy(n, q.m_vDir, sizeof n);
            // Any tangent will do as the start for the rotation: a horizontal one at right angles
            // to the normal, or the X axis when the normal is nearly vertical. For normal (0, 0,
            // 1) and 90 degrees, the axes X and Y turn into Y and -X.
            float tt[3] = {1, 0, 0};
            if (std::fabs(n[2]) < 0.99f)
            {
                tt[0] = -n[1], tt[1] = n[0], tt[2] = 0;
                Normalize(tt);
            }
            float bb[3];
            Cross(n, tt, bb);
            float nn[3] = {n[0], n[1], n[2]};
            Normalize(nn);
            Rotate(tt, nn, q.m_fAngle);
            Rotate(bb, nn, q.m_fAngle);
            std::memcpy(A, tt, sizeof A);
            std::memcpy(B, bb, sizeof B);
        }
        else
        {
            float v[3] = {q.m_vVel[0], q.m_vVel[1], q.m_vVel[2]};
            Normalize(v, 1e-9f);
            float r[3];
            if (q.m_uFacing & Particles::pfcExplicitDir)
                std::memcpy(r, q.m_vDir, sizeof r);
            else
                std::memcpy(r, vC, sizeof r);
            // A reference nearly parallel to the movement leaves nothing after the projection
            // below, so a horizontal vector at right angles to the movement replaces it, or the X
            // axis for vertical movement.
            if (std::fabs(Dot(v, r)) > 0.99f)
            {
                if (std::fabs(v[2]) >= 0.99f)
                    r[0] = 1, r[1] = 0, r[2] = 0;
                else
                {
                    r[0] = -v[1], r[1] = v[0], r[2] = 0;
                    Normalize(r);
                }
            }
            // Removing the part of r along v leaves a normal that is square to the movement and as
            // close to r as possible.
            const float d = Dot(v, r);
            for (int c = 0; c < 3; ++c)
                n[c] = r[c] - v[c] * d;
            Normalize(n);
            float sd[3];
            Cross(v, n, sd);
            Normalize(sd);
            if (q.m_uFacing & Particles::pfcTurnWithMovement)
            {
                Rotate(sd, n, q.m_fAngle);
                Rotate(v, n, q.m_fAngle);
            }
            std::memcpy(A, sd, sizeof A);
            std::memcpy(B, v, sizeof B);
        }
        // The constant equals PackDirection of (0, 0, 1), the normal set for this facing above.
        uPackedN = q.m_uFacing == Particles::pfcCopiedVelocity ? 0x7F7FFFu : PackDirection(n);
        // Packed before the axes are multiplied by the size, as the packing expects components
        // from -1 to 1.
        float vA[3] = {A[0], A[1], A[2]};
        Normalize(vA);
        const uint32_t uPackedA = PackDirection(vA);
        for (int c = 0; c < 3; ++c)
        {
            A[c] *= s * q.m_fSizeX;
            B[c] *= s * q.m_fSizeY;
        }
        float aCorner[4][3];
        // A u or v of 0 lies on the positive side of its axis and 1 on the negative side, so
        // trimmed outlines move the corners inwards without distorting the picture.
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 3; ++c)
                aCorner[i][c] = q.m_vPos[c] + (0.5f - aU[i]) * A[c] + (0.5f - aV[i]) * B[c];

        if (x.nKind != Particles::egbDecal)
        {
            for (int i = 0; i < 4; ++i)
            {
                ParticleVertex& v = *pPv++;
                v = ParticleVertex{};
                qz.Put(aCorner[i], v.aPos);
                v.aPos[3] = nQuadRot;
                v.aNm[0] = int16_t(q.m_nAlphaTest);
                WritePackedToNm(uPackedN, v.aNm);
                std::memcpy(v.aColor, q.m_vColor, sizeof v.aColor);
                v.aTexA[0] = ClampS16(aCx[i] * 32767.0f);
                v.aTexA[1] = ClampS16(aCy[i] * 32767.0f);
                v.uTexB = uPackedA;
            }
            continue;
        }
        // Decals: the top face, then the side walls that face the camera.
        int16_t aCentre[3];
        qz.Put(q.m_vPos, aCentre);
        // Apart from the position, every vertex of a decal carries the same data, walls included:
        // the top face's normal and first axis, the sizes and the quantised centre.
        auto decalVertex = [&](const float* pt) {
            DecalVertex& v = *pDv++;
            v = DecalVertex{};
            qz.Put(pt, v.base.aPos);
            v.base.aPos[3] = nQuadRot;
            v.base.aNm[0] = int16_t(q.m_nAlphaTest);
            WritePackedToNm(uPackedN, v.base.aNm);
            std::memcpy(v.base.aColor, q.m_vColor, sizeof v.base.aColor);
            // Frame count in the high byte and frame index in the low byte: index 2 of 4 gives
            // 0x0402.
            v.base.aTexA[0] = int16_t((x.nFramesX & 0xFF) << 8 | q.m_nFrameX);
            v.base.aTexA[1] = int16_t((x.nFramesY & 0xFF) << 8 | q.m_nFrameY);
            v.base.uTexB = uPackedA;
            v.aTexC[0] = sx, v.aTexC[1] = sy;
            v.aTexD[0] = aCentre[0], v.aTexD[1] = aCentre[1], v.aTexD[2] = aCentre[2];
        };
        DecalVertex* pFirst = pDv;
        for (int i = 0; i < 4; ++i)
            decalVertex(aCorner[i]);
        float nn[3] = {n[0], n[1], n[2]};
        Normalize(nn);
        // The limit matches the 16 vertices reserved for each decal in the scratch.
        for (int i = 0; i < 4 && pDv - pFirst + 4 <= 16; ++i)
        {
            const float* pp = aCorner[(i + 3) & 3];
            const float* qq = aCorner[i];
            // For corners in the default order, the edge crossed with the normal points out of the
            // decal, so a positive product with the vector to the camera means that the wall's
            // outside is visible.
            float e[3] = {pp[0] - qq[0], pp[1] - qq[1], pp[2] - qq[2]};
            float en[3];
            Cross(e, nn, en);
            const float toCam[3] = {vCam[0] - qq[0], vCam[1] - qq[1], vCam[2] - qq[2]};
            if (Dot(en, toCam) <= 0.0f)
                continue;
            float qd[3], pd[3];
            for (int c = 0; c < 3; ++c)
            {
                // Walls run from the top face against the normal by the decal's depth.
                qd[c] = qq[c] - x.fDecalDepth * nn[c];
                pd[c] = pp[c] - x.fDecalDepth * nn[c];
            }
            decalVertex(pp);
            decalVertex(qq);
            decalVertex(qd);
            decalVertex(pd);
        }
    }
    // 10. Close the ribbons.
    for (EmitterBuild& x : aE)
    {
        if (x.nKind != Particles::egbRibbon || !x.pPrev)
            continue;
        // A ribbon that never wrote a quad uses its last accepted particle for both ends, which
        // can still join it to the emitter.
        const Particle& pj = x.pJoint ? *x.pJoint : *x.pPrev;
        const float d[3] = {x.vLast[0] - x.vJoint[0], x.vLast[1] - x.vJoint[1], x.vLast[2] - x.vJoint[2]};
        const float dist = std::sqrt(Dot(d, d));
        // The remaining piece is drawn only from one spacing up to the ribbon width; a shorter
        // rest is left open until the particles have moved further.
        if (dist >= s * pj.m_fSizeX && dist <= x.fRibbonWidth)
        {
            const float* vJSide = x.bJointSide ? x.vJointSide : x.vLastSide;
            ribbonQuad(x, x.vJoint, vJSide, x.vLast, x.vLastSide, pj, *x.pPrev);
        }
    }
}

} // namespace Vell
