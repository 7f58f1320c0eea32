/*
 * Computes both sides of an SRP key exchange on byte strings, turning them into OpenSSL numbers
 * inside each function and back again. The free functions hold the formulas; SrpSession keeps the
 * state of one side and calls them. A session runs in order: SetParams, the password or the
 * verifier, GeneratePublic, ComputeKey with the peer's value. Then the client's Respond feeds the
 * server's Verify, and the server's Respond feeds the client's Verify. Sessions share the trusted
 * group, which has no lock.
 */
#include "platform/srp/plSrp.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace Plat {

namespace {

const SrpGroup s_Groups[] = {
#include "platform/srp/plSrpGroups.inc"
};

// Secret exponents a and b: RFC 5054 asks for at least 256 bits.
constexpr size_t nSecretBytes = 32;

// Wipes the number before freeing it, since these pointers also hold secret exponents and the
// premaster value.
struct BnFree
{
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
struct CtxFree
{
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Ctx = std::unique_ptr<BN_CTX, CtxFree>;

Bn ToBn(const SrpBytes& s)
{
    // An empty string becomes the number 0, not a null pointer, so a null check alone does not
    // catch missing input.
    return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), int(s.size()), nullptr));
}

Bn NewBn() { return Bn(BN_new()); }

SrpBytes FromBn(const BIGNUM* p)
{
    // Zero has no bytes and gives an empty string, so callers cannot tell a result of 0 from a
    // failure and treat both as unusable.
    SrpBytes s(size_t(BN_num_bytes(p)), '\0');
    if (!s.empty())
        BN_bn2bin(p, reinterpret_cast<unsigned char*>(s.data()));
    return s;
}

// The number's bytes left-padded with zeros to n (the length of N).
SrpBytes PadBn(const BIGNUM* p, size_t n)
{
    SrpBytes s(n, '\0');
    // A number longer than n bytes does not fit; it is returned at its own length rather than cut.
    if (BN_bn2binpad(p, reinterpret_cast<unsigned char*>(s.data()), int(n)) < 0)
        return FromBn(p);
    return s;
}

SrpBytes Strip(const SrpBytes& s)
{
    const size_t i = s.find_first_not_of('\0');
    return i == SrpBytes::npos ? SrpBytes() : s.substr(i);
}

// SHA-1 over the pieces in order.
SrpBytes Hash(std::initializer_list<const SrpBytes*> parts)
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // Once a step fails, bOk skips the rest and the result is empty instead of a digest.
    bool bOk = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
    for (const SrpBytes* p : parts)
        bOk = bOk && EVP_DigestUpdate(ctx, p->data(), p->size()) == 1;
    bOk = bOk && EVP_DigestFinal_ex(ctx, digest, &n) == 1;
    EVP_MD_CTX_free(ctx);
    return bOk ? SrpBytes(reinterpret_cast<const char*>(digest), n) : SrpBytes();
}

// A usable modulus: odd and above 1. The group checks run before any session uses one; the
// arithmetic only refuses what would make OpenSSL fail.
bool UsableModulus(const BIGNUM* N) { return N && BN_is_odd(N) && !BN_is_one(N); }

struct Group
{
    SrpBytes N, g;
};

// Built on the first call and never freed, so it outlives static destruction. Entry i belongs to
// s_Groups[i], and SrpStandardGroup relies on the two keeping the same order.
std::vector<Group>& StandardGroupBytes()
{
    static std::vector<Group>* s_p = [] {
        auto* v = new std::vector<Group>;
        for (const SrpGroup& grp : s_Groups)
        {
            BIGNUM* N = nullptr;
            BIGNUM* g = nullptr;
            // BN_hex2bn allocates the number itself when it is handed a null pointer, so both are
            // freed below.
            BN_hex2bn(&N, grp.szPrimeHex);
            BN_hex2bn(&g, grp.szGeneratorHex);
            v->push_back({FromBn(N), FromBn(g)});
            BN_free(N);
            BN_free(g);
        }
        return v;
    }();
    return *s_p;
}

// Held without leading zeros, the form in which SrpIsAcceptedGroup compares. An empty N means that
// no group is trusted.
Group s_Trusted;

// x from the session's data; each call derives it again so that only the password is kept.
Bn ClientX(const SrpBytes& salt, const SrpBytes& user, const SrpBytes& password)
{
    Bn x = ToBn(SrpPrivateKey(salt, user, password));
    if (x)
        BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    return x;
}

} // namespace

const SrpGroup* SrpStandardGroups(size_t& nCount)
{
    nCount = sizeof(s_Groups) / sizeof(s_Groups[0]);
    return s_Groups;
}

bool SrpStandardGroup(int nBits, SrpBytes& N, SrpBytes& g)
{
    const std::vector<Group>& groups = StandardGroupBytes();
    for (size_t i = 0; i < groups.size(); ++i)
        if (s_Groups[i].nBits == nBits)
        {
            N = groups[i].N;
            g = groups[i].g;
            return true;
        }
    return false;
}

void SrpTrustGroup(const SrpBytes& N, const SrpBytes& g) { s_Trusted = {Strip(N), Strip(g)}; }

void SrpForgetTrustedGroup() { s_Trusted = {}; }

bool SrpIsAcceptedGroup(const SrpBytes& N, const SrpBytes& g)
{
    // Leading zeros go first, so that the bytes 00 17 and 17 count as the same number.
    const SrpBytes n = Strip(N), gen = Strip(g);
    if (n.empty() || gen.empty())
        return false;
    // N and g must both match: a known prime with another generator is refused.
    if (!s_Trusted.N.empty() && s_Trusted.N == n && s_Trusted.g == gen)
        return true;
    for (const Group& grp : StandardGroupBytes())
        if (grp.N == n && grp.g == gen)
            return true;
    return false;
}

// ---- arithmetic ----

SrpBytes SrpHash(const void* p, size_t n)
{
    const SrpBytes s(static_cast<const char*>(p), n);
    return Hash({&s});
}

SrpBytes SrpMultiplier(const SrpBytes& N, const SrpBytes& g)
{
    const SrpBytes n = Strip(N);
    Bn gn = ToBn(g);
    if (n.empty() || !gn)
        return {};
    // g is padded to the length of N before hashing, or the two sides would get different k. With
    // a 1024-bit N, a g of 2 becomes 127 zero bytes and then 02.
    const SrpBytes padded = PadBn(gn.get(), n.size());
    return Hash({&n, &padded});
}

SrpBytes SrpPrivateKey(const SrpBytes& salt, const SrpBytes& user, const SrpBytes& password)
{
    static const SrpBytes s_colon = ":";
    SrpBytes inner = Hash({&user, &s_colon, &password});
    SrpBytes x = Hash({&salt, &inner});
    // Together with the salt, the inner hash gives x without the password, so it does not stay in
    // memory.
    OPENSSL_cleanse(inner.data(), inner.size());
    return x;
}

SrpBytes SrpVerifier(const SrpBytes& N, const SrpBytes& g, const SrpBytes& x)
{
    Bn n = ToBn(N), gn = ToBn(g), xn = ToBn(x), v = NewBn();
    Ctx ctx(BN_CTX_new());
    if (!n || !gn || !xn || !v || !ctx || !UsableModulus(n.get()))
        return {};
    // With this flag BN_mod_exp takes its constant-time path, so that its running time does not
    // follow the bits of the secret exponent. SrpClientPublic comes through here too, with a in
    // the place of x.
    BN_set_flags(xn.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp(v.get(), gn.get(), xn.get(), n.get(), ctx.get()))
        return {};
    return FromBn(v.get());
}

SrpBytes SrpScrambler(const SrpBytes& N, const SrpBytes& A, const SrpBytes& B)
{
    const size_t nLen = Strip(N).size();
    Bn a = ToBn(A), b = ToBn(B);
    if (!nLen || !a || !b)
        return {};
    // Both values get the length of N, so a public value that happens to start with zero bytes
    // still hashes the same on both sides.
    const SrpBytes pa = PadBn(a.get(), nLen), pb = PadBn(b.get(), nLen);
    return Hash({&pa, &pb});
}

SrpBytes SrpClientPublic(const SrpBytes& N, const SrpBytes& g, const SrpBytes& a)
{
    return SrpVerifier(N, g, a); // g^a mod N, the same exponentiation
}

SrpBytes SrpServerPublic(const SrpBytes& N, const SrpBytes& g, const SrpBytes& v, const SrpBytes& b)
{
    Bn n = ToBn(N), gn = ToBn(g), vn = ToBn(v), bn = ToBn(b), k = ToBn(SrpMultiplier(N, g));
    Bn gb = NewBn(), kv = NewBn(), B = NewBn();
    Ctx ctx(BN_CTX_new());
    if (!n || !gn || !vn || !bn || !k || !gb || !kv || !B || !ctx || !UsableModulus(n.get()))
        return {};
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    // gb is g^b and kv is k * v; B is their sum, reduced again mod N.
    if (!BN_mod_exp(gb.get(), gn.get(), bn.get(), n.get(), ctx.get()) ||
        !BN_mod_mul(kv.get(), k.get(), vn.get(), n.get(), ctx.get()) ||
        !BN_mod_add(B.get(), kv.get(), gb.get(), n.get(), ctx.get()))
        return {};
    return FromBn(B.get());
}

SrpBytes SrpClientPremaster(const SrpBytes& N, const SrpBytes& g, const SrpBytes& x, const SrpBytes& a,
                            const SrpBytes& B)
{
    // A is not a parameter, so it is computed again from a; the scrambler needs it along with B.
    const SrpBytes A = SrpClientPublic(N, g, a);
    const SrpBytes uBytes = SrpScrambler(N, A, B);
    Bn n = ToBn(N), gn = ToBn(g), xn = ToBn(x), an = ToBn(a), bn = ToBn(B), k = ToBn(SrpMultiplier(N, g));
    Bn u = ToBn(uBytes), t = NewBn(), base = NewBn(), e = NewBn(), S = NewBn();
    Ctx ctx(BN_CTX_new());
    if (A.empty() || !n || !gn || !xn || !an || !bn || !k || !u || !t || !base || !e || !S || !ctx ||
        !UsableModulus(n.get()))
        return {};
    // Both exponents are secret. The subtraction below is modular, so the base lands in 0 to N - 1
    // even when B is smaller than k * g^x.
    BN_set_flags(xn.get(), BN_FLG_CONSTTIME);
    BN_set_flags(an.get(), BN_FLG_CONSTTIME);
    // base = B - k * g^x, exponent a + u * x
    if (!BN_mod_exp(t.get(), gn.get(), xn.get(), n.get(), ctx.get()) ||
        !BN_mod_mul(t.get(), k.get(), t.get(), n.get(), ctx.get()) ||
        !BN_mod_sub(base.get(), bn.get(), t.get(), n.get(), ctx.get()) ||
        !BN_mul(e.get(), u.get(), xn.get(), ctx.get()) || !BN_add(e.get(), e.get(), an.get()))
        return {};
    // e is the plain integer a + u * x. It must not be reduced mod N, because exponents do not
    // repeat with period N and S would change. The flag does not carry over from x and a, so e
    // needs its own.
    BN_set_flags(e.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_exp(S.get(), base.get(), e.get(), n.get(), ctx.get()))
        return {};
    return FromBn(S.get());
}

// Reaches the client's S by another route: A * v^u is g^(a + u*x), raised here to b, while the
// client raises g^b to a + u*x.
SrpBytes SrpServerPremaster(const SrpBytes& N, const SrpBytes& v, const SrpBytes& b, const SrpBytes& A,
                            const SrpBytes& B)
{
    const SrpBytes uBytes = SrpScrambler(N, A, B);
    Bn n = ToBn(N), vn = ToBn(v), bn = ToBn(b), an = ToBn(A), u = ToBn(uBytes), t = NewBn(), S = NewBn();
    Ctx ctx(BN_CTX_new());
    if (uBytes.empty() || !n || !vn || !bn || !an || !u || !t || !S || !ctx || !UsableModulus(n.get()))
        return {};
    // Only b is a secret exponent here; u is a hash of two values that travel in the open.
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    // (A * v^u)^b
    if (!BN_mod_exp(t.get(), vn.get(), u.get(), n.get(), ctx.get()) ||
        !BN_mod_mul(t.get(), an.get(), t.get(), n.get(), ctx.get()) ||
        !BN_mod_exp(S.get(), t.get(), bn.get(), n.get(), ctx.get()))
        return {};
    return FromBn(S.get());
}

SrpBytes SrpInterleave(const SrpBytes& S)
{
    SrpBytes t = Strip(S);
    // An odd length loses its first byte, so that both halves are equally long. The bytes 00 01 02
    // 03 04 05 strip to five, lose 01, and split into e = 02 04 and f = 03 05. Zeros are stripped
    // only before this step; one that the erase brings to the front stays.
    if (t.size() & 1)
        t.erase(0, 1);
    SrpBytes e, f;
    e.reserve(t.size() / 2);
    f.reserve(t.size() / 2);
    for (size_t i = 0; i + 1 < t.size(); i += 2)
    {
        e.push_back(t[i]);
        f.push_back(t[i + 1]);
    }
    const SrpBytes g = Hash({&e}), h = Hash({&f});
    OPENSSL_cleanse(t.data(), t.size());
    OPENSSL_cleanse(e.data(), e.size());
    OPENSSL_cleanse(f.data(), f.size());
    // Hash gives an empty string on failure, and the loop below reads 20 bytes from each digest.
    if (g.size() != 20 || h.size() != 20)
        return {};
    SrpBytes k(40, '\0');
    for (size_t i = 0; i < 20; ++i)
    {
        // The digests alternate: even positions come from e's hash, odd ones from f's.
        k[2 * i] = g[i];
        k[2 * i + 1] = h[i];
    }
    return k;
}

bool SrpRandom(void* p, size_t n)
{
    // Asking for no bytes succeeds without a call to the generator.
    return n == 0 || RAND_bytes(static_cast<unsigned char*>(p), int(n)) == 1;
}

// ---- the parameter file ----

namespace {

// The inverse of s_szDigits: 'A' is 10, 'a' is 36 and '/' is 63. A change to one needs the same
// change in the other. -1 marks the end of a number for FieldNumber and an error for
// SrpDecodeBase64Number.
int DigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 36;
    if (c == '.')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A character's position is its digit value.
const char s_szDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";

// The newline is left out because SrpParseConf has already split the text there.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The number at the start of a field: blanks skipped, digits up to the first other character.
SrpBytes FieldNumber(const char* p, const char* pEnd)
{
    while (p < pEnd && IsBlank(*p))
        ++p;
    const char* q = p;
    while (q < pEnd && DigitValue(static_cast<unsigned char>(*q)) >= 0)
        ++q;
    // A field without digits decodes to an empty string, which makes SrpParseConf pass over the
    // line.
    return SrpDecodeBase64Number(p, size_t(q - p));
}

} // namespace

// Works from the last digit to the first and fills the bytes from the back. For "10" the 0 adds
// six zero bits and the 1 lands at bit 6, which gives the byte 0x40, or 64. A character that is no
// digit makes the whole result empty.
SrpBytes SrpDecodeBase64Number(const char* p, size_t n)
{
    // Six bits a digit, so the bytes are the digits' bits packed from the low end.
    SrpBytes out((n * 6 + 7) / 8, '\0');
    size_t nByte = out.size();
    uint32_t uAcc = 0;
    int nBits = 0;
    for (size_t i = n; i-- > 0;)
    {
        const int d = DigitValue(static_cast<unsigned char>(p[i]));
        if (d < 0)
            return {};
        // Fewer than 8 bits remain from the digits before, so the shifted digit fits into uAcc
        // with ease.
        uAcc |= uint32_t(d) << nBits;
        nBits += 6;
        while (nBits >= 8)
        {
            out[--nByte] = char(uAcc & 0xFF);
            uAcc >>= 8;
            nBits -= 8;
        }
    }
    // Digits need not fill whole bytes: three of them carry 18 bits, two bytes and 2 bits more,
    // which go into the first byte.
    if (nBits > 0 && nByte > 0)
        out[--nByte] = char(uAcc & 0xFF);
    return Strip(out);
}

// The digits come out lowest first and are turned round at the end. The byte 0x40 yields '0' and
// then '1', returned as "10".
std::string SrpEncodeBase64Number(const SrpBytes& value)
{
    const SrpBytes v = Strip(value);
    if (v.empty())
        return "0";
    std::string out;
    uint32_t uAcc = 0;
    int nBits = 0;
    for (size_t i = v.size(); i-- > 0;)
    {
        uAcc |= uint32_t(static_cast<unsigned char>(v[i])) << nBits;
        nBits += 8;
        while (nBits >= 6)
        {
            out.push_back(s_szDigits[uAcc & 63]);
            uAcc >>= 6;
            nBits -= 6;
        }
    }
    if (nBits > 0)
        out.push_back(s_szDigits[uAcc & 63]);
    // Zeros at the back are leading zeros of the number. The byte 0x01 yields '1' and then '0'
    // from its two upper bits, and the '0' is dropped.
    while (out.size() > 1 && out.back() == '0')
        out.pop_back();
    return std::string(out.rbegin(), out.rend());
}

bool SrpParseConf(const char* pText, size_t nLength, SrpBytes& N, SrpBytes& g)
{
    const char* p = pText;
    const char* pEnd = pText + nLength;
    while (p < pEnd)
    {
        // The searches are bounded by length, so the text needs no terminating zero.
        const char* pLineEnd = static_cast<const char*>(std::memchr(p, '\n', size_t(pEnd - p)));
        if (!pLineEnd)
            pLineEnd = pEnd;
        const char* c1 = static_cast<const char*>(std::memchr(p, ':', size_t(pLineEnd - p)));
        const char* c2 = c1 ? static_cast<const char*>(std::memchr(c1 + 1, ':', size_t(pLineEnd - c1 - 1))) : nullptr;
        if (c2)
        {
            // The index: decimal, above 0.
            const char* q = p;
            while (q < c1 && IsBlank(*q))
                ++q;
            bool bPositive = false;
            // Only asks whether some digit is not 0, so an index of any length cannot overflow:
            // "007" counts, "000" does not. A line that starts with anything but blanks and digits
            // is passed over.
            for (; q < c1 && *q >= '0' && *q <= '9'; ++q)
                bPositive = bPositive || *q != '0';
            if (bPositive)
            {
                SrpBytes n = FieldNumber(c1 + 1, c2);
                SrpBytes gen = FieldNumber(c2 + 1, pLineEnd);
                if (!n.empty() && !gen.empty())
                {
                    // The outputs are written only here; when no line fits, the caller's N and g
                    // keep their values.
                    N = std::move(n);
                    g = std::move(gen);
                    return true;
                }
            }
        }
        // Steps over the newline; a last line without one leaves p at pEnd and ends the loop.
        p = pLineEnd + (pLineEnd < pEnd ? 1 : 0);
    }
    return false;
}

bool SrpReadConfFile(const char* szPath, SrpBytes& N, SrpBytes& g)
{
    // A parameter file is a few kilobytes; anything past this is not one.
    constexpr size_t nMaxSize = size_t(16) << 20;
    FILE* f = std::fopen(szPath, "rb");
    if (!f)
        return false;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && text.size() < nMaxSize)
        text.append(buf, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // file read in part is not parsed.
    const bool bError = std::ferror(f) != 0;
    std::fclose(f);
    return !bError && SrpParseConf(text.data(), text.size(), N, g);
}

// ---- sessions ----

SrpSession::SrpSession(Role eRole) : m_eRole(eRole) {}

SrpSession::~SrpSession()
{
    // OPENSSL_cleanse is not optimised away, as a plain memset before the strings are freed could
    // be.
    OPENSSL_cleanse(m_password.data(), m_password.size());
    OPENSSL_cleanse(m_secret.data(), m_secret.size());
    OPENSSL_cleanse(m_K.data(), m_K.size());
}

void SrpSession::SetUsername(const SrpBytes& user) { m_user = user; }

bool SrpSession::SetParams(const SrpBytes& N, const SrpBytes& g, const SrpBytes& salt)
{
    if (N.empty() || g.empty() || salt.empty() || !SrpIsAcceptedGroup(N, g))
        return false;
    // ClientProof hashes these bytes as they stand, so a leading zero kept here would give a proof
    // that the peer does not share.
    m_N = Strip(N);
    m_g = Strip(g);
    m_salt = salt;
    return true;
}

bool SrpSession::SetPassword(const SrpBytes& password)
{
    if (m_eRole != Role::Client)
        return false;
    // The old password is overwritten before the assignment, which may move to a new buffer and
    // free the old one.
    OPENSSL_cleanse(m_password.data(), m_password.size());
    m_password = password;
    return true;
}

bool SrpSession::SetAuthenticator(const SrpBytes& v)
{
    if (m_eRole != Role::Server || m_N.empty())
        return false;
    Bn vn = ToBn(v), n = ToBn(m_N), r = NewBn();
    Ctx ctx(BN_CTX_new());
    // The remainder serves only the test for zero; the value stored is v itself without leading
    // zeros. A v of 0 mod N would make S 0 whatever the password. The test needs the modulus,
    // hence SetParams first.
    if (!vn || !n || !r || !ctx || !BN_mod(r.get(), vn.get(), n.get(), ctx.get()) || BN_is_zero(r.get()))
        return false;
    m_v = FromBn(vn.get());
    return true;
}

void SrpSession::SetSecret(const SrpBytes& secret) { m_secret = secret; }

SrpBytes SrpSession::GeneratePublic()
{
    if (m_N.empty() || (m_eRole == Role::Server && m_v.empty()))
        return {};
    // A reference, so the assignment at the end also stores the value for ComputeKey and the
    // proofs.
    SrpBytes& pub = m_eRole == Role::Client ? m_A : m_B;
    // Later calls return the same value, since the peer may already have worked with it.
    if (!pub.empty())
        return pub;
    if (m_secret.empty())
    {
        m_secret.assign(nSecretBytes, '\0');
        if (!SrpRandom(m_secret.data(), m_secret.size()))
        {
            // Without this the zero-filled string would pass for a chosen secret on the next call;
            // cleared, it makes that call draw again.
            m_secret.clear();
            return {};
        }
    }
    pub = m_eRole == Role::Client ? SrpClientPublic(m_N, m_g, m_secret) : SrpServerPublic(m_N, m_g, m_v, m_secret);
    return pub;
}

SrpBytes SrpSession::ComputeKey(const SrpBytes& peerPublic)
{
    // The earlier key and proof go before any check, so a refused peer value leaves Respond and
    // Verify with no key to work from.
    OPENSSL_cleanse(m_K.data(), m_K.size());
    m_K.clear();
    m_M1.clear();
    m_bVerified = false;
    const SrpBytes& own = m_eRole == Role::Client ? m_A : m_B;
    if (own.empty() || peerPublic.empty())
        return {};
    // The peer's value must not be 0 mod N, nor may u be 0: either would fix the key.
    Bn peer = ToBn(peerPublic), n = ToBn(m_N), r = NewBn();
    Ctx ctx(BN_CTX_new());
    if (!peer || !n || !r || !ctx || !BN_mod(r.get(), peer.get(), n.get(), ctx.get()) || BN_is_zero(r.get()))
        return {};
    // Stripped of leading zeros, so that both sides hash the same bytes for A and B in the proofs.
    const SrpBytes peerValue = FromBn(peer.get());
    // From here on A is the client's value and B the server's, whichever side this is; the
    // scrambler and the proof depend on that order.
    const SrpBytes& A = m_eRole == Role::Client ? m_A : peerValue;
    const SrpBytes& B = m_eRole == Role::Client ? peerValue : m_B;
    Bn u = ToBn(SrpScrambler(m_N, A, B));
    if (!u || BN_is_zero(u.get()))
        return {};
    SrpBytes S;
    if (m_eRole == Role::Client)
    {
        Bn x = ClientX(m_salt, m_user, m_password);
        if (!x)
            return {};
        // SrpClientPremaster takes bytes, so x leaves its self-wiping number for a plain string,
        // which is wiped by hand below.
        SrpBytes xb = FromBn(x.get());
        S = SrpClientPremaster(m_N, m_g, xb, m_secret, B);
        OPENSSL_cleanse(xb.data(), xb.size());
    }
    else
        S = SrpServerPremaster(m_N, m_v, m_secret, A, B);
    if (S.empty())
        return {};
    // Stored only once S exists; ClientProof hashes both public values.
    if (m_eRole == Role::Client)
        m_B = peerValue;
    else
        m_A = peerValue;
    m_K = SrpInterleave(S);
    OPENSSL_cleanse(S.data(), S.size());
    return m_K;
}

// M1, computed alike on both sides: the client sends it and the server compares it. It is
// meaningful only after ComputeKey has set m_A, m_B and m_K.
SrpBytes SrpSession::ClientProof() const
{
    const SrpBytes hN = Hash({&m_N}), hg = Hash({&m_g}), hI = Hash({&m_user});
    SrpBytes x(hN.size(), '\0');
    for (size_t i = 0; i < x.size() && i < hg.size(); ++i)
        x[i] = char(hN[i] ^ hg[i]);
    return Hash({&x, &hI, &m_salt, &m_A, &m_B, &m_K});
}

SrpBytes SrpSession::Respond()
{
    if (m_K.empty())
        return {};
    if (m_eRole == Role::Client)
    {
        m_M1 = ClientProof();
        return m_M1;
    }
    // The server proves itself only to a client that proved the password first; answering
    // anyone would hand out a value to test guesses against.
    if (!m_bVerified)
        return {};
    return Hash({&m_A, &m_M1, &m_K});
}

bool SrpSession::Verify(const SrpBytes& proof)
{
    if (m_K.empty())
        return false;
    SrpBytes expected;
    if (m_eRole == Role::Server)
    {
        // Kept, because the server's Respond hashes this M1 into its own proof.
        m_M1 = ClientProof();
        expected = m_M1;
    }
    else
    {
        // Respond normally made M1 already; otherwise it is computed here from the same fields,
        // with the same result.
        if (m_M1.empty())
            m_M1 = ClientProof();
        expected = Hash({&m_A, &m_M1, &m_K});
    }
    // CRYPTO_memcmp looks at every byte wherever the first difference is, so its time does not
    // show how much of a guess was right. It needs equal lengths, hence the size check first.
    const bool bOk = proof.size() == expected.size() && CRYPTO_memcmp(proof.data(), expected.data(), proof.size()) == 0;
    // A later wrong proof takes the permission to answer away again.
    if (m_eRole == Role::Server)
        m_bVerified = bOk;
    return bOk;
}

} // namespace Plat
