// Socket options, the statistics groups, session keys (given, or wrapped with RSA) and the
// small socket utilities.
#include "net/netSocket.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "net/netSocketInternal.h"
#include "script/luaArgs.h"
#include "script/luaError.h"
#include "Tamb/net/tbCrypto.h"
#include "Tamb/base/tbString.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Kesh {

namespace {

// Lua-callable functions that change or report what a socket record holds, fill its two ciphers
// with a session key, read or reset a group's counters, and answer small name and text questions.
// Those that need a record fetch it with GetSocketArg from the object at index 1 and work directly
// on its fields, so a new value is there for the next code that reads the record. A setter returns
// nothing on success and one error text on failure, while badly typed arguments mostly raise a Lua
// error instead. Loading a key does not switch enciphering on: the "encrypt" option does that, and
// it needs "message" set first.
constexpr size_t nSessionKeyBlock = 52;

// Group numbers of any sign land in 0..63.
int32_t ReduceSocketGroup(lua_Integer n)
{
    // C++ remainders keep the sign of the dividend, hence the second step: -1 gives -1, then 63,
    // and stays 63, while 64 gives 0, then 64, then 0 again. The result can therefore index the
    // groups without a further check.
    return int32_t(((n % nSocketGroups) + nSocketGroups) % nSocketGroups);
}

// The return value is the count of Lua results, so a caller can return this call directly and the
// script receives the text as its only result.
int PushSocketError(lua_State* L, const char* szError)
{
    lua_pushstring(L, szError);
    return 1;
}

// Both ciphers of the record from one key and IV; the first failure's text.
const char* SetSessionCiphers(SocketRecord* p, const uint8_t* pKey, const uint8_t* pIV)
{
    // Both directions start from the same key and IV, so two ends given the same pair match
    // crosswise: what one end's aesSend enciphers, the other's aesRecv can decipher.
    if (const char* szError = p->aesSend.Init(false, pKey, pIV))
        return szError;
    return p->aesRecv.Init(true, pKey, pIV);
}

// A value that is not an RSAKey userdata raises a Lua error and does not return here, so callers
// check it before any key bytes lie on their stack.
Tamb::RSAKey* CheckRSAKey(lua_State* L, int nIndex)
{
    return static_cast<Tamb::RSAKey*>(luaL_checkudata(L, nIndex, "RSAKey"));
}

// luaL_checkoption returns the position in this list, and the switches of l_sockSetOption and
// l_sockGetOption use those numbers as their cases. Reordering or inserting a name means changing
// both; the null ends the search.
const char* const s_SocketOptions[] = {"message", "encrypt", "timeout", "maxbuffer", "netsendbuffer", "netrecvbuffer",
                                       nullptr};

} // namespace

int l_sockSetOption(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockSetOption", szError);
    if (!p)
        return PushSocketError(L, szError);
    switch (luaL_checkoption(L, 2, nullptr, s_SocketOptions))
    {
    case 0:
        if (lua_toboolean(L, 3))
            p->eSockFlags |= sockMessage;
        else
            // Encryption exists only for frames: a raw socket must not go half enciphered.
            p->eSockFlags &= ~uint32_t(sockMessage | sockEncrypt);
        return 0;
    case 1:
        if (!lua_toboolean(L, 3))
        {
            p->eSockFlags &= ~uint32_t(sockEncrypt);
            return 0;
        }
        // Refusing here, and clearing both flags when "message" is turned off, keeps sockEncrypt
        // from being set without sockMessage. A script must therefore set "message" before
        // "encrypt".
        if (!(p->eSockFlags & sockMessage))
        {
            LuaReportError(L, "l_sockSetOption", "(pSocket->eSockFlags & sockMessage) != 0", 1);
            return PushSocketError(L, "message socket required");
        }
        p->eSockFlags |= sockEncrypt;
        return 0;
    case 2:
        p->nTimeout = int32_t(luaL_checkinteger(L, 3));
        return 0;
    case 3:
        p->nMaxBuffer = int64_t(luaL_checkinteger(L, 3));
        return 0;
    default:
    {
        // Positions 4 and 5 both arrive here and differ only in direction, which the name decides.
        // The size goes straight to the system socket and is not stored in the record.
        const bool bSend = std::strcmp(lua_tostring(L, 2), "netsendbuffer") == 0;
        const int nSize = int(luaL_checkinteger(L, 3));
        if (const int nError = Plat::NetSetBufferSize(p->socket, bSend, nSize))
            return PushSocketError(L, Tamb::FormatString("setsockopt(): %d", nError).c_str());
        return 0;
    }
    }
}

int l_sockGetOption(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockGetOption", szError);
    if (!p)
        return PushSocketError(L, szError);
    switch (luaL_checkoption(L, 2, nullptr, s_SocketOptions))
    {
    case 0: lua_pushboolean(L, (p->eSockFlags & sockMessage) != 0); return 1;
    case 1: lua_pushboolean(L, (p->eSockFlags & sockEncrypt) != 0); return 1;
    case 2: lua_pushinteger(L, p->nTimeout); return 1;
    case 3: lua_pushinteger(L, p->nMaxBuffer); return 1;
    default:
    {
        const bool bSend = std::strcmp(lua_tostring(L, 2), "netsendbuffer") == 0;
        int nSize = 0;
        if (const int nError = Plat::NetGetBufferSize(p->socket, bSend, nSize))
            return PushSocketError(L, Tamb::FormatString("getsockopt(): %d", nError).c_str());
        lua_pushinteger(L, nSize);
        return 1;
    }
    }
}

int l_sockIsConnected(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockIsConnected", szError);
    // An argument that yields no record answers false rather than an error text, so the result is
    // a boolean in either case.
    lua_pushboolean(L, p && p->socket >= 0);
    return 1;
}

int l_sockGetGroup(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockGetGroup", szError);
    if (!p)
        return PushSocketError(L, szError);
    lua_pushinteger(L, p->nGroup);
    return 1;
}

int l_sockSetGroup(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockSetGroup", szError);
    if (!p)
        return PushSocketError(L, szError);
    const int32_t nGroup = ReduceSocketGroup(luaL_checkinteger(L, 2));
    if (nGroup == p->nGroup)
        return 0;
    // Only a record already counted in its old group moves its counts; for others just the number
    // changes. With 5 connections and 3 connected in the old group and 2, 1 and a peak of 1 in the
    // new, moving an open socket leaves 4 and 3 connections, 2 and 2 connected, and raises the new
    // peak to 2. Traffic already counted stays with the old group.
    if (p->eSockFlags & sockCounted)
    {
        // A closed record still counts as a connection of its group, no longer as connected.
        const bool bOpen = p->socket >= 0;
        SocketGroupStats& from = GetSocketGroup(p->nGroup);
        SocketGroupStats& to = GetSocketGroup(nGroup);
        --from.uConnections;
        ++to.uConnections;
        if (bOpen)
        {
            --from.uConnected;
            ++to.uConnected;
            to.uPeak = std::max(to.uPeak, to.uConnected);
        }
    }
    p->nGroup = nGroup;
    return 0;
}

int l_sockGroupStats(lua_State* L)
{
    SocketGroupStats& group = GetSocketGroup(ReduceSocketGroup(luaL_checkinteger(L, 1)));
    // The divisor scales just the four traffic figures, with integer division: 2500 bytes over
    // 1000 reports 2. Zero is treated as 1 because dividing by it would be undefined.
    int64_t nDivisor = lua_isnoneornil(L, 2) ? 1 : int64_t(luaL_checkinteger(L, 2));
    if (nDivisor == 0)
        nDivisor = 1;
    const bool bReset = lua_toboolean(L, 3);
    lua_pushinteger(L, group.uConnections);
    lua_pushinteger(L, group.uConnected);
    lua_pushinteger(L, group.uPeak);
    lua_pushinteger(L, group.nReceivedMessages / nDivisor);
    lua_pushinteger(L, group.nSentMessages / nDivisor);
    lua_pushinteger(L, group.nReceivedBytes / nDivisor);
    lua_pushinteger(L, group.nSentBytes / nDivisor);
    // The values are already on the Lua stack, so the caller gets the totals from before the
    // reset. The connection counts are left alone because l_sockSetGroup still decrements them,
    // and a zeroed unsigned count would wrap.
    if (bReset)
        group.nReceivedMessages = group.nSentMessages = group.nReceivedBytes = group.nSentBytes = 0;
    return 7;
}

int l_sockStructs(lua_State* L)
{
    lua_pushinteger(L, GetLiveSocketRecords());
    return 1;
}

int l_sockAdvanceDeadline(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockAdvanceDeadline", szError);
    if (!p)
        return PushSocketError(L, szError);
    if (p->socket < 0)
        return PushSocketError(L, "disconnected");
    // A missing argument becomes 0 and is refused with the negative ones, so this call cannot set
    // a deadline at or before the present tick.
    const int32_t nMs = LuaToIntegerOr(L, 2, 0);
    if (nMs <= 0)
        return PushSocketError(L, "bad params");
    // The sum is made unsigned because the millisecond tick wraps: 0xFFFFFF00 plus 0x200 gives
    // 0x100, where a signed sum could overflow.
    p->nDeadline = int32_t(SocketNow() + uint32_t(nMs));
    return 0;
}

int l_sockEncryptionKey(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockEncryptionKey", szError);
    if (!p)
        return PushSocketError(L, szError);
    size_t nKey = 0;
    const char* pKey = GetSocketBytes(L, 2, nKey, true);
    if (!pKey)
        return PushSocketError(L, "no key");
    // A short key or IV would be read past its end.
    if (nKey < 32)
        return PushSocketError(L, Tamb::errInvalidKeyIV);
    // The cipher needs 16 bytes of IV, but the SHA-256 digest written here when no IV is given is
    // 32 bytes long.
    uint8_t iv[32];
    size_t nIV = 0;
    if (const char* pIV = GetSocketBytes(L, 3, nIV, true))
    {
        if (nIV < 16)
            return PushSocketError(L, Tamb::errInvalidKeyIV);
        std::memcpy(iv, pIV, 16);
    }
    else
    {
        // Without a string IV, it is the first half of the digest of the whole key, including
        // bytes past the 32 the cipher uses. Both ends must then pass identical key strings, not
        // just the same first 32 bytes.
        size_t nOut = 0;
        if (const char* szHashError = Tamb::SHA256Digest(pKey, &nKey, iv, &nOut))
            return PushSocketError(L, szHashError);
    }
    if (const char* szCipherError = SetSessionCiphers(p, reinterpret_cast<const uint8_t*>(pKey), iv))
        return PushSocketError(L, szCipherError);
    return 0;
}

int l_sockGenRSAEncryptedKey(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockGenRSAEncryptedKey", szError);
    if (!p)
        return PushSocketError(L, szError);
    Tamb::RSAKey* pKey = CheckRSAKey(L, 2);
    const int32_t nTimestamp = LuaToIntegerOr(L, 3, 0);
    uint8_t block[Tamb::RSAKey::nBlockSize] = {};
    // The block holds the key in bytes 0 to 31, the IV in 32 to 47 and the timestamp in 48 to 51,
    // which makes the 52 of nSessionKeyBlock. l_sockSetRSAEncryptedKey reads the same layout.
    if (!Tamb::SecureRandomBytes(block, 48))
        return PushSocketError(L, "random gen");
    if (const char* szCipherError = SetSessionCiphers(p, block, block + 32))
    {
        explicit_bzero(block, sizeof(block));
        return PushSocketError(L, szCipherError);
    }
    // The timestamp goes in low byte first whatever the machine's byte order: 0x01020304 is stored
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        block[48 + i] = uint8_t(uint32_t(nTimestamp) >> (8 * i));
    uint8_t wrapped[Tamb::RSAKey::nBlockSize];
    // Encrypt works in place and nWrapped carries the length in and out, so it gets a copy: the
    // plain key and IV in block are still needed for the results.
    std::memcpy(wrapped, block, nSessionKeyBlock);
    size_t nWrapped = nSessionKeyBlock;
    if (const char* szRsaError = pKey->Encrypt(true, wrapped, &nWrapped))
    {
        explicit_bzero(block, sizeof(block));
        return PushSocketError(L, szRsaError);
    }
    // Nil takes the place of the error text, so a script tests the first result and then finds the
    // key, the IV and the wrapped block.
    lua_pushnil(L);
    lua_pushlstring(L, reinterpret_cast<const char*>(block), 32);
    lua_pushlstring(L, reinterpret_cast<const char*>(block + 32), 16);
    lua_pushlstring(L, reinterpret_cast<const char*>(wrapped), nWrapped);
    // The Lua strings hold their own copies by now. Unlike a plain memset, explicit_bzero is not
    // dropped by the optimizer when the buffer is about to go out of use.
    explicit_bzero(block, sizeof(block));
    return 4;
}

int l_sockSetRSAEncryptedKey(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockSetRSAEncryptedKey", szError);
    if (!p)
        return PushSocketError(L, szError);
    size_t nData = 0;
    const char* pData = GetSocketBytes(L, 2, nData, false);
    if (!pData || nData != Tamb::RSAKey::nBlockSize)
    {
        LuaReportError(L, "l_sockSetRSAEncryptedKey", "uEncryptedData == RSA_SIZE_BLOCK", 1);
        return PushSocketError(L, "invalid enc data size");
    }
    Tamb::RSAKey* pKey = CheckRSAKey(L, 3);
    if (pKey->IsPublic())
    {
        LuaReportError(L, "l_sockSetRSAEncryptedKey", "pRSAKeyPrivate && !pRSAKeyPrivate->IsPublic()", 1);
        return PushSocketError(L, "private key expected");
    }
    const int32_t nFrom = LuaToIntegerOr(L, 4, 0);
    const int32_t nTo = LuaToIntegerOr(L, 5, 0);
    // Equal bounds are refused too, so leaving both out (0 and 0) fails here.
    if (!(nFrom < nTo))
    {
        LuaReportError(L, "l_sockSetRSAEncryptedKey", "nTimeStampFrom < nTimeStampTo", 1);
        return PushSocketError(L, "invalid timestamp param");
    }
    uint8_t block[Tamb::RSAKey::nBlockSize];
    // Decrypt writes over its input, and the bytes of a Lua string must not change.
    std::memcpy(block, pData, sizeof(block));
    size_t nBlock = sizeof(block);
    const char* szResult = pKey->Decrypt(false, block, &nBlock);
    // A shorter result would leave the timestamp or key to be read from bytes that were not
    // decrypted. From here each step runs only while szResult is null, so every outcome passes
    // through the wipe below.
    if (!szResult && nBlock < nSessionKeyBlock)
        szResult = "invalid dec data size";
    if (!szResult)
    {
        const int32_t nTimestamp = int32_t(uint32_t(block[48]) | uint32_t(block[49]) << 8 | uint32_t(block[50]) << 16 |
                                           uint32_t(block[51]) << 24);
        // Both bounds are included: 100 to 200 accepts 200 and refuses 201. A timestamp of 0,
        // which l_sockGenRSAEncryptedKey writes when given none, passes any window.
        if (nTimestamp != 0 && (nTimestamp < nFrom || nTimestamp > nTo))
            szResult = "timestamp";
    }
    // The ciphers are touched last, so a block refused for its size or timestamp leaves the
    // record's present keys in place.
    if (!szResult)
        szResult = SetSessionCiphers(p, block, block + 32);
    explicit_bzero(block, sizeof(block));
    if (szResult)
        return PushSocketError(L, szResult);
    return 0;
}

int l_sockStr(lua_State* L)
{
    const char* szError = nullptr;
    SocketRecord* p = GetSocketArg(L, "l_sockStr", szError);
    if (!p)
        return PushSocketError(L, szError);
    // The number is formatted separately because lua_pushfstring knows no width or hexadecimal
    // conversion.
    lua_pushfstring(L, "sock %s", Tamb::FormatString("%08X", SocketLabel(p)).c_str());
    return 1;
}

int l_hasRPCPrefix(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return 0;
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    // At least one character must follow the prefix: "rpcX" gives true, while "rpc" alone returns
    // nothing, which a script sees as nil.
    if (n <= 3 || std::memcmp(s, "rpc", 3) != 0)
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

int l_sockResolveName(lua_State* L)
{
    const int t = lua_type(L, 1);
    if (t != LUA_TSTRING && t != LUA_TNUMBER)
        return 0;
    std::vector<Plat::NetAddress> addresses;
    if (Plat::NetResolve(lua_tostring(L, 1), "80", false, addresses) != 0)
        return 0;
    // Each address becomes a separate result, and Lua guarantees a C function only a few free
    // slots. The loop stops at the same 100000, so it cannot push more than was reserved.
    if (!lua_checkstack(L, int(std::min<size_t>(addresses.size(), 100000))))
        return 0;
    int n = 0;
    for (const Plat::NetAddress& a : addresses)
    {
        if (n >= 100000)
            break;
        lua_pushstring(L, Plat::NetAddressText(a.uAddress).c_str());
        ++n;
    }
    return n;
}

int l_sockGetHostName(lua_State* L)
{
    std::string sName;
    if (!Plat::NetGetHostName(sName))
        return 0;
    // The system's names are UTF-8 already.
    lua_pushstring(L, sName.c_str());
    return 1;
}

} // namespace Kesh
