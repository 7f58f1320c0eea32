// Fake mesh, clip and material caches behind the state render data, and an entity whose states
// are described by a table.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Vell/assets/vaAnim.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/device/reVertexFormats.h"
#include "entities/entTestUtil.h"

namespace state_fakes {

using namespace Vell;

// Serves the state render data from maps in memory. The loaders are plain functions without a
// context argument, so they reach the running fixture's maps through s_pAssets, which is set only
// for the length of a test. SetUp installs the loaders and fills the maps, and MakeThing then
// builds an entity whose states name those assets. The maps own the assets and the loaders hand
// out bare pointers, so the render data has to be released before the maps go.
struct FakeAssets
{
    std::map<std::string, std::unique_ptr<VellMesh>> meshes;
    std::map<std::string, std::unique_ptr<VellAnim>> anims;
    std::map<std::string, std::unique_ptr<Material>> materials;
    std::atomic<int32_t> nMeshLoads{0};
};
inline FakeAssets* s_pAssets = nullptr;

// A null name is looked up as "", since a std::string cannot be built from null. A name that was
// never added gives null, as a failed load would.
template <class T>
inline T* Find(std::map<std::string, std::unique_ptr<T>>& m, const char* s)
{
    auto it = m.find(s ? s : "");
    return it == m.end() ? nullptr : it->second.get();
}

inline VellMesh* FakeMesh(const char* s)
{
    // Counted before the lookup, so a request for an unknown mesh counts too.
    ++s_pAssets->nMeshLoads;
    return Find(s_pAssets->meshes, s);
}
inline VellAnim* FakeAnim(const char* s) { return Find(s_pAssets->anims, s); }
inline Material* FakeMaterial(const char* s) { return Find(s_pAssets->materials, s); }

class StateDataFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        enttest::ResetEntityWorld();
        s_pAssets = &m_Assets;
        const StateAssetSource src{&FakeMesh, &FakeAnim, &FakeMaterial};
        SetStateAssetSource(&src);
        AddMesh(szErrorStaticMesh, "NUV", false);
        AddMesh(szErrorAnimatedMesh, "NUV", true);
        AddMaterial(szErrorStaticMaterial, false);
        AddMaterial(szErrorAnimatedMaterial, false);
        AddAnim(szErrorAnimation);
        AddMesh("Meshes/Box.qxm", "NUV", false);
        AddMesh("Meshes/Box_lod1.qxm", "NUV", false);
        AddMesh("Meshes/Walker.qxm", "NUV", true);
        AddMesh("Meshes/Bumpy.qxm", "TSUVS", false);
        AddMaterial("Box.mtl", false);
        AddMaterial("Bumped.mtl", true);
        AddAnim("Walker_walk.qxa");
    }
    void TearDown() override
    {
        // Released first, while the assets it may point to and the loaders are still in place.
        ReleaseAllStateRenderData();
        enttest::ResetEntityWorld();
        SetStateAssetSource(nullptr);
        ClearMaterialViews();
        // The loaders dereference this pointer unchecked, so no asset may be requested from here
        // on.
        s_pAssets = nullptr;
    }

    void AddMesh(const char* szName, const char* szFormat, bool bSkinned)
    {
        auto m = std::make_unique<VellMesh>();
        m->m_sName = szName;
        m->m_nSubMeshes = 1;
        m->m_pSubMeshes = new SubMeshDev[1];
        m->m_pSubMeshes[0].m_nFormat = FindVertexFormat(szFormat);
        if (bSkinned)
        {
            m->m_pSkeleton = new MeshSkeleton;
            m->m_pSkeleton->m_aBones.resize(2);
            m->m_pSkeleton->m_aBones[0].m_Name = StrID("root");
            m->m_pSkeleton->m_aBones[1].m_Name = StrID("hand");
            m->m_pSkeleton->m_aBones[1].m_nParent = 0;
        }
        // Adding a name again destroys the earlier mesh, and pointers already handed out for it
        // dangle.
        m_Assets.meshes[szName] = std::move(m);
    }
    void AddMaterial(const char* szName, bool bNormalMap)
    {
        auto m = std::make_unique<Material>();
        m->m_Name = StrID(szName);
        if (bNormalMap)
            m->m_aTextures[2] = 7;
        m_Assets.materials[szName] = std::move(m);
    }
    void AddAnim(const char* szName) { m_Assets.anims[szName] = std::make_unique<VellAnim>(); }

    // One entity "Thing" whose states are described by the table; registered and linked.
    struct StateDesc
    {
        const char* szName;
        std::vector<const char*> meshes; // one per LOD
        const char* szMaterial;
        const char* szAnim;
    };
    // A state may have an empty mesh list, which gives it no LODs. A null material leaves its LODs
    // without materials, and a null animation becomes an empty name.
    Kesh::Entity* MakeThing(const std::vector<StateDesc>& states)
    {
        std::vector<const char*> names;
        for (const StateDesc& s : states)
            names.push_back(s.szName);
        Kesh::Entity* e = enttest::MakeEntity("Thing", {});
        e->AllocStates(int32_t(names.size()), 0);
        for (size_t i = 0; i < states.size(); ++i)
        {
            Kesh::Entity::State& st = e->m_pStates[i];
            st.m_name = StrID(names[i]);
            // State() looks names up in this shared table, so each state's name has to be entered
            // there.
            Kesh::AddStateName(st.m_name);
            st.AllocLODs(uint32_t(states[i].meshes.size()));
            for (size_t j = 0; j < states[i].meshes.size(); ++j)
            {
                st.m_pLODs[j].m_sMeshFile = states[i].meshes[j];
                // LODs start 40 apart: 0, 40, 80 and so on.
                st.m_pLODs[j].m_uDistance = uint32_t(j * 40);
                if (states[i].szMaterial)
                {
                    st.m_pLODs[j].m_Materials.resize(1);
                    st.m_pLODs[j].m_Materials[0].m_id = StrID("base");
                    st.m_pLODs[j].m_Materials[0].m_sFile = states[i].szMaterial;
                }
            }
            st.m_sAnimFile = states[i].szAnim ? states[i].szAnim : "";
        }
        // Registered and linked only after every state is filled in.
        enttest::Register(e);
        e->LinkParents();
        return e;
    }
    static int32_t State(const char* s) { return Kesh::GetStateIndex(StrID(s)); }

    FakeAssets m_Assets;
};

} // namespace state_fakes
