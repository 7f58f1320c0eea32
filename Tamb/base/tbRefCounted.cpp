#include "base/tbRefCounted.h"

#include <new>

namespace Tamb {

Plat::CriticalSection& GetRefCountLock()
{
    // Built on first use (during static initialisation at the latest) and never destroyed, so
    // objects released by static destructors still find it.
    alignas(Plat::CriticalSection) static unsigned char s_Storage[sizeof(Plat::CriticalSection)];
    static Plat::CriticalSection* s_pLock = new (s_Storage) Plat::CriticalSection;
    return *s_pLock;
}

namespace {
// Make sure the lock exists before any object does.
[[maybe_unused]] const bool s_bLockReady = (GetRefCountLock(), true);
} // namespace

unsigned RefCounted::AddRef()
{
    Plat::CritSecLock lock(GetRefCountLock());
    return m_uRefCount++;
}

unsigned RefCounted::Release()
{
    unsigned uCount;
    {
        Plat::CritSecLock lock(GetRefCountLock());
        uCount = --m_uRefCount;
        if (uCount == 0)
            OnZeroRefs();
    }
    if (uCount != 0)
        return uCount;
    DeleteThis();
    return 0;
}

} // namespace Tamb
