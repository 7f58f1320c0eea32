// The resource overview's script functions: each takes the result table (exactly one
// argument), fills it and returns nothing; any other argument list is reported and gives nil.
#pragma once

struct lua_State;

namespace Kesh {

// Every name of "AllResourcesList" set to 0, then the stockpiles and what drones carry.
int l_GatherTransportableResources(lua_State* L);
// The same and "produced_resources_yesterday" (a new table) and the nine power, air and water
// totals.
int l_GatherResourceOverviewData(lua_State* L);

} // namespace Kesh
