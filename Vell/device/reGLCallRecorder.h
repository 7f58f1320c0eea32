// Counts and names every OpenGL call that goes through an entry-point table, then passes it on
// to the driver's function: call-trace tests and benches run on the real driver this way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Vell/device/reGLFunctions.h"

namespace Vell {

// While alive, every loaded entry of the table calls through the recorder (null entries stay
// null); the destructor puts the driver's entries back. One recorder at a time, on the thread
// that calls GL.
class GLCallRecorder
{
public:
    explicit GLCallRecorder(GLFunctions& gl = g_GL);
    ~GLCallRecorder();
    GLCallRecorder(const GLCallRecorder&) = delete;
    GLCallRecorder& operator=(const GLCallRecorder&) = delete;

    // Calls since the start or the last Clear.
    int64_t GetCallCount() const { return m_nCalls; }
    // Calls of one entry point ("glDrawArrays"); 0 for a name the table lacks.
    int64_t GetCallCount(const char* szName) const;
    // The names of the calls in order; off by default (counting only, for benches).
    void KeepTrace(bool bKeep) { m_bKeepTrace = bKeep; }
    std::vector<std::string> GetTrace() const;
    void Clear();

    // The driver's entries, for code that must reach GL unrecorded.
    const GLFunctions& GetDriver() const { return m_Driver; }

    // For the hooks only.
    void Note(int32_t nIndex);

private:
    GLFunctions& m_Table;
    GLFunctions m_Driver;
    int64_t m_nCalls = 0;
    bool m_bKeepTrace = false;
    std::vector<int64_t> m_aCounts;
    std::vector<uint16_t> m_aTrace;
};

} // namespace Vell
