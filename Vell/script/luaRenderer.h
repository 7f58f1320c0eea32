// The renderer's global script functions: rendering hold, device and GPU information, the shader
// cache's used-shader listing, particle definitions, the heat grid, dust, dome-crack and
// deposition hooks, and the material, entity-state and object queries; plus `DSG`,
// `g_CObjectFuncs` and `const.SplineRange`.
#pragma once

#include <cstdint>
#include <mutex>

struct lua_State;

namespace Tamb {
class Grid;
struct Point;
} // namespace Tamb

namespace Kesh {
struct GameObject;
}

namespace Vell {

class Material;

extern Material* g_pDomeCrackMaterial;

// [-0, +0, m] Registers the functions, `g_CObjectFuncs` and `const.SplineRange`.
void RegisterRendererLua(lua_State* L);
// The object's cylinder: radius from its "radius" property, 20 m up its axis from its base;
// a point without height takes the object's.
bool IsPointInObjectCylinder(Kesh::GameObject* pObject, const Tamb::Point& pt);
// The names of the global table in registration order (null-terminated).
const char* const* GetRendererLuaNames();

} // namespace Vell
