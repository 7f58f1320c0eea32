// What every render device must do with handles and slots outside their range: take such a
// handle as -1 (none) and ignore such a slot. Run against a started device that can create
// resources; gtest expectations report what fails, AddressSanitizer what reads past an array.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "Tamb/math/mathPoint.h"
#include "Vell/device/reRenderDevice.h"

namespace device_contract {

// Resources the cases bind; made by MakeResources on the device under test.
struct Resources
{
    int32_t hTexture = -1;
    int32_t hTarget = -1;
    int32_t hDepth = -1;
    int32_t hVertexBuffer = -1;
    int32_t hIndexBuffer = -1;
    int32_t hConstantBuffer = -1;
    int32_t hFreed = -1; // a handle whose entry is free again
};

inline Resources MakeResources(Vell::RenderDevice& d)
{
    Resources r;
    r.hTexture = d.CreateTexture2D(16, 16, 1, 1, 3, 0, nullptr);
    Vell::TRenderTargetDesc desc;
    desc.name = StrID("contract");
    desc.width = desc.height = 16;
    r.hTarget = d.CreateRenderTarget(desc);
    desc.name = StrID("contract depth");
    desc.flags = Vell::rtfDepthStencil | Vell::rtfReadable;
    desc.format = 27;
    r.hDepth = d.CreateRenderTarget(desc);
    r.hVertexBuffer = d.CreateVertexBuffer(256, 0);
    r.hIndexBuffer = d.CreateIndexBuffer(256, 0);
    r.hConstantBuffer = d.CreateConstantBuffer(64, 1);
    r.hFreed = d.CreateTexture2D(4, 4, 1, 1, 3, 0, nullptr);
    d.DestroyResource(r.hFreed);
    EXPECT_GE(r.hFreed, 0);
    for (int32_t h : {r.hTexture, r.hTarget, r.hDepth, r.hVertexBuffer, r.hIndexBuffer, r.hConstantBuffer})
        EXPECT_GE(h, 0);
    return r;
}

// Every operation that takes a handle, given bad: results as for -1, bindings become none.
inline void ExpectBadHandleIsNone(Vell::RenderDevice& d, const Resources& r, int32_t hBad)
{
    SCOPED_TRACE(::testing::Message() << "handle " << hBad);
    EXPECT_EQ(d.GetResourceKind(hBad), 0);
    EXPECT_EQ(d.GetRenderTargetFormat(hBad), -1);
    int32_t w = 7, h = 9;
    d.GetRenderTargetSize(hBad, w, h);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    Vell::TRenderTargetDesc rt;
    rt.tag = 1234;
    d.GetRenderTargetDesc(hBad, rt);
    EXPECT_EQ(rt.tag, 1234);
    Vell::TResourceDesc res;
    res.kind = 77;
    res.reserved = 5;
    d.GetResourceDesc(hBad, res);
    EXPECT_EQ(res.kind, 77);
    EXPECT_EQ(res.reserved, 0);

    void* p = &w;
    d.MapBuffer(hBad, 0, 16, Vell::mfWrite, p);
    EXPECT_EQ(p, nullptr);
    p = &w;
    int32_t nPitch = 3;
    d.MapImage2D(hBad, 0, 0, 0, 0, 0, 0, Vell::mfWrite, nPitch, p);
    EXPECT_EQ(p, nullptr);
    uint8_t aPixels[64];
    std::memset(aPixels, 0xAB, sizeof(aPixels));
    d.ReadImage(hBad, 0, 0, 0, 0, 4, 4, 16, aPixels);
    for (uint8_t b : aPixels)
        ASSERT_EQ(b, 0xAB);

    // What has no visible result must simply not reach past the table.
    const uint8_t aData[256] = {};
    d.WriteBuffer(hBad, 0, 16, Vell::mfWrite, aData);
    d.UnmapBuffer(hBad);
    d.UploadConstantBuffer(hBad, 16, aData);
    d.UpdateImage(hBad, 0, 0, 0, 0, 4, 4, 16, aData);
    d.UpdateSubresource(hBad, 0, 0, 0, 0, 4, 4, 1, 16, 64, aData);
    d.UnmapImage2D(hBad, 0, 0);
    d.GenerateMips(hBad);
    d.Fill(hBad, 0, 0, 1, 1, 1, 1);
    d.Blit(hBad, 0, 0, 0, 0, 0, 0, r.hTexture, 0, 0, 0, 0, 0, 0, 0);
    d.Blit(r.hTexture, 0, 0, 0, 0, 0, 0, hBad, 0, 0, 0, 0, 0, 0, 0);
    d.CopyResource(hBad, nullptr);
    d.ResolveRenderTarget(hBad, r.hTarget);
    d.ResolveRenderTarget(r.hTarget, hBad);
    d.SetVertexFormat(hBad);
    d.SetIndexBuffer(hBad, 1);
    d.SetVertexBuffers(0, hBad, 0, 16);
    d.SetConstantBuffers(0, hBad, Vell::ssVertex | Vell::ssPixel);
    d.SetShaderResources(0, hBad, Vell::ssPixel);
    d.SetUAVs(0, hBad, 0);
    d.SetRenderTargetName(hBad, StrID("renamed bad"));
    EXPECT_EQ(d.FindRenderTarget("renamed bad"), -1);

    // Bindings: a bad handle unbinds.
    d.SetRenderTarget(1, r.hTarget, -1, 0);
    d.SetRenderTarget(1, hBad, -1, 0);
    EXPECT_EQ(d.GetRenderTarget(1), -1);
    d.SetRenderTarget(-1, r.hDepth, -1, 0);
    d.SetRenderTarget(-1, hBad, -1, 0);
    EXPECT_EQ(d.GetRenderTarget(-1), -1);
    d.SetStreamOutTarget(0, hBad, 0);
    EXPECT_EQ(d.GetStreamOutTarget(0), -1);

    // A bad handle destroys nothing: the next creation takes the entry it would have taken.
    d.DestroyResource(hBad);
    EXPECT_EQ(d.GetResourceKind(r.hTexture), 1);
    EXPECT_EQ(d.GetResourceKind(r.hTarget), 5);
}

// Slots past their arrays (and negative ones where -1 means nothing special) are ignored.
inline void ExpectBadSlotIsIgnored(Vell::RenderDevice& d, const Resources& r, int32_t nSlot)
{
    SCOPED_TRACE(::testing::Message() << "slot " << nSlot);
    const int32_t one = 1;
    const float fOne = 1.0f;
    d.SetSamplerFilter(nSlot, Vell::sfiTrilinear);
    d.SetSamplerAddressMode(nSlot, Vell::amWrap, Vell::amWrap, Vell::amWrap);
    d.SetSamplerParam(nSlot, Vell::spSRGBRead, &one);
    d.SetSamplerParam(nSlot, Vell::spMaxAnisotropy, &fOne);
    d.SetSamplerPreset(nSlot, 4);
    d.SetShaderResources(nSlot, r.hTexture, Vell::ssPixel);
    d.SetConstantBuffers(nSlot, r.hConstantBuffer, Vell::ssVertex);
    d.SetUAVs(nSlot, r.hTexture, 0);
    d.SetVertexBuffers(nSlot, r.hVertexBuffer, 0, 16);

    // Colour targets 0 to 2 and stream-output indexes 0 to 3 stay as they were.
    d.SetRenderTarget(0, r.hTarget, -1, 0);
    d.SetRenderTarget(1, -1, -1, 0);
    const int32_t nTarget = nSlot >= Vell::nColorTargets ? nSlot : Vell::nColorTargets;
    d.SetRenderTarget(nTarget, r.hTarget, -1, 0);
    d.SetColorWriteMask(nTarget, 0xF);
    d.SetBlendState(nTarget, 1, Vell::bfOne, Vell::bfOne, Vell::bopAdd, Vell::bchColorAndAlpha);
    EXPECT_EQ(d.GetRenderTarget(0), r.hTarget);
    EXPECT_EQ(d.GetRenderTarget(1), -1);
    EXPECT_EQ(d.GetRenderTarget(nTarget), -1);
    const int32_t nOut = nSlot >= Vell::nStreamOutTargets ? nSlot : Vell::nStreamOutTargets;
    const int32_t hOut0 = d.GetStreamOutTarget(0);
    d.SetStreamOutTarget(nOut, r.hVertexBuffer, 0);
    EXPECT_EQ(d.GetStreamOutTarget(nOut), -1);
    EXPECT_EQ(d.GetStreamOutTarget(0), hOut0);
}

} // namespace device_contract
