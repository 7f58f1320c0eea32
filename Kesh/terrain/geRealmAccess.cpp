/*
 * Keeps one process-wide pointer to the object that answers questions about realms, and supplies
 * the answers given before one is installed. SetRealmAccess stores the pointer with release order
 * and GetRealmAccess loads it with acquire order, so a thread that sees a new object also sees its
 * construction finished. The base methods here ignore their arguments and answer null, false or an
 * empty name, or do nothing.
 */
#include "terrain/geRealmAccess.h"

#include <atomic>

namespace Kesh {

namespace {

// No realm exists without the session's answers, so the per-realm defaults are never asked.
IRealmAccess s_NoRealm;
std::atomic<IRealmAccess*> s_pAccess{&s_NoRealm};

} // namespace

IRealmTerrain* IRealmAccess::GetTerrain(Realm* pRealm) const
{
    (void)pRealm;
    return nullptr;
}

IRealmObjectMap* IRealmAccess::GetObjectMap(Realm* pRealm) const
{
    (void)pRealm;
    return nullptr;
}

IRealmPathData* IRealmAccess::GetPathData(Realm* pRealm) const
{
    (void)pRealm;
    return nullptr;
}

const std::string& IRealmAccess::GetMapName(Realm* pRealm) const
{
    (void)pRealm;
    // Static, because the caller receives a reference that must outlive the call.
    static const std::string s_sNone;
    return s_sNone;
}

bool IRealmAccess::IsAside(Realm* pRealm) const
{
    (void)pRealm;
    return false;
}

bool IRealmAccess::IsSuspendingSurfaceInvalidation(Realm* pRealm) const
{
    (void)pRealm;
    return false;
}

void IRealmAccess::InvalidateArea(Realm* pRealm, const Tamb::Box& box, uint32_t uFlags)
{
    (void)pRealm;
    (void)box;
    (void)uFlags;
}

Tamb::IPersistent* IRealmAccess::AsPersistent(Realm* pRealm) const
{
    (void)pRealm;
    return nullptr;
}

Realm* IRealmAccess::AsRealm(Tamb::IPersistent* p) const
{
    (void)p;
    return nullptr;
}

IRealmAccess& GetRealmAccess()
{
    return *s_pAccess.load(std::memory_order_acquire);
}

void SetRealmAccess(IRealmAccess* pAccess)
{
    // The stored pointer is never null, so GetRealmAccess can dereference it without a test.
    s_pAccess.store(pAccess ? pAccess : &s_NoRealm, std::memory_order_release);
}

IRealmTerrain* GetCurrentRealmTerrain()
{
    const IRealmAccess& a = GetRealmAccess();
    if (!a.HasSession())
        return nullptr;
    Realm* pRealm = a.GetCurrentRealm();
    return pRealm ? a.GetTerrain(pRealm) : nullptr;
}

} // namespace Kesh
