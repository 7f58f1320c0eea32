// The certificate functions against a store folder of the test's own, on certificates the
// openssl command made; and IntegerToIPAddress.
#include "async/luaAsyncFixture.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Tamb/net/tbCertStore.h"
#include "Tamb/base/tbOS.h"
#include "lua/lua.h"
#include "netTestCerts.h"

namespace {

namespace stdfs = std::filesystem;

// A fixture that gives the test copies of the certificates under its root folder and points the
// certificate store at a folder there too. The store folder is one setting shared by the whole
// process, so SetUp and TearDown must stay a pair: a setting left behind would send later tests to
// a folder of this one.
class CertFunctions : public AsyncTest
{
protected:
    void SetUp() override
    {
        AsyncTest::SetUp();
        // A fatal failure here keeps the test body from running, so one clear message stands in
        // for a string of file errors when openssl did not work.
        ASSERT_FALSE(kesh_test::TestCertFolder().empty()) << "the openssl command failed: "
                                                           << kesh_test::TestCertFailure();
        stdfs::create_directories(m_sRoot + "/certs");
        for (const char* sz : {"client.pem", "client.der", "second.pem", "both.pem", "both.p7b", "both.p7c"})
            stdfs::copy_file(kesh_test::TestCertFolder() + "/" + sz, m_sRoot + "/certs/" + sz);
        // The folder is named here but not made; the tests check the modes of what registering
        // leaves there.
        m_sStore = m_sRoot + "/user/certs/MY";
        Tamb::SetMyStoreFolder(m_sStore);
        const std::string der = kesh_test::ReadTestCertFile("client.der");
        // DER holds zero bytes, so the length goes with the data; a plain C string would end at
        // the first zero.
        lua_pushlstring(L, der.data(), der.size());
        lua_setglobal(L, "ClientDer");
        // Tells "returned nothing" from "returned nil": a call that gives no values counts 0, one
        // that gives a nil counts 1. Several tests use 0 as the mark of success.
        ASSERT_EQ(Run("function count(...) return select('#', ...) end"), "");
    }
    void TearDown() override
    {
        Tamb::SetMyStoreFolder("");
        AsyncTest::TearDown();
    }

    // The store's certificate files.
    std::vector<stdfs::path> StoreFiles()
    {
        // Each entry of the folder is listed, so a .key file counts as well as a .der file. The
        // order is unspecified, and the iterator would throw on a missing folder, hence the check
        // before it.
        std::vector<stdfs::path> v;
        if (stdfs::exists(m_sStore))
            for (const auto& e : stdfs::directory_iterator(m_sStore))
                v.push_back(e.path());
        return v;
    }

    std::string m_sStore;
};

TEST_F(CertFunctions, IntegerToIPAddress)
{
    // The sum is 3232235777, above the largest signed 32-bit number. Lua's ^ makes it a float
    // here, while the next line passes the same value as an integer; both must give the same text.
    EXPECT_EQ(Run("return IntegerToIPAddress(192 * 2^24 + 168 * 2^16 + 1 * 2^8 + 1)"), "192.168.1.1");
    EXPECT_EQ(Run("return IntegerToIPAddress(192 * 16777216 + 168 * 65536 + 257)"), "192.168.1.1");
    // The "| 0" turns the float into an integer, so tostring gives "16909060" with no ".0" at its
    // end.
    EXPECT_EQ(Run("return IntegerToIPAddress(tostring(2^24 + 2 * 2^16 + 3 * 2^8 + 4 | 0))"), "1.2.3.4");
    // Negative numbers give what C division and remainder give, rounding toward zero: -1 leaves
    // remainder -1 in the last part, and -256 is -1 times 256 with remainder 0, so the -1 moves
    // one part to the left.
    EXPECT_EQ(Run("return IntegerToIPAddress(-1)"), "0.0.0.-1");
    EXPECT_EQ(Run("return IntegerToIPAddress(-256)"), "0.0.-1.0");
    EXPECT_EQ(Run("return IntegerToIPAddress(2^32 | 0)"), "0.0.0.0");
    // Text is read like a C number: leading space is skipped, a fraction is dropped, and text with
    // no number gives 0. A number too big for 64 bits ends with its low 32 bits all ones.
    EXPECT_EQ(Run("return IntegerToIPAddress(' 3.9'), IntegerToIPAddress('x1'), IntegerToIPAddress('99999999999999999999')"),
              "0.0.0.3,0.0.0.0,255.255.255.255");
    EXPECT_EQ(Run("return count(IntegerToIPAddress({})), count(IntegerToIPAddress('')), count(IntegerToIPAddress())"),
              "0,0,0");
}

TEST_F(CertFunctions, ReadRegisterAndDelete)
{
    // CertRead gives the encoding word and the DER bytes.
    EXPECT_EQ(Run(R"(
        local err, blob = CertRead("Test Client", "certs/client.pem")
        Blob = blob
        return tostring(err), blob:sub(1, 4) == "\1\0\1\0", blob:sub(5) == ClientDer)"),
              "nil,true,true");
    // Reading leaves the store alone. Blob stays as a Lua global, and the calls below register
    // from it.
    EXPECT_TRUE(StoreFiles().empty());
    EXPECT_EQ(Run("return count(CertRegister('Kesh Test Client', Blob))"), "0");
    const std::vector<stdfs::path> files = StoreFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".der");
    EXPECT_EQ(files[0].stem().string().size(), 64u);
    struct stat st{};
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(m_sStore.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((m_sRoot + "/user/certs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    {
        // The four bytes of the encoding word are not stored; the file is the bare DER.
        std::ifstream f(files[0], std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        EXPECT_EQ(ss.str(), kesh_test::ReadTestCertFile("client.der"));
    }
    // Any subject text the stored certificate matches (case aside) is taken.
    EXPECT_EQ(Run("return CertRegister('kesh test CLIENT', Blob), CertRegister('O = Kesh', pstr(Blob))"),
              "Already registered,Already registered");
    EXPECT_EQ(Run("return count(CertRegister('Second', Blob))"), "0"); // the same certificate again
    // 'Second' matches no stored certificate, so the call was not refused, yet the same bytes end
    // up as one file and not two.
    EXPECT_EQ(StoreFiles().size(), 1u);
    EXPECT_EQ(Run("return CertDelete('Nobody')"), "No such certificate");
    EXPECT_EQ(Run("return count(CertDelete('kesh TEST'))"), "0");
    EXPECT_EQ(Run("return CertDelete('Kesh Test Client')"), "No such certificate");
    EXPECT_TRUE(StoreFiles().empty());
    // The default store is the application data folder's.
    Tamb::SetMyStoreFolder("");
    EXPECT_EQ(Tamb::GetMyStoreFolder(), Tamb::GetAppDataFolder() + "/certs/MY");
}

TEST_F(CertFunctions, ClientKeysMustBeTheOwnersAloneAndStrong)
{
    for (const char* sz : {"weak.pem", "rsa.pem"})
        stdfs::copy_file(kesh_test::TestCertFolder() + "/" + sz, m_sRoot + "/certs/" + sz);
    ASSERT_EQ(Run(R"(
        local out = {}
        for _, c in ipairs({{"Kesh Test Client", "client.pem"}, {"Weak Client", "weak.pem"}, {"RSA Client", "rsa.pem"}}) do
          local err, blob = CertRead(c[1], "certs/" .. c[2])
          out[#out + 1] = tostring(err or CertRegister(c[1], blob))
        end
        return table.concat(out, " "))"),
              "nil nil nil");
    // Each certificate's key beside it, by subject.
    auto keyOf = [&](const char* szSubject) {
        std::string sDer, sKey;
        // The key files are not there yet, so the search must fail, but it still fills sDer. Those
        // bytes are what finds the certificate's file below.
        EXPECT_EQ(Tamb::CertFindClient(szSubject, sDer, sKey), std::string(Tamb::errCertNoKey));
        for (const stdfs::path& f : StoreFiles())
        {
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            if (ss.str() == sDer)
                return stdfs::path(f).replace_extension(".key");
        }
        return stdfs::path();
    };
    const stdfs::path client = keyOf("Kesh Test Client"), weak = keyOf("Weak Client"), rsa = keyOf("RSA Client");
    ASSERT_FALSE(client.empty());
    stdfs::copy_file(kesh_test::TestCertFolder() + "/client.key", client);
    stdfs::copy_file(kesh_test::TestCertFolder() + "/weak.key", weak);
    stdfs::copy_file(kesh_test::TestCertFolder() + "/rsa.key", rsa);
    // Drops what the searches in keyOf logged, so the first case sees its own lines alone.
    TakeLog();
    // The key is a reference to one of the paths above, which must outlive the table. A null
    // szLogged means that no line about the client key may appear.
    struct Case
    {
        const char* szSubject;
        const stdfs::path& key;
        unsigned uMode;
        const char* szResult; // null: the key is used
        const char* szLogged;
    };
    // A mode passes when the group and others have no bits: 0640 & 077 leaves 040 and is refused,
    // 0400 leaves 0. The weak key has mode 0600, so its length is the one reason left to refuse
    // it.
    const Case cases[] = {
        {"Kesh Test Client", client, 0600, nullptr, nullptr},
        {"Kesh Test Client", client, 0400, nullptr, nullptr},
        {"Kesh Test Client", client, 0644, Tamb::errCertKeyExposed, "has mode 0644"},
        {"Kesh Test Client", client, 0640, Tamb::errCertKeyExposed, "has mode 0640"},
        {"Kesh Test Client", client, 0604, Tamb::errCertKeyExposed, "has mode 0604"},
        {"Kesh Test Client", client, 0620, Tamb::errCertKeyExposed, "has mode 0620"},
        {"Weak Client", weak, 0600, Tamb::errCertKeyWeak, "shorter than 2048 bits"},
        {"RSA Client", rsa, 0600, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(chmod(c.key.c_str(), c.uMode), 0);
        std::string sDer, sKey;
        const char* err = Tamb::CertFindClient(c.szSubject, sDer, sKey);
        // The mode is printed in decimal, so a failure with 0644 shows as 420.
        const std::string sWhat = std::string(c.szSubject) + " " + std::to_string(c.uMode);
        EXPECT_EQ(err ? std::string(err) : "used", c.szResult ? c.szResult : "used") << sWhat;
        EXPECT_EQ(sKey.empty(), c.szResult != nullptr) << sWhat;
        std::string sLog;
        for (const std::string& l : TakeLog())
            sLog += l + "\n";
        if (c.szLogged)
            EXPECT_NE(sLog.find(c.szLogged), std::string::npos) << sWhat << ": " << sLog;
        else
            EXPECT_EQ(sLog.find("Client certificate key"), std::string::npos) << sWhat << ": " << sLog;
    }
    // CertDelete takes the key with the certificate.
    EXPECT_EQ(Run("return count(CertDelete('Kesh Test Client'))"), "0");
    EXPECT_FALSE(stdfs::exists(client));
    EXPECT_TRUE(stdfs::exists(weak));
    // Two certificates and their two keys are left.
    EXPECT_EQ(StoreFiles().size(), 4u);
    EXPECT_EQ(Run("return count(CertDelete('Weak Client')), count(CertDelete('RSA Client'))"), "0,0");
    EXPECT_TRUE(StoreFiles().empty());
}

TEST_F(CertFunctions, FileFormats)
{
    EXPECT_EQ(Run(R"(
        local out = {}
        for _, f in ipairs({"client.pem", "client.der", "both.pem", "both.p7b", "both.p7c"}) do
          local err, blob = CertRead("Kesh Test Client", "certs/" .. f)
          out[#out + 1] = tostring(err == nil and blob:sub(5) == ClientDer)
        end
        -- the second certificate of a bundle
        local err, second = CertRead("Second", "certs/both.p7b")
        local _, second_pem = CertRead("Second", "certs/second.pem")
        out[#out + 1] = tostring(err == nil and second == second_pem)
        return table.concat(out, " "))"),
              "true true true true true true");
    // A readable file without the subject has its own message. A file that is no certificate, a
    // missing file and a folder share one.
    EXPECT_EQ(Run("return CertRead('Nobody', 'certs/both.pem')"), "No such certificate");
    EXPECT_EQ(Run("return CertRead('Kesh', 'Data/a.txt')"), "Failed to open file");
    EXPECT_EQ(Run("return CertRead('Kesh', 'certs/missing.pem')"), "Failed to open file");
    EXPECT_EQ(Run("return CertRead('Kesh', 'certs')"), "Failed to open file");
}

TEST_F(CertFunctions, BadArguments)
{
    const char* const szLong = "local long = string.rep('s', 300) ";
    // The name is checked before the data: 'xx' is no certificate, yet the answer is about the
    // name.
    EXPECT_EQ(Run((std::string(szLong) + "return CertRegister(long, '\\1\\0\\1\\0xx'), CertRead(long, 'certs/client.pem'), "
                                        "CertDelete(long)")
                      .c_str()),
              "UTF8 buffer overflow,UTF8 buffer overflow,UTF8 buffer overflow");
    // In turn: no DER at all, a lone first byte, a whole certificate behind a wrong encoding word,
    // and a certificate with a byte too many.
    EXPECT_EQ(Run("return CertRegister('a', '\\1\\0\\1\\0'), CertRegister('a', '\\1\\0\\1\\0\\48'), "
                  "CertRegister('a', '\\0\\0\\1\\0' .. ClientDer), CertRegister('a', '\\1\\0\\0\\0' .. ClientDer .. 'x')"),
              "Invalid data,Invalid data,Invalid data,Invalid data");
    EXPECT_TRUE(StoreFiles().empty());
    EXPECT_EQ(Run("return CertRead('a'), CertRegister('a'), CertDelete(), CertDelete('a', 'b'), "
                  "CertRead('', 'certs/client.pem'), CertRegister('a', 5), CertDelete({})"),
              "invalid params,invalid params,invalid params,invalid params,invalid params,invalid params,invalid params");
    EXPECT_EQ(TakeLuaErrors().size(), 7u);
    // A store that cannot be made.
    Tamb::SetMyStoreFolder(m_sRoot + "/Data/a.txt/MY");
    // The data is valid and a.txt is no folder, so opening the store is what fails, for deleting
    // too.
    EXPECT_EQ(Run("return CertRegister('a', '\\1\\0\\1\\0' .. ClientDer), CertDelete('a')"),
              "Failed to open store,Failed to open store");
}

} // namespace
