#pragma once

#include <cstddef>
#include <vector>

namespace qvt {

// A stereo-linked look-ahead peak limiter between the synthesizer and every output. FluidSynth's
// float output passes full scale on loud passages, and whatever converts it to 16 bits then clips
// it, which is heard as crackle; this keeps every sample within the ceiling instead.
//
// The sound comes out delayed by a fixed look-ahead (delay() frames, the same for every song, so
// that songs played one after the other stay gapless). A peak that would pass the ceiling is seen
// that far ahead, and the gain of both channels glides down to what it needs in time (an S-shaped
// attack spread over the look-ahead), then rises back slowly (release). While the signal stays
// within the ceiling the gain is exactly 1: the output is the input delayed, bit for bit.
//
// process() is meant for the audio thread: it allocates nothing, takes no lock and does no I/O;
// the buffers are made by the constructor. The output does not depend on how the signal is cut
// into blocks. A NaN or infinite sample comes in as silence: whatever reaches an output is finite.
class Limiter {
public:
    // Every sample leaves within this; in 16 bits it stays below 32767 (about -0.04 dBFS).
    static constexpr float kCeiling = 0.995f;
    static constexpr double kLookaheadSeconds = 0.005;
    // The time constant of the gain's return towards 1 once the peaks are past.
    static constexpr double kReleaseSeconds = 0.05;

    explicit Limiter(int sampleRate);

    // The look-ahead in frames at `sampleRate`: delay() of a limiter made for that rate.
    static int lookaheadFrames(int sampleRate);

    // Limits `frames` frames in place: what comes out is the input of delay() frames before.
    void process(float* left, float* right, int frames);
    // Forgets everything: silence in the delay line, the gain back at 1.
    void reset();

    // The look-ahead in frames, by which the output lags the input.
    int delay() const { return delay_; }
    // The gain applied to the last frame that came out.
    float gain() const { return float(1.0 - smooth_.last); }
    // How many samples came in as NaN or infinite and were taken as silence, since the limiter
    // was made (reset() keeps the count).
    long long nonFiniteSamples() const { return nonFinite_; }

private:
    // A moving average of gain reductions ("deficits", 1 - gain) that is exactly 0 whenever every
    // value in its window is 0, however the running sum has rounded.
    struct Average {
        std::vector<double> ring;
        int pos = 0;
        double sum = 0;
        int nonzero = 0;
        double last = 0;
        explicit Average(int length) : ring(std::size_t(length), 0.0) {}
        double push(double deficit);
        void clear();
    };

    float finiteOrSilence(float sample);

    int delay_;
    double releaseStep_;  // the share of the remaining reduction given back per frame

    // The input waiting to come out.
    std::vector<float> delayedLeft_, delayedRight_;
    int delayPos_ = 0;

    // The smallest gain needed over the last delay() + 1 frames: a monotonic queue of (frame,
    // gain) with the smallest at its head.
    std::vector<long long> minFrame_;
    std::vector<float> minGain_;
    int minHead_ = 0;
    int minCount_ = 0;
    long long frame_ = 0;

    double envelope_ = 1.0;  // that minimum, with the release applied
    Average attack_;         // two moving averages over half the look-ahead each: the S-curve
    Average smooth_;
    long long nonFinite_ = 0;
};

}  // namespace qvt
