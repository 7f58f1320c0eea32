// The three flag words of a game object: game flags (gof*, 64 bits), enum flags (ef*, copied
// into the object map's chunks) and class flags (cf*, fixed by the class; the low 8 bits select
// the components).
#pragma once

#include <cstdint>

namespace Kesh {

// Game flags.
inline constexpr uint64_t gofEditorSelection = 0x1;
inline constexpr uint64_t gofEditorCursorObj = 0x2;
inline constexpr uint64_t gofPermanent = 0x4;
// Mirrors membership in the always-renderable list. SetGameFlags and ClearGameFlags add and remove
// the object, so writing the bit directly puts the two out of step.
inline constexpr uint64_t gofAlwaysRenderable = 0x8;
inline constexpr uint64_t gofNightLightsEnabled = 0x10;
inline constexpr uint64_t gofRealTimeAnim = 0x20;
inline constexpr uint64_t gofDirtyPlacement = 0x40;
inline constexpr uint64_t gofInterpolating = 0x80;
inline constexpr uint64_t gofDirtyRenderObject = 0x100;
inline constexpr uint64_t gofBoneTransform = 0x200;
// SetAnimSpeedModifier hands its value down only from an object with this flag to children that
// have it too.
inline constexpr uint64_t gofSyncState = 0x400;
inline constexpr uint64_t gofOnGround = 0x800;
inline constexpr uint64_t gofTerrainDistortedMesh = 0x1000;
inline constexpr uint64_t gofOnSurface = 0x2000;
inline constexpr uint64_t gofDissolve = 0x4000;
inline constexpr uint64_t gofZClip = 0x8000;
inline constexpr uint64_t gofUnderConstruction = 0x10000;
inline constexpr uint64_t gofFrameAnimatedTexture = 0x20000;
inline constexpr uint64_t gofGroundIsStepHeight = 0x40000;
inline constexpr uint64_t gofAnimated = 0x80000;
// Removal and Reallocate call ForgetLookatObject only when this is set.
inline constexpr uint64_t gofLookatTarget = 0x100000;
inline constexpr uint64_t gofLockedOrientation = 0x200000;
inline constexpr uint64_t gofWhiteColored = 0x400000;
inline constexpr uint64_t gofMirrored = 0x800000;
inline constexpr uint64_t gofDeposition = 0x1000000;
inline constexpr uint64_t gofBoneSpotAttach = 0x2000000;
// For baked terrain decals in a realm, SetGameFlags turns this into a dirty terrain box and drops
// it at once.
inline constexpr uint64_t gofDirtyVisuals = 0x8000000;
inline constexpr uint64_t gofSpecialOrientMode = 0x20000000;
// SetDust uses this bit as its on switch.
inline constexpr uint64_t gofGameSpecificFlag0 = 0x40000000;
inline constexpr uint64_t gofGameSpecificFlag1 = 0x80000000;
// The same bit as gofGameSpecificFlag1: setting or testing one name does so for the other.
// gofGameSpecificFlag3 and gofMarkVolume share a bit in the same way.
inline constexpr uint64_t gofMarkOnly = 0x80000000;
// The bit two below, 0x100000000, is taken by gofHeat in objEffects.cpp, so a new flag must not
// use it.
inline constexpr uint64_t gofNoDepthTest = 0x400000000;
inline constexpr uint64_t gofTransparentDecal = 0x800000000;
inline constexpr uint64_t gofPartOfChain = 0x1000000000;
inline constexpr uint64_t gofBakedTerrainDecalOutside = 0x2000000000;
inline constexpr uint64_t gofUIAttach = 0x4000000000;
inline constexpr uint64_t gofGameSpecificFlag3 = 0x8000000000;
inline constexpr uint64_t gofMarkVolume = 0x8000000000;

// Changes of these raise gofDirtyPlacement, gofDirtyVisuals and gofDirtyRenderObject.
inline constexpr uint64_t gofPlacementGroup = 0x1022A02800;
// A flag whose change alters the look belongs in this mask, or its setter must raise
// gofDirtyVisuals itself. gofDeposition, gofTransparentDecal and gofUnderConstruction are in it.
inline constexpr uint64_t gofVisualGroup = 0x9DC1439003;
// Overlaps the visual group: clearing gofDeposition, for example, raises both gofDirtyVisuals and
// gofDirtyRenderObject.
inline constexpr uint64_t gofRenderGroup = 0x5C1011000;

// Enum flags.
inline constexpr uint32_t efAlive = 0x1;
// Recomputed by UpdateFadeDistances: set when the fade ends beyond GetFadeCullThreshold or there
// is no fade.
inline constexpr uint32_t efVisibleAfterFCR = 0x2;
inline constexpr uint32_t efAudible = 0x4;
inline constexpr uint32_t efVisible = 0x8;
inline constexpr uint32_t efCameraRepulse = 0x10;
inline constexpr uint32_t efCameraMakeTransparent = 0x20;
inline constexpr uint32_t efVisibleOnMinimap = 0x40;
inline constexpr uint32_t efResting = 0x80;
inline constexpr uint32_t efBuilding = 0x100;
inline constexpr uint32_t efUnit = 0x200;
inline constexpr uint32_t efPathExecObstacle = 0x400;
inline constexpr uint32_t efDestlock = 0x800;
inline constexpr uint32_t efParticles = 0x1000;
inline constexpr uint32_t efMarker = 0x2000;
inline constexpr uint32_t efWalkable = 0x4000;
inline constexpr uint32_t efHasBillboard = 0x8000;
inline constexpr uint32_t efShadow = 0x10000;
inline constexpr uint32_t efSelectable = 0x40000;
inline constexpr uint32_t efBlockPass = 0x80000;
inline constexpr uint32_t efCollision = 0x100000;
inline constexpr uint32_t efRoad = 0x200000;
inline constexpr uint32_t efProcessBySlidePassabilityChecks = 0x400000;
inline constexpr uint32_t efSunShadow = 0x800000;
// Stops a cfFadeWithParent object from taking over its parent's fade range.
inline constexpr uint32_t efRoot = 0x1000000;
inline constexpr uint32_t efBakedTerrainDecal = 0x4000000;
inline constexpr uint32_t efBakedTerrainDecalLarge = 0x8000000;
// Goes together with a zero m_uFadeDistances.
inline constexpr uint32_t efNeverFades = 0x10000000;
// Changes of these rebuild the object's surfaces.
inline constexpr uint32_t efSurfaceSet = 0x84008;

// Class flags.
inline constexpr uint32_t cfComponentAttach = 0x1;
// Bit positions in the low byte must match the order of the size table in BuildComponentOffsets.
inline constexpr uint32_t cfComponentCustomData = 0x2;
// Adds no bytes to the object's block.
inline constexpr uint32_t cfComponentRoad = 0x4;
inline constexpr uint32_t cfComponentPath = 0x8;
inline constexpr uint32_t cfComponentSound = 0x10;
inline constexpr uint32_t cfComponentEx = 0x20;
// CreateGameObject calls into the script after building an object of such a class.
inline constexpr uint32_t cfLuaObject = 0x100;
// Construct allocates no handle for these objects, so their m_hHandle stays 0.
inline constexpr uint32_t cfBakeInGrass = 0x200;
inline constexpr uint32_t cfHasBillboard = 0x400;
inline constexpr uint32_t cfNoHeightSurfs = 0x800;
// Makes Construct set efParticles on the object.
inline constexpr uint32_t cfParticles = 0x2000;
inline constexpr uint32_t cfTrail = 0x4000;
inline constexpr uint32_t cfCodeRenderable = 0x8000;
inline constexpr uint32_t cfLight = 0x10000;
inline constexpr uint32_t cfFadeWithParent = 0x20000;
inline constexpr uint32_t cfEditorSnappable = 0x40000;
// Held back by Construct until the object is complete and in the map.
inline constexpr uint32_t cfSyncObject = 0x80000;
inline constexpr uint32_t cfCrossroad = 0x100000;
inline constexpr uint32_t cfTerrainNormalOnPlace = 0x200000;
inline constexpr uint32_t cfNoOrientation = 0x400000;
inline constexpr uint32_t cfDecal = 0x800000;
// Without it SetConstruction leaves the object alone and only visits its children.
inline constexpr uint32_t cfConstructible = 0x1000000;
inline constexpr uint32_t cfAudible = 0x2000000;
inline constexpr uint32_t cfGrassBender = 0x4000000;
inline constexpr uint32_t cfCursorTransparent = 0x8000000;
inline constexpr uint32_t cfEditorCallback = 0x10000000;
inline constexpr uint32_t cfTerrainObject = 0x20000000;
inline constexpr uint32_t cfDetailedDecal = 0x40000000;

} // namespace Kesh
