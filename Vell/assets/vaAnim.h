// Animation clips (".qxa" persist streams): three keyed tracks per skeleton bone (translation,
// rotation, scale), a root track for the distance the object travels, a root transform and a
// skeleton id. Track times are seconds; clip durations and the interface's times are ms.
#pragma once

#include <cstdint>
#include <string>

#include "Tamb/fs/fsPersist.h"
#include "Vell/assets/vaVecKernels.h"

namespace Vell {

class IMesh;

inline constexpr uint32_t uAnimClassID = 0x76616E6D; // 'vanm'

struct BoneTransform
{
    float afTranslation[3] = {0, 0, 0};
    float afRotation[4] = {0, 0, 0, 1}; // x, y, z, w
    float afScale[3] = {1, 1, 1};
    Mat4 matrix{};
    bool bDirty = true;

    // Rows 0 to 2: the rotation scaled per row by the scale; row 3: (translation, 1).
    const Mat4& GetMatrix();
    void SetFromMatrix(const Mat4& m);
};

class IRenderAnim
{
public:
    virtual ~IRenderAnim() = default;
    // Root offset at the time in ms, in integer world units.
    virtual void Sample(int32_t nTimeMs, int32_t aOut[3]) = 0;
    virtual int32_t GetFormatVersion() = 0;
    // Whether the asset (a mesh) is of the format generation clips play on.
    virtual bool IsCompatible(IMesh* pOther) = 0;
};

class VellAnim : public IRenderAnim, public Tamb::IPersistent
{
public:
    class Track
    {
    public:
        Track() = default;
        Track(const Track&) = delete;
        Track& operator=(const Track&) = delete;
        virtual ~Track();
        virtual Vec4 Sample(float fTime) const;
        // Sample in two steps (two keys or more): the key at or before the time and the
        // fraction toward the next, then the value there.
        void Locate(float fTime, uint32_t& uKey, float& fFraction) const;
        Vec4 ValueAt(uint32_t uKey, float fFraction) const;
        // Both tracks have two keys or more at the same times (the same interval for any time).
        bool SameKeyTimes(const Track& o) const;

        bool Allocate(uint32_t uKind, uint32_t uQuantized, uint32_t uKeyCount);
        Tamb::ErrorText Persist(Tamb::IPersistStream* pStream);
        int32_t Components() const { return m_uKind == 1 ? 4 : 3; }
        float KeyTime(uint32_t i) const;
        Vec4 KeyValue(uint32_t i) const;

        void* m_pValues = nullptr; // keyCount ≥ 2: key values (u16 or f32)
        void* m_pTimes = nullptr;  // keyCount ≥ 2: key times (u16 or f32)
        float m_afInline[4] = {0, 0, 0, 0}; // keyCount < 2: the single key
        float m_fInlineTime = 0;
        uint32_t m_uKind = 3;
        uint32_t m_uQuantized = 2;
        uint32_t m_uKeyCount = 0;
        int32_t m_nReserved = -1;
        float m_fValueBias = 0;
        float m_fValueScale = 1;
        float m_fTimeScale = 1;
        uint8_t m_uTrackByte = 255;
    };

    VellAnim() = default;
    VellAnim(const VellAnim&) = delete;
    VellAnim& operator=(const VellAnim&) = delete;
    ~VellAnim() override;

    void Sample(int32_t nTimeMs, int32_t aOut[3]) override;
    int32_t GetFormatVersion() override { return 60; }
    bool IsCompatible(IMesh* pOther) override;
    Tamb::ErrorText Persist(Tamb::IPersistStream* pStream) override;
    uint32_t GetClassID() override { return uAnimClassID; }

    bool Load(Tamb::BlockPtr block, const char* szPath);
    BoneTransform SampleBone(int32_t nBone, float fTime) const;
    // Resizes the track array to uCount default tracks.
    bool SetTrackCount(uint32_t uCount);

    int32_t m_nDuration = 0;
    std::string m_sSecondName;
    std::string m_sName;
    int32_t m_nWordC = -1;
    BoneTransform m_RootTransform;
    uint32_t m_uTrackCount = 0;
    Track* m_pTracks = nullptr;
    Track m_RootTrack;
    uint32_t m_uSkeletonId = 0;
};

// Writes a clip file: stream head (magic 'vanm', the version), then the clip.
Tamb::ErrorText WriteAnimFile(VellAnim& anim, Tamb::BlockPtr block, uint32_t uVersion);

} // namespace Vell
