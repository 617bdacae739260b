#pragma once

#include <cstdint>

namespace qvt {

// How long a song's notes may ring after its end before they are cut, in seconds: in the player,
// in qvt render and wherever else a song is played out.
constexpr double kTailSeconds = 2.0;

// How one play of a song goes. The defaults play it once from its start.
struct PlayOptions {
    int64_t startUs = 0;  // where in the song the play begins
    // With loops > 0 the stretch [loopStartUs, loopEndUs) is played that many more times: at its
    // end every note is let go and the song goes on from the loop's start. Then, with
    // fadeSeconds > 0, the song keeps looping while the sound fades out over that long, and ends
    // where the fade does; without a fade it plays on to its end.
    int64_t loopStartUs = 0;
    int64_t loopEndUs = 0;
    int loops = 0;
    double fadeSeconds = 0;
};

// Where a play ended, in samples of the scheduler's clock.
struct PlayEnd {
    int64_t startSample = 0;  // where the play began
    int64_t endSample = 0;    // where it ended: the song's last event, or the end of its fade
};

}  // namespace qvt
