// Script functions of particle objects and of object sounds.
#include "Tamb/sound/sndLiveSound.h"
#include "lua/lauxlib.h"
#include "objects/luaObjectFuncs.h"
#include "objects/objGameObject.h"
#include "objects/objParticles.h"

namespace Kesh {

using namespace ObjLua;

namespace {

// Exactly n arguments and a live object first.
GameObject* ObjArgs(lua_State* L, int n)
{
    // Explicit nils count towards lua_gettop, so (object, true, nil) has three arguments and fails
    // a check for two.
    return lua_gettop(L) == n ? LiveObject(L, 1) : nullptr;
}

// A missing name leaves id empty and clears the object's particles name. A second argument that is
// present but can't be read as a string is reported instead, so a wrong value never clears the
// name by accident. Arguments after the second are ignored.
int l_ObjSetParticlesName(lua_State* L)
{
    constexpr const char* szName = "Kesh::l_ObjSetParticlesName";
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 ? LiveObject(L, 1) : nullptr;
    if (!p)
        return LuaReportNil(L, szName);
    StrID id;
    if (n >= 2) {
        size_t nLen = 0;
        const char* sz = LuaToStringOrPStr(L, 2, nLen);
        if (!sz)
            return LuaReportNil(L, szName);
        id = StrID(sz);
    }
    lua_pushboolean(L, p->SetParticlesName(id));
    return 1;
}

int l_ObjGetParticlesName(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_ObjGetParticlesName");
    const StrID id = p->GetParticlesName();
    // An object without a name gives the script an empty string; nil is left for the error path.
    lua_pushstring(L, id.IsEmpty() ? "" : id.c_str());
    return 1;
}

// Reports nothing: anything but (object, true) does nothing.
int l_SetImportantParticles(lua_State* L)
{
    GameObject* p = ObjArgs(L, 2);
    if (!p || !IsBool(L, 2) || !lua_toboolean(L, 2))
        return 0;
    if (CustomData* c = p->GetCustomData())
        c->m_Words[0] |= 0x80000000u;
    return 0;
}

// One alive object (its particles name) or one name; every other case the empty name.
ParticleSystemInfo QueryDefinition(lua_State* L)
{
    // The fields keep their defaults on each path that skips the lookup, and those are the values
    // the three query functions below then push. None of them reports an error.
    ParticleSystemInfo info;
    if (lua_gettop(L) != 1)
        return info;
    StrID id;
    size_t nLen = 0;
    // A live object settles the choice even when its name is empty; the string reading is tried
    // only when argument 1 is no live object.
    if (GameObject* p = LiveObject(L, 1))
        id = p->GetParticlesName();
    else if (const char* sz = LuaToStringOrPStr(L, 1, nLen))
        id = StrID(sz);
    if (!id.IsEmpty())
        GetParticleLibrary().FindParticleSystem(id, info);
    return info;
}

int l_GetParticleSystemDuration(lua_State* L)
{
    lua_pushinteger(L, QueryDefinition(L).nDuration);
    return 1;
}

int l_IsParticleSystemVanishing(lua_State* L)
{
    lua_pushboolean(L, QueryDefinition(L).bVanish);
    return 1;
}

int l_IsParticleSystemEternal(lua_State* L)
{
    lua_pushboolean(L, QueryDefinition(L).bEternal);
    return 1;
}

int l_HasParticles(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return FailBool(L, "Kesh::l_HasParticles", false);
    void* pRender = p->GetParticleRenderObj();
    // The library is asked only when there is a render object; without one the answer is false.
    lua_pushboolean(L, pRender && GetParticleLibrary().HasEmitterInstances(pRender));
    return 1;
}

int l_StopEmitters(lua_State* L)
{
    GameObject* p = ObjArgs(L, 1);
    if (!p)
        return LuaReportNil(L, "Kesh::l_StopEmitters");
    if (void* pRender = p->GetParticleRenderObj())
        GetParticleLibrary().StopEmitters(pRender);
    // The name is cleared even when there was no render object to stop emitters on.
    p->SetParticlesName(StrID());
    return 0;
}

// Success in l_SetSound returns no value, so a script can detect a refused call by getting this
// string back.
int BadParams(lua_State* L)
{
    Fail(L, "Kesh::l_SetSound");
    lua_pushliteral(L, "bad params");
    return 1;
}

// (obj, name, type name [, volume [, fade time [, looping]]]) when argument 3 is a string,
// else (obj, name [, volume [, fade time]]).
int l_SetSound(lua_State* L)
{
    const int n = lua_gettop(L);
    // lua_type tells real strings from numbers, which lua_isstring would not. So (obj, "a", 500)
    // takes 500 as the volume, while (obj, "a", "500") takes "500" as the type name.
    const bool bTyped = n >= 3 && lua_type(L, 3) == LUA_TSTRING;
    if (n < 2 || (bTyped && n > 6) || (!bTyped && n > 4))
        return BadParams(L);
    GameObject* p = LiveObject(L, 1);
    if (!p || lua_type(L, 2) != LUA_TSTRING)
        return BadParams(L);
    const int nFirstNumber = bTyped ? 4 : 3;
    // Checks volume and fade time, as far as they were passed. The upper bound keeps argument 6,
    // the looping boolean, out of the number test.
    for (int i = nFirstNumber; i <= n && i < nFirstNumber + 2; ++i)
        if (!IsNumber(L, i))
            return BadParams(L);
    if (bTyped && n >= 6 && !IsBool(L, 6))
        return BadParams(L);
    // Example: (obj, "a", "b", 500) is typed, so nFirstNumber is 4, the volume is 500 and the fade
    // time stays 0. Without numbers the volume is 1000.
    const int32_t nVolume = n >= nFirstNumber ? Int(L, nFirstNumber) : 1000;
    const int32_t nFade = n >= nFirstNumber + 1 ? Int(L, nFirstNumber + 1) : 0;
    const bool bLooping = bTyped && n >= 6 && lua_toboolean(L, 6);
    // Done after all argument checks, so a refused call adds no component. The returned pointer
    // replaces p and must be the one used from here on.
    p = EnsureObjectComponents(p, cfComponentSound, L, 1);
    p->SetSound(lua_tostring(L, 2), bTyped ? lua_tostring(L, 3) : nullptr, nVolume, nFade, bLooping);
    return 0;
}

int l_StopSound(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 1 ? LiveObject(L, 1) : nullptr;
    if (!p || (n >= 2 && !IsNumber(L, 2)))
        return LuaReportNil(L, "Kesh::l_StopSound");
    const int32_t nFade = n >= 2 ? Int(L, 2) : 0;
    {
        // The lock covers both the lookup and the use of pVoice, and is released before the
        // object's own StopSound runs. The voice number comes from the object's sound data, so the
        // fade is set before that call.
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        const SoundData* s = p->GetSoundData();
        if (Tamb::Sound* pVoice = s ? Tamb::FindLiveSound(s->m_nVoice) : nullptr)
            pVoice->SetVolume(-1, nFade);
    }
    p->StopSound();
    return 0;
}

int l_SetSoundVolume(lua_State* L)
{
    const int n = lua_gettop(L);
    GameObject* p = n >= 2 ? LiveObject(L, 1) : nullptr;
    if (!p || !IsNumber(L, 2) || (n >= 3 && !IsNumber(L, 3)))
        return LuaReportNil(L, "Kesh::l_SetSoundVolume");
    const int32_t nVolume = Int(L, 2);
    const int32_t nTime = n >= 3 ? Int(L, 3) : 0;
    p = EnsureObjectComponents(p, cfComponentSound, L, 1);
    SoundData* s = p->GetSoundData();
    if (!s)
        return 0;
    // The values are stored even when no voice is playing; a live voice also gets them directly
    // below.
    s->m_nVolume = nVolume;
    s->m_nFadeTime = nTime;
    if (s->m_nVoice) {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        // A nonzero voice number may no longer have a live sound, hence the null test. The lock is
        // held while the pointer is in use.
        if (Tamb::Sound* pVoice = Tamb::FindLiveSound(s->m_nVoice))
            pVoice->SetVolume(nVolume, nTime);
    }
    return 0;
}

const luaL_Reg s_Functions[] = {
    {"SetParticlesName", l_ObjSetParticlesName},
    {"GetParticlesName", l_ObjGetParticlesName},
    {"SetImportantParticles", l_SetImportantParticles},
    {"GetParticleSystemDuration", l_GetParticleSystemDuration},
    {"IsParticleSystemVanishing", l_IsParticleSystemVanishing},
    {"IsParticleSystemEternal", l_IsParticleSystemEternal},
    {"HasParticles", l_HasParticles},
    {"StopEmitters", l_StopEmitters},
    {"SetSound", l_SetSound},
    {"StopSound", l_StopSound},
    {"SetSoundVolume", l_SetSoundVolume},
    {nullptr, nullptr}};

} // namespace

void RegisterObjectParticleSoundFunctions(lua_State* L)
{
    LuaRegisterFunctions(L, "g_CObjectFuncs", s_Functions);
}

} // namespace Kesh
