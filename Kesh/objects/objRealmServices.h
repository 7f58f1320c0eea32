// What a realm needs from the object map: enumeration by box and persistence by reference. The
// objects implement it (objects/objRealmMap.h); the realm's other services are in
// session/sesRealmServices.h.
#pragma once

#include <cstdint>

#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct GameObject;

// Receives the objects of an object-map enumeration.
class IRealmObjectVisitor
{
public:
    virtual void Object(GameObject* pObject) = 0;

protected:
    ~IRealmObjectVisitor() = default;
};

// The object map as the realm uses it: persisted by reference, enumerated by box.
class IRealmObjectMap : public Tamb::IPersistent
{
public:
    // Every alive object in the box that has all uRequired enum flags and, when uAccepted is
    // not 0, one of uAccepted.
    virtual void EnumBox(const Tamb::Box& box, uint32_t uRequired, uint32_t uAccepted,
                         IRealmObjectVisitor* pVisitor) = 0;
};

} // namespace Kesh
