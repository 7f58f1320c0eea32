// Fixtures of the collision tests: entities whose idle state holds the given surfaces, and a
// current realm of 6400 x 6400 units on flat ground at 1000 with the engine's realm services.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/entities/entRegistry.h"
#include "Kesh/objects/objRealmMap.h"
#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "entities/entTestUtil.h"
#include "objects/objTestWorld.h"
#include "terrain/terrainTestUtil.h"

namespace col_test {

// One entity per pair: its name and what its <entity> element holds.
inline void LoadEntityTexts(const terrain_test::ScratchRoot& root,
                            const std::vector<std::pair<std::string, std::string>>& entities)
{
    Kesh::EntityLoadList list;
    for (const auto& [name, body] : entities)
    {
        fstest::WriteFileText(root / (name + ".ent"), "<entity>" + body + "</entity>");
        list[name] = name + ".ent";
    }
    Kesh::LoadEntities(list);
    Kesh::Entity::ResolveInheritedStatesAll();
}

// One entity per pair: its name and the <surf> elements of its idle state.
inline void LoadSurfaceEntities(const terrain_test::ScratchRoot& root,
                                std::vector<std::pair<std::string, std::string>> entities)
{
    for (auto& e : entities)
        e.second = "<state id=\"idle\">" + e.second + "</state>";
    LoadEntityTexts(root, entities);
}

// "<surf>" elements of one kind, one per triangle of "x,y,z;x,y,z;x,y,z|...".
inline std::string Surfs(const std::string& kind, std::string triangles, const std::string& name = "")
{
    std::string s;
    for (size_t n; !triangles.empty();)
    {
        n = triangles.find('|');
        s += "<surf type=\"" + kind + "\"" + (name.empty() ? "" : " name=\"" + name + "\"") + " points=\"" +
             triangles.substr(0, n) + "\"/>";
        triangles = n == std::string::npos ? "" : triangles.substr(n + 1);
    }
    return s;
}

// The realm on flat ground; error lines go wherever the test sends the debugger output.
class FlatRealmNoLines
{
public:
    // nSamples height samples a side, 100 units apart.
    void Open(const char* szMap, int32_t nSamples = 65)
    {
        Kesh::InstallEngineRealmWorld();
        Kesh::TMapParams params;
        params.nWidth = params.nHeight = nSamples;
        Tamb::ErrorText err = nullptr;
        Kesh::Realm* pRealm = Kesh::CreateRealm(szMap, &params, err);
        ASSERT_NE(pRealm, nullptr) << err;
        m_pTerrain = pRealm->GetTerrain()->AsTerrain();
        std::fill_n(m_pTerrain->GetHeightMap(), nSamples * nSamples, uint16_t(1000));
        m_pOldSession = Kesh::g_pGameSession;
        Kesh::g_pGameSession = &m_Session;
        m_Session.SetRealm(pRealm);
        Kesh::SetCurrentMap(Kesh::GetObjectMap(pRealm->GetMap()), (nSamples - 1) * 100, (nSamples - 1) * 100);
    }
    void Close()
    {
        Kesh::SetCurrentMap(nullptr, 0, 0);
        m_Session.Done();
        Kesh::g_pGameSession = m_pOldSession;
        Kesh::SetRealmWorld(nullptr);
        Kesh::SetObjectServices(nullptr);
        enttest::ResetEntityWorld();
    }
    Kesh::GameObject* Put(const char* szEntity, Tamb::Point p, const char* szClass)
    {
        Kesh::GameObject* o = m_World.Place(szClass, p);
        EXPECT_NE(o, nullptr);
        o->ChangeEntity(Kesh::FindEntity(StrID(szEntity)));
        o->m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        return o;
    }

    terrain_test::ScratchRoot m_Root;
    kesh_test::TestWorld m_World{8 << 20, 2048, Tamb::Point(0, 0, 0)};
    Kesh::GameSession m_Session;
    Kesh::GameSession* m_pOldSession = nullptr;
    Kesh::Terrain* m_pTerrain = nullptr;
};

class FlatRealm : public FlatRealmNoLines
{
public:
    void Open(const char* szMap)
    {
        FlatRealmNoLines::Open(szMap);
        m_Lines.Take(); // no grid files here: the heights come below
    }

    terrain_test::ErrorLines m_Lines;
};

} // namespace col_test
