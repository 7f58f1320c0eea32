// The interface of the objects that persist streams write and read (fs/fsPersist.h), apart from
// the streams themselves, so that a class that persists need not see them.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"

namespace Tamb {

class IPersistStream;

class IPersistent
{
public:
    virtual ErrorText Persist(IPersistStream* pStream) = 0;
    virtual uint32_t GetClassID() = 0;
    virtual ~IPersistent() = default;
};

} // namespace Tamb
