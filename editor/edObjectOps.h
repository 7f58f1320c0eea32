// Undoable changes of game objects: records that snapshot an object and find it again, the
// matching enumeration that restores or drops selections, the operations that place, delete,
// turn, scale and move objects or change the selection, and the "EditorCallback" message.
// Game thread, game lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Kesh/objects/objMap.h"
#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"
#include "edUndo.h"

namespace Kesh {
struct GameObject;
}

namespace EDIT {

// One object as it was: enough to make it again and to find it again.
struct ObjectUndoRecord
{
    ObjectUndoRecord() = default;
    ObjectUndoRecord(const ObjectUndoRecord& o);
    ObjectUndoRecord(ObjectUndoRecord&& o) noexcept;
    ObjectUndoRecord& operator=(const ObjectUndoRecord& o);
    ObjectUndoRecord& operator=(ObjectUndoRecord&& o) noexcept;
    ~ObjectUndoRecord();

    StrID m_Class;
    Tamb::Point m_Pos{0, 0, Tamb::nInvalidZ};
    int32_t m_nAngle = 0;
    int32_t m_Axis[3] = {0, 0, INT32_MAX};
    int32_t m_nState = 0;
    uint32_t m_uEnumFlags = 0;
    uint64_t m_uGameFlags = 0;
    uint8_t m_bSelected = 0;
    int32_t m_nEntry = 0;
    int32_t m_nCollection = 0;
    uint8_t m_bHasEntry = 0;
    // Kept besides what is matched: the scale to make the object again with, the object the
    // record was taken from (an object made again from the record stands in for it) and its
    // place in the selection list then (-1 when it was not listed).
    int32_t m_nScale = 100;
    Kesh::Handle m_hObject = 0;
    int32_t m_nSelSlot = -1;

private:
    // Every value but the script entry, which copies and moves own apart.
    void CopyValues(const ObjectUndoRecord& o);
};

using RecordList = std::vector<ObjectUndoRecord>;

ObjectUndoRecord MakeObjectUndoRecord(Kesh::GameObject* pObject, bool bWithEntry);
// The script's own data of a recorded object ("editor" table callbacks, protected calls).
int32_t CreateUndoEntry(Kesh::GameObject* pObject);
int32_t CopyUndoEntry(int32_t nEntry);
void ApplyUndoEntry(Kesh::GameObject* pObject, int32_t nEntry);
void FreeUndoEntry(int32_t nEntry);

// Records of the live objects of a list, sparing the classes of editor_sBrushesIgnoreClasses,
// and the 2D box around their positions; with bKeepPlaces every other entry leaves a record of
// no object, which matches nothing.
void CaptureObjects(const std::vector<Kesh::GameObject*>& objects, bool bWithEntries, RecordList& out, Tamb::Box& box,
                    bool bKeepPlaces = false);
std::vector<Kesh::GameObject*> LiveObjects(Kesh::ObjList& list);

// "Msg"("EditorCallback", kind, objects) with the valid objects; the result of the call.
bool SendEditorCallback(const char* szKind, const std::vector<Kesh::GameObject*>& objects);
// "EditorCallbackPlace" with the placed objects still alive; nothing for an empty list.
void SendPlaceCallback(const std::vector<Kesh::GameObject*>& placed);

// Finds the live objects that match records (class, position, angle and axis; each record
// once). Mode 0 rebuilds the selection in record order, mode 1 takes the matched objects out
// of it.
class CEnumObjs final : public Kesh::IMapEnum
{
public:
    CEnumObjs(const RecordList& records, int32_t nMode);
    ~CEnumObjs() override;
    Kesh::EEnumerationStatus Object(Kesh::GameObject* pObject) override;
    void ApplySelection();
    void RemoveFound();

    const RecordList* m_pRecords;
    // The records matched so far, by index (a set keyed by identity), and their count.
    std::vector<uint8_t> m_setMatched;
    size_t m_nMatched = 0;
    int32_t m_nMode;
    Kesh::ObjList m_Found;
    Kesh::ObjList* m_pSelection;
    Kesh::ObjList m_Selected;
    // Slots before this one were kept by a selection lock; record i owns slot m_nBase + i.
    size_t m_nBase = 0;

private:
    // The records by what is matched, in record order: no walk over every record per object.
    struct MatchIndex;
    std::unique_ptr<MatchIndex> m_pIndex;
    // Indexes of ended matchings, kept with their storage for the next ones.
    static std::vector<std::unique_ptr<MatchIndex>>& SpareIndexes();
    static std::unique_ptr<MatchIndex> TakeIndex();
};

// The handle names an object that is still in the world (a removed one keeps its handle until
// the map lets it go).
bool HoldsLiveObject(Kesh::Handle h);

// An object made again from a record stands in for the one the record was taken from: the
// handles that operations hold of that one lead to it. Cleared with the undo queue.
void RebindHandle(Kesh::Handle hOld, Kesh::Handle hNew);
void ClearReboundHandles();
// The live object of a handle, or of the object made again in its place; null when neither.
Kesh::GameObject* ResolveRebound(Kesh::Handle h);

// The records list the same objects with the same values (in any order) and carry no script data
// that could differ: nothing changed between them.
bool SameRecords(const RecordList& a, const RecordList& b);

// Objects placed or deleted: Undo and Redo make them again or remove them.
class RecordsEditOp : public IEditOp
{
public:
    RecordsEditOp(const std::vector<Kesh::GameObject*>& objects, bool bPlace);
    const char* GetName() override { return m_bPlace ? "Place Objects" : "Delete Objects"; }
    void Redo(Kesh::Realm* pRealm) override;
    void Undo(Kesh::Realm* pRealm) override;

    RecordList m_records;
    Tamb::Box m_box;
    bool m_bPlace;
};

class ChangeSelectionEditOp final : public IEditOp
{
public:
    ChangeSelectionEditOp(Kesh::ObjList& redo, Kesh::ObjList& undo);
    const char* GetName() override { return "Change Selection"; }
    void Redo(Kesh::Realm* pRealm) override;
    void Undo(Kesh::Realm* pRealm) override;
    int32_t GetDirtyFlags() override { return 0; }

    RecordList m_recordsRedo, m_recordsUndo;
    Tamb::Box m_boxRedo, m_boxUndo;
};

// The kinds of per-object values.
enum ValueOpKind : int32_t
{
    vokRotate,
    vokScale,
    vokVertMove,
    vokGizmoMove,
    vokGizmoRotate
};

// Angle, scale, height, position or the gizmo's position-axis-angle of each entry of the
// selection at the time of Undo and Redo (the gizmo move: of its own objects), before and after.
class ValuesEditOp final : public IEditOp
{
public:
    const char* GetName() override;
    void Redo(Kesh::Realm*) override { Apply(m_after); }
    void Undo(Kesh::Realm*) override { Apply(m_before); }

    struct Value
    {
        Tamb::Point pos;
        Tamb::Point axis;
        int32_t n = 0;
        // The selection entry held no object when the operation was made: nothing to put back.
        bool bNone = false;
    };
    void Apply(const std::vector<Value>& values);

    ValueOpKind m_kind = vokRotate;
    std::vector<Value> m_before, m_after;
    Kesh::ObjList m_objects;
};

// Creators; each hands over one reference.
IEditOp* MakePlaceObjectsEditOp(const std::vector<Kesh::GameObject*>& objects);
IEditOp* MakeDeleteObjectsEditOp(const std::vector<Kesh::GameObject*>& objects);
IEditOp* MakeRotateObjectsEditOp(Kesh::ObjList& selection, const std::vector<int32_t>& angles);
IEditOp* MakeScaleObjectsEditOp(Kesh::ObjList& selection, const std::vector<int32_t>& scales);
IEditOp* MakeVertGizmoMoveObjectsEditOp(Kesh::ObjList& selection, const std::vector<int32_t>& heights);
IEditOp* MakeGizmoMoveObjectsEditOp(Kesh::ObjList& selection, const std::vector<Tamb::Point>& positions);
IEditOp* MakeGizmoRotateObjectsEditOp(Kesh::ObjList& selection, const std::vector<Tamb::Point>& positions,
                                      const std::vector<Tamb::Point>& axes, const std::vector<int32_t>& angles);
IEditOp* MakeChangeSelectionEditOp(Kesh::ObjList& redo, Kesh::ObjList& undo);

// The current realm's object map, or null.
Kesh::CMap* CurrentObjectMap();

// Sets an axis read from an object (a record's, an operation's) back as it was read.
void SetRecordedAxis(Kesh::GameObject* p, const Tamb::Point& axis, int32_t nTime);

// The axis an object keeps: an attached object's cached world axis, else its own.
Tamb::Point RecordedAxis(Kesh::GameObject* pObject);

} // namespace EDIT
