// The camera's GameToScreen and ScreenToGame and the frustum's TestBox and TestSphere over
// 100,000 points and boxes, beside GLM doing the same on the same matrices: glm::project and
// glm::unProject (each inverts the product per call, as ScreenToGame does), and the nearest-corner
// and sphere-distance tests over the six planes of view x projection. Prints engine / GLM.
#include "bench/benchBest.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "Kesh/session/sesCameras.h"
#include "Tamb/math/mathPoint.h"
#include "Tamb/math/mathTransform.h"
#include "Vell/scene/reFrustum.h"

namespace {

constexpr int nWidth = 1280, nHeight = 720;
// Each timed iteration goes through this many items, so the reported times are for a whole pass
// and the items-per-second rate multiplies by it.
constexpr size_t nItems = 100000;

// A camera over a 1280 x 720 target.
class BenchCamera : public Vell::Camera
{
public:
    void GetRenderTargetSize(int32_t& w, int32_t& h) const override
    {
        w = nWidth;
        h = nHeight;
    }
};

// Input shared by both sides of each comparison. It is built once and then read through a const
// reference, so no case can change what a later one measures.
struct Scene
{
    Scene()
    {
        // 30 m over the map looking north and 40 degrees down, 60 degrees wide.
        LookAtFrame f;
        // The target lies 36 m north and 30 m below the eye, and atan(30 / 36) is about 39.8
        // degrees.
        BuildLookAtFrame(&f, Vec3{100.0f, 50.0f, 30.0f}, Vec3{100.0f, 86.0f, 0.0f}, Vec3{0.0f, 0.0f, 1.0f});
        Transform& t = camera.m_frame;
        // The camera's rotation holds its axes as rows, in the order right, up, forward.
        const Vec3 rows[3] = {f.right, f.up, f.forward};
        for (int r = 0; r < 3; ++r)
        {
            t.m_aRot[r][0] = rows[r].x;
            t.m_aRot[r][1] = rows[r].y;
            t.m_aRot[r][2] = rows[r].z;
        }
        t.SetPosition(f.origin.x, f.origin.y, f.origin.z);
        camera.m_fAspect = float(nWidth) / float(nHeight);
        camera.m_fNearZ = 1.0f;
        camera.m_fFarZ = 7000.0f;
        // The angle is in arc-minutes: 3600 / 60 = 60 degrees.
        camera.SetFovX(3600, 0.0f);
        // Comes after the frame, aspect, depth range and angle are set, and before the frustum and
        // the GLM copies are taken, so that both sides start from the same finished matrices.
        camera.UpdateMatrices();
        frustum.SetFromCamera(camera);

        // The same matrices for GLM: a row-major matrix for row vectors read column by column is
        // the matrix for column vectors.
        view = glm::make_mat4(&camera.m_mView.m[0][0]);
        proj = glm::make_mat4(&camera.m_mProj.m[0][0]);
        // The planes of view x projection (row vectors: the columns of the product), normalised.
        const glm::mat4 m = glm::transpose(proj * view);
        // GLM indexes a matrix by column, so after the transpose m[i] is row i of proj * view. The
        // dot product of c0, c1, c2 or c3 with a point (x, y, z, 1) is then its clip x, y, z or w.
        const glm::vec4 c0 = m[0], c1 = m[1], c2 = m[2], c3 = m[3];
        // Near, left, right, bottom, top, far, each positive on the inner side: c3 + c0 >= 0 says
        // x >= -w, for example. The near plane is c2 alone because clip depth here starts at 0,
        // not at -w.
        const glm::vec4 aPlanes[6] = {c2, c3 + c0, c3 - c0, c3 + c1, c3 - c1, c3 - c2};
        // Dividing by the normal's length turns plane values into metres, which the sphere radius
        // and the 0.001 tolerances rely on.
        for (int i = 0; i < 6; ++i)
            planes[i] = aPlanes[i] / glm::length(glm::vec3(aPlanes[i]));

        // Points and boxes over the ground in front of the camera and beside it, some in view.
        std::mt19937 rng(7);
        // Points are in hundredths of a metre: x spans 20 to 180 m, centred on the camera's 100 m,
        // and y starts at 40 m, behind the camera's 50 m. The bounds are inclusive, hence the - 1
        // for pixels.
        std::uniform_int_distribution<int32_t> x(2000, 18000), y(4000, 24000), z(0, 1500), px(0, nWidth - 1),
            py(0, nHeight - 1);
        std::uniform_real_distribution<float> size(0.5f, 8.0f);
        points.resize(nItems);
        pixels.resize(nItems);
        boxes.resize(nItems);
        for (size_t i = 0; i < nItems; ++i)
        {
            points[i] = Tamb::Point(x(rng), y(rng), z(rng));
            pixels[i] = {px(rng), py(rng)};
            // The frustum works in metres, so the point is scaled by 0.01. It becomes the lowest
            // corner of a cube with sides of 0.5 to 8 m.
            const Vec3 lo{float(points[i].x) * 0.01f, float(points[i].y) * 0.01f, float(points[i].z) * 0.01f};
            const float s = size(rng);
            boxes[i] = Vell::AABox{lo, Vec3{lo.x + s, lo.y + s, lo.z + s}};
        }
    }

    BenchCamera camera;
    Vell::Frustum frustum;
    glm::mat4 view, proj;
    // The index of a plane is also its bit in GlmTestBox's result.
    glm::vec4 planes[6];
    std::vector<Tamb::Point> points;
    std::vector<std::array<int32_t, 2>> pixels;
    std::vector<Vell::AABox> boxes;
};

// The scene is built on the first call, which main makes before running the cases, so no timing
// includes it.
const Scene& GetScene()
{
    static const Scene s;
    return s;
}

// GLM's window origin is at the bottom left while the engine's pixels count down from the top, so
// the GLM cases flip y with nHeight - y.
const glm::vec4 s_Viewport(0.0f, 0.0f, float(nWidth), float(nHeight));

void BM_GameToScreen(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        int32_t nIn = 0;
        for (const Tamb::Point& p : s.points)
        {
            int32_t out[2];
            // The result is counted and the pixel handed to DoNotOptimize so the compiler can't
            // drop the call.
            nIn += s.camera.GameToScreen(p, out) ? 1 : 0;
            benchmark::DoNotOptimize(out);
        }
        benchmark::DoNotOptimize(nIn);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

void BM_glm_project(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        for (const Tamb::Point& p : s.points)
        {
            // The conversion to metres is timed on purpose of equal work: GameToScreen takes the
            // unscaled point.
            const glm::vec3 w(float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f);
            const glm::vec3 win = glm::project(w, s.view, s.proj, s_Viewport);
            int32_t out[2] = {int32_t(win.x), int32_t(float(nHeight) - win.y)};
            benchmark::DoNotOptimize(out);
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

void BM_ScreenToGame(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        for (const auto& px : s.pixels)
        {
            float out[3];
            s.camera.ScreenToGame(px.data(), out);
            benchmark::DoNotOptimize(out);
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

void BM_glm_unProject(benchmark::State& st)
{
    const Scene& s = GetScene();
    // GLM maps window depth d to 2d - 1 before applying the inverse, so fWinZ is chosen to make
    // that -n / (f - n). With n = 1 and f = 7000 this is about -0.000143, giving fWinZ of about
    // 0.49993.
    const float n = s.camera.m_fNearZ, f = s.camera.m_fFarZ;
    // The depth of ScreenToGame's point, in GLM's window depth from 0 to 1.
    const float fWinZ = (-n / (f - n) + 1.0f) * 0.5f;
    for (auto _ : st)
    {
        for (const auto& px : s.pixels)
        {
            const glm::vec3 win(float(px[0]), float(nHeight - px[1]), fWinZ);
            const glm::vec3 w = glm::unProject(win, s.view, s.proj, s_Viewport);
            benchmark::DoNotOptimize(w);
        }
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

void BM_TestBox(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        uint32_t uAll = 0;
        for (const Vell::AABox& b : s.boxes)
            uAll += s.frustum.TestBox(b, Vell::frAllPlanes);
        benchmark::DoNotOptimize(uAll);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

// The same nearest and farthest corner test, plane by plane.
uint32_t GlmTestBox(const glm::vec4 (&planes)[6], const glm::vec3& lo, const glm::vec3& hi)
{
    // Stays 0 for a box inside all six planes; otherwise bit i is set for each plane i that cuts
    // the box.
    uint32_t uStraddled = 0;
    for (int i = 0; i < 6; ++i)
    {
        const glm::vec4& p = planes[i];
        // On each axis the normal's sign picks the corner: mix takes its second argument where pos
        // is true. For normal (0.6, -0.8, 0), nearest is (lo.x, hi.y, lo.z) and farthest is (hi.x,
        // lo.y, hi.z).
        const glm::bvec3 pos = glm::greaterThanEqual(glm::vec3(p), glm::vec3(0.0f));
        const glm::vec3 nearest = glm::mix(hi, lo, pos), farthest = glm::mix(lo, hi, pos);
        // Even the corner furthest behind the plane is inside, give or take 1 mm, so this plane
        // needs no bit.
        if (glm::dot(glm::vec3(p), nearest) + p.w > -0.001f)
            continue;
        // With that normal, p.w = 0 and a box from (1, 1, 1) to (3, 3, 3), nearest gives -1.8 and
        // farthest 1.0, so the plane cuts the box. If farthest fell short too, one plane would be
        // enough to reject it.
        if (glm::dot(glm::vec3(p), farthest) + p.w >= 0.001f)
            uStraddled |= 1u << i;
        else
            return Vell::frOutside;
    }
    return uStraddled;
}

void BM_glm_TestBox(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        uint32_t uAll = 0;
        for (const Vell::AABox& b : s.boxes)
            uAll += GlmTestBox(s.planes, glm::vec3(b.vMin.x, b.vMin.y, b.vMin.z), glm::vec3(b.vMax.x, b.vMax.y, b.vMax.z));
        benchmark::DoNotOptimize(uAll);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

void BM_TestSphere(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        uint32_t uAll = 0;
        for (const Vell::AABox& b : s.boxes)
        {
            // The sphere is centred on the box's lowest corner, with the cube's side as radius;
            // the GLM case derives the same one.
            const float sphere[4] = {b.vMin.x, b.vMin.y, b.vMin.z, b.vMax.x - b.vMin.x};
            uAll += s.frustum.TestSphere(sphere);
        }
        benchmark::DoNotOptimize(uAll);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

void BM_glm_TestSphere(benchmark::State& st)
{
    const Scene& s = GetScene();
    for (auto _ : st)
    {
        uint32_t uAll = 0;
        for (const Vell::AABox& b : s.boxes)
        {
            const glm::vec3 c(b.vMin.x, b.vMin.y, b.vMin.z);
            const float r = b.vMax.x - b.vMin.x;
            // Outside means the centre lies more than r + 1 mm behind some plane. With r = 2, a
            // distance of -2.5 gives -0.499 and rejects the sphere, while -1.5 keeps it.
            uint32_t u = 0;
            for (const glm::vec4& p : s.planes)
                if (glm::dot(glm::vec3(p), c) + p.w + r + 0.001f < 0.0f)
                {
                    u = Vell::frOutside;
                    break;
                }
            uAll += u;
        }
        benchmark::DoNotOptimize(uAll);
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * int64_t(nItems));
}

} // namespace

// The function names double as the keys main looks up in the reporter, so renaming a case means
// changing aPairs too. Both cases of a pair use the same unit, so their ratio has none.
BENCHMARK(BM_GameToScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glm_project)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenToGame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glm_unProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glm_TestBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestSphere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_glm_TestSphere)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Both sides see the same answers: the in-view counts agree before anything is timed.
    const Scene& s = GetScene();
    size_t nBoxIn = 0, nBoxGlm = 0, nPixelsOff = 0;
    for (size_t i = 0; i < nItems; ++i)
    {
        const Vell::AABox& b = s.boxes[i];
        // Only outside or not is compared, so the two sides needn't number their planes alike.
        nBoxIn += s.frustum.TestBox(b, Vell::frAllPlanes) != Vell::frOutside;
        nBoxGlm += GlmTestBox(s.planes, glm::vec3(b.vMin.x, b.vMin.y, b.vMin.z), glm::vec3(b.vMax.x, b.vMax.y, b.vMax.z)) !=
                   Vell::frOutside;
        int32_t out[2];
        // Only points the engine puts on screen are compared with GLM's.
        if (s.camera.GameToScreen(s.points[i], out))
        {
            const Tamb::Point& p = s.points[i];
            const glm::vec3 win = glm::project(glm::vec3(float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f),
                                               s.view, s.proj, s_Viewport);
            // One pixel of difference is allowed because both results are whole numbers: 639.999
            // and 640.001 truncate to 639 and 640.
            nPixelsOff += std::abs(out[0] - int32_t(win.x)) > 1 || std::abs(out[1] - int32_t(float(nHeight) - win.y)) > 1;
        }
    }
    std::printf("boxes not outside: engine %zu, GLM %zu; pixels more than 1 apart: %zu of %zu\n", nBoxIn, nBoxGlm,
                nPixelsOff, nItems);

    bench::BestReporter reporter;
    bench::RunWithRepetitions(argc, argv, 3, reporter);
    std::printf("\nengine / GLM, best of the repetitions (below 1: the engine is faster):\n");
    const char* const aPairs[][2] = {{"BM_GameToScreen", "BM_glm_project"},
                                     {"BM_ScreenToGame", "BM_glm_unProject"},
                                     {"BM_TestBox", "BM_glm_TestBox"},
                                     {"BM_TestSphere", "BM_glm_TestSphere"}};
    // A case left out by a command-line filter or ended by an error has a time of 0, so its pair
    // is skipped, which also avoids dividing by zero. The + 3 drops the "BM_" prefix; 4 ms against
    // 8 ms prints 0.50.
    for (const auto& p : aPairs)
        if (reporter.Get(p[0]) > 0 && reporter.Get(p[1]) > 0)
            std::printf("  %-14s / %-16s %6.2f\n", p[0] + 3, p[1] + 3, reporter.Get(p[0]) / reporter.Get(p[1]));
    return reporter.Status();
}
