// Fixtures of the terrain tests: a scratch folder as the root file system, terrains filled from
// a height function, error lines captured, and text dumps of pass grids.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"

namespace terrain_test {

// The debugger copies (error lines among them) while alive.
class ErrorLines
{
public:
    ErrorLines()
    {
        Lines().clear();
        Debug::SetDebugOutput([](const char* sz) {
            std::lock_guard<std::mutex> lock(Lock());
            Lines().push_back(sz);
        });
    }
    ~ErrorLines() { Debug::SetDebugOutput(nullptr); }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(Lock());
        std::vector<std::string> v;
        v.swap(Lines());
        return v;
    }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> s;
        return s;
    }
    static std::mutex& Lock()
    {
        static std::mutex m;
        return m;
    }
};

// A scratch folder as the root file system while alive.
class ScratchRoot
{
public:
    ScratchRoot()
    {
        Tamb::RegisterPageCodecs();
        FS::GetRoot(m_Old);
        Tamb::FileSystemPtr fs;
        EXPECT_EQ(Tamb::CreateWinFS(fs, m_Dir.Root().c_str()), nullptr);
        FS::SetRoot(fs);
    }
    ~ScratchRoot() { FS::SetRoot(m_Old); }
    std::string operator/(const std::string& s) const { return m_Dir / s; }
    void MakeFolder(const std::string& s) { ASSERT_EQ(FS::CreateDirectory(s.c_str()), nullptr); }

private:
    fstest::TempDir m_Dir;
    Tamb::FileSystemPtr m_Old;
};

inline Tamb::Box B(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return Tamb::Box(Tamb::Point(x0, y0), Tamb::Point(x1, y1));
}

using HeightFn = std::function<int32_t(int32_t i, int32_t j)>;

inline std::unique_ptr<Kesh::Terrain> MakeTerrain(int32_t w, int32_t h, int32_t border, const HeightFn& height)
{
    auto t = std::make_unique<Kesh::Terrain>();
    EXPECT_EQ(t->Init(w, h, border), nullptr);
    for (int32_t j = 0; j < h; ++j)
        for (int32_t i = 0; i < w; ++i)
            t->GetHeightMap()[int64_t(j) * w + i] = uint16_t(height(i, j));
    for (int64_t k = 0; k < int64_t(w - 1) * (h - 1); ++k)
        t->GetTypeMap()[k] = 0;
    t->ResetPassGrids();
    return t;
}

// One text row per pass-grid row, '#' impassable and '.' passable, cells x0..x1 of rows y0..y1.
inline std::string DumpPass(Kesh::Terrain& t, uint32_t uFlags, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    std::string s;
    for (int32_t y = y0; y <= y1; ++y)
    {
        for (int32_t x = x0; x <= x1; ++x)
            s += t.IsPassableCell(x, y, uFlags) ? '.' : '#';
        s += '\n';
    }
    return s;
}

} // namespace terrain_test
