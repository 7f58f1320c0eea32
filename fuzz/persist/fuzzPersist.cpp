// Arbitrary bytes read as a persist stream of object graphs: any input must either load or fail
// with an error, never read out of bounds, allocate from an unchecked count or crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsPersist.h"
#include "Tamb/math/mathGrid.h"
#include "Tamb/math/mathPointPersist.h"
#include "Tamb/math/mathRotation.h"
#include "Tamb/math/mathTransform.h"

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

// The readers outside the stream class: C texts, transforms and packed rotations.
struct FuzzExtras : Tamb::IPersistent
{
    char* label = nullptr;
    char* note = nullptr;
    Transform transform;
    AxisAngle16 turn;
    Tamb::IPersistent* next = nullptr;

    ~FuzzExtras() override
    {
        delete[] label;
        delete[] note;
    }
    Tamb::ErrorText Persist(Tamb::IPersistStream* s) override
    {
        if (auto err = Tamb::PersistCString(s, label))
            return err;
        if (auto err = transform.Persist(s))
            return err;
        if (auto err = PersistAxisAngle16(turn, s))
            return err;
        if (auto err = Tamb::PersistCString(s, note))
            return err;
        return s->PersistObject(next);
    }
    uint32_t GetClassID() override { return 0x465A5832; } // 'FZX2'
};
Tamb::PersistRegistration<FuzzExtras> s_RegExtras;

// Pulls in the grid classes and their factory registrations.
[[maybe_unused]] Tamb::BitGrid<1> s_GridAnchor;

// After a successful read, a grid must be usable everywhere inside and beyond its bounds.
void Exercise(Tamb::IPersistent* p)
{
    if (auto* x = dynamic_cast<FuzzExtras*>(p))
    {
        // the texts end where their length says; what was read is used as any loaded object is
        if (x->label)
            (void)std::strlen(x->label);
        if (x->note)
            (void)std::strlen(x->note);
        Matrix4x4 m;
        x->transform.GetMatrix(&m, false);
        x->transform.GetInverseMatrix(&m, true);
        (void)x->transform.TransformPoint(Vec3{1.0f, 2.0f, 3.0f});
        (void)ComposeAxisAngle16(x->turn, x->turn);
        return;
    }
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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Headerless and damaged streams are the normal case here; keep the trace quiet.
    Debug::SetDebugOutput([](const char*) {});
    return 0;
}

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
