/*
 * Builds and hands out the render data of entity states: meshes, materials and a clip for each
 * state, loaded on first request and stored in the state's record. GetStateRenderData is the
 * centre: it finds the records, loads what is absent, follows parents for inherited states and
 * stores an error placeholder when loading or checking fails, so a broken state is not loaded
 * again on each request. One recursive lock covers lookup, loading and release. Materials are
 * wrapped in shared views that live in a separate cache with its own lock. The preload and release
 * functions walk the entities and go through the same entry points.
 */
#include "Vell/scene/reStateRenderData.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "Kesh/entities/entRegistry.h"
#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaMeshCache.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"

namespace Vell {

namespace {

// Null when there is no engine state, no material manager or no name; LoadMaterial reports that as
// a failure.
Material* EngineMaterial(const char* szName)
{
    const EngineState* e = GetEngineState();
    IMaterialManager* m = e && szName ? e->m_pMaterials : nullptr;
    return m ? m->GetMaterial(szName) : nullptr;
}

// The entities name meshes and clips by base name; until the bulk load has put them in the
// cache a miss loads the file the bulk load reads under that name (the cache shares one load of
// a key), so no state is stored as broken meanwhile. No waiting for the bulk load itself: this
// runs in frame-building tasks, which the bulk load's wait for its files may be running. Whether
// it runs is asked before the first try too: it may finish between our miss and the check.
template <class T>
T* FromCache(T* (*pfnLoad)(const char*), const char* szPath, bool bMesh)
{
    const bool bBulkBusy = !IsBulkMeshLoadDone();
    T* p = pfnLoad(szPath);
    if (!p && (bBulkBusy || !IsBulkMeshLoadDone()))
    {
        const std::string sFile = FindBulkLoadFile(szPath, bMesh);
        if (!sFile.empty())
            p = pfnLoad(sFile.c_str());
    }
    return p;
}

VellMesh* CachedMesh(const char* szPath) { return FromCache<VellMesh>(&LoadMesh, szPath, true); }
VellAnim* CachedAnim(const char* szPath) { return FromCache<VellAnim>(&LoadAnim, szPath, false); }

const StateAssetSource s_Defaults{&CachedMesh, &CachedAnim, &EngineMaterial};
// The loaders in use. SetStateAssetSource replaces them under DataLock, the lock
// GetStateRenderData holds while it loads.
StateAssetSource s_Source = s_Defaults;

// Building threads and the game thread both ask; the parent recursion re-enters.
std::recursive_mutex& DataLock()
{
    static std::recursive_mutex s_Lock;
    return s_Lock;
}

// Gives null for a null pointer and for data of another type, so callers treat both as not loaded.
StateRenderData* AsData(Kesh::Entity::StateRenderData* p)
{
    return dynamic_cast<StateRenderData*>(p);
}

// The record of the state in the entity itself (null for an inherited state no own mesh
// state serves).
Kesh::Entity::State* OwnRecord(Kesh::Entity* e, int32_t nState)
{
    // Record indices may go past the m_nStates own records by up to m_nParents more, so this sum
    // is the bound for mapped indices.
    const int32_t nRecords = e->m_nStates + e->m_nParents;
    if (!e->m_pStateMap)
    {
        if (nState < 0 || size_t(nState) >= Kesh::g_StateNames.size())
            return nullptr;
        const StrID name = Kesh::g_StateNames[size_t(nState)];
        for (int32_t j = 0; j < e->m_nStates; ++j)
            if (e->m_pStates[j].m_name == name)
                return &e->m_pStates[j];
        // Without a state table the first state stands for idle.
        return nState == Kesh::g_nIdleState && nRecords > 0 ? &e->m_pStates[0] : nullptr;
    }
    // Map entries count from 1: an entry of 3 means m_pStates[2], and 0 means no entry. A negative
    // entry looks in the mesh state map, which counts the same way. nState is not checked against
    // the map size here, so callers must pass a valid one; GetStateRenderData makes sure through
    // HasStateEntry.
    const int32_t v = e->m_pStateMap[nState];
    if (v > 0)
        return v - 1 < nRecords ? &e->m_pStates[v - 1] : nullptr;
    if (v < 0 && e->m_pMeshStateMap)
    {
        const int32_t m = e->m_pMeshStateMap[nState];
        if (m > 0 && m - 1 < nRecords)
            return &e->m_pStates[m - 1];
    }
    return nullptr;
}

// A negative map entry counts as present even when OwnRecord finds nothing, which is how a purely
// inherited state gets through to its parent. The const_cast is there for OwnRecord's signature;
// nothing is written.
bool HasStateEntry(const Kesh::Entity* e, int32_t nState)
{
    if (e->m_pStateMap)
        return nState >= 0 && nState < e->m_nStateMapSize && e->m_pStateMap[nState] != 0;
    return OwnRecord(const_cast<Kesh::Entity*>(e), nState) != nullptr;
}

// States without a name or with a leading underscore may go without a clip: loading skips theirs,
// and the skeleton check does not fail them.
bool IsHelperState(const char* szName)
{
    return !szName || !*szName || szName[0] == '_';
}

bool HasSkeleton(const VellMesh* pMesh)
{
    return pMesh && pMesh->m_pSkeleton;
}

VellAnim* AnimOf(const StateRenderData* p)
{
    return p ? p->m_pAnim : nullptr;
}

// Flags the bones that the state's spots are attached to. Spot names are lowered before the
// lookup, and those without a matching bone are passed over. The flag is set on the mesh's own
// skeleton, so other states that share the cached mesh see it too.
void MarkSpotBones(Kesh::Entity* e, int32_t nState, MeshSkeleton& skeleton)
{
    int32_t nFirst = 0, nEnd = 0;
    e->GetStateSpotIndices(nState, nFirst, nEnd);
    for (int32_t k = nFirst; k < nEnd; ++k)
    {
        std::string s = e->GetSpotName(k).c_str();
        if (s.empty())
            continue;
        for (char& c : s)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const int32_t b = skeleton.FindBone(StrID(s.c_str()));
        if (b >= 0)
            skeleton.m_aBones[size_t(b)].m_bUsed = true;
    }
}

std::mutex s_ViewLock;
// One view for each pair of material and factor, shared by the states that use it. The map owns
// the views.
std::map<std::pair<Material*, int32_t>, std::unique_ptr<MaterialView>> s_Views;

template <class Fn>
void ForEachEntity(Fn fn)
{
    // Entities are copied out first, so fn runs after the registry walk has ended and may take its
    // time loading.
    std::vector<Kesh::Entity*> all;
    Kesh::g_Entities.ForEach([&all](StrID, Kesh::Entity* e) {
        if (e)
            all.push_back(e);
    });
    for (Kesh::Entity* e : all)
        fn(e);
}

} // namespace

// ---- material views

MaterialView::MaterialView(Material* pMaterial, float fTextureFactor)
    : m_pMaterial(pMaterial), m_fTextureFactor(1.0f)
{
    // Submaterials count from 1. The factor goes to the direct parts alone: this view itself keeps
    // 1, and so do the parts of parts.
    for (int32_t i = 1; pMaterial && i <= pMaterial->m_nSubMaterials; ++i)
        m_aParts.push_back(std::make_unique<MaterialView>(pMaterial->GetSubMaterial(i), 1.0f));
    for (auto& p : m_aParts)
        p->m_fTextureFactor = fTextureFactor;
}

MaterialView::~MaterialView() = default;

// These getters read the material at each call, so a later change to it shows through. They do not
// check for null and need a view that has a material.
uint32_t MaterialView::GetFlags() const { return m_pMaterial->m_uStateFlags; }
int32_t MaterialView::GetKind() const { return m_pMaterial->m_nSpecial; }
int32_t MaterialView::GetBlendMode() const { return m_pMaterial->m_nBlend; }
uint32_t MaterialView::GetSortId() const { return m_pMaterial->m_uSerial; }
const char* MaterialView::GetName() const { return m_pMaterial->m_Name.c_str(); }
int32_t MaterialView::GetAnimColumns() const { return m_pMaterial->m_nFramesX; }
int32_t MaterialView::GetAnimRows() const { return m_pMaterial->m_nFramesY; }
int32_t MaterialView::GetAnimTime() const { return m_pMaterial->m_nAnimationTime; }

// Counts from 0, unlike GetPart, where 0 is the view itself: GetPart(1) and GetSubMaterial(0) are
// the same part.
const IMaterial* MaterialView::GetSubMaterial(int32_t i) const
{
    return i >= 0 && size_t(i) < m_aParts.size() ? m_aParts[size_t(i)].get() : nullptr;
}

bool MaterialView::SelectEffect(int32_t nIndex, uint32_t uRenderFlags, ShaderEffect*& pEffect,
                                ShaderEffect*& pInstanced)
{
    return m_pMaterial->SelectEffect(nIndex, uRenderFlags, pEffect, pInstanced);
}

MaterialView* MaterialView::GetPart(int32_t i)
{
    if (i == 0)
        return this;
    return i > 0 && size_t(i) <= m_aParts.size() ? m_aParts[size_t(i - 1)].get() : nullptr;
}

// The factor is in thousandths, so 1500 gives 1.5, and the integer makes an exact map key. The
// returned view belongs to the cache and lasts until ClearMaterialViews.
MaterialView* GetMaterialView(Material* pMaterial, int32_t nTextureFactor)
{
    if (!pMaterial)
        return nullptr;
    std::lock_guard<std::mutex> lock(s_ViewLock);
    std::unique_ptr<MaterialView>& p = s_Views[{pMaterial, nTextureFactor}];
    if (!p)
        p = std::make_unique<MaterialView>(pMaterial, float(nTextureFactor) / 1000.0f);
    return p.get();
}

// Destroys the views, so render data that still holds view pointers must be dropped before this or
// not used after it.
void ClearMaterialViews()
{
    std::lock_guard<std::mutex> lock(s_ViewLock);
    s_Views.clear();
}

// ---- render data

StateRenderData::StateRenderData(int32_t nLODs)
    : m_pLODs(nLODs > 0 ? new StateLOD[size_t(nLODs)] : nullptr), m_nLODs(nLODs > 0 ? nLODs : 0)
{
}

// Without a clip the root does not move.
Tamb::Point StateRenderData::GetRootDisplacement(int32_t nTimeMs)
{
    if (!m_pAnim)
        return Tamb::Point(0, 0, 0);
    int32_t a[3] = {0, 0, 0};
    m_pAnim->Sample(nTimeMs, a);
    return Tamb::Point(a[0], a[1], a[2]);
}

// Loads the state if needed, so the first call may be slow. The output is zeroed first and stays
// zero when there is no entity, data or clip.
int32_t* GetStateAnimationInfo(int32_t aOut[3], Kesh::Entity* pEntity, int32_t nState, int32_t nValue)
{
    aOut[0] = aOut[1] = aOut[2] = 0;
    StateRenderData* p = pEntity ? GetStateRenderData(pEntity, nState, true) : nullptr;
    if (p && p->m_pAnim)
        p->m_pAnim->Sample(nValue, aOut);
    return aOut;
}

const StateAssetSource& GetDefaultStateAssetSource() { return s_Defaults; }

// Null brings back the default loaders. Data already stored in states is not loaded again.
void SetStateAssetSource(const StateAssetSource* pSource)
{
    std::lock_guard<std::recursive_mutex> lock(DataLock());
    s_Source = pSource ? *pSource : s_Defaults;
}

// Sets the output on failure as well: an empty name, an absent loader and a failed load all leave
// it null.
bool LoadMeshInto(const char* szFile, VellMesh*& rpOut)
{
    rpOut = szFile && *szFile && s_Source.pfnLoadMesh ? s_Source.pfnLoadMesh(szFile) : nullptr;
    return rpOut != nullptr;
}

bool LoadMaterial(const char* szName, MaterialView*& rpOut, Material*& rpMaterial,
                  const Kesh::Entity* pEntity)
{
    rpOut = nullptr;
    rpMaterial = s_Source.pfnGetMaterial ? s_Source.pfnGetMaterial(szName) : nullptr;
    if (!rpMaterial)
        return false;
    // The entity's value is the texture factor in thousandths; without an entity 1000 stands for a
    // factor of 1.
    const int32_t nFactor = pEntity ? pEntity->m_nKeptValue6 : 1000;
    rpOut = GetMaterialView(rpMaterial, nFactor);
    return true;
}

// False has two meanings: nothing was loaded, or the clip does not fit the mesh. In the second
// case rpOut still points at the clip, so a caller that goes on must clear it, as
// CreateErrorRenderData does. Without a mesh the clip is accepted untested.
bool LoadAnimation(const char* szFile, VellMesh* pMesh, VellAnim*& rpOut)
{
    rpOut = szFile && *szFile && s_Source.pfnLoadAnim ? s_Source.pfnLoadAnim(szFile) : nullptr;
    if (!rpOut)
        return false;
    return !pMesh || rpOut->IsCompatible(pMesh);
}

// Makes placeholder data with one LOD. The static kind has no clip, the animated kind tries the
// error clip and goes without it if it does not fit. The caller takes the new object and has to
// store it in a state.
StateRenderData* CreateErrorRenderData(StateRenderData*& rpOut, bool bStatic)
{
    rpOut = new StateRenderData(1);
    rpOut->m_bError = 1;
    StateLOD& lod = rpOut->m_pLODs[0];
    // A missing error mesh leaves the LOD empty: the state draws nothing but is not retried.
    LoadMeshInto(bStatic ? szErrorStaticMesh : szErrorAnimatedMesh, lod.m_pMesh);
    // A new LOD has no materials, so one slot is made to carry the error material.
    if (lod.m_aMaterials.empty())
        lod.m_aMaterials.resize(1);
    for (StateMaterial& m : lod.m_aMaterials)
    {
        LoadMaterial(bStatic ? szErrorStaticMaterial : szErrorAnimatedMaterial, m.m_pView, m.m_pMaterial, nullptr);
        if (lod.m_pMesh && m.m_pMaterial)
            lod.m_pMesh->AssignMaterialShaders(m.m_pMaterial);
    }
    if (!bStatic && !LoadAnimation(szErrorAnimation, lod.m_pMesh, rpOut->m_pAnim))
        rpOut->m_pAnim = nullptr;
    return rpOut;
}

// Works in passes over the LODs: materials, meshes, shader assignment, then the clip. The first
// failure returns false and leaves the data half filled, so the caller must throw it away. Shaders
// are assigned once all the meshes have loaded, so a failing mesh leaves the materials untouched.
bool LoadStateRenderData(Kesh::Entity* e, StateRenderData& data, int32_t nState)
{
    for (int32_t i = 0; i < data.m_nLODs; ++i)
    {
        StateLOD& lod = data.m_pLODs[i];
        const uint32_t n = e->GetStateNumMaterials(nState, uint32_t(i));
        lod.m_aMaterials.clear();
        lod.m_aMaterials.resize(n);
        for (uint32_t j = 0; j < n; ++j)
        {
            StateMaterial& m = lod.m_aMaterials[j];
            m.m_id = e->GetStateMaterialID(nState, j, uint32_t(i));
            if (!LoadMaterial(e->GetStateMaterial(nState, j, uint32_t(i)).c_str(), m.m_pView, m.m_pMaterial, e))
                return false;
        }
    }
    for (int32_t i = 0; i < data.m_nLODs; ++i)
    {
        StateLOD& lod = data.m_pLODs[i];
        const char* szFile = e->GetStateMeshFile(nState, uint32_t(i));
        lod.m_pMesh = nullptr;
        // An empty file name is no failure: the LOD just has no mesh.
        if (!szFile || !*szFile)
            continue;
        if (!LoadMeshInto(szFile, lod.m_pMesh))
            return false;
        if (HasSkeleton(lod.m_pMesh))
            MarkSpotBones(e, nState, *lod.m_pMesh->m_pSkeleton);
    }
    for (int32_t i = 0; i < data.m_nLODs; ++i)
    {
        StateLOD& lod = data.m_pLODs[i];
        for (StateMaterial& m : lod.m_aMaterials)
            if (lod.m_pMesh && m.m_pMaterial)
                lod.m_pMesh->AssignMaterialShaders(m.m_pMaterial);
    }
    const std::string& sAnim = e->GetStateAnimFile(nState);
    data.m_pAnim = nullptr;
    if (sAnim.empty() || IsHelperState(e->GetStateName(nState)))
        return true;
    // The clip is tested against the mesh of LOD 0 alone.
    return LoadAnimation(sAnim.c_str(), data.m_nLODs > 0 ? data.m_pLODs[0].m_pMesh : nullptr, data.m_pAnim);
}

StateRenderData* GetStateRenderData(Kesh::Entity* e, int32_t nState, bool bLoad)
{
    if (!e)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(DataLock());
    if (!HasStateEntry(e, nState))
        return nullptr;
    // Two records matter from here on: the one in this entity, and the one FindState resolves to,
    // which may be the same or belong elsewhere.
    Kesh::Entity::State* pOwnRec = OwnRecord(e, nState);
    Kesh::Entity::State* pFoundRec = e->FindState(nState, true);
    StateRenderData* own = pOwnRec ? AsData(pOwnRec->m_pRenderData) : nullptr;
    StateRenderData* found = pFoundRec ? AsData(pFoundRec->m_pRenderData) : nullptr;
    if (own && found)
    {
        // Error data wins over this entity's own data. Otherwise own meshes are combined with the
        // clip of the found record, copied at each request so that a changed clip is picked up.
        if (own == found || found->m_bError || found->m_bInheritedError)
            return found;
        own->m_pAnim = found->m_pAnim;
        return own;
    }
    const bool bInherited = e->IsStateInherited(nState);
    Kesh::Entity* pParent = bInherited ? e->GetStateParent(nState) : nullptr;
    // Recursion into the parent takes DataLock a second time on this thread, which is why the lock
    // is recursive.
    if (!pOwnRec)
        // Nothing of the state lives here: the parent keeps its data.
        return pParent && bLoad ? GetStateRenderData(pParent, nState, true) : found;
    if (!bLoad)
        return own;

    bool bFailed = false, bSkinnedFailure = false;
    if (!own)
    {
        const int32_t n = int32_t(e->GetStateLODCount(nState));
        // A state without LODs gives null and gets no placeholder, so it is examined again at the
        // next request.
        if (n <= 0)
            return nullptr;
        auto* p = new StateRenderData(n);
        for (int32_t i = 0; i < n; ++i)
        {
            p->m_pLODs[i].m_uIndex = e->GetStateLODIndex(nState, uint32_t(i));
            p->m_pLODs[i].m_uDistance = e->GetStateLODDistance(nState, uint32_t(i));
        }
        if (LoadStateRenderData(e, *p, nState))
        {
            // Stored before the checks below, so a later failure replaces it with the placeholder
            // through the same setter.
            pOwnRec->SetRenderData(p);
            own = p;
            // Read again because both pointers may name the same record, which has just received
            // its data.
            found = pFoundRec ? AsData(pFoundRec->m_pRenderData) : nullptr;
        }
        else
        {
            delete p;
            bFailed = true;
        }
    }
    // An inherited state needs its parent's data as well; if the parent gives none, this state
    // fails too.
    if (!bFailed && bInherited && !found && own)
    {
        found = pParent ? GetStateRenderData(pParent, nState, true) : nullptr;
        bFailed = !found;
    }
    if (!bFailed && own)
    {
        VellMesh* pMesh0 = own->m_nLODs > 0 ? own->m_pLODs[0].m_pMesh : nullptr;
        // Mesh and clip must agree. A skinned LOD 0 needs a clip from the found data, or its own
        // if the state is not inherited, unless it is a helper state. A LOD 0 without a skeleton,
        // or without a mesh, must have no clip.
        if (HasSkeleton(pMesh0))
        {
            if (!AnimOf(found) && (bInherited || !own->m_pAnim) && !IsHelperState(e->GetStateName(nState)))
                bFailed = bSkinnedFailure = true;
        }
        else if (own->m_pAnim || AnimOf(found))
        {
            own->m_pAnim = nullptr;
            if (found)
                found->m_pAnim = nullptr;
            bFailed = true;
        }
        // Each LOD's mesh has to accept its materials; the loop ends after the first LOD that
        // fails.
        for (int32_t i = 0; !bFailed && i < own->m_nLODs; ++i)
        {
            StateLOD& lod = own->m_pLODs[i];
            for (const StateMaterial& m : lod.m_aMaterials)
                if (m.m_pMaterial && lod.m_pMesh && !lod.m_pMesh->ValidateMaterials(m.m_pMaterial))
                    bFailed = true;
        }
    }
    if (!bFailed)
        return own;
    if (nState == -1)
        return nullptr;
    StateRenderData* pError = nullptr;
    // The static placeholder is used when the state names no clip, except after a skinned failure,
    // which gets the animated one.
    CreateErrorRenderData(pError, e->GetStateAnimFile(nState).empty() && !bSkinnedFailure);
    if (bInherited)
    {
        pError->m_bInheritedError = 1;
        Kesh::Entity::State* pParentRec = pParent ? pParent->FindState(nState, false) : nullptr;
        // For an inherited state the placeholder goes into the parent's record if that already
        // holds data; otherwise it goes into the own record below.
        if (pParentRec && pParentRec->m_pRenderData)
        {
            pParentRec->SetRenderData(pError);
            return pError;
        }
    }
    pOwnRec->SetRenderData(pError);
    return pError;
}

Kesh::Entity::StateRenderData* GetStateRenderDataForEntities(Kesh::Entity* pEntity, int32_t nState, bool bLoad)
{
    return GetStateRenderData(pEntity, nState, bLoad);
}

// Clears the default state and, for each valid state, both the own record and the one FindState
// gives, since they can differ. The latter may lie outside this entity; its data is loaded again
// on the next request.
void ReleaseStateRenderData(Kesh::Entity* e)
{
    if (!e)
        return;
    std::lock_guard<std::recursive_mutex> lock(DataLock());
    if (e->m_pDefaultState)
        e->m_pDefaultState->SetRenderData(nullptr);
    std::vector<int32_t> states;
    e->EnumValidStates(states);
    for (int32_t s : states)
    {
        // Meshes, clips and materials stay in their caches; only this entity's hold goes.
        if (Kesh::Entity::State* p = OwnRecord(e, s))
            p->SetRenderData(nullptr);
        if (Kesh::Entity::State* p = e->FindState(s, true))
            p->SetRenderData(nullptr);
    }
}

void PreloadAllStateRenderData()
{
    ForEachEntity([](Kesh::Entity* e) {
        std::vector<int32_t> states;
        e->EnumValidStates(states);
        // The lock is taken for each state and not for the whole walk, so threads building frames
        // can get in between.
        for (int32_t s : states)
            GetStateRenderData(e, s, true);
    });
}

void PreloadMissingStateRenderData()
{
    ForEachEntity([](Kesh::Entity* e) {
        std::vector<int32_t> states;
        e->EnumValidStates(states);
        // The first call only looks; the second loads. Error placeholders count as data and are
        // not retried.
        for (int32_t s : states)
            if (!GetStateRenderData(e, s, false))
                GetStateRenderData(e, s, true);
    });
}

void ReleaseAllStateRenderData()
{
    ForEachEntity([](Kesh::Entity* e) { ReleaseStateRenderData(e); });
}

void ReloadAllStateAssets(const std::vector<std::string>& aFolders, bool bSystemAssets)
{
    // Held over all three steps, so no other thread can load a state between them. Render data
    // goes first because it points at the meshes and clips that are unloaded next.
    std::lock_guard<std::recursive_mutex> lock(DataLock());
    ReleaseAllStateRenderData();
    UnloadAllMeshesAndAnims();
    QueueBulkMeshLoad(aFolders, bSystemAssets);
}

StateRenderDataOps GetStateRenderDataOps()
{
    StateRenderDataOps ops;
    // Error placeholders count as loaded here; the next callback tells them apart.
    ops.pfnIsLoaded = [](Kesh::Entity::StateRenderData* p) { return AsData(p) != nullptr; };
    ops.pfnIsErrorState = [](Kesh::Entity::StateRenderData* p) {
        const StateRenderData* d = AsData(p);
        return d && (d->m_bError || d->m_bInheritedError);
    };
    ops.pfnGetCounts = [](Kesh::Entity::StateRenderData* p, int32_t& nTriangles, int32_t& nVertices) {
        const StateRenderData* d = AsData(p);
        // Counts come from LOD 0; on false the two outputs are left as they were.
        if (!d || d->m_nLODs < 1 || !d->m_pLODs[0].m_pMesh)
            return false;
        nTriangles = d->m_pLODs[0].m_pMesh->GetNumTriangles();
        nVertices = d->m_pLODs[0].m_pMesh->GetNumVertices();
        return true;
    };
    // Meshes, clips and materials stay in their caches: dropping the data is all.
    return ops;
}

void MaterialView::RequestTextures(float fSize)
{
    // Does nothing while there is no texture manager.
    if (m_pMaterial && g_pTextureManager)
        g_pTextureManager->RequestMaterialTextures(m_pMaterial, fSize);
}

} // namespace Vell
