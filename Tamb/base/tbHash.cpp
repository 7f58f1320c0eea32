#include "Tamb/base/tbHash.h"

#include <cstdio>
#include <cstring>

#include <openssl/evp.h>

namespace Tamb {

namespace {

void FormatDigest(const uint8_t* pDigest, char* szOut)
{
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
    {
        szOut[2 * i] = kHex[pDigest[i] >> 4];
        szOut[2 * i + 1] = kHex[pDigest[i] & 15];
    }
    szOut[32] = 0;
}

// MD5 of the system's crypto library (OpenSSL EVP).
class EvpMd5Hash : public IHash
{
public:
    ~EvpMd5Hash() override
    {
        EVP_MD_CTX_free(m_pCtx);
        EVP_MD_free(m_pMd);
    }
    bool Load()
    {
        m_pMd = EVP_MD_fetch(nullptr, "MD5", nullptr);
        m_pCtx = EVP_MD_CTX_new();
        return m_pMd && m_pCtx && EVP_DigestInit_ex(m_pCtx, m_pMd, nullptr) == 1;
    }
    void Init() override { EVP_DigestInit_ex(m_pCtx, m_pMd, nullptr); }
    void Update(const void* pData, uint32_t uLength) override { EVP_DigestUpdate(m_pCtx, pData, uLength); }
    void Final() override
    {
        unsigned int n = 0;
        EVP_DigestFinal_ex(m_pCtx, m_Digest, &n);
        FormatDigest(m_Digest, m_szDigest);
    }
    const uint8_t* GetDigest() override { return m_Digest; }
    uint32_t GetDigestSize() override { return 16; }
    const char* GetDigestString() override { return m_szDigest; }

private:
    EVP_MD* m_pMd = nullptr;
    EVP_MD_CTX* m_pCtx = nullptr;
    uint8_t m_Digest[16] = {};
    char m_szDigest[33] = {};
};

inline uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

} // namespace

IHash* CreateMD5Hash()
{
    auto* pEvp = new EvpMd5Hash;
    if (pEvp->Load())
        return pEvp;
    // No MD5 in the system library (a FIPS-only build): use our own.
    delete pEvp;
    return new MD5Hash;
}

void MD5Hash::Init()
{
    m_uCount[0] = m_uCount[1] = 0;
    m_uState[0] = 0x67452301;
    m_uState[1] = 0xEFCDAB89;
    m_uState[2] = 0x98BADCFE;
    m_uState[3] = 0x10325476;
    std::memset(m_Padding, 0, sizeof m_Padding);
    m_Padding[0] = 0x80;
}

void MD5Hash::Update(const void* pData, uint32_t uLength)
{
    const auto* p = static_cast<const uint8_t*>(pData);
    uint32_t uIndex = (m_uCount[0] >> 3) & 63;
    const uint32_t uBits = uLength << 3;
    m_uCount[0] += uBits;
    if (m_uCount[0] < uBits)
        ++m_uCount[1];
    m_uCount[1] += uLength >> 29;
    const uint32_t uPart = 64 - uIndex;
    uint32_t i = 0;
    if (uLength >= uPart)
    {
        std::memcpy(m_Buffer + uIndex, p, uPart);
        Transform(m_Buffer);
        for (i = uPart; i + 63 < uLength; i += 64)
            Transform(p + i);
        uIndex = 0;
    }
    std::memcpy(m_Buffer + uIndex, p + i, uLength - i);
}

void MD5Hash::Final()
{
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i)
    {
        bits[i] = uint8_t(m_uCount[0] >> (8 * i));
        bits[4 + i] = uint8_t(m_uCount[1] >> (8 * i));
    }
    const uint32_t r = (m_uCount[0] >> 3) & 63;
    Update(m_Padding, r < 56 ? 56 - r : 120 - r);
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            m_Digest[4 * i + j] = uint8_t(m_uState[i] >> (8 * j));
    FormatDigest(m_Digest, m_szDigest);
}

void MD5Hash::Transform(const uint8_t* pBlock)
{
    static const uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                              5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                              4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                              6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t X[16];
    for (int i = 0; i < 16; ++i)
        X[i] = uint32_t(pBlock[4 * i]) | uint32_t(pBlock[4 * i + 1]) << 8 | uint32_t(pBlock[4 * i + 2]) << 16 |
               uint32_t(pBlock[4 * i + 3]) << 24;
    uint32_t a = m_uState[0], b = m_uState[1], c = m_uState[2], d = m_uState[3];
    for (int i = 0; i < 64; ++i)
    {
        uint32_t f;
        int g;
        if (i < 16)
        {
            f = (b & c) | (~b & d);
            g = i;
        }
        else if (i < 32)
        {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        }
        else if (i < 48)
        {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        }
        else
        {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + K[i] + X[g], S[i]);
        a = t;
    }
    m_uState[0] += a;
    m_uState[1] += b;
    m_uState[2] += c;
    m_uState[3] += d;
}

} // namespace Tamb
