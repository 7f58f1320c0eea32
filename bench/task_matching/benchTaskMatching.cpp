// bench_task_matching: 10,000 drone-hub task searches over 5 priority levels of 400 requests
// each (supplies and demands of six resources, a third of them without a counterpart, 2000
// buildings spread over a 64 km map, some unreachable, some with a distance modifier):
// - the engine's Request_FindDroneTask, called from a script loop on the engine's VM,
// - the same search written in plain Lua over plain tables, on Debian's lua5.3,
// - a native C++ pairing over plain arrays that picks counterparts from a Boost.Heap queue
//   ordered by level and distance (round-robin rank for demands). It runs every test the
//   engine's search runs on a request and its building (free slots, open amount, flags, the
//   construction and restrictor entries, a drone's load by resource, the building alive and its
//   modifier not 0), on fields of plain records; it once skipped all but the exclusion and the
//   requester's own requests, which let it do less per element than the others.
// All three give the same tasks in the same order (the same checksum). Each side's loop turns
// the requests it is handed into their numbers through a hash table for the checksum: the
// scripts through IdOf (keyed by request), the native loop through an unordered_map keyed by the
// request's record (it once summed the numbers its search works with, a lookup the others pay).
// Prints "what: ours | peer | ratio"; ratios of one run only.
#include "bench/common/benchLua.h"

#include <boost/heap/d_ary_heap.hpp>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Kesh/app/appLuaState.h"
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
#include "Tamb/math/mathFixed.h"
#include "game/gameRegister.h"
#include "game/tasks/gameTaskRequest.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace {

constexpr int kCalls = 10000;

// The requests, the same on every side: a linear congruential generator in integers.
const char s_szData[] = R"(
local seed = 12345
local function rnd(n)
	seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
	return seed % n
end
local resourceNames = { "Metals", "Food", "Water", "Polymers", "Seeds", "Fuel" }
local specs = {}
for i = 1, 2000 do
	local supply = rnd(10) < 5
	local r = rnd(4) + 1
	-- A third without a counterpart: nobody asks for Seeds, nobody offers Fuel.
	if rnd(3) == 0 then r = supply and 5 or 6 end
	specs[i] = { level = (i - 1) % 5 - 1, supply = supply, res = resourceNames[r], amount = 1000 + rnd(5000),
		x = rnd(64000), y = rnd(64000), modifier = rnd(7) == 0 and 800 or 1000 }
end
local function Hub()
	local h = { priority_queue = {}, supply_queues = {}, demand_queues = {}, under_construction = {},
		restrictor_tables = {}, unreachable_buildings = {} }
	for l = -1, 3 do h.priority_queue[l], h.supply_queues[l], h.demand_queues[l] = {}, {}, {} end
	return h
end
local function File(h, spec, r)
	local pq = h.priority_queue[spec.level]
	pq[#pq + 1] = r
	local q = (spec.supply and h.supply_queues or h.demand_queues)[spec.level]
	local list = q[spec.res] or {}
	q[spec.res] = list
	list[#list + 1] = r
end
)";

const char s_szBody[] = R"(
local s = 0
for _ = 1, 10000 do
	local a, b, res, n = FindDroneTask(hub)
	s = (s * 31 + IdOf[a] * 7 + (b and IdOf[b] or 0) + n) & 0xFFFFFFFF
end
return s
)";

// The engine's side: buildings are game objects, requests "Kesh.TaskRequest" userdata.
const char s_szOursSetup[] = R"(
TaskRequesters, TaskResourceIdx, DroneResourceUnits = {}, {}, {}
for _, name in ipairs(resourceNames) do DroneResourceUnits[name] = 1000 end
IdOf = {}
hub = Hub()
for i, spec in ipairs(specs) do
	local b = PlaceBuilding(spec.x, spec.y)
	b.requester_id = i
	b.supply_dist_modifier = spec.modifier
	TaskRequesters[i] = b
	local r = Request_New(b, spec.res, spec.amount, spec.supply and const.rfSupply or const.rfDemand)
	IdOf[r] = i
	File(hub, spec, r)
end
for i = 7, 2000, 97 do hub.unreachable_buildings[TaskRequesters[i]] = true end
local FindDroneTask, hub, IdOf = Request_FindDroneTask, hub, IdOf
)";

// The plain-Lua side: the same search over tables.
const char s_szLuaSetup[] = R"(
local MAX, SCALE, SPT = 3, 1000, 2
local rfWork, rfSupply, rfDemand, rfStorageDepot, rfConstruction, rfWaitToFill = 1, 2, 4, 8, 16, 32
local rfPairWithHigher, rfCanExecuteAlone, rfSDP, rfSSP, rfRestrictor, rfCMWS = 64, 128, 256, 512, 4096, 8192
local rawget, rawset, rawlen, type, floor, sqrt = rawget, rawset, rawlen, type, math.floor, math.sqrt
local TaskRequesters, DroneResourceUnits = {}, {}
for _, name in ipairs(resourceNames) do DroneResourceUnits[name] = 1000 end
local function min(a, b) return a < b and a or b end
local function isqrt64(n)
	local k = 0
	while n >= 0x100000000 do n = n >> 2 k = k + 1 end
	return floor(sqrt(n)) << k
end
local function candidate(r, excl)
	if type(r) ~= "table" or not r.id then return nil end
	if type(excl) == "table" then
		local b = rawget(TaskRequesters, r.id)
		if b ~= nil and rawget(excl, b) ~= nil then return nil end
	end
	return r
end
local function entryOf(t, res, r) return type(t) == "table" and rawget(t, res) == r end
local function entryRules(r, constr, restr, res)
	if r.flags & rfConstruction ~= 0 and not entryOf(constr, res, r) then return false end
	if r.flags & rfRestrictor ~= 0 and not (type(restr) == "table" and entryOf(rawget(restr, 4096), res, r)) then
		return false
	end
	return true
end
local function findDemand(queues, constr, restr, excl, res, amount, lowest, limit, skip, forb, req)
	if type(queues) ~= "table" then return nil end
	for L = MAX, lowest < -1 and -1 or lowest, -1 do
		local q = rawget(queues, L)
		local list = type(q) == "table" and rawget(q, res)
		if type(list) == "table" then
			local b = list.index
			b = type(b) == "number" and floor(b) or 1
			local n = rawlen(list)
			for _ = 1, n do
				if b > n then b = 1 end
				local r = rawget(list, b)
				b = b + 1
				rawset(list, "index", b)
				r = candidate(r, excl)
				if r and r.slots ~= 0 and r.id ~= skip and r.target >= amount and
					(r.flags & rfPairWithHigher == 0 or L < limit) and r.flags & req == req and r.flags & forb == 0 and
					entryRules(r, constr, restr, res) then
					return r, min(r.target, amount)
				end
			end
		end
	end
end
local function findSupply(queues, dest, excl, res, amount, lowest, threshold, skip, forb, req)
	if type(queues) ~= "table" or not dest then return nil end
	for L = MAX, lowest < -1 and -1 or lowest, -1 do
		local q = rawget(queues, L)
		local list = type(q) == "table" and rawget(q, res)
		if type(list) == "table" then
			local best, bestMeasure
			for i = 1, rawlen(list) do
				local r = candidate(rawget(list, i), excl)
				if r and r.slots ~= 0 and r.id ~= skip and r.target > 0 and
					(r.flags & rfWaitToFill == 0 or r.target >= amount) and
					(r.flags & rfStorageDepot == 0 or r.target > threshold) and r.flags & req == req and
					r.flags & forb == 0 then
					local b = TaskRequesters[r.id]
					local m = b and b.supply_dist_modifier
					m = type(m) == "number" and (m < 0 and -floor(-m) or floor(m)) or 0
					if m ~= 0 then
						local dx, dy = b.x - dest.x, b.y - dest.y
						local d2 = dx * dx + dy * dy
						if d2 < 4000000 then d2 = 4000000 end
						local measure = d2
						if m ~= 1000 then
							local p = isqrt64(d2) * m
							local q = p < 0 and -((500 - p) // 1000) or (p + 500) // 1000
							measure = q * q
						end
						if not best or measure < bestMeasure then best, bestMeasure = r, measure end
					end
				end
			end
			if best then return best, min(best.target, amount) end
		end
	end
end
local function demandForbidden(f)
	local u = f & (rfSSP | rfStorageDepot)
	if f & rfSDP == 0 then u = u | rfSDP end
	if f & rfCMWS ~= 0 then u = u | rfStorageDepot end
	if f & rfStorageDepot ~= 0 then u = u | rfCMWS end
	return u
end
local function supplyForbidden(f)
	local u = f & rfSSP
	if f & rfCMWS ~= 0 then u = u | rfStorageDepot end
	if f & rfStorageDepot ~= 0 then u = u | rfCMWS end
	return u
end
local function examine(h, r, L)
	r = candidate(r, h.unreachable_buildings)
	if not r or r.slots == 0 or r.target <= 0 then return end
	local f, res, open = r.flags, r.res, r.target
	if not entryRules(r, h.under_construction, h.restrictor_tables, res) then return end
	local units = DroneResourceUnits[res]
	units = type(units) == "number" and floor(units) or 0
	if f & rfWork ~= 0 then return r, nil, res, min(open, units) end
	local isDemand = f & rfDemand ~= 0 and (f & rfWaitToFill == 0 or open >= SCALE)
	local isSupply = f & rfSupply ~= 0 and (f & rfWaitToFill == 0 or open >= units)
	if not isDemand and not isSupply then return end
	local building = rawget(TaskRequesters, r.id)
	local lowest = -1
	if f & rfPairWithHigher ~= 0 then
		if f & rfStorageDepot ~= 0 then lowest = 1 else
			local p = building and building.priority
			lowest = (type(p) == "number" and floor(p) or 0) + 1
		end
	end
	local u = min(open, units)
	local supply, demand
	if f & rfSupply ~= 0 then
		local d = findDemand(h.demand_queues, h.under_construction, h.restrictor_tables, h.unreachable_buildings, res,
			u, lowest, L, r.id, demandForbidden(f), 0)
		if d then supply, demand = r, d end
	else
		local o = 0
		if f & rfStorageDepot ~= 0 then
			local t = building and building.min_threshold_amount
			o = type(t) == "number" and floor(t) or 0
			if o < 2147483647 then
				local own = building and building.supply and building.supply[res]
				local x = r.actual - open + (own and own.target or 0)
				if x >= units * SPT then o = 2147483647 elseif units + x > o then o = units + x end
			end
		end
		local s, n = findSupply(h.supply_queues, building, h.unreachable_buildings, res, u, lowest, o, r.id,
			supplyForbidden(f), f & rfSDP)
		if s then supply, demand, u = s, r, n end
	end
	if supply then return supply, demand, res, min(open, u) end
	if f & rfCanExecuteAlone ~= 0 then return r, nil, res, min(open, u) end
end
local function GameTime() return 0 end
local function FindDroneTask(h)
	local pq = h.priority_queue
	if type(pq) ~= "table" then return end
	for L = MAX, -1, -1 do
		local list = rawget(pq, L)
		local w = list.index
		w = type(w) == "number" and floor(w) or 1
		local n = type(list) == "table" and rawlen(list) or 0
		local wrapped = false
		for _ = 1, n do
			if w > n then wrapped, w = true, 1 end
			local r = rawget(list, w)
			w = w + 1
			rawset(list, "index", w)
			local a, b, res, amount = examine(h, r, L)
			if a then return a, b, res, amount end
		end
		if L == -1 and (wrapped or n == 0) then
			local now = GameTime()
			local start = h.lap_start
			h.lap_time = now - (type(start) == "number" and floor(start) or 0)
			h.lap_start = now
		end
	end
end
local IdOf = {}
local hub = Hub()
for i, spec in ipairs(specs) do
	local b = { x = spec.x, y = spec.y, supply_dist_modifier = spec.modifier, requester_id = i }
	TaskRequesters[i] = b
	local r = { id = i, res = spec.res, target = spec.amount, actual = spec.amount,
		flags = spec.supply and rfSupply or rfDemand, slots = 65535 }
	IdOf[r] = i
	File(hub, spec, r)
end
for i = 7, 2000, 97 do hub.unreachable_buildings[TaskRequesters[i]] = true end
)";

// ---- the native peer ------------------------------------------------------------------------

struct Spec
{
    int level;
    bool supply;
    int res;
    int32_t amount;
    int32_t x, y, modifier;
};

// The same generator and data in C++.
std::vector<Spec> MakeSpecs()
{
    int64_t seed = 12345;
    auto rnd = [&](int64_t n) {
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF;
        return seed % n;
    };
    std::vector<Spec> v(2000);
    for (int i = 1; i <= 2000; ++i)
    {
        Spec& s = v[size_t(i - 1)];
        s.supply = rnd(10) < 5;
        int r = int(rnd(4)) + 1;
        if (rnd(3) == 0)
            r = s.supply ? 5 : 6;
        s.level = (i - 1) % 5 - 1;
        s.res = r;
        s.amount = int32_t(1000 + rnd(5000));
        s.x = int32_t(rnd(64000));
        s.y = int32_t(rnd(64000));
        s.modifier = rnd(7) == 0 ? 800 : 1000;
    }
    return v;
}

// Round-robin lists of request numbers, by level (0..4 for -1..3) and resource. Each request
// and its building are one record (request n belongs to building n); the searches run the tests
// the engine's do on the fields the engine's requests and buildings carry, so both sides do the
// same work per element.
struct NativeHub
{
    struct List
    {
        std::vector<int> items;
        int64_t index = 1;
    };
    // The fields every search reads, in 28 bytes (the size of the record the peer had before);
    // the ones only depots and rfPairWithHigher requests read lie apart.
    struct Request
    {
        int res;
        int32_t target;
        uint16_t flags, slots;
        int32_t x, y, modifier; // the building's
        bool alive;             // the building's
    };
    struct Rare
    {
        int32_t actual;
        int32_t priority, minThreshold; // the building's
        int ownSupply;                  // the building's own supply request of the resource, 0 for none
    };
    List priority[5];
    List supplies[5][7], demands[5][7];
    std::vector<Request> specs;
    std::vector<Rare> rare;
    std::vector<bool> unreachable;
    int32_t units[7] = {};                        // a drone's load by resource
    int construction[7] = {}, restrictor[7] = {}; // a resource's one allowed request, 0 for none

    struct Candidate
    {
        uint64_t key; // measure, or round-robin rank
        int position;
        int request;
        bool operator<(const Candidate& o) const // the heap's top is the smallest key, then position
        {
            return key != o.key ? key > o.key : position > o.position;
        }
    };
    boost::heap::d_ary_heap<Candidate, boost::heap::arity<4>> heap;

    static uint64_t Measure(uint64_t d2, int32_t m)
    {
        d2 = std::max<uint64_t>(d2, 4000000);
        if (m == 1000)
            return d2;
        const int64_t p = int64_t(Tamb::IntSqrt64(d2)) * m;
        const int64_t q = (p < 0 ? p - 500 : p + 500) / 1000;
        return uint64_t(q * q);
    }
    static uint16_t DemandForbidden(uint16_t f)
    {
        uint16_t u = f & (Kesh::rfSpecialSupplyPairing | Kesh::rfStorageDepot);
        if (!(f & Kesh::rfSpecialDemandPairing))
            u |= Kesh::rfSpecialDemandPairing;
        if (f & Kesh::rfCannotMatchWithStorage)
            u |= Kesh::rfStorageDepot;
        if (f & Kesh::rfStorageDepot)
            u |= Kesh::rfCannotMatchWithStorage;
        return u;
    }
    static uint16_t SupplyForbidden(uint16_t f)
    {
        uint16_t u = f & Kesh::rfSpecialSupplyPairing;
        if (f & Kesh::rfCannotMatchWithStorage)
            u |= Kesh::rfStorageDepot;
        if (f & Kesh::rfStorageDepot)
            u |= Kesh::rfCannotMatchWithStorage;
        return u;
    }
    bool PassesEntryRules(int r, const Request& s) const
    {
        return (!(s.flags & Kesh::rfConstruction) || construction[s.res] == r) &&
               (!(s.flags & Kesh::rfRestrictorRocket) || restrictor[s.res] == r);
    }

    // The first demand in round-robin order at the highest level that has one.
    int FindDemand(int nRes, int32_t nAmount, int nLowest, int nLimit, int nSkip, uint16_t uForbidden)
    {
        for (int l = 4; l >= nLowest; --l)
        {
            List& list = demands[l][nRes];
            const int64_t n = int64_t(list.items.size());
            if (!n)
                continue;
            heap.clear();
            const int64_t b = list.index > n ? 1 : list.index;
            for (int64_t k = 0; k < n; ++k)
            {
                const int64_t pos = (b - 1 + k) % n + 1;
                const int r = list.items[size_t(pos - 1)];
                const Request& s = specs[size_t(r)];
                if (unreachable[size_t(r)] || s.slots == 0 || r == nSkip || s.target < nAmount ||
                    ((s.flags & Kesh::rfPairWithHigher) && l >= nLimit) || (s.flags & uForbidden) ||
                    !PassesEntryRules(r, s))
                    continue;
                heap.push({uint64_t(k), int(pos), r});
            }
            if (!heap.empty())
            {
                list.index = heap.top().position + 1;
                return heap.top().request;
            }
            list.index = b == 1 ? n + 1 : b;
        }
        return -1;
    }
    // The nearest supply at the highest level that has one.
    int FindSupply(int nDest, int32_t nAmount, int nLowest, int64_t nThreshold, int nSkip, uint16_t uForbidden,
                   uint16_t uRequired)
    {
        const Request& d = specs[size_t(nDest)];
        for (int l = 4; l >= nLowest; --l)
        {
            const List& list = supplies[l][d.res];
            heap.clear();
            for (size_t i = 0; i < list.items.size(); ++i)
            {
                const int r = list.items[i];
                const Request& s = specs[size_t(r)];
                if (unreachable[size_t(r)] || s.slots == 0 || r == nSkip || s.target <= 0 ||
                    ((s.flags & Kesh::rfWaitToFill) && s.target < nAmount) ||
                    ((s.flags & Kesh::rfStorageDepot) && s.target <= nThreshold) ||
                    (s.flags & uRequired) != uRequired || (s.flags & uForbidden) || !s.alive || s.modifier == 0)
                    continue;
                const int64_t dx = int64_t(s.x) - d.x, dy = int64_t(s.y) - d.y;
                heap.push({Measure(uint64_t(dx * dx + dy * dy), s.modifier), int(i), r});
            }
            if (!heap.empty())
                return heap.top().request;
        }
        return -1;
    }
    // One task: first, second (-1 for none), amount; false when there is none.
    bool Next(int& nFirst, int& nSecond, int32_t& nAmount)
    {
        for (int l = 4; l >= 0; --l)
        {
            List& list = priority[l];
            const int64_t n = int64_t(list.items.size());
            for (int64_t k = 0; k < n; ++k)
            {
                if (list.index > n)
                    list.index = 1;
                const int r = list.items[size_t(list.index - 1)];
                ++list.index;
                const Request& s = specs[size_t(r)];
                if (unreachable[size_t(r)] || s.slots == 0 || s.target <= 0 || !PassesEntryRules(r, s))
                    continue;
                const uint16_t f = s.flags;
                const int32_t nUnits = units[s.res], nOpen = s.target;
                if (f & Kesh::rfWork)
                {
                    nFirst = r, nSecond = -1, nAmount = std::min(nOpen, nUnits);
                    return true;
                }
                const bool bDemand = (f & Kesh::rfDemand) && (!(f & Kesh::rfWaitToFill) || nOpen >= 1000);
                const bool bSupply = (f & Kesh::rfSupply) && (!(f & Kesh::rfWaitToFill) || nOpen >= nUnits);
                if (!bDemand && !bSupply)
                    continue;
                // Lowest counterpart level, as a list number.
                int nLowest = 0;
                if (f & Kesh::rfPairWithHigher)
                    nLowest = (f & Kesh::rfStorageDepot) ? 2 : rare[size_t(r)].priority + 2;
                int32_t u = std::min(nOpen, nUnits);
                int nPartner = -1;
                bool bSupplyFirst = false;
                if (f & Kesh::rfSupply)
                {
                    nPartner = FindDemand(s.res, u, nLowest, l, r, DemandForbidden(f));
                    bSupplyFirst = true;
                }
                else
                {
                    int64_t o = 0;
                    if (f & Kesh::rfStorageDepot)
                    {
                        const Rare& c = rare[size_t(r)];
                        o = c.minThreshold;
                        if (o < INT32_MAX)
                        {
                            const int64_t x =
                                int64_t(c.actual) - nOpen + (c.ownSupply ? specs[size_t(c.ownSupply)].target : 0);
                            if (x >= int64_t(nUnits) * 2)
                                o = INT32_MAX;
                            else
                                o = std::max(o, int64_t(nUnits) + x);
                        }
                    }
                    nPartner = FindSupply(r, u, nLowest, o, r, SupplyForbidden(f),
                                          uint16_t(f & Kesh::rfSpecialDemandPairing));
                    if (nPartner >= 0)
                        u = std::min(specs[size_t(nPartner)].target, u);
                }
                if (nPartner >= 0)
                {
                    nFirst = bSupplyFirst ? r : nPartner, nSecond = bSupplyFirst ? nPartner : r;
                    nAmount = std::min(nOpen, u);
                    return true;
                }
                if (f & Kesh::rfCanExecuteAlone)
                {
                    nFirst = r, nSecond = -1, nAmount = std::min(nOpen, u);
                    return true;
                }
            }
        }
        return false;
    }
};

std::unique_ptr<NativeHub> MakeNativeHub()
{
    auto h = std::make_unique<NativeHub>();
    const std::vector<Spec> v = MakeSpecs();
    h->specs.resize(v.size() + 1);
    h->rare.resize(v.size() + 1);
    h->unreachable.assign(v.size() + 1, false);
    for (int32_t& n : h->units)
        n = 1000;
    for (size_t i = 0; i < v.size(); ++i)
    {
        const int r = int(i + 1);
        const Spec& s = v[i];
        h->specs[size_t(r)] = {s.res, s.amount, uint16_t(s.supply ? Kesh::rfSupply : Kesh::rfDemand), 65535,
                               s.x, s.y, s.modifier, true};
        h->rare[size_t(r)] = {s.amount, 0, 0, 0};
        h->priority[s.level + 1].items.push_back(r);
        (s.supply ? h->supplies : h->demands)[s.level + 1][s.res].items.push_back(r);
    }
    for (int i = 7; i <= 2000; i += 97)
        h->unreachable[size_t(i)] = true;
    return h;
}

// ---- the engine's world ---------------------------------------------------------------------

int l_PlaceBuilding(lua_State* L)
{
    Kesh::GameObject* o = Kesh::CreateGameObject(StrID("Building"), Tamb::Point(int32_t(luaL_checkinteger(L, 1)),
                                                                                  int32_t(luaL_checkinteger(L, 2))),
                                                 0);
    Kesh::PushGameObject(L, o);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int nReps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Debug::SetDebugOutput([](const char*) {});
    Kesh::SetLuaHeapSize(int64_t(256) << 20);
    lua_State* L = Kesh::g_pLuaState = Kesh::CreateLuaState();
    if (!L)
        return 1;
    Kesh::ObjectHandlePool::Create(8192, 1024);
    Kesh::ObjectPool::Create(16 << 20);
    {
        Kesh::ClassInfo* p = new Kesh::ClassInfo;
        p->m_Name = StrID("Building");
        p->m_nEnumFlags = int32_t(Kesh::efAlive | Kesh::efRoot);
        Kesh::g_ClassInfos[p->m_Name] = p;
    }
    auto pMap = std::make_unique<Kesh::CMap>(Tamb::Point(64000, 64000, 0));
    Kesh::SetCurrentMapForTests(pMap.get());
    RegisterGameFunctions(L);
    lua_register(L, "PlaceBuilding", &l_PlaceBuilding);

    Bench::Header("drone hub task searches: 10,000 calls, 5 levels x 400 requests", "CPU time of the thread, best of the runs");
    // Rounds of the two in turn, so that a busy stretch of the machine costs both alike; each
    // round starts from a new hub and runs nReps times.
    const std::string sOurs = Bench::TimedScript(std::string(s_szData) + s_szOursSetup, s_szBody, nReps);
    const std::string sLua = Bench::TimedScript(std::string(s_szData) + s_szLuaSetup, s_szBody, nReps);
    Bench::Timing ours, lua;
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        const Bench::Timing a = Bench::RunOurs(L, sOurs, Bench::Clock::Thread);
        const Bench::Timing b = Bench::RunLua53(sLua);
        if (!a.Ok() || !ours.Ok() || a.seconds < ours.seconds)
            ours = a;
        if (!b.Ok() || !lua.Ok() || b.seconds < lua.seconds)
            lua = b;
    }
    Bench::Row("Request_FindDroneTask", ours, "the same search in lua5.3", lua);

    // The native peer runs the same number of rounds from the same start.
    std::unique_ptr<NativeHub> pHub = MakeNativeHub();
    // The records the search hands out, and their numbers, as IdOf holds them for the scripts.
    std::unordered_map<const NativeHub::Request*, uint32_t> idOf;
    for (size_t r = 1; r < pHub->specs.size(); ++r)
        idOf[&pHub->specs[r]] = uint32_t(r);
    uint32_t uSum = 0;
    Bench::Timing native;
    native.seconds = Bench::Best(nReps, Bench::ThreadCpu, [&] {
        uint32_t s = 0;
        for (int i = 0; i < kCalls; ++i)
        {
            int a = -1, b = -1;
            int32_t n = 0;
            if (!pHub->Next(a, b, n))
                break;
            const NativeHub::Request* pA = &pHub->specs[size_t(a)];
            const NativeHub::Request* pB = b < 0 ? nullptr : &pHub->specs[size_t(b)];
            s = s * 31u + idOf.find(pA)->second * 7u + (pB ? idOf.find(pB)->second : 0u) + uint32_t(n);
        }
        uSum = s;
    });
    native.work = std::to_string(uSum);
    Bench::Row("Request_FindDroneTask", ours, "C++ over arrays with a Boost.Heap queue", native);

    Kesh::CloseLuaState();
    Kesh::SetCurrentMapForTests(nullptr);
    pMap.reset();
    return Bench::Status();
}
