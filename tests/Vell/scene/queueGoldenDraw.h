// The render queue's golden pictures: the golden box as a render operation, a camera looking at
// a target and one drawing of pass 7.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "Kesh/session/sesCameras.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "Vell/scene/reFrameDescr.h"
#include "Vell/device/reRenderDevice.h"
#include "Vell/scene/reRenderObj.h"
#include "Vell/scene/reRenderQueue.h"
#include "Vell/shaders/reShaderEffect.h"
#include "Vell/shaders/reShaderProgram.h"
#include "device/glGoldenScenes.h"

namespace queue_golden {

// The golden box as one render operation: its texture and unpacking with the material, the
// world matrix of the owner's render-parity transform for single draws.
class BoxOp final : public Vell::IRenderOp
{
public:
    // The golden scenes' box (24 vertices) and its texture.
    void UseBox(const gl_scenes::GoldenScenes::Box& box)
    {
        params.hVertexBuffer = box.hVertices;
        params.hIndexBuffer = box.hIndices;
        params.hVertexFormat = box.hFormat;
        params.nVertexStride = box.nStride;
        params.nVertexCount = 24;
        params.nIndexCount = box.nIndices;
        hTexture = box.hTexture;
    }
    void GetDrawParams(Vell::DrawParams& out) override { out = params; }
    void BindMaterial(Vell::ShaderEffect* pEffect) override
    {
        Vell::ShaderProgram* p = pEffect ? pEffect->m_pProgram : nullptr;
        if (!p)
            return;
        // The effects undo the normalising of packed positions (x 32767); these are half-metre boxes.
        const float aUnpack[4] = {0, 0, 0, 0.5f / 32767};
        p->SetParameterRows(pEffect->GetHandle("UnpackCoef"), aUnpack, 1);
        p->SetTexture(pEffect->GetHandle("BaseColorMap"), hTexture);
    }
    void Draw(Vell::ShaderEffect* pEffect, float) override
    {
        BindMaterial(pEffect);
        Matrix4x4 m;
        m_pOwner->m_aTransforms[Vell::g_nRenderParity.load() & 1].GetMatrix(&m, false);
        if (pEffect && pEffect->m_pProgram)
            pEffect->m_pProgram->SetParameterRows(pEffect->GetHandle("World"), m.m, 4);
        ++nSingleDraws;
    }
    Vell::DrawParams params;
    int32_t hTexture = -1;
    int32_t nSingleDraws = 0;
};

// An object drawn as one BoxOp, submitted at its camera distance.
class BoxRenderObj final : public Vell::RenderObj
{
public:
    BoxRenderObj(Kesh::GameObject* o, const BoxOp& proto, Vell::IMaterial* pMaterial) : RenderObj(o), m_Op(proto)
    {
        SetOps(&m_Op, 1, sizeof m_Op);
        m_Op.SetMaterial(pMaterial, 0);
    }
    void Submit(Vell::RenderQueue& queue, Vell::StagingOps& staging, uint32_t uFlags, float fFade) override
    {
        queue.AddOp(staging, m_fCameraDistance, &m_Op, uFlags | m_uRenderFlags, fFade);
    }
    bool GetLocalBoundingSphere(float* p) override
    {
        p[0] = p[1] = p[2] = 0.0f;
        p[3] = 0.9f;
        return true;
    }
    BoxOp m_Op;
};

// This thread the render thread, both parities 0 and the forward path on; the deferred setting
// it replaced, for the teardown.
inline int32_t StartForwardRendering()
{
    Vell::MarkRenderThread();
    Vell::g_nBuildParity = 0;
    Vell::g_nRenderParity = 0;
    const int32_t nWas = Kesh::Vars::vell_RenderDeferred.m_nValue;
    Kesh::Vars::vell_RenderDeferred.m_nValue = 0;
    return nWas;
}

// The view's queue, for the main view's forward passes (view kind 0, flags 9); null when the
// view cannot attach one.
inline Vell::RenderQueue* AttachMainView(Vell::TSceneDescr& view)
{
    if (!view.Attach(nullptr))
        return nullptr;
    view.m_pQueue->SetViewKind(0);
    view.m_nFlags = 9;
    return view.m_pQueue;
}

// A camera at eye looking at target with z up (fov 1, near 0.5, far 200).
inline void PlaceCamera(Vell::Camera& cam, Vec3 eye, Vec3 target, int32_t nWidth, int32_t nHeight)
{
    LookAtFrame f;
    BuildLookAtFrame(&f, eye, target, Vec3{0.0f, 0.0f, 1.0f});
    const Vec3 aRows[3] = {f.right, f.up, f.forward};
    for (int r = 0; r < 3; ++r)
    {
        cam.m_frame.m_aRot[r][0] = aRows[r].x;
        cam.m_frame.m_aRot[r][1] = aRows[r].y;
        cam.m_frame.m_aRot[r][2] = aRows[r].z;
    }
    cam.m_frame.SetPosition(eye.x, eye.y, eye.z);
    cam.m_fAspect = float(nWidth) / float(nHeight);
    cam.m_fFovXTarget = 2.0f * std::atan(std::tan(0.5f) * cam.m_fAspect); // 1 radian high
    cam.m_fNearZ = 0.5f;
    cam.m_fFarZ = 200.0f;
    cam.UpdateFov();
    cam.UpdateMatrices();
}

// Draws the queue's pass 7 seen by the camera into fresh colour and depth targets cleared to
// uClear; the colour, top row first. The targets and the view block go again.
inline std::vector<uint8_t> DrawPassSeven(Vell::RenderDevice& d, Vell::RenderQueue& queue, int32_t hFrame,
                                          const Vell::Camera& cam, int32_t nWidth, int32_t nHeight, uint32_t uClear,
                                          const char* szName)
{
    using namespace Vell;
    TRenderTargetDesc color;
    color.name = StrID(szName);
    color.width = nWidth;
    color.height = nHeight;
    color.format = 3;
    color.flags = rtfReadable;
    const int32_t hColor = d.CreateRenderTarget(color);
    TRenderTargetDesc depth = color;
    depth.format = 27;
    depth.flags = rtfDepthStencil | rtfReadable;
    const int32_t hDepth = d.CreateRenderTarget(depth);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    d.ClearColor(-1, uClear);
    d.ClearDepth(0.0f, 0);
    Matrix4x4 aMatrices[8];
    for (Matrix4x4& m : aMatrices)
        MatrixIdentity(&m);
    aMatrices[0] = cam.m_mView;
    aMatrices[2] = cam.m_mProj;
    uint8_t aBlock[544] = {};
    WriteViewConstants(aMatrices, 0, aBlock);
    const int32_t hView = d.CreateConstantBuffer(sizeof aBlock, 4);
    d.UploadConstantBuffer(hView, sizeof aBlock, aBlock);
    d.SetConstantBuffers(1, hFrame, ssVertex | ssPixel);
    d.SetConstantBuffers(2, hView, ssVertex | ssPixel);
    queue.DrawPass(7);
    std::vector<uint8_t> aImage(size_t(nWidth) * nHeight * 4);
    d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, aImage.data());
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.SetConstantBuffers(2, -1, ssVertex | ssPixel);
    d.DestroyResource(hView);
    d.DestroyResource(hColor);
    d.DestroyResource(hDepth);
    return aImage;
}

} // namespace queue_golden
