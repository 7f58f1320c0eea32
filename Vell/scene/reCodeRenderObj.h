// Render objects drawn by code rather than from a mesh: circles, wire spheres, orientation axes
// and point meshes of game objects whose class is "Circle", "Sphere", "Orientation" or "Mesh".
// They read the object's custom-data words when they change, put themselves on the main view's
// list of the frame being built, and draw with Gr in two passes after post-processing.
#pragma once

#include <cstdint>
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

// The member for the object's class ("Circle" before "Sphere", then "Text", "Mesh",
// "Orientation", "ProgressBar"; the first match wins; classes without a member here give null),
// updated at once with the force flag.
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
