-- System facts from scripts once frames are drawn (row OstraStart.engine_system), and how many
-- names of the engine table and of the utility table are C functions, counted here.
local engine_names = {
	"AddSurfacesTerrainRemap", "AllocALot", "AngleDiff", "AreBinAssetsLoading", "BoundSegmentInBox",
	"BreadthFirstSearch", "CalcBrightnessFromSliderPos", "CalcSliderPosFromBrightness",
	"CameraPosLastRenderedFrame", "CenterOfMasses", "CleanupMemorySavegame", "ClearIgnoredErrors",
	"ClosestObjInsideEllipse", "ClosestPtPointRay", "ClosestPtPointSegment", "ColorLin2SRGB",
	"ColorSRGB2Lin", "CompDistances", "ComposeRotation", "CompTables", "ConvertToOSPath",
	"ConvexHull2D", "CopyToClipboard", "dbgMemoryAllocationTest", "DebugPrint",
	"DebugSetBlockPassPos", "DeleteFolderTree", "DistSegmentToPt", "DistSegmentToPt2D",
	"DistSegmentToPt2D2", "DistSegmentToSegment2D", "DumpMemStats", "DumpStrIDs",
	"EncodeNumbersToString", "EncodePointsToString", "EngineChangeMap", "EngineLoadGame",
	"EngineSaveGame", "ExeChecksumAndTimestamp", "FileSize", "FlushLogFile", "ForceReloadBinAssets",
	"FullscreenMode", "GameObjectStats", "GameToCamera", "GameToScreen", "GameToScreenFromView",
	"GetAllEntities", "GetAppId", "GetAppName", "GetAvailablePhysicalMemory", "GetCameraLH",
	"GetClosestSurfHitPoint", "GetClosestWalkSurfHitPoint", "GetComputerName", "GetCPUInfo",
	"GetCubemap", "GetCursorObjSel", "GetCWD", "GetDate", "GetDOFParams", "GetEntityBoundingBox",
	"GetEntityFadeDistances", "GetEntityMaxSurfacesBox", "GetEntityMaxSurfacesRadius",
	"GetEntityNumSurfaces", "GetEntitySize", "GetExecDirectory", "GetExecName", "GetFrameMark",
	"GetFromClipboard", "GetGameObjectStats", "GetInheritedEntities", "GetLastError",
	"GetLoadGameVersion", "GetLogFile", "GetMachineID", "GetMapPath", "GetMaxStrIDMemoryStats",
	"GetMemoryInfo", "GetMouseCursor", "GetOSName", "GetOSVersion", "GetPerformanceMarkerElapsedTime",
	"GetPolyOrientation2D", "GetPreciseCursorObj", "GetRefreshRate", "GetRenderFrame",
	"GetRenderMode", "GetRenderPerformanceStats", "GetReverbParameters", "GetRotationBetweenObjects",
	"GetSceneParam", "GetSceneVectorParam", "GetSpotNameByType", "GetStateIdx", "GetStateName",
	"GetStateSpeedModifier", "GetStateStepModifier", "GetStepZ", "GetSummonPt", "GetSunPos",
	"GetSupportedMSAAModes", "GetSurfaceCursorFanPt", "GetSurfaces", "GetSystemDPI", "gettablesizes",
	"GetTerrainCursor", "GetTerrainCursorObj", "GetTerrainCursorObjSel", "GetTerrainCursorXY",
	"GetTerrainGamepadCursor", "GetTerrainRenderMode", "GetTerrainTextureFiles",
	"GetTextureBoundingBox", "GetUsername", "GetWalkableObject", "GetWalkableZ",
	"GetWalkableZInRadius", "GetWindowDim", "HideMouseCursor", "InitRenderEngine", "InMarkingVolume",
	"IntersectLineWithCircle2D", "IntersectLineWithLine2D", "IntersectPolyWithCircle2D",
	"IntersectPolyWithPoly2D", "IntersectPolyWithSpline2D", "IntersectRayWithBox",
	"IntersectRayWithObject", "IntersectRayWithObstacles", "IntersectRayWithScafHeight",
	"IntersectRayWithSegment2D", "IntersectSegmentCylinder", "IntersectSegmentWithCircle2D",
	"IntersectSegmentWithSegment2D", "IsBehind2D", "IsCFunction", "IsDebuggerPresent",
	"IsEntityStateInherited", "IsEntityStateUnpacked", "IsEntityUnpacked", "IsFocused",
	"IsMouseCursorHidden", "IsPointInsidePoly2D", "IsQuitInProcess", "IsRenderModeChanging",
	"IsValidEntity", "IsVsync", "LoadBinAssets", "LoadToMemory_Desktop", "LogOnlyPrint",
	"MapCollectGC", "MapObjectStats", "MemCheckpoint", "MinOrientedRectangle2D",
	"MountToMemory_Desktop", "NumberToString", "OffsetConvexPoly2D", "OpenAddress",
	"OpenBrowseDialog", "OrientationToAxisAngle", "OrientAxisToObjAxis", "OrientAxisToObjAxis2D",
	"OrientAxisToObjAxis2DXYZ", "OrientAxisToObjAxisXYZ", "OrientAxisToVector",
	"OrientAxisToVectorXYZ", "OverloadFile", "PackCObjects", "PassabilityConvexHull",
	"PerformanceMarker", "PlanetToScreen", "Poly2DBoundingBox", "Poly2DBoundingCircle",
	"Poly2DCenter", "Poly2DGetCenter", "Poly2DTransform", "PrecompileShaders", "procall", "quit",
	"RasterizeLine", "RecreateRenderObjects", "RegistryRead", "RegistryWrite", "ReloadClassEntities",
	"ReloadEntities", "ReloadShadowBias", "ReloadStaticClasses", "ReloadTextureHeaders",
	"RenderDocProfile", "RenderFrame", "RequestPixel", "RequestPixelWorldPos", "ResetMemStats",
	"ReturnPixel", "ReturnPixelWorldPos", "RotateObjectsAroundCenter", "SaveFromMemory_Desktop",
	"ScreenshotWritten", "ScreenToGame", "ScreenToPlanet", "SeedToSpherePoint", "SetAppMouseCursor",
	"SetCameraOffset", "SetCubemap", "SetDOFParams", "SetEntityFadeDistances", "SetMouseDeltaMode",
	"SetOrientaionTo", "SetRenderMode", "SetReverbParameters", "SetSceneParam", "SetSceneVectorParam",
	"SetStateSpeedModifier", "SetStateStepModifier", "SetSurfacesTerrainRemap",
	"SetTerrainRenderMode", "SetTimeOfDay", "SetUIMouseCursor", "SetupDirectories",
	"SetWaitMouseCursor", "SetWaitMouseCursorFile", "ShowMouseCursor", "ShowVirtualKeyboard",
	"sprocall", "StringToNumber", "SystemMessageBox", "tco", "TexLLDump", "ThousandsSeparator",
	"ToBBox", "TrimParticleTexture", "UnmountMemory_Desktop", "UnpackCObjects",
	"UpdateRenderEngineTime", "VirtualKeyboardHeight", "WriteScreenshot", "__finish_sprocall",
	"__InternalLuaAssertTest", "__procall_errorhandler"
}
local utility_names = {
	"KMeans2D", "IsKindOf", "FindFirstIsKindOf", "ObjectClass", "SetObjPropertyList", "SetArray",
	"PropObjHasMember", "PropObjSetProperty", "PropObjGetProperty", "LocaleCmp", "which",
	"CheckPathExt", "SplitPath", "MatchWildcard", "GetTextureType", "floatfloor", "IsPowerOf2",
	"Lerp", "EaseCoeff", "GetEloRatingChange", "LogGossip", "SetSteamCrashBuildNumber", "Crash",
	"IsUserAdmin", "Clamp", "Max", "Min", "EncodeBits", "FlagSet", "FlagClear", "IsFlagSet", "bor",
	"band", "bxor", "bnot", "shift", "testbit", "maskset", "xor", "AngleNormalize", "round", "atan",
	"sincos", "sin", "cos", "asin", "acos", "hypot", "sqrt", "abs", "AngleBetweenVectors", "RGB",
	"RGBA", "HSB", "SetR", "SetG", "SetB", "SetA", "GetAlpha", "GetRGB", "GetRGBA", "InterpolateRGB",
	"ColorDist", "RandColor", "BraidRandom", "AsyncRand", "AsyncSetSeed", "SyncSetSeed", "xxhash",
	"xxhash64", "Encode16", "Decode16", "Encode64", "Decode64", "DecodeURI", "BinaryEscape",
	"StringToLuaCode", "ExtractStrings", "UnicodeEscapeCharactersToUtf8", "WcharToUtf8", "CopyFile",
	"MD5", "MD5File", "AuthenticateFile", "ChecksumAdd", "ChecksumTest", "ChecksumRemove",
	"OSEncryptData", "OSDecryptData", "CatmullRomSpline", "HermiteSpline", "SegmentIntersectsCone",
	"RayIntersectsCone", "LineIntersectsCone", "AABBTestSphere", "AABBTestAABB",
	"SegmentIntersectsAABB", "RayIntersectsAABB", "SphereTestSphere", "SegmentIntersectsSphere",
	"RayIntersectsSphere", "TestRaySphere", "compare", "CmpLower", "TableStrlen",
	"LightUserDataSetMetatable", "LightUserDataValue", "LightUserData", "GetObjPtr",
	"GetGameFlagsForClass", "SetGameFlagsForClass", "GetClassFlagsForClass", "SetClassFlagsForClass",
	"GetEnumFlagsForClass", "SetEnumFlagsForClass", "GetStack", "LuaPrintParams", "GetTextureFormat",
	"GetTextureSize", "GetTextureId", "CheckStartInSafeMode", "IsThereInternetConnection", "GetClock",
	"SetLanguage", "GetLanguage", "SetVoiceLanguage", "GetVoiceLanguage", "GetProcessorDescription",
	"ResetAllocStats", "SaveAllocStats", "GetFsStats", "DumpFsLog", "SaveLoadOrder",
	"ResolveAddressToSymbol", "EnableDumpMemLeaks", "IgnoreDebugErrors", "OutputDebugString",
	"ConsolePrint", "InitSourceController"
}
local function c_functions(names)
	local c = 0
	for _, name in ipairs(names) do
		local f = rawget(_G, name)
		if type(f) == "function" and debug.getinfo(f, "S").what == "C" then
			c = c + 1
		end
	end
	return c
end
local frames, first_clock = 0, nil
OnMsg("OnRender", function()
	frames = frames + 1
	if frames == 2 then
		first_clock = GetClock()
	end
	if frames == 10 then
		RecreateRenderObjects()
	end
	if frames < 12 or SystemDone then return end
	SystemDone = true
	DebugPrint("System: frames after RecreateRenderObjects " .. (frames - 10))
	DebugPrint("System: OS " .. GetOSName())
	local cpu, mem = GetCPUInfo(), GetMemoryInfo()
	DebugPrint(string.format("System: CPU '%s' x %d, memory %d MiB, %d %% used", cpu.name, cpu.count, mem.total, mem.used))
	DebugPrint("System: admin " .. (IsUserAdmin and tostring(IsUserAdmin()) or "missing"))
	local clock = GetClock()
	DebugPrint(string.format("System: clock %d then %d, rising %s", first_clock, clock, tostring(clock > first_clock)))
	-- The engine's own generator: RandomPos without a random state spreads 200 draws over 16
	-- equal cells, and 200 weighted draws over 4 cells of weights 1 to 4 (chi-square against the
	-- expected counts); AsyncRand moves.
	local function chi2(counts, expected)
		local s = 0
		for i, e in ipairs(expected) do
			local d = (counts[i] or 0) - e
			s = s + d * d / e
		end
		return s
	end
	local flat, weights = grid(4, 16), grid(2, 16)
	for i = 0, 15 do
		flat:set(i % 4, i // 4, 1, 1)
	end
	for i = 0, 3 do
		weights:set(i % 2, i // 2, i + 1, 1)
	end
	local uniform, weighted, cells = {}, {}, 0
	for _ = 1, 200 do
		local p = flat:RandomPos({min = 0, max = 10, scale = 1})[1]
		local k = p:y() * 4 + p:x() + 1
		cells = cells + (uniform[k] and 0 or 1)
		uniform[k] = (uniform[k] or 0) + 1
		p = weights:RandomPos({min = 0, max = 10, scale = 1, weighted = true})[1]
		k = p:y() * 2 + p:x() + 1
		weighted[k] = (weighted[k] or 0) + 1
	end
	local even = {}
	for i = 1, 16 do
		even[i] = 200 / 16
	end
	local seen, values = {}, 0
	for _ = 1, 10 do
		local v = AsyncRand()
		values = values + (seen[v] and 0 or 1)
		seen[v] = true
	end
	DebugPrint(string.format("System: RandomPos %d cells, chi2 %.1f; weighted chi2 %.1f; AsyncRand %d values of 10", cells,
		chi2(uniform, even), chi2(weighted, {20, 40, 60, 80}), values))
	DebugPrint("System: DPI " .. GetSystemDPI())
	DebugPrint("System: MSAA {" .. table.concat(GetSupportedMSAAModes(), ",") .. "}")
	local nUtility = c_functions(utility_names)
	DebugPrint(string.format("Engine table: %d of %d C functions, utility table: %s",
		c_functions(engine_names), #engine_names,
		nUtility == #utility_names and "all" or string.format("%d of %d C functions", nUtility, #utility_names)))
	quit()
end)
