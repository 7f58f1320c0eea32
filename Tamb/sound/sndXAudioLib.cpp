/*
 * Streams each sound through a voice of its own, filled from two buffers in turn. A sound's state
 * only moves forward: 1 waiting for its voice, 2 being filled, 3 last buffer handed over, 4
 * finished. CreateSound queues the sound as a task; whoever runs that task opens the file, creates
 * the voice and fills one buffer per run, and the buffer callbacks queue it again. The sound table
 * lock guards what the game sets, the queue's own lock (the voice lock) the state and the buffers
 * in flight. Where both are held the table lock comes first, and nested calls take them again.
 */
#include "Tamb/sound/sndXAudioLib.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/sound/sndSoundFile.h"

namespace Tamb {

namespace Audio = Plat::Audio;

namespace {

// Null counts as reverb on. Atomic, since the pump reads it in StartVoice without a lock.
std::atomic<UseReverbQuery> s_pfnUseReverb{nullptr};
std::mutex s_ErrorMutex;
std::string s_sOutputError;

TaskQueue& VoiceQueue()
{
    return g_AudioTaskQueue;
}

// Sharing the queue's lock makes "check the state, then push the sound" a single step against the
// queue's own bookkeeping.
CriticalSection& VoiceLock()
{
    return g_AudioTaskQueue.GetLock();
}

// Engine vectors (x, y, z up) as the 3D calculation takes them: (x, up, y).
Audio::Vec3 To3D(const float* p)
{
    return {p[0], p[2], p[1]};
}

} // namespace

void SetUseReverbQuery(UseReverbQuery pfn)
{
    s_pfnUseReverb.store(pfn);
}

const char* GetAudioOutputError()
{
    std::lock_guard<std::mutex> lock(s_ErrorMutex);
    return s_sOutputError.c_str();
}

// Runs one queued task on the calling thread and returns false when the queue is empty. Shutdown
// uses it to help the pumps along.
bool RunOneAudioTask()
{
    TaskQueue& q = VoiceQueue();
    std::unique_lock<TaskQueue::Lock> lock(q.GetLock());
    Task* pTask = q.TakeLocked();
    if (!pTask)
        return false;
    // The task runs unlocked: StartVoice takes the table lock before the voice lock, so entering
    // it with the voice lock held would reverse the order and could deadlock.
    lock.unlock();
    pTask->Run();
    lock.lock();
    q.Complete(pTask);
    return true;
}

SoundLib* CreateXAudioLib()
{
    std::string sError;
    std::unique_ptr<Audio::IAudioOutput> pOutput = Audio::OpenSdlAudioOutput(sError);
    {
        std::lock_guard<std::mutex> lock(s_ErrorMutex);
        s_sOutputError = sError;
    }
    SoundLib* p = CreateXAudioLib(std::move(pOutput));
    if (!p && !sError.empty())
        KESH_LOG(g_LogDebug, "\tSDL audio: %s\n", sError.c_str());
    return p;
}

// Takes over the output in every case. When Init fails, the destructor frees whatever was already
// created and the caller gets null.
SoundLib* CreateXAudioLib(std::unique_ptr<Audio::IAudioOutput> pOutput)
{
    auto* p = new (std::nothrow) XAudioLib();
    if (!p)
        return nullptr;
    if (!p->Init(std::move(pOutput)))
    {
        delete p;
        return nullptr;
    }
    return p;
}

// ---- the back end -----------------------------------------------------------------------------

bool XAudioLib::Init(std::unique_ptr<Audio::IAudioOutput> pOutput)
{
    m_pEngine = Audio::Engine::Create();
    if (!m_pEngine)
    {
        KESH_LOG(g_LogDebug, "XAudio2Create failed: %08x\n", uint32_t(Audio::kErrOutOfMemory));
        return false;
    }
    m_pOutput = std::move(pOutput);
    const int nDevices = m_pOutput ? m_pOutput->GetDeviceCount() : 0;
    KESH_LOG(g_LogDebug, "\tEnumming all %d sound devices\n", nDevices);
    int nChosen = 0;
    Audio::DeviceDetails d;
    for (int i = 0; i < nDevices; ++i)
    {
        if (int32_t e = m_pOutput->GetDeviceDetails(i, d))
        {
            KESH_LOG(g_LogDebug, "GetDeviceDetails failed: %08x\n", uint32_t(e));
            return false;
        }
        KESH_LOG(g_LogDebug,
                 "\t\tFound a sound device '%s' (ID: %s), format: %08x, channels: %d, sample rate: %d, bits: %d, "
                 "role: %08x\n",
                 d.sDisplayName.c_str(), d.sDeviceId.c_str(), unsigned(d.uFormatTag), d.nChannels, d.nSampleRate,
                 d.nBits, unsigned(d.uRole));
        // The last device with role bit 8 wins; without one, device 0 stays chosen.
        if (d.uRole & 8)
            nChosen = i;
    }
    // The details are read again because d holds the last device of the loop, not necessarily the
    // chosen one. A null output ends here with an error.
    const int32_t e = m_pOutput ? m_pOutput->GetDeviceDetails(nChosen, d) : Audio::kErrInvalidArg;
    if (e)
    {
        KESH_LOG(g_LogDebug, "GetDeviceDetails failed: %08x\n", uint32_t(e));
        return false;
    }
    m_nOutputChannels = std::clamp(d.nChannels, 1, Audio::kMaxChannels);
    uint32_t uMask = d.uChannelMask;
    // Later code relies on at least two output channels: the 16-entry matrices in Calculate3D are
    // sized with that in mind.
    if (m_nOutputChannels == 1)
    {
        KESH_LOG(g_LogDebug, "\tMono device found, forcing internally to two speakers\n");
        m_nOutputChannels = 2;
        uMask = Audio::kFrontLeft | Audio::kFrontRight;
    }
    Audio::Initialize3D(uMask, 340.0f, m_3D);
    m_uSampleRate = uint32_t(std::max(d.nSampleRate, 0));
    // Only the mix rate is capped: a 96000 Hz device gets a 48000 Hz mastering voice, and lower
    // rates are kept.
    if (m_uSampleRate > 48000)
    {
        KESH_LOG(g_LogDebug, "\tSound device sample rate setting is too high (%d), setting to 48000\n",
                 int(m_uSampleRate));
        m_uSampleRate = 48000;
    }
    KESH_LOG(g_LogDebug, "*** Sound device '%s' (ID: %s), format: %08x, channels: %d, sample rate: %d, bits: %d\n",
             d.sDisplayName.c_str(), d.sDeviceId.c_str(), unsigned(d.uFormatTag), m_nOutputChannels,
             int(m_uSampleRate), d.nBits);
    if (int32_t err = m_pEngine->CreateMasteringVoice(m_pMaster, m_nOutputChannels, m_uSampleRate, uMask,
                                                      m_pOutput->GetEngineDevice(nChosen)))
    {
        KESH_LOG(g_LogDebug, "XAudio::CreateMasteringVoice failed: %x\n", uint32_t(err));
        return false;
    }
    // Failing here is not fatal: without the submix m_bHasSendList stays false, and sounds play
    // without reverb.
    if (int32_t err = m_pEngine->CreateSubmixVoice(m_pReverbSubmix, 2, true))
        KESH_LOG(g_LogDebug, "XAudio2CreateReverb failed: %x\n", uint32_t(err));
    if (m_pReverbSubmix)
    {
        m_apSendList[0] = m_pMaster;
        m_apSendList[1] = m_pReverbSubmix;
        m_bHasSendList = true;
    }
    return true;
}

XAudioLib::~XAudioLib()
{
    // The engine goes before the output, because its mastering voice was created on a device that
    // the output handed out.
    delete m_pEngine;
    m_pOutput.reset();
}

bool XAudioLib::UseReverb() const
{
    UseReverbQuery pfn = s_pfnUseReverb.load();
    return pfn ? pfn() : true;
}

void XAudioLib::Shutdown()
{
    // Sounds that a pump still holds or that have buffers on the device go before the voices:
    // the pumps run to their end here (helped by this thread), the stops ramp out and the flushes
    // free the buffers. A mix that a caller pulls is pulled here meanwhile.
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Empty unless the mix is pulled by a caller; the loop below also uses that emptiness to tell
    // the two cases apart.
    std::vector<float> scratch(m_pEngine->IsPulled() ? size_t(m_pEngine->GetQuantumFrames()) * m_nOutputChannels : 0);
    while (m_nSounds.load() > 0 && std::chrono::steady_clock::now() < tEnd)
    {
        {
            // The table lock is held only for this block. RunOneAudioTask below may run StartVoice
            // on this thread while other pumps need the same lock to finish.
            CritSecLock lock(GetSoundTableLock());
            StopAllSounds();
            UpdateSounds(0);
        }
        if (!scratch.empty())
            m_pEngine->Pull(scratch.data(), m_pEngine->GetQuantumFrames());
        // Sleeps only when there was no task to run and no mix to pull, so the loop neither spins
        // nor delays work that is ready.
        if (m_nSounds.load() > 0 && !RunOneAudioTask() && scratch.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_nSounds.load() > 0)
        KESH_LOG(g_LogDebug, "\tSound back end: %d sounds still busy at shutdown\n", int(m_nSounds.load()));
    m_bHasSendList = false;
    m_apSendList[0] = m_apSendList[1] = nullptr;
    if (m_pReverbSubmix)
        m_pReverbSubmix->Destroy();
    m_pReverbSubmix = nullptr;
    if (m_pMaster)
        m_pMaster->Destroy();
    m_pMaster = nullptr;
    delete this;
}

// Returns at once with a sound in state 1; the file and the voice are dealt with later in
// StartVoice. A null pStream means the file is opened there by name.
Sound* XAudioLib::CreateSound(const char* szName, SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                              SoundFile* pStream)
{
    auto* p = new (std::nothrow) XAudioSound(this, szName, pType, uFlags, nStartOffsetMs);
    if (!p)
        return nullptr;
    p->m_pFile = pStream;
    // Pushed last, as a pump may run the sound immediately and must find m_pFile set.
    VoiceQueue().Push(p);
    return p;
}

void XAudioLib::SetListener(const float* pPos, const float* pTarget, const float* pVelocity)
{
    CritSecLock lock(GetSoundTableLock());
    const double F[3] = {double(pTarget[0]) - pPos[0], double(pTarget[1]) - pPos[1], double(pTarget[2]) - pPos[2]};
    const double f2 = F[0] * F[0] + F[1] * F[1] + F[2] * F[2];
    float afFront[3] = {0, 0, 0};
    // A target equal to the position gives a zero vector instead of a division by zero.
    if (f2 > 0)
        for (int i = 0; i < 3; ++i)
            afFront[i] = float(F[i] / std::sqrt(f2));
    // F x (F x Z), Z = (0, 0, 1).
    const double a[3] = {F[1], -F[0], 0.0};
    const double t[3] = {F[1] * a[2] - F[2] * a[1], F[2] * a[0] - F[0] * a[2], F[0] * a[1] - F[1] * a[0]};
    const double t2 = t[0] * t[0] + t[1] * t[1] + t[2] * t[2];
    float afTop[3] = {0, 0, 0};
    // Zero as well when the view runs straight along z, where the cross product vanishes.
    if (t2 > 0)
        for (int i = 0; i < 3; ++i)
            afTop[i] = float(t[i] / std::sqrt(t2));
    m_Listener.front = To3D(afFront);
    m_Listener.top = To3D(afTop);
    m_Listener.position = To3D(pPos);
    m_Listener.velocity = To3D(pVelocity);
    for (int i = 0; i < 256; ++i)
    {
        // The cast skips empty slots and sounds of another class. Moving the listener changes the
        // panning of positional sounds even if they stand still.
        auto* p = dynamic_cast<XAudioSound*>(GetLiveSoundSlot(i));
        if (p && (p->m_uFlags & uSoundPositional) && !p->m_pObject)
            p->Calculate3D();
    }
}

void XAudioLib::SetReverbParameters(const ReverbSettings& settings)
{
    const float* v = settings.afValues;
    {
        // Calculate3D reads the dry level under this lock. It is stored even when there is no
        // submix.
        CritSecLock lock(GetSoundTableLock());
        m_fDryLevel = v[0];
    }
    if (!m_pReverbSubmix)
        return;
    // Drops the fraction, then keeps the low eight bits: 7.9 gives 7, 300 gives 44. NaN,
    // infinities and magnitudes from 2.0e9 up give 0, which keeps the conversion to int32_t
    // defined.
    auto Byte = [](float f) { return uint8_t(std::isfinite(f) && std::fabs(f) < 2.0e9f ? int32_t(f) : 0); };
    Audio::ReverbParams r;
    r.fWetDryMix = v[1];
    // Negative and non-finite delays become 0; the cap of 4.0e9 still fits 32 bits.
    r.uReflectionsDelay = std::isfinite(v[2]) && v[2] > 0 ? uint32_t(std::min(v[2], 4.0e9f)) : 0;
    r.uReverbDelay = Byte(v[3]);
    r.uEarlyDiffusion = Byte(v[4]);
    r.uLateDiffusion = Byte(v[5]);
    r.uLowEQGain = Byte(v[6]);
    r.uLowEQCutoff = Byte(v[7]);
    r.uHighEQGain = Byte(v[8]);
    r.uHighEQCutoff = Byte(v[9]);
    r.fRoomFilterFreq = v[10];
    r.fRoomFilterMain = v[11];
    r.fRoomFilterHF = v[12];
    r.fReflectionsGain = v[13];
    r.fReverbGain = v[14];
    r.fDecayTime = v[15];
    r.fDensity = v[16];
    r.fRoomSize = v[17];
    r.uRearDelay = 5;
    r.uPositionLeft = r.uPositionRight = 6;
    r.uPositionMatrixLeft = r.uPositionMatrixRight = 27;
    // Values a script cannot mean (NaN, infinities) leave the number at its default.
    const Audio::ReverbParams def;
    // The two arrays are matched by index, so a field added to one must be added to the other at
    // the same place.
    float* apF[] = {&r.fWetDryMix, &r.fRoomFilterFreq, &r.fRoomFilterMain, &r.fRoomFilterHF, &r.fReflectionsGain,
                    &r.fReverbGain, &r.fDecayTime, &r.fDensity, &r.fRoomSize};
    const float* apD[] = {&def.fWetDryMix, &def.fRoomFilterFreq, &def.fRoomFilterMain, &def.fRoomFilterHF,
                          &def.fReflectionsGain, &def.fReverbGain, &def.fDecayTime, &def.fDensity, &def.fRoomSize};
    for (size_t i = 0; i < std::size(apF); ++i)
        if (!std::isfinite(*apF[i]))
            *apF[i] = *apD[i];
    m_pReverbSubmix->SetReverbParameters(r);
}

// Only the master volume changes; the sounds keep streaming and their positions go on while muted.
void XAudioLib::SetMute(bool bMute)
{
    m_bMuted = bMute;
    if (m_pMaster)
        m_pMaster->SetVolume(bMute ? 0.0f : 1.0f);
}

// ---- sounds -----------------------------------------------------------------------------------

XAudioSound::XAudioSound(XAudioLib* pLib, const char* szName, SoundType* pType, uint32_t uFlags,
                         int32_t nStartOffsetMs)
    : Sound(szName, pType, uFlags), m_pLib(pLib), m_nPosition(nStartOffsetMs)
{
    // Counted from construction to destruction, so that Shutdown can wait until the last sound is
    // gone.
    m_nState.store(1);
    ++m_pLib->m_nSounds;
}

XAudioSound::~XAudioSound()
{
    std::free(m_apBuffers[0]);
    std::free(m_apBuffers[1]);
    --m_pLib->m_nSounds;
}

// Although the state is atomic, writes take the voice lock: code that tests the state and then
// submits a buffer or pushes the task must not have it change in between.
void XAudioSound::SetState(int32_t n)
{
    CritSecLock lock(VoiceLock());
    m_nState.store(n);
}

// Clearing the flag and reading its old value is one step, so a second Pause does nothing. The
// queued buffers and the state are kept for Resume; if the voice does not exist yet, StartVoice
// sees the cleared flag and leaves it stopped.
void XAudioSound::Pause()
{
    CritSecLock table(GetSoundTableLock());
    if (!(m_uFlags.fetch_and(~uSoundRun) & uSoundRun))
        return;
    if (m_pVoice)
        m_pVoice->Stop();
}

int32_t XAudioSound::GetDurationMs()
{
    CritSecLock lock(GetSoundTableLock());
    return m_pFile ? m_pFile->GetDurationMs() : -1;
}

// Derived from the place the pump reads next, which runs ahead of what is heard by the buffers
// still queued. For a loop it drops back to the loop start as soon as the end has been read.
int32_t XAudioSound::GetCurrentTimeMs()
{
    CritSecLock lock(GetSoundTableLock());
    if (!m_pFile)
        return -1;
    // Before the voice exists the position is still the start offset in ms.
    if (m_nState.load() == 1)
        return int32_t(std::max<int64_t>(m_nPosition.load(), 0));
    return int32_t(std::min<uint64_t>(m_pFile->BytesToMs(uint64_t(std::max<int64_t>(m_nPosition.load(), 0))),
                                      INT32_MAX));
}

// Refuses while a pump has the sound or the device still holds a buffer, since both would go on
// using this object's memory. The play state is not looked at. After true the object is gone.
bool XAudioSound::TryRelease()
{
    {
        CritSecLock lock(VoiceLock());
        if (!IsIdle() || m_uInFlight != 0)
            return false;
    }
    if (m_pVoice)
    {
        m_pVoice->SetOutputVoices(nullptr, 0);
        m_pVoice->Destroy();
        m_pVoice = nullptr;
    }
    delete this; // the file goes with the base
    return true;
}

// Holds both locks because StartVoice tests uSoundRun and leaves state 1 under the same pair:
// either it sees the flag and starts the voice, or this call finds state 2 and does so.
void XAudioSound::Resume()
{
    CritSecLock table(GetSoundTableLock());
    if (m_uFlags & uSoundRun)
        return;
    CritSecLock lock(VoiceLock());
    m_uFlags |= uSoundRun;
    const int32_t nState = m_nState.load();
    if (nState == 1 || nState == 4 || !m_pVoice)
        return;
    // Panned before the start, so that the first samples already come from the right place.
    if (m_uFlags & uSoundPositional)
        Calculate3D();
    if (int32_t e = m_pVoice->Start())
    {
        KESH_LOG(g_LogDebug, "            XAudio '%s'(%d) Voice::Start err %x\n", m_sName.c_str(), m_nHandle,
                 uint32_t(e));
        m_nState.store(4);
    }
}

void XAudioSound::Stop()
{
    CritSecLock table(GetSoundTableLock());
    {
        CritSecLock lock(VoiceLock());
        const bool bRun = (m_uFlags & uSoundRun) != 0;
        // Set before the flush: OnBufferEnd then finds state 4 and does not queue the sound again.
        // A pump in the middle of a read sees it too and drops its buffer.
        m_nState.store(4);
        if (m_pVoice)
        {
            if (bRun)
                m_pVoice->Stop();
            m_pVoice->FlushSourceBuffers();
            m_pVoice->Discontinuity();
        }
    }
    // The base is called after the voice lock is released but with the table lock still held.
    Sound::Stop();
}

// Volume is in thousandths: 500 gives 0.5, negatives give 0. Without a voice nothing is lost,
// since StartVoice applies m_nEffective once it has one. A voice that refuses the volume ends the
// sound.
void XAudioSound::ApplyVolume(int32_t nEffective)
{
    if (!m_pVoice)
        return;
    if (m_pVoice->SetVolume(float(std::max(nEffective, 0)) * 0.001f) != 0)
        SetState(4);
}

void XAudioSound::Set3D(const float* pPos, const float* pVelocity)
{
    CritSecLock table(GetSoundTableLock());
    for (int i = 0; i < 3; ++i)
    {
        m_afPosition3D[i] = pPos[i];
        m_afVelocity3D[i] = pVelocity[i];
    }
    m_uFlags |= uSoundPositional;
    Calculate3D();
}

// Works out panning, low-pass filter and reverb send from the stored position and the listener.
// Outside states 2 and 3 it does nothing, so StartVoice must enter state 2 before calling it.
void XAudioSound::Calculate3D()
{
    CritSecLock table(GetSoundTableLock());
    CritSecLock lock(VoiceLock());
    const int32_t nState = m_nState.load();
    if ((nState != 2 && nState != 3) || !m_pVoice || !m_pFile)
        return;
    // The root of the loud distance becomes the radius: a value of 400 gives 20.
    const float fInner = std::sqrt(std::max(m_fLoudDistance, 0.0f));
    Audio::Emitter3D e;
    e.front = To3D(m_afVelocity3D);
    // Gives a motionless sound the front (1, 0, 0) instead of a zero vector.
    e.front.x += 1.0f;
    e.top = {0, 1, 0};
    e.position = To3D(m_afPosition3D);
    e.velocity = To3D(m_afVelocity3D);
    e.fInnerRadius = fInner;
    e.fInnerRadiusAngle = 0.5235988f;
    e.nChannels = 1;
    e.fCurveDistanceScaler = fInner;
    // With a scaler of 0 motion asks for no pitch change, though the velocities are passed along.
    e.fDopplerScaler = 0.0f;
    float afMatrix[16] = {};
    Audio::DspSettings dsp;
    dsp.pMatrix = afMatrix;
    // Keeps sources x outputs within the 16 matrix entries: 8 outputs leave room for 2 source
    // channels, 2 outputs for 8.
    dsp.nSrcChannels = std::clamp<int>(m_pFile->GetChannels(), 1, 16 / std::max(m_pLib->m_nOutputChannels, 1));
    dsp.nDstChannels = m_pLib->m_nOutputChannels;
    Audio::Calculate3D(m_pLib->m_3D, m_pLib->m_Listener, e,
                       Audio::kCalcMatrix | Audio::kCalcLpfDirect | Audio::kCalcDoppler, dsp);
    // m_bReverbSend records whether this voice was created with the submix in its send list; the
    // query may have changed its answer since.
    const bool bReverb = m_pLib->m_pReverbSubmix && m_pLib->UseReverb() && m_bReverbSend;
    const int nCoeffs = dsp.nSrcChannels * dsp.nDstChannels;
    // The dry level is a percentage: at 80, a coefficient of 0.5 becomes 0.4. At exactly 100 the
    // matrix is passed on unchanged.
    if (bReverb && m_pLib->m_fDryLevel != 100.0f)
        for (int i = 0; i < nCoeffs; ++i)
            afMatrix[i] = float(std::clamp(double(m_pLib->m_fDryLevel) * afMatrix[i] * 0.01, 0.0, 1.0));
    m_pVoice->SetOutputMatrix(m_pLib->m_pMaster, dsp.nSrcChannels, dsp.nDstChannels, afMatrix);
    m_pVoice->SetFrequencyRatio(dsp.fDopplerFactor);
    Audio::FilterParams f;
    // Turns the cutoff factor into the filter's coefficient: 1 gives 2 x sin(30 degrees) = 1, and
    // 0.5 gives about 0.52.
    f.fFrequency = std::clamp(2.0f * std::sin(3.14159265f / 6.0f * dsp.fLpfDirect), 0.0f, 1.0f);
    f.fOneOverQ = 1.0f;
    m_pVoice->SetFilterParameters(f);
    if (bReverb)
    {
        // Toward the two-channel submix: the panned levels scaled by the reverb level.
        float afRev[16] = {};
        // Fits afRev: with at least two outputs there are at most 8 source channels, and 8 x 2 =
        // 16.
        Audio::DspSettings rev;
        rev.pMatrix = afRev;
        rev.nSrcChannels = dsp.nSrcChannels;
        rev.nDstChannels = 2;
        Audio::Calculate3D(m_pLib->m_3D, m_pLib->m_Listener, e,
                           Audio::kCalcMatrix | Audio::kCalcLpfReverb | Audio::kCalcReverb, rev);
        for (int i = 0; i < rev.nSrcChannels * 2; ++i)
            afRev[i] *= rev.fReverbLevel;
        m_pVoice->SetOutputMatrix(m_pLib->m_pReverbSubmix, rev.nSrcChannels, 2, afRev);
    }
}

// ---- the pump ---------------------------------------------------------------------------------

bool XAudioSound::StartVoice()
{
    // Locals hold a snapshot, so that the slow work below (opening the file, creating the voice)
    // runs without the table lock.
    SoundFile* pFile;
    int32_t nHandle, nLoopStart, nLoopEnd;
    uint32_t uFlags, uTypeFlags;
    int64_t nPosition;
    {
        // What the game thread set when it started the sound (under the same lock).
        CritSecLock table(GetSoundTableLock());
        pFile = m_pFile;
        nHandle = m_nHandle;
        nLoopStart = m_nLoopStart;
        nLoopEnd = m_nLoopEnd;
        uFlags = m_uFlags;
        uTypeFlags = m_pType ? m_pType->m_uFlags : 0;
        nPosition = m_nPosition.load();
    }
    if (!pFile)
    {
        // The sound owns this file from the assignment below on; it is published under the lock
        // because GetDurationMs and GetCurrentTimeMs read m_pFile from other threads.
        pFile = m_pLib->OpenSoundFile(m_sName.c_str());
        if (!pFile)
        {
            SetState(4);
            return false;
        }
        CritSecLock table(GetSoundTableLock());
        m_pFile = pFile;
    }
    const uint64_t uTotal = pFile->GetTotalBytes();
    // At least 1, since it is used as a divisor.
    const uint64_t uFrame = std::max<uint64_t>(pFile->GetFrameSize(), 1);
    if (uFlags & uSoundLoop)
    {
        const int64_t d = pFile->GetDurationMs();
        // With a 10000 ms file, a start of 12000 wraps to 2000. An end at or before the start, or
        // beyond the file, becomes the file's end.
        int64_t s = nLoopStart, e = nLoopEnd;
        if (d > 0)
            s %= d;
        // A negative start (a script's) would loop from before the file: it starts at 0.
        s = std::max<int64_t>(s, 0);
        if (e <= s || e > d)
            e = d;
        // Folds a start offset past the loop's end back into the loop: for 2000 to 5000 ms, offset
        // 9000 becomes 2000 + 7000 % 3000 = 3000.
        if (nPosition >= e && e > s)
            nPosition = s + (nPosition - s) % (e - s);
        uint64_t uS = pFile->MsToBytes(s);
        uS -= uS % uFrame;
        // A loop to the end uses the byte total, as converting a duration in whole milliseconds
        // could cut off the tail. Both ends are rounded down to whole frames, so that channels
        // stay in step across the jump.
        uint64_t uE = e < d ? pFile->MsToBytes(e) : uTotal;
        uE -= uE % uFrame;
        m_uLoopStartBytes = uS;
        m_uLoopEndBytes = uE;
    }
    // For a PcmStream this is 0 whatever the offset, because its MsToBytes returns 0.
    const int64_t nBytePos = int64_t(pFile->MsToBytes(nPosition));

    Audio::WaveFormat fmt;
    // 0xFFFE marks the extensible wave format, whose part after the common header is the 22 bytes
    // given as uExtraSize.
    fmt.uFormatTag = 0xFFFE;
    fmt.uChannels = pFile->GetChannels();
    fmt.uSamplesPerSec = uint32_t(std::max(pFile->GetSampleRate(), 0));
    fmt.uBitsPerSample = uint16_t(std::max(pFile->GetBitsPerSample(), 0));
    // For stereo float at 48 kHz: 32 x 2 x 48000 / 8 = 384000. The product is formed in 64 bits.
    fmt.uAvgBytesPerSec = uint32_t(uint64_t(fmt.uBitsPerSample) * fmt.uChannels * fmt.uSamplesPerSec / 8);
    fmt.uBlockAlign = pFile->GetFrameSize();
    fmt.uExtraSize = 22;
    fmt.uValidBits = fmt.uBitsPerSample;
    fmt.uChannelMask = fmt.uChannels == 1 ? 4 : 3;
    fmt.bFloat = !(fmt.uBitsPerSample == 8 || fmt.uBitsPerSample == 16);

    // Reverb needs the submix, the query's consent and the sound type's flag. The choice is fixed
    // for the life of the voice.
    const bool bSends = m_pLib->m_bHasSendList && m_pLib->UseReverb() && (uTypeFlags & uSoundTypeReverb);
    Audio::SourceVoice* pVoice = nullptr;
    const int32_t err = m_pLib->m_pEngine->CreateSourceVoice(pVoice, fmt, Audio::kUseFilter, 2.0f, this,
                                                             bSends ? m_pLib->m_apSendList : nullptr, bSends ? 2 : 0);
    if (err || !pVoice)
    {
        KESH_LOG(g_LogDebug, "            XAudio::CreateSourceVoice '%s'(%d) err %x\n", m_sName.c_str(), nHandle,
                 uint32_t(err));
        SetState(4);
        return false;
    }

    // Data not in memory gets larger buffers, so that one slow read is covered by more playing
    // time. The size is rounded up to whole frames (8192 with 6-byte frames becomes 8196), then
    // limited to the size of the stream.
    uint64_t uSize = pFile->HasData() ? 8192 : 65536;
    uSize = (uSize + uFrame - 1) / uFrame * uFrame;
    uSize = std::min(uSize, uTotal);
    m_nBufferSize = int32_t(uSize);
    // Here m_nPosition changes its unit, from the start offset in milliseconds to a byte offset in
    // the stream.
    m_nPosition.store(nBytePos);

    CritSecLock table(GetSoundTableLock());
    m_pVoice = pVoice;
    m_bReverbSend = bSends;
    // Catches up with volume changes made while there was no voice.
    ApplyVolume(m_nEffective);
    CritSecLock lock(VoiceLock());
    if (m_nState.load() != 1)
        return false; // stopped meanwhile: TryRelease destroys the voice
    // Read anew instead of taken from uFlags, because Pause or Resume may have come since the
    // snapshot. A paused sound still returns true, so its buffers are filled ready for Resume.
    const bool bRun = (m_uFlags & uSoundRun) != 0;
    m_nState.store(2);
    if (bRun)
    {
        if (m_uFlags & uSoundPositional)
            Calculate3D();
        // A start part-way into the sound ramps in rather than jumping into its waveform.
        if (int32_t e = m_pVoice->Start(nBytePos > 0 ? Audio::kStartFadeIn : 0))
        {
            KESH_LOG(g_LogDebug, "            XAudio '%s'(%d) Voice::Start err %x\n", m_sName.c_str(), nHandle,
                     uint32_t(e));
            m_nState.store(4);
            return false;
        }
    }
    return true;
}

// Fills and submits at most one buffer. File reads happen without the locks, so the state is
// tested again before submitting.
void XAudioSound::PumpBuffer()
{
    SoundFile* pFile = m_pFile; // set before state 2, never changed after
    if ((m_uFlags & uSoundPositional) && pFile->GetChannels() > 1)
    {
        KESH_LOG(g_LogDebug, "ERROR: positional multichannel sound %s\n", m_sName.c_str());
        SetState(4);
        return;
    }
    uint32_t uInFlight;
    {
        CritSecLock lock(VoiceLock());
        uInFlight = m_uInFlight;
    }
    // Bit i is set while the device holds buffer i. With both out there is nothing to fill, and
    // OnBufferEnd queues the sound again.
    if ((uInFlight & 3) == 3)
        return;
    const bool bEndless = (m_uFlags & uSoundEndless) != 0;
    const bool bLoop = (m_uFlags & uSoundLoop) != 0;
    const uint64_t uEnd = bLoop ? m_uLoopEndBytes : pFile->GetTotalBytes();
    const uint64_t uFrame = std::max<uint64_t>(pFile->GetFrameSize(), 1);
    uint64_t uPos = uint64_t(std::max<int64_t>(m_nPosition.load(), 0));
    // Reached at once when the start offset lies at or past the end: the sound finishes without
    // submitting anything.
    if (!bEndless && uPos >= uEnd)
    {
        SetState(4);
        return;
    }
    // Takes buffer 1 only when buffer 0 is out. Bits are set nowhere but at the end of this
    // method, so the chosen buffer stays free while the lock is released.
    const int nIndex = (uInFlight & 1) ? 1 : 0;
    if (!m_apBuffers[nIndex])
    {
        // Allocated on first use. On failure the state stays 2, so OnFinished queues another try.
        m_apBuffers[nIndex] = static_cast<uint8_t*>(std::malloc(size_t(std::max(m_nBufferSize, 1))));
        if (!m_apBuffers[nIndex])
            return;
    }
    // Also picks up partial frames: after a read of 1003 bytes with 8-byte frames, 1000 are
    // submitted and the next read starts at 1000 again.
    uPos -= uPos % uFrame;
    const uint64_t uCount = bEndless ? uint64_t(m_nBufferSize) : std::min<uint64_t>(m_nBufferSize, uEnd - uPos);
    uint64_t n = pFile->Read(m_apBuffers[nIndex], uPos, uCount);
    n = std::min(n, uCount);
    bool bMarked = false;
    if (n > 0)
        uPos += n;
    else if (bEndless)
        bMarked = true;
    else
        uPos = uEnd;
    // At the end a loop jumps back and goes on unmarked, while a plain sound marks its last
    // buffer. With 20000 bytes and 8192-byte buffers the reads are 8192, 8192 and 3616, the third
    // one marked.
    if (!bEndless && uPos >= uEnd)
    {
        if (bLoop)
            uPos = m_uLoopStartBytes;
        else
            bMarked = true;
    }
    else
        n -= n % uFrame;
    m_nPosition.store(int64_t(uPos));
    if (n == 0 && !bMarked)
    {
        // A loop whose region reads nothing would spin the pump for good.
        if (++m_nEmptyReads > 2)
            SetState(4);
        return;
    }
    // Only empty reads in a row count: the third one ends the sound.
    m_nEmptyReads = 0;

    CritSecLock lock(VoiceLock());
    // Stop may have flushed the voice during the read; a buffer submitted now would be played
    // after it.
    if (m_nState.load() != 2)
        return;
    // State 3 keeps OnFinished and OnBufferEnd from queueing the sound again; it waits for
    // OnStreamEnd.
    if (bMarked)
        m_nState.store(3);
    Audio::AudioBuffer b;
    b.uFlags = bMarked ? Audio::kEndOfStream : 0;
    b.uAudioBytes = uint32_t(n);
    b.pAudioData = m_apBuffers[nIndex];
    b.uContext = uintptr_t(nIndex);
    if (n == 0)
    {
        // Nothing left to play: the stream ends here.
        m_nState.store(4);
        return;
    }
    // The bit is set under the same lock that OnBufferEnd takes, so a buffer that ends quickly
    // cannot be cleared before it is marked.
    if (m_pVoice->SubmitSourceBuffer(b) == 0)
        m_uInFlight |= 1u << nIndex;
}

// The first run both creates the voice and fills a buffer; OnFinished then queues a second run for
// the other one.
void XAudioSound::Run()
{
    if (m_nState.load() == 1 && !StartVoice())
        return;
    if (m_nState.load() == 2)
        PumpBuffer();
}

bool XAudioSound::OnFinished()
{
    // The queue's lock (the voice lock) is held here.
    if (m_nState.load() == 2 && (m_uInFlight & 3) != 3)
        VoiceQueue().Push(this);
    return true;
}

// The marked buffer has played to its end, so the sound is done.
void XAudioSound::OnStreamEnd()
{
    CritSecLock lock(VoiceLock());
    m_nState.store(4);
}

// Frees the buffer named by the context and queues a refill. If the sound is queued or running
// already, it is not pushed twice: OnFinished sees the cleared bit when that run completes.
void XAudioSound::OnBufferEnd(uintptr_t uContext)
{
    CritSecLock lock(VoiceLock());
    m_uInFlight &= ~(1u << (uContext & 31));
    if (m_nState.load() == 2 && IsIdle())
        VoiceQueue().Push(this);
}

void XAudioSound::OnVoiceError(uintptr_t, int32_t)
{
    SetState(4);
}

} // namespace Tamb
