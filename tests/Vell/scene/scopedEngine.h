// A renderer object made in place for one test and installed as the global one; the scope's end
// detaches the test's cameras, puts the previous renderer back and destroys it.
#pragma once

#include <new>

#include "Vell/core/reEngine.h"

namespace render_fakes {

class ScopedEngine
{
public:
    ScopedEngine() : m_pSaved(Vell::g_pEngine), m_pEngine(new (m_aMem) Vell::Engine) { Vell::g_pEngine = m_pEngine; }
    ~ScopedEngine()
    {
        m_pEngine->m_pCamera = nullptr;
        m_pEngine->m_pRenderCamera = nullptr;
        Vell::g_pEngine = m_pSaved;
        m_pEngine->~Engine();
    }
    ScopedEngine(const ScopedEngine&) = delete;
    ScopedEngine& operator=(const ScopedEngine&) = delete;

    Vell::Engine* get() const { return m_pEngine; }
    Vell::Engine* operator->() const { return m_pEngine; }

private:
    alignas(Vell::Engine) unsigned char m_aMem[sizeof(Vell::Engine)];
    Vell::Engine* m_pSaved;
    Vell::Engine* m_pEngine;
};

} // namespace render_fakes
