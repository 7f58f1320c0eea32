// The texture table and manager on a recording device that keeps mapped pixels: resolution,
// read ranges, uploads at padded pitches, reads held pending by the file-system lock, unloads
// from other threads, fallbacks and error textures, and entries that never move.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Kesh/session/sesRenderer.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/tbTask.h"
#include "Tamb/fs/fsFileSystem.h"
#include "Tamb/fs/fsMount.h"
#include "Tamb/fs/fsNative.h"
#include "Tamb/fs/fsTestUtil.h"
#include "Kesh/app/appAddons.h"
#include "Tamb/base/crDebug.h"
#include "Vell/assets/imageFiles.h"
#include "Vell/assets/vaImage.h"
#include "Vell/assets/vaMaterial.h"
#include "Vell/assets/vaTextureManager.h"
#include "Vell/core/reEngine.h"
#include "Vell/core/reServices.h"
#include "Vell/device/rePixelFormats.h"
#include "Vell/device/reRecordingDevice.h"
#include "Vell/script/reRendererBridge.h"
#include "shaders/shaderTestUtil.h"

namespace {

using namespace image_test;
using namespace Vell;

// A DDS whose payload bytes count up from the header (byte i of the file is i & 0xFF).
// bDxt1: DXT1 blocks, else 32-bit BGRA.
std::vector<uint8_t> Dds(uint32_t w, uint32_t h, uint32_t uMips, bool bDxt1 = false)
{
    DdsSpec s;
    s.w = w;
    s.h = h;
    s.uMips = uMips;
    s.uFourCC = bDxt1 ? FourCC("DXT1") : 0;
    uint64_t uBytes = 0;
    const int32_t nFormat = bDxt1 ? 0 : 3;
    for (uint32_t j = 0; j < uMips; ++j)
        uBytes += GetImageLevelSize(std::max<int32_t>(int32_t(w >> j), 1), std::max<int32_t>(int32_t(h >> j), 1),
                                    nFormat);
    s.nPayload = size_t(uBytes);
    return MakeDds(s);
}

class TextureTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tamb::FileSystemPtr fs;
        Tamb::CreateWinFS(fs, m_Dir.Root().c_str());
        FS::SetRoot(fs);
        m_Device.KeepImagePixels(0);
        g_pRenderDevice = &m_Device;
    }
    void TearDown() override
    {
        DestroyTextureManager();
        g_pRenderDevice = nullptr;
        FS::SetRoot(nullptr);
        Tamb::g_IOTaskQueue.StartThreads(0, 0);
        Tamb::g_IOTaskQueue.JoinRetiredThreads();
    }
    void Write(const std::string& sPath, const std::vector<uint8_t>& bytes) { fstest::WriteFileBelow(m_Dir, sPath, bytes); }
    // Completes a read started on an "IO Task" worker: polls the read's own state.
    static int32_t WaitForRead(CTextureLowLevel& t, int64_t nRead)
    {
        int32_t nState;
        while ((nState = t.GetReadStatus(nRead)) == trsPending)
            std::this_thread::yield();
        return nState;
    }

    fstest::TempDir m_Dir;
    RecordingRenderDevice m_Device;
};

TEST_F(TextureTableTest, EntriesResolveByNameKindAndHeader)
{
    Write("Textures/a.dds", Dds(8, 8, 1, true));
    Write("Textures/pic.png", {0x89, 'P', 'N', 'G'});
    std::vector<uint8_t> tga24 = TgaHeader(2, 4, 2, 24, 0);
    tga24.resize(tga24.size() + 4 * 2 * 3);
    Write("Textures/rgb.tga", tga24);
    CTextureLowLevel t;

    for (TextureId id : {-1, 0, 5})
    {
        const TextureEntry& e = t.GetTextureInfo(id);
        EXPECT_EQ(e.uFlags, tefResolved | tefInvalid) << id;
        EXPECT_EQ(e.hDevice, -1);
        EXPECT_EQ(e.uFormat, 255);
    }
    struct Case
    {
        const char* szName;
        const char* szFile;
        uint8_t uKind;
        uint8_t uFlags;
        uint8_t uFormat;
    } aCases[] = {
        {"Textures/a.tga", "Textures/a.dds", tfkDds, tefResolved, 0}, // only the DDS of the stem ships
        {"Textures/missing.tga", "", tfkInvalid, 0, 255},
        {"Textures/noext", "", tfkInvalid, 0, 255},
        {"Textures/pic.png", "Textures/pic.png", tfkInvalid, tefResolved | tefInvalid, 255},
        {"Textures/rgb.tga", "Textures/rgb.tga", tfkTga, tefResolved, 3}, // 24 bits read as BGRA8
    };
    for (const Case& c : aCases)
    {
        const TextureId id = t.AddTexture(c.szName, tlmAsync);
        const TextureEntry& e = t.GetTextureInfo(id);
        EXPECT_STREQ(e.fileName.c_str(), c.szFile) << c.szName;
        EXPECT_EQ(e.uKind, c.uKind) << c.szName;
        EXPECT_EQ(e.uFlags, c.uFlags) << c.szName;
        EXPECT_EQ(e.uFormat, c.uFormat) << c.szName;
        EXPECT_EQ(t.AddTexture(c.szName, tlmDirect), id) << "the first registration stands";
    }
    EXPECT_EQ(t.StartRead(t.FindTexture("Textures/missing.tga"), -1, 0), -1);
}

TEST_F(TextureTableTest, ReadRangesFollowTheTargetSize)
{
    TextureHeader h{1024, 1024, 11, 0, 128, 0};
    uint64_t uStart = 0, uEnd = 0;
    CTextureLowLevel::GetMipRange(h, true, 256, uStart, uEnd);
    EXPECT_EQ(uStart, 655488u);
    EXPECT_EQ(uEnd, 699192u);
    CTextureLowLevel::GetMipRange(h, false, 0, uStart, uEnd);
    EXPECT_EQ(uStart, 128u);
    EXPECT_EQ(uEnd, 699192u);

    Write("Textures/small.dds", Dds(256, 256, 1, true));
    CTextureLowLevel t;
    const TextureId id = t.AddTexture("Textures/small.dds", tlmAsync);
    EXPECT_EQ(t.StartRead(id, -1, 512), -1);
}

// Every level reaches the device at its padded pitch, rows in place; a finished read is gone.
TEST_F(TextureTableTest, UploadsCopyEveryLevelAtTheMappedPitch)
{
    struct Case
    {
        const char* szName;
        uint32_t w, h, uMips;
        const char* szFourCC;
        int32_t nPad;
    } aCases[] = {{"Textures/bgra.dds", 8, 4, 4, "", 12}, {"Textures/dxt1.dds", 16, 8, 5, "DXT1", 8},
                  {"Textures/tight.dds", 8, 8, 1, "", 0}};
    for (const Case& c : aCases)
    {
        const std::vector<uint8_t> file = Dds(c.w, c.h, c.uMips, c.szFourCC[0] != 0);
        Write(c.szName, file);
        m_Device.KeepImagePixels(c.nPad);
        CTextureLowLevel t;
        const TextureId id = t.AddTexture(c.szName, tlmAsync);
        const int64_t nRead = t.StartRead(id, -1, 0);
        ASSERT_NE(nRead, -1) << c.szName;
        EXPECT_EQ(WaitForRead(t, nRead), trsDone);
        EXPECT_EQ(t.GetReadStatus(nRead), trsNone) << "a completed read is forgotten";
        const int32_t hTexture = t.GetHandle(id);
        ASSERT_NE(hTexture, -1);
        TResourceDesc desc;
        m_Device.GetResourceDesc(hTexture, desc);
        uint64_t uOffset = 128;
        for (int32_t j = 0; j < int32_t(c.uMips); ++j)
        {
            const std::vector<uint8_t>* pLevel = m_Device.GetImagePixels(hTexture, j, 0);
            ASSERT_TRUE(pLevel) << c.szName << " level " << j;
            ASSERT_TRUE(std::equal(pLevel->begin(), pLevel->end(), file.begin() + ptrdiff_t(uOffset)))
                << c.szName << " level " << j;
            uOffset += pLevel->size();
        }
        EXPECT_EQ(uOffset, file.size());
    }
}

// A read served from an in-memory pack holds the pack's bytes: the mount targets go (as at quit,
// before the renderer) while it is pending, and its completion still uploads the file's texels.
TEST_F(TextureTableTest, AReadFromAnInMemoryPackOutlivesTheFileSystems)
{
    ASSERT_EQ(FS::BuildFileSystemTree(m_Dir.Root().c_str()), nullptr);
    ASSERT_EQ(FS::MountPack("Mem", "mem.opk", "create", 1 << 20), nullptr);
    ASSERT_TRUE(FS::IsMountedInMemory("Mem"));
    const std::vector<uint8_t> file = Dds(16, 16, 1);
    {
        Tamb::BlockPtr b;
        ASSERT_EQ(FS::CreateDirectory("Mem/Textures"), nullptr);
        ASSERT_EQ(FS::Open(b, "Mem/Textures/m.dds", 0x0E), nullptr);
        ASSERT_EQ(b->SetSize(file.size()), nullptr);
        ASSERT_EQ(b->Write(0, file.data(), file.size()), nullptr);
    }
    const void* pMem = nullptr;
    uint64_t uMem = 0;
    ASSERT_EQ(FS::GetMemoryData("Mem/Textures/m.dds", pMem, uMem), nullptr) << "the bytes are in memory";
    m_Device.KeepImagePixels(0);
    CTextureLowLevel t;
    const TextureId id = t.AddTexture("Mem/Textures/m.dds", tlmAsync);
    const int64_t nRead = t.StartRead(id, -1, 0);
    ASSERT_NE(nRead, -1);
    FS::ReleaseMountTargets();
    EXPECT_FALSE(FS::Exists("Mem/Textures/m.dds"));
    EXPECT_EQ(WaitForRead(t, nRead), trsDone);
    const std::vector<uint8_t>* pLevel = m_Device.GetImagePixels(t.GetHandle(id), 0, 0);
    ASSERT_TRUE(pLevel);
    EXPECT_TRUE(std::equal(pLevel->begin(), pLevel->end(), file.begin() + 128));
}

// An 8-bit TGA stored bottom-up reaches the device top-down, its header not among the texels.
TEST_F(TextureTableTest, EightBitTgaIsDecodedTopDown)
{
    std::vector<uint8_t> tga = TgaHeader(3, 3, 2, 8, 0); // descriptor 0: bottom-up rows
    const std::vector<uint8_t> rows = {10, 11, 12, 20, 21, 22}; // the bottom row first
    tga.insert(tga.end(), rows.begin(), rows.end());
    Write("Textures/grey.tga", tga);
    m_Device.KeepImagePixels(1); // the GL device pads a 3-byte row to 4
    CTextureLowLevel t;
    const TextureId id = t.AddTexture("Textures/grey.tga", tlmDirect);
    EXPECT_EQ(t.GetTextureInfo(id).uFormat, 11);
    ASSERT_TRUE(t.LoadNow(id));
    const std::vector<uint8_t>* p = m_Device.GetImagePixels(t.GetHandle(id), 0, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (std::vector<uint8_t>{20, 21, 22, 10, 11, 12}));
}

// A small Radiance file: flat RGBE scanlines with exponent 136 (scale 1), so each colour reads
// back as its byte plus one half. Y "+" stores rows bottom-up, X "-" columns right to left.
struct Radiance
{
    static constexpr int32_t w = 3, h = 2;
    std::vector<uint8_t> file;
    Radiance()
    {
        const std::string sHead = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y 2 -X 3\n";
        file.assign(sHead.begin(), sHead.end());
        for (int32_t i = 0; i < h; ++i)
            for (int32_t c = 0; c < w; ++c)
                for (uint8_t v : {Byte(i, c, 0), Byte(i, c, 1), Byte(i, c, 2), uint8_t(136)})
                    file.push_back(v);
    }
    // Channel k of pixel c of stored scanline i (never the 1,1,1 repeat nor the 2,2 run mark).
    static uint8_t Byte(int32_t i, int32_t c, int32_t k) { return uint8_t(10 * i + c + 3 + 40 * k); }
    // The floats of image row y, column x.
    static float Expected(int32_t y, int32_t x, int32_t k) { return float(Byte(h - 1 - y, w - 1 - x, k)) + 0.5f; }
};

TEST_F(TextureTableTest, RadianceTexturesDecodeOnADeviceWithFloatTextures)
{
    RecordingRenderDevice floats(rdtD3D11);
    floats.KeepImagePixels(4);
    g_pRenderDevice = &floats;
    Write("Textures/sky.hdr", Radiance().file);
    CTextureLowLevel t;
    const TextureId id = t.AddTexture("Textures/sky.hdr", tlmDirect);
    EXPECT_EQ(t.GetTextureInfo(id).uKind, tfkHdr);
    EXPECT_EQ(t.GetTextureInfo(id).uFormat, 45);
    ASSERT_TRUE(t.LoadNow(id));
    const std::vector<uint8_t>* p = floats.GetImagePixels(t.GetHandle(id), 0, 0);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), size_t(Radiance::w * Radiance::h * 12));
    std::vector<float> aGot(p->size() / 4);
    std::memcpy(aGot.data(), p->data(), p->size());
    for (int32_t y = 0; y < Radiance::h; ++y)
        for (int32_t x = 0; x < Radiance::w; ++x)
            for (int32_t k = 0; k < 3; ++k)
                EXPECT_EQ(aGot[size_t((y * Radiance::w + x) * 3 + k)], Radiance::Expected(y, x, k))
                    << y << "," << x << "," << k;
    t.ReleaseDeviceTexture(id);
    g_pRenderDevice = &m_Device;
}

// Debugger copies of the log's lines while alive (the render channel echoes).
class RenderLog
{
public:
    RenderLog()
    {
        Take();
        Debug::SetOutputDebugString(true);
        Debug::SetDebugOutput([](const char* sz) {
            std::lock_guard<std::mutex> lock(Mutex());
            Text() += sz;
        });
    }
    ~RenderLog() { Debug::SetDebugOutput(nullptr); }
    std::string Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        std::string s;
        s.swap(Text());
        return s;
    }

private:
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::string& Text()
    {
        static std::string s;
        return s;
    }
};

std::vector<uint8_t> FirstBytes(const std::vector<uint8_t>& v, size_t nKeep)
{
    return std::vector<uint8_t>(v.begin(), v.begin() + ptrdiff_t(nKeep));
}

// A file whose data cannot make the image its header claims is decoded no further than its
// header: nothing reaches the device, the read fails and the log names the file. One cut file
// per format read into textures (run-length, 24-, 32-bit and grey TGA, JPEG, Radiance), each
// beside its whole file.
// (DDS levels are copied as they stand, never decoded: a level the bytes lack is not copied.)
TEST_F(TextureTableTest, FilesTooShortForTheirPixelsAreRefusedByName)
{
    RecordingRenderDevice floats(rdtD3D11);
    floats.KeepImagePixels(0);
    g_pRenderDevice = &floats;
    std::vector<uint8_t> rle = TgaHeader(10, 4, 2, 32, 0x28);
    rle.insert(rle.end(), {0x87, 1, 2, 3, 4}); // 8 pixels in one packet
    std::vector<uint8_t> tga24 = TgaHeader(2, 4, 2, 24, 0);
    tga24.resize(tga24.size() + 4 * 2 * 3, 5);
    std::vector<uint8_t> grey = TgaHeader(3, 3, 2, 8, 0);
    grey.resize(grey.size() + 6, 7);
    std::vector<uint8_t> tga32 = TgaHeader(2, 4, 2, 32, 0x28);
    tga32.resize(tga32.size() + 4 * 2 * 4, 6);
    std::vector<uint8_t> px(32 * 16 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i * 7919 >> 2);
    Tamb::BlockPtr src, dst;
    Tamb::CreateStaticMemBlock(src, px.data(), px.size());
    Tamb::CreateMemBlock(dst, 256);
    ASSERT_EQ(CompressJpeg(src, dst, 32, 16, 90, 32 * 4), nullptr);
    const auto* pJpg = static_cast<const uint8_t*>(dst->GetData());
    const std::vector<uint8_t> jpg(pJpg, pJpg + dst->GetSize());
    const std::vector<uint8_t> hdr = Radiance().file;
    struct Case
    {
        const char* szName;
        std::vector<uint8_t> whole, cut;
        bool bListed = false; // the header database describes the whole file
    };
    const Case cases[] = {
        {"bomb.tga", rle, RunLengthTgaBomb()},
        {"rle.tga", rle, FirstBytes(rle, rle.size() - 1)},
        {"rgb.tga", tga24, FirstBytes(tga24, tga24.size() - 1)},
        {"grey.tga", grey, FirstBytes(grey, grey.size() - 1)},
        // 17 bytes, listed in the database as the whole file: no TGA header at all.
        {"rgba.tga", tga32, FirstBytes(tga32, 17), true},
        {"pic.jpg", jpg, FirstBytes(jpg, jpg.size() - 40)},
        {"sky.hdr", hdr, FirstBytes(hdr, hdr.size() - 4)},
    };
    RenderLog log;
    for (const Case& c : cases)
        for (bool bWhole : {true, false})
        {
            const std::string sName = (bWhole ? "Textures/whole/" : "Textures/cut/") + std::string(c.szName);
            SCOPED_TRACE(sName);
            Write(sName, bWhole ? c.whole : c.cut);
            CTextureLowLevel t;
            TextureHeader listed;
            if (c.bListed)
            {
                ASSERT_TRUE(CTextureHeaderManager::ParseHeader(c.whole.data(), c.whole.size(), listed));
                t.GetHeaders().Add(sName.c_str(), &listed);
            }
            const TextureId id = t.AddTexture(sName.c_str(), tlmDirect);
            // A refused file fails its read and keeps no empty texture: its users bind the
            // error texture instead.
            EXPECT_EQ(t.LoadNow(id), bWhole);
            EXPECT_EQ(t.GetTextureInfo(id).uReadState, bWhole ? trsDone : trsFailed);
            const int32_t h = t.GetHandle(id);
            EXPECT_EQ(h != -1, bWhole);
            const std::string sLog = log.Take();
            const std::string sLine = "ERROR: Texture '" + sName + "' not uploaded: Invalid Format";
            if (bWhole)
            {
                EXPECT_TRUE(floats.GetImagePixels(h, 0, 0));
            }
            EXPECT_EQ(sLog.find(sLine) != std::string::npos, !bWhole) << sLog;
            t.ReleaseDeviceTexture(id);
        }
    g_pRenderDevice = &m_Device;
}

// Names added far past the reserve never move the entries a reader holds.
TEST_F(TextureTableTest, EntriesStayPutWhileNamesAreAdded)
{
    Kesh::Vars::vell_MaxTextures.m_nValue = 100;
    CTextureLowLevel t;
    const TextureId first = t.AddTexture("T/first.dds", tlmAsync);
    TextureEntry& held = t.GetTextureInfo(first);
    std::atomic<bool> bDone{false};
    std::thread reader([&] {
        uint64_t uSum = 0;
        while (!bDone.load())
        {
            uSum += held.uMode + uint64_t(held.hDevice + 1);
            uSum += uint64_t(t.FindTexture("T/first.dds"));
        }
        EXPECT_NE(uSum, 0u);
    });
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(t.AddTexture(("T/n" + std::to_string(i)).c_str(), tlmAsync), i + 1);
    bDone = true;
    reader.join();
    Kesh::Vars::vell_MaxTextures.m_nValue = 17000;
    EXPECT_EQ(&t.GetTextureInfo(first), &held);
    EXPECT_EQ(t.FindTexture("T/n19999"), 20000);
}

class TextureManagerTest : public TextureTableTest
{
protected:
    void SetUp() override
    {
        TextureTableTest::SetUp();
        for (const char* sz : {"gold-master-error", "error_bc", "error_nm", "error_rm", "error_ao", "error_si",
                               "error_colorization"})
            Write(std::string("CommonAssets/System/") + sz + ".dds", Dds(4, 4, 1));
        Write("Textures/x.dds", Dds(64, 64, 1));
        Write("Fallbacks/Textures/x.dds", Dds(4, 4, 1));
        InitTextureManager(true);
        ASSERT_TRUE(g_pTextureManager);
        Tamb::g_IOTaskQueue.StartThreads(1, 512 * 1024);
    }
    TextureManager& M() { return *g_pTextureManager; }
};

// Occupies the one "IO Task" worker while it lives, so reads queued meanwhile stay pending (and no
// lock of the engine is held, unlike HoldReads, so names may be looked up).
class BusyReadWorker final : public Tamb::Task
{
public:
    BusyReadWorker()
    {
        Tamb::g_IOTaskQueue.Push(this);
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_bRunning; });
    }
    ~BusyReadWorker() override
    {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bRelease = true;
        }
        m_Changed.notify_all();
        Tamb::WaitForTask(this);
    }
    void Run() override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_bRunning = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_bRelease; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bRunning = false;
    bool m_bRelease = false;
};

// Holds reads pending: their worker waits for the file-system lock. Taken in the engine's lock
// order (texture lock, read lock, file-system lock) so the test adds no inversion of its own.
struct HoldReads
{
    std::lock_guard<std::recursive_mutex> texture{g_pTextureManager->GetLock()};
    std::lock_guard<std::recursive_mutex> read{CTextureLowLevel::GetReadLock()};
    FS::ScopedLock fs;
};

TEST_F(TextureManagerTest, RegistrationAndErrorTextures)
{
    for (const char* sz : {"", static_cast<const char*>(nullptr), "Textures/"})
        EXPECT_EQ(M().RegisterTexture(sz, tlmAsync), -1);
    const TextureId id = M().RegisterTexture("Textures/x.dds", tlmDynamic);
    EXPECT_EQ(M().RegisterTexture("Textures/x.dds", tlmDirect), id);
    EXPECT_EQ(M().GetTable().GetTextureInfo(id).uMode, tlmAsync) << "no slot holds BGRA8: mode 2 is read as mode 1";

    const int32_t hError = M().GetTable().GetHandle(g_nErrorTexture);
    ASSERT_NE(hError, -1);
    const TextureId bad = M().RegisterTexture("Textures/none.dds", tlmAsync);
    EXPECT_EQ(M().GetTextureHandle(bad), -1);
    EXPECT_EQ(M().GetTextureHandleOrError(bad), hError);
    for (int32_t h : g_ahErrorTextures)
        EXPECT_NE(h, -1);
    EXPECT_EQ(g_ahErrorTextures[mmDust], hError);
}

// A texture that yields no device texture is named in the log once, however often it is asked
// for: one whose file is nowhere, and one whose file is there but cannot be read.
TEST_F(TextureManagerTest, AFailedTextureIsLoggedOnceByName)
{
    Write("Textures/broken.dds", {'D', 'D', 'S', ' ', 1, 2, 3});
    shader_test::LogTap log;
    const TextureId missing = M().RegisterTexture("Textures/none.dds", tlmAsync);
    const TextureId broken = M().RegisterTexture("Textures/broken.dds", tlmDirect);
    const TextureId good = M().RegisterTexture("Textures/x.dds", tlmDirect);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(M().GetTextureHandle(missing), -1);
        EXPECT_NE(M().GetTextureHandleOrError(broken), -1) << "the error texture";
        EXPECT_NE(M().GetTextureHandle(good), -1);
    }
    const std::string sLog = log.Take();
    const auto count = [&](const std::string& sLine) {
        size_t n = 0;
        for (size_t at = sLog.find(sLine); at != std::string::npos; at = sLog.find(sLine, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Texture Textures/none.dds not found: the error texture stands in"), 1u) << sLog;
    EXPECT_EQ(count("Texture Textures/broken.dds could not be read: the error texture stands in"), 1u) << sLog;
    EXPECT_EQ(count("Textures/x.dds"), 0u) << sLog;
}

// Every texture that cannot be used gives -1 and binds the error texture, in both load modes:
// one whose file is missing, one of an unknown kind, one whose file is refused as damaged (a
// run-length TGA claiming 5396 x 5910 pixels from 37 bytes) and a DDS whose file is cut before
// its pixels. None is read again at every request.
TEST_F(TextureManagerTest, EveryUnusableTextureBindsTheErrorTexture)
{
    std::vector<uint8_t> cut = Dds(64, 64, 1);
    cut.resize(130);
    const int32_t hError = M().GetTable().GetHandle(g_nErrorTexture);
    ASSERT_NE(hError, -1);
    for (const int32_t nMode : {tlmDirect, tlmAsync})
    {
        // Each mode's entries are names of their own.
        const std::string sFolder = nMode == tlmDirect ? "Textures/direct/" : "Textures/async/";
        Write(sFolder + "bomb.tga", RunLengthTgaBomb());
        Write(sFolder + "cut.dds", cut);
        Write(sFolder + "pic.png", {0x89, 'P', 'N', 'G'});
        for (const char* szName : {"none.dds", "pic.png", "bomb.tga", "cut.dds"})
        {
            const std::string sPath = sFolder + szName;
            SCOPED_TRACE(sPath);
            const TextureId id = M().RegisterTexture(sPath.c_str(), nMode);
            ASSERT_NE(id, -1);
            while (M().GetTextureHandle(id) == -1 && M().PollTextureRead(id) == trsPending)
                std::this_thread::yield();
            EXPECT_EQ(M().GetTextureHandle(id), -1);
            EXPECT_EQ(M().GetTextureHandleOrError(id), hError);
            EXPECT_EQ(M().GetTable().GetHandle(id), -1) << "no empty device texture is kept";
            const size_t nTrace = m_Device.GetTrace().size();
            EXPECT_EQ(M().GetTextureHandleOrError(id), hError);
            EXPECT_EQ(m_Device.GetTrace().size(), nTrace) << "asked again, nothing is created or read";
        }
    }
}

// While a read is held pending (its worker waits for the file-system lock) the fallback stands
// in; an unload then waits for the read, and the next request reads again.
TEST_F(TextureManagerTest, FallbackWhilePendingAndDeferredUnload)
{
    M().LoadFallbackTextures("Fallbacks/");
    while (!M().AllFallbacksRead())
        std::this_thread::yield();
    const TextureId fallback = M().FindTexture("Fallbacks/Textures/x.dds");
    const int32_t hFallback = M().GetTable().GetHandle(fallback);
    ASSERT_NE(hFallback, -1);

    const TextureId id = M().RegisterTexture("Textures/x.dds", tlmAsync);
    {
        HoldReads hold;
        EXPECT_EQ(M().GetTextureHandle(id), hFallback);
        EXPECT_EQ(M().PollTextureRead(id), trsPending);
        M().UnloadTexture(id);
        M().ProcessPendingUnloads();
        EXPECT_EQ(M().GetTextureHandle(id), hFallback) << "the release waits for the read";
    }
    int32_t hOwn = -1;
    while ((hOwn = M().GetTextureHandle(id)) == hFallback)
        std::this_thread::yield();
    ASSERT_NE(hOwn, -1);
    M().ProcessPendingUnloads();
    EXPECT_EQ(M().GetTable().GetTextureInfo(id).hDevice, -1);
    EXPECT_EQ(M().GetTable().GetTextureInfo(id).uReadState, trsNone);
    // Asked again, it is read again.
    while ((hOwn = M().GetTextureHandle(id)) == hFallback)
        std::this_thread::yield();
    EXPECT_NE(hOwn, -1);
}

TEST_F(TextureManagerTest, UnloadsFromAWorkerWaitForTheRenderThread)
{
    const TextureId id = M().RegisterTexture("Textures/x.dds", tlmDirect);
    const int32_t h = M().GetTextureHandle(id);
    ASSERT_NE(h, -1);
    std::thread([&] { M().UnloadTexture(id); }).join();
    EXPECT_EQ(M().GetTable().GetHandle(id), h);
    M().ProcessPendingUnloads();
    EXPECT_EQ(M().GetTable().GetHandle(id), -1);

    // Off the render thread a direct texture is read there and uploaded by the render thread.
    int32_t hWorker = 0;
    std::thread([&] { hWorker = M().GetTextureHandle(id); }).join();
    EXPECT_EQ(hWorker, -1);
    EXPECT_NE(M().GetTextureHandle(id), -1);
}

// A cancel completes the read: it waits for the worker (held by the file-system lock here).
TEST_F(TextureManagerTest, CancelWaitsForTheRead)
{
    CTextureLowLevel& t = M().GetTable();
    const TextureId id = M().RegisterTexture("Textures/x.dds", tlmAsync);
    int64_t nRead;
    std::thread canceller;
    {
        HoldReads hold;
        nRead = t.StartRead(id, -1, 0);
        ASSERT_NE(nRead, -1);
        EXPECT_EQ(t.GetReadStatus(nRead), trsPending);
        canceller = std::thread([&] { t.CancelRead(nRead); });
    }
    canceller.join();
    EXPECT_EQ(t.GetReadStatus(nRead), trsNone);
    EXPECT_NE(t.GetHandle(id), -1) << "the cancelled read was completed, not dropped";
}

TEST_F(TextureManagerTest, NarrowStreamedTextureBorrowsItsFallback)
{
    M().SetDtmEnabled(true);
    Write("Textures/narrow.dds", Dds(128, 128, 1, true)); // a slot format, narrower than a slot
    Write("Fallbacks/Textures/narrow.dds", Dds(4, 4, 1));
    M().LoadFallbackTextures("Fallbacks/");
    while (!M().AllFallbacksRead())
        std::this_thread::yield();
    const int32_t hFallback = M().GetTable().GetHandle(M().FindTexture("Fallbacks/Textures/narrow.dds"));
    ASSERT_NE(hFallback, -1);
    const TextureId id = M().RegisterTexture("Textures/narrow.dds", tlmDynamic);
    const TextureEntry& e = M().GetTable().GetTextureInfo(id);
    EXPECT_TRUE(e.uFlags & tefBorrowed);
    EXPECT_EQ(e.hDevice, hFallback);
    EXPECT_EQ(e.uReadState, trsDone);
    M().GetTable().ReleaseDeviceTexture(id);
    EXPECT_TRUE(m_Device.GetTable().IsLive(hFallback)) << "a borrowed handle is never destroyed";
    M().SetDtmEnabled(false);
}

// The script function's way in: the installed renderer reloads the running manager's database.
TEST_F(TextureManagerTest, ReloadTextureHeadersReachesTheDatabase)
{
    Tamb::BlockPtr names, records;
    Tamb::CreateMemBlock(names, 256);
    Tamb::CreateMemBlock(records, 256);
    const std::map<std::string, TextureHeader> headers = {{"Textures/late.dds", TextureHeader{32, 64, 1, 0, 128, 0}}};
    ASSERT_EQ(WriteTextureHeaderDatabase(headers, names, records), nullptr);
    for (auto& [sName, pBlock] : {std::pair{std::string("BinAssets/late.hdrbin"), names.Get()},
                                  std::pair{std::string("BinAssets/late.hdrbin.headers"), records.Get()}})
    {
        const uint8_t* p = static_cast<const uint8_t*>(pBlock->GetData());
        Write(sName, std::vector<uint8_t>(p, p + pBlock->GetSize()));
    }
    TextureHeader h;
    EXPECT_FALSE(M().GetTable().GetHeaders().Find(StrID("Textures/late.dds"), h));
    Vell::InstallRenderer();
    Kesh::GetRenderer()->ReloadTextureHeaders();
    Kesh::SetRenderer(nullptr);
    ASSERT_TRUE(M().GetTable().GetHeaders().Find(StrID("Textures/late.dds"), h));
    EXPECT_EQ(h.m_nWidth, 64);
    EXPECT_EQ(M().GetTextureSize("Textures/late.dds").x, 64);
}

// Float textures exist only on Direct3D 11: on OpenGL the Radiance texture cannot be made and
// the error texture stands in for it.
TEST_F(TextureManagerTest, RadianceTexturesFallBackToTheErrorTextureOnOpenGL)
{
    MarkRenderThread();
    Write("Textures/sky.hdr", Radiance().file);
    const TextureId id = M().RegisterTexture("Textures/sky.hdr", tlmDirect);
    ASSERT_NE(id, -1);
    EXPECT_EQ(M().GetTextureFormat(id), 45);
    EXPECT_EQ(M().GetTextureHandle(id), -1);
    const int32_t hError = M().GetTable().GetHandle(g_nErrorTexture);
    ASSERT_NE(hError, -1);
    EXPECT_EQ(M().GetTextureHandleOrError(id), hError);
    std::thread(MarkRenderThread).join(); // the test thread is no render thread for later suites
}

TEST_F(TextureManagerTest, UICacheTextureIsARenderableBgraTexture)
{
    m_Device.TakeTrace();
    TextureId id = -1;
    const int32_t h = M().CreateUICacheTexture(id, 300, 200);
    ASSERT_NE(h, -1);
    EXPECT_EQ(M().FindTexture("$UICacheDataTextureId"), id);
    const TextureEntry& e = M().GetTable().GetTextureInfo(id);
    EXPECT_EQ(e.hDevice, h);
    EXPECT_EQ(e.uMode, tlmDirect);
    EXPECT_EQ(M().GetTextureSizeById(id).x, 300);
    EXPECT_EQ(M().GetTextureSizeById(id).y, 200);
    TResourceDesc desc;
    m_Device.GetResourceDesc(h, desc);
    EXPECT_EQ(desc.width, 300);
    EXPECT_EQ(desc.height, 200);
    EXPECT_EQ(desc.mips, 1);
    EXPECT_EQ(desc.format, 3);
    const std::vector<std::string> trace = m_Device.TakeTrace();
    const auto it = std::find_if(trace.begin(), trace.end(),
                                 [](const std::string& s) { return s.rfind("CreateTexture2D(", 0) == 0; });
    ASSERT_NE(it, trace.end());
    EXPECT_NE(it->find("0x40"), std::string::npos) << *it;
    EXPECT_NE(it->find("$UICacheDataTextureId"), std::string::npos) << *it;

    TextureId bad = -1;
    EXPECT_EQ(M().CreateUICacheTexture(bad, 0, 200), -1);
    EXPECT_EQ(bad, id) << "the same name, registered once";
}

// Scripts ask on the game thread, where a read counts as pending until the render thread polls it;
// asking registers nothing.
TEST_F(TextureManagerTest, ImageReadinessFollowsTheReadState)
{
    const auto readyOnAnotherThread = [](const char* szPath) {
        bool bReady = false;
        std::thread([&] { bReady = UIL::IsImageReady(szPath); }).join();
        return bReady;
    };
    EXPECT_TRUE(UIL::IsImageReady("Textures/unknown.dds"));
    EXPECT_TRUE(UIL::IsImageReady(nullptr));
    EXPECT_EQ(M().FindTexture("Textures/unknown.dds"), -1);

    const TextureId id = M().RegisterTexture("Textures/x.dds", tlmAsync);
    EXPECT_TRUE(UIL::IsImageReady("Textures/x.dds")) << "no read started";
    {
        BusyReadWorker busy;
        M().GetTextureHandle(id);
        EXPECT_FALSE(UIL::IsImageReady("Textures/x.dds"));
    }
    // However far the worker got, only the render thread's poll ends the read.
    EXPECT_FALSE(readyOnAnotherThread("Textures/x.dds"));
    while (!UIL::IsImageReady("Textures/x.dds"))
        std::this_thread::yield();
    EXPECT_NE(M().GetTable().GetHandle(id), -1) << "the render thread's poll uploaded it";
    EXPECT_TRUE(readyOnAnotherThread("Textures/x.dds"));

    // A file that is not there and a texture loaded at once are never "still reading".
    M().GetTextureHandle(M().RegisterTexture("Textures/none.dds", tlmAsync));
    EXPECT_TRUE(UIL::IsImageReady("Textures/none.dds"));
    Write("Textures/direct.dds", Dds(8, 8, 1));
    M().RegisterTexture("Textures/direct.dds", tlmDirect);
    EXPECT_TRUE(UIL::IsImageReady("Textures/direct.dds"));
}

// An add-on folder brings its fallbacks (read and uploaded by the polls the hand-over waits on) and
// its materials, built off the manager and then handed to it.
TEST_F(TextureManagerTest, AddonFoldersBringTheirFallbacksAndMaterials)
{
    Write("Addons/Lamp/Textures/lamp.dds", Dds(64, 64, 1));
    Write("Addons/Lamp/Textures/Fallbacks/lamp.dds", Dds(4, 4, 1));
    Write("Addons/Lamp/Textures/Fallbacks/broken.dds", {'D', 'D', 'S', ' ', 1, 2, 3});
    // With a sub-material: records own an array of them.
    const std::string sMtl = "<Material><BaseColorMap Name=\"lamp.dds\"/>"
                             "<Material><BaseColorMap Name=\"lamp.dds\"/></Material></Material>";
    Write("Addons/Lamp/Materials/Lamp.mtl", std::vector<uint8_t>(sMtl.begin(), sMtl.end()));
    InstallAddonRenderer(true);
    Kesh::IAddonRenderer& r = Kesh::GetAddonRenderer();
    {
        BusyReadWorker busy;
        r.AddFallbackTextureFolder("Addons/Lamp/Textures/Fallbacks/");
        EXPECT_FALSE(r.IsAssetReloadDone()) << "the fallback's read is pending";
    }
    while (!r.IsAssetReloadDone())
        std::this_thread::yield();
    const int32_t hFallback = M().GetTable().GetHandle(M().FindTexture("Addons/Lamp/Textures/Fallbacks/lamp.dds"));
    ASSERT_NE(hFallback, -1);
    EXPECT_TRUE(M().AllFallbacksRead());
    EXPECT_TRUE(UIL::IsImageReady("Addons/Lamp/Textures/Fallbacks/broken.dds"))
        << "a fallback that cannot be read is not left pending";

    EXPECT_EQ(r.ReadMaterialFile("Addons/Lamp/Materials/None.mtl", "Addons/Lamp/Textures/"), nullptr);
    void* p = r.ReadMaterialFile("Addons/Lamp/Materials/Lamp.mtl", "Addons/Lamp/Textures/");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(static_cast<Material*>(p)->m_nSubMaterials, 1);
    const TextureId lamp = static_cast<Material*>(p)->m_aTextures[0];
    EXPECT_STREQ(M().GetTextureName(lamp), "Addons/Lamp/Textures/lamp.dds");
    {
        BusyReadWorker busy;
        EXPECT_EQ(M().GetTextureHandle(lamp), hFallback) << "the add-on's fallback stands in while it reads";
    }
    r.FreeMaterial(p);

    // Without a material manager nobody takes the record: it is freed (LeakSanitizer watches).
    r.AddMaterial("Materials/Lamp.mtl", r.ReadMaterialFile("Addons/Lamp/Materials/Lamp.mtl", nullptr));
    alignas(Engine) unsigned char mem[sizeof(Engine)];
    Engine& e = *new (mem) Engine;
    g_pEngine = &e;
    e.m_pMaterials = new MaterialManager;
    void* q = r.ReadMaterialFile("Addons/Lamp/Materials/Lamp.mtl", "Addons/Lamp/Textures/");
    r.AddMaterial("Materials/Lamp.mtl", q);
    EXPECT_EQ(e.GetMaterial("Materials/Lamp.mtl"), q);
    g_pEngine = nullptr;
    // The renderer's shutdown ends the add-on renderer and the material manager; the device and the
    // texture manager are the fixture's.
    DestroyTextureManager();
    g_pRenderDevice = nullptr;
    e.~Engine();
    EXPECT_NE(&Kesh::GetAddonRenderer(), &r);
}

} // namespace
