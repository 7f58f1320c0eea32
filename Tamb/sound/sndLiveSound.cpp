#include "sound/sndLiveSound.h"

#include <algorithm>

namespace Tamb {

void Sound::SetVolume(int32_t nVolume, int32_t nTime)
{
    nVolume = std::clamp(nVolume, -1, 5000);
    m_nFadeTarget = nVolume;
    if (nTime < 1)
    {
        m_nFadeLeft = 0;
        if (m_nVolume != nVolume)
        {
            m_nVolume = nVolume;
            ApplyVolume(nVolume);
        }
        return;
    }
    m_nFadeLeft = nTime;
}

void Sound::AdvanceFade(int32_t nMs)
{
    if (m_nFadeLeft <= 0 || nMs <= 0)
        return;
    const int64_t nChange = int64_t(m_nFadeTarget) - m_nVolume;
    const int32_t nBefore = m_nVolume;
    if (nMs >= m_nFadeLeft)
    {
        m_nVolume = m_nFadeTarget;
        m_nFadeLeft = 0;
    }
    else
    {
        m_nVolume = int32_t(m_nVolume + int64_t(nMs) * nChange / m_nFadeLeft);
        m_nFadeLeft -= nMs;
    }
    if (m_nVolume != nBefore)
        ApplyVolume(m_nVolume);
}

} // namespace Tamb
