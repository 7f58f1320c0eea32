// A sound back end for tests: installed without the periodic sound task (tests step the manager
// themselves), its sounds record what is done to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/sound/sndLiveSound.h"
#include "Tamb/sound/sndSoundLib.h"

namespace kesh_test {

class RecordingSound : public Tamb::Sound
{
public:
    RecordingSound(const char* szName, Tamb::SoundType* pType, uint32_t uFlags, int* pReleased)
        : Tamb::Sound(szName, pType, uFlags), m_pReleased(pReleased)
    {
    }
    void Pause() override { ++nPauses; }
    void Resume() override { ++nResumes; }
    void ApplyVolume(int32_t n) override { applied.push_back(n); }
    void Set3D(const float* p, const float* v) override
    {
        pos.assign(p, p + 3);
        vel.assign(v, v + 3);
    }
    bool TryRelease() override
    {
        ++*m_pReleased;
        return Tamb::Sound::TryRelease();
    }

    std::vector<float> pos, vel;
    std::vector<int32_t> applied; // effective volumes in order
    int nPauses = 0, nResumes = 0;
    int32_t nStartOffset = 0;

private:
    int* m_pReleased;
};

class RecordingSoundLib : public Tamb::SoundLib
{
public:
    RecordingSoundLib()
    {
        m_pSaved = Tamb::g_SoundLib;
        Tamb::g_SoundLib = this;
    }
    ~RecordingSoundLib() override
    {
        // Every sound this back end made goes before it does.
        {
            Tamb::CritSecLock lock(Tamb::GetSoundTableLock());
            Tamb::StopAllSounds();
            Tamb::UpdateSounds(0);
        }
        Tamb::g_SoundLib = m_pSaved;
    }
    void Shutdown() override {}
    Tamb::Sound* CreateSound(const char* szName, Tamb::SoundType* pType, int32_t nStartOffsetMs, uint32_t uFlags,
                             Tamb::SoundFile* pStream) override
    {
        if (pfnOnCreate)
            pfnOnCreate(this);
        auto* p = new RecordingSound(szName, pType, uFlags, &nReleased);
        p->nStartOffset = nStartOffsetMs;
        p->m_pFile = pStream;
        created.push_back(p);
        return p;
    }

    // Owned by the manager: valid until released (nReleased counts them).
    std::vector<RecordingSound*> created;
    int nReleased = 0;
    void (*pfnOnCreate)(RecordingSoundLib*) = nullptr;

private:
    Tamb::SoundLib* m_pSaved;
};

} // namespace kesh_test
