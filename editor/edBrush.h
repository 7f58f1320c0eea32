// The brush protocol: hover, then one stroke (begin, any mix of draws and ticks, one end that
// may hand back an undoable operation), wheel turns with SHIFT, and the per-frame cursor. All
// calls come under the game lock, so a brush needs no lock of its own.
#pragma once

#include <cstdint>

#include "Tamb/base/tbRefCounted.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {
class Terrain;
}

namespace EDIT {

class IEditOp;

class IEditBrush : public Tamb::RefCounted
{
public:
    // The terrain of the map (may be null); the editor's work buffers are sized for it.
    virtual void Activate(Kesh::Terrain* pTerrain) = 0;
    // Drops the terrain and the work buffers.
    virtual void Deactivate() = 0;
    virtual bool OnHover(const Tamb::Point& pos)
    {
        (void)pos;
        return false;
    }
    virtual void OnBeginDraw(const Tamb::Point& pos) = 0;
    virtual void OnDraw(const Tamb::Point& pos) = 0;
    // pOp comes in null; a stroke that changed the map leaves one new operation there, whose
    // reference the caller takes over.
    virtual void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) = 0;
    virtual bool OnWheel(int32_t nDelta)
    {
        (void)nDelta;
        return false;
    }
    virtual void Apply() {}
    virtual void Tick(const Tamb::Point& pos) { (void)pos; }
    virtual void DrawCursor(const Tamb::Point& pos, int32_t nInner, int32_t nOuter, int32_t nExtra)
    {
        (void)pos; (void)nInner; (void)nOuter; (void)nExtra;
    }
};

// Brushes that work while the button is held: steps at least 31 ms apart on the session's real
// clock, whatever the frame rate.
class IEditBrushWithTick : public IEditBrush
{
public:
    void Tick(const Tamb::Point& pos) override;
    virtual void OnTick(const Tamb::Point& pos, int32_t nNow) = 0;

    int32_t m_nLastTick = 0;
};

// No tool: every call does nothing and no stroke records anything.
class NullBrush final : public IEditBrush
{
public:
    void Activate(Kesh::Terrain*) override {}
    void Deactivate() override {}
    void OnBeginDraw(const Tamb::Point&) override {}
    void OnDraw(const Tamb::Point&) override {}
    void OnEndDraw(const Tamb::Point&, IEditOp*&) override {}
};

} // namespace EDIT
