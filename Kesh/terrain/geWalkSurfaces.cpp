/*
 * Supplies the answers of an absent grid, height 0 and no owner, and holds the atomic pointer
 * through which readers reach the installed implementation.
 */
#include "terrain/geWalkSurfaces.h"

#include <atomic>

namespace Kesh {

namespace {

IWalkSurfaces s_NoSurfaces;
// Read by the pass tasks' workers.
std::atomic<IWalkSurfaces*> s_pSurfaces{&s_NoSurfaces};

} // namespace

int32_t IWalkSurfaces::GetZ(Tamb::Point& pt, GameObject** ppOwner, bool bSkipDissolving) const
{
    (void)pt;
    (void)bSkipDissolving;
    if (ppOwner)
        *ppOwner = nullptr;
    return 0;
}

int32_t IWalkSurfaces::GetZAt(const Tamb::Point& pt, GameObject** ppOwner) const
{
    (void)pt;
    if (ppOwner)
        *ppOwner = nullptr;
    return 0;
}

IWalkSurfaces& GetWalkSurfaces()
{
    return *s_pSurfaces.load(std::memory_order_acquire);
}

void SetWalkSurfaces(IWalkSurfaces* pSurfaces)
{
    // The release store pairs with the acquire load in GetWalkSurfaces, so a thread that sees the
    // new pointer also sees the object's earlier setup.
    s_pSurfaces.store(pSurfaces ? pSurfaces : &s_NoSurfaces, std::memory_order_release);
}

} // namespace Kesh
