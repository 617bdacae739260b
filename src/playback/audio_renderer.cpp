#include "audio_renderer.h"

#include <algorithm>
#include <utility>

namespace qvt {

namespace {

// What the window needs, at most, to extract, open and start the next song once told of an end.
const double kEndMarginSeconds = 0.05;

}  // namespace

int64_t endLeadFrames(int period, int sampleRate) {
    // The block in which the end is reported may run on to the end of the next one before the
    // window's command is taken; a third covers a burst of requests from the server.
    return 3 * int64_t(std::max(1, period)) + int64_t(kEndMarginSeconds * sampleRate);
}

void EndLead::raise(int frames) {
    const int64_t wanted = endLeadFrames(frames, sampleRate_);
    int64_t current = frames_.load(std::memory_order_relaxed);
    while (current < wanted &&
           !frames_.compare_exchange_weak(current, wanted, std::memory_order_acq_rel)) {
    }
}

AudioRenderer::AudioRenderer(AudioHandover& handover, EndNotifier& notifier, SynthTarget& target,
                             int sampleRate, int quantum, const std::atomic<double>& rate,
                             EndLead& lead, BlockMonitor monitor)
    : handover_(handover),
      notifier_(notifier),
      rate_(rate),
      lead_(lead),
      monitor_(std::move(monitor)),
      scheduler_(target, sampleRate, quantum, kTailSeconds),
      limiter_(sampleRate) {
    scheduler_.setRetire([this](std::shared_ptr<const MidiSong>&& song) {
        if (handover_.retire(song)) notifier_.wake();
    });
}

void AudioRenderer::restart() {
    scheduler_.stop();
    limiter_.reset();
    publish();
}

void AudioRenderer::render(float* left, float* right, int frames) {
    if (!ready_.load(std::memory_order_acquire)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    const int64_t lead = lead_.frames();
    if (lead != scheduler_.lookahead()) scheduler_.setLookahead(lead);
    const double rate = rate_.load(std::memory_order_acquire);
    if (rate != scheduler_.rate()) scheduler_.setRate(rate);
    takeCommands();
    const int64_t position = scheduler_.position();
    scheduler_.render(left, right, frames);
    limiter_.process(left, right, frames);
    const float gain = gain_.load(std::memory_order_acquire);
    if (gain != 1.0f) {
        for (int i = 0; i < frames; ++i) {
            left[i] *= gain;
            right[i] *= gain;
        }
    }
    publish();
    if (endReported_ != 0) {
        notifier_.ended(endReported_);
        endReported_ = 0;
    }
    // What goes out lags the clock by the limiter's look-ahead.
    if (monitor_) monitor_(left, right, frames, position - limiter_.delay());
}

bool AudioRenderer::busy() const {
    return ready_.load(std::memory_order_acquire) &&
           (scheduler_.active() || handover_.commandsWaiting());
}

void AudioRenderer::requestGrown(int frames) {
    lead_.raise(frames);
}

void AudioRenderer::takeCommands() {
    EngineCommand command;
    uint64_t sequence = 0;
    while (handover_.take(command)) {
        if (command.kind == EngineCommand::Kind::Start)
            applyStart(command);
        else if (command.kind == EngineCommand::Kind::Seek)
            applySeek(command);
        else
            applyStop();
        sequence = command.sequence;
    }
    if (sequence == 0) return;
    publish();
    handover_.acknowledge(sequence);
}

void AudioRenderer::applyStart(EngineCommand& command) {
    // The scheduler begins the song at this block, or at the end of a song that has reported its
    // end and not reached it yet.
    const int64_t now = scheduler_.position();
    songStart_ = hasLastEnd_ && lastEnd_.endSample > now ? lastEnd_.endSample : now;
    songLengthUs_ = command.song->playedLengthUs();
    songLength_ = scheduler_.sampleOf(songLengthUs_);
    songStop_ = std::numeric_limits<int64_t>::max();
    const uint64_t play = command.play;
    scheduler_.start(
        std::move(command.song),
        [this, play](const PlayEnd& end) {
            lastEnd_ = end;
            hasLastEnd_ = true;
            endReported_ = play;  // told once the block's state is published
        },
        command.options, std::move(command.chase));
}

void AudioRenderer::applySeek(EngineCommand& command) {
    // Between the controlling thread's look at the published state and this block the song may
    // have reported its end, or another song begun: the scheduler refuses the seek then, and the
    // controlling thread learns of it by the command's number.
    if (scheduler_.seek(command.seekUs, std::move(command.chase), command.seekSong))
        acceptedSeek_.store(command.sequence, std::memory_order_release);
}

void AudioRenderer::applyStop() {
    scheduler_.stop();
    // The position stays where the song stopped, unless it is in the last stretch after its
    // reported end, which plays out.
    const int64_t now = scheduler_.position();
    if (!(hasLastEnd_ && lastEnd_.startSample == songStart_ && lastEnd_.endSample > now))
        songStop_ = std::min(songStop_, now);
}

// What the other threads may read.
void AudioRenderer::publish() {
    PlayState state;
    state.clock = scheduler_.position();
    state.songStart = songStart_;
    state.songLength = songLength_;
    if (songStart_ > state.clock) {
        // A song waiting for the end of the one before.
        state.anchorClock = songStart_;
        state.anchorSongUs = 0;
    } else {
        state.anchorClock = scheduler_.anchorSample();
        state.anchorSongUs = scheduler_.anchorSongUs();
    }
    state.rate = scheduler_.rate();
    state.songLengthUs = songLengthUs_;
    state.seekCount = scheduler_.seekCount();
    state.songStop = songStop_;
    state.playing = scheduler_.playing();
    state.active = scheduler_.active();
    state.hasLastEnd = hasLastEnd_;
    state.lastEnd = lastEnd_;
    handover_.publish(state);
}

}  // namespace qvt
