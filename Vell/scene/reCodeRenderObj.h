// Render objects drawn by code rather than from a mesh: circles, wire spheres, orientation axes,
// point meshes, progress bars and text labels of game objects whose class is "Circle", "Sphere",
// "Orientation", "Mesh", "ProgressBar" or "Text".
// They read the object's custom-data words when they change, put themselves on the main view's
// list of the frame being built, and draw with Gr in two passes after post-processing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vell/scene/reRenderObj.h"

namespace Kesh {
struct CustomData;
}

namespace Vell {

inline constexpr int32_t nMaxCodeRenderables = 1024;

class CodeRenderObj : public RenderObj
{
public:
    explicit CodeRenderObj(Kesh::GameObject* pObject);
    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    void Submit(RenderQueue& queue, StagingOps& staging, uint32_t uSubmitFlags, float fFade) override;
    bool GetLocalBoundingSphere(float* pSphere) override;

    virtual void ApplyCustomData(Kesh::CustomData& data, int32_t nTime) = 0;
    // View-projection of the main view, the target's size.
    virtual void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) = 0;
    virtual bool IsDepthTested() { return m_nDepth > 0; }

    float m_aLocalCentre[3] = {0, 0, 0};
    float m_fLocalRadius = 1.0f;
    int32_t m_nDepth = 0;
};

class SphereCR : public CodeRenderObj
{
public:
    using CodeRenderObj::CodeRenderObj;
    void ApplyCustomData(Kesh::CustomData& data, int32_t nTime) override;
    void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) override;

    float m_fRadius = 0;
    uint32_t m_uColor = 0;
};

class CircleCR final : public SphereCR
{
public:
    using SphereCR::SphereCR;
    void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) override;
};

class OrientationCR final : public CodeRenderObj
{
public:
    using CodeRenderObj::CodeRenderObj;
    void ApplyCustomData(Kesh::CustomData& data, int32_t nTime) override;
    void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) override;

    float m_fLength = 0;
};

class MeshCR final : public CodeRenderObj
{
public:
    using CodeRenderObj::CodeRenderObj;
    void ApplyCustomData(Kesh::CustomData& data, int32_t nTime) override;
    void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) override;

    std::vector<Vec3> m_aPoints;
    std::vector<uint32_t> m_auColors;
    bool m_bLocal = false;
    int32_t m_nPrimitive = -1;
    int32_t m_nCapacity = 0;
};

class ProgressBarCR final : public CodeRenderObj
{
public:
    using CodeRenderObj::CodeRenderObj;
    void ApplyCustomData(Kesh::CustomData& data, int32_t nTime) override;
    void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) override;
    // 1 up to the visibility distance, 0 from 1.2 times it on (squared distance in between).
    static float Fade(float fDistance2);

    int32_t m_hBack = -1, m_hFill = -1;
    int32_t m_nFillTexture = -1, m_nBackTexture = -1;
    int32_t m_nProgress = 0, m_nWidth = 0, m_nHeight = 0;
    uint32_t m_uFillColor = 0xFFFFFFFFu, m_uBackColor = 0xFFFFFFFFu;
    int32_t m_nOffsetX = 0, m_nOffsetY = 0;
};

// ---- text labels ------------------------------------------------------------------------------

// One rendering of a text shared by every label with its key; the handle is -1 until the render
// thread uploads it, and for keys that give no picture.
struct TextTexture
{
    int32_t nRefs = 0;
    int32_t hTexture = -1;
};

struct TextKey
{
    std::string sText;
    int32_t nFont = 0;
    int32_t nCentred = 0;
    bool operator==(const TextKey& o) const
    {
        return nFont == o.nFont && nCentred == o.nCentred && sText == o.sText;
    }
};

// A value animated in two legs: to target 1 over duration 1, then to target 2 by the end time.
struct TextEnvelope
{
    int32_t nValue = 0, nStartValue = 0, nTarget1 = 0, nTarget2 = 0;
    int32_t nDuration1 = 0, nEnd = 0, nStartTime = 0;

    // A new animation from the current value: the slot word's targets (times nUnit) and times.
    void Start(uint32_t w, int32_t nUnit, int32_t nTime);
    int32_t Evaluate(int32_t nTime);
};

class TextCR final : public CodeRenderObj
{
public:
    explicit TextCR(Kesh::GameObject* pObject);
    ~TextCR() override;
    bool Update(int32_t nTime, uint32_t uUpdateFlags) override;
    void ApplyCustomData(Kesh::CustomData& data, int32_t nTime) override;
    void Draw(const Matrix4x4& mViewProjection, int32_t nWidth, int32_t nHeight) override;
    TextKey Key() const { return {m_sText, m_nFont, m_nCentred}; }

    std::string m_sText;
    int32_t m_nFont = 0;
    int32_t m_nCentred = 0;
    // Per frame parity, and the one the label holds a reference to.
    TextTexture* m_apTextures[2] = {nullptr, nullptr};
    TextTexture* m_pCurrent = nullptr;
    uint32_t m_uColor = 0, m_uShadowColor = 0;
    int32_t m_nObjectScale = 100;
    int32_t m_nShadowOffset = 0;
    TextEnvelope m_Opacity, m_Scale, m_Height;
};

// The label texture cache. Acquire renders a new key's text on the calling thread (null for an
// empty text); uploads and destroys wait for ProcessTextTextures on the render thread.
TextTexture* AcquireTextTexture(const TextKey& key);
void ReleaseTextTexture(const TextKey& key);
void ProcessTextTextures();
// The lines a label's text is drawn as: split at each line break, an empty line a space.
std::vector<std::string> SplitLabelLines(const std::string& sText);
// What the cache holds: keys, renderings waiting for upload, entries waiting for release.
struct TextCacheStats
{
    size_t nKeys = 0, nPendingUploads = 0, anReleases[2] = {0, 0};
};
TextCacheStats GetTextCacheStats();
// Labels wider or higher than this get no texture.
inline constexpr int32_t nMaxLabelEdge = 16384;

// The member for the object's class ("Circle" before "Sphere", then "Text", "Mesh",
// "Orientation", "ProgressBar"; the first match wins; other classes give null), updated at once
// with the force flag.
RenderObj* CreateCodeRenderObj(Kesh::GameObject* pObject);
// The factory of the render core's code-drawn objects.
void InstallCodeRenderables();

// The build parity's list starts empty (frame build start).
void ResetCodeRenderables(int32_t nParity);
// The count submitted to a parity's list (also those past the 1024 stored).
int32_t GetCodeRenderableCount(int32_t nParity);
// Draws the render parity's list: the depth-tested objects with the scene depth bound, or the
// others. Nothing while "vell.RenderCodeRenderables" is 0.
void RenderCodeRenderables(bool bDepthPass, int32_t hSceneDepth);

} // namespace Vell
