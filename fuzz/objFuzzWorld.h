// The object side of fuzz targets that run script calls on a world of objects: class records
// made natively, and the tear-down of those records and of the object, handle and map-chunk
// pools after each input.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/script/luaClasses.h"

namespace objfuzz {

inline void AddClass(const char* szName, uint32_t uClassFlags, uint32_t uEnumFlags)
{
    StrID id(szName);
    Kesh::ClassInfo* p = new Kesh::ClassInfo;
    p->m_Name = id;
    p->m_nEnumFlags = int32_t(uEnumFlags | Kesh::efAlive | Kesh::efRoot);
    p->m_nClassFlags = int32_t(uClassFlags);
    delete Kesh::g_ClassInfos[id];
    Kesh::g_ClassInfos[id] = p;
}

// After the map that held the objects is gone.
template <class TNames>
void DestroyObjectWorld(const TNames& classes)
{
    for (const char* sz : classes)
    {
        delete Kesh::g_ClassInfos[StrID(sz)];
        Kesh::g_ClassInfos.erase(StrID(sz));
    }
    Kesh::MapChunkPool::DestroyForTests();
    Kesh::ObjectPool::Destroy();
    Kesh::ObjectHandlePool::Destroy();
}

} // namespace objfuzz
