// A realm of the session doubles whose object map is the engine's own, the engine's script
// state, a small script class tree, flat-ish ground and an entity whose idle state walks by the
// root motion of its animation. Object script tests run inside it.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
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

// The text of a file below the source folder ("" when it cannot be read).
inline std::string ReadSourceFile(const std::string& sRelativePath)
{
    std::ifstream f(std::string(KESH_SOURCE_DIR) + "/" + sRelativePath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The sample content's class system (data/Lua/CommonLua/Core/classes.lua), then the classes
// CObject <- Unit <- Soldier, CObject <- Tree, CObject <- Strider (entity "Strider"),
// CObject <- Marker, CObject <- Collection, and the helpers of the object scripts:
// Place(class, x, y [, z [, components]]) places an object and keeps it in Objects with its id;
// Ids(list) and SortedIds(list) name a list by ids; Check(c [, text]) stops the script at a
// false c with its line; CheckReports(n [, text]) takes the reports and checks their count and
// the first one's text.
inline std::string ObjectScriptPrelude()
{
    return ReadSourceFile("data/Lua/CommonLua/Core/classes.lua") + R"(
__enumflags.Unit = const.efUnit | const.efVisible
__enumflags.Soldier = const.efUnit | const.efVisible
__enumflags.Tree = const.efVisible
__enumflags.Marker = const.efMarker
__classflags.Unit = const.cfComponentEx
__classflags.Soldier = const.cfComponentEx
__classflags.Strider = const.cfComponentEx
DefineClass("Unit", {"CObject"})
DefineClass("Soldier", {"Unit"})
DefineClass("Tree", {"CObject"})
DefineClass("Strider", {"CObject"})
DefineClass("Marker", {"CObject"})
DefineClass("Collection", {"CObject"})
ReloadStaticClasses()
Objects = {}
function Place(class, x, y, z, components)
  local o = PlaceObj(class, x, y, z, components)
  if o then
    Objects[#Objects + 1] = o
    o.id = #Objects
  end
  return o
end
function Ids(list)
  local t = {}
  for i, o in ipairs(list) do t[i] = o.id or "?" end
  return table.concat(t, ",")
end
function SortedIds(list)
  local t = {}
  for i, o in ipairs(list) do t[i] = o.id end
  table.sort(t)
  return table.concat(t, ",")
end
function Check(c, text)
  if not c then raise("line " .. debug.getinfo(2, "l").currentline .. ": " .. (text or "check failed")) end
  return c
end
function CheckReports(n, text)
  local e = TakeLuaErrors()
  if #e ~= n then
    raise("line " .. debug.getinfo(2, "l").currentline .. ": expected " .. n .. " reports, got " .. #e .. ": " ..
      table.concat(e, " | "))
  end
  if text and not e[1]:find(text, 1, true) then raise("line " .. debug.getinfo(2, "l").currentline .. ": " .. e[1]) end
end
)";
}

// Loads the sample entities "Building" and "Unit" (and the error entity) from data/ and resolves
// their inherited states.
inline bool LoadSampleEntities()
{
    Tamb::FileSystemPtr fs;
    if (Tamb::CreateWinFS(fs, (std::string(KESH_SOURCE_DIR) + "/data/").c_str()))
        return false;
    FS::SetRoot(fs);
    Kesh::LoadEntities({{"ErrorAnimatedMesh", Kesh::szErrorEntityPath},
                        {"Building", "Entities/Building/Building.ent"},
                        {"Unit", "Entities/Unit/Unit.ent"}});
    Kesh::Entity::ResolveInheritedStatesAll();
    FS::SetRoot(nullptr);
    return true;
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
