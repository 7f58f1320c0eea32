// What a realm holds of path finding, declared with the path finder that implements it (the
// realm's other services are in session/sesRealmServices.h).
#pragma once

namespace Kesh {

// Path-finding configuration and tunnels of a realm (the path finder's settings).
class IRealmPathData
{
public:
    virtual ~IRealmPathData() = default;
};

} // namespace Kesh
