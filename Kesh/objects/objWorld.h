// The world around the game objects: the current realm's object map and terrain size, and the
// services of the subsystems the objects call into (renderer, sound, surfaces, terrain). Until
// the session and realm exist, the map is set through a hook; the services default to what an
// absent subsystem answers: no render object, no sound, no surfaces to rebuild.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Tamb/math/mathPoint.h"

namespace Tamb {
struct SoundType;
}

struct Transform;

namespace Kesh {

class CMap;
class ViewsLayout;
struct GameObject;

struct ObjectWorld
{
    CMap* pMap = nullptr;          // the current realm's object map
    bool bRealm = false;           // a realm is current
    bool bRealmTearingDown = false;
    int32_t nTerrainWidth = 0;     // world units
    int32_t nTerrainHeight = 0;
    ViewsLayout* pViews = nullptr; // the application's views: cameras for objects and queries
};

ObjectWorld& GetObjectWorld();
inline CMap* GetCurrentMap() { return GetObjectWorld().pMap; }
// The bound realm's map and terrain size (world units); null: no realm.
void SetCurrentMap(CMap* pMap, int32_t nTerrainWidth, int32_t nTerrainHeight);
// Makes the map current (null: no realm) with a terrain of the map's size.
void SetCurrentMapForTests(CMap* pMap);

class IObjectServices
{
public:
    virtual ~IObjectServices() = default;
    // Render core: the render object's link back to its owner.
    virtual void SetRenderObjectOwner(void* /*pRenderObject*/, GameObject* /*pOwner*/) {}
    // Sound.
    virtual void StopObjectSounds(GameObject* /*pObject*/) {}
    virtual void RetargetObjectSounds(GameObject* /*pOld*/, GameObject* /*pNew*/) {}
    // Renderer: the forced-texture set follows a moved object and forgets a destroyed one (null).
    virtual void ReplaceForcedObject(GameObject* /*pOld*/, GameObject* /*pNew*/) {}
    // Collision: marks the areas of the object's surfaces for rebuilding.
    virtual void InvalidateSurfaces(GameObject* /*pObject*/, int32_t /*nMask*/, const Tamb::Point* /*pExtra*/,
                                    int /*nMode*/) {}
    // Terrain: a changed area of the type map (baked decals).
    virtual void AddTerrainTypeDirtyBox(GameObject* /*pObject*/) {}
    // Realm: deferred invalidation; Begin returns the previous setting for Set to restore.
    virtual bool BeginDeferInvalidate() { return false; }
    virtual void SetDeferInvalidate(bool /*bPrevious*/) {}
    // Walkable-surface height grid: the object moved to a new allocation.
    virtual void ReplaceWalkableOwner(GameObject* /*pOld*/, GameObject* /*pNew*/) {}

    // Ground heights of the current realm (asked only while one is bound). Without a terrain
    // and collision the ground is flat at 0 and there is no walkable-surface grid.
    // Terrain: the height map interpolated under the point.
    virtual int32_t InterpolateHeightMap(const Tamb::Point& /*p*/) { return 0; }
    // Collision: the step height (walkable surface within the tolerance above the terrain).
    virtual int32_t ComputeStepZ(const Tamb::Point& /*p*/, int32_t /*nRadius*/, int32_t /*nTolerance*/) { return 0; }
    virtual bool HasWalkableGrid() { return false; }
    // The highest walkable surface under the point, or the terrain.
    virtual int32_t GetWalkableZ(const Tamb::Point& /*p*/) { return 0; }
    // Terrain: the unit normal at a point; false without a terrain.
    virtual bool GetTerrainNormal(const Tamb::Point& /*p*/, float* /*pNormal*/) { return false; }
    // Collision: the walkable-surface normal at a point (up without surfaces).
    virtual void GetWalkableNormal(const Tamb::Point& /*p*/, float* pNormal)
    {
        pNormal[0] = pNormal[1] = 0.0f;
        pNormal[2] = 1.0f;
    }
    // Collision: the nearest object surface on start .. start + 10 x direction with its unit
    // normal; false without a hit.
    virtual bool FindSegmentHit(const Tamb::Point& /*start*/, const Tamb::Point& /*direction*/, Tamb::Point& /*hit*/,
                                float* /*pNormal*/)
    {
        return false;
    }

    // Render core: a spot of the object's render object through its bones in the last built
    // frame; false when the object has no render object with a loaded model.
    virtual bool GetRenderSpotPos(GameObject* /*pObject*/, int32_t /*nSpot*/, Tamb::Point& /*pos*/) { return false; }
    virtual bool GetRenderSpotOrientation(GameObject* /*pObject*/, int32_t /*nSpot*/, int32_t& /*nAngle*/,
                                          Tamb::Point& /*axis*/)
    {
        return false;
    }
    virtual bool GetRenderSpotScale(GameObject* /*pObject*/, int32_t /*nSpot*/, int32_t& /*nScale*/) { return false; }
    // The texture sheet of the object's render object for frame animation: cycle in ms, frame
    // count and the renderer's frame time of the object's clock; false without one.
    virtual bool GetFrameAnimationSheet(GameObject* /*pObject*/, float& /*fCycleMs*/, int32_t& /*nFrames*/,
                                        float& /*fFrameTime*/)
    {
        return false;
    }
    // Sound library: sound types by name (null when unknown) and a type's name (null: none),
    // from the sound manager's type map.
    virtual Tamb::SoundType* FindSoundTypeByName(const char* szName);
    virtual const char* GetSoundTypeName(const Tamb::SoundType* pType);
    // Renderer: the object leaves the unit log.
    virtual void ForgetRenderedUnit(GameObject* /*pObject*/) {}
    // Render core: a render object's LOD index and frame mark.
    virtual int32_t GetRenderObjectLOD(void* /*pRenderObject*/) { return -1; }
    virtual uint32_t GetRenderObjectFrameMark(void* /*pRenderObject*/) { return 0; }
    // Renderer: the index of a deposition type in its deposition material table, -1 when absent.
    virtual int32_t FindDepositionMaterial(const char* szType);
    // Renderer: the dust material table's entry for a dust kind, -1 when none is set.
    virtual int32_t GetDustMaterial(int32_t nKind);
    // Render assets: the texture ids (-1: none) a named material and its sub-materials use, in
    // order; false without a material manager or for an unknown name.
    virtual bool CollectMaterialTextures(const char* /*szMaterial*/, std::vector<int32_t>& /*ids*/) { return false; }

    // Path finding: waits until the object's pending path request is done.
    virtual void WaitForObjectPath(GameObject* /*pObject*/) {}
    // Whether the path task may be reading the map (its lock test), and the wait for it.
    virtual bool IsPathTaskBusy() { return false; }
    virtual void WaitForPathTask() {}
    // The object moved to a new allocation: the path-follower set takes the new address.
    virtual void RekeyPathFollower(GameObject* /*pOld*/, GameObject* /*pNew*/) {}
    // Searches from the start to the nearest destination; true with the path's first point
    // (the reached destination end). False without a path finder.
    virtual bool FindPath(const Tamb::Point& /*start*/, const std::vector<Tamb::Point>& /*destinations*/,
                          Tamb::Point& /*reached*/)
    {
        return false;
    }
};

// Null restores the defaults.
void SetObjectServices(IObjectServices* pServices);
// The deposition lookup (terrain-type name -> index in the terrain renderer's list) and the two
// dust kinds' entries (-1 none) that the default services answer from; the renderer's scripts
// fill them on the game thread.
void SetDepositionLookup(const std::vector<std::pair<std::string, int32_t>>& aEntries);
void SetDustMaterialEntry(int32_t nKind, int32_t nIndex);
IObjectServices& GetObjectServices();

// ---- the state of the rooms above that objects read ---------------------------------------------
// Each owner registers its reader in the file that holds the state (a static registration), so a
// program that does not link the owner has none of that state either and reads the default.

// What objects ask of the application's views (ObjectWorld::pViews): the cameras for the sound
// listener, SnapToCamera and the drag rectangle's yaw, and the current view's reverb. The views
// layout registers its own; the default knows no views and no cameras.
class IObjectViews
{
public:
    virtual ~IObjectViews() = default;
    virtual int GetViewCount(ViewsLayout& /*views*/) { return 0; }
    virtual int GetCurrentView(ViewsLayout& /*views*/) { return 0; }
    // The camera frame of view i; null past the view records or without a camera.
    virtual const Transform* GetCameraFrame(ViewsLayout& /*views*/, int /*i*/) { return nullptr; }
    // Row 2 of the frame of the current view's active camera controller, read under the camera
    // lock; false without a controller or its frame.
    virtual bool GetActiveControllerForward(ViewsLayout& /*views*/, float (&/*afRow*/)[3]) { return false; }
    // The sound listener's point and facing for view j, from the kind of the current view's
    // active camera; false when the view's camera has no position yet.
    virtual bool ComputeListeningPoint(ViewsLayout& /*views*/, int /*j*/, float (&/*P*/)[3], float (&/*F*/)[3])
    {
        return false;
    }
    // The current view's reverb values at the game time, under its scene parameters' lock.
    virtual void GetReverbValues(ViewsLayout& /*views*/, int32_t /*nTime*/, float* /*pOut*/) {}
};

// Null restores the default.
void SetObjectViews(IObjectViews* pViews);
IObjectViews& GetObjectViews();

// The game session's animation time, registered by the session; null while there is no session.
using SessionAnimTimeReader = const int32_t* (*)();
void SetSessionAnimTimeReader(SessionAnimTimeReader pfnRead);
const int32_t* GetSessionAnimTime();

// Whether the application draws only its UI (no scene is drawn, objects may be freed),
// registered by the application's main loop; true without one, the mode an application starts in.
using UIRenderModeReader = bool (*)();
void SetUIRenderModeReader(UIRenderModeReader pfnRead);
bool IsAppInUIRenderMode();

// Keeps the previous deferral while alive.
class DeferInvalidateScope
{
public:
    DeferInvalidateScope() : m_bPrevious(GetObjectServices().BeginDeferInvalidate()) {}
    ~DeferInvalidateScope() { GetObjectServices().SetDeferInvalidate(m_bPrevious); }
    DeferInvalidateScope(const DeferInvalidateScope&) = delete;
    DeferInvalidateScope& operator=(const DeferInvalidateScope&) = delete;

private:
    bool m_bPrevious;
};

// The always-renderable list (own lock).
void AddAlwaysRenderable(GameObject* pObject);
void RemoveAlwaysRenderable(GameObject* pObject);
void ReplaceAlwaysRenderable(GameObject* pOld, GameObject* pNew);
bool IsAlwaysRenderable(const GameObject* pObject);
int32_t CountAlwaysRenderable();
// The render core's scene collection: pool offsets of the listed objects that have every enum
// flag of the mask and a position, bit 0 set for buildings, units and particles; at most
// nMaxAlwaysRenderable entries. The count written.
inline constexpr int32_t nMaxAlwaysRenderable = 0x100000;
int32_t CollectAlwaysRenderableObjects(uint32_t* pOut, uint32_t uEnumMask);

} // namespace Kesh
