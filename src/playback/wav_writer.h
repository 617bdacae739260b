#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvt {

// Stereo 16-bit PCM samples from float frames, clipped to full scale.
void appendPcm16(std::vector<int16_t>& out, const float* left, const float* right, int frames);

// The 44-byte header of a stereo 16-bit PCM WAV file holding `frames` frames.
std::vector<uint8_t> wavHeader(int sampleRate, int64_t frames);

// A stereo 16-bit WAV file written as it grows; the header is kept valid by finish().
class WavWriter {
public:
    // Creates or truncates `path`. Throws qvt::Error (CannotOpen).
    WavWriter(const std::string& path, int sampleRate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Throws qvt::Error (CannotWrite) when a write fails or comes back short.
    void write(const float* left, const float* right, int frames);
    // Brings the header's sizes up to date. Throws qvt::Error (CannotWrite).
    void finish();

    const std::string& path() const { return path_; }
    int64_t frames() const { return frames_; }

private:
    void writeAt(const void* data, size_t size, int64_t offset);

    std::string path_;
    int fd_ = -1;
    int sampleRate_;
    int64_t frames_ = 0;
    std::vector<int16_t> samples_;
    std::vector<uint8_t> bytes_;
};

}  // namespace qvt
