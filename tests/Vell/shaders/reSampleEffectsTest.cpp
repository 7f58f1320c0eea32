// The project's own effects (data/Shaders, data/ProjectShaders): every variant the build
// preprocesses links on llvmpipe with the parameters the engine binds, and the shader cache the
// build writes serves them from its records.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/memAlloc.h"
#include "Tamb/fs/fsNative.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/shaders/reGLShaderProgram.h"
#include "Vell/shaders/rePreprocessor.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "shaders/shaderTestUtil.h"

using namespace Vell;

namespace {

// "File.fx|KEY" lines of the build's variant list.
std::vector<std::string> Variants()
{
    // A list that cannot be opened yields no lines, so the function returns an empty vector; the
    // size comparison in the first test is what reports it.
    std::ifstream list((std::string(KESH_SOURCE_DIR) + "/data/ShaderCacheVariants.txt"));
    std::vector<std::string> a;
    // Lines are kept verbatim and in file order, defines included, because the first test looks
    // each one up by its full text. "DL_Mesh.fx|PASS_DEFER|VNUV" and the same defines in another
    // order would be two different keys there.
    for (std::string s; std::getline(list, s);)
        if (!s.empty() && s[0] != '#')
            a.push_back(s);
    return a;
}

// Splits a variant line at its first bar into the effect's name and its defines.
// "MeshShader.fx|INSTANCING|VNUV" becomes the name "MeshShader.fx" and the define text
// "|INSTANCING|VNUV", which the parser receives with its leading bar.
TEffectDescr Describe(const std::string& sVariant)
{
    TEffectDescr d;
    // For a line without a bar find returns npos, substr then takes the whole line as the name,
    // and the key keeps its default state.
    const size_t uBar = sVariant.find('|');
    d.m_Name = StrID(sVariant.substr(0, uBar).c_str());
    if (uBar != std::string::npos)
        ParseShaderDefines(sVariant.c_str() + uBar, d.m_Key);
    return d;
}

// Fixture giving each test a GL context, a file system rooted in a scratch directory of the build
// tree, and a recording device as the global render device. It does not mount the shader sources
// itself: the preprocessing test does that, while the cache test depends on their absence.
class SampleEffects : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The context comes first because the tests create and query real GL programs. A failed
        // ASSERT here skips the test body, but gtest still runs TearDown.
        ASSERT_TRUE(shader_test::EnsureGLContext());
        const std::string sRoot = std::string(KESH_BINARY_DIR) + "/shader_tests/";
        std::filesystem::create_directories(sRoot);
        // A null result means success here, as with the other file system calls the tests compare
        // with nullptr. The directory is created just before, so the root exists when the tree is
        // built.
        ASSERT_EQ(FS::BuildFileSystemTree(sRoot.c_str()), nullptr);
        // The global points into the fixture object, so TearDown has to clear it before the
        // fixture is destroyed.
        g_pRenderDevice = &m_Device;
    }
    void TearDown() override
    {
        // The bound program is static state that outlasts a test. It is released first, while the
        // global device pointer is still set.
        GLShaderProgram::Unbind();
        g_pRenderDevice = nullptr;
        // Mounts, root and codecs are global too. Dropping all three lets the next SetUp build its
        // tree from nothing, without a mount left over from an earlier test.
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    // Mounts both source directories under their own names. The prefixes "Shaders/" and
    // "ProjectShaders/" passed to the preprocessor resolve through these mounts, so this must run
    // before the first PreprocessGLEffect.
    static void MountSources()
    {
        for (const char* szName : {"Shaders", "ProjectShaders"})
        {
            Tamb::FileSystemPtr fs;
            ASSERT_EQ(Tamb::CreateWinFS(fs, ((std::string(KESH_SOURCE_DIR) + "/data/") + szName + "/").c_str()), nullptr);
            FS::GetMainDispatch()->Mount(fs, szName);
        }
    }
    // The names of a program's parameters with their element counts.
    static std::map<std::string, int32_t> Parameters(GLShaderProgram& p)
    {
        // A map sorted by name makes the later comparison independent of the order in which the
        // driver reports the parameters.
        std::map<std::string, int32_t> m;
        for (int32_t i = 0; i < p.GetParameterCount(); ++i)
            m[p.GetParameterName(i).c_str()] = p.GetParameter(i).nArraySize;
        return m;
    }

    // Held by value so that it lives through TearDown, after which nothing in the global pointer
    // refers to it.
    RecordingRenderDevice m_Device;
};

// Compares each program's parameters with a hand-written table, exactly: a missing name, an extra
// name or a different element count fails. A variant added to the build's list therefore needs an
// entry here, and a changed parameter block needs its set updated. Each variant is preprocessed,
// linked, compared, and then checked for its block bindings and sampler units.
TEST_F(SampleEffects, EveryVariantLinksWithTheParametersTheEngineBinds)
{
    MountSources();
    // The 13 names shared by the deferred shading variants. The number is the element count, 1 for
    // plain values and for textures alike. The other shading sets are copies of this one with
    // names added.
    const std::map<std::string, int32_t> kShading = {{"BuildGridGlowColor", 1}, {"BuildGridParams", 1}, {"BuildGridSolidColor", 1}, {"DepthLinearization", 1}, {"DepthMap", 1}, {"GBuffer0", 1}, {"GBuffer1", 1}, {"GBuffer2", 1}, {"HeatGridParams", 1}, {"LightsCluster", 1}, {"LightsClusterParams", 1}, {"LightsIndex", 1}, {"ViewportParams", 1}};
    std::map<std::string, int32_t> kShadingSao = kShading;
    // Terrain nodes: the chunk's textures of the variant, the layer colours by type, the map.
    std::map<std::string, int32_t> kTerrain = {{"BaseColorMaps", 1}, {"ChunkColor", 1}, {"ChunkData", 1}, {"HeightMap", 1}, {"HeightScale", 1}, {"NormalMap", 1}, {"ParentSkirtSize", 1}, {"Part", 1}, {"RenderParams", 1}, {"TexturesSize", 1}, {"TypesMap", 1}, {"World", 1}};
    // Copied before either set gets its own texture, so the plain set ends with ChunkNormalRM and
    // the compressed one with ChunkRM, and neither has both.
    std::map<std::string, int32_t> kTerrainCompressed = kTerrain;
    kTerrain["ChunkNormalRM"] = 1;
    kTerrainCompressed["ChunkRM"] = 1;
    // The shadow pass expects one set for all its variants: COMPRESSED, ICE and CHUNK_PART leave
    // it unchanged, and no colour, normal or type map is in it.
    const std::map<std::string, int32_t> kTerrainShadow = {{"ChunkData", 1}, {"HeightMap", 1}, {"HeightScale", 1}, {"ParentSkirtSize", 1}, {"Part", 1}, {"RenderParams", 1}, {"TexturesSize", 1}, {"World", 1}};
    // Has to come before the sky sets are copied below, otherwise kShadingSaoSky would lack the
    // occlusion buffer.
    kShadingSao["OcclusionBuffer"] = 1;
    // The plain passes draw the sky behind the scene from its sums.
    std::map<std::string, int32_t> kShadingSky = kShading, kShadingSaoSky = kShadingSao;
    // Iterates over pointers because an initializer list of maps would hold copies, and the two
    // names would be added to those instead of to the sets used below.
    for (auto* m : {&kShadingSky, &kShadingSaoSky})
        (*m)["SkyMieSum"] = (*m)["SkyRaySum"] = 1;
    const std::map<std::string, int32_t> kCubemapFilter = {{"FacesOrder", 4}, {"Face", 1},        {"FirstMipSize", 1},
                                                           {"Mip", 1},        {"MipEdgeSize", 1}, {"NumMips", 1},
                                                           {"SrcEnvMap", 1}};
    std::map<std::string, int32_t> kCubemapLookup = kCubemapFilter; // reads no environment
    kCubemapLookup.erase("SrcEnvMap");
    const std::map<std::string, int32_t> kNightSky = {
        {"MilkyWayParams", 1}, {"StarsParams", 1}, {"Time", 1}, {"ViewNoTransProjection", 1}};
    // The star variants expect the four shared values alone; the Milky Way pass adds its texture
    // to them.
    std::map<std::string, int32_t> kMilkyWay = kNightSky;
    kMilkyWay["MilkyWay"] = 1;
    // Ordinary pixels light with slot 0's environment cube, marked ones with slot 1's.
    const auto Env = [](std::map<std::string, int32_t> m, bool bMarked) {
        // The map arrives by value, so the shared set stays as it was. Env(kShadingSky, false)
        // takes the 13 base names and 2 sky sums and returns 16 names with EnvSpecular.
        m[bMarked ? "MarkedEnvSpecular" : "EnvSpecular"] = 1;
        return m;
    };
    // Starts from the set without the sky sums: the planet variant must have the panorama in their
    // place, not beside them.
    std::map<std::string, int32_t> kShadingPano = kShading;
    kShadingPano["PanoEnvMap"] = 1;
    std::map<std::string, int32_t> kShadingShadow = kShading;
    kShadingShadow["Whitebuffer"] = 1;
    // Copied after Whitebuffer was added, so the unmarked shadow variant expects the shadow buffer
    // and both sky sums, while the marked one uses kShadingShadow without the sums.
    std::map<std::string, int32_t> kShadingShadowSky = kShadingShadow;
    kShadingShadowSky["SkyMieSum"] = kShadingShadowSky["SkyRaySum"] = 1;
    // Both stencil mask passes expect just this block. ScreenToWorld counts 4 because it is an
    // array of four elements.
    const std::map<std::string, int32_t> kShadowBlock = {{"DepthLinearization", 1}, {"LightViewProjectionPersp", 1}, {"ScreenToWorld", 4}, {"ShadowParams", 1}, {"ShadowParams1", 1}, {"Viewport", 1}};
    std::map<std::string, int32_t> kShadowApply = kShadowBlock;
    // insert leaves existing keys alone, but these three names are new, so the apply pass expects
    // the block's 6 names and 3 textures, 9 in all.
    kShadowApply.insert({{"DepthMap", 1}, {"ShadowMaps", 1}, {"SinCosNoiseMap", 1}});
    const std::map<std::string, int32_t> kParticle = {
        {"WorldTranspose", 1}, {"MaxParticleSize", 1}, {"AlphaTest", 1},      {"DistortionScale", 1},
        {"DecalDepth", 1},     {"Softness", 1},        {"ViewDependence", 1}, {"MaterialParams", 1},
        {"LightSoftness", 1},  {"DepthOffset", 1},     {"ParticleFade", 1},    {"DepthLinearization", 1},
        {"DiffuseMap", 1}};
    // Soft particles read the scene's depth; distortion the normal map and the frame behind;
    // decals the scene's depth and the G-buffer's normals under them.
    std::map<std::string, int32_t> kParticleSoft = kParticle, kParticleDecal = kParticle;
    // The chained assignment gives the soft set one more name, DepthMap, and the decal set two,
    // DepthMap and GBufferNormalCopy.
    kParticleSoft["DepthMap"] = kParticleDecal["DepthMap"] = kParticleDecal["GBufferNormalCopy"] = 1;
    // Softness adds nothing to a decal's set, since the depth map it needs is already there.
    const std::map<std::string, int32_t> kParticleSoftDecal = kParticleDecal;
    std::map<std::string, int32_t> kParticleBend = kParticle;
    kParticleBend["NormalMap"] = kParticleBend["RefractionMap"] = 1;
    // Copied after the two distortion maps were added, so a soft distorting particle expects those
    // and the depth map.
    std::map<std::string, int32_t> kParticleSoftBend = kParticleBend;
    kParticleSoftBend["DepthMap"] = 1;
    // Keys are variant lines exactly as the build's list spells them, with the defines in the same
    // order. INSTANCING turns the per-object values (World, ColorModifier and, where present,
    // PickId) into arrays of 192, while shared values such as UnpackCoef stay at 1. An empty set,
    // as for Sky.fx, is a real expectation: the program must report no parameters. The map is not
    // const because the terrain splat, decal and compression entries are added below.
    std::map<std::string, std::map<std::string, int32_t>> aWanted = {
        {"Blit.fx", {{"tc_remap", 1}, {"lod", 1}, {"Source", 1}}},
        {"Resolve.fx", {{"SampleCount", 1}, {"Source", 1}}},
        {"GetDepth.fx", {{"tex", 1}}},
        {"PreciseSelection.fx|COPY_PICK", {{"PickLocation", 1}, {"SrcTex", 1}}},
        {"Billboard.fx", {{"position", 1}, {"color", 1}, {"image", 1}}},
        {"Gr.fx|DIFFUSE|CLR_DIFF|ALPHA_DIFF", {{"WorldViewProjection", 1}}},
        {"MeshShader.fx|VNUV",
         {{"World", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"Time", 1}, {"BaseColorMap", 1}}},
        {"MeshShader.fx|INSTANCING|VNUV",
         {{"World", 192}, {"ColorModifier", 192}, {"PickId", 192}, {"UnpackCoef", 1}, {"Time", 1}, {"BaseColorMap", 1}}},
        {"MeshShader.fx|BASECOLOR_MAP|VNUV",
         {{"World", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"Time", 1}, {"BaseColorMap", 1}}},
        {"MeshShader.fx|BASECOLOR_MAP|NORMAL_MAP|VTSUVS",
         {{"World", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"Time", 1}, {"BaseColorMap", 1}}},
        {"MeshShader.fx|BASECOLOR_MAP|BONES1|VSKINNUVS",
         {{"World", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"Skeleton", 300}, {"UnpackCoef", 1}, {"Time", 1}, {"BaseColorMap", 1}}},
        {"DL_Mesh.fx|VNUV", {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_Mesh.fx|INSTANCING|VNUV", {{"BaseColorMap", 1}, {"ColorModifier", 192}, {"PickId", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_Mesh.fx|VTSUVS", {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_Mesh.fx|INSTANCING|VTSUVS", {{"BaseColorMap", 1}, {"ColorModifier", 192}, {"PickId", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        // The sample's materials: the same parameters with their maps and the pass named.
        {"DL_Mesh.fx|PASS_DEFER|VNUV", {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_Mesh.fx|PASS_DEFER|INSTANCING|VNUV", {{"BaseColorMap", 1}, {"ColorModifier", 192}, {"PickId", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_Mesh.fx|BASECOLOR_MAP|PASS_DEFER|VNUV", {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_Mesh.fx|BASECOLOR_MAP|PASS_DEFER|INSTANCING|VNUV",
         {{"BaseColorMap", 1}, {"ColorModifier", 192}, {"PickId", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_Mesh.fx|BASECOLOR_MAP|NORMAL_MAP|PASS_DEFER|VTSUVS",
         {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_Mesh.fx|BASECOLOR_MAP|NORMAL_MAP|PASS_DEFER|INSTANCING|VTSUVS",
         {{"BaseColorMap", 1}, {"ColorModifier", 192}, {"PickId", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        // Skinned meshes read their bone palette, 100 bones of three rows (a mesh written without kind
        // bits asks for the instanced variant).
        {"DL_Mesh.fx|PASS_DEFER|BONES1|VSKINNUVS",
         {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"Skeleton", 300}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_Mesh.fx|PASS_DEFER|INSTANCING|VSKINNUVS",
         {{"BaseColorMap", 1}, {"ColorModifier", 192}, {"PickId", 192}, {"Skeleton", 300}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_Mesh.fx|BASECOLOR_MAP|PASS_DEFER|BONES1|VSKINNUVS",
         {{"BaseColorMap", 1}, {"ColorModifier", 1}, {"PickId", 1}, {"Skeleton", 300}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DeferredShading.fx", Env(kShadingSky, false)},
        {"DeferredShading.fx|MARKED", Env(kShading, true)},
        {"DeferredShading.fx|SAO", Env(kShadingSaoSky, false)},
        {"DeferredShading.fx|SAO|MARKED", Env(kShadingSao, true)},
        {"DeferredShading.fx|MSAA_IGNORE", Env(kShadingSky, false)},
        {"DeferredShading.fx|MSAA_RESOLVE", Env(kShadingSky, false)},
        {"DeferredShading.fx|MSAA_RESOLVE|MARKED", Env(kShading, true)},
        {"DeferredShading.fx|BUILD_GRID 3", Env(kShadingSky, false)},
        // The planet view shows the panorama where the ground view shows the sky.
        {"DeferredShading.fx|PLANET|NORMAL_OCT24", Env(kShadingPano, false)},
        {"DeferredShading.fx|PLANET|NORMAL_OCT24|MARKED", Env(kShading, true)},
        {"DistantLights.fx", {{"CameraXAxis", 1}, {"CameraYAxis", 1}, {"DepthLinearization", 1}, {"DepthMap", 1}, {"GBuffer0", 1}, {"GBuffer1", 1}, {"LargeLightRadius", 1}}},
        {"ScreenSpaceAmbientObscurance.fx|PASS_LINEARIZE_DEPTH", {{"Axis", 1}, {"DepthMap", 1}, {"LodLevel", 1}, {"ScreenToCamera", 1}, {"Viewport", 1}, {"ViewportReciprocal", 1}}},
        {"ScreenSpaceAmbientObscurance.fx|PASS_DOWNSAMPLE_DEPTH", {{"Axis", 1}, {"LinearDepthMap", 1}, {"LodLevel", 1}, {"ScreenToCamera", 1}, {"Viewport", 1}, {"ViewportReciprocal", 1}}},
        {"ScreenSpaceAmbientObscurance.fx|PASS_SAO", {{"Axis", 1}, {"LinearDepthMap", 1}, {"LodLevel", 1}, {"ScreenToCamera", 1}, {"Viewport", 1}, {"ViewportReciprocal", 1}}},
        {"ScreenSpaceAmbientObscurance.fx|HIGH|PASS_SAO", {{"Axis", 1}, {"LinearDepthMap", 1}, {"LodLevel", 1}, {"ScreenToCamera", 1}, {"Viewport", 1}, {"ViewportReciprocal", 1}}},
        {"ScreenSpaceAmbientObscurance.fx|ULTRA|PASS_SAO", {{"Axis", 1}, {"LinearDepthMap", 1}, {"LodLevel", 1}, {"ScreenToCamera", 1}, {"Viewport", 1}, {"ViewportReciprocal", 1}}},
        {"ScreenSpaceAmbientObscurance.fx|PASS_BILATERAL", {{"Axis", 1}, {"LodLevel", 1}, {"OcclusionBuffer", 1}, {"ScreenToCamera", 1}, {"Viewport", 1}, {"ViewportReciprocal", 1}}},
        {"MiniFPSCounter.fx", {{"WorldViewProjection", 1}, {"color_param", 1}}},
        {"UtilizationBar.fx", {{"WorldViewProjection", 1}, {"Bar", 1}}},
        // The UI layer: the whole parameter block in every variant, the atlas or the video planes.
        {"UIL.fx|UI", {{"UILGamma", 1}, {"UserParams", 1}, {"DestRect", 1}, {"SrcRect", 1}, {"Time", 1}, {"tex1", 1}}},
        {"UIL.fx|UI|ANTIALIASING", {{"UILGamma", 1}, {"UserParams", 1}, {"DestRect", 1}, {"SrcRect", 1}, {"Time", 1}, {"tex1", 1}}},
        {"UIL.fx|YUV", {{"UILGamma", 1}, {"UserParams", 1}, {"DestRect", 1}, {"SrcRect", 1}, {"Time", 1}, {"tex_Y", 1}, {"tex_Cb", 1}, {"tex_Cr", 1}}},
        {"Sky.fx", {}},
        {"NightSky.fx|STARS", kNightSky},
        {"NightSky.fx|STARS|BLINKING", kNightSky},
        {"NightSky.fx|MILKY_WAY", kMilkyWay},
        {"InterpolateCubeMaps.fx", {{"InterpolationData", 1}, {"NextCubeMap", 1}, {"PrevCubeMap", 1}}},
        // The cubemap tool's passes share one block.
        {"CubemapFilter.fx", kCubemapFilter},
        {"CubemapFilter.fx|SPECULAR_LD", kCubemapFilter},
        {"CubemapFilter.fx|SPECULAR_DFG", kCubemapLookup},
        {"CubemapFilter.fx|BUILD_THUMBNAIL", kCubemapFilter},
        {"DeferredShading.fx|SHADOW", Env(kShadingShadowSky, false)},
        {"DeferredShading.fx|SHADOW|MARKED", Env(kShadingShadow, true)},
        {"DepthReduction.fx|COMPUTE|STEP_INITIAL", {{"InputMapSize", 1}, {"DepthMap", 1}, {"OutputMap", 1}}},
        {"DepthReduction.fx|COMPUTE|STEP_REDUCE", {{"InputMapSize", 1}, {"ReductionMap", 1}, {"OutputMap", 1}}},
        {"DL_Shadow.fx|PCF_SIZE 2|SINCOSNOISE|PASS_MASKSTENCIL", kShadowBlock},
        {"DL_Shadow.fx|PCF_SIZE 2|SINCOSNOISE|PASS_MASKSTENCIL2", kShadowBlock},
        {"DL_Shadow.fx|PCF_SIZE 2|SINCOSNOISE|PASS_APPLYSHADOW", kShadowApply},
        {"DL_MeshShadow.fx|VNUV", {{"ColorModifier", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_MeshShadow.fx|INSTANCING|VNUV", {{"ColorModifier", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_MeshShadow.fx|BASECOLOR_MAP|PASS_SHADOW|VNUV", {{"ColorModifier", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_MeshShadow.fx|BASECOLOR_MAP|PASS_SHADOW|INSTANCING|VNUV",
         {{"ColorModifier", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_MeshShadow.fx|BASECOLOR_MAP|PASS_SHADOW|VTSUVS", {{"ColorModifier", 1}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_MeshShadow.fx|BASECOLOR_MAP|PASS_SHADOW|INSTANCING|VTSUVS",
         {{"ColorModifier", 192}, {"UnpackCoef", 1}, {"World", 192}}},
        {"DL_MeshShadow.fx|PASS_SHADOW|BONES1|VSKINNUVS", {{"ColorModifier", 1}, {"Skeleton", 300}, {"UnpackCoef", 1}, {"World", 1}}},
        {"DL_MeshShadow.fx|BASECOLOR_MAP|PASS_SHADOW|BONES1|VSKINNUVS",
         {{"ColorModifier", 1}, {"Skeleton", 300}, {"UnpackCoef", 1}, {"World", 1}}},
        {"Terrain.fx|PASS_DEFER", kTerrain},
        {"Terrain.fx|PASS_DEFER|COMPRESSED", kTerrainCompressed},
        {"Terrain.fx|PASS_DEFER|ICE", kTerrain},
        {"Terrain.fx|PASS_DEFER|ICE|COMPRESSED", kTerrainCompressed},
        {"Terrain.fx|PASS_DEFER|CHUNK_PART", kTerrain},
        {"Terrain.fx|PASS_DEFER|CHUNK_PART|COMPRESSED", kTerrainCompressed},
        {"Terrain.fx|PASS_DEFER|CHUNK_PART|ICE", kTerrain},
        {"Terrain.fx|PASS_DEFER|CHUNK_PART|ICE|COMPRESSED", kTerrainCompressed},
        {"Terrain.fx|PASS_SHADOW", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|COMPRESSED", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|ICE", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|ICE|COMPRESSED", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|CHUNK_PART", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|CHUNK_PART|COMPRESSED", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|CHUNK_PART|ICE", kTerrainShadow},
        {"Terrain.fx|PASS_SHADOW|CHUNK_PART|ICE|COMPRESSED", kTerrainShadow},
        {"TerrainNormalMap.fx", {{"HeightMap", 1}, {"NormalMapInfo", 1}, {"Rect", 1}}},
        {"TerrainNormalMapMip.fx", {{"NormalMap", 1}, {"NormalMapInfo", 1}, {"Rect", 1}}},
        // Post-processing: each pass reads its inputs at the output's pixel (SmaaParams).
        {"PostBloom.fx|PASS_BRIGHT", {{"SmaaParams", 1}, {"TexParams0", 1}, {"tex0", 1}}},
        {"PostBloom.fx|PASS_HBLUR", {{"BlurData", 1}, {"HBlurOffsetsAndWeigths", 32}, {"SmaaParams", 1}, {"tex0", 1}}},
        {"PostBloom.fx|PASS_VBLUR", {{"BlurData", 1}, {"VBlurOffsetsAndWeigths", 32}, {"SmaaParams", 1}, {"tex0", 1}}},
        {"PostToneMap.fx|PASS_COMBINE", {{"SmaaParams", 1}, {"TexParams1", 1}, {"tex0", 1}, {"tex1", 1}, {"tex2", 1}}},
        {"PostToneMap.fx", {{"SmaaParams", 1}, {"tex0", 1}}},
        // Particles: the box matrix and the operation's values.
        {"Particle.fx", kParticle},
        {"Particle.fx|FACE_NORMAL", kParticle},
        {"Particle.fx|FACE_NORMAL|DECAL", kParticleDecal},
        {"Particle.fx|ALPHA_TEX", kParticle},
        {"Particle.fx|SOFT", kParticleSoft},
        {"Particle.fx|SPECULAR", kParticle},
        {"Particle.fx|SOFT|SPECULAR", kParticleSoft},
        {"Particle.fx|FACE_NORMAL|SPECULAR", kParticle},
        {"Particle.fx|FACE_NORMAL|SOFT|SPECULAR|DECAL", kParticleSoftDecal},
        {"Particle.fx|NORMAL_TO_DISTORTION", kParticleBend},
        {"Particle.fx|SOFT|NORMAL_TO_DISTORTION", kParticleSoftBend},
        // Trails: the ring's phase, texture scale, fade and whether a texture is bound, the colour and
        // the material's texture.
        {"Trail.fx", {{"Params", 1}, {"ColorModifier", 1}, {"DiffuseMap", 1}}},
    };
    // Each compression format has one uncompressed source and its own outputs: one for BC1, two
    // each for BC4 and BC5. The names matter beyond the comparison, because the fragment variants
    // below are derived from them by prefix.
    const std::map<std::string, int32_t> kBC1 = {{"Rect", 1}, {"Lod", 1}, {"UncompressedTextureRGB", 1}, {"CompressedTextureRGB", 1}};
    const std::map<std::string, int32_t> kBC4 = {{"Rect", 1}, {"Lod", 1}, {"UncompressedTextureSIH", 1}, {"CompressedTextureHeight", 1}, {"CompressedTextureSI", 1}};
    const std::map<std::string, int32_t> kBC5 = {{"Rect", 1}, {"Lod", 1}, {"UncompressedTextureNormalRM", 1}, {"CompressedTextureNormal", 1}, {"CompressedTextureRM", 1}};
    // This effect and the next one are listed without defines, so the file name alone is the key.
    aWanted["TerrainSplat.fx"] = {{"ChunkData", 1}, {"Rect", 1}, {"SplatParams", 1}, {"ActiveTextures", 1}, {"ForcedSkirtExtension", 1}, {"BaseColorMaps", 1}, {"RMMaps", 1}, {"NormalMaps", 1}, {"SplatMaps", 1}};
    aWanted["TerrainSplatMask.fx"] = {{"ChunkData", 1}, {"Rect", 1}, {"Indices", 1}, {"Scale", 1}, {"SplatMapSize", 1}, {"TypesMap", 1}};
    // Decals: the block is whole in every variant; the self-illumination map and the type map
    // only where their define asks for them.
    for (const char* szSI : {"", "|SI"})
        for (const char* szMirrored : {"", "|MIRRORED"})
            for (const char* szOutside : {"", "|OUTSIDE"})
            {
                // Built afresh for each of the 2 x 2 x 2 = 8 combinations, so a map added for one
                // variant does not leak into the next. InsideTypes is the one array in the block,
                // with 4 elements.
                std::map<std::string, int32_t> decal = {
                    {"TransformationMatrix", 1}, {"NonRotatedMatrix", 1}, {"RotateMatrix", 1}, {"ChunkData", 1},
                    {"DecalBox", 1},           {"ColorModifier", 1},    {"UnpackCoef", 1},   {"DecalScaleOffset", 1},
                    {"InsideTypes", 4},        {"InsideParams", 1},     {"BaseColorMap", 1}, {"NormalMap", 1},
                    {"RMMap", 1}};
                // The type map is handled the same way below. MIRRORED has no such test because it
                // changes the key but not the expected parameters.
                if (*szSI)
                    decal["SIMap"] = 1;
                if (*szOutside)
                    decal["TypesMap"] = 1;
                // The suffixes are joined in the fixed order SI, MIRRORED, OUTSIDE, for example
                // "TerrainSplatDecal.fx|SI|OUTSIDE". The variant list has to use the same order,
                // or the lookup misses.
                aWanted[std::string("TerrainSplatDecal.fx") + szSI + szMirrored + szOutside] = decal;
            }
    // Two qualities, three formats and the two stages COMPUTE and PIXEL make 12 entries. The
    // quality appears in the key alone and does not change the set.
    for (const char* szQuality : {"LOW_QUALITY", "HIGH_QUALITY"})
        for (const auto& [szFormat, wanted] : {std::pair{"BC1", &kBC1}, std::pair{"BC4", &kBC4}, std::pair{"BC5", &kBC5}})
        {
            aWanted[std::string("TerrainCompressChunk.fx|COMPUTE|") + szFormat + "|" + szQuality] = *wanted;
            // The fragment variants write the blocks as colours: the source and the rectangle only.
            std::map<std::string, int32_t> pixel;
            // rfind with position 0 can match only at the start, so this is a prefix test.
            // "CompressedTextureSI" is dropped and "UncompressedTextureSIH" stays; for BC4 the
            // five names shrink to Rect, Lod and the source.
            for (const auto& [sName, n] : *wanted)
                if (sName.rfind("Compressed", 0) != 0)
                    pixel[sName] = n;
            aWanted[std::string("TerrainCompressChunk.fx|PIXEL|") + szFormat + "|" + szQuality] = pixel;
        }
    const std::vector<std::string> aVariants = Variants();
    // Together with the lookup in the loop this covers both directions: a listed variant without
    // an entry fails there, and an entry for a variant no longer listed shows up as a different
    // count. It is an ASSERT so that a missing list stops the test here instead of passing an
    // empty loop.
    ASSERT_EQ(aVariants.size(), aWanted.size());
    // Collects log messages so that a failed Create can show the driver's errors. The streamed
    // Take runs only when the expectation fails.
    shader_test::LogTap log;
    for (const std::string& sVariant : aVariants)
    {
        // Adds the variant line to each failure reported in this iteration, which the expectations
        // below would not name themselves.
        SCOPED_TRACE(sVariant);
        // Filled by the preprocessor and handed on to Create with the record, so both calls must
        // see the same map. A new one per variant keeps the files of different effects apart.
        ShaderFileMap files;
        void* pRecord = nullptr;
        size_t uSize = 0;
        // An ASSERT, since without a record there is nothing to create a program from. The
        // descriptor is built from the line itself, so the text that selects the expected set also
        // selects the defines.
        ASSERT_TRUE(PreprocessGLEffect(Describe(sVariant), &files, pRecord, uSize, "Shaders/", "ProjectShaders/"));
        // Keeps the program alive to the end of the iteration; the block and sampler checks below
        // still query it.
        Tamb::RefPtr<GLShaderProgram> p(GLShaderProgram::New());
        EXPECT_TRUE(p->Create(pRecord, uSize, &files)) << log.Take();
        // The record belongs to the caller. It is freed before the program is inspected, so the
        // checks also show that the program does not need the record after Create. Create is
        // checked with EXPECT, so this line is reached after a failed link too.
        Tamb::MemFree(pRecord);
        // at() throws for a variant without an entry, which fails the test. operator[] would
        // instead insert an empty set and hide the gap for effects that have no parameters.
        EXPECT_EQ(Parameters(*p), aWanted.at(sVariant));
        // The frame and view blocks sit at their bindings where the effect uses them.
        for (const auto& [szBlock, nBinding] : {std::pair{"FrameConstants", 1}, std::pair{"ViewConstants", 2}})
        {
            // GL returns GL_INVALID_INDEX for a block that is not active in the program. An effect
            // that does not use the block is skipped, not failed.
            const GLuint u = g_GL.glGetUniformBlockIndex(p->GetGLProgram(), szBlock);
            if (u == GL_INVALID_INDEX)
                continue;
            // Starts at a value that is no valid binding, so a query that writes nothing cannot
            // pass as 1 or 2.
            GLint n = -1;
            g_GL.glGetActiveUniformBlockiv(p->GetGLProgram(), u, GL_UNIFORM_BLOCK_BINDING, &n);
            EXPECT_EQ(n, nBinding) << szBlock;
        }
        // Every sampler's states go to a unit of its own.
        std::map<int32_t, std::string> units;
        // emplace inserts only if the unit is still free and otherwise returns the entry already
        // there. If unit 3 is first taken by one sampler, a second record for that sampler passes,
        // while a different sampler on unit 3 compares unequal and fails.
        for (const TSamplerStateRecord& r : p->GetSamplerStates())
            EXPECT_EQ(units.emplace(r.unit, r.name).first->second, r.name) << r.unit;
    }
}

// Does not call MountSources and turns compilation off, so a variant can load only from a record
// in the pack. One missing or unusable record fails the test with the name of its variant.
TEST_F(SampleEffects, TheBuiltShaderCacheServesEveryVariantFromItsRecords)
{
    // No sources: only the pack the build made.
    kesh_test::CopyFileWhole((std::string(KESH_BINARY_DIR) + "/Packs/ShaderCache-opengl.opk"),
                               (std::string(KESH_BINARY_DIR) + "/shader_tests/ShaderCache-opengl.opk"));
    // The pack was copied into the scratch root above because it is mounted by its bare file name.
    // It is mounted as "ShaderCache", the directory in which the cache looks for its index and
    // records.
    ASSERT_EQ(FS::MountPack("ShaderCache", "ShaderCache-opengl.opk", "in_mem", 0), nullptr);
    GLShaderCache* pCache = GLShaderCache::New();
    // Comes after the mount, which supplies the index, and before the first GetEffect, so that the
    // effects are made with their record names.
    pCache->ReloadIndex();
    // The variable is global, so its value is saved here and put back after the loop; later tests
    // in the same process may need compilation.
    const int32_t nCompile = Kesh::Vars::vell_EnableShaderCompilation.m_nValue;
    Kesh::Vars::vell_EnableShaderCompilation.m_nValue = 0;
    for (const std::string& sVariant : Variants())
    {
        const TEffectDescr d = Describe(sVariant);
        // Passing true creates the effect at once; a lookup without creation would find nothing in
        // a new cache.
        ShaderEffect* p = pCache->GetEffect(d.m_Name, d.m_Key, true);
        // 32 is the length of an MD5 digest in hexadecimal. It is checked before loading, which
        // shows that the name came from the index and not from a record made on the spot.
        EXPECT_EQ(p->m_sRecordFile.size(), 32u) << sVariant;
        // Loading also links the program, so this covers the stored record's contents and not just
        // its presence.
        EXPECT_TRUE(p->EnsureLoaded()) << sVariant;
    }
    Kesh::Vars::vell_EnableShaderCompilation.m_nValue = nCompile;
    // The cache goes first, while the pack its records come from is still mounted and the device
    // is still set.
    GLShaderCache::Delete(pCache);
    FS::Unmount("ShaderCache");
}

} // namespace
