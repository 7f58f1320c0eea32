// pf-tool: runs the engine's path finder on a hand-made pass map.
//   pf-tool find MAP sx sy gx gy [--class N] [--max R] [--min r] [--tunnel ax ay bx by w]
//                [--config pathfind.lua] [--ascii]
//   pf-tool maze WIDTH HEIGHT SEED [--loops]
// MAP is a PGM (P2/P5, non-zero passable) or a text map ('.', '#', 'r' road), one pixel per
// pass cell; start and goal are cells of the map (their centres are searched between), ranges
// world units. Prints the result code, the points from goal to start, the length and the nodes
// used; --ascii draws the map with the cells every leg crosses. maze writes a text map of a
// perfect maze (with --loops, one whose corridors meet in loops).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Kesh/pathfind/pfPassMap.h"
#include "Kesh/pathfind/pfPathFinder.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/math/mathLineWalk.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "../toolArgs.h"

namespace {

// Runs one path search on a map read from a file, or prints a generated maze that can serve as
// such a map. Find checks its arguments, turns the map image into a terrain, reads the search
// settings through a short-lived Lua state, adds the tunnels to those settings and then searches
// between cell centres. The image is kept to the end, because the drawing starts from its cells.
// Bad arguments go to Usage, while unreadable input returns 1.
constexpr const char* kUsage = "usage: pf-tool find MAP sx sy gx gy [--class N] [--max R] [--min r] "
                                "[--tunnel ax ay bx by w] [--config pathfind.lua] [--ascii]\n"
                                "       pf-tool maze WIDTH HEIGHT SEED [--loops]\n";

int Usage()
{
    return ToolArgs::Refuse(kUsage);
}

// Accepts a decimal number with nothing after it: for 12x, e stops at the x and the call fails. v
// keeps its value on failure.
bool ReadInt(const char* sz, int32_t& v)
{
    char* e = nullptr;
    const long n = std::strtol(sz, &e, 10);
    if (!*sz || *e || n < INT32_MIN || n > INT32_MAX)
        return false;
    v = int32_t(n);
    return true;
}

// Follows Lua's allocator contract: a new size of 0 frees the block and returns null, and any
// other size allocates or resizes, as realloc acts like malloc when p is null.
void* Alloc(void*, void* p, size_t, size_t n)
{
    if (n == 0)
    {
        std::free(p);
        return nullptr;
    }
    return std::realloc(p, n);
}

struct Tunnel
{
    // Two end cells as x, y pairs in a[0] to a[3], then w in a[4], which is not a cell and so is
    // not checked against the map.
    int32_t a[5];
};

int Find(int argc, char** argv)
{
    if (argc < 7)
        return Usage();
    int32_t s[4];
    for (int i = 0; i < 4; ++i)
        if (!ReadInt(argv[3 + i], s[i]))
            return Usage();
    int32_t nClass = 0, nMax = 0, nMin = 0;
    bool bAscii = false;
    std::string sConfig;
    std::vector<Tunnel> tunnels;
    // A number that ReadInt refuses makes its branch fail, and the option then ends in the usage
    // error. --tunnel may be repeated; the other options keep their last value.
    for (int i = 7; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--ascii")
            bAscii = true;
        else if (a == "--class" && i + 1 < argc && ReadInt(argv[i + 1], nClass))
            ++i;
        else if (a == "--max" && i + 1 < argc && ReadInt(argv[i + 1], nMax))
            ++i;
        else if (a == "--min" && i + 1 < argc && ReadInt(argv[i + 1], nMin))
            ++i;
        else if (a == "--config" && i + 1 < argc)
            sConfig = argv[++i];
        else if (a == "--tunnel" && i + 5 < argc)
        {
            // Five values follow the option, so with --tunnel at index 7 argc must be at least 13.
            Tunnel t;
            for (int k = 0; k < 5; ++k)
                if (!ReadInt(argv[i + 1 + k], t.a[k]))
                    return Usage();
            tunnels.push_back(t);
            i += 5;
        }
        else
            return Usage();
    }

    std::ifstream f(argv[2], std::ios::binary);
    if (!f)
    {
        std::fprintf(stderr, "pf-tool: cannot read '%s'\n", argv[2]);
        return 1;
    }
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Kesh::PassMapImage image;
    std::string sDetail;
    if (Tamb::ErrorText err = Kesh::ReadPassMap(data.data(), data.size(), image, 12000, &sDetail))
    {
        std::fprintf(stderr, "pf-tool: %s: %s\n", argv[2], sDetail.empty() ? err : sDetail.c_str());
        return 1;
    }
    // Cells outside the map are a usage error, not a search from somewhere else.
    for (int i = 0; i < 4; i += 2)
        if (s[i] < 0 || s[i + 1] < 0 || s[i] >= image.nWidth || s[i + 1] >= image.nHeight)
        {
            std::fprintf(stderr, "pf-tool: %s cell (%d, %d) is outside the %d x %d map\n", i ? "goal" : "start", s[i],
                         s[i + 1], image.nWidth, image.nHeight);
            return Usage();
        }
    for (const Tunnel& t : tunnels)
        for (int i = 0; i < 4; i += 2)
            if (t.a[i] < 0 || t.a[i + 1] < 0 || t.a[i] >= image.nWidth || t.a[i + 1] >= image.nHeight)
            {
                std::fprintf(stderr, "pf-tool: tunnel cell (%d, %d) is outside the %d x %d map\n", t.a[i], t.a[i + 1],
                             image.nWidth, image.nHeight);
                return Usage();
            }
    Kesh::Terrain terrain;
    if (Tamb::ErrorText err = Kesh::BuildPassTerrain(image, terrain))
    {
        std::fprintf(stderr, "pf-tool: %s\n", err);
        return 1;
    }

    Kesh::PathfindSettings settings;
    lua_State* L = lua_newstate(Alloc, nullptr);
    const char* szDefault = "pathfind = { { depth = 200000, terrain = 10, road = 5 } }";
    const int rc = sConfig.empty() ? luaL_loadstring(L, szDefault) : luaL_loadfile(L, sConfig.c_str());
    // The chunk runs only if it loaded. Either failure leaves its message on top of the stack, to
    // be printed before lua_close frees it. No standard libraries are opened, so a config can
    // build tables but not call require.
    if (rc != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    {
        std::fprintf(stderr, "pf-tool: %s\n", lua_tostring(L, -1));
        lua_close(L);
        return 1;
    }
    // The chunk left its values in L, so they are read before the state closes; the search runs
    // without Lua.
    settings.ReadConfig(L);
    lua_close(L);
    settings.m_pTerrain = &terrain;
    // The finder is given the addresses of terrain and settings, which are declared before it and
    // so outlive it.
    Kesh::AStarPathfinder finder(&terrain, &settings);
    auto centre = [&](int32_t x, int32_t y) {
        return Kesh::PassCellCenter(Kesh::PathCell{int16_t(x), int16_t(y)}, terrain.GetBorder());
    };
    for (const Tunnel& t : tunnels)
        Kesh::AStarPathfinder::AddTunnel(&settings, 1, centre(t.a[0], t.a[1]), centre(t.a[2], t.a[3]), t.a[4], 3, 0);

    std::vector<Tamb::Point> path;
    // FindPath takes a list of goals, here with one entry. Its result is printed and does not
    // change the exit code.
    const int32_t r =
        finder.FindPath(centre(s[0], s[1]), {centre(s[2], s[3])}, nClass, nMax, nMin, nullptr, path);
    std::printf("result 0x%x\n", unsigned(r));
    int64_t nLen = 0;
    for (size_t i = 0; i < path.size(); ++i)
    {
        const Tamb::Point& p = path[i];
        if (p.z == -1)
            std::printf("%d %d tunnel\n", p.x, p.y);
        else
            std::printf("%d %d\n", p.x, p.y);
        if (i > 0 && path[i - 1].z != -1)
            nLen += Tamb::Dist2D(path[i - 1], p);
    }
    std::printf("length %lld\nnodes %d\n", (long long)nLen, finder.GetNodeCount());
    if (bAscii)
    {
        std::vector<std::string> rows(size_t(image.nHeight), std::string(size_t(image.nWidth), '.'));
        for (int32_t y = 0; y < image.nHeight; ++y)
            for (int32_t x = 0; x < image.nWidth; ++x)
            {
                // Cells are stored row by row: in a map 10 wide, cell (3, 2) is at 2 * 10 + 3 =
                // 23. A value other than 0 and 2 draws as open ground.
                const uint8_t v = image.cells[size_t(y) * size_t(image.nWidth) + size_t(x)];
                rows[size_t(y)][size_t(x)] = v == 0 ? '#' : v == 2 ? 'r' : '.';
            }
        auto mark = [&](int32_t x, int32_t y, char c) {
            if (x >= 0 && y >= 0 && x < image.nWidth && y < image.nHeight)
                rows[size_t(y)][size_t(x)] = c;
        };
        // The cells each leg's segment crosses, as terrain.LinePassable walks them either way.
        for (size_t i = 1; i < path.size(); ++i)
        {
            if (path[i].z == -1)
                continue;
            // For i = 3 the first turn walks from point 3 to point 2 and the second from 2 to 3,
            // so a cell met in just one direction is marked too.
            for (int nWay = 0; nWay < 2; ++nWay)
            {
                GridLineWalker w;
                GridLineWalker::Init(w, path[i - nWay], path[i - 1 + nWay], terrain.GetBorder());
                // The step limit ends the loop even if the walker does not report done.
                for (int32_t n = 0; n < 1000000 && !w.done; ++n)
                {
                    int32_t x, y;
                    w.Step(x, y);
                    mark(x, y, '*');
                }
            }
        }
        // Drawn last, so the path does not cover them; when start and goal are one cell, G
        // remains.
        mark(s[0], s[1], 'S');
        mark(s[2], s[3], 'G');
        for (const std::string& row : rows)
            std::printf("%s\n", row.c_str());
    }
    return 0;
}

int Maze(int argc, char** argv)
{
    int32_t w, h, seed;
    // argc is tested first, which keeps the argv reads in range. The sides go up to 12000, the
    // number Find also gives to ReadPassMap.
    if (argc < 5 || argc > 6 || !ReadInt(argv[2], w) || !ReadInt(argv[3], h) || !ReadInt(argv[4], seed) || w < 3 ||
        h < 3 || w > 12000 || h > 12000 || (argc == 6 && std::strcmp(argv[5], "--loops") != 0))
        return Usage();
    // A negative seed is allowed and wraps: -1 becomes 4294967295. With argc at 6 the last
    // argument is known to be --loops.
    const Kesh::PassMapImage m = Kesh::MakeMazePassMap(w, h, uint32_t(seed), argc == 6);
    std::string row(size_t(w), '.');
    for (int32_t y = 0; y < h; ++y)
    {
        for (int32_t x = 0; x < w; ++x)
            row[size_t(x)] = m.cells[size_t(y) * size_t(w) + size_t(x)] ? '.' : '#';
        std::printf("%s\n", row.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}, true); nExit >= 0)
        return nExit;
    if (argc >= 2 && std::strcmp(argv[1], "find") == 0)
        return Find(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "maze") == 0)
        return Maze(argc, argv);
    return Usage();
}
