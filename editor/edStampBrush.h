// The stamp brush (ZBrush): presses a height image into the terrain around the press point.
// Dragging sets its size and turn, ALT its height, CTRL moves it, SPACE distorts it with noise.
// Each step stamps again from the snapshot of the press; the release makes one height operation.
#pragma once

#include <memory>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathRandom.h"
#include "edBrush.h"

struct lua_State;

namespace Kesh {
class BaseGrid;
}

namespace EDIT {

struct BrushImage;

// Projects a world point to screen pixels; false when it cannot. Tests install their own (null:
// the current view's camera).
using ScreenProjector = bool (*)(const Tamb::Point& p, int32_t out[2]);
void SetScreenProjector(ScreenProjector pfn);

class ZBrush final : public IEditBrush
{
public:
    ZBrush();
    ~ZBrush() override;
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override;
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override;
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void Apply() override;
    void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra) override;

    struct ScreenPos
    {
        int32_t x = 0, y = 0, depth = 0;
    };

    Kesh::Terrain* m_pTerrain = nullptr;
    uint16_t* m_pSnapshot = nullptr;
    Kesh::HeightXorGrid* m_pXorSnapshot = nullptr;
    bool m_bAngleSet = false;
    bool m_bHeightKey = false;
    bool m_bDrawing = false;
    bool m_bDistortKey = false;
    bool m_bNoiseReady = false;
    Tamb::Point m_ptCentre, m_ptLast;
    ScreenPos m_heightStart, m_distortStart;
    int32_t m_nRefAngle = 0, m_nAngle = 0;
    Tamb::Box m_changed;
    // Every box the stroke wrote: its operation covers them all.
    Tamb::Box m_stroke;
    BrushImage* m_pTexture = nullptr;
    int32_t m_nHeightScale = 0;
    int32_t m_nBaseLevel = 128;
    int32_t m_nScaleAtHeightStart = 0;
    int32_t m_nDistortFreq = 0, m_nDistortAmp = 0;
    int64_t m_nDistortDistance = 0;
    float m_fDistortX = 0.0f, m_fDistortY = 0.0f;
    int32_t m_nSin = 0, m_nCos = 4096;
    int32_t m_nRadius = 0;
    int32_t m_nHalfExtent = 0;
    Kesh::BaseGrid* m_pScratch = nullptr;
    Kesh::BaseGrid* m_pNoiseX = nullptr;
    Kesh::BaseGrid* m_pNoiseY = nullptr;
    std::unique_ptr<Tamb::RandomGenMercenneTwister> m_pRandom;
    int32_t m_nLowest = 0, m_nHighest = 0;

private:
    void Step(const Tamb::Point& pos);
    void MakeNoise();
    void FreeNoise();
};

// editor.GetZBrushIdx and editor.GetZBrushTexture, on the table at the stack top.
void RegisterZBrushLua(lua_State* L);

} // namespace EDIT
