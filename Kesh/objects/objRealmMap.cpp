#include "objects/objRealmMap.h"

namespace Kesh {

CRealmObjectMap::CRealmObjectMap(int32_t nWidth, int32_t nHeight) : m_Map(Tamb::Point(nWidth, nHeight, 0)) {}

void CRealmObjectMap::EnumBox(const Tamb::Box& box, uint32_t uRequired, uint32_t uAccepted,
                              IRealmObjectVisitor* pVisitor)
{
    if (!pVisitor)
        return;
    m_Map.EnumBoxFn(
        box,
        [pVisitor](GameObject* pObject) {
            pVisitor->Object(pObject);
            return esContinue;
        },
        uRequired, uAccepted);
}

Tamb::ErrorText CRealmObjectMap::Persist(Tamb::IPersistStream*)
{
    return "Persist Error";
}

CMap* GetObjectMap(IRealmObjectMap* pRealmMap)
{
    auto* p = dynamic_cast<CRealmObjectMap*>(pRealmMap);
    return p ? &p->GetMap() : nullptr;
}

} // namespace Kesh
