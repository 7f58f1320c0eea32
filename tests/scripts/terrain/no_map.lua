-- Every function of "terrain" and the two of "async" without a game session: the report each
-- makes (name and condition, or none) and the neutral result it returns.
local pt = point(100, 100)
local g8, g16 = NewXMGrid(4, 1), NewXMGrid(4, 2)
local gf = NewXMGrid(4, 3, { 0, 1, 2, 3 })
local P0 = tostring(point(0, 0, 4096))
local SLOPE = "g_pGameSession && g_pGameSession->GetRealm() && g_pGameSession->GetRealm()->GetTerrain()"
local HOLES = "Kesh::g_pGameSession && Kesh::g_pGameSession->GetRealm() && Kesh::g_pGameSession->GetRealm()->GetTerrain()"

local function show(...)
	local t = table.pack(...)
	for i = 1, t.n do
		t[i] = type(t[i]) == "userdata" and tostring(t[i]) or tostring(t[i])
	end
	return table.concat(t, ",", 1, t.n)
end

-- { namespace.function, arguments, report ("name: condition" or false), results }
local cases = {
	{ "GetHeight", { pt }, "Kesh::l_GetHeight: pTerrain", "0" },
	{ "GetSurfaceHeight", { pt }, "Kesh::l_GetSurfaceHeight: pTerrain", "0" },
	{ "GetAreaHeight", {}, "Kesh::l_GetAreaHeight: pTerrain", "0" },
	{ "GetMaxHeight", {}, false, "65535" },
	{ "GetMapWidth", {}, "Kesh::l_GetMapWidth: pTerrain", "0" },
	{ "GetMapHeight", {}, "Kesh::l_GetMapHeight: pTerrain", "0" },
	{ "GetMapSize", {}, false, "" },
	{ "HeightMapSize", {}, "Kesh::l_HeightMapSize: pTerrain", "0" },
	{ "TypeMapSize", {}, "Kesh::l_TypeMapSize: pTerrain", "0" },
	{ "HeightTileSize", {}, false, "100" },
	{ "TypeTileSize", {}, false, "100" },
	{ "IsPointInBounds", { pt }, false, "false" },
	{ "ClampPoint", { pt }, "Kesh::l_ClampPoint: terrain", tostring(pt) },
	{ "GetTerrainNormal", { pt }, "Kesh::l_GetTerrainNormal: pTerrain", P0 },
	{ "GetSurfaceNormal", { pt, 100 }, "Kesh::l_GetSurfaceNormal: pTerrain", P0 },
	{ "GetTerrainSlope", { pt }, "Kesh::l_GetTerrainSlope: " .. SLOPE, "0" },
	{ "IsVerticalTerrain", { pt }, "Kesh::l_IsVerticalTerrain: pTerrain", "false" },
	{ "GetIntersection", { pt, pt }, "Kesh::l_GetTerrainIntersection: pTerrain", "0" },
	{ "GetTerrainType", { pt }, "Kesh::l_GetTerrainType: pTerrain", "0" },
	{ "GetAllTerrainTypes", {}, "Kesh::l_GetAllTerrainTypes: pTerrain", "nil" },
	{ "GetTerrainsCount", {}, false, "4" },
	{ "DumpMemoryUsed", {}, "Kesh::l_DumpMemoryUsed: pTerrain", "" },

	{ "SetHeight", { pt, 5 }, "Kesh::l_SetTerrainHeight: pTerrain", "nil" },
	{ "SetHeightCircle", { pt, 1, 2, 3 }, "Kesh::l_SetTerrainHeightCircle: pTerrain", "nil" },
	{ "ChangeHeightCircle", { pt, 1, 2, 3 }, "Kesh::l_ChangeTerrainHeightCircle: pTerrain", "nil" },
	{ "SmoothHeightCircle", { pt, 1 }, "Kesh::l_SmoothTerrainHeightCircle: pTerrain", "nil" },
	{ "ChangeHeight", { 5 }, "Kesh::l_TerrainChangeHeight: pTerrain", "0" },
	{ "ScaleHeight", { 1, 2 }, false, "" },
	{ "SetHeightAndTypeInLine", { pt, pt, 2, 1, 2, 1, 2, 0 }, "Kesh::l_SetHeightAndTypeInLine: pTerrain", "nil" },
	{ "SetTypeCircle", { pt, 1, 0 }, "Kesh::l_SetTypeCircle: pTerrain", "nil" },
	{ "SetTerrainType", { pt, 1 }, "Kesh::l_SetTerrainType: pTerrain", "nil" },
	{ "SetTypes", { g8, { [0] = 1 } }, "Kesh::l_SetTerrainTypes: pTerrain", "nil" },
	{ "RemapType", { {} }, "Kesh::l_RemapType: pTerrain", "nil" },
	{ "RemapTerrain", { 0, 0 }, false, "" },
	{ "ResetTerrains", {}, false, "" },
	{ "FindAndFillTypeHoles", {}, "Kesh::l_FindAndFillTypeHoles: " .. HOLES, "false" },
	{ "RestoreHeight", {}, "Kesh::lua_RestoreHeight: pTerrain", "nil" },
	{ "RestoreType", {}, "Kesh::lua_RestoreType: pTerrain", "nil" },
	{ "ClearHeightRestore", {}, "Kesh::lua_ClearHeightRestore: pTerrain", "nil" },
	{ "ClearTypeRestore", {}, "Kesh::lua_ClearTypeRestore: pTerrain", "nil" },
	{ "InvalidateHeight", {}, "Kesh::l_InvalidateHeight: pTerrain", "" },
	{ "InvalidateType", {}, "Kesh::l_InvalidateType: pTerrain", "" },
	{ "ImportHeightMap", { "h.raw", 0, 10 }, "Kesh::l_ImportHeightMap: pRealm != 0", "nil" },
	{ "ImportTypeDithered", { { grid = gf, type1 = 1 } }, "Kesh::l_ImportTerrainTypeDithered: pTerrain", "false" },
	{ "Save", { "Maps/X" }, "Kesh::l_Save: pRealm != 0", "nil" },

	{ "GetHeightGrid", {}, "Kesh::lua_GridHeight: g_pGameSession", "false" },
	{ "GetTypeGrid", {}, "Kesh::lua_GridType: pTerrain", "false" },
	{ "GetPassGrid", {}, "Kesh::lua_GetPassGrid: pTerrain", "nil" },
	{ "SetHeightGrid", { { height_grid = g16 } }, "Kesh::AsyncSetHeightGrid::ReadParams: pTerrain", "No Map Loaded" },
	{ "SetTypeGrid", { { type_grid = g8 } }, "Kesh::AsyncSetTypeGrid::ReadParams: pTerrain", "No Map Loaded" },
	{ "SetPassGrid", { { pass_grid = g8 } }, "Kesh::AsyncSetPassGrid::ReadParams: pTerrain", "No Map Loaded" },
	{ "async.AsyncSetHeightGrid", { n = 2, nil, { height_grid = g16 } }, "Kesh::AsyncSetHeightGrid::ReadParams: pTerrain", "No Map Loaded" },
	{ "async.AsyncSetTypeGrid", { n = 2, nil, { type_grid = g8 } }, "Kesh::AsyncSetTypeGrid::ReadParams: pTerrain", "No Map Loaded" },

	{ "FillPassabilityHole", { pt }, "Kesh::l_FillPassabilityHole: pTerrain", "" },
	{ "FindAndFillPassabilityHoles", { 0, 0 }, "Kesh::l_FindAndFillPassabilityHoles: pTerrain", "nil" },
	{ "SetPassability", { g8, { [0] = true } }, "Kesh::l_SetPassability: pTerrain", "nil" },
	{ "SavePassabilityToTga", { "p.tga" }, "Kesh::l_SavePassabilityToTga: pTerrain", "" },
	{ "ParallelogramPassable", { pt, pt, pt }, "Kesh::l_ParallelogramPassable: pTerrain", "false" },
	{ "SplinePassable", { { pt, pt, pt, pt } }, "Kesh::l_SplinePassable: pTerrain", "false" },
	{ "LinePassable", { pt, pt }, "Kesh::l_LinePassable: pTerrain", "false" },
	{ "CreateImpassableGuardingArea", {}, "Kesh::l_CreateImpassableGuardingArea: pTerrain", "" },
	{ "HashGrids", {}, "Kesh::l_HashGrids: pTerrain", "0" },
	{ "GetPassId", {}, "Kesh::l_GetPassId: pTerrain", "0" },
	{ "HashPassability", {}, "Kesh::l_HashPassability: pTerrain", "0" },
	{ "RebuildPassability", {}, "Kesh::l_RebuildPassability: pTerrain", "" },
	{ "UpdateTerrainDebugDraw", {}, "Kesh::l_UpdateTerrainDebugDraw: pTerrain", "" },
	{ "PassMapSize", {}, "Kesh::l_PassMapSize: pTerrain", "0" },
	{ "PassTileSize", {}, false, "50" },
	{ "RoadTileSize", {}, false, "50" },
	{ "SetForcedImpassableBox", { box(0, 0, 100, 100) }, "Kesh::l_SetForcedImpassableBox: pTerrain", "false" },
	{ "IsSCell", { pt }, "Kesh::l_IsSCell: pTerrain", "false" },
	{ "IsPassable", { pt }, "Kesh::l_IsPassable: pTerrain", "false" },
	{ "IsRoad", { pt }, "Kesh::l_IsRoad: pTerrain", "false" },
}

local seen = {}
for _, c in ipairs(cases) do
	local name, args, report, results = c[1], c[2], c[3], c[4]
	local ns, fn = name:match("^(%a+)%.(%a+)$")
	local f = ns and _G[ns][fn] or terrain[name]
	assert(type(f) == "function", name)
	if not ns then seen[name] = true end
	local got = show(WithoutMap(f, table.unpack(args, 1, args.n or #args)))
	assert(got == results, name .. ": results " .. got)
	local errors = TakeLuaErrors()
	if report then
		assert(#errors == 1 and errors[1]:find(report, 1, true), name .. ": report " .. tostring(errors[1]))
	else
		assert(#errors == 0, name .. ": unexpected " .. tostring(errors[1]))
	end
end

-- The table holds exactly the functions above.
local count = 0
for k, v in pairs(terrain) do
	assert(seen[k] and type(v) == "function", k)
	count = count + 1
end
assert(count == 71, count)
