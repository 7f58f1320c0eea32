// What the shader tests share: the engine's file-system tree over a fresh folder (sources under
// "Shaders/", includes in a pack mounted as "ProjectShaders"), the debug log captured, and an
// OpenGL 4.5 context on Mesa for the program tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Vell/device/reGLFunctions.h"
#include "platform/gl/plGLContext.h"

namespace shader_test {

// Every debug-log line while alive.
class LogTap
{
public:
    LogTap()
    {
        Take();
        Debug::SetOutputDebugString(true);
        Debug::SetDebugOutput(&Capture);
    }
    ~LogTap() { Debug::SetDebugOutput(nullptr); }
    std::string Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::string s;
        s.swap(Text());
        return s;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& Text()
    {
        static std::string s;
        return s;
    }
    static void Capture(const char* sz)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Text() += sz;
    }
};

// The engine's tree over a fresh folder of the build tree; "ProjectShaders" is an in-memory
// pack, so includes come through a mount point as at run time.
class ShaderFs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Root = std::filesystem::path(KESH_BINARY_DIR) / "shader_tests" / info->test_suite_name() / info->name();
        std::filesystem::remove_all(m_Root);
        std::filesystem::create_directories(m_Root / "Shaders");
        ASSERT_EQ(FS::BuildFileSystemTree((m_Root.string() + "/").c_str()), nullptr);
        ASSERT_EQ(FS::MountPack("ProjectShaders", "ProjectShaders.opk", "create,scratch", 1 << 20), nullptr);
    }
    void TearDown() override
    {
        FS::Unmount("ProjectShaders");
        FS::ReleaseMountTargets();
        FS::SetRoot(nullptr);
        FS::ClearCodecs();
    }
    // Writes a file through the root file system.
    static void Write(const std::string& sPath, const std::string& sText)
    {
        const size_t uSlash = sPath.rfind('/');
        if (uSlash != std::string::npos)
            FS::CreateDirectory(sPath.substr(0, uSlash).c_str());
        Tamb::BlockPtr b;
        ASSERT_EQ(FS::Open(b, sPath.c_str(), FS::OpenFlagsWriteWhole), nullptr) << sPath;
        ASSERT_EQ(b->SetSize(sText.size()), nullptr);
        ASSERT_EQ(b->Write(0, sText.data(), sText.size()), nullptr);
    }
    // A file of the root file system; empty when it cannot be read.
    static std::string Read(const std::string& sPath)
    {
        Tamb::BlockPtr b;
        if (FS::Open(b, sPath.c_str(), FS::OpenFlagsRead) || !b)
            return std::string();
        std::string s(size_t(b->GetSize()), '\0');
        b->Read(0, s.data(), s.size());
        return s;
    }

    std::filesystem::path m_Root;
};

// One OpenGL 4.5 core context for the whole test program, its entry points in Vell::g_GL.
inline bool EnsureGLContext()
{
    static Plat::HeadlessGLContext s_Context;
    static bool s_bLoaded = false;
    // A suite that drew on its own surface and dropped it leaves no context current: start over.
    using GetCurrentContext = void* (*)();
    static const auto pfnCurrent = reinterpret_cast<GetCurrentContext>(Plat::GetEglProcAddress("eglGetCurrentContext"));
    if (s_Context.IsCreated() && pfnCurrent && !pfnCurrent())
        s_Context.Destroy();
    if (!s_Context.IsCreated())
    {
        if (!s_Context.Create())
            return false;
        std::string sMissing;
        s_bLoaded = Vell::LoadGLFunctions(Vell::g_GL, Plat::GetEglProcAddress, &sMissing);
        EXPECT_TRUE(s_bLoaded) << "missing " << sMissing;
        Vell::g_nGLVendor =
            Vell::DetectGLVendor(reinterpret_cast<const char*>(Vell::g_GL.glGetString(GL_VENDOR)));
    }
    return s_bLoaded;
}

} // namespace shader_test
