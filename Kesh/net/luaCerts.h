// The certificate functions of scripts over the user's "MY" store (CertRegister, CertRead,
// CertDelete) and IntegerToIPAddress. Failures are one text; CertRead's blob follows a nil.
#pragma once

struct lua_State;

namespace Kesh {

// [-0, +0, m] IntegerToIPAddress, CertRegister, CertRead and CertDelete into the globals.
void RegisterCertLuaFunctions(lua_State* L);

} // namespace Kesh
