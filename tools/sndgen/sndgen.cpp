// Writes the sample pack's sounds into FOLDER/Sounds: "beep.wav" (16-bit stereo, 48 kHz, 440 Hz
// at amplitude 0.25, 500 ms), "chime.opus" (880 Hz, 500 ms), "durations.bin" for both, and
// "hum.wav" (16-bit mono, 48 kHz, 330 Hz at amplitude 0.25, 1 s: whole periods, so that it
// loops without a click), the sound of a place (positional sounds are mono).
// With --long FILE it writes a 60 s stereo Opus tone for the decoding bench instead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sndgenEncode.h"
#include "../toolArgs.h"

namespace {

bool Write(const std::filesystem::path& p, const std::string& s)
{
    std::ofstream f(p, std::ios::binary);
    f.write(s.data(), std::streamsize(s.size()));
    return bool(f);
}

} // namespace

int main(int argc, char** argv)
{
    constexpr const char* kUsage = "usage: sndgen FOLDER | sndgen --long FILE.opus\n";
    if (const int nExit = ToolArgs::Check(argc, argv, kUsage, {"--long"}); nExit >= 0)
        return nExit;
    if (argc == 3 && std::strcmp(argv[1], "--long") == 0)
    {
        std::vector<float> a = sndgen::Tone(48000, 2, 440.0, 0.25, 60000);
        // A second voice a fifth up on the right, so the channels differ.
        const std::vector<float> b = sndgen::Tone(48000, 2, 660.0, 0.2, 60000);
        for (size_t i = 1; i < a.size(); i += 2)
            a[i] = b[i];
        const std::string s = sndgen::OpusFile(a, 2);
        return !s.empty() && Write(argv[2], s) ? 0 : 1;
    }
    if (argc != 2)
        return ToolArgs::Refuse(kUsage);
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "Sounds";
    std::filesystem::create_directories(dir);
    const std::string wav = sndgen::WaveFile(sndgen::Tone(48000, 2, 440.0, 0.25, 500), 48000, 2);
    const std::string opus = sndgen::OpusFile(sndgen::Tone(48000, 2, 880.0, 0.25, 500), 2);
    const std::string hum = sndgen::WaveFile(sndgen::Tone(48000, 1, 330.0, 0.25, 1000), 48000, 1);
    const std::string durations = sndgen::DurationFile({{"Sounds/beep.wav", 500}, {"Sounds/chime.opus", 500}});
    if (opus.empty() || !Write(dir / "beep.wav", wav) || !Write(dir / "chime.opus", opus) ||
        !Write(dir / "durations.bin", durations) || !Write(dir / "hum.wav", hum))
    {
        std::fprintf(stderr, "sndgen: could not write %s\n", dir.string().c_str());
        return 1;
    }
    return 0;
}
