// Binary material libraries of any bytes: the input is split into the index, the ".materials"
// file and the ".strings" file (the first two u32 give the first two lengths); a library that
// reads has every record's parts and names walked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Tamb/fs/fsSsv.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "fuzz/fuzzTextureManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FreshTextureManagerWhenFull();
    if (size < 8)
        return 0;
    uint32_t a, b;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + 4, 4);
    const uint8_t* p = data + 8;
    size_t n = size - 8;
    const size_t nIndex = std::min<size_t>(a, n);
    const size_t nMaterials = std::min<size_t>(b, n - nIndex);
    std::vector<uint8_t> index(p, p + nIndex);
    const std::vector<uint8_t> materials(p + nIndex, p + nIndex + nMaterials);
    const std::vector<uint8_t> strings(p + nIndex + nMaterials, p + n);
    Vell::MaterialLibrary lib;
    Vell::g_nInstanceCap = 1 + int32_t(size % 3);
    if (!Vell::ParseMaterialLibrary(lib, std::move(index), materials, strings))
    {
        uint64_t uSum = 0;
        for (uint32_t i = 0; i < Tamb::SsvGetCount(lib.index.data()); ++i)
            uSum += lib.records[Tamb::SsvGetValue(lib.index.data(), i)].m_uSerial;
        for (Vell::Material& m : lib.records)
            for (int32_t i = 0; i < m.GetNumParts(); ++i)
                uSum += std::strlen(m.GetSubMaterial(i)->m_Name.c_str());
        (void)uSum;
    }
    for (Vell::Material& m : lib.records)
        m.Release();
    return 0;
}
