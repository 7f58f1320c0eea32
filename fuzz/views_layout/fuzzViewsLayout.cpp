// Arbitrary bytes read as the views section of a save game: any input must load or fail with an
// error and leave at most two views with consistent controllers; what loaded writes back to bytes
// that load again. A load re-places a view whose strategy camera it activates, so the bytes are
// stable from the second save on. Then each view's strategy camera, as read, runs ten updates
// over a small map (steering the view or on a frame of its own), whatever its record holds, and
// so do its third-person, fly and orbit cameras on frames of their own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kesh/session/sesViewsLayout.h"
#include "Tamb/fs/fsBlock.h"
#include "Tamb/fs/fsPersist.h"
#include "Vell/cameras/camRtsCam.h"
#include "Vell/cameras/camViewCamera.h"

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

// A focused window over a 100 x 80 map whose ground rises to the east; no keys, no pads.
class Services final : public Vell::IRtsCamServices
{
public:
    bool IsKeyDown(int32_t) override { return false; }
    bool IsFocused() override { return true; }
    bool IsMButtonDown() override { return false; }
    Tamb::Point GetMousePos() override { return Tamb::Point(3, 700); }
    Tamb::Point GetClientSize() override { return Tamb::Point(1024, 768); }
    Tamb::Point TakeRelativeMotion() override { return Tamb::Point(7, -2); }
    void SetRelativeMouseMode(bool) override {}
    uint32_t GetPadCount() override { return 0; }
    bool IsPadButtonDown(uint32_t, uint16_t) override { return false; }
    bool ReadPad(uint32_t, Tamb::Point&, Tamb::Point&, int32_t&) override { return false; }
    int32_t GetTriggerThreshold() override { return 30; }
    bool IsEditorActive() override { return false; }
    bool HasSession() override { return true; }
    bool GetMapSize(int32_t& w, int32_t& h) override
    {
        w = 10000, h = 8000;
        return true;
    }
    int32_t GetTerrainZ(const Tamb::Point& p) override { return 200 + p.x / 50; }
    int32_t GetWalkableZ(const Tamb::Point&) override { return 0; }
    Tamb::Point GetCursorTerrainPoint(const Vell::ViewRtsCam&) override { return Tamb::Point(5000, 4000, 300); }
};

void RunStrategyCameras(Kesh::ViewsLayout& views)
{
    static Services s_Services;
    Vell::SetRtsCamServices(&s_Services);
    Vell::ViewRtsCam::s_nWheel.store(-7);
    for (int i = 0; i < 2; ++i)
    {
        auto* c = dynamic_cast<Vell::ViewRtsCam*>(views.GetRtsCam(i));
        Check(c != nullptr);
        Transform own;
        Transform* pSaved = c->m_pFrame;
        if (!pSaved)
            c->m_pFrame = &own;
        for (int k = 0; k < 10; ++k)
            c->Update(1.0f / 30.0f);
        c->m_pFrame = pSaved;
    }
    // The third-person, fly and orbit cameras as read, each on a frame of its own.
    for (int i = 0; i < 2; ++i)
    {
        Kesh::View* v = views.GetView(i);
        for (Vell::FrameController* c : {static_cast<Vell::FrameController*>(v->m_pThirdPersonCam),
                                         static_cast<Vell::FrameController*>(v->m_pFlyingCam),
                                         static_cast<Vell::FrameController*>(v->m_pMaxCam)})
        {
            Transform own;
            Transform* pSaved = c->m_pFrame;
            c->m_pFrame = &own;
            for (int k = 0; k < 10; ++k)
            {
                c->Update(1.0f / 30.0f);
                if (c->TakeUnlockedStep())
                {
                    c->RunUnlockedStep();
                    c->FinishUpdate();
                }
            }
            c->m_pFrame = pSaved;
        }
    }
    Vell::ViewRtsCam::s_nWheel.store(0);
    Vell::SetRtsCamServices(nullptr);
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
    static const bool s_bCameras = (Vell::InstallCameras(), true);
    (void)s_bCameras;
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
    RunStrategyCameras(views);
    views.ReleaseCameras();
    return 0;
}
