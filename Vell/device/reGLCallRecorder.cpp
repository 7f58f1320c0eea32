/*
 * Replaces the entries of a GL table with generated hooks that report to the active recorder and
 * then call the driver. One macro list produces the indices, the names and the hooks, so an index
 * means the same entry in all three. The hooks are plain functions with no object argument, which
 * is why the recorder and the driver's table are also kept in file-level variables. These are not
 * synchronised.
 */
#include "Vell/device/reGLCallRecorder.h"

#include <cassert>
#include <cstring>

namespace Vell {

namespace {

enum EGLEntry : int32_t
{
// The prefix keeps the enumerators apart from the GL functions of the same names. The closing
// nGLEntries equals the length of the list.
#define KESH_GL_INDEX(name, optional, second) glx_##name,
    KESH_GL_FUNCTIONS(KESH_GL_INDEX)
#undef KESH_GL_INDEX
        nGLEntries
};

const char* const s_aNames[nGLEntries] = {
#define KESH_GL_NAME(name, optional, second) #name,
    KESH_GL_FUNCTIONS(KESH_GL_NAME)
#undef KESH_GL_NAME
};

GLCallRecorder* s_pActive = nullptr;
GLFunctions s_Driver; // the driver's entries the hooks call on

// One hook per entry: note the call, then the driver's function with the same arguments.
template <int32_t nIndex, auto GLFunctions::*pEntry, typename F>
struct Hook;

// Splits the entry's pointer type into result and arguments, so each hook has exactly the
// signature of the function it replaces. An entry whose type did not match this pattern would fail
// to compile.
template <int32_t nIndex, auto GLFunctions::*pEntry, typename R, typename... A>
struct Hook<nIndex, pEntry, R(APIENTRY*)(A...)>
{
    static R APIENTRY Call(A... a)
    {
        // Noted before the driver runs, so the trace shows the order in which calls were issued.
        s_pActive->Note(nIndex);
        return (s_Driver.*pEntry)(a...);
    }
};

} // namespace

// m_Driver copies the table in the initialiser list, before the body overwrites any entry. Copying
// later would save the hooks themselves, and each hook would then call itself.
GLCallRecorder::GLCallRecorder(GLFunctions& gl) : m_Table(gl), m_Driver(gl), m_aCounts(nGLEntries, 0)
{
    assert(!s_pActive);
    s_pActive = this;
    s_Driver = gl;
// Null entries are left null so that code testing an optional entry still sees it as absent.
#define KESH_GL_HOOK(name, optional, second)                                                               \
    if (gl.name)                                                                                           \
        gl.name = &Hook<glx_##name, &GLFunctions::name, decltype(GLFunctions::name)>::Call;
    KESH_GL_FUNCTIONS(KESH_GL_HOOK)
#undef KESH_GL_HOOK
}

// Restores the complete table, so entries changed by others during the recorder's life are lost as
// well. The table must still exist, as it is held by reference, and no hook address may be called
// afterwards because s_pActive is null.
GLCallRecorder::~GLCallRecorder()
{
    m_Table = m_Driver;
    s_Driver = GLFunctions();
    s_pActive = nullptr;
}

void GLCallRecorder::Note(int32_t nIndex)
{
    ++m_nCalls;
    ++m_aCounts[size_t(nIndex)];
    // Counting costs two increments; the trace grows by 2 bytes a call until Clear, so it can
    // become large. The list has far fewer entries than a uint16_t can index.
    if (m_bKeepTrace)
        m_aTrace.push_back(uint16_t(nIndex));
}

int64_t GLCallRecorder::GetCallCount(const char* szName) const
{
    // Compares text over the whole list, which suits occasional queries after a run. The name must
    // match exactly, including case.
    for (int32_t i = 0; i < nGLEntries; ++i)
        if (std::strcmp(s_aNames[i], szName) == 0)
            return m_aCounts[size_t(i)];
    return 0;
}

std::vector<std::string> GLCallRecorder::GetTrace() const
{
    std::vector<std::string> a;
    a.reserve(m_aTrace.size());
    for (uint16_t n : m_aTrace)
        a.emplace_back(s_aNames[n]);
    return a;
}

// Leaves m_bKeepTrace as it is, so a trace that was on goes on from empty.
void GLCallRecorder::Clear()
{
    m_nCalls = 0;
    m_aCounts.assign(nGLEntries, 0);
    m_aTrace.clear();
}

} // namespace Vell
