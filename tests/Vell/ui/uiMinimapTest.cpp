// The minimap functions over a small object world: which objects get icons and in what order,
// arrows, and records whose objects are destroyed between the build and the draw.
#include "uiFixture.h"

#include "Kesh/objects/luaObjects.h"
#include "Kesh/objects/objTestWorld.h"
#include "lua/lua.h"

using namespace Vell;
using namespace Vell::UIL;
using ui_test::UIFixture;

namespace {

class UIMinimap : public UIFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because Place needs its Lua state; TearDown drops the world
        // before the base for the same reason.
        UIFixture::SetUp();
        m_World = std::make_unique<kesh_test::TestWorld>();
        m_World->AddClass("Shown", 0, Kesh::efVisibleOnMinimap);
    }
    void TearDown() override
    {
        m_World.reset();
        UIFixture::TearDown();
    }
    // Places an object and, unless bNative, gives it a script table as the global szName.
    Kesh::GameObject* Place(const char* szName, int32_t x, int32_t y, bool bNative = false)
    {
        Kesh::GameObject* o = m_World->Place("Shown", Tamb::Point(x, y, 0));
        if (!bNative)
        {
            // Pushes the object's script value, and lua_setglobal pops it again, so the Lua stack
            // is left balanced. For a native object szName is not used at all.
            Kesh::PushGameObject(L, o);
            lua_setglobal(L, szName);
        }
        return o;
    }
    // Takes the object out of the world and then collects garbage, so that its memory can be
    // reused by the next Place. The pointer must not be used after this.
    void Remove(Kesh::GameObject* o)
    {
        o->RemoveFromWorld(false, nullptr);
        m_World->Map()->CollectGarbage();
    }
    // Copies the records out of the pending stream, so the result stays usable after the next
    // build replaces that stream.
    std::vector<MinimapObjectRecord> Records()
    {
        std::vector<MinimapObjectRecord> a;
        DrawStream& s = GetPendingStream();
        for (size_t o : Find(s, DrawOp::MinimapObject))
            a.push_back(*s.At<MinimapObjectRecord>(o));
        return a;
    }
    // Renders until the latest build is the one shown, which can take many frames while images
    // load. The ASSERT ends only this helper, not the test that called it.
    void RenderShown()
    {
        const uint32_t uBuilt = GetBuildMark();
        for (int i = 0; i < 100000 && GetRenderMark() != uBuilt; ++i)
            RenderUI();
        ASSERT_EQ(GetRenderMark(), uBuilt);
    }

    std::unique_ptr<kesh_test::TestWorld> m_World;
};

} // namespace

TEST_F(UIMinimap, IconsInZOrderArrowsAndObjectsWithoutScriptObjects)
{
    Kesh::GameObject* ref = Place("ref", 10000, 10000);
    Kesh::GameObject* a = Place("a", 10100, 10000);
    Place("b", 10200, 10000);
    Place("c", 10000, 10100);
    Kesh::GameObject* d = Place("", 10000, 10200, true);
    Place("far", 20000, 10000);
    // With a range of 1000, a, b and c lie 100 to 200 units from ref and far lies 10000 away. c
    // gets no z-order, so it counts as 0, and its colour is what identifies it in the first
    // record.
    EXPECT_EQ(Run(R"(
        for _, o in ipairs({a, b, c, far}) do o.minimap_icon = "UI/b.dds" end
        a.minimap_icon_zorder, b.minimap_icon_zorder = 5, -1
        c.minimap_icon_color = 0xFF00FF00
        a.minimap_arrow_icon, a.minimap_arrow_icon_flags = "UI/b.dds", 1
        return "ok")"),
              "ok");
    BuildScript(R"(UIL.DrawMinimapGameObjects(ref, box(0, 0, 200, 200), 1000, ""))");
    std::vector<MinimapObjectRecord> r = Records();
    ASSERT_EQ(r.size(), 3u) << "the native object and the far one are left out";
    EXPECT_EQ(r[0].uColor, 0xFE00FF00u) << "z-order 0 first, alpha 255 written as 254";
    EXPECT_EQ(r[1].hObject, a->m_hHandle) << "then 5";
    EXPECT_NE(r[2].hObject, a->m_hHandle) << "-1 after 5";
    for (const MinimapObjectRecord& m : r)
    {
        EXPECT_EQ(m.hReference, ref->m_hHandle);
        EXPECT_EQ(m.src.min.z, 1000);
        EXPECT_NE(m.hObject, d->m_hHandle);
    }
    // Only a was given an arrow icon. Its script flags of 1 come out as 3 in the record, so the
    // writer adds a bit of its own.
    BuildScript(R"(UIL.DrawMinimapArrows(ref, box(0, 0, 200, 200), 100, 90, {a, b}))");
    r = Records();
    ASSERT_EQ(r.size(), 1u) << "no arrow without minimap_arrow_icon";
    EXPECT_EQ(r[0].nFlags, 3);
    EXPECT_EQ(r[0].src.max.z, 90);
    BuildScript(R"(UIL.DrawMinimapGameObjects(nil, box(0, 0, 200, 200), 1000, "UI/b.dds"))");
    EXPECT_TRUE(Records().empty()) << "a nil reference draws nothing";
}

TEST_F(UIMinimap, ObjectsDestroyedAfterTheBuildAreNotDrawn)
{
    Place("ref", 10000, 10000);
    Kesh::GameObject* a = Place("a", 10100, 10000);
    Place("b", 10000, 10100);
    EXPECT_EQ(Run(R"(a.minimap_icon, b.minimap_icon = "UI/b.dds", "UI/b.dds" return "ok")"), "ok");
    BuildScript(R"(UIL.DrawMinimapGameObjects(ref, box(0, 0, 200, 200), 1000, ""))");
    ASSERT_EQ(Records().size(), 2u);
    RenderShown();
    EXPECT_EQ(GetVertices().size(), 12u);
    // 100 units from the reference at a range of 1000 over 100 pixels: 10 pixels off the
    // centre, the 16-pixel icon centred there.
    float x1 = 1e9f, x2 = 1e9f;
    // Turns clip-space x into pixels of a 1280-pixel-wide screen and takes the left edge of each
    // icon: the first six vertices are one icon, the next six the other.
    for (int i = 0; i < 6; ++i)
        x1 = std::min(x1, (GetVertices()[i].x + 1.0f) * 640.0f), x2 = std::min(x2, (GetVertices()[i + 6].x + 1.0f) * 640.0f);
    // The centre is at 100, plus 10 pixels of offset, minus half of the 16-pixel icon: 102. Using
    // max and min here avoids relying on which of the two icons was written first.
    EXPECT_NEAR(std::max(x1, x2), 102.0f, 0.01f) << "a, to the right";
    // b is offset only in y, so its left edge is 100 - 8 = 92.
    EXPECT_NEAR(std::min(x1, x2), 92.0f, 0.01f) << "b, below";
    Remove(a);
    // Memory of the destroyed object is reused by the next one.
    Place("c", 10100, 10000);
    // No new build happens here: the same stream is drawn again, so the record of a must be
    // dropped at draw time. The new object stands at the same place and must not be taken for a.
    RenderUI();
    EXPECT_EQ(GetVertices().size(), 6u) << "the destroyed object's icon is gone";
}

TEST_F(UIMinimap, MapImageOfAGoneReferenceDrawsNothing)
{
    Kesh::GameObject* ref = Place("ref", 12800, 12800);
    // ref has no icon of its own, so the single record is the map image.
    BuildScript(R"(UIL.DrawMinimapGameObjects(ref, box(0, 0, 200, 200), 1000, "UI/a.dds"))");
    ASSERT_EQ(Records().size(), 1u);
    RenderShown();
    EXPECT_EQ(GetVertices().size(), 6u) << "the map image covers the minimap rectangle";
    Remove(ref);
    // The stream still holds the record, but its reference object no longer resolves, so even the
    // map image is left out.
    RenderUI();
    EXPECT_TRUE(GetVertices().empty());
}

TEST_F(UIMinimap, ImageFunctions)
{
    EXPECT_EQ(Run(R"(return UIL.MeasureImage(""))"), "0,0");
    EXPECT_EQ(Run(R"(return UIL.MeasureImage("UI/a.dds"))"), "64,32");
    EXPECT_EQ(Run(R"(UIL.UnloadImage("UI/never.dds") return UIL.GetImageCacheUsage())"), "0");
    EXPECT_TRUE(State().aUnloadQueue.empty()) << "an unknown path queues nothing";
    // Three requests but one list entry: the empty path and the bare folder are ignored without an
    // error.
    EXPECT_EQ(Run(R"(UIL.RequestImage("UI/b.dds") UIL.RequestImage("") UIL.RequestImage("UI/") return "ok")"), "ok");
    EXPECT_EQ(State().aReloadList.size(), 1u);
    // Reloading goes through the unload queue, which the next RenderUI empties.
    EXPECT_EQ(Run(R"(UIL.ReloadImage("UI/b.dds") return "ok")"), "ok");
    EXPECT_EQ(State().aUnloadQueue.size(), 1u);
    RenderUI();
    EXPECT_TRUE(State().aUnloadQueue.empty()) << "the next frame unloads it";
    EXPECT_EQ(Run(R"(UIL.UnloadImage("UI/b.dds") return "ok")"), "ok");
    EXPECT_EQ(State().aUnloadQueue.size(), 1u) << "a known image is queued for unloading";
    RenderUI();
    EXPECT_TRUE(State().aUnloadQueue.empty());
    // Drawn again, it loads again: the stream that names it is shown.
    Build([] { WriteImage("UI/b.dds", Tamb::Box(Tamb::Point(0, 0), Tamb::Point(16, 16)), EmptyBox(), 0xFFFFFFFF, 0, 0, 1,
                          false, false); });
    RenderShown();
    EXPECT_EQ(GetVertices().size(), 6u);
    // A wrong argument list raises one Lua error, and TakeLuaErrors collects it.
    Run(R"(UIL.MeasureImage(1, 2))");
    EXPECT_EQ(TakeLuaErrors().size(), 1u);
}

TEST_F(UIMinimap, ImageSourceLeftOfTheImageMovesTheDestination)
{
    Build([] {
        // The source is 50 texels wide over 100 destination pixels, so one texel covers 2 pixels.
        // The 10 texels left of the image are cut off: the source starts at 0 and the destination
        // moves right by 20.
        WriteImage("UI/a.dds", Tamb::Box(Tamb::Point(0, 0), Tamb::Point(100, 10)),
                   Tamb::Box(Tamb::Point(-10, 0), Tamb::Point(40, 32)), 0xFFFFFFFF, 0, 0, 1, false, false);
    });
    const auto o = Find(GetPendingStream(), DrawOp::Image);
    ASSERT_EQ(o.size(), 1u);
    const ImageRecord* r = GetPendingStream().At<ImageRecord>(o[0]);
    EXPECT_EQ(r->dest.min.x, 100 * 10 / 50);
    EXPECT_EQ(r->src.min.x, 0);
}
