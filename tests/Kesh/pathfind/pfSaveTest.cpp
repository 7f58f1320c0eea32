// Save games and the path finder, on the engine's realm with a wall of forced-impassable cells:
// the loaded realm's finder searches its own terrain as the saved one did, the loaded world's pass
// grids and super cells are whole before the load hook runs, and a load that fails leaves the
// running finder, its answers and the map box as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Kesh/data/luaPersist.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/session/sesSaveGame.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/math/mathGeom2D.h"
#include "collision/colTestRealm.h"
#include "lua/lua.h"
#include "luaStateFixture.h"

namespace {

// The wall stands in pass-cell column 64 over rows 0 to 119; rows 120 and up are open.
constexpr int32_t nWallColumn = 64, nWallEnd = 120;

// WallBlocked(): whether the current terrain's pass grid shows the wall (the load hook asks).
int l_WallBlocked(lua_State* L)
{
    const Kesh::Terrain* t = Kesh::GetCurrentTerrain();
    lua_pushboolean(L, t && !t->IsPassableCell(nWallColumn, 10, 1) && t->IsPassableCell(nWallColumn, nWallEnd, 1));
    return 1;
}

class PathSave : public LuaStateTest, protected col_test::FlatRealmNoLines
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Kesh::RegisterPersistFunctions(L);
        lua_register(L, "WallBlocked", &l_WallBlocked);
        ASSERT_EQ(Run(R"(
            pathfind = {{depth = 20000, terrain = 10, road = 5}}
            function GetLuaSaveGameData() return {}, {} end
            function GetLuaLoadGamePermanents() return {} end
            function LuaLoadGameData(root) HookSawWall = WallBlocked() end)"),
                  "");
    }
    void TearDown() override
    {
        Close();
        LuaStateTest::TearDown();
    }

    // A flat realm of nSamples height samples a side with the wall, refreshed.
    void OpenWithWall(int32_t nSamples)
    {
        Open("Maps/Flat", nSamples);
        m_Lines.Take(); // no grid files here
        Kesh::Realm* r = Kesh::GameSession::GetRealm();
        for (int32_t y = 0; y < nWallEnd; ++y)
            m_pTerrain->GetForceImpassableGrid()->Set(nWallColumn, y, 1);
        r->SetDeferInvalidate(0);
        r->InvalidateAll();
    }

    // What the path finder answers and what it searches, as text: its tie to the current realm,
    // the pass and super-cell grids, and a path around the wall.
    static std::string FinderState()
    {
        std::ostringstream s;
        Kesh::Realm* r = Kesh::GameSession::GetRealm();
        Kesh::AStarPathfinder* f = Kesh::GetCurrentPathFinder();
        if (!r || !f)
            return "no realm or finder";
        Kesh::Terrain* t = r->GetTerrain()->AsTerrain();
        s << "finder of the realm " << (r->GetPathFinder() == f && f->GetRealm() == r) << ", terrain "
          << (f->GetTerrain() == t) << ", settings " << (f->GetSettings() == r->GetPathData()) << '\n';
        s << "pass " << t->GetPassGrid(1)->Hash() << ' ' << t->GetPassGrid(2)->Hash() << " super";
        for (int i = 0; i < Kesh::Terrain::nSuperCellGrids; ++i)
            s << ' ' << t->GetSuperCellGrid(i)->Hash();
        std::vector<Tamb::Point> path;
        const int32_t nResult =
            f->FindPath(Tamb::Point(1000, 1000), {Tamb::Point(5400, 1000)}, 0, 0, 0, nullptr, path);
        s << "\nresult " << nResult << " path";
        for (const Tamb::Point& p : path)
            s << ' ' << p.x << ',' << p.y;
        return s.str();
    }

    // How far the path around the wall goes up.
    static int32_t MaxPathY()
    {
        std::vector<Tamb::Point> path;
        Kesh::GetCurrentPathFinder()->FindPath(Tamb::Point(1000, 1000), {Tamb::Point(5400, 1000)}, 0, 0, 0, nullptr,
                                               path);
        int32_t y = -1;
        for (const Tamb::Point& p : path)
            y = std::max(y, p.y);
        return y;
    }

    // The save's content as the file systems hand it out (decompressed).
    static std::vector<uint8_t> Content(const char* szName)
    {
        Tamb::BlockPtr block;
        EXPECT_EQ(FS::Open(block, szName, FS::OpenRead), nullptr);
        std::vector<uint8_t> b(block ? block->GetSize() : 0);
        if (block)
        {
            EXPECT_EQ(block->Read(0, b.data(), b.size()), nullptr);
        }
        return b;
    }
    void WriteFile(const char* szName, const std::vector<uint8_t>& b)
    {
        FILE* f = std::fopen((m_Root / szName).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        if (!b.empty())
            std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }

    terrain_test::ErrorLines m_Lines;
};

// The path around the wall goes through its opening; after the round trip the finder is the
// loaded realm's own ('ptfr' read back) and answers the same, over the same grids, and the load
// hook already saw the wall.
TEST_F(PathSave, RoundTripKeepsTheFinder)
{
    OpenWithWall(129);
    const std::string sBefore = FinderState();
    ASSERT_NE(sBefore.find("result " + std::to_string(Kesh::pfrFound) + " path"), std::string::npos) << sBefore;
    ASSERT_GE(MaxPathY(), nWallEnd * 50) << sBefore;
    const Kesh::Realm* pOld = Kesh::GameSession::GetRealm();
    const Kesh::AStarPathfinder* pOldFinder = Kesh::GetCurrentPathFinder();
    ASSERT_EQ(Kesh::SaveGame("pf.sav"), nullptr);

    ASSERT_EQ(Kesh::LoadGame("pf.sav"), nullptr);
    EXPECT_NE(Kesh::GameSession::GetRealm(), pOld);
    EXPECT_NE(Kesh::GetCurrentPathFinder(), pOldFinder);
    EXPECT_EQ(FinderState(), sBefore);
    EXPECT_EQ(Run("return HookSawWall"), "true");
}

// Cuts through the whole save, each refused: the running finder stays current and answers as
// before, and the map box is the running map's, not the smaller one of the save.
TEST_F(PathSave, FailedLoadKeepsTheRunningFinder)
{
    OpenWithWall(129);
    ASSERT_EQ(Kesh::SaveGame("big.sav"), nullptr);
    const std::vector<uint8_t> big = Content("big.sav");
    Close();
    Open("Maps/Flat", 97);
    m_Lines.Take();
    ASSERT_EQ(Kesh::SaveGame("small.sav"), nullptr);
    const std::vector<uint8_t> small = Content("small.sav");
    Close();
    OpenWithWall(129);

    const std::string sBefore = FinderState();
    const Kesh::AStarPathfinder* pFinder = Kesh::GetCurrentPathFinder();
    const Tamb::Box box = Kesh::MapBox;
    ASSERT_GT(small.size(), 64u);
    for (const std::vector<uint8_t>* content : {&small, &big})
        for (size_t n = 16; n < content->size(); n += content->size() / 29)
        {
            WriteFile("cut.sav", std::vector<uint8_t>(content->begin(), content->begin() + long(n)));
            ASSERT_NE(Kesh::LoadGame("cut.sav"), nullptr) << n;
            ASSERT_EQ(Kesh::GetCurrentPathFinder(), pFinder) << n;
            ASSERT_EQ(Kesh::MapBox, box) << n;
            ASSERT_EQ(FinderState(), sBefore) << n;
        }
    // The whole smaller save still loads, with its own box.
    ASSERT_EQ(Kesh::LoadGame("small.sav"), nullptr);
    EXPECT_NE(Kesh::MapBox, box);
    EXPECT_NE(Kesh::GetCurrentPathFinder(), pFinder);
    TakeLuaErrors();
}

} // namespace
