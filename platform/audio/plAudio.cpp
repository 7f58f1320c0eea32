#include "platform/audio/plAudio.h"

#include <FAPOBase.h>
#include <FAudio.h>
#include <FAudioFX.h>
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/audio/plAudioDsp.h"

namespace Plat::Audio {

namespace {

constexpr int kMaxSends = 4;
constexpr int kMaxOps = kMaxQueuedBuffers + 16;
constexpr uint32_t kReverbEffect = 1; // a submix's, after the one that takes its bus

// ---- the shaper as an FAudio effect on every source voice ----------------------------------

const FAPORegistrationProperties kShaperProperties = {
    {0x6b1f3c52, 0x9d4e, 0x4a07, {0x8e, 0x21, 0x5c, 0x73, 0x0f, 0xa9, 0x44, 0xd6}},
    {'K', 'e', 's', 'h', ' ', 's', 'h', 'a', 'p', 'e', 'r', 0},
    {0},
    1,
    0,
    FAPO_FLAG_CHANNELS_MUST_MATCH | FAPO_FLAG_FRAMERATE_MUST_MATCH | FAPO_FLAG_BITSPERSAMPLE_MUST_MATCH |
        FAPO_FLAG_BUFFERCOUNT_MUST_MATCH | FAPO_FLAG_INPLACE_SUPPORTED | FAPO_FLAG_INPLACE_REQUIRED,
    1,
    1,
    1,
    1};

// What the sources add up for one pass toward a submix or the mastering voice, interleaved: the
// sources' shapers add into it while FAudio mixes the sources, and the destination takes it
// when its turn comes (FAudio mixes every source before any submix, and the mastering voice's
// share is added after FAudio's pass). Touched by the passing thread only.
struct Bus
{
    Bus(int nCh, int nFr) : nChannels(nCh), nFrames(nFr), frames(size_t(nCh) * size_t(nFr), 0.0f) {}
    const int nChannels, nFrames;
    std::vector<float> frames;
    bool bWritten = false;

    // Adds (or, onto silence, copies) what was mixed into p, and clears it for the next pass.
    bool TakeInto(float* p, int nFr, bool bOntoSilence)
    {
        if (!bWritten)
            return false;
        const size_t n = size_t(std::min(nFr, nFrames)) * size_t(nChannels);
        if (bOntoSilence)
            std::memcpy(p, frames.data(), n * sizeof(float));
        else
            for (size_t i = 0; i < n; ++i)
                p[i] += frames[i];
        std::fill(frames.begin(), frames.end(), 0.0f);
        bWritten = false;
        return true;
    }
};

// A source's way to one destination: its bus and the levels toward it.
struct SendMix
{
    std::shared_ptr<Bus> pBus;
    Dsp::MatrixMix levels;
};

// FAudio sees the FAPO at the start; the processing state belongs to the thread that runs the
// passes (set between them, read while they mix). The source voice has no FAudio send: the
// shaper mixes its frames into the destinations' buses itself.
struct ShaperFx
{
    FAPOBase base;
    Dsp::Shaper dsp;
    int nChannels = 1;
    SendMix aSends[kMaxSends];
    int nSends = 0;
};

uint32_t FAPOCALL ShaperLock(void* p, uint32_t nIn, const FAPOLockForProcessBufferParameters* pIn, uint32_t nOut,
                             const FAPOLockForProcessBufferParameters* pOut)
{
    auto* s = static_cast<ShaperFx*>(p);
    if (nIn >= 1 && pIn && pIn[0].pFormat)
        s->nChannels = std::clamp<int>(pIn[0].pFormat->nChannels, 1, kMaxChannels);
    return FAPOBase_LockForProcess(&s->base, nIn, pIn, nOut, pOut);
}

void FAPOCALL ShaperProcess(void* p, uint32_t nIn, const FAPOProcessBufferParameters* pIn, uint32_t nOut,
                            FAPOProcessBufferParameters* pOut, int32_t bEnabled)
{
    auto* s = static_cast<ShaperFx*>(p);
    if (nIn < 1 || nOut < 1)
        return;
    pOut[0].ValidFrameCount = pIn[0].ValidFrameCount;
    pOut[0].BufferFlags = pIn[0].BufferFlags;
    if (!bEnabled)
        return;
    float* pData = static_cast<float*>(pIn[0].pBuffer);
    const int nFrames = int(pIn[0].ValidFrameCount);
    if (pIn[0].BufferFlags == FAPO_BUFFER_SILENT)
    {
        // A gain leaves silence silent; a filter rings on.
        if (!s->dsp.Filters())
            return;
        std::memset(pData, 0, sizeof(float) * size_t(nFrames) * size_t(s->nChannels));
        pOut[0].BufferFlags = FAPO_BUFFER_VALID;
    }
    const float fGain = s->dsp.ProcessLeavingGain(pData, nFrames, s->nChannels);
    for (int i = 0; i < s->nSends; ++i)
    {
        SendMix& m = s->aSends[i];
        if (!m.pBus || m.levels.Sources() != s->nChannels || m.levels.Destinations() != m.pBus->nChannels)
            continue;
        m.levels.Mix(pData, std::min(nFrames, m.pBus->nFrames), fGain, m.pBus->frames.data());
        m.pBus->bWritten = true;
    }
}

void FAPOCALL ShaperFree(void* p)
{
    delete static_cast<ShaperFx*>(p);
}

ShaperFx* NewShaper()
{
    auto* s = new (std::nothrow) ShaperFx();
    if (!s)
        return nullptr;
    CreateFAPOBase(&s->base, &kShaperProperties, nullptr, 0, 0);
    s->base.base.LockForProcess = ShaperLock;
    s->base.base.Process = ShaperProcess;
    s->base.Destructor = ShaperFree;
    return s;
}

// The first effect of every submix: what the sources mixed toward it this pass.
const FAPORegistrationProperties kTakerProperties = {
    {0x3a8c51e7, 0x42b0, 0x4f19, {0x9b, 0x6d, 0x17, 0xe2, 0x58, 0xc4, 0x0a, 0x93}},
    {'K', 'e', 's', 'h', ' ', 'b', 'u', 's', 0},
    {0},
    1,
    0,
    FAPO_FLAG_CHANNELS_MUST_MATCH | FAPO_FLAG_FRAMERATE_MUST_MATCH | FAPO_FLAG_BITSPERSAMPLE_MUST_MATCH |
        FAPO_FLAG_BUFFERCOUNT_MUST_MATCH | FAPO_FLAG_INPLACE_SUPPORTED | FAPO_FLAG_INPLACE_REQUIRED,
    1,
    1,
    1,
    1};

struct TakerFx
{
    FAPOBase base;
    std::shared_ptr<Bus> pBus;
};

void FAPOCALL TakerProcess(void* p, uint32_t nIn, const FAPOProcessBufferParameters* pIn, uint32_t nOut,
                           FAPOProcessBufferParameters* pOut, int32_t)
{
    auto* t = static_cast<TakerFx*>(p);
    if (nIn < 1 || nOut < 1)
        return;
    pOut[0].ValidFrameCount = pIn[0].ValidFrameCount;
    pOut[0].BufferFlags = pIn[0].BufferFlags;
    if (t->pBus->TakeInto(static_cast<float*>(pIn[0].pBuffer), int(pIn[0].ValidFrameCount),
                          pIn[0].BufferFlags == FAPO_BUFFER_SILENT))
        pOut[0].BufferFlags = FAPO_BUFFER_VALID;
}

void FAPOCALL TakerFree(void* p)
{
    delete static_cast<TakerFx*>(p);
}

TakerFx* NewTaker(std::shared_ptr<Bus> pBus)
{
    auto* t = new (std::nothrow) TakerFx();
    if (!t)
        return nullptr;
    CreateFAPOBase(&t->base, &kTakerProperties, nullptr, 0, 0);
    t->base.base.Process = TakerProcess;
    t->base.Destructor = TakerFree;
    t->pBus = std::move(pBus);
    return t;
}

Dsp::SampleKind KindOf(const WaveFormat& f)
{
    if (f.bFloat)
        return Dsp::SampleKind::F32;
    switch (f.uBitsPerSample)
    {
    case 8: return Dsp::SampleKind::U8;
    case 16: return Dsp::SampleKind::S16;
    case 24: return Dsp::SampleKind::S24;
    default: return Dsp::SampleKind::S32;
    }
}

FAudioWaveFormatEx FloatFormat(int nChannels, uint32_t uRate)
{
    FAudioWaveFormatEx f{};
    f.wFormatTag = FAUDIO_FORMAT_IEEE_FLOAT;
    f.nChannels = uint16_t(nChannels);
    f.nSamplesPerSec = uRate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = uint16_t(4 * nChannels);
    f.nAvgBytesPerSec = f.nBlockAlign * uRate;
    return f;
}

} // namespace

// ---- nodes ------------------------------------------------------------------------------------

enum class NodeKind
{
    Source,
    Submix,
    Master
};

// One FAudio buffer: float frames at the output rate, and the caller's buffers it ends.
struct Slot
{
    std::atomic<bool> bBusy{false};
    bool bEnd = false;
    Dsp::FloatBuffer frames;
    std::vector<uintptr_t> contexts;
};

struct FaCallback : FAudioVoiceCallback
{
    VoiceNode* pNode = nullptr;
};

enum class OpKind : uint8_t
{
    Start,
    Stop,
    Submit,
    Flush,
    Discontinuity
};

struct Op
{
    OpKind kind = OpKind::Start;
    uint32_t uFlags = 0;
    Slot* pSlot = nullptr;
};

struct VoiceNode
{
    Engine::Impl* pImpl = nullptr;
    NodeKind kind = NodeKind::Source;
    Voice* pHandle = nullptr;
    FAudioVoice* pFa = nullptr;
    int nChannels = 0;
    float fVolume = 1.0f;
    VoiceNode* apSends[kMaxSends] = {};
    int nSends = 0; // 0: the mastering voice alone

    // Sources, under the layer's mutex unless said.
    FaCallback cb;
    IVoiceCallback* pCallback = nullptr;
    uint32_t uFlags = 0;
    uint32_t uBlockAlign = 1;
    float fMaxRatio = 2.0f, fRatio = 1.0f;
    FilterParams filter;
    ShaperFx* pShaper = nullptr;
    // The levels toward each send (the mastering voice alone when none), as last asked; the
    // shaper takes them at the next pass, and crossfades to them once the voice has been heard.
    float aafLevels[kMaxSends][Dsp::MatrixMix::kMaxCoefficients] = {};
    bool bSendsChanged = false, bLevelsChanged = false, bHeard = false;
    // Submix and mastering voice: what the sources mix toward it, and FAudio's default levels
    // toward it for each source channel count (found once).
    std::shared_ptr<Bus> pBus;
    TakerFx* pTaker = nullptr; // submix: its first effect (one reference ours)
    std::vector<float> aDefaults[kMaxChannels + 1];
    FAPO* pReverb = nullptr; // submix: its effect (one reference ours)
    // The reverb runs only while a playing voice feeds it and for its tail after: FAudio would
    // run it on silence every pass.
    bool bReverbOn = true;
    float fDecay = 1.0f;
    int64_t nIdleFrames = 0;
    Dsp::Converter conv;
    std::unique_ptr<Slot> apSlots[kMaxQueuedBuffers];
    std::vector<uintptr_t> waiting; // buffers whose frames no slot holds yet (held in the converter)
    Op aOps[kMaxOps];
    int nOpHead = 0, nOps = 0;
    std::atomic<int> nQueued{0}; // the caller's buffers not yet ended
    // At the passes.
    bool bPlaying = false, bStopping = false, bEverPlayed = false;

    void Enqueue(const Op& op)
    {
        aOps[(nOpHead + nOps) % kMaxOps] = op;
        ++nOps;
    }
    void PopOp()
    {
        nOpHead = (nOpHead + 1) % kMaxOps;
        --nOps;
    }
    // The last op asked for, not yet run (the caller holds the mutex; nOps > 0).
    const Op& TailOp() const { return aOps[(nOpHead + nOps - 1) % kMaxOps]; }
    // Whether the voice plays once the first n queued ops have run.
    bool PlayingAfter(int n) const
    {
        bool b = bPlaying;
        for (int i = 0; i < n; ++i)
        {
            const OpKind k = aOps[(nOpHead + i) % kMaxOps].kind;
            b = k == OpKind::Start ? true : k == OpKind::Stop ? false : b;
        }
        return b;
    }
    Slot* FreeSlot()
    {
        for (auto& p : apSlots)
        {
            if (!p)
                p.reset(new (std::nothrow) Slot());
            if (p && !p->bBusy.load(std::memory_order_acquire))
                return p.get();
        }
        return nullptr;
    }
};

struct PendingCall
{
    enum Kind : uint8_t
    {
        BufferEnd,
        StreamEnd,
        Error
    };
    IVoiceCallback* pCallback;
    uintptr_t uContext;
    Kind kind;
    int32_t nError;
};

struct Engine::Impl
{
    mutable std::mutex mutex; // nodes and what callers ask of them
    std::mutex callsMutex;    // the callback list alone; nothing is locked under it
    std::mutex pullMutex;     // one puller at a time
    std::condition_variable passReady;
    FAudio* pAudio = nullptr;
    VoiceNode* pMaster = nullptr;
    bool bMasterGone = false;
    bool bPulled = true;
    bool bOwnSdl = false;
    std::atomic<bool> bReady{false}, bClosing{false};
    std::atomic<FAudioEngineCallEXT> pfnPass{nullptr};
    uint32_t uRate = 48000;
    int nQuantum = 480, nOutChannels = 2, nRampFrames = 240;
    std::vector<VoiceNode*> sources, submixes;
    std::vector<PendingCall> calls, delivering; // both keep their capacity
    // The delivery in progress (under callsMutex): a voice's Destroy drops its calls from it and
    // waits while its callback is being called, as the caller may free the callback next.
    bool bDelivering = false;
    size_t nDelivered = 0;
    const IVoiceCallback* pCalling = nullptr;
    std::thread::id deliverer;
    std::condition_variable callReturned;
    std::atomic<size_t> uCallsNeeded{0};
    const VoiceNode* pLastEnd = nullptr; // the voice whose buffer end was pushed last, from nLastEnd
    size_t nLastEnd = 0;
    std::vector<float> fifo;
    int nFifoPos = 0, nFifoLen = 0;
    Dsp::GainRamp master; // at the passes
    float fMasterVolume = 1.0f;
    bool bMasterJump = false;
    uint64_t uSubmitted = 0;
    std::atomic<uint64_t> uPasses{0};

    // Under the mutex, by the thread that makes a voice. The passing thread's own list grows
    // outside every lock (uCallsNeeded tells it by how much), only when more voices exist than
    // ever before: the first 64 are reserved with the mastering voice.
    void ReserveCalls()
    {
        const size_t n = (std::max<size_t>(sources.size(), 64) + 1) * (2 * kMaxQueuedBuffers + 2);
        std::lock_guard<std::mutex> lock(callsMutex);
        if (calls.capacity() < n)
            calls.reserve(n);
        uCallsNeeded.store(calls.capacity(), std::memory_order_relaxed);
    }

    void PushBufferEnd(VoiceNode* v, Slot* s)
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        nLastEnd = calls.size();
        pLastEnd = v;
        for (uintptr_t u : s->contexts)
        {
            if (v->pCallback)
                calls.push_back({v->pCallback, u, PendingCall::BufferEnd, 0});
            v->nQueued.fetch_sub(1, std::memory_order_relaxed);
        }
        s->bBusy.store(false, std::memory_order_release);
    }

    // FAudio reports a stream's end after its last buffer's end: it goes in front of it, so
    // that the buffer's end stays the last word a caller waits for.
    void PushStreamEnd(VoiceNode* v)
    {
        if (!v->pCallback)
            return;
        std::lock_guard<std::mutex> lock(callsMutex);
        const PendingCall c = {v->pCallback, 0, PendingCall::StreamEnd, 0};
        if (pLastEnd == v && nLastEnd <= calls.size())
            calls.insert(calls.begin() + ptrdiff_t(nLastEnd), c);
        else
            calls.push_back(c);
        pLastEnd = nullptr;
    }

    void PushCalls(VoiceNode* v, const std::vector<uintptr_t>& contexts)
    {
        std::lock_guard<std::mutex> lock(callsMutex);
        for (uintptr_t u : contexts)
        {
            if (v->pCallback)
                calls.push_back({v->pCallback, u, PendingCall::BufferEnd, 0});
            v->nQueued.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    void PushError(VoiceNode* v, uintptr_t uContext, int32_t nError)
    {
        if (!v->pCallback)
            return;
        std::lock_guard<std::mutex> lock(callsMutex);
        calls.push_back({v->pCallback, uContext, PendingCall::Error, nError});
    }

    // ---- FAudio calls of a source, in the order asked --------------------------------------

    int32_t FaSubmit(VoiceNode* v, Slot* s)
    {
        FAudioBuffer b{};
        b.Flags = s->bEnd ? FAUDIO_END_OF_STREAM : 0;
        b.AudioBytes = uint32_t(s->frames.size() * sizeof(float));
        b.pAudioData = reinterpret_cast<const uint8_t*>(s->frames.data());
        b.pContext = s;
        const uint32_t e = FAudioSourceVoice_SubmitSourceBuffer(reinterpret_cast<FAudioSourceVoice*>(v->pFa), &b,
                                                                nullptr);
        if (e)
        {
            // The caller's buffers it held are over all the same.
            PushCalls(v, s->contexts);
            s->bBusy.store(false, std::memory_order_release);
        }
        return int32_t(e);
    }

    // A slot of frames with the buffers waiting for it: to FAudio now, or after what is pending.
    int32_t Send(VoiceNode* v, Slot* s, bool bEnd)
    {
        s->contexts.swap(v->waiting);
        v->waiting.clear();
        s->bEnd = bEnd;
        s->bBusy.store(true, std::memory_order_relaxed);
        if (v->nOps == 0)
            return FaSubmit(v, s);
        v->Enqueue({OpKind::Submit, 0, s});
        return 0;
    }

    void RunOp(VoiceNode* v, const Op& op)
    {
        auto* pSource = reinterpret_cast<FAudioSourceVoice*>(v->pFa);
        Dsp::Shaper& sh = v->pShaper->dsp;
        switch (op.kind)
        {
        case OpKind::Start:
            if (v->bPlaying)
                break;
            // A start part-way, or after a stop, ramps in; the gain update after the ops does it.
            sh.gain.Set((op.uFlags & kStartFadeIn) || v->bEverPlayed ? 0.0f : v->fVolume, 0);
            if (FAudioSourceVoice_Start(pSource, 0, FAUDIO_COMMIT_NOW) == 0)
                v->bPlaying = v->bEverPlayed = true;
            break;
        case OpKind::Submit: FaSubmit(v, op.pSlot); break;
        case OpKind::Flush: FAudioSourceVoice_FlushSourceBuffers(pSource); break;
        case OpKind::Discontinuity: FAudioSourceVoice_Discontinuity(pSource); break;
        case OpKind::Stop: break;
        }
    }

    // Between two passes, under the mutex: what was asked of a source since the last.
    void AtPass(VoiceNode* v)
    {
        Dsp::Shaper& sh = v->pShaper->dsp;
        while (v->nOps > 0)
        {
            const Op& op = v->aOps[v->nOpHead];
            if (op.kind != OpKind::Stop)
            {
                RunOp(v, op);
                v->PopOp();
                continue;
            }
            if (!v->bPlaying)
            {
                v->PopOp();
                continue;
            }
            if (!v->bStopping)
            {
                v->bStopping = true;
                sh.gain.Set(0.0f, nRampFrames);
                break;
            }
            if (v->nOps > 1 && v->aOps[(v->nOpHead + 1) % kMaxOps].kind == OpKind::Start)
            {
                // Started again during the ramp: it ramps back up and never stops.
                v->bStopping = false;
                v->PopOp();
                v->PopOp();
                continue;
            }
            if (!sh.Silent())
                break;
            FAudioSourceVoice_Stop(reinterpret_cast<FAudioSourceVoice*>(v->pFa), 0, FAUDIO_COMMIT_NOW);
            v->bPlaying = v->bStopping = false;
            v->PopOp();
        }
        if (!v->bStopping && sh.gain.fTarget != v->fVolume)
            sh.gain.Set(v->fVolume, v->bEverPlayed ? nRampFrames : 0);
        sh.SetFilter((v->uFlags & kUseFilter) && v->filter.fFrequency < 1.0f, v->filter.fFrequency,
                     v->filter.fOneOverQ);
        ShaperFx& fx = *v->pShaper;
        if (v->bSendsChanged)
        {
            fx.nSends = v->nSends ? v->nSends : 1;
            for (int i = 0; i < kMaxSends; ++i)
            {
                const VoiceNode* d = i >= fx.nSends ? nullptr : v->nSends ? v->apSends[i] : pMaster;
                fx.aSends[i].pBus = d ? d->pBus : nullptr;
                if (d)
                    fx.aSends[i].levels.Init(v->nChannels, d->nChannels, v->aafLevels[i]);
            }
        }
        else if (v->bLevelsChanged)
        {
            // Before the voice is heard, its first levels hold from the start.
            for (int i = 0; i < fx.nSends; ++i)
                fx.aSends[i].levels.Set(v->aafLevels[i], v->bHeard ? nRampFrames : 0);
        }
        v->bSendsChanged = v->bLevelsChanged = false;
        v->bHeard = v->bHeard || v->bPlaying;
    }

    // FAudio's levels from nSrc channels toward d when none are set (its default matrix), asked of
    // a voice made for the question and never started.
    const float* DefaultLevels(VoiceNode* d, int nSrc)
    {
        std::vector<float>& a = d->aDefaults[nSrc];
        if (!a.empty())
            return a.data();
        a.assign(size_t(nSrc) * size_t(d->nChannels), 0.0f);
        const FAudioWaveFormatEx f = FloatFormat(nSrc, uRate);
        FAudioSendDescriptor desc = {0, d->pFa};
        const FAudioVoiceSends sends = {1, &desc};
        FAudioSourceVoice* p = nullptr;
        if (FAudio_CreateSourceVoice(pAudio, &p, &f, 0, 2.0f, nullptr, &sends, nullptr) == 0)
        {
            FAudioVoice_GetOutputMatrix(p, d->pFa, uint32_t(nSrc), uint32_t(d->nChannels), a.data());
            FAudioVoice_DestroyVoice(p);
        }
        else
        {
            // FAudio's plain cases: a channel to its own, one channel to every one.
            for (int o = 0; o < d->nChannels; ++o)
                for (int i = 0; i < nSrc; ++i)
                    a[size_t(o * nSrc + i)] = nSrc == 1 || o == i ? 1.0f : 0.0f;
        }
        return a.data();
    }

    // A source's sends (none: the mastering voice alone), each at FAudio's default levels.
    void SetSourceSends(VoiceNode* v, VoiceNode* const* ppDest, int n)
    {
        VoiceNode* apDest[kMaxSends] = {};
        std::copy(ppDest, ppDest + n, apDest);
        std::copy(apDest, apDest + n, v->apSends);
        v->nSends = n;
        for (int i = 0; i < std::max(n, 1); ++i)
        {
            VoiceNode* d = n ? apDest[i] : pMaster;
            const float* p = DefaultLevels(d, v->nChannels);
            std::copy(p, p + v->nChannels * d->nChannels, v->aafLevels[i]);
        }
        v->bSendsChanged = true;
    }

    void ReverbAtPass(VoiceNode* r)
    {
        bool bFed = false;
        for (const VoiceNode* v : sources)
            bFed = bFed || (v->bPlaying && std::find(v->apSends, v->apSends + v->nSends, r) != v->apSends + v->nSends);
        for (const VoiceNode* v : submixes)
            bFed = bFed || std::find(v->apSends, v->apSends + v->nSends, r) != v->apSends + v->nSends;
        if (bFed)
        {
            r->nIdleFrames = 0;
            if (!r->bReverbOn)
                r->bReverbOn = FAudioVoice_EnableEffect(r->pFa, kReverbEffect, FAUDIO_COMMIT_NOW) == 0;
            return;
        }
        // Its tail: the longest way through it and a fall of 120 dB.
        r->nIdleFrames += nQuantum;
        const int64_t nTail = int64_t(float(uRate) * (0.5f + 2.0f * r->fDecay));
        if (r->bReverbOn && r->nIdleFrames > nTail)
            r->bReverbOn = FAudioVoice_DisableEffect(r->pFa, kReverbEffect, FAUDIO_COMMIT_NOW) != 0;
    }

    // ---- passes ---------------------------------------------------------------------------

    void RunPass(FAudioEngineCallEXT pfn, FAudio* a, float* pOut)
    {
        if (!bReady.load(std::memory_order_acquire))
        {
            pfn(a, pOut);
            return;
        }
        {
            // A caller holding the mutex may be waiting on FAudio, which waits on this thread:
            // then the changes wait for the next pass.
            std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
            if (lock.owns_lock() && !bClosing.load())
            {
                for (VoiceNode* v : sources)
                    AtPass(v);
                for (VoiceNode* r : submixes)
                    if (r->pReverb)
                        ReverbAtPass(r);
                if (bMasterJump || fMasterVolume != master.fTarget)
                    master.Set(fMasterVolume, bMasterJump ? 0 : nRampFrames);
                bMasterJump = false;
            }
        }
        pfn(a, pOut);
        pMaster->pBus->TakeInto(pOut, nQuantum, false);
        Dsp::ApplyMasterGain(master, pOut, nQuantum, nOutChannels);
        Deliver();
        uPasses.fetch_add(1, std::memory_order_release);
    }

    void Deliver()
    {
        const size_t uNeed = uCallsNeeded.load(std::memory_order_relaxed);
        if (delivering.capacity() < uNeed)
            delivering.reserve(uNeed);
        std::unique_lock<std::mutex> lock(callsMutex);
        delivering.swap(calls);
        pLastEnd = nullptr;
        if (bClosing.load())
            delivering.clear();
        bDelivering = true;
        deliverer = std::this_thread::get_id();
        for (nDelivered = 0; nDelivered < delivering.size(); ++nDelivered)
        {
            const PendingCall c = delivering[nDelivered];
            if (!c.pCallback)
                continue; // its voice was destroyed meanwhile
            pCalling = c.pCallback;
            lock.unlock();
            switch (c.kind)
            {
            case PendingCall::BufferEnd: c.pCallback->OnBufferEnd(c.uContext); break;
            case PendingCall::StreamEnd: c.pCallback->OnStreamEnd(); break;
            case PendingCall::Error: c.pCallback->OnVoiceError(c.uContext, c.nError); break;
            }
            lock.lock();
            pCalling = nullptr;
            callReturned.notify_all();
        }
        delivering.clear();
        bDelivering = false;
        deliverer = std::thread::id();
    }

    // Under callsMutex: nothing more reaches the callback of a voice being destroyed, and a call
    // of it in progress on another thread has returned.
    void DropCalls(std::unique_lock<std::mutex>& lock, const IVoiceCallback* pCallback)
    {
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [&](const PendingCall& c) { return c.pCallback == pCallback; }),
                    calls.end());
        pLastEnd = nullptr;
        if (!bDelivering)
            return;
        for (size_t i = nDelivered + 1; i < delivering.size(); ++i)
            if (delivering[i].pCallback == pCallback)
                delivering[i].pCallback = nullptr;
        if (deliverer != std::this_thread::get_id())
            callReturned.wait(lock, [&] { return pCalling != pCallback; });
    }

    void DestroyFa(VoiceNode* v)
    {
        if (v->pFa)
            FAudioVoice_DestroyVoice(v->pFa);
        v->pFa = nullptr;
        if (v->pShaper)
            FAPOBase_Release(&v->pShaper->base);
        v->pShaper = nullptr;
        if (v->pTaker)
            FAPOBase_Release(&v->pTaker->base);
        v->pTaker = nullptr;
        if (v->pReverb)
            v->pReverb->Release(v->pReverb);
        v->pReverb = nullptr;
    }

    VoiceNode* NodeOf(Voice* p) const;
};

namespace {

void FAUDIOCALL OnBufferEndFa(FAudioVoiceCallback* p, void* pContext)
{
    VoiceNode* v = static_cast<FaCallback*>(p)->pNode;
    v->pImpl->PushBufferEnd(v, static_cast<Slot*>(pContext));
}
void FAUDIOCALL OnStreamEndFa(FAudioVoiceCallback* p)
{
    VoiceNode* v = static_cast<FaCallback*>(p)->pNode;
    v->pImpl->PushStreamEnd(v);
}
void FAUDIOCALL OnVoiceErrorFa(FAudioVoiceCallback* p, void* pContext, uint32_t uError)
{
    VoiceNode* v = static_cast<FaCallback*>(p)->pNode;
    const auto* s = static_cast<const Slot*>(pContext);
    v->pImpl->PushError(v, s && !s->contexts.empty() ? s->contexts.back() : 0, int32_t(uError));
}
void FAUDIOCALL OnNothing(FAudioVoiceCallback*) {}
void FAUDIOCALL OnNothingContext(FAudioVoiceCallback*, void*) {}
void FAUDIOCALL OnPassStart(FAudioVoiceCallback*, uint32_t) {}

// FAudio's pass, wrapped: ours runs the changes before it and the gain, clamp and callbacks
// after. Pulled, SDL's thread only hands over the pass and the caller runs it.
void FAUDIOCALL PassProc(FAudioEngineCallEXT pfnDefault, FAudio* pAudio, float* pOut, void* pUser)
{
    auto* m = static_cast<Engine::Impl*>(pUser);
    if (m->bPulled)
    {
        if (!m->pfnPass.load())
        {
            std::lock_guard<std::mutex> lock(m->pullMutex);
            m->pfnPass.store(pfnDefault);
            m->passReady.notify_all();
        }
        return;
    }
    m->RunPass(pfnDefault, pAudio, pOut);
}

} // namespace

VoiceNode* Engine::Impl::NodeOf(Voice* p) const
{
    return p ? p->m_pNode : pMaster;
}

// ---- engine -----------------------------------------------------------------------------------

Engine::Engine() : m_pImpl(new Impl()) {}

Engine* Engine::Create()
{
    auto* p = new (std::nothrow) Engine();
    return p;
}

Engine::~Engine()
{
    Impl& m = *m_pImpl;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.bClosing.store(true);
    }
    // FAudio waits for a pass in progress; the mastering voice goes last and takes SDL's thread.
    for (VoiceNode* v : m.sources)
        m.DestroyFa(v);
    for (VoiceNode* v : m.submixes)
        m.DestroyFa(v);
    if (m.pMaster)
        m.DestroyFa(m.pMaster);
    if (m.pAudio)
        FAudio_Release(m.pAudio);
    if (m.bOwnSdl)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    for (VoiceNode* v : m.sources)
        delete v->pHandle, delete v;
    for (VoiceNode* v : m.submixes)
        delete v->pHandle, delete v;
    if (m.pMaster)
        delete m.pMaster->pHandle, delete m.pMaster;
    delete m_pImpl;
}

int32_t Engine::CreateMasteringVoice(MasteringVoice*& rOut, int nChannels, uint32_t uRate, uint32_t uChannelMask,
                                     int nDevice)
{
    (void)uChannelMask;
    rOut = nullptr;
    Impl& m = *m_pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.pAudio)
        return kErrInvalidCall;
    if (nChannels < 1 || nChannels > kMaxChannels || uRate < 1000 || uRate > 200000)
        return kErrInvalidArg;
    auto* v = new (std::nothrow) VoiceNode();
    if (!v)
        return kErrOutOfMemory;
    v->pImpl = m_pImpl;
    v->kind = NodeKind::Master;
    v->nChannels = nChannels;
    m.bPulled = nDevice < 0;
    m.uRate = uRate;
    m.nOutChannels = nChannels;
    if (m.bPulled && SDL_WasInit(SDL_INIT_AUDIO) == 0)
    {
        // FAudio's device goes to SDL's dummy driver, whatever SDL_AUDIODRIVER says.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        m.bOwnSdl = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
    uint32_t e = FAudioCreate(&m.pAudio, 0, FAUDIO_DEFAULT_PROCESSOR);
    if (e == 0)
    {
        FAudio_SetEngineProcedureEXT(m.pAudio, &PassProc, m_pImpl);
        FAudioMasteringVoice* pFa = nullptr;
        e = FAudio_CreateMasteringVoice(m.pAudio, &pFa, uint32_t(nChannels), uRate, 0, m.bPulled ? 0 : uint32_t(nDevice),
                                        nullptr);
        v->pFa = pFa;
    }
    if (e == 0 && m.bPulled)
    {
        std::unique_lock<std::mutex> wait(m.pullMutex);
        if (!m.passReady.wait_for(wait, std::chrono::seconds(30), [&] { return m.pfnPass.load() != nullptr; }))
            e = uint32_t(kErrInvalidCall);
    }
    if (e)
    {
        if (v->pFa)
            FAudioVoice_DestroyVoice(v->pFa);
        if (m.pAudio)
            FAudio_Release(m.pAudio);
        m.pAudio = nullptr;
        if (m.bOwnSdl)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m.bOwnSdl = false;
        delete v;
        return int32_t(e);
    }
    FAudioVoiceDetails d{};
    FAudioVoice_GetVoiceDetails(v->pFa, &d);
    if (d.InputSampleRate >= 1000)
        m.uRate = d.InputSampleRate;
    uint32_t uNum = 0, uDen = 0;
    FAudio_GetProcessingQuantum(m.pAudio, &uNum, &uDen);
    m.nQuantum = uDen ? int(uint64_t(m.uRate) * uNum / uDen) : int(m.uRate / 100);
    m.nRampFrames = std::max(1, int(float(m.uRate) * Dsp::kRampSeconds));
    m.fifo.assign(size_t(m.nQuantum) * size_t(nChannels), 0.0f);
    v->pBus = std::make_shared<Bus>(nChannels, m.nQuantum);
    m.nFifoLen = 0;
    v->pHandle = new MasteringVoice(v);
    m.pMaster = v;
    m.ReserveCalls();
    m.bReady.store(true, std::memory_order_release);
    rOut = static_cast<MasteringVoice*>(v->pHandle);
    return 0;
}

int32_t Engine::CreateSubmixVoice(SubmixVoice*& rOut, int nChannels, bool bReverb)
{
    rOut = nullptr;
    Impl& m = *m_pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.pMaster || m.bMasterGone)
        return kErrInvalidCall;
    if (nChannels < 1 || nChannels > kMaxChannels)
        return kErrInvalidArg;
    auto* v = new (std::nothrow) VoiceNode();
    if (!v)
        return kErrOutOfMemory;
    v->pImpl = m_pImpl;
    v->kind = NodeKind::Submix;
    v->nChannels = nChannels;
    v->pBus = std::make_shared<Bus>(nChannels, m.nQuantum);
    TakerFx* pTaker = NewTaker(v->pBus);
    if (!pTaker)
    {
        delete v;
        return kErrOutOfMemory;
    }
    FAPO* pReverb = nullptr;
    if (bReverb && nChannels == 2)
    {
        if (uint32_t e = FAudioCreateReverb(&pReverb, 0))
        {
            FAPOBase_Release(&pTaker->base);
            delete v;
            return int32_t(e);
        }
    }
    FAudioEffectDescriptor d[2] = {{&pTaker->base.base, 1, uint32_t(nChannels)}, {pReverb, 1, uint32_t(nChannels)}};
    const FAudioEffectChain chain = {pReverb ? 2u : 1u, d};
    FAudioSubmixVoice* pFa = nullptr;
    const uint32_t e = FAudio_CreateSubmixVoice(m.pAudio, &pFa, uint32_t(nChannels), m.uRate, 0, 0, nullptr, &chain);
    if (e)
    {
        if (pReverb)
            pReverb->Release(pReverb);
        FAPOBase_Release(&pTaker->base);
        delete v;
        return int32_t(e);
    }
    v->pFa = pFa;
    v->pTaker = pTaker;
    v->pReverb = pReverb;
    v->pHandle = new SubmixVoice(v);
    m.submixes.push_back(v);
    rOut = static_cast<SubmixVoice*>(v->pHandle);
    return 0;
}

int32_t Engine::CreateSourceVoice(SourceVoice*& rOut, const WaveFormat& format, uint32_t uFlags, float fMaxRatio,
                                  IVoiceCallback* pCallback, Voice* const* ppSends, int nSends)
{
    rOut = nullptr;
    const uint16_t uBits = format.uBitsPerSample;
    const bool bBitsOk = format.bFloat ? uBits == 32 : (uBits == 8 || uBits == 16 || uBits == 24 || uBits == 32);
    if (format.uChannels < 1 || format.uChannels > kMaxChannels || !bBitsOk || format.uSamplesPerSec < 1000 ||
        format.uSamplesPerSec > 200000 || format.uBlockAlign != format.uChannels * uBits / 8 || !(fMaxRatio >= 1.0f) ||
        fMaxRatio > 1024.0f || nSends < 0 || nSends > kMaxSends)
        return kErrInvalidArg;
    Impl& m = *m_pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (!m.pMaster || m.bMasterGone)
        return kErrInvalidCall;
    VoiceNode* apDest[kMaxSends] = {};
    const int n = ppSends ? nSends : 0;
    for (int i = 0; i < n; ++i)
    {
        VoiceNode* d = ppSends[i] ? ppSends[i]->m_pNode : nullptr;
        if (!d || d->kind == NodeKind::Source)
            return kErrInvalidArg;
        apDest[i] = d;
    }
    auto v = std::unique_ptr<VoiceNode>(new (std::nothrow) VoiceNode());
    ShaperFx* pShaper = v ? NewShaper() : nullptr;
    if (!pShaper)
        return kErrOutOfMemory;
    v->pImpl = m_pImpl;
    v->kind = NodeKind::Source;
    v->nChannels = format.uChannels;
    v->uFlags = uFlags;
    v->uBlockAlign = format.uBlockAlign;
    v->fMaxRatio = fMaxRatio;
    v->pCallback = pCallback;
    v->pShaper = pShaper;
    v->conv.Init(format.uChannels, KindOf(format), format.uSamplesPerSec, m.uRate);
    v->cb.OnBufferEnd = &OnBufferEndFa;
    v->cb.OnBufferStart = &OnNothingContext;
    v->cb.OnLoopEnd = &OnNothingContext;
    v->cb.OnStreamEnd = &OnStreamEndFa;
    v->cb.OnVoiceError = &OnVoiceErrorFa;
    v->cb.OnVoiceProcessingPassEnd = &OnNothing;
    v->cb.OnVoiceProcessingPassStart = &OnPassStart;
    v->cb.pNode = v.get();
    const FAudioWaveFormatEx f = FloatFormat(format.uChannels, m.uRate);
    FAudioEffectDescriptor d = {&pShaper->base.base, 1, format.uChannels};
    const FAudioEffectChain chain = {1, &d};
    // No send of FAudio's: the shaper mixes the voice into its destinations' buses.
    const FAudioVoiceSends none = {0, nullptr};
    FAudioSourceVoice* pFa = nullptr;
    const uint32_t e = FAudio_CreateSourceVoice(m.pAudio, &pFa, &f, 0, fMaxRatio, &v->cb, &none, &chain);
    if (e)
    {
        FAPOBase_Release(&pShaper->base);
        return int32_t(e);
    }
    v->pFa = pFa;
    m.SetSourceSends(v.get(), apDest, n);
    v->pHandle = new SourceVoice(v.get());
    m.sources.push_back(v.get());
    m.ReserveCalls();
    rOut = static_cast<SourceVoice*>(v.release()->pHandle);
    return 0;
}

uint32_t Engine::GetRate() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->uRate;
}

int Engine::GetChannels() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->pMaster && !m_pImpl->bMasterGone ? m_pImpl->nOutChannels : 0;
}

int Engine::GetQuantumFrames() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->nQuantum;
}

bool Engine::IsPulled() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->bPulled;
}

uint64_t Engine::GetSubmittedBuffers() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->uSubmitted;
}

uint64_t Engine::GetPasses() const
{
    return m_pImpl->uPasses.load(std::memory_order_acquire);
}

int Engine::GetVoiceCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return int(m_pImpl->sources.size() + m_pImpl->submixes.size()) + (m_pImpl->pMaster && !m_pImpl->bMasterGone);
}

void Engine::Pull(float* pOut, int nFrames)
{
    Impl& m = *m_pImpl;
    const FAudioEngineCallEXT pfn = m.pfnPass.load();
    int nChannels = 0;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (m.bPulled && pfn && m.pMaster)
            nChannels = m.nOutChannels;
    }
    if (!nChannels)
    {
        // Without a mastering voice there is not even a channel count: one float a frame.
        std::fill(pOut, pOut + std::max(nFrames, 0), 0.0f);
        return;
    }
    std::lock_guard<std::mutex> pull(m.pullMutex);
    while (nFrames > 0)
    {
        if (m.nFifoPos >= m.nFifoLen)
        {
            std::fill(m.fifo.begin(), m.fifo.end(), 0.0f);
            m.RunPass(pfn, m.pAudio, m.fifo.data());
            m.nFifoPos = 0;
            m.nFifoLen = m.nQuantum;
        }
        const int n = std::min(nFrames, m.nFifoLen - m.nFifoPos);
        std::memcpy(pOut, m.fifo.data() + size_t(m.nFifoPos) * nChannels, sizeof(float) * size_t(n) * nChannels);
        m.nFifoPos += n;
        nFrames -= n;
        pOut += size_t(n) * nChannels;
    }
}

// ---- voices -----------------------------------------------------------------------------------

int32_t Voice::SetVolume(float fVolume)
{
    if (!std::isfinite(fVolume) || std::fabs(fVolume) > 16777216.0f)
        return kErrInvalidArg;
    Engine::Impl& m = *m_pNode->pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    switch (m_pNode->kind)
    {
    case NodeKind::Source: m_pNode->fVolume = fVolume; break;
    case NodeKind::Master: m.fMasterVolume = m_pNode->fVolume = fVolume; break;
    case NodeKind::Submix:
        m_pNode->fVolume = fVolume;
        return int32_t(FAudioVoice_SetVolume(m_pNode->pFa, fVolume, FAUDIO_COMMIT_NOW));
    }
    return 0;
}

float Voice::GetVolume() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return m_pNode->fVolume;
}

int32_t Voice::SetOutputMatrix(Voice* pDest, int nSourceChannels, int nDestChannels, const float* pMatrix)
{
    if (!pMatrix)
        return kErrInvalidArg;
    Engine::Impl& m = *m_pNode->pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    VoiceNode* v = m_pNode;
    VoiceNode* d = m.NodeOf(pDest);
    const bool bSend = v->nSends == 0 ? d == m.pMaster : std::find(v->apSends, v->apSends + v->nSends, d) !=
                                                             v->apSends + v->nSends;
    if (v->kind == NodeKind::Master || !d || !bSend || nSourceChannels != v->nChannels ||
        nDestChannels != d->nChannels)
        return kErrInvalidCall;
    float a[kMaxChannels * kMaxChannels];
    for (int i = 0; i < nSourceChannels * nDestChannels; ++i)
        a[i] = std::isfinite(pMatrix[i]) ? std::clamp(pMatrix[i], -16777216.0f, 16777216.0f) : 0.0f;
    if (v->kind == NodeKind::Source)
    {
        const int i = v->nSends == 0 ? 0 : int(std::find(v->apSends, v->apSends + v->nSends, d) - v->apSends);
        std::copy(a, a + nSourceChannels * nDestChannels, v->aafLevels[i]);
        v->bLevelsChanged = true;
        return 0;
    }
    return int32_t(FAudioVoice_SetOutputMatrix(v->pFa, d->pFa, uint32_t(nSourceChannels), uint32_t(nDestChannels), a,
                                               FAUDIO_COMMIT_NOW));
}

int32_t Voice::SetOutputVoices(Voice* const* ppSends, int nSends)
{
    if (nSends < 0 || nSends > kMaxSends)
        return kErrInvalidArg;
    Engine::Impl& m = *m_pNode->pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    VoiceNode* v = m_pNode;
    if (v->kind == NodeKind::Master)
        return kErrInvalidCall;
    const int n = ppSends ? nSends : 0;
    FAudioSendDescriptor aDesc[kMaxSends];
    VoiceNode* apDest[kMaxSends] = {};
    for (int i = 0; i < n; ++i)
    {
        VoiceNode* d = ppSends[i] ? ppSends[i]->m_pNode : nullptr;
        if (!d || d->kind == NodeKind::Source || d == v)
            return kErrInvalidArg;
        aDesc[i] = {0, d->pFa};
        apDest[i] = d;
    }
    if (v->kind == NodeKind::Source)
    {
        m.SetSourceSends(v, apDest, n);
        return 0;
    }
    const FAudioVoiceSends sends = {uint32_t(n), aDesc};
    if (uint32_t e = FAudioVoice_SetOutputVoices(v->pFa, n ? &sends : nullptr))
        return int32_t(e);
    for (int i = 0; i < n; ++i)
        v->apSends[i] = ppSends[i]->m_pNode;
    v->nSends = n;
    return 0;
}

int Voice::GetSendCount() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return m_pNode->nSends;
}

int Voice::GetChannels() const
{
    return m_pNode->nChannels;
}

void Voice::Destroy()
{
    VoiceNode* v = m_pNode;
    Engine::Impl& m = *v->pImpl;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (v->kind == NodeKind::Master)
        {
            // FAudio's mastering voice outlives the others (the engine's end takes it): from
            // here on it is silent.
            m.bMasterGone = true;
            m.fMasterVolume = 0.0f;
            m.bMasterJump = true;
            v->pHandle = nullptr;
            delete this;
            return;
        }
        auto& list = v->kind == NodeKind::Source ? m.sources : m.submixes;
        list.erase(std::remove(list.begin(), list.end(), v), list.end());
        if (v->kind == NodeKind::Submix)
            for (auto* pList : {&m.sources, &m.submixes})
                for (VoiceNode* s : *pList)
                {
                    VoiceNode** pEnd = std::remove(s->apSends, s->apSends + s->nSends, v);
                    if (pEnd == s->apSends + s->nSends)
                        continue;
                    if (s->kind == NodeKind::Source)
                    {
                        m.SetSourceSends(s, s->apSends, int(pEnd - s->apSends));
                        continue;
                    }
                    s->nSends = int(pEnd - s->apSends);
                    FAudioSendDescriptor aDesc[kMaxSends];
                    for (int i = 0; i < s->nSends; ++i)
                        aDesc[i] = {0, s->apSends[i]->pFa};
                    const FAudioVoiceSends sends = {uint32_t(s->nSends), aDesc};
                    FAudioVoice_SetOutputVoices(s->pFa, s->nSends ? &sends : nullptr);
                }
        m.DestroyFa(v);
    }
    if (v->pCallback)
    {
        std::unique_lock<std::mutex> lock(m.callsMutex);
        m.DropCalls(lock, v->pCallback);
    }
    delete v;
    delete this;
}

int32_t SourceVoice::Start(uint32_t uFlags)
{
    VoiceNode* v = m_pNode;
    std::lock_guard<std::mutex> lock(v->pImpl->mutex);
    // A stop that has not begun is taken back: the voice goes on as if it never came (when it
    // would not have played, the start still follows). Pauses and resumes between two passes
    // then never fill the queue and crowd out a later flush.
    if (v->nOps > 0 && v->TailOp().kind == OpKind::Stop && !(v->nOps == 1 && v->bStopping))
    {
        --v->nOps;
        if (v->PlayingAfter(v->nOps))
            return 0;
    }
    if (v->nOps >= kMaxOps)
        return kErrInvalidCall;
    v->Enqueue({OpKind::Start, uFlags, nullptr});
    return 0;
}

int32_t SourceVoice::Stop()
{
    VoiceNode* v = m_pNode;
    std::lock_guard<std::mutex> lock(v->pImpl->mutex);
    // Likewise a start not yet run: the voice stays as it was (when it played already, the stop
    // still follows).
    if (v->nOps > 0 && v->TailOp().kind == OpKind::Start)
    {
        --v->nOps;
        if (!v->PlayingAfter(v->nOps))
            return 0;
    }
    if (v->nOps >= kMaxOps)
        return kErrInvalidCall;
    v->Enqueue({OpKind::Stop, 0, nullptr});
    return 0;
}

int32_t SourceVoice::SubmitSourceBuffer(const AudioBuffer& buffer)
{
    if (!buffer.pAudioData || buffer.uAudioBytes == 0)
        return kErrInvalidArg;
    VoiceNode* v = m_pNode;
    Engine::Impl& m = *v->pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    Slot* s = v->nQueued.load() < kMaxQueuedBuffers && v->nOps < kMaxOps ? v->FreeSlot() : nullptr;
    if (!s)
        return kErrInvalidCall;
    const bool bEnd = (buffer.uFlags & kEndOfStream) != 0;
    size_t n = v->conv.Convert(buffer.pAudioData, buffer.uAudioBytes / v->uBlockAlign, bEnd, s->frames);
    if (n == 0 && bEnd)
    {
        // An end with no frame of its own: one silent frame carries it.
        std::fill_n(s->frames.Resize(size_t(v->nChannels)), v->nChannels, 0.0f);
        n = 1;
    }
    v->nQueued.fetch_add(1);
    ++m.uSubmitted;
    v->waiting.push_back(buffer.uContext);
    if (n == 0)
        return 0;
    return m.Send(v, s, bEnd);
}

int32_t SourceVoice::FlushSourceBuffers()
{
    VoiceNode* v = m_pNode;
    Engine::Impl& m = *v->pImpl;
    std::vector<uintptr_t> held;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (v->nOps >= kMaxOps)
            return kErrInvalidCall;
        // The frames held back for the stream's next buffer go with it.
        v->conv.Reset();
        held.swap(v->waiting);
        if (v->nOps > 0)
            v->Enqueue({OpKind::Flush, 0, nullptr});
        else
            FAudioSourceVoice_FlushSourceBuffers(reinterpret_cast<FAudioSourceVoice*>(v->pFa));
        if (!held.empty())
            m.PushCalls(v, held);
    }
    return 0;
}

int32_t SourceVoice::Discontinuity()
{
    VoiceNode* v = m_pNode;
    Engine::Impl& m = *v->pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (v->nOps >= kMaxOps)
        return kErrInvalidCall;
    // What the resampler holds back plays out, with the buffers waiting for it.
    Slot* s = v->FreeSlot();
    if (s)
    {
        if (v->conv.Convert(nullptr, 0, true, s->frames) > 0 || !v->waiting.empty())
        {
            if (s->frames.size() == 0)
                std::fill_n(s->frames.Resize(size_t(v->nChannels)), v->nChannels, 0.0f);
            m.Send(v, s, true);
            return 0;
        }
    }
    if (v->nOps > 0)
        v->Enqueue({OpKind::Discontinuity, 0, nullptr});
    else
        FAudioSourceVoice_Discontinuity(reinterpret_cast<FAudioSourceVoice*>(v->pFa));
    return 0;
}

int32_t SourceVoice::SetFrequencyRatio(float fRatio)
{
    if (!std::isfinite(fRatio))
        return kErrInvalidArg;
    VoiceNode* v = m_pNode;
    std::lock_guard<std::mutex> lock(v->pImpl->mutex);
    const float r = std::clamp(fRatio, 1.0f / 1024.0f, v->fMaxRatio);
    if (r == v->fRatio)
        return 0;
    v->fRatio = r;
    return int32_t(FAudioSourceVoice_SetFrequencyRatio(reinterpret_cast<FAudioSourceVoice*>(v->pFa), r,
                                                       FAUDIO_COMMIT_NOW));
}

int32_t SourceVoice::SetFilterParameters(const FilterParams& params)
{
    if (!std::isfinite(params.fFrequency) || !std::isfinite(params.fOneOverQ) || params.fFrequency < 0.0f ||
        params.fFrequency > 1.0f || params.fOneOverQ <= 0.0f || params.fOneOverQ > 1.5f)
        return kErrInvalidArg;
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    if (!(m_pNode->uFlags & kUseFilter))
        return kErrInvalidCall;
    m_pNode->filter = params;
    return 0;
}

SourceState SourceVoice::GetState() const
{
    return {m_pNode->nQueued.load()};
}

int32_t SubmixVoice::SetReverbParameters(const ReverbParams& p)
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    if (!m_pNode->pReverb)
        return kErrInvalidCall;
    // FAudio's ranges (XAudio2's): values outside them are taken to the nearest end.
    auto F = [](float f, float lo, float hi) { return std::isfinite(f) ? std::clamp(f, lo, hi) : lo; };
    FAudioFXReverbParameters r{};
    r.WetDryMix = F(p.fWetDryMix, FAUDIOFX_REVERB_MIN_WET_DRY_MIX, FAUDIOFX_REVERB_MAX_WET_DRY_MIX);
    r.ReflectionsDelay = std::min<uint32_t>(p.uReflectionsDelay, FAUDIOFX_REVERB_MAX_REFLECTIONS_DELAY);
    r.ReverbDelay = std::min<uint8_t>(p.uReverbDelay, FAUDIOFX_REVERB_MAX_REVERB_DELAY);
    r.RearDelay = std::min<uint8_t>(p.uRearDelay, FAUDIOFX_REVERB_MAX_REAR_DELAY);
    r.PositionLeft = std::min<uint8_t>(p.uPositionLeft, FAUDIOFX_REVERB_MAX_POSITION);
    r.PositionRight = std::min<uint8_t>(p.uPositionRight, FAUDIOFX_REVERB_MAX_POSITION);
    r.PositionMatrixLeft = std::min<uint8_t>(p.uPositionMatrixLeft, FAUDIOFX_REVERB_MAX_POSITION);
    r.PositionMatrixRight = std::min<uint8_t>(p.uPositionMatrixRight, FAUDIOFX_REVERB_MAX_POSITION);
    r.EarlyDiffusion = std::min<uint8_t>(p.uEarlyDiffusion, FAUDIOFX_REVERB_MAX_DIFFUSION);
    r.LateDiffusion = std::min<uint8_t>(p.uLateDiffusion, FAUDIOFX_REVERB_MAX_DIFFUSION);
    r.LowEQGain = std::min<uint8_t>(p.uLowEQGain, FAUDIOFX_REVERB_MAX_LOW_EQ_GAIN);
    r.LowEQCutoff = std::min<uint8_t>(p.uLowEQCutoff, FAUDIOFX_REVERB_MAX_LOW_EQ_CUTOFF);
    r.HighEQGain = std::min<uint8_t>(p.uHighEQGain, FAUDIOFX_REVERB_MAX_HIGH_EQ_GAIN);
    r.HighEQCutoff = std::min<uint8_t>(p.uHighEQCutoff, FAUDIOFX_REVERB_MAX_HIGH_EQ_CUTOFF);
    r.RoomFilterFreq = F(p.fRoomFilterFreq, FAUDIOFX_REVERB_MIN_ROOM_FILTER_FREQ, FAUDIOFX_REVERB_MAX_ROOM_FILTER_FREQ);
    r.RoomFilterMain = F(p.fRoomFilterMain, FAUDIOFX_REVERB_MIN_ROOM_FILTER_MAIN, FAUDIOFX_REVERB_MAX_ROOM_FILTER_MAIN);
    r.RoomFilterHF = F(p.fRoomFilterHF, FAUDIOFX_REVERB_MIN_ROOM_FILTER_HF, FAUDIOFX_REVERB_MAX_ROOM_FILTER_HF);
    r.ReflectionsGain =
        F(p.fReflectionsGain, FAUDIOFX_REVERB_MIN_REFLECTIONS_GAIN, FAUDIOFX_REVERB_MAX_REFLECTIONS_GAIN);
    r.ReverbGain = F(p.fReverbGain, FAUDIOFX_REVERB_MIN_REVERB_GAIN, FAUDIOFX_REVERB_MAX_REVERB_GAIN);
    r.DecayTime = F(p.fDecayTime, FAUDIOFX_REVERB_MIN_DECAY_TIME, 100.0f);
    r.Density = F(p.fDensity, FAUDIOFX_REVERB_MIN_DENSITY, FAUDIOFX_REVERB_MAX_DENSITY);
    r.RoomSize = F(p.fRoomSize, FAUDIOFX_REVERB_MIN_ROOM_SIZE, FAUDIOFX_REVERB_MAX_ROOM_SIZE);
    // Straight to the effect, whose parameters take a write from any thread while it runs
    // (FAudio's own route keeps a copy with the voice that it never frees).
    m_pNode->pReverb->SetParameters(m_pNode->pReverb, &r, sizeof r);
    m_pNode->fDecay = r.DecayTime;
    return 0;
}

bool SubmixVoice::HasReverb() const
{
    return m_pNode->pReverb != nullptr;
}

} // namespace Plat::Audio
