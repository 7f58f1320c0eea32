// Arbitrary bytes read as the entity database ("BinAssets/entities.dat"), with or without its
// head: a load either succeeds or fails with an error, and whatever it left in the tables
// answers every entity query without reading out of bounds. Seeds in corpus/: the sample
// database in file versions 2 and 3, a small world written by the engine, and that world with
// spot type tables that disagree and text tags other than 0, 1 and 2.
#include <cstddef>
#include <cstdint>

#include "Kesh/entities/entDatabase.h"
#include "Kesh/entities/entEntity.h"
#include "Tamb/fs/fsBlock.h"
#include "fuzz/entFuzzQueries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    entfuzz::ResetWorld();
    Tamb::BlockPtr block;
    if (Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(pData), nSize))
        return 0;
    Kesh::LoadEntitiesFromBlock(block);
    Kesh::Entity::ResolveInheritedStatesAll();
    entfuzz::QueryAll();
    entfuzz::ResetWorld();
    return 0;
}
