#include "Vell/device/reResourceTable.h"

#include <algorithm>
#include <climits>

#include "Tamb/base/memAlloc.h"

namespace Vell {

ResourceTable::~ResourceTable()
{
    Tamb::MemFree(m_pEntries);
}

bool ResourceTable::Grow()
{
    if (m_nSize > INT32_MAX - nGrowth)
        return false;
    // The first growth adds nGrowth entries; later ones double the table, so that a device
    // with many resources does not copy its table once per nGrowth of them.
    const int32_t nNew = m_nSize + std::clamp(m_nSize, nGrowth, INT32_MAX - m_nSize);
    void* p = Tamb::MemRealloc(m_pEntries, sizeof(Entry) * size_t(nNew));
    if (!p)
        return false;
    m_pEntries = static_cast<Entry*>(p);
    // The new entries are chained in ascending order; the last ends the list (nothing was free).
    for (int32_t i = m_nSize; i < nNew; ++i)
    {
        m_pEntries[i].nKind = rkFree;
        m_pEntries[i].nNextFree = i + 1 < nNew ? i + 1 : -1;
    }
    m_nFirstFree = m_nSize;
    m_nSize = nNew;
    return true;
}

int32_t ResourceTable::Add(int32_t nKind, void* pObject)
{
    if (nKind < rkTexture2D || nKind > rkVertexFormat)
        return -1;
    if (m_nFirstFree < 0 && !Grow())
        return -1;
    const int32_t h = m_nFirstFree;
    Entry& e = m_pEntries[h];
    m_nFirstFree = e.nNextFree;
    e.nKind = nKind;
    e.pObject = pObject;
    ++m_nLive;
    return h;
}

void* ResourceTable::Remove(int32_t nHandle)
{
    if (!IsLive(nHandle))
        return nullptr;
    Entry& e = m_pEntries[nHandle];
    void* p = e.pObject;
    e.nKind = rkFree;
    e.nNextFree = m_nFirstFree;
    m_nFirstFree = nHandle;
    --m_nLive;
    return p;
}

void* ResourceTable::Find(int32_t nHandle) const
{
    return GetKind(nHandle) != rkFree ? m_pEntries[nHandle].pObject : nullptr;
}

void* ResourceTable::Find(int32_t nHandle, int32_t nKind) const
{
    return nKind != rkFree && GetKind(nHandle) == nKind ? m_pEntries[nHandle].pObject : nullptr;
}

int32_t ResourceTable::GetKind(int32_t nHandle) const
{
    return nHandle >= 0 && nHandle < m_nSize ? m_pEntries[nHandle].nKind : rkFree;
}

} // namespace Vell
