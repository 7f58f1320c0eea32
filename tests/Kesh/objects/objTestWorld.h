// A small world for object tests: handle pool, object pool, chunk pool, a current map and
// class records made natively (the script class reload is not needed for these).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objects/objGameObject.h"
#include "objects/objMap.h"
#include "objects/objPool.h"
#include "objects/objWorld.h"
#include "script/luaClasses.h"
#include "vars/varCatalogue.h"

namespace kesh_test {

// Builds the global pools, the current map and class records for one test and takes them down
// again in the destructor. All of these are shared globals, so two worlds alive at once would pull
// state from under each other.
class TestWorld
{
public:
    // nChunksKb: size of the map chunk pool for this world.
    explicit TestWorld(int32_t nPoolBytes = 8 << 20, int32_t nChunksKb = 2048, Tamb::Point size = {25600, 25600, 0})
    {
        Kesh::ObjectHandlePool::Create(501000, 500000);
        Kesh::ObjectPool::Create(nPoolBytes);
        // Remembered before it is overwritten, so that the destructor can put the setting back for
        // later tests.
        m_nOldChunks = Kesh::Vars::config_MapSlotChunksMem.m_nValue;
        Kesh::Vars::config_MapSlotChunksMem.Set(nChunksKb);
        Kesh::MapChunkPool::DestroyForTests();
        // A size with x of 0 or less makes a world without a map, and Map() then returns null.
        if (size.x > 0) {
            m_pMap = std::make_unique<Kesh::CMap>(size);
            Kesh::SetCurrentMapForTests(m_pMap.get());
        }
    }
    ~TestWorld()
    {
        // The global pointer is cleared before the map is freed, so it does not dangle; the pools
        // go last, after the map that was built on top of them.
        Kesh::SetCurrentMapForTests(nullptr);
        m_pMap.reset();
        for (auto& id : m_Classes) {
            delete Kesh::g_ClassInfos[id];
            Kesh::g_ClassInfos.erase(id);
        }
        Kesh::MapChunkPool::DestroyForTests();
        Kesh::Vars::config_MapSlotChunksMem.Set(m_nOldChunks);
        Kesh::ObjectPool::Destroy();
        Kesh::ObjectHandlePool::Destroy();
    }

    // The alive and root enum flags are added to whatever the caller passes. The record belongs to
    // the class table until the destructor deletes it; the returned pointer lets a test fill
    // further fields.
    Kesh::ClassInfo* AddClass(const char* szName, uint32_t uClassFlags = 0, uint32_t uEnumFlags = 0,
                              uint64_t uGameFlags = 0)
    {
        StrID id(szName);
        Kesh::ClassInfo* p = new Kesh::ClassInfo;
        p->m_Name = id;
        p->m_nEnumFlags = static_cast<int32_t>(uEnumFlags | Kesh::efAlive | Kesh::efRoot);
        p->m_nClassFlags = static_cast<int32_t>(uClassFlags);
        p->m_nGameFlags = static_cast<int64_t>(uGameFlags);
        // Adding a name a second time frees the earlier record, so pointers from the first call
        // become invalid.
        delete Kesh::g_ClassInfos[id];
        Kesh::g_ClassInfos[id] = p;
        m_Classes.push_back(id);
        return p;
    }

    Kesh::GameObject* Place(const char* szClass, Tamb::Point p, uint32_t uExtra = 0)
    {
        return Kesh::CreateGameObject(StrID(szClass), p, uExtra);
    }

    Kesh::CMap* Map() { return m_pMap.get(); }

private:
    std::unique_ptr<Kesh::CMap> m_pMap;
    std::vector<StrID> m_Classes;
    int32_t m_nOldChunks = 0;
};

} // namespace kesh_test
