// Compiled-shader records of version 1 as they come from a shader cache, checked before any of
// them reaches the driver: a record that passes has every part inside it and terminated names,
// and reading it again gives the same parts.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Vell/shaders/reShaderRecord.h"

namespace {

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<uint8_t> a(data, data + size);
    Vell::TGLEffectRecord r;
    if (!Vell::ReadGLEffectRecord(a.data(), a.size(), r))
        return 0;
    const char* pBegin = reinterpret_cast<const char*>(a.data());
    Check(r.pText >= pBegin && r.pText + r.uTextLength <= pBegin + a.size());
    Check(size_t(r.aPairs.size()) * 8 <= a.size() && r.aSamplers.size() * 44 <= a.size() &&
          r.aConstantBuffers.size() * 36 <= a.size());
    for (const Vell::TSamplerStateRecord& s : r.aSamplers)
        Check(std::memchr(s.name, 0, sizeof(s.name)) != nullptr);
    for (const Vell::TConstantBufferRecord& b : r.aConstantBuffers)
        Check(std::memchr(b.name, 0, sizeof(b.name)) != nullptr);
    Vell::TGLEffectRecord again;
    Check(Vell::ReadGLEffectRecord(a.data(), a.size(), again));
    Check(again.uTextLength == r.uTextLength && again.aPairs.size() == r.aPairs.size() &&
          again.uColorMask == r.uColorMask);
    return 0;
}
