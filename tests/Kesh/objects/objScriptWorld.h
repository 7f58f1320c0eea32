// A realm of the session doubles whose object map is the engine's own, the engine's script
// state, a small script class tree, flat-ish ground and an entity whose idle state walks by the
// root motion of its animation. Object script tests run inside it.
#pragma once

#include <memory>
#include <string>

#include "entities/entTestUtil.h"
#include "luaStateFixture.h"
#include "lua/lua.h"
#include "objTestDoubles.h"
#include "objTestWorld.h"
#include "objects/objRealmMap.h"
#include "script/luaClasses.h"
#include "script/luaThreads.h"
#include "session/realmDoubles.h"

namespace kesh_test {

// Classes: CObject <- Unit <- Soldier, CObject <- Tree, CObject <- Strider (entity "Strider"),
// CObject <- Marker, CObject <- Collection. Place(class, x, y [, z [, components]]) places an
// object (no x: not placed; no z: 2D); Objects holds every placed object in order with its id.
inline const char* ObjectScriptPrelude()
{
    return R"(
g_Classes = {}
__enumflags = {Unit = const.efUnit | const.efVisible, Soldier = const.efUnit | const.efVisible, Tree = const.efVisible,
  Marker = const.efMarker}
__classflags = {Unit = const.cfComponentEx, Soldier = const.cfComponentEx, Strider = const.cfComponentEx}
__gameflags = {}
__cobjectToCObject = __cobjectToCObject or {}
function DefineClass(name, parents, members)
  local c = members or {}
  c.__parents = parents
  c.__ancestors = {}
  for _, p in ipairs(parents) do
    c.__ancestors[p] = true
    for a in pairs(_G[p].__ancestors) do c.__ancestors[a] = true end
  end
  c.class = name
  c.__index = c
  setmetatable(c, {__index = parents[1] and _G[parents[1]] or g_CObjectFuncs})
  _G[name] = c
  g_Classes[name] = c
  return c
end
function ClassDescendants(name)
  local t = {}
  for k, c in pairs(g_Classes) do if c.__ancestors[name] then t[k] = true end end
  return t
end
DefineClass("CObject", {}, {delete = function(self) end})
DefineClass("Unit", {"CObject"})
DefineClass("Soldier", {"Unit"})
DefineClass("Tree", {"CObject"})
DefineClass("Strider", {"CObject"})
DefineClass("Marker", {"CObject"})
DefineClass("Collection", {"CObject"})
ReloadStaticClasses()
Objects = {}
function Place(class, x, y, z, components)
  local ud
  if z then
    ud = __PlaceObject(class, components or 0, x, y, z)
  elseif x then
    ud = __PlaceObject(class, components or 0, x, y)
  else
    ud = __PlaceObject(class, components or 0)
  end
  if not ud then return ud end
  local o = setmetatable({[true] = ud}, _G[class])
  __cobjectToCObject[ud] = o
  Objects[#Objects + 1] = o
  o.id = #Objects
  return o
end
function Ids(list)
  local t = {}
  for i, o in ipairs(list) do t[i] = o.id or "?" end
  return table.concat(t, ",")
end
)";
}

class ObjectScriptWorld
{
public:
    ObjectScriptWorld() : m_Pools(64 << 20, 8192, Tamb::Point(0, 0, 0))
    {
        enttest::ResetEntityWorld();
        Kesh::Entity* e = enttest::Register(enttest::MakeEntity("Strider", {"idle"}));
        e->LinkParents();
        Kesh::g_nIdleState = Kesh::GetStateIndex(StrID("idle"));
        Kesh::Entity::State& idle = e->m_pStates[0];
        idle.m_nDuration = 1000;
        idle.m_nStepType = 2;
        idle.m_bLooping = true;
        e->SetStateRenderData(Kesh::g_nIdleState, true, new RootMotion);

        m_World.m_pfnCreateMap = [](int32_t w, int32_t h) -> Kesh::IRealmObjectMap* {
            return new Kesh::CRealmObjectMap(w, h);
        };
        Kesh::SetRealmWorld(&m_World);
        Tamb::ErrorText err = nullptr;
        m_pRealm = Kesh::CreateRealm("Maps/Test/", nullptr, err);
        if (m_pRealm)
            Kesh::SetCurrentMap(Kesh::GetObjectMap(m_pRealm->GetMap()), m_World.m_nWidth, m_World.m_nHeight);
        Kesh::g_GameTimeWheel.m_nTime = 0;
    }
    ~ObjectScriptWorld()
    {
        Kesh::SetCurrentMap(nullptr, 0, 0);
        delete m_pRealm;
        Kesh::SetRealmWorld(nullptr);
        Kesh::ShutdownClasses();
        enttest::ResetEntityWorld();
        Kesh::g_GameTimeWheel.m_nTime = 0;
    }
    Kesh::CMap* Map() { return Kesh::GetCurrentMap(); }

    // 1/10 unit per ms along x: 100 units over the 1000 ms cycle.
    struct RootMotion : Kesh::Entity::StateRenderData
    {
        Tamb::Point GetRootDisplacement(int32_t t) override { return Tamb::Point(t / 10, 0, t / 40); }
    };

    TestWorld m_Pools;
    FakeHeightField m_Ground;
    realm_test::FakeWorld m_World;
    Kesh::Realm* m_pRealm = nullptr;
};

} // namespace kesh_test
