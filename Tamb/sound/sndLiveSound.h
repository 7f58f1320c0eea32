// A live sound as its starters see it: handle, owner, loud distance and the volume with its fade.
// The base sound keeps the volume only; a back-end's sound overrides the rest.
#pragma once

#include <cstdint>

namespace Tamb {

class Sound
{
public:
    virtual ~Sound() = default;

    // Metres and metres per second; nothing in the base sound.
    virtual void SetPosition(const float* pPos, const float* pVelocity) { (void)pPos, (void)pVelocity; }
    // Clamped to -1..5000; a time below 1 sets it at once and ends any fade, else fades to it.
    void SetVolume(int32_t nVolume, int32_t nTime);
    // Moves a running fade on by nMs at once.
    void AdvanceFade(int32_t nMs);
    virtual void SetLoudDistance(float fDistance) { m_fLoudDistance = fDistance; }
    // Nothing in the base sound.
    virtual void Play() {}

    int32_t GetVolume() const { return m_nVolume; }
    int32_t GetFadeTarget() const { return m_nFadeTarget; }
    int32_t GetFadeLeft() const { return m_nFadeLeft; }

    int32_t m_nHandle = 0;
    void* m_pOwner = nullptr; // the game object it plays for
    float m_fLoudDistance = 400.0f;

protected:
    // The effective volume changed.
    virtual void ApplyVolume(int32_t nVolume) { (void)nVolume; }

private:
    int32_t m_nVolume = 1000;
    int32_t m_nFadeTarget = 1000;
    int32_t m_nFadeLeft = 0; // ms
};

// The flag of a sound type that lets a new sound replace an older one at the type's limit.
inline constexpr uint32_t uSoundReplace = 0x2000;

} // namespace Tamb
