// Look-at targets: per object, named aims of a bone at a world point or at a spot of another
// object, within pitch and yaw limits. Scripts set them on the game thread; the renderer's
// animation blender applies them from its workers (RunBlenderPass). One lock guards every list
// and every target field.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

class Entity;
struct GameObject;

inline constexpr uint32_t uLookatDataClassId = 0x6C617464;   // 'latd'
inline constexpr uint32_t uLookatTargetClassId = 0x6C617474; // 'latt'

class LookatTarget : public Tamb::IPersistent
{
public:
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uLookatTargetClassId; }

    // The forward axis from the "Lookat" spot and the up axis from the "Lookup" spot whose bone
    // is the target's name, in the object's current state.
    static void BindSpots(GameObject* pObject, LookatTarget& target);
    static void BindSpot(StrID idName, float* pAxis, int32_t nState, const Entity* pEntity, StrID idSpotType);

    StrID m_Name;
    int32_t m_nRenderIndex = -1;   // the renderer's controller slot
    float m_fPitchMin = -3.14159265358979f, m_fPitchMax = 3.14159265358979f;
    float m_fYawMin = -3.14159265358979f, m_fYawMax = 3.14159265358979f;
    GameObject* m_pTarget = nullptr;
    int32_t m_nTargetSpotType = -1;
    float m_Point[3] = {0, 0, 0};   // world units / 100
    float m_Forward[3] = {1, 0, 0};
    float m_Up[3] = {0, 0, 1};
    int32_t m_nStartTime = -1;
    int32_t m_nBlendTime = -1;
    uint8_t m_bChanged = 0;
    uint8_t m_bRemove = 0;
};

// What the renderer does with targets during its pass.
class ILookatController
{
public:
    virtual ~ILookatController() = default;
    // A target marked for removal, just before it leaves the list.
    virtual void Reset(const LookatTarget& target) = 0;
    // A changed target; its mark is cleared afterwards.
    virtual void Copy(LookatTarget& target) = 0;
};

class LookatData : public Tamb::IPersistent
{
public:
    // Joins the global list (game thread).
    LookatData();
    ~LookatData() override;
    LookatData(const LookatData&) = delete;
    LookatData& operator=(const LookatData&) = delete;

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uLookatDataClassId; }

    // Moves the last target into pDest (a slot of this list or elsewhere) and shortens the
    // list; look-at lock held by the caller.
    void PopTarget(LookatTarget* pDest);
    // The renderer's pass, once per pose build, on any thread: removed targets go (last to
    // first), then every changed target is copied and its mark cleared.
    void RunBlenderPass(ILookatController& controller);

    std::vector<LookatTarget> m_Targets;
    bool m_bRegistered = false;
};

// The lock shared with the renderer.
std::mutex& GetLookatLock();
// Every live look-at record (game thread).
const std::vector<LookatData*>& GetAllLookatData();
// Removes every target aiming at the object from every record.
void ForgetLookatObject(GameObject* pObject);
// Whether any target of any record aims at the object; look-at lock held by the caller.
bool IsLookatAimedAt(const GameObject* pObject);

// The object's record (null without the Ex component or without data).
LookatData* GetLookatData(GameObject* pObject);
// The Ex component's record in a stream: its class id and body, or the null id.
Tamb::ErrorText PersistLookatRef(Tamb::IPersistStream* pStream, void*& rpLookat);
void DeleteLookatData(void* pLookat);

} // namespace Kesh
