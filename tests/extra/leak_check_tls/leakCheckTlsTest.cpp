// Loads the module, frees a heap block that starts 16 bytes into a page and has the module's
// thread-local block allocated in its place; the leak check at exit must then finish cleanly.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int nMaxTries = 1 << 16;
void* s_aKept[nMaxTries]; // reachable, so the blocks passed over are no leaks
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    void* hModule = dlopen(argv[1], RTLD_NOW);
    if (!hModule)
    {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    auto pfnGet = reinterpret_cast<char* (*)()>(dlsym(hModule, "GetThreadBlock"));
    if (!pfnGet)
        return 2;

    void* pSlot = nullptr;
    for (int i = 0; i < nMaxTries && !pSlot; ++i)
    {
        s_aKept[i] = std::malloc(sizeof(char[24]));
        if ((reinterpret_cast<uintptr_t>(s_aKept[i]) & 4095) == 16)
        {
            pSlot = s_aKept[i];
            s_aKept[i] = nullptr;
        }
    }
    if (!pSlot)
    {
        std::fprintf(stderr, "no heap block 16 bytes into a page\n");
        return 3;
    }
    const uintptr_t uSlot = reinterpret_cast<uintptr_t>(pSlot);
    std::free(pSlot);
    char* pBlock = pfnGet();
    if (reinterpret_cast<uintptr_t>(pBlock) != uSlot)
    {
        std::fprintf(stderr, "the thread-local block is at %p, not in the freed block\n", static_cast<void*>(pBlock));
        return 3;
    }
    pBlock[0] = 1;
    return 0;
}
