// The scale gizmo: the pyramid and its face pick, drags by the cursor's height (limits, ALT
// positions, messages, undo) and the script scale, with rays and cursor heights the tests set.
#include <gtest/gtest.h>

#include <cmath>

#include "Kesh/input/inWindowState.h"
#include "Kesh/objects/objWorld.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/debug/reGr.h"
#include "Vell/device/reImmediateDraw.h"
#include "Vell/opengl/reRenderDevice-gl.h"
#include "Vell/shaders/reShaderEffect.h"
#include "edGizmo.h"
#include "edObjectWorld.h"
#include "edScaleGizmo.h"
#include "edUndo.h"
#include "glTestFixture.h"

namespace {

using ed_test::EditorObjectWorld;
using Tamb::Point;
namespace V = Kesh::Vars;

Vec3 s_eye{0, 0, 0}, s_dir{0, 0, -1};

bool TestRay(Vec3& eye, Vec3& dir)
{
    eye = s_eye;
    dir = s_dir;
    return true;
}

// Client rows of the 1024 x 768 window the tests run without: the middle and the edges.
constexpr int32_t nMid = 384, nTop = 0, nBottom = 768;

class ScaleGizmoTest : public EditorObjectWorld
{
protected:
    void SetUp() override
    {
        EditorObjectWorld::SetUp();
        EDIT::SetGizmoRaySource(&TestRay);
        ASSERT_EQ(Run(R"(
            missed, inits, dones, factors, scales = {}, 0, 0, {}, {}
            function editor.GizmoMissed(p) missed[#missed + 1] = tostring(p) end
            function editor.OnGizmoOperationInit(c) inits = inits + 1 end
            function editor.OnGizmoOperationDone() dones = dones + 1 end
            function editor.OnGizmoScaleFactor(n) factors[#factors + 1] = n end
            local base = Msg
            function Msg(name, kind, list, old, new)
              if kind == "EditorCallbackScale" then scales[#scales + 1] = old[1] .. ">" .. new[1] end
              return base(name, kind, list)
            end)"),
                  "");
        Activate("GizmoScale");
        m_pGizmo = static_cast<EDIT::GizmoScaleBrush*>(m_pEditor->m_apBrushes[EDIT::bsGizmoScale].Get());
        ASSERT_NE(m_pGizmo, nullptr);
        ASSERT_EQ(m_pEditor->m_pCurrentBrush.Get(), m_pGizmo);
    }
    void TearDown() override
    {
        EDIT::SetGizmoRaySource(nullptr);
        Cursor(0);
        Tamb::Internal::Window().bMouseLeft.store(true);
        EditorObjectWorld::TearDown();
    }
    // The pointer inside the window at row y.
    static void Cursor(int32_t y)
    {
        Tamb::Internal::Window().bMouseLeft.store(false);
        Tamb::Internal::Window().nLastMouseX.store(512);
        Tamb::Internal::Window().nLastMouseY.store(y);
    }
    // What a frame does before drawing, at scale 1.
    void Frame()
    {
        m_pGizmo->m_fScale = 1.0f;
        m_pGizmo->m_centre = Kesh::ObjList::GetCenter(m_pGizmo->FilterSelection());
        m_pGizmo->RebuildPyramid();
    }
    // A ray straight down onto a side face, near the apex.
    void AimAtFace()
    {
        const Vec3 c = EDIT::GizmoFromWorld(m_pGizmo->m_centre);
        s_eye = Vec3{c.x + 0.3f, c.y + 0.4f, c.z + 50.0f};
        s_dir = Vec3{0, 0, -1};
    }
    // A press at row y0 on a face, steps to each row, the release's operation.
    EDIT::IEditOp* Drag(int32_t y0, std::initializer_list<int32_t> rows)
    {
        Frame();
        AimAtFace();
        Cursor(y0);
        m_pGizmo->OnBeginDraw(Point(0, 0, 0));
        EXPECT_TRUE(m_pGizmo->IsDragging());
        for (int32_t y : rows)
        {
            Cursor(y);
            m_pGizmo->OnDraw(Point(0, 0, 0));
        }
        EDIT::IEditOp* pOp = nullptr;
        m_pGizmo->OnEndDraw(Point(0, 0, 0), pOp);
        return pOp;
    }

    EDIT::GizmoScaleBrush* m_pGizmo = nullptr;
};

TEST_F(ScaleGizmoTest, PyramidCornersEdgesAndTheNearestFace)
{
    Vec3 c[4];
    EDIT::BuildPyramidPoints(1.0f, c);
    const float a = 1.7320508f;
    const Vec3 want[4] = {{0, a, 0}, {-1.5f, -0.8660254f, 0}, {1.5f, -0.8660254f, 0}, {0, 0, a + 0.9155542f}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR(c[i].x, want[i].x, 1e-5f) << i;
        EXPECT_NEAR(c[i].y, want[i].y, 1e-5f) << i;
        EXPECT_NEAR(c[i].z, want[i].z, 1e-5f) << i;
    }
    Select({Put("Crate", 2000, 2000)});
    Frame();
    for (const auto& e : m_pGizmo->m_edges)
        EXPECT_EQ(e.size(), 22u);
    // Edge 3-0 runs from the apex to corner 0; its strip starts at the far end (S = 1.5 at scale 1).
    EXPECT_NEAR(m_pGizmo->m_edges[3][0].y, 1.5f * a, 0.11f);
    EXPECT_NEAR(m_pGizmo->m_edges[3][1].z, m_pGizmo->m_corners[3].z, 0.11f);
    // A level ray through the pyramid meets two faces: the one nearer its origin is taken.
    const Vec3 m = EDIT::GizmoFromWorld(m_pGizmo->m_centre);
    struct Row
    {
        float fFrom;
        int aFace[3];
    } rows[] = {{50.0f, {2, 0, 3}}, {-50.0f, {0, 1, 3}}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.fFrom);
        ASSERT_TRUE(m_pGizmo->PickFace(Vec3{m.x + r.fFrom, m.y, m.z + 0.3f}, Vec3{r.fFrom > 0 ? -1.0f : 1.0f, 0, 0}));
        for (int i = 0; i < 3; ++i)
        {
            const Vec3 &f = m_pGizmo->m_face[i], &k = m_pGizmo->m_corners[r.aFace[i]];
            EXPECT_TRUE(f.x == k.x && f.y == k.y && f.z == k.z) << i;
        }
        EXPECT_NEAR(m_pGizmo->m_hit.y, m.y, 1e-4f);
    }
    EXPECT_FALSE(m_pGizmo->PickFace(Vec3{m.x + 50, m.y + 10, m.z}, Vec3{-1, 0, 0}));
}

// The factor runs from 2/3 at the lower edge to 3 at the upper one; scales stay within
// 10000 / MaxScale ... MaxScale, and undo puts them back.
TEST_F(ScaleGizmoTest, DragsScaleByTheCursorHeightWithinTheLimits)
{
    struct Row
    {
        int32_t nStart, nRow;
        float fFactor;
        int32_t nScale;
    } rows[] = {
        {100, nTop, 3.0f, 200},          // clamped to MaxScale
        {100, nBottom, 2.0f / 3, 66},    // trunc(66.7)
        {60, nBottom, 2.0f / 3, 50},     // 40 is below 10000 / 200
        {80, nMid - 96, 1.5f, 120},      // a quarter up: t = 0.25
        {100, nMid, 1.0f, 100},
    };
    Kesh::GameObject* p = Put("Loud", 2000, 2000);
    Select({p});
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.nStart);
        SCOPED_TRACE(r.nRow);
        p->SetScale(r.nStart);
        Frame();
        AimAtFace();
        Cursor(nMid);
        m_pGizmo->OnBeginDraw(Point(0, 0, 0));
        ASSERT_TRUE(m_pGizmo->IsDragging());
        Cursor(r.nRow);
        m_pGizmo->OnDraw(Point(0, 0, 0));
        EXPECT_NEAR(m_pGizmo->m_fFactor, r.fFactor, 1e-5f);
        EXPECT_EQ(p->m_nScale, r.nScale);
        // One object: the callback hears its scale; the message its old and new scale.
        EXPECT_EQ(Run("local n = factors[#factors] factors = {} return n"), std::to_string(r.nScale));
        EXPECT_EQ(Run("local s = scales[#scales] scales = {} return s"),
                  std::to_string(r.nStart) + ">" + std::to_string(r.nScale));
        EDIT::IEditOp* pOp = nullptr;
        m_pGizmo->OnEndDraw(Point(0, 0, 0), pOp);
        ASSERT_NE(pOp, nullptr);
        EXPECT_STREQ(pOp->GetName(), "Scale Objects");
        EXPECT_FALSE(m_pGizmo->IsDragging());
        EXPECT_EQ(m_pGizmo->m_fFactor, 1.0f);
        Push(pOp);
        EXPECT_EQ(p->GetPos(), Point(2000, 2000, 1000)) << "without ALT the position stays";
        ASSERT_TRUE(Undo());
        EXPECT_EQ(p->m_nScale, r.nStart);
        ASSERT_TRUE(Redo());
        EXPECT_EQ(p->m_nScale, r.nScale);
    }
    EXPECT_EQ(Counter("inits") + "," + Counter("dones"), "5,5");
    // A press that meets no face calls GizmoMissed and starts nothing.
    s_eye = Vec3{0, 0, 50};
    m_pGizmo->OnBeginDraw(Point(7, 8, 9));
    EXPECT_FALSE(m_pGizmo->IsDragging());
    EXPECT_EQ(Run("return #missed, inits"), "1,5");
    EDIT::IEditOp* pOp = nullptr;
    m_pGizmo->OnEndDraw(Point(0, 0, 0), pOp);
    EXPECT_EQ(pOp, nullptr);
}

// Scripts set the largest scale: 0 and below leave scales as they are instead of dividing by it.
TEST_F(ScaleGizmoTest, ANonPositiveMaxScaleLeavesScalesAlone)
{
    Kesh::GameObject* p = Put("Crate", 2000, 2000);
    Kesh::GameObject* q = Put("Crate", 3000, 2000);
    Select({p, q});
    for (int32_t nMax : {0, -5})
    {
        SCOPED_TRACE(nMax);
        V::const_MaxScale.m_nValue = nMax;
        Key(0xA4, true);
        Push(Drag(nMid, {nTop, nBottom}));
        Key(0xA4, false);
        EXPECT_EQ(p->m_nScale, 100);
        EXPECT_EQ(p->GetPos(), Point(2000, 2000, 1000));
        EXPECT_EQ(q->GetPos(), Point(3000, 2000, 1000));
    }
    int32_t nMin = 0, nMaxOut = 0;
    EXPECT_FALSE(EDIT::GizmoScaleLimits(nMin, nMaxOut));
    V::const_MaxScale.m_nValue = 400;
    ASSERT_TRUE(EDIT::GizmoScaleLimits(nMin, nMaxOut));
    EXPECT_EQ(nMin, 25);
    EXPECT_EQ(nMaxOut, 400);
    EXPECT_EQ(EDIT::ClampGizmoScale(std::nan(""), nMin, nMaxOut), 25);
    EXPECT_EQ(EDIT::ClampGizmoScale(1e300, nMin, nMaxOut), 400);
    Push(Drag(nMid, {nTop}));
    EXPECT_EQ(p->m_nScale, 300);
}

// ALT at the press scales positions about the centre too; the release pushes move, scale and
// heights together.
TEST_F(ScaleGizmoTest, AltScalesPositionsAboutTheCentre)
{
    Kesh::GameObject* p = Put("Crate", 2000, 3000);
    Kesh::GameObject* q = Put("Crate", 4000, 3000);
    Select({p, q});
    Key(0xA4, true);
    Frame();
    AimAtFace();
    Cursor(nMid);
    m_pGizmo->OnBeginDraw(Point(0, 0, 0));
    Key(0xA4, false);
    Cursor(nMid - 192); // half way up: factor 2
    m_pGizmo->OnDraw(Point(0, 0, 0));
    EXPECT_NEAR(m_pGizmo->m_fFactor, 2.0f, 1e-6f);
    EXPECT_EQ(p->GetPos(), Point(1000, 3000, 1000));
    EXPECT_EQ(q->GetPos(), Point(5000, 3000, 1000));
    EXPECT_EQ(p->m_nScale, 200);
    // Two objects: the callback hears trunc(factor + 1).
    EXPECT_EQ(Run("return factors[#factors]"), "3");
    EDIT::IEditOp* pOp = nullptr;
    m_pGizmo->OnEndDraw(Point(0, 0, 0), pOp);
    ASSERT_NE(pOp, nullptr);
    auto* t = dynamic_cast<EDIT::TupleEditOp*>(pOp);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->m_first && t->m_second && t->m_third);
    EXPECT_STREQ(t->m_first->GetName(), "Gizmo Move Objects");
    EXPECT_STREQ(t->m_second->GetName(), "Scale Objects");
    EXPECT_STREQ(t->m_third->GetName(), "Vert Gizmo Move Objects");
    Push(pOp);
    ASSERT_TRUE(Undo());
    EXPECT_EQ(p->GetPos(), Point(2000, 3000, 1000));
    EXPECT_EQ(q->GetPos(), Point(4000, 3000, 1000));
    EXPECT_EQ(q->m_nScale, 100);
    ASSERT_TRUE(Redo());
    EXPECT_EQ(q->GetPos(), Point(5000, 3000, 1000));
    EXPECT_EQ(q->m_nScale, 200);
    EXPECT_EQ(Calls(), "") << "crates ask for no messages";
}

// The script scale: its own clamp to 0 ... 255, a step away from an unchanged result, positions
// left alone even after an ALT press, one undoable scale.
TEST_F(ScaleGizmoTest, GizmoScaleObjectsScalesByAPercent)
{
    Kesh::GameObject* p = Put("Crate", 2000, 3000);
    Kesh::GameObject* q = Put("Crate", 4000, 3000);
    Select({p, q});
    Key(0xA4, true);
    Push(Drag(nMid, {nMid}));
    Key(0xA4, false);
    ASSERT_TRUE(m_pGizmo->m_bPositionsToo);
    struct Row
    {
        const char* szPercent;
        int32_t nStart, nScale;
    } rows[] = {
        {"150", 100, 150}, {"100", 100, 99}, {"101", 50, 51}, {"300", 100, 255},
        {"150.7", 100, 150}, {"-50", 100, 0}, {"0.0 / 0.0", 100, 100}, {"1e300", 100, 255},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.szPercent);
        p->SetScale(r.nStart);
        q->SetScale(r.nStart);
        EXPECT_EQ(Run((std::string("return editor.GizmoScaleObjects(") + r.szPercent + ")").c_str()), "");
        EXPECT_EQ(p->m_nScale, r.nScale);
        EXPECT_EQ(q->m_nScale, r.nScale);
        EXPECT_EQ(p->GetPos(), Point(2000, 3000, 1000));
        EXPECT_EQ(q->GetPos(), Point(4000, 3000, 1000));
        ASSERT_TRUE(Undo());
        EXPECT_EQ(q->m_nScale, r.nStart);
    }
    EXPECT_EQ(Run("return editor.GizmoScaleObjects('x') == nil, editor.GizmoScaleObjects() == nil, "
                  "#TakeLuaErrors()"),
              "true,true,2");
    EXPECT_EQ(q->m_nScale, 100);
    // With another brush current the function does nothing.
    Activate("GizmoMove");
    EXPECT_EQ(Run("return editor.GizmoScaleObjects(150)"), "");
    EXPECT_EQ(q->m_nScale, 100);
    EXPECT_EQ(Counter("#factors"), "1") << "the drag's step only";
}

constexpr int32_t nWidth = 320, nHeight = 240;

class ScaleGizmoGL : public gl_test::GLFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(nWidth, nHeight));
        ASSERT_TRUE(MountShaderCache(gl_test::BuildFolder("scale_gizmo_gl_tests")));
        ASSERT_EQ(Vell::g_pEngine, nullptr);
        Vell::CreateImmediateBuffers();
        Vell::GrDone();
        Vell::GrInit();
        m_Saved = Vell::g_EffectInputs;
    }
    void TearDown() override
    {
        Vell::g_EffectInputs = m_Saved;
        Vell::GrDone();
        Vell::DestroyImmediateBuffers();
        GLFixture::TearDown();
    }
    Vell::TEffectInputs m_Saved;
};

// The edges grow with the drag's factor, and the picked face is drawn only while dragging.
TEST_F(ScaleGizmoGL, EdgesFollowTheFactorAndThePickedFaceShowsWhileDragging)
{
    using namespace Vell;
    RenderDevice& d = *m_pDevice;
    TRenderTargetDesc desc;
    desc.width = nWidth;
    desc.height = nHeight;
    desc.format = 3;
    const int32_t hColor = d.CreateRenderTarget(desc);
    desc.format = 27;
    desc.flags = rtfDepthStencil | rtfReadable;
    const int32_t hDepth = d.CreateRenderTarget(desc);
    ASSERT_GE(hColor, 0);
    ASSERT_GE(hDepth, 0);
    d.SetRenderTarget(0, hColor, -1, 0);
    d.SetRenderTarget(-1, hDepth, -1, 0);
    d.SetViewport(Tamb::Box(Tamb::Point(0, 0), Tamb::Point(nWidth, nHeight)));
    MatrixLookAt(&g_EffectInputs.mView, Vec3{0, -30, 2}, Vec3{0, 0, 2}, Vec3{0, 0, 1});
    MatrixPerspectiveFov(&g_EffectInputs.mProjection, 0.9f, float(nWidth) / float(nHeight), 1.0f, 100.0f);

    EDIT::GizmoScaleBrush b;
    b.m_fScale = 1.0f;
    b.RebuildPyramid();
    // The face toward the camera (-y).
    b.m_face[0] = b.m_corners[1];
    b.m_face[1] = b.m_corners[2];
    b.m_face[2] = b.m_corners[3];
    struct Seen
    {
        int32_t nLeft = nWidth, nRight = -1, nYellow = 0;
    };
    auto draw = [&](float fFactor, bool bDragging) {
        d.ClearColor(-1, 0xFF000000u);
        d.ClearDepth(0.0f, 0);
        b.m_fFactor = fFactor;
        b.m_bDragging = bDragging;
        GrReset();
        b.DrawGizmo(Vec3{0, 0, 0});
        GrReset();
        std::vector<uint8_t> px(size_t(nWidth) * nHeight * 4);
        d.ReadImage(hColor, 0, 0, 0, 0, nWidth, nHeight, nWidth * 4, px.data());
        Seen s;
        for (int32_t y = 0; y < nHeight; ++y)
            for (int32_t x = 0; x < nWidth; ++x)
            {
                const uint8_t* p = &px[(size_t(y) * nWidth + x) * 4];
                // Blue, green, red: the edges' cyan and the face's yellow.
                if (p[0] > 150 && p[1] > 150 && p[2] < 40)
                    s.nLeft = std::min(s.nLeft, x), s.nRight = std::max(s.nRight, x);
                if (p[0] < 60 && p[1] > 150 && p[2] > 150)
                    ++s.nYellow;
            }
        return s;
    };
    const Seen one = draw(1.0f, false), twice = draw(2.0f, false), picked = draw(1.0f, true);
    ASSERT_GT(one.nRight, one.nLeft);
    EXPECT_EQ(one.nYellow, 0);
    // Symmetric about the middle column: twice the width, within the edges' radius.
    const int32_t w1 = one.nRight - one.nLeft, w2 = twice.nRight - twice.nLeft;
    EXPECT_NEAR(double(w2) / w1, 2.0, 0.15);
    EXPECT_NEAR(one.nLeft + one.nRight, nWidth, 3);
    EXPECT_GT(picked.nYellow, 200);
    d.SetRenderTarget(0, -1, -1, 0);
    d.SetRenderTarget(-1, -1, -1, 0);
    d.DestroyResource(hColor);
    d.DestroyResource(hDepth);
}

} // namespace
