#include "Tamb/base/tbBase64.h"
#include "Tamb/net/tbCrypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Tamb;

namespace {

void Hash(uint8_t out[32], const std::string& s)
{
    size_t n = s.size(), nOut = 0;
    ASSERT_EQ(SHA256Digest(s.data(), &n, out, &nOut), nullptr);
    ASSERT_EQ(nOut, 32u);
}

// One generated key shared by the tests (generation takes a while).
RSAKey& SharedKey()
{
    static RSAKey* s_pKey = [] {
        RSAKey* p = new RSAKey;
        EXPECT_EQ(p->Create(nullptr, 65537), nullptr);
        return p;
    }();
    return *s_pKey;
}

std::string RunTool(const std::string& sCommand)
{
    std::string sOut;
    FILE* f = popen((sCommand + " 2>/dev/null").c_str(), "r");
    if (!f)
        return sOut;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        sOut.append(buf, n);
    if (pclose(f) != 0)
        sOut.clear();
    return sOut;
}

} // namespace

TEST(Crypto, KeyFromTextRepeatsTheTextAndRefusesEmptyText)
{
    uint8_t key[32];
    ASSERT_EQ(KeyFromText(key, "abc", 0), 32u);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(key[i], "abc"[i % 3]);
    EXPECT_EQ(key[31], 'b');
    ASSERT_EQ(KeyFromText(key, "xyz\0w", 5), 32u);
    EXPECT_EQ(key[3], 0);
    EXPECT_EQ(key[4], 'w');
    // An empty text used to divide by zero.
    std::memset(key, 7, sizeof(key));
    EXPECT_EQ(KeyFromText(key, "", 0), 0u);
    EXPECT_EQ(KeyFromText(key, nullptr, 4), 0u);
    EXPECT_EQ(key[0], 7);
}

TEST(Crypto, AesRoundTripAndBadInput)
{
    ASSERT_TRUE(InitCryptoLib());
    uint8_t key[32], iv[16];
    ASSERT_TRUE(SecureRandomBytes(key, sizeof(key)));
    ASSERT_TRUE(SecureRandomBytes(iv, sizeof(iv)));
    uint8_t plain[64];
    for (int i = 0; i < 64; ++i)
        plain[i] = uint8_t(i * 7);
    uint8_t data[64];
    std::memcpy(data, plain, 64);

    AESCipher enc;
    EXPECT_STREQ(enc.Process(data, 32), "Encryption not initialized");
    EXPECT_STREQ(enc.Init(false, nullptr, iv), "Invalid key / IV");
    ASSERT_EQ(enc.Init(false, key, iv), nullptr);
    ASSERT_EQ(enc.Process(data, 32), nullptr);
    ASSERT_EQ(enc.Process(data + 32, 32), nullptr); // continues the chain
    EXPECT_NE(std::memcmp(data, plain, 32), 0);
    EXPECT_STREQ(enc.Process(data, 20), "Failed to encrypt data");
    EXPECT_EQ(enc.Process(data, 0), nullptr);

    AESCipher dec;
    ASSERT_EQ(dec.Init(true, key, iv), nullptr);
    ASSERT_EQ(dec.Process(data, 64), nullptr);
    EXPECT_EQ(std::memcmp(data, plain, 64), 0);

    for (uint32_t uSeed : {0u, 1u, 12345u, 0xFFFFFFFFu})
        EXPECT_EQ(AESSelfTest(uSeed), nullptr) << uSeed;
}

TEST(Crypto, Sha256KnownDigest)
{
    uint8_t h[32];
    Hash(h, "abc");
    const uint8_t expected[4] = {0xba, 0x78, 0x16, 0xbf};
    EXPECT_EQ(std::memcmp(h, expected, 4), 0);
    EXPECT_EQ(h[31], 0xad);
}

TEST(Crypto, RsaSignEncryptAndOwnTextFormsRoundTrip)
{
    RSAKey& key = SharedKey();
    ASSERT_TRUE(key.IsValid());
    EXPECT_FALSE(key.IsPublic());
    uint8_t hash[32], sig[256];
    Hash(hash, "message");
    ASSERT_EQ(key.Sign(sig, hash), nullptr);
    EXPECT_EQ(key.Verify(sig, hash), nullptr);

    std::string sPrivate, sPublic;
    ASSERT_EQ(key.Serialize(sPrivate, false), nullptr);
    ASSERT_EQ(key.Serialize(sPublic, true), nullptr);
    EXPECT_EQ(sPrivate.rfind("-----RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(sPublic.rfind("-----RSA PUBLIC KEY-----\n", 0), 0u);

    RSAKey priv, pub;
    ASSERT_EQ(priv.Create(sPrivate.c_str(), sPrivate.size()), nullptr);
    EXPECT_FALSE(priv.IsPublic());
    EXPECT_EQ(priv.Verify(sig, hash), nullptr);
    ASSERT_EQ(pub.Create(sPublic.c_str(), sPublic.size()), nullptr);
    EXPECT_TRUE(pub.IsPublic());
    EXPECT_EQ(pub.Verify(sig, hash), nullptr);
    sig[10] ^= 1;
    EXPECT_STREQ(pub.Verify(sig, hash), "Signature verification failed");

    // The public key refuses private operations.
    uint8_t block[256] = {1, 2, 3};
    size_t n = 3;
    EXPECT_STREQ(pub.Sign(sig, hash), "Invalid key");
    EXPECT_STREQ(pub.Encrypt(false, block, &n), "invalid key");
    EXPECT_STREQ(pub.Decrypt(false, block, &n), "invalid key");
    std::string s = "x";
    EXPECT_STREQ(pub.Serialize(s, false), "Private key expexted");
    EXPECT_TRUE(s.empty());

    // Public encrypt / private decrypt and the reverse direction.
    uint8_t msg[245];
    for (size_t i = 0; i < sizeof(msg); ++i)
        msg[i] = uint8_t(i);
    std::memcpy(block, msg, 245);
    n = 245;
    ASSERT_EQ(pub.Encrypt(true, block, &n), nullptr);
    EXPECT_EQ(n, 256u);
    ASSERT_EQ(priv.Decrypt(false, block, &n), nullptr);
    ASSERT_EQ(n, 245u);
    EXPECT_EQ(std::memcmp(block, msg, 245), 0);
    n = 10;
    ASSERT_EQ(priv.Encrypt(false, block, &n), nullptr);
    EXPECT_EQ(n, 256u);
    ASSERT_EQ(pub.Decrypt(true, block, &n), nullptr);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::memcmp(block, msg, 10), 0);

    n = 246;
    EXPECT_STREQ(pub.Encrypt(true, block, &n), "Invalid data size");
    n = 255;
    EXPECT_STREQ(priv.Decrypt(false, block, &n), "Invalid data size");
    n = 256;
    std::memset(block, 0x55, 256);
    EXPECT_STREQ(priv.Decrypt(false, block, &n), "Private decrypt failed");
}

TEST(Crypto, RsaCreateRefusesBadInput)
{
    RSAKey k;
    EXPECT_STREQ(k.Create(nullptr, 0), "Invalid public exponent");
    EXPECT_STREQ(k.Create("short", 5), "Invalid key data");
    std::string sJunk(200, 'A');
    EXPECT_STREQ(k.Create(sJunk.c_str(), sJunk.size()), "Missing header tag");

    uint8_t record[511] = {};
    std::string sShort = "-----RSA PUBLIC KEY-----\n" + Base64EncodeString(record, sizeof(record));
    EXPECT_STREQ(k.Create(sShort.c_str(), sShort.size()), "Invalid data size");

    // A private record whose numbers do not form a key.
    uint8_t priv[1408];
    for (size_t i = 0; i < sizeof(priv); ++i)
        priv[i] = uint8_t(i * 31 + 7);
    std::string sBad = "-----RSA PRIVATE KEY-----\n" + Base64EncodeString(priv, sizeof(priv));
    EXPECT_NE(k.Create(sBad.c_str(), sBad.size()), nullptr);
    EXPECT_FALSE(k.IsValid());

    std::string sPem = "-----BEGIN PUBLIC KEY-----\n" + std::string(150, 'Q') + "\n-----END PUBLIC KEY-----\n";
    EXPECT_STREQ(k.Create(sPem.c_str(), sPem.size()), "Failed to create key");

    uint8_t sig[256] = {}, hash[32] = {};
    size_t n = 4;
    uint8_t block[256] = {};
    EXPECT_STREQ(k.Verify(sig, hash), "Invalid key");
    EXPECT_STREQ(k.Encrypt(true, block, &n), "Not initialized");
    std::string s;
    EXPECT_STREQ(k.Serialize(s, true), "Not initialized");
}

TEST(Crypto, KeysFromTheOpensslTool)
{
    std::string sPrivPem = RunTool("openssl genrsa -traditional 2048");
    if (sPrivPem.empty())
        GTEST_SKIP() << "openssl command-line tool not available";
    std::string sPath = "/tmp/kesh_crypto_test_" + std::to_string(getpid()) + ".pem";
    std::ofstream(sPath) << sPrivPem;
    std::string sSpki = RunTool("openssl rsa -in " + sPath + " -pubout");
    std::string sPkcs1Pub = RunTool("openssl rsa -in " + sPath + " -RSAPublicKey_out");
    std::remove(sPath.c_str());
    ASSERT_EQ(sPrivPem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    ASSERT_EQ(sSpki.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    ASSERT_EQ(sPkcs1Pub.rfind("-----BEGIN RSA PUBLIC KEY-----", 0), 0u);

    RSAKey priv, spki, pkcs1;
    ASSERT_EQ(priv.Create(sPrivPem.c_str(), sPrivPem.size()), nullptr);
    EXPECT_FALSE(priv.IsPublic());
    ASSERT_EQ(spki.Create(sSpki.c_str(), sSpki.size()), nullptr);
    EXPECT_TRUE(spki.IsPublic());
    ASSERT_EQ(pkcs1.Create(sPkcs1Pub.c_str(), sPkcs1Pub.size()), nullptr);
    EXPECT_TRUE(pkcs1.IsPublic());

    uint8_t hash[32], sig[256];
    Hash(hash, "signed by a tool key");
    ASSERT_EQ(priv.Sign(sig, hash), nullptr);
    EXPECT_EQ(spki.Verify(sig, hash), nullptr);
    EXPECT_EQ(pkcs1.Verify(sig, hash), nullptr);

    // Tool keys survive the engine's own text forms.
    std::string sOwnPriv, sOwnPub;
    ASSERT_EQ(priv.Serialize(sOwnPriv, false), nullptr);
    ASSERT_EQ(spki.Serialize(sOwnPub, true), nullptr);
    RSAKey ownPriv, ownPub;
    ASSERT_EQ(ownPriv.Create(sOwnPriv.c_str(), sOwnPriv.size()), nullptr);
    ASSERT_EQ(ownPub.Create(sOwnPub.c_str(), sOwnPub.size()), nullptr);
    uint8_t block[256] = "secret";
    size_t n = 7;
    ASSERT_EQ(ownPub.Encrypt(true, block, &n), nullptr);
    ASSERT_EQ(priv.Decrypt(false, block, &n), nullptr);
    EXPECT_EQ(n, 7u);
    EXPECT_STREQ(reinterpret_cast<char*>(block), "secret");

    // A signature of a different key does not verify.
    ASSERT_EQ(SharedKey().Sign(sig, hash), nullptr);
    EXPECT_STREQ(spki.Verify(sig, hash), "Signature verification failed");
}
