// The frame's particle vertex store: every particle system of a frame writes its quads into one
// shared system-memory array per vertex kind; the render thread uploads both into the buffers of
// its parity, and every operation draws its range with one shared quad index buffer. Positions
// are 16-bit values in a box per operation and parity.
#pragma once

#include <cstdint>

namespace Vell {

// 40 bytes: billboards, oriented quads and ribbons.
struct ParticleVertex
{
    int16_t aPos[4];   // "POS": quantised position, w the rotation
    int16_t aNm[4];    // "NM": alpha test, then per kind
    float aColor[4];   // "CA"
    int16_t aTexA[2];  // "TCA"
    uint32_t uTexB;    // "TCB": a packed direction
};
static_assert(sizeof(ParticleVertex) == 40, "particle vertices are 40 bytes");

// 52 bytes: decal prisms.
struct DecalVertex
{
    ParticleVertex base;
    int16_t aTexC[2];  // "TCC": the two normalised sizes
    int16_t aTexD[4];  // "TCD": the quantised centre
};
static_assert(sizeof(DecalVertex) == 52, "decal vertices are 52 bytes");

struct ParticleSortRecord
{
    int32_t nKey;
    float fDistance;
    int32_t nSlot;
};
static_assert(sizeof(ParticleSortRecord) == 12, "sort records are 12 bytes");

inline constexpr int32_t nMaxParticleQuads = 16384; // 16-bit indices of four vertices a quad

void InitParticleBuffers();
// Also clears the definitions.
void ReleaseParticleBuffers();
// The buffers and arrays alone.
void ReleaseParticleStore();
// The keep fraction for the coming build from the last build's total; resets the total.
void UpdateParticleBudget();
// Render thread: the frame's arrays into the render parity's buffers; resets the counts.
void UploadParticleVertices();

// What the operations and tests read of the store.
struct ParticleStoreInfo
{
    int32_t nCapacity = 0;     // quads per vertex kind
    int32_t nKeep = 4096;      // 0..4096
    int32_t anUsed[2] = {};    // quads written this frame: particle, decal
    bool bDecalsUploaded = false;
    int32_t hParticleFormat = -1;
    int32_t hDecalFormat = -1;
    int32_t ahParticleBuffers[2] = {-1, -1};
    int32_t ahDecalBuffers[2] = {-1, -1};
    int32_t hIndexBuffer = -1;
};
ParticleStoreInfo GetParticleStoreInfo();
const ParticleVertex* GetFrameParticleVertices();
const DecalVertex* GetFrameDecalVertices();
// Adds to the frame's particle total (atomic).
void AddFrameParticleCount(int32_t n);
int64_t GetFrameParticleCount();

// The ice factor at world (x, y) metres: (1 - heat / 255) x fMatIce from the script's heat
// grid, 0 without one.
float SampleIceFactor(float x, float y, float fMatIce);

// The packed 24-bit direction of a unit vector.
uint32_t PackDirection(const float* v);
// The nearer non-negative hit parameter of a ray with a sphere.
bool RaySphereIntersect(const float* pOrigin, const float* pDir, const float* pCenter, float fRadius, float& t);

} // namespace Vell
