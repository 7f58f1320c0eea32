// The world the script point functions ask (math/luaMath.h's PointWorld): the walkable and step
// heights of the current realm and the visual position of game objects given for points. Each
// program hands it to RegisterPointType or RegisterMathLuaTypes.
#pragma once

#include "math/luaMath.h"

namespace Kesh {

const PointWorld& GetEnginePointWorld();

} // namespace Kesh
