// The particle record: one flat array of these per live system, walked by every behaviour and
// read by the geometry builder as it is. A record whose bins are 0 is a free slot.
#pragma once

#include <cstdint>

namespace Vell::Particles {

// m_uFlags
enum : uint8_t
{
    pfWorldSpace = 0x01,
    pfImportant = 0x02,
    pfVisible = 0x04,
};

// m_uFacing
enum : uint32_t
{
    pfcExplicitDir = 0x01,
    pfcAlongMovement = 0x02,
    pfcCopiedVelocity = 0x04,
    pfcTurnWithMovement = 0x08,
};

inline constexpr int32_t nUnlimitedLifetime = 0x7fffffff;
inline constexpr float fCollHeightStale = 9999999.0f;

struct Particle
{
    float m_vPos[3];       // world space with pfWorldSpace, else the owner's space
    float m_vDir[3];       // facing direction, (0, 0, 1) at birth
    float m_vVel[3];       // units per second
    float m_fSizeX;
    float m_fSizeY;
    float m_fAngle;        // degrees
    float m_fAngVel;       // degrees per second
    float m_vColor[4];     // r, g, b, alpha 0..1
    float m_vBaseColor[4];
    int32_t m_nAlphaTest;  // 0..255
    int32_t m_nBaseAlphaTest;
    int32_t m_nBirthTime;  // simulation ms
    int32_t m_nLifetime;   // ms; nUnlimitedLifetime
    int32_t m_nAge;        // ms
    float m_fStartSizeX;
    float m_fStartSizeY;
    float m_fAngVelStep;
    uint32_t m_uBins;      // 0: free slot
    uint32_t m_uBehaviorBits;
    uint8_t m_nEmitter;
    uint8_t m_nGroup;
    uint8_t m_nFrameX;
    uint8_t m_nFrameY;
    uint8_t m_uFlags;
    float m_fHeightOffset;
    uint32_t m_uFacing;
    uint32_t m_uRandom;
    float m_vCollPlane[4];
    float m_fCollHeight;
};

static_assert(sizeof(Particle) == 164, "the geometry builder reads 164-byte records");

} // namespace Vell::Particles
