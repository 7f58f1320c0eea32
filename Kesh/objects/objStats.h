// Statistics of the objects in the current map: per-class counts for the "GameObjectStats"
// text.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "objects/objMap.h"

namespace Kesh {

class GameObjectStatsGather : public IMapEnum
{
public:
    EEnumerationStatus Object(GameObject* pObject) override;
    // Class name (interned text) -> count; objects without a class count under "".
    std::unordered_map<const char*, int32_t> m_Counts;
    int32_t m_nTotal = 0;
};

// "\n\nGameObject: total\nTop 5:\n" and up to five "class: count" lines, largest first.
void GameObjectStatsText(std::string& out);

} // namespace Kesh
