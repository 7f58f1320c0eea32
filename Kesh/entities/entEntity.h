// Entities: what a kind of world thing looks like and how it takes space. An entity has
// description states (animation, LOD meshes with materials, surfaces, bounding volumes, moments,
// steps), the spots of all states in one array, animation masks, and up to three parents whose
// states it inherits. States are named by global state indices (positions in g_StateNames);
// spots by spot indices, where 6000 * k + i is spot i of the parent in slot k - 1.
//
// Everything here runs under the game lock. Entities are built from descriptions
// (entBuild.cpp), read from the database (entDatabase.h) and registered, linked and cleared by
// the registry (entRegistry.h). Every query answers a missing state, spot, LOD, material or
// surface with a neutral value.
//
// Object code includes this header for the entity itself and entRegistry.h for the registry,
// the error entity and the global state and spot tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathFloat.h"
#include "Tamb/math/mathPoint.h"

namespace Kesh {

// Class ids of the persisted entity records.
inline constexpr uint32_t uEntityClassID = 0x656E7474;   // 'entt'
inline constexpr uint32_t uStateClassID = 0x6E747374;    // 'ntst'
inline constexpr uint32_t uLODClassID = 0x656C6F64;      // 'elod'
inline constexpr uint32_t uMtlPairClassID = 0x656D746C;  // 'emtl'
inline constexpr uint32_t uSurfacesClassID = 0x65737374; // 'esst'
inline constexpr uint32_t uSurfaceClassID = 0x6E747366;  // 'ntsf'
inline constexpr uint32_t uAttachClassID = 0x6E746174;   // 'ntat'
inline constexpr uint32_t uAnimMaskClassID = 0x6E74616D; // 'ntam'

// Spot type ids seen by scripts are this plus the spot type index.
inline constexpr int32_t nSpotTypeBase = 0x100000;
// Spot index 6000 * k + i names spot i of the parent in slot k - 1.
inline constexpr int32_t nParentSpotStride = 6000;
inline constexpr int nMaxParents = 3;

// Surface types a state stores surfaces for (0..9); of 10..18 only the scaffold heights (18) are
// kept, in a list of their own; the others only mark m_uSurfaceTypes.
enum ESurfaceType : int32_t
{
    stCollision = 0, stOccluder, stWalk, stBlockpass, stHeight, stHexShape, stBuild, stSelection,
    stTerrainHole, stTerrain,
    nStateSurfaceTypes = 10,
    stScafHeight = 18,
    nSurfaceTypes = 19,
};
// "collision" .. "scafheight"; the empty name for 10 and for indices outside 0..18.
const char* GetSurfaceTypeName(int32_t nType);

// Whether Surfaces::Persist carries the scaffold-height list (per thread; on unless a database
// body older than that list is being read).
void SetPersistScafHeights(bool bOn);

// 4 x 4 floats, rows of four, translation in the fourth row.
struct SpotMatrix
{
    float m[4][4];
};

class Entity : public Tamb::IPersistent
{
public:
    // Renderer data of one state; the state deletes it when replaced or when the entity goes.
    // The renderer derives from it; the defaults answer "no mesh".
    class StateRenderData
    {
    public:
        virtual ~StateRenderData() = default;
        virtual bool HasMesh() { return false; }
        // The highest colour-slot index (0..3) any colorized material of any LOD (or its
        // sub-materials) reads; -1 when none is colorized.
        virtual int32_t GetMaxColorizationSlot() { return -1; }
        // Displacement of the animation's root from its start to a time (ms).
        virtual Tamb::Point GetRootDisplacement(int32_t nTimeMs) { (void)nTimeMs; return Tamb::Point(0, 0, 0); }
        // World matrix of a bone (lower-case name) of the posed mesh at a time in seconds,
        // parents resolved; false when the mesh has no such bone or no animation.
        virtual bool GetBoneMatrix(StrID bone, float fTimeSec, SpotMatrix& out)
        {
            (void)bone; (void)fTimeSec; (void)out;
            return false;
        }
    };

    class Surface : public Tamb::IPersistent
    {
    public:
        Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
        uint32_t GetClassID() override { return uSurfaceClassID; }

        // Terrain type index, blockpass number, else 0.
        uint8_t m_uValue = 0;
        Tamb::Point m_aCorners[3];
    };

    struct CollisionSphere
    {
        int32_t x = 0, y = 0, z = 0, radius = 0;
    };
    struct CollisionBox
    {
        Tamb::Point centre, xEdge, yEdge, zEdge;
    };

    class State : public Tamb::IPersistent
    {
    public:
        class TMtlPair : public Tamb::IPersistent
        {
        public:
            Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
            uint32_t GetClassID() override { return uMtlPairClassID; }

            StrID m_id;
            std::string m_sFile;
        };

        class LOD : public Tamb::IPersistent
        {
        public:
            Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
            uint32_t GetClassID() override { return uLODClassID; }

            std::string m_sMeshFile;
            std::vector<TMtlPair> m_Materials;
            uint32_t m_uDistance = 0;
            uint32_t m_uIndex = 0;
        };

        class Surfaces : public Tamb::IPersistent
        {
        public:
            Surfaces();
            ~Surfaces() override;
            Surfaces(const Surfaces&) = delete;
            Surfaces& operator=(const Surfaces&) = delete;

            Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
            uint32_t GetClassID() override { return uSurfacesClassID; }

            // Takes ownership of the list (null for none).
            void SetList(int nType, Surface* pList, uint64_t nCount);
            void SetCollisionSpheres(const std::vector<CollisionSphere>& spheres);
            void SetCollisionBoxes(const std::vector<CollisionBox>& boxes);
            void UpdateTypeMask();
            void UpdateRadius();
            // Grow the box by the spheres / boxes, then UpdateRadius.
            void AddCollisionSpheres();
            void AddCollisionBoxes();

            Surface* m_apLists[nStateSurfaceTypes] = {};
            uint64_t m_anCounts[nStateSurfaceTypes] = {};
            uint32_t m_auKeys[nStateSurfaceTypes] = {};
            Tamb::Box m_Box;
            uint32_t m_uTypeMask = 0;
            int32_t m_nRadius = 0;
            CollisionSphere* m_pSpheres = nullptr;
            int32_t m_nSpheres = 0;
            CollisionBox* m_pBoxes = nullptr;
            int32_t m_nBoxes = 0;
            // Scaffold-height rectangles from the description, for the scaffold queries only: not
            // in the type mask, box or keys. The database carries them from body version 258 on.
            Surface* m_pScafHeights = nullptr;
            uint64_t m_nScafHeights = 0;
        };

        struct Moment
        {
            StrID m_id;
            int32_t m_nTime = 0;
        };

        State();
        ~State() override;
        State(const State&) = delete;
        State& operator=(const State&) = delete;

        Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
        uint32_t GetClassID() override { return uStateClassID; }

        // Deletes the old render data.
        void SetRenderData(StateRenderData* p);
        // Replaces the LOD array with nCount default LODs; false when out of memory.
        bool AllocLODs(uint32_t nCount);
        bool AllocMoments(int32_t nCount);
        // "default" for an empty name.
        const char* GetDisplayName() const;

        enum : uint32_t { sfNoShadow = 1, sfHasOccluders = 2 };

        uint32_t m_uFlags = 0;
        StrID m_name;
        StrID m_meshRef;
        LOD* m_pLODs = nullptr;
        uint32_t m_nLODs = 0;
        std::string m_sAnimFile;
        StateRenderData* m_pRenderData = nullptr;
        Surfaces* m_pSurfaces = nullptr;
        int32_t m_nStepLength = 0;
        Tamb::Point m_StepVector{0, 0, 0};
        // Per spot type index: first spot | end spot << 16; m_nSpotRanges entries (the number
        // of spot types when the table was made, which later loads may exceed).
        int32_t* m_pSpotRanges = nullptr;
        int32_t m_nSpotRanges = 0;
        uint16_t m_nFirstSpot = 0;
        uint16_t m_nEndSpot = 0;
        int32_t m_nSingleSpotType = -1;
        int32_t m_nSingleSpot = -1;
        int32_t m_nDuration = 0;
        int32_t m_nActionMoment = -1;
        int32_t m_nSpeedModifier = 1000;
        StrID m_auxName;
        Tamb::Point m_BSphereCentre{0, 0, 0};
        int32_t m_nBSphereRadius = 0;
        Tamb::Box m_BBox{Tamb::Point(0, 0, 0), Tamb::Point(0, 0, 0)};
        int32_t m_nSizeX = 0;
        int32_t m_nSizeY = 0;
        int32_t m_nSortKey = 0;
        Moment* m_pMoments = nullptr;
        int32_t m_nMoments = 0;
        int32_t m_nStepType = 0;
        bool m_bTerrainDecal = false;
        bool m_bLooping = false;
        int32_t m_nStepModifier = 100;
    };

    // A spot. Texts and static placement are indices into the global spot pools.
    class Attach : public Tamb::IPersistent
    {
    public:
        Attach();
        Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
        uint32_t GetClassID() override { return uAttachClassID; }

        uint16_t m_uNote = 0;
        uint16_t m_uName = 0;
        uint16_t m_uBone = 0;
        int16_t m_nStaticAlternative = -1;
        uint32_t m_uAngleAndPos = 0;  // angle (arc-minutes) | position index << 16
        uint32_t m_uAxis = 0;
        uint32_t m_uScaleAndMatrix = 0xFFFFFF00; // scale percent | matrix index << 8
    };

    class AnimMask : public Tamb::IPersistent
    {
    public:
        struct BoneWeight
        {
            StrID m_bone;
            int32_t m_nWeight = 0;
        };

        Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
        uint32_t GetClassID() override { return uAnimMaskClassID; }

        StrID m_name;
        std::vector<BoneWeight> m_Bones;
    };

    struct ParentSlot
    {
        Entity* m_pEntity = nullptr;  // not owned; null until linked
        State* m_pMeshState = nullptr; // not owned; one of this entity's states
        std::string m_sName;
    };

    Entity();
    ~Entity() override;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;

    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uEntityClassID; }

    // ---- building (entBuild.cpp)
    // Fills the entity from a description file; bFailed is set when an inherited parent is not
    // registered. False when nothing could be read (the entity keeps only a default state).
    bool ParseDescription(const char* szPath, bool& bFailed);
    // The state among all own states (mesh states too) whose name starts with '_' and whose
    // mesh reference names the same mesh description as the text, without regard to case.
    State* FindMeshState(const char* szMeshRef);

    // Replace the arrays with default records; false when out of memory.
    bool AllocStates(int32_t nStates, int32_t nParents);
    bool AllocSpots(int32_t nSpots);
    bool AllocAnimMasks(int32_t nMasks);

    // ---- registry and state resolution (entRegistry.cpp)
    void LinkParents();
    void ResolveInheritedStates();
    static void ResolveInheritedStatesAll();
    // Own state, or the parent's for an inherited entry; with bUseMeshMap an inherited entry
    // served by an own mesh state gives that. Null for an index the entity lacks and at a
    // parent cycle.
    State* FindState(int32_t nState, bool bUseMeshMap) const;
    State* GetState(int32_t nState, bool bUseMeshMap) const { return FindState(nState, bUseMeshMap); }
    bool HasState(int32_t nState) const;
    bool HasOnlyIdle() const;
    void EnumValidStates(std::vector<int32_t>& out) const;
    int32_t NextState(int32_t nState) const;
    bool IsStateInherited(int32_t nState) const;
    Entity* GetStateParent(int32_t nState) const;
    Entity* GetParent(int nSlot) const { return nSlot >= 0 && nSlot < nMaxParents ? m_Parents[nSlot].m_pEntity : nullptr; }
    int32_t GetParentCount() const { return m_nParents; }
    void ComputeFadeDistances();
    void GetFadeDistances(int32_t& nStart, int32_t& nEnd) const { nStart = m_nFadeStart; nEnd = m_nFadeEnd; }
    void SetFadeDistances(int32_t nStart, int32_t nEnd);
    void ComputeRadius();
    // The first index the entity has (its state map's first non-zero entry); without a state
    // map the idle index; -1 when none.
    int32_t GetFirstValidState() const;

    // ---- queries (entQueries.cpp); state arguments are global state indices
    const char* GetStateName(int32_t nState) const;
    const std::string& GetStateAnimFile(int32_t nState) const;
    int32_t GetStateDuration(int32_t nState) const;
    int32_t GetStateSpeedModifier(int32_t nState) const;
    void SetStateSpeedModifier(int32_t nState, int32_t nValue);
    int32_t GetStateStepModifier(int32_t nState) const;
    void SetStateStepModifier(int32_t nState, int32_t nValue);
    bool IsStateLooping(int32_t nState) const;
    int32_t GetStateStepType(int32_t nState) const;
    int32_t GetStepLength(int32_t nState) const;
    int32_t GetStateMomentsCount(int32_t nState) const;
    void GetStateMoment(int32_t nState, int32_t n, StrID& id, int32_t& nTime) const;
    int32_t CountAnimMoments(int32_t nState, StrID id) const;
    // Forward: time from t until the moment; reverse: time since it. (empty, -1) when none.
    void FindStateMoment(int32_t nState, int32_t nTime, bool bReverse, int32_t nSkip, StrID id,
                         StrID& outId, int32_t& outTime) const;
    StrID GetStateMomentId(int32_t nState, int32_t nTime, bool bReverse, int32_t nSkip) const;
    int32_t GetStateMomentTime(int32_t nState, int32_t nTime, bool bReverse, StrID id, int32_t nSkip) const;
    Tamb::Point GetStepVector(int32_t nState, int32_t nAngle, int32_t nStartTime, int32_t nSpan,
                              int32_t nScale, bool bMirror);
    bool GetStateBBox(int32_t nState, Tamb::Point& min, Tamb::Point& max) const;
    bool GetStateBSphere(int32_t nState, Tamb::Point& centre, int32_t& nRadius) const;
    void GetStateSize(int32_t nState, int32_t& nWidth, int32_t& nDepth) const;
    void GetStateSpotIndices(int32_t nState, int32_t& nFirst, int32_t& nEnd) const;
    void GetSpotRange(int32_t nState, int32_t nSpotTypeId, int32_t& nFirst, int32_t& nEnd) const;

    uint32_t GetStateFlags(int32_t nState) const;
    uint32_t GetStateLODCount(int32_t nState) const;
    const char* GetStateMeshFile(int32_t nState, uint32_t nLOD) const;
    uint32_t GetStateLODDistance(int32_t nState, uint32_t nLOD) const;
    uint32_t GetStateLODIndex(int32_t nState, uint32_t nLOD) const;
    uint32_t GetStateNumMaterials(int32_t nState, uint32_t nLOD) const;
    StrID GetStateMaterialID(int32_t nState, uint32_t nMaterial, uint32_t nLOD) const;
    const std::string& GetStateMaterial(int32_t nState, uint32_t nMaterial, uint32_t nLOD) const;
    uint64_t GetSurfaceCount(int32_t nState, int32_t nType) const;
    // The boundary of one kind of surfaces of a state, from its first boundary edge round, and
    // its hash (0 and nothing written when empty).
    void GetSurfaceOutline(int32_t nState, int32_t nType, std::vector<Tamb::Point>& points, uint64_t& uHash) const;
    const Surface* GetSurfaces(int32_t nState, int32_t nType) const;
    void GetSurfaceTriangle(int32_t nState, uint64_t n, Surface& out, int32_t nType) const;
    uint32_t GetStateSurfaceKey(int32_t nState, int32_t nType) const;
    int32_t GetSurfacesRadius(int32_t nState) const;
    const CollisionBox* GetStateSurfaceShapes(int32_t nState, int32_t& nCount) const;
    const CollisionSphere* GetStateSurfacePlanes(int32_t nState, int32_t& nCount) const;
    // Mask -1: the whole surfaces box and the type mask.
    uint32_t CollectSurfacePoints(int32_t nState, Tamb::Box& box, uint32_t uMask) const;
    void GetSurfacesConvexBounds(int32_t nState, int32_t nType, std::vector<Tamb::Point>& points, int32_t nMargin) const;
    void GetSurfacesAsBoxes(int32_t nState, int32_t nType, std::vector<Tamb::Point>& points) const;
    StateRenderData* GetStateRenderData(int32_t nState, bool bUseMeshMap) const;
    void SetStateRenderData(int32_t nState, bool bUseMeshMap, StateRenderData* pData);

    void GetSurfacesBox(Tamb::Box& box) const { box = m_SurfacesBox; }
    bool HasAllSurfaceTypes(uint32_t uMask) const { return (m_uSurfaceTypes & uMask) == uMask; }
    bool HasAnySurfaceType(uint32_t uMask) const { return (m_uSurfaceTypes & uMask) != 0; }
    int32_t FindAnimMask(const char* szName) const;
    const AnimMask* GetAnimMask(int32_t n) const;
    void SetKeptValue3(int32_t n) { m_nKeptValue3 = n; }

    const Attach* GetSpot(int32_t nSpot) const;
    bool HasSpot(int32_t nSpot) const { return GetSpot(nSpot) != nullptr; }
    StrID GetSpotName(int32_t nSpot) const;
    StrID GetSpotNote(int32_t nSpot) const;
    StrID GetSpotBone(int32_t nSpot) const;
    int32_t GetSpotTypeId(int32_t nSpot) const;
    Tamb::Point GetSpotLocalPos(int32_t nSpot) const;
    Tamb::Point GetSpotAxis(int32_t nSpot) const;
    int32_t GetSpotAngle(int32_t nSpot) const;
    int32_t GetSpotScale(int32_t nSpot) const;
    void GetSpotMatrix(int32_t nSpot, SpotMatrix& out) const;
    int32_t GetSpotStaticAlternative(int32_t nSpot) const;
    // Null axis / angle pointers are not asked for.
    bool GetSpotPos(int32_t nState, int32_t nTime, int32_t nSpot, Tamb::Point& pos,
                    Tamb::Point* pAxis, int32_t* pAngle) const;

    // Nearest hit of a ray with the state's surface spheres, shapes, or triangles of one kind
    // (collision falls back to blockpass), in the entity's frame; floats.
    bool IntersectRaySurfaceSpheres(int32_t nState, const Vec3& origin, const Vec3& dir, Vec3& hit) const;
    bool IntersectRaySurfaceShapes(int32_t nState, const Vec3& origin, const Vec3& dir, Vec3& hit) const;
    bool IntersectRaySurfaces(int32_t nState, const Vec3& origin, const Vec3& dir, Vec3& hit, int32_t nKind,
                              bool bMirrored) const;

    // The state form and the surface form of the state lookup.
    const State* StateForm(int32_t nState) const;
    const State* SurfaceForm(int32_t nState) const;

    // ---- data
    StrID m_name;
    State* m_pDefaultState = nullptr;
    State* m_pStates = nullptr;      // m_nStates description states, then m_nParents mesh states
    int32_t m_nStates = 0;
    int32_t m_nKnownStates = 0;
    int32_t m_nParents = 0;
    int32_t m_nSpots = 0;
    int32_t* m_pStateMap = nullptr;
    int32_t m_nStateMapSize = 0;
    int32_t* m_pMeshStateMap = nullptr;
    Attach* m_pSpots = nullptr;
    int32_t m_nAnimMasks = 0;
    AnimMask* m_pAnimMasks = nullptr;
    Tamb::Box m_SurfacesBox{Tamb::Point(0, 0), Tamb::Point(0, 0)};
    int32_t m_nRadius = 0;
    int32_t m_nKeptValue1 = -1;
    bool m_bKeptValue2 = false;
    int32_t m_nKeptValue3 = 0;
    bool m_bLinked = false;
    bool m_bHasOccluders = false;
    int32_t m_nKeptValue5 = -1;
    uint32_t m_uSurfaceTypes = 0;
    std::string m_sFile;
    bool m_bNoStateMap = false;
    int32_t m_nFadeStart = 0;
    int32_t m_nFadeEnd = 0;
    int32_t m_nKeptValue6 = 1000;
    ParentSlot m_Parents[nMaxParents];

    // Not persisted: the mesh-state map is being built (stops parent cycles).
    bool m_bResolving = false;
    // Not persisted: the shadow-bias class of the entity's render operations, set by the
    // renderer from the class definitions.
    int32_t m_nShadowBias = 0;
};

// ---- global spot pools (entry 0 of each is put in place with the first spot record)
extern std::vector<StrID> g_SpotNames;
extern std::vector<StrID> g_SpotNotes;
extern std::vector<StrID> g_BoneNames;
extern std::vector<Tamb::Point> g_SpotPositions; // entry 0 (0, 0, 0)
extern std::vector<Tamb::Point> g_SpotAxes;      // entry 0 (0, 0, 4096)
extern std::vector<SpotMatrix> g_SpotMatrices;

void EnsureSpotPools();
// Index of the equal entry, appended when absent.
uint32_t SpotPoolAddName(std::vector<StrID>& pool, StrID value);
uint32_t SpotPoolAddPoint(std::vector<Tamb::Point>& pool, const Tamb::Point& value);
uint32_t AddSpotMatrix(const SpotMatrix& m);

// The integer length of a 2D or 3D vector (2D when z is invalid), from the 64-bit squared sum.
int32_t EntityLength(const Tamb::Point& v);

// Supplies the renderer data of a state (created when bLoad is set); the default answers the
// state's stored data and never loads.
using StateRenderDataSource = Entity::StateRenderData* (*)(Entity* pEntity, int32_t nState, bool bLoad);
void SetStateRenderDataSource(StateRenderDataSource pfn);
Entity::StateRenderData* GetStateRenderDataOf(Entity* pEntity, int32_t nState, bool bLoad);

} // namespace Kesh
