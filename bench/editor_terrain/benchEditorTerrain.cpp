// The map editor's terrain brushes on a 1025 x 1025 map beside their peers, in one run:
// - the stamp brush writing a 256^2 raw height texture, turned by 30 degrees at one texel per
//   height sample (EDIT::ZBrush::Apply over its box) beside cv::warpAffine of the texture (bilinear,
//   the inverse map) into the box and cv::add onto the heights of the press, converted back to
//   16-bit samples;
// - loading 16 brush patterns of 256^2 32-bit TGA files from a pack (EDIT::Editor::LoadBrushImages:
//   listing, sorting, reading, grey samples) beside FS::LoadFile + stbi_load_from_memory + the same
//   grey per file.
// The cases are one table: further cases (another source file of this folder) add a row.
#include "benchEditorTerrain.h"

#include "bench/common/benchCommon.h"

#include <opencv2/imgproc.hpp>
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Kesh/vars/varCatalogue.h"
#include "Tamb/base/crDebug.h"
#include "Tamb/fs/fsUtil.h"
#include "Tamb/math/mathFixed.h"
#include "edBrushImages.h"
#include "edEditor.h"
#include "edStampBrush.h"
#include "fuzz/fuzzMemoryFS.h"

// Cases of the other files of this folder.
void RunSmoothErodeCases();

namespace editor_bench {

namespace {

namespace V = Kesh::Vars;

// Filled in by main before a case runs and read by the cases through Realm(), Terrain() and
// Editor().
Kesh::Realm* g_pRealm = nullptr;
EDIT::Editor* g_pEditor = nullptr;

// The calls return nonzero on failure and the chain stops at the first one. A failure is only
// printed, so the run goes on without that file.
void PutFile(const std::string& sPath, const std::string& sBytes)
{
    Tamb::BlockPtr b;
    if (FS::Open(b, sPath.c_str(), FS::OpenFlagsWriteWhole) || b->SetSize(sBytes.size()) ||
        b->Write(0, sBytes.data(), sBytes.size()))
        std::fprintf(stderr, "cannot write %s\n", sPath.c_str());
}

// Builds an uncompressed 32-bit TGA in memory: 18 header bytes, then four bytes a pixel, 262162
// bytes for a side of 256.
std::string Tga32(int nSide, uint32_t uSeed)
{
    std::string s(18, '\0');
    s[2] = 2;
    // Width and height are stored low byte first: 256 becomes 0x00, 0x01.
    s[12] = char(nSide & 0xFF), s[13] = char(nSide >> 8);
    s[14] = char(nSide & 0xFF), s[15] = char(nSide >> 8);
    s[16] = 32;
    // Eight alpha bits and rows stored from the top, so the pixels below can be written in reading
    // order.
    s[17] = 0x28;
    for (int y = 0; y < nSide; ++y)
        for (int x = 0; x < nSide; ++x)
        {
            // The value stays within 1 to 255, and the seed shifts both waves so that the patterns
            // differ. With equal colour channels the grey (g + g + g) / 3 is g again, whatever the
            // channel order.
            const uint8_t g = uint8_t(128 + 127 * std::sin(x * 0.05 + uSeed) * std::cos(y * 0.07 - uSeed));
            s += char(g), s += char(g), s += char(g), s += char(255);
        }
    return s;
}

// Sets the brush's fields by hand as if a press were under way, times Apply, then puts the map
// back. It needs the realm and the editor that main sets up.
void StampCase()
{
    constexpr int kTex = 256;
    Kesh::Terrain* t = Terrain();
    EDIT::Editor* e = Editor();
    // Gives null both for an empty slot and for a brush of another type, and the case is then
    // skipped with a message.
    auto* z = dynamic_cast<EDIT::ZBrush*>(e->m_apBrushes[EDIT::bsZBrush].Get());
    if (!z)
    {
        std::fprintf(stderr, "no stamp brush\n");
        return;
    }
    std::vector<uint16_t> raw(size_t(kTex) * kTex);
    for (int y = 0; y < kTex; ++y)
        for (int x = 0; x < kTex; ++x)
        {
            // r2 is held at 1 so that the corners come out as 0. Without the limit a corner, where
            // r2 is 2, would give (1 - 2)^2 = 1 and be as high as the middle.
            const double dx = (x - 127.5) / 127.5, dy = (y - 127.5) / 127.5, r2 = std::min(dx * dx + dy * dy, 1.0);
            raw[size_t(y) * kTex + x] = uint16_t(65535 * (1 - r2) * (1 - r2));
        }
    EDIT::BrushImage tex;
    tex.LoadBytes(raw.data(), raw.size() * 2, EDIT::BrushImage::kRaw);

    // The press: the snapshot holds the map, the stamp 25600 units a side at the map's middle.
    uint16_t* pHeights = t->GetHeightMap();
    const size_t nSamples = size_t(kSide) * kSide;
    // copy_n does not grow its target, so the snapshot must already have room for the whole map.
    std::copy_n(pHeights, nSamples, e->m_heightSnapshot.data());
    // The brush now points at a local object, so the pointer has to be cleared before this
    // function returns.
    z->m_pTexture = &tex;
    // Half the side in units: 256 * 50 = 12800, so the stamp is 25600 units or 256 samples wide,
    // one texel per sample.
    z->m_nRadius = kTex * 50;
    z->m_ptCentre = Tamb::Point(51200, 51200);
    z->m_nHeightScale = 3000;
    z->m_nBaseLevel = 0;
    z->m_nDistortDistance = 0;
    // The angle is in sixtieths of a degree, 1800 / 60 = 30. The results are scaled by 4096, so
    // the sine is about 2048 and the cosine about 3547.
    Tamb::SinCos(1800, z->m_nSin, z->m_nCos);
    // Half the side of the upright box around the turned square, rounded: 12800 * (2048 + 3547) /
    // 4096 is about 17484 units.
    const int32_t he = int32_t((int64_t(z->m_nRadius) * (std::abs(z->m_nSin) + std::abs(z->m_nCos)) + 2048) / 4096);
    z->m_changed = Tamb::Box(Tamb::Point(51200 - he, 51200 - he), Tamb::Point(51200 + he, 51200 + he));
    // Samples 337 to 686, 350 a side. The rows equal the columns because the stamp is square and
    // its centre has equal coordinates.
    const int x0 = (51200 - he) / 100, x1 = (51200 + he) / 100, y0 = x0, y1 = x1;
    const cv::Rect roi(x0, y0, x1 - x0 + 1, y1 - y0 + 1);

    // The peer's inputs: the texture times the gain, the snapshot as floats.
    const float m = 1.0f, gain = 3000.0f * m / 65535.0f;
    // The gain is applied once, outside the timing: a full texel of 65535 becomes 3000 height
    // units, as m_nHeightScale asks.
    cv::Mat texF(kTex, kTex, CV_32F);
    for (int i = 0; i < kTex * kTex; ++i)
        texF.at<float>(i) = float(raw[size_t(i)]) * gain;
    // snap16 only views the snapshot, while snapF is a float copy of the box. The peer adds to
    // that copy on each run, so its stamps do not pile up.
    cv::Mat snap16(kSide, kSide, CV_16U, e->m_heightSnapshot.data()), snapF;
    snap16(roi).convertTo(snapF, CV_32F);
    const double s = z->m_nSin / 4096.0, c = z->m_nCos / 4096.0, cx = 512.0, cy = 512.0;
    // Takes a pixel of the box to a texel: move to the stamp's centre, turn, move to the texture's
    // middle. Box pixel 175 is sample 337 + 175 = 512, the centre, and lands on texel 128 on both
    // axes.
    const cv::Mat M = (cv::Mat_<double>(2, 3) << c, s, c * (x0 - cx) + s * (y0 - cy) + kTex / 2, -s, c,
                       -s * (x0 - cx) + c * (y0 - cy) + kTex / 2);
    cv::Mat warped, sum, out(kSide, kSide, CV_16U);
    Bench::Timing to, tp;
    Bench::BestInTurn(
        kReps * 4, Bench::ThreadCpu, [&] { z->Apply(); },
        [&] {
            // WARP_INVERSE_MAP says that M already leads from target to source, so OpenCV does not
            // invert it. Pixels outside the turned texture read 0 and leave the height as it was.
            cv::warpAffine(texF, warped, M, roi.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
            cv::add(snapF, warped, sum);
            // dst already has the right size and type, so convertTo writes through the view into
            // out instead of allocating.
            cv::Mat dst = out(roi);
            sum.convertTo(dst, CV_16U);
        },
        to.seconds, tp.seconds);
    // Only the box is summed, as the rest of out is never written. The 64-bit sums hold the 122500
    // samples without overflow.
    int64_t nOurs = 0, nPeer = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            nOurs += pHeights[size_t(y) * kSide + x];
            nPeer += out.at<uint16_t>(y, x);
        }
    // The peer rounds where the brush truncates: the mean height of the box agrees to the unit.
    to.work = std::to_string(roi.area()) + " samples, mean height " + std::to_string((nOurs + roi.area() / 2) / roi.area());
    // Adding half the area before the division rounds the mean to the nearest unit.
    tp.work = std::to_string(roi.area()) + " samples, mean height " + std::to_string((nPeer + roi.area() / 2) / roi.area());
    Bench::Row("ZBrush::Apply 256^2 raw, 30 deg", to, "cv::warpAffine + cv::add", tp);
    // tex ends with this function, so the brush must not keep its address. The copy after it gives
    // the next case the unstamped map.
    z->m_pTexture = nullptr;
    std::copy_n(e->m_heightSnapshot.data(), nSamples, pHeights);
}

void PatternCase()
{
    constexpr int kPatterns = 16, kPatternSide = 256;
    const std::string sFolder = "CommonAssets/UI/Editor/TerrainBrushes";
    // The folders are made one level at a time, parents first.
    FS::CreateDirectory("CommonAssets");
    FS::CreateDirectory("CommonAssets/UI");
    FS::CreateDirectory("CommonAssets/UI/Editor");
    FS::CreateDirectory(sFolder.c_str());
    std::vector<std::string> paths;
    for (int i = 0; i < kPatterns; ++i)
    {
        char sz[32];
        // The first name has no place for i, and snprintf ignores the spare argument. The names,
        // default.tga and p01.tga to p15.tga, are in sorted order, so peer[k] lines up with the
        // editor's sorted list.
        std::snprintf(sz, sizeof sz, i == 0 ? "default.tga" : "p%02d.tga", i);
        paths.push_back(sFolder + "/" + sz);
        PutFile(paths.back(), Tga32(kPatternSide, uint32_t(i)));
    }
    V::config_ZBrushProjectTextures.m_sValue = "NoStamps";
    EDIT::Editor* e = Editor();
    std::vector<std::vector<uint16_t>> peer(paths.size());
    Bench::Timing to, tp;
    Bench::BestInTurn(
        kReps * 4, Bench::ThreadCpu, [&] { e->LoadBrushImages(); },
        [&] {
            for (size_t k = 0; k < paths.size(); ++k)
            {
                const void* pData = nullptr;
                uint64_t uSize = 0;
                uint8_t* pOwned = nullptr;
                // A nonzero result means failure; the file is passed over and its entry in peer
                // stays as it was.
                if (FS::LoadFile(paths[k].c_str(), pData, uSize, pOwned))
                    continue;
                int w = 0, h = 0, n = 0;
                // The final 0 keeps the file's own channel count. It comes back in n, four for
                // these files, and serves as the pixel stride below.
                uint8_t* p = stbi_load_from_memory(static_cast<const uint8_t*>(pData), int(uSize), &w, &h, &n, 0);
                // Freed only after decoding, since pData may point into this buffer. If no buffer
                // was handed over, delete[] on null does nothing.
                delete[] pOwned;
                if (!p)
                    continue;
                std::vector<uint16_t>& g = peer[k];
                g.resize(size_t(w) * h);
                // The sum of three channels is at most 765 and is formed as int, so nothing wraps
                // before the division.
                for (size_t i = 0; i < g.size(); ++i)
                    g[i] = uint16_t((p[i * n] + p[i * n + 1] + p[i * n + 2]) / 3);
                stbi_image_free(p);
            }
        },
        to.seconds, tp.seconds);
    // Each checksum is the seed of the next, so the two totals match only if the samples and the
    // order of the patterns both match.
    uint64_t uOurs = Bench::uChecksumSeed, uPeer = Bench::uChecksumSeed;
    for (const auto& p : e->m_vPatterns)
        uOurs = Bench::Checksum(p->m_pSamples, size_t(p->m_uWidth) * p->m_uHeight * 2, uOurs);
    for (const auto& g : peer)
        uPeer = Bench::Checksum(g.data(), g.size() * 2, uPeer);
    char sz[64];
    std::snprintf(sz, sizeof sz, "%zu patterns, sum %016llx", e->m_vPatterns.size(), static_cast<unsigned long long>(uOurs));
    to.work = sz;
    std::snprintf(sz, sizeof sz, "%zu patterns, sum %016llx", peer.size(), static_cast<unsigned long long>(uPeer));
    tp.work = sz;
    Bench::Row("LoadBrushImages 16 x 256^2 TGA", to, "FS::LoadFile + stbi_load_from_memory + grey", tp);
}

struct Case
{
    // Compared whole and case-sensitively with the command line's arguments.
    const char* szName;
    void (*pfnRun)();
};

// One row per case; cases of another file of this folder are declared above and listed here.
const Case s_aCases[] = {
    {"stamp", &StampCase},
    {"patterns", &PatternCase},
    {"smooth_erode", &RunSmoothErodeCases},
};

} // namespace

Kesh::Realm* Realm() { return g_pRealm; }
// Null until main has created the realm. The cases use the result unchecked because they run after
// that.
Kesh::Terrain* Terrain() { return g_pRealm ? g_pRealm->GetTerrain()->AsTerrain() : nullptr; }
EDIT::Editor* Editor() { return g_pEditor; }

} // namespace editor_bench

int main(int argc, char** argv)
{
    using namespace editor_bench;
    Debug::SetDebugOutput([](const char*) {});
    fuzzfs::BuildTree();
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = kSide;
    Tamb::ErrorText err = nullptr;
    g_pRealm = Kesh::CreateRealm("M", &params, err);
    if (!g_pRealm)
    {
        std::fprintf(stderr, "no realm: %s\n", err ? err : "");
        return 1;
    }
    Kesh::GameSession session;
    Kesh::g_pGameSession = &session;
    session.SetRealm(g_pRealm);
    g_pRealm->SetDeferInvalidate(0);
    uint16_t* pHeights = Terrain()->GetHeightMap();
    // Heights lie between 7000 and 13000, so a stamp of up to 3000 stays far below the 16-bit
    // limit.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pHeights[y * kSide + x] = uint16_t(10000 + 3000 * std::sin(x * 0.02) * std::cos(y * 0.015));
    // The editor active with its brushes; the brush types numbered as the game's scripts do.
    namespace V = Kesh::Vars;
    // The position in this table sets the number: ebtTerrainType gets 1, ebtZBrush 7 and
    // ebtCombine 21. A reordered line changes the numbers of the types after it.
    Kesh::LuaInt* apTypes[] = {&V::const_ebtTerrainType, &V::const_ebtRoadType, &V::const_ebtTerrainSetHeight,
                               &V::const_ebtTerrainChangeHeight, &V::const_ebtTerrainSmoothHeight,
                               &V::const_ebtTerrainErodeHeight, &V::const_ebtZBrush, &V::const_ebtObjects,
                               &V::const_ebtDeleteObjects, &V::const_ebtPlaceObjects, &V::const_ebtPlaceSingleObject,
                               &V::const_ebtGizmoMove, &V::const_ebtGizmoScale, &V::const_ebtGizmoRotate,
                               &V::const_ebtEnrichTerrain, &V::const_ebtVertexPushHeight,
                               &V::const_ebtTerrainMakePath, &V::const_ebtTerrainRamp, &V::const_ebtPassability,
                               &V::const_ebtNull, &V::const_ebtCombine};
    // The bound repeats the length of the table and must change with it.
    for (int32_t i = 0; i < 21; ++i)
        apTypes[i]->m_nValue = i + 1;
    V::EditorState_Active.m_nValue = 1;
    // Reads the number given by the loop above, so it has to come after it.
    V::EditorState_BrushType.m_nValue = V::const_ebtZBrush.m_nValue;
    // The cast is unchecked. The cases need the concrete class to reach its brushes, height
    // snapshot and patterns.
    g_pEditor = static_cast<EDIT::Editor*>(EDIT::CreateEditor());
    g_pEditor->Init();
    g_pEditor->SetRealm(g_pRealm);
    g_pEditor->Reload(false);

    Bench::Header("editor terrain", "CPU time of the thread, best of the runs");
    // "bench_editor_terrain NAME..." runs only the cases named.
    for (const Case& c : s_aCases)
    {
        // Without arguments every case runs. With "stamp patterns" only those two do, and a name
        // that matches no case is ignored without a message.
        bool bRun = argc < 2;
        for (int i = 1; i < argc; ++i)
            bRun = bRun || std::string(argv[i]) == c.szName;
        if (bRun)
            c.pfnRun();
    }

    // Taken down in reverse order: the editor first, while its realm and session are still there,
    // then the session, the realm world and the file tree.
    g_pEditor->Done();
    g_pEditor->Release();
    g_pEditor = nullptr;
    session.Done();
    Kesh::g_pGameSession = nullptr;
    Kesh::SetRealmWorld(nullptr);
    fuzzfs::ReleaseTree();
    return Bench::Status();
}
