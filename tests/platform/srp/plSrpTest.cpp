/*
 * Checks the SRP code at three levels: the bare functions against published vectors, whole
 * sessions against each other, and the file format against srptool. The same function results feed
 * all levels: a private key is made from salt, name and password, a verifier from that, and the
 * verifier is what a server session or a tpasswd line holds. In the session tests both ends get
 * their group and salt first, then each makes its public value, computes the key from the other's,
 * and the client's proof goes before the server's. Binary values travel as strings of big-endian
 * bytes, so they are compared in hex where a failure should be readable. The list of trusted
 * groups lives outside the sessions, so a test that changes it must undo that.
 */
#include "platform/srp/plSrp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace Plat;

namespace {

// Upper case, to match the constants below as text. The loop takes unsigned char because a
// negative char would index before the digit table.
std::string Hex(const std::string& s)
{
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s)
    {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

// Reads two digits at a time: "BE" gives 11 << 4 | 14, which is 0xBE. Or-ing 0x20 folds upper case
// into lower. Nothing is validated, and an odd last digit is dropped, so the input must be clean
// hex of even length.
std::string Unhex(const char* sz)
{
    std::string out;
    auto v = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (; sz[0] && sz[1]; sz += 2)
        out.push_back(char(v(sz[0]) << 4 | v(sz[1])));
    return out;
}

// RFC 5054, Appendix B (the 1024-bit group).
const char* const szRfcSalt = "BEB25379D1A8581EB5A727673A2441EE";
const char* const szRfcA_secret = "609B1D240636B8B6D926FB433B3547D03FEBAABB03100F7C39CE2C8A727D8D1E";
const char* const szRfcB_secret = "E48C8FF9F4845A91B3092CBF2410D9C15C1A48707967FD8C2D9520B4C3ADF72E";
const char* const szRfcK = "7556AA045AEF2CDD07ABAF0F665C3E818913186F";
const char* const szRfcX = "94B7555AABE9127CC58CCF4993DB6CF84D16C124";
const char* const szRfcV =
    "7E273DE8696FFC4F4E337D05B4B375BEB0DDE1569E8FA00A9886D8129BADA1F1822223CA1A605B530E379BA4729FDC59"
    "F105B4787E5186F5C671085A1447B52A48CF1970B4FB6F8400BBF4CEBFBB168152E08AB5EA53D15C1AFF87B2B9DA6E04"
    "E058AD51CC72BFC9033B564E26480D78E955A5E29E7AB245DB2BE315E2099AFB";
const char* const szRfcA =
    "61D5E490F6F1B79547B0704C436F523DD0E560F0C64115BB72557EC44352E8903211C04692272D8B2D1A5358A2CF1B6E"
    "0BFCF99F921530EC8E39356179EAE45E42BA92AEACED825171E1E8B9AF6D9C03E1327F44BE087EF06530E69F66615261"
    "EEF54073CA11CF5858F0EDFDFE15EFEAB349EF5D76988A3672FAC47B0769447B";
const char* const szRfcB =
    "BD0C61512C692C0CB6D041FA01BB152D4916A1E77AF46AE105393011BAF38964DC46A0670DD125B95A981652236F99D9"
    "B681CBF87837EC996C6DA04453728610D0C6DDB58B318885D7D82C7F8DEB75CE7BD4FBAA37089E6F9C6059F388838E7A"
    "00030B331EB76840910440B1B27AAEAEEB4012B7D7665238A8E3FB004B117B58";
const char* const szRfcU = "CE38B9593487DA98554ED47D70A7AE5F462EF019";
const char* const szRfcS =
    "B0DC82BABCF30674AE450C0287745E7990A3381F63B387AAF271A10D233861E359B48220F7C4693C9AE12B0A6F67809F"
    "0876E2D013800D6C41BB59B6D5979B5C00A172B4A2A5903A0BDCAF8A709585EB2AFAFA8F3499B200210DCC1F10EB3394"
    "3CD67FC88A2F39A4BE5BEC4EC0A3212DC346D7E474B29EDE8A469FFECA686E5A";

// Ignores the result of the lookup; the first test checks the sizes, and the others rely on the
// group being there.
struct Group1024
{
    SrpBytes N, g;
    Group1024() { SrpStandardGroup(1024, N, g); }
};

// Walks the exchange in the order the values depend on each other, so the first expectation to
// fail names the step that broke. Both premaster functions must reach the same constant although
// the client works from x and the server only from v.
TEST(SrpMath, Rfc5054AppendixB)
{
    const Group1024 grp;
    ASSERT_EQ(grp.N.size(), 128u);
    ASSERT_EQ(grp.g, std::string("\x02"));
    const SrpBytes salt = Unhex(szRfcSalt);
    EXPECT_EQ(Hex(SrpMultiplier(grp.N, grp.g)), szRfcK);
    const SrpBytes x = SrpPrivateKey(salt, "alice", "password123");
    EXPECT_EQ(Hex(x), szRfcX);
    const SrpBytes v = SrpVerifier(grp.N, grp.g, x);
    EXPECT_EQ(Hex(v), szRfcV);
    const SrpBytes a = Unhex(szRfcA_secret), b = Unhex(szRfcB_secret);
    const SrpBytes A = SrpClientPublic(grp.N, grp.g, a), B = SrpServerPublic(grp.N, grp.g, v, b);
    EXPECT_EQ(Hex(A), szRfcA);
    EXPECT_EQ(Hex(B), szRfcB);
    EXPECT_EQ(Hex(SrpScrambler(grp.N, A, B)), szRfcU);
    EXPECT_EQ(Hex(SrpClientPremaster(grp.N, grp.g, x, a, B)), szRfcS);
    EXPECT_EQ(Hex(SrpServerPremaster(grp.N, v, b, A, B)), szRfcS);
}

TEST(SrpMath, InterleaveDropsLeadingZerosAndAnOddByte)
{
    // T = S without leading zeros, its first byte dropped when the length is odd; the even and
    // odd bytes hashed apart and their digests interleaved.
    const SrpBytes S = std::string("\0\0\x01\x02\x03\x04\x05", 7);
    // The seven bytes 00 00 01 02 03 04 05 lose their zeros and leave five, an odd count, so 01
    // goes too. Of 02 03 04 05 the even places give 02 04 and the odd places 03 05.
    const SrpBytes G = SrpHash("\x02\x04", 2), H = SrpHash("\x03\x05", 2);
    SrpBytes want;
    for (int i = 0; i < 20; ++i)
        want += std::string{G[size_t(i)], H[size_t(i)]};
    EXPECT_EQ(SrpInterleave(S), want);
    // The same value without its zeros must give the same key, since the two ends may differ in
    // how they pad it.
    EXPECT_EQ(SrpInterleave(S.substr(2)), want);
}

// A client and a server session on the RFC's values: both reach the key, the proofs cross.
TEST(SrpSessions, RfcValuesGiveOneKeyAndTheProofsVerify)
{
    const Group1024 grp;
    const SrpBytes salt = Unhex(szRfcSalt);
    SrpSession client(SrpSession::Role::Client), server(SrpSession::Role::Server);
    client.SetUsername("alice");
    ASSERT_TRUE(client.SetParams(grp.N, grp.g, salt));
    client.SetPassword("password123");
    // Fixing the secrets before the public values are made is what lets the results be compared
    // with constants.
    client.SetSecret(Unhex(szRfcA_secret));
    server.SetUsername("alice");
    ASSERT_TRUE(server.SetParams(grp.N, grp.g, salt));
    // The server is given the verifier and never the password; the group must already be set, as
    // the verifier is checked against N.
    ASSERT_TRUE(server.SetAuthenticator(Unhex(szRfcV)));
    server.SetSecret(Unhex(szRfcB_secret));

    const SrpBytes A = client.GeneratePublic(), B = server.GeneratePublic();
    EXPECT_EQ(Hex(A), szRfcA);
    EXPECT_EQ(Hex(B), szRfcB);
    const SrpBytes Kc = client.ComputeKey(B), Ks = server.ComputeKey(A);
    // Two interleaved digests of 20 bytes each.
    EXPECT_EQ(Kc.size(), 40u);
    EXPECT_EQ(Kc, SrpInterleave(Unhex(szRfcS)));
    EXPECT_EQ(Kc, Ks);
    // The server answers only once the client has proved the password.
    EXPECT_EQ(server.Respond(), "");
    const SrpBytes M1 = client.Respond();
    EXPECT_EQ(M1.size(), 20u);
    // A proof one byte short is refused and does not unlock the server's answer, yet the right
    // proof is still taken afterwards.
    EXPECT_FALSE(server.Verify(M1.substr(1)));
    EXPECT_EQ(server.Respond(), "");
    EXPECT_TRUE(server.Verify(M1));
    const SrpBytes M2 = server.Respond();
    EXPECT_EQ(M2.size(), 20u);
    EXPECT_TRUE(client.Verify(M2));
    // The client's own proof sent back to it does not count as the server's.
    EXPECT_FALSE(client.Verify(M1));
}

TEST(SrpSessions, AWrongPasswordVerifiesNeitherWay)
{
    SrpBytes N, g;
    ASSERT_TRUE(SrpStandardGroup(2048, N, g));
    const SrpBytes salt = "0123456789";
    const SrpBytes v = SrpVerifier(N, g, SrpPrivateKey(salt, "bob", "right"));
    SrpSession client(SrpSession::Role::Client), server(SrpSession::Role::Server);
    client.SetUsername("bob");
    client.SetPassword("wrong");
    ASSERT_TRUE(client.SetParams(N, g, salt));
    server.SetUsername("bob");
    ASSERT_TRUE(server.SetParams(N, g, salt));
    ASSERT_TRUE(server.SetAuthenticator(v));
    // No secret was set on either side here, so the sessions have to supply their own.
    const SrpBytes A = client.GeneratePublic(), B = server.GeneratePublic();
    ASSERT_FALSE(A.empty());
    ASSERT_FALSE(B.empty());
    // A wrong password is no error at this point: both ends get a key of full length, and only the
    // proofs show that the keys differ.
    const SrpBytes Kc = client.ComputeKey(B), Ks = server.ComputeKey(A);
    ASSERT_EQ(Kc.size(), 40u);
    EXPECT_NE(Kc, Ks);
    EXPECT_FALSE(server.Verify(client.Respond()));
    EXPECT_EQ(server.Respond(), "");
    EXPECT_FALSE(client.Verify(std::string(20, 'x')));
}

// Peer values that fix the key (0, N, 2N, N plus a zero prefix) give none, and groups outside
// RFC 5054 are refused unless trusted.
TEST(SrpSessions, PeerValuesAndGroupsAreChecked)
{
    const Group1024 grp;
    SrpBytes twoN = grp.N;
    {
        // 2N: shift left by one bit.
        unsigned carry = 0;
        // Goes from the last byte, the lowest, to the first, handing each top bit on: 0xFF with a
        // carry of 1 becomes 0xFF and carries 1 again.
        for (size_t i = twoN.size(); i-- > 0;)
        {
            const unsigned c = static_cast<unsigned char>(twoN[i]);
            twoN[i] = char((c << 1 | carry) & 0xFF);
            carry = c >> 7;
        }
        // A bit shifted out of the first byte needs a byte of its own in front, or the value would
        // no longer be 2N.
        if (carry)
            twoN.insert(twoN.begin(), char(carry));
    }
    // The explicit lengths matter: a plain "\0" literal would make an empty string, which is the
    // last case and not the first.
    for (const SrpBytes& bad : {SrpBytes("\0", 1), grp.N, twoN, std::string("\0\0", 2) + grp.N, SrpBytes()})
    {
        SrpSession client(SrpSession::Role::Client), server(SrpSession::Role::Server);
        client.SetPassword("p");
        ASSERT_TRUE(client.SetParams(grp.N, grp.g, "s"));
        ASSERT_TRUE(server.SetParams(grp.N, grp.g, "s"));
        // Any verifier that is not 0 mod N will do; it only lets the server make its public value,
        // so that the refusals below come from the peer's value alone.
        ASSERT_TRUE(server.SetAuthenticator("\x05"));
        ASSERT_FALSE(client.GeneratePublic().empty());
        ASSERT_FALSE(server.GeneratePublic().empty());
        EXPECT_EQ(client.ComputeKey(bad), "") << Hex(bad);
        EXPECT_EQ(server.ComputeKey(bad), "") << Hex(bad);
        // With no key agreed, a proof of zeros must not match some blank expected value.
        EXPECT_FALSE(client.Verify(std::string(20, '\0')));
        EXPECT_FALSE(server.Verify(std::string(20, '\0')));
        EXPECT_EQ(client.Respond(), "");
    }
    // A verifier of 0 mod N is refused, and a server without one makes no public value.
    SrpSession server(SrpSession::Role::Server);
    ASSERT_TRUE(server.SetParams(grp.N, grp.g, "s"));
    EXPECT_FALSE(server.SetAuthenticator(grp.N));
    EXPECT_EQ(server.GeneratePublic(), "");

    // A 256-bit prime of no standard group: refused, then taken once trusted.
    const SrpBytes small = Unhex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF43");
    SrpSession client(SrpSession::Role::Client);
    EXPECT_FALSE(client.SetParams(small, "\x02", "s"));
    // A refused group leaves nothing behind in the session, so no public value can be made from
    // it.
    EXPECT_EQ(client.GetModulus(), "");
    EXPECT_EQ(client.GeneratePublic(), "");
    EXPECT_FALSE(client.SetParams(grp.N, "\x05", "s")); // a standard N with another generator
    EXPECT_FALSE(client.SetParams(grp.N, grp.g, ""));    // no salt
    SrpTrustGroup(small, "\x02");
    // The zero byte in front does not make it another group: the modulus is compared and kept as a
    // number, and comes back without it.
    EXPECT_TRUE(client.SetParams(std::string("\0", 1) + small, "\x02", "s"));
    EXPECT_EQ(client.GetModulus(), small);
    // Trust is shared by all sessions, so it is taken back here before other tests run.
    SrpForgetTrustedGroup();
    EXPECT_FALSE(SrpIsAcceptedGroup(small, "\x02"));
    size_t nGroups = 0;
    const SrpGroup* pGroups = SrpStandardGroups(nGroups);
    ASSERT_EQ(nGroups, 7u);
    for (size_t i = 0; i < nGroups; ++i)
    {
        SrpBytes N, g;
        ASSERT_TRUE(SrpStandardGroup(pGroups[i].nBits, N, g));
        // A group of 2048 bits must come as exactly 256 bytes, with no padding and no byte lost.
        EXPECT_EQ(N.size() * 8, size_t(pGroups[i].nBits));
        EXPECT_TRUE(SrpIsAcceptedGroup(N, g));
    }
}

TEST(SrpConf, NumbersAndLines)
{
    struct Case
    {
        const char* szText;
        bool bOk;
        const char* szN; // hex
        const char* szG;
    };
    // The digits run 0-9, A-Z, a-z, then . and /, each worth six bits. So "1/" is 1 * 64 + 63 =
    // 127 or 7F, "10" is 64 or 40, and "z" is 61 or 3D. A line that cannot be used is passed over
    // for the next one, and parsing fails only when none is left.
    const Case cases[] = {
        {"1:2:1\n", true, "02", "01"},
        {"0:2:2\n3: 1/:\t5#\n", true, "7F", "05"},   // index 0 skipped; blanks, a stop character
        {"1:0:2\n2:z:3", true, "3D", "03"},          // a zero N has no byte
        {"1:2\n", false, "", ""},                    // two fields
        {"x:2:2\n-1:2:2\n", false, "", ""},          // no positive index
        {"1::2\r\n", false, "", ""},
        {"", false, "", ""},
        {"01:10:2", true, "40", "02"},
        {"12:2:3", true, "02", "03"},                // an index of several digits
    };
    for (const Case& c : cases)
    {
        SrpBytes N, g;
        EXPECT_EQ(SrpParseConf(c.szText, std::strlen(c.szText), N, g), c.bOk) << c.szText;
        if (c.bOk)
        {
            EXPECT_EQ(Hex(N), c.szN) << c.szText;
            EXPECT_EQ(Hex(g), c.szG) << c.szText;
        }
    }
    // None has a needless leading zero, which a number could not give back. "0" must return as "0"
    // and not as nothing, and the last is a power of 64 far beyond a machine integer.
    for (const char* sz : {"0", "1", "2V", "Zz./", "100000000000000000000000000"})
        EXPECT_EQ(SrpEncodeBase64Number(SrpDecodeBase64Number(sz, std::strlen(sz))), sz);
}

// srptool (GnuTLS) as the peer: its parameter file and its password entries.
struct SrpTool : public ::testing::Test
{
    std::string m_sDir;

    void SetUp() override
    {
        // A missing srptool fails these tests instead of skipping them.
        ASSERT_EQ(access("/usr/bin/srptool", X_OK), 0) << "srptool (gnutls-bin) is needed";
        // mkdtemp writes the chosen name over the X characters, so this has to be an array that
        // can be changed.
        char sz[] = "/tmp/kesh_srptool_XXXXXX";
        ASSERT_NE(mkdtemp(sz), nullptr);
        m_sDir = sz;
        ASSERT_EQ(Shell("srptool --create-conf '" + m_sDir + "/tpasswd.conf' >/dev/null"), 0);
    }
    void TearDown() override { Shell("rm -rf '" + m_sDir + "'"); }

    // Returns the wait status from system(), not the exit code: an exit with 1 shows as 256 on
    // Linux. Compare it only with 0.
    static int Shell(const std::string& s) { return std::system(s.c_str()); }
    // A file that cannot be opened reads as empty text, which the callers notice by a missing line
    // or field.
    std::string Read(const char* szName)
    {
        std::ifstream f(m_sDir + "/" + szName, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The fields of the line that begins with the prefix.
    std::vector<std::string> Line(const std::string& sText, const std::string& sPrefix)
    {
        std::istringstream in(sText);
        std::string l;
        // The first matching line wins. Callers put the colon into the prefix, so "2:" does not
        // also match an index such as 20.
        while (std::getline(in, l))
            if (l.compare(0, sPrefix.size(), sPrefix) == 0)
            {
                std::vector<std::string> f;
                std::stringstream ls(l);
                std::string part;
                while (std::getline(ls, part, ':'))
                    f.push_back(part);
                return f;
            }
        // No match gives no fields, so callers check the count before they index.
        return {};
    }
};

TEST_F(SrpTool, ItsGroupsAreStandardAndIndexZeroIsSkipped)
{
    const std::string conf = Read("tpasswd.conf");
    // Every entry srptool writes is one of RFC 5054's groups.
    std::istringstream in(conf);
    std::string l;
    int nEntries = 0;
    while (std::getline(in, l))
    {
        SrpBytes N, g;
        // Lines that hold no usable entry are skipped, and the count below keeps the test from
        // passing when every line was.
        if (!SrpParseConf(l.data(), l.size(), N, g))
            continue;
        ++nEntries;
        EXPECT_TRUE(SrpIsAcceptedGroup(N, g)) << l.substr(0, 20);
    }
    EXPECT_GE(nEntries, 4);
    // An index-0 line in front is passed over for srptool's first entry.
    const std::string withZero = "0:2:2\n" + conf;
    SrpBytes N, g, N1, g1;
    ASSERT_TRUE(SrpParseConf(withZero.data(), withZero.size(), N, g));
    ASSERT_TRUE(SrpParseConf(conf.data(), conf.size(), N1, g1));
    EXPECT_EQ(N, N1);
    EXPECT_EQ(g, g1);
    // Far longer than the one-digit N of the line in front, so the result cannot have come from
    // there.
    EXPECT_GT(N.size(), 64u);
}

TEST_F(SrpTool, VerifiersAgreeBothWays)
{
    const std::string conf = Read("tpasswd.conf");
    const std::vector<std::string> entry = Line(conf, "2:");
    ASSERT_EQ(entry.size(), 3u);
    const SrpBytes N = SrpDecodeBase64Number(entry[1].data(), entry[1].size());
    const SrpBytes g = SrpDecodeBase64Number(entry[2].data(), entry[2].size());
    // srptool's entry for a password: our verifier for its salt is the same.
    ASSERT_EQ(Shell("cd '" + m_sDir + "' && touch tpasswd && echo 'pass word' | srptool -u carol -p tpasswd -v tpasswd.conf -i 2 >/dev/null 2>&1"), 0);
    const std::vector<std::string> mine = Line(Read("tpasswd"), "carol:");
    // The fields are user, verifier, salt and group index, the same layout that is written for
    // dave below.
    ASSERT_EQ(mine.size(), 4u);
    SrpBytes salt = SrpDecodeBase64Number(mine[2].data(), mine[2].size());
    // Decoding as a number loses leading zero bytes, but the salt is hashed as bytes, so they must
    // be put back: 15 decoded bytes get one zero. The min keeps the unsigned subtraction from
    // wrapping when the salt is longer than 16.
    salt.insert(0, 16 - std::min<size_t>(16, salt.size()), '\0'); // srptool's salts are 16 bytes
    const SrpBytes v = SrpDecodeBase64Number(mine[1].data(), mine[1].size());
    EXPECT_EQ(Hex(SrpVerifier(N, g, SrpPrivateKey(salt, "carol", "pass word"))), Hex(v));

    // Our entry for another user: srptool verifies the right password and no other.
    const SrpBytes salt2 = "\xff\x01\x02\x03\x04\x05\x06\x07\x08\x09";
    const SrpBytes v2 = SrpVerifier(N, g, SrpPrivateKey(salt2, "dave", "s3cret"));
    {
        // Appends, to keep carol's entry. The block closes the stream, which puts the line on disk
        // before srptool reads it.
        std::ofstream f(m_sDir + "/tpasswd", std::ios::app);
        // The closing 2 must name the entry whose N and g made this verifier.
        f << "dave:" << SrpEncodeBase64Number(v2) << ":" << SrpEncodeBase64Number(salt2) << ":2\n";
    }
    EXPECT_EQ(Shell("cd '" + m_sDir + "' && echo s3cret | srptool --verify -u dave -p tpasswd -v tpasswd.conf >/dev/null 2>&1"), 0);
    // Differs from the call above only by one character in the password, so the failure can be
    // laid to that.
    EXPECT_NE(Shell("cd '" + m_sDir + "' && echo s3cret! | srptool --verify -u dave -p tpasswd -v tpasswd.conf >/dev/null 2>&1"), 0);
}

} // namespace
