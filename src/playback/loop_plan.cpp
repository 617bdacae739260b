#include "loop_plan.h"

#include <algorithm>

namespace qvt {

LoopPlan::LoopPlan(const PlayOptions& options, int64_t lengthSamples, const Timeline& timeline)
    : startSample_(timeline.sampleOf(options.loopStartUs)),
      endSample_(timeline.sampleOf(options.loopEndUs)) {
    looping_ = options.loops > 0 && options.loopStartUs >= 0 &&
               options.loopStartUs < options.loopEndUs && endSample_ <= lengthSamples &&
               startSample_ < endSample_;
    if (!looping_) return;
    // However many loops and however long a fade are asked for, the play's samples stay
    // countable.
    loopsLeft_ =
        int(std::min<int64_t>(options.loops, Timeline::kFarSample / (endSample_ - startSample_)));
    const double farSeconds = double(Timeline::kFarSample) / timeline.sampleRate();
    if (options.fadeSeconds > 0)
        fadeSamples_ = int64_t(std::min(options.fadeSeconds, farSeconds) * timeline.sampleRate());
}

void LoopPlan::jumpAt(int64_t at) {
    if (loopsLeft_ > 0) {
        --loopsLeft_;
        if (loopsLeft_ == 0 && fadeSamples_ == 0) looping_ = false;
    } else if (!fading_) {
        fading_ = true;
        fadeStart_ = at;
    }
}

void LoopPlan::movedTo(int64_t songSample) {
    if (looping_ && !fading_ && songSample >= endSample_) looping_ = false;
}

int64_t LoopPlan::endOn(const Timeline& timeline, int64_t lengthSamples) const {
    if (fading_) return fadeStart_ + fadeSamples_;
    if (!looping_) return timeline.outputOf(lengthSamples);
    // To the loop's end, then once through the loop for every jump left.
    const int64_t passes =
        endSample_ - timeline.anchorSong() + int64_t(loopsLeft_) * (endSample_ - startSample_);
    if (fadeSamples_ > 0) return timeline.anchorOut() + timeline.toOutput(passes) + fadeSamples_;
    return timeline.anchorOut() + timeline.toOutput(passes + lengthSamples - endSample_);
}

double LoopPlan::gainAt(int64_t position) const {
    if (!fading_ || fadeSamples_ == 0) return 1.0;
    return std::clamp(1.0 - double(position - fadeStart_) / double(fadeSamples_), 0.0, 1.0);
}

}  // namespace qvt
