// MD5 digests of files and strings behind one small interface. The factory gives the system
// library's MD5 when it is available and the engine's own otherwise; both give the same digest.
#pragma once

#include <cstdint>

namespace Tamb {

class IHash
{
public:
    virtual ~IHash() = default;
    // Starts a new digest.
    virtual void Init() = 0;
    virtual void Update(const void* pData, uint32_t uLength) = 0;
    // Completes the digest and its text; both stay valid until the next Init.
    virtual void Final() = 0;
    virtual const uint8_t* GetDigest() = 0;
    virtual uint32_t GetDigestSize() = 0;
    // 32 lower-case hexadecimal digits.
    virtual const char* GetDigestString() = 0;
};

// An initialised MD5 hash; the caller deletes it.
IHash* CreateMD5Hash();

// The engine's own MD5 (RFC 1321).
class MD5Hash : public IHash
{
public:
    MD5Hash() { Init(); }
    void Init() override;
    void Update(const void* pData, uint32_t uLength) override;
    void Final() override;
    const uint8_t* GetDigest() override { return m_Digest; }
    uint32_t GetDigestSize() override { return 16; }
    const char* GetDigestString() override { return m_szDigest; }

private:
    void Transform(const uint8_t* pBlock);

    uint8_t m_Digest[16] = {};
    char m_szDigest[33] = {};
    uint32_t m_uCount[2] = {};
    uint32_t m_uState[4] = {};
    uint8_t m_Buffer[64] = {};
    uint8_t m_Padding[64] = {};
};

} // namespace Tamb
