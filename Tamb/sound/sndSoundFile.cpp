/*
 * Turns a sound name into an open Opus or WAVE file and answers reads from it by byte offset,
 * converting between bytes and milliseconds; queued PCM chunks are served through the same calls.
 * Offsets count the sound data that Read delivers, not file positions: decoded floats for Opus,
 * the data chunk for WAVE. The name lookup tries Opus first, then WAVE, and hands over an object
 * only once its Open has succeeded. Streams differ in that their data arrives by Append, is freed
 * as it is read, and turns to silence when the queue runs dry.
 */
#include "Tamb/sound/sndSoundFile.h"

#include <opusfile.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"

namespace Tamb {

namespace {

using u128 = unsigned __int128;

// The product is formed in 128 bits, so large sizes times 8000 cannot overflow; the quotient is
// rounded down. c must not be 0, which is why the WAVE code checks its bit rate first.
uint64_t MulDiv(uint64_t a, uint64_t b, uint64_t c)
{
    return uint64_t(u128(a) * b / c);
}

} // namespace

// ---- the base rules ---------------------------------------------------------------------------

uint64_t SoundFile::BytesToMs(uint64_t uBytes)
{
    if (uBytes == 0)
        return 0;
    const uint64_t T = GetTotalBytes();
    const uint64_t D = uint64_t(std::max(GetDurationMs(), 0));
    // Also catches a total of 0, which would otherwise be the divisor below.
    if (uBytes >= T)
        return D;
    // Adding T / 2 rounds to the nearest millisecond. With T = 192000 and D = 1000, 96 bytes give
    // 1 and 95 give 0.
    return uint64_t((u128(uBytes) * D + T / 2) / T);
}

uint64_t SoundFile::MsToBytes(int64_t nMs)
{
    if (nMs < 1)
        return 0;
    const uint64_t T = GetTotalBytes();
    const uint64_t D = uint64_t(std::max(GetDurationMs(), 0));
    // A duration of 0 ends here too, so the division by D below never sees it.
    if (uint64_t(nMs) >= D)
        return T;
    // Rounded to the nearest byte, then cut to a frame start so that channels stay in step. With T
    // = 176400, D = 1000 and frames of 4 bytes, 3 ms gives 529, then 528.
    const uint64_t uBytes = uint64_t((u128(T) * uint64_t(nMs) + D / 2) / D);
    const uint64_t uFrame = uint64_t(std::max(GetBlockAlign(), 1));
    return uBytes - uBytes % uFrame;
}

// ---- Opus -------------------------------------------------------------------------------------

const char* OpusErrorName(int nCode)
{
    // The numbers are the decoder library's result codes. 0 is no failure: a read returns it at
    // the end of the stream or when the buffer cannot hold one sample for each channel.
    switch (nCode)
    {
    case 0: return "Buffer too small to store a single sample for all channels or EOF reached";
    case -1: return "Request failed";
    case -3: return "Missing page in the file";
    case -128: return "An underlying read, seek, or tell operation failed";
    case -129:
        return "A NULL pointer was passed where one was unexpected, or an internal memory allocation failed, or an "
               "internal library error was encountered";
    case -130: return "The stream used a feature that is not implemented, such as an unsupported channel family";
    case -131: return "One or more parameters to a function were invalid";
    case -132: return "Missing ogg or/and opus headers in the stream or a link does not contain opus logical stream";
    case -133:
        return "A required header packet was not properly formatted, contained illegal values, or was missing "
               "altogether";
    case -134: return "The ID header contained an unrecognized version number";
    case -136: return "An audio packet failed to decode properly";
    case -137:
        return "We failed to find data we had seen before, or the bitstream structure was sufficiently malformed "
               "that seeking to the target destination was impossible";
    case -138: return "An operation that requires seeking was requested on an unseekable stream";
    case -139: return "The first or last granule position of a link failed basic validity checks";
    default: return "Uknown error";
    }
}

namespace {

int OpusRead(void* pStream, unsigned char* pDst, int nBytes)
{
    // A negative count would become a huge one in the unsigned cast below.
    if (nBytes <= 0)
        return 0;
    return int(static_cast<BlockReader*>(pStream)->Read(pDst, uint64_t(nBytes)));
}

int OpusSeek(void* pStream, opus_int64 nOffset, int nWhence)
{
    // The decoder expects 0 for success and -1 for failure, while the reader answers true for
    // success.
    return static_cast<BlockReader*>(pStream)->Seek(int64_t(nOffset), nWhence) ? 0 : -1;
}

opus_int64 OpusTell(void* pStream)
{
    return opus_int64(static_cast<BlockReader*>(pStream)->GetPosition());
}

int OpusClose(void* pStream)
{
    static_cast<BlockReader*>(pStream)->Close();
    return 0;
}

// The order is fixed by the library's struct: read, seek, tell, close. The stream pointer passed
// to them is the file's own m_Reader.
const OpusFileCallbacks s_OpusCallbacks = {OpusRead, OpusSeek, OpusTell, OpusClose};

OggOpusFile* Decoder(void* p) { return static_cast<OggOpusFile*>(p); }

} // namespace

OpusFile::~OpusFile()
{
    Close();
}

ErrorText OpusFile::Open(BlockPtr block)
{
    // Frees the decoder of an earlier Open before its reader gets another block.
    Close();
    m_Reader.Attach(std::move(block));
    int nError = 0;
    // The decoder keeps the address of m_Reader, so this object must stay where it is in memory
    // until Close.
    OggOpusFile* of = op_open_callbacks(&m_Reader, &s_OpusCallbacks, nullptr, 0, &nError);
    if (!of)
    {
        // A failed open does not call the close callback, so the reader is closed here by hand.
        m_Reader.Close();
        if (nError == OP_EBADTIMESTAMP || nError == OP_ENOTFORMAT || nError == OP_EREAD)
            return "OPUS_FILE_PARSE_FAILED";
        // The decoder itself refuses mapping family 255 while opening.
        if (nError == OP_EIMPL)
            return "OPUS_TYPE_UNSUPPORTED";
        return "OPUS_FILE_OPEN_FAILED";
    }
    m_pDecoder = of;
    m_nLink = op_current_link(of);
    const OpusHead* pHead = op_head(of, m_nLink);
    if (!pHead || pHead->mapping_family == 255)
    {
        Close();
        return "OPUS_TYPE_UNSUPPORTED";
    }
    m_uChannels = uint16_t(pHead->channel_count);
    m_nFormat = 0;
    if (pHead->mapping_family == 0 || pHead->mapping_family == 1)
    {
        // Other channel counts, such as 3, leave the format at 0, and Open still succeeds; a
        // caller has to check the code.
        switch (pHead->channel_count)
        {
        case 1: m_nFormat = 4; break;
        case 2: m_nFormat = 8; break;
        case 4: m_nFormat = 11; break;
        case 6: m_nFormat = 13; break;
        default: break;
        }
    }
    // The total is negative when the library cannot tell the length; that counts as no samples.
    const ogg_int64_t nSamples = std::max<ogg_int64_t>(op_pcm_total(of, -1), 0);
    m_uTotalBytes = OpusTotalBytes(nSamples, m_uChannels);
    // The decoder always delivers 48000 samples a second per channel, so 48 make one millisecond:
    // 480000 samples are 10000 ms.
    m_nDurationMs = int32_t(std::min<ogg_int64_t>(nSamples / 48, INT32_MAX));
    return nullptr;
}

void OpusFile::Close()
{
    // Order matters: op_free still uses the reader, so the reader is closed after it. The pointer
    // is cleared, which makes a second Close harmless, as when the destructor follows an explicit
    // one.
    if (m_pDecoder)
        op_free(Decoder(m_pDecoder)); // closes the reader through its callback
    m_pDecoder = nullptr;
    m_Reader.Close();
}

bool OpusFile::HasData()
{
    IBlock* p = m_Reader.GetBlock();
    return p && p->GetData();
}

uint64_t OpusFile::Read(void* pBuffer, uint64_t uOffset, uint64_t uCount)
{
    if (!pBuffer || !m_pDecoder || uOffset >= m_uTotalBytes || uCount == 0 || m_uChannels == 0)
        return 0;
    // A frame is one 4-byte float per channel. The offset is rounded down to a frame, and the seek
    // on each call makes the result independent of where an earlier call left the decoder.
    const uint64_t uFrame = uint64_t(m_uChannels) * 4;
    if (op_pcm_seek(Decoder(m_pDecoder), ogg_int64_t(uOffset / uFrame)) != 0)
        return 0;
    float* pOut = static_cast<float*>(pBuffer);
    uint64_t uRead = 0;
    while (uRead < uCount)
    {
        // The library takes the room in floats over all channels but returns samples per channel.
        // For stereo, a result of 960 therefore advances uRead by 960 x 8 = 7680 bytes.
        const int nWanted = int(std::min<uint64_t>((uCount - uRead) / 4, 11520));
        const int n = op_read_float(Decoder(m_pDecoder), pOut + uRead / 4, nWanted, nullptr);
        if (n <= 0)
        {
            // An end or error after some data just gives a short read; it is logged only when
            // nothing was decoded.
            if (uRead == 0)
                KESH_LOG(g_LogDebug, "OpusFile: %s (%d)", OpusErrorName(n), n);
            break;
        }
        uRead += uint64_t(n) * uFrame;
    }
    return std::min(uRead, uCount);
}

uint64_t OpusFile::BytesToMs(uint64_t uBytes)
{
    const uint64_t uFrame = uint64_t(std::max<int32_t>(GetBlockAlign(), 1));
    uBytes -= uBytes % uFrame;
    // Differs from the base rule: a position at or past the end gives 0, not the full duration.
    if (uBytes >= m_uTotalBytes)
        return 0;
    return SoundFile::BytesToMs(uBytes);
}

uint64_t OpusFile::MsToBytes(int64_t nMs)
{
    const uint64_t uBytes = SoundFile::MsToBytes(nMs);
    if (!m_pDecoder || m_uChannels == 0)
        return 0;
    // Besides converting, this moves the decoder to the position found, and a failed seek gives 0.
    // Do not call it while another thread reads from the same file.
    if (op_pcm_seek(Decoder(m_pDecoder), ogg_int64_t(uBytes / (uint64_t(m_uChannels) * 4))) != 0)
        return 0;
    return uBytes;
}

// ---- WAVE -------------------------------------------------------------------------------------

namespace {

uint32_t Le32(const uint8_t* p)
{
    // Each byte is widened before its shift, so a high top byte does not land in the sign bit of
    // an int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

bool IdIs(const uint8_t* p, const char* szId)
{
    // Case is ignored, so "riff" passes as well as "RIFF". p needs four readable bytes.
    return strncasecmp(reinterpret_cast<const char*>(p), szId, 4) == 0;
}

int32_t PlainLayout(uint16_t uChannels, uint16_t uBits)
{
    // Sample sizes of 4, 8 and 16 bits become steps 0, 1 and 2 above a base of 1 for mono and 5
    // for stereo: 16-bit stereo is 5 + 2 = 7. 0 means there is no code.
    const int32_t nBits = uBits == 4 ? 0 : uBits == 8 ? 1 : uBits == 16 ? 2 : -1;
    if (nBits < 0)
        return 0;
    if (uChannels == 1)
        return 1 + nBits;
    if (uChannels == 2)
        return 5 + nBits;
    return 0;
}

} // namespace

ErrorText WaveFile::Open(BlockPtr block)
{
    static const char* const szBad = "WR_BADWAVEFILE";
    // The block is stored only after the last check, so after a failed Open, Read finds none and
    // returns 0.
    m_pBlock = nullptr;
    if (!block)
        return szBad;
    const uint64_t n = block->GetSize();
    uint8_t aHead[12];
    if (n < 12 || block->Read(0, aHead, 12) || !IdIs(aHead, "RIFF") || !IdIs(aHead + 8, "WAVE"))
        return szBad;

    m_nKind = 0;
    m_uDataSize = m_uDataOffset = 0;
    if (n >= 20)
    {
        uint64_t uOffset = 12;
        // Walks the chunks in whatever order they come; a later "fmt " or "data" replaces an
        // earlier one. The 64-bit offset grows by at least 8 each round, so a bad size cannot wrap
        // it or stall the loop.
        while (uOffset + 8 <= n)
        {
            uint8_t aChunk[8];
            if (block->Read(uOffset, aChunk, 8))
                break;
            uOffset += 8;
            const uint32_t uSize = Le32(aChunk + 4);
            // The limit keeps the read inside aFmt; a longer format chunk is skipped like an
            // unknown one. A shorter one leaves the missing fields at 0.
            if (IdIs(aChunk, "fmt ") && uSize <= 40)
            {
                uint8_t aFmt[40] = {};
                if (block->Read(uOffset, aFmt, uSize))
                    return szBad;
                const uint16_t uTag = Le16(aFmt);
                if (uTag == 1 || uTag == 0xFFFE)
                {
                    // An extensible format needs all of its 40 bytes.
                    if (uTag == 0xFFFE && uSize < 40)
                        return szBad;
                    m_nKind = uTag == 1 ? 1 : 2;
                    m_uFormatTag = uTag;
                    m_uChannels = Le16(aFmt + 2);
                    m_uSampleRate = Le32(aFmt + 4);
                    m_uBytesPerSecond = Le32(aFmt + 8);
                    m_uHeaderBlockAlign = Le16(aFmt + 12);
                    m_uBitsPerSample = Le16(aFmt + 14);
                    if (uTag == 0xFFFE)
                    {
                        m_uExtraSize = Le16(aFmt + 16);
                        m_uValidBits = Le16(aFmt + 18);
                        m_uChannelMask = Le32(aFmt + 20);
                        std::memcpy(m_aSubFormat, aFmt + 24, 16);
                    }
                }
            }
            else if (IdIs(aChunk, "data"))
            {
                m_uDataSize = uSize;
                m_uDataOffset = uOffset;
            }
            // Chunks start at even offsets: one of 5 bytes is followed by a pad byte, so 6 are
            // skipped.
            uOffset += uint64_t(uSize) + (uSize & 1);
        }
    }
    // m_nKind is still 0 when no format chunk came or its tag was neither of the two accepted.
    if (m_uDataSize == 0 || m_uDataOffset == 0 || m_nKind == 0)
        return szBad;
    const uint32_t uFrame = uint32_t(m_uChannels) * m_uBitsPerSample / 8;
    if (m_uDataOffset + m_uDataSize > n || m_uHeaderBlockAlign != uFrame)
    {
        if (m_uDataOffset >= n)
            return szBad;
        // A data chunk that claims more than the file holds is cut to what is there, then to whole
        // frames. With 1001 bytes, data at 44 and 4-byte frames, 957 are left and 956 kept.
        m_uDataSize = std::min(m_uDataSize, n - m_uDataOffset);
        if (uFrame)
            m_uDataSize -= m_uDataSize % uFrame;
    }

    const uint16_t c = m_uChannels, b = m_uBitsPerSample;
    m_nFormat = 0;
    if (m_nKind == 1)
        m_nFormat = (c == 4 && b == 16) ? 10 : PlainLayout(c, b);
    else
    {
        // The channel mask has to agree with the channel count: stereo needs mask 3, so stereo
        // with mask 0 keeps format 0 and is refused below.
        const uint32_t m = m_uChannelMask;
        if ((m == 0 || m == 3 || m == 4) && c == 1)
            m_nFormat = PlainLayout(c, b);
        else if (m == 3 && c == 2)
            m_nFormat = PlainLayout(c, b);
        else if (b == 16)
        {
            if (m == 0x30 && c == 2)
                m_nFormat = 9;
            else if (m == 0x33 && c == 4)
                m_nFormat = 10;
            else if (m == 0x3F && c == 6)
                m_nFormat = 12;
            else if (m == 0x13F && c == 7)
                m_nFormat = 14;
            else if (m == 0x63F && c == 8)
                m_nFormat = 15;
        }
    }
    // uFrame is 0 when a frame is less than a byte, as with one 4-bit channel.
    if (m_nFormat == 0 || uFrame == 0 || m_uDataSize == 0)
        return szBad;
    // Computed from the format fields, not from the header's bytes per second. A sample rate of 0
    // makes it 0, which must not reach the division below.
    m_uBitRate = uint64_t(c) * b * m_uSampleRate;
    if (m_uBitRate == 0)
        return szBad;
    // 8000 is 8 bits times 1000 ms. 176400 bytes of 16-bit stereo at 44100 Hz are 176400 x 8000 /
    // 1411200 = 1000 ms.
    m_uDurationMs = MulDiv(m_uDataSize, 8000, m_uBitRate);
    m_pBlock = std::move(block);
    return nullptr;
}

int32_t WaveFile::GetDurationMs()
{
    return int32_t(std::min<uint64_t>(m_uDurationMs, INT32_MAX));
}

uint64_t WaveFile::Read(void* pBuffer, uint64_t uOffset, uint64_t uCount)
{
    if (!m_pBlock || !pBuffer || m_uDataSize == 0 || uCount == 0 || uOffset >= m_uDataSize)
        return 0;
    // The offset was checked to lie below the data size, so the subtraction cannot wrap. The end
    // of the data also hides any chunks that follow it in the file.
    uCount = std::min(uCount, m_uDataSize - uOffset);
    if (m_pBlock->Read(m_uDataOffset + uOffset, pBuffer, uCount))
        return 0;
    return uCount;
}

uint64_t WaveFile::BytesToMs(uint64_t uBytes)
{
    if (uBytes == 0 || m_uBitRate == 0)
        return 0;
    // Rounds down, where the base rule rounds to the nearest millisecond.
    if (uBytes < m_uDataSize)
        return MulDiv(uBytes, 8000, m_uBitRate);
    return m_uDurationMs;
}

uint64_t WaveFile::MsToBytes(int64_t nMs)
{
    if (nMs <= 0 || m_uHeaderBlockAlign == 0)
        return 0;
    if (uint64_t(nMs) >= m_uDurationMs)
        return m_uDataSize;
    const uint64_t uBytes = MulDiv(m_uBitRate, uint64_t(nMs), 8000);
    return uBytes - uBytes % m_uHeaderBlockAlign;
}

// ---- PCM streams ------------------------------------------------------------------------------

struct PcmStream::Chunk
{
    // One queued buffer. uOwnership says how pData is freed once the chunk is read or the stream
    // closed.
    uint8_t* pData;
    uint32_t uSize;
    uint32_t uOwnership;
    Chunk* pNext;
};

namespace {

// One lock for the chunk queues of every stream.
std::mutex& StreamLock()
{
    static std::mutex s_Lock;
    return s_Lock;
}

// Any other ownership value frees nothing: the memory stays the caller's and must remain valid
// until its chunk has left the queue.
void FreeChunkData(uint8_t* p, uint32_t uOwnership)
{
    if (uOwnership == uPcmOwnDelete)
        delete[] p;
    else if (uOwnership == uPcmOwnFree)
        std::free(p);
}

} // namespace

// The silence limit is turned from milliseconds into bytes: 16 bits, 1 channel, 16000 Hz and 500
// ms give 16000. It is computed from m_uBits and m_uChannels, so the class must declare those two
// before it. A limit of 0 means silence never ends the stream.
PcmStream::PcmStream(int32_t nSampleRate, int32_t nBitsPerSample, int32_t nChannels, int32_t nSilenceLimitMs)
    : m_nSampleRate(nSampleRate), m_uBits(uint16_t(nBitsPerSample)), m_uChannels(uint16_t(nChannels)),
      m_nSilenceLimit(int64_t(m_uBits) * m_uChannels * nSampleRate * nSilenceLimitMs / 8000)
{
}

PcmStream::~PcmStream()
{
    Close();
}

// A stream has no file behind it, so the block is dropped and opening always succeeds.
ErrorText PcmStream::Open(BlockPtr block)
{
    block = nullptr;
    return nullptr;
}

// Read copies from a chunk after letting go of the lock, so Close must not run at the same time as
// Read.
void PcmStream::Close()
{
    std::lock_guard<std::mutex> lock(StreamLock());
    while (Chunk* c = m_pHead)
    {
        m_pHead = c->pNext;
        FreeChunkData(c->pData, c->uOwnership);
        delete c;
    }
    m_pTail = nullptr;
    m_nReadOffset = 0;
}

bool PcmStream::Append(void* pData, uint32_t uSize, uint32_t uOwnership)
{
    // Allocated before the lock is taken to keep it short. When this fails the data was not taken
    // over and still belongs to the caller, whatever uOwnership says.
    Chunk* c = new (std::nothrow) Chunk{static_cast<uint8_t*>(pData), uSize, uOwnership, nullptr};
    if (!c)
        return false;
    std::lock_guard<std::mutex> lock(StreamLock());
    if (m_pTail)
        m_pTail->pNext = c;
    else
        m_pHead = c;
    m_pTail = c;
    return true;
}

int32_t PcmStream::GetFormatCode()
{
    // Gives the same codes as PlainLayout does for 8 and 16 bits; anything else is 0.
    if (m_uBits == 8)
        return m_uChannels == 1 ? 2 : m_uChannels == 2 ? 6 : 0;
    if (m_uBits == 16)
        return m_uChannels == 1 ? 3 : m_uChannels == 2 ? 7 : 0;
    return 0;
}

uint64_t PcmStream::Read(void* pBuffer, uint64_t uOffset, uint64_t uCount)
{
    if (!pBuffer)
        return 0;
    // A reader that jumps moves the read offset with it; one before the queue's start reads on
    // from there.
    m_nReadOffset = std::max<int64_t>(m_nReadOffset + int64_t(uOffset - m_uLastEnd), 0);
    // Counts the bytes asked for, so a reader that goes on from there moves nothing. After an end
    // of 4096, a read at 5120 skips 1024 queued bytes.
    m_uLastEnd = uOffset + uCount;
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);
    uint64_t uDone = 0;
    while (uDone < uCount)
    {
        Chunk* pFirst = nullptr;
        {
            std::lock_guard<std::mutex> lock(StreamLock());
            // Drops chunks that are fully read or skipped, and empty ones. At offset 1500 with
            // chunks of 1000 and 2000, the first is freed and reading goes on at 500 in the
            // second. An offset beyond the last chunk is kept and skips into data appended later.
            while (m_pHead && m_nReadOffset >= int64_t(m_pHead->uSize))
            {
                Chunk* c = m_pHead;
                m_nReadOffset -= c->uSize;
                m_pHead = c->pNext;
                // Without this, the next Append would link its chunk to the one freed below.
                if (!m_pHead)
                    m_pTail = nullptr;
                FreeChunkData(c->pData, c->uOwnership);
                delete c;
            }
            pFirst = m_pHead;
        }
        if (!pFirst)
        {
            // With nothing queued the rest is filled with zeros and reported as read in full, so
            // playback goes on through a gap. Once the unbroken silence exceeds the limit, 0 tells
            // the reader that the stream has ended.
            const uint64_t uRest = uCount - uDone;
            std::memset(pOut + uDone, 0, size_t(uRest));
            m_nSilence += int64_t(uRest);
            if (m_nSilenceLimit != 0 && m_nSilence > m_nSilenceLimit)
                return 0;
            return uCount;
        }
        // Only this reader removes chunks: the first one stays while it is copied from.
        const uint64_t n = std::min<uint64_t>(uCount - uDone, pFirst->uSize - uint64_t(m_nReadOffset));
        std::memcpy(pOut + uDone, pFirst->pData + m_nReadOffset, size_t(n));
        uDone += n;
        m_nReadOffset += int64_t(n);
        // Any real data starts the silence count again, so short gaps do not add up.
        m_nSilence = 0;
    }
    return uCount;
}

// ---- opening by name --------------------------------------------------------------------------

namespace {

template <class TFile>
SoundFile* TryOpen(const char* szPath)
{
    BlockPtr block;
    // FS::Open returns an error text on failure. A missing file is not logged, since the caller
    // may still find the other format; a file that opens but cannot be parsed is.
    if (FS::Open(block, szPath, FS::OpenRead | FS::OpenShareRead))
        return nullptr;
    // Blocks under 1048576 bytes that are not in memory yet are loaded there; larger ones are read
    // piece by piece.
    if (!block->GetData() && block->GetSize() < 1048576)
        LoadBlockToMemory(block);
    TFile* p = new (std::nothrow) TFile();
    if (!p)
        return nullptr;
    if (ErrorText e = p->Open(std::move(block)))
    {
        KESH_LOG(g_LogDebug, "OpenSoundFile %s failed: %s", szPath, e);
        delete p;
        return nullptr;
    }
    return p;
}

} // namespace

// The caller owns the result and must delete it; null means neither format could be opened.
SoundFile* OpenSoundFileByName(const char* szName)
{
    if (!szName || !*szName)
        return nullptr;
    const size_t nLen = std::strlen(szName);
    // Leaves room for the new extension: names longer than 502 characters are refused.
    if (nLen + 10 > 512)
        return nullptr;
    // Only a dot in the file name itself starts its extension, never one in a folder's name.
    size_t nExt = nLen;
    for (size_t i = nLen; i-- > 0;)
    {
        if (szName[i] == '/' || szName[i] == '\\')
            break;
        if (szName[i] == '.')
        {
            nExt = i;
            break;
        }
    }
    // The given extension is dropped whatever it is: "a/b.wav" tries "a/b.opus" first, then
    // "a/b.wav". The second is also tried when the Opus file exists but fails to open.
    std::string sPath(szName, nExt);
    if (SoundFile* p = TryOpen<OpusFile>((sPath + ".opus").c_str()))
        return p;
    return TryOpen<WaveFile>((sPath + ".wav").c_str());
}

} // namespace Tamb
