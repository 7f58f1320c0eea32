// The sample sounds and the test fixtures: tones as 16-bit WAVE files and as Ogg Opus files
// (libopus for the packets, libogg for the pages), and duration files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sndgen {

// A sine tone, interleaved, every channel alike.
std::vector<float> Tone(int nRate, int nChannels, double fHz, double fAmplitude, int nMs);
// A RIFF WAVE file of 16-bit PCM.
std::string WaveFile(const std::vector<float>& aPcm, int nRate, int nChannels);
// An Ogg Opus file of 48 kHz samples. Mapping family 0 (one or two channels) or 255 (any count,
// uncoupled streams); empty when the encoder refuses.
std::string OpusFile(const std::vector<float>& aPcm, int nChannels, int nFamily = 0, int nBitrate = 96000);
// Records of a NUL-terminated name and an int32 little-endian duration in ms.
std::string DurationFile(const std::vector<std::pair<std::string, int32_t>>& aEntries);

} // namespace sndgen
