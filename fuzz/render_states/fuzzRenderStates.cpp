// Effect texts after preprocessing, parsed for render states with and without a register map.
// Each kind comes once among the pairs, sampler names are terminated, and every record of a
// block opened with the map carries a register from it.
#include <cstdint>
#include <cstring>
#include <string>

#include "Tamb/base/memAlloc.h"
#include "Vell/shaders/reRenderStates.h"

namespace {

void Check(bool b)
{
    if (!b)
        __builtin_trap();
}

void ParseOnce(const std::string& sText, const Vell::TextureRegisterMap* pMap)
{
    Vell::TRenderStatePair* pPairs = nullptr;
    Vell::TSamplerStateRecord* pRecords = nullptr;
    int32_t nPairs = -1, nRecords = -1;
    const bool bOk = Vell::ParseRenderStates(sText.c_str(), pMap, pPairs, nPairs, pRecords, nRecords);
    Check(nPairs >= 0 && nRecords >= 0 && (pPairs != nullptr) == (nPairs > 0) &&
          (pRecords != nullptr) == (nRecords > 0));
    Check(bOk || (nPairs == 0 && nRecords == 0));
    for (int32_t i = 0; i < nPairs; ++i)
    {
        Check(Vell::GetRenderStateName(pPairs[i].kind) != nullptr);
        for (int32_t j = 0; j < i; ++j)
            Check(pPairs[j].kind != pPairs[i].kind);
    }
    for (int32_t i = 0; i < nRecords; ++i)
    {
        const Vell::TSamplerStateRecord& r = pRecords[i];
        Check(Vell::GetSamplerStateName(r.kind) != nullptr);
        Check(std::memchr(r.name, 0, sizeof(r.name)) != nullptr);
        if (pMap)
            Check(r.unit == 0 || r.unit == 5);
        else
            Check(r.unit == -2);
    }
    Tamb::MemFree(pPairs);
    Tamb::MemFree(pRecords);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Vell::TextureRegisterMap s_Map = {{"tex", 0}, {"DiffuseMap", 5}};
    const std::string sText(reinterpret_cast<const char*>(data), size);
    ParseOnce(sText, nullptr);
    ParseOnce(sText, &s_Map);
    return 0;
}
