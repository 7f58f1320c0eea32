// The script module "srp": SRP-6a logins as client or server (sessions as light userdata),
// account verifiers, the process-wide group parameters (set once, by init_mod_gen or from the
// file "srp-tpasswd.conf" in the working folder), SHA-1 and random bytes. Game thread only.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +1, m] Creates (or finds) the module table, stores it in package.loaded and as the
// global "srp", fills it and leaves it on the stack; returns 1.
int RegisterSrpLuaModule(lua_State* L);

// Tests: forgets the group parameters and a failed load of the file, as at process start.
void ResetSrpModule();

} // namespace Kesh
