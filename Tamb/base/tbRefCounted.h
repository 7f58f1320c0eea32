// Intrusive reference counting. Every count of every object changes under one process-wide lock,
// so references may be taken and dropped on any thread.
#pragma once

#include "platform/thread/plSync.h"

#include <cstdint>

namespace Tamb {

// The global reference-count lock. It also guards the owner lists that objects leave in
// OnZeroRefs (open blocks of pools and packs). Re-entrant: holders may AddRef under it.
Plat::CriticalSection& GetRefCountLock();

class RefCounted
{
public:
    RefCounted() : m_uRefCount(0) {}
    // A copy is a new object: it starts without holders.
    RefCounted(const RefCounted&) : m_uRefCount(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }
    virtual ~RefCounted() = default;

    // Called under the global lock when the count has just dropped to zero; short work only
    // (unlinking from an owner's list).
    virtual void OnZeroRefs() {}
    // Called without the lock when the count has dropped to zero; default deletes the object.
    virtual void DeleteThis() { delete this; }

    // Returns the count before the increment.
    unsigned AddRef();
    // Returns the count after the decrement (0 when the object was handed to DeleteThis).
    unsigned Release();
    unsigned GetRefCount() const { return m_uRefCount; }

private:
    uint32_t m_uRefCount;
};

// Holds one reference to a RefCounted object, or nothing.
template <class T>
class RefPtr
{
public:
    RefPtr() = default;
    RefPtr(std::nullptr_t) {}
    RefPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    RefPtr(const RefPtr& o) : RefPtr(o.m_p) {}
    template <class U>
    RefPtr(const RefPtr<U>& o) : RefPtr(o.Get()) {}
    RefPtr(RefPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    template <class U>
    RefPtr(RefPtr<U>&& o) noexcept : m_p(o.Detach()) {}
    ~RefPtr()
    {
        if (m_p)
            m_p->Release();
    }

    RefPtr& operator=(const RefPtr& o)
    {
        Reset(o.m_p);
        return *this;
    }
    template <class U>
    RefPtr& operator=(const RefPtr<U>& o)
    {
        Reset(o.Get());
        return *this;
    }
    RefPtr& operator=(RefPtr&& o) noexcept
    {
        if (this != &o)
        {
            T* pOld = m_p;
            m_p = o.m_p;
            o.m_p = nullptr;
            if (pOld)
                pOld->Release();
        }
        return *this;
    }
    // Takes over the other's reference: no count changes but the old object's release.
    template <class U>
    RefPtr& operator=(RefPtr<U>&& o) noexcept
    {
        T* pOld = m_p;
        m_p = o.Detach();
        if (pOld)
            pOld->Release();
        return *this;
    }
    RefPtr& operator=(T* p)
    {
        Reset(p);
        return *this;
    }
    RefPtr& operator=(std::nullptr_t)
    {
        Reset(nullptr);
        return *this;
    }

    // The new reference is taken before the old one is dropped, so resetting to the object
    // already held is safe.
    void Reset(T* p = nullptr)
    {
        if (p)
            p->AddRef();
        T* pOld = m_p;
        m_p = p;
        if (pOld)
            pOld->Release();
    }

    T* Get() const { return m_p; }
    // Gives the reference held to the caller, who must release it; the pointer is left null.
    [[nodiscard]] T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.m_p == b.m_p; }
    friend bool operator==(const RefPtr& a, const T* b) { return a.m_p == b; }
    friend bool operator==(const RefPtr& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p = nullptr;
};

} // namespace Tamb
