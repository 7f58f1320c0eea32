// Reads of a game object's words that the game thread may write while frame builders read them.
#pragma once

#include <atomic>
#include <cstdint>

#include "Kesh/objects/objGameObject.h"

namespace Vell {

inline uint64_t GameFlagsOf(const Kesh::GameObject* o)
{
    return std::atomic_ref<const uint64_t>(o->m_uGameFlags).load(std::memory_order_relaxed);
}

inline uint32_t EnumFlagsOf(const Kesh::GameObject* o)
{
    return std::atomic_ref<const uint32_t>(o->m_uEnumFlags).load(std::memory_order_relaxed);
}

inline int32_t StateOf(const Kesh::GameObject* o)
{
    return std::atomic_ref<const int16_t>(o->m_nState).load(std::memory_order_relaxed);
}

} // namespace Vell
