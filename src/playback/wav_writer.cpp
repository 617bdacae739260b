#include "wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "qvt/core/error.h"

namespace qvt {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

int16_t pcm16(float sample) {
    const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
    return int16_t(std::lrint(scaled));
}

}  // namespace

void appendPcm16(std::vector<int16_t>& out, const float* left, const float* right, int frames) {
    out.reserve(out.size() + size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        out.push_back(pcm16(left[i]));
        out.push_back(pcm16(right[i]));
    }
}

std::vector<uint8_t> wavHeader(int sampleRate, int64_t frames) {
    // Sizes beyond the format's 32-bit fields are clamped; such a file is still playable.
    const uint64_t data = std::min<uint64_t>(uint64_t(frames) * 4, 0xFFFFFFFFu - 36);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put32(out, uint32_t(36 + data));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 2);
    put32(out, uint32_t(sampleRate));
    put32(out, uint32_t(sampleRate) * 4);
    put16(out, 4);
    put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put32(out, uint32_t(data));
    return out;
}

WavWriter::WavWriter(const std::string& path, int sampleRate)
    : path_(path), sampleRate_(sampleRate) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw Error(Error::Code::CannotOpen).path(path).systemError(errno);
    const std::vector<uint8_t> header = wavHeader(sampleRate_, 0);
    writeAt(header.data(), header.size(), 0);
}

WavWriter::~WavWriter() {
    try {
        finish();
    } catch (const Error&) {
        // The file is only as good as what was written; nothing more can be done here.
    }
    ::close(fd_);
}

void WavWriter::write(const float* left, const float* right, int frames) {
    samples_.clear();
    appendPcm16(samples_, left, right, frames);
    bytes_.clear();
    for (int16_t sample : samples_) put16(bytes_, uint16_t(sample));  // little-endian on any host
    writeAt(bytes_.data(), bytes_.size(), 44 + frames_ * 4);
    frames_ += frames;
}

void WavWriter::finish() {
    const std::vector<uint8_t> header = wavHeader(sampleRate_, frames_);
    writeAt(header.data(), header.size(), 0);
}

void WavWriter::writeAt(const void* data, size_t size, int64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, bytes, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw Error(Error::Code::CannotWrite).path(path_).systemError(n < 0 ? errno : ENOSPC);
        bytes += n;
        size -= size_t(n);
        offset += n;
    }
}

}  // namespace qvt
