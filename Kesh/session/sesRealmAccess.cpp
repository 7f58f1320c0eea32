/*
 * Forwards the realm questions of IRealmAccess to the Realm that is passed in, so the asking code
 * needs only the interface and not the class. HasSession and GetCurrentRealm take no realm and
 * read the session's own state instead. The object has no fields, and InstallRealmAccess registers
 * a single instance on its first call.
 */
#include "session/sesRealmAccess.h"

#include "session/sesGameSession.h"
#include "session/sesRealm.h"

namespace Kesh {

namespace {

class CSessionRealmAccess final : public IRealmAccess
{
public:
    bool HasSession() const override { return g_pGameSession != nullptr; }
    Realm* GetCurrentRealm() const override { return GameSession::GetRealm(); }
    // pRealm is dereferenced without a test in the forwarding calls, so the caller checks
    // GetCurrentRealm's result first.
    IRealmTerrain* GetTerrain(Realm* pRealm) const override { return pRealm->GetTerrain(); }
    IRealmObjectMap* GetObjectMap(Realm* pRealm) const override { return pRealm->GetMap(); }
    IRealmPathData* GetPathData(Realm* pRealm) const override { return pRealm->GetPathData(); }
    const std::string& GetMapName(Realm* pRealm) const override { return pRealm->GetMapName(); }
    bool IsAside(Realm* pRealm) const override { return pRealm->IsAside(); }
    bool IsSuspendingSurfaceInvalidation(Realm* pRealm) const override
    {
        return pRealm->IsSuspendingSurfaceInvalidation();
    }
    void InvalidateArea(Realm* pRealm, const Tamb::Box& box, uint32_t uFlags) override
    {
        pRealm->InvalidateArea(box, uFlags);
    }
    Tamb::IPersistent* AsPersistent(Realm* pRealm) const override { return pRealm; }
    // Gives null for a null p or an object of another class.
    Realm* AsRealm(Tamb::IPersistent* p) const override { return dynamic_cast<Realm*>(p); }
};

} // namespace

void InstallRealmAccess()
{
    // Kept to the end of the process: realms may go in its teardown.
    static const bool s_bInstalled = (SetRealmAccess(new CSessionRealmAccess), true);
    (void)s_bInstalled;
}

} // namespace Kesh
