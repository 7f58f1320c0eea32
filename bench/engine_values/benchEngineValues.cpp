// xxhash, xxhash64, MD5, Encode64, Decode64 and Encode16 as scripts call them (one protected
// call of the native function per iteration, from C, on the engine's script state) beside the
// library peers called from C on the same bytes: XXH32 of libxxhash, OpenSSL's EVP MD5 and
// EVP_EncodeBlock / EVP_DecodeBlock, and OpenSSL's hex encoder. Sizes 64 bytes and 1 MiB; the
// ratios at the end are our time over the peer's time of the same row pair.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Kesh/app/appLuaState.h"
#include "bench/benchBest.h"
#include "Kesh/api/apiUtility.h"
#include "Kesh/script/luaRegister.h"
#include "Kesh/script/luaState.h"
#include "Tamb/base/tbBase64.h"
#include "Tamb/base/tbXXHash.h"
#include "lua/lua.h"

namespace {

// The fixed seed makes each call with the same n return the same bytes, so both rows of a pair
// work on equal input. Each char keeps the low 8 bits of one draw, so zero bytes occur and the
// length has to travel with the data.
std::string Bytes(size_t n)
{
    std::mt19937 rng(7);
    std::string s(n, '\0');
    for (char& c : s)
        c = char(rng());
    return s;
}

lua_State* State()
{
    // The static initialiser runs once, on the first call; later rows reuse the same state with
    // its functions already registered.
    static lua_State* L = [] {
        Kesh::g_pLuaState = Kesh::CreateLuaState();
        Kesh::RegisterUtilityApiFunctions(Kesh::g_pLuaState);
        return Kesh::g_pLuaState;
    }();
    return L;
}

// One call of the global with the string; its result's length keeps the work alive.
void CallScript(benchmark::State& st, const char* szFunction, const std::string& sArg)
{
    lua_State* L = State();
    // Pushed once before the loop, so making the Lua string from up to 1 MiB of input is not
    // timed.
    lua_pushlstring(L, sArg.data(), sArg.size());
    const int nArg = lua_gettop(L);
    for (auto _ : st)
    {
        // The lookup of the global by name is repeated in each iteration and counts towards the
        // script's time.
        lua_getglobal(L, szFunction);
        // Pushes another reference to the same string, not its bytes; lua_pcall consumes it, while
        // the one at nArg stays for the next iteration.
        lua_pushvalue(L, nArg);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK)
            st.SkipWithError("script call failed");
        size_t n = 0;
        // A number result is converted to a string in place here, inside the timed loop.
        lua_tolstring(L, -1, &n);
        benchmark::DoNotOptimize(n);
        // With one result requested, lua_pcall leaves one value on success and on failure (the
        // error), so a single pop keeps the stack level.
        lua_pop(L, 1);
    }
    lua_settop(L, 0);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(sArg.size()));
}

std::string Base64Of(const std::string& s)
{
    return Base64EncodeString(s.data(), s.size());
}

void BM_xxhash(benchmark::State& st)
{
    CallScript(st, "xxhash", Bytes(size_t(st.range(0))));
}
void BM_XXH32(benchmark::State& st)
{
    const std::string s = Bytes(size_t(st.range(0)));
    for (auto _ : st)
        benchmark::DoNotOptimize(XXH32(s.data(), s.size(), Tamb::uXXHashSeed));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void BM_xxhash64(benchmark::State& st)
{
    CallScript(st, "xxhash64", Bytes(size_t(st.range(0))));
}
// Peer for xxhash64: two 32-bit hashes, one over each half, so that the input is read once in
// total. For 64 bytes that is 32 + 32; the second length, size - h, would also take in the last
// byte of an odd size.
void BM_XXH32_halves(benchmark::State& st)
{
    const std::string s = Bytes(size_t(st.range(0)));
    const size_t h = s.size() / 2;
    for (auto _ : st)
    {
        benchmark::DoNotOptimize(XXH32(s.data(), h, Tamb::uXXHashSeed));
        benchmark::DoNotOptimize(XXH32(s.data() + h, s.size() - h, Tamb::uXXHashSeed));
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void BM_MD5(benchmark::State& st)
{
    CallScript(st, "MD5", Bytes(size_t(st.range(0))));
}
void BM_EVP_MD5(benchmark::State& st)
{
    const std::string s = Bytes(size_t(st.range(0)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : st)
    {
        EVP_Digest(s.data(), s.size(), digest, &n, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest[0]);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void BM_Encode64(benchmark::State& st)
{
    CallScript(st, "Encode64", Bytes(size_t(st.range(0))));
}
void BM_EVP_EncodeBlock(benchmark::State& st)
{
    const std::string s = Bytes(size_t(st.range(0)));
    // The encoder writes 4 characters for every 3 bytes begun, plus a terminating zero: 64 bytes
    // need 22 * 4 + 1 = 89, and the buffer has 132.
    std::vector<unsigned char> out(s.size() * 2 + 4);
    for (auto _ : st)
        benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                                                 int(s.size())));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void BM_Decode64(benchmark::State& st)
{
    // The argument is the size before encoding, so the text decoded is about a third longer, and
    // the byte rate counts that text.
    CallScript(st, "Decode64", Base64Of(Bytes(size_t(st.range(0)))));
}
void BM_EVP_DecodeBlock(benchmark::State& st)
{
    // EVP_DecodeBlock takes no line breaks: the same text without them.
    std::string s = Base64Of(Bytes(size_t(st.range(0))));
    // Done before the loop, so the stripping is not part of the peer's time.
    std::erase(s, '\n');
    // Decoding gives 3 bytes for 4 characters, so the text's own length is more than enough: 88
    // characters give 66 bytes, padding included.
    std::vector<unsigned char> out(s.size());
    for (auto _ : st)
        benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                                                 int(s.size())));
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
void BM_Encode16(benchmark::State& st)
{
    CallScript(st, "Encode16", Bytes(size_t(st.range(0))));
}
void BM_OPENSSL_buf2hexstr(benchmark::State& st)
{
    const std::string s = Bytes(size_t(st.range(0)));
    // Two digits per byte and a terminating zero: 129 for 64 bytes. This fits only because the
    // '\0' separator passed below means no separator.
    std::vector<char> out(s.size() * 2 + 1);
    for (auto _ : st)
    {
        size_t n = 0;
        OPENSSL_buf2hexstr_ex(out.data(), out.size(), &n, reinterpret_cast<const unsigned char*>(s.data()),
                              long(s.size()), '\0');
        benchmark::DoNotOptimize(n);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}

// Registers both rows at 64 and 1048576 bytes. The library appends the argument to the name, as in
// "BM_MD5/64", and main looks the results up by those names.
#define PAIR(a, b)                        \
    BENCHMARK(a)->Arg(64)->Arg(1 << 20); \
    BENCHMARK(b)->Arg(64)->Arg(1 << 20)

PAIR(BM_xxhash, BM_XXH32);
PAIR(BM_xxhash64, BM_XXH32_halves);
PAIR(BM_MD5, BM_EVP_MD5);
PAIR(BM_Encode64, BM_EVP_EncodeBlock);
PAIR(BM_Decode64, BM_EVP_DecodeBlock);
PAIR(BM_Encode16, BM_OPENSSL_buf2hexstr);

} // namespace

int main(int argc, char** argv)
{
    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 3, reporter);
    // These names have to match the PAIR lines above; a pair registered there but not listed here
    // runs without getting a ratio.
    const char* const aPairs[][2] = {{"BM_xxhash", "BM_XXH32"},       {"BM_xxhash64", "BM_XXH32_halves"},
                                     {"BM_MD5", "BM_EVP_MD5"},          {"BM_Encode64", "BM_EVP_EncodeBlock"},
                                     {"BM_Decode64", "BM_EVP_DecodeBlock"}, {"BM_Encode16", "BM_OPENSSL_buf2hexstr"}};
    std::printf("engine / peer time, best of the repetitions (below 1: the engine is faster):\n");
    bool bAll = true;
    for (const auto& pair : aPairs)
        for (const char* szSize : {"64", "1048576"})
        {
            const double fOurs = reporter.Get(std::string(pair[0]) + "/" + szSize);
            const double fPeer = reporter.Get(std::string(pair[1]) + "/" + szSize);
            // A time of zero or less is taken as a row without a result, which also keeps the
            // division below from a zero divisor.
            if (fOurs <= 0 || fPeer <= 0)
            {
                // Adding 3 skips the "BM_" prefix. If both rows lack a time, the message names the
                // engine's side.
                std::printf("  %s / %s, %s bytes: %s did not run: no ratio\n", pair[0] + 3, pair[1] + 3, szSize,
                            fOurs <= 0 ? "the engine's side" : "the peer");
                // The remaining pairs are still printed, but the exit status becomes 1.
                bAll = false;
                continue;
            }
            std::printf("  %-10s / %-20s %8s bytes  ratio %.3f\n", pair[0] + 3, pair[1] + 3, szSize, fOurs / fPeer);
        }
    return bAll ? 0 : 1;
}
