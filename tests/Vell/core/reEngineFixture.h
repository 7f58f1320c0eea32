// The renderer's tests start it from a script state over a fake window system with one
// 1920 x 1080 monitor and a 1024 x 720 window asked for; tear-down releases the renderer and
// puts back every setting the fixture or a test changed.
#pragma once

#include "Kesh/input/inputFixture.h"
#include "Kesh/luaStateFixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Kesh/vars/varCatalogue.h"
#include "Vell/core/reEngine.h"

class RenderEngineTest : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Plat::SetWindowSystem(&ws);
        kesh_test::ResetInputState();
        ws.AddMonitor(0, 0, 1920, 1080);
        Kesh::Vars::config_Width.Set(1024);
        Kesh::Vars::config_Height.Set(720);
    }
    // Derived fixtures release what they started first, then call this.
    void TearDown() override
    {
        Vell::ReleaseEngine();
        kesh_test::ResetInputState();
        Plat::SetWindowSystem(nullptr);
        Kesh::Vars::config_GraphicsApi.Set(std::string());
        Kesh::Vars::config_Adapter.Set(0);
        Kesh::Vars::config_Width.Set(0);
        Kesh::Vars::config_Height.Set(0);
        Kesh::Vars::config_MaxVramMb.Set(0);
        Kesh::Vars::vell_ResumeFailedRender.Set(0);
        Kesh::Vars::vell_EnableMSAA.Set(std::string());
        LuaStateTest::TearDown();
    }
    // Whether a line logged since the last take starts with sPrefix.
    bool Logged(const std::string& sPrefix)
    {
        const std::vector<std::string> lines = TakeLog();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& s) { return s.rfind(sPrefix, 0) == 0; });
    }

    kesh_test::FakeWindowSystem ws;
};
