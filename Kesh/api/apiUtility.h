// Utility-table families of scripts: integer maths and bits, colours, random numbers and value
// hashes, text encodings, file copies and digests, the checksum header and protected data,
// splines and shape tests. Every function follows the rule of api/apiRule.h.
#pragma once

#include <cstdint>

struct lua_State;
struct luaL_Reg;

namespace Kesh {

// [-0, +0, m] Registers every row below as a global.
void RegisterUtilityApiFunctions(lua_State* L);

// The rows of each family, null-terminated (for the fuzz targets and tests).
const luaL_Reg* GetUtilMathFunctions();
const luaL_Reg* GetUtilRandomFunctions();
const luaL_Reg* GetUtilTextFunctions();
const luaL_Reg* GetUtilDigestFunctions();
const luaL_Reg* GetUtilShapeFunctions();

// The one mixing step of the seeded generators and number hashes.
inline uint32_t BraidMix(uint32_t s)
{
    const uint32_t m = s * 2147001325u + 715136305u;
    return ((m << 16) | (m >> 16)) ^ 0x31415926u;
}

// The integer value of a script value as the script machine converts it: integers as they are,
// floats floored, numeric strings converted; anything else 0 (bOk false).
int64_t LuaValueToInt(lua_State* L, int nIndex, bool* pbOk = nullptr);

} // namespace Kesh
