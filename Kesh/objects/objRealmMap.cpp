#include "objects/objRealmMap.h"

#include <new>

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

Tamb::ErrorText CRealmObjectMap::Persist(Tamb::IPersistStream* pStream)
{
    if (!pStream)
        return Tamb::errPersistError;
    return m_Map.Persist(pStream);
}

namespace {
// Registered by id: a sample map made during static start-up would reach the chunk pool and
// the engine variables before they exist.
struct RealmMapRegistration
{
    RealmMapRegistration()
    {
        Tamb::GetPersistFactory()->Register(uMapClassId,
                                            []() -> Tamb::IPersistent* { return new (std::nothrow) CRealmObjectMap; });
    }
} s_Registration;
} // namespace

CMap* GetObjectMap(IRealmObjectMap* pRealmMap)
{
    auto* p = dynamic_cast<CRealmObjectMap*>(pRealmMap);
    return p ? &p->GetMap() : nullptr;
}

} // namespace Kesh
