// The engine's random number generators: a 624-word Mersenne Twister variant (no output
// tempering, raw words folded to non-negative int32) with its own seeding mix. Equal seeds give
// equal sequences everywhere, after save and load too, so the algorithms must not change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/crError.h"

// Flat record, no pointers: copied, embedded in script values and persisted whole.
struct MersenneState
{
    uint32_t index; // byte offset of the next word, 0..2496; 2496 means regenerate first
    uint32_t count; // draws since the last seeding
    uint32_t words[624];
};

constexpr uint32_t kMersenneWords = 624;
constexpr uint32_t kMersenneEnd = kMersenneWords * 4;

uint32_t RandMix(uint32_t x);
void MersenneSeed(MersenneState* state, const void* data, size_t len);
int32_t MersenneNext(MersenneState* state);
// n draws of MersenneNext into pOut, in order.
void MersenneNextBlock(MersenneState* state, int32_t* pOut, size_t n);
int32_t MersenneLast(const MersenneState* state);
uint32_t MersenneCount(const MersenneState* state);
int32_t MersenneNextOrZero(MersenneState* state);
int32_t MersenneLastOrZero(const MersenneState* state);
uint32_t MersenneCountOrZero(const MersenneState* state);
void MersenneSeedIfAny(MersenneState* state, const void* data, size_t len);

// Writes or reads the state through a persist stream (index as int32, count, then the 624
// words). The first error text ends it. A read index that is out of range or not a word offset
// fails with "Persist Error" and leaves the block marked used up, so no draw reads past it.
template <class TStream>
Tamb::ErrorText MersennePersist(MersenneState* state, TStream* stream)
{
    int32_t nIndex = int32_t(state->index);
    if (Tamb::ErrorText err = stream->PersistInt32(&nIndex))
        return err;
    const bool bIndexOk = nIndex >= 0 && uint32_t(nIndex) <= kMersenneEnd && (nIndex & 3) == 0;
    state->index = bIndexOk ? uint32_t(nIndex) : kMersenneEnd;
    if (Tamb::ErrorText err = stream->PersistUInt32(&state->count))
        return err;
    for (uint32_t& w : state->words)
        if (Tamb::ErrorText err = stream->PersistUInt32(&w))
            return err;
    return bIndexOk ? nullptr : Tamb::ReturnError(Tamb::errPersistError, "random state index %d", nIndex);
}

namespace Tamb {

class IPersistStream;

class IRandomGenerator
{
public:
    virtual ~IRandomGenerator() = default;
    virtual int32_t Range(int32_t min, int32_t max) = 0;
    virtual int32_t Mod(int32_t n) = 0;
    virtual int32_t Next() = 0;
    virtual void SeedBytes(const void* data, size_t len) = 0;
    virtual void SeedInt(int32_t seed) = 0;
    // Writes or reads the state, as the stream decides.
    virtual ErrorText Persist(IPersistStream* stream) = 0;
};

class RandomGenMercenneTwister : public IRandomGenerator
{
public:
    explicit RandomGenMercenneTwister(int32_t seed) { SeedInt(seed); }

    int32_t Range(int32_t min, int32_t max) override;
    int32_t Mod(int32_t n) override;
    int32_t Next() override { return MersenneNext(&m_State); }
    void SeedBytes(const void* data, size_t len) override { MersenneSeed(&m_State, data, len); }
    void SeedInt(int32_t seed) override;
    ErrorText Persist(IPersistStream* stream) override;

    template <class TStream>
    ErrorText PersistState(TStream* stream)
    {
        return MersennePersist(&m_State, stream);
    }

    MersenneState& GetState() { return m_State; }
    const MersenneState& GetState() const { return m_State; }

private:
    MersenneState m_State;
};

// A view on a state owned elsewhere (a script value); never owns or frees it, may be null.
class RandState : public IRandomGenerator
{
public:
    explicit RandState(MersenneState* pState = nullptr) : m_pState(pState) {}

    int32_t Range(int32_t min, int32_t max) override;
    int32_t Mod(int32_t n) override;
    int32_t Next() override { return MersenneNextOrZero(m_pState); }
    void SeedBytes(const void* data, size_t len) override { MersenneSeedIfAny(m_pState, data, len); }
    void SeedInt(int32_t seed) override;
    // Persists nothing: the owner of the state persists it.
    ErrorText Persist(IPersistStream* stream) override;
    uint32_t GetCount() const { return MersenneCountOrZero(m_pState); }
    MersenneState* GetState() const { return m_pState; }

private:
    MersenneState* m_pState;
};

} // namespace Tamb

// Null when the allocation fails.
Tamb::RandomGenMercenneTwister* CreateMersenneTwister(int32_t seed);

// The asynchronous generator: created at application start with a microsecond-clock seed.
// Null before InitAsyncRandom and after DoneAsyncRandom; the shortcuts then draw nothing and
// return 0 (or min for the range).
extern Tamb::IRandomGenerator* g_pAsyncRandom;
void InitAsyncRandom();
void DoneAsyncRandom();
int32_t AsyncRandom();
int32_t AsyncRandomRange(int32_t min, int32_t max);
int32_t AsyncRandomMod(int32_t n);
void AsyncRandomSeedInt(int32_t seed);
void SeedAsyncRandomBytes(const void* data, size_t len);
