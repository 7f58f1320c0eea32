// Entities built in code for the entity tests, and a reset of the global entity tables.
#pragma once

#include <initializer_list>
#include <string>

#include "Kesh/entities/entEntity.h"
#include "Kesh/entities/entRegistry.h"

namespace enttest {

// Empties every global entity table, pool and maximum, as at program start.
inline void ResetEntityWorld()
{
    Kesh::SetEntitiesInUse(false);
    Kesh::ClearEntities();
    Kesh::g_EntityNames.clear();
    Kesh::g_StateIndexMap.Clear();
    Kesh::g_nIdleState = 0;
    Kesh::g_nSpotTypes = 0;
    Kesh::g_nOriginSpotType = -1;
    Kesh::g_MaxSurfacesBox = Tamb::Box(Tamb::Point(0, 0), Tamb::Point(0, 0));
    Kesh::g_nMaxSurfacesRadius = 0;
    Kesh::g_nMaxEntityRadius = 0;
    Kesh::g_SpotNames.clear();
    Kesh::g_SpotNotes.clear();
    Kesh::g_BoneNames.clear();
    Kesh::g_SpotPositions.clear();
    Kesh::g_SpotAxes.clear();
    Kesh::g_SpotMatrices.clear();
    Kesh::EnsureSpotPools();
}

// A new entity with named description states (index entries added to the state names) and
// parent slots named; not registered.
inline Kesh::Entity* MakeEntity(const char* szName, std::initializer_list<const char*> states,
                                std::initializer_list<const char*> parents = {})
{
    auto* e = new Kesh::Entity;
    e->m_name = StrID(szName);
    e->m_pDefaultState = new Kesh::Entity::State;
    e->AllocStates(int32_t(states.size()), int32_t(parents.size()));
    int i = 0;
    for (const char* s : states)
    {
        e->m_pStates[i].m_name = StrID(s);
        Kesh::AddStateName(StrID(s));
        ++i;
    }
    int k = 0;
    for (const char* p : parents)
    {
        e->m_Parents[k].m_sName = p;
        std::string sMesh = k == 0 ? "_mesh" : "_mesh" + std::to_string(k + 1);
        e->m_pStates[i + k].m_name = StrID(sMesh.c_str());
        e->m_Parents[k].m_pMeshState = &e->m_pStates[i + k];
        ++k;
    }
    return e;
}

inline Kesh::Entity* Register(Kesh::Entity* e)
{
    if (!Kesh::g_Entities.Find(e->m_name))
        Kesh::g_EntityNames.push_back(e->m_name);
    Kesh::g_Entities.Set(e->m_name, e);
    return e;
}

// Adds a spot record to the entity's spot array (grown by one) and returns its index.
inline int32_t AddSpot(Kesh::Entity* e, const char* szName, const char* szBone = "")
{
    Kesh::Entity::Attach* p = new Kesh::Entity::Attach[size_t(e->m_nSpots + 1)];
    for (int32_t i = 0; i < e->m_nSpots; ++i)
        p[i] = e->m_pSpots[i];
    p[e->m_nSpots].m_uName = uint16_t(Kesh::SpotPoolAddName(Kesh::g_SpotNames, StrID(szName)));
    p[e->m_nSpots].m_uBone = uint16_t(Kesh::SpotPoolAddName(Kesh::g_BoneNames, StrID(szBone)));
    const Kesh::SpotMatrix identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    p[e->m_nSpots].m_uScaleAndMatrix = Kesh::AddSpotMatrix(identity) << 8 | 100;
    if (!Kesh::g_SpotTypes.Find(StrID(szName)))
        Kesh::g_SpotTypes.Set(StrID(szName), int32_t(Kesh::g_SpotTypes.Size()));
    Kesh::g_nSpotTypes = int32_t(Kesh::g_SpotTypes.Size());
    delete[] e->m_pSpots;
    e->m_pSpots = p;
    return e->m_nSpots++;
}

// Places spot i of the entity: position, scale byte, angle about an axis, and the matrix a mesh
// shows it with (by default the position moved in metres).
inline void SetSpot(Kesh::Entity* e, int32_t i, const Tamb::Point& pos, int32_t nScale = 100, int32_t nAngle = 0,
                    const Tamb::Point& axis = Tamb::Point(0, 0, 4096), const Kesh::SpotMatrix* pMatrix = nullptr)
{
    Kesh::Entity::Attach& a = e->m_pSpots[i];
    a.m_uAngleAndPos = uint32_t(nAngle) | Kesh::SpotPoolAddPoint(Kesh::g_SpotPositions, pos) << 16;
    a.m_uAxis = Kesh::SpotPoolAddPoint(Kesh::g_SpotAxes, axis);
    Kesh::SpotMatrix m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {float(pos.x) / 100, float(pos.y) / 100, 0, 1}}};
    a.m_uScaleAndMatrix = Kesh::AddSpotMatrix(pMatrix ? *pMatrix : m) << 8 | uint32_t(nScale);
}

} // namespace enttest
