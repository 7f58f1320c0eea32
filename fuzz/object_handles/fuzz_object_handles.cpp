// The handle pool's saved form read into a small pool. A refused stream must leave the pool as
// it was; an accepted one must leave both free lists whole: then every index can be allocated
// once, released, and the lists and counts come out consistent.
#include "Kesh/objects/objHandle.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kPoolSize = 40;
constexpr uint32_t kAsync = 24;   // async -24..-1, sync 1..15

using Kesh::GameObject;
using Kesh::Handle;
using Kesh::ObjectHandlePool;

std::vector<int32_t> List(bool bAsync)
{
    std::vector<int32_t> v;
    ObjectHandlePool::Get()->WalkFreeList(bAsync, kPoolSize + 1, [&](int32_t n) { v.push_back(n); });
    return v;
}

void Check(bool b)
{
    if (!b)
        std::abort();
}

// Each range's free list holds exactly its free indices, each once, inside the range.
void CheckLists()
{
    ObjectHandlePool* p = ObjectHandlePool::Get();
    std::vector<int32_t> a = List(true), s = List(false);
    Check(a.size() == kAsync - uint32_t(p->GetAsyncUsed()));
    Check(s.size() == kPoolSize - kAsync - 1 - uint32_t(p->GetSyncUsed()));
    std::vector<bool> seen(kPoolSize);
    for (int32_t n : a) {
        Check(n >= p->GetMinIndex() && n <= -1 && !seen[size_t(n - p->GetMinIndex())]);
        seen[size_t(n - p->GetMinIndex())] = true;
    }
    for (int32_t n : s) {
        Check(n >= 1 && n <= p->GetMaxIndex() && !seen[size_t(n - p->GetMinIndex())]);
        seen[size_t(n - p->GetMinIndex())] = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ObjectHandlePool::Create(kPoolSize, kAsync);
    ObjectHandlePool* p = ObjectHandlePool::Get();
    // A few live handles first, so that a refusal has a state to keep.
    Handle live[3];
    for (Handle& h : live)
        h = p->Allocate(reinterpret_cast<GameObject*>(&h));
    std::vector<int32_t> beforeA = List(true), beforeS = List(false);

    Tamb::BlockPtr mem;
    if (Tamb::CreateMemBlock(mem, 4096) || mem->SetSize(size) || (size && mem->Write(0, data, size)))
        std::abort();
    Tamb::CStreamPSRead r(mem);
    if (Kesh::PersistObjectHandles(&r)) {
        Check(List(true) == beforeA && List(false) == beforeS && p->GetAsyncUsed() == 3);
        for (Handle& h : live)
            Check(Kesh::ResolveHandle(h) == reinterpret_cast<GameObject*>(&h));
    } else {
        CheckLists();
        // Allocate everything the async list holds, then release it all again.
        std::vector<Handle> got;
        while (Handle h = p->Allocate(reinterpret_cast<GameObject*>(p)))
            got.push_back(h);
        Check(p->GetAsyncUsed() == int32_t(kAsync));
        for (Handle& h : got) {
            Check(Kesh::ResolveHandle(h) == reinterpret_cast<GameObject*>(p));
            p->Release(h);
            Check(h == 0);
        }
        CheckLists();
    }
    // Written back, the pool reads into a fresh one unchanged.
    Tamb::BlockPtr out;
    if (Tamb::CreateMemBlock(out, 4096))
        std::abort();
    {
        Tamb::CStreamPSWrite w(out);
        Check(Kesh::PersistObjectHandles(&w) == nullptr);
    }
    std::vector<int32_t> a = List(true), s = List(false);
    ObjectHandlePool::Create(kPoolSize, kAsync);
    Tamb::CStreamPSRead r2(out);
    Check(Kesh::PersistObjectHandles(&r2) == nullptr);
    Check(List(true) == a && List(false) == s);
    ObjectHandlePool::Destroy();
    return 0;
}
