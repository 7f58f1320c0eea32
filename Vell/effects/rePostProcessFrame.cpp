// Post-processing's frame: the registers' clears before the main view, and after it the compiled
// stages in order, each a full-screen pass with the engine's parameters. "#screen" is whichever
// of the scene colour target and the "#scene" target holds the chain's image; a chain that ends
// in "#scene" is copied back.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "Kesh/session/sesSceneParams.h"
#include "Kesh/vars/varCatalogue.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/device/reEngineState.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/device/reUnitMeshes.h"
#include "Vell/effects/rePostProcess.h"
#include "Vell/shaders/reShaderCache.h"
#include "Vell/shaders/reShaderData.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"

namespace Vell {

namespace {

// Built on the first call and kept, so the check made for each stage compares ids and makes no new
// string.
const StrID& PostProcSwapName()
{
    static const StrID s_Swap("Swap Registers");
    return s_Swap;
}

// Rounds down to a multiple of 8 (toward minus infinity).
int64_t PostProcDown8(int64_t v)
{
    // Masking alone serves from 0 up: 13 gives 8. A negative value is negated, rounded up and
    // negated back, so -3 gives -8 and -8 stays -8.
    return v >= 0 ? v & ~int64_t(7) : -((-v + 7) & ~int64_t(7));
}

// The main view's box mapped onto a target of w x h, widened outward to multiples of 8.
Tamb::Box PostProcCopyRect(const Tamb::Box& view, int32_t w, int32_t h, int32_t W, int32_t H)
{
    // W and H are the size of the target the view is measured in, kept at 1 or more because they
    // divide below. The products are 64-bit, so large coordinates times a large target side do not
    // overflow. With W 1920 and w 960, a left edge of 10 maps to 5 and widens to 0.
    const int64_t sw = std::max(W, 1), sh = std::max(H, 1);
    const int64_t left = PostProcDown8(int64_t(view.min.x) * w / sw);
    const int64_t top = PostProcDown8(int64_t(view.min.y) * h / sh);
    // Adding 7 before rounding down makes this a rounding up: a right edge of 1000 maps to 500 and
    // becomes 504. The minimum keeps the widened edge inside the target: on a side of 270, an edge
    // at 270 would become 272 and is cut back to 270.
    const int64_t right = std::min<int64_t>(w, PostProcDown8(int64_t(view.max.x) * w / sw + 7));
    const int64_t bottom = std::min<int64_t>(h, PostProcDown8(int64_t(view.max.y) * h / sh + 7));
    return Tamb::Box(Tamb::Point(int32_t(left), int32_t(top)), Tamb::Point(int32_t(right), int32_t(bottom)));
}

bool PostProcViewIsEmpty(const Tamb::Box& b)
{
    // An inverted box counts as empty too. The subtraction is done in 64 bits, so extreme
    // coordinates cannot wrap into a positive size.
    return int64_t(b.max.x) - b.min.x < 1 || int64_t(b.max.y) - b.min.y < 1;
}

int32_t PostProcLowestBit(uint32_t u)
{
    // Counts the zero bits below the lowest set one: 8 gives 3, 12 gives 2. The test of u ends the
    // loop for 0, which also gives 0.
    int32_t n = 0;
    while (u && !(u & 1u))
    {
        u >>= 1;
        ++n;
    }
    return n;
}

// Pairs a program with its table of parameter handles. A handle of 0 stands for a parameter the
// shader lacks, and a null table makes every handle 0, so callers may set any parameter without
// asking first and the call simply does nothing.
struct PostProcSetter
{
    ShaderProgram* p;
    PostShaderData* pData;
    uint32_t Handle(int32_t n) const { return pData ? pData->m_aHandles[n] : 0u; }
    bool Has(int32_t n) const { return p && Handle(n) != 0; }
    void Vectors(int32_t n, const float* pValues, int32_t nVectors) const
    {
        if (Has(n) && nVectors > 0)
            p->SetParameterData(Handle(n), pValues, nVectors);
    }
    void Texture(int32_t n, int32_t h) const
    {
        if (Has(n))
            p->SetTexture(Handle(n), h);
    }
};

// A scene parameter read under the set's lock (0 without parameters).
struct PostProcSceneReader
{
    // The lock is taken and released for each value, so no lock is held while parameters are
    // passed to the shader. t is the time at which the parameters are evaluated.
    Kesh::SceneParams* pParams;
    int32_t t;
    float Value(const char* szName, int nElement = 0) const
    {
        if (!pParams)
            return 0.0f;
        std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
        return float(pParams->GetParam(szName, nElement, t));
    }
    void Color(const char* szName, float* pOut) const
    {
        // Zeroed first, so a missing parameter set or an unknown name leaves a defined colour of
        // four zeros.
        pOut[0] = pOut[1] = pOut[2] = pOut[3] = 0.0f;
        if (!pParams)
            return;
        // Held over both calls, so the index found still belongs to the same parameter when the
        // colour is read.
        std::lock_guard<Tamb::CriticalSection> lock(pParams->GetLock());
        const int n = pParams->FindParam(szName);
        if (n >= 0)
            pParams->GetColorAt(n, t, pOut, true);
    }
};

// Each range becomes a scale and an offset, so that x * scale + offset is 1 at the defocus
// distance and 0 at the focus distance. With a near defocus of 0 and a near focus of 100, nd is 0
// and nf is 1, giving scale -1 and offset 1.
void SetPostProcDepthOfField(const PostProcSetter& set, const PostProcSceneReader& r)
{
    const float nd = std::max(0.0f, r.Value("NearDefocusDistance") * 0.01f);
    // The focus distance is pushed at least 0.01 beyond the defocus distance, as their difference
    // is a divisor below; the far pair is kept apart the same way. Without scene parameters every
    // value reads 0, and the near scale is then -100 instead of a division by zero.
    const float nf = std::max(r.Value("NearFocusDistance") * 0.01f, nd + 0.01f);
    const float fd = r.Value("FarDefocusDistance") * 0.01f;
    const float ff = std::min(fd - 0.01f, r.Value("FarFocusDistance") * 0.01f);
    const float aNear[4] = {1.0f / (nd - nf), -nf / (nd - nf), r.Value("NearDefocusStrength") * 0.01f, 0.0f};
    const float aFar[4] = {1.0f / (fd - ff), -ff / (fd - ff), r.Value("FarDefocusStrength") * 0.01f, 0.0f};
    set.Vectors(PostShaderData::DOFNear, aNear, 1);
    set.Vectors(PostShaderData::DOFFar, aFar, 1);
}

// Runs only for shaders that have BlurData. The output register's size divisor picks the bloom
// level, and the shader's own parameters tell whether this is the vertical or the horizontal pass.
void SetPostProcBlurKernel(const PostProcSetter& set, const PostProcSceneReader& r, const PostProcRegister& out, int32_t hOut)
{
    RenderDevice* d = g_pRenderDevice;
    // A divisor of 4 gives level 0, 8 gives 1 and 64 gives 4. A divisor of 0 or an odd one falls
    // below 0 and gets radius 0.
    const int32_t k = out.nSizeDiv != 0 ? PostProcLowestBit(uint32_t(out.nSizeDiv)) - 2 : -1;
    // "BloomRadii" has five components; beyond them a radius is 0.
    const int32_t R = k >= 0 && k < 5 ? int32_t(r.Value("BloomRadii", k)) : 0;
    int32_t w = 0, h = 0;
    d->GetRenderTargetSize(hOut, w, h);
    const bool bVertical = set.Has(PostShaderData::VBlurOffsetsAndWeigths);
    const int32_t n = GetBlurPairCount(R, bVertical ? h : w);
    // Size of one texel along the blurred axis, as a fraction of the target; the maximum guards
    // against a target without a size.
    const float t = 1.0f / float(std::max(bVertical ? h : w, 1));
    float aBlurData[4] = {1.0f, 1.0f, 1.0f, float(n / 2)};
    if (bVertical)
    {
        float c1[4], c2[4];
        r.Color("BloomInnerTint", c1);
        r.Color("BloomOuterTint", c2);
        // The square of k / 4, so the tint moves slowly away from the inner colour: level 2 takes
        // a quarter of the way and level 4 reaches the outer colour.
        const float q = float(k) * 0.25f * float(k) * 0.25f;
        // A negative strength would make every tint NaN.
        const float s = std::sqrt(std::max(0.0f, r.Value("Bloom", 3) * 0.01f));
        // Strength blends the tint from white: at s = 0 each channel is 1, and with a strength of
        // 25, s is 0.5 and a tint of 0.6 becomes 0.8.
        for (int i = 0; i < 3; ++i)
            aBlurData[i] = (c1[i] + q * (c2[i] - c1[i]) - 1.0f) * s + 1.0f;
    }
    float aPairs[2 * nMaxBlurPairs];
    ComputeBlurKernel(n, aPairs);
    // Only the offsets, at the even places, are scaled from texels to fractions of the side; the
    // weights keep their sum.
    for (int32_t j = 0; j < n; ++j)
        aPairs[2 * j] *= t;
    // One four-float vector carries two (offset, weight) pairs, hence n / 2 vectors. That is why
    // the pair count has to be even, and the shader gets the same count in the last element of
    // BlurData.
    set.Vectors(bVertical ? PostShaderData::VBlurOffsetsAndWeigths : PostShaderData::HBlurOffsetsAndWeigths, aPairs,
                n / 2);
    set.Vectors(PostShaderData::BlurData, aBlurData, 1);
}

// The image an input binds, and its size for the texel parameter (false: leave it unset).
int32_t PostProcInputImage(TPostProcessing& pp, const TPostProcFrame& f, int32_t g, bool& bSize, int32_t& w, int32_t& h)
{
    // The caller must have checked g, as it indexes the registers directly. The register is taken
    // by reference because reading a mip target updates its flag.
    RenderDevice* d = g_pRenderDevice;
    PostProcRegister& reg = pp.aRegisters[size_t(g)];
    // Register 0 takes the frame's scene colour target whatever handle it holds; so does a
    // register without a target, which then serves only for the size below.
    const int32_t hReg = reg.hHandle == -1 || g == 0 ? f.hSceneColor : reg.hHandle;
    bSize = true;
    int32_t hImage = -1;
    switch (reg.nKind)
    {
    case pkRenderTarget: hImage = hReg; break;
    case pkTexture:
        // Until the read is done the input has no image and bSize is false, so the texel parameter
        // is not written with a meaningless size.
        if (g_pTextureManager && g_pTextureManager->PollTextureRead(reg.nTextureId) == trsDone)
            hImage = g_pTextureManager->GetTextureHandleOrError(reg.nTextureId);
        bSize = hImage != -1;
        if (bSize)
        {
            TResourceDesc desc;
            d->GetResourceDesc(hImage, desc);
            w = desc.width;
            h = desc.height;
        }
        return hImage;
    case pkSceneDepth: hImage = f.hSceneDepth; break;
    case pkGBufferNormal:
    case pkGBufferDiffuse:
    // Relies on the three G-buffer kinds being consecutive and in the order of ahGBuffer: kind 5
    // reads element 2.
    case pkGBufferRM: hImage = f.ahGBuffer[reg.nKind - pkGBufferNormal]; break;
    case pkMipTarget:
        hImage = hReg;
        // Mips are made only when a stage reads the register and something was written since.
        // Several readers in a row share one generation; the stage loop clears the flag after a
        // write.
        if (!reg.bMipsCurrent)
        {
            d->GenerateMips(hImage);
            reg.bMipsCurrent = true;
        }
        break;
    default: hImage = -1; break;
    }
    // Sizes of other kinds come from the register's own target (the scene's for "#EnvMap").
    d->GetRenderTargetSize(hReg, w, h);
    return hImage;
}

void PostProcCopyAfterStage(TPostProcessing& pp, const TPostProcFrame& f, const PostProcStage& s, int32_t hOut, int32_t hOut2,
                    int32_t W, int32_t H)
{
    RenderDevice* d = g_pRenderDevice;
    // The copy goes to the stage's resolve register when it names one, otherwise the output is
    // copied onto itself through CopyResource.
    const int32_t hCopy = s.nResolve >= 0 ? pp.aRegisters[size_t(s.nResolve)].hHandle : hOut;
    if (PostProcViewIsEmpty(f.mainView) || hCopy == -1)
        return;
    int32_t Wo = 0, Ho = 0;
    d->GetRenderTargetSize(hOut, Wo, Ho);
    // The view is given in scene colour pixels (W x H), so it is mapped to the output's own size
    // before it can serve as a copy rectangle.
    const Tamb::Box rc = PostProcCopyRect(f.mainView, Wo, Ho, W, H);
    if (hCopy == hOut)
    {
        d->CopyResource(hOut, &rc);
        if (hOut2 != -1)
            d->CopyResource(hOut2, &rc);
        return;
    }
    const int32_t w = std::max(0, rc.max.x - rc.min.x), h = std::max(0, rc.max.y - rc.min.y);
    // Destination first, then source. Both use the same rectangle, so the image keeps its place in
    // the resolve target.
    d->Blit(hCopy, 0, 0, rc.min.x, rc.min.y, w, h, hOut, 0, 0, rc.min.x, rc.min.y, w, h, 0);
}

} // namespace

void ClearPostProcRegisters()
{
    TPostProcessing& pp = GetPostProcessing();
    RenderDevice* d = g_pRenderDevice;
    const int32_t nMode = pp.nClearMode.load();
    if (nMode == 0 || !d)
        return;
    // Mode 2 ignores the registers' own clear flag. Registers without a target, such as file
    // textures, are passed over in either mode.
    for (const PostProcRegister& r : pp.aRegisters)
    {
        if (r.hHandle == -1 || (nMode != 2 && !r.bClearEveryFrame))
            continue;
        const float* c = r.aClearColor;
        d->Fill(r.hHandle, 0, 0, c[0], c[1], c[2], c[3]);
        // Mip 0 was filled above. A size of 256 fills levels 1 to 8, as 256 >> 9 is 0; the bound
        // of 31 keeps the shift within the integer's width.
        if (r.nKind == pkMipTarget)
            for (int32_t j = 1; j < 31 && (r.nFixedSize >> j) > 0; ++j)
                d->Fill(r.hHandle, j, 0, c[0], c[1], c[2], c[3]);
    }
    // Clearing every register is a one-time request: the following frames go back to the flagged
    // ones. Mode 0 returned earlier and so stays 0.
    pp.nClearMode.store(1);
}

void RenderPostProcessingStages(const TPostProcFrame& f)
{
    TPostProcessing& pp = GetPostProcessing();
    RenderDevice* d = g_pRenderDevice;
    // Two registers are the least the loop needs, because "#screen" and "#scene" are indexed below
    // without a further check.
    if (!d || Kesh::Vars::vell_EnablePostprocess.m_nValue == 0 || Kesh::Vars::vell_Wireframe.m_nValue != 0 ||
        pp.aStages.empty() || pp.aRegisters.size() < 2)
        return;
    d->CopyResource(f.hSceneColor, nullptr);
    int32_t W = 0, H = 0;
    d->GetRenderTargetSize(f.hSceneColor, W, H);
    const PostProcSceneReader scene{f.pParams, f.nGameTime};
    d->SelectAlternateTargetViews(false);
    d->SetCullMode(cullNone);
    d->SetDepthState(0, -1, -1);
    d->SetColorWriteMask(0, 15);

    // The rate limits: once per frame of the renderer's counter.
    if (!pp.bFrameSeen || f.uFrameCounter != pp.uLastFrame)
    {
        pp.bFrameSeen = true;
        pp.uLastFrame = f.uFrameCounter;
        const uint32_t uEnabled = pp.uEnabled.load();
        pp.uActiveMask = uEnabled;
        std::lock_guard<Plat::CriticalSection> lock(pp.lock);
        std::vector<TPredicateRate>& aRates = pp.predicates.aRates;
        // The highest enabled predicate bounds the loop. Zero is handled apart because
        // __builtin_clz is undefined for it.
        const int32_t nHighest = uEnabled ? 31 - __builtin_clz(uEnabled) : -1;
        for (int32_t n = 0; n <= nHighest && n < int32_t(aRates.size()); ++n)
        {
            TPredicateRate& rate = aRates[size_t(n)];
            if (rate.nMaxFps <= 0)
                continue;
            // With a limit of 30, 20 ms give 600 and the predicate is off for this frame; 34 ms
            // give 1020 and it stays on. The time then advances by 33 ms rather than to now, so
            // the remainder counts toward the next turn. A gap above a second either way, as on
            // the first frame or after a clock jump, restarts from now.
            const int64_t dt = int64_t(f.nRealTime) - rate.nLastTime;
            if (dt > 1000 || dt < -1000)
                rate.nLastTime = f.nRealTime;
            else if (int64_t(rate.nMaxFps) * dt < 1000)
                pp.uActiveMask &= ~(1u << n);
            else
                rate.nLastTime = int32_t(int64_t(rate.nLastTime) + 1000 / rate.nMaxFps);
        }
    }
    const Tamb::Box& view = f.mainView;
    // Share of the scene colour target that the view covers; it scales the viewport for outputs of
    // any size.
    const float fx = W > 0 ? float(std::max(0, view.max.x - view.min.x)) / float(W) : 0.0f;
    const float fy = H > 0 ? float(std::max(0, view.max.y - view.min.y)) / float(H) : 0.0f;

    // Tells where the chain's image is: 0 in the scene colour target, 1 in the "#scene" target.
    // These are also the two register numbers, so p can replace an input of 0 directly.
    int32_t p = 0;
    ShaderEffect* pPrevious = nullptr;
    const int32_t nRegisters = int32_t(pp.aRegisters.size());
    auto Valid = [nRegisters](int32_t g) { return g >= 0 && g < nRegisters; };
    for (PostProcStage& s : pp.aStages)
    {
        // One active predicate among those the stage names is enough to run it.
        if (s.uPredicates != 0 && !(s.uPredicates & pp.uActiveMask))
            continue;
        if (s.custom == PostProcSwapName())
        {
            if (Valid(s.nOutput) && Valid(s.nOutput2))
            {
                PostProcRegister& a = pp.aRegisters[size_t(s.nOutput)];
                PostProcRegister& b = pp.aRegisters[size_t(s.nOutput2)];
                // Only the images change places; names, sizes and clear settings stay with their
                // registers. The registers outlive the frame, so the exchange still holds when the
                // next frame starts.
                std::swap(a.hHandle, b.hHandle);
                std::swap(a.nTextureId, b.nTextureId);
            }
            continue;
        }
        ShaderEffect* e = s.pEffect;
        if (!e)
        {
            pPrevious = nullptr;
            continue;
        }
        // Consecutive stages that share an effect ask for the load only once.
        if (e != pPrevious && e->m_bPending && e->m_pCache)
            e->m_pCache->LoadEffect(e);
        if (!e->GetShaderData())
            e->SetShaderData(new PostShaderData);
        if (!Valid(s.nOutput))
        {
            pPrevious = e;
            continue;
        }
        // Another feature's data on a shared effect names none of these parameters.
        const PostProcSetter set{e->m_pProgram, dynamic_cast<PostShaderData*>(e->GetShaderData())};
        // Asking first spares the locked scene reads and the matrix work for shaders that do not
        // use them.
        if (set.Has(PostShaderData::DOFNear))
            SetPostProcDepthOfField(set, scene);
        if (set.Has(PostShaderData::ScreenToWorld))
            ShaderEffect::SetFullViewParameters(e);
        if (set.Has(PostShaderData::RadialBlurStrength))
        {
            const float a[4] = {float(Kesh::Vars::vell_RadialBlurStrength.m_nValue) * 0.0001f, 0.0f, 0.0f, 0.0f};
            set.Vectors(PostShaderData::RadialBlurStrength, a, 1);
        }
        if (set.Has(PostShaderData::MouseData))
        {
            const float a[4] = {float(f.mouse.x), float(f.mouse.y), (f.uMouseButtons & 1) ? 1.0f : 0.0f,
                                (f.uMouseButtons & 2) ? 1.0f : 0.0f};
            set.Vectors(PostShaderData::MouseData, a, 1);
        }

        // An earlier stage's output may be an input of this one, so the targets are released
        // before any texture is bound.
        d->SetRenderTarget(-1, -1, -1, 0);
        d->SetRenderTarget(0, -1, -1, 0);
        d->SetRenderTarget(1, -1, -1, 0);

        // The output targets first: an input that is one of them binds no image (reading and
        // writing one texture in a draw is undefined).
        bool bReadsScreen = false;
        for (int32_t g : s.anInputs)
            bReadsScreen = bReadsScreen || g == 0;
        // Only a stage that both reads and writes "#screen" changes sides: with p = 0 it reads
        // scene colour and writes "#scene", and the next such stage goes back. A stage that writes
        // without reading draws over the current image.
        const int32_t pNext = bReadsScreen && s.nOutput == 0 ? 1 - p : p;
        // Output 0 is whichever of the pair holds "#screen" after this stage (no second target).
        int32_t hOut, hOut2 = -1;
        PostProcRegister* pOut2 = nullptr;
        if (s.nOutput == 0)
            hOut = pNext == 1 ? pp.aRegisters[pprScene].hHandle : f.hSceneColor;
        else
        {
            hOut = pp.aRegisters[size_t(s.nOutput)].hHandle;
            if (s.nOutput2 > 0 && Valid(s.nOutput2))
            {
                pOut2 = &pp.aRegisters[size_t(s.nOutput2)];
                hOut2 = pOut2->hHandle;
            }
        }

        for (int32_t i = 0; i < nPostProcInputs; ++i)
        {
            int32_t g = s.anInputs[i];
            if (g == 0)
                g = p;
            // Texture and texel-size parameters alternate in the table, hence the step of 2 for
            // both.
            if (!Valid(g) || !set.Has(PostShaderData::tex0 + 2 * i))
                continue;
            bool bSize = false;
            int32_t w = 0, h = 0;
            int32_t hImage = PostProcInputImage(pp, f, g, bSize, w, h);
            if (hImage != -1 && (hImage == hOut || hImage == hOut2))
                hImage = -1;
            set.Texture(PostShaderData::tex0 + 2 * i, hImage);
            if (bSize && set.Has(PostShaderData::TexParams0 + 2 * i))
            {
                const float a[4] = {1.0f / float(std::max(w, 1)), 1.0f / float(std::max(h, 1)), 0.0f, 0.0f};
                set.Vectors(PostShaderData::TexParams0 + 2 * i, a, 1);
            }
        }
        // Changed only after the inputs are bound, since they had to read the image from before
        // this stage.
        p = pNext;
        // Written now: the mips are made again when a stage next reads them.
        if (s.nOutput > 0)
            pp.aRegisters[size_t(s.nOutput)].bMipsCurrent = false;
        if (pOut2)
            pOut2->bMipsCurrent = false;
        if (set.Has(PostShaderData::BlurData))
            SetPostProcBlurKernel(set, scene, pp.aRegisters[size_t(s.nOutput)], hOut);

        int32_t Wo = 0, Ho = 0;
        d->GetRenderTargetSize(hOut, Wo, Ho);
        Wo = std::max(Wo, 1);
        Ho = std::max(Ho, 1);
        // Without the full-resolution flag the far corner shrinks to the view's share: on an
        // output 960 wide, a view covering half the scene target ends at 480.
        Tamb::Box viewport(view.min, Tamb::Point(Wo, Ho));
        if (!(s.nFlags & sfFullResolution))
            viewport.max = Tamb::Point(int32_t(float(Wo) * fx + 0.5f), int32_t(float(Ho) * fy + 0.5f));
        const float aViewport[4] = {1.0f / (float(Wo) * fx + 0.5f), 1.0f / (float(Ho) * fy + 0.5f), fx, fy};
        set.Vectors(PostShaderData::ViewportData, aViewport, 1);
        const float s2 = float(Kesh::Vars::vell_FxaaSharpness.m_nValue) * 0.001f;
        const float aFxaa[4] = {2.0f / float(Wo), 2.0f / float(Ho), s2 / float(Wo), s2 / float(Ho)};
        set.Vectors(PostShaderData::FxaaParams, aFxaa, 1);
        const float aSmaa[4] = {1.0f / float(Wo), 1.0f / float(Ho), float(Wo), float(Ho)};
        set.Vectors(PostShaderData::SmaaParams, aSmaa, 1);

        // A target that could not be made takes no draw (nothing would receive it).
        if (hOut != -1)
        {
            d->SetRenderTarget(0, hOut, -1, 0);
            if (hOut2 != -1)
            {
                d->SetColorWriteMask(1, 15);
                d->SetRenderTarget(1, hOut2, -1, 0);
            }
            e->SetFrameParameters();
            ShaderEffect::ApplyRenderState(e);
            d->SetViewport(viewport);
            DrawUnitMesh(umQuad, 1);
            PostProcCopyAfterStage(pp, f, s, hOut, hOut2, W, H);
        }
        pPrevious = e;
    }

    // The chain ended in "#scene", so its image goes back to "#screen", limited to the view's
    // rectangle widened to multiples of 8.
    if (p == 1 && !PostProcViewIsEmpty(view))
    {
        const int32_t hScreen = pp.aRegisters[pprScreen].hHandle, hScene = pp.aRegisters[pprScene].hHandle;
        int32_t Ws = 0, Hs = 0;
        d->GetRenderTargetSize(hScene, Ws, Hs);
        const Tamb::Box rc = PostProcCopyRect(view, Ws, Hs, W, H);
        const int32_t w = std::max(0, rc.max.x - rc.min.x), h = std::max(0, rc.max.y - rc.min.y);
        d->Blit(hScreen, 0, 0, rc.min.x, rc.min.y, w, h, hScene, 0, 0, rc.min.x, rc.min.y, w, h, 0);
        d->SetRenderTarget(0, hScreen, -1, 0);
    }
    d->SetDepthState(1, -1, -1);
    d->SetRenderTarget(-1, -1, -1, 0);
}

} // namespace Vell
