// Gr on the recording device: empty primitives, the vertex buffer's growth, the effect per key
// and its defines, the depth, blend and wireframe states at the end of a primitive.
#include "grTestFixture.h"

#include <algorithm>

#include "Tamb/math/mathFloat.h"

using namespace Vell;
using gr_test::GrFixture;

namespace {

class GrTest : public GrFixture
{
};

// Compares whole strings, so a call counts only when every argument in its recorded text matches.
bool Has(const std::vector<std::string>& trace, const std::string& s)
{
    return std::find(trace.begin(), trace.end(), s) != trace.end();
}

} // namespace

TEST_F(GrTest, EmptyPrimitivesAndColoursWithoutAPrimitiveDrawNothing)
{
    GrColor(0xFF00FF00u);
    GrUV(1, 1);
    GrVertex(1, 2, 3);
    EXPECT_EQ(GrGetInfo().nCapacityFloats, 0) << "no buffer before the first GrBegin";
    GrEnd();

    GrBegin(primLineList, grColor, 0);
    GrEnd();
    GrEnd();
    EXPECT_TRUE(Draws().empty()) << "an empty primitive draws nothing; a second end does nothing";

    // A colour on a primitive without colours changes nothing; the next primitive starts white.
    GrBegin(primLineList, 0, 0);
    GrColor(0xFFFF0000u);
    GrVertex(0, 0, 0);
    GrVertex(1, 0, 0);
    GrEnd();
    GrBegin(primLineList, grColor, 0);
    GrVertex(0, 0, 0);
    EXPECT_EQ(Gathered()[0].uColor, 0xFFFFFFFFu);
    GrEnd();
    // Each primitive reaches the device with the count it gathered: the second is drawn with its
    // single vertex, although a line takes two.
    const std::vector<gr_test::DrawCall> draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].nPrimitive, primLineList);
    EXPECT_EQ(draws[0].nCount, 2);
    EXPECT_EQ(draws[1].nCount, 1);
}

TEST_F(GrTest, ThirtyThreeColouredVerticesGrowTheBufferOnceAndAllDraw)
{
    GrBegin(primLineStrip, grColor, 0);
    EXPECT_EQ(GrGetInfo().nCapacityFloats, 128) << "32 vertices of 4 floats";
    for (int32_t i = 0; i < 33; ++i)
    {
        // The index in the low byte makes each colour distinct, so a vertex lost or moved by the
        // growth shows up in the checks below.
        GrColor(0xFF000000u + uint32_t(i));
        GrVertex(float(i), 0, 0);
        // Read after the vertex is in: 32 vertices fill 32 x 4 = 128 floats exactly, and the 33rd
        // needs 132, which takes the capacity to 256.
        EXPECT_EQ(GrGetInfo().nCapacityFloats, i < 32 ? 128 : 256) << i;
    }
    const std::vector<GrFixture::GrVertexData> v = Gathered();
    ASSERT_EQ(v.size(), 33u);
    EXPECT_EQ(v[32].x, 32.0f);
    EXPECT_EQ(v[32].uColor, 0xFF000020u) << "the colour rides in the fourth float";
    EXPECT_EQ(v[0].uColor, 0xFF000000u) << "the copy kept the first vertices";
    GrEnd();
    const std::vector<std::string> trace = m_Device.TakeTrace();
    EXPECT_TRUE(Has(trace, "Draw(3, 33, 0)"));
    // Finding the name at position 0 is a prefix test, and the commas around 528 keep it from
    // matching part of a longer number.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(),
                            [](const std::string& s) { return s.rfind("WriteBuffer(", 0) == 0 && s.find(", 528, ") != s.npos; }))
        << "33 vertices of 16 bytes go to the immediate buffer";
}

TEST_F(GrTest, OneEffectPerKeyWithTheDefinesOfTheKey)
{
    // An empty primitive is enough here, since GrBegin already picks the effect and GrEnd leaves
    // it in GrInfo.
    GrBegin(primTriangleList, grColor | grTexCoords, 0);
    GrEnd();
    ShaderEffect* pFirst = GrGetInfo().pEffect;
    ASSERT_NE(pFirst, nullptr);
    GrBegin(primTriangleList, grColor | grTexCoords, 0);
    EXPECT_EQ(GrGetInfo().pEffect, pFirst) << "the same flags, sources, swizzle and mode share an effect";
    EXPECT_EQ(GrGetInfo().nEffects, 1);

    GrSetColorSource(2);
    GrBegin(primTriangleList, grColor | grTexCoords, 0);
    EXPECT_NE(GrGetInfo().pEffect, pFirst);
    GrSetColorSource(1);
    GrSetSwizzle(StrID("xxxw"));
    GrBegin(primPointList, 0, grPostSpace);
    GrBegin(primPointList, 9, 0); // flags clamp to 3
    // Clamping turns 9 into 3, colour and texture coordinates together: 3 position floats + 1 + 2
    // = 6. Masking 9 with 3 would give 1 and lose one of the two.
    EXPECT_EQ(GrGetInfo().nStride, 6);
    // Five primitives were begun but four effects asked for, in the order their keys first
    // appeared. The swizzle stays set between primitives, so the last two requests both carry it.
    EXPECT_EQ(m_Cache.aRequests, (std::vector<std::string>{"Gr.fx|DIFFUSE|TEX0|CLR_DIFF|ALPHA_DIFF",
                                                           "Gr.fx|DIFFUSE|TEX0|CLR_MODULATE|ALPHA_DIFF",
                                                           "Gr.fx|PPSPACE|CLR_DIFF|ALPHA_DIFF|SWIZZLE xxxw",
                                                           "Gr.fx|DIFFUSE|TEX0|CLR_DIFF|ALPHA_DIFF|SWIZZLE xxxw"}));
    EXPECT_EQ(GrGetInfo().uEffectKey >> 20, 1u) << "the first new swizzle gets index 1";

    // A caller's own effect asks for none.
    const size_t nBefore = m_Cache.aRequests.size();
    // A swizzle not used before would make a new key, so an unchanged request count shows that
    // grOwnEffect skips the lookup.
    GrSetSwizzle(StrID("yyyy"));
    GrBegin(primPointList, 0, grOwnEffect);
    EXPECT_EQ(m_Cache.aRequests.size(), nBefore);
}

TEST_F(GrTest, TheEndSetsDepthBlendCullAndWireframe)
{
    // The depth test alone decides the second argument of SetDepthState (7 on, 0 off), and the
    // write flag passes through as the third. The last row turns wireframe on but begins with
    // grNoWireframe, which must win.
    const struct
    {
        bool bTest, bWrite, bBlend;
        int32_t nWireframe, nMode;
        const char *szDepth, *szBlend, *szFill;
    } cases[] = {
        {true, true, false, 0, 0, "SetDepthState(-1, 7, 1)", "SetBlendState(-1, 0, -1, -1, -1, 0)",
         "SetRenderParam(0, 0)"},
        {false, false, true, 1, 0, "SetDepthState(-1, 0, 0)", "SetBlendState(-1, 1, -1, -1, -1, 0)",
         "SetRenderParam(0, 1)"},
        {false, true, false, 1, grNoWireframe, "SetDepthState(-1, 0, 1)", "SetBlendState(-1, 0, -1, -1, -1, 0)",
         "SetRenderParam(0, 0)"},
    };
    for (const auto& c : cases)
    {
        Kesh::Vars::vell_Wireframe.Set(c.nWireframe);
        GrReset();
        GrSetDepthTest(c.bTest);
        GrSetDepthWrite(c.bWrite);
        GrSetAlphaBlend(c.bBlend);
        GrSetCullMode(2);
        GrBegin(primLineList, 0, c.nMode);
        GrVertex(0, 0, 0);
        GrVertex(1, 1, 1);
        GrEnd();
        const std::vector<std::string> trace = m_Device.TakeTrace();
        EXPECT_TRUE(Has(trace, c.szDepth)) << c.szDepth;
        EXPECT_TRUE(Has(trace, c.szBlend)) << c.szBlend;
        EXPECT_TRUE(Has(trace, "SetCullMode(2)"));
        EXPECT_TRUE(Has(trace, c.szFill)) << c.szFill;
    }
    // A caller's own effect keeps its states; the fill mode is still Gr's.
    Kesh::Vars::vell_Wireframe.Set(1);
    GrBegin(primLineList, 0, grOwnEffect);
    GrVertex(0, 0, 0);
    GrEnd();
    // The loop's traces did hold SetDepthState, so this check relies on TakeTrace having emptied
    // the record after each case.
    const std::vector<std::string> trace = m_Device.TakeTrace();
    EXPECT_FALSE(std::any_of(trace.begin(), trace.end(), [](const std::string& s) { return s.rfind("SetDepthState", 0) == 0; }));
    EXPECT_TRUE(Has(trace, "SetRenderParam(0, 1)"));
}
