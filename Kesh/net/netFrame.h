// The socket message frame: one remote call per frame, a length prefix (1 byte up to 127, else
// 4 bytes with the top bit set), the serialized method name and arguments, the low 1, 2 or 4
// bytes of their XXH32 (most significant first) and, on an encrypted socket, zero padding to a
// multiple of 16, the whole frame enciphered with AES-256-CBC on one chain per direction.
// Both ends run this code. Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace Kesh {

struct SocketRecord;

// The seed of the frames' XXH32; both ends must use the same one.
inline constexpr uint32_t uSocketFrameSeed = 0x4B657368u;

// Checksum bytes for a payload of nLength bytes, and the prefix bytes.
inline int FrameChecksumWidth(uint64_t nLength)
{
    return nLength <= 16 ? 1 : nLength <= 127 ? 2 : 4;
}
inline int FramePrefixSize(uint64_t nLength)
{
    return nLength <= 127 ? 1 : 4;
}
// The whole frame: prefix, payload, checksum, and padding to 16 when enciphered.
uint64_t FrameSize(uint64_t nLength, bool bEncrypted);

// [-0, +0 or +1, e] The bytes sockSend sends: the socket object at index 1, the data from index
// 2 to the top. True with the frame (in one of the shared frame buffers, or a raw send's one
// script string) valid until the next call; false with the error text pushed.
bool BuildSocketFrame(lua_State* L, SocketRecord* pSocket, const uint8_t*& pFrame, size_t& nSize);

// [-0, +0, e] Deciphers, checks and cuts frames from the front of the bytes held at pBuffer (the
// record's buffer, or where the queue read them ahead) and calls their methods (raw mode:
// OnReceive with the bytes). nHeld counts the bytes held, the last nNew of which just arrived;
// on return it counts those left, which lie at the end of what was held. A method that closes,
// reconnects or reuses the socket (its buffer or held bytes change) ends the reading. The stack is the pump's: 2 SocketObjs, 6 "OnReceive", 7 the message handler, nothing
// above. The counter (or null) rises by one per call made. 0, or the error code (the record's
// error bit: sockErrChecksum, sockErrRPCFormat, sockErrMaxBuffer or sockErrDecrypt).
uint32_t ReadSocketFrames(lua_State* L, SocketRecord* pSocket, uint8_t* pBuffer, int64_t& nHeld, int64_t nNew,
                          int64_t* pMessages);

// Cuts the shared frame buffer's capacity back to 2048 bytes when it grew beyond.
void TrimSocketFrameBuffer();
size_t GetSocketFrameBufferCapacity();

} // namespace Kesh
