// A script state for compiler tests: compiles text and hands back the listing or the error.
#pragma once

#include "lvDo.h"
#include "lvGC.h"
#include "lvLex.h"
#include "lvListing.h"
#include "lvState.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lvtest {

inline void* TestAlloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

struct StringReader {
    const char* data;
    size_t size;
    bool done = false;
};

inline const char* ReadString(lua_State*, void* ud, size_t* sz) {
    auto* r = static_cast<StringReader*>(ud);
    if (r->done) {
        *sz = 0;
        return nullptr;
    }
    r->done = true;
    *sz = r->size;
    return r->data;
}

struct Compiled {
    int status = -1;
    std::string error;     // message of a failed compilation
    std::string listing;   // main function only
    std::string all;       // with nested functions
    std::vector<int> lines;  // line of each instruction of the main function
};

// Restores the process-wide filter flags after a test that changes them.
struct FilterFlags {
    int a = lua_keep_assert, d = lua_keep_dbg;
    FilterFlags(int keepAssert, int keepDbg) {
        lua_keep_assert = keepAssert;
        lua_keep_dbg = keepDbg;
    }
    ~FilterFlags() {
        lua_keep_assert = a;
        lua_keep_dbg = d;
    }
};

class CompileTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = lua_newstate(TestAlloc, nullptr);
        ASSERT_NE(L, nullptr);
    }
    void TearDown() override {
        if (L) lua_close(L);
    }

    Compiled Compile(const std::string& text, const char* name = nullptr) {
        Compiled out;
        StringReader reader{text.data(), text.size()};
        lua_InStream z;
        lua_zio_init(L, &z, ReadString, &reader);
        ptrdiff_t base = lv_savestack(L, L->top);  // the stack may move
        std::string chunk = name ? name : text;
        out.status = lua_parse_protected(L, &z, chunk.c_str(), "bt");
        if (out.status == LUA_OK) {
            const lua_Proto* p = lv_clLvalue(L->top - 1)->p;
            out.listing = lua_listing(p);
            out.all = lua_listing_all(p);
            out.lines.assign(p->lineinfo, p->lineinfo + p->sizelineinfo);
        } else if (lv_isstring(L->top - 1)) {
            out.error.assign(lv_svalue(L->top - 1), lv_vslen(L->top - 1));
        }
        L->top = lv_restorestack(L, base);
        return out;
    }

    std::string Listing(const std::string& text) {
        Compiled c = Compile(text);
        EXPECT_EQ(c.status, LUA_OK) << text << "\n" << c.error;
        return c.listing;
    }

    lua_State* L = nullptr;
};

}  // namespace lvtest
