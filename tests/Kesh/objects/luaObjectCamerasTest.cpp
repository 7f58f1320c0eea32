// Objects and the views' cameras: SnapToCamera, and drag selections that turn with the camera.
#include "objScriptWorld.h"
#include "session/sesViewsLayout.h"

namespace {

class ObjectCameras : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        m_pWorld = std::make_unique<kesh_test::ObjectScriptWorld>();
        ASSERT_EQ(Run(kesh_test::ObjectScriptPrelude().c_str()), "");
        m_Views.SetViewCount(1);
        Kesh::GetObjectWorld().pViews = &m_Views;
    }
    void TearDown() override
    {
        Kesh::GetObjectWorld().pViews = nullptr;
        m_pWorld.reset();
        LuaStateTest::TearDown();
    }
    std::unique_ptr<kesh_test::ObjectScriptWorld> m_pWorld;
    Kesh::ViewsLayout m_Views;
};

} // namespace

TEST_F(ObjectCameras, SnapToCameraTakesItsPositionAndLooksAlongIt)
{
    Vell::Camera* pCamera = m_Views.GetCamera(0);
    ASSERT_TRUE(pCamera);
    // No position yet: nothing happens.
    EXPECT_EQ(Run("o = Place('Unit', 5, 6, 7) o:SnapToCamera() return tostring(o:GetPos())"), "(5, 6, 7)");
    pCamera->m_frame.SetPosition(10.0f, 20.5f, 3.0f);
    pCamera->m_frame.m_aRot[2][0] = 0.0f, pCamera->m_frame.m_aRot[2][1] = 2.0f, pCamera->m_frame.m_aRot[2][2] = 0.0f;
    EXPECT_EQ(Run(R"(
        o:SnapToCamera()
        local up = o:RotateAxis(point(0, 0, 4096))
        return tostring(o:GetPos()), up:y() > 4088 and up:x() > -8 and up:x() < 8 and up:z() > -8 and up:z() < 8)"),
              "(1000, 2050, 300),true");
    // A view beyond the layout and bad arguments do nothing, without a report.
    EXPECT_EQ(Run("o:SnapToCamera(7) o:SnapToCamera('x') return tostring(o:GetPos())"), "(1000, 2050, 300)");
}

TEST_F(ObjectCameras, DragSelectionsTurnWithTheCamera)
{
    ASSERT_EQ(Run("a = Place('Unit', 1000, 500, 0) b = Place('Unit', 1800, 200, 0)"), "");
    const char* szDrag = R"(
        local list, corners = GetObjectsFromDragRect("Unit", point(0, 0), point(2000, 1000))
        local ids = {}
        for i, o in ipairs(list) do ids[i] = o == a and "a" or "b" end
        table.sort(ids)
        return table.concat(ids, " "), tostring(corners[2]), tostring(corners[4]))";
    // No active controller: the axis rectangle.
    EXPECT_EQ(Run(szDrag), "a b,(2000, 0),(0, 1000)");
    // A camera looking along (1, 1): yaw 18900, the free corners turn by -5400 about the centre.
    Kesh::View* pView = m_Views.GetView(0);
    pView->m_Frame.m_aRot[2][0] = 0.7071f, pView->m_Frame.m_aRot[2][1] = 0.7071f;
    Vell::FlyingCam cam;
    cam.m_pFrame = &pView->m_Frame;
    pView->m_pActiveController = &cam;
    EXPECT_EQ(Run(szDrag), "a,(500, -500),(1500, 1500)");
    pView->m_pActiveController = nullptr;
}
