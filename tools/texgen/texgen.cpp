// texgen: writes the sample textures.
//   texgen OUTPUT            the terrain layers OUTPUT/{Sand,Rock,Grass}_{bc,rm,nm}.tga, tileable
//                            256 x 256 32-bit TGA files
//   texgen --system OUTPUT   the textures the renderer registers at start, below OUTPUT as the
//                            packs mount them, and their small copies below OUTPUT/Fallbacks/
//   texgen --materials OUTPUT  the textures of the sample materials below
//                            OUTPUT/CommonAssets/Materials/: House walls (bricks) and roof
//                            (slates) with their normal maps, the Crate (boards), the Unit's
//                            body (blue cloth with ochre seams); 256 x 256 TGA;
//                            the Sign's board Sign_bc.dds, a 2048 x 2048 DXT1 chain (each level
//                            its own colours), with a 64 x 64 copy below OUTPUT/Fallbacks/
// Every layer slot has one size and format across layers: base colour (bc), roughness in red and
// metalness in green (rm), and the tangent-space normal as 0.5 n + 0.5 (nm).
// The system textures:
//   CommonAssets/System/black.dds, cyan.dds   4 x 4 flat colours
//   CommonAssets/System/gold-master-error.dds, error_bc.dds   64 x 64 magenta and black checker
//   CommonAssets/System/error_{nm,rm,ao,si,colorization}.dds  4 x 4 neutral stand-ins
//   Textures/Misc/clouds.dds                  256 x 256 tileable cloud cover from seeded noise
//   Textures/Misc/DissolveGlobal.tga          256 x 256 tileable dissolve thresholds
//   Textures/Misc/ShlickBrdf.dds              64 x 64 split-sum environment BRDF: red the scale
//                                             and green the bias of F0 (Schlick's Fresnel, GGX,
//                                             Smith-Schlick visibility with k = a / 2,
//                                             a = roughness^2), column u = N.V, row v = roughness
//   Textures/Misc/puffs.dds                   256 x 256 sheet of 2 x 2 smoke puffs: white, the
//                                             coverage in alpha (round, ragged by noise, clear
//                                             at every cell's border)
//   Textures/Misc/trail.dds                   32 x 32 streaks of the sample trail: warm white
//                                             to blue along u, the coverage across v
//   Fallbacks/Textures/Misc/clouds.dds        the clouds averaged down to 32 x 32
//   UI/SplashScreen.tga                       256 x 256 start-up picture: a dark blue ground
//                                             with a light ring
//   UI/SamplePanel.tga                        64 x 64 panel image: four coloured quarters in a
//                                             white frame, transparent outside a circle
//   UI/SampleFrame.tga                        96 x 96 frame cell for nine-part frames with
//                                             32-texel margins: a gold border with rounded
//                                             corners around a translucent dark blue centre
//   UI/MinimapIcon.tga                        16 x 16 white disc with a dark rim (tinted per
//                                             object by the minimap)
//   UI/SampleMinimap.tga                      64 x 64 map image: green ground with a grid
//   UI/BarFill.tga, UI/BarBack.tga            32 x 8 progress-bar fill (white, lighter at the
//                                             top) and back (dark grey, light rim)
//   texgen --brushes OUTPUT  the map editor's brush patterns below
//                            OUTPUT/CommonAssets/UI/Editor/TerrainBrushes/ (default.tga, white;
//                            spots.tga, seeded blobs; stripes.tga, soft diagonal bands), 64 x 64,
//                            and the stamp texture OUTPUT/CommonAssets/Editor/ZBrush/ridge.tga
//                            (a ridge along y, highest in the middle column), 64 x 64
// DDS files are 32-bit BGRA with one level, TGA files 32-bit with rows from the top.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>
#include "../toolArgs.h"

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
    const float fx = x * float(cells) / float(kSide), fy = y * float(cells) / float(kSide);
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

bool WriteBytes(const std::string& path, const uint8_t* pHead, size_t nHead, const std::vector<uint8_t>& body)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(pHead, 1, nHead, f) == nHead && std::fwrite(body.data(), 1, body.size(), f) == body.size();
    return std::fclose(f) == 0 && ok;
}

bool WriteTga(const std::string& path, const std::vector<uint8_t>& bgra, int side = kSide, int height = 0)
{
    const int h = height > 0 ? height : side;
    uint8_t header[18] = {};
    header[2] = 2; // uncompressed true colour
    header[12] = uint8_t(side & 0xFF);
    header[13] = uint8_t(side >> 8);
    header[14] = uint8_t(h & 0xFF);
    header[15] = uint8_t(h >> 8);
    header[16] = 32;
    header[17] = 0x28; // 8 alpha bits, rows from the top
    return WriteBytes(path, header, sizeof header, bgra);
}

// A square 32-bit BGRA DDS of one level.
bool WriteDds(const std::string& path, const std::vector<uint8_t>& bgra, int side)
{
    uint8_t header[128] = {};
    auto put32 = [&](size_t at, uint32_t u) {
        for (size_t k = 0; k < 4; ++k)
            header[at + k] = uint8_t(u >> (8 * k));
    };
    put32(0, 0x20534444u); // "DDS "
    put32(4, 124);
    put32(8, 0x2100Fu);    // caps, height, width, pitch, pixel format, mip count
    put32(12, uint32_t(side));
    put32(16, uint32_t(side));
    put32(20, uint32_t(side) * 4);
    put32(28, 1);
    put32(76, 32);
    put32(80, 0x41);       // RGB with alpha
    put32(88, 32);
    put32(92, 0x00FF0000u);
    put32(96, 0x0000FF00u);
    put32(100, 0x000000FFu);
    put32(104, 0xFF000000u);
    put32(108, 0x1000);
    return WriteBytes(path, header, sizeof header, bgra);
}

bool MakeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/')
            if (::mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
                return false;
    return true;
}

std::vector<uint8_t> Flat(int side, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> v(size_t(side) * size_t(side) * 4);
    for (size_t i = 0; i < v.size(); i += 4)
    {
        v[i] = b;
        v[i + 1] = g;
        v[i + 2] = r;
        v[i + 3] = 255;
    }
    return v;
}

// A grey texture of kSide from a value per texel, the value in alpha too.
std::vector<uint8_t> Grey(const std::vector<float>& values)
{
    std::vector<uint8_t> v(values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
        v[i * 4] = v[i * 4 + 1] = v[i * 4 + 2] = v[i * 4 + 3] = Byte(values[i]);
    return v;
}

// Averages square BGRA texels down by a whole factor.
std::vector<uint8_t> Shrink(const std::vector<uint8_t>& src, int side, int factor)
{
    const int out = side / factor;
    std::vector<uint8_t> v(size_t(out) * size_t(out) * 4);
    for (int y = 0; y < out; ++y)
        for (int x = 0; x < out; ++x)
            for (size_t c = 0; c < 4; ++c)
            {
                uint32_t sum = 0;
                for (int j = 0; j < factor; ++j)
                    for (int i = 0; i < factor; ++i)
                        sum += src[(size_t(y * factor + j) * size_t(side) + size_t(x * factor + i)) * 4 + c];
                const uint32_t n = uint32_t(factor * factor);
                v[(size_t(y) * size_t(out) + size_t(x)) * 4 + c] = uint8_t((sum + n / 2) / n);
            }
    return v;
}

float RadicalInverse(uint32_t i)
{
    i = (i << 16) | (i >> 16);
    i = ((i & 0x55555555u) << 1) | ((i & 0xAAAAAAAAu) >> 1);
    i = ((i & 0x33333333u) << 2) | ((i & 0xCCCCCCCCu) >> 2);
    i = ((i & 0x0F0F0F0Fu) << 4) | ((i & 0xF0F0F0F0u) >> 4);
    i = ((i & 0x00FF00FFu) << 8) | ((i & 0xFF00FF00u) >> 8);
    return float(i) * 2.3283064365386963e-10f;
}

// Scale and bias of F0 in the split-sum integral of the specular lobe over the hemisphere, by
// GGX importance samples (the view in the x-z plane, the normal along z).
void IntegrateBrdf(float nDotV, float roughness, float& scale, float& bias)
{
    constexpr uint32_t kSamples = 512;
    const float a = roughness * roughness, a2 = a * a, k = a / 2.0f;
    const float vx = std::sqrt(1.0f - nDotV * nDotV), vz = nDotV;
    double sumA = 0, sumB = 0;
    for (uint32_t i = 0; i < kSamples; ++i)
    {
        const float u = (float(i) + 0.5f) / float(kSamples), w = RadicalInverse(i);
        const float phi = 2.0f * 3.14159265f * u;
        const float cosT = std::sqrt((1.0f - w) / (1.0f + (a2 - 1.0f) * w)), sinT = std::sqrt(1.0f - cosT * cosT);
        const float hx = sinT * std::cos(phi), hz = cosT;
        const float vDotH = vx * hx + vz * hz;
        const float lz = 2.0f * vDotH * hz - vz;
        if (lz <= 0.0f || vDotH <= 0.0f)
            continue;
        const float nDotL = lz, nDotH = hz;
        const float gv = nDotV / (nDotV * (1.0f - k) + k), gl = nDotL / (nDotL * (1.0f - k) + k);
        const float vis = gv * gl * vDotH / (nDotH * nDotV);
        const float fc = std::pow(1.0f - vDotH, 5.0f);
        sumA += double((1.0f - fc) * vis);
        sumB += double(fc * vis);
    }
    scale = float(sumA / kSamples);
    bias = float(sumB / kSamples);
}

// The tangent-space normal map of a tileable kSide x kSide height field: 0.5 n + 0.5 in red,
// green and blue, steeper with bumps.
std::vector<uint8_t> NormalMap(const std::vector<float>& h, float bumps)
{
    std::vector<uint8_t> nm(h.size() * 4);
    auto at = [&](int i, int j) { return h[size_t((j + kSide) % kSide) * kSide + size_t((i + kSide) % kSide)]; };
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t p = (size_t(y) * kSide + size_t(x)) * 4;
            const float dx = (at(x - 1, y) - at(x + 1, y)) * bumps, dy = (at(x, y - 1) - at(x, y + 1)) * bumps;
            const float len = std::sqrt(dx * dx + dy * dy + 1.0f);
            nm[p + 2] = Byte(dx / len * 0.5f + 0.5f);
            nm[p + 1] = Byte(dy / len * 0.5f + 0.5f);
            nm[p + 0] = Byte(1.0f / len * 0.5f + 0.5f);
            nm[p + 3] = 255;
        }
    return nm;
}

void PutRgb(std::vector<uint8_t>& v, size_t i, float r, float g, float b)
{
    v[i * 4 + 0] = Byte(b);
    v[i * 4 + 1] = Byte(g);
    v[i * 4 + 2] = Byte(r);
    v[i * 4 + 3] = 255;
}

// -0.5..0.5 per cell of a pattern, so that bricks, tiles and planks differ a little.
float CellJitter(int i, int j, uint32_t seed) { return float(Hash(uint32_t(i), uint32_t(j), seed) & 0xFF) / 255.0f - 0.5f; }

// The error textures stand in for textures that cannot be read. The general one and the base
// colour one are a magenta and black checker no artist would paint; the other maps are neutral
// (flat normal, rough non-metal, no occlusion, no self-illumination, no colourization) so that a
// missing map does not spoil the lighting as well.
bool WriteErrorTextures(const std::string& sys)
{
    constexpr int kChecker = 64;
    std::vector<uint8_t> checker(size_t(kChecker) * kChecker * 4);
    for (int y = 0; y < kChecker; ++y)
        for (int x = 0; x < kChecker; ++x)
        {
            const bool on = ((x / 8) + (y / 8)) % 2 == 0;
            PutRgb(checker, size_t(y) * kChecker + size_t(x), on ? 1.0f : 0.0f, 0.0f, on ? 1.0f : 0.0f);
        }
    return WriteDds(sys + "/gold-master-error.dds", checker, kChecker) && WriteDds(sys + "/error_bc.dds", checker, kChecker) &&
           WriteDds(sys + "/error_nm.dds", Flat(4, 128, 128, 255), 4) &&
           WriteDds(sys + "/error_rm.dds", Flat(4, 204, 0, 0), 4) && WriteDds(sys + "/error_ao.dds", Flat(4, 255, 255, 255), 4) &&
           WriteDds(sys + "/error_si.dds", Flat(4, 0, 0, 0), 4) &&
           WriteDds(sys + "/error_colorization.dds", Flat(4, 0, 0, 0), 4);
}

// House walls: courses of bricks in running bond with light mortar joints.
void HouseWalls(std::vector<uint8_t>& bc, std::vector<float>& h)
{
    constexpr int kCourse = 16, kBrick = 32, kJoint = 2;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = size_t(y) * kSide + size_t(x);
            const int row = y / kCourse, shifted = x + (row % 2) * (kBrick / 2);
            const int col = (shifted / kBrick) % (kSide / kBrick);
            const bool joint = y % kCourse < kJoint || shifted % kBrick < kJoint;
            const float grain = Fractal(float(x), float(y), 32, 301) - 0.5f;
            if (joint)
            {
                const float m = 0.74f + grain * 0.08f;
                PutRgb(bc, i, m, m * 0.97f, m * 0.91f);
                h[i] = 0.0f;
            }
            else
            {
                const float k = 1.0f + CellJitter(col, row, 302) * 0.22f + grain * 0.16f;
                PutRgb(bc, i, 0.60f * k, 0.29f * k, 0.21f * k);
                h[i] = 1.0f;
            }
        }
}

// House roof: rows of grey-blue slates, each row darker towards the top the row above covers and
// with a shadow under its edge, so that it reads apart from the brick walls.
void HouseRoof(std::vector<uint8_t>& bc, std::vector<float>& h)
{
    constexpr int kRow = 32, kSlate = 32;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = size_t(y) * kSide + size_t(x);
            const int row = y / kRow, shifted = x + (row % 2) * (kSlate / 2);
            const int col = (shifted / kSlate) % (kSide / kSlate);
            const float t = float(y % kRow) / float(kRow - 1); // 0 under the row above, 1 at the slate's edge
            const bool gap = shifted % kSlate < 2;
            const float grain = Fractal(float(x), float(y), 32, 401) - 0.5f;
            float k = (0.55f + 0.45f * t) * (1.0f + CellJitter(col, row, 402) * 0.30f + grain * 0.20f);
            if (gap || t < 0.12f)
                k *= 0.45f;
            PutRgb(bc, i, 0.36f * k, 0.39f * k, 0.45f * k);
            h[i] = gap ? 0.0f : t;
        }
}

// The crate: a frame of dark boards around lighter horizontal planks, with a diagonal brace.
void CrateWood(std::vector<uint8_t>& bc)
{
    constexpr int kFrame = 28, kPlank = 50, kGap = 3;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = size_t(y) * kSide + size_t(x);
            const bool frame = x < kFrame || y < kFrame || x >= kSide - kFrame || y >= kSide - kFrame;
            const bool brace = std::abs(x - y) < kFrame / 2;
            // Grain runs along the boards: noise stretched across them.
            const float along = frame && (x < kFrame || x >= kSide - kFrame) ? float(x) : float(y);
            const float ring = std::sin((along + Fractal(float(x), float(y), 8, 501) * 24.0f) * 0.9f) * 0.5f + 0.5f;
            float r = 0.66f, g = 0.47f, b = 0.27f;
            int board = (y - kFrame) / kPlank;
            if (frame || brace)
            {
                r = 0.50f, g = 0.33f, b = 0.18f;
                board = 100 + (x < kFrame) + 2 * (y < kFrame) + 4 * (x >= kSide - kFrame) + 8 * brace;
            }
            else if ((y - kFrame) % kPlank < kGap)
            {
                PutRgb(bc, i, 0.22f, 0.15f, 0.09f);
                continue;
            }
            const float k = 1.0f + CellJitter(board, 0, 502) * 0.18f - ring * 0.12f;
            PutRgb(bc, i, r * k, g * k, b * k);
        }
}

// The unit's body: a woven blue cloth, each face framed by an ochre seam.
void UnitCloth(std::vector<uint8_t>& bc)
{
    constexpr int kSeam = 18;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = size_t(y) * kSide + size_t(x);
            const float fibre = Fractal(float(x), float(y), 16, 601);
            if (x < kSeam || y < kSeam || x >= kSide - kSeam || y >= kSide - kSeam)
            {
                const float k = 0.9f + fibre * 0.2f;
                PutRgb(bc, i, 0.72f * k, 0.52f * k, 0.16f * k);
                continue;
            }
            // Threads over and under: a fine checker of lighter and darker crossings.
            const float weave = ((x / 4 + y / 4) % 2) ? 1.06f : 0.94f;
            const float k = weave * (0.85f + fibre * 0.3f);
            PutRgb(bc, i, 0.16f * k, 0.30f * k, 0.62f * k);
        }
}

// The sample materials' textures (House.mtl, Crate.mtl, Unit_body.mtl), below root as the packs
// mount them.
// A DXT1 chain from nSide down to nLast texels: every 4 x 4 block one colour, squares of 128
// texels (at the top level's scale) in two tones of a colour of their own per level, so that
// each level shows which one it is.
bool WriteSignDds(const std::string& path, int nSide, int nLast)
{
    static const uint16_t aTones[12][2] = {{0xF800, 0x7800}, {0x07E0, 0x03E0}, {0x001F, 0x000F}, {0xFFE0, 0x7BE0},
                                          {0xF81F, 0x780F}, {0x07FF, 0x03EF}, {0xFC00, 0x7A00}, {0x841F, 0x420F},
                                          {0xFFFF, 0x8410}, {0xF810, 0x7808}, {0x87E0, 0x43E0}, {0x801F, 0x400F}};
    std::vector<uint8_t> body;
    int nLevels = 0;
    for (int w = nSide; w >= nLast; w /= 2, ++nLevels)
    {
        const int nBlocks = std::max(1, w / 4), nSquare = std::max(1, 128 * w / nSide);
        for (int by = 0; by < nBlocks; ++by)
            for (int bx = 0; bx < nBlocks; ++bx)
            {
                const bool bLight = (((bx * 4) / nSquare) ^ ((by * 4) / nSquare)) & 1;
                const uint16_t c = aTones[nLevels % 12][bLight ? 0 : 1];
                const uint8_t block[8] = {uint8_t(c), uint8_t(c >> 8), 0, 0, 0, 0, 0, 0};
                body.insert(body.end(), block, block + 8);
            }
    }
    uint8_t header[128] = {};
    auto put32 = [&](size_t at, uint32_t u) {
        for (size_t k = 0; k < 4; ++k)
            header[at + k] = uint8_t(u >> (8 * k));
    };
    put32(0, 0x20534444u); // "DDS "
    put32(4, 124);
    put32(8, 0xA1007u);    // caps, height, width, pixel format, mip count, linear size
    put32(12, uint32_t(nSide));
    put32(16, uint32_t(nSide));
    put32(20, uint32_t(nSide / 4) * uint32_t(nSide / 4) * 8);
    put32(28, uint32_t(nLevels));
    put32(76, 32);
    put32(80, 0x4);        // a four-character code
    put32(84, 0x31545844u); // "DXT1"
    put32(108, nLevels > 1 ? 0x401008u : 0x1000u);
    return WriteBytes(path, header, sizeof header, body);
}

bool WriteMaterialTextures(const std::string& root)
{
    // The sign's board: a 2048 x 2048 DXT1 chain, streamed, and its 64 x 64 stand-in.
    if (!MakeDirs(root + "/Fallbacks/CommonAssets/Materials") || !MakeDirs(root + "/CommonAssets/Materials") ||
        !WriteSignDds(root + "/CommonAssets/Materials/Sign_bc.dds", 2048, 1) ||
        !WriteSignDds(root + "/Fallbacks/CommonAssets/Materials/Sign_bc.dds", 64, 64))
        return false;
    const std::string dir = root + "/CommonAssets/Materials";
    if (!MakeDirs(dir))
        return false;
    const size_t n = size_t(kSide) * kSide;
    std::vector<uint8_t> walls(n * 4), roof(n * 4), crate(n * 4), cloth(n * 4);
    std::vector<float> wallHeights(n), roofHeights(n);
    HouseWalls(walls, wallHeights);
    HouseRoof(roof, roofHeights);
    CrateWood(crate);
    UnitCloth(cloth);
    return WriteTga(dir + "/Unit_body_bc.tga", cloth) && WriteTga(dir + "/House_walls_bc.tga", walls) && WriteTga(dir + "/House_walls_n.tga", NormalMap(wallHeights, 1.5f)) &&
           WriteTga(dir + "/House_roof_bc.tga", roof) && WriteTga(dir + "/House_roof_n.tga", NormalMap(roofHeights, 2.0f)) &&
           WriteTga(dir + "/Crate_bc.tga", crate);
}

bool WriteUITextures(const std::string& root)
{
    const std::string ui = root + "/UI";
    if (!MakeDirs(ui))
        return false;
    std::vector<uint8_t> splash(size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const float dx = float(x) - 127.5f, dy = float(y) - 127.5f;
            const float r = std::sqrt(dx * dx + dy * dy);
            const float ring = std::clamp(1.0f - std::fabs(r - 80.0f) / 10.0f, 0.0f, 1.0f);
            uint8_t* p = splash.data() + (size_t(y) * kSide + size_t(x)) * 4;
            p[0] = uint8_t(90 + 150 * ring);
            p[1] = uint8_t(30 + 190 * ring);
            p[2] = uint8_t(20 + 200 * ring);
            p[3] = 255;
        }
    constexpr int kPanel = 64;
    std::vector<uint8_t> panel(size_t(kPanel) * kPanel * 4);
    for (int y = 0; y < kPanel; ++y)
        for (int x = 0; x < kPanel; ++x)
        {
            uint8_t* p = panel.data() + (size_t(y) * kPanel + size_t(x)) * 4;
            const float dx = float(x) - 31.5f, dy = float(y) - 31.5f;
            const bool bInside = dx * dx + dy * dy <= 31.0f * 31.0f;
            const bool bFrame = dx * dx + dy * dy >= 27.0f * 27.0f;
            const int q = (x < 32 ? 0 : 1) + (y < 32 ? 0 : 2);
            static const uint8_t aQuarter[4][3] = {{40, 40, 220}, {40, 200, 40}, {220, 120, 30}, {200, 60, 200}};
            for (int c = 0; c < 3; ++c)
                p[c] = bFrame ? 255 : aQuarter[q][c];
            p[3] = bInside ? 255 : 0;
        }
    constexpr int kFrame = 96;
    std::vector<uint8_t> frame(size_t(kFrame) * kFrame * 4);
    for (int y = 0; y < kFrame; ++y)
        for (int x = 0; x < kFrame; ++x)
        {
            uint8_t* p = frame.data() + (size_t(y) * kFrame + size_t(x)) * 4;
            // Distance inside the rounded outline (corner radius 24).
            const float cx = std::clamp(float(x) + 0.5f, 24.0f, 72.0f), cy = std::clamp(float(y) + 0.5f, 24.0f, 72.0f);
            const float r = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
            const float inside = 24.0f - r; // > 0 inside the outline
            const bool bBorder = inside > 0.0f && inside < 10.0f;
            const bool bCentre = inside >= 10.0f;
            const float shade = bBorder ? 0.75f + 0.25f * std::sin(inside * 0.3f) : 1.0f;
            p[0] = uint8_t(bBorder ? 60 * shade : 70);
            p[1] = uint8_t(bBorder ? 190 * shade : 34);
            p[2] = uint8_t(bBorder ? 235 * shade : 24);
            p[3] = uint8_t(bBorder ? 255 : bCentre ? 200 : 0);
        }
    constexpr int kIcon = 16;
    std::vector<uint8_t> icon(size_t(kIcon) * kIcon * 4);
    for (int y = 0; y < kIcon; ++y)
        for (int x = 0; x < kIcon; ++x)
        {
            uint8_t* p = icon.data() + (size_t(y) * kIcon + size_t(x)) * 4;
            const float r = std::hypot(float(x) - 7.5f, float(y) - 7.5f);
            const uint8_t v = r < 5.5f ? 255 : 40;
            p[0] = p[1] = p[2] = v;
            p[3] = r < 7.5f ? 255 : 0;
        }
    constexpr int kMap = 64;
    std::vector<uint8_t> map(size_t(kMap) * kMap * 4);
    for (int y = 0; y < kMap; ++y)
        for (int x = 0; x < kMap; ++x)
        {
            uint8_t* p = map.data() + (size_t(y) * kMap + size_t(x)) * 4;
            const bool bLine = x % 8 == 0 || y % 8 == 0;
            p[0] = uint8_t(bLine ? 60 : 40);
            p[1] = uint8_t(bLine ? 130 : 100 + (Hash(uint32_t(x), uint32_t(y), 7) & 15));
            p[2] = uint8_t(bLine ? 80 : 50);
            p[3] = 255;
        }
    // Bars are tinted by their colours: the fill is white.
    constexpr int kBarW = 32, kBarH = 8;
    std::vector<uint8_t> fill(size_t(kBarW) * kBarH * 4), back(fill.size());
    for (int y = 0; y < kBarH; ++y)
        for (int x = 0; x < kBarW; ++x)
        {
            uint8_t* f = fill.data() + (size_t(y) * kBarW + size_t(x)) * 4;
            uint8_t* b = back.data() + (size_t(y) * kBarW + size_t(x)) * 4;
            f[0] = f[1] = f[2] = uint8_t(255 - 12 * y);
            f[3] = 255;
            const bool bRim = x == 0 || y == 0 || x == kBarW - 1 || y == kBarH - 1;
            b[0] = b[1] = b[2] = uint8_t(bRim ? 200 : 40);
            b[3] = 255;
        }
    return WriteTga(ui + "/SplashScreen.tga", splash) && WriteTga(ui + "/SamplePanel.tga", panel, kPanel) &&
           WriteTga(ui + "/SampleFrame.tga", frame, kFrame) && WriteTga(ui + "/MinimapIcon.tga", icon, kIcon) &&
           WriteTga(ui + "/SampleMinimap.tga", map, kMap) && WriteTga(ui + "/BarFill.tga", fill, kBarW, kBarH) &&
           WriteTga(ui + "/BarBack.tga", back, kBarW, kBarH);
}

bool WriteSystemTextures(const std::string& root)
{
    const std::string sys = root + "/CommonAssets/System", misc = root + "/Textures/Misc",
                      fallbacks = root + "/Fallbacks/Textures/Misc";
    if (!MakeDirs(sys) || !MakeDirs(misc) || !MakeDirs(fallbacks))
        return false;
    if (!WriteDds(sys + "/black.dds", Flat(4, 0, 0, 0), 4) || !WriteDds(sys + "/cyan.dds", Flat(4, 0, 255, 255), 4) ||
        !WriteErrorTextures(sys))
        return false;

    std::vector<float> clouds(size_t(kSide) * kSide), dissolve(clouds.size());
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const size_t i = size_t(y) * kSide + size_t(x);
            // Cover: fractal noise pushed apart so that clear sky and thick cloud both appear.
            const float c = (Fractal(float(x), float(y), 4, 101) - 0.5f) * 2.2f + 0.5f;
            clouds[i] = std::clamp(c, 0.0f, 1.0f);
            dissolve[i] = Fractal(float(x), float(y), 16, 202);
        }
    const std::vector<uint8_t> cloudTexels = Grey(clouds);
    if (!WriteDds(misc + "/clouds.dds", cloudTexels, kSide) || !WriteTga(misc + "/DissolveGlobal.tga", Grey(dissolve)) ||
        !WriteDds(fallbacks + "/clouds.dds", Shrink(cloudTexels, kSide, kSide / 32), 32))
        return false;

    // Puffs: each cell a blob whose edge wanders with noise of its own seed.
    constexpr int kCell = kSide / 2;
    std::vector<uint8_t> puffs(size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
        {
            const int cell = (y / kCell) * 2 + x / kCell;
            const float u = (float(x % kCell) + 0.5f) / kCell * 2.0f - 1.0f, v = (float(y % kCell) + 0.5f) / kCell * 2.0f - 1.0f;
            const float n = Fractal(float(x), float(y), 8, 303 + uint32_t(cell) * 7);
            const float r = std::sqrt(u * u + v * v) / (0.62f + 0.3f * n);
            const float a = std::clamp(1.0f - r, 0.0f, 1.0f);
            uint8_t* t = &puffs[(size_t(y) * kSide + size_t(x)) * 4];
            t[0] = t[1] = t[2] = Byte(0.8f + 0.2f * n);
            t[3] = Byte(a * a * (3.0f - 2.0f * a) * (0.7f + 0.3f * n));
        }
    if (!WriteDds(misc + "/puffs.dds", puffs, kSide))
        return false;

    // The trail's streaks: u runs along the trail from its newest end, v across it. Warm white
    // at the head cooling to blue behind it; the coverage is densest mid-ribbon, streaked along u.
    constexpr int kTrail = 32;
    std::vector<uint8_t> trail(size_t(kTrail) * kTrail * 4);
    for (int y = 0; y < kTrail; ++y)
        for (int x = 0; x < kTrail; ++x)
        {
            const float u = (float(x) + 0.5f) / kTrail, v = (float(y) + 0.5f) / kTrail * 2.0f - 1.0f;
            const float streak = 0.75f + 0.25f * float(Hash(uint32_t(y), 0, 404) & 0xFF) / 255.0f;
            const float across = std::clamp(1.0f - v * v, 0.0f, 1.0f);
            uint8_t* t = &trail[(size_t(y) * kTrail + size_t(x)) * 4];
            t[2] = Byte(1.0f - 0.55f * u);
            t[1] = Byte(0.95f - 0.35f * u);
            t[0] = Byte(0.8f + 0.2f * u);
            t[3] = Byte(across * streak);
        }
    if (!WriteDds(misc + "/trail.dds", trail, kTrail))
        return false;

    constexpr int kBrdf = 64;
    std::vector<uint8_t> brdf(size_t(kBrdf) * kBrdf * 4);
    for (int y = 0; y < kBrdf; ++y)
        for (int x = 0; x < kBrdf; ++x)
        {
            float scale = 0, bias = 0;
            IntegrateBrdf((float(x) + 0.5f) / kBrdf, (float(y) + 0.5f) / kBrdf, scale, bias);
            uint8_t* p = brdf.data() + (size_t(y) * kBrdf + size_t(x)) * 4;
            p[0] = 0;
            p[1] = Byte(bias);
            p[2] = Byte(scale);
            p[3] = 255;
        }
    return WriteDds(misc + "/ShlickBrdf.dds", brdf, kBrdf) && WriteUITextures(root);
}

bool WriteLayer(const std::string& dir, const Layer& l, uint32_t seed)
{
    std::vector<float> h(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            h[size_t(y) * kSide + size_t(x)] = Fractal(float(x), float(y), l.cells, seed);
    std::vector<uint8_t> bc(size_t(kSide) * kSide * 4), rm(bc.size()), nm;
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
        }
    nm = NormalMap(h, l.bumps);
    const std::string stem = dir + "/" + l.name;
    return WriteTga(stem + "_bc.tga", bc) && WriteTga(stem + "_rm.tga", rm) && WriteTga(stem + "_nm.tga", nm);
}

bool WriteBrushTextures(const std::string& root)
{
    constexpr int kBrush = 64;
    const std::string patterns = root + "/CommonAssets/UI/Editor/TerrainBrushes";
    const std::string stamps = root + "/CommonAssets/Editor/ZBrush";
    if (!MakeDirs(patterns) || !MakeDirs(stamps))
        return false;
    std::vector<float> white(kBrush * kBrush, 1.0f), spots(white.size()), stripes(white.size()), ridge(white.size());
    for (int y = 0; y < kBrush; ++y)
        for (int x = 0; x < kBrush; ++x)
        {
            const size_t i = size_t(y * kBrush + x);
            // The noise lattice is laid out over kSide texels: four cells across the pattern.
            const float n = Fractal(float(x * 4), float(y * 4), 4, 41);
            spots[i] = std::clamp((n - 0.45f) * 4.0f, 0.0f, 1.0f);
            stripes[i] = 0.5f + 0.5f * std::sin(float(x + y) * 6.2831853f / 16.0f);
            const float d = std::fabs(float(x) - 31.5f) / 31.5f;
            ridge[i] = (1.0f - d * d) * (0.6f + 0.4f * std::sin(float(y) * 3.1415927f / 63.0f));
        }
    return WriteTga(patterns + "/default.tga", Grey(white), kBrush) &&
           WriteTga(patterns + "/spots.tga", Grey(spots), kBrush) &&
           WriteTga(patterns + "/stripes.tga", Grey(stripes), kBrush) &&
           WriteTga(stamps + "/ridge.tga", Grey(ridge), kBrush);
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage =
        "usage: texgen OUTPUT | texgen --system OUTPUT | texgen --materials OUTPUT | texgen --brushes OUTPUT\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {"--system", "--materials", "--brushes"}); nExit >= 0)
        return nExit;
    if (argc == 3 && std::string(argv[1]) == "--brushes")
    {
        if (WriteBrushTextures(argv[2]))
            return 0;
        std::fprintf(stderr, "texgen: cannot write the brush textures below %s\n", argv[2]);
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--system")
    {
        if (WriteSystemTextures(argv[2]))
            return 0;
        std::fprintf(stderr, "texgen: cannot write the system textures below %s\n", argv[2]);
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--materials")
    {
        if (WriteMaterialTextures(argv[2]))
            return 0;
        std::fprintf(stderr, "texgen: cannot write the material textures below %s\n", argv[2]);
        return 1;
    }
    if (argc != 2)
        return ToolArgs::Refuse(kUsage);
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
