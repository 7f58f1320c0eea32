// skygen: writes the night sky's content from a fixed seed, so every build makes the same bytes.
//   skygen OUTPUT   writes OUTPUT/BinAssets/stars.bin (the star catalogue) and
//                   OUTPUT/Textures/Misc/milky_way.dds (the milky way over right ascension and
//                   declination, 512 x 256 BGRA)
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Vell/effects/reSky.h"
#include "../toolArgs.h"

namespace {

constexpr float fPi = 3.14159265f;
// The galactic plane's pole in the catalogue's frame (right ascension 192.86°, declination 27.13°).
constexpr float fGalacticPoleRa = 3.366f, fGalacticPoleDec = 0.4735f;

// A small generator with the same sequence on every platform (xorshift64*).
struct Random
{
    uint64_t u;
    uint32_t Next()
    {
        u ^= u >> 12;
        u ^= u << 25;
        u ^= u >> 27;
        return uint32_t((u * 0x2545F4914F6CDD1Dull) >> 32);
    }
    float Unit() { return float(Next() >> 8) / 16777216.0f; }
};

void Direction(float ra, float dec, float* d)
{
    d[0] = std::cos(dec) * std::sin(ra);
    d[1] = std::sin(dec);
    d[2] = -std::cos(dec) * std::cos(ra);
}

// Sine of the galactic latitude of a direction.
float GalacticSine(const float* d)
{
    float g[3];
    Direction(fGalacticPoleRa, fGalacticPoleDec, g);
    return d[0] * g[0] + d[1] * g[1] + d[2] * g[2];
}

bool WriteFile(const std::string& sPath, const void* pData, size_t uSize)
{
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(pData, 1, uSize, f) == uSize;
    return std::fclose(f) == 0 && bOk;
}

std::vector<uint8_t> MakeStars()
{
    Random rng{0x5EED5EEDCA7A1065ull};
    std::vector<uint8_t> bytes(Vell::uStarCatalogueSize);
    for (int32_t i = 0; i < Vell::nStarCount; ++i)
    {
        // Uniform over the sphere, every third star pulled toward the galactic plane.
        Vell::TStar s;
        float d[3];
        for (int nTry = 0;; ++nTry)
        {
            s.fRightAscension = rng.Unit() * 2.0f * fPi;
            s.fDeclination = std::asin(rng.Unit() * 2.0f - 1.0f);
            Direction(s.fRightAscension, s.fDeclination, d);
            if (i % 3 != 0 || nTry > 8 || std::fabs(GalacticSine(d)) < 0.3f)
                break;
        }
        // Magnitudes from 0 to 6.5, many more faint stars than bright ones.
        const float fMagnitude = 6.5f * std::pow(rng.Unit(), 0.35f);
        s.fBrightness = 1.0f - fMagnitude / 6.5f;
        s.fColorIndex = -0.3f + 2.0f * std::pow(rng.Unit(), 1.6f);
        s.fTwinklePhase = rng.Unit() * 2.0f * fPi;
        s.fTwinkleRate = 1.5f + rng.Unit() * 4.0f;
        Vell::EncodeStarRecord(s, bytes.data() + size_t(i) * Vell::uStarRecordSize);
    }
    return bytes;
}

std::vector<uint8_t> MakeMilkyWay(int32_t w, int32_t h)
{
    Random rng{0x4D494C4B59574159ull};
    // Value noise on a coarse grid, smoothed when sampled.
    constexpr int nGrid = 64;
    std::vector<float> grid(nGrid * nGrid);
    for (float& f : grid)
        f = rng.Unit();
    auto noise = [&](float x, float y) {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - float(x0), fy = y - float(y0);
        auto at = [&](int gx, int gy) { return grid[size_t(((gy % nGrid + nGrid) % nGrid) * nGrid + (gx % nGrid + nGrid) % nGrid)]; };
        const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * fx;
        const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx;
        return a + (b - a) * fy;
    };

    std::vector<uint8_t> bytes(128 + size_t(w) * size_t(h) * 4, 0);
    auto put32 = [&](size_t at, uint32_t u) {
        for (int k = 0; k < 4; ++k)
            bytes[at + size_t(k)] = uint8_t(u >> (8 * k));
    };
    put32(0, 0x20534444u);            // "DDS "
    put32(4, 124);                    // header size
    put32(8, 0x2100Fu);               // caps, height, width, pitch, pixel format, mip count
    put32(12, uint32_t(h));
    put32(16, uint32_t(w));
    put32(20, uint32_t(w) * 4);
    put32(28, 1);                     // one mip
    put32(76, 32);                    // pixel format size
    put32(80, 0x41);                  // RGB with alpha
    put32(88, 32);
    put32(92, 0x00FF0000u);
    put32(96, 0x0000FF00u);
    put32(100, 0x000000FFu);
    put32(104, 0xFF000000u);
    put32(108, 0x1000);               // texture

    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            // Texel (x, y) covers right ascension x / w turns and declination 90° - 180° y / h,
            // as the night-sky effect reads it.
            const float ra = (float(x) + 0.5f) / float(w) * 2.0f * fPi - fPi;
            const float dec = (0.5f - (float(y) + 0.5f) / float(h)) * fPi;
            float d[3];
            Direction(ra, dec, d);
            const float b = GalacticSine(d);
            const float fBand = std::exp(-b * b / 0.018f);
            const float n = 0.55f * noise(float(x) / 8.0f, float(y) / 8.0f) + 0.45f * noise(float(x) / 2.5f, float(y) / 2.5f);
            const float fDust = 1.0f - 0.6f * std::exp(-b * b / 0.002f) * noise(float(x) / 4.0f + 17.0f, float(y) / 4.0f);
            const float v = std::min(1.0f, fBand * (0.35f + 0.65f * n) * fDust);
            uint8_t* p = bytes.data() + 128 + (size_t(y) * size_t(w) + size_t(x)) * 4;
            p[0] = uint8_t(std::lround(v * 235.0f)); // B
            p[1] = uint8_t(std::lround(v * 215.0f)); // G
            p[2] = uint8_t(std::lround(v * 200.0f)); // R
            p[3] = 255;
        }
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: skygen OUTPUT\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}); nExit >= 0)
        return nExit;
    if (argc != 2)
        return ToolArgs::Refuse(kUsage);
    const std::string sRoot = argv[1];
    for (const char* szDir : {"", "/BinAssets", "/Textures", "/Textures/Misc"})
        mkdir((sRoot + szDir).c_str(), 0755);
    const std::vector<uint8_t> stars = MakeStars();
    const std::vector<uint8_t> milkyWay = MakeMilkyWay(512, 256);
    if (!WriteFile(sRoot + "/" + Vell::szStarCataloguePath, stars.data(), stars.size()) ||
        !WriteFile(sRoot + "/" + Vell::szMilkyWayPath, milkyWay.data(), milkyWay.size()))
    {
        std::fprintf(stderr, "skygen: cannot write below %s\n", sRoot.c_str());
        return 1;
    }
    return 0;
}
