// The sound listener: follows up to four views, hands the main view's listening point and the
// current view's reverb to the back end, keeps the sounds attached to game objects on their
// objects, fades out those that leave range, reaps finished sounds and starts the sounds of
// audible objects. Positions are in back-end units (world units x 0.01). Game thread, game lock.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/math/mathPoint.h"

namespace Tamb {
struct SoundType;
}

namespace Kesh {

struct GameObject;

class SoundListener
{
public:
    virtual ~SoundListener() = default;

    float m_afPos[4][3] = {};    // the listening point of each view
    float m_afTarget[4][3] = {}; // each point plus its view's forward vector
    float m_afRadius[4] = {};    // audible objects within it start their sounds
};

// World units to the back end's.
inline void ToListenerUnits(const Tamb::Point& p, float (&out)[3])
{
    out[0] = float(p.x) * 0.01f;
    out[1] = float(p.y) * 0.01f;
    out[2] = float(p.z) * 0.01f;
}

// Made after the back end is installed, deleted at shutdown.
extern SoundListener* g_pSoundListener;
void CreateSoundListener();
void DestroySoundListener();

// After every rendered frame: runs the update at most every "listener.UpdateTime" ms.
void TickSoundListener(int32_t nNowMs);
// The tick's next-update time starts again at the next call's time (tests).
void ResetSoundListenerTick();
void UpdateSoundListener(SoundListener* pListener, int32_t nElapsedMs);

// Starts one sound at an object (which wins) or a point, or unplaced without either. A loud
// distance below 0 takes the type's, then 400. Null on success with the handle set; else
// "Object too far", "invalid param" or the refusal of the sound manager.
Tamb::ErrorText PlayPositionalSound(SoundListener* pListener, int32_t& nHandle, const char* szName,
                                    Tamb::SoundType* pType, int32_t nVolume, uint32_t uFlags, int32_t nFadeMs,
                                    const Tamb::Point* pPoint, GameObject* pObject, float fLoudDistance,
                                    int32_t nStartOffsetMs, int32_t nLoopStart, int32_t nLoopEnd);

// The live sounds attached to an object are detached and stopped (the object is destroyed).
void StopObjectSounds(GameObject* pObject);
// The live sounds of the old object follow the new one (the object moved in memory).
void RetargetObjectSounds(GameObject* pOld, GameObject* pNew);
// Every live sound attached to an object is detached and stopped (map change, shutdown).
void StopAllObjectSounds();

} // namespace Kesh
