// The realm as the world rooms below the session reach it. Terrain, collision and path finding
// hold realms as handles and ask the session about them and about the current one here. The
// session installs its answers when its first session or realm is made; until then there is
// neither, and the answers are those of an absent realm.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/math/mathPoint.h"

namespace Tamb {
class IPersistent;
}

namespace Kesh {

class IRealmObjectMap;
class IRealmPathData;
class IRealmTerrain;
class Realm;

// InvalidateArea flags with a step of their own; 0x191d selects the passability steps.
enum ERealmInvalidate : uint32_t
{
    riWalkable = 0x4,
    riHeight = 0x10,
    riHoles = 0x100,
    riType = 0x200,
    riPassability = 0x191d,
};

class IRealmAccess
{
public:
    virtual ~IRealmAccess() = default;

    // A game session exists (g_pGameSession).
    virtual bool HasSession() const { return false; }
    // The current realm, one per process (GameSession::GetRealm); null without one.
    virtual Realm* GetCurrentRealm() const { return nullptr; }

    // The parts and state of a realm (never null).
    virtual IRealmTerrain* GetTerrain(Realm* pRealm) const;
    virtual IRealmObjectMap* GetObjectMap(Realm* pRealm) const;
    virtual IRealmPathData* GetPathData(Realm* pRealm) const;
    virtual const std::string& GetMapName(Realm* pRealm) const;
    virtual bool IsAside(Realm* pRealm) const;
    virtual bool IsSuspendingSurfaceInvalidation(Realm* pRealm) const;
    virtual void InvalidateArea(Realm* pRealm, const Tamb::Box& box, uint32_t uFlags);

    // A realm persisted by reference: the object of the stream and back (null for an object of
    // any other class).
    virtual Tamb::IPersistent* AsPersistent(Realm* pRealm) const;
    virtual Realm* AsRealm(Tamb::IPersistent* p) const;
};

IRealmAccess& GetRealmAccess();
// Null restores the absent realm.
void SetRealmAccess(IRealmAccess* pAccess);

// The current realm's terrain behind its interface when a session exists; null otherwise.
IRealmTerrain* GetCurrentRealmTerrain();

} // namespace Kesh
