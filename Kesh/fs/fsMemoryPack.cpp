#include "fs/fsMemoryPack.h"

#include <new>

#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsCompressedBlock.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsPack.h"
#include "Tamb/fs/fsPool.h"

namespace Kesh {

namespace {

// The buffer belongs to the block, so it lives as long as anything still reads the pack.
class COwnedMemBlock : public Tamb::CStaticMemBlockSizeable
{
public:
    COwnedMemBlock(uint8_t* pData, uint64_t uLength) : CStaticMemBlockSizeable(pData, uLength), m_pOwned(pData) {}
    ~COwnedMemBlock() override { delete[] m_pOwned; }

private:
    uint8_t* m_pOwned;
};

} // namespace

void MountMemoryPack(const char* szName, int64_t nSize)
{
    if (nSize < 0)
        return;
    FS::DispatchFSPtr main = FS::GetMainDispatch();
    if (!main)
        return;
    uint8_t* pBuffer = new (std::nothrow) uint8_t[size_t(nSize) + 1];
    if (!pBuffer)
        return;
    Tamb::BlockPtr mem(new COwnedMemBlock(pBuffer, uint64_t(nSize)));
    Tamb::BlockPtr page;
    if (Tamb::CreateLZ4Block(page, mem))
        return;
    Tamb::PoolPtr pool;
    if (Tamb::CreateBlockPool(pool, page))
        return;
    Tamb::FileSystemPtr pack;
    if (Tamb::CreatePackFS(pack, pool))
        return;
    FS::ScopedLock lock;
    main->Mount(pack, szName ? szName : "");
}

} // namespace Kesh
