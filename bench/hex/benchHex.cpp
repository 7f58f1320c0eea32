// The hex layer beside plain peers, in one run:
// - WorldToHex, HexRotate and the hex distance over 10^7 points beside the same formulas
//   written as one plain loop;
// - HexGridGetObjectsInRange with range 10 on a 256 x 256 object grid (4096 objects on 4 x 4
//   blocks) beside the same collection written in script on the same VM;
// - SupplyGridExpand over a 256 x 256 network linked all round beside Boost Graph's
//   breadth_first_search on the same six-neighbour graph.
#include "bench/common/benchCommon.h"

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "Kesh/collision/colPointWorld.h"
#include "Kesh/math/luaGrid.h"
#include "Kesh/math/luaMath.h"
#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objMap.h"
#include "Kesh/objects/objPool.h"
#include "Kesh/objects/objWorld.h"
#include "Kesh/script/luaClasses.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/crDebug.h"
#include "game/gameRegister.h"
#include "game/hex/hexCoords.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

// Size of both coordinate arrays, and the length of the rotation loop, whose index doubles as the
// rotation count.
constexpr int kPoints = 10000000;
// Side of the Boost graph. The script below writes its own 256 and 255 as literals, so a change
// here has to be made there too or the two sides stop covering the same cells.
constexpr int kSide = 256;

// Advances the caller's state in place and returns it whole; the unsigned arithmetic wraps modulo
// 2^32, so a given seed yields the same points on each run.
uint32_t Lcg(uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s;
}

// The plain peer: the same single-precision rounding and integer formulas, inline.
struct PlainHex
{
    // Nearest multiple of 1000, halves away from zero. Integer division truncates toward zero, so
    // the 500 must carry the sign of v: 1499 gives 1000, 1500 gives 2000 and -1500 gives -2000.
    static int64_t Round(int64_t v) { return (v <= 0 ? (v - 500) / 1000 : (v + 500) / 1000) * 1000; }
    static void ToHex(int32_t x, int32_t y, int32_t& q, int32_t& r)
    {
        // The cast truncates after 0.5 is added: y = 1000 gives 1155.2 and so 1155, while y =
        // -1000 gives -1154.2 and so -1154. Using double or another rounding here could change
        // which hex a border point falls in.
        const int64_t rr = int32_t(float(y) * 1.1547006f + 0.5f);
        const int64_t qq = int64_t(x) - int32_t(float(y) * 0.57735026f + 0.5f);
        // The third cube coordinate; the three sum to zero before rounding.
        const int64_t ss = -(qq + rr);
        int64_t Q = Round(qq), R = Round(rr), S = Round(ss);
        const int64_t eq = std::llabs(Q - qq), er = std::llabs(R - rr), es = std::llabs(S - ss);
        // Rounding each coordinate alone can break the zero sum, so the one with the largest error
        // is rebuilt from the other two. For qq = rr = 600, ss = -1200 the rounded values are
        // 1000, 1000, -1000 with errors 400, 400, 200; the tie goes to R, which becomes 0, giving
        // hex (1, 0). When S has the largest error nothing is rebuilt, since S is not returned.
        if (eq > er && eq > es)
            Q = -R - S;
        else if (er > es)
            R = -Q - S;
        q = int32_t(Q / 1000), r = int32_t(R / 1000);
    }
};

int l_PlaceBuilding(lua_State* L)
{
    Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Building"), Tamb::Point(int32_t(luaL_checkinteger(L, 1)),
                                                                                  int32_t(luaL_checkinteger(L, 2))),
                                                 0);
    Kesh::PushGameObject(L, o);
    return 1;
}

// Runs a script chunk; aborts on an error.
void Do(lua_State* L, const char* sz)
{
    // A failed load skips the call. Either failure leaves its message on top of the stack, where
    // the next lines read it.
    if (luaL_loadstring(L, sz) || lua_pcall(L, 0, 0, 0))
    {
        std::fprintf(stderr, "bench_hex: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
}

// Calls the global function with no arguments; its integer result.
int64_t Call(lua_State* L, const char* szName)
{
    lua_getglobal(L, szName);
    if (lua_pcall(L, 0, 1, 0))
    {
        std::fprintf(stderr, "bench_hex: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    const int64_t n = lua_tointeger(L, -1);
    // Popping the result keeps the stack level, as this runs once per repetition. A result that is
    // not a number would have been read as 0.
    lua_pop(L, 1);
    return n;
}

// Handles start at 1 because 0 marks an empty cell. Both range functions visit the same 200
// centres, with q - r // 2 turning an offset column into an axial one. ScriptRange scans a 21 x 21
// parallelogram, and the test on s trims it to the 331 cells within 10 steps; seen counts an
// object once though it fills 16 cells. OursExpand sums visited over rows and columns 0, 51, ...
// 255, which is 36 cells.
const char s_szWorld[] = R"lua(
HandleToObject = {}
objects = NewGrid(256, 256, 32)
local handle = 0
local owners = {}
for by = 0, 63 do
	for bx = 0, 63 do
		local o = PlaceBuilding(bx * 4000 + 1000, by * 3464 + 1000)
		handle = handle + 1
		o.handle = handle
		HandleToObject[handle] = o
		for r = by * 4, by * 4 + 3 do
			for c = bx * 4, bx * 4 + 3 do objects:set(c, r, handle) end
		end
	end
end
function OursRange()
	local n = 0
	for i = 1, 200 do
		local q, r = 30 + i % 150, 40 + i % 170
		n = n + #HexGridGetObjectsInRange(objects, q - r // 2, r, 10)
	end
	return n
end
function ScriptRange()
	local n = 0
	for i = 1, 200 do
		local q0, r0 = 30 + i % 150, 40 + i % 170
		q0 = q0 - r0 // 2
		local seen, list = {}, {}
		for q = q0 - 10, q0 + 10 do
			for r = r0 - 10, r0 + 10 do
				local s = q + r - q0 - r0
				if s >= -10 and s <= 10 and r >= 0 and r < 256 then
					local c = q + r // 2
					if c >= 0 and c < 256 then
						local h = objects:get(c, r)
						if h ~= 0 and not seen[h] then
							seen[h] = true
							local o = HandleToObject[h]
							if o then list[#list + 1] = o end
						end
					end
				end
			end
		end
		n = n + #list
	end
	return n
end
network = NewGrid(256, 256, 32)
for r = 0, 255 do for c = 0, 255 do network:set(c, r, 0x3F) end end
starter = PlaceBuilding(0, 0)
function OursExpand()
	local visited = NewGrid(256, 256, 1)
	SupplyGridExpand(network, visited, starter, { point(0, 0) })
	local n = 0
	for r = 0, 255, 51 do for c = 0, 255, 51 do n = n + visited:get(c, r) end end
	return n
end
)lua";

} // namespace

int main(int argc, char** argv)
{
    // The optional first argument is the number of repetitions; text that is not a number reads as
    // 0 and is raised to 1.
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Debug::SetDebugOutput([](const char*) {});
    Kesh::SetLuaHeapSize(int64_t(512) << 20);
    lua_State* L = Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!L)
        return 1;
    Kesh::ObjectHandlePool::Create(16384, 1024);
    Kesh::ObjectPool::Create(32 << 20);
    {
        Kesh::ClassInfo* p = new Kesh::ClassInfo;
        p->m_Name = StrID("Building");
        p->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot);
        Kesh::g_ClassInfos[p->m_Name] = p;
    }
    // Large enough for the script's buildings: the last one stands at 63 * 4000 + 1000 = 253000 by
    // 63 * 3464 + 1000 = 219232.
    auto pMap = std::make_unique<Kesh::CMap>(Tamb::Point(300000, 300000, 0));
    Kesh::SetCurrentMapForTests(pMap.get());
    // Registration has to come before the world script, which calls NewGrid and PlaceBuilding
    // while it loads.
    Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
    Kesh::RegisterGridLua(L);
    Kesh::RegisterHexGridFunctions(L);
    RegisterGameFunctions(L);
    lua_register(L, "PlaceBuilding", &l_PlaceBuilding);
    // Run once, untimed; the grids, objects and functions it leaves as globals serve all the later
    // calls.
    Do(L, s_szWorld);

    Bench::Header("hex layer", "CPU time of the thread, best of the runs");
    std::vector<int32_t> xs(kPoints), ys(kPoints);
    uint32_t seed = 115;
    for (int i = 0; i < kPoints; ++i)
    {
        // Coordinates from -1000000 to 1000000. The remainder is cast to signed before the
        // subtraction, which would wrap in unsigned arithmetic.
        xs[size_t(i)] = int32_t(Lcg(seed) % 2000001u) - 1000000;
        ys[size_t(i)] = int32_t(Lcg(seed) % 2000001u) - 1000000;
    }
    // Each side returns a sum over its results. That keeps the loops from being optimized away,
    // and as the work text it lets the two sides be compared.
    auto row = [&](const char* szWhat, auto&& ours, auto&& plain) {
        int64_t a = 0, b = 0;
        Bench::Timing to, tp;
        Bench::BestInTurn(nReps, Bench::ThreadCpu, [&] { a = ours(); }, [&] { b = plain(); }, to.seconds, tp.seconds);
        to.work = std::to_string(a), tp.work = std::to_string(b);
        Bench::Row(szWhat, to, "the same formulas as a plain loop", tp);
    };
    row("WorldToHex x 10^7",
        [&] {
            int64_t s = 0;
            for (int i = 0; i < kPoints; ++i)
            {
                const Kesh::Hex h = Kesh::WorldToHex(xs[size_t(i)], ys[size_t(i)]);
                // The unequal weights make a swap of q and r show in the sum: (1, 2) adds 5, (2,
                // 1) adds 7.
                s += h.q * 3 + h.r;
            }
            return s;
        },
        [&] {
            int64_t s = 0;
            for (int i = 0; i < kPoints; ++i)
            {
                int32_t q, r;
                PlainHex::ToHex(xs[size_t(i)], ys[size_t(i)], q, r);
                s += q * 3 + r;
            }
            return s;
        });
    row("HexRotate x 10^7",
        [&] {
            int64_t s = 0;
            for (int i = 0; i < kPoints; ++i)
            {
                const Kesh::Hex h = Kesh::HexRotate(Kesh::Hex{xs[size_t(i)], ys[size_t(i)]}, i);
                s += h.q * 3 + h.r;
            }
            return s;
        },
        [&] {
            int64_t s = 0;
            for (int i = 0; i < kPoints; ++i)
            {
                const int64_t q = xs[size_t(i)], r = ys[size_t(i)], t = -q - r;
                const int k = i % 6;
                // One step of rotation shifts (q, r, t) by one place and negates it, so k % 3
                // picks the shift and the parity of k the sign. For (1, 0), t is -1: k = 1 gives
                // (0, 1), k = 2 gives (-1, 1) and k = 3 gives (-1, 0).
                int64_t a = k % 3 == 0 ? q : k % 3 == 1 ? r : t, b = k % 3 == 0 ? r : k % 3 == 1 ? t : q;
                if (k & 1)
                    a = -a, b = -b;
                s += a * 3 + b;
            }
            return s;
        });
    row("hex distance x 10^7",
        [&] {
            int64_t s = 0;
            // Starts at 1 because each point is measured against the one before it.
            for (int i = 1; i < kPoints; ++i)
                s += Kesh::HexDistance(xs[size_t(i)], ys[size_t(i)], xs[size_t(i - 1)], ys[size_t(i - 1)]);
            return s;
        },
        [&] {
            int64_t s = 0;
            for (int i = 1; i < kPoints; ++i)
            {
                const int64_t dq = int64_t(xs[size_t(i)]) - xs[size_t(i - 1)], dr = int64_t(ys[size_t(i)]) - ys[size_t(i - 1)];
                // The three terms add up to twice the distance, so the halving is exact: dq = 2,
                // dr = -1 gives (2 + 1 + 1) / 2 = 2.
                s += (std::llabs(dq) + std::llabs(dr) + std::llabs(dq + dr)) / 2;
            }
            return s;
        });

    {
        int64_t a = 0, b = 0;
        Bench::Timing to, tp;
        // Each side gets a full collection as its own callback, to keep one side's leftover tables
        // from being collected in the other's time.
        Bench::BestInTurn(nReps, Bench::ThreadCpu, [&] { a = Call(L, "OursRange"); }, [&] { b = Call(L, "ScriptRange"); },
                          to.seconds, tp.seconds, [&] { lua_gc(L, LUA_GCCOLLECT, 0); }, [&] { lua_gc(L, LUA_GCCOLLECT, 0); });
        to.work = std::to_string(a), tp.work = std::to_string(b);
        Bench::Row("HexGridGetObjectsInRange range 10 x 200, 256^2", to, "the same query in script", tp);
    }

    {
        // The same graph: every cell linked to its six neighbours (offset steps by row parity).
        using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS>;
        // Vertices are numbered row by row, r * kSide + c. The graph is built outside the timed
        // part.
        Graph g(kSide * kSide);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                for (const auto& d : Kesh::HexOffsetNeighbours[r & 1])
                {
                    // Steps that leave the grid are dropped, so border cells have fewer edges.
                    // Edges are directed; the way back is added when the loop reaches the
                    // neighbour.
                    const int nc = c + d[0], nr = r + d[1];
                    if (nc >= 0 && nr >= 0 && nc < kSide && nr < kSide)
                        boost::add_edge(size_t(r * kSide + c), size_t(nr * kSide + nc), g);
                }
        int64_t a = 0, b = 0;
        Bench::Timing to, tp;
        Bench::BestInTurn(nReps, Bench::ThreadCpu, [&] { a = Call(L, "OursExpand"); },
                          [&] {
                              // Allocated inside the timed part, as OursExpand also creates its
                              // visited grid on each call.
                              std::vector<boost::default_color_type> colors(kSide * kSide);
                              boost::breadth_first_search(
                                  g, boost::vertex(0, g),
                                  boost::color_map(boost::make_iterator_property_map(colors.begin(),
                                                                                     boost::get(boost::vertex_index, g))));
                              int64_t n = 0;
                              // Samples the same 36 cells as OursExpand; black marks a vertex the
                              // search has finished, so a full flood counts 36.
                              for (int r = 0; r < kSide; r += 51)
                                  for (int c = 0; c < kSide; c += 51)
                                      n += colors[size_t(r * kSide + c)] == boost::black_color;
                              b = n;
                          },
                          to.seconds, tp.seconds, [&] { lua_gc(L, LUA_GCCOLLECT, 0); }, [] {});
        to.work = std::to_string(a), tp.work = std::to_string(b);
        Bench::Row("SupplyGridExpand 256^2", to, "Boost Graph breadth_first_search", tp);
    }

    Kesh::CloseLuaState();
    // The map is only borrowed through this pointer, so it is cleared before the map is destroyed.
    Kesh::SetCurrentMapForTests(nullptr);
    pMap.reset();
    return Bench::Status();
}
