// Script object queries: a query table names classes, an area, flags, a collection, a random
// sample, a callback and an action; a query record reads it, walks the current map's matching
// area and tests, collects, counts or changes the matches. Actions run after the walk, on the
// matches still alive. Every record is linked into one live list so that an object moved to a
// new allocation is followed in every result list. Game thread, under the game lock.
#pragma once

#include <cstdint>
#include <vector>

#include "Tamb/base/tbStrID.h"
#include "Tamb/math/mathPoint.h"
#include "objects/objMap.h"

struct lua_State;

namespace Kesh {

struct GameObject;

class CLuaQuery : public IMapEnum
{
public:
    enum EAction : int32_t
    {
        qaCollect, qaDelete, qaSetGameFlags, qaClearGameFlags, qaSetEnumFlags, qaClearEnumFlags,
        qaSetHierarchyEnumFlags, qaClearHierarchyEnumFlags, qaSetCollectionIndex,
    };
    enum EArea : int32_t
    {
        akAll, akDetached, akBox, akCircle, akLine, akRealm, akOutsiders, akHex,
    };

    CLuaQuery();
    ~CLuaQuery() override;
    CLuaQuery(const CLuaQuery&) = delete;
    CLuaQuery& operator=(const CLuaQuery&) = delete;

    EEnumerationStatus Object(GameObject* pObject) override;
    uint32_t GetRequiredFlags() override { return m_uRequired; }
    uint32_t GetAcceptedFlags() override { return m_uAccepted; }

    // Back to the values of a fresh record (the vectors keep their memory).
    void Reset();
    // [-0, +0, m] Reads the query table at argument 1; false (and an empty script error logged)
    // when it is not a table. The callback under szKey is remembered by its stack index.
    bool ReadQuery(lua_State* L, const char* szKey);
    // The area over the current map, then the actions.
    void Run();
    // The given objects through the area and per-object tests, then the actions.
    void RunOnList(const std::vector<GameObject*>& objects);

    // Callback passes over the result list; nExtra is the first extra argument.
    void CallFilter(int nExtra);
    void CallForEach(int nExtra);
    void FindMin(int nExtra);
    void FindNearest(int nExtra);

    bool HasCallback() const;

    // Every live record's lists: pOld becomes pNew.
    static void ReplaceObject(GameObject* pOld, GameObject* pNew);

    std::vector<GameObject*> m_Results;
    std::vector<int16_t> m_SubCollections;
    int32_t m_nBestValue = 0;
    int32_t m_nCount = 0;
    GameObject* m_pBest = nullptr;
    bool m_bCountOnly = false;
    bool m_bSingleClass = false;
    bool m_bRecursive = false;
    const char* m_szFilterKey = "filter";
    int32_t m_nAttachedMode = 0;
    int32_t m_nCollectionMode = 0;
    int16_t m_nCollection = 0;
    Tamb::Point m_Reference;
    int32_t m_nAction = qaCollect;
    int32_t m_nActionData = 0;
    int32_t m_nArea = akAll;
    uint32_t m_uRequired = 0;
    uint32_t m_uAccepted = 0xFFFFFFFF;
    uint64_t m_uGameAll = 0, m_uGameAny = ~uint64_t(0);
    uint32_t m_uClassAll = 0, m_uClassAny = 0xFFFFFFFF;
    bool m_bGameAll = false, m_bGameAny = false, m_bClassAll = false, m_bClassAny = false;
    std::vector<StrID> m_Classes;
    StrID m_SingleClass;
    lua_State* L = nullptr;
    Tamb::Box m_Box;
    Tamb::Point m_Centre;
    int32_t m_nRadius = 0;
    Tamb::Point m_LineStart, m_LineEnd;
    uint32_t m_uRandomThreshold = 0;
    uint32_t m_uRandomState = 0;

    int m_nCallback = 0;   // stack index of the callback value
    bool m_bBusy = false;  // the static record serves an outer query

private:
    bool Accept(GameObject* p);
    void Take(GameObject* p);
    bool InArea(GameObject* p) const;
    void Scan(const std::vector<GameObject*>& objects);
    void ApplyActions();
    // Pushes the callback, the object and the extra arguments and calls it; false when the
    // call failed. The result is left on the stack.
    bool Call(GameObject* p, int nExtra, int nHandler);
    // The callback over every alive listed object while fn(index, object, call succeeded,
    // result) answers true; the result is on top of the stack meanwhile.
    template <class Fn>
    void Pass(int nExtra, Fn fn);

    std::vector<GameObject*> m_ToAct;
    bool m_bCandidatesOnly = false;
    CLuaQuery* m_pNext = nullptr;
    CLuaQuery* m_pPrev = nullptr;
};

// The static record when it is free (reset), else a new one; ReleaseLuaQuery gives it back.
CLuaQuery* AcquireLuaQuery();
void ReleaseLuaQuery(CLuaQuery* p);

} // namespace Kesh
