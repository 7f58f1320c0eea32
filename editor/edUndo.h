// Undoable operations and the undo queue. An operation describes a change already made and
// keeps what it needs to put the map back either way; it is created with one reference that its
// creator hands on. The queue keeps two stacks, tells the scripts of every change ("Msg" with
// "EditOpsChanged") and gathers dirty flags. Game thread, game lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Tamb/base/tbRefCounted.h"

struct lua_State;

namespace Kesh {
class Realm;
class Terrain;
}

namespace EDIT {

class IEditOp : public Tamb::RefCounted
{
public:
    virtual const char* GetName() = 0;
    virtual void Redo(Kesh::Realm* pRealm) = 0;
    virtual void Undo(Kesh::Realm* pRealm) = 0;
    virtual int32_t GetDirtyFlags() { return -1; }
};

using OpRef = Tamb::RefPtr<IEditOp>;

class IUndoQueue
{
public:
    virtual ~IUndoQueue() = default;
    virtual bool Undo() = 0;
    virtual bool Redo() = 0;
    // Takes a reference of its own; null is ignored.
    virtual void Push(IEditOp* pOp) = 0;
    // Front (oldest) to back.
    virtual void GetQueues(std::vector<OpRef>& undo, std::vector<OpRef>& redo) = 0;
    virtual int32_t GetDirtyFlags() = 0;
    virtual void ClearDirtyFlags(int32_t nMask) = 0;
};

inline constexpr size_t nUndoDepth = 50;

class UndoQueue final : public IUndoQueue
{
public:
    ~UndoQueue() override;
    bool Undo() override;
    bool Redo() override;
    void Push(IEditOp* pOp) override;
    void GetQueues(std::vector<OpRef>& undo, std::vector<OpRef>& redo) override;
    int32_t GetDirtyFlags() override { return m_nDirtyFlags; }
    void ClearDirtyFlags(int32_t nMask) override { m_nDirtyFlags &= ~nMask; }

private:
    bool Move(std::deque<IEditOp*>& from, std::deque<IEditOp*>& to, bool bRedo);

    std::deque<IEditOp*> m_undo;
    std::deque<IEditOp*> m_redo;
    int32_t m_nDirtyFlags = 0;
};

// Up to three operations run as one: redone in order, undone in reverse.
class TupleEditOp final : public IEditOp
{
public:
    TupleEditOp(IEditOp* pFirst, IEditOp* pSecond, IEditOp* pThird);
    const char* GetName() override;
    void Redo(Kesh::Realm* pRealm) override;
    void Undo(Kesh::Realm* pRealm) override;

    OpRef m_first, m_second, m_third;
    std::string m_name;
};

// A new tuple with one reference; the parts keep their own references.
IEditOp* MakeTupleEditOp(IEditOp* pFirst, IEditOp* pSecond, IEditOp* pThird = nullptr);

// The current realm (null without a session) and a realm's engine terrain.
Kesh::Realm* CurrentRealm();
Kesh::Terrain* TerrainOf(Kesh::Realm* pRealm);

// "Msg" with "EditOpsChanged".
void SendEditOpsChanged();

// The undo functions of the table `editor` (on the table at the stack top).
void RegisterUndoLua(lua_State* L);

} // namespace EDIT
