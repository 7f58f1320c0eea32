// texgen: writes the sample terrain layer textures, tileable 256 x 256 32-bit TGA files.
//   texgen OUTPUT     writes OUTPUT/{Sand,Rock,Grass}_{bc,rm,nm}.tga
// Every slot has one size and format across layers: base colour (bc), roughness in red and
// metalness in green (rm), and the tangent-space normal as 0.5 n + 0.5 (nm).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 256;

uint32_t Hash(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Value noise on a lattice of `cells` per side that wraps, so the texture tiles.
float Noise(float x, float y, int cells, uint32_t seed)
{
    const float fx = x * float(cells) / kSide, fy = y * float(cells) / kSide;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const float tx = fx - float(x0), ty = fy - float(y0);
    auto at = [&](int i, int j) {
        const uint32_t u = uint32_t(((i % cells) + cells) % cells), v = uint32_t(((j % cells) + cells) % cells);
        return float(Hash(u, v, seed) & 0xFFFF) / 65535.0f;
    };
    const float sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const float a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * sx;
    const float b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * sx;
    return a + (b - a) * sy;
}

float Fractal(float x, float y, int cells, uint32_t seed)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < 4; ++o, cells *= 2, amp *= 0.5f)
    {
        sum += Noise(x, y, cells, seed + uint32_t(o)) * amp;
        norm += amp;
    }
    return sum / norm;
}

struct Layer
{
    const char* name;
    float base[3], dark[3]; // colour at noise 1 and at noise 0
    int cells;
    float roughness, bumps;
};

uint8_t Byte(float v)
{
    return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

bool WriteTga(const std::string& path, const std::vector<uint8_t>& bgra)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    uint8_t header[18] = {};
    header[2] = 2; // uncompressed true colour
    header[12] = uint8_t(kSide & 0xFF);
    header[13] = uint8_t(kSide >> 8);
    header[14] = uint8_t(kSide & 0xFF);
    header[15] = uint8_t(kSide >> 8);
    header[16] = 32;
    header[17] = 0x28; // 8 alpha bits, rows from the top
    const bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
                    std::fwrite(bgra.data(), 1, bgra.size(), f) == bgra.size();
    return std::fclose(f) == 0 && ok;
}

bool WriteLayer(const std::string& dir, const Layer& l, uint32_t seed)
{
    std::vector<float> h(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            h[size_t(y) * kSide + size_t(x)] = Fractal(float(x), float(y), l.cells, seed);
    std::vector<uint8_t> bc(size_t(kSide) * kSide * 4), rm(bc.size()), nm(bc.size());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = size_t(y) * kSide + size_t(x), p = i * 4;
            const float v = h[i];
            const float grain = float(Hash(uint32_t(x), uint32_t(y), seed ^ 0x55u) & 0xFF) / 255.0f * 0.08f;
            for (int c = 0; c < 3; ++c)
                bc[p + size_t(2 - c)] = Byte(l.dark[c] + (l.base[c] - l.dark[c]) * v + grain - 0.04f);
            bc[p + 3] = 255;
            rm[p + 2] = Byte(l.roughness + (v - 0.5f) * 0.1f);
            rm[p + 1] = 0;
            rm[p + 0] = 0;
            rm[p + 3] = 255;
            auto at = [&](int i2, int j2) { return h[size_t((j2 + kSide) % kSide) * kSide + size_t((i2 + kSide) % kSide)]; };
            const float dx = (at(x - 1, y) - at(x + 1, y)) * l.bumps, dy = (at(x, y - 1) - at(x, y + 1)) * l.bumps;
            const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
            nm[p + 2] = Byte(dx / len * 0.5f + 0.5f);
            nm[p + 1] = Byte(dy / len * 0.5f + 0.5f);
            nm[p + 0] = Byte(1.0f / len * 0.5f + 0.5f);
            nm[p + 3] = 255;
        }
    const std::string stem = dir + "/" + l.name;
    return WriteTga(stem + "_bc.tga", bc) && WriteTga(stem + "_rm.tga", rm) && WriteTga(stem + "_nm.tga", nm);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: texgen OUTPUT\n");
        return 2;
    }
    const std::string dir = argv[1];
    ::mkdir(argv[1], 0755);
    const Layer layers[] = {
        {"Sand", {0.86f, 0.76f, 0.52f}, {0.66f, 0.55f, 0.34f}, 16, 0.9f, 4.0f},
        {"Rock", {0.58f, 0.56f, 0.53f}, {0.28f, 0.27f, 0.26f}, 8, 0.75f, 12.0f},
        {"Grass", {0.36f, 0.58f, 0.20f}, {0.16f, 0.33f, 0.08f}, 32, 0.95f, 3.0f},
    };
    uint32_t seed = 7;
    for (const Layer& l : layers)
        if (!WriteLayer(dir, l, seed++))
        {
            std::fprintf(stderr, "texgen: cannot write %s/%s_*.tga\n", dir.c_str(), l.name);
            return 1;
        }
    return 0;
}
