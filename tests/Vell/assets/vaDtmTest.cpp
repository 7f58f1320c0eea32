// Texture streaming on a recording device: carving the budget into slots, desired sizes, placing
// and displacing textures (with the GPU copy down a size), the reload delay, the load limit,
// decay, uncaching, restarts, failed slot creation, the texture manager's side and the script
// table DTM.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/collision/colPointWorld.h"
#include "Kesh/luaStateFixture.h"
#include "Kesh/objects/objTestWorld.h"
#include "Kesh/vars/varCallbacks.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaDtm.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reServices.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reRecordingDevice.h"
#include "Kesh/math/luaMath.h"
#include "Vell/script/luaDtm.h"
#include "Vell/ui/luaUIL.h"
#include "Vell/ui/uiDrawStream.h"
#include "Vell/ui/uiFonts.h"
#include "Vell/ui/uiRenderer.h"
#include "testPaths.h"
#include "../ui/uiFixture.h"
#include "lua/lua.h"

namespace {

using namespace Vell;
using namespace image_test;

// Runs texture streaming frame by frame against a recording device and a clock that moves only
// when a test moves it. LevelDds writes files whose bytes name their mip level, so a slot's pixels
// tell which level reached it. DtmWorld sets up the globals, the manager and the settings; its
// Frame states the demand between BeginFrame and UpdateDtm, and a load started in one frame is
// usually finished by a later one. New slot settings take effect only when a restart is pending
// and Start runs. The later fixtures add a Lua state or a UI build, and two tests run a second
// thread beside the frames.
std::atomic<uint32_t> s_uNow{100000};
uint32_t TestClock()
{
    // The value is atomic because tests with worker or game threads may read the clock beside the
    // thread that moves it.
    return s_uNow.load();
}

// A square DDS with the full chain whose level j holds the byte j + 1 throughout.
std::vector<uint8_t> LevelDds(uint32_t nSize, int32_t nFormat)
{
    DdsSpec s;
    s.w = s.h = nSize;
    // Counts the levels down to 1 x 1: a size of 512 gives 10 levels and 256 gives 9.
    uint32_t uMips = 0;
    for (uint32_t w = nSize; w; w /= 2)
        ++uMips;
    s.uMips = uMips;
    s.uFourCC = nFormat == 0 ? FourCC("DXT1") : FourCC("DXT5");
    std::vector<uint64_t> aLevels;
    for (uint32_t j = 0; j < uMips; ++j)
    {
        const int32_t w = std::max<int32_t>(int32_t(nSize >> j), 1);
        aLevels.push_back(GetImageLevelSize(w, w, nFormat));
        s.nPayload += size_t(aLevels.back());
    }
    std::vector<uint8_t> v = MakeDds(s);
    // The payload is the tail of the file, so its start is found from the end and does not depend
    // on the header's length.
    size_t nAt = v.size() - s.nPayload;
    for (uint32_t j = 0; j < uMips; ++j)
    {
        // Level 0 is filled with 1, level 1 with 2 and so on, which lets a test read one byte and
        // know the source level.
        std::fill(v.begin() + ptrdiff_t(nAt), v.begin() + ptrdiff_t(nAt + aLevels[j]), uint8_t(j + 1));
        nAt += size_t(aLevels[j]);
    }
    return v;
}

// The streaming's settings as the test found them.
struct SavedVars
{
    struct Int
    {
        Kesh::LuaInt* p;
        int32_t n;
    };
    std::vector<Int> a;
    SavedVars()
    {
        using namespace Kesh::Vars;
        for (Kesh::LuaInt* p :
             {&vell_DTM_VideoMemory, &vell_DTM_MaxSlotSize, &vell_DTM_MinSlotSize, &vell_DTM_SlotWeight_4096,
              &vell_DTM_SlotWeight_2048, &vell_DTM_SlotWeight_1024, &vell_DTM_SlotWeight_512,
              &vell_DTM_SlotWeight_256, &vell_DTM_SlotWeight_128, &vell_DTM_MaxActiveLoads,
              &vell_DTM_ReloadDelayMs, &vell_DTM_CapBaseColor, &vell_DTM_Suspend, &vell_DTM_NumActiveLoads})
            a.push_back({p, p->m_nValue});
    }
    // Writes the values straight back instead of going through Set, so no restart is requested
    // here. The failure flag is cleared, not restored to what it was.
    ~SavedVars()
    {
        for (const Int& i : a)
            i.p->m_nValue = i.n;
        Kesh::Vars::vell_DTM_FailedToAlloc.m_bValue = 0;
    }
};

// Everything a streaming test needs, kept apart from the test base class so that the plain, Lua
// and slot view fixtures can share it. Only one may live at a time, since it installs itself in
// globals.
class DtmWorld
{
public:
    DtmWorld()
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        FS::SetRoot(fs);
        // Keeps the pixels of uploaded images, which the tests read back with GetImagePixels.
        m_Device.KeepImagePixels(0);
        g_pRenderDevice = &m_Device;
        DTM::SetClock(&TestClock);
        s_uNow = 100000;
        // Start does nothing unless a restart is pending, so the first Start of each test depends
        // on this request.
        Kesh::RequestDtmRestart();
        m_pManager = std::make_unique<TextureManager>(true);
        g_pTextureManager = m_pManager.get();
    }
    ~DtmWorld()
    {
        // The global goes first so that nothing finds a manager that is being destroyed. The
        // manager itself is destroyed while the device is still installed.
        g_pTextureManager = nullptr;
        m_pManager.reset();
        g_pRenderDevice = nullptr;
        FS::SetRoot(nullptr);
        DTM::SetClock(nullptr);
        DTM::SetPriorityBoost(1.0f);
        Kesh::RequestDtmRestart();
        // A test may have started a loading thread. Going back to none and waiting for the retired
        // one keeps it from running on into the next test.
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
    }
    TextureManager& M() { return *m_pManager; }
    DTM& D() { return m_pManager->GetDtm(); }
    // The file is written before its name is registered. Format 0 gives DXT1, another value DXT5.
    TextureId Add(const std::string& sName, uint32_t nSize, int32_t nFormat = 0)
    {
        fstest::WriteFileBelow(m_Dir, sName, LevelDds(nSize, nFormat));
        return M().RegisterTexture(sName.c_str(), tlmDynamic);
    }
    // Two sizes, 512 and 256, within about the budget's MiB.
    void SmallPool(int32_t nMiB, int32_t nWeight256 = 100)
    {
        using namespace Kesh::Vars;
        vell_DTM_VideoMemory.m_nValue = nMiB;
        vell_DTM_MinSlotSize.m_nValue = 256;
        vell_DTM_MaxSlotSize.m_nValue = 512;
        vell_DTM_SlotWeight_512.m_nValue = 100;
        vell_DTM_SlotWeight_256.m_nValue = nWeight256;
        // The settings above are written directly, which does not run their change callbacks, so
        // the restart has to be requested by hand before Start can carve the new slots.
        Kesh::RequestDtmRestart();
        D().Start();
    }
    // One frame: the demand, then the update.
    void Frame(const std::vector<std::pair<TextureId, float>>& aDemand)
    {
        // The order matters: requests belong to the frame that BeginFrame opened, and UpdateDtm
        // acts on what they asked for. A texture left out of the list simply gets no request in
        // this frame.
        M().BeginFrame();
        for (const auto& [id, f] : aDemand)
            M().RequestTexture(id, f, mmBaseColor);
        M().UpdateDtm();
    }
    // Gives indices into GetSlots, not pointers, in the order of the size's list. An unknown size
    // gives an empty list. The indices hold only until the slots are carved again.
    std::vector<int32_t> Slots(int64_t nSize, int32_t nFormat)
    {
        std::vector<int32_t> a;
        auto it = D().GetSlotsBySize().find(nSize);
        if (it != D().GetSlotsBySize().end())
            for (int32_t i : it->second)
                if (D().GetSlots()[size_t(i)].nFormat == nFormat)
                    a.push_back(i);
        return a;
    }
    const DTMSlot& Slot(int32_t i) { return D().GetSlots()[size_t(i)]; }

    // Declared first and therefore destroyed last, so the settings come back after the manager and
    // the device are gone.
    SavedVars m_Vars;
    fstest::TempDir m_Dir;
    RecordingRenderDevice m_Device;
    std::unique_ptr<TextureManager> m_pManager;
};

class DtmTest : public ::testing::Test, protected DtmWorld
{
};

TEST_F(DtmTest, DefaultsCarveSixtyEightSlotsInRoundsOfSixteen)
{
    // Empties the trace so that the check below sees only the calls made by Start.
    m_Device.TakeTrace();
    D().Start();
    const std::vector<DTMSlot>& a = D().GetSlots();
    // Four full rounds of 16 make 64 slots, and the four left over are one more 2048 slot per
    // format: 5 * 4 of size 2048 and 4 * 4 of each of the three smaller sizes.
    ASSERT_EQ(a.size(), 68u);
    // The 105907536 bytes of the budget's slots are carved, none of their textures made yet.
    EXPECT_EQ(DTM::GetAllocatedBytes(), 0);
    for (const std::string& sCall : m_Device.TakeTrace())
        EXPECT_NE(sCall.rfind("CreateTexture", 0), 0u) << sCall;
    const int64_t anSizes[] = {2048, 1024, 512, 256};
    for (size_t i = 0; i < 16; ++i)
    {
        // Within a round the size changes every four slots and the format with each slot: slot 6
        // has size 1024 and the third format.
        EXPECT_EQ(a[i].nSize, anSizes[i / 4]) << i;
        EXPECT_EQ(a[i].nFormat, anDtmFormats[i % 4]) << i;
        EXPECT_EQ(a[i].nState, dssEmpty);
        EXPECT_EQ(a[i].hDevice, -1);
    }
    for (int32_t f : anDtmFormats)
    {
        EXPECT_EQ(Slots(2048, f).size(), 5u) << f;
        for (int64_t s : {1024, 512, 256})
            EXPECT_EQ(Slots(s, f).size(), 4u) << s << " " << f;
    }
    // Without the restart flag a start does nothing; no 4096 slots at weight 0 even when allowed.
    D().Start();
    EXPECT_EQ(D().GetSlots().size(), 68u);
    Kesh::Vars::vell_DTM_MaxSlotSize.m_nValue = 4096;
    Kesh::RequestDtmRestart();
    D().Start();
    // Size 4096 is allowed by the new maximum, but its weight still keeps it out and the result is
    // the same 68 slots.
    EXPECT_EQ(D().GetSlotsBySize().count(4096), 0u);
    EXPECT_EQ(D().GetSlots().size(), 68u);
    // No size with a positive weight: no slots.
    Kesh::Vars::vell_DTM_SlotWeight_2048.m_nValue = 0;
    Kesh::Vars::vell_DTM_SlotWeight_1024.m_nValue = 0;
    Kesh::Vars::vell_DTM_SlotWeight_512.m_nValue = 0;
    Kesh::Vars::vell_DTM_SlotWeight_256.m_nValue = 0;
    Kesh::RequestDtmRestart();
    D().Start();
    EXPECT_TRUE(D().GetSlots().empty());
}

TEST_F(DtmTest, DesiredSizesFollowPriorityCapAndBoost)
{
    const float fInf = std::numeric_limits<float>::infinity();
    const float fNaN = std::numeric_limits<float>::quiet_NaN();
    // The boosted priority is raised to the next slot size, then limited by the file's width and
    // the map's cap. 300 at 50 percent is 150 and asks for 256, while exactly 1024 already asks
    // for 2048. Zero, negative and NaN products ask for nothing; infinity asks for the largest
    // size permitted.
    struct Case
    {
        float fBoostPercent, fPriority;
        int32_t nWidth, nCap, nWant;
    } aCases[] = {
        {100, 300, 2048, 0, 512},   {100, 300, 2048, 256, 256}, {100, 1024, 2048, 0, 2048},
        {100, 5000, 512, 0, 512},   {50, 300, 2048, 0, 256},    {100, 0, 2048, 0, 0},
        {-50, 300, 2048, 0, 0},     {1e30f, 300, 2048, 0, 2048}, {100, 1e30f, 2048, 0, 2048},
        {100, -1e30f, 2048, 0, 0},  {100, fInf, 1024, 0, 1024}, {100, fNaN, 1024, 0, 0},
        {fNaN, 300, 2048, 0, 0},
    };
    for (const Case& c : aCases)
    {
        DTM::SetPriorityBoost(c.fBoostPercent * 0.01f);
        Kesh::Vars::vell_DTM_CapBaseColor.m_nValue = c.nCap;
        EXPECT_EQ(DTM::GetDesiredSize(c.fPriority, c.nWidth, mmBaseColor), c.nWant)
            << c.fBoostPercent << " " << c.fPriority << " " << c.nWidth << " " << c.nCap;
        // The cap of one map leaves the others alone.
        EXPECT_GE(DTM::GetDesiredSize(c.fPriority, c.nWidth, mmNormal), c.nWant);
        // The percentage must stay a non-negative integer even after a boost of 1e30 or NaN, where
        // a plain conversion from float would be undefined.
        const int32_t nPercent = DTM::GetPriorityBoostPercent();
        EXPECT_GE(nPercent, 0);
    }
}

TEST_F(DtmTest, PlacingDisplacingAndCopyingDown)
{
    SmallPool(3, 300);
    const std::vector<int32_t> a512 = Slots(512, 0), a256 = Slots(256, 0);
    ASSERT_GE(a512.size(), 1u);
    // Three slots of 256 are needed at the end: one each for b and c, and one for the texture that
    // d pushes down.
    ASSERT_GE(a256.size(), 3u);
    // High enough that the load limit does not hold back the textures that fill the 512 slots.
    Kesh::Vars::vell_DTM_MaxActiveLoads.m_nValue = 16;
    // Priorities are projected pixels: a boost of 10 lets 50 ask for 512.
    DTM::SetPriorityBoost(10.0f);
    std::vector<TextureId> aHeld;
    std::vector<std::pair<TextureId, float>> aDemand;
    for (size_t i = 0; i < a512.size(); ++i)
    {
        aHeld.push_back(Add("Textures/held" + std::to_string(i) + ".dds", 512));
        aDemand.push_back({aHeld.back(), 50.0f});
    }
    // The first frame starts the loads and the second finds them finished.
    Frame(aDemand);
    Frame(aDemand);
    for (size_t i = 0; i < a512.size(); ++i)
    {
        EXPECT_EQ(Slot(a512[i]).nState, dssLoaded);
        EXPECT_EQ(Slot(a512[i]).nTexture, aHeld[i]);
        EXPECT_EQ(M().GetTextureHandle(aHeld[i]), Slot(a512[i]).hDevice);
    }
    // The slot texture holds the file's level 0 (the byte 1) in its level 0.
    const std::vector<uint8_t>* pPixels = m_Device.GetImagePixels(Slot(a512[0]).hDevice, 0, 0);
    ASSERT_TRUE(pPixels);
    EXPECT_EQ((*pPixels)[0], 1);

    // Within the reload delay even a far higher priority goes to a free smaller slot.
    s_uNow += 100;
    const TextureId b = Add("Textures/b.dds", 512);
    // Works on a copy, so the held textures keep asking at 50 while one newcomer is added for the
    // frame.
    auto With = [&](TextureId id, float f) {
        auto v = aDemand;
        v.push_back({id, f});
        return v;
    };
    Frame(With(b, 200.0f));
    Frame(With(b, 200.0f));
    for (size_t i = 0; i < a512.size(); ++i)
        EXPECT_EQ(Slot(a512[i]).nTexture, aHeld[i]);
    const int32_t nB = D().GetShownSlot(b);
    ASSERT_NE(nB, -1);
    EXPECT_EQ(Slot(nB).nSize, 256);
    // The 512 file's level 1 (byte 2) went to the 256 slot's level 0.
    EXPECT_EQ((*m_Device.GetImagePixels(Slot(nB).hDevice, 0, 0))[0], 2);

    // Past the delay, 50 keeps its slot against 100 (50 > 40% of 100).
    s_uNow += 20000;
    const TextureId c = Add("Textures/c.dds", 512);
    Frame(With(c, 100.0f));
    Frame(With(c, 100.0f));
    for (size_t i = 0; i < a512.size(); ++i)
        EXPECT_EQ(Slot(a512[i]).nTexture, aHeld[i]);
    // c was turned away from the 512 slots but still gets a smaller slot instead of nothing.
    ASSERT_NE(D().GetShownSlot(c), -1);
    EXPECT_EQ(Slot(D().GetShownSlot(c)).nSize, 256);

    // 200 takes the first 512 slot; its texture moves a size down by copy.
    s_uNow += 20000;
    // The same rule as for c now goes the other way: 40% of 200 is 80, and the holder's 50 is
    // below that.
    const TextureId d = Add("Textures/d.dds", 512);
    // Drops the earlier calls, so the blits counted below belong to the one frame that displaces
    // the texture.
    m_Device.TakeTrace();
    Frame(With(d, 200.0f));
    // The displaced texture is shown from its smaller slot after that same frame. The copy on the
    // GPU spares it a new read from disk.
    const int32_t nMoved = D().GetShownSlot(aHeld[0]);
    ASSERT_NE(nMoved, -1);
    EXPECT_EQ(Slot(nMoved).nSize, 256);
    EXPECT_EQ(Slot(nMoved).nTexture, aHeld[0]);
    int nBlits = 0;
    for (const std::string& s : m_Device.TakeTrace())
        if (s.rfind("Blit", 0) == 0)
            ++nBlits;
    EXPECT_EQ(nBlits, 9) << "levels 256 .. 1 from the source's levels 1 .. 9";
    EXPECT_EQ(Slot(a512[0]).nTexture, -1) << "emptied now, loaded from the next update";
    // One frame starts d's load into the emptied slot and the next one finishes it.
    Frame(With(d, 200.0f));
    Frame(With(d, 200.0f));
    EXPECT_EQ(D().GetShownSlot(d), a512[0]);
    EXPECT_EQ(M().GetTextureHandle(d), Slot(a512[0]).hDevice);
    EXPECT_EQ(D().CountLoadingSlots(), 0);
}

TEST_F(DtmTest, LoadLimitDecayAndUncache)
{
    SmallPool(3, 300);
    Kesh::Vars::vell_DTM_MaxActiveLoads.m_nValue = 2;
    std::vector<std::pair<TextureId, float>> aDemand;
    // The priorities 1000, 999 and 998 differ so that the order in which the loads are granted is
    // settled.
    for (int i = 0; i < 3; ++i)
        aDemand.push_back({Add("Textures/t" + std::to_string(i) + ".dds", 256), 1000.0f - float(i)});
    Frame(aDemand);
    EXPECT_EQ(D().CountLoadingSlots(), 2) << "two loads of three requests";
    EXPECT_EQ(Kesh::Vars::vell_DTM_NumActiveLoads.m_nValue, 2);
    Frame(aDemand);
    // The first two loads have ended and made room under the limit, so the third texture is the
    // one now loading.
    EXPECT_EQ(D().CountLoadingSlots(), 1);
    Frame(aDemand);
    for (const auto& [id, f] : aDemand)
        ASSERT_NE(D().GetShownSlot(id), -1) << id;

    // No demand: after a gap of more than a second nothing decays; then 0.95 per 200 ms.
    const int32_t nSlot = D().GetShownSlot(aDemand[0].first);
    const float f0 = Slot(nSlot).fPriority;
    s_uNow += 1500;
    Frame({});
    EXPECT_FLOAT_EQ(Slot(nSlot).fPriority, f0);
    // 450 ms holds two whole steps of 200 ms, so the factor is applied twice: a priority of 1000
    // falls to 902.5.
    s_uNow += 450;
    Frame({});
    EXPECT_FLOAT_EQ(Slot(nSlot).fPriority, f0 * 0.95f * 0.95f);

    // Uncaching a loading texture waits for its load.
    Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
    const TextureId late = Add("Textures/late.dds", 256);
    {
        // While this thread holds the read lock and the file system lock, the worker cannot finish
        // its read. The mutex is recursive, so the frames run here could still take it again.
        std::unique_lock<std::recursive_mutex> read(CTextureLowLevel::GetReadLock());
        FS::ScopedLock fs;
        Frame({{late, 5000.0f}});
        ASSERT_EQ(D().CountLoadingSlots(), 1);
        // The slot cannot be freed under a running load. The texture is only marked, and even a
        // new request in the next frame must not end the load or start another.
        M().UnloadTexture(late);
        Frame({{late, 5000.0f}});
        EXPECT_EQ(D().CountLoadingSlots(), 1) << "the read is still held";
    }
    int nFrames = 0;
    // The locks are released by now. The thread needs an unknown time, so frames without demand
    // are run until it is done, with a bound that lets a stuck load fail the test instead of
    // hanging it.
    while (D().CountLoadingSlots() != 0 && nFrames++ < 100000)
    {
        Frame({});
        std::this_thread::yield();
    }
    EXPECT_EQ(D().GetShownSlot(late), -1) << "dropped once the load ended";
    // The slot must have let go of the texture altogether, and not merely have stopped showing it.
    for (const DTMSlot& s : D().GetSlots())
        EXPECT_NE(s.nTexture, late);
}

TEST_F(DtmTest, SettingChangesRestartAndFailuresLeaveNoSlots)
{
    D().Start();
    ASSERT_FALSE(Kesh::IsDtmRestartPending());
    // The change callback sets the flag; the next pass rebuilds with the new smallest size.
    Kesh::Vars::vell_DTM_MinSlotSize.Set(512);
    EXPECT_TRUE(Kesh::IsDtmRestartPending());
    D().Start();
    EXPECT_EQ(D().GetSlotsBySize().count(256), 0u);
    EXPECT_FALSE(D().GetSlots().empty());

    // A slot texture the device refuses when it is first filled drops every slot.
    const TextureId t = Add("Textures/t.dds", 512);
    // From here on the device refuses to create anything. The file was registered before, so the
    // refusal first meets the slot's own texture.
    m_Device.SetCreationLimit(0);
    const int32_t nPresents = m_Device.GetPresentCount();
    Kesh::RequestDtmRestart();
    // Succeeds in spite of the limit, since carving only plans the slots and creates nothing on
    // the device.
    D().Start();
    EXPECT_FALSE(D().GetSlots().empty());
    EXPECT_FALSE(Kesh::Vars::vell_DTM_FailedToAlloc.m_bValue);
    // The first fill asks the device for the texture. Its refusal empties the slot list and sets
    // the script-visible flag, while the device's own failure flag has to end up clear.
    Frame({{t, 1000.0f}});
    EXPECT_TRUE(D().GetSlots().empty());
    EXPECT_TRUE(Kesh::Vars::vell_DTM_FailedToAlloc.m_bValue);
    EXPECT_FALSE(m_Device.GetResourceFailureFlag()) << "the frame is not treated as failed";
    EXPECT_EQ(m_Device.GetPresentCount(), nPresents + 1);
    // Textures then show their fallbacks (none here).
    Frame({{t, 1000.0f}});
    EXPECT_EQ(M().GetTextureHandle(t), -1);
}

TEST_F(DtmTest, SlotTexturesAreMadeAsTheyAreFirstFilled)
{
    SmallPool(3, 300);
    const std::vector<int32_t> a512 = Slots(512, 0), a256 = Slots(256, 0);
    ASSERT_GE(a512.size(), 1u);
    ASSERT_GE(a256.size(), 1u);
    // Counts the slots that own a device texture; -1 marks one that is only planned.
    auto Made = [&]() {
        int32_t n = 0;
        for (const DTMSlot& s : D().GetSlots())
            n += s.hDevice != -1 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(Made(), 0);
    EXPECT_EQ(DTM::GetAllocatedBytes(), 0);
    // Bytes of a DXT1 chain down to 1 x 1.
    auto Chain = [](int32_t nSize) {
        // A DXT1 level takes 8 bytes per 4 x 4 block and at least one block, so the 2 x 2 and 1 x
        // 1 levels cost 8 bytes each. The chain from 256 comes to 43704 bytes and that from 512 to
        // 174776.
        int64_t n = 0;
        for (int32_t w = nSize; w >= 1; w /= 2)
            n += int64_t(GetImageLevelSize(w, w, 0));
        return n;
    };
    const int64_t n512 = Chain(512), n256 = Chain(256);

    // A texture asking for 256 makes one 256 slot (of its format), not the 512 ones.
    Kesh::Vars::vell_DTM_MaxActiveLoads.m_nValue = 16;
    const TextureId small = Add("Textures/small.dds", 256);
    Frame({{small, 1000.0f}});
    Frame({{small, 1000.0f}});
    const int32_t nSmall = D().GetShownSlot(small);
    ASSERT_NE(nSmall, -1);
    EXPECT_EQ(Slot(nSmall).nSize, 256);
    EXPECT_NE(Slot(nSmall).hDevice, -1);
    EXPECT_EQ(M().GetTextureHandle(small), Slot(nSmall).hDevice);
    // Exactly one slot has become real, and the allocated bytes are those of its chain alone.
    EXPECT_EQ(Made(), 1);
    EXPECT_EQ(DTM::GetAllocatedBytes(), n256);

    // One asking for 512 then makes a 512 slot; the same demand again makes nothing more.
    const TextureId large = Add("Textures/large.dds", 512);
    // Two frames bring the texture in; the third repeats the demand to show that nothing more is
    // made.
    for (int i = 0; i < 3; ++i)
        Frame({{small, 1000.0f}, {large, 1000.0f}});
    ASSERT_NE(D().GetShownSlot(large), -1);
    EXPECT_EQ(Slot(D().GetShownSlot(large)).nSize, 512);
    EXPECT_EQ(Made(), 2);
    EXPECT_EQ(DTM::GetAllocatedBytes(), n256 + n512);
    // The slot shows the file's level 0 (the byte 1).
    const std::vector<uint8_t>* pPixels = m_Device.GetImagePixels(Slot(D().GetShownSlot(large)).hDevice, 0, 0);
    ASSERT_TRUE(pPixels);
    EXPECT_EQ((*pPixels)[0], 1);

    // A restart plans the slots again, without textures.
    Kesh::RequestDtmRestart();
    D().Start();
    EXPECT_EQ(Made(), 0);
    EXPECT_EQ(DTM::GetAllocatedBytes(), 0);
    EXPECT_FALSE(D().GetSlots().empty());
}

TEST_F(DtmTest, ManagerSideEnableAndFilesWithoutSlots)
{
    SmallPool(2);
    // A TGA has no slot format: with the streaming on it is read whole.
    std::vector<uint8_t> tga = TgaHeader(2, 4, 4, 32, 0);
    // 4 x 4 pixels of 4 bytes each follow the header.
    tga.resize(tga.size() + 4 * 4 * 4, 0x7F);
    fstest::WriteFileBelow(m_Dir, "Textures/m.tga", tga);
    const TextureId m = M().RegisterTexture("Textures/m.tga", tlmDynamic);
    int32_t h = -1;
    // No frame is run here: asking for the handle is enough to bring the load on. The bound keeps
    // a load that never ends from hanging the test.
    for (int i = 0; i < 1000 && h == -1; ++i)
        h = M().GetTextureHandle(m);
    EXPECT_NE(h, -1) << "its own texture, not the error texture";

    const TextureId t = Add("Textures/t.dds", 512);
    Frame({{t, 1000.0f}});
    Frame({{t, 1000.0f}});
    ASSERT_NE(M().GetTextureHandle(t), -1);
    // Off: the slots are flushed and mode-2 textures give -1.
    M().SetDtmEnabled(false);
    // The flush takes effect at once, without waiting for another frame.
    EXPECT_EQ(D().GetShownSlot(t), -1);
    EXPECT_EQ(M().GetTextureHandle(t), -1);
    for (const DTMSlot& s : D().GetSlots())
        EXPECT_EQ(s.nState, dssEmpty);
    // While off, new registrations of mode 2 are mode 1.
    fstest::WriteFileBelow(m_Dir, "Textures/u.dds", LevelDds(512, 0));
    // t was registered while the streaming was on and keeps its mode, so it can stream again
    // below; only names registered in between get the other mode.
    EXPECT_EQ(M().GetTable().GetTextureInfo(M().RegisterTexture("Textures/u.dds", tlmDynamic)).uMode, tlmAsync);
    M().SetDtmEnabled(true);
    // The flush dropped the contents, so t again needs one frame to start its load and one to
    // finish it.
    Frame({{t, 1000.0f}});
    Frame({{t, 1000.0f}});
    EXPECT_NE(M().GetTextureHandle(t), -1);
}

// The game-object layer hands moves and destruction to the forced set.
class ForcedServices final : public Kesh::IObjectServices
{
public:
    ForcedServices() { Kesh::SetObjectServices(this); }
    ~ForcedServices() override { Kesh::SetObjectServices(nullptr); }
    void ReplaceForcedObject(Kesh::GameObject* pOld, Kesh::GameObject* pNew) override
    {
        // The manager's global is null outside a DtmWorld's lifetime, and a move may still be
        // reported then.
        if (g_pTextureManager)
            g_pTextureManager->ReplaceForcedObject(pOld, pNew);
    }
};

TEST_F(DtmTest, ForcedSetFollowsMovesAndForgetsDestroyedObjects)
{
    kesh_test::TestWorld w;
    ForcedServices services;
    w.AddClass("Unit");
    Kesh::GameObject* p = w.Place("Unit", Tamb::Point(5, 5));
    M().ForceObjectTextures(p);
    // Adding the component gives the object a new address. The forced set is keyed by address, so
    // it has to exchange the old pointer for the new one.
    Kesh::GameObject* n = p->Reallocate(Kesh::cfComponentEx);
    ASSERT_NE(n, p);
    EXPECT_TRUE(D().IsForced(n));
    EXPECT_FALSE(D().IsForced(p));
    n->RemoveFromWorld(false, nullptr);
    // Removal from the world does not free the object at once. A few collections see it destroyed,
    // and the set must have forgotten it by then, before another frame begins.
    for (int i = 0; i < 4; ++i)
        w.Map()->CollectGarbage();
    EXPECT_EQ(D().GetForcedCount(), 0u);
    // A new object, possibly at the freed address, is not forced.
    Kesh::GameObject* q = w.Place("Unit", Tamb::Point(5, 5));
    EXPECT_FALSE(D().IsForced(q));
    EXPECT_EQ(D().GetForcedCount(), 0u);
    M().BeginFrame();
    EXPECT_EQ(D().GetForcedCount(), 0u);
    // An object without an entity leaves the set at the next frame start.
    M().ForceObjectTextures(q);
    M().BeginFrame();
    EXPECT_EQ(D().GetForcedCount(), 0u);
    q->RemoveFromWorld(false, nullptr);
}

// ---- the script table ---------------------------------------------------------------------

class DtmLuaTest : public LuaStateTest, protected DtmWorld
{
protected:
    void SetUp() override
    {
        // The base class comes first, since the table is registered in the Lua state that it
        // prepares.
        LuaStateTest::SetUp();
        RegisterDTMLua(L);
    }
};

TEST_F(DtmLuaTest, FunctionsReportAndSteer)
{
    // The default range from 256 to 2048 holds the sizes 256, 512, 1024 and 2048. With both ends
    // at 512 one size remains.
    EXPECT_EQ(Run("return DTM.GetSlotLevels()"), "4");
    Kesh::Vars::vell_DTM_MinSlotSize.m_nValue = 512;
    Kesh::Vars::vell_DTM_MaxSlotSize.m_nValue = 512;
    EXPECT_EQ(Run("return DTM.GetSlotLevels()"), "1");
    Kesh::Vars::vell_DTM_MinSlotSize.m_nValue = 256;
    Kesh::Vars::vell_DTM_MaxSlotSize.m_nValue = 2048;

    EXPECT_EQ(Run("DTM.SetPriorityBoost(50) return DTM.GetPriorityBoost()"), "50");
    // The script's 50 percent reaches the size choice: 600 becomes 300, which asks for 512.
    EXPECT_EQ(DTM::GetDesiredSize(600, 2048, mmBaseColor), 512);
    // A boost far beyond the integer range must still read back as a positive number, not as one
    // that has wrapped round.
    EXPECT_EQ(Run("DTM.SetPriorityBoost(1e30) return DTM.GetPriorityBoost() > 0"), "true");
    EXPECT_EQ(Run("DTM.SetPriorityBoost(-50) return DTM.GetPriorityBoost()"), "0");
    EXPECT_EQ(Run("DTM.SetPriorityBoost(100)"), "");

    // Zeros without slots, a table of every size.
    EXPECT_EQ(Run("local u = DTM.GetSlotUsage() local n = 0 "
                  "for s, t in pairs(u) do for f, v in pairs(t) do n = n + v.Total + v.Used + v.Needed end end "
                  "return u[256].DXT1.Total, u[2048].BC5.Used, n"),
              "0,0,0");
    // Carves the default slots, which works because the constructor left a restart pending. The
    // counts match the default carving: five of 2048 and four of 256 per format.
    D().Start();
    EXPECT_EQ(Run("local u = DTM.GetSlotUsage() return u[2048].DXT1.Total, u[256].BC4.Total, u[256].BC4.Used"),
              "5,4,0");
    EXPECT_EQ(Run("return DTM.PendingReads()"), "0");

    // Uncache of a new name registers it in mode 2 and does nothing else.
    EXPECT_EQ(Run("DTM.Uncache('Textures/never.dds')"), "");
    const TextureId id = M().GetTable().FindTexture("Textures/never.dds");
    ASSERT_NE(id, -1);
    EXPECT_EQ(M().GetTable().GetTextureInfo(id).uMode, tlmDynamic);
    // TexName returns two values and the second is empty here, hence the trailing comma in the
    // joined result.
    EXPECT_EQ(Run(("return DTM.TexName(" + std::to_string(id) + ")").c_str()), "Textures/never.dds,");
    EXPECT_EQ(Run("return DTM.GetTextureDebugInfo(0)"), "-1,0,0,0,0,0,0");

    // Enable: true while on does nothing; false turns it off.
    EXPECT_EQ(Run("DTM.Enable(true)"), "");
    EXPECT_TRUE(M().IsDtmEnabled());
    EXPECT_EQ(Run("DTM.Enable(false)"), "");
    EXPECT_FALSE(M().IsDtmEnabled());
    EXPECT_EQ(Run("DTM.Enable(true) DTM.Flush() DTM.CancelAllReads() DTM.DebugDumpStats()"), "");
    EXPECT_TRUE(M().IsDtmEnabled());
    // Clears the flag that may still be pending, so that finding it set afterwards proves that
    // Reset did it.
    Kesh::TakeDtmRestart();
    EXPECT_EQ(Run("DTM.Reset()"), "");
    EXPECT_TRUE(Kesh::IsDtmRestartPending());
}

TEST_F(DtmLuaTest, BadArgumentsReportTheirFunction)
{
    const struct
    {
        const char* szCall;
        const char* szName;
    } aCases[] = {
        {"return DTM.Enable(1)", "Vell::lua_dtmEnable"},
        {"return DTM.Enable()", "Vell::lua_dtmEnable"},
        {"return DTM.TexName('x')", "Vell::lua_dtmTexName"},
        {"return DTM.SetPriorityBoost()", "Vell::lua_dtmSetPriorityBoost"},
        {"return DTM.Uncache(5)", "Vell::lua_dtmUncache"},
        {"return DTM.GetTextureDebugInfo()", "Vell::lua_dtmGetTextureDebugInfo"},
        {"return DTM.DebugDumpTexture(1, 'a')", "Vell::lua_dtmDebugDumpTexture"},
    };
    for (const auto& c : aCases)
    {
        // A bad argument stops neither the script nor the test: the call yields nil and reports
        // one error that carries the function's name.
        EXPECT_EQ(Run(c.szCall), "nil") << c.szCall;
        // Taking the errors also empties the list, so the count of one belongs to this call alone.
        const std::vector<std::string> errors = TakeLuaErrors();
        ASSERT_EQ(errors.size(), 1u) << c.szCall;
        EXPECT_NE(errors[0].find(c.szName), std::string::npos) << errors[0];
    }
    // The refused Enable calls must not have switched the streaming off.
    EXPECT_TRUE(M().IsDtmEnabled());
}

// ---- threads ------------------------------------------------------------------------------

// The game thread's script functions change slots beside the render thread's frames.
TEST_F(DtmLuaTest, ScriptFunctionsBesideFrames)
{
    SmallPool(3, 300);
    std::vector<std::pair<TextureId, float>> aDemand;
    for (int i = 0; i < 6; ++i)
        aDemand.push_back({Add("Textures/s" + std::to_string(i) + ".dds", 512), 400.0f + float(i)});
    std::atomic<int> nGameRounds{0};
    std::atomic<bool> bStop{false};
    // Only this thread runs Lua while both are active. It flushes, uncaches and cancels in a tight
    // loop so that slots change at any point of a frame.
    std::thread game([&] {
        for (int i = 0; i < 200; ++i)
        {
            Run("DTM.Flush() DTM.Uncache('Textures/s1.dds') local u = DTM.GetSlotUsage() "
                "DTM.SetPriorityBoost(90) DTM.SetPriorityBoost(100) DTM.CancelAllReads() return DTM.PendingReads()");
            ++nGameRounds;
        }
        // Set after the last round, so the render loop keeps going for as long as scripts can
        // still interfere.
        bStop = true;
    });
    // The render thread keeps rendering until the game thread is through.
    while (!bStop.load())
        Frame(aDemand);
    game.join();
    // Frames after the join, with nobody interfering, show that the streaming still works through
    // the same demand.
    Frame(aDemand);
    Frame(aDemand);
    EXPECT_EQ(nGameRounds.load(), 200);
    EXPECT_TRUE(TakeLuaErrors().empty());
}

// Forcing objects from the game thread while the render thread begins frames: both finish.
TEST_F(DtmTest, ForcingBesideBeginFrame)
{
    kesh_test::TestWorld w;
    w.AddClass("Unit");
    Kesh::GameObject* pObject = w.Place("Unit", Tamb::Point(5, 5));
    std::atomic<bool> bStop{false};
    std::atomic<bool> bFramesRunning{false};
    std::thread game([&] {
        // The forcing goes on beside frames: it starts once the first one has begun.
        while (!bFramesRunning.load())
            std::this_thread::yield();
        for (int i = 0; i < 2000; ++i)
        {
            // Each forcing is followed by its release, so whatever way the two threads interleave,
            // nothing may be left in the set at the end.
            ForwardToDtm(true, pObject);
            ForwardToDtm(false, pObject);
        }
        bStop = true;
    });
    int nFrames = 0;
    do
    {
        M().BeginFrame();
        ++nFrames;
        // Releases the waiting game thread. The loop tests its condition last, so at least one
        // frame has begun before the other thread forces anything.
        bFramesRunning = true;
    } while (!bStop.load());
    game.join();
    // Begins one more frame with the other thread gone; the set must then be empty.
    M().BeginFrame();
    EXPECT_EQ(D().GetForcedCount(), 0u);
    EXPECT_GT(nFrames, 0);
    pObject->RemoveFromWorld(false, nullptr);
}

} // namespace

namespace {

// The slot view drawn by the debug script function into a UI build, with the sample font.
class DtmSlotViewTest : public LuaStateTest, protected DtmWorld
{
protected:
    void SetUp() override
    {
        LuaStateTest::SetUp();
        // The font is read from the test binaries' directory and copied below the temporary root,
        // because the file system used by the fonts sees only that root.
        std::ifstream f(std::string(kesh_test::BinaryDir()) + "/CommonAssetsData/Fonts/DejaVuSans.ttf", std::ios::binary);
        fstest::WriteFileBelow(m_Dir, "Fonts/DejaVuSans.ttf",
                               std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}));
        // The test thread plays the render thread here, and has to be marked before the device and
        // the UI renderer are started on it.
        MarkRenderThread();
        m_Device.Init();
        m_Device.UpdateBackbufferSize();
        UIL::InitRenderer();
        InitFonts();
        Kesh::RegisterMathLuaTypes(L, Kesh::GetEnginePointWorld());
        Kesh::RegisterUILLua(L);
    }
    void TearDown() override
    {
        // Runs the tasks still queued before the fonts and the renderer that they may use are
        // taken down; the base class goes last.
        while (Tamb::RunOneTask(0))
        {
        }
        ReleaseFonts();
        UIL::DoneRenderer();
        LuaStateTest::TearDown();
    }
    // One build running the chunk; the solid rectangles and texts it wrote.
    void Draw(const char* szCode)
    {
        // The chunk runs inside the build, as drawing functions need a stream to write to. It must
        // return nothing, so an error shows up as a failed expectation.
        ui_test::FnRenderer r([&] { EXPECT_EQ(Run(szCode), ""); });
        UIL::RegisterRenderer(&r, 0);
        UIL::Invalidate();
        UIL::BuildDrawStreams();
        // The renderer is a local object and must be unregistered before it goes out of scope.
        UIL::UnregisterRenderer(&r);
        m_aRects.clear();
        m_aTexts.clear();
        m_aImages.clear();
        // Keeps other threads off the pending stream while its records are read.
        std::lock_guard<std::mutex> lock(UIL::GetStreamLock());
        UIL::DrawStream& s = UIL::GetPendingStream();
        // Records differ in length, so Next gives the offset of the following one. The walk goes
        // on only while 4 more bytes are left for a header.
        for (size_t o = 0; o + 4 <= s.Size(); o = s.Next(o))
            if (s.HeaderAt(o)->uOp == uint16_t(UIL::DrawOp::SolidRect))
                m_aRects.push_back(*s.At<UIL::SolidRectRecord>(o));
            else if (s.HeaderAt(o)->uOp == uint16_t(UIL::DrawOp::GlyphRun))
            {
                const UIL::GlyphRunRecord* g = s.At<UIL::GlyphRunRecord>(o);
                std::string sText;
                for (const char16_t* p = g->szText; *p; ++p)
                    sText += char(*p);
                m_aTexts.push_back({sText, g->layout.min, g->uColor});
            }
            else if (s.HeaderAt(o)->uOp == uint16_t(UIL::DrawOp::Image))
                m_aImages.push_back(s.At<UIL::ImageRecord>(o)->nTexture);
    }
    struct Text
    {
        std::string s;
        Tamb::Point at;
        uint32_t uColor;
    };
    std::vector<UIL::SolidRectRecord> m_aRects;
    std::vector<Text> m_aTexts;
    std::vector<int32_t> m_aImages;
};

} // namespace

TEST(DtmSlotView, CellEdgeSearchesRowCounts)
{
    const struct
    {
        int64_t n, w, h;
        int32_t nEdge;
    } aCases[] = {
        {0, 400, 200, 0},   {1, 100, 100, 78}, {4, 200, 100, 42}, {4, 100, 300, 42},
        {3, 1000, 60, 38},  {2, -50, 100, 0},  {5, 10, 10, 0},     {16, 400, 400, 78},
    };
    // A cell takes its edge plus 8 across and plus 22 down. One slot in 100 x 100 gets min(92, 78)
    // = 78. Four in 200 x 100 get min(50 - 8, 78) = 42 in one row, against min(92, 28) = 28 in
    // two. An empty list or a box without room gives 0.
    for (const auto& c : aCases)
        EXPECT_EQ(DTM::SlotCellEdge(c.n, c.w, c.h), c.nEdge) << c.n << " " << c.w << " " << c.h;
}

TEST_F(DtmSlotViewTest, CellsFramesAndTextsPerSlot)
{
    SmallPool(2);
    // All formats of this size are in the list, since the view draws a size and does not separate
    // formats.
    const std::vector<int32_t> a256 = D().GetSlotsBySize().at(256);
    ASSERT_GE(a256.size(), 4u);
    const TextureId t = Add("Textures/t.dds", 256);
    Frame({{t, 1000.0f}});
    Frame({{t, 1000.0f}});
    const int32_t nShown = D().GetShownSlot(t);
    ASSERT_NE(nShown, -1);
    ASSERT_EQ(Slot(nShown).nSize, 256);

    Draw("UIL.l_dbgDrawSlots(box(10, 20, 410, 220), 256)");
    // The backdrop, then per slot its frame and its cell.
    ASSERT_EQ(m_aRects.size(), 1 + 2 * a256.size());
    EXPECT_EQ(m_aRects[0].dest, Tamb::Box(Tamb::Point(10, 20), Tamb::Point(410, 220)));
    EXPECT_EQ(m_aRects[0].uColor, 0xBF000000u);
    // The box runs from (10, 20) to (410, 220), which leaves 400 x 200 for the cells.
    const int32_t e = DTM::SlotCellEdge(int64_t(a256.size()), 400, 200);
    ASSERT_GT(e, 0);
    // The first cell sits 4 pixels inside the box's corner, the width of the frame around it.
    int32_t x = 14, y = 24;
    size_t nText = 0;
    for (size_t k = 0; k < a256.size(); ++k)
    {
        const DTMSlot& s = Slot(a256[k]);
        // Wraps before a cell that would cross the right edge, but never in front of the first one
        // of a row, which would otherwise leave an empty row.
        if (x != 14 && x + e > 410)
        {
            x = 14;
            y += e + 22;
        }
        const uint32_t uFrame = s.nFormat == 0 || s.nFormat == 41 ? 0xBF7F00FFu : 0xBF0000FFu;
        EXPECT_EQ(m_aRects[1 + 2 * k].uColor, uFrame) << k;
        // The frame reaches 4 pixels out on three sides and 18 below, where the priority is
        // printed. Its full height of e + 22 is also the step from row to row.
        EXPECT_EQ(m_aRects[1 + 2 * k].dest, Tamb::Box(Tamb::Point(x - 4, y - 4), Tamb::Point(x + e + 4, y + e + 18)));
        EXPECT_EQ(m_aRects[2 + 2 * k].dest, Tamb::Box(Tamb::Point(x, y), Tamb::Point(x + e, y + e)));
        EXPECT_EQ(m_aRects[2 + 2 * k].uColor, 0xFF000000u) << "empty and loaded cells are black";
        // The texture id at the cell's corner, the priority under it: white when empty; the
        // shown texture at 1000 wants its whole 256 width, so its priority shows as equal.
        ASSERT_LT(nText + 1, m_aTexts.size());
        EXPECT_EQ(m_aTexts[nText].s, std::to_string(s.nTexture));
        EXPECT_EQ(m_aTexts[nText].uColor, 0xFFFFFFFFu);
        char sz[32];
        std::snprintf(sz, sizeof(sz), "%.01f", double(s.fPriority));
        EXPECT_EQ(m_aTexts[nText + 1].s, sz);
        EXPECT_EQ(m_aTexts[nText + 1].uColor, a256[k] == nShown ? 0xFFFFFF3Fu : 0xFFFFFFFFu) << k;
        // Two texts were written for this slot, the id and the priority, so the next slot's pair
        // starts two further on.
        nText += 2;
        x += e + 8;
    }
    EXPECT_EQ(m_aImages, std::vector<int32_t>{t}) << "only the loaded slot draws its texture";

    // A size without slots, and a box too small for any cell: the backdrop alone.
    Draw("UIL.l_dbgDrawSlots(box(0, 0, 100, 100), 4096)");
    EXPECT_EQ(m_aRects.size(), 1u);
    Draw("UIL.l_dbgDrawSlots(box(0, 0, 10, 10), 256)");
    EXPECT_EQ(m_aRects.size(), 1u);
    EXPECT_TRUE(m_aTexts.empty());
    // Off: nothing at all.
    M().SetDtmEnabled(false);
    Draw("UIL.l_dbgDrawSlots(box(0, 0, 400, 200), 256)");
    EXPECT_TRUE(m_aRects.empty());
}
