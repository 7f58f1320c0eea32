// Post-processing's description, predicates and compilation. The render thread owns the
// compiled lists; the definitions and the predicates are shared with the game thread under the
// post-processing lock.
#include "Vell/effects/rePostProcess.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Kesh/script/luaCallQueue.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"

namespace Vell {

namespace {

// Searched from the top without regard to case. The number is what the device takes as the
// target's format.
constexpr TPostProcFormat s_aPostProcFormats[] = {
    {"argb4", 7},   {"b5g6r5", 4}, {"argb8", 3},   {"r32f", 22},     {"rg32f", 23}, {"abgr32f", 24},
    {"r16f", 19},   {"abgr16f", 21}, {"abgr16", 18}, {"rg11b10f", 15}, {"r8", 3},     {"rg8", 12},
};
constexpr int32_t nPostProcDefaultFormat = 15;
// Registers keep a pointer to this entry, so changing its number changes the format of everything
// that falls back to it.
TPostProcFormat s_PostProcDefaultFormat = {"", nPostProcDefaultFormat};

// The order is fixed: position in this list is the register index, and BuildPostProcessing adds
// the fixed registers in the same order.
const char* const s_aFixedPostProcNames[nFixedPostProcRegisters] = {"#screen",         "#scene",          "#depth",
                                                            "#GBufferNormal",  "#GBufferDiffuse", "#GBufferRM",
                                                            "#EnvMap"};

// Compares without regard to case, and both texts must end together, so a prefix is no match. The
// casts matter because tolower is undefined for negative char values.
bool PostProcNameIs(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// A side from a float product: below 1 (NaN too) gives 1, beyond the int range the largest int.
int32_t PostProcSideFromFloat(float f)
{
    // Rounds up so that a scaled target never loses a partial pixel: 1366 * 0.25 = 341.5 becomes
    // 342.
    const float c = std::ceil(f);
    if (!(c >= 1.0f))
        return 1;
    // As a float 2147483647 rounds to 2^31, so this test catches the first value an int cannot
    // hold before the conversion, which would be undefined.
    return c >= 2147483647.0f ? INT32_MAX : int32_t(c);
}

int32_t PostProcCeilDiv(int32_t nSide, int32_t nDiv)
{
    if (nDiv <= 0)
        return 1; // a negative divisor makes a side of at most 0
    // The sum is made in 64 bits because nSide + nDiv can pass the int range. A side of 1081
    // divided by 2 gives (1081 + 1) / 2 = 541.
    return int32_t(std::max<int64_t>(1, (int64_t(nSide) + nDiv - 1) / nDiv));
}

// Creates one post-processing target and records it as ours.
int32_t CreatePostProcTarget(RenderDevice& d, TPostProcessing& pp, StrID name, int32_t w, int32_t h, int32_t nFormat,
                             bool bMips)
{
    TRenderTargetDesc desc;
    desc.name = name;
    desc.width = w;
    desc.height = h;
    desc.arraySize = 1;
    desc.flags = bMips ? (rtfReadable | rtfAutoMips) : rtfReadable;
    desc.mips = bMips ? 0 : 1;
    desc.msaa = 0;
    desc.format = nFormat;
    desc.tag = 0;
    const int32_t hTarget = d.CreateRenderTarget(desc);
    // Only handles recorded here are destroyed by ReleasePostProcTargets; a target made any other
    // way has to be freed by its maker.
    if (hTarget >= 0)
        pp.aOwnedTargets.push_back(hTarget);
    return hTarget;
}

void AllocatePostProcTargets(RenderDevice& d, TPostProcessing& pp, int32_t W, int32_t H)
{
    // Register 0 is the renderer's own scene colour target and is never allocated here. Registers
    // that already have a handle, such as the scene copy, are passed over as well.
    for (size_t i = 1; i < pp.aRegisters.size(); ++i)
    {
        PostProcRegister& r = pp.aRegisters[i];
        if ((r.nKind != pkRenderTarget && r.nKind != pkMipTarget) || r.hHandle != -1)
            continue;
        int32_t w, h;
        // A fixed size wins over a divisor and a divisor over a multiplier. Whichever applies, a
        // side comes out as at least 1.
        if (r.nFixedSize != 0)
            w = h = std::max(r.nFixedSize, 1);
        else if (r.nSizeDiv != 0)
        {
            w = PostProcCeilDiv(W, r.nSizeDiv);
            h = PostProcCeilDiv(H, r.nSizeDiv);
        }
        else
        {
            // Multiplier text that is not a number was read as 0, which ends up as a 1 x 1 target.
            w = PostProcSideFromFloat(float(W) * r.fSizeMul);
            h = PostProcSideFromFloat(float(H) * r.fSizeMul);
        }
        const TPostProcFormat* pFormat = r.pFormat ? r.pFormat : GetDefaultPostProcFormat();
        // A failed creation leaves this register at -1, and the loop goes on with the others.
        r.hHandle = CreatePostProcTarget(d, pp, r.targetName, w, h, pFormat->nFormat, r.nKind == pkMipTarget);
        if (r.hHandle != -1)
            d.SetRenderTargetName(r.hHandle, r.targetName);
    }
}

void CompilePostProcRegister(TPostProcessing& pp, const TPostProcRegisterDef& def)
{
    // Name and register are appended together, because FindPostProcRegister turns a position in
    // the names into an index into the registers.
    pp.aRegisterNames.push_back(def.sName);
    PostProcRegister& r = pp.aRegisters.emplace_back();
    r.id = StrID(def.sId.c_str(), int(std::min<size_t>(def.sId.size(), INT_MAX)));
    // Any size entry makes the register a render target; with none of them it is a texture, and
    // the format and mip settings are ignored.
    if (!def.sSizeMul.empty() || def.nSize != 0 || def.nSizeDiv != 0)
    {
        if (def.nSize != 0)
            r.nFixedSize = def.nSize;
        else if (def.nSizeDiv != 0)
            r.nSizeDiv = def.nSizeDiv;
        else
            r.fSizeMul = std::strtof(def.sSizeMul.c_str(), nullptr);
        r.pFormat = FindPostProcFormat(def.sFormat);
        r.nKind = def.nMips != 0 ? pkMipTarget : pkRenderTarget;
        // Any length: the name is joined in a string of its own.
        const std::string sTarget = "pp_" + def.sName;
        r.targetName = StrID(sTarget.c_str(), int(std::min<size_t>(sTarget.size(), INT_MAX)));
    }
    else
    {
        r.nKind = pkTexture;
        r.hHandle = -1;
        r.nTextureId = -1;
        const std::string& s = def.sTexture;
        // A name ending in a slash is a directory, and one with a zero byte would be cut short by
        // c_str, so neither is loaded and the id stays -1.
        if (!s.empty() && s.back() != '/' && g_pTextureManager && s.find('\0') == std::string::npos)
        {
            {
                std::lock_guard<std::recursive_mutex> lock(g_pTextureManager->GetLock());
                r.nTextureId = g_pTextureManager->GetTable().AddTexture(s.c_str(), 1);
            }
            // Starts the read.
            g_pTextureManager->GetTextureHandle(r.nTextureId);
        }
    }
    // Any text other than exactly "once" asks for a clear each frame; empty text does not.
    r.bClearEveryFrame = !def.sClear.empty() && def.sClear != "once";
    if (!def.sClearColor.empty())
        ParsePostProcClearColor(def.sClearColor, r.aClearColor);
}

uint32_t PostProcPredicateMask(const std::string& sList)
{
    // One bit per name in the comma-separated list. If "a" has index 0 and "b" index 2, then
    // "a,,b" gives 1 + 4 = 5: the empty item is skipped. Blanks are not trimmed and count as part
    // of a name.
    uint32_t uMask = 0;
    size_t uStart = 0;
    while (uStart <= sList.size())
    {
        size_t uEnd = sList.find(',', uStart);
        if (uEnd == std::string::npos)
            uEnd = sList.size();
        if (uEnd > uStart)
        {
            // A name seen for the first time gets an index here, so compiling stages can add
            // predicates. When the table is full the result is -1 and the name is left out of the
            // mask.
            const int32_t n = GetPredicateIndex(sList.substr(uStart, uEnd - uStart));
            if (n >= 0)
                uMask |= 1u << n;
        }
        uStart = uEnd + 1;
    }
    return uMask;
}

void CompilePostProcStage(TPostProcessing& pp, const TPostProcStageDef& def)
{
    // A stage without an output has nowhere to draw and is dropped.
    if (def.sOutput.empty())
        return;
    PostProcStage s;
    s.uPredicates = PostProcPredicateMask(def.sPredicates);
    s.nFlags = def.nFlags;
    s.sName = def.sName;
    // Names are resolved to indices now, so the registers must be compiled before the stages. For
    // the optional registers -1 stands for "not given", while a given name goes through the
    // lookup.
    s.nOutput = FindPostProcRegister(def.sOutput);
    s.nOutput2 = def.sOutput2.empty() ? -1 : FindPostProcRegister(def.sOutput2);
    s.nResolve = def.sResolve.empty() ? -1 : FindPostProcRegister(def.sResolve);
    for (size_t i = 0; i < size_t(nPostProcInputs) && i < def.aInputs.size(); ++i)
        s.anInputs[i] = FindPostProcRegister(def.aInputs[i]);
    // A custom stage never gets a shader. Only "Swap Registers" is kept; a stage with another
    // custom name is dropped.
    if (!def.sCustom.empty())
    {
        s.custom = StrID(def.sCustom.c_str(), int(std::min<size_t>(def.sCustom.size(), INT_MAX)));
        s.sName = def.sCustom;
        if (s.custom == StrID("Swap Registers"))
            pp.aStages.push_back(std::move(s));
        return;
    }
    std::string sVariant;
    if (!def.sPass.empty())
    {
        // The pass name becomes an upper-case define: "blurH" selects the variant "|PASS_BLURH".
        sVariant = "|PASS_" + def.sPass;
        for (char& c : sVariant)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    RenderDevice* d = g_pRenderDevice;
    IShaderCache* pCache = d ? d->GetShaderCache() : nullptr;
    // An effect needs a file name; texts with a zero byte name none.
    const bool bNamed = !def.sShader.empty() && def.sShader.find('\0') == std::string::npos &&
                        sVariant.find('\0') == std::string::npos;
    if (pCache && bNamed)
        s.pEffect = pCache->GetEffectWithDefines(StrID(def.sShader.c_str()), StrID(sVariant.c_str()));
    // Data is attached only when the effect has none, so an effect that already carries its data
    // keeps it.
    if (s.pEffect && !s.pEffect->GetShaderData())
        s.pEffect->SetShaderData(new PostShaderData);
    // A stage whose effect could not be found is still added, with a null effect, so code that
    // runs the list has to allow for that.
    pp.aStages.push_back(std::move(s));
}

} // namespace

TPostProcessing& GetPostProcessing()
{
    static TPostProcessing s_PostProcessing;
    return s_PostProcessing;
}

void ForgetPostProcessing()
{
    // Puts everything back to its starting state under the lock. Owned targets are only forgotten,
    // not destroyed, so ReleasePostProcTargets must run first if they are still alive. Clearing
    // bChecked makes the next update compile again.
    TPostProcessing& pp = GetPostProcessing();
    std::lock_guard<Plat::CriticalSection> lock(pp.lock);
    pp.aRegisterDefs.clear();
    pp.aStageDefs.clear();
    pp.predicates = PostProcPredicates();
    pp.uEnabled.store(0);
    pp.aRegisterNames.clear();
    pp.aRegisters.clear();
    pp.aStages.clear();
    pp.aOwnedTargets.clear();
    pp.bRebuildRequested.store(0);
    pp.nClearMode.store(0);
    pp.nCheckedWidth = pp.nCheckedHeight = 0;
    pp.hCheckedTarget = -1;
    pp.bChecked = false;
    pp.bFrameSeen = false;
    pp.uLastFrame = 0;
    pp.uActiveMask = 0;
}

const TPostProcFormat* FindPostProcFormat(const std::string& sName)
{
    // The result is never null and points to static storage, so registers can keep it.
    for (const TPostProcFormat& f : s_aPostProcFormats)
        if (PostProcNameIs(sName, f.szName))
            return &f;
    return GetDefaultPostProcFormat();
}

const TPostProcFormat* GetDefaultPostProcFormat()
{
    return &s_PostProcDefaultFormat;
}

int32_t GetPredicateIndex(const std::string& sName)
{
    // Finds or adds a name. BuildPostProcessing reaches this with the lock already held, so the
    // lock must allow the same thread to enter twice.
    TPostProcessing& pp = GetPostProcessing();
    std::lock_guard<Plat::CriticalSection> lock(pp.lock);
    PostProcPredicates& p = pp.predicates;
    if (auto it = p.names.find(sName); it != p.names.end())
        return it->second;
    // The next index is the current count. Single names are never removed, so an index stays valid
    // in compiled masks until ForgetPostProcessing drops the whole table.
    const int32_t n = int32_t(p.names.size());
    if (n >= nMaxPostProcPredicates)
        return -1;
    p.names.emplace(sName, n);
    // The rates are indexed like the names and must grow with them.
    p.aRates.resize(size_t(n) + 1);
    return n;
}

void ParsePostProcClearColor(const std::string& sText, float aColor[4])
{
    if (sText.empty())
        return;
    // Only an opening bracket as the very first character selects the component form; everything
    // else is read as a decimal number.
    if (sText[0] == '(')
    {
        float f[4] = {aColor[0], aColor[1], aColor[2], aColor[3]};
        // Components that do not parse keep what they held.
        std::sscanf(sText.c_str(), "(%f,%f,%f,%f)", &f[0], &f[1], &f[2], &f[3]);
        std::copy(f, f + 4, aColor);
        return;
    }
    // A packed colour a script wrote as a number: 0xFF000000 is 4278190080 and must stay opaque,
    // so the number is read in 64 bits and its low 32 bits are the colour.
    const uint32_t u = uint32_t(uint64_t(std::strtoll(sText.c_str(), nullptr, 10)));
    // From the top byte down the order is alpha, red, green, blue. 4294901760 is 0xFFFF0000 and
    // gives opaque red, and -1 gives opaque white. Text without a number gives 0, black with alpha
    // 0.
    aColor[0] = float((u >> 16) & 0xFF) / 255.0f;
    aColor[1] = float((u >> 8) & 0xFF) / 255.0f;
    aColor[2] = float(u & 0xFF) / 255.0f;
    aColor[3] = float(u >> 24) / 255.0f;
}

int32_t FindPostProcRegister(const std::string& sName)
{
    const TPostProcessing& pp = GetPostProcessing();
    // Register names are compared with case and the first match wins, so a script register cannot
    // hide a fixed one of the same name.
    for (size_t i = 0; i < pp.aRegisterNames.size(); ++i)
        if (pp.aRegisterNames[i] == sName)
            return int32_t(i);
    // "#none" is a deliberate absence and has its own value, apart from a name that matches
    // nothing.
    return PostProcNameIs(sName, "#none") ? nPostProcNone : nPostProcUnknown;
}

void UpdatePostProcessing(int32_t hSceneColor)
{
    // While post-processing is off or wireframe is on, a requested rebuild stays pending and is
    // carried out by the first update after that.
    if (Kesh::Vars::vell_EnablePostprocess.m_nValue == 0 || Kesh::Vars::vell_Wireframe.m_nValue != 0)
        return;
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    TPostProcessing& pp = GetPostProcessing();
    int32_t w = 0, h = 0;
    d->GetRenderTargetSize(hSceneColor, w, h);
    // A new scene target of the same size is compiled in too: register 0 holds its handle.
    if (!pp.bChecked || pp.bRebuildRequested.load() || w != pp.nCheckedWidth || h != pp.nCheckedHeight ||
        hSceneColor != pp.hCheckedTarget)
    {
        // The request is cleared before compiling, so one that arrives during the build is not
        // lost but triggers another on the next update.
        pp.bRebuildRequested.store(0);
        BuildPostProcessing(hSceneColor);
    }
    // Recorded even when the build gave up early, so a failure is not repeated every frame; the
    // next try comes with a new size, a new target or a request.
    pp.nCheckedWidth = w;
    pp.nCheckedHeight = h;
    pp.hCheckedTarget = hSceneColor;
    pp.bChecked = true;
}

void BuildPostProcessing(int32_t hSceneColor)
{
    RenderDevice* d = g_pRenderDevice;
    if (!d)
        return;
    TPostProcessing& pp = GetPostProcessing();
    // Held for the whole build, since the definitions and predicates read here can be changed by
    // the game thread.
    std::lock_guard<Plat::CriticalSection> lock(pp.lock);
    int32_t W = 0, H = 0;
    d->GetRenderTargetSize(hSceneColor, W, H);
    s_PostProcDefaultFormat.nFormat = nPostProcDefaultFormat;
    // Must come before the lists are cleared, because it looks at the old registers to drop
    // handles it is about to destroy.
    ReleasePostProcTargets();
    pp.aRegisters.clear();
    pp.aStages.clear();
    pp.aRegisterNames.assign(std::begin(s_aFixedPostProcNames), std::end(s_aFixedPostProcNames));

    // The references taken below stay valid only until the next emplace_back, which may move the
    // vector; their last use is before the loop over the kinds.
    pp.aRegisters.resize(2);
    PostProcRegister& screen = pp.aRegisters[pprScreen];
    screen.nKind = pkRenderTarget;
    screen.hHandle = hSceneColor;
    PostProcRegister& scene = pp.aRegisters[pprScene];
    scene.nKind = pkRenderTarget;
    scene.pFormat = GetDefaultPostProcFormat();
    scene.nSizeDiv = 1;
    scene.hHandle = CreatePostProcTarget(*d, pp, StrID(), W, H, nPostProcDefaultFormat, false);
    if (Kesh::Vars::vell_TestPostProcAllocationFailure.m_nValue != 0)
    {
        // As if the creation had failed; the target stays ours and goes with the next release.
        scene.hHandle = -1;
        // The variable resets itself, so one request simulates one failure.
        Kesh::Vars::vell_TestPostProcAllocationFailure.Set(0);
        d->SetResourceFailureFlag();
    }
    // Without the scene copy there are no stages, and only the first two registers exist.
    if (scene.hHandle == -1)
        return;
    d->SetRenderTargetName(scene.hHandle, StrID("pp_scene"));
    // Same order as the names from "#depth" on; a change in one list needs the same change in the
    // other.
    const int32_t aKinds[] = {pkSceneDepth, pkGBufferNormal, pkGBufferDiffuse, pkGBufferRM, pkEnvMap};
    for (int32_t nKind : aKinds)
        pp.aRegisters.emplace_back().nKind = nKind;

    for (const TPostProcRegisterDef& def : pp.aRegisterDefs)
        CompilePostProcRegister(pp, def);
    // Allocation waits until all registers are known, and stages come last because they look
    // registers up by name.
    AllocatePostProcTargets(*d, pp, W, H);
    for (const TPostProcStageDef& def : pp.aStageDefs)
        CompilePostProcStage(pp, def);
    pp.nClearMode.store(2);
}

void ResetPostProcessing()
{
    TPostProcessing& pp = GetPostProcessing();
    // Drops the compiled lists at once, so nothing stale runs before the queued script call has
    // done its work.
    pp.aStages.clear();
    // The targets stay recorded as ours: the next compilation releases them.
    pp.aRegisters.clear();
    Kesh::PostLuaCall("PP_Rebuild");
}

void ShutdownPostProcessing()
{
    TPostProcessing& pp = GetPostProcessing();
    // The effects are let go before the targets. The stages themselves stay in the list without an
    // effect.
    for (PostProcStage& s : pp.aStages)
        s.pEffect = nullptr;
    ReleasePostProcTargets();
}

void ReleasePostProcTargets()
{
    TPostProcessing& pp = GetPostProcessing();
    RenderDevice* d = g_pRenderDevice;
    // Only targets compilation made are destroyed: a swap stage may have moved the renderer's
    // scene target into a script register, and one of ours into "#screen".
    for (size_t i = 1; i < pp.aRegisters.size(); ++i)
        pp.aRegisters[i].hHandle = -1;
    for (int32_t h : pp.aOwnedTargets)
    {
        // Register 0 is cleared only if a swap left one of our targets in it; otherwise it still
        // names the renderer's target, which is not ours to touch.
        if (!pp.aRegisters.empty() && pp.aRegisters[pprScreen].hHandle == h)
            pp.aRegisters[pprScreen].hHandle = -1;
        // Without a device the handles are simply forgotten.
        if (d)
            d->DestroyResource(h);
    }
    pp.aOwnedTargets.clear();
}

int32_t GetBlurPairCount(int32_t nRadius, int32_t nSide)
{
    // The blur reaches no further than the side itself. The comparison is unsigned, so a negative
    // radius turns into a huge number and the side decides.
    uint32_t n = std::min(uint32_t(nRadius), uint32_t(nSide));
    // Rounds an odd count up to even: radius 7 on a side of 1080 gives 8 pairs. The cap is applied
    // after this.
    n += n & 1;
    return int32_t(std::min<uint32_t>(n, uint32_t(nMaxBlurPairs)));
}

void ComputeBlurKernel(int32_t n, float* pPairs)
{
    // pPairs must have room for 2 * n floats, an offset and a weight for each pair; nothing is
    // written for n of 0 or less.
    if (n <= 0)
        return;
    const float fN = float(n);
    auto weight = [fN](float v) {
        const float a = std::fabs(v) / fN;
        // A Gaussian scaled to the radius, down to exp(-16.7) at distance n. It stays above zero
        // there, so the division by a + b below is always defined.
        return std::exp(-16.7f * a * a);
    };
    float fSum = 0.0f;
    for (int32_t j = 0; j < n; ++j)
    {
        // Pairs start two texels apart, from -n to n - 2, and each covers x and x + 1, so n pairs
        // span 2n texels.
        const float x = float(-n + 2 * j);
        const float a = weight(x), b = weight(x + 1.0f);
        // One linearly filtered sample at this offset blends both texels in the ratio a to b,
        // which halves the number of reads. For n = 2 and x = 0, a = 1 and b = 0.0154 give offset
        // 0.0151 and raw weight 1.0154.
        pPairs[2 * j] = x + b / (a + b);
        pPairs[2 * j + 1] = a + b;
        fSum += a + b;
    }
    // Dividing by the sum makes the weights add up to 1, so the blur keeps brightness. For n = 2
    // they come out as about 0.015 and 0.985.
    for (int32_t j = 0; j < n; ++j)
        pPairs[2 * j + 1] /= fSum;
}

} // namespace Vell
