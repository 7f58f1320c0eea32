#include "base/tbHashTable.h"

#include <cstring>

namespace Tamb {

CHashTable::CHashTable(uint32_t uBuckets, HashFn pfnHash, CompareFn pfnCompare, ReleaseFn pfnRelease,
                       uint32_t uLinkOffset, uint32_t uKeyOffset, uint64_t uUserData)
    : m_uBuckets(uBuckets ? uBuckets : 1), m_pfnHash(pfnHash), m_pfnCompare(pfnCompare),
      m_pfnRelease(pfnRelease), m_uLinkOffset(uLinkOffset), m_uKeyOffset(uKeyOffset),
      m_pUserData(uUserData)
{
    m_ppBuckets = new void*[m_uBuckets];
    std::memset(m_ppBuckets, 0, sizeof(void*) * m_uBuckets);
}

CHashTable::~CHashTable()
{
    Destroy();
}

void CHashTable::Insert(void* pItem)
{
    uint32_t uIndex = m_pfnHash(Key(pItem), m_uBuckets);
    ++m_nLookups;
    Link(pItem) = m_ppBuckets[uIndex];
    m_ppBuckets[uIndex] = pItem;
    ++m_nCount;
}

void* CHashTable::Find(const void* pProbe)
{
    uint32_t uIndex = m_pfnHash(pProbe, m_uBuckets);
    ++m_nLookups;
    void* pItem = m_ppBuckets[uIndex];
    while (pItem && m_pfnCompare(pProbe, Key(pItem)) != 0)
    {
        ++m_nProbes;
        pItem = Link(pItem);
    }
    ++m_nProbes;
    return pItem;
}

ErrorText CHashTable::Remove(const void* pProbe)
{
    uint32_t uIndex = m_pfnHash(pProbe, m_uBuckets);
    ++m_nLookups;
    void** ppLink = &m_ppBuckets[uIndex];
    while (*ppLink)
    {
        void* pItem = *ppLink;
        ++m_nProbes;
        if (m_pfnCompare(pProbe, Key(pItem)) == 0)
        {
            *ppLink = Link(pItem);
            if (m_pfnRelease)
                m_pfnRelease(pItem, m_pUserData);
            --m_nCount;
            return nullptr;
        }
        ppLink = &Link(pItem);
    }
    return ReturnError(errIniError, "hash key not found");
}

ErrorText CHashTable::RemoveItem(void* pItem)
{
    uint32_t uIndex = m_pfnHash(Key(pItem), m_uBuckets);
    ++m_nLookups;
    for (void** ppLink = &m_ppBuckets[uIndex]; *ppLink; ppLink = &Link(*ppLink))
    {
        ++m_nProbes;
        if (*ppLink == pItem)
        {
            *ppLink = Link(pItem);
            if (m_pfnRelease)
                m_pfnRelease(pItem, m_pUserData);
            --m_nCount;
            return nullptr;
        }
    }
    return ReturnError(errIniError, "hash key not found");
}

void CHashTable::Clear()
{
    if (!m_ppBuckets)
        return;
    for (uint32_t i = 0; i < m_uBuckets; ++i)
    {
        if (m_pfnRelease)
        {
            while (void* pItem = m_ppBuckets[i])
            {
                m_ppBuckets[i] = Link(pItem);
                m_pfnRelease(pItem, m_pUserData);
            }
        }
        m_ppBuckets[i] = nullptr;
    }
    m_nCount = 0;
}

void CHashTable::Destroy()
{
    Clear();
    delete[] m_ppBuckets;
    m_ppBuckets = nullptr;
}

} // namespace Tamb
