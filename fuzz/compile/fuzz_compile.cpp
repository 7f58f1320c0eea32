// Compiles arbitrary bytes as script text. The first byte picks the call-filter flags, a
// collector stress mode and the block size the reader hands out; the rest is the text.
#include "lvDo.h"
#include "lvGC.h"
#include "lvLex.h"
#include "lvListing.h"
#include "lvState.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

struct Reader {
    const char* data;
    size_t left;
    size_t block;
};

const char* Read(lua_State*, void* ud, size_t* sz) {
    auto* r = static_cast<Reader*>(ud);
    if (r->left == 0) {
        *sz = 0;
        return nullptr;
    }
    size_t n = r->left < r->block ? r->left : r->block;
    const char* p = r->data;
    r->data += n;
    r->left -= n;
    *sz = n;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    lua_keep_assert = (mode & 1) ? 0 : 1;
    lua_keep_dbg = (mode & 2) ? 0 : 1;
    static const size_t kBlocks[] = {1, 7, 64, 1 << 20};
    Reader reader{reinterpret_cast<const char*>(data + 1), size - 1, kBlocks[(mode >> 3) & 3]};

    lua_State* L = lua_newstate(Alloc, nullptr);
    if (!L) return 0;
    G(L)->gcstress = (mode & 4) ? 1 : 0;  // a collector step at every allocation
    lua_InStream z;
    lua_zio_init(L, &z, Read, &reader);
    int status = lua_parse_protected(L, &z, "=fuzz", "t");
    if (status == LUA_OK) {
        volatile size_t n = lua_listing_all(lv_clLvalue(L->top - 1)->p).size();
        (void)n;
    }
    lua_close(L);
    return 0;
}
