// OpenGL contexts without a window, for tests and tools: an OpenGL 4.5 core context on EGL's
// surfaceless platform (Mesa), current on the thread that created it. The engine reaches OpenGL
// only through entry points looked up by name.
#pragma once

#include <string>

namespace Plat {

class HeadlessGLContext
{
public:
    HeadlessGLContext() = default;
    ~HeadlessGLContext();
    HeadlessGLContext(const HeadlessGLContext&) = delete;
    HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

    // Creates the context and makes it current on the calling thread; false, with the reason in
    // GetError, when EGL offers no OpenGL 4.5 core context without a surface.
    bool Create();
    // Releases and destroys the context; safe without one.
    void Destroy();
    bool IsCreated() const { return m_pContext != nullptr; }
    const std::string& GetError() const { return m_sError; }

private:
    void* m_pDisplay = nullptr;
    void* m_pContext = nullptr;
    std::string m_sError;
};

// An OpenGL or EGL entry point by name; null when there is none.
void* GetEglProcAddress(const char* szName);

} // namespace Plat
