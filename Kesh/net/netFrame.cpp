#include "net/netFrame.h"

#include "data/luaSerialize.h"
#include "lua/lua.h"
#include "net/netLuaRead.h"
#include "net/netSocket.h"
#include "net/netSocketInternal.h"
#include "Tamb/base/tbXXHash.h"

#include <cstring>
#include <vector>

namespace Kesh {

namespace {

constexpr size_t nFrameBufferKeep = 2048;

// Every send builds its frame here; only the bytes handed to the system are copied.
SerializeBuffer& FrameBuffer()
{
    static SerializeBuffer* s_pBuffer = new SerializeBuffer;
    return *s_pBuffer;
}

// Frames of a name and string arguments (nearly all of them) are written here directly: the
// same bytes the general writer makes, without its growth checks on every byte.
constexpr size_t nQuickFrame = 2048;

uint8_t* QuickFrameBuffer()
{
    alignas(16) static uint8_t s_Buffer[nQuickFrame];
    return s_Buffer;
}

// The payload (from byte 4 of the quick buffer) of a frame whose arguments after the name are
// all strings, each written as SerializeString would, in one pass; 0 when the frame is not one
// of those or would not fit with its checksum and padding (what was written then is unused).
size_t WriteQuickPayload(lua_State* L, int nTop, const char* szName, size_t nName)
{
    uint8_t* const pStart = QuickFrameBuffer() + 4;
    // Room for the checksum and padding to a whole block; a head of up to 3 bytes may be
    // written at the end before it is found not to fit.
    const uint8_t* const pEnd = QuickFrameBuffer() + nQuickFrame - 4 - 15;
    uint8_t* p = pStart;
    for (int i = 2; i <= nTop; ++i)
    {
        const char* s = szName;
        size_t n = nName;
        if (i > 2)
        {
            if (lua_type(L, i) != LUA_TSTRING)
                return 0;
            s = lua_tolstring(L, i, &n);
        }
        const size_t nHead = SerializeStringHead(p, n);
        if (!nHead || nHead + n > size_t(pEnd - p))
            return 0;
        p += nHead;
        if (n)
            std::memcpy(p, s, n);
        p += n;
    }
    return size_t(p - pStart);
}

bool HasRpcPrefix(const char* p, size_t n)
{
    return p && n >= 3 && std::memcmp(p, "rpc", 3) == 0;
}

bool Fail(lua_State* L, const char* szError)
{
    lua_pushstring(L, szError);
    return false;
}

bool BuildRawFrame(lua_State* L, SocketRecord* pSocket, const uint8_t*& pFrame, size_t& nSize)
{
    const int nTop = lua_gettop(L);
    // One string goes out as it is, without a copy into the frame buffer.
    if (nTop == 2)
    {
        size_t n = 0;
        const char* p = nullptr;
        const int t = lua_type(L, 2);
        if (t == LUA_TSTRING || t == LUA_TNUMBER)
            p = lua_tolstring(L, 2, &n);
        if (int64_t(n) > pSocket->nMaxBuffer)
            return Fail(L, "max buffer");
        if (n == 0)
            return Fail(L, "no data");
        pFrame = reinterpret_cast<const uint8_t*>(p);
        nSize = n;
        return true;
    }
    SerializeBuffer& buf = FrameBuffer();
    buf.clear();
    for (int i = 2; i <= nTop; ++i)
    {
        const int t = lua_type(L, i);
        if (t != LUA_TSTRING && t != LUA_TNUMBER)
            continue;
        size_t n = 0;
        const char* p = lua_tolstring(L, i, &n);
        buf.insert(buf.end(), p, p + n);
    }
    if (buf.empty())
        return Fail(L, "no data");
    if (int64_t(buf.size()) > pSocket->nMaxBuffer)
        return Fail(L, "max buffer");
    // Raw sockets are never enciphered: clearing "message" clears "encrypt" as well.
    pFrame = buf.data();
    nSize = buf.size();
    return true;
}

} // namespace

// [-0, +1, e] SocketObjs[record] (index 2 of the pump's stack); false with nothing pushed when
// there is none or SocketObjs is no table.
bool PushSocketObject(lua_State* L, SocketRecord* pSocket)
{
    return NetPushByAddress(L, 2, pSocket, pSocket->objectSlot);
}

uint64_t FrameSize(uint64_t nLength, bool bEncrypted)
{
    uint64_t nFrame = uint64_t(FramePrefixSize(nLength)) + nLength + uint64_t(FrameChecksumWidth(nLength));
    if (bEncrypted)
        nFrame = (nFrame + 15) & ~uint64_t(15);
    return nFrame;
}

bool BuildSocketFrame(lua_State* L, SocketRecord* pSocket, const uint8_t*& pFrame, size_t& nSize)
{
    if (!(pSocket->eSockFlags & sockMessage))
        return BuildRawFrame(L, pSocket, pFrame, nSize);

    const int nTop = lua_gettop(L);
    const int t = nTop >= 2 ? lua_type(L, 2) : LUA_TNONE;
    size_t nName = 0;
    // A number name goes out in its string form: converted in place.
    const char* szName = (t == LUA_TSTRING || t == LUA_TNUMBER) ? lua_tolstring(L, 2, &nName) : nullptr;
    if (!HasRpcPrefix(szName, nName))
        return Fail(L, "bad rpc name");

    int nStrTable = 0;
    if (NetGetIndexedAbsent(L, 1, 2, pSocket->writeStrings) == LUA_TTABLE)
        nStrTable = lua_gettop(L);

    const size_t nQuick = nStrTable ? 0 : WriteQuickPayload(L, nTop, szName, nName);
    SerializeBuffer& buf = FrameBuffer();
    if (!nQuick)
        buf.assign(4, 0);
    // Strings are written here when no string table shortens them: the name (a string now,
    // as a number's text never starts with "rpc") and most arguments.
    for (int i = nQuick ? nTop + 1 : 2; i <= nTop; ++i)
    {
        if (!nStrTable && i == 2)
            SerializeString(buf, szName, nName);
        else if (!nStrTable && lua_type(L, i) == LUA_TSTRING)
        {
            size_t n = 0;
            const char* s = lua_tolstring(L, i, &n);
            SerializeString(buf, s, n);
        }
        else if (const char* szError = SerializeValue(buf, L, i, nStrTable, 0))
        {
            lua_settop(L, nTop);
            return Fail(L, szError);
        }
    }
    lua_settop(L, nTop);

    const uint64_t nLength = nQuick ? nQuick : buf.size() - 4;
    if (nLength == 0)
        return Fail(L, "no data");
    if (nLength > uint64_t(INT32_MAX))
        return Fail(L, "max buffer");
    const bool bEncrypt = (pSocket->eSockFlags & sockEncrypt) != 0;
    const int nPrefix = FramePrefixSize(nLength);
    const int nWidth = FrameChecksumWidth(nLength);
    const uint64_t nFrame = FrameSize(nLength, bEncrypt);
    const size_t nTail = size_t(nFrame - uint64_t(nPrefix) - nLength);
    uint8_t* p;
    if (nQuick)
    {
        p = QuickFrameBuffer();
        std::memset(p + 4 + nLength, 0, nTail);
    }
    else
    {
        buf.resize(buf.size() + nTail, 0);
        p = buf.data();
    }
    size_t nStart = 0;
    if (nPrefix == 1)
    {
        nStart = 3;
        p[3] = uint8_t(nLength);
    }
    else
    {
        p[0] = uint8_t(0x80 | ((nLength >> 24) & 0x7F));
        p[1] = uint8_t(nLength >> 16);
        p[2] = uint8_t(nLength >> 8);
        p[3] = uint8_t(nLength);
    }
    uint32_t uSum = Tamb::XXHash32(p + 4, size_t(nLength), uSocketFrameSeed);
    for (int i = nWidth - 1; i >= 0; --i, uSum >>= 8)
        p[4 + nLength + uint64_t(i)] = uint8_t(uSum);

    if (bEncrypt)
        if (const char* szError = pSocket->aesSend.Process(p + nStart, size_t(nFrame)))
            return Fail(L, szError);
    pFrame = p + nStart;
    nSize = size_t(nFrame);
    return true;
}

uint32_t ReadSocketFrames(lua_State* L, SocketRecord* pSocket, uint8_t* pBuffer, int64_t& nHeld, int64_t nNew,
                          int64_t* pMessages)
{
    const int64_t nTotal = nHeld;
    const bool bEncryptedAtEntry = (pSocket->eSockFlags & sockEncrypt) != 0;
    int64_t nUsable = nTotal;
    if (bEncryptedAtEntry)
    {
        // Only the blocks this receive completed: earlier ones are plaintext already.
        const int64_t nFrom = (nTotal - nNew) / 16 * 16;
        nUsable = nTotal / 16 * 16;
        if (nUsable > nFrom)
            if (pSocket->aesRecv.Process(pBuffer + nFrom, size_t(nUsable - nFrom)))
                return sockErrDecrypt;
    }

    if (!(pSocket->eSockFlags & sockMessage))
    {
        if (!PushSocketObject(L, pSocket))
            return 0;
        const int nObject = lua_gettop(L);
        lua_pushvalue(L, 6);
        lua_gettable(L, nObject);
        lua_pushvalue(L, nObject);
        lua_pushlstring(L, reinterpret_cast<const char*>(pBuffer), size_t(nTotal));
        if (pMessages)
            ++*pMessages;
        lua_pcall(L, 2, 0, 7);
        lua_settop(L, nObject - 1);
        nHeld = 0;
        return 0;
    }

    const int nBase = lua_gettop(L);
    // The record's own buffer and held bytes as they are now: a method that changes them has
    // reused the socket (the bytes may lie in the queue's read-ahead, not in the buffer).
    const uint8_t* const pOwnBuffer = pSocket->pBuffer;
    const uint8_t* const pHeldAtEntry = pSocket->pHeld;
    bool bDecipheredHere = bEncryptedAtEntry;
    int64_t nPos = 0;
    uint32_t uResult = 0;
    while (nPos < nTotal)
    {
        nHeld = nTotal - nPos;
        const bool bEncrypt = (pSocket->eSockFlags & sockEncrypt) != 0;
        // A method of an earlier frame switched encryption on: the rest is ciphertext.
        if (bEncrypt && !bDecipheredHere)
        {
            bDecipheredHere = true;
            const int64_t nWhole = (nTotal - nPos) / 16 * 16;
            nUsable = nPos + nWhole;
            if (nWhole > 0 && pSocket->aesRecv.Process(pBuffer + nPos, size_t(nWhole)))
                return sockErrDecrypt;
        }
        const int64_t nAvailable = nUsable - nPos;
        if (nAvailable <= 0)
            break;
        const uint8_t* p = pBuffer + nPos;
        uint64_t nLength;
        int nPrefix;
        if (p[0] < 0x80)
        {
            nLength = p[0];
            nPrefix = 1;
        }
        else
        {
            if (nAvailable < 4)
                break;
            nLength = (uint64_t(p[0] & 0x7F) << 24) | (uint64_t(p[1]) << 16) | (uint64_t(p[2]) << 8) | p[3];
            nPrefix = 4;
        }
        const int nWidth = FrameChecksumWidth(nLength);
        // The long form may carry a short length too: the prefix read counts, not the one the
        // writer would choose.
        uint64_t nFrame = uint64_t(nPrefix) + nLength + uint64_t(nWidth);
        if (bEncrypt)
            nFrame = (nFrame + 15) & ~uint64_t(15);
        if (nFrame > uint64_t(pSocket->nMaxBuffer))
            return sockErrMaxBuffer;
        if (uint64_t(nAvailable) < nFrame)
            break;

        const uint8_t* pPayload = p + nPrefix;
        uint32_t uSum = Tamb::XXHash32(pPayload, size_t(nLength), uSocketFrameSeed);
        for (int i = nWidth - 1; i >= 0; --i, uSum >>= 8)
            if (pPayload[nLength + uint64_t(i)] != uint8_t(uSum))
                return sockErrChecksum;

        if (!PushSocketObject(L, pSocket))
            break;
        const int nObject = lua_gettop(L);
        int nStrTable = 0;
        if (NetGetIndexedAbsent(L, nObject, 1, pSocket->readStrings) == LUA_TTABLE)
            nStrTable = lua_gettop(L);

        size_t nOffset = 0;
        const char* szName = nullptr;
        size_t nName = 0;
        bool bCall = nLength > 0 && UnserializeName(L, pPayload, size_t(nLength), nOffset, nStrTable, szName, nName);
        if (bCall && !szName)
        {
            // A number names its method in its string form: converted in place.
            const int t = lua_type(L, -1);
            if (t == LUA_TSTRING || t == LUA_TNUMBER)
                szName = lua_tolstring(L, -1, &nName);
        }
        if (bCall)
            bCall = HasRpcPrefix(szName, nName);
        if (bCall)
            bCall = NetGetMethod(L, nObject, pSocket->readMethod) == LUA_TFUNCTION;
        if (!bCall)
        {
            uResult = sockErrRPCFormat;
            break;
        }
        const int nMethod = lua_gettop(L);
        lua_pushvalue(L, nObject);
        // Every value must be read whole: a value that cannot be read ends the session, it is
        // never dropped from the call.
        bool bRead = true;
        while (bRead && nOffset < nLength)
            bRead = UnserializeValue(L, pPayload, size_t(nLength), nOffset, nStrTable);
        if (!bRead || nOffset != nLength)
        {
            uResult = sockErrRPCFormat;
            break;
        }
        if (pMessages)
            ++*pMessages;
        const int nSocketBefore = pSocket->socket;
        lua_pcall(L, lua_gettop(L) - nMethod, 0, 7);
        lua_settop(L, nBase);
        nPos += int64_t(nFrame);
        // The method closed, reconnected or reused the socket: what is left belongs to no one.
        if (pSocket->socket != nSocketBefore || pSocket->pBuffer != pOwnBuffer || pSocket->pHeld != pHeldAtEntry)
        {
            nPos = nTotal;
            break;
        }
    }
    lua_settop(L, nBase);
    nHeld = nTotal - nPos;
    return uResult;
}

void TrimSocketFrameBuffer()
{
    SerializeBuffer& buf = FrameBuffer();
    if (buf.capacity() > nFrameBufferKeep)
    {
        buf.resize(nFrameBufferKeep);
        buf.shrink_to_fit();
    }
}

size_t GetSocketFrameBufferCapacity()
{
    return FrameBuffer().capacity();
}

} // namespace Kesh
