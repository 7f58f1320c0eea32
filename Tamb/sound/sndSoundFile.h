// Sound files: streams of PCM bytes a back end reads at byte offsets of its choosing. Opus files
// decode to 32-bit float at 48 kHz, WAVE files are read in place, PCM streams are fed with chunks
// at run time (voice chat). Byte counts and offsets are 64-bit: long multichannel float streams
// pass 4 GiB.
#pragma once

#include <cstdint>

#include "Tamb/base/crError.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsUtil.h"

namespace Tamb {

class SoundFile
{
public:
    // Attaches to the block; the reference is the file's (or released) in every case.
    virtual ErrorText Open(BlockPtr block) = 0;
    // Bytes copied into pBuffer from the PCM stream at uOffset; fewer (0 at worst) at the end or
    // on an error.
    virtual uint64_t Read(void* pBuffer, uint64_t uOffset, uint64_t uCount) = 0;
    virtual void Close() = 0;
    virtual uint64_t BytesToMs(uint64_t uBytes);
    virtual uint64_t MsToBytes(int64_t nMs);
    virtual int32_t GetDurationMs() = 0;
    virtual int32_t GetSampleRate() = 0;
    virtual int32_t GetBitsPerSample() = 0;
    virtual int32_t GetBlockAlign() { return int32_t(GetChannels()) * GetBitsPerSample() / 8; }
    virtual uint64_t GetTotalBytes() = 0;
    // The file's bytes are in memory.
    virtual bool HasData() { return false; }
    // The layout code: 1..15 by channels and sample type, 0 for none of them.
    virtual int32_t GetFormatCode() = 0;
    virtual uint16_t GetChannels() = 0;
    virtual uint16_t GetFrameSize() { return uint16_t(GetBlockAlign()); }
    virtual ~SoundFile() = default;
    // Queues PCM bytes (streams only). uOwnership: 4 freed with delete[], 1 with free(), else kept.
    virtual bool Append(void* pData, uint32_t uSize, uint32_t uOwnership)
    {
        (void)pData, (void)uSize, (void)uOwnership;
        return false;
    }
};

// Chunk ownership flags of Append.
inline constexpr uint32_t uPcmOwnDelete = 4;
inline constexpr uint32_t uPcmOwnFree = 1;

class OpusFile : public SoundFile
{
public:
    ~OpusFile() override;
    ErrorText Open(BlockPtr block) override;
    uint64_t Read(void* pBuffer, uint64_t uOffset, uint64_t uCount) override;
    void Close() override;
    uint64_t BytesToMs(uint64_t uBytes) override;
    uint64_t MsToBytes(int64_t nMs) override;
    int32_t GetDurationMs() override { return m_nDurationMs; }
    int32_t GetSampleRate() override { return 48000; }
    int32_t GetBitsPerSample() override { return 32; }
    int32_t GetBlockAlign() override { return int32_t(m_uChannels) * 4; }
    uint64_t GetTotalBytes() override { return m_uTotalBytes; }
    bool HasData() override;
    int32_t GetFormatCode() override { return m_nFormat; }
    uint16_t GetChannels() override { return m_uChannels; }

    BlockReader m_Reader;

private:
    void* m_pDecoder = nullptr; // OggOpusFile
    int32_t m_nFormat = 0;
    uint16_t m_uChannels = 0;
    int32_t m_nDurationMs = 0;
    int32_t m_nLink = 0;
    uint64_t m_uTotalBytes = 0;
};

class WaveFile : public SoundFile
{
public:
    ErrorText Open(BlockPtr block) override;
    uint64_t Read(void* pBuffer, uint64_t uOffset, uint64_t uCount) override;
    void Close() override { m_pBlock = nullptr; }
    uint64_t BytesToMs(uint64_t uBytes) override;
    uint64_t MsToBytes(int64_t nMs) override;
    int32_t GetDurationMs() override;
    int32_t GetSampleRate() override { return int32_t(m_uSampleRate); }
    int32_t GetBitsPerSample() override { return m_uBitsPerSample; }
    uint64_t GetTotalBytes() override { return m_uDataSize; }
    bool HasData() override { return m_pBlock && m_pBlock->GetData(); }
    int32_t GetFormatCode() override { return m_nFormat; }
    uint16_t GetChannels() override { return m_uChannels; }

    // The "fmt " chunk's common part and, for the extensible kind, what follows it.
    int32_t m_nKind = 0; // 1 plain PCM, 2 extensible
    uint16_t m_uFormatTag = 0;
    uint16_t m_uChannels = 0;
    uint32_t m_uSampleRate = 0;
    uint32_t m_uBytesPerSecond = 0;
    uint16_t m_uHeaderBlockAlign = 0;
    uint16_t m_uBitsPerSample = 0;
    uint16_t m_uExtraSize = 0;
    uint16_t m_uValidBits = 0;
    uint32_t m_uChannelMask = 0;
    uint8_t m_aSubFormat[16] = {};

private:
    uint64_t m_uDataSize = 0;
    uint64_t m_uDataOffset = 0;
    uint64_t m_uBitRate = 0; // bits per second
    uint64_t m_uDurationMs = 0;
    BlockPtr m_pBlock;
    int32_t m_nFormat = 0;
};

class PcmStream : public SoundFile
{
public:
    // The silence limit in bytes is bits x channels x rate x ms / 8000; 0 means none.
    PcmStream(int32_t nSampleRate, int32_t nBitsPerSample, int32_t nChannels, int32_t nSilenceLimitMs);
    ~PcmStream() override;
    ErrorText Open(BlockPtr block) override;
    uint64_t Read(void* pBuffer, uint64_t uOffset, uint64_t uCount) override;
    void Close() override;
    uint64_t BytesToMs(uint64_t) override { return 0; }
    uint64_t MsToBytes(int64_t) override { return 0; }
    int32_t GetDurationMs() override { return INT32_MAX; }
    int32_t GetSampleRate() override { return m_nSampleRate; }
    int32_t GetBitsPerSample() override { return m_uBits; }
    uint64_t GetTotalBytes() override { return INT32_MAX; }
    bool HasData() override { return true; }
    int32_t GetFormatCode() override;
    uint16_t GetChannels() override { return m_uChannels; }
    bool Append(void* pData, uint32_t uSize, uint32_t uOwnership) override;

    int64_t GetSilenceLimit() const { return m_nSilenceLimit; }

private:
    struct Chunk;
    Chunk* m_pHead = nullptr;
    Chunk* m_pTail = nullptr;
    int64_t m_nReadOffset = 0; // inside the first chunk
    uint64_t m_uLastEnd = 0;   // offset + count of the last read
    int32_t m_nSampleRate;
    uint16_t m_uBits;
    uint16_t m_uChannels;
    int64_t m_nSilenceLimit;
    int64_t m_nSilence = 0;
};

// The PCM bytes of an Opus stream: samples per channel x channels x 4, in 64 bits.
inline uint64_t OpusTotalBytes(int64_t nSamples, int nChannels)
{
    return uint64_t(nSamples > 0 ? nSamples : 0) * uint64_t(nChannels > 0 ? nChannels : 0) * 4;
}

// The name of an opusfile error code; "Uknown error" for codes it does not have.
const char* OpusErrorName(int nCode);

// Opens "name" with its extension (the part after the last dot of the file name) replaced by
// ".opus", else by ".wav"; null when neither opens. The caller owns the result.
SoundFile* OpenSoundFileByName(const char* szName);

} // namespace Tamb
