// The walk surfaces that objects lay over the terrain, as the terrain reads them: the pass-grid
// rebuild and the ray marcher ask for heights and blocks here. The walkable grid (collision)
// implements this and installs it when it is first made; until then no grid is ready and the
// answers are those of an absent grid.
#pragma once

#include <cstdint>

#include "Tamb/math/mathPoint.h"

namespace Kesh {

struct GameObject;

class IWalkSurfaces
{
public:
    virtual ~IWalkSurfaces() = default;
    // The grid exists (between its initialisation and shutdown); readable on any thread.
    virtual bool IsReady() const { return false; }
    // The height at the point clamped into the map (written back); ppOwner, when given, receives
    // the object whose surface gave it, else null. Dissolving objects left out when asked.
    virtual int32_t GetZ(Tamb::Point& pt, GameObject** ppOwner, bool bSkipDissolving) const;
    // The same on the exact cells.
    virtual int32_t GetZAt(const Tamb::Point& pt, GameObject** ppOwner) const;
    // Any block of surfaces meets the box.
    virtual bool HasBlocksInBox(const Tamb::Box& box) const
    {
        (void)box;
        return false;
    }
};

IWalkSurfaces& GetWalkSurfaces();
// Null restores the absent grid.
void SetWalkSurfaces(IWalkSurfaces* pSurfaces);

} // namespace Kesh
