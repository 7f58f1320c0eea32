// The map editor: one object for the whole run, mirroring the "EditorState." engine variables,
// owning one instance of each brush, the undo queue, the pending script operations and the
// brushes' shared work buffers. Scripts drive it through the variables and the table `editor`.
// Everything runs under the game lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/app/appEditor.h"
#include "Kesh/objects/objCollection.h"
#include "Kesh/objects/objList.h"
#include "Kesh/terrain/geTerrain.h"
#include "edBrush.h"
#include "edBrushImages.h"
#include "edUndo.h"

namespace EDIT {

struct EditorState
{
    bool Active = false;
    bool Public = false;
    int32_t Mode = 0;
    int32_t BrushSize = 0;
    int32_t BrushType = 0;
    uint16_t LockedCollection = 0;
    int32_t BrushInnerRadius = 0;
    int32_t BrushPattern = 1;
    int32_t BrushHorizontalTerrainType = 0;
    int32_t BrushVerticalTerrainType = 0;
    int32_t BrushSecHorizontalTerrainType = 0;
    int32_t BrushSecVerticalTerrainType = 0;
    int32_t BrushOuterRadius = 0;
    int32_t BrushStrength = 0;
    int32_t BrushHeightChange = 0;
    int32_t BrushObjectsDensity = 0;
    int32_t BrushDistortAmp = 10;
    int32_t BrushDistortFreq = 5;
    std::string ObjClassList, ObjIgnoreClassList;
    std::string StatusText1, StatusText2, StatusText3;
    std::string StatusIcon1, StatusIcon2;

    // From the engine variables; the radii follow BrushSize.
    void Load();
    // Changed fields back to their variables (change rule), then editor.UpdateInterface().
    void Store();
    bool ClassListsChanged() const;
};

// The editor's brushes, in creation order.
enum BrushSlot : int32_t
{
    bsTerrainType, bsSetHeight, bsChangeHeight, bsSmoothHeight, bsErodeHeight, bsZBrush, bsSelectObjects,
    bsDeleteObjects, bsPlaceObjects, bsPlaceSingleObject, bsGizmoMove, bsGizmoScale, bsGizmoRotate, bsNull,
    bsCombine, bsVertexPush, bsMakePath, bsTerrainRamp, bsPassability, bsCount
};

// One open BegOperation: the parts of the map it captured.
struct PendingOperation
{
    int32_t m_nFlags = 0;
    // With objects: a delete operation of the named objects as they were.
    OpRef m_objectsBefore;
    std::vector<uint16_t> m_heights;
    std::unique_ptr<Kesh::HeightXorGrid> m_pHeightXor;
    std::vector<uint8_t> m_types;
    std::unique_ptr<Kesh::TypeXorGrid> m_pTypeXor;
    std::unique_ptr<Kesh::FlagGrid> m_pPassA, m_pPassB;
};

// Virtual keys the editor reads.
inline constexpr int32_t vkControl = 0x11, vkSpace = 0x20, vkLShift = 0xA0, vkRShift = 0xA1;

class Editor final : public IEditor, public Kesh::ICollectionEditor
{
public:
    Editor();
    ~Editor() override;

    void Init() override;
    void Done() override;
    void Update() override;
    bool IsActive() override { return m_State.Active; }
    int32_t GetStateValue() override { return m_State.LockedCollection; }
    void SetRealm(Kesh::Realm* pRealm) override;

    int32_t OnKey(const Tamb::Terminal::KeyboardEvent* pEvent) override;
    int32_t OnMouse(const Tamb::Terminal::MouseEvent* pEvent) override;

    uint16_t GetLockedCollection() override { return m_State.LockedCollection; }
    // A new lock clears the selection through the selection brush.
    void SetLockedCollection(uint16_t u) override;
    void GetSelectedObjects(std::vector<Kesh::GameObject*>& out) override;

    void Reload(bool bForce);
    void Refresh();
    void CreateBrushes();
    // Null: the current realm.
    void AttachTerrain(Kesh::Realm* pRealm);
    void ReleaseBrushes();
    void SelectBrush();
    // The script function Leave.
    void Leave();
    // The brush instance a brush type names (the table order of SelectBrush), or null; bFound
    // tells whether the type named any row.
    IEditBrush* BrushForType(int32_t nType, bool& bFound);
    void ApplyAxisLock();
    // Both brush image sets, from their folders.
    void LoadBrushImages();
    // The kept pattern angle and scale on the selected pattern.
    void ApplyPatternToCurrent();

    bool m_bBrushesCreated = false;
    bool m_bDrawing = false;
    int32_t m_nAxisLock = 0;
    Tamb::Point m_ptBrush{0, 0};
    Tamb::Point m_ptPress{-1, -1};
    int32_t m_nPatternScale = 100;
    int32_t m_nPatternAngle = 0;
    std::vector<std::unique_ptr<BrushImage>> m_vPatterns;
    std::vector<std::unique_ptr<BrushImage>> m_vZBrushTextures;
    std::map<std::string, BrushImage*> m_mapZBrushTextures;
    Tamb::RefPtr<IEditBrush> m_pCurrentBrush;
    Tamb::RefPtr<IEditBrush> m_apBrushes[bsCount];
    std::vector<PendingOperation*> m_pending;
    std::unique_ptr<IUndoQueue> m_pUndo;
    EditorState m_State;
    // The object selection, the objects following the cursor and the last stroke's placed ones.
    Kesh::ObjList m_Selection;
    Kesh::ObjList m_Dragging;
    Kesh::ObjList m_LastPlaced;

    // The shared work buffers of the terrain brushes, sized for the attached terrain.
    std::vector<uint16_t> m_heightSnapshot;
    std::unique_ptr<Kesh::HeightXorGrid> m_pHeightXorSnapshot;
    std::vector<float> m_weights;
    std::vector<float> m_passMask;
    std::vector<float> m_cellMask;
    int32_t m_nCellsX = 0, m_nCellsY = 0;
    // Strokes begun so far, and the stroke whose start the height snapshot holds: brushes that
    // share one stroke (a combine brush's parts) share its snapshot instead of taking it again.
    uint32_t m_uStroke = 0;
    uint32_t m_uSnapshotStroke = 0;

private:
    void FreeBuffers();
    // The state's Active for the renderer's frame, read before it waits for the game lock: an
    // inactive editor never holds a frame up.
    std::atomic<bool> m_bFrameActive{false};
    Tamb::Point m_ptLastPickMouse{-1, -1};
};

// The global editor from Init to Done, or null.
Editor* GetGlobalEditor();
IEditor* CreateEditor();
IEditor* GetEditor();
bool IsActive();
void BrushTick();
IEditBrush* GetCurrentBrush();
IUndoQueue* GetUndoQueue();
void SetLockedCollection(int32_t nIndex);
int32_t GetMapWidthCells();
int32_t GetMapHeightCells();

// Where the brush follows the mouse: the terrain point under the cursor (false while there is
// none). The default asks the renderer's picker; tests install their own (null: the default).
using CursorPointSource = bool (*)(Tamb::Point& out);
void SetCursorPointSource(CursorPointSource pfn);

// BegOperation with flags (1 objects, 2 heights, 4 types, 8 passability): the index of the new
// entry of the pending list. EndOperation builds the entry at nStart (negative: the last) into
// one undoable operation and discards it and every later entry.
// Flag 1 records the objects named (before) and those given at the end (after).
int32_t BegOperation(int32_t nFlags, const std::vector<Kesh::GameObject*>& objects = {});
void EndOperation(int32_t nStart, const std::vector<Kesh::GameObject*>& objects = {});

// [-0, +0, m] The table `editor` with every function of the editor, and the global
// IsEditorActive.
void RegisterEditorLua(lua_State* L);

// The links the program installs for the engine.
void InstallEditorLinks();

} // namespace EDIT
