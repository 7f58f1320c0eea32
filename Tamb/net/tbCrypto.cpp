#include "net/tbCrypto.h"

#include "base/crDebug.h"
#include "base/tbBase64.h"
#include "math/mathRandom.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Tamb {

namespace {

bool g_bCryptoReady = false;

constexpr char kPublicHeader[] = "-----RSA PUBLIC KEY-----\n";
constexpr char kPrivateHeader[] = "-----RSA PRIVATE KEY-----\n";
constexpr char kPemSpkiHeader[] = "-----BEGIN PUBLIC KEY-----";
constexpr char kPemPkcs1PublicHeader[] = "-----BEGIN RSA PUBLIC KEY-----";
constexpr char kPemPkcs1PrivateHeader[] = "-----BEGIN RSA PRIVATE KEY-----";

constexpr size_t kPublicRecord = 512;
constexpr size_t kPrivateRecord = 1408;

// The numbers of the private record: parameter name, offset, field size.
struct TField
{
    const char* szParam;
    size_t nOffset;
    size_t nSize;
};
const TField g_PrivateFields[] = {
    {OSSL_PKEY_PARAM_RSA_N, 0, 256},           {OSSL_PKEY_PARAM_RSA_D, 256, 256},
    {OSSL_PKEY_PARAM_RSA_E, 512, 256},         {OSSL_PKEY_PARAM_RSA_FACTOR1, 768, 128},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, 896, 128},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, 1024, 128},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, 1152, 128}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 1280, 128},
};
const TField g_PublicFields[] = {
    {OSSL_PKEY_PARAM_RSA_N, 0, 256},
    {OSSL_PKEY_PARAM_RSA_E, 256, 256},
};

bool StartsWith(const char* pData, size_t nLength, const char* szPrefix)
{
    size_t n = std::strlen(szPrefix);
    return nLength >= n && std::memcmp(pData, szPrefix, n) == 0;
}

// PEM keys are read without a password: an encrypted key fails instead of prompting.
int NoPassword(char*, int, int, void*)
{
    return -1;
}

struct TPkeyCtx
{
    EVP_PKEY_CTX* p;
    explicit TPkeyCtx(EVP_PKEY_CTX* pCtx) : p(pCtx) {}
    ~TPkeyCtx() { EVP_PKEY_CTX_free(p); }
};

EVP_PKEY* KeyFromRecord(const uint8_t* pRecord, const TField* pFields, size_t nFields, bool bPrivate)
{
    OSSL_PARAM_BLD* pBld = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM*> nums;
    bool bOk = pBld != nullptr;
    for (size_t i = 0; bOk && i < nFields; ++i)
    {
        BIGNUM* bn = BN_bin2bn(pRecord + pFields[i].nOffset, int(pFields[i].nSize), nullptr);
        bOk = bn && OSSL_PARAM_BLD_push_BN(pBld, pFields[i].szParam, bn);
        if (bn)
            nums.push_back(bn);
    }
    OSSL_PARAM* pParams = bOk ? OSSL_PARAM_BLD_to_param(pBld) : nullptr;
    EVP_PKEY* pKey = nullptr;
    if (pParams)
    {
        TPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        if (!ctx.p || EVP_PKEY_fromdata_init(ctx.p) <= 0 ||
            EVP_PKEY_fromdata(ctx.p, &pKey, bPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, pParams) <= 0)
            pKey = nullptr;
    }
    OSSL_PARAM_free(pParams);
    for (BIGNUM* bn : nums)
        BN_clear_free(bn);
    OSSL_PARAM_BLD_free(pBld);
    return pKey;
}

bool PrivateKeyChecks(EVP_PKEY* pKey)
{
    TPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr));
    return ctx.p && EVP_PKEY_check(ctx.p) == 1;
}

EVP_PKEY* DecodePem(const char* pData, size_t nLength, int nSelection, ErrorText& err)
{
    BIO* pBio = BIO_new_mem_buf(pData, int(nLength));
    if (!pBio)
    {
        err = errFailedCreateBio;
        return nullptr;
    }
    EVP_PKEY* pKey = nullptr;
    if (nSelection == OSSL_KEYMGMT_SELECT_PUBLIC_KEY && StartsWith(pData, nLength, kPemSpkiHeader))
        pKey = PEM_read_bio_PUBKEY(pBio, nullptr, NoPassword, nullptr);
    else if (nSelection == OSSL_KEYMGMT_SELECT_PUBLIC_KEY)
    {
        OSSL_DECODER_CTX* pDec = OSSL_DECODER_CTX_new_for_pkey(&pKey, "PEM", nullptr, "RSA",
                                                               nSelection, nullptr, nullptr);
        if (!pDec || !OSSL_DECODER_from_bio(pDec, pBio))
            pKey = nullptr;
        OSSL_DECODER_CTX_free(pDec);
    }
    else
        pKey = PEM_read_bio_PrivateKey(pBio, nullptr, NoPassword, nullptr);
    BIO_free(pBio);
    ERR_clear_error();
    if (pKey && !EVP_PKEY_is_a(pKey, "RSA"))
    {
        EVP_PKEY_free(pKey);
        pKey = nullptr;
    }
    if (!pKey)
        err = errFailedCreateKey;
    return pKey;
}

} // namespace

bool InitCryptoLib()
{
    if (g_bCryptoReady)
        return true;
    if (!OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                 OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                             nullptr))
        return false;
    const EVP_CIPHER* pCipher = EVP_aes_256_cbc();
    if (!pCipher || EVP_CIPHER_get_key_length(pCipher) != 32 || EVP_CIPHER_get_iv_length(pCipher) != 16)
    {
        Debug::OutputDebugText("Invalid memory size!");
        return false;
    }
    g_bCryptoReady = true;
    return true;
}

bool SecureRandomBytes(void* pBuffer, uint32_t uLength)
{
    if (!InitCryptoLib())
        return false;
    uint8_t* p = static_cast<uint8_t*>(pBuffer);
    while (uLength > 0)
    {
        ssize_t n = getrandom(p, uLength, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        uLength -= uint32_t(n);
    }
    return true;
}

size_t KeyFromText(uint8_t out[32], const char* szText, size_t nLength)
{
    if (szText && nLength == 0)
        nLength = std::strlen(szText);
    // An empty text has nothing to repeat.
    if (!szText || nLength == 0)
    {
        ReturnError(errInvalidKeyData, "empty key text");
        return 0;
    }
    for (size_t i = 0; i < 32; ++i)
        out[i] = uint8_t(szText[i % nLength]);
    return 32;
}

// --- AES ---

ErrorText AESCipher::Init(bool bDecrypt, const uint8_t* pKey, const uint8_t* pIV)
{
    if (!pKey || !pIV)
        return errInvalidKeyIV;
    if (!InitCryptoLib())
        return errLibInitFailed;
    Reset();
    EVP_CIPHER_CTX* pCtx = EVP_CIPHER_CTX_new();
    if (!pCtx)
        return errFailedCreateContext;
    int nOk = bDecrypt ? EVP_DecryptInit_ex(pCtx, EVP_aes_256_cbc(), nullptr, pKey, pIV)
                       : EVP_EncryptInit_ex(pCtx, EVP_aes_256_cbc(), nullptr, pKey, pIV);
    if (nOk != 1)
    {
        EVP_CIPHER_CTX_free(pCtx);
        return bDecrypt ? errFailedInitDecrypt : errFailedInitEncrypt;
    }
    EVP_CIPHER_CTX_set_padding(pCtx, 0);
    m_pCtx = pCtx;
    m_bDecrypt = bDecrypt;
    return nullptr;
}

ErrorText AESCipher::Process(void* pData, size_t nLength)
{
    if (!pData || nLength == 0)
        return nullptr;
    if (!m_pCtx)
        return errEncryptionNotInitialized;
    ErrorText errFail = m_bDecrypt ? errFailedDecrypt : errFailedEncrypt;
    if (nLength > size_t(INT32_MAX) || nLength % 16 != 0)
        return errFail;
    uint8_t* p = static_cast<uint8_t*>(pData);
    int nOut = 0, nFinal = 0;
    if (m_bDecrypt)
    {
        if (EVP_DecryptUpdate(m_pCtx, p, &nOut, p, int(nLength)) != 1 ||
            EVP_DecryptFinal_ex(m_pCtx, p + nOut, &nFinal) != 1)
            return errFail;
    }
    else if (EVP_EncryptUpdate(m_pCtx, p, &nOut, p, int(nLength)) != 1 ||
             EVP_EncryptFinal_ex(m_pCtx, p + nOut, &nFinal) != 1)
        return errFail;
    return nullptr;
}

void AESCipher::Reset()
{
    EVP_CIPHER_CTX_free(m_pCtx);
    m_pCtx = nullptr;
}

ErrorText AESSelfTest(uint32_t uSeed)
{
    uint8_t bytes[80];
    uint32_t x = uSeed;
    for (uint8_t& b : bytes)
    {
        x = RandMix(x);
        b = uint8_t(x);
    }
    const uint8_t* pKey = bytes;
    const uint8_t* pIV = bytes + 32;
    const uint8_t* pPlain = bytes + 48;
    if (!InitCryptoLib())
        return errLibInitFailed;
    AESCipher enc, dec;
    if (ErrorText err = enc.Init(false, pKey, pIV))
        return err;
    if (ErrorText err = dec.Init(true, pKey, pIV))
        return err;
    uint8_t data[32];
    for (int nRound = 0; nRound < 3; ++nRound)
    {
        std::memcpy(data, pPlain, 32);
        if (enc.Process(data, 32))
            return errFailedEncrypt;
        if (std::memcmp(data, pPlain, 32) == 0)
            return "incorrect encryption";
        if (dec.Process(data, 32))
            return errFailedDecrypt;
        if (std::memcmp(data, pPlain, 32) != 0)
            return "incorrect decryption";
    }
    return nullptr;
}

// --- RSA ---

void RSAKey::Reset()
{
    EVP_PKEY_free(m_pKey);
    m_pKey = nullptr;
    m_bPublic = false;
}

ErrorText RSAKey::Create(const char* pData, size_t nLength)
{
    Reset();
    if (!pData)
    {
        if (nLength == 0)
            return errInvalidPublicExponent;
        if (!InitCryptoLib())
            return errLibInitFailed;
        TPkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        BIGNUM* e = BN_new();
        EVP_PKEY* pKey = nullptr;
        bool bOk = ctx.p && e && BN_set_word(e, static_cast<BN_ULONG>(nLength)) && EVP_PKEY_keygen_init(ctx.p) > 0 &&
                   EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.p, 2048) > 0 &&
                   EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.p, e) > 0 && EVP_PKEY_keygen(ctx.p, &pKey) > 0;
        BN_free(e);
        ERR_clear_error();
        if (!bOk)
        {
            EVP_PKEY_free(pKey);
            return errFailedGenKey;
        }
        m_pKey = pKey;
        m_bPublic = false;
        return nullptr;
    }
    if (nLength < 128)
        return errInvalidKeyData;
    if (!InitCryptoLib())
        return errLibInitFailed;

    EVP_PKEY* pKey = nullptr;
    bool bPublic;
    ErrorText err = nullptr;
    if (StartsWith(pData, nLength, kPublicHeader) || StartsWith(pData, nLength, kPrivateHeader))
    {
        bPublic = StartsWith(pData, nLength, kPublicHeader);
        size_t nHeader = bPublic ? sizeof(kPublicHeader) - 1 : sizeof(kPrivateHeader) - 1;
        uint8_t record[kPrivateRecord] = {};
        size_t nDecoded = Base64Decode(pData + nHeader, nLength - nHeader, record, sizeof(record), 0);
        if (nDecoded < (bPublic ? kPublicRecord : kPrivateRecord))
            return errInvalidDataSize;
        pKey = bPublic ? KeyFromRecord(record, g_PublicFields, 2, false)
                       : KeyFromRecord(record, g_PrivateFields, 8, true);
        OPENSSL_cleanse(record, sizeof(record));
        if (!pKey)
            err = errFailedCreateKey;
    }
    else if (StartsWith(pData, nLength, kPemSpkiHeader) || StartsWith(pData, nLength, kPemPkcs1PublicHeader))
    {
        bPublic = true;
        pKey = DecodePem(pData, nLength, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, err);
    }
    else if (StartsWith(pData, nLength, kPemPkcs1PrivateHeader))
    {
        bPublic = false;
        pKey = DecodePem(pData, nLength, OSSL_KEYMGMT_SELECT_KEYPAIR, err);
    }
    else
        return errMissingHeaderTag;
    if (!pKey)
    {
        ERR_clear_error();
        return err ? err : errFailedCreateKey;
    }
    // Every block and signature of the protocol is 256 bytes: a shorter modulus would give
    // shorter ones, and it is too weak besides.
    if (EVP_PKEY_get_bits(pKey) < 2048)
    {
        EVP_PKEY_free(pKey);
        return ReturnError(errInvalidKeyData, "RSA key shorter than 2048 bits");
    }
    if (!bPublic && !PrivateKeyChecks(pKey))
    {
        ERR_clear_error();
        EVP_PKEY_free(pKey);
        return errInvalidKeyData;
    }
    m_pKey = pKey;
    m_bPublic = bPublic;
    return nullptr;
}

ErrorText RSAKey::Serialize(std::string& sOut, bool bPublicForm)
{
    sOut.clear();
    if (!m_pKey)
        return errNotInitialized;
    if (!bPublicForm && m_bPublic)
        return errPrivateKeyExpected;
    const TField* pFields = bPublicForm ? g_PublicFields : g_PrivateFields;
    size_t nFields = bPublicForm ? 2 : 8;
    size_t nRecord = bPublicForm ? kPublicRecord : kPrivateRecord;
    uint8_t record[kPrivateRecord] = {};
    for (size_t i = 0; i < nFields; ++i)
    {
        BIGNUM* bn = nullptr;
        bool bOk = EVP_PKEY_get_bn_param(m_pKey, pFields[i].szParam, &bn) == 1 &&
                   BN_bn2binpad(bn, record + pFields[i].nOffset, int(pFields[i].nSize)) >= 0;
        BN_clear_free(bn);
        if (!bOk)
        {
            // Keys above 2048 bits (or without CRT numbers) do not fit the record.
            ERR_clear_error();
            OPENSSL_cleanse(record, sizeof(record));
            return ReturnError(errInvalidKeyData, "key does not fit the record");
        }
    }
    sOut = bPublicForm ? kPublicHeader : kPrivateHeader;
    sOut += Base64EncodeString(record, nRecord);
    OPENSSL_cleanse(record, sizeof(record));
    return nullptr;
}

ErrorText RSAKey::Sign(uint8_t signature[256], const uint8_t hash[32])
{
    if (!m_pKey || m_bPublic)
        return errInvalidKey;
    TPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_pKey, nullptr));
    size_t nLen = nBlockSize;
    // Only a signature that fills the whole block is one: the caller hands on all 256 bytes.
    if (EVP_PKEY_get_size(m_pKey) != int(nBlockSize) || !ctx.p || EVP_PKEY_sign_init(ctx.p) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.p, EVP_sha256()) <= 0 ||
        EVP_PKEY_sign(ctx.p, signature, &nLen, hash, 32) <= 0 || nLen != nBlockSize)
    {
        ERR_clear_error();
        std::memset(signature, 0, nBlockSize);
        return errSignatureCreationFailed;
    }
    return nullptr;
}

ErrorText RSAKey::Verify(const uint8_t signature[256], const uint8_t hash[32])
{
    if (!m_pKey)
        return errInvalidKey;
    TPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_pKey, nullptr));
    if (!ctx.p || EVP_PKEY_verify_init(ctx.p) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_signature_md(ctx.p, EVP_sha256()) <= 0 ||
        EVP_PKEY_verify(ctx.p, signature, nBlockSize, hash, 32) != 1)
    {
        ERR_clear_error();
        return errSignatureVerificationFailed;
    }
    return nullptr;
}

namespace {

using PkeyInit = int (*)(EVP_PKEY_CTX*);
using PkeyOp = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);

// One RSA operation with PKCS#1 padding; its output replaces the input bytes.
ErrorText RunRsa(EVP_PKEY* pKey, PkeyInit init, PkeyOp op, uint8_t* pData, size_t* pLength, ErrorText errFail)
{
    TPkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pKey, nullptr));
    uint8_t out[RSAKey::nBlockSize];
    size_t nOut = sizeof(out);
    bool bOk = EVP_PKEY_get_size(pKey) <= int(RSAKey::nBlockSize) && ctx.p && init(ctx.p) > 0 &&
               EVP_PKEY_CTX_set_rsa_padding(ctx.p, RSA_PKCS1_PADDING) > 0 &&
               op(ctx.p, out, &nOut, pData, *pLength) > 0;
    if (!bOk)
    {
        ERR_clear_error();
        return errFail;
    }
    std::memcpy(pData, out, nOut);
    *pLength = nOut;
    OPENSSL_cleanse(out, sizeof(out));
    return nullptr;
}

} // namespace

ErrorText RSAKey::Encrypt(bool bUsePublic, uint8_t* pData, size_t* pLength)
{
    if (!bUsePublic && m_bPublic)
        return errInvalidKeyLower;
    if (!pData || !pLength || *pLength == 0)
        return nullptr;
    if (!m_pKey)
        return errNotInitialized;
    if (*pLength > nMaxPlainSize)
        return errInvalidDataSize;
    // A private-key "encryption" is a raw PKCS#1 type-1 signature of the bytes: no digest.
    if (bUsePublic)
        return RunRsa(m_pKey, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, pData, pLength, errPublicEncryptFailed);
    return RunRsa(m_pKey, EVP_PKEY_sign_init, EVP_PKEY_sign, pData, pLength, errPrivateEncryptFailed);
}

ErrorText RSAKey::Decrypt(bool bUsePublic, uint8_t* pData, size_t* pLength)
{
    if (!bUsePublic && m_bPublic)
        return errInvalidKeyLower;
    if (!pData || !pLength || *pLength == 0)
        return nullptr;
    if (!m_pKey)
        return errNotInitialized;
    if (*pLength != nBlockSize)
        return errInvalidDataSize;
    if (bUsePublic)
        return RunRsa(m_pKey, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover, pData, pLength,
                      errPublicDecryptFailed);
    return RunRsa(m_pKey, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, pData, pLength, errPrivateDecryptFailed);
}

ErrorText SHA256Digest(const void* pData, const size_t* pLength, uint8_t out[32], size_t* pOutLength)
{
    size_t nLength = pLength ? *pLength : 0;
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    ErrorText err = nullptr;
    unsigned int nOut = 0;
    if (!pCtx || EVP_DigestInit_ex(pCtx, EVP_sha256(), nullptr) != 1)
        err = errSha256Init;
    else if ((nLength && !pData) || EVP_DigestUpdate(pCtx, pData, nLength) != 1)
        err = errSha256Update;
    else if (EVP_DigestFinal_ex(pCtx, out, &nOut) != 1)
        err = errSha256Final;
    EVP_MD_CTX_free(pCtx);
    if (!err && pOutLength)
        *pOutLength = 32;
    return err;
}

} // namespace Tamb
