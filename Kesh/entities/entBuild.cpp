#include "entities/entEntity.h"

namespace Kesh {

// Filled in with the description reader.
bool Entity::ParseDescription(const char*, bool& bFailed)
{
    bFailed = false;
    return false;
}

Entity::State* Entity::FindMeshState(const char*) { return nullptr; }

} // namespace Kesh
