// The crypto functions of scripts, alone and against the openssl command: keys that openssl
// writes load, and blocks, signatures and AES messages pass both ways.
#include "luaStateFixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Tamb/base/tbBase64.h"
#include "lua/lua.h"

namespace {

// A Lua state with the crypto functions and a way to count their logged errors from a script.
// Tests pass binary data between C++ and Lua through globals, which last from one Script call to
// the next.
class CryptoFunctions : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone, so without this
        // check the next line could use a Lua state that was never made.
        if (HasFatalFailure())
            return;
        kesh_test::RegisterTakeLuaErrors(L, m_Log);
    }

    // Runs the code and fails the test if the result starts with "ERR"; rfind from position 0
    // looks at the start and nowhere else. The failure is not fatal, so the caller still gets the
    // text to compare.
    std::string Script(const char* szCode)
    {
        const std::string s = Run(szCode);
        EXPECT_EQ(s.rfind("ERR", 0), std::string::npos) << s;
        return s;
    }
    void SetGlobal(const char* szName, const std::string& sBytes)
    {
        lua_pushlstring(L, sBytes.data(), sBytes.size());
        lua_setglobal(L, szName);
    }
    // A value that is neither a string nor a number gives an empty string. The copy is made before
    // the pop, since Lua may free the string once it is off the stack.
    std::string Global(const char* szName)
    {
        lua_getglobal(L, szName);
        size_t n = 0;
        const char* p = lua_tolstring(L, -1, &n);
        std::string s = p ? std::string(p, n) : std::string();
        lua_pop(L, 1);
        return s;
    }
};

// A wrong secret has no single outcome: the last byte decrypted is now and then a valid pad by
// chance, so both "decrypt fail" and other bytes are accepted. That case is not among the 6 logged
// errors, which are the six refused calls after it.
TEST_F(CryptoFunctions, AesMessagesAndTheirFaults)
{
    // A message is a 16-byte IV and the padded blocks. Padding is always added, so 16 bytes of
    // data give 16 + 32 = 48 and no data gives 16 + 16 = 32. Lengths 0 to 40 cross the block ends
    // at 16 and 32. Of the refused messages, 40 bytes are no whole number of blocks and 16 bytes
    // are an IV with nothing behind it.
    EXPECT_EQ(Script(R"(
		local out = {}
		local function len(err, m) return err and err or #m end
		out[#out + 1] = len(AESEncrypt("secret", string.rep("d", 16)))
		out[#out + 1] = len(AESEncrypt("secret", ""))
		-- every length comes back, as a string or as a pstr
		local ok = true
		for n = 0, 40 do
			local data = string.rep(string.char(65 + n % 26), n)
			local _, m = AESEncrypt("secret", data)
			local _, back = AESDecrypt("secret", m)
			ok = ok and back == data
			local _, pm = AESEncrypt(pstr("secret"), pstr(data))
			local _, pback = AESDecrypt("secret", pm)
			ok = ok and IsPStr(pm) and IsPStr(pback) and pback:str() == data
		end
		out[#out + 1] = tostring(ok)
		-- another secret: refused by the pad byte, or other bytes
		local _, m = AESEncrypt("secret", "the message")
		local err, other = AESDecrypt("secrets", m)
		out[#out + 1] = tostring(err == "decrypt fail" or (other ~= nil and other ~= "the message"))
		out[#out + 1] = AESDecrypt("secret", string.rep("x", 40))
		out[#out + 1] = AESDecrypt("secret", string.rep("x", 16))
		out[#out + 1] = AESDecrypt("secret", 5)
		out[#out + 1] = AESEncrypt("", "data")
		out[#out + 1] = AESEncrypt(nil, "data")
		out[#out + 1] = AESEncrypt("secret", 42)
		out[#out + 1] = #TakeLuaErrors()
		out[#out + 1] = tostring(AESTest(12345))
		return table.concat(out, "|")
	)"),
              "48|32|true|true|bad data|bad data|bad data|bad secret|bad secret|bad data|6|false");
}

TEST_F(CryptoFunctions, ShaDigests)
{
    // The parentheses around gsub drop its second result, the count. No argument digests like an
    // empty string.
    EXPECT_EQ(Script(R"(
		local function hex(s) return (s:gsub(".", function(c) return string.format("%02x", c:byte()) end)) end
		return hex(SHA256("abc")), hex(SHA256(pstr("abc"))) == hex(SHA256("abc")), hex(SHA256()) == hex(SHA256(""))
	)"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad,true,true");
}

// A 2048-bit key makes 256-byte blocks, and the padding takes 11 bytes of one, so 245 bytes fit
// and 246 do not. Empty data and data longer than a block are refused with another message, and
// those two are the logged errors counted first. A number is enciphered as its text, so 12345
// comes back as a string.
TEST_F(CryptoFunctions, RsaBlocksSignaturesAndTheirFaults)
{
    // RSACheckSignature returns nil when the signature holds, and storing a bare nil would add
    // nothing to the list, hence tostring. Freeing a key twice is allowed, and a freed key then
    // gives error texts. The last RSACreate has the right header, but its 160 Base64 characters
    // give 120 bytes where n and e need 512. An argument that is no key at all raises a Lua error,
    // which is why that call goes through pcall.
    EXPECT_EQ(Script(R"(
		local out = {}
		local _, priv = RSACreate()
		local _, pubtext = RSASerialize(priv, true)
		local _, pub = RSACreate(pubtext)
		local function r(err, v) return err or #v end
		out[#out + 1] = r(RSAPublicEncrypt(pub, string.rep("a", 245)))
		out[#out + 1] = r(RSAPublicEncrypt(pub, string.rep("a", 246)))
		out[#out + 1] = r(RSAPublicEncrypt(pub, ""))
		out[#out + 1] = r(RSAPublicEncrypt(pub, string.rep("a", 257)))
		out[#out + 1] = #TakeLuaErrors()
		local _, block = RSAPublicEncrypt(pub, "to the private half")
		out[#out + 1] = select(2, RSAPrivateDecrypt(priv, block))
		out[#out + 1] = RSAPrivateDecrypt(pub, block)
		out[#out + 1] = RSAPrivateEncrypt(pub, "x")
		local _, signed = RSAPrivateEncrypt(priv, 12345)
		out[#out + 1] = select(2, RSAPublicDecrypt(pub, signed))
		out[#out + 1] = RSAPublicDecrypt(pub, string.rep("z", 255))
		out[#out + 1] = RSAPublicDecrypt(pub, string.rep("z", 256))
		local digest = SHA256("signed data")
		local _, sig = RSACreateSignature(priv, digest)
		out[#out + 1] = tostring(RSACheckSignature(pub, sig, digest))
		out[#out + 1] = RSACheckSignature(pub, sig, SHA256("other data"))
		out[#out + 1] = RSACheckSignature(pub, sig:sub(2), digest)
		out[#out + 1] = RSACheckSignature(pub, sig, digest:sub(2))
		out[#out + 1] = RSACreateSignature(priv, digest .. "x")
		out[#out + 1] = RSACreateSignature(pub, digest)
		out[#out + 1] = #TakeLuaErrors()
		out[#out + 1] = RSASerialize(pub, false)
		out[#out + 1] = select(2, RSASerialize(pub)) == pubtext and "public text" or "other"
		local _, privtext = RSASerialize(priv)
		out[#out + 1] = privtext:match("^%-%-%-%-%-RSA PRIVATE KEY%-%-%-%-%-\n") and "private text" or "other"
		local _, again = RSACreate(privtext)
		out[#out + 1] = select(2, RSAPrivateDecrypt(again, block))
		RSAFree(again)
		RSAFree(again)
		out[#out + 1] = RSAPrivateDecrypt(again, block)
		out[#out + 1] = RSACheckSignature(again, sig, digest)
		out[#out + 1] = RSASerialize(again)
		out[#out + 1] = RSACreate(0)
		out[#out + 1] = RSACreate("short text")
		out[#out + 1] = RSACreate(string.rep("x", 200))
		out[#out + 1] = RSACreate("-----RSA PUBLIC KEY-----\n" .. string.rep("QUFB", 40))
		out[#out + 1] = tostring(select(2, pcall(RSAPublicEncrypt, "no key", "x")):match("RSAKey expected") ~= nil)
		return table.concat(out, "|")
	)"),
              "256|Invalid data size|invalid data|invalid data|2|to the private half|invalid key|invalid key|12345|"
              "Invalid data size|Public decrypt failed|nil|Signature verification failed|Invalid signature|"
              "Invalid hash|Invalid hash|Invalid key|3|Private key expexted|public text|private text|"
              "to the private half|Not initialized|Invalid key|Not initialized|Invalid public exponent|"
              "Invalid key data|Missing header tag|Invalid data size|true");
}

TEST_F(CryptoFunctions, NewKeysHaveTheAskedExponent)
{
    // The script returns nothing, so "" means that it ran to its end; the two texts are left in
    // globals for the C++ side.
    ASSERT_EQ(Script(R"(
		local _, a = RSACreate()
		local _, b = RSACreate(3)
		DefaultText = select(2, RSASerialize(a, true))
		ThreeText = select(2, RSASerialize(b, true))
	)"),
              "");
    // The public text: its header, then Base64 of n and e, 256 bytes each.
    auto exponent = [](const std::string& sText) {
        const size_t nHeader = sText.find('\n') + 1;
        // More room than the 512 bytes expected, so a record that is too long shows in the size
        // and is not cut to fit.
        std::string bytes(600, '\0');
        bytes.resize(Base64Decode(sText.data() + nHeader, sText.size() - nHeader, bytes.data(), bytes.size(), 0));
        uint64_t e = 0;
        // Reads e as a big-endian number from the second half. The leading zeros add nothing, and
        // the last bytes 1, 0, 1 give 65537. Without the cast, a char above 127 could be negative
        // and set the high bits.
        for (size_t i = 256; i < bytes.size(); ++i)
            e = e << 8 | uint8_t(bytes[i]);
        // A record of the wrong size gives 0, which neither check below accepts.
        return bytes.size() == 512 ? e : 0;
    };
    EXPECT_EQ(exponent(Global("DefaultText")), 65537u);
    EXPECT_EQ(exponent(Global("ThreeText")), 3u);
}

// The openssl command on files of a scratch folder.
class CryptoPeer : public CryptoFunctions
{
protected:
    void SetUp() override
    {
        CryptoFunctions::SetUp();
        // mkdtemp writes the folder's real name over the X's, so this must be an array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kesh_crypto_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_sDir = tmpl;
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_sDir);
        CryptoFunctions::TearDown();
    }
    std::string Path(const char* szName) const { return m_sDir + "/" + szName; }
    // Runs openssl with the arguments (paths of the scratch folder only); true on exit code 0.
    bool OpenSsl(const std::string& sArgs)
    {
        // The paths go to the shell unquoted, so file names must have no spaces or shell
        // characters. Both output files are overwritten by the next run, so read them before
        // calling again.
        const std::string sCmd = "openssl " + sArgs + " >" + Path("out.txt") + " 2>" + Path("err.txt");
        const bool bOk = std::system(sCmd.c_str()) == 0;
        // Adds a failure with openssl's own message and goes on; callers that need the result stop
        // with ASSERT_TRUE.
        if (!bOk)
            ADD_FAILURE() << sCmd << ": " << Read("err.txt");
        return bOk;
    }
    void Write(const char* szName, const std::string& sBytes)
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before openssl opens it.
        std::ofstream(Path(szName), std::ios::binary) << sBytes;
    }
    // A file that cannot be opened reads as an empty string, with no failure of its own.
    std::string Read(const char* szName)
    {
        std::ifstream f(Path(szName), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::string m_sDir;
};

std::string Hex(const std::string& s)
{
    std::string out;
    char sz[3];
    // The unsigned type matters: a negative char would print as eight digits and not two.
    for (unsigned char c : s)
    {
        std::snprintf(sz, sizeof(sz), "%02x", c);
        out += sz;
    }
    return out;
}

TEST_F(CryptoPeer, KeysBlocksSignaturesAndMessagesPassBothWays)
{
    const std::string k = " -in " + Path("priv.pem");
    // One key pair in three forms: the private key and the public key in PKCS#1, and the public
    // key as SubjectPublicKeyInfo. The engine must load them all.
    ASSERT_TRUE(OpenSsl("genrsa -traditional -out " + Path("priv.pem") + " 2048"));
    ASSERT_TRUE(OpenSsl("rsa" + k + " -pubout -out " + Path("spki.pem")));
    ASSERT_TRUE(OpenSsl("rsa" + k + " -RSAPublicKey_out -out " + Path("pkcs1.pem")));
    SetGlobal("PrivText", Read("priv.pem"));
    SetGlobal("SpkiText", Read("spki.pem"));
    SetGlobal("Pkcs1Text", Read("pkcs1.pem"));
    const std::string sData = "the data both sides sign and encipher";
    SetGlobal("Data", sData);
    // The loaded keys stay in globals because the last script of this test uses them again. A key
    // that does not load stops the script at the assert.
    ASSERT_EQ(Script(R"(
		local e1, e2, e3
		e1, Priv = RSACreate(PrivText)
		e2, Spki = RSACreate(SpkiText)
		e3, Pkcs1 = RSACreate(Pkcs1Text)
		assert(not e1 and not e2 and not e3)
		EncBlock = select(2, RSAPublicEncrypt(Spki, "to openssl's private key"))
		PrivBlock = select(2, RSAPrivateEncrypt(Priv, "recovered by openssl"))
		Sig = select(2, RSACreateSignature(Priv, SHA256(Data)))
		-- a secret of 5 bytes: the key is it six times and its first two bytes
		AesMessage = select(2, AESEncrypt("abcde", Data))
	)"),
              "");

    // The engine's blocks and messages, opened by openssl.
    Write("enc.bin", Global("EncBlock"));
    ASSERT_TRUE(OpenSsl("pkeyutl -decrypt -inkey " + Path("priv.pem") + " -in " + Path("enc.bin") + " -out " +
                        Path("dec.txt")));
    EXPECT_EQ(Read("dec.txt"), "to openssl's private key");
    Write("priv.bin", Global("PrivBlock"));
    // Recovering with the public key undoes RSAPrivateEncrypt and checks its padding on the way.
    ASSERT_TRUE(OpenSsl("pkeyutl -verifyrecover -pubin -inkey " + Path("spki.pem") + " -in " + Path("priv.bin") +
                        " -out " + Path("rec.txt")));
    EXPECT_EQ(Read("rec.txt"), "recovered by openssl");
    Write("data.txt", sData);
    Write("sig.bin", Global("Sig"));
    EXPECT_TRUE(OpenSsl("dgst -sha256 -verify " + Path("spki.pem") + " -signature " + Path("sig.bin") + " " +
                        Path("data.txt")));
    const std::string sAes = Global("AesMessage");
    // The 32-byte key written out: the 5-byte secret six times makes 30 bytes, and its first two
    // fill the rest.
    const std::string sKey = Hex("abcdeabcdeabcdeabcdeabcdeabcdeab");
    // The first 16 bytes are the IV, which openssl takes as an argument and not from the file.
    Write("aes.bin", sAes.substr(16));
    ASSERT_TRUE(OpenSsl("enc -d -aes-256-cbc -K " + sKey + " -iv " + Hex(sAes.substr(0, 16)) + " -in " +
                        Path("aes.bin") + " -out " + Path("aes.txt")));
    EXPECT_EQ(Read("aes.txt"), sData);

    // openssl's, opened by the engine.
    Write("msg.txt", "from openssl");
    ASSERT_TRUE(OpenSsl("pkeyutl -encrypt -pubin -inkey " + Path("pkcs1.pem") + " -in " + Path("msg.txt") + " -out " +
                        Path("oenc.bin")));
    // With no digest named, openssl pads and signs the bytes as they are, so RSAPublicDecrypt can
    // give the text back.
    ASSERT_TRUE(OpenSsl("pkeyutl -sign -inkey " + Path("priv.pem") + " -in " + Path("msg.txt") + " -out " +
                        Path("osign.bin")));
    ASSERT_TRUE(OpenSsl("dgst -sha256 -sign " + Path("priv.pem") + " -out " + Path("osig.bin") + " " +
                        Path("data.txt")));
    const std::string sIV = "0123456789abcdef";
    ASSERT_TRUE(OpenSsl("enc -aes-256-cbc -K " + sKey + " -iv " + Hex(sIV) + " -in " + Path("data.txt") + " -out " +
                        Path("oaes.bin")));
    SetGlobal("OEnc", Read("oenc.bin"));
    SetGlobal("OSign", Read("osign.bin"));
    SetGlobal("OSig", Read("osig.bin"));
    // openssl does not write the IV it was given with -K, so it is put in front here, where
    // AESDecrypt looks for it.
    SetGlobal("OAes", sIV + Read("oaes.bin"));
    EXPECT_EQ(Script(R"(
		return select(2, RSAPrivateDecrypt(Priv, OEnc)), select(2, RSAPublicDecrypt(Pkcs1, OSign)),
			tostring(RSACheckSignature(Spki, OSig, SHA256(Data))), select(2, AESDecrypt("abcde", OAes)) == Data
	)"),
              "from openssl,from openssl,nil,true");
}

TEST_F(CryptoPeer, KeysShorterThan2048BitsAreRefused)
{
    // Every form of a 1024-bit and a 2047-bit key; the 2048-bit key of each form loads.
    ASSERT_EQ(Script("Keys = {}"), "");
    // 2047 is the case that matters most: its modulus fills 256 bytes just as a 2048-bit one does,
    // so a check of the byte length would let it through, and the bits themselves must be counted.
    for (const int nBits : {1024, 2047, 2048})
    {
        const std::string sPriv = Path(("k" + std::to_string(nBits) + ".pem").c_str());
        const std::string k = " -in " + sPriv;
        ASSERT_TRUE(OpenSsl("genrsa -traditional -out " + sPriv + " " + std::to_string(nBits)));
        ASSERT_TRUE(OpenSsl("rsa" + k + " -pubout -out " + Path("spki.pem")));
        ASSERT_TRUE(OpenSsl("rsa" + k + " -RSAPublicKey_out -out " + Path("pkcs1.pem")));
        // Must be the last openssl run before out.txt is read, as it prints the modulus there.
        ASSERT_TRUE(OpenSsl("rsa" + k + " -noout -modulus"));
        // The engine's public text: n and e, 256 big-endian bytes each.
        const std::string sOut = Read("out.txt");
        // Takes the digits between '=' and the line end. In "Modulus=AB" the '=' is at 7 and the
        // last digit at 9, so the length is 2.
        std::string sHex = sOut.substr(sOut.find('=') + 1, sOut.find_last_not_of("\r\n") - sOut.find('='));
        if (sHex.size() % 2)
            sHex.insert(0, "0");
        std::string record(512, '\0');
        const size_t nBytes = sHex.size() / 2;
        // The modulus ends at byte 256 with zeros before it: the 128 bytes of a 1024-bit key start
        // at 128, the 256 bytes of the others at 0.
        for (size_t i = 0; i < nBytes; ++i)
            record[256 - nBytes + i] = char(std::stoi(sHex.substr(2 * i, 2), nullptr, 16));
        // The exponent 65537, openssl's default, in the last three bytes of the record.
        record[509] = 1, record[510] = 0, record[511] = 1;
        SetGlobal("Priv", Read(("k" + std::to_string(nBits) + ".pem").c_str()));
        SetGlobal("Spki", Read("spki.pem"));
        SetGlobal("Pkcs1", Read("pkcs1.pem"));
        SetGlobal("Text", "-----RSA PUBLIC KEY-----\n" + Base64EncodeString(record.data(), record.size()));
        // The row holds the strings themselves, so the next round can reuse the globals without
        // changing it.
        ASSERT_EQ(Script(("Keys[#Keys + 1] = { " + std::to_string(nBits) + ", Priv, Spki, Pkcs1, Text }").c_str()), "");
    }
    // The 2048-bit row also proves the record built by hand: its text loads, so the shorter ones
    // are refused for their size and not for their form. The private key, at index 2, signs as
    // well, and its "ok" is replaced by one with the signature's length.
    EXPECT_EQ(Script(R"(
		local out = {}
		for _, k in ipairs(Keys) do
			local row = {}
			for i = 2, 5 do
				local err, key = RSACreate(k[i])
				row[#row + 1] = err or "ok"
				-- a key that loads gives whole blocks and signatures
				if key and i == 2 then
					local _, sig = RSACreateSignature(key, SHA256("x"))
					row[#row] = "ok " .. #sig
				end
			end
			out[#out + 1] = k[1] .. ": " .. table.concat(row, ", ")
		end
		return table.concat(out, " | ")
	)"),
              "1024: Invalid key data, Invalid key data, Invalid key data, Invalid key data | "
              "2047: Invalid key data, Invalid key data, Invalid key data, Invalid key data | "
              "2048: ok 256, ok, ok, ok");
}

} // namespace
