// The map editor's stroke work on a 1025 x 1025 map (102400 units a side) beside OpenCV, in one run:
// - 1000 stroke segments of 100 units stamped with radii 1000 and 2000 (EDIT::StampSegment) beside
//   OpenCV making the same weights per segment: cv::line into a mask, cv::distanceTransform over
//   the segment's box, then the linear fall-off and the smoothstep;
// - the changed box of a raised disc (EDIT::AddChangedCells) beside cv::compare + cv::findNonZero +
//   cv::boundingRect;
// - a whole-map height undo (the operation writing its rectangle back, refresh deferred) beside
//   cv::Mat::copyTo of the same samples.
#include "bench/common/benchCommon.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Kesh/session/sesGameSession.h"
#include "Kesh/session/sesRealm.h"
#include "Kesh/terrain/geTerrain.h"
#include "Tamb/base/crDebug.h"
#include "edRaster.h"
#include "edTerrainOps.h"
#include "fuzz/fuzzMemoryFS.h"

namespace {

// Samples, not cells: 1025 samples bound 1024 cells of 100 units, which gives the 102400 units a
// side.
constexpr int kSide = 1025;
constexpr int kSegments = 1000;
constexpr int kReps = 5;
// Map units. The weight is full up to kInner from the segment and falls to nothing at kOuter.
constexpr int32_t kInner = 1000, kOuter = 2000;

// n counts bytes, so callers with 16-bit samples pass twice their number. The text is "sum " and
// 16 hex digits, 20 characters, which fits the buffer with its end mark.
std::string Sum(const void* p, size_t n)
{
    char sz[32];
    std::snprintf(sz, sizeof sz, "sum %016llx", static_cast<unsigned long long>(Bench::Checksum(p, n)));
    return sz;
}

// Gives kSegments + 1 points, because segment i runs from point i to point i + 1. The path curves
// within about 20000 to 40000 in x and 30000 to 45400 in y, so no stamp of radius 2000 is cut by
// the map's edge.
std::vector<Tamb::Point> StrokePoints()
{
    std::vector<Tamb::Point> pts;
    int32_t x = 30000, y = 30000;
    for (int i = 0; i <= kSegments; ++i)
    {
        pts.emplace_back(x, y);
        // The step is truncated to whole units before it is added, so both sides get the same
        // integer points.
        x += int32_t(100 * std::cos(i * 0.01));
        y += int32_t(100 * std::sin(i * 0.013));
    }
    return pts;
}

// OpenCV's weights of one segment: the distance in cells from the drawn line, per cell of the box.
void PeerSegment(cv::Mat& weights, const Tamb::Point& a, const Tamb::Point& b, cv::Mat& mask, cv::Mat& dist)
{
    // 21 cells: the 20 of the outer radius and one more, since the division by 100 drops the part
    // of a cell.
    const int r = kOuter / 100 + 1;
    // For x from 30000 to 30100 the columns are 300 - 21 = 279 to 301 + 21 = 322, both included.
    // The clamping keeps the box valid as a view into the weights.
    const int x0 = std::max(std::min(a.x, b.x) / 100 - r, 0), x1 = std::min(std::max(a.x, b.x) / 100 + r, kSide - 1);
    const int y0 = std::max(std::min(a.y, b.y) / 100 - r, 0), y1 = std::min(std::max(a.y, b.y) / 100 + r, kSide - 1);
    const cv::Rect roi(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    mask.create(roi.height, roi.width, CV_8U);
    // distanceTransform measures to the nearest zero pixel, so the box is filled with 255 and the
    // line is drawn as 0.
    mask.setTo(255);
    // The ends are cut to whole cells and moved to the box's own origin, so the peer's distances
    // are only as exact as the drawn line.
    cv::line(mask, cv::Point(a.x / 100 - x0, a.y / 100 - y0), cv::Point(b.x / 100 - x0, b.y / 100 - y0), cv::Scalar(0));
    cv::distanceTransform(mask, dist, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    // A view, not a copy: what is written to w lands in weights.
    cv::Mat w = weights(roi);
    for (int j = 0; j < roi.height; ++j)
    {
        const float* d = dist.ptr<float>(j);
        float* v = w.ptr<float>(j);
        for (int i = 0; i < roi.width; ++i)
        {
            // Cells to map units, to compare with the radii.
            const float du = d[i] * 100.0f;
            if (du > kOuter)
                continue;
            // At 1500 units c is 0.5, the smoothstep gives 0.25 * 2 = 0.5, and the sample gains
            // 0.125.
            const float c = du <= kInner ? 1.0f : 1.0f - (du - kInner) / float(kOuter - kInner);
            // Overlapping segments add up and stop at 1: four stamps at full weight fill a sample.
            v[i] = std::min(v[i] + c * c * (3.0f - 2.0f * c) * 0.25f, 1.0f);
        }
    }
}

} // namespace

int main()
{
    Debug::SetDebugOutput([](const char*) {});
    fuzzfs::BuildTree();
    Kesh::InstallEngineRealmWorld();
    Kesh::TMapParams params;
    params.nWidth = params.nHeight = kSide;
    Tamb::ErrorText err = nullptr;
    Kesh::Realm* pRealm = Kesh::CreateRealm("M", &params, err);
    if (!pRealm)
    {
        // err starts as null and may still be null here, hence the empty text in its place.
        std::fprintf(stderr, "no realm: %s\n", err ? err : "");
        return 1;
    }
    Kesh::Terrain* t = pRealm->GetTerrain()->AsTerrain();
    Kesh::GameSession session;
    // The global points at an object on this stack, so it is set back to null before main returns.
    Kesh::g_pGameSession = &session;
    session.SetRealm(pRealm);
    uint16_t* pHeights = t->GetHeightMap();
    // Heights lie between 400 and 1600, so the 300 added to the disc later cannot wrap a 16-bit
    // sample.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pHeights[y * kSide + x] = uint16_t(1000 + 600 * std::sin(x * 0.05) * std::cos(y * 0.04));
    Bench::Header("editor stroke", "CPU time of the thread, best of the runs");

    {
        const std::vector<Tamb::Point> pts = StrokePoints();
        std::vector<float> ours(size_t(kSide) * kSide, 0.0f);
        cv::Mat peer = cv::Mat::zeros(kSide, kSide, CV_32F), mask, dist;
        // The same quarter share and the same limit of 1 as PeerSegment, so both sides do equal
        // work per sample.
        auto add = [](float w, float& v) { v = std::min(v + w * 0.25f, 1.0f); };
        Bench::Timing to, tp;
        // The last two lambdas set the weights back to zero, since they add up and would otherwise
        // carry over from run to run.
        Bench::BestInTurn(
            kReps, Bench::ThreadCpu,
            [&] {
                for (int i = 0; i < kSegments; ++i)
                    EDIT::StampSegment(ours.data(), kSide, kSide, 100, pts[i], pts[i + 1], kInner, kOuter, add, true);
            },
            [&] {
                for (int i = 0; i < kSegments; ++i)
                    PeerSegment(peer, pts[i], pts[i + 1], mask, dist);
            },
            to.seconds, tp.seconds, [&] { std::fill(ours.begin(), ours.end(), 0.0f); }, [&] { peer.setTo(0); });
        // One more pass on each side for the counts below. They ask only whether a weight is above
        // zero, so it does not matter if weights from a timed run are still there.
        for (int i = 0; i < kSegments; ++i)
            EDIT::StampSegment(ours.data(), kSide, kSide, 100, pts[i], pts[i + 1], kInner, kOuter, add, true);
        for (int i = 0; i < kSegments; ++i)
            PeerSegment(peer, pts[i], pts[i + 1], mask, dist);
        int64_t nOurs = 0, nPeer = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            nOurs += ours[i] > 0.0f;
        nPeer = cv::countNonZero(peer);
        to.work = std::to_string(nOurs) + " weighted samples";
        tp.work = std::to_string(nPeer) + " weighted samples";
        Bench::Row("StampSegment 1000 segments R 2000", to, "cv::line + distanceTransform + smoothstep", tp, false);
    }

    {
        // The heights before the disc is raised: the "before" side of the comparison and what the
        // undo brings back.
        std::vector<uint16_t> saved(pHeights, pHeights + size_t(kSide) * kSide);
        for (int y = 400; y < 600; ++y)
            for (int x = 300; x < 700; ++x)
                if ((x - 500) * (x - 500) + (y - 500) * (y - 500) < 90 * 90)
                    pHeights[y * kSide + x] = uint16_t(pHeights[y * kSide + x] + 300);
        // Both matrices are views over existing memory, so b sees the raised disc without a copy
        // and saved must outlive a.
        const cv::Mat a(kSide, kSide, CV_16U, saved.data()), b(kSide, kSide, CV_16U, pHeights);
        cv::Mat diff;
        std::vector<cv::Point> points;
        Tamb::Box box;
        cv::Rect rect;
        Bench::Timing to, tp;
        Bench::BestInTurn(
            kReps * 4, Bench::ThreadCpu,
            [&] {
                // Each run starts from a fresh box, so no earlier result is left in it.
                box = Tamb::Box();
                EDIT::AddChangedCells(box, saved.data(), pHeights, kSide, kSide);
            },
            [&] {
                cv::compare(a, b, diff, cv::CMP_NE);
                cv::findNonZero(diff, points);
                rect = cv::boundingRect(points);
            },
            to.seconds, tp.seconds);
        to.work = std::to_string(box.min.x / 100) + "," + std::to_string(box.min.y / 100) + " to " +
                  std::to_string(box.max.x / 100) + "," + std::to_string(box.max.y / 100);
        // A cv::Rect holds a width, not a last column: 411 + 179 - 1 = 589.
        tp.work = std::to_string(rect.x) + "," + std::to_string(rect.y) + " to " + std::to_string(rect.x + rect.width - 1) +
                  "," + std::to_string(rect.y + rect.height - 1);
        Bench::Row("AddChangedCells 1025^2 heights", to, "cv::compare + findNonZero + boundingRect", tp);

        const Tamb::Box whole(Tamb::Point(0, 0), Tamb::Point(t->GetMapWidth(), t->GetMapHeight()));
        // The saved heights go in as the old state and the live map, disc included, as the new
        // one.
        EDIT::IEditOp* op =
            EDIT::MakeHeightEditOp(saved.data(), nullptr, pHeights, nullptr, whole, t->GetMapWidth(), t->GetMapHeight());
        // The queue defers the map's refresh while an operation runs; here it stays deferred.
        pRealm->BeginDeferInvalidate();
        cv::Mat dst(kSide, kSide, CV_16U);
        Bench::Timing uo, up;
        bool bUndo = true;
        Bench::BestInTurn(
            kReps * 4, Bench::ThreadCpu,
            [&] {
                // Undo and redo take turns, so each timed call writes the state that the map does
                // not hold at that moment.
                bUndo ? op->Undo(pRealm) : op->Redo(pRealm);
                bUndo = !bUndo;
            },
            [&] { a.copyTo(dst); }, uo.seconds, up.seconds);
        // The timed runs may end on either state. This leaves the saved heights in the map, the
        // same samples that copyTo put into dst.
        op->Undo(pRealm);
        // Twelve characters keep "sum " and the first eight hex digits.
        uo.work = Sum(pHeights, size_t(kSide) * kSide * 2).substr(0, 12) + " samples";
        up.work = Sum(dst.data, size_t(kSide) * kSide * 2).substr(0, 12) + " samples";
        Bench::Row("Height undo, whole map", uo, "cv::Mat::copyTo", up);
        op->Release();
    }
    // The session is closed while the global still points at it, and the pointer is cleared before
    // the object goes out of scope.
    session.Done();
    Kesh::g_pGameSession = nullptr;
    Kesh::SetRealmWorld(nullptr);
    fuzzfs::ReleaseTree();
    return Bench::Status();
}
