/*
 * Draws ribbon trails that share one vertex buffer, cut into equal slots of ring sections. Control
 * starts in Update: it looks for a slot until one is claimed, winds the followed object's
 * attachment chain back to each missed sample time, and writes one row of vertices per sample.
 * Update runs on the build side and leaves its counters in per-parity entries; GetDrawParams and
 * Draw pick the entry that belongs to the calling thread. InitTrailBuffers has to run before the
 * first trail is made, because the constructor and the settings size themselves from the ring
 * length it stores. The slot table is atomic, so trails can claim and return slots from different
 * threads.
 */
#include "Vell/particles/paTrail.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/entities/entEntity.h"
#include "Kesh/objects/objEntityLink.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reUpdateQueues.h"
#include "Vell/device/reBufferLists.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reObjectReads.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// Create sets this bit in the custom data's flags and ApplySettings clears it.
constexpr uint32_t uSettingsChanged = 1;
// Size of the stack array in SampleTrail; it also ends the walk if parents ever formed a loop.
constexpr int32_t nMaxChain = 15;

// State shared by all trails. A slot covers nRing x nMaxTrailSpots vertices whatever the trail's
// real spot count, so a slot's start depends on its number alone.
struct TrailBuffers
{
    // Makes InitTrailBuffers run once; ReleaseTrailBuffers resets it so that the buffers can be
    // made again.
    bool bSet = false;
    int32_t nSlots = 0;
    int32_t nRing = 0;
    // One entry per slot: 0 is free, 1 is claimed.
    std::atomic<int32_t>* pSlotTable = nullptr;
    VertexBuffer vertices;
    int32_t hFormat = -1;
    // Indexed by spot count, so entries 0 and 1 stay -1.
    int32_t ahIndexBuffers[nMaxTrailSpots + 1];
    ShaderEffect* pEffect = nullptr;
    TrailBuffers() { std::fill(std::begin(ahIndexBuffers), std::end(ahIndexBuffers), -1); }
};

TrailBuffers s_Trails;

Kesh::CustomData* SettingsOf(Kesh::GameObject* o)
{
    return o && (o->m_uClassFlags & Kesh::cfTrail) ? o->GetCustomData() : nullptr;
}

// The atomic load keeps a word whole while another thread writes it, but gives no order between
// two words. Callers cast to int32_t where a setting is signed.
uint32_t Word(const Kesh::CustomData* c, int32_t i)
{
    return std::atomic_ref<const uint32_t>(c->m_Words[i]).load(std::memory_order_relaxed);
}

int32_t BuildParity() { return g_nBuildParity.load(std::memory_order_relaxed) & 1; }
// The render thread gets the entry of the frame it draws, any other thread the one being built.
int32_t CallerParity() { return (IsRenderThread() ? g_nRenderParity.load() : g_nBuildParity.load()) & 1; }

// The followed object and its attachment parents while they are attached, outermost last.
int32_t CollectChain(Kesh::GameObject* pFollowed, Kesh::GameObject** pOut)
{
    int32_t n = 0;
    // An object that is not attached is still stored, then ends the walk. A null start gives 0
    // entries.
    for (Kesh::GameObject* o = pFollowed; o && n < nMaxChain; o = o->IsAttached() ? o->GetParent() : nullptr)
        pOut[n++] = o;
    return n;
}

// Runs from the outermost parent down to the followed object, since a child's transform builds on
// its parent's transform at the same time.
void UpdateChain(Kesh::GameObject* const* pChain, int32_t n, int32_t nTime)
{
    for (int32_t i = n - 1; i >= 0; --i)
        if (RenderObj* r = RenderObjOf(pChain[i]))
            r->Update(nTime, 2);
}

} // namespace

// ---- the shared buffers ----------------------------------------------------------------------

int32_t CreateTrailIndexBuffer(int32_t N)
{
    TrailBuffers& s = s_Trails;
    if (N < 2 || N > nMaxTrailSpots)
        return -1;
    // A failed creation leaves -1 here, so the next call tries again.
    if (s.ahIndexBuffers[N] >= 0)
        return s.ahIndexBuffers[N];
    RenderDevice* d = g_pRenderDevice;
    const int32_t L = s.nRing;
    if (!d || L < 2)
        return -1;
    // The ring twice over, so that a run starting anywhere is one contiguous range.
    std::vector<uint16_t> a;
    // There are 2L - 2 segments of N - 1 quads with 6 indices each: L = 4 and N = 3 give 6 x 2 x 6
    // = 72.
    a.reserve(size_t(2 * L - 2) * size_t(N - 1) * 6);
    // The longest run starts at section L - 1 and has L - 1 segments, so it ends with segment 2L -
    // 3. With L = 4, a start at 3 uses segments 3, 4 and 5, which join sections 3-0, 0-1 and 1-2.
    for (int32_t i = 0; i <= 2 * L - 3; ++i)
        for (int32_t j = 0; j <= N - 2; ++j)
        {
            // f is spot j in one section and g the same spot in the next. With N = 3, L = 4, i = 3
            // and j = 1, f is 10 and g is 1, giving triangles 10, 11, 2 and 10, 2, 1.
            const int32_t f = j + N * (i % L), g = j + N * ((i + 1) % L);
            for (int32_t k : {f, f + 1, g + 1, f, g + 1, g})
                a.push_back(uint16_t(k));
        }
    const int32_t h = d->CreateIndexBuffer(uint32_t(a.size() * 2), 0);
    if (h >= 0)
    {
        // p stays null when the map fails, and the data then goes through WriteBuffer instead.
        void* p = nullptr;
        d->MapBuffer(h, 0, uint32_t(a.size() * 2), mfWrite | mfDiscard, p);
        if (p)
        {
            std::memcpy(p, a.data(), a.size() * 2);
            d->UnmapBuffer(h);
        }
        else
            d->WriteBuffer(h, 0, uint32_t(a.size() * 2), 0, a.data());
    }
    s.ahIndexBuffers[N] = h;
    return h;
}

void InitTrailBuffers()
{
    TrailBuffers& s = s_Trails;
    if (s.bSet)
        return;
    // Set ahead of the early returns, so a start without slots or without a device also counts as
    // done until ReleaseTrailBuffers.
    s.bSet = true;
    s.nSlots = std::max(Kesh::Vars::vell_MaxTrails.m_nValue, 0);
    // Two sections are the least that make a segment, and the phase in AppendSection divides by L
    // - 1.
    int32_t L = std::max(Kesh::Vars::vell_MaxTrailLength.m_nValue, 2);
    if (L > nMaxTrailRing)
    {
        KESH_LOG(g_LogRender, "vell.MaxTrailLength %d kept to %d", L, nMaxTrailRing);
        L = nMaxTrailRing;
    }
    // CreateTrailIndexBuffer reads this, so it must be stored before the loop at the end.
    s.nRing = L;
    if (s.nSlots == 0)
        return;
    s.pSlotTable = new std::atomic<int32_t>[size_t(s.nSlots)];
    for (int32_t i = 0; i < s.nSlots; ++i)
        s.pSlotTable[i].store(0);
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    // Ten slots with a ring of 100 give 10 x 100 x 32 = 32000 vertices, or 512000 bytes.
    const int32_t nVertices = s.nSlots * L * nMaxTrailSpots;
    s.vertices.Set(d->CreateVertexBuffer(uint32_t(nVertices) * 16, 0), 0, nVertices, 16);
    // The offsets 0 and 12 and the stride of 16 follow the layout of TrailVertex and must change
    // with it.
    const VertexElement aTrail[] = {{vsPosition, 0, vetFloat3, 0, 0}, {vsTexCoordA, 0, vetShort2N, 12, 0}};
    s.hFormat = d->CreateVertexFormat(2, aTrail);
    // The effect may still be null after this; SelectEffect then asks the cache again.
    if (IShaderCache* c = d->GetShaderCache())
        s.pEffect = c->GetEffectWithDefines(StrID("Trail.fx"), StrID());
    for (int32_t N = 2; N <= nMaxTrailSpots; ++N)
        CreateTrailIndexBuffer(N);
}

void ReleaseTrailBuffers()
{
    TrailBuffers& s = s_Trails;
    RenderDevice* d = g_pRenderDevice;
    if (s.vertices.m_hBuffer >= 0)
    {
        // Writes still queued for the buffer would land on a freed handle.
        CancelBufferUpdates(&s.vertices, &s.vertices + 1);
        if (d)
            d->DestroyResource(s.vertices.m_hBuffer);
    }
    s.vertices.Set(-1, 0, 0, 0);
    for (int32_t& h : s.ahIndexBuffers)
    {
        if (h >= 0 && d)
            d->DestroyResource(h);
        // Back to -1, so that CreateTrailIndexBuffer makes new buffers after the next start,
        // perhaps for another ring length.
        h = -1;
    }
    if (s.hFormat >= 0 && d)
        d->DestroyResource(s.hFormat);
    s.hFormat = -1;
    delete[] s.pSlotTable;
    // While the table is null, the destructor of a trail that held a slot skips giving it back.
    s.pSlotTable = nullptr;
    s.pEffect = nullptr;
    s.nSlots = 0;
    s.nRing = 0;
    s.bSet = false;
}

TrailBufferInfo GetTrailBufferInfo()
{
    const TrailBuffers& s = s_Trails;
    TrailBufferInfo i;
    i.nSlots = s.nSlots;
    i.nRing = s.nRing;
    // The entries are loaded one by one, so the count can mix moments if trails claim or return
    // slots meanwhile.
    for (int32_t k = 0; k < s.nSlots && s.pSlotTable; ++k)
        i.nTaken += s.pSlotTable[k].load() != 0 ? 1 : 0;
    i.hVertexBuffer = s.vertices.m_hBuffer;
    i.hFormat = s.hFormat;
    std::copy(std::begin(s.ahIndexBuffers), std::end(s.ahIndexBuffers), i.ahIndexBuffers);
    return i;
}

void InstallTrails()
{
    SetSpecialRenderObjFactory(sroTrail, &TrailRenderObj::Create);
}

// ---- life ------------------------------------------------------------------------------------

RenderObj* TrailRenderObj::Create(Kesh::GameObject* o)
{
    if (!o || !(o->m_uClassFlags & Kesh::cfTrail))
        return nullptr;
    // A new render object reads the settings at its first update.
    if (Kesh::CustomData* c = SettingsOf(o))
        std::atomic_ref<uint32_t>(c->m_uFlags).fetch_or(uSettingsChanged, std::memory_order_relaxed);
    return new TrailRenderObj(o);
}

TrailRenderObj::TrailRenderObj(Kesh::GameObject* o) : RenderObj(o)
{
    // Sets bits 0 and 2 and clears bits 1 and 3, leaving the other flags as the base class made
    // them.
    m_uRenderFlags = (m_uRenderFlags | 0x5u) & ~0xAu;
    // At least 2 even when the shared buffers were never set up, so the array is never empty.
    const int32_t L = std::max(s_Trails.nRing, 2);
    m_pSegmentLengths = new float[size_t(L)];
    m_nSegmentSlots = L;
    std::fill(m_pSegmentLengths, m_pSegmentLengths + L, 0.0f);
    m_uGeometryKey = 0x304000;
    // The object is its own single render operation; the destructor withdraws the pointer again.
    SetOps(static_cast<IRenderOp*>(this), 1, 0);
}

TrailRenderObj::~TrailRenderObj()
{
    // Only a claimed slot goes back: an unset trail never held one.
    if (m_nSlot >= 0 && s_Trails.pSlotTable && m_nSlot < s_Trails.nSlots)
        s_Trails.pSlotTable[m_nSlot].fetch_sub(1);
    m_nSlot = -1;
    delete[] m_pSegmentLengths;
    m_pSegmentLengths = nullptr;
    SetOps(nullptr, 0, 0);
}

// ---- the frame -------------------------------------------------------------------------------

void TrailRenderObj::ClearRing(int32_t nTime)
{
    // Keeps the slot, the spots and the settings. Old entries in m_pSegmentLengths may stay, since
    // AppendSection writes each one again before it is subtracted.
    m_nSections = 0;
    m_nRingStart = 0;
    m_fTotalLength = 0.0f;
    m_fPhase = 0.0f;
    m_bHasBox = false;
    std::memset(m_vBoxMin, 0, sizeof m_vBoxMin);
    std::memset(m_vBoxMax, 0, sizeof m_vBoxMax);
    std::memset(m_vSphereCenter, 0, sizeof m_vSphereCenter);
    m_fSphereRadius = 0.0f;
    m_bHasLastPoint = false;
    // The first dropped section advances this to 0, where the first length after a clear is
    // stored.
    m_nOldestLengthIndex = -1;
    m_nSampleTime = nTime;
}

void TrailRenderObj::ApplySettings(Kesh::GameObject* o)
{
    Kesh::CustomData* c = SettingsOf(o);
    if (!c)
        return;
    std::atomic_ref<uint32_t> flags(c->m_uFlags);
    if (!(flags.load(std::memory_order_relaxed) & uSettingsChanged))
        return;
    // Cleared before the words are read, so a change flagged after this point is still pending at
    // the next update.
    flags.fetch_and(~uSettingsChanged, std::memory_order_relaxed);
    const int32_t n = int32_t(Word(c, 0));
    // Keeps the length between 2 and the shared ring: with a ring of 100, a setting of 500 becomes
    // 100 and a setting of 0 becomes 2.
    m_nRingLength = n > 1 ? std::min(std::max(s_Trails.nRing, 2), n) : 2;
    m_fMinimumLength = float(int32_t(Word(c, 1))) / 100.0f;
}

void TrailRenderObj::ApplyMaterial(Kesh::GameObject* o)
{
    const StrID name = o ? o->GetMaterialID() : StrID();
    // Remembering the name also means that a description which could not be read is not tried
    // again until the name changes.
    if (name == m_MaterialName)
        return;
    m_MaterialName = name;
    // -1 stands for no texture, which Draw renders as plain colour.
    int32_t id = -1;
    MaterialPersist desc;
    if (!name.IsEmpty() && ReadMaterialDescription(desc, name.c_str()))
    {
        desc.ResolveTexturePaths(nullptr);
        const std::string& sPath = desc.m_asMaps[MaterialPersist::mpBaseColor];
        if (!sPath.empty() && g_pTextureManager)
            id = g_pTextureManager->RegisterTexture(sPath.c_str(), tlmAsync);
    }
    else if (!name.IsEmpty())
        KESH_LOG_ONCE(g_LogRender, "Trail material %s could not be read: the trail draws plain", name.c_str());
    // The release store pairs with the acquire loads in GetVisibleFade and Draw.
    std::atomic_ref<int32_t>(m_nTexture).store(id, std::memory_order_release);
}

void TrailRenderObj::PublishCounters()
{
    // Each value is atomic by itself but the group is not; what keeps them consistent is that the
    // render thread reads the entry of its own parity.
    const int32_t p = BuildParity();
    std::atomic_ref<int64_t>(m_anParitySections[p]).store(m_nSections, std::memory_order_relaxed);
    std::atomic_ref<int64_t>(m_anParityRingStart[p]).store(m_nRingStart, std::memory_order_relaxed);
    const float a[3] = {m_fPhase, m_fTextureScale, m_fVisibility};
    for (int i = 0; i < 3; ++i)
        std::atomic_ref<float>(m_afParityDraw[p][i]).store(a[i], std::memory_order_relaxed);
}

// The order matters: the base class refreshes the transform first, the jump test uses it, the
// settings fix the ring length, and only then is a slot claimed or a section sampled.
bool TrailRenderObj::Update(int32_t t, uint32_t uUpdateFlags)
{
    Kesh::GameObject* o = m_pObject.load(std::memory_order_acquire);
    if (!o)
        return false;
    // Tests two flag bits but clears only 0x8000000, so while the other bit is set the colour is
    // read again at every update.
    if (GameFlagsOf(o) & 0x18000000u)
    {
        const uint32_t uColor = o->GetVisualColorModifier(t);
        const uint32_t uOpacity = uint32_t(std::clamp(o->GetLocalOpacityAt(t), 0, 255));
        // The opacity goes in the top byte and the colour keeps its lower three; Draw unpacks
        // both.
        m_uColorModifier = uOpacity << 24 | (uColor & 0xFFFFFFu);
        o->ClearGameFlags(0x8000000u);
    }
    if (RenderObj::Update(t, uUpdateFlags))
        return true;
    Kesh::CustomData* c = SettingsOf(o);
    if (!c)
        return false;
    const int32_t p = BuildParity();
    const int32_t nJump = int32_t(Word(c, 3));
    // A jump distance of 0 or less turns the test off. A setting of 300 clears the ring once the
    // trail is more than 3 units from the last sampled point; squares are compared to save the
    // root.
    if (nJump > 0 && m_bHasLastPoint)
    {
        const Vec3& q = m_aTransforms[p].m_vPos;
        const float d[3] = {m_vLastPoint[0] - q.x, m_vLastPoint[1] - q.y, m_vLastPoint[2] - q.z};
        const float j = float(nJump) / 100.0f;
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > j * j)
            ClearRing(t);
    }
    ApplySettings(o);
    ApplyMaterial(o);
    if (m_nSlot == -1)
    {
        // Tried again at each update until the spots are found and a slot is free. The counters
        // are published on failure too, so readers see zero sections.
        if (!SetupTrail(o))
        {
            PublishCounters();
            return false;
        }
        // Sampling starts at this moment, so the test below fails in the claiming update and the
        // first section comes with a later time.
        m_nSampleTime = t;
        m_nProvisionalTime = 0;
    }
    if (t != m_nSampleTime + m_nProvisionalTime)
    {
        // An interval that is not positive falls back to 4 ms.
        const int32_t b = int32_t(Word(c, 2));
        SampleTrail(o, t, b > 0 ? b : 4);
    }
    // After sampling, so that the drawn range never reaches a section this build overwrote.
    PublishCounters();
    GetWorldBoundingSphere(p);
    return false;
}

bool TrailRenderObj::SetupTrail(Kesh::GameObject* o)
{
    if (s_Trails.nSlots <= 0 || !o || !o->IsAttached())
        return false;
    Kesh::CustomData* c = SettingsOf(o);
    Kesh::GameObject* f = o->GetParent();
    Kesh::Entity* e = f ? f->m_pEntity : nullptr;
    Kesh::IEntityLink* link = Kesh::GetEntityLink();
    if (!c || !e || !link)
        return false;
    std::string sBase = link->GetSpotName(e, int32_t(Word(c, 4))).c_str();
    // Strips the trailing digits: a first spot "Trail1" gives the base "Trail", to which the loop
    // below adds 1, 2 and so on.
    while (!sBase.empty() && sBase.back() >= '0' && sBase.back() <= '9')
        sBase.pop_back();
    if (sBase.empty())
        return false;
    const int32_t nState = StateOf(f);
    int32_t aSpots[nMaxTrailSpots];
    int32_t n = 0;
    // Counts without gaps: if Trail1, Trail2 and Trail4 exist, the search stops at 3 and the
    // ribbon is two spots wide. Of each spot type only the first index is used.
    for (int32_t k = 1; n < nMaxTrailSpots; ++k)
    {
        const std::string sName = sBase + std::to_string(k);
        const int32_t nType = link->FindSpotTypeId(StrID(sName.c_str()));
        if (nType < 0)
            break;
        int32_t nFirst = -1, nEnd = -1;
        link->GetSpotRange(e, nState, nType, nFirst, nEnd);
        if (nFirst < 0 || nEnd <= nFirst)
            break;
        aSpots[n++] = nFirst;
    }
    if (n < 2)
        return false;
    return ClaimSlot(aSpots, n);
}

bool TrailRenderObj::ClaimSlot(const int32_t* pSpots, int32_t n)
{
    TrailBuffers& s = s_Trails;
    if (!s.pSlotTable || n < 2 || n > nMaxTrailSpots)
        return false;
    for (int32_t i = 0; i < s.nSlots; ++i)
    {
        // Reset for every slot, because a failed exchange writes the value it found into this
        // variable.
        int32_t nFree = 0;
        // The exchange tests and takes the slot in one step, so two trails cannot both get it.
        if (s.pSlotTable[i].compare_exchange_strong(nFree, 1))
        {
            m_nSlot = i;
            m_nSpots = n;
            std::copy(pSpots, pSpots + n, m_anSpots);
            m_apEffects[eiForward] = nullptr;
            SelectEffect(eiForward, 0);
            m_nSections = 0;
            m_nRingStart = 0;
            return true;
        }
    }
    return false;
}

void TrailRenderObj::SampleTrail(Kesh::GameObject* o, int32_t t, int32_t b)
{
    Kesh::GameObject* f = o->IsAttached() ? o->GetParent() : nullptr;
    Kesh::GameObject* chain[nMaxChain];
    const int32_t nChain = CollectChain(f, chain);
    RenderObj* r = RenderObjOf(f);
    float aPos[nMaxTrailSpots][3];
    // Reads the spots where the chain stands now, so UpdateChain has to run for the wanted time
    // first. Positions come in hundredths and leave in whole units.
    auto gather = [&]() {
        for (int32_t i = 0; i < m_nSpots; ++i)
        {
            Tamb::Point q(0, 0, 0);
            if (r)
                r->GetSpotVisualPos(m_anSpots[i], q, f);
            aPos[i][0] = float(q.x) / 100.0f;
            aPos[i][1] = float(q.y) / 100.0f;
            aPos[i][2] = float(q.z) / 100.0f;
        }
    };
    m_bHasBox = false;
    if (r)
    {
        const Vec3& q = r->m_aTransforms[BuildParity()].m_vPos;
        // A NaN position leaves the box unset, and the first vertex written then starts it.
        if (!std::isnan(q.x))
        {
            m_vBoxMin[0] = m_vBoxMax[0] = q.x;
            m_vBoxMin[1] = m_vBoxMax[1] = q.y;
            m_vBoxMin[2] = m_vBoxMax[2] = q.z;
            m_bHasBox = true;
        }
    }
    b = std::max(b, 1);
    // A long pause samples only the ring's worth of the gap.
    const int64_t nBehind = (int64_t(t) - m_nSampleTime) / b;
    // With a ring length of 10, an interval of 4 and a gap of 1000 ms, 250 samples are due; the
    // sample time moves to 44 ms before t and 11 are taken. The 64-bit sums avoid overflow.
    if (nBehind > m_nRingLength + 1)
        m_nSampleTime = int32_t(int64_t(t) - int64_t(m_nRingLength + 1) * b);
    while (int64_t(t) - m_nSampleTime >= b)
    {
        m_nSampleTime += b;
        UpdateChain(chain, nChain, m_nSampleTime);
        gather();
        // A section written between two sample times is only provisional; the next exact sample
        // overwrites it in place. Example with interval 4 and sample time 100: t = 102 appends a
        // provisional section, t = 103 rewrites it, and t = 105 fixes it at 104 and appends a new
        // one with offset 1.
        if (m_nProvisionalTime != 0)
        {
            RewriteSection(aPos);
            m_nProvisionalTime = 0;
        }
        else
            AppendSection(aPos);
    }
    // The loop left the chain at the last sample time; this brings it back to the current one.
    if (t != m_nSampleTime)
        UpdateChain(chain, nChain, t);
    // Keeps the ribbon's head on the object between samples.
    if (t != m_nSampleTime + m_nProvisionalTime)
    {
        gather();
        if (m_nProvisionalTime != 0)
            RewriteSection(aPos);
        else
            AppendSection(aPos);
        m_nProvisionalTime = t - m_nSampleTime;
    }
    // The box in object space.
    Matrix4x4 inv;
    m_aTransforms[BuildParity()].GetInverseMatrix(&inv, false);
    float lo[3] = {}, hi[3] = {};
    // All eight corners are transformed, since a rotation can make any of them the extreme one.
    // Bits 0, 1 and 2 of k choose minimum or maximum for x, y and z.
    for (int k = 0; k < 8; ++k)
    {
        const float w[3] = {(k & 1) ? m_vBoxMax[0] : m_vBoxMin[0], (k & 2) ? m_vBoxMax[1] : m_vBoxMin[1],
                            (k & 4) ? m_vBoxMax[2] : m_vBoxMin[2]};
        float q[3];
        for (int c = 0; c < 3; ++c)
            q[c] = w[0] * inv.m[0][c] + w[1] * inv.m[1][c] + w[2] * inv.m[2][c] + inv.m[3][c];
        for (int c = 0; c < 3; ++c)
        {
            lo[c] = k ? std::min(lo[c], q[c]) : q[c];
            hi[c] = k ? std::max(hi[c], q[c]) : q[c];
        }
    }
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c)
    {
        m_vBoxMin[c] = lo[c];
        m_vBoxMax[c] = hi[c];
        m_vSphereCenter[c] = 0.5f * (lo[c] + hi[c]);
        d2 += (hi[c] - lo[c]) * (hi[c] - lo[c]);
    }
    // Half the diagonal: a box of 2 x 3 x 6 gives 0.5 x sqrt(49) = 3.5. A non-finite size gives 0.
    m_fSphereRadius = std::isfinite(d2) ? 0.5f * std::sqrt(d2) : 0.0f;
}

namespace {

void ExtendBox(TrailRenderObj& r, const float* p)
{
    for (int c = 0; c < 3; ++c)
    {
        r.m_vBoxMin[c] = r.m_bHasBox ? std::min(r.m_vBoxMin[c], p[c]) : p[c];
        r.m_vBoxMax[c] = r.m_bHasBox ? std::max(r.m_vBoxMax[c], p[c]) : p[c];
    }
    r.m_bHasBox = true;
}

// Callers make sure that there are at least two spots, because v divides by N - 1.
void WriteSection(TrailRenderObj& r, const float (*pPos)[3], int32_t nRingPos)
{
    const int32_t N = r.m_nSpots;
    TrailVertex v[nMaxTrailSpots];
    const int16_t u = int16_t(std::clamp(int32_t(r.m_fPhase * 2048.0f), 0, 2048));
    for (int32_t i = 0; i < N; ++i)
    {
        std::memcpy(v[i].aPos, pPos[i], sizeof v[i].aPos);
        v[i].aTex[0] = u;
        // Spreads v evenly over the width: five spots get 0, 512, 1024, 1536 and 2048.
        v[i].aTex[1] = int16_t(i * 2048 / (N - 1));
        ExtendBox(r, pPos[i]);
    }
    TrailBuffers& s = s_Trails;
    // Sections are packed N vertices apart, as the index buffer for N expects, and not
    // nMaxTrailSpots apart. Slot 2, ring 100, N = 3 and position 5 give 2 x 100 x 32 + 15 = 6415.
    if (s.vertices.m_hBuffer >= 0 && r.m_nSlot >= 0)
        QueueBufferUpdate(&s.vertices, r.m_nSlot * s.nRing * nMaxTrailSpots + nRingPos * N, N, 2, v, uoCopy, false);
}

} // namespace

void TrailRenderObj::AppendSection(const float (*pPos)[3])
{
    const int32_t L = std::max(s_Trails.nRing, 2);
    if (m_nSpots < 2 || !m_pSegmentLengths)
        return;
    // The place after the newest section, wrapped: L = 100, start 98 and 5 sections give 3. When
    // all L places are in use this is the oldest section, which is dropped below.
    const int32_t nPos = (m_nRingStart + m_nSections) % L;
    // Must be set before WriteSection, which turns it into the u of the new vertices.
    m_fPhase = float(nPos) / float(L - 1);
    WriteSection(*this, pPos, nPos);
    // The trail's length is measured along the path of the last spot only.
    const float* q = pPos[m_nSpots - 1];
    float fSegment = 0.0f;
    if (m_bHasLastPoint)
    {
        const float d[3] = {q[0] - m_vLastPoint[0], q[1] - m_vLastPoint[1], q[2] - m_vLastPoint[2]};
        fSegment = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The total is a running sum, so a single NaN would stay in it for good.
        if (!std::isfinite(fSegment))
            fSegment = 0.0f;
    }
    m_bHasLastPoint = true;
    std::memcpy(m_vLastPoint, q, sizeof m_vLastPoint);
    m_fTotalLength += fSegment;
    const int32_t nStore = (m_nSections + m_nRingStart) % L;
    // While the ring fills, the count grows; after that the count stands still and the start moves
    // on.
    if (m_nSections < m_nRingLength)
        ++m_nSections;
    else
    {
        m_nOldestLengthIndex = (m_nOldestLengthIndex + 1) % L;
        m_nRingStart = (m_nRingStart + 1) % L;
        m_fTotalLength -= m_pSegmentLengths[m_nOldestLengthIndex];
    }
    // Stored only after the oldest length was taken off: with all L places in use both sit in the
    // same entry.
    m_pSegmentLengths[nStore] = fSegment;
    // All or nothing: the trail shows once its length reaches the minimum, without a gradual fade.
    m_fVisibility = m_fTotalLength >= m_fMinimumLength ? 1.0f : 0.0f;
    // L = 101 with 51 sections gives 100 x 0.8 / 50 = 1.6. Below two sections the divisor would be
    // 0.
    m_fTextureScale = m_nSections > 1 ? float(L - 1) * 0.8f / float(m_nSections - 1) : 0.0f;
}

void TrailRenderObj::RewriteSection(const float (*pPos)[3])
{
    const int32_t L = std::max(s_Trails.nRing, 2);
    if (m_nSpots < 2)
        return;
    // The newest section's place; adding L keeps the value from going negative with no sections.
    // Only vertices and box change here, not the phase, the lengths or the last point.
    WriteSection(*this, pPos, (m_nRingStart + m_nSections + L - 1) % L);
}

void TrailRenderObj::Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade)
{
    if (Kesh::Vars::vell_RenderTrails.m_nValue == 0)
        return;
    // One section has no segment to draw.
    if (std::atomic_ref<int64_t>(m_anParitySections[BuildParity()]).load(std::memory_order_relaxed) <= 1)
        return;
    queue.AddOp(staging, m_fCameraDistance, this, uSubmitFlags, fFade);
}

bool TrailRenderObj::GetLocalBoundingSphere(float* pSphere)
{
    // Four floats, centre then radius, in object space. Before the first sample they are all zero
    // and the result is still true.
    std::memcpy(pSphere, m_vSphereCenter, sizeof m_vSphereCenter);
    pSphere[3] = m_fSphereRadius;
    return true;
}

bool TrailRenderObj::GetLocalBoundingBox(float* pBox)
{
    // Six floats, minimum then maximum.
    std::memcpy(pBox, m_vBoxMin, sizeof m_vBoxMin);
    std::memcpy(pBox + 3, m_vBoxMax, sizeof m_vBoxMax);
    return true;
}

// ---- the operation ---------------------------------------------------------------------------

void TrailRenderObj::GetDrawParams(DrawParams& out)
{
    out = DrawParams();
    const TrailBuffers& s = s_Trails;
    const int32_t N = m_nSpots;
    if (m_nSlot < 0 || N < 2 || N > nMaxTrailSpots)
        return;
    const int32_t p = CallerParity();
    const int64_t nSections = std::atomic_ref<int64_t>(m_anParitySections[p]).load(std::memory_order_relaxed);
    const int64_t nStart = std::atomic_ref<int64_t>(m_anParityRingStart[p]).load(std::memory_order_relaxed);
    out.hVertexBuffer = s.vertices.m_hBuffer;
    // In bytes, so the indices count from the slot's own start: slot 2 with a ring of 100 begins
    // at 102400.
    out.nVertexOffset = m_nSlot * 16 * s.nRing * nMaxTrailSpots;
    out.hIndexBuffer = s.ahIndexBuffers[N];
    out.hVertexFormat = s.hFormat;
    out.nVertexStride = 16;
    out.nVertexCount = N * s.nRing;
    if (nSections <= 1)
        return;
    // One segment takes 6N - 6 indices. With N = 3, start 98 and 5 sections, the draw begins at
    // index 1176 and takes 48, running past the ring's end through the doubled index buffer.
    out.nFirstIndex = int32_t(nStart) * (6 * N - 6);
    out.nIndexCount = int32_t(nSections - 1) * (6 * N - 6);
}

void TrailRenderObj::SelectEffect(int32_t nIndex, uint32_t uRenderFlags)
{
    (void)uRenderFlags;
    if (nIndex < 0 || nIndex >= nEffectIndexes)
        return;
    ShaderEffect* pEffect = s_Trails.pEffect;
    if (!pEffect)
    {
        IShaderCache* c = g_pRenderDevice ? g_pRenderDevice->GetShaderCache() : nullptr;
        pEffect = c ? c->GetEffectWithDefines(StrID("Trail.fx"), StrID()) : nullptr;
    }
    if (!pEffect)
    {
        // Without an effect yet, a thread other than the render thread queues another try; the
        // render thread simply leaves the entry as it is.
        if (!IsRenderThread())
            QueueOpEffectSelection(this, nIndex);
        return;
    }
    // The low 15 bits of the key hold the effect's sort id; the rest is kept.
    m_auStateKeys[nIndex] = (m_auStateKeys[nIndex] & ~0x7FFFu) | GetEffectSortId(pEffect);
    m_apEffects[nIndex] = pEffect;
}

void TrailRenderObj::UpdatePassEffects(uint32_t uRenderFlags, uint32_t uForce)
{
    (void)uForce;
    m_uSeenFlags = uRenderFlags;
    // Covers a trail whose effect was not ready when ClaimSlot asked for it.
    if (!m_apEffects[eiForward])
        SelectEffect(eiForward, uRenderFlags);
}

float TrailRenderObj::GetVisibleFade() const
{
    // A texture still being read hides the trail; without one it draws plain.
    const int32_t nTexture = std::atomic_ref<const int32_t>(m_nTexture).load(std::memory_order_acquire);
    if (nTexture >= 0)
    {
        TextureManager* tm = g_pTextureManager;
        if (!tm || tm->PollTextureRead(nTexture) != trsDone)
            return 0.0f;
    }
    // Entry 2 is the visibility, 1 or 0, that AppendSection worked out and PublishCounters copied.
    return std::atomic_ref<const float>(m_afParityDraw[CallerParity()][2]).load(std::memory_order_relaxed);
}

void TrailRenderObj::Draw(ShaderEffect* pEffect, float fFade)
{
    ShaderProgram* prog = pEffect ? pEffect->m_pProgram : nullptr;
    if (!prog)
        return;
    static const StrID s_idParams("Params"), s_idColorModifier("ColorModifier");
    const int32_t p = CallerParity();
    auto get = [&](int i) { return std::atomic_ref<const float>(m_afParityDraw[p][i]).load(std::memory_order_relaxed); };
    // The queue sets the object's colour modifier with its own fade after this: the trail's
    // fade and opacity go in Params.
    const uint32_t c = m_uColorModifier;
    // The opacity byte counts in hundredths: 50 gives 0.5, and anything above 100 is held at 1.
    const float fOpacity = std::min(float(c >> 24) / 100.0f, 1.0f);
    // The material's texture along the trail (w 1), or none (w 0: plain colour).
    static const StrID s_idDiffuseMap("DiffuseMap");
    const int32_t nTexture = std::atomic_ref<const int32_t>(m_nTexture).load(std::memory_order_acquire);
    TextureManager* tm = g_pTextureManager;
    const uint32_t hMap = prog->GetParameterHandle(s_idDiffuseMap, nullptr);
    const bool bTextured = nTexture >= 0 && tm && hMap;
    if (bTextured)
        prog->SetTexture(hMap, tm->GetTextureHandleOrError(nTexture));
    const float aParams[4] = {get(0), get(1), fFade * GetVisibleFade() * fOpacity, bTextured ? 1.0f : 0.0f};
    if (const uint32_t h = prog->GetParameterHandle(s_idParams, nullptr))
        prog->SetParameterData(h, aParams, 1);
    // Colour bytes also take 100 as 1.0 but are not capped, so 255 gives 2.55.
    const float aColor[4] = {float((c >> 16) & 0xFF) / 100.0f, float((c >> 8) & 0xFF) / 100.0f,
                             float(c & 0xFF) / 100.0f, float(c >> 24) / 100.0f};
    if (const uint32_t h = prog->GetParameterHandle(s_idColorModifier, nullptr))
        prog->SetParameterData(h, aColor, 1);
}

} // namespace Vell
