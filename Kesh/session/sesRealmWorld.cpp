// The engine's realm services: its terrain, the object map, the walkable grid, object surfaces;
// the path finder with its settings and path task. Also the engine's object services for
// surfaces and path blocks.
#include "session/sesRenderer.h"
#include "collision/colSegments.h"
#include "collision/colStepZ.h"
#include "collision/colSurfaces.h"
#include "collision/colWalkable.h"
#include "entities/entBuild.h"
#include "entities/entRegistry.h"
#include "objects/objListener.h"
#include "objects/objWorld.h"
#include "objects/objRealmMap.h"
#include "pathfind/pfDestlock.h"
#include "pathfind/pfPathFinder.h"
#include "pathfind/pfPathTask.h"
#include "raster/rgGrid.h"
#include "script/luaState.h"
#include "session/sesGameSession.h"
#include "session/sesRealm.h"
#include "terrain/geTerrain.h"
#include "terrain/geTerrainTypes.h"

namespace Kesh {

namespace {

// The realm's way to the engine's subsystems. It has no fields of its own: what the calls work on
// lives in the terrain, grid and path modules, so one instance serves every realm.
class CEngineRealmWorld final : public IRealmWorld
{
public:
    IRealmTerrain* CreateTerrain(const char* szMapName, const TMapParams* pParams, Tamb::ErrorText& err) override
    {
        auto* t = new Terrain;
        // The assignment is also the test: a non-empty error text means the load failed, the
        // half-made terrain is deleted and the caller gets null with err filled in. A null pParams
        // stands for default-constructed parameters.
        if ((err = t->LoadGrids(szMapName, pParams ? *pParams : TMapParams())))
        {
            delete t;
            return nullptr;
        }
        return t;
    }
    IRealmTerrain* CreateEmptyTerrain() override { return new Terrain; }
    int32_t GetTerrainTypeIndex(const char* szName) override { return GetTerrainTypeIndexInList(szName); }

    IRealmObjectMap* CreateObjectMap(int32_t nMapWidth, int32_t nMapHeight) override
    {
        return new CRealmObjectMap(nMapWidth, nMapHeight);
    }

    // The Kesh:: prefix is needed wherever a method shares its name with a free function. Without
    // it the name would find the method itself, and the call would recurse without end.
    void InitWalkableGrid(Realm* pRealm) override { Kesh::InitWalkableGrid(pRealm); }
    void FreeWalkableGrid() override { ShutdownWalkableGrid(); }
    bool HasWalkableGrid() override { return IsWalkableGridReady(); }
    void MarkWalkableBlocksDirty(const Tamb::Box& box) override { Kesh::MarkWalkableBlocksDirty(box); }
    void UpdateDirtyWalkableBlocks() override { Kesh::UpdateDirtyWalkableBlocks(); }

    IRealmPathData* CreatePathData(IRealmTerrain* pTerrain) override
    {
        // Without a Lua state the settings keep the values their constructor gave them. The
        // terrain pointer is set either way, and is null when pTerrain is null or is not the
        // engine's own Terrain. The caller owns the result.
        auto* s = new PathfindSettings;
        if (g_pLuaState)
            s->ReadConfig(g_pLuaState);
        s->m_pTerrain = pTerrain ? pTerrain->AsTerrain() : nullptr;
        return s;
    }
    Tamb::IPersistent* CreatePathFinder(Realm* pRealm) override { return new AStarPathfinder(pRealm); }
    void MakePathFinderCurrent(Tamb::IPersistent* pFinder) override
    {
        // A null finder or one of another class fails the cast and leaves the current finder in
        // place.
        if (auto* f = dynamic_cast<AStarPathfinder*>(pFinder))
        {
            // The shared path task is waited for before the switch, so the finder is not exchanged
            // while that task is still searching.
            Kesh::WaitForPathTask();
            SetCurrentPathFinder(f);
        }
    }
    void WaitForPathTask() override { Kesh::WaitForPathTask(); }
    void InvalidatePathsInBox(const Tamb::Box& box) override { Kesh::InvalidatePathsInBox(box); }
    void ClearDestlocks() override { Kesh::ClearDestlocks(); }

    bool GetSurfacesBox(GameObject* pObject, Tamb::Box& box) override
    {
        // Without an entity the box is left untouched, so callers must look at the result before
        // reading it.
        if (!pObject->m_pEntity)
            return false;
        pObject->GetSurfacesBBox(box, 0xFFFFFFFFu, 0);
        return true;
    }
    bool HasTerrainSurfaces(GameObject* pObject) override
    {
        // Each surface kind is a bit position, so the mask has one bit for each of the three
        // kinds; a kind numbered 3, for example, would be bit value 8. One match is enough.
        return pObject->HasAnySurfaceKinds(1u << stHeight | 1u << stTerrainHole | 1u << stTerrain);
    }
    int32_t GetRadius(GameObject* pObject) override
    {
        // The radius belongs to the entity's current state, so it can change when m_nState does.
        // An object without an entity counts as 0.
        return pObject->m_pEntity ? pObject->m_pEntity->GetSurfacesRadius(pObject->m_nState) : 0;
    }
    int32_t GetMaxSurfacesRadius() override { return Kesh::GetMaxSurfacesRadius(); }
    // Map cells have an exclusive maximum, pass cells are inclusive; each worker thread keeps
    // its own apply lists.
    void ApplySurfacesToTerrain(GameObject* pObject, const Tamb::Box& mapCells, const Tamb::Box& passCells,
                                uint32_t uFlags) override
    {
        thread_local SurfaceApplyLists s_Lists;
        Terrain* t = GetCurrentTerrain();
        // With an exclusive maximum, max equal to min already means no cells, and the whole call
        // ends there, pass cells included.
        if (!t || mapCells.max.x <= mapCells.min.x || mapCells.max.y <= mapCells.min.y)
            return;
        // Turns the exclusive maximum into an inclusive one: map cells 0 to 128 become heights 0
        // to 127.
        const Tamb::Box heights(mapCells.min, Tamb::Point(mapCells.max.x - 1, mapCells.max.y - 1));
        // The type map's size is asked for separately, so the maximum is first cut to it and then
        // made inclusive. With a type map 100 wide, a maximum of 128 becomes 99, while the height
        // box still ends at 127.
        const Tamb::Box types(mapCells.min, Tamb::Point(std::min(mapCells.max.x, t->GetTMapWidth()) - 1,
                                                        std::min(mapCells.max.y, t->GetTMapHeight()) - 1));
        pObject->ApplySurfacesInBox(heights, types, passCells, s_Lists, uFlags);
    }
    void ResetObjectZ(GameObject* pObject) override { ResetObjectGround(pObject); }
};

// What objects ask of the renderer, ground, collision, realm and path finder. The renderer is
// fetched anew on each call and may be null; commands then do nothing and queries return a neutral
// value.
class CEngineObjectServices final : public IObjectServices
{
public:
    void SetRenderObjectOwner(void* pRender, GameObject* pOwner) override
    {
        if (IRenderer* r = GetRenderer())
            r->SetRenderObjectOwner(pRender, pOwner);
    }
    void ReplaceForcedObject(GameObject* pOld, GameObject* pNew) override
    {
        if (IRenderer* r = GetRenderer())
            r->ReplaceForcedObject(pOld, pNew);
    }
    void ForgetRenderedUnit(GameObject* pObject) override
    {
        if (IRenderer* r = GetRenderer())
            r->ReleaseUnitLog(pObject);
    }
    bool GetRenderSpotPos(GameObject* pObject, int32_t nSpot, Tamb::Point& pos) override
    {
        IRenderer* r = GetRenderer();
        // The && stops at a null renderer, so the result is false and pos keeps its old value. The
        // other render queries that return bool work the same way.
        return r && r->GetRenderSpotPos(pObject, nSpot, pos);
    }
    bool GetRenderSpotOrientation(GameObject* pObject, int32_t nSpot, int32_t& nAngle, Tamb::Point& axis) override
    {
        IRenderer* r = GetRenderer();
        return r && r->GetRenderSpotOrientation(pObject, nSpot, nAngle, axis);
    }
    bool GetRenderSpotScale(GameObject* pObject, int32_t nSpot, int32_t& nScale) override
    {
        IRenderer* r = GetRenderer();
        return r && r->GetRenderSpotScale(pObject, nSpot, nScale);
    }
    bool GetFrameAnimationSheet(GameObject* pObject, float& fCycleMs, int32_t& nFrames, float& fFrameTime) override
    {
        IRenderer* r = GetRenderer();
        return r && r->GetFrameAnimationSheet(pObject, fCycleMs, nFrames, fFrameTime);
    }
    // The render objects' ground and orientation modes.
    int32_t GetWalkableZ(const Tamb::Point& p) override
    {
        // The walkable grid is asked first, and the bare terrain height stands in until the grid
        // is ready. With neither, the answer is 0. The lookup gets a copy, so the caller's point
        // stays as it was.
        if (IsWalkableGridReady())
        {
            Tamb::Point q = p;
            return Kesh::GetWalkableZ(q);
        }
        const Terrain* t = GetCurrentTerrain();
        return t ? t->GetHeight(p) : 0;
    }
    bool GetTerrainNormal(const Tamb::Point& p, float* pNormal) override
    {
        const Terrain* t = GetCurrentTerrain();
        // On false pNormal is not written. On true it receives three floats, so the caller must
        // provide room for them.
        if (!t)
            return false;
        const Vec3 n = t->GetNormal(p);
        pNormal[0] = n.x, pNormal[1] = n.y, pNormal[2] = n.z;
        return true;
    }
    void GetWalkableNormal(const Tamb::Point& p, float* pNormal) override
    {
        const Vec3 n = Kesh::GetWalkableNormal(p);
        pNormal[0] = n.x, pNormal[1] = n.y, pNormal[2] = n.z;
    }
    bool FindSegmentHit(const Tamb::Point& start, const Tamb::Point& direction, Tamb::Point& hit, float* pNormal) override
    {
        Vec3 n{};
        // The normal is copied out only after a hit; on a miss pNormal keeps its old contents.
        if (!CollideSegmentNearestSurface(start, direction, hit, n))
            return false;
        pNormal[0] = n.x, pNormal[1] = n.y, pNormal[2] = n.z;
        return true;
    }
    void InvalidateSurfaces(GameObject* pObject, int32_t nMask, const Tamb::Point* pExtra, int nMode) override
    {
        (void)nMode;
        // The cast keeps the bits of the signed mask, so -1 selects every bit. nMode has no effect
        // here.
        pObject->InvalidateSurfaces(uint32_t(nMask), pExtra, true);
    }
    void AddTerrainTypeDirtyBox(GameObject* pObject) override
    {
        Terrain* t = GetCurrentTerrain();
        if (!t || !pObject->IsPlaced())
            return;
        // The decal's picture, not its surfaces (a decal has none).
        t->AddTypeDirtyBox(pObject->GetBBox());
    }
    void ReplaceWalkableOwner(GameObject* pOld, GameObject* pNew) override { Kesh::ReplaceWalkableOwner(pOld, pNew); }
    void StopObjectSounds(GameObject* pObject) override { Kesh::StopObjectSounds(pObject); }
    void RetargetObjectSounds(GameObject* pOld, GameObject* pNew) override { Kesh::RetargetObjectSounds(pOld, pNew); }
    // Ground heights of objects without a z.
    int32_t InterpolateHeightMap(const Tamb::Point& p) override
    {
        // Reads the terrain even when the walkable grid is ready, unlike GetWalkableZ.
        const Terrain* t = GetCurrentTerrain();
        return t ? t->GetHeight(p) : 0;
    }
    bool HasWalkableGrid() override { return IsWalkableGridReady(); }
    // Object changes collect their surface and passability refreshes in the session's realm
    // and run them once at the outermost end.
    bool BeginDeferInvalidate() override
    {
        // Returns the earlier defer flag, which the caller hands back to SetDeferInvalidate. In a
        // nested pair the outer call gets false and the inner one true, so the inner end keeps
        // deferring and only the outer end, passing false, lets the refresh run. Without a realm
        // the answer is false.
        Realm* r = GameSession::GetRealm();
        if (!r)
            return false;
        uint8_t bOld = 0;
        r->BeginDeferInvalidate(&bOld);
        return bOld != 0;
    }
    void SetDeferInvalidate(bool bPrevious) override
    {
        if (Realm* r = GameSession::GetRealm())
            r->SetDeferInvalidate(bPrevious ? 1 : 0);
    }
    // The render core's answers about an object's render object.
    int32_t GetRenderObjectLOD(void* pRender) override
    {
        IRenderer* r = GetRenderer();
        // Without a renderer the answer is -1, which cannot be mistaken for level 0.
        return r ? r->GetRenderObjectLOD(pRender) : -1;
    }
    uint32_t GetRenderObjectFrameMark(void* pRender) override
    {
        IRenderer* r = GetRenderer();
        return r ? r->GetRenderObjectFrameMark(pRender) : 0;
    }
    bool CollectMaterialTextures(const char* szMaterial, std::vector<int32_t>& ids) override
    {
        IRenderer* r = GetRenderer();
        return r && r->CollectMaterialTextures(szMaterial, ids);
    }
    int32_t ComputeStepZ(const Tamb::Point& p, int32_t nRadius, int32_t nTolerance) override
    {
        Tamb::Point q = p;
        return Kesh::ComputeStepZ(q, nRadius, nTolerance);
    }
    void WaitForObjectPath(GameObject* pObject) override
    {
        // An object without path data has nothing to wait for.
        if (PathData* p = pObject->GetPathData())
            Kesh::WaitForObjectPath(p);
    }
    bool IsPathTaskBusy() override { return Kesh::IsPathTaskBusy(); }
    void WaitForPathTask() override { Kesh::WaitForPathTask(); }
    void RekeyPathFollower(GameObject* pOld, GameObject* pNew) override
    {
        // The path data comes from pNew, so it must already be there when this is called.
        Kesh::RekeyPathFollower(pOld, pNew->GetPathData(), pNew);
    }
    bool FindPath(const Tamb::Point& start, const std::vector<Tamb::Point>& destinations, Tamb::Point& reached) override
    {
        // Waits for the shared path task before using the current finder, because both searches go
        // through the same path-finding state.
        Kesh::WaitForPathTask();
        AStarPathfinder* f = GetCurrentPathFinder();
        // Kept between calls to reuse its memory, so calls must not overlap.
        static std::vector<Tamb::Point> s_Path;
        // The empty test matters even after a successful search, since front() needs at least one
        // point. On failure reached is not written.
        if (!f || !f->FindPath(start, destinations, 0, 0, 0, nullptr, s_Path) || s_Path.empty())
            return false;
        reached = s_Path.front();
        return true;
    }
};

} // namespace

void InstallEngineRealmWorld()
{
    // Function-local statics are built on the first call and last until the process ends, so the
    // registered pointers stay valid. Calling again registers the same two objects.
    static CEngineRealmWorld s_World;
    static CEngineObjectServices s_Services;
    SetObjectServices(&s_Services);
    SetTerrainTypeIndexSource(GetTerrainTypeIndexInList);
    RegisterAStarPathfinderPersist();
    RegisterXMGridPersist();
    // Comes last because realms can be made once a world is set; by then the object services, type
    // names and persist classes they rely on are in place.
    SetRealmWorld(&s_World);
}

} // namespace Kesh
