// Cryptographic services over OpenSSL: OS random bytes, AES-256-CBC over whole blocks, 2048-bit
// RSA keys (generated, stored as text, loaded), PKCS#1 v1.5 block encryption and SHA-256
// signatures, SHA-256 digests. Failures are error texts, null meaning success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tamb/base/crError.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace Tamb {

// Prepares OpenSSL once per process; a failure is retried on the next call.
bool InitCryptoLib();
bool SecureRandomBytes(void* pBuffer, uint32_t uLength);
// Repeats the text (nLength bytes, 0: up to its NUL) to fill a 32-byte AES key. Returns 32, or 0
// for a null or empty text, which cannot make a key (out is left untouched).
size_t KeyFromText(uint8_t out[32], const char* szText, size_t nLength);

// AES-256-CBC without padding; successive Process calls continue one CBC chain.
class AESCipher
{
public:
    AESCipher() = default;
    ~AESCipher() { Reset(); }
    AESCipher(const AESCipher&) = delete;
    AESCipher& operator=(const AESCipher&) = delete;

    // 32-byte key, 16-byte IV.
    ErrorText Init(bool bDecrypt, const uint8_t* pKey, const uint8_t* pIV);
    // In place; the length must be a multiple of 16.
    ErrorText Process(void* pData, size_t nLength);
    void Reset();

private:
    EVP_CIPHER_CTX* m_pCtx = nullptr;
    bool m_bDecrypt = false;
};

ErrorText AESSelfTest(uint32_t uSeed);

class RSAKey
{
public:
    static constexpr size_t nBlockSize = 256;
    static constexpr size_t nMaxPlainSize = 245;

    RSAKey() = default;
    ~RSAKey() { Reset(); }
    RSAKey(const RSAKey&) = delete;
    RSAKey& operator=(const RSAKey&) = delete;

    // pData null: generates a 2048-bit key with public exponent nLength. Otherwise loads the
    // engine's text form or PEM (SubjectPublicKeyInfo, PKCS#1 public or private); a key
    // shorter than 2048 bits is refused (errInvalidKeyData).
    ErrorText Create(const char* pData, size_t nLength);
    // The engine's text form: a header line and Base64 of the fixed-size record.
    ErrorText Serialize(std::string& sOut, bool bPublicForm);
    ErrorText Sign(uint8_t signature[256], const uint8_t hash[32]);
    ErrorText Verify(const uint8_t signature[256], const uint8_t hash[32]);
    // PKCS#1 v1.5 in place; pData has room for 256 bytes; *pLength in and out.
    ErrorText Encrypt(bool bUsePublic, uint8_t* pData, size_t* pLength);
    ErrorText Decrypt(bool bUsePublic, uint8_t* pData, size_t* pLength);
    void Reset();

    bool IsPublic() const { return m_bPublic; }
    bool IsValid() const { return m_pKey != nullptr; }

private:
    EVP_PKEY* m_pKey = nullptr;
    bool m_bPublic = false;
};

// *pOutLength becomes 32.
ErrorText SHA256Digest(const void* pData, const size_t* pLength, uint8_t out[32], size_t* pOutLength);

} // namespace Tamb
