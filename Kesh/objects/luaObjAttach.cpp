// Script functions of attachments and custom data (g_CObjectFuncs).
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "objects/luaObjectArgs.h"
#include "objects/luaObjectFuncs.h"
#include "objects/luaObjects.h"
#include "objects/objGameObject.h"
#include "os/osDebugPrint.h"
#include "script/luaClasses.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::nInvalidZ;
using Tamb::Point;

namespace {

bool IsName(lua_State* L, int i)
{
    size_t n = 0;
    return LuaToStringOrPStr(L, i, n) != nullptr;
}

// A string or pstr argument, interned.
StrID NameAt(lua_State* L, int i)
{
    size_t n = 0;
    const char* sz = LuaToStringOrPStr(L, i, n);
    return sz ? StrID(sz, int(n)) : StrID();
}

void NamesAt(lua_State* L, int i, ClassList& out)
{
    const lua_Integer n = lua_Integer(lua_rawlen(L, i));
    for (lua_Integer k = 1; k <= n; ++k) {
        lua_rawgeti(L, i, k);
        if (IsName(L, -1))
            out.push_back(NameAt(L, -1));
        lua_pop(L, 1);
    }
}

bool ParticleNamed(GameObject* c, const StrID& id)
{
    if (!(c->m_uClassFlags & cfParticles))
        return false;
    CustomData* d = c->GetCustomData();
    return d && d->m_Name == id;
}

struct AttachFilter
{
    enum { fNone, fName, fList } m_eKind = fNone;
    StrID m_Name;
    ClassList m_List;

    // Particle objects match by the name of their particle system as well, unless bClassesOnly.
    bool Matches(GameObject* c, bool bClassesOnly = false) const
    {
        switch (m_eKind) {
        case fName:
            return IsKindOf(c->GetClassName(), m_Name) || (!bClassesOnly && ParticleNamed(c, m_Name));
        case fList:
            if (m_List.empty() || IsKindOfAny(c->GetClassName(), m_List))
                return true;
            if (!bClassesOnly)
                for (const StrID& id : m_List)
                    if (ParticleNamed(c, id))
                        return true;
            return false;
        default:
            return true;
        }
    }
};

// Argument 2 as a filter: true when it is one.
bool ReadFilter(lua_State* L, int i, AttachFilter& f)
{
    if (IsTable(L, i)) {
        f.m_eKind = AttachFilter::fList;
        NamesAt(L, i, f.m_List);
        return true;
    }
    if (IsName(L, i)) {
        f.m_eKind = AttachFilter::fName;
        f.m_Name = NameAt(L, i);
        return true;
    }
    return false;
}

// Children of p that are still alive and still under p when their turn comes.
template <class Fn>
void WalkChildren(GameObject* p, Fn fn)
{
    std::vector<GameObject*> children;
    p->GetChildren(children);
    for (GameObject* c : children)
        if (c->IsChildOf(p) && !fn(c))
            return;
}

int l_AttachObject(lua_State* L)
{
    const char* szName = "Kesh::l_AttachObject";
    const int n = lua_gettop(L);
    if (n != 2 && n != 3)
        return Fail(L, szName), lua_pushstring(L, "Invalid Parameter"), 1;
    GameObject* pParent = nullptr;
    GameObject* pChild = nullptr;
    if (ReadObject(L, 1, pParent) != orLive || ReadObject(L, 2, pChild) == orFailed || (n == 3 && !IsNumber(L, 3)))
        return Fail(L, szName), lua_pushstring(L, "Invalid Parameter"), 1;
    if (pParent == pChild)
        return Fail(L, szName, "pObj != pChild"), lua_pushstring(L, "Invalid Parameter"), 1;
    const int32_t nSpot = n == 3 ? Int(L, 3) : -1;
    pParent = EnsureObjectComponents(pParent, cfComponentAttach, L, 1);
    if (pChild)
        pChild = EnsureObjectComponents(pChild, cfComponentAttach, L, 2);
    if (const char* szError = GameObject::Attach(pParent, pChild, nSpot)) {
        lua_pushstring(L, szError);
        return 1;
    }
    return 0;
}

int l_DetachObject(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return Fail(L, "Kesh::l_DetachObject");
    GameObject::Detach(p);
    return 0;
}

int l_CanAttach(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailBool(L, "Kesh::l_CanAttach", false);
    lua_pushboolean(L, p->GetAttachData() != nullptr);
    return 1;
}

int l_GetParent(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetParent");
    PushGameObject(L, p->IsAttached() ? p->GetParent() : nullptr);
    return 1;
}

int l_GetAttachSpot(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetAttachSpot", -1);
    AttachData* a = p->GetAttachData();
    lua_pushinteger(L, a && !(p->m_uEnumFlags & efRoot) ? a->m_nSpot : 0);
    return 1;
}

int l_GetNumAttaches(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetNumAttaches", 0);
    std::vector<GameObject*> children;
    p->GetChildren(children);
    lua_pushinteger(L, lua_Integer(children.size()));
    return 1;
}

int l_GetAttaches(lua_State* L)
{
    const char* szName = "Kesh::l_GetAttaches";
    const int n = lua_gettop(L);
    GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
    AttachFilter f;
    if (!p || (n == 2 && !ReadFilter(L, 2, f)))
        return FailBool(L, szName, false);
    std::vector<GameObject*> out;
    WalkChildren(p, [&](GameObject* c) {
        if (f.Matches(c, f.m_eKind == AttachFilter::fList))
            out.push_back(c);
        return true;
    });
    if (out.empty())
        return 0;
    return LuaPushObjList(L, out);
}

int l_GetAttach(lua_State* L)
{
    const char* szName = "Kesh::l_GetAttach";
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailBool(L, szName, false);
    std::vector<GameObject*> children;
    p->GetChildren(children);
    if (IsNumber(L, 2)) {
        const int32_t i = Int(L, 2);
        if (i < 1 || size_t(i) > children.size())
            return 0;
        PushGameObject(L, children[size_t(i) - 1]);
        return 1;
    }
    AttachFilter f;
    if (!IsName(L, 2) || !ReadFilter(L, 2, f))
        return FailBool(L, szName, false);
    int nResults = 0;
    for (GameObject* c : children)
        if (f.Matches(c) && lua_checkstack(L, 1)) {
            PushGameObject(L, c);
            ++nResults;
        }
    return nResults;
}

enum EAction { actFor, actCount, actDestroy };

int ForEachAttach(lua_State* L, EAction eAction)
{
    const char* szName = "Kesh::LuaForEachAttach";
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailBool(L, szName, false);
    AttachFilter f;
    int i = 2;
    if (n >= 2 && ReadFilter(L, 2, f))
        i = 3;
    LuaFunction fn;
    bool bFunction = false;
    if (n >= i) {
        if (LuaGetFunction(L, i, fn))
            return FailBool(L, szName, false);
        bFunction = true;
    }
    if (eAction == actFor && !bFunction)
        return FailInt(L, szName, 0, "action != ACTION_FOR || fCallback.IsValid()");
    int32_t nCount = 0;
    WalkChildren(p, [&](GameObject* c) {
        if (!f.Matches(c))
            return true;
        LuaFilterResult r;
        const bool bOk = bFunction && fn.Call(r, c);
        switch (eAction) {
        case actFor:
            ++nCount;
            return !(bOk && r.m_bTruthy);
        case actCount:
            if (!bFunction || !bOk || r.m_bTruthy)
                ++nCount;
            return true;
        case actDestroy:
            if (!bFunction || !bOk || r.m_bTruthy) {
                // The call may have taken the child away already.
                if (c->IsAlive()) {
                    GameObject::DetachChild(p, c);
                    c->RemoveFromWorld(true, L);
                    ++nCount;
                }
            }
            return p->IsAlive();
        }
        return true;
    });
    lua_pushinteger(L, nCount);
    return 1;
}

int l_ForEachAttach(lua_State* L) { return ForEachAttach(L, actFor); }
int l_CountAttaches(lua_State* L) { return ForEachAttach(L, actCount); }
int l_DestroyAttaches(lua_State* L) { return ForEachAttach(L, actDestroy); }

int l_SetAtSpot(lua_State* L)
{
    const char* szName = "Kesh::l_SetAtSpot";
    const int n = lua_gettop(L);
    GameObject* p = n >= 2 && n <= 4 ? LiveObject(L, 1) : nullptr;
    GameObject* pTarget = p ? LiveObject(L, 2) : nullptr;
    if (!pTarget || (n >= 3 && !IsNumber(L, 3)))
        return Fail(L, szName), lua_pushstring(L, "Invalid Parameter"), 1;
    const int32_t nSpot = n >= 3 ? Int(L, 3) : -1;
    const bool bOnGround = n == 4 && IsBool(L, 4) && lua_toboolean(L, 4);
    GameObject::Detach(p);
    Point pos = pTarget->GetSpotVisualPos(nSpot);
    if (bOnGround || (pTarget->m_uGameFlags & gofOnGround))
        pos.z = nInvalidZ;
    int32_t nAngle = 0;
    Point axis;
    pTarget->GetSpotWorldOrientation(nSpot, nAngle, axis);
    const int32_t nScale = pTarget->GetSpotWorldScale(nSpot);
    const int32_t t = p->GetTime();
    p->SetPos(pos, t, 0);
    p->SetAxis(axis, t, 0);
    p->SetAngle(nAngle, t, 0);
    p->SetScale(nScale);
    return 0;
}

int l_GetAttachAngle(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetAttachAngle", 0);
    const AttachTransform* x = p->GetAttachOffset();
    lua_pushinteger(L, x ? x->m_nAngle : 0);
    return 1;
}

int l_GetAttachAxis(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetAttachAxis", 0);
    const AttachTransform* x = p->GetAttachOffset();
    return LuaPushPoint(L, x ? Point(x->m_nAxis[0], x->m_nAxis[1], x->m_nAxis[2]) : Point(0, 0, 4096));
}

int l_GetAttachOffset(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetAttachOffset", 0);
    const AttachTransform* x = p->GetAttachOffset();
    return LuaPushPoint(L, x ? Point(x->m_nOffset[0], x->m_nOffset[1], x->m_nOffset[2]) : Point(0, 0, 0));
}

int l_SetAttachAngle(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return FailInt(L, "Kesh::l_SetAttachAngle", 0);
    p->SetAttachAngle(Int(L, 2));
    return 0;
}

// (object, point) or (object, x, y[, z]) with nMin..nMax numbers.
bool ReadVector(lua_State* L, int nMin, int nMax, Point& v)
{
    const int n = lua_gettop(L);
    if (n == 2) {
        const Point* pt = ToPoint(L, 2);
        if (pt)
            v = *pt;
        return pt != nullptr;
    }
    if (n < 1 + nMin || n > 1 + nMax)
        return false;
    for (int i = 2; i <= n; ++i)
        if (!IsNumber(L, i))
            return false;
    v = Point(Int(L, 2), Int(L, 3), n >= 4 ? Int(L, 4) : 0);
    return true;
}

int l_SetAttachAxis(lua_State* L)
{
    GameObject* p = lua_gettop(L) >= 2 ? LiveObject(L, 1) : nullptr;
    Point v;
    if (!p || !ReadVector(L, 2, 3, v))
        return FailInt(L, "Kesh::l_SetAttachAxis", 0);
    p->SetAttachAxis(v.x, v.y, v.z);
    return 0;
}

int l_SetAttachOffset(lua_State* L)
{
    GameObject* p = lua_gettop(L) >= 2 ? LiveObject(L, 1) : nullptr;
    Point v;
    if (!p || !ReadVector(L, 3, 3, v))
        return FailInt(L, "Kesh::l_SetAttachOffset", 0);
    p->SetAttachOffset(v.x, v.y, v.z);
    return 0;
}

// ---- custom data

constexpr uint32_t uStringStored = 1;
inline uint32_t WordSet(int i) { return 1u << (1 + i); }
inline uint32_t WordHalf(int i) { return 1u << (13 + i); }
constexpr int kWords = 12;

// Every string reference SetCustomDataString wrote, with the two words it went to: two words
// become a string again only when they compose one of these in the same places, so swapped or
// mixed halves never turn into a pointer (interned strings live as long as the program).
// The renderer's workers read them while scripts add: the set has a lock, and each reference
// keeps its text's length (texts may hold zero bytes).
using StoredReference = std::tuple<uint64_t, int32_t, int32_t>;
struct StoredReferenceSet
{
    std::mutex lock;
    std::map<StoredReference, size_t> lengths;
};
StoredReferenceSet& StoredReferences()
{
    static StoredReferenceSet s_Refs;
    return s_Refs;
}

bool IsStoredReference(uint64_t u, int32_t lo, int32_t hi, size_t* pLength)
{
    StoredReferenceSet& r = StoredReferences();
    std::lock_guard<std::mutex> guard(r.lock);
    const auto it = r.lengths.find(StoredReference(u, lo, hi));
    if (it == r.lengths.end())
        return false;
    if (pLength)
        *pLength = it->second;
    return true;
}

int l_HasCustomData(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailBool(L, "Kesh::l_HasCustomData", false);
    lua_pushboolean(L, p->GetCustomData() != nullptr);
    return 1;
}

int l_AddCustomData(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailBool(L, "Kesh::l_AddCustomData", false);
    p = EnsureObjectComponents(p, cfComponentCustomData, L, 1);
    if (!p->GetCustomData())
        DebugPrint("%s should inherit ComponentCustomData to use AddCustomString", p->GetClassName().c_str());
    return 0;
}

int l_GetCustomString(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetCustomString");
    CustomData* d = p->GetCustomData();
    if (!d)
        DebugPrint("%s should inherit ComponentCustomData to use GetCustomString", p->GetClassName().c_str());
    lua_pushstring(L, d ? d->m_Name.c_str() : "");
    return 1;
}

int l_SetCustomString(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsName(L, 2))
        return LuaReportNil(L, "Kesh::l_SetCustomString");
    const StrID id = NameAt(L, 2);
    p = EnsureObjectComponents(p, cfComponentCustomData, L, 1);
    if (CustomData* d = p->GetCustomData()) {
        d->m_Name = id;
        d->m_uFlags |= uStringStored;
    }
    return 0;
}

int l_GetCustomData(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return LuaReportNil(L, "Kesh::l_GetCustomData");
    CustomData* d = p->GetCustomData();
    if (!d) {
        DebugPrint("%s should inherit ComponentCustomData to use GetCustomData", p->GetClassName().c_str());
        lua_pushinteger(L, 0);
        return 1;
    }
    const int32_t i = Int(L, 2);
    const bool bReadable = i >= 0 && i < kWords && !(d->m_uFlags & WordHalf(i));
    lua_pushinteger(L, bReadable ? lua_Integer(d->m_Words[i]) : 0);
    return 1;
}

int l_SetCustomData(lua_State* L)
{
    const char* szName = "Kesh::l_SetCustomData";
    GameObject* p = lua_gettop(L) == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return LuaReportNil(L, szName);
    const int32_t i = Int(L, 2);
    if (i < 0 || i >= kWords)
        return LuaReportNil(L, szName, "idx >= 0 && idx < ArrSize(pCCD->m_dwCustom)");
    int64_t v = 0;
    LuaGetInt64(L, 3, v);
    p = EnsureObjectComponents(p, cfComponentCustomData, L, 1);
    if (CustomData* d = p->GetCustomData()) {
        d->m_Words[i] = uint32_t(v);
        d->m_uFlags = (d->m_uFlags | WordSet(i)) & ~WordHalf(i);
    }
    return 0;
}

int l_GetCustomDataString(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return LuaReportNil(L, "Kesh::l_GetCustomDataString");
    CustomData* d = p->GetCustomData();
    if (!d) {
        DebugPrint("%s should inherit ComponentCustomData to use GetCustomDataString", p->GetClassName().c_str());
        return 0;
    }
    const int32_t lo = Int(L, 2), hi = Int(L, 3);
    if (lo < 0 || lo >= kWords || hi < 0 || hi >= kWords)
        return 0;
    if (!(d->m_uFlags & WordHalf(lo)) || !(d->m_uFlags & WordHalf(hi)))
        return 0;
    const uint64_t u = uint64_t(d->m_Words[hi]) << 32 | d->m_Words[lo];
    if (u == 0 || !IsStoredReference(u, lo, hi, nullptr))
        return 0;
    lua_pushstring(L, reinterpret_cast<const char*>(uintptr_t(u)));
    return 1;
}

int l_SetCustomDataString(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 4 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3) || !IsName(L, 4))
        return LuaReportNil(L, "Kesh::l_SetCustomDataString");
    const uint32_t lo = uint32_t(Int(L, 2)), hi = uint32_t(Int(L, 3));
    if (lo >= uint32_t(kWords) || hi >= uint32_t(kWords))
        return 0;
    const StrID id = NameAt(L, 4);
    // The interned copy ends at the text's first zero byte: that is all a reader may take.
    const size_t nLength = std::strlen(id.c_str());
    p = EnsureObjectComponents(p, cfComponentCustomData, L, 1);
    CustomData* d = p->GetCustomData();
    if (!d)
        return 0;
    const uint64_t u = uint64_t(reinterpret_cast<uintptr_t>(id.c_str()));
    {
        StoredReferenceSet& r = StoredReferences();
        std::lock_guard<std::mutex> guard(r.lock);
        r.lengths[StoredReference(u, int32_t(lo), int32_t(hi))] = nLength;
    }
    d->m_Words[lo] = uint32_t(u);
    d->m_Words[hi] = uint32_t(u >> 32);
    d->m_uFlags |= WordSet(int(lo)) | WordHalf(int(lo)) | WordSet(int(hi)) | WordHalf(int(hi));
    return 0;
}

} // namespace

bool GetCustomDataText(const CustomData& d, int32_t lo, int32_t hi, const char*& pText, size_t& nLength)
{
    pText = nullptr;
    nLength = 0;
    if (lo < 0 || lo >= kWords || hi < 0 || hi >= kWords || !(d.m_uFlags & WordHalf(lo)) || !(d.m_uFlags & WordHalf(hi)))
        return false;
    const uint64_t u = uint64_t(d.m_Words[hi]) << 32 | d.m_Words[lo];
    if (u == 0 || !IsStoredReference(u, lo, hi, &nLength))
        return false;
    pText = reinterpret_cast<const char*>(uintptr_t(u));
    return true;
}

namespace {

const luaL_Reg s_Functions[] = {
    {"Attach", l_AttachObject},
    {"Detach", l_DetachObject},
    {"CanAttach", l_CanAttach},
    {"GetParent", l_GetParent},
    {"GetAttachSpot", l_GetAttachSpot},
    {"GetNumAttaches", l_GetNumAttaches},
    {"GetAttaches", l_GetAttaches},
    {"GetAttach", l_GetAttach},
    {"ForEachAttach", l_ForEachAttach},
    {"CountAttaches", l_CountAttaches},
    {"DestroyAttaches", l_DestroyAttaches},
    {"SetAtSpot", l_SetAtSpot},
    {"GetAttachAngle", l_GetAttachAngle},
    {"GetAttachAxis", l_GetAttachAxis},
    {"GetAttachOffset", l_GetAttachOffset},
    {"SetAttachAngle", l_SetAttachAngle},
    {"SetAttachAxis", l_SetAttachAxis},
    {"SetAttachOffset", l_SetAttachOffset},
    {"HasCustomData", l_HasCustomData},
    {"AddCustomData", l_AddCustomData},
    {"GetCustomString", l_GetCustomString},
    {"SetCustomString", l_SetCustomString},
    {"GetCustomData", l_GetCustomData},
    {"SetCustomData", l_SetCustomData},
    {"GetCustomDataString", l_GetCustomDataString},
    {"SetCustomDataString", l_SetCustomDataString},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectAttachFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
