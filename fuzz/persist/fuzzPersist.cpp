// Arbitrary bytes read as a persist stream of object graphs: any input must either load or fail
// with an error, never read out of bounds, allocate from an unchecked count or crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tamb/base/tbGrid.h"
#include "Tamb/fs/fsPersist.h"

namespace {

// A node with every kind of field, so that all typed operations and references are reached.
struct FuzzNode : Tamb::IPersistent
{
    int32_t i = 0;
    double d = 0;
    bool b = false;
    StrID name;
    std::string text;
    std::vector<Tamb::Point> points;
    Tamb::IPersistent* left = nullptr;
    Tamb::IPersistent* right = nullptr;

    Tamb::ErrorText Persist(Tamb::IPersistStream* s) override
    {
        if (auto err = s->PersistInt32(&i))
            return err;
        if (auto err = s->PersistDouble(&d))
            return err;
        if (auto err = s->PersistBool(&b))
            return err;
        if (auto err = Tamb::PersistStrID(s, name))
            return err;
        if (auto err = Tamb::PersistString(s, text))
            return err;
        if (auto err = Tamb::PersistPointList(s, points))
            return err;
        if (auto err = s->PersistObject(left))
            return err;
        return s->PersistObject(right);
    }
    uint32_t GetClassID() override { return 0x465A4E44; } // 'FZND'
};
Tamb::PersistRegistration<FuzzNode> s_Reg;

// Pulls in the grid classes and their factory registrations.
[[maybe_unused]] Tamb::BitGrid<1> s_GridAnchor;

// After a successful read, a grid must be usable everywhere inside and beyond its bounds.
void Exercise(Tamb::IPersistent* p)
{
    auto* g = dynamic_cast<Tamb::Grid*>(p);
    if (!g)
        return;
    const int32_t w = g->GetWidth(), h = g->GetHeight();
    for (int32_t y = -1; y <= h && y < 300; y += 7)
        for (int32_t x = -1; x <= w && x < 300; x += 5)
            g->Set(x, y, g->Get(x, y) + 1);
    g->Hash();
    g->Compact();
    g->Get(w - 1, h - 1);
    g->Fill(0x80000001u);
    g->Compact();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Tamb::BlockPtr block;
    if (Tamb::CreateMemBlock(block, 256) || block->SetSize(size))
        return 0;
    if (size && block->Write(0, data, size))
        return 0;
    Tamb::PersistStreamPtr s;
    if (Tamb::OpenPersistRead(s, block, 0x465A5A31, true) == nullptr)
    {
        for (int n = 0; n < 4; ++n)
        {
            Tamb::IPersistent* p = nullptr;
            if (s->PersistObject(p))
                break;
            Exercise(p);
        }
    }
    if (auto* r = dynamic_cast<Tamb::CStreamPSRead*>(s.Get()))
        for (Tamb::IPersistent* p : r->GetReadObjects())
            delete p;
    return 0;
}
