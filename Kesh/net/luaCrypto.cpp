/*
 * Gives scripts hashing, AES and RSA by wrapping the Tamb primitives as Lua C functions. Byte
 * arguments are read through GetSocketBytes; whatever a cipher will change is first copied into a
 * local buffer, worked on in place and pushed as a new Lua value. Both AES directions share the
 * key derivation and the result push, and the four RSA block operations are one function steered
 * by an enum. An RSA key lives inside its userdata, and its functions take it from argument 1 by
 * the metatable name that registration sets up.
 */
#include "net/luaCrypto.h"

#include "Tamb/net/tbCrypto.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "net/netSocketInternal.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "script/luaPStr.h"
#include "script/luaRegister.h"

#include <cstring>
#include <new>
#include <vector>

namespace Kesh {

namespace {

constexpr size_t nAesBlock = 16;
constexpr size_t nShaLength = 32;

// The secret as the AES key (its bytes repeated); false for none or an empty one.
bool AesKeyFromSecret(lua_State* L, const char* szFunction, uint8_t key[32])
{
    size_t n = 0;
    const char* p = GetSocketBytes(L, 1, n, false);
    // A pstr that kept no length gives its bytes up to the first zero.
    if (!p || Tamb::KeyFromText(key, p, n) != 32)
    {
        LuaReportError(L, szFunction, "secret", 1);
        return false;
    }
    return true;
}

// [-0, +2, m] nil and the bytes, in the kind of the argument at nLike (string or pstr).
int PushCryptoResult(lua_State* L, int nLike, const uint8_t* p, size_t n)
{
    // The nil goes first so that a script can test the first result as the error. nLike has to be
    // a positive index, since this push would shift a negative one.
    lua_pushnil(L);
    if (lua_type(L, nLike) == LUA_TSTRING)
        lua_pushlstring(L, reinterpret_cast<const char*>(p), n);
    else
        LuaPushNewPStr(L, p, int64_t(n));
    return 2;
}

// The text is the only result, so a first result that is not nil means failure.
int PushCryptoError(lua_State* L, const char* szError)
{
    lua_pushstring(L, szError);
    return 1;
}

// A wrong argument raises a Lua error instead of giving null, so callers use the pointer
// unchecked. They call this before they make objects that own memory, because the error may jump
// past destructors.
Tamb::RSAKey* CheckKey(lua_State* L)
{
    return static_cast<Tamb::RSAKey*>(luaL_checkudata(L, 1, "RSAKey"));
}

// Success is the 32 raw digest bytes alone, without the leading nil of the other functions;
// failure is a single nil. An absent argument is hashed as empty data.
int l_SHA256(lua_State* L)
{
    size_t n = 0;
    const char* p = GetSocketBytes(L, 1, n, false);
    if (!p)
        n = 0;
    uint8_t digest[32];
    size_t nOut = 0;
    if (Tamb::SHA256Digest(p ? p : "", &n, digest, &nOut))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushlstring(L, reinterpret_cast<const char*>(digest), nShaLength);
    return 1;
}

int l_AESEncrypt(lua_State* L)
{
    uint8_t key[32];
    if (!AesKeyFromSecret(L, "Kesh::l_AESEncrypt", key))
        return PushCryptoError(L, "bad secret");
    size_t nData = 0;
    const char* pData = GetSocketBytes(L, 2, nData, false);
    if (!pData)
    {
        LuaReportError(L, "Kesh::l_AESEncrypt", "data", 1);
        return PushCryptoError(L, "bad data");
    }
    // PKCS#7: 1 to 16 bytes of their own count, a whole block for whole-block data.
    const size_t nPad = nAesBlock - nData % nAesBlock;
    // The layout is IV, data, padding. 20 bytes of data get 12 of padding and make 48 bytes in
    // all; 16 bytes get a whole block of 16 and also make 48.
    std::vector<uint8_t> message(nAesBlock + nData + nPad);
    // A fresh random IV makes equal data under one secret come out differently each time, so a
    // failed draw ends the call before anything is enciphered.
    if (!Tamb::SecureRandomBytes(message.data(), uint32_t(nAesBlock)))
        return PushCryptoError(L, "encrypt fail");
    std::memcpy(message.data() + nAesBlock, pData, nData);
    std::memset(message.data() + nAesBlock + nData, int(nPad), nPad);
    Tamb::AESCipher cipher;
    // The first argument of Init picks the direction, false to encrypt. Only the bytes after the
    // IV are enciphered: l_AESDecrypt needs the IV readable at the front.
    if (cipher.Init(false, key, message.data()) || cipher.Process(message.data() + nAesBlock, nData + nPad))
        return PushCryptoError(L, "encrypt fail");
    return PushCryptoResult(L, 2, message.data(), message.size());
}

int l_AESDecrypt(lua_State* L)
{
    uint8_t key[32];
    if (!AesKeyFromSecret(L, "Kesh::l_AESDecrypt", key))
        return PushCryptoError(L, "bad secret");
    size_t nMessage = 0;
    const char* pMessage = GetSocketBytes(L, 2, nMessage, false);
    // Empty input passes this test, as 0 is a multiple of 16, and is caught by the length test
    // below.
    if (!pMessage || nMessage % nAesBlock != 0)
    {
        LuaReportError(L, "Kesh::l_AESDecrypt", "encrypted && (encrypted_len % AES_SIZE_BLOCK == 0)", 1);
        return PushCryptoError(L, "bad data");
    }
    // An IV alone holds no message.
    if (nMessage < 2 * nAesBlock)
    {
        LuaReportError(L, "Kesh::l_AESDecrypt", "encrypted_len >= 2 * AES_SIZE_BLOCK", 1);
        return PushCryptoError(L, "bad data");
    }
    // Process works in place and the bytes of a Lua string must not change, so the part after the
    // IV is copied. The length test above guarantees at least one block, which makes data.back()
    // valid.
    std::vector<uint8_t> data(reinterpret_cast<const uint8_t*>(pMessage) + nAesBlock,
                              reinterpret_cast<const uint8_t*>(pMessage) + nMessage);
    Tamb::AESCipher cipher;
    if (cipher.Init(true, key, reinterpret_cast<const uint8_t*>(pMessage)) || cipher.Process(data.data(), data.size()))
        return PushCryptoError(L, "decrypt fail");
    // A whole block of padding (empty data) leaves nothing; more than there is fails.
    const int nPad = int(int8_t(data.back()));
    if (nPad < 0 || size_t(nPad) > data.size())
        return PushCryptoError(L, "decrypt fail");
    // 32 deciphered bytes that end in 12 give back the first 20.
    return PushCryptoResult(L, 2, data.data(), data.size() - size_t(nPad));
}

// Success is false and failure a text, so the result can be tested directly as an error. Without
// an argument the seed is 0.
int l_AESTest(lua_State* L)
{
    const uint32_t uSeed = uint32_t(LuaToIntegerOr(L, 1, 0));
    if (const char* szError = Tamb::AESSelfTest(uSeed))
        return PushCryptoError(L, szError);
    lua_pushboolean(L, 0);
    return 1;
}

// A string is taken as the text of an existing key, a number as the public exponent of a new one,
// and anything else makes a new key with the exponent 65537.
int l_RSACreate(lua_State* L)
{
    const int t = lua_type(L, 1);
    size_t nText = 0;
    // The type is tested first because lua_tolstring would also accept a number and turn it into
    // text.
    const char* pText = t == LUA_TSTRING ? lua_tolstring(L, 1, &nText) : nullptr;
    lua_Integer nExponent = 65537;
    if (t == LUA_TNUMBER)
        nExponent = LuaToIntegerOr(L, 1, 0);
    void* pBlock = LuaNewUserDataByName(L, sizeof(Tamb::RSAKey), "RSAKey");
    // The key is built inside the block Lua allocated, so the collector owns its memory; what the
    // key holds is let go by Reset through __gc.
    Tamb::RSAKey* pKey = new (pBlock) Tamb::RSAKey;
    // With a null text the second parameter carries the exponent instead of a length.
    const char* szError = pText ? pKey->Create(pText, nText) : pKey->Create(nullptr, size_t(uint32_t(nExponent)));
    // The userdata stays below the text on the stack, but only the top value is returned, so the
    // script never sees the failed key.
    if (szError)
        return PushCryptoError(L, szError);
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// Each value joins two choices, the half of the key and the direction, which RSAProcess splits
// into two flags again.
enum class RsaOp
{
    PublicEncrypt,
    PublicDecrypt,
    PrivateDecrypt,
    PrivateEncrypt,
};

int RSAProcess(lua_State* L, RsaOp op)
{
    Tamb::RSAKey* pKey = CheckKey(L);
    size_t nData = 0;
    const char* pData = GetSocketBytes(L, 2, nData, true);
    if (!pData || nData == 0 || nData > Tamb::RSAKey::nBlockSize)
    {
        LuaReportError(L, "Kesh::l_RSAProcess", "uData && uData <= RSA_SIZE_BLOCK", 1);
        return PushCryptoError(L, "invalid data");
    }
    // The buffer is a whole block even for short data, because encryption pads the result up to
    // the block size. nBlock carries the length in and the new length out.
    uint8_t block[Tamb::RSAKey::nBlockSize];
    std::memcpy(block, pData, nData);
    size_t nBlock = nData;
    // PublicDecrypt, for example, gives bPublic true and bEncrypt false.
    const bool bPublic = op == RsaOp::PublicEncrypt || op == RsaOp::PublicDecrypt;
    const bool bEncrypt = op == RsaOp::PublicEncrypt || op == RsaOp::PrivateEncrypt;
    const char* szError = bEncrypt ? pKey->Encrypt(bPublic, block, &nBlock) : pKey->Decrypt(bPublic, block, &nBlock);
    if (szError)
        return PushCryptoError(L, szError);
    lua_pushnil(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(block), nBlock);
    return 2;
}

int l_RSAPublicEncrypt(lua_State* L)
{
    return RSAProcess(L, RsaOp::PublicEncrypt);
}
int l_RSAPublicDecrypt(lua_State* L)
{
    return RSAProcess(L, RsaOp::PublicDecrypt);
}
int l_RSAPrivateDecrypt(lua_State* L)
{
    return RSAProcess(L, RsaOp::PrivateDecrypt);
}
int l_RSAPrivateEncrypt(lua_State* L)
{
    return RSAProcess(L, RsaOp::PrivateEncrypt);
}

// Signs a digest, not a message: the script hashes first, and the 32-byte string from SHA256 fits
// as it is.
int l_RSACreateSignature(lua_State* L)
{
    Tamb::RSAKey* pKey = CheckKey(L);
    size_t nHash = 0;
    const char* pHash = GetSocketBytes(L, 2, nHash, false);
    if (!pHash || nHash != nShaLength)
    {
        LuaReportError(L, "Kesh::l_RSACreateSignature", "uDataHash == SHA256_LENGTH", 1);
        return PushCryptoError(L, "Invalid hash");
    }
    uint8_t signature[Tamb::RSAKey::nBlockSize];
    if (const char* szError = pKey->Sign(signature, reinterpret_cast<const uint8_t*>(pHash)))
        return PushCryptoError(L, szError);
    lua_pushnil(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(signature), sizeof(signature));
    return 2;
}

// A valid signature is a single nil, anything else a text. The signature is argument 2 and the
// digest argument 3.
int l_RSACheckSignature(lua_State* L)
{
    Tamb::RSAKey* pKey = CheckKey(L);
    size_t nSignature = 0, nHash = 0;
    const char* pSignature = GetSocketBytes(L, 2, nSignature, false);
    // Verify gets bare pointers without lengths, so both sizes must match exactly before the call.
    if (!pSignature || nSignature != Tamb::RSAKey::nBlockSize)
    {
        LuaReportError(L, "Kesh::l_RSACheckSignature", "uSignature == RSA_SIZE_BLOCK", 1);
        return PushCryptoError(L, "Invalid signature");
    }
    const char* pHash = GetSocketBytes(L, 3, nHash, false);
    if (!pHash || nHash != nShaLength)
    {
        LuaReportError(L, "Kesh::l_RSACheckSignature", "uDataHash == SHA256_LENGTH", 1);
        return PushCryptoError(L, "Invalid hash");
    }
    if (const char* szError = pKey->Verify(reinterpret_cast<const uint8_t*>(pSignature),
                                           reinterpret_cast<const uint8_t*>(pHash)))
        return PushCryptoError(L, szError);
    lua_pushnil(L);
    return 1;
}

// Serves as the script function and as __gc, so a key freed by hand is reset once more when it is
// collected; Reset has to stand that second call.
int l_RSAFree(lua_State* L)
{
    CheckKey(L)->Reset();
    return 0;
}

int l_RSASerialize(lua_State* L)
{
    Tamb::RSAKey* pKey = CheckKey(L);
    // Without argument 2 the form follows the key itself; true or false asks for the public or the
    // private form.
    const bool bPublicForm = lua_isnoneornil(L, 2) ? pKey->IsPublic() : lua_toboolean(L, 2) != 0;
    std::string sText;
    if (const char* szError = pKey->Serialize(sText, bPublicForm))
        return PushCryptoError(L, szError);
    lua_pushnil(L);
    lua_pushlstring(L, sText.data(), sText.size());
    return 2;
}

} // namespace

void RegisterCryptoLuaFunctions(lua_State* L)
{
    static const luaL_Reg s_Functions[] = {
        {"SHA256", l_SHA256},
        {"AESEncrypt", l_AESEncrypt},
        {"AESDecrypt", l_AESDecrypt},
        {"AESTest", l_AESTest},
        {"RSACreate", l_RSACreate},
        {"RSAPublicEncrypt", l_RSAPublicEncrypt},
        {"RSAPublicDecrypt", l_RSAPublicDecrypt},
        {"RSAPrivateDecrypt", l_RSAPrivateDecrypt},
        {"RSAPrivateEncrypt", l_RSAPrivateEncrypt},
        {"RSACreateSignature", l_RSACreateSignature},
        {"RSACheckSignature", l_RSACheckSignature},
        {"RSAFree", l_RSAFree},
        {"RSASerialize", l_RSASerialize},
        {nullptr, nullptr},
    };
    LuaRegisterFunctions(L, "", s_Functions);
    static const luaL_Reg s_Meta[] = {
        {"__gc", l_RSAFree},
        {nullptr, nullptr},
    };
    // The name must stay the same here, in l_RSACreate and in CheckKey, which recognises a key by
    // it.
    LuaNewMetatable(L, "RSAKey", s_Meta);
}

} // namespace Kesh
