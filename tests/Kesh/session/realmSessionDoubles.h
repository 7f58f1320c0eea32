// A game session whose realm, made on the world doubles, keeps real object maps: what the save,
// load and dump fuzzers and benches run on.
#pragma once

#include <cstdint>
#include <vector>

#include "Kesh/objects/objRealmMap.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/session/sesGameSession.h"
#include "session/realmDoubles.h"

namespace realm_test {

// A script class with the given component and enum flags (always alive roots). Kept for the
// process: the class table may be emptied at exit before the leak check.
inline void AddObjectClass(const char* szName, uint32_t uClassFlags, uint32_t uEnumFlags = 0)
{
    auto* p = new Kesh::ClassInfo;
    p->m_Name = StrID(szName);
    p->m_nEnumFlags = int32_t(uEnumFlags | Kesh::efAlive | Kesh::efRoot);
    p->m_nClassFlags = int32_t(uClassFlags);
    Kesh::g_ClassInfos[p->m_Name] = p;
    static auto* s_pKeep = new std::vector<Kesh::ClassInfo*>;
    s_pKeep->push_back(p);
}

// Installs the world, starts the game session and makes the new realm's map current. Null (and
// the reason in *pErr when asked) when the realm could not be made.
inline Kesh::Realm* StartSessionOnObjectMaps(FakeWorld& world, const char* szMapPath, Tamb::ErrorText* pErr = nullptr)
{
    world.m_pfnCreateMap = [](int32_t w, int32_t h) -> Kesh::IRealmObjectMap* {
        return new Kesh::CRealmObjectMap(w, h);
    };
    Kesh::SetRealmWorld(&world);
    Kesh::g_pGameSession = new Kesh::GameSession;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm(szMapPath, nullptr, err);
    if (!pRealm)
    {
        if (pErr)
            *pErr = err;
        return nullptr;
    }
    Kesh::g_pGameSession->SetRealm(pRealm);
    Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), world.m_nWidth, world.m_nHeight);
    return pRealm;
}

} // namespace realm_test
