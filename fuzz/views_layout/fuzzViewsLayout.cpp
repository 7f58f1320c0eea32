// Arbitrary bytes read as the views section of a save game: any input must load or fail with an
// error and leave at most two views with consistent controllers; what loaded writes back to bytes
// that load again. A load re-places a view whose strategy camera it activates, so the bytes are
// stable from the second save on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"

namespace {

constexpr uint32_t kMagic = 0x7376676D;

void Check(bool b)
{
    if (!b)
        abort();
}

void CheckViews(Kesh::ViewsLayout& views)
{
    Check(views.GetViewCount() >= 0 && views.GetViewCount() <= 2);
    Check(views.GetCurrentView() >= 0 && views.GetCurrentView() <= 1);
    for (int i = 0; i < 2; ++i)
    {
        Kesh::View* v = views.GetView(i);
        Vell::FrameController* p = v->m_pActiveController;
        Check(!p || p == v->m_pFlyingCam || p == v->m_pMaxCam || p == v->m_pRtsCam || p == v->m_pThirdPersonCam);
        Check(!p || p->m_pFrame == &v->m_Frame);
        Check((p != nullptr) == (views.GetCameraKind(i) != Kesh::ckNone));
    }
}

std::vector<uint8_t> Write(Kesh::ViewsLayout& views)
{
    Tamb::BlockPtr block;
    Check(Tamb::CreateMemBlock(block, 256) == nullptr);
    {
        Tamb::PersistStreamPtr w;
        Check(Tamb::OpenPersistWrite(w, block, kMagic, 14) == nullptr);
        Check(views.Persist(w.Get()) == nullptr);
    }
    std::vector<uint8_t> bytes(block->GetSize());
    Check(block->Read(0, bytes.data(), bytes.size()) == nullptr);
    return bytes;
}

Tamb::ErrorText Read(Kesh::ViewsLayout& views, const uint8_t* data, size_t size, bool bHeaderless)
{
    Tamb::BlockPtr block;
    Check(Tamb::CreateStaticMemBlock(block, const_cast<uint8_t*>(data), size) == nullptr);
    Tamb::PersistStreamPtr r;
    if (Tamb::ErrorText err = Tamb::OpenPersistRead(r, block, kMagic, bHeaderless))
        return err;
    return views.Persist(r.Get());
}

// Fresh, or running with a locked strategy camera in view 1.
void Prepare(Kesh::ViewsLayout& views, bool bRunning)
{
    if (!bRunning)
        return;
    views.SetViewCount(2);
    views.ActivateCamera(Kesh::ckRts, 1);
    views.LockCamera(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the layout the save is loaded into and whether the stream may lack
    // its header; the rest is the stream. The lock of a view's running controller carries over
    // to the loaded one, so the second load starts from the same layout as the first.
    const bool bRunning = size > 0 && (data[0] & 1);
    Kesh::ViewsLayout views;
    Prepare(views, bRunning);
    const bool bHeaderless = size > 0 && (data[0] & 2);
    const uint8_t* p = size > 0 ? data + 1 : data;
    const size_t n = size > 0 ? size - 1 : 0;
    if (Read(views, p, n, bHeaderless) == nullptr)
    {
        CheckViews(views);
        Check(views.GetViewCount() >= 1);
        std::vector<uint8_t> saved[3];
        saved[0] = Write(views);
        for (int i = 1; i < 3; ++i)
        {
            Kesh::ViewsLayout again;
            Prepare(again, bRunning);
            Check(Read(again, saved[i - 1].data(), saved[i - 1].size(), false) == nullptr);
            CheckViews(again);
            saved[i] = Write(again);
            again.ReleaseCameras();
        }
        Check(saved[1] == saved[2]);
    }
    else
    {
        CheckViews(views);
    }
    views.ReleaseCameras();
    return 0;
}
