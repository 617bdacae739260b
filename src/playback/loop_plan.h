#pragma once

#include <cstdint>

#include "qvt/playback/song_play.h"
#include "timeline.h"

namespace qvt {

// How a play loops: the loop's points in song samples, the jumps back still to come, and the
// fade that may follow them. With jumps left, at the loop's end the song goes back to its start;
// once they are used up it either plays on to its end or, with a fade, keeps looping while the
// sound fades out, and ends where the fade does.
class LoopPlan {
public:
    // No loop: the song plays once to its end.
    LoopPlan() = default;
    // The loop `options` ask for in a song `lengthSamples` long, on `timeline`'s samples; none
    // when they mark no stretch inside the song or ask for no loops.
    LoopPlan(const PlayOptions& options, int64_t lengthSamples, const Timeline& timeline);

    // A jump back to the loop's start is still to come: jumps are left, or the fade lasts.
    bool looping() const { return looping_; }
    bool fading() const { return fading_; }
    int64_t startSample() const { return startSample_; }
    int64_t endSample() const { return endSample_; }

    // The song goes back from the loop's end at clock sample `at`: one jump less to come, or,
    // with none left, the fade begins there.
    void jumpAt(int64_t at);
    // The song moved to song sample `songSample`; from beyond the loop's end it plays on to its
    // end.
    void movedTo(int64_t songSample);

    // Where the play ends on the clock, from `timeline`'s anchor: its end after the jumps to
    // come, or the end of the fade.
    int64_t endOn(const Timeline& timeline, int64_t lengthSamples) const;
    // The fade's gain at clock sample `position`: 1 before and without a fade.
    double gainAt(int64_t position) const;

private:
    bool looping_ = false;
    int loopsLeft_ = 0;
    int64_t startSample_ = 0;
    int64_t endSample_ = 0;
    int64_t fadeSamples_ = 0;
    bool fading_ = false;
    int64_t fadeStart_ = 0;
};

}  // namespace qvt
