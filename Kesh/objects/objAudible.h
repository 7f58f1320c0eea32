// The listener's pass over audible objects: an object with a sound and efAudible holds no voice
// until it is in range of the main listener; then a voice starts that joins the sound where it
// has got to, with a fade-in. Ended sounds and objects without a playable sound leave the pass.
#pragma once

#include <cstdint>
#include <vector>

#include "objects/objMap.h"

namespace Kesh {

struct GameObject;
class SoundListener;

// The per-object step; always continues the enumeration. Holds references to values the
// listener update keeps alive during the pass.
class VisitAudibleObject
{
public:
    VisitAudibleObject(const int32_t& nJoinThreshold, SoundListener* pListener, const float (&afMainPos)[3],
                       const float& fPlayRangeFactor)
        : m_nJoinThreshold(nJoinThreshold), m_pListener(pListener), m_afMainPos(afMainPos),
          m_fPlayRangeFactor(fPlayRangeFactor)
    {
    }
    EEnumerationStatus operator()(GameObject* pObject) const;

private:
    const int32_t& m_nJoinThreshold;  // the update's interval + 1, ms
    [[maybe_unused]] SoundListener* m_pListener;   // held, not read
    const float (&m_afMainPos)[3];    // metres
    const float& m_fPlayRangeFactor;  // "listener.PlayThreshold" squared
};

// One view's listener: position in metres and listening radius in metres.
struct ListenerView
{
    float afPos[3];
    float fRadius;
};

// The pass of one listener update, under the live-sound lock: around each listening view (bit j
// of "listener.ViewListenMask", j below 4) the alive, audible objects of the map are visited.
void RunAudibleObjectPass(CMap* pMap, SoundListener* pListener, const std::vector<ListenerView>& aViews,
                          int32_t nInterval);

} // namespace Kesh
