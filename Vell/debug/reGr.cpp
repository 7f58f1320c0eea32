/*
 * Keeps one file-wide state with the drawing settings, a growing vertex buffer and caches of
 * effects and vertex formats. GrBegin turns the flags, the sources and the swizzle into a key,
 * finds the effect for it and empties the buffer; GrVertex then appends the current colour and
 * coordinates with each position. GrEnd makes the vertex format if needed, sets the matrices and
 * device states and hands the buffer over in one draw. The buffer and the caches outlive a
 * primitive and are dropped by GrDone.
 */
#include "Vell/debug/reGr.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathFloat.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// The index is the colour source, and source i is bit 3 + i of the effect key, so the order here
// must match the source numbers. The alpha table works the same way from bit 15.
const char* const s_aColorDefines[12] = {"|CLR_TEX",          "|CLR_DIFF",           "|CLR_MODULATE",
                                         "|CLR_OUTLINE",      "|CLR_DEPTHTEX",       "|CLR_TEXALPHA",
                                         "|CLR_SHADOWTEX",    "|CLR_LIGHTMAP",       "|CLR_PACKEDMATERIAL",
                                         "|CLR_ENCODEDNORMAL", "|CLR_STENCIL",       "|CLR_DEPTHTEX1"};
const char* const s_aAlphaDefines[3] = {"|ALPHA_TEX", "|ALPHA_DIFF", "|ALPHA_MODULATE"};

struct GrState
{
    int32_t nPrimitive = 0, nFlags = 0, nMode = 0;
    bool bBegan = false;
    uint32_t uColor = 0xFFFFFFFFu;
    float u = 0, v = 0;
    // Before the first reset both sources modulate.
    int32_t nColorSource = 2, nAlphaSource = 2;
    StrID swizzle;
    Matrix4x4 mWorld = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    bool bBlend = false, bDepthTest = false, bDepthWrite = false;
    int32_t nCull = 0;
    int32_t hTexture = -1;

    float* pVertices = nullptr;
    int32_t nCapacity = 0; // floats
    // In vertices, while the capacity is in floats: the buffer is reused by primitives with
    // different strides.
    int32_t nCount = 0;
    // Set when the buffer cannot grow. From then on GrVertex drops what does not fit instead of
    // trying again.
    bool bOutOfMemory = false;

    std::map<StrID, int32_t> swizzles;
    std::vector<StrID> swizzleNames;
    // Null is stored too when no effect was found, so a key is looked up just once until GrDone.
    std::map<uint32_t, ShaderEffect*> effects;
    ShaderEffect* pEffect = nullptr;
    uint32_t uKey = 0;
    // One handle for each combination of the two vertex flags; -1 means not made yet.
    int32_t ahFormats[4] = {-1, -1, -1, -1};
};
GrState s_Gr;

// In floats: three for the position, one slot for the packed colour and two for the coordinates,
// so both flags give 6.
int32_t Stride(int32_t nFlags)
{
    return 3 + ((nFlags & grColor) ? 1 : 0) + ((nFlags & grTexCoords) ? 2 : 0);
}

// Numbers each swizzle in the order of first use. The number goes into the key from bit 20 up,
// which leaves 12 bits for it, and it must not change while effects are cached under it.
int32_t SwizzleIndex(StrID s)
{
    auto it = s_Gr.swizzles.find(s);
    if (it != s_Gr.swizzles.end())
        return it->second;
    const int32_t n = int32_t(s_Gr.swizzles.size());
    s_Gr.swizzles.emplace(s, n);
    s_Gr.swizzleNames.push_back(s);
    return n;
}

// The engine state's cache comes first, then the device's. The result may be null.
IShaderCache* Cache()
{
    if (GetEngineState() && GetEngineState()->m_pShaderCache)
        return GetEngineState()->m_pShaderCache;
    return g_pRenderDevice ? g_pRenderDevice->GetShaderCache() : nullptr;
}

int32_t VertexFormat(RenderDevice& d, int32_t nFlags)
{
    int32_t& h = s_Gr.ahFormats[nFlags];
    if (h >= 0)
        return h;
    VertexElement a[3];
    // Offsets are in bytes and must follow the order in which GrVertex writes: coordinates start
    // at 16 after a colour, at 12 without one.
    int32_t n = 0, nOffset = 12;
    a[n++] = {vsPosition, 0, vetFloat3, 0, 0};
    if (nFlags & grColor)
    {
        a[n++] = {vsColorA, 0, vetBGRA8, nOffset, 0};
        nOffset += 4;
    }
    if (nFlags & grTexCoords)
        a[n++] = {vsTexCoordA, 0, vetFloat2, nOffset, 0};
    h = d.CreateVertexFormat(n, a);
    return h;
}

} // namespace

// Key 0x10011 has bits 0, 4 and 16 set and gives "|DIFFUSE|CLR_DIFF|ALPHA_DIFF". The swizzle text
// comes from the argument, not from the key's upper bits.
void GrComposeDefines(uint32_t uKey, StrID swizzle, char (&aText)[512])
{
    std::string s;
    if (uKey & 1)
        s += "|DIFFUSE";
    if (uKey & 2)
        s += "|TEX0";
    if (uKey & 4)
        s += "|PPSPACE";
    for (int32_t i = 0; i < 12; ++i)
        if (uKey & (1u << (3 + i)))
            s += s_aColorDefines[i];
    for (int32_t i = 0; i < 3; ++i)
        if (uKey & (1u << (15 + i)))
            s += s_aAlphaDefines[i];
    if (!swizzle.IsEmpty())
    {
        s += "|SWIZZLE ";
        s += swizzle.c_str();
    }
    // A swizzle past the buffer is cut with the rest.
    const size_t n = std::min<size_t>(s.size(), sizeof(aText) - 1);
    std::memcpy(aText, s.data(), n);
    aText[n] = 0;
}

void GrInit()
{
    MatrixIdentity(&s_Gr.mWorld);
    // Registered first, so the default swizzle takes number 0 in an empty table.
    SwizzleIndex(StrID());
    for (int32_t& h : s_Gr.ahFormats)
        h = -1;
}

void GrDone()
{
    std::free(s_Gr.pVertices);
    s_Gr.pVertices = nullptr;
    s_Gr.nCapacity = s_Gr.nCount = 0;
    s_Gr.bBegan = false;
    for (int32_t& h : s_Gr.ahFormats)
    {
        // Formats can be destroyed only while the device exists, so GrDone belongs before the
        // device goes away.
        if (h >= 0 && g_pRenderDevice)
            g_pRenderDevice->DestroyResource(h);
        h = -1;
    }
    // Forgets the pointers without deleting the effects.
    s_Gr.effects.clear();
    s_Gr.pEffect = nullptr;
}

void GrReset()
{
    // Source 1 is the vertex colour variant. Inside an open primitive this no longer changes its
    // effect, which GrBegin has already chosen, but GrEnd will see the other values reset here.
    s_Gr.nColorSource = 1;
    s_Gr.nAlphaSource = 1;
    s_Gr.swizzle = StrID();
    MatrixIdentity(&s_Gr.mWorld);
    s_Gr.bBlend = s_Gr.bDepthTest = s_Gr.bDepthWrite = false;
    s_Gr.nCull = 0;
    s_Gr.hTexture = -1;
}

// The source becomes a shift in the key. The limits keep colour within bits 3 to 14 and alpha
// within 15 to 17, so the fields cannot overlap.
void GrSetColorSource(int32_t n) { s_Gr.nColorSource = n < 0 ? 0 : n > 11 ? 11 : n; }
void GrSetAlphaSource(int32_t n) { s_Gr.nAlphaSource = n < 0 ? 0 : n > 2 ? 2 : n; }
void GrSetSwizzle(StrID swizzle) { s_Gr.swizzle = swizzle; }
void GrSetWorldMatrix(const Matrix4x4& m) { s_Gr.mWorld = m; }
void GrSetAlphaBlend(bool bOn) { s_Gr.bBlend = bOn; }
void GrSetDepthTest(bool bOn) { s_Gr.bDepthTest = bOn; }
void GrSetDepthWrite(bool bOn) { s_Gr.bDepthWrite = bOn; }
void GrSetCullMode(int32_t nMode) { s_Gr.nCull = nMode; }
void GrSetTexture(int32_t hTexture) { s_Gr.hTexture = hTexture; }

void GrBegin(int32_t nPrimitive, int32_t nFlags, int32_t nMode)
{
    GrState& g = s_Gr;
    g.nPrimitive = nPrimitive;
    g.nMode = nMode;
    g.bBegan = true;
    // The flags later index the four vertex formats, so they must stay within 0 to 3.
    g.nFlags = nFlags < 0 ? 0 : nFlags > 3 ? 3 : nFlags;
    g.uColor = 0xFFFFFFFFu;
    g.u = g.v = 0;
    // Key layout: bits 0 and 1 the vertex flags, 2 the post-processing space, 3 to 14 the colour
    // source, 15 to 17 the alpha source, 20 and up the swizzle number.
    g.uKey = uint32_t(g.nFlags & 3) | ((nMode & grPostSpace) ? 4u : 0u) | (1u << (3 + g.nColorSource)) |
             (1u << (15 + g.nAlphaSource)) | (uint32_t(SwizzleIndex(g.swizzle)) << 20);
    if (!(nMode & grOwnEffect))
    {
        auto it = g.effects.find(g.uKey);
        if (it == g.effects.end())
        {
            char aDefines[512];
            GrComposeDefines(g.uKey, g.swizzle, aDefines);
            IShaderCache* pCache = Cache();
            ShaderEffect* p = pCache ? pCache->GetEffectWithDefines(StrID("Gr.fx"), StrID(aDefines)) : nullptr;
            it = g.effects.emplace(g.uKey, p).first;
        }
        g.pEffect = it->second;
    }
    // Room for 32 vertices of the current layout, made once and kept. If this fails, the buffer
    // stays null and the calls that follow do nothing.
    if (!g.pVertices)
    {
        g.pVertices = static_cast<float*>(std::malloc(sizeof(float) * size_t(32 * Stride(g.nFlags))));
        g.nCapacity = g.pVertices ? 32 * Stride(g.nFlags) : 0;
    }
    g.nCount = 0;
}

void GrColor(uint32_t uColor)
{
    // The colour is only remembered here and copied by GrVertex, so it applies to the vertices
    // after it.
    if (s_Gr.pVertices && (s_Gr.nFlags & grColor))
        s_Gr.uColor = uColor;
}

void GrUV(float u, float v)
{
    if (s_Gr.pVertices && (s_Gr.nFlags & grTexCoords))
    {
        s_Gr.u = u;
        s_Gr.v = v;
    }
}

void GrVertex(float x, float y, float z)
{
    GrState& g = s_Gr;
    if (!g.pVertices)
        return;
    const int32_t nStride = Stride(g.nFlags);
    // With 4 floats per vertex and room for 128, 32 vertices fit and the next one doubles the
    // buffer. One doubling is always enough, since a single vertex takes at most 6 floats.
    if (int64_t(g.nCount + 1) * nStride > g.nCapacity)
    {
        // Doubling a capacity above half the integer range would overflow.
        if (g.bOutOfMemory || g.nCapacity > INT32_MAX / 2)
            return;
        // The old buffer is freed only after the copy, so a failed allocation keeps the vertices
        // gathered so far.
        auto* p = static_cast<float*>(std::malloc(sizeof(float) * size_t(g.nCapacity) * 2));
        if (!p)
        {
            g.bOutOfMemory = true;
            return;
        }
        std::memcpy(p, g.pVertices, sizeof(float) * size_t(g.nCount) * size_t(nStride));
        std::free(g.pVertices);
        g.pVertices = p;
        g.nCapacity *= 2;
    }
    float* v = g.pVertices + size_t(g.nCount) * size_t(nStride);
    *v++ = x;
    *v++ = y;
    *v++ = z;
    // Copies the colour's four bytes as they are; converting the value to a float would change
    // them.
    if (g.nFlags & grColor)
        std::memcpy(v++, &g.uColor, 4);
    if (g.nFlags & grTexCoords)
    {
        *v++ = g.u;
        *v++ = g.v;
    }
    ++g.nCount;
}

void GrEnd()
{
    GrState& g = s_Gr;
    // An end without a begin, or a second end, draws nothing. The vertex count is left alone, so
    // GrGetInfo can still read the vertices.
    if (!g.bBegan)
        return;
    g.bBegan = false;
    RenderDevice* d = g_pRenderDevice;
    if (!g.pVertices || g.nCount == 0 || !d)
        return;
    const int32_t hFormat = VertexFormat(*d, g.nFlags);
    d->SetVertexFormat(hFormat);
    if (!(g.nMode & grOwnEffect))
    {
        ShaderEffect* e = g.pEffect;
        GrShaderData* pData = nullptr;
        if (e)
        {
            // Made once for an effect and reused later. The cast below needs any data already
            // attached to be a GrShaderData.
            if (!e->GetShaderData())
                e->SetShaderData(new GrShaderData);
            pData = static_cast<GrShaderData*>(e->GetShaderData());
            e->EnsureLoaded();
        }
        if (e && e->m_pProgram)
        {
            ShaderProgram* p = e->m_pProgram;
            // The view being rendered; without one (tools, tests) the effect inputs' matrices.
            const Matrix4x4* pView = &g_EffectInputs.mView;
            const Matrix4x4* pProjection = &g_EffectInputs.mProjection;
            if (const Matrix4x4* m = GetEngineState() ? GetEngineState()->GetCurrentViewMatrices() : nullptr)
            {
                const int32_t nParity = g_nRenderParity.load() & 1;
                // The four matrices are two views followed by two projections, and the parity
                // picks one of each: parity 1 takes entries 1 and 3.
                pView = &m[nParity];
                pProjection = &m[2 + nParity];
            }
            Matrix4x4 mWorldView, mWorldViewProjection;
            // Points are row vectors, so the product runs world, view, projection from left to
            // right.
            MatrixMultiply(&mWorldView, g.mWorld, *pView);
            MatrixMultiply(&mWorldViewProjection, mWorldView, *pProjection);
            // A zero handle means that the effect has no such parameter, and it is skipped.
            if (const uint32_t h = e->GetStandardHandle(stpWorld))
                p->SetMatrix(h, &g.mWorld.m[0][0]);
            if (const uint32_t h = e->GetStandardHandle(stpWorldView))
                p->SetMatrix(h, &mWorldView.m[0][0]);
            if (const uint32_t h = e->GetStandardHandle(stpWorldViewProjection))
                p->SetMatrix(h, &mWorldViewProjection.m[0][0]);
            if (pData && pData->m_aHandles[GrShaderData::DiffuseMap])
                p->SetTexture(pData->m_aHandles[GrShaderData::DiffuseMap], g.hTexture);
        }
        // Runs before Gr's own depth, blend and cull settings, so those are set last. A caller
        // with its own effect skips this whole block and sets its states itself.
        ShaderEffect::ApplyRenderState(e);
        d->SetDepthState(-1, g.bDepthTest ? cmpGreaterEqual : cmpAlways, g.bDepthWrite ? 1 : 0);
        d->SetBlendState(-1, g.bBlend ? 1 : 0, -1, -1, -1, 0);
        d->SetCullMode(g.nCull);
        if (g.nColorSource == 10)
            d->SetStencilState(-1, cmpEqual, 1, 0xFF, -1, -1, -1, -1, sfBoth);
    }
    // Outside the block above, so the wireframe variable also reaches draws with the caller's own
    // effect.
    const bool bWire = Kesh::Vars::vell_Wireframe.m_nValue != 0 && !(g.nMode & grNoWireframe);
    d->SetRenderParam(rpFillMode, bWire ? 1 : 0);
    DrawImmediate(g.nPrimitive, g.nCount, Stride(g.nFlags) * 4, g.pVertices);
}

int32_t GrGetVertexCount() { return s_Gr.nCount; }

GrInfo GrGetInfo()
{
    GrInfo i;
    i.nCapacityFloats = s_Gr.nCapacity;
    i.nEffects = int32_t(s_Gr.effects.size());
    i.pEffect = s_Gr.pEffect;
    i.uEffectKey = s_Gr.uKey;
    i.bDepthTest = s_Gr.bDepthTest;
    i.bDepthWrite = s_Gr.bDepthWrite;
    i.nColorSource = s_Gr.nColorSource;
    i.nAlphaSource = s_Gr.nAlphaSource;
    // Points into the live buffer: growth in GrVertex or a call to GrDone makes it invalid.
    i.pVertices = s_Gr.pVertices;
    i.nVertices = s_Gr.nCount;
    i.nStride = Stride(s_Gr.nFlags);
    i.nPrimitive = s_Gr.nPrimitive;
    return i;
}

} // namespace Vell
