// The script table "XInput": whether controllers are on, the pad count and connection, enabling
// pads, vibration, and "__GetState", which hands a pad's accumulated and current state to the
// scripts as two tables keyed by button and axis names.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] Fills the global table "XInput" (created when missing).
void RegisterXInputFunctions(lua_State* L);

} // namespace Kesh
