/*
 * Marks the map cells under a stroke in the editor's cell mask, hides the attachment roots found
 * on marked cells, and on release turns them into one delete operation. Step stamps the mask,
 * widens the stroke's box and calls Apply, whose enumeration comes back to Object for each
 * candidate. The mask belongs to the editor, so Activate has to run again whenever it is
 * reallocated.
 */
#include "edDeleteBrush.h"

#include <algorithm>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/vars/varCatalogue.h"
#include "edEditor.h"
#include "edObjectOps.h"
#include "edRaster.h"

namespace EDIT {

namespace V = Kesh::Vars;

// The sum is made in 64 bits before clamping: 2147483600 plus 100 gives INT32_MAX, not a wrapped
// negative.
int32_t AddClamped(int32_t a, int64_t r) { return int32_t(std::clamp<int64_t>(int64_t(a) + r, INT32_MIN, INT32_MAX)); }

namespace {

Tamb::Box Around(const Tamb::Point& p, int32_t r)
{
    return Tamb::Box(Tamb::Point(AddClamped(p.x, -int64_t(r)), AddClamped(p.y, -int64_t(r))),
                     Tamb::Point(AddClamped(p.x, r), AddClamped(p.y, r)));
}

} // namespace

void DeleteObjectsBrush::Activate(Kesh::Terrain* pTerrain)
{
    m_pMask = nullptr;
    m_nRadius = 0;
    Editor* e = GetGlobalEditor();
    if (pTerrain && e && !e->m_cellMask.empty())
    {
        m_pMask = e->m_cellMask.data();
        m_nCellsX = e->m_nCellsX;
        m_nCellsY = e->m_nCellsY;
    }
}

void DeleteObjectsBrush::OnBeginDraw(const Tamb::Point& pos)
{
    // Not attached to a map: the stroke does nothing.
    if (!m_pMask)
        return;
    if (Kesh::Realm* r = CurrentRealm())
        r->BeginDeferInvalidate();
    std::fill_n(m_pMask, size_t(m_nCellsX) * size_t(m_nCellsY), 0.0f);
    m_setVisited.clear();
    m_ptOlder = m_ptLast = pos;
    // Size and class lists are read once here, so a change in mid-stroke waits for the next
    // stroke.
    m_nRadius = V::EditorState_BrushSize.m_nValue;
    Kesh::GetClassesByNames(V::EditorState_ObjClassList.m_sValue.c_str(), m_aIncludeClasses);
    Kesh::GetClassesByNames(V::EditorState_ObjIgnoreClassList.m_sValue.c_str(), m_aExcludeClasses);
    m_boxStroke = Around(pos, m_nRadius);
    Step(pos);
    if (V::EditorState_BrushOperationExecuted.m_nValue != 1)
        V::EditorState_BrushOperationExecuted.Set(1);
}

// The segment starts two points back: points A, B, C, D stamp A-A, A-B, A-C and B-D. A stroke
// begun at an x of INT32_MAX leaves m_ptOlder there, so its later steps return too.
void DeleteObjectsBrush::Step(const Tamb::Point& pos)
{
    if (!m_pMask || pos.x == INT32_MAX || m_ptOlder.x == INT32_MAX)
        return;
    // Writes nothing but 1 over a mask zeroed at the start, which lets Object compare with 1.0f
    // exactly.
    auto set = [](float w, float& v) {
        if (w >= 1.0f)
            v = 1.0f;
    };
    StampSegment(m_pMask, m_nCellsX, m_nCellsY, 100, m_ptOlder, pos, m_nRadius, m_nRadius, set, true);
    m_boxStroke.AddBox(Around(pos, m_nRadius));
    Apply();
    m_ptOlder = m_ptLast;
    m_ptLast = pos;
}

void DeleteObjectsBrush::Apply()
{
    if (Kesh::CMap* pMap = CurrentObjectMap())
        pMap->EnumBox(m_boxStroke, this);
}

Kesh::EEnumerationStatus DeleteObjectsBrush::Object(Kesh::GameObject* o)
{
    if (!o || m_setVisited.count(o))
        return Kesh::esContinue;
    // An attached part stands for its whole attachment, so the root is what gets tested and
    // deleted. The depth limit ends the climb even if the parents form a loop.
    Kesh::GameObject* root = o;
    for (int32_t n = 0; n < Kesh::nMaxAttachDepth && root->GetAttachData() && !(root->m_uEnumFlags & Kesh::efRoot);
         ++n)
    {
        Kesh::GameObject* p = root->GetParent();
        if (!p)
            break;
        root = p;
    }
    if (root != o && m_setVisited.count(root))
        return Kesh::esContinue;
    // A rejected root is not put in m_setVisited: a later step tests it again, when the mask may
    // have grown over it.
    const StrID idClass = root->GetClassName();
    if (!Kesh::IsKindOfAny(idClass, m_aIncludeClasses) || Kesh::IsKindOfAny(idClass, m_aExcludeClasses))
        return Kesh::esContinue;
    // Only cells of the mask: objects off the map (its outsiders) are never collected.
    const Tamb::Point p = root->GetPos();
    // The sign is tested first because division truncates towards zero: x = -50 would give cell 0.
    // With 64 cells a row, (250, 1030) is cell 2 of row 10, index 642.
    if (p.x < 0 || p.y < 0 || p.x / 100 >= m_nCellsX || p.y / 100 >= m_nCellsY ||
        m_pMask[int64_t(p.y / 100) * m_nCellsX + p.x / 100] != 1.0f)
        return Kesh::esContinue;
    m_setVisited.insert(root);
    m_setVisited.insert(o);
    if (std::find(m_Collected.begin(), m_Collected.end(), root->m_hHandle) == m_Collected.end())
    {
        m_Collected.push_back(root->m_hHandle);
        // A root that was already hidden stays out of m_Hidden, so OnEndDraw does not show it.
        if (root->m_uEnumFlags & Kesh::efVisible)
        {
            root->ClearEnumFlags(Kesh::efVisible);
            m_Hidden.push_back(root->m_hHandle);
        }
    }
    return Kesh::esContinue;
}

void DeleteObjectsBrush::OnEndDraw(const Tamb::Point& pos, IEditOp*& pOp)
{
    Kesh::Realm* pRealm = CurrentRealm();
    if (!m_pMask || !pRealm)
        return;
    Step(pos);
    // Shown again only what this stroke hid: the records keep each object as it was.
    for (Kesh::ObjList::LiveIterator it(m_Hidden, 0); !it.AtEnd(); it.Next())
        it.Get()->SetEnumFlags(Kesh::efVisible);
    m_Hidden.clear();
    const std::vector<Kesh::GameObject*> objects = LiveObjects(m_Collected);
    std::vector<Kesh::GameObject*> cb;
    for (Kesh::GameObject* p : objects)
        if (p->m_uClassFlags & Kesh::cfEditorCallback)
            cb.push_back(p);
    if (!cb.empty())
        SendEditorCallback("EditorCallbackDelete", cb);
    // The handles are resolved again because the callback's script may have removed objects. This
    // comes before the removal below, as the operation is built from live objects.
    pOp = MakeDeleteObjectsEditOp(LiveObjects(m_Collected));
    for (Kesh::Handle& h : m_Collected)
        Kesh::RemoveObjectByHandle(h);
    m_Collected.clear();
    m_setVisited.clear();
    if (!V::config_NoPassability.m_nValue)
        pRealm->SetDeferInvalidate(0);
}

} // namespace EDIT
