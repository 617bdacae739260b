#pragma once

namespace qvt {

// What an output plays: the engine. Its members are called on the output's thread, the audio
// thread of the engine's thread map (synth_engine.h), and must be quick.
class AudioSource {
public:
    // Fills `frames` frames of each channel, which come zeroed. Takes no lock, allocates nothing.
    virtual void render(float* left, float* right, int frames) = 0;
    // Whether anything waits to be rendered: an output not paced like a sound card sleeps while
    // nothing does, until AudioOutput::wake().
    virtual bool busy() const = 0;
    // From now on the output may ask for up to `frames` frames at once, more than
    // AudioOutput::largestRequest() said when it was opened.
    virtual void requestGrown(int frames) = 0;

protected:
    ~AudioSource() = default;
};

}  // namespace qvt
