// Animation, state, moment and step-vector functions of g_CObjectFuncs and their global
// entity forms. Script channels and moment indices count from 1; the object operations from 0.
#include <cstdio>
#include <string>
#include <vector>

#include "Tamb/math/mathKinematics.h"
#include "Tamb/math/mathRandom.h"
#include "entities/entEntity.h"
#include "entities/entRegistry.h"
#include "objects/luaObjectArgs.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objEntityLink.h"
#include "objects/objGameObject.h"
#include "script/luaThreads.h"

#include "lua/lauxlib.h"

namespace Kesh {

using namespace ObjLua;
using Tamb::Point;

namespace {

// Argument i as a script channel (1 when absent), turned into an object channel.
int32_t ChannelArg(lua_State* L, int n, int i)
{
    return n >= i ? ScriptIndex(L, i) : 0;
}

bool OptionalNumbers(lua_State* L, int n, int nFirst)
{
    for (int i = nFirst; i <= n; ++i)
        if (!IsNumber(L, i))
            return false;
    return true;
}

GameObject* WithEx(lua_State* L, GameObject* p)
{
    return EnsureObjectComponents(p, cfComponentEx, L, 1);
}

// A type name given as a string or a pstr.
bool ReadName(lua_State* L, int i, StrID& out)
{
    size_t n = 0;
    const char* s = LuaToStringOrPStr(L, i, n);
    if (!s)
        return false;
    out = StrID(std::string(s, n).c_str());
    return true;
}

bool StateLoops(GameObject* p, int32_t nState)
{
    return !p->m_pEntity || GetEntityLink()->IsStateLooping(p->m_pEntity, nState);
}

// ---- channels

int l_SetAnim(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 3 && n <= 6 ? LiveObject(L, 1) : nullptr;
    int32_t nState = 0;
    if (!p || !IsNumber(L, 2) || LuaGetState(L, 3, nState) || !OptionalNumbers(L, n, 4))
        return Fail(L, "Kesh::l_SetAnim");
    const int32_t nChannel = ScriptIndex(L, 2);
    const int32_t nFlags = n >= 4 ? Int(L, 4) : 0;
    const int32_t nSpeed = n >= 5 ? Int(L, 5) : 1000;
    const int32_t nWeight = n >= 6 ? Int(L, 6) : 100;
    if (!(nChannel == 0 && nFlags == 0 && nSpeed == 1000 && nWeight == 100 && StateLoops(p, nState)))
        p = WithEx(L, p);
    p->SetAnim(nChannel, nState, nFlags, nSpeed, nWeight);
    return 0;
}

int l_ClearAnim(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return Fail(L, "Kesh::l_ClearAnim");
    p->ClearAnim(ScriptIndex(L, 2));
    return 0;
}

int l_SetAnimPhase(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return Fail(L, "Kesh::l_SetAnimPhase");
    WithEx(L, p)->SetAnimPhase(ScriptIndex(L, 2), Int(L, 3));
    return 0;
}

int l_SetRandAnimPhase(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !OptionalNumbers(L, n, 2))
        return Fail(L, "Kesh::l_SetRandAnimPhase");
    const int32_t nChannel = ChannelArg(L, n, 2);
    const int32_t d = p->GetAnimDuration(p->GetAnim(nChannel), true);
    Tamb::RandState rand(GetEngineRandom());
    const int32_t nPhase = d > 0 ? rand.Mod(d) : 0;
    WithEx(L, p)->SetAnimPhase(nChannel, nPhase);
    return 0;
}

int l_SetAnimStartTime(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return Fail(L, "Kesh::l_SetAnimStartTime");
    WithEx(L, p)->SetAnimStartTime(ScriptIndex(L, 2), Int(L, 3));
    return 0;
}

int l_SetAnimSpeed(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    if (!p || !OptionalNumbers(L, n, 2))
        return Fail(L, "Kesh::l_SetAnimSpeed");
    WithEx(L, p)->SetAnimSpeed(ScriptIndex(L, 2), Int(L, 3), n == 4 ? Int(L, 4) : 0);
    return 0;
}

int l_SetAnimWeight(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    if (!p || !OptionalNumbers(L, n, 2))
        return Fail(L, "Kesh::l_SetAnimWeight");
    WithEx(L, p)->SetAnimWeight(ScriptIndex(L, 2), Int(L, 3), n == 4 ? Int(L, 4) : 0);
    return 0;
}

int l_SetStaticFrame(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 3 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || !IsNumber(L, 3))
        return Fail(L, "Kesh::l_SetStaticFrame");
    p->SetAnim(0, Int(L, 2), eDontCrossfade, 0, 100);
    p->SetAnimPhase(0, Int(L, 3));
    return 0;
}

int l_SetAnimSpeedModifier(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return Fail(L, "Kesh::l_SetAnimSpeedModifier");
    WithEx(L, p)->SetAnimSpeedModifier(Int(L, 2));
    return 0;
}

int l_GetAnimSpeedModifier(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetAnimSpeedModifier", 0);
    lua_pushinteger(L, p->GetAnimSpeedModifier());
    return 1;
}

const char kMaskUsage[] =
    "object:SetAnimMask[Inverse] - wrong number of parameters, must be object:SetAnimMask( mask [, channel=0 ] )!";

int SetAnimMaskReal(lua_State* L, bool bInverse)
{
    const int n = lua_gettop(L);
    if (n != 2 && n != 3) {
        LuaReportMessage(L, kMaskUsage, 1);
        return 0;
    }
    const int nMaskArg = n;
    GameObject* p = LiveObject(L, 1);
    const int t = lua_type(L, nMaskArg);
    size_t nLen = 0;
    const char* szName = t == LUA_TBOOLEAN ? nullptr : LuaToStringOrPStr(L, nMaskArg, nLen);
    if (!p || (n == 3 && !IsNumber(L, 2)) || (t != LUA_TBOOLEAN && !szName))
        return Fail(L, "Kesh::SetAnimMaskReal");
    const int32_t nChannel = n == 3 ? ScriptIndex(L, 2) : 0;
    p = WithEx(L, p);
    if (t == LUA_TBOOLEAN && lua_toboolean(L, nMaskArg))
        return 0;
    const std::string sName = szName ? std::string(szName, nLen) : std::string();
    int32_t nMask = -1;
    if (!sName.empty()) {
        nMask = p->m_pEntity ? p->m_pEntity->FindAnimMask(sName.c_str()) : -1;
        if (nMask < 0) {
            const std::string sMessage = "object:SetAnimMask[Inverse] - Unknown mask \"" + sName + "\"";
            LuaReportMessage(L, sMessage.c_str(), 1);
        }
    }
    p->SetAnimMask(nChannel, nMask, bInverse);
    return 0;
}

int l_SetAnimMask(lua_State* L)
{
    return SetAnimMaskReal(L, false);
}

int l_SetAnimMaskInverse(lua_State* L)
{
    return SetAnimMaskReal(L, true);
}

int l_HasAnimMask(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    StrID name;
    if (!p || !ReadName(L, 2, name))
        return LuaReportNil(L, "Kesh::l_HasAnimMask");
    const Entity::AnimMask* pMask =
        p->m_pEntity ? p->m_pEntity->GetAnimMask(p->m_pEntity->FindAnimMask(name.c_str())) : nullptr;
    lua_pushboolean(L, pMask && pMask->m_Bones.size() * sizeof(Entity::AnimMask::BoneWeight) >= 16);
    return 1;
}

int l_FindAnimChannel(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    int32_t nState = 0;
    if (!p || LuaGetState(L, 2, nState))
        return FailInt(L, "Kesh::l_FindAnimChannel", -1);
    lua_pushinteger(L, p->FindAnimChannel(nState) + 1);
    return 1;
}

int l_HasAnim(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    int32_t nState = 0;
    if (!p || LuaGetState(L, 2, nState))
        return FailBool(L, "Kesh::l_HasAnim", false);
    lua_pushboolean(L, p->HasAnim(nState));
    return 1;
}

// obj [, channel]: the object and the object channel, or null after the report.
GameObject* ChannelQuery(lua_State* L, const char* szName, int32_t& nChannel)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !OptionalNumbers(L, n, 2)) {
        Fail(L, szName);
        return nullptr;
    }
    nChannel = ChannelArg(L, n, 2);
    return p;
}

template <int32_t (GameObject::*Get)(int32_t), int64_t nNeutral>
int ChannelInt(lua_State* L, const char* szName)
{
    int32_t nChannel = 0;
    GameObject* p = ChannelQuery(L, szName, nChannel);
    lua_pushinteger(L, p ? (p->*Get)(nChannel) : nNeutral);
    return 1;
}

int l_GetAnim(lua_State* L)
{
    return ChannelInt<&GameObject::GetAnim, -1>(L, "Kesh::l_GetAnim");
}
int l_GetAnimPhase(lua_State* L)
{
    return ChannelInt<&GameObject::GetAnimPhase, 0>(L, "Kesh::l_GetAnimPhase");
}
int l_GetAnimSpeed(lua_State* L)
{
    return ChannelInt<&GameObject::GetAnimSpeed, 0>(L, "Kesh::l_GetAnimSpeed");
}
int l_GetAnimWeight(lua_State* L)
{
    return ChannelInt<&GameObject::GetAnimWeight, 0>(L, "Kesh::l_GetAnimWeight");
}
int l_GetAnimStartTime(lua_State* L)
{
    return ChannelInt<&GameObject::GetAnimStartTime, 0>(L, "Kesh::l_GetAnimStartTime");
}
int l_GetAnimFlags(lua_State* L)
{
    return ChannelInt<&GameObject::GetAnimFlags, -1>(L, "Kesh::l_GetAnimFlags");
}

int l_IsAnimLooping(lua_State* L)
{
    int32_t nChannel = 0;
    GameObject* p = ChannelQuery(L, "Kesh::l_IsAnimLooping", nChannel);
    lua_pushboolean(L, p ? p->IsAnimLooping(nChannel) : true);
    return 1;
}

int l_IsStaticAnim(lua_State* L)
{
    const int n = lua_gettop(L);
    Entity* pEntity = nullptr;
    int32_t nState = 0;
    if (n == 1) {
        GameObject* p = LiveObject(L, 1);
        if (!p)
            return FailBool(L, "Kesh::l_IsStaticAnim", true);
        lua_pushboolean(L, !p->m_pEntity || GetEntityLink()->GetStateDuration(p->m_pEntity, p->m_nState) == 0);
        return 1;
    }
    if (n != 2 || !IsNumber(L, 2) || LuaGetEntity(L, pEntity))
        return FailBool(L, "Kesh::l_IsStaticAnim", true);
    nState = Int(L, 2);
    lua_pushboolean(L, pEntity->GetStateDuration(nState) == 0);
    return 1;
}

int l_GetAnimDebug(lua_State* L)
{
    int32_t nChannel = 0;
    GameObject* p = ChannelQuery(L, "Kesh::l_GetAnimDebug", nChannel);
    if (!p) {
        lua_pushinteger(L, 0);
        return 1;
    }
    char buf[256];
    if (!p->GetAnimDebug(buf, nChannel))
        return 0;
    lua_pushstring(L, buf);
    return 1;
}

int l_SetFrameAnimationSpeed(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return Fail(L, "Kesh::l_SetFrameAnimationSpeed");
    if (p->m_uGameFlags & gofFrameAnimatedTexture)
        p->SetFrameAnimationSpeed(Int(L, 2));
    return 0;
}

int l_SetFrameAnimationPlaybackOrder(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2))
        return Fail(L, "Kesh::l_SetFrameAnimationPlaybackOrder");
    if (p->m_uGameFlags & gofFrameAnimatedTexture)
        p->SetFrameAnimationPlaybackOrder(Int(L, 2));
    return 0;
}

int l_InitTextureAnimation(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (p && (p->m_uGameFlags & gofFrameAnimatedTexture))
        p->InitFrameAnimation();
    return 0;
}

// ---- states

int l_SetState(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 && n <= 4 ? LiveObject(L, 1) : nullptr;
    int32_t nState = 0;
    if (!p || (n >= 2 && LuaGetState(L, 2, nState)) || !OptionalNumbers(L, n, 3))
        return LuaReportNil(L, "Kesh::l_SetState");
    const int32_t nFlags = n >= 3 ? Int(L, 3) : 0;
    const int32_t nSpeed = n >= 4 ? Int(L, 4) : 1000;
    if (nFlags != 0 || nSpeed != 1000 || !StateLoops(p, nState))
        p = WithEx(L, p);
    p->SetState(nState, nFlags, nSpeed);
    lua_pushinteger(L, p->GetCurrentAnimDuration());
    return 1;
}

// The sleep of PlayState: count <= 0 sleeps -count ms, otherwise count x the duration, formed
// in 64 bits and capped (1000 ms when it comes out <= 0).
int32_t PlayStateSleep(int32_t nCount, int32_t nDuration)
{
    if (nCount <= 0)
        return int32_t(-int64_t(nCount) > nAnimNeverMs ? nAnimNeverMs : -int64_t(nCount));
    const int64_t t = int64_t(nCount) * nDuration;
    if (t <= 0)
        return 1000;
    return int32_t(t > nAnimNeverMs ? nAnimNeverMs : t);
}

int l_PlayState(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 2 && n <= 4 ? LiveObject(L, 1) : nullptr;
    int32_t nState = 0;
    if (!p || LuaGetState(L, 2, nState) || !OptionalNumbers(L, n, 3))
        return LuaReportNil(L, "Kesh::l_PlayState");
    const int32_t nCount = n >= 3 ? Int(L, 3) : 1;
    const int32_t nFlags = n >= 4 ? Int(L, 4) : 0;
    if (!StateLoops(p, nState))
        p = WithEx(L, p);
    p->SetState(nState, nFlags, 1000);
    return LuaThreadSleep(L, PlayStateSleep(nCount, p->GetCurrentAnimDuration()));
}

int l_GetState(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_GetState", -1);
    lua_pushinteger(L, p->m_nState);
    return 1;
}

// entity, state: false after the report.
bool EntityState(lua_State* L, int nCount, Entity*& pEntity, int32_t& nState)
{
    return lua_gettop(L) == nCount && !LuaGetEntity(L, pEntity) && !LuaGetState(L, 2, nState);
}

int l_HasState(lua_State* L)
{
    Entity* e = nullptr;
    int32_t nState = -1;
    if (lua_gettop(L) != 2 || LuaGetEntity(L, e) || LuaGetStateOrDefault(L, nState))
        return FailBool(L, "Kesh::l_HasState", false);
    lua_pushboolean(L, nState != -1 && e->HasState(nState));
    return 1;
}

int l_GetNumStates(lua_State* L)
{
    Entity* e = nullptr;
    if (lua_gettop(L) != 1 || LuaGetEntity(L, e))
        return FailInt(L, "Kesh::l_GetNumStates", 0);
    lua_pushinteger(L, e->m_nStates);
    return 1;
}

int l_EnumValidStates(lua_State* L)
{
    Entity* e = nullptr;
    if (lua_gettop(L) != 1 || LuaGetEntity(L, e)) {
        Fail(L, "Kesh::l_EnumValidStates");
        lua_newtable(L);
        return 1;
    }
    std::vector<int32_t> states;
    e->EnumValidStates(states);
    lua_createtable(L, int(states.size()), 0);
    for (size_t i = 0; i < states.size(); ++i) {
        lua_pushinteger(L, states[i]);
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

int l_GetStates(lua_State* L)
{
    Entity* e = nullptr;
    if (lua_gettop(L) != 1 || LuaGetEntity(L, e)) {
        Fail(L, "Kesh::l_GetStates");
        lua_newtable(L);
        return 1;
    }
    std::vector<int32_t> states;
    e->EnumValidStates(states);
    lua_createtable(L, int(states.size()), 0);
    lua_Integer k = 0;
    for (int32_t s : states)
        if (const char* sz = e->GetStateName(s)) {
            lua_pushstring(L, sz);
            lua_rawseti(L, -2, ++k);
        }
    return 1;
}

int l_GetStateMoments(lua_State* L)
{
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!EntityState(L, 2, e, nState)) {
        Fail(L, "Kesh::l_GetStateMoments");
        lua_newtable(L);
        return 1;
    }
    const int32_t n = e->GetStateMomentsCount(nState);
    lua_createtable(L, n, 0);
    for (int32_t i = 0; i < n; ++i) {
        StrID id;
        int32_t t = 0;
        e->GetStateMoment(nState, i, id, t);
        lua_createtable(L, 0, 2);
        lua_pushstring(L, id.c_str());
        lua_setfield(L, -2, "type");
        lua_pushinteger(L, t);
        lua_setfield(L, -2, "time");
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int l_IsEntityAnimLooping(lua_State* L)
{
    StrID name;
    int32_t nState = 0;
    if (lua_gettop(L) != 2 || !ReadName(L, 1, name) || LuaGetState(L, 2, nState))
        return FailInt(L, "Kesh::l_IsEntityAnimLooping", -1);
    Entity* e = GetEntityLink()->FindEntity(name);
    lua_pushboolean(L, e && e->IsStateLooping(nState));
    return 1;
}

int l_GetAnimMomentsCount(lua_State* L)
{
    const int n = lua_gettop(L);
    Entity* e = nullptr;
    int32_t nState = 0;
    StrID type;
    if ((n != 2 && n != 3) || LuaGetEntity(L, e) || LuaGetState(L, 2, nState) || (n == 3 && !ReadName(L, 3, type)))
        return FailInt(L, "Kesh::l_GetAnimMomentsCount", -1);
    lua_pushinteger(L, n == 3 ? e->CountAnimMoments(nState, type) : e->GetStateMomentsCount(nState));
    return 1;
}

int l_GetAnimMomentType(lua_State* L)
{
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!EntityState(L, 3, e, nState) || !IsNumber(L, 3))
        return FailBool(L, "Kesh::l_GetAnimMomentType", false);
    const int32_t nIndex = Int(L, 3);
    if (nIndex < 1)
        return 0;
    StrID id;
    int32_t t = -1;
    e->FindStateMoment(nState, 0, false, nIndex - 1, StrID(), id, t);
    if (t < 0)
        return 0;
    lua_pushstring(L, id.c_str());
    return 1;
}

int l_GetAnimMoment(lua_State* L)
{
    const int n = lua_gettop(L);
    Entity* e = nullptr;
    int32_t nState = 0;
    StrID type;
    if ((n != 3 && n != 4) || LuaGetEntity(L, e) || LuaGetState(L, 2, nState) || !ReadName(L, 3, type) ||
        (n == 4 && !IsNumber(L, 4)))
        return FailBool(L, "Kesh::l_GetAnimMoment", false);
    const int32_t nIndex = n == 4 ? Int(L, 4) : 1;
    if (!e->HasState(nState)) {
        if (lua_type(L, 1) != LUA_TSTRING) {
            nState = LiveObject(L, 1)->m_nState;
        } else if (e->m_pStateMap) {
            nState = -1;
            for (int32_t i = 1; i < e->m_nStateMapSize && nState == -1; ++i)
                if (e->HasState(i))
                    nState = i;
        } else {
            nState = GetIdleState() > 0 ? GetIdleState() : -1;
        }
    }
    if (nIndex < 1)
        return 0;
    StrID id;
    int32_t t = -1;
    e->FindStateMoment(nState, 0, false, nIndex - 1, type, id, t);
    if (t < 0)
        return 0;
    lua_pushinteger(L, t);
    return 1;
}

// obj, channel, ...: the object, or null after the report.
GameObject* ChannelFirst(lua_State* L, int nMin, int nMax, const char* szName)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= nMin && n <= nMax ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2)) {
        Fail(L, szName);
        return nullptr;
    }
    return p;
}

int l_GetTypeOfMoment(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ChannelFirst(L, 2, 3, "Kesh::l_GetTypeOfMoment");
    if (!p || (n == 3 && !IsNumber(L, 3))) {
        if (p)
            Fail(L, "Kesh::l_GetTypeOfMoment");
        lua_pushboolean(L, 0);
        return 1;
    }
    const StrID id = p->GetTypeOfMoment(ScriptIndex(L, 2), n == 3 ? ScriptIndex(L, 3) : 0);
    if (id.IsEmpty())
        lua_pushboolean(L, 0);
    else
        lua_pushstring(L, id.c_str());
    return 1;
}

int l_GetTimeToMoment(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = ChannelFirst(L, 3, 4, "Kesh::l_GetTimeToMoment");
    StrID type;
    if (!p || !ReadName(L, 3, type) || (n == 4 && !IsNumber(L, 4))) {
        if (p)
            Fail(L, "Kesh::l_GetTimeToMoment");
        lua_pushboolean(L, 0);
        return 1;
    }
    const int32_t t = p->GetTimeToMoment(ScriptIndex(L, 2), type, n == 4 ? ScriptIndex(L, 4) : 0);
    if (t < 0)
        lua_pushboolean(L, 0);
    else
        lua_pushinteger(L, t);
    return 1;
}

int l_GetTimeToPhase(lua_State* L)
{
    GameObject* p = ChannelFirst(L, 3, 3, "Kesh::l_GetTimeToPhase");
    if (!p || !IsNumber(L, 3)) {
        if (p)
            Fail(L, "Kesh::l_GetTimeToPhase");
        lua_pushinteger(L, 0);
        return 1;
    }
    const int32_t t = p->GetTimeToPhase(ScriptIndex(L, 2), Int(L, 3));
    if (t == -1)
        return 0;
    lua_pushinteger(L, t);
    return 1;
}

// The answer for an object without an entity, with its report.
int32_t TimeToAnimEnd(lua_State* L, GameObject* p, int32_t nChannel)
{
    if (p->m_pEntity)
        return p->GetTimeToAnimEnd(nChannel);
    char buf[1024];
    std::snprintf(buf, sizeof buf, "GetTimeToAnimEnd called for object of class %s with no entity",
                  p->GetClassName().c_str());
    LuaReportMessage(L, buf, 1);
    return 1000;
}

int l_GetTimeToAnimEnd(lua_State* L)
{
    int32_t nChannel = 0;
    GameObject* p = ChannelQuery(L, "Kesh::l_GetTimeToAnimEnd", nChannel);
    lua_pushinteger(L, p ? TimeToAnimEnd(L, p, nChannel) : -1);
    return 1;
}

int l_TimeFromAnimStart(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailInt(L, "Kesh::l_TimeFromAnimStart", -1);
    lua_pushinteger(L, int64_t(p->GetCurrentAnimDuration()) - TimeToAnimEnd(L, p, 0));
    return 1;
}

int l_GetAnimDuration(lua_State* L)
{
    const int n = lua_gettop(L);
    if (lua_type(L, 1) != LUA_TSTRING) {
        GameObject* p = n == 1 || n == 2 ? LiveObject(L, 1) : nullptr;
        int32_t nState = 0;
        if (!p || (n == 2 && LuaGetState(L, 2, nState)))
            return FailInt(L, "Kesh::l_GetAnimDuration", 0);
        lua_pushinteger(L, p->GetAnimDuration(n == 2 ? nState : p->m_nState, true));
        return 1;
    }
    Entity* e = nullptr;
    int32_t nState = 0;
    if (!EntityState(L, 2, e, nState))
        return FailInt(L, "Kesh::l_GetAnimDuration", 0);
    lua_pushinteger(L, e->GetStateDuration(nState));
    return 1;
}

// ---- step vectors and destinations

int l_GetStepVector(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 && n <= 6 && n != 4 ? LiveObject(L, 1) : nullptr;
    int32_t nState = 0;
    if (!p || (n >= 2 && LuaGetState(L, 2, nState)) || !OptionalNumbers(L, n, 3))
        return FailInt(L, "Kesh::l_GetStepVector", 0);
    int64_t nFrom = 0, nLength = -1, nPercent = 100;
    if (n >= 5 && (LuaGetInt64(L, 4, nFrom) || LuaGetInt64(L, 5, nLength) || (n == 6 && LuaGetInt64(L, 6, nPercent))))
        return FailInt(L, "Kesh::l_GetStepVector", 0);
    const int32_t nAngle = n >= 3 ? Int(L, 3) : p->GetWorldAngle();
    auto to32 = [](int64_t v) { return int32_t(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
    return LuaPushPoint(L, p->GetStepVector(n >= 2 ? nState : p->m_nState, nAngle, to32(nFrom), to32(nLength),
                                            to32(nPercent)));
}

int l_GetStepLength(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n == 1) {
        GameObject* p = LiveObject(L, 1);
        if (!p)
            return FailInt(L, "Kesh::l_GetStepLength", 0);
        lua_pushinteger(L, p->m_pEntity ? int64_t(p->m_pEntity->GetStepLength(p->m_nState)) * p->m_nScale / 100 : 0);
        return 1;
    }
    int32_t nState = 0;
    if (n != 2 || LuaGetState(L, 2, nState))
        return FailInt(L, "Kesh::l_GetStepLength", 0);
    if (lua_type(L, 1) == LUA_TSTRING) {
        StrID name;
        LuaGetStrID(L, 1, name);
        Entity* e = GetEntityLink()->FindEntity(name);
        lua_pushinteger(L, e ? e->GetStepLength(nState) : 0);
        return 1;
    }
    GameObject* p = LiveObject(L, 1);
    if (!p)
        return FailInt(L, "Kesh::l_GetStepLength", 0);
    lua_pushinteger(L, p->m_pEntity ? int64_t(p->m_pEntity->GetStepLength(nState)) * p->m_nScale / 100 : 0);
    return 1;
}

int l_EntityStepVector(lua_State* L)
{
    const int n = lua_gettop(L);
    StrID name;
    int32_t nState = 0;
    Entity* e = nullptr;
    if ((n == 2 || n == 4) && ReadName(L, 1, name) && !LuaGetState(L, 2, nState) && OptionalNumbers(L, n, 3))
        e = GetEntityLink()->FindEntity(name);
    if (!e || !e->HasState(nState))
        return LuaPushPoint(L, kZero);
    return LuaPushPoint(L, e->GetStepVector(nState, n == 4 ? Int(L, 3) : 0, 0, -1, 100, false));
}

int l_GetDestination(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return FailPoint(L, "Kesh::l_GetDestination", ptInvalidPos);
    const PathData* pPath = p->GetPathData();
    if (pPath && (pPath->m_uStatus.load(std::memory_order_relaxed) & 0x2000)) {
        if (!pPath->m_Path.empty())
            return LuaPushPoint(L, pPath->m_Path.front());
        if (!pPath->m_Destinations.empty())
            return LuaPushPoint(L, pPath->m_Destinations.front());
    }
    return LuaPushPoint(L, p->GetPos());
}

int l_GetDestlock(lua_State* L)
{
    GameObject* p = lua_gettop(L) == 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, "Kesh::l_GetDestlock");
    const PathData* pPath = p->GetPathData();
    if (!pPath || !pPath->m_pDestlock || !pPath->m_pDestlock->IsAlive()) {
        lua_pushnil(L);
        return 1;
    }
    PushGameObject(L, pPath->m_pDestlock);
    return 1;
}

int l_GetGravityHeightTime(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n == 3 || n == 4 ? LiveObject(L, 1) : nullptr;
    Point* pTarget = p ? ToPoint(L, 2) : nullptr;
    if (!pTarget || !IsNumber(L, 3) || (n == 4 && !IsNumber(L, 4)))
        return LuaReportNil(L, "Kesh::l_GetGravityHeightTime");
    const ExData* x = p->GetExData();
    int32_t g = n == 4 ? Int(L, 4) : (x ? x->m_nGravity : 0);
    if (g == 0)
        g = 980;
    Point to = *pTarget;
    if (to.z == Tamb::nInvalidZ)
        to.z = p->GetGroundZ(to);
    lua_pushinteger(L, GravityHeightTime(p->GetVisualPos(), to, Int(L, 3), g));
    return 1;
}

const luaL_Reg s_Functions[] = {
    {"SetAnim", l_SetAnim},
    {"ClearAnim", l_ClearAnim},
    {"SetAnimPhase", l_SetAnimPhase},
    {"SetRandAnimPhase", l_SetRandAnimPhase},
    {"SetAnimStartTime", l_SetAnimStartTime},
    {"SetAnimSpeed", l_SetAnimSpeed},
    {"SetAnimWeight", l_SetAnimWeight},
    {"SetStaticFrame", l_SetStaticFrame},
    {"SetAnimSpeedModifier", l_SetAnimSpeedModifier},
    {"GetAnimSpeedModifier", l_GetAnimSpeedModifier},
    {"SetAnimMask", l_SetAnimMask},
    {"SetAnimMaskInverse", l_SetAnimMaskInverse},
    {"HasAnimMask", l_HasAnimMask},
    {"FindAnimChannel", l_FindAnimChannel},
    {"HasAnim", l_HasAnim},
    {"GetAnim", l_GetAnim},
    {"GetAnimPhase", l_GetAnimPhase},
    {"GetAnimSpeed", l_GetAnimSpeed},
    {"GetAnimWeight", l_GetAnimWeight},
    {"GetAnimStartTime", l_GetAnimStartTime},
    {"GetAnimFlags", l_GetAnimFlags},
    {"IsAnimLooping", l_IsAnimLooping},
    {"GetAnimDebug", l_GetAnimDebug},
    {"SetFrameAnimationSpeed", l_SetFrameAnimationSpeed},
    {"SetFrameAnimationPlaybackOrder", l_SetFrameAnimationPlaybackOrder},
    {"InitTextureAnimation", l_InitTextureAnimation},
    {"SetState", l_SetState},
    {"PlayState", l_PlayState},
    {"GetState", l_GetState},
    {"TypeOfMoment", l_GetTypeOfMoment},
    {"TimeToMoment", l_GetTimeToMoment},
    {"TimeToPhase", l_GetTimeToPhase},
    {"TimeToAnimEnd", l_GetTimeToAnimEnd},
    {"TimeFromAnimStart", l_TimeFromAnimStart},
    {"GetStepVector", l_GetStepVector},
    {"GetDestination", l_GetDestination},
    {"GetDestlock", l_GetDestlock},
    {"GetGravityHeightTime", l_GetGravityHeightTime},
    {nullptr, nullptr},
};

// Registered as globals and again as object functions.
const luaL_Reg s_EntityFunctions[] = {
    {"IsStaticAnim", l_IsStaticAnim},
    {"HasState", l_HasState},
    {"GetNumStates", l_GetNumStates},
    {"EnumValidStates", l_EnumValidStates},
    {"GetStates", l_GetStates},
    {"GetStateMoments", l_GetStateMoments},
    {"GetAnimMomentsCount", l_GetAnimMomentsCount},
    {"GetAnimMomentType", l_GetAnimMomentType},
    {"GetAnimMoment", l_GetAnimMoment},
    {"GetAnimDuration", l_GetAnimDuration},
    {"GetStepLength", l_GetStepLength},
    {nullptr, nullptr},
};

const luaL_Reg s_GlobalFunctions[] = {
    {"IsEntityAnimLooping", l_IsEntityAnimLooping},
    {"GetEntityStepVector", l_EntityStepVector},
    {nullptr, nullptr},
};

} // namespace

void RegisterObjectAnimFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_EntityFunctions);
    LuaRegisterFunctions(L, nullptr, s_EntityFunctions);
    LuaRegisterFunctions(L, nullptr, s_GlobalFunctions);
}

} // namespace Kesh
