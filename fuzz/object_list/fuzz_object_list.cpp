// Arbitrary bytes read as a handle list (with the stream header, or headerless): any input must
// read or fail with an error; a list that read writes back to bytes that read to the same list,
// with the entries that name no live object as 0. A few live objects give the reader handles
// that resolve.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Kesh/objects/objGameObject.h"
#include "Kesh/objects/objHandle.h"
#include "Kesh/objects/objList.h"
#include "Kesh/objects/objPool.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"

namespace {

constexpr uint32_t kMagic = 0x6F626C74;

void Check(bool b)
{
    if (!b)
        std::abort();
}

std::vector<uint8_t> Write(Kesh::ObjList& list)
{
    Tamb::BlockPtr block;
    Check(Tamb::CreateMemBlock(block, 256) == nullptr);
    {
        Tamb::PersistStreamPtr w;
        Check(Tamb::OpenPersistWrite(w, block, kMagic, 1) == nullptr);
        Check(list.Persist(w.Get()) == nullptr);
    }
    std::vector<uint8_t> bytes(block->GetSize());
    Check(block->Read(0, bytes.data(), bytes.size()) == nullptr);
    return bytes;
}

Tamb::ErrorText Read(Kesh::ObjList& list, const uint8_t* data, size_t size, bool bHeaderless)
{
    Tamb::BlockPtr block;
    Check(Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(data), size) == nullptr);
    Tamb::PersistStreamPtr r;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(r, block, kMagic, bHeaderless))
        return err;
    return list.Persist(r.Get());
}

void Setup()
{
    static bool s_bDone = [] {
        Kesh::ObjectHandlePool::Create(300, 256);
        Kesh::ObjectPool::Create(1 << 20);
        static std::vector<Kesh::Handle> s_Live;
        for (int i = 0; i < 8; ++i)
            s_Live.push_back(Kesh::ObjectHandlePool::Get()->Allocate(nullptr));
        return true;
    }();
    (void)s_bDone;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Setup();
    if (size == 0)
        return 0;
    Kesh::ObjList list;
    if (Read(list, data + 1, size - 1, (data[0] & 1) != 0))
        return 0;
    // Walking never stops on a stale entry and leaves only live or empty ones behind.
    for (Kesh::ObjList::LiveIterator it(list, 0); !it.AtEnd(); it.Next())
        Check(it.Get() != nullptr);
    (void)Kesh::ObjList::HandlesChecksum(&list);
    std::vector<uint8_t> once = Write(list);
    Kesh::ObjList again;
    Check(Read(again, once.data(), once.size(), false) == nullptr);
    Check(again.m_uTag == list.m_uTag && again.size() == list.size());
    Check(Write(again) == once);
    return 0;
}
