#include "platform/audio/plAudio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace Plat::Audio {

namespace {

constexpr int kMaxSends = 4;
// Input frames per output frame at most (a source far faster than the output is slowed).
constexpr int kMaxStep = 16;
constexpr float kPi = 3.14159265358979f;

float DbToGain(float fDb)
{
    return std::pow(10.0f, fDb / 20.0f);
}

// ---- reverb ----------------------------------------------------------------------------------

struct DelayLine
{
    std::vector<float> a;
    size_t uPos = 0;
    void Init(size_t n) { a.assign(std::max<size_t>(n, 1), 0.0f); }
    // The sample written n samples ago (n >= 1).
    float Tap(size_t n) const
    {
        n = std::min(n, a.size());
        return a[uPos >= n ? uPos - n : uPos + a.size() - n];
    }
    void Write(float v)
    {
        a[uPos] = v;
        if (++uPos == a.size())
            uPos = 0;
    }
    void Clear()
    {
        std::fill(a.begin(), a.end(), 0.0f);
        uPos = 0;
    }
};

struct Allpass
{
    DelayLine line;
    size_t uLen = 1;
    float fGain = 0;
    float Process(float x)
    {
        const float d = line.Tap(uLen);
        const float v = x + fGain * d;
        line.Write(v);
        return d - fGain * v;
    }
};

struct OnePole
{
    float fA = 0, fY = 0;
    void SetCutoff(float fHz, float fRate) { fA = std::exp(-2.0f * kPi * std::clamp(fHz, 1.0f, fRate * 0.49f) / fRate); }
    float Process(float x) { return fY = (1.0f - fA) * x + fA * fY; }
};

class Reverb
{
public:
    static constexpr int kLines = 8;

    explicit Reverb(float fRate) : m_fRate(fRate)
    {
        m_Pre.Init(size_t(fRate * 0.40f) + 2);
        for (int i = 0; i < kLines; ++i)
            m_aLines[i].Init(size_t(fRate * 0.080f) + 2);
        for (auto& ap : m_aEarlyAp)
            ap.line.Init(size_t(fRate * 0.010f) + 2);
        for (auto& ap : m_aLateAp)
            ap.line.Init(size_t(fRate * 0.012f) + 2);
        Set(ReverbParams());
    }

    void Set(const ReverbParams& p)
    {
        const float r = m_fRate;
        m_fMix = std::clamp(p.fWetDryMix, 0.0f, 100.0f) * 0.01f;
        m_uReflDelay = size_t(std::clamp<uint32_t>(p.uReflectionsDelay, 0, 300) * r / 1000.0f) + 1;
        m_uRevDelay = m_uReflDelay + size_t(std::min<uint32_t>(p.uReverbDelay, 85) * r / 1000.0f);
        const float fRoom = std::clamp(p.fRoomSize, 1.0f, 100.0f) / 100.0f;
        const float fDensity = std::clamp(p.fDensity, 0.0f, 100.0f) / 100.0f;
        const float fScale = 0.25f + 0.75f * fRoom * (0.5f + 0.5f * fDensity);
        static const float kEarlyMs[4] = {0.0f, 7.3f, 11.9f, 17.1f};
        for (int i = 0; i < 4; ++i)
            m_auEarlyTap[i] = m_uReflDelay + size_t(kEarlyMs[i] * fScale * r / 1000.0f);
        static const float kEarlyApMs[2] = {4.7f, 3.1f};
        static const float kLateApMs[2] = {5.3f, 7.9f};
        for (int i = 0; i < 2; ++i)
        {
            m_aEarlyAp[i].uLen = size_t(kEarlyApMs[i] * r / 1000.0f) + 1;
            m_aEarlyAp[i].fGain = 0.6f * std::min<uint8_t>(p.uEarlyDiffusion, 15) / 15.0f;
            m_aLateAp[i].uLen = size_t(kLateApMs[i] * r / 1000.0f) + 1;
            m_aLateAp[i].fGain = 0.7f * std::min<uint8_t>(p.uLateDiffusion, 15) / 15.0f;
        }
        static const float kLineMs[kLines] = {29.7f, 37.1f, 41.1f, 43.7f, 53.9f, 59.3f, 67.1f, 73.3f};
        const float fDecay = std::clamp(p.fDecayTime, 0.1f, 100.0f);
        for (int i = 0; i < kLines; ++i)
        {
            m_auLineLen[i] = std::max<size_t>(size_t(kLineMs[i] * fScale * r / 1000.0f), 1);
            m_afFeedback[i] = std::pow(10.0f, -3.0f * float(m_auLineLen[i]) / (fDecay * r));
        }
        // The longest way through the network plus the time it takes to fall by 120 dB.
        m_nTailFrames = int64_t(r * 0.5f) + int64_t(2.0f * fDecay * r);
        m_RoomLp.SetCutoff(p.fRoomFilterFreq, r);
        m_fRoomMain = DbToGain(std::clamp(p.fRoomFilterMain, -100.0f, 0.0f));
        m_fRoomHf = DbToGain(std::clamp(p.fRoomFilterHF, -100.0f, 0.0f));
        m_fReflGain = DbToGain(std::clamp(p.fReflectionsGain, -100.0f, 20.0f));
        m_fRevGain = DbToGain(std::clamp(p.fReverbGain, -100.0f, 20.0f));
        m_fLowGain = DbToGain(float(std::min<uint8_t>(p.uLowEQGain, 12)) - 8.0f);
        m_fHighGain = DbToGain(float(std::min<uint8_t>(p.uHighEQGain, 8)) - 8.0f);
        for (int c = 0; c < 2; ++c)
        {
            m_aLowShelf[c].SetCutoff(50.0f + 50.0f * std::min<uint8_t>(p.uLowEQCutoff, 9), r);
            m_aHighShelf[c].SetCutoff(1000.0f + 500.0f * std::min<uint8_t>(p.uHighEQCutoff, 14), r);
        }
    }

    // In place on nFrames frames of two planar channels. Once the input has been silent for
    // longer than the longest tail, the network is skipped (its lines have decayed by then).
    void Process(float* pL, float* pR, int nFrames)
    {
        bool bSilent = true;
        for (int f = 0; f < nFrames && bSilent; ++f)
            bSilent = pL[f] == 0.0f && pR[f] == 0.0f;
        if (bSilent)
        {
            if (m_nSilentFrames > m_nTailFrames)
                return;
            m_nSilentFrames += nFrames;
        }
        else
            m_nSilentFrames = 0;
        const float fNorm = 1.0f / std::sqrt(float(kLines));
        for (int f = 0; f < nFrames; ++f)
        {
            const float x = 0.5f * (pL[f] + pR[f]);
            const float lp = m_RoomLp.Process(x);
            m_Pre.Write(m_fRoomMain * (lp + m_fRoomHf * (x - lp)));

            float fEarly = 0;
            for (size_t t : m_auEarlyTap)
                fEarly += m_Pre.Tap(t);
            fEarly = m_aEarlyAp[1].Process(m_aEarlyAp[0].Process(fEarly * 0.5f));

            const float fLateIn = m_aLateAp[1].Process(m_aLateAp[0].Process(m_Pre.Tap(m_uRevDelay)));
            float o[kLines];
            for (int i = 0; i < kLines; ++i)
                o[i] = m_aLines[i].Tap(m_auLineLen[i]);
            // Hadamard mixing of eight lines in three butterfly stages: energy preserving once
            // scaled by 1 / sqrt(8).
            float h[kLines];
            std::memcpy(h, o, sizeof h);
            for (int nStep = 1; nStep < kLines; nStep *= 2)
                for (int i = 0; i < kLines; i += 2 * nStep)
                    for (int j = i; j < i + nStep; ++j)
                    {
                        const float a = h[j], b = h[j + nStep];
                        h[j] = a + b;
                        h[j + nStep] = a - b;
                    }
            for (int i = 0; i < kLines; ++i)
                m_aLines[i].Write(fLateIn + m_afFeedback[i] * h[i] * fNorm);
            const float fLateL = 0.5f * (o[0] - o[2] + o[4] - o[6]);
            const float fLateR = 0.5f * (o[1] - o[3] + o[5] - o[7]);

            float w[2] = {fEarly * m_fReflGain + fLateL * m_fRevGain, fEarly * m_fReflGain + fLateR * m_fRevGain};
            for (int c = 0; c < 2; ++c)
            {
                const float fLow = m_aLowShelf[c].Process(w[c]);
                const float fHighLp = m_aHighShelf[c].Process(w[c]);
                w[c] = w[c] + (m_fLowGain - 1.0f) * fLow + (m_fHighGain - 1.0f) * (w[c] - fHighLp);
            }
            pL[f] = pL[f] * (1.0f - m_fMix) + w[0] * m_fMix;
            pR[f] = pR[f] * (1.0f - m_fMix) + w[1] * m_fMix;
        }
    }

private:
    float m_fRate;
    float m_fMix = 1;
    int64_t m_nTailFrames = 0, m_nSilentFrames = 0;
    DelayLine m_Pre;
    size_t m_uReflDelay = 1, m_uRevDelay = 1;
    size_t m_auEarlyTap[4] = {};
    Allpass m_aEarlyAp[2], m_aLateAp[2];
    DelayLine m_aLines[kLines];
    size_t m_auLineLen[kLines] = {};
    float m_afFeedback[kLines] = {};
    OnePole m_RoomLp;
    float m_fRoomMain = 1, m_fRoomHf = 1, m_fReflGain = 1, m_fRevGain = 1, m_fLowGain = 1, m_fHighGain = 1;
    OnePole m_aLowShelf[2], m_aHighShelf[2];
};

// The coefficients when no matrix was set: same channels one to one, mono to the front pair,
// a stereo source's two channels to the first two.
void DefaultMatrix(int nSrc, int nDst, float* m)
{
    std::fill(m, m + nSrc * nDst, 0.0f);
    if (nSrc == 1)
    {
        for (int d = 0; d < std::min(nDst, 2); ++d)
            m[d * nSrc] = 1.0f;
        return;
    }
    if (nDst == 1)
    {
        for (int s = 0; s < nSrc; ++s)
            m[s] = 1.0f / float(nSrc);
        return;
    }
    for (int c = 0; c < std::min(nSrc, nDst); ++c)
        m[c * nSrc + c] = 1.0f;
}

} // namespace

// ---- nodes ------------------------------------------------------------------------------------

enum class NodeKind
{
    Source,
    Submix,
    Master
};

struct SendSlot
{
    VoiceNode* pDest = nullptr;
    float afMatrix[kMaxChannels * kMaxChannels] = {};
};

struct VoiceNode
{
    Engine::Impl* pImpl = nullptr;
    NodeKind kind;
    Voice* pHandle = nullptr;
    int nChannels = 0;
    float fVolume = 1.0f;
    SendSlot aSends[kMaxSends];
    int nSends = 0;
    bool bDefaultSends = true;
    std::vector<float> input; // submix and master: nChannels x quantum, planar

    // Sources.
    WaveFormat fmt;
    uint32_t uFlags = 0;
    float fMaxRatio = 2.0f;
    float fRatio = 1.0f;
    IVoiceCallback* pCallback = nullptr;
    bool bStarted = false;
    AudioBuffer aQueue[kMaxQueuedBuffers];
    int nHead = 0, nCount = 0;
    uint32_t uReadFrame = 0;
    float afHistory[4][kMaxChannels] = {};
    double dPhase = 0;
    FilterParams filter;
    float afLow[kMaxChannels] = {}, afBand[kMaxChannels] = {};
    uint64_t uPlayed = 0;

    // Submix.
    std::unique_ptr<Reverb> pReverb;
};

struct PendingCall
{
    IVoiceCallback* pCallback;
    uintptr_t uContext;
    bool bStreamEnd;
};

struct Engine::Impl
{
    mutable std::mutex mutex;
    uint32_t uRate = 48000;
    int nQuantum = 480;
    VoiceNode* pMaster = nullptr;
    std::vector<VoiceNode*> sources, submixes;
    std::vector<float> scratch; // kMaxChannels x quantum, planar
    std::vector<float> window;  // a source's input frames of one quantum
    std::vector<float> fifo;    // master channels x quantum, interleaved
    int nFifoPos = 0, nFifoLen = 0;
    std::vector<PendingCall> calls, delivering; // both keep their capacity
    std::atomic<size_t> uCallsNeeded{0};
    uint64_t uSubmitted = 0;

    // Under the mutex, by the thread that makes a voice. The pulling thread's own list grows
    // outside the mutex (uCallsNeeded tells it by how much), only when more voices exist than
    // ever before: the first 64 are reserved with the mastering voice.
    void ReserveCalls()
    {
        const size_t n = (std::max<size_t>(sources.size(), 64) + 1) * (2 * kMaxQueuedBuffers + 2);
        if (calls.capacity() < n)
            calls.reserve(n);
        uCallsNeeded.store(calls.capacity(), std::memory_order_relaxed);
    }

    void PopBuffer(VoiceNode* v)
    {
        const AudioBuffer& b = v->aQueue[v->nHead];
        if (v->pCallback)
        {
            if (b.uFlags & kEndOfStream)
                calls.push_back({v->pCallback, 0, true});
            calls.push_back({v->pCallback, b.uContext, false});
        }
        v->nHead = (v->nHead + 1) % kMaxQueuedBuffers;
        --v->nCount;
        v->uReadFrame = 0;
    }

    // The next input frame into pOut (zeros while nothing is queued).
    void NextFrame(VoiceNode* v, float* pOut)
    {
        const int nCh = v->nChannels;
        const uint32_t uAlign = std::max<uint32_t>(v->fmt.uBlockAlign, 1);
        while (v->nCount > 0 && uint64_t(v->uReadFrame) * uAlign + uAlign > v->aQueue[v->nHead].uAudioBytes)
            PopBuffer(v);
        if (v->nCount == 0)
        {
            std::fill(pOut, pOut + nCh, 0.0f);
            return;
        }
        const AudioBuffer& b = v->aQueue[v->nHead];
        const uint8_t* p = b.pAudioData + size_t(v->uReadFrame) * uAlign;
        const int nBytes = v->fmt.uBitsPerSample / 8;
        for (int c = 0; c < nCh; ++c)
        {
            const uint8_t* s = p + c * nBytes;
            if (v->fmt.bFloat)
            {
                float f;
                std::memcpy(&f, s, 4);
                // Garbage floats stay bounded, so no sum of them overflows.
                pOut[c] = std::isfinite(f) ? std::clamp(f, -64.0f, 64.0f) : 0.0f;
            }
            else if (nBytes == 1)
                pOut[c] = (float(s[0]) - 128.0f) / 128.0f;
            else if (nBytes == 2)
                pOut[c] = float(int16_t(uint16_t(s[0] | s[1] << 8))) / 32768.0f;
            else if (nBytes == 3)
                pOut[c] = float(int32_t(uint32_t(s[0] << 8 | s[1] << 16 | uint32_t(s[2]) << 24)) >> 8) / 8388608.0f;
            else
            {
                int32_t n;
                std::memcpy(&n, s, 4);
                pOut[c] = float(double(n) / 2147483648.0);
            }
        }
        ++v->uReadFrame;
        ++v->uPlayed;
        if (uint64_t(v->uReadFrame) * uAlign + uAlign > b.uAudioBytes)
            PopBuffer(v);
    }

    void MixInto(VoiceNode* v, const float* pPlanar, int nFrames)
    {
        for (int s = 0; s < v->nSends; ++s)
        {
            VoiceNode* d = v->aSends[s].pDest;
            const float* m = v->aSends[s].afMatrix;
            for (int dc = 0; dc < d->nChannels; ++dc)
            {
                float* __restrict pDst = d->input.data() + size_t(dc) * nQuantum;
                for (int sc = 0; sc < v->nChannels; ++sc)
                {
                    const float g = m[dc * v->nChannels + sc] * v->fVolume;
                    if (g == 0.0f)
                        continue;
                    const float* __restrict pSrc = pPlanar + size_t(sc) * nQuantum;
                    for (int f = 0; f < nFrames; ++f)
                        pDst[f] += g * pSrc[f];
                }
            }
        }
    }

    void RenderSource(VoiceNode* v)
    {
        if (!v->bStarted || v->nSends == 0)
            return;
        const int nCh = v->nChannels;
        const double dStep = std::min(
            double(v->fmt.uSamplesPerSec) * double(std::clamp(v->fRatio, 1.0f / 1024.0f, v->fMaxRatio)) / double(uRate),
            double(kMaxStep));
        float* out = scratch.data();
        // The input frames of this quantum first (behind the four of the history), then each
        // output frame from its four neighbours: no output waits for the one before it.
        const double dPhase = v->dPhase;
        const double dEnd = dPhase + dStep * nQuantum;
        const int nAdvance = int(dEnd);
        const int nWindow = nAdvance + 4;
        float* w = window.data(); // frame-major: w[k * nCh + c]
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < nCh; ++c)
                w[k * nCh + c] = v->afHistory[k][c];
        for (int k = 4; k < nWindow; ++k)
            NextFrame(v, w + size_t(k) * nCh);
        if (dStep == 1.0 && dPhase == 0.0)
        {
            for (int c = 0; c < nCh; ++c)
                for (int f = 0; f < nQuantum; ++f)
                    out[size_t(c) * nQuantum + f] = w[size_t(f + 1) * nCh + c];
        }
        else
            for (int c = 0; c < nCh; ++c)
            {
                float* o = out + size_t(c) * nQuantum;
                for (int f = 0; f < nQuantum; ++f)
                {
                    const double pos = dPhase + dStep * f;
                    const int i = int(pos);
                    const float t = float(pos - i);
                    const float* y = w + size_t(i) * nCh + c;
                    const float y0 = y[0], y1 = y[nCh], y2 = y[2 * nCh], y3 = y[3 * nCh];
                    const float c1 = 0.5f * (y2 - y0);
                    const float c2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
                    const float c3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
                    o[f] = ((c3 * t + c2) * t + c1) * t + y1;
                }
            }
        v->dPhase = dEnd - nAdvance;
        for (int k = 0; k < 4; ++k)
            for (int c = 0; c < nCh; ++c)
                v->afHistory[k][c] = w[size_t(nAdvance + k) * nCh + c];
        if ((v->uFlags & kUseFilter) && v->filter.fFrequency < 1.0f)
        {
            const float fF = std::max(v->filter.fFrequency, 0.0f);
            const float fQ = std::clamp(v->filter.fOneOverQ, 0.0f, 1.5f);
            for (int c = 0; c < nCh; ++c)
            {
                float* p = out + size_t(c) * nQuantum;
                float low = v->afLow[c], band = v->afBand[c];
                for (int f = 0; f < nQuantum; ++f)
                {
                    low += fF * band;
                    const float high = p[f] - low - fQ * band;
                    band += fF * high;
                    p[f] = low;
                }
                v->afLow[c] = low;
                v->afBand[c] = band;
            }
        }
        MixInto(v, out, nQuantum);
    }

    // One quantum into fifo.
    void Render()
    {
        const int nOut = pMaster->nChannels;
        std::fill(pMaster->input.begin(), pMaster->input.end(), 0.0f);
        for (VoiceNode* s : submixes)
            std::fill(s->input.begin(), s->input.end(), 0.0f);
        for (VoiceNode* v : sources)
            RenderSource(v);
        for (VoiceNode* s : submixes)
        {
            if (s->pReverb && s->nChannels >= 2)
                s->pReverb->Process(s->input.data(), s->input.data() + nQuantum, nQuantum);
            MixInto(s, s->input.data(), nQuantum);
        }
        const float fVol = pMaster->fVolume;
        for (int c = 0; c < nOut; ++c)
        {
            const float* p = pMaster->input.data() + size_t(c) * nQuantum;
            for (int f = 0; f < nQuantum; ++f)
            {
                const float v = p[f] * fVol;
                fifo[size_t(f) * nOut + c] = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v == v ? v : 0.0f;
            }
        }
        nFifoPos = 0;
        nFifoLen = nQuantum;
    }

    // Sends to the mastering voice alone, with the default matrix.
    void DefaultSends(VoiceNode* v)
    {
        v->nSends = 0;
        v->bDefaultSends = true;
        if (!pMaster || v->kind == NodeKind::Master)
            return;
        v->aSends[0].pDest = pMaster;
        DefaultMatrix(v->nChannels, pMaster->nChannels, v->aSends[0].afMatrix);
        v->nSends = 1;
    }

    SendSlot* FindSend(VoiceNode* v, Voice* pDest)
    {
        for (int i = 0; i < v->nSends; ++i)
            if (v->aSends[i].pDest->pHandle == pDest || (!pDest && v->aSends[i].pDest == pMaster))
                return &v->aSends[i];
        return nullptr;
    }
};

namespace {

void Deliver(const PendingCall* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        if (p[i].bStreamEnd)
            p[i].pCallback->OnStreamEnd();
        else
            p[i].pCallback->OnBufferEnd(p[i].uContext);
    }
}

} // namespace

// ---- engine -----------------------------------------------------------------------------------

Engine::Engine() : m_pImpl(new Impl()) {}

Engine* Engine::Create()
{
    return new (std::nothrow) Engine();
}

Engine::~Engine()
{
    for (VoiceNode* v : m_pImpl->sources)
        delete v->pHandle, delete v;
    for (VoiceNode* v : m_pImpl->submixes)
        delete v->pHandle, delete v;
    if (m_pImpl->pMaster)
        delete m_pImpl->pMaster->pHandle, delete m_pImpl->pMaster;
    delete m_pImpl;
}

int32_t Engine::CreateMasteringVoice(MasteringVoice*& rOut, int nChannels, uint32_t uRate, uint32_t uChannelMask)
{
    (void)uChannelMask;
    rOut = nullptr;
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (m_pImpl->pMaster)
        return kErrInvalidCall;
    if (nChannels < 1 || nChannels > kMaxChannels || uRate < 1000 || uRate > 200000)
        return kErrInvalidArg;
    auto* v = new (std::nothrow) VoiceNode();
    if (!v)
        return kErrOutOfMemory;
    v->pImpl = m_pImpl;
    v->kind = NodeKind::Master;
    v->nChannels = nChannels;
    m_pImpl->uRate = uRate;
    m_pImpl->nQuantum = int(uRate / 100);
    v->input.assign(size_t(nChannels) * m_pImpl->nQuantum, 0.0f);
    m_pImpl->scratch.assign(size_t(kMaxChannels) * m_pImpl->nQuantum, 0.0f);
    m_pImpl->window.assign(size_t(kMaxChannels) * (size_t(m_pImpl->nQuantum) * kMaxStep + 8), 0.0f);
    m_pImpl->fifo.assign(size_t(nChannels) * m_pImpl->nQuantum, 0.0f);
    m_pImpl->nFifoLen = 0;
    v->pHandle = new MasteringVoice(v);
    m_pImpl->pMaster = v;
    m_pImpl->ReserveCalls();
    rOut = static_cast<MasteringVoice*>(v->pHandle);
    return 0;
}

int32_t Engine::CreateSubmixVoice(SubmixVoice*& rOut, int nChannels, bool bReverb)
{
    rOut = nullptr;
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (!m_pImpl->pMaster)
        return kErrInvalidCall;
    if (nChannels < 1 || nChannels > kMaxChannels)
        return kErrInvalidArg;
    auto* v = new (std::nothrow) VoiceNode();
    if (!v)
        return kErrOutOfMemory;
    v->pImpl = m_pImpl;
    v->kind = NodeKind::Submix;
    v->nChannels = nChannels;
    v->input.assign(size_t(nChannels) * m_pImpl->nQuantum, 0.0f);
    if (bReverb)
        v->pReverb = std::make_unique<Reverb>(float(m_pImpl->uRate));
    m_pImpl->DefaultSends(v);
    v->pHandle = new SubmixVoice(v);
    m_pImpl->submixes.push_back(v);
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
        format.uSamplesPerSec > 200000 || format.uBlockAlign != format.uChannels * uBits / 8 || fMaxRatio < 1.0f ||
        fMaxRatio > 1024.0f || nSends < 0 || nSends > kMaxSends)
        return kErrInvalidArg;
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    if (!m_pImpl->pMaster)
        return kErrInvalidCall;
    auto* v = new (std::nothrow) VoiceNode();
    if (!v)
        return kErrOutOfMemory;
    v->pImpl = m_pImpl;
    v->kind = NodeKind::Source;
    v->nChannels = format.uChannels;
    v->fmt = format;
    v->uFlags = uFlags;
    v->fMaxRatio = fMaxRatio;
    v->pCallback = pCallback;
    m_pImpl->DefaultSends(v);
    if (ppSends && nSends > 0)
    {
        v->nSends = 0;
        v->bDefaultSends = false;
        for (int i = 0; i < nSends; ++i)
        {
            VoiceNode* d = ppSends[i] ? ppSends[i]->m_pNode : nullptr;
            if (!d || d->kind == NodeKind::Source)
            {
                delete v;
                return kErrInvalidArg;
            }
            v->aSends[v->nSends].pDest = d;
            DefaultMatrix(v->nChannels, d->nChannels, v->aSends[v->nSends].afMatrix);
            ++v->nSends;
        }
    }
    v->pHandle = new SourceVoice(v);
    m_pImpl->sources.push_back(v);
    m_pImpl->ReserveCalls();
    rOut = static_cast<SourceVoice*>(v->pHandle);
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
    return m_pImpl->pMaster ? m_pImpl->pMaster->nChannels : 0;
}

int Engine::GetQuantumFrames() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->nQuantum;
}

uint64_t Engine::GetSubmittedBuffers() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return m_pImpl->uSubmitted;
}

int Engine::GetVoiceCount() const
{
    std::lock_guard<std::mutex> lock(m_pImpl->mutex);
    return int(m_pImpl->sources.size() + m_pImpl->submixes.size()) + (m_pImpl->pMaster ? 1 : 0);
}

void Engine::Pull(float* pOut, int nFrames)
{
    Impl& m = *m_pImpl;
    if (m.delivering.capacity() < m.uCallsNeeded.load(std::memory_order_relaxed))
        m.delivering.reserve(m.uCallsNeeded.load(std::memory_order_relaxed));
    while (nFrames > 0)
    {
        int nChannels = 0;
        {
            std::unique_lock<std::mutex> lock(m.mutex);
            if (!m.pMaster)
            {
                lock.unlock();
                std::fill(pOut, pOut + nFrames, 0.0f);
                return;
            }
            nChannels = m.pMaster->nChannels;
            if (m.nFifoPos >= m.nFifoLen)
            {
                // The lists trade places only when they hold as much: the one left to the
                // makers of voices must fit what they reserved.
                if (m.delivering.capacity() < m.calls.capacity())
                {
                    lock.unlock();
                    m.delivering.reserve(m.calls.capacity());
                    continue;
                }
                m.Render();
                m.delivering.swap(m.calls);
            }
            const int n = std::min(nFrames, m.nFifoLen - m.nFifoPos);
            std::memcpy(pOut, m.fifo.data() + size_t(m.nFifoPos) * nChannels, sizeof(float) * size_t(n) * nChannels);
            m.nFifoPos += n;
            nFrames -= n;
            pOut += size_t(n) * nChannels;
        }
        // Only the pulling thread touches the delivery list.
        Deliver(m.delivering.data(), m.delivering.size());
        m.delivering.clear();
    }
}

// ---- voices -----------------------------------------------------------------------------------

int32_t Voice::SetVolume(float fVolume)
{
    if (!std::isfinite(fVolume) || std::fabs(fVolume) > 16777216.0f)
        return kErrInvalidArg;
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    m_pNode->fVolume = fVolume;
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
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    SendSlot* s = m_pNode->pImpl->FindSend(m_pNode, pDest);
    if (!s || nSourceChannels != m_pNode->nChannels || nDestChannels != s->pDest->nChannels)
        return kErrInvalidCall;
    for (int i = 0; i < nSourceChannels * nDestChannels; ++i)
        s->afMatrix[i] = std::isfinite(pMatrix[i]) ? pMatrix[i] : 0.0f;
    return 0;
}

int32_t Voice::GetOutputMatrix(Voice* pDest, int nSourceChannels, int nDestChannels, float* pMatrix) const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    SendSlot* s = m_pNode->pImpl->FindSend(m_pNode, pDest);
    if (!s || nSourceChannels != m_pNode->nChannels || nDestChannels != s->pDest->nChannels)
        return kErrInvalidCall;
    std::memcpy(pMatrix, s->afMatrix, sizeof(float) * size_t(nSourceChannels * nDestChannels));
    return 0;
}

int32_t Voice::SetOutputVoices(Voice* const* ppSends, int nSends)
{
    if (nSends < 0 || nSends > kMaxSends)
        return kErrInvalidArg;
    Engine::Impl& m = *m_pNode->pImpl;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m_pNode->kind == NodeKind::Master)
        return kErrInvalidCall;
    if (!ppSends || nSends == 0)
    {
        m.DefaultSends(m_pNode);
        return 0;
    }
    for (int i = 0; i < nSends; ++i)
        if (!ppSends[i] || ppSends[i]->m_pNode->kind == NodeKind::Source || ppSends[i]->m_pNode == m_pNode)
            return kErrInvalidArg;
    m_pNode->nSends = 0;
    m_pNode->bDefaultSends = false;
    for (int i = 0; i < nSends; ++i)
    {
        SendSlot& s = m_pNode->aSends[m_pNode->nSends++];
        s.pDest = ppSends[i]->m_pNode;
        DefaultMatrix(m_pNode->nChannels, s.pDest->nChannels, s.afMatrix);
    }
    return 0;
}

int Voice::GetSendCount() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return m_pNode->bDefaultSends ? 0 : m_pNode->nSends;
}

int Voice::GetChannels() const
{
    return m_pNode->nChannels;
}

void Voice::Destroy()
{
    VoiceNode* v = m_pNode;
    Engine::Impl& m = *v->pImpl;
    PendingCall aFlushed[kMaxQueuedBuffers * 2];
    size_t nFlushed = 0;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        if (v->kind == NodeKind::Master)
        {
            // Every other voice goes silent: nothing is left to send to.
            for (VoiceNode* s : m.sources)
                s->nSends = 0;
            for (VoiceNode* s : m.submixes)
                s->nSends = 0;
            m.pMaster = nullptr;
        }
        else
        {
            auto& list = v->kind == NodeKind::Source ? m.sources : m.submixes;
            list.erase(std::remove(list.begin(), list.end(), v), list.end());
            for (auto* pList : {&m.sources, &m.submixes})
                for (VoiceNode* s : *pList)
                {
                    int k = 0;
                    for (int i = 0; i < s->nSends; ++i)
                        if (s->aSends[i].pDest != v)
                            s->aSends[k++] = s->aSends[i];
                    s->nSends = k;
                }
        }
        // Buffers still queued end here.
        while (v->nCount > 0 && v->pCallback)
        {
            const AudioBuffer& b = v->aQueue[v->nHead];
            aFlushed[nFlushed++] = {v->pCallback, b.uContext, false};
            v->nHead = (v->nHead + 1) % kMaxQueuedBuffers;
            --v->nCount;
        }
    }
    Deliver(aFlushed, nFlushed);
    delete v;
    delete this;
}

int32_t SourceVoice::Start()
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    m_pNode->bStarted = true;
    return 0;
}

int32_t SourceVoice::Stop()
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    m_pNode->bStarted = false;
    return 0;
}

int32_t SourceVoice::SubmitSourceBuffer(const AudioBuffer& buffer)
{
    if (!buffer.pAudioData || buffer.uAudioBytes == 0)
        return kErrInvalidArg;
    VoiceNode* v = m_pNode;
    std::lock_guard<std::mutex> lock(v->pImpl->mutex);
    if (v->nCount >= kMaxQueuedBuffers)
        return kErrInvalidCall;
    v->aQueue[(v->nHead + v->nCount) % kMaxQueuedBuffers] = buffer;
    ++v->nCount;
    ++v->pImpl->uSubmitted;
    return 0;
}

int32_t SourceVoice::FlushSourceBuffers()
{
    VoiceNode* v = m_pNode;
    PendingCall aFlushed[kMaxQueuedBuffers];
    size_t nFlushed = 0;
    {
        std::lock_guard<std::mutex> lock(v->pImpl->mutex);
        while (v->nCount > 0)
        {
            const AudioBuffer& b = v->aQueue[v->nHead];
            if (v->pCallback)
                aFlushed[nFlushed++] = {v->pCallback, b.uContext, false};
            v->nHead = (v->nHead + 1) % kMaxQueuedBuffers;
            --v->nCount;
        }
        v->uReadFrame = 0;
    }
    Deliver(aFlushed, nFlushed);
    return 0;
}

int32_t SourceVoice::Discontinuity()
{
    VoiceNode* v = m_pNode;
    std::lock_guard<std::mutex> lock(v->pImpl->mutex);
    if (v->nCount > 0)
        v->aQueue[(v->nHead + v->nCount - 1) % kMaxQueuedBuffers].uFlags |= kEndOfStream;
    return 0;
}

int32_t SourceVoice::SetFrequencyRatio(float fRatio)
{
    if (!std::isfinite(fRatio))
        return kErrInvalidArg;
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    m_pNode->fRatio = std::clamp(fRatio, 1.0f / 1024.0f, m_pNode->fMaxRatio);
    return 0;
}

float SourceVoice::GetFrequencyRatio() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return m_pNode->fRatio;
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

FilterParams SourceVoice::GetFilterParameters() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return m_pNode->filter;
}

SourceState SourceVoice::GetState() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return {m_pNode->nCount, m_pNode->uPlayed};
}

bool SourceVoice::IsStarted() const
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    return m_pNode->bStarted;
}

int32_t SubmixVoice::SetReverbParameters(const ReverbParams& params)
{
    std::lock_guard<std::mutex> lock(m_pNode->pImpl->mutex);
    if (!m_pNode->pReverb)
        return kErrInvalidCall;
    m_pNode->pReverb->Set(params);
    return 0;
}

bool SubmixVoice::HasReverb() const
{
    return m_pNode->pReverb != nullptr;
}

// ---- 3D ---------------------------------------------------------------------------------------

namespace {

Vec3 Sub(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
float Dot(const Vec3& a, const Vec3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Normalized(const Vec3& a, const Vec3& fallback)
{
    const float n = std::sqrt(Dot(a, a));
    if (!(n > 1e-12f) || !std::isfinite(n))
        return fallback;
    return {a.x / n, a.y / n, a.z / n};
}

// Azimuth in degrees (0 ahead, positive to the right) of the speaker of one mask bit; NaN for LFE.
float SpeakerAzimuth(uint32_t uBit, bool bStereoPair)
{
    switch (uBit)
    {
    case kFrontLeft: return bStereoPair ? -90.0f : -30.0f;
    case kFrontRight: return bStereoPair ? 90.0f : 30.0f;
    case kFrontCenter: return 0.0f;
    case kBackLeft: return -150.0f;
    case kBackRight: return 150.0f;
    case 0x40: return -15.0f;
    case 0x80: return 15.0f;
    case kBackCenter: return 180.0f;
    case kSideLeft: return -90.0f;
    case kSideRight: return 90.0f;
    case kLowFrequency: return NAN;
    default: return 0.0f;
    }
}

uint32_t DefaultMask(int nChannels)
{
    switch (nChannels)
    {
    case 1: return kFrontCenter;
    case 2: return kFrontLeft | kFrontRight;
    case 3: return kFrontLeft | kFrontRight | kFrontCenter;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
    case 7: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kBackCenter;
    default:
        return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft |
               kSideRight;
    }
}

// Equal-power gains of nDst speakers for a source at fAz degrees.
void PanGains(uint32_t uMask, int nDst, float fAz, float* pGains)
{
    if (__builtin_popcount(uMask) < nDst)
        uMask = DefaultMask(nDst);
    const bool bStereo = (uMask & (kFrontLeft | kFrontRight)) == (kFrontLeft | kFrontRight) &&
                         __builtin_popcount(uMask & ~kLowFrequency) == 2;
    float afAz[kMaxChannels];
    int aIdx[kMaxChannels];
    int nSp = 0;
    uint32_t uRest = uMask;
    for (int c = 0; c < nDst; ++c)
    {
        pGains[c] = 0.0f;
        const uint32_t uBit = uRest & (~uRest + 1);
        uRest &= ~uBit;
        const float a = SpeakerAzimuth(uBit, bStereo);
        if (std::isnan(a))
            continue;
        afAz[nSp] = a < 0 ? a + 360.0f : a;
        aIdx[nSp++] = c;
    }
    if (nSp == 0)
        return;
    if (nSp == 1)
    {
        pGains[aIdx[0]] = 1.0f;
        return;
    }
    // Speakers in azimuth order; the arc holding the source decides the pair.
    for (int i = 1; i < nSp; ++i)
        for (int j = i; j > 0 && afAz[j] < afAz[j - 1]; --j)
            std::swap(afAz[j], afAz[j - 1]), std::swap(aIdx[j], aIdx[j - 1]);
    float a = std::fmod(fAz, 360.0f);
    if (a < 0)
        a += 360.0f;
    for (int i = 0; i < nSp; ++i)
    {
        const int j = (i + 1) % nSp;
        const float a0 = afAz[i];
        float a1 = afAz[j];
        if (j == 0)
            a1 += 360.0f;
        float x = a;
        if (x < a0)
            x += 360.0f;
        if (x >= a0 && x <= a1)
        {
            const float t = a1 > a0 ? (x - a0) / (a1 - a0) : 0.0f;
            pGains[aIdx[i]] = std::cos(t * kPi * 0.5f);
            pGains[aIdx[j]] = std::sin(t * kPi * 0.5f);
            return;
        }
    }
}

} // namespace

void Initialize3D(uint32_t uSpeakerMask, float fSpeedOfSound, Handle3D& rOut)
{
    rOut.uSpeakerMask = uSpeakerMask;
    rOut.fSpeedOfSound = fSpeedOfSound > 0.0f ? fSpeedOfSound : 340.0f;
}

void Calculate3D(const Handle3D& h, const Listener3D& l, const Emitter3D& e, uint32_t uFlags, DspSettings& rOut)
{
    const Vec3 dir = Sub(e.position, l.position);
    float d = std::sqrt(Dot(dir, dir));
    if (!std::isfinite(d))
        d = 0.0f;
    rOut.fDistance = d;
    const float s = e.fCurveDistanceScaler > 0.0f && std::isfinite(e.fCurveDistanceScaler) ? e.fCurveDistanceScaler
                                                                                              : 1.0f;
    const float fNear = d <= s ? 1.0f : s / d;

    if ((uFlags & kCalcMatrix) && rOut.pMatrix)
    {
        const int nSrc = std::clamp(rOut.nSrcChannels, 1, kMaxChannels);
        const int nDst = std::clamp(rOut.nDstChannels, 1, kMaxChannels);
        const Vec3 front = Normalized(l.front, {0, 0, 1});
        const Vec3 right = Normalized(Cross(front, l.top), {1, 0, 0});
        const float fAz = d > 0.0f ? std::atan2(Dot(dir, right), Dot(dir, front)) * 180.0f / kPi : 0.0f;
        float g[kMaxChannels];
        const uint32_t uMask = nDst == 2 ? (kFrontLeft | kFrontRight) : h.uSpeakerMask;
        PanGains(uMask, nDst, fAz, g);
        if (e.fInnerRadius > 0.0f && d < e.fInnerRadius)
        {
            const float w = d / e.fInnerRadius;
            // LFE keeps its zero: it never got a pan gain and gets no spread either.
            uint32_t uRest = __builtin_popcount(uMask) >= nDst ? uMask : DefaultMask(nDst);
            int nFull = 0;
            bool abLfe[kMaxChannels];
            for (int c = 0; c < nDst; ++c)
            {
                const uint32_t uBit = uRest & (~uRest + 1);
                uRest &= ~uBit;
                abLfe[c] = uBit == kLowFrequency;
                nFull += !abLfe[c];
            }
            for (int c = 0; c < nDst; ++c)
                if (!abLfe[c])
                    g[c] = std::sqrt(w * g[c] * g[c] + (1.0f - w) / float(nFull));
        }
        for (int dc = 0; dc < nDst; ++dc)
            for (int sc = 0; sc < nSrc; ++sc)
                rOut.pMatrix[dc * nSrc + sc] = g[dc] * fNear;
    }
    if (uFlags & kCalcLpfDirect)
        rOut.fLpfDirect = 0.5f + 0.5f * fNear;
    if (uFlags & kCalcLpfReverb)
        rOut.fLpfReverb = 1.0f;
    if (uFlags & kCalcReverb)
        rOut.fReverbLevel = 1.0f - 0.5f * fNear;
    if (uFlags & kCalcDoppler)
    {
        rOut.fDopplerFactor = 1.0f;
        if (e.fDopplerScaler > 0.0f && d > 0.0f)
        {
            const Vec3 u = {dir.x / d, dir.y / d, dir.z / d};
            const float c = h.fSpeedOfSound;
            const float vl = std::clamp(Dot(l.velocity, u) * e.fDopplerScaler, -0.5f * c, 0.5f * c);
            const float ve = std::clamp(Dot(e.velocity, u) * e.fDopplerScaler, -0.5f * c, 0.5f * c);
            rOut.fDopplerFactor = (c + vl) / (c + ve);
        }
    }
}

} // namespace Plat::Audio
