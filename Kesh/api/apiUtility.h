// Utility-table families of scripts: integer maths and bits, colours, random numbers and value
// hashes, text encodings, file copies and digests, the checksum header and protected data,
// splines and shape tests. Every function follows the rule of api/apiRule.h.
#pragma once

#include <cstdint>
#include <vector>

struct lua_State;
struct luaL_Reg;

namespace Tamb {
struct Point;
}

namespace Kesh {

// [-0, +0, m] Registers every row below as a global.
void RegisterUtilityApiFunctions(lua_State* L);

// The rows of each family, null-terminated (for the fuzz targets and tests).
const luaL_Reg* GetUtilMathFunctions();
const luaL_Reg* GetUtilRandomFunctions();
const luaL_Reg* GetUtilTextFunctions();
const luaL_Reg* GetUtilDigestFunctions();
const luaL_Reg* GetUtilShapeFunctions();
// Values, class records and chains, crash-report entries; text, path and number helpers with
// the k-means.
const luaL_Reg* GetUtilValueFunctions();
const luaL_Reg* GetUtilTextPathFunctions();

// [-0, +0, m] The closures of the class and property helpers: IsKindOf, FindFirstIsKindOf,
// ObjectClass, SetObjPropertyList, PropObjSetProperty over the new global table
// PropertySetMethod, PropObjGetProperty over PropertyGetMethod, and SplitPath (replacing the
// plain one of the state's creation).
void RegisterUtilityClosures(lua_State* L);

// [-0, +3, m] Pushes the folder, the name and the extension of a path (both SplitPath rows).
int PushSplitPath(lua_State* L, const char* szPath);

// GetTextureType's classifier of an image file (0 unreadable, 1 colours differ, 2 one colour,
// 3 all white), installed by the renderer; without one every file gives 0.
using TextureTypeReader = int32_t (*)(const char* szPath);
void SetTextureTypeReader(TextureTypeReader pfnReader);

// Weighted k-means of points (the height is the weight; 0 or below, or none, counts as 1):
// seeds by merging the lightest points into their nearest ones, then at most nIterations + 1
// assignment passes, splitting the heaviest cluster into an empty one. One point per non-empty
// cluster: its centre, with the cluster's weight as height. Nothing for k below 1.
void KMeans2D(const std::vector<Tamb::Point>& points, int32_t k, int32_t nIterations, std::vector<Tamb::Point>& out);
// Whether KMeans2D's nearest-point scans may take eight lanes where the processor has AVX2
// (the same results; tests turn it off to run the four-lane scans).
extern bool g_bKMeansWideSteps;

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
