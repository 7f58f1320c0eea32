// Shared by the entity readers and writers: a persist step that fails ends the caller with its
// error text.
#pragma once

#include <typeinfo>

#include "Tamb/fs/fsPersist.h"

#define KP(expr)                                                                                   \
    do {                                                                                           \
        if (Tamb::ErrorText err_ = (expr))                                                         \
            return err_;                                                                           \
    } while (0)

namespace Kesh {

// The object a stream read as T: a type check that costs a comparison for the exact type, which
// is what the factory makes; anything else takes the general cast. Null for null.
template <class T>
T* PersistedAs(Tamb::IPersistent* p)
{
    if (!p)
        return nullptr;
    return typeid(*p) == typeid(T) ? static_cast<T*>(p) : dynamic_cast<T*>(p);
}

} // namespace Kesh
