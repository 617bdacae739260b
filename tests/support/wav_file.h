#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "scratch_dir.h"

// 16-bit WAV files as the file output and qvt render write them, read back for their samples.
struct Wav {
    int sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved stereo
};

inline Wav readWav(const std::string& path) {
    const std::vector<uint8_t> bytes = ScratchDir::read(path);
    Wav wav;
    if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF") return wav;
    const auto u32 = [&](size_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    wav.sampleRate = int(u32(24));
    const size_t dataBytes = std::min<size_t>(u32(40), bytes.size() - 44);
    for (size_t i = 44; i + 1 < 44 + dataBytes; i += 2)
        wav.samples.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
    return wav;
}

// The RMS level of samples [from, to), as a fraction of full scale.
inline double rms(const std::vector<int16_t>& samples, size_t from, size_t to) {
    to = std::min(to, samples.size());
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(to - from)) / 32768.0;
}
