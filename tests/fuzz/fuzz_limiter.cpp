// The limiter on any samples at any rate: raw float bit patterns (NaN, infinities, denormals, the
// largest floats) in blocks of any sizes. Every sample that leaves is finite and within the
// ceiling, every non-finite one that came in is counted, and the blocks do not change the sound.
//
// Input: two bytes for the rate (1 Hz to 192 kHz), one that cuts the blocks, then left and
// right samples as 4-byte floats in turn.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "limiter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int rate = 1 + int((uint32_t(data[0]) << 8 | data[1]) * 3 % 192000);
    const uint8_t cut = data[2];
    data += 3;
    size -= 3;

    std::vector<float> left, right;
    long long nonFinite = 0;
    for (size_t at = 0; at + 8 <= size; at += 8) {
        float l, r;
        std::memcpy(&l, data + at, 4);
        std::memcpy(&r, data + at + 4, 4);
        nonFinite += !std::isfinite(l) + !std::isfinite(r);
        left.push_back(l);
        right.push_back(r);
    }
    qvt::Limiter whole(rate), cutUp(rate);
    // The look-ahead's worth of silence at the end lets the last input out.
    left.resize(left.size() + size_t(whole.delay()), 0.0f);
    right.resize(right.size() + size_t(whole.delay()), 0.0f);
    const int frames = int(left.size());

    std::vector<float> wholeLeft = left, wholeRight = right;
    whole.process(wholeLeft.data(), wholeRight.data(), frames);
    // Blocks of 1 to 16 frames, or of 1 to 1024, as the cut byte says.
    const int step = cut & 0x80 ? 64 : 1;
    for (int at = 0, k = 0; at < frames; ++k) {
        const int n = std::min(frames - at, (((cut >> (k % 7)) & 0x0F) + 1) * step);
        cutUp.process(&left[size_t(at)], &right[size_t(at)], n);
        at += n;
    }

    for (int i = 0; i < frames; ++i) {
        for (const float sample : {wholeLeft[size_t(i)], wholeRight[size_t(i)]}) {
            if (!std::isfinite(sample) || std::fabs(sample) > qvt::Limiter::kCeiling)
                __builtin_trap();
        }
        if (left[size_t(i)] != wholeLeft[size_t(i)] || right[size_t(i)] != wholeRight[size_t(i)])
            __builtin_trap();
    }
    if (whole.nonFiniteSamples() != nonFinite || cutUp.nonFiniteSamples() != nonFinite)
        __builtin_trap();
    return 0;
}
