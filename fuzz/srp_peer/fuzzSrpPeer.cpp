// What an SRP peer sends: its public value and its proof, to a client and to a server of one
// login, and the group a peer names. Layout of the input:
//   byte 0: bits 0-1 the standard group (1024, 1536, 2048, the input's own), bit 2 the peer's
//           value replaces the honest one, bit 3 the proof does
//   then length-prefixed fields (a 16-bit little-endian length each): the peer's public value,
//   the proof, and for the input's own group its N and g (trusted for this input).
// A key is 40 bytes or none; a server answers only a proof it verified; a client whose peer
// sent honest values verifies it.
#include "platform/srp/plSrp.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Reader
{
    const uint8_t* p;
    size_t n;
    std::string Field()
    {
        if (n < 2)
            return {};
        size_t len = size_t(p[0]) | size_t(p[1]) << 8;
        p += 2;
        n -= 2;
        if (len > n)
            len = n;
        std::string s(reinterpret_cast<const char*>(p), len);
        p += len;
        n -= len;
        return s;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Reader r{data + 1, size - 1};
    const std::string peer = r.Field(), proof = r.Field();
    Plat::SrpBytes N, g;
    const int nGroup = data[0] & 3;
    if (nGroup < 3)
        Plat::SrpStandardGroup(nGroup == 0 ? 1024 : nGroup == 1 ? 1536 : 2048, N, g);
    else
    {
        N = r.Field();
        g = r.Field();
        if (N.size() > 256 || g.size() > 256)
            return 0; // keeps an input's exponentiations short
        Plat::SrpTrustGroup(N, g);
    }
    const Plat::SrpBytes salt = "salt";
    Plat::SrpSession client(Plat::SrpSession::Role::Client), server(Plat::SrpSession::Role::Server);
    client.SetUsername("user");
    client.SetPassword("password");
    server.SetUsername("user");
    const bool bParams = client.SetParams(N, g, salt) && server.SetParams(N, g, salt);
    const Plat::SrpBytes v = Plat::SrpVerifier(N, g, Plat::SrpPrivateKey(salt, "user", "password"));
    server.SetAuthenticator(v);
    const Plat::SrpBytes A = client.GeneratePublic(), B = server.GeneratePublic();
    const bool bHonestValues = !(data[0] & 4), bHonestProof = !(data[0] & 8);
    const Plat::SrpBytes Ks = server.ComputeKey(bHonestValues ? A : peer);
    const Plat::SrpBytes Kc = client.ComputeKey(bHonestValues ? B : peer);
    if ((!Ks.empty() && Ks.size() != 40) || (!Kc.empty() && Kc.size() != 40))
        std::abort();
    const Plat::SrpBytes M1 = client.Respond();
    const bool bServerOk = server.Verify(bHonestProof ? M1 : proof);
    const Plat::SrpBytes M2 = server.Respond();
    if (!bServerOk && !M2.empty())
        std::abort();
    const bool bClientOk = client.Verify(bHonestProof ? M2 : proof);
    // A standard group with honest values throughout is a login that works.
    if (bParams && nGroup < 3 && bHonestValues && bHonestProof && !(bServerOk && bClientOk && Kc == Ks))
        std::abort();
    Plat::SrpForgetTrustedGroup();
    return 0;
}
