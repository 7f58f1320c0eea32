// Shader data: the handles of one rendering feature's parameters in one effect, beyond the
// standard ones. The feature attaches its object to the effect, the effect lets it resolve
// whenever it gets a program, and the feature binds through the handles when it draws.
#pragma once

#include <cstdint>
#include <vector>

namespace Vell {

class ShaderEffect;

class IShaderData
{
public:
    virtual ~IShaderData() = default;
    virtual void ResolveParameters(ShaderEffect& effect) = 0;
    // True: the effect deletes the data when it is replaced or when the effect goes.
    virtual bool IsOwnedByEffect() { return false; }
};

// Each handle from the effect's GetHandle (0 when the program lacks the name).
void ResolveTable(ShaderEffect& effect, const char* const* aNames, int32_t nNames, uint32_t* pHandles);

// A kind of shader data over a table of parameter names; handle i belongs to name i.
template <int32_t N>
class TShaderDataTable : public IShaderData
{
public:
    static constexpr int32_t nParameters = N;
    void ResolveParameters(ShaderEffect& effect) override { ResolveTable(effect, GetNames(), N, m_aHandles); }
    bool IsOwnedByEffect() override { return true; }
    virtual const char* const* GetNames() const = 0;

    uint32_t m_aHandles[N] = {};
};

// A kind's table is a list macro LIST(X) naming its parameters in the order they resolve.
#define KESH_SHADER_DATA_KIND(Kind, LIST)                                                          \
    class Kind final : public ::Vell::TShaderDataTable<LIST(KESH_SD_COUNT) 0>     \
    {                                                                                              \
    public:                                                                                        \
        enum : int32_t                                                                             \
        {                                                                                          \
            LIST(KESH_SD_ENUM)                                                     \
        };                                                                                         \
        const char* const* GetNames() const override;                                             \
    };
#define KESH_SD_COUNT(name) 1 +
#define KESH_SD_ENUM(name) name,
#define KESH_SD_NAME(name) #name,

#define KESH_DS_PARAMETERS(X)                                                                  \
    X(SampleCount) X(OcclusionBuffer) X(ViewportParams) X(LightsClusterParams) X(LightsCluster)    \
    X(LightsIndex) X(HeatGridParams) X(BuildGridParams) X(BuildGridGlowColor) X(BuildGridSolidColor)   \
    X(PanoEnvMap)
#define KESH_SAO_PARAMETERS(X)                                                                 \
    X(ScreenToCamera) X(Viewport) X(ViewportReciprocal) X(LinearDepthMap) X(OcclusionBuffer) X(LodLevel) X(Axis)
#define KESH_TE2_PARAMETERS(X)                                                                 \
    X(HeightMap) X(NormalMap) X(TypesMap) X(SplatMaps) X(ChunkNormal) X(ChunkColor) X(ChunkRM) X(ChunkSI)        \
    X(ChunkNormalRM) X(ChunkSIH) X(Height) X(Part) X(Rect) X(ChunkData) X(TexturesSize) X(SplatMapSize)          \
    X(SplatParams) X(Scale) X(ForcedSkirtExtension) X(ActiveTextures) X(RenderParams) X(HeightScale) X(Indices) \
    X(ParentSkirtSize) X(NormalMapInfo) X(ColorModifier) X(DecalScaleOffset) X(UnpackCoef)                      \
    X(TransformationMatrix) X(NonRotatedMatrix) X(RotateMatrix) X(DecalBox) X(Lod) X(ChunkSize) X(InsideTypes)  \
    X(InsideParams) X(BaseColorMaps) X(RMMaps) X(NormalMaps) X(BaseColorMap) X(RMMap) X(SIMap)                  \
    X(UncompressedTextureRGB) X(CompressedTextureRGB)                                                            \
    X(UncompressedTextureNormalRM) X(CompressedTextureNormal) X(UncompressedTextureSIH) X(CompressedTextureRM)  \
    X(CompressedTextureHeight) X(CompressedTextureSI)
#define KESH_CR_PARAMETERS(X) X(image) X(position) X(color)
#define KESH_INTERPOLATION_PARAMETERS(X) X(InterpolationData) X(PrevCubeMap) X(NextCubeMap)
#define KESH_REDUCTION_PARAMETERS(X) X(InputMapSize) X(OutputMap) X(DepthMap) X(ReductionMap)
#define KESH_UIL_PARAMETERS(X)                                                                 \
    X(UILGamma) X(tex1) X(tex2) X(tex3) X(tex4) X(UserParams) X(DestRect) X(SrcRect) X(Time)
#define KESH_POST_PARAMETERS(X)                                                                \
    X(ScreenToWorld) X(ViewportData) X(tex0) X(TexParams0) X(tex1) X(TexParams1) X(tex2) X(TexParams2) X(tex3)   \
    X(TexParams3) X(tex4) X(TexParam4) X(tex5) X(TexParam5) X(tex6) X(TexParams6) X(DOFNear) X(DOFFar)           \
    X(FxaaParams) X(SmaaParams) X(RadialBlurStrength) X(BlurData) X(HBlurOffsetsAndWeigths)                      \
    X(VBlurOffsetsAndWeigths) X(MouseData)
#define KESH_GR_PARAMETERS(X)                                                                  \
    X(DiffuseMap) X(ZFunc) X(ZWriteEnable) X(AlphaBlendEnable) X(CullMode) X(Param) X(StencilRef) X(StencilMask) \
    X(StencilFunc)

KESH_SHADER_DATA_KIND(DSShaderData, KESH_DS_PARAMETERS)
KESH_SHADER_DATA_KIND(SAOShaderData, KESH_SAO_PARAMETERS)
KESH_SHADER_DATA_KIND(Te2ShaderData, KESH_TE2_PARAMETERS)
KESH_SHADER_DATA_KIND(CRShaderData, KESH_CR_PARAMETERS)
KESH_SHADER_DATA_KIND(InterpolationShaderData, KESH_INTERPOLATION_PARAMETERS)
KESH_SHADER_DATA_KIND(ReductionShaderData, KESH_REDUCTION_PARAMETERS)

namespace UIL {
KESH_SHADER_DATA_KIND(UILShaderData, KESH_UIL_PARAMETERS)
} // namespace UIL

// The MSAA sample count of a multisample mode: 2 for 1 and 2, 4 for 3 to 5, 8 for 6 and 7, else 1.
int32_t GetMSAASampleCount(int32_t nMode);

// IEEE 754 half precision to single precision.
float HalfToFloat(uint16_t uHalf);

// One face of an interpolated environment cube, drawn level by level from two cubes.
struct TCubeInterpolation
{
    ShaderEffect* pEffect = nullptr; // with InterpolationShaderData attached
    float fFactor = 0.0f;
    int32_t hPrevCube = -1;
    int32_t hNextCube = -1;
    int32_t hTargetCube = -1;
    int32_t nStartSize = 0;
    int32_t nLevels = 0;
    // The renderer's full-screen quad.
    int32_t hQuadVertices = -1;
    int32_t hQuadIndices = -1;
    int32_t hQuadFormat = -1;
    int32_t nQuadIndexCount = 6;
};
void RenderInterpolatedFace(const TCubeInterpolation& context, int32_t nFace);

// The code renderables' buffers: per frame parity the buffers in use, and the allocations
// still pending.
struct TCodeRenderableBuffer
{
    int32_t hBuffer = -1;
    uint32_t uSize = 0;
};
extern std::vector<TCodeRenderableBuffer*> g_aCodeRenderableBuffers[2];
extern std::vector<TCodeRenderableBuffer*> g_aCodeRenderablePending;
// At renderer shutdown: drops the pending allocations and destroys the parity's buffers.
void ReleaseCodeRenderableBuffers(int32_t nParity);

} // namespace Vell

// Post-processing and immediate-mode debug drawing name their kinds outside the renderer's
// namespace.
KESH_SHADER_DATA_KIND(PostShaderData, KESH_POST_PARAMETERS)
KESH_SHADER_DATA_KIND(GrShaderData, KESH_GR_PARAMETERS)
