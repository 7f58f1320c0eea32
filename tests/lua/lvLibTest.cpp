/*
 * Runs script rows on a state opened in SetUp and closed in TearDown, after which the allocator's
 * live count must be zero again. The temporary folder class supplies real files, and its path
 * replaces the $D marks in test texts.
 */
#include "lvLibTest.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <stdlib.h>

namespace fs = std::filesystem;

void lvLibTest::SetUp() {
    L = lvTestOpen(&alloc);
    ASSERT_NE(L, nullptr);
}

void lvLibTest::TearDown() {
    // TearDown still runs when the assertion in SetUp has failed, so L can be null here.
    if (L) lua_close(L);
    EXPECT_EQ(alloc.live, 0u);
}

void lvLibTest::Open(const char* name, lua_CFunction open) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

void lvLibTest::RunCases(const lvCase* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(Run(cases[i].code), Want(cases[i].want)) << cases[i].code;
    EXPECT_EQ(lua_gettop(L), 0);
}

lvTempDir::lvTempDir() {
    char templ[] = "/tmp/lvtestXXXXXX";
    if (mkdtemp(templ) != nullptr) m_path = templ;
    EXPECT_FALSE(m_path.empty());
}

lvTempDir::~lvTempDir() {
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
}

void lvTempDir::Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(m_path) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string lvTempDir::Read(const std::string& rel) const {
    std::ifstream in(fs::path(m_path) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lvTempDir::InDir(std::string text) const {
    // The search resumes behind the inserted path, so its own text is not scanned again: with a
    // 17-character path put in at 4, it goes on at 21.
    for (size_t at = text.find("$D"); at != std::string::npos; at = text.find("$D", at + m_path.size()))
        text.replace(at, 2, m_path);
    return text;
}
