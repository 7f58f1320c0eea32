/*
 * Fills the entry-point table through a lookup function supplied by the caller, and classifies
 * drivers by searching their vendor and renderer texts. LoadGLFunctions runs LoadOne for each line
 * of the macro list and goes on after a failure. Neither classifier writes g_nGLVendor; the caller
 * stores the result.
 */
#include "Vell/device/reGLFunctions.h"

#include <cstring>

namespace Vell {

GLFunctions g_GL;
int32_t g_nGLVendor = glvOther;

namespace {

template <typename F>
bool LoadOne(F& pfn, GLProcLookup pfnLookup, const char* szName, const char* szSecond, bool bOptional,
             std::string* pMissing, bool& bAll)
{
    void* p = pfnLookup(szName);
    // The second name is tried when the first gives null, as with glBlitFramebuffer and then
    // glBlitFramebufferEXT. A missing entry is stored as null, which also overwrites a pointer
    // left from an earlier load.
    if (!p && szSecond)
        p = pfnLookup(szSecond);
    pfn = reinterpret_cast<F>(p);
    // bAll is both the result and the mark that a name was already reported: once it is false,
    // later missing entries do not replace the first name. When nothing required is missing,
    // pMissing is left untouched.
    if (!p && !bOptional && bAll)
    {
        bAll = false;
        if (pMissing)
            *pMissing = szName;
    }
    return p != nullptr;
}

} // namespace

bool LoadGLFunctions(GLFunctions& gl, GLProcLookup pfnLookup, std::string* pMissing)
{
    bool bAll = true;
#define KESH_GL_LOAD(name, optional, second) LoadOne(gl.name, pfnLookup, #name, second, optional, pMissing, bAll);
    KESH_GL_FUNCTIONS(KESH_GL_LOAD)
#undef KESH_GL_LOAD
    return bAll;
}

int32_t DetectGLVendor(const char* szVendor)
{
    if (!szVendor)
        return glvOther;
    static const char* const s_aNames[] = {"ATI", "NVIDIA", "Intel", "Apple", "Imagination"};
    // The search respects case, and that matters: "NVIDIA Corporation" contains "ati" but not
    // "ATI", so it passes index 0, matches at index 1 and returns 2, glvNVIDIA.
    for (int32_t i = 0; i < 5; ++i)
        if (std::strstr(szVendor, s_aNames[i]))
            return i + 1;
    return glvOther;
}

bool IsCpuRasterizer(const char* szRenderer)
{
    // A null text gives false, since strstr must not receive one.
    return szRenderer && (std::strstr(szRenderer, "llvmpipe") || std::strstr(szRenderer, "softpipe"));
}

} // namespace Vell
