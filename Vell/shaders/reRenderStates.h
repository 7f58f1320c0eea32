// The render-state block language of effect sources: assignments such as
// "DEPTH_FUNC = LessOrEqual;" anywhere in the preprocessed text, and sampler blocks
// "__DEFSAM(name, WRAP_S = Repeat; FILTER = Trilinear;)", parsed into render-state pairs and
// sampler-state records.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace Vell {

struct TRenderStatePair
{
    int32_t kind;
    int32_t value; // an integer, or the bits of a float for the float keywords
};

// 44 bytes, also the layout inside compiled-shader records.
struct TSamplerStateRecord
{
    int32_t unit; // texture register; negative while unresolved (-2: by name at link time)
    char name[32]; // at most 31 characters, NUL-padded
    int32_t kind;
    int32_t value;
};
static_assert(sizeof(TSamplerStateRecord) == 44);

// Sampler name -> texture register, as the compiled stages use them.
using TextureRegisterMap = std::unordered_map<std::string, int32_t>;

// Parses a NUL-terminated text. With a register map a sampler block opens with the register of
// its name (a name the map lacks opens none); without one every block gets register -2. The two
// arrays come from the global allocator and are the caller's to free; an empty list gives null
// and 0. False for a value name that is not known and for "__DEFSAM" without '(' or ','; the
// outputs are then null and 0.
bool ParseRenderStates(const char* szText, const TextureRegisterMap* pRegisters, TRenderStatePair*& pPairs,
                       int32_t& nPairs, TSamplerStateRecord*& pSamplers, int32_t& nSamplers);

// Keyword texts for tools and logs: null for a kind without one.
const char* GetRenderStateName(int32_t nKind);
const char* GetSamplerStateName(int32_t nKind);
// Whether a render-state or sampler-state kind holds the bits of a float.
bool IsFloatRenderState(int32_t nKind);
bool IsFloatSamplerState(int32_t nKind);

} // namespace Vell
