/*
 * Gives Lua scripts control of sound: they load catalogues of sound types and banks, start sounds,
 * steer running ones and append recorded voice. Types must be loaded before the banks that name
 * them, because a bank looks up its type once, while loading. Starting a sound answers an integer
 * handle, and later calls look the sound up again by that handle, so one that has ended is simply
 * not found. The sound table lock guards work on live sounds and catalogue loading.
 * RegisterSoundFunctions makes the functions visible to scripts; the only state kept here is the
 * voice recording flag.
 */
#include "Kesh/api/apiSound.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objListener.h"
#include "Kesh/online/onSteam.h"
#include "Kesh/os/osDebugPrint.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaError.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/script/luaRegister.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathRandom.h"
#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundFile.h"
#include "Tamb/sound/sndSoundLib.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"

namespace Kesh {

namespace {

// The last recording state that Steam accepted. l_RecordVoice compares against it to call Steam
// only on a change.
bool s_bRecording = false;

// Saturates instead of wrapping, so 3000000000 becomes 2147483647.
int32_t Clamp32(int64_t n)
{
    return int32_t(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
}

// A number floored to 64 bits (0 for anything else, and for values without an integer).
int64_t Int64At(lua_State* L, int i)
{
    int64_t n = 0;
    // The LuaGet readers answer non-zero on failure, so a true result here means that no integer
    // was read.
    if (lua_type(L, i) != LUA_TNUMBER || LuaGetInt64(L, i, n))
        return 0;
    return n;
}

// A missing argument reads as 0, which callers use as the default for fades, offsets and handles.
int32_t IntAt(lua_State* L, int i)
{
    return Clamp32(Int64At(L, i));
}

// Unlike lua_isstring, the type test does not take a plain number for text, which lets callers
// treat numbers as handles.
bool IsText(lua_State* L, int i)
{
    return lua_type(L, i) == LUA_TSTRING || lua_topstr(L, i);
}

// A text argument or null.
const char* TextAt(lua_State* L, int i)
{
    const char* sz = nullptr;
    return LuaGetString(L, i, sz) ? nullptr : sz;
}

// Only tables are tried as objects; anything else, or a table that yields no object, gives null.
GameObject* ObjectAt(lua_State* L, int i)
{
    GameObject* p = nullptr;
    if (lua_type(L, i) != LUA_TTABLE || LuaGetGameObject(L, i, p))
        return nullptr;
    return p;
}

// The stored form of a "mindistance" in world units: the squared back-end distance, -1 for
// none.
float MinDistance(lua_State* L, int i)
{
    if (lua_type(L, i) != LUA_TNUMBER)
        return -1.0f;
    const double m = lua_tonumber(L, i);
    // Written as a negated test so that NaN also ends up as -1.
    if (!(m > 0.0))
        return -1.0f;
    // A script value of 500 becomes 5.0 and is stored as 25. The cap keeps the later narrowing to
    // float within range.
    const double s = m * 0.01;
    return float(std::min(s * s, double(FLT_MAX)));
}

// Fields of the table at t (absolute index).
int64_t IntField(lua_State* L, int t, const char* szKey)
{
    // The field is pushed, read at the top and popped, so the stack ends as it began. The loaders
    // count on that, since they keep using the table's index.
    lua_getfield(L, t, szKey);
    const int64_t n = Int64At(L, -1);
    lua_pop(L, 1);
    return n;
}

bool TruthField(lua_State* L, int t, const char* szKey)
{
    // Lua truth applies: a missing field is false, but the number 0 is true.
    lua_getfield(L, t, szKey);
    const bool b = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return b;
}

float MinDistanceField(lua_State* L, int t, const char* szKey)
{
    lua_getfield(L, t, szKey);
    const float f = MinDistance(L, -1);
    lua_pop(L, 1);
    return f;
}

// The text of a field copied out (empty when it is no text); numbers converted when asked.
bool TextField(lua_State* L, int t, const char* szKey, std::string& sOut, bool bNumbers)
{
    lua_getfield(L, t, szKey);
    const char* sz = nullptr;
    bool bOk = false;
    if (bNumbers && lua_type(L, -1) == LUA_TNUMBER)
    {
        // lua_tostring turns the number into a string in its stack slot. That slot is the copy
        // pushed by lua_getfield, so the script's table keeps its number.
        sOut = lua_tostring(L, -1);
        bOk = true;
    }
    else if (!LuaGetString(L, -1, sz))
    {
        // Copied before the pop, because the Lua string may be collected once it is off the stack.
        sOut = sz;
        bOk = true;
    }
    lua_pop(L, 1);
    return bOk;
}

int Report(lua_State* L, const char* szFunction, const char* szCondition)
{
    // The 0 returned is a count of Lua results, so callers can return this call directly.
    LuaReportError(L, szFunction, szCondition, 1);
    return 0;
}

int ReportTrue(lua_State* L, const char* szFunction, const char* szCondition)
{
    // The loaders answer true for a failure and nothing for success, which LoadList uses to tell
    // them apart.
    Report(L, szFunction, szCondition);
    lua_pushboolean(L, 1);
    return 1;
}

int PushFalseAnd(lua_State* L, const char* szText)
{
    lua_pushboolean(L, 0);
    lua_pushstring(L, szText);
    return 2;
}

// ---- catalogues ----------------------------------------------------------------------------

// The type table on top of the stack; 0 results on success, else true pushed (1).
int LoadTypeOnTop(lua_State* L)
{
    static const char szFn[] = "Kesh::l_LoadSoundType";
    if (!lua_istable(L, -1))
        return ReportTrue(L, szFn, "lua_istable(L, -1)");
    // An absolute index, since -1 would move with each field pushed.
    const int t = lua_gettop(L);
    std::string sName;
    if (!TextField(L, t, "name", sName, true))
        return ReportTrue(L, szFn, "pName");
    // Held until the return, so no other holder of the lock meets a half-filled type.
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    Tamb::SoundType* p = Tamb::CreateSoundType(sName.c_str());
    if (!p)
        return ReportTrue(L, szFn, "pName");
    p->m_uFlags = 0;
    p->m_nLimit = Clamp32(IntField(L, t, "channels"));
    // Catalogue volumes are multiplied by 10: 100 is stored as 1000, the MaxVolume given to
    // scripts. The inner clamp keeps the product within 64 bits, the outer one brings it back to
    // 32.
    p->m_nTypeVolume = Clamp32(int64_t(Clamp32(IntField(L, t, "volume"))) * 10);
    std::string sGroup;
    p->m_Group = TextField(L, t, "group", sGroup, false) ? StrID(sGroup.c_str()) : StrID();
    p->m_fMinDistance = MinDistanceField(L, t, "mindistance");
    // The flag is the reverse of the key, so a type without "enable" is disabled.
    if (!TruthField(L, t, "enable"))
        p->m_uFlags |= Tamb::uSoundTypeDisabled;
    const struct
    {
        const char* szKey;
        uint32_t uFlag;
    } flags[] = {{"replace", Tamb::uSoundReplace},       {"positional", Tamb::uSoundTypePositional},
                 {"reverb", Tamb::uSoundTypeReverb},      {"pause", Tamb::uSoundTypePausable},
                 {"restricted", Tamb::uSoundTypeRestricted}};
    // A missing key leaves its flag clear, as the flags were zeroed above.
    for (const auto& f : flags)
        if (TruthField(L, t, f.szKey))
            p->m_uFlags |= f.uFlag;
    return 0;
}

int LoadBankOnTop(lua_State* L)
{
    static const char szFn[] = "Kesh::l_LoadSoundBank";
    if (!lua_istable(L, -1))
        return ReportTrue(L, szFn, "lua_istable(L, -1)");
    // The bank's settings are named fields of this table, and its samples are the tables in the
    // array part.
    const int t = lua_gettop(L);
    std::string sName;
    if (!TextField(L, t, "name", sName, true))
        return ReportTrue(L, szFn, "pName");
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    Tamb::SoundBank* b = Tamb::CreateSoundBank(sName.c_str());
    if (!b)
        return ReportTrue(L, szFn, "pName");
    // Everything is reset first, so loading a bank again replaces its samples instead of adding to
    // them. A duration of -1 means unknown to l_GetSoundDuration.
    b->m_uFlags = 0;
    b->m_aFiles.clear();
    b->m_aWeights.clear();
    b->m_nDurationMs = -1;
    b->m_nTotalWeight = -1;
    b->m_nLastPick = -1;
    b->m_nDefaultFadeMs = 0;
    std::string sType;
    const bool bTypeText = TextField(L, t, "type", sType, false);
    // The type is resolved now and not looked up again when playing. A bank without a valid type
    // still loads, but l_PlaySound then refuses it, even if the script passes a type.
    b->m_pType = bTypeText ? Tamb::FindSoundTypeByName(sType.c_str()) : nullptr;
    if (!b->m_pType)
        DebugPrint("SoundBank '%s' has invalid type '%s'", sName.c_str(), sType.c_str());
    if (TruthField(L, t, "looping"))
        b->m_uFlags |= Tamb::uSoundBankLooping;
    // Scaled by 10 like a type's volume.
    b->m_nVolume = Clamp32(int64_t(Clamp32(IntField(L, t, "volume"))) * 10);
    b->m_fMinDistance = MinDistanceField(L, t, "mindistance");
    b->m_nSilenceWeight = Clamp32(IntField(L, t, "silence_frequency"));
    b->m_nLoopStart = Clamp32(IntField(L, t, "loop_start"));
    b->m_nLoopEnd = Clamp32(IntField(L, t, "loop_end"));
    b->m_nOffset = Clamp32(IntField(L, t, "offset"));
    const lua_Integer n = lua_Integer(lua_rawlen(L, t));
    for (lua_Integer i = 1; i <= n; ++i)
    {
        lua_rawgeti(L, t, i);
        if (!lua_istable(L, -1))
        {
            // An entry that is no table ends the load with true. Samples read before it stay in
            // the bank.
            Report(L, szFn, "lua_istable(L, -1)");
            lua_pop(L, 1);
            lua_pushboolean(L, 1);
            return 1;
        }
        const int e = lua_gettop(L);
        const int32_t nFrequency = Clamp32(IntField(L, e, "frequency"));
        std::string sFile;
        const bool bFile = TextField(L, e, "file", sFile, false);
        lua_pop(L, 1);
        // Entries with frequency 0 or without a file name are skipped quietly and do not fail the
        // load.
        if (nFrequency == 0 || !bFile || sFile.empty())
            continue;
        // The two vectors run in parallel: a weight belongs to the file at the same index, so both
        // must always grow together.
        b->m_aFiles.push_back(sFile);
        b->m_aWeights.push_back(nFrequency);
    }
    return 0;
}

int l_LoadSoundType(lua_State* L)
{
    // The loader reads the top of the stack, which here is the last argument passed.
    return LoadTypeOnTop(L);
}

int l_LoadSoundBank(lua_State* L)
{
    return LoadBankOnTop(L);
}

template <int (*Load)(lua_State*)>
int LoadList(lua_State* L, const char* szFn)
{
    if (!lua_istable(L, 1))
        return ReportTrue(L, szFn, "lua_istable(L, 1)");
    // Loads the elements in order and stops at the first failure; those loaded earlier stay.
    const lua_Integer n = luaL_len(L, 1);
    for (lua_Integer i = 1; i <= n; ++i)
    {
        const int nTop = lua_gettop(L);
        lua_geti(L, 1, i);
        if (const int r = Load(L))
        {
            // The failure's result is the function's.
            lua_replace(L, nTop + 1);
            lua_settop(L, nTop + 1);
            return r;
        }
        // Load leaves the element's table on the stack, so it is dropped here to keep the stack
        // from growing with the list.
        lua_settop(L, nTop);
    }
    return 0;
}

int l_LoadSoundTypes(lua_State* L)
{
    return LoadList<&LoadTypeOnTop>(L, "Kesh::l_LoadSoundTypes");
}

int l_LoadSoundBanks(lua_State* L)
{
    return LoadList<&LoadBankOnTop>(L, "Kesh::l_LoadSoundBanks");
}

int l_LoadSoundDurations(lua_State* L)
{
    const char* szFile = TextAt(L, 1);
    if (!szFile)
    {
        Report(L, "Kesh::l_LoadSoundDurations", "lua_tostring(L, 1)");
        lua_pushstring(L, "no file");
        return 1;
    }
    // A load error is only logged, and the script gets no result. A missing file name, in
    // contrast, is answered with a text.
    if (Tamb::ErrorText e = Tamb::LoadSoundDurations(szFile))
        KESH_LOG(g_LogDebug, "LoadDurationCache error: %s", e);
    return 0;
}

// ---- play ----------------------------------------------------------------------------------

struct PlayArgs
{
    // Both names point into Lua strings and hold only while those values stay on the stack.
    const char* szName = nullptr;
    const char* szType = nullptr;
    int64_t nVolume = 1000;
    // bFade, bLoud, bLoopStart and bLoopEnd record whether the script gave the value. Without them
    // an explicit 0 could not be told from a missing one, which takes the bank's setting.
    bool bFade = false;
    int32_t nFade = 0;
    bool bLooping = false;
    bool bPoint = false;
    Tamb::Point point;
    GameObject* pObject = nullptr;
    bool bLoud = false;
    // A squared distance, with -1 for none.
    float fLoud = -1.0f;
    int32_t nOffset = 0;
    bool bLoopStart = false, bLoopEnd = false;
    int32_t nLoopStart = 0, nLoopEnd = 0;
};

float LoudDistance(lua_State* L, int i)
{
    // Squared like a bank's minimum distance, but without the factor 0.01, so 30 becomes 900. Zero
    // is kept; negative values and NaN become -1.
    const double d = lua_tonumber(L, i);
    return d >= 0.0 ? float(std::min(d * d, double(FLT_MAX))) : -1.0f;
}

// The value at i as a point or a live object; false when it is present but neither.
bool ReadPlace(lua_State* L, int i, PlayArgs& a)
{
    // Nothing, nil and false all mean a sound without a place, which is valid.
    if (lua_isnoneornil(L, i) || (lua_type(L, i) == LUA_TBOOLEAN && !lua_toboolean(L, i)))
        return true;
    if (!LuaGetPoint(L, i, a.point))
    {
        a.bPoint = true;
        return true;
    }
    a.pObject = ObjectAt(L, i);
    return a.pObject != nullptr;
}

int l_PlaySound(lua_State* L)
{
    static const char szFn[] = "Kesh::l_PlaySound";
    // Two call forms fill the same structure: a single table with named fields, or name, optional
    // type, volume, fade, looping, place, loud distance and offset in a row. Success answers the
    // handle; failures mostly answer false and a text.
    PlayArgs a;
    const int nTop = lua_gettop(L);
    if (lua_type(L, 1) == LUA_TTABLE)
    {
        // The table form allows no further arguments and answers nil if there are any.
        if (nTop != 1)
        {
            Report(L, szFn, "");
            lua_pushnil(L);
            return 1;
        }
        lua_getfield(L, 1, "name");
        a.szName = TextAt(L, -1);
        lua_getfield(L, 1, "type");
        a.szType = TextAt(L, -1);
        lua_getfield(L, 1, "volume");
        if (lua_type(L, -1) == LUA_TNUMBER)
            a.nVolume = Int64At(L, -1);
        lua_getfield(L, 1, "fade_time");
        if ((a.bFade = lua_type(L, -1) == LUA_TNUMBER))
            a.nFade = IntAt(L, -1);
        lua_getfield(L, 1, "looping");
        a.bLooping = lua_toboolean(L, -1);
        lua_getfield(L, 1, "pos");
        // A "pos" or "obj" of the wrong kind is ignored here, whereas the positional form rejects
        // a bad place.
        a.bPoint = !LuaGetPoint(L, -1, a.point);
        lua_getfield(L, 1, "obj");
        a.pObject = ObjectAt(L, -1);
        lua_getfield(L, 1, "loud_distance");
        if ((a.bLoud = lua_type(L, -1) == LUA_TNUMBER))
            a.fLoud = LoudDistance(L, -1);
        lua_getfield(L, 1, "time_offset");
        a.nOffset = IntAt(L, -1);
        lua_getfield(L, 1, "loop_start");
        if ((a.bLoopStart = lua_type(L, -1) == LUA_TNUMBER))
            a.nLoopStart = IntAt(L, -1);
        lua_getfield(L, 1, "loop_end");
        if ((a.bLoopEnd = lua_type(L, -1) == LUA_TNUMBER))
            a.nLoopEnd = IntAt(L, -1);
        // The texts stay on the stack until the call ends.
    }
    else
    {
        a.szName = TextAt(L, 1);
        int i = 2;
        // The type may be left out, and the rest then moves up by one: the volume is argument 3
        // with a type and 2 without, the place 6 or 5. Loop start and end can be given only in the
        // table form.
        if (lua_type(L, 2) == LUA_TSTRING)
        {
            a.szType = lua_tostring(L, 2);
            i = 3;
        }
        if (lua_type(L, i) == LUA_TNUMBER)
            a.nVolume = Int64At(L, i);
        if ((a.bFade = lua_type(L, i + 1) == LUA_TNUMBER))
            a.nFade = IntAt(L, i + 1);
        a.bLooping = lua_toboolean(L, i + 2);
        if (!ReadPlace(L, i + 3, a))
        {
            Report(L, szFn, "!err");
            return PushFalseAnd(L, "invalid param");
        }
        if ((a.bLoud = lua_type(L, i + 4) == LUA_TNUMBER))
            a.fLoud = LoudDistance(L, i + 4);
        a.nOffset = IntAt(L, i + 5);
    }
    if (!a.szName)
    {
        Report(L, szFn, "pSample");
        return PushFalseAnd(L, "invalid param");
    }

    // The name is taken as the file itself, unless a bank below supplies one of its samples.
    std::string sFile = a.szName;
    Tamb::SoundType* pType = nullptr;
    int32_t nVolume = 0;
    uint32_t uFlags = 0;
    {
        // All that is needed from the bank is copied out in this block, and the lock is released
        // before the sound is started.
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        Tamb::SoundBank* pBank = Tamb::FindSoundBankByName(a.szName);
        // A bank's own type wins, and the type the script passed counts only when the name is no
        // bank.
        pType = pBank ? pBank->m_pType : Tamb::FindSoundTypeByName(a.szType);
        if (!pType)
        {
            DebugPrint("PlaySound '%s' with invalid sound type", a.szName);
            return PushFalseAnd(L, "invalid sound type");
        }
        int64_t nScaled = a.nVolume;
        if (pBank)
        {
            // The mask clears the sign bit, so the random number passed is never negative.
            const char* szPick = pBank->PickSample(AsyncRandom() & INT32_MAX);
            if (!szPick)
            {
                // A bank may pick nothing. The answer is then false without a text, unlike the
                // errors.
                lua_pushboolean(L, 0);
                return 1;
            }
            sFile = szPick;
            // Scripts pass any volume: the product is taken wide before the clamp.
            nScaled = int64_t(Clamp32(a.nVolume)) * pBank->m_nVolume / 1000;
        }
        // Volume 500 on a bank of volume 800 gives 500 * 800 / 1000 = 400. Without a bank the
        // script's volume is only clamped.
        nVolume = Clamp32(nScaled);
        // Here and in the next three tests, the script's value wins over the bank's, and without a
        // bank a neutral default applies.
        if (!a.bFade)
            a.nFade = pBank ? pBank->m_nDefaultFadeMs : 0;
        if (!a.bLoopStart)
            a.nLoopStart = pBank ? pBank->m_nLoopStart : 0;
        if (!a.bLoopEnd)
            a.nLoopEnd = pBank ? pBank->m_nLoopEnd : 0;
        if (!a.bLoud)
            a.fLoud = pBank ? pBank->m_fMinDistance : -1.0f;
        uFlags = (pBank ? pBank->m_uFlags : 0) | (a.bLooping ? Tamb::uSoundLoop : 0);
    }
    int32_t nHandle = 0;
    Tamb::ErrorText e = PlayPositionalSound(g_pSoundListener, nHandle, sFile.c_str(), pType, nVolume, uFlags, a.nFade,
                                            a.bPoint ? &a.point : nullptr, a.pObject, a.fLoud, a.nOffset,
                                            a.nLoopStart, a.nLoopEnd);
    // Success needs both no error and a handle other than 0, so a script can never receive 0 as a
    // handle.
    if (!e && nHandle)
    {
        lua_pushinteger(L, nHandle);
        return 1;
    }
    return PushFalseAnd(L, e ? e : "invalid param");
}

// ---- live sounds ---------------------------------------------------------------------------

int l_StopSound(lua_State* L)
{
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    // A handle without a live sound is ignored, so scripts may stop a sound that has already
    // ended.
    if (Tamb::Sound* s = Tamb::FindLiveSound(IntAt(L, 1)))
        s->Stop();
    return 0;
}

int l_PauseSound(lua_State* L)
{
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    if (Tamb::Sound* s = Tamb::FindLiveSound(IntAt(L, 1)))
    {
        // One function does both: true pauses, while false or no second argument resumes.
        if (lua_toboolean(L, 2))
            s->Pause();
        else
            s->Resume();
    }
    return 0;
}

int l_IsSoundPlaying(lua_State* L)
{
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    const Tamb::Sound* s = lua_type(L, 1) == LUA_TNUMBER ? Tamb::FindLiveSound(IntAt(L, 1)) : nullptr;
    // States 1 to 3 count as playing; any other state, or no live sound, gives false.
    lua_pushboolean(L, s && s->m_nState >= 1 && s->m_nState <= 3);
    return 1;
}

int l_IsSoundLooping(lua_State* L)
{
    bool bLoop = false;
    // The argument's kind picks the source: a number is a live sound's handle, a text is a bank's
    // name, a table is an object. Anything not found answers false.
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        const Tamb::Sound* s = Tamb::FindLiveSound(IntAt(L, 1));
        bLoop = s && (s->m_uFlags & Tamb::uSoundLoop);
    }
    else if (IsText(L, 1))
    {
        const Tamb::SoundBank* b = Tamb::FindSoundBankByName(TextAt(L, 1));
        if (!b)
            Report(L, "Kesh::l_IsSoundLooping", "pBank");
        bLoop = b && (b->m_uFlags & Tamb::uSoundBankLooping);
    }
    else if (GameObject* o = ObjectAt(L, 1))
    {
        // The class flag is tested before the object is asked for its sound data.
        const SoundData* d = (o->m_uClassFlags & cfComponentSound) ? o->GetSoundData() : nullptr;
        bLoop = d && (d->m_uFlags & Tamb::uSoundLoop);
    }
    lua_pushboolean(L, bLoop);
    return 1;
}

int PushDurationOfFile(lua_State* L, const std::string& sFile)
{
    // The loaded duration cache is tried first, and the sound library is asked only when it has no
    // entry. If neither knows the file, the script gets no value.
    int32_t n = Tamb::GetCachedSoundDuration(sFile.c_str());
    if (n == -1 && Tamb::g_SoundLib)
        n = Tamb::g_SoundLib->GetSoundDurationMs(sFile.c_str());
    if (n == -1)
        return 0;
    lua_pushinteger(L, n);
    return 1;
}

int l_GetSoundDuration(lua_State* L)
{
    std::string sFile;
    // Accepts a bank or file name, a handle or an object. The first two end in a file name, which
    // is copied under the lock and looked up after its release.
    if (const char* sz = IsText(L, 1) ? TextAt(L, 1) : nullptr)
    {
        {
            Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
            if (const Tamb::SoundBank* b = Tamb::FindSoundBankByName(sz))
            {
                // A duration already known for the bank is answered at once. Otherwise its first
                // file stands for the whole bank, whatever sample a play would pick.
                if (b->m_nDurationMs >= 0)
                {
                    lua_pushinteger(L, b->m_nDurationMs);
                    return 1;
                }
                if (b->m_aFiles.empty())
                    return 0;
                sFile = b->m_aFiles.front();
            }
            else
                sFile = sz;
        }
        return PushDurationOfFile(L, sFile);
    }
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        {
            Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
            const Tamb::Sound* s = Tamb::FindLiveSound(IntAt(L, 1));
            if (!s)
                return 0;
            // Copied because the sound may end once the lock is gone.
            sFile = s->m_sName;
        }
        return PushDurationOfFile(L, sFile);
    }
    GameObject* o = ObjectAt(L, 1);
    const SoundData* d = o && (o->m_uClassFlags & cfComponentSound) ? o->GetSoundData() : nullptr;
    if (!d)
        return 0;
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        // An object's running voice knows its length best. Without one, or when it answers a
        // negative length, the object's sound name is looked up as a file.
        if (Tamb::Sound* s = Tamb::FindLiveSound(d->m_nVoice))
        {
            const int32_t n = s->GetDurationMs();
            if (n >= 0)
            {
                lua_pushinteger(L, n);
                return 1;
            }
        }
    }
    if (!d->m_szName)
        return 0;
    return PushDurationOfFile(L, d->m_szName);
}

int l_GetSoundCurrentTime(lua_State* L)
{
    // Stays -1 when the argument is no number or its sound is no longer live.
    int32_t n = -1;
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        if (Tamb::Sound* s = Tamb::FindLiveSound(IntAt(L, 1)))
            n = s->GetCurrentTimeMs();
    }
    lua_pushinteger(L, n);
    return 1;
}

int l_SetSoundVolume(lua_State* L)
{
    const int32_t nVolume = IntAt(L, 2);
    const int32_t nFade = IntAt(L, 3);
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    // A number addresses one sound; a text addresses all live sounds of a type or, if no type has
    // that name, of a group.
    if (lua_type(L, 1) == LUA_TNUMBER)
    {
        if (Tamb::Sound* s = Tamb::FindLiveSound(IntAt(L, 1)))
            s->SetVolume(nVolume, nFade);
        return 0;
    }
    const char* sz = TextAt(L, 1);
    if (!sz)
        return 0;
    const Tamb::SoundType* pType = Tamb::FindSoundTypeByName(sz);
    // Only one of pType and group is used below, so a type hides a group of the same name.
    const StrID group = pType ? StrID() : StrID(sz);
    // Walks all 256 live slots, skipping empty ones and sounds without a type. The lock taken
    // above covers the whole walk.
    for (int32_t i = 0; i < 256; ++i)
    {
        Tamb::Sound* s = Tamb::GetLiveSoundSlot(i);
        if (!s || !s->m_pType)
            continue;
        if (pType ? s->m_pType == pType : s->m_pType->m_Group == group)
            s->SetVolume(nVolume, nFade);
    }
    return 0;
}

int l_GetSoundVolume(lua_State* L)
{
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    const Tamb::Sound* s = lua_type(L, 1) == LUA_TNUMBER ? Tamb::FindLiveSound(IntAt(L, 1)) : nullptr;
    if (!s)
        return 0;
    // Added in 64 bits so that the sum cannot overflow.
    lua_pushinteger(L, int64_t(s->m_nVolume) + s->m_nFadeDelta);
    return 1;
}

int l_SetMute(lua_State* L)
{
    if (Tamb::g_SoundLib)
        Tamb::g_SoundLib->SetMute(lua_toboolean(L, 1));
    return 0;
}

// ---- groups and types ----------------------------------------------------------------------

// The group or type text of argument 1 and, when asked, a number at 2 and an optional one at 3.
// False after the report.
bool ReadNameVolume(lua_State* L, const char* szFn, int nNumbers, int32_t& nVolume, int32_t& nFade)
{
    // Getters pass 0 numbers and need only the name; setters pass 1 or 2 and need at least the
    // volume as well.
    if (lua_gettop(L) < 1 + (nNumbers > 0 ? 1 : 0) || !IsText(L, 1))
    {
        Report(L, szFn, "");
        return false;
    }
    if (nNumbers > 0)
    {
        if (const char* e = LuaGetInt(L, 2, nVolume))
        {
            Report(L, szFn, e);
            return false;
        }
        // The fade may be missing or nil, and then keeps the 0 set by the caller.
        if (nNumbers > 1 && !lua_isnoneornil(L, 3))
            if (const char* e = LuaGetInt(L, 3, nFade))
            {
                Report(L, szFn, e);
                return false;
            }
    }
    return true;
}

StrID GroupAt(lua_State* L)
{
    StrID id;
    // The result is not checked, because callers have already had argument 1 accepted by
    // ReadNameVolume.
    LuaGetStrID(L, 1, id);
    return id;
}

int l_SetOptionsGroupVolume(lua_State* L)
{
    int32_t nVolume = 0, nFade = 0;
    if (!ReadNameVolume(L, "Kesh::l_SetOptionsGroupVolume", 1, nVolume, nFade))
        return LuaPushNil(L);
    Tamb::SetOptionsGroupVolume(GroupAt(L), nVolume);
    return 0;
}

int l_GetOptionsGroupVolume(lua_State* L)
{
    int32_t nVolume = 0, nFade = 0;
    if (!ReadNameVolume(L, "Kesh::l_GetOptionsGroupVolume", 0, nVolume, nFade))
        return LuaPushNil(L);
    lua_pushinteger(L, Tamb::GetOptionsGroupVolume(GroupAt(L)));
    return 1;
}

int l_SetGroupVolume(lua_State* L)
{
    int32_t nVolume = 0, nFade = 0;
    if (!ReadNameVolume(L, "Kesh::l_SetGroupVolume", 2, nVolume, nFade))
        return LuaPushNil(L);
    Tamb::SetGroupVolume(GroupAt(L), nVolume, nFade);
    return 0;
}

int l_GetGroupVolume(lua_State* L)
{
    int32_t nVolume = 0, nFade = 0;
    if (!ReadNameVolume(L, "Kesh::l_GetGroupVolume", 0, nVolume, nFade))
        return LuaPushNil(L);
    lua_pushinteger(L, Tamb::GetGroupVolume(GroupAt(L)));
    return 1;
}

int l_SetTypeVolume(lua_State* L)
{
    int32_t nVolume = 0, nFade = 0;
    if (!ReadNameVolume(L, "Kesh::l_SetTypeVolume", 2, nVolume, nFade))
        return LuaPushNil(L);
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    // An unknown type name is ignored without a report.
    if (Tamb::SoundType* p = Tamb::FindSoundTypeByName(TextAt(L, 1)))
        p->SetTypeVolume(nVolume, nFade);
    return 0;
}

int l_GetTypeVolume(lua_State* L)
{
    int32_t nVolume = 0, nFade = 0;
    if (!ReadNameVolume(L, "Kesh::l_GetTypeVolume", 0, nVolume, nFade))
    {
        // Unlike the group getters, this one always answers a number: bad arguments and unknown
        // types read as 1000, full volume.
        lua_pushinteger(L, 1000);
        return 1;
    }
    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    const Tamb::SoundType* p = Tamb::FindSoundTypeByName(TextAt(L, 1));
    lua_pushinteger(L, p ? p->m_nTypeVolume : 1000);
    return 1;
}

int l_PauseSounds(lua_State* L)
{
    // The number passes through IntAt as a signed value: -1 arrives with all 32 bits set, but
    // 4294967295 is clamped to 2147483647.
    Tamb::PauseSounds(uint32_t(IntAt(L, 1)), lua_toboolean(L, 2));
    return 0;
}

int l_ResumeSounds(lua_State* L)
{
    Tamb::ResumeSounds(uint32_t(IntAt(L, 1)));
    return 0;
}

int l_StopSounds(lua_State*)
{
    Tamb::StopAllSounds();
    return 0;
}

// ---- voice ---------------------------------------------------------------------------------

int l_RecordVoice(lua_State* L)
{
    const bool bOn = lua_toboolean(L, 1);
    // Steam is called only on a change, and the flag follows only if the call succeeds. A refused
    // start leaves it false, so the script is answered false.
    if (bOn != s_bRecording && SteamSetVoiceRecording(bOn))
        s_bRecording = bOn;
    lua_pushboolean(L, s_bRecording == bOn);
    return 1;
}

int VoiceFailure(lua_State* L, void* pBuffer, const char* szText)
{
    // Freeing null does nothing, so this also serves failures before there is a buffer.
    std::free(pBuffer);
    lua_pushstring(L, szText);
    return 1;
}

int l_AppendVoice(lua_State* L)
{
    static const char szFn[] = "Kesh::l_AppendVoice";
    if (lua_gettop(L) < 1)
    {
        Report(L, szFn, "");
        lua_pushstring(L, "Invalid parameters");
        return 1;
    }
    // Appends a packet of compressed voice to the sound in argument 2, or starts a new stream of
    // the type named in argument 3. Argument 4 is the sample rate; 8 and 9 are the fade and volume
    // of a new stream. Failure answers one text, success nil and the handle, which the script
    // passes back with the next packet.
    const LuaPStr* pData = lua_topstr(L, 1);
    if (!pData)
    {
        Report(L, szFn, "'pstr' expected ");
        lua_pushstring(L, "Invalid parameters");
        return 1;
    }
    if (pData->m_nLength <= 0 || !pData->m_pData)
    {
        lua_pushstring(L, "No sound data");
        return 1;
    }
    int32_t nTarget = 0;
    Tamb::SoundType* pType = nullptr;
    {
        Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
        // A handle that is no longer live falls through to the type name, so the voice goes on in
        // a new stream.
        if (lua_type(L, 2) == LUA_TNUMBER && Tamb::FindLiveSound(IntAt(L, 2)))
            nTarget = IntAt(L, 2);
        else if (!(pType = Tamb::FindSoundTypeByName(TextAt(L, 3))))
        {
            lua_pushstring(L, "No such sound type");
            return 1;
        }
    }

    // Decompressed outside the table lock; the sound is found again by its handle after.
    uint32_t uRate = uint32_t(std::max(IntAt(L, 4), 0));
    uint32_t uSize = 22000;
    void* pBuffer = std::malloc(uSize);
    if (!pBuffer)
        return VoiceFailure(L, nullptr, "Memory allocation failed");
    uint32_t uWritten = 0;
    VoiceDecompress r = SteamDecompressVoice(pData->m_pData, uint32_t(pData->m_nLength), pBuffer, uSize, uWritten, uRate);
    // Decompression is repeated once with the size reported as needed. A reported size of 0 or the
    // same size would not help, so those count as failures.
    if (r == VoiceDecompress::TooSmall && uWritten > 0 && uWritten != uSize)
    {
        uSize = uWritten;
        // Kept in a second pointer, because a failed realloc leaves the old block allocated and it
        // must still be freed.
        void* p = std::realloc(pBuffer, uSize);
        if (!p)
            return VoiceFailure(L, pBuffer, "Memory allocation failed");
        pBuffer = p;
        r = SteamDecompressVoice(pData->m_pData, uint32_t(pData->m_nLength), pBuffer, uSize, uWritten, uRate);
    }
    if (r != VoiceDecompress::Ok)
        return VoiceFailure(L, pBuffer, "Failed to decompress sound");
    if (uWritten == 0)
        return VoiceFailure(L, pBuffer, "No sound data");

    Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
    Tamb::Sound* s = nullptr;
    if (nTarget)
    {
        // The lock was released during decompression, so the sound may have ended since it was
        // first found.
        s = Tamb::FindLiveSound(nTarget);
        if (!s)
            return VoiceFailure(L, pBuffer, "Sound stream missing");
    }
    else
    {
        auto* pStream = new (std::nothrow) Tamb::PcmStream(int32_t(uRate), 16, 1, std::max(IntAt(L, 7), 0));
        if (!pStream)
            return VoiceFailure(L, pBuffer, "Failed to create sound file");
        // Until the sound has started, the stream belongs to this function and must be deleted on
        // failure.
        if (Tamb::StartSound(s, "PCM", pType, 0, Tamb::uSoundEndless, pStream, 0, 0) || !s)
        {
            delete pStream;
            return VoiceFailure(L, pBuffer, "Failed to create sound object");
        }
        const int32_t nVolume = lua_type(L, 9) == LUA_TNUMBER ? IntAt(L, 9) : 1000;
        const int32_t nFade = IntAt(L, 8);
        if (nFade > 0)
        {
            // A fade-in needs the volume at 0 first, so that the second call has a level to rise
            // from.
            s->SetVolume(0, 0);
            s->SetVolume(nVolume, nFade);
        }
        else
            s->SetVolume(nVolume, 0);
        // Resumed only after the volume is set, so that playback does not begin at another level.
        s->Resume();
    }
    if (!s->m_pFile)
        return VoiceFailure(L, pBuffer, "Sound stream missing");
    // With this flag a successful append hands the malloc'ed buffer to the stream, so it is freed
    // here only on failure.
    if (!s->m_pFile->Append(pBuffer, uWritten, Tamb::uPcmOwnFree))
        return VoiceFailure(L, pBuffer, "Stream append failed");
    lua_pushnil(L);
    lua_pushinteger(L, s->m_nHandle);
    return 2;
}

// The names on the left are what scripts call, and the null pair ends the list.
const luaL_Reg s_aSoundFunctions[] = {
    {"PlaySound", &l_PlaySound},
    {"StopSound", &l_StopSound},
    {"PauseSound", &l_PauseSound},
    {"AppendVoice", &l_AppendVoice},
    {"RecordVoice", &l_RecordVoice},
    {"IsSoundPlaying", &l_IsSoundPlaying},
    {"IsSoundLooping", &l_IsSoundLooping},
    {"GetSoundDuration", &l_GetSoundDuration},
    {"GetSoundCurrentTime", &l_GetSoundCurrentTime},
    {"SetSoundVolume", &l_SetSoundVolume},
    {"GetSoundVolume", &l_GetSoundVolume},
    {"SetMute", &l_SetMute},
    {"SetOptionsGroupVolume", &l_SetOptionsGroupVolume},
    {"GetOptionsGroupVolume", &l_GetOptionsGroupVolume},
    {"SetGroupVolume", &l_SetGroupVolume},
    {"GetGroupVolume", &l_GetGroupVolume},
    {"SetTypeVolume", &l_SetTypeVolume},
    {"GetTypeVolume", &l_GetTypeVolume},
    {"PauseSounds", &l_PauseSounds},
    {"ResumeSounds", &l_ResumeSounds},
    {"StopSounds", &l_StopSounds},
    {"LoadSoundBank", &l_LoadSoundBank},
    {"LoadSoundBanks", &l_LoadSoundBanks},
    {"LoadSoundType", &l_LoadSoundType},
    {"LoadSoundTypes", &l_LoadSoundTypes},
    {"LoadSoundDurations", &l_LoadSoundDurations},
    {nullptr, nullptr},
};

} // namespace

void RegisterSoundFunctions(lua_State* L)
{
    // The stack is put back to this height at the end, whatever the registration calls leave on
    // it.
    const int nTop = lua_gettop(L);
    LuaRegisterFunctions(L, nullptr, s_aSoundFunctions);
    LuaSetIntConstant(L, "const", "MaxVolume", 1000);
    lua_settop(L, nTop);
}

void ResetVoiceRecordingState()
{
    // Only the remembered flag is cleared and Steam is not called. The next request to record
    // therefore reaches Steam again, while a request to stop counts as already done.
    s_bRecording = false;
}

} // namespace Kesh
