/*
 * Lets scripts run either side of an SRP login as a series of calls on one session handle. A
 * session is a heap object handed out as a bare pointer; its address sits in a live set that is
 * consulted before the pointer is used, and it lives until a done call. The group comes from the
 * script through set_params, or from one process-wide pair that the account functions load on
 * first need. A server typically goes through init_server, set_account_data, generate_keys,
 * get_session_key, verify_key and get_key_verifier, then done_server.
 */
#include "net/luaSrp.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "Tamb/base/tbBase64.h"
#include "Tamb/net/tbCrypto.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/srp/plSrp.h"
#include "script/luaArgs.h"

namespace Kesh {

namespace {

using Plat::SrpBytes;
using Plat::SrpSession;

const char s_szConfFile[] = "srp-tpasswd.conf";
constexpr size_t nSaltBytes = 10;
constexpr uint32_t nMaxRandomBytes = 1024;

// Module state: game thread only.
struct ModuleParams
{
    SrpBytes N, g;
    bool bSet = false;
    // Blocks only further loads of the file; init_mod_gen can still set the group after a failure
    // and clears this flag.
    bool bLoadFailed = false;
};
ModuleParams s_Params;

// Sessions the module made and not yet ended: a handle is used only when it is one of them.
std::unordered_set<void*>& LiveSessions()
{
    // Allocated once and not deleted, so the set stays usable while static objects are destroyed
    // at exit.
    static auto* p = new std::unordered_set<void*>;
    return *p;
}

// Keeps the module's pair and the group trusted by the Plat layer in step; ResetSrpModule undoes
// both.
void SetModuleParams(const SrpBytes& N, const SrpBytes& g)
{
    s_Params.N = N;
    s_Params.g = g;
    s_Params.bSet = true;
    s_Params.bLoadFailed = false;
    Plat::SrpTrustGroup(N, g);
}

// Loads the parameters from the file on first need; one failed load is not tried again.
bool EnsureModuleParams()
{
    if (s_Params.bSet)
        return true;
    if (s_Params.bLoadFailed)
        return false;
    // Read into locals, so a failed read leaves the module state untouched.
    SrpBytes N, g;
    if (!Plat::SrpReadConfFile(s_szConfFile, N, g))
    {
        s_Params.bLoadFailed = true;
        return false;
    }
    SetModuleParams(N, g);
    return true;
}

// A byte argument: a string, or a number in its string form; anything else is absent.
bool Bytes(lua_State* L, int nIndex, SrpBytes& out)
{
    const int t = lua_type(L, nIndex);
    // Cleared before the type test, so callers that ignore the result work with empty bytes.
    out.clear();
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return false;
    size_t n = 0;
    // A number is turned into a string in place on the Lua stack. The length is passed along, so
    // zero bytes inside the data survive.
    const char* p = lua_tolstring(L, nIndex, &n);
    out.assign(p, n);
    return true;
}

bool IsUserData(lua_State* L, int nIndex)
{
    const int t = lua_type(L, nIndex);
    return t == LUA_TLIGHTUSERDATA || t == LUA_TUSERDATA;
}

// The address is only looked up, not followed, until the set confirms it. After a done call the
// handle is no longer found, and the session functions do nothing or return no result.
SrpSession* Session(lua_State* L)
{
    if (!IsUserData(L, 1))
        return nullptr;
    void* p = lua_touserdata(L, 1);
    return LiveSessions().count(p) ? static_cast<SrpSession*>(p) : nullptr;
}

int PushBytes(lua_State* L, const SrpBytes& s)
{
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

int NewSession(lua_State* L, SrpSession::Role eRole)
{
    Tamb::InitCryptoLib();
    auto* p = new SrpSession(eRole);
    // Lua does not collect a light userdata, so this entry and the done call alone govern the
    // lifetime of the session.
    LiveSessions().insert(p);
    lua_pushlightuserdata(L, p);
    return 1;
}

int l_init_client(lua_State* L) { return NewSession(L, SrpSession::Role::Client); }
int l_init_server(lua_State* L) { return NewSession(L, SrpSession::Role::Server); }

int l_done(lua_State* L)
{
    if (SrpSession* p = Session(L))
    {
        LiveSessions().erase(p);
        delete p;
    }
    return 0;
}

int l_set_username(lua_State* L)
{
    SrpBytes user;
    if (SrpSession* p = Session(L); p && Bytes(L, 2, user))
        p->SetUsername(user);
    return 0;
}

int l_set_password(lua_State* L)
{
    SrpBytes password;
    if (SrpSession* p = Session(L))
    {
        // An absent password is still passed on, as empty bytes, whereas l_set_username skips the
        // call for an absent name.
        Bytes(L, 2, password);
        p->SetPassword(password);
    }
    return 0;
}

int l_set_params(lua_State* L)
{
    SrpBytes N, g, salt;
    if (SrpSession* p = Session(L))
    {
        Bytes(L, 2, N);
        Bytes(L, 3, g);
        Bytes(L, 4, salt);
        p->SetParams(N, g, salt);
    }
    return 0;
}

int l_get_params(lua_State* L)
{
    SrpSession* p = Session(L);
    if (!p)
        return 0;
    PushBytes(L, p->GetModulus());
    PushBytes(L, p->GetGenerator());
    return 2;
}

// Has several answers: false for an argument that is no userdata or for a missing group, no result
// for a handle that is not live, otherwise true or the outcome of the setters.
int l_set_account_data(lua_State* L)
{
    if (!IsUserData(L, 1))
    {
        lua_pushboolean(L, false);
        return 1;
    }
    SrpSession* p = Session(L);
    if (!p)
        return 0;
    if (!EnsureModuleParams())
    {
        lua_pushboolean(L, false);
        return 1;
    }
    SrpBytes user, verifier, salt;
    const bool bUser = Bytes(L, 2, user), bVerifier = Bytes(L, 3, verifier), bSalt = Bytes(L, 4, salt);
    // Nothing to set is an answer of its own: such a session never verifies anyone.
    if (!bUser || !bVerifier || !bSalt)
    {
        lua_pushboolean(L, true);
        return 1;
    }
    p->SetUsername(user);
    // The verifier is set only once the group and salt have been accepted.
    lua_pushboolean(L, p->SetParams(s_Params.N, s_Params.g, salt) && p->SetAuthenticator(verifier));
    return 1;
}

int l_generate_keys(lua_State* L)
{
    SrpSession* p = Session(L);
    return p ? PushBytes(L, p->GeneratePublic()) : 0;
}

int l_get_session_key(lua_State* L)
{
    SrpSession* p = Session(L);
    if (!p)
        return 0;
    SrpBytes peer;
    Bytes(L, 2, peer);
    return PushBytes(L, p->ComputeKey(peer));
}

// In SRP-6a the client proves itself first, so a server should have a true from verify_key before
// it sends this proof.
int l_get_key_verifier(lua_State* L)
{
    SrpSession* p = Session(L);
    return p ? PushBytes(L, p->Respond()) : 0;
}

int l_verify_key(lua_State* L)
{
    SrpSession* p = Session(L);
    if (!p)
        return 0;
    SrpBytes proof;
    Bytes(L, 2, proof);
    lua_pushboolean(L, p->Verify(proof));
    return 1;
}

int l_generate_account_data(lua_State* L)
{
    SrpBytes user, password;
    // Arguments are read from index 2; index 1 is ignored. The file is touched only when both are
    // present.
    if (!Bytes(L, 2, user) || !Bytes(L, 3, password) || !EnsureModuleParams())
        return 0;
    SrpBytes salt(nSaltBytes, '\0');
    bool bZero = true;
    // Draws again while all ten bytes are zero; a single other byte turns bZero false for good.
    while (bZero)
    {
        if (!Plat::SrpRandom(salt.data(), salt.size()))
            return 0;
        for (const char c : salt)
            bZero = bZero && c == '\0';
    }
    // A leading zero would be lost where the salt is handled as a number, so 00 3A ... becomes FF
    // 3A ... and keeps its ten bytes.
    if (salt[0] == '\0')
        salt[0] = char(255);
    const SrpBytes x = Plat::SrpPrivateKey(salt, user, password);
    const SrpBytes v = Plat::SrpVerifier(s_Params.N, s_Params.g, x);
    if (v.empty())
        return 0;
    // Verifier, then salt: the order in which l_set_account_data expects them after the user name.
    PushBytes(L, v);
    PushBytes(L, salt);
    return 2;
}

// Reads the file anew on each call and leaves the module's group and its failure flag alone.
int l_read_conf_info(lua_State* L)
{
    SrpBytes N, g;
    if (!Plat::SrpReadConfFile(s_szConfFile, N, g))
    {
        lua_pushboolean(L, false);
        lua_pushliteral(L, "error reading srp-tpasswd.conf");
        return 2;
    }
    PushBytes(L, N);
    PushBytes(L, g);
    return 2;
}

// The first pair wins. Later calls change nothing and still return true, so true means that a
// group is set, not that this one was taken.
int l_init_mod_gen(lua_State* L)
{
    SrpBytes N, g;
    if (!s_Params.bSet && Bytes(L, 1, N) && Bytes(L, 2, g) && !N.empty() && !g.empty())
        SetModuleParams(N, g);
    lua_pushboolean(L, s_Params.bSet);
    return 1;
}

int l_hash_bin(lua_State* L)
{
    SrpBytes data;
    Bytes(L, 1, data);
    return PushBytes(L, Plat::SrpHash(data.data(), data.size()));
}

// min((bits + 7) / 8, 1024) taken unsigned: a negative count gives the most.
std::vector<unsigned char> RandomBytes(lua_State* L)
{
    const int32_t nBits = LuaToIntegerOr(L, 1, 0);
    // 12 bits give 2 bytes. Division truncates toward zero, so 0 and -1 to -14 give none, while
    // -15 gives -1, which as unsigned is huge and is cut to 1024. The 64-bit sum keeps large
    // counts from overflowing.
    uint32_t n = uint32_t((int64_t(nBits) + 7) / 8);
    if (n > nMaxRandomBytes)
        n = nMaxRandomBytes;
    std::vector<unsigned char> v(n);
    // A failed draw is seen by scripts as an empty string, not as an error.
    if (!Plat::SrpRandom(v.data(), v.size()))
        v.clear();
    return v;
}

// Returns whole raw bytes with no surplus bits masked: a request for 12 bits yields 16 random
// ones.
int l_random_bits(lua_State* L)
{
    const std::vector<unsigned char> v = RandomBytes(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(v.data()), v.size());
    return 1;
}

int l_random_hex(lua_State* L)
{
    static const char s_hex[] = "0123456789abcdef";
    const std::vector<unsigned char> v = RandomBytes(L);
    std::string s;
    s.reserve(2 * v.size());
    for (const unsigned char c : v)
    {
        s.push_back(s_hex[c >> 4]);
        s.push_back(s_hex[c & 15]);
    }
    return PushBytes(L, s);
}

int l_random_encode64(lua_State* L)
{
    const std::vector<unsigned char> v = RandomBytes(L);
    // Ample for Base64, which needs 4 characters for every 3 bytes begun: 1024 bytes take 1368 and
    // have 2052 here. The resize then cuts to the length written.
    std::string s(2 * v.size() + 4, '\0');
    s.resize(Base64Encode(v.data(), v.size(), s.data()));
    return PushBytes(L, s);
}

const luaL_Reg s_Functions[] = {
    {"init_client", l_init_client},
    {"init_server", l_init_server},
    {"done_client", l_done},
    {"done_server", l_done},
    {"generate_account_data", l_generate_account_data},
    {"set_account_data", l_set_account_data},
    {"set_username", l_set_username},
    {"set_password", l_set_password},
    {"set_params", l_set_params},
    {"get_params", l_get_params},
    {"generate_keys", l_generate_keys},
    {"get_session_key", l_get_session_key},
    {"get_key_verifier", l_get_key_verifier},
    {"verify_key", l_verify_key},
    {"random_hex", l_random_hex},
    {"random_bits", l_random_bits},
    {"random_encode64", l_random_encode64},
    {"hash_bin", l_hash_bin},
    {"read_conf_info", l_read_conf_info},
    {"init_mod_gen", l_init_mod_gen},
    {nullptr, nullptr},
};

} // namespace

int RegisterSrpLuaModule(lua_State* L)
{
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    if (lua_getfield(L, -1, "srp") != LUA_TTABLE)
    {
        lua_pop(L, 1);
        if (lua_getglobal(L, "srp") != LUA_TTABLE)
        {
            lua_pop(L, 1);
            // Sized for the 20 entries of s_Functions.
            lua_createtable(L, 0, 20);
        }
        lua_pushvalue(L, -1);
        // The copy is on top and the module below it, so -3 is the table of loaded modules.
        lua_setfield(L, -3, "srp");
    }
    lua_remove(L, -2);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "srp");
    // Functions of the same name are replaced; other fields of a table that already existed stay.
    luaL_setfuncs(L, s_Functions, 0);
    return 1;
}

// Live sessions are not touched.
void ResetSrpModule()
{
    s_Params = ModuleParams();
    Plat::SrpForgetTrustedGroup();
}

} // namespace Kesh
