// The game object record: an 80-byte base that every object has, followed by the components
// its class flags select (low 8 bits), each found through one 256-entry offset table. Objects
// live in the object pool; giving an object a component it lacks moves it to a new allocation,
// and callers continue with the object they get back. Game thread only, under the game lock;
// the render-object pointer alone is shared with the render core and changes atomically.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"
#include "entities/entEntity.h"
#include "objects/objFlags.h"
#include "objects/objHandle.h"

struct lua_State;
struct MersenneState;

namespace Tamb {
struct Quaternion;
struct SoundType;
class IPersistStream;
}

namespace Kesh {

struct ClassInfo;
class Entity;
struct GameObject;
class LookatTarget;

// Extra offset and rotation of an attached object relative to its spot.
struct AttachTransform
{
    int32_t m_nOffset[3];
    int32_t m_nAxis[3];   // 4096 = unit
    int32_t m_nAngle;     // arc-minutes
};

// Bound on the depth of an attach hierarchy: the walks recurse once per level on the game
// thread's stack.
inline constexpr int32_t nMaxAttachDepth = 256;

// One entity surface placed in world space: the entity's own surface record, world coordinates.
using WorldSurface = Entity::Surface;
class IWorldSurfaceVisitor;
struct SurfaceApplyLists;

struct AttachData
{
    GameObject* m_pParent;
    GameObject* m_pFirstChild;
    GameObject* m_pNextSibling;
    AttachTransform* m_pTransform;   // owned, object pool category Other
    int16_t m_nAxis[3];
    int16_t m_nAngle;
    int32_t m_nSpot;
    int32_t m_nWorldScale;
    int32_t m_nCachedTime;
};

struct CustomData
{
    StrID m_Name;
    uint32_t m_Words[12];
    uint32_t m_uFlags;
};

// The path block of a moving object (its path request): status, the last request, the path
// it got (goal first, start last), the distance band and the movement settings.
struct PathData
{
    PathData() = default;
    // Moves the vectors; the status word is copied.
    PathData(PathData&& o) noexcept;
    PathData& operator=(const PathData&) = delete;

    GameObject* m_pDestlock;
    // Written by the game thread and by the path task's worker (result bits and 0x8000).
    std::atomic<uint32_t> m_uStatus;
    Tamb::Point m_Start;
    std::vector<Tamb::Point> m_Destinations;
    std::vector<Tamb::Point> m_Path;
    int32_t m_nMaxRange;
    int32_t m_nMinRange;
    // Smallest and largest x and y of the path points (both inclusive), z left at int32 max.
    Tamb::Box m_PathBounds;
    int32_t m_nMoveState;
    int32_t m_nWaitState;
    int32_t m_nRotation;
    int32_t m_nStepLength;
    int32_t m_nSpeed;
    uint32_t m_uMoveSpeed;
    int32_t m_nLegEndTime;
    int32_t m_nCollisionRadius;
    int32_t m_nDestlockRadius;
};
using PathRequest = PathData;

struct SoundData
{
    char* m_szName;           // owned when m_uFlags has uSoundNameOwned
    Tamb::SoundType* m_pType;
    int32_t m_nStartTime;
    int32_t m_nFadeTime;
    int32_t m_nLength;
    int32_t m_nVoice;
    int32_t m_nVolume;
    float m_fRadius;
    uint32_t m_uFlags;
};
inline constexpr uint32_t uSoundNameOwned = 0x20000;

// One animation channel; 4-byte aligned so that three fit 132 bytes (the mask pointer is kept
// as bytes).
struct AnimChannel
{
    uint8_t m_Mask[8];
    int32_t m_nPhaseOffset;
    int32_t m_nStartTime;
    int32_t m_nWeightStart;
    int32_t m_nWeightDuration;
    int32_t m_nSpeedStart;
    int32_t m_nSpeedDuration;
    int16_t m_nWeight;
    int16_t m_nWeightDelta;
    int16_t m_nSpeed;
    int16_t m_nSpeedDelta;
    int16_t m_nState;
    int16_t m_nFlags;

    const void* GetMask() const { const void* p; std::memcpy(&p, m_Mask, sizeof p); return p; }
    void SetMask(const void* p) { std::memcpy(m_Mask, &p, sizeof p); }
    void Init(int16_t nState);

    // The ramps and the phase, evaluated at a time of the object's clock; the phase rule is
    // shared with the renderer. GetPhase honours eReverse, GetPhaseAt does not.
    int32_t GetSpeedAt(int32_t nTime) const;
    int32_t GetWeightAt(int32_t nTime) const;
    int32_t GetPhaseAt(int32_t nTime, int32_t nDuration, int32_t nSpeedModifier) const;
    int32_t GetPhase(int32_t nTime, int32_t nDuration, int32_t nSpeedModifier) const;
};

// Channel flag bits (the public ones are script constants).
inline constexpr int16_t eReverse = 0x1;
inline constexpr int16_t eDontCrossfade = 0x2;
inline constexpr int16_t eIgnoreMask = 0x4;
inline constexpr int16_t eIgnoreSyncState = 0x8;   // never stored
inline constexpr int16_t eKeepPhase = 0x10;
inline constexpr int16_t eKeepSpeed = 0x20;
inline constexpr int16_t eKeepWeight = 0x40;
inline constexpr int16_t eMaskInverse = 0x80;
inline constexpr int16_t eDontCrossfadeNext = 0x100;
inline constexpr int16_t eOnGround = 0x200;
inline constexpr int16_t eTiltByGround = 0x400;
inline constexpr int16_t eNonLooping = 0x800;

// The answer of the timing queries for a channel that does not move.
inline constexpr int32_t nAnimNeverMs = 999999999;
// The custom-data slot of the frame-animation word: phase bits 0..15, speed bits 16..25 (at
// most 1023, so that it stays clear of the order), playback order bits 26..29.
inline constexpr int32_t nFrameAnimSlot = 9;
inline constexpr uint32_t uFrameAnimInitial = 1000u << 16;

struct ExData
{
    AnimChannel* m_pChannels;    // owned: three extra channels, object pool category Other
    void* m_pLookat;             // owned look-at data
    int32_t* m_pTweak;           // owned: 16 values
    StrID m_MaterialId;
    Tamb::Point m_PosStart;
    int32_t m_nPhaseAtMoveStart;
    int16_t m_nAxisStart[3];
    int16_t m_nAngleStart;
    uint8_t m_ColorStart[3];
    uint8_t m_nOpacityStart;
    // Motions of m_nStartTimes and m_nDurations: position, angle, axis (then colour, opacity).
    static constexpr int kPos = 0, kAngle = 1, kAxis = 2;
    int32_t m_nStartTimes[5];    // position, angle, axis, colour, opacity
    int32_t m_nDurations[5];
    uint32_t m_uColorSlots[4];
    uint32_t m_uAnimDirtyMask;
    AnimChannel m_Channel0;
    int32_t m_nGravity;
    int32_t m_nAcceleration;
    int32_t m_nMoveDistance;
    int32_t m_nDissolveStart;
    int32_t m_nDissolveDuration;
    uint16_t m_nAnimSpeedModifier;
    uint8_t m_nDissolveFrom;
    uint8_t m_nDissolveTo;
    uint8_t m_nSIModulation;
};

static_assert(sizeof(AttachData) == 56);
static_assert(sizeof(CustomData) == 64);
static_assert(sizeof(PathData) == 144);
static_assert(sizeof(SoundData) == 48);
static_assert(sizeof(AnimChannel) == 44);
static_assert(sizeof(ExData) == 192);

// entry m = 80 + the sizes of the components of mask m.
extern uint16_t g_ComponentOffsets[256];
void BuildComponentOffsets();

struct GameObject
{
    // Fields ordered for natural alignment inside the 80 bytes.
    int32_t m_nPos[3];
    int16_t m_nAxis[3];
    int16_t m_nAngle;
    int32_t m_nCachedGroundZ;
    uint64_t m_uGameFlags;
    ClassInfo* m_pClass;
    std::atomic<void*> m_pRenderObject;
    uint8_t m_ColorModifier[3];   // R, G, B
    uint8_t m_nOpacity;
    uint32_t m_uEnumFlags;
    uint32_t m_uClassFlags;
    Handle m_hHandle;
    Entity* m_pEntity;
    int16_t m_nCollection;
    uint16_t m_nScale;
    int16_t m_nState;
    uint16_t m_uFadeDistances;

    // Full construction: class flags f, placed at p (added to the current map).
    void Construct(ClassInfo* pClass, uint32_t uClassFlags, const Tamb::Point& p);
    // Bare construction for objects read from a stream.
    void ConstructForRead(uint32_t uClassFlags);
    // The object body in a persist stream (objPersist.cpp); reading follows ReadGameObjectHead.
    const char* Persist(Tamb::IPersistStream* pStream);

    Tamb::Point GetPos() const { return Tamb::Point(m_nPos[0], m_nPos[1], m_nPos[2]); }
    // Relaxed stores: the path task's lock tests read other units' positions meanwhile.
    void SetPosField(const Tamb::Point& p)
    {
        std::atomic_ref<int32_t>(m_nPos[0]).store(p.x, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(m_nPos[1]).store(p.y, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(m_nPos[2]).store(p.z, std::memory_order_relaxed);
    }
    bool IsPlaced() const { return !(GetPos() == ptInvalidPos); }
    bool IsAlive() const { return (m_uEnumFlags & efAlive) != 0; }
    uint32_t GetColorModifier() const
    {
        return uint32_t(m_ColorModifier[0]) << 16 | uint32_t(m_ColorModifier[1]) << 8 | m_ColorModifier[2];
    }
    void SetColorModifierField(uint32_t c)
    {
        m_ColorModifier[0] = uint8_t(c >> 16), m_ColorModifier[1] = uint8_t(c >> 8), m_ColorModifier[2] = uint8_t(c);
    }
    StrID GetClassName() const;

    // The class flags are read as one relaxed load: the path task's lock test reaches other
    // units' components from a worker while Construct may still be setting the last flags.
    template <class T>
    T* GetComponent(uint32_t uBit)
    {
        const uint32_t f = std::atomic_ref<uint32_t>(m_uClassFlags).load(std::memory_order_relaxed);
        if (!(f & uBit))
            return nullptr;
        return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(this) + g_ComponentOffsets[f & (uBit - 1) & 0xFF]);
    }
    AttachData* GetAttachData() { return GetComponent<AttachData>(cfComponentAttach); }
    CustomData* GetCustomData() { return GetComponent<CustomData>(cfComponentCustomData); }
    PathData* GetPathData() { return GetComponent<PathData>(cfComponentPath); }
    SoundData* GetSoundData() { return GetComponent<SoundData>(cfComponentSound); }
    ExData* GetExData() { return GetComponent<ExData>(cfComponentEx); }
    size_t GetMemorySize() const { return g_ComponentOffsets[m_uClassFlags & 0xFF]; }
    GameObject* GetParent();

    void InitComponents();
    void DestroyComponents();
    // The map's tear-down before the memory is freed.
    void Destroy();
    // Moves the object to memory for the component set of g's low byte; the same object when
    // the set does not change or when the pool has no memory for the new record.
    GameObject* Reallocate(uint32_t g);
    // Takes an alive object and everything attached below it out of the world.
    void RemoveFromWorld(bool bCallDelete, lua_State* L);
    GameObject* Clone(const StrID& idClass);

    void SetEntity(Entity* pEntity);
    void SetEntityByName(const StrID& idName);
    // The script-side entity change: entity, entity-dependent enum bits, fade range, render
    // object and state.
    void ChangeEntity(Entity* pEntity);
    void UpdateFadeDistances();
    bool IsOutsideMap() const;
    void SetAnimSpeedModifier(int32_t nValue);
    int32_t GetAnimSpeedModifier();
    bool SetDepositionType(const char* szName);

    // Flags with their side effects.
    void SetGameFlags(uint64_t f);
    void ClearGameFlags(uint64_t f);
    void SetHierarchyGameFlags(uint64_t f);
    void ClearHierarchyGameFlags(uint64_t f);
    void SetEnumFlags(uint32_t f);
    void ClearEnumFlags(uint32_t f);
    void SetHierarchyEnumFlags(uint32_t f);
    void ClearHierarchyEnumFlags(uint32_t f);

    // Takes the render object off the object with a compare-and-swap; clears its owner link
    // only when the swap wins.
    void DetachRenderObject();
    // Moves the object and its descendants to the no-position slot (children first).
    void DetachFromMap();

    // ---- entity surfaces in the world (kinds 0..9 of ESurfaceType; masks bit i for kind i)
    // Places each surface of the kind in world space and hands it to the visitor until it
    // returns false.
    void ForEachWorldSurface(int32_t nKind, IWorldSurfaceVisitor& visitor);
    // Writes the kind's surfaces from index n of a vector already sized for them.
    void AppendWorldSurfaces(int32_t nKind, WorldSurface* pTarget);
    void GetWorldSurfaces(int32_t nKind, std::vector<WorldSurface>& out);
    int32_t GetSurfaceCount(int32_t nKind) const;
    bool HasAllSurfaceKinds(uint32_t uMask) const;
    bool HasAnySurfaceKinds(uint32_t uMask) const;
    uint32_t GetLocalSurfacesBBox(Tamb::Box& box, uint32_t uMask) const;
    // Whether the state's bounding-sphere centre (else the position) lies within the range plus
    // the scaled sphere radius of the segment from a to b.
    bool IsNearSegment(const Tamb::Point& a, const Tamb::Point& b, int32_t nRange);
    uint32_t GetSurfacesBBox(Tamb::Box& box, uint32_t uMask, uint32_t uFallbackMask) const;
    // Ranges are inclusive cells: height samples, type cells, pass cells.
    void ApplySurfaces(uint32_t uMask);
    void ApplySurfacesInBox(const Tamb::Box& heightBox, const Tamb::Box& typeBox, const Tamb::Box& passBox,
                            SurfaceApplyLists& lists, uint32_t uMask);
    void ApplyPassSurfaces(const Tamb::Box& passBox, const Tamb::Point* pTriangles, int32_t nCount, uint32_t uCode);
    int32_t CollectApplySurfaces(Tamb::Box& unionBox, SurfaceApplyLists& lists, uint32_t uMask, int32_t& nOrdinal,
                                 bool bIncludeAttached);
    void InvalidateSurfaces(uint32_t uMask, const Tamb::Point* pGrow, bool bIncludeAttached);
    // ---- hit tests against the object (colRayObject.cpp)
    // The pick ray from origin along a direction vector; hit receives the box hit, refined by
    // the state's shapes. Without maxDistSq the terrain hit bounds the ray.
    bool IntersectRay(const Tamb::Point& origin, const Tamb::Point& direction, Tamb::Point& hit, bool bIncludeWalk,
                      const float* pMaxDistSq);
    // Hits of the segment with the world surfaces of the masked kinds (0..9); the nearest hit of
    // the highest kind that has one. Both outputs null: each kind stops at its first hit.
    int32_t IntersectSegmentSurfaces(const Tamb::Point& start, const Tamb::Point& end, int32_t nMask,
                                     Tamb::Point* pHit, Tamb::Point* pTriangle);
    // ---- position and interpolation (objPosition.cpp). Times are values of the object's
    // clock: the session's animation time with gofRealTimeAnim, else the game time.
    int32_t GetTime() const;
    // Moves the object; a duration > 0 glides it there from where it is seen at nTime.
    void SetPos(const Tamb::Point& p, int32_t nTime, int32_t nDuration);
    void SetPosNow(const Tamb::Point& p) { SetPos(p, GetTime(), 0); }
    // Where the object is seen at t; bExtrapolate lets a glide run on past its target. Safe to
    // call from frame-building threads while the game thread waits.
    Tamb::Point GetVisualPos(int32_t t, bool bExtrapolate = false);
    Tamb::Point GetVisualPos() { return GetVisualPos(GetTime(), false); }
    // The visual position x 0.01 with the fractions the integer evaluation drops.
    void GetVisualPosPrecise(int32_t t, float& x, float& y, float& z);
    // The own z, or the ground height under the object when it has none (cached).
    int32_t GetCachedZ();
    void ClearCachedZ();
    // The height under a point for this object; nInvalidZ without a realm.
    int32_t GetGroundZ(const Tamb::Point& p) const;
    // The end of the latest running position, angle or axis interpolation; 0 when none runs.
    int32_t GetInterpolationEndTime();
    void UpdateInterpolatingFlag(bool bRunning);
    int32_t GetTimeToPosInterpolationEnd();
    int32_t GetTimeToAngleInterpolationEnd();
    int32_t GetTimeToAxisInterpolationEnd();
    // Stored in the Ex component; nothing without it.
    void SetAcceleration(int32_t n);
    void SetGravity(int32_t n);
    // Units per second; z nInvalidZ when the height is unknown.
    Tamb::Point GetVelocity(int32_t t, bool bForce);
    bool IsMirrored();

    // ---- orientation and transforms (objOrientation.cpp)
    void SetAngle(int32_t nAngle, int32_t nTime, int32_t nDuration);
    void SetAngleNow(int32_t nAngle) { SetAngle(nAngle, GetTime(), 0); }
    // u receives the normalised axis.
    void SetAxis(Tamb::Point& u, int32_t nTime, int32_t nDuration);
    // May flip u (and the angle) to stay in the current axis' hemisphere.
    void SetAxisAngle(Tamb::Point& u, int32_t nAngle, int32_t nTime, int32_t nDuration);
    void SetNormalOrientation(const Tamb::Point& n, int32_t nAngle, int32_t nDuration);
    void RotateBy(const Tamb::Point& v, int32_t nAngle, int32_t nTime, int32_t nDuration);
    void FacePoint3D(const Tamb::Point& pt, int32_t nDuration);
    // May be negative while a turn passes below 0.
    int32_t GetLocalAngleAt(int32_t t);
    int32_t GetVisualAngleAt(int32_t t);
    int32_t GetWorldAngle();
    Tamb::Point GetAxis() const { return Tamb::Point(m_nAxis[0], m_nAxis[1], m_nAxis[2]); }
    Tamb::Point GetLocalAxisAt(int32_t t);
    Tamb::Point GetVisualAxisAt(int32_t t);
    Tamb::Point GetWorldAxis();
    // What GetVisualAxisAt and GetVisualAngleAt give for t, without refreshing an attached
    // object's cached world orientation: surface walks on several workers read one object and
    // its parents at once.
    void GetVisualOrientationAt(int32_t t, Tamb::Point& axis, int32_t& nAngle);
    Tamb::Quaternion GetQuaternion();
    void SetQuaternion(const Tamb::Quaternion& q, int32_t nTime, int32_t nDuration);
    // Model frame to world: visual position now, orientation at t, scale and mirroring.
    // ptInvalidPos for an object that is not placed.
    Tamb::Point LocalToWorld(const Tamb::Point& local, int32_t t);
    Tamb::Box TransformBoxToWorld(const Tamb::Box& box);
    void SetScale(int32_t nPercent);
    AttachTransform* GetAttachOffset();

    // ---- animation records read by the interpolation (objAnim.cpp)
    // The channel's record; null without the Ex component, an entity with states, or for
    // channels outside 0..3. Channels 1..3 are allocated together on first use.
    AnimChannel* GetAnimChannel(int32_t nChannel);
    int32_t GetAnimPhase(int32_t nChannel);
    int32_t GetAnimSpeed(int32_t nChannel);
    // The entity's step vector of the state for this object: angle in arc-minutes, the window
    // [from, from + length) in ms (length < 0: one whole cycle), percent x the object's scale,
    // mirrored like the object.
    Tamb::Point GetStepVector(int32_t nState, int32_t nAngle, int32_t nFrom, int32_t nLength, int32_t nPercent);

    // ---- animation channels (objAnim.cpp); channels 0..3, states are global state indices.
    // Setters re-base the record at now and pass the change to gofSyncState children.
    void SetAnim(int32_t nChannel, int32_t nState, int32_t nFlags, int32_t nSpeed, int32_t nWeight);
    void SetAnimSpeed(int32_t nChannel, int32_t nSpeed, int32_t nRampTime);
    void SetAnimWeight(int32_t nChannel, int32_t nWeight, int32_t nRampTime);
    void SetAnimStartTime(int32_t nChannel, int32_t nTime);
    void SetAnimPhase(int32_t nChannel, int32_t nPhase);
    void ClearAnim(int32_t nChannel);
    void SetAnimMask(int32_t nChannel, int32_t nMask, bool bInverse);
    // Re-issues the channel's target speed with the ramp time still to run.
    void RestartChannelTiming(int32_t nChannel);
    int32_t GetAnimWeight(int32_t nChannel);
    int32_t GetAnimStartTime(int32_t nChannel);
    int32_t GetAnimFlags(int32_t nChannel);
    int32_t GetAnim(int32_t nChannel);
    bool IsAnimLooping(int32_t nChannel);
    bool IsAnimReversed(int32_t nChannel);
    int32_t FindAnimChannel(int32_t nState);
    bool HasAnim(int32_t nState) { return FindAnimChannel(nState) != -1; }
    // The channel's debug line into a 256-byte buffer; false when there is no record to show.
    bool GetAnimDebug(char* pBuffer, int32_t nChannel);
    void UpdateAnimatedFlag();
    // The texture flip-book of the custom-data word and the packed normal words.
    void InitFrameAnimation();
    void SetFrameAnimationSpeed(int32_t nSpeed);
    void SetFrameAnimationPlaybackOrder(int32_t nOrder);
    // Per mille of the cycle; false without the custom-data component or a render object.
    bool GetFrameAnimationPos(int32_t& nPos);
    void GetPackedNormal(int32_t nIndex, float out[4]);

    // ---- states and moments (objAnim.cpp)
    void SetState(int32_t nState, int32_t nFlags, int32_t nSpeed);
    // Played ms of the state; rescaled by channel 0's speed and the object speed modifier
    // (nAnimNeverMs when the channel does not move).
    int32_t GetAnimDuration(int32_t nState, bool bRescale);
    int32_t GetCurrentAnimDuration() { return GetAnimDuration(m_nState, true); }
    int32_t GetTimeToAnimEnd(int32_t nChannel);
    // index 1: the next moment, 2 the one after; 0 the previous one, -1 the one before it.
    int32_t GetTimeToMoment(int32_t nChannel, StrID type, int32_t nIndex);
    int32_t GetTimeToPhase(int32_t nChannel, int32_t nPhase);
    StrID GetTypeOfMoment(int32_t nChannel, int32_t nIndex);
    void ReattachChildrenToState(int32_t nNewState, Entity* pNewEntity, int32_t nOldState, Entity* pOldEntity);

    // ---- attach hierarchy (objAttach.cpp). Attach returns null or a static error text.
    static const char* Attach(GameObject* pParent, GameObject* pChild, int32_t nSpot);
    static void Detach(GameObject* pChild);
    static void DetachChild(GameObject* pParent, GameObject* pChild);
    // True while this object hangs on a parent (no efRoot).
    bool IsAttached();
    // The live children under this object, newest first, taken before a walk that may change
    // the list; walks skip entries that are no longer alive or no longer under this object.
    void GetChildren(std::vector<GameObject*>& out);
    bool IsChildOf(GameObject* pParent);
    void UpdateBoneAttachFlags(bool bFollowsBone);
    void UpdateAttachScale();
    void UpdateAttachTransform(int32_t t, bool bForce);
    // The world orientation UpdateAttachTransform caches for time t, computed without writing
    // the cache (surface walks on several workers read one object at once).
    void GetAttachOrientationAt(int32_t t, Tamb::Point& axis, int32_t& nAngle);
    void SetAttachAngle(int32_t nAngle);
    void SetAttachAxis(int32_t x, int32_t y, int32_t z);
    void SetAttachOffset(int32_t x, int32_t y, int32_t z);
    Tamb::Quaternion GetVisualRotation(int32_t t);
    void CallDeleteHierarchy(bool bCallOwn, lua_State* L);
    void RemoveHierarchyFromMap();
    void DeleteHierarchy();
    // Moves the children along after this object moved or turned (world angle, world axis).
    void MoveAttachedChildren(int32_t nTime, const Tamb::Point& N, int32_t nAngle, const Tamb::Point& axis);
    Tamb::Point GetAttachedVisualPos(int32_t t, bool bExtrapolate);

    // ---- spots (objSpots.cpp); spot -1 is the object's origin
    void GetSpotLoc(int32_t nSpot, Tamb::Point& pos, Tamb::Point& axis, int32_t& nAngle, int32_t& nScale);
    Tamb::Point GetSpotVisualPos(int32_t nSpot);
    Tamb::Point GetSpotWorldPos(int32_t nSpot);
    void GetSpotWorldOrientation(int32_t nSpot, int32_t& nAngle, Tamb::Point& axis);
    int32_t GetSpotWorldScale(int32_t nSpot);
    int32_t GetSpotVisualScale(int32_t nSpot);
    int32_t GetRandomSpot(int32_t nState, int32_t nSpotType);
    int32_t GetNearestSpot(int32_t nState, int32_t nSpotType, const Tamb::Point& pt);
    int32_t GetNearestSpotPlaneZ(int32_t nState, int32_t nSpotType, int32_t nHeight);
    // The orientation of a spot as the render object shows it, else GetSpotWorldOrientation.
    void GetSpotVisualOrientation(int32_t nSpot, int32_t& nAngle, Tamb::Point& axis);

    // ---- bounds (objBounds.cpp): world boxes and sizes from the entity state's record, now
    Tamb::Box GetBBox();
    int32_t GetRadius();
    int32_t GetHeight();
    // The state's world bounding sphere; without an entity the visual position and 0.
    void GetBSphere(int32_t nState, Tamb::Point& centre, int32_t& nRadius);
    // Unscaled 2D distance from a point to the state's local box; -1 without an entity.
    int32_t DistPointToOBB2D(const Tamb::Point& q, int32_t nState);
    // The terrain under the surfaces of the masked kinds takes a type (t < 0: unpainted again);
    // the changed area's box.
    Tamb::Box SetSurfacesTerrainType(int32_t nType, uint32_t uMask);

    // ---- visual state (objVisual.cpp); times are values of the object's clock
    uint32_t GetVisualColorModifier(int32_t t);
    int32_t GetLocalOpacityAt(int32_t t);
    int32_t GetVisualOpacity(int32_t t);
    void SetColorModifier(uint32_t uColor, int32_t t, int32_t d);
    void SetOpacity(int32_t nOpacity, int32_t t, int32_t d, bool bRecursive);
    void UpdateVisualTransitionFlag();
    int32_t GetVisualDissolve(int32_t nView, int32_t t);
    int32_t GetDissolveTarget(int32_t nView);
    void SetDissolve(int32_t nView, int32_t t, int32_t nDurationPer100, int32_t nTarget);
    void SetSIModulation(int32_t n);
    uint8_t GetSIModulation();
    void SetMaterialID(StrID id);
    StrID GetMaterialID();
    // Indices outside 0..15 are ignored and read 0.
    void SetTweakVisualParam(int32_t nIndex, int32_t nValue);
    int32_t GetTweakVisualParam(int32_t nIndex);
    void SetZClip(int32_t nHeight);
    int32_t GetZClip();
    void SetMirrored(bool bMirrored);
    // Detaches the render object (compare-and-swap), down the hierarchy when recursive.
    void DestroyRenderObj(bool bRecursive);
    // The render object's LOD index (-1 without one) and frame mark (0 without one).
    int32_t GetCurrentLOD();
    uint32_t GetFrameMark();
    // The script visual-state hash; pExtra folds in one more integer.
    uint32_t GetVisualStateHash(const int32_t* pExtra);

    // ---- colorization slots (objVisual.cpp); slots 0..3, nothing without the Ex component
    void SetColorizationColor(int32_t nSlot, uint32_t uColor);
    void SetColorizationRoughness(int32_t nSlot, int32_t nValue);
    void SetColorizationMetallic(int32_t nSlot, int32_t nValue);
    void SetColorizationMaterial(int32_t nSlot, uint32_t uColor, int32_t nRoughness, int32_t nMetallic);
    void SetColorizationSlots(const uint32_t uWords[4]);
    // The slot word (the default for a missing component or slot).
    uint32_t GetColorizationSlot(int32_t nSlot);
    // 0..4; -1 while no state of the entity has render data yet.
    int32_t GetMaxColorizationMaterialsOrUnknown();
    int32_t GetMaxColorizationMaterials();

    // ---- effect parameters in the custom words (objEffects.cpp)
    void SetCustomWord(int32_t nIndex, uint32_t uValue);
    uint32_t GetCustomWord(int32_t nIndex);
    void SetDepositionNoise(int32_t nScale, int32_t nStart, int32_t nEnd, int32_t nCurve);
    void SetDepositionFade(int32_t nStart, int32_t nEnd, int32_t nCurve);
    void SetDepositionAlpha(int32_t nStart, int32_t nEnd);
    void SetDepositionAxis(const Tamb::Point& dir);
    void SetDepositionAxisXY(int32_t x, int32_t y);
    void SetDepositionScale(int32_t nScale);
    void GetDepositionNoise(int32_t& nScale, int32_t& nStart, int32_t& nEnd, int32_t& nCurve);
    void GetDepositionFade(int32_t& nStart, int32_t& nEnd, int32_t& nCurve);
    void GetDepositionAlpha(int32_t& nStart, int32_t& nEnd);
    Tamb::Point GetDepositionAxis();
    void GetDepositionAxisXY(int32_t& x, int32_t& y);
    int32_t GetDepositionScale();
    StrID GetDepositionType();
    int32_t GetDepositionIndex();
    void SetTransparentDecal(int32_t nIndex, const Tamb::Point& dir, int32_t nValue);
    void SetChainParams(int32_t a, int32_t b, int32_t c);
    void SetConstruction(uint16_t nLevel, uint16_t nValue);
    void GetConstruction(float& fLevel, float& fValue);
    void SetHeat(int32_t nHeat);
    int32_t GetHeat();
    void SetDust(int32_t nAmount, int32_t nMaterial);
    void GetDust(int32_t& nMaterial, int32_t& nAmount);
    float GetFrameAnimationCell(int32_t nColumns, int32_t nRows, float fDuration, float t, float out[4]);

    // ---- look-at targets (objLookat.cpp). FindLookatTarget: look-at lock held by the caller;
    // the setters take it. Limits in degrees, axes as directions x 100.
    LookatTarget* FindLookatTarget(StrID idName, bool bCreate);
    void SetLookatConstraints(StrID idName, int32_t nPitchMin, int32_t nPitchMax, int32_t nYawMin, int32_t nYawMax);
    void SetLookatAxes(StrID idName, const Tamb::Point& forward, const Tamb::Point& up);
    void SetLookatPoint(StrID idName, const Tamb::Point& p, int32_t nBlendTime);
    void SetLookatObject(StrID idName, GameObject* pTarget, int32_t nSpotType, int32_t nBlendTime);
    void RemoveLookatTarget(StrID idName);
    bool IsLookatTargetSet(StrID idName);

    // ---- particles and sound (objParticles.cpp)
    // False without cfParticles or the CustomData component, and for an unknown name (which
    // is kept); true for a known name or the empty one.
    bool SetParticlesName(StrID idName);
    StrID GetParticlesName();
    void* GetParticleRenderObj();
    // Needs cfAudible and the Sound component; the previous sound fades out over nFadeTime.
    // A null name or a name that is neither a bank nor (with a type name) a file of a known
    // type stops the sound.
    void SetSound(const char* szName, const char* szTypeName, int32_t nVolume, int32_t nFadeTime, bool bLooping);
    // Clears efAudible and resets the Sound component; the voice itself is not touched.
    void StopSound();

    // ---- collections
    // 0 in no collection or not below i, 1 directly in i, 2 in a collection below i.
    int32_t GetCollectionRelation(int32_t i);
};

static_assert(sizeof(GameObject) == 80);
static_assert(std::atomic<void*>::is_always_lock_free);

// Creates, places and (for script objects) announces an object; null without a class record or
// pool memory.
GameObject* CreateGameObject(const StrID& idClass, const Tamb::Point& p, uint32_t uExtraComponents);
GameObject* CreateObjectFromClassTemplate(const StrID& idClass, const Tamb::Point& p);
// Memory of the component set and full construction.
GameObject* NewGameObject(ClassInfo* pClass, uint32_t uClassFlags, const Tamb::Point& p);
void RemoveObjectByHandle(Handle& h);
void ResetSoundData(SoundData* pSound);
void MoveSoundData(SoundData* pOld, SoundData* pNew);
// The fade-cull threshold: vell.DistanceModifier x vell.FadeCullRadius / 100.
int32_t GetFadeCullThreshold();
// The indices of the collections below collection i, in the order of the script table
// "Collections"; the count appended.
int32_t CollectSubCollections(int32_t i, std::vector<int16_t>& out);
// The engine's global random generator (seeded at first use).
MersenneState* GetEngineRandom();
// A unit axis of the spot's world rotation (4096 = 1): kind 1/-1 x, 2/-2 y, 3/-3 z.
Tamb::Point GetSpotAxisVector(GameObject* pObject, int32_t nSpot, int32_t nKind);
// Fresh tweak block values: 1000 at even indices, 0 at odd ones.
void InitTweakVisualParams(int32_t* pBlock);
// The colour-slot word of a colour, roughness and metallic, and its read-back.
uint32_t PackColorizationMaterial(uint32_t uColor, int32_t nRoughness, int32_t nMetallic);
void UnpackColorizationMaterial(uint32_t w, uint32_t& uColor, int32_t& nRoughness, int32_t& nMetallic);
inline constexpr uint32_t uDefaultColorSlot = 0x84102040;
// The construction level of a box at a percent of its height: min z + height x percent / 100
// rounded half away from zero, 0 at or below 0, in 16 bits.
uint16_t ConstructionLevel(const Tamb::Box& box, int32_t nPercent);
// The packed decal word of a direction (any length; zero counts as straight up) and a value.
uint32_t PackTransparentDecal(const Tamb::Point& dir, int32_t nValue);
// Moves the object onto the target spot (no bones) and its orientation over the time; false
// without a realm or outside the terrain.
bool SetLocationToSpot(GameObject* pObject, GameObject* pTarget, int32_t nSpot, int32_t nTime);

} // namespace Kesh
