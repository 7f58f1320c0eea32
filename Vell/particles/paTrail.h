// Trails: a ribbon behind the numbered spots ("Trail1", "Trail2", ...) of a moving object. The
// trail's game object is attached to the object it follows; its render object samples the spots
// at a fixed interval into a ring of sections inside one shared vertex buffer and draws the ring
// with one indexed draw through "Trail.fx". The trail's settings live in the trail object's
// custom data: words 0 to 4 are the ring length in sections, the minimum visible length and the
// jump distance in 1/100 units (words 1 and 3), the sampling interval in ms (word 2) and the
// index of the first followed spot (word 4); flags bit 0 tells that they changed.
#pragma once

#include <cstdint>

#include "Tamb/base/tbStrID.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"

namespace Kesh {
struct GameObject;
}

namespace Vell {

inline constexpr int32_t nMaxTrailSpots = 32;
// 32 spots times the ring length must stay inside 16-bit indices.
inline constexpr int32_t nMaxTrailRing = 2048;

// 16 bytes: "POS" the world position, "TCA" u = phase x 2048, v = spot x 2048 / (N - 1).
struct TrailVertex
{
    float aPos[3];
    int16_t aTex[2];
};
static_assert(sizeof(TrailVertex) == 16, "trail vertices are 16 bytes");

// Renderer start and shutdown; with "vell.MaxTrails" 0 nothing is made and no trail is drawn.
void InitTrailBuffers();
void ReleaseTrailBuffers();
// The index buffer of a spot count (2 to 32), made once; its handle (-1 when none).
int32_t CreateTrailIndexBuffer(int32_t nSpots);

struct TrailBufferInfo
{
    int32_t nSlots = 0;  // T
    int32_t nRing = 0;   // L
    int32_t nTaken = 0;  // slots claimed now
    int32_t hVertexBuffer = -1;
    int32_t hFormat = -1;
    int32_t ahIndexBuffers[nMaxTrailSpots + 1] = {};
};
TrailBufferInfo GetTrailBufferInfo();

class TrailRenderObj final : public RenderObj, public IRenderOp
{
public:
    using RenderObj::operator new;
    using RenderObj::operator delete;

    // For a game object with the trail flag.
    static RenderObj* Create(Kesh::GameObject* pObject);
    explicit TrailRenderObj(Kesh::GameObject* pObject);
    ~TrailRenderObj() override;

    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    void Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade) override;
    bool GetLocalBoundingSphere(float* pSphere) override;
    bool GetLocalBoundingBox(float* pBox) override;

    void Draw(ShaderEffect* pEffect, float fFade) override;
    void GetDrawParams(DrawParams& out) override;
    void SelectEffect(int32_t nIndex, uint32_t uRenderFlags) override;
    void UpdatePassEffects(uint32_t uRenderFlags, uint32_t uForce) override;
    int32_t GetBlendKind() override { return 1; }

    // Finds the numbered spots and claims a slot; false leaves the trail unset.
    bool SetupTrail(Kesh::GameObject* pObject);
    void SampleTrail(Kesh::GameObject* pObject, int32_t nTime, int32_t nInterval);
    // A new section (or the newest one again) from N world positions in metres.
    void AppendSection(const float (*pPositions)[3]);
    void RewriteSection(const float (*pPositions)[3]);
    // Clears the ring (a jump of the followed object).
    void ClearRing(int32_t nTime);
    // Reads the settings words when they changed.
    void ApplySettings(Kesh::GameObject* pObject);
    // The trail's material: the object's material name (a material description) gives the
    // texture, read in the background; until it is read the trail draws nothing.
    void ApplyMaterial(Kesh::GameObject* pObject);
    // Claims a free slot and takes the spots given; false when no slot is free.
    bool ClaimSlot(const int32_t* pSpots, int32_t nSpots);
    // Copies the counters the render thread reads into the build parity's entries.
    void PublishCounters();
    // The fade the trail draws with, before the queue's own.
    float GetVisibleFade() const;

    int32_t m_nSlot = -1;
    int32_t m_nSpots = 0;
    int32_t m_nRingLength = 2;
    int32_t m_nSections = 0;
    int32_t m_nRingStart = 0;
    int64_t m_anParitySections[2] = {};
    int64_t m_anParityRingStart[2] = {};
    // Per parity for the render thread: phase, texture scale and visibility.
    float m_afParityDraw[2][3] = {};
    int32_t m_nSampleTime = 0;
    int32_t m_nProvisionalTime = 0;
    float m_fPhase = 0.0f;
    float m_fTextureScale = 0.0f;
    int32_t m_anSpots[nMaxTrailSpots] = {};
    int32_t m_nTexture = -1;
    StrID m_MaterialName;
    float m_vSphereCenter[3] = {};
    float m_fSphereRadius = 0.0f;
    float m_vBoxMin[3] = {};
    float m_vBoxMax[3] = {};
    bool m_bHasBox = false;
    float m_vLastPoint[3] = {};
    bool m_bHasLastPoint = false;
    float* m_pSegmentLengths = nullptr;
    int32_t m_nSegmentSlots = 0;
    float m_fTotalLength = 0.0f;
    float m_fMinimumLength = 0.0f;
    float m_fVisibility = 1.0f;
    int32_t m_nOldestLengthIndex = -1;
};

// Installs the trail render object's maker.
void InstallTrails();

} // namespace Vell
