// Fixture of the VM's library tests: a state on a leak-checked allocator with the harness's
// base functions, the libraries a test opens, and table-driven script cases.
#pragma once

#include "lvTestLib.h"

#include "lua/lauxlib.h"
#include "lua/lua.h"
#include "lua/lualib.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One row: a chunk and the text lvTestRun gives for it (results joined by ",", or "ERR: ...").
struct lvCase {
    const char* code;
    std::string want;
};

class lvLibTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;   // closes the state; every byte must be back
    // Opens a library as the engine does: luaL_requiref with the global set.
    void Open(const char* name, lua_CFunction open);
    virtual std::string Run(const char* code) { return lvTestRun(L, code); }
    // The text a row expects; fixtures may fill in placeholders.
    virtual std::string Want(const std::string& want) { return want; }
    void RunCases(const lvCase* cases, size_t n);
    template <size_t N> void RunCases(const lvCase (&cases)[N]) { RunCases(cases, N); }
    void RunCases(const std::vector<lvCase>& cases) { RunCases(cases.data(), cases.size()); }

    lvTestAlloc alloc;
    lua_State* L = nullptr;
};

// A temporary folder, removed with everything in it; "$D" in texts stands for its path.
class lvTempDir {
public:
    lvTempDir();
    ~lvTempDir();
    lvTempDir(const lvTempDir&) = delete;
    lvTempDir& operator=(const lvTempDir&) = delete;
    const std::string& Path() const { return m_path; }
    void Write(const std::string& rel, const std::string& text) const;   // makes sub-folders
    std::string Read(const std::string& rel) const;
    std::string InDir(std::string text) const;

private:
    std::string m_path;
};
