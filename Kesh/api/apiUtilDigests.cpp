// File copies, MD5 digests, the keyed file digest, the checksum header of script-code texts and
// protected data of the utility table.
//
// Protected data: AES-256-GCM under a per-user key. The key lives in the user's login keyring
// (Secret Service) where a session has one, so that a blob opens only while the user is logged
// in; elsewhere (headless, CI) in a key file of the config folder (mode 0600), which is weaker:
// whoever can read the user's files can open it. The blob is "KPD1", a version byte (1), the
// 16-unit UTF-16 description, the 12-byte nonce, the 16-byte tag, then the cipher text; the
// pass and the description are authenticated data, so a blob opens only with the same pass,
// key and description. Opening tries every key the user has (the keyring's, then the file's),
// so blobs made before a keyring was there still open.
#include "Kesh/api/apiUtility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "Kesh/api/apiRule.h"
#include "Kesh/data/luaCodeParser.h"
#include "Kesh/script/luaArgs.h"
#include "Kesh/script/luaPStr.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbBase64.h"
#include "Tamb/base/tbHash.h"
#include "Tamb/base/tbRegistry.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsUtil.h"
#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "platform/secret/plKeyring.h"

namespace Kesh {

namespace {

int l_CopyFile(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_CopyFile");
    std::string sFrom, sTo, sMode;
    if (!c.AtLeast(2) || !c.Text(1, sFrom) || !c.Text(2, sTo) || (c.Has(3) && !c.Text(3, sMode)))
        return c.Fail();
    int64_t nLevel = 0;
    if (c.Has(4) && lua_type(L, 4) == LUA_TNUMBER)
        c.Int64(4, nLevel);
    bool bRaw = false;
    // A mode that matches none of the names, or none at all, leaves a plain copy. The level
    // argument counts only for zstd; the other codecs get 0 below.
    int32_t nCodec = FS::CopyPlain;
    if (sMode == "raw")
        bRaw = true;
    else if (sMode == "zlib")
        nCodec = FS::CopyZlib;
    else if (sMode == "lz4hc")
        nCodec = FS::CopyLZ4HC;
    else if (sMode == "lz4")
        nCodec = FS::CopyLZ4;
    else if (sMode == "zstd")
        nCodec = FS::CopyZstd;
    const int32_t nZstdLevel = nCodec == FS::CopyZstd ? int32_t(nLevel) : 0;
    const char* err = FS::CopyFile(sFrom.c_str(), sTo.c_str(), bRaw, nCodec, nZstdLevel);
    return LuaPushStringOrFalse(L, err);
}

// Makes one digest over the arguments in order, as if joined: ("ab", "c") gives the same as
// ("abc"). The first argument that is neither a string nor a PStr with data ends the list
// silently.
int l_MD5(lua_State* L)
{
    std::unique_ptr<Tamb::IHash> hash;
    const int n = lua_gettop(L);
    for (int i = 1; i <= n; ++i)
    {
        const char* p = nullptr;
        size_t nLen = 0;
        if (lua_type(L, i) == LUA_TSTRING)
            p = lua_tolstring(L, i, &nLen);
        else if (const LuaPStr* s = lua_topstr(L, i); s && s->m_pData)
            p = s->m_pData, nLen = size_t(s->m_nLength);
        if (!p)
            break;
        if (!hash)
            hash.reset(Tamb::CreateMD5Hash());
        // The hash takes 32-bit lengths.
        size_t off = 0;
        // A do loop, so an empty string still makes one zero-length update. A 3 GiB string goes in
        // as three pieces of 1 GiB.
        do
        {
            const size_t k = std::min<size_t>(nLen - off, 0x40000000);
            hash->Update(p + off, uint32_t(k));
            off += k;
        } while (off < nLen);
    }
    if (!hash)
        return lua_pushliteral(L, ""), 1;
    hash->Final();
    lua_pushstring(L, hash->GetDigestString());
    return 1;
}

int l_MD5File(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_MD5File");
    const int t = lua_type(L, 1);
    size_t nLen = 0;
    const char* sz = (t == LUA_TSTRING || t == LUA_TNUMBER) ? lua_tolstring(L, 1, &nLen) : nullptr;
    if (!c.Check(sz && nLen > 0, "tmp > 0"))
        return c.FailText("");
    const std::string s = FS::FileMD5(sz, lua_toboolean(L, 2) != 0);
    lua_pushlstring(L, s.data(), s.size());
    return 1;
}

// The digest is MD5 over the configured key followed by the file's bytes, so it depends on both. A
// failure to open or read answers "", never a digest of part of the file.
int l_AuthenticateFile(lua_State* L)
{
    LuaApiCall c(L, "Kesh::l_AuthenticateFile");
    std::string sPath;
    if (!c.Exactly(1) || !c.Text(1, sPath))
        return c.FailText("");
    Tamb::BlockPtr block;
    if (FS::Open(block, sPath.c_str(), FS::OpenFlagsRead))
        return lua_pushliteral(L, ""), 1;
    std::unique_ptr<Tamb::IHash> hash(Tamb::CreateMD5Hash());
    hash->Init();
    const std::string& sKey = Vars::config_FileAuthenticationKey.m_sValue;
    hash->Update(sKey.data(), uint32_t(sKey.size()));
    constexpr uint64_t kChunk = 262144;
    const uint64_t uSize = block->GetSize();
    // The buffer is no larger than the file. 600000 bytes are read as 262144, 262144 and 75712; an
    // empty file skips the loop and leaves the digest of the key alone.
    std::vector<uint8_t> buf(size_t(std::min(uSize, kChunk)));
    for (uint64_t uOff = 0; uOff < uSize; uOff += kChunk)
    {
        const uint64_t n = std::min(kChunk, uSize - uOff);
        if (block->Read(uOff, buf.data(), n))
            return lua_pushliteral(L, ""), 1;
        hash->Update(buf.data(), uint32_t(n));
    }
    hash->Final();
    lua_pushstring(L, hash->GetDigestString());
    return 1;
}

// ---- checksum header -----------------------------------------------------------------------

int l_ChecksumAdd(lua_State* L)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, 1, n);
    // An empty text, or an argument that is not text, comes back without a header. lua_settop also
    // turns a missing argument into nil.
    if (!p || n == 0)
    {
        lua_settop(L, 1);
        return 1;
    }
    luaL_Buffer b;
    char* pOut = luaL_buffinitsize(L, &b, n + nChecksumHeaderSize);
    WriteChecksumHeader(pOut, p, n);
    std::memcpy(pOut + nChecksumHeaderSize, p, n);
    luaL_pushresultsize(&b, n + nChecksumHeaderSize);
    return 1;
}

int l_ChecksumTest(lua_State* L)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, 1, n);
    lua_pushboolean(L, !p || TestChecksumHeader(p, n));
    return 1;
}

int l_ChecksumRemove(lua_State* L)
{
    size_t n = 0;
    const char* p = LuaToStringOrPStr(L, 1, n);
    if (p && n > 0 && uint8_t(p[0]) == uChecksumHeaderMark)
    {
        // A marked text that fails the test gives the single result "checksum"; the other ways out
        // give nil first and a text second.
        if (!TestChecksumHeader(p, n))
            return lua_pushliteral(L, "checksum"), 1;
        lua_pushnil(L);
        lua_pushlstring(L, p, n);
        return 2;
    }
    lua_pushnil(L);
    // Unmarked text passes through: a Lua string is pushed as the same value, a PStr is copied
    // into a Lua string, and anything else becomes "".
    if (lua_type(L, 1) == LUA_TSTRING)
        lua_pushvalue(L, 1);
    else if (p)
        lua_pushlstring(L, p, n);
    else
        lua_pushliteral(L, "");
    return 2;
}

// ---- protected data ------------------------------------------------------------------------

constexpr char kBlobMagic[4] = {'K', 'P', 'D', '1'};
constexpr uint8_t kBlobVersion = 1;
// Twelve bytes is the nonce length OpenSSL uses for GCM by default, so no call below sets it.
constexpr size_t kDescUnits = 16, kNonce = 12, kTag = 16;
// 4 + 1 + 32 + 12 + 16 = 65 bytes; a blob is exactly this much longer than its data.
constexpr size_t kBlobHeader = 4 + 1 + 2 * kDescUnits + kNonce + kTag;
// Exactly sixteen units; the terminator does not go into the blob. UnprotectData refuses blobs
// with another text, so changing it locks out existing ones.
constexpr char16_t kDescription[kDescUnits + 1] = u"Kesh user secret";
static_assert(sizeof(kDescription) / sizeof(char16_t) == kDescUnits + 1);

std::string ConfigFolder()
{
    const char* szConfig = getenv("XDG_CONFIG_HOME");
    std::string s;
    if (szConfig && *szConfig == '/')
        s = szConfig;
    else
    {
        const char* szHome = getenv("HOME");
        s = std::string(szHome && *szHome ? szHome : "/tmp") + "/.config";
    }
    return s + "/" + Tamb::szMakerKeyName;
}

using UserKey = std::array<uint8_t, 32>;

constexpr char kKeyringName[] = "protected-data";
constexpr char kKeyringLabel[] = "Kesh protected data key";

std::string KeyFilePath()
{
    return ConfigFolder() + "/protected-data.key";
}

bool ReadKeyFile(const std::string& sPath, UserKey& key)
{
    const int fd = open(sPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than a key, so that a file that is too long shows up as 33 and is refused,
    // like a short one.
    uint8_t extra[33];
    const ssize_t n = read(fd, extra, sizeof(extra));
    close(fd);
    const bool bOk = n == 32;
    if (bOk)
        std::memcpy(key.data(), extra, 32);
    OPENSSL_cleanse(extra, sizeof(extra));
    return bOk;
}

// The key file's key; made on first use when bCreate (a new file only ever appears whole).
bool FileKey(UserKey& key, bool bCreate)
{
    const std::string sFolder = ConfigFolder(), sPath = KeyFilePath();
    if (ReadKeyFile(sPath, key))
        return true;
    if (!bCreate)
        return false;
    const size_t nSlash = sFolder.rfind('/');
    // mkdir makes one level at a time, so the parent comes first. The results are ignored because
    // the folders may already exist; a real failure shows when the temporary file cannot be
    // opened.
    if (nSlash != std::string::npos && nSlash > 0)
        mkdir(sFolder.substr(0, nSlash).c_str(), 0700);
    mkdir(sFolder.c_str(), 0700);
    uint8_t fresh[32];
    if (RAND_bytes(fresh, sizeof(fresh)) != 1)
        return false;
    const std::string sTemp = sPath + "." + std::to_string(getpid()) + ".tmp";
    const int fd = open(sTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The bytes are flushed before the file gets its final name, so a crash should not leave a
    // short key under that name. A short write counts as failure.
    const bool bWritten = write(fd, fresh, sizeof(fresh)) == ssize_t(sizeof(fresh)) && fsync(fd) == 0;
    close(fd);
    OPENSSL_cleanse(fresh, sizeof(fresh));
    // link() never replaces: when another process made the key first, its key is the one.
    if (bWritten)
        link(sTemp.c_str(), sPath.c_str());
    unlink(sTemp.c_str());
    // Reading the file back, instead of returning the fresh bytes, gives the loser of a race the
    // winner's key and turns a failed link into false.
    return ReadKeyFile(sPath, key);
}

void LogKeyFileFallback(const std::string& sWhy)
{
    static std::atomic<bool> s_bLogged{false};
    if (!s_bLogged.exchange(true))
        KESH_LOG(g_LogDebug, "Protected data: no login keyring to keep the key in (%s); it is kept in %s (mode 0600)",
                 sWhy.c_str(), KeyFilePath().c_str());
}

// The keyring's keys (stored as Base64 texts), oldest first; false when it cannot be asked.
bool KeyringKeys(std::vector<UserKey>& keys, std::string& sWhy)
{
    std::vector<std::string> secrets;
    if (!Plat::KeyringFind(kKeyringName, secrets, sWhy))
        return false;
    for (std::string& sText : secrets)
    {
        UserKey key;
        uint8_t decoded[48];
        // An entry that does not decode to 32 bytes is skipped, so the call can succeed with an
        // empty list.
        if (Base64Decode(sText.data(), sText.size(), decoded, sizeof(decoded), 0) == 32)
        {
            std::memcpy(key.data(), decoded, 32);
            keys.push_back(key);
        }
        OPENSSL_cleanse(decoded, sizeof(decoded));
        OPENSSL_cleanse(sText.data(), sText.size());
    }
    return true;
}

// The key new blobs are made with: the keyring's oldest (one is made there on first use), or
// the key file's where no keyring can be used.
bool ProtectKey(UserKey& key)
{
    std::vector<UserKey> keys;
    std::string sWhy;
    // A key is made only when the keyring answered and holds none. If it could not be asked, its
    // keys are unknown, and control falls to the key file.
    if (KeyringKeys(keys, sWhy) && keys.empty())
    {
        UserKey fresh;
        if (RAND_bytes(fresh.data(), int(fresh.size())) == 1)
        {
            std::string sText = Base64EncodeString(fresh.data(), fresh.size());
            // Read back: when another process stored one at the same time, the oldest wins.
            if (Plat::KeyringAdd(kKeyringName, kKeyringLabel, sText, sWhy))
                KeyringKeys(keys, sWhy);
            OPENSSL_cleanse(sText.data(), sText.size());
        }
        OPENSSL_cleanse(fresh.data(), fresh.size());
    }
    if (!keys.empty())
    {
        // Taking the oldest makes processes that share the keyring settle on one key; newer
        // entries serve only for opening.
        key = keys.front();
        OPENSSL_cleanse(keys.data(), keys.size() * sizeof(UserKey));
        return true;
    }
    LogKeyFileFallback(sWhy.empty() ? "the key could not be stored" : sWhy);
    return FileKey(key, true);
}

// Every key a blob may have been made with.
std::vector<UserKey> OpenKeys()
{
    std::vector<UserKey> keys;
    std::string sWhy;
    if (!KeyringKeys(keys, sWhy))
        LogKeyFileFallback(sWhy);
    UserKey key;
    // Opening does not create a key file, since a new key could not open an existing blob.
    if (FileKey(key, false))
        keys.push_back(key);
    OPENSSL_cleanse(key.data(), key.size());
    return keys;
}

struct CipherCtx
{
    EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

bool Authenticate(EVP_CIPHER_CTX* ctx, const std::string& sPass, const uint8_t* pDesc)
{
    // With a null output EVP_CipherUpdate takes the bytes as authenticated data. It follows the
    // direction set at init, so encryption and decryption share this function. It must run after
    // the key and nonce are set and before the text. The description has a fixed length and comes
    // last, so the end of the pass is unambiguous.
    int nOut = 0;
    if (!sPass.empty() &&
        EVP_CipherUpdate(ctx, nullptr, &nOut, reinterpret_cast<const uint8_t*>(sPass.data()), int(sPass.size())) != 1)
        return false;
    return EVP_CipherUpdate(ctx, nullptr, &nOut, pDesc, int(2 * kDescUnits)) == 1;
}

void DescriptionBytes(uint8_t out[2 * kDescUnits])
{
    for (size_t i = 0; i < kDescUnits; ++i)
    {
        // Low byte first, whatever the machine's byte order: 'K' is 0x004B and becomes 4B 00.
        out[2 * i] = uint8_t(kDescription[i] & 0xFF);
        out[2 * i + 1] = uint8_t(kDescription[i] >> 8);
    }
}

const char* ProtectData(const std::string& sData, const std::string& sPass, std::string& sBlob)
{
    UserKey key;
    // OpenSSL takes lengths as int, and these limits keep the casts below in range. The key is
    // fetched last, so oversized input does not touch the keyring.
    if (sData.size() > 0x7FFFFF00 || sPass.size() > 0x7FFFFF00 || !ProtectKey(key))
        return "encryption";
    // The blob gets its full size once, because the pointers below lead into it and a later resize
    // could leave them dangling. The description starts at byte 5, the nonce at 37, the tag at 49
    // and the text at 65.
    sBlob.assign(kBlobHeader + sData.size(), '\0');
    uint8_t* pBlob = reinterpret_cast<uint8_t*>(sBlob.data());
    std::memcpy(pBlob, kBlobMagic, 4);
    pBlob[4] = kBlobVersion;
    uint8_t* pDesc = pBlob + 5;
    DescriptionBytes(pDesc);
    uint8_t* pNonce = pDesc + 2 * kDescUnits;
    uint8_t* pTag = pNonce + kNonce;
    uint8_t* pOut = pTag + kTag;
    CipherCtx ctx;
    int nOut = 0;
    // The chain fixes the order and stops at the first failure: a fresh random nonce, since GCM
    // must not repeat one under the same key, then key and nonce, authenticated data, text, final,
    // and the tag, which exists only after final. GCM adds no padding, so the text keeps its
    // length.
    const bool bOk = ctx.p && RAND_bytes(pNonce, int(kNonce)) == 1 &&
                     EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), pNonce) == 1 &&
                     Authenticate(ctx.p, sPass, pDesc) &&
                     (sData.empty() || EVP_EncryptUpdate(ctx.p, pOut, &nOut,
                                                         reinterpret_cast<const uint8_t*>(sData.data()),
                                                         int(sData.size())) == 1) &&
                     EVP_EncryptFinal_ex(ctx.p, pOut + nOut, &nOut) == 1 &&
                     EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, int(kTag), pTag) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    return bOk ? nullptr : "encryption";
}

// The blob's cipher text into sData under one key; false when the tag does not match.
bool OpenWithKey(const UserKey& key, const uint8_t* pBlob, size_t nBlob, const std::string& sPass, std::string& sData)
{
    const uint8_t* pDesc = pBlob + 5;
    const uint8_t* pNonce = pDesc + 2 * kDescUnits;
    const uint8_t* pTag = pNonce + kNonce;
    const uint8_t* pIn = pTag + kTag;
    // UnprotectData has already checked that the blob is at least as long as the header; otherwise
    // this would wrap to a huge size.
    const size_t nIn = nBlob - kBlobHeader;
    sData.assign(nIn, '\0');
    uint8_t* pOut = reinterpret_cast<uint8_t*>(sData.data());
    uint8_t tag[kTag];
    std::memcpy(tag, pTag, kTag);
    CipherCtx ctx;
    int nOut = 0;
    // The tag has to be set before EVP_DecryptFinal_ex, which compares it. Until that call
    // succeeds, sData holds unverified text.
    const bool bOk = ctx.p && EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, key.data(), pNonce) == 1 &&
                     Authenticate(ctx.p, sPass, pDesc) &&
                     (nIn == 0 || EVP_DecryptUpdate(ctx.p, pOut, &nOut, pIn, int(nIn)) == 1) &&
                     EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, int(kTag), tag) == 1 &&
                     EVP_DecryptFinal_ex(ctx.p, pOut + nOut, &nOut) == 1;
    if (!bOk)
    {
        // Unverified text is wiped and not handed out, and the next key starts from an empty
        // string.
        OPENSSL_cleanse(sData.data(), sData.size());
        sData.clear();
    }
    return bOk;
}

const char* UnprotectData(const std::string& sBlob, const std::string& sPass, std::string& sData)
{
    const uint8_t* pBlob = reinterpret_cast<const uint8_t*>(sBlob.data());
    // The size test stands first, so the bytes that the magic and version tests read are certain
    // to exist.
    if (sBlob.size() < kBlobHeader || sBlob.size() > 0x7FFFFF00 || std::memcmp(pBlob, kBlobMagic, 4) != 0 ||
        pBlob[4] != kBlobVersion || sPass.size() > 0x7FFFFF00)
        return "encryption";
    uint8_t desc[2 * kDescUnits];
    DescriptionBytes(desc);
    if (std::memcmp(desc, pBlob + 5, sizeof(desc)) != 0)
        return "encryption";
    std::vector<UserKey> keys = OpenKeys();
    bool bOpened = false;
    // The tag tells whether a key fits, so keys are tried until one opens the blob. A wrong pass,
    // a missing key and a damaged blob all answer the same "encryption".
    for (const UserKey& key : keys)
        if ((bOpened = OpenWithKey(key, pBlob, sBlob.size(), sPass, sData)))
            break;
    if (!keys.empty())
        OPENSSL_cleanse(keys.data(), keys.size() * sizeof(UserKey));
    return bOpened ? nullptr : "encryption";
}

// data (a string or a number's text) and pass (text); "params" after a report.
bool ProtectArgs(lua_State* L, const char* szName, std::string& sData, std::string& sPass)
{
    LuaApiCall c(L, szName);
    const int t1 = lua_type(L, 1), t2 = lua_type(L, 2);
    size_t n = 0;
    const char* p = nullptr;
    if (t1 == LUA_TSTRING || t1 == LUA_TNUMBER)
        p = lua_tolstring(L, 1, &n);
    if (!c.Check(p != nullptr, "pchData"))
        return c.FailNothing(), false;
    // Copied with its length, so zero bytes survive; n is then reused for the pass. Empty texts
    // are accepted.
    sData.assign(p, n);
    p = nullptr;
    if (t2 == LUA_TSTRING || t2 == LUA_TNUMBER)
        p = lua_tolstring(L, 2, &n);
    if (!c.Check(p != nullptr, "pchPass"))
        return c.FailNothing(), false;
    sPass.assign(p, n);
    return true;
}

int l_OSEncryptData(lua_State* L)
{
    std::string sData, sPass, sBlob;
    if (!ProtectArgs(L, "Kesh::lua_OSEncryptData", sData, sPass))
        return lua_pushliteral(L, "params"), 1;
    const char* err = ProtectData(sData, sPass, sBlob);
    // Wiped before the error test, so both ways out are covered. This is the local copy; the
    // script's own string stays in Lua.
    OPENSSL_cleanse(sData.data(), sData.size());
    if (err)
        return lua_pushstring(L, err), 1;
    lua_pushnil(L);
    lua_pushlstring(L, sBlob.data(), sBlob.size());
    return 2;
}

int l_OSDecryptData(lua_State* L)
{
    std::string sBlob, sPass, sData;
    if (!ProtectArgs(L, "Kesh::lua_OSDecryptData", sBlob, sPass))
        return lua_pushliteral(L, "params"), 1;
    if (const char* err = UnprotectData(sBlob, sPass, sData))
        return lua_pushstring(L, err), 1;
    lua_pushnil(L);
    // lua_pushlstring makes its own copy, so the local text can be wiped afterwards.
    lua_pushlstring(L, sData.data(), sData.size());
    OPENSSL_cleanse(sData.data(), sData.size());
    return 2;
}

const luaL_Reg s_aDigestFunctions[] = {
    {"CopyFile", &l_CopyFile},
    {"MD5", &l_MD5},
    {"MD5File", &l_MD5File},
    {"AuthenticateFile", &l_AuthenticateFile},
    {"ChecksumAdd", &l_ChecksumAdd},
    {"ChecksumTest", &l_ChecksumTest},
    {"ChecksumRemove", &l_ChecksumRemove},
    {"OSEncryptData", &l_OSEncryptData},
    {"OSDecryptData", &l_OSDecryptData},
    {nullptr, nullptr},
};

} // namespace

const luaL_Reg* GetUtilDigestFunctions()
{
    return s_aDigestFunctions;
}

} // namespace Kesh
