// Block compression of baked chunks on the OpenGL device: bake targets filled from a small height
// map are encoded by the compute effects, copied into the chunk's BC textures, read back and
// decoded by libsquish; every level must stay close to the uncompressed bake. Then whole bakes:
// layers, a ground decal, and layer borders softened by their blur radius.
#include <gtest/gtest.h>

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Kesh/objects/objFlags.h"
#include "Kesh/objects/objGameObject.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaMesh.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/scene/reStateRenderData.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/device/reVertexFormats.h"
#include "Vell/effects/reTerrainBake.h"
#include "Vell/effects/reTerrainChunks.h"
#include "Vell/effects/reTerrainDecal.h"
#include "Vell/effects/reTerrainEffectParams.h"
#include "Vell/shaders/reShaderCache.h"
#include "effects/terrainTestUtil.h"
#include "entities/entTestUtil.h"
#include "glTestFixture.h"

using namespace Vell;

namespace {

constexpr int32_t nChunk = 128;

// A rolling height map with a ridge, and what a bake makes of it: sand, rock and grass by height
// in the colour target, the slope's normal with roughness and metal in the second, a glow and
// the height in the third (B, G, R, A bytes).
struct BakeImages
{
    std::vector<uint8_t> aTargets[3];

    explicit BakeImages(int32_t n)
    {
        auto Height = [n](float x, float y) {
            const float u = x / float(n), v = y / float(n);
            return 0.5f + 0.25f * std::sin(u * 9.0f) * std::cos(v * 7.0f) + 0.2f * std::exp(-40.0f * (u - v) * (u - v)) +
                   0.03f * std::sin(u * 61.0f + v * 47.0f);
        };
        for (auto& a : aTargets)
            a.resize(size_t(n) * size_t(n) * 4);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                const float h = std::clamp(Height(float(x), float(y)), 0.0f, 1.0f);
                const float dx = (Height(float(x) + 1.0f, float(y)) - Height(float(x) - 1.0f, float(y))) * 8.0f;
                const float dy = (Height(float(x), float(y) + 1.0f) - Height(float(x), float(y) - 1.0f)) * 8.0f;
                const float l = std::sqrt(dx * dx + dy * dy + 1.0f);
                const float sand[3] = {0.86f, 0.76f, 0.52f}, rock[3] = {0.45f, 0.42f, 0.40f},
                            grass[3] = {0.30f, 0.55f, 0.22f};
                float c[3];
                for (int i = 0; i < 3; ++i)
                    c[i] = h < 0.5f ? sand[i] + (rock[i] - sand[i]) * (h * 2.0f)
                                    : rock[i] + (grass[i] - rock[i]) * ((h - 0.5f) * 2.0f);
                uint8_t* p0 = &aTargets[0][(size_t(y) * size_t(n) + size_t(x)) * 4];
                uint8_t* p1 = &aTargets[1][(size_t(y) * size_t(n) + size_t(x)) * 4];
                uint8_t* p2 = &aTargets[2][(size_t(y) * size_t(n) + size_t(x)) * 4];
                auto Byte = [](float f) { return uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
                // B, G, R, A.
                p0[0] = Byte(c[2]), p0[1] = Byte(c[1]), p0[2] = Byte(c[0]), p0[3] = 255;
                p1[2] = Byte(-dx / l * 0.5f + 0.5f), p1[1] = Byte(-dy / l * 0.5f + 0.5f);
                p1[0] = Byte(0.3f + 0.5f * h), p1[3] = Byte(h > 0.7f ? 0.8f : 0.1f);
                p2[2] = Byte(h > 0.8f ? (h - 0.8f) * 5.0f : 0.0f), p2[1] = Byte(h), p2[0] = 0, p2[3] = 255;
            }
    }
};

double Psnr(const std::vector<double>& aErrors)
{
    double fSum = 0.0;
    for (double e : aErrors)
        fSum += e * e;
    const double fMse = fSum / double(std::max<size_t>(aErrors.size(), 1));
    return fMse <= 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / fMse);
}

class TerrainCompressGolden : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(64, 64));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("shader_tests")));
        m_nMips = TerrainMipCount(nChunk);
        CreateTerrainBakeResources(nChunk, m_nMips, 1);
        for (int32_t h : g_TerrainBake.ahBlockTargets)
            ASSERT_GE(h, 0);
        ASSERT_GE(g_TerrainBake.hBlockTables, 0);
        CreateTerrainChunkTextures(m_Chunk, true, nChunk, m_nMips);
        for (int32_t h : m_Chunk.ahTextures)
            ASSERT_GE(h, 0);
    }
    void TearDown() override
    {
        SetGLBlockCopyByReadback(false);
        ReleaseTerrainChunkTextures(m_Chunk);
        ReleaseTerrainBakeResources();
        GLFixture::TearDown();
    }

    // The bake targets' level as bytes (B, G, R, A).
    std::vector<uint8_t> ReadTarget(int32_t i, int32_t nMip)
    {
        const int32_t n = nChunk >> nMip;
        std::vector<uint8_t> a(size_t(n) * size_t(n) * 4);
        m_pDevice->ReadImage(g_TerrainBake.ahBakeTargets[i], nMip, 0, 0, 0, n, n, n * 4, a.data());
        return a;
    }
    // A chunk texture's level decoded to R, G, B, A bytes: BC1 by libsquish; BC4 and BC5 (which
    // the installed libsquish does not decode) by the format's own rule, one or two channels.
    std::vector<uint8_t> Decode(int32_t k, int32_t nMip, int flags)
    {
        const int32_t n = nChunk >> nMip;
        const int32_t nBlockBytes = flags == squish::kDxt1 || flags == squish::kBc4 ? 8 : 16;
        std::vector<uint8_t> blocks(size_t(n / 4) * size_t(n / 4) * size_t(nBlockBytes));
        m_pDevice->ReadImage(m_Chunk.ahTextures[k], nMip, 0, 0, 0, n, n, (n / 4) * nBlockBytes, blocks.data());
        std::vector<uint8_t> rgba(size_t(n) * size_t(n) * 4);
        if (flags == squish::kDxt1)
        {
            squish::DecompressImage(rgba.data(), n, n, blocks.data(), flags);
            return rgba;
        }
        const int32_t nChannels = flags == squish::kBc4 ? 1 : 2;
        for (int32_t by = 0; by < n / 4; ++by)
            for (int32_t bx = 0; bx < n / 4; ++bx)
                for (int32_t c = 0; c < nChannels; ++c)
                {
                    const uint8_t* b = &blocks[(size_t(by) * size_t(n / 4) + size_t(bx)) * size_t(nBlockBytes) + size_t(c) * 8];
                    const int v0 = b[0], v1 = b[1];
                    int palette[8] = {v0, v1};
                    for (int i = 1; i < 7; ++i)
                        palette[i + 1] = v0 > v1 ? ((7 - i) * v0 + i * v1) / 7 : (i < 5 ? ((5 - i) * v0 + i * v1) / 5 : (i == 5 ? 0 : 255));
                    uint64_t bits = 0;
                    for (int i = 0; i < 6; ++i)
                        bits |= uint64_t(b[2 + i]) << (8 * i);
                    for (int t = 0; t < 16; ++t)
                    {
                        const size_t p = (size_t(by * 4 + t / 4) * size_t(n) + size_t(bx * 4 + t % 4)) * 4;
                        rgba[p + size_t(c)] = uint8_t(palette[(bits >> (3 * t)) & 7]);
                    }
                }
        return rgba;
    }
    // PSNR of decoded channels against channels of a bake target.
    double Compare(const std::vector<uint8_t>& decoded, std::initializer_list<int> decodedChannels,
                   const std::vector<uint8_t>& target, std::initializer_list<int> targetChannels)
    {
        std::vector<double> errors;
        for (size_t p = 0; p < decoded.size() / 4; ++p)
        {
            auto d = decodedChannels.begin();
            for (int t : targetChannels)
                errors.push_back(double(decoded[p * 4 + size_t(*d++)]) - double(target[p * 4 + size_t(t)]));
        }
        return Psnr(errors);
    }

    TerrainChunk m_Chunk;
    int32_t m_nMips = 0;
};

TEST_F(TerrainCompressGolden, DecodedChunksStayCloseToTheBake)
{
    const BakeImages images(nChunk);
    for (int32_t i = 0; i < 3; ++i)
    {
        m_pDevice->UpdateImage(g_TerrainBake.ahBakeTargets[i], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4,
                               images.aTargets[i].data());
        m_pDevice->GenerateMips(g_TerrainBake.ahBakeTargets[i]);
    }
    // High and low quality through the image copy, then high quality through a read-back into
    // fresh textures (the way taken where the copy is refused).
    for (const auto& [bHigh, bReadback] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}})
    {
        SCOPED_TRACE(std::string(bHigh ? "high quality" : "low quality") + (bReadback ? ", read back" : ""));
        SetGLBlockCopyByReadback(bReadback);
        if (bReadback)
        {
            ReleaseTerrainChunkTextures(m_Chunk);
            CreateTerrainChunkTextures(m_Chunk, true, nChunk, m_nMips);
        }
        m_pDevice->SetConstantBuffers(7, g_TerrainBake.hBlockTables, 32);
        CompressTerrainChunk(m_Chunk, {0, 0, nChunk, nChunk}, m_nMips, bHigh);
        m_pDevice->SetConstantBuffers(7, -1, 32);
        for (int32_t m = 0; m < m_nMips; ++m)
        {
            SCOPED_TRACE(m);
            const std::vector<uint8_t> colour = ReadTarget(0, m), normalRM = ReadTarget(1, m), sih = ReadTarget(2, m);
            // Colour: R, G, B decoded against R, G, B stored as B, G, R.
            const double fColour = Compare(Decode(1, m, squish::kDxt1), {0, 1, 2}, colour, {2, 1, 0});
            const double fNormal = Compare(Decode(0, m, squish::kBc5), {0, 1}, normalRM, {2, 1});
            const double fRM = Compare(Decode(2, m, squish::kBc5), {0, 1}, normalRM, {0, 3});
            const double fHeight = Compare(Decode(3, m, squish::kBc4), {0}, sih, {1});
            const double fGlow = Compare(Decode(4, m, squish::kBc4), {0}, sih, {2});
            EXPECT_GE(fColour, 30.0);
            EXPECT_GE(fNormal, 30.0);
            EXPECT_GE(fRM, 30.0);
            EXPECT_GE(fHeight, 30.0);
            EXPECT_GE(fGlow, 30.0);
            // Not a copy of the input: the chunk holds real blocks (BC1 cannot be lossless here).
            EXPECT_LT(fColour, 99.0);
        }
    }
}

TEST_F(TerrainCompressGolden, OnlyTheDirtyRectangleIsRewritten)
{
    const BakeImages images(nChunk);
    std::vector<uint8_t> black(size_t(nChunk) * size_t(nChunk) * 4, 0);
    for (int32_t i = 0; i < 3; ++i)
    {
        m_pDevice->UpdateImage(g_TerrainBake.ahBakeTargets[i], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4, black.data());
        m_pDevice->GenerateMips(g_TerrainBake.ahBakeTargets[i]);
    }
    m_pDevice->SetConstantBuffers(7, g_TerrainBake.hBlockTables, 32);
    CompressTerrainChunk(m_Chunk, {0, 0, nChunk, nChunk}, m_nMips, true);
    for (int32_t i = 0; i < 3; ++i)
    {
        m_pDevice->UpdateImage(g_TerrainBake.ahBakeTargets[i], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4,
                               images.aTargets[i].data());
        m_pDevice->GenerateMips(g_TerrainBake.ahBakeTargets[i]);
    }
    // A 64-texel square on 8-texel boundaries of mip 0 (4-texel ones of mip 1).
    const TTerrainTexelRect dirty{32, 16, 96, 80};
    CompressTerrainChunk(m_Chunk, dirty, m_nMips, true);
    m_pDevice->SetConstantBuffers(7, -1, 32);
    const std::vector<uint8_t> colour = Decode(1, 0, squish::kDxt1);
    const std::vector<uint8_t> target = ReadTarget(0, 0);
    int32_t nInsideOff = 0, nOutsideSet = 0;
    for (int32_t y = 0; y < nChunk; ++y)
        for (int32_t x = 0; x < nChunk; ++x)
        {
            const size_t p = (size_t(y) * nChunk + size_t(x)) * 4;
            const bool bInside = x >= dirty.x0 && x < dirty.x1 && y >= dirty.y0 && y < dirty.y1;
            const int nDiff = std::abs(int(colour[p]) - int(target[p + 2]));
            if (bInside && nDiff > 24)
                ++nInsideOff;
            if (!bInside && (colour[p] | colour[p + 1] | colour[p + 2]) != 0)
                ++nOutsideSet;
        }
    EXPECT_EQ(nInsideOff, 0);
    EXPECT_EQ(nOutsideSet, 0);
}

} // namespace

namespace {

// The whole bake of a small map, once compressed and once not: the masks of two layers from the
// type map, the layers' textures blended through them, and for the compressed chunk the blocks.
class TerrainBakeGolden : public TerrainCompressGolden
{
protected:
    void TearDown() override
    {
        ReleaseTerrainScene();
        ShutdownTerrainRendering();
        for (int32_t h : m_aLayerTextures)
            m_pDevice->DestroyResource(h);
        Kesh::Vars::vell_TR_MaxChunks.m_nValue = 100;
        Kesh::Vars::vell_TR_ChunkSize.m_nValue = 512;
        TerrainCompressGolden::TearDown();
    }
    // A layer texture of one colour with a darker checker, full mip chain.
    int32_t LayerTexture(uint8_t r, uint8_t g, uint8_t b)
    {
        constexpr int32_t n = 64;
        const int32_t h = m_pDevice->CreateTexture2D(n, n, 1, 7, 3, 0, nullptr);
        std::vector<uint8_t> px(size_t(n) * n * 4);
        for (int32_t y = 0; y < n; ++y)
            for (int32_t x = 0; x < n; ++x)
            {
                const int k = ((x / 8) + (y / 8)) & 1 ? 20 : 0;
                uint8_t* p = &px[(size_t(y) * n + size_t(x)) * 4];
                p[0] = uint8_t(std::max(b - k, 0)), p[1] = uint8_t(std::max(g - k, 0)), p[2] = uint8_t(std::max(r - k, 0));
                p[3] = 255;
            }
        m_pDevice->UpdateImage(h, 0, 0, 0, 0, n, n, n * 4, px.data());
        m_pDevice->GenerateMips(h);
        m_aLayerTextures.push_back(h);
        return h;
    }

    std::vector<int32_t> m_aLayerTextures;
    terrain_test::Ground m_Ground{64, 64}; // outlives the scene's analysis tasks
};

TEST_F(TerrainBakeGolden, CompressedBakeMatchesTheUncompressedOne)
{
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 1;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = nChunk;
    InitTerrainRendering();
    TerrainRenderer& r = g_TerrainRenderer;
    CreateTerrainBakeResources(nChunk, r.nMipCount, 2);
    std::vector<TTerrainLayerTextures> layers(2);
    layers[0].bNamed = layers[1].bNamed = true;
    const uint8_t aColours[2][3] = {{220, 195, 130}, {110, 105, 100}};
    for (int32_t k = 0; k < 2; ++k)
        for (int32_t j = 0; j < 3; ++j)
            layers[size_t(k)].ahTextures[j] = LayerTexture(aColours[k][0], aColours[k][1], aColours[k][2]);
    ASSERT_GT(CreateTerrainLayerArrays(layers, 0), 0);

    // A 64-cell map: a round hill of rock on sand.
    terrain_test::Ground& ground = m_Ground;
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
        {
            const float d = std::hypot(float(x) - 30.0f, float(y) - 34.0f);
            ground.aTypes[size_t(y) * 64 + size_t(x)] = d < 18.0f ? 1 : 0;
        }
    ASSERT_TRUE(r.bCompressed);
    CreateTerrainSceneFrom(ground.source);
    ASSERT_TRUE(r.pScene);
    TerrainChunk& root = r.pScene->aPatches[0]->m_RootChunk;
    const TerrainNode& node = r.pScene->aPatches[0]->m_aNodes[0];
    std::vector<std::vector<uint8_t>> decoded;
    std::swap(m_Chunk, root); // the fixture's readers look at m_Chunk
    decoded.push_back(Decode(1, 0, squish::kDxt1));
    std::swap(m_Chunk, root);

    // The same bake into the three targets of an uncompressed chunk.
    r.bCompressed = false;
    ReleaseTerrainChunkTextures(root);
    CreateTerrainChunkTextures(root, false, nChunk, r.nMipCount);
    const float e = node.Margin();
    std::vector<TTerrainRect> rects{{node.x - e, node.y - e, node.x + node.fSize + e, node.y + node.fSize + e}};
    BakeTerrainChunk(*r.pScene, root, rects);
    std::vector<uint8_t> colour(size_t(nChunk) * nChunk * 4);
    m_pDevice->ReadImage(root.ahTextures[0], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4, colour.data());
    r.bCompressed = true;

    EXPECT_GE(Compare(decoded[0], {0, 1, 2}, colour, {2, 1, 0}), 30.0);
    // Both layers show: sand at a corner, rock at the hill's middle.
    auto At = [&](int32_t cx, int32_t cy) {
        const float s = float(nChunk) / node.fExtendedSize;
        const int32_t x = int32_t((float(cx) + 0.5f - (node.x - e)) * s), y = int32_t((float(cy) + 0.5f - (node.y - e)) * s);
        return &colour[(size_t(y) * nChunk + size_t(x)) * 4];
    };
    EXPECT_NEAR(At(2, 2)[2], 220 - 10, 14);
    EXPECT_NEAR(At(30, 34)[2], 110 - 10, 14);
}

// A map of one layer: its layer arrays and masks hold a single layer, and the bake must still
// show that layer's texture everywhere (not the flat grey of arrays the samplers cannot read).
TEST_F(TerrainBakeGolden, OneLayerMapBakesItsLayer)
{
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 1;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = nChunk;
    InitTerrainRendering();
    TerrainRenderer& r = g_TerrainRenderer;
    CreateTerrainBakeResources(nChunk, r.nMipCount, 1);
    std::vector<TTerrainLayerTextures> layers(1);
    layers[0].bNamed = true;
    for (int32_t j = 0; j < 3; ++j)
        layers[0].ahTextures[j] = LayerTexture(200, 60, 30);
    ASSERT_GT(CreateTerrainLayerArrays(layers, 0), 0);

    CreateTerrainSceneFrom(m_Ground.source);
    ASSERT_TRUE(r.pScene);
    TerrainChunk& root = r.pScene->aPatches[0]->m_RootChunk;
    const TerrainNode& node = r.pScene->aPatches[0]->m_aNodes[0];
    r.bCompressed = false;
    ReleaseTerrainChunkTextures(root);
    CreateTerrainChunkTextures(root, false, nChunk, r.nMipCount);
    const float e = node.Margin();
    std::vector<TTerrainRect> rects{{node.x - e, node.y - e, node.x + node.fSize + e, node.y + node.fSize + e}};
    BakeTerrainChunk(*r.pScene, root, rects);
    std::vector<uint8_t> colour(size_t(nChunk) * nChunk * 4);
    m_pDevice->ReadImage(root.ahTextures[0], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4, colour.data());
    r.bCompressed = true;

    // Every texel is the layer's colour less at most its checker (B, G, R bytes).
    int32_t nOff = 0;
    for (size_t p = 0; p < colour.size(); p += 4)
        if (std::abs(int(colour[p + 2]) - 190) > 16 || std::abs(int(colour[p + 1]) - 50) > 16 ||
            std::abs(int(colour[p]) - 20) > 16)
            ++nOff;
    EXPECT_EQ(nOff, 0) << "first texel B, G, R: " << int(colour[0]) << ", " << int(colour[1]) << ", "
                       << int(colour[2]);
}

// Layer textures repeat across the chunk whatever address mode an earlier draw left on the
// texture units: a ramp across one layer texture must come back in every cell of the map.
TEST_F(TerrainBakeGolden, LayerTexturesRepeatAcrossTheChunk)
{
    Kesh::Vars::vell_TR_MaxChunks.m_nValue = 1;
    Kesh::Vars::vell_TR_ChunkSize.m_nValue = nChunk;
    InitTerrainRendering();
    TerrainRenderer& r = g_TerrainRenderer;
    CreateTerrainBakeResources(nChunk, r.nMipCount, 2);
    constexpr int32_t n = 64;
    const int32_t hRamp = m_pDevice->CreateTexture2D(n, n, 1, 1, 3, 0, nullptr);
    m_aLayerTextures.push_back(hRamp);
    std::vector<uint8_t> px(size_t(n) * n * 4);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            for (int32_t c = 0; c < 4; ++c)
                px[(size_t(y) * n + size_t(x)) * 4 + size_t(c)] = c == 3 ? 255 : uint8_t(4 * x);
    m_pDevice->UpdateImage(hRamp, 0, 0, 0, 0, n, n, n * 4, px.data());
    std::vector<TTerrainLayerTextures> layers(2);
    for (TTerrainLayerTextures& layer : layers)
    {
        layer.bNamed = true;
        for (int32_t j = 0; j < 3; ++j)
            layer.ahTextures[j] = hRamp;
    }
    ASSERT_EQ(CreateTerrainLayerArrays(layers, 0), n);

    CreateTerrainSceneFrom(m_Ground.source);
    ASSERT_TRUE(r.pScene);
    TerrainChunk& root = r.pScene->aPatches[0]->m_RootChunk;
    const TerrainNode& node = r.pScene->aPatches[0]->m_aNodes[0];
    r.bCompressed = false;
    ReleaseTerrainChunkTextures(root);
    CreateTerrainChunkTextures(root, false, nChunk, r.nMipCount);
    for (int32_t i = 0; i < nTextureSlots; ++i)
        m_pDevice->SetSamplerAddressMode(i, amClamp, amClamp, amClamp);
    const float e = node.Margin();
    std::vector<TTerrainRect> rects{{node.x - e, node.y - e, node.x + node.fSize + e, node.y + node.fSize + e}};
    BakeTerrainChunk(*r.pScene, root, rects);
    std::vector<uint8_t> colour(size_t(nChunk) * nChunk * 4);
    m_pDevice->ReadImage(root.ahTextures[0], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4, colour.data());
    r.bCompressed = true;

    // Each cell holds the whole texture (64 texels a cell over a 64-texel layer): the value at a
    // texel is the ramp at the fraction of the cell its centre lies in.
    const float s = float(nChunk) / node.fExtendedSize;
    int32_t nChecked = 0, nLow = 255, nHigh = 0;
    const size_t row = size_t(nChunk / 2) * nChunk;
    for (int32_t x = 0; x < nChunk; ++x)
    {
        const float fCell = (float(x) + 0.5f) / s + node.x - e;
        const float f = fCell - std::floor(fCell);
        if (fCell < 2.0f || fCell > node.fSize - 2.0f || f < 0.05f || f > 0.95f)
            continue;
        const float fExpected = 4.0f * std::clamp(f * float(n) - 0.5f, 0.0f, float(n - 1));
        const int32_t v = colour[(row + size_t(x)) * 4 + 2];
        EXPECT_NEAR(float(v), fExpected, 12.0f) << "texel " << x << " at cell " << fCell;
        nLow = std::min(nLow, v);
        nHigh = std::max(nHigh, v);
        ++nChecked;
    }
    EXPECT_GT(nChecked, nChunk / 2);
    EXPECT_GT(nHigh - nLow, 160);
}

} // namespace

namespace {

// A decal object for the bakes below: a flat square of 8 x 8 cells (an NUV quad) with one
// opaque red texture, drawn through the engine's state data and texture manager.
struct DecalAssets
{
    static inline VellMesh* s_pMesh = nullptr;
    static inline Material* s_pMaterial = nullptr;
    static VellMesh* LoadMesh(const char* s) { return std::string(s) == "Decal.qxm" ? s_pMesh : nullptr; }
    static Material* GetMaterial(const char* s) { return std::string(s) == "Decal.mtl" ? s_pMaterial : nullptr; }
};

class TerrainDecalGolden : public TerrainBakeGolden
{
protected:
    void SetUp() override
    {
        TerrainBakeGolden::SetUp();
        if (HasFatalFailure())
            return;
        RenderDevice& d = *m_pDevice;
        // Corners at +-4 cells (stored +-32767 with scale 4 / 32767), texture corners 0 and 1.
        struct Vertex
        {
            int16_t p[4];
            int16_t uv[2];
            uint8_t n[4];
        };
        const Vertex aVertices[4] = {{{-32767, -32767, 0, 0}, {0, 0}, {128, 128, 255, 0}},
                                     {{32767, -32767, 0, 0}, {32767, 0}, {128, 128, 255, 0}},
                                     {{32767, 32767, 0, 0}, {32767, 32767}, {128, 128, 255, 0}},
                                     {{-32767, 32767, 0, 0}, {0, 32767}, {128, 128, 255, 0}}};
        const uint16_t aIndices[6] = {0, 1, 2, 0, 2, 3};
        m_hVertices = d.CreateVertexBuffer(sizeof aVertices, 0);
        d.WriteBuffer(m_hVertices, 0, 0, 0, aVertices);
        m_hIndices = d.CreateIndexBuffer(sizeof aIndices, 0);
        d.WriteBuffer(m_hIndices, 0, 0, 0, aIndices);
        CreateVertexFormats();
        m_Mesh.m_nSubMeshes = 1;
        m_Mesh.m_pSubMeshes = new SubMeshDev[1];
        SubMeshDev& sub = m_Mesh.m_pSubMeshes[0];
        sub.m_nFormat = FindVertexFormat("NUV");
        sub.m_VB.Set(m_hVertices, 0, 4, int32_t(sizeof(Vertex)));
        sub.m_IB.Set(m_hIndices, 0, 6);
        const float afUnpack[4] = {0.0f, 0.0f, 0.0f, 4.0f / 32767.0f};
        std::copy(std::begin(afUnpack), std::end(afUnpack), m_Mesh.m_afPositionDecode);

        g_pTextureManager = new TextureManager(false);
        std::vector<uint8_t> red(8 * 8 * 4);
        for (size_t i = 0; i < red.size(); i += 4)
            red[i] = 0, red[i + 1] = 0, red[i + 2] = 255, red[i + 3] = 255; // B, G, R, A
        const TextureId id = AddTexture("Textures/DecalRed.dds", red);
        ASSERT_NE(id, -1);
        m_Material.m_Name = StrID("Decal.mtl");
        m_Material.m_aTextures[0] = id;

        DecalAssets::s_pMesh = &m_Mesh;
        DecalAssets::s_pMaterial = &m_Material;
        enttest::ResetEntityWorld();
        const StateAssetSource src{&DecalAssets::LoadMesh, nullptr, &DecalAssets::GetMaterial};
        SetStateAssetSource(&src);
        Kesh::Entity* e = enttest::MakeEntity("Splash", {"idle"});
        Kesh::Entity::State& st = e->m_pStates[0];
        st.AllocLODs(1);
        st.m_pLODs[0].m_sMeshFile = "Decal.qxm";
        st.m_pLODs[0].m_Materials.resize(1);
        st.m_pLODs[0].m_Materials[0].m_id = StrID("base");
        st.m_pLODs[0].m_Materials[0].m_sFile = "Decal.mtl";
        enttest::Register(e);
        e->LinkParents();
        Kesh::BuildComponentOffsets();
        Kesh::GameObject& o = Object();
        o.m_pEntity = e;
        o.m_nState = int16_t(Kesh::GetStateIndex(StrID("idle")));
        o.m_nScale = 100;
        o.m_nOpacity = 100;
        o.m_ColorModifier[0] = o.m_ColorModifier[1] = o.m_ColorModifier[2] = 100;
        o.m_nAxis[2] = 4096;
        o.m_uEnumFlags = Kesh::efAlive | Kesh::efRoot | Kesh::efBakedTerrainDecal;
        o.SetPosField(Tamb::Point(2000, 3000, 0));
        s_pDecal = &o;
        SetTerrainDecalQuery(&QueryTheDecal);
    }
    void TearDown() override
    {
        SetTerrainDecalQuery(nullptr);
        s_pDecal = nullptr;
        ReleaseAllStateRenderData();
        enttest::ResetEntityWorld();
        SetStateAssetSource(nullptr);
        ClearMaterialViews();
        delete g_pTextureManager;
        g_pTextureManager = nullptr;
        if (m_hVertices >= 0)
            m_pDevice->DestroyResource(m_hVertices);
        if (m_hIndices >= 0)
            m_pDevice->DestroyResource(m_hIndices);
        ReleaseVertexFormats();
        TerrainBakeGolden::TearDown();
    }
    static void QueryTheDecal(const TTerrainRect&, bool, std::vector<TTerrainDecalCandidate>& out)
    {
        if (s_pDecal)
            out.push_back(TerrainDecalCandidateOf(*s_pDecal));
    }
    Kesh::GameObject& Object() { return *reinterpret_cast<Kesh::GameObject*>(m_aObject); }
    // A registered 8 x 8 texture (B, G, R, A bytes) whose device copy is already there.
    TextureId AddTexture(const char* szName, const std::vector<uint8_t>& bgra)
    {
        const TextureId id = g_pTextureManager->RegisterTexture(szName, tlmDirect);
        const int32_t h = m_pDevice->CreateTexture2D(8, 8, 1, 1, 3, 0, nullptr);
        if (id == -1 || h < 0)
            return -1;
        m_aLayerTextures.push_back(h);
        TextureEntry& entry = g_pTextureManager->GetTable().GetTextureInfo(id);
        entry.fileName = StrID(szName); // as though the file were there
        entry.uFlags = uint8_t((entry.uFlags & ~tefInvalid) | tefResolved);
        entry.uMode = tlmDirect;
        entry.hDevice = h;
        entry.uWidth = entry.uHeight = 8;
        m_pDevice->UpdateImage(h, 0, 0, 0, 0, 8, 8, 8 * 4, bgra.data());
        return g_pTextureManager->GetTextureHandleOrError(id) == h ? id : -1;
    }
    // Red is the texture's u and green its v (32 a texel, 16 at the first texel's centre).
    TextureId AddRampTexture()
    {
        std::vector<uint8_t> ramp(8 * 8 * 4);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
            {
                uint8_t* p = &ramp[(size_t(y) * 8 + size_t(x)) * 4];
                p[0] = 0, p[1] = uint8_t(32 * y + 16), p[2] = uint8_t(32 * x + 16), p[3] = 255;
            }
        return AddTexture("Textures/DecalRamp.dds", ramp);
    }
    std::vector<uint8_t> ReadTarget(int32_t i)
    {
        std::vector<uint8_t> texels(size_t(nChunk) * nChunk * 4);
        const TerrainChunk& root = g_TerrainRenderer.pScene->aPatches[0]->m_RootChunk;
        m_pDevice->ReadImage(root.ahTextures[i], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4, texels.data());
        return texels;
    }

    // A map of sand (and rock where bRockEast, right of cell 32), baked uncompressed; the
    // colour target's red bytes along the row through cell y.
    std::vector<uint8_t> BakeRow(bool bRockEast, float fCellY, std::vector<uint8_t>* pAll = nullptr)
    {
        TerrainRenderer& r = g_TerrainRenderer;
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                m_Ground.aTypes[size_t(y) * 64 + size_t(x)] = bRockEast && x >= 32 ? 1 : 0;
        if (!r.pScene)
            CreateTerrainSceneFrom(m_Ground.source);
        else
            m_pDevice->UpdateImage(r.pScene->hTypeTexture, 0, 0, 0, 0, 64, 64, 64, m_Ground.aTypes.data());
        TerrainChunk& root = r.pScene->aPatches[0]->m_RootChunk;
        const TerrainNode& node = r.pScene->aPatches[0]->m_aNodes[0];
        r.bCompressed = false;
        ReleaseTerrainChunkTextures(root);
        CreateTerrainChunkTextures(root, false, nChunk, r.nMipCount);
        const float e = node.Margin();
        std::vector<TTerrainRect> rects{{node.x - e, node.y - e, node.x + node.fSize + e, node.y + node.fSize + e}};
        BakeTerrainChunk(*r.pScene, root, rects);
        std::vector<uint8_t> colour(size_t(nChunk) * nChunk * 4);
        m_pDevice->ReadImage(root.ahTextures[0], 0, 0, 0, 0, nChunk, nChunk, nChunk * 4, colour.data());
        r.bCompressed = true;
        m_fTexelsPerCell = float(nChunk) / node.fExtendedSize;
        m_fOrigin = node.x - e;
        const int32_t ty = int32_t((fCellY - m_fOrigin) * m_fTexelsPerCell);
        std::vector<uint8_t> row(nChunk);
        for (int32_t x = 0; x < nChunk; ++x)
            row[size_t(x)] = colour[(size_t(ty) * nChunk + size_t(x)) * 4 + 2];
        if (pAll)
            *pAll = std::move(colour);
        return row;
    }
    void InitTwoLayers()
    {
        Kesh::Vars::vell_TR_MaxChunks.m_nValue = 1;
        Kesh::Vars::vell_TR_ChunkSize.m_nValue = nChunk;
        InitTerrainRendering();
        CreateTerrainBakeResources(nChunk, g_TerrainRenderer.nMipCount, 2);
        std::vector<TTerrainLayerTextures> layers(2);
        const uint8_t aColours[2][3] = {{220, 195, 130}, {110, 105, 100}};
        for (int32_t k = 0; k < 2; ++k)
        {
            layers[size_t(k)].bNamed = true;
            for (int32_t j = 0; j < 3; ++j)
                layers[size_t(k)].ahTextures[j] = LayerTexture(aColours[k][0], aColours[k][1], aColours[k][2]);
        }
        ASSERT_GT(CreateTerrainLayerArrays(layers, 0), 0);
    }
    int32_t Texel(float fCell) const { return int32_t((fCell - m_fOrigin) * m_fTexelsPerCell); }

    static inline Kesh::GameObject* s_pDecal = nullptr;
    alignas(Kesh::GameObject) unsigned char m_aObject[sizeof(Kesh::GameObject)] = {};
    VellMesh m_Mesh;
    Material m_Material;
    int32_t m_hVertices = -1, m_hIndices = -1;
    float m_fTexelsPerCell = 1.0f, m_fOrigin = 0.0f;
};

TEST_F(TerrainDecalGolden, TheDecalLandsOnItsCellsOfTheChunk)
{
    InitTwoLayers();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> colour;
    BakeRow(false, 30.0f, &colour);
    // The decal covers cells 16..24 x 26..34; sand (red 200..220, green 175..195) around it.
    auto At = [&](float cx, float cy) { return &colour[(size_t(Texel(cy)) * nChunk + size_t(Texel(cx))) * 4]; };
    struct Case
    {
        float x, y;
        bool bDecal;
    };
    const Case aCases[] = {{20.0f, 30.0f, true},  {16.5f, 26.5f, true},  {23.5f, 33.5f, true}, {16.5f, 33.5f, true},
                           {15.4f, 30.0f, false}, {24.6f, 30.0f, false}, {20.0f, 25.4f, false}, {20.0f, 34.6f, false},
                           {40.0f, 40.0f, false}, {5.0f, 5.0f, false}};
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        const uint8_t* p = At(c.x, c.y);
        if (c.bDecal)
        {
            EXPECT_GE(p[2], 240);
            EXPECT_LE(p[1], 15);
        }
        else
        {
            EXPECT_GE(p[2], 190);
            EXPECT_GE(p[1], 165);
        }
    }
    // Turned a quarter and moved, it lands on its new cells only.
    Object().SetPosField(Tamb::Point(4500, 1200, 0));
    Object().m_nAngle = 90 * 60;
    Object().m_nScale = 50; // 4 x 4 cells
    BakeRow(false, 12.0f, &colour);
    EXPECT_GE(At(45.0f, 12.0f)[2], 240);
    EXPECT_LE(At(45.0f, 12.0f)[1], 15);
    EXPECT_GE(At(48.0f, 12.0f)[1], 165);
    EXPECT_GE(At(20.0f, 30.0f)[1], 165); // the old place shows sand again
    // With decal baking off nothing is drawn.
    Kesh::Vars::vell_TR_BakeTerrainDecals.m_nValue = 0;
    BakeRow(false, 12.0f, &colour);
    Kesh::Vars::vell_TR_BakeTerrainDecals.m_nValue = 1;
    EXPECT_GE(At(45.0f, 12.0f)[1], 165);
}

// The decal's texture comes from its box: a texel's cell goes back through the decal's place,
// scale and turn into the box, whose size the mesh gives. A mesh without a box keeps its own
// texture coordinates. The decal's mesh spans 8 x 8 cells around cell (20, 30).
TEST_F(TerrainDecalGolden, TheBoxProjectsTheTexture)
{
    InitTwoLayers();
    ASSERT_FALSE(HasFatalFailure());
    const TextureId idRamp = AddRampTexture();
    ASSERT_NE(idRamp, -1);
    m_Material.m_aTextures[0] = idRamp;
    struct Probe
    {
        float dx, dy;
        float u, v; // u < 0: the ground shows
    };
    struct Case
    {
        const char* szName;
        float fBox;
        int16_t nAxisX, nAxisZ;
        int16_t nAngle;
        bool bMirrored;
        Probe aProbes[4];
    };
    const Case aCases[] = {
        {"mesh coordinates", 0.0f, 0, 4096, 0, false, {{2, -2, 0.75f, 0.25f}, {-2, 2, 0.25f, 0.75f}, {5, 0, -1, 0}, {0, -5, -1, 0}}},
        {"half-size box", 4.0f, 0, 4096, 0, false, {{1, -1, 0.75f, 0.25f}, {-1, 1, 0.25f, 0.75f}, {3, 0, -1, 0}, {0, -3, -1, 0}}},
        {"turned a quarter", 8.0f, 0, 4096, 90 * 60, false, {{0, 2, 0.75f, 0.5f}, {-2, 0, 0.5f, 0.75f}, {2, 0, 0.5f, 0.25f}, {5, 0, -1, 0}}},
        {"mirrored", 8.0f, 0, 4096, 0, true, {{0, 2, 0.5f, 0.25f}, {2, 0, 0.75f, 0.5f}, {0, -2, 0.5f, 0.75f}, {0, 5, -1, 0}}},
        // Tilted 60 degrees about x: the footprint halves in y, the texture keeps its proportions.
        {"tilted", 8.0f, 4096, 0, 60 * 60, false, {{0, 1, 0.5f, 0.75f}, {0, -1, 0.5f, 0.25f}, {2, 0, 0.75f, 0.5f}, {0, 2.5f, -1, 0}}},
    };
    for (const Case& c : aCases)
    {
        SCOPED_TRACE(c.szName);
        std::fill(std::begin(m_Mesh.m_pSubMeshes[0].m_afExtra), std::end(m_Mesh.m_pSubMeshes[0].m_afExtra), 0.0f);
        m_Mesh.m_pSubMeshes[0].m_afExtra[0] = m_Mesh.m_pSubMeshes[0].m_afExtra[1] = c.fBox;
        m_Mesh.m_pSubMeshes[0].m_afExtra[2] = c.fBox > 0.0f ? 1.0f : 0.0f;
        Kesh::GameObject& o = Object();
        o.m_nAxis[0] = c.nAxisX, o.m_nAxis[1] = 0, o.m_nAxis[2] = c.nAxisZ;
        o.m_nAngle = c.nAngle;
        o.m_uGameFlags = c.bMirrored ? (o.m_uGameFlags | Kesh::gofMirrored) : (o.m_uGameFlags & ~Kesh::gofMirrored);
        std::vector<uint8_t> colour;
        BakeRow(false, 30.0f, &colour);
        for (const Probe& p : c.aProbes)
        {
            SCOPED_TRACE(std::to_string(p.dx) + ", " + std::to_string(p.dy));
            const uint8_t* t = &colour[(size_t(Texel(30.0f + p.dy)) * nChunk + size_t(Texel(20.0f + p.dx))) * 4];
            if (p.u < 0.0f)
            {
                EXPECT_GE(t[0], 90) << "the ground's blue";
                continue;
            }
            EXPECT_LE(t[0], 15) << "the decal's blue";
            EXPECT_NEAR(t[2], 256.0f * p.u, 24.0f);
            EXPECT_NEAR(t[1], 256.0f * p.v, 24.0f);
        }
    }
}

// A half-transparent decal blends the channels it owns (colour, self-illumination) and leaves the
// alphas of all three targets and the height (green of the third) as the ground baked them.
TEST_F(TerrainDecalGolden, OnlyTheDecalsOwnChannelsBlend)
{
    InitTwoLayers();
    ASSERT_FALSE(HasFatalFailure());
    const TextureId idRamp = AddRampTexture();
    ASSERT_NE(idRamp, -1);
    m_Material.m_aTextures[4] = idRamp; // self-illumination: the ramp's red, u
    Object().m_nOpacity = 50;
    s_pDecal = nullptr;
    BakeRow(false, 30.0f);
    const std::vector<uint8_t> aGround[3] = {ReadTarget(0), ReadTarget(1), ReadTarget(2)};
    s_pDecal = &Object();
    BakeRow(false, 30.0f);
    const std::vector<uint8_t> aDecal[3] = {ReadTarget(0), ReadTarget(1), ReadTarget(2)};
    // At (22, 28) the decal's u is 0.75; the whole decal is red.
    const size_t i = (size_t(Texel(28.0f)) * nChunk + size_t(Texel(22.0f))) * 4;
    EXPECT_NEAR(aDecal[0][i + 2], (255 + aGround[0][i + 2]) / 2, 6);
    EXPECT_NEAR(aDecal[0][i + 1], aGround[0][i + 1] / 2, 6);
    EXPECT_NEAR(aDecal[2][i + 2], aGround[2][i + 2] / 2 + 96, 16); // B, G, R, A bytes
    EXPECT_EQ(aDecal[2][i + 1], aGround[2][i + 1]) << "height";
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(aDecal[size_t(k)][i + 3], aGround[size_t(k)][i + 3]) << "alpha of target " << k;
    // A later bake without the decal writes every channel again: no mask is left behind.
    s_pDecal = nullptr;
    BakeRow(false, 30.0f);
    for (int32_t k = 0; k < 3; ++k)
        EXPECT_EQ(ReadTarget(k), aGround[size_t(k)]) << "target " << k;
}

// Every variant of the decal effect builds on the device (self-illumination, mirrored, outside).
TEST_F(TerrainDecalGolden, EveryDecalVariantLoads)
{
    for (const char* szDefines : {"", "|OUTSIDE", "|MIRRORED", "|MIRRORED|OUTSIDE", "|SI", "|SI|OUTSIDE", "|SI|MIRRORED",
                                  "|SI|MIRRORED|OUTSIDE"})
    {
        SCOPED_TRACE(szDefines);
        ShaderEffect* p = LookUpTerrainEffect("TerrainSplatDecal.fx", szDefines);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p->EnsureLoaded());
        EXPECT_NE(p->GetHandle("TransformationMatrix"), 0u);
    }
}

// The border between two layers widens with the layers' blur radius (bound at 6 for the masks).
TEST_F(TerrainDecalGolden, BlurRadiusWidensTheLayerBorder)
{
    InitTwoLayers();
    ASSERT_FALSE(HasFatalFailure());
    s_pDecal = nullptr;
    TerrainRenderer& r = g_TerrainRenderer;
    std::vector<float> afRadii(256, 0.0f);
    const int32_t hRadii = m_pDevice->CreateConstantBuffer(uint32_t(afRadii.size() * sizeof(float)), 1);
    ASSERT_GE(hRadii, 0);
    // Mixed red values lie strictly between sand's (200..220) and rock's (90..110).
    auto Band = [&](int32_t nRadius, float& fCentre) {
        std::fill(afRadii.begin(), afRadii.begin() + 2, float(nRadius));
        m_pDevice->UploadConstantBuffer(hRadii, uint32_t(afRadii.size() * sizeof(float)), afRadii.data());
        m_pDevice->SetConstantBuffers(6, hRadii, 16);
        r.nSkirtExtension = nRadius;
        const std::vector<uint8_t> row = BakeRow(true, 20.0f);
        m_pDevice->SetConstantBuffers(6, -1, 16);
        int32_t n = 0;
        float fSum = 0.0f;
        for (int32_t x = 0; x < nChunk; ++x)
            if (row[size_t(x)] >= 125 && row[size_t(x)] <= 190)
                ++n, fSum += float(x);
        fCentre = n ? (fSum / float(n) + 0.5f) / m_fTexelsPerCell + m_fOrigin : -1.0f;
        // Far from the border each side keeps its own layer.
        EXPECT_GE(row[size_t(Texel(8.0f))], 195) << nRadius;
        EXPECT_LE(row[size_t(Texel(56.0f))], 115) << nRadius;
        return n;
    };
    float fSharp = 0.0f, fSoft = 0.0f;
    const int32_t nSharp = Band(0, fSharp);
    const int32_t nSoft = Band(4, fSoft);
    m_pDevice->DestroyResource(hRadii);
    EXPECT_LE(nSharp, int32_t(2.0f * m_fTexelsPerCell) + 1);
    // A radius of 4 spreads the blend over about nine cells, centred on the border.
    EXPECT_GE(nSoft, int32_t(4.0f * m_fTexelsPerCell));
    EXPECT_GE(nSoft, 3 * std::max(nSharp, 1));
    EXPECT_NEAR(fSoft, 32.0f, 1.5f);
}

} // namespace
