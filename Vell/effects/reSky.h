// The sky: by day a 1 x 256 pair of scattering sums (Mie and Rayleigh) rendered every frame,
// which effects read as "SkyMieSum" and "SkyRaySum"; by night 9110 catalogue stars and a
// milky-way texture drawn over the lit scene, turned by the celestial pole and the scene's star
// parameters.
#pragma once

#include <cstdint>

#include "Tamb/math/mathFloat.h"

namespace Kesh {
class SceneParams;
}

namespace Tamb {
class IBlock;
}

namespace Vell {

inline constexpr int32_t nStarCount = 9110;
inline constexpr uint32_t uStarRecordSize = 12;
inline constexpr uint32_t uStarCatalogueSize = uint32_t(nStarCount) * uStarRecordSize; // 109320
inline constexpr const char* szStarCataloguePath = "BinAssets/stars.bin";
inline constexpr const char* szMilkyWayPath = "Textures/Misc/milky_way.dds";

// What the two passes read of the view being rendered.
struct TSkyView
{
    Matrix4x4 mView = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    Matrix4x4 mProjection = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    float fFovX = 1.5707964f;
    float fFovY = 1.5707964f;
    int32_t nGameTime = 0; // ms
    Kesh::SceneParams* pParams = nullptr; // read under its lock; null reads the defaults
    int32_t hColorTarget = -1;
    int32_t hDepthTarget = -1;
};

class ISky
{
public:
    virtual ~ISky() = default;
    virtual void RenderScattering(const TSkyView& view) = 0;
    virtual void RenderNightSky(const TSkyView& view) = 0;
    // "sum_ray" with the flag, else "sum_mie".
    virtual int32_t GetScatteringTexture(bool bRayleigh) = 0;
};

// The texture-manager calls of the milky way; tests put their own in. Null members use the
// texture manager.
struct TSkyTextureCalls
{
    int32_t (*pfnRegister)(const char* szPath) = nullptr; // load mode 1, under the texture lock
    int32_t (*pfnPollRead)(int32_t nId) = nullptr;        // 0 none, 1 pending, 2 failed, 3 done
    int32_t (*pfnGetHandle)(int32_t nId) = nullptr;       // starts a read when none ran
    int32_t (*pfnGetHandleOrError)(int32_t nId) = nullptr;
};
extern TSkyTextureCalls g_SkyTextureCalls;

// Render thread, with the device up: the targets, the quad, the star buffer read from the
// catalogue and the milky way's registration.
ISky* CreateSky();
void DestroySky(ISky* pSky);

// The sky whose sums the frame parameters bind; null while there is none.
extern ISky* g_pSky;

// Copies the star catalogue into pDest (uStarCatalogueSize bytes). A file of any other size is
// not read: the destination is zeroed and false returned.
bool ReadStarCatalogue(Tamb::IBlock* pFile, void* pDest);

// One catalogue record: a direction on the celestial sphere as right ascension (radians, 0..2π)
// and declination (radians, −π/2..π/2), a brightness 0..1, a colour index (B−V, −0.4..2) and the
// twinkling's phase and rate. Encoding rounds to the record's 16-bit fields.
struct TStar
{
    float fRightAscension = 0.0f;
    float fDeclination = 0.0f;
    float fBrightness = 0.0f;
    float fColorIndex = 0.0f;
    float fTwinklePhase = 0.0f;
    float fTwinkleRate = 0.0f;
};
void EncodeStarRecord(const TStar& star, uint8_t* pOut);
TStar DecodeStarRecord(const uint8_t* pRecord);

// The celestial pole of a declination (arc-seconds) and a right ascension (seconds of a day),
// both clamped to their ranges.
void ComputeCelestialPole(int32_t nDeclination, int32_t nRightAscension, float* pOut);
// The stored pole, recomputed when a pole variable was written since the last call; (0, 0, 0)
// until the first write.
const float* UpdateCelestialPole();
void ResetCelestialPole();

// (tx / w × 2.8, ty / h × 2.8, s / tx² / 256 × k², max(blue tint, 1)) with k = w / 1920.
void ComputeStarsParams(int32_t nWidth, int32_t nHeight, float tx, float ty, float s, float fBlueTint,
                        float* pOut);

// Ra × Rp × Rs × V0 × P for a pole, the scene's pole azimuth, pole altitude and rotation (tenths
// of a degree), the view matrix (its translation dropped) and the projection.
void ComputeNightSkyMatrix(const float* pPole, float fPoleAzimuth, float fPoleAltitude, float fRotation,
                           const Matrix4x4& mView, const Matrix4x4& mProjection, Matrix4x4& out);

} // namespace Vell
