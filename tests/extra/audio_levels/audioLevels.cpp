// audio_levels: what a run sent to SDL's disk audio driver (32-bit float, stereo, 48 kHz,
// interleaved), for the end-to-end sound rows. A loaded machine can leave a voice without its
// next buffer for a while: the sound then pauses, for as little as a few frames or for many
// quanta, and goes on where it stopped. So both modes first join the sounding stretches,
// dropping the silences (|sample| < 1e-4 on both channels) that are pauses, and count them:
// in tones every silence of two frames or more (a zero crossing of the rows' tones is quiet
// for one frame at most), in plateaus every one of 1 ms or more (a faint hum's crossings are
// quiet for longer).
//   audio_levels tones FILE      one line per run of one tone (upward zero crossings of the
//                                left channel at a steady period, within 10 %):
//                                "tone START FRAMES RMS_L RMS_R HZ PAUSES", START the run's first
//                                frame in the file, FRAMES the sounding frames it spans, PAUSES the
//                                silences dropped inside it
//   audio_levels plateaus FILE   the level of the joined stretches in 20 ms windows (dBFS of the
//                                power of both channels), grouped into runs that stay within
//                                0.5 dB of their first window; those of 200 ms or more above
//                                -60 dB as "plateau START_MS END_MS DB" (file times); then
//                                "quiet_from MS", the file time from which nothing reaches -60 dB
//                                in a 20 ms window, and "length MS", the file's length
//   audio_levels sides FILE      the file's stretches of sound that no silence of 50 ms or more
//                                breaks, 100 ms or longer, one a line: "stretch START_MS LEN_MS
//                                RMS_L RMS_R" (file times, the RMS over the stretch)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr float kSilent = 1e-4f;
constexpr size_t kWindow = kRate / 50;

struct Audio
{
    std::vector<float> file;      // interleaved, as written
    std::vector<float> joined;    // the sounding stretches, interleaved
    std::vector<size_t> at;       // file frame of each joined frame
    std::vector<size_t> pausesAt; // joined frame where a dropped silence was
};

bool Read(const char* szPath, size_t nPauseFrames, Audio& a)
{
    std::ifstream f(szPath, std::ios::binary);
    if (!f.is_open())
        return false;
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    a.file.resize(bytes.size() / sizeof(float) / 2 * 2);
    std::memcpy(a.file.data(), bytes.data(), a.file.size() * sizeof(float));
    const size_t n = a.file.size() / 2;
    auto Loud = [&](size_t i) { return std::fabs(a.file[2 * i]) >= kSilent || std::fabs(a.file[2 * i + 1]) >= kSilent; };
    auto Keep = [&](size_t k) {
        a.joined.push_back(a.file[2 * k]);
        a.joined.push_back(a.file[2 * k + 1]);
        a.at.push_back(k);
    };
    for (size_t i = 0; i < n;)
    {
        if (Loud(i))
        {
            Keep(i++);
            continue;
        }
        size_t j = i;
        while (j < n && !Loud(j))
            ++j;
        const bool bEdge = a.at.empty() || j == n;
        // Silences shorter than a pause stay (a tone's own zero crossings).
        if (j - i < nPauseFrames && !bEdge)
            for (size_t k = i; k < j; ++k)
                Keep(k);
        else if (!bEdge)
            a.pausesAt.push_back(a.at.size());
        i = j;
    }
    return true;
}

void Tones(const Audio& a)
{
    const std::vector<float>& s = a.joined;
    const size_t n = s.size() / 2;
    std::vector<size_t> up;
    for (size_t i = 1; i < n; ++i)
        if (s[2 * (i - 1)] < 0.0f && s[2 * i] >= 0.0f)
            up.push_back(i);
    // Runs of crossings whose periods stay within 10 % of the run's mean; short runs (fewer than
    // 20 periods, a change of tone) join the next run.
    struct Run
    {
        size_t first, last; // crossing indices
        double fMean;
    };
    std::vector<Run> runs;
    for (size_t k = 1; k < up.size(); ++k)
    {
        const double p = double(up[k] - up[k - 1]);
        if (!runs.empty() && runs.back().last == k - 1 && std::fabs(p - runs.back().fMean) <= 0.1 * runs.back().fMean)
        {
            Run& r = runs.back();
            r.fMean += (p - r.fMean) / double(k - r.first);
            r.last = k;
        }
        else
        {
            if (!runs.empty() && runs.back().last - runs.back().first < 20)
                runs.pop_back();
            runs.push_back({k - 1, k, p});
        }
    }
    if (!runs.empty() && runs.back().last - runs.back().first < 20)
        runs.pop_back();
    for (size_t r = 0; r < runs.size(); ++r)
    {
        // Each run reaches to the next one's first crossing; the first starts at the start.
        const size_t a0 = r == 0 ? 0 : up[runs[r].first];
        const size_t a1 = r + 1 < runs.size() ? up[runs[r + 1].first] : n;
        double l2 = 0, r2 = 0;
        for (size_t i = a0; i < a1; ++i)
            l2 += double(s[2 * i]) * s[2 * i], r2 += double(s[2 * i + 1]) * s[2 * i + 1];
        size_t nPauses = 0;
        for (size_t p : a.pausesAt)
            nPauses += p > a0 && p < a1;
        const double m = double(a1 - a0);
        std::printf("tone %zu %zu %.4f %.4f %.1f %zu\n", a.at[a0], a1 - a0, std::sqrt(l2 / m), std::sqrt(r2 / m),
                    kRate / runs[r].fMean, nPauses);
    }
}

double WindowDb(const float* p, size_t nFrames)
{
    double e = 0;
    for (size_t i = 0; i < 2 * nFrames; ++i)
        e += double(p[i]) * p[i];
    e /= double(2 * nFrames);
    return e > 1e-20 ? 10.0 * std::log10(e) : -200.0;
}

void Plateaus(const Audio& a)
{
    std::vector<double> db;
    for (size_t w = 0; (w + 1) * kWindow <= a.at.size(); ++w)
        db.push_back(WindowDb(a.joined.data() + w * kWindow * 2, kWindow));
    for (size_t i = 0; i < db.size();)
    {
        size_t j = i + 1;
        while (j < db.size() && std::fabs(db[j] - db[i]) <= 0.5)
            ++j;
        if (j - i >= 10 && db[i] > -60.0)
        {
            double sum = 0;
            for (size_t k = i; k < j; ++k)
                sum += db[k];
            std::printf("plateau %zu %zu %.2f\n", a.at[i * kWindow] * 1000 / kRate, (a.at[j * kWindow - 1] + 1) * 1000 / kRate,
                        sum / double(j - i));
        }
        i = j;
    }
    // In file time: the end of the last window that reaches -60 dB.
    const size_t nFrames = a.file.size() / 2;
    size_t quiet = 0;
    for (size_t w = 0; (w + 1) * kWindow <= nFrames; ++w)
        if (WindowDb(a.file.data() + w * kWindow * 2, kWindow) >= -60.0)
            quiet = (w + 1) * kWindow;
    std::printf("quiet_from %zu\nlength %zu\n", quiet * 1000 / kRate, nFrames * 1000 / kRate);
}

void Sides(const Audio& a)
{
    const std::vector<float>& f = a.file;
    const size_t n = f.size() / 2, nGap = kRate / 20, nShortest = kRate / 10;
    auto Loud = [&](size_t i) { return std::fabs(f[2 * i]) >= kSilent || std::fabs(f[2 * i + 1]) >= kSilent; };
    for (size_t i = 0; i < n;)
    {
        if (!Loud(i))
        {
            ++i;
            continue;
        }
        // A stretch runs to its last loud frame before a gap of nGap silent ones.
        size_t last = i, j = i;
        while (j < n && j - last < nGap)
            last = Loud(j) ? j : last, ++j;
        if (last + 1 - i >= nShortest)
        {
            double l2 = 0, r2 = 0;
            for (size_t k = i; k <= last; ++k)
                l2 += double(f[2 * k]) * f[2 * k], r2 += double(f[2 * k + 1]) * f[2 * k + 1];
            const double m = double(last + 1 - i);
            std::printf("stretch %zu %zu %.5f %.5f\n", i * 1000 / kRate, size_t(m) * 1000 / kRate, std::sqrt(l2 / m),
                        std::sqrt(r2 / m));
        }
        i = j;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "tones") != 0 && std::strcmp(argv[1], "plateaus") != 0 &&
                      std::strcmp(argv[1], "sides") != 0))
    {
        std::fprintf(stderr, "usage: audio_levels tones|plateaus|sides FILE\n");
        return 2;
    }
    Audio a;
    if (!Read(argv[2], argv[1][0] == 't' ? 2 : kRate / 1000, a))
    {
        std::fprintf(stderr, "audio_levels: cannot read %s\n", argv[2]);
        return 1;
    }
    if (argv[1][0] == 't')
        Tones(a);
    else if (argv[1][0] == 's')
        Sides(a);
    else
        Plateaus(a);
    return 0;
}
