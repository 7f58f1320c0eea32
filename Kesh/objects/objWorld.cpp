#include "objects/objWorld.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "objects/objEntityLink.h"
#include "objects/objMap.h"

namespace Kesh {

ObjectWorld& GetObjectWorld()
{
    static ObjectWorld s_World;
    return s_World;
}

void SetCurrentMapForTests(CMap* pMap)
{
    ObjectWorld& w = GetObjectWorld();
    w.pMap = pMap;
    w.bRealm = pMap != nullptr;
    w.bRealmTearingDown = false;
    w.nTerrainWidth = pMap ? pMap->GetSize().x : 0;
    w.nTerrainHeight = pMap ? pMap->GetSize().y : 0;
}

namespace {

IObjectServices s_DefaultServices;
IObjectServices* s_pServices = &s_DefaultServices;

class NoEntities : public IEntityLink
{
public:
    Entity* FindEntity(const StrID&) override { return nullptr; }
    Entity* GetErrorEntity() override { return nullptr; }
    StrID GetName(const Entity*) override { return StrID(); }
    bool HasState(const Entity*, int32_t) override { return false; }
    int32_t GetFirstValidState(const Entity*, int32_t nDefault) override { return nDefault < 0 ? -1 : nDefault; }
    bool IsStateLooping(const Entity*, int32_t) override { return true; }
    uint32_t GetSurfaceMask(const Entity*) override { return 0; }
    bool GetFadeRange(const Entity*, int32_t&, int32_t&) override { return false; }
    int32_t GetIdleState() override { return 0; }
};
NoEntities s_NoEntities;
IEntityLink* s_pEntityLink = &s_NoEntities;

std::mutex s_AlwaysLock;
std::vector<GameObject*> s_AlwaysRenderable;

} // namespace

void SetObjectServices(IObjectServices* pServices)
{
    s_pServices = pServices ? pServices : &s_DefaultServices;
}

IObjectServices& GetObjectServices()
{
    return *s_pServices;
}

void SetEntityLink(IEntityLink* pLink)
{
    s_pEntityLink = pLink ? pLink : &s_NoEntities;
}

IEntityLink* GetEntityLink()
{
    return s_pEntityLink;
}

void AddAlwaysRenderable(GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    s_AlwaysRenderable.push_back(pObject);
}

void RemoveAlwaysRenderable(GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    auto it = std::find(s_AlwaysRenderable.begin(), s_AlwaysRenderable.end(), pObject);
    if (it != s_AlwaysRenderable.end())
        s_AlwaysRenderable.erase(it);
}

void ReplaceAlwaysRenderable(GameObject* pOld, GameObject* pNew)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    auto it = std::find(s_AlwaysRenderable.begin(), s_AlwaysRenderable.end(), pOld);
    if (it != s_AlwaysRenderable.end())
        *it = pNew;
}

bool IsAlwaysRenderable(const GameObject* pObject)
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    return std::find(s_AlwaysRenderable.begin(), s_AlwaysRenderable.end(), pObject) != s_AlwaysRenderable.end();
}

int32_t CountAlwaysRenderable()
{
    std::lock_guard<std::mutex> lock(s_AlwaysLock);
    return static_cast<int32_t>(s_AlwaysRenderable.size());
}

} // namespace Kesh
