/*
 * Runs an environment cubemap tool one step per frame, with the step taken from one script
 * variable and the file path from a second. Steps 0 to 5 blit the main view into level 0 of one
 * capture face each, step 6 derives the lower levels, and later steps prefilter, export or project
 * the result. The cubes and the square draw target sit in one shared struct, are created by the
 * first step and stay until released. A filter pass draws into the square target and blits that
 * into the result cube, after which the caller rebinds the main target and restores the viewport.
 */
#include "Vell/effects/reEnvCubemap.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/base/tbTime.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/image/imgDds.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/assets/vaTextureTable.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// These handles outlive a step: faces captured in earlier frames must still be there when a later
// frame builds mips from them, filters them or exports them.
EnvCubemapTargets s_Targets;
int32_t s_hSource = -1;

// The colour target the frame renders into, where each step leaves target 0.
int32_t MainTarget()
{
    // An explicit source wins, then the engine's scene target, then the backbuffer. The result is
    // -1 when the first two are unset and there is no device.
    RenderDevice* d = g_pRenderDevice;
    if (s_hSource != -1)
        return s_hSource;
    if (GetEngineState() && GetEngineState()->m_hSceneTarget != -1)
        return GetEngineState()->m_hSceneTarget;
    return d ? d->GetBackbuffer() : -1;
}

void Verbose(const char* szFormat, const char* a = "", const char* b = "")
{
    if (Debug::g_bVerbose)
        KESH_LOG(g_LogRender, szFormat, a, b);
}

// Unsigned small float of a 5-bit exponent and nMantissa mantissa bits.
float SmallFloat(uint32_t uBits, int nMantissa)
{
    // The exponent is whatever lies above the mantissa, so callers mask off sign and neighbouring
    // channels first. With a 6-bit mantissa, 0x3E0 splits into e = 15 and m = 32, which gives (1 +
    // 32/64) * 2^0 = 1.5.
    const uint32_t e = uBits >> nMantissa, m = uBits & ((1u << nMantissa) - 1);
    // A zero exponent has no implied leading 1. The smallest nonzero value with a 6-bit mantissa
    // is therefore 2^-20, and all bits zero give exactly 0.
    if (e == 0)
        return std::ldexp(float(m), -14 - nMantissa);
    if (e == 31)
        return m ? NAN : INFINITY;
    return std::ldexp(1.0f + float(m) / float(1u << nMantissa), int(e) - 15);
}

// The sign bit is stripped before decoding because SmallFloat would count it as part of the
// exponent. 0xC000 leaves 0x4000, that is e = 16 and m = 0, so 2.0, and the sign makes it -2.0.
float HalfFloat(uint16_t h)
{
    const float f = SmallFloat(h & 0x7FFFu, 10);
    return (h & 0x8000u) ? -f : f;
}

// The define string picks the variant of the one filter shader. Null comes back without a device
// or cache, so a non-null result also proves to callers that the device exists.
ShaderEffect* FilterEffect(const char* szDefines)
{
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    if (!pCache)
        return nullptr;
    ShaderEffect* e = pCache->GetEffectWithDefines(StrID("CubemapFilter.fx"), StrID(szDefines));
    if (e)
        e->EnsureLoaded();
    return e;
}

// A handle of 0 counts as "this variant has no such parameter" and is skipped, which lets every
// variant be fed the same list of names.
void SetInt(ShaderEffect* e, const char* szName, int32_t n)
{
    if (!e->m_pProgram)
        return;
    if (const uint32_t h = e->GetHandle(szName))
        e->m_pProgram->SetParameterInt(h, n);
}

void SetTexture(ShaderEffect* e, const char* szName, int32_t hTexture)
{
    if (!e->m_pProgram)
        return;
    if (const uint32_t h = e->GetHandle(szName))
        e->m_pProgram->SetTexture(h, hTexture);
}

// The effect ready to draw: no depth bias, the frame's parameters, its render state.
void PrepareCubemapEffect(ShaderEffect* e)
{
    // The device is used unchecked here; callers get their effect from FilterEffect, which returns
    // null without one.
    g_pRenderDevice->SetDepthBias(0.0f, 0.0f);
    e->SetFrameParameters();
    ShaderEffect::ApplyRenderState(e);
}

// Mip levels from first to first + nMips - 1 of nFaces faces through the filter effect into
// the target cube, each drawn into the square target and copied into its level.
void RunFilter(const char* szDefines, int32_t hSource, int32_t hTargetCube, int32_t hTarget, int32_t nEdge,
               int32_t nFirst, int32_t nMips, int32_t nFaces)
{
    // Target 0 and the viewport are left changed on return, so the caller has to put both back.
    RenderDevice* d = g_pRenderDevice;
    for (int32_t i = nFirst; i < nFirst + nMips; ++i)
    {
        // The edge halves with each level: 512 gives 512 at level 0, 128 at level 2 and 1 at level
        // 9. The levels asked for must not go past the one of edge 1, or w becomes 0.
        const int32_t w = nEdge >> i;
        d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(w, w)));
        for (int32_t j = 0; j < nFaces; ++j)
        {
            // Without an effect the whole run stops, and the faces and levels not yet reached keep
            // their old content.
            ShaderEffect* e = FilterEffect(szDefines);
            if (!e)
                return;
            PrepareCubemapEffect(e);
            SetTexture(e, "SrcEnvMap", hSource);
            // The shader gets sizes and levels relative to the first level drawn. For nEdge = 512,
            // nFirst = 2 and one mip it sees FirstMipSize 128 and Mip 0, while the blit below
            // still writes to level 2.
            SetInt(e, "FirstMipSize", nEdge >> nFirst);
            SetInt(e, "NumMips", nMips);
            SetInt(e, "Mip", i - nFirst);
            SetInt(e, "Face", j);
            d->SetRenderTarget(0, hTarget, -1, 0);
            DrawUnitMesh(umQuad, 1);
            d->Blit(hTargetCube, i, j, 0, 0, w, w, hTarget, 0, 0, 0, 0, w, w, 0);
        }
    }
}

// Each resource is tested on its own, so one that failed to be created is tried again on the next
// step while the others are kept.
void CreateTargets()
{
    RenderDevice* d = g_pRenderDevice;
    if (s_Targets.hCapture == -1)
    {
        s_Targets.hCapture = d->CreateTextureCube(nEnvCaptureEdge, nEnvCaptureMips, 15, tfAutoMips, "env capture");
        // A new capture starts black: harmonics of it before the faces come are zero.
        for (int32_t f = 0; s_Targets.hCapture != -1 && f < 6; ++f)
            for (int32_t m = 0; m < nEnvCaptureMips; ++m)
                d->Fill(s_Targets.hCapture, m, f, 0.0f, 0.0f, 0.0f, 0.0f);
    }
    if (s_Targets.hFiltered == -1)
        s_Targets.hFiltered = d->CreateTextureCube(nEnvCaptureEdge, nEnvCaptureMips, 15, 0, "env filtered");
    if (s_Targets.hTarget == -1)
    {
        TRenderTargetDesc desc;
        desc.name = StrID("hdr_cube_rt");
        desc.width = desc.height = nEnvCaptureEdge;
        desc.flags = rtfReadable;
        desc.format = 15;
        s_Targets.hTarget = d->CreateRenderTarget(desc);
    }
}

// The handle is taken by reference and set to -1 even without a device, so a second release does
// nothing and CreateTargets makes the resource anew.
void Destroy(int32_t& h)
{
    if (h != -1 && g_pRenderDevice)
        g_pRenderDevice->DestroyResource(h);
    h = -1;
}

} // namespace

const EnvCubemapTargets& GetEnvCubemapTargets()
{
    return s_Targets;
}

void SetEnvCaptureSource(int32_t hTarget)
{
    s_hSource = hTarget;
}

// The capture source override is not touched here; it stays in force for cubes created later.
void ReleaseEnvironmentCubemaps()
{
    Destroy(s_Targets.hCapture);
    Destroy(s_Targets.hFiltered);
    Destroy(s_Targets.hTarget);
}

void CubemapTexelDirection(int32_t nFace, int32_t u, int32_t v, int32_t n, double aOut[3])
{
    // The half texel moves the sample to the texel's centre, so s and t stay strictly inside -1 to
    // 1. For n = 2 the two columns give -0.5 and 0.5.
    const double s = 2.0 * (u + 0.5) / n - 1.0, t = 2.0 * (v + 0.5) / n - 1.0;
    // Rows are the faces +X, -X, +Y, -Y, +Z, -Z. The face's own axis is always 1 or -1, so the
    // vector ends on the surface of a cube of half edge 1 and its length varies from texel to
    // texel.
    const double a[6][3] = {{1, -t, -s}, {-1, -t, s}, {s, 1, t}, {s, -1, -t}, {s, -t, 1}, {-s, -t, -1}};
    // A face number outside 0 to 5 is read as face 0 rather than past the table.
    const int32_t f = nFace >= 0 && nFace < 6 ? nFace : 0;
    for (int i = 0; i < 3; ++i)
        aOut[i] = a[f][i];
}

double CubemapTexelSolidAngle(int32_t u, int32_t v, int32_t n)
{
    // The texel's centre is (a, b) on a face spanning -1 to 1, and h is half its width.
    const double a = (2.0 * u + 1.0) / n - 1.0, b = (2.0 * v + 1.0) / n - 1.0, h = 1.0 / n;
    // A is the signed solid angle of the rectangle from the face's centre to (x, y). Adding and
    // subtracting it at the four corners leaves just the texel. For n = 1 each corner contributes
    // atan(1 / sqrt(3)) = pi/6, so the face covers 2 pi / 3 and six faces 4 pi.
    auto A = [](double x, double y) { return std::atan2(x * y, std::sqrt(x * x + y * y + 1.0)); };
    const double x0 = a - h, x1 = a + h, y0 = b - h, y1 = b + h;
    return A(x0, y0) - A(x0, y1) - A(x1, y0) + A(x1, y1);
}

void ComputeCubemapSH(int32_t nMip, int32_t nEdge, int32_t hCube, float aOut[27])
{
    const uint32_t uStart = Tamb::GetPreciseTicks(1000000);
    double c[9][3] = {};
    RenderDevice* d = g_pRenderDevice;
    TResourceDesc desc;
    if (d && hCube != -1)
        d->GetResourceDesc(hCube, desc);
    const int32_t nFormat = desc.format;
    // An edge larger than the level would read beyond the mapped rows, so the face loop does not
    // run then and all 27 results are zero.
    const int32_t nLevel = desc.width > 0 ? desc.width >> nMip : 0;
    for (int32_t f = 0; d && hCube != -1 && f < 6 && nEdge > 0 && nEdge <= nLevel; ++f)
    {
        int32_t nPitch = 0;
        void* pData = nullptr;
        d->MapImage2D(hCube, nMip, f, 0, 0, 0, 0, mfRead, nPitch, pData);
        // A face that cannot be mapped adds nothing, and the sums are not rescaled to make up for
        // it.
        if (!pData)
            continue;
        const auto* p = static_cast<const uint8_t*>(pData);
        for (int32_t v = 0; v < nEdge; ++v)
            for (int32_t u = 0; u < nEdge; ++u)
            {
                double r = 0, g = 0, b = 0;
                // Rows are nPitch bytes apart, which may be more than the texels need; the 64-bit
                // product keeps large offsets from overflowing.
                const uint8_t* t = p + int64_t(v) * nPitch;
                if (nFormat == 15)
                {
                    // Red is in the low 11 bits, green in the next 11 and blue in the top 10,
                    // which is why blue has one mantissa bit less.
                    uint32_t x;
                    std::memcpy(&x, t + u * 4, 4);
                    r = SmallFloat(x & 0x7FF, 6), g = SmallFloat((x >> 11) & 0x7FF, 6), b = SmallFloat(x >> 22, 5);
                }
                else if (nFormat == 21)
                {
                    // Texels are 8 bytes apart, but only the first three half floats are read; the
                    // fourth does not enter the sums.
                    uint16_t x[3];
                    std::memcpy(x, t + u * 8, 6);
                    r = HalfFloat(x[0]), g = HalfFloat(x[1]), b = HalfFloat(x[2]);
                }
                double dir[3];
                CubemapTexelDirection(f, u, v, nEdge, dir);
                const double l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
                const double x = dir[0] / l, y = dir[1] / l, z = dir[2] / l;
                const double w = CubemapTexelSolidAngle(u, v, nEdge);
                // The real spherical harmonics of bands 0 to 2 at the unit direction: entry 0 is
                // band 0, entries 1 to 3 band 1 and entries 4 to 8 band 2. The band factors
                // further down depend on this order.
                const double Y[9] = {0.282095,           -0.488603 * y,     0.488603 * z,
                                     -0.488603 * x,      1.092548 * x * y,  -1.092548 * y * z,
                                     0.946175 * z * z - 0.315392, -1.092548 * x * z, 0.546274 * (x * x - y * y)};
                for (int i = 0; i < 9; ++i)
                {
                    c[i][0] += r * Y[i] * w;
                    c[i][1] += g * Y[i] * w;
                    c[i][2] += b * Y[i] * w;
                }
            }
        d->UnmapImage2D(hCube, nMip, f);
    }
    for (int i = 0; i < 9; ++i)
    {
        // The cosine lobe's factor for each band, already divided by pi. A uniform cube of value 1
        // sums to 0.282095 * 4 pi = 3.545 in entry 0, and multiplying by the basis value 0.282095
        // gives back 1.
        const double k = i == 0 ? 1.0 : i < 4 ? 2.0 / 3.0 : 0.25;
        for (int j = 0; j < 3; ++j)
            aOut[3 * i + j] = float(c[i][j] * k);
    }
    if (Debug::g_bVerbose)
    {
        KESH_LOG(g_LogRender, "Spherical Harmonics Coefficients:\nRED        GREEN     BLUE\n");
        for (int i = 0; i < 9; ++i)
            KESH_LOG(g_LogRender, "%9.6f %9.6f %9.6f\n", aOut[3 * i], aOut[3 * i + 1], aOut[3 * i + 2]);
        KESH_LOG(g_LogRender, "Calculated SH coefficients in: %3.6fs\n",
                 double(Tamb::GetPreciseTicks(1000000) - uStart) * 1e-6);
    }
}

void ExportHdrCubemap(int32_t hCube, const char* szPath, int32_t nEdge, int32_t nMips, int32_t nFaces)
{
    RenderDevice* d = g_pRenderDevice;
    if (hCube == -1 || !d || !szPath || nEdge <= 0 || nFaces <= 0 || nFaces > 6)
        return;
    TResourceDesc desc;
    d->GetResourceDesc(hCube, desc);
    // Finds the level whose edge is nEdge: a cube of width 512 with nEdge = 256 gives nSkip = 1.
    // An edge that no level has, such as 300, ends in a return below.
    int32_t nSkip = 0;
    while (nSkip < 31 && (desc.width >> nSkip) > nEdge)
        ++nSkip;
    const int32_t nLeft = desc.mips - nSkip;
    const int32_t nLevels = nMips != 0 ? std::min(nMips, nLeft) : nLeft;
    if (nLevels <= 0 || (desc.width >> nSkip) != nEdge)
        return;
    std::vector<const void*> apLevels;
    std::vector<int32_t> anPitches;
    std::vector<std::pair<int32_t, int32_t>> aMapped;
    // Every level stays mapped until the file is written, because the writer takes all pointers in
    // one call. They are ordered face by face, each face from its largest level down, as a DDS
    // cube stores them.
    for (int32_t j = 0; j < nFaces; ++j)
        for (int32_t m = nSkip; m < nSkip + nLevels; ++m)
        {
            int32_t nPitch = 0;
            void* p = nullptr;
            d->MapImage2D(hCube, m, j, 0, 0, 0, 0, mfRead, nPitch, p);
            if (p)
                aMapped.push_back({m, j});
            // A failed map is entered as null too, so the two list sizes differ exactly when
            // something failed.
            apLevels.push_back(p);
            anPitches.push_back(nPitch);
        }
    auto UnmapAll = [&] {
        for (const auto& [m, j] : aMapped)
            d->UnmapImage2D(hCube, m, j);
    };
    if (aMapped.size() != apLevels.size())
    {
        UnmapAll();
        return;
    }
    // The file is opened only once all levels are mapped, so a failed map leaves an existing file
    // as it was.
    Tamb::BlockPtr file;
    if (Tamb::ErrorText e = FS::Open(file, szPath, FS::OpenFlagsWriteWhole))
    {
        Verbose("[HDRCubemap] Unable to open file '%s' for writing: %s\n", szPath, e);
        UnmapAll();
        return;
    }
    Tamb::WriteFloatCubeDds(file, nEdge, nLevels, nFaces, desc.format, apLevels.data(), anPitches.data());
    UnmapAll();
}

void ExportCubemapThumbnail(int32_t hCube, const char* szPath, const int32_t* pFaces, int32_t nMip)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d || !szPath || hCube == -1)
        return;
    Tamb::BlockPtr file;
    if (Tamb::ErrorText e = FS::Open(file, szPath, FS::OpenFlagsWriteWhole))
    {
        Verbose("[Cubemap Thumbnail Export] Unable to open file '%s' for writing: %s\n", szPath, e);
        return;
    }
    TResourceDesc desc;
    d->GetResourceDesc(hCube, desc);
    // The picture is two cells wide and high. Level 3 of a 512 cube has e = 64 and gives a 128 x
    // 128 image.
    const int32_t e = std::max(desc.width >> nMip, 1);
    TRenderTargetDesc rt;
    rt.name = StrID("cubemap_thumbnail");
    rt.width = rt.height = 2 * e;
    rt.flags = rtfReadable;
    rt.format = 9;
    const int32_t hTarget = d->CreateRenderTarget(rt);
    if (hTarget == -1)
    {
        Verbose("[Cubemap Thumbnail Export] Unable to create render target.\n");
        return;
    }
    int32_t nFaces = 0;
    while (nFaces < 6 && pFaces && pFaces[nFaces] >= 0)
        ++nFaces;
    // Two faces a vector, three when more than four are asked for; -1 leaves a cell empty.
    float aOrder[16];
    for (float& f : aOrder)
        f = -1.0f;
    const int32_t nPer = nFaces > 4 ? 3 : 2;
    // Each row of cells starts at a new vector of four floats. Faces 0, 1, 2, 3 go to entries 0,
    // 1, 4 and 5; six faces go to entries 0 to 2 and 4 to 6.
    for (int32_t i = 0; i < nFaces; ++i)
        aOrder[(i / nPer) * 4 + i % nPer] = float(pFaces[i]);
    if (ShaderEffect* pEffect = FilterEffect("|BUILD_THUMBNAIL"))
    {
        PrepareCubemapEffect(pEffect);
        SetTexture(pEffect, "SrcEnvMap", hCube);
        SetInt(pEffect, "MipEdgeSize", e);
        SetInt(pEffect, "Mip", nMip);
        if (pEffect->m_pProgram)
            if (const uint32_t h = pEffect->GetHandle("FacesOrder"))
                pEffect->m_pProgram->SetParameterData(h, aOrder, 4);
        d->SetRenderTarget(0, hTarget, -1, 0);
        d->SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(2 * e, 2 * e)));
        DrawUnitMesh(umQuad, 1);
    }
    // Binding the main target again takes hTarget off the output before it is mapped for reading.
    d->SetRenderTarget(0, MainTarget(), -1, 0);
    int32_t nPitch = 0;
    void* pData = nullptr;
    d->MapImage2D(hTarget, 0, 0, 0, 0, 0, 0, mfRead, nPitch, pData);
    if (!pData)
    {
        Verbose("[Cubemap Thumbnail Export] Unable to map 2D image.\n");
        d->DestroyResource(hTarget);
        return;
    }
    // The pixels are copied with their row pitch, and the compressor gets the same pitch so that
    // it can step over any padding.
    Tamb::BlockPtr source, jpeg;
    Tamb::CreateMemBlock(jpeg, 1 << 16);
    if (Tamb::CreateMemBlock(source, 1 << 16) == nullptr && source->SetSize(uint64_t(nPitch) * uint64_t(2 * e)) == nullptr)
        source->Write(0, pData, uint64_t(nPitch) * uint64_t(2 * e));
    if (Tamb::ErrorText err = CompressJpeg(source, jpeg, 2 * e, 2 * e, 75, nPitch))
        Verbose("[Cubemap Thumbnail Export] Unable to compress JPEG image: %s\n", err);
    else if (file->SetSize(jpeg->GetSize()) == nullptr)
        file->Write(0, jpeg->GetData(), jpeg->GetSize());
    d->UnmapImage2D(hTarget, 0, 0);
    d->DestroyResource(hTarget);
}

void FilterStoredEnvironment()
{
    RenderDevice* d = g_pRenderDevice;
    TextureManager* tm = g_pTextureManager;
    const std::string sBase = Kesh::Vars::vell_HDRCubemapSave.m_sValue;
    const std::string sIn = sBase + "EnvGL41.dds", sOut = sBase + "SpecularGL41.dds";
    if (!d || !tm)
        return;
    int32_t id = -1;
    {
        // The table is changed only under the manager's lock; the scope ends before the handle is
        // asked for.
        std::lock_guard<std::recursive_mutex> lock(tm->GetLock());
        id = tm->GetTable().AddTexture(sIn.c_str(), tlmDirect);
    }
    const int32_t hInput = id == -1 ? -1 : tm->GetTextureHandle(id);
    TResourceDesc desc;
    if (hInput != -1)
        d->GetResourceDesc(hInput, desc);
    // Without its input the step has nothing to filter.
    if (hInput == -1 || desc.width <= 0)
    {
        if (id != -1)
            tm->UnloadTexture(id);
        return;
    }
    // Nine levels are the full chain of a 256 cube, from 256 down to 1.
    constexpr int32_t nEdge = 256, nMips = 9;
    const int32_t hOut = d->CreateTextureCube(nEdge, nMips, desc.format, 0, "env specular");
    TRenderTargetDesc rt;
    rt.width = rt.height = nEdge;
    rt.flags = rtfReadable;
    rt.format = desc.format;
    const int32_t hTarget = d->CreateRenderTarget(rt);
    Tamb::Box saved;
    d->GetViewport(saved);
    if (hOut != -1 && hTarget != -1)
    {
        // Filtering comes before the exports, the first of which writes the input back to the path
        // it was loaded from, starting at its level of edge 256.
        RunFilter("|SPECULAR_LD", hInput, hOut, hTarget, nEdge, 0, nMips, 6);
        ExportHdrCubemap(hInput, sIn.c_str(), nEdge, nMips, 6);
        ExportHdrCubemap(hOut, sOut.c_str(), nEdge, nMips, 6);
    }
    // The main target is bound again before hTarget is destroyed, so a bound target is never
    // freed.
    d->SetRenderTarget(0, MainTarget(), -1, 0);
    d->SetViewport(saved);
    if (hTarget != -1)
        d->DestroyResource(hTarget);
    if (hOut != -1)
        d->DestroyResource(hOut);
    // The input is unloaded last, since both the filter and its export read from it.
    tm->UnloadTexture(id);
}

void FilterEnvironmentCubemap()
{
    const int32_t p = Kesh::Vars::vell_HDRCubemapProcess.m_nValue;
    RenderDevice* d = g_pRenderDevice;
    if (p < 0 || !d)
        return;
    CreateTargets();
    const std::string sPath = Kesh::Vars::vell_HDRCubemapSave.m_sValue;
    const EnvCubemapTargets& t = s_Targets;
    if (p <= 5)
    {
        // The whole view is scaled to the square face whatever its aspect. Only level 0 is
        // written, so step 6 must follow the last face before anything reads lower levels.
        const int32_t hMain = MainTarget();
        TResourceDesc m;
        d->GetResourceDesc(hMain, m);
        if (t.hCapture != -1 && m.width > 0)
            d->Blit(t.hCapture, 0, p, 0, 0, nEnvCaptureEdge, nEnvCaptureEdge, hMain, 0, 0, 0, 0, m.width, m.height, 1);
    }
    else if (p == 6)
    {
        if (t.hCapture != -1)
            d->GenerateMips(t.hCapture);
    }
    else if (p == 7)
        FilterStoredEnvironment();
    else if (p == 10)
    {
        if (!sPath.empty())
            ExportHdrCubemap(t.hCapture, sPath.c_str(), nEnvCaptureEdge, nEnvCaptureMips, 6);
    }
    else if (p == 11)
    {
        static const int32_t s_aFaces[] = {0, 1, 2, 3, -1};
        if (!sPath.empty())
            ExportCubemapThumbnail(t.hCapture, sPath.c_str(), s_aFaces, 3);
    }
    else if (p == 12)
    {
        // Starts at zero, so without a capture cube the variable still gets 27 zeros.
        float a[27] = {};
        if (t.hCapture != -1)
            ComputeCubemapSH(0, nEnvCaptureEdge, t.hCapture, a);
        // The variable holds the raw 108 bytes of the floats, not text. The length is passed
        // because zero bytes occur inside.
        Kesh::Vars::vell_SHDiffuseIrradiance.Set(reinterpret_cast<const char*>(a), sizeof a);
    }
    else if (p >= 13)
    {
        const char* szDefines = p == 13 ? "|SPECULAR_LD" : p == 14 ? "|SPECULAR_DFG" : "";
        // Step 14 draws one face of level 2 only, so its export below asks for edge 512 / 4 = 128
        // with one level and one face. Other steps from 13 up cover all ten levels of six faces.
        const int32_t nFirst = p == 14 ? 2 : 0, nMips = p == 14 ? 1 : nEnvCaptureMips, nFaces = p == 14 ? 1 : 6;
        Tamb::Box saved;
        d->GetViewport(saved);
        if (t.hFiltered != -1 && t.hTarget != -1)
            RunFilter(szDefines, t.hCapture, t.hFiltered, t.hTarget, nEnvCaptureEdge, nFirst, nMips, nFaces);
        ExportHdrCubemap(t.hFiltered, sPath.c_str(), nEnvCaptureEdge >> nFirst, nMips, nFaces);
        d->SetRenderTarget(0, MainTarget(), -1, 0);
        d->SetViewport(saved);
    }
    // Steps 8 and 9 do nothing; every step ends with both variables reset.
    if (Kesh::Vars::vell_HDRCubemapProcess.m_nValue != -1)
        Kesh::Vars::vell_HDRCubemapProcess.Set(-1);
    // The path is cleared along with the step, so a script sets it again for each step that needs
    // one.
    if (!Kesh::Vars::vell_HDRCubemapSave.m_sValue.empty())
        Kesh::Vars::vell_HDRCubemapSave.Set("", 0);
}

} // namespace Vell
