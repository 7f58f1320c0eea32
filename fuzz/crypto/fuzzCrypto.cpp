// RSA key text from outside (the engine's own form and PEM) and outside blocks given to Decrypt
// and Verify. Any text must load or fail with an error; a key that loads serializes and loads
// again; blocks of any content and length fail cleanly or give at most a block of output; and a
// loaded private key decrypts what its public half encrypts. Layout of the input:
//   byte 0: bits 0-1 the operation on the block (0 none, 1 public Decrypt, 2 private Decrypt,
//           3 Verify), bit 2 also the encrypt/decrypt round trip
//   bytes 1-2: length n of the key text (little-endian), then n bytes of key text
//   the rest: the block (at most 256 bytes; for Verify the signature, then the hash).
// Loading a private key checks its numbers, which is slow; the last key text loaded is kept, so
// runs that change only the block stay fast.
#include "Tamb/base/crDebug.h"
#include "Tamb/net/tbCrypto.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Tamb;

namespace {

std::string g_sKeyText;
RSAKey g_Key;
bool g_bKeyLoaded = false;

// A key that loaded gives its text forms, and they load again to a key of the same kind.
void CheckSerialize(RSAKey& key)
{
    for (int nForm = 0; nForm < 2; ++nForm)
    {
        const bool bPublicForm = nForm == 0;
        std::string sText;
        if (key.Serialize(sText, bPublicForm))
        {
            // refused only for a public key asked for its private form, or a key that does not
            // fit the fixed record (PEM keys of other sizes)
            if (!sText.empty())
                std::abort();
            continue;
        }
        RSAKey again;
        if (again.Create(sText.data(), sText.size()) || again.IsPublic() != bPublicForm)
            std::abort();
        std::string sAgain;
        if (again.Serialize(sAgain, bPublicForm) || sAgain != sText)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 3)
        return 0;
    const uint8_t uMode = pData[0];
    size_t nKey = size_t(pData[1]) | size_t(pData[2]) << 8;
    if (nKey > nSize - 3)
        nKey = nSize - 3;
    const std::string sKey(reinterpret_cast<const char*>(pData + 3), nKey);
    const uint8_t* pBlock = pData + 3 + nKey;
    const size_t nBlock = nSize - 3 - nKey;

    if (sKey != g_sKeyText || !g_bKeyLoaded)
    {
        g_sKeyText = sKey;
        g_bKeyLoaded = false;
        if (g_Key.Create(sKey.data(), sKey.size()))
        {
            if (g_Key.IsValid())
                std::abort();
        }
        else
        {
            if (!g_Key.IsValid())
                std::abort();
            CheckSerialize(g_Key);
        }
        g_bKeyLoaded = true;
    }

    uint8_t buf[RSAKey::nBlockSize] = {};
    size_t nLen = nBlock < sizeof(buf) ? nBlock : sizeof(buf);
    if (nLen)
        std::memcpy(buf, pBlock, nLen);
    switch (uMode & 3)
    {
    case 1:
    case 2:
        if (!g_Key.Decrypt((uMode & 3) == 1, buf, &nLen) && nLen > RSAKey::nBlockSize)
            std::abort();
        break;
    case 3:
    {
        uint8_t hash[32] = {};
        if (nBlock > sizeof(buf))
            std::memcpy(hash, pBlock + sizeof(buf), nBlock - sizeof(buf) < 32 ? nBlock - sizeof(buf) : 32);
        g_Key.Verify(buf, hash);
        break;
    }
    default:
        break;
    }

    if ((uMode & 4) && g_Key.IsValid() && !g_Key.IsPublic())
    {
        // The block's first bytes as a message: what the public half encrypts, the private
        // half gives back, and a signature made by the private half verifies.
        uint8_t plain[RSAKey::nBlockSize] = {};
        size_t nPlain = nBlock < RSAKey::nMaxPlainSize ? nBlock : RSAKey::nMaxPlainSize;
        if (nPlain)
            std::memcpy(plain, pBlock, nPlain);
        uint8_t work[RSAKey::nBlockSize];
        std::memcpy(work, plain, sizeof(work));
        size_t n = nPlain ? nPlain : 1;
        // the fixed-size blocks hold 2048-bit keys; smaller PEM keys fail cleanly instead
        if (!g_Key.Encrypt(true, work, &n) && n == RSAKey::nBlockSize)
        {
            if (g_Key.Decrypt(false, work, &n) || n != (nPlain ? nPlain : 1) || std::memcmp(work, plain, n) != 0)
                std::abort();
            uint8_t hash[32] = {}, sig[RSAKey::nBlockSize];
            std::memcpy(hash, plain, 32);
            if (g_Key.Sign(sig, hash) || g_Key.Verify(sig, hash))
                std::abort();
        }
    }
    return 0;
}
