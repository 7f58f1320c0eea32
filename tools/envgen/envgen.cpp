// envgen: writes the sample environment with the engine's own cube writer.
//   envgen OUTPUT   writes OUTPUT/Textures/Env/SampleSpecular.dds (a float cube, format 21, edge
//                   32, six levels) and OUTPUT/BinAssets/EnvSample.lua, which returns the nine
//                   RGB harmonic coefficients of the environment's irradiance (27 numbers).
// The environment is analytic: a sky that brightens towards the zenith, a warm glow around a
// sun direction and a dim ground. Each level averages the one above it.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/image/imgDds.h"
#include "../toolArgs.h"

namespace {

// The edge halves down to exactly one texel: 32, 16, 8, 4, 2, 1. A seventh level would have width
// 0, so change both constants together.
constexpr int32_t nEdge = 32;
constexpr int32_t nMips = 6;
constexpr double fPi = 3.14159265358979323846;

struct Rgb
{
    double r, g, b;
};

// Texel centre (s, t) of a face, t counted from the face image's first row, to its direction;
// faces +X, -X, +Y, -Y, +Z, -Z.
void FaceDirection(int f, double s, double t, double d[3])
{
    // Moves s and t from 0..1 to -1..1 on a cube of half-edge 1; the centre of face 0 (s = t =
    // 0.5) gives (1, 0, 0).
    const double sc = 2.0 * s - 1.0, tc = 2.0 * t - 1.0;
    const double a[6][3] = {{1, -tc, -sc}, {-1, -tc, sc}, {sc, 1, tc}, {sc, -1, -tc}, {sc, -tc, 1}, {-sc, -tc, -1}};
    const double l = std::sqrt(a[f][0] * a[f][0] + a[f][1] * a[f][1] + a[f][2] * a[f][2]);
    for (int i = 0; i < 3; ++i)
        d[i] = a[f][i] / l;
}

Rgb Radiance(const double d[3])
{
    // Z points up. The ground is darkest straight down, 0.13, 0.11, 0.09 at z = -1, so no channel
    // goes negative.
    const double z = d[2];
    if (z < 0.0)
        return {0.18 + 0.05 * z, 0.15 + 0.04 * z, 0.12 + 0.03 * z};
    // Already of unit length (0.2304 + 0.1296 + 0.64 = 1), so the dot product with a unit d is the
    // cosine of the angle between them.
    const double sun[3] = {0.48, 0.36, 0.8};
    const double c = d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2];
    // Without the clamp the even power would light a second glow opposite the sun.
    const double glow = std::pow(std::max(c, 0.0), 16.0) * 2.5;
    return {0.35 + 0.25 * z + glow, 0.5 + 0.3 * z + glow * 0.85, 0.8 + 0.35 * z + glow * 0.6};
}

uint16_t Half(float f)
{
    const uint32_t u = std::bit_cast<uint32_t>(f);
    const uint32_t uSign = (u >> 16) & 0x8000;
    // Moves the exponent from float's bias of 127 to half's 15: 1.0f has 127 stored, becomes 15
    // and ends as 0x3C00.
    const int32_t nExp = int32_t((u >> 23) & 0xFF) - 127 + 15;
    uint32_t uMant = u & 0x7FFFFF;
    // Magnitudes of 65536 and up become infinity, and so does a NaN, since its mantissa is
    // dropped.
    if (nExp >= 31)
        return uint16_t(uSign | 0x7C00);
    if (nExp <= 0)
        return uint16_t(uSign); // tiny values flush to zero
    // Round to nearest, ties away: enough for sample content.
    uint32_t h = uSign | (uint32_t(nExp) << 10) | (uMant >> 13);
    // Bit 12 is the highest of the 13 dropped bits, worth half a unit. A carry out of a full
    // mantissa runs into the exponent, as it should: 0x3FFF, just under 2, becomes 0x4000, which
    // is 2.
    if (uMant & 0x1000)
        ++h;
    return uint16_t(h);
}

// Solid angle of texel (i, j) of an edge-n face.
double TexelSolidAngle(int i, int j, int n)
{
    // A is the signed solid angle of the rectangle from the face's centre to (x, y), so a texel is
    // the signed sum over its four corners. With n = 1 each corner adds pi/6, giving 2 pi/3, a
    // sixth of the sphere.
    auto A = [](double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0)); };
    const double x0 = 2.0 * i / n - 1.0, x1 = 2.0 * (i + 1) / n - 1.0;
    const double y0 = 2.0 * j / n - 1.0, y1 = 2.0 * (j + 1) / n - 1.0;
    return A(x0, y0) - A(x0, y1) - A(x1, y0) + A(x1, y1);
}

void Basis(const double d[3], double Y[9])
{
    const double x = d[0], y = d[1], z = d[2];
    // Real spherical harmonics of bands 0, 1 and 2, taking entries 0, 1 to 3 and 4 to 8. The
    // direction must have unit length, and whoever evaluates the coefficients needs this same
    // order and these signs.
    Y[0] = 0.282095;
    Y[1] = -0.488603 * y;
    Y[2] = 0.488603 * z;
    Y[3] = -0.488603 * x;
    Y[4] = 1.092548 * x * y;
    Y[5] = -1.092548 * y * z;
    Y[6] = 0.946175 * z * z - 0.315392;
    Y[7] = -1.092548 * x * z;
    Y[8] = 0.546274 * (x * x - y * y);
}

bool MakeDirs(const std::string& sPath)
{
    // Makes each parent before its child: "out/Textures" makes "out", then "out/Textures".
    // Starting at 1 skips the empty prefix before the leading slash of an absolute path.
    for (size_t i = 1; i <= sPath.size(); ++i)
        if (i == sPath.size() || sPath[i] == '/')
        {
            const std::string s = sPath.substr(0, i);
            if (mkdir(s.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    return true;
}

bool WriteFile(const std::string& sPath, const void* p, size_t n)
{
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(p, 1, n, f) == n;
    // fclose comes first so that the file is closed even after a short write; it also reports data
    // that fails to reach the file when the buffer is flushed.
    return std::fclose(f) == 0 && bOk;
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: envgen OUTPUT\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {}); nExit >= 0)
        return nExit;
    if (argc != 2)
        return ToolArgs::Refuse(kUsage);
    const std::string sOut = argv[1];

    // Level 0 from the radiance, the rest as 2 x 2 averages.
    std::vector<std::vector<Rgb>> levels(6 * nMips);
    // Levels lie face by face, largest first, at f * nMips + m: level 1 of face 2 is entry 13.
    for (int f = 0; f < 6; ++f)
    {
        std::vector<Rgb>& l0 = levels[size_t(f * nMips)];
        l0.resize(size_t(nEdge * nEdge));
        for (int t = 0; t < nEdge; ++t)
            for (int s = 0; s < nEdge; ++s)
            {
                double d[3];
                FaceDirection(f, (s + 0.5) / nEdge, (t + 0.5) / nEdge, d);
                l0[size_t(t * nEdge + s)] = Radiance(d);
            }
        for (int m = 1; m < nMips; ++m)
        {
            const int w = nEdge >> m;
            const std::vector<Rgb>& up = levels[size_t(f * nMips + m - 1)];
            std::vector<Rgb>& l = levels[size_t(f * nMips + m)];
            l.resize(size_t(w * w));
            for (int t = 0; t < w; ++t)
                for (int s = 0; s < w; ++s)
                {
                    Rgb c{0, 0, 0};
                    for (int k = 0; k < 4; ++k)
                    {
                        // The level above is 2 * w wide; k / 2 picks the row of the 2 x 2 block
                        // and k % 2 the column. For w = 16, t = 1, s = 3, k = 3 that is row 3,
                        // column 7: entry 103.
                        const Rgb& u = up[size_t((2 * t + k / 2) * 2 * w + 2 * s + k % 2)];
                        c.r += u.r * 0.25, c.g += u.g * 0.25, c.b += u.b * 0.25;
                    }
                    l[size_t(t * w + s)] = c;
                }
        }
    }
    // Sized once up front. apLevels points into these vectors, so they must stay unchanged until
    // the cube is written.
    std::vector<std::vector<uint16_t>> halves(levels.size());
    std::vector<const void*> apLevels;
    std::vector<int32_t> aPitches;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        for (const Rgb& c : levels[i])
            for (double v : {c.r, c.g, c.b, 1.0})
                halves[i].push_back(Half(float(v)));
        const int w = nEdge >> (i % nMips);
        apLevels.push_back(halves[i].data());
        // Four halves of 2 bytes make 8 bytes a texel, so level 0 has rows of 256 bytes.
        aPitches.push_back(w * 8);
    }
    Tamb::BlockPtr b;
    Tamb::CreateMemBlock(b, 1 << 16);
    if (Tamb::ErrorText e = Tamb::WriteFloatCubeDds(b, nEdge, nMips, 6, 21, apLevels.data(), aPitches.data()))
    {
        std::fprintf(stderr, "envgen: %s\n", e);
        return 1;
    }
    const std::string sCubeDir = sOut + "/Textures/Env", sLuaDir = sOut + "/BinAssets";
    if (!MakeDirs(sCubeDir) || !MakeDirs(sLuaDir) ||
        !WriteFile(sCubeDir + "/SampleSpecular.dds", b->GetData(), size_t(b->GetSize())))
    {
        std::fprintf(stderr, "envgen: cannot write below %s\n", sOut.c_str());
        return 1;
    }

    // Radiance projected on the basis, then convolved with the cosine lobe: the irradiance.
    double c[9][3] = {};
    for (int f = 0; f < 6; ++f)
        for (int t = 0; t < nEdge; ++t)
            for (int s = 0; s < nEdge; ++s)
            {
                double d[3], Y[9];
                FaceDirection(f, (s + 0.5) / nEdge, (t + 0.5) / nEdge, d);
                Basis(d, Y);
                // Texels near a face's corners cover less of the sphere than those at its centre;
                // unweighted, the corners would count too much.
                const double w = TexelSolidAngle(s, t, nEdge);
                const Rgb& L = levels[size_t(f * nMips)][size_t(t * nEdge + s)];
                for (int i = 0; i < 9; ++i)
                {
                    c[i][0] += L.r * Y[i] * w;
                    c[i][1] += L.g * Y[i] * w;
                    c[i][2] += L.b * Y[i] * w;
                }
            }
    // One factor for each band of the cosine lobe. The result is irradiance, not divided by pi: a
    // constant radiance L comes back as pi * L.
    const double aBand[9] = {fPi, 2 * fPi / 3, 2 * fPi / 3, 2 * fPi / 3, fPi / 4, fPi / 4, fPi / 4, fPi / 4, fPi / 4};
    std::string sLua = "-- Written by envgen: the irradiance harmonics of Textures/Env/SampleSpecular.dds,\n"
                       "-- coefficient 0 red, green, blue, then coefficient 1 ...\nreturn {\n";
    for (int i = 0; i < 9; ++i)
    {
        char sz[128];
        std::snprintf(sz, sizeof sz, "\t%.7g, %.7g, %.7g,\n", c[i][0] * aBand[i], c[i][1] * aBand[i],
                      c[i][2] * aBand[i]);
        sLua += sz;
    }
    sLua += "}\n";
    // The cube is already on disk here, so a failure leaves it without its matching coefficients;
    // the exit code of 1 tells the caller.
    if (!WriteFile(sLuaDir + "/EnvSample.lua", sLua.data(), sLua.size()))
    {
        std::fprintf(stderr, "envgen: cannot write %s/EnvSample.lua\n", sLuaDir.c_str());
        return 1;
    }
    return 0;
}
