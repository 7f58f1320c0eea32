// The object map as a realm holds it: the realm enumerates it by box and persists it by
// reference; the objects reach it as the current map while the realm is bound.
#pragma once

#include <cstdint>

#include "objects/objMap.h"
#include "objects/objRealmServices.h"

namespace Kesh {

class CRealmObjectMap final : public IRealmObjectMap
{
public:
    // A map of that many world units; the default one is what a save's map reads into.
    CRealmObjectMap(int32_t nWidth, int32_t nHeight);
    CRealmObjectMap() = default;

    void EnumBox(const Tamb::Box& box, uint32_t uRequired, uint32_t uAccepted, IRealmObjectVisitor* pVisitor) override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uMapClassId; }

    CMap& GetMap() { return m_Map; }

private:
    CMap m_Map;
};

// The object map behind a realm's map, or null.
CMap* GetObjectMap(IRealmObjectMap* pRealmMap);

} // namespace Kesh
