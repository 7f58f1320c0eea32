// The delete brush: a stroke hides the objects of the chosen classes under the painted cells
// and deletes them when the button is released, as one undoable operation.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Kesh/objects/objList.h"
#include "Kesh/objects/objMap.h"
#include "Tamb/base/tbStrID.h"
#include "edBrush.h"

namespace EDIT {

class DeleteObjectsBrush final : public IEditBrush, public Kesh::IMapEnum
{
public:
    void Activate(Kesh::Terrain* pTerrain) override;
    void Deactivate() override { m_pMask = nullptr; }
    void OnBeginDraw(const Tamb::Point& pos) override;
    void OnDraw(const Tamb::Point& pos) override { Step(pos); }
    void OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp) override;
    void Apply() override;
    Kesh::EEnumerationStatus Object(Kesh::GameObject* pObject) override;

    float* m_pMask = nullptr;
    int32_t m_nCellsX = 0, m_nCellsY = 0;
    Tamb::Point m_ptOlder, m_ptLast;
    Tamb::Box m_boxStroke;
    int32_t m_nRadius = 0;
    std::vector<StrID> m_aIncludeClasses, m_aExcludeClasses;
    Kesh::ObjList m_Collected;
    std::set<Kesh::GameObject*> m_setVisited;
    // The collected objects this stroke hid: only they are shown again.
    Kesh::ObjList m_Hidden;

private:
    void Step(const Tamb::Point& pos);
};

// Saturating a ± r, for boxes around points far off the map.
int32_t AddClamped(int32_t a, int64_t r);

} // namespace EDIT
