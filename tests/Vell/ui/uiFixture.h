// The UI renderer on a recording device of 1280 x 1024 with a texture manager over a folder of
// small DDS images, and a script state with the `UIL` table: builds run a callable or a script
// function, renders run the whole render-thread cycle.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Kesh/luaStateFixture.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/ui/luaUIL.h"
#include "Vell/ui/uiInternal.h"
#include "Vell/ui/uiRenderer.h"

namespace ui_test {

inline std::vector<uint8_t> Dds(uint32_t w, uint32_t h, bool bDxt1 = false)
{
    image_test::DdsSpec s;
    s.w = w;
    s.h = h;
    s.uFourCC = bDxt1 ? image_test::FourCC("DXT1") : 0;
    s.nPayload = bDxt1 ? size_t((w + 3) / 4) * ((h + 3) / 4) * 8 : size_t(w) * h * 4;
    return image_test::MakeDds(s);
}

inline constexpr float kFullUV[4] = {0, 0, 1, 1};

// Pixels of a vertex of the fixture's 1280 x 1024 target.
inline float Px(const Vell::UIL::UIVertex& v)
{
    return (v.x + 1.0f) * 640.0f;
}
inline float Py(const Vell::UIL::UIVertex& v)
{
    return (v.y + 1.0f) * 512.0f;
}

class FnRenderer final : public Vell::IUILRenderer
{
public:
    explicit FnRenderer(std::function<void()> f) : m_f(std::move(f)) {}
    void Render() override { m_f(); }
    std::function<void()> m_f;
};

// One Draw call of the trace: primitive, count, first vertex.
struct DrawCall
{
    int nPrimitive, nCount, nFirst;
};

class UIFixture : public LuaStateTest
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        FS::SetRoot(fs);
        for (const char* sz : {"gold-master-error", "error_bc", "error_nm", "error_rm", "error_ao", "error_si",
                               "error_colorization"})
            Write(std::string("CommonAssets/System/") + sz + ".dds", Dds(4, 4));
        Write("UI/a.dds", Dds(64, 32));
        Write("UI/b.dds", Dds(16, 16));
        Write("UI/half.dds", Dds(1024, 4, true));
        Write("UI/wide.dds", Dds(1028, 4, true));
        Vell::MarkRenderThread();
        m_Device.Init();
        m_Device.UpdateBackbufferSize();
        Vell::g_pRenderDevice = &m_Device;
        Vell::InitTextureManager(false);
        Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
        Vell::UIL::InitRenderer();
        Kesh::RegisterUILLua(L);
    }
    void TearDown() override
    {
        Vell::UIL::DoneRenderer();
        Kesh::Vars::vell_DisableDrawCalls.Set(0);
        Vell::DestroyTextureManager();
        Vell::g_pRenderDevice = nullptr;
        FS::SetRoot(nullptr);
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
        LuaStateTest::TearDown();
    }
    void Write(const std::string& sPath, const std::vector<uint8_t>& bytes)
    {
        fstest::WriteFileBelow(m_Dir, sPath, bytes);
    }
    // One build through a callable renderer.
    void Build(std::function<void()> f)
    {
        FnRenderer r(std::move(f));
        Vell::UIL::RegisterRenderer(&r, 0);
        Vell::UIL::Invalidate();
        Vell::UIL::BuildDrawStreams();
        Vell::UIL::UnregisterRenderer(&r);
    }
    // One build through a script chunk run as the renderer.
    void BuildScript(const std::string& sCode)
    {
        Build([&] { m_sResult = Run(sCode.c_str()); });
    }
    std::vector<DrawCall> Draws()
    {
        std::vector<DrawCall> a;
        for (const std::string& s : m_Device.TakeTrace())
        {
            DrawCall c{};
            if (std::sscanf(s.c_str(), "Draw(%d, %d, %d)", &c.nPrimitive, &c.nCount, &c.nFirst) == 3)
                a.push_back(c);
        }
        return a;
    }
    // The opcodes of a stream in order.
    static std::vector<int> Ops(const Vell::UIL::DrawStream& s)
    {
        std::vector<int> a;
        for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
            a.push_back(s.HeaderAt(o)->uOp);
        return a;
    }
    // The payload offsets of a stream's records of one opcode.
    static std::vector<size_t> Find(const Vell::UIL::DrawStream& s, Vell::UIL::DrawOp op)
    {
        std::vector<size_t> a;
        for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
            if (s.HeaderAt(o)->uOp == uint16_t(op))
                a.push_back(o);
        return a;
    }

    fstest::TempDir m_Dir;
    Vell::RecordingRenderDevice m_Device{Vell::rdtOpenGL, 1280, 1024};
    std::string m_sResult;
};

} // namespace ui_test
