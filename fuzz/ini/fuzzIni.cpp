// The INI reader on arbitrary bytes; whatever loads must save, reload and save to the same text.
#include "Tamb/io/tbIni.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Tamb;

namespace {

// Copies the saved text out of its block so that two saves compare as plain strings; a failed save
// aborts.
std::string Save(IniPtr ini)
{
    BlockPtr b;
    CreateMemBlock(b, 256);
    if (!ini->Save(b))
        std::abort();
    std::string s(b->GetSize(), '\0');
    if (!s.empty())
        b->Read(0, s.data(), s.size());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    BlockPtr src;
    CreateMemBlock(src, 256);
    src->SetSize(nSize);
    if (nSize)
        src->Write(0, pData, nSize);
    IniPtr ini = CreateIni();
    // Refused input is a normal outcome and just ends the run.
    if (!ini->Load(src))
        return 0;
    IIni::EnumPtr e = ini->EnumSections();
    while (e->Next())
    {
        const char* szSection = e->GetName();
        IIni::EnumPtr k = ini->EnumKeys(szSection);
        while (k->Next())
        {
            // The results are dropped: the three conversions only have to survive whatever text
            // the key holds.
            ini->GetInt(szSection, k->GetName());
            float f[3];
            ini->GetFloats(szSection, k->GetName(), f, 3);
            ini->GetColor(szSection, k->GetName());
        }
    }
    std::string sFirst = Save(ini);
    BlockPtr again;
    CreateMemBlock(again, 256);
    again->SetSize(sFirst.size());
    if (!sFirst.empty())
        again->Write(0, sFirst.data(), sFirst.size());
    IniPtr ini2 = CreateIni();
    // The reference is the first save, not the input, whose text may differ from its saved form;
    // the reload must succeed and reproduce it byte for byte.
    if (!ini2->Load(again) || Save(ini2) != sFirst)
        std::abort();
    return 0;
}
