// The object placement brush: a stroke lays a jittered grid of points over the painted cells,
// one object per point with a random class, angle, scale and brightness, and replaces the
// objects of the same classes that stood there; in terrain enrichment mode scripts choose per
// point and per terrain type. One stroke is one undoable operation.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Kesh/objects/objMap.h"
#include "Tamb/base/tbStrID.h"
#include "edBrush.h"

struct lua_State;

namespace EDIT {

// The placement noise: a table of 100 values filled from the stroke's seed and the value of a
// grid node read from it.
extern uint32_t PlacementNoise[100];
void SeedPlacementNoise(int32_t nSeed);
uint32_t PlacementRandom(uint32_t a, uint32_t b);
// lo + R mod (hi - lo) with an unsigned divisor; lo when the two are equal.
int32_t PlacementDraw(int32_t nLow, int32_t nHigh, uint32_t r);

// The stroke seed's clock: milliseconds since the engine clock started (tests fix it).
using PlacementClock = int32_t (*)();
void SetPlacementClock(PlacementClock pfn);

class PlaceObjectsBrush final : public IEditBrush, public Kesh::IMapEnum
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override { m_pMask = nullptr; }
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override { Step(pos); }
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void Apply() override;
    Kesh::EEnumerationStatus Object(Kesh::GameObject* pObject) override;

    using Key = std::pair<int32_t, int32_t>;

    float* m_pMask = nullptr;
    int32_t m_nCellsX = 0, m_nCellsY = 0;
    Tamb::Point m_ptOlder, m_ptLast;
    Tamb::Box m_boxStroke;
    int32_t m_nRadius = 0;
    int32_t m_nSpacing = 0;
    int32_t m_nSeed = 0;
    std::vector<StrID> m_aClasses;
    Kesh::ObjList m_Replaced;
    Kesh::ObjList m_FoundThisStep;
    std::map<Key, Kesh::Handle> m_mapPlaced;
    std::map<Key, Kesh::Handle> m_mapFound;
    uint8_t m_bEnrichTerrain = 0;
    uint8_t m_nStartTerrainType = 0;
    int32_t m_nMinAngle = 0, m_nMaxAngle = 0;
    int32_t m_nMinScale = 100, m_nMaxScale = 100;

private:
    void Step(const Tamb::Point& pos);
    Kesh::GameObject* Create(const Tamb::Point& p, int32_t i, int32_t j);
    bool m_bDrawing = false;
};

PlaceObjectsBrush* GetPlaceObjectsBrush();
void RegisterPlaceBrushLuaFunctions(lua_State* L);

} // namespace EDIT
