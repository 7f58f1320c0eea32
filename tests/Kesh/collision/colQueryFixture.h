// The world of the segment, sphere and camera tests: a flat realm at 1000 with script state,
// the collision functions registered, and entities of known shapes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kesh/script/luaState.h"
#include "Kesh/collision/luaCollision.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objGameObject.h"
#include "collision/colTestRealm.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

namespace col_test {

inline std::string Sphere(const char* szValue) { return std::string("<bsphere value=\"") + szValue + "\"/>"; }

// A closed cube of side 2h around (0, 0, h), every triangle facing out.
inline std::string ShellSurfs(int h)
{
    struct Face
    {
        int axis, sign;
    };
    std::string tris;
    for (const Face f : {Face{0, 1}, Face{0, -1}, Face{1, 1}, Face{1, -1}, Face{2, 1}, Face{2, -1}})
    {
        const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
        int c[4][3];
        const int us[4] = {-1, 1, 1, -1}, vs[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i)
        {
            c[i][f.axis] = f.sign * h;
            c[i][u] = us[i] * h;
            c[i][v] = vs[i] * h;
            c[i][2] += h;
        }
        // (u x v) = axis: counter-clockwise in (u, v) faces +axis.
        const int order[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& o : order)
        {
            int idx[3] = {o[0], o[1], o[2]};
            if (f.sign < 0)
                std::swap(idx[1], idx[2]);
            std::string t;
            for (int k = 0; k < 3; ++k)
                t += (k ? ";" : "") + std::to_string(c[idx[k]][0]) + "," + std::to_string(c[idx[k]][1]) + "," +
                     std::to_string(c[idx[k]][2]);
            tris += (tris.empty() ? "" : "|") + t;
        }
    }
    return Surfs("collision", tris);
}

class CollisionWorldTest : public LuaStateTest, protected FlatRealmNoLines
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Open("Maps/Collide");
        LoadSurfaceEntities(
            m_Root,
            {
                // A wall in the plane x = 0, 1000 wide and high.
                {"Wall", Surfs("collision", "0,-500,0;0,500,0;0,500,1000|0,500,1000;0,-500,1000;0,-500,0") +
                             Sphere("0,0,500,800")},
                // The same wall with a bounding sphere far above it.
                {"LostWall", Surfs("collision", "0,-500,0;0,500,0;0,500,1000|0,500,1000;0,-500,1000;0,-500,0") +
                                 Sphere("0,0,9000,1")},
                // A walk square 4000 up; a selection triangle keeps its box down to the ground.
                {"Tower", Surfs("walk", "-300,-300,4000;300,-300,4000;300,300,4000|300,300,4000;-300,300,4000;-300,-300,4000") +
                              Surfs("selection", "-300,-300,0;300,-300,0;0,300,0") + Sphere("0,0,2000,3000")},
                // A plate 2000 long along x, 200 wide, 500 up.
                {"Plate", Surfs("collision", "-1000,-100,500;1000,-100,500;1000,100,500|1000,100,500;-1000,100,500;-1000,-100,500") +
                              Sphere("0,0,500,1100")},
                // A flat square at the object's height.
                {"Floor", Surfs("collision", "-500,-500,0;500,-500,0;500,500,0|500,500,0;-500,500,0;-500,-500,0") +
                              Sphere("0,0,0,800")},
                // Its box only: x -200..200, y -100..300, z 0..400.
                {"Crate", Surfs("collision", "-200,-100,0;200,-100,0;200,300,400|200,300,400;-200,300,400;-200,-100,0") +
                              Sphere("0,100,200,500")},
                {"BoxOnly", "<box min=\"-200,-100,0\" max=\"200,100,400\"/>" + Sphere("0,0,200,500")},
                // No collision: a blockpass triangle at 200 and a small selection one in a corner.
                {"Ramp", Surfs("blockpass", "-200,-200,200;200,-200,200;0,200,200") +
                             Surfs("selection", "-200,-200,0;-190,-200,0;-200,-190,0") + Sphere("0,0,200,400")},
                // Collision at 300 (two coincident triangles), blockpass at 100.
                {"Layers", Surfs("collision", "-200,-200,300;200,-200,300;0,200,300|-200,-200,300;200,-200,300;0,200,300") +
                               Surfs("blockpass", "-200,-200,100;200,-200,100;0,200,100") + Sphere("0,0,200,400")},
                {"Shell", ShellSurfs(1000) + Sphere("0,0,1000,1800")},
                // A scaffold rectangle in the plane x = 0, 1000 wide and high, as two triangles.
                {"Scaffold", Surfs("scafheight", "0,-500,0;0,500,0;0,500,1000|0,500,1000;0,-500,1000;0,-500,0") +
                                 Sphere("0,0,500,800")},
            });
        m_World.AddClass("Solid", 0, Kesh::efVisible | Kesh::efCollision);
        m_World.AddClass("Hidden", 0, Kesh::efCollision);
        m_World.AddClass("CamWall", 0, Kesh::efVisible | Kesh::efCameraRepulse);
        m_World.AddClass("Walker", 0, Kesh::efVisible | Kesh::efWalkable);
        m_World.AddClass("Building", 0, Kesh::efVisible | Kesh::efBuilding);
        Kesh::RegisterCollisionLua(L);
        m_pOldLuaState = Kesh::g_pLuaState;
        Kesh::g_pLuaState = L;
    }
    void TearDown() override
    {
        Kesh::g_pLuaState = m_pOldLuaState;
        Close();
        LuaStateTest::TearDown();
    }
    Kesh::GameObject* Put(const char* szEntity, Tamb::Point p, const char* szClass = "Solid")
    {
        return FlatRealmNoLines::Put(szEntity, p, szClass);
    }
    void SetGlobalObject(const char* szName, Kesh::GameObject* o)
    {
        Kesh::PushGameObject(L, o);
        lua_setglobal(L, szName);
    }

    lua_State* m_pOldLuaState = nullptr;
};

} // namespace col_test
