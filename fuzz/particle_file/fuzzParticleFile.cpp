// Bytes as a particle definition file ('prtc'), read through LoadParticlesFromStream on a file
// system in memory: any input loads some definitions and stops, or fails with an error, never
// reading outside the bytes or allocating from an unchecked count. Every definition that loaded
// is copied into a live system and stepped 100 times (pafuzz::StepAll), and the map saves, loads
// and saves again to the same bytes. The first 52 bytes are the objects' dynamic values and the
// frame time; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzzMemoryFS.h"
#include "fuzz/paFuzzSteps.h"
#include "Tamb/base/crDebug.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t aWords[13] = {};
    const size_t nHead = size < sizeof aWords ? size : sizeof aWords;
    std::memcpy(aWords, data, nHead);
    fuzzfs::BuildTree();
    {
        Tamb::BlockPtr f;
        pafuzz::Check(FS::Open(f, "in.prtc", FS::OpenFlagsWriteWhole) == nullptr);
        pafuzz::Check(f->SetSize(size - nHead) == nullptr);
        pafuzz::Check(size == nHead || f->Write(0, data + nHead, size - nHead) == nullptr);
    }
    int32_t nCount = 0;
    std::string sDetail;
    Tamb::ErrorText err = Vell::LoadParticlesFromStream("in.prtc", nCount, &sDetail);
    pafuzz::Check(nCount >= 0 && (err != nullptr) == !sDetail.empty());
    pafuzz::StepAll(aWords, int32_t(aWords[12] % 200));
    pafuzz::CheckSaveLoad();
    Vell::ParticleSystemDef::ClearAll();
    fuzzfs::ReleaseTree();
    return 0;
}
