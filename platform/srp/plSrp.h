// SRP-6a (RFC 2945 and RFC 5054) over OpenSSL big numbers and SHA-1: the arithmetic, client
// and server sessions, the group parameter file, and random bytes.
//
// Numbers travel as big-endian byte strings; leading zero bytes are accepted and never written.
//   k = H(N | PAD(g))               x = H(s | H(I | ":" | P))      v = g^x
//   A = g^a                         B = k*v + g^b                  u = H(PAD(A) | PAD(B))
//   client S = (B - k*g^x)^(a + u*x)                               server S = (A * v^u)^b
//   K = SHA1_Interleave(S)          M1 = H(H(N) xor H(g) | H(I) | s | A | B | K)
//   M2 = H(A | M1 | K)
// (all mod N, PAD to the length of N). A session takes only the groups of RFC 5054 and the one
// group the caller trusts besides them; a peer value that is 0 mod N, or a u of 0, gives no key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Plat {

using SrpBytes = std::string;

struct SrpGroup
{
    int nBits;
    const char* szGeneratorHex;
    const char* szPrimeHex;
};

// RFC 5054's seven groups, 1024 to 8192 bits.
const SrpGroup* SrpStandardGroups(size_t& nCount);
// A standard group's N and g as bytes; false for an unknown size.
bool SrpStandardGroup(int nBits, SrpBytes& N, SrpBytes& g);

// The one group besides the standard ones that sessions take (the engine's configured group).
// Process-wide; set before sessions use it, from the thread that runs them.
void SrpTrustGroup(const SrpBytes& N, const SrpBytes& g);
void SrpForgetTrustedGroup();
bool SrpIsAcceptedGroup(const SrpBytes& N, const SrpBytes& g);

// ---- arithmetic (empty results when an input is unusable) ----
SrpBytes SrpHash(const void* p, size_t n);                 // SHA-1, 20 bytes
SrpBytes SrpMultiplier(const SrpBytes& N, const SrpBytes& g);  // k
SrpBytes SrpPrivateKey(const SrpBytes& salt, const SrpBytes& user, const SrpBytes& password); // x
SrpBytes SrpVerifier(const SrpBytes& N, const SrpBytes& g, const SrpBytes& x);              // v
SrpBytes SrpScrambler(const SrpBytes& N, const SrpBytes& A, const SrpBytes& B);            // u
SrpBytes SrpClientPublic(const SrpBytes& N, const SrpBytes& g, const SrpBytes& a);
SrpBytes SrpServerPublic(const SrpBytes& N, const SrpBytes& g, const SrpBytes& v, const SrpBytes& b);
SrpBytes SrpClientPremaster(const SrpBytes& N, const SrpBytes& g, const SrpBytes& x, const SrpBytes& a,
                            const SrpBytes& B);
SrpBytes SrpServerPremaster(const SrpBytes& N, const SrpBytes& v, const SrpBytes& b, const SrpBytes& A,
                            const SrpBytes& B);
SrpBytes SrpInterleave(const SrpBytes& S);                 // K, 40 bytes

// Cryptographically random bytes (OpenSSL's generator); false when it failed.
bool SrpRandom(void* p, size_t n);

// ---- the parameter file ----
// One line "index:N:g" with N and g in the base-64 digits "0-9A-Za-z./", most significant
// first. Leading blanks are skipped, a number ends at its first other character. The first
// line whose index is above 0 and whose numbers have a byte each gives N and g.
bool SrpParseConf(const char* pText, size_t nLength, SrpBytes& N, SrpBytes& g);
// The file's first valid entry; false when it cannot be read or has none.
bool SrpReadConfFile(const char* szPath, SrpBytes& N, SrpBytes& g);
// The digits of one number: a zero value gives no bytes.
SrpBytes SrpDecodeBase64Number(const char* p, size_t n);
std::string SrpEncodeBase64Number(const SrpBytes& value);

// ---- sessions ----
class SrpSession
{
public:
    enum class Role : uint8_t
    {
        Client,
        Server,
    };

    explicit SrpSession(Role eRole);
    ~SrpSession();
    SrpSession(const SrpSession&) = delete;
    SrpSession& operator=(const SrpSession&) = delete;

    Role GetRole() const { return m_eRole; }

    void SetUsername(const SrpBytes& user);
    // Refused (false, nothing changed) for an empty N, g or salt, and for a group that is
    // neither standard nor trusted.
    bool SetParams(const SrpBytes& N, const SrpBytes& g, const SrpBytes& salt);
    // Client: the password (x is made once the parameters are known).
    bool SetPassword(const SrpBytes& password);
    // Server: the verifier v; refused when empty or 0 mod N, or before the parameters.
    bool SetAuthenticator(const SrpBytes& v);
    // Tests: the secret exponent a or b that GeneratePublic uses instead of a random one.
    void SetSecret(const SrpBytes& secret);

    const SrpBytes& GetModulus() const { return m_N; }
    const SrpBytes& GetGenerator() const { return m_g; }

    // A (client) or B (server); empty when the session is not ready (a server needs its
    // verifier).
    SrpBytes GeneratePublic();
    // K from the peer's public value; empty when refused.
    SrpBytes ComputeKey(const SrpBytes& peerPublic);
    // The proof to send: M1 (client, once the key is known), M2 (server, once the client's
    // proof verified). Empty otherwise.
    SrpBytes Respond();
    // The peer's proof: M1 (server) or M2 (client, after Respond).
    bool Verify(const SrpBytes& proof);

private:
    SrpBytes ClientProof() const;

    Role m_eRole;
    SrpBytes m_user, m_N, m_g, m_salt;
    SrpBytes m_password; // client, cleared on release
    SrpBytes m_v;        // server
    SrpBytes m_secret;   // a or b
    SrpBytes m_A, m_B, m_K, m_M1;
    bool m_bVerified = false;
};

} // namespace Plat
